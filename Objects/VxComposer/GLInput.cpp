/*
 * Passes the frames of one video stream from the delivering thread to the draw thread through a
 * single slot, m_cpInputFrame. PutVideo waits for the slot and fills it; UploadFrames_GL takes the
 * frame, splits it into fields at the output's cadence and uploads its picture; GetTexture serves
 * the front field, and NextBuffer_GL drops it and frees the slot after the last one. m_lock guards
 * the slot, the field queue and the pending break, while the events carry waiting, flush, pause
 * and end of stream.
 */
#include <algorithm>
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "GLDrawActive.h"
#include "TypeLib/Quorvel.h"

namespace {
constexpr char kSource[] = "GLInput.cpp";
constexpr HRESULT kTimeout = static_cast<HRESULT>(0x800705B4);  // HRESULT_FROM_WIN32(ERROR_TIMEOUT)

// The events are manual-reset: a wait or an IsSet poll does not consume them, so flush, pause and
// end of stream hold until they are reset explicitly.
HANDLE EventMake(bool set) {
  HANDLE event = CreateEventW(nullptr, TRUE, set ? TRUE : FALSE, nullptr);
  if (!event) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return event;
}

// One frame of the properties' rate in milliseconds (40 without a rate).
DWORD FrameMs(const VX_VID_PROPS& props) {
  // Rounded to whole milliseconds: 25 frames a second give 40, 29.97 give 33.
  return props.dblRate > 0 ? static_cast<DWORD>(std::lround(1000.0 / props.dblRate)) : 40;
}
}  // namespace

// Only the slot-free event starts set, so the first frame can enter before anything was drawn.
GLInput::GLInput()
    : m_hFrameReady(EventMake(false)),
      m_hPause(EventMake(false)),
      m_hSlotFree(EventMake(true)),
      m_hFlush(EventMake(false)),
      m_hEndOfStream(EventMake(false)) {}

GLInput::~GLInput() {
  for (HANDLE event : {m_hFrameReady, m_hPause, m_hSlotFree, m_hFlush, m_hEndOfStream}) CloseHandle(event);
}

bool GLInput::IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// ---- the stream side ----

HRESULT GLInput::PutVideo(IUnknown* frame, LPCWSTR name) {
  if (!frame) return E_POINTER;
  const LPCWSTR shown = name ? name : u"";
  VX_TRACE_AT(kSource, eVxLL_Trace, "GLInput::PutVideo", u"GLInput(%ws)::PutVideo()\n", shown);
  CComQIPtr<IQvFrame> f(frame);
  if (!f) return E_POINTER;
  VX_TIME time{};
  f->QvTimeGet(&time);
  VX_AV_PROPS props{};
  f->QvAVPropsGet(&props, nullptr);
  LONG bytes = 0;
  LONGLONG picture = 0;
  f->QvVideoGetBytes(&bytes, &picture);
  // This comes before the picture check, so a break frame without a picture lifts the flush too.
  if (time.eFFlags & eQvF_Break) {
    VX_TRACE_AT(kSource, eVxLL_Info, "GLInput::PutVideo", u"GLInput(%ws)::PutVideo() - RESET FLUSH\n", shown);
    ResetEvent(m_hFlush);
  }
  if (!picture || bytes <= 0 || !VidPropsIsValid(&props.vidProps, true)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "GLInput::PutVideo", u"GLInput(%ws)::PutVideo() - NO VIDEO - SKIP\n", shown);
    return S_FALSE;
  }
  // Left set, the old end of stream would refuse this frame whenever the slot is busy, and
  // FrameTake_GL would go on reporting the end.
  ResetEvent(m_hEndOfStream);
  // The flush comes first: a flush frees the slot too, and its frames are refused until a break.
  HANDLE waits[3] = {m_hFlush, m_hSlotFree, m_hEndOfStream};
  // A live frame waits one frame's duration at most and is then dropped; other frames wait until
  // the slot is free, a flush or the end of the stream.
  const DWORD got = WaitForMultipleObjects(3, waits, FALSE, (time.eFFlags & eQvF_Live) ? FrameMs(props.vidProps) : INFINITE);
  // Only index 1, the free slot, lets the frame in. A refused frame leaves a gap, which the
  // pending break marks on the next frame split.
  if (got != WAIT_OBJECT_0 + 1) {
    VX_TRACE_AT(kSource, eVxLL_Info, "GLInput::PutVideo", u"GLInput(%ws)::PutVideo() - FLUSHED/TIMEOUT NOW:%d\n", shown,
                static_cast<int>(got));
    std::lock_guard lock(m_lock);
    m_bBreakPending = true;
    return S_FALSE;
  }
  std::lock_guard lock(m_lock);
  VX_ASSERT_TEXT_AT(kSource, !m_cpInputFrame, "!m_cpInputFrame");
  ResetEvent(m_hSlotFree);
  m_cpInputFrame = frame;
  m_name = shown;
  SetEvent(m_hFrameReady);
  VX_TRACE_AT(kSource, eVxLL_Trace, "GLInput::PutVideo",
              m_bFirstFrame ? u"GLInput(%ws)::PutVideo() - FRAME READY\n" : u"GLInput(%ws)::PutVideo() - FIRST FRAME READY\n",
              shown);
  m_bFirstFrame = true;
  return S_OK;
}

