// How one captured frame reaches a request of the live source: straight from the device on the
// caller's thread, or, in buffered mode, from the input queue that the live-source thread fills
// through the packer. The device get substitutes generated pictures while the signal is gone,
// makes audio-only frames without a device, stamps timecode and inserts the external audio.
#include <cmath>

#include "Base/FrameLocal.h"
#include "Base/VxClock.h"
#include "Base/VxFormatChecks.h"
#include "Base/VxFormatText.h"
#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Base/VxStrUtil.h"
#include "Base/VxText.h"
#include "Base/VxVidPropsNode.h"
#include "Base/VxVideoFormat.h"
#include "CoQvLive.h"
#include "DirectX/VxPropsHelper.h"
#include "XML/XMLProps.h"
#include "win/power.h"

namespace {
// Delivers frames by one of two paths, chosen by whether PackerGet gives a packer. Without one,
// OnSourceFrameGet reaches _SourceFrameGet_Direct on the caller's thread. With one, ThreadPass
// makes the direct get, feeds the packer, and _OnPackerFrame queues the result for _SourceFrameGet
// to take. m_lockList guards the active device, m_csQueue the queue and the hints, and small slim
// locks the log name and the timecode reader. Events and frame releases are kept outside these
// locks where the code can arrange it, because handlers may call back in. Times are in units of
// 100 ns.
constexpr char kSource[] = "Objects\\VxLive\\QvLiveFrames";
constexpr HRESULT kEmpty = HRESULT_FROM_WIN32(ERROR_EMPTY);
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
constexpr HRESULT kTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
// These two codes are how COM reports that the process behind a proxy is gone; ThreadPass answers
// them with Reconnect.
constexpr HRESULT kRpcUnavailable = static_cast<HRESULT>(0x800706BA);
constexpr HRESULT kRpcFailed = static_cast<HRESULT>(0x800706BE);
// 33.3667 ms, one frame at about 29.97 per second; stands in when the input format gives no usable
// period.
constexpr LONGLONG kDefaultPeriod = 333667;
constexpr LONG kBreakClear = 0x30;
// The longest device wait of one pass of the live-source thread: the pass holds the device lock
// shared meanwhile, and a close or reconnect waits for it.
constexpr LONGLONG kThreadGetWait = 10000000;

LPCWSTR Text(const CComBSTR& text) { return text.m_str ? text.m_str : u""; }

// Made as a temporary inside a trace call, where it lives until the call ends. The pointer it
// converts to must not be kept beyond that statement.
struct FrameText {
  WCHAR text[512];
  explicit FrameText(IUnknown* frame) { FrameDescToStr(frame, text); }
  operator LPCWSTR() const { return text; }
};

// The negative depth -32 is a valid value, so code that computes sizes from the depth has to take
// its absolute value first, as ThreadPass does.
bool AudioUsable(const VX_AUD_PROPS& audio) {
  const LONG bits = audio.nBitsPerSample;
  return audio.nChannels >= 1 && audio.nChannels <= 128 && audio.nSamplesPerSec > 800 &&
         (bits == -32 || bits == 16 || bits == 20 || bits == 24 || bits == 32);
}

// Hints are found as substrings in any letter case, so callers can append more of them to a text
// without parsing it.
LONG HintFlags(const std::u16string& hints) {
  LONG flags = 0;
  if (StrContainsNoCase(hints, u"flush_reader")) flags |= eFGT_FlushBuffers;
  if (StrContainsNoCase(hints, u"get_events")) flags |= eFGT_GetEvents;
  return flags;
}

// The frame starts a new run: flags 0x10 and 0x20 cleared, the break bit set.
void BreakMark(IQvFrame* frame) {
  // The time is read, changed and written back whole, so that the start, end and timecode already
  // on the frame survive.
  if (!frame) return;
  VX_TIME time{};
  frame->QvTimeGet(&time);
  time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags & ~kBreakClear) | eQvF_Break);
  frame->QvTimeSet(&time);
}

void DataItemSet(IQvFrame* frame, LPCWSTR name, LONGLONG value) {
  if (frame) frame->QvDataSet(CComBSTR(name), 0, value);
}

// A frame with neither usable video nor audio whose data check succeeds: it only carries an event.
bool EventOnly(IQvFrame* frame) { return frame && FrameIsDataOnly(frame); }
}  // namespace

// A copy of the active device's name: log lines are written on request threads while a
// reselection on another thread replaces the name.
std::u16string CCoQvLive::DeviceNameForLog() {
  AcquireSRWLockShared(&m_lockLogName);
  std::u16string name = m_logName;
  ReleaseSRWLockShared(&m_lockLogName);
  return name;
}

// The name is kept twice: m_actDevice.bsName for the device code, and a copy under its own lock,
// so that DeviceNameForLog works whether or not the caller holds m_lockList.
void CCoQvLive::ActiveNameSet(LPCWSTR name) {
  m_actDevice.bsName = name;
  AcquireSRWLockExclusive(&m_lockLogName);
  m_logName = Text(m_actDevice.bsName);
  ReleaseSRWLockExclusive(&m_lockLogName);
}

