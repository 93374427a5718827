// Item effects on pictures the test lays out: pictures too small for effects, the default blur and
// glow windows against the box blur, smoothing levels, the shadow's offset part, the motion blur's
// weights and trail, the short text form, the refresh with and without clean-up, effects from the
// description and from property changes, and an entry effect naming an edge and a fade.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "CGConvolve.h"
#include "CharGenSyncTest.h"
#include "ImgTransform/Blur.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

constexpr DWORD kARGB32 = static_cast<DWORD>(eQvCC_ARGB32);
constexpr LONG kBorder = CGItem::kBorder;

// A whole item picture (border included, rows top first) that the item shows in place.
struct Picture {
  LONG w = 0, h = 0, row = 0;  // the whole picture, border included
  std::vector<uint8_t> bytes;
  BYTE* At(LONG x, LONG y) { return bytes.data() + (size_t(y) * row + x) * 4; }
  PIC_PROPS Whole() const { return {kARGB32, w, -h, row}; }
};

class CharGenEffectsTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(200, 100);
  }
  CGItem* Add(const char16_t* id, LONG w, LONG h, const std::u16string& attributes = u"") {
    CComBSTR name(id);
    const std::u16string desc = u"<cg-item><cg-props width='" + U16(w) + u"' height='" + U16(h) +
                                u"'/><graphics type='rect' color='#00000000'" + attributes + u"/></cg-item>";
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(desc.c_str()), 0, 0, 0, 1, &name));
    return cg_->FindItem(id);
  }
  static std::u16string U16(LONG v) { return corvane::win::ToUtf16(std::to_string(v)); }
  // The item shows `picture` (its own layout) in place; `fill` paints the inside (x, y from the
  // inside's top left) as B, G, R, A.
  static void Show(CGItem* item, Picture& picture, const std::function<void(LONG, LONG, BYTE*)>& fill) {
    const PIC_PROPS inner = item->ItemPicture();
    picture.w = inner.nWidth + 2 * kBorder;
    picture.h = std::abs(inner.nHeight) + 2 * kBorder;
    picture.row = inner.nRowWidth;
    picture.bytes.assign(size_t(picture.row) * picture.h * 4, 0);
    for (LONG y = 0; y < std::abs(inner.nHeight); ++y)
      for (LONG x = 0; x < inner.nWidth; ++x) fill(x, y, picture.At(x + kBorder, y + kBorder));
    const PIC_PROPS props{kARGB32, inner.nWidth, inner.nHeight, inner.nRowWidth};
    ASSERT_HR(S_OK, item->UpdateScaledImage(picture.bytes.data(), &props));
  }
  // The picture the drawing sees now, whole (border included).
  static std::vector<uint8_t> Shown(CGItem* item, const Picture& layout) {
    const BYTE* first = item->ItemARGB() - (size_t(kBorder) * layout.row + kBorder) * 4;
    return std::vector<uint8_t>(first, first + layout.bytes.size());
  }
  static void Noise(LONG x, LONG y, BYTE* p) {
    const BYTE a = static_cast<BYTE>((x * 37 + y * 101) % 256);
    for (int c = 0; c < 3; ++c) p[c] = static_cast<BYTE>((x * 13 + y * 7 + c * 50) % (a + 1));
    p[3] = a;
  }
  static void Effect(CGItem* item, const char16_t* path, const char16_t* value) {
    XMLParse::PropsStringSet(item->Node(), path, value, true, false);
    item->EffectsRefresh(false);
  }
  // The whole picture through the box blur of a w x h window.
  static std::vector<uint8_t> Boxed(const Picture& picture, INT w, INT h) {
    const PIC_PROPS whole = picture.Whole();
    std::vector<uint8_t> blurred(picture.bytes.size());
    CBlur blur;
    EXPECT_HR(S_OK, blur.Blur(picture.bytes.data(), blurred.data(), &whole, &whole, w, h));
    return blurred;
  }
  // What a glow of an 8 x 8 window shows: the picture mixed with its blur by the weights (/256).
  static std::vector<uint8_t> Glowed(const Picture& picture, int own, int blurred) {
    std::vector<uint8_t> glowed = Boxed(picture, 8, 8);
    for (size_t i = 0; i < glowed.size(); ++i)
      glowed[i] = static_cast<uint8_t>(std::min(255, (picture.bytes[i] * own + glowed[i] * blurred) >> 8));
    return glowed;
  }
};

