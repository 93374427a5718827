// Frame operations of the media path (DirectX/DXHelpers): flags, side data, same picture, durations,
// audio settings, crop margins and the frame factory's operations.
#include <cmath>

#include "Base/VxFrameHelpers.h"
#include "Base/VxModule.h"
#include "DSTL/DSFrames.h"
#include "DirectX/DXHelpers.h"
#include "XML/XMLProps.h"
#include "channels_objects.h"
#include "support/Support.h"

using channels_test::FakeFrame;
using channels_test::PlainObject;
using corvane::test::U16Eq;

namespace {

// Two paths are expected to give this code: a side data copy whose source counts data but has no
// set, and a factory lookup under a null name.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

// Makes a 16x8 UYVY frame through the factory. The result code is dropped, so a missing factory or
// a failed creation shows up as a null pointer, which the caller has to check.
CComPtr<IUnknown> FactoryFrame() {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  props.vidProps.dblRate = 25.0;
  CComPtr<IUnknown> frame;
  if (QvFactory_Get()) QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &frame, nullptr);
  return frame;
}

// Compares COM identity. Two interface pointers of one object may differ, but QueryInterface for
// IID_IUnknown has to give the same pointer each time. Two nulls count as the same object, a null
// and an object do not.
bool SameObject(IUnknown* a, IUnknown* b) {
  CComPtr<IUnknown> ia;
  CComPtr<IUnknown> ib;
  if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ia));
  if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ib));
  return ia == ib;
}

// Gives 0 for null and for an object that is not a frame, so a comparison with an expected process
// id fails there instead of crashing.
DWORD PidOf(IUnknown* frame) {
  CComQIPtr<IQvFrame> qv(frame);
  DWORD pid = 0;
  if (qv) qv->QvGetProcessID(&pid);
  return pid;
}

TEST(ChannelsFrames, FlagsAddWritesBackOnlyWhenTheFlagsChange) {
  struct Case {
    LONG before, add, after;
    int writes;
  };
  // The second row adds a flag that is already set and the third adds none: both expect 0 writes,
  // because the merged value equals the old one.
  const Case cases[] = {
      {0, eQvF_Break, eQvF_Break, 1},
      {eQvF_Live | eQvF_Break, eQvF_Break, eQvF_Live | eQvF_Break, 0},
      {eQvF_Live, 0, eQvF_Live, 0},
      {eQvF_Net, eQvF_Dup, eQvF_Net | eQvF_Dup, 1},
  };
  for (const Case& c : cases) {
    CComPtr<FakeFrame> frame = FakeFrame::Make();
    frame->m_time.rtStartTime = 400000;
    frame->m_time.eFFlags = static_cast<eVxFrameFlags>(c.before);
    // The return value is the flags as they were before the call, not the merged ones.
    EXPECT_EQ(c.before, Frame_FlagsAdd(static_cast<IQvFrame*>(frame), c.add));
    EXPECT_EQ(c.after, frame->m_time.eFFlags);
    EXPECT_EQ(c.writes, frame->m_nTimeSets);
    // Flags and times share one VX_TIME, so the write back has to carry the old times along; a
    // freshly built struct would lose the 400000.
    EXPECT_EQ(400000, frame->m_time.rtStartTime);
  }
  // An object that is not a frame and a null both give 0, which a caller cannot tell from a frame
  // without flags.
  EXPECT_EQ(0, Frame_FlagsAdd(PlainObject::Make(), eQvF_Break));
  EXPECT_EQ(0, Frame_FlagsAdd(nullptr, eQvF_Break));
}

// Each frame gets a side data set of its own, so comparing pointers afterwards tells whose set the
// target holds.
class ChannelsSideData : public ::testing::Test {
 protected:
  CComPtr<FakeFrame> source_ = FakeFrame::Make();
  CComPtr<FakeFrame> target_ = FakeFrame::Make();
  CComPtr<PlainObject> sourceSet_ = PlainObject::Make();
  CComPtr<PlainObject> targetSet_ = PlainObject::Make();
  void SetUp() override {
    source_->m_pSideSet = sourceSet_;
    target_->m_pSideSet = targetSet_;
  }
  IUnknown* Source() { return static_cast<IQvFrame*>(source_); }
  IUnknown* Target() { return static_cast<IQvFrame*>(target_); }
};

