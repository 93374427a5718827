// The live object's life: construction, the MAIN and MASK sources and their routing, start on the
// own device or on a linked object, close, and the media path its frames take.
#include "CoVxLiveQv.h"

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "CoQvLive.h"
#include "VxLiveDeviceTree.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxLiveQv\\CoVxLiveQv";

LPCWSTR Str(LPCWSTR s) { return s ? s : u""; }

// "reset_buffers" true: the receive thread and MAIN's next get drop what they hold.
void ResetBuffersRequest(const XMLNodePtr& props) {
  const BYTE yes = 1;
  XMLParse::PropsBoolSet(props, u"reset_buffers", &yes, true, false);
}

// "mask" exactly, or "mask::" in any case.
bool MaskRoute(LPCWSTR type) {
  if (!type) return false;
  // The bare name is compared with case and the prefix without it: "mask" and "MASK::video" reach
  // the mask, while "MASK" alone counts as a type of MAIN.
  return std::u16string_view(type) == u"mask" || StrHasPrefixI(type, u"mask::");
}
}  // namespace

CCoVxLiveQv::CCoVxLiveQv() : m_pDeviceTree(XMLParse::XMLNodeNew(u"device")) {
  InitializeCriticalSection(&m_csSources);
}

// FinalRelease still enters this critical section. ATL runs it before the destructor, so the
// section may go only here.
CCoVxLiveQv::~CCoVxLiveQv() { DeleteCriticalSection(&m_csSources); }

HRESULT CCoVxLiveQv::FinalConstruct() {
  // Sources are created on first use, so a creator put in through SourceCreatorSet before the
  // first routed call replaces this one for both MAIN and MASK.
  m_fnCreate = [](IQvDevice** out, CoXMLNode* props) { return CCoQvLive::CreateSource(out, props); };
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
}

void CCoVxLiveQv::FinalRelease() {
  // The receive thread takes frames from the sources, so it has to end before the slots are
  // emptied.
  ThreadStop();
  ActiveConverterClose();
  SenderClearMap();
  CComPtr<IQvDevice> main, mask;
  EnterCriticalSection(&m_csSources);
  // Attach of a Detach moves the slot's reference without counting it twice. The sources are then
  // closed and released outside the lock, so a slow close doesn't hold up other threads at the
  // slots.
  main.Attach(m_cpMain.Detach());
  mask.Attach(m_cpMask.Detach());
  LeaveCriticalSection(&m_csSources);
  m_main.Set(nullptr);
  m_mask.Set(nullptr);
  for (IQvDevice* source : {main.p, mask.p}) {
    if (!source) continue;
    // The callback holds a plain pointer to this object, so it is cleared before the close; an
    // event raised while closing would otherwise reach an object being destroyed.
    if (CComQIPtr<IQvObject> object{source}) object->QvCallbackSetFunc(0, 0, 0);
    source->DeviceClose();
  }
}

// ---- the source routing ----

HRESULT CCoVxLiveQv::SourceOpen(bool mask, CComPtr<IQvDevice>& slot, CQvObjectHolder& holder) {
  // Runs with m_csSources held by SourceObjectGet. The slot is written only on success, so after a
  // failed creation it stays empty and a later call tries again.
  CComPtr<IQvDevice> made;
  // MAIN shares the object's own tree; MASK keeps a tree of its own that starts as a copy of it.
  HRESULT hr = m_fnCreate(&made.p, mask ? nullptr : m_pXMLProps.Peek());
  if (SUCCEEDED(hr) && made && mask) {
    XMLNodePtr copy = m_pXMLProps;
    XMLCopyVxProps(copy, made, nullptr, nullptr, false);
  }
  VX_ASSERT_TEXT_AT(kSource, !m_pXMLProps.IsEmpty(), "m_pXMLProps");
  ResetBuffersRequest(m_pXMLProps);
  if (FAILED(hr) || !made) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxLiveQv::SourceObjectGet",
                u"###Err### CCoVxLiveQv::SourceObjectGet(%ws) CreateSource FAILED hr=%08X", mask ? u"MASK" : u"MAIN", hr);
    // A creator that reports success but hands back no source counts as a failure too.
    return FAILED(hr) ? hr : E_UNEXPECTED;
  }
  slot = made;
  holder.Set(made);
  SourceEventsForward(made);
  return S_OK;
}

// The source gets `this` as a bare number with no reference added, so whoever drops a source must
// first clear its callback, as FinalRelease and MaskRelease do.
void CCoVxLiveQv::SourceEventsForward(IQvDevice* source) {
  CComQIPtr<IQvObject> object(source);
  VX_ASSERT_TEXT_AT(kSource, object != nullptr, "qpMFObject");
  if (object)
    object->QvCallbackSetFunc(reinterpret_cast<LONGLONG>(&CCoVxLiveQv::EventForward), 0,
                              reinterpret_cast<LONGLONG>(this));
}

