// The Engine operations over the remote protocol against an engine in this process.
#include <filesystem>
#include <future>
#include <thread>

#include "EngineTestSupport.h"
#include "TarvoService.h"
#include "d3d11cpu.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::TextList;
using corvane::test::InProcessEngine;
using corvane::test::JournalLines;
namespace fs = std::filesystem;

namespace {

// The tests build paths and numbers as std::string, while the protocol's text arguments and
// results are UTF-16.
std::u16string U16(const std::string& s) { return corvane::win::ToUtf16(s); }

// A family registered the way the engine's families register theirs: it creates mixers and
// finds them by ID.
class TestFamily : public corvane::engine::TTarvoService {
 public:
  // Returns the new object's ID. The name passed to CreateObject is the one that appears in the
  // log, so a call to the registered TestMixerCreate is logged as MixerCreate.
  int32_t MixerCreate(std::u16string Ident) {
    return Server().CreateObject(corvane::engine::eEngineKind::Mixer, u"MixerCreate", std::move(Ident));
  }
  // The call is logged before the lookup, so an ID that names no mixer still leaves a line, and
  // Lookup then ends the operation with an error. A failing ObjectStart is different: CheckCall
  // writes an error line and the operation still succeeds.
  void MixerStart(int32_t ID) {
    auto& server = Server();
    const std::u16string tag = server.ObjectTag(corvane::engine::eEngineKind::Mixer, ID);
    LogCall(u"MixerStart", tag);
    // The smart pointer holds its own reference, which keeps the mixer alive while ObjectStart
    // runs.
    CComPtr<IVxObject> mixer = server.Lookup(server.Mixers().oTsMixer, corvane::engine::eEngineKind::Mixer, ID);
    server.CheckCall(mixer->ObjectStart(nullptr), u"MixerStart", u"ObjectStart", tag);
  }
};

// Adds the test family to the engine's own service. The registered names are what callers use and
// may differ from the method names; the parameter names must stand in the order of the method's
// parameters.
std::shared_ptr<corvane::remoting::ServiceDefinition> ServiceWithTestFamily() {
  auto service = corvane::engine::MakeTarvoService();
  corvane::remoting::ServiceClass<TestFamily>(*service)
      .Operation("TestMixerCreate", &TestFamily::MixerCreate, {"Ident"})
      .Operation("MixerStart", &TestFamily::MixerStart, {"ID"});
  return service;
}

class EngineOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
};

}  // namespace

TEST_F(EngineOperationsTest, VersionStartingChannelAndTheirLogLines) {
  InProcessEngine engine;
  const CallResult version = engine.Call("EngineVersionGet");
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_EQ(u"1.0.0.0 (64bit)", std::get<std::u16string>(version.value));
  const CallResult starting = engine.Call("EngineStartingGet");
  ASSERT_TRUE(starting.ok);
  EXPECT_FALSE(std::get<bool>(starting.value));
  ASSERT_TRUE(engine.Call("EngineChannelSet", {{"ID", int32_t(4)}}).ok);
  // The value under this key is a secret to the log: the line shows "***", while the factory
  // receives "abc". Other keys, such as "k0" in a later test, are logged with their values.
  ASSERT_TRUE(engine.Call("EnginePropSet", {{"sKey", std::u16string(u"output::streamkey")},
                                            {"sValue", std::u16string(u"abc")}}).ok);
  ASSERT_TRUE(engine.Call("EngineClose").ok);
  // The log is read after the engine has ended, so that its lines are complete.
  EXPECT_EQ(0, engine.Join());
  const std::string log = engine.MainLog();
  EXPECT_THAT(log, testing::HasSubstr(": EngineVersionGet\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": EngineStartingGet\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": EnginePropSet output::streamkey ***\r\n"));
  // Searches the whole log, so the value may not turn up in another line either.
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("abc")));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("EngineChannelSet")));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("EngineClose")));
  // The factory got the real value.
  EXPECT_THAT(JournalLines(), testing::Contains("factory#0.PropsSet(output::streamkey,abc)"));
}

