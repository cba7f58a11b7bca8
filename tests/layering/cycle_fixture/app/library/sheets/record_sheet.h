#pragma once
// A sheet that reaches back into the window that opens it.
#include "app/library/library_view.h"
