// Media items: a clip, stream or web page shown inside the item, one frame per output frame. The
// item decodes nothing itself: a reader object created by class identifier hands it each frame
// converted to the size it needs, and the frame is drawn as the item's frame object.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "Base/VxClock.h"
#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "CGContent.h"
#include "CGItem.h"
#include "TypeLib/QvOverlayHTMLLib.h"
#include "TypeLib/TESSALYLib.h"
#include "Base/VxStrUtil.h"
#include "XML/XMLProps.h"
#include "win/text.h"

CORVANE_CLASS_ID(VxFileFFM_I, "D6FC798C-B43E-43EB-B135-5F87CF93B984");
CORVANE_CLASS_ID(QvReader, "C08A796D-5CCF-4251-B22F-27AAA7ECABF3");

namespace {

using Item = CCoCharGen::CCGItem;
constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
constexpr LONGLONG kFrameWait = 10000000000LL;  // 1000 seconds, in 100 ns

LPCWSTR Id(const CComBSTR& id) { return id.m_str ? id.m_str : u""; }

std::u16string Wide(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// The frame duration of a rate, snapped onto the standard durations it comes near.
LONGLONG FrameDurationOf(double rate) {
  // A missing or negative rate counts as 29.97 frames per second, 333667 units of 100 ns, so
  // callers can divide by the result.
  if (rate <= 0) return 333667;
  double x = 1e7 / rate;
  struct Window {
    double low, high, value;
  };
  static constexpr Window kWindows[] = {{166600, 166700, 166666.67}, {166800, 166900, 166833.33},
                                        {199950, 200050, 200000},    {333300, 333400, 333333.33},
                                        {333600, 333700, 333666.67}, {399950, 400050, 400000},
                                        {416600, 416700, 416666.67}, {417000, 417200, 417083.33}};
  // The rounded value serves only to pick a window; outside all of them the unrounded duration
  // goes on. A rate of 23.98 gives 417014, falls into the last window and returns 417083 instead.
  const double rounded = std::round(x);
  for (const Window& w : kWindows)
    if (rounded >= w.low && rounded <= w.high) x = w.value;
  return static_cast<LONGLONG>(x + 0.5);
}

// An object without IQvProps, or a null one, gives an empty CComBSTR, so callers must test m_str
// before reading the text.
CComBSTR PropGet(IUnknown* object, LPCWSTR name) {
  CComBSTR value;
  if (const CComQIPtr<IQvProps> props(object); props) props->PropsGet(CComBSTR(name), &value);
  return value;
}

void PropSet(IUnknown* object, LPCWSTR name, LPCWSTR value) {
  if (const CComQIPtr<IQvProps> props(object); props) props->PropsSet(CComBSTR(name), CComBSTR(value));
}

// Attach adds no reference of its own, so this relies on Get returning a pointer already counted
// for the caller. The local copy keeps the object alive for the length of a call even if the slot
// is emptied meanwhile.
template <class T>
CComPtr<T> SlotCopy(const CAutoObj<T>& slot) {
  CComPtr<T> copy;
  copy.Attach(slot.Get());
  return copy;
}

}  // namespace

// Drops both held frames, so that the next fetch fills the one-frame delay again from the start.
// m_hrMediaOpen is left as it is: a remembered failure outlives the close.
void Item::MediaClose() {
  m_cpMediaFrameReady.Release();
  m_cpMediaFrameNext.Release();
  m_cpMediaReader.Release();
  m_nMediaFrameIndex = -1;
}

HRESULT Item::InitMedia(LPCWSTR path) {
  if (!path || !*path) return E_INVALIDARG;
  // A failed open is remembered and returned at once, so a bad path is not opened again for every
  // frame. Failing to create the web reader is not stored in m_hrMediaOpen and is therefore tried
  // again on the next call.
  if (FAILED(m_hrMediaOpen)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitMedia",
                u"WARNING !!! CCGItem::InitMedia(%ws) - PREV ERROR hr=%08X\n", Id(m_cbsItemID),
                static_cast<DWORD>(m_hrMediaOpen));
    return m_hrMediaOpen;
  }
  // The start position serves one open: it is read and removed from the node here, then reaches
  // the first fetch through m_nSeekFrame.
  const LONG start = XMLParse::PropsIntGet(Node(), u"internal::start_pos", 0);
  XMLParse::PropsRemove(Node(), u"internal::start_pos");
  Close(u"InitMFReader");
  if (const HRESULT hr = MediaReaderCreate(path); FAILED(hr)) return hr;
  const CComPtr<IQvSource> reader = SlotCopy(m_cpMediaReader);
  if (const HRESULT hr = MediaReaderOpen(path, MediaOpenOptions()); FAILED(hr)) {
    m_hrMediaOpen = hr;
    return hr;
  }
  double duration = 0;
  if (const CComQIPtr<IQvReader> opened(reader); opened) {
    // An unknown duration is no reason to fail: it becomes 0 and leads to a frame count of 0. The
    // picture properties below are required, since size and frame duration come from them.
    if (const HRESULT hr = opened->ReaderDurationGet(&duration); FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitMedia",
                  u"WARNING !!! CCGItem::InitMedia(%ws) - m_cpMediaReader->ReaderDurationGet(%ws) FAILED hr=%08X\n",
                  Id(m_cbsItemID), path, static_cast<DWORD>(hr));
      duration = 0;
    }
  }
  VX_AV_PROPS av{};
  if (const HRESULT hr = reader->SourceAVPropsGet(&av); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::CCGItem::InitMedia",
                u"###Err### CCGItem::InitMedia(%ws) - m_cpMediaReader->SourceAVPropsGet(%ws) FAILED hr=%08X\n",
                Id(m_cbsItemID), path, static_cast<DWORD>(hr));
    m_hrMediaOpen = hr;
    return hr;
  }
  MediaPropsTake(path, av, duration, start);
  return S_OK;
}

