// The output worker's life cycle: the busy test, the start with its output set-up and channel lock,
// the one-frame hand-over to the playout thread, and the stop that gives the card back.
#include <algorithm>
#include <cstdio>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "VxRenderBF.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "Devices/VxFormats.h"

namespace {

// Runs one output channel from the caller's start to its stop. Render_Start takes the channel
// lock, has RestartRender configure the card and its buffers, and then starts the playout thread.
// Render_Frame puts a frame into a single slot, guarded by m_csSlot and two events, and the thread
// takes it from there, converts it, writes it to one of four card buffers and shows that buffer.
// The output ends either through Render_Stop or, when a frame of another format arrives, from
// within the thread; both go through OutputRelease, after which a new Render_Start is needed.
constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxRenderBF";
constexpr HRESULT kFormatRefused = static_cast<HRESULT>(0x80040248);
constexpr char16_t kToolbox[] = u"Software\\BlueFish444\\BlueToolbox";
constexpr int kFirst4KMode = 1074;
constexpr DWORD kSlotWaitMs = 1000;
constexpr DWORD kStopWaitMs = 43690;

// The playout loop sends this whole size for every frame, and bfFree must be given the same number
// as bfAlloc.
constexpr unsigned kHancBytes = 0x40000;
// Room for 35,979,264 bytes, enough for 4096 x 2160 at four bytes a pixel (35,389,440).
constexpr unsigned kConversionBytes = 0x2250000;

// A missing value, another type or any number but 2 gives false, and SetupOutput then uses square
// division. The setting is that of the user the process runs as.
bool UhdMappingIsTsi() {
  DWORD value = 0, size = sizeof(value), type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kToolbox, u"OutputUHDImageMapping", RRF_RT_ANY, &type, &value, &size) != ERROR_SUCCESS)
    return false;
  return type == REG_DWORD && value == 2;
}

unsigned OutputRouteOf(int kitChannel) {
  switch (kitChannel) {
    case 1: return 0x20000;
    case 6: return 0x30000;
    case 7: return 0x40000;
    default: return 0x10000;
  }
}

}  // namespace

// Only tests whether the channel is busy; the lock itself is taken in Render_Start, so another
// process can still get in between.
HRESULT VxRenderBF::Render_Open(IVxNode*) {
  CAutoCS lock(WorkerLock());
  if (!IsBusy()) return S_OK;
  StateSet(eVxWS_Closed);
  return ChannelBusy("VxRenderBF::Render_Open", u"(%ws, Ch:%d) - DEVICE(CHANNEL) BUSY, held by %ws");
}

// The format must take the device, the channel and the holder, in that order. The holder's name
// also goes into the properties, where it stays until a Render_Start that gets the lock clears it.
HRESULT VxRenderBF::ChannelBusy(const char* function, LPCWSTR format) {
  std::u16string holder = BFHelpers::ChannelHolder(m_sDeviceId.c_str(), m_nChannel);
  if (holder.empty()) holder = u"a process that has let it go meanwhile";
  VX_TRACE_AT(kSource, eVxLL_Error, function, format, m_sDeviceId.c_str(), m_nChannel, holder.c_str());
  Props read = PropsRead();
  ChannelHolderNote(read.held, holder.c_str());
  return kHrChannelInUse;
}

