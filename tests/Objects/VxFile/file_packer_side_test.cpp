// The file object used as an internal receiver, as a mixer or a playlist uses it (the class's own
// setting, nothing overridden): clips that ffmpeg made play through its packer side into the
// receiver bound to it, with their sound, flushes and ends; without a receiver the play waits for
// one, and close ends the wait and the receiver's stream.
#include <chrono>
#include <filesystem>
#include <functional>
#include <tuple>
#include <thread>

#include "ClipReceiver.h"
#include "CoVxFile.h"
#include "FakeChain.h"
#include "support/Support.h"

namespace {

using corvane::test::ClipReceiver;
using corvane::test::WaitFor;

constexpr LONGLONG kFrame = 400000;  // 25 fps

// How the receiver is bound to the packer side.
enum class Bind { ObjectStart, PackerInit };

class FilePackerSideTest : public corvane::test::PrivateEnvTest {
 protected:
  // The clips, made once: 5 s red, and 2 s red and blue for the next clip.
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(corvane::test::MakeTempDir("packer-side"));
    for (const auto& [name, colour, seconds] : {std::tuple{"red.mp4", "red", 5}, {"a.mp4", "red", 2}, {"b.mp4", "blue", 2}})
      corvane::test::ColourClip(*dir_, name, colour, seconds);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::u16string Clip(const char* name) {
    const std::string path = (*dir_ / name).string();
    return std::u16string(path.begin(), path.end());
  }

  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    file_ = made;
    ASSERT_HR(S_OK, file_->PropsSet(CComBSTR(u"object::on_event.sync"), CComBSTR(u"true")));
    ASSERT_HR(S_OK, file_->ObjectCallbackSet(events_, 0));
  }
  void TearDown() override {
    bound_->Limit(static_cast<size_t>(-1));
    if (file_) file_->ObjectClose();
    file_.Release();
    corvane::test::PrivateEnvTest::TearDown();
  }
  std::u16string Open(const char* name) {
    const std::u16string clip = Clip(name);
    EXPECT_HR(S_OK, file_->FileNameSet(CComBSTR(clip.c_str()), nullptr));
    return clip;
  }
  CComPtr<IVxPacker_I> Packer() {
    CComQIPtr<IVxPacker_I> packer(file_->GetUnknown());
    return CComPtr<IVxPacker_I>(packer.p);
  }
  void BindAndPlay(Bind how) {
    if (how == Bind::ObjectStart)
      ASSERT_HR(S_OK, file_->ObjectStart(bound_));
    else
      ASSERT_HR(S_OK, Packer()->Init(bound_));
    ASSERT_HR(S_OK, file_->FilePlayStart());
  }
  bool Ended() {
    const auto eof = events_->Named({u"EOF"});
    return std::find(eof.begin(), eof.end(), u"EOF/stop") != eof.end();
  }
  // Every frame of a clip of `count` frames from `first` on: its own time, its sound, red.
  static void ExpectRun(const std::vector<ClipReceiver::Got>& frames, size_t from, LONGLONG first, size_t count) {
    ASSERT_EQ(from + count, frames.size());
    for (size_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const ClipReceiver::Got& got = frames[from + i];
      EXPECT_EQ((first + static_cast<LONGLONG>(i)) * kFrame, got.time.rtStartTime);
      EXPECT_EQ((first + static_cast<LONGLONG>(i) + 1) * kFrame, got.time.rtEndTime);
      EXPECT_EQ(1920, got.samples);
      EXPECT_EQ('r', got.colour);
    }
  }

  static std::filesystem::path* dir_;
  CComPtr<CComObject<CCoVxFile>> file_;
  CComPtr<ClipReceiver> bound_ = ClipReceiver::Make();
  CComPtr<corvane::test::EventSink> events_ = corvane::test::EventSink::Make();
};

std::filesystem::path* FilePackerSideTest::dir_ = nullptr;

class FilePackerSideBind : public FilePackerSideTest, public ::testing::WithParamInterface<Bind> {};

TEST_P(FilePackerSideBind, TheBoundReceiverGetsEveryFrameWithItsSoundThenTheEnd) {
  const std::u16string clip = Open("red.mp4");
  BindAndPlay(GetParam());
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  const auto frames = bound_->Frames();
  ExpectRun(frames, 0, 0, 125);
  for (const ClipReceiver::Got& got : frames) {
    EXPECT_EQ(clip, got.stream);  // the stream is named after the clip
    EXPECT_EQ(file_->GetUnknown(), got.sender);
  }
  EXPECT_EQ(1, bound_->Ends());
  const std::string order = bound_->Order();
  EXPECT_EQ(order.find_last_of('f') + 1, order.find('e')) << order;  // the end comes after the last frame
  EXPECT_EQ((std::vector<std::u16string>{u"start/", u"EOF/stop"}), events_->Named({u"start", u"EOF"}));
}

INSTANTIATE_TEST_SUITE_P(Ways, FilePackerSideBind, ::testing::Values(Bind::ObjectStart, Bind::PackerInit));

