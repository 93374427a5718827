// The frame-level source part over a small owner that hands out factory frames, with a converter
// stand-in that records every call: when a request converts, relabels or passes its frame on, how
// the rate hints and the caller's format reach the converter, and what a converter that keeps its
// frames does to the request.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Devices/QvSourceImplAsync.h"
#include "Base/VxPropsXML.h"
#include "FramesTest.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"

namespace {

using corvane::test::frames::AVProps;
using corvane::test::frames::MakeFrame;

constexpr HRESULT kNotReady = static_cast<HRESULT>(0x80040203);

// Records each call; answers with a frame of the wanted format, or keeps every frame.
class RecordingConverter : public CRefCounted<RecordingConverter, IQvConverter> {
 public:
  STDMETHOD(ConverterFrameConvert)(BSTR line, IQvFrame* in, VX_AV_PROPS* out, IQvFrame** result, LONG*,
                                   BSTR props) override {
    calls.push_back({line ? line : u"", in != nullptr, *out, props ? props : u""});
    if (keep || !in) return S_OK;
    CComPtr<IQvFrame> made = MakeFrame(*out);
    *result = made.Detach();
    return S_OK;
  }
  STDMETHOD(ConverterReset)(BSTR) override {
    ++resets;
    return S_OK;
  }
  struct Call {
    std::u16string line;
    bool input;
    VX_AV_PROPS wanted;
    std::u16string props;
  };
  std::vector<Call> calls;
  int resets = 0;
  bool keep = false;
};

// The owner: frames from a list (a fresh 64x36 UYVY picture when it runs out).
class FakeSource : public CRefCounted<FakeSource, IVxCallback, IQvSourceImplAsync<FakeSource, IQvSource>> {
 public:
  FakeSource() : m_pXMLProps(XMLParse::XMLNodeNew(u"m-props")), m_stat(XMLParse::XMLNodeNew(u"stat")) {}
  STDMETHOD(OnEvent)(LONGLONG, BSTR, BSTR, BSTR, IUnknown*) override { return S_OK; }
  STDMETHOD(OnFrame)(LONGLONG, BSTR, IUnknown*) override { return S_OK; }
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS*) override { return E_NOTIMPL; }

  HRESULT OnSourceFrameGet(double, LONG, LONGLONG wait, IQvFrame** frame, BSTR hints, XMLParse::CoXMLNode*) {
    const int now = ++inside;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    if (slow) Sleep(1);
    --inside;
    ++gets;
    lastWait = wait;
    lastHints = hints ? hints : u"";
    CComPtr<IQvFrame> next = MakeFrame(input);
    next.CopyTo(frame);
    return S_OK;
  }
  HRESULT ConverterMake_I(IQvConverter** out) {
    ++made;
    *out = converter;
    (*out)->AddRef();
    return S_OK;
  }
  XMLNodePtr StatNodeGet() { return m_stat; }
  IUnknown* GetUnknown() { return static_cast<IVxCallback*>(this); }
  std::u16string Stat(LPCWSTR key) {
    CComBSTR value;
    if (!XMLParse::PropsAttrHas(m_stat, key)) return u"<none>";
    XMLParse::PropsGetStr(m_stat, key, value);
    return value.m_str ? value.m_str : u"";
  }

  XMLNodePtr m_pXMLProps;
  XMLNodePtr m_stat;
  VX_AV_PROPS input = AVProps(eQvCC_UYVY, 64, 36, 2);
  CComPtr<RecordingConverter> converter = RecordingConverter::Make();
  int gets = 0;
  int made = 0;
  bool slow = false;
  std::atomic<int> inside{0};  // requests inside the owner's hook now, and the most at once
  std::atomic<int> most{0};
  LONGLONG lastWait = 0;
  std::u16string lastHints;
};

VX_AV_PROPS Props(eQvCC fcc, LONG width, LONG height) {
  VX_AV_PROPS props = AVProps(fcc, width, height);
  props.vidProps.eInterlace = static_cast<eVxInterlace>(0);
  return props;
}

