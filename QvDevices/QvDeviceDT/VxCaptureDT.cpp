/*
 * Captures one DekTec input through the kit's matrix. Opening attaches the card, port and matrix
 * row; starting stores the receiver's callback and runs the matrix, after which the kit's thread
 * brings each frame to OnNewFrame. There the signal's standard is checked, a system frame is
 * filled with picture, sound and times, and the receiver is called. A changed standard is first
 * recorded in m_Format and then applied by SwitchRun on the switch thread. Open, start, stop and
 * close hold the worker lock; the frame path relies on m_Format's own lock and on the flags
 * instead.
 */
#include "VxCaptureDT.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "DTHelpers.h"

using namespace DtKit;

namespace {

constexpr const char* kSource = "QvDevices\\QvDeviceDT\\VxCaptureDT";
constexpr size_t kAudioBytes = 1025024;

bool Interlaced(const VX_VID_PROPS& props) {
  LONG interlace = props.eInterlace;
  // The default mode is resolved through the format, so only a real field order counts as
  // interlaced.
  if (interlace == eVxI_Default) interlace = VideoFormatInterlace(props.eVideoFormat);
  return interlace == eVxI_Field1First || interlace == eVxI_Field2First;
}

// Copies `lines` rows of `rowBytes` from a kit buffer into every `step`-th row of the frame from
// `first`, never past `bytes`.
void RowsCopy(const DtMxVideoBuf& src, BYTE* dst, size_t bytes, LONG rowBytes, LONG first, LONG step, LONG lines) {
  if (!src.m_pBuf) return;
  const LONG stride = src.m_Stride > 0 ? src.m_Stride : 2 * src.m_Width;
  // The smaller of both row sizes is copied, so neither a padded kit row nor a narrower one runs
  // past its end.
  const size_t width = static_cast<size_t>(std::min(rowBytes, stride));
  for (LONG i = 0; i < std::min<LONG>(lines, src.m_NumLines); ++i) {
    const size_t offset = static_cast<size_t>(first + i * step) * rowBytes;
    // Both ends are checked before every row; the copy stops at the first row that does not fit,
    // and the rows already written stay.
    if (offset + width > bytes || static_cast<size_t>(i + 1) * stride > static_cast<size_t>(src.m_BufSize)) return;
    std::memcpy(dst + offset, src.m_pBuf + static_cast<size_t>(i) * stride, width);
  }
}

}  // namespace

VxCaptureDT::VxCaptureDT() : m_Audio(kAudioBytes), m_pClock(new VzUzaro()) {}

VxCaptureDT::~VxCaptureDT() {
  if (GetState() != eVxWS_Closed) Capture_Close();
  m_Switch.Join();
  m_Matrix.Reset();
  // Still set when an open failed after creating the port, because the state then stayed closed
  // and no close ran.
  delete m_pPort;
}

// Has to come before the first open, which attaches by this serial number and port.
void VxCaptureDT::ChannelSet(long long serial, int port, int channelIndex) {
  m_nSerial = serial;
  m_nPort = port;
  m_nChannel = channelIndex;
}

int VxCaptureDT::EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<VxCaptureDT>* map) {
  return DTHelpers::EnumChannels(node, map, DTAPI_CHAN_INPUT, "VxCaptureDT::EnumDevicesXML", u"input");
}

bool VxCaptureDT::IsAudioFormatSupported(const VX_AUD_PROPS* props, void*) {
  if (!props) return false;
  const LONG c = props->nChannels, bits = props->nBitsPerSample;
  // Even counts only, as sound travels in stereo pairs: 2, 4 and so on to 16.
  return c >= 2 && c <= 16 && c % 2 == 0 && (bits == 16 || bits == 24 || bits == 32) && props->nSamplesPerSec == 48000;
}

