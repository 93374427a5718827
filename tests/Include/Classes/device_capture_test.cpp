// The capture class templates of the device modules over a worker of the test's own: choosing and
// opening inputs, the configuration texts, the audio choice, reopening on a changed input format,
// the entry of captured frames and the pulls that start and close the input.
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "Base/VxModule.h"
#include "Base/VxVideoFormat.h"
#include "Classes/QvDeviceCapture.h"
#include "atlcom.h"
#include "objbase.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

class FakeCaptureWorker;

// What the test sets up for the workers and what they saw.
struct Inputs {
  int count = 2;
  std::vector<int> failOpen;  // worker numbers whose Capture_Open fails
  bool failStart = false;
  std::mutex lock;
  std::vector<int> opens, starts, closes;  // worker numbers, in call order
  std::vector<LONG> startChannels;         // audio channels of the record given to Capture_Start
  VX_AV_PROPS delivered{};                 // what the workers report through GetAVProps
  std::vector<FakeCaptureWorker*> workers;
};
Inputs* g_inputs = nullptr;

class FakeCaptureWorker : public VxCaptureBase<FakeCaptureWorker> {
 public:
  explicit FakeCaptureWorker(int number) : m_nNumber(number) {}
  static int EnumDevicesXML(CAutoObj<IVxNode> node, CVxDeviceMap<FakeCaptureWorker>* map) {
    return EnumDevicesFill<FakeCaptureWorker>(node, map, [](auto& found) {
      for (int i = 0; i < g_inputs->count; ++i) {
        char16_t name[32];
        swprintf_s(name, 32, u"Input %d", i);
        auto* worker = new FakeCaptureWorker(i);
        g_inputs->workers.push_back(worker);
        found.emplace_back(CComBSTR(name), CAutoObj<FakeCaptureWorker>(worker));
      }
      return true;
    });
  }
  bool IsBusy() override { return false; }
  HRESULT Capture_OnPropsSet(LPCWSTR, LPCWSTR) override { return S_OK; }
  BSTR GetProps(LPCWSTR) override { return nullptr; }
  HRESULT Capture_Open(IVxNode*) override {
    std::lock_guard guard(g_inputs->lock);
    g_inputs->opens.push_back(m_nNumber);
    for (int n : g_inputs->failOpen)
      if (n == m_nNumber) return E_ACCESSDENIED;
    StateSet(eVxWS_Open);
    return S_OK;
  }
  HRESULT Capture_Start(VX_AV_PROPS* props, void* instance, pfOnFrame onFrame) override {
    std::lock_guard guard(g_inputs->lock);
    if (g_inputs->failStart) return E_FAIL;
    g_inputs->starts.push_back(m_nNumber);
    g_inputs->startChannels.push_back(props->audProps.nChannels);
    CallbackSet(instance, onFrame);
    StateSet(eVxWS_Running);
    return S_OK;
  }
  HRESULT Capture_Stop() override {
    StateSet(eVxWS_Open);
    return S_OK;
  }
  HRESULT Capture_Close() override {
    std::lock_guard guard(g_inputs->lock);
    g_inputs->closes.push_back(m_nNumber);
    StateSet(eVxWS_Closed);
    return static_cast<HRESULT>(0x00000005);  // the worker's own answer
  }
  VX_AV_PROPS GetAVProps() override { return g_inputs->delivered; }
  bool EnumInputVideoFormats(CSimpleArray<VX_VID_PROPS>*) override { return false; }

  // Delivers as the worker's capture thread would.
  HRESULT Deliver(IQvFrame* frame, const char16_t* info = nullptr) {
    return OnFrame()(Instance(), frame, 1, const_cast<char16_t*>(info));
  }

 private:
  int m_nNumber;
};

