// The writer of Corvane.Writer.x64 given a stream address without a format, through the engine: the
// configuration that answers is the one that streams over the address's scheme, and the stream
// reaches the server.
#include <chrono>
#include <filesystem>
#include <thread>

#include "EngineTestSupport.h"
#include "PlaylistTestArgs.h"
#include "support/Servers.h"
#include "support/Support.h"

using corvane::remoting::CallResult;
using corvane::test::InProcessEngine;
namespace fs = std::filesystem;
using namespace corvane::test::playlist_args;

namespace {

InProcessEngine::Options Real() {
  InProcessEngine::Options options;
  options.fakePlaylists = false;
  options.fakeFiles = false;
  options.fakeFactory = false;
  options.fakeWriters = false;
  return options;
}

void Ok(InProcessEngine& e, const std::string& op, const std::vector<corvane::remoting::NamedValue>& values) {
  const CallResult r = e.Call(op, values);
  ASSERT_TRUE(r.ok) << op << ": " << r.error;
}

}  // namespace

// An empty configuration with an rtmp:// address streams FLV over RTMP, as the configuration then
// reads, instead of a file format pushed down the connection.
TEST(WriterAddress, AnRtmpAddressWithoutAFormatStreamsFlvOverRtmp) {
  const fs::path dir = corvane::test::MakeTempDir("engine-writer-address");
  const std::string clip = (dir / "clip.mp4").string();
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=48000 "
      "-t 10 -ac 2 -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac '" + clip + "'"));
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(dir / "rtmp")) << "nginx with libnginx-mod-rtmp (scripts/setup.sh)";
  InProcessEngine engine(Real());
  Ok(engine, "PlaylistCreate", {T("Ident", "")});
  Ok(engine, "PlaylistItemAdd", {Id(0), T("Item", clip), T("Params", ""), I("Position", -1), I("UniqueID", 0)});
  Ok(engine, "WriterCreate", {T("Ident", "")});
  Ok(engine, "WriterNameSet", {Id(0), T("Name", server.Url("auto")), T("Config", "")});
  const std::string config = Str(engine.Call("WriterConfigGetString", {Id(0)}));
  EXPECT_NE(std::string::npos, config.find("format='flv' protocol='rtmp'")) << config;
  EXPECT_EQ("FLV over RTMP", Str(engine.Call("WriterFormatNameGet", {Id(0)})));

  Ok(engine, "WriterStartPlaylist", {Id(0), I("TargetID", 0)});
  Ok(engine, "PlaylistPlay", {Id(0)});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::atoi(Str(engine.Call("WriterPropGet", {Id(0), T("Key", "stat::frames")})).c_str()) < 50) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the writer wrote no two seconds of pictures";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Ok(engine, "WriterClose", {Id(0), {"Fast", false}});
  engine.Close();
  std::string got;
  EXPECT_TRUE(server.RecordingShows("auto", "v", "stream=codec_name", "h264", &got)) << got;
  EXPECT_EQ(std::string::npos, engine.ObjectLog("writer-0").find("end-of-media")) << engine.ObjectLog("writer-0");
}
