// A playlist played by the renderer object onto the simulated DekTec card, its clock stepped by
// hand, the recording read back with ffmpeg: a progressive clip faster than 40 frames a second
// fills the two fields of each interlaced frame with two of its pictures, a clip of variable frame
// rate keeps its pictures with its sound, the recording states the output's frame rate, and the
// frames queued ahead of the card carry it through a stall of the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>

#include "CoVxRender.h"
#include "DtKitControl.h"
#include "RendererTest.h"
#include "RendererTest.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"

namespace {

using corvane::test::RunCommand;
constexpr long long kSerial = 3141592;  // this program's own card
constexpr int kPort = 1;
constexpr int kWidth = 1920;
constexpr int kStripY = 536;  // an even row: the strip starts with a row of the first field
constexpr int kStripRows = 8;

// Counts the frames the renderer object sends on.
class SentCounter : public CRefCounted<SentCounter, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override {
    ++frames;
    return S_OK;
  }
  std::atomic<int> frames{0};
};

// A strip of the recording's pictures, as 8-bit luma rows, one entry per recorded frame.
struct Strip {
  std::vector<BYTE> rows;  // kStripRows rows of kWidth
  // The mean luma of columns [x0, x1) over the rows of one parity (0: even rows, the first
  // field; 1: odd rows; -1: all).
  double Mean(int x0, int x1, int parity = -1) const {
    double sum = 0;
    int n = 0;
    for (int y = 0; y < kStripRows; ++y) {
      if (parity >= 0 && y % 2 != parity) continue;
      for (int x = x0; x < x1; ++x, ++n) sum += rows[static_cast<size_t>(y) * kWidth + x];
    }
    return n ? sum / n : 0;
  }
};

std::vector<Strip> RecordedStrips(const std::filesystem::path& record) {
  std::vector<Strip> out;
  FILE* in = popen(("ffmpeg -v error -i '" + record.string() + "' -map 0:v -vf crop=" + std::to_string(kWidth) + ":" +
                    std::to_string(kStripRows) + ":0:" + std::to_string(kStripY) + ",format=yuv422p,extractplanes=y -f rawvideo -pix_fmt gray -")
                       .c_str(),
                   "r");
  if (!in) return out;
  for (;;) {
    Strip s;
    s.rows.resize(static_cast<size_t>(kWidth) * kStripRows);
    if (fread(s.rows.data(), 1, s.rows.size(), in) != s.rows.size()) break;
    out.push_back(std::move(s));
  }
  pclose(in);
  return out;
}

// The recording's first sound channel as 32-bit samples.
std::vector<int32_t> RecordedSound(const std::filesystem::path& record) {
  std::vector<int32_t> out;
  FILE* in = popen(("ffmpeg -v error -i '" + record.string() + "' -map 0:a -af 'pan=mono|c0=c0' -f s32le -").c_str(), "r");
  if (!in) return out;
  int32_t block[4096];
  for (size_t n; (n = fread(block, sizeof(int32_t), 4096, in)) > 0;) out.insert(out.end(), block, block + n);
  pclose(in);
  return out;
}

// ffprobe's entries of the first video stream, "key=value|key=value".
std::string VideoStreamEntries(const std::filesystem::path& path, const std::string& entries) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries stream=" + entries + " -of compact=p=0 '" +
                 path.string() + "'",
             &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The presentation times of a clip's pictures, in seconds, in order.
std::vector<double> PictureTimes(const std::string& clip) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 '" + clip + "'", &out);
  std::vector<double> times;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) times.push_back(std::stod(line));
  return times;
}

