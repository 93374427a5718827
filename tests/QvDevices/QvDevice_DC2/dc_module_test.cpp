// The DELTACAST module as its callers meet it: both classes made through the manifest, stored
// defaults, registration, a loop-back from the output class into the capture class, and one
// channel wanted by two processes.
#include <fstream>
#include <set>
#include <thread>
#include <atomic>

#include "CoQvCaptureDC.h"
#include "DCCaptureTest.h"
#include "DCRenderTest.h"
#include "LogCapture.h"
#include "objbase.h"
#include "support/ChildProcess.h"

namespace {

using namespace dccapture_test;
using corvane::test::ChildProcess;
using corvane::test::LogCapture;
using nlohmann::json;

constexpr HRESULT kNoDevice = static_cast<HRESULT>(0x80040275);

// The release comes first because &out.p hands over the raw address and bypasses CComPtr's own
// handling: a pointer still held there would be overwritten without being released.
HRESULT Create(REFCLSID clsid, CComPtr<IQvDevice>& out) {
  out.Release();
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IQvDevice, reinterpret_cast<void**>(&out.p));
}

// An empty string stands for three cases: the object has no IQvProps, PropsGet fails, or the BSTR
// comes back null. A test that expects an empty value cannot tell these apart.
std::u16string Prop(IUnknown* object, LPCWSTR name) {
  CComQIPtr<IQvProps> props(object);
  CComBSTR value;
  if (!props || FAILED(props->PropsGet(CComBSTR(name), &value)) || !value) return u"";
  return value.m_str;
}

// The reader position belongs to the caller, starts at 0 and has to be passed again on each call
// so that reading goes on from there. got is filled only when a frame arrived that also answers to
// IQvFrame, and is otherwise left as it was. The object must implement IVxSource_I.
HRESULT Pull(IUnknown* object, LONGLONG* reader, LONGLONG wait, Captured* got = nullptr) {
  CComQIPtr<IVxSource_I> source(object);
  CComPtr<IVxFrame> frame;
  const HRESULT hr = source->SourceFrameGetEx(reader, wait, &frame.p, static_cast<eFrameGetFlags>(0));
  CComQIPtr<IQvFrame> qv(frame);
  if (got && qv) CaptureInto(qv, *got);
  return hr;
}

// Being a set, two snapshots can be compared whatever order the registry enumerates in. If CLSID
// cannot be opened the result is empty.
std::set<std::u16string> ClassKeys() {
  std::set<std::u16string> keys;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &root) != ERROR_SUCCESS) return keys;
  char16_t name[256];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExW overwrites size with the length of the name it found, so it is set again on
    // each pass. Otherwise a short name would shrink the buffer for the next one, and a longer
    // name would end the loop early.
    DWORD size = 256;
    if (RegEnumKeyExW(root, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    keys.insert(name);
  }
  RegCloseKey(root);
  return keys;
}

// A null name reads the key's default value. A missing value, one that is not REG_SZ, or one that
// does not fit 512 characters with its terminator gives an empty string.
std::u16string Text(const std::u16string& key, LPCWSTR name) {
  char16_t value[512] = {};
  DWORD bytes = sizeof(value);
  return RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value, &bytes) == ERROR_SUCCESS
             ? std::u16string(value)
             : std::u16string();
}

// The TX channel names RX 0 in loop_rx, so what the output class plays arrives at the capture
// class. RX 0 declares the 1080i50 standard, the same format the loop-back test plays.
json LoopBoard() {
  const int standard = static_cast<int>(DCHelper::FormatToStandard(eVxVF_HD1080_50i));
  return json{{"type", 6},
              {"relays", 2},
              {"rx", json::array({json{{"type", 3}, {"signal", {{"standard", standard}}}}})},
              {"tx", json::array({json{{"type", 3}, {"loop_rx", 0}}})}};
}

class DCModule : public DCCaptureTest {};

TEST_F(DCModule, BothClassesAreMadeThroughTheManifestAndNeedAChannel) {
  ASSERT_TRUE(Configure({}));
  CComPtr<IQvDevice> capture, render;
  EXPECT_HR(kNoDevice, Create(CLSID_QvCaptureDC, capture));
  EXPECT_HR(kNoDevice, Create(CLSID_QvRendererDC, render));
  // Only the board list changes between the two rounds, so the same class ids first fail and then
  // succeed because of it.
  ASSERT_TRUE(Configure({LoopBoard()}));
  ASSERT_HR(S_OK, Create(CLSID_QvCaptureDC, capture));
  ASSERT_HR(S_OK, Create(CLSID_QvRendererDC, render));
  // CComQIPtr is null when QueryInterface fails, so its truth value tells whether the interface is
  // there.
  EXPECT_TRUE(CComQIPtr<IQvReceiver>(render));
  EXPECT_TRUE(CComQIPtr<IQvFormat>(render));
  EXPECT_TRUE(CComQIPtr<IVxSource_I>(capture));
  EXPECT_TRUE(CComQIPtr<IMarshal>(capture));
}

