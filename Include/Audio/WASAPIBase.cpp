/*
 * Lists Windows audio endpoints and captures sound from one of them on a background thread.
 * CaptureStart goes through CaptureOpen to Init_I, which resolves a name or index to a device,
 * negotiates a format and publishes the client in m_cpAudioClient; the thread then takes packets
 * from that client and hands them to the callback. Opening, starting and stopping serialise on
 * m_csCapture, while the thread reports through m_bNoAudio and the owner's property tree. Capture
 * devices wake the thread by event; loopback streams, which record what a render device plays, are
 * polled with a timer.
 */
#include "Audio/WASAPIBase.h"

#include <cstring>

#include "Base/VxAudioCalc.h"
#include "Base/VxAverage.h"
#include "Base/VxClock.h"
#include "Base/VxText.h"
#include "Base/VxLog.h"
#include "DSTL/DSAudioType.h"
#include "XML/XMLProps.h"
#include "com/automation.h"
#include "win/kernel.h"
#include "win/time.h"

using namespace XMLParse;

namespace {

constexpr char kSource[] = "Include\\Audio\\WASAPIBase";
constexpr LONGLONG kMsec = 10000;

LPCWSTR kDefaultRender = u"Default Audio Device";
LPCWSTR kDefaultLoopback = u"PC Sounds (Loopback)";
LPCWSTR kLoopbackSuffix = u" (Loopback)";

// ---- statistics in the owner's tree ----

void StatText(CoXMLNode* owner, LPCWSTR path, LPCWSTR text) {
  if (owner) XMLParse::PropsStringSet(owner, path, text, true, false);
}

// Stores a 64-bit value, or with `add` adds it to the stored one (read and written under the
// attribute lock, so that the count of another writer is not lost).
void StatInt64(CoXMLNode* owner, LPCWSTR path, LONGLONG value, bool add = false) {
  if (!owner) return;
  XMLNodePtr node;
  SPathSegment last;
  if (!owner->NodeByPath(node, path, &last, true) || node.IsEmpty() || !last.pszName || last.nNameLen <= 0) return;
  CoXMLNode* n = node.Peek();
  CRWSynchroLock lock(n->AttrLock(), true);
  XMLAttrPtr attr;
  if (!n->AttrGetOrAdd(XMLName(last.pszName, last.nNameLen), true, -1, attr) || attr.IsEmpty()) return;
  XMLAttribute* a = attr.Peek();
  // An attribute that does not hold a 64-bit integer is parsed from its text, so a count stored as
  // "41" becomes 42 after adding 1.
  if (add) value += a->TypeGet() == eXAT_Int64 ? a->ValueGet().ll : _wtoi64(a->TextGet());
  a->Int64Set(value);
}

// The HRESULT is stored sign-extended, so E_INVALIDARG (0x80070057) shows as -2147024809.
void StatHr(CoXMLNode* owner, LPCWSTR path, HRESULT hr) { StatInt64(owner, path, static_cast<LONG>(hr)); }

// Returns an owning string. As a temporary it lives to the end of the full expression, which is
// why callers can pass its m_str straight to a trace call; keeping that pointer any longer would
// leave it dangling.
CComBSTR FormatText(const VX_AUD_PROPS& props) {
  WCHAR text[128];
  return CComBSTR(VxText::AudPropsToStr(&props, text));
}

CComBSTR TimeText(LONGLONG time) {
  WCHAR text[64];
  return CComBSTR(RefTimeToStr(time, text));
}

bool IsNumberName(LPCWSTR name) {
  if (!name || !*name) return false;
  for (LPCWSTR p = name; *p; ++p)
    if (!((*p >= u'0' && *p <= u'9') || *p == u'-' || *p == u'.')) return false;
  return true;
}

bool ContainsLoopback(const CComBSTR& name) {
  if (!name.m_str) return false;
  return std::u16string_view(name.m_str).find(u"(Loopback)") != std::u16string_view::npos;
}

// The friendly name of a device; empty when it cannot be read or is not a text.
CComBSTR FriendlyName(IMMDevice* device) {
  CComBSTR name(u"");
  CComPtr<IPropertyStore> store;
  PROPVARIANT value;
  PropVariantInit(&value);
  if (device && SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store)) &&
      SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value))) {
    if (value.vt == VT_LPWSTR || value.vt == VT_BSTR)
      name = value.vt == VT_LPWSTR ? value.pwszVal : value.bstrVal;
    else
      VX_ASSERT_AT(kSource, value.vt == VT_LPWSTR || value.vt == VT_BSTR);
  } else {
    VX_ASSERT_AT(kSource, !"PKEY_Device_FriendlyName");
  }
  PropVariantClear(&value);
  return name;
}

CComBSTR DeviceId(IMMDevice* device) {
  LPWSTR id = nullptr;
  CComBSTR text(u"");
  if (device && SUCCEEDED(device->GetId(&id)) && id) text = id;
  CoTaskMemFree(id);
  return text;
}

HRESULT EnumeratorCreate(CComPtr<IMMDeviceEnumerator>& enumerator) {
  const HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                      reinterpret_cast<void**>(&enumerator));
  VX_ASSERT_AT(kSource, SUCCEEDED(hr));
  return hr;
}

}  // namespace

