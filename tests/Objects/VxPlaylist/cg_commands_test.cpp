// The "cg" command on the recording character generator: configuration loads with paths made
// absolute, compositions displayed or scheduled, item texts set with their ramp, timelines
// started, and a plug-in without a schedule refused; the playlist runs the command from a command
// item and answers S_OK whatever the plug-in did.
#include <string>

#include "CGFake.h"
#include "CoVxPlaylist.h"
#include "Helpers/CG/VxCGCommands.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using cg_test::Answer;
using cg_test::CallText;
using cg_test::MakeCharGen;

// Builds the "param" node that CGCommandExecute reads, from one line of name=value pairs. A line
// that does not parse fails the test here, before a wrong call log could hide the reason.
XMLNodePtr Params(LPCWSTR line) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"param");
  EXPECT_TRUE(SUCCEEDED(node.Peek()->PropsSetFromString(line)));
  return node;
}

class CGCommandsTest : public corvane::test::PrivateEnvTest {};

TEST_F(CGCommandsTest, CommandsCallThePlugin) {
  const struct {
    const char* what;
    LPCWSTR line;
    // The whole log of the generator, one line for a call, so an extra call, a missing one or a
    // changed order fails the row. Switching off turns the sign: a composition with cg-show=false
    // and a ramp of 0.5 is displayed with -0.5, and an item's last ScheduleBasic argument goes
    // from 1 to -1.
    const char* calls;
  } cases[] = {
      {"composition shown with its ramp", u"display=lower cg-time-ramp=0.5 cg-time-show=3",
       "CompositionsDisplay(lower,,0.5,3,0.5)\n"},
      {"composition hidden", u"display=lower param=a cg-show=false cg-time-ramp=0.5",
       "CompositionsDisplay(lower,a,-0.5,0,0)\n"},
      {"an item always scheduled", u"display=logo", "ScheduleBasic(logo,1,,0,0,0,0,0)\n"},
      {"an item shown", u"display=logo cg-show=true", "ScheduleBasic(logo,1,,0,0,0,0,1)\n"},
      {"an item hidden", u"display=logo cg-show=false", "ScheduleBasic(logo,1,,0,0,0,0,-1)\n"},
      {"a delayed composition", u"display=lower cg-time-in=5 cg-time-ramp=1",
       "ScheduleBasic(lower,0,,5,1,0,1,0)\n"},
      {"set: parameters with the ramp, then the text", u"set=title param=color=red text=Hello cg-time-ramp=0.5",
       "SetItemProperties(title,,color=red,,500)\nSetItemProperties(title,text,Hello,,0)\n"},
      {"set: the text alone takes the ramp", u"set=title text=Hello cg-time-ramp=0.25",
       "SetItemProperties(title,text,Hello,,250)\n"},
      {"timeline started back by its time in", u"timeline-start=news cg-time-in=2 cg-time-cycle=30 stop-other=true",
       "ScheduleTimelineStart(news,-2,30,1)\n"},
      {"display wins over set", u"display=logo set=title text=Hello", "ScheduleBasic(logo,1,,0,0,0,0,0)\n"},
      {"nothing to do", u"cg-time-in=2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a generator of its own; with a shared one the log of the earlier rows would
    // stand before the expected calls.
    CComPtr<IZrCharGen> charGen = MakeCharGen();
    ASSERT_TRUE(charGen);
    // Only "lower" is known as a composition, and that decides the path: display=lower goes to
    // CompositionsDisplay, display=logo to ScheduleBasic. With a cg-time-in the composition is
    // scheduled too, with 0 where an item has 1.
    Answer(charGen, u"compositions", u"lower");
    EXPECT_HR(S_OK, CGCommandExecute(charGen, nullptr, Params(c.line)));
    EXPECT_EQ(c.calls, CallText(charGen));
  }
}

TEST_F(CGCommandsTest, ConfigurationPathsAreJoinedToTheDocumentFolder) {
  CComPtr<IZrCharGen> charGen = MakeCharGen();
  ASSERT_TRUE(charGen);
  // The base is the path of the document, not of its folder: "evening.xml" is dropped and
  // "cg/show.xml" joined to "/data/lists/". The 1 after the path in the log comes with clear=true;
  // the loads without it show 0.
  EXPECT_HR(S_OK, CGCommandExecute(charGen, u"/data/lists/evening.xml", Params(u"load=cg/show.xml clear=true")));
  EXPECT_EQ("LoadConfig(/data/lists/cg/show.xml,1, load='0' clear='true')\n", CallText(charGen));

  CComPtr<IZrCharGen> other = MakeCharGen();
  // The ".." climbs out of "lists", which gives "/data/cg/schedule.xml". The attributes handed on
  // keep the relative text and are extended so that only the schedule is loaded, and the load has
  // to come before the start of the timeline it brings.
  EXPECT_HR(S_OK, CGCommandExecute(other, u"/data/lists/evening.xml",
                                   Params(u"timeline-start=ticker timeline-path=../cg/schedule.xml")));
  EXPECT_EQ("LoadConfig(/data/cg/schedule.xml,0, timeline-start='ticker' timeline-path='../cg/schedule.xml' "
            "load-items='false' load-compositions='false' load-schedule='true')\n"
            "ScheduleTimelineStart(ticker,0,0,0)\n",
            CallText(other));

  CComPtr<IZrCharGen> absolute = MakeCharGen();
  EXPECT_HR(S_OK, CGCommandExecute(absolute, nullptr, Params(u"load=cg/show.xml")));
  EXPECT_EQ("LoadConfig(cg/show.xml,0, load='0')\n", CallText(absolute)) << "no base path: the path stays";
}

TEST_F(CGCommandsTest, WithoutTheScheduleNothingIsCalled) {
  CComPtr<IZrCharGen> charGen = MakeCharGen();
  ASSERT_TRUE(charGen);
  // The refusal comes before any work: the line asks for a load and a display, and neither reaches
  // the log.
  Answer(charGen, u"schedule", u"false");
  EXPECT_HR(E_ACCESSDENIED, CGCommandExecute(charGen, nullptr, Params(u"load=show.xml display=lower")));
  // A null generator gives the same code as one without a schedule, unlike CGItemGraphicsBuild,
  // which answers E_POINTER.
  EXPECT_HR(E_ACCESSDENIED, CGCommandExecute(nullptr, nullptr, Params(u"display=lower")));
  EXPECT_EQ("", CallText(charGen));
}

// The playlist finds the generator among its plug-ins; the command answers S_OK also when the
// generator refuses it, and a "cg" command item runs it on its target.
TEST_F(CGCommandsTest, ThePlaylistRunsItThroughItsPlugins) {
  CComPtr<IVxObject> playlist;
  ASSERT_HR(S_OK, CCoVxPlaylist::CreateInternal_I(&playlist));
  CComPtr<IZrCharGen> charGen = MakeCharGen();
  ASSERT_TRUE(charGen);
  CComQIPtr<IVxPlugins> plugins(playlist);
  CComQIPtr<IVxPlugin> plugin(charGen);
  ASSERT_TRUE(plugins && plugin);
  // The command is given no generator of its own below, so the playlist can reach this one only
  // through its plug-in list.
  ASSERT_HR(S_OK, plugins->PluginsAdd(plugin, 1));

  EXPECT_HR(S_OK, playlist->ObjectCommandExecute(CComBSTR(u"cg"), CComBSTR(u"set=title text=Hello"), nullptr, nullptr));
  EXPECT_EQ("SetItemProperties(title,text,Hello,,0)\n", CallText(charGen));

  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(nullptr, nullptr, &made));
  CComPtr<CCoVxItem> item;
  // Attach takes over the reference that CreateItem_I handed out; a plain assignment would add a
  // second one and the item would not be freed.
  item.Attach(made);
  // The playlist is stored with the command as its target, which is why the execute call below can
  // be given nullptr.
  ASSERT_HR(S_OK, item->ItemCommandSet(CComBSTR(u"cg"), CComBSTR(u"display=logo cg-time-in=5"), playlist));
  EXPECT_HR(S_OK, item->ItemCommandExecute(nullptr));
  // The log goes on from the call made through the playlist, so both lines are expected, the older
  // one first.
  EXPECT_EQ("SetItemProperties(title,text,Hello,,0)\nScheduleBasic(logo,1,,5,0,0,0,0)\n", CallText(charGen));

  Answer(charGen, u"schedule", u"false");
  EXPECT_HR(S_OK, playlist->ObjectCommandExecute(CComBSTR(u"cg"), CComBSTR(u"display=logo"), nullptr, nullptr));
  // The unchanged log is the only sign of the refusal, as the result is S_OK either way.
  EXPECT_EQ("SetItemProperties(title,text,Hello,,0)\nScheduleBasic(logo,1,,5,0,0,0,0)\n", CallText(charGen));
}

}  // namespace
