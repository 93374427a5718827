/*
 * Puts a web page over video frames and passes browser calls and settings on to the object that
 * draws the page. A frame enters through OnMediaReceive or ProcessFrame; Composite then pulls a
 * page frame through PageFrame, mixes its sound in and blends its picture, on the CPU for 4-byte
 * RGB and through the frame's own overlay otherwise. GetCEFObject makes the browser object when a
 * call first needs it and tells it the host. Two locks split the state: m_csBrowser guards the
 * browser object, its interfaces and the host, m_csPlacement guards the placement.
 */
#include "CoQvOverlayHTML.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Audio/VxAudioBase.h"
#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxSimdRows.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "CoCEFObject.h"
#include "ipp.h"
#include "win/text.h"

namespace {

constexpr char kSource[] = "Plugins\\QvOverlayHTML\\CoQvOverlayHTML";

bool IsDst(LPCWSTR name) { return name && std::char_traits<char16_t>::compare(name, u"dst.", 4) == 0; }

LONG IntOf(LPCWSTR text) { return text ? static_cast<LONG>(wcstol(text, nullptr, 10)) : 0; }

// The frame's picture for the CPU: its bytes and row step.
struct Picture {
  BYTE* bytes = nullptr;
  LONG step = 0;
};

// The address starts at 0, so a frame that hands out no CPU address gives null bytes, which the
// callers test for.
Picture PictureOf(IQvFrame* frame, const VX_VID_PROPS& props) {
  LONG size = 0;
  LONGLONG address = 0;
  frame->QvVideoGetBytes(&size, &address);
  return Picture{reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address)), props.nRowBytes};
}

bool IsFourBytesRgb(const VX_VID_PROPS& props) {
  return props.fccType == eQvCC_ARGB32 || props.fccType == eQvCC_RGB32;
}

// The page's premultiplied picture scaled by the opacity (every byte, so it stays premultiplied).
void OpacityApply(std::vector<BYTE>& rows, double alpha) {
  if (alpha >= 1.0) return;
  // The factor is in 256ths: 0.5 gives 128, and a byte of 200 becomes (200 * 128) >> 8 = 100.
  // Colour and alpha shrink together, as the premultiplied blend in Composite needs.
  const int scale = static_cast<int>(std::lround(alpha * 256));
  for (BYTE& b : rows) b = static_cast<BYTE>((b * scale) >> 8);
}

// The sound a frame carries: its format, samples and bytes (null without sound).
struct Sound {
  VX_AUD_PROPS props{};
  LONG samples = 0;
  LONG bytes = 0;
  BYTE* data = nullptr;
};

// A failed check returns an empty Sound, so callers need to test data alone. data is no copy:
// PageSoundMix writes its result back through it.
Sound SoundOf(IQvFrame* frame) {
  Sound sound;
  VX_AV_PROPS av{};
  frame->QvAVPropsGet(&av, &sound.samples);
  sound.props = av.audProps;
  LONGLONG address = 0;
  if (sound.samples <= 0 || FAILED(frame->QvAudioGetBytes(&sound.bytes, &address)) || sound.bytes <= 0) return Sound{};
  sound.data = reinterpret_cast<BYTE*>(static_cast<uintptr_t>(address));
  return sound;
}

// The page's sound added to the frame's own in the frame's format; a frame without sound takes the
// page's as it is.
HRESULT PageSoundMix(IQvFrame* target, IQvFrame* page) {
  const Sound added = SoundOf(page);
  if (!added.data) return S_FALSE;
  const Sound own = SoundOf(target);
  if (!own.data) {
    VX_AUD_PROPS props = added.props;
    return target->QvAudioSet(&props, added.bytes, reinterpret_cast<LONGLONG>(added.data));
  }
  // mix starts with the frame's sound; pageSound is set to the frame's format before the page's
  // sound goes in, so AddFrom meets two buffers of one format. The sum then goes back over the
  // frame's own samples, whose count stays the same.
  CAutoObj<VxAudioBuffer2> mix(new VxAudioBuffer2), pageSound(new VxAudioBuffer2);
  HRESULT hr = mix.Peek()->PutAudio(&own.props, own.data, own.bytes);
  if (SUCCEEDED(hr)) pageSound.Peek()->FormatSet(&own.props);
  if (SUCCEEDED(hr)) hr = pageSound.Peek()->PutAudio(&added.props, added.data, added.bytes);
  if (FAILED(hr)) return hr;
  mix.Peek()->AddFrom(pageSound.Peek(), 1.0, 1.0, 0.0, 0.0);
  mix.Peek()->CopyAudio(own.data, own.samples);
  return S_OK;
}

}  // namespace

