// The write roots through the client: with CORVANE_ENGINE_WRITE_ROOTS set before the engine starts,
// every setting whose value names a file that an object writes is held to the roots as a writer's
// target is, and the writer's settings that hold the bound are the engine's own.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EngineTestSupport.h"
#include "PlaylistTestArgs.h"
#include "support/Support.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::test::InProcessEngine;
namespace fs = std::filesystem;
using namespace corvane::test::playlist_args;

namespace {

const std::string kOutside = "File is outside the folders the engine may write: ";
const std::string kLinked = "File is a symbolic link: ";

// The variable set for the life of an engine made after it (and closed before it is unset), so
// that no engine thread reads the environment while it changes.
class RootsVariable {
 public:
  explicit RootsVariable(const fs::path& root) { setenv("CORVANE_ENGINE_WRITE_ROOTS", root.c_str(), 1); }
  ~RootsVariable() { unsetenv("CORVANE_ENGINE_WRITE_ROOTS"); }
  RootsVariable(const RootsVariable&) = delete;
  RootsVariable& operator=(const RootsVariable&) = delete;
};

class WriteRootsTest : public ::testing::Test {
 protected:
  WriteRootsTest()
      : dir_(fs::canonical(corvane::test::MakeTempDir("write-roots"))), root_(dir_ / "R"), outside_(dir_ / "O") {
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  ~WriteRootsTest() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A 20 s clip (160 x 120 at 25 fps with stereo sound), for the tests on the real writer.
  static void SetUpTestSuite() {
    clipDir_ = new fs::path(corvane::test::MakeTempDir("write-roots-clip"));
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=48000 "
        "-t 20 -ac 2 -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac '" + Clip() + "'"));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*clipDir_, ec);
    delete clipDir_;
    clipDir_ = nullptr;
  }
  static std::string Clip() { return (*clipDir_ / "clip.mp4").string(); }

  static InProcessEngine::Options Real() {
    InProcessEngine::Options options;
    options.fakePlaylists = false;
    options.fakeFiles = false;
    options.fakeFactory = false;
    options.fakeWriters = false;
    return options;
  }
  static int32_t Made(InProcessEngine& e, const std::string& op) {
    const CallResult r = e.Call(op, {T("Ident", "")});
    EXPECT_TRUE(r.ok) << op << ": " << r.error;
    return r.ok ? std::get<int32_t>(r.value) : -1;
  }
  static void Ok(InProcessEngine& e, const std::string& op, const std::vector<NamedValue>& values) {
    const CallResult r = e.Call(op, values);
    ASSERT_TRUE(r.ok) << op << ": " << r.error;
  }
  static CallResult Set(InProcessEngine& e, int32_t id, const std::string& key, const std::string& value) {
    return e.Call("WriterPropSet", {Id(id), T("Key", key), T("Value", value)});
  }
  static std::string Get(InProcessEngine& e, int32_t id, const std::string& key) {
    return Str(e.Call("WriterPropGet", {Id(id), T("Key", key)}));
  }
  // Playlist 0 with the clip and a real writer recording it to `file` in parts of a second.
  static int32_t RecordingInParts(InProcessEngine& e, const fs::path& file) {
    Ok(e, "PlaylistCreate", {T("Ident", "")});
    Ok(e, "PlaylistItemAdd", {Id(0), T("Item", Clip()), T("Params", ""), I("Position", -1), I("UniqueID", 0)});
    const int32_t id = Made(e, "WriterCreate");
    Ok(e, "WriterNameSet", {Id(id), T("Name", file.string()), T("Config", "")});
    Ok(e, "WriterPropSet", {Id(id), T("Key", "max_duration"), T("Value", "1")});
    Ok(e, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
    Ok(e, "PlaylistPlay", {Id(0)});
    return id;
  }
  // Waits until writer `id` has written `frames` pictures of its run (60 s at most).
  static void WaitForFrames(InProcessEngine& e, int32_t id, int frames) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::atoi(Get(e, id, "stat::frames").c_str()) < frames) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "writer " << id << " wrote no " << frames << " pictures";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  static std::string FirstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
  }

  const fs::path dir_, root_, outside_;
  static fs::path* clipDir_;
};
fs::path* WriteRootsTest::clipDir_ = nullptr;

}  // namespace

