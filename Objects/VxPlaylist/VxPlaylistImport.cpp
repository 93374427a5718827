// The playout-list import: a document whose root is "kxplayout" becomes a playlist document of
// "file" and "command" elements before it loads. Its "files" list holds file entries (copied with
// their video, audio, user properties and cue points) and one-line "item" instructions (pause,
// CG, loop, stop, ...); a "break" cue point plays a sublist, the entries after a marker entry
// whose text is the sublist's name up to the next "END-LIST".
#include <algorithm>
#include <vector>

#include "Base/VxLog.h"
#include "CoVxPlaylist.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"

namespace {
constexpr char kSource[] = "VxPlaylistImport.cpp";
using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

LPCWSTR NameOf(CoXMLNode* node) {
  LPCWSTR name = node->NameRef(true);
  return name ? name : u"";
}

bool NameIs(CoXMLNode* node, LPCWSTR name) { return _wcsicmp(NameOf(node), name) == 0; }

// The first element child called `name` (any case); empty when none.
XMLNodePtr ChildNamed(const XMLNodePtr& node, LPCWSTR name) {
  for (int i = 0; i < node.Peek()->ChildCount(); ++i) {
    XMLNodePtr child;
    if (node.Peek()->ChildAt(i, child) && !child.IsEmpty() && !child.Peek()->IsText() && NameIs(child.Peek(), name))
      return child;
  }
  return {};
}

XMLNodePtr Append(const XMLNodePtr& parent, LPCWSTR name) {
  XMLNodePtr child;
  if (FAILED(CoXMLNode::CreateNamed(child, name, parent.Peek())) || child.IsEmpty()) throw E_OUTOFMEMORY;
  parent.Peek()->ChildAppend(child);
  return child;
}

std::u16string TextOf(CoXMLNode* node) {
  CComBSTR value;
  node->NodeValueGetStr(value);
  return value.m_str ? std::u16string(value.m_str) : std::u16string();
}

// The pairs of an attribute line as attributes of `node`; false when the line gave none.
bool AttributeLineApply(const XMLNodePtr& node, const std::u16string& line) {
  const int before = node.Peek()->AttrCount();
  XMLParse::XMLHeld<CoXMLNode> held(node);
  static_cast<XMLNodeBase*>(held.get())->AttributesMultipleSet(line.c_str(), nullptr, false, eVxUT_Update, false);
  return node.Peek()->AttrCount() > before;
}

// The command text of an item keyword; empty for an unknown keyword.
std::u16string CommandOf(const std::u16string& keyword) {
  const LPCWSTR k = keyword.c_str();
  for (LPCWSTR same : {u"CG", u"LOOP", u"STOP"})
    if (_wcsicmp(k, same) == 0) return keyword;
  for (LPCWSTR pause : {u"PAUSE", u"PAUSE-NEXT", u"CUE-IN"})
    if (_wcsicmp(k, pause) == 0) return u"pause";
  for (LPCWSTR out : {u"PAUSE-OUT", u"PAUSE-LAST", u"CUE-OUT"})
    if (_wcsicmp(k, out) == 0) return u"pause-out";
  return {};
}

double TimeOf(CoXMLNode* node) {
  CComBSTR text;
  if (!node->AttrTextGet(u"time", text) || !text.m_str) return 0;
  return wcstod(text.m_str, nullptr);
}

void TimeToBreakPos(CoXMLNode* element, double time) {
  element->AttrDoubleSet(u"break_pos", time, true);
  const LPCWSTR remove[] = {u"time", nullptr};
  element->AttrRemove(remove);
}

// The sublists being converted, outermost first, by the position where each begins: a break that
// plays one of them again would convert without end.
using OpenSublists = std::vector<LONG>;

// A sublist that plays itself, directly or through other sublists; the document is refused.
struct SublistCycle {
  std::u16string name;
};

void BreaksImport(const XMLNodePtr& breaks, const XMLNodePtr& target, const XMLNodePtr& files, OpenSublists& open);

// Converts the entries of `source` from `start` into children of `target` up to the first
// "END-LIST"; the elements made are appended to `created` when given. The count made.
LONG ItemsImport(const XMLNodePtr& source, LONG start, const XMLNodePtr& target, std::vector<XMLNodePtr>* created,
                 OpenSublists& open) {
  LONG count = 0;
  for (int i = start; i < source.Peek()->ChildCount(); ++i) {
    XMLNodePtr entry;
    if (!source.Peek()->ChildAt(i, entry) || entry.IsEmpty() || entry.Peek()->IsText()) continue;
    XMLNodePtr made;
    if (NameIs(entry.Peek(), u"file")) {
      made = Append(target, u"file");
      const std::u16string text = TextOf(entry.Peek());
      if (!text.empty()) made.Peek()->NodeValueSetStr(text.c_str());
      entry.Peek()->AttributesCopyTo(made.Peek(), eVxUT_Update);
      // The entry names its media by its text; the file element reads its "path".
      CComBSTR path;
      if (!text.empty() && !made.Peek()->AttrTextGet(u"path", path)) made.Peek()->AttrStringSet(u"path", text.c_str(), true);
      for (LPCWSTR part : {u"video", u"audio"})
        if (XMLNodePtr from = ChildNamed(entry, part); !from.IsEmpty())
          from.Peek()->CopyTo(Append(made, part).Peek(), false, eVxUT_ClearDest);
      if (XMLNodePtr user = ChildNamed(entry, u"user-props"); !user.IsEmpty())
        user.Peek()->CopyTo(Append(Append(made, u"mitem_props"), u"cg").Peek(), false, eVxUT_ClearDest);
      if (XMLNodePtr breaks = ChildNamed(entry, u"breaks"); !breaks.IsEmpty()) {
        XMLNodePtr into = ChildNamed(made, u"breaks");
        BreaksImport(breaks, into.IsEmpty() ? Append(made, u"breaks") : into, source, open);
      }
    } else if (NameIs(entry.Peek(), u"item")) {
      const std::u16string text = TextOf(entry.Peek());
      const size_t blank = text.find(u' ');
      if (blank == std::u16string::npos) {
        if (_wcsicmp(text.c_str(), u"END-LIST") == 0) break;
        continue;
      }
      const std::u16string command = CommandOf(text.substr(0, blank));
      if (command.empty()) continue;
      const size_t from = text.find_first_not_of(u' ', blank);
      const std::u16string argument = from == std::u16string::npos ? std::u16string() : text.substr(from);
      made = Append(target, u"command");
      // An entry without an argument gives its command without attributes.
      if (!argument.empty() && !AttributeLineApply(made, argument))
        made.Peek()->AttrStringSet(u"param", argument.c_str(), true);
      made.Peek()->NodeValueSetStr(command.c_str());
    } else {
      continue;
    }
    ++count;
    if (created) created->push_back(made);
  }
  return count;
}

void BreaksImport(const XMLNodePtr& breaks, const XMLNodePtr& target, const XMLNodePtr& files, OpenSublists& open) {
  for (int i = 0; i < breaks.Peek()->ChildCount(); ++i) {
    XMLNodePtr cue;
    if (!breaks.Peek()->ChildAt(i, cue) || cue.IsEmpty() || cue.Peek()->IsText()) continue;
    if (NameIs(cue.Peek(), u"cg")) {
      XMLNodePtr command = Append(target, u"command");
      cue.Peek()->CopyTo(command.Peek(), false, eVxUT_ClearDest);
      TimeToBreakPos(command.Peek(), TimeOf(cue.Peek()));
      command.Peek()->NodeValueSetStr(u"cg");
    } else if (NameIs(cue.Peek(), u"break")) {
      CComBSTR sublist;
      cue.Peek()->AttrTextGet(u"sublist", sublist);
      const LONG at = CCoVxPlaylist::ChildIndexByValue_I(files, sublist.m_str);
      if (at < 0) continue;
      if (std::find(open.begin(), open.end(), at) != open.end()) throw SublistCycle{std::u16string(sublist.m_str)};
      std::vector<XMLNodePtr> made;
      open.push_back(at);
      ItemsImport(files, at, target, &made, open);
      open.pop_back();
      const std::u16string text = TextOf(cue.Peek());
      for (const XMLNodePtr& element : made) {
        if (!text.empty()) element.Peek()->NodeValueSetStr(text.c_str());
        cue.Peek()->AttributesCopyTo(element.Peek(), eVxUT_Update);
        TimeToBreakPos(element.Peek(), TimeOf(cue.Peek()));
      }
    }
  }
}
}  // namespace