// Web addresses get the browser object. Other paths try the first file reader and fall back to the
// second, and only when both fail is the error remembered. The slot is filled at the end, so a
// failure leaves it as it was.
HRESULT Item::MediaReaderCreate(LPCWSTR path) {
  CComPtr<IQvSource> reader;
  if (IsWebAddress(path)) {
    const HRESULT hr = reader.CoCreateInstance(CLSID_CoCEFObject, nullptr, CLSCTX_ALL);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::CCGItem::InitMedia",
                  u"m_cpMediaReader.CoCreateInstance( __uuidof(VxPluginHTML) ) = %08X", static_cast<DWORD>(hr));
      return hr;
    }
  } else if (const HRESULT hr = reader.CoCreateInstance(CLSID_VxFileFFM_I, nullptr, CLSCTX_ALL); FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoCharGen::CCGItem::InitMedia",
                u"WARNING !!! CCGItem::InitMedia(%ws) - m_cpMediaReader.CoCreateInstance(%ws) (Ts) FAILED hr=%08X\n",
                Id(m_cbsItemID), path, static_cast<DWORD>(hr));
    if (const HRESULT qv = reader.CoCreateInstance(CLSID_QvReader, nullptr, CLSCTX_ALL); FAILED(qv)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::CCGItem::InitMedia",
                  u"###Err### CCGItem::InitMedia(%ws) - m_cpMediaReader.CoCreateInstance(%ws) (Qv) FAILED hr=%08X\n",
                  Id(m_cbsItemID), path, static_cast<DWORD>(qv));
      m_hrMediaOpen = qv;
      return qv;
    }
  }
  m_cpMediaReader.Set(reader);
  return S_OK;
}

// Builds a list of name='value' pairs separated by spaces. The node's own "img::open_props" is
// joined on unchanged, so the parts before it end with a space and the parts after it begin with
// one.
std::u16string Item::MediaOpenOptions() const {
  const CGSettings& settings = m_pOwner->Settings();
  std::u16string options = u"audio_track='-1' scaling_quality='" + settings.Text(u"media.scaling_quality") + u"' ";
  if (m_cgProps.ePlayingMode == eCGPM_Loop) options += u"loop='true' ";
  options += XMLParse::PropsStrGetBuf(Node(), u"img::open_props", u"");
  // The default of -1 means that the attribute is absent and adds nothing; 0 asks for top field
  // first and a positive value for bottom.
  const INT topField = XMLParse::PropsIntGet(Node(), u"img::top-field", -1);
  if (topField == 0) options += u" interlace='top'";
  if (topField > 0) options += u" interlace='bottom'";
  const double seconds = static_cast<double>(m_pOwner->m_rtFrameDuration) / 1e7;
  // The generator's rate is passed when the item names no positive rate of its own. A frame
  // duration of 400000 is 0.04 s and gives frame_rate='25.000'.
  if (XMLParse::PropsDoubleGet(Node(), u"img::frame-rate", -1) <= 0 && seconds > 0) {
    char rate[48];
    std::snprintf(rate, sizeof rate, " frame_rate='%.3f'", 1.0 / seconds);
    options += Wide(rate);
  }
  return options;
}

