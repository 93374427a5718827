// The core's memory allocator: property fix-ups, buffers in one block, samples handed out and
// returned, waiters woken, and samples over a caller's buffer.
#include <thread>

#include "DSTL/DSAllocator.h"
#include "dsobjs_testfilter.h"
#include "support/Support.h"

namespace {

ALLOCATOR_PROPERTIES Props(LONG buffers, LONG size, LONG align, LONG prefix) {
  return ALLOCATOR_PROPERTIES{buffers, size, align, prefix};
}

TEST(DsAllocator, PropertyFixups) {
  struct Case {
    ALLOCATOR_PROPERTIES in;
    HRESULT hr;
    LONG align, size;
  } cases[] = {
      {Props(1, 100, 3, 0), S_OK, 4, 100},        {Props(1, 100, 5, 0), S_OK, 8, 104},
      {Props(1, 100, 16, 8), S_OK, 16, 104},      {Props(2, 64, 0, 0), S_OK, 1, 64},
      {Props(0, 100, 4, 0), VFW_E_SIZENOTSET, 4, 100}, {Props(1, 0, 4, 0), VFW_E_SIZENOTSET, 4, 0},
      {Props(1, 100, 0x40000001, 0), VFW_E_BADALIGN, 0, 0}, {Props(1, 100, -4, 0), VFW_E_BADALIGN, 0, 0},
      {Props(1, 0x7FFFFFF0, 32, 0), VFW_E_SIZENOTSET, 32, 0x7FFFFFF0},  // growth past 32 bits
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.in.cbAlign);
    ALLOCATOR_PROPERTIES p = c.in;
    EXPECT_HR(c.hr, CMemoryAllocatorT::PropertiesFixup(&p));
    if (c.hr == S_OK || c.hr == VFW_E_SIZENOTSET) {
      EXPECT_EQ(c.align, p.cbAlign);
      EXPECT_EQ(c.size, p.cbBuffer);
    }
  }
}

class DsAllocatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_HR(S_OK, CMemoryAllocatorT::CreateInstance(&m_alloc)); }
  void TearDown() override { EXPECT_EQ(0u, m_alloc->Release()); }
  void Commit(LONG buffers, LONG size, LONG align, LONG prefix) {
    ALLOCATOR_PROPERTIES want = Props(buffers, size, align, prefix), got{};
    ASSERT_HR(S_OK, m_alloc->SetProperties(&want, &got));
    ASSERT_HR(S_OK, m_alloc->Commit());
  }
  LONG Free() {
    LONG n = -1;
    m_alloc->GetFreeCount(&n);
    return n;
  }
  static BYTE* Data(IMediaSample* s) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    return p;
  }
  CMemoryAllocatorT* m_alloc = nullptr;
};

