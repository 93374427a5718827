/*
 * Delivers frames from a sender object to its named receiver channels and paces the caller.
 * Sender_SendMedia takes a frame through fixed steps: the host's pull source, admission, plug-in
 * callbacks, a possible wait, the hand-off to the channels' threads, the collection of their
 * results and a last wait. The steps share one CVxSendCall, while channels, callbacks and the name
 * outlive the call, under separate locks. Two events tie the calls together: m_hFlush stays set
 * from a flush until the next break frame, and m_hHaveReceivers tells the pacing that an attached
 * receiver controls the rate.
 */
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
// The top bit is clear, so SUCCEEDED accepts this code: CollectChannel treats it as a delivery,
// but no longer lets the preview's audio stand in for the pacing.
constexpr HRESULT kAudioNotRendered = static_cast<HRESULT>(0x00040258);
constexpr HRESULT kNameTaken = static_cast<HRESULT>(0x80070050);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kClassCreateFailed = static_cast<HRESULT>(0x80080001);  // CO_E_CLASS_CREATE_FAILED

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

// Bit 0 must be set and both bits of 0x30 clear: 0x01 and 0x03 are breaks, 0x11 and 0x21 are not.
bool IsBreak(LONG flags) { return (flags & 0x31) == 1; }

// COM guarantees one IUnknown pointer per object only when it is queried for, so two interface
// pointers are compared through this and not directly. Null gives an empty pointer.
CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> unknown;
  if (object) object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  return unknown;
}

// Time, properties and the stream states of a frame.
void FrameStates(IVxFrame_I* frame, VX_TIME* time, VX_AV_PROPS* props, eVxStreamState* video, eVxStreamState* audio) {
  // The locals start at zero and the result of the read is not looked at, so a null frame gives a
  // zero time and eVxSS_None for both streams. Each output pointer may be null.
  LONG cbAudio = 0, cbVideo = 0;
  VX_TIME t{};
  VX_AV_PROPS p{};
  if (frame) frame->FrameAllGet_I(&t, &p, nullptr, &cbAudio, nullptr, &cbVideo);
  if (time) *time = t;
  if (props) *props = p;
  // A picture kept on the GPU has no bytes here but is video all the same.
  const bool gpuVideo = p.vidProps.eGPUFlags != static_cast<eGPUTextureFormat>(0) && p.vidProps.nWidth > 0;
  if (video) *video = (cbVideo > 0 || gpuVideo) ? eVxSS_Carried : eVxSS_None;
  if (audio) *audio = cbAudio > 0 ? eVxSS_Carried : eVxSS_None;
}

}  // namespace

// ---- CSenderChannel ----

CSenderChannel::CSenderChannel(LPCWSTR name, const char* senderClass)
    : m_bsName(name), m_pOut(new COutputChannel(name, senderClass)), m_pProps(XMLParse::XMLNodeNew(u"ch-props")) {}

CSenderChannel::~CSenderChannel() = default;

// A stream counts when the frame carries it and the channel's property does not switch it off; an
// absent property means on. With video="0", a frame of both kinds gives eVxST_Audio. SendToChannel
// uses the mask for the first-media mark and the preview audio flag, and hands the copy over even
// when the mask is empty.
eVxStreams CSenderChannel::StreamsFor(eVxStreamState videoState, eVxStreamState audioState) {
  INT streams = eVxST_None;
  if (videoState >= eVxSS_Carried && XMLParse::PropsBoolGet(m_pProps, u"video", 1)) streams |= eVxST_Video;
  if (audioState >= eVxSS_Carried && XMLParse::PropsBoolGet(m_pProps, u"audio", 1)) streams |= eVxST_Audio;
  return static_cast<eVxStreams>(streams);
}

bool CSenderChannel::RateControl(bool defaultValue) {
  return XMLParse::PropsBoolGet(m_pProps, u"rate_control", defaultValue ? 1 : 0) != 0;
}

// ---- CVxSenderCore ----

