// Playback control end to end: the file object opens a 5 s clip made by ffmpeg with the decoder
// module and plays it into a receiver that takes frames as fast as they come (nothing waits for a
// clock); a start position, a seek while playing, in and out points and a rate change show in the
// frames that arrive, read by their timecodes (the clip's own, from 10:00:00:00).
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Base/VxText.h"
#include "CoVxFile.h"
#include "Helpers/VxTimecode.h"
#include "SourcesHost.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

constexpr LONGLONG kStartFrames = 10LL * 3600 * 25;  // 10:00:00:00 at 25 fps

// The object's output: the frame count of each frame's timecode since the clip's start, the
// frames' times and the ends of media; it stops taking frames at its limit until released.
class Output : public CRefCounted<Output, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    VX_TIME t{};
    if (f) f->QvTimeGet(&t);
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [&] { return numbers_.size() < limit_; });
    numbers_.push_back(VxTimecode::ToFrames(t.tcFrame, 25) - kStartFrames);
    times_.push_back(t);
    cv_.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ends_;
    cv_.notify_all();
    return S_OK;
  }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }

  void Limit(size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = limit;
    cv_.notify_all();
  }
  bool WaitFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return numbers_.size() >= count; });
  }
  bool WaitEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ends_ > 0; });
  }
  std::vector<LONGLONG> Numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }
  std::vector<VX_TIME> Times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t limit_ = static_cast<size_t>(-1);
  std::vector<LONGLONG> numbers_;
  std::vector<VX_TIME> times_;
  int ends_ = 0;
};

class FilePlayMediaTest : public corvane::test::PrivateEnvTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(corvane::test::MakeTempDir("play"));
    ASSERT_TRUE(sourcestest::Ffmpeg("-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                                    "-t 5 -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac -ac 2 -timecode 10:00:00:00 '" +
                                    Clip() + "'"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip() { return (*dir_ / "clip.mp4").string(); }

  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&file));
    hold = file->GetUnknown();
    // The output is a channel of the object, taken as fast as the object sends.
    Set(u"internal_receiver", u"0");
    Set(u"rate_control", u"0");
    Set(u"active_frc", u"0");
    INT sending = 0;
    ASSERT_HR(S_OK, file->SenderChannelAdd(output, CComBSTR(u"out"), nullptr, &sending));
    const std::string clip = Clip();
    const std::u16string path(clip.begin(), clip.end());
    ASSERT_HR(S_OK, file->FileNameSet(CComBSTR(path.c_str()), nullptr));
  }
  void TearDown() override {
    output->Limit(static_cast<size_t>(-1));
    if (file) file->ObjectClose();
    hold.Release();
    corvane::test::PrivateEnvTest::TearDown();
  }
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, file->PropsSet(CComBSTR(key), CComBSTR(value))); }
  // Plays to the end of the clip or of its out point.
  std::vector<LONGLONG> PlayToEnd() {
    EXPECT_HR(S_OK, file->FilePlayStart());
    EXPECT_TRUE(output->WaitEnd());
    return output->Numbers();
  }
  static std::vector<LONGLONG> Run(LONGLONG first, LONGLONG last) {
    std::vector<LONGLONG> run;
    for (LONGLONG n = first; n <= last; ++n) run.push_back(n);
    return run;
  }

  static std::filesystem::path* dir_;
  CComObject<CCoVxFile>* file = nullptr;
  CComPtr<IUnknown> hold;
  CComPtr<Output> output = Output::Make();
};
std::filesystem::path* FilePlayMediaTest::dir_ = nullptr;

TEST_F(FilePlayMediaTest, APositionSetBeforeTheOpenIsWhereTheClipStarts) {
  EXPECT_HR(S_FALSE, file->FilePosSet(3.0, 0));
  EXPECT_EQ(Run(75, 124), PlayToEnd());
}

struct InOutCase {
  double in, out;
  LONGLONG first, last;  // the frames that play
};

class FilePlayInOut : public FilePlayMediaTest, public ::testing::WithParamInterface<InOutCase> {};

TEST_P(FilePlayInOut, PlaysFromTheInPointToTheLastFrameBeforeTheOutPoint) {
  Set(u"file::qvreader.convert_format", u"true");  // the chain converts: frames before the in point are skipped
  ASSERT_HR(S_OK, file->FileInOutSet(GetParam().in, GetParam().out));
  EXPECT_EQ(Run(GetParam().first, GetParam().last), PlayToEnd());
  const std::vector<VX_TIME> times = output->Times();
  ASSERT_FALSE(times.empty());
  EXPECT_NE(0, times.back().eFFlags & eVxFF_Last);
}

INSTANTIATE_TEST_SUITE_P(Points, FilePlayInOut,
                         ::testing::Values(InOutCase{1.0, 2.0, 25, 49},    // on frame boundaries
                                           InOutCase{1.04, 2.02, 26, 50},  // a frame that ends at the in point does not play
                                           InOutCase{4.48, 0, 112, 124}));  // no out point: to the end

TEST_F(FilePlayMediaTest, ASeekWhilePlayingGoesOnFromTheNewPosition) {
  output->Limit(10);
  ASSERT_HR(S_OK, file->FilePlayStart());
  ASSERT_TRUE(output->WaitFrames(10));
  ASSERT_HR(S_OK, file->FilePosSet(4.0, 0));
  output->Limit(static_cast<size_t>(-1));
  ASSERT_TRUE(output->WaitEnd());
  const std::vector<LONGLONG> numbers = output->Numbers();
  EXPECT_EQ(Run(0, 9), std::vector<LONGLONG>(numbers.begin(), numbers.begin() + 10));
  // A frame or two already on their way may still arrive; then the clip goes on from 4 s to its end.
  const auto jump = std::find(numbers.begin() + 10, numbers.end(), 100);
  ASSERT_NE(numbers.end(), jump);
  EXPECT_LE(jump - numbers.begin(), 13);
  EXPECT_EQ(Run(100, 124), std::vector<LONGLONG>(jump, numbers.end()));
}

TEST_F(FilePlayMediaTest, TwiceTheRatePlaysEveryOtherFrame) {
  ASSERT_HR(S_OK, file->FileRateSet(2.0));
  const std::vector<LONGLONG> numbers = PlayToEnd();
  ASSERT_GE(numbers.size(), 60u);
  EXPECT_LE(numbers.size(), 64u);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(2, numbers[i] - numbers[i - 1]) << i;
}

}  // namespace

namespace {

TEST_F(FilePlayMediaTest, OutPointModeLoopPlaysTheInToOutSpanAgainAndAgain) {
  Set(u"file::out_point.mode", u"loop");
  ASSERT_HR(S_OK, file->FileInOutSet(1.0, 2.0));
  ASSERT_HR(S_OK, file->FilePlayStart());
  ASSERT_TRUE(output->WaitFrames(80));
  std::vector<LONGLONG> numbers = output->Numbers();
  numbers.resize(75);
  std::vector<LONGLONG> rounds = Run(25, 49);
  for (int i = 0; i < 2; ++i) rounds.insert(rounds.end(), rounds.begin(), rounds.begin() + 25);
  EXPECT_EQ(rounds, numbers);
}

}  // namespace
