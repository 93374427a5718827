// The picture mix of an item transition: the node of a switch, the cross-fade in 128ths against
// ffmpeg's blend, the fade through a named picture, the aspect between both sides, the DirectX
// transitions by name, pictures without video, and the runtime's GPU transition giving the CPU
// mix's pixels.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "Classes/VxTransMix.h"
#include "CoVxItem.h"
#include "DSTL/DSFrames.h"
#include "ItemFakes.h"
#include "LogCapture.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using item_test::Face;
using item_test::FakeContainer;
using item_test::FakeInner;

// Mixes small pictures of known content through an incoming item and compares the resulting bytes
// with values worked out by hand, by ffmpeg, by the DirectX transition run directly, or by the GPU
// object. The fixture holds an outgoing and an incoming item; Arm puts a transition on the
// incoming one and starts it, and Mix then asks that item for the picture at a position from 0 to
// 1, so Arm has to come before Mix. Planes and Picture turn frames into plain bytes and back. The
// size here has to agree with the 320x240 written into the ffmpeg commands.
constexpr LONG kWidth = 320, kHeight = 240;

// An aspect of 0:0 states none. The one rate of 25 matters too, because the locked state of a mix
// depends on both sides having the same rate.
VX_VID_PROPS I420(SHORT ax = 0, SHORT ay = 0) {
  VX_VID_PROPS p{};
  p.fccType = eQvCC_I420;
  p.nWidth = kWidth;
  p.nHeight = kHeight;
  p.dblRate = 25;
  p.eInterlace = eVxI_Progressive;
  p.nAspectX = ax;
  p.nAspectY = ay;
  return p;
}

// The planes of an I420 frame as one block (Y, U, V), and back.
std::vector<BYTE> Planes(IQvFrame* frame) {
  QV_VID_PTR ptr{};
  std::vector<BYTE> bytes;
  // A frame that is null or has no picture bytes gives an empty block, which LargestDifference
  // reports as different from any real picture.
  if (!frame || frame->QvVideoGetBytesEx(&ptr) != S_OK) return bytes;
  for (int i = 0; i < 3; ++i)
    for (LONG y = 0; y < ptr.szVideoPlanes[i].cy; ++y) {
      // Rows are found by the frame's own row length but copied only up to the visible width, so
      // padding never gets into the comparison and frames with different row lengths can still be
      // equal.
      const BYTE* row = reinterpret_cast<const BYTE*>(ptr.lpVideoPlanes[i]) + y * ptr.cbVideoRowBytes[i];
      bytes.insert(bytes.end(), row, row + ptr.szVideoPlanes[i].cx);
    }
  return bytes;
}

CComPtr<IQvFrame> Picture(const VX_VID_PROPS& props, const std::vector<BYTE>& bytes) {
  CComPtr<IQvFrame> frame;
  EXPECT_HR(S_OK, FrameCreateFromProps(&props, &frame));
  QV_VID_PTR ptr{};
  // A frame that could not be made or written goes back as it is, possibly null; the failed EXPECT
  // above has already been recorded.
  if (!frame || frame->QvVideoGetBytesEx(&ptr) != S_OK) return frame;
  size_t at = 0;
  for (int i = 0; i < 3; ++i)
    for (LONG y = 0; y < ptr.szVideoPlanes[i].cy; ++y) {
      BYTE* row = reinterpret_cast<BYTE*>(ptr.lpVideoPlanes[i]) + y * ptr.cbVideoRowBytes[i];
      // Bytes are used up in the order in which Planes writes them. If the block is too short, the
      // rest of the picture is filled with 0 and nothing is read past its end.
      for (LONG x = 0; x < ptr.szVideoPlanes[i].cx; ++x) row[x] = at < bytes.size() ? bytes[at++] : 0;
    }
  VX_TIME time{};
  time.rtStartTime = 0;
  // 400000 units of 100 ns are 40 ms, one frame at the rate of 25.
  time.rtEndTime = 400000;
  frame->QvTimeSet(&time);
  return frame;
}

