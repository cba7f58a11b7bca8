#pragma once
#include "platform/desktop_platform.h"
#include "cloud/backend_client.h"
