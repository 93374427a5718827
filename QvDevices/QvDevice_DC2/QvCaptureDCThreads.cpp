// The capture loops, one per board family: each turn keeps the stream running, locks a slot and
// turns it into a frame for the callback (admit the slot, timecode, audio, picture, times, captions,
// deliver).
#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Base/VxPlanes.h"
#include "Base/VxSettings.h"
#include "Base/VxVideoFormat.h"
#include "QvCaptureDC.h"
#include "QvCaptureDCLog.h"
#include "XML/XMLProps.h"
#include "objbase.h"

namespace {

constexpr ULONG kInterfaceProperty = 0x2000005;
constexpr ULONG kSlotsCount = DC_SP_SLOTS_COUNT;
constexpr ULONG kSlotsDropped = DC_SP_SLOTS_DROPPED;
// The loops test for more than this, so the eleventh counted failure without a good extraction in
// between restarts the stream.
constexpr int kAudioFailLimit = 10;
// Also tested with "more than": the twenty-first timeout without a delivered frame resets the
// device.
constexpr int kTimeoutLimit = 20;
constexpr double kAudioHeldLimit = 0.05;  // seconds of HDMI audio held after a frame
constexpr LPCWSTR kLockError = u"DemoTest::RunThread - VHD_LockSlotHandle ERROR";
constexpr LPCWSTR kBufferError = u"DemoTest::RunThread - VHD_GetSlotBuffer ERROR";

// An interlaced picture has to be copied out of the slot, so this decides how FrameMake builds the
// frame.
bool TableInterlaced(const VX_VID_PROPS& props) {
  const LONG interlace = props.eInterlace ? props.eInterlace : VideoFormatInterlace(props.eVideoFormat);
  return interlace == eVxI_Field1First || interlace == eVxI_Field2First;
}

// Guards the frame and ring calls against settings that were never filled in. Eight channels at
// 48000 Hz and 16 bits pass; zero channels or a rate of exactly 800 do not.
bool AudioFormatValid(const VX_AUD_PROPS& props) {
  const LONG bits = props.nBitsPerSample;
  return props.nChannels >= 1 && props.nChannels <= 128 && props.nSamplesPerSec > 800 &&
         (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
}

// The turn's slot, unlocked when the turn ends.
class SlotLock {
 public:
  explicit SlotLock(HANDLE slot) : m_slot(slot) {}
  ~SlotLock() {
    if (m_slot) VHD_UnlockSlotHandle(m_slot);
  }
  // A copy would unlock the same slot a second time when it is destroyed.
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

 private:
  HANDLE m_slot;
};

}  // namespace

// Sets up timer resolution, COM and priority for the worker, then stays in one family's loop until
// that loop ends. The loop's HRESULT becomes the thread's exit code.
DWORD VxCaptureDC::RunThread() {
  // Asks for 1 ms timer resolution, which the short waits in the loops benefit from; it must be
  // matched by timeEndPeriod with the same value.
  timeBeginPeriod(1);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_TEXT_AT(DCLog::kSource, com == S_OK, "hr == ((HRESULT)0L)");
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL);
  HRESULT hr = S_OK;
  switch (Family()) {
    case eDCBoardFamily::DV: hr = RunThread_DV(); break;
    case eDCBoardFamily::IP: hr = RunThread_IP(); break;
    default: hr = RunThread_SDI(); break;
  }
  timeEndPeriod(1);
  // S_FALSE also counts as success and needs its CoUninitialize; a failed CoInitializeEx must not
  // be balanced.
  if (SUCCEEDED(com)) CoUninitialize();
  return static_cast<DWORD>(hr);
}

// Uses the frame callback for errors: the frame is null, the status takes the place of the slot
// count and the text is set. A real frame comes with a null text.
void VxCaptureDC::ErrorCallback(ULONG status, LPCWSTR text) {
  if (pfOnFrame onFrame = OnFrame())
    onFrame(Instance(), nullptr, static_cast<INT>(status), const_cast<char16_t*>(text));
}

