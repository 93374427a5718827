#include "Flash/FlashShell.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Flash/FlashObject.h"
#include "Flash/FlashShellObject.h"
#include "mmsystem.h"
#include "win/utf.h"

namespace {

std::atomic<FlashShellMaker> g_maker{nullptr};

constexpr DWORD kCommandWaitMs = 3000;
constexpr DWORD kStopWaitMs = 2000;
constexpr DWORD kEndSettleMs = 200;
constexpr int kEndPlayingRounds = 3;
constexpr int kNoEnd = 2147483647;
constexpr char16_t kPrefix[] = u"try { __flash__toXML(";
constexpr size_t kPrefixLength = 21;

HRESULT MakeShell(IFlashShell** shell) {
  CComPtr<CComObject<CFlashShell>> object;
  const HRESULT hr = FlashCreateObject(object);
  if (FAILED(hr)) return hr;
  return object->QueryInterface(__uuidof(IFlashShell), reinterpret_cast<void**>(shell)) == S_OK ? S_OK
                                                                                                 : E_NOINTERFACE;
}

// The frames of a video of `duration` (100-ns units) at `step` a frame, rounded to the nearest; no
// more than an int holds. Both are positive; the sum of the rounding is kept clear of overflow.
int FramesOf(int64_t duration, int64_t step) {
  const int64_t frames = duration / step + (duration % step + step / 2) / step;
  return static_cast<int>(std::min<int64_t>(frames, kNoEnd));
}

double TextNumber(BSTR text) { return std::strtod(corvane::win::ToUtf8(text ? text : u"").c_str(), nullptr); }

// The end of a parameter list: the ")" after `open`, skipping quoted runs; npos when the text ends
// first.
size_t ParametersEnd(const std::u16string_view text, size_t open) {
  bool quoted = false;
  for (size_t i = open + 1; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (quoted) {
      if (c == u'\\') {
        ++i;
      } else if (c == u'"') {
        quoted = false;
      }
    } else if (c == u'"') {
      quoted = true;
    } else if (c == u')') {
      return i;
    }
  }
  return std::u16string_view::npos;
}

}  // namespace

HRESULT CreateFlashObject(IFlashShell** shell) {
  if (!shell) return E_POINTER;
  *shell = nullptr;
  const FlashShellMaker maker = g_maker.load();
  return maker ? maker(shell) : MakeShell(shell);
}

void FlashShellMakerSetForTests(FlashShellMaker maker) { g_maker.store(maker); }

// ---- construction ----

CFlashShell::CFlashShell() {
  InitializeCriticalSection(&m_csCommand);
  InitializeCriticalSection(&m_csReturn);
  InitializeCriticalSection(&m_csNotify);
}

CFlashShell::~CFlashShell() {
  m_worker.StopWait();
  if (m_hTickSemaphore) CloseHandle(m_hTickSemaphore);
  if (m_hCommandEvent) CloseHandle(m_hCommandEvent);
  if (m_hDoneEvent) CloseHandle(m_hDoneEvent);
  DeleteCriticalSection(&m_csCommand);
  DeleteCriticalSection(&m_csReturn);
  DeleteCriticalSection(&m_csNotify);
}

HRESULT CFlashShell::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CFlashShell::FinalRelease() {
  {
    ObjectGuard lock(m_csObject);
    Close();
  }
  m_worker.StopWait();
  m_pExternal.Release();
  m_marshaler.Release();
}

// ---- loading and closing (object lock held) ----

// Stops the worker (waiting up to 2000 ms; one still running ends by itself), whose exit lets the
// control, the site and the sound object go.
void CFlashShell::Close() {
  m_worker.Stop(kStopWaitMs);
  if (m_hTickSemaphore) CloseHandle(m_hTickSemaphore);
  m_hTickSemaphore = nullptr;
  m_bTickPending = false;
  m_nState = FSTATE_Closed;
}

