// CCoQvLive: the frame-level live source. It lists the inputs of every installed device module as
// one list of named devices (a fixed table of device families, a few optional rows and extra class
// ids), keeps the device object it captures from and hands it settings and callback calls.
//
// The class is not registered: the live object makes it with CCoQvLive::CreateSource, optionally
// on a property node of its own, which then becomes the source's tree.
#pragma once
#include <string>
#include <vector>

#include "Base/VxHandles.h"
#include "Base/VxMaps.h"
#include "Base/VxSynchro.h"
#include "Classes/QvObjectImpl.h"
#include "Classes/VxEvents.h"
#include "Devices/VxPropsImpl.h"
#include "Devices/VxRegisteredObject.h"
#include "Helpers/VxComExternal.h"
#include "TypeLib/Quorvel.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoQvLive : public CComObjectRootEx<CComMultiThreadModel>,
                                public IQvDevice,
                                public IQvObjectImpl<CCoQvLive, IQvObject>,
                                public CProxyIVxEvents_VB2<CCoQvLive>,
                                public QvRegisteredObject<CCoQvLive>,
                                public IVxPropsImpl<CCoQvLive, IQvProps>,
                                public IVxCallback {
 public:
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

  BEGIN_COM_MAP(CCoQvLive)
  COM_INTERFACE_ENTRY2(IVxProps, IQvProps)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY(IQvDevice)
  COM_INTERFACE_ENTRY(IQvObject)
  COM_INTERFACE_ENTRY(IVxCallback)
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

  // The statistics node (a child of the tree, "stat" or "stat_in" of an adopted tree).
  XMLNodePtr StatNodeGet() const { return m_pStatNode; }
  // The tree device objects receive their settings from.
  XMLNodePtr DevicePropsGet() const { return m_pDeviceProps; }
  // The mutex that serialises device creation between live sources of every process.
  HANDLE CreateMutexGet() const { return m_hCreateMutex.Get(); }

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

  // ---- hooks of the templates ----
  HRESULT QvClose_I() { return DeviceClose(); }

 private:
  struct DeviceRow {
    CLSID clsid;
    LPCWSTR loadName;
    LPCWSTR nick;
  };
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

  bool BoolSetting(LPCWSTR key, bool def);
  std::u16string TextSetting(LPCWSTR key);
  bool HasSetting(LPCWSTR key);

  CComPtr<IUnknown> m_cpMarshaler;
  XMLNodePtr m_pDeviceProps;  // the same tree as m_pXMLProps: what device objects are given
  XMLNodePtr m_pStatNode;

  CRWSynchroLiteRW m_lockList;  // m_mapDevices and the current device
  DeviceMap m_mapDevices;
  CComPtr<IQvDevice> m_cpDevice;

  CAutoHandle m_hEvent;        // the source thread's wake-up
  CAutoHandle m_hTimer;        // the source thread's pacing
  CAutoHandle m_hCreateMutex;  // "_QvLive_CreateDev_Mutex_"
};