void CCoQvOverlayHTML::FinalRelease() {
  std::lock_guard lock(m_csBrowser);
  // The browser object may outlive this one through other references, so it is told that there is
  // no host any more while m_cpBrowser can still carry the call.
  if (CComQIPtr<IVxCallback> callback{m_cpBrowser}; callback) callback->OnEvent(0, nullptr, CComBSTR(u"_on_host_changed_"), nullptr, nullptr);
  m_cpSource.Release();
  m_cpBrowserProps.Release();
  m_cpBrowser.Release();
}

// Creation runs under the lock, so two threads asking at once get the same object. A failure
// leaves m_cpBrowser empty and the next call tries again. Pass null for browser when just the
// creation is wanted.
HRESULT CCoQvOverlayHTML::GetCEFObject(IQvBrowser** browser) {
  std::lock_guard lock(m_csBrowser);
  if (!m_cpBrowser) {
    CComPtr<IQvBrowser> made;
    const HRESULT hr = CoCreateInstance(CLSID_CoCEFObject, nullptr, CLSCTX_INPROC_SERVER, IID_IQvBrowser,
                                        reinterpret_cast<void**>(&made.p));
    if (FAILED(hr) || !made) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvOverlayHTML::GetCEFObject", u"CoCreateInstance(CoCEFObject) FAILED hr=%08X",
                  static_cast<unsigned>(hr));
      return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    made->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&m_cpBrowserProps.p));
    made->QueryInterface(IID_IQvSource, reinterpret_cast<void**>(&m_cpSource.p));
    if (CComQIPtr<IVxCallback> callback{made}; callback) {
      // HostChanged may have stored a host before there was a browser to tell, so it is passed on
      // here. The lock is recursive: a call back into this object on the same thread does not
      // block.
      callback->OnEvent(0, nullptr, CComBSTR(u"_set_plugin_interface_"), nullptr, GetUnknown());
      callback->OnEvent(0, nullptr, CComBSTR(u"_on_host_changed_"), nullptr, m_pHost);
    }
    m_cpBrowser = made;
  }
  if (browser) m_cpBrowser.CopyTo(browser);
  return S_OK;
}

CComPtr<IVxProps> CCoQvOverlayHTML::BrowserProps() {
  if (FAILED(GetCEFObject(nullptr))) return nullptr;
  std::lock_guard lock(m_csBrowser);
  return m_cpBrowserProps;
}

void CCoQvOverlayHTML::HostChanged(IUnknown* host) {
  std::lock_guard lock(m_csBrowser);
  if (m_pHost == host) return;
  m_pHost = host;
  if (CComQIPtr<IVxCallback> callback{m_cpBrowser}; callback)
    callback->OnEvent(0, nullptr, CComBSTR(u"_on_host_changed_"), nullptr, host);
}

// ---- IQvBrowser ----
#define QV_OVERLAY_FORWARD(call)                               \
  CComPtr<IQvBrowser> browser;                                 \
  if (const HRESULT hr = GetCEFObject(&browser); FAILED(hr))   \
    return hr;                                                 \
  return browser->call

