// Item transitions with two fake items on two threads: the picture effects at the start, middle
// and end, the cross-fade ramps of the audio, the end of the transition, the refusals and the
// stalled outgoing side.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Base/VxModule.h"
#include "Classes/VxTransImpl.h"
#include "DSTL/DSFrames.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "channels_objects.h"
#include "support/Support.h"

namespace {

// A plain object: the identity of a fake item.
CComPtr<IUnknown> NewItem() {
  CComPtr<channels_test::PlainObject> object = channels_test::PlainObject::Make();
  return CComPtr<IUnknown>(static_cast<IUnknown*>(object.p));
}

constexpr LONGLONG k25 = 400000;
constexpr LONG kSamples = 1920;  // 40 ms at 48 kHz
constexpr BYTE kFromByte = 40;
constexpr BYTE kToByte = 200;
constexpr SHORT kFromLevel = 8000;
constexpr SHORT kToLevel = 16000;

VX_AV_PROPS OutProps() {
  VX_AV_PROPS p{};
  p.vidProps.fccType = eQvCC_UYVY;
  p.vidProps.nWidth = 16;
  p.vidProps.nHeight = 8;
  p.vidProps.dblRate = 25.0;
  p.vidProps.eInterlace = eVxI_Progressive;
  p.audProps = {2, 48000, 16, 0};
  return p;
}

// A 16x8 picture of one byte value with constant stereo audio, frame k of a 25 fps stream.
CComPtr<IQvFrame> MakeFrame(BYTE value, SHORT level, int k, LONG flags = 0, LONG samples = kSamples) {
  VX_AV_PROPS props = OutProps();
  std::vector<SHORT> audio(static_cast<size_t>(samples) * 2, level);
  CComPtr<IUnknown> made;
  QvFactory_Get()->QvFrameCreateFromMem(&props, 0, samples, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(audio.data())),
                                        &made, nullptr);
  CComQIPtr<IQvFrame> frame(made);
  LONG cb = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&cb, &video);
  std::memset(reinterpret_cast<void*>(video), value, static_cast<size_t>(cb));
  VX_TIME time{};
  time.rtStartTime = k * k25;
  time.rtEndTime = (k + 1) * k25;
  time.eFFlags = static_cast<eVxFrameFlags>(flags);
  frame->QvTimeSet(&time);
  return CComPtr<IQvFrame>(frame);
}

BYTE PixelByte(IQvFrame* frame, size_t offset) {
  LONG cb = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&cb, &video);
  return reinterpret_cast<const BYTE*>(video)[offset];
}
// Sample `i` of channel 0.
SHORT Sample(IQvFrame* frame, LONG i) {
  LONG cb = 0;
  LONGLONG audio = 0;
  frame->QvAudioGetBytes(&cb, &audio);
  return reinterpret_cast<const SHORT*>(audio)[static_cast<size_t>(i) * 2];
}

class TestItem : public CVxTransitionCore {
 public:
  TestItem() { props_ = XMLParse::XMLNodeNew(u"item"); }
  XMLNodePtr Props() { return props_; }
  CComPtr<IUnknown> self_ = NewItem();
  std::vector<CComPtr<IUnknown>> ended_;

 protected:
  IUnknown* TransItemSelf() override { return self_; }
  XMLNodePtr TransItemProps() override { return props_; }
  XMLNodePtr TransItemStatNode() override {
    XMLNodePtr stat;
    props_.Peek()->NodeGetByPath(stat, u"stat", true);
    return stat;
  }
  void TransOnEnded(IUnknown* from) override { ended_.push_back(from); }

 private:
  XMLNodePtr props_;
};

XMLNodePtr Settings(LPCWSTR time, LPCWSTR type = nullptr) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"transition_in");
  XMLParse::PropsStringSet(node, u"time", time, true, false);
  if (type) XMLParse::PropsStringSet(node, u"type", type, true, false);
  return node;
}

