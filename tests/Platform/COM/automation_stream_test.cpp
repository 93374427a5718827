// The memory stream of CreateStreamOnHGlobal: read, write, seek, size, clones and copies.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "objbase.h"
#include "support/Support.h"

namespace {

// Runs the IStream that CreateStreamOnHGlobal returns through its whole interface and compares
// results, positions, sizes and bytes. The fixture makes a new stream for each test and expects
// its last reference to go at teardown, so a leaked reference fails the test that leaked it. The
// helpers look at a stream solely through its own Seek, Stat and Read, and the one that reads
// everything leaves the position at the end, which later steps rely on or undo with a Seek.
LARGE_INTEGER Move(LONGLONG n) {
  LARGE_INTEGER li;
  li.QuadPart = n;
  return li;
}
ULARGE_INTEGER Size(ULONGLONG n) {
  ULARGE_INTEGER li;
  li.QuadPart = n;
  return li;
}

class ComStream : public ::testing::Test {
 protected:
  // The null handle asks for a block of the stream's own, and TRUE has it freed with the last
  // stream.
  void SetUp() override { ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream_)); }
  void TearDown() override {
    // Null when a test has already released the stream itself, or when creation failed.
    if (stream_) {
      EXPECT_EQ(0u, stream_->Release());
    }
  }
  // Moving by zero from the current place reports the position without changing it.
  ULONGLONG Position(IStream* s) {
    ULARGE_INTEGER pos{};
    EXPECT_HR(S_OK, s->Seek(Move(0), STREAM_SEEK_CUR, &pos));
    return pos.QuadPart;
  }
  ULONGLONG StreamSize(IStream* s) {
    STATSTG st;
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    EXPECT_HR(S_OK, s->Stat(&st, STATFLAG_NONAME));
    return st.cbSize.QuadPart;
  }
  // Rewinds first, so the caller's position is lost: afterwards it stands behind the last byte
  // read.
  std::string ReadAll(IStream* s) {
    EXPECT_HR(S_OK, s->Seek(Move(0), STREAM_SEEK_SET, nullptr));
    std::string out(static_cast<size_t>(StreamSize(s)), '?');
    ULONG n = 0;
    EXPECT_HR(S_OK, s->Read(out.data(), static_cast<ULONG>(out.size()), &n));
    // Cut to the reported count, so a short read shows as a shorter string.
    out.resize(n);
    return out;
  }
  IStream* stream_ = nullptr;
};

TEST_F(ComStream, WriteGrowsAndShortReadsSucceed) {
  ULONG n = 0;
  ASSERT_HR(S_OK, stream_->Write("hello world", 11, &n));
  EXPECT_EQ(11u, n);
  EXPECT_EQ(11u, Position(stream_));
  ASSERT_HR(S_OK, stream_->Seek(Move(6), STREAM_SEEK_SET, nullptr));
  char buf[32] = {};
  // From offset 6 of 11 bytes, 5 are left of the 32 asked for. That is still S_OK, and the zeroed
  // buffer ends the text for the string comparison.
  ASSERT_HR(S_OK, stream_->Read(buf, sizeof buf, &n));  // asks for more than is left
  EXPECT_EQ(5u, n);
  EXPECT_STREQ("world", buf);
  ASSERT_HR(S_OK, stream_->Read(buf, sizeof buf, &n));
  EXPECT_EQ(0u, n);
  ASSERT_HR(S_OK, stream_->Read(buf, 4, nullptr));  // the count is optional

  // Five back from the end at 11 is offset 6, the w; overwriting one byte inside the data keeps
  // the size at 11.
  ASSERT_HR(S_OK, stream_->Seek(Move(-5), STREAM_SEEK_END, nullptr));
  ASSERT_HR(S_OK, stream_->Write("W", 1, nullptr));
  EXPECT_EQ("hello World", ReadAll(stream_));
  EXPECT_HR(STG_E_INVALIDPOINTER, stream_->Read(nullptr, 1, &n));
  EXPECT_HR(STG_E_INVALIDPOINTER, stream_->Write(nullptr, 1, &n));

  std::vector<char> big(300000);
  // 7 is odd, so the low byte takes all 256 values before the pattern repeats, and shifted or lost
  // chunks would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  // Without the rewind the large block would land behind the old text.
  ASSERT_HR(S_OK, stream_->Seek(Move(0), STREAM_SEEK_SET, nullptr));
  ASSERT_HR(S_OK, stream_->Write(big.data(), static_cast<ULONG>(big.size()), &n));
  EXPECT_EQ(std::string(big.begin(), big.end()), ReadAll(stream_));
}

