// The pass of a sent frame through the plug-in list: order, the in-place rule with and without
// "plugins.optimization", remote plug-ins and frames of other processes, dropping unreachable
// plug-ins, stopping on failure, the built-in overlays, statistics and the list lock.
#include <thread>

#include "../Base/LogCapture.h"
#include "plugins_objects.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::U16Eq;
using namespace plugins_test;

class PluginsPass : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Factory(), nullptr) << "no frame factory";
    host_ = MakeHost();
    input_ = MakeFrame();
    ASSERT_NE(input_, nullptr);
  }

  TestPlugin* Add(const char16_t* name) {
    CComPtr<TestPlugin> plugin = TestPlugin::Make(name, &journal_);
    EXPECT_HR(S_OK, host_->PluginsAdd(plugin->Unk(), 10 + static_cast<LONGLONG>(plugins_.size())));
    plugins_.push_back(plugin);
    return plugin;
  }
  // A, B, C added in this order (user values 10, 11, 12).
  void Three() {
    for (const char16_t* name : {u"A", u"B", u"C"}) Add(name);
  }
  TestPlugin* P(size_t index) { return plugins_[index]; }
  HRESULT Pass(IUnknown* frame) {
    result_.Release();
    return host_->Plugins_OnMediaReceive(host_->GetUnknown(), frame, &result_);
  }
  // Per receive call: plug-in name, and "*" when it was called in place.
  std::u16string Receives() {
    std::u16string out;
    for (const auto& c : journal_.Of(u"receive"))
      out += (out.empty() ? u"" : u",") + c.plugin + (c.resultPlace ? u"" : u"*");
    return out;
  }

  Journal journal_;
  CComPtr<CComObject<CTestHost>> host_;
  std::vector<CComPtr<TestPlugin>> plugins_;
  CComPtr<IUnknown> input_;
  CComPtr<IVxFrame_I> result_;
};

TEST_F(PluginsPass, EmptyListGivesTheInputFrameAndWritesStatistics) {
  EXPECT_HR(S_FALSE, Pass(input_));
  EXPECT_TRUE(Same(result_, input_));
  EXPECT_THAT(host_->Get(u"stat::plugins.count"), U16Eq(u"0"));
  const std::u16string perf = host_->Get(u"stat::plugins.perf");
  EXPECT_EQ(perf.rfind(u"Avg:", 0), 0u) << corvane::test::Narrow(perf);
  EXPECT_NE(perf.find(u"fps) Min:"), std::u16string::npos) << corvane::test::Narrow(perf);
  EXPECT_NE(perf.find(u"(msec)"), std::u16string::npos) << corvane::test::Narrow(perf);
  EXPECT_EQ(host_->m_avgPass.Stat(nullptr, nullptr, nullptr, nullptr), 1);
}

TEST_F(PluginsPass, NewestPluginSeesTheFrameFirst) {
  ASSERT_HR(S_OK, host_->Set(u"plugins.optimization", u"false"));
  Three();
  EXPECT_HR(S_OK, Pass(input_));
  // Without the optimisation every plug-in returns a copy.
  EXPECT_EQ(Receives(), u"C,B,A");
  const auto calls = journal_.Of(u"receive");
  EXPECT_EQ(calls[0].user, 12);
  EXPECT_EQ(calls[2].user, 10);
  EXPECT_EQ(calls[0].sender, host_->GetUnknown());
  EXPECT_TRUE(Same(calls[0].frame, input_));
  EXPECT_FALSE(Same(calls[1].frame, input_));
  EXPECT_THAT(Trail(result_), U16Eq(u"C,B,A"));
  EXPECT_THAT(Trail(input_), U16Eq(u""));  // the caller's frame is left as it was
  EXPECT_THAT(host_->Get(u"stat::plugins.count"), U16Eq(u"3"));
}

