/*
 * Blends an outgoing and an incoming video frame into one new frame for a given position, 0 being
 * all outgoing and 1 all incoming. Mix settles a target format, brings the outgoing side into it,
 * builds a private picture from the incoming side or the fade picture, then blends in place and
 * stamps properties, masks and time on the result. A type string selects between a plain cross
 * fade, a fade through a picture and a transition handed to m_dx. The fade picture must be set
 * before mixing for a fade through it to take place. That picture, its converted copy and the
 * stored format live across calls and are read and replaced under m_lock.
 */
#include "Classes/VxTransMix.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxClock.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "Video/VxConverter.h"
#include "Video/VxComIdentity.h"
#include "Video/VxConverterRC2.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Include\\Classes\\VxTransImpl";

// Zero counts as positive, so a height of 0 is treated as the positive row order.
LONG Sign(LONG value) { return value < 0 ? -1 : 1; }

// Same FourCC, size and row order.
bool SameLayout(const VX_VID_PROPS& a, const VX_VID_PROPS& b) {
  // Height is compared with its sign, so 1080 and -1080 differ. Row bytes are not compared;
  // IncomingPicture checks them itself.
  return a.fccType == b.fccType && a.nWidth == b.nWidth && a.nHeight == b.nHeight;
}

// The same FourCC, or two of one class (planar, packed YUV, RGB).
bool SimilarFcc(DWORD a, DWORD b) {
  using namespace VxConverter;
  return a == b || (IsPlanar(a) && IsPlanar(b)) || (IsPackedYUV(a) && IsPackedYUV(b)) || (IsRGB(a) && IsRGB(b));
}

// Gives null both for a frame without side data and for one that carries no mask.
CComPtr<IQvFrame> MaskOf(IQvFrame* frame) {
  CComQIPtr<IQvSideData> side(frame);
  CComPtr<IUnknown> mask;
  if (side) side->QvObjGet(CComBSTR(u"mask"), &mask, FALSE);
  return CComQIPtr<IQvFrame>(mask).p;
}

// The masks of both sides into the result: the outgoing mask over the incoming one at 1 - position
// when both have one; a single mask filled with white at what is left of its side.
void MasksMix(IQvFrame* result, IQvFrame* to, IQvFrame* from, double position) {
  const CComPtr<IQvFrame> toMask = MaskOf(to), fromMask = MaskOf(from);
  if (!toMask && !fromMask) return;
  CComPtr<IQvFrame> mask;
  // The mix works on a full clone, so the masks attached to the two input frames stay unchanged.
  if ((toMask ? toMask : fromMask)->QvClone(eQvC_Full, eQvCC_Default, &mask) != S_OK || !mask) return;
  // When both sides share one mask object, neither branch runs and the clone goes out at full
  // strength.
  if (toMask && fromMask && !ComSameObject(toMask, fromMask)) {
    mask->QvOverlay(fromMask, nullptr, 0, 0, 1 - position, nullptr);
  } else if (!toMask || !fromMask) {
    VX_AV_PROPS props{};
    QV_VID_PTR ptr{};
    mask->QvAVPropsGet(&props, nullptr);
    // With only an outgoing mask, position 0.25 fills at 0.25; with only an incoming one it fills
    // at 0.75.
    if (mask->QvVideoGetBytesEx(&ptr) == S_OK)
      VxConverter::ColorFill(&props.vidProps, &ptr, static_cast<INT>(0xFFFFFFFF), fromMask ? position : 1 - position);
  }
  CComQIPtr<IQvSideData> side(result);
  if (side) side->QvObjSet(CComBSTR(u"mask"), mask);
}

// Clears ptr first, so a failed call leaves no stale plane pointers. A null frame is accepted and
// gives false.
bool VideoBytes(IQvFrame* frame, QV_VID_PTR& ptr) {
  ptr = {};
  return frame && frame->QvVideoGetBytesEx(&ptr) == S_OK && ptr.lpVideoPlanes[0];
}
}  // namespace

// A positive video format is enough without dimensions; otherwise width, height and FourCC must
// all be set. A negative height passes because its sign only carries the row order.
bool TransVidPropsValid(const VX_VID_PROPS& p) {
  if (p.eVideoFormat == eVxVF_Disabled) return false;
  return p.eVideoFormat > 0 || (p.nWidth >= 1 && p.nHeight != 0 && p.fccType != 0);
}

