// The simulated Shockwave Flash control: created by class, loaded from a property bag or from its
// saved state (which may hold the movie itself), and saved again; its playhead, properties and
// variables through IShockwaveFlash. Its creation fails when the script table's "create" fault is
// due.
#include <cctype>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Flash/FlashControl.h"
#include "Flash/FlashPlayer.h"
#include "Flash/FlashScript.h"
#include "Flash/FlashSoundTrack.h"
#include "Flash/FlashState.h"
#include "FlashWaveOut.h"
#include "atlbase.h"
#include "atlcom.h"
#include "com/module.h"
#include "com/mshtml.h"
#include "com/oleembed.h"
#include "com/oletimer.h"
#include "com/persistinit.h"
#include "ddraw.h"
#include "objbase.h"
#include "win/utf.h"
#include "wingdi.h"

namespace corvane::flash {
namespace {

// The properties the control reads from a bag, in the order it saves them.
constexpr const char16_t* kBagProperties[] = {u"Movie", u"FlashVars", u"rtmp", u"Loop", u"Scale", u"WMode"};

std::string Utf8(BSTR text) { return text ? corvane::win::ToUtf8(text) : std::string(); }

std::string VariantText(const VARIANT& value) {
  switch (value.vt) {
    case VT_BSTR:
      return Utf8(value.bstrVal);
    case VT_I2:
      return std::to_string(value.iVal);
    case VT_I4:
      return std::to_string(value.lVal);
    case VT_BOOL:
      return value.boolVal ? "-1" : "0";
    default:
      return {};
  }
}

// A "Loop" value that turns looping off: 0 as the control saves it, or "false" as a page writes it.
bool LoopTextIsOff(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "0" || lower == "false";
}

// The main timeline, the only one a movie of the kit has.
bool IsMainTimeline(const std::u16string_view target) {
  return target.empty() || target == u"/" || target == u"_root" || target == u"_level0";
}

// The browser service the control asks its site for, under the identifier of the interface it wants.
constexpr IID kWebBrowserApp = corvane::com::GuidFromText("0002DF05-0000-0000-C000-000000000046");

// The site's timer calls back at the movie's frame interval, in whole milliseconds (12 frames a
// second when a movie declares no rate).
LONG FrameIntervalMs(double frameRate) {
  const double rate = frameRate > 0 ? frameRate : 12.0;
  return std::max<LONG>(1, static_cast<LONG>(1000.0 / rate + 0.5));
}

VARIANT Milliseconds(LONG ms) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = ms;
  return v;
}

HRESULT ReadStream(IStream* stream, std::vector<uint8_t>* bytes) {
  uint8_t block[1 << 14];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(block, sizeof block, &read);
    if (FAILED(hr)) return hr;
    bytes->insert(bytes->end(), block, block + read);
    if (read == 0 || hr == S_FALSE) return S_OK;
  }
}