void CCoQvLive::SignalEvent(LPCWSTR name, LPCWSTR param) {
  const bool sync = BoolSetting(u"on_event.sync", false);
  Events_OnEvent(u"QvLive", name, param, nullptr, sync);
}

// ---- the input queue ----

size_t CCoQvLive::QueueSizeGet() {
  CAutoCS lock(&m_csQueue);
  return m_deqInput.size();
}

// Reached from _OnPackerFrame, and from ThreadPass when the packer has gone while the thread still
// runs. The packer is looked up before the queue lock is taken, so the two are not nested.
size_t CCoQvLive::_FrameToDeq(IQvFrame* frame) {
  if (XMLParse::PropsIntGet(m_pXMLProps, u"register_object", 1) >= 2) Source_PutFrame(frame, 0);
  const bool buffered = static_cast<bool>(PackerGet());
  // Declared outside the locked block, so that an overflowing frame is released after the queue
  // lock is free.
  CComPtr<IQvFrame> dropped;
  size_t length = 0;
  {
    CAutoCS lock(&m_csQueue);
    m_deqInput.emplace_back(frame);
    INT limit = XMLParse::PropsIntGet(m_pXMLProps, u"input.buffers", 0);
    if (buffered && limit < 1) limit = 1;
    if (limit < 0) limit = 0;  // a negative setting keeps one frame, never an empty queue
    // The queue keeps one frame more than the limit. With "input.buffers" at 3, four frames stay
    // and a fifth pushes out the oldest; at 0 the queue holds one frame, or two with a packer,
    // where the limit is raised to 1.
    if (m_deqInput.size() > static_cast<size_t>(limit) + 1) {
      dropped = m_deqInput.front();
      VX_TRACE_AT(kSource, eVxLL_Warning, "CCoQvLive::_FrameToDeq", u"(%ws) BUF OVERFLOW: %zd/%d Remove:[%ws]",
                  DeviceNameForLog().c_str(), m_deqInput.size(), limit, static_cast<LPCWSTR>(FrameText(dropped)));
      VxStat::StatSet(m_pStatNode.Peek(), u"buffers.overflow", 1);
      m_deqInput.pop_front();
      // The frame now in front no longer follows the one delivered before it. At least two frames
      // were queued here, so one is left to mark.
      BreakMark(m_deqInput.front());
    }
    length = m_deqInput.size();
    VxStat::StatIntSet(m_pStatNode.Peek(), u"buffers.current", static_cast<INT>(length), true);
    VxStat::StatIntSet(m_pStatNode.Peek(), u"buffers.max", limit, true);
    // Set under the queue lock, as is the reset after the last frame is taken; otherwise a reset
    // could wipe out the signal for a frame just added.
    SetEvent(m_hEvent.Get());
  }
  return length;
}

// `self` is the live source passed through the packer as a plain pointer. Timecode and external
// audio are added here because _SourceFrameGet_Direct leaves them out while a packer exists, and
// before queueing, since a request may take the frame as soon as it is in the queue.
INT CCoQvLive::_OnPackerFrame(void* self, IQvFrame* frame, LONGLONG, LPCWSTR) {
  auto* live = static_cast<CCoQvLive*>(self);
  VX_ASSERT_TEXT_AT(kSource, live, "pThis");
  if (!live || !frame) return 0;
  live->_UpdateFrameLTC(frame);
  live->_ExtAudioInsert(frame);
  live->_FrameToDeq(frame);
  return 0;
}

// ---- the live-source thread ----

DWORD CCoQvLive::RunThread() {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_TEXT_AT(kSource, init == S_OK, "hr == S_OK");
  while (m_thread.IsRunning()) {
    WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    // Checked again after the wait, so that a wake that comes with a stop does not start another
    // pass.
    if (!m_thread.IsRunning()) break;
    ThreadPass();
  }
  CoUninitialize();
  return 0;
}

