// The file object as the watch-dog sees it.
#pragma once
#include "VxFileWatchDog.h"

class CCoVxFile;

// Holds no state of its own: calls are passed on to the file object or, for the two locks it
// lacks, answered with null. The bodies that need the full CCoVxFile are in the source file, so a
// forward declaration is enough here.
class CVxFileWatchDogSite final : public IVxWatchDogSite {
 public:
  explicit CVxFileWatchDogSite(CCoVxFile& file) : m_file(file) {}

  DWORD WatchDogLogId() override;
  INT WatchDogSettingInt(LPCWSTR key, INT def) override;
  bool WatchDogSettingBool(LPCWSTR key, bool def) override;
  CRWSynchroLiteBase* WatchDogObjectLock() override;
  // The frame input's own lock and the hosts' lock are not there yet: counted as free.
  CRITICAL_SECTION* WatchDogReceiveLock() override { return nullptr; }
  CRITICAL_SECTION* WatchDogFrameGrabLock() override;
  CRITICAL_SECTION* WatchDogExternLock() override { return nullptr; }
  DWORD ChainHostPid(INT counter) override;
  DWORD DestroyExtern(INT counter, DWORD graceMs) override;
  void FrameGrabDestroy(DWORD waitMs) override;
  eVxState WatchDogObjectState() override;
  INT WatchDogChainCurrent() override;
  CComPtr<IVxObject_I> WatchDogChainGet(INT counter) override;
  void WatchDogChainSet(INT counter, IVxObject_I* chain) override;
  std::u16string WatchDogFileName() override;
  double WatchDogPosGet() override;
  void WatchDogPosSet(double pos) override;
  HRESULT WatchDogUpdateFile(INT counter, LPCWSTR path, bool rewind, double start, bool tryLock, LPCSTR caller,
                             bool rebuild) override;
  HRESULT WatchDogSwitchToNext(bool next, INT updateRequest) override;
  void WatchDogEvent(LPCWSTR param) override;

 private:
  // Not owned and not counted: the file object has to outlive this site and the watch-dog thread
  // that calls through it.
  CCoVxFile& m_file;
};
