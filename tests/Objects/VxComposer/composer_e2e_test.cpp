// The composer from end to end against ffmpeg: two clips of ffmpeg's tones (one with a source
// timecode) as its streams, shown by a scene at "audio_gain" -6 dB, 250 frames into a receiver:
// frames 40 ms apart from a break, the source timecode on each, and the sound as loud per channel
// as ffmpeg's volume and amix of the same clips. On the real clock (10 s of play).
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "ComposerTest.h"
#include "SmallFrames.h"

namespace {
using namespace composer_test;

// The frames' times and their 16-bit stereo sound.
class SoundRecorder : public CRefCounted<SoundRecorder, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    if (!f) return E_INVALIDARG;
    VX_TIME time{};
    f->QvTimeGet(&time);
    LONG bytes = 0;
    LONGLONG audio = 0;
    f->QvAudioGetBytes(&bytes, &audio);
    const short* s = reinterpret_cast<const short*>(audio);
    std::lock_guard lock(m_lock);
    times.push_back(time);
    sound.emplace_back(s, s ? s + bytes / 2 : s);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  size_t Count() {
    std::lock_guard lock(m_lock);
    return times.size();
  }
  std::mutex m_lock;
  std::vector<VX_TIME> times;
  std::vector<std::vector<short>> sound;
};

// The level of each channel of interleaved stereo samples, dB against full scale.
std::array<double, 2> Levels(const std::vector<short>& samples) {
  double sum[2] = {0, 0};
  for (size_t i = 0; i + 1 < samples.size(); i += 2)
    for (int c = 0; c < 2; ++c) sum[c] += double(samples[i + c]) * samples[i + c];
  const double n = std::max<double>(1, samples.size() / 2);
  return {10 * std::log10(sum[0] / n / 32768.0 / 32768.0), 10 * std::log10(sum[1] / n / 32768.0 / 32768.0)};
}

using ComposerEndToEndRealClockTest = ComposerTest;

TEST_F(ComposerEndToEndRealClockTest, TwoToneClipsPlayAtTheScenesGainWithTheSourceTimecode) {
  const std::filesystem::path clips[2] = {Dir() / "tone-1k.mov", Dir() / "tone-440.mov"};
  const char* tones[2] = {"sine=frequency=1000:sample_rate=48000 -timecode 10:00:00:00", "sine=frequency=440:sample_rate=48000"};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i " + std::string(tones[i]) +
        " -t 12 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le -ac 2 '" + clips[i].string() + "'"));
  RegistryDword(u"opengl.download_steps", 0);
  const auto composer = Make();
  VX_VID_PROPS video = {};
  video.eVideoFormat = eVxVF_Custom, video.fccType = eQvCC_UYVY, video.nWidth = 320, video.nHeight = 180;
  video.nRowBytes = 640, video.nAspectX = 16, video.nAspectY = 9, video.dblRate = 25, video.eInterlace = eVxI_Progressive;
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &video));
  CComBSTR id;
  ASSERT_HR(S_OK, composer->ScenesAdd(CComBSTR(u"<m_scene><video stream_idx='0' alpha='0.5' audio_gain='-6'/>"
                                               u"<video stream_idx='1' alpha='0.5' audio_gain='-6'/></m_scene>"),
                                      &id.m_str, nullptr));
  ASSERT_HR(S_OK, composer->ScenesActiveSet(id, nullptr));
  CComPtr<SoundRecorder> recorder = SoundRecorder::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(composer->GetUnknown())
                      ->SenderChannelAdd(recorder, CComBSTR(u"rec"), CComBSTR(u"rate_control=0"), &sending));
  for (const auto& clip : clips) {
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, composer->StreamsAdd(nullptr, nullptr, CComBSTR(clip.u16string().c_str()), nullptr, &item.p, 0.0));
  }
  ASSERT_HR(S_OK, composer->FilePlayStart());
  bool played = false;  // ten seconds of play, a minute at most
  for (int i = 0; i < 6 && !played; ++i) played = corvane::test::Eventually([&] { return recorder->Count() >= 250; });
  ASSERT_TRUE(played);
  composer->ObjectClose();

  std::lock_guard lock(recorder->m_lock);
  const std::vector<VX_TIME>& times = recorder->times;
  EXPECT_TRUE(times[0].eFFlags & eQvF_Break);
  for (size_t n = 1; n < 250; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(static_cast<LONGLONG>(n) * kFrame, times[n].rtStartTime);
    EXPECT_FALSE(times[n].eFFlags & eQvF_Break);
  }
  // The clip's timecode from its first pictures on, one frame on per output frame. The output keeps
  // the real clock: a file input that a busy machine holds back leaves its last picture, and its
  // timecode, on a few frames and catches up after; never more than a tenth of them.
  const auto frames = [](const VX_TIMECODE& tc) { return ((tc.nHours * 60 + tc.nMinutes) * 60 + tc.nSeconds) * 25 + tc.nFrames; };
  int offStep = 0;
  for (size_t n = 25; n < 250; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(10, times[n].tcFrame.nHours);
    const int step = frames(times[n].tcFrame) - frames(times[n - 1].tcFrame);
    EXPECT_GE(step, 0);
    offStep += step != 1;
  }
  EXPECT_LE(offStep, 22);
  std::vector<short> mixed;
  for (size_t n = 25; n < 250; ++n) mixed.insert(mixed.end(), recorder->sound[n].begin(), recorder->sound[n].end());

  const std::filesystem::path reference = Dir() / "reference.raw";
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -i '" + clips[0].string() + "' -i '" + clips[1].string() +
      "' -filter_complex '[0:a]volume=-6dB[a];[1:a]volume=-6dB[b];[a][b]amix=inputs=2:normalize=0' -ss 1 -t 9 "
      "-f s16le -ac 2 -ar 48000 '" + reference.string() + "'"));
  std::vector<short> expected(std::filesystem::file_size(reference) / 2);
  FILE* file = std::fopen(reference.string().c_str(), "rb");
  ASSERT_TRUE(file);
  ASSERT_EQ(expected.size(), std::fread(expected.data(), 2, expected.size(), file));
  std::fclose(file);
  const std::array<double, 2> got = Levels(mixed), want = Levels(expected);
  for (int c = 0; c < 2; ++c) EXPECT_NEAR(want[c], got[c], 0.1) << "channel " << c;
}

}  // namespace
