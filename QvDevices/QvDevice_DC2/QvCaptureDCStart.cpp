// The worker's stream starts: the SDI receive stream with its standard, interface and audio; the
// HDMI/DVI/DisplayPort stream with its format, detected from the signal when none was asked for;
// the board reset of the HDMI/DP loop; the IP receive set-up.
#include <cmath>
#include <cstdlib>

#include "Base/VxFormatText.h"
#include "Base/VxVideoFormat.h"
#include "DSTL/DSVideoType.h"
#include "QvCaptureDC.h"
#include "QvCaptureDCLog.h"

namespace {

constexpr ULONG kClockProperty = 0x2000004;
constexpr ULONG kInterfaceProperty = 0x2000005;
constexpr ULONG kProcessAudio = 0x2000001;
// The SDI start picks this or kProcessAudio by AudioOff(). RestartSDI passes the same two values
// as literals, so a change to either must be made in both places.
constexpr ULONG kProcessNoAudio = 0x2000002;
constexpr ULONG kProcessDv = 0x10000002;
// Returned when the HDMI/DP start finds no usable format. The DV loop counts anything but S_OK as
// not started, so it waits 10 ms and tries again.
constexpr HRESULT kNoKitStandard = static_cast<HRESULT>(0x8007065E);

// A 4K standard on a quad-link receiver: the single-link standard's quad-link standard and interface.
bool SingleToQuadLinksInterface(ULONG* standard, ULONG* interface) {
  // Each row holds the single-link standard, its quad-link standard and the interface to set.
  // Standard 9, for example, becomes 30 with interface 6.
  static constexpr ULONG kTable[][3] = {{0, 27, 5},  {1, 28, 5},  {8, 26, 5},  {9, 30, 6},  {10, 29, 6}, {17, 31, 5},
                                        {18, 32, 5}, {19, 33, 5}, {23, 36, 6}, {24, 35, 6}, {25, 34, 6}};
  for (const auto& row : kTable) {
    // No value in the second column appears in the first, so a standard that is already quad-link
    // matches no row and is never converted twice.
    if (row[0] != *standard) continue;
    *standard = row[1];
    *interface = row[2];
    return true;
  }
  // Without a match neither argument has been written, so the caller can go on with the values it
  // passed in.
  return false;
}


// A non-zero eInterlace decides; zero falls back to the interlace that belongs to the video
// format. Both field orders count as interlaced.
bool IsInterlacedProps(const VX_VID_PROPS& props) {
  const LONG interlace = props.eInterlace ? props.eInterlace : VideoFormatInterlace(props.eVideoFormat);
  return interlace == eVxI_Field1First || interlace == eVxI_Field2First;
}

}  // namespace

// Rebuilds the worker's shared video properties from a kit standard and clock, and sets m_bPsF,
// which SlotDeliver later reads to decide whether a picture must be copied. Whatever vidProps held
// before is lost, so a caller must read the wanted format first.
void VxCaptureDC::WorkerFormatSet(ULONG standard, ULONG clock, int dualLink) {
  VX_VID_PROPS& video = AVProps().vidProps;
  video = VX_VID_PROPS{};
  video.eVideoFormat = DCHelper::StandardToFormat(standard, static_cast<int>(clock),
                                                  dualLink ? DCHelper::eStandardMode::FullSbS3D : DCHelper::eStandardMode::Plain,
                                                  &m_bPsF);
  VidPropsRowBytesFix(&video, true, true);
  // These values are written after the row-bytes fix, so they are the ones that stay: NTSC runs
  // field 2 first, and standard 37 is cut to 480 lines.
  if (video.eVideoFormat == eVxVF_NTSC) {
    video.eInterlace = eVxI_Field2First;
    if (standard == 37) video.nHeight = 480;
  }
}

