// The CCDisplay family: the caption display plug-in of another maker on the plug-in lists of
// playlists and previews, and its settings, passed as the client sent them.
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {

CComPtr<IVxCCDisplay> TTarvoService::CCDisplay(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.CCDisplays().oTsCCDisplay, eEngineKind::CCDisplay, id);
}

CComPtr<IVxCCDisplay> TTarvoService::LoggedCCDisplay(int32_t id, std::u16string_view line) {
  LogCall(line, Server().ObjectTag(eEngineKind::CCDisplay, id));
  return CCDisplay(id);
}

int32_t TTarvoService::CCDisplayCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::CCDisplay, u"CCDisplayCreate", std::move(Ident));
}

void TTarvoService::CCDisplayStartPlaylist(int32_t ID, int32_t TargetID) {
  CComPtr<IVxCCDisplay> display = LoggedCCDisplay(ID, u"CCDisplayStartPlaylist " + Text(int64_t{TargetID}));
  PluginAttach(display, Server().SlotOf(Server().Playlists().oTsPlaylist, eEngineKind::Playlist, TargetID));
}

void TTarvoService::CCDisplayStopPlaylist(int32_t ID, int32_t TargetID) {
  CComPtr<IVxCCDisplay> display = LoggedCCDisplay(ID, u"CCDisplayStopPlaylist " + Text(int64_t{TargetID}));
  PluginDetach(display, Server().SlotOf(Server().Playlists().oTsPlaylist, eEngineKind::Playlist, TargetID));
}

void TTarvoService::CCDisplayStartPreview(int32_t ID, int32_t TargetID) {
  CComPtr<IVxCCDisplay> display = LoggedCCDisplay(ID, u"CCDisplayStartPreview " + Text(int64_t{TargetID}));
  PluginAttach(display, Server().SlotOf(Server().Previews().oTsPreview, eEngineKind::Preview, TargetID));
}

void TTarvoService::CCDisplayStopPreview(int32_t ID, int32_t TargetID) {
  CComPtr<IVxCCDisplay> display = LoggedCCDisplay(ID, u"CCDisplayStopPreview " + Text(int64_t{TargetID}));
  PluginDetach(display, Server().SlotOf(Server().Previews().oTsPreview, eEngineKind::Preview, TargetID));
}

void TTarvoService::CCDisplayZIndex(int32_t ID, int32_t TargetID, int32_t TargetType, int32_t ZIndex) {
  CComPtr<IVxCCDisplay> display = LoggedCCDisplay(ID, u"CCDisplayUpdateZIndex " + Text(int64_t{ZIndex}));
  PluginReorder(display, TargetID, TargetType, ZIndex, false);
}

void TTarvoService::CCDisplayUpdateType(int32_t ID, std::u16string CCType, std::u16string CCCodepage,
                                        std::u16string CCChannel) {
  CComPtr<IVxCCDisplay> display = LoggedCCDisplay(ID, u"CCDisplayUpdateType " + CCType);
  TEngineServer::PropSet(display, u"cc_type", CCType);
  TEngineServer::PropSet(display, u"cc_codepage", CCCodepage);
  TEngineServer::PropSet(display, u"channel", CCChannel);
}

void TTarvoService::CCDisplayUpdateStyle(int32_t ID, std::u16string Font, std::u16string FontColor,
                                         std::u16string FontSize, std::u16string LineSpacing, std::u16string Outline,
                                         std::u16string OutlineColor, std::u16string BackgroundColor) {
  CComPtr<IVxCCDisplay> display = LoggedCCDisplay(ID, u"CCDisplayUpdateStyle " + Font);
  const std::u16string style = u"size=\"" + XmlAttrEscape(FontSize) + u"\" line-spacing=\"" + XmlAttrEscape(LineSpacing) +
                               u"\" word-wrap=\"false\" edges-smooth=\"4\" stretch=\"0.0\"";
  for (const auto& [key, value] : {std::pair<const char16_t*, const std::u16string*>{u"face", &Font}, {u"color", &FontColor}, {u"cc_style", &style},
                                   {u"xds_style", &style}, {u"outline", &Outline}, {u"outline-color", &OutlineColor},
                                   {u"bg-color", &BackgroundColor}})
    TEngineServer::PropSet(display, key, *value);
}

