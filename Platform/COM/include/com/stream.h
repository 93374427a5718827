// Byte streams: ISequentialStream, IStream with STATSTG, and a memory stream over a growable block
// (CreateStreamOnHGlobal).
#pragma once
#include "com/unknown.h"

#ifndef CORVANE_HGLOBAL_DEFINED
#define CORVANE_HGLOBAL_DEFINED
using HGLOBAL = void*;
#endif

enum STREAM_SEEK : DWORD {
  STREAM_SEEK_SET = 0,
  STREAM_SEEK_CUR = 1,
  STREAM_SEEK_END = 2,
};

enum STGTY : DWORD {
  STGTY_STORAGE = 1,
  STGTY_STREAM = 2,
  STGTY_LOCKBYTES = 3,
  STGTY_PROPERTY = 4,
};

enum STATFLAG : DWORD {
  STATFLAG_DEFAULT = 0,
  STATFLAG_NONAME = 1,
  STATFLAG_NOOPEN = 2,
};

// Region lock types. The C library's <fcntl.h> takes the names LOCK_WRITE and friends for its own
// macros, so the constants carry a STG_ prefix here; nothing locks regions of these streams.
enum LOCKTYPE : DWORD {
  STG_LOCK_WRITE = 1,
  STG_LOCK_EXCLUSIVE = 2,
  STG_LOCK_ONLYONCE = 4,
};

enum STGC : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8,
};

#define STGM_READ 0x00000000
#define STGM_WRITE 0x00000001
#define STGM_READWRITE 0x00000002
#define STGM_SHARE_EXCLUSIVE 0x00000010

struct STATSTG {
  LPWSTR pwcsName;  // task memory, freed by the caller
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};
static_assert(sizeof(STATSTG) == 80);

struct ISequentialStream : IUnknown {
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
};
CORVANE_INTERFACE_ID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773A");

struct IStream : ISequentialStream {
  STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
  STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
  STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
  STDMETHOD(Clone)(IStream** ppstm) PURE;
};
using LPSTREAM = IStream*;
CORVANE_INTERFACE_ID(IStream, "0000000C-0000-0000-C000-000000000046");

extern "C" {

// A null hGlobal: the stream owns a new empty block, freed with the last stream or clone whatever
// fDeleteOnRelease says. A GlobalAlloc block: the stream starts with its bytes (GlobalSize of them)
// at position 0 and, with fDeleteOnRelease, frees the block with the last stream or clone; writes
// go to the stream's own copy. A handle that is no GlobalAlloc block gives E_INVALIDARG. Streams
// up to 4 GiB.
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

}  // extern "C"
