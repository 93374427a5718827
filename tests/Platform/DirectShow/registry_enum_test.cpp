// Filter enumeration: categories through the system device enumerator, device monikers with
// their property bags and display names, per-user instance entries, and merit in intelligent
// connect.
#include "DShowTestSupport.h"
#include "dshow/devenum.h"
#include "dshow/filterregistry.h"

namespace corvane::test::dshow {
namespace {

using corvane::dshow::RegisteredFilter;
using corvane::dshow::RegisterFilter;

// Gives the tests a system device enumerator and List, which walks one category through the public
// COM interfaces. Other tests ask the registry functions directly, so both routes to the same
// entries are covered.
class RegistryEnumTest : public PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                     reinterpret_cast<void**>(&devEnum)));
  }
  // Friendly name and display name of every moniker of a category.
  std::vector<std::pair<std::u16string, std::u16string>> List(const CLSID& category, HRESULT expected = S_OK) {
    std::vector<std::pair<std::u16string, std::u16string>> out;
    CComPtr<IEnumMoniker> monikers;
    // An empty category yields S_FALSE and a null enumerator. A caller who expects that passes
    // S_FALSE; the loop below then does not run and the list is empty.
    EXPECT_HR(expected, devEnum->CreateClassEnumerator(category, &monikers, 0));
    IMoniker* m = nullptr;
    // Next hands over a reference in the plain pointer m, which is why the loop body ends with
    // m->Release().
    while (monikers && monikers->Next(1, &m, nullptr) == S_OK) {
      CComPtr<IPropertyBag> bag;
      EXPECT_HR(S_OK, m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
      VARIANT v;
      VariantInit(&v);
      EXPECT_HR(S_OK, bag->Read(u"FriendlyName", &v, nullptr));
      LPOLESTR name = nullptr;
      m->GetDisplayName(nullptr, nullptr, &name);
      // Both strings are copied into the list before VariantClear and CoTaskMemFree release them.
      // A missing friendly name or display name becomes an empty string, so the entry still
      // counts.
      out.emplace_back(v.vt == VT_BSTR ? v.bstrVal : u"", name ? name : u"");
      VariantClear(&v);
      CoTaskMemFree(name);
      m->Release();
    }
    return out;
  }
  CComPtr<ICreateDevEnum> devEnum;
};

TEST_F(RegistryEnumTest, CategoriesListTheirFiltersWithNamesAndDisplayNames) {
  const auto filters = List(CLSID_LegacyAmFilterCategory);
  // A display name is this prefix with the class id of the category, followed by the entry's
  // instance name. For the decoder below the instance name is a class id in braces.
  const std::u16string prefix = u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\";
  EXPECT_THAT(filters, ::testing::Contains(std::make_pair(std::u16string(u"Corvane Video Decoder"),
                                                          prefix + u"{784AF22A-0C7E-4F20-B8B2-07A0EB37F9C9}")));
  for (const char16_t* name : {u"Corvane File Splitter", u"Corvane Audio Decoder", u"Video Renderer", u"WM ASF Reader",
                               u"ACM Wrapper", u"DV Splitter", u"MJPEG Decompressor"})
    EXPECT_THAT(filters, ::testing::Contains(::testing::Pair(std::u16string(name), ::testing::_))) << Narrow(name);
  // The codec categories are walked at start-up and must not be empty.
  EXPECT_FALSE(List(CLSID_VideoCompressorCategory).empty());
  // List expects S_OK by default, so these two lines also check the enumerator's result code and
  // not only that there are entries.
  EXPECT_FALSE(List(CLSID_AudioCompressorCategory).empty());
  // A category without entries: S_FALSE and no enumerator.
  CComPtr<IEnumMoniker> none;
  EXPECT_HR(S_FALSE, devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &none, 0));
  EXPECT_FALSE(none);
}

