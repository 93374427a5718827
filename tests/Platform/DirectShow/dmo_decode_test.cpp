// DMO decoders: found by category and input type, wrapped into a graph, decoding an ASF file's
// Windows Media video and audio as ffmpeg does.
#include "DShowTestSupport.h"
#include "dshow/dmo.h"

namespace corvane::test::dshow {
namespace {

// The first DMO of the category that takes the type, wrapped (the chain's DMO decoder lookup).
HRESULT WrappedDmo(const GUID& category, const AM_MEDIA_TYPE& mt, IBaseFilter** out, std::u16string* name) {
  const DMO_PARTIAL_MEDIATYPE in{mt.majortype, mt.subtype};
  CComPtr<IEnumDMO> dmos;
  if (HRESULT hr = DMOEnum(category, 0, 1, &in, 0, nullptr, &dmos); FAILED(hr)) return hr;
  CLSID clsid;
  LPWSTR text = nullptr;
  DWORD fetched = 0;
  // An enumerator that has nothing to list is still a success of DMOEnum, so a missing decoder
  // shows up only here.
  if (dmos->Next(1, &clsid, &text, &fetched) != S_OK) return VFW_E_NOT_FOUND;
  *name = text;
  // The enumerator allocates the name for its caller, so it is freed here once *name holds a copy.
  CoTaskMemFree(text);
  CComPtr<IBaseFilter> wrapper;
  if (HRESULT hr = CoCreateInstance(CLSID_DMOWrapperFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                    reinterpret_cast<void**>(&wrapper));
      FAILED(hr))
    return hr;
  // The wrapper has no DMO until Init gives it the class and category, so this must come before
  // its pins are looked up. *out is set only after Init has succeeded; on failure the local
  // pointer releases the wrapper.
  if (HRESULT hr = CComQIPtr<IDMOWrapperFilter>(wrapper)->Init(clsid, category); FAILED(hr)) return hr;
  *out = wrapper.Detach();
  return S_OK;
}

// Returns the type the pin enumerates first, or a default CMediaType if it offers none. The
// enumerated type is freed after the assignment, so the result must not share memory with it.
CMediaType FirstType(IPin* pin) {
  CComPtr<IEnumMediaTypes> types;
  pin->EnumMediaTypes(&types);
  AM_MEDIA_TYPE* mt = nullptr;
  CMediaType first;
  if (types && types->Next(1, &mt, nullptr) == S_OK) {
    first = *mt;
    DeleteMediaType(mt);
  }
  return first;
}

class DmoDecodeTest : public PrivateEnvTest {};

TEST_F(DmoDecodeTest, EnumerationFindsTheDecoderOfASubtypeOnly) {
  const DMO_PARTIAL_MEDIATYPE wmv2{MEDIATYPE_Video, MEDIASUBTYPE_WMV2}, h264{MEDIATYPE_Video, MEDIASUBTYPE_H264};
  CComPtr<IEnumDMO> dmos;
  ASSERT_HR(S_OK, DMOEnum(DMOCATEGORY_VIDEO_DECODER, 0, 1, &wmv2, 0, nullptr, &dmos));
  CLSID clsid;
  DWORD fetched = 0;
  ASSERT_HR(S_OK, dmos->Next(1, &clsid, nullptr, &fetched));
  EXPECT_TRUE(IsEqualCLSID(CLSID_CWMVDecMediaObject, clsid));
  EXPECT_HR(S_FALSE, dmos->Next(1, &clsid, nullptr, &fetched));
  dmos.Release();
  // A subtype no decoder takes is not an error: the call gives S_OK and an enumerator whose first
  // Next returns S_FALSE.
  ASSERT_HR(S_OK, DMOEnum(DMOCATEGORY_VIDEO_DECODER, 0, 1, &h264, 0, nullptr, &dmos));
  EXPECT_HR(S_FALSE, dmos->Next(1, &clsid, nullptr, &fetched));
}

TEST_F(DmoDecodeTest, WrappedDmosDecodeWindowsMediaAsFfmpegDoes) {
  CComPtr<IGraphBuilder> graph;
  ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&graph)));
  CComQIPtr<IMediaFilter>(graph)->SetSyncSource(nullptr);
  const auto file = Media("wmv2_wma.wmv");
  CComPtr<IBaseFilter> reader;
  ASSERT_HR(S_OK, graph->AddSourceFilter(corvane::win::ToUtf16(file.string()).c_str(), u"WM ASF Reader", &reader));
  CLSID readerClass{};
  reader->GetClassID(&readerClass);
  EXPECT_TRUE(IsEqualCLSID(CLSID_WMAsfReader, readerClass));

  // What differs between the video and the audio stream. sink is a plain pointer filled in by
  // CTestSink::Create; the reference behind it is held in keep.
  struct Branch {
    GUID major, category, sinkType;
    const char16_t* dmoName;
    CTestSink* sink = nullptr;
  };
  Branch branches[] = {{MEDIATYPE_Video, DMOCATEGORY_VIDEO_DECODER, MEDIASUBTYPE_I420, u"WMVideo Decoder DMO"},
                       {MEDIATYPE_Audio, DMOCATEGORY_AUDIO_DECODER, MEDIASUBTYPE_PCM, u"WMAudio Decoder DMO"}};
  std::vector<CComPtr<IBaseFilter>> keep;
  for (Branch& b : branches) {
    CComPtr<IPin> out = OutputPin(reader, b.major);
    ASSERT_TRUE(out);
    CComPtr<IBaseFilter> decoder;
    std::u16string name;
    ASSERT_HR(S_OK, WrappedDmo(b.category, FirstType(out), &decoder, &name));
    EXPECT_EQ(std::u16string(b.dmoName), name);
    ASSERT_HR(S_OK, graph->AddFilter(decoder, name.c_str()));
    CComPtr<IPin> in, decoded;
    ASSERT_HR(S_OK, decoder->FindPin(u"in0", &in));
    ASSERT_HR(S_OK, decoder->FindPin(u"out0", &decoded));
    // The input is connected before the output because a decoder's output format follows from its
    // input type. ConnectDirect keeps the graph from inserting another filter, so the DMO alone
    // does the decoding.
    ASSERT_HR(S_OK, graph->ConnectDirect(out, in, nullptr));
    // Bytes are kept for the audio only; the video is compared through the MD5 of each frame.
    CComPtr<IBaseFilter> sink = CTestSink::Create({b.sinkType}, &b.sink, b.major == MEDIATYPE_Audio);
    graph->AddFilter(sink, b.major == MEDIATYPE_Video ? u"video sink" : u"audio sink");
    ASSERT_HR(S_OK, graph->ConnectDirect(decoded, b.sink->InputPin(), nullptr));
    keep.push_back(sink);
  }
  CComQIPtr<IMediaControl> control(graph);
  ASSERT_HR(S_OK, control->Run());
  ASSERT_EQ(EC_COMPLETE, WaitForCompletion(CComQIPtr<IMediaEvent>(graph), 30000));
  control->Stop();

  std::vector<std::string> md5s;
  for (auto& s : branches[0].sink->Samples()) md5s.push_back(s.md5);
  EXPECT_EQ(FfmpegFrameMd5(file), md5s);
  const std::vector<uint8_t> expected = FfmpegS16(file), got = branches[1].sink->Bytes();
  EXPECT_EQ(expected.size(), got.size());
  // Compared as a bool so that a mismatch does not print two whole sound tracks.
  EXPECT_TRUE(expected == got);
}

}  // namespace
}  // namespace corvane::test::dshow