// Does one get and then wakes its own thread again, on failure as well as success, so a single
// wake from _SourceFrameGet keeps the loop going until the thread is stopped. The hints are copied
// under the queue lock because requests replace them there.
void CCoQvLive::ThreadPass() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  std::u16string hints;
  {
    CAutoCS lock(&m_csQueue);
    hints = m_hints;
  }
  const bool reset = BoolSetting(u"reset_buffers", false);
  if (reset) {
    // Removed at once, so one setting gives one flush. `reset` remembers it for the queue, which
    // is emptied further down, after the new frame has arrived.
    XMLParse::PropsRemove(m_pXMLProps, u"reset_buffers");
    hints += u" flush_reader";
  }
  CComPtr<IQvFrame> frame;
  HRESULT hr = _SourceFrameGet_Direct(kThreadGetWait, &frame.p, CComBSTR(hints.c_str()));
  // The direct get has returned and given up its shared device lock, so Reconnect can take that
  // lock exclusively. The pass still ends as failed, and the next one tries the new device.
  if (hr == kRpcUnavailable || hr == kRpcFailed) Reconnect();
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::RunThread",
                u"###Err### CoQvLive::SourceFrameGet(%ws) Cookie:%i64d _SourceFrameGet() FAILED hr=%08X\n",
                DeviceNameForLog().c_str(), m_actDevice.llReaderID, hr);
    // Keeps a device that fails immediately from spinning this time-critical thread.
    Sleep(20);
    m_thread.WakeThread();
    return;
  }
  // Takes over the queued frames so that they are released after the queue lock is gone.
  std::deque<CComPtr<IQvFrame>> dropped;
  {
    CAutoCS lock(&m_csQueue);
    if (reset) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::RunThread", u"CoQvLive::RunThread(%ws) RESET BUFFERS: %d\n",
                  DeviceNameForLog().c_str(), static_cast<INT>(m_deqInput.size()));
      if (!m_deqInput.empty()) {
        VxStat::StatSet(m_pStatNode.Peek(), u"buffers.reset", static_cast<INT>(m_deqInput.size()));
        dropped.swap(m_deqInput);
        // Marked only when queued frames were really discarded; with an empty queue nothing is
        // missing before this frame.
        BreakMark(frame);
      }
    }
  }
  dropped.clear();
  // The local reference keeps the packer alive through the pass even if it is replaced meanwhile.
  if (CComPtr<QvPacker2> packer = PackerGet(); packer && frame) {
    VX_AV_PROPS props{};
    LONG samples = 0;
    BYTE* audio = nullptr;
    FrameInfoGet(&props, frame, &samples, nullptr, &audio);
    if (AudioUsable(props.audProps) && samples > 0 && audio) {
      // The depth is rounded up to whole bytes: 1600 samples of 2 channels at 20 bits give 1600 *
      // 2 * 3 = 9600 bytes, and -32 counts as 4 bytes per sample.
      const DWORD bytes = static_cast<DWORD>(samples) * static_cast<DWORD>(props.audProps.nChannels) *
                          static_cast<DWORD>((std::abs(props.audProps.nBitsPerSample) + 7) / 8);
      packer->Audio_PutEx(100000, &props.audProps, &audio, bytes, true, 0);
    }
    // A frame without valid video hands over its audio alone.
    if (VidPropsIsValid(&props.vidProps, false)) packer->QvPacker_PutVideo(frame, 0.0, 0, 0);
  } else if (frame) {
    // No packer any more: the direct get saw none either, or the packer went away just after it,
    // and the frame is queued as it is.
    _FrameToDeq(frame);
  }
  m_thread.WakeThread();
}

// The device host was lost: the same row is selected again with its parameters. A link is an
// object of this process's choice and is not re-selected.
void CCoQvLive::Reconnect() {
  CRWSynchroLock lock(m_lockList, true);
  if (_wcsicmp(Text(m_actDevice.info.bsNick), u"TsLink") == 0 || m_actDevice.qpDeviceObj.IsEmpty()) return;
  CComPtr<IQvDevice> keep = CurrentDeviceGet();  // alive until the replacement is selected
  // The row and parameters are copied first, so the new selection does not depend on what
  // _ReleaseDevice leaves in m_actDevice.
  const LONG index = m_actDevice.nIndex;
  const CComBSTR param = m_actDevice.bsParam;
  _ReleaseDevice();
  _DeviceSet(eQvDT_Video, index, param);
}

// ---- requests ----

