// The event sinks: the audio-level text, the tally text, the playlist's event lines, the live
// source's display name, cookies outside the tables and the exception lines, on frames of the
// frame factory; sinks writing beside readers.
#include <atomic>
#include <thread>

#include "EngineSinks.h"
#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::test::InProcessEngine;
using corvane::test::LevelFrame;
using namespace corvane::engine;

namespace {

// Puts known loudness values on factory frames, hands them to the engine's callback objects and
// compares the resulting text exactly. The cookie passed to OnFrame or OnEvent picks the table
// entry that a sink works on. Level and tally texts are read back through PlaylistStateGet or
// straight from the server's tables, event lines from the object's log after Close. The last test
// does the writing and the reading on different threads.
struct Channel {
  float peak, vu, rms;
};

VX_AUDIO_LOUDNESS Levels(std::initializer_list<Channel> channels) {
  VX_AUDIO_LOUDNESS levels{};
  for (const Channel& c : channels) {
    // The count before the increment is the new channel's index, so count and filled entries stay
    // in step. The list must fit the arrays of the struct.
    const int i = levels.nValidChannels++;
    levels.arrVUPeaks[i] = c.peak, levels.arrVUMeter[i] = c.vu, levels.arrRMS[i] = c.rms;
  }
  return levels;
}

// A failed call becomes text too, so a comparison shows its error instead of std::get throwing on
// the wrong type.
std::string Text(const CallResult& r) { return r.ok ? corvane::test::Narrow(std::get<std::u16string>(r.value)) : "error: " + r.error; }

class SinksTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
};

}  // namespace

// One value out of range turns all three of its channel to -120: in {-1, -1, -300} only the last
// is too low. -200 is still taken as it is. No channels give empty text.
TEST_F(SinksTest, AudioLevelTextRangeRoundingAndLocale) {
  struct Case {
    VX_AUDIO_LOUDNESS levels;
    bool comma;
    // Two decimals at most, without trailing zeros. -10.125 and 0.375 are exact in binary and so
    // true ties; they go to the even digit, -10.12 and 0.38, which rounding half up in magnitude
    // would not give for the first.
    std::string text;
  } cases[] = {
      {Levels({{-3.5f, -10.125f, -20.004f}, {-1, -1, -300}}), false,
       " Out-0=-3.5 OutVU-0=-10.12 OutRMS-0=-20 Out-1=-120 OutVU-1=-120 OutRMS-1=-120"},
      {Levels({{1, 2, 100}}), false, " Out-0=-120 OutVU-0=-120 OutRMS-0=-120"},
      {Levels({{0.375f, 0, -200}}), false, " Out-0=0.38 OutVU-0=0 OutRMS-0=-200"},
      {Levels({{-10.125f, -0.5f, -6}}), true, " Out-0=-10,12 OutVU-0=-0,5 OutRMS-0=-6"},
      {Levels({}), false, ""},
  };
  for (const Case& c : cases) {
    // The locale changes only the decimal separator, as in -10,12; the keys and the spaces between
    // them stay the same.
    const std::locale locale = c.comma ? corvane::test::CommaLocale() : std::locale::classic();
    EXPECT_EQ(c.text, corvane::test::Narrow(AudioLevelText(c.levels, locale)));
  }
}