TEST_F(PluginsPass, OptimizationDrawsInPlaceOnceTheFrameIsOwned) {
  Three();
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(Receives(), u"C,B*,A*");
  const auto calls = journal_.Of(u"receive");
  EXPECT_TRUE(Same(calls[0].frame, input_));
  EXPECT_TRUE(Same(calls[1].frame, calls[2].frame));
  EXPECT_TRUE(Same(result_, calls[1].frame));  // C's copy, drawn on by B and A
  EXPECT_THAT(Trail(result_), U16Eq(u"C,B,A"));
  EXPECT_THAT(Trail(input_), U16Eq(u""));
}

TEST_F(PluginsPass, InputFrameIsNeverGivenInPlace) {
  // Plug-ins that give nothing back leave the input frame current: each gets a result place.
  Three();
  for (auto& p : plugins_) p->m_bReturnsNew = false;
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(Receives(), u"C,B,A");
  EXPECT_TRUE(Same(result_, input_));
}

TEST_F(PluginsPass, RemotePluginsAlwaysGetAPlaceAndTheirFramesAreMadeLocal) {
  WCHAR self[16];
  swprintf_s(self, 16, u"%u", GetCurrentProcessId());
  TestPlugin* a = Add(u"A");
  a->m_processId = self;  // says it is local
  TestPlugin* b = Add(u"B");
  b->m_processId = u"4242";
  b->m_bReturnsForeign = true;
  Add(u"C");
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(Receives(), u"C,B,A*");
  const auto calls = journal_.Of(u"receive");
  // A drew on this process's copy of B's frame.
  EXPECT_EQ(FramePid(calls[2].frame), GetCurrentProcessId());
  EXPECT_EQ(FramePid(result_), GetCurrentProcessId());
  EXPECT_TRUE(Same(result_, calls[2].frame));
  EXPECT_THAT(Trail(result_), U16Eq(u"C,B,A"));
}

// A returned object that is no IQvFrame is made a frame through its buffer: a local buffer's
// IVxFrame replaces it; a buffer of another process that the factory cannot transfer leaves the
// object as it came.
TEST_F(PluginsPass, ReturnedBuffersWithoutAFrameGiveTheirFrame) {
  ASSERT_HR(S_OK, host_->Set(u"plugins.optimization", u"false"));
  const CComPtr<PrintFrame> frame = PrintFrame::Make();
  IUnknown* held = static_cast<IVxFrame_I*>(frame.p);
  TestPlugin* a = Add(u"A");
  a->m_returns = CBufferOnly::Make(held);
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_TRUE(Same(result_, held));

  const CComPtr<IUnknown> foreign = CBufferOnly::Make(held, u"4242");
  a->m_returns = foreign;
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(result_, nullptr);  // the object as it came answers no IVxFrame_I
}

TEST_F(PluginsPass, PluginsWithoutProcessingAreSkipped) {
  Three();
  P(1)->m_bProcess = false;
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(Receives(), u"C,A*");
  EXPECT_EQ(host_->Count(), 3);
}

TEST_F(PluginsPass, UnreachablePluginsAreDropped) {
  for (HRESULT rpc : {HRESULT_FROM_WIN32(1722), HRESULT_FROM_WIN32(1726)}) {
    LogCapture log;
    host_->PluginsRemove(nullptr);
    plugins_.clear();
    Three();
    P(1)->m_hrReceive = rpc;
    journal_.Clear();
    EXPECT_HR(S_OK, Pass(input_));
    EXPECT_EQ(Receives(), u"C,B*,B,A*");  // B fails in place, again with a place, then goes
    EXPECT_EQ(host_->Count(), 2);
    EXPECT_THAT(host_->Get(u"stat::plugins.count"), U16Eq(u"2"));
    EXPECT_TRUE(journal_.Of(u"end").empty());  // no notice to a plug-in that is gone
    EXPECT_EQ(P(1)->Refs(), 1u);
    EXPECT_THAT(Trail(result_), U16Eq(u"C,A"));
    const auto lines = log.Matching(u"RPC FAILED");
    ASSERT_EQ(lines.size(), 1u);
    WCHAR expected[96];
    swprintf_s(expected, 96, u"m_mapPlugins[1]->OnMediaReceive(11,...) RPC FAILED hr=%08X", static_cast<DWORD>(rpc));
    EXPECT_THAT(lines[0], U16Eq(expected));
  }
  // The next pass runs on the shorter list.
  journal_.Clear();
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(Receives(), u"C,A*");
}

