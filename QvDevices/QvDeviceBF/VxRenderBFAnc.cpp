// The VANC of one output frame: CEA-608 and caption distribution packets (or the clear command
// after a break), the AFD packet of 16:9 standard definition, and the packets of the frame's
// "ANC.Line.%d" texts, each built as SMPTE 291 words and written into its kit VANC line.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DSVideoType.h"
#include "Helpers/VxAncData.h"
#include "VxRenderBF.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"

namespace {

// Turns one output frame's captions, AFD and ancillary texts into SMPTE 291 words inside the
// caller's VANC buffer. InsertClosedCaptions is the entry point: captions go first, AFD follows
// them on the same line, then come the packets from the per-line texts. The builders fill a word
// array, let AncPacketFinish complete the packet and pass it to AncInsertWords, whose returned
// offset places the next packet. m_HexScratch and m_PacketScratch are shared by several builders,
// so two threads must not run them on one object at once.
constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxRenderBF";
// Must not exceed the size of m_HexScratch, which HexDecode fills up to this limit.
constexpr unsigned kHexMax = 510;

// The elements of an XML text as the children of a scratch root "fake"; empty when the text does
// not parse.
XMLNodePtr ParseUnderFake(LPCWSTR text) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"fake");
  if (root.IsEmpty() || !text) return XMLNodePtr();
  // Several sibling elements are not a valid document by themselves; one enclosing root lets them
  // parse together and be walked by index.
  const std::u16string wrapped = u"<fake>" + std::u16string(text) + u"</fake>";
  HRESULT hr = E_FAIL;
  try {
    hr = root.Peek()->ParseElement(wrapped.c_str(), nullptr, false);
  } catch (HRESULT thrown) {
    // A failure may arrive as a thrown HRESULT instead of a returned one; both end in an empty
    // pointer, which the callers skip.
    hr = thrown;
  }
  return FAILED(hr) ? XMLNodePtr() : root;
}

}  // namespace

// Words 3 to 5 may hold plain bytes, but data words from 6 on must already carry parity, because
// the sum takes nine bits of each. The array needs 7 + dc words. With the caption bytes 0x94 0x2C,
// the words 0x161, 0x102, 0x203, 0x180, 0x194 and 0x12C sum to 0x0A6 in nine bits.
void VxRenderBF::AncPacketFinish(uint16_t* packet, unsigned dc) {
  unsigned sum = 0;
  for (unsigned i = 3; i < 6; ++i) packet[i] = VxAnc::UserWord(packet[i]);
  for (unsigned i = 3; i < 6 + dc; ++i) sum += packet[i] & 0x1FF;
  sum &= 0x1FF;
  // Bit 9 is the inverse of bit 8, as SMPTE 291 requires: the sum 0x0A6 has bit 8 clear, so it is
  // stored as 0x2A6.
  packet[6 + dc] = static_cast<uint16_t>(sum | (((sum >> 8) ^ 1) << 9));
}

bool VxRenderBF::IsSd() const { return VidPropsIsSD(&m_avProps.vidProps); }

int VxRenderBF::DataStream() const { return IsSd() ? BF_VANC_DATA_STREAM_SD : BF_VANC_DATA_STREAM_HD; }

// Offsets count words, not bytes: a 10-word packet at offset 0 puts the next one at 10.
unsigned VxRenderBF::AncInsertWords(unsigned line, BYTE* vanc, const uint16_t* words, unsigned count, unsigned offset) {
  bfcUtilsVancPktInsert(m_nCardType, DataStream(), static_cast<int>(line), words, count, reinterpret_cast<unsigned*>(vanc),
                        offset, m_nVancLineWidth);
  return offset + count;
}

// b1 and b2 keep the 608 parity bit they arrive with; the SMPTE 291 parity is added above it. A
// null buffer answers 0 instead of the offset passed in.
unsigned VxRenderBF::AncInsert608(unsigned line, BYTE* vanc, BYTE b1, BYTE b2, unsigned offset) {
  VX_ASSERT_TEXT_AT(kSource, vanc, "_pbVancBuffer");
  if (!vanc) return 0;
  uint16_t packet[10] = {0x000, 0x3FF, 0x3FF, 0x61, 0x02, 3, 0x180, b1, b2, 0};
  packet[6] = VxAnc::UserWord(0x80);
  packet[7] = VxAnc::UserWord(b1);
  packet[8] = VxAnc::UserWord(b2);
  AncPacketFinish(packet, 3);
  return AncInsertWords(line, vanc, packet, 10, offset);
}

