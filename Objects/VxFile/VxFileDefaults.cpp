#include "VxFileDefaults.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "Base/VxModule.h"
#include "Base/VxModuleKept.h"
#include "DSTL/DShowX/DSDecodeParser.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "Devices/VxPropsDefaults.h"
#include "XML/XMLProps.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using namespace VxDefaults;

// The object-level defaults in registration order.
constexpr Default kObjectDefaults[] = {
    B(u"imaudio.enabled", true),
    E(u"audio_channels"),
    E(u"audio_gain"),
    E(u"gpu.rgb_transform_matrix"),
    I(u"active_frc", 1),
    B(u"on_frame.sync", false),
    B(u"on_frame.data", false),
    B(u"on_event.sync", false),
    B(u"events.use_window", true),
    T(u"default_name", u"VxFile"),
    T(u"deinterlace", u"true"),
    E(u"preview.audio_channels"),
    T(u"preview.type", u"dx11"),
    T(u"preview.title", u"Tessaly Window"),
    B(u"preview.show_cc", true),
    T(u"preview.drop_frames", u"false"),
    T(u"preview.crop", u"0.0%,0.0%,0.0%,0.0%"),
    T(u"preview.pull", u"false"),
    I(u"default_tracks", 0),
    I(u"channels_per_track", 0),
    B(u"internal.convert_frame", false),
    I(u"experimental.buffers", 0),
    E(u"img_stub"),
    D(u"img.default_duration", 3600.0),
    E(u"img.tone"),
    T(u"img.full_transparent", u"false"),
    I(u"pause.fields", 2),
    B(u"pause.use_reference", false),
    B(u"external_access", true),
    B(u"loop", false),
    B(u"no_breaks", false),
    B(u"auto_start", false),
    I(u"watch_dog.lock_maxtime", 10000),
    I(u"watch_dog.check_time", 100),
    I(u"watch_dog.frameget_maxtime", 5000),
    B(u"external_process", true),
    B(u"force_conversion", false),
    B(u"eof_stop", false),
    I(u"open_file.max_wait", 10000),
    I(u"open_url.max_wait", 15000),
    I(u"read_url.max_wait", 3000),
    I(u"read_file.max_wait", 3000),
    T(u"force_mpeg_tc", u"false"),
    T(u"audio_track", u"0"),
    T(u"video_track", u"0"),
    I(u"subtitle_track", -1),
    E(u"afilter"),
    I(u"ts_program", 0),
    D(u"network.buffer_min", 1.0),
    D(u"network.buffer_max", 10.0),
    B(u"network.rate_control", true),
    D(u"file.buffer_min", 0.0),
    D(u"file.buffer_max", 2.0),
    T(u"decode", u"auto"),
    T(u"decode.fallback", u"false"),
    T(u"scaling_quality", u"auto"),
    B(u"scaling_deinterlace_first", false),
    I(u"deinterlace_fields", 2),
    D(u"file.max_forward_rate", 4.0),
    D(u"file.max_reverse_rate", 2.0),
    E(u"crop"),
    E(u"mirror"),
    E(u"rotate"),
    B(u"overlay_rms", false),
    D(u"overlay_rms.pos", 0.1),
    T(u"overlay_rms.color", u"green"),
    B(u"overlay_rms.level_check", false),
    H(u"overlay_rms.color_nominal", 0xFF00A000),
    H(u"overlay_rms.color_warning", 0xFFB4B40D),
    H(u"overlay_rms.color_error", 0xFFA20F0F),
    B(u"overlay_waveform", false),
    D(u"overlay_waveform.pos", -0.3),
    E(u"overlay_waveform.color"),
    T(u"scale_type", u"default"),
    I(u"pull_mode.cycles_before_disconnect", 10),
    I(u"pull_mode.wait_till_get", 200),
    T(u"out_point.mode", u"wait"),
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
    B(u"qvreader.convert_format", true),
    B(u"qvconverter.enabled", true),
    B(u"format.set_default_pixelformat", false),
    B(u"output.10bit", false),
    B(u"mxf.use_track_origin", false),
    B(u"pause.mute_audio", true),
};

// Moved from the object node to the file node (the settings the decoding chains read).
const LPCWSTR kFileGroup[] = {u"no_breaks",
                              u"scale_type",
                              u"img_stub",
                              u"in_preroll",
                              u"tc_preroll",
                              u"force_mpeg_tc",
                              u"seek_timecode",
                              u"ts_program",
                              u"audio_track",
                              u"video_track",
                              u"subtitle_track",
                              u"decode",
                              u"decode.fallback",
                              u"bytes_seek",
                              u"open_file.max_wait",
                              u"open_url.max_wait",
                              u"file.max_forward_rate",
                              u"file.max_reverse_rate",
                              u"file.buffer_max",
                              u"file.buffer_min",
                              u"network.buffer_max",
                              u"network.buffer_min",
                              u"network.rate_control",
                              u"img.default_duration",
                              u"img.tone",
                              u"img.full_transparent",
                              u"duration",
                              u"preview.pull",
                              u"pull_mode",
                              u"out_point.mode",
                              u"read_file.max_wait",
                              u"read_url.max_wait",
                              u"qvreader.convert_format",
                              u"output.10bit",
                              u"mxf.use_track_origin",
                              nullptr};