// A playlist on one file item, played by a renderer object onto one recording DekTec output.
class PlaylistOnCard : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    record_ = Dir() / "card.mkv";  // Matroska states the frame rate
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure("{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":" +
                                          std::to_string(kSerial) +
                                          ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,"
                                          "\"out\":true,\"output\":{\"record\":\"" +
                                          record_.string() + "\"}}]}]}",
                                      &error))
        << error;
    ASSERT_HR(S_OK, renderer_test::DekTecRendererObjectMake(renderer_));
    ASSERT_HR(S_OK, playlist_.CoCreateInstance(CLSID_VxPlaylist, nullptr, CLSCTX_INPROC_SERVER));
    ASSERT_HR(S_OK, CComQIPtr<IVxProps>(playlist_)->PropsSet(CComBSTR(u"loop"), CComBSTR(u"false")));
  }
  void TearDown() override {
    if (renderer_) renderer_->ObjectClose();
    if (playlist_) CComQIPtr<IVxObject>(playlist_)->ObjectClose();
    renderer_.Release();
    playlist_.Release();
    CCoVxRender::RendererMakeSet({});
    DtKit::DtKitConfigure("");
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  // The playlist's output in the format `format` of its list.
  void OutputFormat(eVxVideoFormat format) {
    CComQIPtr<IVxFormat> formats(playlist_);
    ASSERT_TRUE(formats);
    VX_VID_PROPS record{};
    ASSERT_HR(S_OK, formats->FormatVideoSet(eVxFT_Convert, &record));
    LONG count = 0;
    ASSERT_HR(S_OK, formats->FormatVideoGetCount(eVxFT_Convert, &count));
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      VX_VID_PROPS row{};
      if (formats->FormatVideoGetByIndex(eVxFT_Convert, i, &row, &name) == S_OK && row.eVideoFormat == format) {
        row.nRowBytes = 0;
        ASSERT_HR(S_OK, formats->FormatVideoSet(eVxFT_Convert, &row));
        return;
      }
    }
    FAIL() << "no format " << format << " in the playlist's list";
  }
  // Plays `clip` until the renderer sent `frames` frames (or the list ended and nothing came for a
  // while), then closes the renderer, which closes the recording.
  void Play(const std::string& clip, int frames) {
    const std::u16string path(clip.begin(), clip.end());
    LONG index = -1;
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, playlist_->PlaylistAdd(nullptr, CComBSTR(path.c_str()), nullptr, &index, &item));
    auto counter = SentCounter::Make();
    ASSERT_HR(S_OK, renderer_->ObjectCallbackSet(counter, 0));
    ASSERT_HR(S_OK, renderer_->ObjectStart(playlist_));
    ASSERT_HR(S_OK, CComQIPtr<IVxFile>(playlist_)->FilePlayStart());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (counter->frames.load() < frames && std::chrono::steady_clock::now() < until) Step();
    for (int i = 0; i < 20; ++i) Step();
    CComQIPtr<IVxFile>(playlist_)->FilePlayStop(0);
    EXPECT_HR(S_OK, renderer_->ObjectClose());
    EXPECT_GE(counter->frames.load(), frames);
  }
  // One tick of the card once its matrix runs (it does not while a format switch restarts it),
  // slow enough for the list to convert its next picture on a busy machine.
  static void Step() {
    if (DtKit::DtKitRunningStandard(kSerial, kPort) < 0) return Sleep(1);
    DtKit::DtKitClockStep(1);
    Sleep(5);
  }
  std::string Clip(const char* name) const { return (Dir() / name).string(); }

  std::filesystem::path record_;
  CComPtr<IVxObject> renderer_;
  CComPtr<IVxPlaylist> playlist_;
};

// ---- progressive pictures into the fields of an interlaced output ----

// The level of source picture N: eight steps that repeat.
constexpr int kLevels = 8;
constexpr double kLevelStep = 24;
int LevelStep(double mean) { return static_cast<int>(std::lround((mean - 16) / kLevelStep)) % kLevels; }

struct MergeCase {
  const char* name;
  const char* size;
  const char* rate;
  eVxVideoFormat output;
  const char* outputRate;  // as ffprobe states it
};

class PlaylistMergeOnCard : public PlaylistOnCard, public ::testing::WithParamInterface<MergeCase> {};

