// The engine's Live family on the live object of Corvane.Live.x64 over the simulated kit: device
// lists and choices, several properties at once, the input formats, a start with statistics, and
// a close that leaves no receive thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Base/VxFrameHelpers.h"
#include "CoVxLiveQv.h"
#include "EngineTestSupport.h"
#include "LiveObjectTest.h"

namespace corvane::test::liveobject {
namespace {

using remoting::CallResult;
using remoting::NamedValue;
using remoting::TextList;
// Short names for the argument helpers, since nearly all engine calls below begin with the
// object's number.
constexpr auto Id = IdArg;
constexpr auto Str = TextArg;

// Drives the live object through the engine's named calls and checks the outcome on the object
// itself, so a call that reports success without reaching the object still fails the test.
class LiveFamilyOnTheObject : public LiveObjectTest {
 protected:
  // With the fakes off the engine makes the real classes; the cast to CCoVxLiveQv at the end of
  // the first test depends on it.
  static InProcessEngine::Options Real() {
    InProcessEngine::Options o;
    o.fakeFactory = false;
    o.fakeLives = false;
    o.fakeFiles = false;  // a nested stream is a file object of Corvane.File.x64
    return o;
  }
  // A failed call is recorded and gives an empty list, so std::get never reads a failed result; a
  // caller that indexes the list has to assert its size first.
  static TextList List(InProcessEngine& e, const char* op) {
    const CallResult r = e.Call(op, {Id(0)});
    EXPECT_TRUE(r.ok) << op << ": " << r.error;
    return r.ok ? std::get<TextList>(r.value) : TextList{};
  }
  // Takes the arguments by value because the object's number is put in front of them. A failure is
  // recorded but does not stop the test.
  static void Call(InProcessEngine& e, const char* op, std::vector<NamedValue> args) {
    args.insert(args.begin(), Id(0));
    const CallResult r = e.Call(op, args);
    EXPECT_TRUE(r.ok) << op << ": " << r.error;
  }
  // The object behind number 0, with a reference of the test's own; both tests release it before
  // they close the engine.
  static CComPtr<IVxDevice> Object(InProcessEngine& e) { return e.Server().Lives().oTsLive.Get(0); }
};

TEST_F(LiveFamilyOnTheObject, DevicesPropertiesFormatsStartAndClose) {
  InProcessEngine engine(Real());
  const CallResult made = engine.Call("LiveCreate", {Str("Ident", u"")});
  ASSERT_TRUE(made.ok) << made.error;
  // The helpers address object 0, so the first object made must have that number.
  ASSERT_EQ(0, std::get<int32_t>(made.value));
  CComPtr<IVxDevice> live = Object(engine);
  ASSERT_TRUE(live);
  Set(live, u"no_signal.enabled", u"false");
  // Video, its lines and the external audio list.
  const TextList video = List(engine, "LiveVideoDeviceGetList");
  ASSERT_EQ(2u, video.size());
  EXPECT_NE(std::u16string::npos, video[0].find(u"DekTec"));
  // -1 chooses no device, while 0 and up index the list just read.
  Call(engine, "LiveVideoDeviceSet", {{"TargetID", int32_t(-1)}});
  EXPECT_EQ(u"<None>", Chosen(live, u"video"));
  Call(engine, "LiveVideoDeviceSet", {{"TargetID", int32_t(0)}});
  EXPECT_EQ(video[0], Chosen(live, u"video"));
  EXPECT_EQ((TextList{u"sdi"}), List(engine, "LiveVideoDeviceGetLineList"));
  Call(engine, "LiveVideoDeviceSetLine", {{"TargetID", int32_t(0)}});
  EXPECT_EQ(u"sdi", Chosen(live, u"video::line-in"));
  EXPECT_EQ((TextList{u"<No External Audio>", u"Tone In"}), List(engine, "LiveAudioDeviceGetList"));
  struct AudioRow {
    int32_t target;
    LPCWSTR audio, ext;
  };
  // The order matters, as each row starts from the choices the one before it left. Target 1 is
  // entry 1 of the external list, "Tone In", and turns the input's own audio off; -2 can only be
  // seen to change nothing because it follows that row.
  const AudioRow rows[] = {{-1, u"<No Audio>", u"<No External Audio>"},
                           {0, u"<From Video>", u"<No External Audio>"},
                           {1, u"<No Audio>", u"Tone In"},
                           {-2, u"<No Audio>", u"Tone In"}};  // -2 changes nothing
  for (const AudioRow& row : rows) {
    SCOPED_TRACE(row.target);
    Call(engine, "LiveAudioDeviceSet", {{"TargetID", row.target}, {"NoAudio", false}});
    EXPECT_EQ(std::u16string(row.audio), Chosen(live, u"audio"));
    EXPECT_EQ(std::u16string(row.ext), Chosen(live, u"ext_audio"));
  }
  // Several properties at once, under a node.
  Call(engine, "LivePropSetMultiple", {Str("Params", u"a=1  b=2=3 c=4"), Str("Node", u"n")});
  // The text has a double space and a pair with two equals signs: neither keeps "c" from being
  // set, and "b" does not end up as "2=3".
  EXPECT_EQ(u"1", Get(live, u"n::a"));
  EXPECT_EQ(u"4", Get(live, u"n::c"));
  EXPECT_NE(u"2=3", Get(live, u"n::b"));
  // A bare name clears nothing although the call succeeds; the name needs its equals sign, as in
  // the second call.
  Call(engine, "LivePropClearMultiple", {Str("Params", u"n::a"), Str("Node", u"")});
  EXPECT_EQ(u"1", Get(live, u"n::a"));
  Call(engine, "LivePropClearMultiple", {Str("Params", u"n::a="), Str("Node", u"")});
  EXPECT_NE(u"1", Get(live, u"n::a"));
  // The input formats are the device's; the description reads the Convert slot.
  const TextList formats = List(engine, "LiveVideoFormatGetList");
  ASSERT_FALSE(formats.empty());
  Call(engine, "LiveVideoFormatSet", {{"TargetID", int32_t(0)}});
  // With -1 in all the fields no format is ruled out, so the first candidate answers: entry 1 when
  // the list has two or more, otherwise 0.
  const CallResult found =
      engine.Call("LiveVideoFormatGet", {Id(0), {"VideoWidth", int32_t(-1)}, {"VideoHeight", int32_t(-1)},
                                         {"VideoAspectX", int32_t(-1)}, {"VideoAspectY", int32_t(-1)},
                                         {"VideoInterlace", int32_t(-1)}, {"VideoFrameRate", -1.0}});
  ASSERT_TRUE(found.ok) << found.error;
  EXPECT_EQ(formats.size() >= 2 ? 1 : 0, std::get<int32_t>(found.value));  // entry 0 is no candidate
  const CallResult described = engine.Call("LiveVideoFormatPropsGet", {Id(0), {"TargetID", int32_t(-1)}});
  ASSERT_TRUE(described.ok) << described.error;
  // rfind from position 0 can match only at the start, so 0 means that the description begins with
  // this text.
  EXPECT_EQ(0u, std::get<std::u16string>(described.value).rfind(u" VideoWidth=", 0));
  Call(engine, "LiveAudioFormatSet", {{"TargetID", int32_t(0)}});
  // Started on its device: running, with the kit's formats in its statistics (the card restarts
  // after its first frame: the first statistics may describe frames without a picture).
  Call(engine, "LiveStart", {});
  eVxState state = eVxS_Closed;
  CComQIPtr<IVxObject>(live)->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Running, state);
  std::u16string stats;
  // Up to 1000 rounds of 10 ms, ten seconds or a little more; a failed call keeps the previous
  // text and is tried again.
  for (int i = 0; i < 1000 && stats.find(u"1920") == std::u16string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const CallResult r = engine.Call("LiveStatsGet", {Id(0)});
    if (r.ok) stats = std::get<std::u16string>(r.value);
  }
  EXPECT_NE(std::u16string::npos, stats.find(u"1920")) << std::string(stats.begin(), stats.end());
  EXPECT_NE(std::u16string::npos, stats.find(u"AudioFormat=")) << std::string(stats.begin(), stats.end());
  // The close: renamed, closed, no receive thread.
  Call(engine, "LiveClose", {});
  CComQIPtr<IVxObject>(live)->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state);
  // The test's own reference keeps the object alive after the engine's close, so its thread state
  // can still be read.
  EXPECT_EQ(eVxTS_None, static_cast<CCoVxLiveQv*>(live.p)->ThreadStateGet());
  live.Release();
  engine.Close();
}

