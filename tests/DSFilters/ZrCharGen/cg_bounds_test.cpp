// The bounds of what an item may ask for: sizes, font sizes, outlines and sides past them are
// refused before anything changes; an item as large as the bound is drawn by the part of it the
// output shows, as the whole picture would draw it; a picture whose memory cannot be had leaves
// that item undrawn and the frame pass going.
#include <sys/resource.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "CharGenSyncTest.h"
#include "CharGenTestHelpers.h"
#include "LogCapture.h"
#include "CoZrCharGen.h"
#include "Items/CGItem.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using CGItem = CCoCharGen::CCGItem;
using Generator = CComObject<CCoCharGen>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class CharGenBoundsTest : public CharGenSyncTest {
 protected:
  // Starts a generator on a progressive UYVY output of that size at 25 frames a second.
  static void StartOn(Generator* cg, LONG width, LONG height) {
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, width, height, eCGI_Progressive, 0, 0};
    ASSERT_HR(S_OK, cg->SetVideoProperties(&video));
    ASSERT_HR(S_OK, cg->MixingStart());
    cg->OutputTimingSet(eCGI_Progressive, 400000);
  }
  // A shown item of the description (a file name, or XML) whose content fills the size exactly.
  static void AddFitted(Generator* cg, const char16_t* id, const std::u16string& description, double x, double y,
                        double width, double height) {
    CComBSTR name(id);
    ASSERT_HR(S_OK, cg->AddNewItem(CComBSTR(description.c_str()), x, y, 0, 1, &name));
    ASSERT_HR(S_OK, cg->SetItemSize(name, width, height, 0, 0));
    CG_ITEM_PROPS base{};
    ASSERT_HR(S_OK, cg->GetItemBaseProps(name, nullptr, &base));
    base.eScale = eCGS_ExactFit;
    ASSERT_HR(S_OK, cg->SetItemBaseProps(name, &base, 0));
  }
  static constexpr const char16_t* kLetter = u"<text face='DejaVu Sans' font-size='40'>H</text>";
  // One frame drawn onto a black UYVY picture of the output's size; the luma of every pixel.
  static std::vector<uint8_t> FrameLuma(Generator* cg, LONGLONG frame, LONG width, LONG height) {
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 2, 16);
    for (size_t i = 0; i < picture.size(); i += 2) picture[i] = 128;
    EXPECT_HR(S_OK, cg->OnSampleTime(frame * 400000));
    EXPECT_HR(S_OK, cg->OverlayItems(cg->DrawingFormat(), picture.data(), frame * 400000, 0, nullptr, nullptr));
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = picture[2 * i + 1];
    return luma;
  }
  // The luma of the top-left `width` x `height` of a picture `stride` pixels wide.
  static std::vector<uint8_t> Crop(const std::vector<uint8_t>& luma, LONG stride, LONG width, LONG height) {
    std::vector<uint8_t> out;
    for (LONG y = 0; y < height; ++y)
      out.insert(out.end(), luma.begin() + y * stride, luma.begin() + y * stride + width);
    return out;
  }
  static size_t Lit(const std::vector<uint8_t>& luma) {
    size_t n = 0;
    for (uint8_t v : luma) n += v > 128;
    return n;
  }
  static LONG Items(Generator* cg) {
    LONG count = 0;
    cg->GetItemsCount(&count);
    return count;
  }
};