class ATL_NO_VTABLE FakeCaptureClass : public CComObjectRootEx<CComMultiThreadModel>,
                                       public QvDeviceCaptureClass<FakeCaptureClass, FakeCaptureWorker> {
 public:
  static constexpr const char* kClassName = "FakeCaptureClass";
  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Quorvel\\QvLive\\Fake";
  BEGIN_COM_MAP(FakeCaptureClass)
  QV_DEVICE_CAPTURE_INTERFACES()
  END_COM_MAP()
  HRESULT FinalConstruct() { return CaptureConstruct(); }
  void FinalRelease() { CaptureRelease(); }
};

const HRESULT kEmpty = HRESULT_FROM_WIN32(ERROR_EMPTY);

class DeviceCapture : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    g_inputs = &inputs;
  }
  void TearDown() override {
    device.Release();
    source.Release();
    props.Release();
    format.Release();
    g_inputs = nullptr;
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
  HRESULT Create() {
    const HRESULT hr = ATL::CComCreator<CComObject<FakeCaptureClass>>::CreateInstance(
        nullptr, IID_IQvDevice, reinterpret_cast<void**>(&device.p));
    if (SUCCEEDED(hr)) {
      source = device;
      props = device;
      format = device;
    }
    return hr;
  }
  static CComPtr<IQvFrame> Frame(LONG width, LONG height, bool withAudio = true) {
    VX_AV_PROPS av{};
    av.vidProps.fccType = eQvCC_UYVY;
    av.vidProps.nWidth = width;
    av.vidProps.nHeight = height;
    av.vidProps.dblRate = 25;
    VidPropsRowBytesFix(&av.vidProps, false, false);
    if (withAudio) av.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
    CComPtr<IUnknown> made;
    CComPtr<IQvFrame> frame;
    QvFactory_Get()->QvFrameCreateFromMem(&av, 0, withAudio ? 1920 : 0, 0, &made.p, nullptr);
    if (made) made.QueryInterface(&frame.p);
    return frame;
  }
  FakeCaptureWorker* Worker(int n) { return inputs.workers[static_cast<size_t>(n)]; }
  // A frame out of a new reader (its id in `reader`), waiting at most `wait` 100-ns units.
  HRESULT Pull(LONGLONG* reader, CComPtr<IVxFrame>& frame, LONGLONG wait = 0) {
    frame.Release();
    return source->SourceFrameGetEx(reader, wait, &frame.p, static_cast<eFrameGetFlags>(0));
  }

  Inputs inputs;
  CComPtr<IQvDevice> device;
  CComQIPtr<IVxSource_I> source;
  CComQIPtr<IQvProps> props;
  CComQIPtr<IQvFormat> format;
};

TEST_F(DeviceCapture, IsMadeOnlyWithInputsAndSelectsTheFirstThatOpens) {
  inputs.count = 0;
  EXPECT_HR(static_cast<HRESULT>(0x80040275), Create());
  inputs.count = 3;
  inputs.failOpen = {0};
  inputs.workers.clear();
  ASSERT_HR(S_OK, Create());
  LONG index = -1;
  CComBSTR name;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(1, index);
  EXPECT_THAT(name.m_str, U16Eq(u"Input 1"));
  EXPECT_EQ((std::vector<int>{0, 1}), inputs.opens);
  // The lists: three inputs, two audio choices, the current one marked busy -1.
  LONG count = 0, busy = 0;
  EXPECT_HR(S_OK, device->DeviceGetCount(eQvDT_Video, &count));
  EXPECT_EQ(3, count);
  EXPECT_HR(S_OK, device->DeviceGetCount(eQvDT_Audio, &count));
  EXPECT_EQ(2, count);
  EXPECT_HR(S_OK, device->DeviceGetCount(eQvDT_TsLink, &count));
  EXPECT_EQ(0, count);
  name.Empty();
  EXPECT_HR(S_OK, device->DeviceGetByIndex(eQvDT_Video, 1, &name, &busy));
  EXPECT_EQ(-1, busy);
  name.Empty();
  EXPECT_HR(S_OK, device->DeviceGetByIndex(eQvDT_Video, 2, &name, &busy));
  EXPECT_EQ(0, busy);
  for (LONG bad : {-1L, 3L}) EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), device->DeviceGetByIndex(eQvDT_Video, bad, &name, &busy));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), device->DeviceGetByIndex(eQvDT_Audio, -1, &name, &busy));
  EXPECT_HR(E_INVALIDARG, device->DeviceGetByIndex(eQvDT_TsLink, 0, &name, &busy));
  EXPECT_HR(S_FALSE, device->DeviceSet(eQvDT_Video, 1, nullptr));  // the same input
}

