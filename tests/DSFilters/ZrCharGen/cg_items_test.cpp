// Adding items to the generator: identifiers (checked, taken, generated), the description each kind
// of input becomes, the list readers, the base record's conversions, and the pictures of the
// minimal item set checked from outside: a text against pango's outlines filled by cairo, a picture
// against the PNG that ffmpeg made; subtitles files loaded into their items.
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "CoZrCharGen.h"
#include "FlashShellStub.h"
#include "Items/CGItem.h"
#include "XML/XMLMarkup.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using CGItem = CCoCharGen::CCGItem;

// Each test gets a fresh generator set to 1920 x 1080 UYVY at 25 frames per second, and some
// expected sizes rest on that frame. Tests add items through `Add`, look them up by identifier
// with `Item`, and read either the item's members or, through `Attr`, the XML description. The
// pointers that `Item` returns are never released by the tests, so use them only while the
// generator is alive.
class CharGenItemsTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&cg_));
    // An ATL object from CreateInstance starts with a reference count of zero, so this AddRef is
    // what makes the fixture its owner. TearDown gives that reference back.
    cg_->AddRef();
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Auto, 16, 9};
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  }
  void TearDown() override {
    // googletest runs TearDown even when SetUp has failed, so the pointer can still be null here.
    // The generator goes before the base class tears down the test's environment.
    if (cg_) cg_->Release();
    PrivateEnvTest::TearDown();
  }
  // AddNewItem; the identifier chosen (or the failure as text).
  HRESULT Add(const char16_t* desc, std::u16string* id = nullptr, const char16_t* requested = nullptr, double x = 0,
              double y = 0) {
    // The identifier goes in and comes out through the same string. With `requested` null it
    // starts empty and the generator chooses the name.
    CComBSTR bsId(requested);
    const HRESULT hr = cg_->AddNewItem(CComBSTR(desc), x, y, 0, 1, &bsId);
    // The caller's string is overwritten whether or not the add succeeded, and a null result
    // becomes an empty string.
    if (id) *id = bsId.m_str ? std::u16string(bsId.m_str) : u"";
    return hr;
  }
  CGItem* Item(const std::u16string& id) { return cg_->FindItem(id.c_str()); }
  // `path` names an element and its attribute, as in "cg-props::width". A null answer becomes
  // "(absent)", so that a missing value can be compared like any other text.
  static std::u16string Attr(CGItem* item, const char16_t* path) {
    CComBSTR text;
    XMLParse::PropsGetStr(item->Node(), path, text);
    return text.m_str ? std::u16string(text.m_str) : u"(absent)";
  }
  LONG Count() {
    // Starting at -1 keeps a failed call from passing as an empty list.
    LONG count = -1;
    EXPECT_HR(S_OK, cg_->GetItemsCount(&count));
    return count;
  }

  CComObject<CCoCharGen>* cg_ = nullptr;
};

TEST_F(CharGenItemsTest, IdentifiersAreCheckedBeforeAnyWork) {
  EXPECT_HR(ZR_E_BAD_IDENTIFIER, Add(u"Hello", nullptr, u"a:b")) << "no colon from outside";
  for (const char16_t* bad : {u"a b", u"a;b", u"a/b", u"a*b", u"a'b", u"a(b"})
    EXPECT_HR(ZR_E_BAD_IDENTIFIER, Add(u"Hello", nullptr, bad)) << corvane::test::Narrow(bad);
  // Seven names were refused by now, and none of them may leave an item behind.
  EXPECT_EQ(0, Count());

  CComBSTR member(u"a:b");
  // The name is the one refused above. This call goes straight to the internal entry point with
  // `true` in the tenth place instead of through AddNewItem.
  EXPECT_HR(S_OK, cg_->AddNewItem_Int(CComBSTR(u"Hello"), 0, 0, 0, 1, &member, 0, 0, nullptr, true, nullptr, nullptr))
      << "an internal caller may name group members";
  EXPECT_EQ(std::u16string(u"a:b"), std::u16string(member));

  std::u16string id;
  ASSERT_HR(S_OK, Add(u"First", &id, u"Title"));
  EXPECT_EQ(u"title", id) << "identifiers are kept in lower case";
  // "TITLE" differs from the stored "title" in case only, so the comparison must ignore case. A
  // picture with a missing file is otherwise added without an error, which means the refusal here
  // comes from the identifier.
  EXPECT_HR(ZR_E_IDENTIFIER_IN_USE, Add(u"<img path='/no/such/file.png'/>", nullptr, u"TITLE"));
  // The two items are "a:b" and "title".
  EXPECT_EQ(2, Count()) << "the refused add made no item";
}

// A crawl added into a group runs down to the group's bottom, as a roll does anywhere; a crawl
// on its own keeps the height its content gives.
TEST_F(CharGenItemsTest, TickerInAGroupTakesTheGroupsHeightBelowIt) {
  std::u16string groupId;
  ASSERT_HR(S_OK, Add(u"<group/>", &groupId));
  CGItem* group = Item(groupId);
  ASSERT_NE(nullptr, group);
  // The size is written straight into the record, because an empty group has no content to take
  // one from. The height of 200 is what the ticker is measured against.
  group->m_cgProps.szItem = {400, 200};
  CCGItemLock parent;
  parent.Attach(group);
  CComBSTR inside;
  CCGItemLock made;
  // The crawl is placed at y = 20 inside the group, so its height must come out as 200 - 20 = 180.
  // `made` receives the new item directly, without a lookup by name.
  ASSERT_HR(S_OK, cg_->AddNewItem_Int(CComBSTR(u"<ticker type='crawl'/>"), 0, 20, 0, 1, &inside, 0, 0, &parent, false,
                                     &made, nullptr));
  ASSERT_TRUE(made);
  EXPECT_DOUBLE_EQ(180.0, made->m_cgProps.szItem.cy) << "from y to the group's bottom";
  std::u16string alone;
  // The same y outside a group, so only the parent can account for the different height.
  ASSERT_HR(S_OK, Add(u"<ticker type='crawl'/>", &alone, nullptr, 0, 20));
  EXPECT_DOUBLE_EQ(0.0, Item(alone)->m_cgProps.szItem.cy);
}

