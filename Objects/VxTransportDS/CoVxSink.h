// The sink filter at the end of every decoding graph: a renderer whose input pins (one video pin
// and a growing set of audio pins) turn media samples into frames of the frame factory with
// corrected times, handed to a receiver (IVxReceiver_I) or, with "video.correct-fps", paced
// through the sink's own packer.
#pragma once
#include <vector>

#include "Base/VxSynchro.h"
#include "Devices/VxPropsImpl.h"
#include "Devices/VxRegisteredObject.h"
#include "DSTL/DSFilterBase.h"
#include "Quorvel/QvPacker2.h"
#include "TypeLib/Internal.h"
#include "VxRealTimeMap.h"
#include "CoVxSinkIn.h"

class ATL_NO_VTABLE CCoVxSink : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CCoVxSink, &CLSID_VxSink>,
                                public CBaseFilter<CCoVxSink>,
                                public IBaseFilterImpl<CCoVxSink>,
                                public IAMFilterMiscFlagsWrapper<AM_FILTER_MISC_FLAGS_IS_RENDERER>,
                                public IVxPropsImpl<CCoVxSink, IQvProps>,
                                public IVxSinkDS,
                                public IMediaSeeking,
                                public QvRegisteredObject<CCoVxSink> {
 public:
  BEGIN_COM_MAP(CCoVxSink)
  COM_INTERFACE_ENTRY(IPersist)
  COM_INTERFACE_ENTRY(IMediaFilter)
  COM_INTERFACE_ENTRY(IBaseFilter)
  COM_INTERFACE_ENTRY(IAMFilterMiscFlags)
  COM_INTERFACE_ENTRY(IMediaSeeking)
  COM_INTERFACE_ENTRY(IVxSinkDS)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IVxProps)
  END_COM_MAP()

  static constexpr INT kMaxAudioPins = 16;
  static constexpr INT kVideoPinId = 1;

  CCoVxSink();
  ~CCoVxSink();
  HRESULT FinalConstruct();
  void FinalRelease();

  // A new sink as its IBaseFilter; with a node, the node replaces the sink's whole property tree.
  static HRESULT CreateSinkFilter(IBaseFilter** out, CoXMLNode* props);

  // ---- what the filter base asks ----
  CRITICAL_SECTION* FilterCS() { return &m_csState; }
  HRESULT Filter_ChangeState(LONG state, REFERENCE_TIME start);
  HRESULT Filter_Activate(bool activate);
  CCoVxSinkInPtr& PinFirst() { return m_pinVideo; }
  INT PinFurtherCount();
  CCoVxSinkInPtr& PinFurther(INT i) { return m_audioPins[static_cast<size_t>(i)]; }

  // ---- filter operations of the pins ----
  bool Filter_QueryAcceptMT(INT pinId, const AM_MEDIA_TYPE* pmt);
  HRESULT Filter_BeginFlush(INT pinId);
  HRESULT Filter_EndFlush(INT pinId);
  HRESULT Filter_EndOfStream(INT pinId);
  HRESULT Filter_SendSample(INT pinId, IMediaSample* sample);
  HRESULT AddInputAudio();
  HRESULT OnPinConnected(INT pinId);
  void OnPinDisconnected(INT pinId);
  bool RemoveSpareAudioPin();
  using PinPtr = CComPtr<CComObject<CCoVxSinkIn>>;
  // The pins as they stand (the video pin first when asked for), taken under the filter lock, so
  // that callers use them without it: a pin's lock is never taken inside the filter lock.
  std::vector<PinPtr> PinsGet(bool video);
  // The pin of the id (a new reference in `pin` when given).
  bool GetInputPin(INT pinId, CComObject<CCoVxSinkIn>** pin = nullptr);
  bool AllPinsExist();
  LONG StateNow() { return StateGet(); }
  LPCWSTR LogPrefix() const { return m_wszPrefix; }
  XMLNodePtr Props() { return m_pXMLProps; }
  bool IsAudioClockMaster();

  // ---- configuration ----
  HRESULT CreatePins();
  void DestroyPins();
  HRESULT OnStateChange(LONG state, REFERENCE_TIME start);
  // Ends the sink's work before its members go: paused deliveries return, the own packer's thread
  // ends, the registration entry is removed and the receiver and sender are let go. Running it again
  // does nothing more.
  void SinkStop();
  HRESULT GetPinByIndex(INT index, IPin** pin);
  static INT Packer_Callback(void* owner, IQvFrame* frame, LONGLONG index, LPCWSTR text);

  // ---- IVxSinkDS ----
  STDMETHOD(SetProxy)(IUnknown* _pReceiver, IUnknown* _pSender, LONG _bAuto) override;

  // ---- IMediaSeeking ----
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) override;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) override;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) override;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) override;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) override;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) override;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) override;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHOD(SetRate)(double dRate) override;
  STDMETHOD(GetRate)(double* pdRate) override;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) override;

  // ---- for tests and diagnostics ----
  QvPacker2& Packer() { return m_packer; }
  VxRealTimeMap& ClockMap() { return m_deqTimes; }

 private:
  // The receiver and sender as one delivery uses them, taken under the stream lock.
  struct Target {
    CComPtr<IVxReceiver_I> receiver;
    CComPtr<IUnknown> sender;
  };
  Target TargetGet();
  void DestroyMembers();
  IUnknown* SelfFilter() { return static_cast<IBaseFilter*>(this); }

  bool VideoAccept(const AM_MEDIA_TYPE* pmt);
  bool AudioAccept(INT pinId, const AM_MEDIA_TYPE* pmt);
  HRESULT ReceiverCreate();

  // Sample delivery (CoVxSinkSend.cpp).
  struct Delivery;
  HRESULT AudioFrameMake(CCoVxSinkIn* pin, IMediaSample* sample, Delivery& d);
  HRESULT VideoFrameMake(CCoVxSinkIn* pin, IMediaSample* sample, Delivery& d);
  bool VideoTimesCorrect(LONGLONG now, Delivery& d);
  HRESULT MJPEGDecode(CCoVxSinkIn* pin, IMediaSample* sample, Delivery& d);
  void PauseWait(CCoVxSinkIn* pin, const Target& target, bool heldBreak);

  // State changes (CoVxSinkConfig.cpp).
  void StartFromStopped();
  void LiveInputResolve();
  void FormatsAnnounce();
  void EndNotices();
  template <class Fn>
  HRESULT SeekEach(bool audioFirst, Fn call);
  CComQIPtr<IMediaSeeking> SeekTarget();

  // The filter base's state lock; also held while the pin array changes, as the pin enumerator
  // reads the array under it.
  CRITICAL_SECTION m_csState;
  CRITICAL_SECTION m_csFilter;  // the audio pin array and pin checks
  CCoVxSinkInPtr m_pinVideo;
  std::vector<CCoVxSinkInPtr> m_audioPins;
  HANDLE m_hRun = nullptr;  // manual reset; reset while paused
  CRWSynchroLiteRW m_lockStream;
  CComPtr<IVxReceiver_I> m_cpReceiver;
  CComPtr<IUnknown> m_cpSender;
  bool m_bAuto = true;
  bool m_bReceiverStarted = false;
  VxRealTimeMap m_deqTimes;
  CComPtr<IQvDecoder> m_cpMJPEGDecoder;
  CRITICAL_SECTION m_csDecoder;  // the decoder's creation and use across pins
  QvPacker2 m_packer;
  LONGLONG m_llAudioSamples = 0;
  LONGLONG m_rtLastAudio = 0;
  LONGLONG m_rtLastVideo = 0;
  WCHAR m_wszObjName[64] = u"VxSink";
  WCHAR m_wszPrefix[128] = {};
  CComPtr<IUnknown> m_cpMarshaler;
};
