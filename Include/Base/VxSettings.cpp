#include "Base/VxSettings.h"

#include "Base/VxModule.h"
#include "Base/VxStrUtil.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Quorvel.h"

INT ObjectPropsBoolGet(IUnknown* object, LPCWSTR name, INT def) {
  CComPtr<IVxProps> props;
  if (object) {
    CComPtr<IQvProps> qv;
    if (SUCCEEDED(object->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&qv))) && qv)
      props = qv;
    else
      object->QueryInterface(IID_IVxProps, reinterpret_cast<void**>(&props));
  } else if (IQvFactory* factory = QvFactory_Get()) {
    CComPtr<IQvProps> qv;
    if (SUCCEEDED(factory->QueryInterface(IID_IQvProps, reinterpret_cast<void**>(&qv))) && qv) props = qv;
  }
  if (!props) return def;
  CComBSTR key(name);
  if (name && !key) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  CComBSTR value;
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
    SysFreeString(value);
    return nullptr;
  }
  out.Attach(value);
  return out.m_str;
}
