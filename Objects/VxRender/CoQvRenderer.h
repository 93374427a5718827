// CCoQvRenderer: the frame-level renderer. It creates one object per device module it finds (a
// fixed table of playout classes, the WebRTC output and extra class ids), numbers their outputs as
// one list, keeps one module object active and puts every frame on it: the extra audio output
// first, then the frame's audio settings and colour matrix, conversion to the format the device
// asks for and the start timecode. Keys that are not its own go to the active device.
//
// The renderer object makes it in process with CCoQvRenderer::CreateForTree, which puts the
// object's property tree in place of the renderer's and builds the device list.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Classes/QvObjectImpl.h"
#include "Classes/VxEvents.h"
#include "Devices/VxFormatConvert.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "Devices/VxRegisteredObject.h"
#include "Helpers/VxComExternal.h"
#include "Helpers/VxDeviceTable.h"
#include "PlayAudioUnion.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"

// The ASIO device module's output class (a module outside this system, Windows only).
CORVANE_CLASS_ID(QvRendererASIO, "A47A88A9-5D15-4EC4-B97E-54F166CD46F0");

class ATL_NO_VTABLE CCoQvRenderer : public CComObjectRootEx<CComMultiThreadModel>,
                                    public IQvDevice,
                                    public IQvReceiver,
                                    public IVxPropsImpl<CCoQvRenderer, IQvProps>,
                                    public IVxFormatImpl<CCoQvRenderer, IQvFormat>,
                                    public IVxCallback,
                                    public IQvObjectImpl<CCoQvRenderer, IQvObject>,
                                    public CProxyIVxEvents_VB2<CCoQvRenderer>,
                                    public QvRegisteredObject<CCoQvRenderer> {
  using Props = IVxPropsImpl<CCoQvRenderer, IQvProps>;

 public:
  // Makes the device module object of one table row (or extra class id) in `holder`, whose short
  // load name is set (empty for an extra class id). The default creates it in the host program
  // when `external`, else in process; tests put a recording seam in its place.
  using DeviceCreate = std::function<HRESULT(CComExternal<IQvDevice>& holder, REFCLSID clsid, bool external)>;
  // Makes the ASIO module's object (load name, class id); the default is CreateObjectDirect.
  using DirectCreate = std::function<HRESULT(LPCWSTR name, REFCLSID clsid, IQvDevice** out)>;

  // One device module object and the number of outputs it reported when it was made.
  struct DEV_INFO {
    CComExternal<IQvDevice> cpDevice;
    LONG nCount = 0;
    ~DEV_INFO() { cpDevice.Close(); }  // the object, and a host process with it
  };

  CCoQvRenderer();
  ~CCoQvRenderer() override;

  BEGIN_COM_MAP(CCoQvRenderer)
  COM_INTERFACE_ENTRY(IQvDevice)
  COM_INTERFACE_ENTRY(IQvReceiver)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY2(IVxProps, IQvProps)
  COM_INTERFACE_ENTRY(IQvFormat)
  COM_INTERFACE_ENTRY2(IVxFormat, IQvFormat)
  COM_INTERFACE_ENTRY(IVxCallback)
  COM_INTERFACE_ENTRY(IQvObject)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

  // A renderer on `tree` (its own declared tree when empty), its device list built: the renderer
  // object's way of making one. A failed list build releases it.
  static HRESULT CreateForTree(const XMLNodePtr& tree, IQvDevice** out, DeviceCreate create = {},
                               DirectCreate direct = {});

  // Builds the device list once, activates its first entry and makes the extra audio outputs.
  HRESULT FillDevices();
  // Makes the converter of the frame path (by default the frame factory's, by class id); tests put
  // a converter of their own in its place.
  void ConverterMakeSet(CVxFormatConvert::ConverterMake make) { m_fnConverter = std::move(make); }
  // Lets a set of the Output format act on the Convert slot (else it is refused).
  void FormatOutputSetAllow(bool allow) { m_Formats.m_bOutputSet = allow; }

  // ---- IQvDevice ----
  STDMETHOD(DeviceGetCount)(eQvDeviceType _eType, LONG* _pnCount) override;
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType _eType, LONG _nIndex, BSTR* _pbsName, LONG* _pbBusy) override;
  STDMETHOD(DeviceSet)(eQvDeviceType _eType, LONG _nIndex, BSTR _bsParam) override;
  STDMETHOD(DeviceGet)(eQvDeviceType _eType, LONG* _pnIndex, BSTR* _pbsName) override;
  STDMETHOD(DeviceShowProps)(eQvDeviceType _eType, BSTR _bsPropsType, LONGLONG _llParentWnd) override;
  STDMETHOD(DeviceOpen)(BSTR _bsConfig, BSTR _bsPropsList) override;
  STDMETHOD(DeviceClose)() override;
  STDMETHOD(DeviceGetInternal)(eQvDeviceType _eType, IUnknown** _ppObject) override;

  // ---- IQvReceiver ----
  STDMETHOD(ReceiverFramePut)(IQvFrame* _pFrame, LONGLONG _rtMaxWait, BSTR _bsHints) override;
  // The same with the wait in milliseconds.
  HRESULT ReceiverFramePutVB6(IQvFrame* _pFrame, LONG _nMaxWaitMsec, BSTR _bsHints) {
    return ReceiverFramePut(_pFrame, static_cast<LONGLONG>(_nMaxWaitMsec) * 10000, _bsHints);
  }

  // ---- IQvProps (hooks before the template) ----
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override;
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;

  // ---- IVxCallback: the active device's events and frames, raised again ----
  STDMETHOD(OnEvent)(LONGLONG _llUser, BSTR _bsChannel, BSTR _bsEvent, BSTR _bsParam, IUnknown* _pObject) override;
  STDMETHOD(OnFrame)(LONGLONG _llUser, BSTR _bsName, IUnknown* _pFrame) override;

  // ---- hooks of the templates ----
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) { return _GetPropsTarget(key, target); }
  HRESULT OnSetMProps(BSTR name, BSTR value);
  bool FormatForward_I(eVxFormatType type, bool set, CComPtr<IVxFormat>& target);
  HRESULT QvClose_I() { return DeviceClose(); }

  // Where a key is served: S_FALSE the renderer's own tree, S_OK with a key alone the renderer's
  // own tree under that key ("qvrenderer", "qvrenderer::x"), S_OK with a target the active device,
  // E_NOINTERFACE with no device that has properties.
  HRESULT _GetPropsTarget(BSTR key, CVxPropsTarget& target);
  // Makes `device` the active one (none for null): S_FALSE when it already is.
  HRESULT _SetActiveDevice(IQvDevice* device, LPCWSTR tag);
  // The extra audio outputs: S_OK when a union was made, S_FALSE when no module was.
  HRESULT _ExternalAudioInit();
  // Publishes the names the union offers; their number (0 without a union).
  INT _ExternalAudioListUpdate();
  // The ASIO module's object by its class id.
  HRESULT _Obj_Create(REFCLSID clsid, IQvDevice** out);

  // The active device with a reference of its own (null when none).
  CComPtr<IQvDevice> ActiveDeviceGet();
  // The union of extra audio outputs the frame path uses (null when none).
  std::shared_ptr<PlayAudioUnion> PlayAudioGet();

 private:
  using DeviceRow = VxDeviceRow;
  // What the start timecode stamps: the text last set, whether it is still to be parsed, the
  // parsed timecode and the frames stamped since.
  struct StartTimecode {
    std::mutex lock;
    std::u16string text;
    bool parse = false;
    VX_TIMECODE timecode{};
    LONGLONG count = 0;
  };

  // ---- device list ----
  static std::vector<DeviceRow> DeviceTable(bool newBmdApi);
  bool RowEnabled(const DeviceRow& row, const std::u16string& enabled) const;
  HRESULT _AddDevice(LPCWSTR loadName, REFCLSID clsid, bool overwrite = false);
  void AddExtraDevices(const std::vector<DeviceRow>& table);
  // The entry that holds the global index and the index inside it; false beyond the list.
  bool EntryForIndex(LONG index, std::shared_ptr<DEV_INFO>& entry, LONG& own);
  void ExitHandlerCreate();
  void ExitHandlerDrop();
  static void OnProcessExit(void* owner);

  // ---- frame path ----
  bool FeedExternalAudio(IQvFrame* frame, LONGLONG wait);
  void ApplyFrameSettings(IQvFrame* frame, IQvDevice* device);
  // The convert format the device asks for; false when the frame goes as it is.
  bool WantedFormat(IQvDevice* device, const VX_AV_PROPS& frameProps, VX_VID_PROPS& wanted);
  HRESULT PutConverted(IQvFrame* frame, IQvReceiver* receiver, const VX_AV_PROPS& frameProps,
                       const VX_VID_PROPS& wanted, LONGLONG wait, BSTR hints);
  HRESULT PutStamped(IUnknown* frame, IQvReceiver* receiver, LONGLONG wait, BSTR hints);
  void _StampStartTimecode(IUnknown* frame);
  void StartTimecodeSet(LPCWSTR text);
  void StartTimecodeReset();

  // ---- external audio ----
  HRESULT ExternalAudioPropSet(LPCWSTR name, BSTR value);
  HRESULT ExternalAudioPropGet(LPCWSTR name, BSTR* value);
  XMLNodePtr ExternalAudioNode();
  std::unique_ptr<IPlayAudio> AsioModuleCreate();

  HRESULT PropsGetProcessId(BSTR* value);
  bool SettingRead(LPCWSTR key, CComBSTR& value);

  CComPtr<IUnknown> m_cpMarshaler;
  DeviceCreate m_fnCreate;
  DirectCreate m_fnDirect;
  CVxFormatConvert::ConverterMake m_fnConverter;

  CRWSynchroLiteRW m_lockDevices;  // m_arrDevices; serialises the IQvDevice operations
  std::vector<std::shared_ptr<DEV_INFO>> m_arrDevices;

  SRWLOCK m_lockActive = SRWLOCK_INIT;
  CComPtr<IQvDevice> m_cpActiveDevice;

  std::mutex m_lockPlayAudio;  // the exchange of the union; frames keep the one they started with
  std::shared_ptr<PlayAudioUnion> m_upPlayAudio;

  StartTimecode m_startTimecode;

  std::mutex m_lockExit;
  CComPtr<IUnknown> m_cpExitHandler;

  CVxFormatConvert m_convert;
};
