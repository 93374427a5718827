// The Bluefish444 capture class and its module: no input, every input held elsewhere, stored
// defaults, frames pulled by a reader, the flush request and error reports, registration.
#include "BFTest.h"
#include "CoQvCaptureBF.h"
#include "LogCapture.h"
#include "TypeLib/TESSALYLib.h"
#include "objbase.h"
#include "support/ChildProcess.h"

#include <fstream>

namespace {

using namespace bftest;
using corvane::test::ChildProcess;
using corvane::test::U16Eq;

const char* kOneInput = R"({ "clock": "virtual", "cards": [ { "type": 37, "serial": "M1", "inputs": [ { "mode": 1049 } ] } ] })";
const char* kNoSignal = R"({ "clock": "virtual", "cards": [ { "type": 37, "serial": "M2", "inputs": [ { "mode": 1024 } ] } ] })";

class BFCaptureClass : public BFTest {
 protected:
  static CComPtr<IQvDevice> Make(HRESULT expected = S_OK) {
    CComPtr<IQvDevice> device;
    EXPECT_HR(expected, CoCreateInstance(CLSID_QvCaptureBF, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice,
                                         reinterpret_cast<void**>(&device.p)));
    return device;
  }
  static std::u16string Prop(IUnknown* device, LPCWSTR name) {
    CComQIPtr<IQvProps> props(device);
    CComBSTR value;
    if (!props || FAILED(props->PropsGet(CComBSTR(name), &value)) || !value) return u"";
    return value.m_str;
  }
};

TEST_F(BFCaptureClass, IsNotMadeWithoutAnInput) {
  ASSERT_TRUE(Configure(""));
  EXPECT_EQ(nullptr, Make(static_cast<HRESULT>(0x80040275)).p);
  ASSERT_TRUE(Configure(R"({ "cards": [ { "type": 37, "stream_info": 0, "inputs": [ { "mode": 1049 } ] } ] })"));
  EXPECT_EQ(nullptr, Make(static_cast<HRESULT>(0x80040275)).p);
}

TEST_F(BFCaptureClass, DeclaresTheCaptureSettingsAndTakesTheStoredOnes) {
  ASSERT_TRUE(Configure(kOneInput));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Corvane\\Quorvel\\QvLive\\BF", 0, nullptr, 0,
                                           KEY_WRITE, nullptr, &key, nullptr));
  const char16_t one[] = u"1";
  RegSetValueExW(key, u"video_input_engine", 0, REG_SZ, reinterpret_cast<const BYTE*>(one), sizeof(one));
  RegCloseKey(key);
  CComPtr<IQvDevice> device = Make();
  ASSERT_TRUE(device);
  EXPECT_EQ(u"1", Prop(device, u"video_input_engine"));
  EXPECT_EQ(u"8", Prop(device, u"video_input_default_pixel_format"));
  EXPECT_EQ(u"4", Prop(device, u"audio_input_channels"));
  EXPECT_EQ(u"2", Prop(device, u"audio_input_source"));
  LONG index = -2;
  CComBSTR name;
  ASSERT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(0, index) << "the first input that opens is current";
  EXPECT_THAT(name.m_str, U16Eq(u"BlueFish Card 37"));
}

TEST_F(BFCaptureClass, ServesFramesToAPullingReader) {
  ASSERT_TRUE(Configure(kOneInput));
  CComPtr<IQvDevice> device = Make();
  ASSERT_TRUE(device);
  CComQIPtr<IVxSource_I> source(device);
  LONGLONG reader = 0;
  CComPtr<IVxFrame> frame;
  HRESULT hr = source->SourceFrameGetEx(&reader, 20000000, &frame.p, static_cast<eFrameGetFlags>(0));
  ASSERT_HR(S_OK, hr);
  CComQIPtr<IQvFrame> qv(frame);
  VX_AV_PROPS av{};
  qv->QvAVPropsGet(&av, nullptr);
  EXPECT_EQ(eVxVF_HD1080_25p, av.vidProps.eVideoFormat);
  EXPECT_EQ(4, av.audProps.nChannels);
  VX_VID_PROPS input{};
  CComQIPtr<IQvFormat> format(device);
  format->FormatVideoGet(eQvT_Input, &input, nullptr, nullptr);
  EXPECT_EQ(eVxVF_HD1080_25p, input.eVideoFormat) << "set by the first frame";
  EXPECT_HR(S_OK, device->DeviceClose());
}

