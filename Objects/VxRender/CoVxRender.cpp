/*
 * Carries frames from one source to the frame-level renderer and ties source, device and callback
 * to the object's start, stop and close. FinalConstruct makes that renderer over the object's
 * property tree; if it has none, starting and putting frames return kHrEmpty. OnStart opens the
 * gate, connects the source, then opens the device; OnStop ends the input, drains the gate, then
 * closes the device. A frame enters at OnReceiveAV, is made local and converted if wanted, and
 * passes RendererFramePut_I and DevicePut. Events return through CCallbackLink, which has to be
 * detached before the object goes.
 */
#include "CoVxRender.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxNames.h"
#include "Classes/VxTransportUtils.h"
#include "CoQvRenderer.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "DirectX/DXHelpers.h"
#include "RendererDefaults.h"
#include "Video/VxComIdentity.h"
#include "WinAPI/ProcessExitHandler.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "win/power.h"

namespace {
constexpr const char* kSource = "Objects\\VxRender\\CoVxRender";
constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Tessaly\\VxRenderer";
// A stop waits this long for the frames going into the device: far above the second a put
// waits for room in a full queue.
constexpr DWORD kDevicePutsWaitMs = 3000;

// Keeps the low half of a pointer for the %08X fields of the traces: 0x00007FF612345678 shows as
// 12345678. It is no unique identity, as two objects can share these digits.
DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// A static inside a function is built on first use, so RendererMakeSet can be called even while
// other files' globals are still being constructed.
std::mutex& MakeLock() {
  static std::mutex lock;
  return lock;
}
// The slot is shared by all objects of the process; read or write it only with MakeLock held.
CCoVxRender::RendererMake& MakeSlot() {
  static CCoVxRender::RendererMake make;
  return make;
}

HRESULT RendererMakeDefault(const XMLNodePtr& tree, IQvDevice** out) { return CCoQvRenderer::CreateForTree(tree, out); }
}  // namespace

// Stands between the renderer and the object. Each call holds m_lock shared for as long as it runs
// in the object, and Detach takes it exclusively, so Detach waits for running calls and turns
// later ones away.
class CCoVxRender::CCallbackLink : public CRefCounted<CCallbackLink, IVxCallback> {
 public:
  explicit CCallbackLink(CCoVxRender* target) : m_pTarget(target) {}
  // No call reaches the object after this returns.
  void Detach() {
    AcquireSRWLockExclusive(&m_lock);
    m_pTarget = nullptr;
    ReleaseSRWLockExclusive(&m_lock);
  }
  STDMETHOD(OnEvent)(LONGLONG user, BSTR channel, BSTR name, BSTR param, IUnknown* object) override {
    return Pass([&](CCoVxRender* t) { return t->OnEvent(user, channel, name, param, object); });
  }
  STDMETHOD(OnFrame)(LONGLONG user, BSTR name, IUnknown* frame) override {
    return Pass([&](CCoVxRender* t) { return t->OnFrame(user, name, frame); });
  }

 private:
  template <class Fn>
  HRESULT Pass(Fn&& fn) {
    AcquireSRWLockShared(&m_lock);
    // After Detach a late event is dropped and reported as S_OK, so the renderer sees no error.
    const HRESULT hr = m_pTarget ? fn(m_pTarget) : S_OK;
    ReleaseSRWLockShared(&m_lock);
    return hr;
  }

  SRWLOCK m_lock = SRWLOCK_INIT;
  CCoVxRender* m_pTarget;
};

void CCoVxRender::RendererMakeSet(RendererMake make) {
  std::lock_guard<std::mutex> guard(MakeLock());
  MakeSlot() = std::move(make);
}

CCoVxRender::CCoVxRender()
    : m_convert("CCoVxRender", [this](LPCWSTR key, CComBSTR& value) { return TextSettingFound(key, value); }) {
  // Defaults go in first; FinalConstruct then loads the registry values into the same tree before
  // it reads a setting.
  RendererDefaultsDeclare(m_pXMLProps.Peek());
}

CCoVxRender::~CCoVxRender() = default;

