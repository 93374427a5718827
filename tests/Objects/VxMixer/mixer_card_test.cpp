// The mixer on the air in a program of its own, as a user sets it up: the mixer, the renderer and
// the live object made by their class identifiers from their modules, the renderer started on the
// mixer onto the simulated DekTec card's output on the real clock, the card's recording read back
// with ffmpeg. Two clips on the halves of a 1080p25 sync-mode mixer match ffmpeg's own composition
// and carry the tone; a live input of the card's bars, full frame under a clip in a corner, shows
// its frame counter one step an output frame, and a cut of its signal is bridged by no-signal
// pictures with the output kept at the card's rate.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include "DtKitControl.h"
#include "MixerTest.h"
#include "TypeLib/TESSALYLib.h"

namespace {
using namespace mixer_test;
using corvane::test::RunCommand;

constexpr int kOutPort = 1, kInPort = 2;
// On a busy machine the live-paced mixer now and then falls behind, and says so: a get of its input
// that waits its 1.33 frames in vain repeats the last picture and skips the first frame after it
// (two missteps of the counter for each timeout the mixer counts), and a mix step it leaves out is a
// break of the times the renderer counts (one misstep each). Such missteps are allowed, up to one in
// ten frames. Under AddressSanitizer the code runs about three times slower: a card tick now and
// then goes unfilled too, so such a build allows one misstep in ten frames besides and leaves the
// ticks unchecked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
constexpr size_t kMisstepsIn = kSanitized ? 10 : SIZE_MAX;
constexpr size_t kCountedMisstepsIn = 10;
constexpr int kInputStandard1080p25 = 66;

// This run's own card: the kit's channel lock is a name shared by every process of the user.
long long CardSerial() { return 5000000 + getpid() % 1000000; }

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Runs one function of the mixer checks' script (the engine check's comparison with ffmpeg);
// its output goes to the test's log.
bool HalvesScript(const std::string& arguments, std::string* out = nullptr) {
  std::string text;
  const bool ok = RunCommand("bash '" MIXER_HALVES_SCRIPT "' " + arguments + " 2>&1", &text);
  std::cout << text;
  if (out) *out = text;
  return ok;
}