// Each output frame's fields come from two consecutive source pictures, the first field from the
// earlier one, and the next frame goes on two pictures later: no picture is dropped.
TEST_P(PlaylistMergeOnCard, EachFieldShowsItsOwnSourcePicture) {
  const MergeCase& c = GetParam();
  const std::string clip = Clip("fast.mov");
  // Flat pictures whose level steps with every picture (made small, enlarged without filtering).
  ASSERT_TRUE(RunCommand(std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=64x36:r=") + c.rate +
                         ":d=2,format=yuv420p,geq=lum='16+" + std::to_string(static_cast<int>(kLevelStep)) +
                         "*mod(N\\," + std::to_string(kLevels) + ")':cb=128:cr=128,scale=" + c.size +
                         ":flags=neighbor -f lavfi -i sine=frequency=1000:sample_rate=48000:d=2 -c:v libx264 -preset "
                         "ultrafast -qp 0 -c:a pcm_s16le -ac 2 -shortest '" +
                         clip + "'"));
  OutputFormat(c.output);
  Play(clip, 40);
  const std::vector<Strip> strips = RecordedStrips(record_);
  ASSERT_GE(strips.size(), 30u);
  // The last frame may close the clip with its last picture alone; a frame the list repeated while
  // its item was late (on a busy machine) is passed over.
  int previousFirst = -1, previousSecond = -1, distinct = 0;
  for (size_t i = 0; i + 1 < strips.size(); ++i) {
    const int first = LevelStep(strips[i].Mean(800, 1120, 0));
    const int second = LevelStep(strips[i].Mean(800, 1120, 1));
    if (first == previousFirst && second == previousSecond) continue;
    EXPECT_EQ((first + 1) % kLevels, second) << "frame " << i << ": fields " << strips[i].Mean(800, 1120, 0) << " "
                                             << strips[i].Mean(800, 1120, 1);
    if (previousFirst >= 0) {
      EXPECT_EQ((previousFirst + 2) % kLevels, first) << "frame " << i;
    }
    previousFirst = first;
    previousSecond = second;
    ++distinct;
  }
  EXPECT_GE(distinct, 30);
  EXPECT_EQ(std::string("r_frame_rate=") + c.outputRate + "|avg_frame_rate=" + c.outputRate,
            VideoStreamEntries(record_, "r_frame_rate,avg_frame_rate"));
}

