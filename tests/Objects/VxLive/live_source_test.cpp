// The frame-level live source: its declared keys on its own tree and on an adopted one, its
// creation and release, and the device list over the system's device modules with the simulated
// DekTec kit (two cards), the rows whose modules are missing each reporting once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Base/VxModule.h"
#include "CoQvLive.h"
#include "DtKitControl.h"
#include "LogCapture.h"
#include "QvLinkDevice.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;

class LiveSource : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    DtKit::DtKitConfigure("");
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  static std::u16string Get(IUnknown* object, LPCWSTR key) {
    CComQIPtr<IQvProps> props(object);
    CComBSTR value;
    EXPECT_EQ(S_OK, props->PropsGet(CComBSTR(key), &value)) << corvane::test::Narrow(std::u16string_view(key));
    return value.m_str ? std::u16string(value.m_str) : std::u16string();
  }
  static std::vector<std::u16string> Inputs(IQvDevice* device) {
    std::vector<std::u16string> names;
    LONG count = 0;
    if (FAILED(device->DeviceGetCount(eQvDT_Video, &count))) return names;
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      LONG busy = 0;
      if (SUCCEEDED(device->DeviceGetByIndex(eQvDT_Video, i, &name, &busy)) && name.m_str) names.emplace_back(name.m_str);
    }
    return names;
  }
};

// Every declared key with the text a fresh source answers for it.
const std::pair<LPCWSTR, LPCWSTR> kDefaults[] = {
    {u"object_name", u""},
    {u"register_object", u"true"},
    {u"crop", u""},
    {u"mirror", u""},
    {u"rotate", u""},
    {u"input.buffers", u"0"},
    {u"device_sharing", u"true"},
    {u"external_process", u"false"},
    {u"force_conversion", u"false"},
    {u"bmd.h264recorder", u"false"},
    {u"ext_audio.insert_to_channels", u""},
    {u"ext_audio.enabled", u"true"},
    {u"ext_audio.show_all_loopback", u"false"},
    {u"ext_audio.audio_only_msec", u"15"},
    {u"ext_audio.wasapi_buffer_msec", u"auto"},
    {u"ext_audio.wasapi_period_msec", u"auto"},
    {u"ltc.enabled", u"false"},
    {u"ltc.sync", u"false"},
    {u"ltc.audio_device", u""},
    {u"scaling_quality", u"auto"},
    {u"scaling_deinterlace_first", u"false"},
    {u"extra_devices.clsids", u""},
    {u"directshow.supported", u"true"},
    {u"webcapture.enabled", u"true"},
    {u"no_signal.send_for_audio_only", u"false"},
    {u"no_signal.enabled", u"true"},
    {u"no_signal.picture", u""},
    {u"no_signal.max_wait_msec", u"160"},
    {u"no_signal.force_animation", u"false"},
    {u"device.update_count", u"false"},
    {u"device.start_at_deviceset", u"true"},
    {u"stat::attributes_info::inherit", u"false"},
    {u"audio.lufs", u"false"},
    {u"audio.lufs_state", u""},
    {u"audio.lufs_channels", u""},
    {u"audio.gain_normalization", u"false"},
    {u"gain_normalization.target_i", u"-23.0"},
    {u"gain_normalization.gating", u"-100.0"},
    {u"gain_normalization.loudness_type", u"rms"},
    {u"bmd.new_api", u"true"},
    {u"format.set_default_pixelformat", u"false"},
    {u"stabilize_fps", u"false"},
};

TEST_F(LiveSource, EveryDeclaredKeyReadsItsDefaultAndAnAdoptedTreeStaysAsItIs) {
  ASSERT_EQ(42u, std::size(kDefaults));
  CComPtr<IQvDevice> fresh;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&fresh.p));
  // An adopted tree is left as it is: it gains none of the table's keys.
  XMLNodePtr owner = XMLParse::XMLNodeNew(u"m-props");
  XMLNodePtr node;
  ASSERT_TRUE(owner.Peek()->NodeGetByPath(node, u"source", true));
  XMLParse::PropsStringSet(node, u"no_signal.max_wait_msec", u"200", true, false);
  LogCapture capture;
  CComPtr<IQvDevice> adopted;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&adopted.p, node.Peek()));
  for (const auto& [key, value] : kDefaults) {
    SCOPED_TRACE(corvane::test::Narrow(std::u16string_view(key)));
    EXPECT_EQ(std::u16string(value), Get(fresh, key));
    if (std::u16string_view(key) != u"no_signal.max_wait_msec") {
      EXPECT_FALSE(XMLParse::PropsAttrHas(node, key));
    }
  }
  EXPECT_EQ(u"200", Get(adopted, u"no_signal.max_wait_msec"));
  // So the readers' own defaults decide: "bmd.h264recorder" reads true and the BMD_H264 row is
  // listed (its module is absent here, so the attempt is logged).
  size_t h264 = 0;
  for (const std::u16string& line : capture.Matching(u"cpDevice.CreateObject("))
    h264 += line.find(u"604BE376-B73E-4FCF-88EA-45FE1A2A0A0F") != std::u16string::npos;
  EXPECT_EQ(1u, h264);
  // The adopted tree is the source's: a key set on the source lands there.
  CComQIPtr<IQvProps>(adopted)->PropsSet(CComBSTR(u"crop"), CComBSTR(u"10,10,10,10"));
  CComBSTR crop;
  XMLParse::PropsGetStr(node, u"crop", crop);
  EXPECT_EQ(u"10,10,10,10", std::u16string(crop.m_str));
}

