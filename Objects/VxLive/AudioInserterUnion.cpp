#include "AudioInserterUnion.h"

#include "Base/VxLog.h"

namespace {

constexpr char kSource[] = "Objects\\VxLive\\AudioInserterUnion";
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);      // ERROR_NOT_FOUND
constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);  // ERROR_INVALID_INDEX

BSTR BstrCopy(const std::u16string& text) {
  BSTR copy = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
  if (!copy) throw E_OUTOFMEMORY;
  return copy;
}

}  // namespace

AudioInserterUnion::AudioInserterUnion(const ModuleList& modules, INT flow) {
  m_vecModules.reserve(kMaxModules);
  for (const auto& [module, suffix] : modules) AddModule(module, suffix.c_str(), flow);
}

AudioInserterUnion::~AudioInserterUnion() {
  if (VxAudioInserterBase* module = Selected()) module->InserterCaptureStop(true);
  Deselect();
  std::lock_guard lock(m_lock);
  m_vecModules.clear();
}

INT AudioInserterUnion::AddModule(VxAudioInserterBasePtr* module, LPCWSTR suffix, INT flow) {
  if (!VX_CHECK_TEXT_AT(kSource, module != nullptr, "_upModule")) return -1;
  {
    std::lock_guard lock(m_lock);
    if (!VX_CHECK_TEXT_AT(kSource, m_vecModules.size() + 1 < kMaxModules, "m_vecModules.size() + 1 < (64)")) return -1;
  }
  const auto nameAt = [module](INT i, BSTR* name) { return module->CaptureDeviceGetByIndex(i, name); };
  AudioDeviceRows::Rows inputs = AudioDeviceRows::Read(module->CaptureDevicesEnum(flow), nameAt, suffix);
  std::lock_guard lock(m_lock);
  if (!VX_CHECK_TEXT_AT(kSource, m_vecModules.size() + 1 < kMaxModules, "m_vecModules.size() + 1 < (64)")) return -1;
  m_vecModules.push_back({module});
  m_rows.Add(std::move(inputs));
  return static_cast<INT>(m_vecModules.size());
}

size_t AudioInserterUnion::_SelectDevice(LPCWSTR name, std::u16string* own) {
  const std::u16string requested = name ? name : u"";
  size_t previous = kNone;
  size_t result = kNone;
  {
    std::lock_guard lock(m_lock);
    const size_t selected = m_zSelected.load();
    if ((requested.empty() && selected < m_vecModules.size()) || requested == m_selectedName) {
      result = selected;
    } else if ((result = m_rows.Find(requested, &m_selectedOwn)) != kNone) {
      VX_TRACE_AT(kSource, eVxLL_Info, "AudioInserterUnion::_SelectDevice", u"(%ws) Module:%zd->%zd Internal:%ws",
                  requested.c_str(), static_cast<ptrdiff_t>(selected), static_cast<ptrdiff_t>(result),
                  m_selectedOwn.c_str());
    }
    m_selectedName = requested;
    if (own) *own = m_selectedOwn;
    if (result != selected) previous = m_zSelected.exchange(result);
  }
  if (previous != kNone) {
    VxAudioInserterBase* module = nullptr;
    {
      std::lock_guard lock(m_lock);
      if (previous < m_vecModules.size()) module = m_vecModules[previous].capture;
    }
    if (module) {
      VX_TRACE_AT(kSource, eVxLL_Info, "AudioInserterUnion::_SelectDevice", u"Module stop - %zd",
                  static_cast<ptrdiff_t>(previous));
      module->InserterCaptureStop(true);
    }
  }
  return result;
}

VxAudioInserterBase* AudioInserterUnion::Selected() {
  std::lock_guard lock(m_lock);
  const size_t selected = m_zSelected.load();
  return selected < m_vecModules.size() ? m_vecModules[selected].capture.p : nullptr;
}

VxAudioInserterBase* AudioInserterUnion::SelectFor(LPCWSTR name, const char16_t* operation, LPCWSTR* forward,
                                                   std::u16string* own) {
  const size_t index = _SelectDevice(name, own);
  VxAudioInserterBase* module = nullptr;
  {
    std::lock_guard lock(m_lock);
    if (index < m_vecModules.size()) module = m_vecModules[index].capture;
  }
  if (!module) {
    VX_TRACE_AT(kSource, eVxLL_Error, "AudioInserterUnion::_SelectDevice", u"AudioInserterUnion.%ws(name=%ws) _SelectDevice hr=%08X",
                operation, name ? name : u"", kNotFound);
    return nullptr;
  }
  // A named input reaches the module by its own name; an empty one keeps the module's input.
  *forward = name && *name ? own->c_str() : name;
  return module;
}

