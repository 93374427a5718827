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
  BSTR copy = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
  if (!copy) throw E_OUTOFMEMORY;
  return copy;
}

}  // namespace

PlayAudioUnion::PlayAudioUnion(ModuleList modules) {
  m_vecModules.reserve(kMaxModules);
  for (auto& [module, name] : modules) AddModule(std::move(module), name.c_str());
}

PlayAudioUnion::~PlayAudioUnion() {
  PlayStop(true);
  for (Module& m : m_vecModules) m.play.reset();
}

INT PlayAudioUnion::AddModule(std::unique_ptr<IPlayAudio>&& module, LPCWSTR moduleName) {
  if (!VX_CHECK_TEXT_AT(kSource, module != nullptr, "_upModule")) return -1;
  const std::u16string suffix = moduleName && *moduleName ? u" (" + std::u16string(moduleName) + u")" : u"";
  Module entry;
  const INT count = module->PlayDeviceGetCount();
  for (INT i = 0; i < count; ++i) {
    CComBSTR name;
    module->PlayDeviceGetByIndex(i, &name);
    const std::u16string own = name.m_str ? name.m_str : u"";
    entry.devices.push_back({own, own + suffix});
  }
  std::lock_guard lock(m_lock);
  if (!VX_CHECK_TEXT_AT(kSource, m_vecModules.size() + 1 < kMaxModules, "m_vecModules.size() + 1 < (64)")) return -1;
  entry.play = std::move(module);
  m_vecModules.push_back(std::move(entry));
  return static_cast<INT>(m_vecModules.size());
}

size_t PlayAudioUnion::SelectDevice(LPCWSTR name, std::u16string* internal, bool deferStop) {
  const std::u16string requested = name ? name : u"";
  size_t displaced = kNone;
  size_t result = kNone;
  {
    std::lock_guard lock(m_lock);
    const size_t active = m_zActiveModuleIdx.load();
    if ((requested.empty() && active < m_vecModules.size()) || requested == m_requested) {
      result = active;
    } else {
      for (size_t m = 0; m < m_vecModules.size() && result == kNone; ++m)
        for (const Device& d : m_vecModules[m].devices)
          if (d.published == requested) {
            m_internal = d.internal;
            result = m;
            VX_TRACE_AT(kSource, 2, "PlayAudioUnion::_SelectDevice", u"(%ws) Module:%zd->%zd Internal:%ws",
                        requested.c_str(), static_cast<ptrdiff_t>(-1), static_cast<ptrdiff_t>(m), m_internal.c_str());
            break;
          }
    }
    m_requested = requested;
    if (internal) *internal = m_internal;
    if (result != active) displaced = m_zActiveModuleIdx.exchange(result);
    if (displaced < m_vecModules.size() && deferStop) {
      m_deferredStops.push_back(displaced);
      displaced = kNone;
    }
  }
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
  return name && *name ? internal.c_str() : name;
}

HRESULT PlayAudioUnion::PlayAudio(LPCWSTR name, IUnknown* frame, LONGLONG maxWait, XMLNodePtr props) {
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
  return module ? module->PlayBufferGet(samples) : VX_AUD_PROPS{};
}

bool PlayAudioUnion::PlayIsActive() {
  IPlayAudio* module = ActiveModule();
  return module && module->PlayIsActive();
}

INT PlayAudioUnion::PlayDeviceGetCount() {
  std::lock_guard lock(m_lock);
  size_t count = 0;
  for (const Module& m : m_vecModules) count += m.devices.size();
  return static_cast<INT>(count);
}

HRESULT PlayAudioUnion::PlayDeviceGetByIndex(INT index, BSTR* name) {
  std::lock_guard lock(m_lock);
  if (index < 0) return kInvalidIndex;
  size_t local = static_cast<size_t>(index);
  for (const Module& m : m_vecModules) {
    if (local < m.devices.size()) {
      if (name) *name = BstrCopy(m.devices[local].published);
      return S_OK;
    }
    local -= m.devices.size();
  }
  return kInvalidIndex;
}

INT PlayAudioUnion::PlayDeviceGet(BSTR* name) {
  std::lock_guard lock(m_lock);
  const size_t active = m_zActiveModuleIdx.load();
  if (active < m_vecModules.size()) {
    size_t before = 0;
    for (size_t m = 0; m < active; ++m) before += m_vecModules[m].devices.size();
    const std::vector<Device>& devices = m_vecModules[active].devices;
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].published == m_requested) {
        if (name) *name = BstrCopy(m_requested);
        return static_cast<INT>(before + i);
      }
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
