// The Renderer family, first half: a renderer's life, its settings one or several at a time, its
// statistics, and the source it plays out (a playlist or a mixer).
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
  TEngineServer::PropSet(LoggedRenderer(ID, u"RendererPropSet " + MaskedSetting(Key, Value)), Key, Value);
}

void TTarvoService::RendererPropSetMultiple(int32_t ID, std::u16string Params, std::u16string Node) {
  PropsApplyPairs(LoggedRenderer(ID, u"RendererPropSetMultiple " + Params), Params, Node, false);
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
  ShellOf(renderer)->ObjectStart(Server().SlotOf(sources, kind, target));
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
  remoting::ServiceClass<S>(service)
      .Operation("RendererCreate", &S::RendererCreate, {"Ident"})
      .Operation("RendererClose", &S::RendererClose, {"ID"})
      .Operation("RendererPropGetList", &S::RendererPropGetList, {"ID"})
      .Operation("RendererPropSet", &S::RendererPropSet, {"ID", "Key", "Value"})
      .Operation("RendererPropSetMultiple", &S::RendererPropSetMultiple, {"ID", "Params", "Node"})
      .Operation("RendererPropClearMultiple", &S::RendererPropClearMultiple, {"ID", "Params", "Node"})
      .Operation("RendererPropGet", &S::RendererPropGet, {"ID", "Key"})
      .Operation("RendererStatsGet", &S::RendererStatsGet, {"ID"})
      .Operation("RendererStartPlaylist", &S::RendererStartPlaylist, {"ID", "TargetID"})
      .Operation("RendererStartMixer", &S::RendererStartMixer, {"ID", "TargetID"})
      .Operation("RendererIsStarted", &S::RendererIsStarted, {"ID", "Timeout"});
}

}  // namespace corvane::engine
