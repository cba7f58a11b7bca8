#pragma once
#include "platform/x11/x11_platform.h"