HRESULT CCoQvLive::_SourceFrameGet(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) {
  if (!ppFrame) return E_POINTER;
  *ppFrame = nullptr;
  // Without a packer nothing is queued, and the caller's hints and wait go straight to the direct
  // get. A pending "reset_buffers" is switched off here and becomes a flush hint for this one
  // request.
  if (!PackerGet()) {
    std::u16string hints = bsHints ? bsHints : u"";
    if (BoolSetting(u"reset_buffers", false)) {
      XMLParse::PropsStringSet(m_pXMLProps, u"reset_buffers", u"false", true, false);
      hints += u" flush_reader";
    }
    return _SourceFrameGet_Direct(rtMaxWait, ppFrame, CComBSTR(hints.c_str()));
  }
  if (m_thread.ThreadState() != eVxTS_Running) {
    // The thread is started by the first buffered request. The reset comes before the start, so it
    // can clear an old signal but not one for a frame of the new run.
    ResetEvent(m_hEvent.Get());
    m_thread.StartThread(this);
    m_thread.WakeThread();
  }
  size_t length = 0;
  {
    CAutoCS lock(&m_csQueue);
    // This request does not use the hints itself. The thread reads them on its following passes
    // and goes on using them until another request replaces them.
    m_hints = bsHints ? bsHints : u"";
    length = m_deqInput.size();
  }
  if (length == 0) {
    DWORD result = 0;
    if (rtMaxWait < 1) {
      result = WaitForSingleObject(m_hEvent.Get(), 1000);
    } else {
      LARGE_INTEGER due;
      // A negative due time is relative. For 400000 the timer ends after 40 ms, while the wait
      // itself gives up at 400000 / 10000 + 20 = 60 ms as a backstop. If the event and the timer
      // are both signalled, the lower index wins and the frame is taken.
      due.QuadPart = -rtMaxWait;
      SetWaitableTimer(m_hTimer.Get(), &due, 0, nullptr, nullptr, FALSE);
      const HANDLE handles[2] = {m_hEvent.Get(), m_hTimer.Get()};
      result = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(rtMaxWait / 10000 + 20));
    }
    if (result != WAIT_OBJECT_0) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_SourceFrameGet",
                  u"###Err### CoQvLive::SourceFrameGet(%ws) (BUFFERS) Wait TIMEOUT dwRes=%d\n",
                  DeviceNameForLog().c_str(), static_cast<INT>(result));
      return kTimeout;
    }
  }
  CComPtr<IQvFrame> frame;
  {
    CAutoCS lock(&m_csQueue);
    // The event may be set while the queue is empty: ThreadPass can discard the queue without
    // clearing it, or another request can take the last frame between the wait and this lock.
    if (m_deqInput.empty()) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_SourceFrameGet",
                  u"###Err### CoQvLive::SourceFrameGet(%ws) (BUFFERS) Deq EMPTY !!!\n", DeviceNameForLog().c_str());
      ResetEvent(m_hEvent.Get());
      return kEmpty;
    }
    frame = m_deqInput.front();
    m_deqInput.pop_front();
    if (m_deqInput.empty()) ResetEvent(m_hEvent.Get());
    length = m_deqInput.size();
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_SourceFrameGet",
              u"CoQvLive::SourceFrameGet(%ws) (BUFFERS) OK Deq:%d/%d [%ws]\n", DeviceNameForLog().c_str(),
              static_cast<INT>(length), XMLParse::PropsIntGet(m_pXMLProps, u"input.buffers", 0),
              static_cast<LPCWSTR>(FrameText(frame)));
  *ppFrame = frame.Detach();
  return S_OK;
}

// Expects m_lockList to be held exclusively, as _SourceFrameGet_Direct does, because it writes to
// m_actDevice. S_FALSE means that a reader already exists or that the device is no source; neither
// stops the get.
HRESULT CCoQvLive::_Device_QvSourceInit() {
  VX_ASSERT_TEXT_AT(kSource, m_actDevice.llReaderID == 0, "m_actDevice.llReaderID == 0");
  if (m_actDevice.llReaderID != 0) return S_FALSE;
  CComPtr<IQvDevice> device = CurrentDeviceGet();
  if (!device) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_Device_QvSourceInit", u"QvSourceInit(%ws) NO DEVICES\n",
                DeviceNameForLog().c_str());
    return kEmpty;
  }
  CComQIPtr<IQvSource_I> source(device);
  if (!source) return S_FALSE;
  const HRESULT hr = source->SourceInit(&m_actDevice.llReaderID);
  if (hr == kEmpty) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CCoQvLive::_Device_QvSourceInit", u"QvSourceInit(%ws) ERROR_EMPTY (hr=%08X)\n",
                DeviceNameForLog().c_str(), hr);
    // A device with nothing to give yet is no failure. The flag makes _SourceFrameGet_Direct pass
    // over the device, so its result stays ERROR_EMPTY and audio-only frames can take over.
    m_actDevice.bPendingStart = true;
    return S_OK;
  }
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_Device_QvSourceInit", u"QvSourceInit(%ws) FAILED hr=%08X\n",
                DeviceNameForLog().c_str(), hr);
    return hr;
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_Device_QvSourceInit", u"QvSourceInit(%ws) OK hr=%08X\n",
              DeviceNameForLog().c_str(), hr);
  return hr;
}

// " <device>", the input format and " \n No video signal ": the caption of generated pictures.
void CCoQvLive::NoSignalText(IQvDevice* device, CComBSTR& text) {
  std::u16string caption = u" ";
  caption += DeviceNameForLog();
  if (!VidPropsIsValid(&m_vidInput, false))
    if (CComQIPtr<IQvFormat> format(device); format) {
      VX_VID_PROPS video{};
      LONG index = 0;
      CComBSTR name;
      if (SUCCEEDED(format->FormatVideoGet(eQvT_Input, &video, &index, &name))) m_vidInput = video;
    }
  // A custom format has its size and type spelled out, and only if all three values are set. Other
  // formats use the table row picked by the low byte.
  if (m_vidInput.eVideoFormat == eVxVF_Custom) {
    if (m_vidInput.nWidth && m_vidInput.nHeight && m_vidInput.fccType) {
      WCHAR buffer[256];
      caption += u" \n";
      caption += VidPropsToStr(&m_vidInput, buffer, 256);
    }
  } else if (const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(m_vidInput.eVideoFormat & 0xFF)) {
    caption += u" \n";
    caption += row->pszName;
  }
  caption += u" \n No video signal ";
  text = caption.c_str();
}

