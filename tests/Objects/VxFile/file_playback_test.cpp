// Playback control of the file object over chains that record what they are asked: start, pause
// and stop with their states, events and pass states; the rate; positions against in and out
// points; in and out points moving the position; fast rewind onto the prepared chain.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "CoVxFile.h"
#include "FakeChain.h"
#include "support/Support.h"

namespace {

using corvane::test::PlaybackChain;
using Calls = std::vector<std::string>;

std::u16string Text(double value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

class FilePlaybackTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    corvane::test::PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&file));
    hold = file->GetUnknown();
    ASSERT_HR(S_OK, file->ObjectCallbackSetFunc(reinterpret_cast<LONGLONG>(&OnEvent), 0,
                                                reinterpret_cast<LONGLONG>(this)));
    Set(u"object::on_event.sync", u"true");
    file->CurrentPath().Store(u"/media/clip.mxf");
    current = PlaybackChain::Make();
    opposite = PlaybackChain::Make();
    file->ChainSet(0, current);
    file->ChainSet(1, opposite);
  }
  void TearDown() override {
    file->ChainSet(0, nullptr);
    file->ChainSet(1, nullptr);
    hold.Release();
    corvane::test::PrivateEnvTest::TearDown();
  }

  static HRESULT OnEvent(LONGLONG user, BSTR channel, BSTR name, BSTR param, IUnknown*) {
    auto* self = reinterpret_cast<FilePlaybackTest*>(user);
    EXPECT_EQ(std::u16string(u"/media/clip.mxf"), std::u16string(channel ? channel : u""));
    self->events.push_back(corvane::test::Narrow(name) + "/" + (param ? corvane::test::Narrow(param) : ""));
    return S_OK;
  }
  void Set(LPCWSTR key, LPCWSTR value) { ASSERT_HR(S_OK, file->PropsSet(CComBSTR(key), CComBSTR(value))); }
  std::u16string Get(LPCWSTR key) {
    CComBSTR value;
    return file->PropsGet(CComBSTR(key), &value) == S_OK && value.m_str ? std::u16string(value.m_str) : u"<missing>";
  }
  // The state an earlier start left (the object's own start opens files, which is not these tests' subject).
  void StateSet(eVxState state) { __atomic_store_n(&file->m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST); }
  eVxState State() {
    eVxState state = eVxS_Error;
    file->FileStateGet(&state, nullptr);
    return state;
  }
  double StateTime() {
    double time = -99;
    file->FileStateGet(nullptr, &time);
    return time;
  }
  double Position() {
    double position = -99;
    file->FilePosGet(&position);
    return position;
  }
  std::vector<std::string> TakeEvents() {
    std::vector<std::string> taken;
    taken.swap(events);
    return taken;
  }

  CComObject<CCoVxFile>* file = nullptr;
  CComPtr<IUnknown> hold;
  CComPtr<PlaybackChain> current, opposite;
  std::vector<std::string> events;
};

