// The CharGen family on the fake character generator: attachment and order in the plug-in lists,
// the several-items lists, the keypad anchors, the base-property changes, the descriptions the
// engine writes (byte for byte, and well-formed for xmllint), the subtitle swap and the crop guides.
#include <cstdlib>
#include <fstream>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::NamedValue;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using Calls = std::vector<std::string>;

namespace {

constexpr auto Id = corvane::test::IdArg;
constexpr auto Str = corvane::test::TextArg;
NamedValue Int(const char* name, int32_t v) { return {name, v}; }
// Builds the argument that names an item. Most item operations take it beside the numeric id of
// the character generator, while the subtitle and crop operations work on fixed names and go
// without it.
NamedValue Ident(const char16_t* v) { return Str("TargetIdent", v); }

// GoogleTest builds a new fixture for each test, so items, attachments and styles from one test
// are not carried into the next through this engine member.
class CharGenFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::test::JournalReset();
    // One object of each kind is created, and the tests address each of them as id 0. A fatal
    // failure here makes GoogleTest skip the test body, so no test runs on a half-built set.
    for (const char* op : {"CharGenCreate", "PlaylistCreate", "PreviewCreate", "WriterCreate"})
      ASSERT_TRUE(engine.Call(op, {Str("Ident", u"")}).ok) << op;
    // Clears what the four creations journalled; the tests compare whole call lists, so leftover
    // entries would break the equality.
    corvane::test::JournalReset();
  }
  // ASSERT_TRUE leaves only this helper, not the calling test. After a failed operation the test
  // is marked failed but runs on, so later mismatches may be mere consequences of the first one.
  void Ok(const std::string& op, std::vector<NamedValue> args) { ASSERT_TRUE(engine.Call(op, args).ok) << op; }
  void Add(const char16_t* ident) { Ok("CharGenItemAdd", {Id(0), Ident(ident), Str("Item", u"logo.png")}); }
  static Calls CG() { return CallsOf("chargen#0"); }
  // The chargen's record of an item in its own words: the fake keeps what it was given.
  CG_ITEM_PROPS Base(const char16_t* ident) {
    // Zeroed first, so fields the call leaves alone read as zero instead of garbage. The call goes
    // straight to the plug-in object and not through an engine operation, so take any journal list
    // you want to compare before calling this, or reset afterwards.
    CG_ITEM_PROPS props{};
    CComBSTR id(ident), description;
    engine.Server().CharGens().oTsCharGen.Get(0)->GetItemBaseProps(id, &description, &props);
    return props;
  }

  InProcessEngine engine;
};

// Runs the external xmllint on a temporary file and accepts exit status 0 only. A machine without
// xmllint therefore gets false as well, and the description checks fail there.
bool WellFormed(const std::string& xml) {
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's file.
  const auto file = std::filesystem::temp_directory_path() / ("cg-desc-" + std::to_string(::getpid()) + ".xml");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // xmllint opens the file.
  std::ofstream(file) << xml;
  const int rc = std::system(("xmllint --noout " + file.string() + " 2>/dev/null").c_str());
  std::filesystem::remove(file);
  return rc == 0;
}

}  // namespace

