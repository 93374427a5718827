/*
 * Lists the output channels of Bluefish444 cards as render workers, tells which video formats the
 * cards play, and programs keyer, genlock and bypass relays. Enumeration asks each card for its
 * number of outputs and makes one worker per channel, which ChannelSet ties to its card. KitAttach
 * gives a worker a kit handle attached to that card; CardSet and CardQuery work through this
 * handle, and InitKeying builds on them. Settings are read from the worker's XML node when needed.
 * Card indexes start at 0 in the members and at 1 in kit calls.
 */
#include "VxRenderBF.h"

#include <algorithm>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "XML/XMLNode.h"
#include "XML/XMLOptionList.h"
#include "XML/XMLProps.h"

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxRenderBF";
constexpr HRESULT kFormatRefused = static_cast<HRESULT>(0x80040248);

// Card properties the output side programs.
enum eBFCardProperty : int {
  eBFP_KeyerOutput = 0,
  eBFP_KeyerMix = 2,
  eBFP_InputUpdateType = 33,
  eBFP_InputMemoryFormat = 34,
  eBFP_GenlockSignal = 35,
  eBFP_DefaultOutputChannel = 44,
  eBFP_DefaultInputChannel = 45,
  eBFP_EmbeddedAudioOutput = 47,
  eBFP_InputEngine = 57,
  eBFP_BypassRelayA = 58,
  eBFP_BypassRelayB = 59,
  eBFP_Routing = 71,
  eBFP_ModeExtInput = 140,
};

// Serves two purposes: EnumVideoFormats offers each entry in three memory formats, 43 times 3 or
// 129 in all, and Render_IsFormatSupported refuses a format outside the list without asking a
// card.
constexpr eVxVideoFormat kFormats[] = {
    eVxVF_PAL,          eVxVF_NTSC,         eVxVF_NTSC_16x9,    eVxVF_PAL_16x9,     eVxVF_HD720_50p,
    eVxVF_HD720_5994p,  eVxVF_HD720_60p,    eVxVF_HD1080_2398p, eVxVF_HD1080_24p,   eVxVF_HD1080_50i,
    eVxVF_HD1080_5994i, eVxVF_HD1080_60i,   eVxVF_HD1080_50p,   eVxVF_HD1080_5994p, eVxVF_HD1080_60p,
    eVxVF_HD1080_25p,   eVxVF_HD1080_2997p, eVxVF_HD1080_30p,   eVxVF_2K_DCI_2398p, eVxVF_2K_DCI_24p,
    eVxVF_2K_DCI_25p,   eVxVF_2K_DCI_50p,   eVxVF_2K_DCI_5994p, eVxVF_2K_DCI_60p,   eVxVF_4K_UHD_2398p,
    eVxVF_4K_UHD_24p,   eVxVF_4K_UHD_25p,   eVxVF_4K_UHD_2997p, eVxVF_4K_UHD_30p,   eVxVF_4K_UHD_50p,
    eVxVF_4K_UHD_5994p, eVxVF_4K_UHD_60p,   eVxVF_4K_UHD_50i,   eVxVF_4K_UHD_5994i, eVxVF_4K_UHD_60i,
    eVxVF_4K_DCI_2398p, eVxVF_4K_DCI_24p,   eVxVF_4K_DCI_25p,   eVxVF_4K_DCI_2997p, eVxVF_4K_DCI_30p,
    eVxVF_4K_DCI_50p,   eVxVF_4K_DCI_5994p, eVxVF_4K_DCI_60p,
};
constexpr int kMemoryFormats[] = {BF_MEM_FMT_2VUY, BF_MEM_FMT_BGRA, BF_MEM_FMT_V210};

// Runs parallel to kGenlockTexts: an entry added or moved here needs the same change there, and
// both lists must end with the null that marks their end.
constexpr LPCWSTR kGenlockValues[] = {u"genlock", u"SDI_A", u"SDI_B", u"SDI_C", u"SDI_D", u"analog",
                                      u"free", u"auxiliary", u"interlock", nullptr};
