// Capturing through the live source from the DekTec capture class over the simulated kit: pictures
// and sound of an FFmpeg generator as FFmpeg makes them, a signal cut filled with generated pictures
// and reported, the buffered input queue, audio-only frames without a device, configuration texts
// and the failures of bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "Base/VxFrameHelpers.h"
#include "Base/VxPropsXML.h"
#include "CoQvLive.h"
#include "DtKitControl.h"
#include "LiveKitTest.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "objbase.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::RecordingCallback;
using corvane::test::RunCommand;

constexpr long long kSerial = 4444444;
constexpr int kPort = 1;
constexpr int kStandard1080i50 = 61;
constexpr int kStandard1080p25 = 66;
constexpr int kStandard1080i5994 = 62;
constexpr int kStandard625i50 = 83;
constexpr HRESULT kNotFoundFile = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);
const std::string kPictures = "testsrc2=size=1920x1080:rate=25";
const std::string kTone = "sine=frequency=997:sample_rate=48000";

std::string Hex(const uint8_t* digest) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) (out += digits[digest[i] >> 4]) += digits[digest[i] & 15];
  return out;
}

// The MD5 of the frame's picture rows (width x 2 bytes of UYVY each).
std::string PictureMd5(IQvFrame* frame) {
  VX_AV_PROPS props{};
  BYTE* video = nullptr;
  FrameInfoGet(&props, frame, nullptr, &video);
  if (!video) return "none";
  const size_t row = static_cast<size_t>(props.vidProps.nWidth) * 2;
  const size_t pitch = props.vidProps.nRowBytes > 0 ? static_cast<size_t>(props.vidProps.nRowBytes) : row;
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (LONG y = 0; y < std::abs(props.vidProps.nHeight); ++y) av_md5_update(md5, video + y * pitch, row);
  uint8_t digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  return Hex(digest);
}

std::vector<std::string> GeneratorHashes(int frames) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -f lavfi -i '" + kPictures + ",format=uyvy422' -frames:v " +
                 std::to_string(frames) + " -f framemd5 -",
             &out);
  std::vector<std::string> hashes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.find_last_of(", ") + 1));
  return hashes;
}

VX_TIME TimeOf(IQvFrame* frame) {
  VX_TIME time{};
  frame->QvTimeGet(&time);
  return time;
}

LONGLONG DataItem(IQvFrame* frame, LPCWSTR name) {
  LONG size = -1;
  LONGLONG value = 0;
  if (FAILED(frame->QvDataGet(CComBSTR(name), &size, &value))) return 0;
  return value;
}

// A 16x8 UYVY frame at 25 frames per second from the frame factory (null when none was made).
CComPtr<IQvFrame> SmallFrame() {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  props.vidProps.dblRate = 25;
  CComPtr<IUnknown> object;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &object.p, nullptr))) return nullptr;
  return CComQIPtr<IQvFrame>(object);
}

// The luma of a packed 4:2:2 picture (Y in the odd bytes), row after row.
std::vector<uint8_t> Luma(IQvFrame* frame, LONG* width) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  QV_VID_PTR planes{};
  frame->QvVideoGetBytesEx(&planes);
  const auto* base = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0]));
  *width = props.vidProps.nWidth;
  std::vector<uint8_t> y;
  if (!base) return y;
  for (LONG row = 0; row < std::abs(props.vidProps.nHeight); ++row)
    for (LONG x = 0; x < props.vidProps.nWidth; ++x) y.push_back(base[row * planes.cbVideoRowBytes[0] + x * 2 + 1]);
  return y;
}

// The generator's picture before its bar: black in the frame's format with `caption` printed on it.
CComPtr<IQvFrame> CaptionPicture(IQvFrame* like, const std::u16string& caption) {
  VX_AV_PROPS props{};
  like->QvAVPropsGet(&props, nullptr);
  props.audProps = VX_AUD_PROPS{};
  CComPtr<IUnknown> made;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &made.p, CComBSTR(u"rgb=true ")))) return nullptr;
  CComQIPtr<IQvFrame> picture(made);
  if (picture)
    picture->QvPrint(CComBSTR(caption.c_str()), 2.0, nullptr, eQvTF_Center,
                     CComBSTR(u"face='Consolas' bg-color='black(128)'"));
  return picture;
}

// The columns in which two pictures of one size differ: the first and how many (-1, 0 when none,
// -1, -1 when they are not comparable).
std::pair<int, int> DifferentColumns(IQvFrame* a, IQvFrame* b) {
  LONG wa = 0, wb = 0;
  const std::vector<uint8_t> ya = Luma(a, &wa), yb = Luma(b, &wb);
  if (wa != wb || ya.size() != yb.size() || ya.empty()) return {-1, -1};
  std::vector<bool> differs(static_cast<size_t>(wa));
  for (size_t i = 0; i < ya.size(); ++i)
    if (ya[i] != yb[i]) differs[i % static_cast<size_t>(wa)] = true;
  int first = -1, count = 0;
  for (size_t x = 0; x < differs.size(); ++x)
    if (differs[x]) {
      if (first < 0) first = static_cast<int>(x);
      ++count;
    }
  return {first, count};
}

