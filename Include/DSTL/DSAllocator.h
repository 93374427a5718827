// The core's own memory allocator for DirectShow pins: every buffer in one virtual-memory block,
// handed out as media samples (CComSampleObject, IMediaSample2) that return their buffer to the
// allocator when their last reference goes. The allocator holds a reference on itself while it is
// committed, so it lives until it is decommitted and every sample is back.
#pragma once
#include <memory>
#include <vector>

#include "com/refcounted.h"
#include "dshow.h"

class CMemoryAllocatorT;

class CComSampleObject final : public CRefCounted<CComSampleObject, IMediaSample2> {
 public:
  // Sample flag bits; the others are those of AM_SAMPLE2_PROPERTIES.
  enum eFlags : DWORD {
    eSF_SyncPoint = 0x01,
    eSF_Preroll = 0x02,
    eSF_Discontinuity = 0x04,
    eSF_TypeChanged = 0x08,
    eSF_StartValid = 0x10,
    eSF_MediaTimeValid = 0x20,
    eSF_StopValid = 0x100,
  };

  // A sample over `buffer` of `size` bytes that returns to `allocator` (one reference).
  // E_POINTER without an out pointer, E_INVALIDARG without allocator, buffer or size.
  static HRESULT CreateInstance(CMemoryAllocatorT* allocator, BYTE* buffer, LONG size, IMediaSample** out);

  STDMETHOD(GetPointer)(BYTE** ppBuffer) override;
  STDMETHOD_(LONG, GetSize)() override { return m_cbBuffer; }
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHOD(IsSyncPoint)() override { return FlagAnswer(eSF_SyncPoint); }
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) override;
  STDMETHOD(IsPreroll)() override { return FlagAnswer(eSF_Preroll); }
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) override;
  STDMETHOD_(LONG, GetActualDataLength)() override { return m_cbActual; }
  STDMETHOD(SetActualDataLength)(LONG length) override;
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHOD(IsDiscontinuity)() override { return FlagAnswer(eSF_Discontinuity); }
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) override;
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  // The record as far as `cbProperties` reaches (at most 64 bytes); S_OK and nothing for 0.
  STDMETHOD(GetProperties)(DWORD cbProperties, BYTE* pbProperties) override;
  // Takes the record's fields as far as it reaches; nothing for fewer than 8 bytes. E_INVALIDARG for
  // a record longer than 64 bytes, unknown flags, a start without a stop time in a short record, a
  // data pointer or buffer size other than the sample's, or a length above the buffer.
  STDMETHOD(SetProperties)(DWORD cbProperties, const BYTE* pbProperties) override;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override;

 private:
  friend class CMemoryAllocatorT;
  CComSampleObject(CMemoryAllocatorT* allocator, BYTE* buffer, LONG size);
  ~CComSampleObject() override;
  // The last reference went: the buffer goes back to the allocator, the object to its pool.
  void FinalRelease() override;
  void Reuse(BYTE* buffer, LONG size);
  HRESULT FlagAnswer(DWORD flag) const { return (m_dwFlags & flag) ? S_OK : S_FALSE; }
  void FlagSet(DWORD flag, BOOL on) { m_dwFlags = on ? (m_dwFlags | flag) : (m_dwFlags & ~flag); }
  // Replaces the attached type by a copy of `type` (none for null); E_OUTOFMEMORY keeps the old one.
  HRESULT TypeAttach(const AM_MEDIA_TYPE* type);

  CMemoryAllocatorT* m_pAllocator;  // a reference while the sample is handed out
  bool m_bPooled = false;           // its buffer is one of the allocator's
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_cbActual;
  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  REFERENCE_TIME m_tStart = 0, m_tEnd = 0;
  LONGLONG m_llMediaStart = 0, m_llMediaEnd = 0;
  DWORD m_dwStreamId = AM_STREAM_MEDIA;
};