INSTANTIATE_TEST_SUITE_P(Rates, PlaylistMergeOnCard,
                         ::testing::Values(MergeCase{"p720p50_i1080i50", "1280:720", "50", eVxVF_HD1080_50i, "25/1"},
                                           MergeCase{"p1080p5994_i1080i5994", "1920:1080", "60000/1001",
                                                     eVxVF_HD1080_5994i, "30000/1001"}),
                         [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// ---- a clip of variable frame rate ----

// The picture's time in 1/120 s, in two digits of base 27: the left half shows the high digit, the
// right half the low one, each as 16 + 8 x digit.
constexpr int kDigitBase = 27;
constexpr double kDigitStep = 8;
constexpr int kClickSpacing = 12000;  // samples between clicks (0.25 s)

double PictureSeconds(const Strip& s) {
  const auto digit = [](double mean) { return static_cast<int>(std::lround((mean - 16) / kDigitStep)); };
  return (digit(s.Mean(400, 560)) * kDigitBase + digit(s.Mean(1360, 1520))) / 120.0;
}

// Pictures at 30, then 15, then 24 frames a second (2 s each), with a click every 0.25 s whose
// height tells which click it is: played into 1080i50, every output frame shows the picture that
// is current at the clip time its sound plays, within one output frame.
TEST_F(PlaylistOnCard, AClipOfVariableRateKeepsItsPicturesWithItsSound) {
  const std::string clip = Clip("vfr.mov");
  ASSERT_TRUE(RunCommand(
      "ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=320x180:r=30:d=2 -f lavfi -i "
      "color=c=black:s=320x180:r=15:d=2 -f lavfi -i color=c=black:s=320x180:r=24:d=2 -f lavfi -i "
      "\"aevalsrc=if(eq(mod(n\\," + std::to_string(kClickSpacing) + ")\\,0)\\,0.1+0.03*floor(n/" +
      std::to_string(kClickSpacing) + ")\\,0):s=48000:c=stereo:d=6\" -filter_complex "
      "\"[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p,geq=lum='if(lt(X\\,W/2)\\,16+8*floor(round(T*120)/27)\\,"
      "16+8*mod(round(T*120)\\,27))':cb=128:cr=128[v]\" -map \"[v]\" -map 3:a -fps_mode passthrough -c:v libx264 "
      "-preset ultrafast -qp 0 -c:a pcm_s16le '" + clip + "'"));
  // It really is of variable rate: three picture durations, and an average rate of none of them.
  const std::vector<double> times = PictureTimes(clip);
  ASSERT_EQ(138u, times.size());
  std::set<long> durations;
  for (size_t i = 1; i < times.size(); ++i) durations.insert(std::lround((times[i] - times[i - 1]) * 1200));
  EXPECT_EQ((std::set<long>{40, 50, 80}), durations);
  EXPECT_EQ("r_frame_rate=120/1|avg_frame_rate=46000000/1986111", VideoStreamEntries(clip, "r_frame_rate,avg_frame_rate"));

  OutputFormat(eVxVF_HD1080_50i);
  Play(clip, 150);
  const std::vector<Strip> strips = RecordedStrips(record_);
  const std::vector<int32_t> sound = RecordedSound(record_);
  ASSERT_GE(strips.size(), 140u);

  // The sound: every click where its number puts it, on one time line (to a sample).
  double offset = NAN;  // clip time minus recording time
  int clicks = 0;
  for (size_t s = 0; s < sound.size(); ++s) {
    const double v = sound[s] / 2147483648.0;
    if (v < 0.05) continue;
    const long k = std::lround((v - 0.1) / 0.03);
    const double at = static_cast<double>(k) * kClickSpacing / 48000.0 - static_cast<double>(s) / 48000.0;
    if (std::isnan(offset)) offset = at;
    EXPECT_NEAR(offset, at, 1.5 / 48000) << "click " << k << " at sample " << s;
    ++clicks;
  }
  ASSERT_FALSE(std::isnan(offset));
  EXPECT_GE(clicks, 22);

  // The pictures: frame i starts at clip time offset + i / 25 by its sound; what it shows must be
  // current within one output frame of that time.
  const auto currentAt = [&](double t) {
    double current = times.front();
    for (double p : times)
      if (p <= t + 1e-6) current = p;
    return current;
  };
  int checked = 0;
  double worst = 0;
  for (size_t i = 0; i < strips.size(); ++i) {
    const double t = offset + static_cast<double>(i) / 25.0;
    if (t < 0 || t >= 6.0) continue;
    const double shown = PictureSeconds(strips[i]);
    const double late = currentAt(t - 0.04) - shown, early = shown - (t + 0.04);
    worst = std::max({worst, late, early});
    EXPECT_TRUE(late <= 1e-3 && early <= 1e-3)
        << "frame " << i << " at clip time " << t << " shows the picture of " << shown;
    ++checked;
  }
  EXPECT_GE(checked, 140) << "worst " << worst;
}

// ---- the recording's stream ----

// The recording's video stream carries the rate of the output that filled it.
TEST_F(PlaylistOnCard, TheRecordingStatesTheOutputFrameRate) {
  const std::string clip = Clip("bars.mov");
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x180:rate=25:d=1 -f lavfi -i "
                         "sine=frequency=1000:sample_rate=48000:d=1 -c:v libx264 -preset ultrafast -c:a pcm_s16le -ac 2 "
                         "-shortest '" + clip + "'"));
  OutputFormat(eVxVF_HD1080_50i);
  Play(clip, 20);
  EXPECT_EQ("r_frame_rate=25/1|avg_frame_rate=25/1", VideoStreamEntries(record_, "r_frame_rate,avg_frame_rate"));
}

// ---- a stall of the playlist's threads ----

// Holds the playlist's sending thread (its frame callbacks run on it) at frame `holdAt` until
// released, and counts the frames it lets go.
class SendHold : public CRefCounted<SendHold, IVxCallback> {
 public:
  explicit SendHold(int holdAt) : holdAt_(holdAt) {}
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override {
    if (++frames == holdAt_) {
      std::unique_lock lock(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    }
    return S_OK;
  }
  // Waits until the sending thread is held (false after `limit`).
  bool WaitHeld(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_; });
  }
  // Lets the held thread go on.
  void Let() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::atomic<int> frames{0};

 private:
  const int holdAt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
};

// The list's sending thread stalls for 200 ms of the card's time (five ticks at 25 frames a
// second, ten at 50) in the middle of a clip, with its frames sent as the card takes them
// (`active_frc` 1) or on the converter's timer (2): the frames queued ahead of the card carry it
// through, so no tick goes out unfilled and the recorded pictures follow each other without a gap
// or a repeat. The ticks are stepped, but the output's queue thread hands each frame on in real
// time between them: on a loaded machine it can miss a tick stepped back to back, so the test runs
// alone.
struct StallCase {
  const char* name;
  eVxVideoFormat output;
  const char* rate;  // the clip's, the output's frame rate
  int ticks;         // 200 ms of the output
  const char16_t* mode;
};