TEST(TransitionPicture, EffectsAtTheStartTheMiddleAndTheEnd) {
  struct Case {
    eVxTransEffect effect;
    double position;
    BYTE left;   // first byte of a row
    BYTE right;  // last byte of a row
  };
  const Case cases[] = {
      {eVxTE_Mix, 0.0, kFromByte, kFromByte},  {eVxTE_Mix, 0.5, 120, 120},         {eVxTE_Mix, 1.0, kToByte, kToByte},
      {eVxTE_Cut, 0.25, kFromByte, kFromByte}, {eVxTE_Cut, 0.5, kToByte, kToByte}, {eVxTE_Cut, 1.0, kToByte, kToByte},
      {eVxTE_Wipe, 0.0, kFromByte, kFromByte}, {eVxTE_Wipe, 0.5, kToByte, kFromByte}, {eVxTE_Wipe, 1.0, kToByte, kToByte},
  };
  CComPtr<IQvFrame> from = MakeFrame(kFromByte, 0, 0);
  CComPtr<IQvFrame> to = MakeFrame(kToByte, 0, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.effect << " at " << c.position);
    CComPtr<IQvFrame> mixed;
    ASSERT_HR(S_OK, TransPictureMix(to, from, c.position, c.effect, &mixed));
    EXPECT_EQ(PixelByte(mixed, 0), c.left);
    EXPECT_EQ(PixelByte(mixed, 31), c.right);  // 16 pixels of UYVY: 32 bytes a row
    EXPECT_EQ(PixelByte(mixed, 7 * 32 + 31), c.right);
  }
  // The wipe's edge keeps 4:2:2 pairs whole: half of 32 bytes.
  CComPtr<IQvFrame> half;
  ASSERT_HR(S_OK, TransPictureMix(to, from, 0.5, eVxTE_Wipe, &half));
  EXPECT_EQ(PixelByte(half, 15), kToByte);
  EXPECT_EQ(PixelByte(half, 16), kFromByte);
  EXPECT_EQ(TransEffectFromType(u"WIPE"), eVxTE_Wipe);
  EXPECT_EQ(TransEffectFromType(u"Fade"), eVxTE_Mix);
  EXPECT_EQ(TransEffectFromType(nullptr), eVxTE_Mix);

  VX_VID_PROPS other = OutProps().vidProps;
  other.nWidth = 32;
  CComPtr<IQvFrame> wide;
  ASSERT_HR(S_OK, FrameCreateFromProps(&other, &wide));
  CComPtr<IQvFrame> refused;
  EXPECT_HR(static_cast<HRESULT>(0x80040200), TransPictureMix(wide, from, 0.5, eVxTE_Mix, &refused));
}

// Runs a transition of `settings` between an outgoing stream on its own thread and `frames`
// incoming frames; returns what each incoming call gave (null: the frame went on as it was).
std::vector<CComPtr<IQvFrame>> RunTransition(TestItem& item, XMLNodePtr settings, int frames, std::vector<HRESULT>* fromResults) {
  CComPtr<IUnknown> fromItem = NewItem();
  EXPECT_HR(S_OK, item.TransitionStart(fromItem, settings, 1));
  const VX_AV_PROPS out = OutProps();
  std::thread outgoing([&] {
    for (int k = 0; k < 200; ++k) {
      const HRESULT hr = item.Transition_From_I(fromItem, MakeFrame(kFromByte, kFromLevel, 1000 + k), &out, 0);
      fromResults->push_back(hr);
      if (hr == CVxTransitionCore::kNoTransition) break;
    }
  });
  std::vector<CComPtr<IQvFrame>> results;
  for (int k = 0; k < frames; ++k) {
    CComPtr<IQvFrame> result;
    const HRESULT hr = item.Transition_To_I(item.self_, MakeFrame(kToByte, kToLevel, k), &result, &out);
    // Once the transition has ended the incoming side answers that none runs.
    if (hr != S_OK) {
      EXPECT_HR(CVxTransitionCore::kNoTransition, hr);
    }
    EXPECT_TRUE(hr == S_OK || !result);
    results.push_back(result);
  }
  outgoing.join();
  return results;
}

