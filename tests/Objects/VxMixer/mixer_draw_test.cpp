// The scene drawing of the mixer: video elements bound to the input streams by id or index, their
// blocks' alpha (the highlighted element at full alpha), geometry and gain, the borders lists
// expanded to four sides, and elements leaving the scene once a change ended with "_remove_".
#include <string>
#include <vector>

#include "Classes/VxSceneGeometry.h"
#include "VxSceneDrawCPU.h"
#include "atlbase.h"
#include "Base/VxColors.h"
#include "support/Support.h"

namespace {

using VxScenes::CoElement;
using VxScenes::ElementPtr;

// UYVY takes two bytes a pixel, hence 1920 x 2 = 3840 bytes a row. At 25 frames a second one frame
// lasts 0.04 s, the step used between several drawings below.
VX_VID_PROPS Hd() {
  VX_VID_PROPS props{};
  props.fccType = eQvCC_UYVY;
  props.nWidth = 1920;
  props.nHeight = 1080;
  props.nRowBytes = 3840;
  props.nAspectX = 16;
  props.nAspectY = 9;
  props.dblRate = 25;
  return props;
}

class Hook : public VxScenes::SceneEventHook {
 public:
  LPCWSTR EventChannel() override { return u"mixer-draw"; }
  IUnknown* EventObject() override { return nullptr; }
  bool EventSync() override { return true; }
  // Each event is kept as "name:param", such as "trans-done:v1", so a test can compare both with
  // one string. The parameter must not be null, as it is appended to a string.
  HRESULT EventFire(LPCWSTR, LPCWSTR name, LPCWSTR param, IUnknown*, bool) override {
    events.push_back(std::u16string(name) + u":" + param);
    return S_OK;
  }
  std::vector<std::u16string> events;
};

TEST(BlockBordersTest, ListsExpandToFourSides) {
  // A colour below 3 is an index into named[], and a larger value is the colour itself. One width
  // serves all sides, and two alternate. With three, the missing fourth width is 0, while the
  // missing fourth colour repeats the second.
  const struct {
    const char16_t* attrs;
    INT widths[4];
    DWORD colours[4];
  } kCases[] = {
      {u"borders=4", {4, 4, 4, 4}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
      {u"borders='2 6' borders_color='red blue'", {2, 6, 2, 6}, {0, 1, 0, 1}},
      {u"borders='1 2 3' borders_color='red blue lime'", {1, 2, 3, 0}, {0, 1, 2, 1}},
      {u"borders='1 2 3 4' borders_color=red", {1, 2, 3, 4}, {0, 0, 0, 0}},
  };
  const DWORD red = ColorFromStr(u"red", 0), blue = ColorFromStr(u"blue", 0), lime = ColorFromStr(u"lime", 0);
  const DWORD named[] = {red, blue, lime};
  for (const auto& c : kCases) {
    ElementPtr element = CoElement::ElementCreate(u"video", nullptr);
    ASSERT_HR(S_OK, element.Peek()->ElementMultipleSet(CComBSTR(c.attrs), 0));
    VX_BLOCK_BORDERS b{};
    ASSERT_TRUE(BlockBordersGet(element.Peek(), &b)) << std::string(c.attrs, c.attrs + 1);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c.widths[i], b.widths[i]) << i;
      // For 'red blue' side 2 holds index 0 and so expects red, while 0xFFFFFFFF in the first case
      // is compared as it stands.
      EXPECT_EQ(c.colours[i] < 3 ? named[c.colours[i]] : c.colours[i], b.colours[i]) << i;
    }
  }
  // Without a borders attribute the function returns false, which lets a caller skip the border.
  ElementPtr none = CoElement::ElementCreate(u"video", nullptr);
  VX_BLOCK_BORDERS b{};
  EXPECT_FALSE(BlockBordersGet(none.Peek(), &b));
}

