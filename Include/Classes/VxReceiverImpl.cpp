#include "Classes/VxReceiverImpl.h"

#include "Base/VxLog.h"
#include "Base/VxNames.h"
#include "Base/VxSynchro.h"
#include "Classes/VxInputConnect.h"
#include "Video/VxComIdentity.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Include\\Classes\\VxReceiverImpl";
constexpr const char* kCls = "IVxReceiverImpl";
constexpr char16_t kClsW[] = u"IVxReceiverImpl";
constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kHrAlreadyConnected = static_cast<HRESULT>(0x80040204);
constexpr HRESULT kHrSameObject = static_cast<HRESULT>(0x80040231);
constexpr HRESULT kHrInvalidSender = static_cast<HRESULT>(0x80070050);
constexpr HRESULT kHrEndOfMedia = static_cast<HRESULT>(0x8007044C);
constexpr HRESULT kHrNameTaken = static_cast<HRESULT>(0x80070050);  // every automatic name is taken

DWORD Low32(const void* p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }
LPCWSTR Str(const CComBSTR& s) { return s.m_str ? s.m_str : u""; }
LPCWSTR Str(LPCWSTR s) { return s ? s : u""; }
bool SameText(const CComBSTR& a, LPCWSTR b) { return b && std::u16string_view(Str(a)) == b; }

// The line that names which of a channel's senders an end of stream or a flush came from.
void TraceSenderRole(const char* function, LPCWSTR op, LPCWSTR channelID, IUnknown* sender, bool main) {
  VX_TRACE_AT(kSource, 0, function, u"%s::%s( %ws:%08X ) Channel:%ws %s\n", kClsW, op, channelID, Low32(sender),
              channelID, main ? u"TRANSITION TO" : u"TRANSITION FROM");
}

CComBSTR SenderNameOf(IVxSender_I* sender) {
  CComBSTR name;
  if (sender) sender->SenderNameGet(&name);
  return name;
}

// The "object_name" of a pulled source, through IQvProps, else IVxProps.
CComBSTR SourceObjectName(IUnknown* source) {
  CComBSTR name;
  CComQIPtr<IVxProps> props(source);
  if (CComQIPtr<IQvProps> qv(source); qv) props = qv;
  if (props) props->PropsGet(CComBSTR(u"object_name"), &name);
  if (!name.Length()) ObjectNameOf(name, source);
  return name;
}
}  // namespace

CVxReceiverCore::Channel CVxReceiverCore::Find(LPCWSTR channelID, INT* index) {
  CSRWGuard guard(&m_lockChannels, false);
  for (size_t i = 0; i < m_channels.size(); ++i)
    if (SameText(m_channels[i].first, channelID)) {
      if (index) *index = INT(i);
      return m_channels[i].second;
    }
  return Channel();
}

CVxReceiverCore::eSenderRole CVxReceiverCore::RoleOf(CInputChannel* channel, IUnknown* sender, DWORD* current) {
  CAutoCS lock(&channel->m_cs);
  if (current) *current = Low32(channel->m_qpSender.p);
  if (channel->m_qpSender && ComSameObject(channel->m_qpSender, sender)) return eSenderRole::Main;
  if (channel->m_qpSenderTransFrom && ComSameObject(channel->m_qpSenderTransFrom, sender)) return eSenderRole::Transition;
  return eSenderRole::None;
}

HRESULT CVxReceiverCore::PullAdd(IUnknown* sender, bool alsoPush) {
  const CComBSTR name = SourceObjectName(sender);
  VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverChannelAdd", u"%s::ReceiverChannelAdd( %ws:%08X, %ws, %ws ) - PULL MODE(%s)\n",
              kClsW, Str(name), Low32(sender), u"", u"", alsoPush ? u"REG" : u"FORCE");
  ReceiverHostPullStart(sender, name);
  return S_OK;
}