TEST_F(FilePlaybackTest, StartPauseAndStopMoveTheStateRaiseTheirEventsAndSteerThePassState) {
  StateSet(eVxS_Stopped);
  const struct Step {
    const char* call;
    double seconds;
    HRESULT hr;
    eVxState state;
    double stateTime;
    LONG pass;
    std::vector<std::string> events;
    Calls chain;
  } steps[] = {
      {"start", -1, S_OK, eVxS_Running, -1.0, VX_PLAY, {"start/"}, {"FilePlayStart", "SetInterface(object,0)"}},
      {"pause", 2.5, S_FALSE, eVxS_Paused, 2.5, VX_PAUSE_ON, {"pause/2.5"}, {}},
      {"pause", 4, S_FALSE, eVxS_Paused, 4.0, VX_PAUSE_PASS_FRAME, {}, {}},  // paused again: one frame steps
      {"start", -1, S_FALSE, eVxS_Running, -1.0, VX_PLAY, {"start/-1.0"}, {}},
      {"start", -1, S_FALSE, eVxS_Running, -1.0, VX_PLAY, {}, {}},
      {"stop", 1, S_OK, eVxS_Stopped, 0.0, VX_PLAY, {"stop/1.0"}, {"SetInterface(null,1)"}},
      // From stopped a pause starts the chain and stands still at its time.
      {"pause", 1.5, S_OK, eVxS_Paused, 1.5, VX_PAUSE_ON, {"start/"}, {"FilePlayStart", "SetInterface(object,0)"}},
      {"stop", 0, S_OK, eVxS_Stopped, 0.0, VX_PLAY, {"stop/0.0"}, {"SetInterface(null,1)"}},
  };
  for (const Step& s : steps) {
    const std::string call = s.call;
    const HRESULT hr = call == "start" ? file->FilePlayStart()
                       : call == "pause" ? file->FilePlayPause(s.seconds)
                                         : file->FilePlayStop(s.seconds);
    SCOPED_TRACE(call + " " + std::to_string(s.seconds) + " (step " + std::to_string(&s - steps) + ")");
    EXPECT_HR(s.hr, hr);
    EXPECT_EQ(s.state, State());
    EXPECT_DOUBLE_EQ(s.stateTime, StateTime());
    EXPECT_EQ(s.pass, file->PassStateGet());
    EXPECT_EQ(s.events, TakeEvents());
    EXPECT_EQ(s.chain, current->Take());
  }
  EXPECT_EQ(Calls{}, opposite->Take());
}

TEST_F(FilePlaybackTest, StartFailuresAndTheBreakState) {
  // A break state goes on playing without restarting the chain.
  StateSet(eVxS_Break);
  EXPECT_HR(S_OK, file->FilePlayStart());
  EXPECT_EQ(eVxS_Running, State());
  EXPECT_EQ((Calls{"SetInterface(object,0)"}), current->Take());
  EXPECT_EQ((std::vector<std::string>{"start/"}), TakeEvents());

  // A chain that refuses the object as its receiver fails the start.
  StateSet(eVxS_Stopped);
  current->setInterfaceResult = E_ACCESSDENIED;
  EXPECT_HR(E_ACCESSDENIED, file->FilePlayStart());
  EXPECT_EQ((std::vector<std::string>{}), TakeEvents());
  current->setInterfaceResult = S_OK;

  // Without a current chain there is nothing to play.
  StateSet(eVxS_Stopped);
  file->ChainSet(0, nullptr);
  EXPECT_HR(E_UNEXPECTED, file->FilePlayStart());
  EXPECT_EQ((std::vector<std::string>{}), TakeEvents());

  // A closed object is started first; a start that fails is returned and leaves it closed.
  StateSet(eVxS_Closed);
  EXPECT_TRUE(FAILED(file->FilePlayStart()));
  EXPECT_EQ(eVxS_Closed, State());
  EXPECT_EQ((std::vector<std::string>{}), TakeEvents());
}