CVxSenderCore::CVxSenderCore() {
  InitializeCriticalSection(&m_csName);
  InitializeCriticalSection(&m_csFlush);
  // Both events are manual-reset and start unset: once set, they release all waiters and stay set
  // until a ResetEvent, so a test of them does not use them up.
  m_hHaveReceivers = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CVxSenderCore::~CVxSenderCore() {
  // Plug-ins are expected to have been removed by now; the RemoveAll below still releases those
  // that were not.
  VX_ASSERT_AT(kSource, m_mapCallback.GetSize() == 0);
  // The object part is gone: the channels go without calls on its behalf.
  ChannelsDrop();
  m_RateTimer.Reset();
  {
    CRWSynchroLock lock(m_lockCallbacks, true);
    m_mapCallback.RemoveAll();
  }
  // The handles are closed after ChannelsDrop, which still resets m_hHaveReceivers.
  if (m_hFlush) CloseHandle(m_hFlush);
  if (m_hHaveReceivers) CloseHandle(m_hHaveReceivers);
  m_hName.Close();
  DeleteCriticalSection(&m_csFlush);
  DeleteCriticalSection(&m_csName);
}

// Callers trace with a copy, so they need not hold m_csName during a long call while SenderNameSet
// may replace the string. An unset name gives an empty string.
std::u16string CVxSenderCore::NameCopy() {
  CAutoCS lock(&m_csName);
  return m_bsName.m_str ? std::u16string(m_bsName.m_str) : std::u16string();
}

void CVxSenderCore::StatStr(LPCWSTR key, LPCWSTR value) {
  XMLNodePtr stat = SenderHostStatNode();
  if (!stat.IsEmpty()) XMLParse::PropsStringSet(stat, key, value, true, false);
}

// The result shares the channel with the map, so it stays usable after another thread has removed
// the name. An unknown name gives an empty object.
CAutoObj<CSenderChannel> CVxSenderCore::ChannelGet(LPCWSTR name) {
  CRWSynchroLock lock(m_lockChannels, false);
  const int index = m_mapChannels.FindKey(CComBSTR(name));
  return index < 0 ? CAutoObj<CSenderChannel>() : m_mapChannels.GetValueAt(index);
}

HRESULT CVxSenderCore::SenderChannelAdd_(IUnknown* receiver, BSTR name, BSTR props, INT* sending) {
  // The query only proves that the interface exists; ChannelAdd gets the original pointer and
  // passes it to ReceiverSet.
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

  // The write lock spans the whole attach, including the calls to the old receiver and to the new
  // one's properties, so two attaches to one name run one after the other.
  CRWSynchroLock lock(m_lockChannels, true);
  const CComBSTR key(name);
  // A null name is a key of its own; a name that is given but has no copy means that the
  // allocation failed.
  if (name && !key.m_str) return E_OUTOFMEMORY;
  const int index = m_mapChannels.FindKey(key);
  CAutoObj<CSenderChannel> channel;
  // A known name keeps its channel object and output channel; only the properties, the first-media
  // state and the receiver are renewed.
  if (index >= 0) {
    channel = m_mapChannels.GetValueAt(index);
    CSenderChannel* ch = channel.Peek();
    CComPtr<IVxReceiver_I> current;
    ch->m_pOut.Peek()->GetReceiver(&current);
    VX_ASSERT_AT(kSource, current);
    if (CoXMLNode* node = ch->m_pProps.Peek()) {
      // The attributes are replaced, not merged: after an attach with video="0", one with empty
      // properties has video on again.
      node->AttributesRemoveAll();
      if (props && *props) static_cast<NodeImpl*>(node)->AttributesMultipleSet(props, nullptr, false, eVxUT_Update, true);
    }
    // Set again even for the same receiver, so the next video and the next audio it is given start
    // with a break.
    ch->m_nFirstMedia = eVxST_Both;
    if (current && Identity(current).p == Identity(incoming).p) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"WARNING !!! %ws(%ws)::SenderChannelAdd( %08X, %ws, %ws )- SAME RECEIVER\n",
                  cls, own.c_str(), static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name, props);
    } else if (current) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::SenderChannelAdd( %08X, %ws ) SWITCH TO NEW (from:%08X)\n", cls,
                  static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name,
                  static_cast<DWORD>(reinterpret_cast<uintptr_t>(current.p)));
      // The properties have just been replaced, so it is the new attach that decides how the old
      // receiver is disconnected; 1 when it says nothing.
      const INT disconnect = XMLParse::PropsIntGet(ch->m_pProps, u"disconnect-type", 1);
      const HRESULT hr = current->MediaEnd(name, SenderHostUnknown(), disconnect);
      // The old receiver's failure is only traced. It may be gone already, and that must not keep
      // the new one from attaching.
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
    created->m_nFirstMedia = eVxST_Both;
    // On a failed growth the map holds nothing under this key, and the new channel ends with the
    // local reference.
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
  // Written on each attach, so a switch from a GPU receiver to one without the property clears the
  // flag.
  ch->m_bGPU = gpu;
  // A marshalled receiver controls the rate unless "rate_control" says no, an in-process one only
  // when the property says yes. The event is only raised here; UpdateRecievers and the calls that
  // empty the map lower it.
  if (ch->RateControl(!isDirect)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::SenderChannelAdd( %08X, %ws ) - SET HAVE RECIEVERS\n", cls,
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(incoming)), name);
    SetEvent(m_hHaveReceivers);
  }
  // Tells the receiver whether a frame has got past the callbacks since the last end of media.
  if (sending) *sending = m_bFrameSeen ? 1 : 0;
  return S_OK;
}

// The receiver gets no MediaEnd from here. SendCollect uses this for receivers that have reported
// their end themselves.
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
  // UpdateRecievers takes the channel lock itself, so it is called after the write lock's scope
  // has closed.
  UpdateRecievers();
  return S_OK;
}

HRESULT CVxSenderCore::SenderChannelGetCount_(INT* count) {
  if (!count) return E_POINTER;
  CRWSynchroLock lock(m_lockChannels, true);
  *count = m_mapChannels.GetSize();
  return S_OK;
}

// Both outputs are optional and the caller frees the strings. An index holds only until the next
// attach or removal, which may shift the entries.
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
  // A sender without a name is no error: the result is S_OK with a null string, while a failed
  // copy gives E_OUTOFMEMORY.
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
  // Read after the event exists, so a name that NamedEventCreate changed is stored as changed. On
  // failure m_bsName keeps its earlier text.
  m_bsName = *name;
  m_hName = event;
  return S_OK;
}

// Ends the registration only; m_bsName stays, and SenderNameGet_ goes on returning it.
void CVxSenderCore::SenderNameRelease() {
  CAutoCS lock(&m_csName);
  m_hName.Close();
}

