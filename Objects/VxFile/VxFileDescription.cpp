#include "VxFileDescription.h"

#include <cwctype>

#include "Base/VxColors.h"
#include "Base/VxPathText.h"
#include "Base/VxPropsXML.h"
#include "Helpers/VxTimecode.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace {

using Text = std::u16string;

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

// A colour source or colour bars: never a file beside the description.
bool IsGeneratedPicture(const Text& path) {
  const size_t slash = path.find_last_of(u"/\\");
  const Text name = slash == Text::npos ? path : path.substr(slash + 1);
  if (name.find(u'.') == Text::npos) {
    Text lower = name;
    for (char16_t& c : lower) c = corvane::win::AsciiLower(c);
    if (lower.find(u"colorbars") != Text::npos) return true;
  }
  return !path.empty() && ColorFromName(path.c_str(), 0) == ColorFromName(path.c_str(), 0xFFFFFFFF);
}

Text Attr(const XMLNodePtr& node, LPCWSTR name, bool* found = nullptr) {
  CComBSTR out;
  BYTE had = 0;
  PropsGetStr(node, name, out, nullptr, &had);
  if (found) *found = had != 0;
  return out.m_str ? out.m_str : u"";
}

}  // namespace

const LPCWSTR kVxFileUnsavedObjectKeys[] = {u"device_sharing",      u"external_process",        u"external_access",
                                            u"on_frame.sync",       u"on_frame.data",           u"on_event.sync",
                                            u"events.use_window",   u"preview.pull",            u"watch_dog.lock_maxtime",
                                            u"watch_dog.check_time", u"watch_dog.frameget_maxtime", nullptr};

bool VxFileIsUrl(LPCWSTR path) { return StrIsURL(path, eStrUrl_Scheme); }

bool VxFileIsAbsolute(LPCWSTR path) { return StrIsURL(path, eStrUrl_Path); }

Text VxFileRelativePath(const Text& media, LPCWSTR descriptionPath, bool rootCounts) {
  if (!descriptionPath || !(VxFileIsAbsolute(descriptionPath) || VxFileIsUrl(descriptionPath))) return media;
  const Text description = descriptionPath;
  size_t common = 0;
  while (common < media.size() && common < description.size() && media[common] == description[common]) ++common;
  // The last separator inside the common beginning, the first character excluded unless the root
  // folder counts and both are paths of this platform's file system.
  const size_t lowest = rootCounts && description[0] == u'/' && !media.empty() && media[0] == u'/' ? 0 : 1;
  size_t folder = Text::npos;
  for (size_t i = common; i-- > lowest;)
    if (IsSeparator(media[i])) {
      folder = i;
      break;
    }
  if (folder == Text::npos) return media;
  // One step up per folder, written with the separator the description path uses.
  const Text up = description[folder] == u'/' ? u"../" : u"..\\";
  Text relative;
  for (size_t i = folder + 1; i < description.size(); ++i)
    if (IsSeparator(description[i])) relative += up;
  return relative + media.substr(folder + 1);
}

Text VxFileResolvePath(const Text& stored, LPCWSTR descriptionPath) {
  if (!descriptionPath || !*descriptionPath || IsGeneratedPicture(stored) || VxFileIsUrl(stored.c_str()) ||
      VxFileIsAbsolute(stored.c_str()))
    return stored;
  if (!VxFileIsAbsolute(descriptionPath) && !VxFileIsUrl(descriptionPath)) return stored;
  size_t at = 0;
  while (at < stored.size() && IsSeparator(stored[at])) ++at;
  if (at == stored.size()) return stored;
  size_t ups = 0;
  while (stored.compare(at, 3, u"..\\") == 0 || stored.compare(at, 3, u"../") == 0) {
    at += 3;
    ++ups;
  }
  if (at == stored.size()) return stored;
  // The (ups + 1)-th separator from the end of the description path, its first character excluded.
  const Text description = descriptionPath;
  size_t met = 0, folder = Text::npos;
  for (size_t i = description.size(); i-- > 1;) {
    if (!IsSeparator(description[i])) continue;
    if (++met == ups + 1) {
      folder = i;
      break;
    }
  }
  if (folder == Text::npos) return stored;
  return description.substr(0, folder + 1) + stored.substr(at);
}

