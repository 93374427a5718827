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
  remoting::ServiceClass<S>(service)
      .Operation("CCDisplayCreate", &S::CCDisplayCreate, {"Ident"})
      .Operation("CCDisplayStartPlaylist", &S::CCDisplayStartPlaylist, {"ID", "TargetID"})
      .Operation("CCDisplayStopPlaylist", &S::CCDisplayStopPlaylist, {"ID", "TargetID"})
      .Operation("CCDisplayStartPreview", &S::CCDisplayStartPreview, {"ID", "TargetID"})
      .Operation("CCDisplayStopPreview", &S::CCDisplayStopPreview, {"ID", "TargetID"})
      .Operation("CCDisplayZIndex", &S::CCDisplayZIndex, {"ID", "TargetID", "TargetType", "ZIndex"})
      .Operation("CCDisplayUpdateType", &S::CCDisplayUpdateType, {"ID", "CCType", "CCCodepage", "CCChannel"})
      .Operation("CCDisplayUpdateStyle", &S::CCDisplayUpdateStyle,
                 {"ID", "Font", "FontColor", "FontSize", "LineSpacing", "Outline", "OutlineColor", "BackgroundColor"})
      .Operation("CCDisplayShow", &S::CCDisplayShow, {"ID"})
      .Operation("CCDisplayHide", &S::CCDisplayHide, {"ID"});
}

}  // namespace corvane::engine
