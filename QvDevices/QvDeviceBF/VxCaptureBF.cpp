/*
 * Scans the attached Bluefish444 cards for SDI inputs and drives each input from open to close.
 * The scan makes one worker per channel and stores its card, channel, card type and device id,
 * which later name the cross-process lock and the kit card. Starting a capture opens a closed
 * worker, configures the input through the kit, takes the channel lock, and fills in the format
 * and callback before the thread starts. Stopping ends the thread before it gives the lock back,
 * and closing then also drops the kit handle. State changes are made under the worker lock, which
 * these calls take again when they call one another.
 */
#include "VxCaptureBF.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"
#include "Devices/VxFormats.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxCaptureBF";
constexpr char16_t kToolbox[] = u"Software\\BlueFish444\\BlueToolbox";

CoXMLNode* NodeOf(IVxNode* node) { return node ? CoXMLNode::FromUnknown(node) : nullptr; }

std::optional<DWORD> RegDword(LPCWSTR key, LPCWSTR name) {
  DWORD value = 0, size = sizeof(value);
  // The type flag makes the read fail for a value that is not a DWORD, so a string stored under
  // the same name counts as absent.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// A registry override: the value when present and accepted by `ok`.
template <class Ok>
void Override(LPCWSTR key, LPCWSTR name, int* field, Ok ok) {
  // The test sees the value as a signed int: a stored 0xFFFFFFFF becomes -1 and fails a 1 to 4
  // range, which leaves the field as it was.
  if (auto value = RegDword(key, name); value && ok(static_cast<int>(*value))) *field = static_cast<int>(*value);
}

// The inputs of one attached card, named and made, into `found`.
void CardScan(int index, const CAutoObj<IVxNode>& node, std::vector<std::pair<CComBSTR, CAutoObj<VxCaptureBF>>>& found) {
  // This handle lives only for the scan of one card and is destroyed on each later return; every
  // worker creates its own.
  BLUEVELVETC_HANDLE kit = bfcFactory();
  if (!kit) return;
  // The kit numbers cards from 1 and the scan from 0, so index 0 attaches card 1. A card that
  // refuses is skipped and the caller goes on with the next.
  if (bfcAttach(kit, index + 1) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::EnumDevicesXML", u"Can't attach BlueFishDevice. Skip");
    bfcDestroy(kit);
    return;
  }
  const BFHelpers::CardInfo card = BFHelpers::CardDescribe(kit, index + 1);
  const int type = card.type;
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureBF::EnumDevicesXML", u"Device type: %ws", card.name.c_str());
  const std::u16string& cardName = card.name;
  char16_t id[256];
  // The channels of one card share this id, so a lock needs the channel number beside it. A serial
  // of ABC at index 1 gives ABC#1RNDI.
  swprintf_s(id, 256, u"%s#%dRNDI", card.serial.c_str(), index);
  unsigned streams = 0;
  if (bfcQueryCardProperty32(kit, BF_CARD_FEATURE_STREAM_INFO, &streams) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::EnumDevicesXML",
                u"CARD_FEATURE_STREAM_INFO property not supported; need latest driver!");
    bfcDestroy(kit);
    return;
  }
  // The number of inputs sits in bits 4 to 7: a value of 0x24 gives 2 inputs.
  const int inputs = static_cast<int>((streams >> 4) & 0xF);
  if (inputs == 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxCaptureBF::EnumDevicesXML", u"Input channels not available!");
    bfcDestroy(kit);
    return;
  }
  CComPtr<IVxNode> shared;
  // Attach adds no reference but the CComPtr releases one at the end, so this relies on Get
  // handing out a counted pointer.
  shared.Attach(node.Get());
  for (int ch = 0; ch < inputs; ++ch) {
    std::u16string name = cardName;
    if (inputs > 1) name += u" Ch " + std::u16string(BFHelpers::GetChannelName(ch));
    // The test runs over the entries of earlier cards too, because `found` is shared by the whole
    // scan; two cards of one model would otherwise offer equal names.
    name = BFHelpers::NameUnique(name, [&](const std::u16string& n) {
      return std::any_of(found.begin(), found.end(), [&](const auto& f) { return lstrcmpW(f.first.m_str, n.c_str()) == 0; });
    });
    CAutoObj<VxCaptureBF> worker(new VxCaptureBF());
    worker.Peek()->ChannelSet(index, ch, type, id);
    const INT count = inputs;
    PropsIntSet(NodeOf(shared), u"SDI_INPUT_STREAM_COUNT", &count, true, false);
    found.emplace_back(CComBSTR(name.c_str()), worker);
  }
  bfcDestroy(kit);
}

}  // namespace

