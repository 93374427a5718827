// CBLOBHolder: the core's reference-counted byte buffer, a block with a used size and a capacity
// from one of the allocator policies of VxBlobAlloc.h.
//
// Invariants: size <= capacity after every successful operation; an empty holder has size 0, data
// null, capacity 0 and is not borrowed. A borrowed block belongs to somebody else and is never freed
// by the holder. The holder has no lock: one owner at a time changes its contents and size.
#pragma once
#include <cstring>
#include <type_traits>

#include "Base/VxAutoObj.h"
#include "Base/VxBlobAlloc.h"

template <class Alloc>
class CBLOBHolder : public AutoObjBase<CBLOBHolder<Alloc>, IUnknown> {
  static constexpr bool kHeap = std::is_same_v<Alloc, CHeapAlloc>;
  static constexpr bool kNew = std::is_same_v<Alloc, CNewAlloc>;
  static constexpr bool kTask = std::is_same_v<Alloc, CCoTaskAlloc>;

 public:
  // CNewAlloc raises on failure, so its SizeSet only tells whether the block was kept.
  using SizeSetResult = std::conditional_t<Alloc::kRaisesOnFailure, bool, HRESULT>;

  CBLOBHolder() = default;

  // A zero-filled block of `size` bytes; empty when the memory is refused.
  explicit CBLOBHolder(DWORD size)
    requires kHeap
  {
    SizeSet(size, true);
  }

  // A deep copy of the other's used bytes; empty when the memory is refused.
  CBLOBHolder(const CBLOBHolder& other)
    requires kTask
  {
    if (SizeSet(other.m_dwSize) == S_OK && m_dwSize) std::memcpy(m_pData, other.m_pData, m_dwSize);
  }

  CBLOBHolder& operator=(const CBLOBHolder&) = delete;

  ~CBLOBHolder() { Free(); }

  // A new empty holder carrying one reference.
  static HRESULT CreateInstance(CBLOBHolder** holder)
    requires kHeap
  {
    if (!holder) return E_POINTER;
    *holder = new (std::nothrow) CBLOBHolder;
    if (!*holder) return E_OUTOFMEMORY;
    (*holder)->AddRef();
    return S_OK;
  }

  // Sets the used size. The block is kept when its capacity suffices (S_FALSE; true for CNewAlloc),
  // contents included; otherwise it is replaced by a new block of exactly `size` bytes (rounded up
  // to pages for CVirtualAlloc) without the old contents (S_OK; false for CNewAlloc). When the new
  // block is refused the holder is emptied and E_OUTOFMEMORY returned (CNewAlloc raises). With
  // `zero` the first `size` bytes are zeroed.
  SizeSetResult SizeSet(DWORD size, bool zero = false) {
    const bool kept = m_dwCapacity >= size;
    if (kept) {
      m_dwSize = size;
    } else {
      Free();  // empty before allocating, so that a refusal or a raise leaves a sound holder
      BYTE* data = nullptr;
      DWORD capacity = 0;
      if (!Alloc::Allocate(size, &data, &capacity)) {
        if constexpr (Alloc::kRaisesOnFailure)
          return false;  // not reached: the policy raises
        else
          return E_OUTOFMEMORY;
      }
      // The new block is the holder's own, whatever the old one was: keeping a borrowed mark here
      // would leak it.
      m_pData = data;
      m_dwCapacity = capacity;
      m_dwSize = size;
    }
    if (zero && size) std::memset(m_pData, 0, size);
    if constexpr (Alloc::kRaisesOnFailure)
      return kept;
    else
      return kept ? S_FALSE : S_OK;
  }

  // Sets the used size within the current capacity; E_INVALIDARG, with nothing changed, beyond it.
  HRESULT SizeSetInPlace(DWORD size) {
    if (size > m_dwCapacity) return E_INVALIDARG;
    m_dwSize = size;
    return S_OK;
  }

  BYTE* Data() const { return m_dwCapacity ? m_pData : nullptr; }
  DWORD Size() const { return m_dwSize; }
  DWORD Capacity() const { return m_dwCapacity; }

  // The address `offset` bytes into the block, or null past its capacity.
  BYTE* PtrAt(DWORD offset) const { return offset < m_dwCapacity ? m_pData + offset : nullptr; }

  // Copies min(count, size) bytes to the start of the block.
  void CopyFrom(const void* bytes, DWORD count) {
    const DWORD n = count < m_dwSize ? count : m_dwSize;
    if (n && bytes) std::memmove(m_pData, bytes, n);
  }

  // Zeroes `length` bytes from `offset`, both cut to the used size; a negative length means up to
  // the end.
  void ZeroRange(DWORD offset, LONG length) {
    const DWORD start = offset < m_dwSize ? offset : m_dwSize;
    const DWORD rest = m_dwSize - start;
    const DWORD n = (length < 0 || static_cast<DWORD>(length) > rest) ? rest : static_cast<DWORD>(length);
    if (n) std::memset(m_pData + start, 0, n);
  }

  // Reads a whole stream: the block is sized to the stream's length as SizeSet does, then filled
  // from the start of the stream. A failing seek or read returns its HRESULT. A stream longer than
  // a block can hold gives E_OUTOFMEMORY rather than a truncated copy; a short read leaves the
  // size at the bytes actually read.
  HRESULT ReadStream(IStream* stream)
    requires kNew
  {
    if (!stream) return E_POINTER;
    LARGE_INTEGER origin{};
    ULARGE_INTEGER length{};
    HRESULT hr = stream->Seek(origin, STREAM_SEEK_END, &length);
    if (FAILED(hr)) return hr;
    if (length.QuadPart > 0xFFFFFFFFull) return E_OUTOFMEMORY;
    SizeSet(static_cast<DWORD>(length.QuadPart));
    hr = stream->Seek(origin, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) return hr;
    ULONG read = 0;
    hr = stream->Read(m_pData, m_dwSize, &read);
    if (FAILED(hr)) return hr;
    if (read < m_dwSize) m_dwSize = read;
    return S_OK;
  }

  // Takes over a task-memory block (size = capacity = count, or 0 for a null block), freeing the
  // block held before unless it is the same one.
  void Attach(BYTE* block, DWORD count)
    requires kTask
  {
    if (block != m_pData) Free();
    m_pData = block;
    m_dwSize = m_dwCapacity = block ? count : 0;
    m_bBorrowed = false;
  }
  void Attach(const BLOB& blob)
    requires kTask
  {
    Attach(blob.pBlobData, blob.cbSize);
  }

  // Hands the block and its size to the caller, who frees it with CoTaskMemFree; the holder is
  // left empty.
  BLOB Detach()
    requires kTask
  {
    BLOB blob{m_dwSize, m_pData};
    Empty();
    return blob;
  }

  // Frees the block unless it is borrowed, and empties the holder.
  void Free() {
    if (m_pData && !m_bBorrowed) Alloc::Free(m_pData);
    Empty();
  }

 private:
  void Empty() {
    m_dwSize = 0;
    m_pData = nullptr;
    m_bBorrowed = false;
    m_dwCapacity = 0;
  }

 public:
  // Read directly by the buffers' users; changed only through the operations above (a user that
  // wraps memory it must not free sets m_bBorrowed with the block).
  DWORD m_dwSize = 0;
  BYTE* m_pData = nullptr;
  bool m_bBorrowed = false;
  DWORD m_dwCapacity = 0;
};

// Interface table, count, then the four fields, as the buffers' users lay them out.
static_assert(sizeof(CBLOBHolder<CHeapAlloc>) == 32);