HRESULT VxRenderBF::Render_Start(VX_AV_PROPS* props, IVxNode* node) {
  CAutoCS lock(WorkerLock());
  if (!props) return E_INVALIDARG;
  if (GetState() < eVxWS_Open) {
    const HRESULT hr = Render_Open(node);
    if (hr == kHrChannelInUse) return hr;
  }
  // Already running: the output is left alone and the new properties are not applied.
  if (GetState() > eVxWS_Started) return S_FALSE;
  if (!Render_IsFormatSupported(props, nullptr)) return kFormatRefused;
  if (node) PropsNode().Set(node);
  // A lock still held from an earlier attempt is reused instead of being requested again.
  if (m_apLocker.IsEmpty()) {
    CAutoObj<BFLocker> locker;
    if (!BFHelpers::LockChannel(m_sDeviceId.c_str(), m_nChannel, &locker))
      return ChannelBusy("VxRenderBF::Render_Start", u"DevSID: %ws, Ch:%d - DEVICE(CHANNEL) BUSY, held by %ws");
    m_apLocker.Assign(locker);
  }
  Props read = PropsRead();
  ChannelHolderNote(read.held, nullptr);
  // Read before RestartRender, because SetupOutput derives the update method from it; RunThread
  // later picks its loop by the same value.
  m_nRendererMode = PropsIntGet(read.node, u"renderer_mode", 0);
  const HRESULT hr = RestartRender(*props);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_Start", u"RestartRender() Failed!");
    return hr;
  }
  // Set before the thread starts, because the thread clears it itself when the format changes;
  // setting it afterwards could overwrite that.
  m_bStarted = true;
  // A thread whose loop ended by itself after a format change is cleared away before a new one
  // starts.
  m_theThread.StopThread();
  if (FAILED(m_theThread.StartThread(this))) {
    // Nothing is started: the state and the flag stay as before.
    m_bStarted = false;
    return E_FAIL;
  }
  // The frame-store loop waits without limit for the wake event before its first pass, so it needs
  // this first push; later it wakes itself.
  m_theThread.WakeThread();
  StateSet(eVxWS_Running);
  return S_OK;
}

HRESULT VxRenderBF::RestartRender(const VX_AV_PROPS& props) {
  int mode = 1039;
  if (props.vidProps.eVideoFormat != eVxVF_Custom) mode = BFHelpers::VFormat2BFFormat(props.vidProps.eVideoFormat);
  const int memory = BFHelpers::FourCC2MemoryFormat(props.vidProps.fccType, BF_MEM_FMT_2VUY);
  m_nVideoMode = mode;
  m_nMemoryFormat = memory;
  // These card types get PAL and NTSC as RGBA. m_nMemoryFormat keeps the format of the incoming
  // frames, which FormatMatches compares, and PictureOf converts wherever the two formats differ.
  const bool sdRgbCard = (mode == BF_VID_FMT_PAL || mode == BF_VID_FMT_NTSC) && m_nCardType >= 37 && m_nCardType <= 39 &&
                         (memory == BF_MEM_FMT_2VUY || memory == BF_MEM_FMT_YUVS);
  m_nCardMemoryFormat = sdRgbCard ? BF_MEM_FMT_RGBA : memory;

  // Only the format and the pixel code are taken from the caller; the remaining video fields start
  // from zero and VidPropsRowBytesFix works on that.
  m_avProps = VX_AV_PROPS{};
  m_avProps.vidProps.eVideoFormat = props.vidProps.eVideoFormat;
  m_avProps.vidProps.fccType = props.vidProps.fccType;
  m_eStartFormat = props.vidProps.eVideoFormat;
  m_avProps.audProps = FormatAudIsValid(props.audProps) ? props.audProps : VX_AUD_PROPS{4, 48000, 16, 0};
  VX_ASSERT_TEXT_AT(kSource, m_avProps.vidProps.eVideoFormat != eVxVF_Custom, "m_avProps.vidProps.eVideoFormat != eVxVF_Custom");
  if (m_avProps.vidProps.eVideoFormat == eVxVF_Custom) return kFormatRefused;
  VidPropsRowBytesFix(&m_avProps.vidProps, false, false);

  if (FAILED(KitAttach())) return E_FAIL;
  const HRESULT hr = SetupOutput(mode);
  if (FAILED(hr)) return hr;
  if (!CardSet(47, 0x7D)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::RestartRender", u"Can't set embedded audio output property!");
    return E_FAIL;
  }
  if (!CardSet(41, 0)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::RestartRender", u"Can't set video blackgenerator property!");
    return E_FAIL;
  }
  AllocateBuffers(mode, m_nCardMemoryFormat);
  // The playout loop uses entry 0 for the picture, 1 for HANC and 2 for VANC. Existing ones are
  // kept.
  for (BFC_SYNC_INFO& sync : m_Sync)
    if (!sync) sync = bfcSyncInfoCreate(m_pBFSdk);
  VancLayoutSet(mode, m_avProps);

  Props read = PropsRead();
  // Stays off unless the end of this method is reached. Without a property node, keying, genlock
  // and routing are left untouched.
  m_bWatchdog = false;
  if (!read.node) return S_OK;
  KeyingSetup(read.node);
  if (FAILED(GenlockSetup(read.node))) return E_FAIL;
  CardSet(138, OutputRouteOf(BFHelpers::OutputChIndex2BF(m_nChannel)));
  m_bWatchdog = BFRenderDetail::IsBypassOn(read.node);
  return S_OK;
}