TEST_F(CharGenEffectsTest, SmallPicturesStayUnchanged) {
  const struct {
    LONG w, h;
  } sizes[] = {{7, 20}, {30, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.w);
    CGItem* item = Add(u"small", size.w, size.h, u" effects='blur 2'");
    ASSERT_TRUE(item);
    EXPECT_EQ(CGItem::eEL_Effects, item->EffectsLevel()) << "the short form on the content";
    Picture picture;
    Show(item, picture, Noise);
    ASSERT_HR(S_OK, item->UpdateEffects());
    EXPECT_EQ(picture.bytes, Shown(item, picture));
    cg_->RemoveItem(CComBSTR(u"small"), 0);
  }
}

// Without sizes a blur takes a 3 x 3 window and a glow 8 x 8, mixed 1.45 x (0.6, 0.4) with the
// picture; the result is kept until the effects change.
TEST_F(CharGenEffectsTest, BlurAndGlowDefaultWindows) {
  CGItem* item = Add(u"fx", 40, 24);
  ASSERT_TRUE(item);
  Picture picture;
  Show(item, picture, Noise);
  const std::vector<uint8_t> blurred = Boxed(picture, 3, 3);
  const std::vector<uint8_t> glowed = Glowed(picture, 222, 148);

  Effect(item, u"effects::blur::enabled", u"true");
  ASSERT_HR(S_OK, item->UpdateEffects());
  const std::vector<uint8_t> first = Shown(item, picture);
  EXPECT_TRUE(first == blurred) << "a 3 x 3 box";
  const BYTE* kept = item->ItemARGB();
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_EQ(kept, item->ItemARGB()) << "made once";

  item->Node()->ChildRemove(CGItem::DescriptionChildGet(item->Node(), u"effects").Peek());
  Effect(item, u"effects::glow::enabled", u"true");
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_TRUE(Shown(item, picture) == glowed) << "an 8 x 8 glow";

  Effect(item, u"effects::glow::enabled", u"false");
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_EQ(picture.bytes, Shown(item, picture)) << "no effect enabled";
}

// A blur's shared "size" and its own "size-x"/"size-y" both hold after the refresh of the effects:
// the refresh writes no defaults that would override the shared size.
TEST_F(CharGenEffectsTest, ShortFormSizesHoldThroughTheRefresh) {
  struct Case {
    const char16_t* id;
    const char16_t* text;
    INT w, h;
  };
  const Case cases[] = {{u"one", u"blur 2", 2, 2}, {u"two", u"blur 4 6", 4, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.text));
    CGItem* item = Add(c.id, 40, 24);
    ASSERT_TRUE(item);
    Picture picture;
    Show(item, picture, Noise);
    ASSERT_TRUE(item->EffectsFromText(c.text));
    item->EffectsRefresh(false);
    ASSERT_HR(S_OK, item->UpdateEffects());
    EXPECT_TRUE(Shown(item, picture) == Boxed(picture, c.w, c.h));
  }
}

