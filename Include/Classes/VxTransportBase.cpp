#include "Classes/VxTransportBase.h"

#include <string>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxNamedEvent.h"
#include "Base/VxText.h"
#include "XML/XMLProps.h"

namespace {

constexpr char kSource[] = "Include\\Classes\\VxTransportBase";
constexpr char16_t kPreview[] = u"_preview_";
constexpr HRESULT kEndOfMedia = static_cast<HRESULT>(0x8007044C);
constexpr HRESULT kRpcUnavailable = static_cast<HRESULT>(0x800706BA);
constexpr HRESULT kAudioNotRendered = static_cast<HRESULT>(0x00040258);
constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80070050);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kClassCreateFailed = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

bool IsBreak(LONG flags) { return (flags & 0x31) == 1; }

CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

// Time, properties and the stream states (2: the frame carries the stream) of a frame.
void FrameStates(IVxFrame_I* frame, VX_TIME* time, VX_AV_PROPS* props, INT* video, INT* audio) {
  LONG cbAudio = 0, cbVideo = 0;
  VX_TIME t{};
  VX_AV_PROPS p{};
  if (frame) frame->FrameAllGet_I(&t, &p, nullptr, &cbAudio, nullptr, &cbVideo);
  if (time) *time = t;
  if (props) *props = p;
  // A picture kept on the GPU has no bytes here but is video all the same.
  const bool gpuVideo = p.vidProps.eGPUFlags != static_cast<eGPUTextureFormat>(0) && p.vidProps.nWidth > 0;
  if (video) *video = (cbVideo > 0 || gpuVideo) ? 2 : 0;
  if (audio) *audio = cbAudio > 0 ? 2 : 0;
}

}  // namespace

// ---- CSenderChannel ----

CSenderChannel::CSenderChannel(LPCWSTR name, const char* senderClass)
    : m_bsName(name), m_pOut(new COutputChannel(name, senderClass)), m_pProps(XMLParse::XMLNodeNew(u"ch-props")) {}

CSenderChannel::~CSenderChannel() = default;

INT CSenderChannel::StreamsFor(INT videoState, INT audioState) {
  INT streams = 0;
  if (videoState >= 2 && XMLParse::PropsBoolGet(m_pProps, u"video", 1)) streams |= 1;
  if (audioState >= 2 && XMLParse::PropsBoolGet(m_pProps, u"audio", 1)) streams |= 2;
  return streams;
}

bool CSenderChannel::RateControl(bool defaultValue) {
  return XMLParse::PropsBoolGet(m_pProps, u"rate_control", defaultValue ? 1 : 0) != 0;
}

// ---- CVxSenderCore ----

