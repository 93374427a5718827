// The Mixer family: a mixer runs from its creation on; its layers are playlists (by ID or by a
// sender's link name), each one input stream and one video element of the scene under the same
// identifier. Numbers in element attributes use a full stop whatever the region writes; the
// identifiers go in unchanged.
#include <stdexcept>

#include "EngineFormats.h"
#include "EngineHeldSettings.h"
#include "EngineText.h"
#include "TarvoService.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

// Positions and sizes of a layer, in sides of the layer's parent (the output: 1 is its whole
// width or height), are taken up to this far either way; a layer out there already shows nothing.
constexpr int32_t kLayerGeometryMax = 64;
constexpr const char* kLayerGeometryErrorDoc =
    "`Parameter \"<name>\" of operation <operation> is outside -64 .. 64` for a value past 64 sides of the output "
    "either way, and `Parameter \"<name>\" of operation <operation> is not a finite number` for NaN or infinite "
    "values";

// A playlist that PlaylistClose closed and that was not played since: a layer on it shows nothing.
// A new playlist reports the closed state too, until it is played.
bool IsClosedPlaylist(TEngineServer& server, IVxPlaylist* playlist, int32_t id) {
  const TSlot<bool>* closed = server.Playlists().oTsPlaylistClosed.At(id);
  return closed && closed->Get() && TEngineServer::StateOf(playlist) == eVxS_Closed;
}

CComPtr<IVxStreams> StreamsOf(IVxObject* mixer) { return TEngineServer::Face<IVxStreams>(mixer, "IVxStreams"); }

// The element that holds the layers: the first top-level element of the mixer's scene; null when
// the scene has none.
CComPtr<IVxElements> LayerParent(IVxObject* mixer) {
  CComPtr<IVxElement> first;
  if (FAILED(TEngineServer::Face<IVxElements>(mixer, "IVxElements")->ElementsGetByIndex(0, &first)) || !first)
    return nullptr;
  return TEngineServer::Face<IVxElements>(first, "IVxElements");
}

CComPtr<IVxElement> LayerElement(IVxObject* mixer, const std::u16string& ident) {
  CComPtr<IVxElements> parent = LayerParent(mixer);
  CComPtr<IVxElement> element;
  CComBSTR id(ident.c_str());
  if (parent && FAILED(parent->ElementsGetByID(id, &element))) element.Release();
  return element;
}

CComPtr<IVxItem> StreamOf(IVxObject* mixer, const std::u16string& ident) {
  CComPtr<IVxItem> item;
  LONG index = -1;
  CComBSTR id(ident.c_str());
  if (FAILED(StreamsOf(mixer)->StreamsGet(id, &index, &item))) item.Release();
  return item;
}

}  // namespace

int32_t TTarvoService::MixerCreate(std::u16string Ident) {
  TEngineServer& server = Server();
  const int32_t id = server.CreateObject(eEngineKind::Mixer, u"MixerCreate", std::move(Ident));
  Mixer(id)->ObjectStart(nullptr);
  return id;
}

CComPtr<IVxObject> TTarvoService::LoggedMixer(int32_t id, std::u16string_view line) {
  LogCall(line, MixerTag(id));
  return Mixer(id);
}

void TTarvoService::MixerBackgroundSet(int32_t ID, std::u16string Background, std::u16string Params) {
  CComPtr<IVxObject> mixer = LoggedMixer(ID, u"MixerBackgroundSet " + Background);
  CComPtr<IVxItem> item;
  CComBSTR path(Background.c_str()), params(Params.c_str());
  const HRESULT hr = StreamsOf(mixer)->StreamsBackgroundSet(nullptr, path, params, &item, 0.0);
  if (FAILED(hr)) throw std::runtime_error("Cannot set the background: " + win::ToUtf8(HrText(hr)));
}

bool TTarvoService::MixerLayerAddPlaylist(int32_t ID, int32_t TargetID, std::u16string TargetIdent) {
  CComPtr<IVxObject> mixer = LoggedMixer(ID, u"MixerLayerAddPlaylist " + Text(int64_t{TargetID}) + u" " + TargetIdent);
  CComPtr<IVxPlaylist> playlist = Playlist(TargetID);
  if (IsClosedPlaylist(Server(), playlist, TargetID))
    throw std::invalid_argument("Playlist " + std::to_string(TargetID) + " is closed");
  return LayerAdd(mixer, playlist, std::u16string(), TargetIdent);
}

