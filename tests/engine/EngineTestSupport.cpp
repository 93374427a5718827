#include "EngineTestSupport.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "Base/VxModule.h"
#include "com/activation.h"
#include "support/Servers.h"
#include "support/Support.h"
#include "win/utf.h"

namespace corvane::test {

namespace fs = std::filesystem;

CComPtr<IEngineFakeJournal> FakeJournal() {
  CComPtr<IEngineFakeJournal> journal;
  CoCreateInstance(CLSID_EngineFakeJournal, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IEngineFakeJournal),
                   reinterpret_cast<void**>(&journal));
  return journal;
}

std::vector<std::string> JournalLines() {
  CComBSTR lines;
  if (auto journal = FakeJournal()) journal->JournalGet(&lines);
  std::vector<std::string> out;
  std::istringstream in(Narrow(lines.m_str ? std::u16string_view(lines.m_str) : std::u16string_view()));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::vector<std::string> CallsOf(const std::string& name) {
  std::vector<std::string> out;
  for (const auto& line : JournalLines())
    if (line.rfind(name + ".", 0) == 0) out.push_back(line.substr(name.size() + 1));
  return out;
}

void JournalReset() {
  if (auto journal = FakeJournal()) journal->JournalReset();
}

void Script(const std::u16string& method, HRESULT hr, LONG delayMs) {
  CComBSTR key(method.c_str());
  if (auto journal = FakeJournal()) journal->ScriptSet(key, hr, delayMs);
}

std::string Overlapped(InProcessEngine& e, const std::u16string& method, LONG delayMs, const OperationCall& first,
                       const OperationCall& second) {
  JournalReset();
  Script(method, S_OK, delayMs);
  auto pending = e.Client().CallAsync(first.operation, first.values);
  CComBSTR key(method.c_str());
  LONG running = 0;
  for (int i = 0; i < 400 && running == 0; ++i) {
    FakeJournal()->RunningGet(key, &running);
    if (running == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  remoting::CallResult late;
  remoting::RemoteClient other;
  if (running == 0)
    late.error = "the first call never reached the scripted method";
  else if (!other.Connect("127.0.0.1", e.Port(), &late.error, std::chrono::seconds(5)))
    late.error = "no second client: " + late.error;
  else
    late = other.Call(second.operation, second.values);
  const remoting::CallResult early = pending.get();
  if (!early.ok) return first.operation + ": " + early.error;
  return late.ok ? std::string() : second.operation + ": " + late.error;
}

uint16_t FreePort() { return static_cast<uint16_t>(FreeLoopbackPort()); }

engine::TKindTable FakeKinds() {
  engine::TKindTable kinds = engine::DefaultKinds();
  kinds[engine::KindIndex(engine::eEngineKind::Mixer)].clsid = CLSID_EngineFakeMixer;
  kinds[engine::KindIndex(engine::eEngineKind::Writer)].clsid = CLSID_EngineFakeWriter;
  kinds[engine::KindIndex(engine::eEngineKind::Renderer)].clsid = CLSID_EngineFakeRenderer;
  kinds[engine::KindIndex(engine::eEngineKind::Live)].clsid = CLSID_EngineFakeLive;
  kinds[engine::KindIndex(engine::eEngineKind::Playlist)].clsid = CLSID_EngineFakePlaylist;
  kinds[engine::KindIndex(engine::eEngineKind::File)].clsid = CLSID_EngineFakeFile;
  kinds[engine::KindIndex(engine::eEngineKind::CharGen)].clsid = CLSID_EngineFakeCharGen;
  kinds[engine::KindIndex(engine::eEngineKind::OverlayHTML)].clsid = CLSID_EngineFakeBrowser;
  kinds[engine::KindIndex(engine::eEngineKind::CCDisplay)].clsid = CLSID_EngineFakeCCDisplay;
  kinds[engine::KindIndex(engine::eEngineKind::Preview)].clsid = CLSID_EngineFakePreview;
  for (auto& kind : kinds) kind.delay = std::chrono::milliseconds(0);
  return kinds;
}

// ---- InProcessEngine ----

InProcessEngine::InProcessEngine(Options options) : dir_(MakeTempDir("engine")) {
  const engine::TEntrySetup setup = EntrySetup(options);
  // A port that another program took between the pick and the engine's start ends the engine at
  // once: it starts again on another.
  for (int attempt = 0; attempt < 5 && !StartOnFreePort(options.args, setup); ++attempt) {
  }
  client_ = std::make_unique<remoting::RemoteClient>();
  std::string error;
  for (int i = 0; i < 1000 && !client_->Connect("127.0.0.1", port_, &error, std::chrono::seconds(2)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Started: EngineStartingGet answers false once the start-up steps are done.
  for (int i = 0; i < 1000; ++i) {
    const auto r = client_->Call("EngineStartingGet", {});
    if (r.ok && !std::get<bool>(r.value)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

engine::TEntrySetup InProcessEngine::EntrySetup(const Options& options) {
  engine::TEntrySetup setup;
  setup.engine.server.kinds = FakeKinds();
  const engine::TKindTable& real = engine::DefaultKinds();
  for (const auto& [fake, kind] : {std::pair{options.fakeFiles, engine::eEngineKind::File},
                                   std::pair{options.fakePlaylists, engine::eEngineKind::Playlist},
                                   std::pair{options.fakeRenderers, engine::eEngineKind::Renderer},
                                   std::pair{options.fakeLives, engine::eEngineKind::Live},
                                   std::pair{options.fakeMixers, engine::eEngineKind::Mixer},
                                   std::pair{options.fakeCharGens, engine::eEngineKind::CharGen},
                                   std::pair{options.fakeWriters, engine::eEngineKind::Writer}})
    if (!fake) setup.engine.server.kinds[engine::KindIndex(kind)].clsid = real[engine::KindIndex(kind)].clsid;
  if (options.fakeFactory) setup.engine.server.factoryClass = CLSID_EngineFakeFactory;
  if (!options.switcherLibrary)
    setup.engine.server.atemDiscoveryClass = corvane::com::GuidFromText("C41D6A20-5E3B-4F7A-8B19-2D6E0F3A7CFF");
  setup.engine.console = [this](const std::string& text) {
    std::lock_guard lock(consoleLock_);
    console_ += text;
  };
  setup.engine.locale = options.locale;
  setup.engine.wait = options.wait;
  setup.server.drainTimeout = std::chrono::milliseconds(10000);
  setup.service = options.service;
  return setup;
}

bool InProcessEngine::StartOnFreePort(const std::vector<std::u16string>& extraArgs, const engine::TEntrySetup& setup) {
  port_ = FreePort();
  std::vector<std::u16string> args = {u"-p", win::ToUtf16(std::to_string(port_)), u"-logdir",
                                      win::ToUtf16(LogDir().string()), u"-eventdir",
                                      win::ToUtf16(EventDir().string())};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  ended_ = false;
  thread_ = std::thread([this, args, setup]() mutable {
    exit_ = engine::RunTarvoEngine(std::move(args), std::move(setup));
    ended_ = true;
  });
  // The engine's own line, not a connection: another engine on the port would answer that.
  for (int i = 0; i < 4000 && !ended_ && Console().find(": Started\n") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!ended_ || Console().find("cannot be opened") == std::string::npos) return true;
  thread_.join();
  std::lock_guard lock(consoleLock_);
  console_.clear();
  fs::remove_all(LogDir());
  fs::remove_all(EventDir());
  return false;
}

InProcessEngine::~InProcessEngine() { Close(); }

remoting::CallResult InProcessEngine::Call(const std::string& operation, const std::vector<remoting::NamedValue>& values) {
  return client_->Call(operation, values, std::chrono::seconds(20));
}

int InProcessEngine::Join() {
  if (!joined_) {
    thread_.join();
    joined_ = true;
    client_->Close();
  }
  return exit_;
}

std::string InProcessEngine::Console() const {
  std::lock_guard lock(consoleLock_);
  return console_;
}

std::string InProcessEngine::MainLog() const {
  for (const auto& file : FilesIn(LogDir())) {
    const std::string name = file.filename().string();
    if (name.find("__ch") == std::string::npos && name.size() > 4 && name.substr(name.size() - 4) == ".log")
      return ReadText(file);
  }
  return {};
}

std::string InProcessEngine::ObjectLog(const std::string& tag, int channel) const {
  const std::string suffix = "__ch" + std::to_string(channel) + "__" + tag + "_.log";
  for (const auto& file : FilesIn(LogDir()))
    if (file.filename().string().ends_with(suffix)) return ReadText(file);
  return {};
}

void InProcessEngine::Close() {
  if (joined_) return;
  // The server may close the engine's client (idle, say) before or while the close goes out: then
  // the close goes again on a new connection, so that the engine never waits for one not sent.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!client_->Connected()) {
      client_ = std::make_unique<remoting::RemoteClient>();
      std::string error;
      client_->Connect("127.0.0.1", port_, &error, std::chrono::seconds(5));
    }
    if (Call("EngineClose").ok || client_->Connected()) break;
  }
  Join();
}

engine::TEngineServer& InProcessEngine::Server() { return engine::EngineControl()->Server(); }

std::locale CommaLocale() {
  struct Comma : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
  };
  return std::locale(std::locale::classic(), new Comma);
}

CComPtr<IUnknown> LevelFrame(const VX_AUDIO_LOUDNESS& levels) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_RGB32;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 16;
  props.vidProps.dblRate = 25;
  props.vidProps.eInterlace = eVxI_Progressive;
  CComPtr<IUnknown> frame;
  CComBSTR options;
  if (FAILED(QvFactory_Get()->QvFrameCreateFromMem(&props, 0, 0, 0, &frame, options)) || !frame) return nullptr;
  CComQIPtr<IVxFrame> vx(frame);
  vx->FrameAVPropsGet(&props);
  props.ancData.audOutput = levels;
  vx->FrameAVPropsSet(&props);
  return frame;
}

// ---- EngineProgram ----

CORVANE_CHILD_MAIN(tarvoEngine) {
  const std::string program = (ProgramDir() / "TarvoEngine").string();
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  execv(program.c_str(), pointers.data());
  return 126;
}

bool EngineProgram::Start(const std::vector<std::string>& args) { return child_.Start("tarvoEngine", args); }

bool EngineProgram::WaitForLine(const std::string& text, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (const auto& line : lines_)
    if (line.find(text) != std::string::npos) return true;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    std::string line;
    if (left.count() <= 0 || !child_.ReadLine(&line, static_cast<int>(left.count()))) return false;
    lines_.push_back(line);
    if (line.find(text) != std::string::npos) return true;
  }
}

int EngineProgram::Wait(int ms) {
  std::string line;
  while (child_.ReadLine(&line, ms)) lines_.push_back(line);
  return child_.Wait(ms);
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

bool MakeClip(const fs::path& file, int seconds) {
  return RunCommand(
      "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=440:r=48000 -t " +
      std::to_string(seconds) + " -ac 2 -pix_fmt yuv420p -c:v libx264 -g 25 -c:a aac '" + file.string() + "'");
}

}  // namespace corvane::test
