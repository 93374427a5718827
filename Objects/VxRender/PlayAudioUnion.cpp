/*
 * Routes each playback call to one of several modules, chosen by device name. PlayAudio and
 * PlayOpen go through SelectDevice, which looks the name up in m_rows and moves
 * m_zActiveModuleIdx; volume, property and buffer calls go to whichever module is active then.
 * m_lock guards the module list, the rows, the two names and the queue of deferred stops. It is
 * not recursive, so module pointers are taken under it and playback calls made after it is
 * released. Those pointers stay valid because modules are only added until the destructor runs.
 */
#include "PlayAudioUnion.h"

#include "Base/VxLog.h"
#include "atlbase.h"

namespace {

constexpr char kSource[] = "Objects\\VxRender\\PlayAudioUnion";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);      // ERROR_NOT_FOUND
constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);  // ERROR_INVALID_INDEX
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);         // ERROR_EMPTY

// A new BSTR copy of the text; out of memory is thrown to the caller.
BSTR BstrCopy(const std::u16string& text) {
  // The length is passed explicitly, so a null character inside the text does not cut the copy
  // short. The caller owns the result.
  BSTR copy = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
  if (!copy) throw E_OUTOFMEMORY;
  return copy;
}

}  // namespace

PlayAudioUnion::PlayAudioUnion(ModuleList modules) {
  // Room for the largest allowed set is taken up front, so later additions do not reallocate the
  // vector.
  m_vecModules.reserve(kMaxModules);
  // The list order fixes the module indexes. A null entry is refused by AddModule and skipped, so
  // the modules after it move up by one.
  for (auto& [module, name] : modules) AddModule(std::move(module), name.c_str());
}

PlayAudioUnion::~PlayAudioUnion() {
  // Must come before the modules are reset: it stops the queued modules and the active one through
  // their pointers.
  PlayStop(true);
  for (Module& m : m_vecModules) m.play.reset();
}

INT PlayAudioUnion::AddModule(std::unique_ptr<IPlayAudio>&& module, LPCWSTR moduleName) {
  if (!VX_CHECK_TEXT_AT(kSource, module != nullptr, "_upModule")) return -1;
  IPlayAudio* reader = module.get();
  const auto nameAt = [reader](INT i, BSTR* name) { return reader->PlayDeviceGetByIndex(i, name); };
  // The device list is read before m_lock is taken, so a slow enumeration does not hold up calls
  // on the modules already present.
  AudioDeviceRows::Rows devices = AudioDeviceRows::Read(reader->PlayDeviceGetCount(), nameAt, moduleName);
  std::lock_guard lock(m_lock);
  // With 62 modules the test is 63 < 64 and the new one becomes the 63rd; the next call tests 64 <
  // 64 and fails. The pointer has not been moved yet, which is why a refused module stays with the
  // caller.
  if (!VX_CHECK_TEXT_AT(kSource, m_vecModules.size() + 1 < kMaxModules, "m_vecModules.size() + 1 < (64)")) return -1;
  m_vecModules.push_back({std::move(module)});
  // Module and rows are added under one lock, in the same order, so a row's module index matches
  // the position in m_vecModules.
  m_rows.Add(std::move(devices));
  return static_cast<INT>(m_vecModules.size());
}