TEST_F(ChannelsSideData, CopyHandsTheWholeSetOverWhenTheSourceHasAny) {
  // Each round raises one of the three counters, to show that any single kind of side data is
  // enough for the copy.
  for (int kind = 0; kind < 3; ++kind) {
    // Gives the target its own set back. Without this the set handed over in the first round would
    // still be there and the later rounds would pass without a copy.
    SetUp();
    source_->m_info = {};
    (kind == 0 ? source_->m_info.nDataCount : kind == 1 ? source_->m_info.nObjCount : source_->m_info.nStrCount) = 1;
    EXPECT_HR(S_OK, FrameSideDataCopy(Source(), Target()));
    // The same object is expected, so the set is shared by both frames rather than duplicated item
    // by item.
    EXPECT_EQ(static_cast<IUnknown*>(sourceSet_), target_->m_pSideSet.p);
  }
}

TEST_F(ChannelsSideData, CopyLeavesTheTargetAloneWithoutSideDataOrWithoutTheSet) {
  // With all three counters at zero the copy reports S_FALSE, although the source does have a set:
  // the counters decide, not the set.
  EXPECT_HR(S_FALSE, FrameSideDataCopy(Source(), Target()));
  EXPECT_EQ(static_cast<IUnknown*>(targetSet_), target_->m_pSideSet.p);
  // Counts the set calls, since the pointer check alone would miss a call that put the same set
  // again.
  EXPECT_EQ(0, target_->m_nObjSets);
  // Side data counted but no set to read: the read's failure, the target keeps its own set.
  source_->m_info.nStrCount = 2;
  source_->m_pSideSet.Release();
  EXPECT_HR(kNotFound, FrameSideDataCopy(Source(), Target()));
  EXPECT_EQ(static_cast<IUnknown*>(targetSet_), target_->m_pSideSet.p);
  // A source that is no frame and a null target give the same E_NOINTERFACE; the null is not
  // reported as E_POINTER here.
  EXPECT_HR(E_NOINTERFACE, FrameSideDataCopy(PlainObject::Make(), Target()));
  EXPECT_HR(E_NOINTERFACE, FrameSideDataCopy(Source(), nullptr));
}

TEST_F(ChannelsSideData, InfoCopyCarriesTheTimeAndTheSideData) {
  source_->m_time.rtStartTime = 800000;
  source_->m_time.rtEndTime = 1200000;
  source_->m_time.eFFlags = static_cast<eVxFrameFlags>(eQvF_Break);
  source_->m_info.nStrCount = 1;
  EXPECT_HR(S_OK, FrameInfoCopy(Source(), Target()));
  EXPECT_EQ(800000, target_->m_time.rtStartTime);
  EXPECT_EQ(1200000, target_->m_time.rtEndTime);
  EXPECT_EQ(eQvF_Break, target_->m_time.eFFlags);
  EXPECT_EQ(static_cast<IUnknown*>(sourceSet_), target_->m_pSideSet.p);
  EXPECT_HR(E_NOINTERFACE, FrameInfoCopy(PlainObject::Make(), Target()));
}

TEST(ChannelsFrames, FrameFromPropsHasThePictureAndNoAudio) {
  VX_VID_PROPS props{};
  props.fccType = eQvCC_UYVY;
  props.nWidth = 32;
  props.nHeight = 16;
  props.dblRate = 25.0;
  CComPtr<IQvFrame> frame;
  ASSERT_HR(S_OK, FrameCreateFromProps(&props, &frame));
  VX_AV_PROPS av{};
  // Starts at -1 so that the 0 expected below proves the call wrote it.
  LONG samples = -1;
  frame->QvAVPropsGet(&av, &samples);
  EXPECT_EQ(32, av.vidProps.nWidth);
  EXPECT_EQ(16, av.vidProps.nHeight);
  EXPECT_EQ(0, samples);
  LONG cb = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&cb, &video);
  // UYVY takes 2 bytes a pixel, so 32 x 16 needs 1024 bytes. The check is a lower bound, which
  // leaves room for a larger buffer.
  EXPECT_GE(cb, 32 * 16 * 2);
  EXPECT_NE(0, video);
  CComPtr<IQvFrame> none;
  EXPECT_HR(E_POINTER, FrameCreateFromProps(nullptr, &none));
}

