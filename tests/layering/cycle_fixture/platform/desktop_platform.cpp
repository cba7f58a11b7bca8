#include "platform/desktop_platform.h"
#include "platform/wayland/wayland_platform.h"
