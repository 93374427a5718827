// The Live family: live sources, the devices they capture from, their statistics, and the nested
// network stream (a file object opening a stream address) that can feed a live source.
#include "EngineObjectCalls.h"
#include "EngineSinks.h"
#include "EngineText.h"
#include "TarvoService.h"
#include "com/apartment.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

constexpr auto PropGet = &TEngineServer::PropGet;

// Device types and the special names of the live object.
constexpr std::u16string_view kVideo = u"video";
constexpr std::u16string_view kLineIn = u"video::line-in";
constexpr std::u16string_view kLink = u"tslink";
constexpr std::u16string_view kAudio = u"audio";
constexpr std::u16string_view kExtAudio = u"ext_audio";
constexpr std::u16string_view kNoVideo = u"<None>";
constexpr std::u16string_view kNoAudio = u"<No Audio>";
constexpr std::u16string_view kFromVideo = u"<From Video>";
constexpr std::u16string_view kNoExtAudio = u"<No External Audio>";

constexpr std::u16string_view kStreamParams =
    u"network.show_attempts=false network.open_async=true network.reconnect=true";

CComPtr<IVxObject> ShellOf(IUnknown* object) { return TEngineServer::Face<IVxObject>(object, "IVxObject"); }

void Rename(IUnknown* object, const std::u16string& name) {
  CComBSTR text(name.c_str());
  ShellOf(object)->ObjectNameSet(text);
}

// The name of entry `index` of a device type's list; empty for a negative index.
std::u16string DeviceName(IVxDevice* live, std::u16string_view type, int32_t index) {
  return index < 0 ? std::u16string() : DeviceNameAt(live, type, index);
}

constexpr auto DeviceSet = &DeviceSelect;

// An object that is running and reports a video format: the source of the statistics.
bool ReportsStats(IUnknown* object) {
  if (!object) return false;
  eVxState state = eVxS_Closed;
  ShellOf(object)->ObjectStateGet(&state);
  return state == eVxS_Running && !PropGet(object, u"stat::video").empty();
}

std::u16string StatsText(IUnknown* object) {
  return u"VideoFormat=" + UrlEncode(PropGet(object, u"stat::video")) + u" Elapsed=" +
         PropGet(object, u"stat::elapsed") + u" FPSAverage=" + PropGet(object, u"stat::fps_input") +
         u" FPSDesired=" + PropGet(object, u"stat::fps_desired") + u" Breaks=" + PropGet(object, u"stat::breaks") +
         u" Jitter=" + PropGet(object, u"stat::jitter") + u" Colors=" + PropGet(object, u"stat::v_colors") +
         u" HDR=" + PropGet(object, u"stat::v_hdr") + u" AudioFormat=" + UrlEncode(PropGet(object, u"stat::audio"));
}

}  // namespace

CComPtr<IVxDevice> TTarvoService::Live(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Lives().oTsLive, eEngineKind::Live, id);
}

CComPtr<IVxDevice> TTarvoService::LoggedLive(int32_t id, std::u16string_view line) {
  LogCall(line, LiveTag(id));
  return Live(id);
}

int32_t TTarvoService::LiveCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::Live, u"LiveCreate", std::move(Ident));
}

void TTarvoService::LiveClose(int32_t ID) {
  LogCall(u"LiveClose ", LiveTag(ID));
  TLiveTables& lives = Server().Lives();
  std::lock_guard section(lives.oNestSections.For(ID));
  // A live source closed before, or never made, is an error reply before anything is touched.
  CComPtr<IVxDevice> live = Live(ID);
  LiveNestClose(ID);
  TSlot<CComPtr<IVxDevice>>* slot = lives.oTsLive.At(ID);
  Guarded([&] { ShellOf(live)->ObjectCallbackSet(nullptr, 0); });
  if (TSlot<std::u16string>* scte = lives.oTsLiveSCTELast.At(ID)) scte->Set(std::u16string());
  Guarded([&] { Rename(live, u"tr-live-closed-" + Text(int64_t{ID})); });
  Guarded([&] { ShellOf(live)->ObjectClose(); });
  slot->Set(nullptr);
}

