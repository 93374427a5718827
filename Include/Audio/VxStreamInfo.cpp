/*
 * Turns stream descriptions and packets into single-line text and manages the strings and codec
 * bytes that a description owns. PacketToText sits on top: it queries the packet through COM
 * interfaces, scales its raw stamps with the stream's time base, and nests the StreamInfoToText
 * line in square brackets. The two functions that take a buffer write into it and return that same
 * pointer, so a call can stand as a printf argument; a null buffer comes back as null.
 */
#include "Audio/VxStreamInfo.h"

#include "Base/VxClock.h"
#include "atlbase.h"

CVxStreamInfo::CVxStreamInfo() = default;

CVxStreamInfo::~CVxStreamInfo() { Clear(); }

void CVxStreamInfo::Clear() {
  // The name is freed while the record still holds its pointer; the zeroing below then keeps a
  // second Clear, such as the destructor's, from freeing it twice.
  if (m_info.bsCodecNameOrTag) SysFreeString(m_info.bsCodecNameOrTag);
  m_codecData.Free();
  m_info = VX_STREAM_INFO{};
}

int CVxStreamInfo::Completeness() const {
  if (m_info.eMediaType == eQvMT_Empty) return 0;
  // The tests run from the most basic gap upwards, so the lowest level wins: a video with no name
  // and no size gives 1, not 2. Subtitles and data have no further fields to check and reach 3
  // with a name alone.
  if (!m_info.bsCodecNameOrTag || !*m_info.bsCodecNameOrTag) return 1;
  if (m_info.eMediaType == eQvMT_Audio) return m_info.nSampleRate == 0 || m_info.nChannels == 0 ? 2 : 3;
  if (m_info.eMediaType == eQvMT_Video) {
    // A rate that is not a number counts as set.
    if (m_info.nWidth == 0 || m_info.nHeight == 0 || m_info.dblRate == 0.0) return 2;
  }
  return 3;
}

LPCWSTR MediaTypeName(LONG type) {
  switch (type) {
    case eQvMT_Empty: return u"Empty";
    case eQvMT_Video: return u"Video";
    case eQvMT_Audio: return u"Audio";
    case eQvMT_Subtitles: return u"Subtitles";
    case eQvMT_Data: return u"Data";
    default: return u"###Err###(eQvMediaType)";
  }
}

LPCWSTR MediaTypeShortName(LONG type) {
  switch (type) {
    case eQvMT_Empty: return u"empty";
    case eQvMT_Video: return u"video";
    case eQvMT_Audio: return u"audio";
    case eQvMT_Subtitles: return u"sub";
    case eQvMT_Data: return u"data";
    default: return u"";
  }
}

LPCWSTR StreamInfoToText(const VX_STREAM_INFO* info, LPWSTR buffer) {
  if (!buffer) return buffer;
  if (!info) {
    swprintf_s(buffer, kStreamTextSize, u"%ws", u"VX_STREAM_INFO(NULL)");
    return buffer;
  }
  WCHAR base[128];
  swprintf_s(base, 128, u"%ws tag:%ws cbExt:%d time_base:%d/%d bits:%d bitrate:%d", MediaTypeName(info->eMediaType),
             info->bsCodecNameOrTag ? info->bsCodecNameOrTag : u"", static_cast<INT>(info->cbCodecData),
             static_cast<INT>(info->raTimeBase.nNum), static_cast<INT>(info->raTimeBase.nDen),
             static_cast<INT>(info->nBitsPerCodedSample), static_cast<INT>(info->nBitrate));
  if (info->eMediaType == eQvMT_Video)
    swprintf_s(buffer, kStreamTextSize, u"%ws %dx%d@%.3f (%d:%d)", base, static_cast<INT>(info->nWidth),
               static_cast<INT>(info->nHeight), info->dblRate, static_cast<INT>(info->nAspectX),
               static_cast<INT>(info->nAspectY));
  else if (info->eMediaType == eQvMT_Audio)
    swprintf_s(buffer, kStreamTextSize, u"%ws %dch %dHz block:%d", base, static_cast<INT>(info->nChannels),
               static_cast<INT>(info->nSampleRate), static_cast<INT>(info->nBlockAlign));
  else
    swprintf_s(buffer, kStreamTextSize, u"%ws", base);
  return buffer;
}

