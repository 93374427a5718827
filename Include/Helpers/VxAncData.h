// SMPTE 291 ancillary data as the card outputs build it and the captures log it: the user word of a
// byte, the hex text of a packet's bytes both ways, and the split of a long type-1 packet into
// numbered blocks of 255 bytes.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

namespace VxAnc {

// The most user words one packet carries.
inline constexpr size_t kBlockBytes = 255;

// A user word: the byte in bits 0-7, bit 8 set when they hold an odd number of ones (even parity
// over bits 0-8), bit 9 the inverse of bit 8. Bits above 7 of `value` are dropped.
inline uint16_t UserWord(unsigned value) {
  const unsigned byte = value & 0xFF;
  const unsigned odd = static_cast<unsigned>(__builtin_parity(byte));
  return static_cast<uint16_t>(byte | odd << 8 | (odd ^ 1) << 9);
}

// Hex digits (either case; other characters skipped) two to a byte into `out`, at most `max`
// bytes; a last lone digit is dropped. The bytes decoded.
size_t HexDecode(LPCWSTR text, BYTE* out, size_t max);
std::vector<BYTE> HexDecode(LPCWSTR text, size_t max);

// Two upper-case hex digits for the low 8 bits of each value (bytes, or the user words of a
// packet), no separators, into `out`, which has room for 2 * count + 1 characters; terminated.
template <class T>
void HexWrite(const T* values, size_t count, char16_t* out) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  for (size_t i = 0; values && i < count; ++i) {
    const unsigned byte = static_cast<unsigned>(values[i]) & 0xFF;
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0xF];
  }
  *out = 0;
}
template <class T>
std::u16string HexText(const T* values, size_t count) {
  std::u16string text(values ? 2 * count : 0, u'\0');
  HexWrite(values, values ? count : 0, text.data());
  return text;
}

// A "packet" element of a frame's ancillary line text: its DID, SDID and DBN attributes (0 when
// absent) and its hex text.
struct PacketElement {
  unsigned did = 0, sdid = 0;
  int dbn = 0;
  CComBSTR text;
};
PacketElement PacketElementRead(XMLParse::CoXMLNode* packet);

// The second word a packet element's attributes give: a type-1 packet (DID bit 7 set) carries
// -|DBN|, so that 0 or a negative number asks for the split into numbered blocks; a type-2 packet
// its SDID.
inline int SecondWord(unsigned did, int sdid, int dbn) { return (did & 0x80) ? -std::abs(dbn) : sdid; }

// Whether a packet's data go out as numbered blocks: type 1 with a second word of 0 or less.
inline bool SplitsIntoBlocks(unsigned did, int second) { return (did & 0x80) && second <= 0; }

// Calls `block(dbn, data, size)` for each block of at most 255 bytes of `count` bytes, numbered on
// from -second (from 1 for 0); nothing for no bytes.
template <class Block>
void ForEachBlock(const BYTE* data, size_t count, int second, Block&& block) {
  const int first = second < 0 ? -second : 1;
  for (size_t i = 0; i * kBlockBytes < count; ++i) {
    block(first + static_cast<int>(i), data + i * kBlockBytes, std::min(kBlockBytes, count - i * kBlockBytes));
  }
}

}  // namespace VxAnc
