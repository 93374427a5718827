// The events of a playlist: refused before its start, handed to the plug-ins that take events,
// kept to the newest 1024 while the delivery is blocked, delivered to every sink left after
// another one goes, a waiting synchronous poster let go by the close, and the last frame kept.
#include <atomic>
#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <thread>

#include "FakeListTest.h"
#include "plugins_objects.h"

namespace {

using namespace play_test;
using plugins_test::Journal;
using plugins_test::TestPlugin;

// A callback whose event "block" waits until Unblock(); records the names of the events.
class BlockingCallback : public CRefCounted<BlockingCallback, IVxCallback> {
 public:
  // The name is recorded and announced before the wait, so WaitBlocked() can see that the delivery
  // has arrived. The wait gives the lock up, which lets Names() and Unblock() run while the
  // delivery thread is held here.
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
    std::unique_lock lock(m_lock);
    m_names.push_back(name ? name : u"");
    m_changed.notify_all();
    if (m_names.back() == u"block") m_changed.wait(lock, [this] { return m_released; });
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  // Waits (bounded) until the delivery is held in "block".
  bool WaitBlocked() {
    std::unique_lock lock(m_lock);
    // The predicate is checked before waiting, so a "block" that arrived earlier counts too. If
    // none comes within 20 s the result is false and the test fails instead of hanging.
    return m_changed.wait_for(lock, std::chrono::seconds(20),
                              [&] { return std::find(m_names.begin(), m_names.end(), u"block") != m_names.end(); });
  }
  void Unblock() {
    std::lock_guard lock(m_lock);
    // Stays set, so a later "block" passes straight through.
    m_released = true;
    m_changed.notify_all();
  }
  std::vector<std::u16string> Names() {
    std::lock_guard lock(m_lock);
    return m_names;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::u16string> m_names;
  bool m_released = false;
};

// A callback that notes on which thread each event reached it.
class ThreadCallback : public CRefCounted<ThreadCallback, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
    // Events of the start and of the items come here too; keeping "probe" alone lets a test count
    // its own event exactly.
    if (!name || std::u16string(name) != u"probe") return S_OK;
    std::lock_guard lock(m_lock);
    m_threads.push_back(GetCurrentThreadId());
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  std::vector<DWORD> Threads() {
    std::lock_guard lock(m_lock);
    return m_threads;
  }

 private:
  std::mutex m_lock;
  std::vector<DWORD> m_threads;
};

// A sink of IVxEvents that records the names of the events it gets.
class NameSink : public CRefCounted<NameSink, IDispatch> {
 public:
  // The sink is an IDispatch that also answers to the id of the events interface, so a source that
  // asks for IID_IVxEvents gets the dispatch pointer and calls Invoke.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return IsEqualIID(riid, IID_IVxEvents) ? Answer(static_cast<IDispatch*>(this), ppv) : E_NOINTERFACE;
  }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID dispid, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    // COM passes dispatch arguments last first, so of the four arguments rgvarg[2] is the second,
    // the name. Calls with another id or count are accepted and ignored.
    if (dispid != IVxEvents::DISPID_OnEvent || params->cArgs != 4) return S_OK;
    std::lock_guard lock(m_lock);
    m_names.push_back(params->rgvarg[2].bstrVal ? params->rgvarg[2].bstrVal : u"");
    // Pushed under the same lock as the name: entry i of both lists belongs to the same event.
    m_threads.push_back(GetCurrentThreadId());
    return S_OK;
  }
  std::vector<DWORD> Threads() {
    std::lock_guard lock(m_lock);
    return m_threads;
  }
  std::vector<std::u16string> Names() {
    std::lock_guard lock(m_lock);
    return m_names;
  }

 private:
  std::mutex m_lock;
  std::vector<std::u16string> m_names;
  std::vector<DWORD> m_threads;
};

// Gives "e76" for 76. Numbers() recognises this form, so the two must change together.
std::u16string Numbered(int i) {
  const std::string n = "e" + std::to_string(i);
  return std::u16string(n.begin(), n.end());
}

