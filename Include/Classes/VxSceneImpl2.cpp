// Scene elements: the second instantiation of the node templates (CoElement), the element
// operations of IVxElementImpl and the element interfaces.
#include "Classes/VxSceneImpl2.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Base/VxCustomResource.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxPropsXML.h"
#include "Base/VxTextDecode.h"
#include "Classes/VxSceneGeometry.h"
// The node templates' definitions, in the order of their own instantiation.
#include "XML/XMLNodeTree.ipp"
#include "XML/XMLNodePath.ipp"
#include "XML/XMLNodeText.ipp"
#include "XML/XMLNodeScheme.ipp"
#include "XML/XMLAttributesImpl.ipp"
#include "XML/XMLNodeIface.ipp"
#include "XML/XMLNodeFile.ipp"
#include "XML/XMLProps.ipp"
#include "XML/XMLTree.h"
#include "windows.h"

namespace XMLParse {
// The member definitions come from the .ipp files included above, so they have to be visible
// before these two lines, which generate the members for CoElement in this translation unit. An
// explicit instantiation must also stand in a namespace that encloses its template.
template class XMLNodeImpl<VxScenes::CoElement, VxScenes::ElementPtr>;
template class IVxAttributesImpl<VxScenes::CoElement, VxScenes::ElementPtr, IVxElement>;
}  // namespace XMLParse

namespace VxScenes {

using XMLParse::kXMLHrBadIndex;
using XMLParse::kXMLHrNotFound;
using XMLParse::XMLCaughtResult;
using XMLParse::XMLHeld;
using XMLParse::XMLName;

namespace {

constexpr const char* kSource = "Include\\Classes\\VxSceneImpl2";
constexpr const char* kInfoGet = "VxScenes::IVxElementImpl<class VxScenes::CoElement>::ElementInfoGet";

constexpr HRESULT kHrViewMisplaced = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);          // 0x8007007B
constexpr HRESULT kHrCircular = HRESULT_FROM_WIN32(1059);  // ERROR_CIRCULAR_DEPENDENCY, 0x80070423
constexpr HRESULT kHrNoResource = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);           // 0x80070002
constexpr HRESULT kHrEmptyResource = HRESULT_FROM_WIN32(1006);  // ERROR_FILE_INVALID, 0x800703EE
constexpr HRESULT kHrIdNotFound = kXMLHrBadIndex;                                     // 0x80070585

// The element behind a counted pointer, without a reference of its own.
CoElement* Raw(const ElementPtr& element) { return element.Peek(); }

bool IsEmpty(LPCWSTR text) { return !text || !*text; }

// Whether two texts are equal ignoring case (null as empty).
bool SameI(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(a ? a : u"", b ? b : u"") == 0; }

// Whether the text holds a "<" (an XML description).
bool HasTag(LPCWSTR text) { return text && wcschr(text, u'<') != nullptr; }

// The own text of a description: the file's text when it names one.
HRESULT DescriptionText(LPCWSTR description, std::vector<char16_t>& text) {
  if (!IsFileDescription(description)) {
    const size_t length = description ? wcslen(description) : 0;
    text.assign(description ? description : u"", (description ? description : u"") + length);
    // The terminator lets callers hand text.data() to the parser as a plain string; a null
    // description gives a buffer with just this one character.
    text.push_back(0);
    return S_OK;
  }
  return XMLFileTextRead(description, text);
}

// The names decide in IsAnimatable whether a set with a nonzero time becomes a timed change in the
// mixer. Each stands beside its default as text.
const SceneAttrDefault kMixerAnimatable[] = {
    {u"show", u"true"}, {u"x", u"0.0"},  {u"y", u"0.0"},  {u"w", u"1.0"},     {u"h", u"1.0"},          {u"sx", u"0"},
    {u"sy", u"0"},      {u"sw", u"1.0"}, {u"sh", u"1.0"}, {u"alpha", u"1.0"}, {u"audio_gain", u"0.0"},
};

// The composer's table: the mixer's eleven, then its own. "mask_contrast" reads "1.0" as the
// scheme and the mask drawing give it: a timed change of a mask starts from the mask as drawn.
const SceneAttrDefault kComposerAnimatable[] = {
    {u"show", u"true"},
    {u"x", u"0.0"},
    {u"y", u"0.0"},
    {u"w", u"1.0"},
    {u"h", u"1.0"},
    {u"sx", u"0"},
    {u"sy", u"0"},
    {u"sw", u"1.0"},
    {u"sh", u"1.0"},
    {u"alpha", u"1.0"},
    {u"audio_gain", u"0.0"},
    {u"speed", u"0.0"},
    {u"stream_idx", u""},
    {u"stream_id", u""},
    {u"src", u""},
    {u"mask", u""},
    {u"mask_brightness", u"1.0"},
    {u"mask_contrast", u"1.0"},
    {u"color", u"white(255)"},
    {u"bg_color", u"black(0)"},
    {u"img_filter", u""},
    {u"z", u"0.0"},
    {u"d", u"1.0"},
    {u"r", u"0.0"},
    {u"rv", u"0.0"},
    {u"rh", u"0.0"},
    {u"border", u"0"},
    {u"selected_face", u"0"},
    {u"cell_distance", u"0.0"},
    {u"cell_dx", u"0.0"},
    {u"cell_dy", u"0.0"},
    {u"cell_dz", u"0.0"},
    {u"cx", u"0.0"},
    {u"cy", u"0.0"},
    {u"cz", u"0.0"},
    {u"vert", u"0.0"},
    {u"horz", u"0.0"},
    {u"rotate", u"0.0"},
    {u"distance", u"0.0"},
    {u"zoom", u"1.0"},
    {u"focus_distance", u"10.0"},
    {u"parallax_angle", u"0.0"},
};
// A row added to or taken from either table must change the number here too; the traits below take
// their counts from the arrays themselves.
static_assert(std::size(kMixerAnimatable) == 11 && std::size(kComposerAnimatable) == 42);

// The selected state fills the parent; the composer's also unrotated and at depth 0.
const SceneAttrDefault kMixerSelected[] = {{u"x", u"0"}, {u"y", u"0"}, {u"h", u"1"}, {u"w", u"1"}};
const SceneAttrDefault kComposerSelected[] = {{u"x", u"0"}, {u"y", u"0"}, {u"h", u"1"},  {u"w", u"1"},
                                              {u"z", u"0"}, {u"rh", u"0"}, {u"rv", u"0"}, {u"r", u"0"}};

// Points to the mixer's traits until SceneModuleEnter or SceneTraitsSet switches it. The address
// is a constant, so the pointer is valid even for code that runs during static initialisation.
std::atomic<const SceneModuleTraits*> g_pTraits{&kMixerSceneTraits};

// The element behind an interface pointer, with a reference.
ElementPtr ElementOf(IUnknown* object) { return ElementPtr(CoElement::FromUnknown(object)); }

// Whether `name` is the plain (path-free) name of one of the animatable attributes.
bool IsAnimatable(LPCWSTR name) {
  // Read afresh for each call, so the answer follows the module: "zoom" is animatable for the
  // composer and not for the mixer. The whole name is compared, hence "on_show::x" does not match
  // "x".
  const SceneModuleTraits& traits = SceneTraitsGet();
  for (size_t i = 0; i < traits.animatableCount; ++i)
    if (SameI(traits.animatable[i].name, name)) return true;
  return false;
}

// The last segment of an attribute path (the attribute's own name).
LPCWSTR AttributeNameOf(LPCWSTR path) {
  // For "on_show::x" the result points at "x". Without "::" it is the very pointer passed in, and
  // AttributesRemove relies on that identity to recognise a plain name.
  LPCWSTR last = path;
  for (LPCWSTR p = path; p && *p; ++p)
    if (p[0] == u':' && p[1] == u':') last = p + 2;
  return last;
}

