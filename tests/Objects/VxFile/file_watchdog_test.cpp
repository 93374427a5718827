// The watch-dog of decoders in the host program, on a fake file object whose chains' hosts are
// live test processes and whose decoder chain can stop answering. A stepping clock runs the
// watch-dog's cycles one by one, so that minutes of watching take milliseconds.
#include <signal.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "CoVxFile.h"
#include "LogCapture.h"
#include "VxFileWatchDog.h"
#include "com/refcounted.h"
#include "support/ChildProcess.h"
#include "support/FakeVxFile.h"
#include "support/Support.h"

namespace {

using corvane::test::ChildProcess;
using corvane::test::LogCapture;

// A host program stand-in: it runs until it is killed or its parent goes.
CORVANE_CHILD_MAIN(watchDogHost) {
  corvane::test::ChildSend("up");
  std::string line;
  while (corvane::test::ChildReceive(&line)) {
  }
  return 0;
}

constexpr HRESULT kServerUnavailable = HRESULT_FROM_WIN32(1722);

// A decoding chain whose rate query answers, or fails once it "hangs up".
class FakeDecoder : public CRefCounted<FakeDecoder, IVxObject_I, corvane::test::FakeVxFile> {
 public:
  explicit FakeDecoder(std::u16string path) : path(std::move(path)) {}
  std::u16string path;
  std::atomic<bool> answers{true};
  std::atomic<int> rateQueries{0};
  std::function<void()> onRateQuery;  // runs inside the query

  STDMETHOD(FileRateGet)(DOUBLE* rate) override {
    ++rateQueries;
    if (onRateQuery) onRateQuery();
    *rate = 1.0;
    return answers ? S_OK : kServerUnavailable;
  }
  STDMETHOD(Init)(IUnknown*) override { return S_OK; }
  STDMETHOD(Close)() override { return S_OK; }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return S_OK; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }
};