struct VxCaptureBF::Registry {
  int preference = 0;
  int mapping = 0;
};

VxCaptureBF::VxCaptureBF() : m_pBFSdk(bfcFactory()) {}

VxCaptureBF::~VxCaptureBF() {
  Capture_Close();
  // Capture_Close returns early on a closed worker and leaves the handle from the constructor
  // alive, so it is released here. After a real close the handle is already null and this does
  // nothing.
  KitRelease();
  m_Thread.StopThread();
  m_apLock.Release();
}

void VxCaptureBF::ChannelSet(int card, int channel, int cardType, const std::u16string& deviceId) {
  m_nCard = card;
  m_nChannel = channel;
  m_nCardType = cardType;
  m_sDeviceId = deviceId.substr(0, 255);
}

int VxCaptureBF::EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxCaptureBF>* map) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureBF::EnumDevicesXML", u"Function requested - dll entry point!");
  VX_ASSERT_TEXT_AT(kSource, map && !node.IsEmpty(), "_pMapDevices && _pXMLProps");
  return EnumDevicesFill<VxCaptureBF>(node, map, [&](auto& found) {
    BLUEVELVETC_HANDLE kit = bfcFactory();
    if (!kit) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::EnumDevicesXML", u"Can't create SDK object");
      return false;
    }
    int cards = 0;
    const int result = bfcEnumerate(kit, &cards);
    // The counting handle is gone before the first CardScan, which makes a handle of its own for
    // each card.
    bfcDestroy(kit);
    if (result != 0) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::EnumDevicesXML", u"Can't enumerate BlueFishDevices");
      return false;
    }
    if (cards < 1) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::EnumDevicesXML", u"BOARDS NOT FOUND");
      return false;
    }
    // The result is true even when every card was skipped, and `found` is then empty.
    for (int i = 0; i < cards; ++i) CardScan(i, node, found);
    return true;
  });
}

bool VxCaptureBF::IsBusy() { return BFHelpers::IsChannelLocked(m_sDeviceId.c_str(), m_nChannel); }

bool VxCaptureBF::IsAudioFormatSupported(const VX_AUD_PROPS* props, void*) {
  // The channel count is compared with the current format, which a start fills in and a stop
  // resets, so the answer depends on the worker's state. While 8 channels are captured, a request
  // for 2 is refused.
  return props && props->nBitsPerSample == 16 && props->nSamplesPerSec == 48000 &&
         props->nChannels == GetAVProps().audProps.nChannels;
}

bool VxCaptureBF::IsVideoFormatSupported(const VX_VID_PROPS* props, void*) {
  if (!props || props->eVideoFormat == eVxVF_Disabled) return true;
  // Without a listed format the request passes only while it is incomplete: 1920x1080 with a
  // FourCC is refused, the same with width 0 is accepted. Height is tested against 0 alone, so a
  // negative height counts as given.
  if (props->eVideoFormat <= 0) return props->nWidth <= 0 || props->nHeight == 0 || props->fccType == 0;
  static constexpr LONG kFormats[] = {4,  1,  3,  5,  6,  7,  8,  9,  10, 14, 15, 16, 17, 18, 19,
                                      11, 12, 13, 25, 26, 27, 32, 33, 34, 46, 47, 48, 49, 50, 58,
                                      59, 60, 43, 44, 45, 51, 52, 53, 54, 55, 66, 67, 68};
  return std::find(std::begin(kFormats), std::end(kFormats), static_cast<LONG>(props->eVideoFormat)) != std::end(kFormats);
}