constexpr LPCWSTR kGenlockTexts[] = {u"BNC connector on shield (only via breakout cable on Horizon/Create cards)",
                                     u"SDI A input connector",
                                     u"SDI B input connector",
                                     u"SDI C input connector",
                                     u"SDI D input connector",
                                     u"Analog input",
                                     u"Free running, not locked",
                                     u"Auxiliary genlock connector on Epoch Neutron cards",
                                     u"Proprietary reference signal on Epoch Neutron cards",
                                     nullptr};
constexpr char16_t kGenlockHelp[] =
    u"Genlock input source. Warning: modifying the property for Neutron + Kronos carda can result in onboard "
    u"keying and SDI output failures. Check Bluefish docs before doing this.";

// Passes null through, so callers test the result once instead of testing the node first.
CoXMLNode* NodeOf(IVxNode* node) { return node ? CoXMLNode::FromUnknown(node) : nullptr; }

void GenlockOptionsDeclare(CoXMLNode* node) {
  XMLNodePtr entry = XMLOptionListDeclare(node, u"genlock_source", kGenlockValues, kGenlockTexts);
  if (!entry.IsEmpty()) entry.Peek()->AttrStringSet(u"help", kGenlockHelp, true);
}

// The outputs of one card, named and made, into `found`.
void CardScan(int index, const CAutoObj<IVxNode>& node, std::vector<std::pair<CComBSTR, CAutoObj<VxRenderBF>>>& found) {
  // This handle serves only the scan of one card, and each way out after this test destroys it.
  // The workers made below create their own.
  BLUEVELVETC_HANDLE kit = bfcFactory();
  if (!kit) return;
  if (bfcAttach(kit, index + 1) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::EnumDevicesXML", u"Can't attach BlueFishDevice. Skip");
    bfcDestroy(kit);
    return;
  }
  const BFHelpers::CardInfo card = BFHelpers::CardDescribe(kit, index + 1);
  const int type = card.type;
  const std::u16string& cardName = card.name;
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::EnumDevicesXML", u"Device type: %ws", cardName.c_str());
  if (!card.serialRead)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::EnumDevicesXML", u"Cannot obtain card serial number!");
  char16_t id[256];
  // Built from serial number and card index, so the channels of one card share it: serial ABC at
  // index 0 gives ABC#0RND. IsBusy therefore needs the channel number as well to find a lock.
  swprintf_s(id, 256, u"%s#%dRND", card.serial.c_str(), index);
  unsigned streams = 0;
  if (bfcQueryCardProperty32(kit, BF_CARD_FEATURE_STREAM_INFO, &streams) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::EnumDevicesXML",
                u"CARD_FEATURE_STREAM_INFO property not supported; need latest driver!");
    bfcDestroy(kit);
    return;
  }
  // The low four bits hold the number of outputs; a value ending in hex 4 means four workers.
  const int outputs = static_cast<int>(streams & 0xF);
  if (outputs == 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::EnumDevicesXML", u"Output channels not available!");
    bfcDestroy(kit);
    return;
  }
  CComPtr<IVxNode> shared;
  // Attach takes the pointer over without AddRef, and the CComPtr releases it when the scan
  // returns.
  shared.Attach(node.Get());
  for (int ch = 0; ch < outputs; ++ch) {
    std::u16string name = cardName;
    // A card with a single output keeps its plain name; with two, the workers end in "Ch 1" and
    // "Ch 2".
    if (outputs > 1) {
      const std::string digits = std::to_string(ch + 1);
      name += u" Ch " + std::u16string(digits.begin(), digits.end());
    }
    // The test looks through `found`, which also holds the workers of cards scanned earlier, so
    // two cards of the same model do not end up with equal names.
    name = BFHelpers::NameUnique(name, [&](const std::u16string& n) {
      return std::any_of(found.begin(), found.end(), [&](const auto& f) { return lstrcmpW(f.first.m_str, n.c_str()) == 0; });
    });
    PropsIntSet(NodeOf(shared), u"SDI_OUTPUT_STREAM_COUNT", &outputs, true, false);
    GenlockOptionsDeclare(NodeOf(shared));
    CAutoObj<VxRenderBF> worker(new VxRenderBF());
    worker.Peek()->ChannelSet(index, ch, type, id);
    found.emplace_back(CComBSTR(name.c_str()), worker);
  }
  bfcDestroy(kit);
}

}  // namespace