// Cycles on demand: each wait of the watch-dog returns only when the test lets one more cycle run.
class StepClock : public IVxWatchDogClock {
 public:
  void WatchDogWait(HANDLE, DWORD periodMs) override {
    std::unique_lock lock(m_mutex);
    ++m_entered;
    m_period = periodMs;
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return m_permits > 0 || m_free; });
    if (m_permits > 0) {
      --m_permits;
      ++m_left;
    }
  }
  // Runs `cycles` whole cycles; false when the thread ended first.
  bool Run(CVxWatchDog& dog, int cycles) {
    std::unique_lock lock(m_mutex);
    if (!ParkedOrEnded(lock, dog)) return false;
    const int target = m_left + cycles;
    m_permits += cycles;
    m_cv.notify_all();
    while (!(m_left == target && m_entered == m_left + 1)) {
      if (dog.WaitEnded(0)) return false;
      m_cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }
  // Lets the thread run freely (to end it).
  void Free() {
    std::lock_guard lock(m_mutex);
    m_free = true;
    m_cv.notify_all();
  }
  DWORD Period() {
    std::lock_guard lock(m_mutex);
    return m_period;
  }

 private:
  bool ParkedOrEnded(std::unique_lock<std::mutex>& lock, CVxWatchDog& dog) {
    for (int i = 0; i < 2000; ++i) {
      if (m_entered == m_left + 1) return true;
      if (dog.WaitEnded(0)) return false;
      m_cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    return false;
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_entered = 0, m_left = 0, m_permits = 0;
  bool m_free = false;
  DWORD m_period = 0;
};

// The file object as the watch-dog sees it: real locks, two chain slots, hosts that are live test
// processes, and a rebuild that puts a new decoder (with a new host) or the red picture in place.
class FakeFile : public IVxWatchDogSite {
 public:
  struct Update {
    INT counter;
    std::u16string path;
    double start;
    std::string caller;
  };

  FakeFile() {
    InitializeCriticalSection(&frameGrab);
    InitializeCriticalSection(&external);
  }
  ~FakeFile() override {
    DeleteCriticalSection(&frameGrab);
    DeleteCriticalSection(&external);
  }

  // The hook: `counter`'s chain is hosted by a new live test process.
  void HostRecord(INT counter) {
    auto host = std::make_unique<ChildProcess>();
    ASSERT_TRUE(host->Start("watchDogHost"));
    std::string line;
    ASSERT_TRUE(host->ReadLine(&line));
    std::lock_guard lock(m_mutex);
    m_hosts[counter & 1] = std::move(host);
  }
  CComPtr<FakeDecoder> DecoderPut(INT counter, std::u16string path = u"C:\\clips\\news.mxf") {
    CComPtr<FakeDecoder> chain = FakeDecoder::Make(std::move(path));
    WatchDogChainSet(counter, chain);
    return chain;
  }
  CComPtr<FakeDecoder> Decoder(INT counter) {
    CComPtr<IVxObject_I> chain = WatchDogChainGet(counter);
    return CComPtr<FakeDecoder>(static_cast<FakeDecoder*>(chain.p));
  }
  std::vector<std::u16string> Events() {
    std::lock_guard lock(m_mutex);
    return m_events;
  }
  std::vector<Update> Updates() {
    std::lock_guard lock(m_mutex);
    return m_updates;
  }
  std::vector<std::pair<INT, DWORD>> Destroyed() {
    std::lock_guard lock(m_mutex);
    return m_destroyed;
  }

  // ---- IVxWatchDogSite ----
  DWORD WatchDogLogId() override { return 0x1234; }
  INT WatchDogSettingInt(LPCWSTR key, INT def) override {
    const auto found = ints.find(key);
    return found == ints.end() ? def : found->second;
  }
  bool WatchDogSettingBool(LPCWSTR key, bool def) override {
    const auto found = bools.find(key);
    return found == bools.end() ? def : found->second;
  }
  CRWSynchroLiteBase* WatchDogObjectLock() override { return &objectLock; }
  CRWSynchroLiteBase* WatchDogReceiveLock() override { return &receive; }
  CRITICAL_SECTION* WatchDogFrameGrabLock() override { return &frameGrab; }
  CRITICAL_SECTION* WatchDogExternLock() override { return &external; }
  DWORD ChainHostPid(INT counter) override {
    std::lock_guard lock(m_mutex);
    const auto& host = m_hosts[counter & 1];
    return host && host->Pid() > 0 && kill(host->Pid(), 0) == 0 ? static_cast<DWORD>(host->Pid()) : 0;
  }
  DWORD DestroyExtern(INT counter, DWORD graceMs) override {
    std::unique_ptr<ChildProcess> host;
    {
      std::lock_guard lock(m_mutex);
      host = std::move(m_hosts[counter & 1]);
      m_destroyed.emplace_back(counter, graceMs);
    }
    if (!host) return 0;
    const DWORD pid = static_cast<DWORD>(host->Pid());
    host->Kill();
    host->Wait();
    return pid;
  }
  void FrameGrabDestroy(DWORD) override { ++frameGrabDestroys; }
  eVxState WatchDogObjectState() override { return state.load(); }
  INT WatchDogChainCurrent() override { return current.load(); }
  CComPtr<IVxObject_I> WatchDogChainGet(INT counter) override {
    std::lock_guard lock(m_mutex);
    return m_chains[counter & 1];
  }
  void WatchDogChainSet(INT counter, IVxObject_I* chain) override {
    std::lock_guard lock(m_mutex);
    m_chains[counter & 1] = chain;
  }
  std::u16string WatchDogFileName() override { return fileName; }
  double WatchDogPosGet() override { return pos.load(); }
  void WatchDogPosSet(double value) override { pos.store(value); }
  HRESULT WatchDogUpdateFile(INT counter, LPCWSTR path, bool, double start, bool, LPCSTR caller, bool) override {
    const std::u16string name = path ? path : u"";
    {
      std::lock_guard lock(m_mutex);
      m_updates.push_back({counter, name, start, caller});
    }
    if (name != u"red" && reopenFails) return kServerUnavailable;
    DecoderPut(counter, name.empty() ? fileName : name);
    if (name != u"red") HostRecord(counter);  // a new decoder in a new host; the picture has none
    return S_OK;
  }
  HRESULT WatchDogSwitchToNext(bool, INT updateRequest) override {
    switches.push_back(updateRequest);
    ++current;
    return S_OK;
  }
  void WatchDogEvent(LPCWSTR param) override {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(param);
  }

  std::map<std::u16string, INT> ints;
  std::map<std::u16string, bool> bools{{u"object::external_process", true}};
  CRWSynchroLiteRW objectLock;
  CRWSynchroLiteCS receive;
  CRITICAL_SECTION frameGrab, external;
  std::atomic<eVxState> state{eVxS_Running};
  std::atomic<INT> current{0};
  std::atomic<double> pos{0.0};
  std::atomic<int> frameGrabDestroys{0};
  std::u16string fileName = u"C:\\clips\\news.mxf";
  bool reopenFails = false;
  std::vector<INT> switches;

 private:
  std::mutex m_mutex;
  std::unique_ptr<ChildProcess> m_hosts[2];
  CComPtr<IVxObject_I> m_chains[2];
  std::vector<std::u16string> m_events;
  std::vector<Update> m_updates;
  std::vector<std::pair<INT, DWORD>> m_destroyed;
};

class WatchDogTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    file.ints[u"object::watch_dog.check_time"] = 100;
  }
  void TearDown() override {
    dog.StopRequest();
    clock.Free();
    dog.Stop();
    PrivateEnvTest::TearDown();
  }
  // A playing file whose chain 0 is hosted and answers.
  CComPtr<FakeDecoder> Playing() {
    CComPtr<FakeDecoder> chain = file.DecoderPut(0);
    file.HostRecord(0);
    EXPECT_TRUE(dog.Start());
    return chain;
  }
  // `cycles` cycles with a frame before each.
  void RunWithFrames(int cycles) {
    for (int i = 0; i < cycles; ++i) {
      dog.ReceiveSignal();
      ASSERT_TRUE(clock.Run(dog, 1));
    }
  }

  FakeFile file;
  StepClock clock;
  CVxWatchDog dog{file, &clock};
};

