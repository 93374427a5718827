#include "Base/VxText.h"

#include "Base/VxAudioCalc.h"
#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxFrameHelpers.h"
#include "TypeLib/Internal.h"
#include "atlbase.h"
#include "win/text.h"

namespace {

// Writes the formatted text, cut to the buffer.
template <class... A>
LPWSTR Print(LPWSTR buffer, size_t size, const char16_t* format, const A&... args) {
  _snwprintf_s(buffer, size, _TRUNCATE, format, args...);
  return buffer;
}

// Short DXGI format names by format number.
constexpr const char16_t* kPixelFormats[116] = {
    u"NONE",
    u"RGBA128T", u"RGBA128F", u"RGBA128U", u"RGBA128S", u"RGB128T", u"RGB128F", u"RGB128U", u"RGB128S",
    u"RGBA64T", u"RGBA64F", u"RGBA64UN", u"RGBA64U", u"RGBA64SN", u"RGBA64S", u"RG64T", u"RG64F", u"RG64U",
    u"RG64S", u"R32G8X24T", u"D32_FLOAT_S8X24_UINT", u"R32_FLOAT_X8X24_TYPELESS", u"X32_TYPELESS_G8X24_UINT",
    u"R10G10B10A2T", u"R10G10B10A2UN", u"R10G10B10A2U", u"R11G11B10F", u"RGB32T", u"RGB32UN", u"RGB32UNS",
    u"RGB32U", u"RGB32SN", u"RGB32S", u"R16G16T", u"R16G16F", u"R16G16UN", u"R16G16U", u"R16G16SN", u"R16G16S",
    u"R32T", u"D32F", u"R32F", u"R32U", u"R32S", u"R24G8T", u"D24_UNORM_S8_UINT", u"R24_UNORM_X8_TYPELESS",
    u"X24_TYPELESS_G8_UINT", u"R8G8T", u"R8G8UN", u"R8G8U", u"R8G8SN", u"R8G8S", u"R16T", u"R16F", u"D16UN",
    u"R16UN", u"R16U", u"R16SN", u"R16S", u"R8T", u"R8UN", u"R8U", u"R8SN", u"R8S", u"A8U", u"R1U",
    u"R9G9B9E5_SHAREDEXP", u"R8G8_B8G8", u"G8R8_G8B8", u"BC1T", u"BC1UN", u"BC1UNS", u"BC2T", u"BC2UN",
    u"BC2UNS", u"BC3T", u"BC3UN", u"BC3UNS", u"BC4T", u"BC4UN", u"BC4SN", u"BC5T", u"BC5UN", u"BC5SN",
    u"BGR555UN", u"BGRA5551UN", u"BGRA32UN", u"BGRX32UN", u"UNK", u"BGRA32T", u"BGRA32UNS", u"BGRX32T",
    u"BGRX32UNS", u"BC6HT", u"BC6H_UF16", u"BC6H_SF16", u"BC7T", u"BC7UN", u"BC7UNS", u"AYUV", u"Y410",
    u"Y416", u"NV12", u"P010", u"P016", u"O420", u"YUY2", u"Y210", u"Y216", u"NV11", u"AI44", u"IA44", u"P8",
    u"A8P8", u"BGRA4444UN",
};
static_assert(sizeof(kPixelFormats) / sizeof(kPixelFormats[0]) == 116);

}  // namespace

LPCWSTR InterlaceLetters(LONG interlace) {
  switch (interlace) {
    case 0: return u"A";
    case 1: return u"iT";
    case 2: return u"iB";
    case 3: return u"p";
    case 4: return u"INV";
    case 5: return u"OF";
    default: return u"ER";
  }
}

LPCWSTR ScaleTypeLetters(LONG scaleType) {
  switch (scaleType) {
    case 0: return u"";
    case 1: return u"I";
    case 2: return u"L";
    case 3: return u"C";
    default: return u"N";
  }
}

LPCWSTR PixelFormatName(LONG format) {
  const DWORD index = static_cast<DWORD>(format) & 0xFF;
  return index < 116 ? kPixelFormats[index] : u"#ERR#";
}

LPCWSTR PixelFormatName2(LONG format) {
  const DWORD index = static_cast<DWORD>(format) & 0xFF;
  return index == 0 ? u"" : PixelFormatName(format);
}

