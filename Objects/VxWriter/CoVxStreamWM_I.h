// The writer's Windows Media output: the frames of a source go through a Windows Media writer into
// an ASF file, an HTTP server that players connect to and a push to a publishing point, any
// combination of them from one destination name. The video of a frame is written on the caller's
// thread; its sound is copied into the output's queue (at most 32 frames, the oldest dropped) and
// written by the queue's own thread.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>

#include "Audio/VxAudioBase.h"
#include "Base/VxClock.h"
#include "Base/VxTimeCorrector.h"
#include "CoVxStreamWMPublish.h"
#include "CoVxStreamWMSample.h"
#include "CoVxStream_I.h"
#include "Video/VxConverter.h"
#include "wmsdk.h"

class ATL_NO_VTABLE CCoVxStreamWM_I : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CVxStreamOutput<CCoVxStreamWM_I>,
                                      public IWMCredentialCallback,
                                      public IWMStatusCallback,
                                      public CDeqActive<CCoVxStreamWM_I, CComPtr<IVxFrame_I>> {
 public:
  static constexpr int kCatalogResource = 202;
  static constexpr INT kQueueMax = 32;
  // Writes one frame taken from the queue (tests put their own in place of the output's).
  using FrameWriter = std::function<HRESULT(IVxFrame_I* frame)>;

  BEGIN_COM_MAP(CCoVxStreamWM_I)
  COM_INTERFACE_ENTRY(IVxObject_I)
  COM_INTERFACE_ENTRY(IVxReceiver_I)
  COM_INTERFACE_ENTRY(IVxWriter)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY(IWMCredentialCallback)
  COM_INTERFACE_ENTRY(IWMStatusCallback)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  // Empties the queue (frames still queued are released unwritten) and stops its thread.
  void FinalRelease();

  static HRESULT Create(IUnknown** out);

  // "supported_list" in any case: the catalog with the codecs of the Windows Media layer.
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;

  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown* _pSource) override;
  STDMETHOD(Close)() override;

  // ---- IVxReceiver_I ----
  STDMETHOD(MediaReceive)(BSTR _bsChannel, IUnknown* _pSender, IUnknown* _pFrame) override;
  STDMETHOD(MediaEnd)(BSTR _bsChannel, IUnknown* _pSender, INT _nKind) override;
  STDMETHOD(MediaFlush)(BSTR _bsChannel, IUnknown* _pSender, INT _nFlags) override;

  // ---- IVxWriter ----
  STDMETHOD(WriterNameSet)(BSTR _bsName, BSTR _bsProps) override;
  STDMETHOD(WriterNameGet)(BSTR* _pbsName) override;

  // ---- IWMCredentialCallback ----
  STDMETHOD(AcquireCredentials)(WCHAR* pwszRealm, WCHAR* pwszSite, WCHAR* pwszUser, DWORD cchUser,
                                WCHAR* pwszPassword, DWORD cchPassword, HRESULT hrStatus, DWORD* pdwFlags) override;
  // ---- IWMStatusCallback ----
  STDMETHOD(OnStatus)(WMT_STATUS Status, HRESULT hr, WMT_ATTR_DATATYPE dwType, BYTE* pValue, void* pvContext) override;

  // Starts writing on the SDK writer made by Init with these input formats.
  HRESULT StartCapture(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio);
  // Ends writing (after the queued sound is written) and closes the sinks.
  void StopCapture();

  // The queue's limits for a start: 32 frames, none collected first, the oldest dropped; the
  // queue's counts of an earlier start are reset ("buffer.current" -1, "buffer.overflow" 0).
  void QueueStart_I() { DeqSetMinMax(kQueueMax, true); }
  // Puts a frame in the queue, waiting for room without limit; E_NOINTERFACE for no frame, E_FAIL
  // when the queue does not run.
  HRESULT QueuePut_I(IUnknown* frame);
  void FrameWriterSet(FrameWriter writer);
  // The queue's delivery: whatever the frame writer answers, the frame is consumed.
  HRESULT OnActiveDeq(CComPtr<IVxFrame_I>& frame);

  // Writes one frame to the SDK writer's inputs: the video at once, the sound through the queue.
  HRESULT MediaReceive_I(IVxFrame_I* frame);
  // The SDK writer of the last Init (tests read its sample record).
  CComPtr<IWMWriter> WMWriterGet();

 private:
  struct FrameParts;
  HRESULT SenderBind(IUnknown* source, VX_VID_PROPS& video, VX_AUD_PROPS& audio);
  void CustomSizeApply(VX_VID_PROPS& video);
  void SoundDefaultApply(VX_AUD_PROPS& audio);
  HRESULT ProfileMake(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio, CComPtr<IWMProfile>& profile);
  HRESULT InputsConfigure(IWMWriter* writer, const VX_VID_PROPS& video, const VX_AUD_PROPS& audio);
  HRESULT SinksOpen(IWMWriter* writer);
  void QueueAudioCopy(IVxFrame_I* frame);
  void QueueDrain();
  HRESULT VideoWrite(IWMWriter* writer, DWORD input, const FrameParts& parts);
  HRESULT AudioWrite(IWMWriter* writer, DWORD input, const FrameParts& parts);
  HRESULT SilenceWrite(IWMWriter* writer, DWORD input, const FrameParts& parts);
  HRESULT VideoFill(INSSBuffer* sample, DWORD size, const FrameParts& parts);
  HRESULT AudioFill(INSSBuffer* sample, const FrameParts& parts);
  HRESULT SampleWrite(IWMWriter* writer, DWORD input, const FrameParts& parts, INSSBuffer* sample, bool video);

  CComBSTR m_bsName;
  XMLNodePtr m_config;
  CComPtr<IVxSender_I> m_cpSource;
  std::mutex m_writerLock;  // guards the SDK writer pointer, replaced by Init while the queue writes
  CComPtr<IWMWriter> m_cpWriter;
  WMDestination m_destination;
  std::mutex m_destinationLock;  // the credentials are read on the sink's thread
  WMMemoryGuard m_memory;
  VX_VID_PROPS m_inVideo{};
  VX_AUD_PROPS m_inAudio{};
  VxTimeCorrector m_time;
  VxConverter::CVxConvEngine m_converter;
  CAutoObj<VxAudioBuffer2> m_audio;
  VzUzaro m_clock;
  LONGLONG m_lastVideoWrite = 0;

  FrameWriter m_frameWriter;
  std::mutex m_queueLock;
  std::condition_variable m_queueIdle;
  int m_queued = 0;  // frames put and not yet written
};