HRESULT CFlashShell::Open(BOOL audio) {
  Close();
  if (!m_hCommandEvent) m_hCommandEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!m_hDoneEvent) m_hDoneEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_hTickSemaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  if (!m_hCommandEvent || !m_hDoneEvent || !m_hTickSemaphore) return HRESULT_FROM_WIN32(GetLastError());
  m_nCommand = FCMD_None;
  const HRESULT hr = m_worker.Start(this, m_hCommandEvent, m_hTickSemaphore);
  if (hr != S_OK) return hr;
  m_bAudio = audio != FALSE;
  return PostCommand(FCMD_Load);
}

STDMETHODIMP CFlashShell::CreateFlash(BSTR path, BOOL audio) {
  if (!path) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  m_bsPath = path;
  m_pData = nullptr;
  m_cbData = 0;
  return Open(audio);
}

STDMETHODIMP CFlashShell::CreateFlashFromMemory(const BYTE* data, DWORD size, BOOL audio) {
  if (!data || size < 8) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  m_bsPath.Empty();
  m_pData = data;
  m_cbData = size;
  return Open(audio);
}

// ---- posting commands ----

// A command's arguments live in the shell's members and the worker reads them while it runs. The
// arguments are staged only once the worker is idle, so a command still running after its caller's
// wait ran out never sees the next call's. Pictures are drawn into the shell's own buffer (see
// GetVideo), so such a command never writes into a caller's memory either.
HRESULT CFlashShell::PostCommand(eFlashCommand command, const std::function<void()>& stage) {
  for (;;) {
    EnterCriticalSection(&m_csCommand);
    const int busy = m_nCommand;
    if (busy == FCMD_None) break;
    LeaveCriticalSection(&m_csCommand);
    if (busy != FCMD_Tick) return E_FAIL;
    WaitForSingleObject(m_hDoneEvent, kCommandWaitMs);
  }
  if (stage) stage();
  m_nCommand = command;
  ResetEvent(m_hDoneEvent);
  SetEvent(m_hCommandEvent);
  LeaveCriticalSection(&m_csCommand);
  if (WaitForSingleObject(m_hDoneEvent, kCommandWaitMs) != WAIT_OBJECT_0) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  return m_hrCommand;
}

HRESULT CFlashShell::PostState(eFlashState target) {
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  if (m_nState == target) return S_OK;
  return PostCommand(FCMD_State, [&] { m_eTarget = target; });
}

// ---- IFlashShell ----

STDMETHODIMP CFlashShell::SetMode(DWORD mode, IReferenceClock* clock) {
  if (mode > FMODE_ExternalClock || (clock != nullptr) != (mode == FMODE_ExternalClock)) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  if (m_nState == FSTATE_Paused || m_nState == FSTATE_Running) return VFW_E_WRONG_STATE;
  const HRESULT hr = m_pHost->SetClock(clock, mode == FMODE_NoClock ? nullptr : m_hTickSemaphore);
  if (SUCCEEDED(hr)) m_dwClockMode = mode;
  return hr;
}

STDMETHODIMP CFlashShell::EnableAudio(BOOL enable) {
  ObjectGuard lock(m_csObject);
  const bool on = enable != FALSE;
  if (!m_pHost || m_nState == FSTATE_Closed) {
    m_bAudio = on;
    return S_OK;
  }
  if (m_nState != FSTATE_Stopped) return VFW_E_WRONG_STATE;
  if (on == m_bAudio) return S_OK;
  return PostCommand(FCMD_Audio, [&] { m_bAudio = on; });
}

STDMETHODIMP CFlashShell::Stop() { return PostState(FSTATE_Stopped); }
STDMETHODIMP CFlashShell::Pause() { return PostState(FSTATE_Paused); }
STDMETHODIMP CFlashShell::Run() { return PostState(FSTATE_Running); }

STDMETHODIMP CFlashShell::GetState(int* state) {
  if (!state) return E_POINTER;
  *state = m_nState;
  return S_OK;
}

STDMETHODIMP CFlashShell::SetVideoNotify(DWORD frameEvent, DWORD endEvent) {
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  {
    CAutoCS notify(&m_csNotify);
    m_hEndEvent1 = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(endEvent));
  }
  return m_pHost->SetFrameEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(frameEvent)));
}

