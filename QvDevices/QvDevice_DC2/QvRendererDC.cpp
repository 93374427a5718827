// The output worker's life: the format test, the keying property, the output start (SDI or IP) and
// the stop. Genlock, keyer and relays are in QvRendererDCGenlock.cpp, the frame path in
// QvRendererDCFrame.cpp, the ancillary output in QvRendererDCAnc.cpp.
#include "QvRendererDC.h"

#include <cmath>
#include <cstdlib>

#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxVideoFormat.h"
#include "QvRendererDCLog.h"
#include "XML/XMLNode.h"
#include "XML/XMLProps.h"

namespace {

// Turns a requested video format into a running DELTACAST output and takes it down again.
// StartOutput checks the format, opens the board, derives the video standard, clock divisor and
// dual-stream flag from it, and branches to the IP or the SDI start; the SDI start must have all
// stream properties written before VHD_StartStream. Render_Stop is the common way back, used by
// failed SDI steps, a changed keying mode and the destructor. Both ends work under the worker
// lock, and m_hBoard and m_hStream are non-null just while their handles are open.
constexpr const char* kStart = "DCRender::StartOutput";

// Board properties.
constexpr ULONG kBoardChannels = 0x100000E;
constexpr ULONG kRelayTx0 = 0x100000F;
constexpr ULONG kRelayTx1 = 0x1000010;
constexpr ULONG kRelayWatchdog = 0x1000011;
constexpr ULONG kKeyerEnable = 0x3000000;
// Stream properties.
constexpr ULONG kTxGenlock = 0x2000000;
constexpr ULONG kInterface = 0x2000005;
constexpr ULONG kBufferDepth = 0x1000007;
constexpr ULONG kBufferPreload = 0x1000009;
constexpr ULONG kIoTimeout = 0x1000003;
constexpr ULONG kProcessing = 0x2000001;
constexpr ULONG kPackingKeyed = 9;
using DCHelper::kBufferPacking;
using DCHelper::kColorimetry;
using DCHelper::kPacking10Bit;
using DCHelper::kTransfer;

}  // namespace

namespace {

using DCHelper::Is4K;

// Compares whole format values, so the caller has to mask off the flag bits first, as StartOutput
// does with 0xFF. A true result becomes clock divisor 1.
bool Is1001(LONG format) {
  return format == eVxVF_NTSC || format == eVxVF_HD720_5994p || format == eVxVF_HD1080_2398p ||
         format == eVxVF_HD1080_2997p || format == eVxVF_HD1080_5994i || format == eVxVF_HD1080_5994p;
}

// Maps the full format value, flag bits included, to the kit's IP standard: 9 gives 8 and 26 gives
// 17. A format without a row, such as 20, gives 45, which is also the initial value of
// m_eIPStandard.
ULONG IPStandardOf(LONG format) {
  static constexpr int kTable[][2] = {{1, 0},   {2, 0},   {3, 0},   {4, 1},   {5, 1},   {6, 2},   {7, 3},
                                      {8, 4},   {9, 8},   {10, 9},  {11, 10}, {12, 11}, {13, 12}, {14, 5},
                                      {15, 6},  {16, 7},  {17, 13}, {18, 14}, {19, 15}, {25, 16}, {26, 17},
                                      {27, 18}, {32, 23}, {34, 25}, {47, 40}, {48, 26}, {50, 28}, {52, 42},
                                      {53, 32}, {58, 29}, {60, 31}, {66, 35}, {68, 37}};
  for (const auto& row : kTable)
    if (row[0] == format) return static_cast<ULONG>(row[1]);
  return 45;
}

// A null BSTR becomes an empty string, so the trace that prints an absent HDR text still gets a
// valid pointer.
std::u16string Text(BSTR value) { return value ? std::u16string(value) : std::u16string(); }

}  // namespace

namespace DCHelper {

// Positions count from 1 because 0 is kept for "nothing forced". With BT709, BT2020, BT601 as
// names, "bt2020" gives 2, while "Auto" or a null text gives 0. Callers switch on these numbers,
// so the order of the names matters.
int OptionIndex(LPCWSTR value, std::initializer_list<LPCWSTR> names) {
  if (!value) return 0;
  int index = 1;
  for (LPCWSTR name : names) {
    if (!_wcsicmp(value, name)) return index;
    ++index;
  }
  return 0;
}

CComBSTR SideText(IQvFrame* frame, LPCWSTR name) {
  CComBSTR text;
  if (!frame) return text;
  try {
    // Attach takes over the returned string without copying it. The getter may throw an HRESULT,
    // which is treated like missing side data so that a start does not fail over it.
    text.Attach(SideDataStrGet(frame, name));
  } catch (HRESULT) {
  }
  return text;
}

}  // namespace DCHelper

