#include "VxFileRouting.h"

#include "XML/XMLProps.h"
#include "win/text.h"

namespace {

const LPCWSTR kLiveChainKeys[] = {u"file::info::kbps_avg",       u"file::info::kbps_avg_audio",
                                  u"file::info::kbps_avg_video", u"file::info::kbps_avg_data",
                                  u"file::info::buffer_video",   u"file::info::buffer_audio",
                                  u"file::info::cc_type",        u"file::buffer.audio",
                                  u"file::buffer.video",         u"file::buffer.data",
                                  u"file::buffer.sub",           u"file::buffer.frames",
                                  u"file::ts_program",           u"file::info::splitter_name",
                                  nullptr};
const LPCWSTR kOverrideKeys[] = {u"file::interlace", u"file::rate", u"file::aspect_ratio", u"file::scale_type",
                                 u"file::format_3d", nullptr};
const LPCWSTR kChainKeys[] = {u"file::audio_track",           u"file::video_track",    u"file::subtitle_track",
                              u"file::ts_program",            u"file::external_audio", u"file::external_audio_offset",
                              u"file::right_eye_video",       u"file::external_audio_track",
                              u"file::force_cc_file",         nullptr};
const LPCWSTR kSharedConversionKeys[] = {u"object::scaling_quality", u"object::scaling_deinterlace_first",
                                         u"object::deinterlace_fields", u"object::audio.variable_rate",
                                         u"object::mixer_item", nullptr};
const LPCWSTR kTransformKeys[] = {u"object::crop", u"file::crop", u"object::mirror", u"object::rotate", nullptr};

bool InList(const LPCWSTR* list, LPCWSTR key, bool anyCase) {
  if (!key) return false;
  for (; *list; ++list)
    if ((anyCase ? lstrcmpiW(*list, key) : lstrcmpW(*list, key)) == 0) return true;
  return false;
}

bool StartsWithI(LPCWSTR text, LPCWSTR prefix) {
  const size_t n = wcslen(prefix);
  return text && wcslen(text) >= n && _wcsnicmp(text, prefix, n) == 0;
}

bool MixerItem(const VxFileNodes& nodes) { return PropsBoolGet(nodes.root, u"mixer_item", 0) != 0; }

std::u16string Text(const XMLNodePtr& node, LPCWSTR path) {
  CComBSTR out;
  PropsGetStr(node, path, out);
  return out.m_str ? out.m_str : u"";
}

struct Selection {
  LPCWSTR key;
  LPCWSTR attribute;
  LPCWSTR count;
  LPCWSTR none;
};
constexpr Selection kSelections[] = {
    {u"file::audio_track", u"audio_track", u"info::audio_tracks", u""},
    {u"file::video_track", u"video_track", u"info::video_tracks", u""},
    {u"file::subtitle_track", u"subtitle_track", u"info::subtitle_tracks", u"-1"},
    {u"file::ts_program", u"ts_program", u"info::ts_programs", u""},
};

}  // namespace

bool VxFileIsPreviewKey(LPCWSTR key) { return InList(kVxFilePreviewKeys, key, false); }
bool VxFileIsLiveChainKey(LPCWSTR key) { return InList(kLiveChainKeys, key, false); }
bool VxFileIsVideoOverrideKey(LPCWSTR key) { return InList(kOverrideKeys, key, true); }
bool VxFileIsChainKey(LPCWSTR key) { return InList(kChainKeys, key, true); }
bool VxFileIsSharedConversionKey(LPCWSTR key) { return InList(kSharedConversionKeys, key, true); }
bool VxFileIsVideoTransformKey(LPCWSTR key) { return InList(kTransformKeys, key, false); }

std::u16string VxFileKeyRest(LPCWSTR key) {
  const std::u16string text = key ? key : u"";
  const size_t split = text.find(u"::");
  return split == std::u16string::npos ? text : text.substr(split + 2);
}

