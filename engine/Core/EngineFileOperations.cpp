// The File family: a file object played on its own, its settings and its converted formats.
#include "EngineFormats.h"
#include "EngineHeldSettings.h"
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {

// Creation is shared by the object kinds: this passes the kind, the operation's own name and the
// identifier on, and returns the new ID that the other File operations take.
int32_t TTarvoService::FileCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::File, u"FileCreate", std::move(Ident));
}

// Looks the slot up by At, not through File(ID), because the slot itself has to be emptied at the
// end, and an ID without a file is to be ignored rather than refused. The local `file` pointer
// holds a reference of its own, so the object outlives the emptying of the slot until this method
// returns.
void TTarvoService::FileClose(int32_t ID) {
  LogCall(u"FileClose", FileTag(ID));
  TEngineServer& server = Server();
  TSlot<CComPtr<IVxFile>>* slot = server.Files().oTsFile.At(ID);
  CComPtr<IVxFile> file = slot ? slot->Get() : nullptr;
  if (!file) return;
  Guarded([&] {
    CComBSTR name((u"tr-file-closed-" + Text(int64_t{ID})).c_str());
    TEngineServer::Face<IVxObject>(file, "IVxObject")->ObjectNameSet(name);
  });
  // Reconnection goes off before the stops and the close, while the object still takes settings.
  // Each step has its own Guarded, so that one step's failure is kept apart from the steps after
  // it.
  Guarded([&] {
    CComBSTR key(u"network.reconnect"), value(u"false");
    TEngineServer::Face<IVxProps>(file, "IVxProps")->PropsSet(key, value);
  });
  Guarded([&] { file->FilePlayStop(0); });
  Guarded([&] { file->FilePlayStop(0); });
  Guarded([&] { TEngineServer::Face<IVxObject>(file, "IVxObject")->ObjectClose(); });
  // Emptied last: from here on the ID names no file, so File(ID) refuses it while FilePlay,
  // FileStop and a second FileClose return quietly.
  slot->Set(nullptr);
}

// The call is logged before File(ID) looks the object up, so a call with an ID that names no file
// is logged too. The setting reaches the log through MaskedSetting, not as raw text; keep it that
// way when changing the line.
void TTarvoService::FilePropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  LogCall(u"FilePropSet " + MaskedSetting(Key, Value), FileTag(ID));
  HeldPropSet(eEngineKind::File, File(ID), Key, Value);
}