// Configures the card for the mode and decides how PictureOf must treat UHD pictures. On failure
// the SDK object is destroyed and m_pBFSdk is null, so the caller must not go on using it. The
// keying mode has to be known by now.
HRESULT VxRenderBF::SetupOutput(int mode) {
  BfSetupInfo setup{};
  bfcUtilsGetDefaultSetupInfoOutput(m_pBFSdk, BFHelpers::OutputChIndex2BF(m_nChannel), mode, &setup);
  // Reset first, so an earlier UHD start doesn't make a smaller picture go through the square
  // conversion.
  m_bSquareDivision = false;
  const bool uhd = mode >= kFirst4KMode;
  const bool external = m_nKeyingMode == eBFKey_External;
  m_nUpdateMethod = m_nRendererMode == 1 ? 0 : 4;
  // The SDK's set-up counts cards from one, m_nCard from zero.
  setup.cardNumber = m_nCard + 1;
  setup.signalLinkType = uhd ? 4 : external ? 3 : 1;
  setup.memoryFormat = m_nCardMemoryFormat;
  setup.updateMethod = m_nUpdateMethod;
  setup.keyOutput = external ? 0 : 2;
  setup.memoryFormatDataRange = 0;
  setup.imageMapping = 2;
  if (uhd && !UhdMappingIsTsi()) {
    setup.imageMapping = 1;
    m_bSquareDivision = true;
  }
  m_bKeyingActive = m_nKeyingMode > 0;
  if (const int err = bfcUtilsValidateSetupInfo(m_pBFSdk, &setup); err != 0) {
    std::printf("Error from bfcUtilsValidateSetupInfo: %s\n", bfcUtilsGetStringForBErr(err));
    bfcDestroy(m_pBFSdk);
    m_pBFSdk = nullptr;
    return E_FAIL;
  }
  if (bfcUtilsSetupOutput(m_pBFSdk, &setup) != 0) {
    bfcDestroy(m_pBFSdk);
    m_pBFSdk = nullptr;
    return E_FAIL;
  }
  return S_OK;
}

// Keying trouble is logged but never stops the start: the result is S_OK in every case. Fill and
// Key set no card property here, as FrameKeyed does their work on the pixels.
HRESULT VxRenderBF::KeyingSetup(CoXMLNode*) {
  if (m_nKeyingMode != eBFKey_Disable) {
    unsigned input = 0;
    if (!CardQuery(140, &input))
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::RestartRender", u"Failed: QueryCardProperty(VIDEO_MODE_EXT_INPUT, varVal)!");
    else if (static_cast<int>(input) <= BF_VID_FMT_INVALID || static_cast<int>(input) != m_nVideoMode)
      VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::RestartRender", u"Input and output video formats don't match!");
  }
  switch (m_nKeyingMode) {
    case eBFKey_Internal:
      if (FAILED(InitKeying(m_nCardMemoryFormat, m_nVideoMode, m_bKeyingActive)))
        VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::RestartRender", u"Keying is failed during initialization!");
      break;
    case eBFKey_External:
      CardSet(0, 1);
      CardSet(2, 0);
      break;
    case eBFKey_Disable:
      CardSet(0, 0);
      CardSet(2, 2);
      break;
    default: break;
  }
  return S_OK;
}