// One of the three switches is enough, and a missing one counts as off. ResetDefaultProperties
// asks this before it touches the relays.
bool BFRenderDetail::IsBypassOn(CoXMLNode* node) {
  return PropsBoolGet(node, u"BypassRelay.EnableWatchDog", 0) || PropsBoolGet(node, u"bypass_A.enable", 0) ||
         PropsBoolGet(node, u"bypass_B.enable", 0);
}

namespace {

// Whether the attached card plays the kit mode, on one link or as a multi-link group of four;
// `answered` stays false when the card could not be asked.
bool CardPlaysMode(BLUEVELVETC_HANDLE kit, int cardNumber, int mode, bool* answered, bool* viaMultiLink) {
  *viaMultiLink = false;
  // The question is put for output channel 0. If that cannot be selected, the card counts as not
  // asked, and its result is left out by the caller.
  if (bfcSetCardProperty32(kit, eBFP_DefaultOutputChannel, 0) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_IsFormatSupported", u"Setting DEFAULT_VIDEO_OUTPUT_CHANNEL failed!");
    *answered = false;
    return false;
  }
  *answered = true;
  // The variable carries the mode in and the answer out, which is why it is loaded again before
  // the second query below.
  unsigned answer = static_cast<unsigned>(mode);
  bfcQueryCardProperty32(kit, BF_CARD_VIDEO_MODE_SUPPORTED, &answer);
  if (answer) return true;
  unsigned streams = 0;
  bfcQueryCardProperty32(kit, BF_CARD_FEATURE_STREAM_INFO, &streams);
  // A multi-link group takes four outputs, so a card with fewer cannot play the mode that way
  // either.
  if ((streams & 0xF) < 4) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_IsFormatSupported",
                u"Not enough output channels to configure SDk instance for Mult-link.");
    return false;
  }
  // All four links are on this one card, on output channels 0, 1, 6 and 7, the same numbers that
  // InitKeying's table uses.
  const BfMultiLinkInfo links = {{cardNumber, cardNumber, cardNumber, cardNumber}, {0, 1, 6, 7}};
  if (bfcSetMultiLinkMode(kit, &links) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_IsFormatSupported",
                u"Failed to configure SDk instance for Mult-link. - This may not be an issue...");
    return false;
  }
  answer = static_cast<unsigned>(mode);
  bfcQueryCardProperty32(kit, BF_CARD_VIDEO_MODE_SUPPORTED, &answer);
  *viaMultiLink = answer != 0;
  return answer != 0;
}

}  // namespace

