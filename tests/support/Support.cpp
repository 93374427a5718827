/*
 * Gives tests their shared tools: readable results, private folders and environments, shell and
 * ffmpeg runs, and checks on threads. One process makes a run folder and passes its path on
 * through the environment, so the processes it starts share it. PrivateEnvTest builds on that: its
 * SetUp takes a fresh folder there and points three variables at it, TearDown puts them back, and
 * the destructor removes the namespace's folder last.
 */
#include "support/Support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "win/names.h"
#include "win/registry.h"
#include "win/utf.h"

namespace corvane::test {

std::string HrName(HRESULT hr) {
  // HRESULT is signed, so the cast is what lets failure codes such as 0x80004005 match their
  // labels.
  switch (static_cast<uint32_t>(hr)) {
    case 0x00000000: return "S_OK";
    case 0x00000001: return "S_FALSE";
    case 0x8000FFFF: return "E_UNEXPECTED";
    case 0x80004001: return "E_NOTIMPL";
    case 0x8007000E: return "E_OUTOFMEMORY";
    case 0x80070057: return "E_INVALIDARG";
    case 0x80004002: return "E_NOINTERFACE";
    case 0x80004003: return "E_POINTER";
    case 0x80070006: return "E_HANDLE";
    case 0x80004004: return "E_ABORT";
    case 0x80004005: return "E_FAIL";
    case 0x80070005: return "E_ACCESSDENIED";
    case 0x8000000A: return "E_PENDING";
    case 0x80070490: return "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)";
    case 0x80070002: return "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)";
    case 0x80070003: return "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)";
    case 0x80070050: return "HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)";
    case 0x8007007F: return "HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)";
    case 0x80070585: return "HRESULT_FROM_WIN32(ERROR_INVALID_INDEX)";
    case 0x800705B4: return "HRESULT_FROM_WIN32(ERROR_TIMEOUT)";
    case 0x800710D2: return "HRESULT_FROM_WIN32(ERROR_EMPTY)";
    case 0x80070610: return "HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)";
    default: return "";
  }
}

// GoogleTest finds this by its name and prints, for example, "0x80004005 (E_FAIL)"; a code without
// a name shows just the number.
void PrintTo(Hr hr, std::ostream* os) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr.value));
  *os << buf;
  const std::string name = HrName(hr.value);
  if (!name.empty()) *os << " (" << name << ")";
}

std::string Narrow(std::u16string_view text) { return corvane::win::ToUtf8(text); }
std::string Narrow(const char16_t* text) { return text ? Narrow(std::u16string_view(text)) : "(null)"; }

// Folds A to Z alone: 'K' (75) becomes 'k' (107), while accented letters must match exactly.
bool AsciiCaseEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

namespace {
// Names the run's folder to the processes that the run starts of this program again (gtest's
// death-test children, ChildProcess children), which inherit it.
constexpr const char* kRunDirVariable = "CORVANE_TEST_RUN_DIR";

struct RunDir {
  std::filesystem::path path;
  bool made = false;  // by this process, which removes it
};

// The folder that the process which started this one made, else a new one.
RunDir MakeProgramTempDir() {
  const char* inherited = std::getenv(kRunDirVariable);
  std::error_code ec;
  // A name whose folder is gone falls through to making a new one.
  if (inherited && *inherited && std::filesystem::is_directory(inherited, ec)) return {inherited, false};
  std::string tmpl = (std::filesystem::temp_directory_path() / "corvane-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  setenv(kRunDirVariable, tmpl.c_str(), 1);
  return {tmpl, true};
}

// Decided once, at the first call. A child inherits the folder only if that call came before it
// was started.
const RunDir& ProgramRunDir() {
  static const RunDir dir = MakeProgramTempDir();
  return dir;
}
std::atomic<int> g_tempCounter{0};
}  // namespace

const std::filesystem::path& ProgramTempDir() { return ProgramRunDir().path; }

void ProgramTempDirRemove() {
  // A process that inherited the folder leaves it to the one that made it, which may still be
  // using it.
  if (!ProgramRunDir().made) return;
  std::error_code ec;
  std::filesystem::remove_all(ProgramRunDir().path, ec);
}

std::string ProgramNamespace() { return "test-" + std::to_string(getpid()); }

// Removes the program's own namespace folder and its siblings whose names continue with a dash.
// With a folder named test-41, test-41-env0 goes too, but test-412 stays. Paths are gathered
// first, so nothing is deleted while the directory is being read.
void ProgramNamespacesRemove() {
  const std::filesystem::path folder = corvane::win::NamespaceFolder(ProgramNamespace());
  const std::string fixtures = folder.filename().string() + "-";
  std::vector<std::filesystem::path> found{folder};
  std::error_code ignored;
  for (std::filesystem::directory_iterator it(folder.parent_path(), ignored), end; !ignored && it != end;
       it.increment(ignored))
    if (it->path().filename().string().rfind(fixtures, 0) == 0) found.push_back(it->path());
  for (const auto& path : found) std::filesystem::remove_all(path, ignored);
}

// Processes sharing the run folder each count from 0, so a name may be taken; create_directory
// then returns false and the next number is tried.
std::filesystem::path MakeTempDir(std::string_view prefix) {
  std::filesystem::path dir;
  do {
    dir = ProgramTempDir() / (std::string(prefix) + std::to_string(g_tempCounter++));
  } while (!std::filesystem::create_directory(dir));
  return dir;
}

std::filesystem::path ProgramDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
}

void SleepMs(unsigned milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// True only when the command ends with status 0. `out` gets the standard output even if the
// command fails, and may be null.
bool RunCommand(const std::string& command, std::string* out) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) text.append(buf, n);
  const int rc = pclose(p);
  if (out) *out = std::move(text);
  return rc == 0;
}

