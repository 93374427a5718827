// The generator's picture cache: one local copy per http(s) address for the life of the
// generator. Pictures are fetched on demand by the items or ahead of time by the download thread
// from its queue; a failed download is remembered with an empty path so it is not asked again.
#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "Base/VxThreads.h"

class CImageCache {
 public:
  CImageCache();   // starts the download thread
  ~CImageCache();  // stops it (waiting up to 30 s) and deletes every downloaded file

  CImageCache(const CImageCache&) = delete;
  CImageCache& operator=(const CImageCache&) = delete;

  // Downloads the address into a new file in the temporary folder, named "cgf....tmp" plus the
  // address's extension; `local` is that path even when the download failed.
  // E_INVALIDARG without an address.
  static HRESULT CopyToLocal(LPCWSTR url, std::u16string& local);
  // The path to open for a picture name: the name itself unless it is an http(s) address, else
  // the address's local copy, downloaded now when it is not stored yet (the address unchanged
  // when its download failed). Always S_OK.
  static HRESULT GetLocalPath(CImageCache* cache, LPCWSTR name, std::u16string& path);

  // Queues an address for the download thread.
  void Queue(LPCWSTR url);
  // Deletes every local file of the map and empties it.
  void FilesDelete();

  DWORD RunThread();

 private:
  HRESULT LocalPathGet(const std::u16string& url, std::u16string& path);
  // Under the lock: the head of the queue is `url` (the thread downloads it).
  bool HeadIs(const std::u16string& url) const { return !m_queue.empty() && m_queue.front() == url; }
  void WakeWhenQueued();
  // Under the lock: the download's result stored, or the one stored before; its path.
  const std::u16string& Store(const std::u16string& url, HRESULT hr, const std::u16string& local);
  static void PathHandOut(const std::u16string& stored, std::u16string& path);

  std::mutex m_lock;  // guards the map and the queue
  std::map<std::u16string, std::u16string> m_map;
  std::deque<std::u16string> m_queue;
  CSimpleThreadBase<CImageCache> m_thread;
};
