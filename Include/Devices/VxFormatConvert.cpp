/*
 * Decides whether a frame can pass as it is, needs only a new format code and aspect, or has to go
 * through a converter, and runs that converter. Convert reads the frame's own format, resolves the
 * request against it with FormatConvertResolve and compares the two. If they differ or conversion
 * is forced, ConverterEnsure supplies the converter, PropsList its option text, and RunConverter
 * collects the finished frames. Both pass-through exits drop the converter, so its buffered frames
 * do not carry over. m_lock guards m_pConverter, and the private helpers that touch it expect
 * Convert to hold that lock.
 */
#include "Devices/VxFormatConvert.h"

#include <cmath>
#include <cstdlib>
#include <cwctype>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxStrUtil.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVideoFormat.h"
#include "Devices/VxFormats.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"

namespace {
constexpr char kSource[] = "Include\\Devices\\VxFormatImpl";
constexpr size_t kPropsListChars = 256;

UINT Low32(const void* p) { return static_cast<UINT>(reinterpret_cast<uintptr_t>(p)); }

// Short texts of a record's video and audio for the log lines.
struct AVText {
  explicit AVText(const VX_AV_PROPS& props) {
    VidPropsToStr(&props.vidProps, video);
    VxText::AudPropsToStr(&props.audProps, audio, 64);
  }
  WCHAR video[160] = {};
  WCHAR audio[64] = {};
};

// nTrackSplitBits is left out, so a different track split alone does not send a frame to the
// converter.
bool AudioEqual(const VX_AUD_PROPS& a, const VX_AUD_PROPS& b) {
  return a.nChannels == b.nChannels && a.nBitsPerSample == b.nBitsPerSample && a.nSamplesPerSec == b.nSamplesPerSec;
}

// A request naming a standard format: the format's size, rate, interlace and aspect, and the row
// bytes of its FourCC; with no FourCC the source's, with the row order the source allows.
VX_VID_PROPS VideoFromStandard(const VX_VID_PROPS& request, const VX_VID_PROPS& source) {
  VX_VID_PROPS v = request;
  VidPropsRowBytesFix(&v, true, false);
  if (request.fccType != 0) return v;
  v.fccType = source.fccType;
  v.nRowBytes = 0;
  VidPropsRowBytesFix(&v, true, false);
  if (FourCCIsRGB(static_cast<DWORD>(v.fccType))) {
    // The height stays positive only when an RGB source other than RGB8 has a positive height and
    // no negative row bytes. For a 1080-line request, a source height of 1080 gives 1080 and a
    // source height of -1080 gives -1080.
    const bool bottomUp = FourCCIsRGB(static_cast<DWORD>(source.fccType)) && source.fccType != eQvCC_RGB8 &&
                          source.nHeight > 0 && source.nRowBytes >= 0;
    v.nHeight = bottomUp ? std::abs(v.nHeight) : -std::abs(v.nHeight);
  } else {
    v.nHeight = std::abs(v.nHeight);
  }
  return v;
}

// A valid request wins, and without a video request the source's audio is taken whole, whatever
// the request filled in. With video requested, {2 channels, rate 0, bits 0} on a source of 6
// channels, 48000, 24 bits gives 2, 48000, 24; the track split is not copied because 2 differs
// from 6.
VX_AUD_PROPS AudioResolve(const VX_AV_PROPS& request, const VX_AV_PROPS& source, bool videoRequested) {
  const VX_AUD_PROPS& want = request.audProps;
  const VX_AUD_PROPS& src = source.audProps;
  if (FormatAudIsValid(want)) return want;
  if (!videoRequested) return src;
  if (!FormatAudIsValid(src) || want.nChannels < 0) return want;
  VX_AUD_PROPS a = want;
  if (a.nChannels == 0) a.nChannels = src.nChannels;
  if (a.nSamplesPerSec <= 0) a.nSamplesPerSec = src.nSamplesPerSec;
  if (a.nBitsPerSample == 0) a.nBitsPerSample = src.nBitsPerSample;
  if (a.nTrackSplitBits == 0 && a.nChannels == src.nChannels) a.nTrackSplitBits = src.nTrackSplitBits;
  return a;
}

std::u16string Lower(LPCWSTR text) {
  std::u16string out(text ? text : u"");
  for (auto& c : out)
    if (c < 0x80) c = static_cast<char16_t>(std::towlower(c));
  return out;
}

LPCWSTR TrueFalse(bool value) { return value ? u"true" : u"false"; }
}  // namespace

