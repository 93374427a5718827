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
    EXPECT_HR(expected, devEnum->CreateClassEnumerator(category, &monikers, 0));
    IMoniker* m = nullptr;
    while (monikers && monikers->Next(1, &m, nullptr) == S_OK) {
      CComPtr<IPropertyBag> bag;
      EXPECT_HR(S_OK, m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)));
      VARIANT v;
      VariantInit(&v);
      EXPECT_HR(S_OK, bag->Read(u"FriendlyName", &v, nullptr));
      LPOLESTR name = nullptr;
      m->GetDisplayName(nullptr, nullptr, &name);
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
  const std::u16string prefix = u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\";
  EXPECT_THAT(filters, ::testing::Contains(std::make_pair(std::u16string(u"Corvane Video Decoder"),
                                                          prefix + u"{784AF22A-0C7E-4F20-B8B2-07A0EB37F9C9}")));
  for (const char16_t* name : {u"Corvane File Splitter", u"Corvane Audio Decoder", u"Video Renderer", u"WM ASF Reader",
                               u"ACM Wrapper", u"DV Splitter", u"MJPEG Decompressor"})
    EXPECT_THAT(filters, ::testing::Contains(::testing::Pair(std::u16string(name), ::testing::_))) << Narrow(name);
  // The codec categories are walked at start-up and must not be empty.
  EXPECT_FALSE(List(CLSID_VideoCompressorCategory).empty());
  EXPECT_FALSE(List(CLSID_AudioCompressorCategory).empty());
  // A category without entries: S_FALSE and no enumerator.
  CComPtr<IEnumMoniker> none;
  EXPECT_HR(S_FALSE, devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &none, 0));
  EXPECT_FALSE(none);
}

TEST_F(RegistryEnumTest, PerUserInstanceEntriesAreListedAndBindToTheirFilter) {
  // The entry a virtual capture source writes under the current user.
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER,
                            u"Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance\\My Camera", 0,
                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  const std::u16string clsid = u"{C1F400A4-3F08-11D3-9F0B-006008039E37}", name = u"My \"Camera\"";
  RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()), 78);
  RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>((name.size() + 1) * 2));
  const BYTE filterData[8] = {2, 0, 0, 0, 0, 0, 0x20, 0};
  RegSetValueExW(key, u"FilterData", 0, REG_BINARY, filterData, sizeof(filterData));
  RegCloseKey(key);

  const auto cameras = List(CLSID_VideoInputDeviceCategory);
  const std::u16string display = u"@device:sw:{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\My Camera";
  ASSERT_EQ(1u, cameras.size());
  EXPECT_EQ(name, cameras[0].first);
  EXPECT_EQ(display, cameras[0].second);

  // The display name parses back into a moniker that creates the filter.
  CComPtr<IBindCtx> bind;
  ASSERT_HR(S_OK, CreateBindCtx(0, &bind));
  CComPtr<IMoniker> moniker;
  ULONG eaten = 0;
  ASSERT_HR(S_OK, MkParseDisplayName(bind, display.c_str(), &eaten, &moniker));
  EXPECT_EQ(display.size(), eaten);
  CComPtr<IBaseFilter> filter;
  ASSERT_HR(S_OK, moniker->BindToObject(bind, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)));
  CLSID created{};
  filter->GetClassID(&created);
  EXPECT_TRUE(IsEqualCLSID(CLSID_NullRenderer, created));
  CComPtr<IMoniker> bad;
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
  for (const Case c : {Case{MERIT_PREFERRED, true}, Case{MERIT_UNLIKELY, false}}) {
    RegisteredFilter f;
    f.category = CLSID_LegacyAmFilterCategory;
    f.instance = u"test decoder";
    f.clsid = CLSID_MjpegDec;  // the same decoder under another class id
    f.friendlyName = u"Test H.264 Decoder";
    f.merit = c.merit;
    f.inputTypes = {{MEDIATYPE_Video, MEDIASUBTYPE_H264}};
    f.outputTypes = {{MEDIATYPE_Video, GUID_NULL}};
    ASSERT_HR(S_OK, RegisterFilter(f));
    CComPtr<IGraphBuilder> graph;
    ASSERT_HR(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    ASSERT_HR(S_OK, graph->RenderFile(corvane::win::ToUtf16(Media("h264_aac.mp4").string()).c_str(), nullptr));
    const auto names = FilterNames(graph);
    EXPECT_EQ(c.chosen, std::count(names.begin(), names.end(), u"Test H.264 Decoder") == 1) << c.merit;
    EXPECT_EQ(!c.chosen, std::count(names.begin(), names.end(), u"Corvane Video Decoder") == 1) << c.merit;
  }
}

}  // namespace
}  // namespace corvane::test::dshow