TEST(ChannelsFrames, SameVideoByCase) {
  struct Side {
    bool frame;
    LONGLONG id;
    LONGLONG video;  // 0: no video buffer
    bool gpu;
    int texture = 0;  // 0: none, else one of two texture objects
  };
  struct Case {
    const char* name;
    Side a, b;
    bool same;
  };
  // What decides depends on the pair. With a CPU frame on either side the ids count and the buffer
  // address does not, except that two frames without any video are the same even with ids 3 and 4.
  // With two GPU frames the textures count first: one shared texture makes ids 3 and 4 the same,
  // while different textures, or a texture on one side only, make equal ids differ.
  const Case cases[] = {
      {"neither a frame", {false, 0, 0, false}, {false, 0, 0, false}, true},
      {"one not a frame", {true, 1, 0x1000, false}, {false, 0, 0, false}, false},
      {"equal ids, other buffers", {true, 7, 0x1000, false}, {true, 7, 0x2000, false}, true},
      {"other ids, same buffer", {true, 7, 0x1000, false}, {true, 8, 0x1000, false}, false},
      {"CPU and GPU, equal ids", {true, 9, 0x1000, false}, {true, 9, 0, true}, true},
      {"CPU and GPU, other ids", {true, 9, 0x1000, false}, {true, 10, 0, true}, false},
      {"two GPU frames without textures", {true, 3, 0, true}, {true, 3, 0, true}, true},
      {"two GPU frames, one texture", {true, 3, 0, true, 1}, {true, 4, 0, true, 1}, true},
      {"two GPU frames, other textures", {true, 3, 0, true, 1}, {true, 3, 0, true, 2}, false},
      {"a GPU frame with a texture, one without", {true, 3, 0, true, 1}, {true, 3, 0, true}, false},
      {"no video on either, no GPU", {true, 3, 0, false}, {true, 4, 0, false}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Index 0 is no texture, 1 and 2 are two distinct objects. Both frames of a case pick from
    // this one array, so equal numbers mean the same object.
    CComPtr<IUnknown> textures[] = {nullptr, PlainObject::Make().p, PlainObject::Make().p};
    auto make = [&](const Side& s) -> CComPtr<IUnknown> {
      if (!s.frame) return CComPtr<IUnknown>(PlainObject::Make().p);
      CComPtr<FakeFrame> f = FakeFrame::Make();
      f->m_info.llVideoID = s.id;
      f->m_info.lpVideo = s.video;
      f->m_bGPU = s.gpu;
      f->m_pTexture = textures[s.texture];
      return CComPtr<IUnknown>(static_cast<IQvFrame*>(f));
    };
    CComPtr<IUnknown> a = make(c.a);
    CComPtr<IUnknown> b = make(c.b);
    EXPECT_EQ(c.same, FramesSameVideo(a, b));
    // Asked in both orders, because the answer must not depend on which frame comes first.
    EXPECT_EQ(c.same, FramesSameVideo(b, a));
  }
  EXPECT_TRUE(FramesSameVideo(nullptr, nullptr));
}

TEST(ChannelsFrames, DurationsOfTimesAndAudio) {
  // The fallback is one period at 30000/1001 frames a second in 100 ns units: 10000000 x 1001 /
  // 30000 = 333666.67, rounded to 333667.
  EXPECT_EQ(333667, FrameTimeDuration(nullptr));
  const struct {
    LONGLONG start, end, duration;
  } times[] = {{0, 10, 333667}, {0, 11, 11}, {400000, 800000, 400000}, {800000, 400000, 333667}, {5, 5, 333667}};
  // A length counts from 11 units up: 0..10 falls back to 333667 while 0..11 gives 11. An end at
  // or before the start falls back too.
  for (const auto& t : times) {
    VX_TIME time{};
    time.rtStartTime = t.start;
    time.rtEndTime = t.end;
    EXPECT_EQ(t.duration, FrameTimeDuration(&time)) << t.start << ".." << t.end;
  }

  VX_AUD_PROPS audio{2, 48000, 16, 0};
  double total = 0.0;
  // The call adds to the running total and returns it: 1920 / 48000 s is 40 ms, or 400000 units,
  // so the second call gives 800000.
  EXPECT_DOUBLE_EQ(400000.0, AudioTimeAdvance(total, &audio, 1920));
  EXPECT_DOUBLE_EQ(800000.0, AudioTimeAdvance(total, &audio, 1920));
  // One sample is 208.33 units. The total is a double so that such fractions are kept and a long
  // run does not drift.
  EXPECT_DOUBLE_EQ(800000.0 + 10000000.0 / 48000.0, AudioTimeAdvance(total, &audio, 1));
  VX_AUD_PROPS none{};
  const double kept = total;
  EXPECT_DOUBLE_EQ(kept, AudioTimeAdvance(total, &none, 1920));  // no rate: nothing added
  EXPECT_DOUBLE_EQ(kept, AudioTimeAdvance(total, nullptr, 1920));
}

TEST(ChannelsFrames, AudioGainAndChannelsFromTheObjectsTree) {
  struct Case {
    const char16_t* channels;  // null: not set
    const char16_t* gain;
    INT bits;
    std::vector<FakeFrame::Gain> gains;
  };
  // The result is a bit set: 1 for a channel remap, 2 for a gain, so 3 for both. A single gain is
  // applied to "(all)", several go to the channels by index. The text "none" still gives 2 but
  // sets no gain, while an empty text gives 0 like a missing one.
  const Case cases[] = {
      {nullptr, u"-6", 2, {{u"(all)", -6, -6}}},
      {nullptr, u"0, -6", 2, {{u"0", 0, 0}, {u"1", -6, -6}}},
      {nullptr, u"-1;-2 -3", 2, {{u"0", -1, -1}, {u"1", -2, -2}, {u"2", -3, -3}}},
      {nullptr, u"none", 2, {}},
      {nullptr, u"", 0, {}},
      {u"1,0", nullptr, 1, {}},
      {u"1,0", u"3.5", 3, {{u"(all)", 3.5, 3.5}}},
      {nullptr, nullptr, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.gain));
    XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
    if (c.channels) XMLParse::PropsStringSet(tree, u"audio_channels", c.channels, true, false);
    if (c.gain) XMLParse::PropsStringSet(tree, u"audio_gain", c.gain, true, false);
    CComPtr<FakeFrame> frame = FakeFrame::Make();
    EXPECT_EQ(c.bits, FrameAudioGainApply(static_cast<IQvFrame*>(frame), tree));
    // Has to be a fatal check, as the loop below indexes both lists by the expected size.
    ASSERT_EQ(c.gains.size(), frame->m_gains.size());
    for (size_t i = 0; i < c.gains.size(); ++i) {
      EXPECT_EQ(c.gains[i].channels, frame->m_gains[i].channels);
      EXPECT_DOUBLE_EQ(c.gains[i].start, frame->m_gains[i].start);
      EXPECT_DOUBLE_EQ(c.gains[i].end, frame->m_gains[i].end);
    }
    if (c.channels) {
      ASSERT_EQ(1u, frame->m_remaps.size());
      // The channel text reaches the frame as it was written, without being parsed on the way.
      EXPECT_THAT(frame->m_remaps[0], U16Eq(c.channels));
    } else {
      EXPECT_TRUE(frame->m_remaps.empty());
    }
  }
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  // An object that is not a frame gives -1, which is apart from the 0 for nothing to apply.
  EXPECT_EQ(-1, FrameAudioGainApply(PlainObject::Make(), tree));
  EXPECT_EQ(0, FrameAudioGainApply(static_cast<IQvFrame*>(FakeFrame::Make()), XMLNodePtr()));  // no tree
}

