// The SCTE relay: queued messages ride a playlist's output frames one by one, inbound messages on
// frames are reported once each and fetched once, and both lists keep their bounds.
#include <filesystem>
#include <sstream>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::test::InProcessEngine;
using namespace corvane::engine;
namespace fs = std::filesystem;

namespace {

// Drives an in-process engine through its named calls and compares the replies with the playlist
// object's journal and the engine's log files. Outbound messages go in through
// PlaylistAddSCTEMessage and are seen when the playlist object is told to run frames. Inbound ones
// reach the sinks' OnFrame as strings on factory frames, or are pushed on the server, and come out
// through EnginePopSCTEInbound. The fixture clears the journal before each test, and the log files
// are read only after Close.
std::string Str(const CallResult& r) {
  return r.ok ? corvane::test::Narrow(std::get<std::u16string>(r.value)) : "error: " + r.error;
}

// A factory frame at `rt` carrying the named strings.
CComPtr<IUnknown> ScteFrame(LONGLONG rt, std::initializer_list<std::pair<const char16_t*, const char16_t*>> strings) {
  CComPtr<IUnknown> frame = corvane::test::LevelFrame(VX_AUDIO_LOUDNESS{});
  CComQIPtr<IQvFrame> qv(frame);
  // Zeroed first, so that the start time is the one field that differs between frames.
  VX_TIME time{};
  time.rtStartTime = rt;
  qv->QvTimeSet(&time);
  for (const auto& [name, text] : strings) {
    CComBSTR n(name), t(text);
    qv->QvStrSet(n, t);
  }
  return frame;
}

// The lines of the SCTE event file of today (the only one).
std::vector<std::string> EventLines(const fs::path& eventDir) {
  std::vector<std::string> lines;
  const auto files = corvane::test::FilesIn(eventDir / "SCTE");
  // With no file or several the list stays empty, so the caller's comparison fails instead of
  // reading an arbitrary file.
  if (files.size() != 1) return lines;
  std::istringstream in(corvane::test::ReadText(files[0]));
  // The cut ends at the first " - ", which closes the line's prefix; the later one between kind
  // and text stays. getline splits at the line feed alone, hence the "\r" that ends each expected
  // line.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(" - ") + 3));
  return lines;
}

class ScteTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
};

}  // namespace

TEST_F(ScteTest, QueuedMessagesRideTheFirstFramesOldestFirst) {
  InProcessEngine e;
  ASSERT_TRUE(e.Call("PlaylistCreate", {{"Ident", std::u16string()}}).ok);
  for (const char16_t* m : {u"m1", u"m2", u"m3"})
    ASSERT_TRUE(e.Call("PlaylistAddSCTEMessage", {{"ID", int32_t(0)}, {"SCTEHeader", std::u16string(u"SCTE-35")},
                                                  {"SCTEMessage", std::u16string(m)}}).ok);
  CComPtr<IVxObject> shell;
  e.Server().Playlists().oTsPlaylist.Get(0)->QueryInterface(__uuidof(IVxObject), reinterpret_cast<void**>(&shell));
  // Four frames for three messages: the last must carry an empty string, which shows that a
  // message is not repeated once the queue is empty.
  CComBSTR command(u"frames"), param(u"n=4 read=SCTE-35");
  ASSERT_EQ(S_OK, shell->ObjectCommandExecute(command, param, nullptr, nullptr));
  EXPECT_EQ(corvane::test::CallsOf("engine-playlist-0"),
            (std::vector<std::string>{"ObjectCallbackSet(sink,0)", "frame(0,m1)", "frame(1,m2)", "frame(2,m3)", "frame(3,)"}));
  // A full queue refuses the add; IDs without a playlist are refused.
  for (int i = 0; i < 256; ++i)
    ASSERT_TRUE(e.Call("PlaylistAddSCTEMessage", {{"ID", int32_t(0)}, {"SCTEHeader", std::u16string(u"h")},
                                                  {"SCTEMessage", std::u16string(u"x")}}).ok);
  // The three earlier messages left with their frames, so the loop above had 256 free places and
  // this 257th message finds none.
  const CallResult full = e.Call("PlaylistAddSCTEMessage", {{"ID", int32_t(0)}, {"SCTEHeader", std::u16string(u"h")},
                                                            {"SCTEMessage", std::u16string(u"x")}});
  EXPECT_FALSE(full.ok);
  EXPECT_THAT(full.error, testing::HasSubstr("full"));
  // Only playlist 0 exists, so -1 lies below the table and 1 is the first ID past it.
  for (int32_t bad : {-1, 1})
    EXPECT_FALSE(e.Call("PlaylistAddSCTEMessage", {{"ID", bad}, {"SCTEHeader", std::u16string(u"h")},
                                                   {"SCTEMessage", std::u16string(u"x")}}).ok);
  e.Close();
  // Messages are written here when they ride a frame: the 256 still queued at the close have no
  // line.
  EXPECT_EQ(EventLines(e.EventDir()), (std::vector<std::string>{">> Ch0 SCTE-35 - m1\r", ">> Ch0 SCTE-35 - m2\r",
                                                                ">> Ch0 SCTE-35 - m3\r"}));
  // The line ends right after the header, so the message text does not appear in it.
  EXPECT_THAT(e.ObjectLog("playlist-0"), testing::HasSubstr(": PlaylistAddSCTEMessage SCTE-35\r\n"));
}

