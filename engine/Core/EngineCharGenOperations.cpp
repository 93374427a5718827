// The CharGen family: the character generator plug-in, its place in the plug-in lists of
// playlists, previews and writers, and the control of its existing items by identifier. The
// plug-in's answers are not examined; the base-property changes read the whole record, change
// one field and write it back at once.
#include <stdexcept>
#include <string>

#include "EngineCharGen.h"
#include "EngineHeldSettings.h"
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {

CG_ITEM_PROPS BaseProps(IZrCharGen* chargen, const std::u16string& ident) {
  CG_ITEM_PROPS props{};
  CComBSTR id(ident.c_str()), description;
  chargen->GetItemBaseProps(id, &description, &props);
  return props;
}

void BasePropsSet(IZrCharGen* chargen, const std::u16string& ident, CG_ITEM_PROPS props) {
  CComBSTR id(ident.c_str());
  chargen->SetItemBaseProps(id, &props, 0);
}

void ShowItem(IZrCharGen* chargen, const std::u16string& ident, bool show, int32_t ms) {
  CComBSTR id(ident.c_str());
  chargen->ShowItem(id, show ? 1 : 0, ms);
}

void ItemPlace(IZrCharGen* chargen, const std::u16string& ident, double x, double y) {
  CComBSTR id(ident.c_str());
  chargen->SetItemPos(id, x, y, 0, 0);
}

void ItemSize(IZrCharGen* chargen, const std::u16string& ident, double width, double height) {
  CComBSTR id(ident.c_str());
  chargen->SetItemSize(id, width, height, 0, 0);
}

void ItemPositionCheck(int64_t x, int64_t y) {
  const auto within = [](int64_t at) { return at >= -kCGItemPosMax && at <= kCGItemPosMax; };
  if (within(x) && within(y)) return;
  throw std::invalid_argument("An item position of " + std::to_string(x) + ", " + std::to_string(y) + " is past " +
                              std::to_string(kCGItemPosMax) + " pixels either way");
}

void ItemSizeCheck(int64_t width, int64_t height) {
  const auto within = [](int64_t side) { return side >= -kCGItemSideMax && side <= kCGItemSideMax; };
  if (within(width) && within(height)) return;
  throw std::invalid_argument("An item size of " + std::to_string(width) + " x " + std::to_string(height) +
                              " is larger than " + std::to_string(kCGItemSideMax) + " x " +
                              std::to_string(kCGItemSideMax));
}

void TextLookCheck(int32_t fontSize, int32_t outline) {
  if (fontSize < 0 || fontSize > kCGFontSizeMax)
    throw std::invalid_argument("A font size of " + std::to_string(fontSize) + " is outside 0 .. " +
                                std::to_string(kCGFontSizeMax));
  if (outline > kCGOutlineMax)
    throw std::invalid_argument("An outline of " + std::to_string(outline) + " is larger than " +
                                std::to_string(kCGOutlineMax));
}

void TextSizeChecked(HRESULT hr) {
  if (hr != ZR_E_TEXT_TOO_LARGE) return;
  const std::string side = std::to_string(kCGItemSideMax);
  throw std::invalid_argument("The text is larger than " + side + " x " + side + " pixels at its font size");
}

namespace {

// The keypad layout of the anchor numbers; any other number is the centre.
eCG_Align KeypadAnchor(int32_t number) {
  static constexpr eCG_Align kKeypad[] = {eCGA_TopLeft,    eCGA_Top,    eCGA_TopRight,
                                          eCGA_Left,       eCGA_Center, eCGA_Right,
                                          eCGA_BottomLeft, eCGA_Bottom, eCGA_BottomRight};
  return number >= 1 && number <= 9 ? kKeypad[number - 1] : eCGA_Center;
}

// A whole decimal number with an optional sign; anything else (or one out of range) is 0.
int32_t DecimalOrZero(std::u16string_view text) {
  size_t i = !text.empty() && (text[0] == u'-' || text[0] == u'+') ? 1 : 0;
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return 0;
    value = value * 10 + (text[i] - u'0');
    if (value > INT32_MAX) return 0;
  }
  return text[0] == u'-' ? static_cast<int32_t>(-value) : static_cast<int32_t>(value);
}

// The parts of a several-items list with exactly `pieces` comma-separated pieces, in text order;
// nothing for a list of blanks.
std::vector<std::vector<std::u16string>> MultipleParts(const std::u16string& params, size_t pieces) {
  std::vector<std::vector<std::u16string>> parts;
  if (TrimBlanks(params).empty()) return parts;
  for (const auto& part : SplitString(params, u" ")) {
    std::vector<std::u16string> split = SplitString(part, u",");
    if (split.size() == pieces) parts.push_back(std::move(split));
  }
  return parts;
}

}  // namespace