class LiveCapture : public corvane::test::LiveKitTest {
 protected:
  // One card with one input playing the generator's pictures and tone as 1080i50, one audio
  // service (two channels), on the manual clock.
  std::string KitConfig() const override { return KitText(kStandard1080i50); }
  static std::string KitText(int standard, const std::string& video = kPictures) {
    return "{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":" + std::to_string(kSerial) +
           ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"in\":true,\"input\":{\"standard\":" +
           std::to_string(standard) + ",\"source\":\"lavfi\",\"audio_services\":1,\"video\":\"" + video +
           "\",\"audio\":\"" + kTone + "\"}}]}]}";
  }
  int m_standard = kStandard1080i50;
  static std::u16string Stat(IQvDevice* source, LPCWSTR key) {
    CComBSTR value;
    XMLParse::PropsGetStr(Live(source)->StatNodeGet(), key, value);
    return value.m_str ? value.m_str : u"";
  }
  // One kit frame, once the card runs the standard (not while it restarts).
  void StepKit() const {
    DtKit::DtKitStandardWait(kSerial, kPort, m_standard);
    DtKit::DtKitClockStep(1);
  }
  // One kit frame, then the source's next frame.
  CComPtr<IQvFrame> StepAndGet(IQvSource* source, LONGLONG wait = 20000000) {
    StepKit();
    CComPtr<IQvFrame> frame;
    source->SourceFrameGet(wait, &frame.p, nullptr);
    return frame;
  }
  // Steps until the capture class has restarted the card after its first frame and gives the
  // restarted card's first frame (a break after the first), or null when none came in a minute.
  // The restart runs on a thread of its own, which a loaded machine delays by any number of the
  // steps; `before` gets the frames until then.
  CComPtr<IQvFrame> StepToTheRestart(IQvSource* source, std::vector<CComPtr<IQvFrame>>* before = nullptr) {
    std::vector<CComPtr<IQvFrame>> earlier;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
      CComPtr<IQvFrame> frame = StepAndGet(source);
      if (!frame) continue;
      if (!earlier.empty() && (TimeOf(frame).eFFlags & eQvF_Break)) {
        if (before) *before = std::move(earlier);
        return frame;
      }
      earlier.push_back(frame);
    }
    return nullptr;
  }
};

TEST_F(LiveCapture, PicturesAndSoundAreTheGeneratorsFrameForFrame) {
  const std::vector<std::string> expected = GeneratorHashes(40);
  ASSERT_EQ(40u, expected.size());
  const std::filesystem::path tone = Dir() / "tone.s32";
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -f lavfi -i " + kTone + " -t 4 -ac 2 -f s32le '" + tone.string() + "'"));
  std::ifstream in(tone, std::ios::binary);
  const std::string toneBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int32_t> sound(toneBytes.size() / 4);
  std::memcpy(sound.data(), toneBytes.data(), sound.size() * 4);
  for (const int standard : {kStandard1080i50, kStandard1080p25}) {
    SCOPED_TRACE(standard);
    m_standard = standard;
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(KitText(standard), &error)) << error;
    CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}});
    ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
    ASSERT_EQ(S_OK, device->DeviceOpen(nullptr, nullptr));
    CComQIPtr<IQvSource> source(device);
    ASSERT_TRUE(source);
    // The capture class restarts the card after its first frame: the frame after it is a break,
    // and from it on the pictures are the generator's in order, timed on the frame grid.
    std::vector<CComPtr<IQvFrame>> before;
    const CComPtr<IQvFrame> restarted = StepToTheRestart(source, &before);
    ASSERT_TRUE(restarted) << "the card did not restart";
    EXPECT_TRUE(TimeOf(before[0]).eFFlags & eQvF_Break);
    std::vector<CComPtr<IQvFrame>> frames = {restarted};
    for (int n = 0; n < 20; ++n)
      if (CComPtr<IQvFrame> frame = StepAndGet(source)) frames.push_back(frame);
    ASSERT_GE(frames.size(), 12u);
    const std::string first = PictureMd5(frames[0]);
    size_t offset = 0;
    while (offset < expected.size() && expected[offset] != first) ++offset;
    ASSERT_LT(offset, expected.size()) << "the first picture after the switch is not the generator's";
    const LONGLONG t0 = TimeOf(frames[0]).rtStartTime;
    EXPECT_EQ(0, t0 % 400000);
    std::vector<int32_t> got;
    for (size_t i = 0; i < frames.size() && offset + i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(expected[offset + i], PictureMd5(frames[i]));
      const VX_TIME time = TimeOf(frames[i]);
      EXPECT_EQ(t0 + static_cast<LONGLONG>(i) * 400000, time.rtStartTime);
      if (i > 0) {
        EXPECT_FALSE(time.eFFlags & eQvF_Break);
      }
      EXPECT_EQ(1, DataItem(frames[i], u"NVSG"));
      VX_AV_PROPS props{};
      LONG samples = 0;
      BYTE* audio = nullptr;
      FrameInfoGet(&props, frames[i], &samples, nullptr, &audio);
      EXPECT_EQ(1920, samples);
      ASSERT_EQ(2, props.audProps.nChannels);
      ASSERT_EQ(32, props.audProps.nBitsPerSample);
      const size_t at = got.size();
      got.resize(at + static_cast<size_t>(samples) * 2);
      std::memcpy(got.data() + at, audio, static_cast<size_t>(samples) * 2 * 4);
    }
    // The sound: the generator's samples without a gap from wherever the capture began.
    size_t soundAt = 0;
    while (soundAt + got.size() <= sound.size() && (sound[soundAt] != got[0] || sound[soundAt + 1] != got[1])) soundAt += 2;
    ASSERT_LE(soundAt + got.size(), sound.size()) << "the captured sound is not the generator's";
    size_t mismatches = 0;
    for (size_t i = 0; i < got.size(); ++i) mismatches += got[i] != sound[soundAt + i];
    EXPECT_EQ(0u, mismatches);
    EXPECT_EQ(S_OK, device->DeviceClose());
    EXPECT_EQ(eVxTS_None, Live(device)->ThreadStateGet());
  }
}

