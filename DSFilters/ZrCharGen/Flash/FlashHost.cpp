/*
 * Brings the Flash control up without a visible window and turns its invalidations into frames.
 * CreateControl keeps a fixed order: hidden window, control, activation and loading, size probe,
 * Resize, first whole draw. The control obtains its timer, DirectDraw and browser objects through
 * QueryService, and later calls work on those same objects. RenderFrame ticks the timer,
 * InvalidateRect queues what the tick changed, and DrawRects paints the queue into the surface
 * that GetFrame copies out; m_renderLock covers these steps. DestroyControl takes the control,
 * window and substitutes down, after which CreateControl can run again.
 */
#include "Flash/FlashHost.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <strings.h>

#include "Base/VxSynchro.h"
#include "Flash/FlashObject.h"
#include "com/persistinit.h"
#include "com/propbag.h"
#include "ddraw.h"
#include "win/utf.h"
#include "wingdi.h"

namespace {

constexpr int kFallbackWidth = 320, kFallbackHeight = 240;
// 16,777,216 pixels: 4096 x 4096 just passes the size checks, 4098 x 4096 does not.
constexpr ULONGLONG kMaxPixels = 0x1000000;
constexpr size_t kMaxDirtyRects = 0x7FFFFFF;
constexpr DWORD kProbePauseMs = 40;
constexpr DWORD kStreamWaitMs = 10'000, kStreamStepMs = 40;
constexpr UINT kClassStyle = 0x0008 | 0x0002 | 0x0001;  // CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW
constexpr INT kColorWindow = 5;
constexpr DWORD kAmbientFlags = QACONTAINER_USERMODE | QACONTAINER_MESSAGEREFLECT | QACONTAINER_SUPPORTSMNEMONICS;

// 551 gives 552, and 552 stays 552. Resize refuses odd sides, so sizes from outside pass through
// here before they are stored as defaults.
int RoundUpToEven(UINT value) { return static_cast<int>((value + 1) & ~1u); }

// A step's status as the site passes it on: S_OK goes on, a positive status counts as E_FAIL.
HRESULT StepResult(HRESULT hr) { return hr > 0 ? E_FAIL : hr; }

// HRESULT_FROM_WIN32(0) would be S_OK, so a failure that left no error code becomes E_FAIL.
// Callers clear the last error first, so that an older code is not reported.
HRESULT LastErrorOrFail() {
  const DWORD error = GetLastError();
  return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

// A variable of the movie as text; empty when the movie has none.
std::string MovieVariable(IShockwaveFlash* flash, const char16_t* name) {
  CComBSTR value;
  if (flash->GetVariable(CComBSTR(name), &value) != S_OK || !value) return {};
  return corvane::win::ToUtf8(value.m_str);
}

// A decimal size the stream player published, rounded half away from zero and up to even; 0 when
// it does not read as a positive number.
int StreamDimension(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it can't use, so "853 px" reads as 853 and comes out as
  // 854; text without a number leaves `end` at the start. The form !(value > 0) also turns away
  // NaN, and the upper limit keeps the cast to UINT in range.
  if (end == text.c_str() || !(value > 0) || value > 65536) return 0;
  return RoundUpToEven(static_cast<UINT>(std::round(value)));
}

// WaitForStreamSize takes this word, in any letter case, as a status not yet set and goes on
// waiting.
bool IsUndefined(const std::string& text) { return strcasecmp(text.c_str(), "undefined") == 0; }

}  // namespace

CFlashHost::CFlashHost() { InitializeCriticalSection(&m_renderLock); }

CFlashHost::~CFlashHost() {
  // The control is released before the substitutes it may still be using, and the lock is deleted
  // last.
  m_control.Release();
  m_browserWindow.Release();
  m_browser.Release();
  m_timerService.Release();
  m_directDraw.Release();
  DeleteCriticalSection(&m_renderLock);
}

HRESULT CFlashHost::FinalConstruct() {
  // The free-threaded marshaler is aggregated into the site and answers for IMarshal in the COM
  // map, so threads of this process in other apartments get direct pointers instead of proxies.
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CFlashHost::FinalRelease() {
  // Also covers a site that is released without DestroyControl; the call does nothing when the
  // window and class are already gone.
  DestroyHiddenWindow();
  m_marshaler.Release();
}

// ---- creation and activation ----

STDMETHODIMP CFlashHost::CreateControl(IUnknown* init, DWORD, IShockwaveFlash** control) {
  if (!init) return E_INVALIDARG;
  // The window marks a site in use. It stays after a later step fails, so another attempt needs
  // DestroyControl first.
  if (m_window) return E_FAIL;
  if (control) *control = nullptr;
  m_renderCalls = m_idleCalls = 0;
  HRESULT hr = CreateHiddenWindow();
  if (FAILED(hr)) return hr;
  hr = CoCreateInstance(CLSID_ShockwaveFlash, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                        reinterpret_cast<void**>(&m_control));
  if (FAILED(hr) || !m_control) return FLASH_E_NOCONTROL;
  hr = Activate(init);
  if (FAILED(hr)) return hr;
  // The holder is filled only once the control has asked for ITimerService. Without it there is
  // nothing to tick, and the size comes from the defaults or the fallback.
  if (!m_timerService.IsEmpty()) ProbeMovieSize();
  if (m_autoSize) AutoViewSize(&m_viewWidth, &m_viewHeight);
  // Activation ran with the view size known before it, 0 x 0 on a first automatic run. This passes
  // the final rectangle to the control and creates the surface that DrawWholeView needs.
  hr = Resize();
  if (FAILED(hr)) return hr;
  if (CComQIPtr<IOleControl> oleControl{m_control}) oleControl->FreezeEvents(FALSE);
  DrawWholeView();
  if (control) m_control->QueryInterface(IID_IShockwaveFlash, reinterpret_cast<void**>(control));
  return S_OK;
}

// A message-only window of a class named after the site, sized as the view will be.
HRESULT CFlashHost::CreateHiddenWindow() {
  char name[16];
  // Four characters, eight hex digits and the terminator make 13 of the 16. A site whose address
  // ends in 0012ABCD gets "ATL:0012ABCD"; only the low 32 bits of the address count.
  std::snprintf(name, sizeof name, "ATL:%8.8X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
  m_className.assign(name, name + std::char_traits<char>::length(name));
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = kClassStyle;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(kColorWindow + 1));
  windowClass.lpszClassName = m_className.c_str();
  SetLastError(0);
  // A class already registered under this name is used as it is.
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return LastErrorOrFail();
  int width = m_viewWidth, height = m_viewHeight;
  // The automatic size is settled only after activation, so the window starts with the default
  // size, or 320 x 240 unless both default sides are set.
  if (m_autoSize) {
    width = m_defaultWidth && m_defaultHeight ? m_defaultWidth : kFallbackWidth;
    height = m_defaultWidth && m_defaultHeight ? m_defaultHeight : kFallbackHeight;
  }
  SetLastError(0);
  m_window = CreateWindowExW(0, m_className.c_str(), u"~[ FlashHost ]~", 0, 0, 0, width, height, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
  return m_window ? S_OK : LastErrorOrFail();
}

void CFlashHost::DestroyHiddenWindow() {
  // The window goes first, because Windows does not unregister a class that still has one.
  if (m_window) DestroyWindow(m_window);
  m_window = nullptr;
  if (!m_className.empty()) UnregisterClassW(m_className.c_str(), nullptr);
  m_className.clear();
}

HRESULT CFlashHost::Activate(IUnknown* init) {
  // The site must be known to the control before it loads, and the movie must be loaded before the
  // in-place verb runs.
  HRESULT hr = QuickActivate();
  if (FAILED(hr)) return hr;
  hr = LoadControl(init);
  if (FAILED(hr)) return hr;
  CComQIPtr<IOleObject> object(m_control);
  if (!object) return E_NOINTERFACE;
  const RECT position{0, 0, m_viewWidth, m_viewHeight};
  // While the verb runs, InvalidateRect drops what it is given; CreateControl draws the whole view
  // afterwards anyway.
  m_activating = true;
  hr = object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, this, 0, m_window, &position);
  m_activating = false;
  if (hr != S_OK) return StepResult(hr);
  CComQIPtr<IPropertyBag> bag(init);
  CComVariant rtmp;
  // Only an item whose property bag has an "rtmp" entry waits for a size, and only if there is a
  // timer service to tick. Items loaded from a stream object return at once.
  if (bag && bag->Read(u"rtmp", &rtmp, nullptr) == S_OK && !m_timerService.IsEmpty()) return WaitForStreamSize();
  return S_OK;
}

// The site's own interfaces in the container record; events stay frozen until the view is sized.
HRESULT CFlashHost::QuickActivate() {
  if (CComQIPtr<IOleControl> oleControl{m_control}) oleControl->FreezeEvents(TRUE);
  CComQIPtr<IQuickActivate> quick(m_control);
  if (!quick) return E_NOINTERFACE;
  QACONTAINER container{};
  container.cbSize = sizeof container;
  // From this pointer the control can query the site's other interfaces, IServiceProvider
  // included, so substitutes may be requested before QuickActivate returns.
  container.pClientSite = this;
  container.pAdviseSink = this;
  container.pPropertyNotifySink = this;
  container.dwAmbientFlags = kAmbientFlags;
  container.colorFore = 0;
  container.colorBack = 0xFFFFFF;
  QACONTROL answer{};
  answer.cbSize = sizeof answer;
  const HRESULT hr = quick->QuickActivate(&container, &answer);
  return hr == S_OK ? S_OK : StepResult(hr);
}

HRESULT CFlashHost::LoadControl(IUnknown* init) {
  HRESULT hr = E_NOINTERFACE;
  // The bag is tried first. An object that offers both interfaces is loaded as a bag only, and one
  // that offers neither ends as E_NOINTERFACE.
  if (CComQIPtr<IPropertyBag> bag{init}) {
    if (CComQIPtr<IPersistPropertyBag> persist{m_control}) hr = persist->Load(bag, nullptr);
  } else if (CComQIPtr<IStream> stream{init}) {
    // The stream may have been read before, so loading starts from its beginning.
    stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
    if (CComQIPtr<IPersistStreamInit> persist{m_control}) hr = persist->Load(stream);
  }
  return hr == S_OK ? S_OK : StepResult(hr);
}

// A stream player learns its picture size from the stream: the timer is ticked until the movie
// publishes it (or its status tells that none will come), for at most ten seconds.
HRESULT CFlashHost::WaitForStreamSize() {
  CComQIPtr<IShockwaveFlash> flash(m_control);
  if (!flash) return E_NOINTERFACE;
  // 10,000 ms in steps of 40 ms make at most 250 passes. Only the pauses are counted, so slow
  // ticks lengthen the real wait.
  for (DWORD waited = 0; waited < kStreamWaitMs; waited += kStreamStepMs) {
    if (Timer timer = OleTimer(false)) timer->Tick();
    const std::string width = MovieVariable(flash, u"videoProps.width");
    if (!width.empty()) {
      const std::string height = MovieVariable(flash, u"videoProps.height");
      // A side that does not read as a size gives 0 and leaves the earlier default in place; the
      // wait still ends with S_OK.
      if (const int w = StreamDimension(width)) m_defaultWidth = w;
      if (const int h = height.empty() ? 0 : StreamDimension(height)) m_defaultHeight = h;
      return S_OK;
    }
    const std::string status = MovieVariable(flash, u"statusProps");
    if (!status.empty() && !IsUndefined(status)) return S_OK;
    Sleep(kStreamStepMs);
  }
  return FLASH_E_STREAMSIZE;
}

// The control invalidates the whole movie on its first two ticks: the second one's rectangles give
// the movie's size.
void CFlashHost::ProbeMovieSize() {
  m_probedWidth = m_probedHeight = 0;
  Timer timer = OleTimer(false);
  if (!timer) return;
  // This tick runs with m_probing off, so its rectangles are queued but not measured. Only those
  // of the tick after the pause set the probed size.
  timer->Tick();
  Sleep(kProbePauseMs);
  m_probing = true;
  timer->Tick();
  m_probing = false;
}

void CFlashHost::AutoViewSize(int* width, int* height) const {
  // A default size wins over the probed one, and 320 x 240 is the last resort. Each source counts
  // only when both of its sides are nonzero, so a width never comes from one and a height from
  // another.
  if (m_defaultWidth && m_defaultHeight) {
    *width = m_defaultWidth;
    *height = m_defaultHeight;
  } else if (m_control && m_probedWidth && m_probedHeight) {
    *width = m_probedWidth;
    *height = m_probedHeight;
  } else {
    *width = kFallbackWidth;
    *height = kFallbackHeight;
  }
}

STDMETHODIMP CFlashHost::DestroyControl() {
  if (m_control) {
    // The control is deactivated, closed without saving and told to forget its site before the
    // last reference here goes. Clearing the client site lets go of the reference the control
    // holds on this object, which would otherwise keep both alive.
    if (CComQIPtr<IOleInPlaceObjectWindowless> inPlace{m_control}) inPlace->InPlaceDeactivate();
    if (CComQIPtr<IOleObject> object{m_control}) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
    }
    m_control.Release();
  }
  m_browserWindow.Release();
  m_browser.Release();
  m_timerService.Release();
  m_directDraw.Release();
  DestroyHiddenWindow();
  // The event, window and message belong to the run that ends here. Sizes, the rendering switch
  // and the script handler are kept for the next CreateControl.
  m_frameEvent = nullptr;
  m_notifyWindow = nullptr;
  m_notifyMessage = 0;
  m_dirtyRects.clear();
  return S_OK;
}

// ---- sizes ----

STDMETHODIMP CFlashHost::SetDefaultSize(UINT width, UINT height) {
  // The product is formed in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass.
  if (!width || !height || static_cast<ULONGLONG>(width) * height > kMaxPixels) return E_INVALIDARG;
  m_defaultWidth = RoundUpToEven(width);
  m_defaultHeight = RoundUpToEven(height);
  return S_OK;
}

STDMETHODIMP CFlashHost::SetViewSize(UINT width, UINT height) {
  int w = 0, h = 0;
  // 0 x 0 returns the view to automatic sizing; a single zero side is refused below.
  if (width == 0 && height == 0) {
    m_autoSize = true;
    AutoViewSize(&w, &h);
  } else {
    // OR-ing the sides tests both for oddness at once: 640 | 481 is odd, so that pair is refused.
    if (!width || !height || (width | height) & 1 || static_cast<ULONGLONG>(width) * height > kMaxPixels)
      return E_INVALIDARG;
    m_autoSize = false;
    w = static_cast<int>(width);
    h = static_cast<int>(height);
  }
  if (w == m_viewWidth && h == m_viewHeight) return S_OK;
  m_viewWidth = w;
  m_viewHeight = h;
  return Resize();
}

STDMETHODIMP CFlashHost::GetViewSize(BOOL natural, int* width, int* height) {
  if (!width || !height) return E_POINTER;
  if (!natural) {
    const bool set = m_viewWidth && m_viewHeight;
    *width = set ? m_viewWidth : kFallbackWidth;
    *height = set ? m_viewHeight : kFallbackHeight;
    return S_OK;
  }
  // The movie's own size: the default pair, else what the probe measured. S_FALSE tells that
  // neither is known yet, and the outputs then hold at least one zero.
  const bool set = m_defaultWidth && m_defaultHeight;
  *width = set ? m_defaultWidth : m_probedWidth;
  *height = set ? m_defaultHeight : m_probedHeight;
  return *width && *height ? S_OK : S_FALSE;
}

HRESULT CFlashHost::Resize() {
  // Without a control the size is only remembered; CreateControl calls Resize again once there is
  // one.
  if (!m_control) return S_OK;
  CComQIPtr<IOleInPlaceObjectWindowless> inPlace(m_control);
  if (!inPlace) return E_NOINTERFACE;
  const RECT view{0, 0, m_viewWidth, m_viewHeight};
  const HRESULT hr = inPlace->SetObjectRects(&view, &view);
  if (hr != S_OK) return StepResult(hr);
  // Called for its effect: it makes the DirectDraw object if the control has not asked for it,
  // since DrawingSurface only looks up an existing one.
  DirectDraw();
  if (!m_viewWidth || !m_viewHeight || (m_viewWidth | m_viewHeight) & 1) return E_INVALIDARG;
  Surface surface = DrawingSurface();
  return surface ? surface->Resize(m_viewWidth, m_viewHeight) : E_FAIL;
}

// ---- drawing ----

void CFlashHost::DrawWholeView() {
  Surface surface = DrawingSurface();
  CComQIPtr<IViewObject> view(m_control);
  if (!surface || !view) return;
  HDC dc = nullptr;
  surface->GetDC(&dc);
  HRGN clip = CreateRectRgn(0, 0, m_viewWidth, m_viewHeight);
  SelectClipRgn(dc, clip);
  // SelectClipRgn works on a copy of the region, so it can be deleted straight away.
  DeleteObject(clip);
  // The null bounds are allowed because the control is active in place without a window: it draws
  // at the rectangle Resize gave it through SetObjectRects.
  view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0);
  SelectClipRgn(dc, nullptr);
}