CComPtr<IZrCharGen> TTarvoService::CharGen(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.CharGens().oTsCharGen, eEngineKind::CharGen, id);
}

CComPtr<IZrCharGen> TTarvoService::LoggedCharGen(int32_t id, std::u16string_view line) {
  LogCall(line, Server().ObjectTag(eEngineKind::CharGen, id));
  return CharGen(id);
}

void TTarvoService::PluginAttach(IUnknown* plugin, IUnknown* target) {
  TEngineServer::Face<IVxPlugins>(target, "IVxPlugins")->PluginsAdd(plugin, 0);
}

void TTarvoService::PluginDetach(IUnknown* plugin, IUnknown* target) {
  TEngineServer::Face<IVxPlugins>(target, "IVxPlugins")->PluginsRemove(plugin);
}

void TTarvoService::PluginReorder(IUnknown* plugin, int32_t target, int32_t type, int32_t zIndex, bool writers) {
  TEngineServer& server = Server();
  CComPtr<IUnknown> object;
  switch (type) {
    case 1: object = server.SlotOf(server.Playlists().oTsPlaylist, eEngineKind::Playlist, target); break;
    case 2: object = server.SlotOf(server.Previews().oTsPreview, eEngineKind::Preview, target); break;
    case 3:
      if (!writers) return;
      object = server.SlotOf(server.Writers().oTsWriter, eEngineKind::Writer, target);
      break;
    default: return;
  }
  TEngineServer::Face<IVxPlugins>(object, "IVxPlugins")->PluginsReorder(plugin, zIndex);
}

int32_t TTarvoService::CharGenCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::CharGen, u"CharGenCreate", std::move(Ident));
}

void TTarvoService::CharGenPropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenPropSet " + MaskedSetting(Key, Value));
  HeldSettingsCheck(eEngineKind::CharGen, {{Key, Value}});
  CComBSTR key(Key.c_str()), value(Value.c_str());
  TEngineServer::Face<IZrProperties>(chargen, "IZrProperties")->SetZrProps(key, value);
}

void TTarvoService::CharGenStartPlaylist(int32_t ID, int32_t TargetID) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenStartPlaylist " + Text(int64_t{TargetID}));
  PluginAttach(chargen, Server().SlotOf(Server().Playlists().oTsPlaylist, eEngineKind::Playlist, TargetID));
}

void TTarvoService::CharGenStartPreview(int32_t ID, int32_t TargetID) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenStartPreview " + Text(int64_t{TargetID}));
  PluginAttach(chargen, Server().SlotOf(Server().Previews().oTsPreview, eEngineKind::Preview, TargetID));
}

void TTarvoService::CharGenStartWriter(int32_t ID, int32_t TargetID) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenStartWriter " + Text(int64_t{TargetID}));
  PluginAttach(chargen, Server().SlotOf(Server().Writers().oTsWriter, eEngineKind::Writer, TargetID));
}

void TTarvoService::CharGenZIndex(int32_t ID, int32_t TargetID, int32_t TargetType, int32_t ZIndex) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenZIndex " + Text(int64_t{ZIndex}));
  PluginReorder(chargen, TargetID, TargetType, ZIndex, true);
}

void TTarvoService::CharGenItemDelete(int32_t ID, std::u16string TargetIdent) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemDelete " + TargetIdent);
  CComBSTR id(TargetIdent.c_str());
  chargen->RemoveItem(id, 0);
}

void TTarvoService::CharGenItemShow(int32_t ID, std::u16string TargetIdent, int32_t Fade) {
  ShowItem(LoggedCharGen(ID, u"CharGenItemShow " + TargetIdent), TargetIdent, true, Fade);
}

void TTarvoService::CharGenItemHide(int32_t ID, std::u16string TargetIdent, int32_t Fade) {
  ShowItem(LoggedCharGen(ID, u"CharGenItemHide " + TargetIdent), TargetIdent, false, Fade);
}