// An explicit aspect wins over the pixel dimensions, and 16:9 stands in when neither is usable, so
// callers never get zero or a division by zero.
double TransAspectRatio(const VX_VID_PROPS& p) {
  if (p.nAspectX >= 1 && p.nAspectY >= 1) return static_cast<double>(p.nAspectX) / p.nAspectY;
  if (p.nWidth >= 1 && p.nHeight != 0) return static_cast<double>(p.nWidth) / std::abs(p.nHeight);
  return 16.0 / 9.0;
}

// Blends linearly and stores the ratio in thousandths: halfway from 4:3 to 16:9 is 1.5556, stored
// as 1556:1000.
void TransAspectBetween(VX_VID_PROPS& props, const VX_VID_PROPS& from, const VX_VID_PROPS& to, double position) {
  const double ar = TransAspectRatio(from) * (1 - position) + TransAspectRatio(to) * position;
  props.nAspectX = static_cast<SHORT>(std::lround(1000 * ar));
  props.nAspectY = 1000;
}

// Turns fade('logo') into logo. The prefix match ignores case; any other type, or null, gives an
// empty BSTR.
CComBSTR TransFadePictureName(LPCWSTR type) {
  if (!type || _wcsnicmp(type, u"fade(", 5) != 0) return CComBSTR();
  std::u16string name(type + 5);
  // Searching for the last parenthesis keeps names that contain parentheses themselves: fade(a(1))
  // yields a(1).
  const size_t close = name.rfind(u')');
  if (close != std::u16string::npos) name.resize(close);
  // Quotes go only as a matching pair; the size test keeps a lone quote from being taken for both
  // ends.
  if (name.size() >= 2 && (name.front() == u'\'' || name.front() == u'"') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  return CComBSTR(name.c_str());
}

// False for null, empty and plain fades such as fade(logo), which are blended here; true for other
// types and for a fade text containing '=', which go to m_dx.
bool TransTypeIsNamed(LPCWSTR type) {
  if (!type || !*type) return false;
  return _wcsnicmp(type, u"fade", 4) != 0 || std::u16string_view(type).find(u'=') != std::u16string_view::npos;
}

CVxTransMix::~CVxTransMix() {
  if (m_pConverter) {
    m_pConverter->Close();
    m_pConverter->Release();
  }
}

// A type without a picture name, or a name the factory does not know, ends with a null picture and
// so clears the previous one.
void CVxTransMix::FadePictureSet(LPCWSTR type) {
  CComPtr<IQvFrame> picture;
  const CComBSTR name = TransFadePictureName(type);
  CComQIPtr<IQvSideData> named(QvFactory_Get());
  CComPtr<IUnknown> object;
  CComQIPtr<IQvFrame> frame;
  if (name.Length() && named && SUCCEEDED(named->QvObjGet(name, &object, FALSE))) frame = object;
  // A reference of its own, so that the factory's picture keeps its scale type.
  if (frame && SUCCEEDED(frame->QvClone(eQvC_Reference, eQvCC_Default, &picture)) && picture) {
    VX_AV_PROPS props{};
    picture->QvAVPropsGet(&props, nullptr);
    props.vidProps.eScaleType = eVxST_IgnoreAR;
    picture->QvAVPropsSet(&props, nullptr);
  }
  std::lock_guard lock(m_lock);
  m_cpFade = picture;
  // FadeCopyGet compares only the layout, so a copy left here would keep showing the previous
  // picture.
  m_cpFadeConverted.Release();
}

bool CVxTransMix::HasFadePicture() {
  std::lock_guard lock(m_lock);
  return m_cpFade != nullptr;
}

void CVxTransMix::Reset(bool closeDX) {
  // The converter is detached under the lock and closed after it is released, so the lock is not
  // held during Close. Convert creates a new one on demand.
  VxConverterRC2* converter = nullptr;
  {
    std::lock_guard lock(m_lock);
    m_cpFade.Release();
    m_cpFadeConverted.Release();
    // Zeroed properties fail TransVidPropsValid, which makes Target fall back to the incoming
    // format.
    m_stored = {};
    std::swap(converter, m_pConverter);
  }
  if (converter) {
    converter->Close();
    converter->Release();
  }
  if (closeDX) m_dx.CloseSurfaces();
}

void CVxTransMix::StoredPropsSet(const VX_VID_PROPS& props) {
  std::lock_guard lock(m_lock);
  m_stored = props;
}

VX_VID_PROPS CVxTransMix::StoredPropsGet() {
  std::lock_guard lock(m_lock);
  return m_stored;
}

VX_VID_PROPS CVxTransMix::Target(const VX_VID_PROPS& side, const VX_VID_PROPS* requested) {
  VX_VID_PROPS target{};
  // Order of choice: a valid request, then the stored format, then the side's own. Only a request
  // keeps its own scale type.
  if (requested && TransVidPropsValid(*requested)) {
    target = *requested;
  } else {
    const VX_VID_PROPS stored = StoredPropsGet();
    target = TransVidPropsValid(stored) ? stored : side;
    target.eScaleType = eVxST_IgnoreAR;
  }
  // An ARGB32 side overrides even a requested FourCC and row order. Row bytes must follow the
  // width: 1920 pixels give 7680.
  if (side.fccType == eQvCC_ARGB32) {
    target.fccType = eQvCC_ARGB32;
    target.nHeight = Sign(side.nHeight) * std::abs(target.nHeight);
    target.nRowBytes = target.nWidth * 4;
  }
  return target;
}

HRESULT CVxTransMix::Convert(IQvFrame* frame, const VX_VID_PROPS& target, CComPtr<IQvFrame>& converted) {
  // The output is released before frame is used, so the caller must hold frame through some other
  // reference.
  converted.Release();
  if (!m_pConverter && (FAILED(VxConverterRC2::Create(&m_pConverter)) || !m_pConverter)) {
    VX_ASSERT_TEXT_AT(kSource, false, "m_pConverterTo");
    return E_OUTOFMEMORY;
  }
  XMLNodePtr props = XMLParse::XMLNodeNew(u"m-props");
  const INT quality = 2;
  XMLParse::PropsIntSet(props, u"scaling_quality", &quality, true, false);
  CComQIPtr<IVxFrame_I> source(frame);
  CComPtr<IVxFrame_I> result;
  // Success is judged by the result pointer alone; a frame without IVxFrame_I also ends as
  // E_OUTOFMEMORY.
  if (source) m_pConverter->ConvertFrame(source, nullptr, &target, 2, &result, props);
  converted = CComQIPtr<IQvFrame>(result);
  if (!VX_CHECK_TEXT_AT(kSource, converted != nullptr, "cpFrameOut")) return E_OUTOFMEMORY;
  return S_OK;
}

// The outgoing picture in the target format (the target's row order follows it).
HRESULT CVxTransMix::OutgoingPicture(IQvFrame* from, const VX_VID_PROPS& fromProps, const VX_VID_PROPS& toProps,
                                     VX_VID_PROPS& target, bool named, CComPtr<IQvFrame>& picture) {
  picture = from;
  if (TransVidPropsValid(fromProps) && TransVidPropsValid(target)) {
    if (fromProps.nHeight < 0 && toProps.nHeight > 0) target.nHeight = -target.nHeight;
    // Changes the caller's target: with an outgoing height of -1080, a target of 720 becomes -720.
    // The incoming side must therefore be prepared afterwards.
    target.nHeight = Sign(fromProps.nHeight) * std::abs(target.nHeight);
    return SameLayout(fromProps, target) ? S_OK : Convert(from, target, picture);
  }
  if (!named) {
    VX_ASSERT_TEXT_AT(kSource, SimilarFcc(target.fccType, fromProps.fccType),
                      "IsSimilarFCC(vidPropsTo.fccType, avPropsFrom.vidProps.fccType)");
    // The frame goes on unconverted here, and CrossFade reads both pictures with one FourCC, so
    // the target has to adopt the outgoing one.
    target.fccType = fromProps.fccType;
  }
  target.nHeight = Sign(fromProps.nHeight) * std::abs(target.nHeight);
  return S_OK;
}

// The fade picture in the target format, converted once and kept while the target stays.
HRESULT CVxTransMix::FadeCopyGet(const VX_VID_PROPS& target, CComPtr<IQvFrame>& copy) {
  CComPtr<IQvFrame> fade;
  {
    std::lock_guard lock(m_lock);
    // Takes references under the lock so that the conversion below can run without holding it.
    fade = m_cpFade;
    copy = m_cpFadeConverted;
  }
  if (copy) {
    VX_AV_PROPS props{};
    copy->QvAVPropsGet(&props, nullptr);
    if (SameLayout(props.vidProps, target)) return S_OK;
  }
  const HRESULT hr = Convert(fade, target, copy);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_lock);
  m_cpFadeConverted = copy;
  return S_OK;
}

