// Virtual capture sources: the registrations ObjectVirtualSourceCreate writes in the current
// user's DirectShow capture categories, their names, settings and removal.
#include "DSTL/DSVirtualSource.h"
#include "shell_objects.h"
#include "support/Support.h"
#include "win/registry.h"

using namespace shell_test;

namespace {

const char16_t* kAudioKey = u"Software\\Classes\\CLSID\\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\Instance";
const char16_t* kVideoKey = u"Software\\Classes\\CLSID\\{860BB310-5D01-11D0-BD3B-00A0C911CE86}\\Instance";

std::u16string RegText(bool audio, const std::u16string& name, const char16_t* value) {
  const std::u16string key = std::u16string(audio ? kAudioKey : kVideoKey) + u"\\" + VirtualSourceKeyName(name.c_str());
  char16_t text[512] = {};
  DWORD bytes = sizeof(text) - 2;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
    return u"(absent)";
  return text;
}

DWORD RegSize(bool audio, const std::u16string& name, const char16_t* value) {
  const std::u16string key = std::u16string(audio ? kAudioKey : kVideoKey) + u"\\" + VirtualSourceKeyName(name.c_str());
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_ANY, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return 0;
  return bytes;
}

bool Exists(bool audio, const char16_t* name) { return ObjectVirtualSource_IsRegistered(name, audio ? 1 : 0); }

class ShellVirtualTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    obj->ObjectNameSet(CComBSTR(u"studio"));
  }
  HRESULT Create(CComObject<CShellObject>* o, const char16_t* name, const char16_t* param) {
    CComBSTR bsName(name), bsParam(param);
    return o->ObjectVirtualSourceCreate(1, bsName, bsParam);
  }
  HRESULT Remove(const char16_t* name, const char16_t* param) {
    CComBSTR bsName(name), bsParam(param);
    return obj->ObjectVirtualSourceCreate(0, bsName, bsParam);
  }
  CComPtr<CComObject<CShellObject>> obj = MakeObject();
};

TEST_F(ShellVirtualTest, DefaultNamesAndSettings) {
  ASSERT_HR(S_OK, Create(obj, nullptr, nullptr));
  EXPECT_EQ(obj->Get(u"virtual_audio"), u"Corvane studio Audio");
  EXPECT_EQ(obj->Get(u"virtual_video"), u"Corvane studio Video");
  EXPECT_TRUE(Exists(true, u"Corvane studio Audio"));
  EXPECT_TRUE(Exists(false, u"Corvane studio Video"));

  const std::u16string audio = u"Corvane studio Audio", video = u"Corvane studio Video";
  EXPECT_EQ(RegText(true, audio, u"FriendlyName"), audio);
  EXPECT_EQ(RegText(true, audio, u"CLSID"), u"{5902F643-CCFF-4EE5-8440-82D903492749}");
  EXPECT_EQ(RegSize(true, audio, u"FilterData"), 104u);
  EXPECT_EQ(RegSize(true, audio, u"ZR_PID"), 4u);
  EXPECT_EQ(RegText(true, audio, u"vxsink_for_connect"), u"studio");
  EXPECT_EQ(RegText(true, audio, u"audio"), u"1");
  EXPECT_EQ(RegText(true, audio, u"video"), u"0");
  EXPECT_EQ(RegText(false, video, u"audio"), u"1");
  EXPECT_EQ(RegText(false, video, u"video"), u"1");
  EXPECT_EQ(RegText(false, video, u"am_push_source"), u"1");
  EXPECT_EQ(RegText(false, video, u"output.video_info_2"), u"false");

  // Another object of the same name gets numbered names; creating again first removes the pair.
  CComPtr<CComObject<CShellObject>> other = MakeObject();
  other->ObjectNameSet(CComBSTR(u"studio"));
  ASSERT_HR(S_OK, Create(other, nullptr, nullptr));
  EXPECT_EQ(other->Get(u"virtual_audio"), u"Corvane studio Audio (2)");
  EXPECT_EQ(other->Get(u"virtual_video"), u"Corvane studio Video (2)");
  ASSERT_HR(S_OK, Create(obj, nullptr, nullptr));
  EXPECT_EQ(obj->Get(u"virtual_audio"), u"Corvane studio Audio");

  // Close removes the object's devices.
  ASSERT_HR(S_OK, other->ObjectClose());
  EXPECT_FALSE(Exists(true, u"Corvane studio Audio (2)"));
  EXPECT_FALSE(Exists(false, u"Corvane studio Video (2)"));
  EXPECT_EQ(other->Get(u"virtual_audio"), u"(absent)");
  EXPECT_TRUE(Exists(true, u"Corvane studio Audio"));
}

