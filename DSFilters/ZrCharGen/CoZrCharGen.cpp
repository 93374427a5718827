// The generator object's construction, start, stop and release.
#include "CoZrCharGen.h"

#include <memory>

#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "Flash/FlashShell.h"
#include "Items/CGItem.h"
#include "gdiplus.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
// How long the release waits for each of its threads before it reports the thread as stuck.
constexpr DWORD kThreadStopMs = 5000;
// How long the construction waits for the Flash control's preload.
constexpr DWORD kEmptySWFWaitMs = 3000;

}  // namespace

CCoCharGen::CCoCharGen() {
  InitializeCriticalSection(&m_csFilter);
  Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&m_nGdiplusToken, &input, nullptr);
}

CCoCharGen::~CCoCharGen() {
  for (HANDLE& event : m_hFrameEvents)
    if (event) CloseHandle(event);
  if (m_hOverlayReady) CloseHandle(m_hOverlayReady);
  DeleteCriticalSection(&m_csFilter);
  if (m_nGdiplusToken) Gdiplus::GdiplusShutdown(m_nGdiplusToken);
}

HRESULT CCoCharGen::FinalConstruct() {
  DefaultsWrite();
  PropsLoadFromRegistry(m_settings, true);
  SettingsRead();
  for (HANDLE& event : m_hFrameEvents) {
    // Manual reset and initially unset: once OnStop sets an event, it stays set and releases every
    // waiter until it is reset.
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event) return HResultFromLastError();
  }
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::FinalConstruct", u"CCoCharGen::FinalConstruct\n");
  // Aggregating the free-threaded marshaler lets other apartments of the process call the object
  // directly, without a proxy, so calls can arrive on several threads at once.
  if (const HRESULT hr = CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_pFreeThreadedMarshaler.p); FAILED(hr))
    return hr;
  if (const HRESULT hr = PinsCreate(this); FAILED(hr)) return hr;
  if (const HRESULT hr = m_taskThread.StartThread(this); FAILED(hr)) return hr;
  if (m_nCheckPeriodSec > 0)
    if (const HRESULT hr = m_checkThread.StartThread(this, kCheckThreadIndex); FAILED(hr)) return hr;
  try {
    m_pImageCache = std::make_unique<CImageCache>();
  } catch (HRESULT hr) {
    return hr;
  }
  // The preload's result is not looked at, so a missing movie does not fail the creation.
  if (m_settings.Bool(u"Flash.preload", false)) InitEmptySWF();
  QvFactory_Get();  // the process-wide frame factory exists from now on
  return S_OK;
}

// Stops in two steps: a wait of up to 5000 ms and, only when that times out, a logged wait without
// limit.
template <class Thread>
void CCoCharGen::WorkerStop(Thread& thread, const char16_t* name) {
  if (thread.StopThread(kThreadStopMs, true) != HRESULT_FROM_WIN32(ERROR_TIMEOUT)) return;
  // A thread cannot be ended from outside here: freeing the object under it would be worse than
  // waiting for it.
  VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::FinalRelease",
              u"###Err### CCoCharGen::FinalRelease() - %ls thread still runs after %u ms, waiting for it\n", name,
              kThreadStopMs);
  thread.StopThread(INFINITE, false);
}

// ATL also runs this after a failed FinalConstruct, so the steps must cope with threads, pins or a
// cache that were never made. The workers stop before the overlay, items and cache go, since a
// running one could still use them.
void CCoCharGen::FinalRelease() {
  DestroyMsgWindow();  // first: no event is fired once the release began
  CallbacksRelease();
  SetState(State_Stopped, 0);
  WorkerStop(m_taskThread, u"task");
  WorkerStop(m_checkThread, u"check");
  WorkerStop(m_overlayThread, u"overlay");
  m_pOverlay.Release();
  m_pEmptySWF.Release();
  DeleteThreadsJoin();
  ItemsRelease();
  m_pImageCache.reset();  // its end deletes the downloads
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::FinalRelease", u"CCoCharGen::FinalRelease\n");
  PinsDestroy();
  m_pFreeThreadedMarshaler.Release();
}

