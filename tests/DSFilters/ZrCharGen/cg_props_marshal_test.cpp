// The generator module's proxy and stub of IZrProperties, joined by a channel that hands each call
// to the stub within the process: the settings calls reach the object and their answers come back,
// a stub refuses a message that does not hold what its method carries, and the module stays while
// a proxy or a stub lives.
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "TypeLib/ZRCHARGENLib.h"
#include "atlbase.h"
#include "com/psfactory.h"
#include "com/refcounted.h"
#include "support/ModuleEntry.h"
#include "support/Support.h"

namespace {

constexpr char16_t kModule[] = u"Corvane.Plugin.CG.x64.dll";

// A channel that runs each call through `stub` at once; the buffers live as long as the channel.
class LoopbackChannel final : public CRefCounted<LoopbackChannel, IRpcChannelBuffer> {
 public:
  explicit LoopbackChannel(IRpcStubBuffer* stub) : m_stub(stub) {}
  STDMETHOD(GetBuffer)(RPCOLEMESSAGE* message, REFIID) override {
    m_buffers.emplace_back(message->cbBuffer);
    message->Buffer = m_buffers.back().data();
    return S_OK;
  }
  STDMETHOD(SendReceive)(RPCOLEMESSAGE* message, ULONG* status) override {
    ++sent;
    if (status) *status = 0;
    return m_stub->Invoke(message, this);
  }
  STDMETHOD(FreeBuffer)(RPCOLEMESSAGE* message) override {
    ++freed;
    message->Buffer = nullptr;
    return S_OK;
  }
  STDMETHOD(GetDestCtx)(DWORD* context, void** data) override {
    if (context) *context = 0;
    if (data) *data = nullptr;
    return S_OK;
  }
  STDMETHOD(IsConnected)() override { return S_OK; }

  int sent = 0;
  int freed = 0;

 private:
  CComPtr<IRpcStubBuffer> m_stub;
  std::deque<std::vector<BYTE>> m_buffers;
};

// An IZrProperties that records what reaches it and answers a set value back.
class RecordingProps final : public CRefCounted<RecordingProps, IZrProperties> {
 public:
  STDMETHOD(SetZrProps)(BSTR name, BSTR value) override {
    ++calls;
    last = Text(name) + u"=" + Text(value);
    return S_OK;
  }
  STDMETHOD(GetZrProps)(BSTR name, BSTR* value) override {
    ++calls;
    *value = SysAllocString(name);
    return S_FALSE;
  }
  static std::u16string Text(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : u"(null)"; }

  int calls = 0;
  std::u16string last;
};

class CharGenPropsMarshalTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    ASSERT_TRUE(module_.Loaded());
    ASSERT_HR(S_OK, module_.ClassObject(IID_IZrProperties, IID_IPSFactoryBuffer, reinterpret_cast<void**>(&ps_.p)));
  }
  // A proxy whose calls reach `server` through a stub and a loopback channel.
  CComPtr<IZrProperties> Connected(IUnknown* server) {
    CComPtr<IRpcStubBuffer> stub;
    EXPECT_HR(S_OK, ps_->CreateStub(IID_IZrProperties, server, &stub));
    channel_ = LoopbackChannel::Make(stub.p);
    CComPtr<IZrProperties> face;
    EXPECT_HR(S_OK, ps_->CreateProxy(nullptr, IID_IZrProperties, &proxy_, reinterpret_cast<void**>(&face.p)));
    if (proxy_) {
      EXPECT_HR(S_OK, proxy_->Connect(channel_));
    }
    return face;
  }
  static std::u16string Get(IZrProperties* props, const char16_t* name, HRESULT expected = S_OK) {
    CComBSTR value;
    EXPECT_HR(expected, props->GetZrProps(CComBSTR(name), &value)) << corvane::test::Narrow(name);
    return value.m_str ? std::u16string(value.m_str, value.Length()) : u"(null)";
  }

  corvane::test::ModuleRef module_{kModule};
  CComPtr<IPSFactoryBuffer> ps_;
  CComPtr<LoopbackChannel> channel_;
  CComPtr<IRpcProxyBuffer> proxy_;
};

