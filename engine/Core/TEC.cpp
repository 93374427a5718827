/*
 * Carries one engine run from command line to shutdown. AppStart fills m_flags from the arguments,
 * opens the logs under a name that contains the port, opens the port, creates the registry and
 * stays in AppLoop until a close is asked for. The logger starts before the server, so the
 * server's start-up messages have somewhere to go. Other threads reach the control object through
 * a shared pointer under g_tecLock and the registry through Server() under m_serverLock. Closing
 * is requested by atomic flags that the loop polls.
 */
#include "TEC.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "Base/VxWriteTargets.h"
#include "EngineSinks.h"
#include "win/module.h"
#include "win/text.h"
#include "win/utf.h"
#include "win/versiontext.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

std::mutex g_tecLock;
std::shared_ptr<TTEC> g_tec;
// An atomic flag rather than a condition variable, since a signal handler may not take locks;
// AppLoop looks at it on each pass.
std::atomic<bool> g_closeSignal{false};

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return win::AsciiCaseCompare(a, b) == 0; }

std::u16string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? win::ToUtf16(value) : std::u16string();
}

std::string HelpLine(const char* option, const char* description, int width) {
  char line[128];
  std::snprintf(line, sizeof line, "%s%*s", option, width, description);
  return line;
}

// A decimal port number, 0 when the text is not one.
int32_t PortOf(std::u16string_view text) {
  const std::string ascii = win::ToUtf8(text);
  int32_t port = 0;
  const auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), port);
  // The whole text must be consumed: "80x" and a number too large for 32 bits give 0. "-5" and
  // "70000" come through unchanged and are refused later by StartServer.
  return ec == std::errc() && end == ascii.data() + ascii.size() ? port : 0;
}

std::u16string StartStamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. The fixed widths make names
  // sort by time, as in 2024-03-07__09-05-02.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d__%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return win::ToUtf16(text);
}

// XDG_DOCUMENTS_DIR as the user-dirs file writes it: "$HOME/..." in quotes.
std::u16string DocumentsFromUserDirs(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset.
  const fs::path file = fs::path(config && *config ? config : home + "/.config") / "user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=\"";
    // The key ends with the opening quote, so the length test keeps that quote from passing as the
    // closing one in a line that stops right after it.
    if (line.rfind(key, 0) != 0 || line.size() < key.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // With home /home/u, "$HOME/Docs" becomes /home/u/Docs; the 5 is the length of "$HOME".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    return win::ToUtf16(value);
  }
  return {};
}

}  // namespace

// An empty text becomes "/", the root folder, so the folder lookups below test for empty before
// they call this.
std::u16string WithDelimiter(std::u16string folder) {
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  return folder;
}

std::u16string GetSystemProgramDataDir() {
  for (const char* name : {"PROGRAMDATA", "LOCALAPPDATA"}) {
    const std::u16string value = Env(name);
    // A bare "/" is passed over like an unset variable, and the next source is tried.
    if (!value.empty() && value != u"/") return WithDelimiter(value);
  }
  const std::u16string xdg = Env("XDG_DATA_HOME");
  if (!xdg.empty()) return WithDelimiter(xdg);
  const std::u16string home = Env("HOME");
  return home.empty() ? std::u16string() : WithDelimiter(home) + u".local/share/";
}

std::u16string GetDocumentsDir() {
  std::u16string docs = Env("XDG_DOCUMENTS_DIR");
  const std::string home = win::ToUtf8(Env("HOME"));
  // Each fallback runs only while docs is still empty; without HOME only the environment variable
  // can supply the folder.
  if (docs.empty() && !home.empty()) docs = DocumentsFromUserDirs(home);
  if (docs.empty() && !home.empty()) docs = win::ToUtf16(home + "/Documents");
  return docs.empty() ? docs : WithDelimiter(docs);
}

// The lock test uses flock, which is advisory: a holder that has the file open without such a lock
// is not noticed. LOCK_NB makes a held lock fail at once instead of blocking the caller.
bool IsFileInUse(std::u16string_view fName, bool bReadOnly) {
  try {
    const std::string path = win::ToUtf8(fName);
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    const int fd = open(path.c_str(), (bReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) return true;
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);  // closing gives the lock back
    return !locked;
  } catch (...) {
    return true;
  }
}

// Returns a copy of the pointer, so the object lives on for the caller even if EngineControlSet
// replaces it meanwhile.
std::shared_ptr<TTEC> EngineControl() {
  std::lock_guard lock(g_tecLock);
  return g_tec;
}