HRESULT CVxSenderCore::SenderCallbackAdd_(IUnknown* plugin, LONGLONG userData) {
  CComQIPtr<IVxPlugin> qp(plugin);
  if (!qp) return E_NOINTERFACE;
  CRWSynchroLock lock(m_lockCallbacks, true);
  // The IVxPlugin pointer is the key, so adding a plug-in twice updates its user data and does not
  // make it called twice.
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

// With `empty`, the copy and the clearing happen under one write lock, so a channel attached at
// the same time is either in the copy or stays in the map, never lost between the two. A plain
// copy needs only the read lock.
std::vector<CAutoObj<CSenderChannel>> CVxSenderCore::ChannelsCopy(bool empty) {
  std::vector<CAutoObj<CSenderChannel>> channels;
  CRWSynchroLock lock(m_lockChannels, empty);
  for (int i = 0; i < m_mapChannels.GetSize(); ++i) channels.push_back(m_mapChannels.GetValueAt(i));
  if (empty) m_mapChannels.RemoveAll();
  return channels;
}

CComPtr<IVxReceiver_I> CVxSenderCore::ChannelReceiver(CSenderChannel* channel) {
  CComPtr<IVxReceiver_I> receiver;
  COutputChannel* out = channel ? channel->m_pOut.Peek() : nullptr;
  if (out) out->GetReceiver(&receiver);
  return receiver;
}

HRESULT CVxSenderCore::Sender_Flush() {
  // The host's source is flushed before the event is set and the receivers are told.
  SenderHostSourceFlush();
  const LPCWSTR cls = SenderHostClass();
  const std::u16string own = NameCopy();
  {
    CAutoCS lock(&m_csFlush);
    VX_TRACE_AT(kSource, eVxLL_Trace, "Sender_Flush", u"%ws(%ws): Sender_BeginFlush()\n", cls, own.c_str());
    // Set before the receivers are called, so that sends waiting on a delivery or a rate wait are
    // released first. It stays set until SendAdmit sees a break frame.
    SetEvent(m_hFlush);
  }
  // Receivers are called on a copy of the map, without its lock, from the last to the first.
  const auto channels = ChannelsCopy(false);
  IUnknown* self = SenderHostUnknown();
  for (size_t i = channels.size(); i-- > 0;) {
    CSenderChannel* channel = channels[i].Peek();
    CComPtr<IVxReceiver_I> cpReceiver = ChannelReceiver(channel);
    if (VX_ASSERT_AT(kSource, cpReceiver) != 1) continue;
    const HRESULT hr = cpReceiver->MediaFlush(channel->m_bsName, self, 0);
    VX_TRACE_AT(kSource, eVxLL_Trace, "Sender_Flush", u"%ws::Sender_Flush() - m_qpReceiver[%d(%ws)]->MediaFlush() = 0x%08X\n",
                cls, static_cast<INT>(i), channel->m_bsName.m_str, hr);
  }
  return S_OK;
}

// Kind 0: the receivers are told of the end but their channels stay, ready for the next break.
HRESULT CVxSenderCore::Sender_EndOfMedia() { return Sender_EndOfMedia(nullptr, 0); }

HRESULT CVxSenderCore::Sender_EndOfMedia(IUnknown* object, INT kind) {
  const LPCWSTR cls = SenderHostClass();
  const std::u16string own = NameCopy();
  const char* fn = "Sender_EndOfMedia";
  VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws)::Sender_EndOfMedia( %d, %ws )\n", cls, own.c_str(), kind,
              kind >= 1 ? u"REMOVE" : u"KEEP");
  // The callbacks first: one that fails ends the call before any receiver is told.
  std::vector<std::pair<CComPtr<IVxPlugin>, LONGLONG>> callbacks;
  {
    CRWSynchroLock lock(m_lockCallbacks, false);
    for (int i = 0; i < m_mapCallback.GetSize(); ++i)
      callbacks.emplace_back(m_mapCallback.GetKeyAt(i), m_mapCallback.GetValueAt(i));
  }
  for (auto& [plugin, user] : callbacks) {
    const HRESULT hr = plugin ? plugin->OnMediaEnd(user, object, static_cast<ULONG>(kind)) : S_OK;
    // Anything but S_OK stops here, S_FALSE too; the channels, the end-of-media flag and the
    // events are then left as they were.
    if (hr != S_OK) {
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"WARNING !!! %ws(%ws)::Sender_EndOfMedia( %d ) CALLBACK hr = 0x%08X\n",
                  cls, own.c_str(), kind, hr);
      return hr;
    }
  }
  // A final end (kind 1 or more) removes every channel after telling its receiver.
  const auto channels = ChannelsCopy(kind >= 1);
  IUnknown* self = SenderHostUnknown();
  for (size_t i = channels.size(); i-- > 0;) {
    CSenderChannel* channel = channels[i].Peek();
    CComPtr<IVxReceiver_I> receiver = ChannelReceiver(channel);
    // A channel without a receiver yields E_NOINTERFACE for the trace only; the loop goes on to
    // the others.
    const HRESULT hr = receiver ? receiver->MediaEnd(channel->m_bsName, self, kind) : E_NOINTERFACE;
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::Sender_EndOfMedia( %d ) - m_qpReceiver[%d(%ws)]->MediaEnd() = 0x%08X\n",
                cls, kind, static_cast<INT>(i), channel->m_bsName.m_str, hr);
    if (kind >= 1)
      VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::Sender_EndOfMedia( %d ) - REMOVE Channel:%ws\n", cls, kind,
                  channel->m_bsName.m_str);
  }
  CAutoCS lock(&m_csFlush);
  VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws::Sender_EndOfMedia( %d ) - Set FLUSH Now\n", cls, kind);
  // Only a final end removed the channels; after another the receivers still want frames.
  if (kind >= 1) ResetEvent(m_hHaveReceivers);
  // From here SendAdmit answers S_FALSE to frames until a break arrives. m_hFlush is not touched,
  // so deliveries under way are not cut short by an end of media.
  m_bEndOfMedia = 1;
  // A receiver that attaches now is told that nothing is being sent, until the next frame passes
  // the callbacks.
  m_bFrameSeen = false;
  return S_OK;
}

