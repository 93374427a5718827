// Scene element verbs: timed changes of attributes and descriptions, show and hide, the cross-fade
// of a new description, selection and views; and the drawing's per-frame steps of the changes.
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxStrUtil.h"
#include "Classes/VxSceneHost.h"
#include "Classes/VxSceneImpl2.h"
#include "XML/XMLNodeEx.ipp"
#include "windows.h"

namespace XMLParse {
template class XMLNodeEx<VxScenes::CoElement, VxScenes::ElementPtr>;
}  // namespace XMLParse

namespace VxScenes {

using XMLParse::eChangeState;
using XMLParse::XMLName;
using Changes = XMLParse::XMLNodeEx<CoElement, ElementPtr>;

namespace {

constexpr const char* kSource = "Include\\Classes\\VxSceneImpl2";
constexpr HRESULT kHrNotView = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);  // 0x8007007B

constexpr const char16_t* kShow = u"show";
constexpr const char16_t* kClone = u"clone";
constexpr const char16_t* kRemove = u"_remove_";
constexpr const char16_t* kSelRestore = u"_sel_restore_";
constexpr const char16_t* kSelected = u"selected";
constexpr const char16_t* kSceneRootType = u"m_scene";

CoElement* Raw(const ElementPtr& element) { return element.Peek(); }
bool IsEmpty(LPCWSTR text) { return !text || !*text; }
bool SameI(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(a ? a : u"", b ? b : u"") == 0; }
bool HasTag(LPCWSTR text) { return text && wcschr(text, u'<') != nullptr; }
// "key=value ..." pairs: no tag, and at least one "=".
bool IsAttributeList(LPCWSTR text) { return !IsEmpty(text) && !HasTag(text) && wcschr(text, u'=') != nullptr; }

// The animatable attributes of the module's elements.
XMLParse::XMLChangeTable ChangeTable() {
  const SceneModuleTraits& traits = SceneTraitsGet();
  return XMLParse::XMLChangeTable{traits.animatable, traits.animatableCount};
}

// A new detached element for a set of values ("set", "param" ...).
ElementPtr Scratch(LPCWSTR name) { return IVxElementImpl<CoElement>::ElementCreate(name, nullptr); }

// The names and texts of an element's attributes, in order.
std::vector<std::pair<CComBSTR, CComBSTR>> AttrPairs(CoElement* element) {
  std::vector<std::pair<CComBSTR, CComBSTR>> pairs;
  CRWSynchroLock lock(element->AttrLock(), true);
  for (int i = 0; i < element->AttrCount(); ++i) {
    CComBSTR name, value;
    element->AttrNameGetByIndex(i, std::addressof(name));
    element->AttrGetByIndexStr(i, std::addressof(value));
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

// A parameter text read as a select state: -1 toggles (empty), 1 selects, 0 deselects.
int SelectStateOf(LPCWSTR param) {
  if (IsEmpty(param)) return -1;
  std::u16string text(param);
  const size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return -1;
  text = text.substr(first, text.find_last_not_of(u" \t\r\n") - first + 1);
  for (const LPCWSTR word : {u"1", u"true", u"yes", u"on"})
    if (SameI(text.c_str(), word)) return 1;
  LPWSTR end = nullptr;
  const double number = wcstod(text.c_str(), &end);
  return end != text.c_str() && number > 0 ? 1 : 0;
}

// The names of a view's "on_invoke", split at blanks, ";" and ",".
std::vector<std::u16string> InvokeNames(LPCWSTR text) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (const char16_t* p = text; p && *p; ++p) {
    const char16_t c = *p;
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u';' || c == u',') {
      if (!name.empty()) names.push_back(std::move(name));
      name.clear();
    } else {
      name.push_back(c);
    }
  }
  if (!name.empty()) names.push_back(std::move(name));
  return names;
}

}  // namespace

// ---- values and completion for the drawing ----

double CoElement::ElementValueAt(LPCWSTR name, double def, double t, double wrap, double rate) {
  return Changes::ElementValueAt(this, name, def, t, wrap, rate);
}

double CoElement::ElementChangePos(CoElement* record, double t) {
  ElementPtr own;
  if (!record) {
    own = Changes::Record(this, XMLParse::kChangeFrom);
    record = Raw(own);
  }
  return Changes::ElementChangePos(record, t);
}

eChangeState CoElement::ElementChangeProgress(double t, double* pos) {
  return Changes::ElementChangeProgress(this, t, pos);
}

