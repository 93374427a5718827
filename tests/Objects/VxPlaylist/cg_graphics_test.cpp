// The character generator graphics of playlist items on the recording generator: entries shown,
// scheduled into the item's length and hidden again, pictures by path, blocks and compositions
// collected from their entries, entries that take their content from the following item, resumes
// after a break, and the generator's time offset.
#include <cstdio>
#include <string>

#include "CGFake.h"
#include "CoVxItem.h"
#include "Helpers/CG/VxCGItemGraphics.h"
#include "ItemFakes.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using cg_test::Answer;
using cg_test::CallText;
using cg_test::MakeCharGen;
using item_test::Face;
using item_test::FakeContainer;
using item_test::FakeInner;

class CGGraphicsTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    charGen_ = MakeCharGen();
    ASSERT_TRUE(charGen_);
  }
  // An item of `seconds` whose tree holds the "cg" node of `xml`.
  CComPtr<CCoVxItem> Item(const char16_t* xml, double seconds = 60) {
    CComPtr<FakeInner> inner = FakeInner::Make();
    inner->duration = seconds;
    // The fixture keeps a reference to each fake, so they last as long as the test.
    inners_.push_back(inner);
    CComPtr<CCoVxItem> item = item_test::ItemOn(Face(inner), FakeContainer::Make(25.0));
    XMLNodePtr cg = XMLParse::XMLNodeNew(u"cg");
    EXPECT_HR(S_OK, cg.Peek()->NodeValueSetXML(xml));
    XMLNodePtr props = item->Props();
    // The "cg" node has to hang in the item's property tree, where the build looks for it; an item
    // without one gives S_FALSE.
    props.Peek()->ChildAppend(cg);
    return item;
  }
  // Runs one build at `t` seconds into the item on a fresh generator and returns its log.
  // `entering` true shows the entries, false hides them. The base defaults to a document path,
  // which matters only for entries that may name a picture.
  std::string Build(CCoVxItem* item, double t, bool entering, CCoVxItem* following = nullptr,
                    XMLNodePtr object = XMLNodePtr(), LPCWSTR base = u"/data/lists/evening.xml") {
    Clear();
    EXPECT_HR(S_OK, CGItemGraphicsBuild(base, charGen_, item->GetUnknown(), following ? following->GetUnknown() : nullptr,
                                        t, entering, object));
    return CallText(charGen_);
  }
  // Replaces the generator instead of emptying its log. The new one knows none of the prepared
  // answers, so they are given to it again from answers_.
  void Clear() {
    charGen_.Release();
    charGen_ = MakeCharGen();
    for (const auto& [name, value] : answers_) Answer(charGen_, name.c_str(), value.c_str());
  }

  CComPtr<IZrCharGen> charGen_;
  // Pairs of question and answer. A test may change them at any point; they take effect with the
  // next Build.
  std::vector<std::pair<std::u16string, std::u16string>> answers_;
  std::vector<CComPtr<FakeInner>> inners_;
};

