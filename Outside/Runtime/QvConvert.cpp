/*
 * Converts frames to a target format that may be given only in part. Prepare brings a GPU picture
 * into memory and completes the target from the source's own properties; ConvertPicture then makes
 * the output frame, and ConvertSound puts the audio on it. Convert gives one frame for one, while
 * ConvertStream hands over to a QvRateLine when the rate settings call for it. The picture
 * converter, the audio converter and the rate line are kept between calls, so one QvConvertLine
 * serves one stream until Reset.
 */
#include "QvConvert.h"

#include <cstdlib>

#include "Base/VxAudioCalc.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxPlanes.h"
#include "Base/VxStrUtil.h"
#include "Base/VxVideoFormat.h"
#include "DirectX/VxPropsHelper.h"
#include "QvFactory.h"
#include "QvRateLine.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterRC2.h"
#include "Video/VxFrameConverter.h"
#include "XML/XMLProps.h"

namespace corvane::runtime {
namespace {

// Pictures larger than this on either side are refused as targets.
constexpr LONG kMaxSide = 16384;

// Any one of these counts as a request, but a size needs both sides: a width of 1280 with
// everything else at 0 asks for nothing, and the source's picture format stays.
bool VideoRequested(const VX_VID_PROPS& v) {
  return v.dblRate > 0 || v.eVideoFormat != 0 || v.fccType != 0 || (v.nAspectX > 0 && v.nAspectY > 0) ||
         (v.nWidth > 0 && v.nHeight != 0) || v.eInterlace != 0;
}

// Only the low byte decides; higher bits of the format value are ignored here.
bool VideoDisabled(const VX_VID_PROPS& v) { return (v.eVideoFormat & 0xFF) == eVxVF_Disabled; }

// A negative height, meaning rows from the top down, is still a picture; only 0 is not.
bool HasPicture(const VX_VID_PROPS& v) {
  return !VideoDisabled(v) && v.nWidth > 0 && v.nHeight != 0 && v.fccType != 0;
}

// The custom picture of `target` with the fields it leaves at 0 taken from `source`.
VX_VID_PROPS VideoComplete(const VX_VID_PROPS& source, const VX_VID_PROPS& target) {
  VX_VID_PROPS out = target;
  if (!out.fccType) out.fccType = source.fccType;
  // Each side is filled on its own, without keeping proportions: 1280 by 0 from a 1920 by 1080
  // source becomes 1280 by 1080.
  if (out.nWidth <= 0) out.nWidth = source.nWidth;
  if (out.nHeight == 0) {
    // RGB rows keep the source's order when it is RGB, else run top-down; other formats are positive.
    const LONG rows = std::abs(source.nHeight);
    // From a source of 1080 rows, an RGB target gets 1080 only if the source is RGB with a
    // positive height, otherwise -1080. A non-RGB target gets 1080.
    const bool rgb = VxConverter::IsRGB(out.fccType);
    out.nHeight = rgb && !(VxConverter::IsRGB(source.fccType) && source.nHeight > 0) ? -rows : rows;
  } else if (!VxConverter::IsRGB(out.fccType)) {
    out.nHeight = std::abs(out.nHeight);
  }
  if (!out.eInterlace) out.eInterlace = source.eInterlace;
  // The aspect is taken as a pair, so a half-filled one such as 16:0 is replaced whole by the
  // source's.
  if (out.nAspectX <= 0 || out.nAspectY <= 0) out.nAspectX = source.nAspectX, out.nAspectY = source.nAspectY;
  if (out.dblRate <= 0) out.dblRate = source.dblRate;
  if (!out.eScaleType) out.eScaleType = source.eScaleType;
  return out;
}

// Picks one of four cases: no request keeps the source's format, disabled passes as it is, a named
// format is built from its table row, and a custom one is completed from the source. All but the
// disabled case go on to the checks below.
HRESULT VideoResolve(const VX_VID_PROPS& source, const VX_VID_PROPS& target, VX_VID_PROPS* out) {
  if (!VideoRequested(target)) {
    *out = source;
  } else if (VideoDisabled(target)) {
    *out = target;
    return S_OK;
  } else if (target.eVideoFormat != eVxVF_Custom) {
    if (!VideoFormatRow(target.eVideoFormat)) return E_INVALIDARG;
    VidPropsInit(out, target.eVideoFormat, target.fccType ? target.fccType : source.fccType, target.eInterlace, false);
    if (target.eScaleType) out->eScaleType = target.eScaleType;
  } else {
    *out = VideoComplete(source, target);
  }
  out->eGPUFlags = eGTF_CPU_Frame;
  if (!HasPicture(source)) return S_OK;  // nothing to convert; the label passes
  // Checked after completion, so sides inherited from the source are held to the limit as well.
  // 16384 itself passes, in either row order.
  if (!VidPropsFccKnown(out) || out->nWidth <= 0 || out->nWidth > kMaxSide || out->nHeight == 0 ||
      std::abs(out->nHeight) > kMaxSide)
    return E_INVALIDARG;
  const INT rowBytes = VidPropsRowBytes(out);
  if (rowBytes <= 0) return E_INVALIDARG;
  // A larger row size is kept as padding and a smaller one raised: if a row needs 7680 bytes, 0
  // becomes 7680 while 8192 stays.
  if (out->nRowBytes < rowBytes) out->nRowBytes = rowBytes;
  return S_OK;
}

HRESULT AudioResolve(const VX_AUD_PROPS& source, const VX_AUD_PROPS& target, VX_AUD_PROPS* out) {
  // All three fields at 0 mean no request, whereas a negative channel count switches audio off.
  // Only what remains is completed from the source.
  if (target.nChannels == 0 && target.nSamplesPerSec == 0 && target.nBitsPerSample == 0) {
    *out = source;
    return S_OK;
  }
  if (target.nChannels < 0) {  // audio off
    *out = target;
    return S_OK;
  }
  *out = AudPropsComplete(&target, &source);
  // A source without audio gives silence of no samples; the label must still be usable.
  return AudioFormatUsable(*out) || !AudioFormatUsable(source) ? S_OK : E_INVALIDARG;
}

}  // namespace

// The props list items the picture converter reads.
constexpr const char16_t* kConverterKeys[] = {u"scaling_quality", u"scaling_deinterlace_first", u"crop", u"mirror",
                                              u"rotate"};

// The root is made when the first known key turns up, so a list with none of them returns an empty
// pointer, just as an empty list does.
XMLNodePtr ConvertOptionsTree(LPCWSTR list) {
  XMLNodePtr root;
  if (!list || !*list) return root;
  bool made = false;
  for (const char16_t* key : kConverterKeys) {
    std::u16string value;
    if (!OptionValueGet(list, key, &value)) continue;
    if (!made) root = XMLParse::XMLNodeNew(u"props"), made = true;
    XMLParse::PropsStringSet(root, key, value.c_str(), true, false);
  }
  return root;
}

// The result starts as a copy of the source, so whatever is neither video nor audio, such as
// ancData, carries over. After a failure `out` may be only partly resolved.
HRESULT ConvertTargetResolve(const VX_AV_PROPS& source, const VX_AV_PROPS& target, VX_AV_PROPS* out) {
  *out = source;
  HRESULT hr = VideoResolve(source.vidProps, target.vidProps, &out->vidProps);
  if (SUCCEEDED(hr)) hr = AudioResolve(source.audProps, target.audProps, &out->audProps);
  return hr;
}

QvConvertLine::QvConvertLine() = default;

QvConvertLine::~QvConvertLine() {
  if (m_video) {
    m_video->Close();
    m_video->Release();
  }
}

// The picture converter is closed but not released, so the next picture uses the same object.
void QvConvertLine::Reset() {
  if (m_video) m_video->Close();
  m_audio.Reset();
  if (m_rate) m_rate->Reset();
}

// May redirect the caller's `source` to the copy that `inMemory` owns, so the caller must keep
// `inMemory` alive for as long as it uses `source`.
HRESULT QvConvertLine::Prepare(IQvFrame*& source, CComPtr<IQvFrame>& inMemory, VX_AV_PROPS& from, LONG& samples,
                               const VX_AV_PROPS& target, VX_AV_PROPS& to) {
  if (!source) return E_POINTER;
  from = VX_AV_PROPS{};
  samples = 0;
  HRESULT hr = source->QvAVPropsGet(&from, &samples);
  if (FAILED(hr)) return hr;
  // A picture on the GPU is converted from a copy in memory.
  if (from.vidProps.eGPUFlags != eGTF_CPU_Frame && HasPicture(from.vidProps)) {
    CQvFactory* factory = CQvFactory::Instance();
    if (!factory) return E_UNEXPECTED;
    CComPtr<IUnknown> copy;
    hr = factory->QvFrameClone(source, &copy, eQvC_Full_ForceCPU, eQvCC_Default);
    if (SUCCEEDED(hr)) hr = copy->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&inMemory));
    // Read again because the copy's picture properties differ from those of the GPU frame, and the
    // target is resolved against them.
    if (SUCCEEDED(hr)) hr = inMemory->QvAVPropsGet(&from, &samples);
    if (FAILED(hr)) return hr;
    source = inMemory;
  }
  to = VX_AV_PROPS{};
  return ConvertTargetResolve(from, target, &to);
}