// An end target of a window: kept only for a window and a message.
void CFlashShell::EndWindowSet(HWND window, UINT message, HWND* endWindow, UINT* endMessage) {
  CAutoCS notify(&m_csNotify);
  const bool target = IsWindow(window) && message != 0;
  *endWindow = target ? window : nullptr;
  *endMessage = target ? message : 0;
}

STDMETHODIMP CFlashShell::SetVideoNotifyWindow(HWND window, UINT frameMsg, UINT endMsg) {
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  EndWindowSet(window, endMsg, &m_hEndWindow1, &m_uEndMessage1);
  return m_pHost->SetNotifyWindow(window, frameMsg);
}

STDMETHODIMP CFlashShell::SetAudioNotify(DWORD threshold, DWORD readyEvent, DWORD endEvent) {
  ObjectGuard lock(m_csObject);
  if (!m_pAudio) return E_FAIL;
  const HANDLE end = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(endEvent));
  {
    CAutoCS notify(&m_csNotify);
    m_hEndEvent2 = end;
  }
  return m_pAudio->SetReadyEvent(threshold, reinterpret_cast<HANDLE>(static_cast<uintptr_t>(readyEvent)), end);
}

STDMETHODIMP CFlashShell::SetAudioNotifyWindow(DWORD threshold, HWND window, UINT readyMsg, UINT endMsg) {
  ObjectGuard lock(m_csObject);
  if (!m_pAudio) return E_FAIL;
  EndWindowSet(window, endMsg, &m_hEndWindow2, &m_uEndMessage2);
  return m_pAudio->SetReadyWindow(threshold, window, readyMsg, endMsg);
}

STDMETHODIMP CFlashShell::SetKeepPremultiplied(BOOL keep) {
  CComPtr<IFlashHost> host;
  {
    ObjectGuard lock(m_csObject);
    host = m_pHost;
  }
  if (!host) return E_FAIL;
  host->SetKeepPremultiplied(keep);
  return S_OK;
}

// The shell's picture buffer for a picture of `size` bytes: at least the whole view's rows, so
// the site's copy never runs past it. When the caller's layout changes it starts as the caller's
// bytes, so a picture the site does not draw leaves the caller's buffer as it was.
BYTE* CFlashShell::PictureStage(const BYTE* buffer, DWORD size, DWORD format, LONG stride) {
  int width = 0, height = 0;
  m_pHost->GetViewSize(FALSE, &width, &height);
  const size_t rows = static_cast<size_t>(stride < 0 ? -static_cast<int64_t>(stride) : stride) * std::max(height, 0);
  const size_t bytes = std::max<size_t>(size, rows);
  if (m_vPicture.size() != bytes || m_dwPictureFormat != format || m_lPictureStride != stride) {
    m_vPicture.assign(bytes, 0);
    std::memcpy(m_vPicture.data(), buffer, size);
    m_dwPictureFormat = format;
    m_lPictureStride = stride;
  }
  return m_vPicture.data();
}

STDMETHODIMP CFlashShell::GetVideo(BYTE* buffer, DWORD size, DWORD format, LONG stride) {
  if (buffer && (size == 0 || stride == 0)) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  HRESULT hr;
  if (m_dwClockMode == FMODE_NoClock) {
    hr = PostCommand(FCMD_Picture, [&] {
      m_pVideo = buffer ? PictureStage(buffer, size, format, stride) : nullptr;
      m_dwFormat = format;
      m_lStride = stride;
    });
    if (buffer && SUCCEEDED(hr)) std::memcpy(buffer, m_vPicture.data(), size);
  } else {
    hr = m_pHost->GetFrame(buffer, format, stride);
  }
  EndCheck(hr);
  return hr;
}

STDMETHODIMP CFlashShell::GetAudio(BYTE* buffer, DWORD size, DWORD* filled, BOOL partial) {
  if (!buffer || size == 0 || !filled) return E_INVALIDARG;
  *filled = 0;
  ObjectGuard lock(m_csObject);
  if (!m_pAudio) return E_FAIL;
  const HRESULT hr = m_pAudio->Read(buffer, size, filled, partial);
  EndCheck(hr);
  return hr;
}