TEST_F(EngineOperationsTest, AFailingFactoryCallIsLoggedAndTheCallSucceeds) {
  // A method name without an object applies to the call on whichever fake receives it. It is set
  // before the engine starts, so the first PropsSet already fails.
  corvane::test::Script(u"PropsSet", E_INVALIDARG);
  InProcessEngine engine;
  const CallResult r = engine.Call("EnginePropSet", {{"sKey", std::u16string(u"k")}, {"sValue", std::u16string(u"v")}});
  EXPECT_TRUE(r.ok) << r.error;
  engine.Call("EngineClose");
  engine.Join();
  // An error line names the operation, then the call that failed, then its result in hexadecimal.
  EXPECT_THAT(engine.MainLog(), testing::HasSubstr(": ###Err### EnginePropSet PropsSet 80070057\r\n"));
}

TEST_F(EngineOperationsTest, GpuListFromTheFactoryAdapters) {
  // An adapter's ID is its index plus one, which is why the CPU adapter at index 0 is listed as
  // AdapterID=1 and the values returned here are used with + 1.
  const UINT hidden = D3D11Cpu_AdapterAdd(0x1414, u"Microsoft Basic Render Driver");
  const UINT shown = D3D11Cpu_AdapterAdd(0x10DE, u"GPU & Co");
  InProcessEngine engine(InProcessEngine::Options{false, {}, nullptr});
  // Choosing a GPU as the very first operation makes the factory and selects it.
  const std::string luid = std::to_string(shown + 1);
  ASSERT_TRUE(engine.Call("EngineGPUSet", {{"iGPU", int64_t(shown + 1)}}).ok);
  ASSERT_TRUE(engine.Call("EngineGPUSet", {{"iGPU", int64_t(999)}}).ok);  // no such adapter: still success
  const CallResult list = engine.Call("EngineGPUGetList");
  ASSERT_TRUE(list.ok) << list.error;
  const auto& entries = std::get<TextList>(list.value);
  // An entry is a row of key=value pairs separated by spaces, so the values are form-encoded: "GPU
  // & Co" becomes "GPU+%26+Co" and cannot be split in the wrong place.
  EXPECT_THAT(entries, testing::Contains(U16("Description=GPU+%26+Co AdapterID=" + luid)));
  EXPECT_THAT(entries, testing::Contains(u"Description=CPU+Direct3D+11 AdapterID=1"));
  // The software adapter is looked for by name and by ID, so it cannot slip in under another
  // description. Matching from " AdapterID=" compares the whole number: ID 2 does not match an
  // entry that ends in 12.
  for (const auto& e : entries) {
    EXPECT_EQ(std::u16string::npos, e.find(u"Microsoft")) << corvane::test::Narrow(e);
    EXPECT_FALSE(e.ends_with(U16(" AdapterID=" + std::to_string(hidden + 1))));
  }
  engine.Call("EngineClose");
  engine.Join();
  const std::string log = engine.MainLog();
  EXPECT_THAT(log, testing::HasSubstr(": EngineGPUSet " + luid + "\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": ###Err### EngineGPUSet GPUSetAdapterByLuid 80070057\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": EngineGPUGetList\r\n"));
  EXPECT_LT(log.find("EngineGPUSet " + luid), log.find("EngineGPUGetList"));
}

TEST_F(EngineOperationsTest, EventFolderMustBeAnExistingFolderInsideTheWriteRoots) {
  InProcessEngine engine;
  const fs::path inside = engine.EventDir() / "sub";
  fs::create_directories(inside);
  const fs::path outside = corvane::test::MakeTempDir("outside");
  fs::create_directories(engine.LogDir() / "x");
  // The link's own path lies in the event folder but its target does not, so comparing path texts
  // would accept it. The check has to resolve links and ".." first.
  fs::create_symlink(outside, engine.EventDir() / "link");
  // The error is matched as a part of the message, so a case can leave out the path. The order
  // matters: the last accepted folder stays set and is used after the loop, so a new accepted case
  // belongs before it.
  struct Case {
    std::string folder;
    std::string error;  // empty: accepted
  } cases[] = {
      {"", "Event folder is not an absolute path: "},
      {"relative/dir", "Event folder is not an absolute path: relative/dir"},
      {(engine.EventDir() / "missing").string(), "Event folder does not exist: "},
      {outside.string(), "Event folder is outside the folders the engine may write: "},
      {(engine.EventDir() / ".." / ".." / outside.filename()).string(), "outside the folders"},
      {(engine.EventDir() / "link").string(), "outside the folders"},
      {(engine.EventDir() / "sub" / ".." / ".." / "logs" / "x").string(), ""},
      {inside.string(), ""},
      {inside.string() + "/", ""},
  };
  for (const auto& c : cases) {
    const CallResult r = engine.Call("EngineLoggerEventFolderSet", {{"Folder", U16(c.folder)}});
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok) << c.folder << ": " << r.error;
    } else {
      EXPECT_FALSE(r.ok) << c.folder;
      EXPECT_THAT(r.error, testing::HasSubstr(c.error)) << c.folder;
    }
  }
  // The last accepted folder, with its "/", takes the event lines.
  auto tec = corvane::engine::EngineControl();
  ASSERT_TRUE(tec);
  // The folder is kept as it was given, with the trailing "/", not in its resolved form.
  EXPECT_EQ(U16(inside.string() + "/"), tec->Logger().LoggerEventFolder());
  // The first argument names a subfolder of the event folder, which is expected to exist
  // afterwards with one file in it.
  tec->LogEvent(u"SCTE", u"src", u"message");
  // Gives up the test's hold on the engine's control before the close, so that it does not outlast
  // the shutdown.
  tec.reset();
  engine.Call("EngineClose");
  engine.Join();
  ASSERT_TRUE(fs::is_directory(inside / "SCTE"));
  ASSERT_EQ(1u, corvane::test::FilesIn(inside / "SCTE").size());
  EXPECT_THAT(corvane::test::ReadText(corvane::test::FilesIn(inside / "SCTE")[0]), testing::EndsWith(" - src - message\r\n"));
}

