// Stored compositions: built from the current items or loaded from ".zr-cgs" documents, saved,
// renamed and edited, and displayed with intro, show and exit times (now, after a delay, or by the
// frame timers), in a layer and with parameters.
#include <cmath>
#include <cwctype>

#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "Base/VxPropsXML.h"
#include "CGWords.h"
#include "XML/XMLTree.h"
#include "CGNodes.h"
#include "CoZrCharGen.h"
#include "Items/CGContent.h"
#include "Items/CGItem.h"
#include "Items/CGItemProps.h"

using CGNodes::Attr;
using CGNodes::ChildNamed;
using CGNodes::ElementChildren;
using CGNodes::NameOf;

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGenCompositions";
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// Returned when the composition itself is missing by the calls that work on its items; a missing
// item gives kNotFound, so a caller can tell the two apart.
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
constexpr HRESULT kInvalidName = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
constexpr HRESULT kExists = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
constexpr double kLeastExit = 0.0001;  // seconds: the fade of an exit that gave none

using NodeImpl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

LPCWSTR Text(LPCWSTR text) { return text ? text : u""; }
bool Empty(LPCWSTR text) { return !text || !*text; }

// Null and empty compare equal here, so a display with a null layer matches a record whose stored
// layer is empty.
bool SameNoCase(LPCWSTR a, LPCWSTR b) { return _wcsicmp(Text(a), Text(b)) == 0; }

// Gives an empty pointer for a null node as well as for a failed copy, so callers test Peek()
// before using the result.
XMLNodePtr Clone(CoXMLNode* node) {
  XMLNodePtr copy;
  if (!node || FAILED(static_cast<NodeImpl*>(node)->CloneDeep(copy))) return {};
  return copy;
}

// The element that holds the document's compositions: the root when it is one, else its
// "cg-compositions" (the root or a child); null for none.
XMLNodePtr CompositionsHolder(CoXMLNode* root) {
  if (NameOf(root) == u"cg-compositions") return XMLNodePtr(root);
  return ChildNamed(root, u"cg-compositions");
}

// The file's name without folder and extension.
std::u16string FileStem(LPCWSTR path) {
  std::u16string name(Text(path));
  if (const size_t slash = name.find_last_of(u"/\\"); slash != std::u16string::npos) name.erase(0, slash + 1);
  // The dot must not be the first character: "C:\cg\lower.third.zr-cgs" gives "lower.third", while
  // a file named just ".zr-cgs" keeps its whole name instead of becoming empty.
  if (const size_t dot = name.rfind(u'.'); dot != std::u16string::npos && dot > 0) name.erase(dot);
  return name;
}

// The identifiers of a list split at blanks, tabs, line ends, ";" and ",".
std::vector<std::u16string> IdsSplit(LPCWSTR text) {
  std::vector<std::u16string> ids;
  std::u16string id;
  for (LPCWSTR p = Text(text);; ++p) {
    const char16_t c = *p;
    // The terminating zero counts as a separator too, so the last identifier is stored before the
    // loop ends. Runs of separators add nothing: "a; b,,c" gives three identifiers.
    if (c == 0 || c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u';' || c == u',') {
      if (!id.empty()) ids.push_back(std::move(id));
      id.clear();
      if (c == 0) break;
    } else {
      id += c;
    }
  }
  return ids;
}

void AttrSet(CoXMLNode* node, LPCWSTR name, LPCWSTR value) { XMLParse::PropsStringSet(node, name, value, true, false); }

}  // namespace

// ---- the store ----

CGComposition* CCoCharGen::CompositionFind(const std::u16string& key) {
  // The comparison is exact, so keys have to be lower case already; callers pass them through
  // CGLower. It takes no lock: the caller holds m_csCompositions.
  for (CGComposition& composition : m_arrCompositions)
    if (composition.bsName.m_str && key == composition.bsName.m_str) return &composition;
  return nullptr;
}

// Appends without looking for a duplicate, so callers try CompositionFind first and hold
// m_csCompositions. The new element has no "name" attribute yet; the caller sets it, replaces the
// element, or leaves it to saving.
CGComposition& CCoCharGen::CompositionAdd(const std::u16string& key) {
  CGComposition& composition = m_arrCompositions.emplace_back();
  composition.bsName = key.c_str();
  composition.xmlItems = XMLParse::XMLNodeNew(u"cg-composition");
  return composition;
}

