// The property interface of the media objects: IVxPropsImpl<T, I> answers IVxProps (or the
// frame-level IQvProps, same ten methods in the same slots) on the object's property tree, whose
// root node is named "m-props". A key is a node path whose last segment names an attribute.
//
// Before a key reaches the tree it may be served elsewhere: the class's redirect hooks may hand
// it to an inner object, and "runtime" / "runtime::..." keys go to the frame factory's properties.
// A few built-in read-only keys describe the module and the process; an empty key is the whole
// tree; "_all_props_" and "_all_nodes_" remove in bulk; option lists come from the tree's
// attribute information scheme.
//
// The template is thin: the work lies in the non-template CVxPropsCore (VxPropsImpl.cpp). T may
// hide these hooks:
//   HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target)  object-level target
//   HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target)  frame-level target
//     S_OK with target.m_pProps set routes the call there (with target's key when it set one);
//     S_OK with only a key set serves that key from this object's own tree, hooks not asked again;
//     `access` is an eVxPropsAccess. Info and option calls ask only the frame-level hook. Hooks
//     do not throw.
//   HRESULT OnSetMProps(BSTR name, BSTR value)   after a successful set, lock released; its result
//                                                is PropsSet's
//   XMLNodePtr PropsNodeGet_I(LPCWSTR path)      the node that counting and enumeration work on
// T may also put its own method in any of the ten slots; PropsOptionSetByIndex and (with
// m_bValuesByPropsGet) PropsGetByIndex call PropsSet and PropsGet through the interface table.
#pragma once
#include <string>

#include "Base/VxMaps.h"
#include "Base/VxSynchro.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// How a key is used, as the redirect hooks are told.
enum eVxPropsAccess : INT {
  eVxPA_Info = -2,  // PropsInfoGet and the option methods
  eVxPA_Enum = -1,  // PropsGetCount, PropsGetByIndex
  eVxPA_Get = 0,
  eVxPA_Set = 1,
  eVxPA_Remove = 2,
};

// Where a call is served instead of this object's tree.
struct CVxPropsTarget {
  CComPtr<IVxProps> m_pProps;  // an IQvProps target is held through its IVxProps part
  CComBSTR m_bsKey;            // the key for the target when m_bKeySet (may be null)
  bool m_bKeySet = false;
  bool m_bResultAsIs = false;  // the target's failures reach the caller (else they read S_FALSE)

  bool KeySet(LPCWSTR key);  // false when out of memory
  BSTR Key(BSTR original) const { return m_bKeySet ? m_bsKey.m_str : original; }
  // What the caller gets of the target's result `hr`.
  HRESULT Answer(HRESULT hr) const { return m_bResultAsIs || SUCCEEDED(hr) ? hr : S_FALSE; }
};

// The frame factory's properties for a "runtime" key ("runtime" alone: null key; "runtime::x": x),
// from `factory` (its IQvProps; with `preferVx` its IVxProps when it has one). False, target
// untouched, for other keys, when the factory or its IQvProps is missing, or out of memory.
bool PropsRuntimeTargetFrom(BSTR key, IUnknown* factory, bool preferVx, CVxPropsTarget& target);
// The same with the process-wide frame factory, asked for only when the key is a runtime key.
bool PropsRuntimeTarget(BSTR key, bool preferVx, CVxPropsTarget& target);
bool PropsKeyIsRuntime(LPCWSTR key);
// A runtime key naming a setting that locates the programs and modules objects start
// ("runtime::__vxserver_path_", "runtime::dll-path", any case): never written or removed through
// an object, so that a client of the object cannot choose what runs.
bool PropsRuntimeKeyIsLocked(LPCWSTR key);

// Copies the root attributes of `source` to `target` through their property interfaces (IVxProps,
// else IQvProps); nodes are not copied, failures are skipped. Always S_OK.
HRESULT PropsCopyToObject(IUnknown* source, IUnknown* target);

// The non-template state and work of IVxPropsImpl.
class CVxPropsCore {
 public:
  CVxPropsCore();
  ~CVxPropsCore();
  CVxPropsCore(const CVxPropsCore&) = delete;
  CVxPropsCore& operator=(const CVxPropsCore&) = delete;

  // The node at `path` (every segment a node, nothing created); the root for a null or empty path.
  XMLNodePtr _GetXMLNode(LPCWSTR path);
  // Makes `_pProps` the root when it is not null (under the write side of the lock); returns the
  // current root.
  XMLNodePtr PropsTreeSet(XMLNodePtr _pProps);
  // Whether `node` has an attribute information scheme (its child "attributes_info"), created when
  // `create`.
  static bool AttributesInfoNodeGet(CoXMLNode* node, bool create = false);
  // The statistics node (created when missing): the path in "object::statistics.extended" when
  // set and not empty, "stat" when that attribute is missing, `name` when it is empty (null `name`:
  // none); an empty path gives the root.
  XMLNodePtr StatNodeGet(LPCWSTR name);

