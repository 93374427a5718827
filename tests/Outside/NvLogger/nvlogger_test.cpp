// The framework logger stand-in: its level setting, and its lines in the trace module's files when
// "log.modules" lists it, reached through the framework's logger gate in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "NvLogConfig.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/utf.h"
#include "windows.h"

namespace {

using corvane::nvlogger::ConfigLevelParse;

// The second argument, 6, is what ConfigLevelParse must return whenever the outer object has no
// numeric "level": key missing, value a string, empty text or text that is not JSON. In the third
// case a search for the first "level" would give 9 from the inner object, where 3 is right.
TEST(NvLogConfigTest, LevelOfTheOuterObject) {
  const std::pair<const char*, uint32_t> cases[] = {
      {R"({"level": 8})", 8},
      {R"({ "name": "x", "level":2 })", 2},
      {R"({"inner": {"level": 9}, "level": 3})", 3},  // only the outer key counts
      {R"({"inner": {"level": 9}})", 6},
      {R"({"text": "\"level\": 1", "level": 4})", 4},  // a key inside a string is no key
      {R"({"level": "high"})", 6},
      {"", 6},
      {"not json", 6},
  };
  for (auto [json, level] : cases) EXPECT_EQ(level, ConfigLevelParse(json, 6)) << json;
  // A file that cannot be opened gives the same 6 as a file without a usable level.
  EXPECT_EQ(6u, corvane::nvlogger::ConfigLevelLoad("/nonexistent/nvlog.config.json"));
}

// The child: the process-wide gate, its level answers, then one line per level.
CORVANE_CHILD_MAIN(nvloggerLines) {
  // The gate is one object per process, so each test starts a fresh child that meets that test's
  // settings from the beginning.
  const nvkit::LoggerLibrary& log = nvkit::LoggerLibrary::Instance();
  std::string fit;
  // A refused level leaves a dash in its place: a limit of 6 gives "26--", and a gate that refuses
  // all four gives "----".
  for (uint32_t level : {2u, 6u, 7u, 8u}) fit += log.IsFit(level) ? std::to_string(level) : "-";
  corvane::test::ChildSend(std::string(log.trace ? "loaded " : "absent ") + fit);
  log.Trace(2, 101, "links/active_link", "nvkit::Test::Fail", "error line %d", 2);
  log.Trace(3, 102, "links/active_link", "nvkit::Test::Warn", "warning line %s", "three");
  log.Trace(6, 103, "functions/config_functions", "nvkit::nvconfig::LoadAliases", "info line %d", 6);
  // Level 8 lies above the limit of 6 that the first fixture test sets, so this text must be
  // missing from its log.
  log.Trace(8, 104, "links/active_link", "nvkit::Test::Detail", "detail line %d", 8);
  // Flushed before the exit, because the parent reads the files as soon as the child has ended.
  log.Flush();
  return 0;
}

class NvLoggerTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    folder_ = LogDir() / "nvlogger";
    SetText(u"log.path", corvane::win::ToUtf16(folder_.string()));
    config_ = Dir() / "nvlog.config.json";
    const char* saved = std::getenv("CORVANE_NVLOG_CONFIG");
    // The value is copied because setenv may invalidate the pointer from getenv. An empty optional
    // means the variable was not set, so TearDown removes it instead of leaving an empty one.
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    setenv("CORVANE_NVLOG_CONFIG", config_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_)
      setenv("CORVANE_NVLOG_CONFIG", saved_->c_str(), 1);
    else
      unsetenv("CORVANE_NVLOG_CONFIG");
    PrivateEnvTest::TearDown();
  }
  static void SetText(const char16_t* name, const std::u16string& value) {
    // The size is in bytes and counts the terminating null: "nvlogger" has 8 characters, so 18
    // bytes. A failed assertion leaves only this function; the calling test goes on.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, u"SOFTWARE\\Corvane\\Quorvel\\QvFactory\\ZrLog", name,
                                             REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
  }
  // Runs the child; its first line.
  std::string RunChild() {
    corvane::test::ChildProcess child;
    // The texts in parentheses match no expected reply, so the caller's comparison fails and
    // prints the reason.
    if (!child.Start("nvloggerLines")) return "(not started)";
    std::string line;
    if (!child.ReadLine(&line, 20000)) return "(no reply)";
    // Waiting for the exit also ensures that the child has finished writing before LogText reads
    // the folder.
    EXPECT_EQ(0, child.Wait());
    return line;
  }
  std::string LogText() const {
    std::string text;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty range and no exception, so
    // "no log written" comes back as an empty string.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      std::ifstream in(entry.path());
      std::stringstream s;
      s << in.rdbuf();
      text += s.str();
    }
    return text;
  }

  std::filesystem::path folder_, config_;
  std::optional<std::string> saved_;
};

TEST_F(NvLoggerTest, ListedModuleWritesTheLinesItsLevelAdmits) {
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(config_) << R"({"level": 6})";
  SetText(u"log.modules", u"nvlogger");
  EXPECT_EQ("loaded 26--", RunChild());
  const std::string log = LogText();
  ASSERT_FALSE(log.empty()) << "no log file in " << folder_;
  const struct {
    const char* level;
    const char* where;
  } lines[] = {
      {"ERROR", "{links/active_link:101::nvkit::Test::Fail}: error line 2"},
      {"WARNING", "{links/active_link:102::nvkit::Test::Warn}: warning line three"},
      {"INFO", "{functions/config_functions:103::nvkit::nvconfig::LoadAliases}: info line 6"},
  };
  for (const auto& l : lines) {
    const size_t at = log.find(l.where);
    ASSERT_NE(std::string::npos, at) << l.where << "\n" << log;
    // Takes the line from its start up to and including the opening brace, which is where the
    // level name stands. With a newline at 50 and the match at 90 it copies 40 characters from 51.
    // On the first line rfind gives npos, and npos + 1 wraps to 0, so the copy starts at the
    // beginning.
    const std::string line = log.substr(log.rfind('\n', at) + 1, at - log.rfind('\n', at));
    EXPECT_NE(std::string::npos, line.find(l.level)) << line;
  }
  EXPECT_EQ(std::string::npos, log.find("detail line")) << log;
}

TEST_F(NvLoggerTest, UnlistedModuleWritesNothing) {
  // Level 8 would admit all four levels asked about, so the refusals below come from the module
  // list and not from the level.
  std::ofstream(config_) << R"({"level": 8})";
  SetText(u"log.modules", u"Renderer");
  EXPECT_EQ("loaded ----", RunChild());
  EXPECT_EQ("", LogText());
}

TEST_F(NvLoggerTest, WithoutAConfigFileTheLevelIsSix) {
  SetText(u"log.modules", u"nvlogger");
  EXPECT_EQ("loaded 26--", RunChild());  // the named file does not exist
}

}  // namespace
