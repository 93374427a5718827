// The node tree of XMLNodeImpl: creation, names and text, children, attributes, copies, clones,
// object values, the weak parent link and destruction. Included only by the sources that
// instantiate the node templates.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "XML/XMLNode.h"
#include "com/automation.h"
#include "windows.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace XMLParse {

namespace XMLNodeTreeDetail {

[[noreturn]] inline void OutOfMemory() { throw static_cast<HRESULT>(E_OUTOFMEMORY); }

// The key hashes of the attribute names the parser stores, which the thread keeps for the names it
// met last: names repeat from one element to the next, and a name found here is not hashed again.
struct NameHashCache {
  static constexpr int kLongest = 22;  // longer names are hashed every time
  static constexpr size_t kSlots = 64;
  struct Entry {
    uint64_t hash;
    int length;  // 0: no name
    BYTE fold;
    char16_t text[kLongest];
  };
  Entry entries[kSlots];
};

// The map's hash of the `length` characters at `name` (map.HashOf), through the thread's cache.
template <class M>
uint64_t ParsedNameHash(const M& map, LPCWSTR name, INT length) {
  thread_local constinit NameHashCache cache{};
  if (length <= 0 || length > NameHashCache::kLongest) return map.HashOf(name, length);
  const size_t mixed = static_cast<size_t>(length) * 0x9E37u + name[0] * 31u + name[length - 1] * 7u + name[length / 2];
  NameHashCache::Entry& entry = cache.entries[(mixed ^ (mixed >> 5)) % NameHashCache::kSlots];
  const BYTE fold = map.Fold();
  const size_t bytes = static_cast<size_t>(length) * sizeof(char16_t);
  if (entry.length == length && entry.fold == fold && std::memcmp(entry.text, name, bytes) == 0) return entry.hash;
  entry.hash = map.HashOf(name, length);
  entry.length = length;
  entry.fold = fold;
  std::memcpy(entry.text, name, bytes);
  return entry.hash;
}

// The object a smart pointer holds, without keeping a reference: valid while the pointer holds it.
template <class P>
auto Raw(const P& pointer) {
  auto* object = pointer.Get();
  if (object) object->Release();
  return object;
}

// A new empty text attribute (one reference, held by the result).
inline XMLAttrPtr NewAttribute() {
  XMLAttribute* raw = nullptr;
  if (FAILED(XMLAttribute::CreateInstance(&raw)) || !raw) OutOfMemory();
  XMLAttrPtr attribute(raw);
  raw->Release();
  return attribute;
}

// A zero-terminated copy of a counted name (an empty text for an empty name).
inline CComBSTR NameCopy(LPCWSTR text, INT length) {
  CComBSTR copy(length, text);
  if (!copy.m_str) OutOfMemory();
  return copy;
}

// Whether the writer can write the key a counted name becomes (it ends at an embedded zero).
inline bool KeyWritable(LPCWSTR text, INT length) {
  INT n = 0;
  while (n < length && text[n]) ++n;
  return XMLAttrNameWritable(text, n);
}

// Whether `name` is in the null-terminated list, compared with case (lstrcmpW).
inline bool InList(const LPCWSTR* list, LPCWSTR name) {
  if (!list) return false;
  for (; *list; ++list)
    if (lstrcmpW(*list, name ? name : u"") == 0) return true;
  return false;
}

// Raises a reference count only while it is above 0: a node whose count reached 0 is being
// destroyed and must not be handed out again.
inline bool AddRefIfLive(LONG* count) {
  LONG current = __atomic_load_n(count, __ATOMIC_ACQUIRE);
  while (current > 0)
    if (__atomic_compare_exchange_n(count, &current, current + 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
      return true;
  return false;
}

// Whether an attribute name stands for the node's name-attribute key: the whole key, with case
// unless `fold`; an empty name also does. (A mere prefix does not: "n" must not rename a node
// keyed by "name", nor "i" or "idx" an element.)
inline bool IsNameKey(LPCWSTR name, INT length, LPCWSTR key, bool fold = false) {
  if (!key || !*key) return false;
  if (!name || length == 0) return true;
  const size_t keyLength = std::char_traits<char16_t>::length(key);
  if (static_cast<size_t>(length) != keyLength) return false;
  return fold ? _wcsnicmp(name, key, keyLength) == 0 : std::char_traits<char16_t>::compare(name, key, keyLength) == 0;
}

// The children of a table as they are now (the caller holds the table's lock).
template <class Map, class P>
void ChildrenSnapshot(Map& map, std::vector<P>& out) {
  try {
    out.reserve(static_cast<size_t>(map.GetSize()));
    for (int i = 0; i < map.GetSize(); ++i) out.emplace_back(map.GetValueAt(i).Peek());
  } catch (const std::bad_alloc&) {
    OutOfMemory();
  }
}

// The block the nodes this thread makes take their memory from, while a NodeArenaScope stands.
inline thread_local XMLTextBlock* t_pNodeArena = nullptr;

struct NodeArenaScope {
  explicit NodeArenaScope(XMLTextBlock* block) : previous(t_pNodeArena) { t_pNodeArena = block; }
  ~NodeArenaScope() { t_pNodeArena = previous; }
  NodeArenaScope(const NodeArenaScope&) = delete;
  NodeArenaScope& operator=(const NodeArenaScope&) = delete;
  XMLTextBlock* previous;
};

// Marks the bytes of a destroyed node in a block as unusable for the address sanitizer.
inline void PoisonNodeBytes([[maybe_unused]] void* memory, [[maybe_unused]] size_t size) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(memory, size);
#endif
}

// Asks for every cache line of a node and its record at once, ahead of its destruction or of its
// turn in the writer.
template <class TNode>
inline void NodePrefetch(TNode* node) {
  const char* first = reinterpret_cast<const char*>(static_cast<CComObject<TNode>*>(node)) - sizeof(XMLNodeHome);
  for (size_t at = 0; at < sizeof(XMLNodeHome) + sizeof(CComObject<TNode>); at += 64) __builtin_prefetch(first + at, 1);
}

// The parser's nodes lie in its blocks in the order they are released, each followed by its texts
// and tables (some 650 bytes a node): the memory a few nodes further on is asked for while this
// one goes. A prefetch never faults, so an address past the end of a block costs nothing.
template <class TNode>
inline void PrefetchAhead(TNode* node) {
  constexpr uintptr_t kDistance = 4096, kLines = 10;
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(node) + kDistance;
  for (uintptr_t line = 0; line < kLines; ++line)
    __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64 * line), 1);
}

// How many parent links a walk up the tree follows at most (a cycle of links ends there).
inline constexpr int kMaxAncestorWalk = 100000;

// Whether `node` is `self` or lies below it by parent links: a copy into its own subtree would
// copy what it creates without end.
template <class TNode, class TNodePtr>
bool IsWithin(TNode* self, TNode* node) {
  TNodePtr current(node);
  for (int steps = 0; steps < kMaxAncestorWalk && !current.IsEmpty(); ++steps) {
    TNode* raw = Raw(current);
    if (raw == self) return true;
    TNodePtr parent;
    raw->ParentGet(parent);
    current = parent;
  }
  return false;
}

}  // namespace XMLNodeTreeDetail

// ---- construction and destruction ----