// The picture that receives the mix: the fade picture in the first half of a fade through it, else
// the incoming picture in the target format, as a frame of its own.
HRESULT CVxTransMix::IncomingPicture(IQvFrame* to, const VX_AV_PROPS& toProps, const VX_VID_PROPS& target,
                                     double position, bool named, CComPtr<IQvFrame>& picture) {
  picture.Release();
  HRESULT hr = S_OK;
  if (position < 0.5 && HasFadePicture()) {
    CComPtr<IQvFrame> fade;
    hr = FadeCopyGet(target, fade);
    if (FAILED(hr)) return hr;
    VX_TIME time{};
    to->QvTimeGet(&time);
    fade->QvTimeSet(&time);
    // CrossFade writes into its first picture, so a full clone is needed to keep the cached copy
    // intact.
    fade->QvClone(eQvC_Full, eQvCC_Default, &picture);
  } else if (!SameLayout(toProps.vidProps, target) ||
             (!named && toProps.vidProps.nRowBytes && target.nRowBytes && toProps.vidProps.nRowBytes != target.nRowBytes)) {
    // Also reached for an unnamed type when layouts match but the row bytes differ; a zero on
    // either side counts as unknown and forces no conversion.
    CComPtr<IQvFrame> converted;
    hr = Convert(to, target, converted);
    if (FAILED(hr)) return hr;
    // A conversion that changed nothing hands back a reference: the mix needs a picture of its own.
    converted->QvClone(eQvC_Full, eQvCC_Default, &picture);
  } else {
    to->QvClone(eQvC_Full, named ? target.fccType : eQvCC_Default, &picture);
  }
  // Clone results are not tested above, so a failed clone shows up here as a null picture.
  if (!VX_CHECK_TEXT_AT(kSource, picture != nullptr, "cpFrameRes")) return E_OUTOFMEMORY;
  return S_OK;
}

