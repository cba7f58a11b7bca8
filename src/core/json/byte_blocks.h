#pragma once

// Sixteen bytes of JSON text looked at together: which of them are quotes,
// escapes, control characters or parts of a UTF-8 sequence, one bit a byte
// in the text's order (the first byte is the lowest bit). With SSE2 (every
// x86-64 processor) a block is one register and each test a comparison or
// two; elsewhere (arm64, for one) the same answers come a byte at a time,
// which the compiler widens as far as the processor lets it. TT_PORTABLE_JSON
// forces the plain path on x86-64 too, so that its tests run there.

#include <cstring>

#if defined(__SSE2__) && !defined(TT_PORTABLE_JSON)
#define TT_JSON_SSE2 1
#include <emmintrin.h>
#endif

namespace tt::json::blocks {

#if defined(TT_JSON_SSE2)

using Block = __m128i;

inline Block load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

inline void store(char* d, Block bytes) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes); }

inline unsigned bits(__m128i tests) { return unsigned(_mm_movemask_epi8(tests)); }

inline unsigned equal(Block bytes, int value) { return bits(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(char(value)))); }

// Compared as signed bytes: 0x80..0xFF are -128..-1.
inline unsigned below(Block bytes, int value) { return bits(_mm_cmplt_epi8(bytes, _mm_set1_epi8(char(value)))); }

inline unsigned above(Block bytes, int value) { return bits(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(char(value)))); }

// The bytes at 0x80 and above.
inline unsigned high(Block bytes) { return bits(bytes); }

inline unsigned quotesOrEscapes(Block bytes)
{
    return bits(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
}

// What a string written out must escape: quotes, backslashes and control
// characters; UTF-8 sequences go as they are.
inline unsigned needEscape(Block bytes)
{
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(bytes, lastControl), bytes);
    return bits(_mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
}

// What ends a run of plain ASCII inside a string being checked: quotes,
// backslashes, control characters and the bytes of UTF-8 sequences (all
// below 0x20 as signed bytes).
inline unsigned endPlainAscii(Block bytes)
{
    return bits(_mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                             _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')))));
}

// Writes the eight UTF-16 units at `p` as bytes at `d` (eight bytes are
// written whatever they hold) and says how many of them, from the first,
// are ASCII that a JSON string holds as it is.
inline int copyPlainAscii(const char16_t* p, char* d)
{
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ascii = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x7F)), zero);
    const __m128i control = _mm_cmpeq_epi16(_mm_subs_epu16(units, _mm_set1_epi16(0x1F)), zero);
    const __m128i special = _mm_or_si128(_mm_cmpeq_epi16(units, _mm_set1_epi16('"')),
                                         _mm_cmpeq_epi16(units, _mm_set1_epi16('\\')));
    const unsigned plain = bits(_mm_andnot_si128(_mm_or_si128(control, special), ascii));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(units, units));
    return plain == 0xFFFFu ? 8 : __builtin_ctz(~plain) / 2;
}

#else

struct Block {
    unsigned char bytes[16];
};

inline Block load(const char* p)
{
    Block block;
    std::memcpy(block.bytes, p, sizeof block.bytes);
    return block;
}

inline void store(char* d, const Block& block) { std::memcpy(d, block.bytes, sizeof block.bytes); }

template<typename Test>
unsigned bitsWhere(const Block& block, Test test)
{
    unsigned found = 0;
    for (unsigned i = 0; i < 16; ++i) {
        found |= unsigned(test(block.bytes[i])) << i;
    }
    return found;
}

inline unsigned equal(const Block& block, int value)
{
    return bitsWhere(block, [value](unsigned char c) { return c == static_cast<unsigned char>(value); });
}

// Compared as signed bytes: 0x80..0xFF are -128..-1.
inline unsigned below(const Block& block, int value)
{
    return bitsWhere(block, [value](unsigned char c) { return static_cast<signed char>(c) < value; });
}

inline unsigned above(const Block& block, int value)
{
    return bitsWhere(block, [value](unsigned char c) { return static_cast<signed char>(c) > value; });
}

// The bytes at 0x80 and above.
inline unsigned high(const Block& block)
{
    return bitsWhere(block, [](unsigned char c) { return c >= 0x80; });
}

inline unsigned quotesOrEscapes(const Block& block)
{
    return bitsWhere(block, [](unsigned char c) { return c == '"' || c == '\\'; });
}

// What a string written out must escape: quotes, backslashes and control
// characters; UTF-8 sequences go as they are.
inline unsigned needEscape(const Block& block)
{
    return bitsWhere(block, [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; });
}

// What ends a run of plain ASCII inside a string being checked: quotes,
// backslashes, control characters and the bytes of UTF-8 sequences.
inline unsigned endPlainAscii(const Block& block)
{
    return bitsWhere(block, [](unsigned char c) { return c < 0x20 || c >= 0x80 || c == '"' || c == '\\'; });
}

// Writes the UTF-16 units at `p`, up to eight, as bytes at `d` while they
// are ASCII that a JSON string holds as it is, and says how many they were.
inline int copyPlainAscii(const char16_t* p, char* d)
{
    int plain = 0;
    for (; plain < 8; ++plain) {
        const char16_t c = p[plain];
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
            break;
        }
        d[plain] = char(c);
    }
    return plain;
}

#endif

// Asks for the memory at `p` ahead of its use; only a hint.
inline void prefetch(const void* p) { __builtin_prefetch(p); }

} // namespace tt::json::blocks
