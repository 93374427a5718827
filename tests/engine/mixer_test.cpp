// The Mixer family on the fake mixer: layers as streams and scene elements, the numbers in the
// element attributes under a comma region, the layer operations on missing identifiers, the bound
// of layer positions and sizes, and the errors of a closed playlist and a refused background.
#include <limits>

#include "EngineTestSupport.h"
#include "support/Support.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using Calls = std::vector<std::string>;

namespace {

// Each test drives the engine by operation name and then reads, through CallsOf, which calls
// reached one fake object. A text argument is built with its parameter name, an ID argument with
// the number alone.
constexpr auto Id = corvane::test::IdArg;
constexpr auto Str = corvane::test::TextArg;
// The layer operations name their layer by TargetIdent, whereas MixerCreate takes Ident.
NamedValue Ident(const char16_t* value) { return Str("TargetIdent", value); }

// The ok flag is tested first because std::get throws when the value does not hold a bool. A
// failed call and a call that answers false therefore both come out as false here.
bool Bool(const CallResult& r) { return r.ok && std::get<bool>(r.value); }

class MixerFamilyTest : public ::testing::Test {
 protected:
  // The exact call lists below would otherwise include calls journalled by an earlier test.
  void SetUp() override { corvane::test::JournalReset(); }
};

}  // namespace