VxRenderBF::VxRenderBF() : m_pBFSdk(bfcFactory()) {
  VX_ASSERT_TEXT_AT(kSource, m_pBFSdk, "m_pBFSdk");
  InitializeCriticalSection(&m_csSlot);
  // Manual reset and signalled from the start, so a wait on it passes before the first frame. The
  // event below resets itself, so each signal releases one wait.
  m_hSlotFree = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_hFramePending = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

// The order matters: resetting the card and stopping the render need the kit handle, so it is
// destroyed only after them and after the sync objects and buffers. The critical section goes
// last, since the pending frame is released under it.
VxRenderBF::~VxRenderBF() {
  ResetDefaultProperties();
  DeleteSyncInfos();
  FreeBuffers();
  if (m_pBFSdk) bfcDestroy(m_pBFSdk);
  {
    // The inner block leaves the critical section before it is deleted below.
    CAutoCS lock(&m_csSlot);
    m_cpPending.Release();
  }
  if (m_hSlotFree) CloseHandle(m_hSlotFree);
  if (m_hFramePending) CloseHandle(m_hFramePending);
  m_apLocker.Release();
  DeleteCriticalSection(&m_csSlot);
}

void VxRenderBF::ChannelSet(int card, int channel, int cardType, const std::u16string& deviceId) {
  m_nCard = card;
  m_nChannel = channel;
  m_nCardType = cardType;
  // 255 characters is also the longest id that CardScan's buffer of 256 can hold with its
  // terminator.
  m_sDeviceId = deviceId.substr(0, 255);
}

// Returns the raw node together with the reference that keeps it alive, so `node` may be used only
// while the returned object exists. It is null when there is no property node, and callers test
// for that.
VxRenderBF::Props VxRenderBF::PropsRead() {
  Props props;
  props.held.p = PropsNode().Get();
  props.node = NodeOf(props.held);
  return props;
}

// False means either that there is no kit handle or that the kit refused the value, so callers
// need no null test of their own.
bool VxRenderBF::CardSet(int property, unsigned value) {
  return m_pBFSdk && bfcSetCardProperty32(m_pBFSdk, property, value) == 0;
}

bool VxRenderBF::CardQuery(int property, unsigned* value) {
  return m_pBFSdk && bfcQueryCardProperty32(m_pBFSdk, property, value) == 0;
}

// Returns the number of devices, or a negative code when the kit or the cards cannot be had. The
// code travels in `result`, since the callback itself can only answer true or false.
int VxRenderBF::EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxRenderBF>* map) {
  int result = 0;
  const int count = EnumDevicesFill<VxRenderBF>(node, map, [&](auto& found) {
    BLUEVELVETC_HANDLE kit = bfcFactory();
    VX_ASSERT_TEXT_AT(kSource, kit, "pSDK");
    if (!kit) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::EnumDevicesXML", u"Can't create SDK object");
      result = -1;
      return false;
    }
    int cards = 0;
    const int status = bfcEnumerate(kit, &cards);
    // This handle only counts the cards; CardScan attaches a new one for each of them.
    bfcDestroy(kit);
    if (status != 0) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::EnumDevicesXML", u"Can't enumerate BlueFishDevices");
      result = -1;
      return false;
    }
    if (cards < 1) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::EnumDevicesXML", u"BOARDS NOT FOUND");
      result = static_cast<int>(0x80040275);
      return false;
    }
    for (int i = 0; i < cards; ++i) CardScan(i, node, found);
    return true;
  });
  // An error set inside the callback takes precedence over the count.
  return result != 0 ? result : count;
}

// A channel held by this worker itself does not count as busy; only without a lock of its own does
// it ask whether the channel is locked.
bool VxRenderBF::IsBusy() { return m_apLocker.IsEmpty() && BFHelpers::IsChannelLocked(m_sDeviceId.c_str(), m_nChannel); }

bool VxRenderBF::EnumVideoFormats(CSimpleArray<VX_VID_PROPS>* formats) {
  if (!formats) return true;
  for (eVxVideoFormat format : kFormats)
    for (int memory : kMemoryFormats) {
      VX_VID_PROPS props{};
      props.eVideoFormat = format;
      // The pixel code depends on the video format as well as the memory format, so it is worked
      // out for each pair.
      props.fccType = static_cast<eQvCC>(BFHelpers::MemoryFormat2FourCC(memory, format));
      VidPropsRowBytesFix(&props, false, false);
      formats->Add(props);
    }
  return true;
}

// An empty but newly allocated string, which the caller has to free.
BSTR VxRenderBF::GetProps(LPCWSTR) { return SysAllocString(u""); }

