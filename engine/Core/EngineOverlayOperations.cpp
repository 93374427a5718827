// The OverlayHTML family: a web page over a playlist's or mixer's video, placed through the
// overlay's "dst." settings, with pointer input passed to the page and a pointer drawn by a
// script of the engine's own (the element "tr-cursor").
#include "EngineHeldSettings.h"
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {
namespace {

// The fixed position keeps the pointer in window coordinates while the page scrolls, and the
// z-index, the largest signed 32-bit number, puts it above the page's own elements.
// "pointer-events:none" lets clicks through to what lies under it. The clip path starts at 0 0, so
// the arrow's tip is the top left corner of the box. The text must hold no double quote, because
// CursorShowScript puts it inside a quoted script string.
constexpr char16_t kCursorStyle[] =
    u"position:fixed;z-index:2147483647;pointer-events:none;width:14px;height:20px;background:#fff;"
    u"clip-path:polygon(0 0,0 100%,32% 74%,52% 100%,68% 90%,46% 66%,100% 66%);filter:drop-shadow(0 0 1px #000)";

// Creates the pointer element when the page has none, puts its tip at (x, y) and shows it.
std::u16string CursorShowScript(const std::u16string& x, const std::u16string& y) {
  // Looks the element up by its id on each call: repeated moves reuse one element, and a newly
  // loaded page, which has none, gets its own. The coordinates go into the script unescaped, so
  // they have to be plain numbers; 40 and 25 give left "40px" and top "25px". Setting display to
  // "block" also brings back a pointer that was hidden before.
  return u"(function(){var c=document.getElementById(\"tr-cursor\");"
         u"if(!c){c=document.createElement(\"div\");c.id=\"tr-cursor\";c.style.cssText=\"" +
         std::u16string(kCursorStyle) +
         u"\";(document.documentElement||document.body).appendChild(c);}"
         u"c.style.left=\"" +
         x + u"px\";c.style.top=\"" + y + u"px\";c.style.display=\"block\";})();";
}

// Hides the element and leaves it in the page, where the next CursorShowScript finds it again. A
// page without the element is left alone.
constexpr char16_t kCursorHideScript[] =
    u"(function(){var c=document.getElementById(\"tr-cursor\");if(c)c.style.display=\"none\";})();";

}  // namespace

// The strict lookup: an ID without an overlay ends in the "No HTML overlay" error.
// OverlayHTMLSetMouse and CursorScript ask the table directly instead, because they pass over such
// an ID.
CComPtr<IQvBrowser> TTarvoService::Overlay(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.OverlayHTMLs().oTsOverlayHTML, eEngineKind::OverlayHTML, id);
}

// Writes the log line before the lookup, so that a call with a wrong ID is on record too, and then
// returns the overlay for the caller to work on.
CComPtr<IQvBrowser> TTarvoService::LoggedOverlay(int32_t id, std::u16string_view line) {
  LogCall(line, Server().ObjectTag(eEngineKind::OverlayHTML, id));
  return Overlay(id);
}

int32_t TTarvoService::OverlayHTMLCreate(std::u16string Ident) {
  // The kind's pause lets the overlay come up before it is made invisible until shown.
  const int32_t id = Server().CreateObject(eEngineKind::OverlayHTML, u"OverlayHTMLCreate", std::move(Ident));
  // Puts the overlay into the hidden state that a client leaves with OverlayHTMLShow. A page can
  // so be loaded, placed and sized before it is seen.
  TEngineServer::PropSet(Overlay(id), u"dst.alpha", u"0%");
  return id;
}

// Key and value come from the client here, so they go through HeldPropSet, whose refusal reaches
// the client as an error. The methods below that write fixed "dst." keys call PropSet directly.
void TTarvoService::OverlayHTMLPropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  HeldPropSet(eEngineKind::OverlayHTML, LoggedOverlay(ID, u"OverlayHTMLPropSet " + MaskedSetting(Key, Value)), Key,
              Value);
}

// The overlay is looked up first, so a wrong ID is reported ahead of a wrong TargetID. The target
// is taken with SlotOf, which accepts an emptied slot (nothing is attached then) and refuses an ID
// past the table.
void TTarvoService::OverlayHTMLStartPlaylist(int32_t ID, int32_t TargetID) {
  CComPtr<IQvBrowser> overlay = LoggedOverlay(ID, u"OverlayHTMLStartPlaylist " + Text(int64_t{TargetID}));
  PluginAttach(overlay, Server().SlotOf(Server().Playlists().oTsPlaylist, eEngineKind::Playlist, TargetID));
}

// Works as OverlayHTMLStartPlaylist does, but reads TargetID from the mixer table.
void TTarvoService::OverlayHTMLStartMixer(int32_t ID, int32_t TargetID) {
  CComPtr<IQvBrowser> overlay = LoggedOverlay(ID, u"OverlayHTMLStartMixer " + Text(int64_t{TargetID}));
  PluginAttach(overlay, Server().SlotOf(Server().Mixers().oTsMixer, eEngineKind::Mixer, TargetID));
}