// The same tests as FormatVidSetsAnything in VxFormats.cpp; if one changes alone, the two sides
// disagree on what counts as a request.
bool FormatConvertVideoRequested(const VX_VID_PROPS& v) {
  return v.dblRate > 0 || v.eVideoFormat != 0 || v.fccType != 0 || (v.nAspectX > 0 && v.nAspectY > 0) ||
         (v.nWidth > 0 && v.nHeight != 0) || v.eInterlace != 0;
}

VX_AV_PROPS FormatConvertResolve(const VX_AV_PROPS& request, const VX_AV_PROPS& source) {
  VX_AV_PROPS output{};
  const bool video = FormatConvertVideoRequested(request.vidProps);
  if (!video)
    output.vidProps = source.vidProps;
  else if (request.vidProps.eVideoFormat == 0)
    VidPropsComplete(&output.vidProps, &request.vidProps, &source.vidProps, true);
  else
    output.vidProps = VideoFromStandard(request.vidProps, source.vidProps);
  output.audProps = AudioResolve(request, source, video);
  return output;
}

CVxFormatConvert::CVxFormatConvert(const char* className, SettingGet settings, ConverterMake make)
    : m_function(std::string("IVxFormatImpl<class ") + className + ",struct IVxFormat>::Format_Convert"),
      m_settings(std::move(settings)),
      m_make(make ? std::move(make) : ConverterMake([](REFCLSID clsid, IQvConverter** out) {
        return ConverterCreate(out, clsid);
      })) {
  InitializeCriticalSection(&m_lock);
}

CVxFormatConvert::~CVxFormatConvert() {
  // Released by hand because members are destroyed after this body, and the converter would
  // otherwise outlive the lock. No lock is taken here, so no other call may still be running.
  m_pConverter.Release();
  DeleteCriticalSection(&m_lock);
}

bool CVxFormatConvert::HasConverter() {
  CAutoCS lock(&m_lock);
  return m_pConverter != nullptr;
}

void CVxFormatConvert::Release() {
  CAutoCS lock(&m_lock);
  m_pConverter.Release();
}

bool CVxFormatConvert::Setting(LPCWSTR key, CComBSTR& value) const {
  value.Empty();
  return m_settings && m_settings(key, value);
}

bool CVxFormatConvert::SettingBool(LPCWSTR key, bool def) const {
  CComBSTR value;
  if (!Setting(key, value)) return def;
  return StrToBoolDefault(value.m_str ? value.m_str : u"", def ? 1 : 0) != 0;
}

bool CVxFormatConvert::ForceByRateOrColour(const VX_AV_PROPS& source, double rate, bool force) const {
  if (force) return true;
  if (source.vidProps.eGPUFlags == eGTF_CPU_Frame && SettingBool(u"gpu_pipeline", false)) {
    CComBSTR matrix;
    if (Setting(u"object::gpu.rgb_transform_matrix", matrix) && matrix.Length() > 0) return true;
  }
  // The sign is dropped and a near standstill is excluded: 2.0 and -0.5 force conversion, while
  // 1.0, -1.0 and 0 do not.
  const double speed = std::fabs(rate);
  return std::fabs(speed - 1.0) >= 0.01 && speed >= 0.01;
}

// The caller holds m_lock. With a source, the line must take two texts and a %08X, and it is
// logged even if no converter exists; without one, it is logged only when a converter is dropped.
// The trace precedes the release because it prints the pointer.
void CVxFormatConvert::ReleaseLocked(LPCWSTR line, const VX_AV_PROPS* source) {
  if (source) {
    const AVText text(*source);
    VX_TRACE_AT(kSource, eVxLL_Trace, m_function.c_str(), line, text.video, text.audio, Low32(m_pConverter.p));
  } else if (m_pConverter) {
    VX_TRACE_AT(kSource, eVxLL_Trace, m_function.c_str(), line);
  }
  m_pConverter.Release();
}