double BufferPosFromFlags(LONG flags) {
  const LONG b = (flags >> 24) & 0x7F;
  if (b == 0) return 0.0;
  if (b < 64) return (b - 64) / 63.0;
  return (b - 64) / 62.0;
}

LPWSTR VidPropsToStr(const VX_VID_PROPS* props, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  if (!props) return buffer;
  const bool saysNothing = props->dblRate <= 0 && props->eVideoFormat == 0 && props->fccType == 0 &&
                           !(props->nAspectX > 0 && props->nAspectY > 0) &&
                           !(props->nWidth > 0 && props->nHeight != 0) && props->eInterlace == 0;
  if (saysNothing) return buffer;
  WCHAR aspect[64] = u"";
  if (props->nAspectX != 0 && props->nAspectY != 0)
    Print(aspect, 64, u" (%d:%d%ws)", static_cast<INT>(props->nAspectX), static_cast<INT>(props->nAspectY),
          ScaleTypeLetters(props->eScaleType));
  WCHAR gpu[64] = u"";
  if (props->eGPUFlags != 0)
    Print(gpu, 64, u" GPU:%ws%ws", PixelFormatName(props->eGPUFlags),
          (props->eGPUFlags & eGTF_GPU_SeparateFields) ? u" x2" : u"");
  WCHAR fcc[16];
  FourCCToStr(static_cast<DWORD>(props->fccType), fcc, 16);
  return Print(buffer, size, u"%d(%d)x%d(%s)@%.3f%ws%ws%ws", props->nWidth, props->nRowBytes, props->nHeight, fcc,
               props->dblRate, InterlaceLetters(props->eInterlace), aspect, gpu);
}

namespace {
LPWSTR TimecodeText(const VX_TIMECODE* tc, LPWSTR buffer, size_t size, bool field) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  if (!tc) return buffer;
  const LONG flags = tc->eTCFlags;
  const char16_t* separator = (flags & eVxTCF_DropFrame) ? u";" : u":";
  if (field) {
    // Field numbers 1 and 2 (bits 0x100 and 0x200) give the digits 0 and 1.
    LONG digit = ((flags >> 8) & 0x0E) - 1;
    if (digit < 0) digit = 0;
    return Print(buffer, size, u"%02d:%02d:%02d%ws%02d.%d", tc->nHours, tc->nMinutes, tc->nSeconds, separator,
                 tc->nFrames, digit);
  }
  return Print(buffer, size, u"%02d:%02d:%02d%ws%02d", tc->nHours, tc->nMinutes, tc->nSeconds, separator,
               tc->nFrames);
}
}  // namespace

LPWSTR TimecodeToStr(const VX_TIMECODE* tc, LPWSTR buffer, size_t size, INT mode) {
  const bool field = tc && (tc->eTCFlags & 0xF00) != 0 && mode == -1;
  return TimecodeText(tc, buffer, size, field);
}

LPWSTR TimecodeToStr2(const VX_TIMECODE* tc, LPWSTR buffer, size_t size, INT mode) {
  const bool field = tc && (mode == 1 || (mode == -1 && (tc->eTCFlags & 0xF00) != 0));
  return TimecodeText(tc, buffer, size, field);
}

LPWSTR FrameTimeToStr(const VX_TIME* time, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  if (!time) return buffer;
  WCHAR start[64], end[64], tc[64];
  RefTimeToStr(time->rtStartTime, start);
  RefTimeToStr(time->rtEndTime, end);
  TimecodeToStr2(&time->tcFrame, tc, -1);
  return Print(buffer, size, u"%s..%s(%ws)F%05X", start, end, tc, static_cast<DWORD>(time->eFFlags));
}