HRESULT VxRenderBF::GenlockSetup(CoXMLNode* node) {
  LPCWSTR genlock = PropsStrGetBuf(node, u"genlock_source");
  // With "auto" only card type 35 is switched; other types keep their current genlock setting, and
  // the start goes on.
  if (genlock && lstrcmpiW(genlock, u"auto") == 0) {
    if (m_nCardType == 35) BFHelpers::SetAutoGenlock(m_pBFSdk);
    return S_OK;
  }
  const bool ok = CardSet(BF_CARD_GENLOCK_SOURCE, BFHelpers::GenlockSource2BF(genlock));
  VX_ASSERT_TEXT_AT(kSource, ok, "(!berr)");
  return ok ? S_OK : E_FAIL;
}

// Frees and allocates anew, so it must not run while the playout thread is using the buffers.
void VxRenderBF::AllocateBuffers(int mode, int memoryFormat) {
  constexpr const char* kFn = "VxRenderBF::AllocateBuffers";
  FreeBuffers();
  VX_TRACE_AT(kSource, eVxLL_Trace, kFn, u"Video Golden: %d", bfcGetVideoBytesPerFrameGolden(mode, 1, memoryFormat));
  m_nPixelsPerLine = bfcGetVideoWidth(mode, 1);
  VX_TRACE_AT(kSource, eVxLL_Trace, kFn, u"Video Pixels per line: %d", m_nPixelsPerLine);
  m_nLines = bfcGetVideoHeight(mode, 1);
  VX_TRACE_AT(kSource, eVxLL_Trace, kFn, u"Video lines: %d", m_nLines);
  VX_TRACE_AT(kSource, eVxLL_Trace, kFn, u"Video Bytes per frame: %d", bfcGetVideoBytesPerFrame(mode, 1, memoryFormat));
  VX_TRACE_AT(kSource, eVxLL_Trace, kFn, u"Video Bytes per line:  %d", bfcGetVideoBytesPerLineV2(mode, memoryFormat));
  if (!m_pHanc) m_pHanc = static_cast<BYTE*>(bfAlloc(kHancBytes));
  // Overwritten only after FreeBuffers, which needs the old value to give the old VANC buffer back
  // with its right size.
  m_nVancBytes = bfcGetVancInfo(mode, 1, BF_MEM_FMT_V210);
  if (!m_pVanc) m_pVanc = static_cast<BYTE*>(bfAlloc(m_nVancBytes * 2));
  if (!m_pConversion) m_pConversion = static_cast<BYTE*>(bfAlloc(kConversionBytes));
}

// bfFree wants the size of each allocation, so m_nVancBytes is cleared last. Null pointers are
// skipped, which makes a second call harmless.
void VxRenderBF::FreeBuffers() {
  if (m_pConversion) bfFree(kConversionBytes, m_pConversion);
  if (m_pVanc) bfFree(m_nVancBytes * 2, m_pVanc);
  if (m_pHanc) bfFree(kHancBytes, m_pHanc);
  m_pConversion = m_pVanc = m_pHanc = nullptr;
  m_nVancBytes = 0;
}

void VxRenderBF::DeleteSyncInfos() {
  for (BFC_SYNC_INFO& sync : m_Sync)
    if (sync) {
      bfcSyncInfoDelete(m_pBFSdk, sync);
      sync = nullptr;
    }
}

// A frame that can't describe itself counts as the same layout, so a failed read doesn't stop the
// output. Both sides are normalised as copies, and the height's sign is ignored: a flipped picture
// is still the same layout.
bool VxRenderBF::SameLayout(IQvFrame* frame) {
  QV_FRAME_INFO info{};
  if (FAILED(frame->QvAllGet(&info))) return true;
  VX_VID_PROPS mine = m_avProps.vidProps, theirs = info.avProps.vidProps;
  VidPropsRowBytesFix(&mine, false, false);
  VidPropsRowBytesFix(&theirs, false, false);
  return mine.fccType == theirs.fccType && mine.nRowBytes == theirs.nRowBytes && mine.nWidth == theirs.nWidth &&
         std::abs(mine.nHeight) == std::abs(theirs.nHeight);
}

