/*
 * Helpers for the audio inserters: they parse the channel list, tell whether a frame carries
 * video, format times as text and convert stored samples to the frame's sample type. The inserter
 * template is instantiated here for WASAPI capture, matching the extern declaration in the header.
 */
#include "Audio/CaptureAudio.ipp"

namespace VxAudioInserterDetail {

// The integers of a channels text: digits with an optional minus sign; a fractional part is
// ignored and any other character separates.
std::vector<INT> ChannelNumbers(LPCWSTR text) {
  std::vector<INT> numbers;
  if (!text) return numbers;
  for (LPCWSTR p = text; *p;) {
    // A minus counts only directly before a digit, so "1-2" gives 1 and -2, while a lone dash
    // separates.
    const bool minus = *p == u'-' && p[1] >= u'0' && p[1] <= u'9';
    if (!minus && !(*p >= u'0' && *p <= u'9')) {
      ++p;
      continue;
    }
    if (minus) ++p;
    INT value = 0;
    for (; *p >= u'0' && *p <= u'9'; ++p) value = value * 10 + (*p - u'0');
    // The fraction is consumed here, or "3.75" would yield 3 and then 75.
    if (*p == u'.')
      for (++p; *p >= u'0' && *p <= u'9'; ++p) {
      }
    numbers.push_back(minus ? -value : value);
  }
  return numbers;
}

bool FrameHasVideo(const VX_VID_PROPS& v) {
  if (v.eVideoFormat == eVxVF_Disabled) return false;
  // A negative height is accepted; only zero means no picture.
  return v.eVideoFormat > 0 || (v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0);
}

CComBSTR TimeText(const VX_TIME& time) {
  WCHAR text[128];
  return CComBSTR(FrameTimeToStr(&time, text));
}

CComBSTR PerfText(VzUzaro& clock) {
  WCHAR text[64];
  return CComBSTR(RefTimeToStr(clock.TimeGet(), text));
}

// Samples of the buffer's storage (16-bit integers or floats) written as the frame's samples.
void SamplesStore(const BYTE* planar, bool planarFloat, LONG count, LONG frameBits, BYTE* out) {
  const LONG width = AudBytesPerSample(frameBits);
  if ((frameBits == 16 && !planarFloat) || (frameBits == -32 && planarFloat)) {
    std::memcpy(out, planar, static_cast<size_t>(count) * width);
    return;
  }
  // Full scale for the sample width, 8388608 for three bytes.
  const double scale = std::ldexp(1.0, static_cast<int>(width * 8 - 1));
  for (LONG i = 0; i < count; ++i) {
    float v;
    if (planarFloat) {
      std::memcpy(&v, planar + static_cast<size_t>(i) * 4, 4);
    } else {
      SHORT s;
      std::memcpy(&s, planar + static_cast<size_t>(i) * 2, 2);
      v = static_cast<float>(s) / 32768.0f;
    }
    if (frameBits < 0) {
      std::memcpy(out + static_cast<size_t>(i) * 4, &v, 4);
      continue;
    }
    // The positive limit is one step lower: 1.0 in three bytes would be 8388608 and is held at
    // 8388607.
    const double x = std::clamp(std::nearbyint(v * scale), -scale, scale - 1);
    const auto code = static_cast<int64_t>(x);
    // Low byte first, whatever the width.
    for (LONG b = 0; b < width; ++b) out[static_cast<size_t>(i) * width + b] = static_cast<BYTE>(code >> (8 * b));
  }
}


}  // namespace VxAudioInserterDetail

template class VxAudioInserter<VxCaptureWASAPI>;

HRESULT VxAudioInserterWASAPI::Create(VxAudioInserterWASAPI** out) {
  if (!out) return E_POINTER;
  *out = new (std::nothrow) VxAudioInserterWASAPI;
  if (!*out) return E_OUTOFMEMORY;
  (*out)->AddRef();
  return S_OK;
}