TEST_F(DCModule, StoredValuesReplaceTheDeclaredOnes) {
  ASSERT_TRUE(Configure({LoopBoard()}));
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Corvane\\Quorvel\\QvRenderer\\DC", 0, nullptr,
                                           0, KEY_WRITE, nullptr, &key, nullptr));
  const char16_t ltc[] = u"LTC";
  // REG_SZ data is sized in bytes with its terminator, which sizeof gives: four char16_t, 8 bytes.
  RegSetValueExW(key, u"tc-type", 0, REG_SZ, reinterpret_cast<const BYTE*>(ltc), sizeof(ltc));
  RegCloseKey(key);
  CComPtr<IQvDevice> render;
  ASSERT_HR(S_OK, Create(CLSID_QvRendererDC, render));
  EXPECT_EQ(u"LTC", Prop(render, u"tc-type"));
  EXPECT_EQ(u"8", Prop(render, u"cc_line_sdi")) << "not stored: the declared value";
}

TEST_F(DCModule, RegistrationWritesAndRemovesOnlyTheTwoClassKeys) {
  HMODULE module = LoadLibraryW(u"dev_dc.dll");
  ASSERT_NE(nullptr, module);
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  auto unreg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  ASSERT_NE(nullptr, reg);
  ASSERT_NE(nullptr, unreg);
  // Taken before registering, so that classes already on the machine drop out of the comparison.
  // The two keys must be absent at this point, since a class registered earlier would not count as
  // added.
  const std::set<std::u16string> before = ClassKeys();
  ASSERT_HR(S_OK, reg());
  std::set<std::u16string> added;
  for (const auto& k : ClassKeys())
    if (!before.count(k)) added.insert(k);
  const std::u16string capture = u"{E674F74E-5F25-4DA0-8F72-EB62C1B39B2E}", render = u"{3376E267-34DF-4825-8207-3D30E99FF6CA}";
  EXPECT_EQ((std::set<std::u16string>{capture, render}), added);
  const struct {
    std::u16string clsid;
    std::u16string description;
  } classes[] = {{capture, u"QvCaptureDC Class"}, {render, u"QvRendererDC Class"}};
  for (const auto& c : classes) {
    const std::u16string key = u"CLSID\\" + c.clsid;
    EXPECT_EQ(c.description, Text(key, nullptr));
    EXPECT_NE(std::u16string::npos, Text(key + u"\\InprocServer32", nullptr).find(u"Corvane.Device.DC.x64"));
    EXPECT_EQ(u"Neutral", Text(key + u"\\InprocServer32", u"ThreadingModel"));
    EXPECT_EQ(u"{131F602D-C99D-4B80-B6CB-D6B1465C9FE9}", Text(key + u"\\TypeLib", nullptr));
    EXPECT_EQ(u"1.0", Text(key + u"\\Version", nullptr));
    HKEY probe = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, (key + u"\\ProgID").c_str(), 0, KEY_READ, &probe));
  }
  ASSERT_HR(S_OK, unreg());
  // Comparing whole snapshots catches a key left behind as well as a foreign key removed by
  // mistake.
  EXPECT_EQ(before, ClassKeys());
  // reg and unreg point into the module, so it is unloaded only after their last call.
  FreeLibrary(module);
}

TEST_F(DCModule, AHundredFramesPlayedByTheOutputClassReachTheCaptureClassesReader) {
  constexpr int kFrames = 100;
  ASSERT_TRUE(Configure({LoopBoard()}));
  CComPtr<IQvDevice> capture, render;
  ASSERT_HR(S_OK, Create(CLSID_QvCaptureDC, capture));
  ASSERT_HR(S_OK, Create(CLSID_QvRendererDC, render));
  CComQIPtr<IQvFormat> format(capture);
  VX_AUD_PROPS eight{8, 48000, 16, 0};
  // Set before the first request, because that request opens RX0. The frames played below are made
  // with the same 8.
  ASSERT_HR(S_OK, format->FormatAudioSet(eQvT_Input, &eight));
  LONGLONG reader = 0;
  Pull(capture, &reader, 0);  // the first request opens RX0
  CComQIPtr<IQvReceiver> receiver(render);
  const VX_AV_PROPS props = dcrender_test::Format(eVxVF_HD1080_50i, eQvCC_UYVY, 8);
  dcrender_test::LoopbackFrames sent(props);
  std::vector<Captured> received;
  for (int i = 0; i < kFrames; ++i) {
    CComPtr<IQvFrame> frame = sent.Make(i);
    ASSERT_TRUE(frame);
    // Each put is followed by one pull, which keeps the two sides in step: received[i] has to be
    // frame i, and a dropped or repeated frame shows up at its index.
    ASSERT_HR(S_OK, receiver->ReceiverFramePut(frame, 0, nullptr)) << i;
    Captured got;
    ASSERT_HR(S_OK, Pull(capture, &reader, 100000000, &got)) << i;
    received.push_back(std::move(got));
  }
  render->DeviceClose();
  capture->DeviceClose();
  // The comparison works on the stored results, so both devices can be closed before it.
  for (int i = 0; i < kFrames; ++i) sent.Expect(received[i], i);
}