// Each call asks for one value past its bound (or no finite number) and is refused with
// ZR_E_OUT_OF_RANGE; the item keeps its place, size and text and no item is added.
TEST_F(CharGenBoundsTest, ValuesPastTheBoundsAreRefusedAndChangeNothing) {
  StartOn(cg_, 320, 240);
  TextRecord title(u"Title", 40);
  CComBSTR id(u"t");
  ASSERT_HR(S_OK, cg_->AddNewTextItem(&title, 10, 20, 0, 1, &id));
  CG_ITEM_PROPS before{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &before));
  struct Refusal {
    const char* what;
    std::function<HRESULT()> call;
  };
  const auto add = [&](const char16_t* description) {
    CComBSTR name(u"new");
    return cg_->AddNewItem(CComBSTR(description), 0, 0, 0, 1, &name);
  };
  const auto addText = [&](LONG fontSize, double outline) {
    TextRecord props(u"Big", fontSize, outline);
    CComBSTR name(u"new");
    return cg_->AddNewTextItem(&props, 0, 0, 0, 1, &name);
  };
  const auto baseSize = [&](LONG cx, LONG cy) {
    CG_ITEM_PROPS props = before;
    props.szItem = {cx, cy};
    return cg_->SetItemBaseProps(id, &props, 0);
  };
  const auto basePos = [&](LONG x, LONG y) {
    CG_ITEM_PROPS props = before;
    props.ptPos = {x, y};
    return cg_->SetItemBaseProps(id, &props, 0);
  };
  const auto baseIndent = [&](LONG side) {
    CG_ITEM_PROPS props = before;
    props.rcIndent = {0, side, 0, 0};
    return cg_->SetItemBaseProps(id, &props, 0);
  };
  const auto addAt = [&](const char16_t* description, double x, double y, LONG relative) {
    CComBSTR name(u"new");
    return cg_->AddNewItem(CComBSTR(description), x, y, relative, 1, &name);
  };
  const Refusal refusals[] = {
      {"a width past 16384", [&] { return cg_->SetItemSize(id, 16385, 10, 0, 0); }},
      {"a height past -16384", [&] { return cg_->SetItemSize(id, 10, -16385, 0, 0); }},
      {"a size that is NaN", [&] { return cg_->SetItemSize(id, kNaN, 10, 0, 0); }},
      {"a relative size of 100 outputs", [&] { return cg_->SetItemSize(id, 100, 100, 1, 0); }},
      {"a position that is infinite", [&] { return cg_->SetItemPos(id, kInf, 0, 0, 0); }},
      {"a position past 1000000", [&] { return cg_->SetItemPos(id, 1000001, 0, 0, 0); }},
      {"a relative position of 1e16 outputs", [&] { return cg_->SetItemPos(id, 0.5, -1e16, 1, 0); }},
      {"a base record of 20000 pixels", [&] { return baseSize(20000, 10); }},
      {"a base record at INT_MAX", [&] { return basePos(INT_MAX, 0); }},
      {"a base record at -1000001", [&] { return basePos(0, -1000001); }},
      {"a base record indented INT_MAX", [&] { return baseIndent(INT_MAX); }},
      {"a base record indented -16385", [&] { return baseIndent(-16385); }},
      {"a description at 1e16 outputs", [&] { return addAt(kLetter, 1e16, 0.5, 1); }},
      {"a description at 1e300 pixels", [&] { return addAt(kLetter, 0, 1e300, 0); }},
      {"a description at NaN outputs", [&] { return addAt(kLetter, kNaN, 0, 1); }},
      {"a text's h-pos past 1000000", [&] { return add(u"<text h-pos='2000000'>Big</text>"); }},
      {"a block at 1e16 outputs", [&] { return addAt(u"<block><line><text>a</text></line></block>", 1e16, 0, 1); }},
      {"a block's v-pos of -1e300",
       [&] { return add(u"<block v-pos='-1e300'><line><text>a</text></line></block>"); }},
      {"a text record of 1000000 points", [&] { return addText(1000000, 0); }},
      {"a text record of INT_MAX points", [&] { return addText(INT_MAX, 0); }},
      {"a text record of -5 points", [&] { return addText(-5, 0); }},
      {"a text record of 2001 points", [&] { return addText(2001, 0); }},
      {"a text record with an outline of 1000000", [&] { return addText(40, 1e6); }},
      {"a text record with an outline that is NaN", [&] { return addText(40, kNaN); }},
      {"a text description of 1000000 points", [&] { return add(u"<text font-size='1000000'>Big</text>"); }},
      {"a text description of NaN points", [&] { return add(u"<text font-size='nan'>Big</text>"); }},
      {"a text description of an infinite em", [&] { return add(u"<text font-height='inf'>Big</text>"); }},
      {"a text of 1000 frame heights", [&] { return add(u"<cg-item><text size='24000'>Big</text></cg-item>"); }},
      {"an outline of 1e9", [&] { return add(u"<graphics type='rect' outline='1e9'/>"); }},
      {"a polygon of 100000 sides", [&] { return add(u"<graphics type='polygon' sides='100000'/>"); }},
      {"a description 20000 pixels wide", [&] { return add(u"<graphics type='rect' width='20000' height='10'/>"); }},
      {"a rectangle cut by 1e300", [&] { return add(u"<graphics type='rect' width='30' height='30' cut-left='1e300'/>"); }},
      {"a base size 20000 pixels high",
       [&] { return add(u"<cg-item><cg-props height='20000'/><text>Big</text></cg-item>"); }},
      {"a ticker's text of 1000000 points",
       [&] {
         CComBSTR name(u"new");
         return cg_->TickerAddNew(CComBSTR(u"<ticker type='crawl'><default-text font-size='1000000'/></ticker>"), 0, 0,
                                  0, 0, 0, 1, &name);
       }},
      {"new text properties of 1000000 points",
       [&] {
         TextRecord props(u"Other", 1000000);
         return cg_->TextSetProps(id, &props, 1, 0);
       }},
  };
  // Set by name, a position, size or indent past the bounds leaves the item's as it was.
  const std::pair<const char16_t*, const char16_t*> byName[] = {
      {u"cg-props::width", u"100000"},       {u"cg-props::pos-x", u"2000000"},
      {u"cg-props::indent", u"1e300"},        {u"cg-props::indent", u"2,3e9"},
      {u"cg-props::indent::left", u"1e300"}, {u"cg-props::indent::bottom", u"-16385"},
  };
  for (const auto& [key, value] : byName)
    ASSERT_HR(S_OK, cg_->SetItemProperties(id, CComBSTR(key), CComBSTR(value), CComBSTR(u""), 0));
  // A configuration's item placed past the bound is left out; the load goes on.
  ASSERT_HR(S_OK, cg_->LoadConfig(CComBSTR(u"<zr-chargen><cg-items><cg-item id='a' pos-x='1e16' pos-y='0.5'>"
                                           u"<text>x</text></cg-item></cg-items></zr-chargen>"),
                                  0, nullptr));
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_HR(ZR_E_OUT_OF_RANGE, r.call());
    CG_ITEM_PROPS now{};
    ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &now));
    EXPECT_EQ(before.ptPos.x, now.ptPos.x);
    EXPECT_EQ(before.ptPos.y, now.ptPos.y);
    EXPECT_EQ(before.szItem.cx, now.szItem.cx);
    EXPECT_EQ(before.szItem.cy, now.szItem.cy);
    for (const auto& [was, is] : {std::pair{before.rcIndent.left, now.rcIndent.left}, {before.rcIndent.top, now.rcIndent.top},
                                  {before.rcIndent.right, now.rcIndent.right},
                                  {before.rcIndent.bottom, now.rcIndent.bottom}})
      EXPECT_EQ(was, is);
    EXPECT_EQ(1, Items(cg_));
  }
  // The record read back gets texts of its own (freed here).
  CG_TEXT_PROPS kept{};
  ASSERT_HR(S_OK, cg_->TextGetProps(id, &kept));
  EXPECT_EQ(std::u16string(u"Title"), kept.bsTextString);
  EXPECT_EQ(40, kept.nFontHeight);
  SysFreeString(kept.bsTextString);
  SysFreeString(kept.bsFontFace);

  // At the bounds the values are taken; a font size of 0 keeps its meaning (the default height).
  EXPECT_HR(S_OK, cg_->SetItemSize(id, 16384, -16384, 0, 0));
  EXPECT_HR(S_OK, cg_->SetItemSize(id, 320, 240, 0, 0));
  EXPECT_HR(S_OK, cg_->SetItemPos(id, 1000000, -1000000, 0, 0));
  CG_ITEM_PROPS far{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &far));
  EXPECT_EQ(1000000, far.ptPos.x);
  EXPECT_EQ(-1000000, far.ptPos.y);
  EXPECT_HR(S_OK, cg_->SetItemBaseProps(id, &far, 0));
  EXPECT_HR(S_OK, cg_->SetItemPos(id, 10, 20, 0, 0));
  for (const LONG points : {0, 2000}) {
    TextRecord props(u"Edge", points, 1000);
    const std::u16string name = u"edge" + corvane::win::ToUtf16(std::to_string(points));
    CComBSTR edge(name.c_str());
    EXPECT_HR(S_OK, cg_->AddNewTextItem(&props, 0, 0, 0, 0, &edge)) << points;
  }
  EXPECT_EQ(3, Items(cg_));
}