TEST_F(ComStream, SeekRules) {
  ASSERT_HR(S_OK, stream_->Write("0123456789", 10, nullptr));
  struct Case {
    LONGLONG move;
    DWORD origin;
    HRESULT hr;
    ULONGLONG position;  // after the call
  };
  // The rows depend on their order, as each one starts at the position the row before left. With
  // 10 bytes the first four go to 3, 5, 4 and 8, and the refused moves must all stay at 8.
  const Case cases[] = {
      {3, STREAM_SEEK_SET, S_OK, 3},
      {2, STREAM_SEEK_CUR, S_OK, 5},
      {-1, STREAM_SEEK_CUR, S_OK, 4},
      {-2, STREAM_SEEK_END, S_OK, 8},
      {-1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 8},  // before the start: refused, position kept
      {-9, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 8},
      {-11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 8},
      {0, 3, STG_E_INVALIDFUNCTION, 8},
      {5, STREAM_SEEK_END, S_OK, 15},  // past the end is allowed
      {0, STREAM_SEEK_SET, S_OK, 0},
  };
  for (const Case& c : cases) {
    ULARGE_INTEGER pos{};
    EXPECT_HR(c.hr, stream_->Seek(Move(c.move), c.origin, &pos)) << c.move << " from " << c.origin;
    if (SUCCEEDED(c.hr)) {
      EXPECT_EQ(c.position, pos.QuadPart);
    }
    // Asked of the stream again, because a refused Seek has to keep its position too, not just
    // return an error.
    EXPECT_EQ(c.position, Position(stream_)) << c.move << " from " << c.origin;
  }
  EXPECT_EQ(10u, StreamSize(stream_));  // seeking alone does not grow

  // Reading past the end gives nothing; writing there fills the gap with zeros.
  ASSERT_HR(S_OK, stream_->Seek(Move(13), STREAM_SEEK_SET, nullptr));
  char c = 'x';
  // Starts at 9 so that a Read which leaves the count untouched is noticed.
  ULONG n = 9;
  ASSERT_HR(S_OK, stream_->Read(&c, 1, &n));
  EXPECT_EQ(0u, n);
  ASSERT_HR(S_OK, stream_->Write("!", 1, nullptr));
  // The explicit length 14 is ten digits, three zeros for offsets 10 to 12, and the mark; without
  // it the string would end at the first zero.
  EXPECT_EQ(std::string("0123456789\0\0\0!", 14), ReadAll(stream_));
}

