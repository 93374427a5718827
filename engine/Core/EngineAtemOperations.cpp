// The Atem family: the engine follows one vision switcher; its lines go to the engine's own log.
#include "TarvoService.h"

namespace corvane::engine {

std::u16string TTarvoService::AtemConnect(std::u16string IP) {
  LogCall(u"AtemConnect " + IP);
  return Server().Atem().Connect(IP);
}

void TTarvoService::AtemDisconnect() {
  LogCall(u"AtemDisconnect");
  Server().Atem().Disconnect();
}

std::u16string TTarvoService::AtemDeviceNameGet() {
  LogCall(u"AtemDeviceNameGet");
  return Server().Atem().DeviceName();
}

remoting::TextList TTarvoService::AtemInputsGetList() {
  LogCall(u"AtemInputsGetList");
  return Server().Atem().Inputs();
}

std::u16string TTarvoService::AtemStatusGet() { return Server().Atem().Status(); }

void RegisterAtemOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  remoting::ServiceClass<S>(service)
      .Operation("AtemConnect", &S::AtemConnect, {"IP"})
      .Operation("AtemDisconnect", &S::AtemDisconnect, {})
      .Operation("AtemDeviceNameGet", &S::AtemDeviceNameGet, {})
      .Operation("AtemInputsGetList", &S::AtemInputsGetList, {})
      .Operation("AtemStatusGet", &S::AtemStatusGet, {});
}

}  // namespace corvane::engine
