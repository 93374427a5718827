// The property and format operations that live sources, mixers and writers share: settings one
// or several at a time, the offered video formats, a format chosen by index, by values or copied
// from a playlist, the search for a format's index, its description (renderers use it too), and
// the audio formats. Live sources list and choose on their input slot; everything else works on
// the converted format.
#include "EngineFormats.h"
#include "EngineHeldSettings.h"
#include "EngineObjectCalls.h"
#include "EngineText.h"
#include "TarvoService.h"

namespace corvane::engine {
namespace {

using K = eEngineKind;

CComPtr<IVxFormat> FormatOf(IUnknown* object) { return TEngineServer::Face<IVxFormat>(object, "IVxFormat"); }

// The slot that a kind lists and chooses its formats on.
eVxFormatType ChoiceSlot(K kind) { return kind == K::Live ? eVxFT_Input : eVxFT_Convert; }

std::u16string_view Prefix(K kind) {
  switch (kind) {
    case K::Renderer: return u"Renderer";
    case K::Live: return u"Live";
    case K::Mixer: return u"Mixer";
    default: return u"Writer";
  }
}

std::u16string Name(K kind, std::u16string_view operation) { return std::u16string(Prefix(kind)) + std::u16string(operation); }


// Entry `index` of the convert list; false when the list has none.
bool EntryRead(IVxFormat* format, int32_t index, VX_VID_PROPS* record) {
  CComBSTR name;
  return index >= 0 && SUCCEEDED(format->FormatVideoGetByIndex(eVxFT_Convert, index, record, &name));
}

}  // namespace

// ---- properties ----

void TTarvoService::LivePropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  HeldPropSet(K::Live, Logged(K::Live, ID, u"LivePropSet " + MaskedSetting(Key, Value)), Key, Value);
}
void TTarvoService::MixerPropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  HeldPropSet(K::Mixer, Logged(K::Mixer, ID, u"MixerPropSet " + MaskedSetting(Key, Value)), Key, Value);
}
void TTarvoService::WriterPropSet(int32_t ID, std::u16string Key, std::u16string Value) {
  HeldPropSet(K::Writer, Logged(K::Writer, ID, u"WriterPropSet " + MaskedSetting(Key, Value)), Key, Value);
}

std::u16string TTarvoService::LivePropGet(int32_t ID, std::u16string Key) {
  return TEngineServer::PropGet(ObjectOf(K::Live, ID), Key);
}
std::u16string TTarvoService::MixerPropGet(int32_t ID, std::u16string Key) {
  return TEngineServer::PropGet(ObjectOf(K::Mixer, ID), Key);
}
std::u16string TTarvoService::WriterPropGet(int32_t ID, std::u16string Key) {
  return TEngineServer::PropGet(ObjectOf(K::Writer, ID), Key);
}

void TTarvoService::LivePropSetMultiple(int32_t ID, std::u16string Params, std::u16string Node) {
  HeldPropsSetPairs(K::Live, Logged(K::Live, ID, u"LivePropSetMultiple " + Params), Params, Node);
}
void TTarvoService::WriterPropSetMultiple(int32_t ID, std::u16string Params, std::u16string Node) {
  HeldPropsSetPairs(K::Writer, Logged(K::Writer, ID, u"WriterPropSetMultiple " + Params), Params, Node);
}
void TTarvoService::LivePropClearMultiple(int32_t ID, std::u16string Params, std::u16string Node) {
  PropsApplyPairs(Logged(K::Live, ID, u"LivePropClearMultiple " + Params), Params, Node, true);
}

// ---- video formats ----

remoting::TextList TTarvoService::LiveVideoFormatGetList(int32_t ID) {
  return VideoFormatNames(FormatOf(Logged(K::Live, ID, u"LiveVideoFormatGetList ")), eVxFT_Input);
}
remoting::TextList TTarvoService::MixerVideoFormatGetList(int32_t ID) {
  return VideoFormatNames(FormatOf(Logged(K::Mixer, ID, u"MixerVideoFormatGetList ")), eVxFT_Convert);
}
remoting::TextList TTarvoService::WriterVideoFormatGetList(int32_t ID) {
  return VideoFormatNames(FormatOf(Logged(K::Writer, ID, u"WriterVideoFormatGetList ")), eVxFT_Convert);
}

