#include "platform/desktop_platform.h"
#include "platform/wayland/wayland_platform.h"
#include "platform/x11/x11_platform.h"
