/*
 * Checks how media type records are copied, compared, validated and released, and who owns the
 * format block and the reference in pUnk at each step. The source records borrow a block and a
 * reference from the test, while targets and holders own theirs, so a wrong copy or release shows
 * as a shared block pointer or a wrong reference count. Refused input is checked for what it
 * leaves behind as well as for its error code. The later tests cover subtype comparison, validity
 * per major type and typed access to the format block.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DSTL/DSMediaType.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

// The count starts at 1 for the object itself, so Refs() minus one is the number of records that
// hold it. A test that ends at 1 has released everything it took.
struct CountedUnknown final : CRefCounted<CountedUnknown, IUnknown> {
  void FinalRelease() override {}  // lives on the test's stack
};

// A record whose block and reference are owned by the test (not task memory).
AM_MEDIA_TYPE Borrowed(const GUID& major, const GUID& subtype, const GUID& format, ULONG cb, BYTE* block,
                       IUnknown* unk = nullptr) {
  AM_MEDIA_TYPE mt{};
  mt.majortype = major;
  mt.subtype = subtype;
  mt.formattype = format;
  // The flag and the sample size differ from the values of a reset record, so a copy that skips
  // them is noticed.
  mt.bTemporalCompression = TRUE;
  mt.lSampleSize = 77;
  mt.cbFormat = cb;
  mt.pbFormat = block;
  mt.pUnk = unk;
  return mt;
}

// A reset record is not all zero: it says fixed-size samples of one byte. Everything else,
// including the GUIDs, the block and the reference, must be zero.
bool IsReset(const AM_MEDIA_TYPE& mt) {
  AM_MEDIA_TYPE expected{};
  expected.bFixedSizeSamples = TRUE;
  expected.lSampleSize = 1;
  return std::memcmp(&mt, &expected, sizeof(mt)) == 0;
}

TEST(DShowMediaType, AssignCopiesBlockAndMovesReferences) {
  CountedUnknown oldUnk, newUnk;
  BYTE block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const AM_MEDIA_TYPE source = Borrowed(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 8, block, &newUnk);

  AM_MEDIA_TYPE target;
  MediaTypeInitFresh(&target, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  // Without source data the block is still allocated, filled with zeros. It gives the target
  // something to release during the assignment.
  ASSERT_HR(S_OK, MediaTypeFormatSet(&target, 3, nullptr));
  target.pUnk = &oldUnk;
  // The pointer was stored by hand, so its count is taken by hand too. The assignment will release
  // it.
  oldUnk.AddRef();

  EXPECT_HR(S_OK, MediaTypeAssign(&target, &source));
  // The old reference went from 2 back to 1 and the new one from 1 to 2: one release and one
  // AddRef, with no change to the source.
  EXPECT_EQ(1u, oldUnk.Refs());
  EXPECT_EQ(2u, newUnk.Refs());
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, target.majortype));
  EXPECT_EQ(77u, target.lSampleSize);
  EXPECT_EQ(TRUE, target.bTemporalCompression);
  ASSERT_EQ(8u, target.cbFormat);
  ASSERT_NE(block, target.pbFormat);
  EXPECT_EQ(0, std::memcmp(block, target.pbFormat, 8));
  // Assigning a record to itself must not release first and copy afterwards, as the block and the
  // reference would then be gone before they are read.
  EXPECT_HR(S_OK, MediaTypeAssign(&target, &target));
  EXPECT_EQ(2u, newUnk.Refs());

  EXPECT_HR(S_OK, MediaTypeAssign(&target, nullptr));  // a null source resets
  EXPECT_TRUE(IsReset(target));
  EXPECT_EQ(1u, newUnk.Refs());
}

// Both mismatches are covered: 40 bytes without a pointer, and a pointer with a count of 0.
// Neither can be copied faithfully, so every copying function refuses them.
TEST(DShowMediaType, BlocksWhoseCountAndPointerDisagreeAreRefused) {
  BYTE block[40] = {};
  const AM_MEDIA_TYPE bad[] = {
      Borrowed(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 40, nullptr),
      Borrowed(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 0, block),
  };
  for (const auto& source : bad) {
    SCOPED_TRACE(source.cbFormat);
    CountedUnknown unk;
    AM_MEDIA_TYPE target;
    MediaTypeInitFresh(&target, MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    ASSERT_HR(S_OK, MediaTypeFormatSet(&target, 18, nullptr));
    target.pUnk = &unk;
    unk.AddRef();
    BYTE* const keptBlock = target.pbFormat;

    // The check has to come before anything in the target is released. Block, count, major type
    // and reference are all compared to show that the failed call changed nothing.
    EXPECT_HR(E_UNEXPECTED, MediaTypeAssign(&target, &source));  // left as it was
    EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, target.majortype));
    EXPECT_EQ(keptBlock, target.pbFormat);
    EXPECT_EQ(18u, target.cbFormat);
    EXPECT_EQ(2u, unk.Refs());

    AM_MEDIA_TYPE fresh;
    EXPECT_HR(E_UNEXPECTED, MediaTypeCopy(&fresh, &source));
    EXPECT_EQ(nullptr, MediaTypeCreateCopy(&source));
    // The pointer starts out non-null, so reading null afterwards proves that the function clears
    // it on failure.
    BYTE* out = block;
    EXPECT_HR(E_UNEXPECTED, MediaTypeFormatCopyOut(&source, &out));
    EXPECT_EQ(nullptr, out);

    // The holder's assignment resets instead of keeping a half-made copy.
    CDSMediaType holder(&target);
    // One count for the object, one for the target and one for the holder's own copy.
    EXPECT_EQ(3u, unk.Refs());
    // An assignment operator returns no error code, so the refused source shows only as a reset
    // holder. MediaTypeAssign, in contrast, leaves its target untouched.
    holder = source;
    EXPECT_TRUE(IsReset(holder));
    EXPECT_EQ(2u, unk.Refs());
    MediaTypeReset(&target);
    EXPECT_EQ(1u, unk.Refs());
  }
}

TEST(DShowMediaType, CopiesInTaskMemory) {
  CountedUnknown unk;
  BYTE block[4] = {9, 8, 7, 6};
  const AM_MEDIA_TYPE source = Borrowed(MEDIATYPE_Video, MEDIASUBTYPE_NV12, FORMAT_VideoInfo2, 4, block, &unk);

  AM_MEDIA_TYPE fresh;
  EXPECT_HR(E_INVALIDARG, MediaTypeCopy(nullptr, &source));
  EXPECT_HR(E_INVALIDARG, MediaTypeCopy(&fresh, nullptr));
  // The argument order is reversed here: MediaTypeCopyTo takes the source first, MediaTypeCopy the
  // destination.
  EXPECT_HR(S_OK, MediaTypeCopyTo(&source, &fresh));
  EXPECT_TRUE(MediaTypeEqual(&source, &fresh));
  EXPECT_EQ(2u, unk.Refs());
  MediaTypeClear(&fresh);  // frees without touching the fields
  EXPECT_EQ(1u, unk.Refs());
  // The record still shows 4 bytes and its old pointers after they were released, so it must be
  // initialised again before it is reused or cleared once more.
  EXPECT_EQ(4u, fresh.cbFormat);

  AM_MEDIA_TYPE* dup = nullptr;
  EXPECT_HR(E_POINTER, MediaTypeDuplicate(&source, nullptr));
  EXPECT_HR(E_FAIL, MediaTypeDuplicate(nullptr, &dup));
  EXPECT_EQ(nullptr, dup);
  EXPECT_HR(S_OK, MediaTypeDuplicate(&source, &dup));
  ASSERT_NE(nullptr, dup);
  EXPECT_TRUE(MediaTypeEqual(&source, dup));
  EXPECT_EQ(2u, unk.Refs());
  // Frees the record together with its block and reference, as MediaTypeDuplicate allocated the
  // record too. A null pointer is accepted.
  MediaTypeFree(dup);
  MediaTypeFree(nullptr);
  EXPECT_EQ(1u, unk.Refs());

  CDSMediaType a(&source), b;
  b = a;
  EXPECT_TRUE(MediaTypeEqual(&a, &b));
  EXPECT_NE(a.pbFormat, b.pbFormat);
  // One count for the object and one each for a and b. The source has borrowed its reference
  // without counting it.
  EXPECT_EQ(3u, unk.Refs());
}

TEST(DShowMediaType, FormatBlocks) {
  const BYTE data[3] = {5, 6, 7};
  struct Case {
    ULONG cb;
    const BYTE* data;
    HRESULT hr;
    std::vector<BYTE> block;  // empty: no block
  } cases[] = {
      {3, data, S_OK, {5, 6, 7}},
      {2, nullptr, S_OK, {0, 0}},
      {0, nullptr, S_OK, {}},
      {0, data, E_INVALIDARG, {0xEE}},  // refused: the old block stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cb);
    CDSMediaType mt;
    ASSERT_HR(S_OK, MediaTypeFormatSet(&mt, 1, nullptr));
    // A marker in the old block: it must survive a refused call and be gone after a successful
    // one.
    mt.pbFormat[0] = 0xEE;
    EXPECT_HR(c.hr, MediaTypeFormatSet(&mt, c.cb, c.data));
    ASSERT_EQ(c.block.size(), mt.cbFormat);
    EXPECT_EQ(c.block.empty(), mt.pbFormat == nullptr);
    if (mt.pbFormat) {
      EXPECT_EQ(c.block, std::vector<BYTE>(mt.pbFormat, mt.pbFormat + mt.cbFormat));
    }

    BYTE* out = nullptr;
    // Having no block is a valid state, so copying it out succeeds with a null pointer. Callers
    // must look at the pointer as well as the result.
    EXPECT_HR(S_OK, MediaTypeFormatCopyOut(&mt, &out));
    EXPECT_EQ(c.block.empty(), out == nullptr);
    if (out) {
      EXPECT_EQ(0, std::memcmp(out, mt.pbFormat, mt.cbFormat));
    }
    CoTaskMemFree(out);
  }
  BYTE* out = nullptr;
  EXPECT_HR(E_INVALIDARG, MediaTypeFormatCopyOut(nullptr, &out));
  CDSMediaType mt;
  EXPECT_HR(E_POINTER, MediaTypeFormatCopyOut(&mt, nullptr));
  EXPECT_EQ(nullptr, FormatBlockAlloc(0, data));

  AM_MEDIA_TYPE vi;
  MediaTypeInitVideoInfo(&vi, MEDIATYPE_Video, MEDIASUBTYPE_UYVY, 3, data);
  EXPECT_TRUE(IsEqualGUID(FORMAT_VideoInfo, vi.formattype));
  EXPECT_EQ(3u, vi.cbFormat);
  MediaTypeReset(&vi);
  // With a size of 0 the major type and subtype are set but the format type stays GUID_NULL, so
  // the record does not announce a VIDEOINFOHEADER that isn't there. The data pointer is ignored.
  MediaTypeInitVideoInfo(&vi, MEDIATYPE_Video, MEDIASUBTYPE_UYVY, 0, data);
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_UYVY, vi.subtype));
  EXPECT_TRUE(IsEqualGUID(GUID_NULL, vi.formattype));
  EXPECT_EQ(nullptr, vi.pbFormat);
}

TEST(DShowMediaType, SubtypesCompareFourCCsWithoutCase) {
  using corvane::dshow::FourCCSubtype;
  // The bytes read 'yUY2', which equals YUY2 but for case. Flipping one bit in the GUID's tail
  // must still make the two differ, since only the FourCC part is compared without case.
  GUID otherTail = FourCCSubtype(0x32595579);
  otherTail.Data4[7] ^= 1;
  // Folding case applies only where the differing bytes are letters of a printable code. '[' is
  // 0x5B and '{' is 0x7B, so they differ by the same 0x20 as a letter pair, and a plain bit mask
  // would wrongly call them equal. With the byte 0x01 in the code only identical values match.
  struct Case {
    GUID a, b;
    bool equal;
  } cases[] = {
      {MEDIASUBTYPE_YUY2, FourCCSubtype(0x32797579), true},  // 'yuy2'
      {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YUY2, true},
      {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_UYVY, false},
      {MEDIASUBTYPE_YUY2, otherTail, false},
      {FourCCSubtype(0x01595559), FourCCSubtype(0x01595559), true},  // identical, though not printable
      {FourCCSubtype(0x01595559), FourCCSubtype(0x01797579), false},
      {FourCCSubtype(0x5B595559), FourCCSubtype(0x7B595559), false},  // '[' and '{' are not letters
      {MEDIASUBTYPE_RGB32, MEDIASUBTYPE_ARGB32, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.a.Data1 << " " << c.b.Data1);
    EXPECT_EQ(c.equal, SubtypeEqual(c.a, c.b));
    EXPECT_EQ(c.equal, SubtypeEqual(c.b, c.a));
  }

  BYTE b1[4] = {1, 2, 3, 4}, b2[4] = {1, 2, 3, 5};
  AM_MEDIA_TYPE x = Borrowed(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 4, b1);
  // The lower-case subtype shows that whole records use the same caseless comparison.
  AM_MEDIA_TYPE y = Borrowed(MEDIATYPE_Video, FourCCSubtype(0x32797579), FORMAT_VideoInfo, 4, b1);
  EXPECT_TRUE(MediaTypeEqual(&x, &y));
  EXPECT_FALSE(MediaTypeDiffer(&x, &y));
  y.pbFormat = b2;
  EXPECT_FALSE(MediaTypeEqual(&x, &y));
  y.pbFormat = b1;
  // The pointer is the same as in x, so only the shorter count makes the records differ.
  y.cbFormat = 3;
  EXPECT_FALSE(MediaTypeEqual(&x, &y));
  y.cbFormat = 4;
  y.lSampleSize = 1;  // sample size and flags are not compared
  EXPECT_TRUE(MediaTypeEqual(&x, &y));
  EXPECT_TRUE(MediaTypeEqual(&x, &x));
  EXPECT_FALSE(MediaTypeEqual(&x, nullptr));
  // A missing record equals nothing, not even another missing one.
  EXPECT_FALSE(MediaTypeEqual(nullptr, nullptr));
}

// What is required depends on the major type. Video without a subtype is invalid, while a stream
// or text type passes with nothing but its major type; VBI passes with a subtype and no format,
// but timecode does not.
TEST(DShowMediaType, ValidityByMajorType) {
  BYTE block[4] = {};
  struct Case {
    GUID major, subtype, format;
    ULONG cb;
    bool valid;
  } cases[] = {
      {GUID_NULL, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 4, false},
      {MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo, 4, true},
      {MEDIATYPE_Video, GUID_NULL, FORMAT_VideoInfo, 4, false},
      {MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_None, 4, false},
      {MEDIATYPE_Interleaved, MEDIASUBTYPE_PCM, GUID_NULL, 4, false},
      {MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, 0, false},
      {MEDIATYPE_VBI, MEDIASUBTYPE_PCM, GUID_NULL, 0, true},
      {MEDIATYPE_AUXLine21Data, GUID_NULL, GUID_NULL, 0, false},
      {MEDIATYPE_Text, GUID_NULL, GUID_NULL, 0, true},
      {MEDIATYPE_Timecode, MEDIASUBTYPE_PCM, GUID_NULL, 0, false},
      {MEDIATYPE_AnalogAudio, GUID_NULL, GUID_NULL, 0, true},
      {MEDIATYPE_Stream, GUID_NULL, GUID_NULL, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.major.Data1 << " " << c.subtype.Data1);
    // The pointer is null exactly when the count is 0, so no case fails merely because the two
    // disagree.
    const AM_MEDIA_TYPE mt = Borrowed(c.major, c.subtype, c.format, c.cb, c.cb ? block : nullptr);
    EXPECT_EQ(c.valid, MediaTypeIsValid(&mt));
  }
  EXPECT_FALSE(MediaTypeIsValid(nullptr));
}

TEST(DShowMediaType, FormatViewsNeedTheirWholeRecord) {
  std::vector<BYTE> block(112);
  AM_MEDIA_TYPE mt = Borrowed(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2, 112, block.data());
  EXPECT_NE(nullptr, MediaTypeVideoInfo2(&mt));
  // A block of 112 bytes could hold the smaller VIDEOINFOHEADER, but the format type says
  // otherwise, and it decides which view is given.
  EXPECT_EQ(nullptr, MediaTypeVideoInfo(&mt));
  EXPECT_EQ(nullptr, MediaTypeWaveFormat(&mt));
  // A VIDEOINFOHEADER2 takes 112 bytes, so 100 would let a reader run past the end; the view is
  // null instead. The record still counts as video, because that question depends on the major
  // type and not on the block.
  mt.cbFormat = 100;
  EXPECT_EQ(nullptr, MediaTypeVideoInfo2(&mt));
  EXPECT_TRUE(MediaTypeIsVideo(&mt));
  EXPECT_FALSE(MediaTypeIsAudio(&mt));
  EXPECT_FALSE(MediaTypeIsVideo(nullptr));
}

}  // namespace
