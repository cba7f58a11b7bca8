// Includes the portable header only.
#include "core/blocks.h"

int quoteIn(const char* p) { return firstQuote(p); }
