// The hand-over of an item's inner object: the item gives its object away (to a transition, or as
// the source it holds while a break plays) and goes on with a fresh object of the same kind, into
// which the old one's saved state is loaded on the thread pool.
#include "Base/VxLog.h"
#include "Base/VxThreads.h"
#include "CoVxItem.h"

namespace {
constexpr char kSource[] = "CoVxItemReload.cpp";
DWORD Address(const void* pointer) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(pointer)); }

DWORD WINAPI ReloadTaskDelete(LPVOID task);
}  // namespace

// Loads the saved state into the item's inner object of the moment.
class CCoVxItem::InnerReloadTask final : public Task<CCoVxItem> {
 public:
  InnerReloadTask(CCoVxItem* item, CComBSTR state) : Task<CCoVxItem>(item), m_bsState(std::move(state)) {}
  ~InnerReloadTask() override { WaitForJob(); }

  void ThreadEntry() override {
    CCoVxItem* item = Owner();
    if (!item) return;
    CComQIPtr<IVxPersist> persist(item->m_qpInnerObj.Get().p);
    if (!VX_CHECK_TEXT_AT(kSource, persist != nullptr, "qpVxPersist")) return;
    const HRESULT hr = persist->PersistLoad(nullptr, m_bsState, nullptr);
    if (FAILED(hr))
      VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxItem::InnerReloadTask::ThreadEntry", u"qpVxPersist(%08X)->PersistLoad()=%08X\n",
                  Address(persist.p), static_cast<DWORD>(hr));
  }
  // Whether the run has ended (it lets go of the item as its last step).
  bool Finished() const { return Owner() == nullptr; }

 private:
  CComBSTR m_bsState;
};

namespace {
DWORD WINAPI ReloadTaskDelete(LPVOID task) {
  delete static_cast<Task<CCoVxItem>*>(task);
  return 0;
}
}  // namespace

// Made and destroyed where the reload task is a complete type.
CCoVxItem::CCoVxItem() : CVxWeakOwner(this, static_cast<IVxContainer_I*>(this)) {}
CCoVxItem::~CCoVxItem() = default;

void CCoVxItem::ReloadTaskDrop_I() {
  std::unique_ptr<InnerReloadTask> task;
  {
    std::lock_guard lock(m_lockReload);
    task.swap(m_pReloadTask);
  }
  if (!task) return;
  // The item's last reference may go with the end of the run, on the run's own thread, which
  // cannot wait for itself: a finished task is deleted on another pool thread then.
  if (task->Finished() && QueueUserWorkItem(ReloadTaskDelete, task.get(), 0)) task.release();
}

void CCoVxItem::ReloadTaskWait_I() {
  std::unique_ptr<InnerReloadTask> task;
  {
    std::lock_guard lock(m_lockReload);
    task.swap(m_pReloadTask);
  }
  task.reset();  // waits for its run
}

HRESULT CCoVxItem::StartTaskRun_I(IVxObject** _ppOldObject) {
  if (!_ppOldObject) return E_POINTER;
  *_ppOldObject = nullptr;
  if (!m_qpInnerObj.Raw()) return E_FAIL;
  if (IsLive()) return S_FALSE;
  // A reload still on its way is waited for first: the object handed out now is saved with the
  // state the last hand-over gave it, not before that arrived.
  ReloadTaskWait_I();
  const CComPtr<IVxObject> old = m_qpInnerObj.Get();
  if (!old) return E_UNEXPECTED;
  *_ppOldObject = old;
  old.p->AddRef();
  const bool playlist = IsPlaylist();
  CComQIPtr<IVxPersist> persist(old.p);
  if (!persist) return E_NOINTERFACE;
  CComBSTR state;
  HRESULT hr = persist->PersistSaveToString(nullptr, &state, nullptr);
  if (FAILED(hr)) return hr;
  m_qpInnerObj.Set(nullptr);
  CComPtr<IVxObject> fresh;
  if (playlist) {
    hr = CoCreateInstance(CLSID_VxPlaylist, nullptr, CLSCTX_ALL, IID_IVxObject, reinterpret_cast<void**>(&fresh));
    if (SUCCEEDED(hr)) m_qpInnerObj.Set(fresh);
    CComQIPtr<IVxContainerItem_I> nested(fresh.p);
    // Held by the item now, through the item's link (the playlist keeps its holder for good), and
    // detached again by the item's close: neither keeps the other alive.
    if (SUCCEEDED(hr)) hr = nested ? nested->ContainerSet(OwnerLinkGet_I(), 0) : E_NOINTERFACE;
    if (SUCCEEDED(hr)) m_bInnerAttached = true;
  } else {
    hr = CCoVxFile::CreateInternal_I(&fresh, m_bMixer ? 1 : 0);
    if (SUCCEEDED(hr)) m_qpInnerObj.Set(fresh);
  }
  if (FAILED(hr)) return hr;
  auto task = std::make_unique<InnerReloadTask>(this, std::move(state));
  task->Start();
  std::unique_ptr<InnerReloadTask> older;
  {
    std::lock_guard lock(m_lockReload);
    older.swap(m_pReloadTask);
    m_pReloadTask = std::move(task);
  }
  older.reset();  // ran already
  InnerInOutReset_I(old);
  return S_OK;
}

void CCoVxItem::InnerInOutReset_I(IUnknown* object) {
  if (!VX_CHECK_TEXT_AT(kSource, object != nullptr, "_pUnk")) return;
  if (CComQIPtr<IVxPlaylist> playlist{object}) {
    LONG index = -1;
    if (SUCCEEDED(playlist->PlaylistPosGet(&index, nullptr, nullptr, nullptr)) && index >= 0) {
      CComPtr<IVxItem> current;
      CComPtr<IUnknown> inner;
      if (SUCCEEDED(playlist->PlaylistGetByIndex(index, nullptr, nullptr, &current)) && current &&
          SUCCEEDED(current->ItemInnerGet(&inner)) && inner)
        InnerInOutReset_I(inner);
    }
  }
  if (CComQIPtr<IVxFile> file{object}) file->FileInOutSet(0, 0);
}
