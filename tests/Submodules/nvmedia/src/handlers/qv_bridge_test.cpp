// The calls of the frame-level source into the multithreaded apartment: the creation callback and
// CreateInstanceMT over a class registered for the test, the release callback and ReleaseOnMta
// (over plain counted objects: they serve any interface), and the finder callback over a stand-in
// handler.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "NvTraceCapture.h"
#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"
#include "nvkit/com/ComCalls.h"
#include "src/handlers/qv_bridge.win/com_helpers.h"
#include "src/handlers/qv_bridge.win/finder_callback.h"

CORVANE_CLASS_ID(BridgeTestReader, "7E3A51C2-0B44-4F0D-9E51-2A6C3D8F1001");
CORVANE_CLASS_ID(BridgeTestMissing, "7E3A51C2-0B44-4F0D-9E51-2A6C3D8F1002");

namespace nvkit::testing {
namespace {

using namespace nvkit::com_helpers;

// Where a call ran: on the MTA worker's thread, and whether that thread's apartment is multithreaded.
struct Place {
  bool onWorker = false;
  bool multithreaded = false;
};
Place Here() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (SUCCEEDED(hr)) CoUninitialize();
  return {MtaWorkerGet()->IsOwnThread(), hr == RPC_E_CHANGED_MODE};
}

std::atomic<int> g_finalReleases{0};
Place g_releasedAt;

// An object that notes where its last reference went.
class Counted final : public CRefCounted<Counted, IUnknown> {
 protected:
  void FinalRelease() override {
    g_releasedAt = Here();
    ++g_finalReleases;
    delete this;
  }
};

// The test's class: it answers S_FALSE, a success code other than S_OK, with no object, and notes
// how it was asked.
struct Asked {
  IID iid = GUID_NULL;
  Place place;
};
Asked g_asked;

class ReaderClass final : public CRefCounted<ReaderClass, IClassFactory> {
 public:
  STDMETHOD(CreateInstance)(IUnknown*, REFIID riid, void** ppv) override {
    g_asked = {riid, Here()};
    *ppv = nullptr;
    return S_FALSE;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }

