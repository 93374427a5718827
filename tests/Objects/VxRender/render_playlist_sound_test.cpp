// The sound of a playlist played onto the simulated DekTec kit, its card's clock stepped by hand,
// read back from the card's recording with ffprobe and ffmpeg: an item without sound keeps the
// recording's sound continuous (a frame's worth of silence in each of its frames), and the sound
// of an MPEG-TS clip that starts before its first picture keeps its time stamps.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "CoVxRender.h"
#include "DtKitControl.h"
#include "RendererTest.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::RunCommand;
constexpr long long kSerial = 7310461;
constexpr int kPort = 1;
constexpr long long kSamplesPerFrame = 1920;  // 48 kHz at 25 frames a second
constexpr int kPalStandard = 83;              // the kit's 625i50

// Counts the frames an object sends on and notes a playlist's end.
class PlayWatch : public CRefCounted<PlayWatch, IVxCallback> {
 public:
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR name, BSTR, IUnknown*) override {
    if (name && std::u16string_view(name) == u"EOL") ended = true;
    return S_OK;
  }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override {
    ++frames;
    return S_OK;
  }
  std::atomic<int> frames{0};
  std::atomic<bool> ended{false};
};

// One stream's packets in a recording: start and length in the stream's time base.
struct Packet {
  long long pts = 0, length = 0;
};

std::vector<Packet> Packets(const std::string& record, const char* stream) {
  std::string out;
  RunCommand(std::string("ffprobe -v error -select_streams ") + stream +
                 " -show_entries packet=pts,duration -of csv=p=0 '" + record + "'",
             &out);
  std::vector<Packet> packets;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    Packet p;
    char comma = 0;
    std::istringstream fields(line);
    if (fields >> p.pts >> comma >> p.length) packets.push_back(p);
  }
  return packets;
}

// The first channel of a file's sound as ffmpeg decodes it, packet after packet.
std::vector<int32_t> FirstChannel(const std::string& record) {
  std::string out;
  RunCommand("ffmpeg -v error -i '" + record + "' -map 0:a -af 'pan=mono|c0=c0' -f s32le -", &out);
  std::vector<int32_t> samples(out.size() / 4);
  std::memcpy(samples.data(), out.data(), samples.size() * 4);
  return samples;
}

// The `index`-th value that ffprobe shows for the entries asked for (NAN without it).
double ProbeValue(const std::string& clip, const std::string& entries, size_t index) {
  std::string out;
  RunCommand("ffprobe -v error " + entries + " -of csv=p=0 '" + clip + "'", &out);
  std::istringstream in(out);
  std::string line;
  for (size_t i = 0; i <= index && std::getline(in, line);) {
    if (!line.empty()) ++i;
  }
  return line.empty() ? NAN : std::atof(line.c_str());
}

// The index of the first recorded picture brighter than mid grey (-1 for none), counted in the
// pictures recorded: a tick of a busy card that recorded nothing leaves out a picture and its
// sound alike, so that recorded pictures and recorded samples stay together.
long long FirstBrightPicture(const std::string& record) {
  std::string out;
  RunCommand("ffmpeg -v error -i '" + record + "' -map 0:v -fps_mode passthrough -vf scale=8:8,format=gray -f rawvideo -",
             &out);
  for (size_t frame = 0; (frame + 1) * 64 <= out.size(); ++frame) {
    int sum = 0;
    for (size_t i = 0; i < 64; ++i) sum += static_cast<unsigned char>(out[frame * 64 + i]);
    if (sum / 64 > 128) return static_cast<long long>(frame);
  }
  return -1;
}

// The index of the loudest sample (-1 for silence).
long long LoudestSample(const std::vector<int32_t>& samples) {
  long long at = -1;
  int64_t peak = 0;
  for (size_t i = 0; i < samples.size(); ++i)
    if (std::abs(int64_t{samples[i]}) > peak) {
      peak = std::abs(int64_t{samples[i]});
      at = static_cast<long long>(i);
    }
  return at;
}