TEST_F(LiveSource, StatisticsGoUnderStatOrUnderStatInOfTheAdoptedTreesRoot) {
  CComPtr<IQvDevice> fresh;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&fresh.p));
  XMLNodePtr own = static_cast<CCoQvLive*>(fresh.p)->StatNodeGet();
  ASSERT_FALSE(own.IsEmpty());
  XMLNodePtr expected;
  ASSERT_TRUE(static_cast<CCoQvLive*>(fresh.p)->m_pXMLProps.Peek()->NodeGetByPath(expected, u"stat", false));
  EXPECT_EQ(expected.Peek(), own.Peek());

  XMLNodePtr owner = XMLParse::XMLNodeNew(u"m-props");
  XMLNodePtr node;
  ASSERT_TRUE(owner.Peek()->NodeGetByPath(node, u"live::main", true));
  CComPtr<IQvDevice> adopted;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&adopted.p, node.Peek()));
  XMLNodePtr statIn;
  ASSERT_TRUE(owner.Peek()->NodeGetByPath(statIn, u"stat_in", false));
  EXPECT_EQ(statIn.Peek(), static_cast<CCoQvLive*>(adopted.p)->StatNodeGet().Peek());
}

TEST_F(LiveSource, CreationWithoutAnOutPointerAndCallsWithoutADevice) {
  {
    LogCapture capture;
    EXPECT_EQ(E_POINTER, CCoQvLive::CreateSource(nullptr));
    EXPECT_EQ(1u, capture.Matching(u"_ppItem != 0").size());
  }
  CComPtr<IQvDevice> source;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&source.p));
  CComQIPtr<IVxCallback> callback(source);
  ASSERT_TRUE(callback);
  EXPECT_EQ(E_NOINTERFACE, callback->OnEvent(0, nullptr, CComBSTR(u"x"), nullptr, nullptr));
  EXPECT_EQ(E_NOINTERFACE, callback->OnFrame(0, nullptr, nullptr));
  EXPECT_EQ(S_OK, source->DeviceClose());
  // The object is free-threaded and a connection-point container.
  CComPtr<IUnknown> marshal;
  EXPECT_EQ(S_OK, source->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal.p)));
  CComQIPtr<IConnectionPointContainer> points(source);
  EXPECT_TRUE(points);
}

// The kit's two cards: the first with two inputs, the second with one.
std::string TwoCards() {
  auto input = [](int port) {
    return "{\"index\":" + std::to_string(port - 1) + ",\"port\":" + std::to_string(port) +
           ",\"in\":true,\"input\":{\"standard\":61,\"source\":\"lavfi\",\"video\":\"testsrc=size=320x180:rate=25\"}}";
  };
  return "{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":1111111,\"type\":2154,\"subtype\":0,"
         "\"channels\":[" + input(1) + "," + input(2) + "]},{\"category\":0,\"serial\":2222222,\"type\":2154,"
         "\"subtype\":0,\"channels\":[" + input(1) + "]}]}";
}