// The process setting must be on the reader before ReaderOpen. A reader with the file interface is
// opened with the options; one with just the browser interface loads the page and gets no options.
HRESULT Item::MediaReaderOpen(LPCWSTR path, const std::u16string& options) {
  const CComPtr<IQvSource> reader = SlotCopy(m_cpMediaReader);
  const std::u16string external = m_pOwner->Settings().Text(u"media.external_process");
  PropSet(reader, u"external_process", external.c_str());
  if (const CComQIPtr<IQvReader> file(reader); file) {
    const CComBSTR bsPath(path), bsOptions(options.c_str());
    HRESULT hr = file->ReaderOpen(bsPath, bsOptions);
    // A second try makes sense only if the first ran with the setting "yes"; with other values the
    // error is returned directly.
    if (FAILED(hr) && _wcsicmp(external.c_str(), u"yes") != 0) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::CCGItem::InitMedia",
                  u"###Err### CCGItem::InitMedia(%ws) - m_cpMediaReader->ReaderOpen(%ws) FAILED hr=%08X\n",
                  Id(m_cbsItemID), path, static_cast<DWORD>(hr));
      return hr;
    }
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::CCGItem::InitMedia",
                  u"###Err### CCGItem::InitMedia(%ws) - m_cpMediaReader->ReaderOpen(%ws) FAILED hr=%08X. TRY AGAIN "
                  u"WITH media.external_process=no\n",
                  Id(m_cbsItemID), path, static_cast<DWORD>(hr));
      PropSet(reader, u"external_process", u"no");
      hr = file->ReaderOpen(bsPath, bsOptions);
      if (FAILED(hr)) {
        // After a second failure the configured value is put back. After a success "no" stays on
        // the reader, and MediaRequestOptions reads it from there rather than from the settings.
        PropSet(reader, u"external_process", external.c_str());
        return hr;
      }
    }
    return S_OK;
  }
  if (const CComQIPtr<IQvBrowser> browser(reader); browser) {
    if (const HRESULT hr = browser->BrowserPageLoad(CComBSTR(path)); FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::CCGItem::InitMedia",
                  u"###Err### CCGItem::InitMedia(%ws) - m_cpMediaReader->BrowserPageLoad(%ws) FAILED hr=%08X\n",
                  Id(m_cbsItemID), path, static_cast<DWORD>(hr));
      return hr;
    }
  }
  return S_OK;  // a reader with neither face goes on unopened
}

void Item::MediaPropsTake(LPCWSTR path, const VX_AV_PROPS& av, double duration, LONG start) {
  CoXMLNode* node = Node();
  m_rtAvgFrame = FrameDurationOf(av.vidProps.dblRate);
  m_dblFps = av.vidProps.dblRate;
  // Seconds become 100 ns units before the division: 10 s at 400000 per frame is 250 frames.
  m_nFrames = CGTruncate(duration * 1e7 / static_cast<double>(m_rtAvgFrame));
  m_nSeekFrame = start;
  // Either frame attribute makes both limits come from frame numbers, and the times are then
  // ignored. A missing out frame becomes -1, which MediaFrameFetch takes as no limit because it is
  // not above the in frame.
  if (XMLParse::PropsStrGetBuf(node, u"img::frame-in") || XMLParse::PropsStrGetBuf(node, u"img::frame-out")) {
    m_nImgIn = XMLParse::PropsIntGet(node, u"img::frame-in", 0);
    m_nImgOut = XMLParse::PropsIntGet(node, u"img::frame-out", -1);
  } else {
    const double frame = static_cast<double>(m_rtAvgFrame);
    m_nImgIn = CGTruncate(XMLParse::PropsDoubleGet(node, u"img::in", 0) * 1e7 / frame);
    // The extra 30000 units (3 ms) make up for out times written with few decimals. At 333667 per
    // frame, 0.033 s gives 360000 / 333667 and so frame 1, where 330000 would be cut to 0. An
    // absent out time still gives 0, meaning no limit.
    m_nImgOut = CGTruncate((XMLParse::PropsDoubleGet(node, u"img::out", 0) * 1e7 + 30000) / frame);
    for (const LPCWSTR name : {u"img::in", u"img::out"})
      if (!XMLParse::PropsStrGetBuf(node, name)) XMLParse::PropsStringSet(node, name, u"0.0", true, false);
  }
  // The height can carry a sign, while the fitting code needs a plain size.
  m_szMedia = {av.vidProps.nWidth, std::abs(av.vidProps.nHeight)};
  m_szOriginal = m_szMedia;
  m_dblMediaAspect = VidPropsPixelAspect(&av.vidProps);
  SizeFromContent();
  WCHAR avg[40];
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CCGItem::InitMedia",
              u"CCGItem::InitMedia('%ws') - DONE (Size:%d x %d, Avg. Time:%s Fps:%f Frames:%d)\n", path,
              static_cast<INT>(std::lround(m_cgProps.szItem.cx)), static_cast<INT>(std::lround(m_cgProps.szItem.cy)),
              RefTimeToStr(m_rtAvgFrame, avg), m_dblFps, static_cast<INT>(m_nFrames));
  KindSet(eCGIT_MediaFile);
  // Defaults are written only where the attribute is absent, so values already on the node survive
  // a new open.
  if (!XMLParse::PropsStrGetBuf(node, u"img::open_props")) XMLParse::PropsStringSet(node, u"img::open_props", u"", true, false);
  if (!XMLParse::PropsStrGetBuf(node, u"img::border")) XMLParse::PropsStringSet(node, u"img::border", u"0", true, false);
  if (!XMLParse::PropsStrGetBuf(node, u"img::color"))
    XMLParse::PropsStringSet(node, u"img::color", u"white(255)", true, false);
}

