// The Writer family: writers record or stream a source to their target, started on a playlist, a
// live source, a mixer or a running sender found by name; their configuration (the output format,
// the codecs and their parameters) goes through the writer's choice lists.
#include "EngineText.h"
#include "TarvoService.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

std::u16string Str(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str) : std::u16string(); }

std::u16string TargetOf(IVxWriter* writer) {
  CComBSTR name;
  writer->WriterNameGet(&name);
  return Str(name);
}

CComPtr<IVzAdivod> ConfigOf(IUnknown* writer) { return TEngineServer::Face<IVzAdivod>(writer, "IVzAdivod"); }

std::u16string StatsText(IUnknown* writer) {
  const auto get = [&](const char16_t* key) { return TEngineServer::PropGet(writer, key); };
  return u"VideoFormat=" + UrlEncode(get(u"stat::video")) + u" Duration=" + get(u"stat::total::video_len") +
         u" Elapsed=" + get(u"stat::elapsed") + u" FPSDesired=" + get(u"stat::fps_desired") + u" FPSAverage=" +
         get(u"stat::fps_avg") + u" Skipped=" + get(u"stat::skipped") + u" Breaks=" + get(u"stat::breaks") +
         u" Buffer=" + get(u"stat::buffered") + u" Colors=" + get(u"stat::v_colors") + u" HDR=" +
         get(u"stat::v_hdr") + u" AudioFormat=" + UrlEncode(get(u"stat::audio"));
}

// ---- configuration lists and parameter sets ----

remoting::TextList ChoiceNames(IVzAdivod* config, std::u16string_view type) {
  CComBSTR kind(std::u16string(type).c_str());
  LONG count = 0;
  config->ConfigGetCount(kind, &count);
  remoting::TextList names;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    config->ConfigGetByIndex(kind, i, &name);
    names.push_back(Str(name));
  }
  return names;
}

// The chosen name of a type.
std::u16string Chosen(IVzAdivod* config, std::u16string_view type) {
  CComBSTR kind(std::u16string(type).c_str()), name;
  CComPtr<IVxAttributes> set;
  config->ConfigGet(kind, &name, &set);
  return Str(name);
}

// The parameter set of a type's choice; null when nothing is chosen.
CComPtr<IVxAttributes> SetOf(IVzAdivod* config, std::u16string_view type) {
  CComBSTR kind(std::u16string(type).c_str()), name;
  CComPtr<IVxAttributes> set;
  config->ConfigGet(kind, &name, &set);
  return set;
}

int32_t ChoiceIndex(IVzAdivod* config, std::u16string_view type) {
  const std::u16string current = Chosen(config, type);
  const remoting::TextList names = ChoiceNames(config, type);
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == current) return static_cast<int32_t>(i);
  return 0;
}

void Choose(IVzAdivod* config, std::u16string_view type, int32_t index) {
  CComBSTR kind(std::u16string(type).c_str()), name;
  if (FAILED(config->ConfigGetByIndex(kind, index, &name))) return;
  CComPtr<IVxAttributes> set;
  config->ConfigSet(kind, name, &set);
}

std::u16string ValueOf(IVxAttributes* params, std::u16string_view name) {
  CComBSTR key(std::u16string(name).c_str()), value;
  LONG have = 0;
  params->AttributesHave(key, &have, &value);
  return Str(value);
}

std::u16string InfoOf(IVxAttributes* params, const std::u16string& name, eVxInfoType type) {
  CComBSTR key(name.c_str()), info;
  params->AttributesInfoGet(key, type, &info);
  return Str(info);
}

// The names of the described parameters, in index order.
std::vector<std::u16string> Described(IVxAttributes* params) {
  LONG count = 0;
  params->AttributesInfoGetCount(&count);
  std::vector<std::u16string> names;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    params->AttributesInfoGetByIndex(i, &name);
    names.push_back(Str(name));
  }
  return names;
}

// The parameter set of a choice that must exist (bitrates, extensions).
CComPtr<IVxAttributes> RequiredSet(IVzAdivod* config, std::u16string_view type) {
  CComPtr<IVxAttributes> params = SetOf(config, type);
  if (!params) throw std::runtime_error("Nothing chosen for " + win::ToUtf8(type));
  return params;
}

