// The Atem family on the fake switcher library: the block selector, the connect failures, the
// status record and its text, the inputs, and the callbacks fired from the library's threads.
#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

using corvane::remoting::CallResult;
using corvane::remoting::TextList;
using corvane::test::CallsOf;
using corvane::test::InProcessEngine;
using Calls = std::vector<std::string>;

namespace {

constexpr auto Text = corvane::test::TextOf;

// The value of `key` in a status text.
std::string Field(const std::u16string& status, const std::string& key) {
  const std::string text = corvane::win::ToUtf8(status);
  const size_t at = text.find(" " + key + "=");
  if (at == std::string::npos) return "<none>";
  const size_t from = at + key.size() + 2;
  return text.substr(from, text.find(' ', from) - from);
}

class AtemTest : public ::testing::Test {
 protected:
  void SetUp() override { corvane::test::JournalReset(); }
  static std::u16string Connect(InProcessEngine& e, const char16_t* ip) {
    return Text(e.Call("AtemConnect", {{"IP", std::u16string(ip)}}));
  }
  static std::u16string Status(InProcessEngine& e) { return Text(e.Call("AtemStatusGet")); }
  static CComPtr<IEngineFakeSwitcher> Control() {
    CComPtr<IEngineFakeSwitcher> control;
    CoCreateInstance(CLSID_CBMDSwitcherDiscovery, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IEngineFakeSwitcher),
                     reinterpret_cast<void**>(&control));
    return control;
  }
};

const std::u16string kZero =
    u"Connected=0 ProgramID=0 PreviewID=0 TransitionActive=0 DownStreamKey=0 DownStreamKeyActive=0 "
    u"DownStreamKeyCount=0 DownStreamKeyActiveMask=0 UpStreamKeyCount=0 UpStreamKeyActiveMask=0 MixEffectCount=0 "
    u"MixEffectIndex=0 Generation=0 EventTick=0";

}  // namespace