bool VxRenderBF::Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS* suggestion) {
  const LONG wanted = requested ? requested->vidProps.eVideoFormat : 0;
  const int mode = BFHelpers::VFormat2BFFormat(wanted);
  // A null request becomes format 0. The cards are asked only if the format is in the list and
  // also has a kit mode.
  const bool listed = std::find(std::begin(kFormats), std::end(kFormats), wanted) != std::end(kFormats);
  bool plays = false;
  if (listed && mode != BFHelpers::kInvalidMode) {
    // The questions go through a handle made for this call, not through the worker's own m_pBFSdk.
    BLUEVELVETC_HANDLE kit = bfcFactory();
    int cards = 0;
    if (kit && bfcEnumerate(kit, &cards) == 0) {
      for (int card = 1; card <= cards; ++card) {
        if (bfcAttach(kit, card) != 0) continue;
        bool answered = false, multiLink = false;
        const bool answer = CardPlaysMode(kit, card, mode, &answered, &multiLink);
        if (answered) plays = answer;
        bfcDetach(kit);
        if (multiLink) {
          VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_IsFormatSupported", u"Video mode supported By Multi-Link");
          break;
        }
      }
    }
    if (kit) bfcDestroy(kit);
  }
  // The suggestion starts as a copy of the request, so on refusal only its format is replaced, by
  // PAL, and the other settings stay as asked.
  if (suggestion && requested) *suggestion = *requested;
  if (!plays && suggestion) suggestion->vidProps.eVideoFormat = eVxVF_PAL;
  return plays;
}

// Handles two settings, genlock source and keying; other names are accepted without effect. The
// genlock name is matched without regard to case, the keying name exactly.
HRESULT VxRenderBF::Render_OnPropsSet(LPCWSTR name, LPCWSTR value) {
  if (!name) return S_OK;
  if (lstrcmpiW(name, u"genlock_source") == 0) {
    // "auto" acts here only on card type 35 and while keying is off. During keying the genlock
    // belongs to InitKeying, which takes it from the keyed input.
    if (value && lstrcmpiW(value, u"auto") == 0) {
      if (!m_bKeyingActive && m_nCardType == 35) BFHelpers::SetAutoGenlock(m_pBFSdk);
      return S_OK;
    }
    const unsigned genlock = BFHelpers::GenlockSource2BF(value);
    if (!CardSet(eBFP_GenlockSignal, genlock)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_OnPropsSet", u"Failed: SetCardProperty(VIDEO_GENLOCK_SIGNAL, %d)!",
                  genlock);
      return E_FAIL;
    }
    return S_OK;
  }
  if (lstrcmpW(name, u"keying") == 0) {
    static constexpr struct {
      LPCWSTR text;
      eBFKeyingMode mode;
    } kModes[] = {{u"disable", eBFKey_Disable}, {u"internal", eBFKey_Internal}, {u"external", eBFKey_External},
                  {u"fill", eBFKey_Fill},       {u"key", eBFKey_Key}};
    // A text that matches no entry leaves the mode as it was.
    for (const auto& m : kModes)
      if (value && lstrcmpiW(value, m.text) == 0) m_nKeyingMode = m.mode;
    // A running render is stopped whenever this setting is written, whether or not the mode
    // changed.
    if (GetState() == eVxWS_Running) Render_Stop();
  }
  return S_OK;
}

HRESULT VxRenderBF::ResetDefaultProperties() {
  Props props = PropsRead();
  if (m_pBFSdk && props.node) {
    if (!PropsBoolGet(props.node, u"keying_use_input_ancillary", 0)) {
      // The keyer word is written only once embedded audio output could be set to 0. Its value 4
      // has bit 0 clear, which in InitKeying's layout means the keyer is off.
      if (!CardSet(eBFP_EmbeddedAudioOutput, 0))
        VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::ResetDefaultProperties", u"Can't set embedded audio output property!");
      else
        CardSet(BF_CARD_KEYER, 4);
    }
  }
  // The relays are reset only where the settings use them; otherwise the card's relay state is
  // left alone.
  if (props.node && BFRenderDetail::IsBypassOn(props.node)) {
    CardSet(eBFP_BypassRelayA, 0);
    CardSet(eBFP_BypassRelayB, 0);
  }
  if (GetState() > eVxWS_Open) Render_Stop();
  // The destructor goes on to free buffers and sync objects, so the render thread must have ended
  // by now.
  VX_ASSERT_TEXT_AT(kSource, !m_theThread.IsRunning(), "!m_theThread.IsRunning()");
  return S_OK;
}

