// The Preview family on the fake preview: the sources it is started on, the link file's life, the
// swapped switches of PreviewEnable, the full-screen log, the audio device list and the close polls.
#include <chrono>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using Calls = std::vector<std::string>;

namespace {

constexpr auto Id = corvane::test::IdArg;
constexpr auto Str = corvane::test::TextArg;
NamedValue Int(const char* name, int32_t v) { return {name, v}; }
NamedValue Target(int32_t v) { return {"TargetID", v}; }
TextList List(const CallResult& r) { return r.ok ? std::get<TextList>(r.value) : TextList{u"<error>"}; }

class PreviewFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
  static void Create(InProcessEngine& e) {
    for (const char* op : {"PreviewCreate", "PlaylistCreate", "FileCreate", "MixerCreate", "LiveCreate", "LiveCreate"})
      ASSERT_TRUE(e.Call(op, {Str("Ident", u"")}).ok) << op;
  }
  static void Ok(InProcessEngine& e, const std::string& op, std::vector<NamedValue> args) {
    ASSERT_TRUE(e.Call(op, args).ok) << op;
  }
};

}  // namespace

TEST_F(PreviewFamilyTest, SourcesAndTheLinkFile) {
  InProcessEngine engine;
  Create(engine);
  Ok(engine, "LiveStartStream", {Id(1), Str("URL", u"srt://host:9000")});
  corvane::test::JournalReset();
  Ok(engine, "PreviewStartLink", {Id(0), Str("Target", u"ts://studio")});
  Ok(engine, "PreviewStartLink", {Id(0), Str("Target", u"udp://239.0.0.1:1234")});
  Ok(engine, "PreviewStartPlaylist", {Id(0), Target(0)});
  Ok(engine, "PreviewStartFile", {Id(0), Target(0)});
  Ok(engine, "PreviewStartMixer", {Id(0), Target(0)});
  Ok(engine, "PreviewStartLive", {Id(0), Target(0)});
  Ok(engine, "PreviewStartLive", {Id(0), Target(1)});
  EXPECT_EQ(CallsOf("engine-preview-0"),
            (Calls{"ObjectStart(file#0)", "ObjectStart(file#1)", "ObjectStart(engine-playlist-0)",
                   "ObjectStart(engine-file-0)", "ObjectStart(engine-mixer-0)", "ObjectStart(engine-live-0)",
                   "ObjectStart(tr-live-stream-1-1)"}));
  // Each link file is opened, shown and played, and closed by the next start.
  EXPECT_EQ(CallsOf("file#0"), (Calls{"FileNameSet(ts://studio,)", "FilePlayStart()", "ObjectClose()", "~()"}));
  EXPECT_EQ(CallsOf("file#1"), (Calls{"FileNameSet(udp://239.0.0.1:1234,)", "FilePlayStart()", "ObjectClose()", "~()"}));
  EXPECT_FALSE(engine.Server().Previews().oTsPreviewFile.Get(0));
  // Sources are not closed when the preview moves on.
  EXPECT_EQ(CallsOf("engine-playlist-0"), Calls{});
  const auto started = [&] {
    const auto r = engine.Call("PreviewIsStarted", {Id(0)});
    return r.ok && std::get<bool>(r.value);
  };
  EXPECT_TRUE(started());
  EXPECT_FALSE(engine.Call("PreviewStartPlaylist", {Id(0), Target(1)}).ok);
  EXPECT_FALSE(engine.Call("PreviewStartLive", {Id(0), Target(2)}).ok);
  EXPECT_FALSE(engine.Call("PreviewStartLink", {Id(1), Str("Target", u"x")}).ok);
  Ok(engine, "PreviewClose", {Id(0)});
  EXPECT_FALSE(started());
}