void GLInput::Flush() {
  VX_TRACE_AT(kSource, eVxLL_Info, "GLInput::Flush", u"GLInput(%ws)::Flush()\n", m_name.c_str());
  // Set before the slot is freed: of several set events the wait reports the lowest index, so a
  // PutVideo woken by the free slot still sees the flush and refuses its frame.
  SetEvent(m_hFlush);
  {
    std::lock_guard lock(m_lock);
    m_deqFields.clear();
    // The flushed frame becomes the previous one, which GetTexture hands out while no fields are
    // queued.
    if (m_cpInputFrame) m_cpPrevFrame = m_cpInputFrame;
    m_cpInputFrame.Release();
  }
  SetEvent(m_hSlotFree);
  SetEvent(m_hFrameReady);
}

void GLInput::EndOfStream() {
  VX_TRACE_AT(kSource, eVxLL_Info, "GLInput::EndOfStream", u"GLInput(%ws)::EndOfStream()\n", m_name.c_str());
  SetEvent(m_hEndOfStream);
  SetEvent(m_hFrameReady);
}

// Pause matters only to FrameTake_GL, which then answers S_FALSE instead of a timeout when the
// slot is empty; PutVideo is not held by it.
void GLInput::Pause(bool on) {
  VX_TRACE_AT(kSource, eVxLL_Info, "GLInput::Pause", u"GLInput(%ws)::Pause()\n", m_name.c_str());
  if (on) {
    SetEvent(m_hPause);
  } else {
    ResetEvent(m_hPause);
  }
}

void GLInput::BreakPend() {
  std::lock_guard lock(m_lock);
  m_bBreakPending = true;
}

bool GLInput::BreakPending() {
  std::lock_guard lock(m_lock);
  return m_bBreakPending;
}

// ---- the draw side ----

HRESULT GLInput::FrameTake_GL(CComPtr<IUnknown>& frame) {
  // Polls without waiting, flush before end of stream before the rest. The frame handed out also
  // stays in the slot, because its fields are still to be drawn.
  for (;;) {
    const bool flush = IsSet(m_hFlush), ended = IsSet(m_hEndOfStream), paused = IsSet(m_hPause),
               ready = IsSet(m_hFrameReady);
    VX_TRACE_AT(kSource, eVxLL_Trace, "GLInput::UploadFrames_GL",
                u"GLInput(%ws)::UploadFrames_GL() - WaitForMultipleObjects(%d msec) = %d pFrame:%08X\n", m_name.c_str(), 0,
                flush ? 0 : ended ? 1 : paused ? 2 : ready ? 3 : 258,
                static_cast<UINT>(reinterpret_cast<uintptr_t>(m_cpInputFrame.p)));
    if (flush) return E_ABORT;
    if (ended) return S_FALSE;
    if (!paused && !ready) return kTimeout;
    std::lock_guard lock(m_lock);
    // While paused, a held frame is handed out even when its ready event was already reset.
    if (paused && !m_cpInputFrame) return S_FALSE;
    ResetEvent(m_hFrameReady);
    if (m_cpInputFrame) {
      frame = m_cpInputFrame;
      return S_OK;
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, "GLInput::UploadFrames_GL", u"GLInput(%ws)::UploadFrames_GL() - NO FRAME (FLUSH ?)\n",
                m_name.c_str());
  }
}

bool GLInput::FrameSplit_GL(IUnknown* frame, const VX_VID_PROPS& output) {
  CComQIPtr<IQvFrame> f(frame);
  VX_TIME time{};
  f->QvTimeGet(&time);
  VX_AV_PROPS props{};
  f->QvAVPropsGet(&props, nullptr);
  std::lock_guard lock(m_lock);
  // The break is passed to the splitter once, through this frame's time flags.
  if (m_bBreakPending) {
    WCHAR from[64] = {}, to[64] = {}, tc[32] = {};
    VX_TRACE_AT(kSource, eVxLL_Info, "GLInput::UploadFrames_GL",
                u"VxComposerStream(%08X)::PutMedia_I(%ws) SET BREAK In:%ws..%ws (%ws) Flags:%04X (EOS:%d)\n",
                static_cast<UINT>(reinterpret_cast<uintptr_t>(this)), m_name.c_str(), RefTimeToStr(time.rtStartTime, from),
                RefTimeToStr(time.rtEndTime, to), TimecodeToStr(&time.tcFrame, tc), static_cast<UINT>(time.eFFlags),
                IsSet(m_hEndOfStream) ? 1 : 0);
    time.eFFlags = static_cast<eVxFrameFlags>((time.eFFlags | eQvF_Break) & ~0x30);
    m_bBreakPending = false;
  }
  VX_ASSERT_TEXT_AT(kSource, m_deqFields.empty(), "m_deqFields.size() == 0");
  m_deqFields.clear();
  // An interlaced output is drawn field by field: its cadence is the field rate.
  VX_VID_PROPS target = output;
  if (output.eInterlace != eVxI_Progressive && output.eInterlace != eVxI_Default) target.dblRate *= 2;
  m_splitter.CalcFrame_RC_Deq(&time, &props.vidProps, &target, m_deqFields, 0, 1.0);
  if (!m_deqFields.empty()) return true;
  // No field means that the frame has no place in the output's cadence, so the slot is freed at
  // once and UploadFrames_GL looks for the next frame.
  m_cpInputFrame.Release();
  SetEvent(m_hSlotFree);
  return false;
}