// A renderer object on one recorded DekTec output and a playlist that plays into it in 625i50.
class PlaylistOnTheCard : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    record_ = Dir() / "card.nut";
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure("{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":" +
                                          std::to_string(kSerial) +
                                          ",\"type\":2154,\"subtype\":0,\"channels\":[{\"index\":0,\"port\":1,\"out\":true,"
                                          "\"output\":{\"standard\":" + std::to_string(kPalStandard) +
                                          ",\"record\":\"" + record_.string() + "\"}}]}]}",
                                      &error))
        << error;
    ASSERT_HR(S_OK, renderer_test::DekTecRendererObjectMake(renderer_));
    ASSERT_HR(S_OK, playlist_.CoCreateInstance(CLSID_VxPlaylist));
    Set(u"loop", u"false");
    Set(u"rate_control", u"0");  // paced by the card
    Set(u"active_frc", u"0");     // frames leave on the thread that brings them
    VX_VID_PROPS pal{};
    VidPropsInit(&pal, eVxVF_PAL, 0, 0, true);
    ASSERT_HR(S_OK, CComQIPtr<IVxFormat>(playlist_)->FormatVideoSet(eVxFT_Convert, &pal));
  }
  void TearDown() override {
    if (playlist_) CComQIPtr<IVxObject>(playlist_)->ObjectClose();
    playlist_.Release();
    renderer_.Release();
    CCoVxRender::RendererMakeSet({});
    DtKit::DtKitConfigure("");
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) {
    ASSERT_HR(S_OK, CComQIPtr<IVxProps>(playlist_)->PropsSet(CComBSTR(key), CComBSTR(value)));
  }
  void AudioFormatSet(LONG channels, LONG rate, LONG bits) {
    VX_AUD_PROPS audio{};
    audio.nChannels = channels;
    audio.nSamplesPerSec = rate;
    audio.nBitsPerSample = bits;
    ASSERT_HR(S_OK, CComQIPtr<IVxFormat>(playlist_)->FormatAudioSet(eVxFT_Convert, &audio));
  }
  void Add(const std::string& clip) {
    const std::u16string path(clip.begin(), clip.end());
    LONG index = -1;
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, playlist_->PlaylistAdd(nullptr, CComBSTR(path.c_str()), nullptr, &index, &item));
  }
  std::string Clip(const char* name) const { return (Dir() / name).string(); }
  // One tick of the card once its matrix runs (it does not while a format switch restarts it).
  static void Step() {
    if (DtKit::DtKitRunningStandard(kSerial, kPort) < 0) return Sleep(1);
    DtKit::DtKitClockStep(1);
    Sleep(1);
  }
  // Plays the list through to its end onto the card and closes the renderer (and its recording).
  // Once frames come, the card ticks only while the renderer holds one it has not shown, so that
  // a busy machine never makes it repeat a picture (after a second without one it ticks anyway).
  void PlayThrough() {
    auto list = PlayWatch::Make(), card = PlayWatch::Make();
    ASSERT_HR(S_OK, CComQIPtr<IVxObject>(playlist_)->ObjectCallbackSet(list, 0));
    ASSERT_HR(S_OK, renderer_->ObjectCallbackSet(card, 0));
    ASSERT_HR(S_OK, renderer_->ObjectStart(playlist_));
    ASSERT_HR(S_OK, CComQIPtr<IVxFile>(playlist_)->FilePlayStart());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    auto last = std::chrono::steady_clock::now();
    int shown = 0;
    while (!list->ended.load() && std::chrono::steady_clock::now() < until) {
      const bool held = card->frames.load() > shown;
      if (card->frames.load() > 0 && !held && std::chrono::steady_clock::now() - last < std::chrono::seconds(1)) {
        Sleep(1);
        continue;
      }
      Step();
      if (card->frames.load() > 0) ++shown;
      last = std::chrono::steady_clock::now();
    }
    EXPECT_TRUE(list->ended.load()) << list->frames.load() << " frames";
    for (int i = 0; i < 40; ++i) Step();
    EXPECT_HR(S_OK, renderer_->ObjectClose());
  }

  std::filesystem::path record_;
  CComPtr<IVxObject> renderer_;
  CComPtr<IVxPlaylist> playlist_;
};

