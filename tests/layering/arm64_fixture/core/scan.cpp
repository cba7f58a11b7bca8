// Finds the first quote with SSE2 and nothing else.
#include <emmintrin.h>

int firstQuote(const char* p)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return __builtin_ctz(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')))) | 0x10000u);
}
