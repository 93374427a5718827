// What the mixer tests share: mixers of the linked class made in full, the registry defaults they
// start from, reads of their tree, and the recording preview object of the tests' module.
#pragma once
#include <cstdlib>
#include <string>

#include "CoVxMixer.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace mixer_test {

inline constexpr char16_t kMixerKey[] = u"Software\\Corvane\\Tessaly\\VxMixer";

inline void RegistryDword(LPCWSTR name, DWORD value) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kMixerKey, name, REG_DWORD, &value, sizeof value);
}
inline void RegistryText(LPCWSTR name, LPCWSTR text) {
  RegSetKeyValueW(HKEY_CURRENT_USER, kMixerKey, name, REG_SZ, text,
                  static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t)));
}

inline std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

class MixerTest : public corvane::test::PrivateEnvTest {
 protected:
  CComPtr<CComObject<CCoVxMixer>> Make() {
    CComObject<CCoVxMixer>* made = nullptr;
    EXPECT_HR(S_OK, CComObject<CCoVxMixer>::CreateInstance(&made));
    return CComPtr<CComObject<CCoVxMixer>>(made);
  }
  static std::u16string Get(CCoVxMixer* mixer, LPCWSTR key) {
    CComBSTR value;
    mixer->PropsGet(CComBSTR(key), &value.m_str);
    return Text(value);
  }
  static bool Has(CCoVxMixer* mixer, const std::u16string& path) {
    return PropsAttrHas(mixer->m_pXMLProps.Peek(), path.c_str());
  }
};

// The recording preview object of the tests' module exists only with CORVANE_TEST_PREVIEW.
class MixerPreviewTest : public MixerTest {
 protected:
  void SetUp() override {
    setenv("CORVANE_TEST_PREVIEW", "1", 1);
    MixerTest::SetUp();
  }
  void TearDown() override {
    MixerTest::TearDown();
    unsetenv("CORVANE_TEST_PREVIEW");
  }
  static std::u16string Calls(CCoVxMixer* mixer) {
    CComBSTR calls;
    CComQIPtr<IVxProps>(mixer->PreviewObjectGet())->PropsGet(CComBSTR(u"_calls"), &calls.m_str);
    return Text(calls);
  }
};

}  // namespace mixer_test