TEST_F(CharGenFamilyTest, AttachmentOrderAndSeveralItems) {
  Ok("CharGenStartPlaylist", {Id(0), Int("TargetID", 0)});
  Ok("CharGenStartPreview", {Id(0), Int("TargetID", 0)});
  Ok("CharGenStartWriter", {Id(0), Int("TargetID", 0)});
  // Four calls for three attached targets: each plug-in list below shows one reorder to 5, and the
  // remaining type reaches none of them.
  for (int type : {1, 2, 3, 4}) Ok("CharGenZIndex", {Id(0), Int("TargetID", 0), Int("TargetType", type), Int("ZIndex", 5)});
  EXPECT_EQ(CallsOf("engine-playlist-0"), (Calls{"PluginsAdd(chargen#0,0)", "PluginsReorder(chargen#0,5)"}));
  EXPECT_EQ(CallsOf("engine-preview-0"), (Calls{"PluginsAdd(chargen#0,0)", "PluginsReorder(chargen#0,5)"}));
  EXPECT_EQ(CallsOf("engine-writer-0"), (Calls{"PluginsAdd(chargen#0,0)", "PluginsReorder(chargen#0,5)"}));
  // Attaching and ordering act on the plug-in lists of the targets; the character generator itself
  // receives no call.
  EXPECT_TRUE(CG().empty());  // type 4 only logs

  Add(u"logo");
  Add(u"ticker");
  corvane::test::JournalReset();
  // Items are split at blanks, and their fields at commas: name, fade, z-order. "logo,500,1" gives
  // ChangeItemZOrder(logo,1) and then ShowItem(logo,1,500). "bad" has no further fields and causes
  // no call.
  Ok("CharGenItemShowMultiple", {Id(0), Str("Params", u"logo,500,1 ticker,0,-1 bad")});
  // A fade that is not a number counts as 0, so the item is still hidden, with ShowItem(logo,0,0).
  Ok("CharGenItemHideMultiple", {Id(0), Str("Params", u"logo,x")});
  // A list of blanks only is a success without any call.
  Ok("CharGenItemShowMultiple", {Id(0), Str("Params", u"   ")});
  // Keypad digits are translated before they reach the plug-in: 3 becomes 6 and 7 becomes 9.
  // Screen anchor 0 gives 0, and so does 12, which is not a keypad digit.
  Ok("CharGenItemSetAnchor", {Id(0), Ident(u"logo"), Int("AnchorItem", 3), Int("AnchorScreen", 0)});
  Ok("CharGenItemSetAnchor", {Id(0), Ident(u"logo"), Int("AnchorItem", 7), Int("AnchorScreen", 12)});
  Ok("CharGenItemDelete", {Id(0), Ident(u"ticker")});
  Ok("CharGenItemPropSet", {Id(0), Ident(u"logo"), Str("Key", u"text"), Str("Value", u"Hello")});
  EXPECT_EQ(CG(), (Calls{"ChangeItemZOrder(logo,1)", "ShowItem(logo,1,500)", "ChangeItemZOrder(ticker,-1)",
                         "ShowItem(ticker,1,0)", "ShowItem(logo,0,0)", "SetItemAnchorPos(logo,6,0)",
                         "SetItemAnchorPos(logo,9,0)", "RemoveItem(ticker,0)",
                         "SetItemProperties(logo,text,Hello,,0)"}));
  engine.Close();
  // Creation, z-order and the several-items operations appear in the object's own log, whereas the
  // property change is expected in the main log only, with the object id 0 in front of its
  // arguments.
  const std::string log = engine.ObjectLog("chargen-0");
  EXPECT_THAT(log, testing::HasSubstr(": CharGenCreate engine-chargen-0\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": CharGenZIndex 5\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": CharGenItemShowMultiple logo,500,1 ticker,0,-1 bad\r\n"));
  EXPECT_THAT(engine.MainLog(), testing::HasSubstr(": CharGenItemPropSet 0 logo text Hello\r\n"));
  EXPECT_EQ(log.find("CharGenItemPropSet"), std::string::npos);
}

