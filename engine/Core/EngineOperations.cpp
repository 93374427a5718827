// The Engine family: version and start-up state, the channel number of the log names, the frame
// factory's settings and GPU choice, the event-log folder and the request to close.
#include <filesystem>

#include "EnginePaths.h"
#include "EngineText.h"
#include "TarvoService.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

// The event folder that a client asks for: absolute, existing, inside one of the write roots.
void CheckEventFolder(const std::u16string& folder, const std::vector<std::u16string>& roots) {
  // The UTF-8 text serves both the checks and the error messages, so a client reads back the
  // folder as it was sent and not its resolved form.
  const std::string text = win::ToUtf8(folder);
  const fs::path path(text);
  // The empty test only spares an empty text from the path question. A relative path is refused
  // because it would depend on the current directory of the process.
  if (text.empty() || !path.is_absolute()) throw std::runtime_error("Event folder is not an absolute path: " + text);
  std::error_code ec;
  // Resolves symbolic links and ".." parts before the roots are asked, so that a path which starts
  // under a root but leads out of it is judged by where it ends. Every part has to exist for this,
  // so a missing folder is caught here too.
  const fs::path real = fs::canonical(path, ec);
  // Both calls report through `ec` instead of throwing a filesystem error. An unresolvable path
  // and a path that names a file therefore end in the same reply.
  if (ec || !fs::is_directory(real, ec)) throw std::runtime_error("Event folder does not exist: " + text);
  if (InsideWriteRoots(real, roots)) return;
  throw std::runtime_error("Event folder is outside the folders the engine may write: " + text);
}

}  // namespace

// The suffix is part of the answer, so a client that compares versions has to cut off " (64bit)"
// first.
std::u16string TTarvoService::EngineVersionGet() {
  LogCall(u"EngineVersionGet");
  return Engine().AppVersion() + u" (64bit)";
}

bool TTarvoService::EngineStartingGet() {
  LogCall(u"EngineStartingGet");
  return Engine().AppIsStarting();
}

// The number goes straight to the logger and leaves no log line of its own.
void TTarvoService::EngineChannelSet(int32_t ID) { Engine().Logger().ChannelIDSet(ID); }

void TTarvoService::EnginePropSet(std::u16string sKey, std::u16string sValue) {
  // Logged before the factory is asked for, so the attempt is on record even when the factory
  // cannot be made. Key and value pass through MaskedSetting instead of being written out here.
  Engine().LogMessage(u"EnginePropSet " + MaskedSetting(sKey, sValue));
  TEngineServer& server = Server();
  CComPtr<IVxProps> props = TEngineServer::Face<IVxProps>(server.Factory(), "IVxProps");
  // Each CComBSTR owns a copy of its text and frees it when the method returns, so both have to
  // stay in scope until PropsSet has come back.
  CComBSTR key(sKey.c_str());
  CComBSTR value(sValue.c_str());
  server.CheckCall(props->PropsSet(key, value), u"EnginePropSet", u"PropsSet");
}

remoting::TextList TTarvoService::EngineGPUGetList() {
  LogCall(u"EngineGPUGetList");
  TEngineServer& server = Server();
  CComPtr<IQvGPUSwitcher> gpus = TEngineServer::Face<IQvGPUSwitcher>(server.Factory(), "IQvGPUSwitcher");
  // Starts at 0, so that the loop runs no round when the count call fails without writing a value.
  LONG count = 0;
  server.CheckCall(gpus->GPUGetCount(&count), u"EngineGPUGetList", u"GPUGetCount");
  remoting::TextList list;
  for (LONG i = 0; i < count; ++i) {
    VX_ADAPTER_DESC desc{};
    // An adapter that cannot be described is logged and passed over. The remaining ones are still
    // listed, so one bad entry does not cost the client the whole answer.
    if (FAILED(gpus->GPUGetAdapterDescByIndex(i, &desc))) {
      server.CheckCall(E_FAIL, u"EngineGPUGetList", u"GPUGetAdapterDescByIndex");
      continue;
    }
    // Forces a terminator into the last place of the fixed array. Without it, a name that fills
    // the array would let the string constructor read past its end; the cost is at most that one
    // last character.
    desc.szDescription[std::size(desc.szDescription) - 1] = 0;
    const std::u16string description(desc.szDescription);
    // A lower-case copy, used for the comparison alone; the client gets the name in its own
    // spelling. Only A to Z are changed, which is enough for the plain ASCII word looked for.
    std::u16string lower = description;
    for (char16_t& c : lower)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    // Leaves out adapters by name: "Microsoft Basic Render Driver" becomes "microsoft basic render
    // driver" and is skipped. Places in the answer can therefore differ from the indexes of the
    // switcher, which is why each item carries its AdapterID.
    if (lower.find(u"microsoft") != std::u16string::npos) continue;
    // The name is encoded because a blank separates the two fields, and a blank inside a plain
    // name would look like the start of the next one.
    list.push_back(u"Description=" + UrlEncode(description) + u" AdapterID=" +
                   win::ToUtf16(std::to_string(desc.llAdapterLuid)));
  }
  return list;
}