HRESULT CCoVxRender::FinalConstruct() {
  VzAdivod::LoadFromRegistry(m_pXMLProps, kRegistryKey, VzAdivod::eLM_Attributes);
  XMLParse::Debug_XML(0, XMLNodePtr(m_pXMLProps).Detach(), u"[Software\\Corvane\\Tessaly\\VxRenderer]");
  HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) return hr;
  // The link must exist before CallbackSet below, which hands it to the renderer.
  m_cpCallbackLink = CCallbackLink::Make(this);
  if (BoolSetting(u"quorvel", true)) {
    RendererMake make;
    {
      std::lock_guard<std::mutex> guard(MakeLock());
      // The maker is copied under the lock and run outside it, so a slow one holds up no other
      // object, and a maker set meanwhile does not disturb this call.
      make = MakeSlot();
    }
    CComPtr<IQvDevice> renderer;
    // A maker that fails does not fail the construction: m_cpRenderer stays null and the object
    // goes on into provider mode.
    if (SUCCEEDED(make ? make(m_pXMLProps, &renderer.p) : RendererMakeDefault(m_pXMLProps, &renderer.p)) && renderer)
      m_cpRenderer = renderer;
  }
  if (m_cpRenderer) {
    CallbackSet(true, u"Use Quorvel Renderer:%08X QvCallbackSet((IVxCallback*)this)=%08X");
    return S_OK;
  }
  // Provider mode.
  if (FAILED(hr = FillDevices())) return hr;
  if (BoolSetting(u"object.hook_quit", true)) ExitHandlerCreate();
  XMLParse::Debug_XML(0, DeviceTree().Detach(), u"[m-device]");
  return S_OK;
}

void CCoVxRender::FinalRelease() {
  // Detaching comes first, so no renderer event can enter the object while the members below are
  // released. Pulling then stops before the source goes.
  if (m_cpCallbackLink) static_cast<CCallbackLink*>(m_cpCallbackLink.p)->Detach();
  Pull().Pull_Stop();
  ReceiverClearMap();
  m_cpExitHandler.Release();
  m_cpSource.Release();
  if (m_cpRenderer) {
    CComQIPtr<IQvObject> object(m_cpRenderer);
    // The callback is taken back before the release, since another holder may keep the renderer
    // alive after this object.
    if (object) object->QvCallbackSet(nullptr, 0);
  }
  m_cpRenderer.Release();
  m_cpCallbackLink.Release();
  m_convert.Release();
  m_cpMarshaler.Release();
}

// `format` must have exactly two 32-bit fields, the renderer's low pointer half and the result. A
// renderer without IQvObject gives E_NOINTERFACE; the callers here ignore the result and go on
// without its events.
HRESULT CCoVxRender::CallbackSet(bool on, const char16_t* format) {
  CComQIPtr<IQvObject> object(m_cpRenderer);
  const HRESULT hr = object ? object->QvCallbackSet(on ? m_cpCallbackLink.p : nullptr, 0) : E_NOINTERFACE;
  VX_TRACE_AT(kSource, 0, "CCoVxRender::QvCallbackSet", format, Low32(m_cpRenderer.p), DWORD(hr));
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "SUCCEEDED(hr)");
  return hr;
}

void CCoVxRender::OnProcessExit(void* owner) { static_cast<CCoVxRender*>(owner)->ObjectClose(); }

void CCoVxRender::ExitHandlerCreate() {
  ProcessExitHandler* handler = nullptr;
  // Failure is accepted quietly: the object works on without the exit hook. The handler gets a
  // plain `this` with no reference counted, which is why close and FinalRelease both release it.
  if (FAILED(ProcessExitHandler::Create(&CCoVxRender::OnProcessExit, this, &handler)) || !handler) return;
  m_cpExitHandler.Attach(handler);
}

// ---- start, stop, close ----

void CCoVxRender::StatisticsUpdate() {
  const std::pair<LPCWSTR, VxStat*> statistics[] = {{u"statistics.extended", &m_statExtended},
                                                    {u"statistics.output", &m_statOutput}};
  for (const auto& [key, stat] : statistics) {
    CComBSTR path;
    XMLParse::PropsGetStr(m_pXMLProps, key, path);
    if (!path.Length()) continue;
    XMLNodePtr node;
    if (m_pXMLProps.Peek()->NodeGetByPath(node, path, true) && !node.IsEmpty()) stat->Stat_Update(node);
  }
}

