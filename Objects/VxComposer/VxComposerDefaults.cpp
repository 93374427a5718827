/*
 * Holds the composer's default settings as one table and the list of keys that belong on the root,
 * and hands both to shared helpers that write and move them. Registration comes first, because
 * placing moves only keys the object node already has.
 */
#include "VxComposerDefaults.h"

#include "Devices/VxPropsDefaults.h"

namespace {

using namespace VxDefaults;

// The object-level defaults in registration order; the root keys below leave for the root, the
// file keys for the file node.
constexpr Default kObjectDefaults[] = {
    I(u"active_frc", 1),
    B(u"on_frame.sync", false),
    B(u"on_frame.data", false),
    B(u"on_event.sync", false),
    B(u"events.use_window", true),
    B(u"external_access", true),
    T(u"default_name", u"VxComposer"),
    T(u"deinterlace", u"true"),
    T(u"preview.drop_frames", u"false"),
    T(u"preview.pull", u"false"),
    T(u"preview.type", u"dx11"),
    T(u"preview.title", u"Tessaly Window"),
    B(u"preview.show_cc", true),
    I(u"default_tracks", 1),
    I(u"channels_per_track", 0),
    T(u"last_scene.path", u"..\\..\\Resources\\last-scene-gpu.xml"),
    I(u"last_scene.load", 1),
    I(u"last_scene.save", 2),
    E(u"audio_channels"),
    B(u"auto_start", true),
    B(u"file.external_access", false),
    I(u"pause_changes", 1),
    D(u"in_preroll", 1.0),
    D(u"tc_preroll", 1.0),
    B(u"loop", true),
    I(u"output.buffers", 0),
    B(u"file.loop", true),
    B(u"file.wait_limit", true),
    I(u"timecode.source_idx", 0),
    B(u"debug.show_fps", false),
    I(u"debug.def_items", 0),
    B(u"opengl.mipmap_image", true),
    B(u"opengl.mipmap_video", true),
    I(u"opengl.download_steps", 1),
    I(u"opengl.upload_limit", 0),
    I(u"opengl.FSAA", 8),
    D(u"opengl.view_angle", 45.0),
    D(u"opengl.view_near", 0.1),
    D(u"opengl.view_far", 100.0),
    D(u"opengl.light_diffuse", 0.9),
    D(u"opengl.light_specular", 0.1),
    D(u"opengl.light_ambient", 0.1),
    D(u"opengl.interlace_smooth", 0.0),
    B(u"opengl.draw_bg", true),
    B(u"opengl.draw_fg", true),
    B(u"opengl.draw_3d", true),
    T(u"opengl.3ds_scale_factor", u"auto"),
    T(u"opengl.3ds_native_pos", u"false"),
    I(u"opengl.3ds_max_init_time_msec", 10),
    D(u"opengl.inner_z_offset", 0.001),
    D(u"opengl.next_z_offset", 0.001),
};

// Moved from the object node to the root: the composer's own switches.
const LPCWSTR kRootKeys[] = {u"loop",
                             u"auto_start",
                             u"preview.type",
                             u"preview.title",
                             u"preview.show_cc",
                             u"active_frc",
                             u"last_scene.load",
                             u"last_scene.save",
                             u"last_scene.path",
                             u"deinterlace",
                             u"preview.drop_frames",
                             u"pause_changes",
                             u"cut_offscreen",
                             u"scaling_quality.blocks",
                             u"file.wait_limit",
                             nullptr};

}  // namespace

// Does nothing for a null node. A new setting needs only a row in the table above; it also needs
// an entry in the root list when it is to be read from the root.
void VxComposerObjectDefaultsRegister(CoXMLNode* object) {
  if (object) DeclareAll(object, kObjectDefaults);
}

// The root list goes over without a count, so its closing nullptr is what marks the end and must
// stay last. The list and the table need not match: "cut_offscreen" and "scaling_quality.blocks"
// have no default here, so they move only if something else has put them on the object node.
// "file.wait_limit" is listed for the root in spite of its prefix, unlike "file.loop" and
// "file.external_access".
void VxComposerDefaultsPlace(const VxFileNodes& nodes) {
  VxContainerDefaultsPlace(nodes, kVxComposerRegistryKey, kRootKeys);
}