TEST_F(ShellVirtualTest, ExactNamesParametersAndAudioOff) {
  ASSERT_HR(S_OK, ObjectVirtualSource_Register(u"Cam A", CLSID_AudioInputDeviceCategory, CLSID_VxTransportSource, nullptr));
  ASSERT_HR(S_OK, Create(obj, u"x", u"virtual_audio='Cam A' virtual_video='Cam:V' correct_name=false rate_control=5 "
                                     u"fps=50"));
  EXPECT_EQ(obj->Get(u"virtual_audio"), u"Cam A");  // overwritten, not numbered
  EXPECT_EQ(obj->Get(u"virtual_video"), u"Cam:V");
  EXPECT_EQ(RegText(false, u"Cam:V", u"FriendlyName"), u"Cam:V");  // the key name is Cam_V
  EXPECT_TRUE(Exists(false, u"Cam_V"));
  EXPECT_EQ(RegText(false, u"Cam:V", u"fps"), u"50");
  EXPECT_EQ(RegText(false, u"Cam:V", u"rate_control"), u"0");  // the fixed settings win

  CComPtr<CComObject<CShellObject>> video = MakeObject();
  video->ObjectNameSet(CComBSTR(u"cam2"));
  ASSERT_HR(S_OK, Create(video, u"Only Video", u"audio=false"));
  EXPECT_EQ(video->Get(u"virtual_audio"), u"(absent)");
  EXPECT_EQ(video->Get(u"virtual_video"), u"Only Video");
  EXPECT_FALSE(Exists(true, u"Only Video"));
  EXPECT_EQ(RegText(false, u"Only Video", u"audio"), u"1");
  EXPECT_EQ(RegText(false, u"Only Video", u"video"), u"1");
}

TEST_F(ShellVirtualTest, RemoveByNameAndAll) {
  ASSERT_HR(S_OK, Create(obj, u"Dev", nullptr));
  ASSERT_TRUE(Exists(true, u"Dev") && Exists(false, u"Dev"));
  ASSERT_HR(S_OK, Remove(u"Dev", u"video=false"));
  EXPECT_FALSE(Exists(true, u"Dev"));
  EXPECT_TRUE(Exists(false, u"Dev"));
  EXPECT_EQ(obj->Get(u"virtual_audio"), u"(absent)");
  EXPECT_EQ(obj->Get(u"virtual_video"), u"Dev");

  // Without a name every device of this process goes, whichever object made it.
  CComPtr<CComObject<CShellObject>> other = MakeObject();
  ASSERT_HR(S_OK, Create(other, u"Other", nullptr));
  ASSERT_HR(S_OK, Remove(nullptr, nullptr));
  EXPECT_FALSE(Exists(false, u"Dev"));
  EXPECT_FALSE(Exists(true, u"Other"));
  EXPECT_FALSE(Exists(false, u"Other"));
  EXPECT_EQ(obj->Get(u"virtual_video"), u"(absent)");
}

TEST_F(ShellVirtualTest, PurgeDropsEntriesOfEndedProcesses) {
  ASSERT_HR(S_OK, ObjectVirtualSource_Register(u"Stale", CLSID_VideoInputDeviceCategory, CLSID_VxTransportSource, nullptr));
  ASSERT_HR(S_OK, ObjectVirtualSource_Register(u"Alive", CLSID_VideoInputDeviceCategory, CLSID_VxTransportSource, nullptr));
  // Make "Stale" belong to a process that does not run.
  const std::u16string key = std::u16string(kVideoKey) + u"\\Stale";
  const DWORD gone = 0x7FFFFFF0;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), u"ZR_PID", REG_DWORD, &gone, sizeof(gone)),
            ERROR_SUCCESS);
  // The audio category holds no entries: its key does not open, which the clean-up answers after
  // it has cleaned the video category.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ObjectVirtualSource_Cleanup(-1, 0, true));
  EXPECT_FALSE(Exists(false, u"Stale"));
  EXPECT_TRUE(Exists(false, u"Alive"));  // a running process whose filter is not installed here

  EXPECT_HR(E_INVALIDARG, ObjectVirtualSource_Register(u"", CLSID_VideoInputDeviceCategory, CLSID_VxTransportSource, nullptr));
  EXPECT_HR(E_INVALIDARG, ObjectVirtualSource_Unregister(nullptr, 0));
  EXPECT_TRUE(FAILED(ObjectVirtualSource_Unregister(u"never", 0)));
}

