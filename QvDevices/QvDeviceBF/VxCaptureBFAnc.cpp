// Ancillary data of captured frames: the packets of the card's VANC lines as "ANC.Line.%d" texts
// of the frame, and CEA-608 captions from line 21 of NTSC pictures or from CEA-608 packets.
#include <cstring>
#include <map>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "Helpers/VxAncData.h"
#include "Video/Line21.h"
#include "VxCaptureBF.h"
#include "XML/XMLNode.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxCaptureBF";

// The luma samples of one 16-byte v210 group, in picture order.
void UnpackLuma(const BYTE* group, uint16_t* out) {
  // Each v210 word holds three 10-bit samples, with chroma and luma alternating across the group.
  // Luma is therefore the middle sample of words 0 and 2 and the two outer samples of words 1 and
  // 3, six in all.
  uint32_t w[4];
  std::memcpy(w, group, 16);
  out[0] = (w[0] >> 10) & 0x3FF;
  out[1] = w[1] & 0x3FF;
  out[2] = (w[1] >> 20) & 0x3FF;
  out[3] = (w[2] >> 10) & 0x3FF;
  out[4] = w[3] & 0x3FF;
  out[5] = (w[3] >> 20) & 0x3FF;
}

// The luma samples of `groups` v210 groups; the samples written.
size_t UnpackLumaAll(const BYTE* vanc, size_t groups, uint16_t* out) {
  // The output must have room for 6 samples per group here, and for 12 per group in UnpackVanc.
  for (size_t g = 0; g < groups; ++g) UnpackLuma(vanc + g * 16, out + g * 6);
  return groups * 6;
}

// The line number of VANC line index `L`; 0 for a line outside the VANC ranges.
int LineNumber(unsigned L, bool sd, LONG format, bool interlaced) {
  if (sd) {
    if (format >= 1 && format <= 3) return L < 30 ? static_cast<int>(L) + 6 : 0;
    return L < 32 ? static_cast<int>(L) + 7 : 0;
  }
  // Two neighbouring indexes share a number: 4 and 5 both give 9, and their packets end up under
  // one line element.
  if (interlaced) return L < 28 ? static_cast<int>(L / 2) + 7 : 0;
  return L < 34 ? static_cast<int>(L) + 8 : 0;
}

void PairTrace(const BYTE c[4]) {
  // The mask drops the parity bit of each caption byte so that letters print: 0xC1 shows as A.
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureBF::ExtractLine21", u"C608 %02X,%02X,%02X,%02X=[%hc,%hc],[%hc,%hc]", c[0],
              c[1], c[2], c[3], c[0] & 0x7F, c[1] & 0x7F, c[2] & 0x7F, c[3] & 0x7F);
}

}  // namespace

size_t VxCaptureBF::UnpackVanc(const BYTE* vanc, size_t groups, uint16_t* out) {
  size_t n = 0;
  for (size_t g = 0; g < groups; ++g)
    for (int i = 0; i < 4; ++i) {
      uint32_t w;
      std::memcpy(&w, vanc + g * 16 + i * 4, 4);
      out[n++] = w & 0x3FF;
      out[n++] = (w >> 10) & 0x3FF;
      out[n++] = (w >> 20) & 0x3FF;
    }
  return n;
}