// Each invalidated rectangle is drawn clipped to itself, in the order the control gave them.
void CFlashHost::DrawRects(HDC dc, IViewObject* view) {
  for (const RECT& r : m_dirtyRects) {
    HRGN clip = CreateRectRgn(r.left, r.top, r.right, r.bottom);
    SelectClipRgn(dc, clip);
    DeleteObject(clip);
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, nullptr, nullptr, nullptr, 0);
  }
  // The DC belongs to the surface and is used again, so the last clip must not stay in it.
  SelectClipRgn(dc, nullptr);
  m_dirtyRects.clear();
}

STDMETHODIMP CFlashHost::InvalidateRect(LPCRECT rect, BOOL) {
  if (!rect || m_activating) return S_OK;
  if (m_probing) {
    // With 551 or 552 as the right edge this gives 552 - 2 = 550. The comparison keeps the widest
    // rectangle of the tick.
    if (rect->right > m_probedWidth) m_probedWidth = RoundUpToEven(static_cast<UINT>(rect->right)) - 2;
    if (rect->bottom > m_probedHeight) m_probedHeight = RoundUpToEven(static_cast<UINT>(rect->bottom)) - 2;
  }
  if (m_dirtyRects.size() >= kMaxDirtyRects) return S_OK;
  // No C++ exception may cross the COM call back into the control. When memory runs out the
  // rectangle is lost and the call still succeeds.
  try {
    m_dirtyRects.push_back(*rect);
  } catch (const std::bad_alloc&) {
  }
  return S_OK;
}