TEST_F(ShellVirtualTest, KeyNamesAreSanitisedForAddAndRemoveAndFilterDataDescribesOneCapturePin) {
  const std::u16string name = u"Cam: \"A\"";
  ASSERT_HR(S_OK, ObjectVirtualSource_Register(name.c_str(), CLSID_AudioInputDeviceCategory, CLSID_VxTransportSource,
                                          nullptr, kVxRegView32));
  // The colon and both quotes become underscores, the blank stays; the friendly name is unchanged.
  EXPECT_TRUE(Exists(true, u"Cam_ _A_"));
  EXPECT_EQ(RegText(true, u"Cam_ _A_", u"FriendlyName"), name);

  const std::u16string key = std::u16string(kAudioKey) + u"\\Cam_ _A_";
  BYTE data[128] = {};
  DWORD bytes = sizeof(data);
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, key.c_str(), u"FilterData", RRF_RT_REG_BINARY, nullptr,
                                        data, &bytes));
  ASSERT_EQ(104u, bytes);
  auto dword = [&data](int at) { return DWORD(data[at]) | DWORD(data[at + 1]) << 8 | DWORD(data[at + 2]) << 16 |
                                        DWORD(data[at + 3]) << 24; };
  const std::pair<int, DWORD> fields[] = {{0, 2},  {4, 0x200000}, {8, 1},  {12, 0},  {20, 8},  {24, 0},
                                          {28, 1}, {32, 0},       {36, 0}, {44, 0}, {48, 56}, {52, 72}};
  for (const auto& [at, value] : fields) EXPECT_EQ(value, dword(at)) << "offset " << at;
  EXPECT_EQ(0, memcmp(data + 16, "0pi3", 4));
  EXPECT_EQ(0, memcmp(data + 40, "0ty3", 4));
  EXPECT_EQ(0, memcmp(data + 56, &MEDIATYPE_Audio, 16));
  EXPECT_EQ(0, memcmp(data + 72, &GUID_NULL, 16));
  const GUID capture = {0xFB6C4281, 0x0353, 0x11D1, {0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA}};
  EXPECT_EQ(0, memcmp(data + 88, &capture, 16));

  // A video entry carries the video major type.
  ASSERT_HR(S_OK, ObjectVirtualSource_Register(u"V", CLSID_VideoInputDeviceCategory, CLSID_VxTransportSource, nullptr));
  bytes = sizeof(data);
  ASSERT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, (std::u16string(kVideoKey) + u"\\V").c_str(),
                                        u"FilterData", RRF_RT_REG_BINARY, nullptr, data, &bytes));
  EXPECT_EQ(0, memcmp(data + 56, &MEDIATYPE_Video, 16));

  // The name as given does not find the sanitised key: removing by it fails and leaves the entry,
  // which the key name removes.
  EXPECT_FALSE(ObjectVirtualSource_IsRegistered(name.c_str(), 1));
  EXPECT_TRUE(FAILED(ObjectVirtualSource_Unregister(name.c_str(), 1, kVxRegView32)));
  EXPECT_TRUE(Exists(true, u"Cam_ _A_"));
  ASSERT_HR(S_OK, ObjectVirtualSource_Unregister(u"Cam_ _A_", 1, kVxRegView32));
  EXPECT_FALSE(Exists(true, u"Cam_ _A_"));
}

// With probing, an entry of a running process stays only while its filter, bound by its device
// moniker, goes into a graph; entries of ended processes go whatever the length of their names.
TEST_F(ShellVirtualTest, CleanupProbesRunningEntriesThroughTheirDeviceMonikers) {
  const std::u16string longName(300, u'x');
  const struct {
    std::u16string name;
    CLSID filter;
    bool ended;  // the entry's process is gone
    bool kept;
  } cases[] = {
      {u"Decoder", CLSID_CorvaneVideoDecoder, false, true},        // a filter: added and removed again
      {u"Graph", CLSID_FilterGraph, false, false},                 // made, but no filter
      {u"Transport", CLSID_VxTransportSource, false, true},        // its class is not here: not judged
      {longName, CLSID_CorvaneVideoDecoder, true, false},          // past 255 characters
      {u"After long", CLSID_CorvaneVideoDecoder, true, false},     // read after the long one
  };
  const DWORD gone = 0x7FFFFFF0;
  for (const auto& c : cases) {
    ASSERT_HR(S_OK, ObjectVirtualSource_Register(c.name.c_str(), CLSID_VideoInputDeviceCategory, c.filter, nullptr));
    if (!c.ended) continue;
    const std::u16string key = std::u16string(kVideoKey) + u"\\" + c.name;
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), u"ZR_PID", REG_DWORD, &gone, sizeof(gone)));
  }
  ASSERT_HR(S_OK, ObjectVirtualSource_Cleanup(0, 0, true));
  for (const auto& c : cases) EXPECT_EQ(c.kept, Exists(false, c.name.c_str())) << corvane::test::Narrow(c.name);
}

}  // namespace
