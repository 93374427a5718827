// CBLOBHolder: size and capacity rules over every allocator, and the operations of single policies.
#include <cstring>
#include <type_traits>
#include <vector>

#include "Base/VxBlob.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

// The capacity a holder should report for a fresh block. The virtual allocator hands out whole
// pages, so 100 gives 4096 and 4097 gives 8192. The others report the size asked for, even if the
// heap block behind it is larger.
template <class A>
DWORD CapacityFor(DWORD size) {
  if constexpr (std::is_same_v<A, CVirtualAlloc>)
    return (size + 4095u) & ~4095u;
  else
    return size;
}

// True when SizeSet kept the block; S_FALSE/S_OK for the HRESULT policies, true/false for CNewAlloc.
template <class R>
bool Kept(R result) {
  // The policies report in two ways, so the result type picks the branch at compile time and the
  // typed tests can share one check.
  if constexpr (std::is_same_v<R, bool>) {
    return result;
  } else {
    // Without this check an error code would pass for a new block, since it is not S_FALSE either.
    EXPECT_TRUE(result == S_FALSE || result == S_OK) << std::hex << result;
    return result == S_FALSE;
  }
}

// The empty state that a new holder, Free, Detach and a refused size must all leave behind. The
// borrowed flag belongs to it: left set, it would describe a block that is gone.
template <class H>
void ExpectEmpty(const H& h) {
  EXPECT_EQ(0u, h.m_dwSize);
  EXPECT_EQ(nullptr, h.m_pData);
  EXPECT_EQ(0u, h.m_dwCapacity);
  EXPECT_FALSE(h.m_bBorrowed);
  EXPECT_EQ(nullptr, h.Data());
}

// The fixture holds nothing; each typed test runs once per allocator in the list and builds its
// own holder.
template <class A>
class BuffersBlob : public ::testing::Test {};
using Allocators = ::testing::Types<CNewAlloc, CHeapAlloc, CVirtualAlloc, CCoTaskAlloc>;
TYPED_TEST_SUITE(BuffersBlob, Allocators);

TYPED_TEST(BuffersBlob, SizeZeroOnAnEmptyHolderKeepsItEmpty) {
  CBLOBHolder<TypeParam> h;
  ExpectEmpty(h);
  // Counts as kept: there was no block before and none is needed, with or without the zero flag.
  EXPECT_TRUE(Kept(h.SizeSet(0)));
  EXPECT_TRUE(Kept(h.SizeSet(0, true)));
  ExpectEmpty(h);
  // With a capacity of 0 even offset 0 is out of range.
  EXPECT_EQ(nullptr, h.PtrAt(0));
}

TYPED_TEST(BuffersBlob, ShrinkingAndRegrowingWithinTheCapacityKeepsTheBlockAndItsBytes) {
  CBLOBHolder<TypeParam> h;
  EXPECT_FALSE(Kept(h.SizeSet(100)));
  const DWORD capacity = CapacityFor<TypeParam>(100);
  EXPECT_EQ(100u, h.Size());
  EXPECT_EQ(capacity, h.Capacity());
  BYTE* block = h.Data();
  ASSERT_NE(nullptr, block);
  // The values run from 1 to 100, so a cleared byte cannot pass for a kept one.
  for (DWORD i = 0; i < 100; ++i) block[i] = static_cast<BYTE>(i + 1);

  EXPECT_TRUE(Kept(h.SizeSet(50)));
  EXPECT_EQ(50u, h.Size());
  EXPECT_EQ(capacity, h.Capacity());
  EXPECT_EQ(block, h.Data());
  EXPECT_TRUE(Kept(h.SizeSet(capacity)));  // back up to the full capacity: no new block
  EXPECT_EQ(block, h.Data());
  // Bytes 50 to 99 lay beyond the size for a while. They must survive, because shrinking changes
  // the size alone and neither clears nor moves the data.
  for (DWORD i = 0; i < 100; ++i) ASSERT_EQ(static_cast<BYTE>(i + 1), block[i]) << i;
}

