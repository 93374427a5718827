// The frame-level renderer's defaults, device table and device list: the rows tried through the
// creation seam under the filters, extra class ids, the copy of the tree's keys to each device
// object, the global numbering of outputs, and the DekTec module made by its load name.
#include <gtest/gtest.h>

#include <filesystem>

#include "Base/VxModule.h"
#include "DtKitControl.h"
#include "LogCapture.h"
#include "RendererDefaults.h"
#include "RendererTest.h"
#include "XML/XMLProps.h"
#include "win/utf.h"

namespace {

using corvane::test::U16Eq;
using renderer_test::FakeDevice;
using renderer_test::RendererRig;
// The HRESULT form of Win32 error 1413 (0x585). The cast is needed because the literal does not
// fit a signed 32-bit value.
constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);

// Turns the rig's recorded creation attempts into "loadName|{class id}" strings, in the order they
// were made, so that a test can compare names, ids and order at once. An attempt without a load
// name starts with the bar.
std::vector<std::u16string> TriedNames(const RendererRig& rig) {
  std::vector<std::u16string> names;
  for (const auto& t : rig.tried) {
    // A class id in braces has 38 characters and a terminator, so 40 is enough; StringFromGUID2
    // writes nothing useful into a buffer that is too small.
    WCHAR id[40] = {};
    StringFromGUID2(t.clsid, id, 40);
    names.push_back(t.loadName + u"|" + id);
  }
  return names;
}

// Builds the expected side of a TriedNames comparison. Both must keep the same separator and id
// format, or every comparison of rows fails.
std::u16string Row(LPCWSTR load, REFCLSID clsid) {
  WCHAR id[40] = {};
  StringFromGUID2(clsid, id, 40);
  return std::u16string(load) + u"|" + id;
}

TEST(RendererDefaults, DeclaresTheRendererObjectsKeysWithTheirTypedDefaults) {
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  RendererDefaultsDeclare(tree.Peek());
  // audio_gain is declared with an empty value, so its text alone could not tell it from a key
  // that is missing; the found flag checked below does that.
  const std::pair<LPCWSTR, LPCWSTR> cases[] = {
      {u"on_frame.sync", u"true"},          {u"statistics.extended", u"stat"},
      {u"overlay_rms.pos", u"0.12"},        {u"overlay_rms.color_nominal", u"0xFF00A000"},
      {u"overlay_rms.color_error", u"0xFFA20F0F"}, {u"cc_line_sdi", u"9"},
      {u"scaling_quality", u"auto"},        {u"audio_gain", u""},
      {u"rate_control", u"1"},              {u"stat::attributes_info::inherit", u"false"},
  };
  for (const auto& [key, value] : cases) {
    CComBSTR read;
    BYTE found = 0;
    XMLParse::PropsGetStr(tree, key, read, nullptr, &found);
    EXPECT_TRUE(found) << corvane::test::Narrow(key);
    // An empty value may be read back as a null BSTR, which counts as the empty string here.
    EXPECT_THAT(read.m_str ? read.m_str : u"", U16Eq(value)) << corvane::test::Narrow(key);
  }
}

TEST(RendererDevices, FiltersChooseTheTableRowsAndTheWebRtcRow) {
  struct Case {
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    std::vector<std::u16string> tried;
  };
  const std::u16string dekTec = Row(u"dev_dt.dll", renderer_test::kDekTec);
  const std::u16string webRtc = Row(u"Corvane.WebRTC.dll", renderer_test::kWebRtc);
  // The first row leaves webrtc.enabled unset and WebRTC is tried after the table. In the second,
  // naming WebRTC in devices.enabled wins over webrtc.enabled being false. The last two rows
  // differ in bmd.new_api: false picks dev_ds.dll, and leaving it out picks dev_bmd.dll, each with
  // its own class id.
  const Case cases[] = {
      {{{u"devices.enabled", u"DeckTek"}}, {dekTec, webRtc}},
      {{{u"devices.enabled", u"DeckTek WebRTC"}, {u"webrtc.enabled", u"false"}}, {dekTec, webRtc}},
      {{{u"devices.enabled", u"blue"}, {u"webrtc.enabled", u"false"}}, {Row(u"dev_bf.dll", renderer_test::kBlueFish)}},
      {{{u"devices.enabled", u"BMD"}, {u"webrtc.enabled", u"false"}, {u"bmd.new_api", u"false"}},
       {Row(u"dev_ds.dll", renderer_test::kBmd)}},
      {{{u"devices.enabled", u"bmd"}, {u"webrtc.enabled", u"false"}}, {Row(u"dev_bmd.dll", renderer_test::kBmd2)}},
  };
  // Each case gets a new rig, so the attempts of one case cannot show up in the next.
  for (const Case& c : cases) {
    RendererRig rig;
    ASSERT_HR(S_OK, rig.Make(c.keys));
    EXPECT_EQ(c.tried, TriedNames(rig));
  }
  // No filter: all eight rows in order, then WebRTC.
  RendererRig rig;
  ASSERT_HR(S_OK, rig.Make({}));
  // This must stop the test on failure, since the lines below index into the list. Indexes 0 to 7
  // are the table rows and 8 is WebRTC.
  ASSERT_EQ(9u, rig.tried.size());
  EXPECT_THAT(rig.tried[4].loadName, U16Eq(u"dev_dt.dll"));
  EXPECT_THAT(rig.tried[7].loadName, U16Eq(u"dev_yn.dll"));
}