TEST_F(RegistryEnumTest, PerUserInstanceEntriesAreListedAndBindToTheirFilter) {
  // The entry a virtual capture source writes under the current user.
  HKEY key = nullptr;
  // The key path names the category by its class id, then Instance, then the entry's own name.
  // Nothing else announces the entry, so the listing below has to read it from the current user's
  // part of the registry.
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER,
                            u"Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\My Camera", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::u16string clsid = u"{C1F400A4-3F08-11D3-9F0B-006008039E37}", name = u"My \"Camera\"";
  // REG_SZ sizes are in bytes and include the terminator: 38 characters plus one make 39, at two
  // bytes each 78.
  RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()), 78);
  // The quotes in the friendly name check that it comes through unchanged. With 11 characters the
  // size is (11 + 1) x 2 = 24 bytes.
  RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>((name.size() + 1) * 2));
  const BYTE filterData[8] = {2, 0, 0, 0, 0, 0, 0x20, 0};
  RegSetValueExW(key, u"FilterData", 0, REG_BINARY, filterData, sizeof(filterData));
  RegCloseKey(key);

  const auto cameras = List(CLSID_VideoInputDeviceCategory);
  // The display name ends in the name of the registry key, My Camera, and not in the friendly name
  // with its quotes.
  const std::u16string display = u"@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\My Camera";
  // The category is empty without this entry, as the test above expects, so exactly one camera
  // must be found. The ASSERT guards the access to cameras[0].
  ASSERT_EQ(1u, cameras.size());
  EXPECT_EQ(name, cameras[0].first);
  EXPECT_EQ(display, cameras[0].second);

  // The display name parses back into a moniker that creates the filter.
  CComPtr<IBindCtx> bind;
  ASSERT_HR(S_OK, CreateBindCtx(0, &bind));
  CComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  ASSERT_HR(S_OK, MkParseDisplayName(bind, display.c_str(), &eaten, &moniker));
  // The parser must consume the entire string; a smaller count would mean that it stopped inside
  // the name.
  EXPECT_EQ(display.size(), eaten);
  CComPtr<IBaseFilter> filter;
  // Binding creates the filter from the entry's CLSID value. The class compared below is therefore
  // the one written into the registry above, not something derived from the display name.
  ASSERT_HR(S_OK, moniker->BindToObject(bind, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
  CLSID created{};
  filter->GetClassID(&created);
  EXPECT_TRUE(IsEqualCLSID(CLSID_NullRenderer, created));
  CComPtr<IMoniker> bad;
  // The prefix is right but the category is not a class id, so parsing fails with a syntax error
  // and not with a failed lookup.
  EXPECT_HR(MK_E_SYNTAX, MkParseDisplayName(bind, u"@device:sw:not-a-guid\\x", &eaten, &bad));
  // The entry's merit (from its filter description) keeps it out of intelligent connect.
  for (const RegisteredFilter& f : corvane::dshow::FiltersInCategory(CLSID_VideoInputDeviceCategory))
    EXPECT_EQ(0x200000u, f.merit);
}

TEST_F(RegistryEnumTest, TheFilterOfHigherMeritWinsIntelligentConnect) {
  struct Case {
    DWORD merit;
    bool chosen;
  };
  // The same decoder entry is tried with a merit that should put it ahead of the layer's own
  // decoder and with one that should put it behind.
  for (const Case c : {Case{MERIT_PREFERRED, true}, Case{MERIT_UNLIKELY, false}}) {
    RegisteredFilter f;
    f.category = CLSID_LegacyAmFilterCategory;
    // Both rounds use this instance name, so the second registration has to replace the first. If
    // it were added beside it, the preferred merit would still win in the second round.
    f.instance = u"test decoder";
    f.clsid = CLSID_MjpegDec;  // the same decoder under another class id
    f.friendlyName = u"Test H.264 Decoder";
    f.merit = c.merit;
    // The entry must claim H.264 input to be a candidate for the clip's video at all. The
    // GUID_NULL subtype on the output side names no particular format.
    f.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_H264}};
    f.outputTypes = {{MEDIATYPE_Video, GUID_NULL}};
    ASSERT_HR(S_OK, RegisterFilter(f));
    // The graph is created and the file rendered after the registration, so that the new entry is
    // there when the graph looks for a decoder.
    CComPtr<IGraphBuilder> graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    ASSERT_HR(S_OK, graph->RenderFile(corvane::win::ToUtf16(Media("h264_aac.mp4").string()).c_str(), nullptr));
    const auto names = FilterNames(graph);
    // Exactly one of the two decoders may be in the graph. With MERIT_PREFERRED the test decoder
    // is there once and the layer's own is not; with MERIT_UNLIKELY it is the other way round.
    EXPECT_EQ(c.chosen, std::count(names.begin(), names.end(), u"Test H.264 Decoder") == 1) << c.merit;
    EXPECT_EQ(!c.chosen, std::count(names.begin(), names.end(), u"Corvane Video Decoder") == 1) << c.merit;
  }
}

}  // namespace
}  // namespace corvane::test::dshow