// The smoothing kernel [1 2 1 / 2 c 2 / 1 2 1] with c = 34 - 2 x level over 46 - 2 x level; above
// 16 the level is stored as 16 (centre 2, divisor 14); 0 shows the picture as drawn.
TEST_F(CharGenEffectsTest, SmoothingLevels) {
  CGItem* item = Add(u"soft", 30, 12);
  ASSERT_TRUE(item);
  Picture picture;
  Show(item, picture, Noise);
  const struct {
    LONG level, stored;
    Ipp16s centre;
    int divisor;
  } cases[] = {{3, 3, 28, 40}, {20, 16, 2, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    std::vector<uint8_t> expected = picture.bytes;
    const Ipp16s kernel[9] = {1, 2, 1, 2, c.centre, 2, 1, 2, 1};
    const size_t first = (size_t(picture.row) + 1) * 4;
    ASSERT_EQ(0, ImageConvolveARGB(picture.bytes.data() + first, picture.row * 4, expected.data() + first,
                                   picture.row * 4, IppiSize{picture.w - 2, picture.h - 2}, kernel, IppiSize{3, 3},
                                   IppiPoint{1, 1}, c.divisor));
    item->m_cgProps.nEdgesSmooth = c.level;
    ASSERT_HR(S_OK, item->UpdateEffects());
    EXPECT_EQ(c.stored, item->m_cgProps.nEdgesSmooth);
    EXPECT_TRUE(Shown(item, picture) == expected);
  }
  item->m_cgProps.nEdgesSmooth = 0;
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_EQ(picture.bytes, Shown(item, picture));
}

// The shadow's offset part lies where the offsets put it, in its colour at the alpha given; the
// picture stays on top and the rest is clear.
TEST_F(CharGenEffectsTest, ShadowOffsetAndAlpha) {
  CGItem* item = Add(u"shade", 30, 20);
  ASSERT_TRUE(item);
  Picture picture;
  Show(item, picture, [](LONG x, LONG y, BYTE* p) {
    if (x >= 4 && x < 10 && y >= 4 && y < 8) p[0] = p[1] = p[2] = p[3] = 255;
  });
  ASSERT_TRUE(item->EffectsFromText(u"shadow 0 100 0 #FF0000"));
  Effect(item, u"effects::shadow::offset-x", u"5");
  Effect(item, u"effects::shadow::offset-y", u"2");
  ASSERT_HR(S_OK, item->UpdateEffects());
  const std::vector<uint8_t> shown = Shown(item, picture);
  const auto at = [&](LONG x, LONG y) {
    const uint8_t* p = shown.data() + (size_t(y + kBorder) * picture.row + x + kBorder) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  const int red = 255 * 100 / 255;
  EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), at(4, 4)) << "the picture on top";
  EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), at(9, 7));
  EXPECT_EQ((std::vector<int>{0, 0, red, 100}), at(10, 6)) << "right of the picture";
  EXPECT_EQ((std::vector<int>{0, 0, red, 100}), at(14, 9)) << "the shadow's far corner";
  EXPECT_EQ((std::vector<int>{0, 0, red, 100}), at(9, 8)) << "below the picture";
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), at(15, 9)) << "past the shadow";
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), at(3, 5)) << "left of the picture, under nothing";
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), at(4, 8));
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), at(14, 10));
}

// The weights follow blend x the products of (1 - (step + k x add) / 255) and stop before the
// first of 1/255 or less; the trail of a picture moving right lies to its left.
TEST_F(CharGenEffectsTest, MotionBlurWeightsAndTrail) {
  CGItem* item = Add(u"fast", 60, 6);
  ASSERT_TRUE(item);
  Effect(item, u"effects::motion-blur::enabled", u"true");
  EXPECT_EQ(CGItem::eEL_MotionBlur, item->EffectsLevel());
  const XMLNodePtr node = CGItem::DescriptionChildGet(item->Node(), u"effects::motion-blur");
  const std::vector<double> weights = CGItem::MotionBlurWeights(node.Peek());
  ASSERT_GE(weights.size(), 4u);
  const double expected[] = {0.25, 0.2304, 0.2096, 0.1882};
  for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(expected[k], weights[k], 5e-5) << k;
  EXPECT_EQ(16u, weights.size()) << "16 steps, all visible";
  Effect(item, u"effects::motion-blur::steps", u"40");
  const std::vector<double> limited = CGItem::MotionBlurWeights(node.Peek());
  ASSERT_LT(limited.size(), 40u);
  EXPECT_GT(limited.back(), 1.0 / 255.0);
  EXPECT_LE(limited.back() * (1.0 - (20 + 3.0 * double(limited.size() - 1)) / 255.0), 1.0 / 255.0)
      << "the next one would be invisible";
  Effect(item, u"effects::motion-blur::step-limit", u"false");
  EXPECT_EQ(40u, CGItem::MotionBlurWeights(node.Peek()).size()) << "all steps without the limit";
  Effect(item, u"effects::motion-blur::step-limit", u"true");
  Effect(item, u"effects::motion-blur::steps", u"16");

  Picture picture;
  const LONG column = 40;
  Show(item, picture, [&](LONG x, LONG, BYTE* p) {
    if (x == column) p[0] = p[1] = p[2] = p[3] = 255;
  });
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_EQ(picture.bytes, Shown(item, picture)) << "speeds 0 change nothing";

  item->m_ptMovement = {4.0, 0.0};  // 1 pixel a copy
  ASSERT_HR(S_OK, item->UpdateEffects());
  const std::vector<uint8_t> shown = Shown(item, picture);
  const auto alpha = [&](LONG x) { return int(shown[(size_t(kBorder + 3) * picture.row + kBorder + x) * 4 + 3]); };
  EXPECT_EQ(255, alpha(column)) << "the item at its place";
  for (size_t k = 1; k < weights.size(); ++k) EXPECT_NEAR(255 * weights[k], alpha(column - LONG(k)), 1.0) << k;
  EXPECT_EQ(0, alpha(column - LONG(weights.size()))) << "no copy past the last visible one";
  EXPECT_EQ(0, alpha(column + 1)) << "nothing ahead of the item";
}

