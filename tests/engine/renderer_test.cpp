// The Renderer family on the fake renderer: statistics, settings one or several at a time and the
// property list, the started test, the bounded close, the device, line and keying choices, the
// output format list against the converted format, the format search, and the refused IDs.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::NamedValue;
using corvane::remoting::TextList;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using corvane::test::Narrow;
using Calls = std::vector<std::string>;

namespace {

constexpr auto Id = corvane::test::IdArg;
constexpr auto Str = corvane::test::TextArg;
constexpr auto Text = corvane::test::TextOf;
NamedValue Target(int32_t id) { return {"TargetID", id}; }

const std::string kZeroConvert = "FormatVideoSet(1,vf=0 fcc=00000000 w=0 h=0 rb=0 il=0 ax=0 ay=0 rate=0 st=0)";

class RendererFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }

  // Creates `count` renderers (IDs 0 ..) and forgets what their creation journalled.
  static void CreateRenderers(InProcessEngine& e, int count = 1) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(i, std::get<int32_t>(e.Call("RendererCreate", {Str("Ident", u"")}).value));
    corvane::test::JournalReset();
  }
  static void Set(InProcessEngine& e, const char16_t* key, const char16_t* value, int32_t id = 0) {
    ASSERT_TRUE(e.Call("RendererPropSet", {Id(id), Str("Key", key), Str("Value", value)}).ok) << Narrow(key);
  }
  static std::vector<NamedValue> Search(int32_t w, int32_t h, int32_t ax, int32_t ay, int32_t il, double rate) {
    return {Id(0), {"VideoWidth", w}, {"VideoHeight", h}, {"VideoAspectX", ax}, {"VideoAspectY", ay},
            {"VideoInterlace", il}, {"VideoFrameRate", rate}};
  }
  // The journal lines of renderer 0 without the settings the test itself made.
  static Calls RendererCalls() {
    Calls out;
    for (const std::string& line : CallsOf("engine-renderer-0"))
      if (line.rfind("PropsSet(fake::", 0) != 0) out.push_back(line);
    return out;
  }
};

}  // namespace

TEST_F(RendererFamilyTest, CreateNamesTheObjectAndRegistersItsSink) {
  InProcessEngine engine;
  const CallResult r = engine.Call("RendererCreate", {Str("Ident", u"")});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(0, std::get<int32_t>(r.value));
  EXPECT_EQ(1, std::get<int32_t>(engine.Call("RendererCreate", {Str("Ident", u"main")}).value));
  EXPECT_EQ(corvane::test::JournalLines(),
            (Calls{"renderer#0.ObjectNameSet(engine-renderer-0)", "engine-renderer-0.ObjectCallbackSet(sink,0)",
                   "renderer#1.ObjectNameSet(main)", "main.ObjectCallbackSet(sink,1)"}));
  engine.Close();
  EXPECT_THAT(engine.ObjectLog("renderer-1"), testing::HasSubstr(": RendererCreate main\r\n"));
}

TEST_F(RendererFamilyTest, StatisticsOnlyOfARunningRendererWithAVideoFormat) {
  InProcessEngine engine;
  CreateRenderers(engine);
  const auto stats = [&](int32_t id) {
    const CallResult r = engine.Call("RendererStatsGet", {Id(id)});
    EXPECT_TRUE(r.ok) << r.error;  // never an error reply, not even past the table
    return Text(r);
  };
  Set(engine, u"stat::video", u"1920x1080 25i UYVY");
  EXPECT_EQ(u"", stats(0));  // stopped
  Set(engine, u"fake::state", u"3");
  Set(engine, u"stat::video", u"");
  EXPECT_EQ(u"", stats(0));  // running without a format
  EXPECT_EQ(u"", stats(1));
  EXPECT_EQ(u"", stats(-1));

  const std::pair<const char16_t*, const char16_t*> values[] = {
      {u"stat::video", u"1920x1080 25i UYVY"}, {u"stat::elapsed", u"12,5 s"}, {u"stat::fps_avg", u"25.01"},
      {u"stat::fps_desired", u"25"},           {u"stat::skipped", u"2"},      {u"stat::jitter", u"0.3"},
      {u"stat::buffer.current", u"4"},         {u"stat::v_colors", u"BT.709"}, {u"stat::v_hdr", u""},
      {u"stat::audio", u"48000 Hz 16 ch"}};
  for (const auto& [key, value] : values) Set(engine, key, value);
  EXPECT_EQ(u"VideoFormat=1920x1080+25i+UYVY Elapsed=12,5 s FPSAverage=25.01 FPSDesired=25 Skipped=2 Jitter=0.3 "
            u"Buffer=4 Colors=BT.709 HDR= AudioFormat=48000+Hz+16+ch",
            stats(0));
}