// S_FALSE means the frame was not taken: either its layout differs, in which case the output has
// been stopped and must be started again, or the slot stayed full for a second.
HRESULT VxRenderBF::Render_Frame(IQvFrame* frame, IVxNode*) {
  if (!frame) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_Frame", u"Invalid frame passed!");
    return E_INVALIDARG;
  }
  if (!m_bStarted) {
    // Without a start no loop would ever take the frame: refused, the flag left clear.
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::Render_Frame", u"Thread is invalidated!");
    return E_FAIL;
  }
  if (GetState() == eVxWS_Running && !SameLayout(frame)) {
    Render_Stop();
    return S_FALSE;
  }
  if (WaitForSingleObject(m_hSlotFree, kSlotWaitMs) != WAIT_OBJECT_0) return S_FALSE;
  {
    CAutoCS lock(&m_csSlot);
    if (m_cpPending.p != frame) m_cpPending = frame;
    // Reset under the same lock in which PendingTake sets it. Outside the lock, a take could slip
    // in between and the event would read "full" for an empty slot.
    ResetEvent(m_hSlotFree);
  }
  SetEvent(m_hFramePending);
  return S_OK;
}

CComPtr<IQvFrame> VxRenderBF::PendingTake() {
  CComPtr<IQvFrame> frame;
  CAutoCS lock(&m_csSlot);
  // Moves the reference out of the slot without changing its count, so the slot is empty at once.
  frame.Attach(m_cpPending.Detach());
  SetEvent(m_hSlotFree);
  return frame;
}

DWORD VxRenderBF::RunThread() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const DWORD result = m_nRendererMode == 0 ? RunThreadFIFO() : RunThreadFrameStore();
  CoUninitialize();
  return result;
}

DWORD VxRenderBF::FrameDurationMs() const {
  const double rate = FrameRateFromFormat(m_avProps.vidProps.eVideoFormat);
  // Rounded to the nearest millisecond: 25 frames a second give 40, 29.97 give 33. An unknown rate
  // counts as 40.
  return rate > 0 ? static_cast<DWORD>(1000.0 / rate + 0.5) : 40;
}

// Looks into the slot before waiting, so a frame put there earlier isn't missed. The wait is
// limited to one frame's duration, so a stop is noticed soon. Null means the thread is to end.
CComPtr<IQvFrame> VxRenderBF::PendingWait() {
  const DWORD frameMs = FrameDurationMs();
  while (m_theThread.IsRunning()) {
    CComPtr<IQvFrame> frame = PendingTake();
    if (frame) return frame;
    WaitForSingleObject(m_hFramePending, frameMs);
  }
  return nullptr;
}

// Stricter than SameLayout: a frame that can't be read counts as a mismatch and ends the playout.
bool VxRenderBF::FormatMatches(IQvFrame* frame) {
  QV_FRAME_INFO info{};
  if (FAILED(frame->QvAllGet(&info))) return false;
  return BFHelpers::BFFormat2VFormat(m_nVideoMode) == info.avProps.vidProps.eVideoFormat &&
         BFHelpers::FourCC2MemoryFormat(info.avProps.vidProps.fccType, 27) == m_nMemoryFormat;
}

// Turns ARGB32 pictures of positive height, stored bottom-up, into top-down ones. If the
// conversion fails, the frame plays as it came.
CComPtr<IQvFrame> VxRenderBF::FrameUpright(CComPtr<IQvFrame> frame) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  if (props.vidProps.fccType != eQvCC_ARGB32 || props.vidProps.nHeight <= 0) return frame;
  props.vidProps.nHeight = -props.vidProps.nHeight;
  CComPtr<IQvFrame> flipped;
  if (FAILED(frame->QvConvert(&props, &flipped.p)) || !flipped) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxRenderBF::RunThreadFrameStore", u"Failed to convert frame!");
    return frame;
  }
  return flipped;
}