LPCWSTR WSFlowText(INT flow) {
  switch (flow) {
    case eWS_Render: return u"eWS_Render";
    case eWS_Capture: return u"eWS_Capture";
    case eWS_Loopback: return u"eWS_Loopback";
    case eWS_Capture_n_Loopback: return u"eWS_Capture_n_Loopback";
    case eWS_LoopbackDefault: return u"eWS_LoopbackDefault";
    case eWS_Capture_n_LoopbackDefault: return u"eWS_Capture_n_LoopbackDefault";
    default: return u"eWS_UNKONWN";
  }
}

// ---- VxAudioWASAPI ----

HRESULT VxAudioWASAPI::EnumDevicesByFlow(INT flow, VxEndpointList& list) {
  // A combined flow is two passes over the same list: capture devices first, then the matching
  // loopback flow in this call. An S_FALSE from the first pass, meaning an empty list, does not
  // stop the second.
  if (flow == eWS_Capture_n_Loopback || flow == eWS_Capture_n_LoopbackDefault) {
    const HRESULT hr = EnumDevicesByFlow(eWS_Capture, list);
    if (FAILED(hr)) return hr;
    flow = flow == eWS_Capture_n_Loopback ? eWS_Loopback : eWS_LoopbackDefault;
  }
  CComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = EnumeratorCreate(enumerator);
  if (FAILED(hr)) return hr;
  CComPtr<IMMDeviceCollection> collection;
  hr = enumerator->EnumAudioEndpoints(flow == eWS_Capture ? eCapture : eRender, DEVICE_STATE_ACTIVE, &collection);
  if (FAILED(hr)) return hr;

  // The default render device is put ahead of the named ones under a fixed label. It is resolved
  // now, so the entry keeps pointing at this endpoint if the system default changes later.
  if (flow != eWS_Capture) {
    CComPtr<IMMDevice> device;
    if (SUCCEEDED(GetDefaultDevice(false, &device))) {
      const CComBSTR name = FriendlyName(device);
      const CComBSTR id = DeviceId(device);
      VX_TRACE_AT(kSource, 0, "VxAudioWASAPI::EnumDevicesByFlow",
                  u"VxAudioWASAPI::EnumDevices(%ws) - DEFAULT DEVICE Name:%ws Id:%ws\n", WSFlowText(flow), name.m_str,
                  id.m_str);
      list.Add(CComBSTR(flow == eWS_Render ? kDefaultRender : kDefaultLoopback), device);
    }
  }

  if (flow != eWS_LoopbackDefault) {
    UINT count = 0;
    collection->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      CComPtr<IMMDevice> device;
      if (FAILED(collection->Item(i, &device))) continue;
      CComBSTR own = FriendlyName(device);
      // The suffix is more than a label: Init_I later decides from "(Loopback)" in the key whether
      // to open the stream in loopback mode. It also means a device with an unreadable name is
      // skipped for other flows but kept here under the bare suffix.
      if (flow == eWS_Loopback) own.Append(kLoopbackSuffix);
      if (own.Length() == 0) continue;
      const CComBSTR id = DeviceId(device);
      CComBSTR name(own);
      // Lookups go by name, so each key has to be unique: a second "Mic" becomes "Mic (2)", a
      // third "Mic (3)".
      for (int n = 2; list.FindKey(name) != -1; ++n) {
        WCHAR text[600];
        swprintf(text, 600, u"%ws (%d)", own.m_str, n);
        name = text;
      }
      list.Add(name, device);
      VX_TRACE_AT(kSource, 0, "VxAudioWASAPI::EnumDevicesByFlow",
                  u"VxAudioWASAPI::EnumDevices(%ws) - Dev:%d/%d Name:%ws Id:%ws\n", WSFlowText(flow), static_cast<INT>(i),
                  static_cast<INT>(count), name.m_str, id.m_str);
    }
  }
  VX_TRACE_AT(kSource, 0, "VxAudioWASAPI::EnumDevicesByFlow", u"VxAudioWASAPI::EnumDevices(%ws (%04X) ) - DEVICES:%d\n",
              WSFlowText(flow), flow, list.GetSize());
  return list.GetSize() > 0 ? S_OK : S_FALSE;
}

HRESULT VxAudioWASAPI::EnumDevices(std::vector<CComBSTR>& names) {
  VxEndpointList list;
  const HRESULT hr = EnumDevicesByFlow(eWS_Capture_n_LoopbackDefault, list);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 4, "VxAudioWASAPI::EnumDevices", u"EnumDevices(%ws) FAILED hr=%08X",
                WSFlowText(eWS_Capture_n_LoopbackDefault), hr);
    return hr;
  }
  // Each name goes in just before the last element, which therefore stays last: {A, Z} with
  // devices d1 and d2 becomes {A, d1, d2, Z}. An empty vector has no such element and stays empty.
  for (int i = 0; i < list.GetSize() && !names.empty(); ++i) names.insert(names.end() - 1, list.GetKeyAt(i));
  return hr;
}