TEST_F(AtemTest, BlocksFailuresAndStatus) {
  InProcessEngine engine;
  EXPECT_EQ(kZero, Status(engine));
  EXPECT_EQ(u"Mix Effect 2 not available (device has 1).", Connect(engine, u"10.0.0.9|ME=2"));
  EXPECT_EQ(kZero, Status(engine));
  EXPECT_EQ(CallsOf("switcher"), (Calls{"AddCallback()", "RemoveCallback()"}));
  struct Case {
    const char16_t* ip;
    const char16_t* result;
  } failures[] = {{u"fail:cfcd", u"Corrupt Data detected."},
                  {u"fail:cfif", u"Switcher has incompatible firmware."},
                  {u"fail:cfnr", u"No response from Switcher."},
                  {u"fail:cfss", u"Failed to synchronize with Switcher."},
                  {u"fail:cfst", u"Connection to Switcher timed out."},
                  {u"fail:zzzz", u"Connection failed for unknown reason."},
                  {u"broken", u"Driver Connection failed."}};
  for (const Case& c : failures) EXPECT_EQ(std::u16string(c.result), Connect(engine, c.ip));
  EXPECT_EQ(kZero, Status(engine));
  // Success: connected, the generation one up, the followed block and the keys.
  EXPECT_EQ(u"", Connect(engine, u"10.0.0.9;me=3;dsk=2;usk=3|ME=2"));
  const std::u16string status = Status(engine);
  EXPECT_EQ(0u, status.find(u"Connected=-1 ProgramID=1 PreviewID=2 "));
  EXPECT_EQ("1", Field(status, "Generation"));
  EXPECT_EQ("2", Field(status, "MixEffectIndex"));
  EXPECT_EQ("3", Field(status, "MixEffectCount"));
  EXPECT_EQ("2", Field(status, "DownStreamKeyCount"));
  EXPECT_EQ("-1", Field(status, "DownStreamKey"));
  EXPECT_EQ("3", Field(status, "UpStreamKeyCount"));
  EXPECT_EQ(CallsOf("block2"), (Calls{"AddCallback()"}));
  EXPECT_TRUE(CallsOf("block1").empty() || CallsOf("block1") == Calls{"~()"});
  EXPECT_EQ(u"ATEM Fake Production Switcher", Text(engine.Call("AtemDeviceNameGet")));
  EXPECT_EQ(std::get<TextList>(engine.Call("AtemInputsGetList").value),
            (TextList{u"ID=1000 Name=Color+Bars", u"ID=4294967297 Name=Camera+1"}));
  // A selector that is no 32-bit number, or below 1, follows the first block (2^32 + 2 is no
  // block 2); a reconnect counts once.
  for (const char16_t* ip : {u"10.0.0.9;me=2|ME=x", u"10.0.0.9;me=2|ME=0", u"10.0.0.9;me=2|ME=4294967298"}) {
    ASSERT_EQ(u"", Connect(engine, ip));
    EXPECT_EQ("1", Field(Status(engine), "MixEffectIndex"));
  }
  EXPECT_EQ("4", Field(Status(engine), "Generation"));
  // Disconnect: the counters zeroed, the rest kept, the text all zeros.
  corvane::test::JournalReset();
  ASSERT_TRUE(engine.Call("AtemDisconnect").ok);
  EXPECT_EQ(CallsOf("switcher"), (Calls{"RemoveCallback()"}));
  EXPECT_EQ(kZero, Status(engine));
  EXPECT_EQ(u"", Text(engine.Call("AtemDeviceNameGet")));
  EXPECT_FALSE(engine.Call("AtemInputsGetList").ok);
  ASSERT_TRUE(engine.Call("AtemDisconnect").ok);
  engine.Close();
  const std::string log = engine.MainLog();
  EXPECT_THAT(log, testing::HasSubstr(": AtemConnect 10.0.0.9|ME=2\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": AtemDisconnect\r\n"));
}

TEST_F(AtemTest, WithoutTheLibraryEveryConnectSaysSo) {
  InProcessEngine::Options options;
  options.switcherLibrary = false;
  InProcessEngine engine(options);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(u"ATEM Switcher Software 9+ not found.", Connect(engine, u"10.0.0.9"));
  EXPECT_EQ(kZero, Status(engine));
}

TEST_F(AtemTest, CallbacksKeepTheStatus) {
  InProcessEngine engine;
  ASSERT_EQ(u"", Connect(engine, u"10.0.0.9;dsk=2;usk=41"));
  CComPtr<IEngineFakeSwitcher> control = Control();
  ASSERT_TRUE(control);
  const auto generation = [&] { return std::stoi(Field(Status(engine), "Generation")); };
  const int g0 = generation();
  // Program 1000: one step and one latency line with that generation.
  ASSERT_EQ(S_OK, control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypeProgramInputChanged, 1000, 0, 1));
  EXPECT_EQ("1000", Field(Status(engine), "ProgramID"));
  EXPECT_EQ(g0 + 1, generation());
  EXPECT_NE("0", Field(Status(engine), "EventTick"));
  ASSERT_EQ(S_OK, control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypePreviewInputChanged, 7, 0, 1));
  EXPECT_EQ("7", Field(Status(engine), "PreviewID"));
  // Two transition events on their way count once; one that only previews changes nothing; the
  // end counts once.
  control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypeInTransitionChanged, 0.5, 0, 1);
  control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypeInTransitionChanged, 0.6, 0, 1);
  EXPECT_EQ("-1", Field(Status(engine), "TransitionActive"));
  EXPECT_EQ(g0 + 3, generation());
  control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypeInTransitionChanged, 0.7, 1, 1);
  control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypeInTransitionChanged, 0, 0, 1);
  control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypeInTransitionChanged, 0, 0, 1);
  EXPECT_EQ("0", Field(Status(engine), "TransitionActive"));
  EXPECT_EQ(g0 + 4, generation());
  // Downstream key 2 (index 1) on air: bit 1, and the active flag from key 1.
  control->Fire(2, 1, bmdSwitcherKeyEventTypeOnAirChanged, 1, 0, 1);
  EXPECT_EQ("2", Field(Status(engine), "DownStreamKeyActiveMask"));
  EXPECT_EQ("0", Field(Status(engine), "DownStreamKeyActive"));
  control->Fire(2, 0, bmdSwitcherKeyEventTypeOnAirChanged, 1, 0, 1);
  EXPECT_EQ("3", Field(Status(engine), "DownStreamKeyActiveMask"));
  EXPECT_EQ("-1", Field(Status(engine), "DownStreamKeyActive"));
  // Upstream key index 40: no bit, but a step and a line; index 3 sets bit 3.
  const int g1 = generation();
  control->Fire(3, 40, bmdSwitcherKeyEventTypeOnAirChanged, 1, 0, 1);
  control->Fire(3, 3, bmdSwitcherKeyEventTypeOnAirChanged, 1, 0, 1);
  EXPECT_EQ("8", Field(Status(engine), "UpStreamKeyActiveMask"));
  EXPECT_EQ(g1 + 2, generation());
  // The switcher's disconnected event clears the inputs.
  control->Fire(0, 0, bmdSwitcherEventTypeDisconnected, 0, 0, 1);
  EXPECT_EQ("0", Field(Status(engine), "ProgramID"));
  // Four library threads at once while the status is read: each change counted, texts whole.
  const int g2 = generation();
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) {
      const std::u16string s = Status(engine);
      EXPECT_NE(std::string("<none>"), Field(s, "EventTick"));
    }
  });
  for (int round = 0; round < 25; ++round)
    control->Fire(1, 0, bmdSwitcherMixEffectBlockEventTypeProgramInputChanged, 1000 + round, 0, 4);
  reader.join();
  EXPECT_EQ(g2 + 100, generation());
  ASSERT_TRUE(engine.Call("AtemDisconnect").ok);
  engine.Close();
  const std::string log = engine.MainLog();
  const std::string line = "ATEM latency: SDK ProgramChanged ProgramID=1000 Generation=" + std::to_string(g0 + 1) + " Tick=";
  EXPECT_THAT(log, testing::HasSubstr(line));
  EXPECT_THAT(log, testing::HasSubstr("ATEM latency: SDK DSK2 OnAir=1 Generation="));
  EXPECT_THAT(log, testing::HasSubstr("ATEM latency: SDK USK41 OnAir=1 Generation="));
}
