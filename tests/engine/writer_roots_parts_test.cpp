// A writer of Corvane.Writer.x64 recording in parts under the write roots, through the client: the
// engine hands the writer the roots, and a part's folder swapped for a link out of the roots after
// the start ends the recording instead of sending the parts there.
#include <chrono>
#include <cstdlib>
#include <filesystem>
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

class WriterRootsPartsTest : public ::testing::Test {
 protected:
  // The roots are set before the engine starts and unset once it is gone, so that no thread of it
  // reads the environment while it changes.
  void SetUp() override {
    dir_ = corvane::test::MakeTempDir("engine-roots-parts");
    root_ = dir_ / "root";
    outside_ = dir_ / "outside";
    fs::create_directories(root_ / "s2");
    fs::create_directories(outside_);
    clip_ = dir_ / "clip.mp4";
    ASSERT_TRUE(corvane::test::MakeClip(clip_, 20));
    roots_ = "/nonexistent:" + root_.string();
    setenv("CORVANE_ENGINE_WRITE_ROOTS", roots_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("CORVANE_ENGINE_WRITE_ROOTS");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void Ok(InProcessEngine& e, const std::string& op, const std::vector<NamedValue>& values) {
    const CallResult r = e.Call(op, values);
    ASSERT_TRUE(r.ok) << op << ": " << r.error;
  }
  // Waits (60 s at most) until `done` holds; whether it did.
  template <class Done>
  static bool Within60s(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

  fs::path dir_, root_, outside_, clip_;
  std::string roots_;
};

// Recording R/s2/b.mp4 in parts of a second, R/s2 is moved away and replaced by a link to a folder
// outside the roots once the first part is full: the next part is refused at its switch, the
// recording ends with the writer's error event, and nothing is written outside.
TEST_F(WriterRootsPartsTest, AFolderSwappedForALinkOutOfTheRootsEndsTheRecordingAtTheNextPart) {
  const fs::path folder = root_ / "s2", moved = root_ / "s2.moved";
  InProcessEngine::Options real;
  real.fakeFactory = real.fakeFiles = real.fakePlaylists = real.fakeWriters = false;
  InProcessEngine engine(real);
  Ok(engine, "PlaylistCreate", {T("Ident", "")});
  Ok(engine, "PlaylistItemAdd",
     {Id(0), T("Item", clip_.string()), T("Params", ""), I("Position", -1), I("UniqueID", 0)});
  const CallResult created = engine.Call("WriterCreate", {T("Ident", "")});
  ASSERT_TRUE(created.ok) << created.error;
  const int32_t id = std::get<int32_t>(created.value);
  Ok(engine, "WriterNameSet", {Id(id), T("Name", (folder / "b.mp4").string()), T("Config", "")});
  EXPECT_EQ(roots_, Str(engine.Call("WriterPropGet", {Id(id), T("Key", "writer.write_roots")})));
  Ok(engine, "WriterPropSet", {Id(id), T("Key", "max_duration"), T("Value", "1")});
  Ok(engine, "WriterStartPlaylist", {Id(id), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  const auto log = [&] { return engine.ObjectLog("writer-" + std::to_string(id)); };
  const auto logged = [&](const std::string& line) { return log().find(line) != std::string::npos; };
  ASSERT_TRUE(Within60s([&] { return logged("OnEvent Writer: switch " + (folder / "b_0001.mp4").string()); })) << log();
  fs::rename(folder, moved);
  fs::create_symlink(outside_, folder);
  ASSERT_TRUE(Within60s([&] { return logged("OnEvent Writer: error-abort") || !corvane::test::FilesIn(outside_).empty(); }))
      << log();
  ASSERT_TRUE(corvane::test::FilesIn(outside_).empty()) << "a part was written outside the roots";
  ASSERT_TRUE(Within60s([&] { return logged("OnEvent Writer: stop " + (folder / "b.mp4").string()); })) << log();
  engine.Close();
  EXPECT_TRUE(corvane::test::FilesIn(outside_).empty()) << "a part was written outside the roots";
  EXPECT_THAT(log(), testing::HasSubstr(": ###Err### OnEvent Writer: error-abort -2147024891"));
  EXPECT_TRUE(fs::exists(moved / "b.mp4"));
  EXPECT_TRUE(fs::exists(moved / "b_0001.mp4"));
}

}  // namespace