// The text type is the item's: a type name not in the table (a move-type name here) keeps the one
// it had; a known name changes it.
TEST_F(CharGenItemsTest, UnknownTextTypeNamesKeepTheType) {
  std::u16string id;
  ASSERT_HR(S_OK, Add(u"<cg-item><text type='counter'>0</text></cg-item>", &id));
  CGItem* item = Item(id);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(eCGTT_Counter, item->TextTypeGet());
  // The steps run in order on one item and each starts from the type the step before left. The
  // last one expects the timer and not the counter, which shows that an unknown name keeps the
  // current type and does not bring back the first.
  const struct {
    const char16_t* name;
    eCG_TextType type;
  } steps[] = {{u"accel-both", eCGTT_Counter}, {u"timer", eCGTT_Timer}, {u"no-such-type", eCGTT_Timer}};
  for (const auto& step : steps) {
    ASSERT_HR(S_OK, cg_->SetItemProperties(CComBSTR(id.c_str()), CComBSTR(u"text::type"), CComBSTR(step.name),
                                           nullptr, 0));
    EXPECT_EQ(step.type, item->TextTypeGet()) << corvane::test::Narrow(step.name);
  }
}

// With "items.keep-alive" and a known input format a new item is updated once as it is added: a
// counter has counted its first frame before any frame came.
TEST_F(CharGenItemsTest, KeptAliveItemIsUpdatedWhenAdded) {
  CComBSTR uyvy(u"UYVY");
  // This replaces the format given in SetUp with a small progressive one, before any item is
  // added.
  CG_VIDEO_PROPS video{25.0, uyvy, 320, 240, eCGI_Progressive, 0, 0};
  ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
  // The first counter is added before the setting is switched on and serves as the control: its
  // description has no count yet.
  std::u16string plain;
  ASSERT_HR(S_OK, Add(u"<cg-item><text type='counter'>0</text></cg-item>", &plain));
  EXPECT_EQ(u"(absent)", Attr(Item(plain), u"internal::counter")) << "not kept alive";
  // The setting is looked at when an item is added, so it changes the outcome for the next add
  // only.
  cg_->Settings().Set(u"items.keep-alive", u"1");
  std::u16string kept;
  ASSERT_HR(S_OK, Add(u"<cg-item><text type='counter'>0</text></cg-item>", &kept));
  EXPECT_EQ(u"1", Attr(Item(kept), u"internal::counter"));
}

TEST_F(CharGenItemsTest, PlainSentencesBecomeNumberedTextItems) {
  // No identifier is asked for, so both names are generated: the prefix comes from the kind of
  // item and the number counts up from 000.
  std::u16string first, second;
  ASSERT_HR(S_OK, Add(u"The quick brown fox.", &first));
  ASSERT_HR(S_OK, Add(u"\"Jumps over the dog.\"", &second));
  EXPECT_EQ(u"text-000", first);
  EXPECT_EQ(u"text-001", second);
  EXPECT_EQ(eCGIT_Text, Item(second)->Kind());
  std::u16string plain;
  EXPECT_EQ(u"Jumps over the dog.", XMLParse::MarkupToText(Item(second)->Node(), plain)) << "the quotes are dropped";

  // The generator hands over a string that the caller has to free, hence the SysFreeString below.
  BSTR listed = nullptr;
  ASSERT_HR(S_OK, cg_->GetItem(0, &listed));
  EXPECT_EQ(first, std::u16string(listed));
  SysFreeString(listed);
  // Valid indexes run from 0 to Count() - 1. With two items, index 2 is the first one out of
  // range.
  EXPECT_HR(E_INVALIDARG, cg_->GetItem(Count(), &listed));
  EXPECT_HR(E_POINTER, cg_->GetItem(0, nullptr));
}

