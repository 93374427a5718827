// What the live source captures from: the selection of a video row, a link, an external audio input
// or another type of the active device; the switch to buffered mode; the description of the
// active configuration; and the open and close of the device with a configuration text.
#include "Base/VxAudioCalc.h"
#include "Base/VxFormatText.h"
#include "Base/VxLog.h"
#include "Base/VxPropsXML.h"
#include "Base/VxSettings.h"
#include "Base/VxVidPropsNode.h"
#include "Base/VxVideoFormat.h"
#include "Classes/VxVirtualSources.h"
#include "CoQvLive.h"
#include "QvLinkDevice.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "Objects\\VxLive\\QvLiveSelect";
constexpr char16_t kLinkClass[] = u"TsLink";
constexpr char16_t kNone[] = u"<None>";
constexpr char16_t kExtPrefix[] = u"ext_audio";
// How long the packer repeats the last picture while the thread brings none (the device has gone):
// then buffered requests time out as direct ones fail.
constexpr char16_t kRepeatLimitKey[] = u"packer.dup_frames.max_msec";
constexpr char16_t kRepeatLimitMs[] = u"1000";

LPCWSTR Text(const CComBSTR& text) { return text.m_str ? text.m_str : u""; }
bool ExtAudioType(eQvDeviceType type) { return type >= eQvDT_ExtAudio && type <= eQvDT_ExtAudio_16; }

// The configuration key prefix of external audio slot `slot`: "ext_audio", "ext_audio.1", ...
std::u16string ExtPrefix(INT slot) {
  std::u16string prefix = kExtPrefix;
  if (slot > 0) {
    WCHAR number[16];
    swprintf(number, 16, u"%wc%d", u'.', slot);
    prefix += number;
  }
  return prefix;
}

// 1 to 128 channels, more than 800 samples a second, bits -32, 16, 20, 24 or 32.
bool AudioUsable(const VX_AUD_PROPS& audio) {
  const LONG bits = audio.nBitsPerSample;
  return audio.nChannels >= 1 && audio.nChannels <= 128 && audio.nSamplesPerSec > 800 &&
         (bits == -32 || bits == 16 || bits == 20 || bits == 24 || bits == 32);
}

// The node at `path` of `root` (empty when absent).
XMLNodePtr NodeAt(const XMLNodePtr& root, LPCWSTR path) {
  XMLNodePtr node;
  if (root.IsEmpty() || !root.Peek()->NodeGetByPath(node, path, false)) return XMLNodePtr();
  return node;
}

std::u16string StrAt(const XMLNodePtr& root, LPCWSTR path) {
  CComBSTR value;
  XMLParse::PropsGetStr(root, path, value);
  return Text(value);
}

// A node holding the property text ("a::b=1" makes the child "a").
XMLNodePtr NodeFromText(LPCWSTR text) {
  XMLNodePtr node;
  ParamNodeFromText(node, text ? text : u"");
  return node;
}

// The node's attributes and those of its children as one attribute line of paths.
void PathLineWrite(CoXMLNode* node, const std::u16string& prefix, std::u16string& out) {
  for (int i = 0; i < node->AttrCount(); ++i) {
    const LPCWSTR name = node->AttrNameGetByIndex(i);
    const LPCWSTR value = node->AttrGetByIndexStr(i);
    if (!out.empty()) out += u' ';
    out += prefix + (name ? name : u"") + u"=";
    XMLParse::XMLWriteQuoted(out, value ? value : u"");
  }
  for (int i = 0; i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    CComBSTR key;
    if (!node->ChildAt(i, child) || child.IsEmpty() || !node->ChildKeyAt(i, key) || key.Length() == 0) continue;
    PathLineWrite(child.Peek(), prefix + Text(key) + u"::", out);
  }
}
}  // namespace

std::u16string CCoQvLive::SavedConfigGet() {
  CRWSynchroLock lock(m_lockList, false);
  return m_savedConfig;
}

STDMETHODIMP CCoQvLive::DeviceSet(eQvDeviceType _eType, LONG _nIndex, BSTR _bsParam) {
  CRWSynchroLock lock(m_lockList, true);
  return _DeviceSet(_eType, _nIndex, _bsParam);
}