// Goes from receiver lock to board clock, stream, standard, interface and audio, and starts the
// stream last. The SDI loop passes its own AVProps() as wanted, so wanted changes as soon as
// WorkerFormatSet runs.
HRESULT VxCaptureDC::Capture_Start_I(const VX_AV_PROPS* wanted, int dualLink) {
  static constexpr const char* kFunction = "VxCaptureDC::Capture_Start";
  ULONG status = 0;
  // The receiver locks within 60 ms or the start fails.
  const ULONG rxStatus = static_cast<ULONG>(DCHelper::RxStatusProperty(m_nChannel));
  bool locked = false;
  for (int attempt = 0; attempt < 6 && !locked; ++attempt) {
    ULONG value = 0;  // a read that fails (no board) lets the next step report the failure
    VHD_GetBoardProperty(m_hBoard, rxStatus, &value);
    locked = (value & DC_RX_STATUS_UNLOCKED) == 0;
    if (!locked) DCHelper::TimedWait(10);
  }
  // This path returns without stopping the worker, unlike the kit failures below, so the SDI loop
  // can try again on its next turn while it waits for a signal.
  if (!locked) {
    DC_ERROR(kFunction, u"Device %ws (idx:%d - Ch:%d) did not start.", m_bsLogName.m_str ? m_bsLogName.m_str : u"",
             m_nBoardIndex, m_nChannel);
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  // Stops the worker before the error goes back, so the capture loop ends at its next IsRunning()
  // check instead of repeating the start.
  const auto fail = [&](ULONG kitStatus) {
    StopWorker();
    return DCHelper::KitResult(kitStatus);
  };
  ULONG divisor = 0;
  if ((status = VHD_GetBoardProperty(m_hBoard, static_cast<ULONG>(DCHelper::RxDivisorProperty(m_nChannel)), &divisor))) {
    DC_ERROR(kFunction, u"VHD_GetBoardProperty(%d, VHD_SDI_BP_RX0_CLOCK_DIV) FAILED uRes = %d (%ws)", m_nChannel, status,
             DCHelper::ErrorText(status));
    return fail(status);
  }
  DC_TRACE(kFunction, u"QvCaptureDC::Capture_Start - VHD_GetBoardProperty(VHD_SDI_BP_RX0_CLOCK_DIV) = %d (%ws)", divisor,
           divisor == 0 ? u"European" : u"American");
  ULONG clockNow = 0;
  VHD_GetBoardProperty(m_hBoard, kClockProperty, &clockNow);
  // The board clock follows the divisor measured on the receiver, and is written only when the two
  // differ.
  if (clockNow != divisor) VHD_SetBoardProperty(m_hBoard, kClockProperty, divisor);

  ULONG type = static_cast<ULONG>(DCHelper::RxStreamType(m_nChannel));
  // Dual link opens one stream type for a pair of receivers: types 0 and 1 both become 0xF, 9 and
  // 10 both become 0x10, and other types stay as they are.
  if (dualLink) type = type == 9 || type == 10 ? 0x10 : type == 0 || type == 1 ? 0xF : type;
  if ((status = VHD_OpenStreamHandle(m_hBoard, type, AudioOff() ? kProcessNoAudio : kProcessAudio, nullptr, &m_hStream,
                                     nullptr))) {
    // The capture loop takes a non-null m_hStream to mean an open stream, so a failed open must
    // leave it null.
    m_hStream = nullptr;
    DC_ERROR(kFunction, u"VHD_OpenStreamHandle(%d, %d) FAILED uRes = %d (%ws)", m_nChannel, type, status,
             DCHelper::ErrorText(status));
    return fail(status);
  }

  ULONG standard = m_eVideoStandard;
  ULONG clock = divisor;
  // Three sources for the standard: a custom format takes what the stream reports, a named format
  // is converted and may bring its own clock, and without a wanted format the standard already
  // stored is kept.
  if (wanted && wanted->vidProps.eVideoFormat == eVxVF_Custom) {
    standard = kNoStandard;
    if ((status = VHD_GetStreamProperty(m_hStream, VHD_SDI_SP_VIDEO_STANDARD, &standard))) {
      DC_ERROR(kFunction, u"VHD_GetBoardProperty(%d, VHD_SDI_SP_VIDEO_STANDARD) FAILED uRes = %d (%ws)", m_nChannel,
               status, DCHelper::ErrorText(status));
      return fail(status);
    }
  } else if (wanted) {
    standard = DCHelper::FormatToStandard(wanted->vidProps.eVideoFormat, &clock);
    VHD_SetBoardProperty(m_hBoard, kClockProperty, clock);
  }
  // RunThread_SDI compares this with the standard read from the stream on each turn; a difference
  // makes it restart the stream.
  m_eVideoStandard = standard;

  WorkerFormatSet(standard, clock, dualLink);
  DC_TRACE(kFunction, u"VHD_GetBoardProperty(VHD_SDI_SP_VIDEO_STANDARD) = %d (%ws)", standard,
           DCHelper::StandardName(standard));
  ULONG interface = 0, receivers = 0;
  VHD_GetStreamProperty(m_hStream, kInterfaceProperty, &interface);
  VHD_GetBoardProperty(m_hBoard, DC_BP_NB_RXCHANNEL, &receivers);
  // When wanted is the worker's own AVProps(), this tests the format that WorkerFormatSet has just
  // stored. Fewer than four receivers, or a stream type other than 0 or 0x14, keep the interface
  // read from the stream. A dual-link start has already turned type 0 into 0xF.
  if (wanted && DCHelper::Is4K(wanted->vidProps) && receivers >= 4 && (type == 0 || type == 0x14)) {
    const ULONG oldInterface = interface, oldStandard = standard;
    // The frames carry the quad-link standard's picture, not the single link's.
    if (SingleToQuadLinksInterface(&standard, &interface)) WorkerFormatSet(standard, clock, dualLink);
    m_eVideoStandard = standard;
    VHD_SetStreamProperty(m_hStream, kInterfaceProperty, interface);
    DC_TRACE(kFunction, u"SingleToQuadLinksInterface() - ulInterface:%d -> %d, m_eVideoStandard:%d -> %d", oldInterface,
             interface, oldStandard, standard);
  }
  // Reached with or without the quad-link change, so both the interface and the standard are set
  // before the stream starts.
  VHD_SetStreamProperty(m_hStream, kInterfaceProperty, interface);
  VHD_SetStreamProperty(m_hStream, VHD_SDI_SP_VIDEO_STANDARD, standard);

  if (!AudioOff()) {
    // The sample count sizes the audio buffers. When it is zero nothing is prepared here, and
    // SlotAudio makes another attempt once slots arrive if there are still no buffers.
    const ULONG samples = VHD_GetNbSamples(standard, clock, 0, 0);
    VX_ASSERT_TEXT_AT(DCLog::kSource, samples, "NbOfSamples");
    if (samples) m_dcAudio.Prepare(samples);
    AVProps().audProps.nBitsPerSample = 16;
    AVProps().audProps.nSamplesPerSec = 48000;
  } else {
    m_dcAudio.Reset();
  }
  if ((status = VHD_StartStream(m_hStream))) {
    DC_ERROR(kFunction, u"VHD_StartStream(%d, %d) FAILED uRes = %d (%ws)", m_nChannel, type, status,
             DCHelper::ErrorText(status));
    return fail(status);
  }
  return S_OK;
}

// Opens the stream, sets its mode, settles the format, writes the picture geometry and starts. The
// format and audio settings are written back into props, which for the DV loop is the shared
// AVProps() that frames are built from. Failures leave the worker running, so the loop can try
// again.
HRESULT VxCaptureDC::Capture_Start_HDMI_DP(VX_AV_PROPS* props, ULONG boardType) {
  static constexpr const char* kFunction = "VxCaptureDC::Capture_Start_HDMI_DP";
  WCHAR text[256];
  DC_TRACE(kFunction, u"_pAVProps:%ws, _ulBoardType=%d", VidPropsToStr2(&props->vidProps, text), boardType);
  const ULONG type = static_cast<ULONG>(DCHelper::RxStreamType(m_nChannel));
  ULONG status = VHD_OpenStreamHandle(m_hBoard, type, kProcessDv, nullptr, &m_hStream, nullptr);
  // A failed attempt further down returns with the stream still open, so the next attempt may find
  // it in use; that status is let through.
  if (status && status != DC_STATUS_STREAM_USED) {
    DC_ERROR(kFunction, u"VHD_OpenStreamHandle(%d, %d) FAILED uRes = %d (%ws)", m_nChannel, type, status,
             DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  if ((status = VHD_SetStreamProperty(m_hStream, VHD_DV_SP_MODE, ExpectedDvMode()))) {
    DC_ERROR(kFunction, u"VHD_OpenStreamHandle(%d, %d) VHD_SetStreamProperty(VHD_DV_SP_MODE) FAILED uRes = %d (%ws)",
             m_nChannel, type, status, DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  VHD_SetStreamProperty(m_hStream, 0x100000A, 0);
  VHD_SetStreamProperty(m_hStream, 0x1000002, 1);
  if (props->vidProps.eVideoFormat == eVxVF_Custom) {
    // Detection works on a copy, so a failure leaves the custom format in props and the next start
    // detects again.
    VX_VID_PROPS detected = props->vidProps;
    if (FAILED(GetVideoFormat_HDMI_DP(m_hStream, boardType, &detected, nullptr))) return kNoKitStandard;
    props->vidProps = detected;
  }
  VX_VID_PROPS& video = props->vidProps;
  const eVxVideoFormat format = VidPropsRowBytesFix(&video, true, true);
  const ULONG standard = DCHelper::FormatToStandard(format);
  const LONG low = format & 0xFF;
  // The format needs a kit standard and a low byte from 1 to 68; a low byte of 0 or 69 is refused
  // before any geometry is written.
  if (standard == kNoStandard || low < 1 || low > 68) return kNoKitStandard;
  VHD_SetStreamProperty(m_hStream, DC_DV_SP_ACTIVE_WIDTH, static_cast<ULONG>(video.nWidth));
  // The height may carry a sign, and the board gets its size only: -1080 is written as 1080.
  VHD_SetStreamProperty(m_hStream, DC_DV_SP_ACTIVE_HEIGHT, static_cast<ULONG>(std::abs(video.nHeight)));
  VHD_SetStreamProperty(m_hStream, DC_DV_SP_INTERLACED, IsInterlacedProps(video) ? 1 : 0);
  // The cast drops the fraction, so a rate of 59.94 is written as 59.
  VHD_SetStreamProperty(m_hStream, DC_DV_SP_REFRESH_RATE, static_cast<ULONG>(video.dblRate));
  m_eVideoStandard = standard;
  if (boardType == 8) {
    ULONG value = 0;
    VHD_GetStreamProperty(m_hStream, 0x10000005, &value);
    VHD_SetStreamProperty(m_hStream, 0x10000005, value);
    // SD is tested first and gives 2, then 4K gives 14, and the remaining sizes give 3.
    VHD_SetStreamProperty(m_hStream, 0x10000015, VidPropsIsSD(&video) ? 2 : DCHelper::Is4K(video) ? 14 : 3);
  }
  // A count of zero or more is replaced by eight channels of 16-bit audio at 48 kHz. A negative
  // count is kept, and SlotAudioDV then extracts nothing.
  if (props->audProps.nChannels >= 0) props->audProps = VX_AUD_PROPS{8, 48000, 16, 0};
  if ((status = VHD_StartStream(m_hStream))) {
    DC_ERROR(kFunction, u"VHD_StartStream(%d, %d) FAILED uRes = %d (%ws)", m_nChannel, type, status,
             DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  return S_OK;
}

// Waits for a signal, reads its size, scan and rate, and turns them into a video format that has a
// kit standard. Both outputs are optional and are written only on success. The wait can block the
// caller for about ten seconds: 100 tries, 100 ms apart.
HRESULT VxCaptureDC::GetVideoFormat_HDMI_DP(HANDLE stream, ULONG boardType, VX_VID_PROPS* props, ULONG* standardOut) {
  static constexpr const char* kFunction = "VxCaptureDC::GetVideoFormat_HDMI_DP";
  if (!stream) return E_NOINTERFACE;
  const ULONG expected = boardType == kBoardFlexDp ? 4 : 2;
  bool modeRead = false;
  ULONG mode = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    modeRead = VHD_GetStreamProperty(stream, VHD_DV_SP_MODE, &mode) == 0;
    ULONG height = 0;
    if (modeRead && mode == expected && VHD_GetStreamProperty(stream, DC_DV_SP_ACTIVE_HEIGHT, &height) == 0 && height > 1)
      break;
    DCHelper::TimedWait(100);
  }
  // Only the mode decides here. If the mode is right but the height never rose above 1, the code
  // goes on and the standard lookup below decides.
  if (!modeRead || mode != expected) {
    DC_ERROR(kFunction, u"No HDMI signal");
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  }
  ULONG width = 0, height = 0, interlaced = 0, rate = 0, extra = 0;
  VHD_GetStreamProperty(stream, DC_DV_SP_ACTIVE_WIDTH, &width);
  VHD_GetStreamProperty(stream, DC_DV_SP_ACTIVE_HEIGHT, &height);
  VHD_GetStreamProperty(stream, DC_DV_SP_INTERLACED, &interlaced);
  VHD_GetStreamProperty(stream, DC_DV_SP_REFRESH_RATE, &rate);
  VHD_GetStreamProperty(stream, 0x10000015, &extra);
  VHD_GetStreamProperty(stream, 0x10000005, &extra);
  DC_TRACE(kFunction, u"Incoming graphic resolution : %ux%u (%ws)\n", width, height,
           interlaced ? u"Interlaced" : u"Progressive");
  VX_VID_PROPS video{};
  video.nWidth = static_cast<LONG>(width);
  video.nHeight = static_cast<LONG>(height);
  video.eInterlace = interlaced ? eVxI_Field1First : eVxI_Progressive;
  video.dblRate = rate;
  VidPropsRowBytesFix(&video, true, true);
  // A 1920-wide signal with no named format is tried again as interlaced. 1920x540 at 60, for
  // example, is a field size and a field rate: it becomes 1920x1080 at 30, field 1 first, and a
  // rate of 50 becomes 25.
  if (video.eVideoFormat == eVxVF_Custom && video.nWidth == 1920 && (height == 540 || interlaced)) {
    if (rate >= 59 && rate <= 61) video.dblRate = 30.0;
    if (rate >= 49 && rate <= 51) video.dblRate = 25.0;
    video.eInterlace = eVxI_Field1First;
    video.nHeight *= 2;
    VidPropsRowBytesFix(&video, true, true);
  }
  WCHAR text[256];
  DC_TRACE(kFunction, u"UpdateVxVidProps:%ws", VidPropsToStr2(&video, text));
  const ULONG standard = DCHelper::FormatToStandard(video.eVideoFormat);
  if (standard == kNoStandard) {
    DC_ERROR(kFunction, u"HDMI Video standard did not found");
    return static_cast<HRESULT>(0x80070018);
  }
  if (standardOut) *standardOut = standard;
  if (props) *props = video;
  return S_OK;
}

// Closes the stream before the board it was opened on, then opens the board again. It returns with
// m_hStream null even on success, so the caller must open a new stream or have the loop start one.
HRESULT VxCaptureDC::StreamAndBoardReopen(const char* function, bool warn) {
  m_dcAudio.Reset();
  if (m_hStream) {
    VHD_StopStream(m_hStream);
    VHD_CloseStreamHandle(m_hStream);
  }
  m_hStream = nullptr;
  if (warn) DC_WARN(function, u"Stop & Close m_hStream");
  if (m_hBoard) VHD_CloseBoardHandle(m_hBoard);
  m_hBoard = nullptr;
  if (warn) DC_WARN(function, u"VHD_CloseBoardHandle(m_hStream)");
  if (ULONG status = VHD_OpenBoardHandle(m_nBoardIndex, &m_hBoard, nullptr, 0)) {
    // With both handles null after a failure, a later call does not close a handle that is already
    // closed.
    m_hBoard = nullptr;
    DC_ERROR(function, u"VHD_Openm_hBoard() FAILED uRes = %d (%ws)", status, DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  return S_OK;
}

HRESULT VxCaptureDC::ResetDevice() {
  const HRESULT hr = StreamAndBoardReopen("VxCaptureDC::ResetDevice", true);
  // Clearing the flag makes the loop run its start again on the reopened board. After a failed
  // reopen the DV loop clears it itself, because m_hStream is null.
  if (SUCCEEDED(hr)) m_bStarted = false;
  return hr;
}

// The stored standard goes in as the request and comes back as the one the stream runs, which is
// why RestartIP stores its standard before calling. The lambda lets the helper stop the worker.
HRESULT VxCaptureDC::SetupIPBoard() {
  ULONG standard = m_eVideoStandard;
  const HRESULT hr = DCHelper::SetupIPReceive(m_hBoard, m_ipConfig, &standard, &m_hStream, [this] { StopWorker(); });
  if (hr != S_OK) return hr;
  // The frames carry the format of the standard the stream runs, from the first one on.
  m_eVideoStandard = standard;
  // The -1 is cast back to int inside WorkerFormatSet, so the format lookup gets -1 as its clock
  // and not a divisor of 0 or 1.
  WorkerFormatSet(standard, static_cast<ULONG>(-1), 0);
  AVProps().audProps.nBitsPerSample = 16;
  AVProps().audProps.nSamplesPerSec = 48000;
  return S_OK;
}