TYPED_TEST(BuffersBlob, GrowingPastTheCapacityGivesANewOwnBlock) {
  CBLOBHolder<TypeParam> h;
  h.SizeSet(100);
  // One byte past the capacity is the smallest step that needs a new block: 101 for most policies,
  // 4097 for the virtual one, whose capacity then becomes 8192.
  const DWORD bigger = h.Capacity() + 1;
  EXPECT_FALSE(Kept(h.SizeSet(bigger)));
  EXPECT_EQ(bigger, h.Size());
  EXPECT_EQ(CapacityFor<TypeParam>(bigger), h.Capacity());
  EXPECT_FALSE(h.m_bBorrowed);
  ASSERT_NE(nullptr, h.Data());
  std::memset(h.Data(), 0x77, h.Capacity());  // the whole capacity is usable
}

TYPED_TEST(BuffersBlob, ZeroFlagClearsExactlyTheUsedSize) {
  CBLOBHolder<TypeParam> h;
  h.SizeSet(64);
  std::memset(h.Data(), 0xAB, 64);
  // Bytes 32 to 63 keep 0xAB although the block has room for them: zeroing follows the new size,
  // not the capacity.
  EXPECT_TRUE(Kept(h.SizeSet(32, true)));  // kept block: the first 32 bytes only
  for (DWORD i = 0; i < 64; ++i) ASSERT_EQ(i < 32 ? 0 : 0xAB, h.Data()[i]) << i;

  const DWORD bigger = h.Capacity() + 100;
  EXPECT_FALSE(Kept(h.SizeSet(bigger, true)));  // new block: all of it
  std::vector<BYTE> zeros(bigger, 0);
  EXPECT_EQ(0, std::memcmp(zeros.data(), h.Data(), bigger));
}

// SizeSetInPlace moves the size inside the existing block and never allocates, so an empty holder
// accepts 0 alone. A refused size changes neither size, block nor capacity.
TYPED_TEST(BuffersBlob, SizeSetInPlaceStaysWithinTheCapacity) {
  CBLOBHolder<TypeParam> h;
  EXPECT_HR(S_OK, h.SizeSetInPlace(0));
  EXPECT_HR(E_INVALIDARG, h.SizeSetInPlace(1));
  h.SizeSet(100);
  BYTE* block = h.Data();
  const DWORD capacity = h.Capacity();
  EXPECT_HR(S_OK, h.SizeSetInPlace(capacity));
  EXPECT_EQ(capacity, h.Size());
  EXPECT_HR(E_INVALIDARG, h.SizeSetInPlace(capacity + 1));
  EXPECT_EQ(capacity, h.Size());
  EXPECT_EQ(block, h.Data());
  EXPECT_EQ(capacity, h.Capacity());
  EXPECT_HR(S_OK, h.SizeSetInPlace(3));
  EXPECT_EQ(3u, h.Size());
}

TYPED_TEST(BuffersBlob, PtrAtIsValidUpToTheCapacity) {
  CBLOBHolder<TypeParam> h;
  h.SizeSet(1);
  const DWORD capacity = CapacityFor<TypeParam>(1);
  ASSERT_EQ(capacity, h.Capacity());
  EXPECT_EQ(h.Data(), h.PtrAt(0));
  EXPECT_EQ(h.Data() + capacity - 1, h.PtrAt(capacity - 1));  // beyond the size, within the capacity
  // The limit is exclusive: with a capacity of 4096 the last valid offset is 4095. The largest
  // DWORD must be refused as well and not wrap round to a valid address.
  EXPECT_EQ(nullptr, h.PtrAt(capacity));
  EXPECT_EQ(nullptr, h.PtrAt(0xFFFFFFFFu));
}

TYPED_TEST(BuffersBlob, FreeEmptiesAndTheHolderIsReusable) {
  CBLOBHolder<TypeParam> h;
  h.SizeSet(300, true);
  h.Free();
  ExpectEmpty(h);
  h.Free();  // twice is harmless
  // After Free the capacity is 0, so even a small size needs a new block.
  EXPECT_FALSE(Kept(h.SizeSet(10)));
  EXPECT_EQ(10u, h.Size());
}

