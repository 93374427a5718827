/*
 * Navigates and edits a tree in which types and options alternate: a type's "name" records its
 * chosen option, and the types inside that option form the next level. TypeResolve follows paths
 * such as "format::video" through those records; Select and GetSelected write them through Record,
 * which also makes the backup that OptionRestore needs. SetAll parses a line and applies the
 * format before the codecs, because the stream paths lead through the chosen format. GetAll goes
 * the other way and dumps the chosen options into a scratch tree. Even lookups can change the
 * tree, since RecordedOption removes a stale "name".
 */
#include "VxWriterConfig.h"

#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace WriterConfig {
namespace {
constexpr char kSource[] = "Objects\\VxWriter\\VxWriterConfig";
constexpr LPCWSTR kSchemes[] = {u"attributes_info", nullptr};
// Children of a type that are no options: the schemes and the stream metadata holders that
// ConfigSetAll hangs under the format type ("metadata", and "audio" holding one).
constexpr LPCWSTR kNotOptions[] = {u"attributes_info", u"metadata", u"audio", nullptr};
// Left out of the line form only; the XML form of GetAll still shows them.
constexpr LPCWSTR kLineSkipped[] = {u"qs_version", u"qs_impl", nullptr};
constexpr LPCWSTR kBackup = u"backup";
// Catalog information that stays out of the dump.
constexpr LPCWSTR kDumpSkipped[] = {u"id",      u"name",         u"capabilities", u"extensions", u"provider",
                                    u"network", u"video_codecs", u"audio_codecs", nullptr};

CComBSTR Text(CoXMLNode* node, LPCWSTR attr) {
  CComBSTR text;
  if (node) node->AttrTextGet(XMLName(attr), text);
  return text;
}
// A missing text on either side matches nothing, so two absent attributes do not count as equal.
bool SameText(const CComBSTR& a, LPCWSTR b) { return a.m_str && b && lstrcmpiW(a, b) == 0; }

CComBSTR ElementName(CoXMLNode* node) {
  CComBSTR name;
  node->NameGet(name, nullptr, true);
  return name;
}

// The element child named `name` (any case), not created.
XMLNodePtr ElementChild(CoXMLNode* node, LPCWSTR name) {
  // A null node counts as childless, so the result of a failed lookup can be passed straight in.
  const int count = node ? node->ChildCount() : 0;
  for (int i = 0; i < count; ++i) {
    XMLNodePtr child;
    if (!node->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
    if (SameText(ElementName(child.Peek()), name)) return child;
  }
  return XMLNodePtr();
}

// The option the type's "name" records; a name that no option carries is removed.
XMLNodePtr RecordedOption(CoXMLNode* type) {
  // Unlike SelectedOption this does not fall back to the first option, so a path ends at a type
  // whose choice has not been recorded yet.
  const CComBSTR selected = Text(type, u"name");
  if (!selected.Length()) return XMLNodePtr();
  const int count = OptionCount(type);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr option = OptionAt(type, i);
    if (!option.IsEmpty() && SameText(Text(option.Peek(), u"name"), selected)) return option;
  }
  static constexpr LPCWSTR kName[] = {u"name", nullptr};
  // With the stale name gone, the type counts as unselected, and the next GetSelected records its
  // first option.
  type->AttrRemove(kName);
  return XMLNodePtr();
}

// The type children of an option (or of the configuration root).
int TypeCount(CoXMLNode* node) { return XMLParse::ChildCountExcept(node, kSchemes); }
XMLNodePtr TypeAt(CoXMLNode* node, int index) { return XMLParse::ChildGetExcept(node, index, kSchemes); }

// Splits at "::" and gives at least one segment, so front() is valid for the callers.
// "format::video" is cut at 6, the prefix of 6 + 2 characters is removed, and the rest, "video",
// is the last segment.
std::vector<std::u16string> Segments(LPCWSTR path) {
  std::vector<std::u16string> segments;
  std::u16string_view rest(path ? path : u"");
  while (true) {
    const size_t cut = rest.find(u"::");
    segments.emplace_back(rest.substr(0, cut));
    if (cut == std::u16string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  return segments;
}

// The first segment: inside the recorded selections of the node's types first, then the node's own.
XMLNodePtr FirstTypeFind(CoXMLNode* node, LPCWSTR name) {
  // From the root, a bare "video" is thus found inside the recorded format option, just as
  // "format::video" would be. A match inside a selection hides a child of the same name directly
  // below `node`.
  const int count = TypeCount(node);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr type = TypeAt(node, i);
    XMLNodePtr option = type.IsEmpty() ? XMLNodePtr() : RecordedOption(type.Peek());
    XMLNodePtr found = option.IsEmpty() ? XMLNodePtr() : ElementChild(option.Peek(), name);
    if (!found.IsEmpty()) return found;
  }
  return ElementChild(node, name);
}

// Adds the types below `node` to the walk; stops once `index` is reached.
bool TypesWalk(CoXMLNode* node, const std::u16string& prefix, int& index, std::u16string* found) {
  // `index` is shared by reference over the whole recursion and drops by one for each type passed.
  // With "format" holding "video" and "audio", whose options have no types, index 2 falls to 1 at
  // "format" and to 0 at "video", so "audio" gives "format::audio". The walk also enters options
  // that are only the fallback; such a path resolves in TypeResolve once the outer types have a
  // recorded selection.
  const int count = TypeCount(node);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr type = TypeAt(node, i);
    if (type.IsEmpty()) continue;
    const std::u16string path = prefix.empty() ? std::u16string(ElementName(type.Peek()).m_str)
                                               : prefix + u"::" + ElementName(type.Peek()).m_str;
    if (found && index == 0) {
      *found = path;
      return true;
    }
    --index;
    XMLNodePtr option = SelectedOption(type.Peek());
    if (!option.IsEmpty() && TypesWalk(option.Peek(), path, index, found)) return true;
  }
  return false;
}

// Makes the option's backup on its first choice; whether it was made now.
bool BackupEnsure(CoXMLNode* option) {
  XMLNodePtr backup;
  // Only the first snapshot is kept. Renewing it on a later choice would store edited attributes
  // as the state to go back to.
  if (option->ObjectValGet(kBackup, backup) && !backup.IsEmpty()) return false;
  backup = XMLParse::XMLNodeNew(ElementName(option));
  if (backup.IsEmpty()) return false;
  CComBSTR value;
  // The snapshot holds the value text and the attributes but no children, so the types nested in
  // the option are not part of it.
  if (option->NodeValueGetStr(value) && value.Length()) backup.Peek()->NodeValueSetStr(value);
  option->AttributesCopyTo(backup.Peek(), eVxUT_ClearDest);
  option->ObjectValSet(kBackup, backup);
  return true;
}

// Records `option` as the selection of `type` and gives its name.
CComBSTR Record(CoXMLNode* type, CoXMLNode* option) {
  // The backup comes before the option is handed to the caller, who may change its attributes.
  BackupEnsure(option);
  const CComBSTR name = Text(option, u"name");
  type->AttrStringSet(XMLName(u"name"), name.m_str ? name.m_str : u"", true);
  VX_ASSERT_TEXT_AT(kSource, SameText(Text(type, u"name"), name.m_str ? name.m_str : u""),
                    "pType->AttrGet(\"name\") == bsName");
  return name;
}

// The node at a path of element names (not through selections), not created.
XMLNodePtr ElementPath(CoXMLNode* node, LPCWSTR path) {
  XMLNodePtr current(node);
  for (const std::u16string& segment : Segments(path)) {
    current = ElementChild(current.Peek(), segment.c_str());
    if (current.IsEmpty()) break;
  }
  return current;
}

// The same, creating what is missing.
XMLNodePtr ElementPathMake(CoXMLNode* node, LPCWSTR path) {
  XMLNodePtr current(node);
  for (const std::u16string& segment : Segments(path)) {
    XMLNodePtr next = ElementChild(current.Peek(), segment.c_str());
    // A failure gives an empty pointer, but the nodes already appended for earlier segments stay
    // in the tree.
    if (next.IsEmpty() &&
        (FAILED(CoXMLNode::CreateNamed(next, segment.c_str(), current.Peek())) || !current.Peek()->ChildAppend(next)))
      return XMLNodePtr();
    current = next;
  }
  return current;
}

// Copies the attributes of `from` onto the node at the element path `path` below `to` (created).
void AttributesCopyAt(CoXMLNode* from, CoXMLNode* to, LPCWSTR path) {
  // Leaving before ElementPathMake keeps a missing source from creating an empty target node, as
  // for a configuration without metadata in GetAll.
  if (!from || !to) return;
  XMLNodePtr target = ElementPathMake(to, path);
  if (!target.IsEmpty()) from->AttributesCopyTo(target.Peek(), eVxUT_Update);
}

// The first option of the type whose attribute `attr` equals `value` (any case).
XMLNodePtr OptionFind(CoXMLNode* type, LPCWSTR attr, LPCWSTR value) {
  const int count = OptionCount(type);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr option = OptionAt(type, i);
    if (!option.IsEmpty() && SameText(Text(option.Peek(), attr), value)) return option;
  }
  return XMLNodePtr();
}

