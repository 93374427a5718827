// The Playlist family, second half: the items of a playlist (adding, replacing the queue, timing,
// properties) and the playlist's converted video and audio formats.
#include <chrono>
#include <cmath>

#include "EngineFormats.h"
#include "EngineHeldSettings.h"
#include "EngineText.h"
#include "TarvoService.h"
#include "com/apartment.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

// Short names for the server's static helpers. They are plain function pointers, so default
// arguments are not available through them.
constexpr auto PropGet = &TEngineServer::PropGet;
constexpr auto PropSet = &TEngineServer::PropSet;
constexpr auto StateOf = &TEngineServer::StateOf;

// Milliseconds of a clock that does not jump when the system time is changed. Cut to 32 bits, the
// value wraps after about 49.7 days, so it is good for differences and not as a time of its own.
uint32_t Ticks() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The unsigned subtraction stays right across one wrap of Ticks: a start of 4294967290 and an end
// of 10 give 16 ms.
std::u16string Elapsed(uint32_t t0) { return u" (" + win::ToUtf16(std::to_string(Ticks() - t0)) + u"ms)"; }

// Returns the position of the current item. The value starts at -1, so a call that fails without
// writing it reads as "no item", which PlaylistItemUpdate tests for. A stopped list can have a
// current item too, so callers look at the state first.
LONG CurrentIndex(IVxPlaylist* playlist) {
  LONG current = -1, next = -1;
  double itemTime = 0, listTime = 0;
  playlist->PlaylistPosGet(&current, &next, &itemTime, &listTime);
  return current;
}

// The leading integer of a text (0 when it starts with none).
int64_t IntegerOf(const std::u16string& text) {
  // The text counts only when the number reaches to its last character: "2" gives 2, while "2
  // tracks" gives 0, as 1 of 8 characters was used. For a text without digits or a number too
  // large for 64 bits stoll throws, and the handler turns that into 0 as well.
  const std::string ascii = win::ToUtf8(text);
  try {
    size_t used = 0;
    const long long n = std::stoll(ascii, &used);
    return used == ascii.size() ? n : 0;
  } catch (...) {
    return 0;
  }
}

// The format calls belong to another interface of the same playlist object, which is asked for
// here in one place for the methods below.
CComPtr<IVxFormat> FormatOf(IVxPlaylist* playlist) { return TEngineServer::Face<IVxFormat>(playlist, "IVxFormat"); }

}  // namespace

// ---- items ----

int32_t TTarvoService::ItemAdd(int32_t id, std::u16string_view op, const std::u16string& path,
                               const std::u16string& params, LONG index, int32_t uniqueId, bool logOk,
                               IVxItem** added) {
  // The common part of PlaylistItemAdd and PlaylistItemUpdate: opens the media, inserts it and
  // returns its position, or -1 with the reason in the playlist's log. On success `*added`
  // receives a reference that the caller has to release; on -1 it is not touched, so callers hand
  // in an empty pointer.
  const uint32_t t0 = Ticks();
  const std::u16string name(op);
  const std::u16string tag = PlaylistTag(id);
  // An unknown ID throws here, before anything is opened. That is an error for the client, unlike
  // media that cannot be opened, which gives the answer -1.
  CComPtr<IVxPlaylist> playlist = Playlist(id);
  // The whole parameter text is checked as one value under an empty key. A refusal throws while
  // the list is still unchanged.
  HeldSettingsCheck(eEngineKind::File, {{u"", params}});  // an item is a file object
  CComPtr<IVxItem> item;
  try {
    CComBSTR file(path.c_str()), param(params.c_str());
    // `index` goes both ways: it carries the wanted position in and the real one out. Appending
    // with -1 to a list of three items brings back 3, and that number is what the caller returns
    // to its client.
    playlist->PlaylistAdd(nullptr, file, param, &index, &item);
  } catch (const std::exception& e) {
    // A thrown exception is turned into a log line and -1, so it does not reach the client as an
    // error reply.
    LogCall(name + u" FAIL exception: std::exception " + win::ToUtf16(e.what()) + Elapsed(t0), tag);
    return -1;
  }
  // The result code of PlaylistAdd is not used; a missing item is what marks the failure.
  if (!item) {
    LogCall(name + u" FAIL item=nil" + Elapsed(t0), tag);
    return -1;
  }
  // An item can be handed back although its media failed, so its state is asked as well before the
  // add counts as done.
  const eVxState state = StateOf(item);
  if (state == eVxS_Error) {
    LogCall(name + u" FAIL state=" + Text(int64_t{state}) + u" pos=" + Text(int64_t{index}) + Elapsed(t0), tag);
    // The failed item already has a place in the list and would be played in its turn, so it is
    // taken out again. The test keeps a negative index, which is no plain position, away from the
    // removal.
    if (index >= 0) playlist->PlaylistRemoveByIndex(index, 0);
    return -1;
  }
  // The pause lies between `t0` and the OK line, so the logged time includes it.
  Engine().Wait(std::chrono::milliseconds(50));
  // Stores the client's number on the item itself, so it moves along when the item's position
  // changes. It is set after the state test, so a failed item does not get one.
  PropSet(item, u"UniqueID", Text(int64_t{uniqueId}));
  // PlaylistItemUpdate passes false because it writes its own OK line once the old items are gone.
  // Failures are logged in either case.
  if (logOk) LogCall(name + u" OK pos=" + Text(int64_t{index}) + Elapsed(t0), tag);
  *added = item.Detach();
  return index;
}

