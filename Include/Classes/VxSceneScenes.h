// The scene collection of the scene templates (VxSceneImpl2): an object's scenes under text ids,
// in insertion order, found ignoring case, with at most one active scene, which the object draws.
// IVxScenesImpl<Co, IVxScenes> gives the object IVxScenes and its own IVxElements (forwarded to the
// active scene); the work lies in the non-template CVxScenesCore (VxSceneScenes.cpp), which also
// saves the scenes into a document and loads them from one.
//
// Co may hide these hooks:
//   SceneEventHook* ScenesEventHook_I()   where "scene_active_set" goes (none: no events)
//   bool ScenesMixer_I()                  the mixer's default content (true) or the composer's
#pragma once
#include <string>
#include <unordered_set>
#include <vector>

#include "Classes/VxSceneHost.h"
#include "Classes/VxSceneImpl2.h"
#include "Base/VxMaps.h"
#include "Base/VxSynchro.h"

namespace VxScenes {

inline constexpr const char16_t* kSceneActiveSetEvent = u"scene_active_set";
// The most counters tried for a free id; past it a taken id is refused (S_FALSE).
inline constexpr int kSceneIdCounterMax = 0x7fff;

// Rewrites every "src" attribute (any case) of `element` and its descendants against the absolute
// `base` (a URL, a drive path, a network path or a path from the root; otherwise nothing changes):
// relative to it (the common beginning compared with the letter case) or, with `toAbsolute`,
// resolved against its folder; absolute values stay.
void ScenePathsConvert(CoElement* element, LPCWSTR base, bool toAbsolute);
// The mixer's name of the same conversion.
inline void SrcPathsRebase(CoElement* element, LPCWSTR base, bool toRelative) {
  ScenePathsConvert(element, base, !toRelative);
}

// The scene's highlighted element: the element that its "highlight_item" names (none is made).
ElementPtr SceneHighlightGet(CoElement* scene);
// Runs the timed changes of the highlighted element at stream time `t`, returning it in
// `highlighted` (when given); S_FALSE when the scene highlights none.
HRESULT SceneHighlightChangesRun(CoElement* scene, double t, ElementPtr* highlighted = nullptr);

// The last scene of an object: its properties "last_scene.load" (a boolean), "last_scene.save" (a
// number), "last_scene.unicode" and "last_scene.path" (relative to the module file), with the
// defaults of the object's class.
struct SceneLastDefaults {
  bool load;
  int save;
  LPCWSTR path;
};
inline constexpr SceneLastDefaults kMixerLastScene{false, 0, u"..\\..\\Resources\\last-scene-cpu.xml"};
inline constexpr SceneLastDefaults kComposerLastScene{true, 2, u"..\\..\\Resources\\last-scene-gpu.xml"};
// At creation: with "last_scene.load" the file is loaded as "scenes" through `persist` (a missing or
// unreadable file is no error). The result of the load, S_FALSE when nothing was loaded.
HRESULT SceneLastLoad(IVxPersist* persist, const XMLNodePtr& props, const SceneLastDefaults& defaults);
// At close: with "last_scene.save" above 0 the scenes are saved as "scenes" to the file, in UTF-16
// with "last_scene.unicode". The result of the save, S_FALSE when nothing was saved.
HRESULT SceneLastSave(IVxPersist* persist, const XMLNodePtr& props, const SceneLastDefaults& defaults);

class CVxScenesCore {
 public:
  CVxScenesCore();
  virtual ~CVxScenesCore();
  CVxScenesCore(const CVxScenesCore&) = delete;
  CVxScenesCore& operator=(const CVxScenesCore&) = delete;

