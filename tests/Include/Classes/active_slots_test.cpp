// The converter's picture and send steps on prepared slots and a prepared audio buffer: how much
// sound each output frame takes (break marks, gaps, frames without length, a long run at 29.97),
// the drop of a live picture that cannot be sent in time, and which rotations convert.
#include <gtest/gtest.h>

#include <vector>

#include "active_objects.h"
#include "support/Support.h"

namespace {

using corvane::test::active::Frame;
using corvane::test::active::Props;
using corvane::test::active::Sound;
using corvane::test::active::TestOwner;

constexpr HRESULT kSkipped = static_cast<HRESULT>(0x800705B4);

// The test owner with its converter's own steps open to the test.
class SlotOwner : public TestOwner {
 public:
  SlotOwner() { converterOutput_ = true; }
  using TestOwner::PutVideo_I;

  // `samples` more of a ramp from `first` (16-bit stereo), optionally behind a break mark.
  void Audio(LONG samples, SHORT first = 1, bool markBefore = false) {
    std::vector<SHORT> data(static_cast<size_t>(samples) * 2);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<SHORT>(first + static_cast<SHORT>(i / 2));
    const VX_AUD_PROPS format = Props(25.0).audProps;
    CAutoCS lock(AudioLock());
    AudioBuffer().FormatSet(&format);
    if (markBefore) AudioBuffer().SyncMarkSet();
    AudioBuffer().PutAudio(&format, data.data(), static_cast<LONG>(data.size() * sizeof(SHORT)));
  }
  LONG Buffered() {
    CAutoCS lock(AudioLock());
    return AudioBuffer().SamplesGet();
  }
  // A slot with a picture of its own, put at [start, end).
  HRESULT PutSlot(LONGLONG start, LONGLONG end, LONG flags = 0, VzUzaro* clock = nullptr) {
    VxActiveSlot slot;
    slot.nFieldType = eVxST_BothFields;
    const VX_AV_PROPS props = Props(25.0);
    slot.vidPropsSrc = props.vidProps;
    slot.cpFrameSrcF1 = Frame(props, start, end, flags);
    slot.timeOut = {start, end, {}, static_cast<eVxFrameFlags>(flags)};
    slot.timeSrc = slot.timeOut;
    return PutVideo_I(&slot.timeOut, &props.vidProps, &output_, &slot, clock);
  }
  // Put and sent; the samples the frame carried.
  LONG Out(LONGLONG start, LONGLONG end, LONG flags = 0) {
    EXPECT_HR(S_OK, PutSlot(start, end, flags));
    EXPECT_EQ(0, Send(false));
    const auto sent = Sends();
    return sent.empty() ? -1 : sent.back().samples;
  }
};

TEST(ActiveSlots, AFrameTakesTheSoundOfItsPeriod) {
  const struct {
    const char* name;
    LONGLONG secondStart, secondEnd;
    LONG samples;  // the second frame's
  } cases[] = {
      {"next", 400000, 800000, 1920},
      {"5 ms after the end: the gap is filled", 450000, 850000, 2160},
      {"15 ms after: from its own start", 550000, 950000, 1920},
      {"no length: one 29.97 period", 400000, 400000, 1601},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SlotOwner owner;
    owner.Audio(10000);
    EXPECT_EQ(1920, owner.Out(0, 400000));
    EXPECT_EQ(c.samples, owner.Out(c.secondStart, c.secondEnd));
  }
}

TEST(ActiveSlots, SoundBehindABreakMarkWaitsForTheBreak) {
  SlotOwner owner;
  owner.Audio(500, 1);
  owner.Audio(1500, 1001, true);
  EXPECT_EQ(1920, owner.Out(0, 400000)) << "a whole frame, only 500 of it sound";
  std::vector<SHORT> sound = Sound(owner.Sends().back().frame);
  ASSERT_EQ(1920u * 2, sound.size());
  EXPECT_EQ(1, sound[0]) << "the sound before the mark comes first";
  EXPECT_EQ(500, sound[499 * 2]);
  EXPECT_EQ(0, sound[500 * 2]) << "nothing behind the mark";
  EXPECT_EQ(1500, owner.Buffered());
  EXPECT_EQ(u"1", owner.Stat(u"audio.not_enougth"));

  // The break frame starts from the mark.
  EXPECT_EQ(1920, owner.Out(400000, 800000, eQvF_Break));
  sound = Sound(owner.Sends().back().frame);
  EXPECT_EQ(1001, sound[0]);
  EXPECT_EQ(2500, sound[1499 * 2]);
  EXPECT_EQ(0, owner.Buffered());
}

TEST(ActiveSlots, A1001FrameRunOf333667CarriesExactlyItsSamples) {
  SlotOwner owner;
  owner.output_ = Props(30000.0 / 1001);
  LONGLONG total = 0;
  for (LONGLONG k = 0; k < 1001; ++k) {
    owner.Audio(1700);
    const LONG samples = owner.Out(k * 333667, (k + 1) * 333667);
    ASSERT_TRUE(samples == 1601 || samples == 1602) << k << ": " << samples;
    total += samples;
  }
  EXPECT_EQ(1603203, total);
  EXPECT_EQ(u"<none>", owner.Stat(u"audio.not_enougth"));
}

TEST(ActiveSlots, ALiveSlotDueWhileThePictureBeforeWaitsIsSkipped) {
  SlotOwner owner;
  owner.ActiveModeSet(eVxAM_Thread);
  VzUzaro early;
  early.TimeSet(-VX_TIME_SECOND);
  ASSERT_HR(S_OK, owner.PutSlot(0, 400000, 0, &early));  // not sent: the slot still waits
  VzUzaro due;
  due.TimeSet(10000);
  EXPECT_HR(kSkipped, owner.PutSlot(400000, 800000, eQvF_Live, &due));
  EXPECT_EQ(u"1", owner.Stat(u"video.skipped"));
  EXPECT_EQ(0, owner.Send(false));
  EXPECT_EQ(0, owner.Sends().back().time.rtStartTime) << "the first picture went out, the skipped one never";
}

TEST(ActiveSlots, OnlyARightOrLeftRotationConverts) {
  const struct {
    const char16_t* rotate;
    bool converts;
  } cases[] = {{u"LEFT", true}, {u"Right", true}, {u"up", false}, {u"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rotate, c.rotate + std::char_traits<char16_t>::length(c.rotate)));
    SlotOwner owner;
    owner.Set(u"object::rotate", c.rotate);
    owner.Out(0, 400000);
    EXPECT_EQ(c.converts, owner.Has(u"video.convert_field"));
  }
}

}  // namespace