// The format value of a line, after the protocol rule: when the first format option of that
// protocol has the given id, its name stands for it, so the selection finds that option.
CComBSTR FormatValue(CoXMLNode* node, CoXMLNode* line) {
  CComBSTR format = Text(line, u"format");
  const CComBSTR protocol = Text(line, u"protocol");
  if (!protocol.Length()) return format;
  // Several options may share an id, and Select takes the first one. Say option A has id "ts", and
  // a later option B has id "ts", protocol "srt" and name "TS over SRT". A line with format "ts"
  // and protocol "srt" then yields "TS over SRT", which leads Select to B, while plain "ts" would
  // choose A.
  XMLNodePtr type = TypeResolve(node, u"format");
  if (VX_ASSERT_TEXT_AT(kSource, !type.IsEmpty(), "pFormat") != 1 || type.IsEmpty()) return format;
  const int count = OptionCount(type.Peek());
  for (int i = 0; i < count; ++i) {
    XMLNodePtr option = OptionAt(type.Peek(), i);
    if (option.IsEmpty() || !SameText(Text(option.Peek(), u"protocol"), protocol)) continue;
    const CComBSTR id = Text(option.Peek(), u"id");
    // The id is compared with case here, unlike the protocol. Only the first option of the
    // protocol is looked at, whether its id fits or not.
    if (id.m_str && format.m_str && lstrcmpW(id, format) == 0) format = Text(option.Peek(), u"name");
    break;
  }
  return format;
}