TEST_F(LiveCapture, At2997EveryFiveFramesCarry8008Samples) {
  m_standard = kStandard1080i5994;
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(KitText(m_standard), &error)) << error;
  CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}});
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvSource> source(device);
  // Counted from the restart after the first frame.
  std::vector<CComPtr<IQvFrame>> frames = {StepToTheRestart(source)};
  ASSERT_TRUE(frames[0]) << "the card did not restart";
  for (int n = 0; n < 24; ++n)
    if (CComPtr<IQvFrame> frame = StepAndGet(source)) frames.push_back(frame);
  std::vector<LONG> counts;
  for (IQvFrame* frame : frames) {
    VX_AV_PROPS props{};
    LONG samples = 0;
    frame->QvAVPropsGet(&props, &samples);
    counts.push_back(samples);
  }
  ASSERT_GE(counts.size(), 15u);
  for (size_t i = 0; i + 5 <= counts.size(); ++i) {
    LONG sum = 0;
    for (size_t k = i; k < i + 5; ++k) sum += counts[k];
    EXPECT_EQ(8008, sum) << i;
  }
  EXPECT_EQ(S_OK, device->DeviceClose());
}

// The generator's tone as the kit plays it (32-bit stereo), `count` samples from sample `start`.
std::vector<int32_t> ToneSamples(long long start, long long count) {
  std::string bytes;
  RunCommand("ffmpeg -nostdin -v error -f lavfi -i '" + kTone +
                 ",aformat=sample_fmts=s32:sample_rates=48000:channel_layouts=stereo,atrim=start_sample=" +
                 std::to_string(start) + ":end_sample=" + std::to_string(start + count) + "' -f s32le -",
             &bytes);
  std::vector<int32_t> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

// Ten minutes of kit time, stepped frame by frame on the kit's clock as fast as the source takes
// them (a free-running clock would run the card ahead of a live reader, which then drops frames):
// every frame after the start-up switch carries 1920 samples, and the first and last minute are the
// generator's tone without a gap. An input with sound only keeps it quick.
TEST_F(LiveCapture, TenMinutesOfKitTimeCarry1920SamplesAFrameAndTheGeneratorsTone) {
  constexpr size_t kFrames = 15000;  // 10 minutes at 25 frames a second
  constexpr size_t kMinute = 1500;
  m_standard = kStandard625i50;
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(KitText(m_standard, ""), &error)) << error;
  CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}, {u"ext_audio.enabled", u"false"}});
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvSource> source(device);
  ASSERT_TRUE(StepToTheRestart(source)) << "the card did not restart";
  // Counted from the frame after the switch.
  std::vector<int32_t> first, last;
  first.reserve(kMinute * 1920 * 2);
  last.reserve(kMinute * 1920 * 2);
  long long total = 0;
  size_t wrong = 0, breaks = 0, missing = 0;
  for (size_t i = 0; i < kFrames; ++i) {
    CComPtr<IQvFrame> frame = StepAndGet(source);
    if (!frame) {
      ++missing;
      continue;
    }
    VX_AV_PROPS props{};
    LONG samples = 0;
    BYTE* audio = nullptr;
    FrameInfoGet(&props, frame, &samples, nullptr, &audio);
    total += samples;
    wrong += samples != 1920;
    breaks += (TimeOf(frame).eFFlags & eQvF_Break) != 0;
    std::vector<int32_t>* keep = i < kMinute ? &first : i >= kFrames - kMinute ? &last : nullptr;
    if (keep && audio && props.audProps.nChannels == 2) {
      const size_t at = keep->size();
      keep->resize(at + static_cast<size_t>(samples) * 2);
      std::memcpy(keep->data() + at, audio, static_cast<size_t>(samples) * 8);
    }
  }
  EXPECT_EQ(0u, missing);
  EXPECT_EQ(0u, wrong);
  EXPECT_EQ(0u, breaks);
  EXPECT_EQ(28800000, total);
  ASSERT_EQ(kMinute * 1920 * 2, first.size());
  ASSERT_EQ(kMinute * 1920 * 2, last.size());
  // Where the tone stood at the first counted frame (the card restarted it at the switch).
  const std::vector<int32_t> opening = ToneSamples(0, 48000 * 2);
  long long at = -1;
  for (size_t s = 0; s + 1920 * 2 <= opening.size() && at < 0; s += 2)
    if (std::equal(first.begin(), first.begin() + 1920 * 2, opening.begin() + static_cast<long>(s)))
      at = static_cast<long long>(s / 2);
  ASSERT_GE(at, 0) << "the first counted frame's sound is not the generator's";
  EXPECT_TRUE(first == ToneSamples(at, static_cast<long long>(kMinute) * 1920)) << "first minute";
  EXPECT_TRUE(last == ToneSamples(at + static_cast<long long>(kFrames - kMinute) * 1920,
                                  static_cast<long long>(kMinute) * 1920))
      << "last minute";
  EXPECT_EQ(S_OK, device->DeviceClose());
}