STDMETHODIMP CFlashHost::RenderFrame() {
  if (!m_enabled) return S_FALSE;
  if (m_timerService.IsEmpty()) return E_FAIL;
  // Keeps the tick, the drawing and GetFrame's copy apart from each other and from calls that
  // change the timer.
  CAutoCS lock(&m_renderLock);
  ++m_renderCalls;
  if (Timer timer = OleTimer(false); timer && timer->Enabled() && timer->HasSink()) {
    // The tick makes the movie advance, and the control answers through InvalidateRect on this
    // site, which fills m_dirtyRects before the test below.
    timer->Tick();
    timer->StopIfDone();
  }
  // Nothing changed, so the surface still holds the last frame; neither the event nor the message
  // is sent.
  if (m_dirtyRects.empty()) {
    ++m_idleCalls;
    return S_FALSE;
  }
  Surface surface = DrawingSurface();
  CComQIPtr<IViewObject> view(m_control);
  if (!surface || !view) return E_FAIL;
  HDC dc = nullptr;
  surface->GetDC(&dc);
  DrawRects(dc, view);
  if (m_frameEvent) SetEvent(m_frameEvent);
  if (m_notifyWindow) PostMessageW(m_notifyWindow, m_notifyMessage, 0, 0);
  return S_OK;
}

