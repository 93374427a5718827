// Saving the items into the configuration: the "video-output" element, the items under
// "cg-items" in both formats, what is left out so that a reload starts clean, geometry as
// fractions, match-by-id, group members, relative paths; and items saved, loaded into a fresh
// generator through their item XML and saved again, with xmllint as the outside check.
#include <fstream>
#include <string>
#include <vector>

#include "CharGenSyncTest.h"
#include "CharGenTestHelpers.h"
#include "Items/CGItem.h"
#include "XML/XMLProps.h"

namespace {

using CGItem = CCoCharGen::CCGItem;
using corvane::test::Narrow;

// Gives a node as text for comparing and for failure messages. A save that leaves no string gives
// an empty one, so the null pointer never reaches the u16string constructor.
std::u16string Xml(CoXMLNode* node) {
  CComBSTR xml;
  EXPECT_HR(S_OK, node->NodeSaveXML(&xml));
  return xml.m_str ? std::u16string(xml.m_str) : u"";
}

// The output is 1920 x 1080 throughout, unless a test changes it, so pixel positions turn into
// short fractions. A test adds items through AddNewItem as a client would, saves them with Save,
// and walks the resulting tree. Load takes the way back, into any generator it is given.
class CharGenSaveTest : public CharGenSyncTest {
 protected:
  void SetUp() override {
    CharGenSyncTest::SetUp();
    Start(1920, 1080);
  }
  // The generator picks the identifier and hands it back through id, which is then used to find
  // the item. A failed add gives null, so callers assert on the pointer before using it.
  static CGItem* Add(CCoCharGen* cg, const std::u16string& desc, double x = 0, double y = 0) {
    CComBSTR id;
    const HRESULT hr = cg->AddNewItem(CComBSTR(desc.c_str()), x, y, 0, 1, &id);
    EXPECT_HR(S_OK, hr) << Narrow(desc);
    return hr == S_OK ? cg->FindItem(id.m_str) : nullptr;
  }
  CGItem* Add(const std::u16string& desc, double x = 0, double y = 0) { return Add(cg_, desc, x, y); }
  // Switches the format that the next save writes. The compatible one wraps each item in a
  // "cg-item" element, with its content in child elements; the newer one names the element after
  // the content, such as "ticker".
  void Compatible(CCoCharGen* cg, bool on) {
    ASSERT_HR(S_OK, cg->SetZrProps(CComBSTR(u"CompatibleMode"), CComBSTR(on ? u"1" : u"0")));
  }
  // The configuration the generator writes into a fresh root (or `into`).
  static XMLNodePtr Save(CCoCharGen* cg, XMLNodePtr into = {}, bool matchById = false, LPCWSTR base = nullptr,
                         const std::vector<std::u16string>* ids = nullptr) {
    // An existing tree can be passed in to test how a save merges into it. The returned pointer
    // then refers to that same tree. A null ids means that the whole list is saved.
    if (!into.Peek()) into = XMLParse::XMLNodeNew(u"cg-config");
    EXPECT_HR(S_OK, cg->ItemsSaveXML(into.Peek(), ids, matchById, base));
    return into;
  }
  // The saved items added to `cg` as a configuration reader does: each element's XML, the
  // compatible one at its fractions of the output and shown as its base record says.
  static void Load(CCoCharGen* cg, CoXMLNode* config) {
    for (const XMLNodePtr& element : Elements(Child(config, u"cg-items").Peek())) {
      CoXMLNode* e = element.Peek();
      // The element's own name tells the formats apart, so Load needs no setting and follows
      // whatever was written.
      const bool compatible = std::u16string(e->NameRef()) == u"cg-item";
      // The compatible position is a fraction and goes in with the relative flag set: 0.5 of 1920
      // puts the item back at 960. For the newer format the call passes zeros, so the place can
      // only come from the element's own XML.
      const double x = compatible ? XMLParse::PropsDoubleGet(e, u"pos-x", 0.0) : 0.0;
      const double y = compatible ? XMLParse::PropsDoubleGet(e, u"pos-y", 0.0) : 0.0;
      const LPCWSTR show = compatible ? u"cg-props::show" : u"show";
      CComBSTR xml, id;
      ASSERT_HR(S_OK, e->NodeSaveXML(&xml));
      // The flag for showing is passed separately from the XML. It has to be read from the element
      // here, or a hidden item would come back visible.
      EXPECT_HR(S_OK, cg->AddNewItem(xml, x, y, compatible, XMLParse::PropsBoolGet(e, show, true), &id))
          << Narrow(xml.m_str);
    }
  }
  // xmllint's verdict on the text.
  ::testing::AssertionResult WellFormed(const std::u16string& xml) {
    // The counter gives each call its own file, as a test may check several documents in the same
    // folder.
    const std::string file = (Dir() / ("saved" + std::to_string(files_++) + ".xml")).string();
    // The stream is a temporary that closes at the end of this statement, so the text is
    // completely written before xmllint opens the file.
    std::ofstream(file) << Narrow(xml);
    std::string out;
    // Error output is joined to the normal output, and both a good exit and silence are required.
    // A mere warning therefore fails the check too.
    if (corvane::test::RunCommand("xmllint --noout '" + file + "' 2>&1", &out) && out.empty())
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << out << "\n" << Narrow(xml);
  }
  // A ticker fed from a tracked file and a table whose rows come from a CSV file, with what their
  // content loaders would have stored.
  void LiveContentAdd(CCoCharGen* cg) {
    CGItem* ticker = Add(cg, u"<ticker type='crawl'/>", 0, 900);
    ASSERT_NE(nullptr, ticker);
    Set(ticker, u"track-file::modification-time", u"0x01DB0000AAAA0000");
    XMLNodePtr content;
    // The last argument has the missing elements on the path created, so the entries have a parent
    // to go under.
    ASSERT_TRUE(ticker->Node()->NodeGetByPath(content, u"ticker::content", true));
    for (const char16_t* entry : {u"<content-item path='/news/a.txt' modification-time='0x01DB000011110000'/>",
                                  u"<content-item value='plain' modification-time='0x01DB000022220000'/>"}) {
      // Each entry is parsed into a node of its own and then appended, which leaves the ones
      // already under "content" alone.
      XMLNodePtr node = XMLParse::XMLNodeNew(u"");
      ASSERT_HR(S_OK, node.Peek()->ParseElement(entry, nullptr, false));
      content.Peek()->ChildAppend(node);
    }
    CGItem* table = Add(cg, u"<table columns='2'/>", 100, 100);
    ASSERT_NE(nullptr, table);
    XMLNodePtr rows, row;
    ASSERT_TRUE(table->Node()->NodeGetByPath(rows, u"table::rows", true));
    XMLParse::PropsStringSet(rows.Peek(), u"path", u"/data/scores.csv", true, false);
    // This row stands for one read from the CSV file named in "path". The saving tests rely on
    // both being there: the path must be written and the row must not.
    ASSERT_TRUE(rows.Peek()->NodeGetByPath(row, u"row", true));
    XMLParse::PropsStringSet(row.Peek(), u"cells", u"a,b", true, false);
  }
  static void Set(CGItem* item, LPCWSTR path, LPCWSTR value) {
    XMLParse::PropsStringSet(item->Node(), path, value, true, false);
  }
  int files_ = 0;
};

TEST_F(CharGenSaveTest, ItemsSavedLoadedIntoAFreshGeneratorAndSavedAgainGiveTheSameBytes) {
  // The escaped ampersand checks the escaping in both directions: an ampersand written bare would
  // break the XML, and one escaped twice would change the text on the second save.
  ASSERT_NE(nullptr, Add(u"<text font-size='40'>Hello &amp; bye</text>", 960, 100));
  ASSERT_NE(nullptr, Add(u"<graphics type='rect' color='Red' width='300' height='80'/>", 120, 600));
  ASSERT_NE(nullptr, Add(u"<img path='" + Png("blue", 16) + u"'/>", 40, 40));
  CGItem* hidden = Add(u"<text>off air</text>", 480, 540);
  ASSERT_NE(nullptr, hidden);
  // One item is hidden so that the round trip also covers the flag for showing, which would
  // otherwise be true for every item.
  ASSERT_HR(S_OK, cg_->ShowItem_Int(hidden->m_cbsItemID.m_str, false, 0, false));
  LiveContentAdd(cg_);
  for (const bool compatible : {true, false}) {
    SCOPED_TRACE(compatible ? "compatible format" : "newer format");
    Compatible(cg_, compatible);
    const std::u16string first = Xml(Save(cg_).Peek());
    EXPECT_TRUE(WellFormed(first));

    CComObject<CCoCharGen>* fresh = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoCharGen>::CreateInstance(&fresh));
    fresh->AddRef();
    CComBSTR uyvy(u"UYVY");
    // The fresh generator gets the same output size as the first one. With another size the saved
    // fractions would turn into other pixel positions. The colour space is a raw pointer into
    // uyvy, which has to outlive the call.
    CG_VIDEO_PROPS video{25.0, uyvy, 1920, 1080, eCGI_Progressive, 0, 0};
    EXPECT_HR(S_OK, fresh->SetVideoProperties(&video));
    // The format is a setting of each generator, so the fresh one must be switched as well before
    // its save can be compared.
    Compatible(fresh, compatible);
    XMLNodePtr parsed = XMLParse::XMLNodeNew(u"");
    // The tree is rebuilt from the text, not passed on, so anything lost in writing or parsing
    // shows up as a difference.
    ASSERT_HR(S_OK, parsed.Peek()->ParseElement(first.c_str(), nullptr, false));
    Load(fresh, parsed.Peek());
    const std::u16string second = Xml(Save(fresh).Peek());
    fresh->Release();
    EXPECT_EQ(Narrow(first), Narrow(second));
  }
}