// The luma PSNR of a 1280x720 I420 frame against the best-matching picture of the reference.
double BestLumaPsnr(IQvFrame* frame, const std::string& reference, size_t pictures) {
  VX_AV_PROPS props{};
  BYTE* video = nullptr;
  FrameInfoGet(&props, frame, nullptr, &video);
  if (!video || props.vidProps.nWidth != 1280 || std::abs(props.vidProps.nHeight) != 720) return 0;
  const size_t pitch = props.vidProps.nRowBytes > 0 ? static_cast<size_t>(props.vidProps.nRowBytes) : 1280;
  const size_t pictureBytes = 1280 * 720 * 3 / 2;
  double best = 0;
  for (size_t p = 0; p < pictures; ++p) {
    const auto* ref = reinterpret_cast<const uint8_t*>(reference.data()) + p * pictureBytes;
    double sum = 0;
    for (size_t y = 0; y < 720; ++y)
      for (size_t x = 0; x < 1280; ++x) {
        const double d = static_cast<double>(video[y * pitch + x]) - ref[y * 1280 + x];
        sum += d * d;
      }
    const double mse = sum / (1280.0 * 720.0);
    best = std::max(best, mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
  }
  return best;
}

TEST_F(LiveCapture, ARequestFor720pI420IsConvertedCloseToFFmpegsScaling) {
  CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}});
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvSource> source(device);
  ASSERT_TRUE(StepToTheRestart(source)) << "the card did not restart";
  std::string reference;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -f lavfi -i '" + kPictures +
                             "' -frames:v 40 -vf scale=1280:720 -pix_fmt yuv420p -f rawvideo -",
                         &reference));
  const size_t pictures = reference.size() / (1280 * 720 * 3 / 2);
  ASSERT_EQ(40u, pictures);
  VX_AV_PROPS wanted{};
  wanted.vidProps.fccType = eQvCC_I420;
  wanted.vidProps.nWidth = 1280;
  wanted.vidProps.nHeight = 720;
  wanted.vidProps.dblRate = 25;
  wanted.vidProps.eInterlace = eVxI_Progressive;
  int checked = 0;
  for (int n = 0; n < 12; ++n) {
    StepKit();
    VX_AV_PROPS request = wanted;
    CComPtr<IQvFrame> frame;
    if (FAILED(source->SourceFrameConvertedGet(&request, 20000000, &frame.p, nullptr)) || !frame) continue;
    SCOPED_TRACE(n);
    EXPECT_GT(BestLumaPsnr(frame, reference, pictures), 35.0);
    ++checked;
  }
  EXPECT_GE(checked, 6);
  EXPECT_EQ(S_OK, device->DeviceClose());
}