// The forwarders return the creation error when there is no browser object. GetCEFObject gives
// each call a reference of its own, so the forwarded call runs without m_csBrowser held.
STDMETHODIMP CCoQvOverlayHTML::BrowserPageLoad(BSTR text) { QV_OVERLAY_FORWARD(BrowserPageLoad(text)); }
STDMETHODIMP CCoQvOverlayHTML::BrowserHtmlDisplay(BSTR html) { QV_OVERLAY_FORWARD(BrowserHtmlDisplay(html)); }
STDMETHODIMP CCoQvOverlayHTML::BrowserCSSSet(BSTR css) { QV_OVERLAY_FORWARD(BrowserCSSSet(css)); }
STDMETHODIMP CCoQvOverlayHTML::BrowserJavascriptExecute(BSTR script) {
  QV_OVERLAY_FORWARD(BrowserJavascriptExecute(script));
}
STDMETHODIMP CCoQvOverlayHTML::BrowserClose() {
  std::lock_guard lock(m_csBrowser);
  // Closing does not make a browser: without one the answer is S_FALSE.
  return m_cpBrowser ? m_cpBrowser->BrowserClose() : S_FALSE;
}
STDMETHODIMP CCoQvOverlayHTML::BrowserCommand(eQvBrowserCommand command, BSTR params) {
  QV_OVERLAY_FORWARD(BrowserCommand(command, params));
}
STDMETHODIMP CCoQvOverlayHTML::BrowserMouseClick(QV_MOUSE_EVENT* e, eQvMouseButtons buttons, LONG up, LONG clicks) {
  QV_OVERLAY_FORWARD(BrowserMouseClick(e, buttons, up, clicks));
}
STDMETHODIMP CCoQvOverlayHTML::BrowserMouseMove(QV_MOUSE_EVENT* e, LONG leave) {
  QV_OVERLAY_FORWARD(BrowserMouseMove(e, leave));
}
STDMETHODIMP CCoQvOverlayHTML::BrowserMouseWheel(QV_MOUSE_EVENT* e, LONG dx, LONG dy) {
  QV_OVERLAY_FORWARD(BrowserMouseWheel(e, dx, dy));
}
STDMETHODIMP CCoQvOverlayHTML::BrowserKeyEvent(QV_KEY_EVENT* e) { QV_OVERLAY_FORWARD(BrowserKeyEvent(e)); }
#undef QV_OVERLAY_FORWARD

// ---- IVxProps ----
bool CCoQvOverlayHTML::AlphaParse(LPCWSTR text, double* alpha) {
  if (!text) return false;
  char16_t* end = nullptr;
  double v = wcstod(text, &end);
  if (end == text) return false;
  while (*end == u' ') ++end;
  // A bare number above 1 is read as per cent: "50" and "50%" both give 0.5, "1" gives 1.0 but
  // "1%" gives 0.01. The clamp then turns "250%" into 1.0 and a negative number into 0.
  if (*end == u'%' || v > 1.0) v /= 100.0;
  *alpha = std::clamp(v, 0.0, 1.0);
  return true;
}

QvOverlayPlacement CCoQvOverlayHTML::PlacementGet() {
  std::lock_guard lock(m_csPlacement);
  return m_placement;
}

STDMETHODIMP CCoQvOverlayHTML::PropsSet(BSTR name, BSTR value) {
  if (!IsDst(name)) {
    CComPtr<IVxProps> props = BrowserProps();
    return props ? props->PropsSet(name, value) : E_NOINTERFACE;
  }
  const std::u16string_view key(name + 4);
  std::lock_guard lock(m_csPlacement);
  QvOverlayPlacement& p = m_placement;
  // Refused text leaves the old opacity in place, since AlphaParse writes its result just on
  // success.
  if (key == u"alpha") return AlphaParse(value, &p.alpha) ? S_OK : E_INVALIDARG;
  if (key == u"x") p.x = IntOf(value);
  else if (key == u"y") p.y = IntOf(value);
  else if (key == u"w") p.width = std::max<LONG>(0, IntOf(value));
  else if (key == u"h") p.height = std::max<LONG>(0, IntOf(value));
  else if (key == u"border_width") p.border = IntOf(value);
  else return E_INVALIDARG;
  return S_OK;
}

