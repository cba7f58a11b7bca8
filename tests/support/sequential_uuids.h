#pragma once

// SequentialUUIDs lives beside FakeClock; this header lets tests include it by its own name.
#include "support/fake_clock.h"
