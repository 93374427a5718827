// QvCaptureDC: the component class through which live sources capture DELTACAST inputs, one
// capture worker per receive channel of the installed boards, behind the device framework's
// capture templates (Classes/QvDeviceCapture.h). It declares the IP boards' configuration key.
#pragma once
#include "Classes/QvDeviceCapture.h"
#include "QvCaptureDC.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoQvCaptureDC : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CCoQvCaptureDC, &CLSID_QvCaptureDC>,
                                     public QvDeviceCaptureClass<CCoQvCaptureDC, VxCaptureDC> {
 public:
  static constexpr const char* kClassName = "CCoQvCaptureDC";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvLive\\QvDeviceDC";

  CCoQvCaptureDC();

  BEGIN_COM_MAP(CCoQvCaptureDC)
  QV_DEVICE_CAPTURE_INTERFACES()
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

 private:
  CComPtr<IUnknown> m_cpMarshaler;
};
