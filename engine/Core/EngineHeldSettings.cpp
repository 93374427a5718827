#include "EngineHeldSettings.h"

#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "EngineFilterFiles.h"
#include "EngineObjectCalls.h"
#include "EngineWriterTargets.h"
#include "TEC.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

// How the object reads a held key's value.
enum class eHeldValue {
  Target,        // a writer's target: its local files ("file:" dropped, "|"-separated parts)
  BesideModule,  // a file; a relative one lies beside the object's module
  Path,          // a file or folder; a relative one lies in the working folder
  Filter,        // an FFmpeg filter description: the files its filters write (FilterWrittenFiles)
};

struct THeldKey {
  eEngineKind kind;
  std::u16string_view key;
  eHeldValue value;
  std::u16string_view made;  // what the object appends to the value for the file it makes
};

// Each setting whose value names a file or folder that the object writes, creates or replaces.
constexpr THeldKey kHeldKeys[] = {
    // The writer's configuration, saved at each start and stop with "config.save".
    {eEngineKind::Writer, u"config.path", eHeldValue::BesideModule, u""},
    // The file of the next part of a recording.
    {eEngineKind::Writer, u"writer.sync_switch.name", eHeldValue::Target, u""},
    // The scenes, saved at the close with "last_scene.save".
    {eEngineKind::Mixer, u"last_scene.path", eHeldValue::BesideModule, u""},
    // The folder of the frame checksum stores, "<path>.streams/<format>"; the playlist reads it under
    // "object::".
    {eEngineKind::Playlist, u"object::cs.path", eHeldValue::Path, u".streams"},
    {eEngineKind::Playlist, u"cs.path", eHeldValue::Path, u".streams"},
    // The browser's data and cache folder, and its log.
    {eEngineKind::OverlayHTML, u"cef.cache_path", eHeldValue::Path, u""},
    {eEngineKind::OverlayHTML, u"cef.log_file", eHeldValue::Path, u""},
    // The filters of the pictures and the sound, of files (playlist items and mixer layers too),
    // playlists and writers. Files and playlists read them under "object::", writers at the top;
    // item parameters may give either.
    {eEngineKind::File, u"object::vfilter", eHeldValue::Filter, u""},
    {eEngineKind::File, u"object::afilter", eHeldValue::Filter, u""},
    {eEngineKind::File, u"vfilter", eHeldValue::Filter, u""},
    {eEngineKind::File, u"afilter", eHeldValue::Filter, u""},
    {eEngineKind::Playlist, u"object::vfilter", eHeldValue::Filter, u""},
    {eEngineKind::Playlist, u"object::afilter", eHeldValue::Filter, u""},
    {eEngineKind::Playlist, u"vfilter", eHeldValue::Filter, u""},
    {eEngineKind::Playlist, u"afilter", eHeldValue::Filter, u""},
    {eEngineKind::Writer, u"vfilter", eHeldValue::Filter, u""},
};

// The writer's settings that hold the bound itself: the engine sets them with the roots.
constexpr std::pair<eEngineKind, std::u16string_view> kBoundKeys[] = {
    {eEngineKind::Writer, u"writer.refuse_links"},
    {eEngineKind::Writer, u"writer.write_roots"},
};

// The folder of the modules (bin/libs beside the program), where a module's relative names lead.
fs::path ModulesFolder() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path() / "libs";
}

// The settings as the object would hold them, in a tree of their own: the keys are then found in
// any spelling that the object takes for them.
XMLNodePtr SettingsTree(const TSettingPairs& settings) {
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  if (tree.IsEmpty()) throw std::bad_alloc();
  for (const auto& [key, value] : settings) {
    if (key.empty())
      tree.Peek()->PropsSetFromString(value.c_str());
    else
      XMLParse::PropsStringSet(tree.Peek(), key.c_str(), value.c_str(), true, false);
  }
  return tree;
}

void HeldValueCheck(const THeldKey& held, const std::u16string& value, const std::vector<std::u16string>& roots) {
  if (value.empty()) return;  // the object writes no file of its own choosing then
  if (held.value == eHeldValue::Target) return TargetRootsCheck(value, roots);
  if (held.value == eHeldValue::Filter) {
    for (const std::u16string& file : FilterWrittenFiles(value)) FileRootsCheck(file, roots);
    return;
  }
  fs::path file(win::PathToNative(value) + win::ToUtf8(held.made));
  if (held.value == eHeldValue::BesideModule && file.is_relative()) file = ModulesFolder() / file;
  FileRootsCheck(win::ToUtf16(file.string()), roots);
}

}  // namespace

void HeldSettingsCheck(eEngineKind kind, const TSettingPairs& settings) {
  const std::optional<std::vector<std::u16string>> roots = TTEC::GivenWriteRoots();
  if (!roots || settings.empty()) return;
  const XMLNodePtr tree = SettingsTree(settings);
  for (const auto& [boundKind, key] : kBoundKeys)
    if (boundKind == kind && XMLParse::PropsAttrHas(tree.Peek(), std::u16string(key).c_str()))
      throw std::runtime_error("Setting " + win::ToUtf8(key) +
                               " is held by the engine while CORVANE_ENGINE_WRITE_ROOTS is set");
  for (const THeldKey& held : kHeldKeys) {
    if (held.kind != kind) continue;
    CComBSTR value;
    BYTE found = 0;
    XMLParse::PropsGetStr(tree.Peek(), std::u16string(held.key).c_str(), value, nullptr, &found);
    if (found) HeldValueCheck(held, value.m_str ? std::u16string(value.m_str) : std::u16string(), *roots);
  }
}

void HeldPropSet(eEngineKind kind, IUnknown* object, const std::u16string& key, const std::u16string& value) {
  HeldSettingsCheck(kind, {{key, value}});
  TEngineServer::PropSet(object, key, value);
}

void HeldPropsSetPairs(eEngineKind kind, IUnknown* object, const std::u16string& params, const std::u16string& node) {
  HeldSettingsCheck(kind, NodePairs(params, node));
  PropsApplyPairs(object, params, node, false);
}

}  // namespace corvane::engine