// ---- the frame fetch ----

VX_AV_PROPS Item::MediaWantedProps(SIZE size) const {
  VX_AV_PROPS wanted{};
  VX_VID_PROPS& v = wanted.vidProps;
  v.nWidth = size.cx;
  // The sign stays through the field-pair step below: for an interlaced picture 1079 rows become
  // -1078.
  v.nHeight = -size.cy;
  v.eInterlace = static_cast<eVxInterlace>(InterlaceGet(m_pOwner->m_eInterlace));
  const LONGLONG output = m_pOwner->FrameDuration();
  // A rate of 0 leaves the frame rate open. The output rate is named only when m_bOriginalRate is
  // set and the output duration is positive.
  v.dblRate = m_bOriginalRate && output > 0 ? 1e7 / static_cast<double>(output) : 0;
  // FitRects has already worked the aspect into the size, so the converter must fill it exactly
  // and not fit a second time.
  v.eScaleType = eVxST_IgnoreAR;
  // Interlaced pictures keep whole field pairs.
  if (VidPropsFieldOrder(&v) != 0) v.nHeight = -(std::abs(v.nHeight) / 2 * 2);
  return wanted;
}

std::u16string Item::MediaRequestOptions(const PIC_PROPS& props) {
  std::u16string options = u"async=true read_only=true";
  if (m_pOwner->Settings().Bool(u"media.async_overlay", false)) {
    WCHAR name[16];
    options += u" async_mask=";
    options += FourCCToStr2(props.fccType, name);
  }
  const CComPtr<IQvSource> reader = SlotCopy(m_cpMediaReader);
  const LPCWSTR loop = m_cgProps.ePlayingMode == eCGPM_Loop ? u"true" : u"false";
  // Set again for each request, so a play mode changed after the open still takes effect. When the
  // reader reports an external process, the same value is also sent within the request's options.
  PropSet(reader, u"loop", loop);
  const CComBSTR external = PropGet(reader, u"external_process");
  if (external.m_str && StrIsTrue(external.m_str)) options += std::u16string(u" loop=") + loop;
  if (const LPCWSTR extra = XMLParse::PropsStrGetBuf(Node(), u"img::frame_get_props")) options += std::u16string(u" ") + extra;
  return options;
}