HRESULT CVxFormatConvert::ConverterEnsure() {
  // A kept converter is reused without reading the setting again, so a new value of "converter"
  // takes effect only after a release.
  if (m_pConverter) return S_OK;
  CComBSTR which;
  if (!Setting(u"converter", which)) which = u"qvconverter";
  HRESULT hr = S_OK;
  if (Lower(which.m_str) == u"nvmedia") {
    hr = m_make(CLSID_QvNvMediaConverter, &m_pConverter);
    VX_ASSERT_HR_AT(kSource, hr);
    if (SUCCEEDED(hr) && m_pConverter) {
      CComQIPtr<IQvProps> props(m_pConverter);
      const std::pair<LPCWSTR, LPCWSTR> keys[] = {{u"converter.buffers", u"1"},
                                                  {u"converter.drop_frames", u"true"},
                                                  {u"video::nvmedia_conversion_props", nullptr},
                                                  {u"audio::nvmedia_conversion_props", nullptr}};
      for (const auto& [key, def] : keys) {
        if (!props) break;
        CComBSTR value;
        if (!Setting(key, value)) value = def ? def : u"";
        if (!value.m_str) value = u"";
        props->PropsSet(CComBSTR(key), value);
      }
    } else {
      // The pointer must be null here, both to reach the built-in converter below and because
      // CComPtr's operator& asserts when a pointer is still held.
      m_pConverter.Release();
    }
  }
  if (!m_pConverter) {
    hr = m_make(CLSID_QvConverter, &m_pConverter);
    // Success without an object becomes a failure, so S_OK from this method means that
    // m_pConverter can be dereferenced.
    if (SUCCEEDED(hr) && !m_pConverter) hr = E_UNEXPECTED;
    if (FAILED(hr)) {
      VX_ASSERT_HR_AT(kSource, hr);
      m_pConverter.Release();
      return hr;
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, m_function.c_str(), u"CREATE CONVERTER:%08X", Low32(m_pConverter.p));
  return S_OK;
}

std::u16string CVxFormatConvert::PropsList(double rate, bool force) const {
  CComBSTR quality, deinterlace;
  if (!Setting(u"scaling_quality", quality) && !Setting(u"object::scaling_quality", quality)) quality = u"auto";
  if (!Setting(u"scaling_deinterlace_first", deinterlace) && !Setting(u"object::scaling_deinterlace_first", deinterlace))
    deinterlace = u"false";
  // _TRUNCATE cuts the text at 255 characters plus the terminator. Rate 0 is written as 1.0 and
  // other rates with six decimals, so 0.5 becomes '0.500000'.
  WCHAR list[kPropsListChars] = {};
  _snwprintf_s(list, kPropsListChars, _TRUNCATE,
               u"async='%ws' scaling_quality='%ws' scaling_deinterlace_first='%ws' rate='%f' force_conversion='%ws' "
               u"audio.variable_rate='%ws' audio.stretching='%ws'",
               u"true", quality.m_str ? quality.m_str : u"", deinterlace.m_str ? deinterlace.m_str : u"",
               rate == 0 ? 1.0 : rate, TrueFalse(force), TrueFalse(SettingBool(u"object::audio.variable_rate", false)),
               TrueFalse(SettingBool(u"object::audio.stretching", false)));
  return list;
}

HRESULT CVxFormatConvert::RunConverter(IQvFrame* input, VX_AV_PROPS& output, const VX_AV_PROPS& source,
                                       const std::u16string& props, FrameList& out) {
  const AVText in(source), to(output);
  CComBSTR line(u"ivformat_cnv"), list(props.c_str());
  CComPtr<IQvFrame> current(input);
  LONG rest = 1;
  do {
    CComPtr<IQvFrame> made;
    const HRESULT hr = m_pConverter->ConverterFrameConvert(line, current, &output, &made, &rest, list);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Trace, m_function.c_str(),
                  u"[%ws %ws]->[%ws %ws] Rest:%d - ConverterFrameConvert() FAILED hr=%08X", in.video, in.audio,
                  to.video, to.audio, rest, static_cast<DWORD>(hr));
      return hr;
    }
    WCHAR desc[512] = {};
    FrameToStr(made, desc);
    VX_TRACE_AT(kSource, eVxLL_Trace, m_function.c_str(), u"[%ws %ws]->[%ws %ws] Rest:%d OUT:%ws", in.video, in.audio,
                to.video, to.audio, rest, desc);
    // Success without a frame is accepted, so S_OK can come with nothing appended.
    if (made) {
      CComPtr<IUnknown> inner;
      // The list carries this interface of the frame; a frame that lacks it is asserted on and
      // left out.
      made->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&inner));
      VX_ASSERT_TEXT_AT(kSource, inner != nullptr, "qpFrameOut");
      if (inner) out.push_back(inner);
    }
    // The input goes in once. Further rounds pass null and go on until the converter reports
    // through rest that nothing is left.
    current.Release();
  } while (rest > 0);
  return S_OK;
}

