/*
 * Copies, searches and prints property trees through the nodes' own calls. NodeCopyTo fills a copy
 * one node at a time: CopyLevel handles a single node and leaves its new element children on a
 * work list, which NodeCopyTo empties. Walks over children go through ChildrenNow, whose counted
 * references keep the nodes alive while the tree is read or changed. AttributesSaveTree flattens a
 * subtree's attributes into one line by recursion.
 */
#include "XML/XMLNodeOps.h"

#include <memory>
#include <utility>
#include <vector>

#include "XML/XMLProps.h"

namespace XMLParse {
namespace {

// A list that names nothing still hides nothing (ChildCountVisible would fall back to the
// node class's reserved names for a null list).
constexpr LPCWSTR kNone[] = {nullptr};
const LPCWSTR* ListOrNone(const LPCWSTR* list) { return list ? list : kNone; }

bool InList(CoXMLNode* node, const LPCWSTR* list) { return list && node->NameIndexIn(list) >= 0; }

// Climbs from `node` through its parents, so a node counts as within itself.
bool IsWithin(CoXMLNode* root, CoXMLNode* node) {
  XMLNodePtr walk(node);
  while (!walk.IsEmpty()) {
    if (walk.Peek() == root) return true;
    XMLNodePtr parent;
    if (!walk.Peek()->ParentGet(parent)) break;
    walk = parent;
  }
  return false;
}

// The raw children as they are now (text children included), each with a reference.
std::vector<XMLNodePtr> ChildrenNow(CoXMLNode* node) {
  std::vector<XMLNodePtr> children;
  const int count = node->ChildCount();
  children.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    XMLNodePtr child;
    // A child that cannot be taken is left out, so the list may be shorter than the count.
    if (node->ChildAt(i, child) && !child.IsEmpty()) children.push_back(std::move(child));
  }
  return children;
}

// Copies one level; the element children still to fill go to `pending` as (source, copy).
int CopyLevel(CoXMLNode* source, CoXMLNode* dest, bool copyName, eVxUpdateType update, const LPCWSTR* skip,
              std::vector<std::pair<XMLNodePtr, XMLNodePtr>>& pending) {
  dest->NodeRemoveAllChildren();
  if (copyName) {
    CComBSTR name;
    source->NameGet(name, nullptr, true);
    dest->NameSet(name.m_str ? name.m_str : u"");
  }
  if (update == eVxUT_ClearDest) dest->AttrRemove();
  // For eVxUT_ClearDest the attributes are already gone, so it copies like eVxUT_Update; only
  // eVxUT_AddNew is passed on as it is.
  source->AttributesCopyTo(dest, update == eVxUT_AddNew ? eVxUT_AddNew : eVxUT_Update);
  int created = 0;
  for (XMLNodePtr& holder : ChildrenNow(source)) {
    CoXMLNode* child = holder.Peek();
    if (child->IsText()) {
      CComBSTR text;
      {
        CRWSynchroLock lock(child->AttrLockPtr(), false);
        // The text is copied under the child's lock and appended after the block ends, so that
        // lock is not held while `dest` changes.
        text = child->TextRef();
      }
      dest->TextAppend(text.m_str, -1);
      continue;
    }
    // A skipped child never reaches `pending`, so its whole subtree is left out too.
    if (InList(child, skip)) continue;
    CComBSTR key;
    child->NameGet(key, nullptr, false);
    XMLNodePtr copy;
    const HRESULT hr = CoXMLNode::CreateNamed(copy, key.m_str ? key.m_str : u"", dest, dest->NameAttrKey());
    if (FAILED(hr)) throw hr;
    dest->ChildAppend(copy);
    pending.emplace_back(std::move(holder), std::move(copy));
    ++created;
  }
  return created;
}

}  // namespace

int NodeCopyTo(CoXMLNode* source, CoXMLNode* dest, bool copyName, eVxUpdateType update, const LPCWSTR* skip) {
  // A null node or a text source also gives -1. A `dest` inside `source` is refused because the
  // walk would meet the nodes it had just created and copy them again.
  if (!source || !dest || source == dest || source->IsText() || IsWithin(source, dest)) return -1;
  std::vector<std::pair<XMLNodePtr, XMLNodePtr>> pending;
  int total = CopyLevel(source, dest, copyName, update, skip, pending);
  while (!pending.empty()) {
    // The pair is moved out before the call because CopyLevel may grow the vector and move its
    // elements. Taking from the end does not disturb sibling order, which CopyLevel's appends have
    // already fixed.
    auto [from, to] = std::move(pending.back());
    pending.pop_back();
    total += CopyLevel(from.Peek(), to.Peek(), true, update, skip, pending);
  }
  return total;
}