TEST_F(CharGenItemsTest, EachInputBecomesItsDescription) {
  std::u16string timer, subtitles, picture, ticker;
  ASSERT_HR(S_OK, Add(u"<text type='timer' id='clock'>00:10</text>", &timer));
  EXPECT_EQ(u"clock", timer) << "the element's id is the identifier asked for";
  EXPECT_EQ(1, XMLParse::PropsBoolGet(Item(timer)->Node(), u"cg-props::pause", 0)) << "a timer starts paused";
  EXPECT_EQ(1, Item(timer)->m_cgProps.bPauseItem);
  EXPECT_EQ(u"text-scale", Attr(Item(timer), u"cg-props::scale"));

  // The extension is in upper case on purpose, since recognising the file must not depend on case.
  // The stream is a temporary, so the file is closed and complete before the item reads it.
  std::ofstream(Dir() / "clip.SRT") << "1\n00:00:01,000 --> 00:00:02,000\nsubtitle\n";
  const std::u16string srt = corvane::win::ToUtf16((Dir() / "clip.SRT").string());
  ASSERT_HR(S_OK, Add(srt.c_str(), &subtitles));
  CGItem* sub = Item(subtitles);
  EXPECT_EQ(srt, Attr(sub, u"img::path"));
  // The input was only a path, so these values come from the description that the generator makes
  // for a subtitles file.
  for (const auto& [path, value] : std::initializer_list<std::pair<const char16_t*, const char16_t*>>{
           {u"text::type", u"subtitles"}, {u"anchor::item", u"bottom"}, {u"anchor::screen", u"safe-bottom"},
           {u"text::font-face", u"Arial"}, {u"text::font-size", u"18"}, {u"text::fill-color", u"Yellow(240)"},
           {u"cg-props::bg-color", u"Black(100)"}})
    EXPECT_EQ(std::u16string(value), Attr(sub, path)) << corvane::test::Narrow(path);
  EXPECT_EQ(eCGIT_Text, sub->Kind()) << "a subtitles text, not a picture";
  EXPECT_DOUBLE_EQ(24.0, sub->m_cgProps.rcIndent.left);
  EXPECT_DOUBLE_EQ(2.0, sub->m_cgProps.rcIndent.bottom);

  // A picture that cannot be loaded is still added with S_OK. The failure shows only in the
  // `img::load_error` attribute, and the width asked for moves to `cg-props`.
  ASSERT_HR(S_OK, Add(u"<img src='/no/such/picture.png' width='200'/>", &picture));
  EXPECT_EQ(eCGIT_Image, Item(picture)->Kind());
  EXPECT_EQ(u"true", Attr(Item(picture), u"img::load_error"));
  EXPECT_EQ(u"/no/such/picture.png", Attr(Item(picture), u"img::path")) << "src moves to path";
  EXPECT_EQ(u"200", Attr(Item(picture), u"cg-props::width"));
  EXPECT_EQ(u"image-000", picture);

  ASSERT_HR(S_OK, Add(u"<ticker type='crawl'/>", &ticker, nullptr, 100, 500));
  // The frame is 1920 wide and the crawl starts at x = 100, which leaves 1920 - 100 = 1820.
  EXPECT_DOUBLE_EQ(1820.0, Item(ticker)->m_cgProps.szItem.cx) << "from x to the right edge";
  EXPECT_DOUBLE_EQ(0.0, Item(ticker)->m_cgProps.szItem.cy);
  // The position passed as an argument is also written into the description, where a reader of the
  // XML finds it.
  EXPECT_EQ(u"100", Attr(Item(ticker), u"cg-props::pos-x"));
  EXPECT_EQ(u"accel-both", Attr(Item(ticker), u"cg-props::move-type"));
  EXPECT_EQ(4, Count());
}

TEST_F(CharGenItemsTest, StartingAgainRestartsTheItems) {
  std::u16string id;
  ASSERT_HR(S_OK, Add(u"<text type='counter'>1</text>", &id));
  ASSERT_HR(S_OK, cg_->MixingStart());
  // The value 7 is planted by hand as a mark. As long as it can be read the item's state has
  // survived, and once it is gone the item was started afresh.
  XMLParse::PropsStringSet(Item(id)->Node(), u"internal::counter", u"7", true, false);
  ASSERT_HR(S_OK, cg_->MixingStop());
  EXPECT_EQ(u"7", Attr(Item(id), u"internal::counter")) << "a stop keeps the items and their state";
  ASSERT_HR(S_OK, cg_->MixingStart());
  EXPECT_EQ(u"(absent)", Attr(Item(id), u"internal::counter")) << "the start restarted the item";
  EXPECT_HR(S_OK, cg_->MixingStop());
}

TEST_F(CharGenItemsTest, HitTestsAndPlacementGoThroughTheParentGroups) {
  std::u16string groupId, memberId;
  // The group stands at (100, 50) in the frame, and the member's own (10, 20) counts from there.
  ASSERT_HR(S_OK, Add(u"<layer/>", &groupId, nullptr, 100, 50));
  ASSERT_HR(S_OK, Add(u"<img src='/no/such/picture.png' width='200' height='100'/>", &memberId, nullptr, 10, 20));
  CGItem* group = Item(groupId);
  CGItem* member = Item(memberId);
  // The group's left indent also shifts its members: 100 + 5 + 10 = 115 across and 50 + 20 = 70
  // down. The member is 200 x 100, so its far corner lies at (315, 170).
  group->m_cgProps.rcIndent.left = 5;
  member->m_pItemGroup = group;  // the groups' own linking comes with them
  const CGRect r = member->AbsoluteRect();
  EXPECT_DOUBLE_EQ(115.0, r.v[0]);
  EXPECT_DOUBLE_EQ(70.0, r.v[1]);
  struct Case {
    CG_DPOINT point;
    bool inside;
  };
  // The points are the two opposite corners, one half a pixel past the right edge, and one a pixel
  // left of the left edge.
  for (const Case& c : {Case{{115, 70}, true}, Case{{315, 170}, true}, Case{{315.5, 170}, false}, Case{{114, 100}, false}})
    EXPECT_EQ(c.inside, member->PointInside(&c.point)) << c.point.x << "," << c.point.y << ": edges are inside";
  EXPECT_FALSE(member->PointInside(nullptr));
  // The first rectangle meets the member only in the corner (315, 70). The second covers 300 to
  // 315 across and 160 to 170 down.
  const CGRect touching{{315, 0, 400, 70}}, overlapping{{300, 160, 400, 300}};
  EXPECT_FALSE(member->RectIntersects(&touching)) << "an edge shared is no overlap";
  EXPECT_TRUE(member->RectIntersects(&overlapping));

  // The rectangle is in frame coordinates. Taking off the group's origin and indent gives 400 -
  // 105 = 295 and 300 - 50 = 250. The width of 120.4 rounds to 120 and the height of 60.6 to 61.
  ASSERT_HR(S_OK, member->AbsoluteRectSet({{400, 300, 520.4, 360.6}}));
  EXPECT_DOUBLE_EQ(295.0, member->m_cgProps.ptPos.x) << "in the group's coordinates";
  EXPECT_DOUBLE_EQ(250.0, member->m_cgProps.ptPos.y);
  EXPECT_DOUBLE_EQ(120.0, member->m_cgProps.szItem.cx) << "whole pixels";
  EXPECT_DOUBLE_EQ(61.0, member->m_cgProps.szItem.cy);
  EXPECT_EQ(u"295", Attr(member, u"cg-props::pos-x")) << "applied at once, description included";
  // The link was set by hand, so it is undone by hand before TearDown releases the generator and
  // its items.
  member->m_pItemGroup = nullptr;
}

