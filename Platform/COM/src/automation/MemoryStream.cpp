// The memory stream of CreateStreamOnHGlobal: a growable block shared by a stream and its clones,
// each with its own position.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "com/automation.h"
#include "com/refcounted.h"
#include "com/stream.h"

namespace {

constexpr uint64_t kMaxSize = 0xFFFFFFFFull;  // what a global memory block can hold
constexpr ULONG kCopyChunk = 64 * 1024;

struct Block {
  std::mutex lock;  // guards bytes and the positions of every stream on the block
  std::vector<BYTE> bytes;
  HGLOBAL given = nullptr;  // the caller's block, freed with the last stream when asked
  ~Block() {
    if (given) GlobalFree(given);
  }
};

class MemoryStream final : public CRefCounted<MemoryStream, IStream> {
 public:
  MemoryStream(std::shared_ptr<Block> block, uint64_t position) : block_(std::move(block)), position_(position) {}

  // IStream answers for the ISequentialStream it extends.
  HRESULT QueryMore(REFIID riid, void** ppv) override {
    return IsEqualIID(riid, IID_ISequentialStream) ? Answer(static_cast<IStream*>(this), ppv) : E_NOINTERFACE;
  }

  // Reads what is there: fewer bytes at the end are still S_OK.
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    std::lock_guard guard(block_->lock);
    const uint64_t size = block_->bytes.size();
    const ULONG n = position_ >= size ? 0 : static_cast<ULONG>(std::min<uint64_t>(cb, size - position_));
    if (n) std::memcpy(pv, block_->bytes.data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  // Grows the block as needed; a gap after a seek past the end reads as zeros.
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    if (cb == 0) return S_OK;
    std::lock_guard guard(block_->lock);
    const uint64_t end = position_ + cb;
    if (end > block_->bytes.size()) {
      const HRESULT hr = Resize(end);
      if (FAILED(hr)) return hr;
    }
    std::memcpy(block_->bytes.data() + position_, pv, cb);
    position_ = end;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
    std::lock_guard guard(block_->lock);
    int64_t base;
    switch (dwOrigin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case STREAM_SEEK_END: base = static_cast<int64_t>(block_->bytes.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const int64_t move = dlibMove.QuadPart;
    if ((move < 0 && base + move < 0) || (move > 0 && move > INT64_MAX - base)) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<uint64_t>(base + move);
    if (plibNewPosition) plibNewPosition->QuadPart = position_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
    std::lock_guard guard(block_->lock);
    return Resize(libNewSize.QuadPart);
  }

  STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!pstm) return STG_E_INVALIDPOINTER;
    uint64_t left = cb.QuadPart, read = 0, written = 0;
    std::vector<BYTE> chunk;
    HRESULT hr = S_OK;
    while (left > 0) {
      // Copy out under the lock, write without it: the target may be a clone on the same block.
      ULONG n = 0;
      {
        std::lock_guard guard(block_->lock);
        const uint64_t size = block_->bytes.size();
        if (position_ < size) n = static_cast<ULONG>(std::min<uint64_t>({left, size - position_, kCopyChunk}));
        if (n) {
          chunk.assign(block_->bytes.begin() + static_cast<ptrdiff_t>(position_),
                       block_->bytes.begin() + static_cast<ptrdiff_t>(position_ + n));
          position_ += n;
        }
      }
      if (n == 0) break;
      read += n;
      left -= n;
      ULONG done = 0;
      hr = pstm->Write(chunk.data(), n, &done);
      written += done;
      if (FAILED(hr)) break;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return hr;
  }

  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  // The stream has no name of its own: without STATFLAG_NONAME it is an empty text in task memory.
  STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override {
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    std::memset(pstatstg, 0, sizeof *pstatstg);
    if (!(grfStatFlag & STATFLAG_NONAME)) {
      auto* name = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(WCHAR)));
      if (!name) return STG_E_INSUFFICIENTMEMORY;
      name[0] = 0;
      pstatstg->pwcsName = name;
    }
    pstatstg->type = STGTY_STREAM;
    pstatstg->grfMode = STGM_READWRITE;
    std::lock_guard guard(block_->lock);
    pstatstg->cbSize.QuadPart = block_->bytes.size();
    return S_OK;
  }

  STDMETHODIMP Clone(IStream** ppstm) override {
    if (!ppstm) return STG_E_INVALIDPOINTER;
    uint64_t position;
    {
      std::lock_guard guard(block_->lock);
      position = position_;
    }
    *ppstm = new (std::nothrow) MemoryStream(block_, position);
    return *ppstm ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Called with the block locked.
  HRESULT Resize(uint64_t size) {
    if (size > kMaxSize) return STG_E_MEDIUMFULL;
    try {
      block_->bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  std::shared_ptr<Block> block_;
  uint64_t position_;  // guarded by block_->lock
};

}  // namespace

extern "C" {

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
  if (!ppstm) return E_INVALIDARG;
  *ppstm = nullptr;
  auto block = std::shared_ptr<Block>(new (std::nothrow) Block);
  if (!block) return E_OUTOFMEMORY;
  if (hGlobal) {
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(hGlobal));
    if (!bytes) return E_INVALIDARG;
    try {
      block->bytes.assign(bytes, bytes + GlobalSize(hGlobal));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    GlobalUnlock(hGlobal);
    if (fDeleteOnRelease) block->given = hGlobal;
  }
  *ppstm = new (std::nothrow) MemoryStream(std::move(block), 0);
  return *ppstm ? S_OK : E_OUTOFMEMORY;
}

}  // extern "C"
