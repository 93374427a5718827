// The recording part of the fake objects of the playlist tests' module: IVxProps over a flat map
// of texts, where the property "_calls" reads the calls recorded so far, one "name(arguments)" a
// line.
#pragma once
#include <map>
#include <mutex>
#include <string>

#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

class CFakeRecorder : public IVxProps {
 public:
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    {
      std::lock_guard lock(m_lock);
      m_props[Text(name)] = Text(value);
    }
    return OnPropsSet(Text(name), Text(value));
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    std::lock_guard lock(m_lock);
    const std::u16string key = Text(name);
    if (key == u"_calls") {
      *value = SysAllocString(m_calls.c_str());
      return S_OK;
    }
    const auto found = m_props.find(key);
    if (found == m_props.end()) return E_INVALIDARG;
    *value = SysAllocString(found->second.c_str());
    return S_OK;
  }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }

 protected:
  virtual ~CFakeRecorder() = default;
  // A setting that the object records as a call of its own (S_OK unless it says otherwise).
  virtual HRESULT OnPropsSet(const std::u16string&, const std::u16string&) { return S_OK; }
  static std::u16string Text(BSTR text) { return text ? text : u""; }
  HRESULT Record(const char16_t* call, const char16_t* arguments, HRESULT result = S_OK) {
    std::lock_guard lock(m_lock);
    m_calls += call;
    m_calls += u"(";
    m_calls += arguments ? arguments : u"";
    m_calls += u")\n";
    return result;
  }
  std::mutex m_lock;

 private:
  std::u16string m_calls;
  std::map<std::u16string, std::u16string> m_props;
};
