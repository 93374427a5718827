// The object registry: IDs and names, creation from the kind table, growth beside lookups,
// lookups outside the tables, the factory made once, and the order of release.
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "EngineServer.h"
#include "EngineTestSupport.h"
#include "com/activation.h"
#include "support/Support.h"
#include "win/utf.h"

using namespace corvane::engine;
using corvane::test::JournalLines;
using corvane::test::Narrow;

namespace {

// Runs the real server over fake COM classes. What the server says goes to m_log, the pauses it
// asks for go to m_waits, and the calls that reach the fakes go to the shared journal. The
// server's callbacks point into the fixture, so a server must not outlive its test.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }

  // A registry over the fakes that records its log lines and pauses; sinks are fake sinks.
  std::unique_ptr<TEngineServer> Make(TKindTable kinds = corvane::test::FakeKinds()) {
    // The kinds are passed by value, so a test can change its own copy of the table before the
    // server is made.
    TEngineServerSetup setup;
    setup.kinds = kinds;
    setup.factoryClass = CLSID_EngineFakeFactory;
    // Tests create objects from many threads, so this callback can run on several at once and
    // takes the lock. An entry reads "object|message", as in "mixer-1|MixerCreate main".
    setup.log = [this](std::u16string_view message, std::u16string_view object) {
      std::lock_guard lock(m_lock);
      m_log.push_back(Narrow(object) + "|" + Narrow(message));
    };
    // Notes the pause and returns at once, so that a delay in the kind table costs the test no
    // time.
    setup.wait = [this](std::chrono::milliseconds ms) {
      std::lock_guard lock(m_lock);
      m_waits.push_back(ms.count());
    };
    setup.makeSink = [](eEngineKind, int32_t) {
      CComPtr<IVxCallback> sink;
      // The address of the empty smart pointer takes the new reference, which the return hands on
      // to the server.
      CoCreateInstance(CLSID_EngineFakeSink, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IVxCallback),
                       reinterpret_cast<void**>(&sink));
      return sink;
    };
    return std::make_unique<TEngineServer>(std::move(setup));
  }
  // Returns a copy made under the lock, so a test can search it while the server goes on logging.
  std::vector<std::string> Log() {
    std::lock_guard lock(m_lock);
    return m_log;
  }
  // Asks the object itself for its name rather than the server. The object must not be null, so
  // tests pass only IDs that hold one.
  static std::string Name(IUnknown* object) {
    CComPtr<IVxObject> shell;
    object->QueryInterface(__uuidof(IVxObject), reinterpret_cast<void**>(&shell));
    CComBSTR name;
    shell->ObjectNameGet(&name);
    return Narrow(std::u16string_view(name.m_str));
  }

  // Guards both m_log and m_waits.
  std::mutex m_lock;
  std::vector<std::string> m_log;
  std::vector<long long> m_waits;
};

}  // namespace

