// Scene elements: the element tree that the mixer and the composer draw. An element is the property
// node template instantiated a second time, for CoElement (ID attribute "id", the reserved child
// names of the change and text nodes, the text content types), with the element interfaces
// IVxElement, IVxElements and IVxPersist over it. Clients reach elements only through those
// interfaces; the scene code inside the module calls the operations of IVxElementImpl.
//
// The timed changes, show and hide, selection and views live in VxSceneVerbs.cpp.
//
// What differs between the mixer's and the composer's elements is one choice of SceneModuleTraits,
// made once by the module (the mixer's until one is made).
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <string>

#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "XML/XMLNodeEx.h"
#include "atlcom.h"

struct GLRect;

namespace VxScenes {

class CoElement;

// Holds one reference to an element; empty by default; equality compares object identity.
class ElementPtr : public CAutoObj<CoElement> {
 public:
  ElementPtr() = default;
  ElementPtr(CoElement* element) : CAutoObj<CoElement>(element) {}
  explicit ElementPtr(CAutoObjAdopt<CoElement> adopted) : CAutoObj<CoElement>(adopted) {}
  ElementPtr(const ElementPtr&) = default;
  ElementPtr& operator=(const ElementPtr&) = default;
  bool operator==(const ElementPtr& other) const { return IsEqualObject(other); }
};

// One attribute name with the text it stands for (a default, or a value of a state).
using SceneAttrDefault = XMLParse::XMLAttrDefault;

// How a change of "show" prepares its effect (CoElement::ElementShowHideBegin).
enum class eShowHideRule {
  // An empty effect answers 0, "node_hide" leaves out "add" and "vary", and a nested show starts
  // the element's own change at once (its children wait for the delay).
  Mixer,
  // An empty effect answers +1 or -1, "node_hide" keeps the motion nodes, and a nested show delays
  // the element's own change as well.
  Composer,
};

// How an element's value is set (CoElement::ElementDescriptionApply).
enum class eValueSetRule {
  // Without a name the value replaces the content, children removed first when the clear flag is
  // set; a value that does not parse (empty, or plain text) gives E_INVALIDARG, anything else 0.
  Mixer,
  // Without a name an empty value clears the element and plain text becomes its text content; the
  // clear flag drops the attached objects; E_INVALIDARG also when an attribute list applies nothing.
  Composer,
};

// What the module that holds the scene code chooses.
struct SceneModuleTraits {
  LPCWSTR module;                      // "mixer" or "composer", for the log
  WORD schemeResource;                 // XML resource of the attribute scheme
  const SceneAttrDefault* animatable;  // the attributes a timed change animates, with their defaults
  size_t animatableCount;
  const SceneAttrDefault* selected;    // the values of the default selected state
  size_t selectedCount;
  // The element's absolute position in output pixels (IVxElement::ElementAbsolutePosGet and Set);
  // null where the module records no drawn rectangles (E_NOTIMPL).
  HRESULT (*absolutePosGet)(CoElement* element, double* x, double* y, double* width, double* height);
  HRESULT (*absolutePosSet)(CoElement* element, double x, double y, double width, double height);
  eShowHideRule showHide;
  eValueSetRule valueSet;
};
extern const SceneModuleTraits kMixerSceneTraits;
extern const SceneModuleTraits kComposerSceneTraits;
// The module's choice; set as the module starts, before any scene exists.
const SceneModuleTraits& SceneTraitsGet();
void SceneTraitsSet(const SceneModuleTraits& traits);

// The module's choice with its attribute scheme, `size` bytes of XML that live as long as the
// module, entered as the module's resource; once, as the module starts.
void SceneModuleEnter(const SceneModuleTraits& traits, const void* scheme, DWORD size);

// Resource type and number of the attribute scheme.
inline constexpr const char16_t* kSchemeResourceType = u"XML";
inline constexpr WORD kSchemeResourceId = 201;

// The name tables the element code tests (compared ignoring case), null-terminated.
extern const LPCWSTR g_aElementReservedNames[15];  // the reserved child names, "attributes_info" first
extern const LPCWSTR g_aElementTextTypes[4];        // "text", "crawl", "roll"
extern const LPCWSTR g_aElementContentTypes[9];     // the content types
extern const LPCWSTR g_aElementTextStyles[11];      // the text style attributes
extern const LPCWSTR g_aElementNoAutoIdTypes[10];   // types that get no automatic ID
extern const LPCWSTR g_aElementDrawableTypes[15];   // drawable element types

// Whether `type` is a ticker item type ("loaded_item", "ticker_item", alone or followed by "." and
// a subtype; case ignored).
bool IsTickerItemType(LPCWSTR type);
// Whether the description names a file rather than holding text: a URL (a scheme, ":" and "//"),
// a drive letter with ":" and a slash, or two backslashes and a name character.
bool IsFileDescription(LPCWSTR text);
// The text a timed change writes for a number: "%f" with trailing zeros removed down to one
// decimal ("2.5", "2.0").
std::u16string ElementDoubleText(double value);
// An id made of a base and a counter of at least three digits ("video_000", "scene_012").
std::u16string IdWithCounter(const std::u16string& base, int counter);

// The element operations of the scene code on top of the node template.
template <class T>
class IVxElementImpl : public XMLParse::XMLNodeImpl<T, ElementPtr> {
 public:
  using Node = XMLParse::XMLNodeImpl<T, ElementPtr>;