TEST_F(DsAllocatorTest, BuffersLieInOneBlockAtTheirStrideAndComeBack) {
  IMediaSample* none = reinterpret_cast<IMediaSample*>(1);
  EXPECT_HR(E_FAIL, m_alloc->Commit());  // no properties yet
  EXPECT_HR(VFW_E_BUFFER_NOTSET, m_alloc->GetBuffer(&none, nullptr, nullptr, 0));
  EXPECT_EQ(nullptr, none);
  Commit(4, 1000, 16, 0);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(m_alloc->BufferAt(0)) % 16);
  for (LONG i = 1; i < 4; ++i) EXPECT_EQ(1008, m_alloc->BufferAt(i) - m_alloc->BufferAt(i - 1));
  ALLOCATOR_PROPERTIES again = Props(2, 10, 1, 0), got{};
  EXPECT_HR(VFW_E_ALREADY_COMMITTED, m_alloc->SetProperties(&again, &got));

  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  ASSERT_HR(S_OK, m_alloc->MediaTypeNextSet(&type));
  IMediaSample* samples[4] = {};
  REFERENCE_TIME start = 5, end = 9;
  for (int i = 0; i < 4; ++i) {
    ASSERT_HR(S_OK, m_alloc->GetBuffer(&samples[i], &start, &end, 0));
    EXPECT_EQ(m_alloc->BufferAt(i), Data(samples[i]));
    EXPECT_EQ(1008, samples[i]->GetSize());  // 1000 grown to the alignment
  }
  AM_MEDIA_TYPE* carried = nullptr;
  ASSERT_HR(S_OK, samples[0]->GetMediaType(&carried));  // the pending type goes with one sample only
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Video, carried->majortype));
  DeleteMediaType(carried);
  EXPECT_HR(S_FALSE, samples[1]->GetMediaType(&carried));
  REFERENCE_TIME s = 0, e = 0;
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, samples[2]->GetTime(&s, &e));  // the times given are not taken
  EXPECT_HR(VFW_E_BUFFER_OVERFLOW, samples[2]->SetActualDataLength(1009));

  IMediaSample* fifth = nullptr;
  EXPECT_HR(VFW_E_TIMEOUT, m_alloc->GetBuffer(&fifth, nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_EQ(0, Free());
  samples[2]->Release();
  EXPECT_EQ(1, Free());
  ASSERT_HR(S_OK, m_alloc->GetBuffer(&fifth, nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_EQ(m_alloc->BufferAt(2), Data(fifth));
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, fifth->GetTime(&s, &e));  // a reused sample starts afresh
  samples[2] = fifth;

  // Decommitted with buffers out: they are freed as the last one comes back.
  ASSERT_HR(S_OK, m_alloc->Decommit());
  EXPECT_HR(VFW_E_NOT_COMMITTED, m_alloc->GetBuffer(&fifth, nullptr, nullptr, AM_GBF_NOWAIT));
  EXPECT_HR(VFW_E_BUFFERS_OUTSTANDING, m_alloc->SetProperties(&again, &got));
  for (IMediaSample* sample : samples) sample->Release();
  EXPECT_EQ(nullptr, m_alloc->BufferAt(0));
  EXPECT_HR(S_OK, m_alloc->SetProperties(&again, &got));
}

TEST_F(DsAllocatorTest, AWaitingCallerGetsTheBufferThatComesBack) {
  Commit(1, 64, 1, 0);
  IMediaSample* held = nullptr;
  ASSERT_HR(S_OK, m_alloc->GetBuffer(&held, nullptr, nullptr, 0));
  BYTE* buffer = Data(held);
  IMediaSample* got = nullptr;
  HRESULT hr = E_FAIL;
  std::thread waiter([&] { hr = m_alloc->GetBuffer(&got, nullptr, nullptr, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  held->Release();
  waiter.join();
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(buffer, Data(got));
  got->Release();
  // A decommit wakes waiters too; they find the allocator not committed.
  ASSERT_HR(S_OK, m_alloc->GetBuffer(&held, nullptr, nullptr, 0));
  std::thread late([&] { hr = m_alloc->GetBuffer(&got, nullptr, nullptr, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  m_alloc->Decommit();
  late.join();
  EXPECT_HR(VFW_E_NOT_COMMITTED, hr);
  held->Release();
}

TEST_F(DsAllocatorTest, SamplesOverACallersBufferAndTheLastReference) {
  BYTE buffer[32] = {};
  IMediaSample* sample = reinterpret_cast<IMediaSample*>(1);
  EXPECT_HR(E_POINTER, CComSampleObject::CreateInstance(m_alloc, buffer, 32, nullptr));
  EXPECT_HR(E_INVALIDARG, CComSampleObject::CreateInstance(nullptr, buffer, 32, &sample));
  EXPECT_HR(E_INVALIDARG, CComSampleObject::CreateInstance(m_alloc, nullptr, 32, &sample));
  EXPECT_HR(E_INVALIDARG, CComSampleObject::CreateInstance(m_alloc, buffer, 0, &sample));
  ASSERT_HR(S_OK, CComSampleObject::CreateInstance(m_alloc, buffer, 32, &sample));
  EXPECT_EQ(buffer, Data(sample));
  Commit(1, 16, 1, 0);
  sample->Release();
  EXPECT_EQ(1, Free());  // the caller's buffer never joins the allocator's

  // A sample out when the allocator's user lets go: the allocator lives until the sample returns.
  IMediaSample* out = nullptr;
  ASSERT_HR(S_OK, m_alloc->GetBuffer(&out, nullptr, nullptr, 0));
  m_alloc->AddRef();
  EXPECT_EQ(3u, m_alloc->Release());  // the caller, the sample out and the committed allocator itself
  m_alloc->Decommit();
  out->Release();
  CComPtr<IMemAllocator> asInterface;
  EXPECT_HR(S_OK, m_alloc->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&asInterface)));
}

// The pins of a filter by position, as its pin enumerator reads them.
TEST(DsPinAccessor, PositionsOfTheFirstAndFurtherPins) {
  CComObject<dsobjs::TestFilter>* filter = dsobjs::TestFilter::Make();
  filter->AddPin(u"A");
  filter->AddPin(u"");
  struct Case {
    INT position;
    HRESULT hr;
    std::u16string id;
  } cases[] = {{0, S_OK, u"In"}, {1, S_OK, u"A"}, {2, E_NOINTERFACE, u""}, {3, S_FALSE, u""}, {-1, S_FALSE, u""}};
  for (const Case& c : cases) {
    IPin* pin = reinterpret_cast<IPin*>(1);
    EXPECT_HR(c.hr, CPinAccessor<dsobjs::TestFilter>::PinGet(filter, c.position, &pin)) << c.position;
    EXPECT_EQ(c.id, dsobjs::PinId(pin));
    if (pin) pin->Release();
  }
  filter->Release();
}

}  // namespace