// Runs in three stages: open a reader if there is none, get the frame under the shared device
// lock, then finish it with the lock free. `hr` starts as ERROR_EMPTY, so having no device and
// having an empty one lead to the same audio-only fallback.
HRESULT CCoQvLive::_SourceFrameGet_Direct(LONGLONG rtMaxWait, IQvFrame** ppFrameOut, BSTR bsHints) {
  if (!VX_CHECK_TEXT_AT(kSource, ppFrameOut != nullptr, "_ppFrameOut")) return E_POINTER;
  *ppFrameOut = nullptr;
  HRESULT hr = kEmpty;
  bool noReader = false;
  {
    CRWSynchroLock lock(m_lockList, false);
    noReader = m_actDevice.llReaderID == 0;
  }
  if (noReader) {
    // The shared hold is gone: a slim lock does not upgrade.
    CRWSynchroLock lock(m_lockList, true);
    // Tested again, because another request may have opened the reader between the two locks.
    if (m_actDevice.llReaderID == 0 && !m_actDevice.qpDeviceObj.IsEmpty()) {
      const HRESULT init = _Device_QvSourceInit();
      if (FAILED(init)) {
        VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_SourceFrameGet_Direct", u"Device_QvSourceInit() FAILED hr=%08X",
                    init);
        return init;
      }
    }
  }
  CComPtr<IQvFrame> frame;
  INT state = 0;
  bool linked = false;
  bool asked = false;
  {
    // Held through the whole device call, so the device cannot be closed or replaced during it;
    // closing has to wait that long.
    CRWSynchroLock lock(m_lockList, false);
    CComPtr<IQvDevice> device = CurrentDeviceGet();
    linked = lstrcmpW(Text(m_actDevice.info.bsNick), u"TsLink") == 0;
    if (device && !m_actDevice.bPendingStart) {
      asked = true;
      CComBSTR caption;
      NoSignalText(device, caption);
      const std::u16string hints = bsHints ? bsHints : u"";
      LONGLONG reader = m_actDevice.llReaderID;
      // The second turn is for a device that no longer knows the reader: it answers
      // ERROR_NOT_FOUND, and the get is repeated with reader 0. If that fails in the same way, the
      // 0 is stored and the next request opens a reader anew.
      for (int attempt = 0; attempt < 2; ++attempt) {
        frame.Release();
        const LONG flags = HintFlags(hints);
        if (!BoolSetting(u"no_signal.enabled", true)) {
          CComPtr<IVxFrame> got;
          hr = CPullImpl::ReaderCommand(device, &reader, &got, rtMaxWait, flags);
          if (got) got->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
          state = 0;
        } else {
          LONGLONG period = FrameDurationFromProps(&m_vidInput);
          if (!VidPropsIsValid(&m_vidInput, false) || period <= 0) period = kDefaultPeriod;
          LONGLONG msec = XMLParse::PropsIntGet(m_pXMLProps, u"no_signal.max_wait_msec", 160);
          // The wait is the setting plus one frame. At 25 frames per second and the default 160 ms
          // that is 1600000 + 400000, or 200 ms; with a packer it is 450 ms. The caller's
          // rtMaxWait plays no part in this branch.
          if (PackerGet()) msec += 250;
          const LONGLONG wait = msec < 1 && period < 1 ? 1 : msec * 10000 + period;
          CComBSTR picture;
          XMLParse::PropsGetStr(m_pXMLProps, u"no_signal.picture", picture);
          hr = m_noVideo.SourceFrameGetEx_NoVideo(device, &reader, &frame.p, wait, flags, &state, caption, picture, 0,
                                                   BoolSetting(u"no_signal.force_animation", false) ? 1 : 0);
        }
        if (hr != kNotFound) break;
        VX_TRACE_AT(kSource, eVxLL_Warning, "CCoQvLive::_SourceFrameGet_Direct",
                    u"WARNING !!! CoQvLive::SourceFrameGet(%ws) Cookie:%i64d NOT FOUND hr=%08X\n",
                    DeviceNameForLog().c_str(), reader, hr);
        reader = 0;
      }
      // Requests hold the device lock only shared here and may store at the same time, so the
      // 64-bit value is exchanged atomically.
      InterlockedExchange64(&m_actDevice.llReaderID, reader);
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_SourceFrameGet_Direct", u"QvSourceFrameGetEx()=%08X pFrame:%ws", hr,
                  static_cast<LPCWSTR>(FrameText(frame)));
    }
  }
  // Events and counters once the device lock is free: a synchronous handler may call back in.
  if (asked) SignalStateApply(state, frame);
  if (hr == kEmpty) {
    if (BoolSetting(u"ext_audio.enabled", true)) {
      VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_SourceFrameGet_Direct",
                  u"WARNING !!! CoQvLive::SourceFrameGet(%ws) DEVICE EMPTY hr=%08X\n", DeviceNameForLog().c_str(), hr);
      // `frame` must be empty before its address is passed on, or the reference it holds would be
      // lost.
      frame.Release();
      hr = AudioOnlyFrame(&frame.p);
    } else {
      m_nAudioOnly = 0;
    }
  }
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::_SourceFrameGet_Direct",
                u"###Err### CoQvLive::SourceFrameGet(%ws) Cookie:%I64d FAILED hr=%08X\n", DeviceNameForLog().c_str(),
                m_actDevice.llReaderID, hr);
    return hr;
  }
  // A frame from another process is replaced by a local copy so that later steps work on local
  // memory. If the copy can't be made, the original is used on.
  if (frame && !Frame_IsLocalProcess(frame)) {
    CComPtr<IUnknown> local;
    if (IQvFactory* factory = QvFactory_Get(); factory && SUCCEEDED(factory->QvFrameMakeLocal(frame, &local.p, 0)) && local) {
      frame.Release();
      local->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame.p));
    }
  }
  if (!frame) return hr;
  if (linked) Frame_FlagsAdd(frame, eQvF_Live);
  const bool eventOnly = EventOnly(frame);
  // Generated pictures have a state above zero and must not pass for a new input format;
  // event-only frames have no format to compare.
  if (state <= 0 && !eventOnly) FormatChangeCheck(frame);
  // With a packer both steps are left to _OnPackerFrame, so that they are applied once, to the
  // frames that leave it.
  if (!PackerGet()) {
    _UpdateFrameLTC(frame);
    _ExtAudioInsert(frame);
  }
  if (!eventOnly && !m_pStatNode.IsEmpty()) m_statIn.Stat_OnFrame(frame, m_pStatNode, DeviceNameForLog().c_str());
  *ppFrameOut = frame.Detach();
  return hr;
}