int32_t TTarvoService::PlaylistItemAdd(int32_t ID, std::u16string Item, std::u16string Params, int32_t Position,
                                       int32_t UniqueID) {
  // Written before the media is opened. ItemAdd adds a second line with the outcome and the time
  // taken, so a call that hangs can be recognised by its missing second line.
  LogCall(u"PlaylistItemAdd " + Text(int64_t{Position}) + u" " + Text(int64_t{UniqueID}) + u" " + Item + u" " + Params,
          PlaylistTag(ID));
  // Takes over the reference that ItemAdd detaches and releases it at the end of the method.
  CComPtr<IVxItem> item;
  return ItemAdd(ID, u"PlaylistItemAdd", Item, Params, Position, UniqueID, true, &item.p);
}

int32_t TTarvoService::PlaylistItemUpdate(int32_t ID, std::u16string Item, std::u16string Params, int32_t Position,
                                          int32_t UniqueID) {
  // Replaces the queue behind the item on air. With A on air and B, C waiting, adding D gives
  // index 3; B and C are collected and removed, A and D remain, and the answer is 1. On a stopped
  // list A goes as well and the answer is 0.
  const uint32_t t0 = Ticks();
  LogCall(u"PlaylistItemUpdate " + Text(int64_t{Position}) + u" " + Text(int64_t{UniqueID}) + u" " + Item + u" " +
              Params,
          PlaylistTag(ID));
  CComPtr<IVxItem> added;
  // Appends first and removes later, so media that cannot be opened leaves the old queue as it
  // was. Position appears in the log line but is not used: the -1 passed here appends.
  const int32_t index = ItemAdd(ID, u"PlaylistItemUpdate", Item, Params, -1, UniqueID, false, &added.p);
  if (index < 0) return -1;
  CComPtr<IVxPlaylist> playlist = Playlist(ID);
  const eVxState state = StateOf(playlist);
  // Stays -1 when the list is neither paused nor running. No item is then spared in the loops
  // below, and the answer becomes 0.
  const LONG cur = state == eVxS_Paused || state == eVxS_Running ? CurrentIndex(playlist) : -1;
  // Every item before the new one goes except the one on air: collected first and removed by
  // identity, so that a switch of the playlist meanwhile shifts no index under the removal.
  std::vector<CComPtr<IVxItem>> drop;
  // Stops before `index`, so the new item is not looked at. The vector holds a reference to each
  // collected item, which keeps the objects alive until the removal is over.
  for (LONG i = 0; i < index; ++i)
    if (i != cur)
      if (CComPtr<IVxItem> item = ItemAt(playlist, i)) drop.push_back(item);
  for (const auto& item : drop) {
    // Guards the new item in case the list changed between the add and the collecting.
    // IsEqualObject compares the identity of the COM objects, which holds even when the two
    // pointers belong to different interfaces.
    if (item.IsEqualObject(added)) continue;
    // A stopped list has a current item too, but none on air.
    const LONG now = cur >= 0 ? CurrentIndex(playlist) : -1;
    // Asked again in each round, because the playlist may go on to the next item while the old
    // ones are being removed. If B comes on air after it was collected, it is spared here and
    // keeps playing.
    CComPtr<IVxItem> onAir = now >= 0 ? ItemAt(playlist, now) : nullptr;
    if (onAir && item.IsEqualObject(onAir)) continue;
    // Removes by object and not by index, since each removal moves up the items behind it.
    playlist->PlaylistRemove(item);
  }
  // Worked out from what was on air at the start, not read from the list: the new item follows the
  // one on air (1) or stands first (0).
  const int32_t result = cur >= 0 ? 1 : 0;
  LogCall(u"PlaylistItemUpdate OK pos=" + Text(int64_t{result}) + Elapsed(t0), PlaylistTag(ID));
  return result;
}

void TTarvoService::PlaylistItemInit(int32_t ID, int32_t Position) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemInit " + Text(int64_t{Position}));
  // Starts the item's own object and does not move the playlist. A position without an item is
  // passed over.
  if (CComPtr<IVxItem> item = ItemAt(playlist, Position))
    TEngineServer::Face<IVxObject>(item, "IVxObject")->ObjectStart(nullptr);
}

