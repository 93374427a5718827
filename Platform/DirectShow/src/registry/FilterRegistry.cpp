// The filter registry over the registry store.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "../ffmpeg/FilterAliases.h"
#include "dshow/dmo.h"
#include "dshow/filterregistry.h"
#include "windows.h"

namespace corvane::dshow {
namespace {

// Keeps filter registrations as keys under HKEY_CLASSES_ROOT, one key per instance below
// CLSID\category\Instance, and answers which filters accept a given media type. RegisterFilter
// writes a RegisteredFilter out as text and DWORD values, and FiltersInCategory reads the same
// values back, so the value names and the type-list format must stay matched between them.
// FiltersAccepting first has EnsureLayerFiltersRegistered add the missing built-in entries, then
// filters and ranks what the store holds. No list is cached here: each query reads the registry
// again.
std::u16string InstanceRoot(const CLSID& category) { return u"CLSID\\" + GuidText(category) + u"\\Instance"; }

// Two pairs become "major/sub;major/sub" with no trailing separator. An empty list gives an empty
// string, which SplitTypes turns back into an empty list.
std::u16string JoinTypes(const std::vector<MediaTypePair>& types) {
  std::u16string out;
  for (const auto& [major, sub] : types) {
    if (!out.empty()) out += u';';
    out += GuidText(major) + u"/" + GuidText(sub);
  }
  return out;
}

// Reverses JoinTypes but tolerates foreign text: an item without a slash, or with a half that does
// not parse as a GUID, is dropped and the rest of the list is kept.
std::vector<MediaTypePair> SplitTypes(const std::u16string& text) {
  std::vector<MediaTypePair> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(u';', pos);
    // The last item has no separator after it, so it runs to the end of the text; pos then becomes
    // size + 1 and the loop ends.
    if (end == std::u16string::npos) end = text.size();
    const std::u16string item = text.substr(pos, end - pos);
    const size_t slash = item.find(u'/');
    GUID major{}, sub{};
    if (slash != std::u16string::npos && SUCCEEDED(CLSIDFromString(item.substr(0, slash).c_str(), &major)) &&
        SUCCEEDED(CLSIDFromString(item.substr(slash + 1).c_str(), &sub)))
      out.emplace_back(major, sub);
    pos = end + 1;
  }
  return out;
}

// Returns false for a missing value or one that is not REG_SZ, and leaves *out untouched then, so
// callers keep whatever they had there.
bool ReadText(HKEY key, const char16_t* name, std::u16string* out) {
  DWORD type = 0, bytes = 0;
  // Passing no buffer asks only for the type and the size in bytes, which sizes the buffer below.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ) return false;
  // The extra zero character ends the text even if the value was stored without a terminator.
  // "abc" stored with one takes 8 bytes, so the buffer holds 5 characters and the resize below
  // cuts it to 3.
  std::u16string text(bytes / sizeof(char16_t) + 1, u'\0');
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS)
    return false;
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  *out = text;
  return true;
}

