// The Preview family: the preview module of another maker shows one source at a time on the
// workstation, by ID or through a link file object of its own that opens a name or address. The
// preview's methods get the empty channel (its one channel).
#include "EngineHeldSettings.h"
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {
namespace {

CComPtr<IVxObject> ShellOf(IUnknown* preview) { return TEngineServer::Face<IVxObject>(preview, "IVxObject"); }

eVxState PreviewState(IUnknown* preview) {
  eVxState state = eVxS_Closed;
  ShellOf(preview)->ObjectStateGet(&state);
  return state;
}

}  // namespace

CComPtr<IVxPreview> TTarvoService::Preview(int32_t id) {
  TEngineServer& server = Server();
  return server.Lookup(server.Previews().oTsPreview, eEngineKind::Preview, id);
}

CComPtr<IVxPreview> TTarvoService::LoggedPreview(int32_t id, std::u16string_view line) {
  LogCall(line, Server().ObjectTag(eEngineKind::Preview, id));
  return Preview(id);
}

void TTarvoService::PreviewLinkDrop(int32_t id) {
  TSlot<CComPtr<IVxFile>>* slot = Server().Previews().oTsPreviewFile.At(id);
  if (!slot) return;
  if (CComPtr<IVxFile> link = slot->Take()) ShellOf(link)->ObjectClose();
}

int32_t TTarvoService::PreviewCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::Preview, u"PreviewCreate", std::move(Ident));
}

void TTarvoService::PreviewClose(int32_t ID) {
  constexpr int kPolls = 20;
  CComPtr<IVxPreview> preview = LoggedPreview(ID, u"PreviewClose");
  {
    std::lock_guard section(Server().Previews().oLinkSections.For(ID));
    ShellOf(preview)->ObjectClose();
    PreviewLinkDrop(ID);
  }
  for (int i = 0; i < kPolls && PreviewState(preview) != eVxS_Closed; ++i) Engine().Wait(std::chrono::milliseconds(200));
}

void TTarvoService::PreviewPropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  HeldPropSet(eEngineKind::Preview, LoggedPreview(ID, u"PreviewPropSet " + MaskedSetting(Key, Value)), Key, Value);
}

void TTarvoService::PreviewStartOn(int32_t id, IUnknown* source) {
  CComPtr<IVxPreview> preview = Preview(id);
  std::lock_guard section(Server().Previews().oLinkSections.For(id));
  PreviewLinkDrop(id);
  ShellOf(preview)->ObjectStart(source);
}

void TTarvoService::PreviewStartPlaylist(int32_t ID, int32_t TargetID) {
  LogCall(u"PreviewStartPlaylist " + Text(int64_t{TargetID}), Server().ObjectTag(eEngineKind::Preview, ID));
  PreviewStartOn(ID, Server().SlotOf(Server().Playlists().oTsPlaylist, eEngineKind::Playlist, TargetID));
}

void TTarvoService::PreviewStartFile(int32_t ID, int32_t TargetID) {
  LogCall(u"PreviewStartFile " + Text(int64_t{TargetID}), Server().ObjectTag(eEngineKind::Preview, ID));
  PreviewStartOn(ID, Server().SlotOf(Server().Files().oTsFile, eEngineKind::File, TargetID));
}

void TTarvoService::PreviewStartMixer(int32_t ID, int32_t TargetID) {
  LogCall(u"PreviewStartMixer " + Text(int64_t{TargetID}), Server().ObjectTag(eEngineKind::Preview, ID));
  PreviewStartOn(ID, Server().SlotOf(Server().Mixers().oTsMixer, eEngineKind::Mixer, TargetID));
}

void TTarvoService::PreviewStartLive(int32_t ID, int32_t TargetID) {
  LogCall(u"PreviewStartLive " + Text(int64_t{TargetID}), Server().ObjectTag(eEngineKind::Preview, ID));
  TLiveTables& lives = Server().Lives();
  // The live source's network stream, when it has one, else the live source itself, read and shown
  // under the live source's section: a close or a start of its stream waits until the preview runs
  // on what was read, so the preview never starts on a stream or source being closed. The live
  // section is taken before the preview's, and no holder of a preview's section takes a live one.
  std::lock_guard section(lives.oNestSections.For(TargetID));
  if (CComPtr<IVxFile> stream = lives.oTsLiveNestFile.Get(TargetID)) return PreviewStartOn(ID, stream);
  PreviewStartOn(ID, Server().SlotOf(lives.oTsLive, eEngineKind::Live, TargetID));
}