// Settings written and read through the proxy land on the generator and come back: texts with odd
// lengths and characters beyond ASCII, a long text, the whole tree, a refusal and a null out text.
TEST_F(CharGenPropsMarshalTest, SettingsCallsReachTheGeneratorAndTheirAnswersComeBack) {
  CComPtr<IZrCharGen> generator;
  ASSERT_HR(S_OK, generator.CoCreateInstance(CLSID_CoZrCharGen));
  CComPtr<IZrProperties> props = Connected(generator);
  ASSERT_TRUE(props);
  CComQIPtr<IZrProperties> direct(generator);
  ASSERT_TRUE(direct);

  EXPECT_HR(S_OK, props->SetZrProps(CComBSTR(u"Font.Default"), CComBSTR(u"Caf\u00e9 \u20ac")));
  EXPECT_EQ(u"Caf\u00e9 \u20ac", Get(direct, u"font.default")) << "set on the object itself";
  EXPECT_EQ(u"Caf\u00e9 \u20ac", Get(props, u"FONT.DEFAULT"));
  const std::u16string longText(100001, u'x');
  EXPECT_HR(S_OK, props->SetZrProps(CComBSTR(u"custom::long"), CComBSTR(longText.c_str())));
  EXPECT_EQ(longText, Get(props, u"custom::long"));
  EXPECT_EQ(Get(direct, u""), Get(props, u"")) << "the whole settings tree";
  EXPECT_NE(std::u16string::npos, Get(props, u"").find(u"Caf\u00e9"));
  EXPECT_HR(E_INVALIDARG, props->SetZrProps(CComBSTR(u""), nullptr)) << "the object's refusal carried back";
  EXPECT_HR(E_POINTER, props->GetZrProps(CComBSTR(u"Font.Default"), nullptr));
  EXPECT_EQ(channel_->sent, channel_->freed) << "every answer given back";
}

// What a proxy answers about itself: its face asks the controlling object, a disconnected proxy
// makes no call, and only IZrProperties is served.
TEST_F(CharGenPropsMarshalTest, ProxyFaceBelongsToItsOuterObjectAndNeedsAChannel) {
  CComPtr<RecordingProps> server = RecordingProps::Make();
  CComPtr<IZrProperties> props = Connected(server);
  ASSERT_TRUE(props);
  CComBSTR value;
  EXPECT_HR(S_FALSE, props->GetZrProps(CComBSTR(u"a\u00e9"), &value)) << "the object's own result";
  EXPECT_EQ(u"a\u00e9", RecordingProps::Text(value));
  EXPECT_HR(S_OK, props->SetZrProps(nullptr, CComBSTR(u"")));
  EXPECT_EQ(u"(null)=", server->last) << "a null text stays null, an empty one empty";
  CComPtr<IRpcProxyBuffer> viaFace;
  EXPECT_HR(S_OK, props->QueryInterface(IID_IRpcProxyBuffer, reinterpret_cast<void**>(&viaFace.p)));
  EXPECT_EQ(proxy_.p, viaFace.p) << "a proxy without an outer object controls itself";

  proxy_->Disconnect();
  const int calls = server->calls;
  EXPECT_HR(CO_E_OBJNOTCONNECTED, props->SetZrProps(CComBSTR(u"a"), CComBSTR(u"b")));
  EXPECT_EQ(calls, server->calls);

  CComPtr<RecordingProps> outer = RecordingProps::Make();
  CComPtr<IRpcProxyBuffer> inner;
  IZrProperties* face = nullptr;
  ASSERT_HR(S_OK, ps_->CreateProxy(outer, IID_IZrProperties, &inner, reinterpret_cast<void**>(&face)));
  CComPtr<IZrProperties> asked;
  EXPECT_HR(S_OK, face->QueryInterface(IID_IZrProperties, reinterpret_cast<void**>(&asked.p)));
  EXPECT_EQ(static_cast<IZrProperties*>(outer.p), asked.p) << "the outer object answers for the face";
  face->Release();

  CComPtr<IRpcProxyBuffer> other;
  void* none = reinterpret_cast<void*>(1);
  EXPECT_HR(E_NOINTERFACE, ps_->CreateProxy(nullptr, IID_IZrCharGen, &other, &none));
  EXPECT_EQ(nullptr, none);
  CComPtr<IRpcStubBuffer> stub;
  EXPECT_HR(E_NOINTERFACE, ps_->CreateStub(IID_IZrCharGen, server, &stub));
  EXPECT_EQ(nullptr, stub.p);
}