// ---- IFlashProperties ----

STDMETHODIMP CFlashShell::SetSize(int width, int height) {
  const bool none = width == 0 && height == 0;
  const bool even = width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 &&
                    static_cast<int64_t>(width) * height <= 0x1000000;
  if (!none && !even) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  return PostCommand(FCMD_Size, [&] {
    m_nWidth = width;
    m_nHeight = height;
  });
}

STDMETHODIMP CFlashShell::GetSize(BOOL original, int* width, int* height) {
  if (!width || !height) return E_POINTER;
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  return m_pHost->GetViewSize(original, width, height);
}

STDMETHODIMP CFlashShell::GetFrameDuration(LONGLONG* duration) {
  if (!duration) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  if (m_header.valid && !m_header.IsVideoFile() && m_header.frameRate > 0) {
    *duration = static_cast<LONGLONG>(10000000.0 / m_header.frameRate);
    return S_OK;
  }
  int interval = 0;
  m_pHost->GetFrameInterval(&interval);
  *duration = static_cast<LONGLONG>(interval) * 10000;
  return interval ? S_OK : S_FALSE;
}

STDMETHODIMP CFlashShell::GetAudioMediaType(void** type) {
  if (!type) return E_POINTER;
  ObjectGuard lock(m_csObject);
  if (!m_pAudio) return E_FAIL;
  return m_pAudio->GetMediaType(reinterpret_cast<AM_MEDIA_TYPE**>(type));
}

STDMETHODIMP CFlashShell::GetTotalFrames(int* frames) {
  if (!frames) return E_POINTER;
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  int total = 0;
  if (m_header.valid && !m_header.IsVideoFile()) {
    total = m_header.frameCount;
  } else if (m_header.valid) {
    int interval = 0;
    m_pHost->GetFrameInterval(&interval);
    const int64_t step = static_cast<int64_t>(interval) * 10000;
    if (m_header.duration > 0 && step > 0) total = FramesOf(m_header.duration, step);
  }
  HRESULT hr = S_OK;
  if (total == 0) {
    hr = PostCommand(FCMD_TotalFrames, [&] { m_nTotalFrames = 0; });
    if (SUCCEEDED(hr)) total = m_nTotalFrames;
  }
  *frames = total;
  if (FAILED(hr)) return hr;
  return total ? S_OK : S_FALSE;
}

STDMETHODIMP CFlashShell::SetCurrentFrame(int frame) {
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  return PostCommand(FCMD_Seek, [&] { m_nFrame = frame; });
}

STDMETHODIMP CFlashShell::GetCurrentFrame(int* frame) {
  if (!frame) return E_POINTER;
  ObjectGuard lock(m_csObject);
  if (!m_pHost) return E_FAIL;
  const HRESULT hr = PostCommand(FCMD_Frame, [&] { m_nFrame = 0; });
  if (hr == S_OK || hr == S_FALSE) *frame = hr == S_OK ? m_nFrame : 0;
  return hr;
}

STDMETHODIMP CFlashShell::SetProperty(int code, int value) {
  if (code < FPROP_Loop || code > FPROP_AlignMode) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pFlash) return E_FAIL;
  if (code == FPROP_Loop) value = value ? 1 : 0;
  if (code == FPROP_ScaleMode && value > 10) value = 0;
  if (code == FPROP_AlignMode && value >= 16) value = 0;
  return PostCommand(FCMD_SetProperty, [&] {
    m_nPropertyCode = code;
    m_nPropertyValue = value;
  });
}

STDMETHODIMP CFlashShell::GetProperty(int code, int* value) {
  if (!value) return E_POINTER;
  *value = 0;
  if (code < FPROP_Loop || code > FPROP_AlignMode) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pFlash) return E_FAIL;
  const HRESULT hr = PostCommand(FCMD_GetProperty, [&] { m_nPropertyCode = code; });
  if (hr == S_OK) *value = m_nPropertyValue;
  return hr;
}

