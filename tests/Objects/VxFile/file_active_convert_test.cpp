// The file object's frame-rate converter end to end: with the reader's own conversion off, a clip
// made by ffmpeg plays through the converter (sent on the caller's thread, by the converter thread
// for each picture, or by the thread on its output timer) at rate 1 and at twice the rate, and
// every picture the decoder gives comes out once, in order, equal to ffmpeg's decoding of it, with
// its sound. The timer of mode 2 is taken out of the test's timing: its wait ends when a picture
// is ready, and gives a repeat only when none comes for seconds.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Base/VxAverage.h"
#include "ClipReceiver.h"
#include "PlayingFileTest.h"
#include "SourcesHost.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::WaitFor;

constexpr int kFrames = 40;  // 1.6 s at 25 fps
constexpr LONG kWidth = 160, kHeight = 96;

// What the object sent: each frame's flags, sound and picture bytes (the I420 planes' rows
// without padding).
class PictureReceiver : public CRefCounted<PictureReceiver, IVxReceiver_I> {
 public:
  struct Got {
    LONG flags;
    LONG samples;
    VX_VID_PROPS video;
    VX_AUD_PROPS audio;
    std::string picture;
    std::string sound;
  };
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    if (!f) return E_NOINTERFACE;
    Got got{};
    VX_TIME time{};
    VX_AV_PROPS props{};
    f->QvTimeGet(&time);
    f->QvAVPropsGet(&props, &got.samples);
    got.flags = time.eFFlags;
    got.video = props.vidProps;
    got.audio = props.audProps;
    LONG bytes = 0;
    LONGLONG address = 0;
    if (SUCCEEDED(f->QvAudioGetBytes(&bytes, &address)) && address && bytes > 0)
      got.sound.assign(reinterpret_cast<const char*>(static_cast<uintptr_t>(address)), static_cast<size_t>(bytes));
    QV_VID_PTR ptr{};
    if (f->QvVideoGetBytesEx(&ptr) == S_OK)
      for (int plane = 0; plane < 3; ++plane) {
        const auto* row = reinterpret_cast<const char*>(static_cast<uintptr_t>(ptr.lpVideoPlanes[plane]));
        for (LONG y = 0; row && y < ptr.szVideoPlanes[plane].cy; ++y, row += ptr.cbVideoRowBytes[plane])
          got.picture.append(row, static_cast<size_t>(ptr.szVideoPlanes[plane].cx));
      }
    std::lock_guard lock(mutex_);
    got_.push_back(std::move(got));
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<Got> Frames() {
    std::lock_guard lock(mutex_);
    return got_;
  }
  // The frames with a picture of their own (repeats left out).
  std::vector<Got> NewPictures() {
    std::vector<Got> fresh;
    for (Got& g : Frames())
      if ((g.flags & eQvF_AddedFrame) != eQvF_AddedFrame) fresh.push_back(std::move(g));
    return fresh;
  }

 private:
  std::mutex mutex_;
  std::vector<Got> got_;
};

// The converter thread's timer wait, without the clock: it ends as soon as a picture is ready (or
// the thread is flushed or stopped), and as the timer only when nothing came for 5 s.
DWORD TimerWaitForPicture(void*, DWORD count, const HANDLE* handles, DWORD timeoutMs) {
  if (count < 2) return WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  const DWORD res = WaitForMultipleObjects(count - 1, handles, FALSE, 5000);
  return res == WAIT_TIMEOUT ? WAIT_OBJECT_0 + count - 1 : res;
}

struct ConvertCase {
  const char* name;
  LPCWSTR mode;  // "active_frc"
  double rate;
  int step;  // every step-th picture of the clip plays
};

