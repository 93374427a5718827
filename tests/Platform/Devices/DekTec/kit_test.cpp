// The simulated DekTec kit: its scan, the clocks, inputs (bars and tone, lavfi, loop-back), the
// outputs' recordings read by FFmpeg, and the faults tests provoke.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "KitTest.h"
#include "SimKit/SimText.h"

namespace {

using namespace DtKit;
using namespace dtkit_test;
using corvane::test::MakeTempDir;
using corvane::test::RunCommand;

// The looped input test writes this number out again inside its JSON, so the two must change
// together.
constexpr long long kSerial = 1234567;

// `input` is pasted in as raw JSON, so it must be a complete object; "{}" leaves every setting to
// the kit's defaults.
std::string InChannel(int index, int port, const std::string& input) {
  return "{\"index\":" + std::to_string(index) + ",\"port\":" + std::to_string(port) + ",\"in\":true,\"input\":" + input +
         "}";
}
std::string OutChannel(int index, int port, const std::string& output) {
  return "{\"index\":" + std::to_string(index) + ",\"port\":" + std::to_string(port) +
         ",\"out\":true,\"output\":" + output + "}";
}

class KitTest : public ::testing::Test {
 protected:
  // Runs after the test body has ended, failed assertions included. Ports local to the body are
  // destroyed by then, so their processes have stopped before the configuration is replaced.
  void TearDown() override { DtKitConfigure(""); }
  void Configure(const std::string& clock, const std::string& cards) {
    std::string error;
    ASSERT_TRUE(DtKitConfigure(ConfigJson(clock, cards), &error)) << error;
  }
};

// The frame counter the bars carry in their top lines.
unsigned int CounterOf(const DtMxVideo& video) {
  const DtMxVideoBuf& b = video.m_Interlaced ? video.m_Fields[0] : video.m_Planes[0];
  const int cellPairs = b.m_Width / 2 / 32;
  const unsigned char* row = b.m_pBuf + 4 * b.m_Stride;
  unsigned int n = 0;
  for (int bit = 0; bit < 32; ++bit) n = (n << 1) | (row[4 * (bit * cellPairs + cellPairs / 2) + 1] > 128 ? 1 : 0);
  return n;
}

TEST_F(KitTest, ScanListsTheConfiguredChannels) {
  // The second channel is both input and output and lists its own capabilities. The table below
  // expects the matrix flag on the two channels without a `caps` list and not on this one, so a
  // list replaces the default flags instead of adding to them.
  Configure("manual", CardJson(kSerial, 2154, 2,
                               InChannel(0, 1, "{}") + "," +
                                   "{\"index\":1,\"port\":2,\"in\":true,\"out\":true,\"caps\":[53]}",
                               1) +
                          "," + CardJson(99, 2172, 0, OutChannel(0, 1, "{}"), 3));
  DtHwFuncDesc descs[30];
  int n = -1;
  ASSERT_EQ(DTAPI_OK, DtapiHwFuncScan(30, n, descs));
  ASSERT_EQ(3, n);
  const struct {
    int category;
    long long serial;
    int type, subtype, chanType, index, port;
    bool matrix;
  } expected[] = {{1, kSerial, 2154, 2, DTAPI_CHAN_INPUT, 0, 1, true},
                  {1, kSerial, 2154, 2, DTAPI_CHAN_INPUT | DTAPI_CHAN_OUTPUT, 1, 2, false},
                  {3, 99, 2172, 0, DTAPI_CHAN_OUTPUT, 0, 1, true}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(expected[i].category, descs[i].m_Category);
    EXPECT_EQ(expected[i].serial, descs[i].m_Serial);
    EXPECT_EQ(expected[i].type, descs[i].m_TypeNumber);
    EXPECT_EQ(expected[i].subtype, descs[i].m_SubType);
    EXPECT_EQ(expected[i].chanType, descs[i].m_ChanType);
    EXPECT_EQ(expected[i].index, descs[i].m_IndexOnDvc);
    EXPECT_EQ(expected[i].port, descs[i].m_Port);
    EXPECT_EQ(expected[i].matrix, descs[i].m_Flags.Has(DTAPI_CAP_MATRIX));
  }
  EXPECT_EQ("CAP53", descs[1].m_Flags.ToString());
  // Too small an array, and no configuration at all.
  EXPECT_EQ(DTAPI_E_BUF_TOO_SMALL, DtapiHwFuncScan(2, n, descs));
  ASSERT_TRUE(DtKitConfigure(""));
  EXPECT_EQ(DTAPI_OK, DtapiHwFuncScan(30, n, descs));
  EXPECT_EQ(0, n);
  std::string error;
  // An unknown source name is refused, and the error must quote the name so that a mistyped
  // configuration can be found.
  EXPECT_FALSE(DtKitConfigure("{\"cards\":[{\"channels\":[{\"input\":{\"source\":\"tv\"}}]}]}", &error));
  EXPECT_NE(std::string::npos, error.find("tv"));
}

TEST_F(KitTest, StandardsConvertBothWaysAndUnknownCodesFail) {
  const struct {
    int code, value;
  } cases[] = {{DT_VIDSTD_625I50, DTAPI_IOCONFIG_SDI},      {DT_VIDSTD_525I59_94, DTAPI_IOCONFIG_SDI},
               {DT_VIDSTD_1080I50, DTAPI_IOCONFIG_HDSDI},   {DT_VIDSTD_720P59_94, DTAPI_IOCONFIG_HDSDI},
               {DT_VIDSTD_1080P50, DTAPI_IOCONFIG_3GSDI},   {DT_VIDSTD_1080PSF25, DTAPI_IOCONFIG_HDSDI}};
  // Each code goes to an interface value and sub-value and back again. The sub-value has to keep
  // enough to tell apart standards that share an interface, as 1080i50 and 1080PsF25 do here.
  for (const auto& c : cases) {
    int value = 0, sub = 0, back = 0;
    ASSERT_EQ(DTAPI_OK, DtapiVidStd2IoStd(c.code, value, sub));
    EXPECT_EQ(c.value, value);
    ASSERT_EQ(DTAPI_OK, DtapiIoStd2VidStd(value, sub, back));
    EXPECT_EQ(c.code, back);
  }
  int value = 0, sub = 0, code = 0;
  // A code without a standard fails, and so does a pair whose halves disagree: an SD interface
  // with an HD standard.
  EXPECT_NE(DTAPI_OK, DtapiVidStd2IoStd(60, value, sub));
  EXPECT_NE(DTAPI_OK, DtapiIoStd2VidStd(DTAPI_IOCONFIG_SDI, DT_VIDSTD_1080I50, code));
}

TEST_F(KitTest, ManualStepsGiveOneCallbackEachOnEveryRunningProcess) {
  // One card carries both ports, so a single clock step has to reach two separate processes.
  Configure("manual", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{}") + "," + OutChannel(1, 2, "{}")));
  Port in(kSerial, 1, false), out(kSerial, 2, true);
  std::vector<long long> stamps;
  in.onFrame = [&](DtMxData* d) { stamps.push_back(d->m_Rows[0]->m_Status.m_Timestamp); };
  ASSERT_EQ(DTAPI_OK, in.Start());
  ASSERT_EQ(DTAPI_OK, out.Start());
  // With the manual clock, starting a process gives no callback by itself; frames come only from
  // the steps below.
  EXPECT_EQ(0, in.Frames());
  ASSERT_TRUE(DtKitClockStep(7));
  EXPECT_EQ(7, in.Frames());
  EXPECT_EQ(7, out.Frames());
  // The kit's own count for the port must agree with the count the callback keeps. Time stamps are
  // in units of 100 ns, so one frame at 25 fps is 0.04 s, or 400000.
  EXPECT_EQ(7, DtKitCallbacks(kSerial, 1));
  // Time stamps on the 25 fps grid.
  for (size_t i = 1; i < stamps.size(); ++i) EXPECT_EQ(400000, stamps[i] - stamps[i - 1]);
  // A second row on a port in use is refused.
  DtDevice dev;
  // A second handle to the same card attaches without trouble. What is refused is the row: port 1
  // is held by `in`, and as an input-only port it cannot feed an output row either.
  DtMxPort port;
  DtMxProcess other;
  ASSERT_EQ(DTAPI_OK, dev.AttachToSerial(kSerial));
  ASSERT_EQ(DTAPI_OK, port.AddPhysicalPort(&dev, 1));
  EXPECT_EQ(DTAPI_E_IN_USE, other.AttachRowToInput(0, port));
  EXPECT_EQ(DTAPI_E_NOT_SUPPORTED, other.AttachRowToOutput(0, port));
  // Only `in` stops, so two more steps leave it at 7 and bring `out` to 7 + 2 = 9.
  in.Stop();
  ASSERT_TRUE(DtKitClockStep(2));
  EXPECT_EQ(7, in.Frames());
  EXPECT_EQ(9, out.Frames());
}

// Audio is 48 kHz, so a frame holds 48000 divided by the frame rate: 1920 samples at 25 fps and
// 960 at 50. At 29.97 fps it is 1601.6, which whole numbers reach only over five frames: 1602 +
// 1601 + 1602 + 1601 + 1602 = 8008. At 59.94 fps it is 800.8, and the five frames listed add up to
// 4004.
TEST_F(KitTest, GeometryAndAudioCadenceFollowTheStandard) {
  const struct {
    int code;
    bool interlaced;
    int width, lines0, lines1;
    std::vector<int> samples;
  } cases[] = {
      {DT_VIDSTD_1080I50, true, 1920, 540, 540, {1920, 1920, 1920}},
      {DT_VIDSTD_625I50, true, 720, 288, 288, {1920, 1920}},
      {DT_VIDSTD_525I59_94, true, 720, 244, 243, {1602, 1601, 1602, 1601, 1602, 1602, 1601}},
      {DT_VIDSTD_1080P59_94, false, 1920, 1080, 0, {801, 801, 800, 801, 801}},
      {DT_VIDSTD_720P50, false, 1280, 720, 0, {960, 960}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The standard comes from the configuration here, because Start without an argument leaves the
    // port as configured.
    Configure("manual", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{\"standard\":" + std::to_string(c.code) + "}")));
    Port in(kSerial, 1, false);
    std::vector<int> samples;
    in.onFrame = [&](DtMxData* d) {
      const DtMxFrame& f = *d->m_Rows[0];
      EXPECT_EQ(c.interlaced, f.m_Video.m_Interlaced);
      const DtMxVideoBuf& b0 = c.interlaced ? f.m_Video.m_Fields[0] : f.m_Video.m_Planes.at(0);
      EXPECT_EQ(c.width, b0.m_Width);
      EXPECT_EQ(c.lines0, b0.m_NumLines);
      // UYVY takes two bytes a pixel and the lines are packed without padding: a 1080i field is
      // 1920 * 2 * 540 = 2073600 bytes.
      EXPECT_EQ(c.width * 2 * c.lines0, b0.m_BufSize);
      if (c.interlaced) {
        EXPECT_EQ(c.lines1, f.m_Video.m_Fields[1].m_NumLines);
      }
      samples.push_back(f.m_Audio.m_Channels[0].m_NumValid);
    };
    ASSERT_EQ(DTAPI_OK, in.Start());
    // One step per listed sample count, so comparing the vectors also checks that each step gave
    // one callback.
    ASSERT_TRUE(DtKitClockStep(static_cast<int>(c.samples.size())));
    EXPECT_EQ(c.samples, samples);
  }
}

TEST_F(KitTest, BarsCarryAGaplessCounterAndAToneOnTheEnabledServices) {
  // Three services are three channel pairs, 0 to 5. Channel 5 is therefore the last with sound,
  // and channel 6 must report no valid samples.
  Configure("manual", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{\"audio_services\":3}")));
  Port in(kSerial, 1, false);
  std::vector<unsigned int> counters;
  std::vector<int> dropped;
  std::vector<int> tone;  // channel 5 (third service) of every frame
  int services = 0, servicesValid = 0;
  in.onFrame = [&](DtMxData* d) {
    DtMxFrame& f = *d->m_Rows[0];
    counters.push_back(CounterOf(f.m_Video));
    dropped.push_back(f.m_Status.m_NumDropped);
    // Reset on each callback, so the value checked at the end is the last frame's count and not a
    // sum over all frames.
    services = 0;
    for (const auto& s : f.m_Audio.m_Services) services += s.m_Enabled;
    const auto& ch = f.m_Audio.m_Channels[5];
    tone.insert(tone.end(), ch.m_pBuf, ch.m_pBuf + ch.m_NumValid);
    servicesValid = f.m_Audio.m_Channels[6].m_NumValid;
    // The service read gives the pair interleaved.
    std::vector<unsigned char> buf(8 * 2000);
    // Passed in as the room available and read back as the bytes written. A pair of 32-bit samples
    // takes 8 bytes, so the buffer holds 2000 pairs, more than the 1920 of a 25 fps frame.
    int bytes = static_cast<int>(buf.size());
    ASSERT_EQ(DTAPI_OK, f.m_Audio.GetAudio(2, buf.data(), bytes, 32));
    EXPECT_EQ(8 * f.m_Audio.m_Channels[4].m_NumValid, bytes);
    int first[2];
    // Byte 8 is where the second sample pair starts; it must hold sample 1 of channel 4 followed
    // by sample 1 of channel 5.
    std::memcpy(first, buf.data() + 8, 8);
    EXPECT_EQ(first[0], f.m_Audio.m_Channels[4].m_pBuf[1]);
    EXPECT_EQ(first[1], f.m_Audio.m_Channels[5].m_pBuf[1]);
  };
  ASSERT_EQ(DTAPI_OK, in.Start());
  ASSERT_TRUE(DtKitClockStep(4));
  // Frames the card reports lost are missing from the counter too.
  ASSERT_TRUE(DtKitFramesDroppedSet(kSerial, 1, 2));
  ASSERT_TRUE(DtKitClockStep(3));
  // Four steps carry 0 to 3. The two lost frames would have been 4 and 5, so the next three carry
  // 6, 7 and 8, and only the first frame after the gap reports the 2 dropped.
  EXPECT_EQ((std::vector<unsigned int>{0, 1, 2, 3, 6, 7, 8}), counters);
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 2, 0, 0}), dropped);
  EXPECT_EQ(3, services);
  EXPECT_EQ(0, servicesValid);
  // 1 kHz: a period of 48 samples; -20 dBFS: a peak of 0.1 of full scale.
  ASSERT_GE(tone.size(), 96u);
  int peak = 0;
  // The comparison runs across frame borders and over the gap too. A frame of 1920 samples is
  // exactly 40 periods and the two lost frames are 80, so the tone stays in phase.
  for (size_t i = 0; i + 48 < tone.size(); ++i) EXPECT_EQ(tone[i], tone[i + 48]) << i;
  for (int v : tone) peak = std::max(peak, std::abs(v));
  EXPECT_NEAR(20.0 * std::log10(peak / 2147483648.0), -20.0, 0.01);
}

