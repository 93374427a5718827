// Ancillary output of a slot: the frame's caption items (CEA-608 as line-21 captions and SMPTE 334-1
// packets, CDPs as one packet) and its "ANC.Line.%d" packet elements, each user word with its
// SMPTE 291 parity.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Helpers/ClosedCaptions.h"
#include "Helpers/VxAncData.h"
#include "QvRendererDC.h"
#include "QvRendererDCLog.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"

namespace {

// InsertAncLines tries the numbers 0 to 49, so an element named "ANC.Line.50" is never read.
constexpr int kAncLines = 50;
constexpr size_t kDecodeLimit = 0x100000;
constexpr ULONG kStandardNtsc = 7;
constexpr int kAppend = -1;

// Fills a packet the kit allocated: DID, second identifier, count and the words with parity.
void PacketFill(DC_ANC_PACKET* packet, BYTE did, BYTE second, const BYTE* data, size_t count) {
  // The packet must have been allocated for at least `count` words, because the loop below writes
  // them without a check of its own.
  packet->DataID = did;
  packet->SecondaryDataIDOrDBN = second;
  // The count field is one byte wide: 256 would be stored as 0 while the loop still wrote 256
  // words. The callers therefore keep the count at 255 or below.
  packet->DataCount = static_cast<BYTE>(count);
  for (size_t i = 0; i < count; ++i) packet->pUserWords[i] = VxAnc::UserWord(data[i]);
}

}  // namespace

// Returns the offset advanced by the payload bytes handled. It is a running total and does not
// choose a position in the line: the insertion below gets a fixed 0 and kAppend.
LONG QvRendererDC::EmbeddSDI_Packet(HANDLE slot, BYTE did, LONG second, const BYTE* data, LONG count, int line,
                                    LONG offset) {
  // A payload that needs blocks comes back into this method once per block, with the block number
  // as its second word, and takes the single-packet path when SplitsIntoBlocks answers false for
  // that pair. A negative count is raised to 0 first, since the cast to size_t would turn it into
  // a huge length.
  if (VxAnc::SplitsIntoBlocks(did, second)) {
    VxAnc::ForEachBlock(data, static_cast<size_t>(std::max<LONG>(count, 0)), second,
                        [&](int dbn, const BYTE* block, size_t size) {
                          // `offset` is captured by reference, so each block continues from the
                          // total of the one before: blocks of 200 and 50 bytes take it from 0 to
                          // 200 to 250.
                          offset = EmbeddSDI_Packet(slot, did, dbn, block, static_cast<LONG>(size), line, offset);
                        });
    return offset;
  }
  VX_ASSERT_TEXT_AT(DCRLog::kSource, count <= 0xFF, "_cbData <= 0xFF");
  // If the assertion lets execution go on, a longer payload is cut to what the one-byte count can
  // express: 300 bytes become 255 and the last 45 are not sent.
  count = std::min<LONG>(count, 0xFF);
  DC_ANC_PACKET* packet = nullptr;
  if (ULONG status = VHD_SlotAncAllocatePacket(slot, static_cast<BYTE>(count), &packet); status || !packet) {
    // An allocation that fails skips the packet.
    DCR_TRACE("DCRender::UpdateSlotCC",
              u"###Err### DCRender::UpdateSlotCC - VHD_SlotAncAllocatePacket(Handle:%08X, SD) FAILED uRes = %d (%ws)\n",
              DCLog::Low32(slot), status, DCHelper::ErrorText(status));
    return offset;
  }
  PacketFill(packet, did, static_cast<BYTE>(second), data, static_cast<size_t>(count));
  if (ULONG status = VHD_SlotAncInsertPacket(slot, line, 0, kAppend, packet)) {
    VX_ASSERT_TEXT_AT(DCRLog::kSource, false, "Result == VHDERR_NOERROR");
    DCR_TRACE("DCRender::UpdateSlotCC",
              u"###Err### DCRender::UpdateSlotCC - VHD_SlotAncInsertPacket(Handle:%08X, SD) FAILED uRes = %d (%ws)\n",
              DCLog::Low32(slot), status, DCHelper::ErrorText(status));
  }
  // The total also grows when the insertion failed and was logged, whereas a failed allocation
  // returned it unchanged above.
  return offset + count;
}