void TTarvoService::OverlayHTMLItemLoad(int32_t ID, std::u16string Item) {
  CComPtr<IQvBrowser> overlay = LoggedOverlay(ID, u"OverlayHTMLItemLoad " + Item);
  // The text is handed on as the client gave it; nothing here checks that the page exists or waits
  // for it.
  CComBSTR page(Item.c_str());
  overlay->BrowserPageLoad(page);
}

void TTarvoService::OverlayHTMLItemDelete(int32_t ID) {
  CComPtr<IQvBrowser> overlay = LoggedOverlay(ID, u"OverlayHTMLItemDelete ");
  // Hides the overlay before the page is replaced, so that the change to the empty page is not
  // seen on the picture.
  TEngineServer::PropSet(overlay, u"dst.alpha", u"0");
  TEngineServer::PropSet(overlay, u"dst.border_width", u"0");
  // An empty heading is valid HTML that draws nothing. The overlay object itself stays, so the
  // same ID can load another page, which needs OverlayHTMLShow again to be seen.
  CComBSTR empty(u"<h1></h1>");
  overlay->BrowserHtmlDisplay(empty);
}

// Restores the opacity alone. A border width that OverlayHTMLHide or OverlayHTMLItemDelete set to
// 0 stays 0 until the client sets "dst.border_width" again.
void TTarvoService::OverlayHTMLShow(int32_t ID) {
  TEngineServer::PropSet(LoggedOverlay(ID, u"OverlayHTMLShow "), u"dst.alpha", u"100%");
}

void TTarvoService::OverlayHTMLHide(int32_t ID) {
  CComPtr<IQvBrowser> overlay = LoggedOverlay(ID, u"OverlayHTMLHide ");
  TEngineServer::PropSet(overlay, u"dst.alpha", u"0");
  // The border has a setting of its own and is taken away separately from the opacity. Its former
  // width is not kept anywhere here.
  TEngineServer::PropSet(overlay, u"dst.border_width", u"0");
}

void TTarvoService::OverlayHTMLSetPosition(int32_t ID, int32_t PosX, int32_t PosY) {
  // Clamped before the log line is built, so the log shows the values that are applied: -20 and 35
  // are logged and set as 0 and 35.
  const int32_t x = PosX < 0 ? 0 : PosX, y = PosY < 0 ? 0 : PosY;
  CComPtr<IQvBrowser> overlay = LoggedOverlay(ID, u"OverlayHTMLSetPosition " + Text(int64_t{x}) + u" " + Text(int64_t{y}));
  TEngineServer::PropSet(overlay, u"dst.x", Text(int64_t{x}));
  TEngineServer::PropSet(overlay, u"dst.y", Text(int64_t{y}));
}

// Unlike the position, width and height are passed on unclamped, exactly as they are logged.
void TTarvoService::OverlayHTMLSetSize(int32_t ID, int32_t SizeX, int32_t SizeY) {
  CComPtr<IQvBrowser> overlay =
      LoggedOverlay(ID, u"OverlayHTMLSetSize " + Text(int64_t{SizeX}) + u" " + Text(int64_t{SizeY}));
  TEngineServer::PropSet(overlay, u"dst.w", Text(int64_t{SizeX}));
  TEngineServer::PropSet(overlay, u"dst.h", Text(int64_t{SizeY}));
}

// Runs one of the pointer scripts above in the overlay's page. It takes the ID and looks the
// overlay up itself, and does nothing when there is none.
void TTarvoService::CursorScript(int32_t id, const std::u16string& script) {
  Guarded([&] {
    CComPtr<IQvBrowser> overlay = Server().OverlayHTMLs().oTsOverlayHTML.Get(id);
    if (!overlay) return;
    CComBSTR text(script.c_str());
    overlay->BrowserJavascriptExecute(text);
  });
}

void TTarvoService::OverlayHTMLSetMouse(int32_t ID, std::u16string Kind, int32_t X, int32_t Y, int32_t Extra) {
  // Asks the table directly instead of using LoggedOverlay: pointer moves come in great numbers,
  // so they write no log line, and an ID without an overlay is passed over without an error.
  CComPtr<IQvBrowser> overlay = Server().OverlayHTMLs().oTsOverlayHTML.Get(ID);
  if (!overlay) return;
  // Handled before an event is built, because hiding concerns the drawn pointer alone; the page is
  // not told about it.
  if (Kind == u"hide") return CursorScript(ID, kCursorHideScript);
  // The flags are 0, so no modifier key or held button is reported to the page. The coordinates
  // become doubles, which hold each 32-bit integer exactly.
  QV_MOUSE_EVENT event{1, static_cast<eQvEventsFlags>(0), static_cast<double>(X), static_cast<double>(Y)};
  if (Kind == u"move") {
    overlay->BrowserMouseMove(&event, 0);
    // Draws the pointer at the same coordinates the page has just been given, so the picture and
    // the page agree on the place. Clicks and wheel steps do not redraw it, so a client sends a
    // "move" first.
    CursorScript(ID, CursorShowScript(Text(int64_t{X}), Text(int64_t{Y})));
  } else if (Kind == u"down") {
    // Press and release are separate events that differ in the third argument, 0 here and 1 for
    // "up". A drag is thus "down", some "move" calls and "up"; a "down" without its "up" leaves
    // the button pressed for the page.
    overlay->BrowserMouseClick(&event, eQvMB_Left, 0, 1);
  } else if (Kind == u"up") {
    overlay->BrowserMouseClick(&event, eQvMB_Left, 1, 1);
  } else if (Kind == u"wheel") {
    // The one kind that reads Extra. It goes into the last argument, with 0 in the one before it.
    overlay->BrowserMouseWheel(&event, 0, Extra);
  }
}