// Chooses the option of the type at `path` (by `value`, else the selection), restores it with
// `reset` and sets the attributes of `values` on it.
void OptionApply(CoXMLNode* node, LPCWSTR path, LPCWSTR value, bool reset, CoXMLNode* values) {
  XMLNodePtr option;
  CComBSTR name;
  // Both calls record the selection and make the backup, so the restore below has one to work
  // from. An empty value keeps the current choice, or takes the first option when there is none.
  const HRESULT hr = value && *value ? Select(node, path, value, option) : GetSelected(node, path, name, option);
  if (FAILED(hr) || option.IsEmpty()) return;
  // The restore has to come before the copy, or it would wipe the values just set.
  if (reset) OptionRestore(option.Peek());
  values->AttributesCopyTo(option.Peek(), eVxUT_Update);
}

}  // namespace

XMLNodePtr FormatOptionOfProtocol(CoXMLNode* node, LPCWSTR protocol) {
  // Only looks the option up; unlike Select it records no selection and makes no backup.
  const XMLNodePtr type = TypeResolve(node, u"format");
  return type.IsEmpty() ? XMLNodePtr() : OptionFind(type.Peek(), u"protocol", protocol);
}

int OptionCount(CoXMLNode* type) { return XMLParse::ChildCountExcept(type, kNotOptions); }
XMLNodePtr OptionAt(CoXMLNode* type, int index) { return XMLParse::ChildGetExcept(type, index, kNotOptions); }