TEST(CharGenItemPropsTest, PublicRecordAndCgPropsRoundTrip) {
  // `current` stands for the record an item already has. Its move type and group indent have no
  // place in the public record, so the conversion must carry them over from here.
  CG_ITEM_PROPS_INT current;
  current.eMoveType = eCGMT_AccelStop;
  current.rcGroupIndent = {1, 2, 3, 4};
  // The colour 0x80102030 has its top bit set and is negative as a LONG, which makes a lost sign
  // or a cut-off value visible in the comparisons below.
  CG_ITEM_PROPS in{{10, 20}, {300, 40}, {1, 2, 3, 4}, eCGIT_Text, 128, static_cast<LONG>(0x80102030), 3, 1.5,
                   5, 7, eCGPM_OneTime, eCGI_Progressive, eCGS_NoScale, eCGA_SafeBottom};
  const CG_ITEM_PROPS_INT props = CGPropsFromPublic(in, current);
  EXPECT_EQ(1, props.bShowItem) << "flags reduced to 0 or 1";
  EXPECT_EQ(1, props.bPauseItem);
  EXPECT_EQ(eCGMT_AccelStop, props.eMoveType) << "what the public record lacks stays";
  EXPECT_DOUBLE_EQ(3.0, props.rcGroupIndent.right);
  const CG_ITEM_PROPS out = CGPropsToPublic(props);
  EXPECT_EQ(in.nBackColor, out.nBackColor);
  EXPECT_EQ(in.szItem.cx, out.szItem.cx);
  EXPECT_EQ(in.rcIndent.bottom, out.rcIndent.bottom);
  EXPECT_EQ(in.eAlign, out.eAlign);

  XMLNodePtr node = XMLParse::XMLNodeNew(u"cg-props");
  CGPropsWrite(props, node.Peek());
  // `back` begins with default values, so what is compared afterwards must have come through the
  // XML node.
  CG_ITEM_PROPS_INT back;
  CGPropsRead(node.Peek(), back);
  const CG_ITEM_PROPS again = CGPropsToPublic(back);
  // One comparison covers position, size and indent. It relies on these three fields following
  // each other in the public record without gaps, starting at `ptPos`.
  EXPECT_EQ(0, std::memcmp(&out.ptPos, &again.ptPos, sizeof(POINT) + sizeof(SIZE) + sizeof(RECT)));
  EXPECT_EQ(out.nBackColor, again.nBackColor);
  EXPECT_EQ(out.eScale, again.eScale);
  EXPECT_EQ(out.eAlign, again.eAlign);
  EXPECT_EQ(out.ePlayingMode, again.ePlayingMode);
  EXPECT_EQ(eCGMT_AccelStop, back.eMoveType);
  // A writer and a reader that share the same mistake would still pass a round trip, so the text
  // of one attribute is checked by itself.
  CComBSTR align;
  XMLParse::PropsGetStr(node.Peek(), u"align", align);
  EXPECT_EQ(std::u16string(u"safe-bottom"), std::u16string(align));
}

// Peak signal to noise ratio of two byte runs, in dB.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // `a` must not be empty and `b` must be at least as long, because the length is taken from `a`
  // alone.
  double sum = 0;
  // The bytes are promoted to int before the subtraction, so a negative difference does not wrap
  // around.
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  const double mse = sum / a.size();
  // Equal runs would divide by zero, so they get a fixed 99 dB. As a scale for the limit used
  // below, a mean squared error of 6.5 gives 10 * log10(65025 / 6.5), about 40 dB.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The item picture's inside (within its border) as rows of premultiplied BGRA.
std::vector<uint8_t> Inside(CGItem* item, LONG width, LONG height) {
  std::vector<uint8_t> out;
  const PIC_PROPS& pic = item->Picture();
  for (LONG y = 0; y < height; ++y) {
    // Rows lie `nRowWidth` pixels apart, which can be more than `nWidth`, so the row width is used
    // for the step. The border is skipped once downwards and once sideways, and the factor 4 turns
    // pixels into bytes.
    const uint8_t* row = item->PictureBytes().data() + (static_cast<size_t>(y + CGItem::kBorder) * pic.nRowWidth + CGItem::kBorder) * 4;
    out.insert(out.end(), row, row + width * 4);
  }
  return out;
}

