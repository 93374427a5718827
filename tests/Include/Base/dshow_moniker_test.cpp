// Filter enumeration: the packed list of a category's filters, the corrector hook, and filters
// bound from their display names.
#include <set>

#include "DSTL/DShowX/DSMoniker.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using Names = std::vector<std::pair<std::u16string, std::u16string>>;

// The texts come in pairs, the friendly name at index 2i and the display name at 2i + 1. They are
// copied into strings, so the result stays usable after the list is freed.
Names Unpack(VX_FILTER_LIST* list) {
  Names out;
  LPWSTR* texts = FilterListNames(list);
  for (DWORD i = 0; i < list->nCount; ++i) out.emplace_back(texts[2 * i], texts[2 * i + 1]);
  return out;
}

class RefuseAll : public CFilterDataCorrector {
 public:
  bool Accept(LPCWSTR, LPWSTR, INT) override {
    ++asked;
    return false;
  }
  int asked = 0;
};

// Renames every filter it accepts and keeps only the decoders.
class DecodersOnly : public CFilterDataCorrector {
 public:
  bool Accept(LPCWSTR monikerName, LPWSTR friendlyName, INT length) override {
    // The base class decides first and may refuse on its own. The suffix is then tested on the
    // name as the base left it.
    if (!CFilterDataCorrector::Accept(monikerName, friendlyName, length)) return false;
    if (!std::u16string_view(friendlyName).ends_with(u"Decoder")) return false;
    // Writes into the buffer that goes into the list. The suffix test has ensured at least seven
    // characters, so this replaces one and leaves the length as it was.
    friendlyName[0] = u'#';
    return true;
  }
};

class MonikerTest : public corvane::test::PrivateEnvTest {};

TEST_F(MonikerTest, AllFiltersOfACategoryComeInPairsOfNames) {
  VX_FILTER_LIST* list = nullptr;
  ASSERT_HR(S_OK, CMonikerWrapper::GetAllFilters(CLSID_LegacyAmFilterCategory, &list));
  const Names names = Unpack(list);
  // One call frees the list with all its texts, as they are packed into a single block.
  CoTaskMemFree(list);
  ASSERT_FALSE(names.empty());
  EXPECT_THAT(names, ::testing::Contains(std::make_pair(
                         std::u16string(u"Corvane Video Decoder"),
                         std::u16string(u"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\"
                                        u"{784AF22A-0C7E-4F20-B8B2-07A0EB37F9C9}"))));

  // The corrector sees every filter and may rewrite the names it accepts.
  DecodersOnly decoders;
  ASSERT_HR(S_OK, CMonikerWrapper::GetAllFilters(CLSID_LegacyAmFilterCategory, &list, &decoders));
  const Names renamed = Unpack(list);
  CoTaskMemFree(list);
  ASSERT_FALSE(renamed.empty());
  EXPECT_LT(renamed.size(), names.size());
  for (const auto& [friendly, display] : renamed) EXPECT_EQ(u'#', friendly[0]) << corvane::test::Narrow(friendly);

  RefuseAll refuse;
  ASSERT_HR(S_OK, CMonikerWrapper::GetAllFilters(CLSID_LegacyAmFilterCategory, &list, &refuse));
  // Refusing every filter is no error: the call succeeds with an allocated, empty list that still
  // has to be freed.
  EXPECT_EQ(0u, list->nCount);
  // Each filter of the unfiltered list was put to the corrector once, so a refusal does not end
  // the enumeration.
  EXPECT_EQ(static_cast<int>(names.size()), refuse.asked);
  CoTaskMemFree(list);
}

// The two calls report the same empty category differently. GetAllFilters gives S_OK and a list
// with a count of 0, while CreateEnum gives E_FAIL and no enumerator, so its callers can't tell an
// empty category from other failures by that code.
TEST_F(MonikerTest, EmptyCategoryGivesAnEmptyListWhileItsEnumeratorFails) {
  VX_FILTER_LIST* list = nullptr;
  ASSERT_HR(S_OK, CMonikerWrapper::GetAllFilters(CLSID_VideoInputDeviceCategory, &list));
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(0u, list->nCount);
  CoTaskMemFree(list);
  CComPtr<IEnumMoniker> monikers;
  EXPECT_HR(E_FAIL, CMonikerWrapper::CreateEnum(CLSID_VideoInputDeviceCategory, &monikers));
  EXPECT_FALSE(monikers);
  EXPECT_HR(E_POINTER, CMonikerWrapper::CreateEnum(CLSID_LegacyAmFilterCategory, nullptr));
  EXPECT_HR(E_POINTER, CMonikerWrapper::GetAllFilters(CLSID_LegacyAmFilterCategory, nullptr));
}

TEST_F(MonikerTest, DisplayNamesBindToFiltersAndBadNamesAreLogged) {
  // Every display name of the list binds to its filter.
  VX_FILTER_LIST* list = nullptr;
  ASSERT_HR(S_OK, CMonikerWrapper::GetAllFilters(CLSID_LegacyAmFilterCategory, &list));
  const Names names = Unpack(list);
  CoTaskMemFree(list);
  int bound = 0;
  for (const auto& [friendly, display] : names) {
    if (friendly != u"Corvane Video Decoder" && friendly != u"Video Renderer") continue;
    CComPtr<IBaseFilter> filter;
    EXPECT_HR(S_OK, CMonikerWrapper::GetFilter(display.c_str(), &filter)) << corvane::test::Narrow(friendly);
    bound += filter != nullptr;
  }
  // The loop skips names it does not look for, so without this count the test would pass even if
  // both filters were missing from the list.
  EXPECT_EQ(2, bound);

  corvane::test::LogCapture capture;
  CComPtr<IBaseFilter> none;
  EXPECT_TRUE(FAILED(CMonikerWrapper::GetFilter(u"@device:sw:not-a-guid\\x", &none)));
  EXPECT_FALSE(none);
  // The match stops at "0x", so the test requires the log line without depending on the error code
  // that parsing returned.
  EXPECT_EQ(1u, capture.Matching(u"###Err### CMonikerWrapper::GetMoniker(): MkParseDisplayName()=0x").size());
  // A missing input name is an invalid argument, a missing place for the result a bad pointer. The
  // two codes tell the caller which side was wrong.
  EXPECT_HR(E_INVALIDARG, CMonikerWrapper::GetFilter(nullptr, &none));
  EXPECT_HR(E_POINTER, CMonikerWrapper::GetFilter(u"@device:sw:x", nullptr));
  WCHAR name[kVxFilterNameChars];
  EXPECT_HR(E_INVALIDARG, CMonikerWrapper::GetFriendlyName(nullptr, name));
  EXPECT_HR(E_INVALIDARG, CMonikerWrapper::GetMonikerName(nullptr, name));
}

}  // namespace