// Replaces the list's contents with eight entries, for 2, 4 and so on up to 16 channels.
bool VxCaptureBF::EnumAudioFormats(CSimpleArray<VX_AUD_PROPS>* formats) {
  if (!formats) return false;
  formats->RemoveAll();
  // 16 bits: the sample size IsAudioFormatSupported accepts.
  for (LONG channels = 2; channels <= 16; channels += 2) formats->Add(VX_AUD_PROPS{channels, 48000, 16, 0});
  return true;
}

BSTR VxCaptureBF::GetProps(LPCWSTR name) { return PropsText(name); }

void VxCaptureBF::LineInPublish(IVxNode* node) {
  CComPtr<IVxNode> entry, value;
  if (FAILED(node->NodeGet(CComBSTR(u"attributes_info::line-in"), TRUE, &entry)) || !entry) return;
  entry->AttributesStringSet(CComBSTR(u"values"), CComBSTR(u"sdi"));
  entry->AttributesStringSet(CComBSTR(u"type"), CComBSTR(u"option_fixed"));
  entry->AttributesStringSet(CComBSTR(u"help"), CComBSTR(u"Input line selector (demo)"));
  char16_t label[32];
  // Channels count from 0 and labels from 1, so channel 3 reads SDI Input 4.
  swprintf_s(label, 32, u"SDI Input %d", m_nChannel >= 1 && m_nChannel <= 7 ? m_nChannel + 1 : 1);
  if (SUCCEEDED(entry->NodeGet(CComBSTR(u"sdi"), TRUE, &value)) && value) value->NodeValueSet(CComBSTR(label));
  node->AttributesStringSet(CComBSTR(u"line-in"), CComBSTR(u"sdi"));
}

HRESULT VxCaptureBF::Capture_Open(IVxNode* node) {
  CAutoCS lock(WorkerLock());
  VX_ASSERT_TEXT_AT(kSource, node, "_pXMLProps");
  if (!node) return E_FAIL;
  // This only tests the lock. Another process can still take the channel before Capture_Start,
  // which acquires it and reports the same code on failure.
  if (BFHelpers::IsChannelLocked(m_sDeviceId.c_str(), m_nChannel)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::Capture_Open", u"(%ws, Ch:%d) - INPUT DEVICE(CHANNEL) BUSY",
                m_sDeviceId.c_str(), m_nChannel);
    return kHrChannelInUse;
  }
  if (!m_pFactory) {
    m_pFactory = GetQvFactory();
    VX_ASSERT_TEXT_AT(kSource, m_pFactory, "m_pQvFactory");
    if (!m_pFactory) return REGDB_E_CLASSNOTREG;
  }
  // Runs for a worker that is already open as well: the new node becomes the source of settings
  // and gets its line-in entry, and S_FALSE then says that the state did not change.
  PropsNode().Set(node);
  LineInPublish(node);
  if (GetState() != eVxWS_Closed) return S_FALSE;
  StateSet(eVxWS_Open);
  return S_OK;
}

// Clearing the pointer makes repeated calls harmless, which the failure paths, close and the
// destructor rely on. The capture thread must have ended before this runs, since it works with the
// same handle.
void VxCaptureBF::KitRelease() {
  if (!m_pBFSdk) return;
  bfcDetach(m_pBFSdk);
  bfcDestroy(m_pBFSdk);
  m_pBFSdk = nullptr;
}

bool VxCaptureBF::IsSd() const { return VideoFormatClass(BFHelpers::BFFormat2VFormat(m_nVideoMode)) == 0; }

int VxCaptureBF::EngineFromSettings(int mode) {
  CComPtr<IVxNode> node;
  node.p = PropsNode().Get();
  switch (PropsIntGet(NodeOf(node), u"video_input_engine", 2)) {
    case 0: return 4;
    case 1: return 0;
    // A missing setting reads as 2 and lands here, where the mode decides: 1073 gives engine 6 and
    // 1074 gives 7.
    default: return mode > 1073 ? 7 : 6;
  }
}