// 720x576 interlaced pictures of the lavfi source `picture` at 25 frames a second, `seconds` long,
// with 48 kHz stereo PCM of the lavfi sound source `sound`, or without sound.
bool MakePalClip(const std::string& path, double seconds, const std::string& sound,
                 const std::string& picture = "testsrc2=size=720x576:rate=25") {
  const std::string pictures = "-f lavfi -i " + picture + " ";
  const std::string audio = sound.empty() ? "" : "-f lavfi -i \"" + sound + "\" -c:a pcm_s16le -ac 2 ";
  return RunCommand("ffmpeg -nostdin -v error -y " + pictures + audio + "-t " + std::to_string(seconds) +
                    " -vf setfield=tff -flags +ildct+ilme -top 1 -pix_fmt yuv420p -c:v libx264 -g 25 '" + path + "'");
}

const std::string kTone = "sine=frequency=1000:sample_rate=48000";

// Every picture of the recording came with one frame's worth of sound at its own time: the sound
// stream holds pictures x samples per frame.
void ExpectSoundWithEveryPicture(const std::string& record) {
  const std::vector<Packet> pictures = Packets(record, "v"), sound = Packets(record, "a");
  long long total = 0;
  for (const Packet& p : sound) total += p.length;
  EXPECT_EQ(static_cast<long long>(pictures.size()) * kSamplesPerFrame, total) << pictures.size() << " pictures";
  ASSERT_EQ(pictures.size(), sound.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    const long long frame = pictures[i].pts / pictures[i].length;
    EXPECT_EQ(frame * kSamplesPerFrame, sound[i].pts) << "picture " << i << " (frame " << frame << ")";
    EXPECT_EQ(kSamplesPerFrame, sound[i].length) << "picture " << i;
  }
}

// The recording's frames of sound in order as runs of loud and silent ones: "loud 24, silent 25".
std::string SoundRuns(const std::string& record) {
  const std::vector<int32_t> samples = FirstChannel(record);
  std::vector<std::pair<std::string, int>> runs;
  for (size_t first = 0; first + kSamplesPerFrame <= samples.size(); first += kSamplesPerFrame) {
    int64_t peak = 0;
    for (size_t i = first; i < first + kSamplesPerFrame; ++i) peak = std::max<int64_t>(peak, std::abs(int64_t{samples[i]}));
    const std::string kind = peak == 0 ? "silent" : peak > (int64_t{1} << 26) ? "loud" : "quiet";
    if (runs.empty() || runs.back().first != kind) runs.emplace_back(kind, 0);
    ++runs.back().second;
  }
  std::string text;
  for (const auto& [kind, count] : runs) text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  return text;
}

TEST_F(PlaylistOnTheCard, AnItemWithoutSoundPlaysSilenceBetweenItemsWithSound) {
  ASSERT_TRUE(MakePalClip(Clip("tone1.mkv"), 1.0, kTone));
  ASSERT_TRUE(MakePalClip(Clip("mute.mkv"), 1.0, ""));
  ASSERT_TRUE(MakePalClip(Clip("tone2.mkv"), 1.0, kTone));
  Add(Clip("tone1.mkv"));
  Add(Clip("mute.mkv"));
  Add(Clip("tone2.mkv"));
  PlayThrough();
  ExpectSoundWithEveryPicture(record_.string());
  // The card drops the picture that starts it: the recording begins with the list's second frame.
  EXPECT_EQ("loud 24, silent 25, loud 25", SoundRuns(record_.string()));
}

