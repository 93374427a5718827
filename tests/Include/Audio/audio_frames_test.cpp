// Frame helpers of the audio code: keeping or cloning frames for a consumer, identities, plain
// frames, the mask object and the channel-names cache.
#include <gtest/gtest.h>

#include "../Base/FramesTest.h"
#include "Audio/VxAudioFrames.h"
#include "XML/XMLProps.h"

namespace {

namespace frames = corvane::test::frames;

// Checks which frame a caller ends up holding after each helper, mostly by comparing object
// identity. The helpers return S_OK when they made or found something and, for the compatibility
// call, S_FALSE when the caller's frame was kept. Mask and channel-names picture are attached to
// another object, a frame or an XML node, and read back from it.
TEST(AudioFrames, MakeCompatibleKeepsRelabelsOrClones) {
  CComPtr<IQvFrame> frame = frames::MakeFrame(frames::AVProps(eQvCC_UYVY, 16, 8));
  ASSERT_TRUE(frame);
  IQvFrame* original = frame.p;
  // Same family: kept and relabelled.
  EXPECT_EQ(FrameMakeCompatible2(true, &frame.p, eQvC_Reference, eQvCC_HDYC), S_FALSE);
  EXPECT_EQ(frame.p, original);
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  EXPECT_EQ(props.vidProps.fccType, eQvCC_HDYC);
  // Asked for the GPU side: a CPU frame is replaced by a clone.
  EXPECT_EQ(FrameMakeCompatible2(true, &frame.p, eQvC_ForceGPU, 0), S_OK);
  EXPECT_NE(frame.p, original);
  // Without the check a clone is always made.
  IQvFrame* clone = frame.p;
  EXPECT_EQ(FrameMakeCompatible2(false, &frame.p, eQvC_Reference, 0), S_OK);
  EXPECT_NE(frame.p, clone);

  CComPtr<IVxFrame_I> internal;
  ASSERT_EQ(FrameCloneAsInternal(frame, &internal, eQvC_Full, 0), S_OK);
  EXPECT_FALSE(ComSameObject(frame, internal));
  CComPtr<IVxFrame_I> none;
  // A null source is refused and the output stays null.
  EXPECT_EQ(FrameCloneAsInternal(nullptr, &none, eQvC_Full, 0), E_INVALIDARG);
  EXPECT_EQ(none.p, nullptr);
  // The same object reached through another interface must still count as the same one.
  CComQIPtr<IVxFrame> same(internal);
  EXPECT_TRUE(ComSameObject(internal, same));
  EXPECT_TRUE(ComSameObject(nullptr, nullptr));
  EXPECT_FALSE(ComSameObject(frame, nullptr));
}

TEST(AudioFrames, PlainFramesAndTheMask) {
  CComPtr<IQvFrame> plain;
  ASSERT_EQ(FramePlainCreate(100, &plain), S_OK);
  LONG cb = 0;
  LONGLONG address = 0;
  plain->QvVideoGetBytes(&cb, &address);
  // The size is a lower bound, as a frame may hold more than was asked for.
  EXPECT_GE(cb, 100);

  CComPtr<IQvFrame> frame = frames::MakeFrame();
  CComPtr<IQvFrame> mask;
  EXPECT_EQ(FrameMaskObjectGet(frame, &mask), static_cast<HRESULT>(0x80070490));
  ASSERT_EQ(frames::Side(frame)->QvObjSet(CComBSTR(u"mask"), plain), S_OK);
  ASSERT_EQ(FrameMaskObjectGet(frame, &mask), S_OK);
  EXPECT_TRUE(ComSameObject(mask, plain));
  CComPtr<IQvFrame> none;
  // An object that is not a frame gives a different error from a frame without a mask.
  EXPECT_EQ(FrameMaskObjectGet(frames::PlainObject::Make(), &none), E_NOINTERFACE);
}

TEST(AudioFrames, ChannelNamesCache) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"overlay");
  CComPtr<IQvFrame> picture = frames::MakeFrame();
  EXPECT_FALSE(VxAudioMeterOverlay::ChannelNamesCacheGet(node.Peek()));
  EXPECT_TRUE(VxAudioMeterOverlay::ChannelNamesCacheSet(node.Peek(), picture));
  // Setting the picture that is already cached returns false, and a different one replaces it and
  // returns true.
  EXPECT_FALSE(VxAudioMeterOverlay::ChannelNamesCacheSet(node.Peek(), picture));
  EXPECT_EQ(VxAudioMeterOverlay::ChannelNamesCacheGet(node.Peek()).p, picture.p);
  CComPtr<IQvFrame> other = frames::MakeFrame();
  EXPECT_TRUE(VxAudioMeterOverlay::ChannelNamesCacheSet(node.Peek(), other));
  EXPECT_EQ(VxAudioMeterOverlay::ChannelNamesCacheGet(node.Peek()).p, other.p);
}

}  // namespace
