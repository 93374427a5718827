// The Renderer family on the renderer of Corvane.Renderer.x64 (the engine's own class table) over
// the DekTec module on the simulated kit: its output device, lines and keying, its output format
// list and the search in it, the converted format, its settings, and sources that give it nothing
// to play. The kit's channel lock is shared between processes, so these run one at a time.
#include <chrono>
#include <unistd.h>

#include "DtKitControl.h"
#include "EngineTestSupport.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/utf.h"
#include "windows.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::InProcessEngine;

namespace {

constexpr auto Id = corvane::test::IdArg;
constexpr auto Str = corvane::test::TextArg;
constexpr auto Text = corvane::test::TextOf;
NamedValue Target(int32_t id) { return {"TargetID", id}; }

std::vector<NamedValue> Search(int32_t w, int32_t h, int32_t il, double rate) {
  return {Id(0), {"VideoWidth", w}, {"VideoHeight", h}, {"VideoAspectX", int32_t(-1)}, {"VideoAspectY", int32_t(-1)},
          {"VideoInterlace", il}, {"VideoFrameRate", rate}};
}

double SecondsOf(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Holds the lock of channel 0 of the fixture's card, as an engine playing it does, until told to end.
CORVANE_CHILD_MAIN(holdDekTecChannel) {
  HANDLE lock = CreateEventW(nullptr, FALSE, FALSE, u"_DTLock_DT 1234567-Ch0");
  corvane::test::ChildSend(lock && GetLastError() != ERROR_ALREADY_EXISTS ? "held" : "not held");
  std::string line;
  corvane::test::ChildReceive(&line);
  return 0;
}

class RendererModuleRealClock : public ::testing::Test {
 protected:
  void SetUp() override {
    corvane::test::JournalReset();
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(
        "{\"clock\":\"real\",\"cards\":[{\"category\":0,\"serial\":1234567,\"type\":2154,\"subtype\":0,"
        "\"channels\":[{\"index\":0,\"port\":1,\"out\":true,\"output\":{\"standard\":61}}]}]}",
        &error))
        << error;
  }
  void TearDown() override { DtKit::DtKitConfigure(""); }

  // The engine with the real renderer and frame factory (playlists and files stay the fakes), and
  // its renderer 0.
  static std::unique_ptr<InProcessEngine> Engine() {
    InProcessEngine::Options options;
    options.fakeRenderers = false;
    options.fakeFactory = false;
    auto engine = std::make_unique<InProcessEngine>(options);
    const CallResult r = engine->Call("RendererCreate", {Str("Ident", u"")});
    EXPECT_TRUE(r.ok) << r.error;
    return engine;
  }
  static TextList List(InProcessEngine& e, const char* op) {
    const CallResult r = e.Call(op, {Id(0)});
    EXPECT_TRUE(r.ok) << op << ": " << r.error;
    return r.ok ? std::get<TextList>(r.value) : TextList{};
  }
};

}  // namespace

TEST_F(RendererModuleRealClock, TheDekTecOutputItsLinesAndKeying) {
  auto engine = Engine();
  EXPECT_EQ(List(*engine, "RendererDeviceGetList"), (TextList{u"DekTec DTA-2154 Ch 0"}));
  ASSERT_TRUE(engine->Call("RendererDeviceSet", {Id(0), Target(0)}).ok);
  // The simulated card offers neither line nor keying choices; the lists answer empty.
  EXPECT_EQ(List(*engine, "RendererDeviceGetLineList"), TextList{});
  EXPECT_EQ(List(*engine, "RendererDeviceGetKeyingList"), TextList{});
  EXPECT_TRUE(engine->Call("RendererDeviceSetKeying", {Id(0), Target(0)}).ok);
  EXPECT_TRUE(engine->Call("RendererDeviceSetLine", {Id(0), Target(0)}).ok);
  // A position past the list selects nothing, and the renderer goes on answering and choosing.
  EXPECT_TRUE(engine->Call("RendererDeviceSet", {Id(0), Target(5)}).ok);
  EXPECT_EQ(List(*engine, "RendererDeviceGetList"), (TextList{u"DekTec DTA-2154 Ch 0"}));
  EXPECT_TRUE(engine->Call("RendererDeviceSet", {Id(0), Target(0)}).ok);
  EXPECT_TRUE(engine->Call("RendererPropSet", {Id(0), Str("Key", u"max_buffers"), Str("Value", u"5")}).ok);
  EXPECT_EQ(u"5", Text(engine->Call("RendererPropGet", {Id(0), Str("Key", u"max_buffers")})));
}

