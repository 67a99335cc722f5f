#ifndef KYSTRINGEQUALBYTES_H
#define KYSTRINGEQUALBYTES_H

// The byte comparison behind kyString's inline equality, with its
// target-specific loads. Installed with the public headers, since
// kyString.h includes it; users never name it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kyStringImplementation {

template <typename Word>
inline Word loadWord(const char* p)
{
    Word word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

#if defined(__SSE2__)
/// Sixteen bytes at a and at b compared: 0xFF in each equal byte.
inline __m128i sameBlock(const char* a, const char* b)
{
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
}

/// Equal length bytes, 17 <= length <= 64: two or four 16-byte loads from
/// the front and the back, overlapping in the middle, tested at once.
inline bool equalMiddleBytes(const char* a, const char* b, std::size_t length)
{
    __m128i same = _mm_and_si128(sameBlock(a, b), sameBlock(a + length - 16, b + length - 16));
    if (length > 32)
        same = _mm_and_si128(same, _mm_and_si128(sameBlock(a + 16, b + 16), sameBlock(a + length - 32, b + length - 32)));
    return _mm_movemask_epi8(same) == 0xFFFF;
}
#else
/// Equal length bytes, 17 <= length <= 64 (targets without SSE2).
inline bool equalMiddleBytes(const char* a, const char* b, std::size_t length)
{
    return std::memcmp(a, b, length) == 0;
}
#endif

/// Equal length bytes (a null text only with length 0). Up to 64 bytes the
/// bytes are compared in a few whole-word or 16-byte loads from the front
/// and the back, overlapping in the middle, and the differences are gathered
/// into one test: no loop and one branch per length class. Longer texts go
/// to memcmp, whose vector loop wins there.
inline bool equalBytes(const char* a, const char* b, std::size_t length)
{
    if (length > 16) {
        if (length > 64)
            return std::memcmp(a, b, length) == 0;
        return equalMiddleBytes(a, b, length);
    }
    if (length >= 8)
        return ((loadWord<std::uint64_t>(a) ^ loadWord<std::uint64_t>(b)) |
                (loadWord<std::uint64_t>(a + length - 8) ^ loadWord<std::uint64_t>(b + length - 8))) == 0;
    if (length >= 4)
        return ((loadWord<std::uint32_t>(a) ^ loadWord<std::uint32_t>(b)) |
                (loadWord<std::uint32_t>(a + length - 4) ^ loadWord<std::uint32_t>(b + length - 4))) == 0;
    if (length == 0)
        return true;
    // One to three bytes: the first, the middle and the last cover them.
    return ((a[0] ^ b[0]) | (a[length / 2] ^ b[length / 2]) | (a[length - 1] ^ b[length - 1])) == 0;
}

} // namespace kyStringImplementation

#endif