eChangeState CoElement::ElementChangesUpdate(double t) {
  return Changes::ElementChangesUpdate(this, t, g_aElementDrawableTypes);
}

bool CoElement::ElementIsShown() {
  if (ElementBoolGet(kShow, true)) return true;
  // Still fading out: the running change began from a shown state.
  const ElementPtr record = Changes::Record(this, XMLParse::kChangeFrom);
  return !record.IsEmpty() && Raw(record)->ElementBoolGet(kShow, false);
}

// ---- timed changes ----

HRESULT CoElement::ElementChangeSet(LPCWSTR name, LPCWSTR value, double time, double delay, double* extra) {
  if (extra) *extra = 0;
  if (IsEmpty(name) && HasTag(value)) {
    if (time <= 0) return DescriptionReplace(value);
    return DescriptionCrossFade(value, time, delay);
  }
  std::vector<std::u16string> names;
  const ElementPtr values = Scratch(u"set");
  CoElement* set = Raw(values);
  if (!set) return E_OUTOFMEMORY;
  if (!IsEmpty(name)) {
    CComBSTR current;
    if (AttrTextGet(XMLName(name), current) && lstrcmpW(current.m_str ? current.m_str : u"", value ? value : u"") == 0)
      return S_FALSE;
    // An attribute of a node below the element is no target of its change: it is written at once.
    if (wcsstr(name, u"::")) return AttributesStringSet(CComBSTR(name), CComBSTR(value ? value : u""));
    set->AttrStringSet(XMLName(name), value ? value : u"", true);
    names.emplace_back(name);
  } else if (!IsEmpty(value)) {
    set->Node::AttributesMultipleSet(value, nullptr, false, eVxUT_Update, true);
    for (const auto& [attr, text] : AttrPairs(set)) names.emplace_back(attr.m_str ? attr.m_str : u"");
    MergeChildrenAtOnce(set);
  }
  CComBSTR type;
  ElementTypeGet(type);
  const XMLParse::XMLChangeTable table = ChangeTable();
  bool animate = false;
  for (const std::u16string& changed : names) animate = animate || table.Find(changed.c_str()) != nullptr;
  HRESULT hr;
  if (IsTickerItemType(type.m_str)) {
    ObjectValRemove(nullptr);
    hr = ElementChangeBegin(set, 0, 0);
  } else {
    hr = ElementChangeBegin(set, time > 0 && animate ? time : 0, delay, extra);
  }
  if (FAILED(hr)) return hr;
  DependentObjectsDrop(names);
  return S_OK;
}

// Values of a list for nodes below the element ("on_show::alpha=0") are no targets of its change:
// they are written into those nodes at once and leave the list.
void CoElement::MergeChildrenAtOnce(CoElement* values) {
  bool any = false;
  for (const ElementPtr& child : values->ChildrenNow()) {
    CoElement* from = Raw(child);
    if (!from || from->IsText()) continue;
    CComBSTR name;
    from->NameGet(name);
    const ElementPtr into = ElementNodeGet(name.m_str, true);
    if (!into.IsEmpty()) from->MergeTo(Raw(into), false);
    any = true;
  }
  if (any) values->NodeRemoveAllChildren();
}

HRESULT CoElement::ElementChangeBegin(CoElement* values, double time, double delay, double* extra) {
  if (extra) *extra = 0;
  if (!VX_CHECK_TEXT_AT(kSource, values != nullptr, "pItem")) return E_INVALIDARG;
  if (time <= 0) {
    values->AttributesCopyTo(this, eVxUT_Update);
    return S_OK;
  }
  const XMLParse::XMLChangeTable table = ChangeTable();
  ElementPtr record;
  bool accelOnly = false;
  const HRESULT hr = Changes::ChangeRecordOpen(this, values, table, record, accelOnly);
  if (FAILED(hr)) return hr;
  const int showHide = ElementShowHideBegin(Raw(record), time, delay, extra);
  Changes::ChangeRecordSettle(this, Raw(record), showHide, accelOnly, time, table);
  return S_OK;
}

