// Test objects of the scene collection: a bare collection whose events a recording hook keeps, and a
// small host object as the mixer holds its scenes: the collection, the persist template with the
// mixer's scene hooks for the object name "scenes", an event channel and the last scene at
// creation and close.
#pragma once
#include <string>
#include <vector>

#include "Classes/VxObjectShell.h"
#include "Classes/VxPersist.h"
#include "Classes/VxSceneScenes.h"
#include "Devices/VxPropsImpl.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "atlcom.h"
#include "support/Support.h"

namespace scene_test {

using namespace VxScenes;

inline std::u16string Str(BSTR text) { return text ? std::u16string(text) : u"(null)"; }

// Keeps every event it is asked to raise as "channel/name/param".
class EventLog : public SceneEventHook {
 public:
  LPCWSTR EventChannel() override { return u"scenes-1"; }
  IUnknown* EventObject() override { return nullptr; }
  bool EventSync() override { return true; }
  HRESULT EventFire(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown*, bool) override {
    events.push_back(std::u16string(channel) + u"/" + name + u"/" + param);
    return S_OK;
  }
  std::vector<std::u16string> events;
};

// A collection on its own, starting empty.
class BareScenes : public CVxScenesCore {
 public:
  EventLog log;

 protected:
  SceneEventHook* ScenesEventHook() override { return &log; }
  bool ScenesMixer() override { return true; }
};

// ---- the host object ----

class ATL_NO_VTABLE CSceneHost : public CComObjectRootEx<CComMultiThreadModel>,
                                 public IVxPropsImpl<CSceneHost, IVxProps>,
                                 public IVxObjectImpl<CSceneHost>,
                                 public IVxPersistImpl<CSceneHost, ElementPtr>,
                                 public IVxScenesImpl<CSceneHost, IVxScenes>,
                                 public SceneEventHook {
 public:
  BEGIN_COM_MAP(CSceneHost)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IVxScenes)
  COM_INTERFACE_ENTRY(IVxElements)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  // Properties the next host starts with (an attribute line), as a registry would give them.
  static std::u16string& CreationProps() {
    static std::u16string props;
    return props;
  }

  HRESULT FinalConstruct() {
    if (!CreationProps().empty()) {
      XMLParse::XMLHeld<CoXMLNode> props(m_pXMLProps);
      static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(props.get())
          ->AttributesMultipleSet(CreationProps().c_str(), nullptr, false, eVxUT_Update, true);
    }
    m_hrLastLoad = SceneLastLoad(this, m_pXMLProps, kMixerLastScene);
    if (ActiveSceneGet_I().IsEmpty()) ScenesAdd(nullptr, nullptr, nullptr);
    return S_OK;
  }

  // ---- the shell's hooks ----
  HRESULT OnObjectStart(IUnknown*, BSTR*, eVxState*) { return S_OK; }
  HRESULT OnObjectClose() {
    m_hrLastSave = SceneLastSave(this, m_pXMLProps, kMixerLastScene);
    return S_OK;
  }
  LPCWSTR ObjectClassName_I() { return u"CSceneHost"; }

  // ---- the mixer's scene hooks of the persist template ----
  HRESULT PersistSave_I(LPCWSTR object, const ElementPtr& root, LPCWSTR path, const ElementPtr& param) {
    if (ScenesObjectIs(object)) return ScenesDocumentSave(root, path, param);
    const ElementPtr scenes = root.Peek()->ElementNodeGet(u"m_scenes", true);
    ScenesSave_I(scenes.Peek(), path, param.Peek());
    return S_OK;
  }
  HRESULT PersistLoad_I(LPCWSTR object, const ElementPtr& root, LPCWSTR path, const ElementPtr& param) {
    if (ScenesDocumentIs(object, root)) return ScenesDocumentLoad(root, path, param);
    const ElementPtr scenes = root.Peek()->ElementNodeGet(u"m_scenes", false);
    if (!scenes.IsEmpty()) ScenesLoad_I(scenes.Peek(), path, param.Peek());
    return S_OK;
  }

  // ---- the scenes' events go to the object's event channel ----
  SceneEventHook* ScenesEventHook_I() { return this; }
  LPCWSTR EventChannel() override { return u"scene-host"; }
  IUnknown* EventObject() override { return GetUnknown(); }
  bool EventSync() override { return EventsSettingRead(u"on_event.sync", false); }
  HRESULT EventFire(LPCWSTR channel, LPCWSTR name, LPCWSTR param, IUnknown* object, bool sync) override {
    return Events_OnEvent(channel, name, param, object, sync);
  }

  HRESULT Set(const char16_t* key, const char16_t* value) { return PropsSet(CComBSTR(key), CComBSTR(value)); }

  HRESULT m_hrLastLoad = E_PENDING;
  HRESULT m_hrLastSave = E_PENDING;
};

inline CComPtr<CComObject<CSceneHost>> MakeHost(const std::u16string& props = u"") {
  CSceneHost::CreationProps() = props;
  CComObject<CSceneHost>* host = nullptr;
  CComObject<CSceneHost>::CreateInstance(&host);
  CSceneHost::CreationProps().clear();
  return CComPtr<CComObject<CSceneHost>>(host);
}

}  // namespace scene_test
