// Per slot: the ancillary packets of lines 0 to 64 as "ANC.Line.%d" text items, the captions they
// carry as "C608" and "C708", and the slot's timecode.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Base/VxVideoFormat.h"
#include "Helpers/ClosedCaptions.h"
#include "Helpers/VxAncData.h"
#include "QvCaptureDC.h"
#include "QvCaptureDCLog.h"
#include "XML/XMLProps.h"

namespace {

constexpr int kAncLines = 65;
constexpr BYTE kCaptionDid = 0x61;
constexpr BYTE kCdpSdid = 1;
constexpr BYTE kC608Sdid = 2;

std::u16string LineName(int line) {
  const std::string digits = std::to_string(line);
  return u"ANC.Line." + std::u16string(digits.begin(), digits.end());
}

// Whether a byte pair carries more than the null captions (0x80 0x80 with parity).
bool PairHasData(const BYTE* pair) { return (pair[0] & 0x7F) || (pair[1] & 0x7F); }

// The CEA-608 pairs of a slot: a field-1 packet gives bytes 0-1, a field-2 packet bytes 2-3, each
// keeping the pair an earlier packet of the slot gave the other field.
class C608Word {
 public:
  void Field1(BYTE a, BYTE b) { Set(0, a, b); }
  void Field2(BYTE a, BYTE b) { Set(2, a, b); }
  // The pairs a CDP's cc_data gives; a pair it does not have stays.
  void FromCCData(DWORD word) {
    // On a little-endian machine the low byte comes first: 0x00002C94 gives field 1 the pair 0x94
    // 0x2C. Its zero upper half counts as absent, so field 2 keeps its pair, whereas a null
    // caption 0x80 0x80 is not zero and does replace it.
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&word);
    if (bytes[0] || bytes[1]) Set(0, bytes[0], bytes[1]);
    if (bytes[2] || bytes[3]) Set(2, bytes[2], bytes[3]);
  }
  bool HasData() const { return PairHasData(m_bytes) || PairHasData(m_bytes + 2); }
  void Store(IQvFrame* frame) { frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(m_bytes)); }

 private:
  void Set(int at, BYTE a, BYTE b) {
    m_bytes[at] = a;
    m_bytes[at + 1] = b;
  }
  BYTE m_bytes[4] = {};
};

// The `packet` element of one packet as the property tree writes it.
CComBSTR PacketElement(int line, const DC_ANC_PACKET& packet) {
  CComBSTR text;
  XMLNodePtr anc, lineNode, element;
  const std::u16string lineName = LineName(line);
  if (FAILED(CoXMLNode::CreateNamed(anc, u"anc", nullptr)) ||
      FAILED(CoXMLNode::CreateNamed(lineNode, lineName.c_str(), anc.Peek())) ||
      FAILED(CoXMLNode::CreateNamed(element, u"packet", lineNode.Peek())))
    return text;
  anc.Peek()->ChildAppend(lineNode);
  lineNode.Peek()->ChildAppend(element);
  CoXMLNode* node = element.Peek();
  node->AttrIntSet(u"DID", packet.DataID, true);
  // A data ID with bit 7 set has a data block number as its second word, a lower one a secondary
  // ID. The caption ID 0x61 is therefore written with SDID.
  node->AttrIntSet(packet.DataID & 0x80 ? u"DBN" : u"SDID", packet.SecondaryDataIDOrDBN, true);
  node->NodeValueSetStr(VxAnc::HexText(packet.pUserWords, packet.DataCount).c_str());
  node->NodeSaveXML(&text.m_str);
  DC_TRACE("QvCaptureDC::MakeANCPacket", u"QvCaptureDC::MakeANCPacket() '%ws' One: %ws", lineName.c_str(),
           text.m_str ? text.m_str : u"");
  return text;
}

// A CEA-708 CDP as the "C708" item holds it: "ccdp" and the packet's bytes.
void StoreCdp(IQvFrame* frame, const DC_ANC_PACKET& packet) {
  std::vector<BYTE> item(packet.DataCount + 4u);
  std::memcpy(item.data(), "ccdp", 4);
  // Only the low 8 bits of each user word are kept, so 0x296 is stored as 0x96. A packet of 10
  // words makes an item of 14 bytes.
  for (size_t i = 0; i < packet.DataCount; ++i) item[4 + i] = static_cast<BYTE>(packet.pUserWords[i]);
  frame->QvDataSet(CComBSTR(u"C708"), static_cast<LONG>(item.size()), reinterpret_cast<LONGLONG>(item.data()));
}

// The CEA-608 pairs of the frame's "C708" item, 0 when its CDP has no cc_data section.
DWORD C608FromFrameCdp(IQvFrame* frame) {
  LONG size = 0;
  LONGLONG address = 0;
  // Four bytes are just the "ccdp" tag, so an item must be longer to hold any packet data. The
  // section search below starts after the tag.
  if (FAILED(frame->QvDataGet(CComBSTR(u"C708"), &size, &address)) || !address || size <= 4) return 0;
  const BYTE* cdp = reinterpret_cast<const BYTE*>(address) + 4;
  const BYTE* section = VxCC::GetCCDataSection(cdp, static_cast<size_t>(size - 4));
  VX_ASSERT_TEXT_AT(DCLog::kSource, section, "pSection");
  return section ? VxCC::GetC608FromCCData(section) : 0;
}

}  // namespace