// The values a hiding element fades towards, "node_hide": its attributes; the composer's also hold
// the motion nodes "add" and "vary", so an element in motion keeps moving while it fades out, the
// mixer's leave the motion out. Null when the node cannot be made.
CoElement* CoElement::HideValuesPrepare(bool keepMotion) {
  ElementPtr hide;
  if (!ObjectValGetOrCreate(XMLParse::kChangeHide, true, hide) || hide.IsEmpty()) return nullptr;
  CoElement* h = Raw(hide);
  h->Clear();
  AttributesCopyTo(h, eVxUT_Update);
  static const LPCWSTR kMotion[] = {XMLParse::kChangeAdd, XMLParse::kChangeVary, nullptr};
  if (!keepMotion) {
    h->AttrRemove(kMotion);
    return h;
  }
  for (const LPCWSTR* motion = kMotion; *motion; ++motion) {
    const ElementPtr own = Changes::Child(this, *motion);
    if (!own.IsEmpty()) Raw(own)->MergeTo(Raw(h->ElementNodeGet(*motion, true)), false);
  }
  return h;
}

// The show and hide effect of a change: the "on_show" or "on_hide" node, by default a fade of
// alpha; with "nested" the drawable children follow one another, each "delay" x its effect time
// after the one before. The module's rule (eShowHideRule) decides the answer of an empty effect,
// the motion in "node_hide" and whether a nested show delays the element's own change.
int CoElement::ElementShowHideBegin(CoElement* record, double time, double delay, double* extra) {
  if (extra) *extra = 0;
  if (!record) return 0;
  const bool was = record->ElementBoolGet(kShow, true);
  const bool now = ElementBoolGet(kShow, true);
  if (was == now) return 0;
  const bool mixerRule = SceneTraitsGet().showHide == eShowHideRule::Mixer;
  const int result = now ? 1 : -1;
  const ElementPtr effect = Changes::Child(this, now ? u"on_show" : u"on_hide");
  CoElement* o = Raw(effect);
  if (o && !o->HasAttributes()) {
    // An empty effect: the change of "show" is immediate.
    static const LPCWSTR kShowOnly[] = {kShow, nullptr};
    record->AttrRemove(kShowOnly);
    ObjectValRemove(XMLParse::kChangeHide);
    return mixerRule ? 0 : result;
  }
  CoElement* target = record;
  if (!now) {
    target = HideValuesPrepare(!mixerRule);
    if (!target) return result;
  }
  double effectTime = time;
  if (!o) {
    record->AttrDoubleSet(XMLName(XMLParse::kChangeDelay), delay, true);
    target->AttrStringSet(XMLName(u"alpha"), u"0", true);
  } else {
    const bool nested = o->ElementBoolGet(u"nested", false);
    const double k = o->ElementDoubleGet(u"delay", 0.5);
    if (!nested) {
      record->AttrDoubleSet(XMLName(XMLParse::kChangeDelay), delay, true);
    } else {
      // Showing, the mixer's element starts at once and only its children wait for the delay.
      double d = now ? time * k : 0;
      if (now && delay > 0) record->AttrDoubleSet(XMLName(XMLParse::kChangeDelay), mixerRule ? 0 : delay, true);
      for (const ElementPtr& child : ElementChildren()) {
        CoElement* c = Raw(child);
        if (!c->ElementTypeIn(g_aElementDrawableTypes)) continue;
        c->AttrStringSet(XMLName(kShow), now ? u"false" : u"true", true);
        double e = 0;
        c->ElementChangeSet(kShow, now ? u"true" : u"false", time, delay + d, &e);
        d += e * k;
      }
      if (!now) {
        if (delay + d > 0) record->AttrDoubleSet(XMLName(XMLParse::kChangeDelay), delay + d, true);
        d += time * k;
      }
      effectTime = d;
    }
    o->AttributesCopyTo(target, eVxUT_Update);
  }
  if (extra) *extra = effectTime;
  return result;
}

// A new description with a time: the old content fades out in a copy ("clone", discarded by the
// drawing when its fade ends) while the new one fades in after it.
HRESULT CoElement::DescriptionCrossFade(LPCWSTR description, double time, double delay) {
  static const LPCWSTR kShared[] = {u"text", u"object_3ds", u"ticker_content", nullptr};
  double extra = 0;
  const bool shown = ElementBoolGet(kShow, true);
  if (shown) {
    // A copy of its own, outside the tree (a previous cross-fade's copy is reused).
    ElementPtr clone = Changes::Record(this, kClone);
    if (clone.IsEmpty()) {
      clone = Scratch(kClone);
      if (clone.IsEmpty() || !ObjectValSet(kClone, clone)) return E_OUTOFMEMORY;
    }
    CoElement* copy = Raw(clone);
    copy->ObjectValRemove(nullptr);
    CopyTo(copy, true, eVxUT_ClearDest);
    ObjectsShareByPosition(this, copy, kShared);
    copy->ElementChangeSet(kShow, u"false", time, delay, &extra);
    copy->AttrBoolSet(XMLName(kRemove), true, true);
  }
  static const LPCWSTR kKept[] = {u"object_3ds", u"ticker_content", kClone, nullptr};
  ObjectValRemoveExcept(kKept);
  const HRESULT hr = ElementDescriptionApply(nullptr, description, false);
  if (FAILED(hr)) {
    // The content stays as it was: no copy fades out over it.
    ObjectValRemove(kClone);
    return hr;
  }
  if (ElementBoolGet(kShow, true)) {
    AttrStringSet(XMLName(kShow), u"false", true);
    ElementChangeSet(kShow, u"true", time, delay + extra);
  }
  return S_OK;
}