bool FfmpegMakeOnce(const std::filesystem::path& out, const std::string& args) {
  static std::atomic<int> parts{0};
  if (std::filesystem::exists(out)) return true;
  // Written under a name unique to this process and call, then renamed within the same folder, so
  // that others never find a half-written `out`. The original file name comes last to keep the
  // extension, from which ffmpeg picks the format.
  const std::filesystem::path part =
      out.parent_path() / ("part" + std::to_string(getpid()) + "-" + std::to_string(parts++) + "-" + out.filename().string());
  const bool made = RunCommand("ffmpeg -nostdin -v error -y " + args + " '" + part.string() + "'");
  std::error_code ec;
  if (made)
    std::filesystem::rename(part, out, ec);
  else
    std::filesystem::remove(part, ec);
  return made && !ec;
}

// An `end` of 0 or less measures to the end of the file. `measure` serves twice: "RMS" becomes the
// RMS_level option and the "RMS level dB:" text searched for. The result is 0.0 when no such line
// appears.
double SoundLevelDb(const std::string& file, double start, double end, const std::string& measure) {
  const std::string trim = "atrim=start=" + std::to_string(start) + (end > 0 ? ":end=" + std::to_string(end) : "");
  std::string out;
  // ffmpeg logs to standard error, hence the redirection before grep.
  RunCommand("ffmpeg -nostdin -v info -i '" + file + "' -map 0:a:0 -af " + trim + ",astats=measure_overall=" + measure +
                 "_level:measure_perchannel=0 -f null - 2>&1 | grep -o '" + measure + " level dB: [-0-9.inf]*' | tail -1",
             &out);
  const size_t colon = out.find(": ");
  return colon == std::string::npos ? 0.0 : std::atof(out.c_str() + colon + 2);
}

// Splits at the first '=' of each word: "a=1 b c=x=y" gives a → "1" and c → "x=y". For a repeated
// name the last value wins.
std::map<std::string, std::string> NamedFields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::istringstream in(line);
  std::string word;
  while (in >> word)
    if (auto eq = word.find('='); eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  return out;
}

// One entry per line of the .md5 list beside the record, skipping blank and '#' lines. A list that
// can't be opened gives an empty result.
std::vector<bool> RecordedTicksFilled(const std::filesystem::path& record) {
  std::vector<bool> filled;
  std::ifstream list(record.string() + ".md5");
  for (std::string line; std::getline(list, line);)
    if (!line.empty() && line[0] != '#') filled.push_back(line.find("unfilled") == std::string::npos);
  return filled;
}

// Unfilled ticks before the first filled one don't count: {false, true, false, true, false} gives
// 2. With no filled tick the range is empty and the result is 0.
size_t RecordedTicksUnfilledAfterFirst(const std::filesystem::path& record) {
  const std::vector<bool> filled = RecordedTicksFilled(record);
  return std::count(std::find(filled.begin(), filled.end(), true), filled.end(), false);
}

// The order must match `values` in SetUp and the slots of saved_.
static const char* const kEnvNames[3] = {"CORVANE_REGISTRY", "CORVANE_LOGDIR", "CORVANE_NAMESPACE"};

void PrivateEnvTest::SetUp() {
  dir_ = MakeTempDir("env");
  std::filesystem::create_directories(LogDir());
  // Joins the process's namespace and the folder name, as in test-41-env0, the form that
  // ProgramNamespacesRemove looks for.
  namespace_ = ProgramNamespace() + "-" + dir_.filename().string();
  const std::string values[3] = {RegistryFile().string(), LogDir().string(), namespace_};
  for (int i = 0; i < 3; ++i) {
    const char* old = std::getenv(kEnvNames[i]);
    // Copied before setenv, which may invalidate the pointer from getenv.
    saved_[i] = old ? old : "";
    setenv(kEnvNames[i], values[i].c_str(), 1);
  }
}

void PrivateEnvTest::TempDirOwn() {
  const std::filesystem::path tmp = dir_ / "tmp";
  std::filesystem::create_directories(tmp);
  tempDir_ = std::make_unique<EnvScope>("TMPDIR", tmp.c_str());
}

void PrivateEnvTest::TearDown() {
  // Lets go of the TMPDIR setting before the folder it points into is deleted.
  tempDir_.reset();
  for (int i = 0; i < 3; ++i) setenv(kEnvNames[i], saved_[i].c_str(), 1);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// After the derived fixture's members have let go of their objects: the names that objects of the
// test still hold, or held when a process of the test ended, are files of the namespace's folder.
PrivateEnvTest::~PrivateEnvTest() {
  // Still empty if SetUp never got as far as choosing a name.
  if (namespace_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(corvane::win::NamespaceFolder(namespace_), ec);
}

// `id` is a kernel thread id, as listed under /proc/self/task, so threads of other processes count
// as not alive.
bool ThreadAlive(unsigned id) {
  std::error_code error;
  return id != 0 && std::filesystem::exists("/proc/self/task/" + std::to_string(id), error);
}

// Checks first, then every 5 ms, so 0 means a single check. With ms = 12 it checks at 0, 5, 10 and
// 15 and then gives up.
bool ThreadGone(unsigned id, unsigned ms) {
  for (unsigned waited = 0; ThreadAlive(id); waited += 5) {
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Linux keeps at most 15 characters of a thread's name, so a longer prefix matches nothing.
std::vector<unsigned> ThreadsNamed(std::string_view prefix) {
  std::vector<unsigned> ids;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and this read; it is then skipped.
    if (!std::getline(comm, name) || name.compare(0, prefix.size(), prefix) != 0) continue;
    ids.push_back(static_cast<unsigned>(std::stoul(task.path().filename().string())));
  }
  return ids;
}

}  // namespace corvane::test