TEST_F(KitTest, SignalStandardAndMarksShowInDetectionAndFrames) {
  Configure("manual", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{}")));
  Port in(kSerial, 1, false);
  std::vector<int> invalid;
  in.onFrame = [&](DtMxData* d) { invalid.push_back(d->m_Rows[0]->m_Status.m_Invalid != 0); };
  ASSERT_EQ(DTAPI_OK, in.Start());
  int value = 0, sub = 0;
  const auto detect = [&] {
    // Overwritten before each call, so a result left over from an earlier detection cannot satisfy
    // a check.
    value = sub = -1;
    return in.Device().DetectIoStd(1, value, sub);
  };
  ASSERT_EQ(DTAPI_OK, detect());
  EXPECT_EQ(DT_VIDSTD_1080I50, sub);
  ASSERT_TRUE(DtKitClockStep(1));
  ASSERT_TRUE(DtKitInputSignalSet(kSerial, 1, false));
  EXPECT_EQ(DTAPI_E_NO_SIGNAL, detect());
  ASSERT_TRUE(DtKitClockStep(1));
  ASSERT_TRUE(DtKitInputSignalSet(kSerial, 1, true));
  ASSERT_TRUE(DtKitInputStandardSet(kSerial, 1, DT_VIDSTD_720P50));
  ASSERT_EQ(DTAPI_OK, detect());
  EXPECT_EQ(DT_VIDSTD_720P50, sub);
  ASSERT_TRUE(DtKitClockStep(1));  // the row still runs 1080i50: the card cannot lock
  ASSERT_TRUE(DtKitInputStandardSet(kSerial, 1, DT_VIDSTD_1080I50));
  ASSERT_TRUE(DtKitFramesInvalidSet(kSerial, 1, 2));
  ASSERT_TRUE(DtKitClockStep(3));
  // In step order: a good frame, one without signal, one in the wrong standard, two marked
  // invalid, and a good one once the two marks are used up.
  EXPECT_EQ((std::vector<int>{0, 1, 1, 1, 1, 0}), invalid);
  // A removed card: gone from the scan, its calls fail, its process gets no more callbacks.
  ASSERT_TRUE(DtKitCardRemove(kSerial));
  DtHwFuncDesc descs[30];
  int n = -1;
  EXPECT_EQ(DTAPI_OK, DtapiHwFuncScan(30, n, descs));
  EXPECT_EQ(0, n);
  EXPECT_FALSE(in.Device().IsAttached());
  EXPECT_EQ(DTAPI_E_NOT_ATTACHED, detect());
  DtDevice again;
  EXPECT_EQ(DTAPI_E_NO_SUCH_DEVICE, again.AttachToSerial(kSerial));
  // The card is gone, so this step's own result is not checked; the unchanged total of 6 callbacks
  // shows that the process got nothing more.
  DtKitClockStep(2, 200);
  EXPECT_EQ(6u, invalid.size());
}

TEST_F(KitTest, AFailedCallIsTheNthOfItsKind) {
  const struct {
    const char* kind;
    // `nth` counts calls of that kind in the sequence below. The second "attach" is the one inside
    // in.Start, after first.AttachToSerial has used up the first, and the second "audio" is the
    // repeated service.Init.
    int nth;
  } cases[] = {{"scan", 1}, {"attach", 2}, {"port", 1}, {"io", 1}, {"row", 1},
               {"callback", 1}, {"start", 1}, {"timing", 1}, {"audio", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Configure("manual", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{}")));
    DtKitFailCall(c.kind, c.nth);
    std::vector<DTAPI_RESULT> results;
    DtHwFuncDesc descs[30];
    int n = 0;
    results.push_back(DtapiHwFuncScan(30, n, descs));
    DtDevice first;
    results.push_back(first.AttachToSerial(kSerial));
    Port in(kSerial, 1, false);
    // A standard is passed on purpose: without one Start skips the I/O configuration and the "io"
    // failure would have no call to hit.
    results.push_back(in.Start(DT_VIDSTD_1080I50));
    double time = 0;
    int delay = 0;
    results.push_back(in.Process().GetDefaultCallbackTiming(time, delay));
    DtMxAudioService service;
    service.m_Channels = {0, 1};
    results.push_back(service.Init());
    results.push_back(service.Init());
    int failed = 0;
    for (DTAPI_RESULT r : results) failed += r == DTAPI_E_FAILED;
    // Exactly one DTAPI_E_FAILED is allowed. When Start gives up early, the timing call still runs
    // on a process that never started, and it must not return that same code.
    EXPECT_EQ(1, failed);
    DtKitFailCall(c.kind, 0);
  }
}

// Fills output frames with a picture and sound of their own number; `skip` is left unfilled.
void FillOutput(DtMxData* d, long long skip) {
  DtMxFrame& f = *d->m_Rows[0];
  // Returns before the picture or the sample counts are touched, which is what makes the frame
  // unfilled. A `skip` of -1 fills every frame.
  if (d->m_Frame == skip) return;
  for (int field = 0; field < 2; ++field) {
    DtMxVideoBuf& b = f.m_Video.m_Fields[field];
    for (int line = 0; line < b.m_NumLines; ++line)
      std::memset(b.m_pBuf + line * b.m_Stride, static_cast<int>(16 + (d->m_Frame * 7 + field * 3 + line) % 200),
                  b.m_Stride);
  }
  for (size_t c = 0; c < f.m_Audio.m_Channels.size(); ++c) {
    auto& ch = f.m_Audio.m_Channels[c];
    // The kit's hint says how many samples this frame needs; m_NumValid tells it how many were
    // written. Each sample packs frame, channel and index into separate bits, so a misplaced one
    // shows: frame 2, channel 1, sample 0 is (2 << 20) + (1 << 16) = 2162688.
    ch.m_NumValid = ch.m_NumSamplesHint;
    for (int i = 0; i < ch.m_NumValid; ++i) ch.m_pBuf[i] = static_cast<int>((d->m_Frame << 20) + (c << 16) + i);
  }
}

TEST_F(KitTest, ARecordingReadsInFFmpegAsTheKitListsIt) {
  const auto dir = MakeTempDir("rec");
  const std::string nut = (dir / "out.nut").string();
  Configure("manual", CardJson(kSerial, 2154, 0, OutChannel(0, 1, "{\"record\":\"" + nut + "\"}")));
  Port out(kSerial, 1, true);
  out.onFrame = [](DtMxData* d) { FillOutput(d, 2); };
  ASSERT_EQ(DTAPI_OK, out.Start(DT_VIDSTD_1080I50));
  ASSERT_TRUE(DtKitClockStep(6));
  out.Device().Detach();  // stops the process and closes the recording

  std::string probe;
  ASSERT_TRUE(RunCommand("ffprobe -v error -show_entries stream=codec_name,pix_fmt,width,height,r_frame_rate,"
                         "channels,sample_rate -of compact '" + nut + "'", &probe));
  // The four audio channels checked further down are the ones Port::Start enables for an output.
  EXPECT_NE(std::string::npos, probe.find("codec_name=rawvideo|width=1920|height=1080|pix_fmt=uyvy422|r_frame_rate=25/1"))
      << probe;
  EXPECT_NE(std::string::npos, probe.find("codec_name=pcm_s32le|sample_rate=48000|channels=4")) << probe;

  std::ifstream list(nut + ".md5");
  std::string line;
  // The first line of the list describes the recording; after it comes one row per frame, which is
  // why it is read before the loop.
  std::getline(list, line);
  EXPECT_NE(std::string::npos, line.find("fields=tff")) << line;
  std::vector<std::string> video, audio;
  std::vector<std::string> rows;
  while (std::getline(list, line)) {
    rows.push_back(line);
    auto f = corvane::test::NamedFields(line);
    if (f.count("video")) {
      video.push_back(f["video"]);
      audio.push_back(f["audio"]);
      EXPECT_TRUE(f.count("field1") && f.count("field2"));
    }
  }
  ASSERT_EQ(6u, rows.size());
  EXPECT_EQ("2 unfilled", rows[2]);
  std::string md5;
  // Copying the streams makes FFmpeg hash the packets as stored, with no decoding or conversion in
  // between.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + nut + "' -c copy -f framemd5 -", &md5));
  std::vector<std::string> ffVideo, ffAudio;
  std::istringstream lines(md5);
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last comma-separated column, padded with spaces, and the line starts with
    // the stream index: 0 is video, the other is audio.
    const std::string hash = line.substr(line.rfind(',') + 1);
    (line[0] == '0' ? ffVideo : ffAudio).push_back(hash.substr(hash.find_first_not_of(' ')));
  }
  // Six frames give five hashes on the kit's side, since the unfilled row has none. Equality
  // therefore also shows that FFmpeg finds no packet for frame 2.
  EXPECT_EQ(video, ffVideo);
  EXPECT_EQ(audio, ffAudio);
}

// A callback that stops its own process and starts it again (a standard switch from the frame
// path) while the new process records to the same file: the old recording is closed before the new
// one opens, so the file holds the new recording alone, readable to its end.
TEST_F(KitTest, ARestartFromTheCallbackLeavesOneReadableRecordingRealClock) {
  const auto dir = MakeTempDir("restart");
  const std::string mkv = (dir / "out.mkv").string();
  Configure("real", CardJson(kSerial, 2154, 0, OutChannel(0, 1, "{\"record\":\"" + mkv + "\"}")));
  Port out(kSerial, 1, true);
  // Atomic because the callbacks set it on the kit's threads while the test thread reads it.
  std::atomic<bool> restarted{false};
  out.onFrame = [&](DtMxData* d) {
    FillOutput(d, -1);
    // The frame is filled first, as `d` is not touched once out.Stop() has run. The flag is
    // exchanged only on a frame numbered 2, and it keeps the restarted process from restarting
    // again if it reaches that number too.
    if (d->m_Frame != 2 || restarted.exchange(true)) return;
    out.Stop();
    EXPECT_EQ(DTAPI_OK, out.Start(DT_VIDSTD_1080I50));
    // The new process records meanwhile; the old one ends when this callback returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  ASSERT_EQ(DTAPI_OK, out.Start(DT_VIDSTD_1080I50));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  out.Stop();
  ASSERT_TRUE(restarted.load());
  std::string errors;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + mkv + "' -f null - 2>&1", &errors));
  // Error output is captured along with the rest, so an empty string means FFmpeg read the file to
  // its end without complaint.
  EXPECT_EQ("", errors);
  std::string frames;
  ASSERT_TRUE(RunCommand("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames "
                         "-of csv=p=0 '" + mkv + "'", &frames));
  // The restart comes about 0.1 s into the 1.5 s, which leaves time for some 34 frames at 25 fps.
  // Ten is a loose floor that a busy machine still reaches.
  EXPECT_GE(std::atoi(frames.c_str()), 10) << "the new recording's frames";
}

// An output's callback lends whole pictures (frames 0 and 3), writes one line of the card's own
// buffers (1) and leaves the rest unfilled: every callback finds the card's own buffers in place and
// zeroed, though only the tick after the one that wrote into them cleared them; lent pictures are
// recorded as they are, and unfilled frames stay unfilled.
TEST_F(KitTest, AnOutputPlaysLentPicturesAndClearsItsOwnBuffersOnlyAfterWritingThem) {
  const auto dir = MakeTempDir("lend");
  const std::string nut = (dir / "out.nut").string();
  Configure("manual", CardJson(kSerial, 2154, 0, OutChannel(0, 1, "{\"record\":\"" + nut + "\"}")));
  constexpr int kWidth = 1920, kLines = 540;
  constexpr size_t kRow = 2 * kWidth;
  // Two whole frames with different byte patterns, 3840 * 1080 bytes each. They are declared
  // before `out`, so they outlive the process they are lent to.
  std::vector<unsigned char> pictures[2];
  for (int p = 0; p < 2; ++p) {
    pictures[p].resize(kRow * 2 * kLines);
    for (size_t i = 0; i < pictures[p].size(); ++i) pictures[p][i] = static_cast<unsigned char>(i * (p + 3) / 7);
  }
  // What frame 1 should be recorded as: a single written row, with the zeros of the cleared buffer
  // everywhere else.
  std::vector<unsigned char> written(kRow * 2 * kLines, 0);
  std::memset(written.data(), 0x50, kRow);  // line 0 of field 1 is row 0 of the frame
  const unsigned char* own[2] = {nullptr, nullptr};
  bool allClear = true;
  Port out(kSerial, 1, true);
  out.onFrame = [&](DtMxData* d) {
    DtMxVideo& v = d->m_Rows[0]->m_Video;
    for (int f = 0; f < 2; ++f) {
      DtMxVideoBuf& b = v.m_Fields[f];
      // The first callback fixes which buffers are the card's own. Later ones must find the same
      // pointers again, even right after a lent picture took their place.
      if (!own[f]) own[f] = b.m_pBuf;
      allClear = allClear && b.m_pBuf == own[f] && b.m_Stride == static_cast<int>(kRow) &&
                 std::all_of(b.m_pBuf, b.m_pBuf + b.m_BufSize, [](unsigned char c) { return c == 0; });
    }
    if (d->m_Frame == 0 || d->m_Frame == 3) {
      unsigned char* picture = pictures[d->m_Frame == 0 ? 0 : 1].data();
      for (int f = 0; f < 2; ++f) {
        // Both fields lie interleaved in one picture: field f starts at row f and steps two rows
        // at a time. The size ends with the field's last line, not a full stride later: (539 * 2 +
        // 1) * 3840 = 4143360 bytes, so the second field, starting 3840 bytes in, stops exactly at
        // the picture's end of 4147200.
        v.m_Fields[f].m_pBuf = picture + f * kRow;
        v.m_Fields[f].m_Stride = static_cast<int>(2 * kRow);
        v.m_Fields[f].m_BufSize = static_cast<int>((kLines - 1) * 2 * kRow + kRow);
      }
    } else if (d->m_Frame == 1) {
      std::memset(v.m_Fields[0].m_pBuf, 0x50, kRow);
    }
  };
  ASSERT_EQ(DTAPI_OK, out.Start(DT_VIDSTD_1080I50));
  ASSERT_TRUE(DtKitClockStep(5));
  const DtKitVideoTraffic traffic = DtKitOutputTraffic(kSerial, 1);
  out.Device().Detach();
  EXPECT_TRUE(allClear);
  EXPECT_EQ(2, traffic.lent);
  EXPECT_EQ(1, traffic.clears);

  std::ifstream list(nut + ".md5");
  std::vector<std::string> video;
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto f = corvane::test::NamedFields(line);
    // A row without a hash keeps the text after its frame number, so "2 unfilled" becomes
    // "unfilled" and can be compared in place.
    video.push_back(f.count("video") ? f["video"] : line.substr(line.find(' ') + 1));
  }
  // Frames 0 to 4 in order. A single written line is enough for frame 1 to count as filled.
  const std::vector<std::string> expected = {SimMd5(pictures[0].data(), pictures[0].size()),
                                             SimMd5(written.data(), written.size()), "unfilled",
                                             SimMd5(pictures[1].data(), pictures[1].size()), "unfilled"};
  EXPECT_EQ(expected, video);
}

