#include "CGImageCache.h"

#include <algorithm>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Items/CGContent.h"
#include "WinAPI/Utils.h"

namespace {

constexpr const char* kSource = "DSFilters\\ZrCharGen\\CGImageCache";
constexpr DWORD kStopWaitMs = 30000;

// The address's extension: from the last "." after the last "/", ":" or "\" of the part before
// the first "?"; empty when there is none.
std::u16string AddressExtension(std::u16string_view url) {
  url = url.substr(0, url.find(u'?'));
  const size_t name = url.find_last_of(u"/:\\");
  const size_t dot = url.find_last_of(u'.');
  if (dot == std::u16string_view::npos || (name != std::u16string_view::npos && dot < name)) return {};
  return std::u16string(url.substr(dot));
}

// A local path in the temporary folder for a download with the extension: a temporary name
// reserved by the system with the extension appended, itself created so that no later call
// gets it. The reservation files are removed again; empty on failure.
std::u16string LocalPathMake(const std::u16string& extension) {
  WCHAR folder[MAX_PATH] = {};
  const bool folderOk = GetTempPathW(MAX_PATH, folder) > 0;
  VX_ASSERT_TEXT_AT(kSource, folderOk, "bRes");
  std::vector<std::u16string> reservations;
  std::u16string local;
  for (int attempt = 0; attempt < 100 && local.empty(); ++attempt) {
    WCHAR name[MAX_PATH] = {};
    const bool nameOk = GetTempFileNameW(folder, u"cgfile_", 0, name) != 0;
    VX_ASSERT_TEXT_AT(kSource, nameOk, "bRes");
    if (!nameOk) break;
    reservations.emplace_back(name);
    if (extension.empty()) {
      local = name;  // the reservation is the local file
      reservations.pop_back();
      break;
    }
    const std::u16string candidate = name + extension;
    const HANDLE file = CreateFileW(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;  // a file of an earlier download: another name
    CloseHandle(file);
    local = candidate;
  }
  for (const std::u16string& reservation : reservations) DeleteFileW(reservation.c_str());
  return local;
}

}  // namespace

CImageCache::CImageCache() {
  if (const HRESULT hr = m_thread.StartThread(this); FAILED(hr)) throw hr;
}

CImageCache::~CImageCache() {
  m_thread.StopThread(kStopWaitMs, true);
  FilesDelete();
}

HRESULT CImageCache::CopyToLocal(LPCWSTR url, std::u16string& local) {
  VX_ASSERT_TEXT_AT(kSource, url, "_pszImage");
  if (!url || !*url) return E_INVALIDARG;
  local = LocalPathMake(AddressExtension(url));
  if (local.empty()) return HResultFromLastError();
  const HRESULT hr = CopyInternetFile(url, local.c_str());
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CImageCache::CopyToLocal",
                u"###Err### CImageCache::CopyToLocal() - CopyInternetFile(%ws->%ws) FAILED hr = 0x%08X\n", url,
                local.c_str(), static_cast<DWORD>(hr));
    DeleteFileW(local.c_str());
  }
  return hr;
}

HRESULT CImageCache::GetLocalPath(CImageCache* cache, LPCWSTR name, std::u16string& path) {
  path = name ? name : u"";
  if (!cache || !IsWebAddress(path)) return S_OK;
  return cache->LocalPathGet(std::u16string(path), path);
}

HRESULT CImageCache::LocalPathGet(const std::u16string& url, std::u16string& path) {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (const auto stored = m_map.find(url); stored != m_map.end()) {
      PathHandOut(stored->second, path);
      return S_OK;
    }
    if (!HeadIs(url)) break;
    // The download thread is fetching this address now.
    lock.unlock();
    Sleep(1);
    lock.lock();
  }
  std::erase(m_queue, url);
  lock.unlock();
  std::u16string local;
  const HRESULT hr = CopyToLocal(url.c_str(), local);
  lock.lock();
  PathHandOut(Store(url, hr, local), path);
  return S_OK;
}

// A failed download is remembered with an empty path, so the address is not fetched again. A copy
// that another download of the address stored first goes at once: only stored files are deleted
// later.
const std::u16string& CImageCache::Store(const std::u16string& url, HRESULT hr, const std::u16string& local) {
  const auto [entry, added] = m_map.try_emplace(url, SUCCEEDED(hr) ? local : std::u16string());
  if (!added && SUCCEEDED(hr) && entry->second != local) DeleteFileW(local.c_str());
  return entry->second;
}

void CImageCache::PathHandOut(const std::u16string& stored, std::u16string& path) {
  // A failed download is stored empty; the address itself then names no file, so opening it
  // fails as a missing picture with the address in its log line.
  if (!stored.empty()) path = stored;
}

void CImageCache::Queue(LPCWSTR url) {
  {
    std::lock_guard lock(m_lock);
    m_queue.emplace_back(url ? url : u"");
  }
  m_thread.WakeThread();
}

void CImageCache::WakeWhenQueued() {
  if (!m_queue.empty()) m_thread.WakeThread();
}

DWORD CImageCache::RunThread() {
  while (m_thread.IsRunning()) {
    const DWORD wait = WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    if (!m_thread.IsRunning()) break;
    if (!VX_CHECK_TEXT_AT(kSource, wait == WAIT_OBJECT_0, "dwRet == ((((DWORD )0x00000000L) ) + 0 )")) break;
    std::unique_lock lock(m_lock);
    if (m_queue.empty()) continue;
    const std::u16string url = m_queue.front();
    if (url.empty() || m_map.count(url)) {
      m_queue.pop_front();
      WakeWhenQueued();
      continue;
    }
    lock.unlock();
    std::u16string local;
    const HRESULT hr = CopyToLocal(url.c_str(), local);
    lock.lock();
    Store(url, hr, local);
    if (HeadIs(url)) m_queue.pop_front();
    WakeWhenQueued();
  }
  return 0;
}

void CImageCache::FilesDelete() {
  std::lock_guard lock(m_lock);
  for (const auto& [url, local] : m_map)
    if (!local.empty()) DeleteFileW(local.c_str());
  m_map.clear();
}
