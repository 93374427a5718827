// The Renderer family, second half: where a renderer plays out (its output device, the device's
// output line and keying mode, each chosen by its position in the device's list) and in which video
// format (listed, chosen, custom or found by its properties). Listing, choosing and searching work
// on the output list; a format's description and a custom format on the converted format.
#include "EngineFormats.h"
#include "EngineObjectCalls.h"
#include "TarvoService.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

constexpr std::u16string_view kDevice = u"renderer";
constexpr std::u16string_view kLine = u"renderer::line-out";
constexpr std::u16string_view kKeying = u"renderer::keying";
constexpr std::u16string_view kNoKeying = u"disable";

CComPtr<IVxFormat> FormatOf(IUnknown* renderer) { return TEngineServer::Face<IVxFormat>(renderer, "IVxFormat"); }

// Selects the entry at `position` of a device type's list by its name: the renderer's answer.
HRESULT SelectAt(IVxDevice* renderer, std::u16string_view type, int32_t position) {
  return DeviceSelect(renderer, type, DeviceNameAt(renderer, type, position));
}

// Output entry `position` without its row size (the renderer works it out), or the all-zero
// record for a negative position or one the renderer does not hold.
VX_VID_PROPS OutputEntry(IVxFormat* format, int32_t position) {
  VX_VID_PROPS record{};
  CComBSTR name;
  if (position >= 0 && FAILED(format->FormatVideoGetByIndex(eVxFT_Output, position, &record, &name)))
    record = VX_VID_PROPS{};
  record.nRowBytes = 0;
  return record;
}

}  // namespace

remoting::TextList TTarvoService::RendererDeviceGetList(int32_t ID) {
  return DeviceNames(LoggedRenderer(ID, u"RendererDeviceGetList"), kDevice);
}

void TTarvoService::RendererDeviceSet(int32_t ID, int32_t TargetID) {
  CComPtr<IVxDevice> renderer = LoggedRenderer(ID, u"RendererDeviceSet " + Text(int64_t{TargetID}));
  ThrowIfOutputInUse(ID, renderer, SelectAt(renderer, kDevice, TargetID), u"Cannot select the output");
}

void TTarvoService::ThrowIfOutputInUse(int32_t id, IUnknown* renderer, HRESULT hr, std::u16string_view what) {
  if (!DeviceInUse(hr)) return;
  const std::u16string text =
      std::u16string(what) + u": its channel is in use by " + DeviceHolder(renderer) + u" (" + HrText(hr) + u")";
  LogCall(text, RendererTag(id));
  throw std::runtime_error(win::ToUtf8(text));
}

remoting::TextList TTarvoService::RendererDeviceGetLineList(int32_t ID) {
  return DeviceNames(LoggedRenderer(ID, u"RendererDeviceGetLineList"), kLine);
}

void TTarvoService::RendererDeviceSetLine(int32_t ID, int32_t TargetID) {
  SelectAt(LoggedRenderer(ID, u"RendererDeviceSetLine " + Text(int64_t{ID}) + u" " + Text(int64_t{TargetID})), kLine,
           TargetID);
}

remoting::TextList TTarvoService::RendererDeviceGetKeyingList(int32_t ID) { return DeviceNames(Renderer(ID), kKeying); }

void TTarvoService::RendererDeviceSetKeying(int32_t ID, int32_t TargetID) {
  CComPtr<IVxDevice> renderer = LoggedRenderer(ID, u"RendererDeviceSetKeying " + Text(int64_t{TargetID}));
  // 0 and below switch keying off without asking for the list.
  if (TargetID <= 0) DeviceSelect(renderer, kKeying, kNoKeying);
  else SelectAt(renderer, kKeying, TargetID);
}

remoting::TextList TTarvoService::RendererVideoFormatGetList(int32_t ID) {
  return VideoFormatNames(FormatOf(LoggedRenderer(ID, u"RendererVideoFormatGetList")), eVxFT_Output);
}

std::u16string TTarvoService::RendererVideoFormatPropsGet(int32_t ID, int32_t TargetID) {
  return VideoFormatPropsGet(eEngineKind::Renderer, ID, TargetID);
}

void TTarvoService::RendererVideoFormatSet(int32_t ID, int32_t TargetID, std::u16string sColorSpace) {
  CComPtr<IVxFormat> format =
      FormatOf(LoggedRenderer(ID, u"RendererVideoFormatSet " + Text(int64_t{TargetID}) + u" " + sColorSpace));
  // No conversion of its own: the renderer converts to the output format.
  VX_VID_PROPS none{};
  format->FormatVideoSet(eVxFT_Convert, &none);
  VX_VID_PROPS record = OutputEntry(format, TargetID);
  ColorSpaceApply(&record, sColorSpace, true);
  format->FormatVideoSet(eVxFT_Output, &record);
}