TEST_F(RendererModuleRealClock, OutputFormatsTheSearchAndTheConvertedFormat) {
  auto engine = Engine();
  const TextList formats = List(*engine, "RendererVideoFormatGetList");
  ASSERT_GT(formats.size(), 20u);
  EXPECT_EQ(u"<Auto/Not Specified>", formats[0]);
  const auto find = [&](int32_t il, double rate) {
    const CallResult r = engine->Call("RendererVideoFormatGet", Search(1920, 1080, il, rate));
    EXPECT_TRUE(r.ok) << r.error;
    return r.ok ? std::get<int32_t>(r.value) : -1;
  };
  // The first 1080-line format at 25 is progressive; 1080i50 is found by its field order.
  const int32_t any = find(-1, 25.0), interlaced = find(eVxI_Field1First, 25.0);
  ASSERT_GT(any, 0);
  ASSERT_GT(interlaced, any);
  EXPECT_EQ(0u, formats[static_cast<size_t>(any - 1)].rfind(u"HD1080-25p ", 0)) << corvane::test::Narrow(formats[any - 1]);
  EXPECT_EQ(0u, formats[static_cast<size_t>(interlaced - 1)].rfind(u"HD1080-50i ", 0));
  EXPECT_EQ(0, find(-1, 7.0));
  EXPECT_TRUE(engine->Call("RendererVideoFormatSet", {Id(0), Target(interlaced - 1), Str("sColorSpace", u"")}).ok);

  // The converted format: cleared by the choice above, set by a custom format.
  const std::u16string none =
      u" VideoWidth=0 VideoHeight=0 VideoFrameRate=0 VideoAspectX=0 VideoAspectY=0 VideoInterlace=0 VideoScaleType=0 "
      u"VideoColorSpace=";
  EXPECT_EQ(none, Text(engine->Call("RendererVideoFormatPropsGet", {Id(0), Target(-1)})));
  EXPECT_EQ(none, Text(engine->Call("RendererVideoFormatPropsGet", {Id(0), Target(100000)})));  // past the list
  ASSERT_TRUE(engine->Call("RendererVideoFormatCustomSet",
                           {Id(0), {"VideoWidth", int32_t(1280)}, {"VideoHeight", int32_t(720)}, {"VideoFPS", 50.0},
                            {"VideoInterlace", int32_t(3)}, {"VideoAspectX", int32_t(16)},
                            {"VideoAspectY", int32_t(9)}, Str("sColorSpace", u"UYVY")})
                  .ok);
  EXPECT_EQ(u" VideoWidth=1280 VideoHeight=720 VideoFrameRate=50 VideoAspectX=16 VideoAspectY=9 VideoInterlace=3 "
            u"VideoScaleType=0 VideoColorSpace=UYVY",
            Text(engine->Call("RendererVideoFormatPropsGet", {Id(0), Target(-1)})));
}

TEST_F(RendererModuleRealClock, SettingsAndTheirList) {
  auto engine = Engine();
  const TextList props = List(*engine, "RendererPropGetList");
  EXPECT_NE(props.end(), std::find(props.begin(), props.end(), u"Param=rate_control Value=1"));
  ASSERT_TRUE(engine->Call("RendererPropSetMultiple",
                           {Id(0), Str("Params", u"overlay_rms=true bad max_buffers=6 extra=1"), Str("Node", u"")})
                  .ok);
  EXPECT_EQ(u"6", Text(engine->Call("RendererPropGet", {Id(0), Str("Key", u"max_buffers")})));
  EXPECT_EQ(u"true", Text(engine->Call("RendererPropGet", {Id(0), Str("Key", u"overlay_rms")})));
  const auto listed = [&](const char16_t* entry) {
    const TextList now = List(*engine, "RendererPropGetList");
    return std::find(now.begin(), now.end(), entry) != now.end();
  };
  EXPECT_EQ(u"1", Text(engine->Call("RendererPropGet", {Id(0), Str("Key", u"extra")})));
  ASSERT_TRUE(engine->Call("RendererPropClearMultiple", {Id(0), Str("Params", u"extra=x"), Str("Node", u"")}).ok);
  EXPECT_EQ(u"", Text(engine->Call("RendererPropGet", {Id(0), Str("Key", u"extra")})));
  EXPECT_TRUE(listed(u"Param=overlay_rms Value=true"));
}