TEST_F(LiveFamilyOnTheObject, ANestedStreamFeedsTheObjectAndLiveStartGoesBack) {
  const std::filesystem::path clip = Dir() / "stream.mp4";
  // The clip is 320 wide and the kit's pictures 1920, so the width alone tells which source a
  // frame came from.
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -t 6 -pix_fmt yuv420p "
                         "-c:v libx264 -g 25 '" + clip.string() + "'"));
  InProcessEngine engine(Real());
  ASSERT_TRUE(engine.Call("LiveCreate", {Str("Ident", u"")}).ok);
  CComPtr<IVxDevice> live = Object(engine);
  Set(live, u"no_signal.enabled", u"false");
  CComPtr<FrameSink> sink = FrameSink::Make();
  INT sending = 0;
  // The receiver is attached to the object rather than to a source, so it stays connected through
  // both starts.
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(live)->SenderChannelAdd(sink, CComBSTR(u"out"), nullptr, &sending));
  Call(engine, "LiveVideoDeviceSet", {{"TargetID", int32_t(0)}});
  const std::string path = clip.string();
  Call(engine, "LiveStartStream", {Str("URL", std::u16string(path.begin(), path.end()).c_str())});
  EXPECT_EQ(u"tr-live-stream-0-1", std::get<std::u16string>(engine.Call("LiveLinkNameGet", {Id(0)}).value));
  // Looks at the newest kept frame only; frames of the earlier source before it do not count.
  auto widthSeen = [&](LONG width) {
    const auto frames = sink->Frames();
    if (frames.empty()) return false;
    VX_AV_PROPS props{};
    FrameInfoGet(&props, frames.back());
    return props.vidProps.nWidth == width;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The sink is emptied each round because it stops keeping frames at its limit of 200: once full,
  // its last kept frame would stay an old one and a change of width would go unseen.
  while (!widthSeen(320) && std::chrono::steady_clock::now() < until) {
    sink->Clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(widthSeen(320)) << "the stream's pictures did not reach the receiver";
  // No close comes first: the start replaces the running stream with the device chosen earlier,
  // and the link name becomes empty.
  Call(engine, "LiveStart", {});
  EXPECT_EQ(u"", std::get<std::u16string>(engine.Call("LiveLinkNameGet", {Id(0)}).value));
  const auto back = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!widthSeen(1920) && std::chrono::steady_clock::now() < back) {
    sink->Clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(widthSeen(1920)) << "the kit's pictures did not come back";
  Call(engine, "LiveClose", {});
  live.Release();
  engine.Close();
}

}  // namespace
}  // namespace corvane::test::liveobject
