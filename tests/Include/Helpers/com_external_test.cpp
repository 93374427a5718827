// The holder of an object made in the host program or in process: a host that ends at once or
// never announces itself gives its error and is ended; Create then makes the object in process.
// The end of a host process: asked to quit, or terminated when it does not end in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "Base/VxModule.h"
#include "LogCapture.h"
#include "Helpers/VxComExternal.h"
#include "TypeLib/Internal.h"
#include "com/refcounted.h"
#include "TypeLib/Quorvel.h"
#include "support/FakeVxFile.h"
#include "support/Support.h"

namespace {
// The outside decoder's file class, which answers IVxFile.
const CLSID kDecoderFile = {0xD6FC798C, 0xB43E, 0x43EB, {0xB1, 0x35, 0x5F, 0x87, 0xCF, 0x93, 0xB9, 0x84}};

class ComExternal : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = QvFactory_Get();
    ASSERT_TRUE(runtime_);
    ASSERT_HR(S_OK, runtime_->PropsSet(CComBSTR(u"__vxserver_path_"), CComBSTR(VXSERVER_TEST_HOST_U)));
  }
  void TearDown() override {
    runtime_->PropsRemove(CComBSTR(u"__vxserver_path_"));
    unsetenv("VXSERVER_TEST_HOST");
  }
  CComQIPtr<IQvProps> runtime_;
};

TEST_F(ComExternal, HostThatEndsAtOnceIsReportedAborted) {
  setenv("VXSERVER_TEST_HOST", "exit", 1);
  CComExternal<IVxFile> external;
  corvane::test::LogCapture log;
  EXPECT_HR(static_cast<HRESULT>(0x8007042B), external.CreateExternal(kDecoderFile, 5000));
  // The host program's proxy class is not here: its registration is tried, logged and passed over.
  EXPECT_EQ(1u, log.Matching(u"cpZrProxy.CoCreateInstance() FAILED hr=").size());
  EXPECT_TRUE(external.IsEmpty());
  EXPECT_EQ(0u, external.HostPid());
}

TEST_F(ComExternal, SilentHostTimesOutIsEndedAndCreateFallsBackInProcess) {
  CComExternal<IVxFile> external;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), external.CreateExternal(kDecoderFile, 200));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));  // the host was ended
  EXPECT_EQ(0u, external.HostPid());
  EXPECT_TRUE(external.IsEmpty());

  setenv("VXSERVER_TEST_HOST", "exit", 1);
  EXPECT_HR(S_OK, external.Create(kDecoderFile, true));
  EXPECT_TRUE(external.IsHeld());
  EXPECT_EQ(0u, external.HostPid());
  EXPECT_EQ(0u, external.Destroy(1000));  // no host to end
  EXPECT_TRUE(external.IsEmpty());
}