void CVxSenderCore::UpdateRecievers() {
  static constexpr char16_t kSenderClass[] = u"IVxSenderImpl";  // the template's name, not the object's
  CRWSynchroLock lock(m_lockChannels, false);
  for (int i = 0; i < m_mapChannels.GetSize(); ++i) {
    CSenderChannel* ch = m_mapChannels.GetValueAt(i).Peek();
    // One channel that controls the rate is enough, so the scan stops at the first.
    if (ch && ch->RateControl(true)) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "UpdateRecievers", u"%ws::UpdateRecievers() - HAVE RECEIVERS (Found:%ws Index:%d)\n",
                  kSenderClass, ch->m_bsName.m_str, i);
      SetEvent(m_hHaveReceivers);
      return;
    }
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "UpdateRecievers", u"%ws::UpdateRecievers() - NO RECEIVERS (Map:%d)\n",
              kSenderClass, m_mapChannels.GetSize());
  // The read lock is still held: ChannelAdd sets the event under the write lock, so an attach
  // cannot fall between the scan and this reset and have its signal wiped out.
  ResetEvent(m_hHaveReceivers);
}

// The map is emptied before the receivers are called, so one that answers by removing its own
// channel gets a plain "not found". It calls the host's methods and therefore has to run while the
// host object still exists; the destructor uses ChannelsDrop.
void CVxSenderCore::SenderClearMap() {
  // Every receiver is told of the final end (kind 1), in map order.
  const auto channels = ChannelsCopy(true);
  ResetEvent(m_hHaveReceivers);
  IUnknown* self = SenderHostUnknown();
  const LPCWSTR cls = SenderHostClass();
  for (size_t i = 0; i < channels.size(); ++i) {
    CSenderChannel* channel = channels[i].Peek();
    VX_TRACE_AT(kSource, eVxLL_Trace, "SenderClearMap", u"%ws::ReceiverClearMap() Remove: %ws CH (%d)\n", cls,
                channel->m_bsName.m_str, static_cast<INT>(i));
    if (CComPtr<IVxReceiver_I> receiver = ChannelReceiver(channel)) receiver->MediaEnd(channel->m_bsName, self, 1);
  }
}

void CVxSenderCore::ChannelsDrop() {
  ChannelsCopy(true);  // released here, without calls to the receivers
  ResetEvent(m_hHaveReceivers);
}

// A frame that has no IQvFrame reaches the host as a null pointer.
HRESULT CVxSenderCore::Sender_SourcePut(IUnknown* frame, INT putWait) {
  CComQIPtr<IQvFrame> qv(frame);
  return SenderHostSourcePut(qv, putWait);
}

// ---- pacing ----

HRESULT CVxSenderCore::WaitSampleRC(IUnknown* frame, eVxRateControl mode, HANDLE* flushEvent) {
  // Chooses how the caller is held back. Off never waits; direct mode without a receiver waits for
  // one to attach; other modes without a receiver go by the clock. With a receiver attached, pure
  // clock mode still goes by the clock, and the remaining modes do not wait here. The chosen
  // branch is reported as "rate_control" in the statistics.
  const LPCWSTR cls = SenderHostClass();
  const std::u16string own = NameCopy();
  const char* fn = "WaitSampleRC";
  if (mode == eVxRC_Off) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - NO WAIT (RC OFF)\n", cls, own.c_str(), static_cast<INT>(mode));
    StatStr(u"rate_control", u"off");
    // The branches that do not go by the clock reset the timer, so its state spans only clock
    // waits that follow one another.
    m_RateTimer.Reset();
    return S_OK;
  }
  const bool have = HaveReceivers();
  if (!have && mode == eVxRC_Direct) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT DIRECT\n", cls, own.c_str(), static_cast<INT>(mode));
    m_RateTimer.Reset();
    if (flushEvent && *flushEvent) {
      // The flush comes first because the wait reports the lowest signalled index: when a flush
      // and a new receiver coincide, the call ends with E_ABORT.
      const HANDLE handles[2] = {*flushEvent, m_hHaveReceivers};
      if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0) {
        VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT DIRECT FLUSH (Wait)\n", cls,
                    own.c_str(), static_cast<INT>(mode));
        return E_ABORT;
      }
    } else {
      // Without a flush event only an attach, or another SetEvent on m_hHaveReceivers, ends this
      // wait.
      WaitForSingleObject(m_hHaveReceivers, INFINITE);
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT DIRECT DONE (Wait)\n", cls,
                own.c_str(), static_cast<INT>(mode));
    StatStr(u"rate_control", u"direct_wait");
  } else if (!have) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT TIME (NO DIRECT RECV)\n", cls,
                own.c_str(), static_cast<INT>(mode));
    // The result is not used: a mode without the clock bit returns from there at once, and a clock
    // wait ended by a flush still leaves this method with S_OK.
    WaitSampleTime(frame, mode, flushEvent);
    // An exact comparison follows, not a bit test: a mode that combines the clock bit with others
    // is paced by the clock only while no receiver is attached, and falls through to the last
    // branch once one is.
    StatStr(u"rate_control", u"clock");
  } else if (mode == eVxRC_Clock) {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - WAIT TIME (IGNORE DIRECT RECV)\n", cls,
                own.c_str(), static_cast<INT>(mode));
    WaitSampleTime(frame, eVxRC_Clock, flushEvent);
    StatStr(u"rate_control", u"clock_force");
  } else {
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - NO WAIT (HAVE DIRECT RECV)\n", cls,
                own.c_str(), static_cast<INT>(mode));
    m_RateTimer.Reset();
    StatStr(u"rate_control", u"direct_out");
  }
  if (!m_bFrameSeen)
    VX_TRACE_AT(kSource, eVxLL_Trace, fn, u"%ws(%ws): WaitSampleRC() RC Mode:%d - STOPPED\n", cls, own.c_str(), static_cast<INT>(mode));
  return S_OK;
}