// Extra class ids under a private registry: a class is made only when its class key names a module
// of the program's libs folder.
class RendererExtraClasses : public corvane::test::PrivateEnvTest {
 protected:
  // Registers a class by writing its server as the default value of InprocServer32;
  // RegSetKeyValueW creates the missing subkeys. The rig must be made after this call, because the
  // renderer looks at the key while it builds its list.
  static void ClassKey(REFCLSID clsid, const std::u16string& server) {
    WCHAR id[40] = {};
    StringFromGUID2(clsid, id, 40);
    const std::u16string key = u"CLSID\\" + std::u16string(id) + u"\\InprocServer32";
    // The size is in bytes and includes the terminator: the 25 characters of kOwnModule give (25 +
    // 1) * 2 = 52.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, server.c_str(),
                                             static_cast<DWORD>((server.size() + 1) * sizeof(char16_t))));
  }
  // A bare file name without a folder. It is accepted as a module of the libs folder, while the
  // full path of a copy elsewhere is refused.
  static constexpr char16_t kOwnModule[] = u"Corvane.Device.DT.x64.dll";
};

TEST_F(RendererExtraClasses, ExtraClassIdsComeLastWithoutTableIdsAndOverwriteTheirKeys) {
  ClassKey(renderer_test::kExtraA, kOwnModule);
  ClassKey(renderer_test::kExtraB, kOwnModule);
  RendererRig rig;
  auto table = FakeDevice::Make(u"T", 1);
  auto extra = FakeDevice::Make(u"X", 1);
  table->props[u"cc_line_sdi"] = u"5";  // its own value is kept
  extra->props[u"cc_line_sdi"] = u"5";  // overwritten by the renderer's
  rig.devices = {{renderer_test::kDekTec, table}, {renderer_test::kExtraA, extra}};
  // The id list mixes semicolons, commas, spaces, a tab and a line break, and has empty fields.
  // The word that is no class id is skipped, and so are the two ids that belong to the table, even
  // though WebRTC is disabled. Only the first and the last id remain, tried in that order after
  // the DekTec row.
  ASSERT_HR(S_OK, rig.Make({{u"devices.enabled", u"DeckTek"},
                            {u"webrtc.enabled", u"false"},
                            {u"extra_devices.clsids",
                             u";{11111111-2222-3333-4444-555555555555};;bad, {A0A21412-A5F3-471B-87D8-A7AE4F5B4367}\t"
                             u"{27E96760-6C12-4EA0-81A6-66CFB9CC0EB0}\r\n{66666666-7777-8888-9999-AAAAAAAAAAAA}"}}));
  EXPECT_EQ((std::vector<std::u16string>{Row(u"dev_dt.dll", renderer_test::kDekTec),
                                         Row(u"", renderer_test::kExtraA), Row(u"", renderer_test::kExtraB)}),
            TriedNames(rig));
  EXPECT_THAT(table->Prop(u"cc_line_sdi"), U16Eq(u"5"));
  EXPECT_THAT(extra->Prop(u"cc_line_sdi"), U16Eq(u"9"));
  EXPECT_THAT(table->Prop(u"output.copy_vanc"), U16Eq(u"2"));  // what it lacked it received
  // Three classes were tried but two outputs are counted: kExtraB has no fake in rig.devices and
  // so adds nothing.
  LONG count = 0;
  ASSERT_HR(S_OK, rig.renderer->DeviceGetCount(eQvDT_Video, &count));
  EXPECT_EQ(2, count);

  // Separators alone give nothing.
  RendererRig empty;
  // The filter word matches no table row and WebRTC is off, so anything tried here could only come
  // from the id list.
  ASSERT_HR(S_OK, empty.Make({{u"devices.enabled", u"none"}, {u"webrtc.enabled", u"false"},
                              {u"extra_devices.clsids", u" ;, \t;"}}));
  EXPECT_TRUE(empty.tried.empty());
}