// A file object that is also a frame source, counting the external references dropped on it.
class ExternalFile final : public CRefCounted<ExternalFile, corvane::test::FakeVxFile, IQvSource_I> {
 public:
  STDMETHOD(Source_FrameGet)(IUnknown**, LONGLONG, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(Source_ReaderFrameGet)(LONGLONG*, IUnknown**, LONGLONG, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceInit)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(Source_ReaderRemove)(LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(External_AddRef)(DWORD) override { return E_NOTIMPL; }
  STDMETHOD(External_Release)(DWORD pid) override {
    released.push_back(pid);
    return S_FALSE;
  }
  STDMETHOD(External_WaitHandleGet)(HANDLE*) override { return E_NOTIMPL; }
  STDMETHOD(Source_LastAVPropsGet)(VX_AV_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(Source_FlushAll)() override { return E_NOTIMPL; }
  std::vector<DWORD> released;
};

// Letting a held object go drops this process's external reference on it first.
TEST_F(ComExternal, DestroyDropsThisProcesssExternalReference) {
  CComPtr<ExternalFile> file = ExternalFile::Make();
  CComExternal<IVxFile> external;
  ASSERT_HR(S_OK, external.Attach(static_cast<IVxFile*>(file)));
  corvane::test::LogCapture log;
  EXPECT_EQ(0u, external.Destroy(1000));
  EXPECT_EQ(std::vector<DWORD>{GetCurrentProcessId()}, file->released);
  EXPECT_EQ(1u, log.Matching(u"qpQvSource_I->QvSourceRefRemove() = 00000001").size());
  EXPECT_TRUE(external.IsEmpty());
}

// A host process started as the holder starts it, in the given VXSERVER_TEST_HOST mode.
PROCESS_INFORMATION HostStart(const char* mode) {
  if (mode)
    setenv("VXSERVER_TEST_HOST", mode, 1);
  else
    unsetenv("VXSERVER_TEST_HOST");
  WCHAR command[1200] = {};
  _snwprintf_s(command, 1200, _TRUNCATE, u"\"%ws\"", VXSERVER_TEST_HOST_U);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  EXPECT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  return pi;
}

TEST_F(ComExternal, AHostThatQuitsEndsWithSOkOneThatIgnoresTheEventIsTerminatedWithEAbort) {
  const struct {
    const char* mode;
    DWORD limitMs;
    HRESULT result;
    const char16_t* line;
    int level;
  } cases[] = {
      {"quit", 20000, S_OK, u"Destroyed PID:", eVxLL_Info},
      {nullptr, 200, E_ABORT, u"Timeout! Terminating PID:", eVxLL_Error},
  };
  CComQIPtr<IQvSideData> side(runtime_);
  ASSERT_TRUE(side);
  for (const auto& c : cases) {
    const char* shown = c.mode ? c.mode : "silent";
    PROCESS_INFORMATION pi = HostStart(c.mode);
    ASSERT_NE(0u, pi.dwProcessId) << shown;
    HANDLE watch = OpenProcess(SYNCHRONIZE, FALSE, pi.dwProcessId);  // outlives the record's handle
    ASSERT_TRUE(watch) << shown;
    const DWORD pid = pi.dwProcessId;
    corvane::test::LogCapture log;
    EXPECT_HR(c.result, CComExternal<IVxFile>::DestroyExtern_I(&pi, c.limitMs)) << shown;
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 0)) << shown << ": the host has ended";
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(watch, &code));
    EXPECT_EQ(c.result == S_OK ? 0u : 0xFFFFFFFFu, code) << shown;
    CloseHandle(watch);
    EXPECT_EQ(nullptr, pi.hProcess) << shown;
    EXPECT_EQ(nullptr, pi.hThread) << shown;
    WCHAR destroying[64] = {}, ended[64] = {};
    _snwprintf_s(destroying, 64, _TRUNCATE, u"Destroying PID:%d", static_cast<int>(pid));
    _snwprintf_s(ended, 64, _TRUNCATE, u"%ws%d", c.line, static_cast<int>(pid));
    EXPECT_EQ(1u, log.Matching(destroying).size()) << shown;
    int level = -1;
    for (const auto& line : log.Lines())
      if (line.text == ended) level = line.level;
    EXPECT_EQ(c.level, level) << shown << ": " << corvane::test::Narrow(ended);
    LONG size = -1;
    LONGLONG announced = 0;
    ASSERT_HR(S_OK, side->QvDataGet(CComBSTR(u"_ext_pid_destroyed_"), &size, &announced));
    EXPECT_EQ(static_cast<LONGLONG>(pid), announced) << shown;
  }
}

TEST_F(ComExternal, AMissingRecordOrProcessIdZeroIsRefusedWithSFalseAndTouchesNothing) {
  PROCESS_INFORMATION pi = HostStart(nullptr);
  ASSERT_NE(0u, pi.dwProcessId);
  const DWORD pid = pi.dwProcessId;
  PROCESS_INFORMATION noId = pi;
  noId.dwProcessId = 0;
  corvane::test::LogCapture log;
  EXPECT_HR(S_FALSE, CComExternal<IVxFile>::DestroyExtern_I(nullptr, 100));
  EXPECT_HR(S_FALSE, CComExternal<IVxFile>::DestroyExtern_I(&noId, 100));
  EXPECT_EQ(pi.hProcess, noId.hProcess) << "the record is left as it was";
  EXPECT_EQ(pi.hThread, noId.hThread);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(pi.hProcess, 0)) << "the handle is open and the host runs on";
  size_t refused = 0;
  for (const auto& line : log.Lines())
    if (line.text == u"Invalid process info" && line.level == eVxLL_Error) ++refused;
  EXPECT_EQ(2u, refused);
  EXPECT_TRUE(log.Matching(u"Destroying PID:").empty());
  ASSERT_EQ(pid, pi.dwProcessId);
  EXPECT_HR(E_ABORT, CComExternal<IVxFile>::DestroyExtern_I(&pi, 0));
}

}  // namespace
