/*
 * Declares the writer's default properties and carries its configuration between trees.
 * WriterConfigCopy replaces a target's content with the configuration, without the schemes, and
 * WriterConfigMerge brings a loaded tree back into the live one, using MergeTarget to pair the
 * nodes level by level. The last two functions share the property "writer.buffers": one decides
 * from it whether the writer runs unbuffered, the other lowers it for certain SRT outputs.
 */
#include "VxWriterDefaults.h"

#include <string>

#include "Base/VxPathText.h"
#include "Base/VxPaths.h"
#include "Base/VxStrUtil.h"
#include "Devices/VxPropsDefaults.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
using namespace VxDefaults;

// A name can hold a value and also be the prefix of others: "overlay_rms" is a switch,
// "overlay_rms.pos" a setting beside it.
constexpr Default kWriterDefaults[] = {
    T(u"statistics.extended", u"stat"),
    I(u"rate_control", 0),
    D(u"max_duration", 0.0),
    B(u"external_process", true),
    B(u"force_conversion", false),
    T(u"config.path", u"user_config.xml"),
    E(u"audio_channels"),
    E(u"audio_gain"),
    I(u"config.unicode", 0),
    B(u"config.load", false),
    B(u"config.save", true),
    B(u"play_while_rec", true),
    B(u"play_while_rec.flush_idx", false),
    B(u"pull_mode", true),
    I(u"video.buffers", 30),
    B(u"video.drop_frames", false),
    I(u"writer.buffers", 100),
    B(u"writer.async_start", false),
    B(u"on_frame.sync", false),
    B(u"on_frame.data", false),
    B(u"on_event.sync", false),
    B(u"events.use_window", true),
    E(u"anc_capture.tags"),
    T(u"scaling_quality", u"auto"),
    B(u"scaling_deinterlace_first", false),
    B(u"overlay_rms", false),
    D(u"overlay_rms.pos", 0.13),
    T(u"overlay_rms.color", u"red"),
    B(u"overlay_rms.level_check", false),
    H(u"overlay_rms.color_nominal", 0xFF00A000),
    H(u"overlay_rms.color_warning", 0xFFB4B40D),
    H(u"overlay_rms.color_error", 0xFFA20F0F),
    B(u"overlay_waveform", false),
    D(u"overlay_waveform.pos", 0.3),
    E(u"overlay_waveform.color"),
    B(u"register_object", true),
    T(u"object_name", u"VxWriter"),
    B(u"dvb.rate_control", false),
    I(u"experimental.breaks_correct_msec_max", 0),
    B(u"format.set_default_pixelformat", false),
    B(u"qvcodecs.enabled", true),
    B(u"qvcodecs.gpu_frame_encoding", false),
    B(u"writer.sync_switch", false),
    B(u"packets.wait_keyframe_on_break", false),
    I(u"writer.close_timeout", 3000),
    B(u"flush_anc_scc", false),
};

constexpr LPCWSTR kSchemes[] = {u"attributes_info", nullptr};
// These describe what the live catalog offers, so the live values stay and a loaded tree cannot
// replace them.
constexpr LPCWSTR kMergeSkipped[] = {u"id", u"capabilities", nullptr};

bool HasAttr(CoXMLNode* node, LPCWSTR name, CComBSTR& value) {
  return node->AttrTextGet(XMLName(name), value);
}

// The live counterpart of a loaded child (see WriterConfigMerge); empty when there is none.
XMLNodePtr MergeTarget(CoXMLNode* loadedChild, CoXMLNode* live) {
  CComBSTR name, id;
  // A child with both attributes is treated as an option. Options of one type can share an element
  // name, so only "name" tells them apart; the "id" has to be present but is not compared.
  if (HasAttr(loadedChild, u"name", name) && HasAttr(loadedChild, u"id", id))
    return XMLParse::ChildFindByAttr(live, nullptr, u"name", name, false);
  CComBSTR element;
  loadedChild->NameGet(element, nullptr, true);
  if (!element.Length()) return XMLNodePtr(live);
  XMLNodePtr target;
  // Nothing is created here, so a loaded element unknown to the live tree is dropped with all
  // below it.
  live->NodeGetByPath(target, element, false);
  return target;
}

}  // namespace

void WriterDefaultsDeclare(CoXMLNode* root) { DeclareAll(root, kWriterDefaults); }

CComBSTR ConfigPathResolve(LPCWSTR path, LPCWSTR modulePath) {
  CComBSTR out;
  if (!path || !*path) return out;
  if (StrIsURL(path)) {
    out = path;
    return out;
  }
  PathCombineURL(modulePath, path, out);
  return out;
}

HRESULT WriterConfigCopy(CoXMLNode* config, CoXMLNode* target) {
  if (!config || !target) return E_POINTER;
  // The result counts as a failure only when negative; zero is accepted.
  return XMLParse::NodeCopyTo(config, target, false, eVxUT_ClearDest, kSchemes) < 0 ? E_INVALIDARG : S_OK;
}

void WriterConfigMerge(CoXMLNode* loaded, CoXMLNode* live) {
  if (!loaded || !live) return;
  const int count = loaded->ChildCount();
  for (int i = 0; i < count; ++i) {
    XMLNodePtr child;
    if (!loaded->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
    XMLNodePtr target = MergeTarget(child.Peek(), live);
    if (target.IsEmpty()) continue;
    // For a type node this also copies "name", which restores the recorded selection. A type with
    // a "name" but no "id" is paired by element name, and the options inside it by their "name" in
    // the next recursion.
    child.Peek()->AttributesCopyTo(target.Peek(), eVxUT_Update, nullptr, kMergeSkipped);
    WriterConfigMerge(child.Peek(), target.Peek());
  }
}

bool WriterIsNoBuffer(bool multiChannel, bool formatNoBuffer, CoXMLNode* root) {
  // The order matters: with several channels the writer stays buffered even if the format asks for
  // no buffer or "writer.buffers" is 0.
  if (multiChannel) return false;
  if (formatNoBuffer) return true;
  return XMLParse::PropsIntGet(root, u"writer.buffers", 0) <= 0;
}

bool WriterSrtBuffersApply(CoXMLNode* root, LPCWSTR destination, IUnknown* backend) {
  if (!destination) return false;
  const std::u16string_view text(destination);
  const size_t colon = text.find(u':');
  if (colon == std::u16string_view::npos || colon == 0 || text.substr(colon + 1, 2) != u"//") return false;
  if (_wcsicmp(std::u16string(text.substr(0, colon)).c_str(), u"srt") != 0) return false;
  CComQIPtr<IVxProps> props(backend);
  CComBSTR force;
  if (!props || FAILED(props->PropsGet(CComBSTR(u"srt.force_ffmpeg"), &force)) || !StrIsTrue(force)) return false;
  // One buffer rather than none, since WriterIsNoBuffer takes 0 as unbuffered.
  XMLParse::PropsStringSet(root, u"writer.buffers", u"1", true, false);
  // The minimum must not stay above the new count of 1; a lower or missing one is left alone.
  if (XMLParse::PropsIntGet(root, u"writer.buffers_min", 0) > 1)
    XMLParse::PropsStringSet(root, u"writer.buffers_min", u"1", true, false);
  return true;
}