void TTarvoService::RendererVideoFormatCustomSet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, double VideoFPS,
                                                 int32_t VideoInterlace, int32_t VideoAspectX, int32_t VideoAspectY,
                                                 std::u16string sColorSpace) {
  const std::u16string line = u"RendererVideoFormatCustomSet" + CustomFormatArgs(VideoWidth, VideoHeight, VideoFPS,
                                                                                VideoInterlace, VideoAspectX,
                                                                                VideoAspectY, sColorSpace);
  VideoFormatCustomSet(FormatOf(LoggedRenderer(ID, line)), VideoWidth, VideoHeight, VideoFPS, VideoInterlace,
                       VideoAspectX, VideoAspectY, sColorSpace);
}

int32_t TTarvoService::RendererVideoFormatGet(int32_t ID, int32_t VideoWidth, int32_t VideoHeight, int32_t VideoAspectX,
                                              int32_t VideoAspectY, int32_t VideoInterlace, double VideoFrameRate) {
  // 1-based, 0 for no match: a client selects the found format with the answer minus 1.
  return 1 + VideoFormatPosition(FormatOf(LoggedRenderer(ID, u"RendererVideoFormatGet")), eVxFT_Output, 0,
                                 VideoWidth, VideoHeight, VideoAspectX, VideoAspectY, VideoInterlace, VideoFrameRate);
}

void RegisterRendererDeviceOperations(remoting::ServiceDefinition& service) {
  using S = TTarvoService;
  remoting::ServiceClass<S>(service)
      .Operation("RendererDeviceGetList", &S::RendererDeviceGetList, {"ID"},
                 {.summary = "The output devices the renderer can use.", .result = "Their names, in list order."})
      .Operation("RendererDeviceSet", &S::RendererDeviceSet,
                 {"ID", {"TargetID", "position in RendererDeviceGetList, 0-based"}},
                 {.summary = "Chooses the output device (by the name at that position)."})
      .Operation("RendererDeviceGetLineList", &S::RendererDeviceGetLineList, {"ID"},
                 {.summary = "The output lines (connectors) of the chosen device.", .result = "Their names."})
      .Operation("RendererDeviceSetLine", &S::RendererDeviceSetLine,
                 {"ID", {"TargetID", "position in RendererDeviceGetLineList, 0-based"}},
                 {.summary = "Chooses the output line."})
      .Operation("RendererDeviceGetKeyingList", &S::RendererDeviceGetKeyingList, {"ID"},
                 {.summary = "The keying modes of the chosen device. Not logged.", .result = "Their names."})
      .Operation("RendererDeviceSetKeying", &S::RendererDeviceSetKeying,
                 {"ID", {"TargetID", "position in RendererDeviceGetKeyingList, 0-based; 0 and below: keying "
                                     "\"disable\""}},
                 {.summary = "Chooses the keying mode."})
      .Operation("RendererVideoFormatGetList", &S::RendererVideoFormatGetList, {"ID"},
                 {.summary = "The output formats of the chosen device.", .result = "Their names, in list order."})
      .Operation("RendererVideoFormatPropsGet", &S::RendererVideoFormatPropsGet,
                 {"ID", {"TargetID", "position in the converted-format list, 0-based; negative: the current format"}},
                 {.summary = "Describes a converted format.",
                  .result = kVideoFormatPropsDoc})
      .Operation("RendererVideoFormatSet", &S::RendererVideoFormatSet,
                 {"ID", {"TargetID", "position in RendererVideoFormatGetList, 0-based; negative: the default"},
                  {"sColorSpace", "pixel format; \"auto\" the default; any other text keeps the entry's"}},
                 {.summary = "Chooses the output format (the converted format is cleared first)."})
      .Operation("RendererVideoFormatCustomSet", &S::RendererVideoFormatCustomSet, kCustomFormatParams,
                 {.summary = "Sets a converted format of the given size, rate, interlace and aspect.",
                  .errors = {kCustomVideoErrorDoc}})
      .Operation("RendererVideoFormatGet", &S::RendererVideoFormatGet, kFormatSearchParams,
                 {.summary = "Finds a format in the output-format list.",
                  .result = "1-based: the position of the first match plus 1, 0 when none matches. Give the answer "
                            "minus 1 as TargetID of RendererVideoFormatSet."});
}

}  // namespace corvane::engine