bool VxCaptureDC::Deliver(IQvFrame* frame, ULONG slots, LPCSTR function) {
  pfOnFrame onFrame = OnFrame();
  // Having no callback counts as delivered, so capture goes on. Only a failing result from the
  // callback returns false, and the loops then end the worker.
  if (!onFrame || SUCCEEDED(onFrame(Instance(), frame, static_cast<INT>(slots), nullptr))) return true;
  if (Family() == eDCBoardFamily::DV)
    DC_ERROR(function, u"Callback error!");
  else
    DC_ERROR(function, u"m_pfCallback() Callback error!");
  return false;
}

// Makes up to six tries, 2 ms apart and with no wait before the first, so it adds about 10 ms at
// most. If all give zero it only warns, and SlotAudio can still prepare the buffers from the loop.
void VxCaptureDC::PrepareAudioSamples(ULONG standard, ULONG clock) {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread_SDI";
  ULONG samples = 0;
  int attempts = 0;
  for (; attempts < 6 && !samples; ++attempts) {
    if (attempts) DCHelper::TimedWait(2);
    samples = VHD_GetNbSamples(standard, clock, 0, 0);
  }
  if (samples) {
    m_dcAudio.Prepare(samples);
    DC_TRACE(kFunction, u"m_dcAudio INITED. NbOfSamples=%d, nAttempts=%d", samples, attempts);
  } else {
    DC_WARN(kFunction, u"m_dcAudio NOT INIT! NbOfSamples=%d, nAttempts=%d", samples, attempts);
  }
}