STDMETHODIMP CCoQvOverlayHTML::PropsGet(BSTR name, BSTR* value) {
  if (!value) return E_POINTER;
  if (!IsDst(name)) {
    CComPtr<IVxProps> props = BrowserProps();
    return props ? props->PropsGet(name, value) : E_NOINTERFACE;
  }
  // An unknown "dst." key ends in S_FALSE with *value left as it was, where PropsSet answers
  // E_INVALIDARG. A returned string belongs to the caller.
  const std::u16string_view key(name + 4);
  const QvOverlayPlacement p = PlacementGet();
  std::string text;
  if (key == u"alpha") {
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%g", p.alpha);
    text = buffer;
  } else if (key == u"x") text = std::to_string(p.x);
  else if (key == u"y") text = std::to_string(p.y);
  else if (key == u"w") text = std::to_string(p.width);
  else if (key == u"h") text = std::to_string(p.height);
  else if (key == u"border_width") text = std::to_string(p.border);
  else return S_FALSE;
  *value = CComBSTR(std::u16string(text.begin(), text.end()).c_str()).Detach();
  return S_OK;
}

#define QV_OVERLAY_PROPS(call)                         \
  CComPtr<IVxProps> props = BrowserProps();            \
  return props ? props->call : E_NOINTERFACE

// These calls do not look for "dst.": such names go to the browser object like any other, and the
// overlay's own settings are not added to its list.
STDMETHODIMP CCoQvOverlayHTML::PropsGetCount(BSTR node, LONG* count) { QV_OVERLAY_PROPS(PropsGetCount(node, count)); }
STDMETHODIMP CCoQvOverlayHTML::PropsGetByIndex(BSTR node, LONG index, BSTR* name, BSTR* value, LONG* isNode) {
  QV_OVERLAY_PROPS(PropsGetByIndex(node, index, name, value, isNode));
}
STDMETHODIMP CCoQvOverlayHTML::PropsRemove(BSTR name) { QV_OVERLAY_PROPS(PropsRemove(name)); }
STDMETHODIMP CCoQvOverlayHTML::PropsInfoGet(BSTR name, eVxInfoType type, BSTR* info) {
  QV_OVERLAY_PROPS(PropsInfoGet(name, type, info));
}
STDMETHODIMP CCoQvOverlayHTML::PropsOptionGetCount(BSTR name, LONG* count) {
  QV_OVERLAY_PROPS(PropsOptionGetCount(name, count));
}
STDMETHODIMP CCoQvOverlayHTML::PropsOptionGetByIndex(BSTR name, LONG index, BSTR* value, BSTR* help) {
  QV_OVERLAY_PROPS(PropsOptionGetByIndex(name, index, value, help));
}
STDMETHODIMP CCoQvOverlayHTML::PropsOptionSetByIndex(BSTR name, LONG index) {
  QV_OVERLAY_PROPS(PropsOptionSetByIndex(name, index));
}
STDMETHODIMP CCoQvOverlayHTML::PropsOptionGet(BSTR name, LONG* index, BSTR* value, BSTR* help) {
  QV_OVERLAY_PROPS(PropsOptionGet(name, index, value, help));
}
#undef QV_OVERLAY_PROPS

// ---- the page on the frames ----
STDMETHODIMP CCoQvOverlayHTML::OnMediaReceive(LONGLONG, IUnknown* sender, IUnknown* frame, IUnknown** result) {
  CComQIPtr<IQvFrame> input(frame);
  if (!input) return E_NOINTERFACE;
  if (sender) HostChanged(sender);
  const QvOverlayPlacement at = PlacementGet();
  if (at.alpha <= 0.0) return S_OK;  // hidden: the frame passes untouched
  // Without a result pointer the page is drawn into the frame itself; with one, a full copy takes
  // the page and the input stays as it is. S_FALSE from Composite counts as success, so the copy
  // is handed over even when no page has been painted.
  if (!result) return Composite(input, at);
  CComPtr<IQvFrame> copy;
  if (const HRESULT hr = input->QvClone(eQvC_Full, static_cast<eQvCC>(0), &copy.p); FAILED(hr) || !copy)
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  const HRESULT hr = Composite(copy, at);
  if (SUCCEEDED(hr)) *result = copy.Detach();
  return hr;
}