// What a reload must not find: the times a tracked ticker's check stored, rows read from a file,
// the item's internal state; the identifier comes first.
TEST_F(CharGenSaveTest, SavedItemsLeaveOutWhatAReloadMustNotFind) {
  LiveContentAdd(cg_);
  CGItem* ticker = cg_->FindItem(u"ticker-000");
  ASSERT_NE(nullptr, ticker);
  // Internal state and the composition name are put on the node by hand, so their absence from the
  // output proves that the save removed them.
  Set(ticker, u"internal::utc-start", u"0x1");
  Set(ticker, u"composition", u"news");
  for (const bool compatible : {true, false}) {
    SCOPED_TRACE(compatible ? "compatible format" : "newer format");
    Compatible(cg_, compatible);
    const XMLNodePtr config = Save(cg_);
    const std::vector<XMLNodePtr> saved = Elements(Child(config.Peek(), u"cg-items").Peek());
    ASSERT_EQ(2u, saved.size()) << Narrow(Xml(config.Peek()));
    CoXMLNode* t = saved[0].Peek();
    // In the compatible format the ticker is a child of the "cg-item" element; in the newer one
    // the saved element is the ticker itself.
    const XMLNodePtr tickerPart = compatible ? Child(t, u"ticker") : saved[0];
    const std::vector<XMLNodePtr> entries = Elements(Child(tickerPart.Peek(), u"content").Peek());
    ASSERT_EQ(2u, entries.size()) << Narrow(Xml(t));
    // The entries themselves stay, with their path or value, and lose just the stored time. With
    // the time kept, a reload could take an entry for already loaded.
    for (const XMLNodePtr& entry : entries) EXPECT_EQ(u"(absent)", Attr(entry.Peek(), u"modification-time"));
    EXPECT_EQ(u"/news/a.txt", Attr(entries[0].Peek(), u"path"));
    EXPECT_EQ(nullptr, Child(t, u"internal").Peek());
    if (compatible) {
      EXPECT_EQ(u"id", std::u16string(t->AttrNameGetByIndex(0))) << "the identifier first";
      EXPECT_EQ(u"ticker-000", Attr(t, u"id"));
      EXPECT_EQ(u"(absent)", Attr(t, u"composition"));
      EXPECT_EQ(u"(absent)", Attr(t, u"track-file::modification-time"));
    }
    const XMLNodePtr rows = Child(compatible ? saved[1].Peek() : saved[1].Peek(), compatible ? u"table::rows" : u"rows");
    ASSERT_NE(nullptr, rows.Peek()) << Narrow(Xml(saved[1].Peek()));
    EXPECT_EQ(u"/data/scores.csv", Attr(rows.Peek(), u"path"));
    // The path is enough for a reload to read the rows again, and writing them as well would give
    // them twice.
    EXPECT_EQ(0, rows.Peek()->ChildCount()) << "rows read from a file are not written";
  }
  // The item itself keeps what it loaded.
  EXPECT_EQ(u"0x01DB000011110000", Attr(ticker->Node(), u"ticker::content::content-item::modification-time"));
}

