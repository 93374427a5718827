// The Mixer family: a mixer runs from its creation on; its layers are playlists (by ID or by a
// sender's link name), each one input stream and one video element of the scene under the same
// identifier.
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {

int32_t TTarvoService::MixerCreate(std::u16string Ident) {
  TEngineServer& server = Server();
  const int32_t id = server.CreateObject(eEngineKind::Mixer, u"MixerCreate", std::move(Ident));
  Mixer(id)->ObjectStart(nullptr);
  return id;
}

void RegisterMixerOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  remoting::ServiceClass<S>(service).Operation("MixerCreate", &S::MixerCreate, {"Ident"});
}

}  // namespace corvane::engine