HRESULT CCoQvLive::_DeviceSet(eQvDeviceType type, LONG index, BSTR param) {
  XMLNodePtr paramNode = NodeFromText(param);
  if (type == eQvDT_Video || type == eQvDT_TsLink) PackerSwitch(type, index, paramNode);
  if (type == eQvDT_TsLink) return DeviceSetLink(index, param);
  if (ExtAudioType(type)) return DeviceSetExtAudio(type - eQvDT_ExtAudio, index, param);
  if (type == eQvDT_Video) return _DeviceSetVideo(index, param);
  return DeviceSetOther(type, index, param);
}

// Buffered mode follows "stabilize_fps" of the parameter text (the object's own as default); the
// "<None>" row never buffers.
void CCoQvLive::PackerSwitch(eQvDeviceType type, LONG index, const XMLNodePtr& param) {
  bool buffering = false;
  const bool none = type == eQvDT_Video && index >= 0 && index < m_mapDevices.GetSize() &&
                    lstrcmpW(Text(m_mapDevices.GetKeyAt(index)), kNone) == 0;
  if (!none)
    buffering = XMLParse::PropsBoolGet(param, u"stabilize_fps", BoolSetting(u"stabilize_fps", false) ? 1 : 0) != 0;
  if (!buffering) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_DeviceSet", u"Disable QvPacker()");
    _QvPacker_Close();
    // Requests now read the device themselves: the live-source thread would take every other frame
    // from them. It is asked to end (not waited for: its pass may wait for the device lock that the
    // caller holds), and requests waiting for the queue return.
    if (m_thread.SignalThread(nullptr, 0)) SetEvent(m_hEvent.Get());
    return;
  }
  if (PackerGet()) return;
  for (LPCWSTR key : {u"packer.buffer_min", u"packer.buffer_max", kRepeatLimitKey})
    if (XMLParse::PropsAttrHas(param, key))
      XMLParse::PropsStringSet(m_pXMLProps, key, StrAt(param, key).c_str(), true, false);
  if (!XMLParse::PropsAttrHas(m_pXMLProps, kRepeatLimitKey))
    XMLParse::PropsStringSet(m_pXMLProps, kRepeatLimitKey, kRepeatLimitMs, true, false);
  CComPtr<QvPacker2> packer(new QvPacker2);
  XMLNodePtr root = m_pXMLProps;
  packer->Init(XMLParse::XMLPropsRoot(root), &CCoQvLive::_OnPackerFrame, this);
  VX_ASSERT_TEXT_AT(kSource, packer, "m_apQvPacker");
  AcquireSRWLockExclusive(&m_lockPacker);
  m_apQvPacker = packer;
  ReleaseSRWLockExclusive(&m_lockPacker);
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_DeviceSet", u"Enable QvPacker()");
}

CComPtr<QvPacker2> CCoQvLive::PackerGet() {
  AcquireSRWLockShared(&m_lockPacker);
  CComPtr<QvPacker2> packer = m_apQvPacker;
  ReleaseSRWLockShared(&m_lockPacker);
  return packer;
}

void CCoQvLive::_QvPacker_Close() {
  CComPtr<QvPacker2> packer;
  AcquireSRWLockExclusive(&m_lockPacker);
  packer.Attach(m_apQvPacker.Detach());
  ReleaseSRWLockExclusive(&m_lockPacker);
  if (!packer) return;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_QvPacker_Close", u"Release QvPacker");
  packer->ThreadStop();
  packer->Reset();
}

// Another running object as the device. The reader this source had on the previous object is
// removed there first: its id may name another consumer's reader in the linked object.
HRESULT CCoQvLive::DeviceSetLink(LONG index, BSTR param) {
  CComPtr<VxPLinksEnum> links = LinksGet();
  if (!links) return E_NOINTERFACE;
  CComBSTR name;
  HRESULT hr = links->SendersGetByIndex(index, &name, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_DeviceSet", u"Use TsLink(%d):%ws (%ws)", index, Text(name),
              param ? param : u"");
  CComPtr<IUnknown> object;
  hr = links->SendersGet(name, &object.p);
  VX_ASSERT_TEXT_AT(kSource, SUCCEEDED(hr), "SUCCEEDED(hr)");
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  return LinkAttach(object, index, name, param);
}

HRESULT CCoQvLive::DeviceLinkObject(IUnknown* object, BSTR param) {
  if (!object) return E_POINTER;
  CComBSTR name;
  if (CComQIPtr<IVxObject> named{object}) named->ObjectNameGet(&name);
  CRWSynchroLock lock(m_lockList, true);
  PackerSwitch(eQvDT_TsLink, -1, NodeFromText(param));
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::DeviceLinkObject", u"Use TsLink(object):%ws (%ws)", Text(name),
              param ? param : u"");
  return LinkAttach(object, -1, name, param);
}

