/*
 * Runs a DirectShow filter with one video input pin and a changing row of audio input pins, and
 * passes flushes and end of stream on to a receiver object. The receiver is handed in from outside
 * or, in automatic mode, created on activation; it and the sender sit behind the stream lock.
 * Flush and end-of-stream calls take a copy of both under that lock and call out after releasing
 * it. The pin slots sit behind the filter lock, and code that changes the audio row takes the
 * state lock first. Connecting the last audio pin adds another, and a disconnect can remove a
 * spare one.
 */
#include "CoVxSink.h"

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "DSTL/DSAudioType.h"
#include "DSTL/DSVideoType.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "XML/XMLProps.h"
#include "com/marshal.h"

namespace {
constexpr const char* kSource = "Objects\\VxTransportDS\\CoVxSink";
constexpr char16_t kRegistryKey[] = u"Software\\Corvane\\Tessaly\\VxTransportDS\\VxSink";

DWORD LowBits(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
// Setting bit 0x20 in each byte folds ASCII capitals to small letters, so 'Y' (0x59) becomes 'y'
// (0x79), while digits such as '2' (0x32) already have the bit. The result serves for comparison,
// not as a code to store.
DWORD Lower(DWORD fourcc) { return fourcc | 0x20202020u; }
}  // namespace

CCoVxSink::CCoVxSink() {
  InitializeCriticalSection(&m_csState);
  InitializeCriticalSection(&m_csFilter);
  InitializeCriticalSection(&m_csDecoder);
  swprintf_s(m_wszPrefix, 128, u"VxSinkDS(%08X,%ws):", LowBits(this), m_wszObjName);
  // Manual-reset and initially signalled, so waits on it pass until something resets it. A
  // constructor cannot return an error, so FinalConstruct tests the handle.
  m_hRun = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  const XMLNodePtr node = m_pXMLProps;
  const BYTE yes = 1, no = 0;
  const double zero = 0.0;
  // These values go into the property node before FinalConstruct loads the registry key into the
  // same node.
  XMLParse::PropsStringSet(node, u"rate_control", u"3", true, false);
  XMLParse::PropsStringSet(node, u"default_name", u"VxSink", true, false);
  XMLParse::PropsBoolSet(node, u"external_access", &yes, true, false);
  XMLParse::PropsStringSet(node, u"audio.max-duration", u"auto", true, false);
  XMLParse::PropsBoolSet(node, u"audio.correct-time", &yes, true, false);
  XMLParse::PropsDoubleSet(node, u"audio.delay", &zero, true, false);
  XMLParse::PropsBoolSet(node, u"video.correct-time", &yes, true, false);
  XMLParse::PropsBoolSet(node, u"video.ignore-time", &no, true, false);
  XMLParse::PropsBoolSet(node, u"audio.disabled", &no, true, false);
  XMLParse::PropsStringSet(node, u"live_input", u"auto", true, false);
  XMLParse::PropsStringSet(node, u"object_name", u"VxSink", true, false);
}

CCoVxSink::~CCoVxSink() {
  DestroyMembers();
  DeleteCriticalSection(&m_csDecoder);
  DeleteCriticalSection(&m_csFilter);
  DeleteCriticalSection(&m_csState);
}

// The members that outlive the final release: run event, packer (its audio buffer and queue) and
// the registration entry; after a SinkStop each of them is already idle.
void CCoVxSink::DestroyMembers() {
  m_packer.Reset();
  RegisterObject(false, false);
  if (m_hRun) CloseHandle(m_hRun);
  // Cleared so that a repeated call does not close the handle twice.
  m_hRun = nullptr;
}

HRESULT CCoVxSink::FinalConstruct() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::FinalConstruct", u"CCoVxSink::FinalConstruct\n");
  if (!m_hRun) return E_OUTOFMEMORY;
  VzAdivod::LoadFromRegistry(m_pXMLProps, kRegistryKey, VzAdivod::eLM_Attributes);
  HRESULT hr = CreatePins();
  if (FAILED(hr)) return hr;
  // Aggregates the free-threaded marshaler, which lets other apartments of the process call the
  // object directly instead of through a proxy. If this fails, the pins made just before are taken
  // down again.
  hr = CoCreateFreeThreadedMarshaler(GetUnknown(), &m_cpMarshaler.p);
  if (FAILED(hr)) DestroyPins();
  return hr;
}

