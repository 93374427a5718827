// The external audio devices of a media object (CVxExtAudioCore, declared in Audio/WASAPIBase.h).
#include <string>

#include "Audio/CaptureAudio.h"
#include "Audio/WASAPIBase.h"
#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "Base/VxStrUtil.h"
#include "Base/VxText.h"
#include "Video/VxPropsStrings.h"
#include "XML/XMLProps.h"
#include "com/automation.h"

namespace {

constexpr char kSource[] = "Include\\Audio\\WASAPIBase";
constexpr LONGLONG kDefaultDuration = 333667;

// "external_audio" for 0, else "external_audio.N".
CComBSTR DeviceKey(int n) {
  // Digits are plain ASCII, so widening them one by one is enough: 2 gives "external_audio.2".
  std::u16string key = u"external_audio";
  if (n > 0) {
    key += u'.';
    for (char c : std::to_string(n)) key += static_cast<char16_t>(c);
  }
  return CComBSTR(key.c_str());
}

// Reads the setting of a device or, with a suffix, one of its options: "external_audio.1" with
// ".master" reads "external_audio.1.master". A null key is turned into an empty path first, since
// a string cannot be built from null.
CComBSTR SettingOf(const XMLNodePtr& tree, const CComBSTR& key, LPCWSTR suffix = nullptr) {
  std::u16string path(key.m_str ? key.m_str : u"");
  if (suffix) path += suffix;
  CComBSTR value;
  XMLParse::PropsGetStr(tree, path.c_str(), value);
  return value;
}

// With flags of 0 the comparison respects case, so a device name that changes only in case counts
// as changed.
bool TextEqual(BSTR a, BSTR b) { return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ; }

// One reference to an inserter: its capture stops with the last one.
struct InserterRef {
  // Owned: the constructor takes over the caller's reference without an AddRef.
  VxAudioInserterBasePtr* p = nullptr;
  InserterRef() = default;
  explicit InserterRef(VxAudioInserterBasePtr* held) : p(held) {}
  InserterRef(InserterRef&& other) noexcept : p(other.p) { other.p = nullptr; }
  // Swaps, so the reference held before is released when `other` dies. Declaring the moves also
  // rules out copies, which would release the same reference twice.
  InserterRef& operator=(InserterRef&& other) noexcept {
    std::swap(p, other.p);
    return *this;
  }
  ~InserterRef() {
    if (p) p->Release();
  }
};

}  // namespace

// One open device in the map. The stored text is what ExtAudio_UpdateDevices compares with the
// current setting to notice a change.
struct CVxExtAudioCore::Device {
  CComBSTR device;  // the key's value when the device was opened
  InserterRef inserter;
};

// Orders the map keys with the same locale comparison that TextEqual uses.
bool CVxExtAudioCore::KeyLess::operator()(const CComBSTR& a, const CComBSTR& b) const {
  return VarBstrCmp(a.m_str, b.m_str, LOCALE_USER_DEFAULT, 0) == VARCMP_LT;
}

CVxExtAudioCore::CVxExtAudioCore() : m_mapDevices(std::make_unique<DeviceMap>()) {}

// Defined here, below Device, because destroying the map needs the complete type.
CVxExtAudioCore::~CVxExtAudioCore() = default;

HRESULT CVxExtAudioCore::ExtAudioInserterCreateDefault(VxAudioInserterBasePtr** out) {
  VxAudioInserterWASAPI* inserter = nullptr;
  const HRESULT hr = VxAudioInserterWASAPI::Create(&inserter);
  *out = inserter;
  return hr;
}

HRESULT CVxExtAudioCore::ExtAudioInserterCreate(VxAudioInserterBasePtr** out) {
  return ExtAudioInserterCreateDefault(out);
}

// Offers the names of the present capture devices as options of the setting and returns their
// number, or -1 without a tree.
INT CVxExtAudioCore::ExtAudio_DeviceOptionsSet(XMLNodePtr tree) {
  if (!VX_CHECK_TEXT_AT(kSource, !tree.IsEmpty(), "_pXMLProps")) return -1;
  // The list fills in front of its last element: the terminator stays last.
  std::vector<CComBSTR> names(1);
  VxAudioWASAPI::EnumDevices(names);
  names.pop_back();
  std::vector<LPCWSTR> values;
  // These pointers borrow the text in `names`, which must therefore stay unchanged until the
  // options are set. Two devices give three entries, the last one null.
  for (const CComBSTR& name : names) values.push_back(name.m_str ? name.m_str : u"");
  values.push_back(nullptr);
  XMLNodePtr scheme;
  if (tree.Peek()->NodeGetByPath(scheme, XMLParse::kSchemeName, true)) AttributesInfoOptionSet(scheme.Peek(), values.data());
  return static_cast<INT>(names.size());
}