TEST_F(LiveSource, AFreshSourceListsTheModulesInputsInTableOrderAndReportsEachMissingRowOnce) {
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(TwoCards(), &error)) << error;
  // What the system's modules offer themselves, in the table's order (Bluefish444, then DekTec).
  // The Bluefish444 class refuses to be made without a card of its kit: its row then reports too.
  std::vector<std::u16string> expected;
  std::vector<std::u16string> missing;
  for (const CLSID& clsid : {CLSID_QvCaptureBF, CLSID_QvCaptureDT}) {
    CComPtr<IQvDevice> module;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                reinterpret_cast<void**>(&module.p)))) {
      OLECHAR text[40] = {};
      StringFromGUID2(clsid, text, 40);
      missing.emplace_back(text);
      continue;
    }
    for (const std::u16string& name : Inputs(module)) expected.push_back(name);
  }
  CComPtr<IQvDevice> dektec;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_QvCaptureDT, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                   reinterpret_cast<void**>(&dektec.p)));
  ASSERT_EQ(3u, Inputs(dektec).size());
  dektec.Release();

  LogCapture capture;
  CComPtr<IQvDevice> source;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&source.p));
  EXPECT_EQ(expected, Inputs(source));

  // Rows without a module here: the table's, then the optional ones (BMD_H264 is off by default).
  for (const char16_t* clsid : {
      u"{3CE67C12-045D-4BC3-B858-51DCC43B8A3B}", u"{23FACFC8-45A2-4AF6-97E8-C075056A55E8}",
      u"{C631082E-DBE4-48E0-AA89-672C5B10CCDE}", u"{E674F74E-5F25-4DA0-8F72-EB62C1B39B2E}",
      u"{3DE42C28-40E8-45BF-8949-22CF44523C02}", u"{70E3F3BF-00E1-4DC2-BE5D-8FF15C877C9C}",
      u"{A896A5FB-126E-4D11-98F0-13EBC6BE2023}", u"{4D36E96C-E325-11CE-BFC1-08002BE10318}",
      u"{B9E821B7-D77D-4B28-B13E-62C0235F8C5C}", u"{B8E10465-DDD9-42EC-9F3A-8B5D2954F48F}",
      u"{8D658696-2CE5-4F57-AE93-95FA733650EF}", u"{03AC4D14-7C4C-410C-8429-FC58BDB54FFE}"})
    missing.emplace_back(clsid);
  const std::vector<std::u16string> failed = capture.Matching(u"cpDevice.CreateObject(");
  for (const std::u16string& clsid : missing) {
    size_t lines = 0;
    for (const std::u16string& line : failed) lines += line.find(clsid) != std::u16string::npos;
    EXPECT_EQ(1u, lines) << corvane::test::Narrow(clsid);
  }
  EXPECT_EQ(missing.size(), failed.size());
  for (const std::u16string& line : failed) EXPECT_NE(std::u16string::npos, line.find(u") FAILED hr=")) << corvane::test::Narrow(line);

  // Records: the DekTec inputs carry their row's class, load name, nick and their own index.
  const size_t first = expected.size() - 3;
  for (LONG i = 0; i < 3; ++i) {
    CCoQvLive::DEVICE_INFO info;
    ASSERT_TRUE(static_cast<CCoQvLive*>(source.p)->DeviceInfoGet(static_cast<LONG>(first) + i, info));
    EXPECT_TRUE(IsEqualGUID(CLSID_QvCaptureDT, info.clsid));
    EXPECT_EQ(u"dev_dt.dll", std::u16string(info.bsLoadName.m_str));
    EXPECT_EQ(u"DeckTek", std::u16string(info.bsNick.m_str));
    EXPECT_EQ(i, info.nIndex);
    EXPECT_EQ(1, info.nFlag);
    EXPECT_EQ(1, info.bSharable);
  }
  // Enumeration past either end.
  CComBSTR name;
  LONG busy = 0;
  const HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);
  EXPECT_EQ(kInvalidIndex, source->DeviceGetByIndex(eQvDT_Video, -1, &name, &busy));
  EXPECT_EQ(kInvalidIndex, source->DeviceGetByIndex(eQvDT_Video, static_cast<LONG>(expected.size()), &name, &busy));
  EXPECT_EQ(E_POINTER, source->DeviceGetCount(eQvDT_Video, nullptr));
  EXPECT_EQ(E_NOINTERFACE, source->DeviceGetCount(eQvDT_Audio, &busy));
}

TEST_F(LiveSource, TheFilterKeepsOnlyItsRowsButTheSwitchedRowsStillRun) {
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(TwoCards(), &error)) << error;
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  XMLParse::PropsStringSet(tree, u"devices.enabled", u"DELTACAST", true, false);
  LogCapture capture;
  CComPtr<IQvDevice> source;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&source.p, tree.Peek()));
  EXPECT_TRUE(Inputs(source).empty());
  const std::vector<std::u16string> failed = capture.Matching(u"cpDevice.CreateObject(");
  // DELTACAST, the two screen-capture rows and DirectShow.
  ASSERT_EQ(4u, failed.size());
  EXPECT_NE(std::u16string::npos, failed[0].find(u"{E674F74E-5F25-4DA0-8F72-EB62C1B39B2E},dev_dc.dll"));
  EXPECT_NE(std::u16string::npos, failed[3].find(u"{03AC4D14-7C4C-410C-8429-FC58BDB54FFE},dev_ds.dll"));
}