VX_AV_PROPS VxCaptureBF::PropsForMode(int mode) {
  VX_AV_PROPS props{};
  const eVxVideoFormat format = BFHelpers::BFFormat2VFormat(mode);
  props.vidProps = VX_VID_PROPS{};
  props.vidProps.eVideoFormat = format;
  // The FourCC follows m_nMemoryFormat, so this must run after Setup has chosen it. The audio part
  // stays empty for the caller to fill.
  props.vidProps.fccType = static_cast<eQvCC>(BFHelpers::MemoryFormat2FourCC(m_nMemoryFormat, format));
  VidPropsRowBytesFix(&props.vidProps, true, true);
  return props;
}

// The vendor tool's UHD preference and image mapping: preference 1 forces mapping 1, preferences
// outside 2 to 4 count as 1.
VxCaptureBF::Registry VxCaptureBF::ToolboxPreferences() {
  Registry reg;
  reg.preference = static_cast<int>(RegDword(kToolbox, u"InputUHDPreference").value_or(0));
  reg.mapping = static_cast<int>(RegDword(kToolbox, u"InputUHDImageMapping").value_or(0));
  // Only a stored 1 forces the mapping. A missing or out-of-range preference becomes 1 in the
  // other branch and keeps its mapping, so an empty registry gives preference 1 with mapping 0.
  if (reg.preference == 1) reg.mapping = 1;
  else if (reg.preference < 2 || reg.preference > 4) reg.preference = 1;
  return reg;
}

// The vendor tool's recommended set-up of this input, each value only when in range.
void VxCaptureBF::OverridesApply(BfSetupInfo* setup) {
  char16_t key[160];
  // Both numbers in the key count from 1: card 0, channel 1 reads Card1InputChannel2.
  swprintf_s(key, 160, u"Software\\BlueFish444\\BlueToolbox\\RecommendedSetup\\Card%iInputChannel%i", m_nCard + 1,
             m_nChannel + 1);
  Override(key, u"TransportColorimetry", &setup->transportColorimetry, [](int v) { return v >= 1 && v <= 4; });
  Override(key, u"TransportColorSpace", &setup->transportColorSpace, [](int v) { return v == 0 || v == 0x400000; });
  Override(key, u"TransportSampling", &setup->transportSampling, [](int v) { return v == 0 || v == 1 || v == 2 || v == 4; });
  Override(key, u"VideoModeExt", &setup->videoMode, [](int v) { return v >= 1025 && v <= 1126; });
  Override(key, u"Transport", &setup->transport, [](int v) { return v >= 1 && v <= 3; });
  Override(key, u"MemoryFormatDataRange", &setup->memoryFormatDataRange, [](int v) { return v == 0 || v == 1; });
  Override(key, u"SignalLinkType", &setup->signalLinkType, [](int v) { return v >= 1 && v <= 4; });
}

// SD modes on card types 37 to 39 capture into another memory format.
int VxCaptureBF::SdMemoryFormat(int memoryFormat) const {
  // Depends on m_nVideoMode, which Setup stores before it calls this. On card type 38 in PAL,
  // format 10 becomes 11 and 2 becomes 6; on type 36 both stay.
  const bool sdMode = m_nVideoMode == BF_VID_FMT_PAL || m_nVideoMode == BF_VID_FMT_NTSC;
  if (!sdMode || m_nCardType < 37 || m_nCardType > 39) return memoryFormat;
  if (memoryFormat == 16) return 4;
  if (memoryFormat == 10) return 11;
  if (memoryFormat == 2 || memoryFormat == 8 || memoryFormat == 9 || memoryFormat == 18) return 6;
  return memoryFormat;
}

