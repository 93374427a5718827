// What the frames carry of the input: pictures woven from the slot's fields (field 1 first, and
// NTSC field 2 first) or taken whole, equal to the source; audio channels interleaved sample by
// sample, in the cadence of a 29.97 input.
#include <cstring>
#include <fstream>
#include <sstream>

#include "DCCaptureTest.h"

namespace {

using namespace dccapture_test;
using corvane::test::MakeTempDir;
using corvane::test::RunCommand;
using nlohmann::json;

// The MD5s of `ffmpeg -f framemd5` of the source.
std::vector<std::string> FrameMd5s(const std::string& source) {
  std::string out;
  EXPECT_TRUE(RunCommand("ffmpeg -v error " + source + " -pix_fmt uyvy422 -f framemd5 -", &out));
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  // framemd5 prints header lines that start with '#', then one row per frame whose last column is
  // the hash. The text after the last space is therefore the hash, and its position in the result
  // is the frame's number.
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    hashes.push_back(line.substr(line.find_last_of(' ') + 1));
  }
  return hashes;
}

// No video format is asked for, so the worker takes it from the input. The default of -1 channels
// means no audio, which leaves the picture tests with pictures alone.
VX_AV_PROPS Detect(LONG channels = -1) {
  VX_AV_PROPS props{};
  props.audProps.nChannels = channels;
  return props;
}

class DCCaptureMedia : public DCCaptureTest {
 protected:
  // The pictures of `frames` frames captured from an RX of `standard` playing `raw`.
  std::vector<std::string> Capture(int standard, const std::string& raw, size_t frames) {
    EXPECT_TRUE(Configure({Board(6, {Rx(3, standard, {{"picture", {{"raw", raw}}}})})}));
    Make(6);
    KeepSet(frames);
    FramesClear();
    EXPECT_HR(S_OK, Start(Detect()));
    // The target counts on from the present FrameCount(), so frames counted in an earlier case
    // cannot satisfy this wait.
    EXPECT_TRUE(WaitFrames(FrameCount() + frames));
    worker->Capture_Close();
    std::vector<std::string> md5;
    for (const auto& f : Frames()) md5.push_back(f.md5);
    return md5;
  }
};

TEST_F(DCCaptureMedia, PicturesEqualTheirSourceWovenOrWhole) {
  const auto dir = MakeTempDir("dccap");
  const struct {
    const char* what;
    int standard;
    std::string source;
    const char* slotFilter;  // how the slots hold the fields
  } cases[] = {
      {"1080i25", 2, "-f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 4", "format=uyvy422,setfield=tff,separatefields"},
      {"NTSC field 2 first", 7, "-f lavfi -i testsrc2=size=720x486:rate=30000/1001 -frames:v 4",
       "format=uyvy422,setfield=bff,separatefields"},
      {"1080p50 direct", 10, "-f lavfi -i testsrc2=size=1920x1080:rate=50 -frames:v 4", "null"},
  };
  for (const auto& c : cases) {
    const std::string raw = (dir / (std::to_string(c.standard) + ".uyvy")).string();
    // Four whole slots: eight fields when the filter splits them.
    const std::string slots = std::string(c.slotFilter) == "null" ? "4" : "8";
    // The source text already holds "-frames:v 4" as an output option, and ffmpeg takes the last
    // one given. Without the second option a split source would stop after four fields, which is
    // two pictures.
    ASSERT_TRUE(RunCommand("ffmpeg -v error -y " + c.source + " -vf " + c.slotFilter + " -frames:v " + slots +
                           " -pix_fmt uyvy422 -f rawvideo " + raw));
    const auto expected = FrameMd5s(c.source);
    ASSERT_EQ(4u, expected.size()) << c.what;
    const auto captured = Capture(c.standard, raw, 6);
    ASSERT_EQ(6u, captured.size()) << c.what;
    // Six frames are taken from a file of four pictures, so frames 4 and 5 must equal pictures 0
    // and 1: the input plays the file in a loop. The comparison also needs the first captured
    // frame to be the first picture.
    for (size_t i = 0; i < captured.size(); ++i) EXPECT_EQ(expected[i % 4], captured[i]) << c.what << " frame " << i;
  }
}