STDMETHODIMP CFlashShell::SetVariable(BSTR name, BSTR value) {
  if (!name || !value) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pFlash) return E_FAIL;
  return PostCommand(FCMD_SetVariable, [&] {
    m_bsName = name;
    m_bsValue = value;
  });
}

// Commands 12 and 13: a text in, a text out.
HRESULT CFlashShell::Answered(eFlashCommand command, BSTR name, BSTR* value) {
  ObjectGuard lock(m_csObject);
  if (!m_pFlash) return E_FAIL;
  const HRESULT hr = PostCommand(command, [&] {
    m_bsName = name;
    m_bsValue.Empty();
  });
  if (hr == S_OK) *value = m_bsValue.Detach();
  return hr;
}

STDMETHODIMP CFlashShell::GetVariable(BSTR name, BSTR* value) {
  if (!name) return E_INVALIDARG;
  if (!value) return E_POINTER;
  *value = nullptr;
  return Answered(FCMD_GetVariable, name, value);
}

STDMETHODIMP CFlashShell::CallFunction(BSTR request, BSTR* response) {
  if (!request) return E_INVALIDARG;
  if (!response) return E_POINTER;
  return Answered(FCMD_Call, request, response);
}

STDMETHODIMP CFlashShell::GotoFrame(BSTR target, int frame) {
  if (!target) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pFlash) return E_FAIL;
  return PostCommand(FCMD_GotoFrame, [&] {
    m_bsName = target;
    m_nPropertyValue = frame;
  });
}

STDMETHODIMP CFlashShell::GotoLabel(BSTR target, BSTR label) {
  if (!target || !label) return E_INVALIDARG;
  ObjectGuard lock(m_csObject);
  if (!m_pFlash) return E_FAIL;
  return PostCommand(FCMD_GotoLabel, [&] {
    m_bsName = target;
    m_bsValue = label;
  });
}

STDMETHODIMP CFlashShell::SetExternal(IFlashExternal* callback, BSTR itemId) {
  ObjectGuard lock(m_csObject);
  if (!m_worker.IsFinished()) {
    return PostCommand(FCMD_External, [&] {
      m_pPendingExternal = callback;
      m_bsPendingId = itemId;
    });
  }
  m_pExternal = callback;
  m_bsItemId = itemId;
  return S_OK;
}

STDMETHODIMP CFlashShell::SetReturnValue(BSTR value) {
  CAutoCS lock(&m_csReturn);
  m_bsReturn = value;
  m_bReturnSet = true;
  return S_OK;
}

STDMETHODIMP CFlashShell::SetRate(double rate) {
  ObjectGuard lock(m_csObject);
  m_dblRate = rate;
  return S_OK;
}

STDMETHODIMP CFlashShell::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = m_dblRate;
  return S_OK;
}

// ---- end of clip ----

void CFlashShell::EndDisarm() {
  m_bEndArmed = false;
  m_nPlayingCount = 0;
}

// Whether the movie has ended, for a round in which nothing new was drawn.
bool CFlashShell::EndReached() {
  CComBSTR eof;
  if (SUCCEEDED(m_pFlash->GetVariable(CComBSTR(u"streamEOF"), &eof)) && eof && eof == u"1") return true;
  if (m_bAudio && m_pAudio && m_pAudio->IsAudioCurrent(200)) {
    EndDisarm();
    return false;
  }
  if (!m_bEndArmed) {
    m_dwArmedTime = timeGetTime();
    m_bEndArmed = true;
    return false;
  }
  if (timeGetTime() - m_dwArmedTime < kEndSettleMs) return false;
  VARIANT_BOOL playing = VARIANT_FALSE;
  m_pFlash->IsPlaying(&playing);
  if (!playing) return true;
  if (++m_nPlayingCount < kEndPlayingRounds) {
    m_bEndArmed = false;
    return false;
  }
  return true;
}

void CFlashShell::EndSignal() {
  EndDisarm();
  m_bEndSignalled = true;
  if (m_hEndEvent1) SetEvent(m_hEndEvent1);
  if (m_hEndEvent2) SetEvent(m_hEndEvent2);
  if (m_hEndWindow1) PostMessageW(m_hEndWindow1, m_uEndMessage1, 0, 0);
  if (m_hEndWindow2) PostMessageW(m_hEndWindow2, m_uEndMessage2, 0, 0);
}