HRESULT VxCaptureBF::Setup(int memoryFormat) {
  const Registry reg = ToolboxPreferences();
  KitRelease();
  m_pBFSdk = bfcFactory();
  if (!m_pBFSdk || bfcAttach(m_pBFSdk, m_nCard + 1) != 0) {
    KitRelease();
    return E_FAIL;
  }
  BfSetupInfo setup{};
  bfcUtilsGetDefaultSetupInfoInput(m_pBFSdk, BFHelpers::InputChIndex2BF(m_nChannel), &setup);
  setup.cardNumber = m_nCard + 1;
  bool recommendsSquare = false;
  if ((reg.preference == 2 || reg.preference == 3) && reg.mapping == 0) {
    // The probe works on a copy with preference 1, so it only reveals whether the kit advises
    // mapping 1 and leaves `setup` untouched for the real recommendation.
    BfSetupInfo probe = setup;
    if (bfcUtilsGetRecommendedSetupInfoInput(m_pBFSdk, &probe, 1) == 0) recommendsSquare = probe.imageMapping == 1;
  }
  bfcUtilsGetRecommendedSetupInfoInput(m_pBFSdk, &setup, reg.preference);
  // Applied after the recommendation so that registry values win, the video mode read on the next
  // line included, and before validation so that the kit checks the final mix.
  OverridesApply(&setup);
  m_nVideoMode = setup.videoMode;
  // Both S_FALSE results keep the kit attached, while the E_FAIL paths release it.
  if (m_nVideoMode == BF_VID_FMT_INVALID) return S_FALSE;

  m_nVancWidth = bfcGetVancWidth(m_nVideoMode, memoryFormat);
  m_nVancLines = bfcGetVancHeight(m_nVideoMode, 1);
  // A stored mapping of 1 or 2 wins. With mapping 0, preference 3 and a probe that advised 1 the
  // result is 1; with preference 4 no probe ran and it is 2.
  setup.imageMapping = reg.mapping == 1 || reg.mapping == 2 ? reg.mapping : recommendsSquare ? 1 : 2;
  m_bSquareDivision = setup.imageMapping == 1;
  m_nEngine = EngineFromSettings(m_nVideoMode);
  m_nMemoryFormat = SdMemoryFormat(memoryFormat);
  setup.memoryFormat = m_nMemoryFormat;
  setup.engine = m_nEngine;
  setup.afterSignalLinkType = 1;
  if (bfcUtilsValidateSetupInfo(m_pBFSdk, &setup) != 0) {
    KitRelease();
    return E_FAIL;
  }
  if (m_nVideoMode == BF_VID_FMT_PAL || m_nVideoMode == BF_VID_FMT_NTSC) bfcSetCardProperty32(m_pBFSdk, BF_CARD_SD_SETUP, 1);
  if (bfcUtilsSetupInput(m_pBFSdk, &setup) != 0) {
    KitRelease();
    return E_FAIL;
  }
  // The mode is read again because the kit received `setup` by pointer. A mode without a
  // counterpart among the video formats also ends in S_FALSE.
  m_nVideoMode = setup.videoMode;
  return m_nVideoMode == BF_VID_FMT_INVALID || BFHelpers::BFFormat2VFormat(m_nVideoMode) == eVxVF_Custom ? S_FALSE : S_OK;
}

