// QvRenderBF: the component class through which the renderer plays frames out to Bluefish444
// outputs, one render worker per card output channel found at creation, behind the device
// framework's render class steps (Classes/QvDeviceRender.h). It declares the workers' output
// settings, reports each channel's cross-process lock as busy, refreshes the keying options of the
// card a selection picks, and does not play a frame whose output start failed.
#pragma once
#include "Classes/QvDeviceRender.h"
#include "VxRenderBF.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoQvRenderBF : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CCoQvRenderBF, &CLSID_QvRenderBF>,
                                    public QvDeviceBase_Render<CCoQvRenderBF, VxRenderBF> {
 public:
  static constexpr const char* kClassName = "CCoQvRenderBF";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvRenderer\\BF";

  CCoQvRenderBF();

  BEGIN_COM_MAP(CCoQvRenderBF)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IQvReceiver)
  COM_INTERFACE_ENTRY(IQvDevice)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

  STDMETHOD(DeviceGetCount)(eQvDeviceType type, LONG* _pnCount) override;
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType type, LONG _nIndex, BSTR* _pbsName, LONG* _pnBusy) override;
  STDMETHOD(DeviceSet)(eQvDeviceType type, LONG _nIndex, BSTR _bsParam) override;
  // A trace line naming the current worker, then the render class's close.
  STDMETHOD(DeviceClose)() override;

  // Every property set on the object is announced to the current worker.
  HRESULT OnSetMProps(BSTR name, BSTR value);
  // A refused frame: an error line and `buffer_overlow` 1 in "stat".
  void OnQueueOverflow();

  // The queue's handler: a start that fails is logged and the frame is not played.
  HRESULT OnActiveDeq(CComPtr<IQvFrame>& frame);

 private:
  CComPtr<IUnknown> m_cpMarshaler;
};
