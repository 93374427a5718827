// VxProxy: the receiver a DirectShow sink filter makes for itself in its AUTO mode. It is a media
// object of its own: the sink's streams (the video pin's and each audio pin's, under the pin names)
// enter its packer, which gives every video frame the audio of its time span, and each packed
// frame goes out through its sender to the receivers attached to it and to the readers that pull
// from it. Started (ObjectStart, no source) it enters the Running Object Table under the sink's
// object name copied onto it, so that receiving objects find it by that name; ObjectClose ends the
// stream at its receivers and takes the entry out again.
#pragma once
#include <mutex>

#include "Classes/VxObjectShell.h"
#include "Classes/VxPackerImpl.h"
#include "Classes/VxTransportBase.h"
#include "Devices/VxPropsImpl.h"
#include "Devices/VxSourceImpl.h"
#include "TypeLib/Internal.h"
#include "atlcom.h"
#include "com/refcounted.h"

namespace corvane::platform {

class CCoVxProxy;

// The packer's output: each packed frame, end and flush goes on to the proxy's sender. It holds the
// proxy without a reference (the proxy holds it) until the proxy lets go of it.
class CVxProxyOutput final : public CRefCounted<CVxProxyOutput, IVxReceiver_I> {
 public:
  explicit CVxProxyOutput(CCoVxProxy* proxy) : m_pProxy(proxy) {}
  STDMETHOD(MediaReceive)(BSTR channel, IUnknown* sender, IUnknown* frame) override;
  STDMETHOD(MediaEnd)(BSTR channel, IUnknown* sender, INT type) override;
  STDMETHOD(MediaFlush)(BSTR channel, IUnknown* sender, INT begin) override;
  // Waits for the call in flight, then drops the proxy: later calls answer 0x80040209.
  void Detach();

 private:
  std::mutex m_lock;  // held across a call into the proxy
  CCoVxProxy* m_pProxy;
};

class ATL_NO_VTABLE CCoVxProxy : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CCoVxProxy, &CLSID_VxProxy>,
                                 public IVxPropsImpl<CCoVxProxy, IVxProps>,
                                 public IVxObjectImpl<CCoVxProxy>,
                                 public IVxPackerImpl<CCoVxProxy, IVxPacker_I, IVxReceiver_I>,
                                 public IVxSenderImpl<CCoVxProxy, IVxSender_I>,
                                 public IVxSourceImpl<CCoVxProxy> {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()
  BEGIN_COM_MAP(CCoVxProxy)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource, IVxSource_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource_I, IVxSource_I)
  COM_INTERFACE_ENTRY_IID(IID_IQvSource_I, IQvSource_I)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- the shell's hooks: the start opens the packer and the entry, the close ends both ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  LPCWSTR ObjectClassName_I() { return u"CCoVxProxy"; }
  LPCWSTR PackerClassName_I() { return u"CCoVxProxy"; }
  LPCWSTR SenderClassName_I() { return u"CCoVxProxy"; }

  // ---- IVxReceiver_I: a sink's pause ends nothing; the rest goes to the packer ----
  STDMETHOD(MediaEnd)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override;

  // ---- IVxSender_I slots of the object ----
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override {
    return Packer_AVPropsGet(_pVidProps, _pAudProps);
  }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR* _pbsName, INT _nFlag) override { return SenderNameSet(_pbsName, _nFlag != 0); }
  STDMETHOD(SenderObjectRegister)(INT _bRegister) override { return RegisterObject(_bRegister != 0); }

  // Every frame sent, and every flush, reach the readers that pull from the proxy.
  HRESULT Source_PutFrame_I(IQvFrame* frame, INT putWait) { return Source_PutFrame(frame, putWait); }
  HRESULT Source_Flush_I() { return Source_Flush(); }

  // ---- the packer's output (CVxProxyOutput) ----
  HRESULT OutputReceive(IUnknown* frame);
  HRESULT OutputEnd();
  HRESULT OutputFlush(bool begin);

 private:
  CComPtr<IVxReceiver_I> OutputMake();
  void OutputDrop();

  std::mutex m_lockOutput;
  CComPtr<CVxProxyOutput> m_cpOutput;
};

}  // namespace corvane::platform
