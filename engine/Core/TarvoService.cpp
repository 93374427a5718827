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
