// The Preview family: the preview module of another maker shows one source at a time on the
// workstation, by ID or through a link file object of its own that opens a name or address. The
// preview's methods get the empty channel (its one channel).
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
  TEngineServer::PropSet(LoggedPreview(ID, u"PreviewPropSet " + MaskedSetting(Key, Value)), Key, Value);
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
  remoting::ServiceClass<S>(service)
      .Operation("PreviewCreate", &S::PreviewCreate, {"Ident"})
      .Operation("PreviewClose", &S::PreviewClose, {"ID"})
      .Operation("PreviewPropSet", &S::PreviewPropSet, {"ID", "Key", "Value"})
      .Operation("PreviewStartPlaylist", &S::PreviewStartPlaylist, {"ID", "TargetID"})
      .Operation("PreviewStartFile", &S::PreviewStartFile, {"ID", "TargetID"})
      .Operation("PreviewStartMixer", &S::PreviewStartMixer, {"ID", "TargetID"})
      .Operation("PreviewStartLive", &S::PreviewStartLive, {"ID", "TargetID"})
      .Operation("PreviewStartLink", &S::PreviewStartLink, {"ID", "Target"})
      .Operation("PreviewIsStarted", &S::PreviewIsStarted, {"ID"})
      .Operation("PreviewWindowSet", &S::PreviewWindowSet, {"ID", "Window"})
      .Operation("PreviewEnable", &S::PreviewEnable, {"ID", "Video", "Audio"})
      .Operation("PreviewFullscreen", &S::PreviewFullscreen, {"ID", "TargetID", "Active"})
      .Operation("PreviewCursor", &S::PreviewCursor, {"ID", "Cursor"})
      .Operation("PreviewAudioDeviceGetList", &S::PreviewAudioDeviceGetList, {"ID"})
      .Operation("PreviewAudioDeviceSet", &S::PreviewAudioDeviceSet, {"ID", "TargetIdent"})
      .Operation("PreviewAudioDeviceGet", &S::PreviewAudioDeviceGet, {"ID"});
}

}  // namespace corvane::engine