class MixerOnCardRealClockTest : public MixerTest {
 protected:
  void SetUp() override {
    MixerTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    record_ = Dir() / "card.mkv";  // Matroska states the frame rate
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(KitConfig(), &error)) << error;
  }
  void TearDown() override {
    if (renderer_) renderer_->ObjectClose();
    if (mixer_) mixer_->ObjectClose();
    if (CComQIPtr<IVxObject> live{live_}) live->ObjectClose();
    renderer_.Release();
    mixer_.Release();
    live_.Release();
    DtKit::DtKitConfigure("");
    CoUninitialize();
    MixerTest::TearDown();
  }
  // One card: the output recorded, an input of bars with its frame counter at 1080p25.
  std::string KitConfig() const {
    return "{\"clock\":\"real\",\"cards\":[{\"category\":0,\"serial\":" + std::to_string(CardSerial()) +
           ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":" + std::to_string(kOutPort) +
           ",\"out\":true,\"output\":{\"record\":\"" + record_.string() + "\"}},{\"index\":1,\"port\":" +
           std::to_string(kInPort) + ",\"in\":true,\"input\":{\"standard\":" + std::to_string(kInputStandard1080p25) +
           ",\"source\":\"bars\",\"audio_services\":1}}]}]}";
  }

  // A started mixer of the module in its default (sync) mode at 1080p25.
  void MakeMixer() {
    ASSERT_HR(S_OK, mixer_.CoCreateInstance(CLSID_VxMixer));
    ASSERT_TRUE(Set1080p25()) << "the mixer lists no 1080p25";
    ASSERT_HR(S_OK, mixer_->ObjectStart(nullptr));
  }
  // The mixer's listed entry of 1920 x 1080 progressive at 25 frames a second set as its format.
  bool Set1080p25() {
    CComQIPtr<IVxFormat> format(mixer_);
    VX_VID_PROPS none{};
    format->FormatVideoSet(eVxFT_Convert, &none);
    LONG count = 0;
    format->FormatVideoGetCount(eVxFT_Convert, &count);
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      VX_VID_PROPS row{};
      if (format->FormatVideoGetByIndex(eVxFT_Convert, i, &row, &name) != S_OK || row.nWidth != 1920 ||
          row.nHeight != 1080 || row.eInterlace != eVxI_Progressive || row.dblRate != 25.0)
        continue;
      row.nRowBytes = 0;
      return format->FormatVideoSet(eVxFT_Convert, &row) == S_OK;
    }
    return false;
  }
  // An input `id` (a path, or an object handed in) shown by a video element of the same name
  // with `attributes`.
  void AddLayer(const std::u16string& id, const std::u16string& path, IUnknown* object, const std::u16string& attributes) {
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, CComQIPtr<IVxStreams>(mixer_)->StreamsAdd(CComBSTR(id.c_str()), object, CComBSTR(path.c_str()),
                                                              CComBSTR(u""), &item.p, 0.0));
    CComPtr<IVxElement> parent, element;
    ASSERT_HR(S_OK, CComQIPtr<IVxElements>(mixer_)->ElementsGetByIndex(0, &parent.p));
    ASSERT_HR(S_OK, CComQIPtr<IVxElements>(parent)->ElementsAdd(CComBSTR(id.c_str()), CComBSTR(u"video"),
                                                                 CComBSTR((u"stream_id=" + id + u" " + attributes).c_str()),
                                                                 &element.p, 0.0));
  }
  // The renderer on the card's output at 1080p25, started on the mixer.
  void StartRenderer() {
    CComPtr<IVxObject> renderer;
    ASSERT_HR(S_OK, renderer.CoCreateInstance(CLSID_VxRenderer));
    CComQIPtr<IVxDevice> device(renderer);
    ASSERT_TRUE(device);
    LONG count = 0;
    device->DeviceGetCount(0, CComBSTR(u"renderer"), &count);
    std::u16string output;
    for (LONG i = 0; i < count && output.empty(); ++i) {
      CComBSTR name, description;
      device->DeviceGetByIndex(0, CComBSTR(u"renderer"), i, &name, &description);
      if (Text(name).find(u"DekTec") != std::u16string::npos) output = Text(name);
    }
    ASSERT_FALSE(output.empty()) << "no DekTec output among the renderer's " << count << " devices";
    ASSERT_HR(S_OK, device->DeviceSet(CComBSTR(u"renderer"), CComBSTR(output.c_str()), CComBSTR(u"")));
    // The card takes the mixer's 1080p25 as it comes: the renderer object converts nothing (its
    // output slot is the device's to list, not its own to set).
    VX_VID_PROPS none{};
    CComQIPtr<IVxFormat>(renderer)->FormatVideoSet(eVxFT_Convert, &none);
    ASSERT_HR(S_OK, renderer->ObjectStart(mixer_));
    renderer_ = renderer;
  }
  // Plays for `seconds`, noting the renderer's count of skipped frames four times a second.
  void Play(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      skipped_.push_back(PropOf(renderer_, u"stat::skipped"));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
  // Ends the play: the renderer's close closes the recording. The renderer reported its
  // statistics, and its count of skipped frames is the card's ticks it left unfilled.
  void Stop() {
    EXPECT_HR(S_OK, renderer_->ObjectClose());
    mixer_->ObjectClose();
    const size_t reported = std::count_if(skipped_.begin(), skipped_.end(), [](const auto& s) { return !s.empty(); });
    EXPECT_GT(reported, skipped_.size() / 2) << "the renderer hardly reported its statistics";
    EXPECT_EQ(UnfilledSinceFirstPicture(), SkippedNow());
  }
  // The card's ticks as its frame list states them: false for one the renderer left unfilled.
  std::vector<bool> Filled() const { return corvane::test::RecordedTicksFilled(record_); }
  size_t UnfilledSinceFirstPicture() const { return corvane::test::RecordedTicksUnfilledAfterFirst(record_); }
  // A count among an object's statistics; 0 before the object has counted any.
  static size_t StatCount(IUnknown* object, LPCWSTR key) {
    return std::stoul("0" + corvane::test::Narrow(PropOf(object, key)));
  }
  size_t SkippedNow() const { return StatCount(renderer_, u"stat::skipped"); }
  double MixRate() const { return std::stod("0" + corvane::test::Narrow(PropOf(mixer_, u"stat::fps_mix"))); }
  // The missteps of `input`'s pictures that the mixer and the renderer counted so far: two for each
  // of the mixer's gets of it that timed out, one for each break of the times of the renderer's
  // frames.
  size_t CountedMissteps(IUnknown* input) const {
    CComBSTR name;
    CComQIPtr<IVxObject>(input)->ObjectNameGet(&name.m_str);
    const std::u16string timeouts = u"stat::" + Text(name) + u"::pull_timeouts";
    return 2 * StatCount(mixer_, timeouts.c_str()) + StatCount(renderer_, u"stat::time_breaks");
  }

  std::filesystem::path record_;
  CComPtr<IVxObject> mixer_, renderer_;
  CComPtr<IVxDevice> live_;
  std::vector<std::u16string> skipped_;
};

