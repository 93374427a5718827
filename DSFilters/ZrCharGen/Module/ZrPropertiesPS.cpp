#include "ZrPropertiesPS.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "TypeLib/ZRCHARGENLib.h"
#include "atlbase.h"
#include "com/classscript.h"
#include "com/refcounted.h"

namespace {

// The slots of IZrProperties that calls name.
enum class Method : ULONG { kSetZrProps = 3, kGetZrProps = 4 };

// Proxies and stubs alive: the module stays while any of them does.
std::atomic<long> g_live{0};

class LiveCount {
 public:
  LiveCount() { ++g_live; }
  ~LiveCount() { --g_live; }
  LiveCount(const LiveCount&) = delete;
  LiveCount& operator=(const LiveCount&) = delete;
};

// ---- the wire form of a call ----
// Texts go as a 32-bit count of UTF-16 units (0xFFFFFFFF for a null text) and the units, padded to
// 4 bytes; an answer carries the out text (GetZrProps) and then the 32-bit result.

constexpr ULONG kNullText = 0xFFFFFFFFu;

ULONG Padded(ULONG bytes) { return (bytes + 3u) & ~3u; }

ULONG TextSize(BSTR text) { return 4 + (text ? Padded(SysStringLen(text) * sizeof(char16_t)) : 0); }

class WireWriter {
 public:
  explicit WireWriter(void* buffer) : m_at(static_cast<BYTE*>(buffer)) {}
  void Word(ULONG value) {
    std::memcpy(m_at, &value, sizeof value);
    m_at += sizeof value;
  }
  void Text(BSTR text) {
    if (!text) return Word(kNullText);
    const ULONG units = SysStringLen(text);
    Word(units);
    const ULONG bytes = units * sizeof(char16_t);
    std::memcpy(m_at, text, bytes);
    std::memset(m_at + bytes, 0, Padded(bytes) - bytes);
    m_at += Padded(bytes);
  }

 private:
  BYTE* m_at;
};

// Reads what a peer sent: every count is checked against the bytes there are.
class WireReader {
 public:
  WireReader(const void* buffer, ULONG size) : m_at(static_cast<const BYTE*>(buffer)), m_left(buffer ? size : 0) {}
  bool Word(ULONG* value) {
    if (m_left < sizeof *value) return false;
    std::memcpy(value, m_at, sizeof *value);
    Skip(sizeof *value);
    return true;
  }
  bool Text(CComBSTR& text) {
    ULONG units = 0;
    if (!Word(&units)) return false;
    text.Empty();
    if (units == kNullText) return true;
    if (units > m_left / sizeof(char16_t)) return false;
    const ULONG bytes = Padded(units * sizeof(char16_t));
    if (bytes > m_left) return false;
    text.Attach(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(m_at), units));
    Skip(bytes);
    return text.m_str != nullptr;
  }

 private:
  void Skip(ULONG bytes) {
    m_at += bytes;
    m_left -= bytes;
  }
  const BYTE* m_at;
  ULONG m_left;
};

// ---- the proxy ----

// The caller's side of IZrProperties. Its own IUnknown is the IRpcProxyBuffer; the IZrProperties
// face belongs to the outer object (the caller's proxy manager) when there is one.
class ZrPropertiesProxy final : public CRefCounted<ZrPropertiesProxy, IRpcProxyBuffer> {
 public:
  STDMETHOD(Connect)(IRpcChannelBuffer* channel) override {
    if (!channel) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    m_channel = channel;
    return S_OK;
  }
  STDMETHOD_(void, Disconnect)() override {
    std::lock_guard lock(m_lock);
    m_channel.Release();
  }
  // The face with one reference, taken through its controlling object.
  IZrProperties* Face() {
    m_face.AddRef();
    return &m_face;
  }

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    if (!IsEqualIID(riid, IID_IZrProperties)) return E_NOINTERFACE;
    *ppv = Face();
    return S_OK;
  }

 private:
  friend class CRefCounted<ZrPropertiesProxy, IRpcProxyBuffer>;
  explicit ZrPropertiesProxy(IUnknown* outer) : m_face(*this, outer) {}

  // IZrProperties as the caller sees it; its IUnknown is the controlling object's.
  class PropsFace final : public IZrProperties {
   public:
    PropsFace(ZrPropertiesProxy& proxy, IUnknown* outer)
        : m_proxy(proxy), m_outer(outer ? outer : static_cast<IRpcProxyBuffer*>(&proxy)) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return m_outer->QueryInterface(riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return m_outer->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return m_outer->Release(); }
    STDMETHOD(SetZrProps)(BSTR name, BSTR value) override { return m_proxy.SetZrProps(name, value); }
    STDMETHOD(GetZrProps)(BSTR name, BSTR* value) override { return m_proxy.GetZrProps(name, value); }

   private:
    ZrPropertiesProxy& m_proxy;
    IUnknown* m_outer;  // not counted: it owns the proxy
  };

  HRESULT SetZrProps(BSTR name, BSTR value);
  HRESULT GetZrProps(BSTR name, BSTR* value);
  CComPtr<IRpcChannelBuffer> Channel() {
    std::lock_guard lock(m_lock);
    return m_channel;
  }
  // Sends the call `message` holds and reads the answer: the out text when `out` is given, then
  // the object's result.
  static HRESULT SendAndRead(IRpcChannelBuffer* channel, RPCOLEMESSAGE& message, BSTR* out);

  LiveCount m_live;
  PropsFace m_face;
  std::mutex m_lock;
  CComPtr<IRpcChannelBuffer> m_channel;
};

