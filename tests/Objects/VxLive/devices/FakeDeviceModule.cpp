// Corvane.TestDevices.x64: device objects under the class ids of device-table rows whose modules
// are not part of this system (NDI, DirectShow, the old Blackmagic class) and of one extra class.
// A class lists the inputs that the environment variable CORVANE_FAKE_INPUTS_<first eight digits
// of its class id> names ("|" between names); without that variable it refuses to be made, as an
// absent or failing module does. With CORVANE_FAKE_PARAM set, a video selection succeeds only with
// that parameter text, and frame requests answer that the remote host was lost (0x800706BA).
// With CORVANE_FAKE_PENDING set, it offers reader initialisation and answers it as not ready yet
// (0x800710D2). Its own open always fails (E_NOTIMPL).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "com/module.h"
#include "win/utf.h"

CORVANE_CLASS_ID(TestDevNdi, "A896A5FB-126E-4D11-98F0-13EBC6BE2023");
CORVANE_CLASS_ID(TestDevDirectShow, "03AC4D14-7C4C-410C-8429-FC58BDB54FFE");
CORVANE_CLASS_ID(TestDevBmdOld, "604BE365-B73E-4FCF-88EA-45FE1A2A0A0F");
CORVANE_CLASS_ID(TestDevExtra, "5A1C3E77-0B6D-4E2A-9C41-7D2F0E8B9A10");

namespace {

template <const CLSID* C>
class ATL_NO_VTABLE CFakeDevice : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CFakeDevice<C>, C>,
                                  public IQvDevice,
                                  public IQvSource,
                                  public IQvSource_I {
 public:
  DECLARE_NOT_AGGREGATABLE(CFakeDevice)
  BEGIN_COM_MAP(CFakeDevice)
  COM_INTERFACE_ENTRY(IQvDevice)
  COM_INTERFACE_ENTRY(IQvSource)
  COM_INTERFACE_ENTRY_FUNC(IID_IQvSource_I, 0, PendingQuery)
  END_COM_MAP()

  static HRESULT WINAPI PendingQuery(void* pv, REFIID, void** ppv, DWORD_PTR) {
    *ppv = nullptr;
    if (!std::getenv("CORVANE_FAKE_PENDING")) return E_NOINTERFACE;
    auto* face = static_cast<IQvSource_I*>(static_cast<CFakeDevice*>(pv));
    face->AddRef();
    *ppv = face;
    return S_OK;
  }

  HRESULT FinalConstruct() {
    OLECHAR text[40] = {};
    StringFromGUID2(*C, text, 40);
    const std::string variable = "CORVANE_FAKE_INPUTS_" + corvane::win::ToUtf8(std::u16string(text + 1, 8));
    const char* inputs = std::getenv(variable.c_str());
    if (!inputs) return E_FAIL;
    std::u16string all = corvane::win::ToUtf16(inputs);
    for (size_t at = 0; at <= all.size();) {
      const size_t end = std::min(all.find(u'|', at), all.size());
      if (end > at) m_inputs.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    return S_OK;
  }

  STDMETHOD(DeviceGetCount)(eQvDeviceType, LONG* count) override {
    *count = static_cast<LONG>(m_inputs.size());
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType, LONG index, BSTR* name, LONG* busy) override {
    if (index < 0 || index >= static_cast<LONG>(m_inputs.size())) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    *name = SysAllocString(m_inputs[index].c_str());
    if (busy) *busy = 0;
    return S_OK;
  }
  STDMETHOD(DeviceSet)(eQvDeviceType type, LONG, BSTR param) override {
    const char* wanted = std::getenv("CORVANE_FAKE_PARAM");
    if (!wanted || type != eQvDT_Video) return E_NOTIMPL;
    return corvane::win::ToUtf16(wanted) == std::u16string(param ? param : u"") ? S_OK : E_INVALIDARG;
  }
  STDMETHOD(DeviceGet)(eQvDeviceType, LONG*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(DeviceShowProps)(eQvDeviceType, BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(DeviceOpen)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(DeviceClose)() override { return S_OK; }
  STDMETHOD(DeviceGetInternal)(eQvDeviceType, IUnknown**) override { return E_NOTIMPL; }

  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGet)(LONGLONG, IQvFrame** frame, BSTR) override {
    *frame = nullptr;
    return std::getenv("CORVANE_FAKE_PARAM") ? static_cast<HRESULT>(0x800706BA) : E_NOTIMPL;
  }
  STDMETHOD(SourceFrameConvertedGet)(VX_AV_PROPS*, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByTime)(DOUBLE, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByNumber)(LONG, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameConvertedGetByTime)(VX_AV_PROPS*, DOUBLE, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }
  STDMETHOD(SourceFrameConvertedGetByNumber)(VX_AV_PROPS*, LONG, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }

  STDMETHOD(Source_FrameGet)(IUnknown** frame, LONGLONG, BSTR) override {
    *frame = nullptr;
    return kEmpty;
  }
  STDMETHOD(Source_ReaderFrameGet)(LONGLONG*, IUnknown** frame, LONGLONG, BSTR) override {
    *frame = nullptr;
    return kEmpty;
  }
  STDMETHOD(SourceInit)(LONGLONG* reader) override {
    *reader = 0;
    return kEmpty;
  }
  STDMETHOD(Source_ReaderRemove)(LONGLONG) override { return S_OK; }
  STDMETHOD(External_AddRef)(DWORD) override { return S_OK; }
  STDMETHOD(External_Release)(DWORD) override { return S_OK; }
  STDMETHOD(External_WaitHandleGet)(HANDLE*) override { return E_NOTIMPL; }
  STDMETHOD(Source_LastAVPropsGet)(VX_AV_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(Source_FlushAll)() override { return S_OK; }

 private:
  static constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);
  std::vector<std::u16string> m_inputs;
};

using CFakeNdi = CFakeDevice<&CLSID_TestDevNdi>;
using CFakeDirectShow = CFakeDevice<&CLSID_TestDevDirectShow>;
using CFakeBmdOld = CFakeDevice<&CLSID_TestDevBmdOld>;
using CFakeExtra = CFakeDevice<&CLSID_TestDevExtra>;

}  // namespace

OBJECT_ENTRY_AUTO(CLSID_TestDevNdi, CFakeNdi)
OBJECT_ENTRY_AUTO(CLSID_TestDevDirectShow, CFakeDirectShow)
OBJECT_ENTRY_AUTO(CLSID_TestDevBmdOld, CFakeBmdOld)
OBJECT_ENTRY_AUTO(CLSID_TestDevExtra, CFakeExtra)

CORVANE_COM_MODULE_ENTRY_POINTS()