  // The element at `path` below this one (this one for an empty path), created when asked; empty
  // when absent and not created.
  ElementPtr ElementNodeGet(LPCWSTR path, bool create);
  bool ElementBoolGet(LPCWSTR path, bool def, bool* found = nullptr);
  double ElementDoubleGet(LPCWSTR path, double def, bool* found = nullptr);
  // The text (null when absent or empty) in `out`.
  BSTR ElementStringGet(LPCWSTR path, CComBSTR& out, bool* found = nullptr);
  bool ElementHasAttribute(LPCWSTR path);
  // The element's type: the name it had before it took an ID, else its name ("" for a text node).
  void ElementTypeGet(CComBSTR& type);
  bool ElementTypeIs(LPCWSTR type);
  // Whether the type is in a null-terminated table (case ignored).
  bool ElementTypeIn(const LPCWSTR* types);
  // Gives the element a type: the kept name once it holds an ID, else its name.
  void ElementTypeSet(LPCWSTR type);
  // The child at `index` in child order, the last child for an index out of range.
  ElementPtr ElementChildAt(int index);
  // A new empty element named `name` (parent link only; the parent's children do not change).
  static ElementPtr ElementCreate(LPCWSTR name, T* parent, LPCWSTR idAttribute = nullptr);
  // The parent, or with a type the nearest ancestor of that type.
  ElementPtr ElementAncestorGet(LPCWSTR type);
  // Names of the ancestors below the root and of the element, joined by "::".
  void ElementPathGet(CComBSTR& path);
  bool ElementSetByPath(LPCWSTR path, LPCWSTR value, bool create);
  bool ElementSetByPath(LPCWSTR path, INT value, bool create);
  bool ElementSetByPath(LPCWSTR path, double value, bool create);
  bool ElementSetByPath(LPCWSTR path, float value, bool create);
  bool ElementSetByPath(LPCWSTR path, bool value, bool create);
  // The element attached under `name`, or empty.
  ElementPtr ElementObjectGet(LPCWSTR name);
  // Attaches `object` to the element and all its descendants; how many took it.
  int ElementObjectSetAll(LPCWSTR name, const ElementPtr& object);
  // Removes the attached object `name` (all for null) from the element and all its descendants.
  void ElementObjectsRemove(LPCWSTR name);
  // Copies typed attributes of `source` onto `target` (eVxUT_AddNew, eVxUT_Update or
  // eVxUT_ClearDest), limited to `include` and without `exclude` (null-terminated lists), and the
  // children named in `children` recursively (an empty list: all); the source's ID becomes the
  // target's "id". The number copied; -1 without target or onto itself.
  static int ElementCopyAttributes(T* source, T* target, eVxUpdateType mode, const LPCWSTR* include = nullptr,
                                   const LPCWSTR* exclude = nullptr, const LPCWSTR* children = nullptr);
  HRESULT ElementSaveXML(CComBSTR& xml);
  // Parses XML text, or the file a description names, into the element; a failure changes nothing.
  HRESULT ElementLoadXML(LPCWSTR textOrFile);
  // The same for XML text only.
  HRESULT ElementParseXML(LPCWSTR text);