HRESULT CVxSenderCore::WaitSampleTime(IUnknown* frame, eVxRateControl mode, HANDLE* flushEvent) {
  VX_ASSERT_AT(kSource, frame);
  const std::u16string own = NameCopy();
  // Here the mode is tested as bits, so a combination that includes the clock bit waits.
  if (!(mode & eVxRC_Clock)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "WaitSampleTime", u"%ws::WaitSampleTime(%s) - NO WAIT (RC Mode:%d)\n", own.c_str(),
                u"", static_cast<INT>(mode));
    return S_FALSE;
  }
  XMLNodePtr settings = SenderHostSettings();
  BYTE found = 0;
  const double speed = XMLParse::PropsDoubleGet(settings, u"speed_up", 1.0, &found);
  // The clock's rate is touched only when "speed_up" is present; without it the clock keeps the
  // rate it has, such as a correction of its own, which is reported below as "rate_correct".
  if (found) m_RateTimer.OutputClock().RateSet(speed);
  const LONGLONG start = m_avgWait.m_clock.TimeGet();
  m_RateTimer.WaitFrame(frame, flushEvent);
  // Only the time spent inside WaitFrame is averaged, on the average's own clock.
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

// What the steps of one Sender_SendMedia call share.
struct CVxSendCall {
  IUnknown* sender = nullptr;
  IUnknown* frameIn = nullptr;
  eVxSendPreview preview = eVxSP_Normal;  // may drop while the channels are served
  eVxInternalMode internal = eVxIM_Ordinary;
  eVxRateControl mode = eVxRC_Off;
  LPCWSTR cls = nullptr;
  std::u16string own;
  XMLNodePtr settings;
  CComQIPtr<IVxFrame_I> frame;  // replaced by a callback's result
  VX_TIME time{};
  WCHAR timeText[64] = {};
  bool isBreak = false;
  bool live = false;
  bool packerBypass = false;  // an internal object whose packer has a receiver
  // A borrowed copy of m_hFlush, held here because WaitSampleRC takes a pointer to the handle; it
  // is not closed with the call.
  HANDLE flush = nullptr;
  // Fan-out and collection, per copied channel: the hand-off's result (S_OK: a copy is being
  // delivered) and the streams given.
  std::vector<CAutoObj<CSenderChannel>> channels;
  // Index i of `handed` and `given` belongs to channels[i]. They start at E_FAIL and eVxST_None,
  // the pair by which SendCollect knows a channel that the fan-out did not reach.
  std::vector<HRESULT> handed;
  std::vector<eVxStreams> given;
  bool haveReceivers = false;
  VX_TIME frameTime{};  // of the frame the callbacks let through
  eVxStreamState videoState = eVxSS_None;
  eVxStreamState audioState = eVxSS_None;
  bool previewAudio = false;  // the preview channel was given audio that it renders
  // The first error of the fan-out. It keeps further channels from being served, but the copies
  // already handed over are still collected before it is returned.
  HRESULT hrStop = S_OK;

  LPCWSTR BreakText() const { return isBreak ? u", BREAK" : u""; }
};

namespace {

constexpr char kFnSend[] = "Sender_SendMedia";

// "<class>(<name>)::Sender_SendMedia( <time> <break> ) <what>" with the arguments of `what`.
template <class... Args>
void TraceCall(const CVxSendCall& c, const char16_t* what, Args... args) {
  // With the log closed the format is not even built. `what` is appended to a format that takes
  // four arguments, so its own specifiers must match `args` in order and type.
  if (!VxLogIsOpen()) return;
  const std::u16string format = std::u16string(u"%ws(%ws)::Sender_SendMedia( %s %ws ) ") + what;
  VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend, format.c_str(), c.cls, c.own.c_str(), c.timeText, c.BreakText(), args...);
}

void TraceFrame(const CVxSendCall& c) {
  if (!VxLogIsOpen()) return;
  DWORD crc = 0;
  if (XMLParse::PropsBoolGet(c.settings, u"debug.crc32", 0)) {
    LONG size = 0;
    // The side data is read as a DWORD, hence the check for at least 4 bytes; without it the trace
    // shows 0.
    if (const void* data = SideDataDataGet(c.frameIn, u"__crc32_", &size); data && size >= 4)
      crc = *static_cast<const DWORD*>(data);
  }
  WCHAR frameText[512];
  VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend, u"%ws(%ws)::Sender_SendMedia() RC:%d CRC32:%08X %ws \n", c.cls,
              c.own.c_str(), static_cast<INT>(c.mode), crc, FrameToStr(c.frameIn, frameText));
}

void TraceFirstMedia(const CVxSendCall& c, LPCWSTR channel, bool set, eVxStreams streams, INT flags) {
  if (set)
    VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend,
                u"%ws::Sender_SendMedia(%s) - Receiver:%ws SET FIRST MEDIA (%d) Stream First Flag:%d\n", c.cls,
                c.timeText, channel, static_cast<INT>(streams), flags);
  else
    VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend,
                u"%ws::Sender_SendMedia(%s) - Receiver:%ws CLEAR FIRST MEDIA (%d) Stream First Flag:%d\n", c.cls,
                c.timeText, channel, static_cast<INT>(streams), flags);
}

void TraceDelivery(const CVxSendCall& c, int index, LPCWSTR channel, HRESULT hr) {
  if (hr == E_ABORT)
    VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend,
                u"%ws::Sender_SendMedia() - m_qpReceiver[%d(%ws)]->MediaReceive() = E_ABORT (flush event received)\n",
                c.cls, index, channel);
  else if (hr == kEndOfMedia || hr == kRpcUnavailable)
    VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend,
                u"%ws::Sender_SendMedia() - m_qpReceiver[%d(%ws)]->MediaReceive() = ERROR_END_OF_MEDIA - Trans Done (REMOVE CHANNEL)\n",
                c.cls, index, channel);
  else
    VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend, u"%ws::Sender_SendMedia() - m_qpReceiver[%d(%ws)]->MediaReceive() = 0x%08X\n",
                c.cls, index, channel, hr);
}