// picture = picture x (1 - w) + added x w with w in 128ths.
HRESULT CVxTransMix::CrossFade(IQvFrame* picture, IQvFrame* added, double w) {
  VX_AV_PROPS props{};
  picture->QvAVPropsGet(&props, nullptr);
  QV_VID_PTR dst{}, src{};
  if (!VideoBytes(picture, dst) || !VideoBytes(added, src)) return E_UNEXPECTED;
  // A weight of 0.3 gives 38 and is passed on as 76 out of 256. The clamp keeps positions outside
  // 0 to 1 from producing a weight out of range.
  const LONG k = std::clamp<LONG>(std::lround(128 * w), 0, 128);
  TransPlanesMix(dst, dst, src, static_cast<DWORD>(props.vidProps.fccType), static_cast<WORD>(2 * k));
  return S_OK;
}

HRESULT CVxTransMix::Named(LPCWSTR type, IQvFrame* picture, IQvFrame* from, const VX_VID_PROPS& target,
                           const VX_AV_PROPS& toProps, double position, double parameter) {
  VX_AV_PROPS fromProps{}, pictureProps{};
  from->QvAVPropsGet(&fromProps, nullptr);
  picture->QvAVPropsGet(&pictureProps, nullptr);
  QV_VID_PTR fromPtr{}, toPtr{};
  if (!VideoBytes(from, fromPtr) || !VideoBytes(picture, toPtr)) return E_UNEXPECTED;
  // The picture is both the incoming input and the output, so its former content is replaced.
  return m_dx.MakeTransition(&fromPtr, &fromProps.vidProps, &toPtr, &pictureProps.vidProps, &toPtr, nullptr, &target, 0,
                             position, parameter, type);
}