void TTarvoService::CharGenItemShowMultiple(int32_t ID, std::u16string Params) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemShowMultiple " + Params);
  for (const auto& part : MultipleParts(Params, 3)) {
    CComBSTR id(part[0].c_str());
    chargen->ChangeItemZOrder(id, DecimalOrZero(part[2]));
    ShowItem(chargen, part[0], true, DecimalOrZero(part[1]));
  }
}

void TTarvoService::CharGenItemHideMultiple(int32_t ID, std::u16string Params) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(ID, u"CharGenItemHideMultiple " + Params);
  for (const auto& part : MultipleParts(Params, 2)) ShowItem(chargen, part[0], false, DecimalOrZero(part[1]));
}

bool TTarvoService::CharGenItemVisible(int32_t ID, std::u16string TargetIdent) {
  return BaseProps(CharGen(ID), TargetIdent).bShowItem == 1;
}

void TTarvoService::CharGenItemSetPosition(int32_t ID, std::u16string TargetIdent, int32_t PosX, int32_t PosY) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(
      ID, u"CharGenItemSetPosition " + TargetIdent + u" " + Text(int64_t{PosX}) + u" " + Text(int64_t{PosY}));
  ItemPositionCheck(PosX, PosY);
  ItemPlace(chargen, TargetIdent, PosX, PosY);
}

void TTarvoService::CharGenItemSetPlayingMode(int32_t ID, std::u16string TargetIdent, int32_t PlayingMode) {
  CComPtr<IZrCharGen> chargen =
      LoggedCharGen(ID, u"CharGenItemSetPlayingMode " + TargetIdent + u" " + Text(int64_t{PlayingMode}));
  CG_ITEM_PROPS props = BaseProps(chargen, TargetIdent);
  props.ePlayingMode = static_cast<eCG_PlayingMode>(PlayingMode);
  BasePropsSet(chargen, TargetIdent, props);
}

void TTarvoService::CharGenItemSetAnchor(int32_t ID, std::u16string TargetIdent, int32_t AnchorItem,
                                         int32_t AnchorScreen) {
  CComPtr<IZrCharGen> chargen =
      LoggedCharGen(ID, u"CharGenItemSetAnchor " + TargetIdent + u" " + Text(int64_t{AnchorItem}));
  CComBSTR id(TargetIdent.c_str());
  chargen->SetItemAnchorPos(id, KeypadAnchor(AnchorItem), KeypadAnchor(AnchorScreen));
}

std::u16string TTarvoService::CharGenItemGetSize(int32_t ID, std::u16string TargetIdent) {
  const CG_ITEM_PROPS props = BaseProps(LoggedCharGen(ID, u"CharGenItemGetSize "), TargetIdent);
  return u"Width=" + Text(int64_t{props.szItem.cx}) + u" Height=" + Text(int64_t{props.szItem.cy});
}

void TTarvoService::CharGenItemSetSize(int32_t ID, std::u16string TargetIdent, int32_t SizeX, int32_t SizeY) {
  CComPtr<IZrCharGen> chargen = LoggedCharGen(
      ID, u"CharGenItemSetSize " + TargetIdent + u" " + Text(int64_t{SizeX}) + u" " + Text(int64_t{SizeY}));
  ItemSizeCheck(SizeX, SizeY);
  ItemSize(chargen, TargetIdent, SizeX, SizeY);
  CG_ITEM_PROPS props = BaseProps(chargen, TargetIdent);
  props.eAlign = eCGA_Center;
  BasePropsSet(chargen, TargetIdent, props);
}

void TTarvoService::CharGenItemSetSizePosition(int32_t ID, std::u16string TargetIdent, int32_t PosX, int32_t PosY,
                                               int32_t SizeX, int32_t SizeY) {
  CComPtr<IZrCharGen> chargen =
      LoggedCharGen(ID, u"CharGenItemSetSizePosition " + TargetIdent + u" " + Text(int64_t{PosX}) + u" " +
                            Text(int64_t{PosY}) + u" " + Text(int64_t{SizeX}) + u" " + Text(int64_t{SizeY}));
  ItemPositionCheck(PosX, PosY);
  ItemSizeCheck(SizeX, SizeY);
  ItemPlace(chargen, TargetIdent, PosX, PosY);
  ItemSize(chargen, TargetIdent, SizeX, SizeY);
  CG_ITEM_PROPS props = BaseProps(chargen, TargetIdent);
  props.eScale = eCGS_ExactFit;
  BasePropsSet(chargen, TargetIdent, props);
}

