// The renderer object's input channels and pull thread with named senders: push or pull by the
// sender's faces and the settings, the sender checks, channel identifiers, removal, and the pull
// thread that stops with the object.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "CoVxRender.h"
#include "FramesTest.h"
#include "LogCapture.h"
#include "RendererTest.h"
#include "SourcesHost.h"
#include "XML/XMLProps.h"

namespace renderer_test {
namespace {

using sourcestest::CNamedSender;

constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kHrAlreadyConnected = static_cast<HRESULT>(0x80040204);
constexpr HRESULT kHrInvalidSender = static_cast<HRESULT>(0x80070050);

class RenderChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    device_ = FakeDevice::Make(u"Dek", 1);
    CCoVxRender::RendererMakeSet([this](const XMLNodePtr& tree, IQvDevice** out) {
      XMLParse::PropsStringSet(tree, u"devices.enabled", u"DeckTek", true, false);
      XMLParse::PropsStringSet(tree, u"webrtc.enabled", u"false", true, false);
      XMLParse::PropsStringSet(tree, u"object.hook_quit", u"false", true, false);
      CComPtr<FakeDevice> device = device_;
      auto create = [device](CComExternal<IQvDevice>& holder, REFCLSID clsid, bool) -> HRESULT {
        return IsEqualGUID(clsid, kDekTec) ? holder.Attach(static_cast<IQvDevice*>(device.p)) : REGDB_E_CLASSNOTREG;
      };
      return CCoQvRenderer::CreateForTree(tree, out, create);
    });
    CComObject<CCoVxRender>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxRender>::CreateInstance(&made));
    impl_ = made;
    object_ = made;
    receiver_ = object_;
  }
  void TearDown() override {
    if (object_) object_->ObjectClose();
    receiver_.Release();
    object_.Release();
    CCoVxRender::RendererMakeSet({});
    CoUninitialize();
  }
  void Set(LPCWSTR key, LPCWSTR value) { XMLParse::PropsStringSet(impl_->m_pXMLProps, key, value, true, false); }
  // Sends frames until the device holds `count` of them (false after 3 s).
  bool SendUntil(CNamedSender* sender, int count) {
    for (int i = 0; i < 300 && device_->frames.load() < count; ++i) {
      sender->Send(LONGLONG(i) * 400000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return device_->frames.load() >= count;
  }
  LONG Channels() {
    LONG count = -1;
    receiver_->ReceiverChannelGetCount(&count);
    return count;
  }

  CComPtr<FakeDevice> device_;
  CCoVxRender* impl_ = nullptr;
  CComPtr<IVxObject> object_;
  CComQIPtr<IVxReceiver> receiver_;
};

TEST_F(RenderChannels, StartPushesFromASenderOnOneAutoChannelAndStopRemovesIt) {
  auto sender = CNamedSender::Make(u"push1", true, false);
  ASSERT_HR(S_OK, object_->ObjectStart(sender->GetUnknown()));
  ASSERT_EQ(1, Channels());
  CComBSTR id;
  ASSERT_HR(S_OK, receiver_->ReceiverChannelGetByIndex(0, &id, nullptr, nullptr, nullptr));
  EXPECT_EQ(0u, std::u16string(id.m_str).rfind(u"auto-ch", 0));
  EXPECT_TRUE(SendUntil(sender, 3));
  // The same sender once more, and a frame from a sender not on the channel.
  CComBSTR other;
  EXPECT_HR(kHrAlreadyConnected, receiver_->ReceiverChannelAdd(sender->GetUnknown(), &other, nullptr));
  auto stranger = CNamedSender::Make(u"push2", true, false);
  CComQIPtr<IVxReceiver_I> in(object_);
  CComPtr<IQvFrame> frame = corvane::test::frames::MakeFrame(corvane::test::frames::AVProps(eQvCC_UYVY, 16, 8, 2), 0);
  EXPECT_HR(kHrInvalidSender, in->MediaReceive(id, stranger->GetUnknown(), frame));
  EXPECT_HR(kHrInvalidSender, in->MediaEnd(id, stranger->GetUnknown(), 0));
  EXPECT_HR(kHrInvalidSender, in->MediaFlush(id, stranger->GetUnknown(), 0));
  EXPECT_HR(kHrNotFound, in->MediaEnd(CComBSTR(u"nope"), sender->GetUnknown(), 0));

  EXPECT_HR(S_OK, receiver_->ReceiverChannelRemove(id));
  EXPECT_HR(kHrNotFound, receiver_->ReceiverChannelRemove(id));
  EXPECT_EQ(0, Channels());
}

// A start on another source while playing moves the input there with the device left open; the
// old source feeds nothing any more, and a source the renderer cannot take leaves it where it was.
TEST_F(RenderChannels, AStartOnAnotherSourceWhilePlayingSwitchesTheInput) {
  auto first = CNamedSender::Make(u"switchA", true, false);
  auto second = CNamedSender::Make(u"switchB", true, false);
  const auto feeds = [](CNamedSender* sender) {
    INT count = -1;
    sender->SenderChannelGetCount(&count);
    return count;
  };
  ASSERT_HR(S_OK, object_->ObjectStart(first->GetUnknown()));
  ASSERT_TRUE(SendUntil(first, 2));
  EXPECT_HR(S_FALSE, object_->ObjectStart(first->GetUnknown()));
  EXPECT_EQ(1, feeds(first));

  ASSERT_HR(S_OK, object_->ObjectStart(second->GetUnknown()));
  EXPECT_EQ(1, Channels());
  EXPECT_EQ(0, feeds(first));
  EXPECT_EQ(1, feeds(second));
  const int before = device_->frames.load();
  EXPECT_TRUE(SendUntil(second, before + 2));
  auto pullOnly = CNamedSender::Make(u"switchC", false, true);
  EXPECT_HR(E_NOINTERFACE, object_->ObjectStart(pullOnly->GetUnknown()));
  EXPECT_EQ(1, feeds(second));
  const auto calls = device_->Calls();
  EXPECT_EQ(1, std::count(calls.begin(), calls.end(), u"DeviceOpen"));
  EXPECT_EQ(0, std::count(calls.begin(), calls.end(), u"DeviceClose"));
}

TEST_F(RenderChannels, AChangeWithATransitionTimeKeepsTheOldSendersFrames) {
  for (const auto& [params, oldAccepted] : {std::pair{u"transition_time=1.0", S_OK}, std::pair{u"", kHrInvalidSender}}) {
    auto a = CNamedSender::Make(u"transA", true, false);
    auto b = CNamedSender::Make(u"transB", true, false);
    CComBSTR id(u"main");
    ASSERT_HR(S_OK, receiver_->ReceiverChannelAdd(a->GetUnknown(), &id, nullptr));
    ASSERT_HR(S_OK, receiver_->ReceiverChannelAdd(b->GetUnknown(), &id, CComBSTR(params)));
    EXPECT_EQ(1, Channels());
    CComQIPtr<IVxReceiver_I> in(object_);
    CComPtr<IQvFrame> frame = corvane::test::frames::MakeFrame(corvane::test::frames::AVProps(eQvCC_UYVY, 16, 8, 2), 0);
    EXPECT_HR(oldAccepted, in->MediaReceive(id, a->GetUnknown(), frame)) << (params[0] ? "with" : "without");
    EXPECT_HR(S_OK, in->MediaReceive(id, b->GetUnknown(), frame));
    EXPECT_HR(S_OK, receiver_->ReceiverChannelRemove(id));
  }
}

TEST_F(RenderChannels, PullTableOfFacesAndSettings) {
  struct Case {
    bool push, pull;
    LPCWSTR pullMode, multiple;
    HRESULT result;
    LONG channels;
  };
  const Case cases[] = {
      {true, true, u"false", u"false", S_OK, 1},          // both faces: pushed
      {true, true, u"true", u"false", S_OK, 0},           // pull_mode: pulled
      {false, true, u"false", u"false", S_OK, 0},         // pull-only: pulled
      {false, true, u"false", u"true", E_NOINTERFACE, 0}, // pull-only with multiple senders
      {true, true, u"true", u"true", S_OK, 1},            // multiple senders never pull
  };
  int n = 0;
  for (const Case& c : cases) {
    Set(u"pull_mode", c.pullMode);
    Set(u"multiple-senders", c.multiple);
    auto sender = CNamedSender::Make((u"table" + std::u16string(1, char16_t(u'0' + n++))).c_str(), c.push, c.pull);
    CComBSTR id;
    EXPECT_HR(c.result, receiver_->ReceiverChannelAdd(sender->GetUnknown(), &id, nullptr)) << n;
    EXPECT_EQ(c.channels, Channels()) << n;
    if (id.Length()) receiver_->ReceiverChannelRemove(id);
    receiver_->ReceiverChannelRemove(CComBSTR(u"-"));  // any removal stops pulling
  }
}

TEST_F(RenderChannels, PulledFramesReachTheDeviceUntilTheObjectCloses) {
  // A source the start can attach offers IVxSender_I; "pull_mode" has it pulled.
  Set(u"pull_mode", u"true");
  auto sender = CNamedSender::Make(u"pulled", true, true);
  ASSERT_HR(S_OK, object_->ObjectStart(sender->GetUnknown()));
  EXPECT_EQ(0, Channels());
  ASSERT_TRUE(SendUntil(sender, 2));
  ASSERT_HR(S_OK, object_->ObjectClose());
  const int before = device_->frames.load();
  for (int i = 0; i < 10; ++i) {
    sender->Send(LONGLONG(i) * 400000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(before, device_->frames.load());
}

// A pulled source that went away with its process: every get fails. Its name is "recon". Counts
// the gets for a frame (the start's get that makes the reader asks for none).
class LostSource : public CRefCounted<LostSource, IVxSource, corvane::test::FakeQvProps> {
 public:
  std::atomic<int> gets{0};
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    if (!name || std::u16string(name) != u"object_name") return S_FALSE;
    *value = SysAllocString(u"recon");
    return S_OK;
  }
  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetEx)(LONGLONG*, LONGLONG, IVxFrame** frame, eFrameGetFlags) override {
    if (frame) ++gets;
    return static_cast<HRESULT>(0x800706BA);  // the server is unavailable
  }
};

// Notes the time flags of every frame the object sends on.
class FlagsCallback : public CRefCounted<FlagsCallback, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown* frame) override {
    CComQIPtr<IQvFrame> qv(frame);
    VX_TIME time{};
    if (qv) qv->QvTimeGet(&time);
    std::lock_guard<std::mutex> guard(lock_);
    flags_.push_back(static_cast<LONG>(time.eFFlags));
    return S_OK;
  }
  std::vector<LONG> Flags() {
    std::lock_guard<std::mutex> guard(lock_);
    return flags_;
  }

 private:
  std::mutex lock_;
  std::vector<LONG> flags_;
};