void CCoVxSink::FinalRelease() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoVxSink::FinalRelease", u"CCoVxSink::FinalRelease\n");
  // The sink is stopped while its pins still exist; they are destroyed last.
  SinkStop();
  m_cpMarshaler.Release();
  DestroyPins();
}

HRESULT CCoVxSink::CreateSinkFilter(IBaseFilter** out, CoXMLNode* props) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CCoVxSink>* sink = nullptr;
  HRESULT hr = CComObject<CCoVxSink>::CreateInstance(&sink);
  if (FAILED(hr)) return hr;
  // CreateInstance hands back an object with a reference count of zero, so this takes the first
  // reference. When `hold` goes out of scope, the caller's reference from QueryInterface keeps the
  // filter alive; if that query failed, the object is destroyed here.
  CComPtr<IUnknown> hold(sink->GetUnknown());
  // Applied before the filter is handed out, so the caller receives it with its properties already
  // set.
  if (props) sink->PropsTreeSet(XMLNodePtr(props));
  return hold->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(out));
}

HRESULT CCoVxSink::Filter_ChangeState(LONG state, REFERENCE_TIME start) {
  OnStateChange(state, start);
  return SetState(state, start);
}

// Takes receiver and sender together under one read lock, so a concurrent SetProxy cannot yield a
// mixed pair. With no sender set, the filter itself stands as the sender.
CCoVxSink::Target CCoVxSink::TargetGet() {
  Target target;
  m_lockStream.ReadLock(true);
  target.receiver = m_cpReceiver;
  target.sender = m_cpSender ? m_cpSender.p : SelfFilter();
  m_lockStream.ReadUnlock();
  return target;
}

// ---- pins ----

INT CCoVxSink::PinFurtherCount() { return static_cast<INT>(m_audioPins.size()); }

// Audio ids start at 2, so id 2 is slot 0 and id 4 is slot 2. On success the caller owns a
// reference and must release it; with a null `pin` the call is a mere existence test and drops the
// reference itself. On failure `*pin` is left untouched.
bool CCoVxSink::GetInputPin(INT pinId, CComObject<CCoVxSinkIn>** pin) {
  CAutoCS lock(&m_csFilter);
  CComObject<CCoVxSinkIn>* found = nullptr;
  if (pinId == kVideoPinId)
    found = m_pinVideo.Get();
  else if (pinId >= 2 && static_cast<size_t>(pinId - 2) < m_audioPins.size())
    found = m_audioPins[static_cast<size_t>(pinId - 2)].Get();
  if (!found) return false;
  if (pin)
    *pin = found;
  else
    found->Release();
  return true;
}

// Returns a snapshot that holds references, so callers can walk the pins without the filter lock
// while the row changes.
std::vector<CCoVxSink::PinPtr> CCoVxSink::PinsGet(bool video) {
  std::vector<PinPtr> pins;
  CAutoCS lock(&m_csFilter);
  pins.reserve(m_audioPins.size() + 1);
  auto take = [&pins](const CCoVxSinkInPtr& slot) {
    PinPtr pin;
    // Attach takes over the reference that Get added; a plain assignment would add a second one
    // and leak the pin.
    pin.Attach(slot.Get());
    if (pin) pins.push_back(pin);
  };
  if (video) take(m_pinVideo);
  for (const auto& slot : m_audioPins) take(slot);
  return pins;
}

// Filter_Activate relies on this. An empty audio row passes, but an empty slot within the row does
// not.
bool CCoVxSink::AllPinsExist() {
  CAutoCS lock(&m_csFilter);
  if (m_pinVideo.IsEmpty()) return false;
  for (const auto& slot : m_audioPins)
    if (slot.IsEmpty()) return false;
  return true;
}

// The pin array changes under the state lock too, which the pin enumerator reads it under.
HRESULT CCoVxSink::AddInputAudio() {
  // State lock first, then filter lock, the same order as in RemoveSpareAudioPin; reversing it in
  // one place could deadlock the two.
  CAutoCS state(&m_csState);
  CAutoCS lock(&m_csFilter);
  const INT count = static_cast<INT>(m_audioPins.size());
  // Reaching the limit gives S_FALSE, which is a success code, so FAILED does not catch it.
  if (count >= kMaxAudioPins) return S_FALSE;
  WCHAR name[32];
  swprintf_s(name, 32, u"Audio %u", static_cast<UINT>(count + 1));
  CComObject<CCoVxSinkIn>* pin = nullptr;
  // The id is the slot index plus 2, as GetInputPin expects: with two audio pins present, the new
  // one is "Audio 3" with id 4 in slot 2.
  const HRESULT hr = CCoVxSinkIn::CreatePin(&pin, count + 2, name);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSink::AddInputAudio",
                u"###Err### CCoVxSink::AddInputPin - CreatePin([Input %u]) FAILED hr = 0x%08X\n",
                static_cast<UINT>(count + 2), static_cast<UINT>(hr));
    return hr;
  }
  pin->FilterSet(this);
  if (m_audioPins.size() == m_audioPins.capacity()) m_audioPins.reserve(std::max<size_t>(1, m_audioPins.size() * 2));
  m_audioPins.emplace_back(pin);
  // The slot keeps its own reference, so the one from creation is dropped.
  pin->Release();
  return S_OK;
}

