// The core's own memory allocator for DirectShow pins: every buffer in one virtual-memory block,
// handed out as media samples (CComSampleObject) that return their buffer to the allocator when
// their last reference goes.
#pragma once
#include <memory>
#include <vector>

#include "com/refcounted.h"
#include "dshow.h"

class CMemoryAllocatorT;

class CComSampleObject final : public CRefCounted<CComSampleObject, IMediaSample> {
 public:
  // A sample over `buffer` of `size` bytes that returns to `allocator` (one reference).
  // E_POINTER without an out pointer, E_INVALIDARG without allocator, buffer or size.
  static HRESULT CreateInstance(CMemoryAllocatorT* allocator, BYTE* buffer, LONG size, IMediaSample** out);

  STDMETHOD(GetPointer)(BYTE** ppBuffer) override;
  STDMETHOD_(LONG, GetSize)() override { return m_cbBuffer; }
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHOD(IsSyncPoint)() override { return m_bSyncPoint ? S_OK : S_FALSE; }
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) override;
  STDMETHOD(IsPreroll)() override { return m_bPreroll ? S_OK : S_FALSE; }
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) override;
  STDMETHOD_(LONG, GetActualDataLength)() override { return m_cbActual; }
  STDMETHOD(SetActualDataLength)(LONG length) override;
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHOD(IsDiscontinuity)() override { return m_bDiscontinuity ? S_OK : S_FALSE; }
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) override;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

 private:
  friend class CMemoryAllocatorT;
  CComSampleObject(CMemoryAllocatorT* allocator, BYTE* buffer, LONG size);
  ~CComSampleObject() override;
  // The last reference went: the buffer goes back to the allocator, the object to its pool.
  void FinalRelease() override;
  void Reuse(BYTE* buffer, LONG size);

  CMemoryAllocatorT* m_pAllocator;  // a reference while the sample is handed out
  bool m_bPooled = false;           // its buffer is one of the allocator's
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_cbActual;
  REFERENCE_TIME m_tStart = 0, m_tEnd = 0;
  LONGLONG m_llMediaStart = 0, m_llMediaEnd = 0;
  bool m_bTimeValid = false, m_bStopValid = false, m_bMediaTimeValid = false;
  bool m_bSyncPoint = false, m_bPreroll = false, m_bDiscontinuity = false;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
};

class CMemoryAllocatorT final : public CRefCounted<CMemoryAllocatorT, IMemAllocatorCallbackTemp> {
 public:
  enum eState : LONG { eDecommitted = 0, eDecommitting = 1, eCommitted = 2 };

  // A new allocator with one reference, as the object or as its IMemAllocator.
  static HRESULT CreateInstance(CMemoryAllocatorT** out);
  static HRESULT Create(IMemAllocator** out);

  // The properties made usable: cbAlign raised to a power of two (VFW_E_BADALIGN when that
  // overflows), VFW_E_SIZENOTSET for no buffers or no size, cbBuffer grown so that prefix + cbBuffer
  // is a multiple of cbAlign.
  static HRESULT PropertiesFixup(ALLOCATOR_PROPERTIES* props);

  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHOD(Commit)() override;
  STDMETHOD(Decommit)() override;
  // Waits for a free buffer unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT); VFW_E_NOT_COMMITTED when
  // not committed.
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) override;
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) override;
  STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp* pNotify) override;
  STDMETHOD(GetFreeCount)(LONG* plBuffersFree) override;

  // The media type the next sample handed out carries (once).
  HRESULT MediaTypeNextSet(const AM_MEDIA_TYPE* type);
  // The start of buffer i (null outside the committed buffers).
  BYTE* BufferAt(LONG i) const;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override;

 private:
  CMemoryAllocatorT();
  ~CMemoryAllocatorT() override;

  HRESULT BuffersAlloc();                      // under the lock
  HRESULT BufferHandOut(IMediaSample** out);   // under the lock; S_FALSE when none is free
  void BuffersFree();                          // under the lock
  void WaitersWake();                          // under the lock
  void SampleReturn(CComSampleObject* sample);  // the sample's last reference went
  friend class CComSampleObject;

  CRITICAL_SECTION m_cs;
  ALLOCATOR_PROPERTIES m_props{};
  LONG m_state = eDecommitted;
  BYTE* m_pBlock = nullptr;
  std::vector<BYTE*> m_buffers;
  std::vector<BYTE*> m_free;
  std::vector<CComSampleObject*> m_pool;  // sample objects not handed out
  AM_MEDIA_TYPE* m_pNextType = nullptr;
  HANDLE m_hSem = nullptr;
  LONG m_nWaiters = 0;
  IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr;
};