// Takes the LUID as a number, the same value that EngineGPUGetList writes in decimal, and not a
// place in that list. Windows keeps an LUID unique only until it restarts, so a client should read
// the list again and not store the number.
void TTarvoService::EngineGPUSet(int64_t iGPU) {
  LogCall(u"EngineGPUSet " + win::ToUtf16(std::to_string(iGPU)));
  TEngineServer& server = Server();
  CComPtr<IQvGPUSwitcher> gpus = TEngineServer::Face<IQvGPUSwitcher>(server.Factory(), "IQvGPUSwitcher");
  CComBSTR param(u"");
  server.CheckCall(gpus->GPUSetAdapterByLuid(iGPU, param), u"EngineGPUSet", u"GPUSetAdapterByLuid");
}

void TTarvoService::EngineLoggerEventFolderSet(std::u16string Folder) {
  TTEC& engine = Engine();
  // Has to come before the next statement: it throws for a folder that is not allowed, which
  // leaves the logger with its present folder, and `Folder` is moved from afterwards.
  CheckEventFolder(Folder, engine.WriteRoots());
  engine.Logger().LoggerEventFolderSet(WithDelimiter(std::move(Folder)));
}

// Only marks the wish to close and returns, so this call can still be answered before the shutdown
// runs.
void TTarvoService::EngineClose() { Engine().AppCloseSet(); }

std::u16string TTarvoService::EnginePopSCTEInbound() { return Server().EnginePopSCTEInbound(); }

// Binds each public name to its member function and carries the help text beside it. The family
// lists no shared parameters, so an operation that takes arguments describes them in place, in the
// order of the C++ signature. A changed signature, result or error text has to be changed here as
// well.
void RegisterEngineOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily({.prefix = "Engine",
                     .title = "Engine",
                     .intro = "The engine itself: its version and start-up, the channel number in the log file names, "
                              "the frame factory's settings and graphics adapter, the event-log folder, the request to "
                              "close and the inbound SCTE messages. These operations address no object.",
                     .parameters = {}});
  remoting::ServiceClass<S>(service)
      .Operation("EngineVersionGet", &S::EngineVersionGet, {},
                 {.summary = "The engine's version.", .result = "The version and \" (64bit)\"."})
      .Operation("EngineStartingGet", &S::EngineStartingGet, {},
                 {.summary = "Whether the engine is still starting. A client waits for false before it creates "
                             "objects.",
                  .result = "true while starting, then false."})
      .Operation("EngineChannelSet", &S::EngineChannelSet,
                 {{"ID", "channel number written into the names of the per-object log files (\"__ch<ID>__\")"}},
                 {.summary = "Sets the engine's channel number. Not logged."})
      .Operation("EnginePropSet", &S::EnginePropSet,
                 {{"sKey", "setting name of the frame factory"}, {"sValue", "its value as text"}},
                 {.summary = "Sets a setting of the frame factory (made on the first call that needs it). A refused "
                             "setting is logged as \"###Err###\", not answered as an error.",
                  .errors = {"`Cannot create the frame factory: <HRESULT, 8 hex digits>`"}})
      .Operation("EngineGPUGetList", &S::EngineGPUGetList, {},
                 {.summary = "The graphics adapters the frame factory can use (software adapters left out).",
                  .result = "One item per adapter: \"Description=<URL-encoded name> AdapterID=<decimal LUID>\".",
                  .errors = {"`Cannot create the frame factory: <HRESULT, 8 hex digits>`"}})
      .Operation("EngineGPUSet", &S::EngineGPUSet, {{"iGPU", "an AdapterID from EngineGPUGetList"}},
                 {.summary = "Chooses the graphics adapter of the frame factory.",
                  .errors = {"`Cannot create the frame factory: <HRESULT, 8 hex digits>`"}})
      .Operation("EngineLoggerEventFolderSet", &S::EngineLoggerEventFolderSet,
                 {{"Folder", "absolute path of an existing folder inside the write roots (CORVANE_ENGINE_WRITE_ROOTS)"}},
                 {.summary = "Sets the folder of the event logs (\"<Folder>/<type>/<yyyy-mm-dd>.txt\"). Not logged.",
                  .errors = {"`Event folder is not an absolute path: <Folder>`", "`Event folder does not exist: <Folder>`",
                             "`Event folder is outside the folders the engine may write: <Folder>`"}})
      .Operation("EngineClose", &S::EngineClose, {},
                 {.summary = "Asks the engine to close; the answer comes first, then the engine shuts down (calls "
                             "that arrive meanwhile get `The server is shutting down`) and exits with 0. Recording "
                             "writers are closed first, their files finished and their last events in their logs."})
      .Operation("EnginePopSCTEInbound", &S::EnginePopSCTEInbound, {},
                 {.summary = "Takes every inbound SCTE message seen on the frames of playlists, live sources and "
                             "network streams since the last call (at most 1024 are kept). Not logged.",
                  .result = "One line per message, oldest first: kind (\"SCTE-35\" or \"SCTE-104\"), a tab, the "
                            "message with \" frame_rt=<100-ns units> frame_pts=<90-kHz units>\", a line feed. Empty "
                            "when there is none."});
}

}  // namespace corvane::engine
