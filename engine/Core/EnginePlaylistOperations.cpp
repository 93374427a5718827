// The Playlist family, first half: the object's life, properties, state and statistics, the saved
// output picture, the outbound SCTE messages, and the transport, cueing and fade operations.
#include "EngineFormats.h"
#include "EngineHeldSettings.h"
#include "EnginePaths.h"
#include "EngineText.h"
#include "TarvoService.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

constexpr auto PropGet = &TEngineServer::PropGet;
constexpr auto PropSet = &TEngineServer::PropSet;
constexpr auto StateOf = &TEngineServer::StateOf;

CComPtr<IVxFile> FileOf(IVxPlaylist* playlist) { return TEngineServer::Face<IVxFile>(playlist, "IVxFile"); }

bool Playing(eVxState state) { return state == eVxS_Paused || state == eVxS_Running; }

struct TPosition {
  LONG current = -1;
  LONG next = -1;
  double itemTime = 0;
  double listTime = 0;
};

TPosition PositionOf(IVxPlaylist* playlist) {
  TPosition p;
  playlist->PlaylistPosGet(&p.current, &p.next, &p.itemTime, &p.listTime);
  return p;
}

LONG CountOf(IVxPlaylist* playlist) {
  LONG count = 0;
  double duration = 0;
  playlist->PlaylistGetCount(&count, &duration);
  return count;
}

void StopTwice(IVxFile* file) {
  file->FilePlayStop(0);
  file->FilePlayStop(0);
}

// The error reply for a picture the frame saver did not write; a form it does not write names the
// forms it does.
[[noreturn]] void ThrowNotSaved(HRESULT hr, const std::u16string& item) {
  const std::string path = win::ToUtf8(item);
  if (hr == HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE))
    throw std::runtime_error("Not a picture form the engine saves (.png, .jpg, .jpeg or .bmp): " + path);
  throw std::runtime_error("Cannot save the picture to " + path);
}

}  // namespace

// ---- object life, properties, state and statistics ----

int32_t TTarvoService::PlaylistCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::Playlist, u"PlaylistCreate", std::move(Ident));
}

void TTarvoService::PlaylistClose(int32_t ID) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistClose");
  FileOf(playlist)->FilePlayStop(0);
  const LONG count = CountOf(playlist);
  if (count > 0) playlist->PlaylistRemoveByIndex(0, count - 1);
  TEngineServer::Face<IVxObject>(playlist, "IVxObject")->ObjectClose();
  Server().Playlists().oTsPlaylistClosed.At(ID)->Set(true);
}

void TTarvoService::PlaylistPropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistPropSet " + MaskedSetting(Key, Value));
  HeldPropSet(eEngineKind::Playlist, playlist, Key, Value);
}

std::u16string TTarvoService::PlaylistPropGet(int32_t ID, std::u16string Key) { return PropGet(Playlist(ID), Key); }

std::u16string TTarvoService::PlaylistStateGet(int32_t ID) {
  CComPtr<IVxPlaylist> playlist = Playlist(ID);
  const eVxState state = StateOf(FileOf(playlist));
  const LONG count = CountOf(playlist);
  std::u16string out = u" State=" + Text(int64_t{static_cast<uint32_t>(state)}) + u" Count=" + Text(int64_t{count});
  for (LONG i = 0; i < 2; ++i) {
    CComPtr<IVxItem> item = count > i ? ItemAt(playlist, i) : nullptr;
    out += u" UniqueID-" + Text(int64_t{i}) + u"=" + (item ? PropGet(item, u"UniqueID") : u"0");
  }
  if (Playing(state)) {
    const TPosition p = PositionOf(playlist);
    out += u" Current=" + Text(int64_t{p.current}) + u" Position=" + Text(p.itemTime) + u" PlaylistPosition=" +
           Text(p.listTime);
  }
  return out + u" " + Server().Playlists().oTsPlaylistFrame.Get(ID);
}