void CFlashShell::EndCheck(HRESULT result) {
  CAutoCS lock(&m_csNotify);
  const bool target = m_hEndEvent1 || m_hEndEvent2 || m_hEndWindow1 || m_hEndWindow2;
  if (!m_pFlash || m_bLoop || !target || m_bEndSignalled || m_nState != FSTATE_Running) return;
  if (result == S_OK) {
    EndDisarm();
    return;
  }
  if (EndReached()) EndSignal();
}

// ---- the worker ----

void CFlashShell::OnThreadEvent(int index) {
  if (index < 0) {
    ReleaseObjects();
    return;
  }
  EnterCriticalSection(&m_csCommand);
  const int command = m_nCommand;
  LeaveCriticalSection(&m_csCommand);
  if (command == FCMD_Tick) return;
  if (index == 0) {
    const HRESULT hr = RunCommand(command);
    EnterCriticalSection(&m_csCommand);
    m_hrCommand = hr;
    m_nCommand = FCMD_None;
    SetEvent(m_hDoneEvent);
    const bool tick = m_bTickPending;
    LeaveCriticalSection(&m_csCommand);
    if (!tick) return;
  }
  RenderTick();
}

// One tick of the site's clock: a render step, unless a command is posted (then it runs after it).
void CFlashShell::RenderTick() {
  EnterCriticalSection(&m_csCommand);
  if (m_nCommand >= FCMD_Load && m_nCommand <= FCMD_External) {
    m_bTickPending = true;
    LeaveCriticalSection(&m_csCommand);
    return;
  }
  m_bTickPending = false;
  m_nCommand = FCMD_Tick;
  LeaveCriticalSection(&m_csCommand);
  const HRESULT hr = m_pHost ? m_pHost->RenderFrame() : E_FAIL;
  EndCheck(hr);
  EnterCriticalSection(&m_csCommand);
  m_nCommand = FCMD_None;
  SetEvent(m_hDoneEvent);
  LeaveCriticalSection(&m_csCommand);
}

void CFlashShell::ReleaseObjects() {
  m_pFlash.Release();
  if (m_pHost) m_pHost->DestroyControl();
  m_pHost.Release();
  if (m_pAudio) m_pAudio->DisableCapture();
  m_pAudio.Release();
  m_header.Reset();
}

HRESULT CFlashShell::RunCommand(int command) {
  switch (command) {
    case FCMD_Load: return LoadCommand();
    case FCMD_Size: return m_pHost ? FlashStrictResult(m_pHost->SetViewSize(m_nWidth, m_nHeight)) : E_FAIL;
    case FCMD_State: return ChangeState(m_eTarget);
    case FCMD_Audio: {
      if (!m_pAudio) return E_FAIL;
      if (const HRESULT hr = m_pAudio->EnableCapture(m_bAudio); FAILED(hr)) return hr;
      GiveTickListener(m_bAudio);
      return S_OK;
    }
    case FCMD_TotalFrames: return CountFrames();
    case FCMD_Seek: return Seek();
    case FCMD_Frame: {
      if (!m_pFlash) return E_FAIL;
      LONG frame = 0;
      const HRESULT hr = m_pFlash->get_FrameNum(&frame);
      m_nFrame = frame;
      return hr;
    }
    case FCMD_Picture: return m_pHost ? m_pHost->GetFrame(m_pVideo, m_dwFormat, m_lStride) : E_FAIL;
    case FCMD_SetProperty: return SetControlProperty();
    case FCMD_GetProperty: return GetControlProperty();
    case FCMD_SetVariable: return m_pFlash ? m_pFlash->SetVariable(m_bsName, m_bsValue) : E_FAIL;
    case FCMD_GetVariable: return m_pFlash ? m_pFlash->GetVariable(m_bsName, &m_bsValue) : E_FAIL;
    case FCMD_Call: return m_pFlash ? m_pFlash->CallFunction(m_bsName, &m_bsValue) : E_FAIL;
    case FCMD_GotoFrame: return m_pFlash ? m_pFlash->TGotoFrame(m_bsName, m_nPropertyValue) : E_FAIL;
    case FCMD_GotoLabel: return m_pFlash ? m_pFlash->TGotoLabel(m_bsName, m_bsValue) : E_FAIL;
    case FCMD_External: return InstallExternal();
    default: return E_ABORT;
  }
}