CComPtr<IQvFrame> VxRenderBF::FrameKeyed(CComPtr<IQvFrame> frame) {
  if (m_nKeyingMode != eBFKey_Fill && m_nKeyingMode != eBFKey_Key) return frame;
  QV_FRAME_INFO info{};
  if (FAILED(frame->QvAllGet(&info)) || info.avProps.vidProps.fccType != eQvCC_ARGB32) return frame;
  CComPtr<IQvFrame> copy;
  // Works on a copy, because others may still hold the incoming frame. info is read again so that
  // it points to the copy's pixels.
  if (FAILED(frame->QvClone(eQvC_Video, eQvCC_ARGB32, &copy.p)) || !copy || FAILED(copy->QvAllGet(&info)) || !info.lpVideo)
    return frame;
  BYTE* picture = reinterpret_cast<BYTE*>(info.lpVideo);
  const VX_VID_PROPS& v = info.avProps.vidProps;
  if (m_nKeyingMode == eBFKey_Key) {
    for (LONG y = 0; y < std::abs(v.nHeight); ++y) BFHelpers::KeyFromAlphaRow(picture + static_cast<size_t>(y) * v.nRowBytes, v.nWidth);
  } else {
    // The whole picture is handled as one long row of four-byte pixels: 8,294,400 bytes make
    // 2,073,600 pixels.
    BFHelpers::UnpremultiplyAlphaRow(picture, picture, info.cbVideo / 4);
  }
  return copy;
}

// Starts up to three asynchronous transfers and doesn't wait for them; the frame and the buffers
// must stay unchanged until the caller has waited on the sync objects. A failed transfer is only
// logged.
void VxRenderBF::FrameStoreWrite(IQvFrame* frame, unsigned buffer, bool vancOn, HancState& h) {
  constexpr const char* kFn = "VxRenderBF::RunThreadFrameStore";
  if (vancOn && m_pVanc) {
    // Cleared for each frame, or the captions of the last one would go out again.
    std::fill(m_pVanc, m_pVanc + m_nVancBytes, 0);
    InsertClosedCaptions(m_pVanc, frame);
    if (bfcDmaWriteToCardAsync(m_pBFSdk, m_pVanc, m_nVancBytes, m_Sync[2], (buffer & 0xFFF) | 0x31000, 0) != 0)
      VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to write VANC buffer!");
  }
  BYTE* picture = nullptr;
  unsigned bytes = 0;
  PictureOf(h, frame, &picture, &bytes);
  const unsigned target = buffer | (vancOn ? 0x1000u : 0x6000u);
  if (!picture || !bytes || bfcDmaWriteToCardAsync(m_pBFSdk, picture, bytes, m_Sync[0], target, 0) != 0)
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to write image buffer!");
  // Fills m_pHanc, so it must come before the transfer of that buffer.
  HancEncode(h, frame, kFn);
  if (bfcDmaWriteToCardAsync(m_pBFSdk, m_pHanc, kHancBytes, m_Sync[1], buffer | (vancOn ? 0x41000u : 0x46000u), 0) != 0)
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to write buffer!");
}