// A bare "ID", "Key" or "Value" in an operation refers to the description in the family's
// parameter list, while a name with its own text is described in place. The names stand in the
// order of the method's arguments.
void RegisterOverlayHTMLOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "OverlayHTML",
       .title = "OverlayHTML",
       .intro = "A web page drawn over a playlist's or mixer's video, placed through the overlay's \"dst.\" "
                "settings, with pointer input passed to the page. It starts invisible and has no close.",
       .parameters = {{"ID", "overlay ID from OverlayHTMLCreate"},
                      {"Key", "setting name, e.g. \"dst.alpha\""},
                      {"Value", "setting value as text"}},
       .errors = {"`No HTML overlay with ID <ID>` when the ID names no overlay, except where the operation says it "
                  "ignores such an ID"}});
  remoting::ServiceClass<S>(service)
      .Operation("OverlayHTMLCreate", &S::OverlayHTMLCreate,
                 {{"Ident", "name of the object; empty: \"engine-overlayhtml-<ID>\""}},
                 {.summary = "Creates an HTML overlay, invisible (\"dst.alpha\" 0%).",
                  .result = "The new overlay ID.",
                  .errors = {"`Cannot create the HTML overlay object: <HRESULT, 8 hex digits>`"}})
      .Operation("OverlayHTMLPropSet", &S::OverlayHTMLPropSet, {"ID", "Key", "Value"},
                 {.summary = "Sets a setting of the overlay.", .errors = {kHeldFileErrorDoc}})
      .Operation("OverlayHTMLStartPlaylist", &S::OverlayHTMLStartPlaylist,
                 {"ID", {"TargetID", "playlist ID; an emptied slot attaches to nothing"}},
                 {.summary = "Attaches the overlay to a playlist's output.",
                  .errors = {"`No playlist with ID <TargetID>` for an ID past the table"}})
      .Operation("OverlayHTMLStartMixer", &S::OverlayHTMLStartMixer,
                 {"ID", {"TargetID", "mixer ID; an emptied slot attaches to nothing"}},
                 {.summary = "Attaches the overlay to a mixer's output.",
                  .errors = {"`No mixer with ID <TargetID>` for an ID past the table"}})
      .Operation("OverlayHTMLItemLoad", &S::OverlayHTMLItemLoad, {"ID", {"Item", "URL or path of the page"}},
                 {.summary = "Loads a page, also while the overlay is on air; the answer comes before the page has "
                             "loaded. A load that fails (an address that does not answer, a missing file, a "
                             "\"javascript:\" address) is reported by the overlay's \"on_load_error\" event and its "
                             "trace log, and the page shown before stays on the picture: no error page is shown."})
      .Operation("OverlayHTMLItemDelete", &S::OverlayHTMLItemDelete, {"ID"},
                 {.summary = "Hides the overlay and shows an empty page."})
      .Operation("OverlayHTMLShow", &S::OverlayHTMLShow, {"ID"}, {.summary = "Shows the overlay (\"dst.alpha\" 100%)."})
      .Operation("OverlayHTMLHide", &S::OverlayHTMLHide, {"ID"}, {.summary = "Hides the overlay and its border."})
      .Operation("OverlayHTMLSetPosition", &S::OverlayHTMLSetPosition,
                 {"ID", {"PosX", "left edge, pixels; negative values count as 0"}, {"PosY", "top edge, pixels; "
                                                                                           "negative values count as 0"}},
                 {.summary = "Moves the overlay (\"dst.x\", \"dst.y\")."})
      .Operation("OverlayHTMLSetSize", &S::OverlayHTMLSetSize,
                 {"ID", {"SizeX", "width, pixels"}, {"SizeY", "height, pixels"}},
                 {.summary = "Sizes the overlay (\"dst.w\", \"dst.h\")."})
      .Operation("OverlayHTMLSetMouse", &S::OverlayHTMLSetMouse,
                 {"ID", {"Kind", "\"move\", \"down\", \"up\" (left button), \"wheel\" or \"hide\"; other texts do "
                                 "nothing"},
                  {"X", "pointer x in the page, pixels"}, {"Y", "pointer y, pixels"},
                  {"Extra", "wheel steps for \"wheel\"; otherwise not used"}},
                 {.summary = "Passes a pointer event to the page; \"move\" also draws the engine's pointer there, "
                             "\"hide\" hides it. Not logged; ignores an ID without an overlay."});
}

}  // namespace corvane::engine