CComPtr<IQvFrame> Flat(BYTE value, const VX_VID_PROPS& props = I420()) {
  // I420 needs width * height bytes of Y and a quarter of that for each of U and V, together 320 *
  // 240 * 3 / 2 = 115200. The same value goes into all three planes, so a mix of two flat pictures
  // is one number everywhere.
  return Picture(props, std::vector<BYTE>(kWidth * kHeight * 3 / 2, value));
}

std::vector<BYTE> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty block, which then fails the size check in
  // LargestDifference.
  return std::vector<BYTE>(std::istreambuf_iterator<char>(in), {});
}

int LargestDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // Two bytes differ by 255 at most, so 256 is beyond any tolerance and a mismatch in size can
  // never pass for a close picture.
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// The DirectX transition run directly from `outgoing` into the I420 picture `into`, in place.
HRESULT DirectTransition(IQvFrame* outgoing, IQvFrame* into, double position, LPCWSTR type) {
  CDXTransitions2 direct;
  QV_VID_PTR a{}, b{};
  outgoing->QvVideoGetBytesEx(&a);
  into->QvVideoGetBytesEx(&b);
  const VX_VID_PROPS props = I420();
  // The aspect is ignored for the target so that the picture is not fitted into bars; source and
  // target have the same size.
  VX_VID_PROPS target = props;
  target.eScaleType = eVxST_IgnoreAR;
  // `b` is passed both as the incoming picture and as the target, so the result overwrites `into`.
  // Callers therefore hand in a fresh copy, not the frame they mix elsewhere.
  return direct.MakeTransition(&a, &props, &b, &props, &b, nullptr, &target, 0, position, 0, type);
}

// Both items sit in containers at 25 frames a second. Only the outgoing inner object offers its
// internal interface.
class ItemTransitionMixTest : public item_test::PoolSerialTest {
 protected:
  void SetUp() override {
    PoolSerialTest::SetUp();
    fromInner_ = FakeInner::Make();
    fromInner_->objectI = true;
    toInner_ = FakeInner::Make();
    from_ = item_test::ItemOn(Face(fromInner_), FakeContainer::Make(25.0));
    to_ = item_test::ItemOn(Face(toInner_), FakeContainer::Make(25.0));
  }
  void TearDown() override {
    // The transition is stopped while both items still exist and before the base class cleans up,
    // in the reverse order of SetUp.
    to_->Transition_Stop(true);
    PoolSerialTest::TearDown();
  }
  // Arms the incoming item with a transition_in of one second and `type`.
  void Arm(LPCWSTR type) {
    // The properties have to be written before the node is fetched, since Transition_NodeGet_I
    // builds its choice on them. The function returns void because the ASSERT macros need that.
    XMLNodePtr props = to_->Props();
    XMLParse::PropsStringSet(props, u"transition_in::time", u"1", true, false);
    XMLParse::PropsStringSet(props, u"transition_in::type", type, true, false);
    XMLNodePtr node = to_->Transition_NodeGet_I(from_, true);
    ASSERT_FALSE(node.IsEmpty());
    ASSERT_HR(S_OK, to_->Transition_Start_I(from_, true, node));
  }
  CComPtr<IQvFrame> Mix(IQvFrame* to, IQvFrame* from, double position, HRESULT expected = S_OK) {
    CComPtr<IVxFrame_I> out;
    // The incoming frame comes first and the outgoing one second, the other way round from
    // DirectTransition. With an expected S_FALSE there is no mixed frame, and the query on the
    // next line yields null.
    EXPECT_HR(expected, to_->Transition_MixVideo_I(to, from, &out, position, 0, nullptr));
    return CComQIPtr<IQvFrame>(out).p;
  }

  CComPtr<FakeInner> fromInner_, toInner_;
  CComPtr<CCoVxItem> from_, to_;
};

