// QvRendererDC: the component class through which the renderer plays frames out to DELTACAST
// outputs, one render worker per transmit channel of the installed boards, behind the device
// framework's render class steps (Classes/QvDeviceRender.h) with a format part of its own. The
// output opens with the first frame: selecting or opening a channel starts nothing, closing empties
// the queue before the output stops.
#pragma once
#include "Classes/QvDeviceRender.h"
#include "Devices/VxFormats.h"
#include "Helpers/VxStat.h"
#include "QvRendererDC.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoQvRendererDC : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CCoQvRendererDC, &CLSID_QvRendererDC>,
                                      public QvDeviceBase_Render<CCoQvRendererDC, QvRendererDC>,
                                      public IVxFormatImpl<CCoQvRendererDC, IQvFormat> {
  using Render = QvDeviceBase_Render<CCoQvRendererDC, QvRendererDC>;
  using Format = IVxFormatImpl<CCoQvRendererDC, IQvFormat>;

 public:
  static constexpr const char* kClassName = "CCoQvRendererDC";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvRenderer\\DC";

  CCoQvRendererDC();

  BEGIN_COM_MAP(CCoQvRendererDC)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IQvFormat)
  COM_INTERFACE_ENTRY(IQvDevice)
  COM_INTERFACE_ENTRY(IQvReceiver)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

  // The audio formats the outputs embed: 48 kHz at 16 or 32 bits in 2, 8 or 16 channels; also the
  // automatic record (all zero) and no audio (negative channels).
  static bool AudioAccepted(const VX_AUD_PROPS& audio);

  // ---- IQvDevice: selection opens the worker with an empty node, open waits for the first frame;
  // close is the render class's (the queue and its thread first, then the output) ----
  STDMETHOD(DeviceSet)(eQvDeviceType type, LONG _nIndex, BSTR _bsParam) override;
  STDMETHOD(DeviceOpen)(BSTR, BSTR) override { return S_OK; }

  STDMETHOD(ReceiverFramePut)(IQvFrame* _pFrame, LONGLONG _llWait, BSTR _bsHints) override;

  // ---- IQvFormat: no output slot, the class's own audio test ----
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override;
  STDMETHOD(FormatAudioGet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps, LONG* _pnIndex, BSTR* _pbsName) override;
  // The count of the class's own offered list (the shared part would build its general one).
  STDMETHOD(FormatAudioGetCount)(eVxFormatType _eType, LONG* _pnCount) override;

  // ---- hooks of the framework parts ----
  HRESULT OnSetMProps(BSTR name, BSTR value);
  void OnQueueOverflow();
  HRESULT OnActiveDeq(CComPtr<IQvFrame>& frame);
  // One frame to the current worker: its output started with the frame's format while it does not
  // run, the frame played, the statistics updated.
  HRESULT RenderFrame_I(IQvFrame* frame);

 private:
  void FormatListsSet();
  static std::vector<VX_AUD_PROPS> AudioOffered();
  XMLNodePtr StatNode();

  CComPtr<IUnknown> m_cpMarshaler;
  VxStat m_stat;
};