STDMETHODIMP CFlashHost::GetFrame(BYTE* buffer, DWORD format, int stride) {
  // Without a clock semaphore nobody else drives the movie, so each read first renders a step. A
  // result other than S_OK is passed on and the buffer stays untouched. With a semaphore, or with
  // rendering off, the present surface is copied as it is.
  if (m_enabled && m_noClock) {
    if (m_timerService.IsEmpty()) return S_FALSE;
    const HRESULT hr = RenderFrame();
    if (hr != S_OK) return hr;
  }
  if (!buffer) return S_OK;
  CAutoCS lock(&m_renderLock);
  Surface surface = DrawingSurface();
  if (!surface) return E_FAIL;
  return surface->CopyFrameTo(buffer, format, stride);
}

// ---- background, clock, timer, rendering ----

STDMETHODIMP CFlashHost::SetBackgroundColor(DWORD argb) {
  Surface surface = DrawingSurface();
  if (!surface) return E_FAIL;
  surface->SetFillValue(argb);
  // The new fill value shows only once the movie is drawn again.
  DrawWholeView();
  return S_OK;
}

STDMETHODIMP CFlashHost::GetBackgroundColor(DWORD* argb) {
  if (!argb) return E_POINTER;
  Surface surface = DrawingSurface();
  *argb = surface ? surface->GetFillValue() : 0;
  return surface ? S_OK : E_FAIL;
}