template <class TNode, class TNodePtr>
XMLNodeImpl<TNode, TNodePtr>::XMLNodeImpl() {
  m_mapAttributes.SetFold(true);
  m_mapChildren.SetFold(true);
  // A class with an ID attribute keys every node by it from the start.
  if (const LPCWSTR id = ClassIdAttribute()) NameAttrKeySet(id);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::IsKeyName(LPCWSTR name, INT length, LPCWSTR key) {
  const LPCWSTR id = ClassIdAttribute();
  return XMLNodeTreeDetail::IsNameKey(name, length, key, id && key == id);
}

// ---- node memory ----

template <class TNode, class TNodePtr>
size_t XMLNodeImpl<TNode, TNodePtr>::NodeBytes() {
  return (sizeof(XMLNodeHome) + sizeof(CComObject<TNode>) + 7) & ~size_t{7};
}

template <class TNode, class TNodePtr>
void* XMLNodeImpl<TNode, TNodePtr>::operator new(size_t size, const std::nothrow_t&) noexcept {
  static_assert(alignof(CComObject<TNode>) <= 8 && sizeof(XMLNodeHome) % 8 == 0,
                "a node follows its record at the 8-byte alignment of the blocks");
  const size_t bytes = sizeof(XMLNodeHome) + size;
  XMLTextBlock* block = XMLNodeTreeDetail::t_pNodeArena;
  void* memory = block ? block->Allocate(bytes) : nullptr;
  if (memory) {
    block->AddRefFilling();
  } else {
    block = nullptr;
    memory = std::malloc(bytes);
    if (!memory) return nullptr;
  }
  auto* home = new (memory) XMLNodeHome;
  home->blockBits = block ? reinterpret_cast<uintptr_t>(block) : XMLNodeHome::kOnHeap;
  return home + 1;
}

template <class TNode, class TNodePtr>
void* XMLNodeImpl<TNode, TNodePtr>::operator new(size_t size) {
  void* memory = operator new(size, std::nothrow);
  if (!memory) throw std::bad_alloc();
  return memory;
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::operator delete(void* memory, size_t size) noexcept {
  if (!memory) return;
  XMLNodeHome* home = static_cast<XMLNodeHome*>(memory) - 1;
  // A node in a block leaves its bytes there until the block goes: no one may touch them.
  if (!home->OnHeap()) XMLNodeTreeDetail::PoisonNodeBytes(memory, size);
  home->Drop();
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::operator delete(void* memory, const std::nothrow_t&) noexcept {
  if (memory) (static_cast<XMLNodeHome*>(memory) - 1)->Drop();
}

template <class TNode, class TNodePtr>
XMLNodeHome* XMLNodeImpl<TNode, TNodePtr>::Home() {
  // Every node is a CComObject<TNode> made by CreateNode, its record just in front of it.
  return reinterpret_cast<XMLNodeHome*>(static_cast<CComObject<TNode>*>(Self())) - 1;
}

template <class TNode, class TNodePtr>
TNode* XMLNodeImpl<TNode, TNodePtr>::NodeOf(XMLNodeHome* home) {
  return reinterpret_cast<CComObject<TNode>*>(home + 1);
}

template <class TNode, class TNodePtr>
XMLNodeImpl<TNode, TNodePtr>::~XMLNodeImpl() {
  // The gate was closed by the last Release, or at the latest by FinalRelease (the node is a
  // CComObject until then).
  m_mapAttributes.RemoveAll();
  ObjectsDrop();
  ChildrenReleaseDeferred();
}

namespace XMLNodeTreeDetail {

// A thread's nodes waiting for release. It has no destructor: a thread-local object with one
// would tie the module to every thread that destroyed a tree (the C library keeps such a module
// loaded until those threads end), so a module could never unload. A heap block holds the nodes
// beyond the first few only while the outermost destruction drains the list.
template <class TNode>
struct ReleaseList {
  static constexpr int kInline = 32;
  TNode* inlineNodes[kInline];
  TNode** heap;  // null: the nodes lie in inlineNodes
  int count;
  int capacity;  // of the heap block
  bool draining;

  TNode** Nodes() { return heap ? heap : inlineNodes; }
  // False when there is no room and none can be had.
  bool Push(TNode* node) {
    const int room = heap ? capacity : kInline;
    if (count == room) {
      const int grown = room * 2;
      auto* block = static_cast<TNode**>(std::malloc(sizeof(TNode*) * static_cast<size_t>(grown)));
      if (!block) return false;
      std::copy(Nodes(), Nodes() + count, block);
      std::free(heap);
      heap = block;
      capacity = grown;
    }
    Nodes()[count++] = node;
    return true;
  }
  TNode* Pop() { return count ? Nodes()[--count] : nullptr; }
  void Shrink() {
    std::free(heap);
    heap = nullptr;
    capacity = 0;
  }
};
static_assert(std::is_trivially_destructible_v<ReleaseList<int>>);

}  // namespace XMLNodeTreeDetail

// The children of a node being destroyed are not released from its destructor, which would nest
// one destructor per level of the tree: they go to a list of the thread, which the outermost
// destruction empties. A child's own children join the list while it is emptied, so a tree of any
// depth is freed in a loop. The children keep a closed gate: ParentGet finds no parent.
// The list gives the children back first to last, each one's subtree before its next sibling: the
// order the parser made them in, and so the order they lie in its blocks, which the memory
// hardware reads ahead in.
template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::ChildrenReleaseDeferred() {
  thread_local constinit XMLNodeTreeDetail::ReleaseList<TNode> pending{};
  const int count = m_mapChildren.GetSize();
  // No other thread reaches the table of a node being destroyed: each reference moves to the list,
  // and its holder is left as it is.
  m_mapChildren.RemoveAllTaking([](TChildRef& holder) {
    TNode* child = holder.Peek();
    if (child && !pending.Push(child)) child->Release();  // no room in the list: released here, nested
  });
  if (count > 0 && pending.count > 0) XMLNodeTreeDetail::NodePrefetch(pending.Nodes()[pending.count - 1]);
  if (pending.draining) return;
  pending.draining = true;
  while (TNode* child = pending.Pop()) {
    // The node released after this one's subtree is fetched while this one is destroyed.
    if (pending.count > 0) XMLNodeTreeDetail::NodePrefetch(pending.Nodes()[pending.count - 1]);
    XMLNodeTreeDetail::PrefetchAhead(child);
    child->Release();
  }
  pending.Shrink();
  pending.draining = false;
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::AnchorClose() {
  // Called from the last Release and again from FinalRelease.
  Home()->Close();
}

template <class TNode, class TNodePtr>
TNode* XMLNodeImpl<TNode, TNodePtr>::Self() {
  return static_cast<TNode*>(this);
}

// ---- creation ----

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::CreateNode(TNode** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The construction steps of CComObject::CreateInstance, without its atomic count steps: no other
  // thread knows the new node, so its count is set to the caller's reference, which also guards
  // the construction steps.
  CComObject<TNode>* node = nullptr;
  try {
    node = new (std::nothrow) CComObject<TNode>(nullptr);
  } catch (...) {
    node = nullptr;
  }
  if (!node) return E_OUTOFMEMORY;
  node->SetVoid(nullptr);
  node->m_dwRef = 1;
  HRESULT hr = node->_AtlInitialConstruct();
  if (SUCCEEDED(hr)) hr = node->FinalConstruct();
  if (SUCCEEDED(hr)) hr = node->_AtlFinalConstruct();
  if (FAILED(hr)) {
    delete node;
    return hr;
  }
  *out = node;
  return S_OK;
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::CreateNodeIn(XMLTextBlock* block, TNode** out) {
  XMLNodeTreeDetail::NodeArenaScope scope(block);
  return CreateNode(out);
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::CreateNamed(TNodePtr& out, XMLName name, TNode* parent, LPCWSTR nameAttrKey) {
  out.Release();
  try {
    const INT length = name.Length();
    TNode* node = nullptr;
    const HRESULT hr = CreateNode(&node);
    if (FAILED(hr)) return hr;
    TNodePtr holder(node);
    node->Release();
    XMLNodeImpl* impl = node;
    impl->m_bText = 0;
    if (name.p) impl->m_NameOrText.TextSet(name.p, static_cast<size_t>(length));
    impl->NameAttrKeySet(nameAttrKey);
    impl->ParentInit(parent);
    out = holder;
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::CreateTextNode(XMLName text, TNode* parent, XMLTextBlock* texts, TNode** out) {
  *out = nullptr;
  TNode* node = nullptr;
  try {
    const INT length = text.Length();
    const HRESULT hr = CreateNodeIn(texts, &node);
    if (FAILED(hr)) return hr;
    XMLNodeImpl* impl = node;
    impl->m_bText = 1;
    impl->TextsHold(texts);
    if (text.p && length > 0) impl->m_NameOrText.TextSetIn(impl->TextsBlock(), text.p, static_cast<size_t>(length));
    impl->ParentInit(parent);
    *out = node;
    return S_OK;
  } catch (HRESULT hr) {
    if (node) node->Release();
    return hr;
  }
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::CreateText(TNodePtr& out, XMLName text, TNode* parent, XMLTextBlock* texts) {
  out.Release();
  TNode* node = nullptr;
  const HRESULT hr = CreateTextNode(text, parent, texts, &node);
  if (FAILED(hr)) return hr;
  out = node;
  node->Release();
  return S_OK;
}

// ---- names and text ----

template <class TNode, class TNodePtr>
LPCWSTR XMLNodeImpl<TNode, TNodePtr>::NameRef(bool elementName) {
  if (m_bText) return u"";
  CRWSynchroLock lock(AttrLockPtr(), false);
  return NameRefLocked(elementName);
}

template <class TNode, class TNodePtr>
LPCWSTR XMLNodeImpl<TNode, TNodePtr>::NameRefLocked(bool elementName) {
  if (m_bText) return u"";
  if (elementName)
    if (const BSTR tag = TagName()) return tag;
  BSTR name = m_NameOrText.Text();
  return name ? name : u"";
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::NameGet(CComBSTR& name, CComBSTR* second, bool elementName) {
  if (m_bText) {
    name.Empty();
    return;
  }
  CRWSynchroLock lock(AttrLockPtr(), false);
  const LPCWSTR text = NameRef(elementName);
  name = text;
  if (!name.m_str) XMLNodeTreeDetail::OutOfMemory();
  if (second) {
    *second = text;
    if (!second->m_str) XMLNodeTreeDetail::OutOfMemory();
  }
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NameSet(LPCWSTR name) {
  return NameSetIn(name, nullptr);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NameSetIn(LPCWSTR name, XMLTextBlock* texts) {
  if (m_bText || !name) return false;
  {
    CRWSynchroLock lock(AttrLockPtr(), true);
    XMLAttrSlot& holder = m_NameOrText;
    // The same code units make the same name (the name is taken up to its terminator).
    const size_t length = std::char_traits<char16_t>::length(name);
    const BSTR own = holder.Text();
    if (SysStringLen(own) == length && (length == 0 || std::memcmp(own, name, length * sizeof(char16_t)) == 0))
      return false;
    // The copy is made before the old name goes (`name` may lie in it).
    holder.TextSetIn(texts && texts == TextsBlock() ? texts : nullptr, name, length);
  }
  // Re-key this node in its parent's children (never while holding the own attribute lock).
  TNodePtr parent;
  if (!ParentGet(parent)) return true;
  XMLNodeImpl* impl = XMLNodeTreeDetail::Raw(parent);
  CRWSynchroLock lock(impl->m_lockChildren, true);
  const int position = impl->m_mapChildren.FindVal(Self());
  if (position < 0) return false;
  return impl->m_mapChildren.SetAtIndex(position, name, impl->m_mapChildren.GetValueAt(position)) != FALSE;
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::NameInit(LPCWSTR name, INT length, XMLTextBlock* texts) {
  m_NameOrText.TextSetIn(texts == TextsBlock() ? texts : nullptr, name, length > 0 ? static_cast<size_t>(length) : 0);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NameIs(LPCWSTR name) {
  if (m_bText) return false;
  CRWSynchroLock lock(AttrLockPtr(), false);
  const LPCWSTR own = NameRef(true);
  if (!name) return *own != 0;
  return lstrcmpiW(own, name) == 0;
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::NameIndexIn(const LPCWSTR* names) {
  if (m_bText || !names) return -1;
  CRWSynchroLock lock(AttrLockPtr(), false);
  const LPCWSTR own = NameRef(true);
  for (int i = 0; names[i]; ++i)
    if (lstrcmpiW(own, names[i]) == 0) return i;
  return -1;
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::NameAttrKeySet(LPCWSTR key) {
  // A node of a class with an ID attribute keeps it when no other key is given.
  if (!key) key = ClassIdAttribute();
  if (!m_pNameKey) {
    if (!key) return;
    m_pNameKey.reset(new (std::nothrow) XMLNameKey);
    if (!m_pNameKey) XMLNodeTreeDetail::OutOfMemory();
  }
  m_pNameKey->key = key;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::HasTagName() {
  CRWSynchroLock lock(AttrLockPtr(), false);
  return TagName() != nullptr;
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::ParentSet(TNode* parent) {
  XMLParentLink link(parent ? static_cast<XMLNodeImpl*>(parent)->Home() : nullptr);
  CRWSynchroLock lock(AttrLockPtr(), true);
  m_pParent.swap(link);
  // The old link (in `link`) goes after the lock.
}

// A node just made, which no other thread knows yet, takes its parent link without its lock.
template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::ParentInit(TNode* parent) {
  XMLParentLink link(parent ? static_cast<XMLNodeImpl*>(parent)->Home() : nullptr);
  m_pParent.swap(link);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ParentGet(TNodePtr& parent) {
  parent.Release();
  TNode* node = nullptr;
  {
    // The link cannot change while the lock is held, so the parent's record stays (see
    // XMLNodeHome for why the gate makes the count safe to read).
    CRWSynchroLock lock(AttrLockPtr(), false);
    XMLNodeHome* home = m_pParent.get();
    if (!home || !home->Enter()) return false;
    node = NodeOf(home);
    if (!XMLNodeTreeDetail::AddRefIfLive(&node->m_dwRef)) node = nullptr;
    home->Leave();
  }
  if (!node) return false;
  parent.Set(node);
  node->Release();
  return true;
}

template <class TNode, class TNodePtr>
LPCWSTR XMLNodeImpl<TNode, TNodePtr>::TextRef() {
  if (!m_bText) return u"";
  CRWSynchroLock lock(AttrLockPtr(), false);
  return TextRefLocked();
}

template <class TNode, class TNodePtr>
LPCWSTR XMLNodeImpl<TNode, TNodePtr>::TextRefLocked() {
  if (!m_bText) return u"";
  BSTR text = m_NameOrText.Text();
  return text ? text : u"";
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NodeValueGetStr(CComBSTR& value) {
  value.Empty();
  CRWSynchroLock lock(m_lockChildren, false);
  for (int i = 0; i < m_mapChildren.GetSize(); ++i) {
    XMLNodeImpl* child = m_mapChildren.GetValueAt(i).Peek();
    if (!child || !child->m_bText) continue;
    CRWSynchroLock childLock(child->AttrLockPtr(), false);
    BSTR text = child->m_NameOrText.Text();
    if (text) {
      value.m_str = SysAllocStringLen(text, SysStringLen(text));
      if (!value.m_str) XMLNodeTreeDetail::OutOfMemory();
    }
    return true;
  }
  return false;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NodeValueSetStr(LPCWSTR text) {
  CRWSynchroLock lock(m_lockChildren, true);
  for (int i = 0; i < m_mapChildren.GetSize(); ++i) {
    XMLNodeImpl* child = m_mapChildren.GetValueAt(i).Peek();
    if (!child || !child->m_bText) continue;
    CRWSynchroLock childLock(child->AttrLockPtr(), true);
    child->m_NameOrText.TextSetSz(text);
    return true;
  }
  TNode* node = nullptr;
  const HRESULT hr = CreateTextNode(text, Self(), nullptr, &node);
  if (FAILED(hr)) throw hr;
  return ChildAdopt(node);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::TextAppend(LPCWSTR text, INT length, XMLTextBlock* texts) {
  if (!text) return false;
  const INT count = XMLName(text, length).Length();
  if (count == 0) return false;
  CRWSynchroLock lock(m_lockChildren, true);
  const int size = m_mapChildren.GetSize();
  if (size > 0) {
    XMLNodeImpl* last = m_mapChildren.GetValueAt(size - 1).Peek();
    if (last && last->m_bText) {
      CRWSynchroLock childLock(last->AttrLockPtr(), true);
      XMLAttrSlot* holder = &last->m_NameOrText;
      BSTR old = holder->Text();
      CComBSTR joined(static_cast<int>(SysStringLen(old)), old);
      if (!joined.m_str || FAILED(joined.Append(text, count))) XMLNodeTreeDetail::OutOfMemory();
      holder->TextSetBstr(joined);
      return true;
    }
  }
  TNode* node = nullptr;
  const HRESULT hr = CreateTextNode(XMLName(text, count), Self(), texts, &node);
  if (FAILED(hr)) throw hr;
  return ChildAdopt(node);
}

// ---- children ----

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::ChildCount() {
  CRWSynchroLock lock(m_lockChildren, false);
  return m_mapChildren.GetSize();
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::ChildCountVisible(const LPCWSTR* hidden) {
  const LPCWSTR* list = hidden ? hidden : HiddenNames();
  CRWSynchroLock lock(m_lockChildren, false);
  int count = 0;
  for (int i = 0; i < m_mapChildren.GetSize(); ++i) {
    TNode* child = m_mapChildren.GetValueAt(i).Peek();
    if (!child || child->IsText()) continue;
    if (list && child->NameIndexIn(list) >= 0) continue;
    ++count;
  }
  return count;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildGetByIndex(int index, TNodePtr& child, const LPCWSTR* hidden) {
  child.Release();
  if (index < 0) return false;
  const LPCWSTR* list = hidden ? hidden : HiddenNames();
  CRWSynchroLock lock(m_lockChildren, false);
  int visible = 0;
  for (int i = 0; i < m_mapChildren.GetSize(); ++i) {
    TNode* node = m_mapChildren.GetValueAt(i).Peek();
    if (!node || node->IsText()) continue;
    if (list && node->NameIndexIn(list) >= 0) continue;
    if (visible++ == index) {
      child.Set(node);
      return true;
    }
  }
  return false;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildAt(int index, TNodePtr& child) {
  child.Release();
  CRWSynchroLock lock(m_lockChildren, false);
  const int size = m_mapChildren.GetSize();
  if (size == 0) return false;
  if (index < 0 || index >= size) index = size - 1;
  child.Set(m_mapChildren.GetValueAt(index).Peek());
  return true;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildKeyAt(int index, CComBSTR& key) {
  key.Empty();
  CRWSynchroLock lock(m_lockChildren, false);
  if (index < 0 || index >= m_mapChildren.GetSize()) return false;
  const BSTR stored = m_mapChildren.GetKeyAt(index).m_str;
  if (stored) {
    key.Attach(SysAllocStringLen(stored, SysStringLen(stored)));
    if (!key.m_str) XMLNodeTreeDetail::OutOfMemory();
  }
  return key.m_str != nullptr;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildAppend(TNodePtr child) {
  TNode* node = XMLNodeTreeDetail::Raw(child);
  if (!node) return false;
  CRWSynchroLock lock(m_lockChildren, true);
  CRWSynchroLock childLock(node->AttrLock(), false);
  return ChildEntryAdd(node, node);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildAdopt(TNode* child) {
  CRWSynchroLock lock(m_lockChildren, true);
  // A refused entry gives the reference back (its staged value goes with it).
  return ChildEntryAdd(child, CAutoObjAdopt<TNode>{child});
}

// A node that gets its first child makes room for a few at once: the arrays then grow by doubling
// from there instead of from one.
template <class TNode, class TNodePtr>
template <class V>
bool XMLNodeImpl<TNode, TNodePtr>::ChildEntryAdd(XMLNodeImpl* child, const V& value) {
  if (m_mapChildren.GetSize() == 0) m_mapChildren.Reserve(4);
  if (child->m_bText) return m_mapChildren.Add(nullptr, value) != FALSE;
  if (const BSTR inBlock = child->m_NameOrText.BlockText()) return m_mapChildren.AddBorrowed(inBlock, value) != FALSE;
  return m_mapChildren.Add(child->NameRefLocked(false), value) != FALSE;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ChildRemove(TNode* child) {
  if (m_bText || !child) return false;
  TChildRef removed[2];  // released after the lock (the child and a merged text run)
  {
    CRWSynchroLock lock(m_lockChildren, true);
    const int position = m_mapChildren.FindVal(child);
    if (position < 0) return false;
    removed[0].Attach(m_mapChildren.GetValueAt(position).Detach());
    m_mapChildren.RemoveAt(position);
    // Two runs of text that met through the removal become one.
    const int count = m_mapChildren.GetSize();
    if (position > 1 && position < count - 1) {
      XMLNodeImpl* before = m_mapChildren.GetValueAt(position - 1).Peek();
      XMLNodeImpl* after = m_mapChildren.GetValueAt(position).Peek();
      if (before && after && before->m_bText && after->m_bText) {
        CComBSTR joined;
        {
          CRWSynchroLock beforeLock(before->AttrLockPtr(), true);
          BSTR first = before->m_NameOrText.Text();
          joined.Attach(SysAllocStringLen(first, SysStringLen(first)));
          if (!joined.m_str) XMLNodeTreeDetail::OutOfMemory();
          {
            CRWSynchroLock afterLock(after->AttrLockPtr(), false);
            BSTR second = after->m_NameOrText.Text();
            if (FAILED(joined.Append(second, static_cast<int>(SysStringLen(second))))) XMLNodeTreeDetail::OutOfMemory();
          }
          before->m_NameOrText.TextSetBstr(joined);
        }
        removed[1].Attach(m_mapChildren.GetValueAt(position).Detach());
        m_mapChildren.RemoveAt(position);
      }
    }
  }
  for (TChildRef& node : removed) ParentLinkDrop(node.Peek());
  return true;
}

// Clears the parent link of a child that left this node (when it still points here).
template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::ParentLinkDrop(XMLNodeImpl* child) {
  if (!child) return;
  XMLParentLink old;  // dropped after the lock
  CRWSynchroLock lock(child->AttrLockPtr(), true);
  if (child->m_pParent.get() == Home()) old.swap(child->m_pParent);
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::NodeRemoveAllChildren(const LPCWSTR* keep) {
  // The removed children leave the table under the lock and are released after it. Moving them
  // allocates nothing for the whole table (the destructor's path); a removal by list that cannot
  // stage an entry releases it under the lock instead.
  CNodesMap removed;
  {
    CRWSynchroLock lock(m_lockChildren, true);
    if (!keep) {
      removed.SwapContents(m_mapChildren);
    } else {
      for (int i = m_mapChildren.GetSize() - 1; i >= 0; --i) {
        const BSTR key = m_mapChildren.GetKeyAt(i).m_str;
        if (key && XMLNodeTreeDetail::InList(keep, key)) continue;
        removed.Add(nullptr, m_mapChildren.GetValueAt(i));
        m_mapChildren.RemoveAt(i);
      }
    }
  }
  for (int i = 0; i < removed.GetSize(); ++i) ParentLinkDrop(removed.GetValueAt(i).Peek());
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::Clear() {
  {
    CRWSynchroLock lock(AttrLockPtr(), true);
    m_mapAttributes.RemoveAll();
  }
  ObjectValRemove(nullptr);
  NodeRemoveAllChildren();
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::HasElementChildren() {
  CRWSynchroLock lock(m_lockChildren, false);
  for (int i = 0; i < m_mapChildren.GetSize(); ++i)
    if (m_mapChildren.GetKeyAt(i).Length() > 0) return true;
  return false;
}

// ---- attributes ----

// The common path of the AttrSet family: `store` writes the value into an attribute object.
template <class TNode, class TNodePtr>
template <class Fn>
bool XMLNodeImpl<TNode, TNodePtr>::AttrSetWith(XMLName name, bool update, int position, const Fn& store,
                                               XMLTextBlock* names, bool nameWritable) {
  const INT length = name.Length();
  if (!name.p) return false;
  // The attribute named by the name-attribute key renames the node instead of being stored.
  if (const LPCWSTR key = NameAttrKey(); key && *key) {
    if (IsKeyName(name.p, length, key)) {
      // The value is rendered into a slot of its own, which the new name is taken from (into the
      // node's block on the parser's path).
      XMLAttrSlot value;
      {
        CRWSynchroLock lock(AttrLockPtr(), true);
        CComBSTR& tag = m_pNameKey->tagName;
        if (!tag.m_str) {
          tag = NameRef(false);
          if (!tag.m_str) XMLNodeTreeDetail::OutOfMemory();
        }
        store(value);
      }
      const BSTR text = value.Text();
      NameSetIn(text ? text : u"", names);
      return true;
    }
  }
  CRWSynchroLock lock(AttrLockPtr(), true);
  // One hash of the name serves the lookup and the add; the parser's names (given with their block)
  // are hashed through the thread's cache.
  const uint64_t hash =
      names ? XMLNodeTreeDetail::ParsedNameHash(m_mapAttributes, name.p, length) : m_mapAttributes.HashOf(name.p, length);
  const int found = m_mapAttributes.FindHashed(hash);
  if (found >= 0) {
    if (!update) return false;
    store(m_mapAttributes.GetValueAt(found));
    return true;
  }
  // The new slot is stored into where it stands (its text is not copied twice); a store that
  // fails takes it out again. A name copied into the node's text block is borrowed by the table.
  const int size = m_mapAttributes.GetSize();
  const int at = position >= 0 && position < size ? position : size;
  const LPCWSTR stored = names ? names->Store(name.p, static_cast<size_t>(length)) : nullptr;
  if (!m_mapAttributes.AddHashed(name.p, length, hash, VxMapsDetail::DefaultValue{}, at, stored)) return false;
  m_mapAttributes.GetValueAt(at).NameWritableSet(nameWritable || XMLNodeTreeDetail::KeyWritable(name.p, length));
  try {
    store(m_mapAttributes.GetValueAt(at));
  } catch (...) {
    m_mapAttributes.RemoveAt(at);
    throw;
  }
  return true;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrStringSet(XMLName name, LPCWSTR value, bool update, int position) {
  return AttrSetWith(name, update, position, [value](XMLAttrSlot& a) { a.TextSetSz(value); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrTextSet(XMLName name, LPCWSTR value, INT length, bool update,
                                               XMLTextBlock* texts, bool nameWritable) {
  const size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  // Only the block the node holds may take its texts.
  XMLTextBlock* block = texts && texts == TextsBlock() ? texts : nullptr;
  return AttrSetWith(name, update, -1, [value, count, block](XMLAttrSlot& a) { a.TextSetIn(block, value, count); },
                     block, nameWritable);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrCopySet(XMLName name, const CComBSTR& value, bool update, int position) {
  return AttrSetWith(name, update, position, [&value](XMLAttrSlot& a) { a.TextSetBstr(value.m_str); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrAnsiSet(XMLName name, const char* value, bool update) {
  CComBSTR wide;
  if (value && *value) {
    const int needed = MultiByteToWideChar(CP_THREAD_ACP, 0, value, -1, nullptr, 0);
    if (needed > 1) {
      wide.Attach(SysAllocStringLen(nullptr, static_cast<UINT>(needed - 1)));
      if (!wide.m_str) XMLNodeTreeDetail::OutOfMemory();
      MultiByteToWideChar(CP_THREAD_ACP, 0, value, -1, wide.m_str, needed);
    }
  }
  return AttrCopySet(name, wide, update, -1);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrEmptySet(XMLName name, bool update, int position) {
  return AttrSetWith(name, update, position, [](XMLAttrSlot& a) { a.TextSet(nullptr, 0); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrDefaultSet(XMLName name, bool update) {
  return AttrSetWith(name, update, -1, [](XMLAttrSlot& a) { a.TextSetSz(u"default"); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrInvalidate(XMLName name) {
  return AttrSetWith(name, true, -1, [](XMLAttrSlot& a) { a.TextSetSz(u"not_valid"); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrPercentsSet(XMLName name, bool update) {
  return AttrInsertFixedText(name, update, eXMLFixedText::CropNone);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrInsertFixedText(XMLName name, bool reset, eXMLFixedText text) {
  return AttrStringSet(name, XMLFixedText(text), reset, -1);
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrBoolSet(XMLName name, bool value, bool update) {
  return AttrSetWith(name, update, -1, [value](XMLAttrSlot& a) { a.Object()->BoolSet(value); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrIntSet(XMLName name, INT value, bool update, int position) {
  return AttrSetWith(name, update, position, [value](XMLAttrSlot& a) { a.Object()->IntSet(value); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrHexSet(XMLName name, DWORD value, bool update) {
  return AttrSetWith(name, update, -1, [value](XMLAttrSlot& a) { a.Object()->HexSet(value); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrInt64Set(XMLName name, LONGLONG value, bool update) {
  return AttrSetWith(name, update, -1, [value](XMLAttrSlot& a) { a.Object()->Int64Set(value); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrDoubleSet(XMLName name, double value, bool update, int position) {
  return AttrSetWith(name, update, position, [value](XMLAttrSlot& a) { a.Object()->DoubleSet(value); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrFloatSet(XMLName name, float value, bool update) {
  const double widened = value;
  return AttrSetWith(name, update, -1, [widened](XMLAttrSlot& a) { a.Object()->DoubleSet(widened); });
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::AttrRemove(const LPCWSTR* remove, const LPCWSTR* keep) {
  CRWSynchroLock lock(AttrLockPtr(), true);
  int count = 0;
  if (remove) {
    std::vector<int> positions;
    for (const LPCWSTR* name = remove; *name; ++name) {
      if (XMLNodeTreeDetail::InList(keep, *name)) continue;
      if (const int position = m_mapAttributes.FindIndex(*name); position >= 0) positions.push_back(position);
    }
    return m_mapAttributes.RemoveAtEach(std::move(positions));
  }
  if (keep) {
    for (int i = m_mapAttributes.GetSize() - 1; i >= 0; --i) {
      if (XMLNodeTreeDetail::InList(keep, m_mapAttributes.GetKeyAt(i).m_str)) continue;
      if (m_mapAttributes.RemoveAt(i)) ++count;
    }
    return count;
  }
  count = m_mapAttributes.GetSize();
  m_mapAttributes.RemoveAll();
  return count;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrRemoveAt(int position) {
  CRWSynchroLock lock(AttrLockPtr(), true);
  return m_mapAttributes.RemoveAt(position) != FALSE;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::HasAttributes() {
  CRWSynchroLock lock(AttrLockPtr(), false);
  return m_mapAttributes.GetSize() > 0;
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::AttrCount() {
  CRWSynchroLock lock(AttrLockPtr(), false);
  return m_mapAttributes.GetSize();
}

template <class TNode, class TNodePtr>
LPCWSTR XMLNodeImpl<TNode, TNodePtr>::AttrNameGetByIndex(int index, CComBSTR* copy) {
  if (copy) copy->Empty();
  CRWSynchroLock lock(AttrLockPtr(), false);
  if (index < 0 || index >= m_mapAttributes.GetSize()) return nullptr;
  const BSTR name = m_mapAttributes.GetKeyAt(index).m_str;
  if (copy) {
    if (name) copy->Attach(SysAllocStringLen(name, SysStringLen(name)));
    if (name && !copy->m_str) XMLNodeTreeDetail::OutOfMemory();
  }
  return name;
}

template <class TNode, class TNodePtr>
LPCWSTR XMLNodeImpl<TNode, TNodePtr>::AttrGetByIndexStr(int index, CComBSTR* copy) {
  if (copy) copy->Empty();
  CRWSynchroLock lock(AttrLockPtr(), false);
  if (index < 0 || index >= m_mapAttributes.GetSize()) return nullptr;
  const BSTR text = m_mapAttributes.GetValueAt(index).Text();
  if (copy && text) {
    copy->Attach(SysAllocStringLen(text, SysStringLen(text)));
    if (!copy->m_str) XMLNodeTreeDetail::OutOfMemory();
  }
  return text;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrAt(int index, XMLAttrPtr& attr) {
  attr.Release();
  // The object may have to be made: the write side.
  CRWSynchroLock lock(AttrLockPtr(), true);
  if (index < 0 || index >= m_mapAttributes.GetSize()) return false;
  attr = m_mapAttributes.GetValueAt(index).Object();
  return true;
}

template <class TNode, class TNodePtr>
XMLAttrSlot* XMLNodeImpl<TNode, TNodePtr>::AttrSlotLocked(LPCWSTR name, INT length) {
  // The name-attribute key reads the node's current name once the node was renamed through it.
  if (const LPCWSTR key = RenamedByKey())
    if (IsKeyName(name, length, key) && m_NameOrText.Text()) return &m_NameOrText;
  const int found = m_mapAttributes.FindIndex(name, length);
  return found >= 0 ? &m_mapAttributes.GetValueAt(found) : nullptr;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrTextCopyLocked(LPCWSTR name, INT length, CComBSTR& copy, bool& ready) {
  ready = m_NameOrText.TextReady();  // the name-attribute key may read the name holder
  if (!ready) return false;
  XMLAttrSlot* slot = AttrSlotLocked(name, length);
  if (!slot) return false;
  ready = slot->TextReady();
  if (!ready) return false;
  if (const BSTR text = slot->Text()) {
    copy.Attach(SysAllocStringLen(text, SysStringLen(text)));
    if (!copy.m_str) XMLNodeTreeDetail::OutOfMemory();
  }
  return true;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrTextGet(XMLName name, CComBSTR& copy) {
  copy.Empty();
  const INT length = name.Length();
  if (!name.p) return false;
  bool ready = false;
  {
    CRWSynchroShared lock(AttrLockPtr());
    const bool found = AttrTextCopyLocked(name.p, length, copy, ready);
    if (ready) return found;
  }
  // A typed value whose text is stale is rendered first, which only the exclusive side may do.
  CRWSynchroLock lock(AttrLockPtr(), true);
  XMLAttrSlot* slot = AttrSlotLocked(name.p, length);
  if (!slot) return false;
  if (const BSTR text = slot->Text()) {
    copy.Attach(SysAllocStringLen(text, SysStringLen(text)));
    if (!copy.m_str) XMLNodeTreeDetail::OutOfMemory();
  }
  return true;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttrGetOrAdd(XMLName name, bool add, int position, XMLAttrPtr& attr) {
  attr.Release();
  const INT length = name.Length();
  if (!name.p) return false;
  {
    CRWSynchroLock lock(AttrLockPtr(), false);
    XMLAttrSlot* slot = AttrSlotLocked(name.p, length);
    if (slot == &m_NameOrText) {
      attr = m_NameOrText.Object();
      return true;
    }
    if (slot && slot->ObjectIfMade()) {
      attr = slot->ObjectIfMade();
      return true;
    }
    if (!slot && !add) return false;
  }
  // An attribute held only as text gets its object here, under the write side.
  CRWSynchroLock lock(AttrLockPtr(), true);
  const int found = m_mapAttributes.FindIndex(name.p, length);
  if (found >= 0) {
    attr = m_mapAttributes.GetValueAt(found).Object();
    return true;
  }
  if (!add) return false;
  XMLAttrSlot created;
  created.Object();
  created.NameWritableSet(XMLNodeTreeDetail::KeyWritable(name.p, length));
  const bool added =
      m_mapAttributes.AddHashed(name.p, length, m_mapAttributes.HashOf(name.p, length), created, position) != FALSE;
  // An attribute the table could not take belongs to no node: report nothing.
  if (!added) return false;
  attr = created.ObjectIfMade();
  return true;
}

// ---- copies ----

// Each named key is looked up (then compared with case, as InList does) instead of each
// attribute compared with the whole list.
template <class TNode, class TNodePtr>
std::vector<int> XMLNodeImpl<TNode, TNodePtr>::CopiedPositions(const LPCWSTR* include) const {
  std::vector<int> positions;
  if (!include) {
    positions.resize(static_cast<size_t>(m_mapAttributes.GetSize()));
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
    return positions;
  }
  for (const LPCWSTR* name = include; *name; ++name) {
    const int position = m_mapAttributes.FindIndex(*name);
    const BSTR key = position >= 0 ? m_mapAttributes.GetKeyAt(position).m_str : nullptr;
    if (position >= 0 && lstrcmpW(key ? key : u"", *name) == 0) positions.push_back(position);
  }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  return positions;
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::AttributesCopyTo(TNode* dest, eVxUpdateType update, const LPCWSTR* include,
                                                     const LPCWSTR* exclude) {
  if (!dest || dest == Self()) return -1;
  XMLNodeImpl* target = dest;
  // The texts are taken under this node's lock and written after it is given back, so that two
  // nodes copying to each other at the same time never wait for each other's lock.
  CComBSTR nameText;
  bool copyNameAttr = false;
  std::vector<std::pair<CComBSTR, CComBSTR>> copies;
  {
    CRWSynchroLock lock(AttrLockPtr(), false);
    // A node renamed through its name-attribute key hands its current name on under that key.
    const LPCWSTR key = RenamedByKey();
    if (key && (!include || XMLNodeTreeDetail::InList(include, key)) && !XMLNodeTreeDetail::InList(exclude, key)) {
      const BSTR name = m_NameOrText.Text();
      if (name) nameText = XMLNodeTreeDetail::NameCopy(name, static_cast<INT>(SysStringLen(name)));
      copyNameAttr = true;
    }
    for (const int i : CopiedPositions(include)) {
      const CStrMapKey& name = m_mapAttributes.GetKeyAt(i);
      if (exclude && XMLNodeTreeDetail::InList(exclude, name.m_str)) continue;
      const BSTR text = m_mapAttributes.GetValueAt(i).Text();
      copies.emplace_back(XMLNodeTreeDetail::NameCopy(name.m_str, static_cast<INT>(name.Length())),
                          text ? XMLNodeTreeDetail::NameCopy(text, static_cast<INT>(SysStringLen(text))) : CComBSTR());
    }
  }
  if (update == eVxUT_ClearDest) {
    CRWSynchroLock destLock(target->AttrLockPtr(), true);
    target->m_mapAttributes.RemoveAll();
  }
  if (copyNameAttr) {
    const BSTR name = nameText.m_str;
    target->AttrSetWith(XMLName(NameAttrKey()), true, -1, [name](XMLAttrSlot& a) { a.TextSetBstr(name); });
  }
  for (const auto& [name, value] : copies) {
    const BSTR text = value.m_str;
    target->AttrSetWith(XMLName(name), update == eVxUT_Update, -1, [text](XMLAttrSlot& a) { a.TextSetBstr(text); });
  }
  return static_cast<int>(copies.size());
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::AttributesPack(XMLPackedAttributes& packed) {
  CRWSynchroLock lock(AttrLockPtr(), false);
  if (RenamedByKey()) return false;
  const int count = m_mapAttributes.GetSize();
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const BSTR text = m_mapAttributes.GetValueAt(i).Text();
    bytes += XMLTextBlock::Needed(m_mapAttributes.GetKeyAt(i).Length()) + XMLTextBlock::Needed(SysStringLen(text));
  }
  XMLTextBlockRef block = XMLTextBlockRef::Adopt(XMLTextBlock::Create(bytes));
  if (!block.Get()) XMLNodeTreeDetail::OutOfMemory();
  std::vector<XMLPackedAttributes::Entry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const CStrMapKey& name = m_mapAttributes.GetKeyAt(i);
    XMLAttrSlot& slot = m_mapAttributes.GetValueAt(i);
    const BSTR text = slot.Text();
    // The block was sized for every text: a store cannot fail.
    const BSTR storedName = block.Get()->Store(name.m_str, name.Length());
    const BSTR storedText = SysStringLen(text) ? block.Get()->Store(text, SysStringLen(text)) : nullptr;
    entries.push_back({storedName, storedText, name.Hash(), slot.NameWritable()});
  }
  packed.m_block = block;
  packed.m_entries = std::move(entries);
  packed.m_index = CStrHashIndexShare();
  m_mapAttributes.IndexShare(packed.m_index);
  packed.m_bFold = m_mapAttributes.Fold() != 0;
  return true;
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::AttributesShareFrom(const XMLPackedAttributes& packed) {
  CRWSynchroLock lock(AttrLockPtr(), true);
  if (m_mapAttributes.GetSize() || NameAttrKey()) return -1;
  XMLTextBlock* block = packed.m_block.Get();
  if (block && !TextsBlock()) TextsHold(block);
  const bool shared = block && TextsBlock() == block;
  const int count = packed.Count();
  if (!m_mapAttributes.Reserve(count)) XMLNodeTreeDetail::OutOfMemory();
  const bool sameHash = (m_mapAttributes.Fold() != 0) == packed.m_bFold;
  for (int i = 0; i < count; ++i) {
    const XMLPackedAttributes::Entry& entry = packed.m_entries[static_cast<size_t>(i)];
    const INT length = static_cast<INT>(SysStringLen(entry.name));
    const uint64_t hash = sameHash ? entry.hash : m_mapAttributes.HashOf(entry.name, length);
    // Indexed once below: by the packed index, which the table then shares until its names change.
    if (!m_mapAttributes.AppendUnindexed(entry.name, length, hash, VxMapsDetail::DefaultValue{},
                                         shared ? entry.name : nullptr))
      XMLNodeTreeDetail::OutOfMemory();
    XMLAttrSlot& slot = m_mapAttributes.GetValueAt(i);
    slot.NameWritableSet(entry.nameWritable);
    if (shared && entry.text)
      slot.TextBorrow(entry.text);
    else
      slot.TextSetBstr(entry.text);
  }
  m_mapAttributes.IndexAdopt(packed.m_index);
  return count;
}

// The copies work through a list of (source, destination) pairs instead of recursing, so that
// the depth of the tree costs no stack. Only the first pair is checked against a copy into the
// source's own subtree: every later destination is a new node or lies below the first one at the
// depth of its source, so it cannot lie inside that source's subtree.
template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::CopyTo(TNode* dest, bool copyName, eVxUpdateType update) {
  if (m_bText || !dest || dest == Self()) return -1;
  if (XMLNodeTreeDetail::IsWithin<TNode, TNodePtr>(Self(), dest)) return -1;
  std::vector<CopyStep> pending;
  int total = CopyOneTo(dest, copyName, update, pending);
  while (!pending.empty()) {
    const CopyStep step = std::move(pending.back());
    pending.pop_back();
    total += XMLNodeTreeDetail::Raw(step.from)->CopyOneTo(XMLNodeTreeDetail::Raw(step.to), true, update, pending);
  }
  return total;
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::MergeTo(TNode* dest, bool copyName) {
  if (m_bText || !dest || dest == Self()) return -1;
  if (XMLNodeTreeDetail::IsWithin<TNode, TNodePtr>(Self(), dest)) return -1;
  std::vector<CopyStep> pending;
  int total = MergeOneTo(dest, copyName, pending);
  while (!pending.empty()) {
    const CopyStep step = std::move(pending.back());
    pending.pop_back();
    TNode* from = XMLNodeTreeDetail::Raw(step.from);
    TNode* to = XMLNodeTreeDetail::Raw(step.to);
    if (from != to) total += from->MergeOneTo(to, false, pending);
  }
  return total;
}

// The children as they are now; each is copied without holding this node's children lock, so
// that no lock of the source is held while the destination is locked deeper down.
template <class TNode, class TNodePtr>
std::vector<TNodePtr> XMLNodeImpl<TNode, TNodePtr>::ChildrenNow() {
  std::vector<TNodePtr> children;
  CRWSynchroLock lock(m_lockChildren, false);
  XMLNodeTreeDetail::ChildrenSnapshot(m_mapChildren, children);
  return children;
}

// The text of a text child, appended to `dest`'s text.
template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::TextCopyTo(TNode* dest) {
  CComBSTR text;
  {
    CRWSynchroLock lock(AttrLockPtr(), false);
    text = TextRef();
  }
  dest->TextAppend(text.m_str, -1);
}

// The steps are added so that the children are copied in document order.
template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::StepsQueue(std::vector<CopyStep>& pending, size_t first) {
  std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::CopyOneTo(TNode* dest, bool copyName, eVxUpdateType update,
                                            std::vector<CopyStep>& pending) {
  dest->NodeRemoveAllChildren();
  // A destination named already (a child copy named before it joined its parent) keeps its
  // name: naming it again would re-key it twice among its siblings.
  if (copyName && !NamedAlike(dest)) {
    CComBSTR name;
    NameGet(name, nullptr, true);
    dest->NameSet(name.m_str ? name.m_str : u"");
  }
  AttributesCopyTo(dest, update);
  const size_t first = pending.size();
  int count = 0;
  try {
    for (TNodePtr& holder : ChildrenNow()) {
      TNode* child = XMLNodeTreeDetail::Raw(holder);
      if (!child) continue;
      if (child->IsText()) {
        child->TextCopyTo(dest);
        continue;
      }
      CComBSTR key;
      child->NameGet(key, nullptr, false);
      TNodePtr copy;
      const HRESULT hr = CreateNamed(copy, XMLName(key), dest, dest->NameAttrKey());
      if (FAILED(hr)) throw hr;
      child->NameHandTo(XMLNodeTreeDetail::Raw(copy));
      dest->ChildAppend(copy);
      pending.push_back({std::move(holder), std::move(copy)});
      ++count;
    }
  } catch (const std::bad_alloc&) {
    XMLNodeTreeDetail::OutOfMemory();
  }
  StepsQueue(pending, first);
  return count;
}

template <class TNode, class TNodePtr>
void XMLNodeImpl<TNode, TNodePtr>::NameHandTo(TNode* dest) {
  CComBSTR type, name;
  LPCWSTR key = nullptr;
  {
    CRWSynchroLock lock(AttrLockPtr(), false);
    key = RenamedByKey();
    if (!key) return;
    type = TagName();
    name = m_NameOrText.Text();
  }
  if (!type.m_str || !name.m_str) return;  // left to the copy's own step
  XMLNodeImpl* target = dest;
  if (!target->NameAttrKey() || lstrcmpW(target->NameAttrKey(), key) != 0) return;
  target->NameSet(type);
  const BSTR text = name.m_str;
  target->AttrSetWith(XMLName(key), true, -1, [text](XMLAttrSlot& a) { a.TextSetBstr(text); });
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::NamedAlike(TNode* dest) {
  XMLNodeImpl* target = dest;
  CComBSTR name, type;
  {
    CRWSynchroLock lock(AttrLockPtr(), false);
    name = m_NameOrText.Text();
    type = RenamedByKey() ? TagName() : nullptr;
  }
  CRWSynchroLock lock(target->AttrLockPtr(), false);
  const BSTR otherType = target->RenamedByKey() ? target->TagName() : nullptr;
  const auto same = [](BSTR a, BSTR b) { return (!a && !b) || (a && b && lstrcmpW(a, b) == 0); };
  return same(name.m_str, target->m_NameOrText.Text()) && same(type.m_str, otherType);
}

template <class TNode, class TNodePtr>
int XMLNodeImpl<TNode, TNodePtr>::MergeOneTo(TNode* dest, bool copyName, std::vector<CopyStep>& pending) {
  if (copyName) {
    CComBSTR name;
    NameGet(name, nullptr, true);
    dest->NameSet(name.m_str ? name.m_str : u"");
  }
  AttributesCopyTo(dest, eVxUT_Update);
  const size_t first = pending.size();
  int count = 0;
  try {
    for (TNodePtr& holder : ChildrenNow()) {
      TNode* child = XMLNodeTreeDetail::Raw(holder);
      if (!child) continue;
      if (child->IsText()) {
        child->TextCopyTo(dest);
        continue;
      }
      CComBSTR key;
      child->NameGet(key, nullptr, false);
      TNodePtr target;
      if (key.Length() == 0) {
        target = TNodePtr(dest);
      } else {
        // The first destination child of that name, created at the end when missing.
        XMLNodeImpl* into = dest;
        CRWSynchroLock destLock(into->m_lockChildren, true);
        const int position = into->m_mapChildren.FindFirst(key.m_str);
        if (position >= 0) {
          target.Set(into->m_mapChildren.GetValueAt(position).Peek());
        } else {
          const HRESULT hr = CreateNamed(target, XMLName(key), dest, dest->NameAttrKey());
          if (FAILED(hr)) throw hr;
          dest->ChildAppend(target);
        }
      }
      pending.push_back({std::move(holder), std::move(target)});
      ++count;
    }
  } catch (const std::bad_alloc&) {
    XMLNodeTreeDetail::OutOfMemory();
  }
  StepsQueue(pending, first);
  return count;
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::CloneDeep(TNodePtr& clone) {
  clone.Release();
  try {
    TNodePtr node;
    HRESULT hr = CreateNamed(node, u"clone", nullptr, nullptr);
    if (FAILED(hr)) return hr;
    if (!m_bText) {
      TNode* copy = XMLNodeTreeDetail::Raw(node);
      CComBSTR name;
      NameGet(name, nullptr, true);
      copy->NameSet(name.m_str ? name.m_str : u"");
      {
        CRWSynchroLock lock(AttrLockPtr(), false);
        // A node renamed through its key comes out in its written form: the key attribute first.
        if (const LPCWSTR key = RenamedByKey()) {
          const BSTR current = m_NameOrText.Text();
          static_cast<XMLNodeImpl*>(copy)->AttrSetWith(XMLName(key), true, -1,
                                                       [current](XMLAttrSlot& a) { a.TextSetBstr(current); });
        }
        for (int i = 0; i < m_mapAttributes.GetSize(); ++i) {
          const BSTR text = m_mapAttributes.GetValueAt(i).Text();
          static_cast<XMLNodeImpl*>(copy)->AttrSetWith(XMLName(m_mapAttributes.GetKeyAt(i)), false, -1,
                                                       [text](XMLAttrSlot& a) { a.TextSetBstr(text); });
        }
      }
      for (TNodePtr& holder : ChildrenNow()) {
        TNode* child = XMLNodeTreeDetail::Raw(holder);
        if (!child) continue;
        if (child->IsText()) {
          child->TextCopyTo(copy);
          continue;
        }
        CComBSTR key;
        child->NameGet(key, nullptr, false);
        TNodePtr sub;
        hr = CreateNamed(sub, XMLName(key), copy, nullptr);
        if (FAILED(hr)) return hr;
        TNode* raw = XMLNodeTreeDetail::Raw(sub);
        copy->ChildAppend(sub);
        child->CopyTo(raw, true, eVxUT_ClearDest);
      }
    }
    clone = node;
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

template <class TNode, class TNodePtr>
HRESULT XMLNodeImpl<TNode, TNodePtr>::CloneAttributes(TNodePtr& clone) {
  clone.Release();
  try {
    TNodePtr node;
    const HRESULT hr = CreateNamed(node, u"m_attributes", nullptr, nullptr);
    if (FAILED(hr)) return hr;
    XMLNodeImpl* copy = XMLNodeTreeDetail::Raw(node);
    CRWSynchroLock lock(AttrLockPtr(), false);
    if (const LPCWSTR key = RenamedByKey()) {
      const BSTR name = m_NameOrText.Text();
      copy->AttrSetWith(XMLName(key), true, -1, [name](XMLAttrSlot& a) { a.TextSetBstr(name); });
    }
    for (int i = 0; i < m_mapAttributes.GetSize(); ++i) {
      const BSTR text = m_mapAttributes.GetValueAt(i).Text();
      copy->AttrSetWith(XMLName(m_mapAttributes.GetKeyAt(i)), false, -1,
                        [text](XMLAttrSlot& a) { a.TextSetBstr(text); });
    }
    clone = node;
    return S_OK;
  } catch (HRESULT hr) {
    return hr;
  }
}

// ---- object values ----

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ObjectValSet(LPCWSTR name, TNodePtr node) {
  if (!name) return false;
  CAutoObj<ObjectBase> old;  // released after the lock
  auto* created = new (std::nothrow) ObjectVal<TNodePtr>(node);
  if (!created) XMLNodeTreeDetail::OutOfMemory();
  CAutoObj<ObjectBase> value(created);
  Objects& objects = ObjectsHeld();
  CRWSynchroLock lock(objects.lock, true);
  const int position = objects.map.FindIndex(name);
  if (position >= 0) {
    ObjectBase* stored = XMLNodeTreeDetail::Raw(objects.map.GetValueAt(position));
    if (auto* holder = dynamic_cast<ObjectVal<TNodePtr>*>(stored)) {
      if (XMLNodeTreeDetail::Raw(holder->ValueGet()) == XMLNodeTreeDetail::Raw(node)) return false;
    }
    old = objects.map.GetValueAt(position);
    objects.map.GetValueAt(position).Set(created);
    return true;
  }
  return objects.map.Add(name, value) != FALSE;
}

template <class TNode, class TNodePtr>
bool XMLNodeImpl<TNode, TNodePtr>::ObjectValGetOrCreate(LPCWSTR name, bool create, TNodePtr& node) {
  node.Release();
  if (!name) return false;
  if (ObjectValGet(name, node) && !node.IsEmpty()) return true;
  node.Release();
  if (!create) return false;
  CComBSTR own;
  NameGet(own);
  TNodePtr created;
  const HRESULT hr = CreateNamed(created, XMLName(own), Self(), NameAttrKey());
  if (FAILED(hr)) throw hr;
  auto* value = new (std::nothrow) ObjectVal<TNodePtr>(created);
  if (!value) XMLNodeTreeDetail::OutOfMemory();
  CAutoObj<ObjectBase> holder(value);
  CAutoObj<ObjectBase> old;  // released after the lock
  Objects& objects = ObjectsHeld();
  CRWSynchroLock lock(objects.lock, true);
  // Another thread may have stored one in between: that one wins.
  const int position = objects.map.FindIndex(name);
  if (position >= 0) {
    ObjectBase* stored = XMLNodeTreeDetail::Raw(objects.map.GetValueAt(position));
    if (auto* existing = dynamic_cast<ObjectVal<TNodePtr>*>(stored)) {
      node = existing->ValueGet();
      if (!node.IsEmpty()) return true;
    }
    old = objects.map.GetValueAt(position);
    objects.map.GetValueAt(position).Set(value);
    node = created;
    return true;
  }
  if (!objects.map.Add(name, holder)) return false;
  node = created;
  return true;
}

}  // namespace XMLParse