// The names of an attribute list in order, read by the line parser itself into a scratch element.
std::vector<std::u16string> ListNames(LPCWSTR list) {
  std::vector<std::u16string> names;
  // Parsing into a throwaway element yields the names as the real set will understand them, with
  // the same quoting and separators, and leaves the target untouched.
  ElementPtr scratch = CoElement::ElementCreate(u"set", nullptr);
  CoElement* node = Raw(scratch);
  if (!node) return names;
  // The qualified call picks the node template's own version, so nothing that CoElement adds to a
  // set runs for the scratch element.
  node->XMLParse::XMLNodeImpl<CoElement, ElementPtr>::AttributesMultipleSet(list, nullptr, false, eVxUT_Update, false);
  for (int i = 0; i < node->AttrCount(); ++i) {
    CComBSTR name;
    node->AttrNameGetByIndex(i, std::addressof(name));
    if (name.m_str) names.emplace_back(name.m_str, name.Length());
  }
  // An "id" in the list renames the scratch element instead of being stored.
  if (node->HasTagName()) names.emplace_back(u"id");
  return names;
}

}  // namespace

const SceneModuleTraits kMixerSceneTraits{u"mixer",
                                          kSchemeResourceId,
                                          kMixerAnimatable,
                                          std::size(kMixerAnimatable),
                                          kMixerSelected,
                                          std::size(kMixerSelected),
                                          &MixerAbsolutePosGet,
                                          &MixerAbsolutePosSet,
                                          eShowHideRule::Mixer,
                                          eValueSetRule::Mixer};
// The two null entries are the position functions: with them ElementAbsolutePosGet and
// ElementAbsolutePosSet answer E_NOTIMPL in the composer.
const SceneModuleTraits kComposerSceneTraits{u"composer",
                                             kSchemeResourceId,
                                             kComposerAnimatable,
                                             std::size(kComposerAnimatable),
                                             kComposerSelected,
                                             std::size(kComposerSelected),
                                             nullptr,
                                             nullptr,
                                             eShowHideRule::Composer,
                                             eValueSetRule::Composer};

// The acquire load pairs with the release store below: a thread that sees the new pointer also
// sees what was written to the traits before it was published.
const SceneModuleTraits& SceneTraitsGet() { return *g_pTraits.load(std::memory_order_acquire); }
// Just the address is kept, so the traits object has to outlive every later SceneTraitsGet; the
// two tables above are static and do.
void SceneTraitsSet(const SceneModuleTraits& traits) { g_pTraits.store(&traits, std::memory_order_release); }

// Chooses the module's traits and registers its scheme as the resource that SchemeResourceLoad
// later asks for under the same name and type. The single static block is filled without a lock,
// so the call must be over before another thread loads the scheme.
void SceneModuleEnter(const SceneModuleTraits& traits, const void* scheme, DWORD size) {
  static CustomResourceBlock block{};  // one scheme a module: the table lives as long as the module
  SceneTraitsSet(traits);
  block = CustomResourceBlock{traits.schemeResource, scheme, size, kSchemeResourceType};
  CustomResourceTableSet(ModuleHandleGet(), &block, 1);
}

// The order matters: ReservedChildren skips the first entry and walks the rest, which fixes the
// index order in AttributesGetByIndex and the order in AttributesSave. The closing null ends such
// walks.
const LPCWSTR g_aElementReservedNames[15] = {u"attributes_info", u"on_show", u"on_hide", u"on_select", u"add",
                                             u"set",             u"vary",    u"br",      u"b",         u"tab",
                                             u"up",              u"lo",      u"font",    u"i",         nullptr};
const LPCWSTR g_aElementTextTypes[4] = {u"text", u"crawl", u"roll", nullptr};
// Elements of these types carry objects made from their attributes. DependentObjectsDrop acts on
// them alone, and SetIsTimed sends their double and string sets through the change path even at
// time 0.
const LPCWSTR g_aElementContentTypes[9] = {u"text",    u"roll", u"crawl", u"matrix", u"cloud",
                                           u"polygon", u"cube", u"star",  nullptr};
// Setting or removing one of these on a content element drops its "text" object; see
// DependentObjectsDrop, where "src" is handled earlier and goes further.
const LPCWSTR g_aElementTextStyles[11] = {u"size", u"color", u"bg_color",     u"align", u"word_wrap", u"face",
                                          u"bg_shape", u"src", u"line_spacing", u"scale", nullptr};
// ElementsAdd gives children of these types no ID, neither a counted one nor the one the caller
// passed.
const LPCWSTR g_aElementNoAutoIdTypes[10] = {u"face", u"cell",   u"front",  u"right",     u"left",
                                             u"back", u"top",    u"bottom", u"rear_side", nullptr};
const LPCWSTR g_aElementDrawableTypes[15] = {u"group", u"block", u"cube",  u"face", u"polygon",
                                             u"star",  u"matrix", u"img",  u"video", u"text",
                                             u"roll",  u"crawl", u"ticker", u"object", nullptr};

// Accepts the bare prefix or the prefix followed by a dot, ignoring case: "ticker_item" and
// "Ticker_Item.news" match, "ticker_items" does not. The character at `length` can be read because
// the comparison has just matched that many characters.
bool IsTickerItemType(LPCWSTR type) {
  if (!type) return false;
  for (const LPCWSTR prefix : {u"loaded_item", u"ticker_item"}) {
    const size_t length = wcslen(prefix);
    if (_wcsnicmp(type, prefix, length) == 0 && (type[length] == 0 || type[length] == u'.')) return true;
  }
  return false;
}

// Judges the form of the text alone and never touches the disk. A URL, "C:\scenes\a.xml" and a
// share path count; a bare "a.xml" does not and is taken for a description. PersistLoad, which
// asks the file system, does accept such a name.
bool IsFileDescription(LPCWSTR text) {
  if (!text || !*text) return false;
  const auto isAlpha = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  // A URL: a scheme of letters, digits, "+", "-" or ".", then "://".
  LPCWSTR p = text;
  if (isAlpha(*p)) {
    while (isAlpha(*p) || (*p >= u'0' && *p <= u'9') || *p == u'+' || *p == u'-' || *p == u'.') ++p;
    if (p[0] == u':' && p[1] == u'/' && p[2] == u'/') return true;
  }
  if (isAlpha(text[0]) && text[1] == u':' && (text[2] == u'\\' || text[2] == u'/')) return true;
  // A share: "\\" and a character that may begin a name.
  return text[0] == u'\\' && text[1] == u'\\' && text[2] && !XMLParse::XMLIsBlank(text[2]) &&
         !wcschr(u"\\/:*?\"<>|", text[2]);
}

// The counter is padded to at least three digits, not cut to them: "item" with 7 gives "item_007",
// with 1000 "item_1000".
std::u16string IdWithCounter(const std::u16string& base, int counter) {
  char digits[16];
  std::snprintf(digits, sizeof(digits), "_%03d", counter);
  std::u16string id(base);
  for (const char* c = digits; *c; ++c) id.push_back(static_cast<char16_t>(*c));
  return id;
}

// Gives the text form of a number for the timed change. It has at most six decimals, without
// trailing zeros but with at least one digit after the point: 0.5 becomes "0.5", 2 becomes "2.0".
// The buffer holds even the largest double, which has 309 digits before the point.
std::u16string ElementDoubleText(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), "%f", value);
  std::string text(buffer);
  const size_t dot = text.find('.');
  if (dot != std::string::npos) {
    size_t end = text.size();
    while (end > dot + 2 && text[end - 1] == '0') --end;
    text.resize(end);
  }
  return std::u16string(text.begin(), text.end());
}