LPCWSTR Int64ToStrGrouped(LONGLONG value, LPWSTR buffer, size_t size) {
  if (!buffer) return nullptr;
  if (value == VX_TIME_NONE) return u"MINLONGLONG";
  if (size == 0) return buffer;
  std::u16string text;
  ULONGLONG magnitude = static_cast<ULONGLONG>(value);
  if (value < 0) {
    text = u"-";
    magnitude = static_cast<ULONGLONG>(-value);
  }
  bool started = false;
  for (ULONGLONG divisor = 1000000000000000000ull; divisor > 0; divisor /= 1000) {
    const UINT group = static_cast<UINT>((magnitude / divisor) % 1000);
    if (started) {
      text += corvane::win::Format(u" %03u", group);
    } else if (group != 0 || divisor == 1) {
      text += corvane::win::Format(u"%u", group);
      started = true;
    }
  }
  return Print(buffer, size, u"%s", text);
}

LPWSTR BytesToStr(LONGLONG bytes, LPWSTR buffer, size_t size) {
  if (!buffer) return nullptr;
  if (size == 0) return buffer;
  // Below 1 KB (a negative count too) the count is written as an unsigned 32-bit number.
  if (bytes < 1024) return Print(buffer, size, u"%u Bytes", static_cast<UINT>(bytes));
  ULONGLONG n = static_cast<ULONGLONG>(bytes);  // no overflow when rounding the largest counts
  int steps = 0;
  while (steps < 4 && n >= 1048576) {
    n = (n + 512) / 1024;
    ++steps;
  }
  static constexpr const char16_t* kUnits[] = {u" KB", u" MB", u" GB", u" TB", u" PB"};
  WCHAR whole[48];
  if (steps >= 3)
    Int64ToStrGrouped(static_cast<LONGLONG>(n / 1024), whole);
  else
    Print(whole, 48, u"%u", static_cast<UINT>(n / 1024));
  const UINT fraction = static_cast<UINT>(((n % 1024) * 1000 + 512) / 1024);
  if (fraction != 0) return Print(buffer, size, u"%s.%03u%s", whole, fraction, kUnits[steps]);
  return Print(buffer, size, u"%s%s", whole, kUnits[steps]);
}

LPWSTR GuidToStr(const GUID* guid, LPWSTR buffer, size_t size) {
  if (!buffer) return nullptr;
  if (size == 0) return buffer;
  buffer[0] = 0;
  if (!guid) return buffer;
  return Print(buffer, size, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid->Data1,
               static_cast<UINT>(guid->Data2), static_cast<UINT>(guid->Data3), static_cast<UINT>(guid->Data4[0]),
               static_cast<UINT>(guid->Data4[1]), static_cast<UINT>(guid->Data4[2]),
               static_cast<UINT>(guid->Data4[3]), static_cast<UINT>(guid->Data4[4]),
               static_cast<UINT>(guid->Data4[5]), static_cast<UINT>(guid->Data4[6]),
               static_cast<UINT>(guid->Data4[7]));
}

namespace VxText {
LPWSTR AudPropsToStr(const VX_AUD_PROPS* props, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  if (!props) return buffer;
  if (props->nChannels <= 0 && props->nSamplesPerSec <= 0 && props->nBitsPerSample == 0) {
    if (props->nChannels < 0) Print(buffer, size, u"disabled");
    return buffer;
  }
  // Bit 31 first; the text ends with the lowest bit that is set.
  WCHAR bits[33];
  int length = 0;
  const DWORD split = static_cast<DWORD>(props->nTrackSplitBits);
  for (int bit = 31; bit >= 0; --bit) bits[31 - bit] = (split >> bit) & 1 ? u'1' : u'0';
  for (int i = 0; i < 32; ++i)
    if (bits[i] == u'1') length = i + 1;
  bits[length] = 0;
  const LONGLONG absBits = props->nBitsPerSample < 0 ? -static_cast<LONGLONG>(props->nBitsPerSample)
                                                     : static_cast<LONGLONG>(props->nBitsPerSample);
  return Print(buffer, size, u"%d,%d,%I64d%s:%s", props->nChannels, props->nSamplesPerSec, absBits,
               props->nBitsPerSample > 0 ? u"i" : u"f", bits);
}
}  // namespace VxText

// ---- frames ----

namespace {
constexpr size_t kFrameTextMax = 512;  // characters, terminator included

LONG LowBits(const void* p) { return static_cast<LONG>(static_cast<DWORD>(reinterpret_cast<uintptr_t>(p))); }
}  // namespace