// The picture goes first because it creates the frame that ConvertSound fills. `flush` concerns
// the audio only, and *out stays null unless both steps succeed.
HRESULT QvConvertLine::Convert(IQvFrame* source, const VX_AV_PROPS& target, XMLNodePtr options, bool flush,
                               IQvFrame** out) {
  if (!source || !out) return E_POINTER;
  *out = nullptr;
  CComPtr<IQvFrame> inMemory;
  VX_AV_PROPS from{}, to{};
  LONG samples = 0;
  HRESULT hr = Prepare(source, inMemory, from, samples, target, to);
  if (FAILED(hr)) return hr;
  CComPtr<IQvFrame> result;
  hr = ConvertPicture(source, from, to, options, result);
  if (SUCCEEDED(hr)) hr = ConvertSound(source, from, samples, to.audProps, flush, result);
  if (FAILED(hr)) return hr;
  *out = result.Detach();
  return S_OK;
}

HRESULT QvConvertLine::ConvertStream(IQvFrame* source, const VX_AV_PROPS& target, XMLNodePtr options,
                                     const QvRateSettings& settings, std::deque<CComPtr<IQvFrame>>& out) {
  CComPtr<IQvFrame> inMemory;
  VX_AV_PROPS from{}, to{};
  LONG samples = 0;
  HRESULT hr = Prepare(source, inMemory, from, samples, target, to);
  if (FAILED(hr)) return hr;
  const double speed = QvRateLine::SpeedOf(source, settings);
  // The rate line is made on first need and receives this object along with the frame. From here
  // on it alone decides what goes into `out`.
  if (QvRateLine::Needed(from, to, speed, settings)) {
    if (!m_rate) m_rate = std::make_unique<QvRateLine>();
    return m_rate->Convert(source, from, samples, to, settings, speed, options, *this, out);
  }
  // Back at one frame for one: the frames that wait go first, what the planner held is dropped.
  if (m_rate) {
    // The waiting frames are older than this one, so they must enter `out` before it. They stay
    // there even if the conversion below fails.
    m_rate->Flush(out);
    m_rate->Reset();
  }
  CComPtr<IQvFrame> result;
  hr = ConvertPicture(source, from, to, options, result);
  if (SUCCEEDED(hr)) hr = ConvertSound(source, from, samples, to.audProps, false, result);
  if (FAILED(hr)) return hr;
  out.push_back(result);
  return S_OK;
}

