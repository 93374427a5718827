// Media-type lists filled from a pin's enumerator (with its out-of-sync retries and errors), and
// the test whether a 32-bit picture uses its alpha channel.
#include <atomic>
#include <vector>

#include "DSTL/DSMediaTypeList.h"
#include "DSTL/ippMerge.h"
#include "LogCapture.h"
#include "atlbase.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

// Counts the references the records hold on it.
struct CountedUnknown final : CRefCounted<CountedUnknown, IUnknown> {
  void FinalRelease() override {}  // lives on the test's stack
};

// What the pin's enumerator does.
struct Script {
  int types = 0;             // records in one pass; each has a format block and a pUnk
  int outOfSync = 0;         // passes that end in VFW_E_ENUM_OUT_OF_SYNC after the first record
  bool alwaysOutOfSync = false;
  int nullAt = -1;           // Next gives S_OK with a null record at this position
  HRESULT failAt = S_OK;     // Next gives this code at position `types` instead of S_FALSE
  HRESULT enumResult = S_OK; // result of EnumMediaTypes
  CountedUnknown unk;
  int passes = 0;
  int enumeratorsAlive = 0;
};

class ScriptedEnum : public CRefCounted<ScriptedEnum, IEnumMediaTypes> {
 public:
  explicit ScriptedEnum(Script& s) : s_(s) { ++s_.enumeratorsAlive; }
  ~ScriptedEnum() override { --s_.enumeratorsAlive; }
  STDMETHOD(Next)(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (count != 1) return E_INVALIDARG;
    *types = nullptr;
    if (position_ == 1 && (s_.alwaysOutOfSync || s_.outOfSync > 0)) {
      if (s_.outOfSync > 0) --s_.outOfSync;
      return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (position_ == s_.nullAt) {
      ++position_;
      return S_OK;
    }
    if (position_ >= s_.types) return position_ == s_.types && s_.failAt != S_OK ? s_.failAt : S_FALSE;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    *pmt = AM_MEDIA_TYPE{};
    pmt->majortype = MEDIATYPE_Video;
    pmt->lSampleSize = static_cast<ULONG>(position_);
    pmt->cbFormat = 16;
    pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(16));
    pmt->pUnk = &s_.unk;
    s_.unk.AddRef();
    *types = pmt;
    ++position_;
    if (fetched) *fetched = 1;
    return S_OK;
  }
  STDMETHOD(Skip)(ULONG) override { return E_NOTIMPL; }
  STDMETHOD(Reset)() override {
    ++s_.passes;
    position_ = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(IEnumMediaTypes**) override { return E_NOTIMPL; }

 private:
  Script& s_;
  int position_ = 0;
};

class ScriptedPin : public CRefCounted<ScriptedPin, IPin> {
 public:
  explicit ScriptedPin(Script& s) : s_(s) {}
  void FinalRelease() override {}  // lives on the test's stack
  STDMETHOD(Connect)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(ReceiveConnection)(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(Disconnect)() override { return E_NOTIMPL; }
  STDMETHOD(ConnectedTo)(IPin**) override { return E_NOTIMPL; }
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(QueryPinInfo)(PIN_INFO*) override { return E_NOTIMPL; }
  STDMETHOD(QueryDirection)(PIN_DIRECTION*) override { return E_NOTIMPL; }
  STDMETHOD(QueryId)(LPWSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** out) override {
    *out = nullptr;
    if (FAILED(s_.enumResult)) return s_.enumResult;
    *out = new ScriptedEnum(s_);
    return s_.enumResult;
  }
  STDMETHOD(QueryInternalConnections)(IPin**, ULONG*) override { return E_NOTIMPL; }
  STDMETHOD(EndOfStream)() override { return E_NOTIMPL; }
  STDMETHOD(BeginFlush)() override { return E_NOTIMPL; }
  STDMETHOD(EndFlush)() override { return E_NOTIMPL; }
  STDMETHOD(NewSegment)(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_NOTIMPL; }

 private:
  Script& s_;
};

// A list that already holds `n` records of its own (pUnk on `unk`).
void Prefill(MediaTypeList& list, int n, CountedUnknown& unk) {
  for (int i = 0; i < n; ++i) {
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    *pmt = AM_MEDIA_TYPE{};
    pmt->majortype = MEDIATYPE_Audio;
    pmt->pUnk = &unk;
    unk.AddRef();
    ASSERT_HR(S_OK, list.AddTaken(pmt));
  }
}

TEST(PinMediaTypesGet, AppendsAllTypesAndRetriesWhileOutOfSync) {
  Script s;
  s.types = 5;
  s.outOfSync = 2;
  ScriptedPin pin(s);
  CountedUnknown own;
  {
    MediaTypeList list;
    Prefill(list, 2, own);
    ASSERT_HR(S_OK, PinMediaTypesGet(list, &pin));
    EXPECT_EQ(3, s.passes);  // two passes out of sync, then the full one
    ASSERT_EQ(7, list.GetCount());
    EXPECT_TRUE(list.GetAt(0)->majortype == MEDIATYPE_Audio);  // kept in front
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(list.GetAt(2 + i)->majortype == MEDIATYPE_Video);
      EXPECT_EQ(static_cast<ULONG>(i), list.GetAt(2 + i)->lSampleSize);
    }
    EXPECT_EQ(nullptr, list.GetAt(7));
    EXPECT_EQ(1u + 5u, s.unk.Refs());  // the records of the lost passes were freed
    EXPECT_EQ(0, s.enumeratorsAlive);

    // Reload empties the list first.
    ASSERT_HR(S_OK, PinMediaTypesReload(list, &pin));
    EXPECT_EQ(5, list.GetCount());
    EXPECT_EQ(1u, own.Refs());
  }
  EXPECT_EQ(1u, s.unk.Refs());  // the list freed what it owned
}

TEST(PinMediaTypesGet, FailuresLeaveTheCallersListUnchanged) {
  struct Case {
    const char* what;
    void (*setup)(Script&);
    HRESULT expected;
  } cases[] = {
      {"always out of sync", [](Script& s) { s.alwaysOutOfSync = true; }, VFW_E_ENUM_OUT_OF_SYNC},
      {"no types", [](Script& s) { s.types = 0; }, S_FALSE},
      {"a null record", [](Script& s) { s.nullAt = 2; }, E_FAIL},
      {"an error from Next", [](Script& s) { s.failAt = E_UNEXPECTED; }, E_UNEXPECTED},
      {"a positive code from Next", [](Script& s) { s.failAt = 2; }, E_FAIL},
      {"EnumMediaTypes fails", [](Script& s) { s.enumResult = E_OUTOFMEMORY; }, E_OUTOFMEMORY},
      {"EnumMediaTypes gives a positive code", [](Script& s) { s.enumResult = 7; }, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    s.types = 4;
    c.setup(s);
    ScriptedPin pin(s);
    CountedUnknown own;
    MediaTypeList list;
    Prefill(list, 3, own);
    EXPECT_HR(c.expected, PinMediaTypesGet(list, &pin));
    EXPECT_EQ(3, list.GetCount());
    EXPECT_EQ(1u, s.unk.Refs());  // nothing fetched is kept or leaked
    EXPECT_EQ(0, s.enumeratorsAlive);
    if (c.expected == VFW_E_ENUM_OUT_OF_SYNC) {
      EXPECT_EQ(16, s.passes);
    }
  }
  MediaTypeList list;
  EXPECT_HR(E_INVALIDARG, PinMediaTypesGet(list, nullptr));
}

TEST(MediaTypeList, FromEnumAddTakenAndAppend) {
  Script s;
  s.types = 3;
  MediaTypeList list;
  EXPECT_HR(E_INVALIDARG, list.FromEnum(nullptr));
  EXPECT_HR(E_INVALIDARG, list.AddTaken(nullptr));
  {
    CComPtr<IEnumMediaTypes> e;
    e.Attach(new ScriptedEnum(s));
    ASSERT_HR(S_OK, list.FromEnum(e));
    EXPECT_EQ(3, list.GetCount());
    ASSERT_HR(S_OK, list.FromEnum(e));  // replaces the contents
    EXPECT_EQ(3, list.GetCount());
    EXPECT_EQ(4u, s.unk.Refs());
  }
  MediaTypeList other, empty;
  CountedUnknown own;
  Prefill(other, 9, own);  // grows 1, 2, 4, 8, 16
  ASSERT_TRUE(list.Append(other));
  EXPECT_EQ(12, list.GetCount());
  EXPECT_EQ(0, other.GetCount());
  EXPECT_TRUE(list.GetAt(11)->majortype == MEDIATYPE_Audio);
  ASSERT_TRUE(empty.Append(list));  // into a list with no capacity
  EXPECT_EQ(12, empty.GetCount());
  EXPECT_EQ(0, list.GetCount());
  empty.Clear();
  EXPECT_EQ(0, empty.GetCount());
  EXPECT_EQ(1u, own.Refs());
  EXPECT_EQ(1u, s.unk.Refs());
}

TEST(AlphaUsedCheck, OpaqueOrClearPicturesDoNotUseAlpha) {
  constexpr int kWidth = 7, kHeight = 5, kStep = 8 * 4;  // rows padded beyond the width
  struct Case {
    const char* what;
    uint32_t fill;
    int oddRow, oddCol;  // -1: none
    uint32_t odd;
    bool used;
    uint32_t maximum;  // stored when not used
  } cases[] = {
      {"all opaque", 0xFF000000u, -1, -1, 0, false, 0xFF000000u},
      {"all clear", 0x00FFFFFFu, -1, -1, 0, false, 0x00FFFFFFu},
      {"one translucent pixel among opaque ones", 0xFF102030u, 3, 4, 0x80000000u, true, 0},
      {"one opaque pixel among clear ones", 0x00000000u, 4, 6, 0xFF000000u, true, 0},
      {"constant alpha between", 0x7F000000u, -1, -1, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> pixels(kStep / 4 * kHeight, 0x12345678u);  // padding holds other values
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels[y * kStep / 4 + x] = c.fill;
    if (c.oddRow >= 0) pixels[c.oddRow * kStep / 4 + c.oddCol] = c.odd;
    uint32_t maximum = 1;
    EXPECT_EQ(c.used, AlphaUsedCheck(pixels.data(), kStep, kWidth, kHeight, &maximum));
    EXPECT_EQ(c.used ? 1u : c.maximum, maximum);  // left alone when alpha is used
  }
  const uint32_t pixel = 0x80FFFFFFu;
  uint32_t maximum = 1;
  EXPECT_FALSE(AlphaUsedCheck(&pixel, 4, 1, 0, &maximum));  // no rows
  EXPECT_EQ(0u, maximum);
  EXPECT_TRUE(AlphaUsedCheck(&pixel, 4, 1, 1, nullptr));

  corvane::test::LogCapture capture;
  EXPECT_FALSE(AlphaUsedCheck(nullptr, 4, 1, 1, &maximum));
  EXPECT_EQ(1u, capture.Matching(u"pSrc").size());
}

}  // namespace