  CRWSynchroLiteRW m_lockProps;          // re-entrant for its holder
  bool m_bValuesByPropsGet = false;      // PropsGetByIndex reads values through PropsGet
  bool m_bReportUnchanged = false;       // PropsSet of the text already held answers S_FALSE
  bool m_bUseInfoScheme = true;          // counting and enumeration follow a node's scheme
  CStrHashMap<bool> m_mapInfoNames;      // names the scheme of the last counted node lists
  XMLNodePtr m_pXMLProps;                // the tree's root, "m-props"

  // The mode a client chooses by reading one of two names ({17F17C04-...} gives 2, {D49A305E-...}
  // gives 3); 0 until then.
  INT PropsModeGet() const { return __atomic_load_n(&m_nPropsMode, __ATOMIC_ACQUIRE); }

 protected:
  // The tree-side halves of the ten methods (forwarding already done). `self` is the object's own
  // interface, for the calls that go through the interface table.
  HRESULT SetLocal(BSTR name, BSTR value, bool& notify);
  HRESULT GetLocal(BSTR name, BSTR* value);
  // GetLocal for a key that names an existing attribute of the tree (not a built-in key): read
  // under the read side of the lock, with shared holds on the nodes the key passes and no
  // reference counted on them. False for any other key, which GetLocal then serves.
  bool GetExisting(BSTR name, BSTR* value);
  // Under the write lock, with the node PropsNodeGet_I gave.
  HRESULT GetCountLocal(const XMLNodePtr& node, LONG* count);
  HRESULT GetByIndexLocal(IVxProps* self, BSTR nodeName, const XMLNodePtr& node, LONG index, BSTR* name,
                          BSTR* value, LONG* isNode);
  HRESULT RemoveLocal(BSTR name);
  HRESULT InfoGetLocal(BSTR name, eVxInfoType type, BSTR* info);
  HRESULT OptionGetCountLocal(BSTR name, LONG* count);
  HRESULT OptionGetByIndexLocal(BSTR name, LONG index, BSTR* value, BSTR* help);
  HRESULT OptionSetByIndexLocal(IVxProps* self, BSTR name, LONG index);
  HRESULT OptionGetLocal(BSTR name, LONG* index, BSTR* value, BSTR* help);
  // Notes the mode a read of `name` chooses.
  void PropsModeNote(LPCWSTR name);
  // A forwarded call's result: failures become S_FALSE.
  static HRESULT Forwarded(HRESULT hr) { return FAILED(hr) ? S_FALSE : hr; }
  // The node of PropsNodeGet_I's default.
  XMLNodePtr NodeGetSafe(LPCWSTR path) noexcept;
  // The object's own settings in its tree: a boolean (`def` when absent), a text (empty when absent),
  // whether the key is set, and a text into `value` with whether the key is set.
  bool BoolSetting(LPCWSTR key, bool def);
  std::u16string TextSetting(LPCWSTR key);
  bool HasSetting(LPCWSTR key);
  bool TextSettingFound(LPCWSTR key, CComBSTR& value);

 private:
  INT m_nPropsMode = 0;
};

template <class T, class I>
class IVxPropsImpl : public I, public CVxPropsCore {
 public:
  // ---- hooks T may hide ----
  HRESULT PropsRedirectVx_I(BSTR, INT, CVxPropsTarget&) { return S_FALSE; }
  HRESULT PropsRedirectQv_I(BSTR, INT, CVxPropsTarget&) { return S_FALSE; }
  HRESULT OnSetMProps(BSTR, BSTR) { return S_OK; }
  XMLNodePtr PropsNodeGet_I(LPCWSTR path) { return NodeGetSafe(path); }