TEST_F(FilePlaybackTest, RateChangesReachTheChainAndANearZeroRatePausesUntilTheRateIsGivenAgain) {
  StateSet(eVxS_Stopped);
  ASSERT_HR(S_OK, file->FilePlayStart());
  ASSERT_HR(S_OK, file->FilePosSet(3.0, 0));
  // The opposite chain holds the current file: a rate change initialises it again, not rebuilds it.
  opposite->FileNameSet(CComBSTR(u"/media/clip.mxf"), nullptr);
  current->Take();
  opposite->Take();
  TakeEvents();
  const struct Step {
    double rate;
    HRESULT hr;
    double stored;
    eVxState state;
    Calls chains;  // what the chain gets
    std::vector<std::string> events;
  } steps[] = {
      {1.0005, S_FALSE, 1.0, eVxS_Running, {}, {}},                    // within 0.001: nothing changes
      {2.0, S_OK, 2.0, eVxS_Running, {"FileRateSet(2)"}, {}},           // same direction
      {-1.0, S_OK, -1.0, eVxS_Running, {"FileRateSet(-1)", "FilePosSet(3,0)"}, {}},  // turned: both repositioned
      {0.005, S_OK, -1.0, eVxS_Paused, {}, {"pause/0.0"}},              // near zero: a pause, the rate stays
      {-1.0, S_OK, -1.0, eVxS_Running, {}, {"start/-1.0"}},             // the rate in force resumes
      {1.0, S_OK, 1.0, eVxS_Running, {"FileRateSet(1)", "FilePosSet(3,0)"}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("rate " + std::to_string(s.rate));
    EXPECT_HR(s.hr, file->FileRateSet(s.rate));
    double rate = 0;
    ASSERT_HR(S_OK, file->FileRateGet(&rate));
    EXPECT_DOUBLE_EQ(s.stored, rate);
    EXPECT_EQ(s.state, State());
    EXPECT_EQ(s.chains, current->Take());
    const Calls got = opposite->Take();  // the same first, then its initialisation for the new rate
    EXPECT_EQ(s.chains, Calls(got.begin(), got.begin() + std::min(got.size(), s.chains.size())));
    EXPECT_EQ(s.events, TakeEvents());
  }
  EXPECT_EQ(u"1.0", Get(u"object::playback_rate"));
  EXPECT_HR(E_POINTER, file->FileRateGet(nullptr));
}

TEST_F(FilePlaybackTest, ARateChangeTurnsThePreparedChainTooAndHasItPreparedAgain) {
  ASSERT_HR(S_OK, file->FilePosSet(3.0, 0));
  current->Take();
  ASSERT_HR(S_OK, file->FileRateSet(-2.0));
  EXPECT_EQ((Calls{"FileRateSet(-2)", "FilePosSet(3,0)"}), current->Take());
  // The prepared chain is told as well, then closed for a preparation at the new rate.
  const Calls calls = opposite->Take();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ((Calls{"FileRateSet(-2)", "FilePosSet(3,0)", "Close"}), Calls(calls.begin(), calls.begin() + 3));
}

TEST_F(FilePlaybackTest, PositionsAreKeptInsideTheInAndOutPoints) {
  const struct Case {
    double in, out, rate, position;
    double target;  // what the chain is asked
    double kept;    // the position afterwards
  } cases[] = {
      {5, 10, 1, 12, 10, 10},     // after the out point
      {0, 0, 1, 12, 12, 12},      // no out point
      {5, 10, 1, 2, 5, 5},        // before the in point
      {5, 10, 1, -3, 5, 5},       // negative while playing forward: the in point
      {5, 10, -1, -1, 10, 10},    // backward from the end: the out point
      {0, 0, -1, -1, -0.001, 10},  // backward without an out point: the end (the position stays)
      {5, 3, 1, 12, 12, 12},      // an out point before the in point does not count
  };
  ASSERT_HR(S_OK, file->FilePosSet(10, 0));
  current->Take();
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    Set(u"file::in", Text(c.in).c_str());
    Set(u"file::out", Text(c.out).c_str());
    file->PlayRateSet(c.rate);
    EXPECT_HR(S_OK, file->FilePosSet(c.position, 0.5));
    char expected[64];
    std::snprintf(expected, sizeof expected, "FilePosSet(%g,0.5)", c.target);
    EXPECT_EQ(Calls{expected}, current->Take());
    EXPECT_DOUBLE_EQ(c.kept, Position());
  }
  EXPECT_EQ(Calls{}, opposite->Take());

  // A chain that fails the seek: its failure, the position unchanged.
  file->PlayRateSet(1);
  current->posResult = E_FAIL;
  EXPECT_HR(E_FAIL, file->FilePosSet(7, 0));
  EXPECT_DOUBLE_EQ(12, Position());

  // Without a chain the position waits for the next open.
  file->ChainSet(0, nullptr);
  EXPECT_HR(S_FALSE, file->FilePosSet(7, 0));
  EXPECT_DOUBLE_EQ(12, Position());
  EXPECT_HR(S_OK, file->FilePosGet(nullptr));
}