TEST_F(CharGenFamilyTest, BasePropertiesChangeOneFieldEach) {
  Add(u"logo");
  // A known alignment and scale, so each size operation shows which field it leaves.
  CG_ITEM_PROPS start = Base(u"logo");
  start.eAlign = eCGA_TopRight;
  start.eScale = eCGS_NoScale;
  CComBSTR id(u"logo");
  engine.Server().CharGens().oTsCharGen.Get(0)->SetItemBaseProps(id, &start, 0);

  // Setting the size alone moves the alignment from top right to centre but leaves the scale as it
  // was.
  Ok("CharGenItemSetSize", {Id(0), Ident(u"logo"), Int("SizeX", 640), Int("SizeY", 120)});
  EXPECT_EQ(u"Width=640 Height=120", corvane::test::TextOf(engine.Call("CharGenItemGetSize", {Id(0), Ident(u"logo")})));
  EXPECT_EQ(eCGA_Center, Base(u"logo").eAlign);
  EXPECT_EQ(eCGS_NoScale, Base(u"logo").eScale);
  start = Base(u"logo");
  start.eAlign = eCGA_Left;
  engine.Server().CharGens().oTsCharGen.Get(0)->SetItemBaseProps(id, &start, 0);
  corvane::test::JournalReset();
  // Unlike the plain size change, this one must keep the alignment, so Left is put in beforehand;
  // it shows up as align=1 in the record written back.
  Ok("CharGenItemSetSizePosition",
     {Id(0), Ident(u"logo"), Int("PosX", 10), Int("PosY", 20), Int("SizeX", 300), Int("SizeY", 40)});
  // The order matters: position and size are set first and the record is read afterwards, so the
  // write-back carries 10,20 and 300x40. A record read earlier would put the old place and size
  // back.
  EXPECT_EQ(CG(), (Calls{"SetItemPos(logo,10,20,0,0)", "SetItemSize(logo,300,40,0,0)", "GetItemBaseProps(logo)",
                         "SetItemBaseProps(logo,pos=10,20|size=300x40|alpha=0|back=0|smooth=0|show=0|mode=0|scale=1|"
                         "align=1,0)"}));
  // Mode 2 must change the playing mode alone; the Left alignment set above is checked again to
  // show that the rest of the record survives.
  Ok("CharGenItemSetPlayingMode", {Id(0), Ident(u"logo"), Int("PlayingMode", 2)});
  EXPECT_EQ(eCGPM_OneTime_n_Hide, Base(u"logo").ePlayingMode);
  EXPECT_EQ(eCGA_Left, Base(u"logo").eAlign);

  // Visibility follows the record; an unknown item reads as the engine's zero record.
  const auto visible = [&](const char16_t* ident) {
    const auto r = engine.Call("CharGenItemVisible", {Id(0), Ident(ident)});
    // A refused call and a hidden item both give false here, so this helper cannot tell one from
    // the other.
    return r.ok && std::get<bool>(r.value);
  };
  EXPECT_FALSE(visible(u"logo"));
  Ok("CharGenItemShow", {Id(0), Ident(u"logo"), Int("Fade", 250)});
  EXPECT_TRUE(visible(u"logo"));
  Ok("CharGenItemHide", {Id(0), Ident(u"logo"), Int("Fade", 0)});
  EXPECT_FALSE(visible(u"logo"));
  EXPECT_FALSE(visible(u"nothing"));
  // An unknown name is not an error for the size query: it answers with text, both dimensions
  // being 0.
  EXPECT_EQ(u"Width=0 Height=0", corvane::test::TextOf(engine.Call("CharGenItemGetSize", {Id(0), Ident(u"nothing")})));
}