// A linked object that is no device object is held through a stand-in device face; a link that
// cannot be held fails instead of leaving the source without a device.
HRESULT CCoQvLive::LinkAttach(IUnknown* object, LONG index, BSTR name, BSTR param) {
  _ReleaseDevice();
  if (const HRESULT hr = m_actDevice.qpDeviceObj.Attach(CQvLinkDevice::DeviceOf(object)); FAILED(hr)) return hr;
  m_actDevice.info = DEVICE_INFO();
  m_actDevice.info.nIndex = index;
  m_actDevice.info.nFlag = 1;
  m_actDevice.info.bsNick = kLinkClass;
  m_actDevice.nIndex = index;
  ActiveNameSet(name);
  m_actDevice.bsParam = param;
  m_actDevice.llReaderID = 0;
  m_actDevice.bPendingStart = false;
  XMLParse::PropsStringSet(m_pXMLProps, u"device_class", kLinkClass, true, false);
  return S_OK;
}

HRESULT CCoQvLive::DeviceSetExtAudio(INT slot, LONG index, BSTR param) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_DeviceSet", u"Use external audio device (%d):%d (%ws)", slot, index,
              param ? param : u"");
  if (index < 1) {
    if (std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot)) set->InserterCaptureStop(true);
    return S_OK;
  }
  const HRESULT made = _ExtAudioPtrInit(slot);
  std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
  if (!set) return FAILED(made) ? made : E_UNEXPECTED;
  CComBSTR device;
  if (const HRESULT hr = set->CaptureDeviceGetByIndex(index - 1, &device); FAILED(hr)) return hr;
  // The slot's settings: the parameter text without "external_audio::", then the source's own
  // audio settings.
  std::u16string text = param ? param : u"";
  for (size_t at; (at = text.find(u"external_audio::")) != std::u16string::npos;) text.erase(at, 16);
  XMLNodePtr node = NodeFromText(text.c_str());
  CoXMLNode* own = m_pXMLProps.Peek();
  for (int i = 0; i < own->AttrCount(); ++i) {
    const LPCWSTR name = own->AttrNameGetByIndex(i);
    const LPCWSTR value = own->AttrGetByIndexStr(i);
    const std::u16string key = name ? name : u"";
    if (key.rfind(u"external_audio", 0) == 0 || key.rfind(u"ext_audio", 0) == 0 || key.rfind(u"audio", 0) == 0)
      XMLParse::PropsStringSet(node, key.c_str(), value ? value : u"", true, false);
  }
  return set->InserterCaptureStart(device, nullptr, node.Peek());
}