// Moved from the object node to the root.
const LPCWSTR kRootGroup[] = {u"loop",
                              u"eof_stop",
                              u"auto_start",
                              u"preview.type",
                              u"preview.title",
                              u"preview.show_cc",
                              u"deinterlace",
                              u"preview.drop_frames",
                              u"preview.crop",
                              u"active_frc",
                              u"maintain_ar",
                              u"pull_mode.cycles_before_disconnect",
                              u"pull_mode.wait_till_get",
                              nullptr};

// Registered on the file node before the moves.
const LPCWSTR kFileEmpty[] = {u"interlace", u"aspect_ratio", u"external_audio", u"external_audio_offset"};

// Copies the listed keys that exist from one node to the other (overwriting), then removes them
// from the source.
void Move(CoXMLNode* from, CoXMLNode* to, const LPCWSTR* keys) {
  from->AttributesCopyTo(to, eVxUT_Update, keys);
  from->AttrRemove(keys);
}

// The attributes that both construction steps left on the three nodes under one store stamp, and
// the object node as the registry pass logged it. Never changed once kept: objects share it.
struct KeptDefaults {
  ULONGLONG stamp = 0;
  XMLParse::XMLPackedAttributes root, file, object;
  CComBSTR loaded;

  // The nodes' attributes packed; null when a node's cannot be.
  static std::shared_ptr<const KeptDefaults> Of(const VxFileNodes& nodes, ULONGLONG stamp, CComBSTR loaded) {
    auto kept = std::make_shared<KeptDefaults>();
    kept->stamp = stamp;
    kept->loaded = std::move(loaded);
    if (!nodes.root.Peek()->AttributesPack(kept->root) || !nodes.file.Peek()->AttributesPack(kept->file) ||
        !nodes.object.Peek()->AttributesPack(kept->object))
      return nullptr;
    return kept;
  }

  // The kept attributes on a new object's fresh nodes.
  void LayOn(const VxFileNodes& nodes) const {
    nodes.root.Peek()->AttributesShareFrom(root);
    nodes.file.Peek()->AttributesShareFrom(file);
    nodes.object.Peek()->AttributesShareFrom(object);
    VzAdivod::LoadedLog(loaded.m_str);
  }
};

// The kept defaults of this module, one for a mixer's input and one for any other creator.
class DefaultsKept {
 public:
  std::shared_ptr<const KeptDefaults> Get(bool mixerInput, ULONGLONG stamp) {
    std::lock_guard guard(m_lock);
    const auto& kept = m_kept[mixerInput ? 1 : 0];
    return kept && kept->stamp == stamp ? kept : nullptr;
  }
  void Put(bool mixerInput, std::shared_ptr<const KeptDefaults> kept) {
    std::lock_guard guard(m_lock);
    m_kept[mixerInput ? 1 : 0] = std::move(kept);
  }

 private:
  std::mutex m_lock;
  std::shared_ptr<const KeptDefaults> m_kept[2];
};

// Nodes as a new object has them before its defaults: no attributes, and no children below the
// file and object nodes.
bool Fresh(const VxFileNodes& nodes) {
  CoXMLNode* root = nodes.root.Peek();
  CoXMLNode* file = nodes.file.Peek();
  CoXMLNode* object = nodes.object.Peek();
  return root && file && object && root->AttrCount() == 0 && file->AttrCount() == 0 && object->AttrCount() == 0 &&
         file->ChildCount() == 0 && object->ChildCount() == 0;
}

// The settings service of the frame factory answers outside the store's stamp.
bool SettingsServiceOffered() { return CComQIPtr<IQvConfig>(QvFactory_Get()) != nullptr; }

bool StartsWithI(LPCWSTR text, LPCWSTR prefix) {
  const size_t n = wcslen(prefix);
  return wcslen(text) >= n && _wcsnicmp(text, prefix, n) == 0;
}

}  // namespace

const LPCWSTR kVxFilePreviewKeys[] = {u"preview.external_process",
                                      u"preview.type",
                                      u"preview.title",
                                      u"preview.show_cc",
                                      u"maintain_ar",
                                      u"full_screen",
                                      u"direct3d.pixel_format",
                                      u"deinterlace",
                                      u"preview.drop_frames",
                                      u"preview.skip_fields",
                                      u"preview.pull",
                                      u"preview.downscale",
                                      u"preview.crop",
                                      u"preview.audio_channels",
                                      u"preview.audio_gain",
                                      u"audio.buffer_size_msec",
                                      u"video_renderer",
                                      u"audio_renderer",
                                      u"audio_renderer.list",
                                      u"audio_renderer.reset",
                                      u"preview.vxserver_pid",
                                      u"preview.background",
                                      nullptr};