// Returns the payload bytes of this element alone, as the offset starts at 0 on each call. The
// result is 0 for a null element, a zero DID, empty text or text that decodes to no bytes.
LONG QvRendererDC::ANC_EmbeddPacket_I(CoXMLNode* element, HANDLE slot, int line) {
  if (!element) return 0;
  const VxAnc::PacketElement packet = VxAnc::PacketElementRead(element);
  if (packet.did == 0 || !packet.text.Length()) return 0;
  const std::vector<BYTE> bytes = VxAnc::HexDecode(packet.text.m_str, kDecodeLimit);
  if (bytes.empty()) return 0;
  // The second word stays a LONG here and is narrowed to a byte only when the packet is filled,
  // after it has served to decide whether the payload is split.
  const LONG second = VxAnc::SecondWord(packet.did, static_cast<int>(packet.sdid), packet.dbn);
  const LONG offset = EmbeddSDI_Packet(slot, static_cast<BYTE>(packet.did), second, bytes.data(),
                                       static_cast<LONG>(bytes.size()), line, 0);
  DCR_TRACE("DCRender::ANC_EmbeddPacket_I", u"ANC_EmbeddPacket_I(%04X,%04X dbn=%d, cbData=%d pbData=%ws) Offset:%d->%d\n",
            packet.did, packet.sdid, packet.dbn, static_cast<int>(bytes.size()), packet.text.m_str, 0, offset);
  return offset;
}

// `word` must point to four bytes, two caption pairs; InsertCaptions checks that size before the
// call. The NTSC standard gets the line-21 record in addition to the packets, and other standards
// get the packets alone.
void QvRendererDC::_UpdateC608(HANDLE slot, const BYTE* word, ULONG standard) {
  static constexpr const char* kFunction = "DCRender::_UpdateC608";
  if (standard == kStandardNtsc) {
    BYTE record[108] = {};
    const ULONG kind = 4;
    // The values are copied in with memcpy because a byte array is not guaranteed to be aligned
    // for a ULONG. Bytes 12 to 15 hold the kind, 16 to 19 the caption bytes, and the rest stay
    // zero.
    std::memcpy(record + 12, &kind, 4);
    const BYTE pairs[4] = {word[0], word[1], word[0], word[1]};
    std::memcpy(record + 16, pairs, 4);
    if (ULONG status = VHD_SlotEmbedClosedCaptions(slot, record)) {
      VX_ASSERT_TEXT_AT(DCRLog::kSource, false, "Result == VHDERR_NOERROR");
      DCR_TRACE(kFunction,
                u"###Err### DCRender::_UpdateC608 - VHD_SlotEmbedClosedCaptions(Handle:%08X, NTSC) FAILED uRes = %d (%ws)\n",
                DCLog::Low32(slot), status, DCHelper::ErrorText(status));
    }
  }
  for (int k = 0; k < 2; ++k) {
    DC_ANC_PACKET* packet = nullptr;
    if (ULONG status = VHD_SlotAncAllocatePacket(slot, 3, &packet); status || !packet) {
      VX_ASSERT_TEXT_AT(DCRLog::kSource, false, "Result == VHDERR_NOERROR");
      DCR_TRACE(kFunction,
                u"###Err### DCRender::_UpdateC608 - VHD_SlotAncAllocatePacket(Handle:%08X, SD) FAILED uRes = %d (%ws)\n",
                DCLog::Low32(slot), status, DCHelper::ErrorText(status));
      continue;
    }
    const BYTE data[3] = {static_cast<BYTE>(k == 0 ? 0x80 : 0x00), word[2 * k], word[2 * k + 1]};
    // DID 0x61 with second word 2 marks CEA-608 data, while _SendCDPPacket uses the same DID with
    // 1 for a CDP.
    PacketFill(packet, 0x61, 2, data, 3);
    if (ULONG status = VHD_SlotAncInsertPacket(slot, 5 + 2 * k, 0, kAppend, packet)) {
      VX_ASSERT_TEXT_AT(DCRLog::kSource, false, "Result == VHDERR_NOERROR");
      DCR_TRACE(kFunction,
                u"###Err### DCRender::_UpdateC608 - VHD_SlotAncInsertPacket(Handle:%08X, 608) FAILED uRes = %d (%ws)\n",
                DCLog::Low32(slot), status, DCHelper::ErrorText(status));
    }
  }
}