// Each row a setting of the inventory (or another spelling of it) given a file outside the roots,
// through a link, beside the module or inside the roots: the error reply with the writer target's
// texts, and the object never given the value; a file inside the roots is taken.
TEST_F(WriteRootsTest, EverySettingThatNamesAFileTheObjectWritesIsHeldToTheRoots) {
  fs::create_symlink(outside_ / "conf.xml", root_ / "linked.xml");
  std::ofstream(outside_ / "existing.xml") << "kept";
  fs::create_symlink(outside_ / "existing.xml", root_ / "existing.xml");
  fs::create_directories(root_ / "inner");
  fs::create_symlink(root_ / "inner", root_ / "sums.streams");
  const std::string out = outside_.string(), in = root_.string();
  const std::string besideModule = fs::weakly_canonical(corvane::test::ProgramDir() / "libs" / "conf.xml").string();
  struct Case {
    std::string create, set, key, value, error;  // error empty: taken
  };
  const Case cases[] = {
      {"WriterCreate", "WriterPropSet", "config.path", out + "/conf.xml", kOutside + out + "/conf.xml"},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/../O/conf.xml", kOutside + out + "/conf.xml"},
      {"WriterCreate", "WriterPropSet", "config.path", "conf.xml", kOutside + besideModule},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/linked.xml", kLinked + in + "/linked.xml"},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/existing.xml", kLinked + in + "/existing.xml"},
      {"WriterCreate", "WriterPropSet", "Config.Path", out + "/upper.xml", kOutside + out + "/upper.xml"},
      {"WriterCreate", "WriterPropSetMultiple", "config.path", out + "/pairs.xml", kOutside + out + "/pairs.xml"},
      {"WriterCreate", "WriterPropSet", "", "config.path='" + out + "/line.xml'", kOutside + out + "/line.xml"},
      {"WriterCreate", "WriterPropSet", "writer.sync_switch.name", out + "/injected.mp4",
       kOutside + out + "/injected.mp4"},
      {"WriterCreate", "WriterPropSet", "writer.sync_switch.name", "file://" + out + "/url.mp4",
       kOutside + out + "/url.mp4"},
      {"MixerCreate", "MixerPropSet", "last_scene.path", out + "/scenes.xml", kOutside + out + "/scenes.xml"},
      {"PlaylistCreate", "PlaylistPropSet", "cs.path", out + "/sums", kOutside + out + "/sums.streams"},
      {"PlaylistCreate", "PlaylistPropSet", "cs.path", in + "/sums", kLinked + in + "/sums.streams"},
      {"OverlayHTMLCreate", "OverlayHTMLPropSet", "cef.cache_path", out + "/cache", kOutside + out + "/cache"},
      {"OverlayHTMLCreate", "OverlayHTMLPropSet", "cef.log_file", out + "/browser.log",
       kOutside + out + "/browser.log"},
      {"WriterCreate", "WriterPropSet", "config.path", in + "/conf.xml", ""},
      {"WriterCreate", "WriterPropSet", "writer.sync_switch.name", in + "/next.mp4", ""},
      {"MixerCreate", "MixerPropSet", "last_scene.path", in + "/scenes.xml", ""},
      {"PlaylistCreate", "PlaylistPropSet", "cs.path", in + "/kept", ""},
      {"OverlayHTMLCreate", "OverlayHTMLPropSet", "cef.log_file", in + "/browser.log", ""},
  };
  const RootsVariable roots(root_);
  InProcessEngine engine;
  for (const Case& c : cases) {
    corvane::test::JournalReset();
    const int32_t id = Made(engine, c.create);
    const bool pairs = c.set.ends_with("Multiple");
    const CallResult r = engine.Call(
        c.set, pairs ? std::vector<NamedValue>{Id(id), T("Params", c.key + "=" + c.value), T("Node", "")}
                     : std::vector<NamedValue>{Id(id), T("Key", c.key), T("Value", c.value)});
    EXPECT_EQ(c.error.empty(), r.ok) << c.key << "=" << c.value << ": " << r.error;
    EXPECT_EQ(c.error, r.error) << c.key << "=" << c.value;
    bool given = false;
    for (const std::string& line : corvane::test::JournalLines()) given = given || line.find(c.value) != std::string::npos;
    EXPECT_EQ(c.error.empty(), given) << c.key << "=" << c.value << " reached the object";
  }
}

