// Memory streams of the movie loader: a growable heap block (CStreamOnAlloc) and a stream over such
// a block (CStreamObject), into which the Flash control saves its state and from which the loader
// takes the saved bytes back (IStreamMemory) without copying.
#pragma once
#include <mutex>

#include "atlcom.h"
#include "com/refcounted.h"
#include "com/stream.h"

// The bytes of a block as GetBuffer describes them (not copied).
struct FLASH_STREAM_BUFFER {
  DWORD cbSize;
  BYTE* pData;
};

// The block's operations, offsets and counts in bytes; each under the block's lock.
struct CStreamAllocator : IUnknown {
  STDMETHOD(GetBuffer)(FLASH_STREAM_BUFFER* _pBuffer) PURE;
  // Reallocates to n bytes (kept up to the smaller length, new bytes not cleared); 0 frees it.
  // STG_E_MEDIUMFULL, the block unchanged, when that fails.
  STDMETHOD(SetSize)(DWORD _cbSize) PURE;
  // S_FALSE when fewer than count bytes were there to copy.
  STDMETHOD(ReadAt)(void* _pDst, DWORD _dwOffset, DWORD _cbCount, DWORD* _pcbRead) PURE;
  // Grows the block to offset + count when shorter.
  STDMETHOD(WriteAt)(const void* _pSrc, DWORD _dwOffset, DWORD _cbCount, DWORD* _pcbWritten) PURE;
  // Writes up to the end of the block to `dst`: that Write's result; S_FALSE with nothing there.
  STDMETHOD(CopyTo)(IStream* _pDst, DWORD _dwOffset, DWORD _cbCount, DWORD* _pcbCopied) PURE;
};

struct IStreamMemory : IUnknown {
  STDMETHOD(GetBuffer)(FLASH_STREAM_BUFFER* _pBuffer) PURE;
};
CORVANE_INTERFACE_ID(IStreamMemory, "9039B690-2744-48D0-A7ED-7A3344EF9F9A");

class CStreamOnAlloc final : public CRefCounted<CStreamOnAlloc, CStreamAllocator> {
 public:
  ~CStreamOnAlloc();
  STDMETHOD(GetBuffer)(FLASH_STREAM_BUFFER* buffer) override;
  STDMETHOD(SetSize)(DWORD size) override;
  STDMETHOD(ReadAt)(void* dst, DWORD offset, DWORD count, DWORD* read) override;
  STDMETHOD(WriteAt)(const void* src, DWORD offset, DWORD count, DWORD* written) override;
  STDMETHOD(CopyTo)(IStream* dst, DWORD offset, DWORD count, DWORD* copied) override;

 private:
  friend class CRefCounted<CStreamOnAlloc, CStreamAllocator>;
  CStreamOnAlloc() = default;
  HRESULT Resize(DWORD size);  // with the lock held

  std::mutex m_lock;
  BYTE* m_pData = nullptr;
  DWORD m_cbSize = 0;
};

class ATL_NO_VTABLE CStreamObject : public CComObjectRootEx<CComMultiThreadModel>,
                                    public IStream,
                                    public IStreamMemory {
 public:
  BEGIN_COM_MAP(CStreamObject)
  COM_INTERFACE_ENTRY(ISequentialStream)
  COM_INTERFACE_ENTRY(IStream)
  COM_INTERFACE_ENTRY(IStreamMemory)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_marshaler)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  HRESULT FinalConstruct();
  void FinalRelease();
  const char* DebugName() const { return "CStreamObject"; }
  void Attach(CStreamAllocator* allocator, DWORD position);

  // ---- IStream ----
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override;
  STDMETHOD(CopyTo)(IStream* dst, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  STDMETHOD(Commit)(DWORD) override { return S_OK; }
  STDMETHOD(Revert)() override { return E_NOTIMPL; }
  STDMETHOD(LockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHOD(Stat)(STATSTG* statstg, DWORD flag) override;
  STDMETHOD(Clone)(IStream** stream) override;

  // ---- IStreamMemory ----
  STDMETHOD(GetBuffer)(FLASH_STREAM_BUFFER* buffer) override;

 private:
  CComPtr<IUnknown> m_marshaler;
  DWORD m_dwPosition = 0;
  CComPtr<CStreamAllocator> m_pAllocator;
};

// A new empty block.
CComPtr<CStreamAllocator> StreamAllocatorCreate();
// A stream over `allocator` at `position`: E_POINTER for a null out, E_INVALIDARG for a null
// allocator.
HRESULT StreamCreateOn(CStreamAllocator* allocator, DWORD position, IStream** stream);
// A stream over a new empty block at position 0.
HRESULT StreamCreate(IStream** stream);
