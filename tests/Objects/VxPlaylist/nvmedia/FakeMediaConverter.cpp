// Corvane.TestMediaConverter.x64: a recording stand-in for the media converter object of the
// playlist tests, under the media converter's class id. It exists only while the environment
// holds CORVANE_TEST_NVMEDIA_LOG, the file it appends each call to ("props <key>=<value>",
// "convert <frame|none> rest=<n>"). CORVANE_TEST_NVMEDIA "refuse" makes its creation fail;
// "rest2" makes it report two more frames for each input. Each output frame is the input's
// picture in the target format, one 100-ns tick later than the one before.
#include <cstdlib>
#include <fstream>
#include <string>

#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "com/module.h"
#include "support/FakeProps.h"

namespace {

std::string Utf8(BSTR text) {
  std::string out;
  for (const char16_t* p = text; p && *p; ++p) out += *p < 0x80 ? static_cast<char>(*p) : '?';
  return out;
}

void Note(const std::string& line) {
  if (const char* path = std::getenv("CORVANE_TEST_NVMEDIA_LOG")) std::ofstream(path, std::ios::app) << line << "\n";
}

std::string Mode() {
  const char* mode = std::getenv("CORVANE_TEST_NVMEDIA");
  return mode ? mode : "";
}

class ATL_NO_VTABLE CFakeMediaConverter : public CComObjectRootEx<CComMultiThreadModel>,
                                          public CComCoClass<CFakeMediaConverter, &CLSID_QvNvMediaConverter>,
                                          public IQvConverter,
                                          public corvane::test::FakeQvProps {
 public:
  DECLARE_NOT_AGGREGATABLE(CFakeMediaConverter)
  BEGIN_COM_MAP(CFakeMediaConverter)
  COM_INTERFACE_ENTRY(IQvConverter)
  COM_INTERFACE_ENTRY(IQvProps)
  END_COM_MAP()

  HRESULT FinalConstruct() {
    if (!std::getenv("CORVANE_TEST_NVMEDIA_LOG") || Mode() == "refuse") return CLASS_E_CLASSNOTAVAILABLE;
    Note("create");
    return S_OK;
  }

  // ---- IQvConverter ----
  STDMETHOD(ConverterFrameConvert)(BSTR, IQvFrame* in, VX_AV_PROPS* target, IQvFrame** out, LONG* rest,
                                   BSTR props) override {
    if (!out || !rest || !target) return E_POINTER;
    *out = nullptr;
    Note(std::string("convert ") + (in ? "frame" : "none") + " rest=" + std::to_string(*rest) + " " + Utf8(props));
    if (in) {
      m_source = in;
      m_nTick = 0;
      *rest = Mode() == "rest2" ? 2 : 0;
    } else {
      *rest = *rest > 0 ? *rest - 1 : 0;
    }
    if (!m_source) return E_UNEXPECTED;
    const HRESULT hr = m_source->QvConvert(target, out);
    if (FAILED(hr) || !*out) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    VX_TIME time{};
    (*out)->QvTimeGet(&time);
    time.rtStartTime += m_nTick++;
    (*out)->QvTimeSet(&time);
    if (*rest == 0) m_source.Release();
    return S_OK;
  }
  STDMETHOD(ConverterReset)(BSTR) override { return S_OK; }

  // ---- IQvProps: every setting is noted ----
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    Note("props " + Utf8(name) + "=" + Utf8(value));
    return S_OK;
  }

 private:
  CComPtr<IQvFrame> m_source;
  LONGLONG m_nTick = 0;
};

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_QvNvMediaConverter, CFakeMediaConverter)

CORVANE_COM_MODULE_ENTRY_POINTS()