TEST_F(PluginsPass, FailureStopsThePass) {
  LogCapture log;
  Three();
  P(1)->m_hrReceive = E_FAIL;
  P(1)->m_hrInPlace = E_FAIL;
  EXPECT_HR(E_FAIL, Pass(input_));
  EXPECT_EQ(Receives(), u"C,B*,B");  // A, added before B, never sees the frame
  EXPECT_EQ(result_, nullptr);
  EXPECT_FALSE(host_->Has(u"stat::plugins.count"));
  EXPECT_EQ(host_->Count(), 3);
  EXPECT_EQ(log.Matching(u"m_mapPlugins[1]->OnMediaReceive(11,...) FAILED hr=80004005").size(), 1u);
  // The list lock was let go.
  EXPECT_EQ(host_->Count(), 3);
  EXPECT_HR(S_OK, host_->PluginsRemove(P(1)->Unk()));
}

TEST_F(PluginsPass, FailedInPlaceCallIsRetriedWithAPlace) {
  LogCapture log;
  Three();
  P(1)->m_hrInPlace = E_FAIL;
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(Receives(), u"C,B*,B,A*");
  EXPECT_THAT(Trail(result_), U16Eq(u"C,B,A"));
  bool found = false;
  for (const auto& line : log.Lines())
    if (line.text == u"m_mapPlugins[1]->OnMediaReceive(11, NULL) FAILED hr=80004005") {
      found = true;
      EXPECT_EQ(line.level, eVxLL_Warning);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(log.Matching(u"(Plugins:3) In:[").size(), 1u);
}

TEST_F(PluginsPass, TimecodeIsPrintedOnTheCurrentFrame) {
  CComPtr<PrintFrame> frame = PrintFrame::Make();
  frame->m_time.tcFrame = VX_TIMECODE{10, 0, 0, 0, static_cast<eVxTimecodeFlags>(0), 0};
  IUnknown* unknown = static_cast<IVxFrame_I*>(frame.p);
  EXPECT_HR(S_FALSE, Pass(unknown));
  EXPECT_TRUE(frame->m_prints.empty());  // off by default

  ASSERT_HR(S_OK, host_->Set(u"overlay_timecode", u"true"));
  EXPECT_HR(S_FALSE, Pass(unknown));
  ASSERT_EQ(frame->m_prints.size(), 1u);
  const auto& print = frame->m_prints[0];
  EXPECT_THAT(print.text, U16Eq(u"10:00:00:00"));
  EXPECT_EQ(print.size, 1.0);
  EXPECT_EQ(print.rect.dblX, 1.0);
  EXPECT_EQ(print.rect.dblY, 1.0);
  EXPECT_EQ(print.rect.dblWidth, 0.0);
  EXPECT_EQ(print.rect.dblHeight, 0.0);
  EXPECT_EQ(print.rect.eType, eQvRT_Fixed20);
  EXPECT_EQ(print.flags, eQvTF_TopLeft);
  EXPECT_THAT(print.param, U16Eq(u"bg-color=black(100)"));
  EXPECT_TRUE(Same(result_, unknown));
}

struct OverlayCase {
  const char16_t* rms;
  const char16_t* wave;
  const char16_t* calls;  // overlay, "*" when drawn in place
  const char16_t* trail;
};

TEST_F(PluginsPass, OverlaysDrawOnACopyOfTheInputFrame) {
  const OverlayCase cases[] = {
      {u"1", u"0", u"rms", u"rms"},
      {u"0", u"yes", u"wave", u"wave"},
      {u"on", u"true", u"rms,wave*", u"rms,wave"},
      {u"0", u"0", u"", u""},
  };
  for (const auto& c : cases) {
    host_->m_overlays.clear();
    host_->Set(u"overlay_rms", c.rms);
    host_->Set(u"overlay_waveform", c.wave);
    CComPtr<IUnknown> input = MakeFrame();
    EXPECT_HR(S_FALSE, Pass(input));
    std::u16string calls;
    for (const auto& o : host_->m_overlays)
      calls += (calls.empty() ? u"" : u",") + std::u16string(o.kind == eVxPO_AudioRms ? u"rms" : u"wave") +
               (o.newFramePlace ? u"" : u"*");
    EXPECT_EQ(calls, c.calls) << corvane::test::Narrow(c.rms) << corvane::test::Narrow(c.wave);
    EXPECT_THAT(Trail(result_), U16Eq(c.trail));
    EXPECT_THAT(Trail(input), U16Eq(u""));
  }
  // An overlay's copy is owned by the pass: the first local plug-in already draws in place.
  host_->Set(u"overlay_rms", u"1");
  host_->Set(u"overlay_waveform", u"0");
  Add(u"A");
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(Receives(), u"A*");
  EXPECT_THAT(Trail(result_), U16Eq(u"rms,A"));
}

TEST_F(PluginsPass, BadArgumentsAreRefusedBeforeAnythingRuns) {
  LogCapture log;
  Three();
  host_->Set(u"overlay_rms", u"true");
  EXPECT_HR(E_POINTER, Pass(nullptr));
  bool asserted = false;
  for (const auto& line : log.Lines()) asserted = asserted || line.text.find(u"_pFrame") != std::u16string::npos;
  EXPECT_TRUE(asserted);
  EXPECT_HR(E_POINTER, host_->Plugins_OnMediaReceive(nullptr, input_, nullptr));
  // A frame without the internal frame interface.
  EXPECT_HR(E_NOINTERFACE, Pass(P(0)->Unk()));
  EXPECT_TRUE(host_->m_overlays.empty());
  EXPECT_TRUE(journal_.Of(u"receive").empty());
}

// Plug-ins run with the list lock held exclusively: no reader and no change gets in meanwhile.
TEST_F(PluginsPass, PassHoldsTheListLockExclusively) {
  Three();
  int tries = 0, refused = 0;
  for (auto& p : plugins_)
    p->m_onReceive = [&] {
      ++tries;
      if (!TryAcquireSRWLockShared(&host_->m_srwLock))
        ++refused;
      else
        ReleaseSRWLockShared(&host_->m_srwLock);
    };
  EXPECT_HR(S_OK, Pass(input_));
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(refused, 3);
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&host_->m_srwLock));
  ReleaseSRWLockExclusive(&host_->m_srwLock);
}

// Passes on two threads while a third changes the list: every pass completes with a frame.
TEST_F(PluginsPass, ConcurrentPassesAndChanges) {
  constexpr int kRounds = 150;
  Add(u"A");
  std::atomic<int> passes{0};
  auto sender = [&] {
    for (int i = 0; i < kRounds; ++i) {
      CComPtr<IVxFrame_I> out;
      const HRESULT hr = host_->Plugins_OnMediaReceive(nullptr, input_, &out);
      EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
      EXPECT_NE(out, nullptr);
      ++passes;
    }
  };
  std::thread s1(sender), s2(sender);
  for (int i = 0; i < kRounds; ++i) {
    CComPtr<TestPlugin> p = TestPlugin::Make(u"P", &journal_);
    host_->PluginsAdd(p->Unk(), i);
    host_->PluginsReorder(p->Unk(), -1);
    host_->PluginsRemove(p->Unk());
  }
  s1.join();
  s2.join();
  EXPECT_EQ(passes.load(), 2 * kRounds);
  EXPECT_EQ(host_->Count(), 1);
}

}  // namespace
