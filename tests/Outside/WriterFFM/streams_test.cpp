// Streams: FLV over RTMP to nginx's rtmp module, which records what it receives, and MPEG-TS over
// SRT to ffmpeg listening on a loopback port.
#include "WriterFFMTestSupport.h"
#include "support/Servers.h"

namespace {
using namespace corvane::test::writerffm;

class WriterFFMStreamsTest : public WriterFFMFixture {
 protected:
  WriterFFMStreamsTest() : WriterFFMFixture(true) {}
};

TEST_F(WriterFFMStreamsTest, FlvOverRtmpReachesTheServerWithEveryFrame) {
  corvane::test::RtmpServer server;
  ASSERT_TRUE(server.Start(Dir() / "rtmp")) << "nginx with libnginx-mod-rtmp (scripts/setup.sh)";
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  HRESULT hr = E_FAIL;
  EXPECT_EQ(25, Record(writer, server.Url("evening"), u"format=flv protocol=rtmp", 25, &hr));
  ASSERT_EQ(S_OK, hr);
  writer.Release();
  server.Stop();  // the recording is complete once the server has ended
  const auto recordings = server.Recordings("evening");
  ASSERT_EQ(1u, recordings.size());
  const std::string video = Probe(recordings[0], "stream=codec_name,nb_read_frames", "v:0");
  EXPECT_EQ("h264", ProbeValue(video, "codec_name")) << video;
  EXPECT_EQ("25", ProbeValue(video, "nb_read_frames")) << video;
  EXPECT_EQ("aac", ProbeValue(Probe(recordings[0], "stream=codec_name", "a:0"), "codec_name"));
}

TEST_F(WriterFFMStreamsTest, MpegTsOverSrtDecodesAtTheListener) {
  const int port = corvane::test::FreeLoopbackPort(true);
  ASSERT_NE(0, port);
  const std::string received = (Dir() / "received.ts").string();
  const std::string address = "srt://127.0.0.1:" + std::to_string(port);
  corvane::test::ExternalProcess listener;
  ASSERT_TRUE(listener.Start({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", address + "?mode=listener", "-map", "0",
                              "-c", "copy", "-f", "mpegts", received},
                             Dir() / "listener.log"));
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  HRESULT hr = E_FAIL;
  // The caller's connection waits for the listener as long as its connect time-out lasts.
  EXPECT_EQ(25, Record(writer, address + "?mode=caller&connect_timeout=10000&linger=10", u"format=mpegts protocol=srt", 25, &hr));
  ASSERT_EQ(S_OK, hr);
  writer.Release();
  std::string log;
  corvane::test::RunCommand("cat '" + (Dir() / "listener.log").string() + "'", &log);
  EXPECT_EQ(0, listener.Wait(30000)) << "the listener ends with the caller's close: " << log;
  const std::string video = Probe(received, "stream=codec_name,nb_read_frames", "v:0");
  EXPECT_EQ("h264", ProbeValue(video, "codec_name")) << video;
  EXPECT_EQ("25", ProbeValue(video, "nb_read_frames")) << video;
}

}  // namespace