// Trades the kit handle for a new one attached to this worker's card. The old one is destroyed
// first, so copies of it must not be used afterwards. If attaching fails, m_pBFSdk keeps the new,
// unattached handle.
HRESULT VxRenderBF::KitAttach() {
  if (m_pBFSdk) bfcDestroy(m_pBFSdk);
  m_pBFSdk = bfcFactory();
  if (m_pBFSdk && bfcAttach(m_pBFSdk, m_nCard + 1) == 0) return S_OK;
  VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::RestartRender", u"Device not attached!");
  return E_FAIL;
}

// Declares the keying choices in the XML node, returning 0, or 1 if the card cannot be attached.
// It uses a handle of its own and so does not depend on KitAttach.
int VxRenderBF::FillKeying() {
  BLUEVELVETC_HANDLE kit = bfcFactory();
  if (!kit || bfcAttach(kit, m_nCard + 1) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "VxRenderBF::FillKeying", u"Can't attach BlueFishDevice. Skip");
    if (kit) bfcDestroy(kit);
    return 1;
  }
  std::vector<LPCWSTR> values = {u"disable"}, texts = {u"Disable Keying"};
  // Internal and external are offered only where the channel supports keying; disable, fill and
  // key are in the list for any card.
  if (BFHelpers::IsKeyingSupported(kit, m_nChannel)) {
    values.insert(values.end(), {u"internal", u"external"});
    texts.insert(texts.end(), {u"Internal Keying", u"External Keying"});
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::FillKeying", u"Device supports keying! Dev. %d; ch. %d", m_nCard, m_nChannel);
  } else {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxRenderBF::FillKeying", u"Keying is not supported for this device! Dev. %d, ch. %d",
                m_nCard, m_nChannel);
  }
  // The null must come last in both lists, as it marks their end, and the two must keep the same
  // order.
  values.insert(values.end(), {u"fill", u"key", nullptr});
  texts.insert(texts.end(), {u"Fill", u"Key", nullptr});
  Props props = PropsRead();
  if (props.node) XMLOptionListDeclare(props.node, u"keying", values.data(), texts.data());
  bfcDestroy(kit);
  return 0;
}