HRESULT VxCaptureDC::GetCC_Anc(HANDLE slot, IQvFrame* frame) {
  const VX_VID_PROPS& video = AVProps().vidProps;
  const LONG height = std::abs(video.nHeight);
  const LONG format = video.eVideoFormat;
  // The flag is 1 for a picture 720 wide and 576, 486 or 480 high, whatever the sign of the
  // height, or for a table format of class 0. The range test keeps values outside 0 to 95 away
  // from the class lookup.
  const ULONG sd = (video.nWidth == 720 && (height == 576 || height == 486 || height == 480)) ||
                           (format >= 0 && format <= 95 && VideoFormatClass(format) == 0)
                       ? 1
                       : 0;
  // Declared outside the line loop, so a field-1 pair found on one line is still there when a
  // later line brings field 2, and the stored item then holds both.
  C608Word word;
  for (int line = 0; line < kAncLines; ++line) {
    const ULONG count = VHD_SlotAncGetNbPackets(slot, line, sd);
    bool seen608 = false, seen708 = false;
    std::u16string text;
    for (ULONG index = 0; index < count; ++index) {
      DC_ANC_PACKET* packet = nullptr;
      // An unreadable packet is skipped alone; the remaining packets of the line are still read.
      if (VHD_SlotAncGetPacket(slot, line, sd, index, &packet) || !packet) continue;
      const USHORT* words = packet->pUserWords;
      if (packet->DataID == kCaptionDid && packet->SecondaryDataIDOrDBN == kCdpSdid) {
        StoreCdp(frame, *packet);
        seen708 = true;
      } else if (packet->DataID == kCaptionDid && packet->SecondaryDataIDOrDBN == kC608Sdid && packet->DataCount >= 3) {
        const BYTE first = static_cast<BYTE>(words[0]);
        const BYTE a = static_cast<BYTE>(words[1]), b = static_cast<BYTE>(words[2]);
        if (first & 0x80) {
          const BYTE pair[2] = {a, b};
          // A null pair such as 0x80 0x80 is passed over and leaves `seen608` false, so a CDP on
          // the same line can still supply the captions.
          if (PairHasData(pair)) {
            word.Field1(a, b);
            word.Store(frame);
            seen608 = true;
          }
        } else if (first == 0) {
          word.Field2(a, b);
          word.Store(frame);
          seen608 = true;
        }
      }
      if (packet->DataCount > 0) {
        CComBSTR element = PacketElement(line, *packet);
        if (element.m_str) text += element.m_str;
      }
    }
    // The item is written for each of the lines, with an empty text when no packet was found.
    frame->QvStrSet(CComBSTR(LineName(line).c_str()), CComBSTR(text.c_str()));
    // The CDP is only a fallback: once a CEA-608 packet of this line has been stored, its pairs
    // are not replaced by those inside the CDP.
    if (seen708 && !seen608) {
      if (const DWORD fromCdp = C608FromFrameCdp(frame)) {
        word.FromCCData(fromCdp);
        if (word.HasData()) word.Store(frame);
      }
    }
  }
  return S_OK;
}

bool VxCaptureDC::ExtractTimecode(HANDLE slot, VX_TIME* time) {
  // The search starts at the source that last worked, so a steady input needs one kit call per
  // slot. A failing source is logged and the next one is tried on the same slot. `time` is written
  // only on success.
  INT source = m_nTimecodeSource;
  for (; source < 4; ++source) {
    DC_TIMECODE record{};
    record.Source = static_cast<ULONG>(source);
    record.Size = 48;
    const ULONG status = VHD_SlotExtractTimecode(slot, &record);
    if (status) {
      DC_WARN("VxCaptureDC::ExtractTimecode", u"VHD_SlotExtractTimecode() FAILED uRes = %d (%ws)", status,
              DCHelper::ErrorText(status));
      continue;
    }
    VX_TIMECODE& tc = time->tcFrame;
    tc.nHours = record.Hours;
    tc.nMinutes = record.Minutes;
    tc.nSeconds = record.Seconds;
    tc.nFrames = record.Frames;
    const double rate = AVProps().vidProps.dblRate;
    // The rate is rounded and, above 45, halved to find its base: 59.94 becomes 60 and then 30,
    // giving 0x40, while 23.98 becomes 24 and gives 0x10. Other bases set none of the three flags.
    const long long r = std::llround(rate);
    LONG flags = r > 45 ? 0x100 : 0;
    const long long half = r > 45 ? r / 2 : r;
    if (half == 24) flags |= 0x10;
    if (half == 25) flags |= 0x20;
    if (half == 30) flags |= 0x40;
    if (rate > 40.0) flags |= record.Field ? 0x100 : 0x200;
    flags |= eVxTCF_SrcTC;
    tc.eTCFlags = static_cast<eVxTimecodeFlags>(flags);
    m_nTimecodeSource = source;
    return true;
  }
  // When source 3 has failed too, 5 is stored. The following 246 calls skip the loop and only
  // count from 5 to 250, then the value returns to 0 and the sources are tried again. This spares
  // an input without timecode four failed calls and warnings per slot.
  const INT next = source + 1;
  m_nTimecodeSource = next > 250 ? 0 : next;
  return false;
}