void TTarvoService::CharGenItemSetAlpha(int32_t ID, std::u16string TargetIdent, int32_t Alpha) {
  CComPtr<IZrCharGen> chargen =
      LoggedCharGen(ID, u"CharGenItemSetAlpha " + TargetIdent + u" " + Text(int64_t{Alpha}));
  CComBSTR id(TargetIdent.c_str());
  chargen->SetItemAlpha(id, Alpha, 0);
}

void TTarvoService::CharGenItemPropSet(int32_t ID, std::u16string TargetIdent, std::u16string Key,
                                       std::u16string Value) {
  LogCall(u"CharGenItemPropSet " + Text(int64_t{ID}) + u" " + TargetIdent + u" " + MaskedSetting(Key, Value));
  CComPtr<IZrCharGen> chargen = CharGen(ID);
  CComBSTR id(TargetIdent.c_str()), key(Key.c_str()), value(Value.c_str()), change(u"");
  TextSizeChecked(chargen->SetItemProperties(id, key, value, change, 0));
}

void RegisterCharGenOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "CharGen",
       .title = "CharGen",
       .intro = "A character generator plug-in: titles, tickers, shapes, subtitles and crop guides drawn over a "
                "playlist, preview or writer it is attached to. Its items are named by the client's identifiers. "
                "The plug-in's answers are not examined unless an operation lists an error. It has no close. The "
                "plug-in module makes the object, takes settings and items and draws its texts and pictures over "
                "the frames it is attached to, shapes and tickers too. Items may be "
                "larger than the output (up to 16384 pixels a side); of a large one the plug-in draws only what the "
                "output shows. A text laid out wider or taller than that at its font size is refused; in the content "
                "of a ticker, table or block such a cell is left empty.",
       .parameters = {{"ID", "character generator ID from CharGenCreate"},
                      {"TargetIdent", "identifier of the item"},
                      {"Fade", "fade time, milliseconds"},
                      {"PosX", "left edge, pixels of the output picture, at most 1000000 either way"},
                      {"PosY", "top edge, pixels, at most 1000000 either way"},
                      {"SizeX", "width, pixels, at most 16384 either way"},
                      {"SizeY", "height, pixels, at most 16384 either way"},
                      {"Key", "property name"},
                      {"Value", "property value as text"},
                      {"Item", "a file path or an item description as the plug-in reads it"},
                      {"Font", "font face name"},
                      {"FontColor", "text colour, the plug-in's 32-bit colour value"},
                      {"FontSize", "font height, pixels: 0 (the plug-in's default height) to 2000"},
                      {"Outline", "outline width, pixels: at most 1000 (0 or less: none)"},
                      {"OutlineColor", "outline colour, 32-bit colour value"},
                      {"BackgroundColor", "background colour, 32-bit colour value"},
                      {"TextString", "the text"}},
       .errors = {"`No character generator with ID <ID>` when the ID names no character generator"}});
  constexpr const char* kPlaced = "an ID of an emptied slot attaches to nothing";
  remoting::ServiceClass<S>(service)
      .Operation("CharGenCreate", &S::CharGenCreate,
                 {{"Ident", "name of the object; empty: \"engine-chargen-<ID>\""}},
                 {.summary = "Creates a character generator plug-in.",
                  .result = "The new character generator ID.",
                  .errors = {"`Cannot create the character generator object: <HRESULT, 8 hex digits>`"}})
      .Operation("CharGenPropSet", &S::CharGenPropSet, {"ID", "Key", "Value"},
                 {.summary = "Sets a property of the plug-in."})
      .Operation("CharGenStartPlaylist", &S::CharGenStartPlaylist, {"ID", {"TargetID", "playlist ID"}},
                 {.summary = std::string("Attaches the plug-in to a playlist's output (") + kPlaced + ").",
                  .errors = {"`No playlist with ID <TargetID>` for an ID past the table"}})
      .Operation("CharGenStartPreview", &S::CharGenStartPreview, {"ID", {"TargetID", "preview ID"}},
                 {.summary = std::string("Attaches the plug-in to a preview (") + kPlaced + ").",
                  .errors = {"`No preview with ID <TargetID>` for an ID past the table"}})
      .Operation("CharGenStartWriter", &S::CharGenStartWriter, {"ID", {"TargetID", "writer ID"}},
                 {.summary = std::string("Attaches the plug-in to a writer (") + kPlaced + ").",
                  .errors = {"`No writer with ID <TargetID>` for an ID past the table"}})
      .Operation("CharGenZIndex", &S::CharGenZIndex,
                 {"ID", {"TargetID", "ID of the object whose plug-in list is changed"},
                  {"TargetType", "1 playlist, 2 preview, 3 writer; other values do nothing"},
                  {"ZIndex", "steps to move the plug-in in that list"}},
                 {.summary = "Moves the plug-in within the plug-in list of a playlist, preview or writer."})
      .Operation("CharGenItemDelete", &S::CharGenItemDelete, {"ID", "TargetIdent"}, {.summary = "Removes an item."})
      .Operation("CharGenItemShow", &S::CharGenItemShow, {"ID", "TargetIdent", "Fade"}, {.summary = "Shows an item."})
      .Operation("CharGenItemHide", &S::CharGenItemHide, {"ID", "TargetIdent", "Fade"}, {.summary = "Hides an item."})
      .Operation("CharGenItemShowMultiple", &S::CharGenItemShowMultiple,
                 {"ID", {"Params", "items separated by single spaces, each \"<ident>,<fade ms>,<z order>\"; other "
                                   "parts are skipped"}},
                 {.summary = "Puts each item at its z order and shows it."})
      .Operation("CharGenItemHideMultiple", &S::CharGenItemHideMultiple,
                 {"ID", {"Params", "items separated by single spaces, each \"<ident>,<fade ms>\""}},
                 {.summary = "Hides each item."})
      .Operation("CharGenItemVisible", &S::CharGenItemVisible, {"ID", "TargetIdent"},
                 {.summary = "Whether an item is shown. Not logged.", .result = "true when shown."})
      .Operation("CharGenItemSetPosition", &S::CharGenItemSetPosition, {"ID", "TargetIdent", "PosX", "PosY"},
                 {.summary = "Moves an item.", .errors = {kItemPositionErrorDoc}})
      .Operation("CharGenItemSetPlayingMode", &S::CharGenItemSetPlayingMode,
                 {"ID", "TargetIdent", {"PlayingMode", "0 loop, 1 once, 2 once and hide"}},
                 {.summary = "Sets how an animated item plays."})
      .Operation("CharGenItemSetAnchor", &S::CharGenItemSetAnchor,
                 {"ID", "TargetIdent",
                  {"AnchorItem", "point of the item, as on a numeric keypad from the top: 1 top-left, 2 top, 3 "
                                 "top-right, 4 left, 5 centre, 6 right, 7 bottom-left, 8 bottom, 9 bottom-right; "
                                 "others centre"},
                  {"AnchorScreen", "point of the screen, the same numbers"}},
                 {.summary = "Anchors an item's point to a point of the screen."})
      .Operation("CharGenItemGetSize", &S::CharGenItemGetSize, {"ID", "TargetIdent"},
                 {.summary = "An item's size.", .result = "\"Width=<pixels> Height=<pixels>\"."})
      .Operation("CharGenItemSetSize", &S::CharGenItemSetSize, {"ID", "TargetIdent", "SizeX", "SizeY"},
                 {.summary = "Sizes an item and centres its content.", .errors = {kItemSizeErrorDoc}})
      .Operation("CharGenItemSetSizePosition", &S::CharGenItemSetSizePosition,
                 {"ID", "TargetIdent", "PosX", "PosY", "SizeX", "SizeY"},
                 {.summary = "Moves and sizes an item; its content fills the size exactly.",
                  .errors = {kItemPositionErrorDoc, kItemSizeErrorDoc}})
      .Operation("CharGenItemSetAlpha", &S::CharGenItemSetAlpha,
                 {"ID", "TargetIdent",
                  {"Alpha", "opacity, 0 transparent to 255 opaque; one outside is held to the nearer end (-5 is 0, "
                            "999 is 255)"}},
                 {.summary = "Sets an item's opacity."})
      .Operation("CharGenItemPropSet", &S::CharGenItemPropSet, {"ID", "TargetIdent", "Key", "Value"},
                 {.summary = "Sets a property of an item. Logged in the engine's main log.",
                  .errors = {TextSizeErrorDoc("the item keeps what it had")}});
}

}  // namespace corvane::engine
