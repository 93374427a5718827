// The property node tree: element nodes with a name, typed attributes in insertion order, children
// in document order and named object values, and text nodes holding runs of character data.
// Nodes are component objects (CComObject<CoXMLNode>) reached from outside through IVxAttributes
// and IVxNode; inside the module code calls the node operations of XMLNodeImpl directly.
// Attributes are kept as texts in their node's table (XMLAttrSlot); an attribute object is made
// only for a caller that asks for one (AttrAt, AttrGetOrAdd) or for a typed value.
//
// XMLNodeImpl and the interface templates are instantiated once per node class in that class's
// own source file (CoXMLNode in XMLNode.cpp); the member definitions live in the .ipp files of
// this folder, which only those instantiating sources include.
//
// Failures to allocate a string inside a node operation throw HRESULT E_OUTOFMEMORY; a negative
// counted-name length other than -1 throws E_INVALIDARG. The interface methods catch both and
// return them.
//
// Locks: each node has an attribute lock (name-or-text holder and attributes) and a children lock,
// both recursive critical sections of 8 bytes (CRWSynchroLiteWord), and a reader/writer lock over
// its object values. A node's children lock may be held while a child's attribute lock is taken,
// never the reverse; copies lock the source before the destination.
// A child reaches its parent under its own attribute lock through the gate of the parent's record
// (XMLNodeHome), which takes no lock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Base/VxMaps.h"
#include "Base/VxSynchro.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLTextBlock.h"
#include "XML/XMLValue.h"
#include "XML/XMLWriteBuffer.h"
#include "atlcom.h"

namespace XMLParse {

using XMLAttrPtr = CAutoObj<XMLAttribute>;

// One attribute in its node's table: the text itself, until a caller asks for the attribute as an
// object; from then on the object holds the value (typed or text) and the table reads through it,
// so both stay in step. The node's attribute lock guards the slot. A text the parser stored lies in
// the node's text block (borrowed, never freed here); any other text is the slot's own.
// The slot takes 16 bytes, as it comes once per attribute: the two flags ride in the low bits of the
// text pointer, which every text has free (a block stores its texts at 4-byte alignment, the heap
// at 8).
class XMLAttrSlot {
 public:
  XMLAttrSlot() = default;
  // A copy owns its text: a borrowed one is copied out of the block.
  XMLAttrSlot(const XMLAttrSlot& other);
  XMLAttrSlot& operator=(const XMLAttrSlot& other);
  ~XMLAttrSlot() {
    TextFree();
    if (m_pObject) m_pObject->Release();
  }

  // The text, rendered first from a stale typed value (null when empty).
  BSTR Text() { return m_pObject ? m_pObject->TextGet() : TextPtr(); }
  // Whether Text() changes nothing, so that a shared hold of the node is enough to read it.
  bool TextReady() const { return !m_pObject || m_pObject->TextCurrent(); }
  // Stores `length` characters of `text` (none for an empty text) as a text value.
  void TextSet(LPCWSTR text, size_t length);
  void TextSetBstr(BSTR text) { TextSet(text, SysStringLen(text)); }
  void TextSetSz(LPCWSTR text) { TextSet(text, text ? std::char_traits<char16_t>::length(text) : 0); }
  // The same, the copy made in `block` when it has room (the node holds the block).
  void TextSetIn(XMLTextBlock* block, LPCWSTR text, size_t length);
  // Borrows `text`, a text that lies in the block the node holds (a BlockText of another slot
  // on a node that holds the same block).
  void TextBorrow(BSTR text) {
    TextFree();
    TextPut(text, true);
  }
  // The attribute object, made from the text on the first call (the caller holds the write lock).
  // The slot keeps its reference; a caller that keeps the object takes one of its own.
  XMLAttribute* Object();
  // The object when one was made, else null.
  XMLAttribute* ObjectIfMade() const { return m_pObject; }
  // Whether the XML writer can write the attribute's name (XMLAttrNameWritable), found once when
  // the attribute is added: its name never changes.
  bool NameWritable() const { return (m_nText & kNameWritable) != 0; }
  void NameWritableSet(bool writable) { m_nText = (m_nText & ~kNameWritable) | (writable ? kNameWritable : 0); }
  // The text when it lies in a text block and is current (no object made), else null: it stays
  // valid for as long as the block, whatever later becomes of the slot.
  BSTR BlockText() const { return Borrowed() && !m_pObject ? TextPtr() : nullptr; }
  // Whether the slot holds nothing of its own (no own text, no object): its destructor would do
  // nothing, which lets a table of parsed attributes go without touching its entries' memory.
  bool DestroysNothing() const { return (Borrowed() || !TextPtr()) && !m_pObject; }

 private:
  static constexpr uintptr_t kBorrowed = 1;      // the text lies in a text block
  static constexpr uintptr_t kNameWritable = 2;  // see NameWritable
  static constexpr uintptr_t kFlags = kBorrowed | kNameWritable;

  BSTR TextPtr() const { return reinterpret_cast<BSTR>(m_nText & ~kFlags); }
  bool Borrowed() const { return (m_nText & kBorrowed) != 0; }
  // Whether `text` leaves the flag bits free (every text of a block and of the heap does).
  static bool Packable(BSTR text) { return (reinterpret_cast<uintptr_t>(text) & kFlags) == 0; }
  // A copy of the text on the heap (a BSTR starts 8 bytes into its allocation); throws
  // E_OUTOFMEMORY when memory is refused, and for a copy that would not leave the bits free.
  static BSTR TextAlloc(LPCWSTR text, size_t length);
  // Holds `text` (null for none), borrowed or own; the name flag stays. The caller has let the old
  // text go and checked that `text` is Packable.
  void TextPut(BSTR text, bool borrowed) {
    m_nText = reinterpret_cast<uintptr_t>(text) | (borrowed && text ? kBorrowed : 0) | (m_nText & kNameWritable);
  }
  // A slot without a text makes no call (the parser's new slots).
  void TextFree() {
    const BSTR text = TextPtr();
    if (!text) return;
    if (!Borrowed()) SysFreeString(text);
    TextPut(nullptr, false);
  }
  // The text with the two flags in its low bits.
  uintptr_t m_nText = 0;
  // One reference, guarded like the rest of the slot by its node's attribute lock.
  XMLAttribute* m_pObject = nullptr;
};

// A node's attributes as AttributesPack made them: names and texts in one block of their own that
// no one changes, so that any number of threads and nodes may read them (AttributesShareFrom).
class XMLPackedAttributes {
 public:
  int Count() const { return static_cast<int>(m_entries.size()); }