TEST_F(CharGenItemsTest, ATextRendersLikePangosOutlinesFilledByCairo) {
  std::u16string id;
  ASSERT_HR(S_OK, Add(u"<text face='DejaVu Sans' font-size='30' color='White'>Corvane 42</text>", &id));
  CGItem* item = Item(id);
  const PIC_PROPS& pic = item->Picture();
  // The picture must be wider than its two borders. Otherwise the width computed below would be
  // zero or negative.
  ASSERT_GT(pic.nWidth, 2 * CGItem::kBorder);
  EXPECT_EQ(0, pic.nRowWidth % 16) << "rows rounded up to 16 pixels";
  // The reference is drawn at the size the item chose, without its borders, so that the two byte
  // runs have the same length.
  const LONG width = pic.nWidth - 2 * CGItem::kBorder, height = pic.nHeight - 2 * CGItem::kBorder;
  // The whole first row is checked, all four channels and the padding at its end included.
  for (LONG x = 0; x < pic.nRowWidth * 4; ++x)
    ASSERT_EQ(0, item->PictureBytes()[static_cast<size_t>(x)]) << "a transparent border row";

  // A new cairo image surface is fully transparent, so only the text adds ink. Its ARGB32 pixels
  // are premultiplied, as the item's are, and on a little-endian machine they lie in memory as B,
  // G, R, A.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
  // The 30 points at 96 dots per inch make 30 * 96 / 72 = 40 pixels. An absolute size is in device
  // units, so pango does not apply a resolution of its own on top.
  pango_font_description_set_absolute_size(font, 30.0 * 96.0 / 72.0 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, "Corvane 42", -1);
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  // The outlines are added as a path and filled, instead of having cairo draw the glyphs as text,
  // which could bring in the font's hinting and antialiasing settings.
  pango_cairo_layout_path(cr, layout);
  cairo_fill(cr);
  // cairo requires a flush before the pixels are read directly, since drawing may still be
  // pending.
  cairo_surface_flush(surface);
  std::vector<uint8_t> reference;
  // cairo decides how many bytes a row takes, so the stride is asked for and not assumed to be
  // `width * 4`.
  const int stride = cairo_image_surface_get_stride(surface);
  for (LONG y = 0; y < height; ++y) {
    const uint8_t* row = cairo_image_surface_get_data(surface) + static_cast<ptrdiff_t>(y) * stride;
    reference.insert(reference.end(), row, row + width * 4);
  }
  // The pixels belong to the surface and have been copied into `reference` by now, so everything
  // can be released.
  g_object_unref(layout);
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);

  const std::vector<uint8_t> drawn = Inside(item, width, height);
  size_t inked = 0;
  // Alpha is every fourth byte, starting at index 3. Pixels more than about half covered are
  // counted, because two blank pictures would otherwise agree perfectly and pass the comparison.
  for (size_t i = 3; i < drawn.size(); i += 4) inked += drawn[i] > 128;
  EXPECT_GT(inked, 200u) << "the text was drawn";
  EXPECT_GE(Psnr(drawn, reference), 40.0);
}

// A text or picture added without a size of its own takes its content's (and its indent), so that
// the base record, hit tests and anchors see what is drawn; a size given stays.
TEST_F(CharGenItemsTest, ItemsWithoutASizeTakeTheirContents) {
  const std::string png = (Dir() / "small.png").string();
  // A plain 20 x 12 picture gives a content size known in advance, whereas the size of a text
  // depends on the font.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=20x12 -frames:v 1 '" + png + "'"));
  const std::u16string picture = corvane::win::ToUtf16(png);
  const std::u16string text = u"<text face='DejaVu Sans' font-size='30'>Corvane 42</text>";
  struct Case {
    const char* what;
    std::u16string desc;
    bool drawnSize;  // the size is the content's (else `cx` x `cy`), plus the indent
    LONG cx, cy, indentX, indentY;
  };
  // The indents add up per axis: 3 + 5 = 8 across and 4 + 6 = 10 down. In the last case the given
  // 500 x 90 must win over the measured text.
  const Case cases[] = {
      {"a text", text, true, 0, 0, 0, 0},
      {"a picture", picture, true, 20, 12, 0, 0},
      {"a text with an indent",
       u"<cg-item><cg-props><indent left='3' top='4' right='5' bottom='6'/></cg-props>" + text + u"</cg-item>", true, 0,
       0, 8, 10},
      {"a text with a size", u"<cg-item><cg-props width='500' height='90'/>" + text + u"</cg-item>", false, 500, 90, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string id;
    ASSERT_HR(S_OK, Add(c.desc.c_str(), &id, nullptr, 100, 200));
    CGItem* item = Item(id);
    ASSERT_NE(nullptr, item);
    const PIC_PROPS& pic = item->Picture();
    // The drawn picture includes a border on both sides that is not part of the item's size, so it
    // is taken off twice.
    const LONG cx = c.drawnSize ? pic.nWidth - 2 * CGItem::kBorder : c.cx;
    // The height is used without its sign, as only the number of rows matters here.
    const LONG cy = c.drawnSize ? std::abs(pic.nHeight) - 2 * CGItem::kBorder : c.cy;
    ASSERT_GT(cx, 0);
    CComBSTR bsId(id.c_str()), description;
    CG_ITEM_PROPS props{};
    ASSERT_HR(S_OK, cg_->GetItemBaseProps(bsId, &description, &props));
    EXPECT_EQ(cx + c.indentX, props.szItem.cx);
    EXPECT_EQ(cy + c.indentY, props.szItem.cy);
    // For the 20 x 12 picture placed at (100, 200) this is the point (119, 211).
    const CG_DPOINT inside{100.0 + cx + c.indentX - 1, 200.0 + cy + c.indentY - 1};
    EXPECT_TRUE(item->PointInside(&inside)) << "the last pixel of the item hits it";
  }
}

TEST_F(CharGenItemsTest, APictureHoldsThePngsPixelsPremultipliedInsideItsBorder) {
  const std::string png = (Dir() / "pattern.png").string();
  // The colours change with the position, so swapped axes or channels would show. Alpha runs from
  // 40 at the left to 230 at the right and is never 0 or 255, so premultiplying matters in each
  // column.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -y -f lavfi -i color=c=black:s=20x12 -vf "
                                        "\"format=rgba,geq=r='X*12':g='Y*20':b='128':a='40+X*10'\" -frames:v 1 '" +
                                        png + "'"));
  std::string raw;
  // The reference is read back from the PNG itself, in B, G, R, A order and not premultiplied. The
  // generating formula is thus not part of the comparison.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -v error -i '" + png + "' -f rawvideo -pix_fmt bgra -", &raw));
  ASSERT_EQ(20u * 12 * 4, raw.size());
  std::u16string id;
  ASSERT_HR(S_OK, Add(corvane::win::ToUtf16(png).c_str(), &id));
  CGItem* item = Item(id);
  EXPECT_EQ(eCGIT_Image, item->Kind());
  // 20 x 12 pixels plus a border of two on each side make 24 x 16.
  ASSERT_EQ(24, item->Picture().nWidth);
  ASSERT_EQ(16, item->Picture().nHeight);
  const std::vector<uint8_t> inside = Inside(item, 20, 12);
  for (size_t i = 0; i < inside.size(); i += 4) {
    // `raw` holds plain chars, which may be signed, so they are cast before use. Without that an
    // alpha above 127 could turn negative.
    const unsigned a = static_cast<uint8_t>(raw[i + 3]);
    // The file's colour is multiplied by alpha / 255 here. The first pixel has blue 128 and alpha
    // 40, which gives 20.08, and the tolerance of 0.51 then accepts only 20, the nearest whole
    // number.
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(static_cast<uint8_t>(raw[i + c]) * a / 255.0, inside[i + c], 0.51) << "pixel " << i / 4 << " colour " << c;
    ASSERT_EQ(a, inside[i + 3]);
  }
}

