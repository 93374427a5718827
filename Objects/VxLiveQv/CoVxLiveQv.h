// The live object VxLive: what clients (the engine, mixers, renderers, writers) use of a live
// input. It captures nothing itself: a MAIN frame-level live source delivers the pictures and
// sound, an optional MASK source's pictures become an 8-bit key attached to each main frame.
// Device, property and format calls are routed to those sources; the object's receive thread
// takes MAIN's frames in the object's Convert format and sends them through the media path of the
// shell (receivers that are pushed frames and readers that pull them), with the path's statistics.
#pragma once
#include <functional>

#include "Base/VxSynchro.h"
#include "Base/VxThreads.h"
#include "Classes/VxDeviceBase.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxProxyImpl2.h"
#include "Devices/VxPropsImpl.h"
#include "Helpers/VxStat.h"
#include "QvLiveRouting.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "atlcom.h"

// Which IVxDevice call routes a device type to a source (the codes of SourceObjectGet).
enum eVxLiveSourceOp : INT {
  eVxLSO_GetCount = 0,
  eVxLSO_GetByIndex = 1,
  eVxLSO_Set = 2,
  eVxLSO_Get = 3,
};

class ATL_NO_VTABLE CCoVxLiveQv : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CCoVxLiveQv, &CLSID_VxLive>,
                                  public IVxPropsImpl<CCoVxLiveQv, IVxProps>,
                                  public IVxObjectImpl<CCoVxLiveQv>,
                                  public IVxProxyImpl2<CCoVxLiveQv>,
                                  public IVxDeviceBaseSwitch<CCoVxLiveQv> {
  using Props = IVxPropsImpl<CCoVxLiveQv, IVxProps>;

 public:
  BEGIN_COM_MAP(CCoVxLiveQv)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxDevice)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource, IVxSource_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource_I, IVxSource_I)
  COM_INTERFACE_ENTRY_IID(IID_IQvSource_I, IQvSource_I)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvFormat, IVxFormat)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  // Makes a frame-level live source (on `props` when given); the creation the sources use unless
  // a test puts another in its place.
  using SourceCreator = std::function<HRESULT(IQvDevice** out, CoXMLNode* props)>;

  CCoVxLiveQv();
  ~CCoVxLiveQv() override;
  HRESULT FinalConstruct();
  void FinalRelease();

  // ---- the source routing ----
  // The source a device call of operation `op` on `type` reaches: MASK for "mask" (exact) and
  // "mask::..." (any case) while it exists (created by a set), else MAIN (none for a get of the
  // mask). MAIN is created on first use. `out` (optional) receives the source queried for `iid`.
  // The result carries no reference of its own.
  IQvDevice* SourceObjectGet(eVxLiveSourceOp op, LPCWSTR type, REFIID iid = IID_IQvProps, void** out = nullptr);
  // MAIN or MASK with a reference of its own (null when absent); creates nothing.
  CComPtr<IQvDevice> SourceHeld(bool mask);
  // Releases MASK and asks the receive thread to drop what it holds.
  void MaskRelease();
  void SourceCreatorSet(SourceCreator create) { m_fnCreate = std::move(create); }

  // ---- IVxDevice: the device types reach the sources; selections are kept in the device tree ----
  STDMETHOD(DeviceGetCount)(LONG _bTypes, BSTR _bsType, LONG* _pnCount) override;
  STDMETHOD(DeviceGetByIndex)(LONG _bTypes, BSTR _bsType, LONG _nIndex, BSTR* _pbsNameOrType,
                              BSTR* _pbsDescription) override;
  STDMETHOD(DeviceSet)(BSTR _bsType, BSTR _bsName, BSTR _bsParam) override;
  STDMETHOD(DeviceGet)(BSTR _bsType, BSTR* _pbsName, BSTR* _pbsParam, LONG* _pnIndex) override;
  // The switch's inner device (MAIN) for the calls it answers itself.
  CComPtr<IQvDevice> DeviceInner_I() { return SourceHeld(false); }
  // The sources fill their own lists: nothing to refresh here.
  HRESULT FillDevices() { return S_OK; }
  // Makes the device named by a selection node of the device tree (its "id") the choice of
  // `type` again, as DeviceSet does without settings.
  HRESULT OnDeviceSet(BSTR type, const XMLNodePtr& node);
  // The device tree: one node per device type (its "name" the selection, one child "name" per
  // selected device with that device as its "id").
  XMLNodePtr DeviceTreeGet() const { return m_pDeviceTree; }

  // ---- IVxObject: a start while running switches between a link and the own device ----
  STDMETHOD(ObjectStart)(IUnknown* _pSource) override;

  // ---- the shell's and the media path's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  LPCWSTR ObjectClassName_I() { return u"CCoVxLiveQv"; }
  LPCWSTR ProxyClassName_I() { return u"CCoVxLiveQv"; }
  HRESULT MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame);
  // The converter's own picture and send steps (PutVideo_I, SendMedia_I) serve the live object:
  // a crop, mirror, rotation or timer-paced conversion sends its frames through MediaSend_I.
  HRESULT MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) override;
  HRESULT OnSetMProps(BSTR, BSTR) { return S_OK; }

  // ---- routing of properties (the sources by "device::" and "mask_device::") and formats (MAIN) ----
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target);
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target);
  bool FormatForward_I(eVxFormatType type, bool set, CComPtr<IVxFormat>& target);

  // ---- the receive thread ----
  DWORD RunThread();
  eVxThreadState ThreadStateGet() { return m_thread.ThreadState(); }
  // The longest wait of one frame request, in 100-ns units.
  static constexpr LONGLONG kFrameWait = 2000000;

 private:
  // One pass of the receive thread: drop, get, key, send.
  void ReceivePass();
  bool ResetRequested();
  CComPtr<IQvFrame> MainFrameGet();
  void MaskAttach(IQvFrame* frame);
  HRESULT SourceOpen(bool mask, CComPtr<IQvDevice>& slot, CQvObjectHolder& holder);
  void SourceEventsForward(IQvDevice* source);
  static HRESULT EventForward(LONGLONG user, BSTR channel, BSTR name, BSTR param, IUnknown* object);
  HRESULT StartOwnDevice();
  HRESULT StartLinked(IUnknown* source);
  void ThreadStop();

  // ---- the device tree (VxLiveDevices.cpp) ----
  HRESULT SetMask(BSTR type, BSTR name, BSTR param);
  HRESULT DeviceApply(BSTR type, BSTR name, BSTR param);
  HRESULT SetVideoNone(IQvDevice* source);
  void SelectionKeep(LPCWSTR type, LPCWSTR name);

  CComPtr<IUnknown> m_cpMarshaler;
  CRITICAL_SECTION m_csSources;  // the two slots; held for creation and selection
  CComPtr<IQvDevice> m_cpMain;
  CComPtr<IQvDevice> m_cpMask;
  CQvObjectHolder m_main, m_mask, m_preview;  // the routing's view of the slots
  SourceCreator m_fnCreate;
  XMLNodePtr m_pDeviceTree;
  CComPtr<IQvFrame> m_cpMaskFrame;  // the last mask picture, kept while MASK gives none
  CComPtr<IUnknown> m_cpLinked;     // the object MAIN is linked to while started on one
  bool m_bGetFailing = false;       // the receive thread's last MAIN request failed
  VxStat m_stat;
  CSimpleThreadBase<CCoVxLiveQv> m_thread;
};