// Captures RX0 of the kit's configuration file through the manifest's capture class; answers
// "started" after its first frame and, to each "count", the frames it has since.
CORVANE_CHILD_MAIN(captureDcChannel) {
  // Both threads of this process join the multithreaded apartment, which lets the puller use the
  // capture pointer without marshalling it.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CComPtr<IQvDevice> capture;
  if (FAILED(Create(CLSID_QvCaptureDC, capture))) {
    corvane::test::ChildSend("failed");
    return 1;
  }
  LONGLONG reader = 0;
  // A failure is answered with "failed", so the parent's comparison with "started" ends its test
  // at once instead of waiting for the line to time out.
  if (Pull(capture, &reader, 50000000) != S_OK) {
    corvane::test::ChildSend("failed");
    return 1;
  }
  // Shared by the two threads: the puller raises frames and reads stop, the main thread does the
  // reverse. The frame pulled before "started" is not counted.
  std::atomic<int> frames{0};
  std::atomic<bool> stop{false};
  std::thread puller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The wait of each pull is bounded, so a set stop is noticed even when no frames come.
    while (!stop)
      if (Pull(capture, &reader, 2000000) == S_OK) ++frames;
    CoUninitialize();
  });
  corvane::test::ChildSend("started");
  std::string line;
  while (corvane::test::ChildReceive(&line) && line == "count") corvane::test::ChildSend(std::to_string(frames.load()));
  // Reached when receiving fails or a line other than "count" arrives. The thread has to be joined
  // before the locals it refers to go away, and destroying a joinable std::thread would terminate
  // the process.
  stop = true;
  puller.join();
  return 0;
}

TEST_F(DCModule, RealClockASecondProcessGetsTheChannelOnlyAfterTheFirstEnds) {
  const int standard = static_cast<int>(DCHelper::FormatToStandard(eVxVF_HD1080_50i));
  const auto config = Dir() / "dc.json";
  // The temporary stream is destroyed at the end of this statement, so the file is complete and
  // closed before anything reads it.
  std::ofstream(config) << json{{"clock", "real"}, {"boards", json::array({Board(6, {Rx(3, standard)})})}}.dump();
  setenv("CORVANE_DELTACAST_CONFIG", config.c_str(), 1);
  DcKit::DcKitReset();
  DCHelper::TimedWaitSet(nullptr);
  ChildProcess child;
  ASSERT_TRUE(child.Start("captureDcChannel"));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line, 20000));
  ASSERT_EQ("started", line);
  // Gives -1 when writing or reading fails. A child that died in the meantime therefore cannot
  // pass the later check that its count has grown.
  const auto childFrames = [&] {
    std::string count;
    return child.WriteLine("count") && child.ReadLine(&count) ? std::stoi(count) : -1;
  };
  const int before = childFrames();

  CComObject<CCoQvCaptureDC>* object = nullptr;
  // CreateInstance returns an object with a reference count of zero; the CComPtr below takes the
  // first reference and so owns it.
  ASSERT_HR(S_OK, CComObject<CCoQvCaptureDC>::CreateInstance(&object));
  CComPtr<IQvDevice> capture(object);
  LONGLONG reader = 0;
  {
    LogCapture log;
    // The same object is asked three times. A refused open must leave it able to try again, which
    // the last part of the test relies on.
    for (int i = 0; i < 3; ++i) EXPECT_NE(S_OK, Pull(capture, &reader, 3000000)) << "no frame while the first captures";
    const std::u16string refused =
        u"###Err### VHD_OpenStreamHandle(0, 0) FAILED uRes = 18 (" + std::u16string(DCHelper::ErrorText(18)) + u")";
    // Two matches out of three requests are enough to show that the open is repeated and not given
    // up after the first refusal.
    EXPECT_GE(log.Matching(refused).size(), 2u) << "tried again on each request";
  }
  EXPECT_GT(childFrames(), before) << "the first process goes on";

  // The child is killed without closing its device, so the channel has to come free through the
  // end of the process alone. Wait makes sure that has happened before the next pull.
  child.Kill();
  child.Wait();
  HRESULT hr = E_FAIL;
  // Up to ten requests are allowed, as the first one after the kill need not bring a frame
  // already.
  for (int i = 0; i < 10 && hr != S_OK; ++i) hr = Pull(capture, &reader, 5000000);
  EXPECT_HR(S_OK, hr) << "the channel is free again";
  capture->DeviceClose();
  capture.Release();
  unsetenv("CORVANE_DELTACAST_CONFIG");
  DcKit::DcKitReset();
}

}  // namespace
