#include "Flash/WaveOutHook.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "Base/VxLog.h"
#include "win/module.h"
#include "win/processmodules.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/utf.h"

namespace {

constexpr char kSource[] = "DSFilters\\ZrCharGen\\Flash\\WaveOutHook";
constexpr const char16_t* kWinmm = u"Winmm.dll";
constexpr const char16_t* kControlServerKey = u"CLSID\\{D27CDB6E-AE6D-11CF-96B8-444553540000}\\InprocServer32";

// The loaded modules, read as the process-status call hands them out: a buffer of 2048 bytes,
// doubled while too small, at most four tries.
HRESULT LoadedModules(std::vector<HMODULE>* modules) {
  DWORD bytes = 2048;
  for (int attempt = 0; attempt < 4; ++attempt) {
    modules->assign(bytes / sizeof(HMODULE), nullptr);
    DWORD needed = 0;
    if (!EnumProcessModules(GetCurrentProcess(), modules->data(), bytes, &needed))
      return HRESULT_FROM_WIN32(GetLastError());
    if (needed <= bytes) {
      modules->resize(needed / sizeof(HMODULE));
      return S_OK;
    }
    bytes *= 2;
  }
  return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

// The loaded module of that base name (no case), or 0x8007007E.
HRESULT ModuleByBaseName(const char16_t* name, HMODULE* found) {
  std::vector<HMODULE> modules;
  if (const HRESULT hr = LoadedModules(&modules); FAILED(hr)) return hr;
  for (HMODULE module : modules) {
    WCHAR base[MAX_PATH] = {};
    if (GetModuleBaseNameW(GetCurrentProcess(), module, base, MAX_PATH) && _wcsicmp(base, name) == 0) {
      *found = module;
      return S_OK;
    }
  }
  return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

// The control's module file as its class registration names it.
bool ControlFile(std::u16string* file) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kControlServerKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  WCHAR value[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH * sizeof(WCHAR), type = 0;
  const LSTATUS status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ || !value[0]) return false;
  *file = value;
  return true;
}

// The loaded module of that file, compared by its whole path, or by its name when the
// registration gives only a name.
HMODULE ModuleOfFile(const std::u16string& file) {
  std::vector<HMODULE> modules;
  if (FAILED(LoadedModules(&modules))) return nullptr;
  const bool bare = file.find_first_of(u"/\\") == std::u16string::npos;
  for (HMODULE module : modules) {
    WCHAR name[MAX_PATH] = {};
    const DWORD n = bare ? GetModuleBaseNameW(GetCurrentProcess(), module, name, MAX_PATH)
                         : GetModuleFileNameW(module, name, MAX_PATH);
    if (n && _wcsicmp(name, file.c_str()) == 0) return module;
  }
  return nullptr;
}

// The loader's record of the object that holds `address`.
struct LoadedObject {
  uintptr_t base = 0;
  const ElfW(Phdr)* phdr = nullptr;
  int phnum = 0;
  std::string path;
};

bool ObjectAt(uintptr_t address, LoadedObject* out) {
  struct Search {
    uintptr_t address;
    LoadedObject* out;
    bool found;
  } search{address, out, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& p = info->dlpi_phdr[i];
          if (p.p_type != PT_LOAD) continue;
          const uintptr_t low = info->dlpi_addr + p.p_vaddr;
          if (s->address >= low && s->address < low + p.p_memsz) {
            *s->out = LoadedObject{info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum, info->dlpi_name ? info->dlpi_name : ""};
            s->found = true;
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.found;
}

// A slot of an import: the address the loader wrote the function's address to, by symbol name.
struct ImportSlot {
  std::string symbol;
  void** address;
};

// The imports of an object through its dynamic relocations (the jump slots of its procedure
// linkage table and the global data slots of calls made without it).
std::vector<ImportSlot> ImportSlots(const LoadedObject& object) {
  const ElfW(Dyn)* dynamic = nullptr;
  for (int i = 0; i < object.phnum; ++i)
    if (object.phdr[i].p_type == PT_DYNAMIC)
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(object.base + object.phdr[i].p_vaddr);
  if (!dynamic) return {};
  // The loader relocates these addresses in place; an unrelocated one is an offset from the base.
  const auto at = [&](ElfW(Addr) value) { return value < object.base ? object.base + value : value; };
  const ElfW(Sym)* symbols = nullptr;
  const char* strings = nullptr;
  const ElfW(Rela)* tables[2] = {nullptr, nullptr};
  size_t sizes[2] = {0, 0};
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB: symbols = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr)); break;
      case DT_STRTAB: strings = reinterpret_cast<const char*>(at(d->d_un.d_ptr)); break;
      case DT_JMPREL: tables[0] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
      case DT_PLTRELSZ: sizes[0] = d->d_un.d_val; break;
      case DT_RELA: tables[1] = reinterpret_cast<const ElfW(Rela)*>(at(d->d_un.d_ptr)); break;
      case DT_RELASZ: sizes[1] = d->d_un.d_val; break;
      default: break;
    }
  }
  std::vector<ImportSlot> slots;
  if (!symbols || !strings) return slots;
  for (int t = 0; t < 2; ++t) {
    if (!tables[t]) continue;
    for (size_t i = 0; i < sizes[t] / sizeof(ElfW(Rela)); ++i) {
      const ElfW(Rela)& r = tables[t][i];
      const auto type = ELF64_R_TYPE(r.r_info);
      if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT) continue;
      const ElfW(Sym)& symbol = symbols[ELF64_R_SYM(r.r_info)];
      slots.push_back({strings + symbol.st_name, reinterpret_cast<void**>(object.base + r.r_offset)});
    }
  }
  return slots;
}

