// The renderer object VxRenderer: the output media object. A client starts it on a source (a
// playlist, a file, a live source, a mixer); the source becomes one input channel, pushed by the
// sender or pulled by the object's own thread, and every frame passes the object's output format,
// its plug-ins, its frame event and its last-frame store on its way to the frame-level renderer
// CCoQvRenderer, which the object makes at construction over its own property tree and through
// which the chosen device plays the frames out.
//
// Without a frame-level renderer ("quorvel" false, or its creation failed) the object is in
// provider mode: it would output through a list of output providers, which nothing fills, so it
// has no output at all.
#pragma once
#include <functional>

#include "Audio/VxAudio.h"
#include "Classes/VxDeckControlRedir.h"
#include "Classes/VxDeviceBase.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxPlugins.h"
#include "Classes/VxPreviewRedir.h"
#include "Classes/VxReceiverImpl.h"
#include "Classes/VxSenderInfo.h"
#include "Devices/VxFormatConvert.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "Helpers/VxCallGate.h"
#include "Helpers/VxStat.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoVxRender : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CCoVxRender, &CLSID_VxRenderer>,
                                  public IVxPropsImpl<CCoVxRender, IVxProps>,
                                  public IVxDeviceBaseSwitch<CCoVxRender, IVxDevice>,
                                  public IVxReceiverImpl<CCoVxRender, IVxReceiver>,
                                  public IVxObjectImpl<CCoVxRender>,
                                  public IVxSenderInfoImpl<CCoVxRender, IVxSenders>,
                                  public IVxPreviewRedir<CCoVxRender, IVxPreview>,
                                  public IVxFormatImpl<CCoVxRender, IVxFormat>,
                                  public IVxPluginsImpl<CCoVxRender, IVxPlugins_I>,
                                  public IVxCallback,
                                  public IVxAudioImpl<CCoVxRender, IVxAudio>,
                                  public IVxDeckControlRedir<CCoVxRender, IVxDeckControl>,
                                  public IProvideClassInfoImpl<CCoVxRender, &CLSID_VxRenderer, &LIBID_TESSALYLib> {
  using Props = IVxPropsImpl<CCoVxRender, IVxProps>;
  using Receiver = IVxReceiverImpl<CCoVxRender, IVxReceiver>;

 public:
  BEGIN_COM_MAP(CCoVxRender)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxDevice)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxReceiver)
  COM_INTERFACE_ENTRY(IVxSenders)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY2_IID(IID_IVxReceiver_I, IVxReceiver_I, Receiver)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins_I, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxAudio)
  COM_INTERFACE_ENTRY(IVxCallback)
  COM_INTERFACE_ENTRY(IVxDeckControl)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvFormat, IVxFormat)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  COM_INTERFACE_ENTRY(IVxAudio_I)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  // Makes the frame-level renderer over the object's tree; tests put fake devices behind it.
  using RendererMake = std::function<HRESULT(const XMLNodePtr& tree, IQvDevice** out)>;
  // The maker every object constructed afterwards uses (empty: the built-in one).
  static void RendererMakeSet(RendererMake make);

  CCoVxRender();
  ~CCoVxRender() override;
  HRESULT FinalConstruct();
  void FinalRelease();

  static LPCOLESTR ClassInfoName_I() { return u"VxRenderer"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"VxRenderer object - Used for rendering media to output devices"; }

  // ---- the shell's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  HRESULT OnStart();
  HRESULT OnStop();
  // A started renderer given another source moves its input to that source and keeps its device
  // open: S_OK; S_FALSE for the source it already plays or no source. Otherwise the shell's start.
  STDMETHOD(ObjectStart)(IUnknown* _pSource) override;
  LPCWSTR ObjectClassName_I() { return u"CCoVxRender"; }
  LPCWSTR PluginsClassName_I() { return u"CCoVxRender"; }
  STDMETHOD(ObjectGetInternal)(BSTR _bsType, IUnknown** _ppObject) override;

  // ---- the frame path ----
  // One frame for output, from the receiver part (pushed) or the pull thread.
  HRESULT OnReceiveAV(BSTR channel, IVxFrame_I* frame);
  HRESULT RendererFramePut_I(IUnknown* frame);
  // End and flush notices address the provider list: 0x800710D2, no effect.
  HRESULT OnMediaEnd(BSTR channel);
  HRESULT OnMediaFlush(BSTR channel);

  // ---- the receiver part's and the pull thread's hooks ----
  HRESULT ReceiverFlush_I(BSTR channel) { return OnMediaFlush(channel); }
  HRESULT ReceiverEnd_I(BSTR channel) { return OnMediaEnd(channel); }
  static const char* ReceiverClass_I() { return "CCoVxRender"; }
  HRESULT PackerEOS() { return OnMediaEnd(nullptr); }
  bool PullDropIsBreak_I();
  // A lost source, found again by name in the frame factory's sender list.
  HRESULT PullSourceFind_I(LPCWSTR name, IUnknown** source);

  // ---- IVxDevice's hooks ----
  CComPtr<IQvDevice> DeviceInner_I() { return m_cpRenderer; }
  HRESULT FillDevices();
  HRESULT OnDeviceSet(BSTR type, const XMLNodePtr& node);
  HRESULT DeviceShowPropsProvider_I() { return kHrEmpty; }

  // ---- deck control and preview: nothing to forward to ----
  CComPtr<IUnknown> DeckControlInnerGet_I() { return m_cpRenderer ? CComPtr<IUnknown>(m_cpRenderer.p) : nullptr; }
  HRESULT DeckControlNone_I() { return kHrEmpty; }
  HRESULT PreviewNone_I() { return m_cpRenderer ? E_NOINTERFACE : kHrEmpty; }

  // ---- properties: in frame-level mode the frame-level renderer's ----
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target);
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target);
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override;

  // ---- formats: Output queries are the frame-level renderer's ----
  bool FormatForward_I(eVxFormatType type, bool set, CComPtr<IVxFormat>& target);

  // ---- IVxCallback: the frame-level renderer's events, raised as the object's own ----
  STDMETHOD(OnEvent)(LONGLONG _llUser, BSTR _bsChannel, BSTR _bsEvent, BSTR _bsParam, IUnknown* _pObject) override;
  STDMETHOD(OnFrame)(LONGLONG _llUser, BSTR _bsName, IUnknown* _pFrame) override;

  // The frame-level renderer (null in provider mode).
  CComPtr<IQvDevice> RendererGet() { return m_cpRenderer; }

 private:
  static constexpr HRESULT kHrEmpty = static_cast<HRESULT>(0x800710D2);

  HRESULT CallbackSet(bool on, const char16_t* format);
  // Restarts the statistics in the nodes that "statistics.extended" and "statistics.output" name
  // (created when missing); an empty path leaves its statistics alone.
  void StatisticsUpdate();
  // The object's OnFrame event (which also keeps the frame as the last one), synchronous and with
  // the frame's data as "on_frame.sync" and "on_frame.data" say.
  void FrameEventRaise(BSTR channel, IUnknown* frame);
  // The frame made local to this process, or its buffer's frame, or the frame as it came.
  static CComPtr<IUnknown> FrameLocal(IUnknown* frame);
  // The frame in the object's Convert format: S_OK with the converted frames in `out`, anything
  // else sends the frame itself.
  HRESULT FormatConvert(IUnknown* frame, CVxFormatConvert::FrameList& out);
  void ExitHandlerCreate();
  static void OnProcessExit(void* owner);
  // The input from m_cpSource: one channel, or the pull thread.
  HRESULT SourceConnect();
  void SourceDisconnect();
  HRESULT SourceSwitch(IUnknown* source);
  // The frame into the frame-level renderer through the device gate: S_FALSE, not put, once a
  // stop closed the gate.
  HRESULT DevicePut(IQvReceiver* receiver, IQvFrame* frame);
  // Closes the device gate and waits for the frames in it (a put waits up to a second for room
  // in a full queue): a frame put after the device closed would start the output again.
  void DevicePutsEnd();

  class CCallbackLink;

  CComPtr<IUnknown> m_cpMarshaler;
  CComPtr<IQvDevice> m_cpRenderer;
  // What the frame-level renderer holds as its callback: it passes the calls on to this object
  // without counting a reference on it, so that a client's last release destroys the object (and
  // its renderer) even when it was never closed.
  CComPtr<IVxCallback> m_cpCallbackLink;
  CComPtr<IVxSender_I> m_cpSource;
  CComBSTR m_bsChannel;  // the input channel the start added
  VxCallGate m_deviceGate;  // the frames going into the device; closed from a stop to the next start
  CComPtr<IUnknown> m_cpExitHandler;
  CVxFormatConvert m_convert;
  VxStat m_statExtended;
  VxStat m_statOutput;
};
