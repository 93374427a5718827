#include "TarvoService.h"

#include "EngineText.h"
#include "win/utf.h"

namespace corvane::engine {

TTarvoService::TTarvoService() : m_tec(EngineControl()) {}

TTEC& TTarvoService::Engine() {
  if (!m_tec) throw std::runtime_error("The engine is not running");
  return *m_tec;
}

void TTarvoService::LogCall(std::u16string_view line, std::u16string_view object) {
  Engine().LogMessage(MaskLogLine(line), object);
}

std::u16string TTarvoService::Text(int64_t n) { return win::ToUtf16(std::to_string(n)); }

std::u16string TTarvoService::Text(double d) { return FloatToStrLocal(d, Engine().Locale()); }

std::u16string TTarvoService::CustomFormatArgs(int32_t width, int32_t height, double fps, int32_t interlace,
                                               int32_t aspectX, int32_t aspectY, const std::u16string& colorSpace) {
  return u" " + Text(int64_t{width}) + u" " + Text(int64_t{height}) + u" " + Text(fps) + u" " +
         Text(int64_t{interlace}) + u" " + Text(int64_t{aspectX}) + u" " + Text(int64_t{aspectY}) + u" " + colorSpace;
}

void TTarvoService::CloseAndSettle(IVxObject* shell) {
  constexpr int kPolls = 20;
  constexpr std::chrono::milliseconds kPoll{200}, kSettle{500};
  shell->ObjectClose();
  for (int i = 0; i < kPolls; ++i) {
    eVxState state = eVxS_Running;
    shell->ObjectStateGet(&state);
    if (state == eVxS_Closed) break;
    Engine().Wait(kPoll);
  }
  Engine().Wait(kSettle);
}

CComPtr<IVxPlaylist> TTarvoService::Playlist(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Playlists().oTsPlaylist, eEngineKind::Playlist, id);
}

CComPtr<IVxFile> TTarvoService::File(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Files().oTsFile, eEngineKind::File, id);
}

CComPtr<IVxDevice> TTarvoService::Renderer(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Renderers().oTsRenderer, eEngineKind::Renderer, id);
}

CComPtr<IVxDevice> TTarvoService::LoggedRenderer(int32_t id, std::u16string_view line) {
  LogCall(line, RendererTag(id));
  return Renderer(id);
}

CComPtr<IVxObject> TTarvoService::Mixer(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Mixers().oTsMixer, eEngineKind::Mixer, id);
}

CComPtr<IVxWriter> TTarvoService::Writer(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Writers().oTsWriter, eEngineKind::Writer, id);
}

CComPtr<IUnknown> TTarvoService::Logged(eEngineKind kind, int32_t id, std::u16string_view line) {
  LogCall(line, Server().ObjectTag(kind, id));
  return ObjectOf(kind, id);
}

CComPtr<IUnknown> TTarvoService::ObjectOf(eEngineKind kind, int32_t id) {
  switch (kind) {
    case eEngineKind::Renderer: return CComPtr<IUnknown>(Renderer(id));
    case eEngineKind::Live: return CComPtr<IUnknown>(Live(id));
    case eEngineKind::Mixer: return CComPtr<IUnknown>(Mixer(id));
    case eEngineKind::Writer: return CComPtr<IUnknown>(Writer(id));
    default: throw std::logic_error("no property operations for this kind");
  }
}

CComPtr<IVxPlaylist> TTarvoService::LoggedPlaylist(int32_t id, std::u16string_view line) {
  LogCall(line, PlaylistTag(id));
  return Playlist(id);
}

CComPtr<IVxItem> TTarvoService::ItemAt(IVxPlaylist* playlist, LONG index) {
  CComPtr<IVxItem> item;
  double offset = 0;
  CComBSTR path;
  if (FAILED(playlist->PlaylistGetByIndex(index, &offset, &path, &item))) item.Release();
  return item;
}

std::shared_ptr<remoting::ServiceDefinition> MakeTarvoService() {
  auto service = std::make_shared<remoting::ServiceDefinition>(remoting::TarvoServiceIdentity());
  service->SetDoc(
      {.intro =
           "This file is written by the build's program operations_reference from the engine's table of operations "
           "(engine/Core/*Operations.cpp and the other Register functions); do not edit it. After a change of the "
           "table, regenerate it from the repository's top folder: `build/bin/operations_reference > "
           "docs/operations.md`. The test `engine.OperationsReferenceUpToDate` fails while it differs. How the calls "
           "travel is in docs/remote.md.\n\n"
           "Objects: every Create operation answers the new object's ID, its 0-based index in the table of its kind "
           "(playlists, files, renderers ... each count from 0 on their own) in creation order; an ID is never given "
           "again, also after a close. An empty `Ident` names the object \"engine-<kind>-<ID>\".\n\n"
           "Units: times, positions, durations and fades of the Playlist family are seconds (double); list positions "
           "(TargetID of items, formats, devices) count from 0 unless the operation says otherwise. A time in seconds "
           "sent as a double (those of the Playlist family and MixerLayerShow's Fade) lies within -10000000 .. "
           "10000000 (about 115 days, what the objects' time units hold); one outside that range, NaN or infinite is "
           "an error reply naming the parameter and the range, and reaches no object. Result texts are "
           "Key=Value pairs separated by single spaces (often with a leading space), values not quoted unless marked "
           "URL-encoded (letters, digits and `!$'()*-.@_` kept, a space as \"+\", every other byte as %XX of its "
           "UTF-8). Doubles inside result texts follow the engine's locale (the decimal separator may be a comma); "
           "doubles sent as values are binary.\n\n"
           "Pixel formats (`sColorSpace`, exact case): ARGB32 HDYC I420 MJPG NV12 r210 RGB24 RGB32 RGB8 UYVY v210 "
           "YUY2 YV12 YVYU, and \"auto\" for the default where an operation says so.\n\n"
           "A refused call of a media object's method is written to the object's log as \"###Err### ...\" and does "
           "not make the operation fail; operations answer an error only where this reference lists one.",
       .errors = {"the request checks of the protocol (unknown operation, missing or mistyped parameter, invalid "
                  "UTF-8...), listed in docs/remote.md",
                  "`The engine is not running` when the call arrives after the engine was taken down",
                  "`The server is shutting down` while the engine closes",
                  "`Interface not supported: <interface>` when the object in the slot lacks what the operation needs",
                  "of a Create operation: `Too many <kind> objects` past 65536 of a kind, `The <kind> object lacks its "
                  "interface` (the ID it took stays empty and is not given again)"}});
  RegisterEngineOperations(*service);
  RegisterFileOperations(*service);
  RegisterPlaylistOperations(*service);
  RegisterRendererOperations(*service);
  RegisterRendererDeviceOperations(*service);
  RegisterLiveOperations(*service);
  RegisterPropertyFormatOperations(*service);
  RegisterMixerOperations(*service);
  RegisterWriterOperations(*service);
  RegisterAtemOperations(*service);
  RegisterCharGenOperations(*service);
  RegisterCharGenItemOperations(*service);
  RegisterOverlayHTMLOperations(*service);
  RegisterCCDisplayOperations(*service);
  RegisterPreviewOperations(*service);
  return service;
}

}  // namespace corvane::engine
