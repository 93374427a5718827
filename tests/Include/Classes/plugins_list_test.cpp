// The plug-in list of a media object: its state when built, adding (identity, user values, the
// host-changed notice), removal (one, unknown, all), reordering, the interface query and the end
// and flush notices.
#include <cstdint>
#include <thread>

#include "../Base/LogCapture.h"
#include "plugins_objects.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::U16Eq;
using namespace plugins_test;

// Drives the host's plug-in list and checks each step from three sides: the returned code, the
// order of the list, and the calls that the plug-ins wrote to the shared journal. Three fills the
// list with A, B and C, and Known and Names translate between plug-ins and their names. Tests
// often clear the journal after this setup so that only the calls under test remain. Plug-ins
// answer no callback interface until a test switches it on, so host-changed events appear just
// where they are wanted.
class PluginsList : public ::testing::Test {
 protected:
  void SetUp() override { host_ = MakeHost(); }

  // The caller gets a reference of its own, so a plug-in in the list counts two. The check is an
  // EXPECT because a fatal assertion can't be used in a function that returns a value.
  CComPtr<TestPlugin> Add(const char16_t* name, LONGLONG user = 0) {
    CComPtr<TestPlugin> plugin = TestPlugin::Make(name, &journal_);
    EXPECT_HR(S_OK, host_->PluginsAdd(plugin->Unk(), user));
    return plugin;
  }
  // The plug-ins of the list by name, in list order ("A,B,C").
  std::u16string Names() {
    std::u16string out;
    for (LONG i = 0; i < host_->Count(); ++i) {
      CComPtr<IUnknown> plugin;
      EXPECT_HR(S_OK, host_->PluginsGetByIndex(i, &plugin, nullptr));
      // Entries are matched by COM identity, as the list may hand out a different interface
      // pointer than the one added. A plug-in missing from known_ adds nothing to the text.
      for (auto& [name, known] : known_)
        if (Same(plugin, known->Unk())) out += (out.empty() ? u"" : u",") + name;
    }
    return out;
  }
  void Three() {
    // The size is read before the new entry goes in, so A, B and C get the user values 10, 11 and
    // 12. Later tests rely on these numbers.
    for (const char16_t* name : {u"A", u"B", u"C"}) known_.emplace_back(name, Add(name, known_.size() + 10));
  }
  // The pointer carries no reference and is good only while known_ holds the plug-in; an unknown
  // name gives null.
  TestPlugin* Known(const std::u16string& name) {
    for (auto& [n, p] : known_)
      if (n == name) return p;
    return nullptr;
  }

  // Plug-ins keep a bare pointer to the journal. Being declared first, it is destroyed last, after
  // the host and known_ have released them.
  Journal journal_;
  CComPtr<CComObject<CTestHost>> host_;
  std::vector<std::pair<std::u16string, CComPtr<TestPlugin>>> known_;
};

TEST_F(PluginsList, NewListIsEmptyWithoutFiltersAndProbeSamples) {
  // Starts at -1 so that the 0 below proves the call wrote it; an empty list still fills the
  // count, though it answers S_FALSE.
  LONG count = -1;
  EXPECT_HR(S_FALSE, host_->PluginsGetCount(&count));
  EXPECT_EQ(count, 0);
  EXPECT_HR(S_FALSE, host_->PluginsGetCount(nullptr));
  EXPECT_EQ(host_->m_mapPlugins.GetSize(), 0);
  EXPECT_EQ(host_->m_pVFilter, nullptr);
  EXPECT_EQ(host_->m_pAFilter, nullptr);
  EXPECT_EQ(host_->m_avgPass.SizeGet(), 30);
  EXPECT_EQ(host_->m_avgPass.Stat(nullptr, nullptr, nullptr, nullptr), -1);
  // A nonnull start value shows that a failed query clears the caller's pointer.
  void* found = reinterpret_cast<void*>(1);
  EXPECT_HR(E_NOINTERFACE, host_->PluginsQueryInterface(IID_IVxCallback, &found));
  EXPECT_EQ(found, nullptr);
  CComPtr<IUnknown> plugin;
  EXPECT_HR(E_INVALIDARG, host_->PluginsGetByIndex(0, &plugin, nullptr));
}