TEST_F(RegistryTest, IdsCountFromZeroWithDefaultAndGivenNames) {
  TKindTable kinds = corvane::test::FakeKinds();
  // Only the mixer gets a pause, so two mixers and one live source must leave exactly two entries
  // in m_waits.
  kinds[KindIndex(eEngineKind::Mixer)].delay = std::chrono::milliseconds(100);
  auto server = Make(kinds);
  EXPECT_EQ(0, server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u""));
  EXPECT_EQ(1, server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u"main"));
  // Each kind counts for itself, so the first live source gets 0 after two mixers.
  EXPECT_EQ(0, server->CreateObject(eEngineKind::Live, u"LiveCreate", u""));
  EXPECT_EQ("engine-mixer-0", Name(server->Mixers().oTsMixer.Get(0)));
  EXPECT_EQ("main", Name(server->Mixers().oTsMixer.Get(1)));
  EXPECT_EQ("engine-live-0", Name(server->Lives().oTsLive.Get(0)));
  // The tag before the bar is built from kind and ID even when the object has a name of its own,
  // as with "main".
  EXPECT_EQ((std::vector<std::string>{"mixer-0|MixerCreate engine-mixer-0", "mixer-1|MixerCreate main",
                                      "live-0|LiveCreate engine-live-0"}),
            Log());
  EXPECT_EQ((std::vector<long long>{100, 100}), m_waits);  // the kind's pause; none for a kind without
  // Every table of a kind has the new length.
  EXPECT_EQ(1, server->Lives().oTsLiveFrame.Length());
  EXPECT_EQ(1, server->Lives().oTsLiveColors.Length());
  EXPECT_EQ(1, server->Lives().oTsLiveNestFile.Length());
  // The nest tables grow on their own. The main table keeps its length of 1, so no live source ID
  // comes into being.
  server->Lives().GrowNest(3);
  EXPECT_EQ(3, server->Lives().oTsLiveNestSCTELast.Length());
  EXPECT_EQ(1, server->Lives().oTsLive.Length());
  // The live source's sink is registered with its ID as the user value; a mixer has none.
  const auto journal = JournalLines();
  EXPECT_THAT(journal, testing::Contains("engine-live-0.ObjectCallbackSet(sink,0)"));
  EXPECT_EQ(0, std::count_if(journal.begin(), journal.end(), [](const std::string& l) {
              return l.find("engine-mixer-0.ObjectCallbackSet") != std::string::npos;
            }));
  // The server keeps the sink in a table of its own, at the same ID as its object.
  EXPECT_TRUE(server->Lives().oTsLiveEvents.Get(0));
}

TEST_F(RegistryTest, ConcurrentCreationsGetDistinctGapFreeIds) {
  auto server = Make();
  // Half of the threads work on each kind, which makes 16 * 8 = 128 objects per kind.
  constexpr int kThreads = 32, kEach = 8;
  // Sized before the threads start. Each thread appends only to its own inner vector, so no lock
  // is needed.
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const eEngineKind kind = t % 2 ? eEngineKind::Mixer : eEngineKind::Live;
      for (int i = 0; i < kEach; ++i) ids[t].push_back(server->CreateObject(kind, u"Create", u""));
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> mixers, lives;
  // A set drops duplicates, so an ID given twice would leave fewer than 128. With 128 distinct
  // IDs, a lowest of 0 and a highest of 127, there can be no gap.
  for (int t = 0; t < kThreads; ++t) (t % 2 ? mixers : lives).insert(ids[t].begin(), ids[t].end());
  ASSERT_EQ(size_t(kThreads / 2 * kEach), mixers.size());
  ASSERT_EQ(size_t(kThreads / 2 * kEach), lives.size());
  EXPECT_EQ(0, *mixers.begin());
  EXPECT_EQ(kThreads / 2 * kEach - 1, *mixers.rbegin());
  EXPECT_EQ(kThreads / 2 * kEach - 1, *lives.rbegin());
  // Each object is named after the ID it got.
  for (int32_t id : mixers) EXPECT_EQ("engine-mixer-" + std::to_string(id), Name(server->Mixers().oTsMixer.Get(id)));
}

TEST_F(RegistryTest, LookupsBesideGrowthSeeObjectsOrNothing) {
  auto server = Make();
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    // Runs from -1 up to and including the length, so both ends lie outside the table as it was
    // read. A slot may also be seen before its object is in it; Get must then give null.
    readers.emplace_back([&] {
      while (!done.load()) {
        const int32_t length = server->Mixers().Length();
        for (int64_t id = -1; id <= length; ++id) {
          // The smart pointer holds its own reference while the object is in use.
          if (CComPtr<IVxObject> object = server->Mixers().oTsMixer.Get(id)) ++found;
        }
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      for (int i = 0; i < 150; ++i) server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u"");
    });
  // The writers are joined before done is set, so the readers keep looking until the last creation
  // is over.
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();
  // 4 writers * 150 objects; a lost or doubled growth would show in the length.
  EXPECT_EQ(600, server->Mixers().Length());
  EXPECT_GT(found.load(), 0);
}