// Subtitles items: an SRT file of any encoding becomes a text item holding its entries; a file
// that cannot be read, decodes to nothing or holds no subtitle fails the item's initialisation,
// and an item that has entries keeps them when a reload fails.
constexpr LONGLONG kSec = 10000000;

std::u16string WriteIn(const std::filesystem::path& dir, const char* name, const std::string& bytes) {
  // Binary mode writes the line ends and zero bytes exactly as given. The temporary stream closes
  // the file at the end of the statement, so a caller can load it at once.
  std::ofstream(dir / name, std::ios::binary) << bytes;
  return corvane::win::ToUtf16((dir / name).string());
}

std::u16string Shown(CGItem* item, LONGLONG time) {
  // Times count in units of 100 nanoseconds, as `kSec` does. The lookup goes to the entries
  // directly and draws nothing.
  CComBSTR text;
  return item->m_timedText.GetTextForShow(time, &text) ? std::u16string(text.m_str) : u"(none)";
}

// Two entries with a gap between second 2 and second 3. The tests below use the gap to see that
// nothing is shown there.
const char kSrt[] = "1\r\n00:00:01,000 --> 00:00:02,000\r\nfirst\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nsecond\r\n";

TEST_F(CharGenItemsTest, SubtitlesFileBecomesATextItemWithItsEntries) {
  // These two bytes are the byte order mark of little-endian UTF-16. Each character is then
  // followed by a zero byte, which is a correct encoding here because the text is plain ASCII.
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string(kSrt)) utf16 += std::string{c, '\0'};
  for (const auto& [name, bytes] : {std::pair{"utf16.SRT", utf16}, std::pair{"utf8.srt", std::string(kSrt)}}) {
    SCOPED_TRACE(name);
    std::u16string id;
    ASSERT_HR(S_OK, Add(WriteIn(Dir(), name, bytes).c_str(), &id));
    CGItem* item = cg_->FindItem(id.c_str());
    ASSERT_NE(nullptr, item);
    EXPECT_EQ(eCGIT_Text, item->Kind());
    EXPECT_EQ(2u, item->m_timedText.EntryCount());
    EXPECT_EQ(u"first", Shown(item, kSec));
    EXPECT_EQ(u"second", Shown(item, 3 * kSec));
    // 25 * kSec / 10 is 2.5 seconds in whole-number arithmetic, the middle of the gap.
    EXPECT_EQ(u"(none)", Shown(item, 25 * kSec / 10));
    CComBSTR type, content;
    XMLParse::PropsGetStr(item->Node(), u"text::type", type);
    EXPECT_THAT(type.m_str, corvane::test::U16Eq(u"subtitles"));
    // The content element holds a fixed word after loading. The entries themselves are kept in
    // `m_timedText`.
    XMLNodePtr text = item->ContentElement();
    ASSERT_TRUE(text.Peek());
    text.Peek()->NodeValueGetStr(content);
    EXPECT_THAT(content.m_str, corvane::test::U16Eq(u"Subtitles"));
  }
}