// The sound object's sink as the site's tick listener when the sound is on, else none.
void CFlashShell::GiveTickListener(bool enabled) {
  if (!m_pHost) return;
  CComQIPtr<IFlashAudioPut> put;
  if (enabled && m_pAudio) put = m_pAudio;
  m_pHost->SetTickListener(put);
}

HRESULT CFlashShell::LoadCommand() {
  const HRESULT hr = Load();
  if (FAILED(hr)) {
    ReleaseObjects();
    return hr;
  }
  if (m_bStream && m_pFlash) m_header.ReadPlayerProperties(m_pFlash);
  m_nState = FSTATE_Stopped;
  {
    CAutoCS notify(&m_csNotify);
    EndDisarm();
    m_bEndSignalled = false;
    m_dwArmedTime = 0;
  }
  if (m_pFlash) {
    m_pFlash->Rewind();
    m_pFlash->GotoFrame(0);
    m_pFlash->Stop();
  }
  m_pHost->ResetTimer();
  if (m_bAudio && m_pAudio) {
    m_pAudio->Flush();
    GiveTickListener(true);
  }
  return hr;
}

HRESULT CFlashShell::ChangeState(eFlashState target) {
  if (!m_pHost || !m_pFlash) return E_FAIL;
  if (target == m_nState) return S_OK;
  const eFlashState from = static_cast<eFlashState>(m_nState.load());
  if (target == FSTATE_Stopped) {
    m_pHost->EnableRendering(FALSE);
    m_pFlash->Stop();
    if (m_bAudio && m_pAudio) {
      m_pAudio->SetRunning(FALSE);
      m_pAudio->Flush();
    }
    m_pHost->ResetTimer();
    CAutoCS notify(&m_csNotify);
    EndDisarm();
    m_bEndSignalled = false;
    m_dwArmedTime = 0;
  } else if (target == FSTATE_Paused && from == FSTATE_Running) {
    m_pFlash->Stop();
    m_pHost->EnableRendering(FALSE);
  } else {
    if (from == FSTATE_Stopped && m_bAudio && m_pAudio) m_pAudio->SetRunning(TRUE);
    m_pFlash->Play();
    m_pHost->EnableRendering(TRUE);
  }
  m_nState = target;
  return S_OK;
}

HRESULT CFlashShell::CountFrames() {
  if (!m_pFlash) return E_FAIL;
  if (!m_bStream) {
    LONG frames = 0;
    const HRESULT hr = m_pFlash->get_TotalFrames(&frames);
    m_nTotalFrames = frames;
    return hr;
  }
  CComBSTR duration, rate;
  if (FAILED(m_pFlash->GetVariable(CComBSTR(u"videoProps.duration"), &duration)) || duration.Length() == 0) {
    m_nTotalFrames = kNoEnd;
    return S_OK;
  }
  if (SUCCEEDED(m_pFlash->GetVariable(CComBSTR(u"videoProps.framerate"), &rate)) && rate.Length() > 0)
    m_nTotalFrames = static_cast<int>(std::llround(TextNumber(duration) * TextNumber(rate)));
  return S_OK;
}