size_t PlayAudioUnion::SelectDevice(LPCWSTR name, std::u16string* internal, bool deferStop) {
  const std::u16string requested = name ? name : u"";
  size_t displaced = kNone;
  size_t result = kNone;
  {
    std::lock_guard lock(m_lock);
    const size_t active = m_zActiveModuleIdx.load();
    // An empty name keeps the active module if there is one. A repeated name skips the lookup, and
    // that includes a name not found last time: the active index is then kNone and is returned
    // again.
    if ((requested.empty() && active < m_vecModules.size()) || requested == m_requested) {
      result = active;
    } else if ((result = m_rows.Find(requested, &m_internal)) != kNone) {
      VX_TRACE_AT(kSource, 2, "PlayAudioUnion::_SelectDevice", u"(%ws) Module:%zd->%zd Internal:%ws",
                  requested.c_str(), static_cast<ptrdiff_t>(-1), static_cast<ptrdiff_t>(result), m_internal.c_str());
    }
    // The name is remembered even when the lookup failed, since PlayDeviceGet and the next call
    // compare against it.
    m_requested = requested;
    if (internal) *internal = m_internal;
    // An unknown name also displaces the active module: the index becomes kNone and the module
    // that was playing gets stopped.
    if (result != active) displaced = m_zActiveModuleIdx.exchange(result);
    if (displaced < m_vecModules.size() && deferStop) {
      m_deferredStops.push_back(displaced);
      // Clearing the local index keeps the immediate stop below from running for a module that has
      // just been queued.
      displaced = kNone;
    }
  }
  // Runs after the block has released m_lock, because ModuleStop takes the same lock again.
  if (displaced != kNone) ModuleStop(displaced, true);
  return result;
}

void PlayAudioUnion::ModuleStop(size_t index, bool full) {
  IPlayAudio* module = nullptr;
  {
    std::lock_guard lock(m_lock);
    if (index < m_vecModules.size()) module = m_vecModules[index].play.get();
  }
  if (!module) return;
  VX_TRACE_AT(kSource, 2, "PlayAudioUnion::ModuleStop", u"Module stop - %zd", static_cast<ptrdiff_t>(index));
  module->PlayStop(full);
}

void PlayAudioUnion::DeferredStopModules() {
  std::vector<size_t> taken;
  {
    std::lock_guard lock(m_lock);
    // Swapping empties the queue in one step, so a stop queued by another thread meanwhile waits
    // for the next round. Example: PlayOpen moves from module 0 to 1 and back to 0, which queues 0
    // and then 1; here 0 is active and is skipped, and 1 is stopped.
    taken.swap(m_deferredStops);
  }
  // A module that has become the active one again is the output in use: it keeps playing.
  for (size_t index : taken)
    if (index != m_zActiveModuleIdx.load()) ModuleStop(index, true);
}

IPlayAudio* PlayAudioUnion::ActiveModule() {
  std::lock_guard lock(m_lock);
  const size_t active = m_zActiveModuleIdx.load();
  return active < m_vecModules.size() ? m_vecModules[active].play.get() : nullptr;
}

LPCWSTR PlayAudioUnion::NameForModule(LPCWSTR name, const std::u16string& internal) {
  // The result may point into `internal`, so the caller's string has to outlive the module call.
  return name && *name ? internal.c_str() : name;
}

HRESULT PlayAudioUnion::PlayAudio(LPCWSTR name, IUnknown* frame, LONGLONG maxWait, XMLNodePtr props) {
  // Stops left over from PlayOpen are done first, so the displaced module is silent before this
  // frame goes to the new one.
  DeferredStopModules();
  std::u16string internal;
  const size_t index = SelectDevice(name, &internal, false);
  IPlayAudio* module = nullptr;
  {
    std::lock_guard lock(m_lock);
    if (index < m_vecModules.size()) module = m_vecModules[index].play.get();
  }
  if (!module) {
    VX_TRACE_AT(kSource, 4, "PlayAudioUnion::PlayAudio", u"PlayAudioUnion.PlayAudio(name=%ws maxWait=%lld) _SelectDevice hr=%08X",
                name ? name : u"", maxWait, kNotFound);
    return kNotFound;
  }
  return module->PlayAudio(NameForModule(name, internal), frame, maxWait, props);
}