// An open puts the playing chain at its start: the object's position is there, not where it last
// stood; a prepared opposite chain leaves the position alone.
TEST_F(FilePlaybackTest, AnOpenedChainPutsThePositionWhereItStarts) {
  const struct Case {
    double rate, in, out, start;
    bool playing;  // the chain opened is the current one
    double kept;
  } cases[] = {
      {1, 5, 10, -1, true, 5},    // forward: the in point
      {1, 5, 10, 7, true, 7},     // a start position inside the points
      {-1, 5, 10, -1, true, 10},  // backward: the out point
      {1, 5, 10, -1, false, 12},  // the opposite chain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    file->PlayRateSet(1);
    Set(u"file::in", u"0");
    Set(u"file::out", u"0");
    ASSERT_HR(S_OK, file->FilePosSet(12, 0));
    Set(u"file::in", Text(c.in).c_str());
    Set(u"file::out", Text(c.out).c_str());
    file->PlayRateSet(c.rate);
    IVxFile* chain = c.playing ? current.p : opposite.p;
    EXPECT_HR(S_OK, file->InitFile(chain, 0, c.start, c.rate));
    EXPECT_DOUBLE_EQ(c.kept, Position());
  }
}

TEST_F(FilePlaybackTest, NewInAndOutPointsMoveThePositionInsideOrRestartTheChain) {
  const struct Case {
    double rate, position, in, out;
    eVxState state;
    Calls chain;
  } cases[] = {
      {1, 12, 5, 10, eVxS_Running, {"FileInOutSet(5,10)", "FilePosSet(9.997,0)"}},
      {1, 2, 5, 10, eVxS_Running, {"FileInOutSet(5,10)", "FilePosSet(5,0)"}},
      {-1, 2, 5, 10, eVxS_Running, {"FileInOutSet(5,10)", "FilePosSet(5.003,0)"}},
      {-1, 12, 5, 10, eVxS_Running, {"FileInOutSet(5,10)", "FilePosSet(10,0)"}},
      {1, 7, 5, 10, eVxS_Running, {"FileInOutSet(5,10)", "FilePlayStart"}},  // inside: resumed
      {1, 7, 5, 10, eVxS_Stopped, {"FileInOutSet(5,10)"}},                   // inside, stopped: nothing more
      {1, 12, 5, 0, eVxS_Running, {"FileInOutSet(5,0)", "FilePlayStart"}},   // no out point
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    file->PlayRateSet(1);
    Set(u"file::in", u"0");
    Set(u"file::out", u"0");
    ASSERT_HR(S_OK, file->FilePosSet(c.position, 0));
    current->Take();
    file->PlayRateSet(c.rate);
    StateSet(c.state);
    EXPECT_HR(S_OK, file->FileInOutSet(c.in, c.out));
    EXPECT_EQ(c.chain, current->Take());
    double in = -1, out = -1, duration = -1;
    EXPECT_HR(S_OK, file->FileInOutGet(&in, &out, &duration));
    EXPECT_DOUBLE_EQ(c.in, in);
    EXPECT_DOUBLE_EQ(c.out, out);
    EXPECT_DOUBLE_EQ(0, duration);
  }
  EXPECT_HR(S_OK, file->FileInOutGet(nullptr, nullptr, nullptr));
}

TEST_F(FilePlaybackTest, AFileThatGrowsWhileItPlaysReportsItsNewDuration) {
  Set(u"file::duration", u"5");
  Set(u"file::info::play_while_rec", u"true");
  current->duration = 7.5;
  Sleep(40);  // the refresh waits 30 ms after the last one
  double duration = 0;
  EXPECT_HR(S_FALSE, file->FileInOutGet(nullptr, nullptr, &duration));
  EXPECT_DOUBLE_EQ(7.5, duration);
  EXPECT_EQ(u"7.5", Get(u"file::duration"));
  EXPECT_EQ(Calls{"FileInOutGet"}, current->Take());
  // The timecode form answers S_OK all the same, the grown duration standing for the out point.
  current->duration = 9.0;
  Sleep(40);
  VX_TIMECODE out{};
  LONG given = -1;
  EXPECT_HR(S_OK, file->FileInOutGetTC(nullptr, &out, &given));
  EXPECT_EQ(0, given);
  EXPECT_EQ(9, out.nSeconds);
}