bool TTarvoService::MixerLayerAddPlaylistByLink(int32_t ID, std::u16string TargetLink, std::u16string TargetIdent) {
  CComPtr<IVxObject> mixer = LoggedMixer(ID, u"MixerLayerAddPlaylistByLink " + TargetLink + u" " + TargetIdent);
  return LayerAdd(mixer, nullptr, u"ts://" + TargetLink, TargetIdent);
}

bool TTarvoService::LayerAdd(IVxObject* mixer, IUnknown* source, const std::u16string& path,
                             const std::u16string& ident) {
  CComPtr<IVxStreams> streams = StreamsOf(mixer);
  CComPtr<IVxItem> item;
  CComBSTR id(ident.c_str()), where(path.c_str()), params(u"");
  streams->StreamsAdd(id, source, where, params, &item, 0.0);
  if (!item) return false;
  const std::u16string attributes = u"stream_id=" + ident + u" pos=top-left keep_aspect=false audio_gain=0 show=0";
  CComPtr<IVxElements> parent = LayerParent(mixer);
  CComPtr<IVxElement> element;
  CComBSTR type(u"video"), list(attributes.c_str());
  if (!parent || FAILED(parent->ElementsAdd(id, type, list, &element, 0.0))) {
    // A layer without its element would take input that nobody sees.
    streams->StreamsRemove(item, 0.0);
    return false;
  }
  Engine().Wait(std::chrono::milliseconds(200));
  return true;
}

void TTarvoService::MixerLayerDelete(int32_t ID, std::u16string TargetIdent) {
  CComPtr<IVxObject> mixer = LoggedMixer(ID, u"MixerLayerDelete " + TargetIdent);
  if (CComPtr<IVxElement> element = LayerElement(mixer, TargetIdent)) element->ElementDetach(0.0);
  if (CComPtr<IVxItem> item = StreamOf(mixer, TargetIdent)) StreamsOf(mixer)->StreamsRemove(item, 0.0);
}

void TTarvoService::MixerLayerShow(int32_t ID, std::u16string TargetIdent, double Fade) {
  CComPtr<IVxObject> mixer = LoggedMixer(ID, u"MixerLayerShow " + TargetIdent);
  RequireSeconds(Fade, "Fade", "MixerLayerShow");
  CComBSTR name(u"show"), value(u"true");
  if (CComPtr<IVxElement> element = LayerElement(mixer, TargetIdent)) element->ElementStringSet(name, value, Fade);
}

void TTarvoService::MixerLayerSetPosition(int32_t ID, std::u16string TargetIdent, double Left, double Top) {
  CComPtr<IVxObject> mixer =
      LoggedMixer(ID, u"MixerLayerSetPosition " + TargetIdent + u" " + Text(Left) + u" " + Text(Top));
  RequireWithin(Left, kLayerGeometryMax, "Left", "MixerLayerSetPosition");
  RequireWithin(Top, kLayerGeometryMax, "Top", "MixerLayerSetPosition");
  const std::locale& locale = Engine().Locale();
  LayerMultipleSet(mixer, TargetIdent, u"x=" + PropertyNumber(Left, locale) + u" y=" + PropertyNumber(Top, locale));
}

void TTarvoService::MixerLayerSetSize(int32_t ID, std::u16string TargetIdent, double Width, double Height) {
  CComPtr<IVxObject> mixer =
      LoggedMixer(ID, u"MixerLayerSetSize " + TargetIdent + u" " + Text(Width) + u" " + Text(Height));
  RequireWithin(Width, kLayerGeometryMax, "Width", "MixerLayerSetSize");
  RequireWithin(Height, kLayerGeometryMax, "Height", "MixerLayerSetSize");
  const std::locale& locale = Engine().Locale();
  LayerMultipleSet(mixer, TargetIdent,
                   u"w=" + PropertyNumber(Width, locale) + u" h=" + PropertyNumber(Height, locale) +
                       u" keep_aspect=false");
}

void TTarvoService::LayerMultipleSet(IVxObject* mixer, const std::u16string& ident, const std::u16string& list) {
  CComBSTR text(list.c_str());
  if (CComPtr<IVxElement> element = LayerElement(mixer, ident)) element->ElementMultipleSet(text, 0.0);
}

void TTarvoService::MixerLayerPropSet(int32_t ID, std::u16string TargetIdent, std::u16string Key, std::u16string Value) {
  CComPtr<IVxObject> mixer =
      LoggedMixer(ID, u"MixerLayerPropSet " + TargetIdent + u" " + MaskedSetting(Key, Value));
  // A layer's stream is a file object.
  if (CComPtr<IVxItem> item = StreamOf(mixer, TargetIdent)) HeldPropSet(eEngineKind::File, item, Key, Value);
}

void RegisterMixerOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "Mixer",
       .title = "Mixer",
       .intro = "A mixer: composes playlists as layers of one scene; a renderer or writer plays it out. A layer is "
                "an input stream and a video element of the scene under one identifier. The mixer runs from its "
                "creation on and has no close. Numbers go to the elements with \".\" as the decimal separator. A layer "
                "operation on an identifier that names no layer changes nothing and succeeds.",
       .parameters = {{"ID", "mixer ID from MixerCreate"},
                      {"TargetIdent", "identifier of the layer, chosen by the client"},
                      {"Key", "setting name"},
                      {"Value", "setting value as text"},
                      {"sColorSpace", "pixel format; \"auto\" the default; any other text keeps the entry's"}},
       .errors = {"`No mixer with ID <ID>` when the ID names no mixer"}});
  remoting::ServiceClass<S>(service)
      .Operation("MixerCreate", &S::MixerCreate, {{"Ident", "name of the object; empty: \"engine-mixer-<ID>\""}},
                 {.summary = "Creates a mixer and starts it.",
                  .result = "The new mixer ID.",
                  .errors = {"`Cannot create the mixer object: <HRESULT, 8 hex digits>`"}})
      .Operation("MixerBackgroundSet", &S::MixerBackgroundSet,
                 {"ID", {"Background", "path or URL of the background media"}, {"Params", "its parameters; may be empty"}},
                 {.summary = "Sets the scene's background. A background that the mixer refuses (a file that does "
                             "not exist, a list or scene file that does not load) is an error reply, not a quiet "
                             "success; the background before stays.",
                  .errors = {"`Cannot set the background: <HRESULT, 8 hex digits>`"}})
      .Operation("MixerLayerAddPlaylist", &S::MixerLayerAddPlaylist, {"ID", {"TargetID", "playlist ID"}, "TargetIdent"},
                 {.summary = "Adds a playlist as a hidden layer (top-left, aspect not kept, audio gain 0). A closed "
                             "playlist (closed by PlaylistClose and not played since) is refused with an error reply "
                             "instead of a layer that shows nothing.",
                  .result = "true when added; false when the mixer refused the stream or the element (nothing kept).",
                  .errors = {"`No playlist with ID <TargetID>`", "`Playlist <TargetID> is closed`"}})
      .Operation("MixerLayerAddPlaylistByLink", &S::MixerLayerAddPlaylistByLink,
                 {"ID", {"TargetLink", "name of a link sender; taken as \"ts://<TargetLink>\""}, "TargetIdent"},
                 {.summary = "Adds a link sender as a hidden layer.",
                  .result = "true when added; false when refused."})
      .Operation("MixerLayerDelete", &S::MixerLayerDelete, {"ID", "TargetIdent"},
                 {.summary = "Removes the layer's element and stream (each when it exists)."})
      .Operation("MixerLayerShow", &S::MixerLayerShow,
                 {"ID", "TargetIdent", {"Fade", "transition time given to the element with show=true, seconds"}},
                 {.summary = "Shows the layer.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("MixerLayerSetPosition", &S::MixerLayerSetPosition,
                 {"ID", "TargetIdent", {"Left", "the element's x, -64 .. 64"}, {"Top", "the element's y, -64 .. 64"}},
                 {.summary = "Moves the layer's element (x= and y= in the scene's units: 1 is the output's width or "
                             "height). The values are checked also when no layer has the identifier.",
                  .errors = {kLayerGeometryErrorDoc}})
      .Operation("MixerLayerSetSize", &S::MixerLayerSetSize,
                 {"ID", "TargetIdent", {"Width", "the element's w, -64 .. 64"},
                  {"Height", "the element's h, -64 .. 64"}},
                 {.summary = "Sizes the layer's element (w=, h=, aspect not kept; 1 is the output's width or "
                             "height). The values are checked also when no layer has the identifier.",
                  .errors = {kLayerGeometryErrorDoc}})
      .Operation("MixerLayerPropSet", &S::MixerLayerPropSet, {"ID", "TargetIdent", "Key", "Value"},
                 {.summary = "Sets a setting of the layer's input stream (nothing when there is no such layer).",
                  .errors = {kHeldFileErrorDoc}});
}

}  // namespace corvane::engine