void TTarvoService::PlaylistItemDeleteAll(int32_t ID) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemDeleteAll");
  LONG count = 0;
  double duration = 0;
  playlist->PlaylistGetCount(&count, &duration);
  // The range includes both ends, so three items are removed as 0 to 2. An empty list would give 0
  // to -1, which the test keeps out.
  if (count != 0) playlist->PlaylistRemoveByIndex(0, count - 1);
}

double TTarvoService::PlaylistItemDurationGet(int32_t ID, int32_t TargetID) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemDurationGet " + Text(int64_t{TargetID}));
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  // No item gives 0, so a client cannot tell a missing item from one of no length by the answer
  // alone.
  if (!item) return 0;
  double in = 0, out = 0, duration = 0;
  item->FileInOutGet(&in, &out, &duration);
  // A cut-out of 0 means that the item plays to the end of its media, so the media's length stands
  // in for it. Cut-in 5 and cut-out 20 give 15; cut-in 5 and cut-out 0 in a file of 60 seconds
  // give 55.
  if (out > 0) duration = out;
  return duration - in;
}

double TTarvoService::PlaylistItemDurationGetExternal(int32_t ID, std::u16string Item, std::u16string Params) {
  // Called for its log line and its check of the ID; the returned playlist is not needed. It has
  // to come first, because the mutex that the table gives for this ID is used below without a
  // test.
  LoggedPlaylist(ID, u"PlaylistItemDurationGetExternal " + Item);
  TEngineServer& server = Server();
  TPlaylistTables& tables = server.Playlists();
  const std::shared_ptr<std::mutex> section = tables.oTsPlaylistFileSection.Get(ID);
  // The file object is shared by the calls for one playlist. Without the lock, a second call could
  // put in another name between FileNameSet and the reading of the length. Calls for different
  // playlists use different mutexes and do not wait for each other.
  std::lock_guard lock(*section);
  CComPtr<IVxFile> file = tables.oTsPlaylistFile.Get(ID);
  // Made at the first call for this playlist and then kept in the table, so later calls reuse it.
  if (!file) {
    com::ApartmentScope com(COINIT_APARTMENTTHREADED);
    const HRESULT hr = CoCreateInstance(server.Kind(eEngineKind::File).clsid, nullptr, CLSCTX_INPROC_SERVER,
                                        __uuidof(IVxFile), reinterpret_cast<void**>(&file));
    // Throws before the table is filled, so the next call tries to create the object again.
    if (FAILED(hr) || !file) throw std::runtime_error("Cannot create the file object: " + win::ToUtf8(HrText(hr)));
    tables.oTsPlaylistFile.At(ID)->Set(file);
  }
  CComBSTR path(Item.c_str()), params(Params.c_str());
  // The order matters: the name has to be set before the start opens the media, and the length is
  // read while the object is still open.
  file->FileNameSet(path, params);
  CComPtr<IVxObject> shell = TEngineServer::Face<IVxObject>(file, "IVxObject");
  shell->ObjectStart(nullptr);
  const std::u16string duration = PropGet(file, u"file::info::duration");
  // Closes the media and keeps the object, so that the file is not held between calls and the next
  // call can set another name.
  shell->ObjectClose();
  // The setting arrives as text in the number format of the engine's locale. The 0 is the answer
  // when no number can be read from it.
  return StrToFloatLocal(duration, 0, Engine().Locale());
}

void TTarvoService::PlaylistItemDurationSet(int32_t ID, int32_t TargetID, double Duration) {
  CComPtr<IVxPlaylist> playlist =
      LoggedPlaylist(ID, u"PlaylistItemDurationSet " + Text(int64_t{TargetID}) + u" " + Text(Duration));
  // Checked after the log line, so a refused value can still be found in the log.
  RequireSeconds(Duration, "Duration", "PlaylistItemDurationSet");
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  // Written as a negated comparison so that it also catches NaN, for which each comparison is
  // false. A negative length is ignored without an error.
  if (!item || !(Duration >= 0)) return;
  // The length is stored in two places, as the file's duration setting and as the cut range. The
  // text is written with the engine's locale, the one that PlaylistItemDurationGetExternal reads
  // with.
  PropSet(item, u"file::duration", PropertyNumber(Duration, Engine().Locale()));
  // Sets the cut-in back to 0, so an earlier cut is lost. After a Duration of 12.5,
  // PlaylistItemDurationGet computes 12.5 - 0; after 0 it falls back to the length of the media,
  // since 0 is no cut-out.
  item->FileInOutSet(0, Duration);
}

void TTarvoService::PlaylistItemInOutSet(int32_t ID, int32_t TargetID, double CutIn, double CutOut) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(
      ID, u"PlaylistItemInOutSet " + Text(int64_t{TargetID}) + u" " + Text(CutIn) + u" " + Text(CutOut));
  // Both numbers are checked before the item is touched, so a bad CutOut does not leave a new
  // CutIn behind.
  RequireSeconds(CutIn, "CutIn", "PlaylistItemInOutSet");
  RequireSeconds(CutOut, "CutOut", "PlaylistItemInOutSet");
  if (CComPtr<IVxItem> item = ItemAt(playlist, TargetID)) item->FileInOutSet(CutIn, CutOut);
}