 protected:
  void FinalRelease() override {}  // one static instance
};

HRESULT GetReaderClass(REFCLSID, REFIID riid, LPVOID* ppv) {
  static ReaderClass factory;
  return factory.QueryInterface(riid, ppv);
}

struct Bridge : ::testing::Test {
  static void SetUpTestSuite() { corvane::com::SystemClassRegister(CLSID_BridgeTestReader, &GetReaderClass); }
  TraceCapture capture;
};

// Runs the call as a task of the MTA worker and waits (bounded, so that a wait of the worker on
// itself fails the test instead of hanging it).
bool OnWorker(std::function<void()> call) {
  auto done = TaskAddWithFuture(*MtaWorkerGet(), [call] {
    call();
    return IWorker::RepeatType::kDone;
  });
  return done.valid() && done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
}

struct CoCreateCall {
  CLSID clsid = GUID_NULL;
  IUnknown* outer = reinterpret_cast<IUnknown*>(1);
  DWORD context = 0;
  IID iid = GUID_NULL;
  LPVOID* object = nullptr;
};
CoCreateCall g_coCreate;
HRESULT RecordCoCreate(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
  g_coCreate = {clsid, outer, context, iid, object};
  return 0x00000123;
}

TEST_F(Bridge, CreationCallbackPassesItsCallThrough) {
  IQvReader* reader = nullptr;
  const auto callback = CreationCallback(&reader, CLSID_BridgeTestMissing, &RecordCoCreate);
  EXPECT_EQ(callback(), 0x00000123);
  EXPECT_EQ(g_coCreate.clsid, CLSID_BridgeTestMissing);
  EXPECT_EQ(g_coCreate.outer, nullptr);
  EXPECT_EQ(g_coCreate.context, 0x17u);
  EXPECT_EQ(g_coCreate.iid, IID_IQvReader);
  EXPECT_EQ(g_coCreate.object, reinterpret_cast<LPVOID*>(&reader));
}

TEST_F(Bridge, CreateInstanceMTCreatesInTheMultithreadedApartment) {
  struct Case {
    const char* name;
    CLSID clsid;
    HRESULT expected;
    const char16_t* line;
  };
  const Case cases[] = {
      {"registered class answering S_FALSE", CLSID_BridgeTestReader, S_FALSE, u"CoCreateInstance() FAILED hr=0x00000001"},
      {"unknown class", CLSID_BridgeTestMissing, REGDB_E_CLASSNOTREG, u"CoCreateInstance() FAILED hr=0x80040154"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture::Clear();
    g_asked = {};
    IQvReader* reader = nullptr;
    EXPECT_EQ(CreateInstanceMT(&reader, c.clsid), c.expected);
    const auto lines = TraceCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3u);
    EXPECT_EQ(lines[0].text, c.line);
    EXPECT_EQ(lines[0].function, "nvkit::com_helpers::CreateInstanceMT");
    EXPECT_EQ(lines[0].source, "Submodules/nvmedia/src/handlers/qv_bridge.win/com_helpers");
    EXPECT_EQ(reader, nullptr);
    if (c.expected != S_FALSE) continue;
    EXPECT_EQ(g_asked.iid, IID_IQvReader);
    EXPECT_TRUE(g_asked.place.onWorker);
    EXPECT_TRUE(g_asked.place.multithreaded);
  }
  // A callback that did not run to its end is answered E_UNEXPECTED, without a line.
  TraceCapture::Clear();
  EXPECT_EQ(CreationResult(false, S_OK), E_UNEXPECTED);
  EXPECT_EQ(CreationResult(true, S_OK), S_OK);
  EXPECT_TRUE(TraceCapture::Lines().empty());
}

TEST_F(Bridge, CallsFromTheWorkerRunInline) {
  IQvReader* reader = nullptr;
  HRESULT hr = E_FAIL;
  g_asked = {};
  ASSERT_TRUE(OnWorker([&] { hr = CreateInstanceMT(&reader, CLSID_BridgeTestReader); }));
  EXPECT_EQ(hr, S_FALSE);
  EXPECT_TRUE(g_asked.place.onWorker);
  IUnknown* object = Counted::Make().Detach();
  const int before = g_finalReleases.load();
  ASSERT_TRUE(OnWorker([&] { ReleaseOnMta(&object); }));
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(g_finalReleases.load(), before + 1);
}

TEST_F(Bridge, ReleaseOnMtaReleasesOnceAndClearsFirst) {
  // A variable holding null: nothing happens and it stays null.
  IQvObject* none = nullptr;
  ReleaseOnMta(&none);
  ReleaseCallback(&none)();
  EXPECT_EQ(none, nullptr);

  Counted* made = Counted::Make().Detach();
  made->AddRef();  // a second reference, so that a second release would show
  IUnknown* object = made;
  IUnknown* keep = made;
  ReleaseOnMta(&object);
  EXPECT_EQ(object, nullptr);
  ReleaseOnMta(&object);
  ReleaseCallback(&object)();
  EXPECT_EQ(made->Refs(), 1u);
  // The last reference also goes on the worker, inside the apartment.
  const int before = g_finalReleases.load();
  ReleaseOnMta(&keep);
  EXPECT_EQ(keep, nullptr);
  EXPECT_EQ(g_finalReleases.load(), before + 1);
  EXPECT_TRUE(g_releasedAt.onWorker);
  EXPECT_TRUE(g_releasedAt.multithreaded);
}

// Stands in for the source handler: keeps what the finder reported and answers as told.
struct FinderHandler {
  bool OnSourcesUpdated(std::string_view protocol, const SendersMap& all, const SendersMap& added,
                        const SendersMap& removed) {
    seen.push_back({std::string(protocol), all, added, removed, &all});
    return answer;
  }
  struct Report {
    std::string protocol;
    SendersMap all, added, removed;
    const SendersMap* allAt;
  };
  std::vector<Report> seen;
  bool answer = false;
};

TEST(FinderCallback, HandsTheHandlerCopiesAndReturnsItsAnswer) {
  FinderHandler handler;
  const FinderCallback callback = FinderCallbackMake(&handler);
  const SendersMap all{{"cam 1", "1920x1080 "}, {"cam 2", ""}}, added{{"cam 2", ""}}, removed{{"cam 3", "48000"}};
  for (const bool answer : {false, true}) {
    handler.answer = answer;
    EXPECT_EQ(callback("zudo", all, added, removed), answer);
  }
  ASSERT_EQ(handler.seen.size(), 2u);
  const auto& report = handler.seen.back();
  EXPECT_EQ(report.protocol, "zudo");
  EXPECT_EQ(report.all, all);
  EXPECT_EQ(report.added, added);
  EXPECT_EQ(report.removed, removed);
  EXPECT_NE(report.allAt, &all);
}

}  // namespace
}  // namespace nvkit::testing
