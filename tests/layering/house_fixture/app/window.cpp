/*
 * Keeps the desktop portal's D-Bus name as a constant.
 */
#include <X11/Xlib.h>
#include <QWidget>

const char* const kService = "org.freedesktop.portal.Desktop";
