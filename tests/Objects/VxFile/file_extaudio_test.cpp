// The file object's external audio: devices named by its stored defaults open with the object,
// and switching external audio off closes them.
#include "CoVxFile.h"
#include "DSTL/DShowX/DSDecodeParser.h"
#include "support/AudioEndpoints.h"
#include "win/registry.h"

namespace {

class FileExtAudioTest : public corvane::test::AudioEndpointsTest {
 protected:
  // RegSetKeyValueW takes the size in bytes, and a REG_SZ value includes its terminating null:
  // "Line In" has 7 characters, so (7 + 1) * 2 = 16 bytes.
  static void SetText(LPCWSTR name, const std::u16string& text) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxFileRegistryKey, name, REG_SZ, text.c_str(),
                                             static_cast<DWORD>((text.size() + 1) * 2)));
  }
  static std::vector<std::u16string> Keys(CCoVxFile* file) {
    std::vector<std::u16string> out;
    for (const CComBSTR& key : file->ExtAudio_Keys()) out.emplace_back(key.m_str);
    return out;
  }
};

TEST_F(FileExtAudioTest, StoredDevicesOpenWithTheObjectAndCloseWhenSwitchedOff) {
  // The endpoint and both registry values must be in place before the object is created, since the
  // keys are checked right after creation with no further call to open anything.
  EndpointsSet(u"wavin|Line In|" + WavWrite("in.wav", 48000, 2, std::vector<int16_t>(48000, 100)));
  SetText(u"external_audio.enabled", u"true");
  SetText(u"external_audio", u"Line In");
  CComObject<CCoVxFile>* made = nullptr;
  ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
  // CreateInstance hands back an object with a reference count of zero; this pointer takes the
  // first reference and destroys the object at the end.
  CComPtr<IVxProps> held(made);
  EXPECT_EQ((std::vector<std::u16string>{u"external_audio"}), Keys(made));
  ASSERT_HR(S_OK, held->PropsSet(CComBSTR(u"object::external_audio.enabled"), CComBSTR(u"false")));
  EXPECT_TRUE(Keys(made).empty());
}

}  // namespace