// The third byte of a CDP is its total length, so the pointer must reach a whole CDP: no separate
// size is passed. One byte cannot exceed 255, which is why a CDP fits one packet without
// splitting.
void QvRendererDC::_SendCDPPacket(HANDLE slot, const BYTE* cdp) {
  static constexpr const char* kFunction = "DCRender::_SendCDPAncPacket";
  const BYTE length = cdp[2];
  DC_ANC_PACKET* packet = nullptr;
  if (ULONG status = VHD_SlotAncAllocatePacket(slot, length, &packet); status || !packet) {
    VX_ASSERT_TEXT_AT(DCRLog::kSource, false, "Result == VHDERR_NOERROR");
    DCR_TRACE(kFunction,
              u"###Err### DCRender::_SendCDPAncPacket - VHD_SlotAncAllocatePacket(Handle:%08X, 708 (%d bytes)) FAILED "
              u"uRes = %d (%ws)\n",
              DCLog::Low32(slot), length, status, DCHelper::ErrorText(status));
    return;
  }
  PacketFill(packet, 0x61, 1, cdp, length);
  // The target line is looked up for each packet, with 0 as the default, so a changed property
  // applies from the next CDP.
  if (ULONG status = VHD_SlotAncInsertPacket(slot, PropInt(u"cc_line_sdi", 0), 0, kAppend, packet)) {
    VX_ASSERT_TEXT_AT(DCRLog::kSource, false, "Result == VHDERR_NOERROR");
    DCR_TRACE(kFunction,
              u"###Err### DCRender::_UpdateC708 - VHD_SlotAncInsertPacket(Handle:%08X, SD) FAILED uRes = %d (%ws)\n",
              DCLog::Low32(slot), status, DCHelper::ErrorText(status));
  }
}

// The three items are handled independently, so a frame that carries both GA94 and C708 sends two
// CDPs. Failures inside the helpers are logged, and the result is S_OK in either case.
HRESULT QvRendererDC::InsertCaptions(HANDLE slot, ULONG standard, IQvFrame* frame) {
  // The frame's times stay as they are: other receivers hold the same frame.
  LONG size = 0;
  LONGLONG address = 0;
  if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"C608"), &size, &address)) && address && size == 4)
    _UpdateC608(slot, reinterpret_cast<const BYTE*>(address), standard);
  // The outputs are cleared before each query so that a call that succeeds without setting them
  // cannot pass on the previous item's address.
  size = 0;
  address = 0;
  // The size is tested before the tag, so memcmp does not read a block shorter than the four bytes
  // it compares.
  if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"GA94"), &size, &address)) && address && size > 11 &&
      !std::memcmp(reinterpret_cast<const void*>(address), "GA94", 4)) {
    // The counter advances before the packet is built, so a number is used up even when no CDP
    // comes back.
    ++m_nCDPCounter;
    const BYTE* data = reinterpret_cast<const BYTE*>(address);
    // The four-byte tag and the byte after it are skipped. With the smallest accepted size, 12,
    // that leaves 7 bytes.
    BYTE* cdp = VxCC::SEH_AllocCDPPacketGA94(data + 5, m_nCDPCounter, AVProps().vidProps.eVideoFormat,
                                             static_cast<size_t>(size - 5));
    if (cdp) {
      _SendCDPPacket(slot, cdp);
      // The CDP can be freed at once because PacketFill has already written its words into the
      // kit's packet.
      VxCC::FreeCDPPacket(cdp);
    }
  }
  size = 0;
  address = 0;
  if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"C708"), &size, &address)) && address && size > 11 &&
      !std::memcmp(reinterpret_cast<const void*>(address), "ccdp", 4)) {
    // This CDP goes out as stored, without the counter being written into it. The counter is
    // shared with the GA94 path, so the next packet built there gets a number further on.
    ++m_nCDPCounter;
    _SendCDPPacket(slot, reinterpret_cast<const BYTE*>(address) + 4);
  }
  return S_OK;
}

// A name that is missing, empty or does not parse skips that line number and leaves the others to
// be tried.
HRESULT QvRendererDC::InsertAncLines(HANDLE slot, IQvFrame* frame) {
  for (int line = 0; line < kAncLines; ++line) {
    const std::string name = "ANC.Line." + std::to_string(line);
    // Declared inside the loop so that each query receives a null string pointer and the previous
    // text is released.
    CComBSTR text;
    if (FAILED(frame->QvStrGet(CComBSTR(std::u16string(name.begin(), name.end()).c_str()), &text.m_str)) ||
        !text.Length())
      continue;
    XMLNodePtr root;
    if (FAILED(CoXMLNode::CreateNamed(root, u"anc", nullptr)) || FAILED(root.Peek()->NodeParse(text, TRUE))) continue;
    LPCWSTR rootName = root.Peek()->NameRef();
    // The root may itself be a packet or may enclose several; the name is compared without regard
    // to case. Names of enclosed elements are not checked, so one without a usable DID or text is
    // turned away in ANC_EmbeddPacket_I.
    if (rootName && !_wcsicmp(rootName, u"packet")) {
      ANC_EmbeddPacket_I(root.Peek(), slot, line);
      continue;
    }
    const int children = root.Peek()->ChildCount();
    for (int i = 0; i < children; ++i) {
      XMLNodePtr child;
      // Text nodes, such as the white space between elements, are passed over.
      if (root.Peek()->ChildGetByIndex(i, child) && !child.IsEmpty() && !child.Peek()->IsText())
        ANC_EmbeddPacket_I(child.Peek(), slot, line);
    }
  }
  return S_OK;
}
