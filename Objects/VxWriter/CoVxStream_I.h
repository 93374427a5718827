// The writer's two internal stream outputs, the back-ends of its RTMP and Windows Media
// providers: CCoVxStreamRTMP_I and CCoVxStreamWM_I. Both answer the four back-end interfaces
// (IVxObject_I, IVxReceiver_I, IVxWriter, IVxProps) and the free-threaded marshaler, keep their
// settings in their own property tree and hand out their built-in format catalog as the property
// "supported_list". The Windows Media output queues the frames it receives (at most 32, the oldest
// dropped) for its own delivery thread, which hands each to its frame writer.
//
// The base answers E_NOTIMPL for what each output does in its own way: both outputs implement
// Init, Close and the destination (WriterNameSet) themselves.
#pragma once
#include <functional>

#include "Devices/VxPropsImpl.h"
#include "Helpers/VxDeqActive.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"

// The catalog resources of the module: 201 the RTMP formats, 202 the Windows Media format. The
// document's text; empty for another number.
CComBSTR WriterCatalogResource(int id);

// What both outputs share: the back-end interfaces and "supported_list" from the catalog
// resource T::kCatalogResource.
template <class T>
class ATL_NO_VTABLE CVxStreamOutput : public IVxPropsImpl<T, IVxProps>,
                                      public IVxObject_I,
                                      public IVxReceiver_I,
                                      public IVxWriter {
  using Props = IVxPropsImpl<T, IVxProps>;

 public:
  // "supported_list" in any case; every other name as the property template has it.
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override {
    if (_bsPropName && _wcsicmp(_bsPropName, u"supported_list") == 0) {
      if (!_pbsPropValue) return E_POINTER;
      CComBSTR list = WriterCatalogResource(T::kCatalogResource);
      if (!list.Length()) return E_FAIL;
      *_pbsPropValue = list.Detach();
      return S_OK;
    }
    return Props::PropsGet(_bsPropName, _pbsPropValue);
  }

  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(Close)() override { return E_NOTIMPL; }
  STDMETHOD(SetInterface)(IUnknown*, INT) override { return E_NOTIMPL; }
  STDMETHOD(AVPropsGet)(VX_VID_PROPS*, VX_AUD_PROPS*) override { return E_NOTIMPL; }
  STDMETHOD(StateGet)(eVxState*, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }

  // ---- IVxReceiver_I ----
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return E_NOTIMPL; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return E_NOTIMPL; }

  // ---- IVxWriter ----
  STDMETHOD(WriterNameSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(WriterNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(WriterSkip)(DOUBLE) override { return E_NOTIMPL; }

 protected:
  HRESULT MarshalerCreate(IUnknown* outer) { return CoCreateFreeThreadedMarshaler(outer, &m_cpMarshaler.p); }
  CComPtr<IUnknown> m_cpMarshaler;
};

// The RTMP output: it has the source register two virtual capture devices, writes an encoder
// profile naming them and runs the live encoder program (FMLE.path) on it; frames reach the
// encoder through the devices, never through this object.
class ATL_NO_VTABLE CCoVxStreamRTMP_I : public CComObjectRootEx<CComMultiThreadModel>,
                                        public CVxStreamOutput<CCoVxStreamRTMP_I> {
 public:
  static constexpr int kCatalogResource = 201;
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Tessaly\\VxWriter\\RTMP";

  BEGIN_COM_MAP(CCoVxStreamRTMP_I)
  COM_INTERFACE_ENTRY(IVxObject_I)
  COM_INTERFACE_ENTRY(IVxReceiver_I)
  COM_INTERFACE_ENTRY(IVxWriter)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CCoVxStreamRTMP_I();
  HRESULT FinalConstruct();
  void FinalRelease();

  // A new output with one reference for the caller.
  static HRESULT Create(IUnknown** out);

  // ---- IVxObject_I ----
  STDMETHOD(Init)(IUnknown* _pSource) override;
  STDMETHOD(Close)() override;
  // ---- IVxReceiver_I: frames go through the virtual devices ----
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown*) override { return S_OK; }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override;
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override;
  // ---- IVxWriter ----
  STDMETHOD(WriterNameSet)(BSTR _bsName, BSTR _bsProps) override;
  STDMETHOD(WriterNameGet)(BSTR* _pbsName) override;

 private:
  HRESULT SearchRTMP();
  HRESULT StartCapture();
  HRESULT StopCapture();
  // The encoder's UID stop command, then console events, then termination.
  void StopByUid();
  void StopByForce();
  std::u16string EncoderPath();
  bool EncoderRuns() const { return m_process.hProcess != nullptr; }
  void ProcessForget();

  CComBSTR m_bsName;                 // the destination name
  XMLNodePtr m_config;               // the destination's parameters
  XMLNodePtr m_profile;              // the encoder profile, kept for the object's life
  bool m_bUserProfile = false;       // the profile came from a file
  CComPtr<IVxSender_I> m_cpSource;   // between Init and Close
  VX_VID_PROPS m_vidProps{};
  VX_AUD_PROPS m_audProps{};
  std::u16string m_videoDevice, m_audioDevice;
  PROCESS_INFORMATION m_process{};
};