using Events = std::vector<std::u16string>;

TEST_F(WatchDogTest, NoThreadWithoutHostedDecodersOrPeriod) {
  struct Case {
    bool external;
    INT checkTime;  // -1: not set
  } cases[] = {{false, 100}, {true, 0}, {true, -5}, {true, -1}};
  for (const Case& c : cases) {
    file.bools[u"object::external_process"] = c.external;
    if (c.checkTime < 0)
      file.ints.erase(u"object::watch_dog.check_time");
    else
      file.ints[u"object::watch_dog.check_time"] = c.checkTime;
    EXPECT_FALSE(dog.Start()) << c.external << " " << c.checkTime;
    EXPECT_EQ(eVxWD_None, dog.State());
  }
}

TEST_F(WatchDogTest, EndsItselfWithoutHostAndALaterStartBeginsAgain) {
  LogCapture log;
  file.DecoderPut(0);
  ASSERT_TRUE(dog.Start());
  EXPECT_FALSE(dog.Start());  // running: woken only
  EXPECT_EQ(100u, (clock.Run(dog, 1), clock.Period()));
  EXPECT_EQ(eVxWD_StopRequested, dog.State());
  EXPECT_FALSE(clock.Run(dog, 1));  // the next cycle ends it
  EXPECT_TRUE(dog.WaitEnded(5000));
  EXPECT_EQ(eVxWD_Ended, dog.State());
  EXPECT_EQ(1u, log.Matching(u"CCoVxFile(00001234)::Start_WD() WATCH_DOG Thread Started:").size());
  EXPECT_EQ((std::vector<std::u16string>{
                u"CCoVxFile(00001234)::CheckFile_WD_Thread() - WATCH_DOG - NO EXTERN -> State chnaged:1\n"}),
            log.Matching(u"NO EXTERN"));

  // A hosted file later: the ended thread is cleaned up and a new one watches.
  file.HostRecord(0);
  ASSERT_TRUE(dog.Start());
  RunWithFrames(5);
  EXPECT_EQ(eVxWD_Running, dog.State());

  // A rebuild for a picture asks it to stop; it ends within one period.
  dog.StopRequest();
  EXPECT_FALSE(clock.Run(dog, 1));
  EXPECT_TRUE(dog.WaitEnded(5000));
  EXPECT_TRUE(file.Events().empty());
}

// Waits for the wake-up event alone, up to a bound far beyond the test: only a stop that wakes the
// thread ends its wait.
class WakeOnlyClock : public IVxWatchDogClock {
 public:
  void WatchDogWait(HANDLE awake, DWORD) override {
    if (WaitForSingleObject(awake, 10000) != WAIT_OBJECT_0) timedOut = true;
  }
  std::atomic<bool> timedOut{false};
};