// The signal state the substitution reported: flags, counters and the "no_signal" events.
void CCoQvLive::SignalStateApply(INT state, IQvFrame* frame) {
  XMLNodePtr root = m_pXMLProps;
  if (state == eNVS_Started || state == eNVS_SignalBack || state == eNVS_Normal) {
    const bool ok = state != eNVS_Started;
    VxStat::StatValueSet(m_pStatNode.Peek(), u"signal_ok", ok ? u"true" : u"false", true);
    XMLParse::PropsStringSet(root, u"stat::signal_ok", ok ? u"true" : u"false", true, false);
    if (state == eNVS_Started) VxStat::StatSet(m_pStatNode.Peek(), u"no_signal.counts", 1);
    // The two transitions raise an event; the normal state just refreshes the flag.
    if (state != eNVS_Normal) SignalEvent(u"no_signal", ok ? u"false" : u"true");
  }
  bool present = false;
  // Zero or below means a frame of the device itself; above zero the picture was generated, and it
  // gets eQvF_AddedFrame and the opposite "NVSG" value.
  if (frame && state <= 0) {
    DataItemSet(frame, u"NVSG", 1);
    present = true;
  } else if (frame) {
    Frame_FlagsAdd(frame, eQvF_AddedFrame);
    DataItemSet(frame, u"NVSG", -1);
  }
  // This later write decides the value in the statistics node: it is true only if a device frame
  // arrived, so a missing frame counts as no signal.
  VxStat::StatValueSet(m_pStatNode.Peek(), u"signal_ok", present ? u"true" : u"false", true);
  m_nAudioOnly = 0;
}

HRESULT CCoQvLive::AudioOnlyFrame(IQvFrame** out) {
  IQvFactory* factory = QvFactory_Get();
  if (!factory) return E_NOINTERFACE;
  CComPtr<IUnknown> made;
  HRESULT hr = factory->QvFrameCreatePlain(0, &made.p);
  if (FAILED(hr) || !made) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  CComQIPtr<IQvFrame> frame(made);
  if (!frame) return E_NOINTERFACE;
  const LONGLONG step = static_cast<LONGLONG>(XMLParse::PropsIntGet(m_pXMLProps, u"ext_audio.audio_only_msec", 15)) * 10000;
  VX_TIME time{};
  // The run counter gives the times. With the default 15 ms a step is 150000, so the third frame
  // runs from 300000 to 450000. The first frame of a run carries the break flag.
  time.rtStartTime = m_nAudioOnly * step;
  time.rtEndTime = (m_nAudioOnly + 1) * step;
  time.eFFlags = static_cast<eVxFrameFlags>(eQvF_Live | (m_nAudioOnly == 0 ? eQvF_Break : 0));
  frame->QvTimeSet(&time);
  ++m_nAudioOnly;
  // No device sets the pace here, so the timer has to hold the frame back.
  m_rateTimer->WaitFrame(frame, nullptr);
  *out = frame.Detach();
  return S_OK;
}

void CCoQvLive::FormatChangeCheck(IQvFrame* frame) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  // The first valid format raises no event, as there is nothing to compare it with. A frame
  // without valid video also overwrites m_vidInput, after which NoSignalText asks the device
  // again.
  if (VidPropsIsValid(&m_vidInput, false) && !VidPropsEqual(&m_vidInput, &props.vidProps, 0)) {
    const VX_VIDEO_FORMAT_ROW* row = VideoFormatRow(props.vidProps.eVideoFormat & 0xFF);
    SignalEvent(u"format_changed", row ? row->pszEnumName : nullptr);
  }
  m_vidInput = props.vidProps;
}

