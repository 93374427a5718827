// The capture side of the device modules, over a vendor capture worker (Devices/VxDeviceWorkers.h):
//   IQvDeviceImpl_Capture<T, Worker>  the inputs (IQvDevice, IVxCallback): the device map, the
//                                     current input, the audio choice ("<From Video>", "<No Audio>");
//   QvDeviceBase_Capture<T, Worker>   binds the input to the pull source, the property tree and the
//                                     format part: open on the first pull, close with the last
//                                     reader, reopen on a changed input format, property forwarding
//                                     and the entry of captured frames.
//   QvDeviceCaptureClass<T, Worker>   every part of a capture class after its object root, in
//                                     order: the two above, the property, format and object parts,
//                                     the event part and the running-object registration, with the
//                                     hooks that several parts offer resolved to the capture ones.
// T derives from QvDeviceCaptureClass (its COM map lists QV_DEVICE_CAPTURE_INTERFACES) and provides
//   static constexpr const char* kClassName;   the name in log lines ("CoQvCaptureDT")
//   static constexpr LPCWSTR kRegistryKey;      its module defaults under the current user
// and calls CaptureConstruct from FinalConstruct and CaptureRelease from FinalRelease. It may hide
//   HRESULT OnError(IQvFrame* frame, INT value, LPCWSTR info)   the entry of captured frames
//
// One re-entrant device lock serialises the device operations with the format hooks, OnSetMProps,
// the open on demand and OnChangeFormat. Captured frames enter without it (the worker's thread),
// and pulls take it only after the reader map's lock is let go.
#pragma once
#include <atomic>
#include <vector>

#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Base/VxVideoFormat.h"
#include "Classes/QvExternalImpl.h"
#include "Classes/QvObjectImpl.h"
#include "Classes/VxEvents.h"
#include "DSTL/DShowX/DSDefaults.h"
#include "Devices/VxDeviceWorkers.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "Devices/VxRegisteredObject.h"
#include "Devices/VxSourceImpl.h"
#include "TypeLib/Internal.h"
#include "XML/XMLProps.h"

namespace QvDeviceCaptureDetail {
inline constexpr const char* kSource = "Include\\Classes\\QvDeviceCapture";
inline constexpr const char16_t* kAudioNames[2] = {u"<From Video>", u"<No Audio>"};
inline constexpr const char16_t* kFlushBuffer = u"__Flush_Buffer__";
inline constexpr const char16_t* kForceUpdate = u"__Force_Update_FrameFormat_(NDI)__";
// A video record that names a format: not disabled, and a named format or a full custom size.
bool VideoConfigured(const VX_VID_PROPS& video);
// An audio record of 1..128 channels, a rate above 800 and 16, 20, 24, 32 or -32 bits.
bool AudioConfigured(const VX_AUD_PROPS& audio);
// Each of channels, bits and rate equal, or 0 on both sides.
bool AudioEqual(const VX_AUD_PROPS& a, const VX_AUD_PROPS& b);
// Applies an attribute line to the node (nothing for an empty line).
void AttributesApply(CoXMLNode* node, LPCWSTR line);
// The node "device" with "video" and "audio_enabled", as XML.
BSTR DeviceXml(BSTR video, bool audioEnabled);
// The "config" node of a configuration text: its "video" text and "audio_enabled" (default true).
void ConfigRead(LPCWSTR config, CComBSTR& video, bool* audioEnabled);
bool InfoIs(const char16_t* info, const char16_t* command);
}  // namespace QvDeviceCaptureDetail

template <class T, class Worker>
class ATL_NO_VTABLE IQvDeviceImpl_Capture : public IQvDevice, public IVxCallback {
 public:
  IQvDeviceImpl_Capture() { InitializeCriticalSection(&m_csDevice); }
  virtual ~IQvDeviceImpl_Capture() { DeleteCriticalSection(&m_csDevice); }