// The device table over the test module's classes, each told what to list.
class LiveSourceTable : public LiveSource {
 protected:
  void TearDown() override {
    for (const char* variable : kVariables) unsetenv(variable);
    LiveSource::TearDown();
  }
  static constexpr const char* kNdi = "CORVANE_FAKE_INPUTS_A896A5FB";
  static constexpr const char* kDirectShow = "CORVANE_FAKE_INPUTS_03AC4D14";
  static constexpr const char* kBmdOld = "CORVANE_FAKE_INPUTS_604BE365";
  static constexpr const char* kExtra = "CORVANE_FAKE_INPUTS_5A1C3E77";
  static constexpr const char* kVariables[] = {kNdi, kDirectShow, kBmdOld, kExtra};

  // A source on a tree with `keys` set.
  static CComPtr<IQvDevice> Source(std::initializer_list<std::pair<LPCWSTR, LPCWSTR>> keys) {
    XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
    for (const auto& [key, value] : keys) XMLParse::PropsStringSet(tree, key, value, true, false);
    CComPtr<IQvDevice> source;
    EXPECT_EQ(S_OK, CCoQvLive::CreateSource(&source.p, tree.Peek()));
    return source;
  }
  // The record of the listed input `name`; false when it is not listed.
  static bool Record(IQvDevice* source, const std::u16string& name, CCoQvLive::DEVICE_INFO& info) {
    const std::vector<std::u16string> names = Inputs(source);
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return static_cast<CCoQvLive*>(source)->DeviceInfoGet(static_cast<LONG>(i), info);
    return false;
  }
  static size_t Lines(LogCapture& capture, std::u16string_view clsid) {
    size_t n = 0;
    for (const std::u16string& line : capture.Matching(u"cpDevice.CreateObject(")) n += line.find(clsid) != std::u16string::npos;
    return n;
  }
};

TEST_F(LiveSourceTable, TheOldBlackmagicApiMakesTheFirstRowTheDirectShowModulesClass) {
  setenv(kBmdOld, "Blackmagic In 1", 1);
  CComPtr<IQvDevice> source = Source({{u"bmd.new_api", u"false"}});
  const std::vector<std::u16string> names = Inputs(source);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(u"Blackmagic In 1", names.front());
  CCoQvLive::DEVICE_INFO info;
  ASSERT_TRUE(Record(source, u"Blackmagic In 1", info));
  EXPECT_EQ(u"dev_ds.dll", std::u16string(info.bsLoadName.m_str));
  EXPECT_EQ(u"BMD", std::u16string(info.bsNick.m_str));
}

TEST_F(LiveSourceTable, TheWebPageRowIsSkippedWhileWebCaptureIsOffAndBackWhenTheKeyGoes) {
  constexpr char16_t kWebPage[] = u"{70E3F3BF-00E1-4DC2-BE5D-8FF15C877C9C}";
  LogCapture capture;
  CComPtr<IQvDevice> source = Source({{u"webcapture.enabled", u"false"}});
  EXPECT_EQ(0u, Lines(capture, kWebPage));
  CComQIPtr<IQvProps>(source)->PropsRemove(CComBSTR(u"webcapture.enabled"));
  static_cast<CCoQvLive*>(source.p)->FillDevices();
  EXPECT_EQ(1u, Lines(capture, kWebPage));
}

TEST_F(LiveSourceTable, ExtraClassesSkipTableRowsAndAreMadeWithoutALoadName) {
  setenv(kNdi, "NDI Studio", 1);
  setenv(kExtra, "Extra In", 1);
  LogCapture capture;
  CComPtr<IQvDevice> source =
      Source({{u"extra_devices.clsids", u"{A896A5FB-126E-4D11-98F0-13EBC6BE2023}; {5A1C3E77-0B6D-4E2A-9C41-7D2F0E8B9A10};;junk"}});
  const std::vector<std::u16string> names = Inputs(source);
  EXPECT_EQ(1, std::count(names.begin(), names.end(), u"NDI Studio"));
  CCoQvLive::DEVICE_INFO info;
  ASSERT_TRUE(Record(source, u"NDI Studio", info));
  EXPECT_EQ(u"NDI", std::u16string(info.bsNick.m_str));
  EXPECT_EQ(0, info.bSharable);
  ASSERT_TRUE(Record(source, u"Extra In", info));
  EXPECT_EQ(u"extra", std::u16string(info.bsNick.m_str));
  EXPECT_EQ(u"", std::u16string(info.bsLoadName.m_str ? info.bsLoadName.m_str : u""));
  EXPECT_EQ(0, info.nFlag);
  EXPECT_EQ(1, info.bSharable);
  EXPECT_EQ(0u, Lines(capture, u"{5A1C3E77-0B6D-4E2A-9C41-7D2F0E8B9A10}"));
}