// The caller holds the ID's nest section.
void TTarvoService::LiveNestClose(int32_t id) {
  TLiveTables& lives = Server().Lives();
  if (TSlot<CComPtr<IVxFile>>* slot = lives.oTsLiveNestFile.At(id)) {
    if (CComPtr<IVxFile> stream = slot->Get()) {
      // Not to reopen the stream while it closes.
      Guarded([&] { TEngineServer::PropSet(stream, u"network.reconnect", u"false"); });
      Guarded([&] { stream->FilePlayStop(0); });
      Guarded([&] { stream->FilePlayStop(0); });
      Guarded([&] { ShellOf(stream)->ObjectCallbackSet(nullptr, 0); });
      Guarded([&] { Rename(stream, u"tr-live-nest-closed-" + Text(int64_t{id})); });
      Guarded([&] { ShellOf(stream)->ObjectClose(); });
      slot->Set(nullptr);
    }
  }
  if (auto* name = lives.oTsLiveNestName.At(id)) name->Set(std::u16string());
  if (auto* sink = lives.oTsLiveNestEvents.At(id)) sink->Set(nullptr);
  if (auto* scte = lives.oTsLiveNestSCTELast.At(id)) scte->Set(std::u16string());
}

void TTarvoService::LiveNestGrow(int32_t id) {
  TEngineServer& server = Server();
  if (id < 0 || server.Lives().oTsLiveNestFile.At(id)) return;
  std::lock_guard section(server.ChangeIdSection());
  server.Lives().GrowNest(id + 1);
}

void TTarvoService::LiveStart(int32_t ID) {
  std::lock_guard section(Server().Lives().oNestSections.For(ID));
  LiveNestClose(ID);
  CComPtr<IVxDevice> live = LoggedLive(ID, u"LiveStart");
  ShellOf(live)->ObjectStart(nullptr);
}

void TTarvoService::LiveStartStream(int32_t ID, std::u16string URL) {
  TEngineServer& server = Server();
  TLiveTables& lives = server.Lives();
  // A close or another start of this ID waits: the stream it would replace or close is the one in
  // the slot, never one still being made.
  std::lock_guard section(lives.oNestSections.For(ID));
  // A missing (or just closed) live source is refused before a stream object is made for nobody.
  CComPtr<IVxDevice> live = Live(ID);
  LiveNestClose(ID);
  LiveNestGrow(ID);
  TSlot<int32_t>* gen = lives.oTsLiveNestGen.At(ID);
  if (!gen) throw std::runtime_error("No stream slot for live ID " + std::to_string(ID));
  const int32_t generation = gen->Get() + 1;
  gen->Set(generation);
  const std::u16string name = u"tr-live-stream-" + Text(int64_t{ID}) + u"-" + Text(int64_t{generation});

  CComPtr<IVxFile> stream;
  {
    com::ApartmentScope com(COINIT_APARTMENTTHREADED);
    const HRESULT hr = CoCreateInstance(server.Kind(eEngineKind::File).clsid, nullptr, CLSCTX_INPROC_SERVER,
                                        __uuidof(IVxFile), reinterpret_cast<void**>(&stream));
    if (FAILED(hr) || !stream) throw std::runtime_error("Cannot create the stream object: " + win::ToUtf8(HrText(hr)));
  }
  lives.oTsLiveNestFile.At(ID)->Set(stream);
  Rename(stream, name);
  lives.oTsLiveNestName.At(ID)->Set(name);
  lives.oTsLiveNestSCTELast.At(ID)->Set(std::u16string());
  CComPtr<IVxCallback> sink = MakeLiveNestSink();
  lives.oTsLiveNestEvents.At(ID)->Set(sink);
  ShellOf(stream)->ObjectCallbackSet(sink, ID);
  CComBSTR url(URL.c_str()), params(std::u16string(kStreamParams).c_str());
  stream->FileNameSet(url, params);
  LogCall(u"LiveStartStream " + name + u" " + URL, LiveTag(ID));
  ShellOf(stream)->ObjectStart(nullptr);
  ShellOf(live)->ObjectStart(stream);
  stream->FilePlayStart();
}

std::u16string TTarvoService::LiveLinkNameGet(int32_t ID) { return Server().Lives().oTsLiveNestName.Get(ID); }