TEST_F(DeviceCapture, OpensByNameStartsWithoutAudioWhenAskedAndDescribesItsChoice) {
  ASSERT_HR(S_OK, Create());
  // An unknown name changes nothing.
  EXPECT_HR(E_INVALIDARG, device->DeviceOpen(CComBSTR(u"video='Input 9'"), nullptr));
  EXPECT_TRUE(inputs.starts.empty());
  LONG index = -1;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Video, &index, nullptr));
  EXPECT_EQ(0, index);
  // A name selects and starts that input; audio_enabled=false starts it with -1 channels.
  EXPECT_HR(S_OK, device->DeviceOpen(CComBSTR(u"video='Input 1' audio_enabled=false"), nullptr));
  EXPECT_EQ((std::vector<int>{1}), inputs.starts);
  EXPECT_EQ((std::vector<LONG>{-1}), inputs.startChannels);
  CComBSTR xml;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_All, nullptr, &xml));
  const std::string text = corvane::test::Narrow(xml.m_str);
  EXPECT_NE(std::string::npos, text.find("<device")) << text;
  EXPECT_NE(std::string::npos, text.find("video='Input 1'")) << text;
  EXPECT_NE(std::string::npos, text.find("audio_enabled='false'")) << text;
  CComBSTR audio;
  EXPECT_HR(S_OK, device->DeviceGet(eQvDT_Audio, &index, &audio));
  EXPECT_EQ(1, index);
  EXPECT_THAT(audio.m_str, U16Eq(u"<No Audio>"));
  // Frames then reach the readers without their sound.
  LONGLONG reader = 0;
  CComPtr<IVxFrame> none;
  ASSERT_HR(static_cast<HRESULT>(0x800705B4), Pull(&reader, none));
  ASSERT_HR(S_OK, Worker(1)->Deliver(Frame(720, 576)));
  CComPtr<IVxFrame> frame;
  ASSERT_HR(S_OK, Pull(&reader, frame));
  CComQIPtr<IQvFrame> qv(frame);
  VX_AV_PROPS got{};
  qv->QvAVPropsGet(&got, nullptr);
  EXPECT_LE(got.audProps.nChannels, 0);
  // A failed start is 0x800710D2 and the worker's code only in the log.
  inputs.failStart = true;
  EXPECT_HR(static_cast<HRESULT>(5), device->DeviceClose());
  EXPECT_HR(kEmpty, device->DeviceOpen(nullptr, nullptr));
}

TEST_F(DeviceCapture, FramesSetTheInputFormatOnlyWhileItIsUnsetOrWhenForced) {
  ASSERT_HR(S_OK, Create());
  ASSERT_HR(S_OK, device->DeviceOpen(nullptr, nullptr));
  auto inputWidth = [&] {
    VX_VID_PROPS v{};
    format->FormatVideoGet(eQvT_Input, &v, nullptr, nullptr);
    return v.nWidth;
  };
  Worker(0)->Deliver(Frame(720, 576));
  EXPECT_EQ(720, inputWidth());
  Worker(0)->Deliver(Frame(1280, 720));
  EXPECT_EQ(720, inputWidth());  // configured now: kept
  Worker(0)->Deliver(Frame(1280, 720), u"__force_update_frameformat_(ndi)__");
  EXPECT_EQ(1280, inputWidth());
}

