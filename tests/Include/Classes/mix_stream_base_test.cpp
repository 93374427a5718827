// The input streams' common part on a small stream of each kind (one whose flush end keeps the
// stream at its end, one whose does not): the start it needs and the state it reports, the pause
// gate and what lets a held frame go, the end of stream until a break, and the side data.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>

#include "Base/VxModule.h"
#include "Classes/VxMixStreamBase.h"
#include "LogCapture.h"
#include "TypeLib/Quorvel.h"

namespace {

constexpr HRESULT kNotRunning = static_cast<HRESULT>(0x80040226);

// A frame call composed of the common steps in the order both streams take them.
template <bool LeavesEnd>
class Stream : public AutoObjBase<Stream<LeavesEnd>, IUnknown>, public VxMixStreamBase<Stream<LeavesEnd>> {
  using Base = VxMixStreamBase<Stream<LeavesEnd>>;
  friend Base;

 public:
  static constexpr const char16_t* kLogName = u"TestStream";
  static constexpr const char16_t* kPutLogName = u"Put";
  static constexpr bool kFlushLeavesEnd = LeavesEnd;

  HRESULT Put(eVxFrameFlags flags, bool noWait = false, IUnknown* frame = nullptr) {
    const VX_TIME time{0, 400000, {}, flags};
    if (this->NotStarted(u"s", time)) return kNotRunning;
    if (!this->PauseGate(u"s", time, noWait)) return S_FALSE;
    this->FrameKeep(frame);
    typename Base::Lock put(this->m_csPut);
    return this->FrameAdmit(u"s", frame, time) ? S_OK : S_FALSE;
  }
  using Base::EndSet;
  using Base::FlushEnter;
  using Base::FlushLeave;
  using Base::PlayPause;
  using Base::Stop;
  int breaksPended = 0;