// ---- IVxElementImpl ----

template <class T>
ElementPtr IVxElementImpl<T>::ElementNodeGet(LPCWSTR path, bool create) {
  // An HRESULT thrown on the way counts as "not found", so callers test just for an empty pointer.
  // Exceptions of another type still pass through to them.
  ElementPtr out;
  try {
    if (!this->NodeGetByPath(out, path, create)) out.Release();
  } catch (HRESULT) {
    out.Release();
  }
  return out;
}

template <class T>
bool IVxElementImpl<T>::ElementBoolGet(LPCWSTR path, bool def, bool* found) {
  BYTE has = 0;
  const bool value = XMLParse::PropsBoolGet(this->Self(), path, def ? 1 : 0, &has) != 0;
  if (found) *found = has != 0;
  return value;
}

template <class T>
double IVxElementImpl<T>::ElementDoubleGet(LPCWSTR path, double def, bool* found) {
  BYTE has = 0;
  const double value = XMLParse::PropsDoubleGet(this->Self(), path, def, &has);
  if (found) *found = has != 0;
  return value;
}

template <class T>
BSTR IVxElementImpl<T>::ElementStringGet(LPCWSTR path, CComBSTR& out, bool* found) {
  BYTE has = 0;
  XMLParse::PropsGetStr(this->Self(), path, out, nullptr, &has);
  if (found) *found = has != 0;
  // The returned string is the one owned by `out`: it lasts as long as `out` is neither changed
  // nor destroyed and must not be freed by the caller.
  return out.m_str;
}

template <class T>
bool IVxElementImpl<T>::ElementHasAttribute(LPCWSTR path) {
  return XMLParse::PropsAttrHas(this->Self(), path);
}

template <class T>
void IVxElementImpl<T>::ElementTypeGet(CComBSTR& type) {
  this->NameGet(type, nullptr, true);
}

template <class T>
bool IVxElementImpl<T>::ElementTypeIs(LPCWSTR type) {
  return !this->IsText() && type && this->NameIs(type);
}

template <class T>
bool IVxElementImpl<T>::ElementTypeIn(const LPCWSTR* types) {
  return !this->IsText() && this->NameIndexIn(types) >= 0;
}

template <class T>
void IVxElementImpl<T>::ElementTypeSet(LPCWSTR type) {
  // A missing type means "keep the present one"; DescriptionLoad and AttributeListApply pass the
  // client's optional type straight on because of this.
  if (IsEmpty(type) || this->IsText()) return;
  {
    CRWSynchroLock lock(this->AttrLock(), true);
    // A filled tagName means that the node's name is taken by its ID and the type is kept apart.
    // The type then has to be changed here, since NameSet would overwrite the ID.
    if (this->m_pNameKey && this->m_pNameKey->tagName.m_str) {
      this->m_pNameKey->tagName = type;
      // A null after the assignment means the copy failed. The throw reaches the interface method,
      // whose catch turns it into a result code.
      if (!this->m_pNameKey->tagName.m_str) throw static_cast<HRESULT>(E_OUTOFMEMORY);
      return;
    }
  }
  this->NameSet(type);
}

template <class T>
ElementPtr IVxElementImpl<T>::ElementChildAt(int index) {
  ElementPtr child;
  this->ChildAt(index, child);
  return child;
}

template <class T>
ElementPtr IVxElementImpl<T>::ElementCreate(LPCWSTR name, T* parent, LPCWSTR idAttribute) {
  ElementPtr element;
  // Passing a parent does not put the element into that parent's list; ChildMake does so itself
  // with ChildAppend. A failed creation gives an empty pointer.
  if (FAILED(Node::CreateNamed(element, XMLName(name ? name : u""), parent, idAttribute))) element.Release();
  return element;
}

template <class T>
ElementPtr IVxElementImpl<T>::ElementAncestorGet(LPCWSTR type) {
  ElementPtr current;
  // With no type given the direct parent is the answer, and for a root the pointer is empty.
  if (!this->ParentGet(current) || IsEmpty(type)) return current;
  // The step limit ends the walk even if the parent links should form a ring.
  for (int steps = 0; steps < XMLParse::XMLNodeTreeDetail::kMaxAncestorWalk && !current.IsEmpty(); ++steps) {
    if (Raw(current)->ElementTypeIs(type)) return current;
    ElementPtr parent;
    if (!Raw(current)->ParentGet(parent)) break;
    current = parent;
  }
  return ElementPtr();
}

template <class T>
void IVxElementImpl<T>::ElementPathGet(CComBSTR& path) {
  this->PathGet(path, nullptr);
}

template <class T>
bool IVxElementImpl<T>::ElementSetByPath(LPCWSTR path, LPCWSTR value, bool create) {
  return XMLParse::PropsStringSet(this->Self(), path, value ? value : u"", create, false);
}

template <class T>
bool IVxElementImpl<T>::ElementSetByPath(LPCWSTR path, INT value, bool create) {
  return XMLParse::PropsIntSet(this->Self(), path, &value, create, false);
}

template <class T>
bool IVxElementImpl<T>::ElementSetByPath(LPCWSTR path, double value, bool create) {
  return XMLParse::PropsDoubleSet(this->Self(), path, &value, create, false);
}

template <class T>
bool IVxElementImpl<T>::ElementSetByPath(LPCWSTR path, float value, bool create) {
  // Widened first because the property call takes the address of a double; a float 0.1 is
  // therefore passed on as 0.100000001..., not as 0.1.
  const double wide = value;
  return XMLParse::PropsDoubleSet(this->Self(), path, &wide, create, false);
}

template <class T>
bool IVxElementImpl<T>::ElementSetByPath(LPCWSTR path, bool value, bool create) {
  const BYTE flag = value ? 1 : 0;
  return XMLParse::PropsBoolSet(this->Self(), path, &flag, create, false);
}

template <class T>
ElementPtr IVxElementImpl<T>::ElementObjectGet(LPCWSTR name) {
  ElementPtr object;
  if (!name || !this->ObjectValGet(name, object)) object.Release();
  return object;
}

template <class T>
template <class F>
void IVxElementImpl<T>::ElementSubtreeVisit(const F& visit) {
  // An explicit stack takes the place of recursion, so a deep tree costs heap and not call stack.
  // Its counted pointers keep the waiting nodes alive even if `visit` changes the tree.
  std::vector<ElementPtr> pending{ElementPtr(this->Self())};
  while (!pending.empty()) {
    ElementPtr current = pending.back();
    pending.pop_back();
    CoElement* node = Raw(current);
    if (!node || node->IsText()) continue;
    visit(node);
    // Read after the visit, so children that `visit` adds are reached too. The last child is taken
    // first: callers must not depend on sibling order.
    for (ElementPtr& child : node->ChildrenNow()) pending.push_back(child);
  }
}

template <class T>
int IVxElementImpl<T>::ElementObjectSetAll(LPCWSTR name, const ElementPtr& object) {
  int count = 0;
  ElementSubtreeVisit([&](CoElement* node) {
    // All elements of the subtree share the one object; the count covers those that accepted it.
    if (node->ObjectValSet(name, object)) ++count;
  });
  return count;
}

template <class T>
void IVxElementImpl<T>::ElementObjectsRemove(LPCWSTR name) {
  ElementSubtreeVisit([&](CoElement* node) { node->ObjectValRemove(name); });
}

