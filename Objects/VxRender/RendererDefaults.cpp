/*
 * Keeps the renderer's property keys and their default values in one compile-time table and passes
 * that table whole to DeclareAll for the root node it is given. There is no state that changes at
 * run time, so a new default needs only a new table entry.
 */
#include "RendererDefaults.h"

#include "Devices/VxPropsDefaults.h"

namespace {
using namespace VxDefaults;

// The order of the entries is the order of declaration, so inserting one moves those after it.
// Dots and double colons are part of the key text as written here. Code that reads a setting finds
// it by this text, so a renamed key has to be changed at its readers too.
constexpr Default kRendererDefaults[] = {
    E(u"audio_channels"),
    E(u"audio_gain"),
    E(u"gpu.rgb_transform_matrix"),
    B(u"imaudio.enabled", false),
    T(u"statistics.extended", u"stat"),
    T(u"statistics.output", u"stat_out"),
    I(u"rate_control", 1),
    B(u"experimental.external_process", false),
    B(u"experimental.low_delay", true),
    B(u"experimental.direct_out", true),
    B(u"optimization.no_copy", true),
    B(u"optimization.own_buffer", true),
    I(u"cc_output", 7),
    I(u"bypass.wait_frames", 30),
    B(u"output.timecode", true),
    I(u"cc_line_sdi", 9),
    I(u"cc_offset_dword", 0),
    B(u"output.10bit", false),
    T(u"scaling_quality", u"auto"),
    B(u"scaling_deinterlace_first", false),
    I(u"max_buffers", 4),
    B(u"output.time_sync", false),
    I(u"output.copy_vanc", 2),
    B(u"output.anc_packets", true),
    I(u"file.buffers", 1),
    I(u"live.buffers_min", 1),
    I(u"live.buffers_max", 3),
    T(u"timecode_format", u"auto"),
    B(u"on_frame.sync", true),
    B(u"on_frame.data", false),
    B(u"on_event.sync", false),
    B(u"events.use_window", true),
    B(u"keying.clamp_16_235", false),
    E(u"extra_devices.clsids"),
    B(u"bmd.new_api", true),
    B(u"overlay_rms", false),
    D(u"overlay_rms.pos", 0.12),
    T(u"overlay_rms.color", u"yellow"),
    B(u"overlay_rms.level_check", false),
    H(u"overlay_rms.color_nominal", 0xFF00A000),
    H(u"overlay_rms.color_warning", 0xFFB4B40D),
    H(u"overlay_rms.color_error", 0xFFA20F0F),
    B(u"overlay_waveform", false),
    E(u"crop"),
    E(u"mirror"),
    B(u"format.set_default_pixelformat", false),
    B(u"object.hook_quit", true),
    B(u"stat::attributes_info::inherit", false),
};
}  // namespace

void RendererDefaultsDeclare(CoXMLNode* root) { DeclareAll(root, kRendererDefaults); }
