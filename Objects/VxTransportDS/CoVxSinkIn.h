// An input pin of the sink filter: one video pin ("Video", id 1) and audio pins ("Audio %u", ids 2 and
// up). The pin keeps its connection, segment, flush state and allocator, and hands every sample to
// its filter (Filter_SendSample) one at a time under its receive lock.
#pragma once
#include <atomic>

#include "Base/VxAutoObj.h"
#include "DSTL/DSMediaTypeEx.h"
#include "DSTL/DShowX/DSAudio.h"
#include "atlcom.h"
#include "dshow.h"

class CCoVxSink;

class ATL_NO_VTABLE CCoVxSinkIn : public CComObjectRootEx<CComMultiThreadModel>,
                                  public IPin,
                                  public IMemInputPin,
                                  public IQualityControl {
 public:
  BEGIN_COM_MAP(CCoVxSinkIn)
  COM_INTERFACE_ENTRY(IPin)
  COM_INTERFACE_ENTRY(IMemInputPin)
  COM_INTERFACE_ENTRY(IQualityControl)
  END_COM_MAP()

  // What a new segment or a pause leaves for the next sample.
  enum eSegmentMark : INT { eSM_None = 0, eSM_NewSegment = 1, eSM_Resumed = 2 };

  CCoVxSinkIn();
  ~CCoVxSinkIn();
  HRESULT FinalConstruct();
  void FinalRelease();

  // A new pin with one reference; `name` is copied (at most 127 characters), an empty one becomes
  // "In %u" with the id.
  static HRESULT CreatePin(CComObject<CCoVxSinkIn>** out, INT id, LPCWSTR name);

  // ---- IPin ----
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(Disconnect)() override;
  STDMETHOD(ConnectedTo)(IPin** pPin) override;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) override;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) override;
  STDMETHOD(QueryId)(LPWSTR* Id) override;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) override;
  STDMETHOD(EndOfStream)() override;
  STDMETHOD(BeginFlush)() override;
  STDMETHOD(EndFlush)() override;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // ---- IMemInputPin ----
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) override;
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHOD(Receive)(IMediaSample* pSample) override;
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHOD(ReceiveCanBlock)() override;

  // ---- IQualityControl ----
  STDMETHOD(Notify)(IBaseFilter* pSelf, Quality q) override;
  STDMETHOD(SetSink)(IQualityControl* piqc) override;

  // ---- for the filter ----
  void FilterSet(CCoVxSink* filter);
  INT Id() const { return m_nId; }
  LPCWSTR Name() const { return m_wszName; }
  bool IsConnected();
  // Connection and audio format read without the pin lock, for checks made while another pin's
  // lock is held: 0 unconnected, else (sample rate << 16 | bits per sample) + 1.
  ULONGLONG AudioKey() const { return m_llAudioKey.load(); }
  bool IsFlushing();
  // The upstream pin (a new reference), or null.
  CComPtr<IPin> ConnectedPin();
  // Segment start, stop and rate back to 0, 0, 1.0.
  void SegmentReset();
  // Reads and clears the segment mark, with the segment start.
  eSegmentMark SegmentTake(REFERENCE_TIME* start);
  void SegmentMarkSet(eSegmentMark mark);
  HANDLE FlushEvent() const { return m_hFlush; }
  // The connection type with its derived values; read under PinCS() or from the pin's own
  // streaming thread, which alone changes it while connected.
  const CMediaTypeEx& Type() const { return m_mt; }
  CRingBuffer& DelayRing() { return m_ring; }
  // A media type carried by the sample: S_FALSE when none, VFW_E_INVALIDMEDIATYPE when the filter
  // refuses it, else S_OK with the type adopted as the connection type.
  HRESULT CheckSampleType(IMediaSample* sample);

  // What the media-type enumerator reads.
  CRITICAL_SECTION* PinCS() { return &m_csPin; }
  const AM_MEDIA_TYPE& PinMediaType() { return m_mt; }

 private:
  HRESULT AllocatorAgree();  // under the pin lock
  HRESULT AllocatorPropsApply(const ALLOCATOR_PROPERTIES& wanted);
  void AudioKeyUpdate();  // under the pin lock, after the connection or its type changed

  INT m_nId = 0;
  PIN_DIRECTION m_eDir = PINDIR_INPUT;
  WCHAR m_wszName[128] = {};
  IPin* m_pConnected = nullptr;       // one reference
  CCoVxSink* m_pFilter = nullptr;     // not counted: the filter owns its pins
  IQualityControl* m_pQualitySink = nullptr;  // kept, never called
  bool m_bFlushing = false;
  REFERENCE_TIME m_rtSegStart = 0, m_rtSegStop = 0;
  double m_dblSegRate = 1.0;
  IMemAllocator* m_pAllocator = nullptr;  // one reference
  BOOL m_bReadOnly = FALSE;
  ALLOCATOR_PROPERTIES m_props{};
  CRITICAL_SECTION m_csPin;
  CRITICAL_SECTION m_csReceive;
  CMediaTypeEx m_mt;
  eSegmentMark m_eMark = eSM_None;
  HANDLE m_hFlush = nullptr;
  std::atomic<ULONGLONG> m_llAudioKey{0};
  CRingBuffer m_ring;
};

using CCoVxSinkInPtr = CAutoObj<CComObject<CCoVxSinkIn>>;