  // ---- IVxScenes ----
  HRESULT GetCount_(LONG* count);
  HRESULT GetByIndex_(LONG index, BSTR* id, IVxElements** scene);
  HRESULT Get_(BSTR id, IVxElements** scene);
  HRESULT Add_(BSTR descOrPath, BSTR* id, IVxElements** scene);
  HRESULT Remove_(BSTR id);
  HRESULT ActiveGet_(BSTR* id, LONG* index, IVxElements** scene);
  HRESULT ActiveSet_(BSTR id, BSTR params);
  HRESULT ElementGetByPos_(double x, double y, LONG hiddenReturn, IVxElement** element);

  // ---- the object's IVxElements, forwarded to the active scene (S_FALSE without one) ----
  HRESULT ElementsGetCount_(LONG* count);
  HRESULT ElementsGetByIndex_(LONG index, IVxElement** child);
  HRESULT ElementsGetByID_(BSTR id, IVxElement** child);
  HRESULT ElementsAdd_(BSTR id, BSTR type, BSTR props, IVxElement** child, double time);
  HRESULT ElementsMediaAdd_();

  // ---- the object's own operations ----
  // A new reference to the active scene, empty when none.
  ElementPtr ActiveSceneGet_I();
  // Adds a copy of `source` (an empty scene without one) under a unique id: the caller's id, else
  // "scene_000"; a taken id gets "_001", "_002" ... The first scene becomes active. The id of the
  // new scene in `*id`, its IVxElements in `*scene` (each when given). The exclusive lock held.
  HRESULT SceneAdd_I(CoElement* source, BSTR* id, IVxElements** scene);
  // The default content of a new scene: the mixer's "foreground" and "view", or the composer's
  // layers, camera and stub pictures.
  static void SceneDefaultNodesCreate(CoElement* scene, bool mixer);
  // The side effects of `scene` becoming active (its scheme, the event) or being left (the event,
  // the saved selection and ticker states put back).
  virtual HRESULT SceneActivateNotify(CoElement* scene, bool activate);
  // Writes the scenes into `node` ("m_scenes"); `path` (else the parameter "path") is the target
  // file that "src" paths become relative to. S_OK; 0x80070002 when the active scene is not held.
  HRESULT ScenesSave_I(CoElement* node, LPCWSTR path, CoElement* params);
  // Replaces every scene by those of `node`: one scene ("m_scene" or "scene"), or a container of
  // "m_scene" children with "active_scene". `path` (else the parameter "path") is the base of
  // relative "src" paths.
  HRESULT ScenesLoad_I(CoElement* node, LPCWSTR path, CoElement* params);

  // ---- the scene part of the object's persist hooks ----
  // Whether a call with the object name `object` concerns the scenes alone ("scenes", any case).
  static bool ScenesObjectIs(LPCWSTR object);
  // Save for the object name "scenes": the root itself holds the scenes.
  HRESULT ScenesDocumentSave(const ElementPtr& root, LPCWSTR path, const ElementPtr& params);
  // Load for "scenes" or a root named "m_scenes": its child "m_scenes", else the root itself.
  HRESULT ScenesDocumentLoad(const ElementPtr& root, LPCWSTR path, const ElementPtr& params);
  // Whether a load concerns the scenes alone: the object name "scenes" or a root "m_scenes".
  static bool ScenesDocumentIs(LPCWSTR object, const ElementPtr& root);

 protected:
  virtual SceneEventHook* ScenesEventHook() = 0;
  virtual bool ScenesMixer() = 0;

 private:
  // Position of the scene `id` (case ignored), or -1. Under either lock.
  int SceneFind(LPCWSTR id) const;
  int SceneIndexOf(const CoElement* scene) const;
  // Appends the detached element `scene` itself under a unique id (see SceneAdd_I).
  HRESULT SceneAppend(const ElementPtr& scene, BSTR* id, IVxElements** out);
  // The new scene's content of ScenesAdd from its text.
  HRESULT SceneContentLoad(CoElement* scene, LPCWSTR text);
  void SceneEventRaise(CoElement* scene, bool activate);
  // The scene's child for the document: a copy with relative paths, or with `folder` a reference to
  // the file of its own written there.
  ElementPtr SceneChildMake(CoElement* node, int index, LPCWSTR base, LPCWSTR folder, bool unicode);
  // A container child of `node` as the scene to add: the file its "src" names when it has no
  // children, else the child itself, taken out of `node`.
  ElementPtr SceneChildRead(CoElement* node, const ElementPtr& child);
  // Empties the collection; the scenes it held are handed to `dropped`.
  void ScenesDrop(std::vector<ElementPtr>& dropped);