// A block that belongs to somebody else is used in place while it is large enough and never freed:
// not when a larger block replaces it (the new block is the holder's own) and not by Free.
TYPED_TEST(BuffersBlob, BorrowedBlockIsNeverFreed) {
  alignas(16) BYTE borrowed[64];
  std::memset(borrowed, 0x11, sizeof borrowed);
  {
    CBLOBHolder<TypeParam> h;
    // The fields are set directly to lend the holder a stack array. Handing this memory to an
    // allocator's Free would be an error, so the flag has to stop every path that releases it.
    h.m_pData = borrowed;
    h.m_dwCapacity = sizeof borrowed;
    h.m_bBorrowed = true;
    // 16 bytes fit in the 64, so the holder works in the lender's memory and the zeroing shows up
    // there.
    EXPECT_TRUE(Kept(h.SizeSet(16, true)));
    EXPECT_EQ(borrowed, h.Data());
    EXPECT_EQ(0, borrowed[15]);
    // 128 exceeds the borrowed 64 bytes under each policy, so the holder must switch to its own
    // block and clear the flag. If the flag stayed set, the new block would leak.
    EXPECT_FALSE(Kept(h.SizeSet(128)));
    EXPECT_NE(borrowed, h.Data());
    EXPECT_FALSE(h.m_bBorrowed);  // the destructor frees the new block

    CBLOBHolder<TypeParam> other;
    other.m_pData = borrowed;
    other.m_dwSize = other.m_dwCapacity = sizeof borrowed;
    other.m_bBorrowed = true;
    other.Free();
    ExpectEmpty(other);
  }
  // Byte 16 is the first one past the zeroed range. It still holds its fill value after both
  // holders are gone.
  EXPECT_EQ(0x11, borrowed[16]);
}

// Sizes whose rounding would wrap in 32 bits are refused (the old block is freed and the holder is
// empty); policies without rounding either give the full size or refuse it, never a short block.
TYPED_TEST(BuffersBlob, NoSizeGivesAShortBlock) {
  std::vector<DWORD> sizes;
  // The first value is just past the policy's limit. The other two lie near the top of the range,
  // where rounding up would wrap to a small number.
  if constexpr (std::is_same_v<TypeParam, CHeapAlloc> || std::is_same_v<TypeParam, CVirtualAlloc>)
    sizes = {TypeParam::kMaxSize + 1, 0xFFFFFFF8u, 0xFFFFFFFFu};
  else
    sizes = {0xFFFFFFFFu};
  for (DWORD size : sizes) {
    SCOPED_TRACE(size);
    CBLOBHolder<TypeParam> h;
    // Gives the holder a block first, so a refusal has something to release and must not leave the
    // old size behind.
    h.SizeSet(100);
    bool refused = false;
    // CBLOBHolder reports a refusal by exception or by HRESULT, depending on the policy; both end
    // in the same flag.
    if constexpr (TypeParam::kRaisesOnFailure) {
      try {
        h.SizeSet(size);
      } catch (const std::bad_alloc&) {
        refused = true;
      }
    } else {
      const HRESULT hr = h.SizeSet(size);
      refused = hr == E_OUTOFMEMORY;
      if (!refused) {
        EXPECT_HR(S_OK, hr);
      }
    }
    // The rounding policies must refuse. For the other two the outcome depends on the memory
    // available, so both results are accepted and then checked for consistency.
    if constexpr (std::is_same_v<TypeParam, CHeapAlloc> || std::is_same_v<TypeParam, CVirtualAlloc>) {
      EXPECT_TRUE(refused);
    }
    if (refused) {
      ExpectEmpty(h);
    } else {
      EXPECT_EQ(size, h.Size());
      EXPECT_EQ(size, h.Capacity());
      *h.PtrAt(size - 1) = 1;  // the last byte is there (one page touched)
    }
  }
}

TEST(BuffersBlobRanges, ZeroRangeIsCutToTheUsedSize) {
  struct Case {
    DWORD offset;
    LONG length;
    DWORD first, end;  // the bytes expected zero
  };
  // A length of -1 means up to the end of the used size. Offset 8 with length 5 would reach 13 and
  // is cut to 10. Rows with first equal to end expect no change, such as offset 12, which lies
  // past the size. The largest LONG checks that adding the offset does not spoil the cut.
  const Case cases[] = {
      {0, -1, 0, 10},  {4, -1, 4, 10}, {3, 2, 3, 5},    {8, 5, 8, 10},
      {10, -1, 0, 0},  {12, 1, 0, 0},  {0, 0, 0, 0},    {0, 0x7FFFFFFF, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << "," << c.length);
    CBLOBHolder<CHeapAlloc> h;
    h.SizeSet(16);
    std::memset(h.Data(), 0xEE, 16);
    h.SizeSetInPlace(10);  // bytes 10..15 lie beyond the size and must stay
    h.ZeroRange(c.offset, c.length);
    for (DWORD i = 0; i < 16; ++i) ASSERT_EQ(i >= c.first && i < c.end ? 0 : 0xEE, h.Data()[i]) << i;
  }
}