TEST(ChannelsFrames, CropMarginsByCase) {
  const double hd[2] = {1920, 1080};
  const double zero[2] = {0, 0};
  struct Case {
    const char16_t* text;
    const double* reference;
    double l, t, r, b;
  };
  // One value serves all sides, two are horizontal and vertical, and a third is the bottom, with
  // the right taken from the left. Values after the fourth are ignored. Percentages use the width
  // for left and right and the height for top and bottom: 10% of 1920 x 1080 is 192 and 108.
  // Without a reference a percentage comes back negative, as -10, so the caller can still
  // recognise it; with a zero reference it stays 10. Text that is no number gives zeros, and still
  // S_OK.
  const Case cases[] = {
      {u"10%", hd, 192, 108, 192, 108},
      {u"10 20", hd, 10, 20, 10, 20},
      {u"10%", nullptr, -10, -10, -10, -10},
      {u"10%", zero, 10, 10, 10, 10},
      {u"1 2 3", nullptr, 1, 2, 1, 3},
      {u"1;2,3\t4 5", nullptr, 1, 2, 3, 4},
      {u"5px, 10pt", hd, 5, 10, 5, 10},
      {u"50% 25%", hd, 960, 270, 960, 270},
      {u"10% 5 10% 5", hd, 192, 5, 192, 5},
      {u"x", hd, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.text));
    // Filled with -1, which no row expects, so a margin that is not written is noticed.
    double m[4] = {-1, -1, -1, -1};
    ASSERT_HR(S_OK, CropMarginsParse(c.text, m, c.reference));
    EXPECT_DOUBLE_EQ(c.l, m[0]);
    EXPECT_DOUBLE_EQ(c.t, m[1]);
    EXPECT_DOUBLE_EQ(c.r, m[2]);
    EXPECT_DOUBLE_EQ(c.b, m[3]);
  }
  double m[4] = {7, 7, 7, 7};
  EXPECT_HR(E_INVALIDARG, CropMarginsParse(nullptr, m));
  EXPECT_HR(E_INVALIDARG, CropMarginsParse(u"", m));
  EXPECT_HR(E_POINTER, CropMarginsParse(u"10", nullptr));
  // Failed calls leave the caller's margins as they were.
  EXPECT_DOUBLE_EQ(7, m[0]);

  // 10% of 200 is 20. A reference of 0 returns the number itself, and pixels ignore the reference.
  EXPECT_DOUBLE_EQ(20, MeasureValueGet(10, eVxMU_Percent, 200));
  EXPECT_DOUBLE_EQ(10, MeasureValueGet(10, eVxMU_Percent, 0));
  EXPECT_DOUBLE_EQ(10, MeasureValueGet(10, eVxMU_Pixels, 200));
}