HRESULT CVxReceiverCore::ReceiverChannelAdd_(IUnknown* sender, BSTR* channelID, BSTR params) {
  CComQIPtr<IVxSender_I> push(sender);
  CComQIPtr<IVxSource> pull(sender);
  if (!push && !pull) return E_NOINTERFACE;
  const XMLNodePtr settings = ReceiverHostSettings();
  const bool multiple = XMLParse::PropsBoolGet(settings, u"multiple-senders", 0) != 0;
  const bool pullMode = XMLParse::PropsBoolGet(settings, u"pull_mode", 0) != 0;
  if (pull && (pullMode || !push) && !multiple) return PullAdd(sender, push != nullptr);
  if (!push) return E_NOINTERFACE;  // a pull-only source with "multiple-senders" fits no path

  const CComBSTR name = SenderNameOf(push);
  const LPCWSTR wanted = channelID && *channelID ? *channelID : nullptr;
  VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverChannelAdd", u"%s::ReceiverChannelAdd( %ws:%08X, %ws, %ws )\n", kClsW,
              Str(name), Low32(sender), Str(wanted), Str(params));
  if (ComSameObject(sender, ReceiverHostUnknown()) || ComIsIdentity(sender, ReceiverHostSelf())) {
    VX_TRACE_AT(kSource, 4, "IVxReceiverImpl::ReceiverChannelAdd",
                u"###Err### %s::ReceiverChannelAdd( %ws:%08X, %ws, %ws ) - SAME OBJECT\n", kClsW, Str(name), Low32(sender),
                Str(wanted), Str(params));
    return kHrSameObject;
  }
  if (!multiple) {
    CSRWGuard guard(&m_lockChannels, false);
    for (size_t i = 0; i < m_channels.size(); ++i) {
      const eSenderRole role = RoleOf(m_channels[i].second.Peek(), sender);
      if (role == eSenderRole::None) continue;
      VX_TRACE_AT(kSource, 3, "IVxReceiverImpl::ReceiverChannelAdd",
                  u"WARNING !!! %s::ReceiverChannelAdd( %ws:%08X, %ws ) - SENDER ALREADY CONNECTED to CH (%s):%ws (Index:%d)\n",
                  kClsW, Str(name), Low32(sender), Str(wanted), role == eSenderRole::Main ? u"MAIN" : u"TRANS",
                  Str(m_channels[i].first), INT(i));
      return kHrAlreadyConnected;
    }
  }
  INT index = -1;
  if (Channel found = Find(wanted, &index); !found.IsEmpty()) {
    VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverChannelAdd",
                u"%s::ReceiverChannelAdd( %ws:%08X, %ws ) - FOUND CHANNEL (CHANGE):%ws (Index:%d)\n", kClsW, Str(name),
                Low32(sender), Str(wanted), Str(wanted), index);
    INT result = -1;
    const HRESULT hr = InputChannelConnect(found.Peek(), push, ReceiverHostUnknown(), params, &result, ReceiverHostClass());
    if (FAILED(hr)) return hr;
    if (result != -2) ReceiverHostEOS(CComBSTR(wanted));  // the old stream ends
    return S_OK;
  }
  // A channel without an identifier names itself.
  Channel channel(new (std::nothrow) CInputChannel(wanted, ReceiverHostClass()));
  if (channel.IsEmpty()) return E_OUTOFMEMORY;
  const CComBSTR id(channel.Peek()->m_cbsChannelName);
  if (!id.Length()) return kHrNameTaken;
  INT result = -1;
  const HRESULT hr = InputChannelConnect(channel.Peek(), push, ReceiverHostUnknown(), params, &result, ReceiverHostClass());
  if (FAILED(hr)) return hr;
  {
    CSRWGuard guard(&m_lockChannels, true);
    bool present = false;
    for (const auto& entry : m_channels) present = present || SameText(entry.first, id);
    if (!present) m_channels.emplace_back(id, channel);
    index = INT(m_channels.size()) - 1;
  }
  VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverChannelAdd", u"%s::ReceiverChannelAdd( %ws:%08X, %ws ) - CREATE NEW CHANNEL:%ws, Index:%d\n",
              kClsW, Str(name), Low32(sender), Str(wanted), Str(id), index);
  if (channelID) {
    SysFreeString(*channelID);
    *channelID = id.Copy();
  }
  return S_OK;
}

HRESULT CVxReceiverCore::ReceiverChannelAddByName_(BSTR name, BSTR* channelID, BSTR params) {
  VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverChannelAddByName", u"%s::ReceiverChannelAddByName( %ws, %ws, %ws )\n",
              kClsW, Str(name), channelID ? Str(*channelID) : u"", Str(params));
  CComQIPtr<IVxSenders> senders(ReceiverHostUnknown());
  if (!senders) return E_NOINTERFACE;
  CComBSTR wanted(name);
  if (!wanted.Length()) senders->SendersGetByIndex(0, &wanted, nullptr, nullptr);
  CComPtr<IUnknown> sender;
  const HRESULT hr = senders->SendersGet(wanted, &sender);
  if (FAILED(hr)) return hr;
  return ReceiverChannelAdd_(sender, channelID, params);
}

HRESULT CVxReceiverCore::ReceiverChannelGetCount_(LONG* count) {
  if (!VX_CHECK_TEXT_AT(kSource, count, "_pnCount")) return E_POINTER;
  CSRWGuard guard(&m_lockChannels, false);
  *count = LONG(m_channels.size());
  return S_OK;
}