TEST(Transition, OneSecondMixesPictureAndAudioAndEnds) {
  TestItem item;
  std::vector<HRESULT> fromResults;
  const auto results = RunTransition(item, Settings(u"1"), 30, &fromResults);
  // Positions rise by 0.04 a frame from the first incoming frame; frame 25 stands at 1.0 (all
  // incoming), frame 26 passes 1 and ends the transition: it and the later frames go on.
  for (int k = 0; k <= 25; ++k) ASSERT_TRUE(results[static_cast<size_t>(k)]) << k;
  for (int k = 26; k < 30; ++k) EXPECT_FALSE(results[static_cast<size_t>(k)]) << k;
  EXPECT_FALSE(item.TransitionRunning());
  ASSERT_EQ(item.ended_.size(), 1u);
  EXPECT_EQ(fromResults.back(), CVxTransitionCore::kNoTransition);

  // Picture: all outgoing, 0.48 of the way, all incoming.
  EXPECT_EQ(PixelByte(results[0], 0), kFromByte);
  EXPECT_NEAR(PixelByte(results[12], 0), kFromByte * 0.52 + kToByte * 0.48, 1.0);
  EXPECT_EQ(PixelByte(results[25], 0), kToByte);

  // Audio: each frame's ramp runs from its start position to its end position.
  struct Point {
    int frame;
    LONG sample;
    double toGain;
  };
  const Point points[] = {
      {0, 0, 0.0}, {0, kSamples - 1, 0.04 * (kSamples - 1) / (kSamples + 1)}, {12, 0, 0.48}, {25, 0, 1.0}, {25, kSamples - 1, 1.0},
  };
  for (const Point& p : points) {
    IQvFrame* f = results[static_cast<size_t>(p.frame)];
    const double expected = kToLevel * p.toGain + kFromLevel * (1.0 - p.toGain);
    EXPECT_NEAR(Sample(f, p.sample), expected, 20.0) << "frame " << p.frame << " sample " << p.sample;
  }
  VX_AV_PROPS props{};
  LONG samples = 0;
  results[12]->QvAVPropsGet(&props, &samples);
  EXPECT_EQ(samples, kSamples);
  // The mixed frame carries the incoming frame's time on the transition's time line.
  VX_TIME time{};
  results[12]->QvTimeGet(&time);
  EXPECT_EQ(time.rtEndTime - time.rtStartTime, k25);
}

TEST(Transition, OutgoingPicturesOfAnotherSizeAreConvertedToTheOutput) {
  TestItem item;
  CComPtr<IUnknown> fromItem = NewItem();
  ASSERT_HR(S_OK, item.TransitionStart(fromItem, Settings(u"1"), 1));
  const VX_AV_PROPS out = OutProps();
  VX_AV_PROPS big = out;
  big.vidProps.nWidth = 64;
  big.vidProps.nHeight = 32;
  std::thread outgoing([&] {
    for (int k = 0; k < 3; ++k) {
      CComPtr<IUnknown> made;
      ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&big, 0, 0, 0, &made, nullptr));
      CComQIPtr<IQvFrame> frame(made);
      LONG cb = 0;
      LONGLONG video = 0;
      frame->QvVideoGetBytes(&cb, &video);
      std::memset(reinterpret_cast<void*>(video), kFromByte, static_cast<size_t>(cb));
      VX_TIME time{};
      time.rtStartTime = (1000 + k) * k25;
      time.rtEndTime = (1001 + k) * k25;
      frame->QvTimeSet(&time);
      item.Transition_From_I(fromItem, frame, &out, 0);
    }
  });
  CComPtr<IQvFrame> result;
  ASSERT_HR(S_OK, item.Transition_To_I(item.self_, MakeFrame(kToByte, kToLevel, 0), &result, &out));
  item.TransitionEnd(true);
  outgoing.join();
  // Position 0: the whole picture is the outgoing one, scaled into the 16x8 output.
  ASSERT_TRUE(result);
  VX_AV_PROPS props{};
  result->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(16, props.vidProps.nWidth);
  EXPECT_EQ(kFromByte, PixelByte(result, 0));
  EXPECT_EQ(kFromByte, PixelByte(result, 7 * 32 + 31));
}

TEST(Transition, WipeSettingUncoversFromTheLeft) {
  TestItem item;
  std::vector<HRESULT> fromResults;
  const auto results = RunTransition(item, Settings(u"1", u"wipe"), 27, &fromResults);
  ASSERT_TRUE(results[12]);
  // 0.48 of 32 bytes, in whole pairs: 16 bytes incoming.
  EXPECT_EQ(PixelByte(results[12], 0), kToByte);
  EXPECT_EQ(PixelByte(results[12], 15), kToByte);
  EXPECT_EQ(PixelByte(results[12], 16), kFromByte);
  EXPECT_EQ(PixelByte(results[0], 0), kFromByte);
}

