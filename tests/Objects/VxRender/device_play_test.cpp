// Playback through a device object's audio lines, over a fake device with the lines "Out 1-2" and
// "Out 3-4": line selection by part of the name, frames handed on, gains as "volume.ch<n>", the
// last accepted format, open and close.
#include <map>
#include <string>
#include <vector>

#include "AudioTest.h"
#include "LogCapture.h"
#include "VxPlayAudioQvDevice.h"
#include "XML/XMLProps.h"
#include "com/refcounted.h"
#include "support/FakeProps.h"
#include "support/Support.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::U16Eq;
// Checks how VxPlayAudioQvDevice turns play calls into calls on a device. Each test puts the
// player over a FakeDevice, which stores what it is asked to do in public fields and answers with
// results the test sets beforehand. A call passes through the player into the fake, and the test
// then compares the player's return value with the fake's counters, index list and property map.
// The player remembers the current line name and the last accepted format between calls, so the
// order of the steps inside a test matters.
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);

// One class stands for the device, its receiver, its state and its properties, so the player can
// reach all these faces from the single IQvDevice pointer it is given.
class FakeDevice : public CRefCounted<FakeDevice, IQvDevice, IQvReceiver, IQvObject, corvane::test::FakeQvProps> {
 public:
  std::vector<std::u16string> lines{u"Out 1-2", u"Out 3-4"};
  std::vector<LONG> sets;  // DeviceSet indexes
  // Returned by DeviceSet and ReceiverFramePut after they have noted the call, so refused calls
  // are counted too.
  HRESULT setResult = S_OK;
  HRESULT putResult = S_OK;
  int frames = 0;
  int opens = 0;
  int closes = 0;
  int qvCloses = 0;
  // Starts as a text that DeviceOpen does not store by itself, which keeps "not opened yet" apart
  // from "<null>", an open without a list.
  std::u16string openList = u"<none>";
  std::map<std::u16string, std::u16string> props;
  eVxState state = eVxS_Closed;