namespace corvane::test::dshow {
namespace {

// The splitters and decoders that decoder tables name: each is listed with the types of its kind
// and accepts only those.
class RegistryAliasTest : public RegistryEnumTest {
 protected:
  // Creates a filter outside any graph. A failure is recorded and a null pointer returned, so a
  // caller that goes on to use the filter should check it first.
  static CComPtr<IBaseFilter> Create(const CLSID& clsid) {
    CComPtr<IBaseFilter> filter;
    EXPECT_HR(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    return filter;
  }
  // Returns the filter's first input pin, or null if it has none or cannot enumerate its pins. It
  // goes by direction and not by pin name, so it serves decoders whose pins are named differently.
  static CComPtr<IPin> Input(IBaseFilter* filter) {
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    // pin is released between rounds because Next writes a new reference into it; without that,
    // the reference to a skipped output pin would be lost.
    for (CComPtr<IPin> pin; pins && pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
      PIN_DIRECTION dir{};
      pin->QueryDirection(&dir);
      if (dir == PINDIR_INPUT) return pin;
    }
    return nullptr;
  }
};

TEST_F(RegistryAliasTest, TableNamesAreListedWithTheTypesOfTheirKind) {
  struct Case {
    const char16_t* name;
    const CLSID* clsid;
    std::vector<corvane::dshow::MediaTypePair> inputs;
  };
  using corvane::dshow::FourCCSubtype;
  // The subtypes come from numbers: audio types from their wave format tags, 0x50 and 0x55, and
  // video from a FourCC. A FourCC is read from the low byte up, so 0x34504D46 holds the bytes 46
  // 4D 50 34, the letters FMP4.
  const GUID mpegAudio = FourCCSubtype(0x50), mp3 = FourCCSubtype(0x55), fmp4 = FourCCSubtype(0x34504D46);
  const std::vector<Case> cases = {
      {u"Wave Parser", &CLSID_WaveParser, {{MEDIATYPE_Stream, MEDIASUBTYPE_WAVE}}},
      {u"AVI Splitter", &CLSID_AviSplitter, {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}}},
      {u"MPEG-I Stream Splitter", &CLSID_MPEG1Splitter,
       {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System}, {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio}}},
      {u"MPEG-2 Demultiplexer", &CLSID_MPEG2Demultiplexer,
       {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_TRANSPORT}, {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM}}},
      {u"MPEG-2 Splitter", &CLSID_MMSPLITTER, {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM}}},
      {u"Corvane MPEG-4 Splitter", &CLSID_CorvaneMpeg4Splitter, {{MEDIATYPE_Stream, GUID_NULL}}},
      {u"Corvane MXF Reader", &CLSID_CorvaneMxfReader, {{MEDIATYPE_Stream, GUID_NULL}}},
      {u"Corvane H.264/AVC Decoder", &CLSID_CorvaneH264Decoder, {{MEDIATYPE_Video, MEDIASUBTYPE_H264}}},
      {u"Corvane MPEG-2 Decoder", &CLSID_CorvaneMpeg2Decoder, {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO}}},
      {u"Corvane MPEG-4 Decoder", &CLSID_CorvaneMpeg4Decoder, {{MEDIATYPE_Video, fmp4}}},
      {u"Microsoft DTV-DVD Video Decoder", &CLSID_DtvDvdVideoDecoder,
       {{MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO}, {MEDIATYPE_Video, MEDIASUBTYPE_H264}}},
      {u"MPEG Audio Decoder", &CLSID_CMpegAudioCodec, {{MEDIATYPE_Audio, mpegAudio}, {MEDIATYPE_Audio, mp3}}},
      {u"Microsoft DTV-DVD Audio Decoder", &CLSID_DtvDvdAudioDecoder,
       {{MEDIATYPE_Audio, mpegAudio}, {MEDIATYPE_Audio, MEDIASUBTYPE_RAW_AAC1}, {MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3}}},
  };
  // The registration has to come first, because registered is a list taken once and searched for
  // the whole table.
  corvane::dshow::EnsureLayerFiltersRegistered();
  const auto registered = corvane::dshow::FiltersInCategory(CLSID_LegacyAmFilterCategory);
  for (const Case& c : cases) {
    const auto found = std::find_if(registered.begin(), registered.end(),
                                    [&](const RegisteredFilter& f) { return f.friendlyName == c.name; });
    // Stops the test here, as found is dereferenced in the next lines.
    ASSERT_NE(registered.end(), found) << Narrow(c.name);
    EXPECT_TRUE(IsEqualCLSID(*c.clsid, found->clsid)) << Narrow(c.name);
    // The lists are compared whole and in order, so a type added to a filter, or two types
    // swapped, fails here until the table is changed too.
    EXPECT_EQ(c.inputs, found->inputTypes) << Narrow(c.name);
    // The merit must lie strictly between the two limits. Above MERIT_DO_NOT_USE the filter can
    // still be picked by intelligent connect; below MERIT_NORMAL it comes after filters registered
    // at normal merit or higher.
    EXPECT_LT(found->merit, MERIT_NORMAL) << "below the layer's own filters: " << Narrow(c.name);
    EXPECT_GT(found->merit, MERIT_DO_NOT_USE) << Narrow(c.name);
  }
  // Other makers' filters that tables name stay absent, as on a machine without them.
  for (const char16_t* absent : {u"Haali Media Splitter", u"IVS H264 Decoder", u"MainConcept MPEG Demultiplexer",
                                 u"Pelorin MPEG-4 Splitter", u"AC3 Filter"})
    EXPECT_THAT(List(CLSID_LegacyAmFilterCategory),
                ::testing::Not(::testing::Contains(::testing::Pair(std::u16string(absent), ::testing::_))))
        << Narrow(absent);
  // Intelligent connection finds a decoder of H.264 among those that take it, not one of MPEG-2.
  std::vector<std::u16string> h264;
  // Goes by the registered input types and not by names, so it shows which filters intelligent
  // connect would consider for H.264.
  for (const RegisteredFilter& f : corvane::dshow::FiltersAccepting(MEDIATYPE_Video, MEDIASUBTYPE_H264))
    h264.push_back(f.friendlyName);
  // A superset is asked for because further filters, such as the general video decoder, may take
  // H.264 as well.
  EXPECT_THAT(h264, ::testing::IsSupersetOf({u"Corvane H.264/AVC Decoder", u"Microsoft DTV-DVD Video Decoder"}));
  EXPECT_THAT(h264, ::testing::Not(::testing::Contains(u"Corvane MPEG-2 Decoder")));
}