// Reopens board and stream for a standard that changed under the running capture, or after too
// many audio failures. The new clock divisor goes back through clock, and the shared format is
// rebuilt before interface and audio are set from it.
HRESULT VxCaptureDC::RestartSDI(int dualLink, ULONG standard, ULONG* clock) {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread_SDI";
  if (HRESULT hr = StreamAndBoardReopen(kFunction, false); FAILED(hr)) return hr;
  const ULONG type = static_cast<ULONG>(DCHelper::RxStreamType(m_nChannel));
  if (ULONG status = VHD_OpenStreamHandle(m_hBoard, type, AudioOff() ? 0x2000002 : 0x2000001, nullptr, &m_hStream, nullptr)) {
    m_hStream = nullptr;
    DC_ERROR(kFunction, u"VHD_OpenStreamHandle(%d, %d) FAILED uRes = %d (%ws)", m_nChannel, type, status,
             DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  VHD_SetStreamProperty(m_hStream, VHD_SDI_SP_VIDEO_STANDARD, standard);
  m_eVideoStandard = standard;
  *clock = 0;
  VHD_GetBoardProperty(m_hBoard, static_cast<ULONG>(DCHelper::RxDivisorProperty(m_nChannel)), clock);
  WorkerFormatSet(standard, *clock, dualLink);
  const VX_VID_PROPS& video = AVProps().vidProps;
  ULONG interface = 0;
  VHD_GetStreamProperty(m_hStream, kInterfaceProperty, &interface);
  // Interface 9 is chosen for class 1 formats wider than 1280 at 50 to 60 frames a second.
  // 1920x1080 at 59.94 meets the size and rate tests; at 29.97, or at 1280x720, the interface read
  // from the stream is written back.
  const bool hd3g = VideoFormatClass(video.eVideoFormat) == 1 && video.nWidth > 1280 && video.dblRate >= 50.0 &&
                    video.dblRate <= 60.0;
  VHD_SetStreamProperty(m_hStream, kInterfaceProperty, hd3g ? 9 : interface);
  PrepareAudioSamples(standard, *clock);
  AVProps().audProps.nBitsPerSample = 16;
  AVProps().audProps.nSamplesPerSec = 48000;
  // A failed start is not returned as an error, which would end the thread. The -1 differs from
  // the standard the stream reports, so the next turn restarts again.
  if (VHD_StartStream(m_hStream)) m_eVideoStandard = static_cast<ULONG>(-1);
  return S_OK;
}

// Takes one slot's audio. The outputs stay zero and null unless extraction succeeds, and the frame
// is still delivered without sound in that case.
void VxCaptureDC::SlotAudio(HANDLE slot, ULONG standard, ULONG clock, int* failures, LONG* bytes, BYTE** audio) {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread";
  *bytes = 0;
  *audio = nullptr;
  // No buffers exist yet, for instance because the sample count was zero at the start. This slot
  // is spent on preparing them, and extraction begins with the next one.
  if (!m_dcAudio.AudioMax()) {
    const ULONG samples = VHD_GetNbSamples(standard, clock, 0, 0);
    if (samples) {
      m_dcAudio.Prepare(samples);
      DC_TRACE(kFunction, u"m_dcAudio INITED in the thread! NbOfSamples=%d", samples);
    } else {
      DC_WARN(kFunction, u"m_dcAudio NOT INIT in the thread!! NbOfSamples=%d", samples);
    }
    return;
  }
  // Runs before each extraction, so sizes from the previous slot do not carry over.
  m_dcAudio.ResetBufferSizes();
  if (ULONG status = VHD_SlotExtractAudio(slot, m_dcAudio.AudioInfo())) {
    // Only this status counts towards a restart; other failures are just logged. A successful
    // extraction sets the count back to zero.
    if (status == DC_STATUS_INCOHERENT_BOARD) ++*failures;
    DC_WARN(kFunction, u"FAILED uRes = %d (%ws) nAudioFailCount=%d", status, DCHelper::ErrorText(status), *failures);
    return;
  }
  m_dcAudio.ExtractAudio(bytes, audio, &AVProps().audProps);
  *failures = 0;
}

// Gets the picture, and for dual link also the second buffer. second is emptied first, so its null
// data tells the caller there is one buffer. The pointers lead into the slot and are for use while
// it is locked.
HRESULT VxCaptureDC::SlotBuffers(HANDLE slot, bool dual, DCHelper::SlotBuffer* first, DCHelper::SlotBuffer* second) {
  BYTE* data = nullptr;
  ULONG size = 0;
  if (ULONG status = VHD_GetSlotBuffer(slot, 0, &data, &size)) {
    DC_ERROR("VxCaptureDC::RunThread", u"VHD_GetSlotBuffer() FAILED uRes = %d (%ws)", status, DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  *first = {data, size};
  *second = {};
  if (!dual) return S_OK;
  if (ULONG status = VHD_GetSlotBuffer(slot, 1, &data, &size)) {
    DC_ERROR("VxCaptureDC::RunThread", u"VHD_GetSlotBuffer(2) FAILED uRes = %d (%ws)", status, DCHelper::ErrorText(status));
    return DCHelper::KitResult(status);
  }
  *second = {data, size};
  return S_OK;
}

// Builds the frame in one of two ways. Without copy, the factory gets the slot's own memory; with
// copy, it makes an unfilled frame and the picture is written into it from the slot. A null result
// means the caller skips this picture.
CComPtr<IQvFrame> VxCaptureDC::FrameMake(HANDLE, bool copy, DCHelper::SlotBuffer first, DCHelper::SlotBuffer second) {
  CComPtr<IQvFrame> frame;
  CComPtr<IUnknown> made;
  VX_AV_PROPS props = AVProps();
  const bool gpu = GpuPipelineIsOn();
  const ULONGLONG pictureBytes = VidPropsVideoSize(&props.vidProps);
  HRESULT hr = E_FAIL;
  if (copy) {
    // The CPU writes the picture next, so the frame is made in system memory even when the GPU
    // pipeline is on, and nothing is spent on filling it first.
    hr = m_pFactory->QvFrameCreateFromMem(&props, 0, 0, 0, &made.p, CComBSTR(u"no_fill=true gpu=false"));
  } else if (first.size >= pictureBytes) {  // the factory reads a whole picture from the slot
    hr = m_pFactory->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(first.data), 0, 0, &made.p,
                                          gpu ? CComBSTR(u"gpu=true") : CComBSTR());
  }
  if (SUCCEEDED(hr) && made) made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
  VX_ASSERT_TEXT_AT(DCLog::kSource, frame, "cpFrame");
  if (!frame || !copy) return frame;
  LONG bytes = 0;
  LONGLONG video = 0;
  frame->QvVideoGetBytes(&bytes, &video);
  // A failed copy leaves the picture incomplete, so the frame is dropped instead of being
  // delivered.
  if (!DCHelper::SEH_CopyFromDC(&props.vidProps, first, second, reinterpret_cast<BYTE*>(video), static_cast<size_t>(bytes),
                                m_eVideoStandard))
    return nullptr;
  if (!gpu) return frame;
  CComPtr<IUnknown> clone;
  // Only the copied path needs this step, since the direct path asks for a GPU frame at creation.
  // If the clone fails, the system memory frame is returned instead.
  m_pFactory->QvFrameClone(frame, &clone.p, eQvC_ForceGPU, eQvCC_Default);
  CComPtr<IQvFrame> gpuFrame;
  if (clone) clone->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&gpuFrame.p));
  VX_ASSERT_TEXT_AT(DCLog::kSource, gpuFrame, "cpFrameGPU");
  return gpuFrame ? gpuFrame : frame;
}

// The slot count returned here serves twice: FrameTimes computes the frame's times from it, and
// the callback receives it with the frame.
ULONG VxCaptureDC::SlotStatistics(const DCHelper::SlotBuffer& buffer) {
  ULONG slots = 0, dropped = 0;
  VHD_GetStreamProperty(m_hStream, kSlotsCount, &slots);
  VHD_GetStreamProperty(m_hStream, kSlotsDropped, &dropped);
  DC_TRACE("VxCaptureDC::RunThread", u"SlotsCount:%d SlotsDropped:%d Video:%08X (%d bytes)", slots, dropped,
           DCLog::Low32(buffer.data), static_cast<int>(buffer.size));
  return slots;
}

void VxCaptureDC::FrameTimes(IQvFrame* frame, VX_TIME* time, ULONG slots, bool* first) {
  const double rate = AVProps().vidProps.dblRate;
  if (rate > 0) {
    // Times are in 100 ns units, counted in slots and not read from a clock. At 25 frames a
    // second, slot 3 runs from 1200000 to 1600000. The end uses the same formula as the next
    // slot's start, so consecutive frames meet without a gap, and missed slots show as a jump.
    time->rtStartTime = std::llround(slots * 10000000.0 / rate);
    time->rtEndTime = std::llround((slots + 1.0) * 10000000.0 / rate);
  }
  // The loop owns this flag and sets it once, so only the first frame of a thread run is marked as
  // a break; a stream restart within the run adds no other.
  if (*first) {
    time->eFFlags = static_cast<eVxFrameFlags>((time->eFFlags & ~0x30) | eQvF_Break);
    *first = false;
  }
  frame->QvTimeSet(time);
  frame->QvAVPropsSet(&AVProps(), nullptr);
}

// With audio off, the frame's audio is cleared explicitly. With audio on but no usable data, the
// frame is left as it was made.
void VxCaptureDC::FrameAudio(IQvFrame* frame, LONG bytes, BYTE* audio) {
  VX_AUD_PROPS& props = AVProps().audProps;
  if (!m_bAudio)
    frame->QvAudioSet(nullptr, 0, 0);
  else if (AudioFormatValid(props) && audio && bytes > 0)
    frame->QvAudioSet(&props, bytes, reinterpret_cast<LONGLONG>(audio));
}

// One turn for the SDI and IP loops. Next means carry on, even when no frame came out; End means
// the loop must return.
VxCaptureDC::eSlotTurn VxCaptureDC::SlotDeliver(const char* function, bool dual, ULONG clock, int* audioFailures,
                                                bool* first) {
  HANDLE slot = nullptr;
  if (ULONG status = VHD_LockSlotHandle(m_hStream, &slot)) {
    // A timeout is only logged. Other lock errors also go to the callback, followed by a short
    // wait so that a lasting error does not spin the loop.
    if (status == DC_STATUS_TIMEOUT) {
      DC_WARN(function, u"VHD_LockSlotHandle() TIMEOUT");
    } else {
      DC_ERROR(function, u"VHD_LockSlotHandle() FAILED uRes = %d (%ws)", status, DCHelper::ErrorText(status));
      ErrorCallback(status, kLockError);
      DCHelper::TimedWait(10);
    }
    return eSlotTurn::Next;
  }
  // Placed right after the lock so that each return below unlocks the slot. The frame is declared
  // later and so released earlier, which keeps the slot locked while the frame may still refer to
  // its memory.
  SlotLock unlock(slot);
  VX_TIME time{};
  if (ExtractTimecode(slot, &time)) TimecodeTrace(time, function);
  LONG audioBytes = 0;
  BYTE* audio = nullptr;
  SlotAudio(slot, m_eVideoStandard, clock, audioFailures, &audioBytes, &audio);
  DCHelper::SlotBuffer buffer, second;
  if (FAILED(SlotBuffers(slot, dual, &buffer, &second))) {
    ErrorCallback(0, kBufferError);
    return eSlotTurn::End;
  }
  // IP pictures always come whole; SDI ones are woven, joined or de-segmented when they need it.
  const bool copy = Family() == eDCBoardFamily::SDI && (TableInterlaced(AVProps().vidProps) || second.data || m_bPsF);
  CComPtr<IQvFrame> frame = FrameMake(slot, copy, buffer, second);
  // Read before the null check, so the counters are also logged for a slot whose frame could not
  // be made.
  const ULONG slots = SlotStatistics(buffer);
  if (!frame) return eSlotTurn::Next;
  FrameTimes(frame, &time, slots, first);
  FrameAudio(frame, audioBytes, audio);
  GetCC_Anc(slot, frame);
  if (Deliver(frame, slots, function)) return eSlotTurn::Next;
  // Drops this thread's reference first, so it no longer holds the frame while FailFromThread
  // runs.
  frame.Release();
  FailFromThread();
  return eSlotTurn::End;
}

// Each turn starts the stream if needed, compares its standard with the stored one, restarts on a
// change and then delivers one slot. The continue statements jump to the IsRunning() test at the
// bottom, so a stop is noticed even without a signal.
HRESULT VxCaptureDC::RunThread_SDI() {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread_SDI";
  int dualLink = 0;
  {
    CComPtr<IVxNode> node;
    // Writing to p takes the pointer without an AddRef, and node releases it at the end of this
    // block. The dual-link setting is read only here, so a later change needs a new thread run.
    node.p = PropsNode().Get();
    if (CoXMLNode* tree = CoXMLNode::FromUnknown(node)) dualLink = PropsIntGet(tree, u"dual-link", 0);
  }
  int audioFailures = 0;
  bool first = true;
  do {
    ULONG turnClock = 0;
    if (!m_bStarted) m_bStarted = Capture_Start_I(&AVProps(), dualLink) == S_OK;
    if (!m_hStream) {
      m_bStarted = false;
      DCHelper::TimedWait(10);
      continue;
    }
    ULONG standard = kNoStandard;
    // A non-zero return is a failed read. Either that or an unknown standard means there is
    // nothing to capture yet, so the turn ends before the comparison below could trigger a
    // restart.
    if (VHD_GetStreamProperty(m_hStream, VHD_SDI_SP_VIDEO_STANDARD, &standard) || standard == kNoStandard) {
      DCHelper::TimedWait(10);
      continue;
    }
    if (standard != m_eVideoStandard || audioFailures > kAudioFailLimit) {
      if (FAILED(RestartSDI(dualLink, standard, &turnClock))) {
        FailFromThread();
        return E_FAIL;
      }
      audioFailures = 0;
    }
    if (SlotDeliver(kFunction, dualLink != 0, turnClock, &audioFailures, &first) == eSlotTurn::End) return S_OK;
  } while (m_thread.IsRunning());
  return S_OK;
}

void VxCaptureDC::TimecodeTrace(const VX_TIME& time, const char* function) {
  const VX_TIMECODE& tc = time.tcFrame;
  DC_TRACE(function, u"ExtractTimecode() OK TC = %02d:%02d:%02d%ws%02d", tc.nHours, tc.nMinutes, tc.nSeconds,
           (tc.eTCFlags & eVxTCF_DropFrame) ? u";" : u":", tc.nFrames);
}

// Puts the slot's PCM into the ring, from which FrameAudioDV takes what each frame needs. Slots
// and frames need not hold the same number of samples, so the ring evens them out.
void VxCaptureDC::SlotAudioDV(HANDLE slot) {
  const VX_AUD_PROPS& props = AVProps().audProps;
  if (props.nChannels <= 0) return;
  ULONG present = 0, sampling = 0, flags = 0;
  VHD_GetSlotDvAudioInfo(slot, &present, &sampling, &flags);
  if (!present || !(sampling & 0x7) || (flags & 0x2)) return;
  // One bit per channel, limited to the first eight: 2 channels give 0x3 and 8 give 0xFF. The
  // limit of 31 keeps the shift within 32 bits for larger counts.
  const ULONG mask = ((1u << std::min<LONG>(props.nChannels, 31)) - 1) & 0xFF;
  ULONG size = 0;
  // Called with no buffer to learn the size; the second call fills a buffer of that size.
  VHD_SlotExtractDvPCMAudio(slot, 0, mask, nullptr, &size);
  if (!size) return;
  std::vector<BYTE> pcm(size);
  if (ULONG status = VHD_SlotExtractDvPCMAudio(slot, 0, mask, pcm.data(), &size)) {
    DC_ERROR("VxCaptureDC::RunThread_DV", u"Cannot get PCM audio slot buffer. Result = 0x%08X (%s)", status,
             DCHelper::ErrorText(status));
    return;
  }
  VxAudioBuffer2& ring = m_dcAudio.Ring();
  CAutoCS lock(&ring.m_cs);
  ring.PutAudio(&props, pcm.data(), static_cast<LONG>(size));
}

void VxCaptureDC::FrameAudioDV(IQvFrame* frame, const VX_TIME& time) {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread_DV";
  VX_AUD_PROPS& props = AVProps().audProps;
  if (!m_bAudio) {
    frame->QvAudioSet(nullptr, 0, 0);
    return;
  }
  VxAudioBuffer2& ring = m_dcAudio.Ring();
  CAutoCS lock(&ring.m_cs);
  if (AudioFormatValid(props) && ring.SamplesGet() > 0) {
    // Takes as many samples as the frame lasts: a frame of 400000 units is 40 ms, or 1920 samples
    // at 48 kHz.
    const LONG samples = static_cast<LONG>(ring.TimeToSamples(time.rtEndTime - time.rtStartTime));
    ring.FrameAudioGet(frame, &props, samples, true);
  }
  const double held = ring.AudioBufferDuration() / 10000000.0;  // 100-ns units
  // What remains after the frame took its share is delay. Above 0.05 s, which is 2400 samples at
  // 48 kHz, the whole remainder is removed and not just the excess, so sound cannot drift far
  // behind the picture.
  if (held > kAudioHeldLimit) {
    DC_WARN(kFunction, u"AUDIO BUFFER OVERFLOW - WILL REMOVE (%d sample, %.3f sec)", ring.SamplesGet(), held);
    ring.RemoveAudio(ring.SamplesGet());
  }
}

// Waits up to about ten seconds for the expected mode and a height above 1. It reports no result:
// if no signal comes, the loop goes on and its slot timeouts take over.
void VxCaptureDC::SignalWaitDV() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    DC_TRACE("VxCaptureDC::RunThread_DV", u"Waiting for incoming HDMI/DP signal (%d)", attempt);
    ULONG mode = 0, height = 0;
    VHD_GetStreamProperty(m_hStream, VHD_DV_SP_MODE, &mode);
    if (mode == ExpectedDvMode() && VHD_GetStreamProperty(m_hStream, DC_DV_SP_ACTIVE_HEIGHT, &height) == 0 && height > 1)
      return;
    DCHelper::TimedWait(100);
  }
}