TEST_F(PluginsList, AddRefusesObjectsThatAreNoPlugin) {
  EXPECT_HR(E_NOINTERFACE, host_->PluginsAdd(nullptr, 1));
  CComPtr<TestPlugin> notPlugin = TestPlugin::Make(u"X", &journal_);
  // Makes the object refuse IVxPlugin in its QueryInterface, which is what the list goes by.
  notPlugin->m_bPlugin = false;
  EXPECT_HR(E_NOINTERFACE, host_->PluginsAdd(notPlugin->Unk(), 1));
  EXPECT_HR(E_NOINTERFACE, host_->PluginsAddVB6(notPlugin->Unk(), 1));
  EXPECT_EQ(host_->Count(), 0);
  EXPECT_TRUE(journal_.Calls().empty());
}

TEST_F(PluginsList, AddNotifiesTheHostChangeWithTheNewIndex) {
  CComPtr<TestPlugin> a = TestPlugin::Make(u"A", &journal_);
  CComPtr<TestPlugin> b = TestPlugin::Make(u"B", &journal_);
  // Set before adding, since the notice is sent during PluginsAdd to plug-ins that answer
  // IVxCallback.
  a->m_bCallback = b->m_bCallback = true;
  // The user value needs more than 32 bits, so a cut to LONG on the way would show up in the
  // event.
  ASSERT_HR(S_OK, host_->PluginsAdd(a->Unk(), 0x1234567890LL));
  ASSERT_HR(S_OK, host_->PluginsAdd(b->Unk(), -7));
  const auto events = journal_.Of(u"event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].plugin, u"A");
  EXPECT_EQ(events[0].user, 0x1234567890LL);
  EXPECT_TRUE(events[0].nameNull);
  EXPECT_THAT(events[0].eventName, U16Eq(u"_on_host_changed_"));
  EXPECT_THAT(events[0].eventParam, U16Eq(u"0"));
  EXPECT_TRUE(Same(events[0].eventObject, host_->GetUnknown()));
  EXPECT_EQ(events[1].plugin, u"B");
  EXPECT_THAT(events[1].eventParam, U16Eq(u"1"));
  EXPECT_EQ(events[1].user, -7);
  LONG count = 0;
  EXPECT_HR(S_OK, host_->PluginsGetCount(&count));
  EXPECT_EQ(count, 2);
  // Each entry holds one reference.
  EXPECT_EQ(a->Refs(), 2u);
}

TEST_F(PluginsList, SamePluginThroughAnotherInterfaceIsRefused) {
  LogCapture log;
  CComPtr<TestPlugin> a = Add(u"A", 5);
  // Switched on after the first add, so any event in the journal could come only from the refused
  // attempts below.
  a->m_bCallback = true;
  CComPtr<IQvProcess> other;
  // A pointer to another interface of the same object; only a comparison through IUnknown
  // recognises it as plug-in A.
  ASSERT_HR(S_OK, a->Unk()->QueryInterface(IID_IQvProcess, reinterpret_cast<void**>(&other)));
  EXPECT_HR(S_FALSE, host_->PluginsAdd(other, 99));
  EXPECT_HR(S_FALSE, host_->PluginsAddVB6(a->Unk(), 98));
  EXPECT_EQ(host_->Count(), 1);
  LONGLONG user = 0;
  CComPtr<IUnknown> first;
  EXPECT_HR(S_OK, host_->PluginsGetByIndex(0, &first, &user));
  // The first value survives; neither 99 nor 98 replaces it.
  EXPECT_EQ(user, 5);
  EXPECT_TRUE(journal_.Of(u"event").empty());  // no notice for a refused plug-in
  const auto lines = log.Matching(u"SAME PLUGIN (Idx:0)");
  ASSERT_EQ(lines.size(), 2u);
  // Searching backwards from position 0 is a "starts with" test.
  EXPECT_EQ(lines[0].rfind(u"###Err### IVxPluginsImpl(", 0), 0u) << corvane::test::Narrow(lines[0]);
  EXPECT_NE(lines[0].find(u", 63) SAME PLUGIN"), std::u16string::npos) << corvane::test::Narrow(lines[0]);
}

TEST_F(PluginsList, UserValuesThroughTheVB6Calls) {
  CComPtr<TestPlugin> a = TestPlugin::Make(u"A", &journal_);
  CComPtr<TestPlugin> b = TestPlugin::Make(u"B", &journal_);
  ASSERT_HR(S_OK, host_->PluginsAddVB6(a->Unk(), -1));
  ASSERT_HR(S_OK, host_->PluginsAdd(b->Unk(), 0x7FFFFFFF12345678LL));
  LONGLONG user = 0;
  LONG user32 = 0;
  CComPtr<IUnknown> plugin;
  EXPECT_HR(S_OK, host_->PluginsGetByIndex(0, &plugin, &user));
  // The 32-bit -1 is sign-extended when stored, so all 64 bits are set rather than just the lower
  // half.
  EXPECT_EQ(static_cast<ULONGLONG>(user), 0xFFFFFFFFFFFFFFFFull);
  EXPECT_TRUE(Same(plugin, a->Unk()));
  plugin.Release();
  EXPECT_HR(S_OK, host_->PluginsGetByIndexVB6(0, &plugin, &user32));
  EXPECT_EQ(user32, -1);
  plugin.Release();
  EXPECT_HR(S_OK, host_->PluginsGetByIndexVB6(1, &plugin, &user32));
  // The 32-bit call returns the low half of the stored value: 0x7FFFFFFF12345678 becomes
  // 0x12345678 without an error.
  EXPECT_EQ(user32, 0x12345678);
  EXPECT_TRUE(Same(plugin, b->Unk()));
  plugin.Release();
  // The plug-in pointer is required; the user value is written before it is checked.
  user = 0;
  EXPECT_HR(E_POINTER, host_->PluginsGetByIndex(1, nullptr, &user));
  EXPECT_EQ(user, 0x7FFFFFFF12345678LL);
  // With two entries, 2 is the first index past the end. The value 77 must survive, as a bad index
  // writes nothing.
  for (LONG bad : {-1, 2, INT32_MIN, INT32_MAX}) {
    user32 = 77;
    EXPECT_HR(E_INVALIDARG, host_->PluginsGetByIndex(bad, &plugin, nullptr)) << bad;
    EXPECT_HR(E_INVALIDARG, host_->PluginsGetByIndexVB6(bad, &plugin, &user32)) << bad;
    EXPECT_EQ(user32, 77);
    EXPECT_EQ(plugin, nullptr);
  }
}

TEST_F(PluginsList, RemoveEndsTheEntryAndKeepsTheOthersInOrder) {
  LogCapture log;
  Three();
  Known(u"B")->m_bCallback = true;
  Known(u"B")->m_hrEnd = E_FAIL;  // ignored
  // Drops whatever the setup recorded, so the two calls expected below come from the removal
  // alone.
  journal_.Clear();
  EXPECT_HR(S_OK, host_->PluginsRemove(Known(u"B")->Unk()));
  EXPECT_EQ(Names(), u"A,C");
  const auto calls = journal_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, u"end");
  EXPECT_EQ(calls[0].plugin, u"B");
  EXPECT_EQ(calls[0].user, 11);
  // A removal reaches the plug-in as an end notice with a null sender and all flag bits set, which
  // tells it apart from the end notices that Plugins_OnMediaEnd passes on in this file.
  EXPECT_EQ(calls[0].sender, nullptr);
  EXPECT_EQ(calls[0].flags, 0xFFFFFFFFu);
  EXPECT_EQ(calls[1].kind, u"event");
  EXPECT_THAT(calls[1].eventName, U16Eq(u"_on_host_changed_"));
  // A null param means the plug-in has left the host; on adding, the same event carries the index
  // as text.
  EXPECT_TRUE(calls[1].paramNull);
  EXPECT_TRUE(calls[1].nameNull);
  EXPECT_EQ(calls[1].eventObject, nullptr);
  EXPECT_EQ(Known(u"B")->Refs(), 1u);  // the list's reference is gone
  EXPECT_EQ(log.Matching(u"::PluginsRemove(").size(), 1u);
  // The line gives the size before the entry is taken out: 3, although two remain.
  EXPECT_NE(log.Matching(u"::PluginsRemove(")[0].find(u"Size:3"), std::u16string::npos);

  // An unknown plug-in (or one removed already) is no error and changes nothing.
  journal_.Clear();
  EXPECT_HR(S_OK, host_->PluginsRemove(Known(u"B")->Unk()));
  CComPtr<TestPlugin> stranger = TestPlugin::Make(u"X", &journal_);
  EXPECT_HR(S_OK, host_->PluginsRemove(stranger->Unk()));
  EXPECT_EQ(Names(), u"A,C");
  EXPECT_TRUE(journal_.Calls().empty());
}

