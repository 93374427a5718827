// The load command of the Flash shell: which movie the control really loads (the file itself, the
// player movie of a Flash video file or of an RTMP stream, or a movie in memory spliced into the
// control's saved state), and the built-in movies of the module.
#include <cstring>
#include <iterator>
#include <string>

#include "Base/VxCustomResource.h"
#include "Base/VxModule.h"
#include "Base/VxPropertyBag.h"
#include "Flash/FlashObject.h"
#include "Flash/FlashShellObject.h"
#include "Flash/FlashStream.h"
#include "com/persistinit.h"
#include "win/file.h"

extern "C" const unsigned char zrchargen_custom360[], zrchargen_template202[], zrchargen_template207[],
    zrchargen_template208[];
extern "C" const unsigned int zrchargen_custom360_size, zrchargen_template202_size, zrchargen_template207_size,
    zrchargen_template208_size;

namespace {

constexpr char16_t kPlaceholder[] = u"C:\\Temp\\{14F0CD10-376D-4EED-BD27-E87FFE96C2FB}\\dummy_flash_file.swf";
constexpr int kLoopOn = -1;
constexpr int kScaleNoBorder = 3;

HRESULT BagWrite(IPropertyBag* bag, const char16_t* name, const CComVariant& value) {
  CComVariant copy(value);
  return bag->Write(name, &copy);
}

CComVariant I2(short value) {
  CComVariant v;
  v.vt = VT_I2;
  v.iVal = value;
  return v;
}

CComVariant I4(LONG value) {
  CComVariant v;
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

bool StartsNoCase(const std::u16string& text, const char16_t* prefix) {
  const size_t n = std::char_traits<char16_t>::length(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

uint32_t Le32(const BYTE* p) { return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }

void ResourcesEnter() {
  static const CustomResourceBlock kTable[] = {
      {360, zrchargen_custom360, zrchargen_custom360_size},
      {202, zrchargen_template202, zrchargen_template202_size, u"TEMPLATE"},
      {207, zrchargen_template207, zrchargen_template207_size, u"TEMPLATE"},
      {208, zrchargen_template208, zrchargen_template208_size, u"TEMPLATE"},
  };
  CustomResourceTableSet(ModuleHandleGet(), kTable, std::size(kTable));
}

}  // namespace

// ---- the module's movies ----

std::u16string FlashModuleFolder() {
  char16_t path[MAX_PATH] = {};
  if (!ModulePathGet(path, MAX_PATH)) return {};
  std::u16string folder(path);
  size_t cut = folder.size();
  while (cut > 0 && !IsSeparator(folder[cut - 1])) --cut;
  folder.resize(cut);
  return folder;
}

HRESULT FlashResourceGet(LPCWSTR type, WORD id, const void** data, DWORD* size) {
  ResourcesEnter();
  return ResourceBytesGet(ModuleHandleGet(), type, id, data, size);
}

HRESULT FlashPlayerFileWrite(LPCWSTR name, WORD resource, bool write) {
  const std::u16string path = FlashModuleFolder() + name;
  if (!write) return DeleteFileW(path.c_str()) ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  const void* data = nullptr;
  DWORD size = 0;
  if (const HRESULT hr = FlashResourceGet(u"TEMPLATE", resource, &data, &size); FAILED(hr)) return hr;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);  // a hidden file is not replaced otherwise
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  DWORD written = 0;
  SetLastError(0);
  const bool ok = WriteFile(file, data, size, &written, nullptr) && written == size;
  const DWORD error = GetLastError();
  CloseHandle(file);
  return ok ? S_OK : error ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT FlashPlayerFilesWrite() {
  const HRESULT hr = FlashPlayerFileWrite(u"flv.swf", 202, true);
  const HRESULT stream = FlashPlayerFileWrite(u"rtmp.swf", 208, true);
  return FAILED(hr) ? hr : stream;
}

// ---- addresses and property bags ----

bool FlashRtmpSplit(const std::u16string& address, std::u16string* server, std::u16string* stream) {
  size_t prefix = 0;
  if (StartsNoCase(address, u"rtmp://")) prefix = 7;
  else if (StartsNoCase(address, u"rtmpt://")) prefix = 8;
  else return false;
  size_t split = address.find(u'|', prefix);
  size_t streamStart = split == std::u16string::npos ? std::u16string::npos : split + 1;
  if (split == std::u16string::npos) {
    size_t seen = 0;
    for (size_t i = prefix; i < address.size(); ++i)
      if (IsSeparator(address[i]) && ++seen == 2) {
        split = i;
        streamStart = i + 1;
        break;
      }
    if (split == std::u16string::npos) split = address.size();
  }
  *server = address.substr(0, split);
  std::u16string part = streamStart == std::u16string::npos ? std::u16string() : address.substr(streamStart);
  for (size_t i = part.size(); i > 1; --i) {
    if (IsSeparator(part[i - 1])) break;
    if (part[i - 1] == u'.') {
      part.resize(i - 1);
      break;
    }
  }
  *stream = part;
  return true;
}

HRESULT CFlashShell::BuildPropertyBag(BSTR path, bool video, IPropertyBag** bag) {
  if (bag) *bag = nullptr;
  if (!path) return E_INVALIDARG;
  if (!bag) return E_POINTER;
  CComPtr<IPropertyBag> made;
  if (const HRESULT hr = CreatePropertyBag(&made); FAILED(hr)) return hr;
  const std::u16string text(path, SysStringLen(path));
  std::u16string server, stream;
  HRESULT hr = S_OK;
  if (video) {
    hr = BagWrite(made, u"FlashVars", CComVariant((u"play_file=" + text).c_str()));
    if (SUCCEEDED(hr)) hr = BagWrite(made, u"Movie", CComVariant((FlashModuleFolder() + u"flv.swf").c_str()));
  } else if (FlashRtmpSplit(text, &server, &stream)) {
    const CComVariant player((FlashModuleFolder() + u"rtmp.swf").c_str());
    hr = BagWrite(made, u"FlashVars", CComVariant((u"rtmp_server=" + server + u"&rtmp_path=" + stream).c_str()));
    if (SUCCEEDED(hr)) hr = BagWrite(made, u"Movie", player);
    if (SUCCEEDED(hr)) hr = BagWrite(made, u"rtmp", player);
    m_bStream = true;
  } else {
    hr = BagWrite(made, u"Movie", CComVariant(path));
  }
  if (SUCCEEDED(hr)) hr = BagWrite(made, u"Loop", I2(m_bLoop ? kLoopOn : 0));
  if (SUCCEEDED(hr)) hr = BagWrite(made, u"Scale", I4(kScaleNoBorder));
  if (SUCCEEDED(hr)) hr = BagWrite(made, u"WMode", CComVariant(u"transparent"));
  if (FAILED(hr)) return hr;
  *bag = made.Detach();
  return hr;
}

// ---- the persisted state of a movie in memory ----

HRESULT FlashMemoryStreamBuild(const BYTE* state, DWORD stateSize, const BYTE* movie, DWORD length, IStream** stream) {
  if (!stream) return E_POINTER;
  *stream = nullptr;
  if (!state || stateSize < 4 || !movie) return E_INVALIDARG;
  const size_t total = size_t(length) + stateSize + 4;
  SetLastError(0);
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, total);
  if (!block) return GetLastError() ? HRESULT_FROM_WIN32(GetLastError()) : E_FAIL;
  BYTE* bytes = static_cast<BYTE*>(GlobalLock(block));
  bytes[0] = 0x66;
  std::memcpy(bytes + 1, state + 1, 3);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = BYTE(length >> (8 * i));
  std::memcpy(bytes + 8, movie, length);
  std::memcpy(bytes + 8 + length, state + 4, stateSize - 4);
  GlobalUnlock(block);
  const HRESULT hr = CreateStreamOnHGlobal(block, TRUE, stream);
  if (FAILED(hr)) {
    GlobalFree(block);
    return hr;
  }
  return (*stream)->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
}

// ---- the load ----

HRESULT CFlashShell::Load() {
  m_bStream = false;
  return m_bsPath.Length() == 0 ? LoadFromMemory() : LoadFromPath();
}

// The sound object (capturing on this thread as the audio flag says) and the site with the script
// handler when a callback is set. Objects that cannot be made: E_OUTOFMEMORY.
HRESULT CFlashShell::MakeSoundAndSite() {
  if (FAILED(CreateFlashAudio(&m_pAudio)) || !m_pAudio) return E_OUTOFMEMORY;
  if (const HRESULT hr = m_pAudio->EnableCapture(m_bAudio); FAILED(hr)) return hr;
  CComPtr<CComObject<CFlashHost>> site;
  if (FAILED(FlashCreateObject(site))) return E_OUTOFMEMORY;
  m_pHost = site;
  if (m_pExternal) m_pHost->SetScriptHandler(this);
  return S_OK;
}

HRESULT CFlashShell::CreateControl(IUnknown* init) {
  return FlashStrictResult(m_pHost->CreateControl(init, 0, &m_pFlash));
}

HRESULT CFlashShell::LoadFromPath() {
  m_header.Reset();
  std::u16string file(m_bsPath.m_str, m_bsPath.Length());
  if (const size_t query = file.find(u'?'); query != std::u16string::npos) file.resize(query);
  if (m_header.ReadFile(file.c_str()) == S_OK) m_header.valid = true;
  const bool video = m_header.IsVideoFile();  // also when the rest of its header did not read
  if (const HRESULT hr = MakeSoundAndSite(); FAILED(hr)) return hr;
  CComPtr<IPropertyBag> bag;
  if (const HRESULT hr = BuildPropertyBag(m_bsPath, video, &bag); FAILED(hr)) return hr;
  if (m_header.valid && m_header.width > 0 && m_header.height > 0)
    m_pHost->SetDefaultSize(m_header.width, m_header.height);
  return CreateControl(bag);
}

// The saved state of a control loaded with the placeholder movie, made in process.
HRESULT SavedPlaceholderState(IPropertyBag* bag, IStream** saved) {
  CComPtr<IShockwaveFlash> control;
  if (FAILED(CoCreateInstance(CLSID_ShockwaveFlash, nullptr, CLSCTX_INPROC_SERVER, IID_IShockwaveFlash,
                              reinterpret_cast<void**>(&control))) ||
      !control)
    return FLASH_E_NOCONTROL;
  CComQIPtr<IPersistPropertyBag> fromBag(control);
  CComQIPtr<IPersistStreamInit> toStream(control);
  if (!fromBag || !toStream) return E_NOINTERFACE;
  if (const HRESULT hr = fromBag->Load(bag, nullptr); hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
  if (const HRESULT hr = StreamCreate(saved); FAILED(hr)) return hr;
  const HRESULT hr = toStream->Save(*saved, FALSE);
  return hr == S_OK ? S_OK : FAILED(hr) ? hr : E_FAIL;
}

HRESULT CFlashShell::LoadFromMemory() {
  if (!m_pData || m_cbData < 8) return E_INVALIDARG;
  m_header.Reset();
  const DWORD length = Le32(m_pData + 4);
  HRESULT hr;
  if (m_pData[0] == 'F' && m_pData[1] == 'W' && m_pData[2] == 'S') {
    m_header.type = FFT_SWF;
    // The declared length must lie within the bytes given: the header is read from it.
    if (length > m_cbData) return E_INVALIDARG;
    hr = m_header.TakeUncompressed(m_pData, m_cbData);
  } else if (m_pData[0] == 'C' && m_pData[1] == 'W' && m_pData[2] == 'S') {
    m_header.type = FFT_CompressedSWF;
    hr = m_header.ExpandCompressed(m_pData, m_cbData);
  } else {
    return E_FAIL;
  }
  if (FAILED(hr)) return hr;
  if (length < 8) return E_INVALIDARG;
  if (hr = m_header.ParseSwfHeader(m_header.output + 8, length - 8); FAILED(hr)) return hr;
  CComPtr<IPropertyBag> bag;
  if (hr = BuildPropertyBag(CComBSTR(kPlaceholder), false, &bag); FAILED(hr)) return hr;
  CComPtr<IStream> saved;
  if (hr = SavedPlaceholderState(bag, &saved); FAILED(hr)) return hr;
  FLASH_STREAM_BUFFER state{};
  if (CComQIPtr<IStreamMemory> memory{saved}; !memory || FAILED(memory->GetBuffer(&state))) return E_FAIL;
  CComPtr<IStream> persisted;
  if (hr = FlashMemoryStreamBuild(state.pData, state.cbSize, m_header.output, length, &persisted); FAILED(hr))
    return hr;
  if (hr = MakeSoundAndSite(); FAILED(hr)) return hr;
  return CreateControl(persisted);
}