TEST_F(RegistryAliasTest, SplittersReadOnlyTheirContainers) {
  struct Case {
    const CLSID* splitter;
    const char* clip;
    HRESULT loaded;
  };
  // The specialised splitters appear in pairs, once with a clip of their own container and once
  // with a foreign one. The general file splitter closes the list with Matroska, a container that
  // the MPEG-2 demultiplexer refuses two cases earlier.
  for (const Case& c : {Case{&CLSID_WaveParser, "pcm.wav", S_OK},
                        Case{&CLSID_WaveParser, "h264_aac.mp4", VFW_E_UNSUPPORTED_STREAM},
                        Case{&CLSID_CorvaneMpeg4Splitter, "h264_aac.mp4", S_OK},
                        Case{&CLSID_CorvaneMpeg4Splitter, "mpeg2_mp2.ts", VFW_E_UNSUPPORTED_STREAM},
                        Case{&CLSID_MPEG2Demultiplexer, "mpeg2_mp2.ts", S_OK},
                        Case{&CLSID_MPEG2Demultiplexer, "mpeg4_mp3.mkv", VFW_E_UNSUPPORTED_STREAM},
                        Case{&CLSID_AviSplitter, "mjpeg.avi", S_OK},
                        Case{&CLSID_AviSplitter, "pcm.wav", VFW_E_UNSUPPORTED_STREAM},
                        Case{&CLSID_CorvaneFileSplitter, "mpeg4_mp3.mkv", S_OK}}) {
    CComPtr<IBaseFilter> splitter = Create(*c.splitter);
    ASSERT_TRUE(splitter);
    // The splitters are used here as sources that open the file themselves, without a reader in
    // front, so each must offer IFileSourceFilter.
    CComQIPtr<IFileSourceFilter> source(splitter);
    ASSERT_TRUE(source);
    // Load itself has to refuse a foreign container. For instance the WAV parser returns
    // VFW_E_UNSUPPORTED_STREAM for the MP4 clip at once, before any pin is connected.
    EXPECT_HR(c.loaded, source->Load(corvane::win::ToUtf16(Media(c.clip).string()).c_str(), nullptr)) << c.clip;
  }
}