CVxSenderCore::CVxSenderCore() {
  InitializeCriticalSection(&m_csName);
  InitializeCriticalSection(&m_csFlush);
  m_hHaveReceivers = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CVxSenderCore::~CVxSenderCore() {
  VX_ASSERT_AT(kSource, m_mapCallback.GetSize() == 0);
  SenderClearMap();
  m_RateTimer.Reset();
  {
    CRWSynchroLock lock(m_lockCallbacks, true);
    m_mapCallback.RemoveAll();
  }
  if (m_hFlush) CloseHandle(m_hFlush);
  if (m_hHaveReceivers) CloseHandle(m_hHaveReceivers);
  m_hName.Close();
  DeleteCriticalSection(&m_csFlush);
  DeleteCriticalSection(&m_csName);
}

std::u16string CVxSenderCore::NameCopy() {
  CAutoCS lock(&m_csName);
  return m_bsName.m_str ? std::u16string(m_bsName.m_str) : std::u16string();
}

void CVxSenderCore::StatStr(LPCWSTR key, LPCWSTR value) {
  XMLNodePtr stat = SenderHostStatNode();
  if (!stat.IsEmpty()) XMLParse::PropsStringSet(stat, key, value, true, false);
}

CAutoObj<CSenderChannel> CVxSenderCore::ChannelGet(LPCWSTR name) {
  CRWSynchroLock lock(m_lockChannels, false);
  const int index = m_mapChannels.FindKey(CComBSTR(name));
  return index < 0 ? CAutoObj<CSenderChannel>() : m_mapChannels.GetValueAt(index);
}

HRESULT CVxSenderCore::SenderChannelAdd_(IUnknown* receiver, BSTR name, BSTR props, INT* sending) {
  CComQIPtr<IVxReceiver_I> queried(receiver);
  if (!receiver || !queried) return E_NOINTERFACE;
  return ChannelAdd(receiver, nullptr, name, props, sending);
}

HRESULT CVxSenderCore::Sender_ChannelAdd_I(IVxReceiver_I* receiver, BSTR name, BSTR props) {
  return ChannelAdd(nullptr, receiver, name, props, nullptr);
}

// `receiver` for a marshalled attach (SenderChannelAdd), `direct` for the in-process one.
HRESULT CVxSenderCore::ChannelAdd(IUnknown* receiver, IVxReceiver_I* direct, BSTR name, BSTR props, INT* sending) {
  const bool isDirect = receiver == nullptr;
  IUnknown* const incoming = isDirect ? static_cast<IUnknown*>(direct) : receiver;
  const LPCWSTR cls = SenderHostClass();
  const std::u16string own = NameCopy();
  const char* fn = isDirect ? "Sender_ChannelAdd_I" : "SenderChannelAdd";
  if (isDirect)
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_ChannelAdd_I( %08X, %ws, %ws )\n", cls, own.c_str(),
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name, props);
  else
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::SenderChannelAdd( %08X, %ws, %ws )\n", cls, own.c_str(),
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name, props);

  CRWSynchroLock lock(m_lockChannels, true);
  const CComBSTR key(name);
  if (name && !key.m_str) return E_OUTOFMEMORY;
  const int index = m_mapChannels.FindKey(key);
  CAutoObj<CSenderChannel> channel;
  if (index >= 0) {
    channel = m_mapChannels.GetValueAt(index);
    CSenderChannel* ch = channel.Peek();
    CComPtr<IVxReceiver_I> current;
    ch->m_pOut.Peek()->GetReceiver(&current);
    VX_ASSERT_AT(kSource, current);
    if (CoXMLNode* node = ch->m_pProps.Peek()) {
      node->AttributesRemoveAll();
      if (props && *props) static_cast<NodeImpl*>(node)->AttributesMultipleSet(props, nullptr, false, eVxUT_Update, true);
    }
    ch->m_nFirstMedia = 3;
    if (current && Identity(current).p == Identity(incoming).p) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"WARNING !!! %ws(%ws)::SenderChannelAdd( %08X, %ws, %ws )- SAME RECEIVER\n",
                  cls, own.c_str(), static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name, props);
    } else if (current) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::SenderChannelAdd( %08X, %ws ) SWITCH TO NEW (from:%08X)\n", cls,
                  static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name,
                  static_cast<DWORD>(reinterpret_cast<uintptr_t>(current.p)));
      const INT disconnect = XMLParse::PropsIntGet(ch->m_pProps, u"disconnect-type", 1);
      const HRESULT hr = current->MediaEnd(name, SenderHostUnknown(), disconnect);
      if (FAILED(hr))
        VX_TRACE_AT(kSource, eVxLL_Trace, fn,
                    u"WARNING !!! %ws::SenderChannelAdd( %08X, %ws ) m_qpReceiver->MediaEnd() FAILED hr = %08X\n", cls,
                    static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name, hr);
      ch->m_pOut.Peek()->ReceiverSet(nullptr);
    }
  } else {
    CSenderChannel* created = new (std::nothrow) CSenderChannel(name, "CCoVxObject");
    VX_ASSERT_AT(kSource, created);
    if (!created) return E_OUTOFMEMORY;
    channel = created;
    if (props && *props && !created->m_pProps.IsEmpty())
      static_cast<NodeImpl*>(created->m_pProps.Peek())->AttributesMultipleSet(props, nullptr, false, eVxUT_Update, true);
    created->m_nFirstMedia = 3;
    if (!m_mapChannels.Add(key, channel)) return E_OUTOFMEMORY;
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::SenderChannelAdd( %08X, %ws ) CREATE NEW Index:%d\n", cls,
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name, m_mapChannels.GetSize() - 1);
  }
  CSenderChannel* ch = channel.Peek();
  if (isDirect) {
    VX_ASSERT_AT(kSource, direct);
    ch->m_pOut.Peek()->ReceiverSetDirect(direct);
  } else {
    ch->m_pOut.Peek()->ReceiverSet(receiver);
  }
  // A receiver that asks for GPU frames says so in its property "GPU".
  bool gpu = false;
  if (CComQIPtr<IVxProps> recvProps = incoming) {
    CComBSTR value;
    if (SUCCEEDED(recvProps->PropsGet(CComBSTR(u"GPU"), &value)) && value.m_str)
      gpu = lstrcmpiW(value.m_str, u"1") == 0 || lstrcmpiW(value.m_str, u"true") == 0;
  }
  ch->m_bGPU = gpu;
  if (ch->RateControl(!isDirect)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::SenderChannelAdd( %08X, %ws ) - SET HAVE RECIEVERS\n", cls,
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name);
    SetEvent(m_hHaveReceivers);
  }
  if (sending) *sending = m_bFrameSeen ? 1 : 0;
  return S_OK;
}