HRESULT VxCaptureDC::RunThread_DV() {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread_DV";
  {
    VxAudioBuffer2& ring = m_dcAudio.Ring();
    CAutoCS lock(&ring.m_cs);
    // Clears samples left from an earlier run, so they are not attached to the first new frames.
    ring.Reset(true);
  }
  int timeouts = 0;
  bool first = true;
  do {
    if (!m_bStarted && Capture_Start_HDMI_DP(&AVProps(), m_nBoardType) == S_OK) {
      m_bStarted = true;
      SignalWaitDV();
    }
    if (!m_hStream) m_bStarted = false;
    if (!m_bStarted) {
      DCHelper::TimedWait(10);
      continue;
    }
    HANDLE slot = nullptr;
    if (ULONG status = VHD_LockSlotHandle(m_hStream, &slot)) {
      if (status == DC_STATUS_TIMEOUT) {
        // The count is raised inside this log call, so removing the line would also disable the
        // reset below.
        DC_WARN(kFunction, u"VHD_LockSlotHandle() TIMEOUT, nTimeoutCount=%d", ++timeouts);
        if (timeouts > kTimeoutLimit) {
          ResetDevice();
          timeouts = 0;
          // When the format was left to detection, the detected one is cleared, so the next start
          // can find a signal that came back in another format.
          if (m_eRequested == eVxVF_Custom) AVProps().vidProps = VX_VID_PROPS{};
        }
      } else {
        DC_ERROR(kFunction, u"VHD_LockSlotHandle() FAILED uRes = %d (%ws)", status, DCHelper::ErrorText(status));
        ErrorCallback(status, kLockError);
        DCHelper::TimedWait(10);
      }
      continue;
    }
    SlotLock unlock(slot);
    VX_TIME time{};
    ExtractTimecode(slot, &time);
    SlotAudioDV(slot);
    DCHelper::SlotBuffer buffer, none;
    if (FAILED(SlotBuffers(slot, false, &buffer, &none))) {
      ErrorCallback(0, kBufferError);
      return S_OK;
    }
    const ULONG slots = SlotStatistics(buffer);
    // Being interlaced is the only reason to copy here; the DV loop has no second buffer and does
    // not look at m_bPsF.
    CComPtr<IQvFrame> frame = FrameMake(slot, TableInterlaced(AVProps().vidProps), buffer, none);
    if (!frame) continue;
    FrameTimes(frame, &time, slots, &first);
    FrameAudioDV(frame, time);
    if (!Deliver(frame, slots, kFunction)) {
      frame.Release();
      FailFromThread();
      return S_OK;
    }
    // Reached only after a delivery, so turns that yield no frame do not clear the timeout count.
    timeouts = 0;
  } while (m_thread.IsRunning());
  return S_OK;
}

