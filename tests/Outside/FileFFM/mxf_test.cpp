// MXF track origin: with "mxf.use_track_origin" the pre-charge before the tracks' zero point is
// not shown, and times, duration and timecode count from that point.
#include <fstream>

#include "FFMMxf.h"
#include "FileFFMTestSupport.h"

namespace corvane::test::fileffm {
namespace {

constexpr int kOrigin = 5;  // edit units (frames at 25 fps)

// An MXF of ffmpeg's (4:2:0, so that pictures compare with framemd5; 1 s, 25 fps, timecode
// 01:00:00:00) whose track origins are set to kOrigin.
std::filesystem::path MxfWithOrigin() {
  const std::filesystem::path plain =
      Media("origin_plain.mxf", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000"
                                " -t 1 -c:v mpeg2video -pix_fmt yuv420p -b:v 4M -c:a pcm_s16le -timecode 01:00:00:00");
  if (plain.empty()) return {};
  std::ifstream in(plain.string(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Every "Origin" local tag (4B 02, 8 bytes) that ffmpeg wrote as 0.
  const std::string tag("\x4B\x02\x00\x08\0\0\0\0\0\0\0\0", 12);
  int found = 0;
  for (size_t at = bytes.find(tag); at != std::string::npos; at = bytes.find(tag, at + 12), ++found)
    bytes[at + 11] = static_cast<char>(kOrigin);
  if (found == 0) return {};
  const std::filesystem::path out = plain.parent_path() / "origin.mxf";
  std::ofstream(out.string(), std::ios::binary) << bytes;
  return out;
}

std::string Text(const VX_TIMECODE& tc) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d:%02d", static_cast<int>(tc.nHours), static_cast<int>(tc.nMinutes),
                static_cast<int>(tc.nSeconds), static_cast<int>(tc.nFrames));
  return text;
}

TEST(MxfOrigin, TrackOriginMovesTimesDurationAndTimecode) {
  const std::filesystem::path file = MxfWithOrigin();
  ASSERT_FALSE(file.empty());
  EXPECT_NEAR(corvane::fileffm::MxfTrackOriginOfFile(file.string(), 25.0), kOrigin / 25.0, 1e-9);
  const std::vector<std::string> md5s = FfmpegFrameMd5s(file);
  ASSERT_EQ(md5s.size(), 25u);
  struct Case {
    const char16_t* line;
    int skipped;  // stored frames before the first one shown
  } cases[] = {{u"", 0}, {u"mxf.use_track_origin=false", 0}, {u"mxf.use_track_origin=true", kOrigin}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "skipped " << c.skipped);
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(file, c.line, &hr);
    ASSERT_HR(S_OK, hr);
    double duration = 0;
    decoder->FileInOutGet(nullptr, nullptr, &duration);
    EXPECT_NEAR(duration, (25 - c.skipped) / 25.0, 1e-3);
    auto recorder = Recorder::Make();
    recorder->m_bMd5 = true;
    PlayToEnd(decoder, recorder);
    const std::vector<Received> frames = recorder->Frames();
    ASSERT_EQ(frames.size(), static_cast<size_t>(25 - c.skipped));
    EXPECT_EQ(frames[0].time.rtStartTime, 0);
    EXPECT_EQ(frames[0].md5, md5s[c.skipped]);
    EXPECT_EQ(Text(frames[0].time.tcFrame), "01:00:00:00");
    EXPECT_EQ(Text(frames.back().time.tcFrame), "01:00:00:" + std::to_string(24 - c.skipped));
    // 48 kHz at 25 fps: the sound of every frame is there.
    for (const Received& r : frames) EXPECT_EQ(r.samples, 1920);
  }
}

TEST(MxfOrigin, HeaderBytesThatAreNotMxfGiveNoOrigin) {
  const uint8_t none[] = {0};
  const uint8_t text[] = "not an mxf header at all, just some text";
  // A track set whose length runs past the end.
  const uint8_t cut[] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0D, 0x01, 0x01,
                         0x01, 0x01, 0x01, 0x3B, 0x00, 0x83, 0x7F, 0xFF, 0xFF, 0x4B, 0x02};
  EXPECT_EQ(corvane::fileffm::MxfTrackOrigin(none, 0, 25.0), 0.0);
  EXPECT_EQ(corvane::fileffm::MxfTrackOrigin(text, sizeof text, 25.0), 0.0);
  EXPECT_EQ(corvane::fileffm::MxfTrackOrigin(cut, sizeof cut, 25.0), 0.0);
}

}  // namespace
}  // namespace corvane::test::fileffm