// Numbers far past any picture are held: a blur size that is no number takes a 1 x 1 window, a glow
// of 1e300 the strongest weights, and trail copies moved past the picture leave it as it is.
TEST_F(CharGenEffectsTest, NumbersPastAnyPictureAreHeld) {
  CGItem* item = Add(u"fx", 40, 24);
  ASSERT_TRUE(item);
  Picture picture;
  Show(item, picture, Noise);
  const std::vector<uint8_t> single = Boxed(picture, 1, 1);
  Effect(item, u"effects::blur::size", u"nan");
  Effect(item, u"effects::blur::enabled", u"true");
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_TRUE(Shown(item, picture) == single) << "a 1 x 1 blur";

  item->Node()->ChildRemove(CGItem::DescriptionChildGet(item->Node(), u"effects").Peek());
  const std::vector<uint8_t> glowed = Glowed(picture, 32767, 32767);
  Effect(item, u"effects::glow::value", u"1e300");
  Effect(item, u"effects::glow::enabled", u"true");
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_TRUE(Shown(item, picture) == glowed) << "the strongest glow";

  item->Node()->ChildRemove(CGItem::DescriptionChildGet(item->Node(), u"effects").Peek());
  Effect(item, u"effects::motion-blur::enabled", u"true");
  for (const double speed : {1e300, -1e300}) {
    item->m_ptMovement = {speed, speed};
    ASSERT_HR(S_OK, item->UpdateEffects());
    EXPECT_EQ(picture.bytes, Shown(item, picture)) << speed;
  }
}

// The short form: shadow offset, alpha, blur, colour; blur one size or two; glow value, blend and
// one or two sizes; reading stops at the next name.
TEST_F(CharGenEffectsTest, ShortTextForm) {
  CGItem* item = Add(u"text", 20, 10);
  ASSERT_TRUE(item);
  EXPECT_FALSE(item->EffectsFromText(u"soft glowing"));
  ASSERT_TRUE(item->EffectsFromText(u"shadow 4 90 2 #112233 blur 2 5 glow 1.2 0.3 6"));
  const struct {
    const char16_t* path;
    const char* value;
  } expected[] = {{u"effects::shadow::offset", "4"},  {u"effects::shadow::alpha", "90"},
                  {u"effects::shadow::blur", "2"},    {u"effects::shadow::color", "#112233"},
                  {u"effects::shadow::enabled", "true"}, {u"effects::blur::size-x", "2"},
                  {u"effects::blur::size-y", "5"},    {u"effects::glow::value", "1.2"},
                  {u"effects::glow::blend", "0.3"},   {u"effects::glow::size", "6"},
                  {u"effects::glow::enabled", "true"}};
  for (const auto& e : expected)
    EXPECT_EQ(e.value, corvane::win::ToUtf8(XMLParse::PropsStrGetBuf(item->Node(), e.path, u"<none>")))
        << corvane::win::ToUtf8(e.path);
  ASSERT_TRUE(item->EffectsFromText(u"blur 3"));
  EXPECT_EQ(3.0, XMLParse::PropsDoubleGet(item->Node(), u"effects::blur::size", 0));
}