 private:
  template <class TNode, class TNodePtr>
  friend class XMLNodeImpl;
  struct Entry {
    BSTR name;
    BSTR text;  // null for an empty text
    uint64_t hash;  // of the name, by the source's fold flag
    bool nameWritable;
  };
  XMLTextBlockRef m_block;
  std::vector<Entry> m_entries;
  CStrHashIndexShare m_index;  // the source's index, for nodes that take the same names
  bool m_bFold = false;
};

// The scheme child of every node; children of these names are left out of the visible views.
extern const LPCWSTR g_aHiddenNames[2];  // {"attributes_info", nullptr}
inline constexpr const char16_t* kSchemeName = u"attributes_info";

// What a node class sets of the node template (its static NodeConfig() answers it):
// - idAttribute: the attribute that names a node of the class (compared whole, case ignored):
//   writing it renames the node and keeps the old name as its type; null for none (a tree may
//   still name its nodes by a key of its own, NameAttrKeySet, compared with case);
// - reservedNames: null-terminated; children of these names are not part of the visible views
//   and the first one names the local scheme child;
// - textContentTypes: null-terminated or null; the types whose children are text content;
// - localSchemeFirst: the index space of the described attributes runs over the node's own scheme
//   child before its parent's (else the parent's come first).
struct XMLNodeConfig {
  LPCWSTR idAttribute;
  const LPCWSTR* reservedNames;
  const LPCWSTR* textContentTypes;
  bool localSchemeFirst;
};

// The fixed texts of XMLNodeImpl::AttrInsertFixedText: decoder preference lists, the decoder
// media subtypes, the empty crop and the pacing mode of a direct receiver.
enum class eXMLFixedText : INT {
  DecoderMpeg2 = 0,   // "Corvane MPEG-2 Decoder"
  DecoderMjpeg,       // "Corvane MJPEG Decoder, MJPEG Decompressor"
  DecoderH264,        // "Corvane H.264/AVC Decoder, IVS H264 Decoder, Microsoft DTV-DVD Video Decoder"
  DecoderDvcproHd,    // "Corvane DVCPRO-HD Video Decoder, MainConcept DVCPro HD Video Decoder"
  DecoderDvcproHdNoSpace,  // the same list without the blank after the comma
  DecoderDvcproHdOwn,      // "Corvane DVCPRO-HD Video Decoder"
  DecoderMsDtv,       // "Microsoft DTV-DVD Video Decoder"
  SubtypesXvid,       // "{78766964-...},{64697678-...}"
  CropNone,           // "0.0%,0.0%,0.0%,0.0%"
  DirectOut,          // "direct_out"
};
LPCWSTR XMLFixedText(eXMLFixedText text);

// True and the index of the first entry of the null-terminated `list` equal to `text` ignoring
// case; false for a null list or text, or no match.
bool StrListFindI(const LPCWSTR* list, LPCWSTR text, INT* index);

// A name and its length in characters. Length -1 means "up to the terminating zero"; any other
// negative length throws E_INVALIDARG where the name is used.
struct XMLName {
  LPCWSTR p = nullptr;
  INT n = 0;
  XMLName() = default;
  XMLName(LPCWSTR text) : p(text), n(text ? -1 : 0) {}
  XMLName(LPCWSTR text, INT length) : p(text), n(length) {}
  XMLName(const CComBSTR& text) : p(text.m_str), n(static_cast<INT>(text.Length())) {}
  XMLName(const CStrMapKey& key) : p(key.m_str), n(static_cast<INT>(key.Length())) {}
  // The length, -1 resolved; throws E_INVALIDARG for other negative lengths.
  INT Length() const {
    if (n == -1) return p ? static_cast<INT>(std::char_traits<char16_t>::length(p)) : 0;
    if (n < 0) throw static_cast<HRESULT>(E_INVALIDARG);
    return p ? n : 0;
  }
  bool Empty() const { return !p || Length() == 0; }
};

// One segment of a property path, pointing into the path text (nothing copied).
struct SPathSegment {
  LPCWSTR pszName = nullptr;
  INT nNameLen = 0;
  INT nIndex = 0;           // the n of "name[n]", else 0
  LPCWSTR pszId = nullptr;  // the text of "name[text]" when not a number
  INT nIdLen = 0;
};

// Cuts a non-empty path into its "::"-separated segments (appended to `segments`); returns their
// number.
INT PropsPathSplit(LPCWSTR path, std::vector<SPathSegment>& segments);
// Whether the path's last segment, the attribute name, is empty ("", "a::", "[x"): such a path
// names no attribute.
bool PropsPathLastEmpty(LPCWSTR path);
// Parses one segment starting at `text`; returns the ':' that separates it from the next one, or
// null at the end of the text.
LPCWSTR PropsPathSegmentParse(LPCWSTR text, INT* nameLen, INT* index, LPCWSTR* idText, INT* idLen);

// Named objects attached to a node (most often another node tree, or frame counters). Few nodes
// have any: the table and its lock are a record of their own, made when the first value comes.
class ObjectsMap {
 public:
  ObjectsMap() = default;
  ~ObjectsMap();
  ObjectsMap(const ObjectsMap&) = delete;
  ObjectsMap& operator=(const ObjectsMap&) = delete;

  // The value stored under `name` when it is exactly an ObjectVal<V>; false (and `out` left
  // empty/default) otherwise.
  template <class V>
  bool ObjectValGet(LPCWSTR name, V& out) {
    if (!name || !ObjectsPeek()) return false;
    return ObjectValGetHashed(ObjectNameHash(name), out);
  }
  // The same for a name hashed once by ObjectNameHash (a lookup repeated every frame).
  static uint64_t ObjectNameHash(LPCWSTR name) { return StrHashW(name, 1, -1) & CStrMapKey::kHashMask; }
  template <class V>
  bool ObjectValGetHashed(uint64_t hash, V& out) {
    Objects* objects = ObjectsPeek();
    if (!objects) return false;
    CRWSynchroLock lock(objects->lock, false);
    const int i = objects->map.FindHashed(hash);
    if (i < 0) return false;
    ObjectBase* object = objects->map.GetValueAt(i).Get();
    auto* holder = dynamic_cast<ObjectVal<V>*>(object);
    if (holder) out = holder->ValueGet();
    if (object) object->Release();
    return holder != nullptr;
  }
  // Stores `object` (a new reference is taken) under `name`: appended when missing, replacing a
  // different value. False for a null name, a full table, or when the same object is stored.
  bool ObjectSet(LPCWSTR name, ObjectBase* object);
  // The value stored under `name`, whatever its kind, in `out`; false when there is none.
  bool ObjectGet(LPCWSTR name, CAutoObj<ObjectBase>& out);
  // Removes one value (name) or all values (null name); true when something was removed (always
  // true for all).
  bool ObjectValRemove(LPCWSTR name);
  // Removes every value except those named in `keep` (null-terminated, case ignored).
  void ObjectValRemoveExcept(const LPCWSTR* keep);
  int ObjectCount();