TEST_F(LiveCapture, RealClockASignalCutIsFilledWithGeneratedPicturesAndReported) {
  // The card runs on the real clock: generated pictures fill real time slots, and the input's
  // frames must line up with them again when the signal returns.
  DtKit::DtKitClockSet(DtKit::DtKitClock::Real);
  // The input's pictures of its first 4.8 seconds, made meanwhile.
  std::future<std::vector<std::string>> generator = std::async(std::launch::async, GeneratorHashes, 120);
  CComPtr<IQvDevice> device = Source({{u"no_signal.max_wait_msec", u"40"},
                                      {u"no_signal.force_animation", u"true"},
                                      {u"on_event.callback_sync", u"true"}});
  CComPtr<RecordingCallback> callback = RecordingCallback::Make();
  CComQIPtr<IQvObject> object(device);
  ASSERT_EQ(S_OK, object->QvCallbackSet(callback, 0));
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvSource> source(device);
  auto next = [&]() {
    CComPtr<IQvFrame> frame;
    const auto t0 = std::chrono::steady_clock::now();
    source->SourceFrameGet(20000000, &frame.p, nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    return frame;
  };
  // The capture class's start-up switch may itself be long enough to be filled: counted from here.
  for (int n = 0; n < 10; ++n) next();
  const std::u16string countsText = Stat(device, u"no_signal.counts");
  const int countsBefore = std::atoi(std::string(countsText.begin(), countsText.end()).c_str());
  const size_t eventsBefore = callback->events.size();
  ASSERT_TRUE(DtKit::DtKitInputSignalSet(kSerial, kPort, false));
  const auto cut = std::chrono::steady_clock::now();
  CComPtr<IQvFrame> generated;
  for (int n = 0; n < 50 && !generated; ++n)
    if (CComPtr<IQvFrame> frame = next(); frame && DataItem(frame, u"NVSG") == -1) generated = frame;
  ASSERT_TRUE(generated) << "no generated picture after the cut";
  // Within the 40 ms wait and a frame, after the frames the reader still held (wide bounds).
  EXPECT_LT(std::chrono::steady_clock::now() - cut, std::chrono::seconds(2));
  EXPECT_TRUE(TimeOf(generated).eFFlags & eQvF_AddedFrame);
  VX_AV_PROPS props{};
  generated->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(1920, props.vidProps.nWidth);
  EXPECT_EQ(1080, props.vidProps.nHeight);
  // The input's name, its last format and "No video signal" on black, and a 16-pixel bar that moves
  // 4 pixels a frame: the only columns in which two generated pictures differ from that caption.
  CComBSTR name;
  ASSERT_EQ(S_OK, device->DeviceGetByIndex(eQvDT_Video, 0, &name, nullptr));
  const CComPtr<IQvFrame> captioned =
      CaptionPicture(generated, u" " + std::u16string(name.m_str) + u" \nHD1080-50i \n No video signal ");
  ASSERT_TRUE(captioned);
  const auto [left, width] = DifferentColumns(generated, captioned);
  EXPECT_EQ(16, width);
  CComPtr<IQvFrame> following = next();
  ASSERT_TRUE(following);
  ASSERT_EQ(-1, DataItem(following, u"NVSG"));
  const auto [nextLeft, nextWidth] = DifferentColumns(following, captioned);
  EXPECT_EQ(16, nextWidth);
  // 4 pixels a frame: a frame put over one that was not taken in time moves it on once more.
  const LONGLONG frames = (TimeOf(following).rtStartTime - TimeOf(generated).rtStartTime) / 400000;
  EXPECT_GE(frames, 1);
  EXPECT_EQ(left + 4 * frames, nextLeft);
  EXPECT_EQ(u"false", Stat(device, u"signal_ok"));
  const std::u16string counts = std::u16string(u"") + static_cast<char16_t>(u'0' + countsBefore + 1);
  EXPECT_EQ(counts, Stat(device, u"no_signal.counts"));
  ASSERT_GT(callback->events.size(), eventsBefore);
  EXPECT_EQ(u"no_signal=true", callback->events[eventsBefore]);
  CComBSTR cutFlag;
  XMLParse::PropsGetStr(Live(device)->m_pXMLProps, u"stat::signal_ok", cutFlag);
  EXPECT_EQ(u"false", std::u16string(cutFlag.m_str ? cutFlag.m_str : u""));
  for (int n = 0; n < 5; ++n) next();
  EXPECT_EQ(1, std::count(callback->events.begin() + static_cast<long>(eventsBefore), callback->events.end(),
                          std::u16string(u"no_signal=true")));

  ASSERT_TRUE(DtKit::DtKitInputSignalSet(kSerial, kPort, true));
  CComPtr<IQvFrame> real;
  std::string seen;
  for (int n = 0; n < 100 && !real; ++n) {
    CComPtr<IQvFrame> frame = next();
    seen += frame ? std::to_string(DataItem(frame, u"NVSG")) + " " : "none ";
    if (frame && DataItem(frame, u"NVSG") == 1) real = frame;
  }
  ASSERT_TRUE(real) << "the signal did not come back: " << seen;
  EXPECT_TRUE(TimeOf(real).eFFlags & eQvF_Break);
  // A picture of the input again (the card plays on while the signal is cut).
  const std::vector<std::string> hashes = generator.get();
  EXPECT_NE(hashes.end(), std::find(hashes.begin(), hashes.end(), PictureMd5(real)));
  EXPECT_EQ(u"no_signal=false", callback->events.back());
  EXPECT_EQ(counts, Stat(device, u"no_signal.counts"));
  EXPECT_EQ(u"true", Stat(device, u"signal_ok"));
  CComBSTR flag;
  XMLParse::PropsGetStr(Live(device)->m_pXMLProps, u"stat::signal_ok", flag);
  EXPECT_EQ(u"true", std::u16string(flag.m_str ? flag.m_str : u""));
  object->QvCallbackSet(nullptr, 0);
  EXPECT_EQ(S_OK, device->DeviceClose());
}

// Two inputs of one card in different formats: 1080i50 and 625i50.
class LiveCaptureTwoInputs : public LiveCapture {
 protected:
  std::string KitConfig() const override {
    auto input = [](int port, int standard, const std::string& video) {
      return "{\"index\":" + std::to_string(port - 1) + ",\"port\":" + std::to_string(port) +
             ",\"in\":true,\"input\":{\"standard\":" + std::to_string(standard) +
             ",\"source\":\"lavfi\",\"audio_services\":1,\"video\":\"" + video + "\",\"audio\":\"" + kTone + "\"}}";
    };
    return "{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":" + std::to_string(kSerial) +
           ",\"type\":2154,\"subtype\":0,\"channels\":[" + input(1, kStandard1080i50, kPictures) + "," +
           input(2, kStandard625i50, "testsrc2=size=720x576:rate=25") + "]}]}";
  }
};

// The no-signal state belongs to the input: after a change of input, the new one's first generated
// picture is not made in the format of the last picture of the input before.
TEST_F(LiveCaptureTwoInputs, AChangeOfInputForgetsTheNoSignalStateOfTheOldOne) {
  CComPtr<IQvDevice> device = Source({{u"no_signal.max_wait_msec", u"40"}, {u"ext_audio.enabled", u"false"}});
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvSource> source(device);
  CComPtr<IQvFrame> real = StepAndGet(source);
  ASSERT_TRUE(real);
  ASSERT_EQ(1, DataItem(real, u"NVSG"));
  VX_AV_PROPS props{};
  real->QvAVPropsGet(&props, nullptr);
  ASSERT_EQ(1920, props.vidProps.nWidth);
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 1, nullptr));
  // The clock stands still: the second input's first request is filled with a generated picture.
  CComPtr<IQvFrame> generated;
  source->SourceFrameGet(20000000, &generated.p, nullptr);
  ASSERT_TRUE(generated);
  ASSERT_EQ(-1, DataItem(generated, u"NVSG"));
  generated->QvAVPropsGet(&props, nullptr);
  // The new input tells no format before its first frame: the generator's default 1080 59.94i.
  EXPECT_EQ(eVxVF_HD1080_5994i, props.vidProps.eVideoFormat);
  EXPECT_NEAR(30000.0 / 1001.0, props.vidProps.dblRate, 1e-6);
  EXPECT_EQ(S_OK, device->DeviceClose());
}