TEST(BuffersBlobRanges, CopyFromIsCutToTheUsedSize) {
  const BYTE source[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    DWORD count;
    DWORD copied;
  };
  for (const Case& c : {Case{8, 5}, Case{3, 3}, Case{0, 0}}) {
    SCOPED_TRACE(c.count);
    CBLOBHolder<CNewAlloc> h;
    h.SizeSet(6);
    std::memset(h.Data(), 0xEE, 6);
    // The block keeps 6 bytes while 5 are in use. A copy of 8 must stop after 5, so byte 5 still
    // reads 0xEE although it belongs to the block.
    h.SizeSetInPlace(5);
    h.CopyFrom(source, c.count);
    for (DWORD i = 0; i < 6; ++i) ASSERT_EQ(i < c.copied ? source[i] : 0xEE, h.Data()[i]) << i;
  }
  CBLOBHolder<CNewAlloc> empty;
  // Neither call has a result to compare; the test is that a missing target or source is passed
  // over without a memory access.
  empty.CopyFrom(source, 8);  // nothing to copy into
  empty.SizeSet(4);
  empty.CopyFrom(nullptr, 4);  // nothing to copy from
}

TEST(BuffersBlobHeap, SizedConstructorZeroFillsOrStaysEmpty) {
  {
    // Filled and released first, so that stale bytes would show if the next block of this size
    // came back uncleared.
    CBLOBHolder<CHeapAlloc> dirty(4096);
    std::memset(dirty.Data(), 0xCC, 4096);  // likely handed out again below
  }
  CBLOBHolder<CHeapAlloc> h(4096);
  ASSERT_EQ(4096u, h.Size());
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(h.Data()) % 16);
  std::vector<BYTE> zeros(4096, 0);
  EXPECT_EQ(0, std::memcmp(zeros.data(), h.Data(), 4096));

  CBLOBHolder<CHeapAlloc> none(0);
  ExpectEmpty(none);
  // A constructor has no result to return, so a refused size is visible just as an empty holder.
  // Callers must check the size or the data.
  CBLOBHolder<CHeapAlloc> refused(0xFFFFFFFFu);
  ExpectEmpty(refused);
}