void EngineControlSet(std::shared_ptr<TTEC> tec) {
  std::lock_guard lock(g_tecLock);
  // After the swap the parameter holds the previous object and is destroyed after the guard, so a
  // TTEC destructor started here runs without g_tecLock.
  g_tec.swap(tec);
}

void EngineCloseSignal() { g_closeSignal.store(true); }

// ---- TTEC ----

TTEC::TTEC(std::vector<std::u16string> args, TServerDataModule& dataModule, TEngineSetup setup)
    : m_args(std::move(args)),
      m_dataModule(dataModule),
      m_setup(std::move(setup)),
      m_logger(TEngineLogger::Options{10000, std::chrono::milliseconds(1000), std::chrono::milliseconds(10),
                                      m_setup.locale, m_setup.append, m_setup.console}) {
  // Wait and the registry call this function without testing it, so it must never stay empty.
  if (!m_setup.wait) m_setup.wait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
}

// The registry is freed here in the body, while m_logger still exists, because its log callback
// points back into this object. The flush is wrapped because an exception leaving a destructor
// ends the program.
TTEC::~TTEC() {
  try {
    m_logger.ProcessLogger(true);
  } catch (...) {
  }
  m_logger.Shutdown();
  std::unique_ptr<TEngineServer> server;
  {
    std::lock_guard lock(m_serverLock);
    // Taken out under the lock but destroyed after it, so a Server() call during the teardown
    // throws instead of blocking on the mutex.
    server.swap(m_server);
  }
  server.reset();
}

void TTEC::Console(const std::string& line) const {
  if (m_setup.console) m_setup.console(line + "\n");
  else {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed at once, as standard output is block-buffered when it is a pipe or a file.
    std::fflush(stdout);
  }
}

void TTEC::Wait(std::chrono::milliseconds ms) const { m_setup.wait(ms); }

void TTEC::LogMessage(std::u16string_view message, std::u16string_view object) { m_logger.LogMessage(message, object); }

void TTEC::LogEvent(std::u16string_view type, std::u16string_view source, std::u16string_view message) {
  m_logger.LogEvent(type, source, message);
}

// The lock covers only the pointer test, not the use of the result. The reference stays valid
// until this object is destroyed, so a caller must keep the control object alive meanwhile.
TEngineServer& TTEC::Server() {
  std::lock_guard lock(m_serverLock);
  if (!m_server) throw std::runtime_error("The engine is not running");
  return *m_server;
}

std::u16string TTEC::GetVersionInfo(std::u16string_view ident) { return win::ProgramVersionText(ident); }

std::u16string TTEC::GetCopyright() const {
  try {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return u"TarvoEngine version " + m_version + u" Copyright " + win::ToUtf16(std::to_string(tm.tm_year + 1900)) +
           u" Kelvenna";
  } catch (...) {
    return {};
  }
}

bool TTEC::CheckPlatform() {
  struct utsname name {};
  // The pointer size is tested besides the machine name because a 32-bit program on a 64-bit
  // kernel can still see "x86_64".
  const bool ok = sizeof(void*) == 8 && uname(&name) == 0 && std::string_view(name.sysname) == "Linux" &&
                  (std::string_view(name.machine) == "x86_64" || std::string_view(name.machine) == "aarch64");
  if (!ok) std::puts("Error: 64-bit Linux required");
  return ok;
}

bool TTEC::ParseAppParams(eEngineExit* exit) {
  *exit = eEngineExit::Done;
  // Gives an empty text past the end, so a trailing "-p" reads as port 0 and ends in the
  // missing-port error.
  auto arg = [&](size_t i) { return i < m_args.size() ? m_args[i] : std::u16string(); };
  if (m_args.empty() || EqualsNoCase(arg(0), u"-version")) {
    Console(win::ToUtf8(GetCopyright()));
    return false;
  }
  if (EqualsNoCase(arg(0), u"-?")) {
    Console(HelpLine("-?", "show help", 25) + "\n" + HelpLine("-p <number>", "port number", 18) + "\n" +
            HelpLine("-logdir <path>", "engine log folder", 14) + "\n" +
            HelpLine("-eventdir <path>", "event log folder", 13));
    return false;
  }
  m_flags.LogDir.clear();
  m_flags.EventDir.clear();
  // Every argument is examined, values too; a later occurrence wins.
  for (size_t i = 0; i < m_args.size(); ++i) {
    // Only "-p" is matched by exact case. A later "-p" whose value is no number sets the port back
    // to 0, even after a valid one.
    if (m_args[i] == u"-p") m_flags.Port = PortOf(arg(i + 1));
    else if (EqualsNoCase(m_args[i], u"-logdir")) m_flags.LogDir = WithDelimiter(arg(i + 1));
    else if (EqualsNoCase(m_args[i], u"-eventdir")) m_flags.EventDir = WithDelimiter(arg(i + 1));
  }
  if (m_flags.Port != 0) return true;
  Console("Error: Port not provided");
  *exit = eEngineExit::PortMissing;
  return false;
}