void PlayAudioUnion::PlayStop(bool full) {
  DeferredStopModules();
  const size_t active = m_zActiveModuleIdx.load();
  IPlayAudio* module = ActiveModule();
  if (!module) return;
  VX_TRACE_AT(kSource, 2, "PlayAudioUnion::PlayStop", u"Module stop - %zd", static_cast<ptrdiff_t>(active));
  module->PlayStop(full);
  // A partial stop keeps the selection. A full stop goes back to module 0 with no name, as in a
  // new union.
  if (!full) return;
  std::lock_guard lock(m_lock);
  m_zActiveModuleIdx.store(0);
  m_requested.clear();
  m_internal.clear();
}

HRESULT PlayAudioUnion::PlayOpen(LPCWSTR name, const VX_AUD_PROPS* wanted, XMLNodePtr props) {
  std::u16string internal;
  const size_t index = SelectDevice(name, &internal, true);
  IPlayAudio* module = nullptr;
  {
    std::lock_guard lock(m_lock);
    if (index < m_vecModules.size()) module = m_vecModules[index].play.get();
  }
  if (!module) return kNotFound;
  // The first module opens with its first frame.
  if (index == 0) return S_FALSE;
  VX_TRACE_AT(kSource, 2, "PlayAudioUnion::PlayOpen", u"(%ws) Module open %zd - Internal:%ws",
              name && *name ? internal.c_str() : u"", static_cast<ptrdiff_t>(index), internal.c_str());
  return module->PlayOpen(NameForModule(name, internal), wanted, props);
}

VX_AUD_PROPS PlayAudioUnion::PlayBufferGet(INT* samples) {
  IPlayAudio* module = ActiveModule();
  // Without an active module the format is value-initialised and `samples` is not written.
  return module ? module->PlayBufferGet(samples) : VX_AUD_PROPS{};
}

bool PlayAudioUnion::PlayIsActive() {
  IPlayAudio* module = ActiveModule();
  return module && module->PlayIsActive();
}

INT PlayAudioUnion::PlayDeviceGetCount() {
  std::lock_guard lock(m_lock);
  return static_cast<INT>(m_rows.Count());
}

HRESULT PlayAudioUnion::PlayDeviceGetByIndex(INT index, BSTR* name) {
  std::lock_guard lock(m_lock);
  if (index < 0) return kInvalidIndex;
  const AudioDeviceRows::Row* row = m_rows.At(static_cast<size_t>(index));
  if (!row) return kInvalidIndex;
  // The copy is made under the lock, as the row belongs to m_rows, which AddModule can change. A
  // null `name` just tests the index.
  if (name) *name = BstrCopy(row->listed);
  return S_OK;
}

INT PlayAudioUnion::PlayDeviceGet(BSTR* name) {
  std::lock_guard lock(m_lock);
  const size_t active = m_zActiveModuleIdx.load();
  if (const INT index = m_rows.IndexIn(active, m_requested); index >= 0) {
    if (name) *name = BstrCopy(m_requested);
    return index;
  }
  VX_ASSERT_TEXT_AT(kSource, active >= m_vecModules.size(), "m_zActiveModuleIdx.load() >= m_vecModules.size()");
  return -1;
}

HRESULT PlayAudioUnion::PlayVolumeSet(INT channel, double db) {
  IPlayAudio* module = ActiveModule();
  return module ? module->PlayVolumeSet(channel, db) : kEmpty;
}

double PlayAudioUnion::PlayVolumeGet(INT channel) {
  IPlayAudio* module = ActiveModule();
  // There is no separate error channel, so without a module the code itself comes back as a
  // number, -2147020590, which is far below any real gain.
  return module ? module->PlayVolumeGet(channel) : static_cast<double>(kEmpty);
}

HRESULT PlayAudioUnion::PlayPropsSet(BSTR name, BSTR value) {
  IPlayAudio* module = ActiveModule();
  return module ? module->PlayPropsSet(name, value) : kEmpty;
}

HRESULT PlayAudioUnion::PlayPropsGet(BSTR name, BSTR* value) {
  IPlayAudio* module = ActiveModule();
  return module ? module->PlayPropsGet(name, value) : kEmpty;
}