XMLNodePtr SelectedOption(CoXMLNode* type) {
  if (!type) return XMLNodePtr();
  const CComBSTR selected = Text(type, u"name");
  const int count = OptionCount(type);
  // Without a recorded name the loop does not run at all. A name that fits no option also ends at
  // the first option but is left in place, as this function changes nothing.
  for (int i = 0; selected.Length() && i < count; ++i) {
    XMLNodePtr option = OptionAt(type, i);
    if (!option.IsEmpty() && SameText(Text(option.Peek(), u"name"), selected)) return option;
  }
  return OptionAt(type, 0);
}

XMLNodePtr TypeResolve(CoXMLNode* node, LPCWSTR path) {
  if (!node || !path || !*path) return XMLNodePtr();
  const std::vector<std::u16string> segments = Segments(path);
  XMLNodePtr type = FirstTypeFind(node, segments.front().c_str());
  for (size_t i = 1; i < segments.size() && !type.IsEmpty(); ++i) {
    // Only the first segment may be found inside another type's selection; each later one must be
    // a direct child of the recorded option before it.
    XMLNodePtr option = RecordedOption(type.Peek());
    type = option.IsEmpty() ? XMLNodePtr() : ElementChild(option.Peek(), segments[i].c_str());
  }
  return type;
}

int TypesCount(CoXMLNode* node) {
  int count = 0;
  const int types = TypeCount(node);
  for (int i = 0; i < types; ++i) {
    XMLNodePtr type = TypeAt(node, i);
    if (type.IsEmpty()) continue;
    XMLNodePtr option = SelectedOption(type.Peek());
    // Has to follow the same steps as TypesWalk, so that the indexes 0 to count - 1 are those
    // TypePathAt can reach. A format whose chosen option holds "video" and "audio" counts 1 + 2 =
    // 3 if their options hold no types.
    count += 1 + (option.IsEmpty() ? 0 : TypesCount(option.Peek()));
  }
  return count;
}

bool TypePathAt(CoXMLNode* node, int index, std::u16string& path) {
  // Counting down from a negative index would never reach 0.
  if (index < 0) return false;
  return TypesWalk(node, std::u16string(), index, &path);
}

HRESULT GetSelected(CoXMLNode* node, LPCWSTR path, CComBSTR& name, XMLNodePtr& option) {
  XMLNodePtr type = TypeResolve(node, path);
  if (type.IsEmpty()) return kTypeNotFound;
  option = SelectedOption(type.Peek());
  if (option.IsEmpty()) return kNoOptions;
  // This getter writes: a fallback to the first option becomes the recorded choice, after which
  // paths through this type can resolve.
  name = Record(type.Peek(), option.Peek());
  return S_OK;
}

HRESULT Select(CoXMLNode* node, LPCWSTR path, LPCWSTR value, XMLNodePtr& option) {
  XMLNodePtr type = TypeResolve(node, path);
  if (type.IsEmpty()) return kTypeNotFound;
  const LPCWSTR wanted = value ? value : u"";
  // All ids are tried before any name, so a later option with a fitting id beats an earlier one
  // with a fitting name. When neither fits, a valid earlier selection stays.
  option = OptionFind(type.Peek(), u"id", wanted);
  if (option.IsEmpty()) option = OptionFind(type.Peek(), u"name", wanted);
  if (option.IsEmpty()) return kNoOption;
  Record(type.Peek(), option.Peek());
  return S_OK;
}

void OptionRestore(CoXMLNode* option) {
  XMLNodePtr backup;
  if (!option->ObjectValGet(kBackup, backup) || backup.IsEmpty()) {
    // No backup means the option was never chosen, so its present attributes become the backup and
    // there is nothing to put back. The assertion expects callers to have chosen the option
    // before.
    const bool made = BackupEnsure(option);
    VX_ASSERT_TEXT_AT(kSource, !made, "!bNew");
    return;
  }
  // Clearing the destination also drops attributes that were added since the backup. Nested types
  // keep their state.
  backup.Peek()->AttributesCopyTo(option, eVxUT_ClearDest);
}

