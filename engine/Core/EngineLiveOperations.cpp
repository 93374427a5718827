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
  LiveNestClose(ID);
  TSlot<CComPtr<IVxDevice>>* slot = lives.oTsLive.At(ID);
  CComPtr<IVxDevice> live = slot ? slot->Get() : nullptr;
  if (!live) return;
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
  remoting::ServiceClass<S>(service)
      .Operation("LiveCreate", &S::LiveCreate, {"Ident"})
      .Operation("LiveClose", &S::LiveClose, {"ID"})
      .Operation("LiveStart", &S::LiveStart, {"ID"})
      .Operation("LiveStartStream", &S::LiveStartStream, {"ID", "URL"})
      .Operation("LiveLinkNameGet", &S::LiveLinkNameGet, {"ID"})
      .Operation("LiveStatsGet", &S::LiveStatsGet, {"ID"})
      .Operation("LiveVideoDeviceGetList", &S::LiveVideoDeviceGetList, {"ID"})
      .Operation("LiveVideoDeviceSet", &S::LiveVideoDeviceSet, {"ID", "TargetID"})
      .Operation("LiveVideoDeviceSetLink", &S::LiveVideoDeviceSetLink, {"ID", "TargetLink"})
      .Operation("LiveVideoDeviceGetLineList", &S::LiveVideoDeviceGetLineList, {"ID"})
      .Operation("LiveVideoDeviceSetLine", &S::LiveVideoDeviceSetLine, {"ID", "TargetID"})
      .Operation("LiveVideoDeviceSetLineName", &S::LiveVideoDeviceSetLineName, {"ID", "TargetName"})
      .Operation("LiveAudioDeviceGetList", &S::LiveAudioDeviceGetList, {"ID"})
      .Operation("LiveAudioDeviceSet", &S::LiveAudioDeviceSet, {"ID", "TargetID", "NoAudio"});
}

}  // namespace corvane::engine