TEST_F(KitTest, ALoopedInputDeliversTheOutputsFramesInOrder) {
  Configure("manual", CardJson(kSerial, 2154, 0,
                               OutChannel(0, 1, "{}") + "," +
                                   InChannel(1, 2, "{\"source\":\"loop\",\"loop_serial\":1234567,\"loop_port\":1}")));
  Port out(kSerial, 1, true), in(kSerial, 2, false);
  out.onFrame = [](DtMxData* d) { FillOutput(d, 3); };
  std::vector<int> got;  // the byte of field 2 line 0, or -1 for an invalid frame
  std::vector<int> sound;
  in.onFrame = [&](DtMxData* d) {
    const DtMxFrame& f = *d->m_Rows[0];
    got.push_back(f.m_Status.m_Invalid ? -1 : f.m_Video.m_Fields[1].m_pBuf[0]);
    sound.push_back(f.m_Status.m_Invalid ? -1 : f.m_Audio.m_Channels[3].m_pBuf[5]);
  };
  int value = 0, sub = 0;
  ASSERT_EQ(DTAPI_OK, in.Start());
  // The loop carries no signal until its output runs, though the input process has already
  // started.
  EXPECT_EQ(DTAPI_E_NO_SIGNAL, in.Device().DetectIoStd(2, value, sub));
  ASSERT_EQ(DTAPI_OK, out.Start());
  ASSERT_EQ(DTAPI_OK, in.Device().DetectIoStd(2, value, sub));
  ASSERT_TRUE(DtKitClockStep(5));
  std::vector<int> expected, expectedSound;
  for (int n = 0; n < 5; ++n) {
    expected.push_back(n == 3 ? -1 : 16 + (n * 7 + 3) % 200);
    expectedSound.push_back(n == 3 ? -1 : (n << 20) + (3 << 16) + 5);
  }
  EXPECT_EQ(expected, got);
  EXPECT_EQ(expectedSound, sound);
}