// Whether `address` lies in the part that the loader makes read-only after relocating (RELRO).
bool InRelro(const LoadedObject& object, const void* address) {
  const auto a = reinterpret_cast<uintptr_t>(address);
  for (int i = 0; i < object.phnum; ++i) {
    const ElfW(Phdr)& p = object.phdr[i];
    if (p.p_type != PT_GNU_RELRO) continue;
    const uintptr_t low = object.base + p.p_vaddr;
    if (a >= low && a < low + p.p_memsz) return true;
  }
  return false;
}

// Writes one slot, making its page writable for the write when it is read-only.
bool SlotWrite(const LoadedObject& object, void** slot, void* value) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* start = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~(page - 1));
  const bool relro = InRelro(object, slot);
  if (relro && mprotect(start, page, PROT_READ | PROT_WRITE) != 0) return false;
  __atomic_store_n(slot, value, __ATOMIC_SEQ_CST);
  if (relro) mprotect(start, page, PROT_READ);
  return true;
}

}  // namespace

CWaveOutHook& CWaveOutHook::Instance() {
  static CWaveOutHook hook;
  return hook;
}

CWaveOutHook::CWaveOutHook() { BuildTable(); }

CWaveOutHook::~CWaveOutHook() {
  // The sink goes after the lock: its last release stops its worker, which may wait for this lock
  // in the forwarder.
  CComPtr<IFlashAudioPut> sink;
  {
    std::lock_guard lock(m_lock);
    RestoreSlots();
    sink.Attach(m_sink.Detach());
    m_muted.clear();
    m_entries.clear();
    m_real.clear();
  }
}