LPWSTR FrameDescToStr(IUnknown* object, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  buffer[0] = 0;
  const size_t limit = size < kFrameTextMax ? size : kFrameTextMax;
  CComQIPtr<IQvFrame> frame(object);
  if (!frame) return Print(buffer, limit, u"IQvFrame=NULL (0x%08X)", static_cast<DWORD>(LowBits(object)));

  QV_FRAME_INFO info;
  FrameAVPropsGet(&info, frame);
  const VX_TIME& time = info.mTime;
  const VX_VID_PROPS& video = info.avProps.vidProps;
  const VX_AUD_PROPS& audio = info.avProps.audProps;

  const LONGLONG audioTime = info.cbAudio ? AudBytesToTime(&audio, info.cbAudio) : 0;
  LONG cc608 = 0, cc708 = 0;
  {
    LONG size608 = -1, size708 = -1;
    LONGLONG address = 0;
    if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"C608"), &size608, &address))) cc608 = size608;
    if (SUCCEEDED(frame->QvDataGet(CComBSTR(u"C708"), &size708, &address))) cc708 = size708;
  }
  bool scte35 = false;
  if (CComQIPtr<IQvSideData> side = CComQIPtr<IQvSideData>(frame)) {
    CComBSTR text;
    scte35 = SUCCEEDED(side->QvStrGet(CComBSTR(u"SCTE-35"), &text)) && text.Length() > 0;
  }
  const double delay = FrameAgeMsec(object);

  WCHAR start[64], end[64], tc[64], fcc[16], audioDuration[64];
  RefTimeToStr(time.rtStartTime, start);
  RefTimeToStr(time.rtEndTime, end);
  TimecodeToStr(&time.tcFrame, tc, -1);
  FourCCToStr(static_cast<DWORD>(video.fccType), fcc, 16);
  RefTimeToStr(audioTime, audioDuration);
  const LONG flags = time.eFFlags;
  const LONG gpu = video.eGPUFlags;
  return Print(buffer, limit,
               u"t:%s..%s(%s) #%d (%I64d) f:%05X%ws B:%.2f %d(%d)x%d(%ws)@%.3f%ws %ws%ws(%d:%d%ws) "
               u"%d:%d:%d:%X(%d/%s) delay=%.3f Dt:%d(CC:%d,%d%ws) Obj:%d Str:%d ID:%I64X V:0x%08X(%d) "
               u"A:0x%08X(%d) ",
               start, end, tc, time.tcFrame.nExtraCounter, time.rtEndTime - time.rtStartTime,
               static_cast<DWORD>(flags), info.avProps.bLocked ? u"L" : u"U", BufferPosFromFlags(flags),
               video.nWidth, video.nRowBytes, video.nHeight, fcc, video.dblRate, InterlaceLetters(video.eInterlace),
               PixelFormatName2(gpu), (gpu & eGTF_GPU_SeparateFields) ? u"x2" : u"",
               static_cast<INT>(video.nAspectX), static_cast<INT>(video.nAspectY), ScaleTypeLetters(video.eScaleType),
               audio.nChannels, audio.nSamplesPerSec, audio.nBitsPerSample, static_cast<DWORD>(audio.nTrackSplitBits),
               info.lAudioSamples, audioDuration, delay, info.nDataCount, cc608, cc708, scte35 ? u" S35" : u"",
               info.nObjCount, info.nStrCount, info.llVideoID, static_cast<DWORD>(info.lpVideo),
               static_cast<INT>(info.cbVideo), static_cast<DWORD>(info.lpAudio), static_cast<INT>(info.cbAudio));
}

LPWSTR FrameToStr(IUnknown* object, LPWSTR buffer, size_t size) {
  if (!buffer || size == 0) return buffer;
  if (!object) return FrameDescToStr(nullptr, buffer, size);
  CComPtr<IQvFrame> frame;
  const HRESULT hr = object->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  if (SUCCEEDED(hr) && frame) return FrameDescToStr(frame, buffer, size);
  buffer[0] = 0;
  const size_t limit = size < kFrameTextMax ? size : kFrameTextMax;
  return Print(buffer, limit, u"IQvFrame(0x%08X) QI FAILED hr=0x%08X", static_cast<DWORD>(LowBits(object)),
               static_cast<DWORD>(hr));
}