bool IsPreviewChannel(const CSenderChannel* channel) {
  return channel->m_bsName.m_str && lstrcmpW(channel->m_bsName.m_str, kPreview) == 0;
}

// Whether the preview mode lets a channel of this kind be served (the preview receiver's own
// switch aside).
bool PreviewServes(eVxSendPreview preview, bool isPreview) {
  // The ordinary channels are served at values from 0 up, the preview channel in all modes but the
  // two that exclude it. The fan-out and the collection both ask here, and must agree on which
  // channels take part.
  return isPreview ? preview != eVxSP_NoPreview && preview != eVxSP_PreviewOnlyOff : preview >= 0;
}

}  // namespace

HRESULT CVxSenderCore::Sender_SendMedia(IUnknown* sender, IUnknown* frameIn, eVxSendPreview preview,
                                        eVxInternalMode internal) {
  VX_ASSERT_AT(kSource, frameIn);
  if (!frameIn) return E_UNEXPECTED;
  // The call's duration goes into "sender.output_perf" on every path.
  struct DurationScope {
    CVxSenderCore* self;
    LONGLONG start;
    ~DurationScope() { self->StatSendDuration(start); }
  } duration{this, m_avgSend.m_clock.TimeGet()};

  CVxSendCall call;
  call.sender = sender;
  call.frameIn = frameIn;
  call.preview = preview;
  call.internal = internal;
  call.cls = SenderHostClass();
  call.own = NameCopy();
  call.settings = SenderHostSettings();
  StatSendDelay(frameIn);
  // True means that the frame was meant for the pull source alone, so the call is complete.
  if (SendToSource(call)) return S_OK;
  HRESULT hr = SendAdmit(call);
  if (hr == S_OK) hr = SendCallbacks(call);
  if (hr != S_OK) return hr;
  // Set before the pacing: in direct mode the wait may last until a receiver attaches, and
  // ChannelAdd then has to report that a sender is active.
  m_bFrameSeen = true;
  hr = SendPaceBefore(call);
  if (hr != S_OK) return hr;
  SendFanOut(call);
  // Also runs after a failed fan-out, since the channels served before the failure are still
  // delivering their copies.
  SendCollect(call);
  if (call.hrStop != S_OK) return call.hrStop;
  return SendPaceAfter(call);
}

void CVxSenderCore::StatSendDelay(IUnknown* frame) {
  XMLNodePtr stat = SenderHostStatNode();
  if (stat.IsEmpty()) return;
  const double delay = FrameAgeMsec(frame);
  XMLParse::PropsDoubleSet(stat, u"sender.delay", &delay, true, false);
}

void CVxSenderCore::StatSendDuration(LONGLONG start) {
  m_avgSend.Add(static_cast<double>(m_avgSend.m_clock.TimeGet() - start));
  WCHAR text[160];
  StatStr(u"sender.output_perf", m_avgSend.StatStr(text, true));
}

// The pacing mode, then the pull source's put (unless only the preview is served).
bool CVxSenderCore::SendToSource(CVxSendCall& call) {
  // Internal modes above 0 are not paced at all; for the others the setting decides.
  call.mode = call.internal <= 0
                  ? static_cast<eVxRateControl>(XMLParse::PropsIntGet(call.settings, u"rate_control", eVxRC_Default))
                  : eVxRC_Off;
  const INT putWait = (call.internal < 0 || (call.mode & eVxRC_PutWait)) ? 1 : 0;
  // In preview-only mode the source is left out, and the call goes on to the channels even for a
  // negative internal mode.
  if (call.preview == eVxSP_PreviewOnly) return false;
  // The result is not looked at, so a source that refuses the frame does not keep it from the
  // channels.
  Sender_SourcePut(call.frameIn, putWait);
  return call.internal < 0;
}

// S_FALSE for a frame refused after an end of media or during a flush; a break ends both.
HRESULT CVxSenderCore::SendAdmit(CVxSendCall& call) {
  // The assignment queries for IVxFrame_I; an object without it leaves the pointer null.
  call.frame = call.frameIn;
  if (!call.frame) return E_INVALIDARG;
  FrameStates(call.frame, &call.time, nullptr, nullptr, nullptr);
  FrameTimeToStr(&call.time, call.timeText);
  call.isBreak = IsBreak(call.time.eFFlags);
  TraceFrame(call);
  if (m_bEndOfMedia) {
    if (!call.isBreak) {
      TraceCall(call, u"Rate Control:%d EndOfMedia FLUSHING/EOS NOW \n", static_cast<INT>(call.mode));
      return S_FALSE;
    }
    TraceCall(call, u"RESET EndOfMedia FLUSH\n");
    m_bEndOfMedia = 0;
  }
  // Sender_Flush sets the event under the same lock, so the test or the reset here does not
  // interleave with the start of a flush.
  CAutoCS lock(&m_csFlush);
  if (call.isBreak) {
    TraceCall(call, u"RESET FLUSH\n");
    // Only a break ends a flush: frames that were queued before it lack the flag and leave the
    // event set.
    ResetEvent(m_hFlush);
  } else if (WaitForSingleObject(m_hFlush, 0) == WAIT_OBJECT_0) {
    TraceCall(call, u"Rate Control:%d FLUSHING/EOS NOW \n", static_cast<INT>(call.mode));
    // An ordinary frame goes on even while flushing, but its waits on m_hFlush are then cut short;
    // an internal one is refused.
    if (call.internal != eVxIM_Ordinary) return S_FALSE;
  }
  return S_OK;
}