// A text laid out at its own size past 16384 pixels can be no picture: it is refused, as an add
// (no item is made) and as a new text of an item, by record or by name, also over a cross-fade;
// the item keeps its text, its size and its picture. A text within the bound is taken, and so is
// one as long that wraps within a width its item is given.
TEST_F(CharGenBoundsTest, ATextPastTheBoundIsRefusedAndTheItemKeepsWhatItHad) {
  constexpr LONG W = 320, H = 240;
  StartOn(cg_, W, H);
  const std::u16string wide(400, u'W');
  TextRecord title(u"Title", 40);
  CComBSTR id(u"t");
  ASSERT_HR(S_OK, cg_->AddNewTextItem(&title, 10, 20, 0, 1, &id));
  CG_ITEM_PROPS before{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &before));
  const std::vector<uint8_t> drawn = FrameLuma(cg_, 0, W, H);
  ASSERT_GT(Lit(drawn), 200u);

  TextRecord wideRecord(wide.c_str(), 40);
  const auto add = [&](const std::u16string& description) {
    CComBSTR name(u"new");
    return cg_->AddNewItem(CComBSTR(description.c_str()), 0, 0, 0, 1, &name);
  };
  const auto byName = [&](const char16_t* name, const std::u16string& value, LONG ms) {
    return cg_->SetItemProperties(id, CComBSTR(name), CComBSTR(value.c_str()), CComBSTR(u""), ms);
  };
  struct Refusal {
    const char* what;
    std::function<HRESULT()> call;
  };
  const Refusal refusals[] = {
      {"a text record", [&] {
         CComBSTR name(u"new");
         return cg_->AddNewTextItem(&wideRecord, 0, 0, 0, 1, &name);
       }},
      {"a text description", [&] { return add(u"<text face='DejaVu Sans' font-size='40'>" + wide + u"</text>"); }},
      {"a whole description",
       [&] { return add(u"<cg-item><text face='DejaVu Sans' font-size='40'>" + wide + u"</text></cg-item>"); }},
      {"new text properties", [&] { return cg_->TextSetProps(id, &wideRecord, 1, 0); }},
      {"a text by name", [&] { return byName(u"text", wide, 0); }},
      {"a text in an attribute line", [&] { return byName(u"", u"text=" + wide, 0); }},
      {"a text by name over a cross-fade", [&] { return byName(u"text", wide, 200); }},
  };
  LONGLONG frame = 1;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    EXPECT_HR(ZR_E_TEXT_TOO_LARGE, r.call());
    EXPECT_EQ(1, Items(cg_));
    CG_ITEM_PROPS now{};
    ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &now));
    EXPECT_EQ(before.szItem.cx, now.szItem.cx);
    EXPECT_EQ(before.szItem.cy, now.szItem.cy);
    CG_TEXT_PROPS kept{};
    ASSERT_HR(S_OK, cg_->TextGetProps(id, &kept));
    EXPECT_EQ(std::u16string(u"Title"), kept.bsTextString);
    SysFreeString(kept.bsTextString);
    SysFreeString(kept.bsFontFace);
    // Past the cross-fade's 5 frames the item is shown again as it was.
    for (int i = 0; i < 8; ++i) FrameLuma(cg_, frame++, W, H);
    EXPECT_EQ(drawn, FrameLuma(cg_, frame++, W, H));
  }

  TextRecord within(std::u16string(300, u'W').c_str(), 40);
  CComBSTR long_(u"long");
  ASSERT_HR(S_OK, cg_->AddNewTextItem(&within, 0, 100, 0, 1, &long_));
  CG_ITEM_PROPS taken{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(long_, nullptr, &taken));
  EXPECT_GT(taken.szItem.cx, 15000);
  EXPECT_LE(taken.szItem.cx, kCGItemSideMax);
  std::u16string paragraph;
  for (int i = 0; i < 60; ++i) paragraph += u"WWWWW ";
  CComBSTR wrapped(u"wrapped");
  ASSERT_HR(S_OK, cg_->AddNewItem(CComBSTR((u"<cg-item><cg-props width='1000'/><text face='DejaVu Sans' "
                                            u"font-size='40' word-break='true'>" + paragraph + u"</text></cg-item>")
                                               .c_str()),
                                  0, 0, 0, 0, &wrapped));
  CG_ITEM_PROPS wraps{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(wrapped, nullptr, &wraps));
  EXPECT_LE(wraps.szItem.cx, 1000);
  EXPECT_GT(wraps.szItem.cy, 500) << "four words a line, 15 lines";
}