unsigned VxRenderBF::AncInsertCDP(unsigned line, BYTE* vanc, const BYTE* cdp, unsigned offset) {
  VX_ASSERT_TEXT_AT(kSource, vanc, "_pbVancBuffer");
  if (!vanc || !cdp) return 0;
  // The third byte of a CDP is its own length and becomes the data count. One byte cannot exceed
  // 255, so the 262-word array holds the largest case: six header words, 255 data words and the
  // checksum.
  const unsigned dc = cdp[2];
  VX_ASSERT_TEXT_AT(kSource, dc < 250, "_pCDP->cdp_length < 250");
  uint16_t packet[7 + 255] = {0x000, 0x3FF, 0x3FF, 0x61, 0x01, static_cast<uint16_t>(dc)};
  for (unsigned i = 0; i < dc; ++i) packet[6 + i] = VxAnc::UserWord(cdp[i]);
  AncPacketFinish(packet, dc);
  return AncInsertWords(line, vanc, packet, dc + 7, offset);
}

unsigned VxRenderBF::AncPacketInsert(unsigned line, BYTE* vanc, unsigned did, int second, const BYTE* data,
                                     unsigned count, unsigned offset) {
  VX_ASSERT_TEXT_AT(kSource, vanc, "_pbVancBuffer");
  if (!vanc) return 0;
  if (VxAnc::SplitsIntoBlocks(did, second)) {
    // Each block passes through this method again with its block number as the second word. The
    // lambda captures the offset by reference, so the blocks line up one behind the other.
    VxAnc::ForEachBlock(data, count, second, [&](int dbn, const BYTE* block, size_t size) {
      offset = AncPacketInsert(line, vanc, did, dbn, block, static_cast<unsigned>(size), offset);
    });
    return offset;
  }
  VX_ASSERT_TEXT_AT(kSource, count <= 0xFF, "_cbData <= 0xFF");
  // The count word describes at most 255 bytes, so a longer run that was not split is cut here.
  const unsigned dc = std::min(count, 255u);
  uint16_t* p = m_PacketScratch;
  p[0] = 0x000, p[1] = 0x3FF, p[2] = 0x3FF;
  p[3] = static_cast<uint16_t>(did), p[4] = static_cast<uint16_t>(second), p[5] = static_cast<uint16_t>(dc);
  for (unsigned i = 0; i < dc; ++i) p[6 + i] = VxAnc::UserWord(data[i]);
  AncPacketFinish(p, dc);
  return AncInsertWords(line, vanc, p, dc + 7, offset);
}

unsigned VxRenderBF::ANC_EmbeddPacket_I(unsigned line, CoXMLNode* packet, BYTE* vanc, unsigned offset) {
  const VxAnc::PacketElement f = VxAnc::PacketElementRead(packet);
  const unsigned count = static_cast<unsigned>(VxAnc::HexDecode(f.text, m_HexScratch, kHexMax));
  // Without a DID or decoded data nothing is written and the offset stays, so the next packet
  // takes this one's place.
  if (f.did == 0 || count == 0) return offset;
  const int second = VxAnc::SecondWord(f.did, static_cast<int>(f.sdid), f.dbn);
  const unsigned next = AncPacketInsert(line, vanc, f.did, second, m_HexScratch, count, offset);
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::ANC_EmbeddPacket_I", u"DID=%04X SDID=%04X DBN=%d cbData=%d pbData=%ws Offset:%d->%d",
              f.did, f.sdid, f.dbn, count, f.text.m_str ? f.text.m_str : u"", offset, next);
  return next;
}

unsigned VxRenderBF::AncPacketFromNode(CoXMLNode* packet, uint16_t* dest) {
  const VxAnc::PacketElement f = VxAnc::PacketElementRead(packet);
  const unsigned count = static_cast<unsigned>(VxAnc::HexDecode(f.text, m_HexScratch, kHexMax));
  // This builder does not split data into blocks, so more than 255 bytes cannot be described by
  // the count word and the element is skipped.
  if (f.did == 0 || count < 1 || count > 255) return 0;
  // A DID with bit 7 set is a type 1 packet, whose second word is a block number, with 0 replaced
  // by 1. Other DIDs carry their SDID there: 0x61 takes sdid, 0x80 takes dbn.
  const unsigned second = (f.did & 0x80) ? (f.dbn == 0 ? 1u : static_cast<unsigned>(f.dbn)) : f.sdid;
  dest[0] = 0x000, dest[1] = 0x3FF, dest[2] = 0x3FF;
  dest[3] = static_cast<uint16_t>(f.did), dest[4] = static_cast<uint16_t>(second), dest[5] = static_cast<uint16_t>(count);
  for (unsigned i = 0; i < count; ++i) dest[6 + i] = VxAnc::UserWord(m_HexScratch[i]);
  AncPacketFinish(dest, count);
  return count + 7;
}