// No lock is held here: adding a pin takes the state lock, which comes before the stream lock.
HRESULT CCoVxSink::OnPinConnected(INT pinId) {
  bool lastConnected = false;
  if (pinId >= 2) {
    CAutoCS lock(&m_csFilter);
    const size_t index = static_cast<size_t>(pinId - 2);
    // With three audio pins, id 4 gives index 2 and 2 + 1 == 3, so the row grows; connecting id 3
    // leaves it alone. The filter lock ends with this block, before AddInputAudio takes the state
    // lock.
    lastConnected = index + 1 == m_audioPins.size();
  }
  // The result is dropped, so a full row or a failed creation does not fail the connection.
  if (lastConnected) AddInputAudio();  // one free audio pin is always offered
  return S_OK;
}

void CCoVxSink::OnPinDisconnected(INT pinId) {
  if (pinId >= 2) RemoveSpareAudioPin();
}

// Removes at most one pin per call, and only from the end, so the ids of the remaining pins still
// match their slots. Both of the last two pins must have a zero key: with three pins and a key on
// the first alone, the third goes; a further call changes nothing, because the first pin has a
// key.
bool CCoVxSink::RemoveSpareAudioPin() {
  CComObject<CCoVxSinkIn>* removed = nullptr;
  {
    CAutoCS state(&m_csState);
    CAutoCS lock(&m_csFilter);
    const size_t n = m_audioPins.size();
    if (n < 2) return false;
    CComObject<CCoVxSinkIn>* last = m_audioPins[n - 1].Peek();
    CComObject<CCoVxSinkIn>* before = m_audioPins[n - 2].Peek();
    if (!last || !before || last->AudioKey() || before->AudioKey()) return false;
    // Detach moves the slot's reference to `removed`, so popping the slot does not release the
    // pin. Its reset and final release then run after both locks are left.
    removed = m_audioPins[n - 1].Detach();
    m_audioPins.pop_back();
  }
  removed->SegmentReset();
  removed->FilterSet(nullptr);
  removed->Release();
  return true;
}

// ---- media types ----

bool CCoVxSink::Filter_QueryAcceptMT(INT pinId, const AM_MEDIA_TYPE* pmt) {
  if (!pmt || !GetInputPin(pinId)) return false;
  return pinId == kVideoPinId ? VideoAccept(pmt) : AudioAccept(pinId, pmt);
}

bool CCoVxSink::VideoAccept(const AM_MEDIA_TYPE* pmt) {
  if (!IsEqualGUID(pmt->majortype, MEDIATYPE_Video) || !GuidIsSet(pmt->subtype) || !pmt->pbFormat) return false;
  // 88 and 112 are the sizes in bytes of VIDEOINFOHEADER and VIDEOINFOHEADER2; a shorter format
  // block is refused before its fields are read.
  const bool vi = IsEqualGUID(pmt->formattype, FORMAT_VideoInfo) && pmt->cbFormat >= 88;
  const bool vi2 = IsEqualGUID(pmt->formattype, FORMAT_VideoInfo2) && pmt->cbFormat >= 112;
  if (!vi && !vi2) return false;
  // For subtypes built from a FourCC, the first GUID field is the code itself.
  const DWORD code = pmt->subtype.Data1;
  const DWORD wanted = static_cast<DWORD>(PropsIntGet(m_pXMLProps, u"input-fcc", 0));
  // "input-fcc" is stored as its four letters or as a number.
  DWORD filter = wanted ? wanted : FourCCFromName(PropsStrGetBuf(m_pXMLProps, u"input-fcc", u""));
  // The comparison ignores case, so "yuy2" matches YUY2. A zero filter sets no restriction.
  if (filter && Lower(filter) != Lower(code)) return false;
  if (VideoMediaTypeSize(pmt, nullptr, nullptr, nullptr) >= 0 && FourCCIsKnown(code)) return true;
  // MJPG that did not pass the test above is still accepted when "accept.mjpg" is on; it is off by
  // default.
  return PropsBoolGet(m_pXMLProps, u"accept.mjpg", 0) && IsEqualGUID(pmt->subtype, MEDIASUBTYPE_MJPG);
}