bool VxCaptureDT::IsVideoFormatSupported(const VX_VID_PROPS* props, void*) {
  // No fixed format can be requested; the picture format follows the signal, through
  // DetectVideoStandard.
  return props && props->eVideoFormat == eVxVF_Custom;
}

BSTR VxCaptureDT::GetProps(LPCWSTR name) { return PropsText(name); }

VX_AV_PROPS VxCaptureDT::GetAVProps() { return m_Format.Get(); }

void VxCaptureDT::LineInPublish(IVxNode* node) {
  CComPtr<IVxNode> entry, value;
  if (FAILED(node->NodeGet(CComBSTR(u"attributes_info::line-in"), TRUE, &entry)) || !entry) return;
  entry->AttributesStringSet(CComBSTR(u"values"), CComBSTR(u"sdi"));
  entry->AttributesStringSet(CComBSTR(u"type"), CComBSTR(u"option_fixed"));
  entry->AttributesStringSet(CComBSTR(u"help"), CComBSTR(u"Input line selector (demo)"));
  if (SUCCEEDED(entry->NodeGet(CComBSTR(u"sdi"), TRUE, &value)) && value)
    value->NodeValueSet(CComBSTR(m_nChannel == 0 ? u"SDI Input A" : u"SDI Input B"));
}

HRESULT VxCaptureDT::Capture_Open(IVxNode* node) {
  VX_ASSERT_TEXT_AT(kSource, node, "_pXMLProps");
  if (!node) return E_FAIL;
  CAutoCS lock(WorkerLock());
  PropsNode().Set(node);
  LineInPublish(node);
  // The node has been stored and filled by now, so opening an open worker still takes over the new
  // properties.
  if (GetState() > eVxWS_Closed) return S_FALSE;
  VX_ASSERT_TEXT_AT(kSource, !m_pPort, "!m_pPort");
  VX_ASSERT_TEXT_AT(kSource, !m_Device.IsAttached() && m_nSerial >= 0, "!m_Device.IsAttached() && m_nSerial >= 0");
  if (m_Device.AttachToSerial(m_nSerial) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::Capture_Open", u"Failed to attach device!");
    return E_FAIL;
  }
  // The matrix is stopped and reset before the old port is deleted, since its row may still be
  // attached to that port.
  m_Matrix.Stop();
  m_Matrix.Reset();
  delete m_pPort;
  m_pPort = new DtMxPort();
  if (m_pPort->AddPhysicalPort(&m_Device, m_nPort, 0, 0) != DTAPI_OK)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::Capture_Open", u"Failed to add physical port!");
  if (FAILED(ConfigureMatrix())) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::Capture_Open", u"Failed to configure matrix!");
    return E_FAIL;
  }
  StateSet(eVxWS_Open);
  return S_OK;
}

// Shared by Capture_Open and SwitchRun, which both call it on a matrix that has just been reset
// and needs its row, configuration and callback again.
HRESULT VxCaptureDT::ConfigureMatrix() {
  if (!m_pPort || m_Matrix.AttachRowToInput(0, *m_pPort) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::ConfigureMatrix", u"Failed to attach row to input!");
    return E_FAIL;
  }
  if (m_Matrix.SetRowConfig(0, DTHelpers::RowConfig(false)) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::ConfigureMatrix", u"Failed set row %d config", 0);
    return E_FAIL;
  }
  // The kit keeps a plain pointer to this worker, so the matrix must be stopped before the worker
  // goes away.
  if (m_Matrix.AddMatrixCbFunc(&VxCaptureDT::OnNewFrameStatic, this) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::ConfigureMatrix", u"Failed register audio callback function");
    return E_FAIL;
  }
  return S_OK;
}

