// The Writer family: writers record or stream a source to their target, started on a playlist, a
// live source, a mixer or a running sender found by name.
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {

int32_t TTarvoService::WriterCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::Writer, u"WriterCreate", std::move(Ident));
}

void RegisterWriterOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  remoting::ServiceClass<S>(service).Operation("WriterCreate", &S::WriterCreate, {"Ident"});
}

}  // namespace corvane::engine
