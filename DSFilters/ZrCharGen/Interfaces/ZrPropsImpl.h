// IZrProperties over the generator's settings (T::Settings(), a CGSettings).
#pragma once
#include "../CGSettings.h"
#include "TypeLib/ZRCHARGENLib.h"

template <class T>
class ATL_NO_VTABLE IZrPropsImpl : public IZrProperties {
 public:
  STDMETHOD(SetZrProps)(BSTR _bsPropName, BSTR _bsPropValue) override {
    if (!_bsPropName || !*_bsPropName) return E_INVALIDARG;
    return static_cast<T*>(this)->Settings().Set(_bsPropName, _bsPropValue) ? S_OK : E_OUTOFMEMORY;
  }
  // S_FALSE and an empty text for a setting that is not there.
  STDMETHOD(GetZrProps)(BSTR _bsPropName, BSTR* _pbsPropValue) override {
    if (!_pbsPropValue) return E_POINTER;
    *_pbsPropValue = nullptr;
    if (!_bsPropName || !*_bsPropName) return E_INVALIDARG;
    CComBSTR value;
    const bool found = static_cast<T*>(this)->Settings().Get(_bsPropName, value);
    *_pbsPropValue = value.Detach();
    return found ? S_OK : S_FALSE;
  }
};