HRESULT VxAudioWASAPI::GetDefaultDevice(bool capture, IMMDevice** device) {
  if (!device) return E_POINTER;
  *device = nullptr;
  CComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = EnumeratorCreate(enumerator);
  if (FAILED(hr)) return hr;
  hr = enumerator->GetDefaultAudioEndpoint(capture ? eCapture : eRender, eMultimedia, device);
  if (FAILED(hr))
    VX_TRACE_AT(kSource, 4, "VxAudioWASAPI::GetDefaultDevice",
                u"###Err### VxAudioWASAPI::GetDefaultDevice(%ws) - cpMMDeviceEnumerator->GetDefaultAudioEndpoint() "
                u"FAILED hr=%08X\n",
                capture ? u"CAPTURE" : u"PLAYBACK", hr);
  return hr;
}

CComBSTR VxAudioWASAPI::GetDeviceName(INT flow, IMMDevice* device, CComBSTR* copy) {
  CComPtr<IMMDevice> chosen(device);
  // A null device means the current default for the flow. With a device given, the flow only
  // decides on the suffix, which is why Init_I passes eWS_Capture even for a loopback device to
  // get the plain name.
  if (!chosen) GetDefaultDevice(flow == eWS_Capture, &chosen);
  CComBSTR name = FriendlyName(chosen);
  if (flow == eWS_Loopback) name.Append(kLoopbackSuffix);
  if (copy) *copy = name;
  return name;
}

// ---- VxCaptureWASAPI ----

VxCaptureWASAPI::VxCaptureWASAPI() {
  InitializeCriticalSection(&m_csCapture);
  timeBeginPeriod(1);
}

VxCaptureWASAPI::~VxCaptureWASAPI() {
  // The thread reads members and calls the client, so it is stopped before Close and before the
  // members are torn down.
  m_thread.StopThread();
  Close();
  timeEndPeriod(1);
  m_listDevices.RemoveAll();
  DeleteCriticalSection(&m_csCapture);
}

void VxCaptureWASAPI::Close() {
  if (m_cpAudioClient) m_cpAudioClient->Stop();
  m_cpAudioClient.Release();
  m_bOpen.store(false);
}

INT VxCaptureWASAPI::CaptureDevicesEnum(INT flow) {
  CAutoCS lock(&m_csCapture);
  m_listDevices.RemoveAll();
  VxAudioWASAPI::EnumDevicesByFlow(flow, m_listDevices);
  return m_listDevices.GetSize();
}

HRESULT VxCaptureWASAPI::CaptureDeviceGetByIndex(INT index, BSTR* name) {
  if (!name) return E_POINTER;
  // Any negative index asks for the name of the default capture device, without consulting the
  // list. The caller frees the returned BSTR.
  if (index < 0) {
    *name = VxAudioWASAPI::GetDeviceName(eWS_Capture, nullptr).Detach();
    return S_OK;
  }
  CAutoCS lock(&m_csCapture);
  if (m_listDevices.GetSize() == 0) VxAudioWASAPI::EnumDevicesByFlow(eWS_Capture_n_Loopback, m_listDevices);
  // Past the end the name "default" is returned with S_FALSE; Init_I accepts that text as the
  // default capture device.
  if (index < m_listDevices.GetSize()) {
    *name = CComBSTR(m_listDevices.GetKeyAt(index)).Detach();
    return S_OK;
  }
  *name = CComBSTR(u"default").Detach();
  return S_FALSE;
}

INT VxCaptureWASAPI::CaptureDeviceGet(BSTR* name) {
  CAutoCS lock(&m_csCapture);
  // No name is held before the first successful open or after CaptureStop(true); *name is then
  // left untouched.
  if (!m_bsDeviceName.m_str) return -1;
  if (name) *name = CComBSTR(m_bsDeviceName).Detach();
  return m_listDevices.FindKey(m_bsDeviceName);
}

HRESULT VxCaptureWASAPI::CaptureOpen(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) {
  CAutoCS lock(&m_csCapture);
  // A null name reuses the last opened one, which CaptureStop(false) leaves in place. With neither
  // there is nothing to open.
  const CComBSTR wanted(name ? name : m_bsDeviceName.m_str);
  if (!wanted.m_str) return E_INVALIDARG;
  if (m_listDevices.GetSize() == 0) VxAudioWASAPI::EnumDevicesByFlow(eWS_Capture_n_Loopback, m_listDevices);
  // The match is on name alone; format plays no part. Since Init_I stores the entry's key, a
  // device opened by index, say "1", does not match "1" again and is reopened.
  if (m_bsDeviceName.m_str && wanted == m_bsDeviceName && m_cpAudioClient) {
    // The open stream stays in use; a new owner takes over what the old one's tree holds.
    if (owner) {
      XMLNodePtr held(m_owner);
      XMLPropsRoot old(held);
      if (old && static_cast<CoXMLNode*>(old) != owner) static_cast<CoXMLNode*>(old)->CopyTo(owner, false, eVxUT_Update);
      m_owner.Set(owner);
    }
    return S_OK;
  }
  // CaptureStop enters m_csCapture again, which works because a critical section is recursive. The
  // thread is stopped with the lock held, so RunThread and its helpers must not enter it.
  CaptureStop(false);
  return Init_I(wanted, format, owner);
}