TEST_F(CharGenSaveTest, CompatibleGeometryIsAFractionOfTheOutputOrOfTheGroup) {
  CGItem* item = Add(u"<text>x</text>", 960, 270);
  ASSERT_NE(nullptr, item);
  item->m_cgProps.szItem = {480, 216};
  CGItem* group = Add(u"<cg-item group-type='layer'/>", 100, 100);
  CGItem* member = Add(u"<graphics type='rect' color='Red'/>", 50, 25);
  ASSERT_TRUE(group && member);
  group->m_cgProps.szItem = {200, 100};
  member->m_cgProps.szItem = {100, 50};
  ASSERT_TRUE(member->SetGroup(group));

  // In the first case 960 of 1920 gives 0.5 and 480 gives 0.25. In the second the width counts as
  // 1440 x 0.75 = 1080, so 960 gives 0.888889 and 480 gives 0.444444. Without "use-ar" the plain
  // 1440 is used: 0.666667 and 0.333333. The member is measured against its group, 50 of 200 and
  // 100 of 200, and stays the same in all three.
  struct Case {
    const char* what;
    CG_VIDEO_PROPS video;
    bool useAr;            // the item's "use-ar"
    double groupAspect;    // the group's own pixel aspect (0: none)
    const char16_t *x, *sizeX, *memberX, *memberSizeX;
  } cases[] = {
      {"square pixels", {25.0, nullptr, 1920, 1080, eCGI_Progressive, 0, 0}, false, 0, u"0.5", u"0.25", u"0.25", u"0.5"},
      // 1440 x 1080 shown at 16:9: pixels 4:3 wide, a pixel aspect of 0.75.
      {"use-ar keeps the output's aspect", {25.0, nullptr, 1440, 1080, eCGI_Progressive, 16, 9}, true, 0,
       u"0.888889", u"0.444444", u"0.25", u"0.5"},
      {"no use-ar, no aspect", {25.0, nullptr, 1440, 1080, eCGI_Progressive, 16, 9}, false, 0, u"0.666667",
       u"0.333333", u"0.25", u"0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComBSTR uyvy(u"UYVY");
    CG_VIDEO_PROPS video = c.video;
    // The table leaves the colour space null, and each case fills it in from a string that lives
    // through the call.
    video.bsColorSpace = uyvy;
    ASSERT_HR(S_OK, cg_->SetVideoProperties(&video));
    // Position and size are set again after the format change, so each case starts from the same
    // pixels.
    item->m_cgProps.ptPos = {960, 270};
    item->m_cgProps.szItem = {480, 216};
    Set(item, u"use-ar", c.useAr ? u"yes" : u"no");
    const XMLNodePtr config = Save(cg_);
    const std::vector<XMLNodePtr> saved = Elements(Child(config.Peek(), u"cg-items").Peek());
    // The saved order is the item, the group, then its member, which is why the member is looked
    // for at index 2.
    ASSERT_EQ(3u, saved.size());
    EXPECT_EQ(std::u16string(c.x), Attr(saved[0].Peek(), u"pos-x"));
    EXPECT_EQ(u"0.25", Attr(saved[0].Peek(), u"pos-y"));
    EXPECT_EQ(std::u16string(c.sizeX), Attr(saved[0].Peek(), u"size-x"));
    EXPECT_EQ(u"0.2", Attr(saved[0].Peek(), u"size-y"));
    EXPECT_EQ(std::u16string(c.memberX), Attr(saved[2].Peek(), u"pos-x")) << "against the group's width";
    EXPECT_EQ(std::u16string(c.memberSizeX), Attr(saved[2].Peek(), u"size-x"));
    EXPECT_EQ(u"0.25", Attr(saved[2].Peek(), u"pos-y"));
    EXPECT_EQ(group->m_cbsItemID.m_str, Attr(saved[2].Peek(), u"group-id"));
  }
  // A group with its own aspect and "use-ar" gives its members that aspect.
  group->m_cgProps.dblPixelAR = 0.5;
  Set(group, u"use-ar", u"yes");
  const XMLNodePtr config = Save(cg_);
  const std::vector<XMLNodePtr> saved = Elements(Child(config.Peek(), u"cg-items").Peek());
  ASSERT_EQ(3u, saved.size());
  EXPECT_EQ(u"0.5", Attr(saved[2].Peek(), u"pos-x"));
  EXPECT_EQ(u"1.0", Attr(saved[2].Peek(), u"size-x"));
}

// Group members follow their group, never stand on their own, and a group that lays its members
// out from its own content (a ticker) writes none.
TEST_F(CharGenSaveTest, GroupMembersFollowTheirGroup) {
  CGItem* first = Add(u"<text>first</text>");
  CGItem* group = Add(u"<cg-item group-type='layer'/>");
  CGItem* a = Add(u"<text>a</text>");
  CGItem* last = Add(u"<text>last</text>");
  CGItem* b = Add(u"<text>b</text>");
  CGItem* ticker = Add(u"<ticker type='crawl'/>");
  CGItem* piece = Add(u"<text>piece</text>");
  ASSERT_TRUE(first && group && a && last && b && ticker && piece);
  ASSERT_TRUE(a->SetGroup(group) && b->SetGroup(group) && piece->SetGroup(ticker));
  const auto ids = [](CoXMLNode* config) {
    std::vector<std::u16string> out;
    for (const XMLNodePtr& e : Elements(Child(config, u"cg-items").Peek())) out.push_back(Attr(e.Peek(), u"id"));
    return out;
  };
  const auto id = [](CGItem* item) { return std::u16string(item->m_cbsItemID.m_str); };
  // Compared with the order of adding, b moves up behind a because members are written right after
  // their group, and the ticker's piece is missing.
  const std::vector<std::u16string> all = {id(first), id(group), id(a), id(b), id(last), id(ticker)};
  for (const bool compatible : {true, false}) {
    SCOPED_TRACE(compatible ? "compatible format" : "newer format");
    Compatible(cg_, compatible);
    EXPECT_EQ(all, ids(Save(cg_).Peek()));
    // Listed: a member named on its own is skipped, an unknown identifier too, and the order is
    // the list's.
    const std::vector<std::u16string> asked = {id(last), id(a), u"missing", id(group)};
    // The member a is asked for before its group, yet it appears once, after the group, together
    // with b, which was not asked for at all.
    const std::vector<std::u16string> want = {id(last), id(group), id(a), id(b)};
    EXPECT_EQ(want, ids(Save(cg_, {}, false, nullptr, &asked).Peek()));
  }
  // An item on its way out is not written.
  piece->SetGroup(nullptr);
  // Out of its group the piece would be written as an item of its own, so its absence here is due
  // to this flag alone.
  piece->m_bRemove = true;
  EXPECT_EQ(all, ids(Save(cg_).Peek()));
  piece->m_bRemove = false;
}

TEST_F(CharGenSaveTest, MatchByIdReplacesTheElementWithThatId) {
  CGItem* logo = Add(u"<text>logo</text>");
  ASSERT_NE(nullptr, logo);
  const std::u16string id(logo->m_cbsItemID.m_str);
  for (const bool compatible : {true, false}) {
    SCOPED_TRACE(compatible ? "compatible format" : "newer format");
    Compatible(cg_, compatible);
    for (const bool match : {true, false}) {
      XMLNodePtr config = XMLParse::XMLNodeNew(u"");
      // The old element has a different tag from the one that will be written, so a match can rest
      // only on the identifier.
      ASSERT_HR(S_OK, config.Peek()->ParseElement((u"<cg-config><cg-items><cg-item id='other'/><old id='" + id +
                                                   u"' stale='yes'><left-over/></old></cg-items></cg-config>")
                                                      .c_str(),
                                                  nullptr, false));
      Save(cg_, config, match);
      const std::vector<XMLNodePtr> saved = Elements(Child(config.Peek(), u"cg-items").Peek());
      ASSERT_EQ(match ? 2u : 3u, saved.size()) << match;
      EXPECT_EQ(u"other", Attr(saved[0].Peek(), u"id"));
      // A match puts the new element in the old one's place, at index 1. Without matching it is
      // appended at the end, at index 2, and two elements then share the identifier.
      CoXMLNode* written = saved[match ? 1 : 2].Peek();
      EXPECT_EQ(id, Attr(written, u"id"));
      EXPECT_EQ(u"(absent)", Attr(written, u"stale")) << "the element is replaced, not merged";
      EXPECT_EQ(nullptr, Child(written, u"left-over").Peek());
      if (!match) {
        EXPECT_EQ(u"yes", Attr(saved[1].Peek(), u"stale")) << "without matching the old one stays";
      }
    }
  }
}

TEST_F(CharGenSaveTest, AReferenceNamesTheItemItShows) {
  CGItem* source = Add(u"<text>source</text>");
  CGItem* copy = Add(u"<text>copy</text>");
  ASSERT_TRUE(source && copy);
  {
    // The link is changed under the items lock, which guards the list and the items' ties to each
    // other.
    std::lock_guard<std::recursive_mutex> lock(cg_->ItemsLock());
    ASSERT_TRUE(copy->SetRefItem(source));
  }
  // SetRefItem also stores the name on the node. With that attribute removed, the saved "ref-id"
  // must come from the live link and not from a copied attribute.
  XMLParse::PropsRemove(copy->Node(), u"ref-id");
  for (const bool compatible : {true, false}) {
    SCOPED_TRACE(compatible ? "compatible format" : "newer format");
    Compatible(cg_, compatible);
    const XMLNodePtr config = Save(cg_);
    const std::vector<XMLNodePtr> saved = Elements(Child(config.Peek(), u"cg-items").Peek());
    ASSERT_EQ(2u, saved.size());
    EXPECT_EQ(u"(absent)", Attr(saved[0].Peek(), u"ref-id"));
    EXPECT_EQ(source->m_cbsItemID.m_str, Attr(saved[1].Peek(), u"ref-id"));
  }
}

TEST_F(CharGenSaveTest, VideoOutputAndPathsRelativeToTheSavedFile) {
  // The rectangles are saved as percentages of the 1920 x 1080 output. The source's right edge,
  // 960, gives 50%; the target's 480 and 1440 give 25% and 75%, as do its 270 and 810 of 1080.
  const RECT source{0, 0, 960, 540}, target{480, 270, 1440, 810};
  ASSERT_HR(S_OK, cg_->SetVideoOutputRect_Int(&source, &target, 0x80FF0000, 1, 0));
  const std::string base = (Dir() / "show" / "config.xml").string();
  const std::u16string folder = corvane::win::ToUtf16((Dir() / "show").string());
  ASSERT_NE(nullptr, Add(u"<cg-item><img path='" + folder + u"/pics/a.png' outline-img='http://127.0.0.1/b.png'/>"
                         u"<text img='" + folder + u"/t.png'>x</text></cg-item>"));
  const XMLNodePtr config = Save(cg_, {}, false, corvane::win::ToUtf16(base).c_str());
  const XMLNodePtr video = Child(config.Peek(), u"video-output");
  ASSERT_NE(nullptr, video.Peek());
  // The top byte of the colour, 0x80, is the alpha of 128 in brackets. The full byte after it is
  // blue, so the value is read in blue, green, red order.
  EXPECT_EQ(u"Blue(128)", Attr(video.Peek(), u"background"));
  EXPECT_EQ(u"yes", Attr(video.Peek(), u"top-video"));
  const std::pair<LPCWSTR, LPCWSTR> sides[] = {
      {u"input-rect::left", u"0.000%"},    {u"input-rect::right", u"50.000%"},   {u"input-rect::top", u"0.000%"},
      {u"input-rect::bottom", u"50.000%"}, {u"output-rect::left", u"25.000%"},   {u"output-rect::right", u"75.000%"},
      {u"output-rect::top", u"25.000%"},   {u"output-rect::bottom", u"75.000%"}};
  for (const auto& [path, value] : sides) EXPECT_EQ(std::u16string(value), Attr(video.Peek(), path)) << Narrow(path);
  // The checked access throws if nothing was saved, where a plain index would read past the end of
  // an empty vector.
  const XMLNodePtr item = Elements(Child(config.Peek(), u"cg-items").Peek()).at(0);
  // Paths are shortened against the folder that holds config.xml, not against the file's own path,
  // so t.png beside it is left with no folder at all.
  EXPECT_EQ(u"pics/a.png", Attr(item.Peek(), u"img::path"));
  EXPECT_EQ(u"t.png", Attr(item.Peek(), u"text::img"));
  EXPECT_EQ(u"http://127.0.0.1/b.png", Attr(item.Peek(), u"img::outline-img")) << "an address stays";
  EXPECT_TRUE(WellFormed(Xml(config.Peek())));
}

TEST_F(CharGenSaveTest, NoItemWritesNothing) {
  XMLNodePtr items = XMLParse::XMLNodeNew(u"cg-items");
  // A null item is refused before anything is appended, so the target element stays empty in
  // either format. The last call checks the same for a null target.
  EXPECT_HR(E_POINTER, cg_->ItemSaveXML(nullptr, items.Peek(), false, 1920, 1080, nullptr));
  EXPECT_HR(E_POINTER, cg_->ItemSaveXMLCompatible(nullptr, items.Peek(), false, 1920, 1080, nullptr));
  EXPECT_EQ(0, items.Peek()->ChildCount());
  EXPECT_HR(E_POINTER, cg_->ItemsSaveXML(nullptr, nullptr, false, nullptr));
}

}  // namespace