TEST_F(CharGenFamilyTest, DescriptionsAreExactAndWellFormed) {
  struct Case {
    const char* op;
    std::vector<NamedValue> args;
    std::string call;  // the add call as the fake journals it
  };
  // The background lists the second colour, the first, then the second again, and is left out when
  // Background is false, whatever the colours say. Custom goes into the ticker tag as written, so
  // an empty one leaves a blank before the slash. Quotes and ampersands in the font face are
  // escaped. Empty shape values stay as empty attributes. Width and height of rectangles and
  // borders are not part of the description.
  const std::vector<Case> cases = {
      {"CharGenItemAddTicker",
       {Id(0), Ident(u"t1"), Str("TickerType", u"crawl"), Str("TickerSpeed", u"2"), Str("FontFace", u"Arial"),
        Str("FontColor", u"#FFFFFF"), {"Background", true}, Str("BackgroundColor1", u"#111111"),
        Str("BackgroundColor2", u"#222222"), Str("Custom", u"gap='20'")},
       "TickerAddNew(<cg-item><ticker type='crawl' speed='2' gap='20'/><graphics color='#222222-#111111-#222222'/>"
       "<default-text face='Arial' color='#FFFFFF'/></cg-item>,0,0,0,0,0,0,t1)"},
      {"CharGenItemAddTicker",
       {Id(0), Ident(u"t2"), Str("TickerType", u"roll"), Str("TickerSpeed", u"1"), Str("FontFace", u"Tom's \"Sans\" & Co"),
        Str("FontColor", u"red"), {"Background", false}, Str("BackgroundColor1", u"x"),
        Str("BackgroundColor2", u"y"), Str("Custom", u"")},
       "TickerAddNew(<cg-item><ticker type='roll' speed='1' /><default-text face='Tom&apos;s &quot;Sans&quot; &amp; "
       "Co' color='red'/></cg-item>,0,0,0,0,0,0,t2)"},
      {"CharGenItemAddGeo",
       {Id(0), Ident(u"g1"), Str("Shape", u""), Str("Color", u""), Str("Outline", u""), Str("OutlineColor", u""),
        Str("Rounded", u""), Str("Sides", u""), Str("Inset", u"")},
       "AddNewItem(<graphics type=\"\" round-corners=\"\" sides=\"\" star-inset=\"\" outline=\"\" outline-color=\"\" "
       "color=\"\"/>,0,0,0,0,g1)"},
      {"CharGenItemAddRect",
       {Id(0), Ident(u"r1"), Int("RectWidth", 1920), Int("RectHeight", 80), Str("RectColor", u"#000000(120)")},
       "AddNewItem(<graphics type=\"rect\" round-corners=\"0.0\" outline=\"0.0\" color=\"#000000(120)\"/>,0,0,0,0,r1)"},
      {"CharGenItemAddBorder",
       {Id(0), Ident(u"b1"), Int("BorderWidth", 200), Int("BorderHeight", 100), Str("Border", u"3"),
        Str("BorderColor", u"#FF0000(255)")},
       "AddNewItem(<graphics type=\"rect\" round-corners=\"0.0\" outline=\"3\" outline-color=\"#FF0000(255)\"/>,0,0,0,0,"
       "b1)"},
  };
  // Only the first call of each operation is compared; calls that follow the add, such as the
  // sizing, are not looked at here.
  for (const Case& c : cases) {
    corvane::test::JournalReset();
    Ok(c.op, c.args);
    const Calls calls = CG();
    ASSERT_FALSE(calls.empty()) << c.op;
    EXPECT_EQ(c.call, calls.front()) << c.op;
    // Cuts the description out of the journal line: from behind the first bracket up to and
    // including the ">" before the first comma that follows one. For "AddNewItem(<g/>,0" open is
    // 10 and end is 14, so four characters, "<g/>", are taken. A case whose description itself
    // contains ">," would be cut short.
    const size_t open = c.call.find('('), end = c.call.find(">,");
    EXPECT_TRUE(WellFormed("<root>" + c.call.substr(open + 1, end + 1 - open - 1) + "</root>")) << c.call;
  }
  // Sizes follow the add, on the identifier that came back; items stay hidden.
  corvane::test::JournalReset();
  Ok("CharGenItemAddRect", {Id(0), Ident(u"r2"), Int("RectWidth", 1920), Int("RectHeight", 80), Str("RectColor", u"#000")});
  EXPECT_EQ("SetItemSize(r2,1920,80,0,0)", CG().back());
  EXPECT_EQ(0, Base(u"r2").bShowItem);

  // The ticker's content: "\r\n" written by the client, in any case, becomes a line break.
  corvane::test::JournalReset();
  // The doubled backslashes put the characters backslash and r into the string, not a control
  // character. Only the full pair is converted, so the single one at the end stays as two
  // characters. The remove-all in the journal shows that new content replaces the old.
  Ok("CharGenItemAddTickerContent", {Id(0), Ident(u"t1"), Str("TextString", u"one\\r\\ntwo\\R\\Nthree\\r")});
  EXPECT_EQ(CG(), (Calls{"TickerAddContent(t1,one<CR><LF>two<CR><LF>three\\r,remove-all)"}));
}