STDMETHODIMP CCoQvOverlayHTML::ProcessFrame(IQvFrame* in, IQvFrame** out, LONG* rest, BSTR) {
  if (!in || !out) return E_POINTER;
  if (rest) *rest = 0;
  CComPtr<IUnknown> made;
  // The null sender keeps the host as it is. For a hidden overlay made stays empty, and the caller
  // gets the input frame back with a reference of its own.
  const HRESULT hr = OnMediaReceive(0, nullptr, in, &made);
  if (FAILED(hr)) return hr;
  if (!made) return in->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
  return made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(out));
}

// The page's frame at the destination size, at the frame's rate and interlace; waits at most half
// a frame for a newer paint (the last one otherwise).
CComPtr<IQvFrame> CCoQvOverlayHTML::PageFrame(const VX_AV_PROPS& frameProps, const VX_TIME& time,
                                              const QvOverlayPlacement& at) {
  CComPtr<IQvSource> source;
  if (FAILED(GetCEFObject(nullptr))) return nullptr;
  {
    // The pointer is copied under the lock and used after it: the wait below would otherwise hold
    // up browser calls of other threads.
    std::lock_guard lock(m_csBrowser);
    source = m_cpSource;
  }
  if (!source) return nullptr;
  VX_AV_PROPS want{};
  want.vidProps.fccType = eQvCC_ARGB32;
  // Each side falls back separately: "dst.w" of 640 with "dst.h" of 0 on a 1920x1080 frame asks
  // for 640 by 1080. The height is requested as a negative value; Composite takes its absolute
  // value.
  want.vidProps.nWidth = at.width > 0 ? at.width : frameProps.vidProps.nWidth;
  want.vidProps.nHeight = -(at.height > 0 ? at.height : std::abs(frameProps.vidProps.nHeight));
  want.vidProps.dblRate = frameProps.vidProps.dblRate;
  // A custom format: the frame's standard would give the page the frame's display aspect.
  want.vidProps.eInterlace = frameProps.vidProps.eInterlace;
  VidPropsRowBytesFix(&want.vidProps, false, false);
  const LONGLONG wait = static_cast<LONGLONG>(VidPropsFrameDuration(&frameProps.vidProps, 400000.0)) / 2;
  // The frame's time goes with the request, so that the page's frame information tells it.
  WCHAR timecode[64];
  TimecodeToStr(&time.tcFrame, timecode, 64, 0);
  const std::string line = "tS=" + std::to_string(time.rtStartTime) + " tE=" + std::to_string(time.rtEndTime) +
                           " flags=" + std::to_string(static_cast<LONG>(time.eFFlags)) + " TC=";
  CComBSTR hints((std::u16string(line.begin(), line.end()) + timecode).c_str());
  CComPtr<IQvFrame> page;
  if (source->SourceFrameConvertedGet(&want, wait, &page.p, hints) != S_OK) return nullptr;
  return page;
}