TEST_F(LiveSourceTable, AnInputNameListedTwiceKeepsTheFirstModulesInput) {
  setenv(kNdi, "Camera", 1);
  setenv(kDirectShow, "Camera|USB Cam", 1);
  CComPtr<IQvDevice> source = Source({});
  const std::vector<std::u16string> names = Inputs(source);
  EXPECT_EQ(1, std::count(names.begin(), names.end(), u"Camera"));
  CCoQvLive::DEVICE_INFO info;
  ASSERT_TRUE(Record(source, u"Camera", info));
  EXPECT_EQ(u"NDI", std::u16string(info.bsNick.m_str));
  ASSERT_TRUE(Record(source, u"USB Cam", info));
  EXPECT_EQ(u"dshow", std::u16string(info.bsNick.m_str));
  EXPECT_EQ(1, info.nIndex);
  EXPECT_EQ(0, info.nFlag);
}

TEST_F(LiveSourceTable, DirectShowInputsOfFamiliesWithAModuleNeedSupportTwo) {
  setenv(kDirectShow, "Magewell X|Pro Capture Dual HDMI|Webcam", 1);
  const struct {
    LPCWSTR supported;
    std::vector<std::u16string> listed;
  } cases[] = {
      {u"true", {u"Webcam"}},
      {u"1", {u"Webcam"}},
      {u"2", {u"Magewell X", u"Pro Capture Dual HDMI", u"Webcam"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(std::u16string_view(c.supported)));
    CComPtr<IQvDevice> source = Source({{u"directshow.supported", c.supported}});
    EXPECT_EQ(c.listed, Inputs(source));
  }
}

TEST_F(LiveSourceTable, ACountRebuildsTheListOnlyWhileUpdateCountIsOn) {
  setenv(kDirectShow, "Webcam", 1);
  CComPtr<IQvDevice> source = Source({});
  setenv(kDirectShow, "Webcam|Capture Card", 1);
  EXPECT_EQ(std::vector<std::u16string>{u"Webcam"}, Inputs(source));
  CComQIPtr<IQvProps>(source)->PropsSet(CComBSTR(u"device.update_count"), CComBSTR(u"true"));
  EXPECT_EQ((std::vector<std::u16string>{u"Webcam", u"Capture Card"}), Inputs(source));
}

// The links enumerator lists the registered sources of the process, not the source itself.
TEST_F(LiveSource, LinksAreTheRegisteredSourcesAsLowerCaseTsNames) {
  CComPtr<IQvDevice> listed;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&listed.p));
  CComQIPtr<IQvProps> props(listed);
  props->PropsSet(CComBSTR(u"register_object"), CComBSTR(u"2"));
  props->PropsSet(CComBSTR(u"object_name"), CComBSTR(u"Cam One"));
  ASSERT_EQ(S_OK, static_cast<CCoQvLive*>(listed.p)->RegisterObject(true, false));

  CComPtr<IQvDevice> source;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&source.p));
  LONG count = 0;
  ASSERT_TRUE(SUCCEEDED(source->DeviceGetCount(eQvDT_TsLink, &count)));
  std::vector<std::u16string> names;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    ASSERT_EQ(S_OK, source->DeviceGetByIndex(eQvDT_TsLink, i, &name, nullptr));
    names.emplace_back(name.m_str);
  }
  EXPECT_EQ(1, std::count(names.begin(), names.end(), u"ts://cam one"));
  // The registered source does not list itself.
  LONG own = 0;
  ASSERT_TRUE(SUCCEEDED(listed->DeviceGetCount(eQvDT_TsLink, &own)));
  EXPECT_EQ(count - 1, own);
  CComBSTR past;
  EXPECT_TRUE(FAILED(source->DeviceGetByIndex(eQvDT_TsLink, count, &past, nullptr)));
  static_cast<CCoQvLive*>(listed.p)->RegisterObject(false, false);
}

TEST_F(LiveSource, ExternalAudioSlotsListTheCaptureInputsAfterANoneEntry) {
  CComPtr<IQvDevice> source;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&source.p));
  LogCapture capture;
  for (const eQvDeviceType type : {eQvDT_ExtAudio, eQvDT_ExtAudio_16}) {
    LONG count = 0;
    ASSERT_EQ(S_OK, source->DeviceGetCount(type, &count));
    ASSERT_GE(count, 1);
    CComBSTR none;
    ASSERT_EQ(S_OK, source->DeviceGetByIndex(type, 0, &none, nullptr));
    EXPECT_EQ(u"<No External Audio>", std::u16string(none.m_str));
    for (LONG i = 1; i < count; ++i) {
      CComBSTR name;
      EXPECT_EQ(S_OK, source->DeviceGetByIndex(type, i, &name, nullptr));
      EXPECT_GT(name.Length(), 0u);
    }
    CComBSTR past;
    EXPECT_EQ(static_cast<HRESULT>(0x80070585), source->DeviceGetByIndex(type, count, &past, nullptr));
  }
  // The ASIO receiver is not part of this system: each slot made says so once.
  EXPECT_EQ(2u, capture.Matching(u"QvReceiverASIO Create FAILED hr=").size());
  EXPECT_EQ(2u, capture.Matching(u"CreateObjectDirect({CA3CB018-75AB-4E22-B2C9-7AB31115024D}, DLL:dev_asio.dll) FAILED").size());
  CCoQvLive* live = static_cast<CCoQvLive*>(source.p);
  EXPECT_EQ(S_FALSE, live->_ExtAudioPtrInit(0));  // made already
  EXPECT_EQ(S_FALSE, live->_ExtAudioPtrInit(16));
  EXPECT_EQ(1u, capture.Matching(u"Failed to create external audio (16): invalid index").size());
  EXPECT_TRUE(live->ExtAudioGet(0));
  EXPECT_FALSE(live->ExtAudioGet(1));
}