HRESULT CVxSenderCore::SenderChannelRemove_(BSTR name) {
  const std::u16string own = NameCopy();
  CAutoObj<CSenderChannel> removed;  // released after the lock: its thread ends there
  {
    CRWSynchroLock lock(m_lockChannels, true);
    const int index = m_mapChannels.FindKey(CComBSTR(name));
    if (index < 0) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "SenderChannelRemove", u"%ws(%ws)::SenderChannelRemove( %ws ) - NOT FOUND\n",
                  SenderHostClass(), own.c_str(), name);
      return kNotFound;
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, "SenderChannelRemove", u"%ws(%ws)::SenderChannelRemove( %ws ) - FOUND Index:%d\n",
                SenderHostClass(), own.c_str(), name, index);
    removed = m_mapChannels.GetValueAt(index);
    m_mapChannels.RemoveAt(index);
  }
  UpdateRecievers();
  return S_OK;
}

HRESULT CVxSenderCore::SenderChannelGetCount_(INT* count) {
  if (!count) return E_POINTER;
  CRWSynchroLock lock(m_lockChannels, true);
  *count = m_mapChannels.GetSize();
  return S_OK;
}

HRESULT CVxSenderCore::SenderChannelGetByIndex_(INT index, BSTR* name, BSTR* props) {
  CRWSynchroLock lock(m_lockChannels, false);
  if (index < 0 || index >= m_mapChannels.GetSize()) return E_INVALIDARG;
  if (name) *name = SysAllocString(m_mapChannels.GetKeyAt(index).m_str);
  if (props) {
    *props = nullptr;
    CSenderChannel* ch = m_mapChannels.GetValueAt(index).Peek();
    if (ch && !ch->m_pProps.IsEmpty()) static_cast<NodeImpl*>(ch->m_pProps.Peek())->AttributesSave(props);
  }
  return S_OK;
}