  STDMETHOD(DeviceGetCount)(eQvDeviceType type, LONG* count) override {
    *count = type == eQvDT_Audio ? static_cast<LONG>(lines.size()) : 0;
    return S_OK;
  }
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType, LONG index, BSTR* name, LONG*) override {
    if (index < 0 || index >= static_cast<LONG>(lines.size())) return E_INVALIDARG;
    if (name) *name = SysAllocString(lines[static_cast<size_t>(index)].c_str());
    return S_OK;
  }
  STDMETHOD(DeviceSet)(eQvDeviceType, LONG index, BSTR) override {
    // The index is stored before the result is given, so a refused selection still lengthens the
    // list.
    sets.push_back(index);
    return setResult;
  }
  // Reports the index of the last DeviceSet call, refused or not, and -1 before the first one.
  STDMETHOD(DeviceGet)(eQvDeviceType, LONG* index, BSTR*) override {
    *index = sets.empty() ? -1 : sets.back();
    return S_OK;
  }
  STDMETHOD(DeviceShowProps)(eQvDeviceType, BSTR, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(DeviceOpen)(BSTR, BSTR list) override {
    ++opens;
    openList = list ? list : u"<null>";
    return S_OK;
  }
  STDMETHOD(DeviceClose)() override {
    ++closes;
    return S_OK;
  }
  STDMETHOD(DeviceGetInternal)(eQvDeviceType, IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(ReceiverFramePut)(IQvFrame*, LONGLONG, BSTR) override {
    ++frames;
    return putResult;
  }
  STDMETHOD(QvStateGet)(eVxState* s, BSTR*) override {
    *s = state;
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
    // A null value is stored as an empty string, so the key exists afterwards and PropsGet
    // succeeds for it.
    props[name] = value ? value : u"";
    return S_OK;
  }
  STDMETHOD(PropsGet)(BSTR name, BSTR* value) override {
    auto it = props.find(name);
    // An absent key fails instead of giving an empty text; the gain test relies on this for
    // channel 4.
    if (it == props.end()) return E_INVALIDARG;
    *value = SysAllocString(it->second.c_str());
    return S_OK;
  }
};

// Makes 1920 samples for each of 2 channels, so 3840 values, which is 40 ms at 48000 Hz.
CComPtr<IQvFrame> Frame() {
  std::vector<int16_t> samples(1920 * 2, 1000);
  return corvane::test::audio::AudioFrame({2, 48000, 16, 0}, 1920, samples.data());
}

TEST(DevicePlayTest, SelectsTheFirstLineContainingTheNameAndKeepsTheCurrentOne) {
  LogCapture log;
  CComPtr<FakeDevice> device = FakeDevice::Make();
  VxPlayAudioQvDevice play(static_cast<IQvDevice*>(device));
  CComPtr<IQvFrame> frame = Frame();
  ASSERT_TRUE(frame);
  struct Case {
    LPCWSTR name;
    HRESULT result;
    // The whole history up to this case, not just the call it adds: an unchanged list means that
    // the case selected nothing.
    std::vector<LONG> sets;  // DeviceSet calls so far
  };
  const Case cases[] = {
      {u"out 3", S_OK, {1}},
      {u"Out", S_OK, {1, 0}},
      {u"OUT", S_OK, {1, 0}},     // the current name in other case: not selected again
      {nullptr, S_OK, {1, 0}},    // no name: the current line
      {u"Nope", kNotFound, {1, 0}},
      {u"out 1-2", S_OK, {1, 0, 0}},
  };
  // The cases share one player and depend on their order. "out 1-2" selects index 0 again although
  // "Out" already chose that line, because the current name is the text last asked for, not the
  // full name of the line.
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.name));
    EXPECT_HR(c.result, play.PlayAudio(c.name, frame, 400000, {}));
    EXPECT_EQ(c.sets, device->sets);
  }
  // Six cases but five frames: the one with the unknown name fails before its frame is handed on.
  EXPECT_EQ(5, device->frames);
  EXPECT_EQ(1u, log.Matching(u"(Nope->Out) DEVICE NOT FOUND").size());
  EXPECT_EQ(1u, log.Matching(u"m_cpDevice->DeviceSet(1: out 3->out 3) OK hr=00000000").size());

  // A line the device refuses keeps the current one.
  device->setResult = E_ACCESSDENIED;
  // "3-4" matches index 1, and the fake notes the try before refusing it. The current name must
  // stay "out 1-2", as the log line shows after the arrow.
  EXPECT_HR(E_ACCESSDENIED, play.PlayOpen(u"3-4", nullptr, {}));
  EXPECT_EQ(1u, log.Matching(u"m_cpDevice->DeviceSet(1: 3-4->out 1-2) FAILED hr=80070005").size());
  device->setResult = S_OK;
  EXPECT_HR(S_OK, play.PlayOpen(u"OUT 1-2", nullptr, {}));
  // The list is now 1, 0, 0, 1. A fifth entry would mean that the refused name had replaced the
  // current one.
  EXPECT_EQ(4u, device->sets.size());  // the refused try, then none: "out 1-2" is current
}

TEST(DevicePlayTest, ReportsTheLastAcceptedFormatAndNoBufferedAudio) {
  CComPtr<FakeDevice> device = FakeDevice::Make();
  VxPlayAudioQvDevice play(static_cast<IQvDevice*>(device));
  // Starts at -1 so that the zero checked below must have been written by the call.
  INT samples = -1;
  VX_AUD_PROPS format = play.PlayBufferGet(&samples);
  EXPECT_EQ(0, samples);
  EXPECT_EQ(0, format.nChannels + format.nSamplesPerSec + format.nBitsPerSample);

  device->putResult = E_ABORT;  // refused: not the last accepted format
  EXPECT_HR(E_ABORT, play.PlayAudio(u"Out", Frame(), 0, {}));
  EXPECT_EQ(0, play.PlayBufferGet(nullptr).nChannels);
  // S_FALSE counts as accepted: the caller gets plain S_OK and the format is remembered.
  device->putResult = S_FALSE;
  EXPECT_HR(S_OK, play.PlayAudio(u"Out", Frame(), 0, {}));
  format = play.PlayBufferGet(&samples);
  EXPECT_EQ(0, samples);
  EXPECT_EQ(2, format.nChannels);
  EXPECT_EQ(48000, format.nSamplesPerSec);
  EXPECT_EQ(16, format.nBitsPerSample);

  // The device is a valid COM object but has no IQvFrame face, so the player must refuse it as a
  // frame.
  CComPtr<IUnknown> notAFrame = static_cast<IQvDevice*>(device);
  EXPECT_HR(E_NOINTERFACE, play.PlayAudio(nullptr, notAFrame, 0, {}));
}