TEST_F(ItemTransitionMixTest, TheNodeOfASwitch) {
  // The outgoing item's transition_out has a type but a time of 0, and a type alone is not enough
  // to make a transition.
  XMLParse::PropsStringSet(from_->Props(), u"transition_out::time", u"0", true, false);
  XMLParse::PropsStringSet(from_->Props(), u"transition_out::type", u"out", true, false);
  EXPECT_TRUE(to_->Transition_NodeGet_I(from_, true).IsEmpty()) << "no time above 0 anywhere";
  XMLParse::PropsStringSet(to_->Props(), u"transition_in::time", u"1", true, false);
  XMLParse::PropsStringSet(to_->Props(), u"transition_in::type", u"in", true, false);
  auto typeOf = [](const XMLNodePtr& node) {
    CComBSTR type;
    XMLParse::PropsGetStr(node, u"type", type);
    return corvane::test::Narrow(type.m_str);
  };
  EXPECT_EQ("in", typeOf(to_->Transition_NodeGet_I(from_, true))) << "out time 0, in time 1";
  // The outgoing item's transition_out goes before the incoming item's transition_in once it has a
  // time of its own, and the audio time is enough for that. With false as the second argument the
  // outgoing side is passed over and the answer is "in" again.
  XMLParse::PropsStringSet(from_->Props(), u"transition_out::audio_time", u"0.5", true, false);
  EXPECT_EQ("out", typeOf(to_->Transition_NodeGet_I(from_, true))) << "an audio time counts";
  EXPECT_EQ("in", typeOf(to_->Transition_NodeGet_I(from_, false)));
  // An empty node is no error: the start answers S_FALSE and leaves the item without an active
  // transition.
  EXPECT_HR(S_FALSE, to_->Transition_Start_I(from_, true, XMLNodePtr()));
  EXPECT_FALSE(to_->Transition_IsActive());
  // An audio word that is no boolean leaves the default.
  for (const auto& [text, value] : {std::pair{u"on", 1}, {u"no", 0}, {u"maybe", -1}}) {
    XMLNodePtr node = XMLParse::XMLNodeNew(u"transition_in");
    XMLParse::PropsStringSet(node, u"time", u"1", true, false);
    XMLParse::PropsStringSet(node, u"audio", text, true, false);
    ASSERT_HR(S_OK, to_->Transition_Start_I(from_, true, node));
    EXPECT_EQ(value, to_->Transition_AudioGet()) << corvane::test::Narrow(text);
  }
}

TEST_F(ItemTransitionMixTest, TheCrossFadeIsFfmpegsBlendInEighths) {
  const std::string dir = corvane::test::MakeTempDir("mix").string();
  auto make = [&](const char* source, const char* name) {
    // The raw yuv420p file holds Y, U and V one after the other without padding, the layout that
    // Picture reads and Planes writes, so the files can be compared byte for byte.
    return corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + std::string(source) +
                                     "=size=320x240 -frames:v 1 -pix_fmt yuv420p -f rawvideo '" + dir + "/" + name + "'");
  };
  ASSERT_TRUE(make("testsrc2", "a.yuv"));
  ASSERT_TRUE(make("mandelbrot", "b.yuv"));
  // Position 0.25 is 32 of 128 parts: A, the outgoing picture, weighs 96 and B, the incoming one,
  // 32. all_expr applies the same weights to luma and chroma.
  ASSERT_TRUE(corvane::test::RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 320x240 -i '" + dir +
      "/a.yuv' -f rawvideo -pix_fmt yuv420p -s 320x240 -i '" + dir +
      "/b.yuv' -filter_complex \"[0][1]blend=all_expr='A*96/128+B*32/128'\" -f rawvideo '" + dir + "/mix.yuv'"));
  CComPtr<IQvFrame> outgoing = Picture(I420(), ReadFile(dir + "/a.yuv"));
  CComPtr<IQvFrame> incoming = Picture(I420(), ReadFile(dir + "/b.yuv"));
  // The planes are copied before mixing because a mix made in place would change the incoming
  // frame, which others may still be showing.
  const std::vector<BYTE> before = Planes(incoming);
  Arm(u"fade");
  CComPtr<IQvFrame> mixed = Mix(incoming, outgoing, 0.25);
  ASSERT_TRUE(mixed);
  EXPECT_EQ(before, Planes(incoming)) << "the incoming frame keeps its picture";
  // A difference of 1 leaves room for the two sides rounding the division by 128 differently.
  EXPECT_LE(LargestDifference(ReadFile(dir + "/mix.yuv"), Planes(mixed)), 1);
  EXPECT_NE(incoming.p, mixed.p) << "a picture of its own";
}