// A new description at once: the attached objects (a running change, a cross-fade's copy, a
// selection's saved state) belong to the old content and go with it under either rule.
HRESULT CoElement::DescriptionReplace(LPCWSTR description) {
  const HRESULT hr = ElementDescriptionApply(nullptr, description, true);
  if (SceneTraitsGet().valueSet == eValueSetRule::Mixer) ObjectValRemove(nullptr);
  return hr;
}

HRESULT CoElement::ElementDescriptionApply(LPCWSTR name, LPCWSTR text, bool clear) {
  const bool mixerRule = SceneTraitsGet().valueSet == eValueSetRule::Mixer;
  CComBSTR id;
  if (HasTagName()) NameGet(id);
  HRESULT hr = S_OK;
  if (!IsEmpty(name)) {
    AttrStringSet(XMLName(name), text ? text : u"", true);
  } else if (mixerRule) {
    // XML replaces the content itself once it parsed; a list takes the children away first when
    // asked. A refused value leaves the element as it was.
    if (clear && IsAttributeList(text)) NodeRemoveAllChildren();
    hr = DescriptionParse(text, false);
  } else if (IsEmpty(text)) {
    Clear();
  } else if (!wcschr(text, u'=')) {
    NodeRemoveAllChildren();
    TextAppend(text);
  } else {
    hr = DescriptionParse(text, true);
  }
  if (clear && !mixerRule) ObjectValRemove(nullptr);
  if (id.m_str && !HasTagName()) AttrStringSet(XMLName(u"id"), id.m_str, true);
  return hr;
}

HRESULT CoElement::DescriptionParse(LPCWSTR text, bool listMustApply) {
  if (HasTag(text)) return SUCCEEDED(ElementParseXML(text)) ? S_OK : E_INVALIDARG;
  if (!IsAttributeList(text)) return E_INVALIDARG;
  const bool applied = Node::AttributesMultipleSet(text, nullptr, false, eVxUT_Update, true);
  return applied || !listMustApply ? S_OK : E_INVALIDARG;
}

void CoElement::ObjectsShareByPosition(CoElement* from, CoElement* to, const LPCWSTR* names) {
  std::vector<std::pair<ElementPtr, ElementPtr>> pending{{ElementPtr(from), ElementPtr(to)}};
  while (!pending.empty()) {
    const auto [source, target] = pending.back();
    pending.pop_back();
    for (const LPCWSTR* name = names; *name; ++name) {
      CAutoObj<ObjectBase> object;
      if (Raw(source)->ObjectGet(*name, object)) Raw(target)->ObjectSet(*name, object.Peek());
    }
    const std::vector<ElementPtr> sources = Raw(source)->ChildrenNow();
    const std::vector<ElementPtr> targets = Raw(target)->ChildrenNow();
    for (size_t i = 0; i < sources.size() && i < targets.size(); ++i)
      if (!Raw(sources[i])->IsText() && !Raw(targets[i])->IsText()) pending.emplace_back(sources[i], targets[i]);
  }
}

// ---- commands ----

HRESULT CoElement::ElementCommandInvoke(LPCWSTR command, LPCWSTR param, double time) {
  if (ElementTypeIs(u"view")) return ViewInvoke(param, time);
  if (SameI(command, u"select")) return ElementSelect(param, time);
  return E_NOTIMPL;
}