// A thread that asked itself to stop sleeps to the end of its period; the final stop wakes it
// rather than waiting that period out.
TEST_F(WatchDogTest, TheFinalStopWakesAThreadThatAskedItselfToStop) {
  file.DecoderPut(0);  // no host: the first cycle asks the thread to stop
  WakeOnlyClock wakeOnly;
  CVxWatchDog own{file, &wakeOnly};
  ASSERT_TRUE(own.Start());
  for (int i = 0; i < 1000 && own.State() != eVxWD_StopRequested; ++i) Sleep(5);
  ASSERT_EQ(eVxWD_StopRequested, own.State());
  LogCapture log;
  own.Stop();
  EXPECT_FALSE(wakeOnly.timedOut);
  EXPECT_TRUE(log.Matching(u"NOT STOPPED").empty());
  EXPECT_EQ(eVxWD_None, own.State());
}

// The same for a later start (the next file of a list whose media is missing): it wakes the ended
// thread and starts a new one, rather than waiting out the period (or giving up after a second).
TEST_F(WatchDogTest, ALaterStartWakesAThreadThatAskedItselfToStop) {
  file.DecoderPut(0);
  WakeOnlyClock wakeOnly;
  CVxWatchDog own{file, &wakeOnly};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    LogCapture log;
    ASSERT_TRUE(own.Start());
    for (int i = 0; i < 1000 && own.State() != eVxWD_StopRequested; ++i) Sleep(5);
    ASSERT_EQ(eVxWD_StopRequested, own.State());
    EXPECT_TRUE(log.Matching(u"UNEXPECTED").empty());
  }
  own.Stop();
  EXPECT_FALSE(wakeOnly.timedOut);
}

TEST_F(WatchDogTest, ClosedObjectWithoutFilesEndsIt) {
  file.HostRecord(0);
  file.state = eVxS_Closed;
  ASSERT_TRUE(dog.Start());
  EXPECT_TRUE(clock.Run(dog, 1));
  EXPECT_EQ(eVxWD_StopRequested, dog.State());
  EXPECT_FALSE(clock.Run(dog, 1));
  EXPECT_TRUE(dog.WaitEnded(5000));
}

TEST_F(WatchDogTest, FramesKeepItQuiet) {
  CComPtr<FakeDecoder> chain = Playing();
  RunWithFrames(300);  // 30 s of frames every 40 ms, seen at each 100 ms check
  // A frame being received right now counts as well.
  file.receive.WriteLock(true);
  EXPECT_TRUE(clock.Run(dog, 300));
  file.receive.WriteUnlock();
  EXPECT_TRUE(file.Events().empty());
  EXPECT_TRUE(file.Updates().empty());
  EXPECT_EQ(0, chain->rateQueries.load());
  EXPECT_EQ(eVxWD_Running, dog.State());
}