TEST_F(RegistryTest, IdsOutsideTheTableAreErrorReplies) {
  auto server = Make();
  server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u"");
  auto& table = server->Mixers().oTsMixer;
  EXPECT_TRUE(server->Lookup(table, eEngineKind::Mixer, 0));
  // Cut to 32 bits, 1 << 40 would become 0 and find the mixer. The ID must be compared in its full
  // width.
  for (int64_t id : {int64_t(-1), int64_t(1), int64_t(1) << 40, int64_t(-5000000000)}) {
    try {
      server->Lookup(table, eEngineKind::Mixer, id);
      ADD_FAILURE() << "no error for ID " << id;
    } catch (const std::runtime_error& e) {
      // The message names the ID as it was asked for, not a shortened one.
      EXPECT_EQ("No mixer with ID " + std::to_string(id), std::string(e.what()));
    }
  }
  // An emptied slot is no object either, and its ID is not given again.
  table.At(0)->Take();
  EXPECT_THROW(server->Lookup(table, eEngineKind::Mixer, 0), std::runtime_error);
  // The next ID follows from the length of the table and not from the first free slot, so an old
  // ID cannot come to mean a new object.
  EXPECT_EQ(1, server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u""));
}

TEST_F(RegistryTest, AClassThatCannotBeCreatedLeavesItsSlotEmpty) {
  // The preview's class is the real one, which this test program does not register.
  TKindTable kinds = corvane::test::FakeKinds();
  // The other kinds keep their fake classes, so the mixer at the end of this test can still be
  // created.
  kinds[KindIndex(eEngineKind::Preview)].clsid = DefaultKinds()[KindIndex(eEngineKind::Preview)].clsid;
  auto server = Make(kinds);
  EXPECT_THROW(server->CreateObject(eEngineKind::Preview, u"PreviewCreate", u""), std::runtime_error);
  // The ID is used up although the creation failed: the table has grown, and its slot 0 reads as
  // null.
  EXPECT_EQ(1, server->Previews().Length());
  EXPECT_FALSE(server->Previews().oTsPreview.Get(0));
  EXPECT_THAT(Log(), testing::Contains("preview-0|PreviewCreate engine-preview-0"));
  // A failing object call is logged and the creation goes on.
  corvane::test::Script(u"ObjectNameSet", E_ACCESSDENIED);
  // The refused name does not undo the creation. The caller still gets ID 0, and the log gets the
  // failing call with its HRESULT in hex.
  EXPECT_EQ(0, server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u""));
  EXPECT_THAT(Log(), testing::Contains("mixer-0|###Err### MixerCreate ObjectNameSet 80070005"));
}

TEST_F(RegistryTest, FullTableIsAnErrorReply) {
  TSlotTable<int> table;
  // Asks for ten slots more than fit. The table stops at its capacity instead of failing.
  table.GrowTo(TSlotTable<int>::kCapacity + 10);
  EXPECT_EQ(TSlotTable<int>::kCapacity, table.Length());
  EXPECT_TRUE(table.At(TSlotTable<int>::kCapacity - 1));
  EXPECT_FALSE(table.At(TSlotTable<int>::kCapacity));
  auto server = Make();
  // Growing the tables alone fills them with empty slots, which is enough to use up the IDs
  // without creating that many objects.
  server->Mixers().GrowTo(TSlotTable<int>::kCapacity);
  try {
    server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u"");
    ADD_FAILURE() << "a full table took an object";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Too many mixer objects", e.what());
  }
  // The refused creation leaves the length as it was.
  EXPECT_EQ(TSlotTable<int>::kCapacity, server->Mixers().Length());
}

TEST_F(RegistryTest, FactoryIsMadeOnceUnderConcurrentCalls) {
  auto server = Make();
  std::vector<std::thread> threads;
  // Sized first, so each thread writes only its own element. The plain pointers are only compared,
  // while the server still holds the factory.
  std::vector<IQvFactory*> got(16);
  for (size_t i = 0; i < got.size(); ++i) threads.emplace_back([&, i] { got[i] = server->Factory().p; });
  for (auto& t : threads) t.join();
  for (auto* f : got) EXPECT_EQ(got[0], f);
  const auto journal = JournalLines();
  // Equal pointers alone would not show a second factory that was made and thrown away; the
  // journal would.
  EXPECT_EQ(1, std::count(journal.begin(), journal.end(), "factory#0.Create()"));
}

