// TarvoClient against the test service: results, lists, error replies and its exit codes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "RemoteTestSupport.h"
#include "support/Support.h"

using corvane::test::TestServer;

namespace {

// The code stays -1 unless the program exits by itself, so a client killed by a signal matches
// none of the expected codes.
struct ClientRun {
  int code = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, the same as an empty one.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The arguments go through the shell as they stand, so a case quotes what must stay one word, as
// in 'Value=two words'. Output and errors go to separate files in a temporary directory, which
// lets a test compare each stream by itself.
ClientRun Client(const std::string& args) {
  const auto dir = corvane::test::MakeTempDir("cli");
  const std::string cmd = (corvane::test::ProgramDir() / "TarvoClient").string() + " " + args + " >" +
                          (dir / "out").string() + " 2>" + (dir / "err").string();
  const int status = std::system(cmd.c_str());
  ClientRun r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(dir / "out");
  r.err = ReadFile(dir / "err");
  return r;
}

}  // namespace

TEST(TarvoClient, PrintsResultsListsAndErrors) {
  TestServer s;
  // The trailing space lets each case append its operation directly.
  const std::string p = "-p " + std::to_string(s.Port()) + " ";
  struct Case {
    std::string args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {p + "EchoInt32 Value=-12", 0, "-12\n", ""},
      {"-host 127.0.0.1 " + p + "echoint64 value=5000000000", 0, "5000000000\n", ""},
      {p + "EchoBool Value=true", 0, "true\n", ""},
      {p + "EchoDouble Value=0.25", 0, "0.25\n", ""},
      {p + "EchoText 'Value=two words'", 0, "two words\n", ""},
      {p + "EchoList Value=a Value=b Value=c", 0, "a\nb\nc\n", ""},
      {p + "Mix Count=1 Total=2 Flag=0 Ratio=1.5 Name=n Items=x Items=y", 0, "1\n2\nfalse\n1.5\nn\nx\ny\n", ""},
      {p + "Nothing", 0, "", ""},
      {p + "Fail 'Message=It broke'", 1, "", "It broke\n"},
      {p + "EchoInt32", 1, "", "Missing parameter \"Value\" of operation EchoInt32\n"},
      {p + "EchoInt32 Value=1 Speed=3", 1, "", "Unknown parameter \"Speed\" of operation EchoInt32\n"},
      {p + "Launch", 1, "", "Unknown operation \"Launch\" of service TarvoService\n"},
  };
  // The streams are compared whole, so a stray line on either one fails the case. The pairs also
  // fix where text goes: results to standard output with code 0, error replies to standard error
  // with code 1.
  for (const auto& c : cases) {
    const ClientRun r = Client(c.args);
    EXPECT_EQ(c.code, r.code) << c.args << "\n" << r.err;
    EXPECT_EQ(c.out, r.out) << c.args;
    EXPECT_EQ(c.err, r.err) << c.args;
  }
}

TEST(TarvoClient, ListsTheOperations) {
  TestServer s;
  const ClientRun r = Client("-p " + std::to_string(s.Port()) + " -list");
  EXPECT_EQ(0, r.code) << r.err;
  // Looks for single lines rather than the whole list, so operations added to the service do not
  // break the test.
  EXPECT_NE(std::string::npos, r.out.find("EchoInt32(Value int32) -> int32\n"));
  EXPECT_NE(std::string::npos,
            r.out.find("Mix(Count int32, Total int64, Flag bool, Ratio double, Name text, Items text list) -> text list\n"));
  EXPECT_NE(std::string::npos, r.out.find("Nothing() -> none\n"));
}

TEST(TarvoClient, UsageErrorsAndNoServerHaveTheirExitCodes) {
  TestServer s;
  const std::string p = "-p " + std::to_string(s.Port()) + " ";
  // Code 2 covers what the client turns down with its usage text. A value of the wrong form
  // belongs here (Value=twelve), whereas a missing parameter is an error reply with code 1, as in
  // the test above.
  const std::pair<std::string, int> cases[] = {
      {"", 2},
      {"EchoInt32 Value=1", 2},            // no port
      {"-p 70000 EchoInt32 Value=1", 2},   // bad port
      {"-p", 2},
      {p, 2},                              // no operation
      {p + "-list EchoInt32", 2},
      {p + "-verbose EchoInt32", 2},
      {p + "EchoInt32 Value", 2},          // not Name=Value
      {p + "EchoInt32 Value=twelve", 2},   // not an int32
      {p + "EchoBool Value=maybe", 2},
  };
  for (const auto& [args, code] : cases) {
    const ClientRun r = Client(args);
    EXPECT_EQ(code, r.code) << args;
    EXPECT_NE(std::string::npos, r.err.find("usage: TarvoClient")) << args;
  }
  // A port where nothing listens: that of a server that has stopped.
  uint16_t port = 0;
  {
    // The inner scope ends this server before the client runs, while s goes on listening on a
    // different port.
    TestServer gone;
    port = gone.Port();
  }
  const ClientRun r = Client("-p " + std::to_string(port) + " EchoInt32 Value=1");
  // Code 3 keeps a failed connection apart from bad usage (2) and an error reply (1), so a script
  // can tell them apart.
  EXPECT_EQ(3, r.code);
  EXPECT_NE(std::string::npos, r.err.find("Cannot connect to 127.0.0.1:" + std::to_string(port))) << r.err;
}
