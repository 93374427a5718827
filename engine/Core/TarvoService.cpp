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

CComPtr<IVxPlaylist> TTarvoService::Playlist(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Playlists().oTsPlaylist, eEngineKind::Playlist, id);
}

CComPtr<IVxFile> TTarvoService::File(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Files().oTsFile, eEngineKind::File, id);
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
  RegisterLiveOperations(*service);
  return service;
}

}  // namespace corvane::engine