// Failures return before m_cpAudioClient, m_audProps and m_bsDeviceName are set, so a failed open
// leaves no half-open stream; m_bLoopback and possibly m_owner have changed by then. The caller
// holds m_csCapture, which guards m_listDevices.
HRESULT VxCaptureWASAPI::Init_I(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) {
  m_bLoopback = false;
  CComPtr<IMMDevice> device;
  CComBSTR deviceName(name ? name : u"");
  if (!name || !*name || std::u16string_view(name) == u"default") {
    VxAudioWASAPI::GetDefaultDevice(true, &device);
  } else {
    int index = m_listDevices.FindKey(deviceName);
    if (index < 0) {
      VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I", u"VxCaptureWASAPI::Init_I(%ws) - NOT FOUND (Count:%d)\n", name,
                  m_listDevices.GetSize());
      // A number picks the entry at that index, or the last one past the end. A negative number or
      // an empty list picks nothing: the name is then not found.
      const double number = IsNumberName(name) ? wcstod(name, nullptr) : -1.0;
      if (number >= 0 && m_listDevices.GetSize() > 0) {
        // With three entries "1" gives 1, "1.9" gives 1 and "7" gives 2. The comparison is made in
        // double, so a number too large for int is never cast.
        index = number >= m_listDevices.GetSize() ? m_listDevices.GetSize() - 1 : static_cast<int>(number);
        VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I", u"VxCaptureWASAPI::Init_I(%ws) - Use Index:%d/%d ('%ws')\n",
                    name, index, m_listDevices.GetSize(), m_listDevices.GetKeyAt(index).m_str);
        deviceName = m_listDevices.GetKeyAt(index);
      } else {
        StatText(owner, u"stat::wasapi.device_not_found", name);
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      }
    }
    device = m_listDevices.GetValueAt(index);
    m_bLoopback = ContainsLoopback(deviceName);
  }
  if (!device) return E_UNEXPECTED;
  if (owner) m_owner.Set(owner);

  const CComBSTR friendly = VxAudioWASAPI::GetDeviceName(eWS_Capture, device);
  const CComBSTR id = DeviceId(device);
  CComPtr<IAudioClient> client;
  HRESULT hr = device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 4, "VxCaptureWASAPI::Init_I",
                u"###Err### VxCaptureWASAPI::Init_I(%ws [%ws]) - cpMMDevice->Activate() FAILED hr=%08X\n", name,
                friendly.m_str, hr);
    StatHr(owner, u"stat::wasapi.activate_failed", hr);
    return hr;
  }
  VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I",
              u"VxCaptureWASAPI::Init_I(%ws [%ws]) - cpMMDevice->Activate() OK hr=%08X\n", name, friendly.m_str, hr);

  WAVEFORMATEX* mixRaw = nullptr;
  hr = client->GetMixFormat(&mixRaw);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 4, "VxCaptureWASAPI::Init_I", u"(%ws) - m_cpAudioClient->GetMixFormat() FAILED hr=%08X", name, hr);
    return hr;
  }
  WAVEFORMATEXTENSIBLE mix{};
  // The device's format varies in length: 18 bytes plus cbSize. It is copied into a 40-byte
  // extensible structure, and a longer one is cut with cbSize lowered to 22, so that the header
  // never claims bytes that are not there.
  const size_t mixSize = sizeof(WAVEFORMATEX) + mixRaw->cbSize;
  VX_ASSERT_AT(kSource, mixSize <= sizeof(WAVEFORMATEXTENSIBLE));
  std::memcpy(&mix, mixRaw, mixSize < sizeof(mix) ? mixSize : sizeof(mix));
  if (mixSize > sizeof(mix)) mix.Format.cbSize = sizeof(mix) - sizeof(WAVEFORMATEX);
  CoTaskMemFree(mixRaw);
  VX_AUD_PROPS mixProps = AudPropsFromWaveFormat(&mix.Format);
  mixProps.nTrackSplitBits = 0;
  StatText(owner, u"stat::wasapi.mix_format", FormatText(mixProps));

  // Starting from the mix format means zero fields in format fall back to the device's own values:
  // a request of 0 channels at 16000 Hz keeps the mix channel count.
  VX_AUD_PROPS wantedProps = mixProps;
  WAVEFORMATEXTENSIBLE request{};
  if (format) {
    if (format->nChannels > 0) wantedProps.nChannels = format->nChannels;
    if (format->nSamplesPerSec > 0) wantedProps.nSamplesPerSec = format->nSamplesPerSec;
    if (format->nBitsPerSample != 0) wantedProps.nBitsPerSample = format->nBitsPerSample;
    WaveFormatFromAudProps(&wantedProps, &request);
  }
  VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I", u"Request Props:%ws User props:%ws Mix Props:%ws",
              FormatText(wantedProps).m_str, format ? FormatText(*format).m_str : u"-", FormatText(mixProps).m_str);

  const AUDCLNT_SHAREMODE share =
      XMLParse::PropsBoolGet(owner, u"audio.exclusive_mode", 0) ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED;
  WAVEFORMATEX* closest = nullptr;
  // Without a format, request stays zeroed here; if no near match fills it, its zero channel count
  // makes the loop below skip it.
  const bool withRequest = format != nullptr;
  hr = client->IsFormatSupported(share, withRequest ? &request.Format : &mix.Format, &closest);
  // S_FALSE means the device offers a near match instead. It replaces request and so becomes the
  // first candidate for Initialize.
  if (hr == S_FALSE && closest) {
    VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I",
                u"(%ws) - m_cpAudioClient->IsFormatSupported(%d,%d,%d) NOT SUPPORTED hr=%08X USE CLOSED WF:%d,%d,%d", name,
                wantedProps.nChannels, wantedProps.nSamplesPerSec, wantedProps.nBitsPerSample, hr, closest->nChannels,
                static_cast<INT>(closest->nSamplesPerSec), closest->wBitsPerSample);
    std::memset(&request, 0, sizeof(request));
    std::memcpy(&request, closest, std::min<size_t>(sizeof(WAVEFORMATEX) + closest->cbSize, sizeof(request)));
    wantedProps = AudPropsFromWaveFormat(&request.Format);
  } else if (FAILED(hr) && withRequest) {
    VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I", u"(%ws) - m_cpAudioClient->IsFormatSupported(%ws) FAILED hr=%08X",
                name, FormatText(wantedProps).m_str, hr);
    // The mix format is checked in place of the refused one. request itself is kept, so Initialize
    // still tries it first.
    wantedProps = mixProps;
    hr = client->IsFormatSupported(share, &mix.Format, &closest);
  }
  CoTaskMemFree(closest);
  if (FAILED(hr)) {
    const CComBSTR text = FormatText(wantedProps);
    StatText(owner, u"stat::wasapi.format_not_supported", text);
    VX_TRACE_AT(kSource, 4, "VxCaptureWASAPI::Init_I", u"%ws", text.m_str);
    return hr;
  }

  REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
  client->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
  // Milliseconds become 100 ns units: 20 gives 200000.
  const LONGLONG userBuffer = XMLParse::PropsIntGet(owner, u"ext_audio.wasapi_buffer_msec", 0) * kMsec;
  const LONGLONG userPeriod = XMLParse::PropsIntGet(owner, u"ext_audio.wasapi_period_msec", 0) * kMsec;

  // An event-driven stream signals WakeEvent itself; a loopback stream is opened without that
  // flag, and PacketTake paces it with the timer.
  const DWORD flags = m_bLoopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  // The last resort, 16-bit stereo at 44.1 kHz. Its fields have to agree: 2 channels * 2 bytes = 4
  // per block, 44100 * 4 = 176400 bytes per second; 22 is the size of the extension after
  // WAVEFORMATEX.
  const WAVEFORMATEXTENSIBLE fixed = [] {
    WAVEFORMATEXTENSIBLE wf{};
    wf.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wf.Format.nChannels = 2;
    wf.Format.nSamplesPerSec = 44100;
    wf.Format.nAvgBytesPerSec = 176400;
    wf.Format.nBlockAlign = 4;
    wf.Format.wBitsPerSample = 16;
    wf.Format.cbSize = 22;
    wf.Samples.wValidBitsPerSample = 16;
    wf.dwChannelMask = 3;
    wf.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    return wf;
  }();
  const WAVEFORMATEXTENSIBLE* candidates[] = {&request, &mix, &fixed};
  // Each row is buffer length and period in 100 ns units, tried in order: the user's values, the
  // device minimum, 10 ms, the device default. The second half repeats the lengths with period 0,
  // the value shared mode calls for.
  const LONGLONG pairs[8][2] = {{userBuffer, userPeriod},       {minimumPeriod, minimumPeriod}, {100000, 100000},
                                {defaultPeriod, defaultPeriod}, {userBuffer, 0},                {minimumPeriod, 0},
                                {100000, 0},                    {defaultPeriod, 0}};
  const WAVEFORMATEXTENSIBLE* used = nullptr;
  LONGLONG usedPeriod = 0;
  for (const WAVEFORMATEXTENSIBLE* candidate : candidates) {
    const VX_AUD_PROPS props = AudPropsFromWaveFormat(&candidate->Format);
    const CComBSTR text = FormatText(props);
    if (candidate->Format.nChannels == 0) {
      VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I", u"format=%ws WAS MISSED. TRY NEXT", text.m_str);
      continue;
    }
    for (int p = 0; p < 8 && !used; ++p) {
      hr = client->Initialize(share, flags, pairs[p][0], pairs[p][1], &candidate->Format, nullptr);
      // Written before the result is checked, so after a failure the tree shows the last
      // combination tried.
      StatText(owner, u"stat::wasapi.format", text);
      StatInt64(owner, u"stat::wasapi.use_period_msec", pairs[p][1] / kMsec);
      StatInt64(owner, u"stat::wasapi.buffer_msec", pairs[p][0] / kMsec);
      if (SUCCEEDED(hr)) {
        used = candidate;
        usedPeriod = pairs[p][1];
      } else {
        const int next = p + 1 < 8 ? p + 1 : p;
        VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I",
                    u"(%ws) - m_cpAudioClient->Initialize(Share:%d Buffer:%ws Period:%ws Format:%ws) FAILED hr=%08X Try "
                    u"Buffer:%ws Period:%ws",
                    name, static_cast<INT>(share), TimeText(pairs[p][0]).m_str, TimeText(pairs[p][1]).m_str, text.m_str,
                    hr, TimeText(pairs[next][0]).m_str, TimeText(pairs[next][1]).m_str);
      }
    }
    if (used) break;
  }
  if (!used) {
    VX_TRACE_AT(kSource, 4, "VxCaptureWASAPI::Init_I", u"(%ws) - m_cpAudioClient->Initialize(Share:%d Format:%ws) FAILED hr=%08X",
                name, static_cast<INT>(share), FormatText(wantedProps).m_str, hr);
    StatHr(owner, u"stat::wasapi.initialize_failed", hr);
    return hr;
  }

  UINT32 bufferFrames = 0;
  hr = client->GetBufferSize(&bufferFrames);
  if (FAILED(hr)) {
    VX_ASSERT_AT(kSource, SUCCEEDED(hr));
    return hr;
  }
  REFERENCE_TIME latency = 0;
  client->GetStreamLatency(&latency);
  // The format accepted, which can differ from the one asked for. The thread converts frames to
  // time and bytes with it, and the callback receives it, so it has to be in place before the
  // thread starts.
  m_audProps = AudPropsFromWaveFormat(&used->Format);
  m_audProps.nTrackSplitBits = 0;
  m_bsDeviceName = deviceName;
  m_bNoAudio.store(false);
  m_cpAudioClient = client;
  m_bOpen.store(true);

  CComBSTR shown(friendly);
  if (m_bLoopback) shown.Append(kLoopbackSuffix);
  StatText(owner, u"stat::wasapi.device", shown);
  if (!m_bLoopback) StatText(owner, u"stat::wasapi.deviceid", id);
  StatInt64(owner, u"stat::wasapi.min_period_msec", minimumPeriod / kMsec);
  StatInt64(owner, u"stat::wasapi.def_period_msec", defaultPeriod / kMsec);
  StatInt64(owner, u"stat::wasapi.use_period_msec", (usedPeriod < 0 ? defaultPeriod : usedPeriod) / kMsec);
  const LONGLONG bufferTime = AudSamplesToTime(&m_audProps, bufferFrames);
  StatInt64(owner, u"stat::wasapi.buffer_msec", bufferTime / kMsec);
  StatInt64(owner, u"stat::wasapi.latency_msec", latency / kMsec);
  StatText(owner, u"stat::wasapi.format", FormatText(m_audProps));
  // A successful open removes the error entries an earlier failed one left in the same tree.
  for (LPCWSTR key : {u"stat::wasapi.device_not_found", u"stat::wasapi.activate_failed",
                      u"stat::wasapi.format_not_supported", u"stat::wasapi.initialize_failed"})
    if (owner) XMLParse::PropsRemove(owner, key);
  VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::Init_I", u"(%ws) - OK - Aud Props:%d,%d,%d Buffer:%d(%ws) Latency:%ws Share:%d",
              name, m_audProps.nChannels, m_audProps.nSamplesPerSec, m_audProps.nBitsPerSample,
              static_cast<INT>(bufferFrames), TimeText(bufferTime).m_str, TimeText(latency).m_str,
              static_cast<INT>(share));
  return S_OK;
}

