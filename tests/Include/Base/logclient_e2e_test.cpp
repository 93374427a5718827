// The log client with the real trace module: a child process opens and closes its log as the
// current user's "log.modules" setting changes, and the lines land in the trace module's files.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxStrUtil.h"
#include "LogCapture.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

constexpr const char16_t* kKey = u"SOFTWARE\\Corvane\\Quorvel\\QvFactory\\ZrLog";
constexpr const char* kSource = "Include\\Base\\VxHelpers";

// Waits until the log is open (or closed) as asked; bounded by iterations.
bool WaitForLog(bool open) {
  for (int i = 0; i < 400; ++i) {
    if (VxLogIsOpen() == open) return true;
    Sleep(25);
  }
  return false;
}

// The child: reports whether its log opened at the first use, writes a line below and one above
// the verbosity, then follows the parent's changes of the setting.
CORVANE_CHILD_MAIN(logClientFollowsSetting) {
  VxLogSetMonitorPeriod(50);
  VxLog_P7::Instance();
  corvane::test::ChildSend(VxLogIsOpen() ? "open" : "closed");
  std::string line;
  while (corvane::test::ChildReceive(&line)) {
    if (line == "write") {
      VX_TRACE_AT(kSource, eVxLL_Trace, "Test::Below", u"below the verbosity %d", 0);
      VX_TRACE_AT(kSource, eVxLL_Debug, "Test::Below", u"below the verbosity %d", 1);
      VX_TRACE_AT(kSource, eVxLL_Warning, "Test::Kept", u"kept line %ws %d", u"three", 3);
      corvane::test::ChildSend("written");
    } else if (line == "awaitOpen" || line == "awaitClosed") {
      corvane::test::ChildSend(WaitForLog(line == "awaitOpen") ? "ok" : "timeout");
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}

// The child: a second client, standing for another module of the process (its own module name),
// writes beside the module's own client.
CORVANE_CHILD_MAIN(logClientTwoModules) {
  VxLog_P7::Instance();
  auto* other = new VxLog_P7_ST;
  other->Start();
  other->m_nMonitorHold.fetch_add(1);
  other->Close();
  BstrFormat(other->m_bstrModule, u"%u_Corvane.Mixer.x64.dll", GetCurrentProcessId());
  const HRESULT hr = other->Init();
  corvane::test::ChildSend(hr == S_OK && VxLogIsOpen() ? "open" : "failed " + std::to_string(hr));
  VX_TRACE_AT(kSource, eVxLL_Warning, "Test::First", u"line of the first module");
  other->m_pfnTraceAdd(other->m_pOpen->hChannel, 0, eVxLL_Warning, other->m_pOpen->hModule, 1, kSource,
                       "Test::Second", u"line of the second module");
  other->Shutdown();
  delete other;
  return 0;
}

// The child: a monitor that looks every millisecond at a setting that does not list the module,
// while sinks of a capture come and go; the monitor must neither close nor replace a held sink
// (a sink of its own it would free).
CORVANE_CHILD_MAIN(logMonitorLeavesHeldSinks) {
  VxLogSetMonitorPeriod(1);
  VxLog_P7::Instance();
  int lost = 0;
  for (int i = 0; i < 300; ++i) {
    {
      corvane::test::LogCapture capture;
      Sleep(1);
      VX_TRACE_AT(kSource, eVxLL_Warning, "Test::Held", u"held line %d", i);
      if (capture.Matching(u"held line").size() != 1) ++lost;
    }
    Sleep(1);  // unheld meanwhile: the monitor looks, and may find a sink in place as it acts
  }
  corvane::test::ChildSend(lost == 0 ? "kept" : "lost " + std::to_string(lost));
  return 0;
}

class LogClientEndToEnd : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    if (!std::filesystem::exists(corvane::test::ProgramDir() / "libs" / "Corvane.ZrLog.x64.so"))
      GTEST_SKIP() << "the trace module was not built";
    // This process's own client must not open a log from the private settings meanwhile.
    VxLog_P7::Instance().m_nMonitorHold.fetch_add(1);
    held_ = true;
    folder_ = LogDir() / "client folder";  // a blank in the path: passed quoted
    SetText(u"log.path", corvane::win::ToUtf16(folder_.string()));
    SetText(u"log.verbosity", u"250%");  // 2: trace and debug lines are dropped
  }
  void TearDown() override {
    if (held_) VxLog_P7::Instance().m_nMonitorHold.fetch_sub(1);
    PrivateEnvTest::TearDown();
  }
  static void SetText(const char16_t* name, const std::u16string& value) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
  }
  static std::string Ask(corvane::test::ChildProcess& child, const std::string& request) {
    std::string reply;
    if (!child.WriteLine(request) || !child.ReadLine(&reply, 20000)) return "(no reply)";
    return reply;
  }
  // The text of the child's log files (of the default name "<pid>_<executable>").
  std::string ChildLog(pid_t pid, const std::string& module = "test_Include_Base") const {
    const std::string prefix = std::to_string(pid) + "_" + module + "_";
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
    return text;
  }

  // The files under the log folder, for failure messages.
  std::string Listing() const {
    std::string out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(LogDir(), ec))
      out += entry.path().string() + "\n";
    return out;
  }

  std::filesystem::path folder_;
  bool held_ = false;
};