TEST_F(LiveCapture, RealClockTheBufferedQueueKeepsTwoFramesAndRequestsWaitTheirBound) {
  CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}, {u"ext_audio.enabled", u"false"}});
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, CComBSTR(u"stabilize_fps=true")));
  CCoQvLive* live = Live(device);
  ASSERT_TRUE(live->PackerGet());
  std::vector<CComPtr<IQvFrame>> made;
  for (int n = 0; n < 3; ++n) {
    made.push_back(SmallFrame());
    ASSERT_TRUE(made.back());
  }
  EXPECT_EQ(1u, live->_FrameToDeq(made[0]));
  EXPECT_EQ(2u, live->_FrameToDeq(made[1]));
  EXPECT_EQ(2u, live->_FrameToDeq(made[2]));  // the oldest went
  EXPECT_EQ(u"1", Stat(device, u"buffers.overflow"));
  EXPECT_EQ(u"1", Stat(device, u"buffers.max"));
  EXPECT_TRUE(TimeOf(made[1]).eFFlags & eQvF_Break);
  // Requests take the queued frames, then wait: the clock is not stepped, so no frame comes.
  CComQIPtr<IQvSource> source(device);
  for (int n = 1; n <= 2; ++n) {
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, source->SourceFrameGet(400000, &frame.p, nullptr));
    EXPECT_EQ(made[static_cast<size_t>(n)].p, frame.p);
  }
  struct Case {
    LONGLONG wait;
    int minMs, maxMs;
  };
  for (const Case& c : {Case{400000, 30, 500}, Case{0, 900, 3000}}) {
    SCOPED_TRACE(c.wait);
    CComPtr<IQvFrame> frame;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(kTimeout, source->SourceFrameGet(c.wait, &frame.p, nullptr));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
  }
  EXPECT_EQ(eVxTS_Running, live->ThreadStateGet());
  // Buffering switched off: requests read the device again, and the thread, which would take
  // every other frame from them, ends (its pass waits for the device for a bounded time).
  EXPECT_EQ(S_FALSE, device->DeviceSet(eQvDT_Video, 0, CComBSTR(u"stabilize_fps=false")));
  EXPECT_FALSE(live->PackerGet());
  const auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (live->ThreadStateGet() != eVxTS_None && std::chrono::steady_clock::now() < stop) Sleep(10);
  EXPECT_EQ(eVxTS_None, live->ThreadStateGet());
  // Buffered again: the first request starts the thread anew.
  EXPECT_EQ(S_FALSE, device->DeviceSet(eQvDT_Video, 0, CComBSTR(u"stabilize_fps=true")));
  CComPtr<IQvFrame> none;
  EXPECT_EQ(kTimeout, source->SourceFrameGet(400000, &none.p, nullptr));
  EXPECT_EQ(eVxTS_Running, live->ThreadStateGet());
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(S_OK, device->DeviceClose());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(eVxTS_None, live->ThreadStateGet());
  EXPECT_EQ(0u, live->QueueSizeGet());
}