void AudioInserterUnion::Deselect() {
  std::lock_guard lock(m_lock);
  m_zSelected.store(kNone);
  m_selectedName.clear();
  m_selectedOwn.clear();
}

INT AudioInserterUnion::CaptureDevicesEnum(INT) {
  std::lock_guard lock(m_lock);
  return static_cast<INT>(m_rows.Count());
}

HRESULT AudioInserterUnion::CaptureDeviceGetByIndex(INT index, BSTR* name) {
  if (index < 0) return S_OK;
  std::lock_guard lock(m_lock);
  const AudioDeviceRows::Row* row = m_rows.At(static_cast<size_t>(index));
  if (!row) return kInvalidIndex;
  if (name) *name = BstrCopy(row->listed);
  return S_OK;
}

INT AudioInserterUnion::CaptureDeviceGet(BSTR* name) {
  std::lock_guard lock(m_lock);
  const size_t selected = m_zSelected.load();
  const INT index = m_rows.IndexIn(selected, m_selectedName);
  if (index >= 0 && name) *name = BstrCopy(m_selectedName);
  return index;
}

HRESULT AudioInserterUnion::CaptureOpen(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) {
  LPCWSTR forward = nullptr;
  std::u16string own;
  VxAudioInserterBase* module = SelectFor(name, u"CaptureOpen", &forward, &own);
  return module ? module->CaptureOpen(forward, format, owner) : kNotFound;
}

HRESULT AudioInserterUnion::CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner,
                                         PFN_CAPTURE_DATA callback, void* context) {
  LPCWSTR forward = nullptr;
  std::u16string own;
  VxAudioInserterBase* module = SelectFor(name, u"CaptureStart", &forward, &own);
  return module ? module->CaptureStart(forward, format, owner, callback, context) : kNotFound;
}

HRESULT AudioInserterUnion::InserterCaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) {
  LPCWSTR forward = nullptr;
  std::u16string own;
  VxAudioInserterBase* module = SelectFor(name, u"InserterCaptureStart", &forward, &own);
  return module ? module->InserterCaptureStart(forward, format, owner) : kNotFound;
}

void AudioInserterUnion::CaptureStop(bool forget) {
  VX_TRACE_AT(kSource, eVxLL_Info, "AudioInserterUnion::CaptureStop", u"Module stop - %zd",
              static_cast<ptrdiff_t>(m_zSelected.load()));
  if (VxAudioInserterBase* module = Selected()) module->CaptureStop(forget);
  if (forget) Deselect();
}

void AudioInserterUnion::InserterCaptureStop(bool forget) {
  if (VxAudioInserterBase* module = Selected()) module->InserterCaptureStop(forget);
  if (forget) Deselect();
}

void AudioInserterUnion::InserterReset() {
  if (VxAudioInserterBase* module = Selected()) module->InserterReset();
  Deselect();
}

VX_AUD_PROPS AudioInserterUnion::CaptureFormatGet() {
  VxAudioInserterBase* module = Selected();
  return module ? module->CaptureFormatGet() : VX_AUD_PROPS{};
}

bool AudioInserterUnion::CaptureIsOpen() {
  VxAudioInserterBase* module = Selected();
  return module && module->CaptureIsOpen();
}

bool AudioInserterUnion::CaptureNoAudio() {
  VxAudioInserterBase* module = Selected();
  return module && module->CaptureNoAudio();
}

HRESULT AudioInserterUnion::CapturePropsSet(LPCWSTR name, LPCWSTR value, INT flags) {
  VxAudioInserterBase* module = Selected();
  return module ? module->CapturePropsSet(name, value, flags) : kNotFound;
}

HRESULT AudioInserterUnion::CapturePropsGet(LPCWSTR name, BSTR* value) {
  VxAudioInserterBase* module = Selected();
  return module ? module->CapturePropsGet(name, value) : kNotFound;
}

HRESULT AudioInserterUnion::InserterCaptureFillFrame(IQvFrame* frame, bool insert, LPCWSTR channels, LONGLONG wait) {
  VxAudioInserterBase* module = Selected();
  return module ? module->InserterCaptureFillFrame(frame, insert, channels, wait) : kNotFound;
}

XMLNodePtr AudioInserterUnion::InserterOwnerGet() {
  VxAudioInserterBase* module = Selected();
  return module ? module->InserterOwnerGet() : XMLNodePtr();
}