HRESULT VxCaptureBF::GetCC_Anc(LONG width, const BYTE* vanc, uint16_t* unpacked, char16_t* text, IQvFrame* frame) {
  const VX_VID_PROPS video = m_ThreadProps.vidProps;
  const LONG height = std::abs(video.nHeight);
  const bool sd = (width == 720 && (height == 480 || height == 486 || height == 576)) ||
                  VideoFormatClass(video.eVideoFormat) == 0;
  // The test for zero lines also protects the division that yields the samples per line.
  if (!vanc || !unpacked || !text || !frame || m_nVancLines == 0) return S_OK;
  const size_t groups = static_cast<size_t>(m_nVancWidth) * m_nVancLines / 6;
  // SD packets run through chroma and luma alike, so every sample is kept; otherwise only luma is
  // searched. A width of 1920 with 20 lines makes 6400 groups and 38400 luma samples, or 1920 per
  // line.
  const size_t total = sd ? UnpackVanc(vanc, groups, unpacked) : UnpackLumaAll(vanc, groups, unpacked);
  const size_t w = total / m_nVancLines;
  LONG interlace = video.eInterlace;
  if (interlace == eVxI_Default) interlace = VideoFormatInterlace(video.eVideoFormat);
  const bool interlaced = interlace == eVxI_Field1First || interlace == eVxI_Field2First;

  XMLNodePtr anc = XMLParse::XMLNodeNew(u"anc");
  std::map<int, CComPtr<IVxNode>> lines;  // by line number, in the order found
  std::vector<int> order;
  for (size_t p = 0; w && p + 3 <= total;) {
    if (unpacked[p] != 0x000 || unpacked[p + 1] != 0x3FF || unpacked[p + 2] != 0x3FF) {
      ++p;
      continue;
    }
    const size_t L = p / w;
    // The low 8 bits carry the count, the upper two being parity.
    const unsigned dc = p + 5 < total ? unpacked[p + 5] & 0xFF : 0;
    // p + 6 + dc is the checksum's place, which must lie on the same line. With 1920 samples per
    // line, a packet at 1900 fits with 13 data words and is refused with 14; the search then
    // resumes just after the three header words.
    if (p + 6 + dc >= (L + 1) * w) {
      p += 3;
      continue;
    }
    if (dc == 0) {
      // Seven words is the length of a packet without data: three header words, DID, second id,
      // count and checksum.
      p += 7;
      continue;
    }
    const int n = LineNumber(static_cast<unsigned>(L), sd, video.eVideoFormat, interlaced);
    if (n == 0) {
      p += 3;
      continue;
    }
    const unsigned did = unpacked[p + 3] & 0xFF, second = unpacked[p + 4] & 0xFF;
    // The first packet of a line finds a null entry and creates its element; later ones add to it.
    // `order` is kept apart because the map sorts by line number.
    CComPtr<IVxNode>& line = lines[n];
    if (!line) {
      char16_t name[32];
      swprintf_s(name, 32, u"ANC.Line.%d", n);
      IVxNode* root = anc.Peek();
      if (FAILED(root->NodeAdd(CComBSTR(u"line"), nullptr, &line)) || !line) throw E_OUTOFMEMORY;
      line->NodeNameSet(CComBSTR(name));
      order.push_back(n);
    }
    const unsigned bytes = std::min(dc, 255u);
    VxAnc::HexWrite(unpacked + p + 6, bytes, text);
    CComPtr<IVxNode> packet;
    if (FAILED(line->NodeAdd(CComBSTR(u"packet"), CComBSTR(text), &packet)) || !packet) throw E_OUTOFMEMORY;
    packet->AttributesIntSet(CComBSTR(u"DID"), static_cast<LONG>(did));
    // From 0x80 upward the word after the DID is a data block number, below that a secondary id.
    packet->AttributesIntSet(CComBSTR(did >= 0x80 ? u"DBN" : u"SDID"), static_cast<LONG>(second));
    packet->AttributesIntSet(CComBSTR(u"DC"), static_cast<LONG>(dc));
    // Counted in unpacked samples from the start of the line, so for SD it includes chroma.
    packet->AttributesIntSet(CComBSTR(u"offset"), static_cast<LONG>(p - L * w));
    p += dc + 7;
  }
  for (int n : order) LinePublish(lines[n], frame);
  if (m_bExtractCC) ExtractClosedCaptionData(unpacked, total, frame);
  ExtractLine21(frame);
  return S_OK;
}

void VxCaptureBF::LinePublish(IVxNode* line, IQvFrame* frame) {
  CComBSTR name, xml;
  line->NodeNameGet(&name);
  LONG count = 0;
  line->NodeGetCount(&count);
  if (count == 1) {
    CComPtr<IVxNode> packet;
    CComBSTR ignored;
    line->NodeGetByIndex(0, &ignored, &packet);
    packet->NodeSave(&xml);
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureBF::GetCC_Anc", u"'%ws' One: %ws", name.m_str, xml.m_str);
  } else {
    line->NodeSave(&xml);
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureBF::GetCC_Anc", u"'%ws' Multi: %ws", name.m_str, xml.m_str);
  }
  frame->QvStrSet(name, xml);
}