TEST_F(ItemTransitionMixTest, AFadeThroughAPictureShowsItAtTheMiddle) {
  CComQIPtr<IQvSideData> named(QvFactory_Get());
  ASSERT_TRUE(named);
  CComPtr<IQvFrame> grey = Flat(100);
  // The fade finds its picture by name among the factory's side data, so it has to be stored there
  // before the mix.
  ASSERT_HR(S_OK, named->QvObjSet(CComBSTR(u"mid-grey"), grey));
  Arm(u"fade('mid-grey')");
  CComPtr<IQvFrame> outgoing = Flat(200), incoming = Flat(40);
  const struct {
    double position;
    BYTE value;
  } cases[] = {{0.25, 150}, {0.5, 100}, {0.75, 70}};
  // Each half of the transition is a full fade of its own. At 0.25 the outgoing 200 is halfway to
  // the grey 100, which is 150; at 0.5 the grey stands alone; at 0.75 it is halfway to the
  // incoming 40, which is 70.
  for (const auto& c : cases) {
    CComPtr<IQvFrame> mixed = Mix(incoming, outgoing, c.position);
    ASSERT_TRUE(mixed);
    const std::vector<BYTE> bytes = Planes(mixed);
    EXPECT_LE(LargestDifference(std::vector<BYTE>(bytes.size(), c.value), bytes), 1) << "at " << c.position;
  }
  // The factory outlives this test, so the name is cleared again; otherwise the picture would stay
  // there for the tests that follow.
  named->QvObjSet(CComBSTR(u"mid-grey"), nullptr);
}

TEST_F(ItemTransitionMixTest, TheAspectLiesBetweenBothSides) {
  Arm(u"fade");
  CComPtr<IQvFrame> outgoing = Flat(200, I420(4, 3)), incoming = Flat(40, I420(16, 9));
  CComPtr<IQvFrame> mixed = Mix(incoming, outgoing, 0.5);
  ASSERT_TRUE(mixed);
  VX_AV_PROPS props{};
  mixed->QvAVPropsGet(&props, nullptr);
  // 4:3 is 1.3333 and 16:9 is 1.7778; halfway lies 1.5556, written as 1556:1000. The position sets
  // the weight, so another position would give another aspect.
  EXPECT_EQ(1556, props.vidProps.nAspectX);
  EXPECT_EQ(1000, props.vidProps.nAspectY);
  EXPECT_EQ(eVxST_IgnoreAR, props.vidProps.eScaleType);
  EXPECT_EQ(eVxVF_Custom, props.vidProps.eVideoFormat);
}