TEST_F(MixerFamilyTest, LayersAsStreamsAndElements) {
  InProcessEngine::Options options;
  // A region with a decimal comma shows which texts follow it: 0.25 must stay "0.25" in the
  // element attributes but becomes "0,25" in the object's log.
  options.locale = corvane::test::CommaLocale();
  InProcessEngine engine(options);
  // IDs are counted from 0 for each kind, so this gives mixers 0 and 1 and playlist 0. With an
  // empty Ident the mixers are named engine-mixer-0 and engine-mixer-1.
  for (const char* op : {"MixerCreate", "MixerCreate", "PlaylistCreate"})
    ASSERT_TRUE(engine.Call(op, {Str("Ident", u"")}).ok) << op;
  EXPECT_EQ(CallsOf("engine-mixer-1"), (Calls{"ObjectStart(none)"}));
  // Drops the calls made by the creation, since the lists below are compared whole.
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("MixerBackgroundSet", {Id(0), Str("Background", u"bg.png"), Str("Params", u"a=1")}).ok);
  EXPECT_TRUE(Bool(engine.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", int32_t(0)}, Ident(u"cam,1")})));
  EXPECT_TRUE(Bool(engine.Call("MixerLayerAddPlaylistByLink", {Id(0), Str("TargetLink", u"main-out"), Ident(u"pip")})));
  ASSERT_TRUE(engine.Call("MixerLayerShow", {Id(0), Ident(u"pip"), {"Fade", 0.5}}).ok);
  ASSERT_TRUE(engine.Call("MixerLayerSetPosition", {Id(0), Ident(u"pip"), {"Left", 0.25}, {"Top", 0.5}}).ok);
  ASSERT_TRUE(engine.Call("MixerLayerSetSize", {Id(0), Ident(u"pip"), {"Width", 1.0}, {"Height", 0.125}}).ok);
  ASSERT_TRUE(engine.Call("MixerLayerPropSet", {Id(0), Ident(u"cam,1"), Str("Key", u"k"), Str("Value", u"v")}).ok);
  EXPECT_EQ(CallsOf("engine-mixer-0"),
            (Calls{"StreamsBackgroundSet(none,bg.png,a=1,0)", "StreamsAdd(cam,1,object,,,0)",
                   "StreamsAdd(pip,none,ts://main-out,,0)"}));
  const std::string attrs = " pos=top-left keep_aspect=false audio_gain=0 show=0,0";
  // Both ways of adding a layer give the same attributes. The element and its stream_id carry the
  // layer's identifier, which ties the element to the stream of that name.
  EXPECT_EQ(CallsOf("scene"), (Calls{"ElementsAdd(cam,1,video,stream_id=cam,1" + attrs + ")",
                                     "ElementsAdd(pip,video,stream_id=pip" + attrs + ")"}));
  // Setting the size also sends keep_aspect=false again, setting the position does not.
  EXPECT_EQ(CallsOf("element:pip"), (Calls{"ElementStringSet(show,true,0.5)", "ElementMultipleSet(x=0.25 y=0.5,0)",
                                           "ElementMultipleSet(w=1 h=0.125 keep_aspect=false,0)"}));
  // A layer property goes to the layer's stream, not to its scene element.
  EXPECT_EQ(CallsOf("stream:cam,1"), (Calls{"PropsSet(k,v)"}));
  // Missing identifiers change nothing; delete detaches the element and removes the stream.
  corvane::test::JournalReset();
  for (const char* op : {"MixerLayerShow", "MixerLayerSetPosition", "MixerLayerDelete"}) {
    // The operations differ in their parameters: Show also needs Fade, SetPosition needs Left and
    // Top, and Delete takes just these two.
    std::vector<NamedValue> args{Id(0), Ident(u"none")};
    if (std::string(op) == "MixerLayerShow") args.push_back({"Fade", 0.0});
    if (std::string(op) == "MixerLayerSetPosition") args.insert(args.end(), {{"Left", 0.0}, {"Top", 0.0}});
    ASSERT_TRUE(engine.Call(op, args).ok) << op;
  }
  EXPECT_TRUE(corvane::test::JournalLines().empty());
  ASSERT_TRUE(engine.Call("MixerLayerDelete", {Id(0), Ident(u"pip")}).ok);
  // The order counts: the detach comes first, then "~()", the end of the fake element, which shows
  // that nothing still holds it after the delete.
  EXPECT_EQ(CallsOf("element:pip"), (Calls{"ElementDetach(0)", "~()"}));
  EXPECT_EQ(CallsOf("engine-mixer-0"), (Calls{"StreamsRemove(pip,0)"}));
  // No stream item, or an element the scene refuses: false, and no stream is left behind.
  corvane::test::JournalReset();
  corvane::test::Script(u"engine-mixer-0.StreamsAdd", E_FAIL);
  EXPECT_FALSE(Bool(engine.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", int32_t(0)}, Ident(u"x")})));
  // The stream is added before the element, so a refused stream must leave the scene untouched.
  EXPECT_TRUE(CallsOf("scene").empty());
  corvane::test::JournalReset();
  // The failure scripted for StreamsAdd names engine-mixer-0, so this layer goes to mixer 1, where
  // the stream is added and the element is what fails.
  corvane::test::Script(u"scene.ElementsAdd", E_FAIL);
  EXPECT_FALSE(Bool(engine.Call("MixerLayerAddPlaylistByLink", {Id(1), Str("TargetLink", u"a"), Ident(u"y")})));
  // The removal undoes the stream that was already added when the scene refused the element.
  EXPECT_EQ(CallsOf("engine-mixer-1"), (Calls{"StreamsAdd(y,none,ts://a,,0)", "StreamsRemove(y,0)"}));
  // Refused IDs.
  EXPECT_FALSE(engine.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", int32_t(3)}, Ident(u"z")}).ok);
  // An unknown layer is accepted by the delete, an unknown mixer is not: 2 is one past the last
  // mixer ID.
  EXPECT_FALSE(engine.Call("MixerLayerDelete", {Id(2), Ident(u"z")}).ok);
  EXPECT_FALSE(engine.Call("MixerBackgroundSet", {Id(-1), Str("Background", u""), Str("Params", u"")}).ok);
  engine.Close();
  const std::string log = engine.ObjectLog("mixer-0");
  EXPECT_THAT(log, testing::HasSubstr(": MixerCreate engine-mixer-0\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": MixerLayerSetPosition pip 0,25 0,5\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": MixerLayerAddPlaylist 0 cam,1\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": MixerLayerAddPlaylistByLink main-out pip\r\n"));
}

// Positions and sizes of a layer are finite and within 64 output sides either way: the refused
// ones answer an error naming the parameter and never reach the element (also for an identifier
// that names no layer), the accepted ones reach it as they came.
TEST_F(MixerFamilyTest, LayerGeometryOutsideTheBoundIsRefused) {
  InProcessEngine engine;
  ASSERT_TRUE(engine.Call("MixerCreate", {Str("Ident", u"")}).ok);
  ASSERT_TRUE(Bool(engine.Call("MixerLayerAddPlaylistByLink", {Id(0), Str("TargetLink", u"l"), Ident(u"pip")})));
  // NaN compares false with both bounds, so a range check alone would let it through. Infinity is
  // expected to be reported as not finite, not as outside the range.
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const std::string notFinite = "is not a finite number", outside = "is outside -64 .. 64";
  // The error column refers to the two strings above, which must live as long as this table.
  const struct {
    double value;
    const std::string& error;
  } refused[] = {{nan, notFinite}, {inf, notFinite}, {-inf, notFinite}, {1e9, outside},
                 {-1e9, outside},  {64.001, outside}, {-64.5, outside}};
  const struct {
    const char* op;
    const char* first;
    const char* second;
  } operations[] = {{"MixerLayerSetPosition", "Left", "Top"}, {"MixerLayerSetSize", "Width", "Height"}};
  corvane::test::JournalReset();
  // One parameter gets the refused value and the other 0.5, so each is checked alone. With 64.001
  // as the second value of MixerLayerSetSize, the error must name "Height".
  for (const auto& [op, first, second] : operations)
    for (const auto& [value, error] : refused)
      for (const char16_t* layer : {u"pip", u"none"})
        for (const bool atFirst : {true, false}) {
          const CallResult r =
              engine.Call(op, {Id(0), Ident(layer), {first, atFirst ? value : 0.5}, {second, atFirst ? 0.5 : value}});
          const std::string name = atFirst ? first : second;
          EXPECT_FALSE(r.ok) << op << " " << name << "=" << value;
          EXPECT_EQ("Parameter \"" + name + "\" of operation " + op + " " + error, r.error) << value;
        }
  EXPECT_TRUE(corvane::test::JournalLines().empty()) << "a refused value reached the scene";

  // Both bounds are themselves accepted, and negative values too, for sizes as well as positions.
  // 0.55 has no exact binary form, so its text must be the short one, without trailing digits.
  const struct {
    double value;
    std::string text;
  } accepted[] = {{0.0, "0"}, {0.55, "0.55"}, {-1.0, "-1"}, {64.0, "64"}, {-64.0, "-64"}};
  for (const auto& [value, text] : accepted) {
    corvane::test::JournalReset();
    ASSERT_TRUE(engine.Call("MixerLayerSetPosition", {Id(0), Ident(u"pip"), {"Left", value}, {"Top", value}}).ok);
    ASSERT_TRUE(engine.Call("MixerLayerSetSize", {Id(0), Ident(u"pip"), {"Width", value}, {"Height", value}}).ok);
    EXPECT_EQ(CallsOf("element:pip"), (Calls{"ElementMultipleSet(x=" + text + " y=" + text + ",0)",
                                             "ElementMultipleSet(w=" + text + " h=" + text + " keep_aspect=false,0)"}));
  }
}

// A layer on a closed playlist and a background that the mixer refuses answer an error; the
// refused background's call is all that reached the mixer.
TEST_F(MixerFamilyTest, AClosedPlaylistAndARefusedBackgroundAnswerAnError) {
  InProcessEngine engine;
  for (const char* op : {"MixerCreate", "PlaylistCreate", "PlaylistCreate"})
    ASSERT_TRUE(engine.Call(op, {Str("Ident", u"")}).ok) << op;
  ASSERT_TRUE(engine.Call("PlaylistClose", {Id(1)}).ok);
  corvane::test::JournalReset();
  const CallResult closed = engine.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", int32_t(1)}, Ident(u"a")});
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ("Playlist 1 is closed", closed.error);
  EXPECT_TRUE(CallsOf("engine-mixer-0").empty());
  // The same mixer still takes the open playlist 0, so the refusal came from the closed playlist.
  EXPECT_TRUE(Bool(engine.Call("MixerLayerAddPlaylist", {Id(0), {"TargetID", int32_t(0)}, Ident(u"b")})));

  // The cast is needed because the literal does not fit a signed 32-bit integer. The error text
  // shows the same code in hexadecimal without a prefix.
  corvane::test::Script(u"engine-mixer-0.StreamsBackgroundSet", HRESULT(0x80070002));
  const CallResult refused =
      engine.Call("MixerBackgroundSet", {Id(0), Str("Background", u"gone.mp4"), Str("Params", u"")});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ("Cannot set the background: 80070002", refused.error);
  // Replaces the failure scripted above for the same call; a check for equality with S_OK would
  // refuse this result.
  corvane::test::Script(u"engine-mixer-0.StreamsBackgroundSet", S_FALSE);
  EXPECT_TRUE(engine.Call("MixerBackgroundSet", {Id(0), Str("Background", u"bg.png"), Str("Params", u"")}).ok)
      << "a success other than S_OK is a success";
}
