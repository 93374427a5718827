// The Renderer family, first half: a renderer's life, its settings one or several at a time, its
// statistics, and the source it plays out (a playlist or a mixer).
#include "EngineHeldSettings.h"
#include "EngineObjectCalls.h"
#include "EngineText.h"
#include "TarvoService.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

constexpr auto PropGet = &TEngineServer::PropGet;

CComPtr<IVxObject> ShellOf(IUnknown* renderer) { return TEngineServer::Face<IVxObject>(renderer, "IVxObject"); }

eVxState StateOf(IUnknown* renderer) {
  eVxState state = eVxS_Closed;
  ShellOf(renderer)->ObjectStateGet(&state);
  return state;
}

// "Param=<name> Value=<value>" of each top-level setting, both URL-encoded.
remoting::TextList TopLevelProps(IVxProps* props) {
  CComBSTR node(u"");
  LONG count = 0;
  props->PropsGetCount(node, &count);
  remoting::TextList list;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name, value;
    LONG isNode = 0;
    props->PropsGetByIndex(node, i, &name, &value, &isNode);
    list.push_back(u"Param=" + UrlEncode(name.m_str ? name.m_str : u"") + u" Value=" +
                   UrlEncode(value.m_str ? value.m_str : u""));
  }
  return list;
}

// The statistics text, its keys in this order; only the two formats are encoded.
std::u16string StatsText(IUnknown* renderer, const std::u16string& video) {
  const auto get = [renderer](std::u16string_view key) { return PropGet(renderer, key); };
  return u"VideoFormat=" + UrlEncode(video) + u" Elapsed=" + get(u"stat::elapsed") + u" FPSAverage=" +
         get(u"stat::fps_avg") + u" FPSDesired=" + get(u"stat::fps_desired") + u" Skipped=" + get(u"stat::skipped") +
         u" Jitter=" + get(u"stat::jitter") + u" Buffer=" + get(u"stat::buffer.current") + u" Colors=" +
         get(u"stat::v_colors") + u" HDR=" + get(u"stat::v_hdr") + u" AudioFormat=" + UrlEncode(get(u"stat::audio"));
}

}  // namespace

int32_t TTarvoService::RendererCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::Renderer, u"RendererCreate", std::move(Ident));
}

void TTarvoService::RendererClose(int32_t ID) {
  // The slot keeps the closed object, its sink and its callback.
  CloseAndSettle(ShellOf(LoggedRenderer(ID, u"RendererClose")));
}

remoting::TextList TTarvoService::RendererPropGetList(int32_t ID) {
  return TopLevelProps(TEngineServer::Face<IVxProps>(LoggedRenderer(ID, u"RendererPropGetList"), "IVxProps"));
}

void TTarvoService::RendererPropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  HeldPropSet(eEngineKind::Renderer, LoggedRenderer(ID, u"RendererPropSet " + MaskedSetting(Key, Value)), Key, Value);
}

void TTarvoService::RendererPropSetMultiple(int32_t ID, std::u16string Params, std::u16string Node) {
  HeldPropsSetPairs(eEngineKind::Renderer, LoggedRenderer(ID, u"RendererPropSetMultiple " + Params), Params, Node);
}

void TTarvoService::RendererPropClearMultiple(int32_t ID, std::u16string Params, std::u16string Node) {
  PropsApplyPairs(LoggedRenderer(ID, u"RendererPropClearMultiple " + Params), Params, Node, true);
}

std::u16string TTarvoService::RendererPropGet(int32_t ID, std::u16string Key) { return PropGet(Renderer(ID), Key); }

std::u16string TTarvoService::RendererStatsGet(int32_t ID) {
  CComPtr<IVxDevice> renderer = Server().Renderers().oTsRenderer.Get(ID);
  if (!renderer || StateOf(renderer) != eVxS_Running) return {};
  const std::u16string video = PropGet(renderer, u"stat::video");
  return video.empty() ? std::u16string() : StatsText(renderer, video);
}

template <class Table>
void TTarvoService::RendererStartOn(int32_t id, int32_t target, const Table& sources, eEngineKind kind,
                                    std::u16string_view line) {
  CComPtr<IVxDevice> renderer = LoggedRenderer(id, line);
  ThrowIfOutputInUse(id, renderer, ShellOf(renderer)->ObjectStart(Server().SlotOf(sources, kind, target)),
                     u"Cannot start the renderer");
}

void TTarvoService::RendererStartPlaylist(int32_t ID, int32_t TargetID) {
  RendererStartOn(ID, TargetID, Server().Playlists().oTsPlaylist, eEngineKind::Playlist,
                  u"RendererStartPlaylist " + Text(int64_t{TargetID}));
}

void TTarvoService::RendererStartMixer(int32_t ID, int32_t TargetID) {
  RendererStartOn(ID, TargetID, Server().Mixers().oTsMixer, eEngineKind::Mixer,
                  u"RendererStartMixer " + Text(int64_t{TargetID}));
}