TEST(Transition, DelayedIncomingAudioStaysSilentThenRises) {
  TestItem item;
  XMLNodePtr settings = Settings(u"1");
  XMLParse::PropsStringSet(settings, u"audio_delay_to", u"0.5", true, false);
  std::vector<HRESULT> fromResults;
  const auto results = RunTransition(item, settings, 45, &fromResults);
  struct Point {
    int frame;
    double toGain;
    double fromGain;
  };
  // The outgoing fade runs from 0 to 1 s, the incoming one from 0.5 to 1.5 s.
  const Point points[] = {{10, 0.0, 0.6}, {20, 0.3, 0.2}, {30, 0.7, 0.0}};
  for (const Point& p : points) {
    ASSERT_TRUE(results[static_cast<size_t>(p.frame)]) << p.frame;
    EXPECT_NEAR(Sample(results[static_cast<size_t>(p.frame)], 0), kToLevel * p.toGain + kFromLevel * p.fromGain, 20.0)
        << "frame " << p.frame;
  }
  // The picture is done at 1 s, but the transition lasts until the incoming audio is: 1.5 s.
  EXPECT_EQ(PixelByte(results[30], 0), kToByte);
  EXPECT_TRUE(results[37]);   // 1.48 s
  EXPECT_FALSE(results[38]);  // 1.52 s: every position has passed 1
}

// Starts a one-second transition whose outgoing side sends only its last frame, on a thread of its
// own that the caller joins.
std::thread StartWithLastOutgoingFrame(TestItem& item, const CComPtr<IUnknown>& fromItem, const VX_AV_PROPS& out) {
  EXPECT_HR(S_OK, item.TransitionStart(fromItem, Settings(u"1"), 1));
  return std::thread([&item, fromItem, &out] {
    item.Transition_From_I(fromItem, MakeFrame(kFromByte, kFromLevel, 1000, eQvF_Last), &out, 0);
  });
}

// The result of incoming frame `k` (S_OK expected).
CComPtr<IQvFrame> Incoming(TestItem& item, int k, const VX_AV_PROPS& out, LONG flags = 0) {
  CComPtr<IQvFrame> result;
  EXPECT_HR(S_OK, item.Transition_To_I(item.self_, MakeFrame(kToByte, kToLevel, k, flags), &result, &out));
  return result;
}

TEST(Transition, OutgoingLastFrameIsPaddedWithSilenceAndNotWaitedFor) {
  TestItem item;
  const VX_AV_PROPS out = OutProps();
  std::thread outgoing = StartWithLastOutgoingFrame(item, NewItem(), out);
  const auto start = std::chrono::steady_clock::now();
  std::vector<CComPtr<IQvFrame>> results;
  for (int k = 0; k < 5; ++k) results.push_back(Incoming(item, k, out));
  outgoing.join();
  // Waiting for outgoing audio that never comes ends in the hand-over's 1 s time-out, which ends the
  // transition (the samples and the running state below show it); the bound leaves room for a slow,
  // busy machine.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4.0);
  EXPECT_NEAR(Sample(results[0], 0), kFromLevel, 20.0);  // the last outgoing audio
  // After it the outgoing side is silence: the incoming audio alone at its gain.
  EXPECT_NEAR(Sample(results[3], 0), kToLevel * 0.12, 20.0);
  // The last picture stays (the mix weighs in 128ths).
  EXPECT_NEAR(PixelByte(results[3], 0), kFromByte * 0.88 + kToByte * 0.12, 2.0);
  EXPECT_TRUE(item.TransitionRunning());
}

// A flush of the incoming side (it was positioned) starts the transition's time line again: the
// next incoming frame is its first, a break at position 0, and the mix runs its whole length from it.
TEST(Transition, AFlushOfTheIncomingSideStartsTheMixAgainFromItsNextFrame) {
  TestItem item;
  const VX_AV_PROPS out = OutProps();
  std::thread outgoing = StartWithLastOutgoingFrame(item, NewItem(), out);
  for (int k = 0; k < 5; ++k) Incoming(item, k, out, k ? 0 : eQvF_Break);
  outgoing.join();
  item.TransitionIncomingFlush();
  std::vector<CComPtr<IQvFrame>> after;
  for (int k = 50; k < 53; ++k) after.push_back(Incoming(item, k, out, k == 50 ? eQvF_Break : 0));
  ASSERT_TRUE(after[0] && after[2]);
  VX_TIME time{};
  after[0]->QvTimeGet(&time);
  EXPECT_EQ(eQvF_Break, time.eFFlags & eQvF_Break) << "the first frame of the new time line";
  EXPECT_EQ(PixelByte(after[0], 0), kFromByte) << "position 0 again";
  EXPECT_NEAR(PixelByte(after[2], 0), kFromByte * 0.92 + kToByte * 0.08, 2.0);
  EXPECT_TRUE(item.TransitionRunning());
}