// Makes one output picture from one or two inputs. `second` may be null, but if given it must be a
// usable frame, or the call ends with E_NOINTERFACE.
HRESULT QvConvertLine::ConvertSlotPicture(IUnknown* first, IUnknown* second, UINT field, const VX_VID_PROPS& to,
                                          XMLNodePtr options, CComPtr<IQvFrame>& out) {
  CComQIPtr<IVxFrame_I> f1(first), f2(second);
  if (!f1 || (second && !f2)) return E_NOINTERFACE;
  if (!m_video) {
    const HRESULT hr = VxConverterRC2::Create(&m_video);
    if (FAILED(hr)) return hr;
  }
  CComPtr<IVxFrame_I> made;
  const HRESULT hr = m_video->ConvertFrame(f1, f2, &to, field, &made, options);
  if (FAILED(hr)) return hr;
  // Emptied first because CComPtr's address operator expects a null pointer and would otherwise
  // leak the old reference.
  out.Release();
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&out));
}

HRESULT QvConvertLine::ConvertPicture(IQvFrame* source, const VX_AV_PROPS& from, const VX_AV_PROPS& to,
                                      XMLNodePtr options, CComPtr<IQvFrame>& result) {
  CComQIPtr<IVxFrame_I> picture(source);
  LONG bytes = 0;
  LONGLONG address = 0;
  // Properties alone are not enough: the frame must also hand out picture bytes, or it is treated
  // as having none.
  const bool hasPicture = picture && HasPicture(from.vidProps) && source->QvVideoGetBytes(&bytes, &address) == S_OK &&
                          bytes > 0;
  if (hasPicture && HasPicture(to.vidProps))
    return ConvertSlotPicture(picture, nullptr, eVxCF_Frame, to.vidProps, options, result);
  // No picture to convert: a frame of the output's label alone, with the source's time and side data.
  CQvFactory* factory = CQvFactory::Instance();
  if (!factory) return E_UNEXPECTED;
  VX_AV_PROPS label{};
  // A picture format must not label a frame without a picture, so it is blanked. A label such as
  // "disabled" describes no picture and passes on.
  label.vidProps = HasPicture(to.vidProps) ? VX_VID_PROPS{} : to.vidProps;
  label.ancData = from.ancData;
  CComPtr<IUnknown> made;
  HRESULT hr = factory->QvFrameCreateFromMem(&label, 0, 0, 0, &made, nullptr);
  if (FAILED(hr)) return hr;
  result.Release();
  hr = made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&result));
  if (FAILED(hr)) return hr;
  VX_TIME time{};
  // A source without a readable time is no error; the new frame then keeps the time it was made
  // with.
  if (SUCCEEDED(source->QvTimeGet(&time))) result->QvTimeSet(&time);
  SideDataCopy(source, result, eSDC_All);
  return S_OK;
}