TEST_F(CharGenFamilyTest, TextItemsKeepTheirLookAndIdentifiersAreNotTakenTwice) {
  Ok("CharGenItemAddText", {Id(0), Ident(u"title"), Str("TextString", u"Hello"), Str("Font", u"Arial"),
                            Int("TextType", 0), Int("FontColor", 255), Int("FontSize", 32), Int("Outline", 2),
                            Int("OutlineColor", 7), Int("BackgroundColor", 9)});
  // The look is handed over with the add, but the background colour is not part of it: 9 arrives
  // as back=9 through the base record, which is read first and then written back.
  EXPECT_EQ(CG(), (Calls{"AddNewTextItem(text=Hello|face=Arial|type=0|height=32|color=255|outline-color=7|flags=16|"
                         "outline=2|offset=0,0,0,0,0,title)",
                         "GetItemBaseProps(title)",
                         "SetItemBaseProps(title,pos=0,0|size=0x0|alpha=255|back=9|smooth=4|show=0|mode=0|scale=2|"
                         "align=0,0)"}));
  corvane::test::JournalReset();
  Ok("CharGenItemUpdateText", {Id(0), Ident(u"title"), Str("TextString", u"Bye")});
  // Text properties are read, the text is replaced and everything is written back, so face,
  // height, colours and outline keep their values. The base record is not touched.
  EXPECT_EQ(CG(), (Calls{"TextGetProps(title)", "TextSetProps(title,text=Bye|face=Arial|type=0|height=32|color=255|"
                                                "outline-color=7|flags=16|outline=2|offset=0,1,0)"}));
  // A second add under the same identifier is refused by the plug-in; the first item stays.
  Ok("CharGenItemAdd", {Id(0), Ident(u"title"), Str("Item", u"other.png")});
  // The operation above still answers ok although nothing was added, so the proof lies in the
  // item: centre alignment, alpha 255 and an empty description are those of the text item. A
  // replacement would show other.png as its description.
  EXPECT_EQ(eCGA_Center, Base(u"title").eAlign);
  EXPECT_EQ(255, Base(u"title").nAlpha);
  CComBSTR id(u"title"), description;
  CG_ITEM_PROPS props{};
  engine.Server().CharGens().oTsCharGen.Get(0)->GetItemBaseProps(id, &description, &props);
  EXPECT_EQ(std::u16string(), std::u16string(description.m_str));  // still the text item
}

TEST_F(CharGenFamilyTest, SubtitleSwapKeepsPlaceAndLookAndStyleSetsBoth) {
  Ok("CharGenItemAddSubtitle", {Id(0), Str("Item", u"a.srt")});
  // One operation feeds two records: font, colours, outline and the time offset 100 go to the text
  // properties, while the background 5 and the vertical margin 900 go to the base record, the
  // margin as the y position.
  Ok("CharGenItemUpdateSubtitleStyle", {Id(0), Str("Font", u"Verdana"), Int("FontColor", 1), Int("FontSize", 40),
                                        Int("Outline", 3), Int("OutlineColor", 2), Int("BackgroundColor", 5),
                                        Int("TimeOffset", 100), Int("VerticalMargin", 900)});
  const std::string look = "text=|face=Verdana|type=5|height=40|color=1|outline-color=2|flags=0|outline=3|offset=100";
  const std::string place = "pos=0,900|size=0x0|alpha=255|back=5|smooth=4|show=0|mode=0|scale=0|align=0";
  // The first two entries belong to the add, which reads the new item back to check it; the other
  // four are the style change.
  EXPECT_EQ(CG(), (Calls{"AddNewItem(a.srt,0,0,0,0,Subtitle)", "GetItemBaseProps(Subtitle)", "TextGetProps(Subtitle)",
                         "TextSetProps(Subtitle," + look + ",0,0)", "GetItemBaseProps(Subtitle)",
                         "SetItemBaseProps(Subtitle," + place + ",0)"}));
  corvane::test::JournalReset();
  Ok("CharGenItemUpdateSubtitleFile", {Id(0), Str("Item", u"b.srt")});
  // Both records must be read before the removal, which takes them away with the item, and the
  // removal must precede the add, because the name would otherwise still be taken. The strings
  // written back are the same look and place as before the swap.
  EXPECT_EQ(CG(), (Calls{"GetItemBaseProps(Subtitle)", "TextGetProps(Subtitle)", "RemoveItem(Subtitle,0)",
                         "AddNewItem(b.srt,0,0,0,0,Subtitle)", "TextSetProps(Subtitle," + look + ",0,0)",
                         "SetItemBaseProps(Subtitle," + place + ",0)"}));
  EXPECT_EQ(900, Base(u"Subtitle").ptPos.y);
  corvane::test::JournalReset();
  Ok("CharGenItemRemoveSubtitle", {Id(0)});
  EXPECT_EQ(CG(), (Calls{"RemoveItem(Subtitle,0)"}));
  // A subtitle that did not load as a text is taken out again and answered as an error; an add
  // the plug-in refuses (the name is taken) is an error too, and the item there stays.
  corvane::test::JournalReset();
  EXPECT_FALSE(engine.Call("CharGenItemAddSubtitle", {Id(0), Str("Item", u"notes.png")}).ok);
  EXPECT_EQ(CG(), (Calls{"AddNewItem(notes.png,0,0,0,0,Subtitle)", "GetItemBaseProps(Subtitle)", "RemoveItem(Subtitle,0)"}));
  Ok("CharGenItemAddSubtitle", {Id(0), Str("Item", u"c.srt")});
  // A refused add must not run the clean-up used for a wrong file type: removing by name would
  // take out c.srt, which the description check below would reveal.
  EXPECT_FALSE(engine.Call("CharGenItemAddSubtitle", {Id(0), Str("Item", u"d.srt")}).ok);
  CComBSTR id(u"Subtitle"), description;
  CG_ITEM_PROPS props{};
  engine.Server().CharGens().oTsCharGen.Get(0)->GetItemBaseProps(id, &description, &props);
  EXPECT_EQ(u"c.srt", std::u16string(description.m_str));
}