// What cannot become a device: a file that is no module, a class that fails to be made, and
// extra class ids whose server is not one of the program's modules.
TEST_F(LiveSourceTable, BrokenModulesAndForeignClassesWriteOneLineEachAndTheFillGoesOn) {
  WCHAR exe[4096] = {};
  GetModuleFileNameW(nullptr, exe, 4096);
  const std::filesystem::path folder = std::filesystem::path(corvane::test::Narrow(std::u16string_view(exe))).parent_path();
  const std::filesystem::path text = folder / "dev_ndi.so";
  { std::ofstream(text) << "not a module\n"; }
  // A class key outside the program's folder, and one naming a module of it.
  const std::filesystem::path outside = std::filesystem::temp_directory_path() / ("live71_" + std::to_string(getpid()));
  std::filesystem::create_directories(outside);
  std::filesystem::copy_file(folder / "libs" / "Corvane.TestDevices.x64.so", outside / "Corvane.TestDevices.x64.so",
                             std::filesystem::copy_options::overwrite_existing);
  const std::u16string foreign = u"{7E1F3A10-2B4C-4D5E-8F60-718293A4B5C6}";
  const std::u16string own = u"{7E1F3A10-2B4C-4D5E-8F60-718293A4B5C7}";
  auto setServer = [](const std::u16string& clsid, const std::u16string& server) {
    const std::u16string key = u"CLSID\\" + clsid + u"\\InprocServer32";
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, server.c_str(),
                                             static_cast<DWORD>((server.size() + 1) * sizeof(char16_t))));
  };
  setServer(foreign, corvane::win::ToUtf16((outside / "Corvane.TestDevices.x64.so").string()));
  setServer(own, u"Corvane.TestDevices.x64.dll");

  LogCapture capture;
  CComPtr<IQvDevice> source = Source({{u"extra_devices.clsids", (foreign + u"," + own + u" {5A1C3E77-0B6D-4E2A-9C41-7D2F0E8B9A10}").c_str()}});
  std::filesystem::remove(text);
  std::filesystem::remove_all(outside);
  ASSERT_TRUE(source);
  EXPECT_EQ(1u, Lines(capture, u"{A896A5FB-126E-4D11-98F0-13EBC6BE2023}"));  // the text file, then no class
  // The foreign server is never loaded: one refusal, no creation.
  const std::vector<std::u16string> refused = capture.Matching(u"extra_devices.clsids: ");
  ASSERT_EQ(1u, refused.size());
  EXPECT_NE(std::u16string::npos, refused[0].find(foreign));
  EXPECT_EQ(0u, Lines(capture, foreign));
  // The program's own module is asked, and refuses a class it does not serve.
  EXPECT_EQ(1u, Lines(capture, own));
  // A class of that module whose factory fails (its variable unset): one line.
  EXPECT_EQ(1u, Lines(capture, u"{5A1C3E77-0B6D-4E2A-9C41-7D2F0E8B9A10}"));
  EXPECT_TRUE(Inputs(source).empty());
}
}  // namespace