HRESULT CVxReceiverCore::ReceiverChannelGetByIndex_(LONG index, BSTR* channelID, BSTR* sender, BSTR* transition,
                                                   BSTR* params) {
  CSRWGuard guard(&m_lockChannels, false);
  if (index < 0 || size_t(index) >= m_channels.size()) return E_INVALIDARG;
  CInputChannel* channel = m_channels[size_t(index)].second.Peek();
  if (channelID) *channelID = m_channels[size_t(index)].first.Copy();
  CComPtr<IVxSender_I> main, from;
  {
    CAutoCS lock(&channel->m_cs);
    main = channel->m_qpSender;
    from = channel->m_qpSenderTransFrom;
  }
  if (sender) *sender = SenderNameOf(main).Detach();
  if (transition) *transition = SenderNameOf(from).Detach();
  if (params) {
    CComBSTR line;
    XMLNodePtr props = InputChannelProps(channel);
    if (!props.IsEmpty()) static_cast<IVxAttributes*>(props.Peek())->AttributesSave(&line);
    *params = line.Detach();
  }
  return S_OK;
}

HRESULT CVxReceiverCore::ReceiverChannelRemove_I(BSTR channelID, bool disconnect) {
  ReceiverHostPullStop();
  if (!channelID || !*channelID) return E_NOTIMPL;
  Channel channel;
  {
    CSRWGuard guard(&m_lockChannels, true);
    for (size_t i = 0; i < m_channels.size(); ++i)
      if (SameText(m_channels[i].first, channelID)) {
        VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverChannelRemove", u"%s::ReceiverChannelRemove( %ws ) - FOUND Index:%d\n",
                    kClsW, channelID, INT(i));
        channel = m_channels[i].second;
        m_channels.erase(m_channels.begin() + ptrdiff_t(i));
        break;
      }
  }
  if (channel.IsEmpty()) {
    VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverChannelRemove", u"%s::ReceiverChannelRemove( %ws ) - NOT FOUND\n", kClsW,
                channelID);
    return kHrNotFound;
  }
  if (disconnect) {
    ReceiverHostEOS(channelID);
    channel.Peek()->Disconnect(true, false, u"ReceiverChannelRemove");
  }
  return S_OK;
}

HRESULT CVxReceiverCore::Receiver_MediaReceive(BSTR channelID, IUnknown* sender, IUnknown* frame) {
  if (!channelID || !frame) return E_INVALIDARG;
  if (!CComQIPtr<IVxSender_I>(sender)) return E_NOINTERFACE;
  INT index = -1;
  Channel channel = Find(channelID, &index);
  if (channel.IsEmpty()) {
    VX_TRACE_AT(kSource, 3, "IVxReceiverImpl::MediaReceive", u"WARNING !!! %s::MediaReceive( %ws:%08X) CHANNEL %ws NOT FOUND\n",
                kClsW, channelID, Low32(sender), channelID);
    return kHrNotFound;
  }
  CInputChannel* c = channel.Peek();
  {
    CAutoCS lock(&c->m_cs);
    VX_ASSERT_TEXT_AT(kSource, SameText(c->m_cbsChannelName, channelID), "pChannel->m_cbsChannelID == _bsChannelID");
    if (c->m_qpSender && ComSameObject(c->m_qpSender, sender)) {
      if (c->m_cbsText.Length()) {
        c->m_cbsText.Empty();  // the transition starts with this frame
        VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::MediaReceive", u"%s::MediaReceive( %ws:%08X ) Channel:%ws TRANSITION START (TO)\n",
                    kClsW, channelID, Low32(sender), channelID);
      } else {
        VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::MediaReceive", u"%s::MediaReceive( %ws:%08X) Channel:%ws Index:%d\n", kClsW,
                    channelID, Low32(sender), channelID, index);
      }
    } else if (c->m_qpSenderTransFrom && ComSameObject(c->m_qpSenderTransFrom, sender)) {
      VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::MediaReceive", u"%s::MediaReceive( %ws:%08X) Channel:%ws TRANSITION FROM\n", kClsW,
                  channelID, Low32(sender), channelID);
    } else {
      VX_TRACE_AT(kSource, 3, "IVxReceiverImpl::MediaReceive",
                  u"%s::MediaReceive( %ws:%08X) Channel:%ws(%d) INVALID SENDER (Cur:%08X)\n", kClsW, channelID,
                  Low32(sender), channelID, index, Low32(c->m_qpSender.p));
      return kHrInvalidSender;
    }
  }
  CComQIPtr<IVxFrame_I> f(frame);
  const HRESULT hr = ReceiverHostFrame(channelID, f);
  if (hr == kHrEndOfMedia) {
    VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::MediaReceive", u"%s::MediaReceive( %ws:%08X) Channel:%ws TRANSITION DONE\n", kClsW,
                channelID, Low32(sender), channelID);
    if (Channel again = Find(channelID); !again.IsEmpty()) again.Peek()->Disconnect(false, true, u"MediaReceive(TransEOS)");
  }
  return hr;
}