TEST(BuffersBlobHeap, CreateInstanceGivesAnEmptyHolderWithOneReference) {
  EXPECT_HR(E_POINTER, CBLOBHolder<CHeapAlloc>::CreateInstance(nullptr));
  CBLOBHolder<CHeapAlloc>* h = nullptr;
  ASSERT_HR(S_OK, CBLOBHolder<CHeapAlloc>::CreateInstance(&h));
  ASSERT_NE(nullptr, h);
  ExpectEmpty(*h);
  IUnknown* unknown = nullptr;
  ASSERT_HR(S_OK, h->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  // COM requires the same IUnknown pointer whenever an object is asked for it.
  EXPECT_EQ(static_cast<IUnknown*>(h), unknown);
  // Release returns the count left over. One remains after giving back the queried reference, so
  // the creator holds exactly one.
  EXPECT_EQ(1u, unknown->Release());
  h->SizeSet(1000);
  EXPECT_EQ(0u, h->Release());  // the last reference frees holder and block
}

TEST(BuffersBlobTask, CopyIsDeep) {
  CBLOBHolder<CCoTaskAlloc> source;
  source.SizeSet(40);
  for (DWORD i = 0; i < 40; ++i) source.Data()[i] = static_cast<BYTE>(i * 3);
  // The size drops to 33 while the block keeps 40. The copy is made for the used bytes, so its
  // capacity is 33 as well.
  source.SizeSetInPlace(33);
  CBLOBHolder<CCoTaskAlloc> copy(source);
  EXPECT_EQ(33u, copy.Size());
  EXPECT_EQ(33u, copy.Capacity());
  ASSERT_NE(nullptr, copy.Data());
  EXPECT_NE(source.Data(), copy.Data());
  EXPECT_EQ(0, std::memcmp(source.Data(), copy.Data(), 33));
  // The first byte is 0 * 3 = 0 in both holders. Writing to the copy and finding the source still
  // at 0 shows that they share no memory.
  copy.Data()[0] = 0xFF;
  EXPECT_EQ(0, source.Data()[0]);

  CBLOBHolder<CCoTaskAlloc> empty;
  CBLOBHolder<CCoTaskAlloc> emptyCopy(empty);
  ExpectEmpty(emptyCopy);
}

TEST(BuffersBlobTask, AttachAndDetachHandOverTheBlock) {
  CBLOBHolder<CCoTaskAlloc> h;
  // Detaching an empty holder gives an empty record, not an error.
  BLOB nothing = h.Detach();
  EXPECT_EQ(0u, nothing.cbSize);
  EXPECT_EQ(nullptr, nothing.pBlobData);

  h.SizeSet(8);  // replaced (and freed) by the attach below
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(24));
  // Attach passes ownership: from here the holder releases the block, and the test must not free
  // it while it is attached.
  h.Attach(block, 24);
  EXPECT_EQ(block, h.Data());
  EXPECT_EQ(24u, h.Size());
  EXPECT_EQ(24u, h.Capacity());
  EXPECT_FALSE(h.m_bBorrowed);

  // The held block must be compared with the new one before anything is freed. Otherwise the
  // holder would keep a pointer to released memory.
  h.Attach(block, 24);  // the block held already: taken again, not freed
  // Ownership goes back to the caller and the holder ends up empty, so its destructor has nothing
  // to free.
  BLOB out = h.Detach();
  EXPECT_EQ(24u, out.cbSize);
  EXPECT_EQ(block, out.pBlobData);
  ExpectEmpty(h);

  h.Attach(out);  // the record form
  EXPECT_EQ(block, h.Data());
  // The length of 5 is dropped: a size without a block would break the rule that an empty holder
  // has size 0.
  h.Attach(nullptr, 5);  // frees the block; a null block has no size
  ExpectEmpty(h);

  CoTaskMemFree(h.Detach().pBlobData);  // null: harmless
}

// A stream whose Seek and Read answers are set by the test.
class ScriptedStream : public CRefCounted<ScriptedStream, IStream> {
 public:
  // Each seek direction has its own result, so a test can fail either step of ReadStream
  // separately.
  HRESULT seekEndResult = S_OK, seekSetResult = S_OK, readResult = S_OK;
  ULONGLONG length = 0;
  ULONG available = 0xFFFFFFFFu;  // bytes Read delivers at most
  // Records the count of the latest Read, so the test can check that the whole length was asked
  // for at once.
  ULONG readAsked = 0;