TEST_F(KitTest, ALavfiInputCarriesFFmpegsOwnPicturesAndSamples) {
  const std::string video = "testsrc2=size=1280x720:rate=50";
  // The right channel is half as loud as the left, so swapped or duplicated channels would change
  // the samples.
  const std::string audio = "sine=frequency=440:sample_rate=48000,pan=stereo|c0=c0|c1=0.5*c0";
  Configure("manual", CardJson(kSerial, 2154, 0,
                               InChannel(0, 1, "{\"standard\":79,\"source\":\"lavfi\",\"audio_services\":1,\"video\":\"" +
                                                   video + "\",\"audio\":\"" + audio + "\"}")));
  Port in(kSerial, 1, false);
  std::string pictures, samples;
  in.onFrame = [&](DtMxData* d) {
    const DtMxFrame& f = *d->m_Rows[0];
    ASSERT_EQ(0, f.m_Status.m_Invalid);
    const auto& p = f.m_Video.m_Planes[0];
    pictures.append(reinterpret_cast<const char*>(p.m_pBuf), p.m_BufSize);
    // The kit keeps each channel in its own buffer; the samples are interleaved here to match the
    // stereo s32le stream FFmpeg writes below.
    for (int i = 0; i < f.m_Audio.m_Channels[0].m_NumValid; ++i)
      for (int c = 0; c < 2; ++c) samples.append(reinterpret_cast<const char*>(&f.m_Audio.m_Channels[c].m_pBuf[i]), 4);
  };
  ASSERT_EQ(DTAPI_OK, in.Start());
  ASSERT_TRUE(DtKitClockStep(3));
  in.Stop();
  std::string ffPictures, ffSamples;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -f lavfi -i '" + video +
                             "' -frames:v 3 -vf scale=1280:720,format=uyvy422 -f rawvideo -",
                         &ffPictures));
  // 0.06 s is three frames at 50 fps: 3 * 960 samples of 8 bytes each, 23040 bytes. Anything
  // FFmpeg writes beyond that is cut off before comparing.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -f lavfi -i '" + audio +
                             "' -af aformat=sample_fmts=s32:sample_rates=48000:channel_layouts=stereo -t 0.06 -f s32le -",
                         &ffSamples));
  EXPECT_EQ(3u * 1280 * 720 * 2, pictures.size());
  EXPECT_TRUE(pictures == ffPictures) << "pictures differ from ffmpeg's";
  ASSERT_EQ(3u * 960 * 8, samples.size());
  EXPECT_TRUE(samples == ffSamples.substr(0, samples.size())) << "samples differ from ffmpeg's";
}