HRESULT VxCaptureDT::Capture_Start(VX_AV_PROPS* props, void* pvInstance, pfOnFrame onFrame) {
  CAutoCS lock(WorkerLock());
  m_pClock->TimeSet(0);
  m_nFrames = 0;
  VX_ASSERT_TEXT_AT(kSource, pvInstance && onFrame, "_pvInstance && _pfOnFrame");
  if (!pvInstance || !onFrame) return E_INVALIDARG;
  // A start without an open opens with the stored node. The worker lock is taken a second time
  // inside Capture_Open and Capture_Stop, which works because a critical section may be re-entered
  // by its owner.
  if (GetState() < eVxWS_Open) {
    CComPtr<IVxNode> node;
    node.p = PropsNode().Get();
    const HRESULT hr = Capture_Open(node);
    if (FAILED(hr)) return hr;
  }
  if (GetState() == eVxWS_Running) Capture_Stop();
  VX_AV_PROPS current = GetAVProps();
  // Four channels are the most that CombineInputAudio will gather; OnNewFrame lowers the count
  // when the card delivers fewer.
  current.audProps = VX_AUD_PROPS{4, 48000, 32, 0};
  m_Format.Set(current);
  if (props) *props = current;
  // This flag, the callback and the switch permission are set before the matrix starts, because
  // the first frame may arrive before Start returns.
  m_bFirstFrame = true;
  CallbackSet(pvInstance, onFrame);
  m_bSwitchAllowed = true;
  if (m_Matrix.Start() != DTAPI_OK) {
    m_bSwitchAllowed = false;
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::Capture_Start", u"Failed to start matrix process!");
    return E_FAIL;
  }
  StateSet(eVxWS_Running);
  return S_OK;
}

void VxCaptureDT::MatrixStop() {
  // Cleared first, so callbacks that check it from now on start no switch. The join comes before
  // the stop because a switch ends by starting the matrix, which would undo a stop made earlier.
  m_bSwitchAllowed = false;
  m_Switch.Join();
  m_Matrix.Stop();
  m_Switch.Join();  // a callback may have started one just before the stop
}

HRESULT VxCaptureDT::Capture_Stop() {
  CAutoCS lock(WorkerLock());
  if (GetState() > eVxWS_Closed) {
    MatrixStop();
    StateSet(eVxWS_Open);
    // Cleared only after the matrix has stopped, as a running callback could otherwise write a
    // format back.
    m_Format.Set(VX_AV_PROPS{});
  }
  return S_OK;
}

HRESULT VxCaptureDT::Capture_Close() {
  CAutoCS lock(WorkerLock());
  if (GetState() > eVxWS_Open || GetState() == eVxWS_Error) Capture_Stop();
  // Needed for a worker that is open but not running, where Capture_Stop was not called; after a
  // stop it finds nothing left to do.
  MatrixStop();
  delete m_pPort;
  m_pPort = nullptr;
  if (m_Device.IsAttached()) m_Device.Detach();
  m_Matrix.Reset();
  StateSet(eVxWS_Closed);
  return S_OK;
}

void VxCaptureDT::OnNewFrameStatic(void* context, DtMxData* data) {
  // Only row 0 is configured, so only it is read; a callback without that row is ignored.
  if (!context || !data || data->m_Rows.empty() || !data->m_Rows[0]) return;
  static_cast<VxCaptureDT*>(context)->OnNewFrame(*data->m_Rows[0]);
}

