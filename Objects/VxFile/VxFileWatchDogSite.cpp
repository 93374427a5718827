// The file object's side of its watch-dog: settings, locks, chains and the rebuild it calls.
#include "VxFileWatchDogSite.h"

#include "CoVxFile.h"
#include "XML/XMLProps.h"

bool CCoVxFile::Start_WD() { return m_watchDog.Start(); }

// The address is cut to its low 32 bits, so in a 64-bit process it labels log lines but can't be
// turned back into a pointer.
DWORD CVxFileWatchDogSite::WatchDogLogId() { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(&m_file)); }

INT CVxFileWatchDogSite::WatchDogSettingInt(LPCWSTR key, INT def) {
  return XMLParse::PropsIntGet(m_file.m_pXMLProps, key, def);
}

bool CVxFileWatchDogSite::WatchDogSettingBool(LPCWSTR key, bool def) {
  // The property reader works in integers, so the default goes in as 1 or 0 and whatever non-zero
  // value comes back counts as true.
  return XMLParse::PropsBoolGet(m_file.m_pXMLProps, key, def ? 1 : 0) != 0;
}

CRWSynchroLiteBase* CVxFileWatchDogSite::WatchDogObjectLock() { return &m_file.m_lockObject; }

CRITICAL_SECTION* CVxFileWatchDogSite::WatchDogFrameGrabLock() { return m_file.m_frameGrab.Lock(); }

DWORD CVxFileWatchDogSite::ChainHostPid(INT counter) { return m_file.HostPidGet_I(counter); }

DWORD CVxFileWatchDogSite::DestroyExtern(INT counter, DWORD graceMs) { return m_file.DestroyExtern(counter, graceMs); }

// The holder is destroyed without its lock: the lock is what a stuck frame request holds.
void CVxFileWatchDogSite::FrameGrabDestroy(DWORD waitMs) { m_file.m_frameGrab.Holder().Destroy(waitMs); }

eVxState CVxFileWatchDogSite::WatchDogObjectState() { return m_file.StateRead(); }

INT CVxFileWatchDogSite::WatchDogChainCurrent() { return m_file.ChainCurrent(); }

// The result is a counted pointer, so the chain stays alive while the watch-dog looks at it, even
// if its place is filled anew meanwhile.
CComPtr<IVxObject_I> CVxFileWatchDogSite::WatchDogChainGet(INT counter) { return m_file.ChainGet(counter); }

void CVxFileWatchDogSite::WatchDogChainSet(INT counter, IVxObject_I* chain) { m_file.ChainSet(counter, chain); }

std::u16string CVxFileWatchDogSite::WatchDogFileName() { return m_file.CurrentPath().Copy(); }

// The position is read and written through load and store without the object lock, which a stuck
// call may be holding.
double CVxFileWatchDogSite::WatchDogPosGet() { return m_file.m_dblCurPos.load(); }

void CVxFileWatchDogSite::WatchDogPosSet(double pos) { m_file.m_dblCurPos.store(pos); }

HRESULT CVxFileWatchDogSite::WatchDogUpdateFile(INT counter, LPCWSTR path, bool rewind, double start, bool tryLock,
                                                LPCSTR caller, bool rebuild) {
  return m_file.UpdateFile_I(counter, path, rewind, start, tryLock, caller, rebuild);
}

HRESULT CVxFileWatchDogSite::WatchDogSwitchToNext(bool next, INT updateRequest) {
  return m_file.SwitchToNext_Int(next, updateRequest);
}

void CVxFileWatchDogSite::WatchDogEvent(LPCWSTR param) {
  // The copy is kept in a local so that the pointer handed to Events_OnEvent stays valid for the
  // whole call, even if the current file changes meanwhile.
  const std::u16string channel = m_file.CurrentPath().Copy();
  m_file.Events_OnEvent(channel.c_str(), u"watch-dog", param, m_file.GetUnknown(), false);
}