std::u16string TTarvoService::LiveStatsGet(int32_t ID) {
  CComPtr<IVxDevice> live = Live(ID);
  TLiveTables& lives = Server().Lives();
  CComPtr<IUnknown> source;
  if (ReportsStats(live)) {
    source = live;
  } else if (CComPtr<IVxFile> stream = lives.oTsLiveNestFile.Get(ID); ReportsStats(stream)) {
    source = stream;
  }
  std::u16string out = source ? StatsText(source) : std::u16string();
  const std::u16string frame = lives.oTsLiveFrame.Get(ID);
  if (!frame.empty()) out += u" " + frame;
  return out;
}

remoting::TextList TTarvoService::LiveVideoDeviceGetList(int32_t ID) {
  return DeviceNames(LoggedLive(ID, u"LiveVideoDeviceGetList "), kVideo);
}

void TTarvoService::LiveVideoDeviceSet(int32_t ID, int32_t TargetID) {
  CComPtr<IVxDevice> live = LoggedLive(ID, u"LiveVideoDeviceSet " + Text(int64_t{TargetID}));
  DeviceSet(live, kVideo, TargetID < 0 ? std::u16string(kNoVideo) : DeviceName(live, kVideo, TargetID));
}

void TTarvoService::LiveVideoDeviceSetLink(int32_t ID, std::u16string TargetLink) {
  DeviceSet(LoggedLive(ID, u"LiveVideoDeviceSetLink " + TargetLink), kLink, u"ts://" + TargetLink);
}

remoting::TextList TTarvoService::LiveVideoDeviceGetLineList(int32_t ID) {
  return DeviceNames(LoggedLive(ID, u"LiveVideoDeviceGetLineList "), kLineIn);
}

void TTarvoService::LiveVideoDeviceSetLine(int32_t ID, int32_t TargetID) {
  CComPtr<IVxDevice> live = LoggedLive(ID, u"LiveVideoDeviceSetLine " + Text(int64_t{TargetID}));
  DeviceSet(live, kLineIn, DeviceName(live, kLineIn, TargetID));
}

void TTarvoService::LiveVideoDeviceSetLineName(int32_t ID, std::u16string TargetName) {
  DeviceSet(LoggedLive(ID, u"LiveVideoDeviceSetLineName " + TargetName), kLineIn, TargetName);
}

remoting::TextList TTarvoService::LiveAudioDeviceGetList(int32_t ID) {
  return DeviceNames(LoggedLive(ID, u"LiveAudioDeviceGetList "), kExtAudio);
}

void TTarvoService::LiveAudioDeviceSet(int32_t ID, int32_t TargetID, bool) {
  CComPtr<IVxDevice> live = LoggedLive(ID, u"LiveAudioDeviceSet " + Text(int64_t{TargetID}));
  if (TargetID < -1) return;
  if (TargetID <= 0) {
    DeviceSet(live, kAudio, TargetID == 0 ? kFromVideo : kNoAudio);
    DeviceSet(live, kExtAudio, kNoExtAudio);
    return;
  }
  // Entry 0 of the external list is "no external audio", so 1 is the first device.
  DeviceSet(live, kAudio, kNoAudio);
  DeviceSet(live, kExtAudio, DeviceName(live, kExtAudio, TargetID));
}

void RegisterLiveOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "Live",
       .title = "Live",
       .intro = "A live source: captures from a card's input (or a network stream nested in it) so that a playlist "
                "item, a mixer layer, a writer or a preview can take it. Devices and lines are chosen by their "
                "position in the lists the Get...List operations answer. A closed live source's slot is emptied.",
       .parameters = {{"ID", "live ID from LiveCreate"},
                      {"Key", "setting name; \"<node>::<name>\" for a nested one"},
                      {"Value", "setting value as text"},
                      {"Params", "settings as Key=Value pairs separated by single spaces (a pair with another count "
                                 "of \"=\" is skipped)"},
                      {"Node", "node the keys of Params are under (\"<Node>::<key>\"); empty: top level"},
                      {"sColorSpace", "pixel format; \"auto\" the default; any other text keeps the entry's"}},
       .errors = {"`No live with ID <ID>` when the ID names no live source (outside the table or closed), except "
                  "where the operation says it ignores such an ID"}});
  remoting::ServiceClass<S>(service)
      .Operation("LiveCreate", &S::LiveCreate, {{"Ident", "name of the object; empty: \"engine-live-<ID>\""}},
                 {.summary = "Creates a live source and registers the engine's event sink on it.",
                  .result = "The new live ID.",
                  .errors = {"`Cannot create the live object: <HRESULT, 8 hex digits>`"}})
      .Operation("LiveClose", &S::LiveClose, {"ID"},
                 {.summary = "Closes its nested stream, then the live source (renamed \"tr-live-closed-<ID>\"), each "
                             "step on its own, and empties the slot. A second close is an error reply like any other "
                             "call on the emptied slot."})
      .Operation("LiveStart", &S::LiveStart, {"ID"},
                 {.summary = "Closes the nested stream, if any, and starts capturing from the chosen device."})
      .Operation("LiveStartStream", &S::LiveStartStream,
                 {"ID", {"URL", "address of the network stream (credentials are masked in the log)"}},
                 {.summary = "Replaces the nested stream by a new one (a file object named "
                             "\"tr-live-stream-<ID>-<n>\", n counting from 1 per live source) and starts the live "
                             "source on it; the stream reconnects by itself.",
                  .errors = {"`Cannot create the stream object: <HRESULT, 8 hex digits>`"}})
      .Operation("LiveLinkNameGet", &S::LiveLinkNameGet, {"ID"},
                 {.summary = "The name of the nested stream. Not logged.",
                  .result = "\"tr-live-stream-<ID>-<n>\"; empty when there is none or for an unknown ID."})
      .Operation("LiveStatsGet", &S::LiveStatsGet, {"ID"},
                 {.summary = "Statistics of the live source (or of its nested stream) while it runs and reports a "
                             "video format, and the audio levels of its last frame. Not logged.",
                  .result = "\"VideoFormat=<URL-encoded> Elapsed=.. FPSAverage=.. FPSDesired=.. Breaks=.. Jitter=.. "
                            "Colors=.. HDR=.. AudioFormat=<URL-encoded>\" then \" Out-<c>=.. OutVU-<c>=.. "
                            "OutRMS-<c>=..\" per channel; either part may be empty."})
      .Operation("LiveVideoDeviceGetList", &S::LiveVideoDeviceGetList, {"ID"},
                 {.summary = "The capture devices.", .result = "Their names, in list order."})
      .Operation("LiveVideoDeviceSet", &S::LiveVideoDeviceSet,
                 {"ID", {"TargetID", "position in LiveVideoDeviceGetList, 0-based; negative: no device (\"<None>\")"}},
                 {.summary = "Chooses the capture device."})
      .Operation("LiveVideoDeviceSetLink", &S::LiveVideoDeviceSetLink,
                 {"ID", {"TargetLink", "name of a link sender; taken as \"ts://<TargetLink>\""}},
                 {.summary = "Captures from a link sender instead of a device."})
      .Operation("LiveVideoDeviceGetLineList", &S::LiveVideoDeviceGetLineList, {"ID"},
                 {.summary = "The input lines of the chosen device.", .result = "Their names."})
      .Operation("LiveVideoDeviceSetLine", &S::LiveVideoDeviceSetLine,
                 {"ID", {"TargetID", "position in LiveVideoDeviceGetLineList, 0-based"}},
                 {.summary = "Chooses the input line."})
      .Operation("LiveVideoDeviceSetLineName", &S::LiveVideoDeviceSetLineName,
                 {"ID", {"TargetName", "name of the input line as listed"}}, {.summary = "Chooses the input line by name."})
      .Operation("LiveAudioDeviceGetList", &S::LiveAudioDeviceGetList, {"ID"},
                 {.summary = "The external audio devices; entry 0 is \"<No External Audio>\".",
                  .result = "Their names."})
      .Operation("LiveAudioDeviceSet", &S::LiveAudioDeviceSet,
                 {"ID",
                  {"TargetID", "0: the audio of the video device; -1: no audio; n > 0: position n in "
                               "LiveAudioDeviceGetList; below -1: nothing changes"},
                  {"NoAudio", "not used"}},
                 {.summary = "Chooses where the live source's audio comes from."});
}

}  // namespace corvane::engine
