// The two worker contracts of the device modules. A worker stands for one physical input or output
// channel of one card; the module's component classes keep their workers in a device map filled by
// the worker class's static EnumDevicesXML and drive the current one through these bases. The
// virtual functions are declared in the contracts' slot order, so every worker of the system has
// the same table.
//
// Every capture worker class adds, after the base's slots:
//   bool EnumInputVideoFormats(CSimpleArray<VX_VID_PROPS>* formats);
// every render worker class adds, in this order:
//   bool Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS* suggestion);
//   HRESULT Render_Start(VX_AV_PROPS* props, IVxNode* node);
// and both provide
//   static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<Worker>* map);
// (EnumDevicesFill does the contract's part of it around the vendor's scan).
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Base/VxMaps.h"
#include "Base/VxModule.h"
#include "Base/VxSimpleArray.h"
#include "Base/VxSynchro.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "dshow/errors.h"

// Worker states.
enum eVxWorkerState : INT {
  eVxWS_Error = -1,   // the frame callback failed (capture)
  eVxWS_Closed = 0,
  eVxWS_Open = 1,
  eVxWS_Started = 2,  // not used by the DekTec workers; counts as above open
  eVxWS_Running = 3,
};

// The capture worker's frame callback: the instance given to Capture_Start, a frame the worker made
// (the callee adds a reference to keep it), the 1-based running number since the start, and null.
// A failed result tells the worker that the receiving side has failed.
using pfOnFrame = HRESULT (*)(void* pvInstance, IQvFrame* pFrame, INT nFrame, void* pvReserved);

// Names and workers in enumeration order; a name already held is not added again.
template <class Worker>
using CVxDeviceMap = CSimpleMap2<CComBSTR, CAutoObj<Worker>, true>;

// The process-wide frame factory of a device module (borrowed), null when it cannot be created.
inline IQvFactory* GetQvFactory() { return QvFactory_Get(); }
// The frame's audio-video properties; E_POINTER without a frame or record.
HRESULT FrameAVPropsGet2(IQvFrame* frame, VX_AV_PROPS* props);

// A worker's channel lock is a named object that some process holds while it plays the channel.
// Its holder: "process <id> (<program>)", empty while nobody holds it.
std::u16string ChannelLockHolder(LPCWSTR lockName);
// The answer of a worker whose channel another object or process holds (ERROR_DEVICE_IN_USE).
inline constexpr HRESULT kHrChannelInUse = static_cast<HRESULT>(0x80070964);
// Where a render class's settings tell who holds the channel of an output that was refused
// (kHrChannelInUse) for it: `holder`, or no such key once the output took its channel (null).
inline constexpr LPCWSTR kChannelHolderKey = u"channel.holder";
void ChannelHolderNote(IVxNode* node, LPCWSTR holder);

namespace VxDeviceWorkersDetail {
// A byte-exact copy of the name; throws E_OUTOFMEMORY when it cannot be made.
BSTR NameCopy(BSTR name);
}  // namespace VxDeviceWorkersDetail

// What both bases hold: the worker lock, the device name, the property node, the state and the
// current format.
template <class Worker>
class VxWorkerCore : public AutoObjBase<Worker, IUnknown> {
 public:
  VxWorkerCore(const VxWorkerCore&) = delete;
  VxWorkerCore& operator=(const VxWorkerCore&) = delete;

  // Listing: the name (copied byte for byte) and the class's shared property node (EnumDevicesXML).
  void ListingSet(BSTR name, IVxNode* node) {
    BSTR copy = VxDeviceWorkersDetail::NameCopy(name);
    CAutoCS lock(&m_csWorker);
    m_bsName.Empty();
    m_bsName.Attach(copy);
    m_apProps.Set(node);
  }

 protected:
  explicit VxWorkerCore(INT state) : m_nState(state) { InitializeCriticalSection(&m_csWorker); }
  ~VxWorkerCore() override { DeleteCriticalSection(&m_csWorker); }

  BSTR NameGet() {
    CAutoCS lock(&m_csWorker);
    return VxDeviceWorkersDetail::NameCopy(m_bsName.m_str);
  }

  CRITICAL_SECTION* WorkerLock() { return &m_csWorker; }
  CAutoObjLocked<IVxNode>& PropsNode() { return m_apProps; }
  // The text of a property of the worker's node for the caller to free, null when absent.
  BSTR PropsText(LPCWSTR name) {
    CComPtr<IVxNode> node;
    node.p = m_apProps.Get();
    BSTR value = nullptr;
    if (!node || !name || FAILED(node->AttributesStringGet(CComBSTR(name), &value))) return nullptr;
    return value;
  }
  INT StateGet() const { return __atomic_load_n(&m_nState, __ATOMIC_ACQUIRE); }
  void StateSet(INT state) { __atomic_store_n(&m_nState, state, __ATOMIC_RELEASE); }
  VX_AV_PROPS& AVProps() { return m_avProps; }

 private:
  CRITICAL_SECTION m_csWorker;
  CComBSTR m_bsName;
  CComBSTR m_bsText;  // never set by the DekTec workers; freed with the worker
  CAutoObjLocked<IVxNode> m_apProps;
  INT m_nState;
  VX_AV_PROPS m_avProps{};
};