HRESULT CVxSenderCore::SenderNameGet_(BSTR* name) {
  if (!name) return E_POINTER;
  CAutoCS lock(&m_csName);
  *name = nullptr;
  if (!m_bsName.m_str) return S_OK;
  *name = SysAllocString(m_bsName.m_str);
  return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CVxSenderCore::SenderNameSet(BSTR* name, bool exact) {
  if (!name) return E_POINTER;
  CAutoCS lock(&m_csName);
  m_hName.Close();  // the previous registration ends even when the new one fails
  CAutoHandle event;
  if (!NamedEventCreate(name, exact ? -1 : 0, &event, nullptr)) return kNameTaken;
  m_bsName = *name;
  m_hName = event;
  return S_OK;
}

HRESULT CVxSenderCore::SenderCallbackAdd_(IUnknown* plugin, LONGLONG userData) {
  CComQIPtr<IVxPlugin> qp(plugin);
  if (!qp) return E_NOINTERFACE;
  CRWSynchroLock lock(m_lockCallbacks, true);
  const int index = m_mapCallback.FindKey(CComPtr<IVxPlugin>(qp));
  if (index >= 0)
    m_mapCallback.GetValueAt(index) = userData;
  else
    m_mapCallback.Add(CComPtr<IVxPlugin>(qp), userData);  // a failed growth registers nothing
  return S_OK;
}

HRESULT CVxSenderCore::SenderCallbackRemove_(IUnknown* plugin) {
  CComQIPtr<IVxPlugin> qp(plugin);
  if (!qp) return E_NOINTERFACE;
  CComPtr<IVxPlugin> released;  // the reference goes after the lock
  CRWSynchroLock lock(m_lockCallbacks, true);
  const int index = m_mapCallback.FindKey(CComPtr<IVxPlugin>(qp));
  if (index < 0) return kNotFound;
  released = m_mapCallback.GetKeyAt(index);
  m_mapCallback.RemoveAt(index);
  return S_OK;
}

HRESULT CVxSenderCore::Sender_Flush() {
  SetEvent(m_hFlush);
  return S_OK;
}

HRESULT CVxSenderCore::Sender_EndOfMedia() {
  ResetEvent(m_hHaveReceivers);
  m_bEndOfMedia = 1;
  m_bFrameSeen = false;
  return S_OK;
}

void CVxSenderCore::UpdateRecievers() {
  CRWSynchroLock lock(m_lockChannels, false);
  for (int i = 0; i < m_mapChannels.GetSize(); ++i) {
    CSenderChannel* ch = m_mapChannels.GetValueAt(i).Peek();
    if (ch && ch->RateControl(true)) {
      SetEvent(m_hHaveReceivers);
      return;
    }
  }
  const std::u16string own = NameCopy();
  VX_TRACE_AT(kSource, eVxLL_Trace, "UpdateRecievers", u"%ws::UpdateRecievers() - NO RECEIVERS (Map:%d)\n",
              own.c_str(), m_mapChannels.GetSize());
  ResetEvent(m_hHaveReceivers);
}

void CVxSenderCore::SenderClearMap() {
  std::vector<CAutoObj<CSenderChannel>> removed;  // released after the lock
  {
    CRWSynchroLock lock(m_lockChannels, true);
    for (int i = 0; i < m_mapChannels.GetSize(); ++i) removed.push_back(m_mapChannels.GetValueAt(i));
    m_mapChannels.RemoveAll();
  }
  removed.clear();
  ResetEvent(m_hHaveReceivers);
}

HRESULT CVxSenderCore::Sender_SourcePut(IUnknown* frame, INT putWait) {
  CComQIPtr<IQvFrame> qv(frame);
  return SenderHostSourcePut(qv, putWait);
}

// ---- pacing ----

HRESULT CVxSenderCore::WaitSampleRC(IUnknown* frame, INT mode, HANDLE* flushEvent) {
  const LPCWSTR cls = SenderHostClass();
  const std::u16string own = NameCopy();
  const char* fn = "WaitSampleRC";
  if (mode == 0) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - NO WAIT (RC OFF)\n", cls, own.c_str(), mode);
    StatStr(u"rate_control", u"off");
    m_RateTimer.Reset();
    return S_OK;
  }
  const bool have = HaveReceivers();
  if (!have && mode == 2) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT DIRECT\n", cls, own.c_str(), mode);
    m_RateTimer.Reset();
    if (flushEvent && *flushEvent) {
      const HANDLE handles[2] = {*flushEvent, m_hHaveReceivers};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
        VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT DIRECT FLUSH (Wait)\n", cls,
                    own.c_str(), mode);
        return E_ABORT;
      }
    } else {
      WaitForSingleObject(m_hHaveReceivers, INFINITE);
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT DIRECT DONE (Wait)\n", cls,
                own.c_str(), mode);
    StatStr(u"rate_control", u"direct_wait");
  } else if (!have) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT TIME (NO DIRECT RECV)\n", cls,
                own.c_str(), mode);
    WaitSampleTime(frame, mode, flushEvent);
    StatStr(u"rate_control", u"clock");
  } else if (mode == 1) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT TIME (IGNORE DIRECT RECV)\n", cls,
                own.c_str(), mode);
    WaitSampleTime(frame, 1, flushEvent);
    StatStr(u"rate_control", u"clock_force");
  } else {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - NO WAIT (HAVE DIRECT RECV)\n", cls,
                own.c_str(), mode);
    m_RateTimer.Reset();
    StatStr(u"rate_control", u"direct_out");
  }
  if (!m_bFrameSeen)
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - STOPPED\n", cls, own.c_str(), mode);
  return S_OK;
}