void GLInput::PictureUpload_GL(IUnknown* frame, bool mipmap) {
  CComQIPtr<IQvFrame> f(frame);
  VX_AV_PROPS props{};
  f->QvAVPropsGet(&props, nullptr);
  LONG bytes = 0;
  LONGLONG picture = 0;
  f->QvVideoGetBytes(&bytes, &picture);
  if (!picture || bytes <= 0) return;
  // A picture on the Direct3D 11 device: its device and surface stay held while it is uploaded.
  CComPtr<IUnknown> device, surface;
  f->QvObjGet(CComBSTR(u"dxdevice"), &device, FALSE);
  f->QvObjGet(CComBSTR(u"dxsurface"), &surface, FALSE);
  // A repeated picture keeps the textures already in the pool; its fields are queued all the same.
  if (m_same.IsSameFrame(frame, &props, nullptr)) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "GLInput::UploadFrames_GL", u"VxComposerStream(%08X)::PutMedia_I(%ws) SAME VIDEO\n",
                static_cast<UINT>(reinterpret_cast<uintptr_t>(this)), m_name.c_str());
    return;
  }
  const GLenum filter = mipmap ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR;
  if (FAILED(m_pool.InitUpload(&props.vidProps, filter, 1.0f, nullptr))) return;
  if (SUCCEEDED(m_pool.PutImage(&props.vidProps, reinterpret_cast<const void*>(picture), filter, 1.0f))) ++m_nUploads;
}

// A new frame is taken only when the queue is empty, since an upload would replace the textures of
// fields still to be drawn. Splitting before uploading spares the upload of a frame that yields no
// field. S_OK means that fields are queued, even if the upload failed.
HRESULT GLInput::UploadFrames_GL(const VX_VID_PROPS& output, bool mipmap) {
  if (HasFields()) return S_FALSE;
  for (;;) {
    CComPtr<IUnknown> frame;
    const HRESULT hr = FrameTake_GL(frame);
    if (hr != S_OK) return hr;
    if (!FrameSplit_GL(frame, output)) continue;
    PictureUpload_GL(frame, mipmap);
    return S_OK;
  }
}

// True while the frame has another field: for a frame of two fields the first call returns true,
// the second returns false and frees the slot.
bool GLInput::NextBuffer_GL() {
  std::lock_guard lock(m_lock);
  if (!m_deqFields.empty()) m_deqFields.pop_front();
  if (!m_deqFields.empty()) return true;
  if (m_cpInputFrame) {
    VX_TRACE_AT(kSource, eVxLL_Trace, "GLInput::NextBuffer_GL", u"GLInput(%ws)::NextBuffer_GL() - NO FRAMES (SET FREE)\n",
                m_name.c_str());
    m_cpPrevFrame = m_cpInputFrame;
    m_cpInputFrame.Release();
    SetEvent(m_hSlotFree);
  }
  return false;
}

GLTexArray* GLInput::GetTexture(int index, CComPtr<IUnknown>* frame) {
  std::lock_guard lock(m_lock);
  int field = eVxFrc_Frame;
  CComPtr<IUnknown> from = m_cpPrevFrame;
  if (!m_deqFields.empty()) {
    field = m_deqFields.front().nField;
    VX_ASSERT_TEXT_AT(kSource, field >= 0, "nField >= 0");
    VX_ASSERT_TEXT_AT(kSource, m_cpInputFrame, "m_cpInputFrame");
    from = m_cpInputFrame;
  }
  if (frame) *frame = from;
  return m_pool.GetBuffer(index, field);
}

bool GLInput::HasFields() {
  std::lock_guard lock(m_lock);
  return !m_deqFields.empty();
}

void GLInput::Close_GL() {
  VX_TRACE_AT(kSource, eVxLL_Info, "GLInput::Close_GL", u"GLInput(%ws)::Close_GL()\n", m_name.c_str());
  m_pool.Close();
  // Without this, the same frame arriving again would be skipped as a repeat although the pool is
  // now empty.
  m_same.Clear();
}