// The keys that hold the bound answer an error naming the key, in every form a client may set
// them, and keep the value the engine gave; without the roots nothing changes for them.
TEST_F(WriteRootsTest, TheKeysThatHoldTheBoundAreTheEnginesOwn) {
  struct Case {
    std::string set, key, value, error;
  };
  const std::string held = " is held by the engine while CORVANE_ENGINE_WRITE_ROOTS is set";
  const Case cases[] = {
      {"WriterPropSet", "writer.refuse_links", "false", "Setting writer.refuse_links" + held},
      {"WriterPropSet", "WRITER.REFUSE_LINKS", "0", "Setting writer.refuse_links" + held},
      {"WriterPropSetMultiple", "writer.refuse_links", "false", "Setting writer.refuse_links" + held},
      {"WriterPropSet", "", "writer.refuse_links='false'", "Setting writer.refuse_links" + held},
      {"WriterPropSet", "writer.write_roots", "/", "Setting writer.write_roots" + held},
      {"WriterPropSetMultiple", "writer.write_roots", "/", "Setting writer.write_roots" + held},
  };
  const RootsVariable roots(root_);
  InProcessEngine engine(Real());
  const int32_t id = Made(engine, "WriterCreate");
  Ok(engine, "WriterNameSet", {Id(id), T("Name", (root_ / "take.mp4").string()), T("Config", "")});
  ASSERT_EQ("true", Get(engine, id, "writer.refuse_links"));
  const std::string roots0 = Get(engine, id, "writer.write_roots");
  for (const Case& c : cases) {
    const bool pairs = c.set.ends_with("Multiple");
    const CallResult r = engine.Call(
        c.set, pairs ? std::vector<NamedValue>{Id(id), T("Params", c.key + "=" + c.value), T("Node", "")}
                     : std::vector<NamedValue>{Id(id), T("Key", c.key), T("Value", c.value)});
    EXPECT_FALSE(r.ok) << c.key << "=" << c.value;
    EXPECT_EQ(c.error, r.error) << c.key << "=" << c.value;
    EXPECT_EQ("true", Get(engine, id, "writer.refuse_links")) << c.key << "=" << c.value;
    EXPECT_EQ(roots0, Get(engine, id, "writer.write_roots")) << c.key << "=" << c.value;
  }
  // The other settings of the same calls are still the client's.
  Ok(engine, "WriterPropSet", {Id(id), T("Key", "max_duration"), T("Value", "2")});
  EXPECT_EQ("2", Get(engine, id, "max_duration"));
}

// A writer recording in parts is given a next name outside the roots while it records: the call
// is an error, and every later part stays beside the first, inside the roots.
TEST_F(WriteRootsTest, ANextPartNamedOutsideTheRootsIsRefusedWhileRecordingInParts) {
  fs::create_directories(root_ / "s1");
  const fs::path injected = outside_ / "injected.mp4";
  const RootsVariable roots(root_);
  InProcessEngine engine(Real());
  const int32_t id = RecordingInParts(engine, root_ / "s1" / "a.mp4");
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, id, 10));
  const CallResult r = Set(engine, id, "writer.sync_switch.name", injected.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kOutside + injected.string(), r.error);
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, id, 90));
  Ok(engine, "WriterClose", {Id(id), {"Fast", false}});
  engine.Close();
  EXPECT_TRUE(corvane::test::FilesIn(outside_).empty());
  EXPECT_TRUE(fs::exists(root_ / "s1" / "a_0001.mp4"));
  EXPECT_TRUE(fs::exists(root_ / "s1" / "a_0002.mp4"));
  const std::string log = engine.ObjectLog("writer-" + std::to_string(id));
  EXPECT_THAT(log, testing::HasSubstr("OnEvent Writer: switch " + (root_ / "s1" / "a_0002.mp4").string()));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("switch " + injected.string())));
}

// A configuration file named outside the roots is refused, and the start that follows leaves the
// file there as it was; the writer's own file beside its module, which no client chose, stays.
TEST_F(WriteRootsTest, AConfigurationFileOutsideTheRootsIsRefusedAndNotWrittenAtTheStart) {
  const fs::path conf = outside_ / "conf.xml";
  std::ofstream(conf) << "kept";
  const RootsVariable roots(root_);
  InProcessEngine engine(Real());
  Ok(engine, "PlaylistCreate", {T("Ident", "")});
  Ok(engine, "PlaylistItemAdd", {Id(0), T("Item", Clip()), T("Params", ""), I("Position", -1), I("UniqueID", 0)});
  const int32_t id = Made(engine, "WriterCreate");
  const std::string configured = Get(engine, id, "config.path");
  const CallResult r = Set(engine, id, "config.path", conf.string());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(kOutside + conf.string(), r.error);
  EXPECT_EQ(configured, Get(engine, id, "config.path"));
  Ok(engine, "WriterNameSet", {Id(id), T("Name", (root_ / "c.mp4").string()), T("Config", "")});
  Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  ASSERT_NO_FATAL_FAILURE(WaitForFrames(engine, id, 25));
  Ok(engine, "WriterClose", {Id(id), {"Fast", false}});
  engine.Close();
  EXPECT_EQ("kept", FirstLine(conf));
  EXPECT_EQ(std::vector<fs::path>{conf}, corvane::test::FilesIn(outside_));
}
