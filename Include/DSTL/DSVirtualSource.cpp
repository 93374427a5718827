#include "DSTL/DSVirtualSource.h"

#include <cstring>
#include <memory>
#include <vector>

#include "DSTL/DShowX/DSMoniker.h"
#include "win/registry.h"
#include "windows.h"

namespace {

// PIN_CATEGORY_CAPTURE: the category of the registered output pin.
CORVANE_GUID(kPinCategoryCapture, "FB6C4281-0353-11D1-905F-0000C0CC16BA");
constexpr DWORD kMeritDoNotUse = 0x00200000;
constexpr DWORD kPinFlagOutput = 0x8;
constexpr HRESULT kHrDeviceInUse = static_cast<HRESULT>(0x800710D2);
constexpr DWORD kSubkeyChars = 1040;  // the longest entry name the clean-up reads
// The capture categories as the device monikers name them.
constexpr LPCWSTR kVideoCaptureText = u"{860BB310-5D01-11d0-BD3B-00A0C911CE86}";
constexpr LPCWSTR kAudioCaptureText = u"{33D9A762-90C8-11d0-BD43-00A0C911CE86}";

std::u16string InstancePath(REFCLSID category) {
  return u"Software\\Classes\\CLSID\\" + GuidText(category) + u"\\Instance";
}

bool IsAudioCategory(REFCLSID category) { return IsEqualGUID(category, CLSID_AudioInputDeviceCategory); }

// The filter registration data: version 2, one output pin with one media type (the category's
// major type, any subtype), followed by the capture pin category. The pin's category offset is 0:
// readers of these entries take the category from the device list they are in. Offsets count from
// the start of the block.
std::vector<BYTE> FilterData(bool audio) {
  std::vector<BYTE> data;
  auto dword = [&data](DWORD v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  auto guid = [&data](REFGUID g) {
    const BYTE* p = reinterpret_cast<const BYTE*>(&g);
    data.insert(data.end(), p, p + sizeof(GUID));
  };
  constexpr DWORD kMajorAt = 56, kMinorAt = 72;
  dword(2);               // version
  dword(kMeritDoNotUse);  // merit
  dword(1);               // pins
  dword(0);
  dword(0x33697030);  // "0pi3"
  dword(kPinFlagOutput);
  dword(0);  // instances
  dword(1);  // media types
  dword(0);  // mediums
  dword(0);  // pin category offset
  dword(0x33797430);  // "0ty3"
  dword(0);
  dword(kMajorAt);
  dword(kMinorAt);
  guid(audio ? MEDIATYPE_Audio : MEDIATYPE_Video);
  guid(GUID_NULL);
  guid(kPinCategoryCapture);
  return data;
}

// 1: the 32-bit view, 2: the 64-bit view, negative: both (32-bit first), 0: the default view.
std::vector<REGSAM> Views(INT view) {
  if (view == kVxRegView32) return {KEY_WOW64_32KEY};
  if (view == kVxRegView64) return {KEY_WOW64_64KEY};
  if (view == 0) return {0};
  return {KEY_WOW64_32KEY, KEY_WOW64_64KEY};
}

LSTATUS SetText(HKEY key, LPCWSTR name, LPCWSTR text) {
  const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(char16_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

HRESULT AddInView(const std::u16string& keyPath, LPCWSTR name, REFCLSID category, REFCLSID filter,
                  CoXMLNode* settings, REGSAM view) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_WRITE | view, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
  const std::vector<BYTE> data = FilterData(IsAudioCategory(category));
  const DWORD pid = GetCurrentProcessId();
  rc = SetText(key, u"CLSID", GuidText(filter).c_str());
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key, u"FilterData", 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  if (rc == ERROR_SUCCESS) rc = SetText(key, u"FriendlyName", name);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExW(key, u"ZR_PID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&pid), sizeof(pid));
  // The settings are extras for the filter: a value that cannot be written does not stop the entry.
  if (rc == ERROR_SUCCESS && settings) {
    const int count = settings->AttrCount();
    for (int i = 0; i < count; ++i) {
      CComBSTR attrName, attrText;
      settings->AttrNameGetByIndex(i, std::addressof(attrName));
      settings->AttrGetByIndexStr(i, std::addressof(attrText));
      if (attrName.Length() == 0) continue;
      SetText(key, attrName.m_str, attrText.m_str ? attrText.m_str : u"");
    }
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}

bool ProcessRuns(DWORD pid) {
  if (pid == 0) return false;
  if (pid == GetCurrentProcessId()) return true;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  DWORD code = 0;
  const bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return runs;
}

// Whether the probe keeps the entry of a running process: its filter, bound through the entry's
// device moniker, can be added to the probe graph, or the device is busy (0x800710D2). The maker's
// transport filter is not part of this system: while its class is not registered an entry cannot
// be judged and is kept as well.
bool ProbeKeeps(LPCWSTR categoryText, LPCWSTR keyName, IGraphBuilder* graph) {
  const std::u16string display = std::u16string(u"@device:sw:") + categoryText + u"\\" + keyName;
  CComPtr<IBaseFilter> filter;
  const HRESULT hr = CMonikerWrapper::GetFilter(display.c_str(), &filter);
  if (hr == kHrDeviceInUse || hr == REGDB_E_CLASSNOTREG) return true;
  if (!graph || !filter || FAILED(graph->AddFilter(filter, keyName))) return false;
  graph->RemoveFilter(filter);
  return true;
}

// `test`: entries of running processes are probed (in `probe`, when it could be made) before they go.
// The failure to open the category's entries, as an HRESULT; S_OK otherwise.
HRESULT PurgeCategory(REFCLSID category, LPCWSTR categoryText, DWORD pid, bool test, IGraphBuilder* probe,
                      REGSAM view) {
  const std::u16string path = InstancePath(category);
  HKEY instance = nullptr;
  if (const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WRITE | view, &instance);
      rc != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(rc);
  std::vector<std::u16string> remove;
  for (DWORD index = 0;; ++index) {
    char16_t name[kSubkeyChars + 1] = {};
    DWORD length = kSubkeyChars;
    if (RegEnumKeyExW(instance, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DWORD owner = 0, bytes = sizeof(owner);
    RegGetValueW(instance, name, u"ZR_PID", RRF_RT_REG_DWORD, nullptr, &owner, &bytes);
    if (owner == 0) continue;  // not one of ours
    if (!ProcessRuns(owner)) {
      remove.emplace_back(name);
      continue;
    }
    if (pid != 0 && owner != pid) continue;
    if (test && ProbeKeeps(categoryText, name, probe)) continue;
    remove.emplace_back(name);
  }
  for (const std::u16string& name : remove) RegDeleteTreeW(instance, name.c_str());
  RegCloseKey(instance);
  return S_OK;
}

}  // namespace

std::u16string VirtualSourceKeyName(LPCWSTR name) {
  std::u16string key = name ? name : u"";
  for (char16_t& c : key)
    if (c == u'"' || c == u'\'' || c == u'*' || c == u'/' || c == u':' || c == u'<' || c == u'>' || c == u'?' ||
        c == u'\\' || c == u'|')
      c = u'_';
  return key;
}

HRESULT ObjectVirtualSource_Register(LPCWSTR name, REFCLSID category, REFCLSID filter, CoXMLNode* settings, INT view) {
  if (!name || !*name) return E_INVALIDARG;
  const std::u16string keyPath = InstancePath(category) + u"\\" + VirtualSourceKeyName(name);
  // Every view is written; the answer is that of the first (the 32-bit view when both are asked).
  HRESULT result = S_OK;
  bool first = true;
  for (REGSAM sam : Views(view)) {
    const HRESULT hr = AddInView(keyPath, name, category, filter, settings, sam);
    if (first) result = hr;
    first = false;
  }
  return result;
}

HRESULT ObjectVirtualSource_Unregister(LPCWSTR name, INT audio, INT view) {
  if (!name || !*name) return E_INVALIDARG;
  const std::u16string path = InstancePath(audio ? CLSID_AudioInputDeviceCategory : CLSID_VideoInputDeviceCategory);
  const std::u16string key = name;  // as given: a name the registration sanitised is not found
  HRESULT result = S_OK;
  for (REGSAM sam : Views(view)) {
    HKEY instance = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WRITE | sam, &instance);
    if (rc == ERROR_SUCCESS) {
      rc = RegDeleteTreeW(instance, key.c_str());
      RegCloseKey(instance);
    }
    result |= HRESULT_FROM_WIN32(rc);  // the views' answers combined
  }
  return result;
}

std::u16string ObjectVirtualSource_SettingGet(LPCWSTR name, INT audio, LPCWSTR setting) {
  if (!name || !*name || !setting) return {};
  const std::u16string path = InstancePath(audio ? CLSID_AudioInputDeviceCategory : CLSID_VideoInputDeviceCategory) +
                              u"\\" + VirtualSourceKeyName(name);
  char16_t text[1024] = {};
  DWORD bytes = sizeof text - sizeof(char16_t);
  if (RegGetValueW(HKEY_CURRENT_USER, path.c_str(), setting, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
    return {};
  return text;
}

bool ObjectVirtualSource_IsRegistered(LPCWSTR name, INT audio) {
  if (!name || !*name) return false;
  const std::u16string path = InstancePath(audio ? CLSID_AudioInputDeviceCategory : CLSID_VideoInputDeviceCategory) +
                              u"\\" + name;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

HRESULT ObjectVirtualSource_Cleanup(INT category, DWORD pid, bool test, INT view) {
  CComPtr<IGraphBuilder> probe;  // each probed filter is added to it and removed again
  if (test)
    CoCreateInstance(CLSID_FilterGraphNoThread, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&probe));
  HRESULT result = S_OK;  // the answers of every category and view combined
  for (REGSAM sam : Views(view)) {
    if (category != 1) result |= PurgeCategory(CLSID_VideoInputDeviceCategory, kVideoCaptureText, pid, test, probe, sam);
    if (category != 0) result |= PurgeCategory(CLSID_AudioInputDeviceCategory, kAudioCaptureText, pid, test, probe, sam);
  }
  return result;
}