std::u16string TTarvoService::PlaylistStatsGet(int32_t ID) {
  CComPtr<IVxPlaylist> playlist = Server().Playlists().oTsPlaylist.Get(ID);
  CComPtr<IVxObject> shell;
  if (!playlist || FAILED(playlist->QueryInterface(__uuidof(IVxObject), reinterpret_cast<void**>(&shell))) || !shell)
    return {};
  eVxState state = eVxS_Closed;
  shell->ObjectStateGet(&state);
  if (state != eVxS_Stopped && !Playing(state)) return {};
  const std::u16string video = PropGet(playlist, u"stat::video");
  if (video.empty()) return {};
  return u"VideoFormat=" + UrlEncode(video) + u" Elapsed=" + PropGet(playlist, u"stat::elapsed") + u" FPSAverage=" +
         PropGet(playlist, u"stat::fps_input") + u" FPSDesired=" + PropGet(playlist, u"stat::fps_desired") +
         u" Breaks=" + PropGet(playlist, u"stat::breaks") + u" Skipped=" + PropGet(playlist, u"stat::skipped") +
         u" Jitter=" + PropGet(playlist, u"stat::jitter") + u" Colors=" + PropGet(playlist, u"stat::v_colors") +
         u" HDR=" + PropGet(playlist, u"stat::v_hdr") + u" AudioFormat=" + UrlEncode(PropGet(playlist, u"stat::audio"));
}

void TTarvoService::PlaylistSaveFrame(int32_t ID, std::u16string Item) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistSaveFrame " + Item);
  std::filesystem::path target;
  try {
    target = CheckWritableFile(Item, Engine().WriteRoots());
  } catch (const std::exception& e) {
    LogCall(u"###Err### PlaylistSaveFrame " + win::ToUtf16(e.what()), PlaylistTag(ID));
    throw;
  }
  CComPtr<IVxFrame> frame;
  CComBSTR param(u"");
  TEngineServer::Face<IVxObject>(playlist, "IVxObject")->ObjectFrameGet(&frame, param);
  if (!frame) return;
  const HRESULT hr = ReplaceFile(target, [&](const std::filesystem::path& file) {
    CComBSTR path(win::ToUtf16(file.string()).c_str());
    return frame->FrameVideoSaveToFile(path);
  });
  Server().CheckCall(hr, u"PlaylistSaveFrame", u"FrameVideoSaveToFile", PlaylistTag(ID));
  if (FAILED(hr)) ThrowNotSaved(hr, Item);
}

void TTarvoService::PlaylistAddSCTEMessage(int32_t ID, std::u16string SCTEHeader, std::u16string SCTEMessage) {
  LogCall(u"PlaylistAddSCTEMessage " + SCTEHeader, PlaylistTag(ID));
  Server().SCTEOutboundAdd(ID, {std::move(SCTEHeader), std::move(SCTEMessage)});
}

// ---- transport, cueing and fades ----

void TTarvoService::FadeOutCurrent(IVxPlaylist* playlist, double seconds) {
  const TPosition p = PositionOf(playlist);
  if (CComPtr<IVxItem> item = p.current >= 0 ? ItemAt(playlist, p.current) : nullptr) {
    PropSet(item, u"transition_out::type", u"Fade");
    PropSet(item, u"transition_out::time", PropertyNumber(seconds, Engine().Locale()));
  }
}

void TTarvoService::PlaylistPlay(int32_t ID) {
  CComPtr<IVxFile> file = FileOf(LoggedPlaylist(ID, u"PlaylistPlay"));
  if (StateOf(file) == eVxS_Stopped) {
    StopTwice(file);
    file->FilePosSet(0, 0);
  }
  file->FilePlayStart();
}

void TTarvoService::PlaylistPause(int32_t ID) {
  CComPtr<IVxFile> file = FileOf(LoggedPlaylist(ID, u"PlaylistPause"));
  if (StateOf(file) != eVxS_Paused) file->FilePlayPause(0);
}

void TTarvoService::PlaylistStop(int32_t ID) { StopTwice(FileOf(LoggedPlaylist(ID, u"PlaylistStop"))); }

void TTarvoService::PlaylistRateSet(int32_t ID, double Rate) {
  LogCall(u"PlaylistRateSet " + Text(Rate), PlaylistTag(ID));
  RequireFinite(Rate, "Rate", "PlaylistRateSet");
  CComPtr<IVxPlaylist> playlist = Server().Playlists().oTsPlaylist.Get(ID);
  if (playlist) FileOf(playlist)->FileRateSet(Rate);
}

