// IVxDevice of an object that plays out through devices, in two modes.
//
// IVxDeviceBase<T, I> keeps a device tree of its own (root "m-device", one node per device type
// found by the type text as a property path, one child per device with its `name`; the type
// node's `name` is the chosen device) for objects that output without a frame-level renderer.
// T gives
//   HRESULT FillDevices()                                  refreshes the tree
//   HRESULT OnDeviceSet(BSTR type, const XMLNodePtr& node) applies a chosen device
//   HRESULT DeviceShowPropsProvider_I()                    DeviceShowProps in this mode
//
// IVxDeviceBaseSwitch<T, I, Base> answers IVxDevice on an inner frame-level renderer when T has
// one (T::DeviceInner_I(), a counted IQvDevice, null for none) and falls back to Base otherwise.
// A type text names a device type ("renderer", "audio", "ext_audio.N", ...) or, for anything
// else, an option property of the inner renderer (one leading "renderer::", "video::" or
// "mask::" removed).
#pragma once
#include "Base/VxSynchro.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// The device type of a type text, eQvDT_All (19) when it names none. `option` receives the option
// name then; `isMask` tells whether the text is "mask".
eQvDeviceType DeviceTypeFromName(LPCWSTR type, CComBSTR* option = nullptr, bool* isMask = nullptr);

// The frame-level path of the switch: every call works on the inner renderer and its IQvProps.
namespace VxDeviceSwitch {
HRESULT GetCount(IQvDevice* inner, LONG types, BSTR type, LONG* count);
// `inner` may be null for "mask" (no device, no options).
HRESULT GetByIndex(IQvDevice* inner, LONG types, BSTR type, LONG index, BSTR* name, BSTR* description);
HRESULT Set(IQvDevice* inner, BSTR type, BSTR name, BSTR param);
HRESULT Get(IQvDevice* inner, BSTR type, BSTR* name, BSTR* param, LONG* index);
}  // namespace VxDeviceSwitch

// The device tree of the provider mode.
class CVxDeviceTreeCore {
 public:
  CVxDeviceTreeCore();
  virtual ~CVxDeviceTreeCore() = default;
  CVxDeviceTreeCore(const CVxDeviceTreeCore&) = delete;
  CVxDeviceTreeCore& operator=(const CVxDeviceTreeCore&) = delete;

  HRESULT DeviceGetCount_(LONG types, BSTR type, LONG* count);
  HRESULT DeviceGetByIndex_(LONG types, BSTR type, LONG index, BSTR* name, BSTR* description);
  HRESULT DeviceSet_(BSTR type, BSTR name, BSTR param);
  HRESULT DeviceGet_(BSTR type, BSTR* name, BSTR* param, LONG* index);

  // The root "m-device"; the owner fills it under FillDevices.
  XMLNodePtr DeviceTree() { return m_root; }

 protected:
  virtual HRESULT DeviceHostFill() = 0;
  virtual HRESULT DeviceHostSet(BSTR type, const XMLNodePtr& node) = 0;

 private:
  XMLNodePtr TypeNode(LPCWSTR type);
  // The chosen device of a type node; a stale choice is removed.
  XMLNodePtr Chosen(const XMLNodePtr& typeNode);

  CRWSynchroLiteRW m_lockTree;
  XMLNodePtr m_root;
};

template <class T, class I = IVxDevice>
class IVxDeviceBase : public I, public CVxDeviceTreeCore {
 public:
  HRESULT DeviceShowPropsProvider_I() { return E_NOTIMPL; }

  STDMETHOD(DeviceGetCount)(LONG _bTypes, BSTR _bsType, LONG* _pnCount) override {
    return DeviceGetCount_(_bTypes, _bsType, _pnCount);
  }
  STDMETHOD(DeviceGetByIndex)(LONG _bTypes, BSTR _bsType, LONG _nIndex, BSTR* _pbsNameOrType,
                              BSTR* _pbsDescription) override {
    return DeviceGetByIndex_(_bTypes, _bsType, _nIndex, _pbsNameOrType, _pbsDescription);
  }
  STDMETHOD(DeviceSet)(BSTR _bsType, BSTR _bsName, BSTR _bsParam) override { return DeviceSet_(_bsType, _bsName, _bsParam); }
  STDMETHOD(DeviceGet)(BSTR _bsType, BSTR* _pbsName, BSTR* _pbsParam, LONG* _pnIndex) override {
    return DeviceGet_(_bsType, _pbsName, _pbsParam, _pnIndex);
  }
  STDMETHOD(DeviceShowProps)(BSTR, BSTR, LONGLONG) override { return static_cast<T*>(this)->DeviceShowPropsProvider_I(); }

 protected:
  HRESULT DeviceHostFill() final { return static_cast<T*>(this)->FillDevices(); }
  HRESULT DeviceHostSet(BSTR type, const XMLNodePtr& node) final { return static_cast<T*>(this)->OnDeviceSet(type, node); }
};

template <class T, class I = IVxDevice, class Base = IVxDeviceBase<T, I>>
class IVxDeviceBaseSwitch : public Base {
 public:
  STDMETHOD(DeviceGetCount)(LONG _bTypes, BSTR _bsType, LONG* _pnCount) override {
    const CComPtr<IQvDevice> inner = Self()->DeviceInner_I();
    if (!inner) return Base::DeviceGetCount(_bTypes, _bsType, _pnCount);
    return VxDeviceSwitch::GetCount(inner, _bTypes, _bsType, _pnCount);
  }
  STDMETHOD(DeviceGetByIndex)(LONG _bTypes, BSTR _bsType, LONG _nIndex, BSTR* _pbsNameOrType,
                              BSTR* _pbsDescription) override {
    const CComPtr<IQvDevice> inner = Self()->DeviceInner_I();
    bool mask = false;
    DeviceTypeFromName(_bsType, nullptr, &mask);
    if (!inner && !mask) return Base::DeviceGetByIndex(_bTypes, _bsType, _nIndex, _pbsNameOrType, _pbsDescription);
    return VxDeviceSwitch::GetByIndex(inner, _bTypes, _bsType, _nIndex, _pbsNameOrType, _pbsDescription);
  }
  STDMETHOD(DeviceSet)(BSTR _bsType, BSTR _bsName, BSTR _bsParam) override {
    const CComPtr<IQvDevice> inner = Self()->DeviceInner_I();
    if (!inner) return Base::DeviceSet(_bsType, _bsName, _bsParam);
    return VxDeviceSwitch::Set(inner, _bsType, _bsName, _bsParam);
  }
  STDMETHOD(DeviceGet)(BSTR _bsType, BSTR* _pbsName, BSTR* _pbsParam, LONG* _pnIndex) override {
    const CComPtr<IQvDevice> inner = Self()->DeviceInner_I();
    if (!inner) return Base::DeviceGet(_bsType, _pbsName, _pbsParam, _pnIndex);
    return VxDeviceSwitch::Get(inner, _bsType, _pbsName, _pbsParam, _pnIndex);
  }
  // The inner renderer's property pages of its video device, whatever the type text names.
  STDMETHOD(DeviceShowProps)(BSTR _bsType, BSTR _bsPropsType, LONGLONG _llParentWnd) override {
    const CComPtr<IQvDevice> inner = Self()->DeviceInner_I();
    if (!inner) return Base::DeviceShowProps(_bsType, _bsPropsType, _llParentWnd);
    return inner->DeviceShowProps(eQvDT_Video, _bsPropsType, _llParentWnd);
  }

 private:
  T* Self() { return static_cast<T*>(this); }
};