TEST_F(LiveCapture, RealClockResetBuffersEmptiesTheQueueOnTheThreadsNextPass) {
  CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}});
  ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0, CComBSTR(u"stabilize_fps=true")));
  CCoQvLive* live = Live(device);
  for (int n = 0; n < 3; ++n) {
    CComPtr<IQvFrame> frame = SmallFrame();
    ASSERT_TRUE(frame);
    live->_FrameToDeq(frame);
  }
  // The first buffered request starts the thread and takes one of the two queued frames.
  CComQIPtr<IQvSource> source(device);
  CComPtr<IQvFrame> frame;
  ASSERT_EQ(S_OK, source->SourceFrameGet(400000, &frame.p, nullptr));
  XMLParse::PropsStringSet(live->m_pXMLProps, u"reset_buffers", u"true", true, false);
  // The thread reads the request at the start of a pass and acts on it when that pass's kit frame
  // has come.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (XMLParse::PropsAttrHas(live->m_pXMLProps, u"reset_buffers") && std::chrono::steady_clock::now() < end) {
    DtKit::DtKitClockStep(1, 200);
    Sleep(20);
  }
  EXPECT_FALSE(XMLParse::PropsAttrHas(live->m_pXMLProps, u"reset_buffers"));
  for (int w = 0; w < 100 && Stat(device, u"buffers.reset").empty(); ++w) {
    DtKit::DtKitClockStep(1, 200);
    Sleep(20);
  }
  // What the queue held then: the frame left by the request, or two once the packer added one.
  const std::u16string reset = Stat(device, u"buffers.reset");
  EXPECT_TRUE(reset == u"1" || reset == u"2") << std::string(reset.begin(), reset.end());
  EXPECT_EQ(S_OK, device->DeviceClose());
}

TEST_F(LiveCapture, RealClockWithoutADeviceRequestsGetAudioOnlyFrames) {
  CComPtr<IQvDevice> device = Source();
  CComQIPtr<IQvSource> source(device);
  for (LONGLONG n = 0; n < 4; ++n) {
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, source->SourceFrameGet(0, &frame.p, nullptr));
    const VX_TIME time = TimeOf(frame);
    EXPECT_EQ(n * 150000, time.rtStartTime);
    EXPECT_EQ((n + 1) * 150000, time.rtEndTime);
    EXPECT_EQ(n == 0, (time.eFFlags & eQvF_Break) != 0);
    EXPECT_TRUE(time.eFFlags & eQvF_Live);
  }
  XMLParse::PropsStringSet(Live(device)->m_pXMLProps, u"ext_audio.enabled", u"false", true, false);
  CComPtr<IQvFrame> frame;
  EXPECT_EQ(static_cast<HRESULT>(0x800710D2), source->SourceFrameGet(0, &frame.p, nullptr));
}