// A class whose key names a module outside the libs folder, or that has no key, is never made:
// one error line each, as the live source writes it; the program's own module's class is made.
TEST_F(RendererExtraClasses, ClassesOutsideTheLibsFolderAreRefusedWithOneLineEach) {
  const std::filesystem::path outside = corvane::test::MakeTempDir("foreign");
  const std::filesystem::path copy = outside / "Corvane.Device.DT.x64.so";
  // The copy is the program's real module, so its folder is the only thing that can cause the
  // refusal.
  std::filesystem::copy_file(corvane::test::ProgramDir() / "libs" / "Corvane.Device.DT.x64.so", copy);
  ClassKey(renderer_test::kExtraA, corvane::win::ToUtf16(copy.string()));
  ClassKey(renderer_test::kExtraB, kOwnModule);
  // No ClassKey call is made for this id, which gives the case of a class without a registration.
  constexpr CLSID kUnregistered = ::corvane::com::GuidFromText("0BADC1A5-0000-4000-8000-000000000001");
  RendererRig rig;
  // All three ids have a fake ready, so a missing attempt shows that the class was refused
  // beforehand and not that it could not be made.
  rig.devices = {{renderer_test::kExtraA, FakeDevice::Make(u"F", 1)}, {renderer_test::kExtraB, FakeDevice::Make(u"X", 1)},
                 {kUnregistered, FakeDevice::Make(u"U", 1)}};
  // The capture has to exist before Make, which is when the refusals are logged.
  corvane::test::LogCapture capture;
  ASSERT_HR(S_OK, rig.Make({{u"devices.enabled", u"none"},
                            {u"webrtc.enabled", u"false"},
                            {u"extra_devices.clsids",
                             u"{11111111-2222-3333-4444-555555555555} {0BADC1A5-0000-4000-8000-000000000001},"
                             u"{66666666-7777-8888-9999-AAAAAAAAAAAA}"}}));
  EXPECT_EQ(std::vector<std::u16string>{Row(u"", renderer_test::kExtraB)}, TriedNames(rig));
  const std::vector<std::u16string> refused = capture.Matching(u"extra_devices.clsids: ");
  // One line per refused id, in the order of the list: the foreign folder gives access denied, the
  // missing key gives class not registered.
  const std::pair<LPCWSTR, HRESULT> lines[] = {{u"{11111111-2222-3333-4444-555555555555}", E_ACCESSDENIED},
                                                {u"{0BADC1A5-0000-4000-8000-000000000001}", REGDB_E_CLASSNOTREG}};
  ASSERT_EQ(std::size(lines), refused.size());
  for (size_t i = 0; i < refused.size(); ++i) {
    WCHAR hr[16] = {};
    // Eight upper-case digits as in the log, for example "hr=80070005" for E_ACCESSDENIED.
    swprintf_s(hr, 16, u"hr=%08X", static_cast<DWORD>(lines[i].second));
    EXPECT_NE(std::u16string::npos, refused[i].find(lines[i].first)) << corvane::test::Narrow(refused[i]);
    EXPECT_NE(std::u16string::npos, refused[i].find(u"SKIPPED - its server is not a module of the program's libs folder"));
    EXPECT_NE(std::u16string::npos, refused[i].find(hr)) << corvane::test::Narrow(refused[i]);
  }
  LONG count = 0;
  ASSERT_HR(S_OK, rig.renderer->DeviceGetCount(eQvDT_Video, &count));
  EXPECT_EQ(1, count);
}