HRESULT CoElement::ElementSelect(LPCWSTR param, double time) {
  const int state = SelectStateOf(param);
  const ElementPtr params = Scratch(u"param");
  if (param && wcschr(param, u'=')) Raw(params)->Node::AttributesMultipleSet(param, nullptr, false, eVxUT_Update, false);
  const ElementPtr onSelect = ElementNodeGet(u"on_select", true);
  ElementPtr restore = Changes::Record(this, kSelRestore);
  if (!restore.IsEmpty()) {
    if (state == 1) return S_FALSE;
    ObjectValRemove(kSelRestore);
    const HRESULT hr = ElementChangeBegin(Raw(restore), time, 0);
    static const LPCWSTR kSelectedOnly[] = {kSelected, nullptr};
    AttrRemove(kSelectedOnly);
    return hr;
  }
  if (state == 0) return S_FALSE;
  CoElement* s = Raw(onSelect);
  if (!s || !ObjectValGetOrCreate(kSelRestore, true, restore) || restore.IsEmpty()) return E_OUTOFMEMORY;
  CoElement* r = Raw(restore);
  if (!s->HasAttributes()) {
    // The default selected state fills the parent, unrotated.
    const SceneModuleTraits& traits = SceneTraitsGet();
    for (size_t i = 0; i < traits.selectedCount; ++i)
      if (ElementHasAttribute(traits.selected[i].name))
        s->AttrStringSet(XMLName(traits.selected[i].name), traits.selected[i].value, true);
  }
  r->AttrRemove();
  const XMLParse::XMLChangeTable table = ChangeTable();
  for (const auto& [name, value] : AttrPairs(s)) {
    CComBSTR current;
    if (AttrTextGet(XMLName(name), current))
      r->AttrCopySet(XMLName(name), current, true);
    else if (const XMLParse::XMLAttrDefault* entry = table.Find(name.m_str))
      r->AttrStringSet(XMLName(name), entry->value, true);
  }
  const HRESULT hr = ElementChangeBegin(s, time, 0);
  AttrBoolSet(XMLName(kSelected), true, true);
  if (!Raw(params)->ElementBoolGet(u"multiple_select", false)) OthersDeselect(time);
  return hr;
}

void CoElement::OthersDeselect(double time) {
  ElementPtr root = ElementAncestorGet(kSceneRootType);
  if (root.IsEmpty()) {
    // Outside a scene the topmost ancestor holds the elements a selection concerns.
    root = ElementPtr(this);
    for (ElementPtr up; Raw(root)->ParentGet(up) && !up.IsEmpty();) root = up;
  }
  std::vector<ElementPtr> pending{root};
  std::vector<ElementPtr> selected;
  while (!pending.empty()) {
    const ElementPtr current = pending.back();
    pending.pop_back();
    CoElement* node = Raw(current);
    if (node != this && !Changes::Record(node, kSelRestore).IsEmpty()) selected.push_back(current);
    for (const ElementPtr& child : node->ChildrenNow())
      if (!Raw(child)->IsText()) pending.push_back(child);
  }
  for (const ElementPtr& other : selected) Raw(other)->ElementCommandInvoke(u"select", u"false", time);
}

// ---- views ----

CoElement::~CoElement() { delete m_pViewSteps.load(std::memory_order_acquire); }