// Sets the card up to key over a live input. The default output channel picks a table row, which
// gives the input, routing and genlock to use. A refused step ends the setup with E_FAIL and
// leaves the earlier settings in place.
HRESULT VxRenderBF::InitKeying(int memoryFormat, int videoMode, bool keyingActive) {
  constexpr const char* kFn = "VxRenderBF::InitKeying";
  if (!keyingActive) return E_FAIL;
  struct Row {
    unsigned output, input, routing, genlock;
  };
  // Each output is tied to one input: output 6, for example, takes input 4, routing 0x30001607 and
  // genlock 0x1000000.
  static constexpr Row kRows[] = {{0, 2, 0x30000F05, 0x20000},
                                  {1, 3, 0x30001006, 0x10000},
                                  {6, 4, 0x30001607, 0x1000000},
                                  {7, 5, 0x30001708, 0x1100000}};
  // 30 matches no row, so a failed query ends in the error below and not in the row of a wrong
  // channel.
  unsigned output = 30;
  CardQuery(eBFP_DefaultOutputChannel, &output);
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (r.output == output) row = &r;
  if (!row) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFn,
                u"Can't set detect valid input video channel or given output channel.. Unable to configure HW Keying!");
    return E_FAIL;
  }
  auto fail = [&](LPCWSTR text, unsigned value) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, text, value);
    return E_FAIL;
  };
  if (!CardSet(eBFP_DefaultInputChannel, row->input)) return fail(u"Can't set video input channel!", 0);
  // Input capture is stopped before its routing, update type, memory format and engine are
  // changed.
  if (m_pBFSdk) bfcVideoCaptureStop(m_pBFSdk);
  if (!CardSet(eBFP_Routing, row->routing)) return fail(u"Channel routing failed!", 0);
  if (!CardSet(eBFP_InputUpdateType, 1)) return fail(u"Failed: SetCardProperty(VIDEO_INPUT_UPDATE_TYPE, %d)!", 1);
  if (!CardSet(eBFP_InputMemoryFormat, static_cast<unsigned>(memoryFormat)))
    return fail(u"Failed: SetCardProperty(VIDEO_INPUT_MEMORY_FORMAT, %d)!", static_cast<unsigned>(memoryFormat));
  if (!CardSet(eBFP_InputEngine, 0)) return fail(u"Failed: SetCardProperty(VIDEO_INPUT_ENGINE, %d)!", 0);
  unsigned inputMode = 0;
  if (!CardQuery(eBFP_ModeExtInput, &inputMode))
    return fail(u"Failed: QueryCardProperty(VIDEO_MODE_EXT_INPUT, %d)!", inputMode);
  // A mismatch is only logged, and the setup goes on.
  if (inputMode == BF_VID_FMT_INVALID || static_cast<int>(inputMode) != videoMode)
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Input and output video formats don't match! Please, adjust the formats!");

  Props props = PropsRead();
  LPCWSTR genlock = props.node ? PropsStrGetBuf(props.node, u"genlock_source") : nullptr;
  // Genlock follows the keyed input when the setting is "auto" or there is no property node. An
  // explicit source chosen by the user is left as it is.
  if (!props.node || (genlock && lstrcmpiW(genlock, u"auto") == 0)) CardSet(eBFP_GenlockSignal, row->genlock);

  // Bits 0-3 only: 0 keyer on, 1 key over black, 2 the input's ancillary data, 3 clear.
  unsigned word = 1;
  LPCWSTR overBlack = props.node ? PropsStrGetBuf(props.node, u"keying_over_black") : nullptr;
  if (overBlack && lstrcmpiW(overBlack, u"true") == 0) word |= 2;
  // On unless the setting says otherwise, so the usual word is 1 + 4 = 5, or 7 when keying over
  // black. Embedded audio output is disabled before bit 2 is added.
  if (props.node && PropsBoolGet(props.node, u"keying_use_input_ancillary", 1)) {
    if (!CardSet(eBFP_EmbeddedAudioOutput, 0)) return fail(u"Failed to disable audio output for input ancillary mode!", 0);
    word |= 4;
  }
  const bool written = CardSet(BF_CARD_KEYER, word);
  VX_ASSERT_TEXT_AT(kSource, written, "!(berr)");
  unsigned readBack = 0;
  // The word is read back because a successful write does not prove that the keyer is on. If bit 0
  // is missing, that is logged, but the method still returns S_OK.
  CardQuery(BF_CARD_KEYER, &readBack);
  VX_ASSERT_TEXT_AT(kSource, readBack & 1, "((ulVal) & 0x1)");
  if (!(readBack & 1)) VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to init onboard keyer!");
  if (word & 2) VX_TRACE_AT(kSource, eVxLL_Trace, kFn, u"Keying over black.");
  VX_TRACE_AT(kSource, eVxLL_Trace, kFn,
              word & 4 ? u"Onboard keyer using input ancillary data." : u"Onboard keyer using output ancillary data.");
  CardSet(eBFP_KeyerOutput, 0);
  CardSet(eBFP_KeyerMix, 2);
  return S_OK;
}

// Stores mode, properties and VANC geometry together, so that they describe the same signal. The
// line width is asked for in V210 whatever the picture's memory format, whereas the capture side
// uses its own memory format for this.
void VxRenderBF::VancLayoutSet(int videoMode, const VX_AV_PROPS& props) {
  m_nVideoMode = videoMode;
  m_avProps = props;
  m_nVancLineWidth = bfcGetVancWidth(videoMode, BF_MEM_FMT_V210);
  m_nVancLines = bfcGetVancHeight(videoMode, 1);
}
