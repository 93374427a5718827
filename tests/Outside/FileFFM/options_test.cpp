// The parameter line, addresses written to logs, and the outside downloader's command line.
#include "FFMOptions.h"
#include "DSTL/DShowX/DSDecodeParser.h"
#include "FileFFMTestSupport.h"
#include "win/registry.h"

namespace {

using namespace corvane::fileffm;
using corvane::test::fileffm::U16;

TEST(Options, ParameterLineSetsTracksPointsAndModes) {
  const XMLNodePtr node = ParamNodeFromLine(
      u"audio_track=1 video_track=none ts_program=2 in=1.5 out=4 out_point.mode=EOF output.10bit=true "
      u"network.open_async=true yt-dlp=true youtube.options=\"-f b\" read_url.max_wait=800");
  const FFMOptions o = OptionsFromNode(node, true);
  EXPECT_EQ(o.audioTrack, 1);
  EXPECT_EQ(o.videoTrack, -1);
  EXPECT_EQ(o.tsProgram, 2);
  EXPECT_EQ(o.in, 1.5);
  EXPECT_EQ(o.out, 4.0);
  EXPECT_EQ(o.outPointMode, eOutPointMode::Eof);
  EXPECT_TRUE(o.output10bit);
  EXPECT_TRUE(o.openAsync);
  EXPECT_TRUE(o.ytDlp);
  EXPECT_EQ(o.ytDlpOptions, u"-f b");
  EXPECT_EQ(o.readMaxWaitMs, 800);
  // A local file never opens asynchronously; absent keys keep their defaults.
  const FFMOptions local = OptionsFromNode(node, false);
  EXPECT_FALSE(local.openAsync);
  EXPECT_EQ(local.readMaxWaitMs, 3000);
  const FFMOptions none = OptionsFromNode(ParamNodeFromLine(nullptr), false);
  EXPECT_EQ(none.audioTrack, 0);
  EXPECT_EQ(none.subtitleTrack, -1);
  EXPECT_EQ(none.outPointMode, eOutPointMode::Wait);
}

TEST(Options, NetworkPaths) {
  EXPECT_TRUE(IsNetworkPath(u"udp://239.1.1.1:1234"));
  EXPECT_TRUE(IsNetworkPath(u"HTTPS://host/a.m3u8"));
  EXPECT_FALSE(IsNetworkPath(u"file:///clips/a.mp4"));
  EXPECT_FALSE(IsNetworkPath(u"C:\\clips\\a.mp4"));
  EXPECT_FALSE(IsNetworkPath(u"/clips/a.mp4"));
}

struct MaskCase {
  const char16_t* url;
  const char16_t* masked;
};

class MaskUrls : public ::testing::TestWithParam<MaskCase> {};

TEST_P(MaskUrls, HideUserPasswordAndSecrets) { EXPECT_EQ(MaskUrl(GetParam().url), GetParam().masked); }

INSTANTIATE_TEST_SUITE_P(
    Logs, MaskUrls,
    ::testing::Values(MaskCase{u"rtmp://user:secret@host/app/key", u"rtmp://***@host/app/key"},
                      MaskCase{u"srt://10.0.0.1:9000?mode=caller&passphrase=abcdefghij&latency=200",
                               u"srt://10.0.0.1:9000?mode=caller&passphrase=***&latency=200"},
                      MaskCase{u"https://h/x.m3u8?token=T0K&Password=p#frag", u"https://h/x.m3u8?token=***&Password=***#frag"},
                      MaskCase{u"udp://239.1.1.1:1234", u"udp://239.1.1.1:1234"},
                      MaskCase{u"http://host/a@b.mp4", u"http://host/a@b.mp4"},  // an @ in the path is no login
                      MaskCase{u"/clips/a.mp4", u"/clips/a.mp4"}));

struct DownloaderCase {
  const char16_t* options;
  bool accepted;
  std::vector<std::string> args;
};

class Downloader : public ::testing::TestWithParam<DownloaderCase> {};

TEST_P(Downloader, TakesOnlyAFormatSelection) {
  std::vector<std::string> args;
  ASSERT_EQ(DownloaderArguments(u"https://video.example/watch?v=1", GetParam().options, &args), GetParam().accepted);
  if (GetParam().accepted) {
    EXPECT_EQ(args, GetParam().args);
  }
}

const std::vector<std::string> kTail = {"-g", "--", "https://video.example/watch?v=1"};
std::vector<std::string> With(std::vector<std::string> head) {
  head.insert(head.end(), kTail.begin(), kTail.end());
  return head;
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, Downloader,
    ::testing::Values(DownloaderCase{u"\"-f b\"", true, With({"-f", "b"})},  // as the scan program sends it
                      DownloaderCase{u"-f bestvideo+bestaudio", true, With({"-f", "bestvideo+bestaudio"})},
                      DownloaderCase{u"", true, With({})},
                      DownloaderCase{u"-f b --exec 'rm -rf ~'", false, {}},
                      DownloaderCase{u"-o /etc/passwd", false, {}}, DownloaderCase{u"-f", false, {}},
                      DownloaderCase{u"-f -x", false, {}}, DownloaderCase{u"\"-f b", false, {}}));

TEST(Downloader, AnAddressThatReadsAsAnOptionIsRefused) {
  std::vector<std::string> args;
  EXPECT_FALSE(DownloaderArguments(u"--exec=evil", u"", &args));
}

}  // namespace