 private:
  void BreakPend() { ++breaksPended; }
  bool BreakPending() { return breaksPended > 0; }
};

constexpr eVxFrameFlags kNone = static_cast<eVxFrameFlags>(0);

template <class T>
class MixStreamBase : public ::testing::Test {
 protected:
  CAutoObj<T> stream_{new T};
  T& S() { return *stream_.Peek(); }
  eVxState State(double* seconds = nullptr) {
    eVxState state = eVxS_Error;
    S().StateGet(&state, seconds);
    return state;
  }
  // A frame that waits at the gate of the paused stream in a thread of its own, let go by `release`
  // (repeated until the frame is through: the thread may not have reached the gate yet).
  template <class Release>
  HRESULT HeldFrame(Release release) {
    auto held = std::async(std::launch::async, [this] { return S().Put(kNone); });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (held.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < limit)
      release();
    if (held.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      S().Stop();  // releases the thread before the failure is reported
      ADD_FAILURE() << "the frame stayed at the gate";
    }
    return held.get();
  }
};

using Kinds = ::testing::Types<Stream<false>, Stream<true>>;
TYPED_TEST_SUITE(MixStreamBase, Kinds);

TYPED_TEST(MixStreamBase, FramesNeedAStartAndTheStateFollowsTheCommands) {
  corvane::test::LogCapture log;
  EXPECT_EQ(kNotRunning, this->S().Put(kNone));
  EXPECT_EQ(1u, log.Matching(u"::Put(s) NOT RUNNING !!! - EOS STATE").size());
  EXPECT_EQ(eVxS_Stopped, this->State());

  struct Step {
    const char* label;
    double pause;  // NaN: stop; else seconds for PlayPause
    eVxState state;
    double seconds;
  } steps[] = {
      {"started", -1, eVxS_Running, 0},
      {"a timed pause", 1.5, eVxS_Paused, 1.5},
      {"paused again without end", 0, eVxS_Paused, 0},
      {"resumed", -1, eVxS_Running, 0},
      {"paused, rounded to 100 ns", 2.00000004, eVxS_Paused, 2.0},
      {"stopped while paused", std::nan(""), eVxS_Stopped, 0},
  };
  this->S().Stream_Start();
  for (const Step& step : steps) {
    if (std::isnan(step.pause))
      this->S().Stop();
    else
      this->S().PlayPause(step.pause);
    double seconds = -1;
    EXPECT_EQ(step.state, this->State(&seconds)) << step.label;
    EXPECT_DOUBLE_EQ(step.seconds, seconds) << step.label;
  }
  EXPECT_EQ(kNotRunning, this->S().Put(eQvF_Break)) << "a break does not start a stopped stream";
}

TYPED_TEST(MixStreamBase, APausedGateHoldsFramesUntilSomethingLetsThemGo) {
  this->S().Stream_Start();
  EXPECT_TRUE(this->S().PlayPause(0)) << "a pause began";
  EXPECT_FALSE(this->S().PlayPause(0)) << "already paused";

  EXPECT_EQ(S_FALSE, this->S().Put(kNone, true)) << "a frame that may not wait is held back";
  EXPECT_EQ(1, this->S().breaksPended) << "and the next one starts with a break";
  EXPECT_EQ(S_OK, this->S().Put(eQvF_Break)) << "a break passes a paused gate";

  // Another pause lets one held frame through and stays paused.
  EXPECT_EQ(S_OK, this->HeldFrame([&] { this->S().PlayPause(0); }));
  EXPECT_EQ(eVxS_Paused, this->State());
  // The end of stream lets it through to be skipped there.
  EXPECT_EQ(S_FALSE, this->HeldFrame([&] { this->S().EndSet(); }));
  EXPECT_EQ(eVxS_Paused, this->State());
  EXPECT_EQ(S_OK, this->S().Put(eQvF_Break));
  // A flush drops it.
  EXPECT_EQ(S_FALSE, this->HeldFrame([&] { this->S().FlushEnter(); }));
  this->S().FlushLeave();
  EXPECT_EQ(S_OK, this->S().Put(eQvF_Break));
  // Resuming lets it in.
  EXPECT_EQ(S_OK, this->HeldFrame([&] { this->S().PlayPause(-1); }));
  EXPECT_EQ(eVxS_Running, this->State());
  EXPECT_EQ(1, this->S().breaksPended) << "nothing else was held back";
}

TYPED_TEST(MixStreamBase, TheEndLastsUntilABreakAndAFlushEndsTheStream) {
  this->S().Stream_Start();
  EXPECT_EQ(S_OK, this->S().Put(kNone));
  this->S().EndSet();
  EXPECT_TRUE(this->S().IsEndOfStream());
  EXPECT_EQ(S_FALSE, this->S().Put(kNone));
  EXPECT_EQ(S_FALSE, this->S().Put(eQvF_Live, true)) << "skipped at the end, not held back";
  EXPECT_EQ(0, this->S().breaksPended);
  EXPECT_EQ(S_OK, this->S().Put(eQvF_Break));
  EXPECT_FALSE(this->S().IsEndOfStream());
  EXPECT_EQ(S_OK, this->S().Put(kNone));

  // A flush ends the stream; leaving it keeps the end until a break.
  this->S().FlushEnter();
  EXPECT_EQ(S_FALSE, this->S().Put(kNone));
  EXPECT_TRUE(this->S().FlushLeave());
  EXPECT_EQ(S_FALSE, this->S().Put(kNone));
  EXPECT_EQ(S_OK, this->S().Put(eQvF_Break));

  // Leaving a flush that was never entered: only the kind that keeps its end ends the stream.
  EXPECT_EQ(TypeParam::kFlushLeavesEnd, this->S().FlushLeave());
  EXPECT_EQ(TypeParam::kFlushLeavesEnd ? S_FALSE : S_OK, this->S().Put(kNone));
  EXPECT_EQ(TypeParam::kFlushLeavesEnd, this->S().IsEndOfStream());
}

TYPED_TEST(MixStreamBase, SideDataIsQueuedAndAFlushDropsIt) {
  ASSERT_NE(nullptr, QvFactory_Get());
  auto frame = [] {
    VX_AV_PROPS av{};
    av.audProps.nChannels = -1;
    CComPtr<IUnknown> made;
    EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(&av, 0, 0, 0, &made, nullptr));
    CComQIPtr<IQvFrame>(made)->QvStrSet(CComBSTR(u"C608"), CComBSTR(u"x"));
    return made;
  };
  this->S().Stream_Start();
  CComPtr<IUnknown> first = frame();
  EXPECT_EQ(S_OK, this->S().Put(kNone, false, first));
  EXPECT_EQ(first.p, this->S().FrameLast().p);
  EXPECT_EQ(1, this->S().Captions());
  EXPECT_TRUE(this->S().Ancillary().Read(frame()));
  EXPECT_FALSE(this->S().Ancillary().Read(frame())) << "read once";

  EXPECT_EQ(S_OK, this->S().Put(kNone, false, frame()));
  this->S().FlushEnter();
  EXPECT_EQ(0, this->S().Captions());
  EXPECT_FALSE(this->S().Ancillary().Read(frame())) << "a flush drops the queued side data";

  // Leaving a flush drops what came after it only for the kind that keeps its end.
  EXPECT_EQ(S_OK, this->S().Put(eQvF_Break, false, frame()));
  this->S().FlushLeave();
  EXPECT_EQ(!TypeParam::kFlushLeavesEnd, this->S().Ancillary().Read(frame()));
}

}  // namespace