// Turns `name` into an unused key by adding a number, even when the bare name is free: "News"
// becomes "news-000", or "news-001" if that is taken. The caller must hold m_csCompositions, since
// the search reads the store without locking.
void CCoCharGen::GetFreeCompositionID(std::u16string& name) {
  // A name that is empty or longer than 250 characters is replaced by "item", not shortened.
  std::u16string base = name.empty() || name.size() > 250 ? u"item" : CGLower(name.c_str());
  for (int n = 0;; ++n) {
    char suffix[16];
    // Three digits are the least width, not a limit: after "-999" comes "-1000".
    std::snprintf(suffix, sizeof suffix, "-%03d", n);
    std::u16string candidate = base + std::u16string(suffix, suffix + std::strlen(suffix));
    if (!CompositionFind(candidate)) {
      name = std::move(candidate);
      return;
    }
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::GetFreeCompositionID", u"FindByID(%ls) - EXIST\n", candidate.c_str());
  }
}

HRESULT CCoCharGen::LoadComposition(CoXMLNode* element, LPCWSTR name, LPCWSTR base) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CoZrCharGen::LoadComposition", u"CoZrCharGen::LoadComposition(%ls)\n", Text(name));
  if (!element) return E_POINTER;
  // The pointer into the string from Attr is good only until the end of this statement, so CGLower
  // has to take its copy within it.
  std::u16string key = CGLower(Empty(name) ? Attr(element, u"name").c_str() : name);
  // Copying and rebasing are done before the lock is taken, so the store is blocked only while the
  // record changes, and the record shares no nodes with the caller's document.
  XMLNodePtr copy = Clone(element);
  if (!copy.Peek()) return E_OUTOFMEMORY;
  if (!Empty(base)) XMLPathsRebase(copy.Peek(), base, true);
  std::lock_guard<std::mutex> lock(m_csCompositions);
  if (key.empty()) {
    key = u"blank-name";
    GetFreeCompositionID(key);
  }
  // A known key replaces only the element. The record's parameters, layer, times and pending
  // frames stay, so reloading a composition does not reset its display state.
  CGComposition* record = CompositionFind(key);
  if (!record) record = &CompositionAdd(key);
  record->xmlItems = std::move(copy);
  return S_OK;
}

// A file (whose path `base` gets) or else the text as XML, parsed into `root`; a document that
// holds no composition is VFW_E_INVALID_FILE_FORMAT.
HRESULT CCoCharGen::CompositionDocumentLoad(LPCWSTR fileOrXml, XMLNodePtr& root, std::u16string& base) {
  base.clear();
  if (Empty(fileOrXml)) return E_INVALIDARG;
  root = XMLParse::XMLNodeNew(u"cg-compositions");
  if (!root.Peek()) return E_OUTOFMEMORY;
  if (const HRESULT hr = CGDocumentLoad(fileOrXml, root.Peek(), base); FAILED(hr)) return hr;
  // The root's name is read again after loading, because a single "cg-composition" is accepted as
  // well as a collection. An empty collection also passes here; CompositionsLoadOne rejects it
  // later.
  if (NameOf(root.Peek()) != u"cg-composition" && !CompositionsHolder(root.Peek()).Peek()) return VFW_E_INVALID_FILE_FORMAT;
  return S_OK;
}

STDMETHODIMP CCoCharGen::CompositionsGetCount(LONG* _pnCount) {
  std::lock_guard<std::mutex> lock(m_csCompositions);
  // A null pointer is tolerated and still gives S_OK.
  if (_pnCount) *_pnCount = static_cast<LONG>(m_arrCompositions.size());
  return S_OK;
}

// The index is the position in the store, so removing a composition shifts those after it. Either
// output may be null when the caller does not want it.
STDMETHODIMP CCoCharGen::CompositionsGetByIndex(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsComment) {
  std::lock_guard<std::mutex> lock(m_csCompositions);
  if (_nIndex < 0 || static_cast<size_t>(_nIndex) >= m_arrCompositions.size()) return E_INVALIDARG;
  const CGComposition& composition = m_arrCompositions[static_cast<size_t>(_nIndex)];
  if (_pbsName) *_pbsName = composition.bsName.Copy();
  if (_pbsComment) {
    CComBSTR comment;
    XMLParse::NodeAttrTextGet(composition.xmlItems.Peek(), u"comment", comment);
    *_pbsComment = comment.Detach();
  }
  return S_OK;
}