HRESULT CVxSenderCore::WaitSampleTime(IUnknown* frame, INT mode, HANDLE* flushEvent) {
  VX_ASSERT_AT(kSource, frame);
  const std::u16string own = NameCopy();
  if (!(mode & 1)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "WaitSampleTime", u"%ws::WaitSampleTime(%s) - NO WAIT (RC Mode:%d)\n", own.c_str(),
                u"", mode);
    return S_FALSE;
  }
  XMLNodePtr settings = SenderHostSettings();
  BYTE found = 0;
  const double speed = XMLParse::PropsDoubleGet(settings, u"speed_up", 1.0, &found);
  if (found) m_RateTimer.OutputClock().RateSet(speed);
  const LONGLONG start = m_avgWait.m_clock.TimeGet();
  m_RateTimer.WaitFrame(frame, flushEvent);
  m_avgWait.Add(static_cast<double>(m_avgWait.m_clock.TimeGet() - start));
  XMLNodePtr stat = SenderHostStatNode();
  if (!stat.IsEmpty()) {
    const double correct = m_RateTimer.OutputClock().RateGet();
    XMLParse::PropsDoubleSet(stat, u"rate_correct", &correct, true, false);
    WCHAR text[160];
    XMLParse::PropsStringSet(stat, u"rate_wait", m_avgWait.StatStr(text, true), true, false);
  }
  return S_OK;
}

// ---- sending ----