 protected:
  // The table of values under its reader/writer lock; names are matched without regard to case.
  struct Objects {
    Objects() { map.SetFold(true); }
    CRWSynchroLiteRW lock;
    CStrHashMap<CAutoObj<ObjectBase>> map;
  };
  // The record, or null while no value was ever stored.
  Objects* ObjectsPeek() const { return m_pObjects.load(std::memory_order_acquire); }
  // The record, made on the first call (throws E_OUTOFMEMORY when it cannot be).
  Objects& ObjectsHeld();
  // Removes every value and the record as the node is destroyed: no other thread reaches the
  // table then, so a node without values (nearly every one) only reads the pointer.
  void ObjectsDrop() {
    if (ObjectsPeek()) ObjectsFree();
  }

 private:
  void ObjectsFree();
  std::atomic<Objects*> m_pObjects{nullptr};
};

// The record in front of every node's memory: where the memory came from, how many hold it, and
// the gate through which the node's children reach it as their parent. The memory goes when the
// node is destroyed and no child links to it any more, so a child that outlives its parent still
// reads the (closed) gate, and a node needs no allocation of its own for it.
//
// A child's ParentGet, under the child's attribute lock (its link, and so this record, stays),
// enters the gate, takes a reference with a CAS that never raises a count from 0, and leaves. The
// node's last Release (count at 0) closes the gate and waits for the children inside to leave
// before destruction starts (which writes the count); a closed gate lets no one in. So:
// - a child entered before the close: its CAS is done before the destruction writes the count,
//   and it fails, since the count reached 0 before the close and no one raises it from 0;
// - the close came first: the child sees it and never reads the node;
// - the record goes with its last hold, the node's (given back after destruction) or a link's;
//   a child inside the gate holds a link, so the record outlives every reader;
// - a parent detached or re-parented meanwhile changes its own link, not its children's.
struct XMLNodeHome {
  // The parser's block that the node's memory, or else its parsed texts, lie in (null for none),
  // with kOnHeap when the memory came from the heap. The record holds one reference to it, given
  // back with the memory, so a node's texts outlive the node.
  uintptr_t blockBits = 0;
  std::atomic<uint32_t> holds{1};  // the node itself, and each child's link
  std::atomic<uint32_t> gate{0};   // kClosed once the node is being destroyed, plus the readers inside

  static constexpr uint32_t kClosed = 0x80000000u;
  static constexpr uintptr_t kOnHeap = 1;  // blocks are 8-byte aligned

  XMLTextBlock* Block() const { return reinterpret_cast<XMLTextBlock*>(blockBits & ~kOnHeap); }
  bool OnHeap() const { return (blockBits & kOnHeap) != 0; }
  // A node on the heap takes the block its texts go to (once, before the node is shared); a node
  // in a block keeps that one.
  void TextsHold(XMLTextBlock* texts) {
    if (!texts || Block()) return;
    texts->AddRef();
    blockBits |= reinterpret_cast<uintptr_t>(texts);
  }