TEST_F(PluginsList, RemoveAllEndsEveryEntryInOrderAndAnswersInvalidArg) {
  Three();
  journal_.Clear();
  // Null means "remove all". The work is done even though the answer is E_INVALIDARG, so that code
  // must not be read as "nothing removed".
  EXPECT_HR(E_INVALIDARG, host_->PluginsRemove(nullptr));
  EXPECT_EQ(journal_.Order(u"end"), u"A,B,C");
  EXPECT_EQ(host_->Count(), 0);
  for (auto& [name, plugin] : known_) EXPECT_EQ(plugin->Refs(), 1u) << corvane::test::Narrow(name);
  EXPECT_HR(E_INVALIDARG, host_->PluginsRemove(nullptr));  // also on an empty list
}

// One move starting from the order A,B,C: change is a shift relative to the plug-in's present
// index, and order is the expected result.
struct ReorderCase {
  const char16_t* plugin;
  LONG change;
  HRESULT hr;
  const char16_t* order;
};

TEST_F(PluginsList, ReorderMovesAndClamps) {
  // Targets are limited to the list: B at index 1 moved by 5 aims at 6 and lands at 2. A clamped
  // move that changes nothing, such as C by 1, still answers S_OK. A change of 0 gives S_FALSE
  // even for the unlisted X, whereas X with 1 is an invalid argument.
  const ReorderCase cases[] = {
      {u"B", 5, S_OK, u"A,C,B"},         {u"B", -5, S_OK, u"B,A,C"},       {u"B", 1, S_OK, u"A,C,B"},
      {u"B", -1, S_OK, u"B,A,C"},        {u"A", 2, S_OK, u"B,C,A"},        {u"C", -2, S_OK, u"C,A,B"},
      {u"C", 1, S_OK, u"A,B,C"},         {u"A", -1, S_OK, u"A,B,C"},       {u"B", 0, S_FALSE, u"A,B,C"},
      {u"X", 0, S_FALSE, u"A,B,C"},      {u"X", 1, E_INVALIDARG, u"A,B,C"},
      // Changes near the ends of the LONG range clamp instead of wrapping around.
      {u"B", INT32_MAX, S_OK, u"A,C,B"},  {u"B", INT32_MIN, S_OK, u"B,A,C"},
  };
  CComPtr<TestPlugin> stranger = TestPlugin::Make(u"X", &journal_);
  for (const auto& c : cases) {
    // Each case starts over. Clearing known_ as well matters because Three derives the user values
    // from its size and Known returns the first match, which would otherwise be a plug-in already
    // removed.
    host_->PluginsRemove(nullptr);
    known_.clear();
    Three();
    TestPlugin* plugin = std::u16string(c.plugin) == u"X" ? stranger.p : Known(c.plugin);
    EXPECT_HR(c.hr, host_->PluginsReorder(plugin->Unk(), c.change))
        << corvane::test::Narrow(c.plugin) << " " << c.change;
    EXPECT_EQ(Names(), c.order) << corvane::test::Narrow(c.plugin) << " " << c.change;
  }
  // User values travel with their plug-ins.
  host_->PluginsRemove(nullptr);
  known_.clear();
  Three();
  // Gives B,A,C, so index 1 must hold A together with its value 10.
  ASSERT_HR(S_OK, host_->PluginsReorder(Known(u"A")->Unk(), 1));
  LONGLONG user = 0;
  CComPtr<IUnknown> plugin;
  ASSERT_HR(S_OK, host_->PluginsGetByIndex(1, &plugin, &user));
  EXPECT_TRUE(Same(plugin, Known(u"A")->Unk()));
  EXPECT_EQ(user, 10);
}

