// The simulated kits' configurations made to hurt: files that are no regular file or too large, and
// numbers outside their field's range, are refused with the reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "BfKitControl.h"
#include "DcKitControl.h"
#include "DtKitControl.h"
#include "SimKit/SimConfig.h"
#include "support/Support.h"

namespace {

using corvane::test::MakeTempDir;

// ReadFromEnvironment sets and clears this variable around each read. The refusal message quotes
// it, and the expectation below spells the name out, so a rename has to change both places.
constexpr const char* kVariable = "CORVANE_SIMKIT_TEST_CONFIG";

struct ReadResult {
  std::string text;
  std::string log;  // what the read wrote on stderr
};

// The environment and the stderr capture belong to the whole process, and googletest takes only
// one stderr capture at a time, so two of these calls must not overlap. The refusal test keeps to
// that by finishing each read before it starts the next.
ReadResult ReadFromEnvironment(const std::string& path) {
  setenv(kVariable, path.c_str(), 1);
  testing::internal::CaptureStderr();
  ReadResult result;
  result.text = SimConfigTextFromEnvironment(kVariable, "Test");
  result.log = testing::internal::GetCapturedStderr();
  unsetenv(kVariable);
  return result;
}

TEST(SimConfigFile, ARegularFileIsReadWhole) {
  const auto path = MakeTempDir() / "kit.json";
  std::ofstream(path) << "{\"clock\":\"manual\"}";
  const ReadResult read = ReadFromEnvironment(path.string());
  EXPECT_EQ("{\"clock\":\"manual\"}", read.text);
  // An accepted file must leave stderr empty; otherwise the log checks of the refusal test would
  // prove little.
  EXPECT_EQ("", read.log);
}

TEST(SimConfigFile, WhatIsNoRegularFileOfASaneSizeIsRefusedWithTheReason) {
  const auto dir = MakeTempDir();
  const auto large = dir / "large.json";
  // resize_file needs an existing file, hence the empty one made first. Growing it to one byte
  // over the limit gives the smallest size that must be refused, without writing that much data.
  std::ofstream(large).close();
  std::filesystem::resize_file(large, kSimConfigMaxBytes + 1);
  const auto fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {"/dev/null", "not a regular file"},
      {dir.string(), "not a regular file"},
      {fifo.string(), "not a regular file"},  // no writer: a blocking open would wait for ever
      {large.string(), "larger than " + std::to_string(kSimConfigMaxBytes) + " bytes"},
      {(dir / "missing.json").string(), "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Running the read on its own thread turns a blocking open into a failure after 30 seconds
    // instead of a hung test. Capturing c by reference is fine because get() ends the read within
    // the same pass of the loop.
    auto read = std::async(std::launch::async, [&] { return ReadFromEnvironment(c.path); });
    if (read.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
      // A fatal assertion would return here, and the destructor of a std::async future waits for
      // its task, so the test would hang on the blocked read. Recording the failure and going on
      // reaches the code that unblocks it.
      ADD_FAILURE() << "the read blocks";
      // Let a reader waiting on the FIFO see its end, so that the test ends.
      const int writer = ::open(c.path.c_str(), O_WRONLY);
      if (writer >= 0) ::close(writer);
    }
    const ReadResult result = read.get();
    EXPECT_EQ(0u, result.text.size());
    EXPECT_NE(std::string::npos, result.log.find("Test kit: cannot read CORVANE_SIMKIT_TEST_CONFIG file " + c.path + ": " + c.reason))
        << result.log;
  }
}

// A number outside its integer field's range is refused with the field's name, in each kit's
// configuration; reals within the range and integral reals keep being taken.
TEST(SimConfigNumbers, OutOfRangeNumbersAreRefusedWithTheKey) {
  using Configure = bool (*)(const std::string&, std::string*);
  // 1e48 and 1e300 are finite doubles, so they parse as numbers yet fit no integer field.
  // 2147483648 is one past the largest 32-bit int and 256 one past the largest byte. 2147483647
  // itself fits, but the port made from it is one higher, so the message names the port and not
  // the index.
  const struct {
    const char* kit;
    Configure configure;
    std::string json;
    const char* key;  // nullptr: accepted
  } cases[] = {
      {"DekTec", DtKit::DtKitConfigure, R"({"cards":[{"serial":1e48}]})", "serial"},
      {"DekTec", DtKit::DtKitConfigure, R"({"cards":[{"type":-1e300}]})", "type"},
      {"DekTec", DtKit::DtKitConfigure, R"({"cards":[{"type":2147483648}]})", "type"},
      {"DekTec", DtKit::DtKitConfigure, R"({"cards":[{"channels":[{"caps":[54,1e48]}]}]})", "caps"},
      {"DekTec", DtKit::DtKitConfigure, R"({"cards":[{"channels":[{"input":{"standard":1e48}}]}]})", "standard"},
      {"DekTec", DtKit::DtKitConfigure, R"({"cards":[{"channels":[{"index":2147483647}]}]})", "port"},  // index + 1
      {"DekTec", DtKit::DtKitConfigure, R"({"cards":[{"serial":1234567.0,"type":2154.5}]})", nullptr},
      {"DELTACAST", DcKit::DcKitConfigure, R"({"slot_timeout_ms":1e48})", "slot_timeout_ms"},
      {"DELTACAST", DcKit::DcKitConfigure, R"({"boards":[{"relays":-1}]})", "relays"},
      {"DELTACAST", DcKit::DcKitConfigure, R"({"boards":[{"rx":[{"signal":{"standard":-1e300}}]}]})", "standard"},
      {"DELTACAST", DcKit::DcKitConfigure, R"({"boards":[{"rx":[{"anc":[{"did":256}]}]}]})", "did"},
      {"DELTACAST", DcKit::DcKitConfigure, R"({"boards":[{"rx":[{"dv":{"rate":60,"audio_info":[1,1e20,0]}}]}]})",
       "audio_info"},
      {"DELTACAST", DcKit::DcKitConfigure, R"({"boards":[{"type":6.0,"tx":[{"loop_rx":0.0}]}]})", nullptr},
      {"Bluefish444", BfKit::BfKitConfigure, R"({"wait_limit_ms":-1e300})", "wait_limit_ms"},
      {"Bluefish444", BfKit::BfKitConfigure, R"({"cards":[{"fifo_buffers":1e48}]})", "fifo_buffers"},
      {"Bluefish444", BfKit::BfKitConfigure, R"({"cards":[{"inputs":[{"skips":[1e300]}]}]})", "skips"},
      {"Bluefish444", BfKit::BfKitConfigure, R"({"cards":[{"inputs":[{"drops":[{"frame":-1e48}]}]}]})", "frame"},
      {"Bluefish444", BfKit::BfKitConfigure, R"({"cards":[{"type":37.0}]})", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kit) + " " + c.json);
    std::string error;
    // Default arguments are not available through a function pointer, so error is passed here,
    // while the calls after the loop leave it out.
    const bool taken = c.configure(c.json, &error);
    if (!c.key) {
      EXPECT_TRUE(taken) << error;
    } else {
      EXPECT_FALSE(taken);
      // rfind from position 0 can match only at the very start, so the message must begin with the
      // bare key, without the path of the objects around it. The added space keeps a longer key
      // with the same beginning from passing.
      EXPECT_EQ(0u, error.rfind(std::string(c.key) + " ", 0)) << error;
      EXPECT_NE(std::string::npos, error.find("is out of range")) << error;
    }
  }
  DtKit::DtKitConfigure("");
  DcKit::DcKitConfigure("");
  BfKit::BfKitConfigure("");
}

}  // namespace