HRESULT ZrPropertiesProxy::SendAndRead(IRpcChannelBuffer* channel, RPCOLEMESSAGE& message, BSTR* out) {
  ULONG status = 0;
  HRESULT hr = channel->SendReceive(&message, &status);
  if (SUCCEEDED(hr)) {
    WireReader reader(message.Buffer, message.cbBuffer);
    CComBSTR text;
    ULONG result = 0;
    if ((out && !reader.Text(text)) || !reader.Word(&result)) {
      hr = RPC_X_BAD_STUB_DATA;
    } else {
      hr = static_cast<HRESULT>(result);
      if (out) *out = text.Detach();
    }
  }
  channel->FreeBuffer(&message);
  return hr;
}

HRESULT ZrPropertiesProxy::SetZrProps(BSTR name, BSTR value) {
  const CComPtr<IRpcChannelBuffer> channel = Channel();
  if (!channel) return CO_E_OBJNOTCONNECTED;
  RPCOLEMESSAGE message{};
  message.iMethod = static_cast<ULONG>(Method::kSetZrProps);
  message.cbBuffer = TextSize(name) + TextSize(value);
  if (const HRESULT hr = channel->GetBuffer(&message, IID_IZrProperties); FAILED(hr)) return hr;
  WireWriter writer(message.Buffer);
  writer.Text(name);
  writer.Text(value);
  return SendAndRead(channel, message, nullptr);
}

HRESULT ZrPropertiesProxy::GetZrProps(BSTR name, BSTR* value) {
  if (!value) return E_POINTER;  // an out text that cannot be carried back
  *value = nullptr;
  const CComPtr<IRpcChannelBuffer> channel = Channel();
  if (!channel) return CO_E_OBJNOTCONNECTED;
  RPCOLEMESSAGE message{};
  message.iMethod = static_cast<ULONG>(Method::kGetZrProps);
  message.cbBuffer = TextSize(name);
  if (const HRESULT hr = channel->GetBuffer(&message, IID_IZrProperties); FAILED(hr)) return hr;
  WireWriter(message.Buffer).Text(name);
  return SendAndRead(channel, message, value);
}

// ---- the stub ----

// The object's side: each call read from its message, made on the object, and its answer packed
// into the channel's answer buffer.
class ZrPropertiesStub final : public CRefCounted<ZrPropertiesStub, IRpcStubBuffer> {
 public:
  STDMETHOD(Connect)(IUnknown* server) override {
    if (!server) return E_INVALIDARG;
    CComPtr<IZrProperties> props;
    if (const HRESULT hr = server->QueryInterface(IID_IZrProperties, reinterpret_cast<void**>(&props.p)); FAILED(hr))
      return hr;
    std::lock_guard lock(m_lock);
    m_server = props;
    return S_OK;
  }
  STDMETHOD_(void, Disconnect)() override {
    CComPtr<IZrProperties> gone;
    std::lock_guard lock(m_lock);
    gone.Attach(m_server.Detach());  // released after the lock
  }
  STDMETHOD(Invoke)(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) override;
  STDMETHOD_(IRpcStubBuffer*, IsIIDSupported)(REFIID riid) override {
    if (!IsEqualIID(riid, IID_IZrProperties)) return nullptr;
    AddRef();
    return this;
  }
  STDMETHOD_(ULONG, CountRefs)() override { return Server() ? 1 : 0; }
  STDMETHOD(DebugServerQueryInterface)(void** ppv) override {
    if (!ppv) return E_POINTER;
    std::lock_guard lock(m_lock);
    *ppv = m_server.p;  // no reference: DebugServerRelease gives nothing back
    return m_server ? S_OK : CO_E_OBJNOTCONNECTED;
  }
  STDMETHOD_(void, DebugServerRelease)(void*) override {}

