// TTEC: the engine-control object of TarvoEngine. It checks the platform, reads the command line,
// opens the logs, starts the remote server and the object registry, and then runs the main loop,
// which writes the log, until a client (or a signal) asks the engine to close.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EngineLogger.h"
#include "EngineServer.h"
#include "ServerDataModule.h"

namespace corvane::engine {

// How a run of the program ends, for scripts.
enum class eEngineExit : int {
  Done = 0,          // closed, or the version or help shown
  PortMissing = 1,   // "Error: Port not provided"
  PortUnusable = 2,  // the server cannot listen on the port
  SystemCheck = 5,   // "Error: 64-bit Linux required"
  Failure = 70,      // an unexpected failure during start-up or the run
};

struct TAppFlags {
  int32_t Port = 0;       // the remote server's TCP port; 0: not given
  std::u16string LogDir;  // empty, or a folder ending in "/"
  std::u16string EventDir;
};

// What the engine takes from its surroundings; tests replace parts of it.
struct TEngineSetup {
  TEngineServerSetup server;  // kinds, factory class and sinks (its log and wait are the engine's)
  std::function<void(std::chrono::milliseconds)> wait;  // every designed pause; empty: sleep
  std::locale locale = std::locale::classic();        // numbers and the event lines' date and time
  std::function<void(const std::string& text)> console;  // empty: standard output
  TEngineLogger::FileAppend append;                    // empty: the file system
};

class TTEC {
 public:
  TTEC(std::vector<std::u16string> args, TServerDataModule& dataModule, TEngineSetup setup = {});
  ~TTEC();  // Destroy: the last flush, the queue shut, the registry freed
  TTEC(const TTEC&) = delete;
  TTEC& operator=(const TTEC&) = delete;

  // The whole start-up and then the main loop; returns when the engine is to end. A server that
  // cannot listen throws std::system_error.
  eEngineExit AppStart();

  const TAppFlags& AppFlags() const { return m_flags; }
  const std::u16string& AppVersion() const { return m_version; }
  const std::u16string& AppDataDir() const { return m_dataDir; }
  bool AppIsStarting() const { return m_starting.load(); }
  bool AppCanClose() const { return m_canClose.load(); }
  void AppCloseSet() { m_canClose.store(true); }
  const std::locale& Locale() const { return m_setup.locale; }
  TEngineLogger& Logger() { return m_logger; }
  // The folders under which a client may put the event logs and saved frames: the write roots
  // given, else the log and event folders.
  std::vector<std::u16string> WriteRoots() const;
  // The folders of CORVANE_ENGINE_WRITE_ROOTS; none when it is not set (writers then record where
  // their clients say).
  static std::optional<std::vector<std::u16string>> GivenWriteRoots();

  void LogMessage(std::u16string_view message, std::u16string_view object = {});
  void LogEvent(std::u16string_view type, std::u16string_view source, std::u16string_view message);
  void Wait(std::chrono::milliseconds ms) const;

  // The registry; throws (an error reply) before the server started or after it was freed.
  TEngineServer& Server();

  // "TarvoEngine version <version>" and the ownership notice.
  std::u16string GetCopyright() const;
  static std::u16string GetVersionInfo(std::u16string_view ident);
  static bool CheckPlatform();

 private:
  bool ParseAppParams(eEngineExit* exit);
  void StartLogger();
  void StartServer();
  void AppLoop();
  void Console(const std::string& line) const;

  std::vector<std::u16string> m_args;
  TServerDataModule& m_dataModule;
  TEngineSetup m_setup;
  TEngineLogger m_logger;
  TAppFlags m_flags;
  std::u16string m_version;
  std::u16string m_dataDir;
  std::u16string m_firstEventFolder;
  std::atomic<bool> m_starting{true};
  std::atomic<bool> m_canClose{false};
  mutable std::mutex m_serverLock;
  std::unique_ptr<TEngineServer> m_server;
};

// The machine-wide data folder ending in "/": PROGRAMDATA, else LOCALAPPDATA, else the user's XDG
// data folder; empty when none is known.
std::u16string GetSystemProgramDataDir();
// The user's documents folder ending in "/": XDG_DOCUMENTS_DIR, the XDG user-dirs file, else
// ~/Documents.
std::u16string GetDocumentsDir();
// Whether another holder has the file: false when it does not exist, true when it cannot be opened
// (for reading, or reading and writing) with an exclusive lock.
bool IsFileInUse(std::u16string_view fName, bool bReadOnly);
// The text with a trailing "/" added when missing.
std::u16string WithDelimiter(std::u16string folder);

// The process-wide engine-control object; remote calls and event sinks hold it while they use it.
std::shared_ptr<TTEC> EngineControl();
void EngineControlSet(std::shared_ptr<TTEC> tec);

// Set from a signal handler: the main loop closes as after EngineClose.
void EngineCloseSignal();

}  // namespace corvane::engine
