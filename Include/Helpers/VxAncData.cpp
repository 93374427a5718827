/*
 * Turns the hex text of ancillary packets into bytes and reads a packet element's attributes and
 * text into a plain struct.
 */
#include "Helpers/VxAncData.h"

#include "XML/XMLProps.h"
#include "XML/XMLValueText.h"

namespace VxAnc {

size_t HexDecode(LPCWSTR text, BYTE* out, size_t max) {
  size_t count = 0;
  // The first digit of a pair waits here, -1 meaning none. Skipped characters do not reset it, so
  // "1 2" decodes to 0x12.
  int high = -1;
  for (const char16_t* p = text; p && *p && count < max; ++p) {
    const int digit = XMLHexDigit(*p);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      out[count++] = static_cast<BYTE>(high << 4 | digit);
      high = -1;
    }
  }
  return count;
}

std::vector<BYTE> HexDecode(LPCWSTR text, size_t max) {
  size_t digits = 0;
  for (const char16_t* p = text; p && *p; ++p) digits += XMLHexDigit(*p) >= 0;
  // Sized by the digits present, so a large max costs no memory: "A1 B" has three digits and gives
  // one byte.
  std::vector<BYTE> bytes(std::min(digits / 2, max));
  bytes.resize(HexDecode(text, bytes.data(), bytes.size()));
  return bytes;
}

PacketElement PacketElementRead(XMLParse::CoXMLNode* packet) {
  PacketElement element;
  element.did = static_cast<unsigned>(XMLParse::PropsIntGet(packet, u"DID", 0));
  element.sdid = static_cast<unsigned>(XMLParse::PropsIntGet(packet, u"SDID", 0));
  element.dbn = XMLParse::PropsIntGet(packet, u"DBN", 0);
  packet->NodeValueGetStr(element.text);
  return element;
}

}  // namespace VxAnc
