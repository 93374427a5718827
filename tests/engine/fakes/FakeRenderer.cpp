// The fake renderer: a recording stand-in with device lists of the three renderer types, an
// output format list of its own beside the shared convert list, top-level settings, and a scripted
// closing. Its lists (each read journalled, so a test sees whether the engine asked):
//   renderer            "DTA-2154 Port 1", "NDI Out", "Audio Only"
//   renderer::line-out  "SDI 1", "SDI 2", "SDI 3"
//   renderer::keying    "disable", "internal", "external"
// and its output formats (fake::outputs limits them to their first entries):
//   0 "1080p 29.97" HDYC 1920x1080 progressive 16:9, 1 "PAL" UYVY 720x576 field 1 first 4:3 25,
//   2 "1080i 25" UYVY 1920x1080 field 1 first 16:9, 3 "1080p 25" UYVY 1920x1080 progressive 16:9,
//   4 "720p 50" v210 1280x720 progressive 16:9.
// The state is fake::state (stopped by default) until ObjectClose; after it ObjectStateGet reports
// closed from its fake::closed_on_poll-th call on (the first by default; 0: never), and each of
// these calls is journalled.
#include <map>
#include <string>
#include <vector>

#include "EngineFakes.h"
#include "FakeObject.h"
#include "atlcom.h"
#include "win/utf.h"

