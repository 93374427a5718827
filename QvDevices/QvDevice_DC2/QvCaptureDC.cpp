// The worker's life: open, start by board family, stop, close, the property hook and the format
// tests. The stream starts are in QvCaptureDCStart.cpp, the capture loops in QvCaptureDCThreads.cpp,
// the ancillary data and timecode in QvCaptureDCAnc.cpp.
#include "QvCaptureDC.h"

#include <cmath>
#include <cstdlib>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "QvCaptureDCLog.h"
#include "XML/XMLOptionList.h"
#include "XML/XMLProps.h"

namespace {

// The boards whose start takes the HDMI/DP path (the DVI board takes the SDI path and is refused there).
bool IsDvStartBoard(ULONG type) { return type == 8 || type == 12 || type == 13 || type == 16; }

}  // namespace

VxCaptureDC::VxCaptureDC() = default;

// The thread is ended before the handles are closed, because its loops lock slots on that same
// stream.
VxCaptureDC::~VxCaptureDC() {
  m_thread.StopThread();
  ReleaseStreamAndBoard();  // a worker dropped while open gives its channel back
  m_pFactory.Release();
}

// These values are plain fields set without a lock, so they belong before Capture_Open: BoardOpen
// uses the index, and Family() reads the type again at each call.
void VxCaptureDC::ChannelSet(ULONG boardType, ULONG boardIndex, int channel) {
  m_nBoardType = boardType;
  m_nBoardIndex = boardIndex;
  m_nChannel = channel;
}

// A type not listed counts as SDI. A new HDMI or DisplayPort type must be added here and in
// IsDvStartBoard as well, otherwise Capture_Start sends it to StartSDI.
eDCBoardFamily VxCaptureDC::Family() const {
  switch (m_nBoardType) {
    case kBoardDvi: case 8: case 12: case kBoardFlexDp: case 16:
      return eDCBoardFamily::DV;
    case kBoardIP:
      return eDCBoardFamily::IP;
    default:
      return eDCBoardFamily::SDI;
  }
}

bool VxCaptureDC::OnCaptureThread() const {
  return const_cast<CSimpleThreadBase<VxCaptureDC>&>(m_thread).ThreadId() == GetCurrentThreadId();
}

// The factory is created once and kept until the destructor. A failed creation leaves the pointer
// null, so the next open tries again.
HRESULT VxCaptureDC::FactoryEnsure() {
  if (m_pFactory) return S_OK;
  const HRESULT hr = CoCreateInstance(CLSID_QvFactory, nullptr, CLSCTX_ALL, IID_IQvFactory,
                                      reinterpret_cast<void**>(&m_pFactory.p));
  VX_ASSERT_TEXT_AT(DCLog::kSource, SUCCEEDED(hr), "SUCCEEDED(hr)");
  return hr;
}

void VxCaptureDC::LineInDeclare(CoXMLNode* node) {
  static const LPCWSTR kDvValues[] = {u"single", nullptr};
  static const LPCWSTR kDvTexts[] = {u"HDMI Input", nullptr};
  static const LPCWSTR kDpTexts[] = {u"DisplayPort Input", nullptr};
  static const LPCWSTR kSdiValues[] = {u"single", u"dual", nullptr};
  static const LPCWSTR kSdiTexts[] = {u"Single-Link SDI HD Input", u"Dual-Link 3D SDI HD Input", nullptr};
  const bool dv = Family() == eDCBoardFamily::DV;
  CSimpleArray<XMLNodePtr> options;
  XMLOptionListDeclare(node, u"line-in", dv ? kDvValues : kSdiValues, dv ? (IsFlexDp() ? kDpTexts : kDvTexts) : kSdiTexts,
                       &options);
  // The first option gets 0 and the second gets 2. DualLinkMode reads this attribute back, so
  // choosing "dual" reaches StartSDI as 2 and "single" as 0.
  for (int i = 0; i < options.GetSize(); ++i) options[i].Peek()->AttrIntSet(u"dual-link", i == 0 ? 0 : 2, true);
  PropsStringSet(node, u"line-in", u"single", true, false);
}

