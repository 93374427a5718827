// The text forms of XMLNodeImpl: the one-line attribute list (writer and reader) and the XML
// writer and parser. Included only by the sources that instantiate the node templates.
#pragma once
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "XML/XMLCharScan.h"
#include "XML/XMLNode.h"
#include "windows.h"

namespace XMLParse {

namespace XMLNodeTextDetail {

// The object a smart pointer holds, without keeping a reference: valid while the pointer holds it.
template <class P>
auto RawOf(const P& pointer) {
  auto* object = pointer.Get();
  if (object) object->Release();
  return object;
}

// The open elements of the writer and the parser, innermost last, each marked `counted` when it
// holds a reference to its `node`: the references go on every way out.
template <class Open>
struct OpenReferences {
  std::vector<Open>& open;
  ~OpenReferences() {
    for (Open& element : open)
      if (element.counted) element.node->Release();
  }
};

inline void Tabs(XMLWriteBuffer& out, int level) {
  if (level > 64) level = 64;
  if (level > 0) out.append(static_cast<size_t>(level), u'\t');
}

// Blank ends of a run of character data: tabs, line breaks and U+FDEF and up (spaces stay).
inline bool IsTrimmed(char16_t c) { return c == 9 || c == 10 || c == 13 || c >= 0xFDEF; }

// The tag's name as the parser keys it, into `name`: lower case, except a CDATA opening, kept as
// written.
inline void TagNameInto(const XMLTagSpan& tag, std::u16string& name) {
  name.assign(tag.pName, static_cast<size_t>(tag.nNameLen));
  if (tag.nKind == eXMLTag_CData) return;
  // ASCII letters, up to a terminator inside the name (as CharLowerW lowers).
  for (char16_t& c : name) {
    if (!c) break;
    c = corvane::win::AsciiLower(c);
  }
}

// Whether the tag's name, as TagNameInto keys it, is the `length` characters at `name`: compared
// on the fly, without a copy.
inline bool TagNameIs(const XMLTagSpan& tag, const char16_t* name, size_t length) {
  if (static_cast<size_t>(tag.nNameLen) != length) return false;
  bool lowering = tag.nKind != eXMLTag_CData;
  for (size_t i = 0; i < length; ++i) {
    char16_t c = tag.pName[i];
    if (!c) lowering = false;
    if (lowering) c = corvane::win::AsciiLower(c);
    if (c != name[i]) return false;
  }
  return true;
}

// The size of the text blocks the parser stores its nodes and their texts in.
inline constexpr size_t kTextBlockBytes = XMLTextBlock::kParserBytes;

// The most a new element's texts take of a block: its name, and the attribute names and values,
// disjoint pieces of the attribute text, one pair per equals sign (`pairs`, as AttrPairsBound
// counts them: the texts of pairs beyond its limit may go to the heap).
inline size_t ElementTextsBound(size_t nameLen, size_t contentLen, int pairs) {
  return XMLTextBlock::Needed(nameLen) + 2 * contentLen + 2 * XMLTextBlock::Needed(0) * static_cast<size_t>(pairs);
}

// How many attributes a node makes room for at once: one per equals sign of the text, at most 64.
inline int AttrPairsBound(LPCWSTR text, LPCWSTR limit) { return static_cast<int>(XMLCountChar(text, limit, u'=', 64)); }

// The blocks give memory at 8-byte alignment, which the lent tables' entries need at most.
static_assert(alignof(CStrMapKey) <= 8 && alignof(XMLAttrSlot) <= 8, "table entries in a text block");

// What the 8-byte alignment of a node and its two tables may add to their sizes in a block whose
// texts leave it at 4-byte alignment.
inline constexpr size_t kAlignmentSlack = 3 * 4;

// The block the parser fills: it takes the references of the nodes that may fit in it ahead, in
// one step, and gives back those left when it moves on to the next block or ends.
class FillingBlock {
 public:
  FillingBlock() = default;
  FillingBlock(const FillingBlock&) = delete;
  FillingBlock& operator=(const FillingBlock&) = delete;
  ~FillingBlock() { Finish(); }
  XMLTextBlock* Get() const { return m_Ref.Get(); }
  // A new block of at least `bytes`, for nodes of `nodeBytes` each (and their texts); none when
  // memory is refused.
  void Start(size_t bytes, size_t nodeBytes) {
    Finish();
    m_Ref = XMLTextBlockRef::Adopt(XMLTextBlock::Create(bytes));
    if (XMLTextBlock* block = m_Ref.Get()) block->Prepay(static_cast<long>(block->Room() / nodeBytes));
  }