HRESULT VxFileNodesGet(const XMLNodePtr& root, VxFileNodes& nodes) {
  if (root.IsEmpty()) return E_INVALIDARG;
  nodes.root = root;
  if (!root.Peek()->NodeGetByPath(nodes.file, u"file", true) || nodes.file.IsEmpty()) return E_OUTOFMEMORY;
  if (!root.Peek()->NodeGetByPath(nodes.object, u"object", true) || nodes.object.IsEmpty()) return E_OUTOFMEMORY;
  return S_OK;
}

// The file settings a container object hands to its file inputs.
const LPCWSTR kContainerFileKeys[] = {u"in_preroll", u"audio_track", u"video_track", u"subtitle_track",
                                      u"tc_preroll", u"decode",      nullptr};

void VxContainerDefaultsPlace(const VxFileNodes& nodes, LPCWSTR registryKey, const LPCWSTR* rootKeys) {
  CoXMLNode* root = nodes.root.Peek();
  CoXMLNode* file = nodes.file.Peek();
  CoXMLNode* object = nodes.object.Peek();
  if (!root || !file || !object) return;
  VzAdivod::LoadFromRegistry(nodes.object, registryKey, VzAdivod::eLM_Attributes);
  const INT bounded = std::min<INT>(PropsIntGet(nodes.object, u"pause_changes", 0), 1);
  PropsIntSet(nodes.object, u"pause_changes", &bounded, true, false);
  Move(object, file, kContainerFileKeys);
  Move(object, root, rootKeys);
  Move(object, root, kVxFilePreviewKeys);
}

void VxFileObjectDefaultsRegister(CoXMLNode* object) {
  if (!object) return;
  for (const Default& d : kObjectDefaults) Declare(object, d);
}

void VxFileDefaultsPlace(const VxFileNodes& nodes, INT mixer, CComBSTR* loaded) {
  CoXMLNode* root = nodes.root.Peek();
  CoXMLNode* file = nodes.file.Peek();
  CoXMLNode* object = nodes.object.Peek();
  if (!root || !file || !object) return;
  VzAdivod::LoadFromRegistry(nodes.object, kVxFileRegistryKey, VzAdivod::eLM_Attributes);
  if (loaded) object->NodeSaveXML(&loaded->m_str);

  for (LPCWSTR key : kFileEmpty) file->AttrEmptySet(key, false);
  file->AttrStringSet(u"scale_type", u"default", false);
  const LPCWSTR forceConversion[] = {u"force_conversion", nullptr};
  object->AttributesCopyTo(file, eVxUT_Update, forceConversion);
  Move(object, file, kFileGroup);
  Move(object, root, kRootGroup);
  Move(object, root, kVxFilePreviewKeys);
  object->AttrDoubleSet(u"playback_rate", 1.0, false);

  root->AttrBoolSet(u"auto_start", false, true);
  if (mixer == 0) root->AttrBoolSet(u"loop", false, true);
  root->AttrBoolSet(u"eof_stop", false, true);
  if (PropsIntGet(nodes.object, u"external_access", 0) < 2) object->AttrBoolSet(u"external_access", false, true);
  if (mixer != 0) root->AttrBoolSet(u"mixer_item", true, true);
}

void VxFileDefaultsLay(const VxFileNodes& nodes, INT mixer, const std::function<void()>& declareMore) {
  ULONGLONG before = 0;
  const bool stamped =
      Fresh(nodes) && !SettingsServiceOffered() && CorvaneRegStoreStamp(&before) == ERROR_SUCCESS;
  // Nothing kept while the module unloads or the process exits: objects made then take both steps.
  DefaultsKept* kept = stamped ? TVxModuleKept<DefaultsKept>::Known() : nullptr;
  if (kept) {
    if (const auto known = kept->Get(mixer != 0, before)) {
      known->LayOn(nodes);
      return;
    }
  }
  VxFileObjectDefaultsRegister(nodes.object.Peek());
  if (declareMore) declareMore();
  CComBSTR loaded;
  VxFileDefaultsPlace(nodes, mixer, kept ? std::addressof(loaded) : nullptr);
  // Kept only when nothing changed the store meanwhile (the registry pass's write-back included),
  // and when the registry made no nodes below the object node (only attributes are copied).
  ULONGLONG after = 0;
  if (kept && nodes.object.Peek()->ChildCount() == 0 && CorvaneRegStoreStamp(&after) == ERROR_SUCCESS &&
      after == before)
    if (auto known = KeptDefaults::Of(nodes, before, std::move(loaded))) kept->Put(mixer != 0, std::move(known));
}

std::u16string VxFileCounterName(LPCWSTR moduleFileName) {
  const std::u16string path = moduleFileName ? moduleFileName : u"";
  const size_t slash = path.find_last_of(u"/\\");
  const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
  if (StartsWithI(file.c_str(), u"VxPlaylist")) return u"vxfile.playlist";
  if (StartsWithI(file.c_str(), u"VxMixer")) return u"vxfile.mixer";
  return u"vxfile";
}