TEST_F(DeviceCapture, ADifferentInputFormatRestartsTheInputAndAnEqualOneDoesNot) {
  ASSERT_HR(S_OK, Create());
  ASSERT_HR(S_OK, device->DeviceOpen(nullptr, nullptr));
  VX_VID_PROPS pal{};
  pal.eVideoFormat = eVxVF_PAL;
  pal.fccType = eQvCC_UYVY;
  VidPropsRowBytesFix(&pal, false, true);
  inputs.delivered.vidProps = pal;
  // Every video input format counts as supported by a worker that says nothing else.
  EXPECT_HR(S_OK, format->FormatVideoSet(eQvT_Input, &pal));
  EXPECT_EQ(1u, inputs.starts.size());  // what it delivers: no restart
  VX_VID_PROPS hd{};
  hd.eVideoFormat = eVxVF_HD1080_50i;
  hd.fccType = eQvCC_HDYC;
  EXPECT_HR(S_OK, format->FormatVideoSet(eQvT_Input, &hd));
  EXPECT_EQ(1u, inputs.closes.size());
  EXPECT_EQ(2u, inputs.starts.size());
  // A restart that fails keeps the previous format.
  inputs.delivered.vidProps = hd;
  inputs.failStart = true;
  EXPECT_HR(static_cast<HRESULT>(0x8004022A), format->FormatVideoSet(eQvT_Input, &pal));
  VX_VID_PROPS kept{};
  format->FormatVideoGet(eQvT_Input, &kept, nullptr, nullptr);
  EXPECT_EQ(eVxVF_HD1080_50i, kept.eVideoFormat);
}

TEST_F(DeviceCapture, TheFirstPullStartsTheInputAndTheLastReaderClosesIt) {
  ASSERT_HR(S_OK, Create());
  LONGLONG a = 0, b = 0;
  CComPtr<IVxFrame> frame;
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Pull(&a, frame));
  EXPECT_EQ(1u, inputs.starts.size());
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Pull(&b, frame));
  EXPECT_EQ(1u, inputs.starts.size());  // running: not started again
  // The flush command empties every reader and delivers nothing.
  Worker(0)->Deliver(Frame(720, 576));
  Worker(0)->Deliver(Frame(720, 576), u"__Flush_Buffer__");
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Pull(&a, frame));
  EXPECT_HR(static_cast<HRESULT>(0x800705B4), Pull(&b, frame));
  EXPECT_HR(S_FALSE, source->Source_ReaderRemove(a));
  EXPECT_TRUE(inputs.closes.empty());
  EXPECT_HR(static_cast<HRESULT>(5), source->Source_ReaderRemove(b));
  EXPECT_EQ((std::vector<int>{0}), inputs.closes);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), source->Source_ReaderRemove(b));
  // A start that fails is returned at once, without the wait asked for.
  inputs.failStart = true;
  LONGLONG c = 0;
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_HR(kEmpty, Pull(&c, frame, 50000000));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count(), 2000);
}

}  // namespace

namespace {

TEST_F(DeviceCapture, ReadingEitherModeNameChoosesTheModeAndReadsTheNameAsAnyOther) {
  ASSERT_HR(S_OK, Create());
  auto* object = static_cast<FakeCaptureClass*>(static_cast<IQvDevice*>(device.p));
  EXPECT_EQ(0, object->PropsModeGet());
  const struct {
    const char16_t* name;
    INT mode;
  } cases[] = {{u"{17F17C04-5856-4537-8621-D3A3A8CDB017}", 2}, {u"{d49a305e-c9e6-4e6c-8165-eb3c353a9331}", 3},
               {u"object_name", 3}};
  for (const auto& c : cases) {
    CComBSTR value;
    props->PropsGet(CComBSTR(c.name), &value);
    EXPECT_EQ(c.mode, object->PropsModeGet()) << corvane::test::Narrow(c.name);
  }
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"{17F17C04-5856-4537-8621-D3A3A8CDB017}"), CComBSTR(u"x")));
  CComBSTR value;
  EXPECT_HR(S_OK, props->PropsGet(CComBSTR(u"{17F17C04-5856-4537-8621-D3A3A8CDB017}"), &value));
  EXPECT_THAT(value.m_str, U16Eq(u"x"));
  EXPECT_EQ(2, object->PropsModeGet());
}

}  // namespace