class SourceRequest : public ::testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(SourceRequest, ConversionIsAskedOnlyByAFormatTheRateOrTheSettings) {
  struct Case {
    const char* what;
    bool format;
    VX_AV_PROPS wanted;
    LPCWSTR hints;
    LPCWSTR crop;
    bool converted;
    LPCWSTR time;  // qvconvert.time when not converted
  };
  VX_AV_PROPS aspectOnly = AVProps(eQvCC_UYVY, 64, 36, 2);
  aspectOnly.vidProps.nAspectX = 4;
  aspectOnly.vidProps.nAspectY = 3;
  const Case cases[] = {
      {"no format, rate 1", false, {}, u"rate=1", nullptr, false, u"no_conversion"},
      {"no format, rate 2", false, {}, u"rate=2", nullptr, true, nullptr},
      {"the input's own format", true, AVProps(eQvCC_UYVY, 64, 36, 2), nullptr, nullptr, false, u"no_conversion"},
      {"another size", true, AVProps(eQvCC_UYVY, 32, 18, 2), nullptr, nullptr, true, nullptr},
      {"another pixel format", true, AVProps(eQvCC_I420, 64, 36, 2), nullptr, nullptr, true, nullptr},
      {"the aspect alone", true, aspectOnly, nullptr, nullptr, false, u"0"},
      {"the input's format with a crop", true, AVProps(eQvCC_UYVY, 64, 36, 2), nullptr, u"0,0,32,18", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<FakeSource> source = FakeSource::Make();
    if (c.crop) XMLParse::PropsStringSet(source->m_pXMLProps, u"crop", c.crop, true, false);
    VX_AV_PROPS wanted = c.wanted;
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, source->SourceFrameConvertedGet(c.format ? &wanted : nullptr, 0, &frame.p, CComBSTR(c.hints)));
    ASSERT_TRUE(frame);
    EXPECT_EQ(c.converted ? 1u : 0u, source->converter->calls.size());
    EXPECT_EQ(c.converted, source->ConverterHeld());
    VX_AV_PROPS got{};
    frame->QvAVPropsGet(&got, nullptr);
    if (c.converted) {
      EXPECT_EQ(u"qvreader_cnv", source->converter->calls[0].line);
      EXPECT_NE(u"no_conversion", source->Stat(u"qvconvert.time"));
      EXPECT_NE(u"<none>", source->Stat(u"qvconvert.video"));
      if (c.format) {
        EXPECT_EQ(c.wanted.vidProps.nWidth, got.vidProps.nWidth);
      }
    } else {
      EXPECT_EQ(c.time, source->Stat(u"qvconvert.time"));
      EXPECT_EQ(u"<none>", source->Stat(u"qvconvert.audio"));
    }
    if (c.time && std::u16string(c.time) == u"0") {
      // Relabelled, not converted: the caller's aspect on the captured picture.
      EXPECT_EQ(4, got.vidProps.nAspectX);
      EXPECT_EQ(3, got.vidProps.nAspectY);
      EXPECT_EQ(64, got.vidProps.nWidth);
    }
  }
}

TEST_F(SourceRequest, TheRateHintIsSignedByReverseAndAFrameThatNeedsNoConversionDropsTheConverter) {
  CComPtr<FakeSource> source = FakeSource::Make();
  CComPtr<IQvFrame> frame;
  ASSERT_EQ(S_OK, source->SourceFrameGet(0, &frame.p, CComBSTR(u"rate=2 reverse=true")));
  ASSERT_EQ(1u, source->converter->calls.size());
  XMLNodePtr hints;
  ParamNodeFromText(hints, source->converter->calls[0].props.c_str());
  EXPECT_EQ(-2.0, XMLParse::PropsDoubleGet(hints, u"rate", 0.0));
  EXPECT_EQ(-2.0, source->LastRateGet());
  ASSERT_TRUE(source->ConverterHeld());
  // The same rate again: the converter is asked first for a frame it still holds (none here).
  frame.Release();
  ASSERT_EQ(S_OK, source->SourceFrameGet(0, &frame.p, CComBSTR(u"rate=2 reverse=true")));
  ASSERT_EQ(3u, source->converter->calls.size());
  EXPECT_FALSE(source->converter->calls[1].input);
  EXPECT_TRUE(source->converter->calls[2].input);
  // Another rate resets the converter; rate 1 then needs none and releases it.
  frame.Release();
  ASSERT_EQ(S_OK, source->SourceFrameGet(0, &frame.p, CComBSTR(u"rate=1")));
  EXPECT_EQ(1, source->converter->resets);
  EXPECT_FALSE(source->ConverterHeld());
  EXPECT_EQ(u"no_conversion", source->Stat(u"qvconvert.time"));
}