TEST_F(FilePlaybackTest, FastRewindMakesThePreparedChainCurrentWithoutASeek) {
  StateSet(eVxS_Stopped);
  ASSERT_HR(S_OK, file->FilePlayStart());
  current->Take();
  Set(u"_fast_rewind_", u"true");
  EXPECT_HR(S_OK, file->FilePosSet(-1, 0));
  EXPECT_EQ(1, file->ChainCurrent());
  EXPECT_EQ((Calls{"SetInterface(null,1)", "FilePlayStop(0)"}), current->Take());
  EXPECT_EQ((Calls{"FilePlayStart", "SetInterface(object,1)"}), opposite->Take());

  // Once: the next rewind seeks the chain that is now current.
  EXPECT_HR(S_OK, file->FilePosSet(-1, 0));
  EXPECT_EQ(1, file->ChainCurrent());
  EXPECT_EQ(Calls{"FilePosSet(0,0)"}, opposite->Take());

  // An opposite chain that cannot start is not switched to.
  Set(u"_fast_rewind_", u"true");
  current->startResult = E_FAIL;
  EXPECT_HR(S_OK, file->FilePosSet(-1, 0));
  EXPECT_EQ(1, file->ChainCurrent());
  EXPECT_EQ(Calls{"FilePlayStart"}, current->Take());
  EXPECT_EQ(Calls{"FilePosSet(0,0)"}, opposite->Take());
}

TEST_F(FilePlaybackTest, AnObjectReleasedWhilePlayingGoesAway) {
  const LONG before = VxObjCounter<CCoVxFile>::TotalGet();
  {
    CComObject<CCoVxFile>* other = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&other));
    CComPtr<IUnknown> held(other->GetUnknown());
    const CComPtr<PlaybackChain> chain = PlaybackChain::Make();
    other->ChainSet(0, chain);
    other->CurrentPath().Store(u"/media/clip.mxf");
    __atomic_store_n(&other->m_eState, static_cast<LONG>(eVxS_Stopped), __ATOMIC_SEQ_CST);
    ASSERT_HR(S_OK, other->FilePlayStart());
    EXPECT_EQ(before + 1, VxObjCounter<CCoVxFile>::TotalGet());
  }
  EXPECT_EQ(before, VxObjCounter<CCoVxFile>::TotalGet());
}

TEST_F(FilePlaybackTest, AStartAndAFileChangeAtTheSameTimeBothFinish) {
  // The start holds the object lock while the chain starts; a file change then holds the update
  // section and waits for the object lock. The start asks for the opposite chain only once it has
  // left the object lock, so neither waits for the other for ever.
  ASSERT_HR(S_OK, file->ObjectCallbackSetFunc(0, 0, 0));  // the events name the new path
  StateSet(eVxS_Stopped);
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  auto first = std::make_shared<std::atomic<bool>>(true);
  current->onPlayStart = [&, released, first] {
    if (!first->exchange(false)) return;
    entered.set_value();
    released.wait();
  };
  std::future<HRESULT> start = std::async(std::launch::async, [&] { return file->FilePlayStart(); });
  entered.get_future().wait();
  std::future<HRESULT> change =
      std::async(std::launch::async, [&] { return file->FileNameSet(CComBSTR(u"/media/next.mxf"), nullptr); });
  Sleep(200);  // the change is in its update section, waiting for the object lock
  release.set_value();
  const bool finished = start.wait_for(std::chrono::seconds(20)) == std::future_status::ready &&
                        change.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!finished) {
    ADD_FAILURE() << "the start and the file change wait for each other";
    std::abort();  // the two threads cannot be ended
  }
  EXPECT_HR(S_OK, start.get());
  change.get();  // the new file does not exist: its result is the opening's
}

}  // namespace