void TTarvoService::LiveVideoFormatSet(int32_t ID, int32_t TargetID) {
  const std::u16string line = u"LiveVideoFormatSet " + Text(int64_t{TargetID});
  CComPtr<IVxFormat> format = FormatOf(Logged(K::Live, ID, line));
  VX_VID_PROPS record{};
  CComBSTR name;
  if (FAILED(format->FormatVideoGetByIndex(eVxFT_Input, TargetID, &record, &name))) {
    LogCall(u"WARNING !!! " + line + u": no such format", LiveTag(ID));
    return;
  }
  format->FormatVideoSet(eVxFT_Input, &record);
}

void TTarvoService::MixerVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace) {
  const std::u16string line = u"MixerVideoFormatSet " + Text(int64_t{TargetID}) + u" " + sColorSpace;
  CComPtr<IVxFormat> format = FormatOf(Logged(K::Mixer, ID, line));
  VX_VID_PROPS record{};
  format->FormatVideoSet(eVxFT_Convert, &record);
  if (!EntryRead(format, TargetID, &record)) {
    LogCall(u"WARNING !!! " + line + u": no such format", MixerTag(ID));
    return;
  }
  record.nRowBytes = 0;
  ColorSpaceApply(&record, sColorSpace, true);
  format->FormatVideoSet(eVxFT_Convert, &record);
}

void TTarvoService::WriterVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace) {
  const std::u16string line = u"WriterVideoFormatSet " + Text(int64_t{TargetID}) + u" " + sColorSpace;
  CComPtr<IVxFormat> format = FormatOf(Logged(K::Writer, ID, line));
  VX_VID_PROPS record{};
  if (!EntryRead(format, TargetID, &record)) {
    LogCall(u"WARNING !!! " + line + u": no such format", WriterTag(ID));
    return;
  }
  record.nRowBytes = 0;
  ColorSpaceApply(&record, sColorSpace, true);
  format->FormatVideoSet(eVxFT_Convert, &record);
}

void TTarvoService::MixerVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                              int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                              std::u16string sColorSpace) {
  CComPtr<IVxFormat> format = FormatOf(
      Logged(K::Mixer, ID,
             u"MixerVideoFormatCustomSet" + CustomFormatArgs(VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY, sColorSpace)));
  // The mixer keeps the kind, row size and scaling of its first offered format.
  VideoFormatCustomSet(format, VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY,
                       sColorSpace, true);
}

void TTarvoService::WriterVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                               int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                               std::u16string sColorSpace) {
  CComPtr<IVxFormat> format = FormatOf(
      Logged(K::Writer, ID,
             u"WriterVideoFormatCustomSet" + CustomFormatArgs(VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY, sColorSpace)));
  // The encoder takes the size and rate as they are: a side of 0 or below or one past the bound, or
  // a rate of 0 or below, never reaches it.
  WriterVideoFormatCheck(VideoWidth, VideoHeight, VideoFPS);
  VideoFormatCustomSet(format, VideoWidth, VideoHeight, VideoFPS, VideoInterlace, VideoAspectX, VideoAspectY,
                       sColorSpace);
}

int32_t TTarvoService::LiveVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                                          int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate) {
  return VideoFormatFind(FormatOf(Logged(K::Live, ID, u"LiveVideoFormatGet ")), eVxFT_Input, VideoWidth, VideoHeight,
                         VideoAspectX, VideoAspectY, VideoInterlace, VideoFrameRate);
}

int32_t TTarvoService::WriterVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                                            int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate) {
  return VideoFormatFind(FormatOf(Logged(K::Writer, ID, u"WriterVideoFormatGet ")), eVxFT_Convert, VideoWidth,
                         VideoHeight, VideoAspectX, VideoAspectY, VideoInterlace, VideoFrameRate);
}

