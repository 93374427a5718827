// QvCaptureDT: the component class through which live sources capture DekTec inputs, one capture
// worker per input channel found at creation, behind the device framework's capture templates
// (Classes/QvDeviceCapture.h).
#pragma once
#include "Classes/QvDeviceCapture.h"
#include "VxCaptureDT.h"
#include "atlcom.h"

class ATL_NO_VTABLE CoQvCaptureDT : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CoQvCaptureDT, &CLSID_QvCaptureDT>,
                                    public QvDeviceCaptureClass<CoQvCaptureDT, VxCaptureDT> {
 public:
  static constexpr const char* kClassName = "CoQvCaptureDT";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvLive\\DT";

  BEGIN_COM_MAP(CoQvCaptureDT)
  QV_DEVICE_CAPTURE_INTERFACES()
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

 private:
  CComPtr<IUnknown> m_cpMarshaler;
};