TEST_F(PlaylistOnTheCard, AListOfOneClipWithoutSoundPlaysSilenceInItsOutputFormat) {
  AudioFormatSet(2, 48000, 16);
  ASSERT_TRUE(MakePalClip(Clip("mute.mkv"), 2.0, ""));
  Add(Clip("mute.mkv"));
  PlayThrough();
  ExpectSoundWithEveryPicture(record_.string());
  EXPECT_EQ("silent 49", SoundRuns(record_.string()));
}

// Without a sound format set, a list that starts with a clip without sound: the card's embedded
// sound runs from its first frame, silent until the clip with sound comes.
TEST_F(PlaylistOnTheCard, AListThatStartsWithoutSoundGivesTheCardSilenceFromItsFirstFrame) {
  ASSERT_TRUE(MakePalClip(Clip("mute.mkv"), 1.0, ""));
  ASSERT_TRUE(MakePalClip(Clip("tone.mkv"), 1.0, kTone));
  Add(Clip("mute.mkv"));
  Add(Clip("tone.mkv"));
  PlayThrough();
  ExpectSoundWithEveryPicture(record_.string());
  EXPECT_EQ("silent 24, loud 25", SoundRuns(record_.string()));
}

// MPEG-TS clips whose sound starts three frames before their first picture, played after a clip
// of black and silence: interlaced black pictures with one white one (the 13th), and a click in
// the sound 60 ms after its start, before the first picture. The click keeps the distance to the
// white picture that the clip's time stamps give it (as ffmpeg decodes the clip), within one
// frame of the sound's codec.
struct EarlySoundCase {
  const char* name;
  const char* codec;
};

class EarlySound : public PlaylistOnTheCard, public ::testing::WithParamInterface<EarlySoundCase> {};

TEST_P(EarlySound, KeepsItsTimeStampsAgainstThePictures) {
  const std::string clip = Clip("early.ts");
  ASSERT_TRUE(RunCommand(std::string("ffmpeg -nostdin -v error -y -f lavfi -i "
                                     "\"color=black:size=720x576:rate=25,drawbox=w=720:h=576:color=white:t=fill:enable=eq(n\\,12)\" "
                                     "-itsoffset -0.12 -f lavfi -i \"aevalsrc=if(eq(n\\,2880)\\,0.9\\,0):s=48000:c=stereo\" "
                                     "-t 2 -map 0:v -map 1:a -vf setfield=tff -flags +ildct+ilme -top 1 -pix_fmt yuv420p "
                                     "-c:v libx264 -g 25 -c:a ") +
                         GetParam().codec + " '" + clip + "'"));
  const double soundStart = ProbeValue(clip, "-select_streams a -show_entries frame=pts_time", 0);
  const double codecFrame = ProbeValue(clip, "-select_streams a -show_entries frame=nb_samples", 0);
  const double firstPicture = ProbeValue(clip, "-select_streams v -show_entries frame=pts_time", 0);
  const double white = ProbeValue(clip, "-select_streams v -show_entries frame=pts_time", 12);
  ASSERT_GT(firstPicture - soundStart, 0.1);
  const long long clickInClip = LoudestSample(FirstChannel(clip));
  ASSERT_LT(soundStart + clickInClip / 48000.0, firstPicture);  // the click lies in the early sound
  // A second of black and silence first: the card runs steadily when the clip starts.
  ASSERT_TRUE(MakePalClip(Clip("lead.mkv"), 1.0, "anullsrc=r=48000:cl=stereo", "color=c=black:size=720x576:rate=25"));
  Add(Clip("lead.mkv"));
  Add(clip);
  PlayThrough();
  const long long picture = FirstBrightPicture(record_.string());
  const long long click = LoudestSample(FirstChannel(record_.string()));
  ASSERT_GE(picture, 0);
  ASSERT_GE(click, 0) << "no sound";
  // Samples from the white picture's start to the click: negative, the click comes first.
  const double want = (soundStart + clickInClip / 48000.0 - white) * 48000.0;
  EXPECT_NEAR(want, static_cast<double>(click - picture * kSamplesPerFrame), codecFrame)
      << "white picture " << picture << ", click at sample " << click;
}

