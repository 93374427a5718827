// The named frame sink and the reader of a named sender.
//
// QvSinkEx publishes the frames it is given under a sender name: SinkInit makes a VxProxy of its
// own under that name and starts it, which enters it in the running object table, so that
// receivers find it as "ts://<name>" and the frame factory's sender list shows it. With "qvpacker"
// true (the default) every frame goes through the proxy's packer, which gives each picture the
// sound of its own time span (a picture is held until that sound came in), and leaves paced by the
// clock, at "qvpacker.fps" when that is set
// (one picture per slot of that rate) or at the frames' own times; with "qvpacker" false each
// frame is sent as it came, unpaced. SinkClose ends the stream at the receivers and the entry.
//
// QvSinkReaderEx opens "ts://<name>": it finds the sender in the sender directory and attaches a
// reader of its own to it, as the pull source of every media object serves one; SourceFrameGet
// takes the next frame of that reader and QvClose removes the reader.
//
// Option texts ("nm_mode=...") are accepted and not read.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>

#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/QvSinkClasses.h"
#include "VxProxy.h"
#include "atlcom.h"

namespace corvane::platform {

class ATL_NO_VTABLE CQvSinkEx : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CQvSinkEx, &CLSID_QvSinkEx>,
                                public IQvSink,
                                public IVxPropsImpl<CQvSinkEx, IQvProps> {
 public:
  BEGIN_COM_MAP(CQvSinkEx)
  COM_INTERFACE_ENTRY(IQvSink)
  COM_INTERFACE_ENTRY(IQvReceiver)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxProps, IQvProps)
  END_COM_MAP()

  HRESULT FinalConstruct() { return m_pXMLProps.IsEmpty() ? E_OUTOFMEMORY : S_OK; }
  void FinalRelease() { SinkClose(); }

  // IQvReceiver: the frame goes out under the sink's name. 0x80040209 before SinkInit and after
  // SinkClose; 0x800705B4 when the frame before it still goes out after `_rtMaxWait` (100 ns).
  STDMETHOD(ReceiverFramePut)(IQvFrame* _pFrame, LONGLONG _rtMaxWait, BSTR _bsHints) override;
  // IQvSink: E_INVALIDARG for an empty name or one a running sender already has; E_UNEXPECTED when
  // the sink is open already. The virtual source name is not served.
  STDMETHOD(SinkInit)(BSTR _bsSinkName, BSTR _bsVirtualSourceName, BSTR _bsProps) override;
  STDMETHOD(SinkClose)() override;

  // The proxy that sends the frames while the sink is open (tests look at its channels).
  CComPtr<IUnknown> SenderGet();

 private:
  HRESULT Send(IQvFrame* frame);
  HRESULT Pack(CComObject<CCoVxProxy>* proxy, IQvFrame* frame);
  HRESULT PackHeld(CComObject<CCoVxProxy>* proxy);
  HRESULT PackPicture(CComObject<CCoVxProxy>* proxy, IQvFrame* frame);

  std::timed_mutex m_lockPut;  // one frame at a time reaches the proxy
  std::mutex m_lockState;      // the proxy pointer and the settings taken at SinkInit
  CComObject<CCoVxProxy>* m_pProxy = nullptr;  // one reference while open
  bool m_bPacker = true;
  double m_dblFps = 0;       // 0: the frames' own times
  // Under m_lockPut (SinkInit resets them before the first put):
  LONGLONG m_llFrameNo = 0;                          // pictures sent at the sink's rate
  std::chrono::steady_clock::time_point m_tpFirst;  // when the first of them left
  CComPtr<IQvFrame> m_cpHeld;                        // a picture waiting for its sound
  bool m_bSoundSeen = false;
};

class ATL_NO_VTABLE CQvSinkReaderEx : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CQvSinkReaderEx, &CLSID_QvSinkReaderEx>,
                                      public IQvReader,
                                      public IQvObject {
 public:
  BEGIN_COM_MAP(CQvSinkReaderEx)
  COM_INTERFACE_ENTRY(IQvReader)
  COM_INTERFACE_ENTRY(IQvSource)
  COM_INTERFACE_ENTRY(IQvObject)
  END_COM_MAP()

  void FinalRelease() { QvClose(); }

  // IQvReader: "ts://<name>" (the scheme in any case); E_INVALIDARG for another path or an empty
  // name, 0x80070002 when no running sender has the name, E_UNEXPECTED when already open.
  STDMETHOD(ReaderOpen)(BSTR _bsPath, BSTR _bsProps) override;
  // A named sender's stream has no length.
  STDMETHOD(ReaderDurationGet)(DOUBLE*) override { return E_NOTIMPL; }
  // IQvSource: the next frame of the reader, waiting `rtMaxWait` (100 ns; below 0 one second):
  // 0x800705B4 when none came (a flush of the sender only shortens the wait), the sender's failure
  // once its stream or its readers ended, 0x80040209 when not open.
  STDMETHOD(SourceFrameGet)(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) override;
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS* _pAVProps) override;
  STDMETHOD(SourceFrameConvertedGet)(VX_AV_PROPS*, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByTime)(DOUBLE, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByNumber)(LONG, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameConvertedGetByTime)(VX_AV_PROPS*, DOUBLE, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }
  STDMETHOD(SourceFrameConvertedGetByNumber)(VX_AV_PROPS*, LONG, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }

  // IQvObject: QvClose detaches the reader; the state is eVxS_Running while attached.
  STDMETHOD(QvStateGet)(eVxState* _peState, BSTR* _pbsExtra) override;
  STDMETHOD(QvCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvInternalGet)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(QvClose)() override;

 private:
  std::mutex m_lock;  // the sender and the reader id
  CComPtr<IUnknown> m_cpSender;
  LONGLONG m_llReader = 0;
};

}  // namespace corvane::platform
