// The scene collection: ids and the active scene, the object's IVxElements, the scenes' documents,
// path conversion of "src" attributes and the highlighted element's changes.
#include "Classes/VxSceneScenes.h"

#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPathText.h"
#include "Base/VxPropsXML.h"
#include "Base/VxPaths.h"
#include "Classes/VxSceneGeometry.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "windows.h"

namespace VxScenes {

namespace {

constexpr const char* kSource = "Include\\Classes\\VxSceneImpl2";
constexpr const char* kSceneAdd = "VxScenes::IVxScenesImpl::SceneAdd_I";

// HRESULT_FROM_WIN32 puts the Win32 code in the low 16 bits under the failure bits, so callers can
// test this with FAILED.
constexpr HRESULT kHrNoScene = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002
constexpr HRESULT kHrEmpty = HRESULT_FROM_WIN32(4306);                     // ERROR_EMPTY, 0x800710D2

constexpr const char16_t* kSceneType = u"m_scene";
constexpr const char16_t* kScenesType = u"m_scenes";
constexpr const char16_t* kSchemeObject = u"attributes_info";
constexpr const char16_t* kHighlight = u"highlight_item";
constexpr const char16_t* kVideoBlock = u"video_block";
constexpr const LPCWSTR kSrcPropsOnly[] = {kSourceProps, nullptr};
// The attached copies of saved attributes that a left scene puts back, and whether the element is
// then deselected.
constexpr struct {
  const char16_t* name;
  bool deselect;
} kRestoreMarks[] = {{u"_sel_restore_", true}, {u"_ticker_next_restore_", false}};

CoElement* Raw(const ElementPtr& element) { return element.Peek(); }
bool IsEmpty(LPCWSTR text) { return !text || !*text; }

// The lower-case form under which ids collide.
std::u16string IdKey(LPCWSTR id) {
  std::u16string key(id ? id : u"");
  if (!key.empty()) CharLowerW(key.data());
  return key;
}

// Whether the text holds a "<" outside the runs quoted with ' or ".
bool HasTagOutsideQuotes(LPCWSTR text) {
  char16_t quote = 0;
  for (LPCWSTR p = text; p && *p; ++p) {
    if (quote) {
      // A run ends at the same character that opened it, so the double quote in 'a"b' is plain
      // text.
      if (*p == quote) quote = 0;
    } else if (*p == u'\'' || *p == u'"') {
      quote = *p;
    } else if (*p == u'<') {
      return true;
    }
  }
  return false;
}

// A text that names a file to load: a URL, a drive or network path, or a path from the root.
bool NamesFile(LPCWSTR text) {
  // The second test accepts "/scenes/a.xml" but not a lone "/", nor text that starts with "//" or
  // "/\".
  return IsFileDescription(text) || (text && text[0] == u'/' && text[1] && text[1] != u'/' && text[1] != u'\\');
}

// Reads the XML file `path` into the element; a failure changes nothing.
HRESULT ElementFileLoad(CoElement* element, LPCWSTR path) {
  std::vector<char16_t> text;
  // The file is read into a separate buffer first, so a failed read returns before the element is
  // touched.
  const HRESULT hr = XMLFileTextRead(path, text);
  if (FAILED(hr)) return hr;
  return element->ElementParseXML(text.data());
}

// Calls `visit` on the element and each element below it, parents before children, in child order.
template <class F>
void PreOrderVisit(CoElement* root, const F& visit) {
  // A stack of pending nodes replaces recursion, so the depth of the tree does not use up the call
  // stack.
  std::vector<ElementPtr> pending{ElementPtr(root)};
  while (!pending.empty()) {
    const ElementPtr current = pending.back();
    pending.pop_back();
    CoElement* node = Raw(current);
    if (!node || node->IsText()) continue;
    // The children are read after the visit, so changes that the visitor makes to the node's
    // children are seen by the walk.
    visit(node);
    // Children are pushed last to first because the stack pops from its end: A, B, C go on as C,
    // B, A and come off as A, B, C.
    for (int i = node->ChildCount() - 1; i >= 0; --i) {
      ElementPtr child;
      if (node->ChildAt(i, child) && !child.IsEmpty()) pending.push_back(child);
    }
  }
}

// A parameter line read into an element named `name`.
ElementPtr ParamsRead(LPCWSTR name, LPCWSTR line) {
  // An empty line still gives an element, without attributes, so lookups on it fall back to the
  // callers' defaults.
  ElementPtr params = CoElement::ElementCreate(name, nullptr);
  if (!params.IsEmpty() && !IsEmpty(line))
    Raw(params)->XMLParse::XMLNodeImpl<CoElement, ElementPtr>::AttributesMultipleSet(line, nullptr, false,
                                                                                      eVxUT_Update, true);
  return params;
}

// Drops every attached object but "src_props" on the element and its descendants.
void SceneObjectsDrop(CoElement* scene) {
  PreOrderVisit(scene, [](CoElement* node) { node->ObjectValRemoveExcept(kSrcPropsOnly); });
}

// The path argument, else the parameter "path".
CComBSTR BasePath(LPCWSTR path, CoElement* params) {
  CComBSTR base(path);
  if (IsEmpty(base) && params) params->ElementStringGet(u"path", base);
  return base;
}

HRESULT ScenesOf(const ElementPtr& scene, IVxElements** out) {
  // A null `out` counts as success, which lets callers leave out the scene they do not need.
  // Otherwise the result comes from QueryInterface and the caller must release it.
  if (!out) return S_OK;
  *out = nullptr;
  CoElement* node = Raw(scene);
  return node ? node->QueryInterface(IID_IVxElements, reinterpret_cast<void**>(out)) : E_POINTER;
}

// The file name of a scene written to a file of its own: its id, where path separators, ":" and
// ".." become "_", so that the file stays inside the scenes' folder.
std::u16string SceneFileName(LPCWSTR id) {
  std::u16string name;
  for (LPCWSTR p = id ? id : u""; *p; ++p) {
    // A pair of dots becomes one "_", hence the extra step past the second dot. The id "a/b..c"
    // gives "a_b_c.xml".
    if (p[0] == u'.' && p[1] == u'.') {
      name.push_back(u'_');
      ++p;
    } else if (*p == u'\\' || *p == u'/' || *p == u':') {
      name.push_back(u'_');
    } else {
      name.push_back(*p);
    }
  }
  // An empty or null id still needs a file name, so it is written as "_.xml".
  if (name.empty()) name = u"_";
  return name + u".xml";
}

// The folder that holds the scenes' own files: beside the target, named like it without extension.
std::u16string ScenesFolder(LPCWSTR target) {
  // For "C:\show\main.xml" the file part is "main.xml" and the extension ".xml", which gives
  // "C:\show\main\". The result ends in a separator because SceneChildMake appends the file name
  // directly to it.
  LPCWSTR file = PathFindFileNameW2(target);
  LPCWSTR ext = PathFindExt(file);
  std::u16string folder(target, static_cast<size_t>(file - target));
  folder.append(file, static_cast<size_t>(ext - file));
  // One backslash anywhere in the target selects the backslash; a target written with "/"
  // throughout, such as a URL, keeps "/".
  const char16_t separator = wcschr(target, u'\\') ? u'\\' : u'/';
  return folder + separator;
}

// One "src" value against the base.
void PathConvert(CComBSTR& value, LPCWSTR base, bool toAbsolute) {
  if (IsEmpty(value)) return;
  if (toAbsolute) {
    CComBSTR joined;
    // The joined string is handed over without a copy. If the paths cannot be combined, the value
    // stays as it was.
    if (PathCombineURL(base, value, joined)) value.Attach(joined.Detach());
    return;
  }
  // The buffer leaves three characters, the length of one "..\" step, for every character of the
  // base, plus the value and a small reserve. A base of 10 and a value of 20 characters give 58.
  std::vector<char16_t> buffer(3 * wcslen(base) + value.Length() + 8);
  if (RelativePathGet(base, value, buffer.data(), buffer.size(), true)) value = buffer.data();
}

// The "src" conversion over the element and its descendants; with `apply` false nothing is
// written. Whether any value changes.
bool PathsWalk(CoElement* element, LPCWSTR base, bool toAbsolute, bool apply) {
  // A base that is not absolute, including an empty one, turns the conversion off: nothing is
  // written and the answer is false.
  if (!element || !PathIsAbsolute(base)) return false;
  bool changed = false;
  PreOrderVisit(element, [&](CoElement* node) {
    // A dry run needs just one difference, so once it is found the remaining nodes are passed over
    // without comparing their values.
    if (changed && !apply) return;
    // The names are gathered under the attribute lock, and the values are read and written after
    // it is given back, so the lock is not held across the attribute calls below. Each name keeps
    // its own spelling, because the match ignores case.
    std::vector<CComBSTR> names;
    {
      CRWSynchroLock lock(node->AttrLock(), false);
      for (int i = 0; i < node->AttrCount(); ++i) {
        LPCWSTR name = node->AttrNameGetByIndex(i);
        if (name && lstrcmpiW(name, u"src") == 0) names.emplace_back(name);
      }
    }
    for (const CComBSTR& name : names) {
      CComBSTR value, converted;
      if (!node->AttrTextGet(XMLParse::XMLName(name), value)) continue;
      converted = value;
      PathConvert(converted, base, toAbsolute);
      // An unchanged value is not written back, and it does not count as a change for the caller
      // that asks whether a copy is needed.
      if (converted == value) continue;
      changed = true;
      if (apply) node->AttrStringSet(XMLParse::XMLName(name), converted.m_str ? converted.m_str : u"", true);
    }
  });
  return changed;
}

}  // namespace

// ---- paths and highlight ----

void ScenePathsConvert(CoElement* element, LPCWSTR base, bool toAbsolute) { PathsWalk(element, base, toAbsolute, true); }

ElementPtr SceneHighlightGet(CoElement* scene) {
  if (!scene) return ElementPtr();
  CComBSTR path;
  // The attribute holds a path relative to the scene, not an element, so the highlighted element
  // is looked up anew at each call.
  if (IsEmpty(scene->ElementStringGet(kHighlight, path))) return ElementPtr();
  ElementPtr element = scene->ElementNodeGet(path, false);
  // A path that leads back to the scene itself counts as no highlight.
  if (Raw(element) == scene) element.Release();
  return element;
}

HRESULT SceneHighlightChangesRun(CoElement* scene, double t, ElementPtr* highlighted) {
  ElementPtr element = SceneHighlightGet(scene);
  // The caller's pointer is set before the empty test, so with S_FALSE it receives an empty
  // pointer rather than an old element.
  if (highlighted) *highlighted = element;
  if (element.IsEmpty()) return S_FALSE;
  // Changes are updated here once their progress at `t` is Ended; in any other state they are left
  // alone.
  if (Raw(element)->ElementChangeProgress(t) == XMLParse::eChangeState::Ended) Raw(element)->ElementChangesUpdate(t);
  return S_OK;
}

// ---- the last scene ----

namespace {
CComBSTR LastScenePath(const XMLNodePtr& props, const SceneLastDefaults& defaults) {
  CComBSTR configured;
  // The property overrides the default path, and both then go through the same resolution. Loading
  // and saving share this function, so they agree on the file.
  XMLParse::PropsGetStr(props, u"last_scene.path", configured, defaults.path);
  return ModulePathResolve(configured);
}
}  // namespace

HRESULT SceneLastLoad(IVxPersist* persist, const XMLNodePtr& props, const SceneLastDefaults& defaults) {
  // S_FALSE means that nothing was attempted, for want of a persist object, by setting or for want
  // of a path. Failures of the load itself come back from PersistLoad.
  if (!persist || !XMLParse::PropsBoolGet(props, u"last_scene.load", defaults.load ? 1 : 0)) return S_FALSE;
  CComBSTR path = LastScenePath(props, defaults);
  if (IsEmpty(path)) return S_FALSE;
  return persist->PersistLoad(CComBSTR(u"scenes"), path, nullptr);
}

HRESULT SceneLastSave(IVxPersist* persist, const XMLNodePtr& props, const SceneLastDefaults& defaults) {
  // The save setting is a number, not a flag: zero and negative values both turn saving off.
  if (!persist || XMLParse::PropsIntGet(props, u"last_scene.save", defaults.save) <= 0) return S_FALSE;
  CComBSTR path = LastScenePath(props, defaults);
  if (IsEmpty(path)) return S_FALSE;
  const bool unicode = XMLParse::PropsBoolGet(props, u"last_scene.unicode", 0) != 0;
  return persist->PersistSaveToFile(CComBSTR(u"scenes"), path, unicode ? CComBSTR(u"unicode=true") : CComBSTR());
}

// ---- the collection ----

CVxScenesCore::CVxScenesCore() = default;
CVxScenesCore::~CVxScenesCore() = default;

// Takes no lock, so the caller must hold m_lock for as long as it uses the index. The comparison
// ignores case, and an empty id is never found.
int CVxScenesCore::SceneFind(LPCWSTR id) const {
  if (IsEmpty(id)) return -1;
  for (int i = 0; i < m_scenes.GetSize(); ++i)
    if (lstrcmpiW(m_scenes.GetKeyAt(i).m_str ? m_scenes.GetKeyAt(i).m_str : u"", id) == 0) return i;
  return -1;
}

// Compares object identity, not content: a copy of a scene is not found.
int CVxScenesCore::SceneIndexOf(const CoElement* scene) const {
  for (int i = 0; i < m_scenes.GetSize(); ++i)
    if (m_scenes.GetValueAt(i).Peek() == scene) return i;
  return -1;
}

HRESULT CVxScenesCore::GetCount_(LONG* count) {
  if (!count) return E_POINTER;
  CRWSynchroLock lock(m_lock, false);
  *count = m_scenes.GetSize();
  return S_OK;
}

HRESULT CVxScenesCore::GetByIndex_(LONG index, BSTR* id, IVxElements** scene) {
  CRWSynchroLock lock(m_lock, false);
  if (index < 0 || index >= m_scenes.GetSize()) return E_INVALIDARG;
  // The caller gets a newly allocated string and has to free it.
  if (id) *id = SysAllocString(m_scenes.GetKeyAt(index).m_str);
  return ScenesOf(m_scenes.GetValueAt(index), scene);
}

HRESULT CVxScenesCore::Get_(BSTR id, IVxElements** scene) {
  if (IsEmpty(id)) return E_INVALIDARG;
  CRWSynchroLock lock(m_lock, false);
  const int position = SceneFind(id);
  if (position < 0) return kHrNoScene;
  return ScenesOf(m_scenes.GetValueAt(position), scene);
}

// The order of the tests matters. A file name is tried first, then text with a tag, and what
// remains is read as a parameter line. Add_ calls this before taking the exclusive lock, so
// reading and parsing do not hold up other users of the collection.
HRESULT CVxScenesCore::SceneContentLoad(CoElement* scene, LPCWSTR text) {
  if (NamesFile(text)) return ElementFileLoad(scene, text);
  if (HasTagOutsideQuotes(text)) {
    if (SUCCEEDED(scene->ElementParseXML(text))) return S_OK;
    // Not XML: an attribute list, which must give something.
    const ElementPtr attributes = ParamsRead(kSceneType, text);
    // Text that is neither XML nor yields at least one attribute is refused, so that Add_ does not
    // append an empty scene for it.
    if (attributes.IsEmpty() || Raw(attributes)->AttrCount() == 0) return E_FAIL;
    Raw(attributes)->AttributesCopyTo(scene, eVxUT_Update);
    return S_OK;
  }
  const ElementPtr params = ParamsRead(u"m-param", text);
  if (params.IsEmpty()) return E_OUTOFMEMORY;
  // Of a parameter line just "copy_active" is looked at here. Without it, or with no active scene,
  // the new scene stays empty and the call still succeeds.
  if (Raw(params)->ElementBoolGet(u"copy_active", false)) {
    // The shared lock keeps the active scene from being switched or removed while it is copied.
    CRWSynchroLock lock(m_lock, false);
    if (CoElement* active = Raw(m_active)) active->CopyTo(scene, true, eVxUT_ClearDest);
  }
  return S_OK;
}

HRESULT CVxScenesCore::Add_(BSTR descOrPath, BSTR* id, IVxElements** scene) {
  if (scene) *scene = nullptr;
  try {
    ElementPtr element = CoElement::ElementCreate(kSceneType, nullptr, u"id");
    if (element.IsEmpty()) return E_OUTOFMEMORY;
    if (IsEmpty(descOrPath)) {
      SceneDefaultNodesCreate(Raw(element), ScenesMixer());
    } else {
      const HRESULT hr = SceneContentLoad(Raw(element), descOrPath);
      // The element is not yet in the collection here, so a failed load leaves the scenes and
      // their ids unchanged.
      if (FAILED(hr)) return hr;
    }
    CRWSynchroLock lock(m_lock, true);
    return SceneAppend(element, id, scene);
  } catch (...) {
    return XMLParse::XMLCaughtResult();
  }
}

// Expects the caller to hold m_lock exclusively, as ScenesLoad_I does. The source is copied and
// stays with its owner; a null source gives an empty scene.
HRESULT CVxScenesCore::SceneAdd_I(CoElement* source, BSTR* id, IVxElements** scene) {
  ElementPtr element = CoElement::ElementCreate(kSceneType, nullptr, u"id");
  if (element.IsEmpty()) return E_OUTOFMEMORY;
  if (source) source->CopyTo(Raw(element), true, eVxUT_ClearDest);
  return SceneAppend(element, id, scene);
}

// Must run under the exclusive lock. `id` works both ways: on entry it may hold the wanted id, and
// on success it is replaced by the id really used. A free id such as "intro" is taken as it is; a
// taken one is retried with counters from 1 upwards. Without a wanted id the base is "scene" and
// the counter starts at 0.
HRESULT CVxScenesCore::SceneAppend(const ElementPtr& scene, BSTR* id, IVxElements** out) {
  const bool given = id && !IsEmpty(*id);
  const std::u16string base = given ? std::u16string(*id) : std::u16string(u"scene");
  std::u16string candidate = given ? base : IdWithCounter(base, 0);
  // A taken id past the last counter is refused: two scenes under one id would make the lookups
  // reach the wrong one.
  for (int counter = 1; m_ids.count(IdKey(candidate.c_str())) != 0; ++counter) {
    if (counter > kSceneIdCounterMax) {
      VX_TRACE_AT(kSource, eVxLL_Warning, kSceneAdd, u"SceneAdd_I(%ws) no free id", base.c_str());
      return S_FALSE;
    }
    candidate = IdWithCounter(base, counter);
  }
  const CComBSTR key(candidate.c_str());
  const bool added = key.m_str && m_scenes.Add(key, scene);
  VX_ASSERT_TEXT_AT(kSource, added, "bAdd");
  if (!added) return S_FALSE;
  // m_ids mirrors the keys of m_scenes and is filled only after the scene has gone in, so a
  // refused scene does not block its id.
  m_ids.insert(IdKey(key));
  // A collection with scenes needs an active one, so the first scene added becomes active and is
  // told so at once.
  if (m_active.IsEmpty()) {
    m_active = m_scenes.GetValueAt(0);
    SceneActivateNotify(Raw(m_active), true);
  }
  if (id) {
    // The incoming string is freed before it is replaced, so a caller must pass null or a BSTR
    // that it owns, never an uninitialised pointer.
    SysFreeString(*id);
    *id = SysAllocString(m_scenes.GetKeyAt(m_scenes.GetSize() - 1).m_str);
  }
  const HRESULT hr = ScenesOf(scene, out);
  // The scene is already in the collection here, so a failure means just that the interface was
  // not delivered.
  return FAILED(hr) ? hr : S_OK;
}

void CVxScenesCore::SceneDefaultNodesCreate(CoElement* scene, bool mixer) {
  VX_ASSERT_TEXT_AT(kSource, scene, "pScene");
  if (!scene) return;
  // A mixer gets by with two nodes; the camera, the background and the stub images belong to the
  // full scene alone.
  if (mixer) {
    scene->ElementNodeGet(u"foreground", true);
    scene->ElementNodeGet(u"view", true);
    return;
  }
  scene->ElementNodeGet(u"background", true);
  scene->ElementNodeGet(u"scene_3d::camera", true);
  scene->ElementNodeGet(u"foreground", true);
  scene->ElementSetByPath(u"view::invoke", u"true", true);
  scene->ElementSetByPath(u"video_stub", u"video-stub.png", true);
  scene->ElementSetByPath(u"image_stub", u"image-stub.png", true);
}

void CVxScenesCore::SceneEventRaise(CoElement* scene, bool activate) {
  SceneEventHook* hook = ScenesEventHook();
  if (!hook) return;
  CComBSTR channel;
  // The scene's "name" attribute becomes the event's channel; a scene without a name fires on the
  // empty channel.
  scene->ElementStringGet(u"name", channel);
  hook->EventFire(channel.m_str ? channel.m_str : u"", kSceneActiveSetEvent, activate ? u"true" : u"false",
                  hook->EventObject(), hook->EventSync());
}

HRESULT CVxScenesCore::SceneActivateNotify(CoElement* scene, bool activate) {
  if (!scene) return E_POINTER;
  if (activate) {
    // The scheme is made once and stays attached, so a scene that becomes active again keeps it
    // unless its attached objects were dropped in between.
    if (scene->ElementObjectGet(kSchemeObject).IsEmpty()) {
      ElementPtr scheme = CoElement::ElementCreate(kSchemeObject, nullptr);
      if (!scheme.IsEmpty()) {
        scene->ObjectValSet(kSchemeObject, scheme);
        CoElement::SchemeResourceLoad(Raw(scheme));
      }
    }
    SceneEventRaise(scene, true);
    return S_OK;
  }
  // Listeners hear that the scene is left before the saved attributes go back, so at the event it
  // still has its playing state.
  SceneEventRaise(scene, false);
  PreOrderVisit(scene, [](CoElement* node) {
    for (const auto& mark : kRestoreMarks) {
      const ElementPtr saved = node->ElementObjectGet(mark.name);
      if (saved.IsEmpty()) continue;
      // The mark is detached before its attributes are applied, so one saved copy is put back
      // once. `saved` keeps the copy alive meanwhile.
      node->ObjectValRemove(mark.name);
      Raw(saved)->AttributesCopyTo(node, eVxUT_Update);
      if (mark.deselect) node->AttrBoolSet(XMLParse::XMLName(u"selected"), false, true);
    }
  });
  return S_OK;
}

HRESULT CVxScenesCore::Remove_(BSTR id) {
  if (IsEmpty(id)) return E_INVALIDARG;
  try {
    CRWSynchroLock lock(m_lock, true);
    const int position = SceneFind(id);
    if (position < 0) return kHrNoScene;
    if (m_scenes.GetValueAt(position) == m_active) {
      // The last scene cannot be removed while it is active, since no other could take its place.
      if (m_scenes.GetSize() == 1) return kHrEmpty;
      // The successor is picked while the old scene is still listed: the one after it, or the one
      // before it at the end. With three scenes, removing index 0 activates index 1, and removing
      // index 2 also activates index 1.
      const int next = position + 1 < m_scenes.GetSize() ? position + 1 : position - 1;
      m_active = m_scenes.GetValueAt(next);
      SceneActivateNotify(Raw(m_active), true);
    }
    // The key is read through the position, so the id must be erased before RemoveAt shifts the
    // entries.
    m_ids.erase(IdKey(m_scenes.GetKeyAt(position)));
    m_scenes.RemoveAt(position);
    if (m_active.IsEmpty()) {
      const ElementPtr fresh = CoElement::ElementCreate(kSceneType, nullptr, u"id");
      SceneDefaultNodesCreate(Raw(fresh), ScenesMixer());
      SceneAppend(fresh, nullptr, nullptr);
    }
    return S_OK;
  } catch (...) {
    return XMLParse::XMLCaughtResult();
  }
}

HRESULT CVxScenesCore::ActiveGet_(BSTR* id, LONG* index, IVxElements** scene) {
  if (scene) *scene = nullptr;
  CRWSynchroLock lock(m_lock, false);
  const int position = m_active.IsEmpty() ? -1 : SceneIndexOf(Raw(m_active));
  // The index is written even when the call fails, and is then -1.
  if (index) *index = position;
  if (position < 0) return kHrEmpty;
  if (id) *id = SysAllocString(m_scenes.GetKeyAt(position).m_str);
  const HRESULT hr = ScenesOf(m_active, scene);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CVxScenesCore::ActiveSet_(BSTR id, BSTR params) {
  if (IsEmpty(id)) return E_INVALIDARG;
  try {
    CRWSynchroLock lock(m_lock, true);
    const int position = SceneFind(id);
    if (position < 0) return kHrNoScene;
    const ElementPtr next = m_scenes.GetValueAt(position);
    // Choosing the scene that is already active does nothing: no events, no reset, and the
    // parameters are not read.
    if (next == m_active) return S_FALSE;
    const ElementPtr options = ParamsRead(u"m-param", params);
    // Without parameters the left scene loses its attached objects (reset is on) and the new scene
    // keeps its own (restart is off).
    const bool reset = Raw(options)->ElementBoolGet(u"reset", true);
    const bool restart = Raw(options)->ElementBoolGet(u"restart", false);
    static const LPCWSTR kHighlightOnly[] = {kHighlight, nullptr};
    if (CoElement* left = Raw(m_active)) {
      // This must come before SceneObjectsDrop: the saved attributes hang on the elements as
      // attached objects, and dropping those first would lose the values to put back.
      SceneActivateNotify(left, false);
      left->AttrRemove(kHighlightOnly);
      if (reset) SceneObjectsDrop(left);
    }
    // The new scene drops its state before its activation, which makes its scheme again.
    if (restart) SceneObjectsDrop(Raw(next));
    m_active = next;
    SceneActivateNotify(Raw(next), true);
    Raw(next)->AttrRemove(kHighlightOnly);
    return S_OK;
  } catch (...) {
    return XMLParse::XMLCaughtResult();
  }
}

ElementPtr CVxScenesCore::ActiveSceneGet_I() {
  CRWSynchroLock lock(m_lock, false);
  // The pointer is returned by value and holds its own reference, so the caller can go on using
  // the scene after the lock is released.
  return m_active;
}

HRESULT CVxScenesCore::ElementGetByPos_(double x, double y, LONG hiddenReturn, IVxElement** element) {
  if (element) *element = nullptr;
  const ElementPtr scene = ActiveSceneGet_I();
  if (scene.IsEmpty()) return E_UNEXPECTED;
  // Rectangles are gathered in tree order and then searched backwards, so a child wins over its
  // parent and a later sibling over an earlier one.
  std::vector<std::pair<ElementPtr, GLRect>> drawn;
  PreOrderVisit(Raw(scene), [&](CoElement* node) {
    GLRect rect;
    if (DrawnRectGet(node, &rect, nullptr)) drawn.emplace_back(ElementPtr(node), rect);
  });
  for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
    CoElement* node = Raw(it->first);
    if (!it->second.Contains(x, y)) continue;
    // Hidden elements are passed over unless `hiddenReturn` is non-zero; the test reads the
    // element's own "show", which defaults to true.
    if (!hiddenReturn && !node->ElementBoolGet(u"show", true)) continue;
    CAutoObj<ObjectBase> block;
    // An element without an attached video block is not a hit, and the search goes on to those
    // beneath it.
    if (!node->ObjectGet(kVideoBlock, block) || block.IsEmpty()) continue;
    // With a null `element` the call is a plain hit test that answers S_OK or S_FALSE.
    if (!element) return S_OK;
    return node->QueryInterface(IID_IVxElement, reinterpret_cast<void**>(element));
  }
  return S_FALSE;
}

// ---- the object's IVxElements ----

HRESULT CVxScenesCore::ElementsGetCount_(LONG* count) {
  // This and the next four methods forward to the active scene and answer S_FALSE when there is
  // none. The shared lock is held through the call, so the active scene cannot change midway.
  CRWSynchroLock lock(m_lock, false);
  CoElement* active = Raw(m_active);
  return active ? active->ElementsGetCount(count) : S_FALSE;
}

HRESULT CVxScenesCore::ElementsGetByIndex_(LONG index, IVxElement** child) {
  CRWSynchroLock lock(m_lock, false);
  CoElement* active = Raw(m_active);
  return active ? active->ElementsGetByIndex(index, child) : S_FALSE;
}

HRESULT CVxScenesCore::ElementsGetByID_(BSTR id, IVxElement** child) {
  CRWSynchroLock lock(m_lock, false);
  CoElement* active = Raw(m_active);
  return active ? active->ElementsGetByID(id, child) : S_FALSE;
}

HRESULT CVxScenesCore::ElementsAdd_(BSTR id, BSTR type, BSTR props, IVxElement** child, double time) {
  CRWSynchroLock lock(m_lock, false);
  CoElement* active = Raw(m_active);
  return active ? active->ElementsAdd(id, type, props, child, time) : S_FALSE;
}

HRESULT CVxScenesCore::ElementsMediaAdd_() {
  CRWSynchroLock lock(m_lock, false);
  CoElement* active = Raw(m_active);
  return active ? active->ElementsMediaAdd() : S_FALSE;
}

// ---- documents ----

ElementPtr CVxScenesCore::SceneChildMake(CoElement* node, int index, LPCWSTR base, LPCWSTR folder, bool unicode) {
  CoElement* scene = Raw(m_scenes.GetValueAt(index));
  LPCWSTR id = m_scenes.GetKeyAt(index).m_str;
  ElementPtr copy = CoElement::ElementCreate(kSceneType, node);
  CoElement* made = Raw(copy);
  if (!made) return copy;
  // A dry run decides whether a copy is needed. Paths are rewritten on the copy, so the live scene
  // keeps its absolute ones.
  if (PathsWalk(scene, base, false, false)) {
    scene->CopyTo(made, true, eVxUT_ClearDest);
    ScenePathsConvert(made, base, false);
  } else {
    // Nothing to rewrite: the child takes the scene's name and attributes and lists the scene's own
    // elements, which the document only writes (their parent stays the scene).
    CComBSTR type;
    scene->ElementTypeGet(type);
    made->NameSet(type.m_str ? type.m_str : kSceneType);
    scene->AttributesCopyTo(made, eVxUT_ClearDest);
    for (int i = 0; i < scene->ChildCount(); ++i) {
      ElementPtr child;
      if (scene->ChildAt(i, child) && !child.IsEmpty() && !made->ChildAppend(child)) return ElementPtr();
    }
  }
  // Set after the attributes are copied, so that the collection's id replaces any "name" the scene
  // carried.
  made->AttrStringSet(XMLParse::XMLName(u"name"), id ? id : u"", true);
  if (IsEmpty(folder)) return copy;
  // The scene goes to a file of its own; the child only names it. A failed write is not reported.
  const std::u16string file = std::u16string(folder) + SceneFileName(id);
  made->NodeSaveFile(file.c_str(), unicode, nullptr);
  // The reference has just "src" and "name" and no child elements, which is the form by which
  // SceneChildRead recognises a scene kept in another file.
  ElementPtr reference = CoElement::ElementCreate(kSceneType, node);
  Raw(reference)->AttrStringSet(XMLParse::XMLName(u"src"), file.c_str(), true);
  Raw(reference)->AttrStringSet(XMLParse::XMLName(u"name"), id ? id : u"", true);
  return reference;
}

HRESULT CVxScenesCore::ScenesSave_I(CoElement* node, LPCWSTR path, CoElement* params) {
  if (!node) return E_POINTER;
  try {
    CRWSynchroLock lock(m_lock, false);
    node->NameSet(kScenesType);
    if (!m_active.IsEmpty()) {
      const int active = SceneIndexOf(Raw(m_active));
      // An active scene that is not in the list stops the save before any scene is written.
      if (active < 0) return kHrNoScene;
      node->AttrStringSet(XMLParse::XMLName(u"active_scene"), m_scenes.GetKeyAt(active).m_str, true);
    }
    const CComBSTR base = BasePath(path, params);
    std::u16string folder;
    // Separate files need an absolute base to place the folder. Otherwise `folder` stays empty and
    // the scenes are written inline.
    if (params && params->ElementBoolGet(u"separate_files", false) && PathIsAbsolute(base)) {
      folder = ScenesFolder(base);
      // The result is ignored because the call also fails when the folder already exists, as on a
      // second save.
      CreateDirectoryW(folder.c_str(), nullptr);
    }
    const bool unicode = params && params->ElementBoolGet(u"unicode", false);
    for (int i = 0; i < m_scenes.GetSize(); ++i) {
      ElementPtr child = SceneChildMake(node, i, base, folder.c_str(), unicode);
      if (child.IsEmpty() || !node->ChildAppend(child)) return E_OUTOFMEMORY;
    }
    return S_OK;
  } catch (...) {
    return XMLParse::XMLCaughtResult();
  }
}

// The references move to the caller's vector, so clearing the list does not destroy the scenes
// here. The active scene, the list and the ids are emptied together, and the caller must hold the
// exclusive lock.
void CVxScenesCore::ScenesDrop(std::vector<ElementPtr>& dropped) {
  for (int i = 0; i < m_scenes.GetSize(); ++i) dropped.push_back(m_scenes.GetValueAt(i));
  m_active.Release();
  m_scenes.RemoveAll();
  m_ids.clear();
}

ElementPtr CVxScenesCore::SceneChildRead(CoElement* node, const ElementPtr& child) {
  CoElement* scene = Raw(child);
  CComBSTR src;
  // A child that has elements of its own is read inline even if it carries a "src". If the named
  // file cannot be loaded, the child itself is used with the attributes it has.
  if (!scene->HasElementChildren() && !IsEmpty(scene->ElementStringGet(u"src", src))) {
    ElementPtr fresh = CoElement::ElementCreate(kSceneType, nullptr, u"id");
    if (!fresh.IsEmpty() && SUCCEEDED(ElementFileLoad(Raw(fresh), src))) return fresh;
  }
  // The loaded child itself becomes the scene: taken out of the document rather than copied.
  node->ChildRemove(scene);
  scene->ParentSet(nullptr);
  return child;
}

HRESULT CVxScenesCore::ScenesLoad_I(CoElement* node, LPCWSTR path, CoElement* params) {
  if (!node) return E_POINTER;
  try {
    // The old scenes go once the lock is given back, so that the drawing does not wait for that.
    std::vector<ElementPtr> dropped;
    // Locals are destroyed in reverse order, so the lock, declared after `dropped`, is released
    // first. Swapping the two would destroy the old scenes under the lock.
    CRWSynchroLock lock(m_lock, true);
    ScenesDrop(dropped);
    const CComBSTR base = BasePath(path, params);
    // A document may be a single scene. It is added by copy, under its "name" or a generated id,
    // and becomes active as the first scene.
    if (node->ElementTypeIs(kSceneType) || node->ElementTypeIs(u"scene")) {
      ScenePathsConvert(node, base, true);
      CComBSTR id;
      node->ElementStringGet(u"name", id);
      return SceneAdd_I(node, &id, nullptr);
    }
    CComBSTR activeId;
    node->ElementStringGet(u"active_scene", activeId);
    // The children are collected before any is processed, because SceneChildRead takes them out of
    // the node and would shift the indexes of a running loop.
    std::vector<ElementPtr> children;
    for (int i = 0; i < node->ChildCount(); ++i) {
      ElementPtr child;
      if (node->ChildAt(i, child) && !child.IsEmpty() && Raw(child)->ElementTypeIs(kSceneType)) children.push_back(child);
    }
    for (const ElementPtr& child : children) {
      CComBSTR id;
      // The id is read from the document's child, before SceneChildRead may replace that child
      // with the content of a file.
      Raw(child)->ElementStringGet(u"name", id);
      const ElementPtr scene = SceneChildRead(node, child);
      ScenePathsConvert(Raw(scene), base, true);
      // Two children with the same name both load: the second gets an id with a counter, and
      // "active_scene" then finds the first.
      SceneAppend(scene, &id, nullptr);
    }
    const int named = SceneFind(activeId);
    // A missing or unknown "active_scene" leaves the first scene active, as SceneAppend set it.
    if (named >= 0) {
      // SceneAppend has already activated the first scene, so it is left properly before the named
      // one takes over.
      if (CoElement* first = Raw(m_active)) SceneActivateNotify(first, false);
      m_active = m_scenes.GetValueAt(named);
      SceneActivateNotify(Raw(m_active), true);
    }
    return S_OK;
  } catch (...) {
    return XMLParse::XMLCaughtResult();
  }
}

bool CVxScenesCore::ScenesObjectIs(LPCWSTR object) { return object && lstrcmpiW(object, u"scenes") == 0; }

bool CVxScenesCore::ScenesDocumentIs(LPCWSTR object, const ElementPtr& root) {
  return ScenesObjectIs(object) || (!root.IsEmpty() && Raw(root)->NameIs(kScenesType));
}

HRESULT CVxScenesCore::ScenesDocumentSave(const ElementPtr& root, LPCWSTR path, const ElementPtr& params) {
  // An empty root arrives as null and is answered with E_POINTER by ScenesSave_I.
  return ScenesSave_I(Raw(root), path, Raw(params));
}

HRESULT CVxScenesCore::ScenesDocumentLoad(const ElementPtr& root, LPCWSTR path, const ElementPtr& params) {
  if (root.IsEmpty()) return E_POINTER;
  ElementPtr scenes = Raw(root)->ElementNodeGet(kScenesType, false);
  // Without a "m_scenes" element below it, the root itself is loaded, which also covers a root
  // that is a single scene.
  if (scenes.IsEmpty() || Raw(scenes) == Raw(root)) scenes = root;
  return ScenesLoad_I(Raw(scenes), path, Raw(params));
}

}  // namespace VxScenes