// The mix is locked only when the outgoing side is locked and both sides run at one rate; the
// trace line says so.
TEST_F(ItemTransitionMixTest, ALockedOutgoingSideLocksTheMixAtTheSameRate) {
  Arm(u"fade");
  const struct {
    const char* name;
    LONG fromLocked;
    double fromRate;
    LONG locked;
  } cases[] = {
      {"locked, same rate", 1, 25.0, 1},
      {"locked, rate within 0.01", 1, 25.005, 1},
      {"locked, another rate", 1, 50.0, 0},
      {"not locked", 0, 25.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VX_VID_PROPS fromVideo = I420();
    fromVideo.dblRate = c.fromRate;
    CComPtr<IQvFrame> outgoing = Flat(200, fromVideo), incoming = Flat(40);
    VX_AV_PROPS fromProps{};
    // The properties are read, changed in one field and written back, so that the video format of
    // the frame survives.
    outgoing->QvAVPropsGet(&fromProps, nullptr);
    fromProps.bLocked = c.fromLocked;
    outgoing->QvAVPropsSet(&fromProps, nullptr);
    // The capture starts only now, after the pictures have been made, and ends with this pass of
    // the loop, so a row counts just the trace line of its own mix.
    corvane::test::LogCapture capture;
    CComPtr<IQvFrame> mixed = Mix(incoming, outgoing, 0.5);
    ASSERT_TRUE(mixed);
    VX_AV_PROPS props{};
    mixed->QvAVPropsGet(&props, nullptr);
    EXPECT_EQ(c.locked, props.bLocked);
    EXPECT_EQ(1u, capture.Matching(c.locked ? u") Locked:1 (" : u") Locked:0 (").size());
  }
}

// The "mask" pictures: a single one brightened by what is left of its side, two laid over each
// other; a picture of its own in either case.
TEST_F(ItemTransitionMixTest, MasksAreMixedWithThePictures) {
  auto withMask = [](IQvFrame* frame, IQvFrame* mask) {
    // The mask travels with the frame as side data. The lambda returns the plain pointer it was
    // given, so a temporary frame passed in lives only to the end of the calling statement unless
    // a smart pointer takes it, as `incoming` does below.
    CComQIPtr<IQvSideData>(frame)->QvObjSet(CComBSTR(u"mask"), mask);
    return frame;
  };
  auto maskOf = [](IQvFrame* frame) {
    CComPtr<IUnknown> mask;
    if (CComQIPtr<IQvSideData> side{frame}) side->QvObjGet(CComBSTR(u"mask"), &mask, FALSE);
    return CComQIPtr<IQvFrame>(mask);
  };
  auto meanLuma = [](IQvFrame* frame) {
    const std::vector<BYTE> bytes = Planes(frame);
    // The first width * height bytes of the block are the Y plane; the chroma bytes after it are
    // left out of the mean.
    double sum = 0;
    for (LONG i = 0; i < kWidth * kHeight; ++i) sum += bytes[i];
    return sum / (kWidth * kHeight);
  };
  Arm(u"fade");
  CComPtr<IQvFrame> black = Flat(16), white = Flat(235);
  CComPtr<IQvFrame> incoming = withMask(Flat(40), black);
  // Only the incoming side has a mask, and at 0.25 there is still 0.75 of the way to go, so the
  // black mask must come out far brighter: above 116 where it began at 16.
  CComPtr<IQvFrame> single = Mix(incoming, Flat(200), 0.25);
  ASSERT_TRUE(single);
  CComQIPtr<IQvFrame> mixedMask = maskOf(single);
  ASSERT_TRUE(mixedMask);
  // The brightening must not write into the mask that came with the incoming frame, since that
  // frame keeps its own picture; the mean of `black` is checked again below for the same reason.
  EXPECT_NE(black.p, mixedMask.p);
  EXPECT_GT(meanLuma(mixedMask), meanLuma(black) + 100) << "filled at 0.75";
  EXPECT_NEAR(16, meanLuma(black), 1) << "the incoming mask itself is left alone";

  CComPtr<IQvFrame> both = Mix(withMask(Flat(40), black), withMask(Flat(200), white), 0.5);
  ASSERT_TRUE(both);
  CComQIPtr<IQvFrame> overlaid = maskOf(both);
  ASSERT_TRUE(overlaid);
  // With masks of 16 and 235 at the middle, the result has to lie at least 40 away from either
  // one, so passing just one of them through would fail.
  EXPECT_GT(meanLuma(overlaid), 16 + 40);
  EXPECT_LT(meanLuma(overlaid), 235 - 40);
}

TEST_F(ItemTransitionMixTest, NamedTypesAreDirectXTransitions) {
  // A leading "fade" does not settle it: "fade(x)" is the plain fade, but "fade dxname=slide"
  // names a DirectX transition.
  for (LPCWSTR type : {u"fade", u"", u"fade(x)"}) EXPECT_FALSE(TransTypeIsNamed(type)) << corvane::test::Narrow(type);
  for (LPCWSTR type : {u"slide", u"fade dxname=slide", u"dxname=barn"}) EXPECT_TRUE(TransTypeIsNamed(type));
  CComPtr<IQvFrame> outgoing = Flat(200), incoming = Flat(40);
  Arm(u"slide");
  CComPtr<IQvFrame> slid = Mix(incoming, outgoing, 0.5);
  ASSERT_TRUE(slid);
  // The expected picture starts as a second copy of the incoming one, because DirectTransition
  // writes its result over it.
  CComPtr<IQvFrame> expected = Flat(40);
  ASSERT_HR(S_OK, DirectTransition(outgoing, expected, 0.5, u"slide"));
  EXPECT_EQ(Planes(expected), Planes(slid));
  // A cross-fade of 200 and 40 at the middle would be a flat 120, so this rules out a silent fall
  // back to the plain fade.
  EXPECT_NE(Planes(Flat(120)), Planes(slid)) << "no cross-fade";
}

// A DirectX transition that also names a fade picture runs into that picture in its first half.
TEST_F(ItemTransitionMixTest, ADirectXTransitionWithAFadePictureRunsIntoItFirst) {
  CComQIPtr<IQvSideData> named(QvFactory_Get());
  ASSERT_TRUE(named);
  CComPtr<IQvFrame> grey = Flat(100);
  ASSERT_HR(S_OK, named->QvObjSet(CComBSTR(u"p=1"), grey));
  LPCWSTR type = u"fade('p=1')";
  // The equals sign inside the quotes is what makes this a named type, although it reads like a
  // plain fade through a picture; the picture is found all the same.
  ASSERT_TRUE(TransTypeIsNamed(type));
  Arm(type);
  CComPtr<IQvFrame> outgoing = Flat(200), incoming = Flat(40);
  CComPtr<IQvFrame> mixed = Mix(incoming, outgoing, 0.25);
  ASSERT_TRUE(mixed);
  // In the first half the named picture stands in for the incoming one, so the direct run goes
  // from 200 to the grey 100 and not to 40. The position is handed over as 0.25, not stretched to
  // the half as in the plain fade.
  CComPtr<IQvFrame> expected = Flat(100);
  // Whatever the transition makes of the name, both sides get the same pictures.
  DirectTransition(outgoing, expected, 0.25, type);
  EXPECT_EQ(Planes(expected), Planes(mixed));
  named->QvObjSet(CComBSTR(u"p=1"), nullptr);
}

TEST_F(ItemTransitionMixTest, AnIncomingFrameWithoutVideoIsLeftAlone) {
  Arm(u"fade");
  CComPtr<IUnknown> plain;
  // A plain frame is a valid frame that has no video, which is a different case from a null
  // pointer.
  ASSERT_HR(S_OK, QvFactory_Get()->QvFrameCreatePlain(0, &plain));
  CComQIPtr<IQvFrame> empty(plain);
  EXPECT_FALSE(Mix(empty, Flat(200), 0.5, S_FALSE));
  // After the stop the same S_FALSE and null come back for two proper pictures, so a caller can
  // treat "no transition" and "nothing to mix" alike and go on with the incoming frame.
  to_->Transition_Stop(true);
  EXPECT_FALSE(Mix(Flat(40), Flat(200), 0.5, S_FALSE)) << "nothing armed";
}

TEST_F(ItemTransitionMixTest, TheGpuTransitionGivesTheCpuPixels) {
  CComPtr<IQvTransition> gpu;
  ASSERT_HR(S_OK, gpu.CoCreateInstance(CLSID_QvConverter));
  CComPtr<IQvFrame> outgoing = Picture(I420(4, 3), std::vector<BYTE>(kWidth * kHeight * 3 / 2, 30));
  std::vector<BYTE> ramp(kWidth * kHeight * 3 / 2);
  // The cast keeps the low byte, so the values run round from 0 to 255 again and again; 7 and 256
  // share no factor, so each byte value turns up.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<BYTE>(i * 7);
  CComPtr<IQvFrame> incoming = Picture(I420(16, 9), ramp);
  Arm(u"fade");
  // 0.3 of 128 is 38.4, no whole weight, so both ways must also agree on how the position is
  // rounded before the bytes can be equal. No tolerance is allowed here.
  CComPtr<IQvFrame> cpu = Mix(incoming, outgoing, 0.3);
  CComPtr<IQvFrame> made;
  ASSERT_HR(S_OK, gpu->TransitionMake(nullptr, outgoing, incoming, 0.3, &made, CComBSTR(u"fade"), nullptr));
  ASSERT_TRUE(cpu && made);
  EXPECT_EQ(Planes(cpu), Planes(made));
  VX_AV_PROPS a{}, b{};
  cpu->QvAVPropsGet(&a, nullptr);
  made->QvAVPropsGet(&b, nullptr);
  EXPECT_EQ(a.vidProps.nAspectX, b.vidProps.nAspectX);
  // The first reset has a transition to drop; the second finds none and answers S_FALSE, which is
  // no failure.
  EXPECT_HR(S_OK, gpu->TransitionReset(nullptr));
  EXPECT_HR(S_FALSE, gpu->TransitionReset(nullptr));
}

// The mixer's and the composer's calls: the description of a transition, a start that runs
// backwards, frames offered to either side, and an external object let go.
TEST_F(ItemTransitionMixTest, TheCallsOfTheMixerAndComposer) {
  // The parameter text's "transition" is the type, or an attribute list of its own; the change
  // time is the only time, and a negative one (manual) describes a transition without attributes.
  const struct {
    LPCWSTR param;
    double time;
    const char* type;  // "-" for no description
    double expectedTime;
  } cases[] = {
      {u"", 0, "-", 0},
      {u"transition=fade", 0, "-", 0},
      {u"", 2, "", 2},
      {u"", -1, "", 0},
      {u"transition=wipe", 0.5, "wipe", 0.5},
      {u"transition=fade(grey)", 1.5, "fade(grey)", 1.5},
      {u"transition='fade(a=b)'", 1, "fade(a=b)", 1},
      {u"transition='type=fade time=2'", 1, "fade", 1},
      {u"transition='type=fade time=2'", 0, "-", 0},
      {u"transition=wipe time=3", 0, "-", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.param));
    // The change time decides whether there is a description at all: with 0 there is none, even
    // where the text says time=2 or time=3. With 1 the list's own time=2 gives way to 1.
    XMLNodePtr node = TransitionDescBuild(c.param, c.time);
    if (std::string(c.type) == "-") {
      EXPECT_TRUE(node.IsEmpty());
      // An empty node has no type or time to check, so the row ends here.
      continue;
    }
    ASSERT_FALSE(node.IsEmpty());
    CComBSTR type;
    XMLParse::PropsGetStr(node, u"type", type);
    EXPECT_EQ(c.type, corvane::test::Narrow(type.m_str ? type.m_str : u""));
    EXPECT_EQ(c.expectedTime, XMLParse::PropsDoubleGet(node, u"time", 0));
    // For the time of -1 the attribute is missing rather than 0, and the 0 read above is just the
    // default passed to the call.
    EXPECT_EQ(c.time > 0, XMLParse::PropsAttrHas(node, u"time"));
  }

  XMLNodePtr node = TransitionDescBuild(u"transition=fade", 1);
  // The final true runs the transition backwards, so position 0.25 counts as 0.75: 200 * 0.25 + 40
  // * 0.75 = 80. Run forwards, it would be 160.
  ASSERT_HR(S_OK, to_->TransitionStart(from_, 1, node, true));
  // The outgoing side is recognised by its inner object, so the mixer can ask with the object it
  // holds and need not know the item.
  EXPECT_TRUE(to_->TransitionFromIs(Face(fromInner_)));
  EXPECT_FALSE(to_->TransitionFromIs(Face(toInner_)));
  CComPtr<IQvFrame> reversed = Mix(Flat(40), Flat(200), 0.25);
  ASSERT_TRUE(reversed);
  const std::vector<BYTE> bytes = Planes(reversed);
  EXPECT_LE(LargestDifference(std::vector<BYTE>(bytes.size(), 80), bytes), 1) << "at 0.25 backwards: 3/4 incoming";
  to_->Finish(true, 0);
  EXPECT_FALSE(to_->Transition_IsActive());
  CComPtr<IQvFrame> out;
  // Once the transition is finished a frame offered to it is refused with this error, unlike the
  // S_FALSE that Mix gets when nothing is armed.
  EXPECT_HR(static_cast<HRESULT>(0x80040227), to_->TransitionFramePass(Face(toInner_), Flat(40), &out, nullptr));

  // Letting go is tied to the item's "external_object" property. Without it the call changes
  // nothing and answers false; with it the item gives up its inner object and has none afterwards.
  EXPECT_FALSE(to_->ExternalObjectDetach()) << "not an external object";
  XMLParse::PropsStringSet(to_->Props(), u"external_object", u"true", true, false);
  EXPECT_TRUE(to_->ExternalObjectDetach());
  EXPECT_FALSE(to_->HasInner());
}

}  // namespace