// Runs on the kit's thread for every frame, and usually ends at the comparison with the recorded
// format.
HRESULT VxCaptureDT::DetectVideoStandard() {
  VX_ASSERT_TEXT_AT(kSource, m_Device.IsAttached(), "m_Device.IsAttached()");
  if (m_Switch.Running()) return S_OK;  // one switch at a time
  int value = -1, subValue = -1;
  if (m_Device.DetectIoStd(m_nPort, value, subValue) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Info, "VxCaptureDT::DetectVideoStandard",
                u"Cannot detect input signal! Matrix capability not supported?");
    return E_FAIL;
  }
  int vidStd = -1;
  if (DtapiIoStd2VidStd(value, subValue, vidStd) != DTAPI_OK) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::DetectVideoStandard",
                u"Failed to deduce IO-STD from video and link standard");
    return E_FAIL;
  }
  const eVxVideoFormat format = DTHelpers::VidStd2VxVidFormat(vidStd, m_Device.HasCaps(m_nPort, DtCaps(DTAPI_CAP_VIDSTD)));
  VX_AV_PROPS current = GetAVProps();
  if (format == current.vidProps.eVideoFormat || !m_bSwitchAllowed) return S_OK;
  current.vidProps = VX_VID_PROPS{};
  current.vidProps.eVideoFormat = format;
  current.vidProps.fccType = eQvCC_UYVY;
  VidPropsRowBytesFix(&current.vidProps, false, true);
  // Recorded before the switch starts, so the following frames compare equal and do not ask for it
  // again.
  m_Format.Set(current);
  // The standard is captured by value because the job outlives this call.
  m_Switch.Start([this, value, subValue] { SwitchRun(value, subValue); });
  return S_OK;
}

void VxCaptureDT::SwitchRun(int value, int subValue) {
  m_Matrix.Stop();
  m_Matrix.Reset();
  // The port is set to the new standard while the matrix is down, between the reset and the new
  // configuration.
  if (m_Device.SetIoConfig(m_nPort, DTAPI_IOCONFIG_IOSTD, value, subValue, -1, -1) != DTAPI_OK)
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::SwitchRun", u"Failed to set OI config!");
  if (FAILED(ConfigureMatrix())) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::SwitchRun", u"Failed to configure matrix!");
    return;
  }
  // The first frame after the switch is flagged as a break, like the first one after a start.
  m_bFirstFrame = true;
  m_Matrix.Start();
}

void VxCaptureDT::VideoCopy(const DtMxVideo& video, const VX_VID_PROPS& props, BYTE* dst, size_t bytes) {
  const LONG rowBytes = props.nRowBytes > 0 ? props.nRowBytes : props.nWidth * 2;
  const LONG height = std::abs(props.nHeight);
  // Weaves the fields into one picture: for 1080 lines, 540 go to rows 0 to 1078 and 540 to rows 1
  // to 1079.
  if (Interlaced(props) && video.m_Interlaced) {
    RowsCopy(video.m_Fields[0], dst, bytes, rowBytes, 0, 2, height / 2);
    RowsCopy(video.m_Fields[1], dst, bytes, rowBytes, 1, 2, height / 2);
    return;
  }
  size_t offset = 0;
  auto plane = [&](const DtMxVideoBuf& b) {
    // offset never exceeds bytes, so the subtraction cannot wrap. A buffer without memory still
    // advances it, which keeps the later ones in their places.
    const size_t n = std::min(static_cast<size_t>(b.m_BufSize), bytes - offset);
    if (b.m_pBuf && n) std::memcpy(dst + offset, b.m_pBuf, n);
    offset += n;
  };
  if (video.m_Interlaced)
    for (const auto& f : video.m_Fields) plane(f);
  else
    for (const auto& p : video.m_Planes) plane(p);
}

// Times are computed from the frame count rather than summed, so rounding does not pile up. At
// 333666.666666 per frame, frame 0 runs from 0 to 333667 and frame 1 from 333667 to 667333. Only
// delivered frames are counted, so a drop shows as a break flag and not as a gap in time.
void VxCaptureDT::TimesAndFlags(IQvFrame* frame, const DtMxFrame& kitFrame, const VX_AV_PROPS& props) {
  const double duration = FrameDurationNormalize(props.vidProps.dblRate, 333666.666666);
  const UINT n = m_nFrames.fetch_add(1);
  VX_TIME time{};
  time.rtStartTime = std::llround(n * duration);
  time.rtEndTime = std::llround((n + 1.0) * duration);
  // The exchange reads and clears the flag in one step, so one frame takes it even though other
  // threads set it.
  if (m_bFirstFrame.exchange(false)) {
    time.eFFlags = eQvF_Break;
  } else if (kitFrame.m_Status.m_NumDropped > 0) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureDT::OnNewFrame", u"Dropped frame detected. TS: %llu",
                static_cast<unsigned long long>(kitFrame.m_Status.m_Timestamp));
    time.eFFlags = eQvF_Break;
  } else {
    time.eFFlags = eQvF_Live;
  }
  frame->QvTimeSet(&time);
}

