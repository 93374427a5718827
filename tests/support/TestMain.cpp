// The main of every test program: a child routine when started as a child, else the tests,
// always inside a private registry, log folder and name namespace.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/Support.h"

int main(int argc, char** argv) {
  int code = 0;
  if (corvane::test::RunChildIfRequested(argc, argv, &code)) return code;
  // The tests read no input: from /dev/null, so that no command they start (ffmpeg among them)
  // takes the lines a shell was given after the test program.
  if (!std::freopen("/dev/null", "r", stdin)) return 70;

  const auto& dir = corvane::test::ProgramTempDir();
  std::filesystem::create_directories(dir / "logs");
  setenv("CORVANE_REGISTRY", (dir / "registry").c_str(), 0);
  setenv("CORVANE_LOGDIR", (dir / "logs").c_str(), 0);
  setenv("CORVANE_NAMESPACE", ("test-" + std::to_string(getpid())).c_str(), 0);

  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  corvane::test::ProgramTempDirRemove();
  return result;
}