namespace {
// Stream time base units to 100 ns; an undefined value stays undefined.
LONGLONG StreamTimeToRefTime(LONGLONG value, LONG num, LONG den) {
  // With no usable time base the raw value passes through unscaled, which also keeps a zero den
  // out of the division. Otherwise 180000 at 1/90000 gives 180000 * 10000000 / 90000 = 20000000,
  // or 2 s.
  if (value == VX_TIME_NONE || num == 0 || den == 0) return value;
  return VxMulDivRound(value, VX_TIME_SECOND * num, den);
}

// The "_buffer_pos_" side data less its bias of 0x1000000; -1 when absent or below 1.
LONG BufferPosition(IUnknown* packet) {
  CComQIPtr<IQvSideData> side(packet);
  if (!side) return -1;
  LONG size = 0;
  LONGLONG value = 0;
  if (FAILED(side->QvDataGet(CComBSTR(u"_buffer_pos_"), &size, &value)) || value < 1) return -1;
  // For example, a stored 0x1000005 yields 5.
  return static_cast<LONG>(value - 0x1000000);
}
}  // namespace

LPCWSTR PacketToText(IUnknown* packet, LPWSTR buffer) {
  if (!buffer) return buffer;
  CComQIPtr<IQvPacket> qvPacket(packet);
  if (!qvPacket) {
    swprintf_s(buffer, kStreamTextSize, u"%ws", u"IQvPacket=NULL");
    return buffer;
  }
  VX_PACKET_INFO info{};
  LONGLONG start = VX_TIME_NONE;
  LONGLONG end = VX_TIME_NONE;
  // The local object owns what PacketStreamInfoGet puts in m_info: its destructor frees the codec
  // name on return.
  CVxStreamInfo stream;
  qvPacket->PacketInfoGet(&info);
  qvPacket->PacketTimeGet(&start, &end);
  qvPacket->PacketStreamInfoGet(&stream.m_info);
  const LONG position = BufferPosition(packet);
  const LONG num = stream.m_info.raTimeBase.nNum;
  const LONG den = stream.m_info.raTimeBase.nDen;
  WCHAR seg[32], startText[32], endText[32], pts[32], dts[32], dur[32], streamText[kStreamTextSize];
  RefTimeToStr(info.rtSegmentStart, seg);
  RefTimeToStr(start, startText);
  RefTimeToStr(end, endText);
  RefTimeToStr(StreamTimeToRefTime(info.llPts, num, den), pts);
  RefTimeToStr(StreamTimeToRefTime(info.llDts, num, den), dts);
  // An undefined end is a marker value, so subtracting it would print a meaningless length.
  const bool timed = start != VX_TIME_NONE && end != VX_TIME_NONE;
  RefTimeToStr(timed ? end - start : VX_TIME_NONE, dur);
  StreamInfoToText(&stream.m_info, streamText);
  // Dur shows end minus start as a time, while the number in its brackets is the packet's own
  // llDuration in raw units, with -1 for undefined.
  swprintf_s(buffer, kStreamTextSize,
             u"Stm:%d Seg:%ws Buf:%d Time:%ws..%ws Pts:%s(%I64d) Dts:%s(%I64d) Dur:%s(%d) Size:%d F:%04X Idx:%d Ord:%d "
             u"Key:%d Pos:%I64d [%ws]",
             static_cast<INT>(info.nStreamIndex), seg, static_cast<INT>(position), startText, endText, pts, info.llPts,
             dts, info.llDts == VX_TIME_NONE ? -1LL : info.llDts, dur,
             static_cast<INT>(info.llDuration == VX_TIME_NONE ? -1 : info.llDuration), static_cast<INT>(info.cbData),
             static_cast<UINT>(info.eFlags), static_cast<INT>(info.nIndexInSegment),
             static_cast<INT>(info.nOrderInSegment), static_cast<INT>(info.nKeyDistance), info.llFilePos, streamText);
  return buffer;
}