TEST_F(PluginsList, ReorderWithoutChangeWritesNoLine) {
  Three();
  // Started after the setup, so lines written while adding stay out of the capture.
  LogCapture log;
  EXPECT_HR(S_FALSE, host_->PluginsReorder(Known(u"A")->Unk(), 0));
  EXPECT_TRUE(log.Matching(u"PluginsReorder").empty());
  EXPECT_HR(S_OK, host_->PluginsReorder(Known(u"A")->Unk(), 1));
  const auto lines = log.Matching(u"PluginsReorder");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(u"Order:1) Size:3"), std::u16string::npos) << corvane::test::Narrow(lines[0]);
}

TEST_F(PluginsList, QueryInterfaceAsksThePluginsInListOrder) {
  Three();
  // B and C both answer the callback interface while A refuses it, so the result shows that the
  // first match in list order wins.
  Known(u"B")->m_bCallback = true;
  Known(u"C")->m_bCallback = true;
  CComPtr<IVxPlugins_I> list;
  ASSERT_HR(S_OK, host_->GetUnknown()->QueryInterface(IID_IVxPlugins_I, reinterpret_cast<void**>(&list)));
  CComPtr<IVxCallback> callback;
  ASSERT_HR(S_OK, list->PluginsQueryInterface(IID_IVxCallback, reinterpret_cast<void**>(&callback)));
  EXPECT_TRUE(Same(callback, Known(u"B")->Unk()));
  void* none = reinterpret_cast<void*>(1);
  EXPECT_HR(E_NOINTERFACE, list->PluginsQueryInterface(IID_IVxFrame_I, &none));
  EXPECT_EQ(none, nullptr);
  EXPECT_HR(E_POINTER, list->PluginsQueryInterface(IID_IVxCallback, nullptr));
}