TEST_F(LogClientEndToEnd, ListedAtStartOpensAndClearingTheSettingCloses) {
  SetText(u"log.modules", u"all");
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("logClientFollowsSetting"));
  const pid_t pid = child.Pid();
  std::string reply;
  ASSERT_TRUE(child.ReadLine(&reply, 20000));
  ASSERT_EQ("open", reply);
  EXPECT_EQ("written", Ask(child, "write"));
  SetText(u"log.modules", u"");
  EXPECT_EQ("ok", Ask(child, "awaitClosed"));
  EXPECT_EQ("written", Ask(child, "write"));  // dropped: the log is closed
  ASSERT_TRUE(child.WriteLine("quit"));
  EXPECT_EQ(0, child.Wait());

  const std::string log = ChildLog(pid);
  ASSERT_FALSE(log.empty()) << "no log file in " << folder_ << "; found:\n" << Listing();
  const std::string firstLine = log.substr(0, log.find('\n'));
  EXPECT_NE(std::string::npos, firstLine.find("::VxLog_P7_ST::Init}: Log is open, cut here ---")) << firstLine;
  EXPECT_NE(std::string::npos, log.find("::Test::Kept}: kept line three 3"));
  EXPECT_EQ(std::string::npos, log.find("below the verbosity"));
  const size_t closing = log.find("Log is close. Cut here " + std::string(78, '-'));
  ASSERT_NE(std::string::npos, closing);
  EXPECT_EQ(closing, log.rfind("Log is close. Cut here "));  // closed once
  EXPECT_EQ(log.find("kept line"), log.rfind("kept line"));  // the second write was dropped
}

TEST_F(LogClientEndToEnd, NotListedStaysClosedUntilTheMonitorSeesTheModuleListed) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("logClientFollowsSetting"));
  const pid_t pid = child.Pid();
  std::string reply;
  ASSERT_TRUE(child.ReadLine(&reply, 20000));
  ASSERT_EQ("closed", reply);
  EXPECT_EQ("written", Ask(child, "write"));  // dropped
  SetText(u"log.modules", u" Renderer , test_include ");
  EXPECT_EQ("ok", Ask(child, "awaitOpen"));
  EXPECT_EQ("written", Ask(child, "write"));
  ASSERT_TRUE(child.WriteLine("quit"));
  EXPECT_EQ(0, child.Wait());  // the exit closes the log

  const std::string log = ChildLog(pid);
  ASSERT_FALSE(log.empty()) << "no log file in " << folder_ << "; found:\n" << Listing();
  EXPECT_EQ(0u, log.find('[')) << log.substr(0, 200);
  EXPECT_NE(std::string::npos, log.substr(0, log.find('\n')).find("}: Log is open, cut here ")) << log.substr(0, 300);
  EXPECT_EQ(log.find("kept line three 3"), log.rfind("kept line three 3"));  // only the second write
  EXPECT_NE(std::string::npos, log.find("}: Log is close. Cut here "));
  EXPECT_LT(log.find("kept line"), log.find("Log is close."));
}

TEST_F(LogClientEndToEnd, TheMonitorNeverClosesOrReplacesAHeldSink) {
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("logMonitorLeavesHeldSinks"));
  std::string reply;
  ASSERT_TRUE(child.ReadLine(&reply, 20000));
  EXPECT_EQ("kept", reply);
  EXPECT_EQ(0, child.Wait());
}

TEST_F(LogClientEndToEnd, ModulesShareOneFileSetUnlessAppLogsAreSplit) {
  SetText(u"log.modules", u"all");
  for (const bool split : {false, true}) {
    SetText(u"log.split_app_logs", split ? u"on" : u"off");
    corvane::test::ChildProcess child;
    ASSERT_TRUE(child.Start("logClientTwoModules"));
    const pid_t pid = child.Pid();
    std::string reply;
    ASSERT_TRUE(child.ReadLine(&reply, 20000));
    ASSERT_EQ("open", reply);
    EXPECT_EQ(0, child.Wait());

    const std::string first = ChildLog(pid);
    const std::string second = ChildLog(pid, "Corvane.Mixer.x64.dll");
    const std::string secondName = " " + std::to_string(pid) + "_Corvane.Mixer.x64.dll ";
    EXPECT_NE(std::string::npos, first.find("line of the first module")) << split << Listing();
    if (split) {
      EXPECT_EQ(std::string::npos, first.find("line of the second module"));
      EXPECT_NE(std::string::npos, second.find(secondName)) << Listing();
      EXPECT_NE(std::string::npos, second.find("line of the second module"));
      EXPECT_EQ(std::string::npos, second.find("line of the first module"));
      EXPECT_NE(std::string::npos, second.substr(0, second.find('\n')).find("}: Log is open, cut here "));
    } else {
      EXPECT_TRUE(second.empty()) << Listing();
      const size_t line = first.find("line of the second module");
      ASSERT_NE(std::string::npos, line);
      EXPECT_NE(std::string::npos, first.rfind(secondName, line));  // written under its own module name
    }
  }
}

}  // namespace