HRESULT CCoVxRender::OnObjectStart(IUnknown* source, BSTR* name, eVxState* state) {
  StatisticsUpdate();
  if (!m_cpRenderer) return kHrEmpty;
  // Set again on every start, because OnObjectClose took the callback away while keeping the
  // renderer.
  CallbackSet(true, u"Renderer:%08X QvCallbackSet((IVxCallback*)this)=%08X");
  CComQIPtr<IVxSender_I> sender(source);
  // A null source, or one that is no sender, leaves m_cpSource null. The start still goes on and
  // opens the device without an input.
  if (sender.p != m_cpSource.p) m_cpSource = sender;
  VX_TRACE_AT(kSource, 0, "CCoVxRender::OnObjectStart", u"CCoVxRender::OnObjectInit() DONE");
  // SysStringLen gives 0 for null too, so a missing and an empty name are both filled in. A device
  // called "Screen" gives "VxRenderer [Screen]"; a longer text is cut at 511 characters. A name
  // the client gave is kept.
  if (name && SysStringLen(*name) == 0) {
    CComBSTR device;
    m_cpRenderer->DeviceGet(eQvDT_Video, nullptr, &device);
    WCHAR text[512];
    _snwprintf_s(text, 512, _TRUNCATE, u"VxRenderer [%ws]", device.m_str ? device.m_str : u"");
    SysFreeString(*name);
    *name = SysAllocString(text);
  }
  RegisterObject(true);
  const HRESULT hr = OnStart();
  // S_FALSE from OnStart, meaning the input was already there, counts as success and still sets
  // the running state.
  if (FAILED(hr)) return hr;
  if (state) *state = eVxS_Running;
  return S_OK;
}

HRESULT CCoVxRender::OnStart() {
  // The gate opens before the source is connected, since DevicePut would drop frames that arrive
  // at once.
  m_deviceGate.Open();
  // A channel name means that the input is already connected, so neither it nor the device is
  // opened again.
  if (m_bsChannel.Length()) return S_FALSE;
  HRESULT hr = SourceConnect();
  if (FAILED(hr)) return hr;
  hr = m_cpRenderer->DeviceOpen(nullptr, nullptr);
  // The source would feed a device that did not open (one whose channel another holds, say).
  if (FAILED(hr)) SourceDisconnect();
  return hr;
}

// Stopping also ends pulling: a stopped renderer takes no more frames from its source, which would
// otherwise reopen the closed device; a frame the source sent before is in the device before it
// closes, or never goes in.
HRESULT CCoVxRender::OnStop() {
  SourceDisconnect();
  DevicePutsEnd();
  if (!m_cpRenderer) return S_OK;
  return m_cpRenderer->DeviceClose();
}

void CCoVxRender::DevicePutsEnd() {
  // Closing first turns new frames away, so the number inside can only fall while this waits.
  // After three seconds the stop goes on with a warning, so a put that hangs cannot hold it for
  // good.
  m_deviceGate.Close();
  if (WaitForSingleObject(m_deviceGate.IdleEvent(), kDevicePutsWaitMs) == WAIT_OBJECT_0) return;
  VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxRender::OnStop", u"closes the device under %d frames being put",
              m_deviceGate.InFlight());
}

HRESULT CCoVxRender::SourceConnect() {
  if (!m_cpSource) return S_OK;
  CComBSTR line;
  // The object's own attributes travel as the text of the new channel's properties.
  static_cast<IVxAttributes*>(m_pXMLProps.Peek())->AttributesSave(&line);
  CComBSTR channel;
  const HRESULT hr = ReceiverChannelAdd(m_cpSource, &channel, line);
  if (FAILED(hr)) return hr;
  // Stored only on success. An empty name leaves SourceDisconnect to stop the pull thread instead
  // of removing a channel.
  m_bsChannel = channel;
  return S_OK;
}

void CCoVxRender::SourceDisconnect() {
  // Emptying the name makes a repeated call harmless to the channel: OnObjectClose after a stop
  // finds no name and just stops pulling again.
  if (m_bsChannel.Length()) {
    ReceiverChannelRemove(m_bsChannel);
    m_bsChannel.Empty();
  } else {
    Pull().Pull_Stop();
  }
}

STDMETHODIMP CCoVxRender::ObjectStart(IUnknown* _pSource) {
  {
    // The lock is held across the state test and the whole switch, so the state cannot change
    // between them. It is dropped before the shell's own start is called.
    CRWSynchroLock lock(&m_lockObject, true, const_cast<char16_t*>(u"ObjectStart"));
    if (StateRead() == eVxS_Running && _pSource) return SourceSwitch(_pSource);
  }
  return IVxObjectImpl<CCoVxRender>::ObjectStart(_pSource);
}

