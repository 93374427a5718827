// The providers on the test encoder back-end and on the internal outputs, driven without a writer
// through a recording owner: preparing the standby object, switching to it, the switch thread's
// close and report, stopping, and the catalog handed back to re-created objects.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CoVxStream_I.h"
#include "WriterTest.h"

namespace {
using namespace writer_test;

// Records what a provider tells its owner; a test may hold the switch thread in its report.
class RecordingOwner : public IVxWriterProviderOwner {
 public:
  void ProviderFileClosed(LPCWSTR destination) override {
    std::unique_lock lock(m_lock);
    m_closed.emplace_back(destination ? destination : u"");
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_hold; });
  }
  void ProviderSwitchDone() override {
    std::lock_guard lock(m_lock);
    ++m_done;
    m_changed.notify_all();
  }
  void Hold(bool hold) {
    std::lock_guard lock(m_lock);
    m_hold = hold;
    m_changed.notify_all();
  }
  // Waits until `count` closes were reported.
  bool WaitClosed(size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_closed.size() >= count; });
  }
  bool WaitDone(int count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_done >= count; });
  }
  std::vector<std::u16string> Closed() {
    std::lock_guard lock(m_lock);
    return m_closed;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::u16string> m_closed;
  int m_done = 0;
  bool m_hold = false;
};

class ProviderTest : public WriterTest {
 protected:
  std::unique_ptr<VxWriterProvider> Encoder() {
    auto provider = std::make_unique<VxWriterProvider>(&owner, CLSID_VxWriterFFM, u"FFMWriter");
    EXPECT_HR(S_OK, provider->ObjectCreate(false));
    return provider;
  }
  static std::u16string Calls(IUnknown* object) { return Prop(object, u"_calls"); }
  RecordingOwner owner;
};

TEST_F(ProviderTest, PreparingTwiceForTheSameTextsLeavesTheStandbyObjectAlone) {
  auto provider = Encoder();
  ASSERT_HR(S_OK, provider->InitNext(nullptr, u"a.mp4", u"b='1'", false));
  CComPtr<IVxObject_I> standby = provider->StandbyGet();
  ASSERT_TRUE(standby);
  const std::u16string calls = Calls(standby);
  EXPECT_NE(std::u16string::npos, calls.find(u"WriterNameSet(a.mp4|b='1')\nInit()"));
  EXPECT_HR(S_FALSE, provider->InitNext(nullptr, u"a.mp4", u"b='1'", false));
  EXPECT_EQ(calls, Calls(standby)) << "not touched";
  EXPECT_HR(S_OK, provider->InitNext(nullptr, u"a.mp4", u"b='2'", false)) << "other props prepare again";
  EXPECT_HR(E_INVALIDARG, provider->InitNext(nullptr, u"", nullptr, false));
}

TEST_F(ProviderTest, SwitchingWithNothingPreparedPreparesSwitchesAndClosesTheOldObject) {
  auto provider = Encoder();
  CComPtr<IVxObject_I> first = provider->ActiveGet();
  CComQIPtr<IVxWriter>(first)->WriterNameSet(CComBSTR(u"first.mp4"), nullptr);
  ASSERT_HR(S_OK, provider->SwitchNext(nullptr, u"second.mp4", nullptr, false, false));
  ASSERT_TRUE(owner.WaitDone(1));
  CComPtr<IVxObject_I> active = provider->ActiveGet();
  EXPECT_NE(first.p, active.p) << "the prepared object is active";
  EXPECT_NE(std::u16string::npos, Calls(active).find(u"WriterNameSet(second.mp4|)"));
  EXPECT_NE(std::u16string::npos, Calls(first).find(u"Close()")) << "the old one finished its file";
  provider->SwitchWait();  // the close is told after the switch is done
  EXPECT_EQ((std::vector<std::u16string>{u"first.mp4"}), owner.Closed());
  EXPECT_HR(S_OK, provider->SwitchCheck());
}

TEST_F(ProviderTest, ASwitchWhileTheSwitchThreadStillClosesIsRefused) {
  auto provider = Encoder();
  owner.Hold(true);
  ASSERT_HR(S_OK, provider->SwitchNext(nullptr, u"second.mp4", nullptr, false, false));
  ASSERT_TRUE(owner.WaitClosed(1));
  CComPtr<IVxObject_I> active = provider->ActiveGet();
  EXPECT_HR(VxWriterProvider::kBusy, provider->SwitchNext(nullptr, u"third.mp4", nullptr, false, false));
  EXPECT_HR(VxWriterProvider::kBusy, provider->InitNext(nullptr, u"third.mp4", nullptr, false));
  EXPECT_EQ(active.p, provider->ActiveGet().p) << "nothing changed";
  owner.Hold(false);
  provider->SwitchWait();
  EXPECT_HR(S_OK, provider->SwitchCheck());
}

// A client checks the provider on its own thread while switches replace the switch thread one after
// another, each waited for: every check looks at an open handle (a look at one that a switch or a
// wait closed fails with ERROR_INVALID_HANDLE) and answers free or busy.
TEST_F(ProviderTest, ChecksBesideSwitchesInARowLookOnlyAtOpenThreadHandles) {
  constexpr int kSwitches = 300;
  auto provider = Encoder();
  std::atomic<bool> done{false};
  std::atomic<int> checks{0}, stale{0}, unexpected{0};
  std::thread client([&] {
    while (!done.load()) {
      SetLastError(ERROR_SUCCESS);
      const HRESULT hr = provider->SwitchCheck();
      if (GetLastError() == ERROR_INVALID_HANDLE) ++stale;
      if (hr != S_OK && hr != VxWriterProvider::kBusy) ++unexpected;
      ++checks;
    }
  });
  HRESULT failed = S_OK;
  for (int i = 0; i < kSwitches && failed == S_OK; ++i) {
    failed = provider->SwitchNext(nullptr, i % 2 ? u"odd.mp4" : u"even.mp4", nullptr, false, false);
    provider->SwitchWait();
  }
  done = true;
  client.join();
  ASSERT_HR(S_OK, failed);
  EXPECT_EQ(size_t(kSwitches), owner.Closed().size());
  EXPECT_GT(checks.load(), 0);
  EXPECT_EQ(0, stale.load()) << "checks that looked at a closed handle";
  EXPECT_EQ(0, unexpected.load());
}

