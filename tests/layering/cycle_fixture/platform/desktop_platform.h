#pragma once
#include "core/models/global_shortcut.h"