namespace {

// A device host that is lost makes the thread select the same input again, with its parameters:
// the fake device accepts the selection only with the text the first selection gave.
TEST_F(LiveSourceTable, RealClockALostDeviceHostIsSelectedAgainWithItsIndexAndParameters) {
  setenv(kNdi, "Fake In", 1);
  setenv("CORVANE_FAKE_PARAM", "stabilize_fps=true marker=7", 1);
  CComPtr<IQvDevice> source = Source({{u"devices.enabled", u"NDI"}, {u"no_signal.enabled", u"false"},
                                      {u"ext_audio.enabled", u"false"}});
  CCoQvLive* live = static_cast<CCoQvLive*>(source.p);
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, CComBSTR(u"stabilize_fps=true marker=7")));
  LogCapture capture;
  CComQIPtr<IQvSource> frames(source);
  CComPtr<IQvFrame> frame;
  EXPECT_TRUE(FAILED(frames->SourceFrameGet(400000, &frame.p, nullptr)));
  corvane::test::Eventually([&] { return !capture.Matching(u"_CreateDevice(").empty(); });
  EXPECT_FALSE(capture.Matching(u"_CreateDevice(").empty());
  CComBSTR name;
  CCoQvLive::DEVICE_INFO info;
  live->ActiveDeviceGet(&info, &name, nullptr);
  EXPECT_EQ(u"Fake In", std::u16string(name.m_str ? name.m_str : u""));
  EXPECT_EQ(u"NDI", std::u16string(info.bsNick.m_str ? info.bsNick.m_str : u""));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(S_OK, source->DeviceClose());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(eVxTS_None, live->ThreadStateGet());
  unsetenv("CORVANE_FAKE_PARAM");
}

// Buffering follows "stabilize_fps" of the selection text (the object's own as default) and never
// for a "<None>" row; the packer settings of the text count only for the selection that makes it.
TEST_F(LiveSourceTable, TheNoneRowNeverBuffersAndPackerSettingsComeWithTheSelectionThatMakesThePacker) {
  setenv(kNdi, "<None>|Cam", 1);
  CComPtr<IQvDevice> source = Source({{u"devices.enabled", u"NDI"}, {u"stabilize_fps", u"true"}});
  CCoQvLive* live = static_cast<CCoQvLive*>(source.p);
  const std::vector<std::u16string> names = Inputs(source);
  const auto row = [&](const std::u16string& name) {
    return static_cast<LONG>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  ASSERT_LT(row(u"<None>"), static_cast<LONG>(names.size()));
  ASSERT_LT(row(u"Cam"), static_cast<LONG>(names.size()));
  const auto setting = [&](LPCWSTR key) {
    CComBSTR value;
    XMLParse::PropsGetStr(live->m_pXMLProps, key, value);
    return std::u16string(value.m_str ? value.m_str : u"");
  };
  // The fake device refuses these selections (no CORVANE_FAKE_PARAM): the mode switches first.
  struct Step {
    LPCWSTR row;
    LPCWSTR text;
    bool packer;
    LPCWSTR bufferMin;
  };
  const Step steps[] = {
      {u"<None>", u"", false, u""},
      {u"Cam", u"packer.buffer_min=30", true, u"30"},
      {u"Cam", u"stabilize_fps=true packer.buffer_min=50", true, u"30"},
      {u"<None>", u"stabilize_fps=true", false, u"30"},
      {u"Cam", u"stabilize_fps=false", false, u"30"},
      {u"Cam", u"stabilize_fps=true packer.buffer_min=50", true, u"50"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.text, step.text + std::char_traits<char16_t>::length(step.text)));
    source->DeviceSet(eQvDT_Video, row(step.row), CComBSTR(step.text));
    EXPECT_EQ(step.packer, static_cast<bool>(live->PackerGet()));
    EXPECT_EQ(step.bufferMin, setting(u"packer.buffer_min"));
  }
}

// A device that is not ready for a reader yet (0x800710D2) is not opened and gives no frames; the
// open succeeds. A ready one is opened, so that its failing open fails the source's.
TEST_F(LiveSourceTable, ADeviceThatIsNotReadyForAReaderIsNotOpened) {
  setenv(kNdi, "Fake In", 1);
  setenv("CORVANE_FAKE_PARAM", "", 1);
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "pending" : "ready");
    if (pending)
      setenv("CORVANE_FAKE_PENDING", "1", 1);
    else
      unsetenv("CORVANE_FAKE_PENDING");
    CComPtr<IQvDevice> source = Source({{u"devices.enabled", u"NDI"}, {u"ext_audio.enabled", u"false"}});
    LogCapture capture;
    EXPECT_EQ(pending ? S_OK : E_NOTIMPL, source->DeviceOpen(CComBSTR(u"video::name='Fake In'"), nullptr));
    EXPECT_EQ(pending, capture.Matching(u"->DeviceOpen(").empty());
    if (pending) {
      EXPECT_FALSE(capture.Matching(u"QvSourceInit(Fake In) ERROR_EMPTY").empty());
      CComQIPtr<IQvSource> frames(source);
      CComPtr<IQvFrame> frame;
      EXPECT_EQ(static_cast<HRESULT>(0x800710D2), frames->SourceFrameGet(400000, &frame.p, nullptr));
    }
    EXPECT_EQ(S_OK, source->DeviceClose());
  }
  unsetenv("CORVANE_FAKE_PENDING");
  unsetenv("CORVANE_FAKE_PARAM");
}