HRESULT VxCaptureBF::Capture_Start(VX_AV_PROPS* props, void* pvInstance, pfOnFrame onFrame) {
  CAutoCS lock(WorkerLock());
  VX_ASSERT_TEXT_AT(kSource, pvInstance && onFrame, "_pvInstance && _pfOnFrame");
  if (!pvInstance || !onFrame) return E_INVALIDARG;
  CComPtr<IVxNode> node;
  node.p = PropsNode().Get();
  int memoryFormat = node ? PropsIntGet(NodeOf(node), u"video_input_default_pixel_format", BF_MEM_FMT_2VUY) : BF_MEM_FMT_2VUY;
  // A FourCC given by the caller takes precedence over the pixel format property.
  if (props && props->vidProps.fccType) memoryFormat = BFHelpers::FourCC2MemoryFormat(props->vidProps.fccType, memoryFormat);
  if (GetState() == eVxWS_Closed) {
    const HRESULT hr = Capture_Open(node);
    if (FAILED(hr)) return hr;
  } else if (GetState() == eVxWS_Running || GetState() == eVxWS_Error) {
    // The thread must end before Setup destroys the handle it uses. The worker is left open, so
    // its settings node stays in place.
    Capture_Stop();
  }
  const VX_AV_PROPS requested = props ? *props : VX_AV_PROPS{};
  AVProps() = requested;
  m_llTimecodeBase = -1;
  const HRESULT hr = Setup(memoryFormat);
  if (hr != S_OK) {
    // No thread is started without a usable mode: the worker stays open, and its format reads as
    // custom.
    if (hr == S_FALSE) AVProps().vidProps.eVideoFormat = eVxVF_Custom;
    return hr;
  }
  CAutoObj<BFLocker> locker;
  // A refusal leaves the worker open with its kit attached; the next start replaces that handle.
  if (!BFHelpers::LockChannel(m_sDeviceId.c_str(), m_nChannel, &locker)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureBF::Capture_Start", u"DevSID: %ws, Ch:%d - DEVICE(CHANNEL) BUSY",
                m_sDeviceId.c_str(), m_nChannel);
    return kHrChannelInUse;
  }
  m_apLock.Assign(locker);
  VX_AV_PROPS current = PropsForMode(m_nVideoMode);
  if (!FormatAudIsValid(requested.audProps)) {
    // Without a valid requested format the property decides, capped at 16: a missing property
    // gives 4 channels and 32 gives 16.
    const INT channels = std::min<INT>(PropsIntGet(NodeOf(node), u"audio_input_channels", 4), 16);
    current.audProps = VX_AUD_PROPS{channels, 48000, 16, 0};
  } else {
    current.audProps = requested.audProps;
  }
  AVProps() = current;
  m_ThreadProps = current;
  if (props) *props = current;
  // The callback, formats and state are set before StartThread, because the new thread may use
  // them at once.
  CallbackSet(pvInstance, onFrame);
  StateSet(eVxWS_Running);
  m_Thread.StartThread(this);
  m_Thread.WakeThread();
  return S_OK;
}

HRESULT VxCaptureBF::Capture_OnPropsSet(LPCWSTR name, LPCWSTR value) {
  if (!name) return S_OK;
  if (lstrcmpW(name, u"line-in") == 0 && GetState() == eVxWS_Running) {
    // Copied before the stop, which resets the worker's format; the restart then asks for the
    // format that was running.
    VX_AV_PROPS props = GetAVProps();
    // Held over both calls so that no other caller gets between stop and start.
    CAutoCS lock(WorkerLock());
    Capture_Stop();
    const HRESULT hr = Capture_Start(&props, Instance(), OnFrame());
    return FAILED(hr) ? hr : S_OK;
  }
  // Anything but "true" in any letter case, a null value included, turns the sound off; "1" does
  // too.
  if (lstrcmpW(name, u"_audio_enabled_") == 0) m_bAudioEnabled = value && lstrcmpiW(value, u"true") == 0;
  return S_OK;
}

HRESULT VxCaptureBF::Capture_Stop() {
  CAutoCS lock(WorkerLock());
  if (GetState() != eVxWS_Closed) {
    // Waits for the thread with the worker lock held, so the thread must not block on that lock.
    // The channel lock is released only afterwards, which keeps other processes out while frames
    // are still being read.
    m_Thread.StopThread();
    StateSet(eVxWS_Open);
    AVProps() = VX_AV_PROPS{};
  }
  m_apLock.Release();
  m_llTimecodeBase = -1;
  return S_OK;
}

HRESULT VxCaptureBF::Capture_Close() {
  CAutoCS lock(WorkerLock());
  if (GetState() == eVxWS_Closed) return S_FALSE;
  if (GetState() == eVxWS_Running || GetState() == eVxWS_Error) Capture_Stop();
  // Comes after the stop, since a running thread still needs the handle. An open worker without a
  // thread gets here directly.
  KitRelease();
  StateSet(eVxWS_Closed);
  return S_OK;
}