TEST_F(PreviewFamilyTest, WindowSwitchesCursorAndAudioDevices) {
  InProcessEngine engine;
  Create(engine);
  corvane::test::JournalReset();
  Ok(engine, "PreviewWindowSet", {Id(0), Int("Window", -2)});
  Ok(engine, "PreviewEnable", {Id(0), Int("Video", 1), Int("Audio", 0)});
  Ok(engine, "PreviewFullscreen", {Id(0), Target(2), {"Active", true}});
  Ok(engine, "PreviewFullscreen", {Id(0), Target(1), {"Active", false}});
  Ok(engine, "PreviewCursor", {Id(0), Int("Cursor", eVxCT_ARROW)});
  Ok(engine, "PreviewPropSet", {Id(0), Str("Key", u"audio_renderer.list"), Str("Value", u" a , b ")});
  EXPECT_EQ((TextList{u"a", u"b"}), List(engine.Call("PreviewAudioDeviceGetList", {Id(0)})));
  Ok(engine, "PreviewPropSet", {Id(0), Str("Key", u"audio_renderer.list"), Str("Value", u"")});
  EXPECT_EQ((TextList{u""}), List(engine.Call("PreviewAudioDeviceGetList", {Id(0)})));
  Ok(engine, "PreviewAudioDeviceSet", {Id(0), Str("TargetIdent", u"Speakers (USB)")});
  EXPECT_EQ(u"Speakers (USB)", corvane::test::TextOf(engine.Call("PreviewAudioDeviceGet", {Id(0)})));
  EXPECT_EQ(CallsOf("engine-preview-0"),
            (Calls{"PreviewWindowSet(,-2)", "PreviewEnable(,0,1)", "PreviewFullScreen(,1,2)",
                   "PreviewFullScreen(,0,1)", "PreviewSetCursor(,32512)", "PropsSet(audio_renderer.list, a , b )",
                   "PropsSet(audio_renderer.reset,true)", "PropsSet(audio_renderer.list,)",
                   "PropsSet(audio_renderer.reset,true)", "PropsSet(audio_renderer,Speakers (USB))"}));
  EXPECT_FALSE(engine.Call("PreviewEnable", {Id(1), Int("Video", 1), Int("Audio", 1)}).ok);
  engine.Close();
  const std::string log = engine.ObjectLog("preview-0");
  EXPECT_THAT(log, testing::HasSubstr(": PreviewFullscreen 2 -1\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PreviewFullscreen 1 0\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PreviewEnable 1 0\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": PreviewAudioDeviceGetList \r\n"));
  EXPECT_EQ(log.find("PreviewAudioDeviceSet"), std::string::npos);
}

TEST_F(PreviewFamilyTest, CloseGivesUpAfterTwentyPolls) {
  std::mutex lock;
  std::vector<std::chrono::milliseconds> waits;
  InProcessEngine::Options options;
  options.wait = [&](std::chrono::milliseconds ms) {
    std::lock_guard hold(lock);
    waits.push_back(ms);
  };
  InProcessEngine engine(options);
  Create(engine);
  Ok(engine, "PreviewStartLink", {Id(0), Str("Target", u"ts://studio")});
  Ok(engine, "PreviewPropSet", {Id(0), Str("Key", u"fake::never_closes"), Str("Value", u"true")});
  corvane::test::JournalReset();
  {
    std::lock_guard hold(lock);
    waits.clear();
  }
  Ok(engine, "PreviewClose", {Id(0)});
  const Calls calls = CallsOf("engine-preview-0");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ("ObjectClose()", calls.front());
  EXPECT_EQ(20, std::count(calls.begin(), calls.end(), "ObjectStateGet()"));
  EXPECT_EQ(CallsOf("file#1"), (Calls{"ObjectClose()", "~()"}));  // the link file (after the file object) goes too
  {
    std::lock_guard hold(lock);
    // The engine's other pauses (its main loop's) are shorter.
    EXPECT_EQ(20, std::count(waits.begin(), waits.end(), std::chrono::milliseconds(200)));
  }
  // The preview stays in its slot.
  EXPECT_TRUE(engine.Server().Previews().oTsPreview.Get(0));
}

TEST_F(PreviewFamilyTest, IdsOutsideTheirTablesAreErrorReplies) {
  InProcessEngine engine;
  Create(engine);
  corvane::test::JournalReset();
  const std::vector<std::pair<std::string, std::vector<NamedValue>>> refused = {
      {"PreviewClose", {Id(1)}},
      {"PreviewStartFile", {Id(0), Target(1)}},
      {"PreviewStartMixer", {Id(0), Target(-1)}},
      {"PreviewStartLive", {Id(0), Target(2)}},
      {"PreviewIsStarted", {Id(1)}},
      {"PreviewCursor", {Id(-1), Int("Cursor", 0)}},
      {"PreviewAudioDeviceGet", {Id(1)}},
  };
  for (const auto& [op, args] : refused) EXPECT_FALSE(engine.Call(op, args).ok) << op;
  EXPECT_TRUE(corvane::test::JournalLines().empty());
}

TEST_F(PreviewFamilyTest, TheNextLinkClosesARealLinkFile) {
  InProcessEngine::Options options;
  options.fakeFiles = false;
  InProcessEngine engine(options);
  Create(engine);
  const auto missing = corvane::test::MakeTempDir("preview-link") / "missing.mp4";
  Ok(engine, "PreviewStartLink", {Id(0), Str("Target", corvane::win::ToUtf16(missing.string()).c_str())});
  CComPtr<IVxFile> first = engine.Server().Previews().oTsPreviewFile.Get(0);
  ASSERT_TRUE(first);
  Ok(engine, "PreviewStartLink", {Id(0), Str("Target", u"ts://studio")});
  CComPtr<IVxFile> second = engine.Server().Previews().oTsPreviewFile.Get(0);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.IsEqualObject(first));
  EXPECT_EQ(eVxS_Closed, corvane::engine::TEngineServer::StateOf(first));
  Ok(engine, "PreviewStartPlaylist", {Id(0), Target(0)});
  EXPECT_FALSE(engine.Server().Previews().oTsPreviewFile.Get(0));
  EXPECT_EQ(eVxS_Closed, corvane::engine::TEngineServer::StateOf(second));
}

// A start or a close that arrives while a link start is still opening its link waits for it: the
// first link is opened, shown and played before the second call closes it, and none is left open
// outside the slot.
TEST_F(PreviewFamilyTest, AStartOrACloseDuringALinkStartWaitsForIt) {
  struct Case {
    corvane::test::OperationCall second;
    Calls preview;  // the preview's calls after the first start's
    bool linked;    // a link file is left in the slot (the second one)
  };
  const Case cases[] = {
      {{"PreviewStartLink", {Id(0), Str("Target", u"udp://239.0.0.1:1234")}}, {"ObjectStart(file#1)"}, true},
      {{"PreviewClose", {Id(0)}}, {"ObjectClose()", "ObjectStateGet()"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second.operation);
    InProcessEngine engine;
    Create(engine);
    const corvane::test::OperationCall start{"PreviewStartLink", {Id(0), Str("Target", u"ts://studio")}};
    ASSERT_EQ("", corvane::test::Overlapped(engine, u"FileNameSet", 300, start, c.second));
    EXPECT_EQ(CallsOf("file#0"), (Calls{"FileNameSet(ts://studio,)", "FilePlayStart()", "ObjectClose()", "~()"}));
    Calls preview{"ObjectStart(file#0)"};
    preview.insert(preview.end(), c.preview.begin(), c.preview.end());
    EXPECT_EQ(CallsOf("engine-preview-0"), preview);
    CComPtr<IVxFile> left = engine.Server().Previews().oTsPreviewFile.Get(0);
    EXPECT_EQ(c.linked, static_cast<bool>(left));
    if (c.linked) {
      EXPECT_EQ(CallsOf("file#1"), (Calls{"FileNameSet(udp://239.0.0.1:1234,)", "FilePlayStart()"}));
    }
  }
}

// A close of a live source that overlaps a preview start on it takes turns with it: the preview
// starts on the live source's stream before the close reaches the stream, or, when the close came
// first, on the empty slot that the close left; never on a stream that is being closed.
TEST_F(PreviewFamilyTest, ALiveCloseAndAPreviewStartOnItTakeTurns) {
  using corvane::test::OperationCall;
  const OperationCall close{"LiveClose", {Id(1)}};
  const OperationCall show{"PreviewStartLive", {Id(0), Target(1)}};
  struct Case {
    const char* name;
    std::u16string held;  // the fake call of the first operation that takes 300 ms ("link": the link's)
    OperationCall first, second;
    std::string start;  // the preview's start
    bool startFirst;    // the preview starts before the stream's close begins
  };
  const Case cases[] = {
      {"the close first", u"tr-live-stream-1-1.FilePlayStop", close, show, "ObjectStart(none)", false},
      // The preview's start closes the link it showed before, and is held there.
      {"the preview first", u"link.ObjectClose", show, close, "ObjectStart(tr-live-stream-1-1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InProcessEngine engine;
    Create(engine);
    Ok(engine, "LiveStartStream", {Id(1), Str("URL", u"srt://host:9000")});
    Ok(engine, "PreviewStartLink", {Id(0), Str("Target", u"ts://studio")});
    CComBSTR link;
    ASSERT_HR(S_OK, CComQIPtr<IVxObject>(engine.Server().Previews().oTsPreviewFile.Get(0))->ObjectNameGet(&link));
    std::u16string held = c.held;
    if (held.starts_with(u"link.")) held.replace(0, 4, link.m_str);
    ASSERT_EQ("", corvane::test::Overlapped(engine, held, 300, c.first, c.second));
    const std::vector<std::string> lines = corvane::test::JournalLines();
    const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    const auto started = at("engine-preview-0." + c.start);
    const auto closing = at("tr-live-stream-1-1.FilePlayStop(0)");
    EXPECT_LT(started, std::ssize(lines)) << testing::PrintToString(lines);
    EXPECT_LT(closing, std::ssize(lines)) << testing::PrintToString(lines);
    EXPECT_EQ(c.startFirst, started < closing);
    EXPECT_EQ(1, std::ranges::count_if(CallsOf("engine-preview-0"),
                                       [](const std::string& call) { return call.starts_with("ObjectStart("); }));
    EXPECT_FALSE(engine.Server().Lives().oTsLiveNestFile.Get(1));
  }
}
