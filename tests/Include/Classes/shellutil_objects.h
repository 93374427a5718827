// Small component objects for the shell helper tests: a property object on the property interface
// template (IVxProps or IQvProps), one whose PropsSet throws, and a fake frame whose information,
// side data and data check the test sets.
#pragma once
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/VxFormatChecks.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "XML/XMLNode.h"
#include "XML/XMLTree.h"
#include "atlbase.h"
#include "atlcom.h"
#include "com/refcounted.h"

namespace shellutil_test {

inline std::u16string Str(BSTR text) { return text ? std::u16string(text) : u"(null)"; }

// Makes a node with the given attributes ("name", "value"; a null value makes an empty attribute).
inline XMLNodePtr NodeWith(const char16_t* name, std::initializer_list<std::pair<const char16_t*, const char16_t*>> attrs) {
  XMLNodePtr node = XMLParse::XMLNodeNew(name);
  XMLParse::XMLHeld<CoXMLNode> held(node);
  for (const auto& [key, value] : attrs) {
    if (value)
      held->AttrStringSet(key, value, true);
    else
      held->AttrEmptySet(key, true);
  }
  return node;
}

inline std::u16string AttrText(const XMLNodePtr& node, const char16_t* name) {
  XMLParse::XMLHeld<CoXMLNode> held(node);
  for (int i = 0; i < held->AttrCount(); ++i) {
    CComBSTR key, value;
    held->AttrNameGetByIndex(i, std::addressof(key));
    if (key.m_str && std::u16string(key.m_str) == name) {
      held->AttrGetByIndexStr(i, std::addressof(value));
      return Str(value.m_str);
    }
  }
  return u"(absent)";
}

inline std::vector<std::u16string> AttrNames(const XMLNodePtr& node) {
  XMLParse::XMLHeld<CoXMLNode> held(node);
  std::vector<std::u16string> names;
  for (int i = 0; i < held->AttrCount(); ++i) {
    CComBSTR key;
    held->AttrNameGetByIndex(i, std::addressof(key));
    names.push_back(Str(key.m_str));
  }
  return names;
}

// A media object's property interface over its own tree; sets are recorded, and one key may be
// refused. CShellVxProps answers IVxProps, CShellQvProps IQvProps (and IVxProps).
template <class T, class I>
class CShellPropsBase : public CComObjectRootEx<CComMultiThreadModel>, public IVxPropsImpl<T, I> {
 public:
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    m_sets.push_back(Str(name) + u"=" + Str(value));
    if (!m_refused.empty() && name && m_refused == name) return E_INVALIDARG;
    return IVxPropsImpl<T, I>::PropsSet(name, value);
  }
  std::u16string Get(const char16_t* key) {
    CComBSTR k(key), v;
    this->PropsGet(k, &v);
    return Str(v.m_str);
  }

  std::vector<std::u16string> m_sets;
  std::u16string m_refused;
};

class CShellVxProps : public CShellPropsBase<CShellVxProps, IVxProps> {
 public:
  BEGIN_COM_MAP(CShellVxProps)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()
};

class CShellQvProps : public CShellPropsBase<CShellQvProps, IQvProps> {
 public:
  BEGIN_COM_MAP(CShellQvProps)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()
};

// A property interface whose PropsSet throws a standard exception.
class CThrowingProps : public CRefCounted<CThrowingProps, IVxProps> {
 public:
  void FinalRelease() override {}  // lives on the test's stack
  STDMETHOD(PropsSet)(BSTR, BSTR) override { throw std::runtime_error("bad value"); }
  STDMETHOD(PropsGet)(BSTR, BSTR* value) override {
    *value = nullptr;
    return S_FALSE;
  }
  STDMETHOD(PropsGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsGetByIndex)(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PropsInfoGet)(BSTR, eVxInfoType, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetCount)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGetByIndex)(BSTR, LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionSetByIndex)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(PropsOptionGet)(BSTR, LONG*, BSTR*, BSTR*) override { return E_NOTIMPL; }
};

// A frame as far as the helpers look at it: its information record, its side-data strings and,
// when enabled, the data check.
class CFakeFrame : public CRefCounted<CFakeFrame, IQvFrameExt, IQvSideData, IQvFrameDataCheck> {
 public:
  QV_FRAME_INFO info{};
  std::map<std::u16string, std::u16string> strings;
  bool hasDataCheck = false;
  HRESULT dataCheckResult = S_OK;
  HRESULT strSetResult = S_OK;

  void FinalRelease() override {}  // lives on the test's stack
  HRESULT QueryMore(REFIID riid, void** out) override {
    return riid == IID_QvFrameDataCheck && hasDataCheck ? Answer(static_cast<IQvFrameDataCheck*>(this), out)
                                                        : E_NOINTERFACE;
  }

  // IQvFrameExt
  STDMETHOD(FrameInfoGet)(QV_FRAME_INFO* out) override {
    *out = info;
    return S_OK;
  }
  STDMETHOD(FrameExtReserved4)() override { return E_NOTIMPL; }
  STDMETHOD(VideoPtrGet)(QV_VID_PTR*) override { return E_NOTIMPL; }
  // IQvSideData
  STDMETHOD(QvDataGetByIndex)(LONG, BSTR*, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvDataGet)(BSTR, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvDataSet)(BSTR name, LONG size, LONGLONG) override {
    dataSets.push_back(Str(name) + u":" + std::u16string(1, static_cast<char16_t>(u'0' + (size < 0 ? 9 : size))));
    return S_OK;
  }
  STDMETHOD(QvObjGetByIndex)(LONG, BSTR*, IUnknown**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjGet)(BSTR, IUnknown**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjSet)(BSTR, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrGetByIndex)(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrSet)(BSTR name, BSTR text) override {
    if (FAILED(strSetResult)) return strSetResult;
    if (text)
      strings[Str(name)] = text;
    else
      strings.erase(Str(name));
    return S_OK;
  }
  // IQvFrameDataCheck
  STDMETHOD(DataCheckReserved3)() override { return E_NOTIMPL; }
  STDMETHOD(DataCheck)(LONGLONG a, LONGLONG b, LONGLONG c) override {
    return a == 0 && b == 0 && c == 0 ? dataCheckResult : E_INVALIDARG;
  }

  std::vector<std::u16string> dataSets;
};

template <class T>
CComObject<T>* CreateObject(CComPtr<IUnknown>& holder) {
  CComObject<T>* made = nullptr;
  if (FAILED(CComObject<T>::CreateInstance(&made))) return nullptr;
  made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&holder));
  return made;
}

}  // namespace shellutil_test