// A link makes another running source the device; leaving it neither closes that source nor
// leaves this source's reader behind in it.
TEST_F(LiveSource, ALinkIsAnotherSourceThatLeavingItDoesNotClose) {
  CComPtr<IQvDevice> listed;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&listed.p));
  CComQIPtr<IQvProps> props(listed);
  props->PropsSet(CComBSTR(u"register_object"), CComBSTR(u"2"));
  props->PropsSet(CComBSTR(u"object_name"), CComBSTR(u"Cam Two"));
  ASSERT_EQ(S_OK, static_cast<CCoQvLive*>(listed.p)->RegisterObject(true, false));
  auto linkIndex = [](IQvDevice* source) {
    LONG count = 0;
    source->DeviceGetCount(eQvDT_TsLink, &count);
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name;
      if (SUCCEEDED(source->DeviceGetByIndex(eQvDT_TsLink, i, &name, nullptr)) && name.m_str &&
          std::u16string(name.m_str) == u"ts://cam two")
        return i;
    }
    return static_cast<LONG>(-1);
  };
  CComPtr<IQvDevice> source;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&source.p));
  const LONG index = linkIndex(source);
  ASSERT_GE(index, 0);
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_TsLink, index, nullptr));
  CComBSTR device_class;
  XMLParse::PropsGetStr(static_cast<CCoQvLive*>(source.p)->m_pXMLProps, u"device_class", device_class);
  EXPECT_EQ(u"TsLink", std::u16string(device_class.m_str));
  LONG active = -1;
  CComBSTR name;
  ASSERT_EQ(S_OK, source->DeviceGet(eQvDT_Video, &active, &name));
  EXPECT_EQ(index, active);
  // A lost host is reconnected by selecting the row again; a link is not a row and stays.
  const std::u16string linked = name.m_str ? name.m_str : u"";
  static_cast<CCoQvLive*>(source.p)->Reconnect();
  active = -1;
  name.Empty();
  ASSERT_EQ(S_OK, source->DeviceGet(eQvDT_Video, &active, &name));
  EXPECT_EQ(index, active);
  EXPECT_EQ(linked, std::u16string(name.m_str ? name.m_str : u""));
  CCoQvLive::DEVICE_INFO info;
  static_cast<CCoQvLive*>(source.p)->ActiveDeviceGet(&info, nullptr, nullptr);
  EXPECT_EQ(u"TsLink", std::u16string(info.bsNick.m_str ? info.bsNick.m_str : u""));
  EXPECT_EQ(S_OK, source->DeviceClose());
  // The linked source is still registered: a closed source would have dropped its entry.
  CComPtr<IQvDevice> third;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&third.p));
  EXPECT_GE(linkIndex(third), 0);
  static_cast<CCoQvLive*>(listed.p)->RegisterObject(false, false);
}

// A linked object without a device face of its own is held through the stand-in: its lists are
// empty (no index is valid, nothing is chosen), everything else is the object's.
TEST_F(LiveSource, ALinkWithoutDevicesListsAndChoosesNothing) {
  CComPtr<IUnknown> frame;
  ASSERT_EQ(S_OK, QvFactory_Get()->QvFrameCreatePlain(0, &frame.p));
  const CComPtr<IUnknown> face = CQvLinkDevice::DeviceOf(frame);
  CComQIPtr<IQvDevice> device(face);
  ASSERT_TRUE(device);
  const HRESULT kInvalidIndex = HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
  for (const eQvDeviceType type : {eQvDT_Video, eQvDT_Audio}) {
    SCOPED_TRACE(static_cast<int>(type));
    LONG count = -1;
    EXPECT_EQ(S_OK, device->DeviceGetCount(type, &count));
    EXPECT_EQ(0, count);
    CComBSTR name;
    LONG busy = 7;
    EXPECT_EQ(kInvalidIndex, device->DeviceGetByIndex(type, 0, &name, &busy));
    EXPECT_FALSE(name.m_str);
    EXPECT_EQ(0, busy);
    EXPECT_EQ(kInvalidIndex, device->DeviceSet(type, 0, nullptr));
    LONG index = 3;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_EMPTY), device->DeviceGet(type, &index, &name));
    EXPECT_EQ(-1, index);
    EXPECT_FALSE(name.m_str);
  }
  EXPECT_EQ(S_OK, device->DeviceOpen(nullptr, nullptr));
  EXPECT_EQ(S_OK, device->DeviceClose());
  CComPtr<IUnknown> inner;
  ASSERT_EQ(S_OK, device->DeviceGetInternal(eQvDT_Video, &inner.p));
  EXPECT_TRUE(inner.IsEqualObject(frame));
  CComQIPtr<IQvFrame> picture(face);  // the object's own interfaces through the face
  EXPECT_TRUE(picture);
}

}  // namespace