TEST_F(SinksTest, PlaylistSinkKeepsTheLevelsAndLogsEvents) {
  InProcessEngine engine;
  ASSERT_EQ(0, std::get<int32_t>(engine.Call("PlaylistCreate", {{"Ident", std::u16string()}}).value));
  CComPtr<IVxCallback> sink = engine.Server().Playlists().oTsPlaylistEvents.Get(0);
  ASSERT_TRUE(sink);
  CComPtr<IUnknown> frame = LevelFrame(Levels({{-3.5f, -10.125f, -20.004f}, {-1, -1, -300}}));
  ASSERT_TRUE(frame);
  CComBSTR channel(u"ch");
  EXPECT_EQ(S_OK, sink->OnFrame(0, channel, frame));
  // Two spaces stand before Out-0 because the state part ends with one and the level text begins
  // with one.
  EXPECT_EQ(" State=1 Count=0 UniqueID-0=0 UniqueID-1=0  Out-0=-3.5 OutVU-0=-10.12 OutRMS-0=-20 Out-1=-120 "
            "OutVU-1=-120 OutRMS-1=-120",
            Text(engine.Call("PlaylistStateGet", {{"ID", int32_t(0)}})));
  // A cookie outside the table is ignored; a frame without the frame interface is an exception
  // line; no frame clears the text.
  EXPECT_EQ(S_OK, sink->OnFrame(7, channel, frame));
  // The sink still answers S_OK for a cookie it ignores.
  EXPECT_EQ(S_OK, sink->OnFrame(-1, channel, frame));
  // The sink itself stands in for an object that is not a frame. The exception stays inside
  // OnFrame, which returns S_OK and leaves the line looked for in the log below.
  EXPECT_EQ(S_OK, sink->OnFrame(0, channel, sink));
  EXPECT_EQ(S_OK, sink->OnFrame(0, channel, nullptr));
  EXPECT_EQ(" State=1 Count=0 UniqueID-0=0 UniqueID-1=0 ", Text(engine.Call("PlaylistStateGet", {{"ID", int32_t(0)}})));
  // Events: "switch" "to" gives two lines, an empty parameter none, another cookie none.
  struct Event {
    LONGLONG cookie;
    const char16_t *name, *param;
    // Whether an object goes with the event; the log tells only "exists" or "nil", so any non-null
    // pointer will do.
    bool object;
  } events[] = {{0, u"switch", u"to", false}, {0, u"switch", u"", false}, {0, u"", u"x", false},
                {0, u"file-open", u"error", true}, {9, u"switch", u"to", false}};
  for (const Event& e : events) {
    CComBSTR name(e.name), param(e.param);
    EXPECT_EQ(S_OK, sink->OnEvent(e.cookie, channel, name, param, e.object ? sink.p : nullptr));
  }
  // The fake playlist fires its own events and frames at the sink.
  CComPtr<IVxObject> shell;
  engine.Server().Playlists().oTsPlaylist.Get(0)->QueryInterface(__uuidof(IVxObject), reinterpret_cast<void**>(&shell));
  // The event's name and its parameter travel in one string, parted by the space. The object
  // reports under its own name, so its line reads "Start Playback: engine-playlist-0" and not
  // "ch".
  CComBSTR command(u"event"), param(u"switch to");
  EXPECT_EQ(S_OK, shell->ObjectCommandExecute(command, param, nullptr, nullptr));
  engine.Close();
  const std::string log = engine.ObjectLog("playlist-0");
  EXPECT_THAT(log, testing::HasSubstr(": Start Playback: ch\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": OnEvent Playlist: switch to ch pEventObject=nil\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": OnEvent Playlist: file-open error ch pEventObject=exists\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": Start Playback: engine-playlist-0\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": OnFrame Playlist: Exception\r\n"));
  // Two spaces would mark the place of an empty parameter: the line that must not be written.
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("OnEvent Playlist: switch  ")));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("OnEvent Playlist:  x")));
  // The event with cookie 9 must not start a log for a playlist that does not exist.
  EXPECT_EQ("", engine.ObjectLog("playlist-9"));
}