// Gains are decibels turned into a factor by 10^(dB/20): -6 gives 10^-0.3 = 0.501187 and 0 gives
// 1. Such a factor is always positive, so -1 can mark text that is not a number.
TEST(BlockBordersTest, AudioGainTakesNumbersOnly) {
  EXPECT_NEAR(0.501187, AudioGainOf(u"-6"), 1e-6);
  EXPECT_DOUBLE_EQ(1.0, AudioGainOf(u"0.0"));
  EXPECT_EQ(-1.0, AudioGainOf(u"loud"));
  EXPECT_NEAR(1.995262, AudioGainOf(u"6dB"), 1e-6);  // a number with its unit
  EXPECT_EQ(-1.0, AudioGainOf(u"auto"));
  EXPECT_EQ(-1.0, AudioGainOf(nullptr));
}

// A scene with a foreground and two input streams "a" (index 0) and "b" (index 1).
class SceneDraw : public ::testing::Test {
 protected:
  // The drawing object gets the address of hook_, so hook_ must stay declared before draw_:
  // members are built in that order and destroyed in reverse.
  SceneDraw() : root_(CoElement::ElementCreate(u"scene", nullptr)), draw_(&hook_, true) {
    inputs_.push_back({0, u"a", CAutoObj<VxMixerStream>(new VxMixerStream)});
    inputs_.push_back({1, u"b", CAutoObj<VxMixerStream>(new VxMixerStream)});
  }
  // The returned pointer carries no reference of its own. It relies on the parent keeping the
  // child, so a test that lets an element leave the scene must hold it separately.
  CoElement* Add(CoElement* parent, const char16_t* id, const char16_t* type, const char16_t* props) {
    CComPtr<IVxElement> child;
    EXPECT_HR(S_OK, parent->ElementsAdd(CComBSTR(id), CComBSTR(type), CComBSTR(props), &child, 0));
    return CoElement::FromUnknown(child);
  }
  void Draw(double t) { draw_.DrawScene(root_.Peek(), Hd(), t, inputs_); }
  // Only looks a block up and never makes one, so an empty result shows that drawing left the
  // element without a block.
  static CAutoObj<VxVideoBlock> Block(CoElement* e) { return VideoBlockFind(e); }

  ElementPtr root_;
  Hook hook_;
  CSceneDrawXML_CPU draw_;
  VxDrawInputs inputs_;
};

TEST_F(SceneDraw, VideoElementsBindByIndexOrIdAndLoseTheBlockWithoutAStream) {
  // Centred, a half-width element spans 480 to 1440. The offset x=0.5 adds 960, giving 1440 to
  // 2400, so its right half lies outside the 1920 frame.
  CoElement* second = Add(root_.Peek(), u"v1", u"video", u"stream_idx=1 x=0.5 w=0.5 audio_gain=-6");
  CoElement* byId = Add(root_.Peek(), u"v2", u"video", u"stream_id=a w=0.5 audio_gain=auto");
  CoElement* missing = Add(root_.Peek(), u"v3", u"video", u"stream_id=nope");
  VideoBlockGet(missing);  // a block from an earlier drawing
  Draw(0);
  EXPECT_TRUE(inputs_[1].stream.Peek()->ShowsStream(second));
  EXPECT_TRUE(inputs_[0].stream.Peek()->ShowsStream(byId));
  EXPECT_TRUE(Block(missing).IsEmpty());
  // The element whose stream id matches nothing is not counted.
  EXPECT_EQ(2, draw_.VideosDrawn());
  ASSERT_FALSE(Block(second).IsEmpty());
  // Half off the frame: cut to the frame by default, kept whole with "cut_offscreen" false.
  const GLRect cut = Block(second).Peek()->Rect(VxVideoBlock::eRect::Target);
  const GLRect whole = Block(second).Peek()->Rect(VxVideoBlock::eRect::Unclipped);
  EXPECT_NEAR(1920, cut.right, 1e-3);
  EXPECT_NEAR(2400, whole.right, 1e-3);
  ASSERT_HR(S_OK, second->ElementBoolSet(CComBSTR(u"cut_offscreen"), FALSE, 0));
  Draw(0.02);
  EXPECT_NEAR(2400, Block(second).Peek()->Rect(VxVideoBlock::eRect::Target).right, 1e-3);
  EXPECT_NEAR(0.501187, Block(second).Peek()->AudioGain(), 1e-6);
  // The gain "auto" is not a number, so the block holds the marker -1 and not a factor.
  EXPECT_EQ(-1.0, Block(byId).Peek()->AudioGain());
  GLRect drawn;
  EXPECT_TRUE(VxScenes::DrawnRectGet(second, &drawn, nullptr));
  // The stream removed: the element's block goes with it.
  inputs_.pop_back();
  // Only index 0 is left, so stream_idx=1 no longer finds an input.
  Draw(0.04);
  EXPECT_TRUE(Block(second).IsEmpty());
}