void TTarvoService::CCDisplayShow(int32_t ID) {
  TEngineServer::PropSet(LoggedCCDisplay(ID, u"CCDisplayShow "), u"show_subtitles", u"true");
}

void TTarvoService::CCDisplayHide(int32_t ID) {
  TEngineServer::PropSet(LoggedCCDisplay(ID, u"CCDisplayHide "), u"show_subtitles", u"false");
}

void RegisterCCDisplayOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "CCDisplay",
       .title = "CCDisplay",
       .intro = "A caption display plug-in on the plug-in lists of playlists and previews; its settings are passed "
                "as the client sends them. It has no close. Its class lies outside this system: CCDisplayCreate "
                "answers an error unless a module provides it.",
       .parameters = {{"ID", "caption display ID from CCDisplayCreate"}},
       .errors = {"`No caption display with ID <ID>` when the ID names no caption display"}});
  const remoting::Param playlist = {"TargetID", "playlist ID; an emptied slot means no object"};
  const remoting::Param preview = {"TargetID", "preview ID; an emptied slot means no object"};
  remoting::ServiceClass<S>(service)
      .Operation("CCDisplayCreate", &S::CCDisplayCreate,
                 {{"Ident", "name of the object; empty: \"engine-ccdisplay-<ID>\""}},
                 {.summary = "Creates a caption display.",
                  .result = "The new caption display ID.",
                  .errors = {"`Cannot create the caption display object: <HRESULT, 8 hex digits>`"}})
      .Operation("CCDisplayStartPlaylist", &S::CCDisplayStartPlaylist, {"ID", playlist},
                 {.summary = "Adds the display to a playlist's plug-ins.",
                  .errors = {"`No playlist with ID <TargetID>` for an ID past the table"}})
      .Operation("CCDisplayStopPlaylist", &S::CCDisplayStopPlaylist, {"ID", playlist},
                 {.summary = "Removes the display from a playlist's plug-ins.",
                  .errors = {"`No playlist with ID <TargetID>` for an ID past the table"}})
      .Operation("CCDisplayStartPreview", &S::CCDisplayStartPreview, {"ID", preview},
                 {.summary = "Adds the display to a preview's plug-ins.",
                  .errors = {"`No preview with ID <TargetID>` for an ID past the table"}})
      .Operation("CCDisplayStopPreview", &S::CCDisplayStopPreview, {"ID", preview},
                 {.summary = "Removes the display from a preview's plug-ins.",
                  .errors = {"`No preview with ID <TargetID>` for an ID past the table"}})
      .Operation("CCDisplayZIndex", &S::CCDisplayZIndex,
                 {"ID", {"TargetID", "ID of the object whose plug-in list is changed"},
                  {"TargetType", "1 playlist, 2 preview; other values do nothing"},
                  {"ZIndex", "steps to move the display in that list"}},
                 {.summary = "Moves the display within a plug-in list (logged as \"CCDisplayUpdateZIndex\")."})
      .Operation("CCDisplayUpdateType", &S::CCDisplayUpdateType,
                 {"ID", {"CCType", "caption kind, the display's \"cc_type\""},
                  {"CCCodepage", "code page, its \"cc_codepage\""}, {"CCChannel", "caption channel, its \"channel\""}},
                 {.summary = "Chooses which captions are shown."})
      .Operation("CCDisplayUpdateStyle", &S::CCDisplayUpdateStyle,
                 {"ID", {"Font", "font face"}, {"FontColor", "text colour"}, {"FontSize", "text size"},
                  {"LineSpacing", "line spacing"}, {"Outline", "outline width"}, {"OutlineColor", "outline colour"},
                  {"BackgroundColor", "background colour"}},
                 {.summary = "Sets the captions' look; the values go to the display's settings as given (size and "
                             "spacing XML-escaped in its style attributes)."})
      .Operation("CCDisplayShow", &S::CCDisplayShow, {"ID"}, {.summary = "Shows the captions."})
      .Operation("CCDisplayHide", &S::CCDisplayHide, {"ID"}, {.summary = "Hides the captions."});
}

}  // namespace corvane::engine