LONG CCoVxPlaylist::ChildIndexByValue_I(const XMLNodePtr& node, LPCWSTR text) {
  if (!text || node.IsEmpty()) return -1;
  for (int i = 0; i < node.Peek()->ChildCount(); ++i) {
    XMLNodePtr child;
    if (!node.Peek()->ChildAt(i, child) || child.IsEmpty() || child.Peek()->IsText()) continue;
    if (_wcsicmp(TextOf(child.Peek()).c_str(), text) == 0) return i + 1;
  }
  return -1;
}

XMLNodePtr CCoVxPlaylist::PlayoutListImport_I(const XMLNodePtr& root, const XMLNodePtr& target) {
  if (root.IsEmpty() || target.IsEmpty() || !NameIs(root.Peek(), u"kxplayout")) return root;
  const XMLNodePtr files = ChildNamed(root, u"files");
  if (files.IsEmpty()) return root;
  OpenSublists open;
  try {
    ItemsImport(files, 0, target, nullptr, open);
  } catch (HRESULT) {
    // Out of memory: what was converted loads.
  } catch (const SublistCycle& cycle) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxPlaylist::PlayoutListImport_I",
                u"###Err### CCoVxPlaylist::PlayoutListImport_I() - sublist '%ws' plays itself: playout list refused\n",
                cycle.name.c_str());
    return {};
  }
  return target;
}