// An alpha past 0 .. 255 is held to the nearer end however it is set: by the base record's
// setters, by name, and in a description of an item or a block (whose members it would otherwise
// multiply past their own).
TEST_F(CharGenBoundsTest, AnAlphaPastItsRangeIsHeldToTheNearerEnd) {
  StartOn(cg_, 320, 240);
  TextRecord title(u"Title", 40);
  CComBSTR id(u"t");
  ASSERT_HR(S_OK, cg_->AddNewTextItem(&title, 10, 20, 0, 1, &id));
  const auto alphaOf = [&](const char16_t* ident) {
    CG_ITEM_PROPS props{};
    EXPECT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(ident), nullptr, &props));
    return props.nAlpha;
  };
  const auto described = [&](const std::u16string& description) {
    cg_->RemoveItem(CComBSTR(u"d"), 0);
    CComBSTR name(u"d");
    EXPECT_HR(S_OK, cg_->AddNewItem(CComBSTR(description.c_str()), 0, 100, 0, 1, &name));
    return alphaOf(u"d");
  };
  for (const auto& [asked, held] : {std::pair{999, 255}, std::pair{-5, 0}, std::pair{256, 255}, std::pair{128, 128}}) {
    SCOPED_TRACE(asked);
    const std::u16string text = corvane::win::ToUtf16(std::to_string(asked));
    ASSERT_HR(S_OK, cg_->SetItemAlpha(id, 77, 0));
    cg_->SetItemAlpha(id, asked, 0);
    EXPECT_EQ(held, alphaOf(u"t")) << "SetItemAlpha";
    CG_ITEM_PROPS record{};
    ASSERT_HR(S_OK, cg_->GetItemBaseProps(id, nullptr, &record));
    record.nAlpha = asked;
    ASSERT_HR(S_OK, cg_->SetItemBaseProps(id, &record, 0));
    EXPECT_EQ(held, alphaOf(u"t")) << "SetItemBaseProps";
    ASSERT_HR(S_OK, cg_->SetItemProperties(id, CComBSTR(u"cg-props::alpha"), CComBSTR(text.c_str()), CComBSTR(u""), 0));
    EXPECT_EQ(held, alphaOf(u"t")) << "by name";
    EXPECT_EQ(held, described(u"<cg-item><cg-props alpha='" + text + u"'/><text>a</text></cg-item>")) << "an item";
    EXPECT_EQ(held, described(u"<block alpha='" + text + u"'><line><text>a</text></line></block>")) << "a block";
  }
}