TEST(DevicePlayTest, GainsAndPropertiesGoToTheDeviceProperties) {
  CComPtr<FakeDevice> device = FakeDevice::Make();
  VxPlayAudioQvDevice play(static_cast<IQvDevice*>(device));
  EXPECT_HR(S_OK, play.PlayVolumeSet(3, -6.5));
  // The channel number goes into the key unchanged, and the gain is written as text with six
  // decimals: -6.5 becomes "-6.500000".
  EXPECT_EQ(u"-6.500000", device->props[u"volume.ch3"]);
  EXPECT_DOUBLE_EQ(-6.5, play.PlayVolumeGet(3));
  // The failed property read is turned into a gain of 0.0, so a caller cannot tell a missing key
  // from a stored zero.
  EXPECT_EQ(0.0, play.PlayVolumeGet(4));  // the device has no such key
  EXPECT_HR(S_OK, play.PlayPropsSet(CComBSTR(u"split_audio_channels"), CComBSTR(u"2")));
  CComBSTR value;
  EXPECT_HR(S_OK, play.PlayPropsGet(CComBSTR(u"split_audio_channels"), &value));
  EXPECT_THAT(value.m_str, U16Eq(u"2"));
}

TEST(DevicePlayTest, OpensWithTheNodeTextAndBothStopsClose) {
  CComPtr<FakeDevice> device = FakeDevice::Make();
  {
    // The player lives in an inner block, so that its destructor has run before the last two
    // checks.
    VxPlayAudioQvDevice play(static_cast<IQvDevice*>(device));
    XMLNodePtr node = XMLParse::XMLNodeNew(u"external_audio_props");
    XMLParse::PropsStringSet(node.Peek(), u"rate", u"48000", true, false);
    EXPECT_HR(S_OK, play.PlayOpen(u"Out 3", nullptr, node));
    EXPECT_EQ(u"<external_audio_props rate='48000'/>", device->openList);
    // With no name the line stays as it was, and an empty node reaches the device as a null list
    // rather than an empty text.
    EXPECT_HR(S_OK, play.PlayOpen(nullptr, nullptr, {}));
    EXPECT_EQ(u"<null>", device->openList);
    EXPECT_FALSE(play.PlayIsActive());
    // Activity is not tracked by the player's own opens: it stays false after two of them and
    // turns true only when the device's state changes.
    device->state = eVxS_Running;
    EXPECT_TRUE(play.PlayIsActive());
    play.PlayStop(false);
    play.PlayStop(true);
    // Either value of the stop flag leads to one DeviceClose.
    EXPECT_EQ(2, device->closes);
    EXPECT_EQ(2, play.PlayDeviceGetCount());
    CComBSTR line;
    EXPECT_HR(S_OK, play.PlayDeviceGetByIndex(1, &line));
    EXPECT_THAT(line.m_str, U16Eq(u"Out 3-4"));
    // Still 1 from "Out 3", since the open without a name made no selection.
    EXPECT_EQ(1, play.PlayDeviceGet(nullptr));
  }
  // The destructor adds a third DeviceClose to the two stops, and the only QvClose.
  EXPECT_EQ(3, device->closes);
  EXPECT_EQ(1, device->qvCloses);
}

}  // namespace