HRESULT CCoQvLive::_DeviceSetVideo(LONG index, BSTR param) {
  // The active row again (only while a device is active: -1 is no row).
  if (index >= 0 && index == m_actDevice.nIndex && !m_actDevice.qpDeviceObj.IsEmpty() &&
      lstrcmpW(Text(m_actDevice.info.bsNick), kLinkClass) != 0) {
    CComPtr<IQvDevice> device = CurrentDeviceGet();
    VX_ASSERT_TEXT_AT(kSource, device, "m_actDevice.qpDeviceObj");
    if (device && param && *param) {
      XMLNodePtr props = NodeFromText(param);
      XMLCopyVxProps(props, device, nullptr, nullptr, false);
    }
    return S_FALSE;
  }
  if (index < 0 || index >= m_mapDevices.GetSize()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  const DEVICE_INFO row = m_mapDevices.GetValueAt(index);
  const CComBSTR name = m_mapDevices.GetKeyAt(index);
  BOOL existing = FALSE;
  if (const HRESULT hr = _CreateDevice(&row, name.m_str, &existing); FAILED(hr)) return hr;
  m_actDevice.bPendingStart = false;
  m_vidInput = VX_VID_PROPS{};
  if (!m_pStatNode.IsEmpty()) m_statIn.Stat_Update(m_pStatNode);
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  VX_ASSERT_TEXT_AT(kSource, device, "qpQvDevice");
  // A device another source already set up keeps its settings.
  const HRESULT hr = device ? device->DeviceSet(eQvDT_Video, row.nIndex, existing ? nullptr : param) : E_NOINTERFACE;
  if (FAILED(hr)) {
    _ReleaseDevice();
    return hr;
  }
  VX_ASSERT_TEXT_AT(kSource, m_actDevice.llReaderID == 0, "m_actDevice.llReaderID == 0");
  if (BoolSetting(u"device.start_at_deviceset", true)) {
    CComQIPtr<IQvSource_I> source(device);
    if (source && source->SourceInit(&m_actDevice.llReaderID) == HRESULT_FROM_WIN32(ERROR_EMPTY))
      m_actDevice.bPendingStart = true;
  }
  m_actDevice.nIndex = index;
  m_actDevice.bsParam = param;
  XMLParse::PropsStringSet(m_pXMLProps, u"device_class", Text(row.bsNick), true, false);
  return S_OK;
}

// An audio line or another device type: the active device's. A reader that waited for its audio
// line starts with it.
HRESULT CCoQvLive::DeviceSetOther(eQvDeviceType type, LONG index, BSTR param) {
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  if (!device) return E_NOINTERFACE;
  const HRESULT hr = device->DeviceSet(type, index, param);
  if (SUCCEEDED(hr) && m_actDevice.bPendingStart && type == eQvDT_Audio &&
      BoolSetting(u"device.start_at_deviceset", true)) {
    CComQIPtr<IQvSource_I> source(device);
    LONGLONG reader = 0;
    if (source && SUCCEEDED(source->SourceInit(&reader))) {
      m_actDevice.bPendingStart = false;
      m_actDevice.llReaderID = reader;
    }
  }
  return hr;
}

STDMETHODIMP CCoQvLive::DeviceGet(eQvDeviceType _eType, LONG* _pnIndex, BSTR* _pbsName) {
  if (_eType == eQvDT_All && _pbsName) return _ConfigDescribe(_pbsName);
  if (ExtAudioType(_eType)) {
    const INT slot = _eType - eQvDT_ExtAudio;
    const HRESULT made = _ExtAudioPtrInit(slot);
    std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
    if (!set) return FAILED(made) ? made : E_UNEXPECTED;
    const INT selected = set->CaptureDeviceGet(_pbsName);
    if (_pnIndex) *_pnIndex = selected + 1;
    return S_OK;
  }
  CRWSynchroLock lock(m_lockList, false);
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  if (_eType == eQvDT_Video && device) {
    if (_pnIndex) *_pnIndex = m_actDevice.nIndex;
    if (_pbsName) *_pbsName = m_actDevice.bsName.Copy();
    return S_OK;
  }
  if (!device) return HRESULT_FROM_WIN32(ERROR_EMPTY);
  return device->DeviceGet(_eType, _pnIndex, _pbsName);
}

HRESULT CCoQvLive::_ConfigDescribe(BSTR* out) {
  XMLNodePtr props = XMLParse::XMLNodeNew(u"props");
  {
    CRWSynchroLock lock(m_lockList, false);
    CComPtr<IQvDevice> device = CurrentDeviceGet();
    if (device) {
      CComBSTR name;
      LONG index = 0;
      if (SUCCEEDED(device->DeviceGet(eQvDT_Video, &index, &name)) && name.m_str)
        XMLParse::PropsStringSet(props, u"video::name", name, true, false);
      CComQIPtr<IQvFormat> format(device);
      VX_VID_PROPS video{};
      LONG formatIndex = 0;
      CComBSTR formatName;
      if (format && SUCCEEDED(format->FormatVideoGet(eQvT_Input, &video, &formatIndex, &formatName)) &&
          VidPropsIsValid(&video, false)) {
        XMLNodePtr node;
        if (props.Peek()->NodeGetByPath(node, u"video::format", true)) VidPropsToNode(node, &video, false);
      }
      CComBSTR line;
      if (ObjectPropsGet(device, CComBSTR(u"line-in"), &line) == S_OK && line.m_str)
        XMLParse::PropsStringSet(props, u"video::line-in", line, true, false);
      CComBSTR audio;
      if (SUCCEEDED(device->DeviceGet(eQvDT_Audio, &index, &audio)) && audio.m_str)
        XMLParse::PropsStringSet(props, u"audio::name", audio, true, false);
      VX_AUD_PROPS sound{};
      CComBSTR soundName;
      if (format && SUCCEEDED(format->FormatAudioGet(eQvT_Input, &sound, &formatIndex, &soundName)) &&
          AudioUsable(sound)) {
        XMLNodePtr node;
        if (props.Peek()->NodeGetByPath(node, u"audio::format", true)) AudPropsToXML(node, &sound);
      }
    }
  }
  for (INT slot = 0; slot < kExtAudioSlots; ++slot) {
    _ExtAudioPtrInit(slot);
    std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
    CComBSTR name;
    if (!set || set->CaptureDeviceGet(&name) < 0 || !name.m_str) continue;
    const std::u16string prefix = ExtPrefix(slot);
    XMLParse::PropsStringSet(props, (prefix + u"::name").c_str(), name, true, false);
    XMLNodePtr owner = set->InserterOwnerGet();
    XMLNodePtr target;
    if (!owner.IsEmpty() && props.Peek()->NodeGetByPath(target, (prefix + u"::node_param").c_str(), true)) {
      CComBSTR line;
      static_cast<IVxNode*>(owner.Peek())->AttributesSave(&line);
      if (line.m_str) static_cast<IVxNode*>(target.Peek())->AttributesMultipleSet(line, eVxUT_Update);
    }
  }
  std::u16string line;
  PathLineWrite(props.Peek(), u"", line);
  *out = SysAllocString(line.c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- open ----

STDMETHODIMP CCoQvLive::DeviceOpen(BSTR _bsConfig, BSTR _bsPropsList) {
  CRWSynchroLock lock(m_lockList, true);
  m_nAudioOnly = 0;
  CComBSTR config(_bsConfig);
  if (m_actDevice.qpDeviceObj.IsEmpty() && config.Length() == 0) config = m_savedConfig.c_str();
  if (config.Length() > 0) {
    XMLNodePtr node = NodeFromText(config);
    if (!NodeAt(node, u"video").IsEmpty())
      if (const HRESULT hr = OpenVideo(node, _bsPropsList); FAILED(hr)) return hr;
    OpenAudio(node, _bsPropsList);
    if (const HRESULT hr = OpenExtAudio(node); FAILED(hr)) return hr;
  }
  if (m_actDevice.llReaderID == 0)
    if (const HRESULT hr = _Device_QvSourceInit(); FAILED(hr)) return hr;
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  if (!m_actDevice.bPendingStart && device) {
    const HRESULT hr = device->DeviceOpen(config, _bsPropsList);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::DeviceOpen", u"qpQvDevice(%ws)->DeviceOpen(%ws,%ws) FAILED hr=%08X",
                  Text(m_actDevice.bsName), Text(config), _bsPropsList ? _bsPropsList : u"", hr);
      return hr;
    }
  }
  XMLNodePtr virtualSource = _GetXMLNode(u"virtual_source");
  if (!virtualSource.IsEmpty() && XMLParse::PropsBoolGet(virtualSource, u"enabled", 0))
    VirtualSourceStart(virtualSource, Text(m_actDevice.bsName));
  return S_OK;
}

HRESULT CCoQvLive::OpenVideo(const XMLNodePtr& config, BSTR propsList) {
  const std::u16string name = StrAt(config, u"video::name");
  if (lstrcmpW(name.c_str(), Text(m_actDevice.bsName)) != 0) {
    LONG row = -1;
    for (int i = 0; i < m_mapDevices.GetSize() && row < 0; ++i)
      if (lstrcmpW(Text(m_mapDevices.GetKeyAt(i)), name.c_str()) == 0) row = i;
    if (row < 0) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoQvLive::DeviceOpen", u"Video Device:%ws NOT FOUND", name.c_str());
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    if (const HRESULT hr = _DeviceSet(eQvDT_Video, row, propsList); FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::DeviceOpen", u"DeviceSet(Video:%ws Idx:%d) FAILED hr=%08X",
                  name.c_str(), row, hr);
      return hr;
    }
  }
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  const std::u16string line = StrAt(config, u"video::line-in");
  if (device && !line.empty()) ObjectPropsSet(device, CComBSTR(u"line-in"), CComBSTR(line.c_str()));
  XMLNodePtr formatNode = NodeAt(config, u"video::format");
  VX_VID_PROPS video{};
  if (!formatNode.IsEmpty()) VidPropsFromNode(formatNode, &video, false);
  if (device && VidPropsIsValid(&video, false))
    if (CComQIPtr<IQvFormat> format(device); format) format->FormatVideoSet(eQvT_Input, &video);
  return S_OK;
}