// `_pbsName` is both input and output: a given name selects an existing composition or creates
// one, while an empty or null one creates "composition-000" or the next free number. The key
// actually used is returned in lower case.
STDMETHODIMP CCoCharGen::CompositionsAddItems(BSTR _bsItemIDs, LONG, BSTR _bsComment, BSTR* _pbsName) {
  std::u16string key;
  if (_pbsName && !Empty(*_pbsName)) {
    key = CGLower(*_pbsName);
    if (!IsValidItemName(key.c_str(), true)) return kInvalidName;
  }
  const std::vector<std::u16string> ids = IdsSplit(_bsItemIDs);
  {
    std::lock_guard<std::mutex> lock(m_csCompositions);
    if (key.empty()) {
      key = u"composition";
      GetFreeCompositionID(key);
    }
    // An existing composition is written to as it stands, not replaced by a new record; its
    // comment changes only when a non-empty one is given.
    CGComposition* record = CompositionFind(key);
    if (!record) {
      record = &CompositionAdd(key);
      AttrSet(record->xmlItems.Peek(), u"name", key.c_str());
    }
    if (!Empty(_bsComment)) AttrSet(record->xmlItems.Peek(), u"comment", _bsComment);
    // With no identifiers given, a null list is passed instead of an empty one.
    const HRESULT hr = ItemsSaveXML(record->xmlItems.Peek(), ids.empty() ? nullptr : &ids, true, nullptr);
    if (FAILED(hr)) return hr;
  }
  if (_pbsName) {
    // The incoming string is freed and replaced, so on entry it must be null or a real BSTR that
    // the caller hands over.
    SysFreeString(*_pbsName);
    *_pbsName = SysAllocString(key.c_str());
  }
  return S_OK;
}

