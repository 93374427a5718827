// TarvoEngine as the program: its command line, its start lines and files, and its close.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "EngineTestSupport.h"
#include "remoting/Client.h"
#include "support/Support.h"

using corvane::test::EngineProgram;
using corvane::test::FilesIn;
namespace fs = std::filesystem;

namespace {

// Each program run gets its own data and documents folders.
class EngineProgramTest : public ::testing::Test {
 protected:
  // Both variables are saved before either is changed. Saved the other way round, TearDown would
  // put the temp paths back instead of the caller's values.
  void SetUp() override {
    dir_ = corvane::test::MakeTempDir("program");
    // A variable that was not set is kept as nullopt, apart from one set to an empty text, so that
    // TearDown can unset it again.
    for (const char* name : {"PROGRAMDATA", "XDG_DOCUMENTS_DIR"}) {
      const char* v = std::getenv(name);
      // The value is copied into a std::string here, because the pointer from getenv need not stay
      // valid after the setenv calls below.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // Only the names are set. Neither folder is created here, so a "data" or "docs" folder found
    // later was made by a program run.
    setenv("PROGRAMDATA", (dir_ / "data").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (dir_ / "docs").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [n, v] : saved_) {
      if (v) setenv(n.c_str(), v->c_str(), 1);
      else unsetenv(n.c_str());
    }
  }
  // Where the log is expected when no -logdir is given, below the PROGRAMDATA value set in SetUp.
  fs::path DefaultLogDir() const { return dir_ / "data" / "Kelvenna" / "Tarvo" / "logs" / "engine"; }
  bool AnyFolderMade() const { return fs::exists(dir_ / "data") || fs::exists(dir_ / "docs"); }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Puts a newline after each line, the last one too, so an expected text ends in "\n" and no lines
// at all give an empty text.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace

TEST_F(EngineProgramTest, CommandLineRefusalsAndTheirCodes) {
  // The year is worked out at run time from local time; tm_year counts from 1900.
  const std::string version = "TarvoEngine version 1.0.0.0 Copyright " + std::to_string(
      [] { std::time_t t = std::time(nullptr); std::tm tm{}; localtime_r(&t, &tm); return tm.tm_year + 1900; }()) +
      " Kelvenna\n";
  const std::string help =
      "-?                show help\n-p <number>       port number\n-logdir <path>engine log folder\n"
      "-eventdir <path>event log folder\n";
  // The arguments, the exit code and the whole output, compared for equality. The help request
  // wins over the port given beside it and ends with 0.
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {
      {{}, 0, version},
      {{"-VERSION"}, 0, version},
      {{"-?", "-p", "5000"}, 0, help},
      {{"-P", "1"}, 1, "Error: Port not provided\n"},
      {{"-p", "abc"}, 1, "Error: Port not provided\n"},
      {{"-p"}, 1, "Error: Port not provided\n"},
      {{"-logdir", "-p", "-p", "0"}, 1, "Error: Port not provided\n"},
  };
  // Wait comes before Lines, so the output is complete when it is compared. The cases share dir_,
  // so a folder made by one case also fails the cases after it.
  for (const auto& c : cases) {
    EngineProgram program;
    ASSERT_TRUE(program.Start(c.args));
    EXPECT_EQ(c.code, program.Wait());
    EXPECT_EQ(c.out, Joined(program.Lines()));
    EXPECT_FALSE(AnyFolderMade()) << "a refused start made its folders";
  }
}

TEST_F(EngineProgramTest, APortOutOfRangeOrTakenEndsWithCodeTwo) {
  // One value above the 16-bit port range and one below it. Both parse as numbers, so they end
  // with 2 and not with the 1 of a missing port.
  for (const std::string port : {"70000", "-3"}) {
    EngineProgram program;
    ASSERT_TRUE(program.Start({"-p", port, "-logdir", (dir_ / "l").string()}));
    EXPECT_EQ(2, program.Wait());
    EXPECT_THAT(Joined(program.Lines()), testing::HasSubstr("Error: Port " + port + " cannot be used"));
  }
  // A port that another server listens on.
  corvane::remoting::ServerOptions options;
  // Port 0 lets the system pick a free port; Port() tells which one it was.
  options.port = 0;
  // Declared before the program, so it goes on listening until the program has ended.
  corvane::remoting::RemoteServer other(
      std::make_shared<corvane::remoting::ServiceDefinition>(corvane::remoting::TarvoServiceIdentity()), options);
  // A false result is the success of Start here.
  ASSERT_FALSE(other.Start());
  EngineProgram program;
  ASSERT_TRUE(program.Start({"-p", std::to_string(other.Port()), "-logdir", (dir_ / "taken").string()}));
  EXPECT_EQ(2, program.Wait());
  EXPECT_THAT(Joined(program.Lines()), testing::HasSubstr("cannot be opened"));
  // The lines queued before the failure are in the log file.
  const auto files = FilesIn(dir_ / "taken");
  // ASSERT and not EXPECT, because files[0] is read next.
  ASSERT_EQ(1u, files.size());
  EXPECT_THAT(corvane::test::ReadText(files[0]), testing::HasSubstr("Starting server on port"));
}

// On the real clock: the close is timed.
TEST_F(EngineProgramTest, StartsLogsAndClosesThroughTheClientRealClock) {
  // The same number goes to the command line, to the client and into the expected file name.
  const uint16_t port = corvane::test::FreePort();
  const fs::path logs = dir_ / "first";
  EngineProgram program;
  // The later -logdir wins and gets its "/"; -LOGDIR is the same option.
  ASSERT_TRUE(program.Start({"-LOGDIR", logs.string(), "-p", std::to_string(port), "-logdir", (dir_ / "second").string()}));
  // Connecting before this line appears would race the program's start.
  ASSERT_TRUE(program.WaitForLine("Started")) << Joined(program.Lines());
  const std::string out = Joined(program.Lines());
  EXPECT_THAT(out, testing::HasSubstr(": TarvoEngine version 1.0.0.0 Copyright "));
  EXPECT_THAT(out, testing::HasSubstr(": Starting server on port " + std::to_string(port) + "\n"));
  corvane::remoting::RemoteClient client;
  std::string error;
  ASSERT_TRUE(client.Connect("127.0.0.1", port, &error)) << error;
  const auto version = client.Call("EngineVersionGet", {});
  ASSERT_TRUE(version.ok) << version.error;
  EXPECT_EQ(u"1.0.0.0 (64bit)", std::get<std::u16string>(version.value));
  const auto starting = client.Call("EngineStartingGet", {});
  ASSERT_TRUE(starting.ok);
  EXPECT_FALSE(std::get<bool>(starting.value));
  // Taken before the call, so the one second covers the reply and the exit. Wait allows five, so a
  // slow close shows up as a failed comparison with its own time.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Call("EngineClose", {}).ok);
  EXPECT_EQ(0, program.Wait(5000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // The folder of the earlier -LOGDIR is not even created.
  EXPECT_FALSE(fs::exists(logs));
  const auto files = FilesIn(dir_ / "second");
  ASSERT_EQ(1u, files.size());
  // The whole name must match: date, time, then the port, as in "__p5000.log" for port 5000.
  EXPECT_TRUE(std::regex_match(files[0].filename().string(),
                               std::regex("\\d{4}-\\d\\d-\\d\\d__\\d\\d-\\d\\d-\\d\\d__p" + std::to_string(port) + "\\.log")))
      << files[0];
  const std::string log = corvane::test::ReadText(files[0]);
  // Lines in the file end in CR LF, while the console lines above are joined with a plain newline.
  EXPECT_THAT(log, testing::HasSubstr(": Started\r\n"));
  EXPECT_THAT(log, testing::HasSubstr(": EngineStartingGet\r\n"));
  // The default event folder lies in the documents folder.
  EXPECT_TRUE(fs::is_directory(dir_ / "docs" / "Kelvenna" / "Tarvo" / "Event-Logs"));
}

TEST_F(EngineProgramTest, DefaultLogFolderAndSignalClose) {
  const uint16_t port = corvane::test::FreePort();
  EngineProgram program;
  ASSERT_TRUE(program.Start({"-p", std::to_string(port)}));
  ASSERT_TRUE(program.WaitForLine("Started")) << Joined(program.Lines());
  // The exit code 0 shows that the signal is handled: by its default action SIGTERM would kill the
  // process. Hence also the wait for "Started" first.
  ASSERT_EQ(0, kill(program.Pid(), SIGTERM));
  EXPECT_EQ(0, program.Wait(5000));
  const auto files = FilesIn(DefaultLogDir());
  ASSERT_EQ(1u, files.size());
  EXPECT_THAT(corvane::test::ReadText(files[0]), testing::HasSubstr(": Started\r\n"));
}

TEST_F(EngineProgramTest, AnUncreatableLogFolderLeavesTheConsole) {
  // A folder cannot be made below a regular file, whatever rights the test runs with.
  const fs::path blocker = dir_ / "file";
  std::ofstream(blocker) << "x";
  const uint16_t port = corvane::test::FreePort();
  EngineProgram program;
  ASSERT_TRUE(program.Start({"-p", std::to_string(port), "-logdir", (blocker / "logs").string()}));
  ASSERT_TRUE(program.WaitForLine("Started")) << Joined(program.Lines());
  // SIGINT here and SIGTERM in the test above must both lead to an orderly end with code 0.
  ASSERT_EQ(0, kill(program.Pid(), SIGINT));
  EXPECT_EQ(0, program.Wait(5000));
  EXPECT_THAT(Joined(program.Lines()), testing::HasSubstr(": Starting server on port"));
  EXPECT_TRUE(fs::is_regular_file(blocker));
}