void TTEC::StartLogger() {
  m_dataDir = !m_flags.LogDir.empty() ? m_flags.LogDir : GetSystemProgramDataDir() + u"Kelvenna/Tarvo/logs/engine/";
  ForceFolder(m_dataDir);
  // For port 5000 the stem ends in "__p5000", which keeps engines started in the same second on
  // different ports apart.
  const std::u16string stem =
      m_dataDir + StartStamp(std::chrono::system_clock::now()) + u"__p" + win::ToUtf16(std::to_string(m_flags.Port));
  m_firstEventFolder = !m_flags.EventDir.empty() ? m_flags.EventDir : GetDocumentsDir() + u"Kelvenna/Tarvo/Event-Logs/";
  ForceFolder(m_firstEventFolder);
  m_logger.Start(stem, m_firstEventFolder);
}

std::vector<std::u16string> TTEC::WriteRoots() const {
  // Given roots replace the log and event folders rather than adding to them. The two folders are
  // set by StartLogger, so the fallback has meaning only after it.
  if (std::optional<std::vector<std::u16string>> given = GivenWriteRoots()) return *given;
  return {m_dataDir, m_firstEventFolder};
}

std::optional<std::vector<std::u16string>> TTEC::GivenWriteRoots() {
  const std::u16string list = Env("CORVANE_ENGINE_WRITE_ROOTS");
  if (list.empty()) return std::nullopt;
  return WriteRootsOf(list);
}

void TTEC::StartServer() {
  LogMessage(u"Starting server on port " + win::ToUtf16(std::to_string(m_flags.Port)));
  // Checked before the cast below, which would wrap 65537 to port 1. Zero was already turned away
  // by ParseAppParams.
  if (m_flags.Port < 0 || m_flags.Port > 65535)
    throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                            "Port " + std::to_string(m_flags.Port) + " cannot be used");
  if (const std::error_code ec = m_dataModule.Activate(static_cast<uint16_t>(m_flags.Port)))
    throw std::system_error(ec, "Port " + std::to_string(m_flags.Port) + " cannot be opened");
  TEngineServerSetup setup = m_setup.server;
  // The callback captures this, so the registry must not outlive the control object.
  setup.log = [this](std::u16string_view message, std::u16string_view object) { LogMessage(message, object); };
  setup.wait = m_setup.wait;
  if (!setup.makeSink) setup.makeSink = MakeEngineSink;
  // Held while the registry is constructed: the mutex is not recursive, so that constructor must
  // not call Server() on this thread. Until the assignment, Server() throws.
  std::lock_guard lock(m_serverLock);
  m_server = std::make_unique<TEngineServer>(std::move(setup));
}

void TTEC::AppLoop() {
  while (!AppCanClose() && !g_closeSignal.load()) {
    // Each pass writes what is queued and then pauses 10 ms, so a close request is noticed after
    // about that time plus the logger's work.
    m_logger.ProcessLogger(false);
    Wait(std::chrono::milliseconds(10));
  }
  // The recordings end while their events still reach the logs: the last flush writes them.
  Server().WritersFinish();
  // Must follow WritersFinish, or events logged while the recordings end would miss this flush.
  m_logger.ProcessLogger(true);
  Wait(std::chrono::milliseconds(200));
}

eEngineExit TTEC::AppStart() {
  // Read first because ParseAppParams may print the version through GetCopyright.
  m_version = GetVersionInfo(u"ProductVersion");
  if (!CheckPlatform()) return eEngineExit::SystemCheck;
  eEngineExit exit = eEngineExit::Done;
  if (!ParseAppParams(&exit)) return exit;
  StartLogger();
  LogMessage(GetCopyright());
  StartServer();
  // Cleared only once the registry exists; when StartServer throws, AppIsStarting stays true.
  m_starting.store(false);
  LogMessage(u"Started");
  AppLoop();
  return eEngineExit::Done;
}

}  // namespace corvane::engine