TEST_F(CharGenItemsTest, UnreadableSubtitlesFailAndAReloadKeepsTheEntries) {
  std::u16string id;
  ASSERT_HR(S_OK, Add(WriteIn(Dir(), "live.srt", kSrt).c_str(), &id));
  CGItem* item = cg_->FindItem(id.c_str());
  ASSERT_NE(nullptr, item);
  // All cases act on one item and one path: the file is first overwritten with text that has no
  // times, then emptied, then removed. The removal comes last because the earlier cases write the
  // file again.
  const struct {
    const char* bytes;  // null: no file
    HRESULT expected;
  } cases[] = {
      {"1\nthe file lost its times\n", E_FAIL},
      {"", E_INVALIDARG},  // decodes to nothing
      {nullptr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    if (c.bytes) WriteIn(Dir(), "live.srt", c.bytes);
    else std::filesystem::remove(Dir() / "live.srt");
    // Initialising the item again reads the file anew from the path in its description.
    EXPECT_HR(c.expected, item->Init(false, nullptr));
    EXPECT_EQ(u"first", Shown(item, kSec)) << "the subtitles read before stay";
  }

  // adding a file that fails leaves a picture item marked as not loaded, and says so to clients
  ASSERT_HR(S_OK, Add(WriteIn(Dir(), "words.srt", "no time lines at all\n").c_str(), &id));
  CComBSTR error;
  XMLParse::PropsGetStr(cg_->FindItem(id.c_str())->Node(), u"img::load_error", error);
  EXPECT_THAT(error.m_str, corvane::test::U16Eq(u"true"));
  CG_ITEM_PROPS props{};
  ASSERT_HR(S_OK, cg_->GetItemBaseProps(CComBSTR(id.c_str()), nullptr, &props));
  // Only the low byte of the type is compared with the kind, so other bits in the field do not
  // disturb the check.
  EXPECT_EQ(eCGIT_Image, props.eType & 0xFF) << "the base record's type is the kind the item ended as";
}

// Frame by frame a subtitles item shows the entry of the frame's time ("time-offset" milliseconds
// later) with the entry's styles, and nothing between and after the entries; its size follows the
// text (no-scale).
TEST_F(CharGenItemsTest, SubtitlesShowTheEntryOfEachFrameTime) {
  std::u16string id;
  ASSERT_HR(S_OK, Add(WriteIn(Dir(), "frames.srt",
                              "1\n00:00:01,000 --> 00:00:02,000\n<B>first</B>\n\n"
                              "2\n00:00:03,000 --> 00:00:04,000\n<i>second</i> and\nlast\n")
                          .c_str(),
                      &id));
  CGItem* item = Item(id);
  ASSERT_NE(nullptr, item);
  // Half a second is added to each frame time. A frame at 0.6 s therefore looks up 1.1 s, which
  // lies within the first entry.
  XMLParse::PropsStringSet(item->Node(), u"text::time-offset", u"500", true, true);
  // The frames are drawn in this order on one item, so each also shows that nothing is left over
  // from the one before. The last row jumps back in time.
  const struct {
    LONGLONG time;
    const char16_t* text;
    const char16_t* style;  // the style word the font ends with, null for none
  } frames[] = {
      {0, u"", nullptr},                          // 0.5 s: before the first entry
      {6 * kSec / 10, u"first", u" Bold"},        // 1.1 s
      {15 * kSec / 10, u"first", u" Bold"},       // 2.0 s: its end is included
      {16 * kSec / 10, u"", nullptr},             // 2.1 s: the gap
      {3 * kSec, u"second and\r\nlast", u" Italic"},  // 3.5 s: two lines; the font loses its bold
      {4 * kSec, u"", nullptr},                   // 4.5 s: after the last
      {6 * kSec / 10, u"first", u" Bold"},        // back to the first
  };
  double firstWidth = 0;
  for (const auto& f : frames) {
    SCOPED_TRACE(f.time);
    // The item is reached through the generator's normal drawing call, with the frame time as the
    // input that changes.
    ASSERT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), nullptr, f.time, 0, nullptr, nullptr));
    XMLNodePtr text = item->ContentElement();
    ASSERT_TRUE(text.Peek());
    std::u16string shown;
    XMLParse::MarkupToText(text.Peek(), shown);
    EXPECT_EQ(std::u16string(f.text), shown);
    const std::vector<uint8_t>& picture = item->PictureBytes();
    // A single byte other than zero is enough to say that something was drawn.
    const bool inked = std::any_of(picture.begin(), picture.end(), [](uint8_t b) { return b != 0; });
    EXPECT_EQ(*f.text != 0, inked) << "a picture only while an entry is shown";
    // Without an entry there is no style or width to check.
    if (!f.style) continue;
    const std::u16string font = Attr(item, u"text::font");
    EXPECT_TRUE(font.ends_with(f.style)) << corvane::win::ToUtf8(font);
    // The font may contain " Bold" exactly when the entry asks for it. With " Italic" it must be
    // gone from the whole name, not merely from the end.
    EXPECT_EQ(std::u16string(f.style) == u" Bold", font.find(u" Bold") != std::u16string::npos);
    // The width of the first entry shown is kept as the measure, and the longer second text has to
    // come out wider.
    if (firstWidth == 0) firstWidth = item->m_cgProps.szItem.cx;
    if (std::u16string(f.text) != u"first") {
      EXPECT_GT(item->m_cgProps.szItem.cx, firstWidth) << "measured afresh";
    }
  }
  // At twice the speed the file runs twice as fast; a hidden item is left as it is.
  const auto shownAt = [&](LONGLONG time) {
    EXPECT_HR(S_OK, cg_->OverlayItems(cg_->DrawingFormat(), nullptr, time, 0, nullptr, nullptr));
    std::u16string shown;
    XMLParse::MarkupToText(item->ContentElement().Peek(), shown);
    return shown;
  };
  // At normal speed 1.4 s would look up 1.9 s and show "first". At double speed it is 0.5 + 2.8 =
  // 3.3 s, inside the second entry.
  item->m_dblSpeed = 2.0;
  EXPECT_EQ(u"second and\r\nlast", shownAt(14 * kSec / 10)) << "0.5 s + 2 x 1.4 s";
  // An update at time 0 would clear the text, as the first frame above did. The old text staying
  // shows that hidden items are skipped.
  item->m_cgProps.bShowItem = 0;
  EXPECT_EQ(u"second and\r\nlast", shownAt(0));
}