HRESULT CFlashShell::Seek() {
  if (!m_pFlash) return E_FAIL;
  if (m_bStream) {
    CComBSTR rate;
    const double fps = SUCCEEDED(m_pFlash->GetVariable(CComBSTR(u"videoProps.framerate"), &rate)) ? TextNumber(rate) : 0;
    if (fps > 0) {
      char request[256];
      std::snprintf(request, sizeof request, "<invoke name=\"setPos\"><arguments><string>%f</string></arguments></invoke>",
                    m_nFrame / fps);
      CComBSTR response;
      if (SUCCEEDED(m_pFlash->CallFunction(CComBSTR(corvane::win::ToUtf16(request).c_str()), &response))) {
        Sleep(100);
        return S_OK;
      }
    }
  }
  const HRESULT hr = m_pFlash->put_FrameNum(m_nFrame);
  if (m_nState == FSTATE_Paused || m_nState == FSTATE_Running) {
    if (m_pAudio) m_pAudio->Flush();
    m_pFlash->Play();
  }
  return hr;
}

HRESULT CFlashShell::SetControlProperty() {
  if (!m_pFlash) return E_FAIL;
  const int value = m_nPropertyValue;
  switch (m_nPropertyCode) {
    case FPROP_Loop: {
      const HRESULT hr = m_pFlash->put_Loop(value ? VARIANT_TRUE : VARIANT_FALSE);
      CAutoCS notify(&m_csNotify);
      m_bLoop = value != 0;
      return hr;
    }
    case FPROP_ScaleMode: return m_pFlash->put_ScaleMode(value);
    case FPROP_BackgroundColor: {
      const HRESULT hr = m_pFlash->put_BackgroundColor(value);
      if (m_pHost) m_pHost->SetBackgroundColor(static_cast<DWORD>(value));
      return hr;
    }
    default: return m_pFlash->put_AlignMode(value);
  }
}

HRESULT CFlashShell::GetControlProperty() {
  if (!m_pFlash) return E_FAIL;
  switch (m_nPropertyCode) {
    case FPROP_Loop: {
      VARIANT_BOOL loop = VARIANT_FALSE;
      const HRESULT hr = m_pFlash->get_Loop(&loop);
      m_nPropertyValue = loop ? 1 : 0;
      return hr;
    }
    case FPROP_ScaleMode: return m_pFlash->get_ScaleMode(&m_nPropertyValue);
    case FPROP_BackgroundColor: {
      LONG colour = 0;
      const HRESULT hr = m_pFlash->get_BackgroundColor(&colour);
      m_nPropertyValue = colour;
      return hr;
    }
    default: return m_pFlash->get_AlignMode(&m_nPropertyValue);
  }
}

// ---- calls out of the movie ----

HRESULT CFlashShell::InstallExternal() {
  if (m_pPendingExternal != m_pExternal) m_pExternal = m_pPendingExternal;
  m_bsItemId = m_bsPendingId;
  if (!m_pHost) return E_FAIL;
  m_pHost->SetScriptHandler(m_pExternal ? static_cast<CFlashExternalCall*>(this) : nullptr);
  return S_OK;
}

STDMETHODIMP CFlashShell::RunScript(BSTR script) {
  if (!script) return E_INVALIDARG;
  const std::u16string_view text(script, SysStringLen(script));
  if (!m_pExternal || text.size() <= kPrefixLength || text.substr(0, kPrefixLength) != kPrefix) return S_OK;
  const size_t open = text.find(u'(', kPrefixLength);
  if (open == std::u16string_view::npos || text.size() - open < 2) return E_INVALIDARG;
  const size_t close = ParametersEnd(text, open);
  if (close == std::u16string_view::npos) return E_INVALIDARG;
  const CComBSTR method(static_cast<int>(open - kPrefixLength), text.data() + kPrefixLength);
  const CComBSTR parameters(static_cast<int>(close - open - 1), text.data() + open + 1);
  {
    CAutoCS lock(&m_csReturn);
    m_bReturnSet = false;
    m_bsReturn.Empty();
  }
  CComPtr<IFlashProperties> self(static_cast<IFlashProperties*>(this));
  m_pExternal->CallExternal(method, parameters, m_bsItemId, self);
  CComBSTR answer;
  bool answered = false;
  {
    CAutoCS lock(&m_csReturn);
    if (m_bReturnSet) {
      m_bReturnSet = false;
      answer.Attach(m_bsReturn.Detach());
      answered = true;
    }
  }
  if (answered && m_pFlash) m_pFlash->SetReturnValue(answer);
  return S_OK;
}
