// IZrProperties over the generator's settings (T::Settings(), a CGSettings, the node "zr-props").
// A name sets or reads one setting (a "::" path); the empty name loads a settings file, XML text or
// an attribute line, or reads the whole tree as XML. A few reserved names describe the module.
#pragma once
#include <string>

#include "../CGSettings.h"
#include "Base/VxModule.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "WinAPI/Diagnostics.h"

template <class T>
class ATL_NO_VTABLE IZrPropsImpl : public IZrProperties {
 public:
  STDMETHOD(SetZrProps)(BSTR _bsPropName, BSTR _bsPropValue) override {
    CGSettings& settings = static_cast<T*>(this)->Settings();
    if (_bsPropName && *_bsPropName) return settings.Set(_bsPropName, _bsPropValue) ? S_OK : E_INVALIDARG;
    if (!_bsPropValue) return E_INVALIDARG;
    return settings.Load(_bsPropValue);
  }
  STDMETHOD(GetZrProps)(BSTR _bsPropName, BSTR* _pbsPropValue) override {
    if (!_pbsPropValue) return E_POINTER;
    *_pbsPropValue = nullptr;
    const CGSettings& settings = static_cast<T*>(this)->Settings();
    if (!_bsPropName || !*_bsPropName) return settings.SaveXML(_pbsPropValue);
    std::u16string reserved;
    if (ReservedGet(_bsPropName, reserved)) {
      *_pbsPropValue = SysAllocString(reserved.c_str());
      return *_pbsPropValue ? S_OK : E_OUTOFMEMORY;
    }
    CComBSTR value;
    if (!settings.Get(_bsPropName, value)) return E_INVALIDARG;
    *_pbsPropValue = value.Detach();
    return S_OK;
  }

 private:
  // The module's versions, path and build date, and the process identifier.
  static bool ReservedGet(LPCWSTR name, std::u16string& value) {
    char16_t path[1040] = {};
    if (lstrcmpiW(name, u"dll-version") == 0 || lstrcmpiW(name, u"dll-file-version") == 0) {
      ModulePathGet(path, 1040);
      value = ModuleVersionText(path, lstrcmpiW(name, u"dll-version") == 0);
    } else if (lstrcmpiW(name, u"dll-path") == 0) {
      ModulePathGet(path, 1040);
      value = path;
    } else if (lstrcmpiW(name, u"dll-date") == 0) {
      value = ModuleDateText(ModuleHandleGet());
    } else if (lstrcmpiW(name, u"process-id") == 0) {
      const std::string pid = std::to_string(GetCurrentProcessId());
      value.assign(pid.begin(), pid.end());
    } else {
      return false;
    }
    return true;
  }
};