TEST_F(KitTest, TheVirtualClockRunsTenMinutesInWellUnderOne) {
  Configure("virtual", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{}")));
  Port in(kSerial, 1, false);
  std::atomic<long long> last{0};
  in.onFrame = [&](DtMxData* d) { last = d->m_Rows[0]->m_Status.m_Timestamp; };
  const long long start = DtKitClockNow();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(DTAPI_OK, in.Start());
  // Ten minutes are 600 * 10000000 clock units of 100 ns. The wall-clock limit of 50 s ends the
  // wait if the virtual clock is too slow, and the checks below then fail instead of hanging.
  while (DtKitClockNow() - start < 600LL * 10000000 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(50))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  in.Stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(50));
  // Ten minutes at 25 fps are 15000 frames, and the last time stamp may lie one frame, 400000
  // units, short of the end. The process is stopped first, so neither value is still moving.
  EXPECT_GE(in.Frames(), 15000);
  EXPECT_GE(last.load() - start, 600LL * 10000000 - 400000);
}

TEST_F(KitTest, RealClockPacesTwentyFiveCallbacksASecond) {
  Configure("real", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{}")));
  Port in(kSerial, 1, false);
  ASSERT_EQ(DTAPI_OK, in.Start());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  in.Stop();
  // Two seconds at 25 fps are 50 callbacks; the range leaves room for uneven scheduling.
  EXPECT_GE(in.Frames(), 35);
  EXPECT_LE(in.Frames(), 60);
}

}  // namespace