constexpr std::u16string_view kFormat = u"format";
constexpr std::u16string_view kVideo = u"format::video";
constexpr std::u16string_view kAudio = u"format::audio";

}  // namespace

int32_t TTarvoService::WriterCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::Writer, u"WriterCreate", std::move(Ident));
}

CComPtr<IVxWriter> TTarvoService::LoggedWriter(int32_t id, std::u16string_view line) {
  LogCall(line, WriterTag(id));
  return Writer(id);
}

void TTarvoService::WriterClose(int32_t ID, bool Fast) {
  LogCall(u"WriterClose ", WriterTag(ID));
  TSlot<CComPtr<IVxWriter>>* slot = Server().Writers().oTsWriter.At(ID);
  if (Fast) {
    // Its last reference going away ends the writer.
    if (slot) slot->Take();
    return;
  }
  CloseAndSettle(TEngineServer::Face<IVxObject>(Writer(ID), "IVxObject"));
}

void TTarvoService::WriterNameSet(int32_t ID, std::u16string Name, std::u16string Config) {
  CComBSTR name(Name.c_str()), config(Config.c_str());
  LoggedWriter(ID, u"WriterNameSet " + Name + u" " + Config)->WriterNameSet(name, config);
}

void TTarvoService::WriterStartPlaylist(int32_t ID, int32_t TargetID) {
  CComPtr<IVxWriter> writer = LoggedWriter(ID, u"WriterStartPlaylist " + Text(int64_t{TargetID}));
  if (!TargetOf(writer).empty()) WriterStartOn(writer, Playlist(TargetID));
}

void TTarvoService::WriterStartLive(int32_t ID, int32_t TargetID) {
  CComPtr<IVxWriter> writer = LoggedWriter(ID, u"WriterStartLive " + Text(int64_t{TargetID}));
  if (!TargetOf(writer).empty()) WriterStartOn(writer, Live(TargetID));
}

void TTarvoService::WriterStartMixer(int32_t ID, int32_t TargetID) {
  CComPtr<IVxWriter> writer = LoggedWriter(ID, u"WriterStartMixer " + Text(int64_t{TargetID}));
  if (!TargetOf(writer).empty()) WriterStartOn(writer, Mixer(TargetID));
}

void TTarvoService::WriterStartOn(IVxWriter* writer, IUnknown* source) {
  TEngineServer::Face<IVxObject>(writer, "IVxObject")->ObjectStart(source);
}

void TTarvoService::WriterStartLink(int32_t ID, std::u16string TargetLink) {
  CComPtr<IVxWriter> writer = Writer(ID);
  if (TargetOf(writer).empty()) return;
  CComBSTR line;
  ConfigOf(writer)->ConfigGetAll(TRUE, &line);
  LogCall(u"WriterStartLink " + TargetLink + u" " + Str(line), WriterTag(ID));
  // The writer's sender list knows the plain name, without "ts://".
  CComPtr<IUnknown> sender;
  CComBSTR name(TargetLink.c_str());
  if (SUCCEEDED(TEngineServer::Face<IVxSenders>(writer, "IVxSenders")->SendersGet(name, &sender)) && sender)
    WriterStartOn(writer, sender);
}

std::u16string TTarvoService::WriterStatsGet(int32_t ID) {
  TEngineServer& server = Server();
  if (!server.Writers().oTsWriter.At(ID)) return {};
  CComPtr<IVxWriter> writer = Writer(ID);
  eVxState state = eVxS_Closed;
  TEngineServer::Face<IVxObject>(writer, "IVxObject")->ObjectStateGet(&state);
  if (state != eVxS_Running || TEngineServer::PropGet(writer, u"stat::video").empty()) return {};
  return StatsText(writer);
}

// ---- configuration ----

