// Audio endpoints through the Core Audio API: ordered endpoint lists keyed by unique display names
// (VxAudioWASAPI), and the capture of one endpoint on a thread of its own (VxCaptureWASAPI), which
// hands every packet to a data callback and keeps "stat::wasapi." statistics in its owner's tree.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "Base/VxMaps.h"
#include "Base/VxThreads.h"
#include "XML/XMLNode.h"
#include "atlbase.h"
#include "audioclient.h"
#include "mmdeviceapi.h"

// Which endpoints a list holds.
enum eWSFlow : INT {
  eWS_Render = 0,                       // "Default Audio Device", then every active render endpoint
  eWS_Capture = 1,                      // every active capture endpoint
  eWS_Loopback = 2,                     // "PC Sounds (Loopback)", then every render endpoint + " (Loopback)"
  eWS_Capture_n_Loopback = 3,           // 1, then 2
  eWS_LoopbackDefault = 16,             // "PC Sounds (Loopback)" only
  eWS_Capture_n_LoopbackDefault = 17,   // 1, then 16
};
LPCWSTR WSFlowText(INT flow);

// Endpoint name to endpoint, in insertion order, names unique and compared exactly.
using VxEndpointList = CSimpleMap2<CComBSTR, CComPtr<IMMDevice>, true>;

struct VxAudioWASAPI {
  // Appends the endpoints of the flow; S_OK when the list then holds an entry, S_FALSE when it is
  // empty, or the failure of the device enumerator.
  static HRESULT EnumDevicesByFlow(INT flow, VxEndpointList& list);
  // The names of every active capture endpoint, then "PC Sounds (Loopback)", each inserted in front
  // of the array's last element (so an array ending in a terminator keeps it last; an empty array
  // receives nothing).
  static HRESULT EnumDevices(std::vector<CComBSTR>& names);
  // The default endpoint of the capture or the render flow for the multimedia role.
  static HRESULT GetDefaultDevice(bool capture, IMMDevice** device);
  // The friendly name of the device (of the default capture endpoint for eWS_Capture, else of the
  // default render endpoint, when no device is given), with " (Loopback)" for eWS_Loopback.
  static CComBSTR GetDeviceName(INT flow, IMMDevice* device, CComBSTR* copy = nullptr);
};

// The data callback of a capture: context, the stream's format, one packet of interleaved samples
// and its size in bytes. Its result is not used.
using PFN_CAPTURE_DATA = HRESULT (*)(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes);

class ICaptureAudio {
 public:
  virtual ~ICaptureAudio() = default;
  virtual INT CaptureDevicesEnum(INT flow) = 0;
  virtual HRESULT CaptureDeviceGetByIndex(INT index, BSTR* name) = 0;
  virtual INT CaptureDeviceGet(BSTR* name) = 0;
  virtual HRESULT CaptureOpen(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) = 0;
  virtual HRESULT CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner, PFN_CAPTURE_DATA callback,
                               void* context) = 0;
  virtual void CaptureStop(bool forget) = 0;
  virtual VX_AUD_PROPS CaptureFormatGet() = 0;
  virtual bool CaptureIsOpen() = 0;
  virtual bool CaptureNoAudio() = 0;
  virtual HRESULT CapturePropsSet(LPCWSTR name, LPCWSTR value, INT flags) = 0;
  virtual HRESULT CapturePropsGet(LPCWSTR name, BSTR* value) = 0;
};

class VxCaptureWASAPI : public ICaptureAudio {
 public:
  VxCaptureWASAPI();
  ~VxCaptureWASAPI() override;
  VxCaptureWASAPI(const VxCaptureWASAPI&) = delete;
  VxCaptureWASAPI& operator=(const VxCaptureWASAPI&) = delete;