// Rounding to whole pixels holds every double to the integer range, half away from zero.
TEST(CharGenRound, HoldsToTheIntegerRange) {
  const struct {
    double value;
    LONG rounded, truncated;
  } cases[] = {
      {2.5, 3, 2},           {-2.5, -3, -2},          {0.49, 0, 0},          {-0.5, -1, 0},
      {3e9, INT_MAX, INT_MAX}, {-3e9, -INT_MAX, -INT_MAX}, {1.92e19, INT_MAX, INT_MAX},
      {-1e300, -INT_MAX, -INT_MAX}, {kInf, INT_MAX, INT_MAX}, {kNaN, 0, 0},
      {2147483646.6, INT_MAX, 2147483646},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rounded, CGRound(c.value)) << c.value;
    EXPECT_EQ(c.truncated, CGTruncate(c.value)) << c.value;
  }
}

// A text or picture item far larger than the output holds the part of its picture the output
// shows, not the whole, and draws as the whole picture does: the same item on an output large enough
// to hold it whole gives the same pixels where the two outputs overlap, at its first place and after
// a move that takes the shown part out of the part held.
TEST_F(CharGenBoundsTest, ALargeItemIsDrawnByThePartTheOutputShows) {
  constexpr LONG W = 320, H = 240, BigW = 1600, BigH = 1200;
  const std::string pattern = (Dir() / "pattern.png").string();
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 '" + pattern +
                                        "'"));
  for (const std::u16string& content : {std::u16string(kLetter), corvane::win::ToUtf16(pattern)}) {
    SCOPED_TRACE(corvane::test::Narrow(content));
    if (cg_) cg_->Release();
    ASSERT_HR(S_OK, Generator::CreateInstance(&cg_));
    cg_->AddRef();
    Generator* whole = Fresh();
    StartOn(cg_, W, H);
    StartOn(whole, BigW, BigH);
    for (Generator* cg : {cg_, whole}) AddFitted(cg, u"big", content, -300, -250, 1000, 800);
    struct Place {
      double x, y;
    };
    LONGLONG frame = 0;
    for (const Place place : {Place{-300, -250}, Place{-600, -10}}) {
      SCOPED_TRACE(std::to_string(place.x) + ", " + std::to_string(place.y));
      for (Generator* cg : {cg_, whole}) ASSERT_HR(S_OK, cg->SetItemPos(CComBSTR(u"big"), place.x, place.y, 0, 0));
      const std::vector<uint8_t> part = FrameLuma(cg_, frame, W, H);
      const std::vector<uint8_t> all = Crop(FrameLuma(whole, frame, BigW, BigH), BigW, W, H);
      ++frame;
      EXPECT_GT(Lit(part), static_cast<size_t>(W * H / 10)) << "the content crosses the output";
      EXPECT_EQ(all, part);
      const CGItem* held = cg_->FindItem(u"big");
      EXPECT_LE(held->Picture().nWidth, W * 3 / 2 + 4);
      EXPECT_LE(std::abs(held->Picture().nHeight), H * 3 / 2 + 4);
      EXPECT_EQ(1004, whole->FindItem(u"big")->Picture().nWidth);  // 1000 and the border
    }
  }
}

