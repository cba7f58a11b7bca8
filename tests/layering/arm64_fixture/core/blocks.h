#pragma once

// The same with SSE2 where the compiler targets it, and a plain loop elsewhere.
#if defined(__SSE2__)
#include <emmintrin.h>

inline int firstQuote(const char* p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return __builtin_ctz(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))) | 0x10000u);
}
#else
inline int firstQuote(const char* p)
{
    int i = 0;
    while (i < 16 && p[i] != '"') {
        ++i;
    }
    return i;
}
#endif