// A source that refuses the input leaves the renderer on the one it had.
HRESULT CCoVxRender::SourceSwitch(IUnknown* source) {
  CComQIPtr<IVxSender_I> sender(source);
  if (!sender) return E_NOINTERFACE;
  // Compared by COM identity, as one object may hand out different pointers for different
  // interfaces.
  if (ComSameObject(sender, m_cpSource)) return S_FALSE;
  VX_TRACE_AT(kSource, 0, "CCoVxRender::ObjectStart", u"SOURCE SWITCH %08X -> %08X", Low32(m_cpSource.p),
              Low32(sender.p));
  SourceDisconnect();
  // `previous` keeps the old sender alive while the new one is tried, so that it can be put back
  // and reconnected. The caller gets the new source's error, whatever the reconnection returns.
  CComPtr<IVxSender_I> previous = std::exchange(m_cpSource, sender);
  const HRESULT hr = SourceConnect();
  if (SUCCEEDED(hr)) return S_OK;
  VX_TRACE_AT(kSource, 4, "CCoVxRender::ObjectStart", u"###Err### SOURCE SWITCH FAILED hr=%08X", DWORD(hr));
  m_cpSource = previous;
  SourceConnect();
  return hr;
}

HRESULT CCoVxRender::OnObjectClose() {
  // The stop needs the source's channel and the renderer still in place, so it runs before
  // anything is released. m_cpRenderer itself is kept, which lets a closed object be started
  // again.
  OnStop();
  m_cpSource.Release();
  m_bsChannel.Empty();
  RegisterObject(false);
  PluginsRemove(nullptr);
  if (m_cpRenderer) CallbackSet(false, u"Use Quorvel Renderer:%08X QvCallbackSet(NULL)=%08X");
  m_cpExitHandler.Release();
  VX_TRACE_AT(kSource, 0, "CCoVxRender::OnObjectClose", u"CCoVxRender::OnObjectClose() DONE");
  return S_OK;
}

STDMETHODIMP CCoVxRender::ObjectGetInternal(BSTR, IUnknown** _ppObject) {
  if (!m_cpRenderer) return kHrEmpty;
  return m_cpRenderer->DeviceGetInternal(eQvDT_Video, _ppObject);
}

// ---- the frame path ----

CComPtr<IUnknown> CCoVxRender::FrameLocal(IUnknown* frame) {
  CComPtr<IQvFrame> local;
  if (SUCCEEDED(DXHelpers::FrameMakeLocal(frame, &local.p)) && local) return CComPtr<IUnknown>(local.p);
  return CComPtr<IUnknown>(frame);
}

HRESULT CCoVxRender::FormatConvert(IUnknown* frame, CVxFormatConvert::FrameList& out) {
  VX_VID_PROPS wanted{};
  using Formats = IVxFormatImpl<CCoVxRender, IVxFormat>;
  if (FAILED(Formats::FormatVideoGet(eVxFT_Convert, &wanted, nullptr, nullptr))) return S_FALSE;
  if (wanted.eVideoFormat == eVxVF_Disabled) return S_FALSE;
  // A format value of zero or below needs a width, a height and a type code of its own. The height
  // is tested only against 0, so 1920 x -1080 with a code is accepted, while 1920 x 0 means no
  // conversion.
  if (wanted.eVideoFormat <= 0 && (wanted.nWidth <= 0 || wanted.nHeight == 0 || wanted.fccType == 0)) return S_FALSE;
  VX_AV_PROPS target{};
  target.vidProps = wanted;
  return m_convert.Convert(frame, &target, target, out, 1.0, false);
}

HRESULT CCoVxRender::OnReceiveAV(BSTR, IVxFrame_I* frame) {
  if (!m_cpRenderer) return kHrEmpty;
  SetThreadExecutionState(ES_CONTINUOUS);
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return E_NOINTERFACE;
  const CComPtr<IUnknown> local = FrameLocal(qv);
  CVxFormatConvert::FrameList converted;
  const HRESULT hr = FormatConvert(local, converted);
  // S_FALSE means that no conversion was wanted, and the put's result is returned. On an error the
  // unconverted frame still goes out, but the caller gets the conversion's error.
  if (hr != S_OK) {
    const HRESULT put = RendererFramePut_I(local);
    return hr == S_FALSE ? put : hr;
  }
  HRESULT last = S_OK;
  // One input can give several frames or none. Each is put even when an earlier put failed, and
  // the last result is returned; an empty list gives S_OK.
  for (const CComPtr<IUnknown>& out : converted) last = RendererFramePut_I(out);
  return last;
}

