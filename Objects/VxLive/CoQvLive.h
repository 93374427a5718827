// CCoQvLive: the frame-level live source. It lists the inputs of every installed device module as
// one list of named devices (a fixed table of device families, a few optional rows and extra class
// ids), creates or shares the device object of the selected input, routes settings and formats to
// it and forwards callback calls to it.
//
// The class is not registered: the live object makes it with CCoQvLive::CreateSource, optionally
// on a property node of its own, which then becomes the source's tree.
#pragma once
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AudioInserterUnion.h"
#include "QvDeviceNoVideo.h"
#include "VxCaptureLTC.h"
#include "Base/VxThreads.h"
#include "Devices/QvSourceImplAsync.h"
#include "Helpers/VxStat.h"
#include "Quorvel/QvPacker2.h"
#include "Base/VxHandles.h"
#include "Base/VxMaps.h"
#include "Base/VxSynchro.h"
#include "Classes/QvExternalImpl.h"
#include "Classes/QvObjectImpl.h"
#include "Classes/VxEvents.h"
#include "Classes/VxPLinksEnum.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "Devices/VxRegisteredObject.h"
#include "Devices/VxSourceImpl.h"
#include "Helpers/VxComExternal.h"
#include "Helpers/VxDeviceTable.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"

// The ASIO receiver of the external audio inputs (a module outside this system, Windows only).
CORVANE_CLASS_ID(QvReceiverASIO, "CA3CB018-75AB-4E22-B2C9-7AB31115024D");