HRESULT CVxTransMix::Mix(LPCWSTR type, IQvFrame* to, IQvFrame* from, double position, double parameter,
                         const VX_VID_PROPS* requested, bool fromEnded, IQvFrame** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  VX_AV_PROPS toProps{}, fromProps{};
  VX_TIME time{}, fromTime{};
  QV_VID_PTR toPtr{};
  // Without usable incoming video the call returns S_FALSE and a null out. The outgoing frame only
  // has to exist; OutgoingPicture copes with invalid properties.
  if (!to || !from || to->QvAVPropsGet(&toProps, nullptr) != S_OK || !TransVidPropsValid(toProps.vidProps) ||
      !VideoBytes(to, toPtr))
    return S_FALSE;
  to->QvTimeGet(&time);
  from->QvAVPropsGet(&fromProps, nullptr);
  from->QvTimeGet(&fromTime);
  if (fromTime.eFFlags & eQvF_Live) time.eFFlags = static_cast<eVxFrameFlags>(time.eFFlags | eQvF_Live);
  // A locked outgoing side keeps the mix locked while both sides run at one rate.
  const bool locked =
      fromProps.bLocked && std::fabs(fromProps.vidProps.dblRate - toProps.vidProps.dblRate) < 0.01;
  if (VxLogIsOpen()) {
    WCHAR fromText[64], toText[64], fromProps_[256], toProps_[256];
    VX_TRACE_AT(kSource, eVxLL_Trace, "IVxTransImpl::Transition_MixVideo_I",
                u"IVxTransImpl(%08X)::Transition_MixVideo_I(Pos:%.5f From:%s To:%s) Locked:%d (From:%ws To:%ws) (MMR)",
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), position,
                RefTimeToStr(fromTime.rtStartTime, fromText), RefTimeToStr(time.rtStartTime, toText), locked ? 1 : 0,
                VidPropsToStr2(&fromProps.vidProps, fromProps_), VidPropsToStr2(&toProps.vidProps, toProps_));
  }
  const bool named = TransTypeIsNamed(type);
  const bool askedFor = requested && TransVidPropsValid(*requested);
  VX_VID_PROPS target = Target(toProps.vidProps, requested);

  CComPtr<IQvFrame> outgoing, picture;
  // This must precede IncomingPicture, as it may change the target's row order or FourCC, which
  // the incoming picture then has to match.
  HRESULT hr = OutgoingPicture(from, fromProps.vidProps, toProps.vidProps, target, named, outgoing);
  if (SUCCEEDED(hr)) hr = IncomingPicture(to, toProps, target, position, named, picture);
  if (FAILED(hr)) return hr;
  VX_AV_PROPS pictureProps{};
  picture->QvAVPropsGet(&pictureProps, nullptr);
  VX_ASSERT_TEXT_AT(kSource, SameLayout(pictureProps.vidProps, target), "IsSameFormat(&avPropsTo.vidProps, &vidPropsTo, 3)");

  if (named) {
    hr = Named(type, picture, outgoing, target, toProps, position, parameter);
  } else if (HasFadePicture()) {
    // At 0.25 the outgoing side lies at 0.5 over the fade picture; at 0.5 only the fade picture
    // shows; at 0.75 it lies at 0.5 over the incoming side.
    CComPtr<IQvFrame> fade;
    if (position < 0.5)
      hr = CrossFade(picture, outgoing, 1 - 2 * position);
    else if (SUCCEEDED(hr = FadeCopyGet(target, fade)))
      hr = CrossFade(picture, fade, 1 - 2 * (position - 0.5));
  } else {
    hr = CrossFade(picture, outgoing, 1 - position);
  }
  VX_ASSERT_HR_AT(kSource, hr);

  // Starts from the incoming properties, so whatever the target does not cover follows that side,
  // and the frame rate is restored after the target overwrites it.
  VX_AV_PROPS props = toProps;
  props.vidProps = target;
  props.vidProps.eVideoFormat = eVxVF_Custom;
  props.vidProps.dblRate = toProps.vidProps.dblRate;
  if (locked) props.bLocked = TRUE;
  // The aspect glides only while the outgoing side still runs and no valid format was requested;
  // 4:3 against 16:9 differs by 0.44 and qualifies.
  if (!fromEnded && !askedFor &&
      std::fabs(TransAspectRatio(fromProps.vidProps) - TransAspectRatio(toProps.vidProps)) > 0.01) {
    TransAspectBetween(props.vidProps, fromProps.vidProps, toProps.vidProps, position);
    props.vidProps.eScaleType = eVxST_IgnoreAR;
  }
  // Masks are read from the original frames, since the picture may stem from the fade picture or a
  // conversion.
  MasksMix(picture, to, from, position);
  if (fromTime.eFFlags & eQvF_Break) time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~0x31) | eQvF_Break);
  // Properties and time are set last, replacing those the picture brought from its clone. The
  // caller then owns the reference put in out.
  picture->QvAVPropsSet(&props, nullptr);
  picture->QvTimeSet(&time);
  *out = picture.Detach();
  return S_OK;
}