TEST_F(RenderChannels, ALostPulledSourceIsFoundAgainByItsNameAndStartsWithABreak) {
  corvane::test::LogCapture log;
  auto callback = FlagsCallback::Make();
  ASSERT_HR(S_OK, object_->ObjectCallbackSet(callback, 0));
  auto lost = LostSource::Make();
  CComBSTR id;
  ASSERT_HR(S_OK, receiver_->ReceiverChannelAdd(static_cast<IVxSource*>(lost.p), &id, nullptr));
  EXPECT_EQ(0, Channels());  // a pull-only source is pulled
  ASSERT_TRUE(corvane::test::Eventually([&] { return lost->gets.load() > 0; }));
  // The failed source is dropped; the sender that now has its name is found among the process's.
  auto again = CNamedSender::Make(u"recon", true, true);
  ASSERT_TRUE(SendUntil(again, 2));
  EXPECT_EQ(1, lost->gets.load());
  EXPECT_EQ(1u, log.Matching(u"Source(recon) RECONNECTED").size());
  const std::vector<LONG> flags = callback->Flags();
  ASSERT_GE(flags.size(), 2u);
  EXPECT_EQ(1, flags[0] & 0x31);
  receiver_->ReceiverChannelRemove(CComBSTR(u"-"));
  object_->ObjectCallbackSet(nullptr, 0);
}

}  // namespace
}  // namespace renderer_test
