#pragma once
#include "core/third/third.h"