TEST_F(SinksTest, RendererTallyAndLiveDisplayNames) {
  InProcessEngine engine;
  TEngineServer& server = engine.Server();
  const int32_t renderer = server.CreateObject(eEngineKind::Renderer, u"RendererCreate", u"");
  CComPtr<IVxCallback> tally = server.Renderers().oTsRendererEvents.Get(renderer);
  ASSERT_TRUE(tally);
  CComPtr<IUnknown> frame = LevelFrame(Levels({{-1, -2, -3}}));
  CComBSTR channel(u"");
  EXPECT_EQ(S_OK, tally->OnFrame(renderer, channel, frame));
  // This frame has levels but no tally strings, so both keys appear with empty values; without a
  // frame the whole text is emptied.
  EXPECT_EQ(u" NDITallyProgramm= NDITallyPreview=", server.Renderers().oTsRendererFrame.Get(renderer));
  EXPECT_EQ(S_OK, tally->OnFrame(renderer, channel, nullptr));
  EXPECT_EQ(u"", server.Renderers().oTsRendererFrame.Get(renderer));

  struct Case {
    const char16_t* name;
    const char16_t* shown;
  } cases[] = {{u"TR-live-input-3", u"Live3"}, {u"tr-live-input-x", u"Live1"}, {u"tr-live-input-0", u"Live2"},
               {u"tr-live-input-", u"Live3"}, {u"camera", u"Live4"}, {u"tr-live-input-12", u"Live12"}};
  for (const Case& c : cases) {
    // The order of the rows matters, since IDs count up from 0. The prefix is matched without
    // regard to case, and a name with no positive number after it takes the ID instead:
    // "tr-live-input-0" is the third source, ID 2, and shows as Live2.
    const int32_t id = server.CreateObject(eEngineKind::Live, u"LiveCreate", c.name);
    EXPECT_EQ(c.shown, SourceNameGet(server, id)) << corvane::test::Narrow(c.name);
  }
  // The live sink writes the levels of its source; the stream sink needs its stream object.
  CComPtr<IVxCallback> live = server.Lives().oTsLiveEvents.Get(0);
  ASSERT_TRUE(live);
  EXPECT_EQ(S_OK, live->OnFrame(0, channel, frame));
  EXPECT_EQ(u" Out-0=-1 OutVU-0=-2 OutRMS-0=-3", server.Lives().oTsLiveFrame.Get(0));
  CComPtr<IVxCallback> nest = MakeLiveNestSink();
  // A known text is set first, so that an untouched entry can be told from one the sink has
  // cleared. Source 1 has no stream object here.
  server.Lives().oTsLiveFrame.At(1)->Set(u"kept");
  EXPECT_EQ(S_OK, nest->OnFrame(1, channel, frame));
  EXPECT_EQ(u"kept", server.Lives().oTsLiveFrame.Get(1));
}

TEST_F(SinksTest, SinksWriteWhileClientsRead) {
  InProcessEngine engine;
  for (int i = 0; i < 2; ++i) engine.Call("PlaylistCreate", {{"Ident", std::u16string()}});
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  // The ID is captured by value because the loop variable moves on while the threads run; the
  // engine and the flag are captured by reference and outlive the threads through the join below.
  for (int32_t id = 0; id < 2; ++id)
    writers.emplace_back([&, id] {
      CComPtr<IVxCallback> sink = engine.Server().Playlists().oTsPlaylistEvents.Get(id);
      // All levels in a frame are equal, so a text mixing -1 and -9 would show that a reader saw a
      // half-written entry.
      CComPtr<IUnknown> loud = LevelFrame(Levels({{-1, -1, -1}})), quiet = LevelFrame(Levels({{-9, -9, -9}}));
      CComBSTR channel(u"");
      for (int n = 0; !stop.load(); ++n) sink->OnFrame(id, channel, n % 2 ? loud : quiet);
    });
  for (int n = 0; n < 200; ++n) {
    const std::string text = Text(engine.Call("PlaylistStateGet", {{"ID", int32_t(n % 2)}}));
    // The third form, without levels, is a read that comes before the writer's first frame.
    EXPECT_TRUE(text.ends_with("UniqueID-1=0  Out-0=-1 OutVU-0=-1 OutRMS-0=-1") ||
                text.ends_with("UniqueID-1=0  Out-0=-9 OutVU-0=-9 OutRMS-0=-9") || text.ends_with("UniqueID-1=0 "))
        << text;
  }
  // The writers loop until this is set, so it must come before the joins. The checks above are
  // EXPECT and not ASSERT because an early return would destroy running threads, which ends the
  // process.
  stop.store(true);
  for (auto& w : writers) w.join();
}