class ATL_NO_VTABLE CCoQvLive : public CComObjectRootEx<CComMultiThreadModel>,
                                public IQvDevice,
                                public IQvSourceImplAsync<CCoQvLive, IQvSource>,
                                public IVxSourceImpl<CCoQvLive>,
                                public IQvExternalImpl<CCoQvLive>,
                                public IVxFormatImpl<CCoQvLive, IQvFormat>,
                                public IQvObjectImpl<CCoQvLive, IQvObject>,
                                public CProxyIVxEvents_VB2<CCoQvLive>,
                                public QvRegisteredObject<CCoQvLive>,
                                public IVxPropsImpl<CCoQvLive, IQvProps>,
                                public IVxCallback {
  using Props = IVxPropsImpl<CCoQvLive, IQvProps>;

 public:
  static constexpr INT kExtAudioSlots = 16;
  static constexpr DWORD kCreateMutexWaitMs = 10000;  // the longest wait for the creation mutex

  // One listed input: where its device object comes from and how it may be shared.
  struct DEVICE_INFO {
    CComBSTR bsLoadName;  // the row's module load name (may be empty)
    CLSID clsid{};
    INT nIndex = 0;       // the input's index within its device object
    BYTE nFlag = 0;       // 1 for the table rows, 0 for DirectShow and extra classes
    INT nBusy = 0;        // 1 when the object reported the input busy at listing time
    BYTE bSharable = 0;
    INT bExternal = 0;    // the object must live in the out-of-process host
    CComBSTR bsNick;      // the row's family nick
  };

  CCoQvLive();
  ~CCoQvLive() override;

  // The device in use: its holder, the selected row and what the selection left.
  struct ACT_DEVICE {
    CComExternal<IQvDevice> qpDeviceObj;
    CComBSTR bsName;          // the row's name in the device list
    LONGLONG llReaderID = 0;  // this source's reader on the device, 0 when none
    LONG nIndex = -1;         // the selected row, -1 when none
    bool bPendingStart = false;
    DEVICE_INFO info;         // the row in use
    CComBSTR bsParam;         // the parameter text of the last selection
    CComBSTR bsShared;        // the registration name while this source shares the device
  };

  BEGIN_COM_MAP(CCoQvLive)
  COM_INTERFACE_ENTRY2(IVxProps, IQvProps)
  COM_INTERFACE_ENTRY2(IVxFormat, IQvFormat)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IQvFormat)
  COM_INTERFACE_ENTRY(IQvDevice)
  COM_INTERFACE_ENTRY(IQvSource)
  COM_INTERFACE_ENTRY(IQvSourceVB6)
  COM_INTERFACE_ENTRY(IQvObject)
  COM_INTERFACE_ENTRY(IVxCallback)
  COM_INTERFACE_ENTRY_FUNC(IID_IQvSource_I, 0, GuardedSourceQuery)
  COM_INTERFACE_ENTRY_FUNC(IID_IVxSource_I, 0, GuardedSourceQuery)
  COM_INTERFACE_ENTRY_FUNC(IID_IVxSource, 0, GuardedSourceQuery)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();

  // The only way to make a live source: a new source (on `props` when given), its device list
  // filled, returned through its IQvDevice. E_POINTER without `out`; on failure `out` is cleared.
  static HRESULT CreateSource(IQvDevice** out, CoXMLNode* props = nullptr);
  // Makes `props` the source's tree: absent keys of the declared table get their defaults there,
  // statistics go to "stat_in" of that tree's root.
  HRESULT AdoptProps(CoXMLNode* props);

  // ---- device list ----
  // Rebuilds the list from the device table; always S_OK.
  HRESULT FillDevices();
  // Creates the row's device object, lists its inputs and lets it go; the creation result.
  HRESULT AddDeviceToList(REFCLSID clsid, LPCWSTR loadName, BYTE flag, bool sharable, LPCWSTR nick);
  // Lists the inputs of one device object; always S_OK.
  HRESULT _AddModuleDevices(IQvDevice* device, REFCLSID clsid, LPCWSTR loadName, BYTE flag, bool sharable,
                            LPCWSTR nick);
  // A copy of the record of listed input `index`; false past the list.
  bool DeviceInfoGet(LONG index, DEVICE_INFO& info);

  // ---- device creation, sharing and release (callers hold the list lock for writing) ----
  // Makes the device object of `row` the active one: attached from the running object table when
  // another live source of the process shares it (`existing` 1), else created. The row's record
  // and `name` become the active device's.
  HRESULT _CreateDevice(const DEVICE_INFO* row, LPCWSTR name, BOOL* existing);
  // Lets the active device go: removes this source's reader, closes a private device, drops the
  // share of a shared one.
  void _ReleaseDevice();
  // "VxDevice_I:" and the device name with every space made "_".
  static std::u16string _SharedDeviceName(LPCWSTR name);
  // ---- selection, open and close (callers of _DeviceSet hold the device lock for writing) ----
  // Selects a video row, a link, an external audio input or another type on the device; the
  // video and link selections also switch buffered mode by "stabilize_fps".
  HRESULT _DeviceSet(eQvDeviceType type, LONG index, BSTR param);
  // The video selection of row `index` with a parameter text: S_FALSE for the active row (the text
  // only goes to the device as properties).
  HRESULT _DeviceSetVideo(LONG index, BSTR param);
  // Makes a running media object the active device as a link, as a "tslink" selection does with a
  // listed sender (index -1, the object's name as the device name); takes the list lock.
  HRESULT DeviceLinkObject(IUnknown* object, BSTR param);
  // The active configuration as one attribute line (the text DeviceOpen takes).
  HRESULT _ConfigDescribe(BSTR* out);
  // The saved configuration (for DeviceOpen without one).
  std::u16string SavedConfigGet();

  // ---- the live-source thread, the input queue and the packer ----
  DWORD RunThread();
  // Appends a frame to the input queue; the queue length after the append.
  size_t _FrameToDeq(IQvFrame* frame);
  static INT _OnPackerFrame(void* self, IQvFrame* frame, LONGLONG value, LPCWSTR text);
  void _QvPacker_Close();
  CComPtr<QvPacker2> PackerGet();
  size_t QueueSizeGet();
  eVxThreadState ThreadStateGet() { return m_thread.ThreadState(); }
  // The device host was lost (a thread pass got 0x800706BA or 0x800706BE): the active row is
  // selected again with its parameters; a link stays as it is.
  void Reconnect();

  // ---- frame get ----
  // The request hook of the frame-level source part.
  HRESULT OnSourceFrameGet(double time, LONG number, LONGLONG rtMaxWait, IQvFrame** frame, BSTR hints,
                           CoXMLNode* hintSet);
  HRESULT _SourceFrameGet(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints);
  // Fires the event a frame carries (through the frame-event interface), whatever else it holds.
  void FrameEventRaise(IQvFrame* frame);
  HRESULT _SourceFrameGet_Direct(LONGLONG rtMaxWait, IQvFrame** ppFrameOut, BSTR bsHints);
  HRESULT _Device_QvSourceInit();
  void _UpdateFrameLTC(IQvFrame* frame);
  // Puts the captured audio of every capturing slot into the frame; the slots that did.
  INT _ExtAudioInsert(IQvFrame* frame);
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS* _pAVProps) override;
  // The converter to make for a request: by the "converter" setting, or what a test set.
  HRESULT ConverterMake_I(IQvConverter** out);
  using ConverterMaker = std::function<HRESULT(IQvConverter** out)>;
  void ConverterMakerSet(ConverterMaker make) { m_fnConverterMake = std::move(make); }

  // ---- routing ----
  // Where a property name is served: S_FALSE the source's own tree (S_OK with only a key set: the
  // tree under that key), S_OK with a target the active device, E_NOINTERFACE with no device.
  // `alsoLocal` (when given) is set when the name goes to the device and to the own tree too.
  HRESULT _PropsTarget(BSTR name, INT access, bool frameLevel, CVxPropsTarget& target, bool* alsoLocal);
  // The device's format interface for the input slot: 1 when the source answers the call itself.
  HRESULT _FormatTarget(eVxFormatType type, CComPtr<IVxFormat>& target);
  // The ASIO receiver's object: its module's class factory first, then the component system.
  HRESULT _Obj_Create(REFCLSID clsid, IQvDevice** out);

  // ---- external audio slots ----
  // Makes slot `slot`: S_OK when made now, S_FALSE when it exists, is out of range or has no module.
  HRESULT _ExtAudioPtrInit(INT slot);
  // The slot's capture set (null when not made).
  std::shared_ptr<AudioInserterUnion> ExtAudioGet(INT slot);
  // Called with every property name set: "virtual_source::enabled" registers the source's virtual
  // capture source under the active device's registration name (the node "virtual_source" holds
  // its settings) or removes it; other names change nothing. Always S_OK.
  HRESULT _UpdateVirtualSource(BSTR name);
  void VirtualSourceStart(const XMLNodePtr& node, LPCWSTR device);

  // The links enumerator (null after FinalRelease).
  CComPtr<VxPLinksEnum> LinksGet();
  // The active device's registration name while it is shared, empty otherwise.
  std::u16string SharedNameGet();

  // The statistics node (a child of the tree, "stat" or "stat_in" of an adopted tree).
  XMLNodePtr StatNodeGet() const { return m_pStatNode; }
  // The tree device objects receive their settings from.
  XMLNodePtr DevicePropsGet() const { return m_pDeviceProps; }
  // The mutex that serialises device creation between live sources of every process, and the
  // longest wait for it (kCreateMutexWaitMs unless a test sets another).
  HANDLE CreateMutexGet() const { return m_hCreateMutex.Get(); }
  void CreateMutexWaitSet(DWORD milliseconds) { m_dwCreateWaitMs = milliseconds; }
  // The active device's record, name and reader (a copy, under the list lock).
  void ActiveDeviceGet(DEVICE_INFO* info, BSTR* name, LONGLONG* reader);

  // ---- IQvDevice ----
  STDMETHOD(DeviceGetCount)(eQvDeviceType _eType, LONG* _pnCount) override;
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType _eType, LONG _nIndex, BSTR* _pbsName, LONG* _pbBusy) override;
  STDMETHOD(DeviceSet)(eQvDeviceType _eType, LONG _nIndex, BSTR _bsParam) override;
  STDMETHOD(DeviceGet)(eQvDeviceType _eType, LONG* _pnIndex, BSTR* _pbsName) override;
  STDMETHOD(DeviceShowProps)(eQvDeviceType _eType, BSTR _bsPropsType, LONGLONG _llParentWnd) override;
  STDMETHOD(DeviceOpen)(BSTR _bsConfig, BSTR _bsPropsList) override;
  STDMETHOD(DeviceClose)() override;
  STDMETHOD(DeviceGetInternal)(eQvDeviceType _eType, IUnknown** _ppObject) override;

  // ---- IVxCallback: forwarded to the current device object ----
  STDMETHOD(OnEvent)(LONGLONG _llUser, BSTR _bsChannel, BSTR _bsEvent, BSTR _bsParam, IUnknown* _pObject) override;
  STDMETHOD(OnFrame)(LONGLONG _llUser, BSTR _bsName, IUnknown* _pFrame) override;

  // ---- IQvProps / IVxProps: removal goes to the device and, for names it shares, the own tree ----
  STDMETHOD(PropsRemove)(BSTR _bsPropName) override;
  // "external_audio::<name>" reaches the external audio inputs; the rest as the tree routes it.
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override;
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  STDMETHOD(PropsGetCount)(BSTR _bsNodeName, LONG* _pnCount) override;
  STDMETHOD(PropsGetByIndex)(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                             LONG* _pbNode) override;

  // ---- hooks of the templates ----
  HRESULT QvClose_I() { return DeviceClose(); }
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target) {
    return _PropsTarget(key, access, false, target, nullptr);
  }
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target) {
    return _PropsTarget(key, access, true, target, nullptr);
  }
  HRESULT OnSetMProps(BSTR name, BSTR value);
  bool FormatForward_I(eVxFormatType type, bool set, CComPtr<IVxFormat>& target);
  // The input slot is the device's: a record set on it locally is refused, the lists stay the
  // standard ones.
  bool FormatInputHooked_I() { return true; }
  bool FormatInputVideoList_I(std::vector<VX_VID_PROPS>& list);
  bool FormatInputAudioList_I(std::vector<VX_AUD_PROPS>& list);
  bool FormatInputVideoSupported_I(const VX_VID_PROPS& props) { return !FormatVidIsSet(props); }
  bool FormatInputAudioSupported_I(const VX_AUD_PROPS&) { return false; }
  using IVxSourceImpl<CCoQvLive>::External_AddRef;
  using IVxSourceImpl<CCoQvLive>::External_Release;
  using IVxSourceImpl<CCoQvLive>::External_WaitHandleGet;

 private:
  using DeviceRow = VxDeviceRow;
  using DeviceMap = CSimpleMap2<CComBSTR, DEVICE_INFO, false>;

  static std::vector<DeviceRow> DeviceTable(bool newBmdApi);
  void AddTableRows(const std::vector<DeviceRow>& table, const std::u16string& filter);
  void AddExtraRows(const std::u16string& filter);
  void AddExtraClasses(const std::vector<DeviceRow>& table);
  HRESULT DeviceObjectCreate(CComExternal<IQvDevice>& holder, REFCLSID clsid);
  bool InputExternal(IQvDevice* device, REFCLSID clsid);
  bool InputKept(REFCLSID clsid, BSTR name);
  bool ListHas(BSTR name) const;
  // The current device object with a reference of its own (null when none).
  CComPtr<IQvDevice> CurrentDeviceGet();

  // Copies the listed settings of the source's tree into a device object.
  void DeviceSettingsCopy(IUnknown* device);
  static HRESULT WINAPI GuardedSourceQuery(void* pv, REFIID iid, void** ppv, DWORD_PTR dw);
  HRESULT DeviceSetOther(eQvDeviceType type, LONG index, BSTR param);
  HRESULT DeviceSetLink(LONG index, BSTR param);
  HRESULT LinkAttach(IUnknown* object, LONG index, BSTR name, BSTR param);
  HRESULT DeviceSetExtAudio(INT slot, LONG index, BSTR param);
  void PackerSwitch(eQvDeviceType type, LONG index, const XMLNodePtr& param);
  HRESULT OpenVideo(const XMLNodePtr& config, BSTR propsList);
  void OpenAudio(const XMLNodePtr& config, BSTR propsList);
  HRESULT OpenExtAudio(const XMLNodePtr& config);
  void ExtAudioStopAll(bool forget);
  // One pass of the live-source thread.
  void ThreadPass();
  void SignalEvent(LPCWSTR name, LPCWSTR param);
  void SignalStateApply(INT state, IQvFrame* frame);
  void NoSignalText(IQvDevice* device, CComBSTR& text);
  HRESULT AudioOnlyFrame(IQvFrame** frame);
  void FormatChangeCheck(IQvFrame* frame);
  std::u16string DeviceNameForLog();
  // Sets the active device's name and the copy that log lines read.
  void ActiveNameSet(LPCWSTR name);
  HRESULT CreateShared(const DEVICE_INFO& row, LPCWSTR name, BOOL* existing);
  HRESULT CreateInProcess(const DEVICE_INFO& row);
  std::shared_ptr<AudioInserterUnion> ExtAudioMake(INT slot);
  void ExtAudioDeleteAll();
  // The node that a "external_audio[::path]" name names in slot `slot`'s settings (empty when the
  // name is not such a name or the slot has no such node).
  XMLNodePtr ExtAudioNodeGet(INT slot, BSTR name, bool* routed);

  CComPtr<IUnknown> m_cpMarshaler;
  XMLNodePtr m_pDeviceProps;  // the same tree as m_pXMLProps: what device objects are given
  XMLNodePtr m_pStatNode;

  CRWSynchroLiteRW m_lockList;  // m_mapDevices and the active device
  DeviceMap m_mapDevices;
  ACT_DEVICE m_actDevice;
  SRWLOCK m_lockLogName = SRWLOCK_INIT;  // m_logName
  std::u16string m_logName;              // the active device's name, for log lines

  SRWLOCK m_lockExtAudio = SRWLOCK_INIT;  // the slots; a frame keeps the set it started with
  std::array<std::shared_ptr<AudioInserterUnion>, kExtAudioSlots> m_arrExtAudio;

  CRITICAL_SECTION m_csLinks;  // m_cpLinks
  CComPtr<VxPLinksEnum> m_cpLinks;

  ConverterMaker m_fnConverterMake;
  std::u16string m_savedConfig;  // the configuration DeviceClose saw, for the next open
  LONGLONG m_nAudioOnly = 0;     // audio-only frames made in a row

  CSimpleThreadBase<CCoQvLive> m_thread;
  CRITICAL_SECTION m_csQueue;  // the input queue and the request hints
  std::deque<CComPtr<IQvFrame>> m_deqInput;
  std::u16string m_hints;
  SRWLOCK m_lockPacker = SRWLOCK_INIT;
  CComPtr<QvPacker2> m_apQvPacker;

  QvDevice_NoVideo m_noVideo;
  SRWLOCK m_lockLTC = SRWLOCK_INIT;
  CComPtr<VxCaptureLTC> m_pLTCReader;
  VzUzaro m_gainClock;
  LONGLONG m_llGainLast = 0;
  VxStat m_statIn;
  VxStat m_statOut;
  CComPtr<VxRateTimer> m_rateTimer;
  VX_VID_PROPS m_vidInput{};  // the input video properties last seen

  CAutoHandle m_hEvent;        // frames available in the input queue
  CAutoHandle m_hTimer;        // bounds a buffered request's wait
  CAutoHandle m_hCreateMutex;  // "_QvLive_CreateDev_Mutex_"
  DWORD m_dwCreateWaitMs = kCreateMutexWaitMs;
};
