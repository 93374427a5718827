// Reading a media sample's properties in one call.
#include <gtest/gtest.h>

#include <cstring>

#include "DSTL/DSMediaType.h"
#include "DSTL/DSSampleProps.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

// A sample whose answers the test scripts.
class ScriptedSample : public CRefCounted<ScriptedSample, IMediaSample2> {
 public:
  // The defaults describe a sample that reads successfully, so a test changes just the answers it
  // is about. Equal start and stop times are deliberate input for the stop correction.
  HRESULT timeAnswer = S_OK, sync = S_OK, preroll = S_FALSE, discontinuity = S_FALSE, typeAnswer = S_FALSE;
  HRESULT propsAnswer = S_OK;
  REFERENCE_TIME start = 100, stop = 100;
  // 36 bytes reach exactly to the end of dwStreamId in AM_SAMPLE2_PROPERTIES: four 4-byte fields,
  // two 8-byte times, then the 4-byte id.
  DWORD propsBytes = 36, typeFlags = 7, streamId = 3;
  LONG size = 64, length = 32;
  bool withType = false;
  BYTE buffer[64] = {};

  STDMETHODIMP GetPointer(BYTE** out) override {
    *out = buffer;
    return S_OK;
  }
  STDMETHODIMP_(LONG) GetSize() override { return size; }
  // Both times are written whatever timeAnswer says, so a reader has to go by the result and not
  // by the values.
  STDMETHODIMP GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override {
    *a = start;
    *b = stop;
    return timeAnswer;
  }
  STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  STDMETHODIMP IsSyncPoint() override { return sync; }
  STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP IsPreroll() override { return preroll; }
  STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP_(LONG) GetActualDataLength() override { return length; }
  STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
  // Each call makes a new copy that the caller has to free. The answer and the presence of a type
  // are scripted separately, which allows the contradictory case of S_OK with a null type.
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** out) override {
    *out = nullptr;
    if (withType) {
      AM_MEDIA_TYPE type{};
      MediaTypeInit(&type, MEDIATYPE_Video, MEDIASUBTYPE_YUY2);
      *out = MediaTypeCreateCopy(&type);
    }
    return typeAnswer;
  }
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP IsDiscontinuity() override { return discontinuity; }
  STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  // Copies at most 36 bytes even if more are asked for, and does so before a scripted failure is
  // returned. The size reported in cbData is scripted too and need not match what was copied.
  STDMETHODIMP GetProperties(DWORD bytes, BYTE* record) override {
    AM_SAMPLE2_PROPERTIES props{};
    props.cbData = propsBytes;
    props.dwTypeSpecificFlags = typeFlags;
    props.dwStreamId = streamId;
    memcpy(record, &props, bytes < 36 ? bytes : 36);
    return propsAnswer;
  }
  STDMETHODIMP SetProperties(DWORD, const BYTE*) override { return E_NOTIMPL; }
};

TEST(DShowSampleProps, ReadsTimesFlagsPropertiesAndData) {
  auto sample = ScriptedSample::Make();
  sample->typeAnswer = S_OK;
  sample->withType = true;
  SampleProps props;
  ASSERT_HR(S_OK, props.Read(sample));
  // The mask is compared as a whole, 0xB1F3, so a missing bit fails the test just as an extra one
  // does.
  EXPECT_EQ(0x1 | 0x2 | 0x10 | 0x20 | 0x40 | 0x80 | 0x8000 | 0x100 | 0x1000 | 0x2000, props.wValid);
  EXPECT_EQ(100, props.rtStart);
  EXPECT_EQ(101, props.rtStop);  // a stop not after the start becomes start + 1
  EXPECT_EQ(1, props.nSyncPoint);
  EXPECT_EQ(0, props.nPreroll);
  EXPECT_EQ(7, props.nTypeSpecificFlags);
  EXPECT_EQ(3, props.nStreamId);
  ASSERT_NE(nullptr, props.pMediaType);
  EXPECT_TRUE(GuidEqual(props.pMediaType->subtype, MEDIASUBTYPE_YUY2));
  // The address is the sample's own buffer, not a copy, so it can be used only as long as the
  // sample lives.
  EXPECT_EQ(sample->buffer, props.pbData);
  EXPECT_EQ(64, props.nBufferSize);
  EXPECT_EQ(32, props.nLength);
  // A second read clears what the first left (the type is freed, not kept).
  sample->timeAnswer = VFW_S_NO_STOP_TIME;
  sample->typeAnswer = S_FALSE;
  sample->withType = false;
  ASSERT_HR(S_OK, props.Read(sample));
  // VFW_S_NO_STOP_TIME is a success code, so the read still succeeds. Of the two time bits only
  // the one for the start remains set.
  EXPECT_EQ(0x1, props.wValid & 0x3);
  EXPECT_EQ(nullptr, props.pMediaType);
}

TEST(DShowSampleProps, FailuresOfTheSampleFailTheRead) {
  // Each row departs from the good sample in one point. Failure codes of the sample come back
  // unchanged, while answers that contradict themselves become E_FAIL. The value 2 for preroll is
  // formally a success, but neither S_OK nor S_FALSE.
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer.
    void (*script)(ScriptedSample&);
    HRESULT expected;
  } cases[] = {
      {"short record", [](ScriptedSample& s) { s.propsBytes = 35; }, E_FAIL},
      {"record failure", [](ScriptedSample& s) { s.propsAnswer = E_UNEXPECTED; }, E_UNEXPECTED},
      {"sync error", [](ScriptedSample& s) { s.sync = E_NOTIMPL; }, E_NOTIMPL},
      {"preroll odd success", [](ScriptedSample& s) { s.preroll = static_cast<HRESULT>(2); }, E_FAIL},
      {"type S_OK without type", [](ScriptedSample& s) { s.typeAnswer = S_OK; }, E_FAIL},
      {"length above size", [](ScriptedSample& s) { s.length = 65; }, E_FAIL},
  };
  for (const auto& c : cases) {
    // A new sample for each row keeps one row's script from leaking into the next.
    auto sample = ScriptedSample::Make();
    c.script(*sample);
    SampleProps props;
    EXPECT_HR(c.expected, props.Read(sample)) << c.what;
  }
  SampleProps props;
  EXPECT_HR(E_INVALIDARG, props.Read(nullptr));
}

}  // namespace
