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
  service.AddFamily({.prefix = "Atem",
                     .title = "Atem",
                     .intro = "The engine's one external vision switcher: connect, its name and inputs, and the status "
                              "record its callbacks keep. These operations address no object; their lines go to the "
                              "engine's main log. Flags in the answers are -1 for true and 0 for false."});
  remoting::ServiceClass<S>(service)
      .Operation("AtemConnect", &S::AtemConnect,
                 {{"IP", "switcher address; \"<address>|ME=<n>\" follows mix-effect block n, 1-based (default 1)"}},
                 {.summary = "Connects to the switcher; a connection held before is dropped first.",
                  .result = "Empty when connected; else the reason, e.g. \"No response from Switcher.\" or \"Mix Effect "
                            "<n> not available (device has <count>).\" (a failed connect is an answer, not an error)."})
      .Operation("AtemDisconnect", &S::AtemDisconnect, {}, {.summary = "Drops the connection."})
      .Operation("AtemDeviceNameGet", &S::AtemDeviceNameGet, {},
                 {.summary = "The switcher's product name.", .result = "Empty when not connected."})
      .Operation("AtemInputsGetList", &S::AtemInputsGetList, {},
                 {.summary = "The switcher's inputs.",
                  .result = "One item per input: \"ID=<input id> Name=<URL-encoded name>\".",
                  .errors = {"`No ATEM switcher connected`"}})
      .Operation("AtemStatusGet", &S::AtemStatusGet, {},
                 {.summary = "The status record, for polling. Not logged.",
                  .result = "\"Connected=<flag> ProgramID=.. PreviewID=.. TransitionActive=<flag> DownStreamKey=<flag> "
                            "DownStreamKeyActive=<flag> DownStreamKeyCount=.. DownStreamKeyActiveMask=.. "
                            "UpStreamKeyCount=.. UpStreamKeyActiveMask=.. MixEffectCount=.. MixEffectIndex=.. "
                            "Generation=<changes counted> EventTick=<ms since system start>\"; all 0 when not "
                            "connected."});
}

}  // namespace corvane::engine