void TTarvoService::PlaylistItemPropSet(int32_t ID, int32_t TargetID, std::u16string Key, std::u16string Value) {
  CComPtr<IVxPlaylist> playlist =
      LoggedPlaylist(ID, u"PlaylistItemPropSet " + Text(int64_t{TargetID}) + u" " + MaskedSetting(Key, Value));
  // The check for items uses the file kind, as in ItemAdd, because an item is a file object. It
  // runs only when there is an item; a position without one is passed over.
  if (CComPtr<IVxItem> item = ItemAt(playlist, TargetID)) HeldPropSet(eEngineKind::File, item, Key, Value);
}

void TTarvoService::PlaylistItemPropSetMultiple(int32_t ID, int32_t TargetID, std::u16string Params) {
  CComPtr<IVxPlaylist> playlist =
      LoggedPlaylist(ID, u"PlaylistItemPropSetMultiple " + Text(int64_t{TargetID}) + u" " + Params);
  // A text of blanks has nothing to set. The test stands after the log line and the lookup, so a
  // wrong playlist ID is still an error.
  if (Params.find_first_not_of(u" \t\r\n") == std::u16string::npos) return;
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  if (!item) return;
  const std::vector<std::pair<std::u16string, std::u16string>> pairs = ParsePairs(Params);
  // All pairs are checked before the first one is set. With the check inside the loop, a refused
  // third pair would leave the first two applied.
  HeldSettingsCheck(eEngineKind::File, pairs);
  // Applied one after the other, so when a key is given twice the later value stays. "a=1 b=2=3
  // c=4" sets a and c, because the middle part has two equals signs.
  for (const auto& [key, value] : pairs) PropSet(item, key, value);
}

std::u16string TTarvoService::PlaylistItemPropGet(int32_t ID, int32_t TargetID, std::u16string Key) {
  // The log line names neither the position nor the key; those have to be taken from the client's
  // side.
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistItemPropGet");
  CComPtr<IVxItem> item = ItemAt(playlist, TargetID);
  // A missing item and a setting without a value give the same empty answer.
  return item ? PropGet(item, Key) : std::u16string();
}

std::u16string TTarvoService::PlaylistItemVideoFormatPropsGet(int32_t ID, int32_t TargetID) {
  CComPtr<IVxPlaylist> playlist =
      LoggedPlaylist(ID, u"PlaylistItemVideoFormatPropsGet " + Text(int64_t{TargetID}));
  // Negative numbers are held back here, although ItemAt would take them as special positions:
  // this operation answers empty for them.
  CComPtr<IVxItem> item = TargetID >= 0 ? ItemAt(playlist, TargetID) : nullptr;
  // Media without video is recognised by its track count. IntegerOf gives 0 for an empty or
  // unreadable text, so an item that does not report the count is treated as having no video.
  if (!item || IntegerOf(PropGet(item, u"file::info::video_tracks")) == 0) return {};
  VX_VID_PROPS props{};
  LONG index = 0;
  CComBSTR name;
  // Asks for the input format, that is the media's own. The playlist methods below work on the
  // converted format instead.
  TEngineServer::Face<IVxFormat>(item, "IVxFormat")->FormatVideoGet(eVxFT_Input, &props, &index, &name);
  // Cuts off the first character, the blank that comes ahead of the first field, so the answer
  // starts with "VideoWidth=". The text must not be empty here, or substr would throw.
  return VideoPropsText(props, true, Engine().Locale()).substr(1);
}

void TTarvoService::PlaylistBackgroundSet(int32_t ID, std::u16string Background, std::u16string Params) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistBackgroundSet " + Background);
  // The parameters are checked as one text under an empty key, as ItemAdd does it, and a refusal
  // leaves the present background in place. They are not part of the log line above.
  HeldSettingsCheck(eEngineKind::File, {{u"", Params}});
  CComBSTR path(Background.c_str()), params(Params.c_str());
  // Receives the background item, which is not needed here; the pointer releases it when the
  // method returns.
  CComPtr<IVxItem> item;
  playlist->PlaylistBackgroundSet(nullptr, path, params, &item);
}

// ---- video and audio formats ----

remoting::TextList TTarvoService::PlaylistVideoFormatGetList(int32_t ID) {
  // Names come from the converted-format list. Their order is what PlaylistVideoFormatSet counts
  // by, so the two methods have to use the same format type.
  return VideoFormatNames(FormatOf(LoggedPlaylist(ID, u"PlaylistVideoFormatGetList")), eVxFT_Convert);
}