bool CCoVxSink::AudioAccept(INT pinId, const AM_MEDIA_TYPE* pmt) {
  if (FAILED(AudioMediaTypeCheck(pmt, WAVE_FORMAT_PCM)) && FAILED(AudioMediaTypeCheck(pmt, WAVE_FORMAT_EXTENSIBLE)))
    return false;
  const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
  // WAVEFORMATEXTENSIBLE adds 22 bytes after WAVEFORMATEX, so SubFormat is read only when cbSize
  // shows it is there.
  const bool extensibleFloat = wfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE && wfx->cbSize >= 22 &&
                               IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx)->SubFormat,
                                           KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  const bool plainFloat = wfx->wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wfx->cbSize < 22;
  if ((extensibleFloat || plainFloat) && wfx->wBitsPerSample != 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoVxSink::Filter_QueryAcceptMT", u"DO SUPPORT FLOAT AUDIO");
    return false;
  }
  // Packs sample rate and bit depth into one number; 48000 Hz at 16 bits gives 48000 * 65536 + 16
  // + 1 = 3145728017. The added 1 keeps a key from being zero, which stands for a pin without one.
  // The 64-bit cast matters because rates from 65536 Hz up would overflow 32 bits when shifted.
  // The channel count is not included, so pins may differ in it.
  const ULONGLONG key = ((static_cast<ULONGLONG>(wfx->nSamplesPerSec) << 16) | wfx->wBitsPerSample) + 1;
  for (const PinPtr& pin : PinsGet(false)) {
    const ULONGLONG other = pin->AudioKey();
    // The asking pin is skipped, so its own present format does not block a change. Every other
    // pin with a key must match in rate and bit depth.
    if (pin->Id() != pinId && other && other != key) return false;
  }
  return true;
}

// ---- flush and end of stream ----

HRESULT CCoVxSink::Filter_BeginFlush(INT pinId) {
  CComPtr<CComObject<CCoVxSinkIn>> pin;
  if (!GetInputPin(pinId, &pin)) return S_OK;
  const Target target = TargetGet();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::Filter_BeginFlush", u"%s: Filter_BeginFlush(%ws)\n", m_wszPrefix, pin->Name());
  SetEvent(pin->FlushEvent());  // wakes a delivery waiting in a pause
  // The last argument is 1 at the start of a flush and 0 at its end.
  if (target.receiver) target.receiver->MediaFlush(CComBSTR(pin->Name()), target.sender, 1);
  return S_OK;
}

HRESULT CCoVxSink::Filter_EndFlush(INT pinId) {
  CComPtr<CComObject<CCoVxSinkIn>> pin;
  if (!GetInputPin(pinId, &pin)) return S_OK;
  const Target target = TargetGet();
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::Filter_EndFlush", u"%s: Filter_EndFlush(%ws)\n", m_wszPrefix, pin->Name());
  if (target.receiver) target.receiver->MediaFlush(CComBSTR(pin->Name()), target.sender, 0);
  // The event stays set for the whole flush and is reset only after the receiver has been told
  // that the flush is over.
  ResetEvent(pin->FlushEvent());
  return S_OK;
}

HRESULT CCoVxSink::Filter_EndOfStream(INT pinId) {
  CComPtr<CComObject<CCoVxSinkIn>> pin;
  if (!GetInputPin(pinId, &pin)) return S_OK;
  const Target target = TargetGet();
  // EC_COMPLETE goes out only on exactly S_OK; another success code such as S_FALSE holds it back,
  // as does having no receiver or no event sink.
  if (target.receiver && target.receiver->MediaEnd(CComBSTR(pin->Name()), target.sender, 0) == S_OK && m_pEventSink) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::Filter_EndOfStream", u"%s: Filter_EndOfStream(%ws) - Send EC_COMPLETE\n",
                m_wszPrefix, pin->Name());
    m_pEventSink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(SelfFilter()));
  }
  return S_OK;
}

// ---- activation ----

