// QvNvMediaConverter: the converter object that the older media modules create by class id when an
// object's "converter" is "nvmedia". IQvConverter converts each frame through the framework's format
// converter and audio stream, on the caller's thread ("converter.buffers" below 1) or on the object's
// own queue thread; IQvProps and IVxProps are one implementation over the object's property tree,
// whose reads first gather the converters' statistics; the free-threaded marshaler lets every
// apartment call the object itself.
#pragma once
#include "Devices/VxPropsImpl.h"
#include "Helpers/VxDeqActive.h"
#include "QvNvMediaConverterImpl.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"
#include "com/marshal.h"

class ATL_NO_VTABLE CCoQvNvMediaConverter
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CCoQvNvMediaConverter, &CLSID_QvNvMediaConverter>,
      public IQvConverter,
      public IQvTransition,
      public IVxPropsImpl<CCoQvNvMediaConverter, IVxProps>,
      public CDeqActive<CCoQvNvMediaConverter, nvmediaconv::NvMediaConverterFrameArgs> {
 public:
  using Queue = CDeqActive<CCoQvNvMediaConverter, nvmediaconv::NvMediaConverterFrameArgs>;
  using Props = IVxPropsImpl<CCoQvNvMediaConverter, IVxProps>;

  BEGIN_COM_MAP(CCoQvNvMediaConverter)
  COM_INTERFACE_ENTRY(IQvConverter)
  COM_INTERFACE_ENTRY(IQvTransition)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pUnkMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CCoQvNvMediaConverter();
  ~CCoQvNvMediaConverter();
  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- IQvConverter ----
  STDMETHOD(ConverterFrameConvert)(BSTR _bsLine, IQvFrame* _pFrameIn, VX_AV_PROPS* _pAVPropsOut,
                                   IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) override;
  STDMETHOD(ConverterReset)(BSTR _bsLine) override;

  // ---- IQvTransition: not offered by this converter ----
  STDMETHOD(TransitionMake)(BSTR, IQvFrame*, IQvFrame*, DOUBLE, IQvFrame**, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(TransitionReset)(BSTR) override { return E_NOTIMPL; }

  // ---- IVxProps / IQvProps: reads see the converters' current statistics ----
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  STDMETHOD(PropsGetCount)(BSTR _bsNodeName, LONG* _pnCount) override;
  STDMETHOD(PropsGetByIndex)(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                             LONG* _pbNode) override;
  STDMETHOD(PropsInfoGet)(BSTR _bsPropName, eVxInfoType _eType, BSTR* _pbsInfo) override;
  STDMETHOD(PropsOptionGetCount)(BSTR _bsPropName, LONG* _pnOptionCount) override;
  STDMETHOD(PropsOptionGetByIndex)(BSTR _bsPropName, LONG _nOptionIdx, BSTR* _pbsOptionValue, BSTR* _pbsHelp) override;
  STDMETHOD(PropsOptionGet)(BSTR _bsPropName, LONG* _pnOptionIdx, BSTR* _pbsOptionValue, BSTR* _pbsHelp) override;

  // The queue thread's handler: one request converted.
  HRESULT OnActiveDeq(nvmediaconv::NvMediaConverterFrameArgs& request);

 private:
  // Parses the call's property list: "reset" resets the line, the rest is merged into the tree.
  void PropsListApply(BSTR line, BSTR list);
  // Queues the request; a refused break or last frame goes in by raising the maximum by one.
  void RequestPut(const std::u16string& line, IQvFrame* clone, const VX_AV_PROPS* target, INT buffers, bool drop);
  void StatUpdate();

  CComPtr<IUnknown> m_pUnkMarshaler;
  std::atomic<INT> m_nQueueMax{0};  // the maximum last given to the request queue
  nvmediaconv::QvNvMediaConverterImpl m_impl;
};