void CWaveOutHook::BuildTable() {
  HMODULE winmm = nullptr;
  const HRESULT hr = ModuleByBaseName(kWinmm, &winmm);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "CWaveOutHook::BuildTable",
                u"WARNING !!! CWaveOutHook::BuildTable() - \"Winmm.dll\" is not loaded, hr=%08X\n", hr);
    return;
  }
  m_winmm = winmm;
  m_entries = {
      {u"waveOutGetDevCapsA", reinterpret_cast<void*>(&GetDevCapsA)},
      {u"waveOutGetDevCapsW", reinterpret_cast<void*>(&GetDevCapsW)},
      {u"waveOutOpen", reinterpret_cast<void*>(&Open)},
      {u"waveOutClose", reinterpret_cast<void*>(&Close)},
      {u"waveOutPrepareHeader", reinterpret_cast<void*>(&PrepareHeader)},
      {u"waveOutUnprepareHeader", reinterpret_cast<void*>(&UnprepareHeader)},
      {u"waveOutWrite", reinterpret_cast<void*>(&Write)},
      {u"waveOutPause", reinterpret_cast<void*>(&Pause)},
      {u"waveOutRestart", reinterpret_cast<void*>(&Restart)},
      {u"waveOutReset", reinterpret_cast<void*>(&Reset)},
      {u"waveOutBreakLoop", reinterpret_cast<void*>(&BreakLoop)},
      {u"waveOutGetPosition", reinterpret_cast<void*>(&GetPosition)},
      {u"waveOutGetPitch", reinterpret_cast<void*>(&GetPitch)},
      {u"waveOutSetPitch", reinterpret_cast<void*>(&SetPitch)},
      {u"waveOutGetPlaybackRate", reinterpret_cast<void*>(&GetPlaybackRate)},
      {u"waveOutSetPlaybackRate", reinterpret_cast<void*>(&SetPlaybackRate)},
      {u"waveOutGetID", reinterpret_cast<void*>(&GetID)},
  };
  m_real.assign(m_entries.size(), nullptr);
  m_count = static_cast<DWORD>(m_entries.size());
}

DWORD CWaveOutHook::EntryCount() {
  std::lock_guard lock(m_lock);
  return m_count;
}

void* CWaveOutHook::ReplacementOf(const char16_t* name) {
  std::lock_guard lock(m_lock);
  for (const Entry& entry : m_entries)
    if (entry.name == name) return entry.replacement;
  return nullptr;
}

HWAVEOUT CWaveOutHook::CapturedDevice() {
  std::lock_guard lock(m_lock);
  return m_captured;
}

// The real function of an entry, recorded the first time it is needed (under the lock).
void* CWaveOutHook::RealOf(size_t entry) {
  if (!m_real[entry] && m_winmm)
    m_real[entry] = reinterpret_cast<void*>(GetProcAddress(m_winmm, corvane::win::ToUtf8(m_entries[entry].name).c_str()));
  return m_real[entry];
}

// The real function of the entry of that name (exact).
void* CWaveOutHook::Real(const char16_t* name) {
  std::lock_guard lock(m_lock);
  for (size_t i = 0; i < m_entries.size(); ++i)
    if (m_entries[i].name == name) return RealOf(i);
  return nullptr;
}

template <class F, class... A>
MMRESULT CWaveOutHook::CallReal(const char16_t* name, A... args) {
  auto* real = reinterpret_cast<F*>(Real(name));
  return real ? real(args...) : static_cast<MMRESULT>(MMSYSERR_NODRIVER);
}

HRESULT CWaveOutHook::InstallInControl() {
  std::lock_guard lock(m_lock);
  if (m_count == 0) return S_FALSE;
  uintptr_t base = 0, end = 0;
  LoadedObject object;
  if (!ControlRange(&base, &end) || !ObjectAt(base, &object)) return S_FALSE;
  if (object.base == m_patchedBase && object.path == m_patchedPath) return S_OK;
  m_slots.clear();  // a module loaded anew has its own slots
  for (size_t i = 0; i < m_entries.size(); ++i) RealOf(i);
  for (const ImportSlot& slot : ImportSlots(object)) {
    const std::u16string name = corvane::win::ToUtf16(slot.symbol);
    const auto entry = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.name == name; });
    if (entry == m_entries.end()) continue;
    void* original = *slot.address;
    if (!SlotWrite(object, slot.address, entry->replacement)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "CWaveOutHook::InstallInControl",
                  u"###Err### CWaveOutHook::InstallInControl() - the slot of %hs stays unchanged\n", slot.symbol.c_str());
      continue;
    }
    m_slots.push_back({slot.address, original});
  }
  m_patchedBase = object.base;
  m_patchedPath = object.path;
  return S_OK;
}