// The composition `name` names (all of them under "cg-compositions" for an empty name) as an
// element; paths relative to `base` when given.
HRESULT CCoCharGen::CompositionsSaveElement(BSTR name, LPCWSTR base, XMLNodePtr& out) {
  std::lock_guard<std::mutex> lock(m_csCompositions);
  const auto copyOf = [&](CGComposition& composition) {
    // A composition can be stored under a key that differs from its own "name" attribute, as when
    // it was loaded under a file's name. Writing the key into the stored element before copying
    // makes the saved name match the one used for lookup.
    AttrSet(composition.xmlItems.Peek(), u"name", composition.bsName);
    XMLNodePtr copy = Clone(composition.xmlItems.Peek());
    // Only the copy is rebased; the stored element keeps its paths, so saving to several folders
    // in turn does not disturb it.
    if (copy.Peek() && !Empty(base)) XMLPathsRebase(copy.Peek(), base, false);
    return copy;
  };
  if (Empty(name)) {
    out = XMLParse::XMLNodeNew(u"cg-compositions");
    if (!out.Peek()) return E_OUTOFMEMORY;
    for (CGComposition& composition : m_arrCompositions)
      if (XMLNodePtr copy = copyOf(composition); copy.Peek()) out.Peek()->ChildAppend(copy);
    return S_OK;
  }
  CGComposition* record = CompositionFind(CGLower(name));
  if (!record) return kNotFound;
  out = copyOf(*record);
  return out.Peek() ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CCoCharGen::CompositionsSaveToFile(BSTR _bsName, BSTR _bsFileName) {
  if (Empty(_bsFileName)) return E_INVALIDARG;
  XMLNodePtr element;
  // The target file's own path serves as the base, so the paths written out fit the place the
  // document is saved to. Loading reverses this with the path of the file it reads.
  if (const HRESULT hr = CompositionsSaveElement(_bsName, _bsFileName, element); FAILED(hr)) return hr;
  return static_cast<NodeImpl*>(element.Peek())->NodeSaveFile(_bsFileName, true, nullptr);
}

STDMETHODIMP CCoCharGen::CompositionsSaveToString(BSTR _bsName, BSTR* _pbsXML) {
  if (!_pbsXML) return E_POINTER;
  XMLNodePtr element;
  // Text has no location of its own, so no base is given and the paths stay as they are stored.
  if (const HRESULT hr = CompositionsSaveElement(_bsName, nullptr, element); FAILED(hr)) return hr;
  return element.Peek()->NodeSaveXML(_pbsXML);
}

// Loads a single composition. Its key is the first of these that is present: the caller's name,
// the file's stem with a free number, the element's "name" attribute, "blank-name" with a free
// number. A caller's name or an attribute can therefore replace an existing record, while loading
// "News.zr-cgs" twice without a name gives "news-000" and "news-001".
STDMETHODIMP CCoCharGen::CompositionsLoadOne(BSTR _bsFileOrXML, BSTR* _pbsName) {
  XMLNodePtr root;
  std::u16string base;
  if (const HRESULT hr = CompositionDocumentLoad(_bsFileOrXML, root, base); FAILED(hr)) return hr;
  std::u16string key;
  if (_pbsName && !Empty(*_pbsName)) {
    key = CGLower(*_pbsName);
    if (!IsValidItemName(key.c_str(), true)) return kInvalidName;
  }
  // Taken before m_csCompositions, the same order as in removal and display; taking the two the
  // other way round could deadlock.
  std::lock_guard<std::recursive_mutex> display(m_csDisplay);
  if (key.empty() && !base.empty()) {
    key = FileStem(base.c_str());
    // The guard ends with this block, which it must: LoadComposition locks the same non-recursive
    // mutex itself.
    std::lock_guard<std::mutex> lock(m_csCompositions);
    GetFreeCompositionID(key);
  }
  XMLNodePtr element = root;
  if (NameOf(root.Peek()) != u"cg-composition") element = ChildNamed(CompositionsHolder(root.Peek()).Peek(), u"cg-composition");
  if (!element.Peek()) return VFW_E_INVALID_FILE_FORMAT;
  if (key.empty()) key = CGLower(Attr(element.Peek(), u"name").c_str());
  if (key.empty()) {
    key = u"blank-name";
    std::lock_guard<std::mutex> lock(m_csCompositions);
    GetFreeCompositionID(key);
  }
  if (const HRESULT hr = LoadComposition(element.Peek(), key.c_str(), base.c_str()); FAILED(hr)) return hr;
  if (_pbsName) {
    SysFreeString(*_pbsName);
    *_pbsName = SysAllocString(key.c_str());
  }
  return S_OK;
}

STDMETHODIMP CCoCharGen::CompositionsLoadAll(BSTR _bsFileOrXML, LONG _bClear) {
  if (Empty(_bsFileOrXML)) return E_INVALIDARG;
  VX_TRACE_AT(kSource, eVxLL_Info, "CoZrCharGen::CompositionsLoadAll", u"CoZrCharGen::CompositionsLoadAll(%ls,%d) - START\n",
              _bsFileOrXML, static_cast<INT>(_bClear));
  XMLNodePtr root;
  std::u16string base;
  if (const HRESULT hr = CompositionDocumentLoad(_bsFileOrXML, root, base); FAILED(hr)) return hr;
  VX_TRACE_AT(kSource, eVxLL_Info, "CoZrCharGen::CompositionsLoadAll",
              u"CoZrCharGen::CompositionsLoadAll(%ls,%d) - PARSE OK\n", _bsFileOrXML, static_cast<INT>(_bClear));
  std::lock_guard<std::recursive_mutex> display(m_csDisplay);
  // Clearing waits until the document has been parsed and accepted, so a bad file leaves the store
  // as it was. The display lock taken above keeps a running display from losing its record.
  if (_bClear) {
    std::lock_guard<std::mutex> lock(m_csCompositions);
    m_arrCompositions.clear();
  }
  CompositionsLoadXML(root.Peek(), base.c_str());
  VX_TRACE_AT(kSource, eVxLL_Info, "CoZrCharGen::CompositionsLoadAll", u"CoZrCharGen::CompositionsLoadAll(%ls,%d) - DONE\n",
              _bsFileOrXML, static_cast<INT>(_bClear));
  return S_OK;
}

// Must be called without m_csCompositions, which LoadComposition takes for each composition in
// turn. Names come from the elements: of two with the same name the later replaces the earlier,
// and nameless ones become "blank-name-000" and so on.
void CCoCharGen::CompositionsLoadXML(CoXMLNode* root, LPCWSTR base) {
  if (NameOf(root) == u"cg-composition") {
    LoadComposition(root, nullptr, base);
    return;
  }
  for (const XMLNodePtr& child : ElementChildren(CompositionsHolder(root).Peek()))
    if (NameOf(child.Peek()) == u"cg-composition") LoadComposition(child.Peek(), nullptr, base);
}

STDMETHODIMP CCoCharGen::CompositionsDisplay(BSTR _bsName, BSTR _bsParams, DOUBLE _dblIntro, DOUBLE _dblShow,
                                             DOUBLE _dblExit) {
  return CompositionsDisplayInLayer(_bsName, _bsParams, nullptr, _dblIntro, _dblShow, _dblExit);
}

STDMETHODIMP CCoCharGen::CompositionsDisplayInLayer(BSTR _bsName, BSTR _bsParams, BSTR _bsLayer, DOUBLE _dblIntro,
                                                    DOUBLE _dblShow, DOUBLE _dblExit) {
  return CompositionsDisplay_Int(_bsName, _bsParams, _bsLayer, 0.0, _dblIntro, _dblShow, _dblExit);
}

// The comment is replaced on every successful call: a null `_bsNewComment` removes it, so a caller
// that only renames has to pass the old comment to keep it. An empty new name leaves the name
// alone.
STDMETHODIMP CCoCharGen::CompositionsChangeName(BSTR _bsName, BSTR _bsNewName, BSTR _bsNewComment) {
  std::lock_guard<std::mutex> lock(m_csCompositions);
  CGComposition* record = CompositionFind(CGLower(_bsName));
  if (!record) return kNotFound;
  const std::u16string renamed = CGLower(_bsNewName);
  // Names are compared in lower case, so a change of case alone is no rename and does not fail as
  // a duplicate. Both checks below come before any change, so a refused name leaves the record
  // untouched.
  if (!renamed.empty() && renamed != record->bsName.m_str) {
    if (!IsValidItemName(renamed.c_str(), true)) return kInvalidName;
    if (CompositionFind(renamed)) return kExists;
    record->bsName = renamed.c_str();
    AttrSet(record->xmlItems.Peek(), u"name", renamed.c_str());
  }
  if (_bsNewComment)
    AttrSet(record->xmlItems.Peek(), u"comment", _bsNewComment);
  else
    XMLParse::NodeAttrRemove(record->xmlItems.Peek(), u"comment");
  return S_OK;
}

// A display holds its record while it runs: removal waits for it.
STDMETHODIMP CCoCharGen::CompositionsRemove(BSTR _bsName) {
  std::lock_guard<std::recursive_mutex> display(m_csDisplay);
  std::lock_guard<std::mutex> lock(m_csCompositions);
  const std::u16string key = CGLower(_bsName);
  for (auto it = m_arrCompositions.begin(); it != m_arrCompositions.end(); ++it)
    if (it->bsName.m_str && key == it->bsName.m_str) {
      m_arrCompositions.erase(it);
      return S_OK;
    }
  return kNotFound;
}

// The item elements of a composition: its "cg-items" children, or its own without one.
std::vector<XMLNodePtr> CCoCharGen::CompositionItems(const CGComposition& composition) {
  CoXMLNode* element = composition.xmlItems.Peek();
  const XMLNodePtr items = ChildNamed(element, u"cg-items");
  // The pointers refer to the stored nodes, not to copies, so callers keep m_csCompositions while
  // they use them.
  return ElementChildren(items.Peek() ? items.Peek() : element);
}

STDMETHODIMP CCoCharGen::CompositionsGetItemsCount(BSTR _bsName, LONG* _pnCount) {
  if (!_pnCount) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_csCompositions);
  const CGComposition* record = CompositionFind(CGLower(_bsName));
  if (!record) return kPathNotFound;
  *_pnCount = static_cast<LONG>(CompositionItems(*record).size());
  return S_OK;
}