TEST_F(LiveCapture, TheConfigurationTextDescribesReopensAndRefusesUnknownNames) {
  CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}});
  CComBSTR name;
  ASSERT_EQ(S_OK, device->DeviceGetByIndex(eQvDT_Video, 0, &name, nullptr));
  {
    LogCapture log;
    EXPECT_EQ(kNotFoundFile, device->DeviceOpen(CComBSTR(u"video::name='No such input'"), nullptr));
    EXPECT_EQ(1u, log.Matching(u"Video Device:No such input NOT FOUND").size());
  }
  {
    LogCapture log;
    const std::u16string config = u"video::name='" + std::u16string(name.m_str) + u"' audio::name='No such line'";
    EXPECT_EQ(S_OK, device->DeviceOpen(CComBSTR(config.c_str()), nullptr));
    EXPECT_EQ(1u, log.Matching(u"Audio Device:No such line NOT FOUND").size());
  }
  LONG index = -1;
  CComBSTR active;
  ASSERT_EQ(S_OK, device->DeviceGet(eQvDT_Video, &index, &active));
  EXPECT_EQ(0, index);
  CComBSTR all;
  ASSERT_EQ(S_OK, device->DeviceGet(eQvDT_All, nullptr, &all));
  XMLNodePtr described;
  ParamNodeFromText(described, all);
  CComBSTR described_name;
  XMLParse::PropsGetStr(described, u"video::name", described_name);
  EXPECT_EQ(std::u16string(name.m_str), std::u16string(described_name.m_str ? described_name.m_str : u""));
  // Closed and opened without a configuration: the same input again.
  EXPECT_EQ(S_OK, device->DeviceClose());
  EXPECT_EQ(static_cast<HRESULT>(0x800710D2), device->DeviceGet(eQvDT_Video, &index, &active));
  EXPECT_EQ(S_OK, device->DeviceClose());
  ASSERT_EQ(S_OK, device->DeviceOpen(nullptr, nullptr));
  active.Empty();
  ASSERT_EQ(S_OK, device->DeviceGet(eQvDT_Video, &index, &active));
  EXPECT_EQ(std::u16string(name.m_str), std::u16string(active.m_str));
  // An external audio input that no capture module knows fails the open with the slot's answer.
  {
    LogCapture log;
    const std::u16string config = u"video::name='" + std::u16string(name.m_str) + u"' ext_audio::name='No such input'";
    EXPECT_EQ(static_cast<HRESULT>(0x80070490), device->DeviceOpen(CComBSTR(config.c_str()), nullptr));
    EXPECT_FALSE(log.Matching(u"CaptureStart FAILED").empty());
  }
  // Unknown external audio inputs and links fail with the list's own answer.
  EXPECT_TRUE(FAILED(device->DeviceSet(eQvDT_ExtAudio, 999, nullptr)));
  EXPECT_TRUE(FAILED(device->DeviceSet(eQvDT_TsLink, 999, nullptr)));
  EXPECT_EQ(S_OK, device->DeviceSet(eQvDT_ExtAudio_2, 0, nullptr));
  EXPECT_EQ(S_OK, device->DeviceClose());
}

TEST_F(LiveCapture, RealClockARemovedCardFailsEachRequestWithinItsWait) {
  // Direct requests fail once the card is gone. Buffered ones are answered by the packer's repeats
  // of the last picture for up to packer.dup_frames.max_msec, then time out; each returns within
  // its wait.
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "direct");
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(KitConfig(), &error)) << error;
    CComPtr<IQvDevice> device = Source({{u"no_signal.enabled", u"false"}, {u"ext_audio.enabled", u"false"}});
    ASSERT_EQ(S_OK, device->DeviceSet(eQvDT_Video, 0,
                                      buffered ? CComBSTR(u"stabilize_fps=true packer.dup_frames.max_msec=300")
                                               : CComBSTR()));
    CComQIPtr<IQvSource> source(device);
    for (int n = 0; n < 4; ++n) StepAndGet(source, 4000000);
    ASSERT_TRUE(DtKit::DtKitCardRemove(kSerial));
    HRESULT last = S_OK;
    int failures = 0;
    for (int n = 0; n < 60 && failures < 3; ++n) {
      CComPtr<IQvFrame> frame;
      const auto t0 = std::chrono::steady_clock::now();
      last = source->SourceFrameGet(2000000, &frame.p, nullptr);
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
      EXPECT_EQ(SUCCEEDED(last), frame != nullptr);
      failures = FAILED(last) ? failures + 1 : 0;
    }
    EXPECT_EQ(3, failures);
    if (buffered) {
      EXPECT_EQ(kTimeout, last);
    }
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, device->DeviceClose());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(eVxTS_None, Live(device)->ThreadStateGet());
  }
}

}  // namespace