namespace {

// A first callback that has its process stopped from another thread, as a standard switch does,
// while the start that launched the process has not returned yet: the stop waits for the callback
// thread and nothing is left running. On one processor the raised callback thread runs before the
// start goes on.
TEST_F(KitTest, AProcessStoppedOnItsFirstCallbackEndsCleanly) {
  Configure("real", CardJson(kSerial, 2154, 0, InChannel(0, 1, "{}")));
  cpu_set_t saved;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  // Threads inherit the affinity of the one that creates them, so the callback and stopping
  // threads share this processor as well.
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  for (int i = 0; i < 200; ++i) {
    Port in(kSerial, 1, false);
    std::promise<std::thread> stopper;
    std::atomic<bool> asked{false};
    in.onFrame = [&](DtMxData*) {
      // The exchange lets only the first callback fulfil the promise, as setting it twice would
      // throw. Stop runs on a thread of its own, so the callback can return while Stop waits for
      // it.
      if (!asked.exchange(true)) stopper.set_value(std::thread([&] { in.Stop(); }));
    };
    ASSERT_EQ(DTAPI_OK, in.Start());
    std::thread stopping = stopper.get_future().get();
    stopping.join();
    // The next frame is 40 ms away, so the stop takes effect before a second callback is due.
    EXPECT_EQ(1, in.Frames()) << "round " << i;
  }
  // Gives the thread its processors back, so tests that run later in this process are not held to
  // one.
  sched_setaffinity(0, sizeof saved, &saved);
}

}  // namespace