HRESULT CCoVxRender::RendererFramePut_I(IUnknown* frame) {
  SetThreadExecutionState(ES_CONTINUOUS);
  CComQIPtr<IQvReceiver> receiver(m_cpRenderer);
  if (!receiver) return E_UNEXPECTED;
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return E_NOINTERFACE;
  if (BoolSetting(u"imaudio.enabled", false)) Audio_Process(qv, nullptr, nullptr, nullptr);
  qv->QvWaitAsync();
  CComPtr<IVxFrame_I> passed;
  // A plug-in may hand back another frame. It takes over only if the call succeeded, it is a
  // different object and it has IQvFrame; otherwise the current frame goes on.
  if (SUCCEEDED(Plugins_OnMediaReceive(GetControllingUnknown(), qv, &passed.p)) && passed && !ComSameObject(passed, qv)) {
    CComQIPtr<IQvFrame> replaced(passed);
    if (replaced) qv = replaced;
  }
  // Raised after the plug-ins, so clients see the frame that the device will get. It is also
  // outside the gate, so a stop does not wait there for event handlers.
  if (CComQIPtr<IVxFrame_I> vx(qv); vx)
    FrameEventRaise(nullptr, vx);
  else
    Object_OnFrame(qv);
  return DevicePut(receiver, qv);
}

HRESULT CCoVxRender::DevicePut(IQvReceiver* receiver, IQvFrame* frame) {
  // Each successful Enter needs its Leave, or the gate never becomes idle and every stop waits its
  // full time. A closed gate gives S_FALSE, so a frame dropped by a stop is no error to the
  // source.
  if (!m_deviceGate.Enter()) return S_FALSE;
  const HRESULT hr = receiver->ReceiverFramePut(frame, -1, nullptr);
  m_deviceGate.Leave();
  return hr;
}

HRESULT CCoVxRender::OnMediaEnd(BSTR) { return kHrEmpty; }
HRESULT CCoVxRender::OnMediaFlush(BSTR) { return kHrEmpty; }

bool CCoVxRender::PullDropIsBreak_I() { return BoolSetting(u"drop_is_break", true); }

HRESULT CCoVxRender::PullSourceFind_I(LPCWSTR name, IUnknown** source) { return SenderGetByName(CComBSTR(name), source); }

// ---- provider mode: the device tree has nothing to offer ----

HRESULT CCoVxRender::FillDevices() {
  XMLNodePtr root = DeviceTree();
  if (root.IsEmpty()) return E_OUTOFMEMORY;
  // Nodes already in the tree are kept unless "device.update_count" asks for a rebuild, which
  // leaves a single empty "renderer" node.
  if (!BoolSetting(u"device.update_count", false) && root.Peek()->ChildCount() > 0) return S_OK;
  root.Peek()->NodeRemoveAllChildren();
  XMLNodePtr renderer;
  if (!root.Peek()->NodeGetByPath(renderer, u"renderer", true)) return E_OUTOFMEMORY;
  return S_OK;
}

// No choice succeeds here: an empty node gives E_POINTER, any other kHrEmpty.
HRESULT CCoVxRender::OnDeviceSet(BSTR, const XMLNodePtr& node) { return node.IsEmpty() ? E_POINTER : kHrEmpty; }

// ---- IVxCallback ----

STDMETHODIMP CCoVxRender::OnEvent(LONGLONG, BSTR _bsChannel, BSTR _bsEvent, BSTR _bsParam, IUnknown* _pObject) {
  // The result of raising the event is not passed back; the renderer gets S_OK in every case.
  Events_OnEvent(_bsChannel, _bsEvent, _bsParam, _pObject, BoolSetting(u"on_event.sync", false));
  return S_OK;
}

STDMETHODIMP CCoVxRender::OnFrame(LONGLONG, BSTR _bsName, IUnknown* _pFrame) {
  CComQIPtr<IVxFrame_I> frame(_pFrame);
  // A null frame ends here too, since querying a null pointer leaves `frame` null.
  if (!frame) return E_NOINTERFACE;
  FrameEventRaise(_bsName, frame);
  return S_OK;
}

void CCoVxRender::FrameEventRaise(BSTR channel, IUnknown* frame) {
  // Both settings are read for each frame, so a change acts from the next one on.
  Callback_OnFrame(channel, frame, BoolSetting(u"on_frame.sync", false), BoolSetting(u"on_frame.data", false));
}