HRESULT CVxReceiverCore::Receiver_MediaEnd(BSTR channelID, IUnknown* sender, INT flags) {
  if (!channelID) return E_INVALIDARG;
  if (!CComQIPtr<IVxSender_I>(sender)) return E_NOINTERFACE;
  INT index = -1;
  Channel channel = Find(channelID, &index);
  if (channel.IsEmpty()) {
    VX_TRACE_AT(kSource, 4, "IVxReceiverImpl::MediaEnd", u"###Err### %s::MediaEnd( %ws:%08X, %ws) CHANNEL %ws NOT FOUND\n", kClsW,
                channelID, Low32(sender), (flags & 3) ? u"DISCONNECT" : u"EOS", channelID);
    VX_ASSERT_TEXT_AT(kSource, false, "pChannel");
    return kHrNotFound;
  }
  VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::MediaEnd", u"%s::MediaEnd( %ws:%08X, %ws ) Channel:%ws Index:%d\n", kClsW, channelID,
              Low32(sender), (flags & 3) ? u"DISCONNECT" : u"EOS", channelID, index);
  DWORD current = 0;
  const eSenderRole role = RoleOf(channel.Peek(), sender, &current);
  if (role == eSenderRole::None) {
    VX_TRACE_AT(kSource, 3, "IVxReceiverImpl::MediaEnd", u"%s::MediaEnd( %ws:%08X ) Channel:%ws INVALID SENDER (Cur:%08X)\n",
                kClsW, channelID, Low32(sender), channelID, current);
    return kHrInvalidSender;
  }
  TraceSenderRole("IVxReceiverImpl::MediaEnd", u"MediaEnd", channelID, sender, role == eSenderRole::Main);
  if (flags & 3) channel.Peek()->Disconnect(false, role == eSenderRole::Transition, u"MediaEnd");
  if (!(flags & 2)) ReceiverHostEOS(channelID);
  return S_OK;
}

HRESULT CVxReceiverCore::Receiver_MediaFlush(BSTR channelID, IUnknown* sender, INT flags) {
  if (!channelID) return E_INVALIDARG;
  if (!CComQIPtr<IVxSender_I>(sender)) return E_NOINTERFACE;
  INT index = -1;
  Channel channel = Find(channelID, &index);
  if (channel.IsEmpty()) {
    VX_TRACE_AT(kSource, 4, "IVxReceiverImpl::MediaFlush", u"###Err### %s::MediaFlush( %ws:%08X) CHANNEL %ws NOT FOUND\n", kClsW,
                channelID, Low32(sender), channelID);
    return kHrNotFound;
  }
  VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::MediaFlush", u"%s::MediaFlush( %ws:%08X ) Channel:%ws Index:%d\n", kClsW, channelID,
              Low32(sender), channelID, index);
  DWORD current = 0;
  const eSenderRole role = RoleOf(channel.Peek(), sender, &current);
  if (role == eSenderRole::None) {
    VX_TRACE_AT(kSource, 3, "IVxReceiverImpl::MediaFlush", u"%s::MediaFlush( %ws:%08X)  Channel:%ws INVALID SENDER (Cur:%08X)\n",
                kClsW, channelID, Low32(sender), channelID, current);
    return kHrInvalidSender;
  }
  TraceSenderRole("IVxReceiverImpl::MediaFlush", u"MediaFlush", channelID, sender, role == eSenderRole::Main);
  ReceiverHostFlush(channelID);
  (void)flags;
  return S_OK;
}

void CVxReceiverCore::ReceiverClearMap() {
  std::vector<std::pair<CComBSTR, Channel>> channels;
  {
    CSRWGuard guard(&m_lockChannels, true);
    channels.swap(m_channels);
  }
  for (size_t i = 0; i < channels.size(); ++i) {
    VX_TRACE_AT(kSource, 0, "IVxReceiverImpl::ReceiverClearMap", u"%s::ReceiverClearMap() Remove: %ws CH (%d)\n", kClsW,
                Str(channels[i].first), INT(i));
    ReceiverHostEOS(channels[i].first);
    if (VX_CHECK_TEXT_AT(kSource, !channels[i].second.IsEmpty(), "pChannel"))
      channels[i].second.Peek()->Disconnect(true, false, u"ReceiverClearMap");
  }
  (void)kCls;
}