  mutable CRWSynchroLiteRW m_lock;
  CSimpleMap2<CComBSTR, ElementPtr, false> m_scenes;
  ElementPtr m_active;
  std::unordered_set<std::u16string> m_ids;  // the ids in lower case, for the test of a new id
};

template <class Co, class Base = IVxScenes>
class IVxScenesImpl : public Base, public IVxElements, public CVxScenesCore {
 public:
  // ---- hooks Co may hide ----
  SceneEventHook* ScenesEventHook_I() { return nullptr; }
  bool ScenesMixer_I() { return true; }

  // ---- IVxScenes ----
  STDMETHOD(ScenesGetCount)(LONG* _pnCount) override { return GetCount_(_pnCount); }
  STDMETHOD(ScenesGetByIndex)(LONG _nIndex, BSTR* _pbsSceneID, IVxElements** _ppScene) override {
    return GetByIndex_(_nIndex, _pbsSceneID, _ppScene);
  }
  STDMETHOD(ScenesGet)(BSTR _bsSceneID, IVxElements** _ppScene) override { return Get_(_bsSceneID, _ppScene); }
  STDMETHOD(ScenesAdd)(BSTR _bsXMLDescOrPathName, BSTR* _pbsSceneID, IVxElements** _ppScene) override {
    return Add_(_bsXMLDescOrPathName, _pbsSceneID, _ppScene);
  }
  STDMETHOD(ScenesRemove)(BSTR _bsSceneID) override { return Remove_(_bsSceneID); }
  STDMETHOD(ScenesActiveGet)(BSTR* _pbsSceneID, LONG* _pnIndex, IVxElements** _ppScene) override {
    return ActiveGet_(_pbsSceneID, _pnIndex, _ppScene);
  }
  STDMETHOD(ScenesActiveSet)(BSTR _bsSceneID, BSTR _bsParameters) override {
    return ActiveSet_(_bsSceneID, _bsParameters);
  }
  STDMETHOD(ScenesElementGetByPos)(DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bHiddenReturn,
                                   IVxElement** _ppElement) override {
    return ElementGetByPos_(_dblPosX, _dblPosY, _bHiddenReturn, _ppElement);
  }

  // ---- IVxElements of the object ----
  STDMETHOD(ElementsGetCount)(LONG* _pnCount) override { return ElementsGetCount_(_pnCount); }
  STDMETHOD(ElementsGetByIndex)(LONG _nIndex, IVxElement** _ppChildElement) override {
    return ElementsGetByIndex_(_nIndex, _ppChildElement);
  }
  STDMETHOD(ElementsGetByID)(BSTR _bsElementID, IVxElement** _ppChildElement) override {
    return ElementsGetByID_(_bsElementID, _ppChildElement);
  }
  STDMETHOD(ElementsAdd)(BSTR _bsNewElementID, BSTR _bsElementType, BSTR _bsElementProps,
                         IVxElement** _ppChildElement, DOUBLE _dblTimeForChange) override {
    return ElementsAdd_(_bsNewElementID, _bsElementType, _bsElementProps, _ppChildElement, _dblTimeForChange);
  }
  STDMETHOD(ElementsMediaAdd)() override { return ElementsMediaAdd_(); }

 protected:
  SceneEventHook* ScenesEventHook() final { return static_cast<Co*>(this)->ScenesEventHook_I(); }
  bool ScenesMixer() final { return static_cast<Co*>(this)->ScenesMixer_I(); }
};

}  // namespace VxScenes