void CCoQvLive::OpenAudio(const XMLNodePtr& config, BSTR propsList) {
  const std::u16string name = StrAt(config, u"audio::name");
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  if (name.empty() || !device) return;
  LONG count = 0;
  device->DeviceGetCount(eQvDT_Audio, &count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR listed;
    LONG busy = 0;
    if (FAILED(device->DeviceGetByIndex(eQvDT_Audio, i, &listed, &busy)) || lstrcmpW(Text(listed), name.c_str()) != 0)
      continue;
    if (const HRESULT hr = _DeviceSet(eQvDT_Audio, i, propsList); FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoQvLive::DeviceOpen", u"DeviceSet(Audio:%ws Idx:%d) FAILED hr=%08X",
                  name.c_str(), i, hr);
      return;
    }
    XMLNodePtr formatNode = NodeAt(config, u"audio::format");
    VX_AUD_PROPS audio{};
    if (!formatNode.IsEmpty()) AudPropsFromXML(formatNode, &audio);
    if (AudioUsable(audio))
      if (CComQIPtr<IQvFormat> format(device); format) format->FormatAudioSet(eQvT_Input, &audio);
    return;
  }
  VX_TRACE_AT(kSource, eVxLL_Warning, "CCoQvLive::DeviceOpen", u"Audio Device:%ws NOT FOUND", name.c_str());
}