DWORD VxRenderBF::RunThreadFrameStore() {
  constexpr const char* kFn = "VxRenderBF::RunThreadFrameStore";
  VX_ASSERT_TEXT_AT(kSource, m_pBFSdk, "m_pBFSdk");
  // Read once, so a change to the property takes effect at the next start.
  const bool vancOn = PropsBoolGet(PropsRead().node, u"output.vanc", 1) != 0;
  unsigned buffer = 0, last = 0, fields = 0, dropped = 0;
  bool formatChanged = false;
  HancState hanc;
  PlayoutBegin(hanc, kFn);
  while (m_theThread.IsRunning()) {
    WaitForSingleObject(m_theThread.WakeEvent(), INFINITE);
    if (!m_theThread.IsRunning()) break;
    unsigned count = 0;
    if (bfcWaitVideoOutputSync(m_pBFSdk, 1, &count) != 0)
      VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Synchronization failure! m_pBFSdk");
    else {
      // The count is expected to rise by two per frame. From 100 to 102 nothing is dropped; from
      // 100 to 106 three frames are. The first pass has no earlier count and is left out.
      if (fields && count > fields + 2) dropped += (count - fields) / 2;
      fields = count;
    }
    CComPtr<IQvFrame> frame = PendingWait();
    if (!frame) break;
    TimecodeShow(hanc, frame);
    if (m_bWatchdog) CardSet(74, m_nWatchdogTime | 0x40000000u);
    if (!FormatMatches(frame)) {
      formatChanged = true;
      break;
    }
    frame = FrameKeyed(FrameUpright(frame));
    FrameStoreWrite(frame, buffer, vancOn, hanc);
    HancDone(hanc, frame, dropped);
    // The transfers are waited for before the buffer is shown, so the card doesn't display a
    // half-written picture, and before the frame is released, whose memory may be their source.
    bfcSyncInfoWait(m_Sync[0], 30);
    bfcSyncInfoWait(m_Sync[1], 30);
    if (vancOn) bfcSyncInfoWait(m_Sync[2], 30);
    bfcRenderBufferUpdate(m_pBFSdk, buffer | (vancOn ? 0x1000u : 0x6000u));
    m_nFramesDropped = dropped;
    last = buffer;
    // Cycles through card buffers 0 to 3, so the next write doesn't hit the one just shown.
    buffer = (buffer + 1) % 4;
    frame.Release();
    m_theThread.WakeThread();
  }
  if (m_pBFSdk) {
    bfcWaitVideoOutputSync(m_pBFSdk, 1, nullptr);
    bfcRenderBufferUpdate(m_pBFSdk, vancOn ? (last | 0x2000u) : last);
  }
  // After a format change nobody has called Render_Stop, so the thread gives the output back
  // itself. On an ordinary stop Render_Stop does it.
  if (formatChanged && GetState() > eVxWS_Open) OutputRelease();
  PlayoutEnd(hanc);
  return 0;
}

HRESULT VxRenderBF::Render_Stop() {
  if (GetState() < eVxWS_Open) return S_FALSE;
  // Cleared first, so Render_Frame refuses new frames while the thread winds down.
  m_bStarted = false;
  // The thread has to end before the SDK object is destroyed below, because its loop uses it up to
  // the last buffer update.
  m_theThread.StopThread(kStopWaitMs);
  StateSet(eVxWS_Open);
  if (m_pBFSdk) bfcVideoPlaybackStop(m_pBFSdk, 0, 0);
  OutputRelease();
  {
    CAutoCS lock(&m_csSlot);
    // Drops a frame no loop will take and marks the slot free, so the next start doesn't wait on
    // an old frame.
    m_cpPending.Release();
    SetEvent(m_hSlotFree);
  }
  return S_OK;
}

// Leaves the state at Open, so Render_Start can begin again without a new open. It is reached from
// both the playout thread and Render_Stop.
void VxRenderBF::OutputRelease() {
  StateSet(eVxWS_Open);
  m_bStarted = false;
  if (m_bKeyingActive) CardSet(BF_CARD_KEYER, 0);
  m_apLocker.Release();
  if (m_bWatchdog) CardSet(74, 0x80000000u);
  CardSet(BF_CARD_KEYER, 0);
  unsigned keyer = 0;
  CardQuery(BF_CARD_KEYER, &keyer);
  VX_ASSERT_TEXT_AT(kSource, !(keyer & 1), "!((ulVal) & 0x1)");
  CardSet(0, 0);
  CardSet(2, 2);
  if (m_pBFSdk) {
    // Undoes the 0 that RestartRender wrote; it needs the card still attached, so it comes before
    // bfcDetach.
    CardSet(41, 1);
    bfcDetach(m_pBFSdk);
    bfcDestroy(m_pBFSdk);
    m_pBFSdk = nullptr;
  }
}