STDMETHODIMP CFlashHost::SetClock(IReferenceClock* clock, HANDLE semaphore) {
  const bool hasService = !m_timerService.IsEmpty();
  if (hasService) {
    CAutoCS lock(&m_renderLock);
    if (Timer timer = OleTimer(true)) timer->AttachClock(clock, semaphore);
  }
  // Set even when there is no timer yet, because GetFrame decides by it whether to render. S_FALSE
  // then tells that the clock was attached to nothing.
  m_noClock = semaphore == nullptr;
  return hasService ? S_OK : S_FALSE;
}

STDMETHODIMP CFlashHost::ResetTimer() {
  CAutoCS lock(&m_renderLock);
  if (Timer timer = OleTimer(false)) timer->ResetElapsed();
  return S_OK;
}

STDMETHODIMP CFlashHost::SetTickListener(IUnknown* listener) {
  // Removing a listener where no timer can exist is no error; setting one is.
  if (m_timerService.IsEmpty()) return listener ? E_FAIL : S_OK;
  CComQIPtr<IFlashAudioPut> sound(listener);
  if (listener && !sound) return E_NOINTERFACE;
  CAutoCS lock(&m_renderLock);
  if (Timer timer = OleTimer(true)) timer->SetListener(sound);
  return S_OK;
}