remoting::TextList TTarvoService::WriterFormatGetList(int32_t ID) {
  return ChoiceNames(ConfigOf(LoggedWriter(ID, u"WriterFormatGetList ")), kFormat);
}
int32_t TTarvoService::WriterFormatGet(int32_t ID) {
  return ChoiceIndex(ConfigOf(LoggedWriter(ID, u"WriterFormatGet ")), kFormat);
}
void TTarvoService::WriterFormatSet(int32_t ID, int32_t TargetID) {
  Choose(ConfigOf(LoggedWriter(ID, u"WriterFormatSet " + Text(int64_t{TargetID}))), kFormat, TargetID);
}
std::u16string TTarvoService::WriterFormatNameGet(int32_t ID) {
  return Chosen(ConfigOf(LoggedWriter(ID, u"WriterFormatNameGet ")), kFormat);
}
std::u16string TTarvoService::WriterExtensionsGet(int32_t ID) {
  return ValueOf(RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterExtensionsGet ")), kFormat), u"extensions");
}

remoting::TextList TTarvoService::WriterVideoCodecGetList(int32_t ID) {
  return ChoiceNames(ConfigOf(LoggedWriter(ID, u"WriterVideoCodecGetList ")), kVideo);
}
remoting::TextList TTarvoService::WriterAudioCodecGetList(int32_t ID) {
  return ChoiceNames(ConfigOf(LoggedWriter(ID, u"WriterAudioCodecGetList ")), kAudio);
}
int32_t TTarvoService::WriterVideoCodecGet(int32_t ID) {
  return ChoiceIndex(ConfigOf(LoggedWriter(ID, u"WriterVideoCodecGet ")), kVideo);
}
int32_t TTarvoService::WriterAudioCodecGet(int32_t ID) {
  return ChoiceIndex(ConfigOf(LoggedWriter(ID, u"WriterAudioCodecGet ")), kAudio);
}
void TTarvoService::WriterVideoCodecSet(int32_t ID, int32_t TargetID) {
  Choose(ConfigOf(LoggedWriter(ID, u"WriterVideoCodecSet " + Text(int64_t{TargetID}))), kVideo, TargetID);
}
void TTarvoService::WriterAudioCodecSet(int32_t ID, int32_t TargetID) {
  Choose(ConfigOf(LoggedWriter(ID, u"WriterAudioCodecSet " + Text(int64_t{TargetID}))), kAudio, TargetID);
}
std::u16string TTarvoService::WriterVideoBitrateGet(int32_t ID) {
  return ValueOf(RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterVideoBitrateGet ")), kVideo), u"b");
}
std::u16string TTarvoService::WriterAudioBitrateGet(int32_t ID) {
  return ValueOf(RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterAudioBitrateGet ")), kAudio), u"b");
}
void TTarvoService::WriterVideoBitrateSet(int32_t ID, std::u16string Bitrate) {
  CComBSTR key(u"b"), value(Bitrate.c_str());
  RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterVideoBitrateSet " + Bitrate)), kVideo)->AttributesStringSet(key, value);
}
void TTarvoService::WriterAudioBitrateSet(int32_t ID, std::u16string Bitrate) {
  CComBSTR key(u"b"), value(Bitrate.c_str());
  RequiredSet(ConfigOf(LoggedWriter(ID, u"WriterAudioBitrateSet " + Bitrate)), kAudio)->AttributesStringSet(key, value);
}

std::u16string TTarvoService::WriterConfigGetString(int32_t ID) {
  CComBSTR line;
  ConfigOf(LoggedWriter(ID, u"WriterConfigGetString "))->ConfigGetAll(TRUE, &line);
  return Str(line);
}
void TTarvoService::WriterConfigSetString(int32_t ID, std::u16string Config) {
  CComBSTR line(Config.c_str());
  ConfigOf(LoggedWriter(ID, u"WriterConfigSetString " + Config))->ConfigSetAll(line);
}

remoting::TextList TTarvoService::WriterConfigGetList(int32_t ID, std::u16string Node) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigGetList " + Node)), Node);
  remoting::TextList entries;
  if (!params) return entries;
  for (const std::u16string& name : Described(params))
    entries.push_back(u"Param=" + UrlEncode(name) + u" Value=" + UrlEncode(ValueOf(params, name)) + u" ParamType=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Type)) + u" Default=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Default)) + u" Options=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Values)) + u" Help=" +
                      UrlEncode(InfoOf(params, name, eVxIT_Help)));
  return entries;
}

std::u16string TTarvoService::WriterConfigGet(int32_t ID, std::u16string Node, std::u16string Param) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigGet " + Node + u" " + Param)), Node);
  return params ? ValueOf(params, Param) : std::u16string();
}

