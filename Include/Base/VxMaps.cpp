#include "Base/VxMaps.h"

namespace {

// Bob Jenkins' 64-bit mix (lookup8), on local copies of the three words: mixing through the
// references would make every step a store and a load.
inline void Mix64(uint64_t& aRef, uint64_t& bRef, uint64_t& cRef) {
  uint64_t a = aRef, b = bRef, c = cRef;
  a -= b; a -= c; a ^= c >> 43;
  b -= c; b -= a; b ^= a << 9;
  c -= a; c -= b; c ^= b >> 8;
  a -= b; a -= c; a ^= c >> 38;
  b -= c; b -= a; b ^= a << 23;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 35;
  b -= c; b -= a; b ^= a << 49;
  c -= a; c -= b; c ^= b >> 11;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 18;
  c -= a; c -= b; c ^= b >> 22;
  aRef = a;
  bRef = b;
  cRef = c;
}

}  // namespace

uint64_t StrHashW(const char16_t* text, uint8_t fold, int length) {
  if (!text) return 0;
  uint64_t state[3] = {0xA518C95D1B2E3917ull, 0x9E3779B9A6C517EBull, 0x6A81C43A71D2E082ull};
  const uint8_t foldBits = static_cast<uint8_t>(fold << 5);
  // The low byte of each character (with the fold bit) goes into 8-byte words, the first character
  // lowest; the words go to the state words in turn, three at a time mixed, and the last (partial,
  // perhaps empty) one before the final mix. Each character is read only once the count and the
  // terminator allow it.
  int next = 0;  // state word that takes the next full word
  for (int i = 0;;) {
    uint64_t word = 0;
    int bytes = 0;
    for (; bytes < 8 && (length < 0 || i < length) && text[i]; ++bytes, ++i)
      word |= static_cast<uint64_t>(static_cast<uint8_t>(text[i] & 0xFF) | foldBits) << (8 * bytes);
    state[next] += word;
    if (bytes < 8) break;
    if (++next == 3) {
      Mix64(state[0], state[1], state[2]);
      next = 0;
    }
  }
  Mix64(state[0], state[1], state[2]);
  return state[2];
}