 private:
  friend class CRefCounted<ZrPropertiesStub, IRpcStubBuffer>;
  ZrPropertiesStub() = default;

  CComPtr<IZrProperties> Server() {
    std::lock_guard lock(m_lock);
    return m_server;
  }
  // The answer: the out text (when the method has one) and the result, in a buffer of the channel.
  static HRESULT Answer(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel, HRESULT result, BSTR* out);

  LiveCount m_live;
  std::mutex m_lock;
  CComPtr<IZrProperties> m_server;
};

HRESULT ZrPropertiesStub::Answer(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel, HRESULT result, BSTR* out) {
  message->cbBuffer = (out ? TextSize(*out) : 0) + 4;
  if (const HRESULT hr = channel->GetBuffer(message, IID_IZrProperties); FAILED(hr)) return hr;
  WireWriter writer(message->Buffer);
  if (out) writer.Text(*out);
  writer.Word(static_cast<ULONG>(result));
  return S_OK;
}

STDMETHODIMP ZrPropertiesStub::Invoke(RPCOLEMESSAGE* message, IRpcChannelBuffer* channel) {
  if (!message || !channel) return E_POINTER;
  const CComPtr<IZrProperties> server = Server();
  if (!server) return CO_E_OBJNOTCONNECTED;
  WireReader reader(message->Buffer, message->cbBuffer);
  CComBSTR name, value;
  switch (static_cast<Method>(message->iMethod)) {
    case Method::kSetZrProps:
      if (!reader.Text(name) || !reader.Text(value)) return RPC_X_BAD_STUB_DATA;
      return Answer(message, channel, server->SetZrProps(name, value), nullptr);
    case Method::kGetZrProps: {
      if (!reader.Text(name)) return RPC_X_BAD_STUB_DATA;
      const HRESULT result = server->GetZrProps(name, &value);
      return Answer(message, channel, result, &value.m_str);
    }
  }
  return RPC_S_PROCNUM_OUT_OF_RANGE;
}

// ---- the factory ----

// A process-lifetime object: its count never frees it.
class PSFactory final : public IPSFactoryBuffer {
 public:
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPSFactoryBuffer)) {
      *ppv = static_cast<IPSFactoryBuffer*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateProxy)(IUnknown* outer, REFIID riid, IRpcProxyBuffer** ppProxy, void** ppv) override {
    if (ppProxy) *ppProxy = nullptr;
    if (ppv) *ppv = nullptr;
    if (!ppProxy || !ppv) return E_POINTER;
    if (!IsEqualIID(riid, IID_IZrProperties)) return E_NOINTERFACE;
    CComPtr<ZrPropertiesProxy> proxy = ZrPropertiesProxy::Make(outer);
    *ppv = proxy->Face();
    *ppProxy = proxy.Detach();
    return S_OK;
  }
  STDMETHOD(CreateStub)(REFIID riid, IUnknown* server, IRpcStubBuffer** ppStub) override {
    if (!ppStub) return E_POINTER;
    *ppStub = nullptr;
    if (!IsEqualIID(riid, IID_IZrProperties)) return E_NOINTERFACE;
    CComPtr<ZrPropertiesStub> stub = ZrPropertiesStub::Make();
    if (server)
      if (const HRESULT hr = stub->Connect(server); FAILED(hr)) return hr;
    *ppStub = stub.Detach();
    return S_OK;
  }
};

PSFactory g_factory;

constexpr corvane::com::ProxyStubScript kScript = {u"{4D4C7A00-473F-4AD5-A5C2-428FE0C8E03E}", u"IZrProperties", 5};

}  // namespace

namespace ZrPropertiesPS {

HRESULT ClassObjectGet(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(rclsid, IID_IZrProperties)) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

bool CanUnload() { return g_live.load() == 0; }

HRESULT Register(const void* moduleAddress) { return corvane::com::ProxyStubRegister(moduleAddress, kScript); }
HRESULT Unregister() { return corvane::com::ProxyStubUnregister(kScript); }

}  // namespace ZrPropertiesPS
