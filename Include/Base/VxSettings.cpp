/*
 * Reads and writes text settings through the property interface of an object or of the frame
 * factory. ObjectPropsOf picks the interface for ObjectPropsGet, ObjectPropsSet and
 * ObjectPropsBoolGet; ObjectPropStrGet builds on ObjectPropsGet.
 */
#include "Base/VxSettings.h"

#include "Base/VxModule.h"
#include "Base/VxStrUtil.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"

namespace {

// The property interface of an object (the frame factory for none): IQvProps first, then IVxProps,
// which the frame factory is never asked for.
HRESULT ObjectPropsOf(IUnknown* object, CComPtr<IVxProps>& props) {
  IUnknown* source = object ? object : QvFactory_Get();
  if (source) {
    CComQIPtr<IQvProps> qv(source);
    if (qv) {
      props = qv.p;
      return S_OK;
    }
  }
  // A null object gets here without a factory, and also when the factory has no IQvProps.
  if (!object) return E_POINTER;
  CComQIPtr<IVxProps> vx(object);
  if (!vx) return E_NOINTERFACE;
  props = vx.p;
  return S_OK;
}

}  // namespace

HRESULT ObjectPropsGet(IUnknown* object, BSTR key, BSTR* value) {
  CComPtr<IVxProps> props;
  const HRESULT hr = ObjectPropsOf(object, props);
  return FAILED(hr) ? hr : props->PropsGet(key, value);
}

HRESULT ObjectPropsSet(IUnknown* object, BSTR key, BSTR value) {
  CComPtr<IVxProps> props;
  const HRESULT hr = ObjectPropsOf(object, props);
  return FAILED(hr) ? hr : props->PropsSet(key, value);
}

INT ObjectPropsBoolGet(IUnknown* object, LPCWSTR name, INT def) {
  CComPtr<IVxProps> props;
  ObjectPropsOf(object, props);
  if (!props) return def;
  CComBSTR key(name);
  // A null name gives a null key, which is allowed; a null key for a real name means the
  // allocation failed.
  if (name && !key) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  CComBSTR value;
  // The result is not checked: a value left null goes to the text rule, which then yields def.
  props->PropsGet(key, &value);
  return StrToBoolDefault(value, def);
}

bool GpuPipelineIsOn() { return ObjectPropsBoolGet(nullptr, u"gpu_pipeline", 0) != 0; }

INT GpuPipelineEnabled() {
  CComBSTR text;
  ObjectPropStrGet(text, nullptr, u"gpu_pipeline");
  return StrToBoolDefault(text, 0);
}

BSTR ObjectPropStrGet(CComBSTR& out, IUnknown* object, LPCWSTR name) {
  out.Empty();
  CComBSTR key(name);
  if (name && !key) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  BSTR value = nullptr;
  if (FAILED(ObjectPropsGet(object, key, &value))) {
    // The raw string is freed here because out takes it over on success.
    SysFreeString(value);
    return nullptr;
  }
  out.Attach(value);
  return out.m_str;
}