class ATL_NO_VTABLE CShockwaveFlash : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CShockwaveFlash, &CLSID_ShockwaveFlash>,
                                      public IShockwaveFlash,
                                      public IPersistPropertyBag,
                                      public IPersistStreamInit,
                                      public IQuickActivate,
                                      public IOleObject,
                                      public IOleInPlaceObjectWindowless,
                                      public IOleControl,
                                      public IViewObject,
                                      public ITimerSink {
 public:
  DECLARE_NOT_AGGREGATABLE(CShockwaveFlash)
  BEGIN_COM_MAP(CShockwaveFlash)
  COM_INTERFACE_ENTRY(IShockwaveFlash)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY(IPersistPropertyBag)
  COM_INTERFACE_ENTRY(IPersistStreamInit)
  COM_INTERFACE_ENTRY2(IPersist, IPersistPropertyBag)
  COM_INTERFACE_ENTRY(IQuickActivate)
  COM_INTERFACE_ENTRY(IOleObject)
  COM_INTERFACE_ENTRY(IOleInPlaceObjectWindowless)
  COM_INTERFACE_ENTRY(IOleInPlaceObject)
  COM_INTERFACE_ENTRY2(IOleWindow, IOleInPlaceObjectWindowless)
  COM_INTERFACE_ENTRY(IOleControl)
  COM_INTERFACE_ENTRY(IViewObject)
  COM_INTERFACE_ENTRY(ITimerSink)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    unsigned long code = 0;
    return FlashFaults().Fails("create", &code) ? E_FAIL : S_OK;
  }

  // ---- IDispatch: no type information ----
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // ---- IShockwaveFlash: the playhead ----
  STDMETHOD(Rewind)() override { return OnMovie([](FlashPlayer& p) { p.GotoFrame(0); }); }
  STDMETHOD(GotoFrame)(LONG frame) override { return OnMovie([frame](FlashPlayer& p) { p.GotoFrame(frame); }); }
  STDMETHOD(Stop)() override { return OnMovie([](FlashPlayer& p) { p.Stop(); }); }
  STDMETHOD(Play)() override { return OnMovie([](FlashPlayer& p) { p.Play(); }); }
  STDMETHOD(IsPlaying)(VARIANT_BOOL* playing) override {
    if (!playing) return E_POINTER;
    return OnMovie([playing](FlashPlayer& p) { *playing = p.Playing() ? VARIANT_TRUE : VARIANT_FALSE; });
  }
  STDMETHOD(get_TotalFrames)(LONG* frames) override {
    if (!frames) return E_POINTER;
    return OnMovie([frames](FlashPlayer& p) { *frames = p.TotalFrames(); });
  }
  STDMETHOD(get_FrameNum)(LONG* frame) override {
    if (!frame) return E_POINTER;
    return OnMovie([frame](FlashPlayer& p) { *frame = p.Frame(); });
  }
  STDMETHOD(put_FrameNum)(LONG frame) override { return GotoFrame(frame); }
  STDMETHOD(TGotoFrame)(BSTR target, LONG frame) override {
    if (!IsMainTimeline(target ? target : u"")) return E_FAIL;
    return GotoFrame(frame);
  }
  STDMETHOD(TGotoLabel)(BSTR target, BSTR label) override {
    if (!label) return E_INVALIDARG;
    if (!IsMainTimeline(target ? target : u"")) return E_FAIL;
    bool found = false;
    const HRESULT hr = OnMovie([&](FlashPlayer& p) { found = p.GotoLabel(Utf8(label)); });
    return FAILED(hr) ? hr : found ? S_OK : E_FAIL;
  }

  // ---- IShockwaveFlash: properties ----
  STDMETHOD(get_Loop)(VARIANT_BOOL* loop) override {
    if (!loop) return E_POINTER;
    ObjectLock lock(this);
    *loop = m_loop ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(put_Loop)(VARIANT_BOOL loop) override {
    ObjectLock lock(this);
    m_loop = loop != VARIANT_FALSE;
    if (m_player) m_player->SetLoop(m_loop);
    return S_OK;
  }
  STDMETHOD(get_ScaleMode)(int* mode) override { return GetInt(m_scaleMode, mode); }
  STDMETHOD(put_ScaleMode)(int mode) override { return PutInt(&m_scaleMode, mode); }
  STDMETHOD(get_AlignMode)(int* mode) override { return GetInt(m_alignMode, mode); }
  STDMETHOD(put_AlignMode)(int mode) override { return PutInt(&m_alignMode, mode); }
  STDMETHOD(get_BackgroundColor)(LONG* colour) override {
    if (!colour) return E_POINTER;
    ObjectLock lock(this);
    *colour = m_background;
    return S_OK;
  }
  STDMETHOD(put_BackgroundColor)(LONG colour) override {
    ObjectLock lock(this);
    m_background = colour;
    return S_OK;
  }

  // ---- IShockwaveFlash: variables and calls ----
  STDMETHOD(SetVariable)(BSTR name, BSTR value) override {
    if (!name) return E_INVALIDARG;
    return OnMovie([&](FlashPlayer& p) { p.SetVariable(Utf8(name), Utf8(value)); });
  }
  // An unknown variable: E_FAIL and no value.
  STDMETHOD(GetVariable)(BSTR name, BSTR* value) override {
    return Answer(name, value, [](FlashPlayer& p, const std::string& key, std::string* text) {
      return p.GetVariable(key, text);
    });
  }
  // A request the script table does not answer: E_FAIL and no response.
  STDMETHOD(CallFunction)(BSTR request, BSTR* response) override {
    return Answer(request, response, [](FlashPlayer& p, const std::string& key, std::string* text) {
      return p.CallFunction(key, text);
    });
  }
  // The answer to the external call being made: it lands in the variable that call names.
  STDMETHOD(SetReturnValue)(BSTR value) override {
    ObjectLock lock(this);
    if (m_player && !m_returnVariable.empty()) m_player->SetVariable(m_returnVariable, Utf8(value));
    return S_OK;
  }

  // ---- IPersist ----
  STDMETHOD(GetClassID)(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShockwaveFlash;
    return S_OK;
  }

  // ---- IPersistPropertyBag ----
  STDMETHOD(InitNew)() override { return S_OK; }
  STDMETHOD(Load)(IPropertyBag* bag, IErrorLog* log) override {
    if (!bag) return E_POINTER;
    ObjectLock lock(this);
    m_state = FlashSavedState{};
    for (const char16_t* name : kBagProperties) {
      CComVariant value;
      if (bag->Read(name, &value, log) == S_OK) m_state.properties.emplace_back(corvane::win::ToUtf8(name), VariantText(value));
    }
    return LoadMovie();
  }
  STDMETHOD(Save)(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override { return E_NOTIMPL; }

  // ---- IPersistStreamInit ----
  STDMETHOD(IsDirty)() override { return S_FALSE; }
  STDMETHOD(Load)(IStream* stream) override {
    if (!stream) return E_POINTER;
    std::vector<uint8_t> bytes;
    const HRESULT hr = ReadStream(stream, &bytes);
    if (FAILED(hr)) return hr;
    ObjectLock lock(this);
    std::string error;
    if (!FlashStateLoad(bytes, &m_state, &error)) return E_FAIL;
    return LoadMovie();
  }
  STDMETHOD(Save)(IStream* stream, BOOL clearDirty) override {
    if (!stream) return E_POINTER;
    ObjectLock lock(this);
    const std::vector<uint8_t> bytes = FlashStateSave(m_state);
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr)) return hr;
    return written == bytes.size() ? S_OK : STG_E_MEDIUMFULL;
  }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    ObjectLock lock(this);
    size->QuadPart = FlashStateSave(m_state).size();
    return S_OK;
  }

  // ---- IQuickActivate: the site and the extent in one call ----
  STDMETHOD(QuickActivate)(QACONTAINER* container, QACONTROL* control) override {
    if (!container || !control) return E_POINTER;
    if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL)) return E_INVALIDARG;
    const HRESULT hr = SetClientSite(container->pClientSite);
    if (FAILED(hr)) return hr;
    *control = QACONTROL{};
    control->cbSize = sizeof(QACONTROL);
    return S_OK;
  }
  STDMETHOD(SetContentExtent)(LPSIZEL extent) override { return SetExtent(DVASPECT_CONTENT, extent); }
  STDMETHOD(GetContentExtent)(LPSIZEL extent) override { return GetExtent(DVASPECT_CONTENT, extent); }

  // ---- IOleObject: the client site, activation by verb, the extent ----
  STDMETHOD(SetClientSite)(IOleClientSite* site) override {
    ObjectLock lock(this);
    m_clientSite = site;
    return S_OK;
  }
  STDMETHOD(GetClientSite)(IOleClientSite** site) override {
    if (!site) return E_POINTER;
    ObjectLock lock(this);
    return m_clientSite.CopyTo(site);
  }
  STDMETHOD(SetHostNames)(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  STDMETHOD(Close)(DWORD) override {
    InPlaceDeactivate();
    ObjectLock lock(this);
    m_clientSite.Release();
    return S_OK;
  }
  STDMETHOD(SetMoniker)(DWORD, IMoniker*) override { return E_NOTIMPL; }
  STDMETHOD(GetMoniker)(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(InitFromData)(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  STDMETHOD(GetClipboardData)(DWORD, IDataObject** data) override {
    if (data) *data = nullptr;
    return E_NOTIMPL;
  }
  // Every showing verb activates the control windowless in place (it has no window and no user
  // interface of its own); OLEIVERB_HIDE deactivates it.
  STDMETHOD(DoVerb)(LONG verb, LPMSG, IOleClientSite* activeSite, LONG, HWND, LPCRECT position) override {
    switch (verb) {
      case OLEIVERB_PRIMARY:
      case OLEIVERB_SHOW:
      case OLEIVERB_OPEN:
      case OLEIVERB_UIACTIVATE:
      case OLEIVERB_INPLACEACTIVATE:
        return ActivateInPlace(activeSite, position);
      case OLEIVERB_HIDE:
        return InPlaceDeactivate();
      default:
        return OLEOBJ_E_INVALIDVERB;
    }
  }
  STDMETHOD(EnumVerbs)(IEnumOLEVERB** verbs) override {
    if (verbs) *verbs = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(Update)() override { return S_OK; }
  STDMETHOD(IsUpToDate)() override { return S_OK; }
  STDMETHOD(GetUserClassID)(CLSID* clsid) override { return GetClassID(clsid); }
  STDMETHOD(GetUserType)(DWORD, LPOLESTR* type) override {
    if (type) *type = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(SetExtent)(DWORD aspect, SIZEL* extent) override {
    if (!extent) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
    ObjectLock lock(this);
    m_extent = *extent;
    return S_OK;
  }
  STDMETHOD(GetExtent)(DWORD aspect, SIZEL* extent) override {
    if (!extent) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
    ObjectLock lock(this);
    *extent = m_extent;
    return S_OK;
  }
  STDMETHOD(Advise)(IAdviseSink*, DWORD* connection) override {
    if (connection) *connection = 0;
    return E_NOTIMPL;
  }
  STDMETHOD(Unadvise)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(EnumAdvise)(IEnumSTATDATA** advises) override {
    if (advises) *advises = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetMiscStatus)(DWORD, DWORD* status) override {
    if (!status) return E_POINTER;
    *status = 0;
    return S_OK;
  }
  STDMETHOD(SetColorScheme)(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IOleInPlaceObjectWindowless: no window; the rectangles it draws in ----
  STDMETHOD(GetWindow)(HWND* window) override {
    if (!window) return E_POINTER;
    *window = nullptr;
    return E_FAIL;
  }
  STDMETHOD(ContextSensitiveHelp)(BOOL) override { return E_NOTIMPL; }
  STDMETHOD(InPlaceDeactivate)() override {
    CComPtr<IOleInPlaceSiteWindowless> site;
    CComPtr<ITimer> timer;
    DWORD cookie = 0;
    {
      ObjectLock lock(this);
      site.Attach(m_inPlaceSite.Detach());
      timer.Attach(m_timer.Detach());
      cookie = std::exchange(m_timerCookie, 0);
      m_services = Services{};
    }
    if (timer && cookie) timer->Unadvise(cookie);
    m_sound.Close();
    if (site) site->OnInPlaceDeactivate();
    return S_OK;
  }
  STDMETHOD(UIDeactivate)() override { return S_OK; }
  STDMETHOD(SetObjectRects)(LPCRECT position, LPCRECT clip) override {
    if (!position) return E_POINTER;
    ObjectLock lock(this);
    m_position = *position;
    m_clip = clip ? *clip : *position;
    return S_OK;
  }
  STDMETHOD(ReactivateAndUndo)() override { return E_NOTIMPL; }
  STDMETHOD(OnWindowMessage)(UINT, WPARAM, LPARAM, LRESULT* result) override {
    if (result) *result = 0;
    return S_FALSE;
  }
  STDMETHOD(GetDropTarget)(IDropTarget** target) override {
    if (!target) return E_POINTER;
    *target = nullptr;
    return E_NOTIMPL;
  }

  // ---- IOleControl: events held while frozen ----
  STDMETHOD(GetControlInfo)(CONTROLINFO* info) override {
    if (!info) return E_POINTER;
    *info = CONTROLINFO{};
    info->cb = sizeof(CONTROLINFO);
    return S_OK;
  }
  STDMETHOD(OnMnemonic)(MSG*) override { return E_NOTIMPL; }
  STDMETHOD(OnAmbientPropertyChange)(DISPID) override { return S_OK; }
  STDMETHOD(FreezeEvents)(BOOL freeze) override {
    ObjectLock lock(this);
    if (freeze)
      ++m_freezeCount;
    else if (m_freezeCount > 0)
      --m_freezeCount;
    return S_OK;
  }

  // ---- IViewObject ----
  // Draws the current frame into the clip box of `dc`: the control finds the site's surface behind
  // the device context and writes premultiplied BGRA into a lock of that box.
  STDMETHOD(Draw)(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL, LPCRECTL,
                  BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    RECT box{};
    const INT kind = GetClipBox(dc, &box);
    if (kind == RGN_ERROR) return E_INVALIDARG;
    if (kind == NULLREGION) return S_OK;
    CComPtr<IDirectDrawSurface> surface;
    const HRESULT hr = SurfaceOf(dc, &surface);
    if (FAILED(hr)) return hr;
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->Lock(&box, &desc, DDLOCK_WAIT, nullptr))) return E_FAIL;
    if (desc.lpSurface) DrawInto(box, static_cast<uint8_t*>(desc.lpSurface), desc.lPitch);
    surface->Unlock(nullptr);
    return S_OK;
  }
  STDMETHOD(GetColorSet)(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colours) override {
    if (colours) *colours = nullptr;
    return S_FALSE;
  }
  STDMETHOD(Freeze)(DWORD, LONG, void*, DWORD* cookie) override {
    if (cookie) *cookie = 0;
    return E_NOTIMPL;
  }
  STDMETHOD(Unfreeze)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(SetAdvise)(DWORD, DWORD, IAdviseSink*) override { return E_NOTIMPL; }
  STDMETHOD(GetAdvise)(DWORD*, DWORD*, IAdviseSink** sink) override {
    if (sink) *sink = nullptr;
    return E_NOTIMPL;
  }

  // ---- ITimerSink: one tick of the site's timer steps the movie one frame ----
  // The first two ticks invalidate the whole movie, whether it moved or not, so that the site can
  // measure it; later ticks invalidate it when the frame changed.
  // The external calls of the frame stepped onto are made after the invalidation, outside the lock.
  STDMETHOD(OnTimer)(VARIANT) override {
    m_sound.TopUp();
    CComPtr<IOleInPlaceSiteWindowless> site;
    RECT dirty{};
    std::vector<FlashExternalCall> calls;
    {
      ObjectLock lock(this);
      if (!m_player || !m_inPlaceSite) return S_OK;
      bool moved = false;
      calls = m_player->Tick(&moved);
      const bool whole = m_ticks < 2;
      ++m_ticks;
      if (moved || whole) {
        site = m_inPlaceSite;
        dirty = MovieDirtyRect();
      }
    }
    if (site) site->InvalidateRect(&dirty, FALSE);
    for (const FlashExternalCall& call : calls) CallOut(call);
    return S_OK;
  }

 private:
  // Windowless in-place activation on `activeSite` (else the client site): the site must accept a
  // windowless object; it is told of the activation and hands out the rectangles to draw in.
  HRESULT ActivateInPlace(IOleClientSite* activeSite, LPCRECT position) {
    CComPtr<IOleClientSite> client = activeSite;
    {
      ObjectLock lock(this);
      if (m_inPlaceSite) return S_OK;
      if (!client) client = m_clientSite;
    }
    if (!client) return E_UNEXPECTED;
    CComQIPtr<IOleInPlaceSiteWindowless> site(client);
    if (!site) return E_NOINTERFACE;
    if (site->CanWindowlessActivate() != S_OK) return E_FAIL;
    BOOL noRedraw = FALSE;
    HRESULT hr = site->OnInPlaceActivateEx(&noRedraw, ACTIVATE_WINDOWLESS);
    if (FAILED(hr)) return hr;
    CComPtr<IOleInPlaceFrame> frame;
    CComPtr<IOleInPlaceUIWindow> document;
    RECT sitePosition{}, siteClip{};
    OLEINPLACEFRAMEINFO frameInfo{};
    frameInfo.cb = sizeof frameInfo;
    hr = site->GetWindowContext(&frame, &document, &sitePosition, &siteClip, &frameInfo);
    if (FAILED(hr)) {
      site->OnInPlaceDeactivate();
      return hr;
    }
    {
      ObjectLock lock(this);
      m_inPlaceSite = site;
      m_position = position ? *position : sitePosition;
      m_clip = siteClip;
      m_ticks = 0;
    }
    AskServices(client);
    StartSound();
    return StartTimer();
  }

  // The movie's sound (or its script's tone) on the default wave-out device, opened on the thread
  // that activates the control; a movie without sound plays none.
  void StartSound() {
    auto track = std::make_unique<FlashSoundTrack>();
    {
      ObjectLock lock(this);
      if (!m_player || !track->Open(m_player->Image(), m_player->Script().toneHz)) return;
    }
    m_sound.Open(std::move(track));
  }

  // The four services of the site: DirectDraw (to find the surface behind a device context), the
  // page window (for external calls), the browser, and the timer that drives the frames. A site
  // without one of them still hosts the control; without a timer the movie stands still.
  void AskServices(IOleClientSite* client) {
    CComQIPtr<IServiceProvider> provider(client);
    Services services;
    if (provider) {
      services.directDraw = Service(provider, IID_IDirectDraw3);
      services.window = Service(provider, IID_IHTMLWindow2);
      services.browser = Service(provider, kWebBrowserApp);
      CComPtr<IUnknown> timerService = Service(provider, IID_ITimerService);
      services.timerService = CComQIPtr<ITimerService>(timerService);
    }
    ObjectLock lock(this);
    m_services = std::move(services);
  }
  static CComPtr<IUnknown> Service(IServiceProvider* provider, REFIID id) {
    CComPtr<IUnknown> service;
    if (FAILED(provider->QueryService(id, id, reinterpret_cast<void**>(&service)))) service.Release();
    return service;
  }

  // Advises a timer of the site's timer service at the movie's frame interval, from now on.
  HRESULT StartTimer() {
    CComPtr<ITimerService> service;
    LONG interval = 0;
    {
      ObjectLock lock(this);
      if (!m_player || !m_services.timerService || m_timer) return S_OK;
      service = m_services.timerService;
      interval = FrameIntervalMs(m_player->FrameRate());
    }
    CComPtr<ITimer> timer;
    HRESULT hr = service->CreateTimer(nullptr, &timer);
    if (FAILED(hr) || !timer) return S_OK;
    DWORD cookie = 0;
    hr = timer->Advise(Milliseconds(0), Milliseconds(0), Milliseconds(interval), 0, this, &cookie);
    if (FAILED(hr)) return S_OK;
    ObjectLock lock(this);
    m_timer = timer;
    m_timerCookie = cookie;
    return S_OK;
  }

  // An external call of the movie: its script text goes to the page window's execScript, as a
  // browser page would run it; a return value set meanwhile lands in the call's variable.
  void CallOut(const FlashExternalCall& call) {
    CComQIPtr<IHTMLWindow2> window;
    {
      ObjectLock lock(this);
      window = m_services.window;
      if (!window) return;
      m_returnVariable = call.resultVariable;
    }
    CComBSTR script(corvane::win::ToUtf16(call.script).c_str());
    CComBSTR language(u"JavaScript");
    CComVariant result;
    window->execScript(script, language, &result);
    ObjectLock lock(this);
    m_returnVariable.clear();
  }

  // The surface behind `dc`, from the site's DirectDraw.
  HRESULT SurfaceOf(HDC dc, IDirectDrawSurface** surface) {
    CComQIPtr<IDirectDraw3> directDraw;
    {
      ObjectLock lock(this);
      directDraw = m_services.directDraw;
    }
    if (!directDraw) return E_FAIL;
    return directDraw->GetSurfaceFromDC(dc, surface);
  }

  // The frame's part in `box` (surface pixels), written at `corner`, the box's top-left pixel.
  void DrawInto(const RECT& box, uint8_t* corner, LONG pitch) {
    ObjectLock lock(this);
    if (!m_player) return;
    const int left = box.left - m_position.left, top = box.top - m_position.top;
    uint8_t* origin = corner - static_cast<std::ptrdiff_t>(top) * pitch - static_cast<std::ptrdiff_t>(left) * 4;
    m_player->Draw(left, top, left + (box.right - box.left), top + (box.bottom - box.top), origin, pitch);
  }

  // The movie's rectangle at the drawing position, two pixels wider and taller, as a control
  // invalidates its edges; the site's size probe takes the margin off again.
  RECT MovieDirtyRect() const {
    const LONG left = m_position.left, top = m_position.top;
    return RECT{left, top, left + m_player->Width() + 2, top + m_player->Height() + 2};
  }

  std::string Property(const char* name) const {
    for (const auto& [key, value] : m_state.properties)
      if (key == name) return value;
    return {};
  }

  // Loads the movie the state names or holds. A movie file that does not open leaves the control
  // without a movie, as a placeholder name does; a movie that does not read fails the load.
  HRESULT LoadMovie() {
    m_player = std::make_unique<FlashPlayer>();
    std::string error;
    bool ok = true;
    if (m_state.hasMovie) {
      ok = m_player->LoadBytes(m_state.movie, Property("Movie"), Property("FlashVars"), &error);
    } else {
      const std::string path = Property("Movie");
      FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
      if (!file) {
        m_player.reset();
        return S_OK;
      }
      std::fclose(file);
      ok = m_player->Load(path, Property("FlashVars"), &error);
    }
    if (!ok) {
      m_player.reset();
      return E_FAIL;
    }
    const std::string loop = Property("Loop");
    m_loop = loop.empty() || !LoopTextIsOff(loop);
    m_player->SetLoop(m_loop);
    const std::string scale = Property("Scale");
    if (!scale.empty()) m_scaleMode = std::atoi(scale.c_str());
    const SwfMovie& movie = m_player->Movie();
    if (movie.hasBackground) m_background = static_cast<LONG>(movie.background);
    return S_OK;
  }

  // Runs `step` on the loaded movie under the object lock; E_FAIL without a movie.
  template <class Step>
  HRESULT OnMovie(Step step) {
    ObjectLock lock(this);
    if (!m_player) return E_FAIL;
    step(*m_player);
    return S_OK;
  }
  // The text `lookup` finds for `key` in the movie, handed out as a new BSTR.
  template <class Lookup>
  HRESULT Answer(BSTR key, BSTR* out, Lookup lookup) {
    if (!key) return E_INVALIDARG;
    if (!out) return E_POINTER;
    *out = nullptr;
    std::string text;
    bool found = false;
    const HRESULT hr = OnMovie([&](FlashPlayer& p) { found = lookup(p, Utf8(key), &text); });
    if (FAILED(hr)) return hr;
    if (!found) return E_FAIL;
    *out = SysAllocString(corvane::win::ToUtf16(text).c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT GetInt(const int& field, int* out) {
    if (!out) return E_POINTER;
    ObjectLock lock(this);
    *out = field;
    return S_OK;
  }
  HRESULT PutInt(int* field, int value) {
    ObjectLock lock(this);
    *field = value;
    return S_OK;
  }

  FlashSavedState m_state;
  std::unique_ptr<FlashPlayer> m_player;
  bool m_loop = true;
  int m_scaleMode = 0;
  int m_alignMode = 0;
  LONG m_background = 0xFFFFFF;   // 0xRRGGBB; the movie's own when it sets one
  std::string m_returnVariable;  // the variable of the external call being made; empty between calls
  CComPtr<IOleClientSite> m_clientSite;
  CComPtr<IOleInPlaceSiteWindowless> m_inPlaceSite;  // set while active in place
  RECT m_position{};                                 // where the movie is drawn, in the site's units
  RECT m_clip{};
  SIZEL m_extent{};
  int m_freezeCount = 0;
  struct Services {
    CComPtr<IUnknown> directDraw, window, browser;
    CComPtr<ITimerService> timerService;
  } m_services;                // what the site handed out at activation
  CComPtr<ITimer> m_timer;     // advised at the frame interval while active
  DWORD m_timerCookie = 0;
  int m_ticks = 0;             // ticks since activation
  FlashWaveOut m_sound;        // while active in place
};

}  // namespace
}  // namespace corvane::flash

OBJECT_ENTRY_AUTO(CLSID_ShockwaveFlash, corvane::flash::CShockwaveFlash)

CORVANE_COM_MODULE_ENTRY_POINTS()