// Opens the timecode capture on the first frame after "ltc.enabled" is set and drops it on the
// first frame after it is cleared. Pointers change hands under m_lockLTC, while starting and
// stopping happen outside it.
void CCoQvLive::_UpdateFrameLTC(IQvFrame* frame) {
  if (!VX_CHECK_TEXT_AT(kSource, frame != nullptr, "_pQvFrame")) return;
  if (!BoolSetting(u"ltc.enabled", false)) {
    CComPtr<VxCaptureLTC> old;
    AcquireSRWLockExclusive(&m_lockLTC);
    old.Attach(m_pLTCReader.Detach());
    ReleaseSRWLockExclusive(&m_lockLTC);
    if (old) old->CaptureStop(true);
    return;
  }
  AcquireSRWLockShared(&m_lockLTC);
  // The own reference keeps the reader usable if another thread switches the timecode off
  // meanwhile.
  CComPtr<VxCaptureLTC> reader = m_pLTCReader;
  ReleaseSRWLockShared(&m_lockLTC);
  if (!reader) {
    reader = new VxCaptureLTC;
    if (FAILED(reader->CaptureStart(TextSetting(u"ltc.audio_device").c_str()))) {
      // Switches the setting off, so that a device that can't be opened is not tried again for
      // every frame.
      XMLParse::PropsStringSet(m_pXMLProps, u"ltc.enabled", u"false", true, false);
      return;
    }
    // Another thread may have stored its reader since the check above; that one is swapped out and
    // stopped.
    CComPtr<VxCaptureLTC> old;
    AcquireSRWLockExclusive(&m_lockLTC);
    old.Attach(m_pLTCReader.Detach());
    m_pLTCReader = reader;
    ReleaseSRWLockExclusive(&m_lockLTC);
    if (old) old->CaptureStop(true);
  }
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  const double rate = props.vidProps.dblRate;
  // Without a frame rate there is no window to compute, and the frame keeps its timecode.
  if (rate == 0) return;
  // How far the timecode may lie from the frame: 500 ms in sync mode, otherwise half a frame, for
  // example 10000000 / 25 / 2 = 200000, or 20 ms, at 25 frames per second.
  const LONGLONG window =
      BoolSetting(u"ltc.sync", false) ? 5000000 : static_cast<LONGLONG>(std::llround(10000000.0 / std::fabs(rate) / 2));
  VX_TIMECODE timecode{};
  INT rest = 0;
  // Success codes other than S_OK are refused too, and the frame is then left unchanged.
  if (reader->GetLTC(rate, &timecode, window, &rest) != S_OK) return;
  VX_TIME time{};
  frame->QvTimeGet(&time);
  WCHAR when[64];
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::_UpdateFrameLTC",
              u"CoQvLive::SourceFrameGet() - m_pLTCReader->GetLTC() Time:%s LTC:%02d:%02d:%02d:%02d Rest:%d\n",
              RefTimeToStr(time.rtStartTime, when), timecode.nHours, timecode.nMinutes, timecode.nSeconds,
              timecode.nFrames, rest);
  time.tcFrame = timecode;
  frame->QvTimeSet(&time);
}

// Returns how many sets were filled. Each set is held by its own reference, so a slot can be
// remade during the call.
INT CCoQvLive::_ExtAudioInsert(IQvFrame* frame) {
  if (!frame) return 0;
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  const LONGLONG duration = FrameDurationFromProps(&props.vidProps);
  const bool enabled = BoolSetting(u"ext_audio.enabled", true);
  INT count = 0;
  for (INT slot = 0; slot < kExtAudioSlots; ++slot) {
    std::shared_ptr<AudioInserterUnion> set = ExtAudioGet(slot);
    if (!set || !set->CaptureIsOpen()) continue;
    if (!enabled) {
      // Switching the setting off stops the running captures but leaves the sets in their slots.
      set->InserterCaptureStop(true);
      continue;
    }
    WCHAR key[64];
    // Slot 0 uses the plain name and the others add their number, as in
    // "ext_audio.insert_to_channels.3" for slot 3.
    if (slot > 0)
      swprintf(key, 64, u"%ws%wc%d", u"ext_audio.insert_to_channels", u'.', slot);
    else
      swprintf(key, 64, u"%ws", u"ext_audio.insert_to_channels");
    // With bLocked set, the wait is a quarter of the frame: 400000 / 4 = 100000, or 10 ms, at 25
    // frames per second.
    const LONGLONG wait = props.bLocked != 0 ? duration / 4 : -1;
    set->InserterCaptureFillFrame(frame, true, TextSetting(key).c_str(), wait);
    ++count;
  }
  return count;
}

// ---- the request hook ----

void CCoQvLive::FrameEventRaise(IQvFrame* frame) {
  CComPtr<IQvFrameDataCheck> check;
  CComBSTR name, event, param;
  if (SUCCEEDED(frame->QueryInterface(IID_QvFrameDataCheck, reinterpret_cast<void**>(&check.p))) && check &&
      SUCCEEDED(check->DataCheck(reinterpret_cast<LONGLONG>(&name), reinterpret_cast<LONGLONG>(&event),
                                 reinterpret_cast<LONGLONG>(&param))) &&
      event.m_str)
    Events_OnEvent(Text(name), event, param, nullptr, BoolSetting(u"on_event.sync", false));
}