STDMETHODIMP CFlashHost::GetFrameInterval(int* milliseconds) {
  if (!milliseconds) return E_POINTER;
  if (!m_control || m_timerService.IsEmpty()) return E_FAIL;
  Timer timer = OleTimer(false);
  *milliseconds = timer ? static_cast<int>(timer->GetInterval()) : 0;
  return S_OK;
}

STDMETHODIMP CFlashHost::EnableRendering(BOOL enable) {
  if (!m_control) return E_FAIL;
  const bool on = enable != FALSE;
  const bool changed = on != m_enabled;
  m_enabled = on;
  // Only a real change reaches the timer, and the timer is made here if the service has none yet.
  if (changed && !m_timerService.IsEmpty()) {
    CAutoCS lock(&m_renderLock);
    if (Timer timer = OleTimer(true); timer && timer->Enabled() != on) timer->SetEnabled(on);
  }
  return S_OK;
}

STDMETHODIMP CFlashHost::SetKeepPremultiplied(BOOL keep) {
  m_keepPremultiplied = keep != FALSE;
  if (Surface surface = DrawingSurface()) surface->SetKeepPremultiplied(m_keepPremultiplied);
  return S_OK;
}

STDMETHODIMP CFlashHost::SetFrameEvent(HANDLE event) {
  m_frameEvent = event;
  return S_OK;
}

STDMETHODIMP CFlashHost::SetNotifyWindow(HWND window, UINT message) {
  // A null or dead window turns the notification off and clears the message as well.
  const bool valid = window && IsWindow(window);
  m_notifyWindow = valid ? window : nullptr;
  m_notifyMessage = valid ? message : 0;
  return S_OK;
}

STDMETHODIMP CFlashHost::SetScriptHandler(CFlashExternalCall* handler) {
  m_scriptHandler = handler;
  CComPtr<CComObject<CHTMLWindow2>> window;
  // A browser window that already exists gets the new handler now; one made later receives it in
  // QueryService.
  window.Attach(m_browserWindow.Get());
  if (window) window->SetScriptHandler(handler);
  return S_OK;
}

// ---- the substitutes ----

CFlashHost::Surface CFlashHost::DrawingSurface() const {
  CComPtr<CComObject<CDirectDraw3>> directDraw;
  // Attach takes over the reference that comes from Get, without a further AddRef, and the local
  // pointer gives it back on return.
  directDraw.Attach(m_directDraw.Get());
  return directDraw ? directDraw->Surface() : Surface();
}

CFlashHost::Timer CFlashHost::OleTimer(bool make) const {
  CComPtr<CComObject<CTimerService>> service;
  service.Attach(m_timerService.Get());
  if (!service) return Timer();
  // CreateTimer leaves the timer in the service, where the return below fetches it; the local
  // pointer only drops the extra reference.
  if (make && !service->Timer()) {
    CComPtr<ITimer> made;
    service->CreateTimer(nullptr, &made);
  }
  return service->Timer();
}