HRESULT CCoVxSink::Filter_Activate(bool activate) {
  if (!AllPinsExist()) return E_FAIL;
  if (activate) {
    // Held across the creation, so SetProxy cannot set a receiver between the test and the
    // assignment.
    m_lockStream.WriteLock(true);
    // Cleared on each activation and set only by ReceiverCreate, so deactivation closes a receiver
    // this filter started and leaves a supplied one open.
    m_bReceiverStarted = false;
    const HRESULT hr = (!m_cpReceiver && m_bAuto) ? ReceiverCreate() : S_OK;
    m_lockStream.WriteUnlock();
    return hr;
  }
  CComPtr<IVxReceiver_I> started;
  m_lockStream.ReadLock(true);
  if (m_bReceiverStarted) started = m_cpReceiver;
  m_lockStream.ReadUnlock();
  // Called on a copy after the read lock is released, so a slow close does not hold up SetProxy.
  if (CComQIPtr<IVxObject> object(started); object) object->ObjectClose();
  CAutoCS lock(&m_csDecoder);
  if (m_cpMJPEGDecoder) {
    m_cpMJPEGDecoder->DecoderReserved3();  // the decoder's first method closes it
    m_cpMJPEGDecoder.Release();
  }
  return S_OK;
}

// Under the stream lock (write).
HRESULT CCoVxSink::ReceiverCreate() {
  CActCtxActivator context;
  // COM consults the active activation context when it looks up a class, so this must come before
  // CoCreateInstance.
  context.Activate();
  CComPtr<IVxReceiver_I> receiver;
  HRESULT hr = receiver.CoCreateInstance(CLSID_VxProxy, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxSink::Filter_Activate",
                u"###Err### %s:Filter_Activate() m_qpVxPacker.CoCreateInstance() FAILED hr = 0x%08x\n", m_wszPrefix,
                static_cast<UINT>(hr));
    return hr;
  }
  m_cpReceiver = receiver;
  // The filter's properties are copied before ObjectStart, so the receiver has them when it
  // starts.
  PropsCopyToObject(GetUnknown(), receiver);
  CComQIPtr<IVxObject> object(receiver);
  hr = object ? object->ObjectStart(nullptr) : E_NOINTERFACE;
  if (SUCCEEDED(hr)) m_bReceiverStarted = true;
  return SUCCEEDED(hr) ? S_OK : hr;
}

// ---- IVxSinkDS ----

HRESULT CCoVxSink::SetProxy(IUnknown* _pReceiver, IUnknown* _pSender, LONG _bAuto) {
  // Declared outside the inner block so that the old receiver's last release, which may destroy
  // it, happens after the stream lock is left.
  CComPtr<IVxReceiver_I> old;
  {
    m_lockStream.WriteLock(true);
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoVxSink::SetProxy", u"%s:SetProxy(%08X, %ws)\n", m_wszPrefix, LowBits(_pReceiver),
                _bAuto ? u"AUTO" : u"MANUAL");
    CComPtr<IUnknown> sender;
    // COM guarantees a stable pointer per object only for IUnknown, so identities are compared
    // through it. Passing the same object through another interface therefore counts as no change
    // and causes no flush or end.
    if (_pSender) _pSender->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&sender));
    CComPtr<IUnknown> current;
    if (m_cpSender) m_cpSender->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&current));
    if (current != sender) m_cpSender = _pSender;
    CComPtr<IUnknown> newIdentity, oldIdentity;
    if (_pReceiver) _pReceiver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&newIdentity));
    if (m_cpReceiver) m_cpReceiver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&oldIdentity));
    if (newIdentity != oldIdentity) {
      old = m_cpReceiver;
      m_cpReceiver.Release();
      if (_pReceiver) _pReceiver->QueryInterface(IID_IVxReceiver_I, reinterpret_cast<void**>(&m_cpReceiver));
      // The new receiver was not started by this filter, so Filter_Activate must not close it.
      m_bReceiverStarted = false;
    }
    // Takes effect at the next activation, which creates a receiver only if this is set and none
    // is present.
    m_bAuto = _bAuto != 0;
    if (old) {
      // The replaced receiver gets a closing flush and end with null pin name and sender. Both
      // calls run under the write lock, so TargetGet waits until they return.
      old->MediaFlush(nullptr, nullptr, 0);
      old->MediaEnd(nullptr, nullptr, 0);
    }
    m_lockStream.WriteUnlock();
  }
  return S_OK;
}