TEST_F(SceneDraw, AlphaMultipliesDownTheTreeAndTheHighlightedElementKeepsFullAlpha) {
  CoElement* group = Add(root_.Peek(), u"g", u"group", u"alpha=0.5");
  CoElement* plain = Add(group, u"v1", u"video", u"stream_idx=0");
  CoElement* lit = Add(root_.Peek(), u"v2", u"video", u"stream_idx=1 alpha=0.8");
  // Bound to an existing stream on purpose, so that only its kind can be the reason it gets no
  // block.
  CoElement* text = Add(group, u"t", u"text", u"stream_idx=1");
  Draw(0);
  EXPECT_DOUBLE_EQ(0.5, Block(plain).Peek()->Alpha());
  EXPECT_DOUBLE_EQ(0.8, Block(lit).Peek()->Alpha());
  // Highlighting one element draws the others at half their alpha.
  ASSERT_HR(S_OK, root_.Peek()->ElementStringSet(CComBSTR(u"highlight_item"), CComBSTR(u"v2"), 0));
  Draw(0.04);
  // The group's 0.5 is halved again to 0.25. The highlighted element keeps its own 0.8 and is not
  // raised to 1.
  EXPECT_DOUBLE_EQ(0.25, Block(plain).Peek()->Alpha());
  EXPECT_DOUBLE_EQ(0.8, Block(lit).Peek()->Alpha());
  EXPECT_TRUE(Block(text).IsEmpty());  // other kinds are not drawn here
  EXPECT_EQ(eElementKind::Video, ElementKindOf(plain));
  EXPECT_EQ(eElementKind::Group, ElementKindOf(group));
  EXPECT_EQ(eElementKind::Text, ElementKindOf(text));
}

TEST_F(SceneDraw, ARemovedElementLeavesAfterItsChangeWithOneTransDone) {
  // Held by its own reference, because the element is examined after the scene has dropped it.
  ElementPtr gone(Add(root_.Peek(), u"v1", u"video", u"stream_idx=0 x=0"));
  Add(root_.Peek(), u"v2", u"video", u"stream_idx=1");
  // The change takes one second, counted from the drawing at 10. At 10.5 it is half done, so the
  // element is still a child and no event has been fired.
  ASSERT_HR(S_OK, gone.Peek()->ElementMultipleSet(CComBSTR(u"x=0.5 _remove_=true"), 1));
  Draw(10);
  Draw(10.5);
  EXPECT_EQ(2, root_.Peek()->ChildCount());
  EXPECT_TRUE(hook_.events.empty());
  // Drawing goes on for several frames past the end, which shows that the event comes once and not
  // with every later frame.
  for (double t = 11; t < 11.5; t += 0.04) Draw(t);
  EXPECT_EQ(1, root_.Peek()->ChildCount());
  ASSERT_EQ(1u, hook_.events.size());
  EXPECT_EQ(u"trans-done:v1", hook_.events[0]);
  EXPECT_TRUE(Block(gone.Peek()).IsEmpty());
}

}  // namespace