void TTarvoService::PlaylistFadeOut(int32_t ID, double FadeTime) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistFadeOut");
  RequireSeconds(FadeTime, "FadeTime", "PlaylistFadeOut");
  CComPtr<IVxFile> file = FileOf(playlist);
  if (!Playing(StateOf(file))) return;
  FadeOutCurrent(playlist, FadeTime);
  file->FilePlayStop(0);
}

void TTarvoService::PlaylistItemCue(int32_t ID, int32_t TargetID) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemCue " + Text(int64_t{TargetID}));
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  if (!item) return;
  PropSet(item, u"transition_in::time", u"0");
  CComPtr<IVxFile> file = FileOf(playlist);
  StopTwice(file);
  playlist->PlaylistPosSet(TargetID, 0, 0);
  file->FilePlayPause(0);
}

void TTarvoService::PlaylistItemPlay(int32_t ID, int32_t TargetID, double Position) {
  CComPtr<IVxPlaylist> playlist =
      LoggedPlaylist(ID, u"PlaylistItemPlay " + Text(int64_t{TargetID}) + u" " + Text(Position));
  RequireSeconds(Position, "Position", "PlaylistItemPlay");
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  if (!item) return;
  PropSet(item, u"transition_in::time", u"0");
  playlist->PlaylistPosSet(TargetID, Position, 0);
  FileOf(playlist)->FilePlayStart();
}

void TTarvoService::PlaylistItemPlayPause(int32_t ID, int32_t TargetID, double Position) {
  CComPtr<IVxPlaylist> playlist =
      LoggedPlaylist(ID, u"PlaylistItemPlayPause " + Text(int64_t{TargetID}) + u" " + Text(Position));
  RequireSeconds(Position, "Position", "PlaylistItemPlayPause");
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  if (!item) return;
  PropSet(item, u"transition_in::time", u"0");
  CComPtr<IVxFile> file = FileOf(playlist);
  StopTwice(file);
  playlist->PlaylistPosSet(TargetID, Position, 0);
  file->FilePlayPause(0);
}

void TTarvoService::PlaylistItemFadeIn(int32_t ID, int32_t TargetID, double FadeTime) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemFadeIn " + Text(int64_t{TargetID}));
  RequireSeconds(FadeTime, "FadeTime", "PlaylistItemFadeIn");
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  if (!item) return;
  PropSet(item, u"transition_in::type", u"Fade");
  PropSet(item, u"transition_in::time", PropertyNumber(FadeTime, Engine().Locale()));
  CComPtr<IVxFile> file = FileOf(playlist);
  StopTwice(file);
  playlist->PlaylistPosSet(TargetID, 0, 0);
  file->FilePlayStart();
}

void TTarvoService::PlaylistItemFadeCross(int32_t ID, int32_t TargetID, double FadeTime) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemFadeCross " + Text(int64_t{TargetID}));
  RequireSeconds(FadeTime, "FadeTime", "PlaylistItemFadeCross");
  CComPtr<IVxFile> file = FileOf(playlist);
  if (!Playing(StateOf(file))) return;
  FadeOutCurrent(playlist, FadeTime);
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  if (!item) return;
  PropSet(item, u"transition_in::time", u"0");
  playlist->PlaylistPosSet(TargetID, 0, 0);
  file->FilePlayStart();
}

void TTarvoService::PlaylistItemPositionSet(int32_t ID, double Position) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemPositionSet " + Text(Position));
  RequireSeconds(Position, "Position", "PlaylistItemPositionSet");
  if (!Playing(StateOf(FileOf(playlist)))) return;
  const TPosition p = PositionOf(playlist);
  if (p.current < 0 || Position == p.itemTime) return;
  CComPtr<IVxItem> item = ItemAt(playlist, p.current);
  if (!item) return;
  double in = 0, out = 0, duration = 0;
  item->FileInOutGet(&in, &out, &duration);
  item->FilePosSet(Position + in, 0);
}

}  // namespace corvane::engine