using DCHelper::OptionIndex;
using DCHelper::SideText;

// Closes stream and board if they are still open; on a worker that is already stopped this leaves
// the hardware alone.
QvRendererDC::~QvRendererDC() { Render_Stop(); }

// Takes no lock, and both the start and the relay hand-back in Render_Stop read these fields, so
// set them before the output is started.
void QvRendererDC::ChannelSet(ULONG boardType, ULONG boardIndex, int channel) {
  m_eBoardType = boardType;
  m_nBoardIndex = boardIndex;
  m_nChannel = channel;
}

CComPtr<IVxNode> QvRendererDC::Node() {
  CComPtr<IVxNode> node;
  // The raw pointer goes in without an AddRef, yet the smart pointer releases it at the end of its
  // scope.
  node.p = PropsNode().Get();
  return node;
}

INT QvRendererDC::PropInt(LPCWSTR path, INT def) {
  const CComPtr<IVxNode> node = Node();
  CoXMLNode* tree = CoXMLNode::FromUnknown(node);
  // Without a property tree the caller's default is used, so a worker with no node still starts
  // with its built-in settings.
  return tree ? PropsIntGet(tree, path, def) : def;
}

bool QvRendererDC::PropBool(LPCWSTR path, bool def) {
  const CComPtr<IVxNode> node = Node();
  CoXMLNode* tree = CoXMLNode::FromUnknown(node);
  return tree ? PropsBoolGet(tree, path, def ? 1 : 0) != 0 : def;
}

CComBSTR QvRendererDC::PropText(LPCWSTR path) {
  const CComPtr<IVxNode> node = Node();
  CComBSTR text;
  if (CoXMLNode* tree = CoXMLNode::FromUnknown(node)) PropsGetStr(tree, path, text);
  return text;
}

bool QvRendererDC::Render_IsFormatSupported(const VX_AV_PROPS* requested, VX_AV_PROPS*) {
  if (!requested) return false;
  // Just the low byte is compared, so a format with the dual-stream bit 0x1000 passes or fails
  // like its plain form. The second parameter is not filled in.
  const int low = requested->vidProps.eVideoFormat & 0xFF;
  static constexpr int kListed[] = {25, 26, 27, 32, 34, 47, 48, 50, 52, 53, 58, 60, 66, 68};
  if (low >= 1 && low <= 19) return true;
  for (int format : kListed)
    if (low == format) return true;
  DCR_TRACE("DCRender::IsSupported", u"DCRender::IsSupported - VidProps:%d NOT SUPPORTED(ALL)\n",
            requested->vidProps.eVideoFormat);
  return false;
}

HRESULT QvRendererDC::Render_OnPropsSet(LPCWSTR name, LPCWSTR value) {
  // The name has to match in exact case, whereas the values below are compared without regard to
  // case.
  if (!name || std::u16string_view(name) != u"keying" || !value) return S_OK;
  static constexpr struct {
    LPCWSTR value;
    eDCKeying mode;
    eDCKeyerAudio audio;
  } kModes[] = {{u"disable", eDCKeying::Disabled, eDCKeyerAudio::Leave},
                {u"internal_aIn", eDCKeying::Internal, eDCKeyerAudio::Input},
                {u"internal_aKey", eDCKeying::Internal, eDCKeyerAudio::Key},
                {u"external", eDCKeying::External, eDCKeyerAudio::Leave},
                {u"mixing_ain", eDCKeying::Mixing, eDCKeyerAudio::Input},
                {u"mixing_akey", eDCKeying::Mixing, eDCKeyerAudio::Key}};
  {
    // The queue thread reads the fields while it plays: change them under the worker lock.
    CAutoCS lock(WorkerLock());
    for (const auto& mode : kModes) {
      if (_wcsicmp(value, mode.value)) continue;
      // The release store pairs with the acquire load in KeyingMode(), which reads the mode
      // without the lock. The audio choice next to it is a plain field and relies on the lock.
      __atomic_store_n(&m_nKeyingMode, static_cast<int>(mode.mode), __ATOMIC_RELEASE);
      m_eKeyerAudio = mode.audio;
    }
  }
  // A running output cannot change its keying in place, because genlock, packing and keyer are
  // programmed before the stream starts. Any non-null value stops it, even one that matches no
  // table row and leaves the mode as it was.
  if (GetState() == eVxWS_Running) Render_Stop();
  return S_OK;
}