// The slots get their functions back, if their module is still the one that was rewritten.
void CWaveOutHook::RestoreSlots() {
  if (m_slots.empty()) return;
  LoadedObject object;
  if (ObjectAt(reinterpret_cast<uintptr_t>(m_slots.front().address), &object) && object.base == m_patchedBase &&
      object.path == m_patchedPath)
    for (const Slot& slot : m_slots) SlotWrite(object, slot.address, slot.original);
  m_slots.clear();
  m_patchedBase = 0;
  m_patchedPath.clear();
}

bool CWaveOutHook::ControlRange(uintptr_t* base, uintptr_t* end) {
  std::u16string file;
  if (!ControlFile(&file)) return false;
  HMODULE module = ModuleOfFile(file);
  MODULEINFO info{};
  if (!module || !GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info)) return false;
  *base = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
  *end = *base + info.SizeOfImage;
  return true;
}

bool CWaveOutHook::MutedLocked(DWORD thread) const {
  return std::find(m_muted.begin(), m_muted.end(), thread) != m_muted.end();
}

void CWaveOutHook::ClearCaptureLocked() {
  m_captured = nullptr;
  m_savedFormat = WAVEFORMATEX{};
  m_savedFlags = 0;
  m_savedCallback = 0;
  m_savedInstance = 0;
}

HRESULT CWaveOutHook::RegisterWaveOutThread(DWORD threadId, IFlashAudioPut* sink, bool capture, bool add) {
  if (threadId == 0) return E_INVALIDARG;
  InstallInControl();
  if (!add) return Remove(threadId, sink);
  std::lock_guard lock(m_lock);
  return AddLocked(threadId, sink, capture);
}

HRESULT CWaveOutHook::AddLocked(DWORD threadId, IFlashAudioPut* sink, bool capture) {
  if (capture) {
    if (!sink) return E_INVALIDARG;
    if (m_sink) return E_FLASH_CAPTURE_TAKEN;
    if (!m_muted.empty()) return E_FLASH_MUTED_THREADS;
    m_sink = sink;
    m_captureThread = threadId;
    return S_OK;
  }
  if (m_sink) return E_FLASH_CAPTURE_TAKEN;
  try {
    m_muted.push_back(threadId);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CWaveOutHook::Remove(DWORD threadId, IFlashAudioPut* sink) {
  CComPtr<IFlashAudioPut> registered;
  HWAVEOUT captured = nullptr;
  {
    std::lock_guard lock(m_lock);
    if (!m_sink) {
      const auto it = std::find(m_muted.begin(), m_muted.end(), threadId);
      if (it != m_muted.end()) m_muted.erase(it);
      return S_OK;
    }
    CComPtr<IUnknown> given, held;
    if (sink) sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&given));
    m_sink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&held));
    if (!given || given != held) return S_FALSE;
    registered = m_sink;
    captured = m_captured;
  }
  registered->Reset();
  registered->Close(captured);
  std::lock_guard lock(m_lock);
  m_sink.Release();
  m_captureThread = 0;
  ClearCaptureLocked();
  return S_OK;
}

CComPtr<IFlashAudioPut> CWaveOutHook::SinkFor(HWAVEOUT hwo) {
  std::lock_guard lock(m_lock);
  if (!hwo || !m_muted.empty() || !m_sink || hwo != m_captured) return nullptr;
  return m_sink;
}

void CWaveOutHook::Forward(HWAVEOUT device, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  Forwarder(device, message, reinterpret_cast<DWORD_PTR>(&Instance()), param1, param2);
}