HRESULT VxCaptureWASAPI::CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner,
                                      PFN_CAPTURE_DATA callback, void* context) {
  CAutoCS lock(&m_csCapture);
  const HRESULT hr = CaptureOpen(name, format, owner);
  if (FAILED(hr)) return hr;
  // Set before the thread starts, because its first packet calls m_pfnCallback. If CaptureOpen
  // kept the stream and the thread still runs, no second one is started.
  m_pfnCallback = callback;
  m_pContext = context;
  if (m_thread.ThreadState() == 0) m_thread.StartThread(this);
  return S_OK;
}

void VxCaptureWASAPI::CaptureStop(bool forget) {
  CAutoCS lock(&m_csCapture);
  // Stopping the thread first keeps Close from releasing the client under it. Unless forget is set
  // the name stays, so a later CaptureOpen with a null name can reopen the device.
  m_thread.StopThread();
  Close();
  if (forget) m_bsDeviceName.Empty();
}

VX_AUD_PROPS VxCaptureWASAPI::CaptureFormatGet() {
  CAutoCS lock(&m_csCapture);
  return m_audProps;
}

HRESULT VxCaptureWASAPI::CapturePropsSet(LPCWSTR name, LPCWSTR value, INT flags) {
  XMLNodePtr owner(m_owner);
  XMLPropsRoot root(owner);
  if (!root) {
    VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::CapturePropsSet",
                u"CapturePropsSet: object props is not inited, can't set prop %ws=%ws", name, value);
    return S_OK;
  }
  XMLParse::PropsStringSet(root, name, value, flags != 0, false);
  return S_OK;
}