// ---- through the frame factory of the runtime module ----

class ChannelsFactory : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies can use the factory
  // without checking it again.
  void SetUp() override { ASSERT_NE(nullptr, QvFactory_Get()); }
};

TEST_F(ChannelsFactory, MakeLocalKeepsLocalFramesAndCopiesForeignOnes) {
  CComPtr<IUnknown> local = FactoryFrame();
  ASSERT_TRUE(local);
  CComPtr<IQvFrame> out;
  ASSERT_HR(S_OK, DXHelpers::FrameMakeLocal(local, &out));
  EXPECT_TRUE(SameObject(local, out));
  // Emptied so that the pointer checked further down can only come from the second call.
  out.Release();

  CComQIPtr<IQvProps> props(QvFactory_Get());
  ASSERT_TRUE(props);
  // While this property is set, the factory's new frames report 4242 as their process. It is
  // removed right after one frame is made, because the local copy is expected to carry the real
  // process id.
  props->PropsSet(CComBSTR(u"runtime::test.foreign_pid"), CComBSTR(u"4242"));
  CComPtr<IUnknown> foreign = FactoryFrame();
  props->PropsRemove(CComBSTR(u"runtime::test.foreign_pid"));
  // Also covers a failed creation, since a null frame would give 0.
  ASSERT_EQ(4242u, PidOf(foreign));
  ASSERT_HR(S_OK, DXHelpers::FrameMakeLocal(foreign, &out));
  EXPECT_FALSE(SameObject(foreign, out));
  EXPECT_EQ(GetCurrentProcessId(), PidOf(out));

  EXPECT_HR(E_INVALIDARG, DXHelpers::FrameMakeLocal(nullptr, &out));
  EXPECT_HR(E_POINTER, DXHelpers::FrameMakeLocal(local, nullptr));
}