// Flash items: the movie through the shell the maker gives, in the order the item drives it; the
// shell made before is stopped when the item is initialised again.
TEST_F(CharGenItemsTest, FlashMovieIsDrivenThroughItsShell) {
  // The shell maker and the list of recorded shells are shared beyond this test. A destructor
  // restores them even when a failed ASSERT leaves the test early.
  struct MakerReset {
    ~MakerReset() {
      FlashShellMakerSetForTests(nullptr);
      RecordingFlashShells().clear();
    }
  } reset;
  const std::u16string movie = WriteIn(Dir(), "movie.swf", "FWS");
  std::u16string id;
  EXPECT_HR(E_FAIL, Add(movie.c_str(), &id)) << "the real shell refuses three bytes";

  // From here on shells are made by the recording maker, which notes each call as text.
  FlashShellMakerSetForTests(&MakeRecordingFlashShell);
  ASSERT_HR(S_OK, Add(movie.c_str(), &id));
  CGItem* item = Item(id);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(eCGIT_Flash, item->Kind());
  // The shell recorded while adding is dropped from the list, so that index 0 below is the one
  // made by the next Init.
  RecordingFlashShells().clear();
  const std::u16string withQuery = movie + u"?x=1";  // the query goes to the shell, not to the disk
  XMLParse::PropsStringSet(item->Node(), u"img::path", withQuery.c_str(), true, false);
  XMLParse::PropsStringSet(item->Node(), u"flash-vars::Title", u"Hello", true, false);
  // A variable with this value must not reach the movie: the expected calls below set only
  // `Title`.
  XMLParse::PropsStringSet(item->Node(), u"flash-vars::state", u"_INTERNAL_", true, false);
  // With no size of its own the item takes the movie's, so the width must become 320 plus the left
  // and right indents.
  item->m_cgProps.szItem = {0, 0};
  ASSERT_HR(S_OK, item->Init(false, nullptr));
  EXPECT_EQ(eCGIT_Flash, item->Kind());
  EXPECT_DOUBLE_EQ(320 + item->m_cgProps.rcIndent.left + item->m_cgProps.rcIndent.right, item->m_cgProps.szItem.cx);
  EXPECT_EQ(u"false", Attr(item, u"img::normalize_argb"));
  const std::u16string align = RecordingFlashShell::Number(item->m_cgProps.eAlign);
  // The list is compared as a whole, so an extra, missing or reordered call fails the test. The
  // path is passed with its query, and the alignment is the item's own value.
  const std::vector<std::u16string> first = {
      u"CreateFlash " + withQuery, u"SetMode 0", u"SetProperty 1=1", u"SetProperty 3=0", u"SetProperty 2=0",
      u"SetProperty 4=" + align, u"GetTotalFrames", u"GetFrameDuration", u"GetSize", u"SetVariable Title=Hello",
      u"SetExternal " + id};
  ASSERT_EQ(1u, RecordingFlashShells().size());
  EXPECT_EQ(first, RecordingFlashShells()[0]->calls);

  // with a size of its own the movie is rendered at the content size, even
  item->m_cgProps.szItem = {201, 101};
  // Without indents the content size equals the item's size. 201 x 101 is then lowered to the even
  // 200 x 100.
  item->m_cgProps.rcIndent = {0, 0, 0, 0};
  ASSERT_HR(S_OK, item->Init(false, nullptr));
  ASSERT_EQ(2u, RecordingFlashShells().size());
  EXPECT_EQ(u"Stop", RecordingFlashShells()[0]->calls.back()) << "the earlier movie stops";
  const auto& second = RecordingFlashShells()[1]->calls;
  EXPECT_NE(second.end(), std::find(second.begin(), second.end(), u"SetSize 200x100"));

  // a movie without a rate keeps the rate the item had
  EXPECT_DOUBLE_EQ(25.0, item->m_dblFlashRate);
  // The duration is shared by the recording shells, so it is put back right after the call and
  // before the result is asserted. An ASSERT in between could return and leave the zero for later
  // tests.
  RecordingFlashShell::FrameDurationMade() = 0;
  const HRESULT rateless = item->Init(false, nullptr);
  // 400000 units of 100 nanoseconds are 40 ms a frame, which is the rate of 25 checked above.
  RecordingFlashShell::FrameDurationMade() = 400000;
  ASSERT_HR(S_OK, rateless);
  EXPECT_EQ(0, item->m_rtAvgFrame);
  EXPECT_DOUBLE_EQ(25.0, item->m_dblFlashRate);

  // a restart makes the movie again, so that it plays from its first frame
  const size_t shells = RecordingFlashShells().size();
  ASSERT_HR(S_OK, item->Reinit());
  ASSERT_EQ(shells + 1, RecordingFlashShells().size());
  EXPECT_EQ(u"Stop", RecordingFlashShells()[shells - 1]->calls.back()) << "the earlier movie stops";
  EXPECT_EQ(u"CreateFlash " + withQuery, RecordingFlashShells()[shells]->calls.front());
  EXPECT_EQ(eCGIT_Flash, item->Kind());

  // With the file gone, Reinit and Init must both report the missing file, although the recording
  // maker would accept the movie.
  std::filesystem::remove(Dir() / "movie.swf");
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), item->Reinit()) << "the reload's answer";
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), item->Init(false, nullptr));
  XMLParse::PropsStringSet(item->Node(), u"img::path", u"https://example.invalid/clip.swf", true, false);
  ASSERT_HR(S_OK, item->Init(false, nullptr)) << "an address is not looked for on disk";
  // A null maker brings back the real shell. The file has to be written again before Init, or the
  // answer would be the missing file and not the shell's refusal.
  FlashShellMakerSetForTests(nullptr);
  std::filesystem::remove(Dir() / "movie.swf");
  XMLParse::PropsStringSet(item->Node(), u"img::path", movie.c_str(), true, false);
  WriteIn(Dir(), "movie.swf", "FWS");
  EXPECT_HR(E_FAIL, item->Init(false, nullptr)) << "the real shell";
}

}  // namespace