void VxCaptureDT::OnNewFrame(DtMxFrame& kitFrame) {
  WCHAR since[64];
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureDT::OnNewFrame", u"Entry at time %ws!", RefTimeToStr(m_pClock->TimeGet(), since));
  m_pClock->TimeSet(0);
  // Comes before the validity check, so that a changed signal is noticed even while its frames
  // arrive as invalid.
  DetectVideoStandard();
  const DtMxFrameStatus& status = kitFrame.m_Status;
  if (status.m_Invalid != 0) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureDT::OnNewFrame", u"Invalid frame received! Timestamp: %llu",
                static_cast<unsigned long long>(status.m_Timestamp));
    // Leaves before the counter is advanced, so an invalid frame uses up no number and no time.
    return;
  }
  if (status.m_TimestampValid)
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureDT::OnNewFrame", u"Valid frame received! Timestamp: %llu",
                static_cast<unsigned long long>(status.m_Timestamp));
  else
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureDT::OnNewFrame", u"Valid frame received! Timestamp:INVALID");
  // Read after the detection, so the frame is sized and described by the format just recorded.
  VX_AV_PROPS props = GetAVProps();
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  IQvFactory* factory = GetQvFactory();
  if (!factory || FAILED(factory->QvFrameCreatePlain(static_cast<LONG>(VidPropsVideoSize(&props.vidProps)), &made)) ||
      !made || FAILED(made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p)))) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::OnNewFrame", u"Failed to create plain frame!");
    return;
  }
  LONG videoBytes = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&videoBytes, &video);
  VX_ASSERT_TEXT_AT(kSource, videoBytes, "llVideoBytes");
  if (video && videoBytes > 0) VideoCopy(kitFrame.m_Video, props.vidProps, reinterpret_cast<BYTE*>(video), videoBytes);
  LONG audioBytes = 0;
  // The channel count in props.audProps comes back as the number actually gathered, and the calls
  // below depend on it.
  const LONG samples = DTHelpers::CombineInputAudio(kitFrame.m_Audio, m_Audio.data(), m_Audio.size(), &props.audProps, &audioBytes);
  VX_TRACE_AT(kSource, eVxLL_Trace, "VxCaptureDT::OnNewFrame", u"Writing audio to frame. %d samples written", samples);
  if (audioBytes > 0) {
    frame->QvAudioSet(&props.audProps, audioBytes, reinterpret_cast<LONGLONG>(m_Audio.data()));
    // The record is read anew and only its channel count replaced, leaving its other values as
    // they stand.
    VX_AV_PROPS kept = GetAVProps();  // the channel count follows what the card delivers
    kept.audProps.nChannels = props.audProps.nChannels;
    m_Format.Set(kept);
  }
  frame->QvAVPropsSet(&props, nullptr);
  TimesAndFlags(frame, kitFrame, props);
  const pfOnFrame onFrame = OnFrame();
  // TimesAndFlags has already advanced the counter, so the first frame is passed with number 1
  // although its time starts at 0.
  if (onFrame && FAILED(onFrame(Instance(), frame, static_cast<INT>(m_nFrames.load()), nullptr))) {
    VX_TRACE_AT(kSource, eVxLL_Error, "VxCaptureDT::OnNewFrame", u"Frame receiver callback failed!");
    // Only the state changes here; the matrix runs on until a stop or close, because this is the
    // kit's own thread.
    StateSet(eVxWS_Error);
  }
}
