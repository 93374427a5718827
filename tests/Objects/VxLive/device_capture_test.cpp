// Audio capture from a device object, over a fake device with three audio lines whose source
// hands out frames of numbered samples: line selection by part of the name, the unbound and
// nameless cases, the capture thread's delivery and its stop before the device closes, and the
// inserter over it putting the device's samples into frames unchanged.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioTest.h"
#include "LogCapture.h"
#include "VxCaptureAudioDevice.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/FakeProps.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::audio::AudioFrame;
using corvane::test::audio::FrameAudio;
// What CaptureOpen answers when no line name contains the requested text; the "Nope" case below
// expects it.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);
constexpr VX_AUD_PROPS kAudio{2, 48000, 16, 0};
// At 48000 samples per second, 1920 samples last 40 ms, which is the pause in SourceFrameGetEx and
// the 400000 units of 100 ns in the frame times.
constexpr LONG kSamples = 1920;  // per device frame

// Stands in for the device and its frame source at once. The counters, flags and sample number are
// atomic because the capture thread changes them inside SourceFrameGetEx while the test thread
// reads them.
class FakeDevice
    : public CRefCounted<FakeDevice, IQvDevice, IQvObject, IVxSource, corvane::test::FakeQvProps> {
 public:
  // The second and third names differ only in case and numbers, so "line b" matches both and shows
  // which one the search prefers.
  std::vector<std::u16string> lines{u"Line A 1-2", u"Line B 3-4", u"line b 5-6"};
  std::vector<LONG> sets;
  std::u16string openList = u"<none>";
  std::atomic<int> opens{0}, closes{0}, qvCloses{0}, reads{0};
  std::atomic<bool> open{false};
  std::atomic<bool> readWhileClosed{false};
  std::atomic<LONGLONG> readerSeen{-1};
  // Runs on across frames: the first frame carries 1 to 1920 and the second starts at 1921, so a
  // lost or repeated frame shows as a jump in the numbers.
  std::atomic<SHORT> next{1};
  std::map<std::u16string, std::u16string> props;

  STDMETHOD(DeviceGetCount)(eQvDeviceType type, LONG* count) override {
    *count = type == eQvDT_Audio ? static_cast<LONG>(lines.size()) : 0;
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType, LONG index, BSTR* name, LONG*) override {
    if (index < 0 || index >= static_cast<LONG>(lines.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(lines[static_cast<size_t>(index)].c_str());
    return S_OK;
  }
  // Logs each call, so a needless second selection shows as an extra entry. The last entry also
  // serves as the current line, which DeviceGet uses to index `lines`, so it has to be a valid
  // index.
  STDMETHOD(DeviceSet)(eQvDeviceType, LONG index, BSTR) override {
    sets.push_back(index);
    return S_OK;
  }
  // Before the first DeviceSet this succeeds with index -1 and leaves the name untouched, which is
  // how a device with no selected line presents itself.
  STDMETHOD(DeviceGet)(eQvDeviceType, LONG* index, BSTR* name) override {
    *index = sets.empty() ? -1 : sets.back();
    if (name && *index >= 0) *name = SysAllocString(lines[static_cast<size_t>(*index)].c_str());
    return S_OK;
  }
  STDMETHOD(DeviceShowProps)(eQvDeviceType, BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(DeviceOpen)(BSTR, BSTR list) override {
    ++opens;
    openList = list ? list : u"<null>";
    open = true;
    return S_OK;
  }
  STDMETHOD(DeviceClose)() override {
    ++closes;
    open = false;
    return S_OK;
  }
  STDMETHOD(DeviceGetInternal)(eQvDeviceType, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(QvStateGet)(eVxState* s, BSTR*) override {
    *s = open ? eVxS_Running : eVxS_Stopped;
    return S_OK;
  }
  STDMETHOD(QvCallbackSet)(IVxCallback*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvCallbackSetFunc)(LONGLONG, LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvInternalGet)(BSTR, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(QvClose)() override {
    ++qvCloses;
    return S_OK;
  }
  STDMETHOD(PropsSet)(BSTR name, BSTR value) override {
    props[name] = value ? value : u"";
    return S_OK;
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    auto it = props.find(name);
    if (it == props.end()) return E_INVALIDARG;
    *value = SysAllocString(it->second.c_str());
    return S_OK;
  }
  STDMETHOD(SourceFrameGet)(LONGLONG, IVxFrame**, LONG) override { return E_NOTIMPL; }
  // Every read gives a frame of kSamples numbered samples (channel 0: n, channel 1: -n), at a
  // 40 ms pace, as a running input would.
  STDMETHOD(SourceFrameGetEx)(LONGLONG* reader, LONGLONG, IVxFrame** frame, eFrameGetFlags) override {
    // The flag is never reset, so a single read outside an open and close pair is still visible at
    // the end of the test.
    if (!open) readWhileClosed = true;
    // A zero reader means the caller has none yet, so the source hands one out. A caller that
    // keeps the value passes 41 on later reads, and readerSeen then stays at 41.
    if (*reader == 0) *reader = 41;
    readerSeen = *reader;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::vector<SHORT> data;
    for (LONG i = 0; i < kSamples; ++i) {
      const SHORT n = next++;
      data.push_back(n);
      data.push_back(static_cast<SHORT>(-n));
    }
    CComPtr<IQvFrame> made = AudioFrame(kAudio, kSamples, data.data(), 0, 400000);
    // Counted before the caller has the frame, so a test that sees five reads can rely on only
    // four delivered frames.
    ++reads;
    // QueryInterface takes the caller's own reference; the local one goes when `made` leaves
    // scope.
    return made ? made->QueryInterface(IID_IVxFrame, reinterpret_cast<void**>(frame)) : E_FAIL;
  }
};

// Returns the selected line's name, empty when there is none, and passes its index out through
// `index`.
std::u16string Line(VxCaptureAudioDevice& capture, INT* index) {
  CComBSTR name;
  *index = capture.CaptureDeviceGet(&name);
  return name.m_str ? name.m_str : u"";
}

TEST(DeviceCapture, SelectsTheFirstLineContainingTheTextInAnyCase) {
  LogCapture log;
  CComPtr<FakeDevice> device = FakeDevice::Make();
  VxCaptureAudioDevice capture;
  // The fake inherits from several COM interfaces, so the cast names the one to pass. The 0 gives
  // no reader, leaving the source to hand one out.
  capture.DeviceObjectSet(static_cast<IQvDevice*>(device), 0);
  EXPECT_EQ(3, capture.CaptureDevicesEnum(0));
  struct Case {
    LPCWSTR name;
    HRESULT result;
    std::vector<LONG> sets;  // DeviceSet calls so far
  };
  // The order matters: all cases share one capture object, and each `sets` holds the whole history
  // up to that case, not just its own calls.
  const Case cases[] = {
      {u"LINE B", S_OK, {1}},         // lines 1 and 2 contain it: the first
      {u"line b", S_OK, {1}},         // the selected name in another case: not selected again
      {nullptr, S_OK, {1}},           // no name: the selected line
      {u"5-6", S_OK, {1, 2}},
      {u"Nope", kNotFound, {1, 2}},
      {u"", S_OK, {1, 2}},            // an empty name keeps the line too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? corvane::win::ToUtf8(c.name) : "null");
    EXPECT_HR(c.result, capture.CaptureOpen(c.name, nullptr, nullptr));
    EXPECT_EQ(c.sets, device->sets);
  }
  INT index = -2;
  EXPECT_EQ(u"line b 5-6", Line(capture, &index));
  EXPECT_EQ(2, index);
  // The log names lines by the text that selected them. "LINE B" is still the old name here
  // because the reopenings with "line b" and with null selected nothing new.
  EXPECT_EQ(1u, log.Matching(u"m_cpDevice->DeviceSet(2: LINE B->5-6) OK hr=00000000").size());
  EXPECT_EQ(1u, log.Matching(u"(5-6->Nope) DEVICE NOT FOUND").size());
}

TEST(DeviceCapture, WithoutADeviceOrALineName) {
  VxCaptureAudioDevice capture;
  EXPECT_TRUE(capture.CaptureNoAudio());
  EXPECT_EQ(0, capture.CaptureDevicesEnum(0));
  CComBSTR name;
  EXPECT_HR(E_UNEXPECTED, capture.CaptureDeviceGetByIndex(0, &name));
  // This method returns the line index as an INT, so its failure code arrives through the same
  // value.
  EXPECT_EQ(static_cast<INT>(E_UNEXPECTED), capture.CaptureDeviceGet(&name));
  EXPECT_HR(E_UNEXPECTED, capture.CaptureOpen(u"Line", nullptr, nullptr));
  EXPECT_HR(E_UNEXPECTED, capture.CaptureStart(u"Line", nullptr, nullptr, nullptr, nullptr));
  EXPECT_HR(E_NOINTERFACE, capture.CapturePropsSet(u"k", u"v", 0));
  EXPECT_FALSE(capture.CaptureIsOpen());

  CComPtr<FakeDevice> device = FakeDevice::Make();
  capture.DeviceObjectSet(static_cast<IQvDevice*>(device), 0);
  EXPECT_FALSE(capture.CaptureNoAudio());
  EXPECT_HR(E_INVALIDARG, capture.CaptureOpen(nullptr, nullptr, nullptr));  // fresh: no line at all
  ASSERT_HR(S_OK, capture.CaptureOpen(u"Line A", nullptr, nullptr));
  // Stopping with false keeps the selected line, so the nameless open that follows succeeds.
  // Stopping with true forgets it, and the same open then fails as on a fresh object.
  capture.CaptureStop(false);
  EXPECT_HR(S_OK, capture.CaptureOpen(nullptr, nullptr, nullptr));
  capture.CaptureStop(true);
  EXPECT_HR(E_INVALIDARG, capture.CaptureOpen(nullptr, nullptr, nullptr));
  // Properties go to the device's own.
  EXPECT_HR(S_OK, capture.CapturePropsSet(u"gain", u"3", 0));
  CComBSTR value;
  EXPECT_HR(S_OK, capture.CapturePropsGet(u"gain", &value));
  EXPECT_EQ(u"3", std::u16string(value.m_str));
  capture.DeviceObjectSet(nullptr, 0);
  EXPECT_TRUE(capture.CaptureNoAudio());
}

// Filled by Collect during the capture and read by the test, hence the lock around both members.
struct Collected {
  std::mutex lock;
  std::vector<SHORT> samples;
  VX_AUD_PROPS format{};
};

HRESULT Collect(void* context, const VX_AUD_PROPS* format, const BYTE* data, INT bytes) {
  auto* c = static_cast<Collected*>(context);
  std::lock_guard lock(c->lock);
  c->format = *format;
  const auto* s = reinterpret_cast<const SHORT*>(data);
  // `bytes` covers both channels at 16 bits, so bytes / 2 is the number of values: a full frame of
  // 7680 bytes adds 3840. They are copied into the vector, so `data` is not needed after the
  // return.
  c->samples.insert(c->samples.end(), s, s + bytes / 2);
  return S_OK;
}

TEST(DeviceCapture, RealClockTheThreadHandsOnEveryFramesAudioAndStopsBeforeTheClose) {
  CComPtr<FakeDevice> device = FakeDevice::Make();
  {
    // The inner scope ends the capture object's life before the final checks on the device. `got`
    // is declared later and so destroyed earlier, which is why the thread must have ended by then.
    VxCaptureAudioDevice capture;
    capture.DeviceObjectSet(static_cast<IQvDevice*>(device), 0);
    XMLNodePtr owner = XMLParse::XMLNodeNew(u"m-props");
    // The owner's audio attribute has to reach the device: the open list is searched for "level"
    // below.
    XMLParse::PropsStringSet(owner, u"audio.level", u"7", true, false);
    Collected got;
    ASSERT_HR(S_OK, capture.CaptureStart(u"Line B", nullptr, owner.Peek(), &Collect, &got));
    EXPECT_EQ(1, device->opens.load());
    EXPECT_NE(std::u16string::npos, device->openList.find(u"level")) << corvane::win::ToUtf8(device->openList);
    EXPECT_TRUE(capture.CaptureIsOpen());
    // Five reads take about 200 ms at the fake's pace; the five seconds only keep a stalled thread
    // from hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (device->reads < 5 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    capture.CaptureStop(false);
    EXPECT_FALSE(capture.CaptureIsOpen());
    const int reads = device->reads;
    // 100 ms is longer than two 40 ms reads, so a thread still running would raise the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reads, device->reads.load());  // the thread has ended
    EXPECT_FALSE(device->readWhileClosed.load());
    EXPECT_EQ(41, device->readerSeen.load());  // the reader the source gave on the first read
    std::lock_guard lock(got.lock);
    EXPECT_EQ(2, got.format.nChannels);
    EXPECT_EQ(2, capture.CaptureFormatGet().nChannels);
    // Four whole frames of two channels, 15360 values, because the fifth counted read may have
    // been cut off by the stop.
    ASSERT_GE(got.samples.size(), static_cast<size_t>(kSamples) * 2 * 4);
    // Numbering from 1 also proves that the first frame was not dropped: pair 0 is 1 and -1, and
    // pair 1920, the first of the second frame, is 1921 and -1921.
    for (size_t i = 0; i < got.samples.size() / 2; ++i) {
      ASSERT_EQ(static_cast<SHORT>(i + 1), got.samples[2 * i]) << i;
      ASSERT_EQ(static_cast<SHORT>(-(static_cast<int>(i) + 1)), got.samples[2 * i + 1]) << i;
    }
  }
  // Destruction closes the device and tells the object to close.
  EXPECT_EQ(1, device->qvCloses.load());
  // The number of DeviceClose calls is only bounded from below, while QvClose must come exactly
  // once.
  EXPECT_GE(device->closes.load(), 2);
}

TEST(DeviceCapture, RealClockTheInserterPutsTheDevicesSamplesIntoFrames) {
  CComPtr<FakeDevice> device = FakeDevice::Make();
  VxAudioInserterDevice* inserter = nullptr;
  ASSERT_HR(S_OK, VxAudioInserterDevice::Create(static_cast<IQvDevice*>(device), &inserter));
  EXPECT_EQ(3, inserter->CaptureDevicesEnum(0));
  XMLNodePtr owner = XMLParse::XMLNodeNew(u"m-props");
  ASSERT_HR(S_OK, inserter->InserterCaptureStart(u"Line A", nullptr, owner.Peek()));
  // The device's format is known with its first frame.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (inserter->CaptureFormatGet().nChannels == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(2, inserter->CaptureFormatGet().nChannels);
  // The first fill starts the buffering; later ones take the device's samples in order, written
  // over the frame's two channels.
  std::vector<SHORT> got;
  // Six fills give five checked frames. The first one's result is neither asserted nor collected,
  // since it only sets the buffering going.
  for (int i = 0; i < 6; ++i) {
    // The frames go in silent, so any non-zero sample read back was put there by the inserter.
    std::vector<SHORT> silence(kSamples * 2, 0);
    CComPtr<IQvFrame> frame = AudioFrame(kAudio, kSamples, silence.data(), i * 400000ll, (i + 1) * 400000ll);
    ASSERT_TRUE(frame);
    const HRESULT hr = inserter->InserterCaptureFillFrame(frame, false, u"0,1", 20000000);
    if (i == 0) continue;
    ASSERT_HR(S_OK, hr);
    const std::vector<BYTE> bytes = FrameAudio(frame);
    const auto* s = reinterpret_cast<const SHORT*>(bytes.data());
    got.insert(got.end(), s, s + bytes.size() / 2);
  }
  inserter->CaptureStop(true);  // the inserter's stop: capture and buffer
  EXPECT_FALSE(device->open.load());
  ASSERT_EQ(static_cast<size_t>(kSamples) * 2 * 5, got.size());
  // A run of consecutive numbers from wherever the buffering began, the channels in step.
  const SHORT first = got[0];
  EXPECT_GT(first, 0);
  // The start is not fixed, so each value is checked against the first: if that is 3841, pair 1
  // must be 3842 and -3842. The casts make the expected numbers wrap as the fake's SHORT counter
  // does.
  for (size_t i = 0; i < got.size() / 2; ++i) {
    ASSERT_EQ(static_cast<SHORT>(first + static_cast<SHORT>(i)), got[2 * i]) << i;
    ASSERT_EQ(static_cast<SHORT>(-got[2 * i]), got[2 * i + 1]) << i;
  }
  // Gives back the reference that Create returned in the raw pointer.
  inserter->Release();
}

}  // namespace