TEST_F(ScteTest, InboundMessagesAreReportedOnceAndFetchedOnce) {
  InProcessEngine e;
  TEngineServer& server = e.Server();
  ASSERT_TRUE(e.Call("PlaylistCreate", {{"Ident", std::u16string()}}).ok);
  ASSERT_EQ(0, server.CreateObject(eEngineKind::Live, u"LiveCreate", u"tr-live-input-3"));
  CComPtr<IVxCallback> live = server.Lives().oTsLiveEvents.Get(0);
  CComPtr<IVxCallback> playlist = server.Playlists().oTsPlaylistEvents.Get(0);
  CComBSTR channel(u"");
  // An empty list is a successful call with empty text; a failed call would show as "error: ".
  EXPECT_EQ("", Str(e.Call("EnginePopSCTEInbound")));
  // The same text on 50 frames once; again after a frame without.
  for (int i = 0; i < 50; ++i) live->OnFrame(0, channel, ScteFrame(400000LL * (i + 1), {{u"SCTE-104", u"cue A"}}));
  live->OnFrame(0, channel, ScteFrame(0, {}));
  live->OnFrame(0, channel, ScteFrame(0, {{u"SCTE-104", u"cue A"}}));
  // Both strings: SCTE-35 only; a line break becomes a space.
  playlist->OnFrame(0, channel, ScteFrame(1000, {{u"SCTE-104", u"b104"}, {u"SCTE-35", u"line1\r\nline2"}}));
  // The record holds the time of the first of the 50 frames. frame_pts is that time in 90 kHz
  // ticks, from units of 100 ns: 400000 * 9 / 1000 = 3600, and 1000 gives 9. The carriage return
  // and the line feed each become a space, hence two.
  EXPECT_EQ("SCTE-104\tcue A frame_rt=400000 frame_pts=3600\n"
            "SCTE-104\tcue A frame_rt=0 frame_pts=0\n"
            "SCTE-35\tline1  line2 frame_rt=1000 frame_pts=9\n",
            Str(e.Call("EnginePopSCTEInbound")));
  EXPECT_EQ("", Str(e.Call("EnginePopSCTEInbound")));
  // The inbound list keeps its newest 1024 records.
  for (int i = 0; i < 1030; ++i) server.SCTEInboundPush(u"SCTE-35", corvane::win::ToUtf16("m" + std::to_string(i)));
  // A blank kind or a blank text adds no record; if either did, it would stand last and the check
  // for m1029 at the end would fail.
  server.SCTEInboundPush(u" ", u"blank kind");
  server.SCTEInboundPush(u"SCTE-35", u"  ");
  const std::string all = Str(e.Call("EnginePopSCTEInbound"));
  // 1030 records less 1024 places drops the oldest six, m0 to m5, so the text starts at m6.
  EXPECT_EQ(1024, std::count(all.begin(), all.end(), '\n'));
  EXPECT_TRUE(all.starts_with("SCTE-35\tm6\n")) << all.substr(0, 40);
  EXPECT_TRUE(all.ends_with("SCTE-35\tm1029\n"));
  e.Close();
  // Records pushed straight on the server leave no event line; these three came through the sinks.
  // The live source goes by the number in its name, the playlist by its ID.
  EXPECT_EQ(EventLines(e.EventDir()),
            (std::vector<std::string>{"<< Live3 SCTE-104 - cue A frame_rt=400000 frame_pts=3600\r",
                                      "<< Live3 SCTE-104 - cue A frame_rt=0 frame_pts=0\r",
                                      "<< Ch0 SCTE-35 - line1  line2 frame_rt=1000 frame_pts=9\r"}));
  EXPECT_THAT(e.MainLog(), testing::HasSubstr("WARNING !!! SCTE inbound list full"));
}