// A global index is the number of outputs of the modules before it plus the module's own index.
// With 2, 3 and 0 outputs, A takes 0 and 1, B takes 2 to 4, and N takes none, 5 in all.
TEST(RendererDevices, OutputsOfAllModulesAreNumberedAsOneList) {
  RendererRig rig;
  auto two = FakeDevice::Make(u"A", 2);
  auto three = FakeDevice::Make(u"B", 3);
  auto none = FakeDevice::Make(u"N", 0);  // no outputs: no entry
  rig.devices = {{renderer_test::kBlueFish, two}, {renderer_test::kDekTec, three}, {renderer_test::kWebRtc, none}};
  ASSERT_HR(S_OK, rig.Make({}));
  LONG count = 0;
  ASSERT_HR(S_OK, rig.renderer->DeviceGetCount(eQvDT_Video, &count));
  EXPECT_EQ(5, count);
  EXPECT_HR(E_POINTER, rig.renderer->DeviceGetCount(eQvDT_Video, nullptr));
  EXPECT_THAT(two->Prop(u"cc_line_sdi"), U16Eq(u"9"));  // the tree's keys it lacked
  const std::pair<LONG, LPCWSTR> names[] = {{0, u"A0"}, {1, u"A1"}, {2, u"B0"}, {3, u"B1"}, {4, u"B2"}};
  for (const auto& [index, name] : names) {
    CComBSTR read;
    ASSERT_HR(S_OK, rig.renderer->DeviceGetByIndex(eQvDT_Video, index, &read, nullptr));
    EXPECT_THAT(read.m_str, U16Eq(name));
  }
  CComBSTR read;
  // Valid indexes run from 0 to 4, so 5 is the first one past the end, for reading and for
  // selecting alike.
  EXPECT_HR(kInvalidIndex, rig.renderer->DeviceGetByIndex(eQvDT_Video, 5, &read, nullptr));
  EXPECT_HR(kInvalidIndex, rig.renderer->DeviceSet(eQvDT_Video, 5, nullptr));
  // The first entry is active; index 3 selects the second module's output 1.
  EXPECT_TRUE(two->callback);
  // Global index 3 less the two outputs of A is 1, the index the second module has to receive.
  ASSERT_HR(S_OK, rig.renderer->DeviceSet(eQvDT_Video, 3, CComBSTR(u"p")));
  EXPECT_EQ(u"DeviceSet(1,p)", three->Calls().back());
  LONG index = -1;
  ASSERT_HR(S_OK, rig.renderer->DeviceGet(eQvDT_Video, &index, nullptr));
  EXPECT_EQ(3, index);  // 2 before it, and the fake answers its own 1
}

class RendererDekTec : public corvane::test::PrivateEnvTest {
 protected:
  // The simulated card is configured before any test makes the module. A failed assertion here
  // skips the test body, but TearDown still runs.
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string error;
    ASSERT_TRUE(DtKit::DtKitConfigure(renderer_test::kDtCard, &error)) << error;
  }
  // Undoes SetUp in reverse: the card configuration first, then COM, then the private environment.
  void TearDown() override {
    DtKit::DtKitConfigure("");
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
};

// CreateObjectDirect depends on the load name alone and fails when no such file exists.
// CComExternal treats the name as a first try and still makes the class when the name is wrong or
// empty.
TEST_F(RendererDekTec, TheModuleIsMadeByItsLoadNameOrThroughTheManifest) {
  CComPtr<IQvDevice> direct;
  EXPECT_HR(S_OK, CreateObjectDirect(u"dev_dt.dll", renderer_test::kDekTec, &direct.p));
  EXPECT_TRUE(direct);
  CComPtr<IQvDevice> missing;
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), CreateObjectDirect(u"dev_nothere.dll", renderer_test::kDekTec,
                                                                        &missing.p));
  for (LPCWSTR name : {u"dev_dt.dll", u"dev_nothere.dll", u""}) {
    CComExternal<IQvDevice> holder;
    holder.DirectNameSet(name);
    EXPECT_HR(S_OK, holder.CreateLocal(renderer_test::kDekTec)) << corvane::test::Narrow(name);
    EXPECT_TRUE(holder.ObjectGet());
    // Close must drop the object, so that the holder reports itself empty afterwards.
    holder.Close();
    EXPECT_TRUE(holder.IsEmpty());
  }
}

}  // namespace