TEST_F(RegistryTest, AFactoryThatCannotBeMadeIsTriedAgain) {
  TEngineServerSetup setup;
  setup.factoryClass = CLSID_EngineFakeObjectA;  // no IQvFactory
  TEngineServer server(std::move(setup));
  // The first failure must not be remembered as done, or the second call would return an empty
  // factory instead of throwing.
  EXPECT_THROW(server.Factory(), std::runtime_error);
  EXPECT_THROW(server.Factory(), std::runtime_error);
}

TEST_F(RegistryTest, ReleaseOrderFollowsTheDesign) {
  auto server = Make();
  server->CreateObject(eEngineKind::Mixer, u"MixerCreate", u"mix");
  server->CreateObject(eEngineKind::Live, u"LiveCreate", u"live");
  server->CreateObject(eEngineKind::Renderer, u"RendererCreate", u"render");
  // The factory is made on demand, so without this call there would be none to release.
  server->Factory();
  ASSERT_EQ(u"", server->Atem().Connect(u"10.0.0.9"));
  // Leaves only the calls of the teardown in the journal.
  corvane::test::JournalReset();
  server.reset();
  std::vector<std::string> order;
  // Keeps three sorts of line: a callback being cleared, an object's end and the switcher's
  // removal. The rfind with position 0 is a test for the prefix "scene.".
  for (const auto& line : JournalLines())
    if ((line.find("ObjectCallbackSet(none") != std::string::npos || line.find(".~()") != std::string::npos ||
         line == "switcher.RemoveCallback()") &&
        line.rfind("scene.", 0) != 0)  // the mixer's own scene goes with it
      order.push_back(line);
  // Renderers, then live sources (callbacks cleared first), then mixers, then the factory, and the
  // switcher's callbacks last.
  const auto switcher = std::find(order.begin(), order.end(), "switcher.RemoveCallback()");
  ASSERT_NE(switcher, order.end());
  // The objects were created in the order mixer, live, renderer, so this order cannot come from
  // the creation. The live source got sink#0 and the renderer sink#1; each sink goes after the
  // object that reported to it.
  EXPECT_EQ((std::vector<std::string>{"render.ObjectCallbackSet(none,0)", "render.~()", "sink#1.~()",
                                      "live.ObjectCallbackSet(none,0)", "live.~()", "sink#0.~()", "mix.~()",
                                      "factory#0.~()"}),
            std::vector<std::string>(order.begin(), switcher));
}

// An object still running at shutdown is closed before it is released, so that none of its threads
// runs into what the release frees.
TEST_F(RegistryTest, TeardownClosesEveryObjectBeforeReleasingIt) {
  auto server = Make();
  const std::pair<eEngineKind, const char16_t*> kinds[] = {
      {eEngineKind::File, u"FileCreate"},   {eEngineKind::Playlist, u"PlaylistCreate"},
      {eEngineKind::Renderer, u"RendererCreate"}, {eEngineKind::Preview, u"PreviewCreate"},
      {eEngineKind::Live, u"LiveCreate"},   {eEngineKind::Mixer, u"MixerCreate"},
      {eEngineKind::Writer, u"WriterCreate"}};
  std::vector<std::string> names;
  for (const auto& [kind, operation] : kinds) {
    // The names run from obj-0 by position, so each object's calls can be found by name across the
    // kinds.
    const std::u16string name = u"obj-" + corvane::win::ToUtf16(std::to_string(names.size()));
    server->CreateObject(kind, operation, name);
    names.push_back(Narrow(name));
  }
  corvane::test::JournalReset();
  server.reset();
  for (const std::string& name : names) {
    const std::vector<std::string> calls = corvane::test::CallsOf(name);
    const auto closed = std::find(calls.begin(), calls.end(), "ObjectClose()");
    const auto released = std::find(calls.begin(), calls.end(), "~()");
    EXPECT_NE(closed, calls.end()) << name;
    // Needed beside the comparison below: a missing "~()" gives the end iterator, which lies after
    // any "ObjectClose()" and would pass as a correct order.
    EXPECT_NE(released, calls.end()) << name;
    EXPECT_LT(closed, released) << name;
  }
}
