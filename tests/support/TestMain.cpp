// The main of every test program: a child routine when started as a child, else the tests,
// always inside a private registry, log folder and name namespace, which it removes at its end.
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
  // The desktop libraries that WebKit loads keep GLib's settings in memory (no dconf file) and
  // PulseAudio's folder in the run's folder: nothing of theirs is left in XDG_RUNTIME_DIR.
  setenv("GSETTINGS_BACKEND", "memory", 0);
  setenv("PULSE_RUNTIME_PATH", (dir / "pulse").c_str(), 0);
  // A namespace of the program's own, unless the process that started it gave one (a death test's
  // child shares its parent's). Its folder goes at the end with the names that objects still held
  // then (a static one's, one of a test that failed).
  const std::string ownNamespace = std::getenv("CORVANE_NAMESPACE") ? "" : corvane::test::ProgramNamespace();
  if (!ownNamespace.empty()) setenv("CORVANE_NAMESPACE", ownNamespace.c_str(), 1);

  ::testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  corvane::test::ProgramTempDirRemove();
  if (!ownNamespace.empty()) corvane::test::ProgramNamespacesRemove();
  return result;
}