// Without an old subtitle item nothing was read, so nothing is written back: the new item keeps
// its own place and look instead of an all-zero record.
TEST_F(CharGenFamilyTest, SubtitleSwapWithoutAnOldItemKeepsTheNewOnesOwn) {
  Ok("CharGenItemUpdateSubtitleFile", {Id(0), Str("Item", u"b.srt")});
  // The reads and the removal are attempted even though there is no such item, and their failure
  // does not stop the add. The list ends there: no TextSetProps and no SetItemBaseProps.
  EXPECT_EQ(CG(), (Calls{"GetItemBaseProps(Subtitle)", "TextGetProps(Subtitle)", "RemoveItem(Subtitle,0)",
                         "AddNewItem(b.srt,0,0,0,0,Subtitle)"}));
}

TEST_F(CharGenFamilyTest, CropGuidesCoverTheCanvasOutsideTheRectangle) {
  Ok("CharGenItemAddCrop", {Id(0)});
  const std::string white = "type=\"rect\" round-corners=\"0.0\" outline=\"0.0\" color=\"#FFFFFF(255)\"";
  const std::string dark = "type=\"rect\" round-corners=\"0.0\" outline=\"0.0\" color=\"#000000(120)\"";
  // Adding only creates the seven items in this order; no position, size or show call is made
  // until the first update.
  EXPECT_EQ(CG(), (Calls{"AddNewItem(<graphics type=\"rect\" round-corners=\"0.0\" outline=\"2\" "
                         "outline-color=\"#FFFFFF(255)\"/>,0,0,0,0,gfx-border)",
                         "AddNewItem(<graphics " + white + "/>,0,0,0,0,gfx-hline)",
                         "AddNewItem(<graphics " + white + "/>,0,0,0,0,gfx-vline)",
                         "AddNewItem(<graphics " + dark + "/>,0,0,0,0,gfx-leftshadow)",
                         "AddNewItem(<graphics " + dark + "/>,0,0,0,0,gfx-topshadow)",
                         "AddNewItem(<graphics " + dark + "/>,0,0,0,0,gfx-rightshadow)",
                         "AddNewItem(<graphics " + dark + "/>,0,0,0,0,gfx-bottomshadow)"}));
  // Each item: "x,y,w,h" when shown, "-" when hidden.
  struct Case {
    // When false, all seven items are hidden, even if the edges form a usable rectangle.
    bool valid;
    // These are edges, not sizes: 100 to 1820 gives a width of 1720, and 50 to 1030 a height of
    // 980.
    int32_t l, t, r, b;
    // One entry per name in idents, in that order. The sixth, for gfx-rightshadow, is the strip
    // under the rectangle, and the seventh, for gfx-bottomshadow, is the strip to its right.
    std::vector<std::string> places;
  };
  // The canvas is 1920 by 1080. The guide lines cross in the middle: 50 + 980/2 = 540 and 100 +
  // 1720/2 = 960. Halves round to the even number, so height 5 puts the line at 2 and height 7 at
  // 4. Strips with no extent are hidden. Edges at the limits of int32_t must not wrap in the
  // width, and the journal prints such values with six digits. A right edge left of the left one
  // is passed on as width -100, neither swapped nor clamped.
  const std::vector<Case> cases = {
      {true, 100, 50, 1820, 1030,
       {"100,50,1720,980", "100,540,1720,1", "960,50,1,980", "0,50,100,980", "0,0,1920,50", "0,1030,1920,50",
        "1820,50,100,980"}},
      {true, 0, 0, 1920, 1080, {"0,0,1920,1080", "0,540,1920,1", "960,0,1,1080", "-", "-", "-", "-"}},
      {false, 100, 50, 1820, 1030, {"-", "-", "-", "-", "-", "-", "-"}},
      {true, 0, 0, 10, 5, {"0,0,10,5", "0,2,10,1", "5,0,1,5", "-", "-", "0,5,1920,1075", "10,0,1910,5"}},
      {true, 0, 0, 10, 7, {"0,0,10,7", "0,4,10,1", "5,0,1,7", "-", "-", "0,7,1920,1073", "10,0,1910,7"}},
      {true, 0, 0, -2147483647 - 1, 2147483647,
       {"0,0,-2.14748e+09,2.14748e+09", "0,1.07374e+09,-2.14748e+09,1", "-1.07374e+09,0,1,2.14748e+09", "-", "-", "-",
        "-"}},
      {true, 300, 10, 200, 20, {"300,10,-100,10", "300,15,-100,1", "250,10,1,10", "0,10,300,10", "0,0,1920,10",
                                "0,20,1920,1060", "200,10,1720,10"}},
  };
  const char* idents[] = {"gfx-border", "gfx-hline", "gfx-vline", "gfx-leftshadow", "gfx-topshadow",
                          "gfx-rightshadow", "gfx-bottomshadow"};
  for (const Case& c : cases) {
    corvane::test::JournalReset();
    Ok("CharGenItemUpdateCrop", {Id(0), {"Valid", c.valid}, Int("CropLeft", c.l), Int("CropTop", c.t),
                                 Int("CropRight", c.r), Int("CropBottom", c.b)});
    Calls expected;
    for (size_t i = 0; i < 7; ++i) {
      const std::string id = idents[i], p = c.places[i];
      if (p == "-") {
        // A hidden item gets this single call; its old position and size are left alone.
        expected.push_back("ShowItem(" + id + ",0,0)");
        continue;
      }
      // Splits the entry at its second comma: in "100,50,1720,980" c2 is 6, so "100,50" goes to
      // the position call and "1720,980" to the size call. Showing comes last, once the item is in
      // place.
      const size_t c1 = p.find(','), c2 = p.find(',', c1 + 1), c3 = p.find(',', c2 + 1);
      expected.push_back("SetItemPos(" + id + "," + p.substr(0, c2) + ",0,0)");
      expected.push_back("SetItemSize(" + id + "," + p.substr(c2 + 1) + ",0,0)");
      expected.push_back("ShowItem(" + id + ",1,0)");
      (void)c3;
    }
    EXPECT_EQ(expected, CG()) << c.l << " " << c.t << " " << c.r << " " << c.b;
  }
  corvane::test::JournalReset();
  Ok("CharGenItemDeleteCrop", {Id(0)});
  // Fatal on purpose: back() on an empty list would be undefined.
  ASSERT_EQ(7u, CG().size());
  EXPECT_EQ("RemoveItem(gfx-bottomshadow,0)", CG().back());
}

TEST_F(CharGenFamilyTest, IdsOutsideTheirTablesAreErrorReplies) {
  // Each table holds only id 0, so 1 lies just past its end and -1 before its start. Both the
  // generator's own id and the target's id are tried.
  EXPECT_FALSE(engine.Call("CharGenItemShow", {Id(1), Ident(u"a"), Int("Fade", 0)}).ok);
  EXPECT_FALSE(engine.Call("CharGenItemAddCrop", {Id(-1)}).ok);
  EXPECT_FALSE(engine.Call("CharGenStartPlaylist", {Id(0), Int("TargetID", 1)}).ok);
  EXPECT_FALSE(engine.Call("CharGenStartWriter", {Id(0), Int("TargetID", -1)}).ok);
  EXPECT_FALSE(engine.Call("CharGenZIndex", {Id(0), Int("TargetID", 3), Int("TargetType", 2), Int("ZIndex", 1)}).ok);
  // The ids must be checked before anything is called: a refused operation leaves no trace on the
  // character generator or in the playlist's plug-in list.
  EXPECT_TRUE(CG().empty());
  EXPECT_TRUE(CallsOf("engine-playlist-0").empty());
}