unsigned VxRenderBF::AncLineTextInsert(unsigned line, LPCWSTR text, BYTE* vanc, unsigned offset) {
  if (!text || !*text || std::u16string_view(text + 1).find(u"ANC.Line") == std::u16string_view::npos) return offset;
  // Packets land at their own offsets in the scratch, so the words between them must be zero and
  // not remains of an earlier packet.
  std::memset(m_PacketScratch, 0, sizeof(m_PacketScratch));
  const std::u16string_view all(text);
  const unsigned capacity = sizeof(m_PacketScratch) / sizeof(m_PacketScratch[0]);
  unsigned end = 0;
  // Occurrences of the word are taken in pairs, opening and closing tag. The piece starts one
  // character earlier, at the bracket, hence the test that the position is above 0.
  for (size_t at = all.find(u"packet"); at != std::u16string_view::npos && at > 0;) {
    const size_t next = all.find(u"packet", at + 6);
    if (next == std::u16string_view::npos) break;
    const std::u16string piece(all.substr(at - 1, std::min(all.size(), next + 8) - (at - 1)));
    at = all.find(u"packet", next + 6);
    XMLNodePtr root = ParseUnderFake(piece.c_str());
    if (root.IsEmpty()) continue;
    XMLNodePtr child;
    for (int i = 0; root.Peek()->ChildGetByIndex(i, child); ++i) {
      const INT position = PropsIntGet(child.Peek(), u"offset", 0);
      // 262 words are the largest packet (7 + 255), so in the 4096-word scratch the last usable
      // position is 3834. The negative test must come first, as the later ones work unsigned.
      if (position < 0 || static_cast<unsigned>(position) > 4 * m_nVancLineWidth || position + 262u > capacity) break;
      const unsigned length = AncPacketFromNode(child.Peek(), m_PacketScratch + position);
      if (length) end = position + length;
    }
  }
  if (end >= 1) AncInsertWords(line, vanc, m_PacketScratch, end, offset);
  return offset + end;
}

unsigned VxRenderBF::CaptionsInsert(BYTE* vanc, IQvFrame* frame, LONG format, unsigned line, unsigned offset) {
  DWORD c608 = 0;
  CBLOBHolder<CHeapAlloc>* cdp = nullptr;
  WORD counter = 0;
  QvFrame_CCGet(frame, &c608, &cdp, &counter);
  // The clear command is also inside this test, so a frame without captions sends none even while
  // the countdown runs.
  if (c608 != 0 || cdp) {
    if (m_nCaptionClear < 1) {
      if (c608 != 0) {
        const BYTE b1 = c608 & 0xFF, b2 = (c608 >> 8) & 0xFF;
        VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::InsertClosedCaptions", u"SEND CC608(ANC):%d,%d=[%hc,%hc]", b1, b2,
                    b1 & 0x7F, b2 & 0x7F);
        offset = AncInsert608(line, vanc, b1, b2, offset);
      }
      if (cdp) {
        VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::InsertClosedCaptions", u"SEND C708:%08X(%d)",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(cdp)), cdp->Size());
        // The CDP starts four bytes into the blob; a blob no longer than that has nothing to send.
        if (cdp->Size() > 4) offset = AncInsertCDP(line, vanc, cdp->Data() + 4, offset);
      }
    } else {
      VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::InsertClosedCaptions", u"Clear CC (clr=%d)", m_nCaptionClear);
      // InsertClosedCaptions sets the countdown to 2 at a break and lowers it per call, so the
      // break frame sends 0x2E and the following one 0x2C.
      const BYTE second = m_nCaptionClear >= 2 ? 0x2E : 0x2C;
      offset = AncInsert608(line, vanc, 0x94, second, offset);
      // The first caption byte sits lowest, as in c608: with 0x2C the value is 0x80802C94. The
      // clear packet is freed below, after its bytes are copied into the VANC words.
      BYTE* clear = VxCC::AllocCDPPacketC608(0x80800094u | static_cast<DWORD>(second) << 8, static_cast<WORD>(counter + 1),
                                             static_cast<eVxVideoFormat>(format));
      if (clear) {
        offset = AncInsertCDP(line, vanc, clear, offset);
        VxCC::FreeCDPPacket(clear);
      }
    }
  }
  // The reference obtained from QvFrame_CCGet is given up here, after its data has been used.
  if (cdp) cdp->Release();
  return offset;
}