bool TTarvoService::RendererIsStarted(int32_t ID, int32_t Timeout) {
  CComPtr<IVxDevice> renderer = Renderer(ID);
  if (StateOf(renderer) != eVxS_Running) return false;
  if (Timeout <= 0) return true;
  if (PropGet(renderer, u"stat::video").empty()) return false;
  // Either decimal separator; a text that reads as no number counts as 3 s played.
  const double elapsed = StrToFloatLocal(PropGet(renderer, u"stat::elapsed"), 3.0, Engine().Locale());
  return !(elapsed > Timeout);
}

void RegisterRendererOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "Renderer",
       .title = "Renderer",
       .intro = "A renderer: plays a playlist or a mixer out to an output device (a card's output, a network "
                "sender), in the output format chosen from the device's list. Devices, lines, keying modes and "
                "formats are chosen by their position in the lists the Get...List operations answer. A closed "
                "renderer stays in its slot.",
       .parameters = {{"ID", "renderer ID from RendererCreate"},
                      {"Key", "setting name; \"<node>::<name>\" for a nested one"},
                      {"Value", "setting value as text"},
                      {"Params", "settings as Key=Value pairs separated by single spaces (a pair with another count "
                                 "of \"=\" is skipped)"},
                      {"Node", "node the keys of Params are under (\"<Node>::<key>\"); empty: top level"}},
       .errors = {"`No renderer with ID <ID>` when the ID names no renderer, except where the operation says it "
                  "ignores such an ID"}});
  remoting::ServiceClass<S>(service)
      .Operation("RendererCreate", &S::RendererCreate, {{"Ident", "name of the object; empty: \"engine-renderer-<ID>\""}},
                 {.summary = "Creates a renderer and registers the engine's event sink on it.",
                  .result = "The new renderer ID.",
                  .errors = {"`Cannot create the renderer object: <HRESULT, 8 hex digits>`"}})
      .Operation("RendererClose", &S::RendererClose, {"ID"},
                 {.summary = "Closes the renderer and waits until it reports closed (up to 20 polls 200 ms apart, "
                             "then 500 ms more): the answer comes after 0.5 to 4.5 s."})
      .Operation("RendererPropGetList", &S::RendererPropGetList, {"ID"},
                 {.summary = "The top-level settings.",
                  .result = "One item per setting: \"Param=<URL-encoded name> Value=<URL-encoded value>\"."})
      .Operation("RendererPropSet", &S::RendererPropSet, {"ID", "Key", "Value"}, {.summary = "Sets one setting."})
      .Operation("RendererPropSetMultiple", &S::RendererPropSetMultiple, {"ID", "Params", "Node"},
                 {.summary = "Sets several settings, in the order of the text."})
      .Operation("RendererPropClearMultiple", &S::RendererPropClearMultiple, {"ID", "Params", "Node"},
                 {.summary = "Removes the settings named by the keys of Params (their values are not used)."})
      .Operation("RendererPropGet", &S::RendererPropGet, {"ID", "Key"},
                 {.summary = "Reads one setting. Not logged.", .result = "Its value; empty when it has none."})
      .Operation("RendererStatsGet", &S::RendererStatsGet, {"ID"},
                 {.summary = "Statistics of a running renderer that reports a video format, for polling. Not logged; "
                             "ignores an ID without a renderer.",
                  .result = "\"VideoFormat=<URL-encoded> Elapsed=.. FPSAverage=.. FPSDesired=.. Skipped=.. Jitter=.. "
                            "Buffer=.. Colors=.. HDR=.. AudioFormat=<URL-encoded>\", values as the renderer reports "
                            "them; empty otherwise."})
      .Operation("RendererStartPlaylist", &S::RendererStartPlaylist,
                 {"ID", {"TargetID", "playlist ID; an ID of an emptied slot starts the renderer on nothing"}},
                 {.summary = "Starts the renderer on a playlist. A renderer that plays another source switches to the "
                             "playlist and keeps its output open.",
                  .errors = {"`No playlist with ID <TargetID>` for an ID past the playlists' table"}})
      .Operation("RendererStartMixer", &S::RendererStartMixer,
                 {"ID", {"TargetID", "mixer ID; an ID of an emptied slot starts the renderer on nothing"}},
                 {.summary = "Starts the renderer on a mixer. A renderer that plays another source switches to the "
                             "mixer and keeps its output open.",
                  .errors = {"`No mixer with ID <TargetID>` for an ID past the mixers' table"}})
      .Operation("RendererIsStarted", &S::RendererIsStarted,
                 {"ID", {"Timeout", "seconds; 0 and below: only whether it runs"}},
                 {.summary = "Whether the renderer runs. Not logged.",
                  .result = "false when not running; with Timeout > 0 also false while no video format is reported "
                            "or once its \"stat::elapsed\" (seconds, either decimal separator, 3 when it reads as no "
                            "number) is past Timeout."});
}

}  // namespace corvane::engine