// The DirectDraw substitute, made on first use with the site's choice of premultiplied frames.
CComPtr<CComObject<CDirectDraw3>> CFlashHost::DirectDraw() {
  if (m_directDraw.IsEmpty()) {
    CComPtr<CComObject<CDirectDraw3>> made;
    if (SUCCEEDED(FlashCreateObject(made))) {
      // A choice made before the surface existed is applied before the object is put in the
      // holder.
      if (Surface surface = made->Surface()) surface->SetKeepPremultiplied(m_keepPremultiplied);
      m_directDraw.Set(made);
    }
  }
  CComPtr<CComObject<CDirectDraw3>> directDraw;
  directDraw.Attach(m_directDraw.Get());
  return directDraw;
}

namespace {

// The object in `holder`, made on first use (`made` runs once on the new object), asked for `riid`.
template <class T, class Made>
HRESULT HandOut(CAutoObjLocked<CComObject<T>>* holder, REFIID riid, void** object, Made made) {
  if (holder->IsEmpty()) {
    CComPtr<CComObject<T>> fresh;
    const HRESULT hr = FlashCreateObject(fresh);
    if (FAILED(hr)) return hr;
    // The new object is set up before it enters the holder, so nobody can fetch it without its
    // script handler.
    made(fresh.p);
    holder->Set(fresh);
  }
  CComPtr<CComObject<T>> kept;
  kept.Attach(holder->Get());
  return kept ? kept->QueryInterface(riid, object) : E_FAIL;
}

}  // namespace

STDMETHODIMP CFlashHost::QueryService(REFGUID service, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // The control must name the same id as service and as interface; a mixed request is refused even
  // when both ids are known here.
  if (!IsEqualGUID(service, riid)) return E_NOTIMPL;
  if (IsEqualGUID(service, IID_IDirectDraw3)) {
    CComPtr<CComObject<CDirectDraw3>> directDraw = DirectDraw();
    return directDraw ? directDraw->QueryInterface(riid, object) : E_OUTOFMEMORY;
  }
  if (IsEqualGUID(service, IID_IHTMLWindow2))
    return HandOut(&m_browserWindow, riid, object, [this](CComObject<CHTMLWindow2>* window) {
      if (m_scriptHandler) window->SetScriptHandler(m_scriptHandler);
    });
  // Both ids lead to one object in m_browser, whichever is asked for first.
  if (IsEqualGUID(service, IID_IWebBrowser) || IsEqualGUID(service, IID_IWebBrowserApp))
    return HandOut(&m_browser, riid, object, [](CComObject<CWebBrowserApp>*) {});
  if (IsEqualGUID(service, IID_ITimerService))
    return HandOut(&m_timerService, riid, object, [](CComObject<CTimerService>*) {});
  return E_NOTIMPL;
}

// ---- the site towards the control ----

STDMETHODIMP CFlashHost::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

// The module's type library does not describe the control's events.
STDMETHODIMP CFlashHost::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return TYPE_E_ELEMENTNOTFOUND;
}

STDMETHODIMP CFlashHost::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = m_window;
  return S_OK;
}

STDMETHODIMP CFlashHost::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                          LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
  if (!frame || !document || !position || !clip || !info) return E_POINTER;
  *frame = this;
  // An interface handed out through an out parameter carries its own reference, which the control
  // releases. The null document window means that the frame serves as the document window too.
  AddRef();
  *document = nullptr;
  *position = *clip = RECT{0, 0, m_viewWidth, m_viewHeight};
  info->cb = sizeof(OLEINPLACEFRAMEINFO);
  info->fMDIApp = FALSE;
  info->hwndFrame = m_window;
  info->haccel = nullptr;
  info->cAccelEntries = 0;
  return S_OK;
}

STDMETHODIMP CFlashHost::OnInPlaceActivateEx(BOOL* noRedraw, DWORD) {
  if (noRedraw) *noRedraw = FALSE;
  return S_OK;
}

STDMETHODIMP CFlashHost::GetDC(LPCRECT, DWORD, HDC* dc) {
  Surface surface = DrawingSurface();
  // There is no surface before DirectDraw has been made, by the control's own request or by
  // Resize.
  if (!surface) return E_FAIL;
  return surface->GetDC(dc);
}

STDMETHODIMP CFlashHost::ReleaseDC(HDC dc) {
  Surface surface = DrawingSurface();
  if (!surface) return E_FAIL;
  surface->ReleaseDC(dc);
  return S_OK;
}