// Two file streams by path on the halves (the tone's at full level, audio_gain 0): each half of
// the recording matches ffmpeg's scale of its clip onto black at a steady clip offset of its own,
// and the sound is the tone's.
TEST_F(MixerOnCardRealClockTest, TwoClipsOnTheHalvesMatchFfmpegsCompositionAndCarryTheTone) {
  const std::string clips = Dir().string();
  // The streams start before the renderer, so the clips lead the recording (by up to about 70
  // frames on a busy machine); the clips last past the last frame checked (140) plus the 100 clip
  // frames its match looks ahead, so that none has looped back to its start there.
  ASSERT_TRUE(HalvesScript("mixer_clips '" + clips + "' 10"));
  MakeMixer();
  AddLayer(u"left", Wide(clips + "/left.mov"), nullptr, u"x=-0.25 y=0 w=0.5 h=0.5 audio_gain=0");
  AddLayer(u"right", Wide(clips + "/right.mov"), nullptr, u"x=0.25 y=0 w=0.5 h=0.5 audio_gain=0");
  StartRenderer();
  Play(6.0);
  Stop();

  std::string frames;
  ASSERT_TRUE(HalvesScript("mixer_record_check '" + record_.string() + "'", &frames));
  EXPECT_GE(std::stoi(frames), 125);
  EXPECT_TRUE(HalvesScript("mixer_halves_check '" + record_.string() + "' '" + clips + "' 50 100 140"));
  EXPECT_TRUE(HalvesScript("mixer_tone_check '" + record_.string() + "' '" + clips + "/left.mov' 1 4"));
}

// ---- a live input of the card ----

// What a recorded frame shows at its top: the kit's frame counter (32 cells of 60 pixels in the
// top 16 lines, the highest bit first) over its colour bars, or another picture.
struct Top {
  bool bars = false;  // the first bar (75 % white) under the counter
  unsigned counter = 0;
};

// The top 48 lines of every recorded picture, read as luma.
std::vector<Top> RecordedTops(const std::filesystem::path& record) {
  constexpr int kWidth = 1920, kRows = 48;
  std::vector<Top> tops;
  FILE* in = popen(("ffmpeg -v error -i '" + record.string() + "' -map 0:v -vf crop=" + std::to_string(kWidth) + ":" +
                    std::to_string(kRows) + ":0:0,format=gray -f rawvideo -")
                       .c_str(),
                   "r");
  if (!in) return tops;
  std::vector<BYTE> luma(size_t(kWidth) * kRows);
  while (fread(luma.data(), 1, luma.size(), in) == luma.size()) {
    const BYTE* counterRow = luma.data() + size_t(8) * kWidth;
    const BYTE* barRow = luma.data() + size_t(40) * kWidth;
    Top top;
    double white = 0;
    for (int x = 0; x < 200; ++x) white += barRow[x];
    top.bars = white / 200 > 150;
    for (int bit = 0; bit < 32; ++bit) top.counter = (top.counter << 1) | (counterRow[bit * 60 + 30] > 125 ? 1u : 0u);
    tops.push_back(top);
  }
  pclose(in);
  return tops;
}