// A source's event becomes the live object's, delivered at once or queued by "on_event.sync".
HRESULT CCoVxLiveQv::EventForward(LONGLONG user, BSTR channel, BSTR name, BSTR param, IUnknown* object) {
  auto* self = reinterpret_cast<CCoVxLiveQv*>(user);
  if (!self) return E_POINTER;
  const bool sync = self->EventsSettingRead(u"on_event.sync", false);
  return self->Events_OnEvent(Str(channel), Str(name), Str(param), object, sync);
}

IQvDevice* CCoVxLiveQv::SourceObjectGet(eVxLiveSourceOp op, LPCWSTR type, REFIID iid, void** out) {
  // The lock covers the test and the creation together, so two threads asking at once can't each
  // make a source.
  EnterCriticalSection(&m_csSources);
  if (!m_cpMain) SourceOpen(false, m_cpMain, m_main);
  IQvDevice* chosen = nullptr;
  bool decided = false;
  if (MaskRoute(type)) {
    // Only a set creates MASK. While there is none, a get yields null, but a count, a by-index
    // call or a set whose creation failed stays undecided and falls through to MAIN.
    if (!m_cpMask && op == eVxLSO_Set) SourceOpen(true, m_cpMask, m_mask);
    if (m_cpMask) {
      chosen = m_cpMask;
      decided = true;
    } else if (op == eVxLSO_Get) {
      decided = true;  // no mask yet: a get finds none
    }
  }
  if (!decided) chosen = m_cpMain;
  // Queried under the lock, so `out` owns its reference before another thread can empty the slot.
  // Callers that go on using the source should prefer it to the bare result.
  if (out && chosen) chosen->QueryInterface(iid, out);
  LeaveCriticalSection(&m_csSources);
  return chosen;
}

CComPtr<IQvDevice> CCoVxLiveQv::SourceHeld(bool mask) {
  EnterCriticalSection(&m_csSources);
  CComPtr<IQvDevice> source = mask ? m_cpMask : m_cpMain;
  LeaveCriticalSection(&m_csSources);
  return source;
}

void CCoVxLiveQv::MaskRelease() {
  CComPtr<IQvDevice> mask;
  EnterCriticalSection(&m_csSources);
  mask.Attach(m_cpMask.Detach());
  LeaveCriticalSection(&m_csSources);
  m_mask.Set(nullptr);
  // Requested even when there was no mask.
  ResetBuffersRequest(m_pXMLProps);
  if (!mask) return;
  if (CComQIPtr<IQvObject> object{mask}) object->QvCallbackSetFunc(0, 0, 0);
  mask->DeviceClose();
}

// ---- properties and formats ----

HRESULT CCoVxLiveQv::PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target) {
  return QvLiveObjectPropsTarget(m_main, m_mask, m_preview, key, access, false, target);
}

HRESULT CCoVxLiveQv::PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) {
  return QvLiveObjectPropsTarget(m_main, m_mask, m_preview, key, access, true, target);
}

bool CCoVxLiveQv::FormatForward_I(eVxFormatType, bool, CComPtr<IVxFormat>& target) {
  CComPtr<IUnknown> main;
  // A null type is never a mask route, so this reaches MAIN and creates it if need be.
  SourceObjectGet(eVxLSO_GetCount, nullptr, IID_IUnknown, reinterpret_cast<void**>(&main.p));
  if (main) main->QueryInterface(IID_IQvFormat, reinterpret_cast<void**>(&target.p));
  return target != nullptr;
}

// ---- start and close ----

STDMETHODIMP CCoVxLiveQv::ObjectStart(IUnknown* _pSource) {
  // The switch of a running object bypasses OnObjectStart: the receive thread keeps running, and
  // MASK is not opened again.
  if (StateRead() != eVxS_Running) return Start_(_pSource);
  // The engine moves a running object onto a nested stream and back.
  CRWSynchroLock lock(m_lockObject, true);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxLiveQv::ObjectStart", u"CCoVxLiveQv::ObjectStart(%08X) SWITCH to %ws",
              static_cast<DWORD>(reinterpret_cast<uintptr_t>(this)), _pSource ? u"LINK" : u"DEVICE");
  return _pSource ? StartLinked(_pSource) : StartOwnDevice();
}

HRESULT CCoVxLiveQv::StartOwnDevice() {
  CComPtr<IQvDevice> main;
  SourceObjectGet(eVxLSO_Set, nullptr, IID_IQvDevice, reinterpret_cast<void**>(&main.p));
  if (!main) return E_UNEXPECTED;
  // Read before the release below, which wipes the only sign that a link was in use.
  const bool wasLinked = m_cpLinked != nullptr;
  m_cpLinked.Release();
  // Back from a link: the video selection kept in the device tree is made again.
  if (wasLinked) {
    const XMLNodePtr type = DeviceChildGet(m_pDeviceTree, u"video", false);
    if (const XMLNodePtr kept = type.IsEmpty() ? XMLNodePtr() : SelectedDeviceNodeGet(type); !kept.IsEmpty())
      OnDeviceSet(CComBSTR(u"video"), kept);
  }
  return main->DeviceOpen(nullptr, nullptr);
}