HRESULT VxCaptureBF::ExtractClosedCaptionData(const uint16_t* samples, size_t count, IQvFrame* frame) {
  static constexpr BYTE kHeader[6] = {0x00, 0xFF, 0xFF, 0x61, 0x02, 0x03};
  // 0x80 is an empty caption byte with its parity bit set. A field without a packet keeps this
  // filler, and a result made of filler alone is not stored.
  BYTE c608[4] = {0x80, 0x80, 0x80, 0x80};
  int found = 0;
  for (size_t p = 0; samples && found < 2 && p + 9 <= count; ++p) {
    bool match = true;
    // Only the low 8 bits are compared, so parity does not matter: 0x161 matches 0x61.
    for (int i = 0; i < 6 && match; ++i) match = (samples[p + i] & 0xFF) == kHeader[i];
    if (!match) continue;
    const BYTE info = samples[p + 6] & 0xFF;
    // Bit 7 picks the pair: 0x8A fills bytes 0 and 1, 0x0A fills bytes 2 and 3.
    BYTE* pair = info & 0x80 ? c608 : c608 + 2;
    pair[0] = samples[p + 7] & 0xFF;
    pair[1] = samples[p + 8] & 0xFF;
    ++found;
    // With the loop's own step this moves on 10 words, the full length of a packet with three data
    // words.
    p += 9;
  }
  uint32_t word;
  std::memcpy(&word, c608, 4);
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureBF::ExtractClosedCaptionData", u"C608: %08X", word);
  PairTrace(c608);
  if (word != 0 && word != 0x80808080u) frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(c608));
  return S_OK;
}

HRESULT VxCaptureBF::ExtractLine21(IQvFrame* frame) {
  const VX_VID_PROPS video = m_ThreadProps.vidProps;
  const LONG height = std::abs(video.nHeight);
  if (!frame || video.nWidth != 720 || height < 480 || height > 525) return S_OK;
  LONG bytes = 0;
  LONGLONG address = 0;
  if (FAILED(frame->QvVideoGetBytes(&bytes, &address)) || !address) return S_OK;
  const BYTE* picture = reinterpret_cast<const BYTE*>(address);
  constexpr LONG kStride = CLine21Encoder::kLineBytes;
  const bool yuy2 = video.fccType == eQvCC_YUY2;
  BYTE scratch[kStride];
  auto row = [&](LONG index) -> const BYTE* {
    // A row that would reach past the reported picture size gives null and is not decoded.
    if (static_cast<LONGLONG>(index + 1) * kStride > bytes) return nullptr;
    const BYTE* r = picture + index * kStride;
    if (!yuy2) return r;
    for (int i = 0; i < kStride; i += 2) {  // YUYV to UYVY
      scratch[i] = r[i + 1];
      scratch[i + 1] = r[i];
    }
    return scratch;
  };
  // The rows above the last 478 are tried in pairs until one decodes: height 480 gives one pair,
  // 486 gives four.
  for (LONG k = 0; k < (height - 478) / 2; ++k) {
    // With the second field on top the rows of a pair swap, so bytes 0 and 1 come from field 1 in
    // either order.
    const LONG first = video.eInterlace == eVxI_Field2First ? 2 * k + 1 : 2 * k;
    const LONG second = first == 2 * k ? 2 * k + 1 : 2 * k;
    BYTE c608[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    const BYTE* r1 = row(first);
    // Must be decoded before the next row is fetched: for YUY2 both rows use the same scratch
    // buffer, and the second overwrites the first.
    const bool one = r1 && Line21DecodeUYVY(r1, &c608[0], &c608[1]);
    const BYTE* r2 = row(second);
    const bool two = r2 && Line21DecodeUYVY(r2, &c608[2], &c608[3]);
    PairTrace(c608);
    if (one || two) {
      frame->QvDataSet(CComBSTR(u"C608"), 4, reinterpret_cast<LONGLONG>(c608));
      break;
    }
  }
  return S_OK;
}