// Indexes run as in CompositionsGetItemsCount, from 0 to the count less one. Both outputs are
// optional.
STDMETHODIMP CCoCharGen::CompositionsGetItem(BSTR _bsName, LONG _nIndex, BSTR* _pbsItemID, BSTR* _pbsXML) {
  std::lock_guard<std::mutex> lock(m_csCompositions);
  const CGComposition* record = CompositionFind(CGLower(_bsName));
  if (!record) return kPathNotFound;
  const std::vector<XMLNodePtr> items = CompositionItems(*record);
  if (_nIndex < 0 || static_cast<size_t>(_nIndex) >= items.size()) return E_INVALIDARG;
  CoXMLNode* item = items[static_cast<size_t>(_nIndex)].Peek();
  if (_pbsItemID) *_pbsItemID = SysAllocString(Attr(item, u"id").c_str());
  if (_pbsXML) return item->NodeSaveXML(_pbsXML);
  return S_OK;
}

STDMETHODIMP CCoCharGen::CompositionsRemoveItem(BSTR _bsName, BSTR _bsItemID) {
  if (Empty(_bsItemID)) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_csCompositions);
  const CGComposition* record = CompositionFind(CGLower(_bsName));
  if (!record) return kPathNotFound;
  CoXMLNode* element = record->xmlItems.Peek();
  const XMLNodePtr items = ChildNamed(element, u"cg-items");
  // The holder is chosen by the same rule as in CompositionItems, so the items that can be removed
  // are those that are counted and listed.
  CoXMLNode* holder = items.Peek() ? items.Peek() : element;
  for (const XMLNodePtr& item : ElementChildren(holder)) {
    // Identifiers match regardless of case, and only the first match is removed; a second item
    // with the same identifier needs another call.
    if (!SameNoCase(Attr(item.Peek(), u"id").c_str(), _bsItemID)) continue;
    holder->ChildRemove(item.Peek());
    return S_OK;
  }
  return kNotFound;
}