// REG_SZ sizes are in bytes and include the terminator: "abc" is written as (3 + 1) * 2 = 8 bytes.
void WriteText(HKEY key, const char16_t* name, const std::u16string& value) {
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// The major type must match exactly, so a registered GUID_NULL major fits only a query for
// GUID_NULL. The subtype is looser: GUID_NULL on either side matches anything.
bool TypeFits(const MediaTypePair& registered, const GUID& major, const GUID& sub) {
  if (!IsEqualGUID(registered.first, major)) return false;
  return IsEqualGUID(registered.second, GUID_NULL) || IsEqualGUID(sub, GUID_NULL) ||
         IsEqualGUID(registered.second, sub);
}

// This layer's filters, as a registration would write them.
std::vector<RegisteredFilter> LayerFilters() {
  // The second field of these entries, the instance, stays empty so that RegisterFilter names the
  // key after the class id, the name EnsureLayerFiltersRegistered looks for.
  const CLSID legacy = CLSID_LegacyAmFilterCategory;
  std::vector<RegisteredFilter> list;
  list.push_back({legacy, {}, CLSID_CorvaneFileSplitter, u"Corvane File Splitter", MERIT_NORMAL,
                  {{MEDIATYPE_Stream, GUID_NULL}}, {{MEDIATYPE_Video, GUID_NULL}, {MEDIATYPE_Audio, GUID_NULL}}});
  // With no input types, a source like this can never come out of FiltersAccepting; it is found by
  // listing its category.
  list.push_back({legacy, {}, CLSID_AsyncReader, u"File Source (Async.)", MERIT_UNLIKELY, {},
                  {{MEDIATYPE_Stream, GUID_NULL}}});
  list.push_back({legacy, {}, CLSID_CorvaneVideoDecoder, u"Corvane Video Decoder", MERIT_NORMAL,
                  {{MEDIATYPE_Video, GUID_NULL}}, {{MEDIATYPE_Video, GUID_NULL}}});
  list.push_back({legacy, {}, CLSID_CorvaneAudioDecoder, u"Corvane Audio Decoder", MERIT_NORMAL,
                  {{MEDIATYPE_Audio, GUID_NULL}}, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});
  list.push_back({legacy, {}, CLSID_VideoRendererDefault, u"Video Renderer", MERIT_UNLIKELY + 1,
                  {{MEDIATYPE_Video, GUID_NULL}}, {}});
  list.push_back({legacy, {}, CLSID_DSoundRender, u"Default DirectSound Device", MERIT_UNLIKELY + 1,
                  {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}, {}});
  list.push_back({legacy, {}, CLSID_NullRenderer, u"Null Renderer", MERIT_DO_NOT_USE, {{GUID_NULL, GUID_NULL}}, {}});
  // Stand-ins of the system's filters that chains create by class id, below this layer's own.
  list.push_back({legacy, {}, CLSID_WMAsfReader, u"WM ASF Reader", MERIT_UNLIKELY, {},
                  {{MEDIATYPE_Video, GUID_NULL}, {MEDIATYPE_Audio, GUID_NULL}}});
  // One below MERIT_NORMAL puts this after the Corvane Audio Decoder when both accept the same
  // audio type.
  list.push_back({legacy, {}, CLSID_ACMWrapper, u"ACM Wrapper", MERIT_NORMAL - 1, {{MEDIATYPE_Audio, GUID_NULL}},
                  {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});
  list.push_back({legacy, {}, CLSID_DVSplitter, u"DV Splitter", MERIT_UNLIKELY, {{MEDIATYPE_Stream, GUID_NULL}},
                  {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});
  list.push_back({legacy, {}, CLSID_MjpegDec, u"MJPEG Decompressor", MERIT_NORMAL - 1,
                  {{MEDIATYPE_Video, MEDIASUBTYPE_MJPG}}, {{MEDIATYPE_Video, GUID_NULL}}});
  list.push_back({legacy, {}, CLSID_BmdMjpegDecoder, u"BMD MJPEG Decoder", MERIT_DO_NOT_USE,
                  {{MEDIATYPE_Video, MEDIASUBTYPE_MJPG}}, {{MEDIATYPE_Video, GUID_NULL}}});
  // The codec categories list the layer's codecs, so that walks over them find entries.
  list.push_back({CLSID_VideoCompressorCategory, {}, CLSID_CorvaneVideoDecoder, u"Corvane Video Codec",
                  MERIT_DO_NOT_USE, {{MEDIATYPE_Video, GUID_NULL}}, {{MEDIATYPE_Video, GUID_NULL}}});
  list.push_back({CLSID_AudioCompressorCategory, {}, CLSID_CorvaneAudioDecoder, u"Corvane Audio Codec",
                  MERIT_DO_NOT_USE, {{MEDIATYPE_Audio, GUID_NULL}}, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});
  // The Windows Media decoder DMOs.
  list.push_back({DMOCATEGORY_VIDEO_DECODER, {}, CLSID_CWMVDecMediaObject, u"WMVideo Decoder DMO", MERIT_NORMAL,
                  {{MEDIATYPE_Video, MEDIASUBTYPE_WMV1}, {MEDIATYPE_Video, MEDIASUBTYPE_WMV2},
                   {MEDIATYPE_Video, MEDIASUBTYPE_WMV3}, {MEDIATYPE_Video, MEDIASUBTYPE_WVC1}},
                  {{MEDIATYPE_Video, MEDIASUBTYPE_I420}, {MEDIATYPE_Video, MEDIASUBTYPE_YV12}}});
  // FiltersAccepting searches only the legacy category, so DMO entries are reached through
  // FiltersInCategory with their own category.
  list.push_back({DMOCATEGORY_AUDIO_DECODER, {}, CLSID_CWMADecMediaObject, u"WMAudio Decoder DMO", MERIT_NORMAL,
                  {{MEDIATYPE_Audio, MEDIASUBTYPE_MSAUDIO1}, {MEDIATYPE_Audio, MEDIASUBTYPE_WMAUDIO2},
                   {MEDIATYPE_Audio, MEDIASUBTYPE_WMAUDIO3}, {MEDIATYPE_Audio, MEDIASUBTYPE_WMAUDIO_LOSSLESS}},
                  {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}});
  // The system's and the maker's splitters and decoders that decoder tables name.
  for (RegisteredFilter& alias : ffmpeg::AliasRegistrations()) list.push_back(std::move(alias));
  return list;
}

}  // namespace

HRESULT RegisterFilter(const RegisteredFilter& f) {
  // A caller's own instance name lets one class id have several entries in a category. Registering
  // the same name again opens the existing key and overwrites its values.
  const std::u16string instance = f.instance.empty() ? GuidText(f.clsid) : f.instance;
  HKEY key = nullptr;
  const std::u16string path = InstanceRoot(f.category) + u"\\" + instance;
  if (LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr);
      st != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(st);
  WriteText(key, u"FriendlyName", f.friendlyName);
  WriteText(key, u"CLSID", GuidText(f.clsid));
  RegSetValueExW(key, u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&f.merit), sizeof(DWORD));
  WriteText(key, u"InputTypes", JoinTypes(f.inputTypes));
  WriteText(key, u"OutputTypes", JoinTypes(f.outputTypes));
  RegCloseKey(key);
  return S_OK;
}

HRESULT UnregisterFilter(const CLSID& category, const std::u16string& instance) {
  const std::u16string path = InstanceRoot(category) + u"\\" + instance;
  const LSTATUS st = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
  // S_FALSE still passes SUCCEEDED, so removing an absent entry is no error, yet callers can tell
  // it apart from a real removal.
  if (st == ERROR_FILE_NOT_FOUND) return S_FALSE;
  return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
}

// A category without a key gives an empty list. An entry that lacks some values is still listed,
// with those fields left at their defaults.
std::vector<RegisteredFilter> FiltersInCategory(const CLSID& category) {
  std::vector<RegisteredFilter> out;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, InstanceRoot(category).c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS)
    return out;
  for (DWORD i = 0;; ++i) {
    char16_t name[256];
    // RegEnumKeyExW replaces len with the length of the name it found, so the capacity must be set
    // anew on every pass. Key names have at most 255 characters, which fits with the terminator.
    DWORD len = 256;
    if (RegEnumKeyExW(root, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    RegisteredFilter f;
    f.category = category;
    f.instance = name;
    std::u16string text;
    if (ReadText(key, u"CLSID", &text)) CLSIDFromString(text.c_str(), &f.clsid);
    ReadText(key, u"FriendlyName", &f.friendlyName);
    DWORD merit = 0, bytes = sizeof(merit), type = 0;
    BYTE data[8] = {};
    DWORD dataBytes = sizeof(data);
    // A DWORD Merit, as RegisterFilter writes it, takes precedence; FilterData is consulted only
    // when Merit is missing or of another type.
    if (RegQueryValueExW(key, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &bytes) == ERROR_SUCCESS &&
        type == REG_DWORD)
      f.merit = merit;
    else if (RegQueryValueExW(key, u"FilterData", nullptr, &type, data, &dataBytes) != ERROR_FILE_NOT_FOUND &&
             type == REG_BINARY && dataBytes >= 8)
      std::memcpy(&f.merit, data + 4, sizeof(DWORD));  // a filter description: version, then merit
    if (ReadText(key, u"InputTypes", &text)) f.inputTypes = SplitTypes(text);
    if (ReadText(key, u"OutputTypes", &text)) f.outputTypes = SplitTypes(text);
    RegCloseKey(key);
    out.push_back(std::move(f));
  }
  RegCloseKey(root);
  return out;
}

// Only absent keys are written, so a merit or name changed in the store survives later calls. The
// check is per category: the Corvane Video Decoder's class id gets one key in the legacy category
// and another among the video compressors.
void EnsureLayerFiltersRegistered() {
  for (const RegisteredFilter& f : LayerFilters()) {
    const std::u16string path = InstanceRoot(f.category) + u"\\" + GuidText(f.clsid);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      continue;
    }
    RegisterFilter(f);
  }
}

// Returns the fitting legacy filters, highest merit first. For video with subtype MJPG, the
// built-in entries at their initial merits rank Corvane Video Decoder (MERIT_NORMAL), MJPEG
// Decompressor (one less), then Video Renderer (MERIT_UNLIKELY + 1); BMD MJPEG Decoder fits too
// but is dropped for its merit.
std::vector<RegisteredFilter> FiltersAccepting(const GUID& major, const GUID& sub) {
  EnsureLayerFiltersRegistered();
  std::vector<RegisteredFilter> out;
  for (RegisteredFilter& f : FiltersInCategory(CLSID_LegacyAmFilterCategory)) {
    if (f.merit <= MERIT_DO_NOT_USE) continue;
    // One fitting input type is enough, and a filter with several fitting ones is still added
    // once.
    if (std::any_of(f.inputTypes.begin(), f.inputTypes.end(),
                    [&](const MediaTypePair& t) { return TypeFits(t, major, sub); }))
      out.push_back(std::move(f));
  }
  // The stable sort keeps filters of equal merit in the order the registry enumerated them.
  std::stable_sort(out.begin(), out.end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
  return out;
}

}  // namespace corvane::dshow