// Taking and dropping the lock waits until a start or stop in progress has finished. The node
// arrives with a reference that this method gives up.
HRESULT QvRendererDC::Render_Open(IVxNode* node) {
  { CAutoCS lock(WorkerLock()); }
  if (node) node->Release();
  return S_OK;
}

HRESULT QvRendererDC::StartOutput(VX_AV_PROPS* props, IQvFrame* frame) {
  if (!props) return E_POINTER;
  if (GetState() == eVxWS_Running) return S_FALSE;
  // A board handle without the running state belongs to an earlier start. It is closed first,
  // since opening again would overwrite the handle and leak it.
  if (m_hBoard) Render_Stop();
  // Normalising and the PAL fallback work on a copy, so the caller's properties stay as they were.
  VX_AV_PROPS wanted = *props;
  DCHelper::OutputPropsNormalise(&wanted.vidProps);
  if (!Render_IsFormatSupported(&wanted, nullptr)) {
    // Only a custom format gets the PAL fallback; any other unsupported format is refused before
    // the board is touched.
    if (wanted.vidProps.eVideoFormat != eVxVF_Custom) return kFormatNotSupported;
    wanted.vidProps.eVideoFormat = eVxVF_PAL;
    DCHelper::OutputPropsNormalise(&wanted.vidProps);
  }
  CAutoCS lock(WorkerLock());
  if (ULONG status = VHD_OpenBoardHandle(m_nBoardIndex, &m_hBoard, nullptr, 0)) {
    // The handle is cleared because a non-null m_hBoard is what tells Render_Stop and the next
    // start that a board is open.
    m_hBoard = nullptr;
    DCR_ERROR(kStart, u"DCRender::StartOutput - VHD_Openm_hBoard() FAILED uRes = %d (%ws)\n", status,
              DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  const LONG format = wanted.vidProps.eVideoFormat;
  const bool preferPsF = PropBool(u"prefer-psf", false);
  bool dual = false;
  // Standard, divisor and dual-stream flag must be set before the branch below: the SDI start uses
  // them for the keyer, the audio size and the stream type.
  m_eVStandard = DCHelper::FormatToStandard(static_cast<eVxVideoFormat>(format), nullptr, &dual, preferPsF);
  m_nClockDivisor = Is1001(format & 0xFF) ? 1 : 0;
  m_bDualStream = (format & 0x1000) != 0;
  const HRESULT hr = m_eBoardType == kBoardIP ? StartIP(wanted) : StartSDI(wanted, frame);
  if (FAILED(hr)) return hr;
  StartFinish(wanted);
  return S_OK;
}

HRESULT QvRendererDC::StartIP(const VX_AV_PROPS& props) {
  m_eIPStandard = IPStandardOf(props.vidProps.eVideoFormat);
  // Render_Stop is handed over as a callback, which lets the set-up helper close the stream and
  // board that this worker owns.
  return DCHelper::SetupIPTransmit(m_hBoard, m_ipConfig, m_eIPStandard, &m_hStream, [this] { Render_Stop(); });
}

void QvRendererDC::GenlockFromProperties(ULONG* source1, ULONG* source2) {
  *source1 = static_cast<ULONG>(PropInt(u"genlock::genlock-id", 0));
  // The numeric id wins; the text property is consulted only when the id is 0 or absent. The
  // second source has a text form only.
  if (*source1 == 0) *source1 = DCHelper::GenlockSourceFromString(PropText(u"genlock_source").m_str);
  *source2 = DCHelper::GenlockSourceFromString(PropText(u"genlock_source2").m_str);
}

// Runs with the worker lock held by StartOutput, and its error paths call Render_Stop, which takes
// the same lock again, so that lock has to be re-entrant.
HRESULT QvRendererDC::StartSDI(const VX_AV_PROPS& props, IQvFrame* frame) {
  BypassRelaysSet(m_hBoard);
  ULONG channelType = 0;
  VHD_GetBoardProperty(m_hBoard, static_cast<ULONG>(DCHelper::TxChannelTypeProperty(m_nChannel)), &channelType);
  if (!DCHelper::IsSdiChannelType(channelType)) {
    DCR_ERROR(kStart, u"DCRender::StartOutput - UNSYPPORTED CHANNEL TYPE:%s\n", DCHelper::ChannelTypeName(channelType));
    Render_Stop();
    return E_INVALIDARG;
  }
  const auto keying = KeyingMode();
  if (keying == eDCKeying::Mixing) {
    VHD_SetBoardProperty(m_hBoard, kRelayTx0, 0);
    VHD_SetBoardProperty(m_hBoard, kRelayTx1, 0);
  }
  ULONG source1 = 0, source2 = 0;
  // Keying and chosen genlock sources exclude each other: with a keying mode set, the genlock
  // properties are not read and EnableKeying does the board set-up instead.
  if (keying == eDCKeying::Disabled) {
    GenlockFromProperties(&source1, &source2);
    SetGenlock(source1, 0);
    SetGenlock(source2, 1);
  } else if (HRESULT hr = EnableKeying(m_nChannel, keying, m_eKeyerAudio, m_nClockDivisor, m_eVStandard); FAILED(hr)) {
    Render_Stop();
    return hr;
  }
  AudioReset(props);
  const ULONG streamType = static_cast<ULONG>(DCHelper::TxStreamType(m_nChannel, m_bDualStream));
  if (ULONG status = VHD_OpenStreamHandle(m_hBoard, streamType, kProcessing, nullptr, &m_hStream, nullptr)) {
    m_hStream = nullptr;
    DCR_ERROR(kStart, u"VHD_OpenStreamHandle(%d, %d) FAILED uRes = %d (%ws)\n", m_nBoardIndex, streamType, status,
              DCHelper::ErrorText(status));
    Render_Stop();
    return DCHelper::KitResult(status);
  }
  if (keying == eDCKeying::Disabled)
    StreamProgramPlain(props, streamType, channelType, source1 > 0 || source2 > 0);
  else
    StreamProgramKeyed();
  // Clears the transfer characteristics first, so an output that skips the 10-bit step signals 0.
  // The 10-bit step comes last because it may replace this value and also the packing chosen for a
  // keyed stream.
  VHD_SetStreamProperty(m_hStream, kTransfer, 0);
  StreamProgram10Bit(props, frame);
  if (ULONG status = VHD_StartStream(m_hStream)) {
    DCR_ERROR(kStart, u"VHD_StartStream(%d, %d) FAILED uRes = %d (%ws)\n", m_nBoardIndex, streamType, status,
              DCHelper::ErrorText(status));
    Render_Stop();
    return DCHelper::KitResult(status);
  }
  return S_OK;
}

void QvRendererDC::StreamProgramPlain(const VX_AV_PROPS& props, ULONG streamType, ULONG channelType, bool genlocked) {
  if (genlocked) {
    const ULONG status = VHD_SetStreamProperty(m_hStream, kTxGenlock, 1);
    DCR_TRACE(kStart, u"ENABLE GENLOCK - VHD_SetStreamProperty(VHD_SDI_SP_TX_GENLOCK) uRes = %d (%ws)\n", status,
              DCHelper::ErrorText(status));
  } else {
    DCR_TRACE(kStart, u"DISABLED GENLOCK - VHD_SetStreamProperty(VHD_SDI_SP_TX_GENLOCK)\n");
  }
  const bool is4K = Is4K(props.vidProps);
  // The defaults depend on the picture: depth 4 with preload 2 for 4K, depth 1 with preload 0
  // otherwise. The two properties override them.
  const ULONG depth = static_cast<ULONG>(PropInt(u"buffer-max", is4K ? 4 : 1));
  const ULONG preload = static_cast<ULONG>(PropInt(u"buffer-preload", is4K ? 2 : 0));
  if (is4K) {
    ULONG channels = 0;
    VHD_GetBoardProperty(m_hBoard, kBoardChannels, &channels);
    ULONG vhdInterface = 0;
    if (channels >= 4 && (streamType == 2 || streamType == 33) && (channelType == 2 || channelType == 3)) {
      // The rate picks the interface: 50 or 59.94 gives 6, while 25 or 30 gives 5. If the channel
      // count, stream type or channel type does not fit, 0 is written and the start goes on with a
      // warning.
      vhdInterface = std::fabs(props.vidProps.dblRate) > 30.0 ? 6 : 5;
      WCHAR text[128];
      DCR_TRACE(kStart, u"Configure 4K interface. ulChannel:%d, chType:%d, vhdInterface:%d, vidProps=%ws", streamType,
                channelType, vhdInterface, VidPropsToStr2(&props.vidProps, text));
    } else {
      DCR_WARN(kStart, u"Format is 4K but channels=%d. NOT Enabled 4K QUADRANT output. Uses VHD_INTERFACE_AUTO.",
               channels);
    }
    const ULONG status = VHD_SetStreamProperty(m_hStream, kInterface, vhdInterface);
    DCR_TRACE(kStart, u"Configure 4K interface. Result:%d (%ws)", status, DCHelper::ErrorText(status));
  }
  VHD_SetStreamProperty(m_hStream, kBufferDepth, depth);
  VHD_SetStreamProperty(m_hStream, kBufferPreload, preload);
  ULONG status = VHD_SetStreamProperty(m_hStream, VHD_SDI_SP_VIDEO_STANDARD, m_eVStandard);
  DCR_TRACE(kStart, u"VHD_SetStreamProperty(m_hStream, VHD_SDI_SP_VIDEO_STANDARD, m_eVStandard=%d Result:%d (%ws)",
            m_eVStandard, status, DCHelper::ErrorText(status));
  status = VHD_SetStreamProperty(m_hStream, kBufferDepth, depth);
  DCR_TRACE(kStart, u"VHD_SetStreamProperty(m_hStream, VHD_CORE_SP_BUFFERQUEUE_DEPTH). Result:%d (%ws)", status,
            DCHelper::ErrorText(status));
  status = VHD_SetStreamProperty(m_hStream, kBufferPreload, preload);
  DCR_TRACE(kStart, u"VHD_SetStreamProperty(m_hStream, VHD_CORE_SP_BUFFERQUEUE_PRELOAD). Result:%d (%ws)", status,
            DCHelper::ErrorText(status));
  if (is4K) VHD_SetStreamProperty(m_hStream, kIoTimeout, 200);
}

// Keyed streams are always genlocked. Buffer depth and preload are not written here, so
// `buffer-max` and `buffer-preload` have no effect on them.
void QvRendererDC::StreamProgramKeyed() {
  VHD_SetStreamProperty(m_hStream, kTxGenlock, 1);
  VHD_SetStreamProperty(m_hStream, kBufferPacking, kPackingKeyed);
  VHD_SetStreamProperty(m_hStream, VHD_SDI_SP_VIDEO_STANDARD, m_eVStandard);
  VHD_SetBoardProperty(m_hBoard, kKeyerEnable, 1);
}

void QvRendererDC::StreamProgram10Bit(const VX_AV_PROPS& props, IQvFrame* frame) {
  const eQvCC fcc = props.vidProps.fccType;
  // A 10-bit source format enables this by itself; other formats need `output.10bit`.
  if (fcc != eQvCC_r210 && fcc != eQvCC_v210 && !PropBool(u"output.10bit", false)) return;
  DCR_TRACE(kStart, u"10 bit enabled");
  ULONG status = VHD_SetStreamProperty(m_hStream, kBufferPacking, kPacking10Bit);
  DCR_TRACE(kStart, u"VHD_SetStreamProperty(VHD_CORE_SP_BUFFER_PACKING) ulRes:%d", status);

  const int colors = OptionIndex(PropText(u"v_colors").m_str, {u"BT709", u"BT2020", u"BT601"});
  if (colors) {
    DCR_TRACE(kStart, u"VHD_SetStreamProperty(VHD_SDI_SP_COLORIMETRY) nForceColors:%d", colors);
    // Only BT2020 (index 2) is signalled as 1; BT709 and BT601 both give 0. A forced option takes
    // precedence over the frame's side data.
    VHD_SetStreamProperty(m_hStream, kColorimetry, colors == 2 ? 1 : 0);
  } else {
    const CComBSTR side = SideText(frame, u"v_colors");
    if (side.Length()) {
      DCR_TRACE(kStart, u"Set VHD_SDI_SP_COLORIMETRY - cbsHDRColor:%ws", side.m_str);
      VHD_SetStreamProperty(m_hStream, kColorimetry, _wcsicmp(side.m_str, u"BT2020") ? 0 : 1);
    } else {
      VHD_SetStreamProperty(m_hStream, kColorimetry, 0);
      DCR_TRACE(kStart, u"Set VHD_SDI_SP_COLORIMETRY - default (VHD_SDI_COLORIMETRY_REC_709)");
    }
  }

  const int forcedHdr = OptionIndex(PropText(u"v_hdr").m_str, {u"PQ", u"HLG"});
  if (forcedHdr) {
    // Option order and signalled value run opposite ways: PQ is option 1 but value 2, HLG is
    // option 2 but value 1.
    const ULONG value = forcedHdr == 1 ? 2 : 1;
    status = VHD_SetStreamProperty(m_hStream, kTransfer, value);
    DCR_TRACE(kStart, u"VHD_SetStreamProperty(VHD_SDI_SP_TRANSFER_CHARACTERISTICS) nHDRFormat:%d, ulRes:%d", value,
              status);
    return;
  }
  const CComBSTR side = SideText(frame, u"v_hdr");
  ULONG value = 0;
  if (side.Length()) {
    value = !_wcsicmp(side.m_str, u"PQ") ? 2 : !_wcsicmp(side.m_str, u"HLG") ? 1 : 0;
  } else {
    // With no HDR text at all, the colorimetry just written decides: a stream signalling BT2020 is
    // marked as PQ (2), any other as 0. This step must therefore follow the colorimetry block.
    ULONG colorimetry = 0;
    VHD_GetStreamProperty(m_hStream, kColorimetry, &colorimetry);
    value = colorimetry == 1 ? 2 : 0;
  }
  status = VHD_SetStreamProperty(m_hStream, kTransfer, value);
  DCR_TRACE(kStart, u"VHD_SetStreamProperty(VHD_SDI_SP_TRANSFER_CHARACTERISTICS) cbsHDR:%ws, ulRes:%d",
            Text(side.m_str).c_str(), status);
}

void QvRendererDC::AudioReset(const VX_AV_PROPS& props) {
  // Zero means that no audio is embedded, and it stays so for a negative channel count.
  m_cbAudioPerChannel = 0;
  m_audio.Reset();
  if (props.audProps.nChannels < 0) return;
  const ULONG samples = VHD_GetNbSamples(m_eVStandard, m_nClockDivisor, 0, 0);
  m_audio.reserved = 1;
  m_audio.format = DC_AF_16BITS;
  m_audio.blockSize = VHD_GetBlockSize(DC_AF_16BITS, VHD_AM_MONO);
  // Bytes for one channel in one frame: 1920 samples with a 2-byte block give 3840.
  m_cbAudioPerChannel = samples * m_audio.blockSize;
}

void QvRendererDC::StartFinish(const VX_AV_PROPS& props) {
  VX_AV_PROPS& current = AVProps();
  current.vidProps = props.vidProps;
  current.audProps = props.audProps;
  current.bLocked = PropBool(u"deltacast.locked_video", true) ? 1 : 0;
  // The state changes last, once the stream is running and the current properties are stored.
  if (GetState() <= eVxWS_Open) StateSet(eVxWS_Running);
}

HRESULT QvRendererDC::Render_Stop() {
  DCR_TRACE("DCRender::StopOutput", u"m_eState:%d", GetState());
  CAutoCS lock(WorkerLock());
  // A closed worker stays closed; an open or running one falls back to open and can be started
  // again.
  if (GetState() > eVxWS_Closed) StateSet(eVxWS_Open);
  // The stream goes before the board because its handle was opened on that board.
  if (m_hStream) {
    VHD_StopStream(m_hStream);
    VHD_CloseStreamHandle(m_hStream);
    m_hStream = nullptr;
  }
  if (!m_hBoard) return S_OK;
  const CComBSTR relays = PropText(u"bypass.relays_list");
  if (relays.Length()) {
    for (long channel : DCHelper::IntegerList(relays.m_str)) {
      // Each worker hands back its own relay only: with the list "0, 2", channel 2 sets its relay
      // and channel 1 sets none.
      if (channel != m_nChannel) continue;
      VHD_SetBoardProperty(m_hBoard, static_cast<ULONG>(DCHelper::BypassRelayProperty(m_nChannel)), 1);
    }
  }
  // Relay and watchdog writes need the board handle, so they come before it is closed.
  VHD_SetBoardProperty(m_hBoard, kRelayWatchdog, 0);
  VHD_CloseBoardHandle(m_hBoard);
  m_hBoard = nullptr;
  return S_OK;
}