HRESULT VxCaptureWASAPI::CapturePropsGet(LPCWSTR name, BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  XMLNodePtr owner(m_owner);
  XMLPropsRoot root(owner);
  if (!root) {
    VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::CapturePropsGet",
                u"CapturePropsGet: object props is not inited, can't get prop %ws", name);
    *value = SysAllocString(u"");
    return S_OK;
  }
  // Three kinds of key: "stat" returns the attributes of the stat node as one text,
  // "stat::wasapi.device" looks up "wasapi.device" there after skipping the six characters of
  // "stat::", and any other name is read from the owner.
  const std::u16string_view key(name ? name : u"");
  if (key == u"stat" || key.starts_with(u"stat::")) {
    XMLNodePtr stat;
    if (!static_cast<CoXMLNode*>(root)->NodeGetByPath(stat, u"stat", false) || stat.IsEmpty()) return S_FALSE;
    XMLPropsRoot statRoot(stat);
    if (key == u"stat") return static_cast<CoXMLNode*>(statRoot)->XMLNodeImpl<CoXMLNode, XMLNodePtr>::AttributesSave(value);
    CComBSTR text;
    XMLParse::PropsGetStr(statRoot, name + 6, text);
    *value = text.Detach();
    return S_OK;
  }
  CComBSTR text;
  XMLParse::PropsGetStr(root, name, text);
  *value = text.Detach();
  return S_OK;
}