TEST_F(BFCaptureClass, AFlushRequestEmptiesTheReadersAndAnErrorReportChangesNothing) {
  ASSERT_TRUE(Configure(kNoSignal));
  CComObject<CoQvCaptureBF>* object = nullptr;
  ASSERT_HR(S_OK, CComObject<CoQvCaptureBF>::CreateInstance(&object));
  CComPtr<IQvDevice> device(object);
  CComQIPtr<IVxSource_I> source(device);
  LONGLONG reader = 0;
  CComPtr<IVxFrame> frame;
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), source->SourceFrameGetEx(&reader, 0, &frame.p, static_cast<eFrameGetFlags>(0)));
  VX_AV_PROPS props{};
  props.vidProps.eVideoFormat = eVxVF_HD1080_25p;
  props.vidProps.fccType = eQvCC_HDYC;
  VidPropsRowBytesFix(&props.vidProps, true, true);
  std::vector<BYTE> picture(1920 * 2 * 1080, 0x80);
  auto made = [&] {
    CComPtr<IUnknown> unknown;
    QvFactory_Get()->QvFrameCreateFromMem(&props, reinterpret_cast<LONGLONG>(picture.data()), 0, 0, &unknown.p, nullptr);
    CComQIPtr<IQvFrame> f(unknown);
    VX_TIME time{0, 400000, {}, eQvF_Live};
    f->QvTimeSet(&time);
    return f;
  };
  CComPtr<IQvFrame> first = made(), second = made();
  EXPECT_HR(S_OK, CoQvCaptureBF::FrameCallback(object, first, 1, nullptr));
  EXPECT_HR(S_OK, CoQvCaptureBF::FrameCallback(object, second, 2, const_cast<char16_t*>(u"__flush_buffer__")));
  frame.Release();
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), source->SourceFrameGetEx(&reader, 0, &frame.p, static_cast<eFrameGetFlags>(0)))
      << "neither the queued frame nor the one of the request";
  {
    corvane::test::LogCapture log;
    EXPECT_HR(S_OK, CoQvCaptureBF::FrameCallback(object, nullptr, static_cast<INT>(E_FAIL), const_cast<char16_t*>(u"boom")));
    const auto lines = log.Lines();
    int reports = 0;
    for (const auto& l : lines)
      if (l.text == u"CoQvCaptureBF: ERROR OCCURS hr=80004005, Info:boom") reports += l.level == eVxLL_Error;
    EXPECT_EQ(1, reports);
  }
  EXPECT_HR(S_OK, CoQvCaptureBF::FrameCallback(object, made(), 3, nullptr));
  frame.Release();
  EXPECT_HR(S_OK, source->SourceFrameGetEx(&reader, 0, &frame.p, static_cast<eFrameGetFlags>(0)));
}

TEST_F(BFCaptureClass, IsMadeWithNoCurrentInputWhenAnotherProcessHoldsEveryInput) {
  const auto config = Dir() / "bf.json";
  std::ofstream(config) << R"({ "clock": "manual", "cards": [ { "type": 37, "serial": "Q1", "inputs": [ { "mode": 1049 } ] } ] })";
  setenv("CORVANE_BLUEFISH444_CONFIG", config.c_str(), 1);
  BfKit::BfKitReset();
  ChildProcess child;
  ASSERT_TRUE(child.Start("captureBfInput", {"0"}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("started", line);
  {
    CComPtr<IQvDevice> device = Make();
    ASSERT_TRUE(device);
    LONG index = 0, busy = 0;
    EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, nullptr));
    EXPECT_EQ(-1, index);
    CComBSTR name;
    EXPECT_HR(S_OK, device->DeviceGetByIndex(eQvDT_Video, 0, &name, &busy));
    EXPECT_EQ(1, busy);
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_BUSY), device->DeviceSet(eQvDT_Video, 0, nullptr));
  }
  child.Kill();
  child.Wait();
  unsetenv("CORVANE_BLUEFISH444_CONFIG");
}

TEST_F(BFCaptureClass, RegistersBothClassKeysAndRemovesThem) {
  ASSERT_TRUE(Configure(kOneInput));
  HMODULE module = LoadLibraryW(u"dev_bf.dll");
  ASSERT_NE(nullptr, module);
  auto install = reinterpret_cast<HRESULT (*)(BOOL, LPCWSTR)>(GetProcAddress(module, "DllInstall"));
  ASSERT_NE(nullptr, install);
  ASSERT_HR(S_OK, install(TRUE, u"USER"));
  const std::u16string key = u"Software\\Classes\\CLSID\\{FDB76080-E089-41D5-9C04-545B9E07992F}";
  auto text = [](const std::u16string& k, LPCWSTR name) {
    char16_t value[512] = {};
    DWORD bytes = sizeof(value);
    return RegGetValueW(HKEY_CURRENT_USER, k.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) == ERROR_SUCCESS
               ? std::u16string(value)
               : std::u16string();
  };
  EXPECT_EQ(u"QvCaptureBF Class", text(key, nullptr));
  EXPECT_NE(std::u16string::npos, text(key + u"\\InprocServer32", nullptr).find(u"Corvane.Device.BF.x64"));
  EXPECT_EQ(u"Neutral", text(key + u"\\InprocServer32", u"ThreadingModel"));
  EXPECT_EQ(u"{3AD82A6F-C72F-4630-98A9-1C7ADAD152D6}", text(key + u"\\TypeLib", nullptr));
  EXPECT_EQ(u"1.0", text(key + u"\\Version", nullptr));
  HKEY probe = nullptr;
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, (key + u"\\ProgID").c_str(), 0, KEY_READ, &probe));
  const std::u16string render = u"Software\\Classes\\CLSID\\{C5997D38-884C-49D5-A430-699B573836C4}";
  EXPECT_EQ(u"QvRenderBF Class", text(render, nullptr));
  EXPECT_EQ(u"Neutral", text(render + u"\\InprocServer32", u"ThreadingModel"));
  EXPECT_EQ(u"{1D14BC37-E034-4DEB-82F1-6B2FB4D682F5}", text(render + u"\\TypeLib", nullptr));
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, (render + u"\\ProgID").c_str(), 0, KEY_READ, &probe));
  ASSERT_HR(S_OK, install(FALSE, u"user"));
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &probe));
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, render.c_str(), 0, KEY_READ, &probe));
  FreeLibrary(module);
}

}  // namespace
