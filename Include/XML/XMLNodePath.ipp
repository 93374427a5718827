// Path resolution of the node template: from a node down its children by "::"-separated
// segments, optionally creating the nodes that are missing. Included by the sources that
// instantiate XMLNodeImpl.
#pragma once
#include <cstring>

#include "XML/XMLNode.h"
#include "windows.h"

namespace XMLParse {

namespace PathDetail {

// A counted node reference that is released on every way out (node operations may throw).
template <class TNode>
struct Held {
  TNode* p;
  explicit Held(TNode* node) : p(node) {}
  ~Held() {
    if (p) p->Release();
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

inline bool SameText(LPCWSTR a, INT aLen, LPCWSTR b, INT bLen) {
  return aLen == bLen && (aLen == 0 || std::memcmp(a, b, static_cast<size_t>(aLen) * sizeof(WCHAR)) == 0);
}

inline bool SameNameNoCase(LPCWSTR key, LPCWSTR name, INT nameLen) {
  const INT keyLen = key ? static_cast<INT>(wcslen(key)) : 0;
  return keyLen == nameLen && (nameLen == 0 || _wcsnicmp(key, name, static_cast<size_t>(nameLen)) == 0);
}

}  // namespace PathDetail

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildFindById(TNodePtr& out, LPCWSTR id, INT idLen, LPCWSTR name, INT nameLen) {
  out.Release();
  if (!id) return false;
  if (idLen < 0) idLen = static_cast<INT>(wcslen(id));
  if (name && nameLen < 0) nameLen = static_cast<INT>(wcslen(name));
  const bool anyName = !name || nameLen == 0;
  // The children lock stays held while each child's attribute lock is taken (parent before child).
  CRWSynchroLock lock(m_lockChildren, false);
  for (int i = 0; i < m_mapChildren.GetSize(); ++i) {
    const bool keyMatches = anyName || PathDetail::SameNameNoCase(m_mapChildren.GetKeyAt(i).m_str, name, nameLen);
    PathDetail::Held<TNode> child(m_mapChildren.GetValueAt(i).Get());
    if (!child.p || child.p->IsText()) continue;
    bool match = false;
    {
      CRWSynchroLock childLock(child.p->AttrLock(), false);
      // A node renamed by its key also answers to the element name it had: "video[cam]" finds the
      // "video" that "id" renamed to "cam", which a path that creates it made so.
      if (!keyMatches && !PathDetail::SameNameNoCase(child.p->TagName(), name, nameLen)) continue;
      // "id" reads the name of a node renamed through it.
      if (XMLAttrSlot* slot = child.p->AttrSlotLocked(u"id", 2)) {
        const BSTR text = slot->Text();
        match = PathDetail::SameText(text, static_cast<INT>(SysStringLen(text)), id, idLen);
      }
    }
    if (match) {
      out.Set(child.p);
      return true;
    }
  }
  return false;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildGetByName(TNodePtr& out, const SPathSegment& segment) {
  out.Release();
  // Text children (empty keys) are never found by name, and an empty name names no child.
  if (!segment.pszName || segment.nNameLen <= 0 || segment.nIndex < 0) return false;
  CRWSynchroShared lock(m_lockChildren);
  const int at = m_mapChildren.FindIndexNth(segment.pszName, segment.nNameLen, segment.nIndex);
  if (at < 0) return false;
  out.Set(m_mapChildren.GetValueAt(at).Peek());
  return !out.IsEmpty();
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrTextPeekByPath(LPCWSTR path, CComBSTR& copy) {
  copy.Empty();
  if (!path || !*path) return false;
  // The children locks held so far, given back last first; while a node's children lock is held
  // its child stays in the table, and so alive, without a reference.
  constexpr int kMaxHolds = 16;
  struct Holds {
    CRWSynchroLiteWord* locks[kMaxHolds];
    corvane::win::ReaderSlot* slots[kMaxHolds];
    int count = 0;
    ~Holds() {
      while (count > 0) {
        --count;
        locks[count]->SharedUnlockVisible(slots[count]);
      }
    }
  } holds;
  XMLNodeImpl* node = this;
  for (LPCWSTR p = path;;) {
    SPathSegment segment;
    segment.pszName = p;
    const LPCWSTR separator =
        PropsPathSegmentParse(p, &segment.nNameLen, &segment.nIndex, &segment.pszId, &segment.nIdLen);
    if (!separator) {
      if (segment.nNameLen <= 0) return false;
      bool ready = false;
      CRWSynchroShared lock(node->AttrLockPtr());
      return node->AttrTextCopyLocked(segment.pszName, segment.nNameLen, copy, ready);
    }
    // A child named by its id is matched on an attribute text, which ChildFindById reads.
    if ((segment.pszId && segment.nIdLen > 0) || !segment.pszName || segment.nNameLen <= 0 || segment.nIndex < 0 ||
        holds.count == kMaxHolds)
      return false;
    CRWSynchroLiteWord& children = node->m_lockChildren;
    children.SharedLockVisible(holds.slots[holds.count]);
    holds.locks[holds.count++] = &children;
    const int at = node->m_mapChildren.FindIndexNth(segment.pszName, segment.nNameLen, segment.nIndex);
    if (at < 0) return false;
    node = node->m_mapChildren.GetValueAt(at).Peek();
    if (!node) return false;
    p = separator + 2;
  }
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildBySegment(TNodePtr& out, const SPathSegment& segment) {
  if (segment.pszId && segment.nIdLen > 0)
    return ChildFindById(out, segment.pszId, segment.nIdLen, segment.nNameLen > 0 ? segment.pszName : nullptr,
                         segment.nNameLen);
  return ChildGetByName(out, segment);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NodeByPath(TNodePtr& out, LPCWSTR path, SPathSegment* last, bool create,
                                              TNodePtr* from, SPathSegment* step) {
  if (!path || !*path) {
    out.Set(Self());
    return true;
  }
  TNodePtr current(Self());
  for (LPCWSTR p = path;;) {
    SPathSegment segment;
    segment.pszName = p;
    const LPCWSTR separator =
        PropsPathSegmentParse(p, &segment.nNameLen, &segment.nIndex, &segment.pszId, &segment.nIdLen);
    if (!separator && last) {
      *last = segment;
      break;
    }
    PathDetail::Held<TNode> node(current.Get());
    const bool byId = segment.pszId && segment.nIdLen > 0;
    const LPCWSTR name = segment.nNameLen > 0 ? segment.pszName : nullptr;
    TNodePtr child;
    const auto find = [&] { return node.p->ChildBySegment(child, segment); };
    if (!find()) {
      // Only element nodes get children, and a new node needs a name ("[id]" alone finds, never
      // creates).
      if (!create || node.p->IsText() || !name) {
        out.Release();
        return false;
      }
      TNodePtr created;
      const HRESULT hr = XMLNodeImpl::CreateNamed(created, XMLName(segment.pszName, segment.nNameLen), node.p,
                                                  node.p->NameAttrKey());
      if (FAILED(hr) || created.IsEmpty()) {
        if (hr == E_OUTOFMEMORY) throw static_cast<HRESULT>(E_OUTOFMEMORY);
        out.Release();
        return false;
      }
      if (byId) {
        CComBSTR id(segment.nIdLen, segment.pszId);
        if (!id.m_str) throw static_cast<HRESULT>(E_OUTOFMEMORY);
        PathDetail::Held<TNode> fresh(created.Get());
        fresh.p->AttrCopySet(XMLName(u"id"), id, true);
      }
      {
        // Looked up again under the write lock, so that two writers creating the same missing
        // segment at once end up in one node rather than in two.
        CRWSynchroLock lock(node.p->ChildrenLock(), true);
        if (!find()) {
          child = created;
          if (!node.p->ChildAppend(created)) {
            out.Release();
            return false;
          }
        }
      }
    }
    if (from) *from = current;
    if (step) *step = segment;
    current = child;
    if (!separator) break;
    p = separator + 2;
  }
  out = current;
  return !out.IsEmpty();
}

}  // namespace XMLParse