TEST_F(EngineOperationsTest, WriteRootsFromTheEnvironment) {
  const fs::path root = corvane::test::MakeTempDir("root");
  // Put back once the engine and its threads, which read it, have ended.
  const corvane::test::EnvScope roots("CORVANE_ENGINE_WRITE_ROOTS", ("/nonexistent:" + root.string()).c_str());
  InProcessEngine engine;
  EXPECT_TRUE(engine.Call("EngineLoggerEventFolderSet", {{"Folder", U16(root.string())}}).ok);
  // The list replaces the default roots: the engine's event folder, accepted without the variable,
  // is now refused.
  EXPECT_FALSE(engine.Call("EngineLoggerEventFolderSet", {{"Folder", U16(engine.EventDir().string())}}).ok);
}

TEST_F(EngineOperationsTest, CloseAnswersRunningCallsAndRefusesLaterOnes) {
  // The scripted PropsSet succeeds but is held back, so that eight calls can overlap and still be
  // running when the close arrives.
  corvane::test::Script(u"PropsSet", S_OK, 600);
  InProcessEngine engine;
  ASSERT_TRUE(engine.Call("EnginePropSet", {{"sKey", std::u16string(u"warm")}, {"sValue", std::u16string(u"up")}}).ok);
  std::vector<std::future<CallResult>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(engine.Client().CallAsync(
        "EnginePropSet", {{"sKey", U16("k" + std::to_string(i))}, {"sValue", std::u16string(u"v")}}));
  // All eight are inside the factory before the close.
  CComBSTR key(u"PropsSet");
  // Polls up to 500 times with 5 ms between, about 2.5 seconds in all, until eight calls are
  // inside PropsSet together. Operations run one after another would never reach that count.
  LONG running = 0;
  for (int i = 0; i < 500 && running < 8; ++i) {
    corvane::test::FakeJournal()->RunningGet(key, &running);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Without this the close could come before some calls had started, and the test would no longer
  // show that running calls are answered.
  ASSERT_EQ(8, running);
  ASSERT_TRUE(engine.Call("EngineClose").ok);
  for (auto& c : calls) {
    // The wait is bounded, so a call that is never answered fails the test here.
    ASSERT_EQ(std::future_status::ready, c.wait_for(std::chrono::seconds(20)));
    const CallResult r = c.get();
    EXPECT_TRUE(r.ok) << r.error;
  }
  // Once the engine is taken down, a call is refused.
  for (int i = 0; i < 2000 && corvane::engine::EngineControl(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // EngineClose answers before the engine is gone, hence the wait above, at most about 2000 times
  // 5 ms or 10 seconds. An earlier call might still be served.
  const CallResult later = engine.Call("EngineVersionGet");
  EXPECT_FALSE(later.ok);
  EXPECT_EQ(0, engine.Join());
  // Every call's line reached the log before the engine ended.
  const std::string log = engine.MainLog();
  // Each line is searched for by itself because calls that run together may be logged in any
  // order.
  for (int i = 0; i < 8; ++i) EXPECT_THAT(log, testing::HasSubstr("EnginePropSet k" + std::to_string(i) + " v\r\n"));
}

TEST_F(EngineOperationsTest, AFamilyFindsItsObjectsByIdAndRefusesOthers) {
  InProcessEngine engine(InProcessEngine::Options{true, {}, ServiceWithTestFamily()});
  // Set before the mixers are created, since the channel number is part of their log files' names.
  ASSERT_TRUE(engine.Call("EngineChannelSet", {{"ID", int32_t(2)}}).ok);
  const CallResult first = engine.Call("TestMixerCreate", {{"Ident", std::u16string()}});
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(0, std::get<int32_t>(first.value));
  EXPECT_EQ(1, std::get<int32_t>(engine.Call("TestMixerCreate", {{"Ident", std::u16string(u"main")}}).value));
  // The second mixer's fake carries the Ident "main", so the failure concerns that mixer alone.
  corvane::test::Script(u"main.ObjectStart", E_FAIL);
  // The start fails inside, yet the call answers success; the failure shows up in the mixer's log
  // below.
  EXPECT_TRUE(engine.Call("MixerStart", {{"ID", int32_t(1)}}).ok);
  // Mixers 0 and 1 exist, so these are the nearest IDs on either side.
  for (int32_t id : {-1, 2}) {
    const CallResult r = engine.Call("MixerStart", {{"ID", id}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("No mixer with ID " + std::to_string(id), r.error);
  }
  engine.Call("EngineClose");
  engine.Join();
  EXPECT_THAT(JournalLines(), testing::Contains("main.ObjectStart(none)"));
  // Each object's lines are in its own file, named with the channel and its tag.
  const auto files = corvane::test::FilesIn(engine.LogDir());
  // The file is found by the end of its name, here channel 2 and the tag mixer-1. If none matches,
  // the text stays empty and the expectations below fail.
  std::string mixer1;
  for (const auto& f : files)
    if (f.filename().string().ends_with("__ch2__mixer-1_.log")) mixer1 = corvane::test::ReadText(f);
  EXPECT_THAT(mixer1, testing::HasSubstr(": MixerCreate main\r\n"));
  EXPECT_THAT(mixer1, testing::HasSubstr(": MixerStart\r\n"));
  EXPECT_THAT(mixer1, testing::HasSubstr(": ###Err### MixerStart ObjectStart 80004005\r\n"));
  // The refused IDs' lines are logged before the lookup fails, in the engine's own log: an ID
  // that names nothing gets no file.
  for (const auto& f : files) EXPECT_THAT(f.filename().string(), testing::Not(testing::HasSubstr("mixer--1")));
  // The start of mixer 1 went to that mixer's own file, so this line can come only from the
  // refused IDs.
  EXPECT_THAT(engine.MainLog(), testing::HasSubstr(": MixerStart\r\n"));
}
