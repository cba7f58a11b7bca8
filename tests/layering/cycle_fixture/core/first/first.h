#pragma once
#include "core/second/second.h"