void TTarvoService::PlaylistVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace) {
  CComPtr<IVxFormat> format =
      FormatOf(LoggedPlaylist(ID, u"PlaylistVideoFormatSet " + Text(int64_t{TargetID}) + u" " + sColorSpace));
  VX_VID_PROPS record{};
  // Sets an all-zero record first, which stands for "no conversion", so the previous choice is
  // gone before the entry is read.
  format->FormatVideoSet(eVxFT_Convert, &record);
  // Position 0 and negative numbers keep the zero record, so only the colour space is applied to
  // it. From 1 on, the record is filled from the list.
  if (TargetID > 0) {
    CComBSTR name;
    format->FormatVideoGetByIndex(eVxFT_Convert, TargetID, &record, &name);
    // The length of a picture row belongs to the entry's own pixel format. The next step may
    // change that format, so the old length is not carried along.
    record.nRowBytes = 0;
  }
  ColorSpaceApply(&record, sColorSpace, true);
  // The second set puts the finished record into effect; the first one only cleared the old
  // format.
  format->FormatVideoSet(eVxFT_Convert, &record);
}

void TTarvoService::PlaylistVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                                 int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                                 std::u16string sColorSpace) {
  // The log line holds the arguments as the client gave them and is written before they are
  // checked, so a refused format can be found there.
  CComPtr<IVxFormat> format = FormatOf(LoggedPlaylist(
      ID, u"PlaylistVideoFormatCustomSet" + CustomFormatArgs(VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY, sColorSpace)));
  // The checking and filling of the record are done by a shared function; this method only
  // supplies the playlist's format interface.
  VideoFormatCustomSet(format, VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY,
                       sColorSpace);
}

int32_t TTarvoService::PlaylistVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                                              int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate) {
  // The search gets the rate last, after the interlace code, and starts at position 1. The 0 for
  // "no match" is also the position that means no conversion, so a client that passes the answer
  // on unchecked to PlaylistVideoFormatSet switches the conversion off.
  return VideoFormatFind(FormatOf(LoggedPlaylist(ID, u"PlaylistVideoFormatGet")), eVxFT_Convert, VideoWidth,
                         VideoHeight, VideoAspectX, VideoAspectY, VideoInterlace, VideoFrameRate);
}

std::u16string TTarvoService::PlaylistVideoFormatPropsGet(int32_t ID, int32_t TargetID) {
  CComPtr<IVxFormat> format =
      FormatOf(LoggedPlaylist(ID, u"PlaylistVideoFormatPropsGet " + Text(int64_t{TargetID})));
  // A negative TargetID describes the current format and not a list entry. The locale decides how
  // the numbers in the text are written.
  return VideoFormatDescribe(format, TargetID, Engine().Locale());
}

void TTarvoService::PlaylistAudioFormatSet(int32_t ID, int32_t TargetID) {
  // Logged without a playlist tag, so the line goes to the main log; this is why the ID is part of
  // the text here and not in the neighbouring methods.
  LogCall(u"PlaylistAudioFormatSet " + Text(int64_t{ID}) + u" " + Text(int64_t{TargetID}));
  CComPtr<IVxFormat> format = FormatOf(Playlist(ID));
  VX_AUD_PROPS record{};
  CComBSTR name;
  // The record is cleared again after a failure, since the call may have filled it in part. A
  // position without an entry so ends in a zero record, which means no conversion.
  if (FAILED(format->FormatAudioGetByIndex(eVxFT_Convert, TargetID, &record, &name))) record = VX_AUD_PROPS{};
  format->FormatAudioSet(eVxFT_Convert, &record);
}

void TTarvoService::PlaylistAudioFormatCustomSet(int32_t ID, int32_t Channels, int32_t Samples, int32_t Bits) {
  CComPtr<IVxPlaylist> playlist = LoggedPlaylist(ID, u"PlaylistAudioFormatCustomSet " + Text(int64_t{Channels}));
  // Comes before the first setting, so that a refused combination changes neither the channel list
  // nor the format.
  AudioFormatCustomCheck(Channels, Samples, Bits);
  VX_AUD_PROPS record{};
  record.nSamplesPerSec = Samples;
  record.nBitsPerSample = Bits;
  // The number of channels is given as a list of channel numbers on the playlist: 2 becomes "0,1",
  // and 6 becomes "0,1,2,3,4,5". With 0 or less the present list stays.
  if (Channels > 0) PropSet(playlist, u"object::audio_channels", ChannelListMake(Channels));
  // Left at 0 in the record, because the channels are governed by the list above; rate and bits
  // are what the record carries.
  record.nChannels = 0;
  FormatOf(playlist)->FormatAudioSet(eVxFT_Convert, &record);
}