INSTANTIATE_TEST_SUITE_P(Codecs, EarlySound,
                         ::testing::Values(EarlySoundCase{"smpte302m", "s302m -strict -2"}, EarlySoundCase{"mp2", "mp2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The longest run of zero samples (digital silence) in [0, end).
size_t LongestSilence(const std::vector<int32_t>& samples, long long end) {
  size_t longest = 0, run = 0;
  for (size_t i = 0; i < std::min(static_cast<size_t>(std::max(end, 0LL)), samples.size()); ++i) {
    run = samples[i] == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// MPEG-TS clips with mp2 sound that starts a part of a frame, or a frame and a part, or whole
// frames before their first picture, played after a clip of a tone: black pictures with one white
// one (the 13th), a tone with a click 60 ms after the sound's start. The click keeps the distance
// to the white picture that the clip's stamps give it, within a millisecond; the sound runs on from
// the tone of the clip before, without silence but the clip's own (the mp2 decoder's first samples).
struct SoundLeadCase {
  const char* name;
  double lead;  // seconds of sound before the first picture
};

void PrintTo(const SoundLeadCase& c, std::ostream* os) { *os << c.name; }

class SoundLead : public PlaylistOnTheCard, public ::testing::WithParamInterface<SoundLeadCase> {};

TEST_P(SoundLead, KeepsThePicturesTimeAndRunsOnFromTheClipBefore) {
  const std::string clip = Clip("lead.ts");
  const double lead = GetParam().lead;
  // ffmpeg's MPEG-TS muxer puts the sound 10 ms before the pictures by itself.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i "
                         "\"color=black:size=720x576:rate=25,drawbox=w=720:h=576:color=white:t=fill:enable=eq(n\\,12)\" "
                         "-itsoffset " + std::to_string(0.010 - lead) +
                         " -f lavfi -i \"aevalsrc=0.1*sin(2*PI*1000*t)+if(eq(n\\,2880)\\,0.8\\,0):s=48000:c=stereo\" "
                         "-t 2 -map 0:v -map 1:a -vf setfield=tff -flags +ildct+ilme -top 1 -pix_fmt yuv420p "
                         "-c:v libx264 -bf 0 -g 25 -c:a mp2 '" + clip + "'"));
  const double soundStart = ProbeValue(clip, "-select_streams a -show_entries frame=pts_time", 0);
  const double firstPicture = ProbeValue(clip, "-select_streams v -show_entries frame=pts_time", 0);
  const double white = ProbeValue(clip, "-select_streams v -show_entries frame=pts_time", 12);
  ASSERT_NEAR(firstPicture - soundStart, lead, 0.001);
  const std::vector<int32_t> clipSound = FirstChannel(clip);
  const long long clickInClip = LoudestSample(clipSound);
  ASSERT_TRUE(MakePalClip(Clip("tone.mkv"), 1.0, kTone, "color=c=black:size=720x576:rate=25"));
  Add(Clip("tone.mkv"));
  Add(clip);
  PlayThrough();
  ExpectSoundWithEveryPicture(record_.string());
  const long long picture = FirstBrightPicture(record_.string());
  const std::vector<int32_t> sound = FirstChannel(record_.string());
  const long long click = LoudestSample(sound);
  ASSERT_GE(picture, 0);
  ASSERT_GE(click, 0) << "no sound";
  const double want = (soundStart + clickInClip / 48000.0 - white) * 48000.0;
  EXPECT_NEAR(want, static_cast<double>(click - picture * kSamplesPerFrame), 48.0)
      << "white picture " << picture << ", click at sample " << click;
  EXPECT_LE(LongestSilence(sound, click), LongestSilence(clipSound, clickInClip));
}

INSTANTIATE_TEST_SUITE_P(Leads, SoundLead,
                         ::testing::Values(SoundLeadCase{"ms10", 0.010}, SoundLeadCase{"ms25", 0.025},
                                           SoundLeadCase{"ms50", 0.050}, SoundLeadCase{"ms120", 0.120}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
