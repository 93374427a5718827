#include "VxMixerDefaults.h"

#include <algorithm>

#include "DSTL/DShowX/DSDefaults.h"
#include "Devices/VxPropsDefaults.h"
#include "XML/XMLProps.h"

namespace {

using namespace VxDefaults;

// The object-level defaults in registration order; the keys of kTopKeys leave for the root.
constexpr Default kObjectDefaults[] = {
    E(u"audio_channels"),
    E(u"audio_gain"),
    B(u"audio.lufs", false),
    E(u"audio.lufs_state"),
    E(u"audio.lufs_channels"),
    B(u"audio.gain_normalization", false),
    D(u"gain_normalization.target_i", -23.0),
    D(u"gain_normalization.gating", -100.0),
    T(u"gain_normalization.loudness_type", u"rms"),
    E(u"gpu.rgb_transform_matrix"),
    B(u"imaudio.enabled", true),
    T(u"statistics.extended", u"stat"),
    B(u"elements.show_last_frame", true),
    B(u"background.direct_out", false),
    B(u"on_frame.sync", false),
    B(u"on_frame.data", false),
    B(u"on_event.sync", false),
    B(u"events.use_window", true),
    B(u"external_access", true),
    T(u"default_name", u"VxMixer"),
    T(u"deinterlace", u"true"),
    E(u"preview.audio_channels"),
    T(u"preview.drop_frames", u"false"),
    T(u"preview.pull", u"false"),
    T(u"preview.crop", u"0.0%,0.0%,0.0%,0.0%"),
    T(u"preview.type", u"dx11"),
    T(u"preview.title", u"Tessaly Window"),
    B(u"preview.show_cc", true),
    I(u"default_tracks", 1),
    I(u"channels_per_track", 0),
    T(u"last_scene.path", u"..\\..\\Resources\\last-scene-cpu.xml"),
    I(u"last_scene.load", 0),
    I(u"last_scene.save", 0),
    B(u"auto_start", true),
    B(u"sync_mode", true),
    B(u"sync_mode.async_get", true),
    B(u"sync_mode.direct_mp_links", true),
    I(u"sync_mode.fixed_buffers", 0),
    B(u"sync_mode.external_exclusive", false),
    B(u"sync_mode.external_keepres", false),
    B(u"sync_mode.mute_seek", true),
    I(u"sync_mode.input_buffers", 0),
    B(u"external.autostart", true),
    B(u"file.auto_start", true),
    B(u"external.loop", false),
    B(u"cut_offscreen", true),
    B(u"items.external_access", true),
    B(u"bg.external_access", false),
    I(u"pause_changes", 1),
    I(u"output.max_buffers", 0),
    I(u"output.min_buffers", 0),
    B(u"output.gpu_sync", false),
    B(u"cut_overlapped", true),
    D(u"live.fixed_wait_div", 0.0),
    B(u"live.wait_all", true),
    D(u"in_preroll", 1.0),
    D(u"tc_preroll", 1.0),
    B(u"loop", true),
    B(u"file.loop", true),
    T(u"scaling_quality", u"auto"),
    B(u"scaling_deinterlace_first", false),
    I(u"scaling_quality.blocks", 2),
    B(u"output.skip_if_not_ready", false),
    I(u"timecode.source_idx", 0),
    B(u"transitions.scale_to_output", false),
    B(u"threads.priority_on", false),
    T(u"threads.priority_min", u"-2"),
    T(u"threads.priority_max", u"15"),
    T(u"background", u"black"),
    T(u"locked.force_master", u"false"),
    B(u"qvconverter.enabled", false),
    B(u"format.set_default_pixelformat", false),
};

// Moved from the object node to the root: the mixer's own switches and the pull source's timing.
const LPCWSTR kTopKeys[] = {u"loop",
                            u"auto_start",
                            u"preview.type",
                            u"preview.title",
                            u"preview.show_cc",
                            u"active_frc",
                            u"last_scene.load",
                            u"last_scene.save",
                            u"last_scene.path",
                            u"deinterlace",
                            u"pause_changes",
                            u"cut_offscreen",
                            u"pause.no_input",
                            u"background.direct_out",
                            u"pull_mode.cycles_before_disconnect",
                            u"pull_mode.wait_till_get",
                            nullptr};

}  // namespace

void VxMixerObjectDefaultsRegister(CoXMLNode* object) {
  if (object) DeclareAll(object, kObjectDefaults);
}

void VxMixerDefaultsPlace(const VxFileNodes& nodes) {
  VxContainerDefaultsPlace(nodes, kVxMixerRegistryKey, kTopKeys);
}

std::u16string VxMixerChannelId(const std::u16string& name) { return name.empty() ? u".xml" : name; }