// Brings the open devices in line with the settings in two passes: the first drops changed ones,
// the second opens each configured key that is not in the map. A device switched from one name to
// another is thus closed and reopened in the same call. Returns the map size after the last device
// opened here, 0 if none was.
INT CVxExtAudioCore::ExtAudio_UpdateDevices(XMLNodePtr tree) {
  if (!VX_CHECK_TEXT_AT(kSource, !tree.IsEmpty(), "_pXMLProps")) return -1;
  // Devices whose setting changed leave the map; their captures stop after the lock is left.
  std::vector<InserterRef> closed;
  AcquireSRWLockExclusive(&m_lockDevices);
  for (auto it = m_mapDevices->begin(); it != m_mapDevices->end();) {
    const CComBSTR value = SettingOf(tree, it->first);
    if (TextEqual(value.m_str, it->second.device.m_str)) {
      ++it;
      continue;
    }
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxExtAudioImpl::ExtAudio_UpdateDevices",
                u"Device %ws (%ws) CHANGED/REMOVED (New:%ws)", it->first.m_str, it->second.device.m_str,
                value.m_str ? value.m_str : u"");
    closed.push_back(std::move(it->second.inserter));
    it = m_mapDevices->erase(it);
  }
  ReleaseSRWLockExclusive(&m_lockDevices);
  // Releases the old inserters before the second pass, so a device can be given up before it is
  // opened under another key.
  closed.clear();

  INT result = 0;
  for (int n = 0; n < kMaxDevices; ++n) {
    const CComBSTR key = DeviceKey(n);
    const CComBSTR device = SettingOf(tree, key);
    // An empty setting means no device; an absolute path is not opened here either.
    if (device.Length() == 0 || PathIsAbsolute(device.m_str)) continue;
    AcquireSRWLockShared(&m_lockDevices);
    const bool open = m_mapDevices->count(key) != 0;
    ReleaseSRWLockShared(&m_lockDevices);
    if (open) continue;

    // Creating and starting happen without the lock, so a slow device does not hold up
    // ExtAudio_ProcessFrame.
    VxAudioInserterBasePtr* made = nullptr;
    HRESULT hr = ExtAudioInserterCreate(&made);
    InserterRef inserter(made);
    if (SUCCEEDED(hr) && inserter.p) hr = inserter.p->InserterCaptureStart(device.m_str, nullptr, tree.Peek());
    if (FAILED(hr) || !inserter.p) {
      VX_TRACE_AT(kSource, eVxLL_Error, "VxExtAudioImpl::ExtAudio_UpdateDevices",
                  u"pDevice->CaptureStart(%ws) dev:%ws props:%ws FAILED hr=%08X", device.m_str, key.m_str,
                  u"disabled", hr);
      // The local reference is released here and the key stays out of the map, so the next update
      // tries again.
      continue;
    }
    AcquireSRWLockExclusive(&m_lockDevices);
    Device& entry = (*m_mapDevices)[key];
    entry.device = device;
    // Hands the reference to the map; the local one is left with the entry's empty pointer.
    entry.inserter = std::move(inserter);
    result = static_cast<INT>(m_mapDevices->size());
    ReleaseSRWLockExclusive(&m_lockDevices);
  }
  return result;
}

// Lets each open device add its sound to the frame. The shared lock is held throughout, so no
// entry can leave the map while its inserter is in use. S_FALSE means that no device is open.
HRESULT CVxExtAudioCore::ExtAudio_ProcessFrame(XMLNodePtr tree, IUnknown* frame) {
  AcquireSRWLockShared(&m_lockDevices);
  struct Unlock {
    SRWLOCK* lock;
    ~Unlock() { ReleaseSRWLockShared(lock); }
  } unlock{&m_lockDevices};
  if (m_mapDevices->empty()) return S_FALSE;
  CComQIPtr<IQvFrame> qv(frame);
  if (!qv) return E_NOINTERFACE;
  VX_AV_PROPS props{};
  qv->QvAVPropsGet(&props, nullptr);
  const LONGLONG duration = FrameDurationRound(props.vidProps.dblRate, kDefaultDuration);

  for (auto& [key, entry] : *m_mapDevices) {
    // A master device holds the frame until its sound is there; the others give what they have
    // within a quarter of a frame.
    const CComBSTR masterText = SettingOf(tree, key, u".master");
    // -1 marks a missing setting; the device is then master only if the frame's bLocked is 0.
    const INT master = StrToBoolDefault(masterText.m_str, -1);
    const bool isMaster = master > 0 || (master < 0 && props.bLocked == 0);
    // -1 stands for the master's wait. For the others, the default duration of 333667 gives 83416.
    const LONGLONG wait = isMaster ? -1 : duration / 4;
    const CComBSTR channels = SettingOf(tree, key, u".insert_to_channels");
    const HRESULT hr = entry.inserter.p->InserterCaptureFillFrame(qv, true, channels.m_str, wait);
    // A failing device is only logged: the remaining ones still get their turn and the call
    // returns S_OK.
    if (FAILED(hr)) {
      VX_TIME time{};
      qv->QvTimeGet(&time);
      WCHAR text[128];
      VX_TRACE_AT(kSource, eVxLL_Warning, "VxExtAudioImpl::ExtAudio_ProcessFrame",
                  u"FillFrame(%ws Dev:%ws (%ws) Insert:%ws) FAILED hr=%08X", FrameTimeToStr(&time, text), key.m_str,
                  entry.device.m_str, (std::u16string(key.m_str) + u".insert_to_channels").c_str(), hr);
    }
  }
  // The description is built only when a log is there to take it.
  if (VxLogIsOpen()) {
    WCHAR description[256];
    VX_TRACE_AT(kSource, eVxLL_Trace, "VxExtAudioImpl::ExtAudio_ProcessFrame", u"FillFrame() Devices:%zd OK [%ws]",
                m_mapDevices->size(), FrameToStr(frame, description));
  }
  return S_OK;
}

void CVxExtAudioCore::ExtAudio_CloseAll() {
  // Declared ahead of the lock and destroyed after it is left, so the captures stop without
  // blocking other callers.
  DeviceMap closed;
  AcquireSRWLockExclusive(&m_lockDevices);
  closed.swap(*m_mapDevices);
  ReleaseSRWLockExclusive(&m_lockDevices);
}

// Returns copies, so the caller can go through the keys without the lock; the map may have changed
// by then.
std::vector<CComBSTR> CVxExtAudioCore::ExtAudio_Keys() {
  std::vector<CComBSTR> keys;
  AcquireSRWLockShared(&m_lockDevices);
  for (const auto& entry : *m_mapDevices) keys.push_back(entry.first);
  ReleaseSRWLockShared(&m_lockDevices);
  return keys;
}