void VxRenderBF::AfdInsert(BYTE* vanc, unsigned line, unsigned offset) {
  // AFD 1010 with the 16:9 bit (SMPTE 2016-3).
  uint16_t packet[15] = {0x000, 0x3FF, 0x3FF, 0x41, 0x05, 8, VxAnc::UserWord(0x54)};
  // The seven remaining data bytes are zero, but their words still need parity bits, which the
  // array's plain zero initialisation lacks.
  for (int i = 7; i < 14; ++i) packet[i] = VxAnc::UserWord(0);
  AncPacketFinish(packet, 8);
  AncInsertWords(line, vanc, packet, 15, offset);
}

int VxRenderBF::KitLineOf(int n) const {
  if (IsSd()) {
    const LONG format = m_avProps.vidProps.eVideoFormat;
    return format >= 1 && format <= 3 ? n - 6 : n - 7;
  }
  LONG interlace = m_avProps.vidProps.eInterlace;
  if (interlace == eVxI_Default) interlace = VideoFormatInterlace(m_avProps.vidProps.eVideoFormat);
  return interlace == eVxI_Field1First || interlace == eVxI_Field2First ? n - 7 : n - 8;
}

void VxRenderBF::FrameLinesInsert(BYTE* vanc, IQvFrame* frame) {
  for (int n = 6; n <= 40; ++n) {
    char16_t name[32];
    swprintf_s(name, 32, u"ANC.Line.%d", n);
    CComBSTR text;
    if (FAILED(frame->QvStrGet(CComBSTR(name), &text)) || text.Length() == 0) continue;
    const int K = KitLineOf(n);
    if (K < 0 || K > static_cast<int>(m_nVancLines)) continue;
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::InsertClosedCaptions", u"Line=%d, BFLine=%d packet=%ws", n, K, text.m_str);
    XMLNodePtr root = ParseUnderFake(text);
    if (root.IsEmpty()) continue;
    if (std::u16string_view(text.m_str).find(u"ANC.Line") != std::u16string_view::npos) {
      XMLNodePtr lineNode;
      const INT offset = root.Peek()->ChildGetByIndex(0, lineNode) ? PropsIntGet(lineNode.Peek(), u"offset", 0) : 0;
      AncLineTextInsert(K, text, vanc, static_cast<unsigned>(offset));
      continue;
    }
    unsigned offset = 0;
    XMLNodePtr child;
    for (int i = 0; root.Peek()->ChildGetByIndex(i, child); ++i) {
      BYTE found = 0;
      const INT position = PropsIntGet(child.Peek(), u"offset", 0, &found);
      // An explicit offset, even 0, moves the position; without one the packet follows its
      // predecessor. After 10 data bytes at offset 0 (one 17-word packet) the next lands at 17.
      if (found) offset = static_cast<unsigned>(position);
      offset = ANC_EmbeddPacket_I(K, child.Peek(), vanc, offset);
    }
  }
}

int VxRenderBF::InsertClosedCaptions(BYTE* vanc, IQvFrame* frame) {
  if (!frame) return 1;
  VX_AV_PROPS props{};
  FrameAVPropsGet2(frame, &props);
  VX_TIME time{};
  frame->QvTimeGet(&time);
  // Set before the captions are built, so the break frame itself already carries a clear command
  // in place of its captions.
  if (time.eFFlags & eQvF_Break) m_nCaptionClear = 2;
  Props node = PropsRead();
  const LONG format = props.vidProps.eVideoFormat;
  const unsigned offset = static_cast<unsigned>(PropsIntGet(node.node, u"cc_offset_dword", 0));
  const unsigned line = static_cast<unsigned>(PropsIntGet(node.node, u"cc_line_sdi", 9));
  // The AFD packet follows the caption packets on their line.
  const unsigned next = CaptionsInsert(vanc, frame, format, line, offset);
  if (PropsBoolGet(node.node, u"output.afd_packets", 1) && (format == eVxVF_NTSC_16x9 || format == eVxVF_PAL_16x9))
    AfdInsert(vanc, line, next);
  if (PropsBoolGet(node.node, u"output.anc_packets", 0)) FrameLinesInsert(vanc, frame);
  // Lowered last, so the whole frame sees one value, and lowered on frames without captions too.
  if (m_nCaptionClear > 0) --m_nCaptionClear;
  return 0;
}