TEST_F(ComStream, SetSizeAndStat) {
  ASSERT_HR(S_OK, stream_->Write("abcdef", 6, nullptr));
  ASSERT_HR(S_OK, stream_->SetSize(Size(3)));
  EXPECT_EQ(6u, Position(stream_));  // the position stays
  EXPECT_EQ("abc", ReadAll(stream_));
  // Growing again from 3 to 5 must give zeros, not the old d and e that were cut off.
  ASSERT_HR(S_OK, stream_->SetSize(Size(5)));
  EXPECT_EQ(std::string("abc\0\0", 5), ReadAll(stream_));
  // 2^40 bytes cannot be had; the refusal must leave the size at 5.
  EXPECT_HR(STG_E_MEDIUMFULL, stream_->SetSize(Size(1ull << 40)));
  EXPECT_EQ(5u, StreamSize(stream_));

  STATSTG st;
  // Filled with junk so that the null name and zero lock flags below can come from nowhere but
  // Stat.
  std::memset(&st, 0xCC, sizeof st);
  ASSERT_HR(S_OK, stream_->Stat(&st, STATFLAG_NONAME));
  EXPECT_EQ(nullptr, st.pwcsName);
  EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), st.type);
  EXPECT_EQ(5u, st.cbSize.QuadPart);
  EXPECT_EQ(0u, st.grfLocksSupported);
  ASSERT_HR(S_OK, stream_->Stat(&st, STATFLAG_DEFAULT));
  ASSERT_NE(nullptr, st.pwcsName);  // a name in task memory, the caller's to free
  CoTaskMemFree(st.pwcsName);
  EXPECT_HR(STG_E_INVALIDPOINTER, stream_->Stat(nullptr, STATFLAG_NONAME));

  EXPECT_HR(S_OK, stream_->Commit(STGC_DEFAULT));
  EXPECT_HR(S_OK, stream_->Revert());
  // Refusing region locks agrees with the zero grfLocksSupported above.
  EXPECT_HR(STG_E_INVALIDFUNCTION, stream_->LockRegion(Size(0), Size(1), STG_LOCK_WRITE));
  EXPECT_HR(STG_E_INVALIDFUNCTION, stream_->UnlockRegion(Size(0), Size(1), STG_LOCK_WRITE));
}

TEST_F(ComStream, ClonesShareTheBytesWithTheirOwnPosition) {
  ASSERT_HR(S_OK, stream_->Write("abcdef", 6, nullptr));
  ASSERT_HR(S_OK, stream_->Seek(Move(2), STREAM_SEEK_SET, nullptr));
  IStream* clone = nullptr;
  ASSERT_HR(S_OK, stream_->Clone(&clone));
  EXPECT_EQ(2u, Position(clone));  // starts where the original is
  ASSERT_HR(S_OK, clone->Seek(Move(0), STREAM_SEEK_END, nullptr));
  // The clone grows the shared block from 6 to 8 bytes while the original stays at 2.
  ASSERT_HR(S_OK, clone->Write("gh", 2, nullptr));
  EXPECT_EQ(2u, Position(stream_));
  char buf[8] = {};
  ULONG n = 0;
  // Six bytes from offset 2 reach into the two the clone wrote.
  ASSERT_HR(S_OK, stream_->Read(buf, 6, &n));
  EXPECT_EQ(6u, n);
  EXPECT_STREQ("cdefgh", buf);

  // The block lives as long as any stream on it.
  EXPECT_EQ(0u, stream_->Release());
  // Keeps TearDown from releasing the stream a second time.
  stream_ = nullptr;
  EXPECT_EQ("abcdefgh", ReadAll(clone));
  EXPECT_EQ(0u, clone->Release());
}

TEST_F(ComStream, CopyToMovesBothPositions) {
  ASSERT_HR(S_OK, stream_->Write("0123456789", 10, nullptr));
  ASSERT_HR(S_OK, stream_->Seek(Move(2), STREAM_SEEK_SET, nullptr));
  IStream* target = nullptr;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &target));
  ULARGE_INTEGER read{}, written{};
  // Source goes from 2 to 7, target from 0 to 5.
  ASSERT_HR(S_OK, stream_->CopyTo(target, Size(5), &read, &written));
  EXPECT_EQ(5u, read.QuadPart);
  EXPECT_EQ(5u, written.QuadPart);
  EXPECT_EQ(7u, Position(stream_));
  EXPECT_EQ(5u, Position(target));
  // Three bytes remain, and running out is success with the smaller count. They follow the first
  // five, since the target's position moved as well.
  ASSERT_HR(S_OK, stream_->CopyTo(target, Size(1000), &read, &written));  // more than is left
  EXPECT_EQ(3u, read.QuadPart);
  EXPECT_EQ("23456789", ReadAll(target));
  EXPECT_HR(STG_E_INVALIDPOINTER, stream_->CopyTo(nullptr, Size(1), &read, &written));
  target->Release();

  // Copying onto a clone of itself (the same block) appends without locking itself out.
  IStream* clone = nullptr;
  ASSERT_HR(S_OK, stream_->Clone(&clone));
  // The clone must stand at 10 before the copy, or the first four digits would be written over
  // existing bytes.
  ASSERT_HR(S_OK, clone->Seek(Move(0), STREAM_SEEK_END, nullptr));
  ASSERT_HR(S_OK, stream_->Seek(Move(0), STREAM_SEEK_SET, nullptr));
  ASSERT_HR(S_OK, stream_->CopyTo(clone, Size(4), nullptr, nullptr));
  EXPECT_EQ("01234567890123", ReadAll(stream_));
  clone->Release();
}

