// The inner source of the file object that decodes through DirectShow: it owns the decoding chain
// of its file, runs, stops and seeks the graph, and feeds the frames that the chain's sink filter
// delivers through its own packer to the receiver the file object gives it. Seeks are applied on a
// thread of their own, so a position request never waits for the graph; only the latest pending
// position is applied.
#pragma once
#include <atomic>
#include <mutex>

#include "Base/VxSynchro.h"
#include "Base/VxThreads.h"
#include "Classes/VxPackerImpl.h"
#include "Devices/VxPropsImpl.h"
#include "VxFileChain.h"
#include "atlcom.h"
#include "com/marshal.h"

class ATL_NO_VTABLE CCoVxFileDS_I : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CCoVxFileDS_I>,
                                    public CThreadEventReceiver,
                                    public IVxFile,
                                    public IVxPropsImpl<CCoVxFileDS_I, IVxProps>,
                                    public IVxPackerImpl<CCoVxFileDS_I, IVxPacker_I, IVxReceiver_I> {
 public:
  BEGIN_COM_MAP(CCoVxFileDS_I)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CCoVxFileDS_I();
  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- graph events: received and ignored ----
  void OnGraphEvent(LONG, LONG_PTR, LONG_PTR) override {}
  void OnGraphEventFreed(LONG, LONG_PTR, LONG_PTR) override {}

  // ---- IVxObject_I / IVxPacker_I: own Init, Close and properties ----
  STDMETHOD(Init)(IUnknown* _pReceiver) override;
  STDMETHOD(Close)() override;
  STDMETHOD(AVPropsGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override;
  // ---- IVxReceiver_I: the ends of the streams end the media, a pause of the graph does not ----
  STDMETHOD(MediaEnd)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override;

  // ---- IVxFile ----
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) override;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override;
  STDMETHOD(FilePlayPause)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStop)(DOUBLE _dblSeconds) override;
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE) override { return S_OK; }
  STDMETHOD(FileRateGet)(DOUBLE*) override { return S_OK; }
  STDMETHOD(FileFrameGet)(DOUBLE, DOUBLE, IVxFrame**) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }

  // The seek thread's body.
  DWORD RunThread();

  // ---- for the file object's tests ----
  CVxFileChain& Chain() { return m_fileChain; }
  LONGLONG PendingSeek() const { return m_llPendingSeek.load(); }
  // A seek position in 100 ns units (VxSecondsToTime): rounded half away from zero, never negative.
  static LONGLONG SeekUnits(double seconds);

 private:
  // The graph's interface, taken under the reader side of the object lock (not waiting).
  template <class I>
  HRESULT GraphInterface(CComPtr<I>& out);
  // Refreshes the duration cache; a failure keeps the previous value.
  void DurationRead(IMediaSeeking* seeking);
  HRESULT SeekTo(LONGLONG position);
  // Takes the pending position, if any, and seeks to it.
  void PendingSeekApply();
  void CloseAll();

  CRWSynchroLiteRW m_lockObject;
  CComBSTR m_bsFile;
  CVxFileChain m_fileChain;
  CComPtr<IVxReceiver_I> m_cpReceiver;
  double m_dblDuration = 0;
  std::atomic<LONGLONG> m_llPendingSeek{-1};
  std::mutex m_seekApply;  // one taker of the pending position at a time, until its seek is done
  CSimpleThreadBase<CCoVxFileDS_I> m_seekThread;
  CComPtr<IUnknown> m_cpMarshaler;
};

// A new DirectShow file source as its IVxObject_I. E_POINTER for a null output.
HRESULT CreateVxFileDS_I(IVxObject_I** out);