// The plug-in callbacks, one at a time under the read lock; a callback may replace the frame.
HRESULT CVxSenderCore::SendCallbacks(CVxSendCall& call) {
  for (int i = 0;; ++i) {
    // The reference keeps the plug-in alive through its call, although the lock covers only the
    // lookup. The size is read anew on each pass, so callbacks may be added or removed meanwhile.
    CComPtr<IVxPlugin> plugin;
    LONGLONG user = 0;
    {
      CRWSynchroLock lock(m_lockCallbacks, false);
      if (i >= m_mapCallback.GetSize()) break;
      plugin = m_mapCallback.GetKeyAt(i);
      user = m_mapCallback.GetValueAt(i);
    }
    CComPtr<IUnknown> result;
    const HRESULT hr = plugin->OnMediaReceive(user, call.sender, call.frame, &result);
    // S_FALSE counts as a refusal too: the frame goes no further, and the caller gets the
    // plug-in's code.
    if (hr != S_OK) {
      if (VxLogIsOpen())
        VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend, u"WARNING !!! %ws(%ws)::Sender_SendMedia( %s %ws ) CALLBACK hr=%08X\n",
                    call.cls, call.own.c_str(), call.timeText, call.BreakText(), hr);
      return hr;
    }
    // Compared by identity, so a plug-in that returns the same frame through another interface
    // replaces nothing. The next plug-in gets the replacement.
    if (result && Identity(result).p != Identity(call.frame).p) {
      // The address of a CComPtr may be taken only while it is empty, so the old frame is released
      // before the query.
      call.frame.Release();
      result->QueryInterface(IID_IVxFrame_I, reinterpret_cast<void**>(&call.frame));
      if (!call.frame) return E_INVALIDARG;
    }
  }
  return S_OK;
}

// Mode 2 waits for a direct receiver before delivery, unless the frame is live or the packer of
// an internal object has a receiver.
HRESULT CVxSenderCore::SendPaceBefore(CVxSendCall& call) {
  // The flags are those read at admission; a frame put in by a callback does not change them.
  call.live = (call.time.eFFlags & eQvF_Live) != 0;
  call.packerBypass = call.internal != eVxIM_Ordinary && SenderHostPackerHasReceiver();
  call.flush = m_hFlush;
  if (call.preview == eVxSP_PreviewOnly || call.live || call.packerBypass || call.mode != eVxRC_Direct) return S_OK;
  const HRESULT hr = WaitSampleRC(call.frame, eVxRC_Direct, &call.flush);
  if (hr != S_OK) TraceCall(call, u"Rate Control:%d - BREAK\n", static_cast<INT>(call.mode));
  return hr;
}

// A reference copy of the frame to every channel the preview mode serves, from the last to the
// first; the first failing copy or hand-off stops the fan-out.
void CVxSenderCore::SendFanOut(CVxSendCall& call) {
  call.haveReceivers = HaveReceivers();
  // Read again because a callback may have replaced the frame; the first-media mark and the stream
  // masks go by this one.
  FrameStates(call.frame, &call.frameTime, nullptr, &call.videoState, &call.audioState);
  {
    // The channels are served from a copy without the lock, since SendToChannel may wait for an
    // earlier delivery. A channel removed meanwhile still gets this frame.
    CRWSynchroLock lock(m_lockChannels, false);
    call.channels.reserve(m_mapChannels.GetSize());
    for (int i = 0; i < m_mapChannels.GetSize(); ++i) call.channels.push_back(m_mapChannels.GetValueAt(i));
  }
  const int count = static_cast<int>(call.channels.size());
  call.handed.assign(count, E_FAIL);
  call.given.assign(count, eVxST_None);
  IQvFactory* factory = QvFactory_Get();
  for (int i = count - 1; i >= 0; --i) {
    CSenderChannel* ch = call.channels[i].Peek();
    const bool isPreview = IsPreviewChannel(ch);
    if (!PreviewServes(call.preview, isPreview)) continue;
    if (isPreview && !ch->m_pOut.Peek()->IsPreviewEnabled()) {
      // The narrowed mode is kept in the call, so SendCollect leaves the disabled preview out as
      // well. From eVxSP_PreviewOnly no channel remains to be served; from a normal mode the
      // others are.
      call.preview = call.preview == eVxSP_PreviewOnly ? eVxSP_PreviewOnlyOff : eVxSP_NoPreview;
      continue;
    }
    call.hrStop = SendToChannel(call, i, factory);
    if (call.hrStop != S_OK) break;
  }
}

