// QvRenderDT: the component class through which the renderer plays frames out to DekTec outputs,
// one render worker per output channel found at creation, behind the device framework's render
// class steps (Classes/QvDeviceRender.h).
#pragma once
#include "Classes/QvDeviceRender.h"
#include "Helpers/VxStat.h"
#include "VxRenderDT.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoQvRenderDT : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CCoQvRenderDT, &CLSID_QvRenderDT>,
                                    public QvDeviceBase_Render<CCoQvRenderDT, VxRenderDT> {
 public:
  static constexpr const char* kClassName = "CCoQvRenderDT";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvRenderer\\DT";
  static constexpr INT kQueueAheadMs = 240;  // the default of `input.buffers_ms`

  BEGIN_COM_MAP(CCoQvRenderDT)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IQvReceiver)
  COM_INTERFACE_ENTRY(IQvDevice)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

  // One frame to the card (the queue's handler), then counted into the statistics under "stat",
  // which the renderer's clients read as its own ("stat::video", "stat::elapsed", ...).
  HRESULT OnActiveDeq(CComPtr<IQvFrame>& frame);

 private:
  CComPtr<IUnknown> m_cpMarshaler;
  VxStat m_stat;
};