TEST_F(RendererFamilyTest, SeveralSettingsAtOnceUnderANodeAndTheirRemoval) {
  InProcessEngine engine;
  CreateRenderers(engine);
  struct Case {
    const char* op;
    const char16_t* params;
    const char16_t* node;
    Calls calls;
  } cases[] = {
      {"RendererPropSetMultiple", u"a=1 b=2", u"", {"PropsSet(a,1)", "PropsSet(b,2)"}},
      {"RendererPropSetMultiple", u"a=1 b=2", u"output", {"PropsSet(output::a,1)", "PropsSet(output::b,2)"}},
      {"RendererPropSetMultiple", u"a=1=2 a c=3", u"", {"PropsSet(c,3)"}},
      {"RendererPropSetMultiple", u"   ", u"output", {}},
      {"RendererPropClearMultiple", u"a= b=x", u"", {"PropsRemove(a)", "PropsRemove(b)"}},
      {"RendererPropClearMultiple", u"k", u"", {}},
      {"RendererPropClearMultiple", u"k=1", u"n", {"PropsRemove(n::k)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.params));
    corvane::test::JournalReset();
    ASSERT_TRUE(engine.Call(c.op, {Id(0), Str("Params", c.params), Str("Node", c.node)}).ok);
    EXPECT_EQ(c.calls, CallsOf("engine-renderer-0"));
  }
  EXPECT_EQ(u"2", Text(engine.Call("RendererPropGet", {Id(0), Str("Key", u"output::b")})));
  EXPECT_EQ(u"", Text(engine.Call("RendererPropGet", {Id(0), Str("Key", u"never.set")})));
  Set(engine, u"srt.passphrase", u"hush");
  engine.Close();
  const std::string log = engine.ObjectLog("renderer-0");
  EXPECT_THAT(log, testing::HasSubstr(": RendererPropSetMultiple a=1=2 a c=3\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": RendererPropSetMultiple    \r\n"));  // blanks only: the line alone
  EXPECT_THAT(log, testing::HasSubstr(": RendererPropClearMultiple a= b=x\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": RendererPropSet srt.passphrase ***\r\n"));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("hush")));
}

TEST_F(RendererFamilyTest, ThePropertyListEncodesNamesAndValues) {
  InProcessEngine engine;
  CreateRenderers(engine);
  CallResult r = engine.Call("RendererPropGetList", {Id(0)});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(TextList{}, std::get<TextList>(r.value));
  Set(engine, u"a", u"1 2");
  Set(engine, u"b&c", u"x=y");
  Set(engine, u"node::inner", u"not top level");
  corvane::test::JournalReset();
  r = engine.Call("RendererPropGetList", {Id(0)});
  EXPECT_EQ((TextList{u"Param=a Value=1+2", u"Param=b%26c Value=x%3Dy"}), std::get<TextList>(r.value));
  // The empty node name selects the top level.
  EXPECT_EQ(CallsOf("engine-renderer-0"), (Calls{"PropsGetCount()", "PropsGetByIndex(,0)", "PropsGetByIndex(,1)"}));
}

TEST_F(RendererFamilyTest, StartedTestByStateAndElapsedTime) {
  struct Case {
    const char16_t* state;
    const char16_t* video;
    const char16_t* elapsed;
    int32_t timeout;
    bool started;
  } cases[] = {
      {u"1", u"v", u"1", 0, false},  {u"2", u"v", u"1", 5, false},   {u"3", u"", u"", 0, true},
      {u"3", u"", u"", -1, true},    {u"3", u"", u"1", 5, false},    {u"3", u"v", u"7.5", 5, false},
      {u"3", u"v", u"2,5", 5, true}, {u"3", u"v", u"2.5", 5, true},  {u"3", u"v", u" 5 ", 5, true},
      {u"3", u"v", u"", 5, true},    {u"3", u"v", u"", 2, false},    {u"3", u"v", u"soon", 2, false},
  };
  // Either decimal separator reads whatever the engine's region.
  for (const std::locale& locale : {std::locale::classic(), corvane::test::CommaLocale()}) {
    InProcessEngine::Options options;
    options.locale = locale;
    InProcessEngine engine(options);
    CreateRenderers(engine);
    for (const Case& c : cases) {
      SCOPED_TRACE(Narrow(std::u16string(c.state) + u" " + c.video + u" " + c.elapsed) + " " + std::to_string(c.timeout));
      Set(engine, u"fake::state", c.state);
      Set(engine, u"stat::video", c.video);
      Set(engine, u"stat::elapsed", c.elapsed);
      const CallResult r = engine.Call("RendererIsStarted", {Id(0), {"Timeout", c.timeout}});
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(c.started, std::get<bool>(r.value));
    }
  }
}

TEST_F(RendererFamilyTest, ACloseWaitsForTheClosedStateAndHalfASecondMore) {
  std::mutex lock;
  std::vector<std::chrono::milliseconds> waits;
  InProcessEngine::Options options;
  options.wait = [&](std::chrono::milliseconds ms) {
    std::lock_guard hold(lock);
    waits.push_back(ms);
  };
  InProcessEngine engine(options);
  CreateRenderers(engine);
  Set(engine, u"fake::state", u"3");
  Set(engine, u"fake::closed_on_poll", u"3");
  corvane::test::JournalReset();
  {
    std::lock_guard hold(lock);
    waits.clear();
  }
  ASSERT_TRUE(engine.Call("RendererClose", {Id(0)}).ok);
  {
    std::lock_guard hold(lock);
    // Two polls 200 ms apart before the closed one, then 500 ms; the engine's other pauses (its main
    // loop's) are shorter.
    EXPECT_EQ(2, std::count(waits.begin(), waits.end(), std::chrono::milliseconds(200)));
    EXPECT_EQ(1, std::count(waits.begin(), waits.end(), std::chrono::milliseconds(500)));
  }
  EXPECT_EQ(RendererCalls(), (Calls{"ObjectClose()", "ObjectStateGet()", "ObjectStateGet()", "ObjectStateGet()"}));
  // The slot keeps the closed object with its callback.
  EXPECT_TRUE(engine.Call("RendererPropGet", {Id(0), Str("Key", u"k")}).ok);
  engine.Close();
  EXPECT_THAT(engine.ObjectLog("renderer-0"), testing::HasSubstr(": RendererClose\r\n"));
}

TEST_F(RendererFamilyTest, DevicesLinesAndKeyingByPosition) {
  InProcessEngine engine;
  CreateRenderers(engine, 6);
  const auto list = [&](const char* op, int32_t id = 0) { return std::get<TextList>(engine.Call(op, {Id(id)}).value); };
  EXPECT_EQ(list("RendererDeviceGetList"), (TextList{u"DTA-2154 Port 1", u"NDI Out", u"Audio Only"}));
  EXPECT_EQ(list("RendererDeviceGetLineList"), (TextList{u"SDI 1", u"SDI 2", u"SDI 3"}));
  EXPECT_EQ(list("RendererDeviceGetKeyingList", 5), (TextList{u"disable", u"internal", u"external"}));

  struct Case {
    const char* op;
    int32_t target;
    Calls calls;
  } cases[] = {
      {"RendererDeviceSet", 1, {"DeviceGetByIndex(0,renderer,1)", "DeviceSet(renderer,NDI Out,)"}},
      // A position past the list: the renderer is asked, and an empty name is what it gave.
      {"RendererDeviceSet", 7, {"DeviceGetByIndex(0,renderer,7)", "DeviceSet(renderer,,)"}},
      {"RendererDeviceSetLine", 1, {"DeviceGetByIndex(0,renderer::line-out,1)", "DeviceSet(renderer::line-out,SDI 2,)"}},
      {"RendererDeviceSetKeying", 0, {"DeviceSet(renderer::keying,disable,)"}},
      {"RendererDeviceSetKeying", -3, {"DeviceSet(renderer::keying,disable,)"}},
      {"RendererDeviceSetKeying", 2, {"DeviceGetByIndex(0,renderer::keying,2)", "DeviceSet(renderer::keying,external,)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.target));
    corvane::test::JournalReset();
    ASSERT_TRUE(engine.Call(c.op, {Id(5), Target(c.target)}).ok);
    EXPECT_EQ(c.calls, CallsOf("engine-renderer-5"));
  }
  // After a choice that selected nothing the renderer still answers.
  EXPECT_EQ(list("RendererDeviceGetList", 5).size(), 3u);
  engine.Close();
  const std::string log = engine.ObjectLog("renderer-5");
  EXPECT_THAT(log, testing::HasSubstr(": RendererDeviceSetLine 5 1\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": RendererDeviceSetKeying -3\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": RendererDeviceSet 7\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": RendererDeviceGetList\r\n"));
  EXPECT_THAT(log, testing::Not(testing::HasSubstr("RendererDeviceGetKeyingList")));
  EXPECT_THAT(engine.ObjectLog("renderer-0"), testing::HasSubstr(": RendererDeviceGetLineList\r\n"));
}

TEST_F(RendererFamilyTest, OutputFormatChoiceClearsTheConversionFirst) {
  InProcessEngine engine;
  CreateRenderers(engine);
  EXPECT_EQ(std::get<TextList>(engine.Call("RendererVideoFormatGetList", {Id(0)}).value),
            (TextList{u"1080p 29.97", u"PAL", u"1080i 25", u"1080p 25", u"720p 50"}));
  struct Case {
    int32_t target;
    const char16_t* colorSpace;
    const char* output;
  } cases[] = {
      {-1, u"auto", "3,vf=0 fcc=00000000 w=0 h=0 rb=0 il=0 ax=0 ay=0 rate=0 st=0"},
      {-1, u"UYVY", "3,vf=0 fcc=59565955 w=0 h=0 rb=0 il=0 ax=0 ay=0 rate=0 st=0"},
      {4, u"", "3,vf=8 fcc=30313276 w=1280 h=720 rb=0 il=3 ax=16 ay=9 rate=50 st=1"},
      {2, u"auto", "3,vf=5 fcc=00000000 w=1920 h=1080 rb=0 il=1 ax=16 ay=9 rate=25 st=1"},
      {2, u"v210", "3,vf=5 fcc=30313276 w=1920 h=1080 rb=0 il=1 ax=16 ay=9 rate=25 st=1"},
      {2, u"uyvy", "3,vf=5 fcc=59565955 w=1920 h=1080 rb=0 il=1 ax=16 ay=9 rate=25 st=1"},
      {9, u"", "3,vf=0 fcc=00000000 w=0 h=0 rb=0 il=0 ax=0 ay=0 rate=0 st=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + " " + Narrow(c.colorSpace));
    corvane::test::JournalReset();
    ASSERT_TRUE(engine.Call("RendererVideoFormatSet", {Id(0), Target(c.target), Str("sColorSpace", c.colorSpace)}).ok);
    EXPECT_EQ(CallsOf("engine-renderer-0"), (Calls{kZeroConvert, std::string("FormatVideoSet(") + c.output + ")"}));
  }
  engine.Close();
  EXPECT_THAT(engine.ObjectLog("renderer-0"), testing::HasSubstr(": RendererVideoFormatSet -1 auto\r\n"));
}

TEST_F(RendererFamilyTest, DescriptionsAndCustomFormatsAreOfTheConvertedFormat) {
  InProcessEngine::Options options;
  options.locale = corvane::test::CommaLocale();
  InProcessEngine engine(options);
  CreateRenderers(engine);
  const auto props = [&](int32_t target) {
    return Text(engine.Call("RendererVideoFormatPropsGet", {Id(0), Target(target)}));
  };
  // Entry 2 of the convert list (output entry 2 is 1080i).
  EXPECT_EQ(u" VideoWidth=720 VideoHeight=480 VideoFrameRate=30 VideoAspectX=4 VideoAspectY=3 VideoInterlace=2 "
            u"VideoScaleType=1 VideoColorSpace=YUY2",
            props(2));
  // A pixel format without a name ends the text with an empty colour space; a position past the
  // list reads the zero record.
  const std::u16string zero = u" VideoWidth=0 VideoHeight=0 VideoFrameRate=0 VideoAspectX=0 VideoAspectY=0 "
                              u"VideoInterlace=0 VideoScaleType=0 VideoColorSpace=";
  EXPECT_EQ(zero, props(0));
  EXPECT_EQ(zero, props(99));
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("RendererVideoFormatCustomSet",
                          {Id(0), {"VideoWidth", int32_t(1280)}, {"VideoHeight", int32_t(720)}, {"VideoFPS", 59.94},
                           {"VideoInterlace", int32_t(3)}, {"VideoAspectX", int32_t(16)}, {"VideoAspectY", int32_t(9)},
                           Str("sColorSpace", u"RGB32")})
                  .ok);
  EXPECT_EQ(CallsOf("engine-renderer-0"),
            (Calls{kZeroConvert, "FormatVideoSet(1,vf=0 fcc=E436EB7E w=1280 h=720 rb=0 il=3 ax=16 ay=9 rate=59.94 st=0)"}));
  // -1: the current converted format.
  EXPECT_EQ(u" VideoWidth=1280 VideoHeight=720 VideoFrameRate=59,94 VideoAspectX=16 VideoAspectY=9 VideoInterlace=3 "
            u"VideoScaleType=0 VideoColorSpace=RGB32",
            props(-1));
  engine.Close();
  const std::string log = engine.ObjectLog("renderer-0");
  EXPECT_THAT(log, testing::HasSubstr(": RendererVideoFormatPropsGet -1\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": RendererVideoFormatCustomSet 1280 720 59,94 3 16 9 RGB32\r\n"));
}

TEST_F(RendererFamilyTest, FormatSearchGivesTheOneBasedPosition) {
  InProcessEngine engine;
  CreateRenderers(engine);
  struct Case {
    int32_t w, h, ax, ay, il;
    double rate;
    int32_t found;
  } cases[] = {
      {1920, 1080, -1, -1, -1, 25.0, 3},  // 29.97 truncates to 29: not the first entry
      {1920, 1080, -1, -1, 3, 25.0, 4},   {1920, 1080, -1, -1, -1, 29.0, 1}, {-1, -1, -1, -1, -1, -1.0, 1},
      {720, 576, 4, 3, 1, 25.9, 2},       {-1, -1, 16, 9, -1, 50.0, 5},      {640, 480, -1, -1, -1, -1.0, 0},
      {1920, 1080, 4, 3, -1, -1.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + std::to_string(c.rate));
    const CallResult r = engine.Call("RendererVideoFormatGet", Search(c.w, c.h, c.ax, c.ay, c.il, c.rate));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.found, std::get<int32_t>(r.value));
  }
  Set(engine, u"fake::outputs", u"0");
  EXPECT_EQ(0, std::get<int32_t>(engine.Call("RendererVideoFormatGet", Search(-1, -1, -1, -1, -1, -1.0)).value));
  EXPECT_EQ(TextList{}, std::get<TextList>(engine.Call("RendererVideoFormatGetList", {Id(0)}).value));
}

TEST_F(RendererFamilyTest, SourcesAndRefusedIds) {
  InProcessEngine engine;
  CreateRenderers(engine);
  ASSERT_TRUE(engine.Call("PlaylistCreate", {Str("Ident", u"")}).ok);
  ASSERT_TRUE(engine.Call("PlaylistClose", {Id(0)}).ok);
  corvane::test::JournalReset();
  // A closed playlist stays in its slot and is passed on.
  ASSERT_TRUE(engine.Call("RendererStartPlaylist", {Id(0), Target(0)}).ok);
  EXPECT_EQ(RendererCalls(), (Calls{"ObjectStart(source)"}));
  for (const char* op : {"RendererStartPlaylist", "RendererStartMixer"})
    for (int32_t target : {1, -1}) EXPECT_FALSE(engine.Call(op, {Id(0), Target(target)}).ok) << op << " " << target;
  EXPECT_EQ(RendererCalls(), (Calls{"ObjectStart(source)"}));

  const std::vector<std::pair<const char*, std::vector<NamedValue>>> ops = {
      {"RendererClose", {}},
      {"RendererPropGetList", {}},
      {"RendererPropSet", {Str("Key", u"k"), Str("Value", u"v")}},
      {"RendererPropSetMultiple", {Str("Params", u"a=1"), Str("Node", u"")}},
      {"RendererPropClearMultiple", {Str("Params", u"a=1"), Str("Node", u"")}},
      {"RendererPropGet", {Str("Key", u"k")}},
      {"RendererStartPlaylist", {Target(0)}},
      {"RendererStartMixer", {Target(0)}},
      {"RendererIsStarted", {{"Timeout", int32_t(0)}}},
      {"RendererDeviceGetList", {}},
      {"RendererDeviceSet", {Target(0)}},
      {"RendererDeviceGetLineList", {}},
      {"RendererDeviceSetLine", {Target(0)}},
      {"RendererDeviceGetKeyingList", {}},
      {"RendererDeviceSetKeying", {Target(0)}},
      {"RendererVideoFormatGetList", {}},
      {"RendererVideoFormatPropsGet", {Target(0)}},
      {"RendererVideoFormatSet", {Target(0), Str("sColorSpace", u"")}},
      {"RendererVideoFormatCustomSet",
       {{"VideoWidth", int32_t(1)}, {"VideoHeight", int32_t(1)}, {"VideoFPS", 1.0}, {"VideoInterlace", int32_t(0)},
        {"VideoAspectX", int32_t(0)}, {"VideoAspectY", int32_t(0)}, Str("sColorSpace", u"")}},
      {"RendererVideoFormatGet",
       {{"VideoWidth", int32_t(-1)}, {"VideoHeight", int32_t(-1)}, {"VideoAspectX", int32_t(-1)},
        {"VideoAspectY", int32_t(-1)}, {"VideoInterlace", int32_t(-1)}, {"VideoFrameRate", -1.0}}},
  };
  corvane::test::JournalReset();
  for (int32_t bad : {1, -1, 70000}) {
    for (const auto& [op, args] : ops) {
      std::vector<NamedValue> values = {Id(bad)};
      values.insert(values.end(), args.begin(), args.end());
      const CallResult r = engine.Call(op, values);
      EXPECT_FALSE(r.ok) << op << " " << bad;
      EXPECT_THAT(r.error, testing::HasSubstr("renderer")) << op;
    }
  }
  EXPECT_TRUE(corvane::test::JournalLines().empty());
}