class CMemoryAllocatorT final : public CRefCounted<CMemoryAllocatorT, IMemAllocatorCallbackTemp> {
 public:
  enum eState : LONG {
    eS_Uninitialised = 0,  // its semaphore could not be made: every call fails with E_ABORT
    eS_Created = 1,        // no properties yet
    eS_PropsSet = 2,       // properties set, not committed
    eS_AllFree = 3,        // committed, every buffer free
    eS_BuffersOut = 4,     // committed, some buffers out
    eS_Exhausted = 5,      // committed, every buffer out and callers waiting
    eS_Decommitting = 6,   // decommit asked for while buffers are out
  };

  // A new allocator with one reference, as the object or as its IMemAllocator.
  static HRESULT CreateInstance(CMemoryAllocatorT** out);
  static HRESULT Create(IMemAllocator** out);

  // The properties made usable: cbAlign raised to a power of two (VFW_E_BADALIGN when that
  // overflows), VFW_E_SIZENOTSET for no buffers or no size, cbBuffer grown so that prefix + cbBuffer
  // is a multiple of cbAlign.
  static HRESULT PropertiesFixup(ALLOCATOR_PROPERTIES* props);

  // E_ABORT uninitialised, VFW_E_ALREADY_COMMITTED committed, VFW_E_BUFFERS_OUTSTANDING while a
  // decommit waits for buffers (the actual properties zeroed in these three cases), else the
  // adjusted properties (PropertiesFixup).
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  // VFW_E_BUFFER_NOTSET before properties were set.
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) override;
  // E_FAIL without properties; a commit during a pending decommit keeps the buffers still out.
  STDMETHOD(Commit)() override;
  // Frees the buffers at once when all are free, else when the last one comes back; wakes waiters.
  STDMETHOD(Decommit)() override;
  // Waits for a free buffer unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT); VFW_E_NOT_COMMITTED when
  // not committed or while a decommit is pending, VFW_E_BUFFER_NOTSET without properties.
  STDMETHOD(GetBuffer)(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                       DWORD dwFlags) override;
  // The state after a buffer came back (called by the returning sample); notifies the callback.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) override;
  STDMETHOD(SetNotify)(IMemAllocatorNotifyCallbackTemp* pNotify) override;
  STDMETHOD(GetFreeCount)(LONG* plBuffersFree) override;

  // The media type the next sample handed out carries (once, with its type-changed flag).
  HRESULT MediaTypeNextSet(const AM_MEDIA_TYPE* type);
  LONG StateGet();
  // The start of buffer i (null outside the committed buffers).
  BYTE* BufferAt(LONG i) const;

 protected:
  HRESULT QueryMore(REFIID riid, void** ppv) override;

 private:
  CMemoryAllocatorT();
  ~CMemoryAllocatorT() override;

  // Under the lock unless stated.
  HRESULT BuffersAlloc();
  HRESULT BufferHandOut(IMediaSample** out);  // S_FALSE when none is free
  void BuffersFree();
  void WaitersWake();
  HRESULT ServeRefusal() const;
  bool AllFree() const { return m_free.size() == m_buffers.size(); }
  // Frees the buffers of a pending decommit once all are back; true when the self-reference is to
  // be dropped (after the lock).
  bool DecommitComplete();
  void SampleReturn(CComSampleObject* sample);  // the sample's last reference went; no lock held
  friend class CComSampleObject;

  CRITICAL_SECTION m_cs;
  ALLOCATOR_PROPERTIES m_props{};
  LONG m_state = eS_Created;
  BYTE* m_pBlock = nullptr;
  std::vector<BYTE*> m_buffers;
  std::vector<BYTE*> m_free;
  std::vector<CComSampleObject*> m_pool;  // sample objects not handed out
  AM_MEDIA_TYPE* m_pNextType = nullptr;
  HANDLE m_hSem = nullptr;
  LONG m_nWaiters = 0;
  IMemAllocatorNotifyCallbackTemp* m_pNotify = nullptr;
};