void CWaveOutHook::Forwarder(HWAVEOUT hwo, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
  if (!instance) return;
  auto* self = reinterpret_cast<CWaveOutHook*>(instance);
  LPWAVECALLBACK callback = nullptr;
  DWORD_PTR callerInstance = 0;
  {
    std::lock_guard lock(self->m_lock);
    if (!self->m_sink) return;
    const HWAVEOUT device = message == WOM_OPEN ? nullptr : hwo;  // the opened handle is not known yet
    if (device != self->m_captured) return;
    const bool opening = message == WOM_OPEN && GetCurrentThreadId() == self->m_captureThread && self->m_savedCallback;
    if (!device && !opening) return;
    callback = reinterpret_cast<LPWAVECALLBACK>(self->m_savedCallback);
    callerInstance = self->m_savedInstance;
  }
  if (callback) callback(hwo, message, callerInstance, param1, param2);
}

// ---- the replacements ----

MMRESULT CWaveOutHook::GetDevCapsA(UINT_PTR id, LPWAVEOUTCAPSA caps, UINT size) {
  return Instance().CallReal<decltype(waveOutGetDevCapsA)>(u"waveOutGetDevCapsA", id, caps, size);
}
MMRESULT CWaveOutHook::GetDevCapsW(UINT_PTR id, LPWAVEOUTCAPSW caps, UINT size) {
  return Instance().CallReal<decltype(waveOutGetDevCapsW)>(u"waveOutGetDevCapsW", id, caps, size);
}

MMRESULT CWaveOutHook::Open(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                            DWORD flags) {
  CWaveOutHook& self = Instance();
  const auto forward = [&] {
    return self.CallReal<decltype(waveOutOpen)>(u"waveOutOpen", phwo, id, format, callback, instance, flags);
  };
  if (!phwo) return forward();  // a format query
  if (!format) return MMSYSERR_NODRIVER;
  if (flags != CALLBACK_FUNCTION) return forward();  // events, windows, threads and extra flags
  if (!callback) return MMSYSERR_NODRIVER;
  uintptr_t base = 0, end = 0;
  if (!self.ControlRange(&base, &end) || callback < base || callback >= end) return forward();
  return self.OpenCaptured(phwo, id, format, callback, instance, flags);
}

MMRESULT CWaveOutHook::OpenCaptured(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                    DWORD_PTR instance, DWORD flags) {
  bool divert = false;
  {
    std::lock_guard lock(m_lock);
    if (!m_muted.empty()) {
      if (MutedLocked(GetCurrentThreadId())) return MMSYSERR_NODRIVER;
    } else if (m_sink && GetCurrentThreadId() == m_captureThread && !m_captured) {
      std::memcpy(&m_savedFormat, format, sizeof(WAVEFORMATEX));
      m_savedFlags = flags;
      m_savedCallback = callback;
      m_savedInstance = instance;
      divert = true;
    }
  }
  if (!divert) return CallReal<decltype(waveOutOpen)>(u"waveOutOpen", phwo, id, format, callback, instance, flags);
  // The real device opens with the table's own callback: only its data are diverted.
  const MMRESULT result = CallReal<decltype(waveOutOpen)>(u"waveOutOpen", phwo, id, format,
                                                          reinterpret_cast<DWORD_PTR>(&Forwarder),
                                                          reinterpret_cast<DWORD_PTR>(this), flags);
  std::lock_guard lock(m_lock);
  if (result != MMSYSERR_NOERROR) {
    ClearCaptureLocked();
    return result;
  }
  if (m_sink && m_muted.empty()) {
    m_captured = *phwo;
    m_sink->Open(m_captured, &m_savedFormat);
  }
  return result;
}

MMRESULT CWaveOutHook::Close(HWAVEOUT hwo) {
  CWaveOutHook& self = Instance();
  const MMRESULT result = self.CallReal<decltype(waveOutClose)>(u"waveOutClose", hwo);
  if (!hwo) return result;
  // The sink closes outside the lock: its worker, stopped by the close, may wait for the lock in the
  // forwarder, and a worker left stopping would not start again for the next open.
  CComPtr<IFlashAudioPut> sink;
  {
    std::lock_guard lock(self.m_lock);
    if (self.m_muted.empty() && self.m_sink && hwo == self.m_captured) {
      sink = self.m_sink;
      self.ClearCaptureLocked();
    }
  }
  if (sink) sink->Close(hwo);
  return result;
}