class FileActiveConvert : public corvane::test::PlayingFileTest<PictureReceiver>,
                          public ::testing::WithParamInterface<ConvertCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(corvane::test::MakeTempDir("active"));
    const std::string clip = Clip();
    ASSERT_TRUE(sourcestest::Ffmpeg("-f lavfi -i testsrc=size=160x96:rate=25 -f lavfi -i "
                                    "sine=frequency=440:sample_rate=48000 -t 1.6 -pix_fmt yuv420p -c:v libx264 -g 10 "
                                    "-c:a pcm_s16le -ac 2 '" + clip + "'"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip() { return (*dir_ / "clip.mov").string(); }
  void SetUp() override {
    PlayingFileTest::SetUp();
    VzUzaroTimerTestSetWait(&TimerWaitForPicture, nullptr);
  }
  void TearDown() override {
    PlayingFileTest::TearDown();
    VzUzaroTimerTestSetWait(nullptr, nullptr);
  }
  // ffmpeg's decoding of the clip: its sound as 16-bit stereo, and its pictures in `pixfmt`, one
  // string each.
  static std::string FfmpegSound() {
    std::string raw;
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + Clip() + "' -f s16le -ac 2 -", &raw));
    return raw;
  }
  static std::vector<std::string> FfmpegPictures(const char* pixfmt, size_t size) {
    std::string raw;
    EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -i '" + Clip() +
                                              "' -f rawvideo -pix_fmt " + pixfmt + " -",
                                          &raw));
    std::vector<std::string> pictures;
    for (size_t at = 0; size && at + size <= raw.size(); at += size) pictures.push_back(raw.substr(at, size));
    return pictures;
  }

  static std::filesystem::path* dir_;
};
std::filesystem::path* FileActiveConvert::dir_ = nullptr;

TEST_P(FileActiveConvert, EveryDecodedPictureComesOutOnceWithItsSound) {
  const ConvertCase& c = GetParam();
  Set(u"object::qvconverter.enabled", u"false");
  Set(u"active_frc", c.mode);
  const std::string clip = Clip();
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(std::u16string(clip.begin(), clip.end()).c_str()), nullptr));
  if (c.rate != 1.0) {
    ASSERT_HR(S_OK, file_->FileRateSet(c.rate));
  }
  ASSERT_HR(S_OK, file_->FilePlayStart());
  const size_t expected = (kFrames + c.step - 1) / c.step;
  EXPECT_TRUE(WaitFor([&] { return output_->NewPictures().size() >= expected; }, 20));
  file_->FilePlayStop(0);
  const std::vector<PictureReceiver::Got> got = output_->NewPictures();
  ASSERT_EQ(expected, got.size());
  const std::vector<std::string> decoded = FfmpegPictures("yuv420p", kWidth * kHeight * 3 / 2);
  ASSERT_EQ(static_cast<size_t>(kFrames), decoded.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(eQvCC_I420, got[i].video.fccType) << i;
    EXPECT_TRUE(got[i].picture == decoded[i * c.step]) << "picture " << i << " is not the clip's picture " << i * c.step;
    EXPECT_EQ(1920, got[i].samples) << i;  // 48 kHz at 25 fps
  }
  if (c.step != 1) return;  // fast play: the reader chose the sound of the pictures it kept
  // At the clip's own rate the sound is the clip's, sample for sample.
  std::string sound;
  for (const auto& g : got) {
    ASSERT_EQ(16, g.audio.nBitsPerSample);
    ASSERT_EQ(2, g.audio.nChannels);
    sound += g.sound;
  }
  const std::string decodedSound = FfmpegSound();
  ASSERT_EQ(decodedSound.size(), sound.size());
  EXPECT_TRUE(sound == decodedSound);
}

INSTANTIATE_TEST_SUITE_P(Modes, FileActiveConvert,
                         ::testing::Values(ConvertCase{"CallerRate1", u"0", 1.0, 1},
                                           ConvertCase{"TimerRate1", u"2", 1.0, 1},
                                           ConvertCase{"CallerRate2", u"0", 2.0, 2},
                                           ConvertCase{"ThreadRate2", u"1", 2.0, 2},
                                           ConvertCase{"TimerRate2", u"2", 2.0, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
