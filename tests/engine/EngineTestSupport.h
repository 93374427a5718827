// The engine under test: in this process on a free port with temporary folders and the fakes'
// class identifiers in its kind table, or as the program in a child process; the fakes' journal.
#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EngineEntry.h"
#include "fakes/EngineFakes.h"
#include "remoting/Client.h"
#include "support/ChildProcess.h"

namespace corvane::test {

// The journal of the fakes (the module is loaded by the first call).
CComPtr<IEngineFakeJournal> FakeJournal();
std::vector<std::string> JournalLines();
void JournalReset();
// The journal lines of one object ("<name>.<method>(...)"), without the name.
std::vector<std::string> CallsOf(const std::string& name);
void Script(const std::u16string& method, HRESULT hr, LONG delayMs = 0);

// A TCP port on the loopback address that nothing listens on now, claimed for this process.
uint16_t FreePort();

// The kinds with the fakes' classes: every kind its fake, and no pause after a creation.
engine::TKindTable FakeKinds();

// TarvoEngine run by RunTarvoEngine on a thread of this process.
class InProcessEngine {
 public:
  struct Options {
    bool fakeFactory = true;          // the fake factory, else the frame factory of the runtime
    std::vector<std::u16string> args;  // added after "-p <port> -logdir <dir> -eventdir <dir>"
    std::shared_ptr<const remoting::ServiceDefinition> service;  // null: the engine's own
    std::locale locale = std::locale::classic();                 // the engine's number settings
    bool fakeFiles = true;  // the fake file object, else the file object of Corvane.File.x64
    bool fakePlaylists = true;  // the fake playlist, else the playlist of Corvane.Playlist.x64
    bool fakeRenderers = true;  // the fake renderer, else the renderer of Corvane.Renderer.x64
    bool fakeLives = true;      // the fake live source, else the live object of Corvane.Live.x64
    bool fakeMixers = true;     // the fake mixer, else the mixer of Corvane.Mixer.x64
    bool fakeCharGens = true;   // the fake character generator, else the generator of its module
    bool fakeWriters = true;    // the fake writer, else the writer of Corvane.Writer.x64
    bool switcherLibrary = true;  // the fake switcher library, else a discovery class nobody serves
    std::function<void(std::chrono::milliseconds)> wait = nullptr;  // the engine's designed pauses; empty: sleep
  };
  InProcessEngine() : InProcessEngine(Options{}) {}
  explicit InProcessEngine(Options options);
  ~InProcessEngine();  // closes the engine when it still runs

  uint16_t Port() const { return port_; }
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path LogDir() const { return dir_ / "logs"; }
  std::filesystem::path EventDir() const { return dir_ / "events"; }
  remoting::RemoteClient& Client() { return *client_; }
  remoting::CallResult Call(const std::string& operation, const std::vector<remoting::NamedValue>& values = {});
  // Waits for the engine to end; its exit code.
  int Join();
  std::string Console() const;
  // The text of the engine's main log file (after it ended, complete).
  std::string MainLog() const;
  // The text of an object's log file ("playlist-0") on a channel.
  std::string ObjectLog(const std::string& tag, int channel = 0) const;
  // Closes the engine and waits for it, so that its logs are complete.
  void Close();
  // The registry of the running engine (for tests that reach objects or sinks directly).
  engine::TEngineServer& Server();

 private:
  engine::TEntrySetup EntrySetup(const Options& options);
  // One start on a port picked now; false when the port turned out to be taken.
  bool StartOnFreePort(const std::vector<std::u16string>& extraArgs, const engine::TEntrySetup& setup);

  uint16_t port_ = 0;
  std::filesystem::path dir_;
  std::thread thread_;
  int exit_ = -1;
  std::atomic<bool> ended_ = false;
  bool joined_ = false;
  mutable std::mutex consoleLock_;
  std::string console_;
  std::unique_ptr<remoting::RemoteClient> client_;
};

// With a fresh journal, runs `first` on the engine's client and, while it waits in the fake method
// `method` (scripted to take `delayMs`), `second` on a client of its own; empty when both replied
// with success, else what went wrong.
struct OperationCall {  // an operation and its arguments
  std::string operation;
  std::vector<remoting::NamedValue> values;
};
std::string Overlapped(InProcessEngine& e, const std::u16string& method, LONG delayMs, const OperationCall& first,
                       const OperationCall& second);

// The program TarvoEngine in a child process (stdout read line by line).
class EngineProgram {
 public:
  bool Start(const std::vector<std::string>& args);
  // Lines until one contains `text`; false at the end of the output or after `ms`.
  bool WaitForLine(const std::string& text, int ms = 10000);
  const std::vector<std::string>& Lines() const { return lines_; }
  int Wait(int ms = 30000);
  pid_t Pid() const { return child_.Pid(); }

 private:
  ChildProcess child_;
  std::vector<std::string> lines_;
};

std::string ReadText(const std::filesystem::path& file);

// Arguments and answers of remote calls in the families' tests.
inline remoting::NamedValue IdArg(int32_t id) { return {"ID", id}; }
inline remoting::NamedValue TextArg(const char* name, const char16_t* value) { return {name, std::u16string(value)}; }
inline std::u16string TextOf(const remoting::CallResult& r) {
  return r.ok ? std::get<std::u16string>(r.value) : u"<error>";
}

// The numbers of a comma-decimal region.
std::locale CommaLocale();
// A factory frame of 16 x 16 RGB32 pixels whose output audio levels are `levels`.
CComPtr<IUnknown> LevelFrame(const VX_AUDIO_LOUDNESS& levels);
// The files directly in a folder.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& folder);
// Makes `file`, a clip of `seconds` made by ffmpeg: 160 x 120 at 25 fps (H.264, a key frame each
// second) with stereo sound (a 440 Hz tone in AAC); whether it was made.
bool MakeClip(const std::filesystem::path& file, int seconds);

}  // namespace corvane::test