// A message that does not hold what its method carries is refused before the object is called.
TEST_F(CharGenPropsMarshalTest, StubRefusesAMessageThatDoesNotHoldItsArguments) {
  CComPtr<RecordingProps> server = RecordingProps::Make();
  CComPtr<IRpcStubBuffer> stub;
  ASSERT_HR(S_OK, ps_->CreateStub(IID_IZrProperties, server, &stub));
  CComPtr<LoopbackChannel> channel = LoopbackChannel::Make(stub.p);
  const auto words = [](std::initializer_list<ULONG> list) {
    std::vector<BYTE> bytes(list.size() * 4);
    std::memcpy(bytes.data(), std::data(list), bytes.size());
    return bytes;
  };
  struct Case {
    const char* what;
    ULONG method;
    std::vector<BYTE> bytes;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no bytes", 3, {}, RPC_X_BAD_STUB_DATA},
      {"half a count", 4, {1, 0}, RPC_X_BAD_STUB_DATA},
      {"a count beyond the bytes", 4, words({3, 0x00620061}), RPC_X_BAD_STUB_DATA},
      {"a count whose bytes overflow", 4, words({0x7FFFFFFF, 0}), RPC_X_BAD_STUB_DATA},
      {"the value missing", 3, words({1, 0x61}), RPC_X_BAD_STUB_DATA},
      {"the padding missing", 3, {1, 0, 0, 0, 0x61, 0}, RPC_X_BAD_STUB_DATA},
      {"a method the interface does not have", 5, words({0xFFFFFFFF}), RPC_S_PROCNUM_OUT_OF_RANGE},
      {"a slot of IUnknown", 1, words({0xFFFFFFFF}), RPC_S_PROCNUM_OUT_OF_RANGE},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bytes = c.bytes;
    RPCOLEMESSAGE message{};
    message.iMethod = c.method;
    message.Buffer = bytes.empty() ? nullptr : bytes.data();
    message.cbBuffer = static_cast<ULONG>(bytes.size());
    EXPECT_HR(c.expected, stub->Invoke(&message, channel)) << c.what;
  }
  EXPECT_EQ(0, server->calls);

  RPCOLEMESSAGE message{};
  message.iMethod = 4;
  std::vector<BYTE> bytes = words({0xFFFFFFFF});
  message.Buffer = bytes.data();
  message.cbBuffer = 4;
  stub->Disconnect();
  EXPECT_EQ(0u, stub->CountRefs());
  EXPECT_HR(CO_E_OBJNOTCONNECTED, stub->Invoke(&message, channel));
  EXPECT_HR(S_OK, stub->Connect(server));
  EXPECT_EQ(1u, stub->CountRefs());
  EXPECT_HR(S_OK, stub->Invoke(&message, channel)) << "a null name reaches the object";
  EXPECT_EQ(1, server->calls);
  CComPtr<IRpcStubBuffer> same;
  same.Attach(stub->IsIIDSupported(IID_IZrProperties));
  EXPECT_EQ(stub.p, same.p);
  EXPECT_EQ(nullptr, stub->IsIIDSupported(IID_IZrCharGen));
}

// The module is not unloaded under a proxy or a stub of its own.
TEST_F(CharGenPropsMarshalTest, ModuleStaysWhileAProxyOrAStubLives) {
  // Run alone (as ctest runs it), nothing else holds the module.
  if (module_.Call("DllCanUnloadNow") != S_OK) GTEST_SKIP() << "an object of an earlier test holds the module";
  CComPtr<RecordingProps> server = RecordingProps::Make();
  CComPtr<IRpcStubBuffer> stub;
  ASSERT_HR(S_OK, ps_->CreateStub(IID_IZrProperties, server, &stub));
  EXPECT_HR(S_FALSE, module_.Call("DllCanUnloadNow"));
  stub.Release();
  EXPECT_HR(S_OK, module_.Call("DllCanUnloadNow"));
  CComPtr<IRpcProxyBuffer> proxy;
  CComPtr<IZrProperties> face;
  ASSERT_HR(S_OK, ps_->CreateProxy(nullptr, IID_IZrProperties, &proxy, reinterpret_cast<void**>(&face.p)));
  proxy.Release();
  EXPECT_HR(S_FALSE, module_.Call("DllCanUnloadNow")) << "the face still holds the proxy";
  face.Release();
  EXPECT_HR(S_OK, module_.Call("DllCanUnloadNow"));
}

}  // namespace
