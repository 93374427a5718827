// QvCaptureBF: the component class through which live sources capture Bluefish444 inputs, one
// capture worker per card input channel found at creation, behind the device framework's capture
// templates (Classes/QvDeviceCapture.h). It declares the workers' capture settings and reports the
// worker's error reports at error level.
#pragma once
#include "Classes/QvDeviceCapture.h"
#include "VxCaptureBF.h"
#include "atlcom.h"

class ATL_NO_VTABLE CoQvCaptureBF : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CoQvCaptureBF, &CLSID_QvCaptureBF>,
                                    public QvDeviceCaptureClass<CoQvCaptureBF, VxCaptureBF> {
 public:
  static constexpr const char* kClassName = "CoQvCaptureBF";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvLive\\BF";

  CoQvCaptureBF();

  BEGIN_COM_MAP(CoQvCaptureBF)
  QV_DEVICE_CAPTURE_INTERFACES()
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();
  // A callback without a frame is an error report: one error-level line, nothing else changes.
  HRESULT OnError(IQvFrame* frame, INT value, const char16_t* info);

 private:
  CComPtr<IUnknown> m_cpMarshaler;
};