namespace {

// One preload on a pool thread; the work item and the waiting constructor share it, so a preload
// that outlasts the wait still has its shell and event.
struct EmptySWFLoad {
  CComPtr<IFlashShell> shell;
  const BYTE* data = nullptr;
  DWORD size = 0;
  HANDLE done = nullptr;
  // Runs when the last holder lets go, so a SetEvent after the waiter gave up still finds an open
  // handle.
  ~EmptySWFLoad() {
    if (done) CloseHandle(done);
  }
};

DWORD WINAPI EmptySWFLoadRun(LPVOID argument) {
  std::unique_ptr<std::shared_ptr<EmptySWFLoad>> load(static_cast<std::shared_ptr<EmptySWFLoad>*>(argument));
  (*load)->shell->CreateFlashFromMemory((*load)->data, (*load)->size, FALSE);
  SetEvent((*load)->done);
  return 0;
}

}  // namespace

HRESULT CCoCharGen::InitEmptySWF() {
  const void* data = nullptr;
  DWORD size = 0;
  if (const HRESULT hr = FlashResourceGet(u"CUSTOM", 360, &data, &size); FAILED(hr))
    return hr == HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND) || hr == HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND)
               ? HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)
               : E_FAIL;
  if (!data || size == 0) return HRESULT_FROM_WIN32(1006);  // ERROR_FILE_INVALID
  auto load = std::make_shared<EmptySWFLoad>();
  // From here on failures return S_OK, as the warm-up is optional; only an unusable resource is
  // reported as an error.
  if (FAILED(CreateFlashObject(&load->shell)) || !load->shell) return S_OK;
  m_pEmptySWF = load->shell;
  load->data = static_cast<const BYTE*>(data);
  load->size = size;
  load->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!load->done) return S_OK;
  // An LPVOID cannot carry a shared_ptr, so a heap copy holds the work item's reference. Once
  // queued it belongs to EmptySWFLoadRun, which frees it; if queuing fails it is deleted here.
  auto* argument = new std::shared_ptr<EmptySWFLoad>(load);
  if (!QueueUserWorkItem(&EmptySWFLoadRun, argument, WT_EXECUTEDEFAULT)) {
    delete argument;
    return S_OK;
  }
  // With a load of 4 s this wait ends at 3 s with a trace, while the work item goes on with its
  // own reference.
  if (WaitForSingleObject(load->done, kEmptySWFWaitMs) == WAIT_TIMEOUT)
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoCharGen::InitEmptySWF",
                u"InitEmptySWF create failed CreateFlashFromMemory_Async = WAIT_TIMEOUT");
  return S_OK;
}

HRESULT CCoCharGen::OnStart() {
  VX_TRACE_AT(kSource, eVxLL_Info, "CCoCharGen::OnStart", u"CCoCharGen::OnStart()\n");
  if (m_settings.Bool(u"OnStart.LoadProps", false)) PropsLoadFromRegistry(m_settings, false);
  SubtitlesAutoLoad();
  EventsEnable(true);
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  for (CCGItem* item : m_mapItems) {
    item->Reinit();
    item->FlashStartReset();
    item->UpdateCallback(this);
  }
  return S_OK;
}

HRESULT CCoCharGen::OnStop() {
  EventsEnable(false);
  // Set before the items lock is taken, so that a thread waiting on one of these events is
  // released first.
  for (HANDLE event : m_hFrameEvents)
    if (event) SetEvent(event);
  std::lock_guard<std::recursive_mutex> lock(m_csItems);
  for (CCGItem* item : m_mapItems) {
    // The call-back is withdrawn before Close, so the item no longer has the generator as its
    // target while it closes.
    item->UpdateCallback(nullptr);
    item->Close(u"OnStop");
  }
  return S_OK;
}

HRESULT CCoCharGen::MixingStart() {
  // Direct mixing is refused inside a graph, and a buffer size of 0 means the format is not usable
  // yet. An automatic interlace request then resolves to progressive; any other is kept.
  if (m_pGraph) return VFW_E_ALREADY_CONNECTED;
  if (CGBufferSize(&m_format) == 0) return VFW_E_INVALID_MEDIA_TYPE;
  m_eInterlace = m_eInterlaceRequested == eCGI_Auto ? eCGI_Progressive : m_eInterlaceRequested;
  if (const HRESULT hr = OnStart(); FAILED(hr)) return hr;
  return SetState(State_Running, 0);
}

HRESULT CCoCharGen::MixingStop() {
  if (m_pGraph) return VFW_E_ALREADY_CONNECTED;
  // OnStop has S_OK as its one result, so nothing is checked here.
  OnStop();
  return SetState(State_Stopped, 0);
}