class PlaylistEventsTest : public FakeListTest {
 protected:
  // Queued events may carry items, and an item holds its playlist: the queue is drained before the
  // playlist goes, so that no delivery lets go of the playlist's last reference.
  void TearDown() override {
    if (playlist) {
      // The callback and the remaining sinks go first, so the events still queued have no receiver
      // of the test left. The synchronous "drained" is answered S_OK only by a playlist that takes
      // events; one never started or already closed refuses it, and then there is nothing to wait
      // for.
      playlist->ObjectCallbackSet(nullptr, 0);
      for (DWORD cookie : cookies_) playlist->Unadvise(cookie);
      if (playlist->Put_OnEvent(u"VxPlaylist", u"drained", u"", nullptr, true) == S_OK)
        corvane::test::Eventually([&] { return playlist->EventsQueueSize() == 0; });
    }
    // Comes last, after the queue is empty, because the base fixture takes the playlist down.
    FakeListTest::TearDown();
  }
  DWORD Advised(IUnknown* sink) {
    DWORD cookie = 0;
    EXPECT_HR(S_OK, playlist->Advise(sink, &cookie));
    // Remembered for TearDown(), so a test need not take its sinks off itself.
    cookies_.push_back(cookie);
    return cookie;
  }
  void Unadvised(DWORD cookie) {
    EXPECT_HR(S_OK, playlist->Unadvise(cookie));
    // Forgotten here, or TearDown() would hand the same cookie in a second time.
    std::erase(cookies_, cookie);
  }
  std::vector<DWORD> cookies_;
  // Events go through the queue to the callback as well.
  void Queued() { Set(u"on_event.callback_sync", u"false"); }
  HRESULT Post(const char16_t* name, bool sync) { return playlist->Put_OnEvent(u"VxPlaylist", name, u"", nullptr, sync); }
  // The names of the events numbered by the test, in the order received.
  static std::vector<std::u16string> Numbers(const std::vector<std::u16string>& names) {
    std::vector<std::u16string> out;
    for (const std::u16string& n : names)
      if (n.size() > 1 && n[0] == u'e' && n[1] >= u'0' && n[1] <= u'9') out.push_back(n);
    return out;
  }
  // A started playlist whose delivery is held by its callback in the event "block".
  CComPtr<BlockingCallback> StartBlocked() {
    CComPtr<BlockingCallback> callback = BlockingCallback::Make();
    EXPECT_HR(S_OK, playlist->ObjectCallbackSet(callback, 0));
    Item(u"a");
    EXPECT_HR(S_OK, playlist->ObjectStart(nullptr));
    EXPECT_HR(S_OK, Post(u"block", false));
    EXPECT_TRUE(callback->WaitBlocked());
    return callback;
  }
  Journal journal_;  // outlives the playlist's plug-ins
};

TEST_F(PlaylistEventsTest, AnEventBeforeTheStartIsRefused) {
  Queued();
  Item(u"a");
  // S_FALSE also counts as success for SUCCEEDED(), so the refusal is visible only in the exact
  // value.
  EXPECT_HR(S_FALSE, Post(u"early", false));
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  EXPECT_HR(S_OK, Post(u"late", false));
  EXPECT_TRUE(corvane::test::Eventually([&] { return events->Has(u"late()"); }));
  // Checked once "late" has arrived: had "early" been queued, it would have been delivered before
  // it.
  EXPECT_FALSE(events->Has(u"early()"));
}

TEST_F(PlaylistEventsTest, PlugInsThatTakeEventsGetTheListsEvents) {
  Journal& journal = journal_;
  CComPtr<TestPlugin> taker = TestPlugin::Make(u"taker", &journal), other = TestPlugin::Make(u"other", &journal);
  // The other plug-in keeps its default, so both are attached but the journal may name this one
  // alone, together with the 77 it was added with.
  taker->m_bCallback = true;
  ASSERT_HR(S_OK, playlist->PluginsAdd(taker->Unk(), 77));
  ASSERT_HR(S_OK, playlist->PluginsAdd(other->Unk(), 78));
  Item(u"a");
  Start();
  bool switched = false;
  for (const auto& call : journal.Of(u"event")) {
    EXPECT_EQ(u"taker", call.plugin);
    EXPECT_EQ(77, call.user);
    switched = switched || call.eventName == u"switch";
  }
  EXPECT_TRUE(switched) << "the switch to the first item reached the plug-in";
  EXPECT_HR(E_FAIL, playlist->Plugins_OnEvent(nullptr, CComBSTR(u"x"), nullptr, nullptr)) << "the plug-in's own answer";
  // With the taker gone the other plug-in is still attached, yet the answer is S_FALSE and no
  // longer a plug-in's own result.
  ASSERT_HR(S_OK, playlist->PluginsRemove(taker->Unk()));
  EXPECT_HR(S_FALSE, playlist->Plugins_OnEvent(nullptr, CComBSTR(u"x"), nullptr, nullptr)) << "no plug-in takes events";
}