TEST(Transition, ManualPositionTakesTheItemsSetting) {
  struct ManualItem : TestItem {
    bool TransManualMode() override { return true; }
  };
  ManualItem item;
  XMLParse::PropsStringSet(item.Props(), u"trans_pos", u"0.25", true, false);
  CComPtr<IUnknown> fromItem = NewItem();
  ASSERT_HR(S_OK, item.TransitionStart(fromItem, Settings(u"1"), 1));
  const VX_AV_PROPS out = OutProps();
  std::thread outgoing([&] { item.Transition_From_I(fromItem, MakeFrame(kFromByte, kFromLevel, 1000, eQvF_Last), &out, 0); });
  CComPtr<IQvFrame> late;
  for (int k = 0; k < 3; ++k) {
    late.Release();
    ASSERT_HR(S_OK, item.Transition_To_I(item.self_, MakeFrame(kToByte, kToLevel, k), &late, &out));
  }
  outgoing.join();
  // Every frame stands at the manual position, however much time has passed.
  ASSERT_TRUE(late);
  EXPECT_NEAR(PixelByte(late, 0), kFromByte * 0.75 + kToByte * 0.25, 1.0);
  EXPECT_NEAR(Sample(late, 0), kToLevel * 0.25, 20.0);
  item.TransitionEnd(true);
}

TEST(Transition, WrongItemsAndNoTransitionAreRefused) {
  TestItem item;
  CComPtr<IQvFrame> frame = MakeFrame(kToByte, kToLevel, 0);
  CComPtr<IQvFrame> result;
  const VX_AV_PROPS out = OutProps();
  EXPECT_HR(CVxTransitionCore::kWrongItemTo, item.Transition_To_I(NewItem(), frame, &result, &out));
  EXPECT_HR(CVxTransitionCore::kNoTransition, item.Transition_From_I(NewItem(), frame, &out, 0));
  CComPtr<IUnknown> fromItem = NewItem();
  ASSERT_HR(S_OK, item.TransitionStart(fromItem, Settings(u"1"), 1));
  EXPECT_HR(CVxTransitionCore::kWrongItemFrom, item.Transition_From_I(NewItem(), frame, &out, 0));
  item.TransitionEnd(true);
  EXPECT_HR(CVxTransitionCore::kNoTransition, item.Transition_From_I(fromItem, frame, &out, 0));
  EXPECT_EQ(item.ended_.size(), 1u);
}

TEST(Transition, ItemObjectIsHandedOverOrReleasedOnce) {
  TestItem item;
  CComPtr<IUnknown> object = NewItem();
  item.ItemObjectSet(object);
  EXPECT_FALSE(item.ItemObjectRelease_I(NewItem()));
  EXPECT_TRUE(item.ItemObjectRelease_I(object));
  EXPECT_FALSE(item.ItemObjectRelease_I(object));
  item.ItemObjectSet(object);
  EXPECT_EQ(item.ItemObjectDetach_I().p, object.p);
  EXPECT_FALSE(item.ItemObjectDetach_I());
}

TEST(TransitionRealClock, StalledOutgoingSideEndsTheTransitionAfterOneSecond) {
  TestItem item;
  CComPtr<IUnknown> fromItem = NewItem();
  ASSERT_HR(S_OK, item.TransitionStart(fromItem, Settings(u"1"), 1));
  const VX_AV_PROPS out = OutProps();
  CComPtr<IQvFrame> result;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_HR(S_OK, item.Transition_To_I(item.self_, MakeFrame(kToByte, kToLevel, 0), &result, &out));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_FALSE(result);  // the frame goes on untouched
  EXPECT_GE(waited, 0.9);
  EXPECT_LT(waited, 5.0);
  EXPECT_FALSE(item.TransitionRunning());
  ASSERT_EQ(item.ended_.size(), 1u);
  EXPECT_EQ(item.ended_[0].p, fromItem.p);
  CComPtr<IQvFrame> late;
  EXPECT_HR(CVxTransitionCore::kNoTransition, item.Transition_To_I(item.self_, MakeFrame(kToByte, kToLevel, 1), &late, &out));
}

}  // namespace