// A handle left from an earlier open is closed first, so this also serves to reopen. The stream is
// not touched here and has to be released beforehand.
HRESULT VxCaptureDC::BoardOpen() {
  if (m_hBoard) VHD_CloseBoardHandle(m_hBoard);
  m_hBoard = nullptr;
  if (ULONG status = VHD_OpenBoardHandle(m_nBoardIndex, &m_hBoard, nullptr, 0)) {
    // Cleared again after a failure, so that ReleaseStreamAndBoard does not close a handle that
    // was never opened and Capture_Start can see there is no board.
    m_hBoard = nullptr;
    DC_ERROR("VxCaptureDC::Capture_Open", u"VHD_Openm_hBoard() FAILED uRes = %d (%ws)", status,
             DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  return S_OK;
}

HRESULT VxCaptureDC::Capture_Open(IVxNode* node) {
  VX_ASSERT_TEXT_AT(DCLog::kSource, node, "_pNodeWithAttributesInfo");
  if (!node) return E_FAIL;
  CComPtr<IVxNode> held(node);  // released on every return
  if (HRESULT hr = FactoryEnsure(); FAILED(hr)) return hr;
  CAutoCS lock(WorkerLock());
  // An open worker keeps its present node and board. S_FALSE passes the callers' FAILED test, so a
  // repeated open counts as success.
  if (StateGet() >= eVxWS_Open) return S_FALSE;
  PropsNode().Set(node);
  m_bsLogName.Attach(GetName());
  if (HRESULT hr = BoardOpen(); FAILED(hr)) return hr;
  if (CoXMLNode* tree = CoXMLNode::FromUnknown(node)) LineInDeclare(tree);
  // The state moves last: if BoardOpen fails, the worker still counts as closed and the next
  // Capture_Start goes through the whole open again.
  StateSet(eVxWS_Open);
  return S_OK;
}

// The stored "line-in" value picks the option node. With "single" the path ends in
// "::line-in::single", and that node's "dual-link" gives 0. An empty value or an unknown option is
// an error, and `mode` is then left unwritten.
HRESULT VxCaptureDC::DualLinkMode(int* mode) {
  CComPtr<IVxNode> node;
  node.p = PropsNode().Get();
  CoXMLNode* tree = CoXMLNode::FromUnknown(node);
  if (!tree) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  CComBSTR value;
  PropsGetStr(tree, u"line-in", value);
  XMLNodePtr option;
  const std::u16string path = std::u16string(XMLParse::kSchemeName) + u"::line-in::" + (value.m_str ? value.m_str : u"");
  if (!value.Length() || !tree->NodeGetByPath(option, path.c_str(), false) || option.IsEmpty())
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *mode = PropsIntGet(option.Peek(), u"dual-link", 0);
  return S_OK;
}

HRESULT VxCaptureDC::StartSDI(const VX_AV_PROPS* wanted, int dualLink) {
  ULONG type = 0;
  VHD_GetBoardProperty(m_hBoard, static_cast<ULONG>(DCHelper::RxChannelTypeProperty(m_nChannel)), &type);
  if (!DCHelper::IsSdiChannelType(type)) {
    DC_ERROR("VxCaptureDC::Capture_Start", u"UNSUPPORTED CHANNEL TYPE:%s", DCHelper::ChannelTypeName(type));
    // The stop leaves the state at Open with the board closed, which the next Capture_Start
    // answers with a new BoardOpen.
    Capture_Stop();
    return static_cast<HRESULT>(0x80040201);
  }
  if (dualLink) {
    VHD_SetBoardProperty(m_hBoard, 0x1000010, 0);
    VHD_SetBoardProperty(m_hBoard, 0x100000F, 0);
  } else if (m_nBoardIndex < 2) {
    VHD_SetBoardProperty(m_hBoard, static_cast<ULONG>(DCHelper::BypassRelayProperty(m_nChannel)), 0);
  }
  AVProps() = *wanted;
  return Capture_Start_I(wanted, dualLink);
}

HRESULT VxCaptureDC::Capture_Start(VX_AV_PROPS* props, void* pvInstance, pfOnFrame onFrame) {
  if (!pvInstance || !onFrame || !props) return E_INVALIDARG;
  if (StateGet() <= eVxWS_Closed) {
    CComPtr<IVxNode> node;
    // Assigning to `.p` takes over the reference from Get without adding another, and the smart
    // pointer releases it at the end of the block.
    node.p = PropsNode().Get();
    if (HRESULT hr = Capture_Open(node); FAILED(hr)) return hr;
  } else if (StateGet() >= eVxWS_Running) {
    return S_FALSE;
  } else if (!m_hBoard) {
    // A stop closed the board and left the worker open: open it again rather than refuse.
    if (HRESULT hr = BoardOpen(); FAILED(hr)) return hr;
  }
  // The row-bytes fix works on a copy, so the caller's picture settings stay as passed. Only the
  // returned format is kept.
  VX_VID_PROPS requested = props->vidProps;
  m_eRequested = VidPropsRowBytesFix(&requested, false, true);
  props->bLocked = 1;
  int dualLink = 0;
  // This is read for each board family, though only StartSDI uses the result here. A tree without
  // a valid "line-in" choice therefore refuses the start with 0x80070002 on HDMI and IP boards
  // too.
  if (HRESULT hr = DualLinkMode(&dualLink); FAILED(hr)) return hr;
  HRESULT started = S_OK;
  if (Family() == eDCBoardFamily::IP) {
    started = SetupIPBoard();
    // A stream that would not start has stopped the worker: it does not run on without a board.
    if (started != S_OK && !m_hBoard) return started;
  } else if (IsDvStartBoard(m_nBoardType)) {
    AVProps() = *props;
    started = S_FALSE;  // the thread starts the HDMI/DP stream
  } else {
    started = StartSDI(props, dualLink);
    if (started == static_cast<HRESULT>(0x80040201)) return started;
  }
  // Only S_OK marks the stream as running. After S_FALSE, or an SDI failure other than 0x80040201,
  // the start still succeeds and the capture thread starts the stream itself.
  m_bStarted = started == S_OK;
  // Callback and state are in place before the thread exists, since it may deliver a frame as soon
  // as it runs.
  CallbackSet(pvInstance, onFrame);
  StateSet(eVxWS_Running);
  m_thread.StartThread(this);
  return S_OK;
}

// The stream is closed before the board it was opened on. Cleared handles make a second call
// harmless. The worker state is left alone, so each caller sets its own, and the timecode search
// begins again at source 0.
void VxCaptureDC::ReleaseStreamAndBoard() {
  if (m_hStream) {
    VHD_StopStream(m_hStream);
    VHD_CloseStreamHandle(m_hStream);
    m_hStream = nullptr;
  }
  if (m_hBoard) {
    VHD_CloseBoardHandle(m_hBoard);
    m_hBoard = nullptr;
  }
  m_dcAudio.Reset();
  m_nTimecodeSource = 0;
  m_eVideoStandard = kNoStandard;
}

HRESULT VxCaptureDC::Capture_Stop() {
  CAutoCS lock(WorkerLock());
  if (StateGet() < eVxWS_Open) return S_FALSE;
  // The handles are read at each call, so the second line, written after the release, shows both
  // as 00000000.
  const auto line = [&](LPCWSTR done) {
    DC_TRACE("VxCaptureDC::Capture_Stop", u"(%s) Thread:%04X Stream:%08X, Board:%08X%ws", u"Normal",
                 static_cast<unsigned>(m_thread.ThreadId()), DCLog::Low32(m_hStream), DCLog::Low32(m_hBoard), done);
  };
  line(u"");
  // The thread ends first: a thread that saw the stream not started would start it again.
  m_thread.StopThread();
  m_bStarted = false;
  StateSet(eVxWS_Open);
  ReleaseStreamAndBoard();
  line(u" - DONE");
  return S_OK;
}

void VxCaptureDC::StopWorker() {
  // Capture_Stop waits for the capture thread to end. Called on that thread, it would wait for
  // itself.
  if (!OnCaptureThread()) {
    Capture_Stop();
    return;
  }
  // On the thread: the run flag is cleared (the thread ends after its turn), no lock is taken.
  m_bStarted = false;
  m_thread.SignalThread(nullptr, 0);
  StateSet(eVxWS_Open);
  ReleaseStreamAndBoard();
}

void VxCaptureDC::FailFromThread() {
  m_bStarted = false;
  ReleaseStreamAndBoard();
  // Unlike StopWorker, which leaves the worker open, this makes Capture_Start treat it as closed
  // and open it again from the stored node.
  StateSet(eVxWS_Error);
}

HRESULT VxCaptureDC::Capture_Close() {
  if (StateGet() > eVxWS_Open) Capture_Stop();
  m_bStarted = false;
  StateSet(eVxWS_Closed);
  return S_OK;
}

HRESULT VxCaptureDC::Capture_OnPropsSet(LPCWSTR name, LPCWSTR value) {
  // Only the exact text "true" turns audio on; null, "1" or "True" turns it off. Other property
  // names are ignored with S_OK.
  if (name && std::u16string_view(name) == u"_audio_enabled_") m_bAudio = value && std::u16string_view(value) == u"true";
  return S_OK;
}

bool VxCaptureDC::IsVideoFormatSupported(const VX_VID_PROPS* props, void*) {
  if (!props) return false;
  if (Family() != eDCBoardFamily::DV)
    return props->eVideoFormat == eVxVF_Custom && (props->nWidth <= 0 || props->nHeight == 0 || props->fccType == 0);
  if (props->nWidth >= 7680 && std::abs(props->nHeight) == 4320) return false;
  // The low byte selects the table row. An 8K row or a rate over 1001, such as 60000/1001, is
  // refused; a format without a row is judged by its rate alone, with 60.0 still accepted.
  const LONG low = props->eVideoFormat & 0xFF;
  if (low <= 95) {
    if (const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(low)) {
      if (row->eFormat >= eVxVF_8K_UHD_2398p && row->eFormat <= eVxVF_8K_DCI_60p) return false;
      if (row->nRateDen == 1001) return false;
    }
  }
  return props->dblRate <= 60.0;
}

bool VxCaptureDC::IsAudioFormatSupported(const VX_AUD_PROPS* props, void*) {
  if (!props) return false;
  // A negative channel count means audio is off, so the sample rate and depth do not matter then.
  return props->nChannels < 0 || (props->nSamplesPerSec == 48000 && props->nBitsPerSample == 16);
}
