// The attribute face that the engine's fakes share, on an interface derived from IVxAttributes:
// values by name (AttributesHave gives the value, else the described default), and the described
// parameters with their help, type, default and options. Changes are journalled through the
// owner's recorder.
#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FakeRecorder.h"
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

// A described parameter.
struct TFakeParam {
  std::u16string name, help, type, def, options;
};

template <class Face>
class TFakeAttributes : public Face {
 public:
  explicit TFakeAttributes(CFakeRecorder& recorder) : m_recorder(recorder) {}
  TFakeAttributes(const TFakeAttributes&) = delete;
  TFakeAttributes& operator=(const TFakeAttributes&) = delete;

  void Describe(std::vector<TFakeParam> params) {
    std::lock_guard lock(m_attrLock);
    m_params = std::move(params);
  }

  STDMETHOD(AttributesGetCount)(LONG* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_attrLock);
    *count = static_cast<LONG>(m_values.size());
    return S_OK;
  }
  STDMETHOD(AttributesGetByIndex)(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesRemove)(BSTR name) override {
    {
      std::lock_guard lock(m_attrLock);
      m_values.erase(FakeText(name));
    }
    return m_recorder.Call(u"AttributesRemove", FakeText(name));
  }
  STDMETHOD(AttributesRemoveAll)() override { return E_NOTIMPL; }
  STDMETHOD(AttributesStringSet)(BSTR name, BSTR value) override {
    {
      std::lock_guard lock(m_attrLock);
      m_values[FakeText(name)] = FakeText(value);
    }
    return m_recorder.Call(u"AttributesStringSet", FakeText(name) + u"," + FakeText(value));
  }
  STDMETHOD(AttributesBoolSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntSet)(BSTR, LONG) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleSet)(BSTR, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(AttributesHave)(BSTR name, LONG* have, BSTR* value) override {
    std::lock_guard lock(m_attrLock);
    const auto found = m_values.find(FakeText(name));
    const bool set = found != m_values.end();
    if (have) *have = set;
    if (value) {
      const TFakeParam* param = Find(FakeText(name));
      *value = SysAllocString(set ? found->second.c_str() : param ? param->def.c_str() : u"");
    }
    return S_OK;
  }
  STDMETHOD(AttributesStringGet)(BSTR, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesIntGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesBoolGet)(BSTR, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesDoubleGet)(BSTR, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesMultipleSet)(BSTR, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSave)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(AttributesClone)(IVxAttributes**) override { return E_NOTIMPL; }
  STDMETHOD(AttributesSet)(IVxAttributes*, eVxUpdateType) override { return E_NOTIMPL; }
  STDMETHOD(AttributesInfoGetCount)(LONG* count) override {
    if (!count) return E_POINTER;
    std::lock_guard lock(m_attrLock);
    *count = static_cast<LONG>(m_params.size());
    return S_OK;
  }
  STDMETHOD(AttributesInfoGetByIndex)(LONG index, BSTR* name) override {
    std::lock_guard lock(m_attrLock);
    if (index < 0 || index >= static_cast<LONG>(m_params.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(m_params[static_cast<size_t>(index)].name.c_str());
    return S_OK;
  }
  STDMETHOD(AttributesInfoGet)(BSTR name, eVxInfoType type, BSTR* info) override {
    std::lock_guard lock(m_attrLock);
    const TFakeParam* param = Find(FakeText(name));
    if (!param) return E_INVALIDARG;
    const std::u16string* texts[] = {&param->help, &param->type, &param->def, &param->options};
    if (info) *info = SysAllocString(type >= 0 && type < 4 ? texts[type]->c_str() : u"");
    return S_OK;
  }
  STDMETHOD(AttributesValuesInfoGet)(BSTR, BSTR, BSTR, BSTR*) override { return E_NOTIMPL; }

 private:
  const TFakeParam* Find(const std::u16string& name) const {
    for (const TFakeParam& p : m_params)
      if (p.name == name) return &p;
    return nullptr;
  }

  CFakeRecorder& m_recorder;
  std::mutex m_attrLock;
  std::map<std::u16string, std::u16string> m_values;
  std::vector<TFakeParam> m_params;
};