TEST_F(RendererModuleRealClock, SourcesThatGiveNothingToPlayNeitherHangNorReportStatistics) {
  auto engine = Engine();
  EXPECT_EQ(u"", Text(engine->Call("RendererStatsGet", {Id(0)})));
  EXPECT_FALSE(std::get<bool>(engine->Call("RendererIsStarted", {Id(0), {"Timeout", int32_t(0)}}).value));
  // A playlist ID past the table is refused before the renderer is touched.
  EXPECT_FALSE(engine->Call("RendererStartPlaylist", {Id(0), Target(0)}).ok);
  EXPECT_FALSE(engine->Call("RendererStartMixer", {Id(0), Target(3)}).ok);

  ASSERT_TRUE(engine->Call("PlaylistCreate", {Str("Ident", u"")}).ok);
  ASSERT_TRUE(engine->Call("PlaylistClose", {Id(0)}).ok);
  // A closed playlist: the start returns, the renderer reports no frames, and the close is bounded.
  EXPECT_LT(SecondsOf([&] { EXPECT_TRUE(engine->Call("RendererStartPlaylist", {Id(0), Target(0)}).ok); }), 5.0);
  EXPECT_EQ(u"", Text(engine->Call("RendererStatsGet", {Id(0)})));
  EXPECT_FALSE(std::get<bool>(engine->Call("RendererIsStarted", {Id(0), {"Timeout", int32_t(5)}}).value));
  EXPECT_LT(SecondsOf([&] { EXPECT_TRUE(engine->Call("RendererClose", {Id(0)}).ok); }), 5.0);
  // Closed, it stays in its slot and answers.
  EXPECT_TRUE(engine->Call("RendererPropGet", {Id(0), Str("Key", u"max_buffers")}).ok);
  EXPECT_FALSE(std::get<bool>(engine->Call("RendererIsStarted", {Id(0), {"Timeout", int32_t(0)}}).value));
}

TEST_F(RendererModuleRealClock, AnOutputThatAnotherProcessHoldsIsRefusedWhenChosenAndWhenStarted) {
  auto engine = Engine();
  ASSERT_TRUE(engine->Call("PlaylistCreate", {Str("Ident", u"")}).ok);
  const auto started = [&] {
    return std::get<bool>(engine->Call("RendererIsStarted", {Id(0), {"Timeout", int32_t(0)}}).value);
  };
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("holdDekTecChannel"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("held", line);
  // The answers and the renderer's log name the child: "process <pid> (<this test program>)".
  char self[4096] = {};
  const ssize_t size = readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string exe(self, size > 0 ? static_cast<size_t>(size) : 0);
  const std::string holder = "process " + std::to_string(child.Pid()) + " (" + exe.substr(exe.rfind('/') + 1) + ")";
  const std::pair<const char*, std::string> refusals[] = {
      {"RendererDeviceSet", "Cannot select the output: its channel is in use by " + holder + " (80070964)"},
      {"RendererStartPlaylist", "Cannot start the renderer: its channel is in use by " + holder + " (80070964)"},
  };
  for (const auto& [op, text] : refusals) {
    const CallResult r = engine->Call(op, {Id(0), Target(0)});
    EXPECT_FALSE(r.ok) << op;
    EXPECT_THAT(r.error, testing::HasSubstr(text)) << op;
  }
  EXPECT_FALSE(started());

  ASSERT_TRUE(child.WriteLine("end"));
  EXPECT_EQ(0, child.Wait());
  EXPECT_TRUE(engine->Call("RendererDeviceSet", {Id(0), Target(0)}).ok);
  const CallResult start = engine->Call("RendererStartPlaylist", {Id(0), Target(0)});
  EXPECT_TRUE(start.ok) << start.error;
  EXPECT_TRUE(started());
  EXPECT_TRUE(engine->Call("RendererClose", {Id(0)}).ok);
  engine->Close();
  const std::string log = engine->ObjectLog("renderer-0");
  for (const auto& [op, text] : refusals) EXPECT_THAT(log, testing::HasSubstr(": " + text + "\r\n")) << op;
}
