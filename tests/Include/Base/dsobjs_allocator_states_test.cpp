// The allocator's states as callers see them, commit and decommit with buffers out, the release
// notice, and the IMediaSample2 record of its samples.
#include <cstring>

#include "DSTL/DSAllocator.h"
#include "support/Support.h"

namespace {

class Notify final : public CRefCounted<Notify, IMemAllocatorNotifyCallbackTemp> {
 public:
  STDMETHOD(NotifyRelease)() override {
    ++calls;
    return S_OK;
  }
  int calls = 0;
};

class DsAllocatorStates : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_HR(S_OK, CMemoryAllocatorT::CreateInstance(&m_alloc)); }
  void TearDown() override { EXPECT_EQ(0u, m_alloc->Release()); }
  HRESULT Set(LONG buffers, LONG size) {
    ALLOCATOR_PROPERTIES want{buffers, size, 1, 0}, got{};
    return m_alloc->SetProperties(&want, &got);
  }
  HRESULT Take(IMediaSample** sample) { return m_alloc->GetBuffer(sample, nullptr, nullptr, AM_GBF_NOWAIT); }
  CMemoryAllocatorT* m_alloc = nullptr;
};

TEST_F(DsAllocatorStates, EachStateAnswersAsItShould) {
  ALLOCATOR_PROPERTIES props{};
  EXPECT_EQ(CMemoryAllocatorT::eS_Created, m_alloc->StateGet());
  LONG free = -1;
  EXPECT_HR(VFW_E_BUFFER_NOTSET, m_alloc->GetProperties(&props));
  EXPECT_HR(VFW_E_BUFFER_NOTSET, m_alloc->GetFreeCount(&free));
  EXPECT_HR(E_FAIL, m_alloc->Decommit());
  ASSERT_HR(S_OK, Set(2, 100));
  EXPECT_EQ(CMemoryAllocatorT::eS_PropsSet, m_alloc->StateGet());
  IMediaSample* a = nullptr;
  EXPECT_HR(VFW_E_NOT_COMMITTED, Take(&a));
  EXPECT_HR(VFW_E_NOT_COMMITTED, m_alloc->GetFreeCount(&free));
  ASSERT_HR(S_OK, m_alloc->Commit());
  EXPECT_EQ(CMemoryAllocatorT::eS_AllFree, m_alloc->StateGet());
  EXPECT_HR(S_OK, m_alloc->GetFreeCount(&free));
  EXPECT_EQ(2, free);

  CComPtr<Notify> notify = Notify::Make();
  ASSERT_HR(S_OK, m_alloc->SetNotify(notify));
  IMediaSample* b = nullptr;
  ASSERT_HR(S_OK, Take(&a));
  EXPECT_EQ(CMemoryAllocatorT::eS_BuffersOut, m_alloc->StateGet());
  ASSERT_HR(S_OK, Take(&b));
  IMediaSample* c = nullptr;
  EXPECT_HR(VFW_E_TIMEOUT, Take(&c));
  EXPECT_EQ(CMemoryAllocatorT::eS_Exhausted, m_alloc->StateGet());
  ALLOCATOR_PROPERTIES actual{9, 9, 9, 9};
  EXPECT_HR(VFW_E_ALREADY_COMMITTED, m_alloc->SetProperties(&props, &actual));
  EXPECT_EQ(0, actual.cBuffers);  // zeroed on refusal

  // A decommit with buffers out waits for them; a commit before they are back keeps the memory.
  BYTE* memory = m_alloc->BufferAt(0);
  ASSERT_HR(S_OK, m_alloc->Decommit());
  EXPECT_EQ(CMemoryAllocatorT::eS_Decommitting, m_alloc->StateGet());
  EXPECT_HR(VFW_E_NOT_COMMITTED, Take(&c));
  EXPECT_HR(VFW_E_NOT_COMMITTED, m_alloc->GetFreeCount(&free));
  EXPECT_HR(VFW_E_BUFFERS_OUTSTANDING, m_alloc->SetProperties(&props, &actual));
  ASSERT_HR(S_OK, m_alloc->Commit());
  EXPECT_EQ(CMemoryAllocatorT::eS_Exhausted, m_alloc->StateGet());
  EXPECT_EQ(memory, m_alloc->BufferAt(0));
  a->Release();
  EXPECT_EQ(CMemoryAllocatorT::eS_BuffersOut, m_alloc->StateGet());
  ASSERT_HR(S_OK, m_alloc->Decommit());
  b->Release();  // the last one back completes the decommit
  EXPECT_EQ(CMemoryAllocatorT::eS_PropsSet, m_alloc->StateGet());
  EXPECT_EQ(nullptr, m_alloc->BufferAt(0));
  EXPECT_EQ(2, notify->calls);
  EXPECT_HR(E_POINTER, m_alloc->ReleaseBuffer(nullptr));
  m_alloc->SetNotify(nullptr);
}