HRESULT CVxSenderCore::Sender_SendMedia(IUnknown* sender, IUnknown* frameIn, INT previewMode, INT internalMode) {
  VX_ASSERT_AT(kSource, frameIn);
  if (!frameIn) return E_UNEXPECTED;
  // The call's duration goes into "sender.output_perf" on every path.
  struct PerfScope {
    CVxSenderCore* self;
    LONGLONG start;
    ~PerfScope() {
      self->m_avgSend.Add(static_cast<double>(self->m_avgSend.m_clock.TimeGet() - start));
      WCHAR text[160];
      self->StatStr(u"sender.output_perf", self->m_avgSend.StatStr(text, true));
    }
  } perf{this, m_avgSend.m_clock.TimeGet()};

  const LPCWSTR cls = SenderHostClass();
  const std::u16string own = NameCopy();
  const char* fn = "Sender_SendMedia";
  XMLNodePtr settings = SenderHostSettings();
  XMLNodePtr stat = SenderHostStatNode();
  if (!stat.IsEmpty()) {
    const double delay = FrameAgeMsec(frameIn);
    XMLParse::PropsDoubleSet(stat, u"sender.delay", &delay, true, false);
  }
  const INT mode = internalMode <= 0 ? XMLParse::PropsIntGet(settings, u"rate_control", 3) : 0;
  const INT putWait = (internalMode < 0 || (mode & 4)) ? 1 : 0;
  if (previewMode != -1) {
    Sender_SourcePut(frameIn, putWait);
    if (internalMode < 0) return S_OK;
  }

  CComQIPtr<IVxFrame_I> frame(frameIn);
  if (!frame) return E_INVALIDARG;
  VX_TIME time{};
  FrameStates(frame, &time, nullptr, nullptr, nullptr);
  DWORD crc = 0;
  if (XMLParse::PropsBoolGet(settings, u"debug.crc32", 0)) {
    LONG size = 0;
    if (const void* data = SideDataDataGet(frameIn, u"__crc32_", &size); data && size >= 4) crc = *static_cast<const DWORD*>(data);
  }
  WCHAR frameText[512];
  WCHAR timeText[64];
  FrameTimeToStr(&time, timeText);
  const bool isBreak = IsBreak(time.eFFlags);
  const LPCWSTR breakText = isBreak ? u", BREAK" : u"";
  if (VxLogIsOpen())
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_SendMedia() RC:%d CRC32:%08X %ws \n", cls, own.c_str(), mode,
                crc, FrameToStr(frameIn, frameText));

  if (m_bEndOfMedia) {
    if (!isBreak) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_SendMedia( %s %ws ) Rate Control:%d EndOfMedia FLUSHING/EOS NOW \n",
                  cls, own.c_str(), timeText, breakText, mode);
      return S_FALSE;
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_SendMedia( %s %ws ) RESET EndOfMedia FLUSH\n", cls, own.c_str(),
                timeText, breakText);
    m_bEndOfMedia = 0;
  }
  {
    CAutoCS lock(&m_csFlush);
    if (isBreak) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_SendMedia( %s %ws ) RESET FLUSH\n", cls, own.c_str(), timeText,
                  breakText);
      ResetEvent(m_hFlush);
    } else if (WaitForSingleObject(m_hFlush, 0) == WAIT_OBJECT_0) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_SendMedia( %s %ws ) Rate Control:%d FLUSHING/EOS NOW \n", cls,
                  own.c_str(), timeText, breakText, mode);
      if (internalMode != 0) return S_FALSE;
    }
  }

  // Callbacks, one at a time under the read lock.
  for (int i = 0;; ++i) {
    CComPtr<IVxPlugin> plugin;
    LONGLONG user = 0;
    {
      CRWSynchroLock lock(m_lockCallbacks, false);
      if (i >= m_mapCallback.GetSize()) break;
      plugin = m_mapCallback.GetKeyAt(i);
      user = m_mapCallback.GetValueAt(i);
    }
    CComPtr<IUnknown> result;
    const HRESULT hr = plugin->OnMediaReceive(user, sender, frame, &result);
    if (hr != S_OK) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"WARNING !!! %ws(%ws)::Sender_SendMedia( %s %ws ) CALLBACK hr=%08X\n", cls,
                  own.c_str(), timeText, breakText, hr);
      return hr;
    }
    if (result && Identity(result).p != Identity(frame).p) {
      frame.Release();
      result->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&frame));
      if (!frame) return E_INVALIDARG;
    }
  }
  m_bFrameSeen = true;

  const bool live = (time.eFFlags & eQvF_Live) != 0;
  const bool packerBypass = internalMode != 0 && SenderHostPackerHasReceiver();
  HANDLE flush = m_hFlush;
  if (previewMode != -1 && !live && !packerBypass && mode == 2) {
    const HRESULT hr = WaitSampleRC(frame, 2, &flush);
    if (hr != S_OK) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_SendMedia( %s %ws ) Rate Control:%d - BREAK\n", cls,
                  own.c_str(), timeText, breakText, mode);
      return hr;
    }
  }

  const bool haveReceivers = HaveReceivers();
  VX_TIME frameTime{};
  INT videoState = 0, audioState = 0;
  FrameStates(frame, &frameTime, nullptr, &videoState, &audioState);
  std::vector<CAutoObj<CSenderChannel>> channels;
  {
    CRWSynchroLock lock(m_lockChannels, false);
    channels.reserve(m_mapChannels.GetSize());
    for (int i = 0; i < m_mapChannels.GetSize(); ++i) channels.push_back(m_mapChannels.GetValueAt(i));
  }
  const int count = static_cast<int>(channels.size());
  // Per channel: the hand-off's result (S_OK: a copy is being delivered) and the streams given.
  std::vector<HRESULT> handed(count, E_FAIL);
  std::vector<INT> given(count, 0);
  bool previewAudio = false;
  IQvFactory* factory = QvFactory_Get();
  HRESULT hrStop = S_OK;
  for (int i = count - 1; i >= 0; --i) {
    CSenderChannel* ch = channels[i].Peek();
    const bool isPreview = ch->m_bsName.m_str && lstrcmpW(ch->m_bsName.m_str, kPreview) == 0;
    if (isPreview) {
      if (previewMode == 0 || previewMode == -2) continue;
      if (!ch->m_pOut.Peek()->IsPreviewEnabled()) {
        previewMode = previewMode == -1 ? -2 : 0;
        continue;
      }
    } else if (previewMode < 0) {
      continue;
    }
    if (!frame) {
      hrStop = E_INVALIDARG;
      break;
    }
    if (!factory) {
      hrStop = kClassCreateFailed;
      break;
    }
    CComPtr<IUnknown> copy;
    HRESULT hr = factory->QvFrameClone(frame, &copy, eQvC_Reference, eQvCC_Default);
    CComQIPtr<IVxFrame_I> copyI(copy);
    if (SUCCEEDED(hr) && !copyI) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
      VX_ASSERT_AT(kSource, (((HRESULT)(hr)) >= 0));
      hrStop = hr;
      break;
    }
    const INT streams = ch->StreamsFor(videoState, audioState);
    const INT first = ch->m_nFirstMedia.load();
    CComQIPtr<IQvFrame> copyQv(copy);
    if ((first & streams) && copyQv) {
      VX_TIME t = frameTime;
      t.eFFlags = static_cast<eVxFrameFlags>((frameTime.eFFlags & ~0x30) | eQvF_Break);
      copyQv->QvTimeSet(&t);
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::Sender_SendMedia(%s) - Receiver:%ws SET FIRST MEDIA (%d) Stream First Flag:%d\n",
                  cls, timeText, ch->m_bsName.m_str, streams, first);
    }
    if (isPreview) {
      if (copyQv && (haveReceivers || (internalMode < 0))) {
        VX_AV_PROPS props{};
        LONG samples = 0;
        if (SUCCEEDED(copyQv->QvAVPropsGet(&props, &samples)) && props.bLocked == 0) {
          props.bLocked = 1;
          copyQv->QvAVPropsSet(&props, nullptr);
        }
      }
      previewAudio = (streams & 2) != 0;
    }
    given[i] = streams;
    hr = ch->m_pOut.Peek()->SendAsync(SenderHostUnknown(), copyI, nullptr);
    VX_ASSERT_AT(kSource, (((HRESULT)(hr)) >= 0));
    handed[i] = hr;
  }

  // Collection: the channels handed a copy are waited for (a flush cuts the waits short).
  std::vector<CComBSTR> finished;
  for (int i = count - 1; i >= 0; --i) {
    CSenderChannel* ch = channels[i].Peek();
    const bool isPreview = ch->m_bsName.m_str && lstrcmpW(ch->m_bsName.m_str, kPreview) == 0;
    if (isPreview ? (previewMode == 0 || previewMode == -2) : previewMode < 0) continue;
    if (handed[i] == E_FAIL && given[i] == 0 && hrStop != S_OK) continue;  // not reached by the hand-off
    HRESULT hr;
    if (SUCCEEDED(handed[i])) {
      hr = ch->m_pOut.Peek()->SendAsyncWait(m_hFlush);
    } else {
      // Busy with an earlier frame: wait for that delivery, but this frame was not delivered.
      if (handed[i] == E_UNEXPECTED) ch->m_pOut.Peek()->SendAsyncWait(m_hFlush);
      hr = handed[i];
    }
    if (hr == E_ABORT) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn,
                  u"%ws::Sender_SendMedia() - m_qpReceiver[%d(%ws)]->MediaReceive() = E_ABORT (flush event received)\n", cls,
                  i, ch->m_bsName.m_str);
    } else if (hr == kEndOfMedia || hr == kRpcUnavailable) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn,
                  u"%ws::Sender_SendMedia() - m_qpReceiver[%d(%ws)]->MediaReceive() = ERROR_END_OF_MEDIA - Trans Done (REMOVE CHANNEL)\n",
                  cls, i, ch->m_bsName.m_str);
      finished.push_back(ch->m_bsName);
    } else {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::Sender_SendMedia() - m_qpReceiver[%d(%ws)]->MediaReceive() = 0x%08X\n", cls,
                  i, ch->m_bsName.m_str, hr);
    }
    if (SUCCEEDED(handed[i]) && (hr == S_OK || hr == kAudioNotRendered)) {
      const INT streams = given[i];
      const INT before = ch->m_nFirstMedia.fetch_and(~streams);
      if (before & streams)
        VX_TRACE_AT(kSource, eVxLL_Trace, fn,
                    u"%ws::Sender_SendMedia(%s) - Receiver:%ws CLEAR FIRST MEDIA (%d) Stream First Flag:%d\n", cls, timeText,
                    ch->m_bsName.m_str, streams, before & ~streams);
    }
    if (hr == kAudioNotRendered) previewAudio = false;
  }
  for (CComBSTR& name : finished) SenderChannelRemove_(name);
  if (hrStop != S_OK) return hrStop;

  if (previewMode >= 0) {
    if (previewAudio || live || packerBypass || mode == 2) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn,
                  u"%ws(%ws): WaitSampleRC() RC Mode:%d Audio Rate:%d Internal:%d Live:%d - SKIP WAIT\n", cls, own.c_str(),
                  mode, previewAudio ? 1 : 0, internalMode, live ? 1 : 0);
      StatStr(u"rate_control", live ? u"live_in" : previewAudio ? u"preview" : u"off");
      m_RateTimer.Reset();
    } else {
      const HRESULT hr = WaitSampleRC(frame, mode, &flush);
      if (hr != S_OK) {
        VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_SendMedia( %s %ws ) Rate Control:%d - BREAK\n", cls,
                    own.c_str(), timeText, breakText, mode);
        return hr;
      }
    }
  }
  return S_OK;
}