// Clones the frame for one channel, marks the first media after an attach as a break, locks the
// preview's format, and hands the copy to the channel's thread. S_OK, or the error that stops the
// fan-out.
HRESULT CVxSenderCore::SendToChannel(CVxSendCall& call, int index, IQvFactory* factory) {
  if (!call.frame) return E_INVALIDARG;
  if (!factory) return kClassCreateFailed;
  CSenderChannel* ch = call.channels[index].Peek();
  CComPtr<IUnknown> copy;
  // The break flag and the format lock below are written to this channel's clone, so they do not
  // reach the other channels or `call.frame`.
  HRESULT hr = factory->QvFrameClone(call.frame, &copy, eQvC_Reference, eQvCC_Default);
  CComQIPtr<IVxFrame_I> copyI(copy);
  if (SUCCEEDED(hr) && !copyI) hr = E_NOINTERFACE;
  if (FAILED(hr)) {
    VX_ASSERT_HR_AT(kSource, hr);
    return hr;
  }
  const eVxStreams streams = ch->StreamsFor(call.videoState, call.audioState);
  const INT first = ch->m_nFirstMedia.load();
  CComQIPtr<IQvFrame> copyQv(copy);
  // One outstanding stream is enough: when video has been delivered and audio has not, the first
  // frame that carries audio is marked as a break again. The marks are cleared only in
  // CollectChannel, after a delivery has succeeded.
  if ((first & streams) && copyQv) {
    VX_TIME t = call.frameTime;
    // The bits 0x30 are cleared as well because IsBreak does not accept a break that carries
    // either of them.
    t.eFFlags = static_cast<eVxFrameFlags>((call.frameTime.eFFlags & ~0x30) | eQvF_Break);
    copyQv->QvTimeSet(&t);
    TraceFirstMedia(call, ch->m_bsName.m_str, true, streams, first);
  }
  if (IsPreviewChannel(ch)) {
    if (copyQv && (call.haveReceivers || call.internal < 0)) {
      VX_AV_PROPS props{};
      LONG samples = 0;
      // Properties that are already locked are left alone, and a failed read just leaves this
      // clone unlocked.
      if (SUCCEEDED(copyQv->QvAVPropsGet(&props, &samples)) && props.bLocked == 0) {
        props.bLocked = 1;
        copyQv->QvAVPropsSet(&props, nullptr);
      }
    }
    // Provisional: CollectChannel takes it back when the receiver reports that the audio was not
    // rendered.
    call.previewAudio = (streams & eVxST_Audio) != 0;
  }
  call.given[index] = streams;
  // A flush cuts the wait for a channel's delivery short while its receiver may still hold that
  // frame: the delivery ends first, so that this frame (the break after the flush) is not turned
  // away as busy. An idle channel returns at once; a flush still under way aborts the wait.
  ch->m_pOut.Peek()->SendAsyncWait(m_hFlush);
  hr = ch->m_pOut.Peek()->SendAsync(SenderHostUnknown(), copyI, nullptr);
  VX_ASSERT_HR_AT(kSource, hr);
  call.handed[index] = hr;
  // A refused hand-off is recorded in `handed` and does not stop the fan-out; only a missing frame
  // or factory or a failed clone does.
  return S_OK;
}

// Waits for the channels handed a copy (a flush cuts the waits short), from the last to the
// first, then removes the channels whose receivers are done.
void CVxSenderCore::SendCollect(CVxSendCall& call) {
  std::vector<CComBSTR> finished;
  for (int i = static_cast<int>(call.channels.size()) - 1; i >= 0; --i) {
    if (!PreviewServes(call.preview, IsPreviewChannel(call.channels[i].Peek()))) continue;
    // Not reached by the hand-off.
    if (call.handed[i] == E_FAIL && call.given[i] == eVxST_None && call.hrStop != S_OK) continue;
    CollectChannel(call, i, finished);
  }
  // Removed after the loop, each under the write lock. `call.channels` still shares these
  // channels, so their objects last at least until the send call ends.
  for (CComBSTR& name : finished) SenderChannelRemove_(name);
}

void CVxSenderCore::CollectChannel(CVxSendCall& call, int index, std::vector<CComBSTR>& finished) {
  CSenderChannel* ch = call.channels[index].Peek();
  const HRESULT handed = call.handed[index];
  HRESULT hr;
  if (SUCCEEDED(handed)) {
    // A flush ends the wait early with E_ABORT; the channel then stays, and so do its first-media
    // marks.
    hr = ch->m_pOut.Peek()->SendAsyncWait(m_hFlush);
  } else {
    // Busy with an earlier frame: wait for that delivery, but this frame was not delivered.
    if (handed == E_UNEXPECTED) ch->m_pOut.Peek()->SendAsyncWait(m_hFlush);
    hr = handed;
  }
  TraceDelivery(call, index, ch->m_bsName.m_str, hr);
  if (hr == kEndOfMedia || hr == kRpcUnavailable) finished.push_back(ch->m_bsName);
  if (SUCCEEDED(handed) && (hr == S_OK || hr == kAudioNotRendered)) {
    const eVxStreams streams = call.given[index];
    // Atomic, because an attach may set the marks again at the same time. With both streams
    // outstanding and only video given, audio stays marked.
    const INT before = ch->m_nFirstMedia.fetch_and(~streams);
    if (before & streams) TraceFirstMedia(call, ch->m_bsName.m_str, false, streams, before & ~streams);
  }
  // Audio that nobody plays cannot set the pace, so SendPaceAfter must not skip its wait because
  // of it.
  if (hr == kAudioNotRendered) call.previewAudio = false;
}

// Pacing after delivery, unless only the preview was served: skipped for rendered preview audio, a
// live frame, a bypassing packer or mode 2 (which paced before delivery).
HRESULT CVxSenderCore::SendPaceAfter(CVxSendCall& call) {
  if (call.preview < 0) return S_OK;
  if (call.previewAudio || call.live || call.packerBypass || call.mode == eVxRC_Direct) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFnSend,
                u"%ws(%ws): WaitSampleRC() RC Mode:%d Audio Rate:%d Internal:%d Live:%d - SKIP WAIT\n", call.cls,
                call.own.c_str(), static_cast<INT>(call.mode), call.previewAudio ? 1 : 0, static_cast<INT>(call.internal),
                call.live ? 1 : 0);
    // The reasons are ranked: a live frame reports "live_in" even when the preview plays audio,
    // and a bypassing packer or direct mode alone reports "off".
    StatStr(u"rate_control", call.live ? u"live_in" : call.previewAudio ? u"preview" : u"off");
    m_RateTimer.Reset();
    return S_OK;
  }
  // The wait is timed by the frame the callbacks let through, which need not be the one the caller
  // passed in.
  const HRESULT hr = WaitSampleRC(call.frame, call.mode, &call.flush);
  if (hr != S_OK) TraceCall(call, u"Rate Control:%d - BREAK\n", static_cast<INT>(call.mode));
  return hr;
}
