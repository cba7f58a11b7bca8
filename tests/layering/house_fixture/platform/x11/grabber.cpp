/*
 * Keeps the portal's D-Bus name beside the X11 and XCB headers.
 */
#include <X11/Xlib.h>
#include <xcb/xcb.h>

const char* const kService = "org.freedesktop.portal.Desktop";