namespace {

// "decoder.threads": the line's count, else the one stored under the file object's registry key (a
// number or a text), else the default; what is not a count falls back the same way.
class DecoderThreadsSetting : public corvane::test::PrivateEnvTest {
 protected:
  static int Threads(const char16_t* line) { return OptionsFromNode(ParamNodeFromLine(line), false).decoderThreads; }
  static void Store(const char16_t* text) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, u"decoder.threads", REG_SZ, text,
                                             static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * 2)));
  }
};

// The default for a clip's pictures: one thread up to HD at 30 pictures a second, two above.
TEST(DecoderThreadsDefault, OneThreadUpToHdAtThirtyPictures) {
  struct Case {
    int width, height;
    double rate;
    int threads;
  };
  const Case cases[] = {{720, 576, 25, 1},    {1920, 1080, 25, 1}, {1920, 1088, 30, 1}, {1920, 1080, 29.97, 1},
                        {1920, 1080, 50, 2},  {1280, 720, 60, 1},  {3840, 2160, 25, 2}, {1920, 1080, 0, 1},
                        {3840, 2160, 0, 2}};
  for (const Case& c : cases)
    EXPECT_EQ(c.threads, DecoderThreadsFor(c.width, c.height, c.rate)) << c.width << "x" << c.height << "@" << c.rate;
}

TEST_F(DecoderThreadsSetting, LineThenRegistryThenDefault) {
  EXPECT_EQ(kDefaultDecoderThreads, Threads(u""));
  EXPECT_EQ(1, Threads(u"decoder.threads=1"));
  EXPECT_EQ(0, Threads(u"decoder.threads=0"));  // FFmpeg's own choice
  EXPECT_EQ(kMaxDecoderThreads, Threads(u"decoder.threads=100000"));
  for (const char16_t* bad : {u"decoder.threads=-3", u"decoder.threads=many", u"decoder.threads=2x", u"decoder.threads="})
    EXPECT_EQ(kDefaultDecoderThreads, Threads(bad)) << corvane::test::Narrow(bad);

  Store(u"3");
  EXPECT_EQ(3, Threads(u""));
  EXPECT_EQ(3, Threads(u"decoder.threads=lots"));
  EXPECT_EQ(6, Threads(u"decoder.threads=6"));
  const DWORD four = 4;
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, u"decoder.threads", REG_DWORD,
                                           &four, sizeof four));
  EXPECT_EQ(4, Threads(u""));
  Store(u"none");
  EXPECT_EQ(kDefaultDecoderThreads, Threads(u""));
}

}  // namespace