// The mean and the highest luma of the left half's middle rows of recorded frame `n`,
// "YAVG=.. YMAX=..".
std::string CaptionLuma(const std::filesystem::path& record, size_t n) {
  std::string out;
  RunCommand("ffmpeg -nostdin -v error -i '" + record.string() + "' -vf \"select=eq(n\\," + std::to_string(n) +
                 "),crop=960:300:0:380,signalstats,metadata=print:file=-\" -f null - | "
                 "sed -n 's/.*lavfi.signalstats.\\(YAVG\\|YMAX\\)=/\\1=/p' | tr '\\n' ' '",
             &out);
  return out;
}

// The live object on the card's input, full frame, and a clip in the lower right corner: each
// output frame shows the next counter value. With the input's signal cut, the last live picture
// holds (up to a second) and then no-signal pictures take its place, the card getting a picture
// at every tick but at most one as the signal goes; once the signal is back the counter shows
// again, one step a frame but where the mixer fell behind and counted it.
TEST_F(MixerOnCardRealClockTest, ALiveInputsCounterStepsOnceAFrameAndNoSignalPicturesBridgeACut) {
  const std::string clip = (Dir() / "corner.mov").string();
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=640x360:r=25 -t 10 -c:v libx264 "
                         "-preset ultrafast -pix_fmt yuv420p '" + clip + "'"));
  ASSERT_HR(S_OK, live_.CoCreateInstance(CLSID_VxLive));
  LONG count = 0;
  live_->DeviceGetCount(0, CComBSTR(u"video"), &count);
  ASSERT_EQ(1, count) << "the card's one input";
  CComBSTR input, description;
  ASSERT_HR(S_OK, live_->DeviceGetByIndex(0, CComBSTR(u"video"), 0, &input, &description));
  ASSERT_HR(S_OK, live_->DeviceSet(CComBSTR(u"video"), input, nullptr));
  MakeMixer();
  AddLayer(u"live", u"", live_, u"audio_gain=0");
  AddLayer(u"corner", Wide(clip), nullptr, u"x=0.25 y=-0.25 w=0.5 h=0.5");
  StartRenderer();
  Play(2.5);
  const size_t countedLive = CountedMissteps(live_);
  ASSERT_TRUE(DtKit::DtKitInputSignalSet(CardSerial(), kInPort, false));
  Play(2.5);
  const size_t countedCut = CountedMissteps(live_);
  ASSERT_TRUE(DtKit::DtKitInputSignalSet(CardSerial(), kInPort, true));
  Play(2.5);
  const size_t countedBack = CountedMissteps(live_) - countedCut;
  Stop();

  // The pictures: live, then no-signal, then live again. Within each live run the counter steps
  // by one a frame, but for the end of the first: the live object repeats its last picture while
  // it waits for the signal, up to a second, before its no-signal pictures take over.
  const std::vector<Top> tops = RecordedTops(record_);
  std::vector<std::pair<size_t, size_t>> runs;  // [first, end) of each run of live pictures
  for (size_t i = 0; i < tops.size(); ++i) {
    if (!tops[i].bars) continue;
    if (runs.empty() || runs.back().second != i) runs.emplace_back(i, i);
    runs.back().second = i + 1;
  }
  std::ostringstream shown;
  for (const auto& [from, to] : runs) shown << " [" << from << ", " << to << ")";
  ASSERT_EQ(2u, runs.size()) << "runs of live pictures:" << shown.str() << " of " << tops.size();
  // The kit counts the frames of each capture from 0, and the live object starts the card's capture
  // again as it starts: a picture of the first capture may lead the recording. The first run is
  // taken from the last frame that begins a capture.
  for (size_t i = runs[0].second; i-- > runs[0].first + 1;)
    if (tops[i].counter == 0) {
      shown << " (the capture began again at frame " << i << ")";
      runs[0].first = i;
      break;
    }
  // The frames of [from, to) whose counter is not the one before plus one (it never goes back),
  // listed in `steps`.
  const auto missteps = [&](size_t from, size_t to, std::ostringstream& steps) {
    size_t count = 0;
    for (size_t i = from + 1; i < to; ++i) {
      EXPECT_GE(tops[i].counter, tops[i - 1].counter) << "frame " << i << shown.str();
      if (tops[i].counter == tops[i - 1].counter + 1) continue;
      ++count;
      steps << " (frame " << i << ": " << tops[i - 1].counter << " then " << tops[i].counter << ")";
    }
    return count;
  };
  size_t held = runs[0].second;  // the first frame of the held picture
  while (held > runs[0].first + 1 && tops[held - 1].counter == tops[runs[0].second - 1].counter) --held;
  EXPECT_GE(held - runs[0].first, 40u) << shown.str();
  EXPECT_LE(runs[0].second - held, 25u) << "the last live picture held from frame " << held << shown.str();
  EXPECT_GE(runs[1].first - runs[0].second, 25u) << "no-signal pictures:" << shown.str();
  // The middle of the cut is the generator's picture: the input's name, its format and "No video
  // signal" in white on black in the left half.
  const std::string caption = CaptionLuma(record_, (runs[0].second + runs[1].first) / 2);
  const std::map<std::string, std::string> luma = corvane::test::NamedFields(caption);
  ASSERT_TRUE(luma.count("YAVG") && luma.count("YMAX")) << caption;
  EXPECT_LT(std::stod(luma.at("YAVG")), 60) << caption;
  EXPECT_GT(std::stod(luma.at("YMAX")), 200) << caption;
  EXPECT_GE(runs[1].second - runs[1].first, 40u) << shown.str();
  // The missteps allowed in a run of `frames` frames of which `counted` were counted.
  const auto allowed = [](size_t frames, size_t counted) {
    return std::min(counted, frames / kCountedMisstepsIn) + frames / kMisstepsIn;
  };
  std::ostringstream before, after;
  EXPECT_LE(missteps(runs[0].first, held, before), allowed(held - runs[0].first, countedLive))
      << shown.str() << before.str() << ", " << countedLive << " counted before the cut";
  EXPECT_LE(missteps(runs[1].first, runs[1].second, after), allowed(runs[1].second - runs[1].first, countedBack))
      << shown.str() << after.str() << ", " << countedBack << " counted once the signal was back";

  // In step: from the first picture on, the renderer filled every tick of the card but at most
  // one as the signal went, when the mixer's get of the live input waited its 1.33 frames in
  // vain before it took the last picture again.
  const std::vector<bool> filled = Filled();
  const auto first = std::find(filled.begin(), filled.end(), true);
  ASSERT_NE(filled.end(), first);
  EXPECT_GE(filled.end() - first, 150);
  std::vector<size_t> unfilled;
  for (auto tick = first; tick != filled.end(); ++tick)
    if (!*tick) unfilled.push_back(size_t(tick - filled.begin()));
  if (kSanitized) return;
  ASSERT_LE(unfilled.size(), 1u) << "ticks left unfilled, the first at " << unfilled.front();
  if (!unfilled.empty()) {
    EXPECT_GE(unfilled.front() + 2, held) << shown.str();
    EXPECT_LE(unfilled.front(), held + 5) << shown.str();
  }
}

// ---- off air ----

// A mixer that stops playing takes the channel off air: the card's ticks go unfilled from then on,
// the renderer's skipped count is each of them, and the mixer's rate falls (to less than half of
// its rate on air within 3 s: the rate window of 30 frames of at most 100 ms each).
TEST_F(MixerOnCardRealClockTest, AMixerOffAirShowsInTheRenderersSkippedTicksAndInItsRate) {
  MakeMixer();
  StartRenderer();
  Play(2.0);
  const double onAir = MixRate();
  EXPECT_GT(onAir, 10.0);
  ASSERT_HR(S_OK, CComQIPtr<IVxFile>(mixer_)->FilePlayStop(0.0));
  Play(3.0);
  EXPECT_LT(MixRate(), onAir / 2);
  Stop();
  EXPECT_GE(UnfilledSinceFirstPicture(), 50u) << "3 s off air at 25 frames a second";
}

}  // namespace