void VxFileDescriptionSave(const VxFileNodes& nodes, const VxFileDescriptionSource& source, const XMLNodePtr& description) {
  CoXMLNode* target = description.Peek();
  if (!target || nodes.file.IsEmpty()) return;
  target->Clear();
  nodes.file.Peek()->CopyTo(target, false, eVxUT_Update);
  // What the save writes itself goes after the file's settings, in the same order however the
  // file node came to hold it (a loaded description leaves its object name there).
  const LPCWSTR written[] = {u"in", u"out", u"path", u"loop", u"object_name", nullptr};
  target->AttrRemove(written);

  const Text path = VxFileRelativePath(source.path, source.descriptionPath);
  target->AttrStringSet(u"path", path.c_str(), true);
  target->AttrBoolSet(u"loop", PropsBoolGet(nodes.root, u"loop", 0) != 0, true);

  XMLNodePtr holder = description;
  if (source.overrideVideo) VidPropsToNode(holder, &*source.overrideVideo, true);
  if (source.inputVideo) {
    XMLNodePtr video;
    if (target->NodeGetByPath(video, u"video", true) && !video.IsEmpty()) VidPropsToNode(video, &*source.inputVideo, false);
  }

  XMLNodePtr object;
  if (target->NodeGetByPath(object, u"object", true) && !object.IsEmpty() && !nodes.object.IsEmpty()) {
    object.Peek()->AttrRemove();
    nodes.object.Peek()->AttributesCopyTo(object.Peek(), eVxUT_Update, nullptr, kVxFileUnsavedObjectKeys);
  }
  if (!source.objectName.empty()) target->AttrStringSet(u"object_name", source.objectName.c_str(), true);

  if (source.timecodes) {
    if (!source.tcOut.empty()) target->AttrStringSet(u"tc_out", source.tcOut.c_str(), true);
    target->AttrStringSet(u"tc_in", source.tcIn.c_str(), true);
    if (!source.tcStart.empty()) target->AttrStringSet(u"tc_start", source.tcStart.c_str(), true);
    return;
  }
  if (source.out > source.in || source.out < 0) target->AttrDoubleSet(u"out", source.out, true);
  target->AttrDoubleSet(u"in", source.in, true);
}

HRESULT VxFileDescriptionLoad(const VxFileNodes& nodes, const XMLNodePtr& description, LPCWSTR descriptionPath,
                              Text& openPath) {
  bool found = false;
  const Text stored = Attr(description, u"path", &found);
  if (!found) return E_INVALIDARG;
  openPath = VxFileResolvePath(stored, descriptionPath);
  XMLNodePtr object;
  if (!description.IsEmpty() && description.Peek()->NodeGetByPath(object, u"object", false) && !object.IsEmpty() &&
      !nodes.object.IsEmpty())
    object.Peek()->AttributesCopyTo(nodes.object.Peek(), eVxUT_Update, nullptr, kVxFileUnsavedObjectKeys);
  return S_OK;
}

void VxFileTimecodesToSeconds(const XMLNodePtr& parameters, double rate) {
  if (parameters.IsEmpty()) return;
  if (rate <= 0) rate = 25.0;
  for (LPCWSTR key : {u"in", u"out", u"duration"}) {
    const Text text = Attr(parameters, key);
    if (text.find(u':') == Text::npos) continue;
    const double seconds = static_cast<double>(VxTimecode::TimeFromString(text.c_str(), rate)) / 10000000.0;
    parameters.Peek()->AttrDoubleSet(key, seconds, true);
  }
}