// Looks at direct children only. A null `value` matches an attribute that is present with empty
// text, but not a missing attribute.
XMLNodePtr ChildFindByAttr(CoXMLNode* node, LPCWSTR element, LPCWSTR attr, LPCWSTR value, bool exact) {
  if (!node || !attr) return XMLNodePtr();
  for (XMLNodePtr& child : ChildrenNow(node)) {
    CoXMLNode* c = child.Peek();
    if (c->IsText() || (element && !c->NameIs(element))) continue;
    CComBSTR text;
    if (!c->AttrTextGet(XMLName(attr), text)) continue;
    const LPCWSTR own = text.m_str ? text.m_str : u"";
    const LPCWSTR wanted = value ? value : u"";
    if (exact ? lstrcmpW(own, wanted) == 0 : lstrcmpiW(own, wanted) == 0) return child;
  }
  return XMLNodePtr();
}

HRESULT ChildInsertAt(CoXMLNode* node, LPCWSTR name, int position, XMLNodePtr* out) {
  if (!node || !name) return E_INVALIDARG;
  XMLNodePtr child;
  if (FAILED(CoXMLNode::CreateNamed(child, name, node, node->NameAttrKey())) || child.IsEmpty())
    return E_OUTOFMEMORY;
  bool added = false;
  {
    CRWSynchroLock lock(node->ChildrenLock(), true);
    CoXMLNode::CNodesMap& children = node->Children();
    // With three children, positions 0 to 2 insert here, while -1 or 3 falls through to the
    // append.
    if (position >= 0 && position < children.GetSize())
      added = children.InsertAt(position, name, CoXMLNode::TChildRef(child.Peek())) != FALSE;
  }
  // Also the fallback when InsertAt fails. The children lock taken above is released by now.
  if (!added && !node->ChildAppend(child)) return E_OUTOFMEMORY;
  if (out) *out = child;
  return S_OK;
}

int ChildCountExcept(CoXMLNode* node, const LPCWSTR* except) {
  return node ? node->ChildCountVisible(ListOrNone(except)) : 0;
}

XMLNodePtr ChildGetExcept(CoXMLNode* node, int n, const LPCWSTR* except) {
  XMLNodePtr child;
  if (node) node->ChildGetByIndex(n, child, ListOrNone(except));
  return child;
}

}  // namespace XMLParse

namespace XMLParse {
namespace {

bool NameSkipped(LPCWSTR name, const LPCWSTR* skip) {
  if (!skip) return false;
  for (int i = 0; skip[i]; ++i)
    if (lstrcmpiW(name, skip[i]) == 0) return true;
  return false;
}

// `prefix` grows by one name per level: attribute "debug" with value 1 on child "stat" is written
// as stat::debug='1'. `skip` is compared with the bare attribute name, not the prefixed one, and
// leaves out attributes, not child elements.
void AttributesLineWrite(CoXMLNode* node, const std::u16string& prefix, const LPCWSTR* skip, std::u16string& out) {
  const int count = node->AttrCount();
  for (int i = 0; i < count; ++i) {
    CComBSTR name, value;
    if (!node->AttrNameGetByIndex(i, std::addressof(name)) || !name.Length() || NameSkipped(name, skip)) continue;
    node->AttrGetByIndexStr(i, std::addressof(value));
    // `out` is shared by all levels, so this one test also puts the blank between a node's last
    // pair and its child's first.
    if (!out.empty()) out.push_back(u' ');
    out += prefix;
    out += name.m_str;
    out.push_back(u'=');
    XMLWriteQuoted(out, value.m_str ? value.m_str : u"", false);
  }
  for (XMLNodePtr& child : ChildrenNow(node)) {
    if (child.Peek()->IsText()) continue;
    CComBSTR name;
    child.Peek()->NameGet(name, nullptr, true);
    AttributesLineWrite(child.Peek(), prefix + (name.m_str ? name.m_str : u"") + u"::", skip, out);
  }
}

}  // namespace

std::u16string AttributesSaveTree(CoXMLNode* node, const LPCWSTR* skip) {
  std::u16string out;
  if (node && !node->IsText()) AttributesLineWrite(node, u"", skip, out);
  return out;
}

}  // namespace XMLParse