HRESULT VxCaptureDC::RestartIP(ULONG standard) {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread_IP";
  if (HRESULT hr = StreamAndBoardReopen(kFunction, false); FAILED(hr)) return hr;
  // The set-up opens and starts the stream with the standard: no second stream into the handle.
  m_eVideoStandard = standard;
  if (HRESULT hr = SetupIPBoard(); hr != S_OK) {
    // No standard is running after a failed set-up, and -1 keeps the stored value from matching
    // the one detected.
    m_eVideoStandard = static_cast<ULONG>(-1);
    return m_thread.IsRunning() ? hr : S_OK;  // a failed stream start has stopped the worker already
  }
  return S_OK;
}

// Tests IsRunning() before the first set-up and again after it, because the set-up itself can stop
// the worker. Otherwise a turn follows the SDI loop, with the standard detected from the IP
// stream.
HRESULT VxCaptureDC::RunThread_IP() {
  static constexpr const char* kFunction = "VxCaptureDC::RunThread_IP";
  int audioFailures = 0;
  bool first = true;
  while (m_thread.IsRunning()) {
    if (!m_bStarted) m_bStarted = SetupIPBoard() == S_OK;
    if (!m_thread.IsRunning()) break;  // a failed set-up stopped the worker
    if (!m_hStream) {
      m_bStarted = false;
      DCHelper::TimedWait(10);
      continue;
    }
    ULONG standard = kNoStandard;
    if (VHD_ST2110_20_AutoDetect(m_hStream, DC_SP_IP_VIDEO_STANDARD, &standard) || standard == kNoStandard) {
      DCHelper::TimedWait(10);
      continue;
    }
    if (standard != m_eVideoStandard || audioFailures > kAudioFailLimit) {
      if (FAILED(RestartIP(standard))) {
        FailFromThread();
        return E_FAIL;
      }
      audioFailures = 0;
      // RestartIP also returns S_OK when the set-up stopped the worker. Without a stream there is
      // no slot to lock, so control goes back to the loop test.
      if (!m_hStream) continue;
    }
    if (SlotDeliver(kFunction, false, 0, &audioFailures, &first) == eSlotTurn::End) return S_OK;
  }
  return S_OK;
}