// ---- the display ----

// What a display starts from: the stored element's copy and the record's display state.
struct CCoCharGen::DisplayState {
  CGComposition* record = nullptr;  // held by the display lock
  XMLNodePtr element;
  CComBSTR params, layer;
  // Read before the record is overwritten: the fade for the content now on screen, not for the one
  // being requested.
  double previousExit = 0.0;
  // One reading of the frame counter, so all pending frames of a display are reckoned from the
  // same moment.
  LONGLONG now = 0;
};

// The signs of the times choose the action. A negative intro is an exit. Otherwise a negative show
// only cancels what was pending, and the rest is a display: old content hidden first and the new
// one scheduled, the display scheduled after a delay, or shown at once. The display lock is held
// throughout, so two displays do not interleave.
HRESULT CCoCharGen::CompositionsDisplay_Int(LPCWSTR name, LPCWSTR params, LPCWSTR layer, double delay, double intro,
                                            double show, double exit) {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CompositionsDisplay",
              u"CCoCharGen::CompositionsDisplay('%ls') - Layer:%ls Delay:%.3f Time:%.3f->%.3f->%.3f Param:%ls\n", Text(name),
              Text(layer), delay, intro, show, exit, Text(params));
  std::lock_guard<std::recursive_mutex> display(m_csDisplay);
  std::u16string line(Text(params));
  // Line breaks and tabs become blanks before the comparison with the stored parameters, which
  // were written from such a line; otherwise the same parameters laid out differently would count
  // as a change.
  for (char16_t& c : line)
    if (c == u'\r' || c == u'\n' || c == u'\t') c = u' ';
  DisplayState state;
  const std::u16string key = CGLower(name);
  {
    std::lock_guard<std::mutex> lock(m_csCompositions);
    state.record = CompositionFind(key);
    if (!state.record) return kNotFound;
    // Each call that finds its composition drops whatever was scheduled for it, so the latest
    // command wins. With intro 0 and show -1 this is all that happens.
    state.record->llPendingExit = state.record->llPendingDisplay = -1;
    // The display works on a copy, so ApplyXMLComposition can run after this lock is released
    // without others changing the element under it.
    state.element = Clone(state.record->xmlItems.Peek());
    state.params = state.record->bsParam;
    state.layer = state.record->bsLayer;
    state.previousExit = state.record->dblExit;
  }
  if (!state.element.Peek()) state.element = XMLParse::XMLNodeNew(u"cg-composition");
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    state.now = m_llFrameCounter;
  }
  const double wait = std::max(delay, 0.0);
  // The sign of the exit time is ignored and zero becomes the least fade: -0.5 gives 0.5, and 0
  // gives 0.0001.
  const double fade = std::fabs(exit) > 0 ? std::fabs(exit) : kLeastExit;
  if (intro < 0) {
    // Gets the caller's `params`, not `line`, because an exit treats null differently from empty
    // and `line` would make both empty.
    DisplayExit(state, key, layer, wait, intro, show, fade, params);
    return S_OK;
  }
  if (show < 0) return S_OK;
  const bool onScreen = state.record->OnScreen();
  const bool other = onScreen && (line != Text(state.params) || !SameNoCase(layer, state.layer));
  // Hiding first is needed only if something is to be seen fading. With no intro and a previous
  // exit of at most kLeastExit, the new content replaces the old directly.
  if (other && (intro > 0 || state.previousExit > kLeastExit)) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CompositionsDisplay",
                u"CCoCharGen::CompositionsDisplay('%ls') - Time:%.3f->%.3f->%.3f HIDE PREV:%ls\n", key.c_str(), intro, show,
                exit, Text(state.params));
    // The current content goes from the layer it is in, where its items are.
    CCGItemLock current;
    {
      std::lock_guard<std::recursive_mutex> lock(m_csItems);
      if (!Empty(state.layer)) current.Attach(FindItem(state.layer));
    }
    // The negative time makes this a hide, run with the old parameters and the old exit time. The
    // new ones are stored only afterwards, by DisplayPending.
    ApplyXMLComposition(state.element.Peek(), Text(state.params), key.c_str(), -state.previousExit, nullptr, current.Get(),
                        state.record);
    // The new content waits until the old has faded: with a previous exit of 1 s and a delay of 1
    // s it is due after 2 s.
    DisplayPending(state, state.previousExit + wait, intro, show, fade, line, layer);
  } else if (wait > 0) {
    DisplayPending(state, wait, intro, show, fade, line, layer);
  } else {
    DisplayNow(state, key, line, layer, intro, show, fade);
  }
  // Reached by immediate and scheduled displays alike, but not by exits, which returned earlier.
  // It passes the caller's exit time, not the adjusted fade.
  DisplayEventRaise(key, line, layer, intro, show, exit);
  return S_OK;
}