void TTarvoService::WriterConfigSet(int32_t ID, std::u16string Node, std::u16string Param, std::u16string Value) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigSet " + Node + u" " + Param + u"=" + Value)), Node);
  CComBSTR key(Param.c_str()), value(Value.c_str());
  if (params) params->AttributesStringSet(key, value);
}

void TTarvoService::WriterConfigRemove(int32_t ID, std::u16string Node, std::u16string Param) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigRemove " + Node + u" " + Param)), Node);
  CComBSTR key(Param.c_str());
  if (params) params->AttributesRemove(key);
}

void TTarvoService::WriterConfigRemoveAll(int32_t ID, std::u16string Node) {
  CComPtr<IVxAttributes> params = SetOf(ConfigOf(LoggedWriter(ID, u"WriterConfigRemoveAll " + Node)), Node);
  if (!params) return;
  for (const std::u16string& name : Described(params)) {
    CComBSTR key(name.c_str());
    params->AttributesRemove(key);
  }
}

void RegisterWriterOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  remoting::ServiceClass<S>(service)
      .Operation("WriterCreate", &S::WriterCreate, {"Ident"})
      .Operation("WriterClose", &S::WriterClose, {"ID", "Fast"})
      .Operation("WriterNameSet", &S::WriterNameSet, {"ID", "Name", "Config"})
      .Operation("WriterStartPlaylist", &S::WriterStartPlaylist, {"ID", "TargetID"})
      .Operation("WriterStartLive", &S::WriterStartLive, {"ID", "TargetID"})
      .Operation("WriterStartMixer", &S::WriterStartMixer, {"ID", "TargetID"})
      .Operation("WriterStartLink", &S::WriterStartLink, {"ID", "TargetLink"})
      .Operation("WriterStatsGet", &S::WriterStatsGet, {"ID"})
      .Operation("WriterFormatGetList", &S::WriterFormatGetList, {"ID"})
      .Operation("WriterFormatGet", &S::WriterFormatGet, {"ID"})
      .Operation("WriterFormatSet", &S::WriterFormatSet, {"ID", "TargetID"})
      .Operation("WriterFormatNameGet", &S::WriterFormatNameGet, {"ID"})
      .Operation("WriterExtensionsGet", &S::WriterExtensionsGet, {"ID"})
      .Operation("WriterVideoCodecGetList", &S::WriterVideoCodecGetList, {"ID"})
      .Operation("WriterAudioCodecGetList", &S::WriterAudioCodecGetList, {"ID"})
      .Operation("WriterVideoCodecGet", &S::WriterVideoCodecGet, {"ID"})
      .Operation("WriterAudioCodecGet", &S::WriterAudioCodecGet, {"ID"})
      .Operation("WriterVideoCodecSet", &S::WriterVideoCodecSet, {"ID", "TargetID"})
      .Operation("WriterAudioCodecSet", &S::WriterAudioCodecSet, {"ID", "TargetID"})
      .Operation("WriterVideoBitrateGet", &S::WriterVideoBitrateGet, {"ID"})
      .Operation("WriterAudioBitrateGet", &S::WriterAudioBitrateGet, {"ID"})
      .Operation("WriterVideoBitrateSet", &S::WriterVideoBitrateSet, {"ID", "Bitrate"})
      .Operation("WriterAudioBitrateSet", &S::WriterAudioBitrateSet, {"ID", "Bitrate"})
      .Operation("WriterConfigGetString", &S::WriterConfigGetString, {"ID"})
      .Operation("WriterConfigSetString", &S::WriterConfigSetString, {"ID", "Config"})
      .Operation("WriterConfigGetList", &S::WriterConfigGetList, {"ID", "Node"})
      .Operation("WriterConfigGet", &S::WriterConfigGet, {"ID", "Node", "Param"})
      .Operation("WriterConfigSet", &S::WriterConfigSet, {"ID", "Node", "Param", "Value"})
      .Operation("WriterConfigRemove", &S::WriterConfigRemove, {"ID", "Node", "Param"})
      .Operation("WriterConfigRemoveAll", &S::WriterConfigRemoveAll, {"ID", "Node"});
}

}  // namespace corvane::engine