TEST_F(ComStream, InterfacesAndCreation) {
  void* p = nullptr;
  for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
    ASSERT_HR(S_OK, stream_->QueryInterface(*iid, &p));
    EXPECT_EQ(static_cast<void*>(stream_), p);
    // Gives back the reference QueryInterface added; otherwise the count at teardown would not
    // reach zero.
    stream_->Release();
  }
  // p still holds the stream from the loop, so the null below shows that a failed query clears it.
  EXPECT_HR(E_NOINTERFACE, stream_->QueryInterface(IID_IDispatch, &p));
  EXPECT_EQ(nullptr, p);
  IStream* s = nullptr;
  EXPECT_HR(E_INVALIDARG, CreateStreamOnHGlobal(nullptr, TRUE, nullptr));
  int notAGlobal = 0;
  EXPECT_HR(E_INVALIDARG, CreateStreamOnHGlobal(&notAGlobal, FALSE, &s));
  EXPECT_EQ(nullptr, s);
}

// A moveable, zero-filled block: the stream starts with its bytes and frees it with the last
// stream when asked; writes through the stream leave the block as it was.
TEST_F(ComStream, OverAGivenGlobalBlock) {
  for (const BOOL deleteOnRelease : {FALSE, TRUE}) {
    SCOPED_TRACE(deleteOnRelease);
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 6);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(6u, GlobalSize(block));
    // A moveable handle is no address; GlobalLock gives one until the matching unlock.
    std::memcpy(GlobalLock(block), "abc", 3);
    GlobalUnlock(block);
    IStream* s = nullptr;
    ASSERT_HR(S_OK, CreateStreamOnHGlobal(block, deleteOnRelease, &s));
    EXPECT_EQ(std::string("abc\0\0\0", 6), ReadAll(s));
    // ReadAll left the position at 6, so these bytes extend the stream beyond the size of the
    // given block.
    ASSERT_HR(S_OK, s->Write("xyz", 3, nullptr));
    IStream* clone = nullptr;
    ASSERT_HR(S_OK, s->Clone(&clone));
    s->Release();
    EXPECT_EQ(6u, GlobalSize(block)) << "a clone holds the block";
    EXPECT_EQ(std::string("abc", 3), std::string(static_cast<const char*>(GlobalLock(block)), 3));
    clone->Release();
    EXPECT_EQ(deleteOnRelease ? 0u : 6u, GlobalSize(block)) << "freed with the last stream only when asked";
    if (!deleteOnRelease) {
      // With FALSE the block is still the caller's, and GlobalFree returns null on success.
      EXPECT_EQ(nullptr, GlobalFree(block));
    }
    EXPECT_EQ(nullptr, GlobalLock(block));
  }
}

TEST_F(ComStream, ReferenceCountHoldsUnderConcurrentUse) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([this] {
      for (int i = 0; i < 20000; ++i) {
        // The fixture's own reference keeps the count at one or more, so no thread can destroy the
        // stream. A lost update among the 160000 pairs would leave the final count off.
        stream_->AddRef();
        stream_->Release();
      }
    });
  for (auto& t : threads) t.join();
  // AddRef serves to read the count: the fixture's one plus this one.
  EXPECT_EQ(2u, stream_->AddRef());
  EXPECT_EQ(1u, stream_->Release());
}

}  // namespace