void CCoCharGen::DisplayPending(DisplayState& state, double after, double intro, double show, double fade,
                                const std::u16string& params, LPCWSTR layer) {
  std::lock_guard<std::mutex> lock(m_csCompositions);
  CGComposition& record = *state.record;
  // The extra frame keeps the display from falling due in the current frame even if the wait
  // rounds to none. If `now` is 1000 and the wait comes to 50 frames, it is due at 1051.
  record.llPendingDisplay = state.now + SecondsToFrames(after) + 1;
  record.dblIntro = intro;
  record.dblShow = show;
  record.dblExit = fade;
  record.bsParam = params.c_str();
  record.bsLayer = Text(layer);
}

void CCoCharGen::DisplayNow(DisplayState& state, const std::u16string& key, const std::u16string& params, LPCWSTR layer,
                            double intro, double show, double fade) {
  CCGItemLock layerItem;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (!Empty(layer)) layerItem.Attach(FindItem(layer));
  }
  // Content is new if nothing was on screen or the parameters differ. A change of layer alone that
  // gets here counts as an update, and ApplyXMLComposition is then given no record.
  const bool changed = !state.record->OnScreen() || params != Text(state.params);
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CompositionsDisplay",
              changed ? u"CCoCharGen::CompositionsDisplay('%ls') - Time:%.3f->%.3f->%.3f SHOW NEW:%ls\n"
                      : u"CCoCharGen::CompositionsDisplay('%ls') - Time:%.3f->%.3f->%.3f UPDATE CUR:%ls\n",
              key.c_str(), intro, show, fade, Text(state.params));
  ApplyXMLComposition(state.element.Peek(), params.c_str(), key.c_str(), intro, nullptr, layerItem.Get(),
                      changed ? state.record : nullptr);
  std::lock_guard<std::mutex> lock(m_csCompositions);
  CGComposition& record = *state.record;
  record.llPendingDisplay = -1;
  record.dblIntro = 0.0;
  // Without a show time no exit is scheduled, and since the caller has cleared the old one, the
  // composition stays until another call. Otherwise the intro is added to the show time: `now`
  // 1000, 10 intro frames and 50 show frames give 1060.
  if (show > 0) record.llPendingExit = state.now + SecondsToFrames(intro) + SecondsToFrames(show);
  // Kept for later: the next display reads it as the previous exit when it has to hide this
  // content.
  record.dblExit = fade;
  record.bsParam = params.c_str();
  record.bsLayer = Text(layer);
}

