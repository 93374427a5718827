// The mixer in push mode as a user sets it up: 1080i50 over a black background, two file streams
// of ffmpeg clips (a test pattern with a 440 Hz tone, colour bars without sound) on the left and
// right halves, frames taken by an output channel. Each half matches ffmpeg's scale and overlay of
// a clip frame onto black, the sound is the tone's, the starts step by one frame with a break on
// the first only, the step statistics are written, and an element moving over one second passes
// through the frames in between.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "MixerTest.h"

namespace {
using namespace mixer_test;

constexpr LONG kW = 1920, kH = 1080, kHalf = 960;

// A UYVY picture's rows of one half (left: x 0..959), as bytes.
using Half = std::vector<BYTE>;

Half HalfOf(IQvFrame* frame, bool left) {
  QV_VID_PTR planes{};
  if (!frame || FAILED(frame->QvVideoGetBytesEx(&planes)) || !planes.lpVideoPlanes[0]) return {};
  Half half;
  half.reserve(size_t(kHalf) * 2 * kH);
  for (LONG y = 0; y < kH; ++y) {
    const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                      ptrdiff_t(y) * planes.cbVideoRowBytes[0] + (left ? 0 : kHalf * 2);
    half.insert(half.end(), row, row + kHalf * 2);
  }
  return half;
}

double Psnr(const Half& a, const Half& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

double Rms(const std::vector<SHORT>& samples) {
  double sum = 0;
  for (SHORT s : samples) sum += double(s) * s;
  return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

std::vector<SHORT> Sound(IQvFrame* frame) {
  LONG bytes = 0;
  LONGLONG audio = 0;
  frame->QvAudioGetBytes(&bytes, &audio);
  const SHORT* s = reinterpret_cast<const SHORT*>(static_cast<uintptr_t>(audio));
  return audio ? std::vector<SHORT>(s, s + bytes / 2) : std::vector<SHORT>();
}

// The first column (from the left) of a middle row whose luma is above black.
LONG FirstShown(IQvFrame* frame) {
  QV_VID_PTR planes{};
  if (!frame || FAILED(frame->QvVideoGetBytesEx(&planes))) return -1;
  const BYTE* row = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(planes.lpVideoPlanes[0])) +
                    ptrdiff_t(kH / 2) * planes.cbVideoRowBytes[0];
  for (LONG x = 0; x < kW; ++x)
    if (row[2 * x + 1] > 0x30) return x;
  return -1;
}

class MixerPushClipsRealClockTest : public MixerTest {
 protected:
  static std::filesystem::path Dir() {
    static const std::filesystem::path dir = corvane::test::MakeTempDir("push-clips");
    return dir;
  }
  // Makes `file` with ffmpeg `args` once.
  static std::string Made(const std::string& name, const std::string& args) {
    const std::filesystem::path file = Dir() / name;
    if (!std::filesystem::exists(file)) {
      EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y " + args + " '" + file.string() + "'"));
    }
    return file.string();
  }
  static std::string Pattern() {
    return Made("pattern.mov",
                "-f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i aevalsrc='0.1*sin(2*PI*440*t)|0.1*sin(2*PI*440*t)':s=48000 "
                "-t 0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le");
  }
  static std::string Bars() {
    return Made("bars.mov", "-f lavfi -i smptehdbars=size=640x360:rate=25 -t 0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  }
  // ffmpeg's picture of `clip` scaled to a half and laid onto black, as the half's UYVY rows; one
  // per clip frame (the raw file goes once read).
  static std::vector<Half> Reference(const std::string& clip, bool left) {
    const std::string x = left ? "0" : "960";
    const std::string raw = Made(std::string(left ? "left" : "right") + ".uyvy",
                                 "-i '" + clip + "' -f lavfi -i color=black:size=1920x1080:rate=25 -filter_complex "
                                 "\"[0:v]scale=960:1080,format=yuv422p[s];[1:v]format=yuv422p[b];[b][s]overlay=x=" + x +
                                 ":shortest=1,crop=960:1080:" + x + ":0,format=uyvy422\" -f rawvideo");
    std::vector<Half> halves;
    {
      std::ifstream in(raw, std::ios::binary);
      Half half(size_t(kHalf) * 2 * kH);
      while (in.read(reinterpret_cast<char*>(half.data()), std::streamsize(half.size()))) halves.push_back(half);
    }
    std::filesystem::remove(raw);
    return halves;
  }
  // The best PSNR of the half against any of the clip's reference frames.
  static double BestPsnr(const Half& half, const std::vector<Half>& references) {
    double best = 0;
    for (const Half& r : references) best = std::max(best, Psnr(half, r));
    return best;
  }
  CComPtr<CComObject<CCoVxMixer>> MakeMixer() {
    RegistryDword(u"sync_mode", 0);
    auto mixer = Make();
    LONG count = 0;
    mixer->FormatVideoGetCount(eVxFT_Convert, &count);
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      VX_VID_PROPS row{};
      if (mixer->FormatVideoGetByIndex(eVxFT_Convert, i, &row, &name) == S_OK && row.eVideoFormat == eVxVF_HD1080_50i) {
        row.nRowBytes = 0;
        EXPECT_HR(S_OK, mixer->FormatVideoSet(eVxFT_Convert, &row));
        break;
      }
    }
    EXPECT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"black"), nullptr, nullptr, 0.0));
    const std::u16string pattern = std::filesystem::path(Pattern()).u16string(), bars = std::filesystem::path(Bars()).u16string();
    EXPECT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s1"), nullptr, CComBSTR(pattern.c_str()), nullptr, &pattern_.p, 0.0));
    EXPECT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"s2"), nullptr, CComBSTR(bars.c_str()), nullptr, &bars_.p, 0.0));
    VxScenes::CoElement* foreground = mixer->ActiveSceneGet_I().Peek()->ElementNodeGet(u"foreground", true).Peek();
    for (const auto& [id, props] : {std::pair{u"v1", u"stream_id=s1 x=-0.25 w=0.5 audio_gain=0"},
                                    std::pair{u"v2", u"stream_id=s2 x=0.25 w=0.5 audio_gain=0"}}) {
      CComPtr<IVxElement> child;
      EXPECT_HR(S_OK, foreground->ElementsAdd(CComBSTR(id), CComBSTR(u"video"), CComBSTR(props), &child, 0));
      if (!left_) left_ = VxScenes::CoElement::FromUnknown(child);
    }
    mixer->Sender_ChannelAdd_I(frames_, CComBSTR(u"out"), CComBSTR(u"rate_control=0"));
    return mixer;
  }
  CComPtr<Frames> frames_ = Frames::Make();
  CComPtr<IVxItem> pattern_, bars_;
  VxScenes::CoElement* left_ = nullptr;
};

