// Frame checksums: a store of (frame time, checksum) pairs per media format, kept in a file, and
// the analyser that compares each frame's "__crc32a_" value (low 32 bits video, high 32 bits audio)
// with the store and counts added, checked and failing frames in the owner's property node.
//
// A format's store is a sidecar file in the folder "<file>.streams" beside the checksum file, named
// after the format description with "%", "/", "\" and leading or repeated dots escaped.
#pragma once
#include <map>

#include "Base/VxAutoObj.h"
#include "TypeLib/VxTypes.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// One frame's entry; the time's start is its key.
class FrameCS : public AutoObjBase<FrameCS, IUnknown> {
 public:
  // A new entry with one reference; zeros for a null time.
  static HRESULT Create(FrameCS** ppObject, const VX_TIME* time, LONGLONG checksum);

  VX_TIME m_time{};
  LONGLONG m_llChecksum = 0;
  LONGLONG m_llExtra = 0;

  DWORD Video() const { return static_cast<DWORD>(m_llChecksum); }
  DWORD Audio() const { return static_cast<DWORD>(static_cast<ULONGLONG>(m_llChecksum) >> 32); }
};

class VxCSDeque : public AutoObjBase<VxCSDeque, IUnknown> {
 public:
  static constexpr int kAdded = 1;
  static constexpr int kTimeAdded = 2;      // the entry joined its checksum's times
  static constexpr int kChecksumNew = 4;    // the checksum was not seen before

  static HRESULT Create(VxCSDeque** ppObject);

  // 1 | 2 (| 4 for a new checksum) for a new time; 0 when the time is stored with the same checksum;
  // -1 when it is stored with another one (handed out through `ppStored` with a reference).
  int Add(FrameCS* entry, FrameCS** ppStored = nullptr);
  void Clear();
  // The number of entries written; -1 when the file cannot be created.
  int Save(LPCWSTR fileName);
  int SaveToHandle(HANDLE hFile);
  // The number of entries after loading; -1 when the file cannot be opened.
  int Load(LPCWSTR fileName);
  int LoadFromHandle(HANDLE hFile);

  int Count();
  int ChecksumCount();

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
  std::map<LONGLONG, CComPtr<FrameCS>> m_mapTimes;
  std::map<LONGLONG, std::map<LONGLONG, CComPtr<FrameCS>>> m_mapChecksums;
};

class VxCSAnalyzer {
 public:
  VxCSAnalyzer() = default;
  ~VxCSAnalyzer();
  VxCSAnalyzer(const VxCSAnalyzer&) = delete;
  VxCSAnalyzer& operator=(const VxCSAnalyzer&) = delete;

  // A new name saves and drops the current store.
  void FileNameSet(LPCWSTR name);
  // 0 done; -1 without frame, node, file name or entry; -2 when the frame carries no checksum.
  // mode < 0 resets the store; mode > 0 lets a differing half replace the stored one.
  int Check(IUnknown* frame, int mode, CoXMLNode* node);
  // Saves the store to its format's file (unless that path holds something that is not a store)
  // and drops it.
  void Close();

  // The file of a format's store: "<file>.streams/<escaped description>".
  static CComBSTR StreamPathGet(LPCWSTR fileName, const VX_AV_PROPS* props);
  static CComBSTR SidecarPathGet(LPCWSTR fileName, LPCWSTR description);
  // The format description: video and audio texts, " " made "_" and ":" made "|".
  static CComBSTR StreamNameGet(const VX_AV_PROPS* props);

 private:
  CComPtr<VxCSDeque> StoreGet();
  void Reload(const VX_AV_PROPS& props, int mode, CoXMLNode* node);

  SRWLOCK m_lock = SRWLOCK_INIT;
  CComPtr<VxCSDeque> m_pStore;
  VX_AV_PROPS m_avCurrentProps{};
  CComBSTR m_cbsFileName;
};