MMRESULT CWaveOutHook::PrepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size) {
  return Instance().CallReal<decltype(waveOutPrepareHeader)>(u"waveOutPrepareHeader", hwo, header, size);
}
MMRESULT CWaveOutHook::UnprepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size) {
  return Instance().CallReal<decltype(waveOutUnprepareHeader)>(u"waveOutUnprepareHeader", hwo, header, size);
}

MMRESULT CWaveOutHook::Write(HWAVEOUT hwo, LPWAVEHDR header, UINT size) {
  CWaveOutHook& self = Instance();
  if (!hwo) return MMSYSERR_NODRIVER;
  CComPtr<IFlashAudioPut> sink;
  {
    std::lock_guard lock(self.m_lock);
    if (!self.m_muted.empty()) {
      if (self.MutedLocked(GetCurrentThreadId())) return MMSYSERR_NODRIVER;
    } else if (self.m_sink && hwo == self.m_captured) {
      sink = self.m_sink;
    }
  }
  if (!sink) return self.CallReal<decltype(waveOutWrite)>(u"waveOutWrite", hwo, header, size);
  return sink->Write(hwo, header, size) == S_OK ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT CWaveOutHook::Pause(HWAVEOUT hwo) { return Instance().CallReal<decltype(waveOutPause)>(u"waveOutPause", hwo); }
MMRESULT CWaveOutHook::Restart(HWAVEOUT hwo) {
  return Instance().CallReal<decltype(waveOutRestart)>(u"waveOutRestart", hwo);
}

MMRESULT CWaveOutHook::Reset(HWAVEOUT hwo) {
  CWaveOutHook& self = Instance();
  if (const CComPtr<IFlashAudioPut> sink = self.SinkFor(hwo)) sink->Reset();
  return self.CallReal<decltype(waveOutReset)>(u"waveOutReset", hwo);
}

MMRESULT CWaveOutHook::BreakLoop(HWAVEOUT hwo) {
  return Instance().CallReal<decltype(waveOutBreakLoop)>(u"waveOutBreakLoop", hwo);
}

MMRESULT CWaveOutHook::GetPosition(HWAVEOUT hwo, LPMMTIME time, UINT size) {
  CWaveOutHook& self = Instance();
  const CComPtr<IFlashAudioPut> sink = time ? self.SinkFor(hwo) : nullptr;
  if (!sink) return self.CallReal<decltype(waveOutGetPosition)>(u"waveOutGetPosition", hwo, time, size);
  DWORD bytes = 0;
  if (sink->GetPosition(&bytes) != S_OK) return MMSYSERR_INVALHANDLE;
  time->u.cb = bytes;  // in bytes, whatever unit was asked for
  return MMSYSERR_NOERROR;
}

MMRESULT CWaveOutHook::GetPitch(HWAVEOUT hwo, LPDWORD pitch) {
  return Instance().CallReal<decltype(waveOutGetPitch)>(u"waveOutGetPitch", hwo, pitch);
}
MMRESULT CWaveOutHook::SetPitch(HWAVEOUT hwo, DWORD pitch) {
  return Instance().CallReal<decltype(waveOutSetPitch)>(u"waveOutSetPitch", hwo, pitch);
}
MMRESULT CWaveOutHook::GetPlaybackRate(HWAVEOUT hwo, LPDWORD rate) {
  return Instance().CallReal<decltype(waveOutGetPlaybackRate)>(u"waveOutGetPlaybackRate", hwo, rate);
}
MMRESULT CWaveOutHook::SetPlaybackRate(HWAVEOUT hwo, DWORD rate) {
  return Instance().CallReal<decltype(waveOutSetPlaybackRate)>(u"waveOutSetPlaybackRate", hwo, rate);
}
MMRESULT CWaveOutHook::GetID(HWAVEOUT hwo, UINT* id) {
  return Instance().CallReal<decltype(waveOutGetID)>(u"waveOutGetID", hwo, id);
}