HRESULT CCoQvLive::OnSourceFrameGet(double, LONG, LONGLONG rtMaxWait, IQvFrame** out, BSTR hints, CoXMLNode* hintSet) {
  XMLNodePtr held(hintSet);
  if (!out) return E_POINTER;
  *out = nullptr;
  // ES_CONTINUOUS alone ends any keep-awake request this thread made earlier.
  SetThreadExecutionState(ES_CONTINUOUS);
  // Events are always asked for, whatever the caller's hints, because the loop below is what
  // raises them.
  const CComBSTR request((std::u16string(hints ? hints : u"") + u" get_events").c_str());
  CComPtr<IQvFrame> frame;
  HRESULT hr = S_OK;
  for (;;) {
    frame.Release();
    hr = _SourceFrameGet(rtMaxWait, &frame.p, request);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoQvLive::OnSourceFrameGet",
                  u"###Err### CoQvLive::SourceFrameGet(%ws) Cookie:%i64d _SourceFrameGet() FAILED hr=%08X\n",
                  DeviceNameForLog().c_str(), m_actDevice.llReaderID, hr);
      return hr;
    }
    FrameEventRaise(frame);
    // Frames that only carry an event are consumed here and not returned. Each further turn is a
    // new request with the full wait.
    if (!EventOnly(frame)) break;
  }
  if (!frame) return hr;
  VX_VID_PROPS override{};
  XMLNodePtr root = m_pXMLProps;
  XMLNodePtr read = m_pXMLProps;  // the reader empties its holder
  VidPropsFromNode(read, &override, false);
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  // Written back only if the settings changed at least one value.
  if (VideoPropsMerge(&props.vidProps, &override) > 0) frame->QvAVPropsSet(&props, nullptr);
  if (BoolSetting(u"audio_gain.proc", true)) {
    m_gainClock.TimeSet(0);
    frame->QvAudioGain(nullptr, 0.0, 0.0);
    const LONGLONG reading = m_gainClock.TimeGet();
    WCHAR text[64];
    XMLParse::PropsStringSet(m_pXMLProps, u"stat::1.QvAudioGain_time", RefTimeToStr(reading - m_llGainLast, text), true,
                             false);
    m_llGainLast = reading;
  }
  XMLNodePtr statOut;
  if (root.Peek()->NodeGetByPath(statOut, u"stat_out", true) && !statOut.IsEmpty())
    m_statOut.Stat_OnFrame(frame, statOut, DeviceNameForLog().c_str());
  CComBSTR scte;
  // The text travels on the frame, so the event is raised when that frame is delivered, not when
  // it was captured.
  if (SUCCEEDED(frame->QvStrGet(CComBSTR(u"SCTE-104"), &scte)) && scte.Length() > 0) {
    VX_TIME time{};
    frame->QvTimeGet(&time);
    WCHAR when[64];
    VX_TRACE_AT(kSource, eVxLL_Info, "CCoQvLive::OnSourceFrameGet", u"SCTE-104(%ws) PUT Event:%ws",
                RefTimeToStr(time.rtStartTime, when), Text(scte));
    SignalEvent(u"SCTE-104", scte);
  }
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCoQvLive::OnSourceFrameGet", u"CoQvLive::SourceFrameGet(%ws) Cookie:%I64d OK [%ws]\n",
              DeviceNameForLog().c_str(), m_actDevice.llReaderID, static_cast<LPCWSTR>(FrameText(frame)));
  *out = frame.Detach();
  return hr;
}

// The reported input formats are preferred, and one usable format of the two is enough. Only if
// both fail is a real frame pulled from the source to read its properties.
STDMETHODIMP CCoQvLive::SourceAVPropsGet(VX_AV_PROPS* _pAVProps) {
  if (!_pAVProps) return E_POINTER;
  VX_AV_PROPS current{};
  LONG index = 0;
  CComBSTR name;
  FormatVideoGet(eQvT_Input, &current.vidProps, &index, &name);
  // FormatAudioGet writes over the string pointer, so the first name has to be freed beforehand.
  name.Empty();
  FormatAudioGet(eQvT_Input, &current.audProps, &index, &name);
  if (VidPropsIsValid(&current.vidProps, false) || AudioUsable(current.audProps)) {
    *_pAVProps = current;
    return S_OK;
  }
  CComPtr<IQvFrame> frame;
  if (FAILED(IQvSourceImplAsync::SourceFrameGet(0, &frame.p, nullptr)) || !frame) return kEmpty;
  return frame->QvAVPropsGet(_pAVProps, nullptr);
}

// An installed factory function takes precedence over the choice made from the properties.
HRESULT CCoQvLive::ConverterMake_I(IQvConverter** out) {
  if (m_fnConverterMake) return m_fnConverterMake(out);
  return QvSourceRequest::ConverterChoose(m_pXMLProps, out);
}