// Base of the input workers; constructed closed.
template <class Worker>
class VxCaptureBase : public VxWorkerCore<Worker> {
 public:
  // A copy of the device name for the caller to free, null without a name.
  virtual BSTR GetName() { return this->NameGet(); }
  // Whether another process holds the channel.
  virtual bool IsBusy() = 0;
  virtual bool IsAudioFormatSupported(const VX_AUD_PROPS* props, void* reserved) { return true; }
  virtual bool IsVideoFormatSupported(const VX_VID_PROPS* props, void* reserved) { return true; }
  // Appends the supported formats and answers true; false makes the class use its default list.
  virtual bool EnumAudioFormats(CSimpleArray<VX_AUD_PROPS>* formats) { return false; }
  virtual bool EnumVideoFormats(CSimpleArray<VX_VID_PROPS>* formats) { return false; }
  virtual HRESULT Capture_OnPropsSet(LPCWSTR name, LPCWSTR value) = 0;
  // The text of a property of the worker's node, null when absent.
  virtual BSTR GetProps(LPCWSTR name) = 0;
  virtual HRESULT Capture_Open(IVxNode* node) = 0;
  virtual HRESULT Capture_Start(VX_AV_PROPS* props, void* pvInstance, pfOnFrame onFrame) = 0;
  virtual HRESULT Capture_Stop() = 0;
  virtual HRESULT Capture_Close() = 0;
  virtual INT GetState() { return this->StateGet(); }
  virtual VX_AV_PROPS GetAVProps() {
    CAutoCS lock(this->WorkerLock());
    return this->AVProps();
  }
  virtual bool EnumInputVideoFormats(CSimpleArray<VX_VID_PROPS>* formats) = 0;

 protected:
  VxCaptureBase() : VxWorkerCore<Worker>(eVxWS_Closed) {}

  // What Capture_Start was given.
  void CallbackSet(void* pvInstance, pfOnFrame onFrame) {
    m_pvInstance = pvInstance;
    m_pfOnFrame = onFrame;
  }
  void* Instance() const { return m_pvInstance; }
  pfOnFrame OnFrame() const { return m_pfOnFrame; }

 private:
  pfOnFrame m_pfOnFrame = nullptr;
  void* m_pvInstance = nullptr;
};

// Base of the output workers; constructed open, so a class can start it without opening it.
template <class Worker>
class VxRenderBase : public VxWorkerCore<Worker> {
 public:
  virtual BSTR GetName() { return this->NameGet(); }
  virtual bool IsBusy() = 0;
  virtual bool IsVideoFormatSupported(const VX_VID_PROPS* props, void* reserved) { return true; }
  virtual bool IsAudioFormatSupported(const VX_AUD_PROPS* props, void* reserved) { return true; }
  virtual bool EnumAudioFormats(CSimpleArray<VX_AUD_PROPS>* formats) { return false; }
  virtual bool EnumVideoFormats(CSimpleArray<VX_VID_PROPS>* formats) { return false; }
  virtual HRESULT Render_OnPropsSet(LPCWSTR name, LPCWSTR value) = 0;
  virtual BSTR GetProps(LPCWSTR name) = 0;
  virtual HRESULT Render_Open(IVxNode* node) = 0;
  // VFW_E_WRONG_STATE unless the state is above open; 0x80040248 when a format test refuses. The
  // format is not stored: a worker takes it from the frames it plays.
  virtual HRESULT Render_SetFormat(const VX_AV_PROPS* props) {
    CAutoCS lock(this->WorkerLock());
    if (this->StateGet() <= eVxWS_Open) return VFW_E_WRONG_STATE;
    if (!props || !IsVideoFormatSupported(&props->vidProps, nullptr) || !IsAudioFormatSupported(&props->audProps, nullptr))
      return static_cast<HRESULT>(0x80040248);
    return S_OK;
  }
  // Hands one frame to the card; may block until the card has taken the previous one.
  virtual HRESULT Render_Frame(IQvFrame* frame, IVxNode* node) = 0;
  virtual HRESULT Render_Stop() {
    if (this->StateGet() > eVxWS_Closed) this->StateSet(eVxWS_Open);
    return S_OK;
  }
  // Without the worker lock: the queue thread reads it while a frame is played.
  virtual VX_AV_PROPS GetAVProps() { return this->AVProps(); }
  virtual HRESULT ResetDefaultProperties() = 0;
  virtual INT GetState() { return this->StateGet(); }
  virtual bool Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS* suggestion) = 0;
  virtual HRESULT Render_Start(VX_AV_PROPS* props, IVxNode* node) = 0;

 protected:
  VxRenderBase() : VxWorkerCore<Worker>(eVxWS_Open) {}
};

// The contract's part of EnumDevicesXML: E_POINTER without a map or node; empties the map; `scan`
// appends (name, worker) pairs in scan order and answers false when the scan itself failed (0
// entries then). Every worker gets its name and the shared node; the number of entries is returned.
template <class Worker, class Scan>
int EnumDevicesFill(const CAutoObj<IVxNode>& node, CVxDeviceMap<Worker>* map, Scan scan) {
  if (!map || node.IsEmpty()) return E_POINTER;
  map->RemoveAll();
  std::vector<std::pair<CComBSTR, CAutoObj<Worker>>> found;
  if (!scan(found)) return 0;
  CComPtr<IVxNode> shared;
  shared.Attach(node.Get());
  for (auto& [name, worker] : found) {
    if (worker.IsEmpty()) continue;
    worker.Peek()->ListingSet(name.m_str, shared);
    map->Add(name, worker);
  }
  return map->GetSize();
}