// A null string from the object becomes an empty one, since building a std::u16string from a null
// pointer is undefined. The caller therefore cannot tell a missing setting from an empty one.
std::u16string TTarvoService::FilePropGet(int32_t ID, std::u16string Key) {
  CComBSTR key(Key.c_str()), value;
  TEngineServer::Face<IVxProps>(File(ID), "IVxProps")->PropsGet(key, &value);
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

// Only a stopped object is rewound: it is stopped again, set to position 0 and then started. In
// any other state, paused included, the start follows directly and the position is left alone.
// `state` begins as Closed, so if the query writes nothing, the object is started without a
// rewind.
void TTarvoService::FilePlay(int32_t ID) {
  LogCall(u"FilePlay", FileTag(ID));
  CComPtr<IVxFile> file = Server().Files().oTsFile.Get(ID);
  if (!file) return;
  eVxState state = eVxS_Closed;
  double remaining = 0;
  file->FileStateGet(&state, &remaining);
  if (state == eVxS_Stopped) {
    file->FilePlayStop(0);
    file->FilePlayStop(0);
    file->FilePosSet(0, 0);
  }
  file->FilePlayStart();
}

// Uses File(ID), so an ID without a file is an error here, whereas FilePlay and FileStop ignore
// it. The state is read first so that an object already paused gets no second pause call.
void TTarvoService::FilePause(int32_t ID) {
  LogCall(u"FilePause", FileTag(ID));
  CComPtr<IVxFile> file = File(ID);
  eVxState state = eVxS_Closed;
  double remaining = 0;
  file->FileStateGet(&state, &remaining);
  if (state != eVxS_Paused) file->FilePlayPause(0);
}

// Each of the two stops has its own Guarded, so the second does not hang on how the first one
// went.
void TTarvoService::FileStop(int32_t ID) {
  LogCall(u"FileStop", FileTag(ID));
  CComPtr<IVxFile> file = Server().Files().oTsFile.Get(ID);
  if (!file) return;
  Guarded([&] { file->FilePlayStop(0); });
  Guarded([&] { file->FilePlayStop(0); });
}

// Reports failure in two ways: -1 for an ID without a file, a refused open or an error state, and
// an error for parameters that HeldSettingsCheck refuses. The ID is tested first, so a missing
// file gives -1 even when the parameters would be refused.
int32_t TTarvoService::FileSet(int32_t ID, std::u16string Item, std::u16string Params) {
  LogCall(u"FileSet " + Item + u" " + Params, FileTag(ID));
  CComPtr<IVxFile> file = Server().Files().oTsFile.Get(ID);
  if (!file) return -1;
  // Must stay ahead of FileNameSet, so that refused parameters never reach the object. They are
  // passed under an empty key because Params is one text and not a single named setting.
  HeldSettingsCheck(eEngineKind::File, {{u"", Params}});
  // A refused open counts as a failed one: the object has nothing to play.
  CComBSTR path(Item.c_str()), params(Params.c_str());
  if (FAILED(file->FileNameSet(path, params))) return -1;
  // Begins as Error, unlike in FilePlay and FilePause: if the query below writes nothing, the open
  // counts as failed.
  eVxState state = eVxS_Error;
  double remaining = 0;
  file->FileStateGet(&state, &remaining);
  if (state == eVxS_Error) return -1;
  Engine().Wait(std::chrono::milliseconds(50));
  file->FileStateGet(&state, &remaining);
  return 0;
}

// Copies an entry of the object's own converted-format list, changes its pixel format if asked,
// and sets the result as the converted format.
void TTarvoService::FileVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace) {
  LogCall(u"FileVideoFormatSet " + Text(int64_t{TargetID}) + u" " + sColorSpace, FileTag(ID));
  CComPtr<IVxFormat> format = TEngineServer::Face<IVxFormat>(File(ID), "IVxFormat");
  VX_VID_PROPS record{};
  CComBSTR name;
  format->FormatVideoGetByIndex(eVxFT_Convert, TargetID, &record, &name);
  // The row size read belongs to the entry's own pixel format, which the next line may replace. A
  // row of 1920 pixels takes 3840 bytes in UYVY but 7680 in RGB32, so the old number must not be
  // carried over.
  record.nRowBytes = 0;
  ColorSpaceApply(&record, sColorSpace, true);
  format->FormatVideoSet(eVxFT_Convert, &record);
}

// File(ID) is resolved while the arguments are evaluated, before VideoFormatCustomSet checks the
// size and rate. With both a wrong ID and a wrong size, the caller hears about the ID.
void TTarvoService::FileVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                             int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                             std::u16string sColorSpace) {
  LogCall(u"FileVideoFormatCustomSet" + CustomFormatArgs(VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY, sColorSpace),
          FileTag(ID));
  VideoFormatCustomSet(TEngineServer::Face<IVxFormat>(File(ID), "IVxFormat"), VideoWidth, VideoHeight, VideoFPS,
                       VideoInterlace, VideoAspectX, VideoAspectY, sColorSpace);
}

// Logged without a FileTag, so the line goes to the engine's main log; that is why the ID is
// written into the text itself.
void TTarvoService::FileAudioFormatSet(int32_t ID, int32_t TargetID) {
  LogCall(u"FileAudioFormatSet " + Text(int64_t{ID}) + u" " + Text(int64_t{TargetID}));
  CComPtr<IVxFormat> format = TEngineServer::Face<IVxFormat>(File(ID), "IVxFormat");
  VX_AUD_PROPS record{};
  CComBSTR name;
  format->FormatAudioGetByIndex(eVxFT_Convert, TargetID, &record, &name);
  format->FormatAudioSet(eVxFT_Convert, &record);
}

void RegisterFileOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  // The exception in the error text stands for FileClose, FilePlay, FileStop and FileSet, which
  // look the ID up without File(ID). An operation that changes its way of lookup needs its summary
  // changed too.
  service.AddFamily(
      {.prefix = "File",
       .title = "File",
       .intro = "A file object played on its own (no playlist): open a file or URL, play, pause, stop, its settings "
                "and its converted output format. A closed file's slot is emptied.",
       .parameters = {{"ID", "file ID from FileCreate"},
                      {"Key", "setting name of the object"},
                      {"Value", "setting value as text"}},
       .errors = {"`No file with ID <ID>` when the ID names no file (outside the table or closed), except where the "
                  "operation says it ignores such an ID"}});
  // A parameter given by its bare name, such as "ID", has its description in the family's list
  // above; one given as a pair brings its own. The names stand in the order of the method's
  // parameters.
  remoting::ServiceClass<S>(service)
      .Operation("FileCreate", &S::FileCreate, {{"Ident", "name of the object; empty: \"engine-file-<ID>\""}},
                 {.summary = "Creates a file object.",
                  .result = "The new file ID.",
                  .errors = {"`Cannot create the file object: <HRESULT, 8 hex digits>`"}})
      .Operation("FileClose", &S::FileClose, {"ID"},
                 {.summary = "Renames the object \"tr-file-closed-<ID>\", switches reconnection off, stops and closes "
                             "it (each step on its own) and empties its slot. Ignores an ID without a file."})
      .Operation("FilePropSet", &S::FilePropSet, {"ID", "Key", "Value"},
                 {.summary = "Sets one setting.", .errors = {kHeldFileErrorDoc}})
      .Operation("FilePropGet", &S::FilePropGet, {"ID", "Key"},
                 {.summary = "Reads one setting. Not logged.", .result = "Its value; empty when it has none."})
      .Operation("FilePlay", &S::FilePlay, {"ID"},
                 {.summary = "Plays; a stopped object starts again from 0. Ignores an ID without a file."})
      .Operation("FilePause", &S::FilePause, {"ID"}, {.summary = "Pauses (nothing when paused already)."})
      .Operation("FileStop", &S::FileStop, {"ID"}, {.summary = "Stops. Ignores an ID without a file."})
      .Operation("FileSet", &S::FileSet,
                 {"ID", {"Item", "path or URL to open"}, {"Params", "open parameters of the object; may be empty"}},
                 {.summary = "Opens a file or URL in the object.",
                  .result = "0 when opened; -1 when the object refused it, reports an error state, or the ID names "
                            "no file.",
                  .errors = {kHeldFileErrorDoc}})
      .Operation("FileVideoFormatSet", &S::FileVideoFormatSet,
                 {"ID",
                  {"TargetID", "position in the object's converted-format list, 0-based"},
                  {"sColorSpace", "pixel format; \"auto\" the default; any other text keeps the entry's"}},
                 {.summary = "Sets the converted video format from an entry of the object's format list."})
      .Operation("FileVideoFormatCustomSet", &S::FileVideoFormatCustomSet, kCustomFormatParams,
                 {.summary = "Sets a converted video format of the given size, rate, interlace and aspect ratio.",
                  .errors = {kCustomVideoErrorDoc}})
      .Operation("FileAudioFormatSet", &S::FileAudioFormatSet,
                 {"ID", {"TargetID", "position in the object's converted audio-format list, 0-based"}},
                 {.summary = "Sets the converted audio format from an entry of the object's list. Logged in the "
                             "engine's main log."});
}

}  // namespace corvane::engine
