// Searches over UTF-16 text that the XML scanner and attribute reader run on every character:
// eight characters at a time where the processor can (SSE2), one at a time elsewhere and at the
// ends. None reads at or past its limit.
#pragma once
#include <algorithm>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace XMLParse {

namespace XMLCharScanDetail {
#if defined(__SSE2__)
inline __m128i Load8(const char16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// One bit per character whose lane is set in `lanes` (the low bit of each 16-bit lane's pair).
inline unsigned LaneBits(__m128i lanes) { return static_cast<unsigned>(_mm_movemask_epi8(lanes)) & 0x5555u; }
inline const char16_t* FirstLane(const char16_t* p, unsigned bits) { return p + __builtin_ctz(bits) / 2; }
#endif
}  // namespace XMLCharScanDetail

// The first `c` in [p, limit), or `limit`.
inline const char16_t* XMLFindChar(const char16_t* p, const char16_t* limit, char16_t c) {
#if defined(__SSE2__)
  using namespace XMLCharScanDetail;
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
  for (; limit - p >= 8; p += 8)
    if (const unsigned bits = LaneBits(_mm_cmpeq_epi16(Load8(p), wanted))) return FirstLane(p, bits);
#endif
  while (p < limit && *p != c) ++p;
  return p;
}

// The first of `a`, `b` or `c` in [p, limit), or `limit`.
inline const char16_t* XMLFindAny(const char16_t* p, const char16_t* limit, char16_t a, char16_t b, char16_t c) {
#if defined(__SSE2__)
  using namespace XMLCharScanDetail;
  const __m128i wa = _mm_set1_epi16(static_cast<short>(a)), wb = _mm_set1_epi16(static_cast<short>(b)),
                wc = _mm_set1_epi16(static_cast<short>(c));
  for (; limit - p >= 8; p += 8) {
    const __m128i chars = Load8(p);
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(chars, wa), _mm_cmpeq_epi16(chars, wb)), _mm_cmpeq_epi16(chars, wc));
    if (const unsigned bits = LaneBits(hits)) return FirstLane(p, bits);
  }
#endif
  while (p < limit && *p != a && *p != b && *p != c) ++p;
  return p;
}

// How many times `c` stands in [p, limit), counted up to `most`.
inline size_t XMLCountChar(const char16_t* p, const char16_t* limit, char16_t c, size_t most) {
  size_t count = 0;
#if defined(__SSE2__)
  using namespace XMLCharScanDetail;
  const __m128i wanted = _mm_set1_epi16(static_cast<short>(c));
  for (; limit - p >= 8 && count < most; p += 8) {
    unsigned bits = LaneBits(_mm_cmpeq_epi16(Load8(p), wanted));
    for (; bits; bits &= bits - 1) ++count;
  }
#endif
  for (; p < limit && count < most; ++p) count += *p == c;
  return std::min(count, most);
}

}  // namespace XMLParse