std::u16string TTarvoService::LiveVideoFormatPropsGet(int32_t ID, int32_t TargetID) {
  return VideoFormatPropsGet(K::Live, ID, TargetID);
}
std::u16string TTarvoService::MixerVideoFormatPropsGet(int32_t ID, int32_t TargetID) {
  return VideoFormatPropsGet(K::Mixer, ID, TargetID);
}
std::u16string TTarvoService::WriterVideoFormatPropsGet(int32_t ID, int32_t TargetID) {
  return VideoFormatPropsGet(K::Writer, ID, TargetID);
}

std::u16string TTarvoService::VideoFormatPropsGet(eEngineKind kind, int32_t id, int32_t target) {
  const std::u16string line = Name(kind, u"VideoFormatPropsGet ") + Text(int64_t{target});
  return VideoFormatDescribe(FormatOf(Logged(kind, id, line)), target, Engine().Locale());
}

void TTarvoService::MixerVideoFormatCopyPlaylist(int32_t ID, int32_t TargetID, std::u16string sColorSpace) {
  CComPtr<IVxFormat> format =
      FormatOf(Logged(K::Mixer, ID, u"MixerVideoFormatCopyPlaylist " + Text(int64_t{TargetID})));
  CComPtr<IVxFormat> source = FormatOf(Playlist(TargetID));
  VX_VID_PROPS record{};
  if (!VideoFormatRead(source, -1, &record)) return;
  record.nRowBytes = 0;
  ColorSpaceApply(&record, sColorSpace, true);
  record.eScaleType = static_cast<eVxScaleType>(1);  // ignore the aspect ratio
  format->FormatVideoSet(eVxFT_Convert, &record);
}

// ---- audio formats ----

void TTarvoService::LiveAudioFormatSet(int32_t ID, int32_t TargetID) { AudioFormatSet(K::Live, ID, TargetID); }
void TTarvoService::MixerAudioFormatSet(int32_t ID, int32_t TargetID) { AudioFormatSet(K::Mixer, ID, TargetID); }
void TTarvoService::WriterAudioFormatSet(int32_t ID, int32_t TargetID) { AudioFormatSet(K::Writer, ID, TargetID); }

void TTarvoService::AudioFormatSet(eEngineKind kind, int32_t id, int32_t target) {
  const std::u16string line = Name(kind, u"AudioFormatSet ") + Text(int64_t{target});
  CComPtr<IVxFormat> format = FormatOf(Logged(kind, id, line));
  const eVxFormatType slot = ChoiceSlot(kind);
  VX_AUD_PROPS record{};
  CComBSTR name;
  if (FAILED(format->FormatAudioGetByIndex(slot, target, &record, &name))) {
    LogCall(u"WARNING !!! " + line + u": no such format", Server().ObjectTag(kind, id));
    return;
  }
  format->FormatAudioSet(slot, &record);
}

void TTarvoService::MixerAudioFormatCopyPlaylist(int32_t ID, int32_t TargetID) {
  CComPtr<IVxFormat> format =
      FormatOf(Logged(K::Mixer, ID, u"MixerAudioFormatCopyPlaylist " + Text(int64_t{TargetID})));
  CComPtr<IVxFormat> source = FormatOf(Playlist(TargetID));
  VX_AUD_PROPS record{};
  LONG index = 0;
  CComBSTR name;
  if (FAILED(source->FormatAudioGet(eVxFT_Convert, &record, &index, &name))) return;
  format->FormatAudioSet(eVxFT_Convert, &record);
}

void TTarvoService::MixerAudioFormatCustomSet(int32_t ID, int32_t Channels, int32_t Samples, int32_t Bits) {
  CComPtr<IUnknown> mixer = Logged(K::Mixer, ID, u"MixerAudioFormatCustomSet " + Text(int64_t{Channels}));
  AudioFormatCustomCheck(Channels, Samples, Bits);
  // The mixer takes its channels as a list of output channels.
  if (Channels > 0) TEngineServer::PropSet(mixer, u"object::audio_channels", ChannelListMake(Channels));
  VX_AUD_PROPS record{0, Samples, Bits, 0};
  FormatOf(mixer)->FormatAudioSet(eVxFT_Convert, &record);
}