  void Hold() { holds.fetch_add(1, std::memory_order_relaxed); }
  // Gives one hold back; the last one frees the memory.
  void Drop();
  // Lets a reader in unless the gate is closed; a reader let in calls Leave.
  bool Enter() {
    uint32_t state = gate.load(std::memory_order_relaxed);
    do {
      if (state & kClosed) return false;
    } while (!gate.compare_exchange_weak(state, state + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
  }
  void Leave() { gate.fetch_sub(1, std::memory_order_release); }
  // Closes the gate and waits for the readers inside (the node's destroying thread; once is
  // enough, later calls return at once).
  void Close();
};

// A child's counted link to its parent's record (empty for none).
class XMLParentLink {
 public:
  XMLParentLink() = default;
  explicit XMLParentLink(XMLNodeHome* home) : m_pHome(home) {
    if (m_pHome) m_pHome->Hold();
  }
  XMLParentLink(const XMLParentLink&) = delete;
  XMLParentLink& operator=(const XMLParentLink&) = delete;
  ~XMLParentLink() {
    if (m_pHome) m_pHome->Drop();
  }
  void swap(XMLParentLink& other) noexcept { std::swap(m_pHome, other.m_pHome); }
  XMLNodeHome* get() const { return m_pHome; }

 private:
  XMLNodeHome* m_pHome = nullptr;
};

template <class TNode, class TNodePtr>
class XMLNodeImpl;
// A node class itself (not a class derived from one, such as CComObject<CoXMLNode>).
template <class T>
concept XMLNodeClass = std::is_same_v<T, typename T::NodeClass>;

template <class TNode, class TNodePtr>
class XMLNodeImpl : public ObjectsMap {
 public:
  using CAttributesMap = CStrHashMap<XMLAttrSlot>;
  // A child's entry holds one reference; the node's children lock guards the entry with the table.
  using TChildRef = CAutoObjGuarded<TNode>;
  using CNodesMap = CStrHashMultiMap<TChildRef>;
  using NodePtrType = TNodePtr;
  using NodeClass = TNode;

  XMLNodeImpl();
  ~XMLNodeImpl();

  // Node memory: an XMLNodeHome record in front of each node, in the block of a NodeArenaScope
  // while one stands on the thread and has room, else on the heap.
  static void* operator new(size_t size);
  static void* operator new(size_t size, const std::nothrow_t&) noexcept;
  static void operator delete(void* memory, size_t size) noexcept;
  static void operator delete(void* memory, const std::nothrow_t&) noexcept;
  // What one node takes of a block.
  static size_t NodeBytes();

  // ---- creation ----
  // New empty element node, count 0 in `*out` is not used: the caller receives one reference.
  static HRESULT CreateNode(TNode** out);
  // The same with the node's memory taken from `block` when it has room (the parser's nodes).
  static HRESULT CreateNodeIn(XMLTextBlock* block, TNode** out);
  // New element node named `name` with the parent link set (the parent's children are not
  // changed) and the name-attribute key `nameAttrKey` (not owned; pass the parent's to inherit it).
  static HRESULT CreateNamed(TNodePtr& out, XMLName name, TNode* parent, LPCWSTR nameAttrKey = nullptr);
  // With `texts`, the content is stored in that block (the new node holds it).
  static HRESULT CreateText(TNodePtr& out, XMLName text, TNode* parent, XMLTextBlock* texts = nullptr);

  TNode* Self();

  // ---- names and text ----
  bool IsText() const { return m_bText != 0; }
  // Whether the XML writer of item texts keeps this element and its subtree on one line.
  bool NoFormat() const { return __atomic_load_n(&m_bNoFormat, __ATOMIC_RELAXED); }
  void NoFormatSet(bool noFormat) { __atomic_store_n(&m_bNoFormat, noFormat, __ATOMIC_RELAXED); }
  // Copies the name (element name with the flag) into `name`; a text node gives an empty string.
  void NameGet(CComBSTR& name, CComBSTR* second = nullptr, bool elementName = false);
  // The name text itself, valid while the node's name is unchanged (read under the attribute lock).
  LPCWSTR NameRef(bool elementName = false);
  // The same for a caller that holds the attribute lock.
  LPCWSTR NameRefLocked(bool elementName = false);
  bool NameSet(LPCWSTR name);
  bool NameIs(LPCWSTR name = nullptr);
  int NameIndexIn(const LPCWSTR* names);
  bool ParentGet(TNodePtr& parent);
  // Sets the non-owning parent link (null clears it).
  void ParentSet(TNode* parent);
  LPCWSTR TextRef();  // content of a text node; empty for an element
  LPCWSTR TextRefLocked();  // the same for a caller that holds the attribute lock
  // Content of the first text child, or an empty string (null m_str) when there is none.
  bool NodeValueGetStr(CComBSTR& value);
  bool NodeValueSetStr(LPCWSTR text);
  // A new text child takes its content into `texts` when one is given.
  bool TextAppend(LPCWSTR text, INT length = -1, XMLTextBlock* texts = nullptr);
  // The name-attribute key (not owned), set before the node is shared: an attribute of that name
  // renames the node. Setting one may throw E_OUTOFMEMORY.
  LPCWSTR NameAttrKey() const { return m_pNameKey ? m_pNameKey->key : nullptr; }
  // The node class's ID attribute (null for none).
  static LPCWSTR ClassIdAttribute() { return TNode::NodeConfig().idAttribute; }
  void NameAttrKeySet(LPCWSTR key);
  bool HasTagName();
  // Name of the node's scheme child (the first hidden name).
  LPCWSTR SchemeName() const { return HiddenNames()[0]; }
  // The reserved child names of the node class (null-terminated, the scheme child's first).
  static const LPCWSTR* HiddenNames() { return TNode::NodeConfig().reservedNames; }
  // Whether the node's type is one whose children are text content.
  bool IsTextContent() { return NameIndexIn(TNode::NodeConfig().textContentTypes) >= 0; }

  // ---- children ----
  int ChildCount();
  int ChildCountVisible(const LPCWSTR* hidden = nullptr);
  bool ChildGetByIndex(int index, TNodePtr& child, const LPCWSTR* hidden = nullptr);
  bool ChildAt(int index, TNodePtr& child);
  // The key of the child at a raw position (empty for a text child or outside the table).
  bool ChildKeyAt(int index, CComBSTR& key);
  bool ChildAppend(TNodePtr child);
  bool ChildRemove(TNode* child);
  void NodeRemoveAllChildren(const LPCWSTR* keep = nullptr);
  void Clear();
  bool HasElementChildren();

  // ---- attributes ----
  bool AttrStringSet(XMLName name, LPCWSTR value, bool update, int position = -1);
  bool AttrCopySet(XMLName name, const CComBSTR& value, bool update, int position = -1);
  // The text of `length` characters at `value` (not zero-terminated); with `texts`, stored in that
  // block of the node's (see TextsHold).
  // `nameWritable`: the caller found that the writer can write the name (XMLAttrNameWritable).
  bool AttrTextSet(XMLName name, LPCWSTR value, INT length, bool update, XMLTextBlock* texts = nullptr,
                   bool nameWritable = false);
  bool AttrAnsiSet(XMLName name, const char* value, bool update);
  bool AttrEmptySet(XMLName name, bool update, int position = -1);
  bool AttrDefaultSet(XMLName name, bool update);    // the text "default"
  bool AttrInvalidate(XMLName name);                 // the text "not_valid", added when missing
  bool AttrPercentsSet(XMLName name, bool update);   // the text "0.0%,0.0%,0.0%,0.0%"
  bool AttrBoolSet(XMLName name, bool value, bool update);
  bool AttrIntSet(XMLName name, INT value, bool update, int position = -1);
  bool AttrHexSet(XMLName name, DWORD value, bool update);
  bool AttrInt64Set(XMLName name, LONGLONG value, bool update);
  bool AttrDoubleSet(XMLName name, double value, bool update, int position = -1);
  bool AttrFloatSet(XMLName name, float value, bool update);
  // The insert family used when objects register their default properties: the name the tree's
  // name alias stands for renames the node; otherwise an existing attribute is replaced only with
  // `reset` (names stay unique), and a new one goes to `position` (appended when negative or at or
  // past the end). True when the node was renamed or an attribute was added or reset.
  bool AttrInsert(XMLName name, bool reset, int position = -1) { return AttrEmptySet(name, reset, position); }
  bool AttrInsertText(XMLName name, LPCWSTR text, bool reset, int position = -1) {
    return AttrStringSet(name, text, reset, position);
  }
  bool AttrInsertFixedText(XMLName name, bool reset, eXMLFixedText text);
  int AttrRemove(const LPCWSTR* remove = nullptr, const LPCWSTR* keep = nullptr);
  bool AttrRemoveAt(int position);
  bool HasAttributes();
  int AttrCount();
  LPCWSTR AttrNameGetByIndex(int index, CComBSTR* copy = nullptr);
  LPCWSTR AttrGetByIndexStr(int index, CComBSTR* copy = nullptr);
  bool AttrAt(int index, XMLAttrPtr& attr);
  bool AttrGetOrAdd(XMLName name, bool add, int position, XMLAttrPtr& attr);
  // A copy of the text of the attribute `name` (as AttrGetOrAdd finds it, without making its
  // object) in `copy`; false when there is none. Throws E_OUTOFMEMORY when the copy cannot be made.
  bool AttrTextGet(XMLName name, CComBSTR& copy);
  int AttributesCopyTo(TNode* dest, eVxUpdateType update, const LPCWSTR* include = nullptr,
                       const LPCWSTR* exclude = nullptr);
  // For attributes that many nodes take unchanged: AttributesPack copies every attribute of this
  // node, in order, into `packed` (its names and texts in one text block); false, and nothing
  // done, for a node renamed through its name-attribute key. AttributesShareFrom adds them to this
  // node, which has no attributes and no name-attribute key and is known to no other thread: it
  // holds the packed block (when it holds none yet), and the names and texts are borrowed from
  // it, so that each copy costs only its table. A value set later is the node's own; the block
  // never changes. Answers the number of attributes added, -1 (nothing done) for a node not in
  // that state.
  bool AttributesPack(XMLPackedAttributes& packed);
  int AttributesShareFrom(const XMLPackedAttributes& packed);
  int CopyTo(TNode* dest, bool copyName, eVxUpdateType update);
  int MergeTo(TNode* dest, bool copyName);
  // Deep clone: a new element named like this node (or "clone" for a text node), no parent.
  HRESULT CloneDeep(TNodePtr& clone);
  // Attribute-only clone: a new node "m_attributes" with a text copy of every attribute.
  HRESULT CloneAttributes(TNodePtr& clone);

  // ---- object values ----
  bool ObjectValSet(LPCWSTR name, TNodePtr node);
  bool ObjectValGetOrCreate(LPCWSTR name, bool create, TNodePtr& node);
  using ObjectsMap::ObjectValGet;
  using ObjectsMap::ObjectValRemove;

  // ---- paths ----
  // The node the path reaches from this one. With `last`, the last segment is copied out instead
  // of being resolved. A null or empty path gives this node (and leaves `last` untouched).
  // With `from` and `step`, the node the last resolved segment started from and that segment (both
  // left untouched when no segment was resolved).
  bool NodeByPath(TNodePtr& out, LPCWSTR path, SPathSegment* last, bool create, TNodePtr* from = nullptr,
                  SPathSegment* step = nullptr);
  bool NodeGetByPath(TNodePtr& out, LPCWSTR path, bool create) { return NodeByPath(out, path, nullptr, create); }
  bool ChildFindById(TNodePtr& out, LPCWSTR id, INT idLen, LPCWSTR name, INT nameLen);
  bool ChildGetByName(TNodePtr& out, const SPathSegment& segment);
  // A copy of the text of the attribute the path names, found as NodeByPath (the last segment the
  // attribute's name) and AttrTextGet find it; true when found. The walk takes shared holds only
  // (the children lock of each node it passes, kept until the copy is made, then the attribute
  // lock of the last one) and counts no reference; the children holds are visible ones, which
  // leave a lock biased towards readers untouched. False too where a shared hold is not enough or
  // the walk would need more holds than it keeps (a child named by its id, a long path): the
  // caller then takes the ordinary way.
  bool AttrTextPeekByPath(LPCWSTR path, CComBSTR& copy);
  // The child one segment names: by its id text when it has one, else by name and index.
  bool ChildBySegment(TNodePtr& out, const SPathSegment& segment);

  // ---- tree operations ----
  // The path from `root` (or the tree root) down to this node; empty string for none.
  void PathGet(CComBSTR& path, TNode* root = nullptr);
  bool NodeAddByPath(TNodePtr& out, LPCWSTR path, LPCWSTR value);
  // Sets the own value of the node `path` names (every segment a node; `flags` non-zero creates
  // missing ones); an empty path names this node. False for a null path or no such node.
  bool NodeValueSetByPath(LPCWSTR path, LPCWSTR text, int flags);
  // Writes `node` into the registry below `parent` under `path` (see NodeSaveToRegistry).
  static HRESULT SaveToRegistry(TNodePtr node, HKEY parent, LPCWSTR path, LPCWSTR prefix);

  // ---- text forms ----
  // Output of the writers: UTF-16 text appended to a string, or written into the buffer that
  // becomes the saved BSTR (the forms the savers use).
  using XMLOut = std::u16string;
  HRESULT AttributesSave(BSTR* line);
  // Returns whether the node has no attributes.
  // `xmlEscapes`: values quoted for XML (see XMLWriteQuoted); without it the attribute-line form.
  bool AttributesWrite(XMLOut& out, bool terminate, LPCWSTR separator = u" ", bool xmlEscapes = false);
  bool AttributesWrite(XMLWriteBuffer& out, bool terminate, LPCWSTR separator = u" ", bool xmlEscapes = false);
  // The same for a caller that holds the attribute lock.
  bool AttributesWriteLocked(XMLWriteBuffer& out, bool terminate, LPCWSTR separator, bool xmlEscapes);
  // `xmlEscapes`: every value is entity-decoded (attributes read from XML); without it only the
  // double-quoted values of the line are (the ones XMLWriteQuoted escapes).
  // `texts`: the values, and the table of a node that has none yet, are stored in that block of
  // the node's (see TextsHold); only the thread that fills the block (the parser) passes it.
  // `pairs`: the number of equals signs in the text when the caller counted them (at most 64).
  bool AttributesMultipleSet(LPCWSTR text, LPCWSTR end, bool bareNames, eVxUpdateType update, bool paths,
                             bool xmlEscapes = false, XMLTextBlock* texts = nullptr, int pairs = -1);
  // The node and its subtree as XML text, the node's own line indented by `level` tabs (at most 64).
  HRESULT NodeSaveXML(BSTR* xml, int level = 0);
  HRESULT WriteXML(XMLOut* out, int level, bool terminate);
  HRESULT WriteXML(XMLWriteBuffer& out, int level, bool terminate);
  HRESULT ParseElement(LPCWSTR text, LPCWSTR* end, bool content);
  // Text that starts with "<" (after blanks) is parsed as XML into this node; any other text
  // becomes the node's own value. E_INVALIDARG for a null or empty text.
  HRESULT NodeValueSetXML(LPCWSTR text);

  // ---- attribute information scheme ----
  bool AttributesInfo(TNodePtr& scheme, INT* count = nullptr, INT* index = nullptr,
                      CStrHashMap<bool>* names = nullptr);
  bool AttrInfoFind(LPCWSTR path, TNodePtr& entry, TNodePtr* holder = nullptr);
  bool AttrValueInfoFind(LPCWSTR path, LPCWSTR value, TNodePtr& entry);
  bool SchemeRootFind(TNodePtr& root);

  // ---- property strings and files ----
  HRESULT PropsSetFromString(LPCWSTR text);
  HRESULT NodeSaveFile(LPCWSTR path, bool utf16, LPCWSTR header);

  // Locks, for the typed access functions and the interfaces.
  CRWSynchroLiteWord& AttrLock() { return m_lockAttributes; }
  // The attribute lock for the node's own operations: none while the parser sets the node up.
  CRWSynchroLiteWord* AttrLockPtr() { return m_bUnshared ? nullptr : &m_lockAttributes; }
  CRWSynchroLiteWord& ChildrenLock() { return m_lockChildren; }
  // Direct table access; the caller holds the matching lock.
  CAttributesMap& Attributes() { return m_mapAttributes; }
  CNodesMap& Children() { return m_mapChildren; }
  // The name-or-text holder (its text is the name of an element, the content of a text node), as
  // an attribute object (made on the first call), and whether that object is `attr`.
  XMLAttrPtr NameHolder() {
    CRWSynchroLock lock(AttrLockPtr(), true);
    return XMLAttrPtr(m_NameOrText.Object());
  }
  bool NameHolderIs(const XMLAttribute* attr) {
    CRWSynchroLock lock(AttrLockPtr(), false);
    return attr && m_NameOrText.ObjectIfMade() == attr;
  }

 protected:
  XMLAttrSlot m_NameOrText;
  CAttributesMap m_mapAttributes;
  CNodesMap m_mapChildren;
  XMLParentLink m_pParent;        // the record of the parent, or none
  CRWSynchroLiteWord m_lockAttributes;
  CRWSynchroLiteWord m_lockChildren;
  // The name-attribute key and the element name that its attribute renamed the node from: a
  // record of its own, made with the key, since few trees name their nodes by an attribute. The
  // element name is guarded by the attribute lock.
  struct XMLNameKey {
    LPCWSTR key = nullptr;
    CComBSTR tagName;  // set once the key's attribute renamed the node
  };
  std::unique_ptr<XMLNameKey> m_pNameKey;
  BYTE m_bText = 0;
  bool m_bUnshared = false;       // set while the parser sets up a node no other thread knows
  bool m_bNoFormat = false;       // see NoFormat

  // Writes the start of the element at `level` (after a line break when `lineBreak`) and, when it
  // has no element children, all of it; true when its children are still to be written and its
  // end tag with them. An element whose name cannot be written is left out (false).
  // The element's name as written in its opening tag: where it stands in the output.
  struct XMLNameInOut {
    size_t at = 0, length = 0;
  };
  bool WriteStart(XMLWriteBuffer& out, int level, bool lineBreak, XMLNameInOut& name);
  static void WriteEnd(XMLWriteBuffer& out, const XMLNameInOut& name);
  // One pair of a copy or merge still to be done: a source node and its destination.
  struct CopyStep {
    TNodePtr from, to;
  };
  // Copies (merges) this node's name, attributes and texts into `dest` and queues its element
  // children with their new (found) destinations; returns how many were queued.
  int CopyOneTo(TNode* dest, bool copyName, eVxUpdateType update, std::vector<CopyStep>& pending);
  // A node renamed through its key gives a new copy that does not yet stand among its parent's
  // children its type and its name, so that the copy's own step later re-keys nothing there.
  void NameHandTo(TNode* dest);
  // Whether `dest` bears this node's name and the type its key kept (none for both alike).
  bool NamedAlike(TNode* dest);
  int MergeOneTo(TNode* dest, bool copyName, std::vector<CopyStep>& pending);
  static void StepsQueue(std::vector<CopyStep>& pending, size_t first);
  std::vector<TNodePtr> ChildrenNow();
  // Appends an entry for `child` to the children table, made from `value` (the child, counted once
  // more, or its adopted reference). The caller holds the children lock, and the child's attribute
  // lock unless no other thread knows the child. The key is the child's name (none for a text);
  // a name in the child's text block, which lives as long as the child, is not copied.
  template <class V>
  bool ChildEntryAdd(XMLNodeImpl* child, const V& value);
  // Appends a node just made, which no other thread knows yet, taking over the caller's reference
  // to it: the reference is the table's on success and given back on failure.
  bool ChildAdopt(TNode* child);
  // A new text node (one reference in `*out`) with its content stored in `texts` when given.
  static HRESULT CreateTextNode(XMLName text, TNode* parent, XMLTextBlock* texts, TNode** out);
  void TextCopyTo(TNode* dest);
  // Sets the parent link of a new node that no other thread knows yet (no lock taken).
  void ParentInit(TNode* parent);
  // Names a new node that no other node or thread knows yet (the name stored in `texts` when given).
  void NameInit(LPCWSTR name, INT length, XMLTextBlock* texts = nullptr);
  // NameSet, the new name stored in `texts` when that is the node's own block (the parser's path).
  bool NameSetIn(LPCWSTR name, XMLTextBlock* texts);
  // Makes the node hold the text block its parsed texts are stored in; a node holds one block, set
  // before any of its texts is stored there.
  void TextsHold(XMLTextBlock* texts) { Home()->TextsHold(texts); }
  // The block that parsed texts of this node may go to (the one it lies in or holds), or null.
  XMLTextBlock* TextsBlock() { return Home()->Block(); }
  // The element name, once the name-attribute key renamed the node, else null (under the
  // attribute lock).
  BSTR TagName() const { return m_pNameKey ? m_pNameKey->tagName.m_str : nullptr; }
  // The key when it is not empty and renamed the node, else null (under the attribute lock).
  LPCWSTR RenamedByKey() const {
    return m_pNameKey && m_pNameKey->key && *m_pNameKey->key && m_pNameKey->tagName.m_str ? m_pNameKey->key : nullptr;
  }
  // Whether the attribute `name` stands for `key` (the name-attribute key): the class's ID attribute
  // ignoring case, a tree's own key with case.
  static bool IsKeyName(LPCWSTR name, INT length, LPCWSTR key);
  // The slot the attribute `name` (of `length` characters) reads from: the name holder for the
  // name-attribute key of a node renamed through it, else its table entry; null for none. The
  // caller holds the attribute lock.
  XMLAttrSlot* AttrSlotLocked(LPCWSTR name, INT length);
  // The positions AttributesCopyTo takes for an include list (every one without a list), in the
  // node's order. The caller holds the attribute lock.
  std::vector<int> CopiedPositions(const LPCWSTR* include) const;
  // AttrTextGet for a caller that holds the attribute lock shared or exclusively: false in
  // `ready` when the text would have to be rendered from a typed value first.
  bool AttrTextCopyLocked(LPCWSTR name, INT length, CComBSTR& copy, bool& ready);
  // Releases the children of a node being destroyed without nesting a destructor per level.
  void ChildrenReleaseDeferred();
  // The record in front of this node's memory, which its children link to.
  XMLNodeHome* Home();
  // The node whose record `home` is.
  static TNode* NodeOf(XMLNodeHome* home);
  // Closes this node's gate so that children no longer reach it (first step of destruction).
  void AnchorClose();
  // Clears the parent link of a child that left this node, when it still points here.
  void ParentLinkDrop(XMLNodeImpl* child);
  // With `names`, the block the node holds, a new attribute's name is stored there.
  template <class Fn>
  bool AttrSetWith(XMLName name, bool update, int position, const Fn& store, XMLTextBlock* names = nullptr,
                   bool nameWritable = false);
};

template <class TNode, class TNodePtr, class I>
class IVxAttributesImpl : public I {
 public:
  // Slots 3 to 23.
  STDMETHOD(AttributesGetCount)(LONG* _pnCount) override;
  STDMETHOD(AttributesGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsValue) override;
  STDMETHOD(AttributesRemove)(BSTR _bsName) override;
  STDMETHOD(AttributesRemoveAll)() override;
  STDMETHOD(AttributesStringSet)(BSTR _bsName, BSTR _bsValue) override;
  STDMETHOD(AttributesBoolSet)(BSTR _bsName, LONG _bValue) override;
  STDMETHOD(AttributesIntSet)(BSTR _bsName, LONG _nValue) override;
  STDMETHOD(AttributesDoubleSet)(BSTR _bsName, DOUBLE _dblValue) override;
  STDMETHOD(AttributesHave)(BSTR _bsName, LONG* _pbHave, BSTR* _pbsValueOrDefault) override;
  STDMETHOD(AttributesStringGet)(BSTR _bsName, BSTR* _pbsValue) override;
  STDMETHOD(AttributesIntGet)(BSTR _bsName, LONG* _pnValue) override;
  STDMETHOD(AttributesBoolGet)(BSTR _bsName, LONG* _pbValue) override;
  STDMETHOD(AttributesDoubleGet)(BSTR _bsName, DOUBLE* _pdblValue) override;
  STDMETHOD(AttributesMultipleSet)(BSTR _bsAttributesList, eVxUpdateType _eUpdateType) override;
  STDMETHOD(AttributesSave)(BSTR* _pbsAttributesList) override;
  STDMETHOD(AttributesClone)(IVxAttributes** _ppClone) override;
  STDMETHOD(AttributesSet)(IVxAttributes* _pSource, eVxUpdateType _eUpdateType) override;
  STDMETHOD(AttributesInfoGetCount)(LONG* _pnCount) override;
  STDMETHOD(AttributesInfoGetByIndex)(LONG _nIndex, BSTR* _pbsName) override;
  STDMETHOD(AttributesInfoGet)(BSTR _bsName, eVxInfoType _eType, BSTR* _pbsInfo) override;
  STDMETHOD(AttributesValuesInfoGet)(BSTR _bsName, BSTR _bsValue, BSTR _bsInfoType, BSTR* _pbsInfo) override;

 protected:
  TNode* Node() { return static_cast<TNode*>(this); }
};

template <class TNode, class TNodePtr, class I>
class IVxNodeImpl : public IVxAttributesImpl<TNode, TNodePtr, I> {
 public:
  // Slots 24 to 41.
  STDMETHOD(NodeNameGet)(BSTR* _pbsName) override;
  STDMETHOD(NodeNameSet)(BSTR _bsName) override;
  STDMETHOD(NodeValueGet)(BSTR* _pbsValue) override;
  STDMETHOD(NodeValueSet)(BSTR _bsValue) override;
  STDMETHOD(NodePathGet)(BSTR* _pbsPath, IVxNode* _pRoot) override;
  STDMETHOD(NodeParentGet)(IVxNode** _ppParent) override;
  STDMETHOD(NodeDetach)() override;
  STDMETHOD(NodeGetCount)(LONG* _pnCount) override;
  STDMETHOD(NodeGetByIndex)(LONG _nIndex, BSTR* _pbsName, IVxNode** _ppNode) override;
  STDMETHOD(NodeAdd)(BSTR _bsPath, BSTR _bsValue, IVxNode** _ppNode) override;
  STDMETHOD(NodeGet)(BSTR _bsPath, LONG _bCreate, IVxNode** _ppNode) override;
  STDMETHOD(NodeRemove)(BSTR _bsPath) override;
  STDMETHOD(NodeRemoveAll)(LONG _bRemoveAttributes) override;
  STDMETHOD(NodeParse)(BSTR _bsXML, LONG _bUpdateName) override;
  STDMETHOD(NodeSave)(BSTR* _pbsXML) override;
  STDMETHOD(NodeClone)(IVxNode** _ppClone) override;
  STDMETHOD(NodeSet)(IVxNode* _pSource, eVxUpdateType _eUpdateType) override;
  STDMETHOD(NodeInfoGet)(BSTR _bsInfoType, BSTR* _pbsInfo) override;
};

class CoXMLNode;

// The smart pointer of property nodes: a CAutoObj that also asks the held node for an interface.
class XMLNodePtr : public CAutoObj<CoXMLNode> {
 public:
  XMLNodePtr() = default;
  XMLNodePtr(CoXMLNode* node) : CAutoObj<CoXMLNode>(node) {}
  explicit XMLNodePtr(CAutoObjAdopt<CoXMLNode> adopted) : CAutoObj<CoXMLNode>(adopted) {}
  XMLNodePtr(const CAutoObj<CoXMLNode>& other) : CAutoObj<CoXMLNode>(other) {}
  XMLNodePtr(const XMLNodePtr&) = default;
  XMLNodePtr& operator=(const XMLNodePtr&) = default;

  // The held node's answer for `iid`, through a reference taken under the shared lock;
  // E_NOINTERFACE (and a null `*out`) when empty.
  HRESULT QueryInterface(REFIID iid, void** out) const;
};

}  // namespace XMLParse

using XMLParse::CoXMLNode;
using XMLParse::XMLNodePtr;

namespace XMLParse {

// Private identifier through which a node answers its own object (the internal accessor).
CORVANE_GUID(IID_CoXMLNodeSelf, "B5D8C1E2-6A4F-4C3B-9E21-7F0A3D5C8B14");

// The interface map entry of a node class's private self identifier: the object itself, with a
// new reference.
template <class T>
HRESULT WINAPI NodeSelfQuery(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
  if (!ppv) return E_POINTER;
  auto* node = static_cast<T*>(pv);
  node->AddRef();
  *ppv = node;
  return S_OK;
}

// The node object of class T behind an interface pointer that answers T's self identifier
// `selfIid`, or null. No reference is taken: the caller's own keeps the node.
template <class T>
T* NodeSelfOf(IUnknown* object, REFIID selfIid) {
  if (!object) return nullptr;
  void* self = nullptr;
  if (FAILED(object->QueryInterface(selfIid, &self)) || !self) return nullptr;
  auto* node = static_cast<T*>(self);
  node->Release();
  return node;
}

// The reference count is atomic; the node's own locks (AttrLock, ChildrenLock) guard its state, so
// the object root carries no critical section of its own.
class CoXMLNode : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                  public CComCoClass<CoXMLNode, &GUID_NULL>,
                  public XMLNodeImpl<CoXMLNode, XMLNodePtr>,
                  public IVxNodeImpl<CoXMLNode, XMLNodePtr, IVxNode> {
 public:
  BEGIN_COM_MAP(CoXMLNode)
  COM_INTERFACE_ENTRY(IVxNode)
  COM_INTERFACE_ENTRY(IVxAttributes)
  COM_INTERFACE_ENTRY_FUNC(IID_CoXMLNodeSelf, 0, NodeSelfQuery<CoXMLNode>)
  END_COM_MAP()

  // The template's configuration for property nodes.
  static const XMLNodeConfig& NodeConfig();

  void FinalRelease();
  // The Release that reaches 0 closes the node's gate before destruction starts, so that a child's
  // ParentGet never reads the count of a node being destroyed.
  ULONG InternalRelease();

  // New empty element node with one reference, through IVxNode. E_POINTER for a null pointer.
  static HRESULT CreateInstance(IVxNode** out);
  static HRESULT CreateNamed(XMLNodePtr& out, LPCWSTR name, CoXMLNode* parent, LPCWSTR nameAttrKey = nullptr);
  static HRESULT CreateNamedView(XMLName name, CoXMLNode* parent, XMLNodePtr& out);
  // The node object behind an interface pointer of a node of this module, or null (no reference).
  static CoXMLNode* FromUnknown(IUnknown* object) { return NodeSelfOf<CoXMLNode>(object, IID_CoXMLNodeSelf); }
};

extern template class XMLNodeImpl<CoXMLNode, XMLNodePtr>;
extern template class IVxAttributesImpl<CoXMLNode, XMLNodePtr, IVxNode>;
extern template class IVxNodeImpl<CoXMLNode, XMLNodePtr, IVxNode>;

// A new element node of that name without a parent (empty on failure).
XMLNodePtr XMLNodeNew(LPCWSTR name);

// Writes the node's XML (or "NULL") to the trace log as one line behind `prefix` ("[XML] " when
// null); nothing above level 8. Takes over the caller's reference.
void Debug_XML(int level, CoXMLNode* node, LPCWSTR prefix);
// The same for a text already written (the XML of a node of another class; null writes "NULL").
void Debug_XMLText(int level, LPCWSTR xml, LPCWSTR prefix);

// ---- text helpers of the dialect: the attribute line and the XML text ----
// Blank characters: tab, LF, CR, space and U+FDEF..U+FFFF.
inline bool XMLIsBlank(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32 || c >= 0xFDEF; }
// One value in quotes: single quotes unless the text holds a single quote, else double quotes.
// With `xmlEscapes` (XML attributes) "&", "<", ">" and '"' are written as entities; without it (the
// attribute line) a single-quoted value is written as it is and a double-quoted one escapes only
// "&" and '"', so every value reads back unchanged.
void XMLWriteQuoted(std::u16string& out, LPCWSTR text, bool xmlEscapes = false);
void XMLWriteQuoted(XMLWriteBuffer& out, LPCWSTR text, bool xmlEscapes = false);
void XMLEscapeText(std::u16string& out, LPCWSTR text);
void XMLEscapeText(XMLWriteBuffer& out, LPCWSTR text);
// The same for a text of known length whose character at `length` is zero (a BSTR, or a
// terminated text): both stop at the first zero.
void XMLWriteQuoted(XMLWriteBuffer& out, LPCWSTR text, size_t length, bool xmlEscapes);
void XMLEscapeText(XMLWriteBuffer& out, LPCWSTR text, size_t length);
// The kinds of tag the scanner reports (the values XMLTagNext gives).
enum eXMLTagKind : INT {
  eXMLTag_Closing = -1,  // "</name>"
  eXMLTag_Empty = 0,     // "<name .../>", and "br" and "tab" in every form
  eXMLTag_Opening = 1,   // "<name ...>"
  eXMLTag_CData = 2,     // "<![CDATA[...]]>"
  eXMLTag_Skipped = 3,   // a comment, declaration or processing instruction (XMLTagScan only)
};
LPCWSTR XMLTagNext(LPCWSTR text, LPCWSTR* end, CComBSTR* name, CComBSTR* content, INT* kind);
// One tag as positions in the scanned text (nothing copied; the name is not yet lower case).
struct XMLTagSpan {
  LPCWSTR pTag = nullptr;      // its "<", also for a nameless tag
  LPCWSTR pEnd = nullptr;      // just after it, also for a nameless tag
  LPCWSTR pName = nullptr;
  INT nNameLen = 0;
  LPCWSTR pContent = nullptr;  // attribute text, or the character data of a CDATA section
  INT nContentLen = 0;
  eXMLTagKind nKind = eXMLTag_Empty;
  bool bCut = false;           // the limit came before the tag's end (its ">", or "]]>" of character data)
};
// Whether the XML writer can write the name so that the parser reads it back as that name: an
// element name without the characters that end a tag name, quotes, or the openings of a
// declaration, comment or character data; an attribute name without blanks, "=", quotes or ">".
// Neither may be empty.
bool XMLElementNameWritable(LPCWSTR name, INT length = -1);
bool XMLAttrNameWritable(LPCWSTR name, INT length = -1);
// Whether `c` may stand in an attribute name that the writer can write (none of the terminator,
// blanks, quotes, "=" and ">"; the characters below 64 by their bits): a name of such characters,
// not empty, is writable.
inline constexpr uint64_t kXMLAttrNameStops = 1ull << 0 | 1ull << 9 | 1ull << 10 | 1ull << 13 | 1ull << 32 |
                                              1ull << u'"' | 1ull << u'\'' | 1ull << u'=' | 1ull << u'>';
inline bool XMLAttrNameChar(char16_t c) { return c < 64 ? !(kXMLAttrNameStops >> c & 1) : c < 0xFDEF; }
// The scanner behind XMLTagNext, never reading at or past `limit`: true for a tag with a name,
// or for a comment, declaration or processing instruction (kind 3, no name; unclosed, it runs to
// the limit); false for none, with pTag and pEnd set when a nameless tag was passed.
bool XMLTagScan(LPCWSTR text, LPCWSTR limit, XMLTagSpan& tag);
// Decodes the entities of text[0..length) in place (by their full names, "&#N;" and "&#xN;");
// an unknown, empty, cut-off or out-of-range one stays as it is. Returns the new length (no
// terminator written); `spaceEntity` is set when an entity gave a space.
INT XMLDecodeEntities(LPWSTR text, INT length, bool* spaceEntity = nullptr);
// Decodes in place; null when the text holds only spaces.
LPWSTR XMLUnescapeText(LPWSTR text);

}  // namespace XMLParse