// ---- the capture thread ----

struct CapturePacing {
  HANDLE timer = nullptr;
  VzUzaro startClock;
  VzUzaro stepClock;
  VxAverageCalc interval{100};
  LONGLONG framesReceived = 0;
  UINT64 basePosition = 0;
  LONGLONG baseTime = 0;
  bool first = true;
  INT emptyPolls = 0;
};

// Takes one packet when there is one: delivers it and keeps the clock statistics. False when the
// device had no packet.
bool VxCaptureWASAPI::PacketTake(IAudioCaptureClient* capture, CapturePacing& pacing) {
  UINT32 next = 0;
  const HRESULT hrNext = capture->GetNextPacketSize(&next);
  VX_ASSERT_AT(kSource, SUCCEEDED(hrNext));
  if (FAILED(hrNext) || next == 0) return false;
  pacing.emptyPolls = 0;
  m_bNoAudio.store(false);
  const LONGLONG step = pacing.stepClock.TimeGet();
  pacing.stepClock.TimeSet(0);
  pacing.interval.Add(static_cast<double>(step) / kMsec);

  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 position = 0, qpc = 0;
  // A packet was announced, so the caller gets true and does not count an empty poll, even if it
  // could not be read.
  if (FAILED(capture->GetBuffer(&data, &frames, &flags, &position, &qpc)) || frames == 0) return true;
  const LONGLONG duration = AudSamplesToTime(&m_audProps, frames);
  if (pacing.first) {
    pacing.first = false;
    // The origin lies one packet back, so that after a first packet of, say, 480 frames at 48 kHz
    // the clocks all read about 10 ms and the differences start near zero. If position is 0 the
    // unsigned subtraction wraps, and the one for aPos wraps back to 480.
    pacing.basePosition = position - frames;
    pacing.baseTime = static_cast<LONGLONG>(qpc) - duration;
    pacing.startClock.TimeSet(duration);
  }
  pacing.framesReceived += frames;
  const LONGLONG aClock = static_cast<LONGLONG>(qpc) - pacing.baseTime;
  const LONGLONG aTime = AudSamplesToTime(&m_audProps, pacing.framesReceived);
  const LONGLONG aPos = AudSamplesToTime(&m_audProps, static_cast<LONGLONG>(position - pacing.basePosition));
  const LONGLONG sTime = pacing.startClock.TimeGet();
  VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::RunThread",
              u"VxCaptureWASAPI::RunThread() Audio:%d(%ws) Flags:%08X AClock:%ws ATime:%ws (AC-AT:%ws) STime:%ws "
              u"(ST-AT:%ws) Wait:%ws Step:%ws\n",
              static_cast<INT>(frames), TimeText(duration).m_str, flags, TimeText(aClock).m_str, TimeText(aTime).m_str,
              TimeText(aClock - aTime).m_str, TimeText(sTime).m_str, TimeText(sTime - aTime).m_str,
              TimeText(step).m_str, TimeText(step).m_str);
  XMLNodePtr owner(m_owner);
  if (XMLPropsRoot root(owner); root) {
    // Drifts in milliseconds: device clock against device position, device clock against frames
    // received, and local clock against frames received. Lost frames raise the last two, because
    // framesReceived then lags behind the clocks.
    const double acAp = static_cast<double>(aClock - aPos) / kMsec;
    const double acAt = static_cast<double>(aClock - aTime) / kMsec;
    const double stAt = static_cast<double>(sTime - aTime) / kMsec;
    XMLParse::PropsDoubleSet(root, u"stat::wasapi.ac_ap_sync", &acAp, true, false);
    XMLParse::PropsDoubleSet(root, u"stat::wasapi.ac_at_sync", &acAt, true, false);
    XMLParse::PropsDoubleSet(root, u"stat::wasapi.st_at_sync", &stAt, true, false);
    WCHAR text[128];
    XMLParse::PropsStringSet(root, u"stat::wasapi.real_period", pacing.interval.StatStr(text, true), true, false);
    if (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) StatInt64(root, u"stat::wasapi.discontinuity", 1, true);
  }
  if (m_pfnCallback) {
    const INT bytes = AudPropsIsSpecified(&m_audProps, true)
                          ? static_cast<INT>(frames) * m_audProps.nChannels * AudBytesPerSample(m_audProps.nBitsPerSample)
                          : 0;
    m_pfnCallback(m_pContext, &m_audProps, data, bytes);
  }
  // data is device memory that is valid only until this call, so the callback must copy what it
  // wants to keep.
  capture->ReleaseBuffer(frames);

  // A loopback stream is not woken by the device: wait out the packet, then poll again.
  if (m_bLoopback && duration > kMsec) {
    LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units: a 10 ms packet waits 9 ms. The timeout of
    // 2 * 10 + 1000 = 1020 ms bounds the wait if the timer does not fire.
    due.QuadPart = -(duration - kMsec);
    SetWaitableTimer(pacing.timer, &due, 0, nullptr, nullptr, FALSE);
    VzUzaro waited;
    WaitForSingleObject(pacing.timer, static_cast<DWORD>(2 * (duration / kMsec) + 1000));
    VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::RunThread", u"LOOPBACK WAIT:%ws/%ws", TimeText(waited.TimeGet()).m_str,
                TimeText(duration - kMsec).m_str);
    // RunThread waits on this event without a timeout, and the device does not signal it for a
    // loopback stream.
    SetEvent(m_thread.WakeEvent());
  }
  return true;
}