  // ---- IVxProps / IQvProps ----
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override {
    if (PropsRuntimeKeyIsLocked(_bsPropName)) return E_ACCESSDENIED;
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Set, true, target))
      return target.m_pProps->PropsSet(target.Key(_bsPropName), _bsPropValue);
    bool notify = false;
    const HRESULT hr = SetLocal(target.Key(_bsPropName), _bsPropValue, notify);
    if (hr != S_OK || !notify) return hr;
    return Self()->OnSetMProps(target.Key(_bsPropName), _bsPropValue);
  }
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override {
    PropsModeNote(_bsPropName);
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Get, true, target))
      return target.Answer(target.m_pProps->PropsGet(target.Key(_bsPropName), _pbsPropValue));
    return GetLocal(target.Key(_bsPropName), _pbsPropValue);
  }
  STDMETHOD(PropsGetCount)(BSTR _bsNodeName, LONG* _pnCount) override {
    if (!_pnCount) return E_POINTER;
    CVxPropsTarget target;
    if (Route(_bsNodeName, eVxPA_Enum, true, target))
      return target.Answer(target.m_pProps->PropsGetCount(target.Key(_bsNodeName), _pnCount));
    CRWSynchroLock lock(m_lockProps, true);
    return GetCountLocal(Self()->PropsNodeGet_I(target.Key(_bsNodeName)), _pnCount);
  }
  STDMETHOD(PropsGetByIndex)(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                             LONG* _pbNode) override {
    CVxPropsTarget target;
    if (Route(_bsNodeName, eVxPA_Enum, true, target))
      return target.Answer(target.m_pProps->PropsGetByIndex(target.Key(_bsNodeName), _nIndex, _pbsPropName,
                                                         _pbsPropValue, _pbNode));
    CRWSynchroLock lock(m_lockProps, true);
    if (_pbNode) *_pbNode = 0;
    return GetByIndexLocal(Own(), target.Key(_bsNodeName), Self()->PropsNodeGet_I(target.Key(_bsNodeName)), _nIndex, _pbsPropName,
                           _pbsPropValue, _pbNode);
  }
  STDMETHOD(PropsRemove)(BSTR _bsPropName) override {
    if (!_bsPropName || !*_bsPropName) return E_INVALIDARG;
    if (PropsRuntimeKeyIsLocked(_bsPropName)) return E_ACCESSDENIED;
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Remove, true, target))
      return target.Answer(target.m_pProps->PropsRemove(target.Key(_bsPropName)));
    return RemoveLocal(target.Key(_bsPropName));
  }
  STDMETHOD(PropsInfoGet)(BSTR _bsPropName, eVxInfoType _eType, BSTR* _pbsInfo) override {
    if (!_bsPropName || !*_bsPropName) return E_INVALIDARG;
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Info, false, target))
      return target.Answer(target.m_pProps->PropsInfoGet(target.Key(_bsPropName), _eType, _pbsInfo));
    return InfoGetLocal(target.Key(_bsPropName), _eType, _pbsInfo);
  }
  STDMETHOD(PropsOptionGetCount)(BSTR _bsPropName, LONG* _pnOptionCount) override {
    if (!_pnOptionCount) return E_POINTER;
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Info, false, target))
      return target.Answer(target.m_pProps->PropsOptionGetCount(target.Key(_bsPropName), _pnOptionCount));
    return OptionGetCountLocal(target.Key(_bsPropName), _pnOptionCount);
  }
  STDMETHOD(PropsOptionGetByIndex)(BSTR _bsPropName, LONG _nOptionIdx, BSTR* _pbsOptionValue,
                                   BSTR* _pbsHelp) override {
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Info, false, target))
      return target.Answer(target.m_pProps->PropsOptionGetByIndex(target.Key(_bsPropName), _nOptionIdx,
                                                               _pbsOptionValue, _pbsHelp));
    return OptionGetByIndexLocal(target.Key(_bsPropName), _nOptionIdx, _pbsOptionValue, _pbsHelp);
  }
  STDMETHOD(PropsOptionSetByIndex)(BSTR _bsPropName, LONG _nOptionInx) override {
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Info, false, target))
      return target.Answer(target.m_pProps->PropsOptionSetByIndex(target.Key(_bsPropName), _nOptionInx));
    return OptionSetByIndexLocal(Own(), target.Key(_bsPropName), _nOptionInx);
  }
  STDMETHOD(PropsOptionGet)(BSTR _bsPropName, LONG* _pnOptionIdx, BSTR* _pbsOptionValue, BSTR* _pbsHelp) override {
    if (_pnOptionIdx) *_pnOptionIdx = -1;
    CVxPropsTarget target;
    if (Route(_bsPropName, eVxPA_Info, false, target))
      return target.Answer(
          target.m_pProps->PropsOptionGet(target.Key(_bsPropName), _pnOptionIdx, _pbsOptionValue, _pbsHelp));
    return OptionGetLocal(target.Key(_bsPropName), _pnOptionIdx, _pbsOptionValue, _pbsHelp);
  }

 protected:
  T* Self() { return static_cast<T*>(this); }
  // The object's own interface: calls through it reach the methods T put in the slots.
  IVxProps* Own() { return static_cast<I*>(this); }

  // The target that serves `key` instead of the tree: the class's hooks (the object-level one only
  // when `vxHook`), then the frame factory for runtime keys. No hook runs for an empty key.
  bool Route(BSTR key, INT access, bool vxHook, CVxPropsTarget& target) {
    if (!key || !*key) return false;
    if (vxHook && Self()->PropsRedirectVx_I(key, access, target) == S_OK) {
      if (target.m_pProps) return true;
      if (target.m_bKeySet) return false;
    }
    target = CVxPropsTarget();
    if (Self()->PropsRedirectQv_I(key, access, target) == S_OK) {
      if (target.m_pProps) return true;
      if (target.m_bKeySet) return false;
    }
    target = CVxPropsTarget();
    return PropsRuntimeTarget(key, access != eVxPA_Info, target);
  }
};