// MAIN reads a linked object through its readers. An object that feeds its packer side instead
// (a file object made by its class, whose frames wait for a packer receiver) is switched to serve
// its readers first.
static void LinkedServesReaders(IUnknown* source) {
  CComQIPtr<IVxPacker_I> packed{source};
  CComQIPtr<IVxProps> props{source};
  if (!packed || !props) return;
  CComBSTR mode;
  props->PropsGet(CComBSTR(u"internal_receiver"), &mode);
  // An empty value or "1" goes on to be set to "0"; "0", "-1" or text that is not a number parses
  // to zero or less and is left alone.
  if (mode.Length() && _wtoi(mode) <= 0) return;
  props->PropsSet(CComBSTR(u"internal_receiver"), CComBSTR(u"0"));
}

HRESULT CCoVxLiveQv::StartLinked(IUnknown* source) {
  LinkedServesReaders(source);
  CComPtr<IQvDevice> main;
  SourceObjectGet(eVxLSO_Set, nullptr, IID_IQvDevice, reinterpret_cast<void**>(&main.p));
  if (!main) return E_UNEXPECTED;
  // The cast relies on the creator making CCoQvLive objects; one set through SourceCreatorSet must
  // do the same.
  const HRESULT hr = static_cast<CCoQvLive*>(main.p)->DeviceLinkObject(source, nullptr);
  if (SUCCEEDED(hr)) m_cpLinked = source;
  return hr;
}

HRESULT CCoVxLiveQv::OnObjectStart(IUnknown* source, BSTR* name, eVxState* state) {
  if (name) {
    // The name goes both ways: null or empty becomes "VxLive", SenderNameSet may alter the copy,
    // and the caller's string is freed and replaced by the result.
    CComBSTR use(*name && **name ? *name : u"VxLive");
    SenderNameSet(&use.m_str, false);
    SysFreeString(*name);
    *name = use.Detach();
  }
  HRESULT hr = source ? StartLinked(source) : StartOwnDevice();
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxLiveQv::OnObjectStart", u"###Err### CCoVxLiveQv::OnObjectStart() MAIN FAILED hr=%08X",
                hr);
    if (state) *state = eVxS_Error;
    return hr;
  }
  CComPtr<IQvDevice> mask;
  SourceObjectGet(eVxLSO_Set, u"mask", IID_IQvDevice, reinterpret_cast<void**>(&mask.p));
  // When MASK could not be created, the route above gives MAIN, already opened; the comparison
  // keeps it from being opened twice. The result of opening MASK is not checked, so a start
  // succeeds without a working mask.
  if (mask && mask != SourceHeld(false)) mask->DeviceOpen(nullptr, nullptr);
  m_stat.Stat_Update(StatNodeGet(u"stat"));
  // Success codes other than S_OK, such as S_FALSE, don't stop the start.
  if ((hr = m_thread.StartThread(this)) != S_OK && FAILED(hr)) return hr;
  m_thread.WakeThread();
  if (state) *state = eVxS_Running;
  return S_OK;
}

void CCoVxLiveQv::ThreadStop() {
  m_thread.StopThread(INFINITE);
  // Released only after the thread has stopped, since the thread uses this picture while it runs.
  m_cpMaskFrame.Release();
}

HRESULT CCoVxLiveQv::OnObjectClose() {
  ThreadStop();
  ActiveConverterClose();
  m_cpLinked.Release();
  // The sources are closed but stay in their slots with their callbacks, so the next start reuses
  // them; FinalRelease is what lets them go.
  for (const bool mask : {false, true})
    if (CComPtr<IQvDevice> source = SourceHeld(mask)) source->DeviceClose();
  return S_OK;
}

// ---- the media path ----

HRESULT CCoVxLiveQv::MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame) {
  AudioNormalize_I(frame, m_pXMLProps.Get());
  const HRESULT hr = PreSendMedia(name, sender, frame);
  // Any code but S_OK ends the path here, S_FALSE included, and goes back to the sender as it is.
  if (hr != 0) return hr;
  return MediaReceive_Active(name, sender, frame);
}

HRESULT CCoVxLiveQv::MediaSend_I(LPCWSTR, IUnknown* sender, IUnknown* frame) {
  CComPtr<IVxFrame_I> passed;
  const HRESULT hr = Plugins_OnMediaReceive(sender, frame, &passed);
  if (FAILED(hr)) return hr;
  // Plugins may hand back a frame of their own; without one the original goes on. Statistics and
  // receivers both get the frame chosen here, and `passed` keeps it alive until the send returns.
  IUnknown* out = passed ? static_cast<IUnknown*>(passed.p) : frame;
  if (XMLNodePtr stat = StatNodeGet(u"stat"); !stat.IsEmpty()) m_stat.Stat_OnFrame(out, stat, u"CCoVxLiveQv");
  return Sender_SendMedia(GetUnknown(), out, eVxSP_Normal, eVxIM_Ordinary);
}