TEST_F(PluginsList, EndAndFlushStopAtTheFirstFailure) {
  Three();
  IUnknown* sender = host_->GetUnknown();
  EXPECT_HR(S_OK, host_->Plugins_OnMediaEnd(sender, 0));
  EXPECT_HR(S_OK, host_->Plugins_OnMediaFlush(sender, 3));
  EXPECT_EQ(journal_.Order(u"end"), u"A,B,C");
  EXPECT_EQ(journal_.Order(u"flush"), u"A,B,C");
  for (const auto& c : journal_.Of(u"flush")) {
    EXPECT_EQ(c.sender, sender);
    EXPECT_EQ(c.flags, 3u);
  }
  // Entry 1 is B, which got 11 from Three: each plug-in receives its own user value.
  EXPECT_EQ(journal_.Of(u"end")[1].user, 11);

  LogCapture log;
  journal_.Clear();
  // B sits in the middle: A is called before the failure, and C must not be called after it.
  Known(u"B")->m_hrFlush = E_ACCESSDENIED;
  Known(u"B")->m_hrEnd = E_FAIL;
  EXPECT_HR(E_ACCESSDENIED, host_->Plugins_OnMediaFlush(sender, 1));
  EXPECT_HR(E_FAIL, host_->Plugins_OnMediaEnd(sender, 1));
  EXPECT_EQ(journal_.Order(u"flush"), u"A,B");
  EXPECT_EQ(journal_.Order(u"end"), u"A,B");
  // The line names the failing entry by index and user value, 1 and 11 for B, and gives the result
  // in hex: 80070005 is E_ACCESSDENIED.
  EXPECT_THAT(log.Matching(u"Plugins_OnMediaFlush()"),
              ::testing::ElementsAre(u"CCoVxTest::Plugins_OnMediaFlush() m_mapPlugins[1]->OnMediaFlush(11,...) "
                                     u"FAILED hr=80070005\n"));
  EXPECT_THAT(log.Matching(u"Plugins_OnMediaEnd()"),
              ::testing::ElementsAre(u"CCoVxTest::Plugins_OnMediaEnd() m_mapPlugins[1]->OnMediaEnd(11,...) "
                                     u"FAILED hr=80004005\n"));
  EXPECT_EQ(host_->Count(), 3);  // failures remove nothing

  host_->PluginsRemove(nullptr);
  // With no plug-in left to fail, a notice to an empty list succeeds.
  EXPECT_HR(S_OK, host_->Plugins_OnMediaFlush(sender, 0));
}

// Changes from several threads while notices run: every change lands, nothing is lost.
TEST_F(PluginsList, ConcurrentChangesKeepTheListConsistent) {
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, as the loop variable changes while the threads run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < kRounds; ++i) {
        CComPtr<TestPlugin> p = TestPlugin::Make(u"P", &journal_);
        EXPECT_HR(S_OK, host_->PluginsAdd(p->Unk(), t * 1000 + i));
        // Cycles through -1, 0 and 1. The result goes unchecked because a change of 0 answers
        // S_FALSE.
        host_->PluginsReorder(p->Unk(), (i % 3) - 1);
        host_->Plugins_OnMediaFlush(nullptr, 0);
        // Odd rounds take their plug-in out again; in even rounds the list keeps the last
        // reference once p goes out of scope.
        if (i % 2) {
          EXPECT_HR(S_OK, host_->PluginsRemove(p->Unk()));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Each thread leaves 100 of its 200 plug-ins, so 4 * 200 / 2 = 400 remain. The joins above make
  // this count final.
  EXPECT_EQ(host_->Count(), kThreads * kRounds / 2);
  EXPECT_HR(E_INVALIDARG, host_->PluginsRemove(nullptr));
  EXPECT_EQ(host_->Count(), 0);
}

}  // namespace