TEST_F(MixerPushClipsRealClockTest, TwoClipsSideBySideMatchFfmpegAndCarryTheTone) {
  const std::vector<Half> left = Reference(Pattern(), true), right = Reference(Bars(), false);
  ASSERT_EQ(10u, left.size());
  ASSERT_EQ(10u, right.size());
  auto mixer = MakeMixer();
  ASSERT_HR(S_OK, mixer->FilePlayStart());
  // The first frames go out while the files start (more of them on a loaded machine); from the
  // first that shows the clips on, each half is ffmpeg's layout of a clip frame, the starts step by
  // one frame and nothing breaks.
  constexpr size_t kStartLimit = 50, kAfter = 6;
  std::vector<CComPtr<IQvFrame>> taken;
  size_t shown = kStartLimit;
  for (size_t i = 0; i < kStartLimit && (shown == kStartLimit || i < shown + kAfter); ++i) {
    CComPtr<IQvFrame> frame = frames_->Wait(i);
    ASSERT_TRUE(frame) << i;
    taken.push_back(frame);
    if (shown == kStartLimit && BestPsnr(HalfOf(frame, true), left) >= 38.0) shown = i;
  }
  ASSERT_LT(shown, kStartLimit) << "no frame shows the clips";
  VX_TIME start{};
  taken[0]->QvTimeGet(&start);
  EXPECT_NE(0, start.eFFlags & eQvF_Break);
  for (size_t i = shown; i < taken.size(); ++i) {
    if ((i - shown) % 3 == 0) {
      EXPECT_GE(BestPsnr(HalfOf(taken[i], true), left), 38.0) << i;
      EXPECT_GE(BestPsnr(HalfOf(taken[i], false), right), 38.0) << i;
    }
    if (i == shown) continue;
    VX_TIME time{}, before{};
    taken[i]->QvTimeGet(&time);
    taken[i - 1]->QvTimeGet(&before);
    EXPECT_EQ(400'000, time.rtStartTime - before.rtStartTime) << i;
    EXPECT_EQ(0, time.eFFlags & eQvF_Break) << i;
  }
  // The tone alone: the bars are silent and the inputs' full levels leave the background out.
  std::vector<SHORT> mixed;
  for (size_t i = shown; i < taken.size(); ++i) {
    const std::vector<SHORT> s = Sound(taken[i]);
    mixed.insert(mixed.end(), s.begin(), s.end());
  }
  const double tone = 0.1 / std::sqrt(2.0) * 32767;
  EXPECT_NEAR(0.0, 20 * std::log10(Rms(mixed) / tone), 0.5);
  for (const char16_t* key : {u"stat::mix_cycle", u"stat::mix_output", u"stat::mix_audio", u"stat::fps_mix"})
    EXPECT_NE(u"", Get(mixer, key)) << std::string(key, key + std::char_traits<char16_t>::length(key));

  // The left element moves right over one second: the frames in between show it on its way.
  ASSERT_HR(S_OK, left_->ElementMultipleSet(CComBSTR(u"x=0"), 1.0));
  const size_t from = frames_->Count();
  LONG first = -1, last = -1;
  for (size_t i = from; i < from + 8; ++i) {
    const LONG shown = FirstShown(frames_->Wait(i));
    if (first < 0) first = shown;
    last = shown;
  }
  EXPECT_GT(last, first);
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 480);
  mixer->ObjectClose();
}

}  // namespace