void TTarvoService::PreviewStartLink(int32_t ID, std::u16string Target) {
  CComPtr<IVxPreview> preview = LoggedPreview(ID, u"PreviewStartLink " + Target);
  // The previous link is closed before it is dropped, and no other start or close of this preview
  // runs between the drop and the start on the new link.
  std::lock_guard section(Server().Previews().oLinkSections.For(ID));
  PreviewLinkDrop(ID);
  CComPtr<IVxFile> link = TEngineServer::Face<IVxFile>(Server().CreateInstanceOf(eEngineKind::File), "IVxFile");
  Server().Previews().oTsPreviewFile.At(ID)->Set(link);
  CComBSTR path(Target.c_str()), params(u"");
  link->FileNameSet(path, params);
  ShellOf(preview)->ObjectStart(link);
  link->FilePlayStart();
}

bool TTarvoService::PreviewIsStarted(int32_t ID) { return PreviewState(Preview(ID)) == eVxS_Running; }

void TTarvoService::PreviewWindowSet(int32_t ID, int32_t Window) {
  CComPtr<IVxPreview> preview = LoggedPreview(ID, u"PreviewWindowSet " + Text(int64_t{Window}));
  CComBSTR channel(u"");
  preview->PreviewWindowSet(channel, static_cast<LONGLONG>(Window));
}

void TTarvoService::PreviewEnable(int32_t ID, int32_t Video, int32_t Audio) {
  CComPtr<IVxPreview> preview =
      LoggedPreview(ID, u"PreviewEnable " + Text(int64_t{Video}) + u" " + Text(int64_t{Audio}));
  CComBSTR channel(u"");
  preview->PreviewEnable(channel, Audio, Video);  // the interface takes the audio switch first
}

void TTarvoService::PreviewFullscreen(int32_t ID, int32_t TargetID, bool Active) {
  CComPtr<IVxPreview> preview =
      LoggedPreview(ID, u"PreviewFullscreen " + Text(int64_t{TargetID}) + (Active ? u" -1" : u" 0"));
  CComBSTR channel(u"");
  preview->PreviewFullScreen(channel, Active ? 1 : 0, TargetID);
}

void TTarvoService::PreviewCursor(int32_t ID, int32_t Cursor) {
  CComPtr<IVxPreview> preview = LoggedPreview(ID, u"PreviewCursor " + Text(int64_t{Cursor}));
  CComBSTR channel(u"");
  preview->PreviewSetCursor(channel, static_cast<eVxCursorType>(Cursor));
}

remoting::TextList TTarvoService::PreviewAudioDeviceGetList(int32_t ID) {
  CComPtr<IVxPreview> preview = LoggedPreview(ID, u"PreviewAudioDeviceGetList ");
  TEngineServer::PropSet(preview, u"audio_renderer.reset", u"true");
  remoting::TextList names;
  for (const auto& piece : SplitString(TEngineServer::PropGet(preview, u"audio_renderer.list"), u","))
    names.push_back(TrimBlanks(piece));
  return names;
}

void TTarvoService::PreviewAudioDeviceSet(int32_t ID, std::u16string TargetIdent) {
  TEngineServer::PropSet(Preview(ID), u"audio_renderer", TargetIdent);
}

std::u16string TTarvoService::PreviewAudioDeviceGet(int32_t ID) {
  return TEngineServer::PropGet(Preview(ID), u"audio_renderer");
}

void RegisterPreviewOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  service.AddFamily(
      {.prefix = "Preview",
       .title = "Preview",
       .intro = "A workstation preview of one source at a time (a playlist, file, mixer, live source or a name "
                "opened by a link file object of its own). A closed preview stays in its slot. Its class lies "
                "outside this system: PreviewCreate answers an error unless a module provides it.",
       .parameters = {{"ID", "preview ID from PreviewCreate"},
                      {"Key", "setting name"},
                      {"Value", "setting value as text"}},
       .errors = {"`No preview with ID <ID>` when the ID names no preview"}});
  constexpr const char* kEmpty = "; an emptied slot starts the preview on nothing";
  const std::string playlist = std::string("playlist ID") + kEmpty, file = std::string("file ID") + kEmpty,
                    mixer = std::string("mixer ID") + kEmpty, live = std::string("live ID") + kEmpty;
  remoting::ServiceClass<S>(service)
      .Operation("PreviewCreate", &S::PreviewCreate, {{"Ident", "name of the object; empty: \"engine-preview-<ID>\""}},
                 {.summary = "Creates a preview.",
                  .result = "The new preview ID.",
                  .errors = {"`Cannot create the preview object: <HRESULT, 8 hex digits>`"}})
      .Operation("PreviewClose", &S::PreviewClose, {"ID"},
                 {.summary = "Closes the preview and its link object, then waits until it reports closed (up to 20 "
                             "polls 200 ms apart)."})
      .Operation("PreviewPropSet", &S::PreviewPropSet, {"ID", "Key", "Value"}, {.summary = "Sets a setting."})
      .Operation("PreviewStartPlaylist", &S::PreviewStartPlaylist, {"ID", {"TargetID", playlist.c_str()}},
                 {.summary = "Shows a playlist.", .errors = {"`No playlist with ID <TargetID>` for an ID past the table"}})
      .Operation("PreviewStartFile", &S::PreviewStartFile, {"ID", {"TargetID", file.c_str()}},
                 {.summary = "Shows a file object.", .errors = {"`No file with ID <TargetID>` for an ID past the table"}})
      .Operation("PreviewStartMixer", &S::PreviewStartMixer, {"ID", {"TargetID", mixer.c_str()}},
                 {.summary = "Shows a mixer.", .errors = {"`No mixer with ID <TargetID>` for an ID past the table"}})
      .Operation("PreviewStartLive", &S::PreviewStartLive, {"ID", {"TargetID", live.c_str()}},
                 {.summary = "Shows a live source, or its nested network stream when it has one.",
                  .errors = {"`No live with ID <TargetID>` for an ID past the table"}})
      .Operation("PreviewStartLink", &S::PreviewStartLink, {"ID", {"Target", "name or address to open"}},
                 {.summary = "Opens the name in a link file object of the preview's own and shows it.",
                  .errors = {"`Cannot create the file object: <HRESULT, 8 hex digits>`"}})
      .Operation("PreviewIsStarted", &S::PreviewIsStarted, {"ID"},
                 {.summary = "Whether the preview runs. Not logged.", .result = "true when running."})
      .Operation("PreviewWindowSet", &S::PreviewWindowSet, {"ID", {"Window", "native window handle to draw into"}},
                 {.summary = "Sets the window the preview draws into."})
      .Operation("PreviewEnable", &S::PreviewEnable,
                 {"ID", {"Video", "1 shows the video, 0 not"}, {"Audio", "1 plays the audio, 0 not"}},
                 {.summary = "Switches the preview's video and audio."})
      .Operation("PreviewFullscreen", &S::PreviewFullscreen,
                 {"ID", {"TargetID", "screen number"}, {"Active", "true: full screen; false: back to the window"}},
                 {.summary = "Shows the preview full screen."})
      .Operation("PreviewCursor", &S::PreviewCursor, {"ID", {"Cursor", "0 no pointer, 32512 arrow"}},
                 {.summary = "Sets the pointer over the preview."})
      .Operation("PreviewAudioDeviceGetList", &S::PreviewAudioDeviceGetList, {"ID"},
                 {.summary = "The audio outputs the preview can play to (the list is read afresh).",
                  .result = "Their names."})
      .Operation("PreviewAudioDeviceSet", &S::PreviewAudioDeviceSet, {"ID", {"TargetIdent", "an audio output name"}},
                 {.summary = "Chooses the audio output. Not logged."})
      .Operation("PreviewAudioDeviceGet", &S::PreviewAudioDeviceGet, {"ID"},
                 {.summary = "The chosen audio output. Not logged.", .result = "Its name."});
}

}  // namespace corvane::engine