HRESULT CCoQvLive::OpenExtAudio(const XMLNodePtr& config) {
  for (INT slot = 0; slot < kExtAudioSlots; ++slot) {
    const std::u16string prefix = ExtPrefix(slot);
    const std::u16string name = StrAt(config, (prefix + u"::name").c_str());
    if (name.empty()) {
      if (std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot)) set->InserterCaptureStop(false);
      continue;
    }
    const HRESULT made = _ExtAudioPtrInit(slot);
    std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
    if (!set) return FAILED(made) ? made : E_UNEXPECTED;
    XMLNodePtr params = NodeAt(config, (prefix + u"::node_param").c_str());
    if (const HRESULT hr = set->InserterCaptureStart(name.c_str(), nullptr, params.Peek()); FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::DeviceOpen", u"ExtAudio(%d:%ws) CaptureStart FAILED hr=%08X", slot,
                  name.c_str(), hr);
      return hr;
    }
  }
  return S_OK;
}

// ---- close ----

STDMETHODIMP CCoQvLive::DeviceClose() {
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::DeviceClose", u"CoQvLive::DeviceClose(%ws) Thread:%04X\n",
              DeviceNameForLog().c_str(), static_cast<DWORD>(m_thread.ThreadId()));
  VirtualSourcesRemoveNamed(m_pXMLProps);
  bool active = false;
  {
    CRWSynchroLock lock(m_lockList, false);
    active = !m_actDevice.qpDeviceObj.IsEmpty();
  }
  if (active) {
    CComBSTR config;
    if (SUCCEEDED(_ConfigDescribe(&config))) {
      CRWSynchroLock lock(m_lockList, true);
      m_savedConfig = Text(config);
    }
  }
  // Waiting requests return; the thread stops after the lock is free, since a pass of it may be
  // waiting for that lock to reconnect.
  m_thread.SignalThread(nullptr, 0);
  SetEvent(m_hEvent.Get());
  {
    CRWSynchroLock lock(m_lockList, true);
    _ReleaseDevice();
  }
  m_thread.StopThread(INFINITE, false);
  SetEvent(m_hEvent.Get());
  ExtAudioStopAll(false);
  CComPtr<VxCaptureLTC> ltc;
  AcquireSRWLockExclusive(&m_lockLTC);
  ltc.Attach(m_pLTCReader.Detach());
  ReleaseSRWLockExclusive(&m_lockLTC);
  if (ltc) ltc->CaptureStop(true);
  ltc.Release();
  std::deque<CComPtr<IQvFrame>> dropped;
  {
    CAutoCS lock(&m_csQueue);
    dropped.swap(m_deqInput);
    // The queue is empty: a later buffered request waits for a frame instead of finding the
    // close's signal and an empty queue.
    ResetEvent(m_hEvent.Get());
  }
  dropped.clear();
  RegisterObject(false, false);
  return S_OK;
}

void CCoQvLive::ExtAudioStopAll(bool forget) {
  for (INT slot = 0; slot < kExtAudioSlots; ++slot)
    if (std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot)) set->InserterCaptureStop(forget);
}