// The object's Convert format reaches the receiver: converted on the spot, or, with
// "internal.convert_frame", by the frame-rate converter.
class FilePackerSideConvert : public FilePackerSideTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(FilePackerSideConvert, TheReceiverGetsTheConvertFormat) {
  Open("red.mp4");
  ASSERT_HR(S_OK, file_->PropsSet(CComBSTR(u"internal.convert_frame"), CComBSTR(GetParam())));
  VX_VID_PROPS video{};
  video.nWidth = 320;
  video.nHeight = 180;
  ASSERT_HR(S_OK, file_->FormatVideoSet(eVxFT_Convert, &video));
  BindAndPlay(Bind::PackerInit);
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  const auto frames = bound_->Frames();
  ExpectRun(frames, 0, 0, 125);
  for (const ClipReceiver::Got& got : frames) EXPECT_EQ((std::pair<LONG, LONG>{320, 180}), std::make_pair(got.width, got.height));
}

INSTANTIATE_TEST_SUITE_P(Where, FilePackerSideConvert, ::testing::Values(u"false", u"true"));

TEST_F(FilePackerSideTest, ASeekFlushesTheReceiverThenTheClipGoesOnFromTheNewPosition) {
  Open("red.mp4");
  bound_->Limit(10);
  BindAndPlay(Bind::PackerInit);
  ASSERT_TRUE(bound_->WaitFrames(10));
  // The reader waits inside the receiver with the eleventh frame when the seek comes.
  ASSERT_TRUE(WaitFor([&] { return bound_->entered_ > 10; }));
  const size_t flushesBefore = bound_->Flushes().size();
  ASSERT_HR(S_OK, file_->FilePosSet(4.0, 0));
  bound_->Limit(static_cast<size_t>(-1));
  ASSERT_TRUE(bound_->WaitEnd());
  const auto flushes = bound_->Flushes();
  // The flush begins while the receiver holds a frame and ends before the new position comes.
  ASSERT_EQ(flushesBefore + 2, flushes.size());
  // A frame or two already on their way may still arrive before its end.
  const size_t at = flushes.back();
  EXPECT_GE(at, 10u);
  EXPECT_LE(at, 13u);
  const auto frames = bound_->Frames();
  ExpectRun(frames, at, 100, 25);
  EXPECT_EQ(eVxFF_Break, frames[at].time.eFFlags & 0x31);
}

TEST_F(FilePackerSideTest, CloseEndsTheReceiversStreamAndNothingReachesItAfterwards) {
  Open("red.mp4");
  bound_->delayMs_ = 200;  // a frame is still in the receiver when the close reaches the packer side
  BindAndPlay(Bind::ObjectStart);
  ASSERT_TRUE(WaitFor([&] { return bound_->entered_ > 3; }));
  ASSERT_HR(S_OK, file_->ObjectClose());
  EXPECT_EQ(0, file_->CallsInProgress());
  const std::string order = bound_->Order();
  ASSERT_FALSE(order.empty());
  EXPECT_EQ('e', order.back()) << order;
  EXPECT_EQ(std::string::npos, order.find('f', order.find('e'))) << order;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(order, bound_->Order());
}

TEST_F(FilePackerSideTest, WithoutAReceiverThePlayWaitsAndALateOneGetsTheClipFromItsStart) {
  Open("red.mp4");
  CComPtr<ClipReceiver> channel = ClipReceiver::Make();
  INT sending = 0;
  ASSERT_HR(S_OK, file_->SenderChannelAdd(channel, CComBSTR(u"out"), nullptr, &sending));
  ASSERT_HR(S_OK, file_->FilePlayStart());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(channel->Frames().empty());  // nothing leaves the object while nobody takes its frames

  ASSERT_HR(S_OK, Packer()->SetInterface(bound_, 0));
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  ExpectRun(bound_->Frames(), 0, 0, 125);
  ExpectRun(channel->Frames(), 0, 0, 125);
}

TEST_F(FilePackerSideTest, CloseEndsTheWaitOfAPlayWithoutAReceiver) {
  Open("red.mp4");
  ASSERT_HR(S_OK, file_->FilePlayStart());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = std::chrono::steady_clock::now();
  ASSERT_HR(S_OK, file_->ObjectClose());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_FALSE(Ended());
}

TEST_F(FilePackerSideTest, TheNextClipContinuesTheReceiversStream) {
  Open("a.mp4");
  const std::u16string b = Clip("b.mp4");
  BindAndPlay(Bind::PackerInit);
  ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(b.c_str()), CComBSTR(u"change_type=next")));
  ASSERT_TRUE(WaitFor([&] { return Ended(); }));
  const auto frames = bound_->Frames();
  ASSERT_EQ(100u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(i < 50 ? 'r' : 'b', frames[i].colour);
    EXPECT_EQ(1920, frames[i].samples);
    if (i > 0 && i != 50) {
      EXPECT_EQ(frames[i - 1].time.rtEndTime, frames[i].time.rtStartTime);
    }
  }
  // One stream: the second clip is no second view, and only the end of the last clip ends it.
  EXPECT_EQ(0u, file_->Video2NameGet().Length());
  EXPECT_EQ(1, bound_->Ends());
  EXPECT_EQ((std::vector<std::u16string>{u"start/", u"EOF/next", u"start/next", u"EOF/stop"}),
            events_->Named({u"start", u"EOF"}));
}

}  // namespace