bool VxFileIsReaderConversion(const VxFileNodes& nodes, bool imageSource) {
  return imageSource || PropsBoolGet(nodes.file, u"qvreader.convert_format", 0) != 0;
}

eVxFileSetRoute VxFilePropsSetRoute(LPCWSTR key, const VxFileNodes& nodes, bool readerConversion) {
  if (key && lstrcmpW(key, u"_fast_rewind_") == 0) return eVxFSR_FastRewind;
  if (key && lstrcmpW(key, u"object::crop") == 0 && !MixerItem(nodes) && readerConversion) return eVxFSR_CropToFile;
  return eVxFSR_Store;
}

eVxFileGetRoute VxFilePropsGetRoute(LPCWSTR key, const VxFileNodes& nodes, bool readerConversion) {
  if (!key) return eVxFGR_Stored;
  if (lstrcmpiW(key, u"object::vxserver_pid") == 0) return eVxFGR_HostPid;
  if (lstrcmpiW(key, u"object::vxserver_pid.loop") == 0) return eVxFGR_HostPidLoop;
  if (VxFileIsPreviewKey(key)) return eVxFGR_Preview;
  if (VxFileIsLiveChainKey(key)) return eVxFGR_Chain;
  if (lstrcmpiW(key, u"file::start_timecode") == 0) return eVxFGR_StartTimecode;
  if (lstrcmpW(key, u"object::crop") == 0 && readerConversion && !MixerItem(nodes)) return eVxFGR_Crop;
  return eVxFGR_Stored;
}

std::u16string VxFileStartTimecode(const VxFileNodes& nodes, bool* own) {
  std::u16string text = Text(nodes.file, u"start_timecode");
  if (own) *own = !text.empty();
  if (text.empty()) text = Text(nodes.file, u"info::start_timecode");
  return text;
}

VxFileChangeRoute VxFileChangeRouteGet(LPCWSTR key, LPCWSTR value) {
  VxFileChangeRoute route;
  if (!key) return route;
  if (lstrcmpW(key, u"file::img_stub") == 0)
    route.change = eVxFC_ImgStub;
  else if (StartsWithI(key, u"object::external_audio"))
    route.change = eVxFC_ExternalAudio;
  else if (lstrcmpiW(key, u"internal_receiver") == 0)
    route.change = eVxFC_InternalReceiver;
  else if (lstrcmpiW(key, u"active_frc") == 0)
    route.change = eVxFC_ActiveFrc;
  else if (VxFileIsVideoOverrideKey(key))
    route.change = eVxFC_VideoOverride;
  else if (VxFileIsChainKey(key))
    route.change = eVxFC_ChainKey;
  else if (lstrcmpiW(key, u"file::start_timecode") == 0)
    route.change = eVxFC_StartTimecode;
  else if (StartsWithI(key, u"file::") || VxFileIsSharedConversionKey(key))
    route.change = eVxFC_AllChains;
  if (route.change == eVxFC_ChainKey || route.change == eVxFC_AllChains) route.chainKey = VxFileKeyRest(key);
  route.externalAccess = lstrcmpiW(key, u"object::external_access") == 0;
  route.releaseVideoFilter = lstrcmpW(key, u"object::vfilter") == 0 && (!value || !*value);
  route.preview = VxFileIsPreviewKey(key);
  route.videoTransform = VxFileIsVideoTransformKey(key);
  return route;
}

bool VxFileSelectionClamp(const VxFileNodes& nodes, LPCWSTR key) {
  for (const Selection& s : kSelections) {
    if (!key || lstrcmpiW(key, s.key) != 0) continue;
    const INT selected = PropsIntGet(nodes.file, s.attribute, 0);
    const INT count = PropsIntGet(nodes.file, s.count, 0);
    if (selected < count) return true;
    if (count > 0) {
      const INT last = count - 1;
      PropsIntSet(nodes.file, s.attribute, &last, true, false);
    } else {
      PropsStringSet(nodes.file, s.attribute, s.none, true, false);
    }
    return true;
  }
  return false;
}