  INT CaptureDevicesEnum(INT flow) override;
  // A negative index: the default capture endpoint's name. An index past the list: "default" and
  // S_FALSE.
  HRESULT CaptureDeviceGetByIndex(INT index, BSTR* name) override;
  INT CaptureDeviceGet(BSTR* name) override;
  HRESULT CaptureOpen(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) override;
  HRESULT CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner, PFN_CAPTURE_DATA callback,
                       void* context) override;
  void CaptureStop(bool forget) override;
  VX_AUD_PROPS CaptureFormatGet() override;
  bool CaptureIsOpen() override { return m_bOpen.load(); }
  bool CaptureNoAudio() override { return m_bNoAudio.load(); }
  HRESULT CapturePropsSet(LPCWSTR name, LPCWSTR value, INT flags) override;
  HRESULT CapturePropsGet(LPCWSTR name, BSTR* value) override;

  // The capture thread.
  DWORD RunThread();

 protected:
  HRESULT Init_I(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner);
  CRITICAL_SECTION m_csCapture;  // the capture lock

 private:
  void Close();
  bool PacketTake(IAudioCaptureClient* client, struct CapturePacing& pacing);
  bool PacketsTake(IAudioCaptureClient* client, struct CapturePacing& pacing);

  VxEndpointList m_listDevices;
  XMLNodePtr m_owner;
  CComPtr<IAudioClient> m_cpAudioClient;
  CComBSTR m_bsDeviceName;
  VX_AUD_PROPS m_audProps{};
  bool m_bLoopback = false;
  std::atomic<bool> m_bNoAudio{false};
  std::atomic<bool> m_bOpen{false};
  CSimpleThreadBase<VxCaptureWASAPI> m_thread;
  PFN_CAPTURE_DATA m_pfnCallback = nullptr;
  void* m_pContext = nullptr;
};

// ---- external audio devices of a media object ----

class VxAudioInserterBasePtr;  // Audio/CaptureAudio.h

// The capture devices that the object's properties "external_audio" and "external_audio.1" to
// "external_audio.127" name, each held by an inserter that captures it on its own thread; every
// frame entering the object receives their sound, devices visited in the order of their keys
// ("external_audio.10" before "external_audio.2"). Per key K: "K.master" (boolean) makes the frame
// wait for the device's sound (unset or negative: when the frame is not locked to a clock), and
// "K.insert_to_channels" says where the sound goes (the inserter's channel text).
//
// CVxExtAudioCore holds the state and the work; VxExtAudioImpl<Co> lets Co make the inserters
// (hook `HRESULT ExtAudioInserterCreate_I(VxAudioInserterBasePtr** out)`, one reference out).
class CVxExtAudioCore {
 public:
  static constexpr int kMaxDevices = 128;

  CVxExtAudioCore();
  virtual ~CVxExtAudioCore();
  CVxExtAudioCore(const CVxExtAudioCore&) = delete;
  CVxExtAudioCore& operator=(const CVxExtAudioCore&) = delete;

  // The description of "external_audio" offers the capture devices' names as a fixed choice.
  // The number of names, or -1 without a tree.
  INT ExtAudio_DeviceOptionsSet(XMLNodePtr tree);
  // Closes the devices whose setting changed or vanished (outside the lock) and opens the newly
  // named ones. -1 without a tree; else the count of open devices after the last one this call
  // opened (0 when it opened none).
  INT ExtAudio_UpdateDevices(XMLNodePtr tree);
  // Inserts every open device's sound into the frame: S_FALSE with no device open, E_NOINTERFACE
  // for a frame without IQvFrame, S_OK otherwise (also when a device failed, which is logged).
  HRESULT ExtAudio_ProcessFrame(XMLNodePtr tree, IUnknown* frame);
  // Closes every device (external audio switched off); the captures stop outside the lock.
  void ExtAudio_CloseAll();
  // The keys of the open devices in visiting order.
  std::vector<CComBSTR> ExtAudio_Keys();

 protected:
  virtual HRESULT ExtAudioInserterCreate(VxAudioInserterBasePtr** out);
  static HRESULT ExtAudioInserterCreateDefault(VxAudioInserterBasePtr** out);

 private:
  struct KeyLess {
    bool operator()(const CComBSTR& a, const CComBSTR& b) const;
  };
  struct Device;
  using DeviceMap = std::map<CComBSTR, Device, KeyLess>;

  SRWLOCK m_lockDevices = SRWLOCK_INIT;
  std::unique_ptr<DeviceMap> m_mapDevices;
};

template <class Co>
class VxExtAudioImpl : public CVxExtAudioCore {
 public:
  HRESULT ExtAudioInserterCreate_I(VxAudioInserterBasePtr** out) { return ExtAudioInserterCreateDefault(out); }

 protected:
  HRESULT ExtAudioInserterCreate(VxAudioInserterBasePtr** out) final {
    return static_cast<Co*>(this)->ExtAudioInserterCreate_I(out);
  }
};