// Needs the frame ConvertPicture made and sets its audio in one of three ways: label only, the
// source's bytes unchanged, or converted samples.
HRESULT QvConvertLine::ConvertSound(IQvFrame* source, const VX_AV_PROPS& from, LONG samples, const VX_AUD_PROPS& to,
                                    bool flush, IQvFrame* result) {
  LONG bytes = 0;
  LONGLONG address = 0;
  // Unreadable audio counts as no samples, so the frame still goes out with its picture.
  if (samples > 0 && FAILED(source->QvAudioGetBytes(&bytes, &address))) samples = 0;
  VX_AUD_PROPS label = to;
  if (samples <= 0 || !AudioFormatUsable(to) || !AudioFormatUsable(from.audProps)) {
    // Nothing to convert: the output carries the label and no samples.
    return result->QvAudioSet(&label, 0, 0);
  }
  const bool same = to.nChannels == from.audProps.nChannels && to.nBitsPerSample == from.audProps.nBitsPerSample &&
                    to.nSamplesPerSec == from.audProps.nSamplesPerSec;
  // Equal formats skip the converter, as `bytes` and `address` already describe what is wanted. A
  // flush still goes through it, since that is what ends its stream.
  if (same && !flush) return result->QvAudioSet(&label, bytes, address);
  std::vector<BYTE> converted;
  LONG produced = 0;
  const HRESULT hr = m_audio.Convert(from.audProps, reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address)),
                                     samples, to, flush, converted, &produced);
  if (FAILED(hr)) return hr;
  return result->QvAudioSet(&label, static_cast<LONG>(converted.size()),
                            static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(converted.data())));
}

}  // namespace corvane::runtime