void Dump(CoXMLNode* node, CoXMLNode* target) {
  if (!node || !target) return;
  const CComBSTR id = Text(node, u"id");
  // Options that CatalogFormatsMerge adds are elements named "format", so an id "mp4" is dumped as
  // format="mp4", the key SetAll reads. It is written before the copy below, which only adds what
  // is lacking.
  if (id.m_str) target->AttrStringSet(XMLName(ElementName(node)), id, true);
  node->AttributesCopyTo(target, eVxUT_AddNew, nullptr, kDumpSkipped);
  const int count = TypeCount(node);
  for (int i = 0; i < count; ++i) {
    XMLNodePtr type = TypeAt(node, i);
    XMLNodePtr sub = type.IsEmpty() ? XMLNodePtr() : ElementPathMake(target, ElementName(type.Peek()));
    if (sub.IsEmpty()) continue;
    XMLNodePtr option = SelectedOption(type.Peek());
    if (!option.IsEmpty()) Dump(option.Peek(), sub.Peek());
  }
}

XMLNodePtr Descend(XMLNodePtr node) {
  // Skips empty wrapper levels: a root dump without attributes whose only child is "format" gives
  // that child, so the format's keys stand at the top level.
  while (!node.IsEmpty() && !node.Peek()->HasAttributes() && XMLParse::ChildCountExcept(node.Peek(), nullptr) == 1) {
    XMLNodePtr child = XMLParse::ChildGetExcept(node.Peek(), 0, nullptr);
    if (child.IsEmpty()) break;
    node = child;
  }
  return node;
}

std::u16string GetAll(CoXMLNode* node, bool line) {
  XMLNodePtr dump = XMLParse::XMLNodeNew(ElementName(node));
  if (dump.IsEmpty()) return std::u16string();
  Dump(node, dump.Peek());
  XMLNodePtr result = Descend(dump);
  // The metadata hangs under the format type itself, not under an option, so Dump does not reach
  // it and it is copied separately.
  for (LPCWSTR path : {u"metadata", u"audio::metadata"})
    AttributesCopyAt(ElementPath(node, (std::u16string(u"format::") + path).c_str()).Peek(), result.Peek(), path);
  if (VxLogIsOpen()) XMLParse::Debug_XML(0, XMLNodePtr(result).Detach(), u"ConfigGetAll");
  if (line) return XMLParse::AttributesSaveTree(result.Peek(), kLineSkipped);
  CComBSTR xml;
  result.Peek()->NodeSaveXML(&xml);
  return xml.m_str ? xml.m_str : u"";
}

HRESULT SetAll(CoXMLNode* node, LPCWSTR text, const char* traceFunction) {
  VX_TRACE_AT(kSource, eVxLL_Info, traceFunction, u"(%ws)", text ? text : u"");
  if (!text || !*text) return S_FALSE;
  XMLNodePtr line = XMLParse::XMLNodeNew(u"format");
  if (line.IsEmpty()) return E_OUTOFMEMORY;
  static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(line.Peek())
      ->AttributesMultipleSet(text, nullptr, false, eVxUT_Update, true);
  const bool reset = XMLParse::PropsBoolGet(line.Peek(), u"reset_options", FALSE) != 0;
  static constexpr LPCWSTR kReset[] = {u"reset_options", nullptr};
  // Removed once read, or OptionApply would copy it onto the format option like an ordinary
  // setting.
  line.Peek()->AttrRemove(kReset);

  OptionApply(node, u"format", FormatValue(node, line.Peek()), reset, line.Peek());
  for (LPCWSTR stream : {u"video", u"audio"}) {
    XMLNodePtr values = ElementChild(line.Peek(), stream);
    // A stream without keys in the line is left alone, even when a reset was asked for.
    if (values.IsEmpty()) continue;
    const std::u16string path = std::u16string(u"format::") + stream;
    OptionApply(node, path.c_str(), Text(values.Peek(), u"codec"), reset, values.Peek());
  }
  // Stored by element path at the format type, so the metadata outlasts a change of the format
  // option. kNotOptions keeps these nodes from being counted as options.
  for (LPCWSTR path : {u"audio::metadata", u"metadata"}) {
    XMLNodePtr metadata = ElementPath(line.Peek(), path);
    if (!metadata.IsEmpty()) AttributesCopyAt(metadata.Peek(), node, (std::u16string(u"format::") + path).c_str());
  }
  // Says that the line was worked through, not that its values were found: OptionApply passes over
  // a value that fits no option.
  return S_OK;
}

}  // namespace WriterConfig