template <class T>
int IVxElementImpl<T>::ElementCopyAttributes(T* source, T* target, eVxUpdateType mode, const LPCWSTR* include,
                                             const LPCWSTR* exclude, const LPCWSTR* children) {
  // -1 tells "nothing to copy" apart from 0 attributes copied. Refusing source == target also
  // keeps ClearDest from wiping the attributes that are to be copied.
  if (!source || !target || source == target) return -1;
  if (mode == eVxUT_ClearDest) target->AttrRemove();
  // ClearDest copies as an update, because the target has just been emptied; AddNew keeps its own
  // meaning.
  int count = source->AttributesCopyTo(target, mode == eVxUT_AddNew ? eVxUT_AddNew : eVxUT_Update, include, exclude);
  // The children named in the list (all for an empty list) are copied into the target's children
  // of the same name, made when missing.
  if (children) {
    for (ElementPtr& child : source->ChildrenNow()) {
      CoElement* from = Raw(child);
      if (!from || from->IsText()) continue;
      CComBSTR name;
      from->NameGet(name);
      if (*children && !XMLParse::StrListFindI(children, name.m_str, nullptr)) continue;
      // Children are matched by name, so two source children with the same name both go into the
      // same target child, the later one over the earlier.
      ElementPtr into = target->ElementNodeGet(name.m_str, true);
      const int copied = ElementCopyAttributes(from, Raw(into), mode, include, exclude, children);
      // A result of -1 from the nested call must not lower the total.
      if (copied > 0) count += copied;
    }
  }
  return count;
}

template <class T>
HRESULT IVxElementImpl<T>::ElementSaveXML(CComBSTR& xml) {
  xml.Empty();
  return this->NodeSaveXML(&xml);
}