HRESULT CCoQvOverlayHTML::Composite(IQvFrame* target, const QvOverlayPlacement& at) {
  VX_AV_PROPS props{};
  target->QvAVPropsGet(&props, nullptr);
  VX_TIME time{};
  target->QvTimeGet(&time);
  CComPtr<IQvFrame> page = PageFrame(props, time, at);
  if (!page) return S_FALSE;  // no page painted yet
  // The sound goes in before the picture is looked at, so a page placed outside the frame is still
  // heard. A failed mix does not keep the picture off.
  PageSoundMix(target, page);
  VX_AV_PROPS pageProps{};
  page->QvAVPropsGet(&pageProps, nullptr);
  const LONG pw = pageProps.vidProps.nWidth, ph = std::abs(pageProps.vidProps.nHeight);
  const Picture source = PictureOf(page, pageProps.vidProps);
  if (!source.bytes || pw <= 0 || ph <= 0) return S_FALSE;
  const Picture picture = IsFourBytesRgb(props.vidProps) ? PictureOf(target, props.vidProps) : Picture{};
  if (picture.bytes) {
    // CPU picture of 4-byte pixels: premultiplied "over" of the page's part that falls into it.
    const LONG fw = props.vidProps.nWidth, fh = std::abs(props.vidProps.nHeight);
    // The page's rectangle cut to the frame. A page 400 wide at x = -100 gives x0 = 0, x1 = 300
    // and cw = 300, and the copy below starts 100 pixels into each page row; at x = 1800 on a 1920
    // frame 120 columns are left.
    const LONG x0 = std::max<LONG>(0, at.x), y0 = std::max<LONG>(0, at.y);
    const LONG x1 = std::min<LONG>(fw, at.x + pw), y1 = std::min<LONG>(fh, at.y + ph);
    if (x1 <= x0 || y1 <= y0) return S_FALSE;
    const LONG cw = x1 - x0, ch = y1 - y0;
    // The visible part is copied because OpacityApply changes the bytes, and the page's frame is
    // to keep its own.
    std::vector<BYTE> rows(static_cast<size_t>(cw) * ch * 4);
    for (LONG r = 0; r < ch; ++r)
      std::memcpy(rows.data() + static_cast<size_t>(r) * cw * 4,
                  source.bytes + static_cast<size_t>(y0 - at.y + r) * source.step + (x0 - at.x) * 4, cw * 4);
    OpacityApply(rows, at.alpha);
    BYTE* dst = picture.bytes + static_cast<size_t>(y0) * picture.step + x0 * 4;
    // dst is both the lower picture and the result. The blend adds the page's colour to the
    // frame's times (1 - page alpha): white at opacity 0.5 is 127 in each byte and stays 127 over
    // black.
    return ippiAlphaComp_8u_AC4R(rows.data(), cw * 4, dst, picture.step, dst, picture.step, IppiSize{cw, ch},
                                 ippAlphaOverPremul) == ippStsNoErr
               ? S_OK
               : E_FAIL;
  }
  // Other formats and GPU frames: the frame's own overlay, of the page with straight alpha.
  VX_AV_PROPS straightProps = pageProps;
  straightProps.vidProps.fccType = eQvCC_ARGB32;
  straightProps.vidProps.nRowBytes = pw * 4;
  CComPtr<IUnknown> made;
  IQvFactory* factory = QvFactory_Get();
  if (!factory || FAILED(factory->QvFrameCreateFromMem(&straightProps, 0, 0, 0, &made, CComBSTR(u"no_fill=true"))))
    return E_OUTOFMEMORY;
  CComQIPtr<IQvFrame> straight(made);
  const Picture out = PictureOf(straight, straightProps.vidProps);
  if (!out.bytes) return E_OUTOFMEMORY;
  for (LONG r = 0; r < ph; ++r) {
    BYTE* row = out.bytes + static_cast<size_t>(r) * out.step;
    const BYTE* in = source.bytes + static_cast<size_t>(r) * source.step;
    // Unpremultiply gets a multiple of four pixels and the loop finishes the rest: a width of 1922
    // splits into 1920 and 2.
    const INT whole = pw & ~3;
    if (whole) Unpremultiply(row, in, whole);
    for (INT i = whole; i < pw; ++i) {
      const BYTE a = in[i * 4 + 3];
      // Colour times 255 over alpha, with a / 2 added to round: 64 at alpha 128 gives (16320 + 64)
      // / 128 = 128. A colour above its alpha is held at 255; at alpha 0 it is copied, which
      // avoids a division by zero.
      for (int c = 0; c < 3; ++c)
        row[i * 4 + c] = a ? static_cast<BYTE>(std::min(255, (in[i * 4 + c] * 255 + a / 2) / a)) : in[i * 4 + c];
      row[i * 4 + 3] = a;
    }
  }
  // The opacity goes in here, as the straight picture has not been scaled by it. The whole page is
  // passed with its corner, unclipped.
  return target->QvOverlay(straight, nullptr, at.x, at.y, at.alpha, nullptr);
}