 protected:
  // Calls `visit` on the element and each element below it (text nodes passed over), walked with an
  // explicit list so that the subtree's depth costs no stack.
  template <class F>
  void ElementSubtreeVisit(const F& visit);
  // The element's element children (neither text nor reserved), in child order.
  std::vector<ElementPtr> ElementChildren();
};

// Private identifier through which an element answers its own object.
CORVANE_GUID(IID_CoElementSelf, "5C7E2A41-93B8-4D26-A1F0-6B3D8E4C2F95");

// The element class. Its reference count is atomic; the node's own locks guard its state.
class CoElement : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                  public CComCoClass<CoElement, &GUID_NULL>,
                  public IVxElementImpl<CoElement>,
                  public XMLParse::IVxAttributesImpl<CoElement, ElementPtr, IVxElement>,
                  public IVxElements,
                  public IVxPersist {
 public:
  BEGIN_COM_MAP(CoElement)
  COM_INTERFACE_ENTRY(IVxElement)
  COM_INTERFACE_ENTRY(IVxAttributes)
  COM_INTERFACE_ENTRY(IVxElements)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY_FUNC(IID_CoElementSelf, 0, XMLParse::NodeSelfQuery<CoElement>)
  END_COM_MAP()

  static const XMLParse::XMLNodeConfig& NodeConfig();

  void FinalRelease();
  ULONG InternalRelease();
  ~CoElement();

  // The element object behind an interface pointer of an element of this module, or null (no
  // reference taken).
  static CoElement* FromUnknown(IUnknown* object) {
    return XMLParse::NodeSelfOf<CoElement>(object, IID_CoElementSelf);
  }
  // The element as IVxElement with a new reference in `*out` (nothing for a null `out`).
  HRESULT ElementQuery(IVxElement** out);

  // IVxAttributes, where an element differs from a property node.
  STDMETHOD(AttributesGetCount)(LONG* _pnCount) override;
  STDMETHOD(AttributesGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsValue) override;
  STDMETHOD(AttributesRemove)(BSTR _bsName) override;
  STDMETHOD(AttributesSave)(BSTR* _pbsAttributesList) override;
  STDMETHOD(AttributesInfoGetByIndex)(LONG _nIndex, BSTR* _pbsName) override;

  // IVxElement, slots 24 to 39.
  STDMETHOD(ElementParentGet)(IVxElement** _ppParent) override;
  STDMETHOD(ElementParentSet)(IVxElement* _pParent) override;
  STDMETHOD(ElementBoolSet)(BSTR _bsAttributeName, LONG _bValue, DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementDoubleSet)(BSTR _bsAttributeName, DOUBLE _dblValue, DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementStringSet)(BSTR _bsAttributeName, BSTR _bsValue, DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementMultipleSet)(BSTR _bsAttributesList, DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementSet)(BSTR _bsElementType, BSTR _bsXMLDescription, DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementMediaSet)() override;
  STDMETHOD(ElementTypeGet)(BSTR* _pbsElementType) override;
  STDMETHOD(ElementGet)(BSTR* _pbsElementType, BSTR* _pbsXMLDescription) override;
  STDMETHOD(ElementReorder)(LONG _nAddIndex) override;
  STDMETHOD(ElementInvoke)(BSTR _bsCommand, BSTR _bsParam, DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementDetach)(DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementAbsolutePosGet)(DOUBLE* _pdblXPos, DOUBLE* _pdblYPos, DOUBLE* _pdblWidth,
                                   DOUBLE* _pdblHeight) override;
  STDMETHOD(ElementAbsolutePosSet)(DOUBLE _dblXPos, DOUBLE _dblYPos, DOUBLE _dblWidth, DOUBLE _dblHeight) override;
  STDMETHOD(ElementInfoGet)(BSTR _bsInfoType, BSTR* _pbsDecription) override;
  using IVxElementImpl<CoElement>::ElementTypeGet;

  // IVxElements.
  STDMETHOD(ElementsGetCount)(LONG* _pnCount) override;
  STDMETHOD(ElementsGetByIndex)(LONG _nIndex, IVxElement** _ppChildElement) override;
  STDMETHOD(ElementsGetByID)(BSTR _bsElementID, IVxElement** _ppChildElement) override;
  STDMETHOD(ElementsAdd)(BSTR _bsNewElementID, BSTR _bsElementType, BSTR _bsElementProps,
                         IVxElement** _ppChildElement, DOUBLE _dblTimeForChange) override;
  STDMETHOD(ElementsMediaAdd)() override;

  // IVxPersist: the element's subtree as XML.
  STDMETHOD(PersistSaveToFile)(BSTR _bsObject, BSTR _bsFileName, BSTR _bsSaveParam) override;
  STDMETHOD(PersistSaveToString)(BSTR _bsObject, BSTR* _pbsXMLDesc, BSTR _bsSaveParam) override;
  STDMETHOD(PersistLoad)(BSTR _bsObject, BSTR _bsXMLDescOrFile, BSTR _bsLoadParam) override;

  // ---- attribute schemes ----
  // Loads the module's scheme resource into `target`. S_OK; 0x80070002 without the resource,
  // E_FAIL when it cannot be loaded, 0x800703EE when it is empty, E_INVALIDARG when its bytes are
  // no text, the parser's error otherwise.
  static HRESULT SchemeResourceLoad(CoElement* target);
  // The nearest scheme attached as "attributes_info", from this element up; empty for none.
  ElementPtr SchemeGet();
  // The definition of the attribute `path`; with `type`, the type definition where the search
  // stood. Empty when there is none.
  ElementPtr AttributeInfoFind(LPCWSTR path, ElementPtr* type = nullptr);

 private:

  // ---- the steps of the interface methods ----
  // The attributes of the reserved child nodes that exist ("on_show" ... "i"), in table order.
  std::vector<ElementPtr> ReservedChildren();
  // Whether a setter with this time writes through a timed change.
  bool SetIsTimed(LPCWSTR name, double time, bool anyTimeOnContent);
  // A setter's two ways: the timed change to `text`, or `direct`.
  template <class Direct>
  HRESULT SetTimedOr(LPCWSTR name, LPCWSTR text, double time, bool anyTimeOnContent, const Direct& direct);
  // ElementsAdd steps: the ID of a new child (empty: none), and the child made from the props.
  HRESULT ChildIdChoose(LPCWSTR id, LPCWSTR type, bool noAutoId, CComBSTR& chosen, ElementPtr& existing);
  HRESULT ChildMake(LPCWSTR type, LPCWSTR props, LPCWSTR id, ElementPtr& child);
  // Applies a description (file, XML text or attribute list) to a new child.
  HRESULT PropsApply(LPCWSTR props);
  // ElementSet with time 0: a description that is XML or a file, "simple_text", an attribute list.
  HRESULT DescriptionLoad(LPCWSTR type, LPCWSTR description);
  HRESULT SimpleTextSet(LPCWSTR text);
  HRESULT AttributeListApply(LPCWSTR type, LPCWSTR list);
  // The attached objects that depend on the attributes `names` (the prepared text, or all of the
  // subtree for "src") are dropped on an element of a content type.
  void DependentObjectsDrop(const std::vector<std::u16string>& names);
  // Takes the element out of its parent's children and clears the link.
  void LeaveParent();
  // Whether `node` is this element or lies below it.
  bool Contains(CoElement* node);
  // Whether `node` lies in the tree of this element's topmost ancestor.
  bool TreeHolds(CoElement* node);

  // ---- timed changes, selection and views (VxSceneVerbs.cpp) ----
  // A timed change of the attribute `name` to `value`, or (null name) of the whole element to the
  // description `value`, over `time` seconds after `delay`. `extra` receives the time its show or
  // hide takes before changes that depend on it start.
  HRESULT ElementChangeSet(LPCWSTR name, LPCWSTR value, double time, double delay, double* extra = nullptr);
  // ElementInvoke's commands: "select" and the commands of views.
  HRESULT ElementCommandInvoke(LPCWSTR command, LPCWSTR param, double time);
  // A description with a time: the old content fades out in an attached copy ("clone"), the new
  // one fades in after it.
  HRESULT DescriptionCrossFade(LPCWSTR description, double time, double delay);
  // A new description applied at once, the clear flag set and the attached objects dropped.
  HRESULT DescriptionReplace(LPCWSTR description);
  // Loads XML or applies an attribute list; E_INVALIDARG for anything else, or for XML that does
  // not parse; `listMustApply`: also for a list that sets nothing.
  HRESULT DescriptionParse(LPCWSTR text, bool listMustApply);
  // Makes "node_hide" from the element's attributes, with its "add" and "vary" nodes when
  // `keepMotion`; null when it cannot be made.
  CoElement* HideValuesPrepare(bool keepMotion);
  // Attaches the objects `names` of `from` and its descendants to `to` and its descendants, node by
  // node in the same positions.
  static void ObjectsShareByPosition(CoElement* from, CoElement* to, const LPCWSTR* names);
  // Writes the values of a list's child nodes into the element's nodes at once (see the source).
  void MergeChildrenAtOnce(CoElement* values);
  HRESULT ElementSelect(LPCWSTR param, double time);
  // Deselects every other element of the scene that is selected.
  void OthersDeselect(double time);
  HRESULT ViewInvoke(LPCWSTR param, double time);

  // The view steps of a scene root: pending steps (paths of views), the duration of one step, the
  // parameter of the invocation, and the lock that guards them and that the drawing holds while it
  // draws a frame of the scene. Made on first use (only scene roots use them).
  struct ViewSteps {
    CComAutoCriticalSection lock;
    std::deque<std::u16string> queue;
    double duration = 0;
    std::u16string param;
  };
  ViewSteps& ViewStepsHeld();
  std::atomic<ViewSteps*> m_pViewSteps{nullptr};

 public:
  // ---- what the drawing calls each frame (VxSceneVerbs.cpp) ----
  // The value of the attribute `name` the drawing uses at stream time `t` (`def` when absent): the
  // running change's value, moved on by "add" at `rate` frames a second (within `wrap` when not 0)
  // and oscillated by "vary".
  double ElementValueAt(LPCWSTR name, double def, double t, double wrap, double rate);
  // The position of the change whose record is `record` (null: the element's own) at `t`
  // (negative: the last evaluated time); above 1 once it has ended.
  double ElementChangePos(CoElement* record, double t);
  // Advances the element's own change to `t`: Ended (its records dropped), Running (position in
  // `pos`) or None.
  XMLParse::eChangeState ElementChangeProgress(double t, double* pos = nullptr);
  // The same over the element and its drawable descendants: Running while any change runs.
  XMLParse::eChangeState ElementChangesUpdate(double t);
  // Whether the drawing shows the element: "show" (default true), or a running change began from a
  // shown state (it is still fading out).
  bool ElementIsShown();
  // Starts a change to the attributes of `values` over `time` after `delay` (applied at once for a
  // time that is not positive); `extra` as for ElementChangeSet.
  HRESULT ElementChangeBegin(CoElement* values, double time, double delay, double* extra = nullptr);
  // The show or hide effect of a change whose record is `record` (the element holds the new
  // state): +1 showing, -1 hiding, 0 when "show" does not change (by the mixer's rule also for an
  // empty effect, which applies at once); `extra` the effect's time.
  int ElementShowHideBegin(CoElement* record, double time, double delay, double* extra);
  // Applies a description keeping the element's ID: with `name` that attribute = `text`; else an
  // attribute list is applied, XML is loaded, and the module's rule (eValueSetRule) decides empty
  // and plain text and what `clear` clears. E_INVALIDARG when the text does not parse.
  HRESULT ElementDescriptionApply(LPCWSTR name, LPCWSTR text, bool clear);
  // Applies this view to the scene `root`: each child's values to its "target_id" element, then the
  // `param` pairs, over `time`. 0x8007007B when this is not a view.
  HRESULT ViewApply(CoElement* root, LPCWSTR param, double time);
  // On a scene root: applies the next queued view step that resolves. S_FALSE.
  HRESULT ViewStepNext();
  // On a scene root: the lock of its view steps.
  CComAutoCriticalSection& StepLock();
};

extern template class IVxElementImpl<CoElement>;

}  // namespace VxScenes

namespace XMLParse {
extern template class XMLNodeImpl<VxScenes::CoElement, VxScenes::ElementPtr>;
extern template class IVxAttributesImpl<VxScenes::CoElement, VxScenes::ElementPtr, IVxElement>;
}  // namespace XMLParse