  void FinalRelease() override {}  // lives on the test's stack
  // The bytes and the count are delivered whatever the result is, so a failing Read can still
  // report data. The test can then see whether the holder goes by the HRESULT.
  HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* read) override {
    readAsked = cb;
    const ULONG n = cb < available ? cb : available;
    if (pv) std::memset(pv, 0x42, n);
    if (read) *read = n;
    return readResult;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  // The distance is ignored and no position is kept. Seeking to the end reports the scripted
  // length, any other origin reports 0.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER, DWORD origin, ULARGE_INTEGER* position) override {
    if (origin == STREAM_SEEK_END) {
      if (position) position->QuadPart = length;
      return seekEndResult;
    }
    if (position) position->QuadPart = 0;
    return seekSetResult;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(BuffersBlobStream, ReadStreamLoadsTheWholeStreamFromItsStart) {
  IStream* stream = nullptr;
  // TRUE ties the memory to the stream, so the final Release frees both.
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  std::vector<BYTE> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<BYTE>(i * 7);
  // With the position at the end, a plain read would deliver nothing. ReadStream has to find the
  // length and go back to the start itself.
  ASSERT_HR(S_OK, stream->Write(bytes.data(), 1000, nullptr));  // the position is left at the end

  CBLOBHolder<CNewAlloc> h;
  h.SizeSet(2000);
  BYTE* block = h.Data();
  EXPECT_HR(S_OK, h.ReadStream(stream));
  EXPECT_EQ(1000u, h.Size());
  EXPECT_EQ(block, h.Data());  // the block was large enough
  EXPECT_EQ(0, std::memcmp(bytes.data(), h.Data(), 1000));

  CBLOBHolder<CNewAlloc> fresh;
  // The first ReadStream left the position at the end again, so this one also shows that the
  // stream can be loaded repeatedly.
  EXPECT_HR(S_OK, fresh.ReadStream(stream));
  EXPECT_EQ(1000u, fresh.Size());
  EXPECT_EQ(0, std::memcmp(bytes.data(), fresh.Data(), 1000));
  stream->Release();

  EXPECT_HR(E_POINTER, fresh.ReadStream(nullptr));
}

TEST(BuffersBlobStream, ReadStreamFailuresAndShortStreams) {
  struct Case {
    const char* name;
    HRESULT seekEnd, seekSet, read;
    ULONGLONG length;
    ULONG available;
    HRESULT expected;
    DWORD size;  // after the call
  };
  const HRESULT kSeekFault = static_cast<HRESULT>(0x80030019);  // STG_E_SEEKERROR
  const HRESULT kReadFault = static_cast<HRESULT>(0x8003001E);  // STG_E_READFAULT
  // The size after the call tells how far it got: it is set once the length is known, so a failed
  // first seek leaves 0 and later failures leave 10. A short read is no failure, and the size is
  // cut to the 4 bytes that came. The length 0x100000010 has 16 in its low 32 bits, so cutting it
  // to a DWORD would quietly load 16 bytes; it has to be refused.
  const Case cases[] = {
      {"seek to end fails", kSeekFault, S_OK, S_OK, 10, 10, kSeekFault, 0},
      {"seek to start fails", S_OK, kSeekFault, S_OK, 10, 10, kSeekFault, 10},
      {"read fails", S_OK, S_OK, kReadFault, 10, 10, kReadFault, 10},
      {"short read keeps what came", S_OK, S_OK, S_FALSE, 10, 4, S_OK, 4},
      {"empty stream", S_OK, S_OK, S_OK, 0, 0, S_OK, 0},
      {"longer than a block holds", S_OK, S_OK, S_OK, 0x100000010ull, 0, E_OUTOFMEMORY, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream stream;
    stream.seekEndResult = c.seekEnd;
    stream.seekSetResult = c.seekSet;
    stream.readResult = c.read;
    stream.length = c.length;
    stream.available = c.available;
    CBLOBHolder<CNewAlloc> h;
    EXPECT_HR(c.expected, h.ReadStream(&stream));
    EXPECT_EQ(c.size, h.Size());
    // Just successful calls are checked, as the others may stop before Read. For the empty stream
    // the expected 0 is also the start value, so it holds with or without a Read.
    if (c.expected == S_OK) {
      EXPECT_EQ(static_cast<ULONG>(c.length), stream.readAsked);
    }
  }
}

}  // namespace

TEST(BuffersBlobPolicies, SizesOfTheVirtualAndTaskAllocators) {
  // A size of 0 succeeds with no memory; the virtual allocator reports whole 4096-byte pages.
  struct Case {
    DWORD size, virtualCapacity;
  } cases[] = {{0, 0}, {1, 4096}, {4096, 4096}, {5000, 8192}};
  for (const Case& c : cases) {
    BYTE* data = nullptr;
    // The start value of 99 matches no expected capacity, so an allocator that leaves it unwritten
    // is noticed, also for size 0.
    DWORD capacity = 99;
    EXPECT_TRUE(CVirtualAlloc::Allocate(c.size, &data, &capacity));
    EXPECT_EQ(data != nullptr, c.size != 0) << c.size;
    EXPECT_EQ(capacity, c.virtualCapacity) << c.size;
    if (data) std::memset(data, 0xA5, capacity);  // every reported byte is writable
    // For size 0 this passes null, which Free has to accept.
    CVirtualAlloc::Free(data);

    data = nullptr;
    capacity = 99;
    EXPECT_TRUE(CCoTaskAlloc::Allocate(c.size, &data, &capacity));
    EXPECT_EQ(data != nullptr, c.size != 0) << c.size;
    // Task memory is not rounded: 5000 bytes report 5000 here, where the virtual allocator reports
    // 8192.
    EXPECT_EQ(capacity, c.size);
    CCoTaskAlloc::Free(data);
  }
}
