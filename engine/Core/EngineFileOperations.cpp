// The File family: a file object played on its own, its settings and its converted formats.
#include "EngineFormats.h"
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {

int32_t TTarvoService::FileCreate(std::u16string Ident) {
  return Server().CreateObject(eEngineKind::File, u"FileCreate", std::move(Ident));
}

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
  Guarded([&] {
    CComBSTR key(u"network.reconnect"), value(u"false");
    TEngineServer::Face<IVxProps>(file, "IVxProps")->PropsSet(key, value);
  });
  Guarded([&] { file->FilePlayStop(0); });
  Guarded([&] { file->FilePlayStop(0); });
  Guarded([&] { TEngineServer::Face<IVxObject>(file, "IVxObject")->ObjectClose(); });
  slot->Set(nullptr);
}

void TTarvoService::FilePropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  LogCall(u"FilePropSet " + MaskedSetting(Key, Value), FileTag(ID));
  CComBSTR key(Key.c_str()), value(Value.c_str());
  TEngineServer::Face<IVxProps>(File(ID), "IVxProps")->PropsSet(key, value);
}

std::u16string TTarvoService::FilePropGet(int32_t ID, std::u16string Key) {
  CComBSTR key(Key.c_str()), value;
  TEngineServer::Face<IVxProps>(File(ID), "IVxProps")->PropsGet(key, &value);
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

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

void TTarvoService::FilePause(int32_t ID) {
  LogCall(u"FilePause", FileTag(ID));
  CComPtr<IVxFile> file = File(ID);
  eVxState state = eVxS_Closed;
  double remaining = 0;
  file->FileStateGet(&state, &remaining);
  if (state != eVxS_Paused) file->FilePlayPause(0);
}

void TTarvoService::FileStop(int32_t ID) {
  LogCall(u"FileStop", FileTag(ID));
  CComPtr<IVxFile> file = Server().Files().oTsFile.Get(ID);
  if (!file) return;
  Guarded([&] { file->FilePlayStop(0); });
  Guarded([&] { file->FilePlayStop(0); });
}

int32_t TTarvoService::FileSet(int32_t ID, std::u16string Item, std::u16string Params) {
  LogCall(u"FileSet " + Item + u" " + Params, FileTag(ID));
  CComPtr<IVxFile> file = Server().Files().oTsFile.Get(ID);
  if (!file) return -1;
  // A refused open counts as a failed one: the object has nothing to play.
  CComBSTR path(Item.c_str()), params(Params.c_str());
  if (FAILED(file->FileNameSet(path, params))) return -1;
  eVxState state = eVxS_Error;
  double remaining = 0;
  file->FileStateGet(&state, &remaining);
  if (state == eVxS_Error) return -1;
  Engine().Wait(std::chrono::milliseconds(50));
  file->FileStateGet(&state, &remaining);
  return 0;
}

void TTarvoService::FileVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace) {
  LogCall(u"FileVideoFormatSet " + Text(int64_t{TargetID}) + u" " + sColorSpace, FileTag(ID));
  CComPtr<IVxFormat> format = TEngineServer::Face<IVxFormat>(File(ID), "IVxFormat");
  VX_VID_PROPS record{};
  CComBSTR name;
  format->FormatVideoGetByIndex(eVxFT_Convert, TargetID, &record, &name);
  record.nRowBytes = 0;
  ColorSpaceApply(&record, sColorSpace, true);
  format->FormatVideoSet(eVxFT_Convert, &record);
}

void TTarvoService::FileVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                             int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                             std::u16string sColorSpace) {
  LogCall(u"FileVideoFormatCustomSet" + CustomFormatArgs(VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY, sColorSpace),
          FileTag(ID));
  VideoFormatCustomSet(TEngineServer::Face<IVxFormat>(File(ID), "IVxFormat"), VideoWidth, VideoHeight, VideoFPS,
                       VideoInterlace, VideoAspectX, VideoAspectY, sColorSpace);
}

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
  remoting::ServiceClass<S>(service)
      .Operation("FileCreate", &S::FileCreate, {"Ident"})
      .Operation("FileClose", &S::FileClose, {"ID"})
      .Operation("FilePropSet", &S::FilePropSet, {"ID", "Key", "Value"})
      .Operation("FilePropGet", &S::FilePropGet, {"ID", "Key"})
      .Operation("FilePlay", &S::FilePlay, {"ID"})
      .Operation("FilePause", &S::FilePause, {"ID"})
      .Operation("FileStop", &S::FileStop, {"ID"})
      .Operation("FileSet", &S::FileSet, {"ID", "Item", "Params"})
      .Operation("FileVideoFormatSet", &S::FileVideoFormatSet, {"ID", "TargetID", "sColorSpace"})
      .Operation("FileVideoFormatCustomSet", &S::FileVideoFormatCustomSet,
                 {"ID", "VideoWidth", "VideoHeight", "VideoFPS", "VideoInterlace", "VideoAspectX", "VideoAspectY",
                  "sColorSpace"})
      .Operation("FileAudioFormatSet", &S::FileAudioFormatSet, {"ID", "TargetID"});
}

}  // namespace corvane::engine