template <class T>
HRESULT IVxElementImpl<T>::ElementLoadXML(LPCWSTR textOrFile) {
  if (IsEmpty(textOrFile)) return E_INVALIDARG;
  try {
    std::vector<char16_t> text;
    // File and inline text meet here: both end as a terminated buffer for ElementParseXML.
    const HRESULT hr = DescriptionText(textOrFile, text);
    if (FAILED(hr)) return hr;
    return ElementParseXML(text.data());
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class T>
HRESULT IVxElementImpl<T>::ElementParseXML(LPCWSTR text) {
  if (IsEmpty(text)) return E_INVALIDARG;
  try {
    // Parsed into a scratch element first, so that text the parser refuses changes nothing.
    ElementPtr parsed = ElementCreate(u"temp", nullptr);
    CoElement* fresh = Raw(parsed);
    if (!fresh) return E_OUTOFMEMORY;
    const HRESULT hr = fresh->ParseElement(text, nullptr, false);
    if (FAILED(hr)) return hr;
    // The element is what the text holds: its own ID goes unless the text gives one.
    {
      // Done only after the parse succeeded, so refused text costs the element neither its content
      // nor its ID, and before the copy, so an ID from the text is not cleared again.
      CRWSynchroLock lock(this->AttrLock(), true);
      if (this->m_pNameKey) this->m_pNameKey->tagName.Empty();
    }
    // ClearDest makes this a replacement rather than a merge: what the new text does not mention
    // is not kept from before.
    fresh->CopyTo(this->Self(), true, eVxUT_ClearDest);
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

template <class T>
std::vector<ElementPtr> IVxElementImpl<T>::ElementChildren() {
  std::vector<ElementPtr> children;
  for (ElementPtr& child : this->ChildrenNow()) {
    CoElement* node = Raw(child);
    // Text nodes and the hidden names are left out, so the size can be smaller than the number of
    // nodes in the child list.
    if (node && !node->IsText() && node->NameIndexIn(Node::HiddenNames()) < 0) children.push_back(child);
  }
  return children;
}

// Stands after the definitions above because an explicit instantiation generates the members whose
// definitions it can see at that point.
template class IVxElementImpl<CoElement>;

// ---- CoElement ----

const XMLParse::XMLNodeConfig& CoElement::NodeConfig() {
  static constexpr XMLParse::XMLNodeConfig kConfig{u"id", g_aElementReservedNames, g_aElementTextTypes, true};
  return kConfig;
}

void CoElement::FinalRelease() { AnchorClose(); }

ULONG CoElement::InternalRelease() {
  const ULONG count = CComObjectRootEx<CComMultiThreadModelNoCS>::InternalRelease();
  // Acts as soon as the last reference goes, ahead of destruction. In a CComObject the destructor
  // then calls FinalRelease, so AnchorClose has to bear being called twice for one element.
  if (count == 0) AnchorClose();
  return count;
}

HRESULT CoElement::ElementQuery(IVxElement** out) {
  // A null `out` is a success, which lets callers such as ElementsGetByID and ElementsAdd serve
  // clients that want the effect or the result code without the object. Otherwise the caller owns
  // one reference.
  if (!out) return S_OK;
  IVxElement* element = this;
  element->AddRef();
  *out = element;
  return S_OK;
}

// ---- IVxAttributes ----

std::vector<ElementPtr> CoElement::ReservedChildren() {
  std::vector<ElementPtr> children;
  // Starts at the second entry, so "attributes_info" is never listed. The result follows the
  // table, not the order of the children in the element.
  for (const LPCWSTR* name = g_aElementReservedNames + 1; *name; ++name) {
    ElementPtr child;
    XMLParse::SPathSegment segment;
    segment.pszName = *name;
    segment.nNameLen = static_cast<INT>(wcslen(*name));
    if (ChildGetByName(child, segment) && !child.IsEmpty()) children.push_back(child);
  }
  return children;
}

HRESULT CoElement::AttributesGetCount(LONG* _pnCount) {
  try {
    LONG count = AttrCount();
    for (const ElementPtr& child : ReservedChildren()) count += Raw(child)->AttrCount();
    if (_pnCount) *_pnCount = count;
    // S_FALSE reports an element without attributes; the count of 0 is still written.
    return count ? S_OK : S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::AttributesGetByIndex(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsValue) {
  try {
    if (_nIndex < 0) return kXMLHrBadIndex;
    // Collected before the attribute lock is taken, so the child list is not searched while that
    // lock is held.
    const std::vector<ElementPtr> reserved = ReservedChildren();
    CComBSTR name, value;
    {
      // One hold of the attribute lock over the whole enumeration.
      CRWSynchroLock lock(AttrLock(), false);
      LONG index = _nIndex;
      CoElement* holder = this;
      CComBSTR prefix;
      // Indexes run through the element's own attributes first, then through each reserved child
      // in turn. With 2 own attributes and 3 on "on_show", index 3 leaves 3 - 2 = 1: the second
      // attribute of "on_show", named with the prefix "on_show::".
      if (index >= AttrCount()) {
        index -= AttrCount();
        holder = nullptr;
        for (const ElementPtr& child : reserved) {
          CoElement* node = Raw(child);
          const LONG count = node->AttrCount();
          if (index < count) {
            holder = node;
            node->NameGet(prefix);
            break;
          }
          index -= count;
        }
        if (!holder) return kXMLHrBadIndex;
      }
      CComBSTR own;
      const LPCWSTR stored = holder->AttrNameGetByIndex(index, std::addressof(own));
      if (!stored || !*stored) return kXMLHrBadIndex;
      if (prefix.m_str) {
        name = prefix;
        name.Append(u"::");
      }
      name.Append(own);
      if (_pbsValue) holder->AttrGetByIndexStr(index, std::addressof(value));
    }
    // The outputs are filled last, with the lock released and nothing left to fail, so an error
    // does not leave the client with one string of two. Detach hands ownership to the caller.
    if (_pbsName) *_pbsName = name.Detach();
    if (_pbsValue) *_pbsValue = value.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::AttributesRemove(BSTR _bsName) {
  try {
    if (IsEmpty(_bsName)) return E_INVALIDARG;
    if (!XMLParse::PropsRemove(this, _bsName)) return kXMLHrNotFound;
    // The pointers are equal just when the name has no "::". Removing "on_show::src" therefore
    // leaves this element's objects alone, while removing "src" drops them.
    if (_bsName == AttributeNameOf(_bsName)) DependentObjectsDrop({std::u16string(_bsName)});
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::AttributesSave(BSTR* _pbsAttributesList) {
  try {
    if (!_pbsAttributesList) return E_POINTER;
    *_pbsAttributesList = nullptr;
    XMLOut line;
    AttributesWrite(line, false);
    // Each reserved child's attributes follow with its name and "::" before every name.
    for (const ElementPtr& child : ReservedChildren()) {
      CoElement* node = Raw(child);
      CComBSTR prefix;
      node->NameGet(prefix);
      // Held over the whole loop, so the count, the names and the values belong to the same state
      // of the child.
      CRWSynchroLock lock(node->AttrLock(), false);
      for (int i = 0; i < node->AttrCount(); ++i) {
        CComBSTR name, value;
        node->AttrNameGetByIndex(i, std::addressof(name));
        node->AttrGetByIndexStr(i, std::addressof(value));
        if (!line.empty()) line.push_back(u' ');
        line.append(prefix.m_str ? prefix.m_str : u"").append(u"::").append(name.m_str ? name.m_str : u"");
        line.push_back(u'=');
        XMLParse::XMLWriteQuoted(line, value.m_str ? value.m_str : u"");
      }
    }
    // Strips the blanks in front of the first attribute; a line of blanks alone becomes an empty
    // string.
    const size_t start = line.find_first_not_of(u' ');
    const std::u16string trimmed = start == std::u16string::npos ? std::u16string() : line.substr(start);
    *_pbsAttributesList = SysAllocStringLen(trimmed.data(), static_cast<UINT>(trimmed.size()));
    return *_pbsAttributesList || trimmed.empty() ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    return XMLCaughtResult();
  }
}

// Every index below the count names a definition; past it the answer is "index out of range".
HRESULT CoElement::AttributesInfoGetByIndex(LONG _nIndex, BSTR* _pbsName) {
  if (_nIndex < 0) return E_INVALIDARG;
  if (!_pbsName) return E_POINTER;
  LONG count = 0;
  if (FAILED(AttributesInfoGetCount(&count)) || _nIndex >= count) return kXMLHrBadIndex;
  return IVxAttributesImpl::AttributesInfoGetByIndex(_nIndex, _pbsName);
}

// Throws away attached objects that were made from attributes which have now changed. Call it once
// the new values are in place. The names must be plain, without a path; elements outside the
// content types are not affected.
void CoElement::DependentObjectsDrop(const std::vector<std::u16string>& names) {
  if (!ElementTypeIn(g_aElementContentTypes)) return;
  bool style = false;
  for (const std::u16string& name : names) {
    if (SameI(name.c_str(), u"src")) {
      // The null name stands for all attached objects, and "src" ends the loop because nothing
      // more is left to drop for the remaining names.
      ElementObjectsRemove(nullptr);  // the whole subtree is made again from the new source
      return;
    }
    style = style || XMLParse::StrListFindI(g_aElementTextStyles, name.c_str(), nullptr);
  }
  // A style change costs only the element's own "text" object; its children and its other objects
  // stay.
  if (style) ObjectValRemove(u"text");
}

// ---- IVxElement ----

HRESULT CoElement::ElementParentGet(IVxElement** _ppParent) {
  try {
    if (_ppParent) *_ppParent = nullptr;
    ElementPtr parent;
    if (!ParentGet(parent) || parent.IsEmpty()) return S_FALSE;
    return Raw(parent)->ElementQuery(_ppParent);
  } catch (...) {
    return XMLCaughtResult();
  }
}

// Ends both directions of the link, the parent's entry first. That entry may hold the last
// reference to this element, so a caller has to keep one of its own, as ElementParentSet and
// ElementDetach do.
void CoElement::LeaveParent() {
  ElementPtr parent;
  if (ParentGet(parent) && !parent.IsEmpty()) Raw(parent)->ChildRemove(this);
  ParentSet(nullptr);
}

bool CoElement::Contains(CoElement* node) {
  // Climbs from `node` instead of searching downwards, which costs its depth and not the size of
  // the subtree. An element counts as containing itself.
  ElementPtr current(node);
  for (int steps = 0; steps < XMLParse::XMLNodeTreeDetail::kMaxAncestorWalk && !current.IsEmpty(); ++steps) {
    if (Raw(current) == this) return true;
    ElementPtr parent;
    if (!Raw(current)->ParentGet(parent)) return false;
    current = parent;
  }
  return false;
}

bool CoElement::TreeHolds(CoElement* node) {
  // The topmost ancestor, then its subtree depth first.
  ElementPtr top(this);
  for (int steps = 0; steps < XMLParse::XMLNodeTreeDetail::kMaxAncestorWalk; ++steps) {
    ElementPtr parent;
    if (!Raw(top)->ParentGet(parent) || parent.IsEmpty()) break;
    top = parent;
  }
  // The nodes are compared by address, so an element of another scene is not found even when its
  // ID and content are equal.
  std::vector<ElementPtr> pending{top};
  while (!pending.empty()) {
    ElementPtr current = pending.back();
    pending.pop_back();
    if (Raw(current) == node) return true;
    std::vector<ElementPtr> children = Raw(current)->ChildrenNow();
    // Pushed in reverse, so the first child is popped first and the search runs in document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (!Raw(*it)->IsText()) pending.push_back(*it);
  }
  return false;
}

HRESULT CoElement::ElementParentSet(IVxElement* _pParent) {
  try {
    if (!_pParent) {
      LeaveParent();
      return S_OK;
    }
    ElementPtr target = ElementOf(_pParent);
    CoElement* parent = Raw(target);
    // The checks go from cheap to costly and decide the result code: itself, then the present
    // parent (S_FALSE, nothing moves), then a target outside this tree, then one below this
    // element.
    if (parent == this) return kHrCircular;
    ElementPtr current;
    if (parent && ParentGet(current) && Raw(current) == parent) return S_FALSE;
    // An object that is no scene element gives an empty `target` and is answered like an element
    // of another tree.
    if (!parent || !TreeHolds(parent)) return kXMLHrNotFound;
    // Under its own subtree the element would hang from itself.
    if (Contains(parent)) return kHrCircular;
    ElementPtr self(this);  // the element lives on while it changes hands
    LeaveParent();
    // The back link is set before the element appears in the new list, so whoever finds it there
    // can already ask for its parent. If the append fails, the link is taken back and the element
    // has no parent.
    ParentSet(parent);
    if (!parent->ChildAppend(self)) {
      ParentSet(nullptr);
      return E_OUTOFMEMORY;
    }
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

// Decides whether a set goes through ElementChangeSet. "x" with time 2 does on an element of any
// type. "color" with time 0 does on a "text" element when anyTimeOnContent is set. A nonzero time
// for an attribute that is not animatable, on other types, is ignored and the value is stored at
// once.
bool CoElement::SetIsTimed(LPCWSTR name, double time, bool anyTimeOnContent) {
  if (time != 0 && IsAnimatable(name)) return true;
  if (!anyTimeOnContent) return false;
  CComBSTR type;
  ElementTypeGet(type);
  return ElementTypeIn(g_aElementContentTypes) || IsTickerItemType(type.m_str);
}

// Both routes carry the same value: `text` is its written form for the timed change, and `direct`
// stores it with its own type and runs only when no change is made.
template <class Direct>
HRESULT CoElement::SetTimedOr(LPCWSTR name, LPCWSTR text, double time, bool anyTimeOnContent, const Direct& direct) {
  try {
    if (SetIsTimed(name, time, anyTimeOnContent)) return ElementChangeSet(name, text, time, 0);
    return direct();
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementBoolSet(BSTR _bsAttributeName, LONG _bValue, DOUBLE _dblTimeForChange) {
  // Passes false for anyTimeOnContent, unlike the double and string sets: a bool with time 0 is
  // stored directly on content elements as well.
  return SetTimedOr(_bsAttributeName, _bValue ? u"true" : u"false", _dblTimeForChange, false,
                    [&] { return AttributesBoolSet(_bsAttributeName, _bValue); });
}

HRESULT CoElement::ElementDoubleSet(BSTR _bsAttributeName, DOUBLE _dblValue, DOUBLE _dblTimeForChange) {
  return SetTimedOr(_bsAttributeName, ElementDoubleText(_dblValue).c_str(), _dblTimeForChange, true,
                    [&] { return AttributesDoubleSet(_bsAttributeName, _dblValue); });
}

HRESULT CoElement::ElementStringSet(BSTR _bsAttributeName, BSTR _bsValue, DOUBLE _dblTimeForChange) {
  return SetTimedOr(_bsAttributeName, _bsValue ? _bsValue : u"", _dblTimeForChange, true,
                    [&] { return AttributesStringSet(_bsAttributeName, _bsValue); });
}

HRESULT CoElement::ElementMultipleSet(BSTR _bsAttributesList, DOUBLE _dblTimeForChange) {
  return ElementSet(nullptr, _bsAttributesList, _dblTimeForChange);
}

HRESULT CoElement::ElementSet(BSTR _bsElementType, BSTR _bsXMLDescription, DOUBLE _dblTimeForChange) {
  try {
    // With a time the description, read from its file when it names one, becomes a timed change
    // and _bsElementType is not used. Success codes of the change are folded into S_OK.
    if (_dblTimeForChange != 0) {
      std::vector<char16_t> text;
      const HRESULT hr = DescriptionText(_bsXMLDescription, text);
      if (FAILED(hr)) return hr;
      const HRESULT changed = ElementChangeSet(nullptr, text.data(), _dblTimeForChange, 0);
      return FAILED(changed) ? changed : S_OK;
    }
    return DescriptionLoad(_bsElementType, _bsXMLDescription);
  } catch (...) {
    return XMLCaughtResult();
  }
}

// Takes one of three routes by the look of the description: XML or a file replaces the element,
// "simple_text" on a text element sets the literal text, and anything else is an attribute list.
// The test for "<" comes first, so simple text that holds one is read as XML.
HRESULT CoElement::DescriptionLoad(LPCWSTR type, LPCWSTR description) {
  if (IsFileDescription(description) || HasTag(description)) {
    // The attached objects belong to the old content and go before the new one is loaded.
    ObjectValRemove(nullptr);
    const HRESULT hr = ElementLoadXML(description);
    if (FAILED(hr)) return hr;
    // Set after the load, because the XML brings a type of its own; a type given by the caller
    // wins over it.
    ElementTypeSet(type);
    return S_OK;
  }
  if (ElementTypeIs(u"text") && SameI(type, u"simple_text")) return SimpleTextSet(description);
  return AttributeListApply(type, description);
}

HRESULT CoElement::SimpleTextSet(LPCWSTR text) {
  // These children hold settings and not text, so they survive a change of the text. With an empty
  // text they are the only children left.
  static const LPCWSTR kKept[] = {u"on_show", u"on_hide", u"add", u"vary", nullptr};
  NodeRemoveAllChildren(kKept);
  if (!IsEmpty(text)) TextAppend(text);
  ObjectValRemove(u"text");
  return S_OK;
}

HRESULT CoElement::AttributeListApply(LPCWSTR type, LPCWSTR list) {
  // Type and content class are taken before the list is applied, so the clean-up below deals with
  // the objects of the element as it was, whatever type it gets at the end.
  CComBSTR ownType;
  ElementTypeGet(ownType);
  const bool content = ElementTypeIn(g_aElementContentTypes);
  // The list is parsed a second time for its names only where they matter, for content elements.
  const std::vector<std::u16string> names = content && !IsEmpty(list) ? ListNames(list) : std::vector<std::u16string>();
  if (!IsEmpty(list)) Node::AttributesMultipleSet(list, nullptr, false, eVxUT_Update, true);
  // Follows the storing of the list, so that objects made after this point are built from the new
  // values.
  if (content) DependentObjectsDrop(names);
  // For a ticker item any list, even an empty one, drops all of its own attached objects.
  if (IsTickerItemType(ownType.m_str)) ObjectValRemove(nullptr);
  ElementTypeSet(type);
  return S_OK;
}

HRESULT CoElement::ElementMediaSet() { return E_NOTIMPL; }

HRESULT CoElement::ElementTypeGet(BSTR* _pbsElementType) {
  try {
    if (!_pbsElementType) return E_POINTER;
    CComBSTR type;
    ElementTypeGet(type);
    *_pbsElementType = type.Detach();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementGet(BSTR* _pbsElementType, BSTR* _pbsXMLDescription) {
  try {
    if (_pbsElementType) ElementTypeGet(_pbsElementType);
    if (_pbsXMLDescription) {
      CComBSTR xml;
      const HRESULT hr = ElementSaveXML(xml);
      if (FAILED(hr)) return hr;
      *_pbsXMLDescription = xml.Detach();
    }
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

// The element moves past exactly |n| element siblings; text and reserved children in between go
// along uncounted.
HRESULT CoElement::ElementReorder(LONG _nAddIndex) {
  try {
    ElementPtr parentPtr;
    if (_nAddIndex == 0 || !ParentGet(parentPtr) || parentPtr.IsEmpty()) return S_FALSE;
    CoElement* parent = Raw(parentPtr);
    // One hold over search, removal and insertion: the indexes stay valid, and no other thread
    // that takes this lock sees the list without the element.
    CRWSynchroLock lock(parent->ChildrenLock(), true);
    CNodesMap& children = parent->Children();
    const int from = children.FindVal(this);
    if (from < 0) return S_FALSE;
    const auto counted = [&](int i) {
      CoElement* node = children.GetValueAt(i).Peek();
      return node && !node->IsText() && node->NameIndexIn(HiddenNames()) < 0;
    };
    // The position in the list without the element where it goes back in.
    int to = from;
    // For the children A, text, B, C, moving A by +1 passes the text uncounted and stops at B with
    // to = 2. With A removed the list is text, B, C, and inserting at 2 gives text, B, A, C.
    int passed = 0;
    const LONG wanted = _nAddIndex > 0 ? _nAddIndex : -static_cast<LONG>(_nAddIndex);
    if (_nAddIndex > 0) {
      for (int i = from + 1; i < children.GetSize() && passed < wanted; ++i)
        if (counted(i)) {
          ++passed;
          to = i;  // after the removal that sibling stands at i - 1: the element follows it
        }
    } else {
      for (int i = from - 1; i >= 0 && passed < wanted; --i)
        if (counted(i)) {
          ++passed;
          // Moving up needs no adjustment: what stands before `from` keeps its index after the
          // removal, so the element takes the sibling's place and pushes it down.
          to = i;
        }
    }
    // With fewer siblings than asked for, the element goes past those there are; S_FALSE means
    // there was none in that direction.
    if (passed == 0 || to == from) return S_FALSE;
    TChildRef moved = children.GetValueAt(from);
    // The key is copied and `moved` holds the child, since removing the entry takes both out of
    // the list before they are put back.
    CComBSTR key(children.GetKeyAt(from).m_str);
    children.RemoveAt(from);
    if (!children.InsertAt(to, key.m_str, moved)) {
      // Puts the entry back at its old place, so that a failed insertion does not lose the child.
      children.InsertAt(from, key.m_str, moved);
      return E_OUTOFMEMORY;
    }
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementInvoke(BSTR _bsCommand, BSTR _bsParam, DOUBLE _dblTimeForChange) {
  try {
    return ElementCommandInvoke(_bsCommand, _bsParam, _dblTimeForChange);
  } catch (...) {
    return XMLCaughtResult();
  }
}

// The time is not used: the element leaves its parent at once.
HRESULT CoElement::ElementDetach(DOUBLE) {
  try {
    ElementPtr self(this);  // a client may hold the last reference besides the parent's
    Clear();
    LeaveParent();
    return S_OK;
  } catch (...) {
    return XMLCaughtResult();
  }
}

// The module's traits place the element; a module that records no drawn rectangles answers E_NOTIMPL.
HRESULT CoElement::ElementAbsolutePosGet(DOUBLE* _pdblXPos, DOUBLE* _pdblYPos, DOUBLE* _pdblWidth,
                                         DOUBLE* _pdblHeight) {
  const auto get = SceneTraitsGet().absolutePosGet;
  if (!get) return E_NOTIMPL;
  try {
    return get(this, _pdblXPos, _pdblYPos, _pdblWidth, _pdblHeight);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementAbsolutePosSet(DOUBLE _dblXPos, DOUBLE _dblYPos, DOUBLE _dblWidth, DOUBLE _dblHeight) {
  const auto set = SceneTraitsGet().absolutePosSet;
  if (!set) return E_NOTIMPL;
  try {
    return set(this, _dblXPos, _dblYPos, _dblWidth, _dblHeight);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementInfoGet(BSTR _bsInfoType, BSTR* _pbsDecription) {
  try {
    if (!_pbsDecription) return E_POINTER;
    *_pbsDecription = nullptr;
    CComBSTR xml, type;
    // Saving the element as XML is work for the log alone, so it is skipped while no log is open.
    if (VxLogIsOpen() && SUCCEEDED(ElementSaveXML(xml))) XMLParse::Debug_XMLText(0, xml.m_str, u"ElementInfoGet(TOP)");
    ElementTypeGet(type);
    VX_TRACE_AT(kSource, eVxLL_Trace, kInfoGet, u"ElementInfoGet(%ws) Node:%ws", _bsInfoType ? _bsInfoType : u"",
                type.m_str ? type.m_str : u"");
    ElementPtr scheme = SchemeGet();
    if (scheme.IsEmpty()) return S_FALSE;
    ElementPtr definition = Raw(scheme)->ElementNodeGet(type.m_str ? type.m_str : u"", false);
    if (definition.IsEmpty() || type.Length() == 0) return S_FALSE;
    if (VxLogIsOpen() && SUCCEEDED(Raw(definition)->ElementSaveXML(xml)))
      XMLParse::Debug_XMLText(0, xml.m_str, u"ElementInfoGet(INFO)");
    // Without an info type the answer is the text of the type's definition itself, and "inherit"
    // is not followed.
    if (IsEmpty(_bsInfoType)) {
      CComBSTR text;
      Raw(definition)->NodeValueGetStr(text);
      *_pbsDecription = text.Detach();
      return S_OK;
    }
    // Remembers the definitions already visited, so that types inheriting from each other in a
    // ring end the search with S_FALSE. The bare pointers stay valid because `scheme` holds the
    // tree during the loop.
    std::vector<CoElement*> seen;
    while (!definition.IsEmpty() && std::find(seen.begin(), seen.end(), Raw(definition)) == seen.end()) {
      CoElement* node = Raw(definition);
      seen.push_back(node);
      CComBSTR text;
      // The nearest definition wins: an attribute on the type itself hides the one of the same
      // name on the type it inherits from.
      if (node->AttrTextGet(XMLName(_bsInfoType), text)) {
        VX_TRACE_AT(kSource, eVxLL_Trace, kInfoGet, u"ElementInfoGet(%ws) - OK[%ws]", _bsInfoType,
                    text.m_str ? text.m_str : u"");
        *_pbsDecription = text.Detach();
        return S_OK;
      }
      CComBSTR inherit;
      const bool nested = node->AttrTextGet(XMLName(u"inherit"), inherit);
      VX_TRACE_AT(kSource, eVxLL_Trace, kInfoGet, u"ElementInfoGet(%ws) - CHECK NESTED[%ws]", _bsInfoType,
                  nested && inherit.m_str ? inherit.m_str : u"NULL");
      // The end of the chain is "no information" and not an error; the output stays null.
      if (!nested || inherit.Length() == 0) return S_FALSE;
      definition = Raw(scheme)->ElementNodeGet(inherit.m_str, false);
    }
    return S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

// ---- IVxElements ----

HRESULT CoElement::ElementsGetCount(LONG* _pnCount) {
  try {
    // The children of a text element are its content and are not offered as elements: the count is
    // 0, and ElementsGetByIndex refuses each index to match.
    const LONG count = IsTextContent() ? 0 : ChildCountVisible();
    if (_pnCount) *_pnCount = count;
    return count > 0 ? S_OK : S_FALSE;
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementsGetByIndex(LONG _nIndex, IVxElement** _ppChildElement) {
  try {
    if (_ppChildElement) *_ppChildElement = nullptr;
    ElementPtr child;
    if (_nIndex < 0 || IsTextContent() || !ChildGetByIndex(_nIndex, child) || child.IsEmpty()) return kHrIdNotFound;
    return Raw(child)->ElementQuery(_ppChildElement);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementsGetByID(BSTR _bsElementID, IVxElement** _ppChildElement) {
  try {
    if (_ppChildElement) *_ppChildElement = nullptr;
    if (IsEmpty(_bsElementID)) return kHrIdNotFound;
    ElementPtr child = ElementNodeGet(_bsElementID, false);
    // The ID is resolved as a path, which may lead back to this element or to a text node; neither
    // is a child to hand out.
    if (child.IsEmpty() || Raw(child) == this || Raw(child)->IsText()) return kHrIdNotFound;
    return Raw(child)->ElementQuery(_ppChildElement);
  } catch (...) {
    return XMLCaughtResult();
  }
}

// Picks the ID for a new child and reports in `existing` an element that already has the given
// one. The caller must hold the children lock until the child is appended, or another thread could
// take the same counter.
HRESULT CoElement::ChildIdChoose(LPCWSTR id, LPCWSTR type, bool noAutoId, CComBSTR& chosen, ElementPtr& existing) {
  chosen.Empty();
  existing.Release();
  // `chosen` stays empty, and an ID that the caller gave is passed over.
  if (noAutoId) return S_OK;
  if (!IsEmpty(id)) {
    chosen = id;
    existing = ElementNodeGet(id, false);
    // A path that resolves to this element is no existing child; without this ElementsAdd would
    // change the parent itself.
    if (Raw(existing) == this) existing.Release();
    return chosen.m_str ? S_OK : E_OUTOFMEMORY;
  }
  // "type_000", else the first free counter from 001 on.
  for (int counter = 0; counter < 1000; ++counter) {
    const std::u16string candidate = IdWithCounter(type, counter);
    XMLParse::SPathSegment segment;
    segment.pszName = candidate.c_str();
    segment.nNameLen = static_cast<INT>(candidate.size());
    ElementPtr taken;
    // The first gap is used, not the number after the highest: with "item_000" and "item_002"
    // taken the new child becomes "item_001".
    if (ChildGetByName(taken, segment)) continue;
    chosen = candidate.c_str();
    return chosen.m_str ? S_OK : E_OUTOFMEMORY;
  }
  chosen = IdWithCounter(type, 1000).c_str();  // every counter taken: the next number, four digits
  return chosen.m_str ? S_OK : E_OUTOFMEMORY;
}

HRESULT CoElement::PropsApply(LPCWSTR props) {
  if (IsEmpty(props)) return S_OK;
  // XML or a file replaces the child's content as a whole, while an attribute list is laid over
  // what it has.
  if (IsFileDescription(props) || HasTag(props)) return ElementLoadXML(props);
  Node::AttributesMultipleSet(props, nullptr, false, eVxUT_Update, true);
  return S_OK;
}

HRESULT CoElement::ChildMake(LPCWSTR type, LPCWSTR props, LPCWSTR id, ElementPtr& child) {
  child = ElementCreate(type, this);
  CoElement* node = Raw(child);
  VX_ASSERT_TEXT_AT(kSource, node, "pNode");
  if (!node) return E_OUTOFMEMORY;
  // The child joins the list before its properties are applied, so they are set on an element that
  // already has its place in the tree.
  if (!ChildAppend(child)) {
    // The new element must not keep pointing at a parent that does not list it.
    node->ParentSet(nullptr);
    child.Release();
    return E_OUTOFMEMORY;
  }
  const HRESULT hr = node->PropsApply(props);
  // Written last, so the chosen ID wins over an "id" within the properties, and loading XML cannot
  // clear it.
  if (!IsEmpty(id)) node->AttrStringSet(XMLName(u"id"), id, true);
  return hr;
}

HRESULT CoElement::ElementsAdd(BSTR _bsNewElementID, BSTR _bsElementType, BSTR _bsElementProps,
                               IVxElement** _ppChildElement, DOUBLE _dblTimeForChange) {
  try {
    if (_ppChildElement) *_ppChildElement = nullptr;
    const bool view = ElementTypeIs(u"view");
    const LPCWSTR type = IsEmpty(_bsElementType) ? u"item" : _bsElementType;
    // Views may be added only to a "view" element; the type is compared ignoring case.
    if (!view && SameI(type, u"view")) return kHrViewMisplaced;
    const bool noAutoId = view || XMLParse::StrListFindI(g_aElementNoAutoIdTypes, type, nullptr);
    ElementPtr child, existing;
    {
      // Covers the choice of the ID and the append, so two threads adding the same type cannot end
      // with the same counter.
      CRWSynchroLock lock(ChildrenLock(), true);
      CComBSTR id;
      HRESULT hr = ChildIdChoose(_bsNewElementID, type, noAutoId, id, existing);
      if (FAILED(hr)) return hr;
      if (existing.IsEmpty()) {
        hr = ChildMake(type, _bsElementProps, id.m_str, child);
        if (FAILED(hr)) return hr;
        // A new child that is to be shown comes into view with the timed show.
        CoElement* node = Raw(child);
        bool found = false;
        // `found` limits this to children whose properties give "show" themselves. With show=true
        // and a time of 2 the child is first stored hidden, and the set back to true then runs as
        // a change of 2, so there is a state to start from.
        if (_dblTimeForChange != 0 && !view && node->ElementBoolGet(u"show", false, &found) && found) {
          node->AttrBoolSet(XMLName(u"show"), false, true);
          // Without a timed show the child is shown at once rather than left hidden.
          if (FAILED(node->ElementBoolSet(CComBSTR(u"show"), TRUE, _dblTimeForChange)))
            node->AttrBoolSet(XMLName(u"show"), true, true);
        }
      }
    }
    // An ID that is already in use means an update: the existing element gets the type and
    // properties, timed if asked, and is returned in place of a new one. This runs after the
    // children lock is released.
    if (!existing.IsEmpty()) {
      const HRESULT hr = Raw(existing)->ElementSet(CComBSTR(_bsElementType), _bsElementProps, _dblTimeForChange);
      if (FAILED(hr)) return hr;
      child = existing;
    }
    return Raw(child)->ElementQuery(_ppChildElement);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::ElementsMediaAdd() { return E_NOTIMPL; }

// ---- IVxPersist ----

HRESULT CoElement::PersistSaveToFile(BSTR, BSTR _bsFileName, BSTR) {
  try {
    if (IsEmpty(_bsFileName)) return E_INVALIDARG;
    CComBSTR xml;
    const HRESULT hr = ElementSaveXML(xml);
    if (FAILED(hr)) return hr;
    return PropsFileWriteReplace(_bsFileName, xml.m_str ? xml.m_str : u"", false, nullptr);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::PersistSaveToString(BSTR, BSTR* _pbsXMLDesc, BSTR) {
  try {
    if (!_pbsXMLDesc) return E_POINTER;
    *_pbsXMLDesc = nullptr;
    return ElementGet(nullptr, _pbsXMLDesc);
  } catch (...) {
    return XMLCaughtResult();
  }
}

HRESULT CoElement::PersistLoad(BSTR, BSTR _bsXMLDescOrFile, BSTR) {
  try {
    if (IsEmpty(_bsXMLDescOrFile)) return E_INVALIDARG;
    // A text that names an existing file is read from it; any other is the XML itself.
    const DWORD attributes = GetFileAttributesW(_bsXMLDescOrFile);
    const bool file = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    // A folder of that name does not count as a file. A path that does not exist is therefore
    // parsed as XML, and the client gets the parser's error rather than "file not found".
    if (!file) return ElementParseXML(_bsXMLDescOrFile);
    std::vector<char16_t> text;
    const HRESULT hr = XMLFileTextRead(_bsXMLDescOrFile, text);
    if (FAILED(hr)) return hr;
    return ElementParseXML(text.data());
  } catch (...) {
    return XMLCaughtResult();
  }
}

// ---- attribute schemes ----

HRESULT CoElement::SchemeResourceLoad(CoElement* target) {
  // Parses the module's scheme straight into `target`. The resource is looked up under the name
  // from the current traits, so SceneModuleEnter has to come first for a scheme registered there.
  if (!target) return E_POINTER;
  const void* bytes = nullptr;
  DWORD size = 0;
  const HRESULT found = ResourceBytesGet(ModuleHandleGet(), kSchemeResourceType, SceneTraitsGet().schemeResource,
                                         &bytes, &size);
  // Both "no such type" and "no such name" are reported as ERROR_FILE_NOT_FOUND, so callers have
  // one code for a module without a scheme.
  if (found == HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND) ||
      found == HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND))
    return kHrNoResource;
  if (FAILED(found) || !bytes) return E_FAIL;
  if (size == 0) return kHrEmptyResource;
  try {
    // Filled with zeros and larger than the number of bytes, so the decoded text is still
    // terminated when each byte becomes one character.
    std::vector<char16_t> text(2 * static_cast<size_t>(size) + 2, 0);
    if (TextToWide(bytes, static_cast<INT>(size), text.data()) < 1) return E_INVALIDARG;
    return target->ParseElement(text.data(), nullptr, false);
  } catch (...) {
    return XMLCaughtResult();
  }
}

ElementPtr CoElement::SchemeGet() {
  ElementPtr scheme;
  // A failed search may leave something in the pointer; releasing it makes "empty" the one sign of
  // "no scheme" that ElementInfoGet tests for.
  if (!SchemeRootFind(scheme)) scheme.Release();
  return scheme;
}

ElementPtr CoElement::AttributeInfoFind(LPCWSTR path, ElementPtr* type) {
  ElementPtr entry;
  if (!AttrInfoFind(path, entry, type)) entry.Release();
  return entry;
}

}  // namespace VxScenes