CoElement::ViewSteps& CoElement::ViewStepsHeld() {
  ViewSteps* steps = m_pViewSteps.load(std::memory_order_acquire);
  if (steps) return *steps;
  auto* made = new ViewSteps;
  if (m_pViewSteps.compare_exchange_strong(steps, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread made them first
  return *steps;
}

CComAutoCriticalSection& CoElement::StepLock() { return ViewStepsHeld().lock; }

HRESULT CoElement::ViewInvoke(LPCWSTR param, double time) {
  const ElementPtr rootHolder = ElementAncestorGet(kSceneRootType);
  CoElement* root = Raw(rootHolder);
  if (!VX_CHECK_TEXT_AT(kSource, root != nullptr, "pSceneRoot")) return E_UNEXPECTED;
  ViewSteps& steps = root->ViewStepsHeld();
  CComCritSecLock<CComAutoCriticalSection> hold(steps.lock);
  steps.queue.clear();
  CComBSTR onInvoke;
  ElementStringGet(u"on_invoke", onInvoke);
  const std::vector<std::u16string> names = InvokeNames(onInvoke.m_str);
  if (!names.empty() && time > 0) {
    for (const std::u16string& name : names) steps.queue.push_back(u"view::" + name);
    CComBSTR own;
    NameGet(own);
    steps.queue.push_back(u"view::" + std::u16string(own.m_str ? own.m_str : u""));
    steps.param = param ? param : u"";
    // Each step takes the whole time for change.
    steps.duration = time;
    return root->ViewStepNext();
  }
  return ViewApply(root, param, time);
}

HRESULT CoElement::ViewStepNext() {
  ViewSteps& steps = ViewStepsHeld();
  CComCritSecLock<CComAutoCriticalSection> hold(steps.lock);
  while (!steps.queue.empty()) {
    const std::u16string path = std::move(steps.queue.front());
    steps.queue.pop_front();
    const ElementPtr view = ElementNodeGet(path.c_str(), false);
    if (view.IsEmpty()) continue;
    VX_ASSERT_TEXT_AT(kSource, steps.duration > 0, "dblTime > 0");
    Raw(view)->ViewApply(this, steps.param.c_str(), steps.duration);
    break;
  }
  return S_FALSE;
}

HRESULT CoElement::ViewApply(CoElement* root, LPCWSTR param, double time) {
  if (!ElementTypeIs(u"view")) return kHrNotView;
  if (!root) return E_INVALIDARG;
  static const LPCWSTR kTargetId[] = {u"target_id", nullptr};
  for (int i = 0; i < ChildCount(); ++i) {
    ElementPtr childHolder;
    if (!ChildAt(i, childHolder)) break;
    CoElement* child = Raw(childHolder);
    if (!child || child->IsText()) continue;
    CComBSTR targetId;
    const bool camera = child->ElementTypeIs(u"camera");
    if (!camera) child->ElementStringGet(u"target_id", targetId);
    const LPCWSTR path = camera ? u"scene_3d::camera" : targetId.m_str;
    if (IsEmpty(path)) continue;
    const ElementPtr target = root->ElementNodeGet(path, false);
    if (target.IsEmpty()) continue;
    child->AttrRemove(kTargetId);
    Raw(target)->ElementChangeBegin(child, time, 0);
    if (!camera) child->AttrCopySet(XMLName(u"target_id"), targetId, true);
  }
  if (IsEmpty(param)) return S_OK;
  const ElementPtr pairsHolder = Scratch(u"param");
  Raw(pairsHolder)->Node::AttributesMultipleSet(param, nullptr, false, eVxUT_Update, false);
  for (const auto& [name, value] : AttrPairs(Raw(pairsHolder))) {
    const ElementPtr element = root->ElementNodeGet(name.m_str, false);
    if (!element.IsEmpty() && Raw(element) != root) {
      Raw(element)->ElementChangeSet(nullptr, value.m_str, time, 0);
      continue;
    }
    // "path::attribute": the attribute of the element at the path.
    const std::u16string full(name.m_str ? name.m_str : u"");
    const size_t cut = full.rfind(u"::");
    const std::u16string owner = cut == std::u16string::npos ? std::u16string() : full.substr(0, cut);
    const std::u16string attribute = cut == std::u16string::npos ? full : full.substr(cut + 2);
    const ElementPtr holder = root->ElementNodeGet(owner.c_str(), false);
    if (!holder.IsEmpty() && !attribute.empty()) Raw(holder)->ElementChangeSet(attribute.c_str(), value.m_str, time, 0);
  }
  return S_OK;
}

// ---- the drawing's steps ----

HRESULT TransDoneFire(SceneEventHook* hook, LPCWSTR path) {
  if (!hook) return E_POINTER;
  return hook->EventFire(hook->EventChannel(), kTransDoneEvent, path ? path : u"", hook->EventObject(),
                         hook->EventSync());
}

void SceneChangeSteps::FrameBegin(CoElement* root) {
  if (!m_bEnded || !root) return;
  m_bEnded = false;
  root->ViewStepNext();
}

bool SceneChangeSteps::ElementStep(CoElement* element, double t) {
  if (!element) return false;
  bool ended = false;
  if (element->ElementChangeProgress(t) == eChangeState::Ended &&
      element->ElementChangesUpdate(t) != eChangeState::Running) {
    CComBSTR path;
    element->ElementPathGet(path);
    TransDoneFire(m_pHook, path.m_str);
    ended = true;
  }
  const ElementPtr clone = Changes::Record(element, kClone);
  if (CoElement* copy = Raw(clone)) {
    if (copy->ElementChangeProgress(t) == eChangeState::Ended && copy->ElementBoolGet(kRemove, false))
      element->ObjectValRemove(kClone);
  }
  m_bEnded = m_bEnded || ended;
  return ended;
}

}  // namespace VxScenes
