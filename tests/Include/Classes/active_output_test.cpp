// The active converter's own output on the caller's thread (mode 0): each converted picture goes
// out in the output format with exactly one frame's duration of the buffered sound, a picture
// sent again is marked as a repeat, and a short buffer is either owed to the next frame or padded
// with silence before the sound.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "active_objects.h"
#include "support/Support.h"

namespace {

using corvane::test::active::Frame;
using corvane::test::active::Props;
using corvane::test::active::Sound;
using corvane::test::active::TestOwner;

// The ramp Frame() gives a frame of `samples` stereo samples.
std::vector<SHORT> Ramp(LONG samples) {
  std::vector<SHORT> ramp(static_cast<size_t>(samples) * 2);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<SHORT>(i);
  return ramp;
}

class ActiveOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.converterOutput_ = true;
    owner_.output_ = Props(25.0, 32, 16);  // twice the input's size: every frame is converted
  }
  HRESULT Put(double rate, LONGLONG start, LONGLONG end, LONG samples, LONG flags = 0) {
    CComPtr<IQvFrame> frame = Frame(Props(rate), start, end, flags, samples);
    return owner_.MediaReceive_Active(u"ch", frame, frame);
  }
  TestOwner owner_;
};

TEST_F(ActiveOutput, EachPictureGoesOutConvertedWithItsFrameOfSoundAndNoSampleLost) {
  const struct {
    double rate;
    LONGLONG duration;
    int frames;
    LONG low, high;  // the samples a frame carries
  } cases[] = {
      {25.0, 400000, 50, 1920, 1920},
      {30000.0 / 1001, 333667, 100, 1601, 1602},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TestOwner owner;
    owner.converterOutput_ = true;
    owner.output_ = Props(c.rate, 32, 16);
    std::vector<SHORT> given;
    LONGLONG delivered = 0;
    for (int k = 0; k < c.frames; ++k) {
      // The input's sound on the exact sample grid of its frame times.
      const LONGLONG start = k * c.duration, end = (k + 1) * c.duration;
      const LONG samples = static_cast<LONG>(end * 48000 / 10000000 - delivered);
      delivered += samples;
      CComPtr<IQvFrame> frame = Frame(Props(c.rate), start, end, 0, samples);
      ASSERT_HR(S_OK, owner.MediaReceive_Active(u"ch", frame, frame));
      const std::vector<SHORT> ramp = Ramp(samples);
      given.insert(given.end(), ramp.begin(), ramp.end());
    }
    const auto sent = owner.Sends();
    ASSERT_EQ(static_cast<size_t>(c.frames), sent.size());
    std::vector<SHORT> out;
    for (const auto& s : sent) {
      EXPECT_EQ(32, s.props.vidProps.nWidth);
      EXPECT_EQ(16, s.props.vidProps.nHeight);
      EXPECT_GE(s.samples, c.low);
      EXPECT_LE(s.samples, c.high);
      EXPECT_EQ(0, s.time.eFFlags & eQvF_AddedFrame);
      const std::vector<SHORT> sound = Sound(s.frame);
      out.insert(out.end(), sound.begin(), sound.end());
    }
    // The sound goes out in order, sample for sample; at most one frame's worth is still buffered.
    ASSERT_LE(out.size(), given.size());
    EXPECT_LT(given.size() - out.size(), static_cast<size_t>(2 * c.high));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), given.begin()));
    EXPECT_EQ(u"<none>", owner.Stat(u"audio.not_enougth"));
  }
}

TEST_F(ActiveOutput, APictureSentAgainIsARepeatUnlessItBreaks) {
  EXPECT_HR(E_UNEXPECTED, owner_.Send(false));  // nothing put yet: nothing goes out
  EXPECT_TRUE(owner_.Sends().empty());
  const struct {
    LONG flags;
    LONG repeat;  // the flags a repeat of it carries
  } cases[] = {
      {0, eQvF_Dup | eQvF_AddedFrame},
      {eQvF_Break, eQvF_Break},
  };
  LONGLONG start = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_HR(S_OK, Put(25.0, start, start + 400000, 1920, c.flags));
    start += 400000;
    const size_t first = owner_.Sends().size();
    EXPECT_EQ(1, owner_.Send(false));  // no new picture: a repeat
    EXPECT_EQ(1, owner_.Send(true));
    const auto sent = owner_.Sends();
    ASSERT_EQ(first + 2, sent.size());
    EXPECT_EQ(c.repeat, sent[first].time.eFFlags & (eQvF_Dup | eQvF_AddedFrame | eQvF_Break));
    EXPECT_EQ(c.repeat, sent[first + 1].time.eFFlags & (eQvF_Dup | eQvF_AddedFrame | eQvF_Break));
    EXPECT_EQ(0, sent[first - 1].time.eFFlags & eQvF_AddedFrame);  // the picture itself was new
  }
}

TEST_F(ActiveOutput, AShortBufferIsOwedBelow32SamplesAndPaddedBeforeTheSoundAbove) {
  // 20 samples short: the frame takes what there is, and the next asks for 20 more.
  ASSERT_HR(S_OK, Put(25.0, 0, 400000, 1900));
  ASSERT_HR(S_OK, Put(25.0, 400000, 800000, 1940));
  auto sent = owner_.Sends();
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(1900, sent[0].samples);
  EXPECT_EQ(1940, sent[1].samples);
  EXPECT_EQ(u"<none>", owner_.Stat(u"audio.not_enougth"));

  // 100 samples short: a whole frame of sound, silence first.
  ASSERT_HR(S_OK, Put(25.0, 800000, 1200000, 1820));
  sent = owner_.Sends();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(1920, sent[2].samples);
  const std::vector<SHORT> sound = Sound(sent[2].frame);
  ASSERT_EQ(1920u * 2, sound.size());
  EXPECT_TRUE(std::all_of(sound.begin(), sound.begin() + 200, [](SHORT s) { return s == 0; }));
  const std::vector<SHORT> ramp = Ramp(1820);
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), sound.begin() + 200));
  EXPECT_EQ(u"1", owner_.Stat(u"audio.not_enougth"));
}

}  // namespace