// Takes the packets that the wake-up found: one for a loopback stream, which paces its own polls;
// for a device, every packet it holds. Wake-ups that came while the thread was late are one wake-up
// of the event, so a thread that took one packet each time would keep what it fell behind until the
// device's buffer overflowed and lost sound. False when the device had no packet.
bool VxCaptureWASAPI::PacketsTake(IAudioCaptureClient* capture, CapturePacing& pacing) {
  if (!PacketTake(capture, pacing)) return false;
  if (m_bLoopback) return true;
  // IsRunning is tested before each further packet, so a stop ends the loop even while the device
  // still has sound to deliver.
  UINT32 next = 0;
  while (m_thread.IsRunning() && SUCCEEDED(capture->GetNextPacketSize(&next)) && next > 0) PacketTake(capture, pacing);
  return true;
}

DWORD VxCaptureWASAPI::RunThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  timeBeginPeriod(1);
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  CComPtr<IAudioClient> client(m_cpAudioClient);
  CComPtr<IAudioCaptureClient> capture;
  if (client) client->GetService(IID_IAudioCaptureClient, reinterpret_cast<void**>(&capture));
  if (client) {
    // An event-driven stream needs its handle before Start. A loopback stream was opened without
    // the event flag, so a failure is expected there and is not asserted.
    const HRESULT hrEvent = client->SetEventHandle(m_thread.WakeEvent());
    if (!m_bLoopback) VX_ASSERT_AT(kSource, SUCCEEDED(hrEvent));
    client->Start();
  }
  // The first wait of a loopback stream needs this push, as no packet has been taken yet to set
  // the event.
  if (m_bLoopback) SetEvent(m_thread.WakeEvent());

  CapturePacing pacing;
  pacing.timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  // Consecutive empty polls tolerated before m_bNoAudio is raised: it happens on the 33rd for
  // loopback and the 129th for a device, and the next packet lowers it again.
  const INT limit = m_bLoopback ? 32 : 128;
  while (m_thread.IsRunning()) {
    WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    if (!m_thread.IsRunning()) break;
    if (capture && PacketsTake(capture, pacing)) continue;
    VX_TRACE_AT(kSource, 0, "VxCaptureWASAPI::RunThread",
                u"WARNIMG !!! VxCaptureWASAPI::RunThread() NO AUDIO (Loopback cicles:%d)\n", pacing.emptyPolls);
    LARGE_INTEGER due;
    // Sleeps about 1 ms and then wakes itself, so after an empty poll the thread keeps checking
    // even if the device sends no event. A missing capture service takes this path too and ends
    // with m_bNoAudio set.
    due.QuadPart = -10000;
    SetWaitableTimer(pacing.timer, &due, 0, nullptr, nullptr, FALSE);
    WaitForSingleObject(pacing.timer, 1002);
    SetEvent(m_thread.WakeEvent());
    if (++pacing.emptyPolls > limit) m_bNoAudio.store(true);
  }
  // Balances Start above; Close calls Stop as well, which merely returns S_FALSE on a stopped
  // client.
  if (client) client->Stop();
  capture.Release();
  CloseHandle(pacing.timer);
  timeEndPeriod(1);
  CoUninitialize();
  return 0;
}