TEST_F(PlaylistEventsTest, ABlockedDeliveryKeepsTheNewest1024InOrder) {
  Queued();
  CComPtr<BlockingCallback> callback = StartBlocked();
  // Each post is accepted, even those that push an older event out. Of e0 to e1099 the first 1100
  // - 1024 = 76 are lost, so the names received must run from e76 to e1099 without a gap.
  for (int i = 0; i < 1100; ++i) ASSERT_HR(S_OK, Post(Numbered(i).c_str(), false));
  callback->Unblock();
  // Waits for at least 1024; the exact count is asserted afterwards, so one event too many would
  // fail as well.
  ASSERT_TRUE(corvane::test::Eventually([&] { return Numbers(callback->Names()).size() >= 1024; }));
  const std::vector<std::u16string> names = Numbers(callback->Names());
  ASSERT_EQ(1024u, names.size());
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(Numbered(static_cast<int>(76 + k)), names[k]);
  playlist->ObjectCallbackSet(nullptr, 0);
}

// One combination of the callback setting and a sink, with what is expected of each. In the rows
// the setting alone decides the callback's thread, and the presence of a sink alone decides
// whether the sink is served.
struct SyncCase {
  const char16_t* callbackSync;
  bool sink;
  bool onFiringThread;  // the callback's thread
  bool sinkGetsIt;
};
class PlaylistCallbackSync : public PlaylistEventsTest, public ::testing::WithParamInterface<SyncCase> {};
INSTANTIATE_TEST_SUITE_P(Rows, PlaylistCallbackSync,
                         ::testing::Values(SyncCase{u"false", false, false, false}, SyncCase{u"false", true, false, true},
                                           SyncCase{u"true", false, true, false}, SyncCase{u"true", true, true, true}));

TEST_P(PlaylistCallbackSync, ChoosesTheThreadOfTheCallbackWhileTheQueueServesTheSinks) {
  const SyncCase& c = GetParam();
  Set(u"on_event.callback_sync", c.callbackSync);
  CComPtr<ThreadCallback> callback = ThreadCallback::Make();
  ASSERT_HR(S_OK, playlist->ObjectCallbackSet(callback, 0));
  CComPtr<NameSink> sink = NameSink::Make();
  if (c.sink) Advised(sink);
  Item(u"a");
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  // Fired from the test's own thread, which is the thread the callback's is compared with below.
  ASSERT_HR(S_OK, playlist->Events_OnEvent(u"VxPlaylist", u"probe", u"", nullptr, false));
  ASSERT_TRUE(corvane::test::Eventually([&] { return callback->Threads().size() == 1; }));
  EXPECT_EQ(c.onFiringThread, callback->Threads()[0] == GetCurrentThreadId());
  if (c.sinkGetsIt) {
    EXPECT_TRUE(corvane::test::Eventually([&] {
      const auto names = sink->Names();
      return std::find(names.begin(), names.end(), u"probe") != names.end();
    }));
  }
  // With "true" and a sink, the callback has had the event directly while the queue still carries
  // it for the sink. The count is looked at again once the queue is empty, to show that the queue
  // did not call the callback a second time.
  EXPECT_TRUE(corvane::test::Eventually([&] { return playlist->EventsQueueSize() == 0; }));
  EXPECT_EQ(1u, callback->Threads().size()) << "the callback got the event once";
}

