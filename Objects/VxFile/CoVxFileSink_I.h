// The inner source of the file object for sender references ("ts://name", "tessaly://name"): it
// takes the frames another object sends, pushed into its input channels or pulled by its pull
// thread, gives them a time line of its own that starts at 0 (or at a seek's position), marks the
// frames past its "duration" and feeds them through its direct packer input to the file object.
#pragma once
#include <atomic>

#include "Base/VxAverage.h"
#include "Base/VxSynchro.h"
#include "Base/VxTimeCorrector.h"
#include "Classes/VxPackerImpl.h"
#include "Devices/VxPropsImpl.h"
#include "Classes/VxReceiverImpl.h"
#include "Classes/VxSenderInfo.h"
#include "atlcom.h"
#include "com/marshal.h"

class ATL_NO_VTABLE CCoVxFileSink_I : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CCoVxFileSink_I>,
                                      public IVxPropsImpl<CCoVxFileSink_I, IVxProps>,
                                      public IVxPackerImpl<CCoVxFileSink_I, IVxPacker_I, IVxReceiver_I>,
                                      public IVxReceiverImpl<CCoVxFileSink_I, IVxReceiver>,
                                      public VxTimeCorrector,
                                      public IVxSenderInfoImpl<CCoVxFileSink_I, IVxSenders>,
                                      public IVxFile {
  using ReceiverPart = IVxReceiverImpl<CCoVxFileSink_I, IVxReceiver>;

 public:
  BEGIN_COM_MAP(CCoVxFileSink_I)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY(IVxReceiver)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY2_IID(IID_IVxReceiver_I, IVxReceiver_I, ReceiverPart)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  static LPCWSTR GetClassName() { return u"CCoVxFileSink_I"; }

  CCoVxFileSink_I();
  HRESULT FinalConstruct();
  void FinalRelease();

  // The file object's tree becomes the source's own (the creation step).
  void TreeShare(const XMLNodePtr& props);
  // The object that holds the source: it stands for the source towards senders, so the source
  // never receives from it. Kept as an identity (not counted, never called).
  void OwnerSet(IUnknown* owner);
  IUnknown* SenderInfoSelf_I() { return SelfIdentity(); }
  IUnknown* ReceiverSelf_I() { return SelfIdentity(); }

  // ---- the packer part's class name ----
  LPCWSTR PackerClassName_I() { return GetClassName(); }

  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown* _pReceiver) override;
  STDMETHOD(Close)() override;
  STDMETHOD(SetInterface)(IUnknown* _pReceiver, INT _bKeepOldOpen) override;
  STDMETHOD(AVPropsGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override;

  // ---- IVxFile ----
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) override;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override { return S_OK; }
  STDMETHOD(FilePlayPause)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStop)(DOUBLE) override { return S_OK; }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) override;
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }

  // ---- what the receiver part and the pull thread call ----
  HRESULT OnReceiveAV(BSTR channel, IVxFrame_I* frame);
  HRESULT PackerFlush();
  HRESULT PackerEOS();
  bool PullDropIsBreak_I();
  HRESULT PullSourceFind_I(LPCWSTR name, IUnknown** source);

  // ---- state, for tests ----
  bool IsConnected();
  CComBSTR ChannelIDGet();

 private:
  HRESULT ConnectToSender();
  void DisconnectSender();
  IUnknown* Identity() { return static_cast<IVxFile*>(this); }
  IUnknown* SelfIdentity() {
    IUnknown* owner = m_pOwner;
    return owner ? owner : GetControllingUnknown();
  }
  void MakeLocalStat(bool local);

  CRWSynchroLiteRW m_lockObject;  // the file name and the sender
  CComBSTR m_bsFile;
  CComPtr<IVxSender_I> m_qpSender;
  CComBSTR m_cbsChannelID;
  bool m_bConnected = false;  // a push channel or the pull thread serves the stream
  CRITICAL_SECTION m_csTime;  // the time line and the duration decision of one frame
  VxAverageTime m_makeLocal{30};
  XMLNodePtr m_pXMLObject;
  CComPtr<IUnknown> m_cpMarshaler;
  std::atomic<IUnknown*> m_pOwner{nullptr};
};

// A new receiving sink source as its IVxObject_I on the file object's tree (see CreateVxFileImg_I),
// held by `owner` when one is given (see OwnerSet).
HRESULT CreateVxFileSink_I(IVxObject_I** out, const XMLNodePtr& props, IUnknown* owner = nullptr);
// The same source aggregated into `outer`: `inner` receives its own (non-delegating) IUnknown with
// one reference; its interfaces count on and answer IUnknown with the outer object.
// CLASS_E_NOAGGREGATION without an outer object, E_POINTER for a null output.
HRESULT CreateVxFileSinkAggregated(IUnknown* outer, IUnknown** inner, const XMLNodePtr& props);