TEST_F(WatchDogTest, ObjectLockHeldTooLongEndsTheHost) {
  struct Case {
    const char* what;
    const char16_t* name;
    INT fileWait, urlWait;
    bool currentHosted;
    int quietCycles;  // cycles without frames that pass without a verdict (-1: never one)
  } cases[] = {
      {"defaults: 10 s lock and 10 s file wait", u"C:\\clips\\news.mxf", -1, -1, true, 199},
      {"a URL waits its own time", u"udp://239.0.0.1:1234", 10000, 5000, true, 149},
      {"only the opposite chain is hosted", u"C:\\clips\\news.mxf", 2000, -1, false, 119},
      {"no file wait: never", u"C:\\clips\\news.mxf", 0, -1, true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    FakeFile site;
    StepClock steps;
    CVxWatchDog watch(site, &steps);
    site.ints[u"object::watch_dog.check_time"] = 100;
    site.fileName = c.name;
    if (c.fileWait >= 0) site.ints[u"file::open_file.max_wait"] = c.fileWait;
    if (c.urlWait >= 0) site.ints[u"file::open_url.max_wait"] = c.urlWait;
    site.DecoderPut(0);
    site.HostRecord(c.currentHosted ? 0 : 1);
    const DWORD hostPid = site.ChainHostPid(c.currentHosted ? 0 : 1);
    ASSERT_NE(0u, hostPid);
    ASSERT_TRUE(watch.Start());
    ASSERT_TRUE(site.objectLock.WriteLock(true));  // a call into the host that never returns

    const int quiet = c.quietCycles < 0 ? 400 : c.quietCycles;
    ASSERT_TRUE(steps.Run(watch, quiet));
    EXPECT_TRUE(site.Events().empty());
    if (c.quietCycles >= 0) {
      steps.Run(watch, 1);
      EXPECT_EQ((Events{u"object-locked"}), site.Events());
      const std::vector<std::u16string> lines = log.Matching(u"LOCKED TOO LONG");
      ASSERT_EQ(1u, lines.size());
      const std::string failed = "(Failed:" + std::to_string((quiet + 1) * 100) + ", Max:10000)";
      EXPECT_NE(std::u16string::npos, lines[0].find(std::u16string(failed.begin(), failed.end())));
      EXPECT_EQ(0u, site.ChainHostPid(c.currentHosted ? 0 : 1));
      EXPECT_NE(0, kill(static_cast<pid_t>(hostPid), 0));  // the host process is gone
      ASSERT_FALSE(site.Destroyed().empty());
      EXPECT_EQ(1000u, site.Destroyed().back().second);
    }
    site.objectLock.WriteUnlock();
    watch.StopRequest();
    steps.Free();
    watch.Stop();
  }
}

TEST_F(WatchDogTest, AHostThatStopsAnsweringIsReplacedAndTheFilePlaysOn) {
  LogCapture log;
  CComPtr<FakeDecoder> hung = Playing();
  file.pos = 12.0;
  file.bools[u"loop"] = true;
  const DWORD oldHost = file.ChainHostPid(0);
  RunWithFrames(10);
  EXPECT_EQ(0, hung->rateQueries.load());

  hung->answers = false;  // the host hangs up: no frames, and calls fail
  ASSERT_TRUE(clock.Run(dog, 1));
  EXPECT_EQ((Events{u"error-access", u"update"}), file.Events());
  EXPECT_EQ(1u, log.Matching(u"###Err### CCoVxFile(00001234)::CheckFile_WD_Thread(0) - WATCH_DOG - ACCESS FAILED hr=800706BA (Failed:100)").size());
  EXPECT_EQ(1u, log.Matching(u"WATCH_DOG - REBUILD FILE (Failed:100)").size());
  ASSERT_EQ(1u, file.Updates().size());
  const FakeFile::Update update = file.Updates()[0];
  EXPECT_EQ(1, update.counter);
  EXPECT_EQ(u"", update.path);  // the same file
  EXPECT_DOUBLE_EQ(12.0, update.start);
  EXPECT_EQ("WATCH_DOG", update.caller);
  EXPECT_NEAR(12.1, file.pos.load(), 1e-9);
  EXPECT_EQ((std::vector<INT>{1}), file.switches);
  EXPECT_NE(0, kill(static_cast<pid_t>(oldHost), 0));  // the old host was ended at once
  EXPECT_EQ((std::pair<INT, DWORD>{0, 0}), file.Destroyed().at(0));
  EXPECT_EQ(nullptr, file.WatchDogChainGet(0).p);

  // The new chain is current and plays; the watch-dog stays quiet.
  EXPECT_EQ(1, file.current.load());
  CComPtr<FakeDecoder> fresh = file.Decoder(1);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(file.fileName, fresh->path);
  EXPECT_NE(0u, file.ChainHostPid(1));
  RunWithFrames(20);
  ASSERT_TRUE(clock.Run(dog, 1));  // a pause in the frames: the new chain is asked and answers
  EXPECT_EQ(1, fresh->rateQueries.load());
  EXPECT_EQ(2u, file.Events().size());
  EXPECT_EQ(1u, file.Updates().size());
  EXPECT_EQ(eVxWD_Running, dog.State());
}

TEST_F(WatchDogTest, ReopeningThatFailsTwiceShowsTheRedPicture) {
  CComPtr<FakeDecoder> hung = Playing();
  file.pos = 30.0;
  file.reopenFails = true;
  hung->answers = false;
  ASSERT_TRUE(clock.Run(dog, 1));
  EXPECT_EQ((Events{u"error-access", u"update", u"update-failed"}), file.Events());
  const std::vector<FakeFile::Update> updates = file.Updates();
  ASSERT_EQ(3u, updates.size());
  struct Expect {
    const char16_t* path;
    double start;
    const char* caller;
  } expected[] = {{u"", 30.0, "WATCH_DOG"}, {u"", 31.0, "WATCH_DOG 2"}, {u"red", 30.0, "WATCH_DOG 2"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(1, updates[i].counter);
    EXPECT_EQ(expected[i].path, updates[i].path);
    EXPECT_DOUBLE_EQ(expected[i].start, updates[i].start);
    EXPECT_EQ(expected[i].caller, updates[i].caller);
  }
  EXPECT_EQ(1, file.current.load());
  CComPtr<FakeDecoder> picture = file.Decoder(1);
  ASSERT_TRUE(picture);
  EXPECT_EQ(u"red", picture->path);
  EXPECT_EQ((std::vector<INT>{0}), file.switches);  // "loop" not set
  // The picture has no host: nothing is left to watch.
  EXPECT_TRUE(clock.Run(dog, 1));
  EXPECT_EQ(eVxWD_StopRequested, dog.State());
}

TEST_F(WatchDogTest, RebuildIsSkippedWhileBusyOrWhenTheFileChanged) {
  CComPtr<FakeDecoder> hung = Playing();
  hung->answers = false;

  // Someone reads under the object lock: the rebuild cannot take it and waits for the next failure.
  ASSERT_TRUE(file.objectLock.ReadLock(true));
  ASSERT_TRUE(clock.Run(dog, 1));
  file.objectLock.ReadUnlock();
  EXPECT_EQ((Events{u"error-access"}), file.Events());

  // The file changes while the chain is asked: nothing is rebuilt.
  CComPtr<FakeDecoder> other = FakeDecoder::Make(u"C:\\clips\\other.mxf");
  hung->onRateQuery = [&] { file.WatchDogChainSet(0, other); };
  ASSERT_TRUE(clock.Run(dog, 1));
  EXPECT_EQ((Events{u"error-access", u"error-access"}), file.Events());
  EXPECT_TRUE(file.Updates().empty());
  EXPECT_TRUE(file.switches.empty());
}

TEST_F(WatchDogTest, AStuckFrameRequestEndsTheFrameGrabHostEveryCycle) {
  file.ints[u"object::watch_dog.frameget_maxtime"] = 500;  // read when the thread starts
  Playing();
  EnterCriticalSection(&file.frameGrab);
  RunWithFrames(5);  // 500 ms: not yet
  EXPECT_EQ(0, file.frameGrabDestroys.load());
  RunWithFrames(3);
  EXPECT_EQ(3, file.frameGrabDestroys.load());
  // A request that is still under way (its flag set) restarts the time.
  dog.FrameGetSignal();
  ASSERT_TRUE(clock.Run(dog, 1));
  RunWithFrames(5);
  EXPECT_EQ(3, file.frameGrabDestroys.load());
  LeaveCriticalSection(&file.frameGrab);
  EXPECT_TRUE(file.Events().empty());
}

// The file object itself: it has no hosted decoders here, so its watch-dog ends itself.
class FileObjectWatchDogTest : public corvane::test::PrivateEnvTest {};

TEST_F(FileObjectWatchDogTest, StartsOnlyWithHostedDecodersAndEndsWithoutHost) {
  CComPtr<IVxObject> object;
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&object, 0));
  CCoVxFile* file = static_cast<CCoVxFile*>(static_cast<IVxObjectImpl<CCoVxFile>*>(object.p));
  CComQIPtr<IVxProps> props(object);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"object::external_process"), CComBSTR(u"false")));
  EXPECT_FALSE(file->Start_WD());
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"object::external_process"), CComBSTR(u"true")));
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"object::watch_dog.check_time"), CComBSTR(u"10")));
  ASSERT_TRUE(file->Start_WD());
  EXPECT_TRUE(file->WatchDog().WaitEnded(5000));
  EXPECT_EQ(eVxWD_Ended, file->WatchDog().State());
  EXPECT_TRUE(file->Start_WD());  // cleaned up and started again

  // Its final release stops the thread and says so.
  LogCapture log;
  file = nullptr;
  props.Release();
  object.Release();
  const std::vector<std::u16string> lines = log.Matching(u"::FinalRelease() WATCH_DOG Thread:");
  ASSERT_EQ(2u, lines.size());
  EXPECT_NE(std::u16string::npos, lines[0].find(u" ALIVE\n"));
  EXPECT_NE(std::u16string::npos, lines[1].find(u" STOPPED\n"));
}

TEST_F(FileObjectWatchDogTest, ReleaseWithoutWatchDogSaysNothingOfIt) {
  CComPtr<IVxObject> object;
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&object, 0));
  LogCapture log;
  object.Release();
  EXPECT_TRUE(log.Matching(u"WATCH_DOG").empty());
}

}  // namespace