// An item of 16384 x 16384, the bound, on a 1080-line output: its picture holds little more than
// an output's worth, and the letter it shows is drawn.
TEST_F(CharGenBoundsTest, AnItemAsLargeAsTheBoundHoldsAboutAnOutputOfPicture) {
  constexpr LONG W = 1920, H = 1080;
  StartOn(cg_, W, H);
  AddFitted(cg_, u"huge", kLetter, W / 2 - 8192, H / 2 - 8192, 16384, 16384);
  const std::vector<uint8_t> luma = FrameLuma(cg_, 0, W, H);
  EXPECT_GT(Lit(luma), static_cast<size_t>(W * H / 20)) << "the crossbar of the H lies across the output's middle";
  const PIC_PROPS& picture = cg_->FindItem(u"huge")->Picture();
  EXPECT_LE(static_cast<double>(picture.nRowWidth) * std::abs(picture.nHeight), 2.5 * W * H);
}

// Memory for a picture that cannot be had in the frame pass (here an address space that a whole
// picture of a gigabyte does not fit in) leaves that item undrawn: the pass goes on and draws the
// other items, and the item is not made again on every frame while its size stays.
TEST_F(CharGenBoundsTest, APictureWithoutMemoryLeavesItsItemUndrawnAndThePassGoing) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator ends the process when the address space runs out.
  GTEST_SKIP() << "an address-space limit is not for a sanitizer build";
#endif
  constexpr LONG W = 8192, H = 8192;  // a picture of 16384 x 16384 is held whole on this output
  StartOn(cg_, W, H);
  AddFitted(cg_, u"huge", kLetter, 0, 0, 16384, 16384);
  AddFitted(cg_, u"small", kLetter, 0, 0, 40, 40);
  std::vector<uint8_t> picture(static_cast<size_t>(W) * H * 2, 16);
  LogCapture log;
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_AS, &saved));
  std::string status;
  ASSERT_TRUE(corvane::test::RunCommand("ps -o vsz= -p " + std::to_string(getpid()), &status));
  rlimit tight = saved;
  tight.rlim_cur = (std::stoull(status) + 512 * 1024) * 1024;  // half a gigabyte more than now
  ASSERT_EQ(0, setrlimit(RLIMIT_AS, &tight));
  HRESULT passes[2] = {E_FAIL, E_FAIL};
  try {
    for (LONGLONG frame = 0; frame < 2; ++frame)
      passes[frame] = cg_->OverlayItems(cg_->DrawingFormat(), picture.data(), frame * 400000, 0, nullptr, nullptr);
  } catch (...) {
    ADD_FAILURE() << "an exception left the frame pass";
  }
  setrlimit(RLIMIT_AS, &saved);
  for (const HRESULT hr : passes) EXPECT_HR(S_OK, hr);
  EXPECT_TRUE(cg_->FindItem(u"huge")->PictureBytes().empty());
  EXPECT_EQ(1u, log.Matching(u"NO MEMORY FOR THE PICTURE").size());
  size_t lit = 0;
  for (LONG y = 0; y < 40; ++y)
    for (LONG x = 0; x < 40; ++x) lit += picture[(static_cast<size_t>(y) * W + x) * 2 + 1] > 128;
  EXPECT_GT(lit, 200u) << "the small item is drawn";
  // A new size makes the picture again.
  ASSERT_HR(S_OK, cg_->SetItemSize(CComBSTR(u"huge"), 400, 400, 0, 0));
  ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), picture.data(), 800000, 0, nullptr, nullptr));
  EXPECT_EQ(404, cg_->FindItem(u"huge")->Picture().nWidth);
}

}  // namespace