// The refresh with clean-up ends what a transition set: "have-auto" and the automatic nodes go,
// the item's own effects stay and keep their level.
TEST_F(CharGenEffectsTest, RefreshCleanUpKeepsOwnEffects) {
  CGItem* item = Add(u"mixed", 20, 10);
  ASSERT_TRUE(item);
  Effect(item, u"effects::shadow::enabled", u"true");
  item->AutoBlurSet(true, true);
  EXPECT_EQ(CGItem::eEL_Effects, item->EffectsLevel());
  item->EffectsRefresh(true);
  EXPECT_FALSE(XMLParse::PropsBoolGet(item->Node(), u"effects::have-auto", 0));
  EXPECT_FALSE(CGItem::DescriptionChildGet(item->Node(), u"effects::blur").Peek());
  EXPECT_TRUE(CGItem::DescriptionChildGet(item->Node(), u"effects::shadow").Peek());
  EXPECT_EQ(CGItem::eEL_Effects, item->EffectsLevel());
  item->Node()->ChildRemove(CGItem::DescriptionChildGet(item->Node(), u"effects").Peek());
  item->EffectsRefresh(false);
  EXPECT_EQ(CGItem::eEL_None, item->EffectsLevel());
}

// A show text with "LEFT" and "Fade" in any case starts the item outside the left edge, at
// opacity 0.
TEST_F(CharGenEffectsTest, LeftFadeEntry) {
  CGItem* item = Add(u"entry", 30, 10);
  ASSERT_TRUE(item);
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"entry"), 0, 0));
  item->m_cgProps.ptPos = {50, 20};
  XMLParse::PropsStringSet(item->Node(), u"on-show", u"LEFT Fade", true, false);
  ASSERT_HR(S_OK, cg_->ShowItem(CComBSTR(u"entry"), 1, -4));
  EXPECT_EQ(-30.0, item->m_cgProps.ptPos.x);
  EXPECT_EQ(0.0, item->m_cgProps.dblAlpha);
  EXPECT_EQ(50.0, item->m_transition.target.ptPos.x);
  EXPECT_EQ(255.0, item->m_transition.target.dblAlpha);
}

// A blurred entry draws blurred steps: the automatic blur's window follows the factor the
// transition steps down, and the blur is gone after the end.
TEST_F(CharGenEffectsTest, AutomaticBlurFollowsItsFactor) {
  CGItem* item = Add(u"blurry", 40, 20);
  ASSERT_TRUE(item);
  Picture picture;
  Show(item, picture, Noise);
  item->AutoBlurSet(true, true);
  for (const double factor : {8.0, 3.0}) {
    SCOPED_TRACE(factor);
    item->m_cgProps.dblEffectBlur = factor;
    ASSERT_HR(S_OK, item->UpdateEffects());
    EXPECT_TRUE(Shown(item, picture) == Boxed(picture, INT(factor), INT(factor)));
  }
  item->EffectsRefresh(true);
  ASSERT_HR(S_OK, item->UpdateEffects());
  EXPECT_EQ(picture.bytes, Shown(item, picture));
}

// The content's "effects" element comes into the item with its level, and a property change of
// the effects refreshes the level.
TEST_F(CharGenEffectsTest, EffectsFromTheDescriptionAndFromChanges) {
  CComBSTR name(u"described");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR(u"<cg-item><cg-props width='20' height='10'/><effects note='own'/>"
                                           u"<graphics type='rect' color='#00000000'><effects><motion-blur "
                                           u"steps='4'/></effects></graphics></cg-item>"),
                                  0, 0, 0, 1, &name));
  CGItem* item = cg_->FindItem(u"described");
  ASSERT_TRUE(item);
  EXPECT_EQ(4, XMLParse::PropsIntGet(item->Node(), u"effects::motion-blur::steps", 0));
  CComBSTR note;
  XMLParse::PropsGetStr(item->Node(), u"effects::note", note);
  EXPECT_EQ(u"own", std::u16string(note.m_str ? note.m_str : u"")) << "copied into the item's element";
  EXPECT_EQ(CGItem::eEL_MotionBlur, item->EffectsLevel());
  CGItem* plain = Add(u"plain", 20, 10);
  ASSERT_TRUE(plain);
  EXPECT_EQ(CGItem::eEL_None, plain->EffectsLevel());
  ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(u"plain"), CComBSTR(u"effects::shadow::alpha"), CComBSTR(u"90"),
                                         nullptr, 0));
  EXPECT_EQ(CGItem::eEL_Effects, plain->EffectsLevel());
}

}  // namespace