TEST_F(DCCaptureMedia, EightToneChannelsArriveInterleavedSampleExact) {
  const auto dir = MakeTempDir("dcaudio");
  json audio = json::array();
  std::vector<std::vector<int16_t>> channels;
  for (int c = 0; c < 8; ++c) {
    const std::string wav = (dir / ("ch" + std::to_string(c) + ".wav")).string();
    // Each channel has its own pitch, from 300 Hz for channel 0 to 1350 Hz for channel 7, so two
    // swapped channels cannot compare equal.
    ASSERT_TRUE(RunCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=" + std::to_string(300 + 150 * c) +
                           ":sample_rate=48000:duration=1 -c:a pcm_s16le " + wav));
    std::ifstream file(wav, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The samples begin after the chunk's four-letter name and its four-byte length, hence 8. The
    // header is searched because other chunks may stand before the data.
    const size_t data = std::string(bytes.begin(), bytes.end()).find("data") + 8;
    std::vector<int16_t> samples((bytes.size() - data) / 2);
    std::memcpy(samples.data(), bytes.data() + data, samples.size() * 2);
    channels.push_back(std::move(samples));
    audio.push_back({{"wav", wav}});
  }
  ASSERT_TRUE(Configure({Board(6, {Rx(3, 0, {{"audio", audio}}), Rx(3, -1, {{"audio", audio}})})}));
  Make(6);
  KeepSet(10);
  ASSERT_HR(S_OK, Start(Detect(8)));
  ASSERT_TRUE(WaitFrames(10));
  worker->Capture_Close();
  const auto frames = Frames();
  // Runs on across the frames instead of starting again with each, so a sample lost or repeated
  // between two frames fails the comparison. Ten frames use 19200 of the 48000 samples in each
  // file.
  size_t at = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    // One frame at 25 a second holds 48000 / 25 = 1920 samples, for 8 channels of 2 bytes each:
    // 30720 bytes.
    ASSERT_EQ(1920u * 8 * 2, frames[f].audio.size()) << f;
    EXPECT_EQ(8, frames[f].props.audProps.nChannels);
    const auto* samples = reinterpret_cast<const int16_t*>(frames[f].audio.data());
    for (size_t s = 0; s < 1920; ++s, ++at)
      for (size_t c = 0; c < 8; ++c) ASSERT_EQ(channels[c][at], samples[s * 8 + c]) << f << " " << s << " " << c;
  }
}

TEST_F(DCCaptureMedia, A2997InputCarriesTheKitsCadence) {
  ASSERT_TRUE(Configure({Board(6, {Rx(3, -1, {{"signal", {{"standard", 1}, {"clock", 1}}},
                                            {"audio", json::array({json{{"tone", 1000}}, json{{"tone", 2000}}})}})})}));
  Make(6);
  KeepSet(10);
  ASSERT_HR(S_OK, Start(Detect(2)));
  ASSERT_TRUE(WaitFrames(10));
  worker->Capture_Close();
  std::vector<size_t> counts;
  // Two channels of 16 bits make 4 bytes a sample, so the quotient is samples per channel.
  for (const auto& f : Frames()) counts.push_back(f.audio.size() / 4);
  // A 29.97 frame lasts 48000 * 1001 / 30000 = 1601.6 samples. Five frames make exactly 8008,
  // which the pattern 1602, 1601, 1602, 1601, 1602 adds up to before it repeats; a constant count
  // would drift from the picture.
  EXPECT_EQ((std::vector<size_t>{1602, 1601, 1602, 1601, 1602, 1602, 1601, 1602, 1601, 1602}), counts);
  EXPECT_EQ(eVxVF_HD1080_2997p, Frames()[0].props.vidProps.eVideoFormat);
}

}  // namespace