TEST_F(DsAllocatorStates, SampleTimesAndFlags) {
  ASSERT_HR(S_OK, Set(1, 64));
  ASSERT_HR(S_OK, m_alloc->Commit());
  CComPtr<IMediaSample> sample;
  ASSERT_HR(S_OK, Take(&sample));
  REFERENCE_TIME s = 10, e = 5, gs = 0, ge = 0;
  EXPECT_HR(E_INVALIDARG, sample->SetTime(&s, &e));  // stop before start
  EXPECT_HR(E_INVALIDARG, sample->GetTime(nullptr, &ge));
  ASSERT_HR(S_OK, sample->SetTime(&s, nullptr));
  EXPECT_HR(VFW_S_NO_STOP_TIME, sample->GetTime(&gs, &ge));
  EXPECT_EQ(11, ge);
  ASSERT_HR(S_OK, sample->SetTime(nullptr, nullptr));
  EXPECT_HR(VFW_E_SAMPLE_TIME_NOT_SET, sample->GetTime(&gs, &ge));
  LONGLONG ms = 7, me = 7;
  EXPECT_HR(S_OK, sample->SetMediaTime(&ms, &me));  // equal media times are allowed
  me = 6;
  EXPECT_HR(E_INVALIDARG, sample->SetMediaTime(&ms, &me));
  sample->SetMediaTime(nullptr, nullptr);
  EXPECT_HR(VFW_E_MEDIA_TIME_NOT_SET, sample->GetMediaTime(&ms, &me));
  EXPECT_EQ(0, ms);
  sample->SetSyncPoint(TRUE);
  EXPECT_HR(S_OK, sample->IsSyncPoint());
  EXPECT_HR(S_FALSE, sample->IsPreroll());
  sample.Release();
  m_alloc->Decommit();
}

TEST_F(DsAllocatorStates, SampleRecordReadAndWritten) {
  ASSERT_HR(S_OK, Set(1, 64));
  ASSERT_HR(S_OK, m_alloc->Commit());
  CComPtr<IMediaSample> plain;
  ASSERT_HR(S_OK, Take(&plain));
  CComQIPtr<IMediaSample2> sample(plain);
  ASSERT_TRUE(sample);
  REFERENCE_TIME s = 100, e = 200;
  sample->SetTime(&s, &e);
  sample->SetActualDataLength(10);
  LONGLONG ms = 1, me = 2;
  sample->SetMediaTime(&ms, &me);
  AM_SAMPLE2_PROPERTIES record{};
  EXPECT_HR(S_OK, sample->GetProperties(0, nullptr));
  ASSERT_HR(S_OK, sample->GetProperties(sizeof(record), reinterpret_cast<BYTE*>(&record)));
  EXPECT_EQ(sizeof(record), record.cbData);
  EXPECT_EQ(DWORD{AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID}, record.dwSampleFlags);  // no media-time bit
  EXPECT_EQ(10, record.lActual);
  EXPECT_EQ(200, record.tStop);
  EXPECT_EQ(64, record.cbBuffer);

  struct Case {
    const char* what;
    void (*change)(AM_SAMPLE2_PROPERTIES&);
    HRESULT hr;
  } cases[] = {
      {"unknown flag", [](AM_SAMPLE2_PROPERTIES& r) { r.dwSampleFlags |= 0x20; }, E_INVALIDARG},
      {"other buffer", [](AM_SAMPLE2_PROPERTIES& r) { r.pbBuffer += 1; }, E_INVALIDARG},
      {"other size", [](AM_SAMPLE2_PROPERTIES& r) { r.cbBuffer = 32; }, E_INVALIDARG},
      {"length above the buffer", [](AM_SAMPLE2_PROPERTIES& r) { r.lActual = 65; }, E_INVALIDARG},
      {"new times and length", [](AM_SAMPLE2_PROPERTIES& r) { r.tStart = 300, r.tStop = 400, r.lActual = 20; }, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AM_SAMPLE2_PROPERTIES changed = record;
    c.change(changed);
    EXPECT_HR(c.hr, sample->SetProperties(sizeof(changed), reinterpret_cast<const BYTE*>(&changed)));
  }
  BYTE longer[72] = {};
  memcpy(longer, &record, sizeof(record));
  reinterpret_cast<AM_SAMPLE2_PROPERTIES*>(longer)->cbData = sizeof(longer);
  EXPECT_HR(E_INVALIDARG, sample->SetProperties(sizeof(longer), longer));
  REFERENCE_TIME gs = 0, ge = 0;
  ASSERT_HR(S_OK, sample->GetTime(&gs, &ge));
  EXPECT_EQ(300, gs);
  EXPECT_EQ(400, ge);
  EXPECT_EQ(20, sample->GetActualDataLength());
  EXPECT_HR(S_OK, sample->GetMediaTime(&ms, &me));  // kept by a record, which cannot carry them
  EXPECT_HR(S_OK, sample->SetProperties(7, reinterpret_cast<const BYTE*>(&record)));  // too short: nothing

  // A record that reaches the media type attaches it with the type-changed flag.
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  AM_SAMPLE2_PROPERTIES typed = record;
  typed.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
  typed.pMediaType = &type;
  ASSERT_HR(S_OK, sample->SetProperties(sizeof(typed), reinterpret_cast<const BYTE*>(&typed)));
  AM_MEDIA_TYPE* carried = nullptr;
  ASSERT_HR(S_OK, sample->GetMediaType(&carried));
  EXPECT_TRUE(IsEqualGUID(MEDIATYPE_Audio, carried->majortype));
  DeleteMediaType(carried);
  ASSERT_HR(S_OK, sample->SetProperties(sizeof(record), reinterpret_cast<const BYTE*>(&record)));
  EXPECT_HR(S_FALSE, sample->GetMediaType(&carried));  // a record without a type clears it
  plain.Release();
  sample.Release();
  m_alloc->Decommit();
}

}  // namespace
