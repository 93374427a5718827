#include "VxPlaylistDefaults.h"

#include "Base/VxNames.h"
#include "Devices/VxPropsDefaults.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "XML/XMLProps.h"

namespace {

using namespace VxDefaults;

// The object-level defaults in registration order; the keys of kTopKeys leave for the root.
constexpr Default kObjectDefaults[] = {
    B(u"imaudio.enabled", true),
    E(u"audio_channels"),
    E(u"audio_gain"),
    E(u"gpu.rgb_transform_matrix"),
    T(u"statistics.extended", u"stat"),
    I(u"active_frc", 1),
    B(u"on_frame.sync", false),
    B(u"on_frame.data", false),
    B(u"on_event.sync", false),
    B(u"events.use_window", true),
    B(u"external_access", true),
    T(u"default_name", u"VxPlaylist"),
    T(u"preview.type", u"dx11"),
    T(u"preview.title", u"Tessaly Window"),
    B(u"preview.show_cc", true),
    T(u"deinterlace", u"true"),
    T(u"preview.drop_frames", u"false"),
    T(u"preview.crop", u"0.0%,0.0%,0.0%,0.0%"),
    E(u"preview.audio_channels"),
    T(u"preview.pull", u"false"),
    I(u"default_tracks", 1),
    I(u"default_channels", 0),
    I(u"channels_per_track", 0),
    I(u"pause.fields", 2),
    B(u"pause.use_reference", false),
    B(u"pause.mute_audio", true),
    B(u"internal.convert_frame", false),
    B(u"reverse.init_next", true),
    I(u"playlist.init_next", 1),
    B(u"playlist.eol_rewind", true),
    B(u"plugins.optimization", true),
    B(u"playlist.override_timecode", false),
    T(u"playlist.start_timecode", u"00:00:00:00"),
    B(u"file.check_at_add", true),
    B(u"dynamic", false),
    E(u"playlist.on_next"),
    B(u"loop", true),
    T(u"background_rewind", u"false"),
    T(u"background_transition", u"true"),
    T(u"setpos_transition", u"false"),
    T(u"background", u"colorbars-ntsc"),
    T(u"schedule_waitstart", u"stop"),
    T(u"scaling_quality", u"auto"),
    B(u"scaling_deinterlace_first", false),
    B(u"overlay_timecode", false),
    B(u"overlay_rms", false),
    D(u"overlay_rms.pos", 0.1),
    T(u"overlay_rms.color", u"green"),
    B(u"overlay_rms.level_check", false),
    H(u"overlay_rms.color_nominal", 0xFF00A000),
    H(u"overlay_rms.color_warning", 0xFFB4B40D),
    H(u"overlay_rms.color_error", 0xFFA20F0F),
    B(u"overlay_waveform", false),
    D(u"overlay_waveform.pos", 0.3),
    E(u"overlay_waveform.color"),
    I(u"pull_mode.cycles_before_disconnect", 10),
    I(u"pull_mode.wait_till_get", 200),
    B(u"audio.variable_rate", true),
    B(u"audio.lufs", false),
    E(u"audio.lufs_state"),
    E(u"audio.lufs_channels"),
    B(u"audio.gain_normalization", false),
    D(u"gain_normalization.target_i", -23.0),
    D(u"gain_normalization.gating", -100.0),
    T(u"gain_normalization.loudness_type", u"rms"),
    I(u"timecode.time_sync", 0),
    E(u"timecode.offset"),
    B(u"qvconverter.enabled", true),
    B(u"format.set_default_pixelformat", false),
    B(u"experimental.exact_duration", false),
};

// Moved from the object node to the file node: the track and decoder choice of the items' files.
const LPCWSTR kFileKeys[] = {u"audio_track", u"video_track", u"subtitle_track", u"decode", nullptr};

// Moved from the object node to the root: the list's own switches and the pull source's timing.
const LPCWSTR kTopKeys[] = {u"loop",
                            u"auto_start",
                            u"background_rewind",
                            u"background_transition",
                            u"setpos_transition",
                            u"dynamic",
                            u"playlist.on_next",
                            u"preview.type",
                            u"preview.title",
                            u"preview.show_cc",
                            u"deinterlace",
                            u"preview.drop_frames",
                            u"preview.crop",
                            u"preview.audio_channels",
                            u"preview.audio_gain",
                            u"preview.pull",
                            u"active_frc",
                            u"maintain_ar",
                            u"pull_mode.cycles_before_disconnect",
                            u"pull_mode.wait_till_get",
                            nullptr};

void Move(CoXMLNode* from, CoXMLNode* to, const LPCWSTR* keys) {
  from->AttributesCopyTo(to, eVxUT_Update, keys);
  from->AttrRemove(keys);
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\' || c == u':'; }

}  // namespace

void VxPlaylistObjectDefaultsRegister(CoXMLNode* object) {
  if (object) DeclareAll(object, kObjectDefaults);
}

void VxPlaylistDefaultsPlace(const VxFileNodes& nodes) {
  CoXMLNode* root = nodes.root.Peek();
  CoXMLNode* file = nodes.file.Peek();
  CoXMLNode* object = nodes.object.Peek();
  if (!root || !file || !object) return;
  VzAdivod::LoadFromRegistry(nodes.object, kVxPlaylistRegistryKey, VzAdivod::eLM_Attributes);
  Move(object, file, kFileKeys);
  Move(object, root, kTopKeys);
  Move(object, root, kVxFilePreviewKeys);
}

std::u16string VxPlaylistChannelId(const std::u16string& name) {
  for (size_t i = name.size(); i-- > 1;) {
    if (name[i] == u'.') return name;
    if (IsSeparator(name[i])) break;
  }
  return name + u".xml";
}

std::u16string VxPlaylistStartName(LPCWSTR given, LPCWSTR own) {
  if (given && *given) return given;
  std::u16string name = own && *own ? own : u"VxFile";
  NameSanitize(name.data());
  name.resize(std::char_traits<char16_t>::length(name.c_str()));
  return name;
}