void TTarvoService::WriterAudioFormatCustomSet(int32_t ID, int32_t Channels, int32_t Samples, int32_t Bits) {
  CComPtr<IUnknown> writer = Logged(K::Writer, ID, u"WriterAudioFormatCustomSet " + Text(int64_t{Channels}));
  AudioFormatCustomCheck(Channels, Samples, Bits);
  VX_AUD_PROPS record{Channels, Samples, Bits, 0};
  FormatOf(writer)->FormatAudioSet(eVxFT_Convert, &record);
}

void RegisterPropertyFormatOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  // What the answers of these shared operations look like.
  constexpr const char* kGet = "Reads one setting. Not logged.";
  constexpr const char* kValue = "Its value; empty when it has none.";
  constexpr const char* kList = "The names, in list order.";
  constexpr const char* kNoFormat = "A position without a format only logs a warning.";
  constexpr const char* kFound = "The 0-based position of the first match from position 1 on; 0 when none matches.";
  const remoting::Param formatAt = {"TargetID", "position in the format list, 0-based"};
  const remoting::Param describedAt = {"TargetID", "position in the converted-format list, 0-based; negative: the "
                                                   "current format"};
  const remoting::Param playlist = {"TargetID", "playlist ID whose current converted format is copied"};
  remoting::ServiceClass<S>(service)
      .Operation("LivePropSet", &S::LivePropSet, {"ID", "Key", "Value"}, {.summary = "Sets one setting."})
      .Operation("MixerPropSet", &S::MixerPropSet, {"ID", "Key", "Value"},
                 {.summary = "Sets one setting.", .errors = {kHeldFileErrorDoc}})
      .Operation("WriterPropSet", &S::WriterPropSet, {"ID", "Key", "Value"},
                 {.summary = "Sets one setting.", .errors = {kHeldFileErrorDoc, kBoundKeyErrorDoc}})
      .Operation("LivePropGet", &S::LivePropGet, {"ID", "Key"}, {.summary = kGet, .result = kValue})
      .Operation("MixerPropGet", &S::MixerPropGet, {"ID", "Key"}, {.summary = kGet, .result = kValue})
      .Operation("WriterPropGet", &S::WriterPropGet, {"ID", "Key"}, {.summary = kGet, .result = kValue})
      .Operation("LivePropSetMultiple", &S::LivePropSetMultiple, {"ID", "Params", "Node"},
                 {.summary = "Sets several settings, in the order of the text."})
      .Operation("WriterPropSetMultiple", &S::WriterPropSetMultiple, {"ID", "Params", "Node"},
                 {.summary = "Sets several settings, in the order of the text; a refused one sets none.",
                  .errors = {kHeldFileErrorDoc, kBoundKeyErrorDoc}})
      .Operation("LivePropClearMultiple", &S::LivePropClearMultiple, {"ID", "Params", "Node"},
                 {.summary = "Removes the settings named by the keys of Params."})
      .Operation("LiveVideoFormatGetList", &S::LiveVideoFormatGetList, {"ID"},
                 {.summary = "The input formats of the live source's device.", .result = kList})
      .Operation("MixerVideoFormatGetList", &S::MixerVideoFormatGetList, {"ID"},
                 {.summary = "The mixer's converted-format list.", .result = kList})
      .Operation("WriterVideoFormatGetList", &S::WriterVideoFormatGetList, {"ID"},
                 {.summary = "The writer's converted-format list.", .result = kList})
      .Operation("LiveVideoFormatSet", &S::LiveVideoFormatSet, {"ID", formatAt},
                 {.summary = std::string("Chooses the input format. ") + kNoFormat})
      .Operation("MixerVideoFormatSet", &S::MixerVideoFormatSet, {"ID", formatAt, "sColorSpace"},
                 {.summary = std::string("Clears the converted format, then sets the entry. ") + kNoFormat})
      .Operation("WriterVideoFormatSet", &S::WriterVideoFormatSet, {"ID", formatAt, "sColorSpace"},
                 {.summary = std::string("Sets the converted format from the entry. ") + kNoFormat})
      .Operation("MixerVideoFormatCustomSet", &S::MixerVideoFormatCustomSet, kCustomFormatParams,
                 {.summary = "Sets a converted format of the given values (the rest from the list's first entry).",
                  .errors = {kCustomVideoErrorDoc}})
      .Operation("WriterVideoFormatCustomSet", &S::WriterVideoFormatCustomSet, kCustomFormatParams,
                 {.summary = "Sets a converted format of the given values: each side 1 to 8192 pixels, the size the "
                             "writer codes its pictures at. A refused size changes nothing.",
                  .errors = {kWriterVideoErrorDoc}})
      .Operation("LiveVideoFormatGet", &S::LiveVideoFormatGet, kFormatSearchParams,
                 {.summary = "Finds a format in the input-format list.", .result = kFound})
      .Operation("WriterVideoFormatGet", &S::WriterVideoFormatGet, kFormatSearchParams,
                 {.summary = "Finds a format in the converted-format list.",
                  .result = kFound})
      .Operation("LiveVideoFormatPropsGet", &S::LiveVideoFormatPropsGet, {"ID", describedAt},
                 {.summary = "Describes a format.", .result = kVideoFormatPropsDoc})
      .Operation("MixerVideoFormatPropsGet", &S::MixerVideoFormatPropsGet, {"ID", describedAt},
                 {.summary = "Describes a format.", .result = kVideoFormatPropsDoc})
      .Operation("WriterVideoFormatPropsGet", &S::WriterVideoFormatPropsGet, {"ID", describedAt},
                 {.summary = "Describes a format.", .result = kVideoFormatPropsDoc})
      .Operation("MixerVideoFormatCopyPlaylist", &S::MixerVideoFormatCopyPlaylist, {"ID", playlist, "sColorSpace"},
                 {.summary = "Takes a playlist's converted format as the mixer's, scaled ignoring the aspect ratio.",
                  .errors = {"`No playlist with ID <TargetID>`"}})
      .Operation("LiveAudioFormatSet", &S::LiveAudioFormatSet,
                 {"ID", {"TargetID", "position in the input audio-format list, 0-based"}},
                 {.summary = std::string("Chooses the input audio format. ") + kNoFormat})
      .Operation("MixerAudioFormatSet", &S::MixerAudioFormatSet,
                 {"ID", {"TargetID", "position in the converted audio-format list, 0-based"}},
                 {.summary = std::string("Sets the converted audio format. ") + kNoFormat})
      .Operation("WriterAudioFormatSet", &S::WriterAudioFormatSet,
                 {"ID", {"TargetID", "position in the converted audio-format list, 0-based"}},
                 {.summary = std::string("Sets the converted audio format. ") + kNoFormat})
      .Operation("MixerAudioFormatCopyPlaylist", &S::MixerAudioFormatCopyPlaylist, {"ID", playlist},
                 {.summary = "Takes a playlist's converted audio format as the mixer's.",
                  .errors = {"`No playlist with ID <TargetID>`"}})
      .Operation("MixerAudioFormatCustomSet", &S::MixerAudioFormatCustomSet,
                 {"ID", {"Channels", "output channels; n > 0 sets the channel list \"0,1,..,n-1\""},
                  {"Samples", "sample rate, Hz"}, {"Bits", "bits per sample"}},
                 {.summary = "Sets the converted audio format.",
                  .errors = {kCustomAudioErrorDoc}})
      .Operation("WriterAudioFormatCustomSet", &S::WriterAudioFormatCustomSet,
                 {"ID", {"Channels", "channels"}, {"Samples", "sample rate, Hz"}, {"Bits", "bits per sample"}},
                 {.summary = "Sets the converted audio format.",
                  .errors = {kCustomAudioErrorDoc}});
}

}  // namespace corvane::engine