namespace {

using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

struct OutputEntry {
  const char16_t* name;
  VX_VID_PROPS props;
};

const std::vector<OutputEntry>& Outputs() {
  static const std::vector<OutputEntry> list = {
      {u"1080p 29.97", FakeVideo(7, eQvCC_HDYC, 1920, 1080, eVxI_Progressive, 16, 9, 29.97)},
      {u"PAL", FakeVideo(1, eQvCC_UYVY, 720, 576, eVxI_Field1First, 4, 3, 25)},
      {u"1080i 25", FakeVideo(5, eQvCC_UYVY, 1920, 1080, eVxI_Field1First, 16, 9, 25)},
      {u"1080p 25", FakeVideo(6, eQvCC_UYVY, 1920, 1080, eVxI_Progressive, 16, 9, 25)},
      {u"720p 50", FakeVideo(8, eQvCC_v210, 1280, 720, eVxI_Progressive, 16, 9, 50)},
  };
  return list;
}

const std::vector<std::u16string>& DeviceList(const std::u16string& type) {
  static const std::map<std::u16string, std::vector<std::u16string>> lists = {
      {u"renderer", {u"DTA-2154 Port 1", u"NDI Out", u"Audio Only"}},
      {u"renderer::line-out", {u"SDI 1", u"SDI 2", u"SDI 3"}},
      {u"renderer::keying", {u"disable", u"internal", u"external"}},
  };
  static const std::vector<std::u16string> none;
  const auto found = lists.find(type);
  return found == lists.end() ? none : found->second;
}

std::u16string Number(LONG n) { return ToUtf16(std::to_string(n)); }

class ATL_NO_VTABLE CFakeRenderer : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CFakeRenderer, &CLSID_EngineFakeRenderer>,
                                    public CFakeObject,
                                    public IVxDevice {
 public:
  CFakeRenderer() : CFakeObject(u"renderer") {}
  DECLARE_NOT_AGGREGATABLE(CFakeRenderer)
  BEGIN_COM_MAP(CFakeRenderer)
  COM_INTERFACE_ENTRY(IVxDevice)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  END_COM_MAP()

  // ---- IVxObject: the scripted closing ----
  STDMETHOD(ObjectClose)() override {
    {
      std::lock_guard lock(m_lock);
      m_closing = true;
      m_polls = 0;
    }
    return Call(u"ObjectClose");
  }
  STDMETHOD(ObjectStateGet)(eVxState* state) override {
    if (!state) return E_POINTER;
    const std::u16string closedOn = Prop(u"fake::closed_on_poll");
    const LONG closeAt = closedOn.empty() ? 1 : std::stol(ToUtf8(closedOn));
    bool closing = false, closed = false;
    {
      std::lock_guard lock(m_lock);
      closing = m_closing;
      if (closing) closed = closeAt > 0 && ++m_polls >= closeAt;
    }
    if (closed) *state = eVxS_Closed;
    else CFakeObject::ObjectStateGet(state);
    // Only the polls of a close are journalled.
    return closing ? Call(u"ObjectStateGet") : S_OK;
  }

  // ---- IVxProps: the top-level settings are those without "::" ----
  STDMETHOD(PropsGetCount)(BSTR node, LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(TopLevel().size());
    return Call(u"PropsGetCount", FakeText(node));
  }
  STDMETHOD(PropsGetByIndex)(BSTR node, LONG index, BSTR* name, BSTR* value, LONG* isNode) override {
    const auto top = TopLevel();
    if (index < 0 || index >= static_cast<LONG>(top.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(top[static_cast<size_t>(index)].first.c_str());
    if (value) *value = SysAllocString(top[static_cast<size_t>(index)].second.c_str());
    if (isNode) *isNode = 0;
    return Call(u"PropsGetByIndex", FakeText(node) + u"," + Number(index));
  }

  // ---- IVxDevice ----
  STDMETHOD(DeviceGetCount)(LONG kind, BSTR type, LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(DeviceList(FakeText(type)).size());
    return Call(u"DeviceGetCount", Number(kind) + u"," + FakeText(type));
  }
  STDMETHOD(DeviceGetByIndex)(LONG kind, BSTR type, LONG index, BSTR* name, BSTR* description) override {
    const auto& list = DeviceList(FakeText(type));
    const HRESULT hr = Call(u"DeviceGetByIndex", Number(kind) + u"," + FakeText(type) + u"," + Number(index));
    if (index < 0 || index >= static_cast<LONG>(list.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(list[static_cast<size_t>(index)].c_str());
    if (description) *description = SysAllocString(u"description");
    return hr;
  }
  STDMETHOD(DeviceSet)(BSTR type, BSTR name, BSTR param) override {
    return Call(u"DeviceSet", FakeText(type) + u"," + FakeText(name) + u"," + FakeText(param));
  }
  STDMETHOD(DeviceGet)(BSTR, BSTR*, BSTR*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(DeviceShowProps)(BSTR, BSTR, LONGLONG) override { return E_NOTIMPL; }

  // ---- IVxFormat: the output list is the renderer's own ----
  STDMETHOD(FormatVideoGetCount)(eVxFormatType type, LONG* count) override {
    if (type != eVxFT_Output) return CFakeFormat::FormatVideoGetCount(type, count);
    if (!count) return E_POINTER;
    *count = OutputCount();
    return S_OK;
  }
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType type, LONG index, VX_VID_PROPS* props, BSTR* name) override {
    if (type != eVxFT_Output) return CFakeFormat::FormatVideoGetByIndex(type, index, props, name);
    if (index < 0 || index >= OutputCount()) return E_INVALIDARG;
    if (props) *props = Outputs()[static_cast<size_t>(index)].props;
    if (name) *name = SysAllocString(Outputs()[static_cast<size_t>(index)].name);
    return S_OK;
  }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> TopLevel() {
    std::lock_guard lock(m_lock);
    std::vector<std::pair<std::u16string, std::u16string>> top;
    for (const auto& [key, value] : m_props)
      if (key.find(u"::") == std::u16string::npos) top.emplace_back(key, value);
    return top;
  }
  LONG OutputCount() {
    const std::u16string limit = Prop(u"fake::outputs");
    const LONG all = static_cast<LONG>(Outputs().size());
    return limit.empty() ? all : std::min(all, static_cast<LONG>(std::stol(ToUtf8(limit))));
  }

  bool m_closing = false;
  LONG m_polls = 0;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_EngineFakeRenderer, CFakeRenderer)