// Registers the whole family, transport as well as items and formats. The names after each method
// stand in the order of its C++ arguments, so a swapped pair here would describe the wrong
// argument.
void RegisterPlaylistOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  // The descriptions here serve each operation that gives a bare name. An operation that means
  // something else describes the name itself: "Position" is seconds within an item here, but
  // PlaylistItemAdd gives it its own text as a place in the list.
  service.AddFamily(
      {.prefix = "Playlist",
       .title = "Playlist",
       .intro = "A playlist: a list of items (files, URLs, live sources) played one after the other, with its "
                "transport, cueing and fades, the items' timing and settings, its converted output format, saved "
                "pictures and outbound SCTE messages. A renderer or writer plays it out (RendererStartPlaylist). "
                "Items are addressed by their 0-based position in the list. A negative TargetID (or Position of "
                "PlaylistItemInit) names one of the list's special positions: -1, and any value below -4, the item "
                "on air (its break while one plays); -3 the item on air itself, also during its break; -4 the "
                "prepared next item (the item on air when none is prepared); -2 what plays next (the next break "
                "of the item on air, else the next item, else the item on air). PlaylistItemVideoFormatPropsGet "
                "answers empty for a negative TargetID. The operations that also move the list (PlaylistItemCue, "
                "PlaylistItemPlay, PlaylistItemPlayPause, PlaylistItemFadeIn, PlaylistItemFadeCross) set the "
                "special item's fade, then seek the list for a negative TargetID: their Position (0 where they "
                "have none) counts from the start of the list, not of an item. A closed playlist stays in its "
                "slot: later calls reach the closed object.",
       .parameters = {{"ID", "playlist ID from PlaylistCreate"},
                      {"TargetID", "position of the item in the list, 0-based; negative: a special position (see "
                                   "above)"},
                      {"Key", "setting name"},
                      {"Value", "setting value as text"},
                      {"Item", "path or URL of the media"},
                      {"Params", "parameters of the item as Key=Value pairs separated by single spaces; may be "
                                 "empty"},
                      {"Position", "position in the item, seconds from its cut-in"},
                      {"FadeTime", "length of the fade, seconds"},
                      {"UniqueID", "the client's number for the item, read back by PlaylistStateGet"}},
       .errors = {"`No playlist with ID <ID>` when the ID names no playlist, except where the operation says it "
                  "ignores such an ID"}});
  remoting::ServiceClass<S>(service)
      .Operation("PlaylistCreate", &S::PlaylistCreate, {{"Ident", "name of the object; empty: \"engine-playlist-<ID>\""}},
                 {.summary = "Creates a playlist and registers the engine's event sink on it.",
                  .result = "The new playlist ID.",
                  .errors = {"`Cannot create the playlist object: <HRESULT, 8 hex digits>`"}})
      .Operation("PlaylistClose", &S::PlaylistClose, {"ID"},
                 {.summary = "Stops the playlist, removes every item and closes it. The ID is not given again."})
      .Operation("PlaylistPropSet", &S::PlaylistPropSet, {"ID", "Key", "Value"},
                 {.summary = "Sets a setting of the playlist.", .errors = {kHeldFileErrorDoc}})
      .Operation("PlaylistPropGet", &S::PlaylistPropGet, {"ID", "Key"},
                 {.summary = "Reads a setting. Not logged.", .result = "Its value; empty when it has none."})
      .Operation("PlaylistStateGet", &S::PlaylistStateGet, {"ID"},
                 {.summary = "The transport state, for polling. Not logged.",
                  .result = "\" State=<s> Count=<items> UniqueID-0=<u> UniqueID-1=<u>\" (the UniqueID of items 0 "
                            "and 1, 0 for none); while paused or running also \" Current=<position of the item on "
                            "air, 0-based> Position=<seconds in the item> PlaylistPosition=<seconds in the list>\"; "
                            "then a space and the audio levels of the last output frame (\" Out-<c>=<peak dB> "
                            "OutVU-<c>=<VU dB> OutRMS-<c>=<RMS dB>\" per channel c from 0, -120 when silent). States: "
                            "-1 error, 0 closed, 1 stopped, 2 paused, 3 running, 4 break."})
      .Operation("PlaylistStatsGet", &S::PlaylistStatsGet, {"ID"},
                 {.summary = "Statistics of a stopped, paused or running playlist that reports a video format. Not "
                             "logged; ignores an ID without a playlist.",
                  .result = "\"VideoFormat=<URL-encoded> Elapsed=.. FPSAverage=.. FPSDesired=.. Breaks=.. "
                            "Skipped=.. Jitter=.. Colors=.. HDR=.. AudioFormat=<URL-encoded>\", values as "
                            "the playlist reports them; empty otherwise."})
      .Operation("PlaylistSaveFrame", &S::PlaylistSaveFrame,
                 {"ID", {"Item", "absolute path of the picture (.png, .jpg, .jpeg or .bmp) in an existing folder "
                                 "inside the write roots; an existing file is replaced"}},
                 {.summary = "Saves the playlist's current output picture. Nothing is written when there is no "
                             "picture yet (and the call succeeds).",
                  .errors = {"`Not an absolute file path: <Item>`", "`Folder does not exist: <Item>`",
                             "`File is outside the folders the engine may write: <Item>`",
                             "`File is a symbolic link: <Item>`",
                             "`Not a picture form the engine saves (.png, .jpg, .jpeg or .bmp): <Item>` when there "
                             "is a picture and the name asks for another form (.gif, .tif, none ...)",
                             "`Cannot save the picture to <Item>` when it cannot be written",
                             "`Cannot replace <Item>` when the new picture cannot be renamed over the old file"}})
      .Operation("PlaylistAddSCTEMessage", &S::PlaylistAddSCTEMessage,
                 {"ID", {"SCTEHeader", "name of the frame string, \"SCTE-35\" or \"SCTE-104\""},
                  {"SCTEMessage", "the message text"}},
                 {.summary = "Queues an SCTE message; each output frame takes the oldest one (one per frame).",
                  .errors = {"`The SCTE queue of playlist <ID> is full` (256 queued)"}})
      .Operation("PlaylistPlay", &S::PlaylistPlay, {"ID"},
                 {.summary = "Plays: a paused playlist resumes, a stopped one starts again from the start of the "
                             "list, and one that has never played starts at its current item, the first item added "
                             "(items inserted before it later do not move it). To start a new list from the top: "
                             "PlaylistItemPlay with TargetID=0 Position=0."})
      .Operation("PlaylistPause", &S::PlaylistPause, {"ID"}, {.summary = "Pauses (nothing when paused already)."})
      .Operation("PlaylistStop", &S::PlaylistStop, {"ID"}, {.summary = "Stops."})
      .Operation("PlaylistRateSet", &S::PlaylistRateSet, {"ID", {"Rate", "playback speed, 1 = normal"}},
                 {.summary = "Sets the playback speed. Ignores an ID without a playlist (a Rate that is no number "
                             "is still an error).",
                  .errors = {kNotFiniteErrorDoc}})
      .Operation("PlaylistFadeOut", &S::PlaylistFadeOut, {"ID", "FadeTime"},
                 {.summary = "When paused or running: gives the item on air a fade-out of FadeTime and stops.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemCue", &S::PlaylistItemCue, {"ID", "TargetID"},
                 {.summary = "Stops, moves to the start of the item and pauses there (no fade-in). Nothing for a "
                             "position without an item."})
      .Operation("PlaylistItemPlay", &S::PlaylistItemPlay, {"ID", "TargetID", "Position"},
                 {.summary = "Plays the item from Position (no fade-in). Nothing for a position without an item.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemPlayPause", &S::PlaylistItemPlayPause, {"ID", "TargetID", "Position"},
                 {.summary = "Stops, moves to Position of the item and pauses there. Nothing for a position without "
                             "an item.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemFadeIn", &S::PlaylistItemFadeIn, {"ID", "TargetID", "FadeTime"},
                 {.summary = "Plays the item from its start with a fade-in of FadeTime.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemFadeCross", &S::PlaylistItemFadeCross, {"ID", "TargetID", "FadeTime"},
                 {.summary = "When paused or running: fades the item on air out over FadeTime and plays the item "
                             "from its start.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemPositionSet", &S::PlaylistItemPositionSet, {"ID", "Position"},
                 {.summary = "When paused or running: moves within the item on air to Position.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemAdd", &S::PlaylistItemAdd,
                 {"ID", "Item", "Params",
                  {"Position", "where to insert, 0-based; negative counts from the end (-1 appends); clamped to the "
                               "list"},
                  "UniqueID"},
                 {.summary = "Opens the media and inserts it as an item.",
                  .result = "The item's position, 0-based; -1 when it cannot be opened (the reason is in the "
                            "playlist's log, the item is not kept).",
                  .errors = {kHeldFileErrorDoc}})
      .Operation("PlaylistItemUpdate", &S::PlaylistItemUpdate,
                 {"ID", "Item", "Params", {"Position", "not used: the item is appended"}, "UniqueID"},
                 {.summary = "Appends the item, then removes every item before it except the one on air: the new "
                             "item becomes the next one.",
                  .result = "1 when an item was on air (the new one is at position 1), 0 when not, -1 when the item "
                            "cannot be opened.",
                  .errors = {kHeldFileErrorDoc}})
      .Operation("PlaylistItemInit", &S::PlaylistItemInit,
                 {"ID", {"Position", "position of the item, 0-based; negative: a special position, as TargetID"}},
                 {.summary = "Opens the item ahead of its play."})
      .Operation("PlaylistItemDeleteAll", &S::PlaylistItemDeleteAll, {"ID"}, {.summary = "Removes every item."})
      .Operation("PlaylistItemDurationGet", &S::PlaylistItemDurationGet, {"ID", "TargetID"},
                 {.summary = "The item's play length.",
                  .result = "Seconds from cut-in to cut-out (or to the end); 0 for a position without an item."})
      .Operation("PlaylistItemDurationGetExternal", &S::PlaylistItemDurationGetExternal, {"ID", "Item", "Params"},
                 {.summary = "Opens a media file beside the playlist (not added) to read its length.",
                  .result = "Seconds; 0 when unknown.",
                  .errors = {"`Cannot create the file object: <HRESULT, 8 hex digits>`"}})
      .Operation("PlaylistItemDurationSet", &S::PlaylistItemDurationSet,
                 {"ID", "TargetID", {"Duration", "seconds; negative values are ignored"}},
                 {.summary = "Sets the item's length (cut-in 0, cut-out Duration).",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemInOutSet", &S::PlaylistItemInOutSet,
                 {"ID", "TargetID", {"CutIn", "seconds from the media's start"},
                  {"CutOut", "seconds from the media's start; 0 plays to the end"}},
                 {.summary = "Sets the item's cut-in and cut-out.",
                  .errors = {kSecondsErrorDoc}})
      .Operation("PlaylistItemPropSet", &S::PlaylistItemPropSet, {"ID", "TargetID", "Key", "Value"},
                 {.summary = "Sets a setting of the item.", .errors = {kHeldFileErrorDoc}})
      .Operation("PlaylistItemPropSetMultiple", &S::PlaylistItemPropSetMultiple, {"ID", "TargetID", "Params"},
                 {.summary = "Sets the item's settings from Key=Value pairs (a pair with another count of \"=\" is "
                             "skipped); a refused one sets none.",
                  .errors = {kHeldFileErrorDoc}})
      .Operation("PlaylistItemPropGet", &S::PlaylistItemPropGet, {"ID", "TargetID", "Key"},
                 {.summary = "Reads a setting of the item.", .result = "Its value; empty for none or no item."})
      .Operation("PlaylistItemVideoFormatPropsGet", &S::PlaylistItemVideoFormatPropsGet, {"ID", "TargetID"},
                 {.summary = "The video format of the item's media.",
                  .result = "\"VideoWidth=<px> VideoHeight=<lines> VideoFrameRate=<fps> VideoAspectX=<x> "
                            "VideoAspectY=<y> VideoInterlace=<code> VideoScaleType=<code>\"; empty when the item has "
                            "no video."})
      .Operation("PlaylistBackgroundSet", &S::PlaylistBackgroundSet,
                 {"ID", {"Background", "path or URL of the media shown when no item plays"}, "Params"},
                 {.summary = "Sets the playlist's background.", .errors = {kHeldFileErrorDoc}})
      .Operation("PlaylistVideoFormatGetList", &S::PlaylistVideoFormatGetList, {"ID"},
                 {.summary = "The playlist's converted-format list.", .result = "The names, in list order."})
      .Operation("PlaylistVideoFormatSet", &S::PlaylistVideoFormatSet,
                 {"ID", {"TargetID", "position in PlaylistVideoFormatGetList, 0-based; 0 and below: no conversion"},
                  {"sColorSpace", "pixel format; \"auto\" the default; any other text keeps the entry's"}},
                 {.summary = "Sets the converted output format."})
      .Operation("PlaylistVideoFormatCustomSet", &S::PlaylistVideoFormatCustomSet, kCustomFormatParams,
                 {.summary = "Sets a converted output format of the given size, rate, interlace and aspect.",
                  .errors = {kCustomVideoErrorDoc}})
      .Operation("PlaylistVideoFormatGet", &S::PlaylistVideoFormatGet, kFormatSearchParams,
                 {.summary = "Finds a format in the converted-format list.",
                  .result = "The 0-based position of the first match from position 1 on, to give as TargetID of "
                            "PlaylistVideoFormatSet; 0 when none matches."})
      .Operation("PlaylistVideoFormatPropsGet", &S::PlaylistVideoFormatPropsGet,
                 {"ID", {"TargetID", "position in the converted-format list, 0-based; negative: the current format"}},
                 {.summary = "Describes a format.",
                  .result = kVideoFormatPropsDoc})
      .Operation("PlaylistAudioFormatSet", &S::PlaylistAudioFormatSet,
                 {"ID", {"TargetID", "position in the converted audio-format list, 0-based"}},
                 {.summary = "Sets the converted audio format (a position without an entry: no conversion). Logged "
                             "in the engine's main log."})
      .Operation("PlaylistAudioFormatCustomSet", &S::PlaylistAudioFormatCustomSet,
                 {"ID", {"Channels", "output channels, 0 and below keep the channel list"},
                  {"Samples", "sample rate, Hz"}, {"Bits", "bits per sample"}},
                 {.summary = "Sets the converted audio format; Channels n > 0 sets the channel list \"0,1,..,n-1\".",
                  .errors = {kCustomAudioErrorDoc}});
}

}  // namespace corvane::engine