TEST_F(PlaylistEventsTest, ASynchronousEventFromTheWindowsThreadIsDeliveredWhileItWaits) {
  Set(u"events.use_window", u"true");
  CComPtr<NameSink> sink = NameSink::Make();
  Advised(sink);  // the window belongs to this thread
  ASSERT_NE(nullptr, playlist->EventsWindow());
  Item(u"a");
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  // This thread both waits for the delivery and owns the window that makes it. The wait must
  // therefore serve the window, or the event could not arrive before the post returns.
  ASSERT_HR(S_OK, playlist->Put_OnEvent(u"VxPlaylist", u"now", u"", nullptr, true));
  // Read at once, without Eventually(): the event has to be there already.
  const auto names = sink->Names();
  const auto at = std::find(names.begin(), names.end(), u"now");
  ASSERT_NE(names.end(), at) << "delivered before the post returned";
  // The position of the name also finds its thread, since the sink records both together.
  EXPECT_EQ(GetCurrentThreadId(), sink->Threads()[static_cast<size_t>(at - names.begin())]);
}

TEST_F(PlaylistEventsTest, TheSecondSinkGetsEverythingAfterTheFirstGoes) {
  CComPtr<NameSink> first = NameSink::Make(), second = NameSink::Make();
  const DWORD c1 = Advised(first);
  Advised(second);
  Item(u"a");
  ASSERT_HR(S_OK, playlist->ObjectStart(nullptr));
  // The sink goes after the start but before the numbered events, so it must receive none of them,
  // while the second one misses none and keeps their order.
  Unadvised(c1);
  for (int i = 0; i < 50; ++i) ASSERT_HR(S_OK, Post(Numbered(i).c_str(), false));
  ASSERT_TRUE(corvane::test::Eventually([&] { return Numbers(second->Names()).size() >= 50; }));
  const std::vector<std::u16string> names = Numbers(second->Names());
  ASSERT_EQ(50u, names.size());
  for (size_t k = 0; k < names.size(); ++k) EXPECT_EQ(Numbered(static_cast<int>(k)), names[k]);
  EXPECT_TRUE(Numbers(first->Names()).empty());
}

TEST_F(PlaylistEventsTest, RealClockTheCloseLetsAWaitingSynchronousPosterGo) {
  Queued();
  Set(u"object::on_event.sync", u"false");  // the stop of the close itself waits for nothing
  CComPtr<BlockingCallback> callback = StartBlocked();
  std::atomic<bool> returned{false};
  // The synchronous post cannot be delivered while "block" holds the delivery, so this thread
  // stays inside Post() until the close lets it go.
  std::thread poster([&] {
    Post(u"wait", true);
    returned = true;
  });
  while (playlist->EventsQueueSize() < 1) std::this_thread::yield();
  const auto t0 = std::chrono::steady_clock::now();
  // On a thread of its own, so that this one can time the poster and release the held delivery
  // even if the close waits for it.
  std::thread closer([&] { playlist->ObjectClose(); });
  while (!returned && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) std::this_thread::yield();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(800)) << "the poster waited out its limit";
  // Only after the time is taken: a delivery let go earlier could end the poster's wait by itself
  // and hide whether the close did it.
  callback->Unblock();
  poster.join();
  closer.join();
  EXPECT_HR(S_FALSE, Post(u"after", false)) << "closed: refused";
  playlist->ObjectCallbackSet(nullptr, 0);
}

TEST_F(PlaylistEventsTest, TheLastFrameSentIsKept) {
  Item(u"a");
  Start();
  // A frame of 25 per second lasts 40 ms, which is 400000 in units of 100 ns. Its end time then
  // serves to recognise the frame that ObjectFrameGet hands back.
  CComPtr<IQvFrame> frame = corvane::test::active::Frame(corvane::test::active::Props(25.0), 0, 400000);
  ASSERT_HR(S_OK, playlist->MediaSend_I(u"ch", Sender(0), frame));
  CComPtr<IVxFrame> last;
  ASSERT_HR(S_OK, playlist->ObjectFrameGet(&last, nullptr));
  VX_TIME time{};
  CComQIPtr<IQvFrame>(last)->QvTimeGet(&time);
  EXPECT_EQ(400000, time.rtEndTime);
}

}  // namespace
