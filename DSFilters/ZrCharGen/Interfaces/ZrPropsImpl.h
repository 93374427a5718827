// IZrProperties over the generator's settings (T::Settings(), a CGSettings, the node "zr-props").
// A name sets or reads one setting (a "::" path); the empty name loads a settings file, XML text or
// an attribute line, or reads the whole tree as XML. A few reserved names describe the module.
#pragma once
#include <mutex>
#include <string>

#include "../CGSettings.h"
#include "Base/VxModule.h"
#include "Base/VxPaths.h"
#include "Base/VxPropsXML.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "WinAPI/Diagnostics.h"

template <class T>
class ATL_NO_VTABLE IZrPropsImpl : public IZrProperties {
 public:
  STDMETHOD(SetZrProps)(BSTR _bsPropName, BSTR _bsPropValue) override {
    std::lock_guard<std::mutex> lock(m_csProps);
    CGSettings& settings = static_cast<T*>(this)->Settings();
    if (_bsPropName && *_bsPropName) return settings.Set(_bsPropName, _bsPropValue) ? S_OK : E_INVALIDARG;
    if (!_bsPropValue) return E_INVALIDARG;
    return PropsLoad(settings, _bsPropValue);
  }
  STDMETHOD(GetZrProps)(BSTR _bsPropName, BSTR* _pbsPropValue) override {
    if (!_pbsPropValue) return E_POINTER;
    *_pbsPropValue = nullptr;
    std::lock_guard<std::mutex> lock(m_csProps);
    const CGSettings& settings = static_cast<T*>(this)->Settings();
    if (!_bsPropName || !*_bsPropName) return settings.Node().Peek()->NodeSaveXML(_pbsPropValue);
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
  // A settings file, else XML text, else an attribute line; the tree keeps its name.
  static HRESULT PropsLoad(CGSettings& settings, LPCWSTR value) {
    CoXMLNode* node = settings.Node().Peek();
    HRESULT hr = S_OK;
    if (PathOpensExisting(value)) {
      hr = XMLNodeLoadFromFile(node, value);
    } else if (IsXML(value)) {
      hr = node->ParseElement(value, nullptr, false);
    } else if (!static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node)->AttributesMultipleSet(
                   value, nullptr, false, eVxUT_Update, true)) {
      hr = E_INVALIDARG;
    }
    node->NameSet(u"zr-props");
    return FAILED(hr) ? hr : S_OK;
  }
  // Whether the text parses as an XML element (tried on a node of its own).
  static bool IsXML(LPCWSTR text) {
    XMLNodePtr trial = XMLParse::XMLNodeNew(u"");
    try {
      return trial.Peek() && SUCCEEDED(trial.Peek()->ParseElement(text, nullptr, false));
    } catch (...) {
      return false;
    }
  }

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

  std::mutex m_csProps;  // the settings during these two calls
};