TEST_F(CGGraphicsTest, EntriesAreFittedIntoTheItem) {
  // Times are fitted into an item of 60 s with both ramps inside. A delay of -10 starts at 50 and
  // leaves 10 s, less two ramps of 1 s makes a show of 8. A show of -5 ends at 55, less the ramps
  // 53. A delay of 59 leaves 1 s, less than the two ramps take, so nothing is scheduled.
  const struct {
    const char* what;
    const char16_t* xml;
    // Seconds into the item; above 0 it is a resume, which first hides the entry with
    // ShowItem(...,0,0). An entry without cg-time-in then starts its show anew, while one with
    // cg-time-in keeps its window counted from the start of the item.
    double t;
    // An entry without a show time gets 59.9999 s, just under the item's 60.
    const char* calls;
  } cases[] = {
      {"a title shown for the whole item", u"<cg><title>Evening news</title></cg>", 0,
       "SetTimeOffset(0,1)\nSetItemProperties(title,text,Evening news,,0)\n"
       "ScheduleBasic(title,1,,0,0,59.9999,0,1)\n"},
      {"delay, show and ramp", u"<cg><logo cg-time-in='5' cg-time-show='10' cg-time-ramp='1'>L</logo></cg>", 0,
       "SetTimeOffset(0,1)\nSetItemProperties(logo,text,L,,0)\nScheduleBasic(logo,1,,5,1,10,1,1)\n"},
      {"a delay back from the end shortens the show", u"<cg><logo cg-time-in='-10' cg-time-show='10' cg-time-ramp='1'>L</logo></cg>",
       0, "SetTimeOffset(0,1)\nSetItemProperties(logo,text,L,,0)\nScheduleBasic(logo,1,,50,1,8,1,1)\n"},
      {"a show time back from the end", u"<cg><logo cg-time-show='-5' cg-time-ramp='1'>L</logo></cg>", 0,
       "SetTimeOffset(0,1)\nSetItemProperties(logo,text,L,,0)\nScheduleBasic(logo,1,,0,1,53,1,1)\n"},
      {"only after breaks: not at the start", u"<cg><promo cg-after-breaks='only'>P</promo></cg>", 0,
       "SetTimeOffset(0,1)\n"},
      {"only after breaks: after a break", u"<cg><promo cg-after-breaks='only'>P</promo></cg>", 20,
       "SetTimeOffset(20,1)\nShowItem(promo,0,0)\nSetItemProperties(promo,text,P,,0)\n"
       "ScheduleBasic(promo,1,,0,0,59.9999,0,1)\n"},
      {"times count again from a resume", u"<cg><logo cg-time-show='10'>L</logo></cg>", 20,
       "SetTimeOffset(20,1)\nShowItem(logo,0,0)\nSetItemProperties(logo,text,L,,0)\nScheduleBasic(logo,1,,0,0,10,0,1)\n"},
      // Resumed at 8 s inside the window [5, 15]: 7 s of it are left, shown at once.
      {"a resume shows what is left of the window",
       u"<cg><logo cg-time-in='5' cg-time-show='10' cg-time-ramp='1'>L</logo></cg>", 8,
       "SetTimeOffset(8,1)\nShowItem(logo,0,0)\nSetItemProperties(logo,text,L,,0)\nScheduleBasic(logo,1,,0,1,7,1,1)\n"},
      {"a resume after the window", u"<cg><logo cg-time-in='5' cg-time-show='10'>L</logo></cg>", 30,
       "SetTimeOffset(30,1)\nShowItem(logo,0,0)\n"},
      {"a show that does not fit is not shown at the start either",
       u"<cg><logo cg-time-in='59' cg-time-show='10' cg-time-ramp='1'>L</logo></cg>", 0, "SetTimeOffset(0,1)\n"},
      {"cg-map false and next are no entries",
       u"<cg><off cg-map='false'>X</off><next/><on cg-show='false'/></cg>", 0,
       "SetTimeOffset(0,1)\nShowItemWithDelay(on,0,0,0)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<CCoVxItem> item = Item(c.xml);
    EXPECT_EQ(c.calls, Build(item, c.t, true));
  }
}

TEST_F(CGGraphicsTest, LeavingHidesWithTheRampAndAShownTitleIsLeftShown) {
  // The logo's show time of 0 is not the same as none: it is scheduled for the full 60 s instead
  // of 59.9999, and leaving the item makes no call to hide it.
  CComPtr<CCoVxItem> item = Item(u"<cg><title cg-time-ramp='0.5'>Evening news</title><logo cg-time-show='0'>L</logo></cg>");
  // The ramp is given in seconds and reaches ShowItem in milliseconds, 0.5 as 500.
  EXPECT_EQ("ShowItem(title,0,500)\n", Build(item, 12, false));
  // Used by the second build only, as Build makes a new generator and hands it the answers of that
  // moment.
  answers_ = {{u"shown", u"title"}};
  // Already shown: the text changes with the ramp, nothing is shown again.
  EXPECT_EQ("SetTimeOffset(0,1)\nSetItemProperties(title,text,Evening news,,500)\n"
            "SetItemProperties(logo,text,L,,0)\nScheduleBasic(logo,1,,0,0,60,0,1)\n",
            Build(item, 0, true));
}

TEST_F(CGGraphicsTest, PicturesArePathsRelativeToTheDocument) {
  const std::string folder = corvane::test::MakeTempDir("cg").string();
  const std::string picture = folder + "/logo.png";
  // An empty file is enough, since only its existence decides: "logo.png" is found and set as a
  // picture path, "missing.png" is not and is set as plain text.
  std::FILE* file = std::fopen(picture.c_str(), "wb");
  ASSERT_TRUE(file);
  std::fclose(file);
  CComPtr<CCoVxItem> item = Item(u"<cg><logo>logo.png</logo><other>missing.png</other></cg>");
  // The list itself is not created; its path only supplies the folder that the picture is looked
  // up in.
  const std::string list = folder + "/list.xml";
  // Widens the path one char at a time, which keeps the text of an ASCII path.
  const std::u16string base(list.begin(), list.end());
  EXPECT_EQ("SetTimeOffset(0,1)\nSetItemProperties(logo,img::path," + picture +
                ",,0)\nScheduleBasic(logo,1,,0,0,59.9999,0,1)\n"
                "SetItemProperties(other,text,missing.png,,0)\nScheduleBasic(other,1,,0,0,59.9999,0,1)\n",
            Build(item, 0, true, nullptr, XMLNodePtr(), base.c_str()));
}

TEST_F(CGGraphicsTest, BlocksAndCompositionsAreShownOnce) {
  // The generator reports no item "news:time", so the text is set once more under the bare name
  // "time". "news:title" is not reported missing and is set once.
  answers_ = {{u"missing", u"news:time"}};
  CComPtr<CCoVxItem> item = Item(
      u"<cg><news:title cg-time-in='2'>Evening news</news:title><news:time cg-time-show='5'>20:00</news:time>"
      u"<title cg-composition='lower'>Weather</title><time cg-composition='lower'>21:00</time></cg>");
  // The two "news" entries end in one call for the block, with the delay of 2 from the title and
  // the show time of 5 from the time. The two "lower" entries make no item calls: their texts are
  // gathered into the one parameter of the display call.
  EXPECT_EQ("SetTimeOffset(0,1)\n"
            "SetItemProperties(news:title,text,Evening news,,0)\n"
            "SetItemProperties(news:time,text,20:00,,0)\nSetItemProperties(time,text,20:00,,0)\n"
            "ScheduleBasic(news,1,,2,0,5,0,1)\n"
            "CompositionsDisplay(lower,title::text='Weather' time::text='21:00' ,0,60,0)\n",
            Build(item, 0, true));
}

TEST_F(CGGraphicsTest, NextEntriesTakeTheFollowingItemsContent) {
  // The element name picks the entry of the following item, cg-item the item here that receives
  // it: the text of "title" lands in "upnext". The following item has no "none", so that entry
  // makes no call.
  CComPtr<CCoVxItem> item = Item(u"<cg><next><title cg-item='upnext'/><none cg-item='x'/></next></cg>");
  CComPtr<CCoVxItem> following = Item(u"<cg><title>Film</title></cg>");
  EXPECT_EQ("SetTimeOffset(0,1)\nSetItemProperties(upnext,text,Film,,0)\nScheduleBasic(upnext,1,,0,0,59.9999,0,1)\n",
            Build(item, 0, true, following));
}

TEST_F(CGGraphicsTest, TheTimeOffsetFollowsTheObjectSetting) {
  CComPtr<CCoVxItem> item = Item(u"<cg><logo cg-show='false'/></cg>");
  XMLNodePtr object = XMLParse::XMLNodeNew(u"object");
  // With the setting false the SetTimeOffset call at the head of the log is left out; the entries
  // are handled as before.
  XMLParse::PropsStringSet(object, u"CG.File-Time", u"false", true, false);
  EXPECT_EQ("ShowItem(logo,0,0)\nShowItemWithDelay(logo,0,0,0)\n", Build(item, 4, true, nullptr, object));
  // Now the setting is absent but the generator throws. The offset is missing from the log again,
  // yet the hide calls follow and Build still expects S_OK, so the exception must not end the
  // build.
  answers_ = {{u"throw", u"true"}};
  EXPECT_EQ("ShowItem(logo,0,0)\nShowItemWithDelay(logo,0,0,0)\n", Build(item, 4, true)) << "an exception is caught";
}

TEST_F(CGGraphicsTest, WithoutCGNodeOrPlugin) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> item = item_test::ItemOn(Face(inner), FakeContainer::Make(25.0));
  // No node is a plain "nothing to do" and not a failure, and not even the time offset is sent.
  EXPECT_HR(S_FALSE, CGItemGraphicsBuild(nullptr, charGen_, item->GetUnknown(), nullptr, 0, true, XMLNodePtr()));
  EXPECT_HR(E_POINTER, CGItemGraphicsBuild(nullptr, nullptr, item->GetUnknown(), nullptr, 0, true, XMLNodePtr()));
  EXPECT_EQ("", CallText(charGen_));
}

}  // namespace