  // ---- IQvDevice ----
  STDMETHOD(DeviceGetCount)(eQvDeviceType _eType, LONG* _pnCount) override {
    CAutoCS lock(&m_csDevice);
    if (!_pnCount) return E_POINTER;
    *_pnCount = _eType == eQvDT_Video ? m_mapDevices.GetSize() : _eType == eQvDT_Audio ? 2 : 0;
    Trace("IQvDeviceImpl_Capture::DeviceGetCount", u"Type:%d Count:%d", static_cast<INT>(_eType), *_pnCount);
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType _eType, LONG _nIndex, BSTR* _pbsName, LONG* _pbBusy) override {
    CAutoCS lock(&m_csDevice);
    if (_eType == eQvDT_Audio) {
      if (static_cast<ULONG>(_nIndex) > 1) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
      if (_pbsName) *_pbsName = SysAllocString(QvDeviceCaptureDetail::kAudioNames[_nIndex]);
      Trace("IQvDeviceImpl_Capture::DeviceGetByIndex", u"AUDIO Idx:%d Name:%ws", _nIndex,
            QvDeviceCaptureDetail::kAudioNames[_nIndex]);
      return S_OK;
    }
    if (_eType != eQvDT_Video) return E_INVALIDARG;
    if (_nIndex < 0 || _nIndex >= m_mapDevices.GetSize()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    Worker* entry = m_mapDevices.GetValueAt(_nIndex).Peek();
    if (_pbsName) *_pbsName = m_mapDevices.GetKeyAt(_nIndex).Copy();
    if (_pbBusy) *_pbBusy = m_apCurrentDevice.IsEqualObject(entry) ? -1 : (entry->IsBusy() ? 1 : 0);
    Trace("IQvDeviceImpl_Capture::DeviceGetByIndex", u"VIDEO Idx:%d Name:%ws", _nIndex, m_mapDevices.GetKeyAt(_nIndex).m_str);
    return S_OK;
  }
  STDMETHOD(DeviceSet)(eQvDeviceType _eType, LONG _nIndex, BSTR _bsParam) override {
    CAutoCS lock(&m_csDevice);
    Trace("IQvDeviceImpl_Capture::DeviceSet", u"(Type:%d, Idx:%d, Param:%ws)", static_cast<INT>(_eType), _nIndex,
          _bsParam ? _bsParam : u"");
    if (_eType == eQvDT_Audio) return AudioSelect(_nIndex);
    if (_eType != eQvDT_Video) return E_INVALIDARG;
    if (_nIndex < 0 || _nIndex >= m_mapDevices.GetSize()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    return VideoSelect(_nIndex, _bsParam);
  }
  STDMETHOD(DeviceGet)(eQvDeviceType _eType, LONG* _pnIndex, BSTR* _pbsName) override {
    CAutoObj<Worker> current = m_apCurrentDevice;
    if (current.IsEmpty()) {
      if (_pnIndex) *_pnIndex = -1;
      return S_OK;
    }
    if (_eType == eQvDT_All) {
      if (_pbsName) {
        CComBSTR video;
        DeviceGet(eQvDT_Video, nullptr, &video);
        *_pbsName = QvDeviceCaptureDetail::DeviceXml(video, m_bAudioEnabled.load());
      }
      return S_OK;
    }
    if (_eType == eQvDT_Audio) {
      const int index = m_bAudioEnabled.load() ? 0 : 1;
      if (_pnIndex) *_pnIndex = index;
      if (_pbsName) *_pbsName = SysAllocString(QvDeviceCaptureDetail::kAudioNames[index]);
      return S_OK;
    }
    int index = -1;
    for (int i = 0; i < m_mapDevices.GetSize() && index < 0; ++i)
      if (m_mapDevices.GetValueAt(i).Peek() == current.Peek()) index = i;
    VX_ASSERT_TEXT_AT(QvDeviceCaptureDetail::kSource, index >= 0, "nIdx >= 0");
    if (_pnIndex) *_pnIndex = index;
    if (_pbsName && index >= 0) *_pbsName = m_mapDevices.GetKeyAt(index).Copy();
    return S_OK;
  }
  STDMETHOD(DeviceShowProps)(eQvDeviceType, BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(DeviceOpen)(BSTR _bsConfig, BSTR _bsPropsList) override {
    CAutoCS lock(&m_csDevice);
    const LPCWSTR config = _bsConfig ? _bsConfig : u"";
    Trace("IQvDeviceImpl_Capture::DeviceOpen", u"(%ws, %ws)", config, _bsPropsList ? _bsPropsList : u"");
    CComBSTR video;
    bool audioEnabled = true;
    QvDeviceCaptureDetail::ConfigRead(config, video, &audioEnabled);
    if (video.Length() > 0) {
      const HRESULT hr = VideoSelectByName(config, video, _bsPropsList);
      if (FAILED(hr)) return hr;
    } else {
      QvDeviceCaptureDetail::AttributesApply(Self()->m_pXMLProps.Peek(), _bsPropsList);
    }
    CAutoObj<Worker> current = m_apCurrentDevice;
    if (current.IsEmpty()) {
      TraceAt(eVxLL_Error, "IQvDeviceImpl_Capture::DeviceOpen", u"###Err### %hs: DeviceOpen(%ws) - m_apCurrentDevice = NULL\n", T::kClassName,
            config);
      return HRESULT_FROM_WIN32(ERROR_EMPTY);
    }
    m_bAudioEnabled = audioEnabled;
    VX_AV_PROPS props = Self()->InputFormatGet();
    if (!audioEnabled) props.audProps.nChannels = -1;
    const HRESULT hr = current.Peek()->Capture_Start(&props, Self(), &T::FrameCallback);
    CComBSTR name;
    name.Attach(current.Peek()->GetName());
    if (FAILED(hr)) {
      TraceAt(eVxLL_Error, "IQvDeviceImpl_Capture::DeviceOpen",
            u"###Err### %hs: DeviceOpen(%ws) - m_apCurrentDevice(%ws)->Capture_Start() FAILED hr=%08X\n", T::kClassName,
            config, name.m_str, hr);
      return HRESULT_FROM_WIN32(ERROR_EMPTY);
    }
    Trace("IQvDeviceImpl_Capture::DeviceOpen", u"%hs: DeviceOpen(%ws) - m_apCurrentDevice(%ws)->Capture_Start()=%08X\n",
          T::kClassName, config, name.m_str, hr);
    return S_OK;
  }
  STDMETHOD(DeviceClose)() override {
    CAutoCS lock(&m_csDevice);
    CAutoObj<Worker> current = m_apCurrentDevice;
    if (current.IsEmpty()) return S_FALSE;
    const HRESULT hr = current.Peek()->Capture_Close();
    CComBSTR name;
    name.Attach(current.Peek()->GetName());
    Trace("IQvDeviceImpl_Capture::DeviceClose", u"%hs: DeviceClose() - m_apCurrentDevice(%ws)->Capture_Close()=%08X\n",
          T::kClassName, name.m_str, hr);
    return hr;
  }
  STDMETHOD(DeviceGetInternal)(eQvDeviceType, IUnknown**) override { return E_NOTIMPL; }

  // ---- IVxCallback ----
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return m_apCurrentDevice.IsEmpty() ? S_FALSE : E_NOTIMPL; }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return m_apCurrentDevice.IsEmpty() ? S_FALSE : E_NOTIMPL; }

  bool AudioEnabled() const { return m_bAudioEnabled.load(); }
  // The current input (a new holder), empty when none.
  CAutoObj<Worker> CurrentDevice() { return m_apCurrentDevice; }

 protected:
  T* Self() { return static_cast<T*>(this); }
  // One log line at trace level, or at `level`.
  template <class... A>
  static void Trace(const char* function, const char16_t* format, A... args) {
    VX_TRACE_AT(QvDeviceCaptureDetail::kSource, eVxLL_Trace, function, format, args...);
  }
  template <class... A>
  static void TraceAt(eVxLogLevel level, const char* function, const char16_t* format, A... args) {
    VX_TRACE_AT(QvDeviceCaptureDetail::kSource, level, function, format, args...);
  }

  CRITICAL_SECTION m_csDevice;
  CAutoObjLocked<Worker> m_apCurrentDevice;
  CVxDeviceMap<Worker> m_mapDevices;
  std::atomic<bool> m_bAudioEnabled{true};

 private:
  HRESULT AudioSelect(LONG index) {
    m_bAudioEnabled = index == 0;
    CAutoObj<Worker> current = m_apCurrentDevice;
    if (!current.IsEmpty()) current.Peek()->Capture_OnPropsSet(u"_audio_enabled_", index == 0 ? u"true" : u"false");
    return index <= 1 ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  }

  HRESULT VideoSelect(LONG index, BSTR param) {
    QvDeviceCaptureDetail::AttributesApply(Self()->m_pXMLProps.Peek(), param);
    CAutoObj<Worker> next = m_mapDevices.GetValueAt(index);
    const LPCWSTR name = m_mapDevices.GetKeyAt(index).m_str;
    if (m_apCurrentDevice.IsEqualObject(next)) {
      Trace("IQvDeviceImpl_Capture::DeviceSet", u"%hs: DeviceSet(%ws) - SAME DEVICE\n", T::kClassName, name);
      return S_FALSE;
    }
    if (next.Peek()->IsBusy()) {
      TraceAt(eVxLL_Warning, "IQvDeviceImpl_Capture::DeviceSet", u"WARNING !!! %hs: DeviceSet(%ws) - DEVICE BUSY\n", T::kClassName, name);
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    CAutoObj<Worker> current = m_apCurrentDevice;
    const INT oldState = current.IsEmpty() ? eVxWS_Closed : current.Peek()->GetState();
    if (oldState > eVxWS_Closed) DeviceClose();
    const HRESULT hr = next.Peek()->Capture_Open(static_cast<IVxNode*>(Self()->m_pXMLProps.Peek()));
    if (FAILED(hr)) {
      TraceAt(eVxLL_Error, "IQvDeviceImpl_Capture::DeviceSet", u"###Err### %hs: DeviceSet(%ws) - Capture_Open() FAILED hr=%08X\n",
            T::kClassName, name, hr);
      return hr;
    }
    m_bAudioEnabled = true;
    m_apCurrentDevice.Assign(next);
    Trace("IQvDeviceImpl_Capture::DeviceSet", u"%hs: DeviceSet(%ws) - Capture_Open() = %08X\n", T::kClassName, name, hr);
    if (oldState > eVxWS_Open) {
      const HRESULT open = DeviceOpen(nullptr, nullptr);
      if (FAILED(open)) {
        TraceAt(eVxLL_Error, "IQvDeviceImpl_Capture::DeviceSet", u"###Err### %hs: DeviceSet(%ws) - DeviceOpen() FAILED\n", T::kClassName,
              name);
        return open;
      }
    }
    return S_OK;
  }

  HRESULT VideoSelectByName(LPCWSTR config, BSTR video, BSTR propsList) {
    for (int i = 0; i < m_mapDevices.GetSize(); ++i) {
      if (lstrcmpW(m_mapDevices.GetKeyAt(i).m_str, video) != 0) continue;
      const HRESULT hr = DeviceSet(eQvDT_Video, i, propsList);
      if (FAILED(hr))
        Trace("IQvDeviceImpl_Capture::DeviceOpen", u"%hs: DeviceOpen(%ws) - DeviceSet() FAILED hr=%08X\n", T::kClassName,
              config, hr);
      return hr;
    }
    Trace("IQvDeviceImpl_Capture::DeviceOpen", u"%hs: DeviceOpen(%ws) - DEVICE '%ws' NOT FOUND\n", T::kClassName, config,
          video);
    return E_INVALIDARG;
  }
};

template <class T, class Worker>
class ATL_NO_VTABLE QvDeviceBase_Capture : public IQvDeviceImpl_Capture<T, Worker>,
                                            public IVxSourceImpl<T>,
                                            public IQvExternalImpl<T> {
  using Device = IQvDeviceImpl_Capture<T, Worker>;

 public:
  QvDeviceBase_Capture() : IQvExternalImpl<T>(T::kClassName) {}

  // The callback the worker delivers through: without audio chosen the frame loses its sound, then
  // T's OnError takes it. Always 0: the worker never sees the outcome of the delivery.
  static HRESULT FrameCallback(void* pvInstance, IQvFrame* frame, INT value, void* info) {
    VX_ASSERT_TEXT_AT(QvDeviceCaptureDetail::kSource, pvInstance, "pvInstance");
    if (!pvInstance) return S_OK;
    T* self = static_cast<T*>(pvInstance);
    if (frame && !self->AudioEnabled()) frame->QvAudioSet(nullptr, 0, 0);
    self->OnError(frame, value, static_cast<const char16_t*>(info));
    return S_OK;
  }

  // The entry of captured frames: the flush command, the input format while it is not configured
  // (or when forced), then every reader.
  HRESULT OnError(IQvFrame* frame, INT value, const char16_t* info) {
    if (QvDeviceCaptureDetail::InfoIs(info, QvDeviceCaptureDetail::kFlushBuffer)) {
      this->Source_FlushAll();
      return S_OK;
    }
    if (!frame) {
      VX_TRACE_AT(QvDeviceCaptureDetail::kSource, eVxLL_Error, "QvDeviceBase_Capture::OnError",
                  u"###Err### %hs: OnFrameReady() - ERROR OCCURS hr=%08X, Info:%ws", T::kClassName, value,
                  info ? info : u"");
      return S_OK;
    }
    if (!QvDeviceCaptureDetail::VideoConfigured(Owner()->InputFormatGet().vidProps) ||
        QvDeviceCaptureDetail::InfoIs(info, QvDeviceCaptureDetail::kForceUpdate)) {
      VX_AV_PROPS props{};
      frame->QvAVPropsGet(&props, nullptr);
      Owner()->_FormatUpdate(&props, nullptr);
    }
    this->Source_PutFrame(frame, 0);
    return S_OK;
  }

  // ---- hooks of the source part ----
  // Before a reader waits: starts the input unless it runs.
  HRESULT Source_OnFrameGet() {
    CAutoCS lock(&this->m_csDevice);
    CAutoObj<Worker> current = this->m_apCurrentDevice;
    if (current.IsEmpty()) return HRESULT_FROM_WIN32(ERROR_EMPTY);
    if (current.Peek()->GetState() >= eVxWS_Running) return S_OK;
    const HRESULT hr = this->DeviceOpen(nullptr, nullptr);
    if (FAILED(hr))
      VX_TRACE_AT(QvDeviceCaptureDetail::kSource, eVxLL_Error, "QvDeviceBase_Capture::Source_OnFrameGet",
                  u"###Err### %hs: Source_OnFrameGet() - DeviceOpen() FAILED\n", T::kClassName);
    return hr;
  }
  HRESULT Source_OnInit() { return Source_OnFrameGet(); }
  HRESULT Source_OnClose(bool lastReader) {
    CAutoCS lock(&this->m_csDevice);
    return lastReader ? this->DeviceClose() : S_FALSE;
  }
  HRESULT External_AddRef_I(DWORD pid) { return this->m_External.Register(pid); }
  HRESULT External_Release_I(DWORD pid) { return this->m_External.Release(pid); }
  HRESULT External_WaitHandleGet_I(HANDLE* wait) { return this->m_External.WaitHandleGet(wait); }

  // ---- hook of the property part: a stored property goes to the input ----
  HRESULT OnSetMProps(BSTR name, BSTR value) {
    CAutoCS lock(&this->m_csDevice);
    CAutoObj<Worker> current = this->m_apCurrentDevice;
    if (current.IsEmpty()) return S_OK;
    const HRESULT hr = current.Peek()->Capture_OnPropsSet(name, value);
    if (FAILED(hr)) {
      VX_TRACE_AT(QvDeviceCaptureDetail::kSource, eVxLL_Error, "QvDeviceBase_Capture::OnSetMProps",
                  u"###Err### %hs: OnSetMProps() - Capture_OnPropsSet(%ws,%ws) FAILED\n", T::kClassName,
                  name ? name : u"", value ? value : u"");
      return hr;
    }
    return S_OK;
  }

  // ---- hooks of the format part: the input slot follows the input ----
  bool FormatInputHooked_I() { return true; }
  bool FormatInputVideoList_I(std::vector<VX_VID_PROPS>& list) {
    CAutoCS lock(&this->m_csDevice);
    CAutoObj<Worker> current = this->m_apCurrentDevice;
    CSimpleArray<VX_VID_PROPS> formats;
    if (current.IsEmpty() || !current.Peek()->EnumInputVideoFormats(&formats)) return false;
    list.assign(formats.GetData(), formats.GetData() + formats.GetSize());
    return true;
  }
  bool FormatInputAudioList_I(std::vector<VX_AUD_PROPS>& list) {
    CAutoCS lock(&this->m_csDevice);
    CAutoObj<Worker> current = this->m_apCurrentDevice;
    CSimpleArray<VX_AUD_PROPS> formats;
    if (current.IsEmpty() || !current.Peek()->EnumAudioFormats(&formats)) return false;
    list.assign(formats.GetData(), formats.GetData() + formats.GetSize());
    return true;
  }
  bool FormatInputVideoSupported_I(const VX_VID_PROPS& video) {
    CAutoCS lock(&this->m_csDevice);
    CAutoObj<Worker> current = this->m_apCurrentDevice;
    return current.IsEmpty() || current.Peek()->IsVideoFormatSupported(&video, nullptr);
  }
  bool FormatInputAudioSupported_I(const VX_AUD_PROPS& audio) {
    CAutoCS lock(&this->m_csDevice);
    CAutoObj<Worker> current = this->m_apCurrentDevice;
    return current.IsEmpty() || current.Peek()->IsAudioFormatSupported(&audio, nullptr);
  }
  // After a new input format: restarts the input when the format differs from what it delivers.
  bool OnChangeFormat() {
    using namespace QvDeviceCaptureDetail;
    CAutoCS lock(&this->m_csDevice);
    CAutoObj<Worker> current = this->m_apCurrentDevice;
    if (current.IsEmpty()) return true;
    const VX_AV_PROPS input = Owner()->InputFormatGet();
    const VX_AV_PROPS delivered = current.Peek()->GetAVProps();
    if (!VideoConfigured(input.vidProps) && !AudioConfigured(input.audProps)) return true;
    if (VidPropsEqual(&input.vidProps, &delivered.vidProps, 0) && AudioEqual(input.audProps, delivered.audProps))
      return true;
    VX_TRACE_AT(kSource, eVxLL_Trace, "QvDeviceBase_Capture::OnChangeFormat", u"%hs: OnChangeFormat() - FORMAT CHANGED\n",
                T::kClassName);
    if (current.Peek()->GetState() > eVxWS_Closed) {
      this->DeviceClose();
      if (FAILED(this->DeviceOpen(nullptr, nullptr))) {
        VX_TRACE_AT(kSource, eVxLL_Error, "QvDeviceBase_Capture::OnChangeFormat",
                    u"###Err### %hs: OnChangeFormat() - DeviceOpen() FAILED\n", T::kClassName);
        return false;
      }
    }
    return true;
  }

 protected:
  T* Owner() { return static_cast<T*>(this); }
  // Defaults from the registry, the inputs, the first that opens selected; 0x80040275 without any.
  HRESULT CaptureConstruct() {
    VzAdivod::LoadFromRegistry(Owner()->m_pXMLProps, T::kRegistryKey, VzAdivod::eLM_Attributes);
    CAutoObj<IVxNode> node(static_cast<IVxNode*>(Owner()->m_pXMLProps.Peek()));
    if (Worker::EnumDevicesXML(node, &this->m_mapDevices) < 1) return static_cast<HRESULT>(0x80040275);
    for (int i = 0; i < this->m_mapDevices.GetSize(); ++i)
      if (SUCCEEDED(this->DeviceSet(eQvDT_Video, i, nullptr))) break;
    return S_OK;
  }
  void CaptureRelease() {
    this->DeviceClose();
    this->Source_CloseAll();
    this->m_apCurrentDevice.Release();
    this->m_mapDevices.RemoveAll();
  }
};

template <class T, class Worker>
class ATL_NO_VTABLE QvDeviceCaptureClass : public QvDeviceBase_Capture<T, Worker>,
                                           public IVxPropsImpl<T, IQvProps>,
                                           public IVxFormatImpl<T, IQvFormat>,
                                           public IQvObjectImpl<T, IQvObject>,
                                           public CProxyIVxEvents_VB2<T>,
                                           public QvRegisteredObject<T> {
  using Capture = QvDeviceBase_Capture<T, Worker>;
  using Format = IVxFormatImpl<T, IQvFormat>;

 public:
  // A value set to what it holds already does not reach the input.
  QvDeviceCaptureClass() { this->m_bReportUnchanged = true; }

  HRESULT OnSetMProps(BSTR name, BSTR value) { return Capture::OnSetMProps(name, value); }
  bool FormatInputHooked_I() { return true; }
  bool FormatInputVideoList_I(std::vector<VX_VID_PROPS>& list) { return Capture::FormatInputVideoList_I(list); }
  bool FormatInputAudioList_I(std::vector<VX_AUD_PROPS>& list) { return Capture::FormatInputAudioList_I(list); }
  bool FormatInputVideoSupported_I(const VX_VID_PROPS& v) { return Capture::FormatInputVideoSupported_I(v); }
  bool FormatInputAudioSupported_I(const VX_AUD_PROPS& a) { return Capture::FormatInputAudioSupported_I(a); }
  bool OnChangeFormat() { return Capture::OnChangeFormat(); }
  HRESULT QvClose_I() { return this->DeviceClose(); }
  using Capture::External_AddRef_I;
  using Capture::External_Release_I;
  using Capture::External_WaitHandleGet_I;
  using Capture::Source_OnClose;
  using Capture::Source_OnFrameGet;
  using Capture::Source_OnInit;
  using Format::_FormatUpdate;
  using Format::InputFormatGet;
};

// The interfaces a capture class answers (inside its COM map).
#define QV_DEVICE_CAPTURE_INTERFACES()           \
  COM_INTERFACE_ENTRY(IQvDevice)                 \
  COM_INTERFACE_ENTRY(IVxCallback)               \
  COM_INTERFACE_ENTRY(IQvSource_I)               \
  COM_INTERFACE_ENTRY(IVxSource_I)               \
  COM_INTERFACE_ENTRY(IVxSource)                 \
  COM_INTERFACE_ENTRY(IQvProps)                  \
  COM_INTERFACE_ENTRY(IVxProps)                  \
  COM_INTERFACE_ENTRY(IQvFormat)                 \
  COM_INTERFACE_ENTRY(IVxFormat)                 \
  COM_INTERFACE_ENTRY(IQvObject)                 \
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
