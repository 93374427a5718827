// The steps of a frame-level source request that do not depend on the owning class.
#include "Devices/QvSourceImplAsync.h"

#include <cwctype>

#include "Base/FrameLocal.h"
#include "Base/VxPropsXML.h"
#include "Base/VxFormatText.h"
#include "Base/VxSettings.h"

namespace QvSourceRequest {
namespace {

// A different nTrackSplitBits alone does not count, so it does not lead to a conversion by itself.
bool AudioDiffers(const VX_AUD_PROPS& a, const VX_AUD_PROPS& b) {
  return a.nChannels != b.nChannels || a.nBitsPerSample != b.nBitsPerSample || a.nSamplesPerSec != b.nSamplesPerSec;
}

bool FormatInterlaced(eVxInterlace interlace) { return interlace == eVxI_Field1First || interlace == eVxI_Field2First; }
}  // namespace

// A positive format is enough unless it is the disabled one; zero or a negative one needs an
// explicit size and fourcc. A negative height, as used for bottom-up rows, passes.
bool VideoReal(const VX_VID_PROPS& v) {
  if (v.eVideoFormat > 0) return v.eVideoFormat != eVxVF_Disabled;
  return v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0;
}

// Weaker than VideoReal: a single wish is enough, such as only dblRate = 25. Width and height, and
// the two aspect values, count only as pairs; a negative format counts as a wish too.
bool VideoAsks(const VX_VID_PROPS& v) {
  return VideoReal(v) || v.eVideoFormat != 0 || v.dblRate > 0 || v.fccType != 0 || (v.nAspectX > 0 && v.nAspectY > 0) ||
         (v.nWidth > 0 && v.nHeight != 0) || v.eInterlace != 0;
}

bool AudioValid(const VX_AUD_PROPS& a) {
  const LONG bits = a.nBitsPerSample;
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

bool AudioAsks(const VX_AUD_PROPS& a) { return a.nChannels > 0 || a.nSamplesPerSec > 0 || a.nBitsPerSample != 0; }

// The range test relies on the numeric order of eQvCC: a code placed between RGB8 and RGB24
// becomes bottom-up too.
bool FourCCIsRGBBottomUp(eQvCC fcc) {
  return fcc == eQvCC_r210 || (fcc >= eQvCC_RGB8 && fcc <= eQvCC_RGB24) || fcc == eQvCC_RGB32 || fcc == eQvCC_ARGB32;
}

// 4:2:0 chroma is shared by neighbouring lines, which belong to different fields, so field video
// moves to 4:2:2 YV16. The format's own interlace counts only while interlace is eVxI_Default;
// NV12 with an explicit non-field value stays NV12.
eQvCC InterlacedFourCC(eQvCC fcc, eVxInterlace interlace, eVxVideoFormat format) {
  const bool fields = FormatInterlaced(interlace) || (interlace == eVxI_Default && FormatInterlaced(VideoFormatInterlace(format)));
  if (fields && (fcc == eQvCC_YV12 || fcc == eQvCC_I420 || fcc == eQvCC_NV12)) return eQvCC_YV16;
  return fcc;
}

XMLNodePtr HintSetMake(LPCWSTR hints) {
  XMLNodePtr node;
  ParamNodeFromText(node, hints ? hints : u"");
  return node;
}

std::u16string HintText(const XMLNodePtr& hints, LPCWSTR name, LPCWSTR def) {
  CComBSTR value;
  XMLParse::PropsGetStr(hints, name, value, def);
  return value.m_str ? std::u16string(value.m_str) : std::u16string(def ? def : u"");
}

std::u16string HintLine(const XMLNodePtr& hints) {
  std::u16string line;
  if (!hints.IsEmpty()) hints.Peek()->AttributesWrite(line, false);
  return line;
}

void HintCopy(const XMLNodePtr& props, XMLNodePtr& hints, LPCWSTR name) {
  if (!XMLParse::PropsAttrHas(props, name)) return;
  CComBSTR value;
  XMLParse::PropsGetStr(props, name, value);
  XMLParse::PropsStringSet(hints, name, value.m_str ? value.m_str : u"", true, false);
}

// The sign comes from "reverse" alone: rate 2 with reverse gives -2, rate -2 without it gives 2.
// The result goes back into the hints, and because the old sign is dropped first, a second call
// keeps the same direction. The text holds six significant digits, the returned value is not
// rounded.
double RateResolve(XMLNodePtr& hints) {
  double rate = std::fabs(XMLParse::PropsDoubleGet(hints, u"rate", 1.0));
  if (XMLParse::PropsBoolGet(hints, u"reverse", 0)) rate = -rate;
  WCHAR text[64];
  swprintf(text, 64, u"%g", rate);
  XMLParse::PropsStringSet(hints, u"rate", text, true, false);
  return rate;
}

void RequestComplete(VX_AV_PROPS& request, bool callerFccZero, VX_AV_PROPS& input, const XMLNodePtr& props) {
  VX_VID_PROPS video{};
  VidPropsComplete(&video, &request.vidProps, &input.vidProps, false);
  // Only when the caller left the fourcc open is the height made negative; an RGB fourcc the
  // caller named does not change the sign here. 1080 becomes -1080, and -1080 stays.
  if (callerFccZero && FourCCIsRGBBottomUp(video.fccType)) video.nHeight = -std::abs(video.nHeight);
  if (FourCCIsRGBBottomUp(input.vidProps.fccType)) input.vidProps.nHeight = -std::abs(input.vidProps.nHeight);
  if (video.eScaleType == 0 && input.vidProps.eScaleType == 0) {
    // The property is a fallback for when neither side names a scale type; found separates a
    // missing property from one set to 0.
    BYTE found = 0;
    const INT scale = XMLParse::PropsIntGet(props, u"scale-type", 0, &found);
    if (found) video.eScaleType = static_cast<eVxScaleType>(scale);
  }
  request.vidProps = video;
  VX_AUD_PROPS& audio = request.audProps;
  if (AudioAsks(audio) && AudioValid(input.audProps) && audio.nChannels >= 0) {
    if (audio.nChannels == 0) audio.nChannels = input.audProps.nChannels;
    if (audio.nChannels < 0) {
      audio = VX_AUD_PROPS{audio.nChannels, 0, 0, 0};
    } else {
      // Gaps are filled from the input: a request for 48000 Hz alone, on a 2-channel 16-bit 44100
      // Hz input, becomes 2 channels, 16 bits, 48000 Hz, and takes over the input's track split
      // because the channel counts now agree.
      if (audio.nSamplesPerSec <= 0) audio.nSamplesPerSec = input.audProps.nSamplesPerSec;
      if (audio.nBitsPerSample == 0) audio.nBitsPerSample = input.audProps.nBitsPerSample;
      if (audio.nChannels == input.audProps.nChannels && audio.nTrackSplitBits == 0)
        audio.nTrackSplitBits = input.audProps.nTrackSplitBits;
    }
  }
}

bool ConversionNeeded(const VX_AV_PROPS& request, const VX_AV_PROPS& input, bool crop, bool forced,
                      const XMLNodePtr& props, double rate) {
  // Without a positive request rate, neither crop nor forced starts a conversion. More than one
  // output packet turns this reason off, while the audio and rate reasons below still apply.
  if (request.vidProps.dblRate > 0 && (!VidPropsEqual(&request.vidProps, &input.vidProps, 0) || crop || forced) &&
      XMLParse::PropsIntGet(props, u"experimental.out_video_packets", 0) <= 1)
    return true;
  if (AudioValid(request.audProps) && AudioDiffers(request.audProps, input.audProps) &&
      XMLParse::PropsIntGet(props, u"experimental.out_audio_packets", 0) <= 1)
    return true;
  // Direction does not matter: -1 needs no conversion, 1.005 is taken as normal speed, 1.02 is
  // converted.
  return std::fabs(std::fabs(rate) - 1.0) >= 0.01;
}

void FrameStamp(IQvFrame* frame) {
  VX_TIME time{};
  frame->QvTimeGet(&time);
  CComQIPtr<IQvSideData> side(frame);
  if (side) side->QvDataSet(CComBSTR(u"SRMT"), sizeof(VX_TIME), reinterpret_cast<LONGLONG>(&time));
  WCHAR text[32];
  swprintf(text, 32, u"%lld", static_cast<long long>(time.rtStartTime));
  frame->QvStrSet(CComBSTR(kSideStartTime), CComBSTR(text));
}

HRESULT AudioOnlyCopy(IQvFrame* frame, CComPtr<IQvFrame>& out) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_NOINTERFACE;
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  LONG bytes = 0;
  LONGLONG audio = 0;
  frame->QvAudioGetBytes(&bytes, &audio);
  VX_TIME time{};
  frame->QvTimeGet(&time);
  CComPtr<IUnknown> made;
  if (const HRESULT hr = factory->QvFrameCreatePlain(0, &made.p); FAILED(hr)) return hr;
  CComQIPtr<IQvFrame> plain(made);
  if (!plain) return E_NOINTERFACE;
  plain->QvAudioSet(&props.audProps, bytes, audio);
  plain->QvTimeSet(&time);
  out = plain;
  return S_OK;
}

void ConvertStats(const XMLNodePtr& stat, LPCWSTR time, const VX_AV_PROPS* input, const VX_AV_PROPS* output,
                  bool audio) {
  if (stat.IsEmpty()) return;
  if (time) XMLParse::PropsStringSet(stat, u"qvconvert.time", time, true, false);
  if (input && output) {
    WCHAR a[256], b[256];
    std::u16string video = VidPropsToStr(&input->vidProps, a, 256);
    video += u"->";
    video += VidPropsToStr(&output->vidProps, b, 256);
    XMLParse::PropsStringSet(stat, u"qvconvert.video", video.c_str(), true, false);
  } else {
    // Removing the entry keeps the statistics from showing the text of an earlier conversion when
    // there is none to report.
    XMLParse::PropsRemove(stat, u"qvconvert.video");
  }
  if (audio && input && output) {
    WCHAR a[128], b[128];
    std::u16string sound = VxFormatText::AudPropsToStr(&input->audProps, a, 128);
    sound += u"->";
    sound += VxFormatText::AudPropsToStr(&output->audProps, b, 128);
    XMLParse::PropsStringSet(stat, u"qvconvert.audio", sound.c_str(), true, false);
  } else {
    XMLParse::PropsRemove(stat, u"qvconvert.audio");
  }
}

HRESULT ConverterChoose(const XMLNodePtr& props, IQvConverter** out) {
  *out = nullptr;
  CComBSTR name;
  XMLParse::PropsGetStr(props, u"converter", name, u"qvconverter");
  std::u16string kind = name.m_str ? name.m_str : u"qvconverter";
  for (char16_t& c : kind) c = static_cast<char16_t>(std::towlower(c));
  HRESULT hr = E_NOINTERFACE;
  if (kind == u"nvmedia" && SUCCEEDED(hr = ConverterCreate(out, CLSID_QvNvMediaConverter)) && *out) {
    if (CComQIPtr<IQvProps> settings(*out); settings)
      for (LPCWSTR key : {u"converter.buffers", u"converter.drop_frames", u"video::nvmedia_conversion_props",
                          u"audio::nvmedia_conversion_props"}) {
        CComBSTR value;
        XMLParse::PropsGetStr(props, key, value, u"");
        settings->PropsSet(CComBSTR(key), value.m_str ? value : CComBSTR(u""));
      }
  }
  // Reached for any other name, and for nvmedia when its creation failed, so an unknown name ends
  // in the standard converter. The hr of the failed attempt is replaced.
  if (!*out) hr = ConverterCreate(out, CLSID_QvConverter);
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr) && *out, "SUCCEEDED(hr)");
  return *out ? S_OK : (FAILED(hr) ? hr : E_NOINTERFACE);
}

HRESULT FrameLocal(IQvFrame* frame, CComPtr<IQvFrame>& out) {
  if (Frame_IsLocalProcess(frame)) {
    // No copy is made here: the caller gets another reference to the same frame.
    out = frame;
    return S_OK;
  }
  CComPtr<IUnknown> local;
  HRESULT hr = S_OK;
  if (IQvFactory* factory = QvFactory_Get()) {
    hr = factory->QvFrameMakeLocal(frame, &local.p, 0);
  } else {
    local = frame;
    hr = VxFrameHelpers::FrameMakeLocal(&local.p);
  }
  if (FAILED(hr)) return hr;
  if (!local) return E_POINTER;
  // The interface is written straight into out.p without releasing an older pointer, so out must
  // come in empty.
  return local->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&out.p));
}
}  // namespace QvSourceRequest