TEST_F(ChannelsFactory, FramesAreMadeGpuFramesByTheFactory) {
  EXPECT_HR(E_POINTER, FrameMakeGPU(nullptr));
  // A plain pointer without a reference of its own: the smart pointers below own the frames, and
  // neither of the cases replaces what it points to.
  IUnknown* held = nullptr;
  EXPECT_HR(E_INVALIDARG, FrameMakeGPU(&held));

  // A frame of this process already on the GPU is left alone.
  CComPtr<FakeFrame> gpu = FakeFrame::Make();
  // Marked through the flags in the video properties; m_bGPU stays as it was, so the flags alone
  // are what makes this a GPU frame here.
  gpu->m_info.avProps.vidProps.eGPUFlags = static_cast<decltype(gpu->m_info.avProps.vidProps.eGPUFlags)>(1);
  held = static_cast<IQvFrame*>(gpu);
  EXPECT_HR(S_FALSE, FrameMakeGPU(&held));
  EXPECT_EQ(static_cast<IQvFrame*>(gpu), held);

  // Any other frame is cloned as a GPU frame; a failed clone (a plain buffer has no picture to put
  // into a texture) leaves the holder unchanged.
  CComPtr<IUnknown> plain;
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(64, &plain));
  held = plain;
  EXPECT_HR(static_cast<HRESULT>(0x80040201), FrameMakeGPU(&held));
  EXPECT_EQ(plain.p, held);
}

TEST_F(ChannelsFactory, GpuFrameOfSideData) {
  CComPtr<IQvFrameGPU> out;
  // The given object is asked itself and the factory is not tried instead: the fake does not offer
  // the GPU interface until m_bGPU is set.
  EXPECT_HR(E_NOINTERFACE, FactoryGpuFrameGet(static_cast<IQvFrame*>(FakeFrame::Make()), &out));
  EXPECT_HR(kNotFound, FactoryGpuFrameGet(nullptr, &out));  // the factory holds nothing under no name

  CComPtr<FakeFrame> gpu = FakeFrame::Make();
  gpu->m_bGPU = true;
  CComQIPtr<IQvSideData> side(QvFactory_Get());
  ASSERT_TRUE(side);
  // Stored in the shared factory under a null name, the same place the lookup with a null source
  // reads.
  ASSERT_HR(S_OK, side->QvObjSet(nullptr, static_cast<IQvFrame*>(gpu)));
  EXPECT_HR(S_OK, FactoryGpuFrameGet(nullptr, &out));
  EXPECT_EQ(static_cast<IQvFrameGPU*>(gpu), out.p);
  out.Release();
  gpu->m_bGPU = false;
  // The object is still stored but refuses the interface, so the code differs from the one for an
  // empty place.
  EXPECT_HR(E_NOINTERFACE, FactoryGpuFrameGet(nullptr, &out));
  // Takes the fake out of the shared factory again; left there, it would outlive this test and
  // break the check above that expects nothing to be found. The checks since it was stored are
  // non-fatal, so this line is reached.
  side->QvObjSet(nullptr, nullptr);
  EXPECT_HR(E_POINTER, FactoryGpuFrameGet(nullptr, nullptr));
}

TEST_F(ChannelsFactory, SettingsNeedTheFactorysConfigInterface) {
  EXPECT_HR(E_NOINTERFACE, FactorySettingsSave(u"Player", u"a=1"));
  CComBSTR text;
  EXPECT_HR(E_NOINTERFACE, FactorySettingsLoad(u"Player", &text));
  // The failed load leaves the output string empty.
  EXPECT_FALSE(text);
}

}  // namespace
