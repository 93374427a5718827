// Test helpers shared by every test program.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "win/base.h"

namespace corvane::test {

// ---- HRESULT printer ----
// Wraps an HRESULT so that gtest prints it as eight hex digits with its name when known.
struct Hr {
  HRESULT value;
  friend bool operator==(Hr a, Hr b) { return a.value == b.value; }
};
std::string HrName(HRESULT hr);
void PrintTo(Hr hr, std::ostream* os);

#define EXPECT_HR(expected, expr) EXPECT_EQ(::corvane::test::Hr{expected}, ::corvane::test::Hr{(expr)})
#define ASSERT_HR(expected, expr) ASSERT_EQ(::corvane::test::Hr{expected}, ::corvane::test::Hr{(expr)})

// ---- char16_t text ----
std::string Narrow(std::u16string_view text);       // UTF-8 for messages
std::string Narrow(const char16_t* text);            // "(null)" for null

// A view of any char16_t text argument; false for a null pointer.
inline bool U16View(const char16_t* p, std::u16string_view* out) {
  if (!p) return false;
  *out = std::u16string_view(p);
  return true;
}
inline bool U16View(std::u16string_view s, std::u16string_view* out) {
  *out = s;
  return true;
}
bool AsciiCaseEqual(std::u16string_view a, std::u16string_view b);

// Matches a char16_t text (pointer, array or string) equal to the expected text.
// U16CaseEq ignores the case of ASCII letters.
MATCHER_P(U16Eq, expected, "equals u\"" + ::corvane::test::Narrow(std::u16string_view(expected)) + "\"") {
  std::u16string_view got;
  if (!::corvane::test::U16View(arg, &got)) {
    *result_listener << "which is null";
    return false;
  }
  *result_listener << "which is u\"" << ::corvane::test::Narrow(got) << "\"";
  return got == std::u16string_view(expected);
}
MATCHER_P(U16CaseEq, expected,
          "equals (ASCII case ignored) u\"" + ::corvane::test::Narrow(std::u16string_view(expected)) + "\"") {
  std::u16string_view got;
  if (!::corvane::test::U16View(arg, &got)) {
    *result_listener << "which is null";
    return false;
  }
  *result_listener << "which is u\"" << ::corvane::test::Narrow(got) << "\"";
  return ::corvane::test::AsciiCaseEqual(got, std::u16string_view(expected));
}

// An environment variable set (or, with null, removed) for a scope and put back as it was after.
class EnvScope {
 public:
  EnvScope(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old, had_ = true;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvScope() {
    if (had_) setenv(name_.c_str(), saved_.c_str(), 1);
    else unsetenv(name_.c_str());
  }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  std::string name_, saved_;
  bool had_ = false;
};

// ---- private environment ----
// Every test program runs with its own registry file, log folder and name namespace
// (CORVANE_REGISTRY, CORVANE_LOGDIR, CORVANE_NAMESPACE) under a temporary folder, so that no test
// touches the user's settings. This fixture gives each test a fresh set of its own, and removes its
// names' folder when it goes.
class PrivateEnvTest : public ::testing::Test {
 protected:
  ~PrivateEnvTest() override;
  void SetUp() override;
  void TearDown() override;
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path RegistryFile() const { return dir_ / "registry"; }
  std::filesystem::path LogDir() const { return dir_ / "logs"; }
  const std::string& Namespace() const { return namespace_; }
  // TMPDIR in Dir() for the rest of the test, for code under test (and the programs it starts)
  // that leaves files in the temporary folder, such as the RTMP output's encoder profiles.
  void TempDirOwn();

 private:
  std::filesystem::path dir_;
  std::string namespace_;
  std::string saved_[3];
  std::unique_ptr<EnvScope> tempDir_;
};

// The temporary folder of this test program run, which the processes it starts of the program
// again share (removed at exit by ProgramTempDirRemove).
const std::filesystem::path& ProgramTempDir();
// Removes the run's folder in the process that made it (the test main, at its end).
void ProgramTempDirRemove();
// The name namespace of this test program run ("test-<pid>"), which its fixtures' namespaces
// ("test-<pid>-<folder>") extend.
std::string ProgramNamespace();
// Removes the folders of the program's namespace and of its fixtures' (the test main, at its end):
// a process or thread of a test that made a name after its fixture went would leave one behind.
void ProgramNamespacesRemove();
// A new empty folder under ProgramTempDir().
std::filesystem::path MakeTempDir(std::string_view prefix = "t");
// The folder of the running test program (build/bin).
std::filesystem::path ProgramDir();

// Runs a shell command (such as ffmpeg making or reading media); its standard output into `out`
// when given. True when it exited with 0.
bool RunCommand(const std::string& command, std::string* out = nullptr);
// Makes `out` once with `ffmpeg -nostdin -v error -y <args> <file>`: ffmpeg writes a file of its own
// beside `out` (with its extension, so the same muxer), renamed to `out` once ffmpeg ended well, so
// that a run that fails or is cut off leaves nothing that a later call takes for made. True when
// `out` is there.
bool FfmpegMakeOnce(const std::filesystem::path& out, const std::string& args);

// The level in dB of the first audio stream of `file` between `start` and `end` seconds (end <= 0:
// to its end), as ffmpeg's astats measures it: `measure` "RMS" or "Peak"; -inf for digital
// silence, 0 when it cannot be read.
double SoundLevelDb(const std::string& file, double start, double end, const std::string& measure = "RMS");

// The "name=value" words of a line (such as a kit recording's list line) by name.
std::map<std::string, std::string> NamedFields(const std::string& line);
// The ticks of a simulated card's output recording `record` as its frame list ("<record>.md5")
// states them, in order: false for one that the renderer left unfilled.
std::vector<bool> RecordedTicksFilled(const std::filesystem::path& record);
// The ticks of that recording left unfilled after the first one that the renderer filled.
size_t RecordedTicksUnfilledAfterFirst(const std::filesystem::path& record);

void SleepMs(unsigned milliseconds);
// Polls `done` every 10 ms for up to `timeoutMs` (ten seconds); whether it came true.
template <class F>
bool Eventually(F done, unsigned timeoutMs = 10000) {
  for (unsigned i = 0; i < timeoutMs / 10; ++i) {
    if (done()) return true;
    SleepMs(10);
  }
  return done();
}

// Threads of this process as the system lists them: whether the thread `id` (a thread id of the
// platform layer, the system's own) still runs, and the ids of the threads whose name begins with
// `prefix`. A thread that returned may linger for a moment: ThreadGone waits up to `ms` for it.
bool ThreadAlive(unsigned id);
bool ThreadGone(unsigned id, unsigned ms = 2000);
std::vector<unsigned> ThreadsNamed(std::string_view prefix);

// The reference count of a counted object, by pointer or smart pointer (one reference taken and
// given back).
template <class P>
unsigned long RefCount(const P& object) {
  object->AddRef();
  return object->Release();
}

}  // namespace corvane::test