HRESULT Item::MediaFrameFetch(const PIC_PROPS& props) {
  // 1. The media picture fitted into the item's inside.
  RECT source{0, 0, m_szMedia.cx, m_szMedia.cy};
  const RECT inner = InnerRectGet();
  RECT target{0, 0, inner.right - inner.left, inner.bottom - inner.top};
  // FitRects may change both rectangles: the target shrinks to keep the aspect, or the source is
  // cut to fill the target. The code below handles both cases.
  FitRects(source, target, m_dblMediaAspect);
  m_ptFrameOffset = {target.left, target.top};
  // 2-4. What is asked for. A source cut to a part of the media picture (a cover fit) is asked
  // for at the size that makes that part the target's size, and cut from the converted frame.
  const LONG tw = target.right - target.left, th = target.bottom - target.top;
  const LONG sw = source.right - source.left, sh = source.bottom - source.top;
  const bool whole = sw == m_szMedia.cx && sh == m_szMedia.cy;
  // For a 1920x1080 picture cut to 1440x1080 from x = 240 and shown at 720x540, both factors are
  // 0.5. The picture is asked for at 960x540 and the cut runs from x = 120 to 840. The tests for
  // zero keep the division valid.
  const double sx = whole || sw <= 0 ? 1.0 : static_cast<double>(tw) / sw;
  const double sy = whole || sh <= 0 ? 1.0 : static_cast<double>(th) / sh;
  const SIZE asked = whole ? SIZE{tw, th} : SIZE{CGRound(m_szMedia.cx * sx), CGRound(m_szMedia.cy * sy)};
  // Right and bottom are the rounded left and top plus the target size, not rounded separately, so
  // the cut has exactly the target's width and height.
  const RECT cut = whole ? RECT{0, 0, tw, th}
                         : RECT{CGRound(source.left * sx), CGRound(source.top * sy), CGRound(source.left * sx) + tw,
                                CGRound(source.top * sy) + th};
  const VX_AV_PROPS wanted = MediaWantedProps(asked);
  // A seek is used up by one fetch, even one that fails. It counts from the in frame: a seek to 10
  // with an in frame of 50 asks for 60. With none pending, -1 is passed as the number.
  const LONG pending = m_nSeekFrame;
  m_nSeekFrame = -1;
  const LONG number = pending >= 0 ? CGTruncate(static_cast<double>(pending) + m_nImgIn) : -1;
  const std::u16string options = MediaRequestOptions(props);
  // 5-8. The frame, one output frame later without low delay.
  if (const HRESULT hr = MediaFrameRequest(wanted, number, options, whole ? nullptr : &cut); FAILED(hr)) return hr;
  CComPtr<IQvFrame> ready = SlotCopy(m_cpMediaFrameReady);
  VX_ASSERT_TEXT_AT(kSource, ready, "m_cpMediaFrameReady");
  if (!ready) return E_UNEXPECTED;
  // Set before the end test, so a fetch that returns kClipEnded still leaves its frame as the
  // item's frame.
  m_pItemFrame = ready;
  // 9. The end: the last frame, or the out frame.
  VX_TIME time{};
  ready->QvTimeGet(&time);
  m_nMediaFrameIndex = time.tcFrame.nExtraCounter;
  const bool last = (time.eFFlags & eQvF_Last) != 0;
  // An out frame at or below the in frame is no limit. Otherwise the end is reported with the out
  // frame itself or the first one past it.
  const bool atOut = m_nImgOut > m_nImgIn && m_nMediaFrameIndex >= m_nImgOut;
  return last || atOut ? kClipEnded : S_OK;
}

// Runs at most two passes. With low delay the fetched frame is ready at once; otherwise it waits
// in m_cpMediaFrameNext while the one fetched before it becomes ready.
HRESULT Item::MediaFrameRequest(const VX_AV_PROPS& wanted, LONG number, const std::u16string& options,
                                const RECT* cutRect) {
  const CComPtr<IQvSource> reader = SlotCopy(m_cpMediaReader);
  if (!reader) return E_UNEXPECTED;
  const bool lowDelay = m_pOwner->Settings().Bool(u"media.low_delay", false);
  for (;;) {
    // A fresh copy for each pass, because the reader gets its address and the second pass must ask
    // for the same thing.
    VX_AV_PROPS asked = wanted;
    CComPtr<IQvFrame> frame;
    const HRESULT hr =
        reader->SourceFrameConvertedGetByNumber(&asked, number, kFrameWait, &frame, CComBSTR(options.c_str()));
    if (FAILED(hr)) return hr;
    VX_ASSERT_TEXT_AT(kSource, frame, "cpQvFrame");
    if (!frame) return E_UNEXPECTED;
    if (cutRect) {
      QV_RECT cut{static_cast<double>(cutRect->left), static_cast<double>(cutRect->top),
                  static_cast<double>(cutRect->right - cutRect->left),
                  static_cast<double>(cutRect->bottom - cutRect->top), eQvRT_Absolute};
      CComPtr<IQvFrame> part;
      // If the cut fails, the whole converted frame is used, so the item still has a picture.
      if (SUCCEEDED(frame->QvCut(-1, &cut, &part)) && part) frame = part;
    }
    if (lowDelay) {
      m_cpMediaFrameReady.Set(frame);
      return S_OK;
    }
    CComPtr<IQvFrame> previous;
    // Detach moves the waiting frame's reference out without a release, and leaves the slot empty
    // for the new frame. On an empty start the first pass stores A as next with nothing ready; the
    // second stores B and makes A ready. Later calls need one pass.
    previous.Attach(m_cpMediaFrameNext.Detach());
    m_cpMediaFrameReady.Set(previous);
    m_cpMediaFrameNext.Set(frame);
    if (previous) return S_OK;
    // The first fetch reads two frames (the same number asked twice) and shows the first, so that
    // every frame is shown one output frame after it was fetched.
  }
}