TEST_F(ProviderTest, StopClosesBothSlotsAndReportsTheActiveDestination) {
  auto provider = Encoder();
  ASSERT_HR(S_OK, provider->SwitchNext(nullptr, u"second.mp4", nullptr, false, false));
  provider->SwitchWait();
  ASSERT_HR(S_OK, provider->InitNext(nullptr, u"third.mp4", nullptr, false));
  CComPtr<IVxObject_I> active = provider->ActiveGet(), standby = provider->StandbyGet();
  const size_t activeCloses = Calls(active).size(), standbyCloses = Calls(standby).size();
  provider->Stop(nullptr, nullptr);
  EXPECT_NE(std::u16string::npos, Calls(active).find(u"Close()", activeCloses));
  EXPECT_NE(std::u16string::npos, Calls(standby).find(u"Close()", standbyCloses));
  EXPECT_EQ(u"second.mp4", owner.Closed().back());
  EXPECT_TRUE(provider->ActiveGet()) << "an object in process stays for the next start";
  EXPECT_FALSE(provider->StandbyGet()) << "the standby object of a class-id provider goes";
}

TEST_F(ProviderTest, RefusalsOfTheProviderAndOfItsObjects) {
  CComPtr<IUnknown> rtmp;
  ASSERT_HR(S_OK, CCoVxStreamRTMP_I::Create(&rtmp.p));
  VxWriterProvider streaming(&owner, rtmp, nullptr, u"RTMP");
  EXPECT_HR(E_NOTIMPL, streaming.InitNext(nullptr, u"rtmp://h/a", nullptr, false));
  EXPECT_HR(E_NOTIMPL, streaming.SwitchNext(nullptr, u"rtmp://h/a", nullptr, false, false));
  EXPECT_HR(S_OK, streaming.ObjectCreate(false)) << "its given object is there";

  setenv("CORVANE_TEST_WRITERFFM", "nowriter", 1);
  auto provider = Encoder();
  EXPECT_HR(E_POINTER, provider->InitNext(nullptr, u"a.mp4", nullptr, false));
  setenv("CORVANE_TEST_WRITERFFM", "fail_init", 1);
  auto failing = Encoder();
  EXPECT_HR(E_FAIL, failing->InitNext(nullptr, u"a.mp4", nullptr, false));
  EXPECT_HR(E_FAIL, failing->InitNext(nullptr, u"a.mp4", nullptr, false)) << "a failed preparation is not kept";
  VxWriterProvider empty(&owner, CLSID_VxWriterFFM, u"FFMWriter");
  EXPECT_HR(E_UNEXPECTED, empty.Init(nullptr));
}

TEST_F(ProviderTest, ReCreatedObjectsThatAcceptItReceiveTheSavedCatalog) {
  setenv("CORVANE_TEST_WRITERFFM", "accepts", 1);
  auto provider = Encoder();
  const std::u16string reads = Prop(provider->ActiveGet(), u"_supported_list_reads");
  EXPECT_FALSE(provider->SupportedList().Length() == 0);
  ASSERT_HR(S_OK, provider->InitNext(nullptr, u"a.mp4", nullptr, false));
  EXPECT_NE(std::u16string::npos, Calls(provider->StandbyGet()).find(u"SupportedListSet()"));
  provider->Destroy();
  ASSERT_HR(S_OK, provider->ObjectCreate(false));
  EXPECT_NE(std::u16string::npos, Calls(provider->ActiveGet()).find(u"SupportedListSet()"));
  EXPECT_EQ(reads, Prop(provider->ActiveGet(), u"_supported_list_reads")) << "the catalog was read once";

  unsetenv("CORVANE_TEST_WRITERFFM");
  auto plain = Encoder();
  ASSERT_HR(S_OK, plain->InitNext(nullptr, u"a.mp4", nullptr, false));
  EXPECT_EQ(std::u16string::npos, Calls(plain->StandbyGet()).find(u"SupportedListSet()"))
      << "an object that does not accept it reads its own";
}

// The writer as the owner: the switch thread clears its switching state.
TEST_F(ProviderTest, TheSwitchThreadClearsTheWritersSwitchingState) {
  auto writer = MakeWriter();
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->SwitchingTake());
  EXPECT_FALSE(writer->SwitchingTake()) << "one switch at a time";
  ASSERT_HR(S_OK, writer->PropsSet(CComBSTR(u"stat::last::switching"), CComBSTR(u"1")));
  VxWriterProvider* encoder = writer->ProviderGet(0);
  ASSERT_HR(S_OK, encoder->ObjectCreate(false));
  ASSERT_HR(S_OK, encoder->SwitchNext(nullptr, u"next.mp4", nullptr, false, false));
  encoder->Stop(nullptr, nullptr);  // waits for the switch thread
  EXPECT_FALSE(writer->IsSwitching());
  CComBSTR value;
  EXPECT_NE(S_OK, writer->PropsGet(CComBSTR(u"stat::last::switching"), &value)) << "the attribute is gone";
}

}  // namespace