 private:
  void Finish() {
    if (XMLTextBlock* block = m_Ref.Get()) block->ReturnPrepaid();
  }
  XMLTextBlockRef m_Ref;
};

// How many children an element the parser opens has room for in its block.
inline constexpr int kFirstChildren = 4;

// The room of a parse's first block: the parser's size for a long text, else about what a text of
// that many tags and characters makes (a node a tag, with its tables and texts), so that a short text
// parsed on its own many times over (one cell of a table after the other) keeps no block of the
// parser's size for its node or two. A later node that does not fit starts a block of its own.
template <class TNodesMap, class TAttributesMap>
size_t FirstBlockBytes(LPCWSTR text, LPCWSTR limit, size_t nodeBytes) {
  const size_t chars = static_cast<size_t>(limit - text), textBytes = 4 * chars;
  if (textBytes >= kTextBlockBytes) return kTextBlockBytes;
  const size_t perNode = nodeBytes + TNodesMap::StorageBytes(kFirstChildren) + TAttributesMap::StorageBytes(1) +
                         2 * kAlignmentSlack;
  const size_t tags = XMLCountChar(text, limit, u'<', kTextBlockBytes / perNode + 1);
  return std::min(kTextBlockBytes, std::max<size_t>(tags, 1) * perNode + textBytes);
}

// A tag that would make an element whose name the writer cannot write back: the parser passes
// over it as over a tag without a name.
inline bool TagRefused(const XMLTagSpan& tag) {
  return (tag.nKind == eXMLTag_Empty || tag.nKind == eXMLTag_Opening) && !XMLElementNameWritable(tag.pName, tag.nNameLen);
}

// A named tag that the end of the text cuts before its ">" (character data may run to the end): the
// text stops inside markup, so it is refused rather than read as a complete element.
inline bool TagCutOff(const XMLTagSpan& tag) {
  return tag.bCut && tag.nKind != eXMLTag_CData && tag.nKind != eXMLTag_Skipped;
}

}  // namespace XMLNodeTextDetail

// ---- the attribute line ----

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttributesWrite(XMLWriteBuffer& out, bool terminate, LPCWSTR separator,
                                                   bool xmlEscapes) {
  // One snapshot of the attributes: the lock is held for all pairs.
  CRWSynchroLock lock(AttrLockPtr(), false);
  return AttributesWriteLocked(out, terminate, separator, xmlEscapes);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttributesWrite(XMLOut& out, bool terminate, LPCWSTR separator, bool xmlEscapes) {
  XMLWriteBuffer written;
  const bool none = AttributesWrite(written, terminate, separator, xmlEscapes);
  out.append(written.data(), written.size());
  return none;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttributesWriteLocked(XMLWriteBuffer& out, bool terminate, LPCWSTR separator,
                                                         bool xmlEscapes) {
  if (!separator) separator = u" ";
  const size_t separatorLength = std::char_traits<char16_t>::length(separator);
  try {
    bool first = true;
    if (const LPCWSTR key = RenamedByKey()) {
      out.push_back(u' ');
      out.append(key);
      out.push_back(u'=');
      XMLWriteQuoted(out, NameRefLocked(false), xmlEscapes);
      first = false;
    }
    const int count = m_mapAttributes.GetSize();
    for (int i = 0; i < count; ++i) {
      const BSTR key = m_mapAttributes.GetKeyAt(i).m_str;
      XMLAttrSlot& slot = m_mapAttributes.GetValueAt(i);
      // In XML a name that would not read back as written is left out with its value.
      if (xmlEscapes && !slot.NameWritable()) continue;
      if (first)
        out.push_back(u' ');
      else
        out.append(separator, separatorLength);
      first = false;
      // A name is written up to a zero in it.
      if (key) out.append(key, std::char_traits<char16_t>::length(key));
      out.push_back(u'=');
      const BSTR value = slot.Text();
      XMLWriteQuoted(out, value, SysStringLen(value), xmlEscapes);
    }
    if (terminate) out.push_back(0);
    return count == 0;
  } catch (const std::bad_alloc&) {
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::AttributesSave(BSTR* line) {
  if (!line) return E_POINTER;
  *line = nullptr;
  try {
    XMLWriteBuffer out;
    AttributesWrite(out, false, u" ");
    // No attributes make an empty line, not a null one.
    *line = out.empty() ? SysAllocString(u"") : out.Detach();
    return *line ? S_OK : E_OUTOFMEMORY;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttributesMultipleSet(LPCWSTR text, LPCWSTR end, bool bareNames,
                                                         eVxUpdateType update, bool paths, bool xmlEscapes,
                                                         XMLTextBlock* texts, int pairs) {
  if (!text || !*text || (end && end <= text)) return false;
  try {
    if (update == eVxUT_ClearDest) AttrRemove();
    // The text ends at the given end or at its terminator, whichever comes first.
    const LPCWSTR limit = end ? XMLFindChar(text, end, 0) : text + wcslen(text);

    // A node without attributes makes room for as many as the text has equals signs: in its own
    // text block when the parser gave it (only the parsing thread takes memory from that block).
    if (!paths) {
      CRWSynchroLock lock(AttrLockPtr(), true);
      if (m_mapAttributes.GetSize() == 0) {
        if (pairs < 0) pairs = XMLNodeTextDetail::AttrPairsBound(text, limit);
        XMLTextBlock* block = texts && texts == TextsBlock() && !m_mapAttributes.GetKeyArray() ? texts : nullptr;
        void* storage = block && pairs > 0 ? block->Allocate(CAttributesMap::StorageBytes(pairs)) : nullptr;
        if (!m_mapAttributes.UseStorage(storage, pairs)) m_mapAttributes.Reserve(pairs);
      }
    }
    // Names and values are taken where they stand in the text; only a value with entities to
    // decode and a path are copied.
    bool applied = false;
    std::u16string decoded, path;
    LPCWSTR p = text;
    while (p < limit) {
      while (p < limit && XMLIsBlank(*p)) ++p;
      // The name, and whether the writer can write it back (checked on the same pass).
      const LPCWSTR name = p;
      bool nameWritable = true;
      for (; p < limit && !XMLIsBlank(*p) && *p != u'='; ++p) nameWritable &= XMLAttrNameChar(*p);
      if (p == name && p >= limit) break;
      const INT nameLen = static_cast<INT>(p - name);
      while (p < limit && XMLIsBlank(*p)) ++p;
      if (p >= limit || *p != u'=') {
        // A name without a value.
        if (bareNames && nameLen > 0) {
          AttrEmptySet(XMLName(name, nameLen), true);
          applied = true;
        }
        continue;
      }
      ++p;  // "="
      while (p < limit && XMLIsBlank(*p)) ++p;
      if (p >= limit) break;
      bool decode = xmlEscapes;
      LPCWSTR value = p, valueEnd = p;
      if (*p == u'\'' || *p == u'"') {
        // Quoted: to the same quote, or to the end when it has no partner.
        const char16_t quote = *p++;
        value = p;
        p = XMLFindChar(p, limit, quote);
        valueEnd = p;
        if (p < limit) ++p;
        // The line's writer escapes the double-quoted values only.
        if (quote == u'"') decode = true;
      } else {
        while (p < limit && !XMLIsBlank(*p)) ++p;
        valueEnd = p;
      }
      // A pair without a name ("=x") sets nothing; in XML neither does one the writer could not
      // write back.
      if (nameLen == 0 || (xmlEscapes && !nameWritable)) continue;
      INT valueLen = static_cast<INT>(valueEnd - value);
      if (decode && XMLFindChar(value, valueEnd, u'&') != valueEnd) {
        decoded.assign(value, valueEnd);
        valueLen = XMLDecodeEntities(decoded.data(), valueLen);
        value = decoded.data();
      }

      if (paths) {
        // A path that names no attribute ("a::", "[x") is skipped, and creates nothing.
        TNodePtr target;
        SPathSegment last;
        path.assign(name, static_cast<size_t>(nameLen));
        if (!PropsPathLastEmpty(path.c_str()) && NodeByPath(target, path.c_str(), &last, true)) {
          if (TNode* node = XMLNodeTextDetail::RawOf(target))
            node->AttrTextSet(XMLName(last.pszName, last.nNameLen), value, valueLen, true);
        }
      } else {
        // In XML the name was found writable above.
        AttrTextSet(XMLName(name, nameLen), value, valueLen, update != eVxUT_AddNew, texts, xmlEscapes);
      }
      applied = true;
    }
    return applied;
  } catch (const std::bad_alloc&) {
    throw static_cast<HRESULT>(E_OUTOFMEMORY);
  }
}

// ---- the XML writer ----

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::NodeSaveXML(BSTR* xml, int level) {
  if (!xml) return E_POINTER;
  *xml = nullptr;
  try {
    XMLWriteBuffer out;
    const HRESULT hr = WriteXML(out, level, false);
    if (FAILED(hr)) return hr;
    *xml = out.Detach();  // null for a text node, which writes nothing
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::WriteStart(XMLWriteBuffer& out, int level, bool lineBreak, XMLNameInOut& name) {
  using namespace XMLNodeTextDetail;
  // The name is read once, so the closing tag matches the opening one whatever happens meanwhile:
  // the closing tag copies it from the opening one.
  {
    CRWSynchroLock lock(AttrLockPtr(), false);
    const LPCWSTR own = NameRefLocked(true);
    // A name the parser would not read back as this element leaves the element out.
    if (!XMLElementNameWritable(own)) return false;
    if (lineBreak) out.append(u"\r\n", 2);
    Tabs(out, level);
    out.push_back(u'<');
    name.at = out.size();
    name.length = std::char_traits<char16_t>::length(own);
    out.append(own, name.length);
    AttributesWriteLocked(out, false, u" ", true);
  }
  {
    CRWSynchroLock lock(m_lockChildren, false);
    const int count = m_mapChildren.GetSize();
    bool hasElements = false;
    for (int i = 0; i < count && !hasElements; ++i) {
      TNode* child = m_mapChildren.GetValueAt(i).Peek();
      hasElements = child && !child->IsText();
    }
    if (count == 0) {
      out.append(u"/>");
      return false;
    }
    out.push_back(u'>');
    if (hasElements) return true;
    if (count == 1) {
      if (TNode* child = m_mapChildren.GetValueAt(0).Peek()) {
        CRWSynchroLock childLock(child->AttrLock(), false);
        const BSTR text = child->m_NameOrText.Text();
        XMLEscapeText(out, text, SysStringLen(text));
      }
    } else {
      // Only texts: all of them, joined (two texts can stand side by side after a removal).
      std::u16string texts;
      for (int i = 0; i < count; ++i) {
        TNode* child = m_mapChildren.GetValueAt(i).Peek();
        if (!child) continue;
        CRWSynchroLock childLock(child->AttrLock(), false);
        texts.append(child->TextRefLocked());
      }
      XMLEscapeText(out, texts.data(), texts.size());
    }
  }
  WriteEnd(out, name);
  return false;
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::WriteXML(XMLOut* out, int level, bool terminate) {
  if (!out) return E_INVALIDARG;
  try {
    XMLWriteBuffer written;
    const HRESULT hr = WriteXML(written, level, terminate);
    out->append(written.data(), written.size());
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::WriteEnd(XMLWriteBuffer& out, const XMLNameInOut& name) {
  out.reserve(out.size() + name.length + 3);  // the name is copied from `out` itself
  out.append(u"</");
  out.append(out.data() + name.at, name.length);
  out.push_back(u'>');
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::WriteXML(XMLWriteBuffer& out, int level, bool terminate) {
  using namespace XMLNodeTextDetail;
  if (m_bText) return S_OK;
  try {
    // The elements whose children are being written, innermost last: the depth of the tree costs
    // no stack. Each holds a reference to its node (none for this node).
    struct Open {
      TNode* node;
      bool counted;
      XMLNameInOut name;
      int next;  // the next child to write
      int level;
    };
    std::vector<Open> open;
    const OpenReferences<Open> references{open};
    XMLNameInOut name;
    if (WriteStart(out, level, false, name)) open.push_back({Self(), false, name, 0, level});
    while (!open.empty()) {
      Open& top = open.back();
      // One child at a time: children added or removed meanwhile show up or drop out. The child
      // gets a reference of its own under the lock, kept while it is written; the next one is
      // fetched into the cache meanwhile.
      TNode* child = nullptr;
      bool more = false;
      {
        CRWSynchroLock lock(top.node->ChildrenLock(), false);
        CNodesMap& children = top.node->Children();
        const int count = children.GetSize();
        if (top.next < count) {
          child = children.GetValueAt(top.next++).Peek();
          if (child) child->AddRef();
          if (top.next < count)
            if (TNode* next = children.GetValueAt(top.next).Peek()) XMLNodeTreeDetail::NodePrefetch(next);
          if (child) XMLNodeTreeDetail::PrefetchAhead(child);
          more = true;
        }
      }
      if (!more) {
        out.append(u"\r\n", 2);
        Tabs(out, top.level);
        WriteEnd(out, top.name);
        if (top.counted) top.node->Release();
        open.pop_back();
        continue;
      }
      if (!child) continue;
      CAutoObjGuarded<TNode> held{CAutoObjAdopt<TNode>{child}};  // the reference taken under the lock
      const int childLevel = top.level + 1;
      if (child->IsText()) {
        out.append(u"\r\n", 2);
        Tabs(out, childLevel);
        CRWSynchroLock childLock(child->AttrLock(), false);
        const BSTR text = child->m_NameOrText.Text();
        XMLEscapeText(out, text, SysStringLen(text));
      } else if (child->WriteStart(out, childLevel, true, name)) {
        open.push_back({child, true, name, 0, childLevel});
        held.Detach();  // the open element holds it now
      }
    }
    if (terminate) out.push_back(0);
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// ---- the XML parser ----

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::NodeValueSetXML(LPCWSTR text) {
  if (!text || !*text) return E_INVALIDARG;
  LPCWSTR start = text;
  while (*start == u' ' || *start == u'\t' || *start == u'\r' || *start == u'\n') ++start;
  if (*start == u'<') return ParseElement(text, nullptr, false);
  return NodeValueSetStr(text) ? S_OK : E_FAIL;
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::ParseElement(LPCWSTR text, LPCWSTR* end, bool content) {
  using namespace XMLNodeTextDetail;
  if (!text) return E_INVALIDARG;
  try {
    NodeRemoveAllChildren();
    AttrRemove();
    LPCWSTR limit = (end && *end) ? *end : text + wcslen(text);
    LPCWSTR pos = text;

    // A new node that no other thread can reach yet is set up without taking its attribute lock
    // (its flag says so meanwhile); the lock is back in place before the node is appended.
    struct UnsharedSetUp {
      XMLNodeImpl* node;
      explicit UnsharedSetUp(XMLNodeImpl* fresh) : node(fresh) { node->m_bUnshared = true; }
      ~UnsharedSetUp() { node->m_bUnshared = false; }
      UnsharedSetUp(const UnsharedSetUp&) = delete;
      UnsharedSetUp& operator=(const UnsharedSetUp&) = delete;
    };
    // The open elements, innermost last; the parse works without recursion, so the depth of the
    // text costs no stack. Their tag names stand one after the other in `names`.
    struct Open {
      TNode* node;
      bool counted;  // holds a reference (every element but this node)
      size_t nameAt, nameLen;
      bool named;  // a closing tag of that name ends it
    };
    std::vector<Open> open;
    const OpenReferences<Open> references{open};
    std::u16string names, tagName, run;
    // The block the new nodes' texts go into; a new one when it has no room for the next node's.
    FillingBlock block;
    size_t blockBytes = FirstBlockBytes<CNodesMap, CAttributesMap>(text, limit, NodeBytes());
    auto blockFor = [&block, &blockBytes](size_t needed) {
      needed += kAlignmentSlack;
      if (!block.Get() || block.Get()->Room() < needed) {
        block.Start(std::max(blockBytes, needed), NodeBytes());
        blockBytes = kTextBlockBytes;
      }
      return block.Get();
    };

    if (!content) {
      // Element mode: the first element of the text is this node.
      XMLTagSpan tag;
      for (;;) {
        const bool found = XMLTagScan(pos, limit, tag);
        if (!found && !tag.pEnd) return E_INVALIDARG;
        if (!found || tag.nKind == eXMLTag_Closing || tag.nKind == eXMLTag_Skipped || TagRefused(tag)) {
          pos = tag.pEnd;
          continue;
        }
        if (TagCutOff(tag)) return E_INVALIDARG;
        break;
      }
      TagNameInto(tag, tagName);
      NameSet(tagName.c_str());
      if (tag.nKind == eXMLTag_CData) {
        if (end) *end = tag.pEnd;
        run.assign(tag.pContent, static_cast<size_t>(tag.nContentLen));
        if (LPCWSTR decoded = XMLUnescapeText(run.data())) TextAppend(decoded);
        return S_OK;
      }
      if (tag.nContentLen > 0)
        AttributesMultipleSet(tag.pContent, tag.pContent + tag.nContentLen, false, eVxUT_Update, false, true);
      if (tag.nKind == eXMLTag_Empty) {
        if (end) *end = tag.pEnd;
        return S_OK;
      }
      pos = tag.pEnd;
      names = tagName;
      open.push_back({Self(), false, 0, names.size(), true});
    } else {
      open.push_back({Self(), false, 0, 0, false});
    }

    // Character data up to the next tag, trimmed and decoded, extends the node's text. Text that a
    // comment cuts in two waits in `pending` (the comment is left out).
    std::u16string pending;
    auto flush = [&run, &blockFor](TNode* node, LPCWSTR first, LPCWSTR last) {
      while (first < last && IsTrimmed(*first)) ++first;
      while (last > first && IsTrimmed(last[-1])) --last;
      if (first == last) return;
      run.assign(first, last);
      if (LPCWSTR decoded = XMLUnescapeText(run.data()))
        node->TextAppend(decoded, -1, blockFor(NodeBytes() + XMLTextBlock::Needed(run.size())));
    };

    // The last tag read stays in view after the loop: only a tag at the end of the text can be cut.
    XMLTagSpan tag;
    bool found = false;
    while (pos < limit) {
      found = XMLTagScan(pos, limit, tag);
      const LPCWSTR textEnd = tag.pTag ? tag.pTag : limit;
      if (found && tag.nKind == eXMLTag_Skipped) {
        pending.append(pos, textEnd);
        pos = tag.pEnd;
        continue;
      }
      TNode* node = open.back().node;
      if (pending.empty()) {
        flush(node, pos, textEnd);
      } else {
        pending.append(pos, textEnd);
        flush(node, pending.data(), pending.data() + pending.size());
        pending.clear();
      }
      if (!found || TagRefused(tag)) {
        // A nameless tag is passed over; nothing further ends the content at the limit.
        pos = tag.pEnd ? tag.pEnd : limit;
        continue;
      }
      pos = tag.pEnd;
      if (tag.nKind == eXMLTag_Closing) {
        // Only the closing tag of the innermost open element ends something; others are ignored.
        const Open& top = open.back();
        if (top.named && TagNameIs(tag, names.data() + top.nameAt, top.nameLen)) {
          if (open.size() == 1) {
            if (tag.bCut) return E_INVALIDARG;
            if (end) *end = tag.pEnd;
            return S_OK;
          }
          names.resize(top.nameAt);
          if (top.counted) top.node->Release();
          open.pop_back();
        }
        continue;
      }
      if (tag.nKind == eXMLTag_CData) {
        run.assign(tag.pContent, static_cast<size_t>(tag.nContentLen));
        if (LPCWSTR decoded = XMLUnescapeText(run.data()))
          node->TextAppend(decoded, -1, blockFor(NodeBytes() + XMLTextBlock::Needed(run.size())));
        continue;
      }
      // An element: built first, then attached under its final name. The node and its texts go
      // into one block.
      TagNameInto(tag, tagName);
      const bool opening = tag.nKind == eXMLTag_Opening;
      const int pairs = AttrPairsBound(tag.pContent, tag.pContent + tag.nContentLen);
      XMLTextBlock* texts =
          blockFor(NodeBytes() + ElementTextsBound(tagName.size(), static_cast<size_t>(tag.nContentLen), pairs) +
                   CAttributesMap::StorageBytes(pairs) + (opening ? CNodesMap::StorageBytes(kFirstChildren) : 0));
      TNode* raw = nullptr;
      if (FAILED(XMLNodeImpl::CreateNodeIn(texts, &raw)) || !raw) return E_UNEXPECTED;
      // The creation reference, until the parent's table takes it.
      CAutoObjGuarded<TNode> made{CAutoObjAdopt<TNode>{raw}};
      XMLNodeImpl* impl = raw;
      {
        UnsharedSetUp setUp(impl);
        impl->NameAttrKeySet(node->NameAttrKey());
        impl->TextsHold(texts);
        impl->NameInit(tagName.data(), static_cast<INT>(tagName.size()), texts);
        if (tag.nContentLen > 0)
          impl->AttributesMultipleSet(tag.pContent, tag.pContent + tag.nContentLen, false, eVxUT_Update, false, true,
                                      texts, pairs);
        // An element that opens keeps its first children's table in its block too.
        if (opening && impl->TextsBlock() == texts)
          impl->m_mapChildren.UseStorage(texts->Allocate(CNodesMap::StorageBytes(kFirstChildren)), kFirstChildren);
        impl->ParentInit(node);
      }
      // The parse holds an element it goes into (another thread may take it out of the tree); the
      // creation reference goes to the table.
      if (opening) {
        // Room first, so that the push below cannot throw once the node is counted; the room grows
        // by doubling, or a deep document would copy the whole list for every level.
        if (open.size() == open.capacity()) open.reserve(2 * open.size() + 1);
        names.append(tagName);
        ++raw->m_dwRef;  // counted without an atomic step: no other thread knows the node yet
        open.push_back({raw, true, names.size() - tagName.size(), tagName.size(), true});
      }
      node->ChildAdopt(made.Detach());
    }
    if (found && TagCutOff(tag)) return E_INVALIDARG;
    if (!pending.empty()) flush(open.back().node, pending.data(), pending.data() + pending.size());
    // An element without its closing tag takes the rest of the text.
    if (end) *end = limit;
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace XMLParse
