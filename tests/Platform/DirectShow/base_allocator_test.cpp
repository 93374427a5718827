// The standard allocator and its samples: property rounding, blocking and non-blocking buffers,
// decommit with samples out, and the sample's times, lengths and attached types.
#include <thread>

#include "DShowTestSupport.h"

namespace corvane::test::dshow {
namespace {

// Creates the standard allocator and sets its properties but does not commit it, so a caller has
// to call Commit before GetBuffer can succeed. An unexpected result is recorded as a test failure
// and the pointer is returned all the same.
CComPtr<IMemAllocator> MakeAllocator(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
  CComPtr<IMemAllocator> alloc;
  EXPECT_HR(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   reinterpret_cast<void**>(&alloc)));
  ALLOCATOR_PROPERTIES req{count, size, align, prefix}, actual{};
  EXPECT_HR(S_OK, alloc->SetProperties(&req, &actual));
  return alloc;
}

TEST(MemAllocatorTest, SetPropertiesRoundsBuffersToWholeAlignmentUnits) {
  struct Case {
    LONG size, align, prefix, expected;
  };
  // The prefix counts towards the rounding: 1000 bytes at alignment 16 grow to 1008, while 1000
  // plus a prefix of 8 is already 63 units of 16 and stays at 1000. An alignment of 0 is accepted
  // and leaves the size alone.
  for (const Case c : {Case{1000, 16, 0, 1008}, Case{1000, 16, 8, 1000}, Case{1000, 0, 0, 1000}, Case{1, 64, 0, 64}}) {
    CComPtr<IMemAllocator> alloc = MakeAllocator(2, c.size, c.align, c.prefix);
    ALLOCATOR_PROPERTIES props{};
    alloc->GetProperties(&props);
    EXPECT_EQ(c.expected, props.cbBuffer) << c.size << "/" << c.align << "/" << c.prefix;
  }
  CComPtr<IMemAllocator> alloc = MakeAllocator(1, 10);
  ALLOCATOR_PROPERTIES bad{1, 10, 3, 0}, actual{};
  EXPECT_HR(VFW_E_BADALIGN, alloc->SetProperties(&bad, &actual));
  ALLOCATOR_PROPERTIES empty{0, 10, 1, 0};
  EXPECT_HR(VFW_E_SIZENOTSET, alloc->SetProperties(&empty, &actual));
  // Commit works on the properties MakeAllocator set, so the two refused calls above have not
  // spoiled them. Once committed, even valid properties are refused.
  ASSERT_HR(S_OK, alloc->Commit());
  ALLOCATOR_PROPERTIES again{1, 10, 1, 0};
  EXPECT_HR(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&again, &actual));
  alloc->Decommit();
}

TEST(MemAllocatorTest, GetBufferWaitsForAReturnedSampleUnlessToldNotTo) {
  CComPtr<IMemAllocator> alloc = MakeAllocator(1, 100, 16);
  CComPtr<IMediaSample> sample;
  EXPECT_HR(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  ASSERT_HR(S_OK, alloc->Commit());
  // This takes the only buffer there is, which is what makes the calls below time out or wait.
  ASSERT_HR(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 16);
  CComPtr<IMediaSample> second;
  EXPECT_HR(VFW_E_TIMEOUT, alloc->GetBuffer(&second, nullptr, nullptr, AM_GBF_NOWAIT));

  // The main thread leaves sample alone until join, so only the releaser touches it in the
  // meantime.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sample.Release();
  });
  EXPECT_HR(S_OK, alloc->GetBuffer(&second, nullptr, nullptr, 0));  // blocks until the release
  releaser.join();

  // Decommit with the sample out: no more buffers, and the memory stays until it comes back.
  EXPECT_HR(S_OK, alloc->Decommit());
  CComPtr<IMediaSample> third;
  EXPECT_HR(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&third, nullptr, nullptr, 0));
  BYTE* stillThere = nullptr;
  second->GetPointer(&stillThere);
  // Writing the whole 100 bytes relies on the memory outliving Decommit for as long as second is
  // held.
  std::memset(stillThere, 0xAB, 100);
  second.Release();
}

TEST(MediaSampleTest, TimesLengthsAndAttachedTypes) {
  CComPtr<IMemAllocator> alloc = MakeAllocator(1, 100);
  alloc->Commit();
  CComPtr<IMediaSample> sample;
  ASSERT_HR(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&start, &stop));
  start = 100;
  EXPECT_HR(S_OK, sample->SetTime(&start, nullptr));
  // Without a stop time the sample reports start plus one unit, 100 + 1 = 101. The stop of 50
  // tried next lies before the start of 100 and is refused.
  EXPECT_HR(VFW_S_NO_STOP_TIME, sample->GetTime(&start, &stop));
  EXPECT_EQ(101, stop);
  stop = 50;
  EXPECT_HR(E_INVALIDARG, sample->SetTime(&start, &stop));
  EXPECT_HR(VFW_E_BUFFER_OVERFLOW, sample->SetActualDataLength(101));
  EXPECT_HR(S_OK, sample->SetActualDataLength(100));

  AM_MEDIA_TYPE* got = nullptr;
  EXPECT_HR(S_FALSE, sample->GetMediaType(&got));
  CMediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = MEDIASUBTYPE_UYVY;
  ASSERT_HR(S_OK, sample->SetMediaType(&mt));
  ASSERT_HR(S_OK, sample->GetMediaType(&got));
  EXPECT_TRUE(IsEqualGUID(MEDIASUBTYPE_UYVY, got->subtype));
  DeleteMediaType(got);

  // The properties record round-trips, the attached type included.
  CComQIPtr<IMediaSample2> s2(sample);
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_HR(S_OK, s2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)));
  EXPECT_EQ(100, props.lActual);
  EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  props.dwTypeSpecificFlags = 0x00400010;
  ASSERT_HR(S_OK, s2->SetProperties(sizeof(props), reinterpret_cast<const BYTE*>(&props)));
  // Read into a fresh zeroed record, so that the flags found there can only have come from the
  // sample.
  AM_SAMPLE2_PROPERTIES back{};
  s2->GetProperties(sizeof(back), reinterpret_cast<BYTE*>(&back));
  EXPECT_EQ(0x00400010u, back.dwTypeSpecificFlags);
  EXPECT_HR(S_OK, sample->GetMediaType(&got));
  DeleteMediaType(got);

  // A sample handed out again starts clean.
  s2.Release();
  // Both pointers must go, because the sample returns to the allocator only with its last
  // reference. With one buffer and no AM_GBF_NOWAIT, the GetBuffer below would otherwise wait for
  // ever.
  sample.Release();
  ASSERT_HR(S_OK, alloc->GetBuffer(&sample, nullptr, nullptr, 0));
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&start, &stop));
  EXPECT_HR(S_FALSE, sample->GetMediaType(&got));
  EXPECT_EQ(0, sample->GetActualDataLength());
}

}  // namespace
}  // namespace corvane::test::dshow