TEST_F(RegistryAliasTest, DecodersTakeOnlyTheirCodecs) {
  struct Case {
    const char* clip;
    const GUID* major;
    const CLSID* decoder;
    bool connects;
  };
  // Clips are paired with decoders that should and should not take them. The MPEG audio decoder,
  // for example, accepts the MP2 and the MP3 track but not AAC, while the DTV-DVD audio decoder
  // accepts AAC but not PCM.
  for (const Case& c : {Case{"h264_aac.mp4", &MEDIATYPE_Video, &CLSID_CorvaneH264Decoder, true},
                        Case{"h264_aac.mp4", &MEDIATYPE_Video, &CLSID_CorvaneMpeg2Decoder, false},
                        Case{"h264_aac.mp4", &MEDIATYPE_Video, &CLSID_DtvDvdVideoDecoder, true},
                        Case{"h264_aac.mp4", &MEDIATYPE_Video, &CLSID_CorvaneVideoDecoder, true},
                        Case{"mpeg2_mp2.ts", &MEDIATYPE_Video, &CLSID_CorvaneMpeg2Decoder, true},
                        Case{"mpeg2_mp2.ts", &MEDIATYPE_Video, &CLSID_CorvaneH264Decoder, false},
                        Case{"mpeg4_mp3.mkv", &MEDIATYPE_Video, &CLSID_CorvaneMpeg4Decoder, true},
                        Case{"mpeg4_mp3.mkv", &MEDIATYPE_Video, &CLSID_DtvDvdVideoDecoder, false},
                        Case{"mpeg2_mp2.ts", &MEDIATYPE_Audio, &CLSID_CMpegAudioCodec, true},
                        Case{"mpeg4_mp3.mkv", &MEDIATYPE_Audio, &CLSID_CMpegAudioCodec, true},
                        Case{"h264_aac.mp4", &MEDIATYPE_Audio, &CLSID_CMpegAudioCodec, false},
                        Case{"h264_aac.mp4", &MEDIATYPE_Audio, &CLSID_DtvDvdAudioDecoder, true},
                        Case{"pcm.wav", &MEDIATYPE_Audio, &CLSID_DtvDvdAudioDecoder, false}}) {
    // A new graph per case, so that no filter or connection from an earlier pairing is left in it.
    CComPtr<IGraphBuilder> graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    // The general splitter serves as the source in every case, so a refused connection comes down
    // to the decoder's choice of types and not to the container.
    CComPtr<IBaseFilter> splitter = Create(CLSID_CorvaneFileSplitter), decoder = Create(*c.decoder);
    // Loading comes before OutputPin, since the splitter's output pins depend on the streams of
    // the file.
    ASSERT_HR(S_OK, CComQIPtr<IFileSourceFilter>(splitter)->Load(
                        corvane::win::ToUtf16(Media(c.clip).string()).c_str(), nullptr));
    ASSERT_HR(S_OK, graph->AddFilter(splitter, u"splitter"));
    ASSERT_HR(S_OK, graph->AddFilter(decoder, u"decoder"));
    CComPtr<IPin> out = OutputPin(splitter, *c.major);
    ASSERT_TRUE(out) << c.clip;
    // ConnectDirect must be used here: Connect could insert another decoder and hide a refusal.
    // Only S_OK counts as connected, and a refusal may carry any other code. Input returns null
    // for a filter without an input pin.
    EXPECT_EQ(c.connects, graph->ConnectDirect(out, Input(decoder), nullptr) == S_OK) << c.clip;
  }
}

}  // namespace
}  // namespace corvane::test::dshow