HRESULT CVxFormatConvert::Convert(IUnknown* frame, VX_AV_PROPS* requested, const VX_AV_PROPS& own, FrameList& out,
                                  double rate, bool force) {
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return E_NOINTERFACE;
  CAutoCS lock(&m_lock);
  VX_AV_PROPS source{};
  LONG samples = 0;
  qv->QvAVPropsGet(&source, &samples);
  const VX_AV_PROPS request = requested ? *requested : own;

  force = ForceByRateOrColour(source, rate, force);
  if (!force && !FormatConvertVideoRequested(request.vidProps) && !FormatAudIsValid(request.audProps)) {
    ReleaseLocked(u"NO CONVERSION (RELEASE CONVERTER)", nullptr);
    return S_FALSE;
  }

  VX_AV_PROPS output = FormatConvertResolve(request, source);
  if (requested) {
    // Has to be tested before the next statement, which replaces the request with the resolved
    // format.
    if (requested->vidProps.eVideoFormat != 0 && SettingBool(u"object::force_conversion", false)) force = true;
    *requested = output;
  }

  // The rate is compared with its sign here, unlike in ForceByRateOrColour: at -1.0 or 0, a frame
  // whose formats match still goes to the converter.
  if (!force && VidPropsEqual(&output.vidProps, &source.vidProps, 0) && AudioEqual(output.audProps, source.audProps) &&
      std::fabs(rate - 1.0) < 0.01) {
    if (output.vidProps.nAspectX == source.vidProps.nAspectX && output.vidProps.nAspectY == source.vidProps.nAspectY) {
      ReleaseLocked(u"SAME FORMAT[%ws %ws] (RELEASE CONVERTER):%08X", &source);
    } else {
      // The properties are read afresh and only the format code and aspect are replaced, so the
      // other fields go back as they were read. This edits the caller's frame object itself, not a
      // copy.
      VX_AV_PROPS relabel{};
      LONG count = 0;
      qv->QvAVPropsGet(&relabel, &count);
      relabel.vidProps.eVideoFormat = output.vidProps.eVideoFormat;
      relabel.vidProps.nAspectX = output.vidProps.nAspectX;
      relabel.vidProps.nAspectY = output.vidProps.nAspectY;
      qv->QvAVPropsSet(&relabel, CComBSTR(u"override"));
      ReleaseLocked(u"DIFFERENT AR[%ws %ws] (RELEASE CONVERTER):%08X", &source);
    }
    return S_FALSE;
  }

  const HRESULT made = ConverterEnsure();
  if (FAILED(made)) return made;
  const std::u16string props = PropsList(rate, force);
  {
    const AVText in(source), to(output);
    WCHAR desc[512] = {};
    FrameDescToStr(frame, desc);
    VX_TRACE_AT(kSource, eVxLL_Trace, m_function.c_str(), u"[%ws %ws]->[%ws %ws] Props:%ws IN:%ws", in.video, in.audio,
                to.video, to.audio, props.c_str(), desc);
  }
  // A failure here leaves the converter in place, and the next frame that needs one uses it again.
  return RunConverter(qv, output, source, props, out);
}