TEST_F(SourceRequest, ACallerFormatWithoutPixelFormatTakesTheLastFramesAndInterlaced420BecomesYV16) {
  CComPtr<FakeSource> source = FakeSource::Make();
  source->input = AVProps(eQvCC_NV12, 64, 36, 2);
  CComPtr<IQvFrame> frame;
  ASSERT_EQ(S_OK, source->SourceFrameGet(0, &frame.p, nullptr));  // the last device frame is NV12
  struct Case {
    eVxInterlace interlace;
    eQvCC expected;
  };
  for (const Case& c : {Case{eVxI_Field1First, eQvCC_YV16}, Case{eVxI_Progressive, eQvCC_NV12}}) {
    SCOPED_TRACE(static_cast<int>(c.interlace));
    source->converter->calls.clear();
    VX_AV_PROPS wanted{};
    wanted.vidProps.eVideoFormat = eVxVF_HD1080_50i;
    wanted.vidProps.eInterlace = c.interlace;
    frame.Release();
    ASSERT_EQ(S_OK, source->SourceFrameConvertedGet(&wanted, 0, &frame.p, nullptr));
    ASSERT_FALSE(source->converter->calls.empty());
    EXPECT_EQ(c.expected, source->converter->calls.back().wanted.vidProps.fccType);
  }
}

TEST_F(SourceRequest, AConverterThatKeepsItsFramesMakesTheRequestTryAgain) {
  {
    CComPtr<FakeSource> source = FakeSource::Make();
    source->converter->keep = true;
    VX_AV_PROPS wanted = AVProps(eQvCC_UYVY, 32, 18, 2);
    CComPtr<IQvFrame> frame;
    EXPECT_EQ(S_OK, source->SourceFrameConvertedGet(&wanted, 0, &frame.p, nullptr));
    EXPECT_FALSE(frame);
    EXPECT_EQ(99, source->gets);
  }
  {
    CComPtr<FakeSource> source = FakeSource::Make();
    source->converter->keep = true;
    VX_AV_PROPS wanted = AVProps(eQvCC_UYVY, 32, 18, 2);
    CComPtr<IQvFrame> frame;
    EXPECT_EQ(S_FALSE, source->SourceFrameConvertedGet(&wanted, 0, &frame.p, CComBSTR(u"convert.no_wait=true")));
    EXPECT_EQ(1, source->gets);
  }
}

TEST_F(SourceRequest, AnUnknownPixelFormatIsRefusedBeforeTheDeviceIsAsked) {
  CComPtr<FakeSource> source = FakeSource::Make();
  VX_AV_PROPS wanted = Props(static_cast<eQvCC>(0x31323334), 64, 36);
  CComPtr<IQvFrame> frame;
  EXPECT_EQ(static_cast<HRESULT>(0x80040248), source->SourceFrameConvertedGet(&wanted, 0, &frame.p, nullptr));
  EXPECT_EQ(0, source->gets);
}

TEST_F(SourceRequest, CapturedFramesAreStampedAndRepeatLastCopiesWithoutAskingTheDevice) {
  CComPtr<FakeSource> source = FakeSource::Make();
  CComPtr<IQvFrame> first, copy;
  ASSERT_EQ(S_OK, source->SourceFrameGet(0, &first.p, nullptr));
  CComBSTR start;
  ASSERT_EQ(S_OK, first->QvStrGet(CComBSTR(u"SRMT_START_TIME"), &start));
  EXPECT_EQ(u"0", std::u16string(start.m_str));
  ASSERT_EQ(S_OK, source->SourceFrameGet(0, &copy.p, CComBSTR(u"repeat_last=true")));
  EXPECT_EQ(1, source->gets);
  EXPECT_TRUE(copy);
}

TEST_F(SourceRequest, TheMillisecondSlotPassesNegativeWaitsUnchanged) {
  CComPtr<FakeSource> source = FakeSource::Make();
  for (const auto& [ms, wait] : {std::pair<LONG, LONGLONG>{-1, -1}, {40, 400000}, {0, 0}}) {
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, source->SourceFrameConvertedGetByTimeVB6(nullptr, 1.0, ms, &frame.p, nullptr));
    EXPECT_EQ(wait, source->lastWait) << ms;
  }
}

}  // namespace

namespace {

// Requests from several threads take turns: the converter and the last frame are one request's.
TEST_F(SourceRequest, RequestsFromSeveralThreadsTakeTurns) {
  CComPtr<FakeSource> source = FakeSource::Make();
  source->slow = true;
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int n = 0; n < 25; ++n) {
        VX_AV_PROPS wanted = AVProps(eQvCC_UYVY, 32, 18, 2);
        CComPtr<IQvFrame> frame;
        if (source->SourceFrameConvertedGet(&wanted, 0, &frame.p, nullptr) != S_OK || !frame) ++failed;
      }
      CoUninitialize();
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(0, failed.load());
  EXPECT_EQ(1, source->most.load());
  EXPECT_EQ(100, source->gets);
}

}  // namespace