void PrintTo(const StallCase& c, std::ostream* out) { *out << c.name; }

class PlaylistStallOnCard : public PlaylistOnCard, public ::testing::WithParamInterface<StallCase> {
 protected:
  // A tick once the renderer has sent a few frames more than the card took, so that a slow machine
  // leaves no tick of the steady play without a picture (after a second it ticks anyway).
  static void StepAhead(const SentCounter& sent) {
    constexpr int kLead = 3;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (sent.frames.load() - DtKit::DtKitCallbacks(kSerial, kPort) < kLead && std::chrono::steady_clock::now() < until)
      Sleep(1);
    Step();
  }
};

TEST_P(PlaylistStallOnCard, IsCarriedByTheFramesQueuedAheadRealClock) {
  const StallCase& c = GetParam();
  constexpr int kHoldAt = 40;
  const std::string clip = Clip("steps.mov");
  ASSERT_TRUE(RunCommand(std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=black:s=64x36:r=") + c.rate +
                         ":d=4,format=yuv420p,geq=lum='16+" + std::to_string(static_cast<int>(kLevelStep)) + "*mod(N\\," +
                         std::to_string(kLevels) + ")':cb=128:cr=128,scale=320:180:flags=neighbor -f lavfi -i "
                         "sine=frequency=1000:sample_rate=48000:d=4 -c:v libx264 -preset ultrafast -qp 0 -c:a pcm_s16le "
                         "-ac 2 -shortest '" + clip + "'"));
  OutputFormat(c.output);
  CComQIPtr<IVxProps> props(playlist_);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"active_frc"), CComBSTR(c.mode)));
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"on_frame.callback_sync"), CComBSTR(u"true")));  // on the sending thread
  const std::u16string path(clip.begin(), clip.end());
  LONG index = -1;
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, playlist_->PlaylistAdd(nullptr, CComBSTR(path.c_str()), nullptr, &index, &item));
  auto hold = SendHold::Make(kHoldAt);
  auto sent = SentCounter::Make();
  ASSERT_HR(S_OK, CComQIPtr<IVxObject>(playlist_)->ObjectCallbackSet(hold, 0));
  ASSERT_HR(S_OK, renderer_->ObjectCallbackSet(sent, 0));
  ASSERT_HR(S_OK, renderer_->ObjectStart(playlist_));
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(playlist_)->FilePlayStart());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (hold->frames.load() < kHoldAt && std::chrono::steady_clock::now() < until) StepAhead(*sent);
  ASSERT_TRUE(hold->WaitHeld(std::chrono::seconds(30)));
  // Every frame before the held one has reached the output.
  while (sent->frames.load() < kHoldAt - 1 && std::chrono::steady_clock::now() < until) Sleep(1);
  ASSERT_GE(sent->frames.load(), kHoldAt - 1);
  for (int i = 0; i < c.ticks; ++i) Step();
  hold->Let();
  while (sent->frames.load() < 2 * kHoldAt && std::chrono::steady_clock::now() < until) StepAhead(*sent);
  CComQIPtr<IVxFile>(playlist_)->FilePlayStop(0);
  EXPECT_HR(S_OK, renderer_->ObjectClose());

  std::ifstream journal(record_.string() + ".md5");
  ASSERT_TRUE(journal.is_open());
  int lines = 0;
  for (std::string line; std::getline(journal, line); ++lines) EXPECT_EQ(std::string::npos, line.find("unfilled")) << line;
  EXPECT_GE(lines, kHoldAt + 20);  // well past the stall
  const std::vector<Strip> strips = RecordedStrips(record_);
  ASSERT_GE(strips.size(), static_cast<size_t>(kHoldAt + 20));
  const auto level = [&](size_t i) { return LevelStep(strips[i].Mean(100, 1800)); };
  for (size_t i = 1; i < strips.size(); ++i) EXPECT_EQ((level(i - 1) + 1) % kLevels, level(i)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PlaylistStallOnCard,
    ::testing::Values(StallCase{"i1080i50_sent_as_the_card_takes", eVxVF_HD1080_50i, "25", 5, u"1"},
                      StallCase{"p1080p50_sent_as_the_card_takes", eVxVF_HD1080_50p, "50", 10, u"1"},
                      StallCase{"p1080p50_sent_on_the_timer", eVxVF_HD1080_50p, "50", 10, u"2"}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
