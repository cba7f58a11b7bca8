// Includes the portable header, and leans on the SSE2 it brings on x86.
#include "core/blocks.h"

int quoteAfter(const char* p)
{
    const __m128i zero = _mm_setzero_si128();
    return firstQuote(p) + _mm_movemask_epi8(zero);
}