void CCoCharGen::DisplayExit(DisplayState& state, const std::u16string& key, LPCWSTR layer, double wait, double intro,
                             double show, double fade, LPCWSTR params) {
  if (wait > 0) {
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CompositionsDisplay",
                u"CCoCharGen::CompositionsDisplay('%ls') - Time:%.3f->%.3f->%.3f DELAY(%.03f) EXIT CUR\n", key.c_str(), intro,
                show, fade, wait);
    std::lock_guard<std::mutex> lock(m_csCompositions);
    CGComposition& record = *state.record;
    record.llPendingDisplay = -1;
    // The negative intro is stored as it came, so the record still marks this as an exit when the
    // pending frame arrives. The stored parameters are left alone, as the content is still on
    // screen until then.
    record.dblIntro = intro;
    record.dblShow = show;
    record.llPendingExit = state.now + SecondsToFrames(wait) + 1;
    // The layer is remembered for the delayed exit only while this setting is on, which is its
    // default; otherwise it is stored empty.
    record.bsLayer = m_settings.Bool(u"Compositions.CorrectIDs", true) ? Text(layer) : u"";
    record.dblExit = fade;
    return;
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::CompositionsDisplay",
              u"CCoCharGen::CompositionsDisplay('%ls') - Time:%.3f->%.3f->%.3f EXIT CUR\n", key.c_str(), intro, show, fade);
  CCGItemLock layerItem;
  {
    std::lock_guard<std::recursive_mutex> lock(m_csItems);
    if (!Empty(layer)) layerItem.Attach(FindItem(layer));
  }
  // Without parameters of its own the exit takes those the composition is shown with.
  const CComBSTR line = params ? CComBSTR(params) : state.record->OnScreen() ? state.params : CComBSTR();
  ApplyXMLComposition(state.element.Peek(), line.m_str ? line.m_str : u"", key.c_str(), intro, nullptr, layerItem.Get(),
                      state.record);
  std::lock_guard<std::mutex> lock(m_csCompositions);
  // Marks the record as off screen, once the exit has been applied with its former parameters.
  // Clearing the layer keeps it from being taken for that of a later display.
  state.record->bsParam = kCompositionOffScreen;
  state.record->bsLayer.Empty();
}

// "ScheduleCompositionsDisplay" with the display's layer, parameters and times as an attribute line.
void CCoCharGen::DisplayEventRaise(const std::u16string& key, const std::u16string& params, LPCWSTR layer, double intro,
                                   double show, double exit) {
  // The node serves only to format the attributes. Times that are zero or negative are left out:
  // intro 0.5, show 0 and exit 1 give "intro-time" and "exit-time" but no "show-time".
  XMLNodePtr temp = XMLParse::XMLNodeNew(u"temp");
  if (!temp.Peek()) return;
  if (!Empty(layer)) AttrSet(temp.Peek(), u"layer", layer);
  if (!params.empty()) AttrSet(temp.Peek(), u"params", params.c_str());
  if (intro > 0) AttrSet(temp.Peek(), u"intro-time", CGNumberText(intro).c_str());
  if (show > 0) AttrSet(temp.Peek(), u"show-time", CGNumberText(show).c_str());
  if (exit > 0) AttrSet(temp.Peek(), u"exit-time", CGNumberText(exit).c_str());
  CComBSTR line;
  static_cast<NodeImpl*>(temp.Peek())->AttributesSave(&line);
  Put_OnCGEvent(CComBSTR(key.c_str()), CComBSTR(u"ScheduleCompositionsDisplay"), line);
}
