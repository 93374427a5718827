// The live source's external audio inputs over scripted system endpoints: a WAV played on a
// "wavin" endpoint reaches the frames' channels in order, the slot's settings are routed by
// "external_audio::", and switching the inputs off drops the selection at the next frame.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "Audio/WASAPIBase.h"
#include "AudioTest.h"
#include "CoQvLive.h"
#include "DtKitControl.h"
#include "LtcEncode.h"
#include "XML/XMLProps.h"
#include "objbase.h"
#include "support/AudioEndpoints.h"

namespace {

using corvane::test::audio::FrameAudio;

// The base fixture is set up before COM and torn down after it, so the endpoints outlive the COM
// apartment. Sources held in a test's local smart pointers are released when the test body ends,
// before TearDown calls CoUninitialize.
class LiveExtAudio : public corvane::test::AudioEndpointsTest {
 protected:
  void SetUp() override {
    AudioEndpointsTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    AudioEndpointsTest::TearDown();
  }
  // A source listing no device module: its frames are audio-only.
  static CComPtr<IQvDevice> Source() {
    XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
    // The switches go on the tree before CreateSource gets it, so the source is made with them
    // already in place.
    XMLParse::PropsStringSet(tree, u"devices.enabled", u"none", true, false);
    XMLParse::PropsStringSet(tree, u"directshow.supported", u"false", true, false);
    XMLParse::PropsStringSet(tree, u"screencapture.supported", u"false", true, false);
    CComPtr<IQvDevice> source;
    EXPECT_EQ(S_OK, CCoQvLive::CreateSource(&source.p, tree.Peek()));
    return source;
  }
  // An unchecked downcast that takes no reference: the pointer must come from
  // CCoQvLive::CreateSource, and the caller's smart pointer must outlive its use.
  static CCoQvLive* Live(IQvDevice* source) { return static_cast<CCoQvLive*>(source); }
  // The list index of the named input of slot 0 (0 is "<No External Audio>").
  static LONG InputIndex(IQvDevice* source, LPCWSTR name) {
    // Starts at row 1 to pass over the empty choice and matches the name as a substring. A failed
    // count leaves 0 and a missing name runs off the end; both give -1, which is why callers
    // require an index above 0 before selecting.
    LONG count = 0;
    source->DeviceGetCount(eQvDT_ExtAudio, &count);
    for (LONG i = 1; i < count; ++i) {
      CComBSTR listed;
      LONG busy = 0;
      if (SUCCEEDED(source->DeviceGetByIndex(eQvDT_ExtAudio, i, &listed, &busy)) && listed.m_str &&
          std::u16string(listed.m_str).find(name) != std::u16string::npos)
        return i;
    }
    return -1;
  }
};

TEST_F(LiveExtAudio, RealClockAWavOnSlotZeroFillsTheNamedChannelsInOrder) {
  // A ramp that never repeats within the capture: each sample names its position.
  std::vector<int16_t> samples;
  for (int i = 0; i < 48000 * 3; ++i) {
    // The right channel is the negative of the left, so swapped channels show up as mismatches:
    // sample frame 100 holds 100 and -100. The modulus keeps the values within int16_t.
    samples.push_back(static_cast<int16_t>(i % 30000));
    samples.push_back(static_cast<int16_t>(-(i % 30000)));
  }
  EndpointsSet(u"wavin|Line A|" + WavWrite("ramp.wav", 48000, 2, samples));
  CComPtr<IQvDevice> source = Source();
  CComBSTR none;
  {
    // No slot yet: the routed name reads empty.
    CComQIPtr<IQvProps> props(source);
    ASSERT_EQ(S_OK, props->PropsGet(CComBSTR(u"external_audio::gain"), &none));
    EXPECT_EQ(0u, none.Length());
  }
  const LONG index = InputIndex(source, u"Line A");
  ASSERT_GT(index, 0);
  // The WAV's two channels go to channels 0 and 1 of the frame, the same pair that the loop below
  // reads back.
  XMLParse::PropsStringSet(Live(source)->m_pXMLProps, u"ext_audio.insert_to_channels", u"0,1", true, false);
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_ExtAudio, index, nullptr));
  LONG selected = -1;
  CComBSTR name;
  ASSERT_EQ(S_OK, source->DeviceGet(eQvDT_ExtAudio, &selected, &name));
  EXPECT_EQ(index, selected);

  CComQIPtr<IQvSource> frames(source);
  std::vector<int16_t> got;
  for (int n = 0; n < 40; ++n) {
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, frames->SourceFrameGet(0, &frame.p, nullptr));
    VX_AV_PROPS props{};
    frame->QvAVPropsGet(&props, nullptr);
    // The first ten frames are pulled but not kept. Frames with fewer than two channels are passed
    // over as well, because the loop below reads all[i + 1].
    if (n < 10 || props.audProps.nChannels < 2) continue;  // the capture's start
    // The bytes are reinterpreted as int16_t below, which holds only for 16-bit samples.
    ASSERT_EQ(16, props.audProps.nBitsPerSample);
    const std::vector<BYTE> bytes = FrameAudio(frame);
    const size_t count = bytes.size() / sizeof(int16_t);
    const size_t channels = static_cast<size_t>(props.audProps.nChannels);
    std::vector<int16_t> all(count);
    std::memcpy(all.data(), bytes.data(), bytes.size());
    // Walks the interleaved samples one sample frame at a time and keeps the first two channels.
    // The bound leaves out an incomplete last group: with 4 channels and 10 samples, i takes 0 and
    // 4 only.
    for (size_t i = 0; i + channels <= count; i += channels) {
      got.push_back(all[i]);
      got.push_back(all[i + 1]);
    }
  }
  // Without a minimum, a capture that delivered next to nothing would pass the comparison below.
  // 2000 values are 1000 left and right pairs.
  ASSERT_GT(got.size(), 2000u);
  // Aligned on the first captured sample; from there the WAV's samples follow without a gap.
  size_t at = 0;
  while (at < samples.size() && samples[at] != got[0]) at += 2;
  // The search moves by two and so stays on left samples; a first value of 1234 is found at index
  // 2468. Reaching the end means the captured value is not in the WAV.
  ASSERT_LT(at, samples.size());
  size_t mismatches = 0;
  // Both arrays are interleaved alike, so one offset serves both channels. Each comparison adds 0
  // or 1, and a dropped sample shifts the rest and gives a large count instead of one failure per
  // sample.
  for (size_t i = 0; i < got.size() && at + i < samples.size(); ++i) mismatches += got[i] != samples[at + i];
  EXPECT_EQ(0u, mismatches);

  // Switched off: the next frame drops the selection (without a device there is no next frame
  // to request, so the frame step is called directly), and switching on does not restore it.
  CComPtr<IQvFrame> last;
  ASSERT_EQ(S_OK, frames->SourceFrameGet(0, &last.p, nullptr));
  XMLParse::PropsStringSet(Live(source)->m_pXMLProps, u"ext_audio.enabled", u"false", true, false);
  // The step returns 0 when it inserts nothing. This call, made while the switch is off, is the
  // one that closes the capture; changing the setting alone is not what is tested.
  EXPECT_EQ(0, Live(source)->_ExtAudioInsert(last));
  XMLParse::PropsStringSet(Live(source)->m_pXMLProps, u"ext_audio.enabled", u"true", true, false);
  // The slot object survives the switch-off and only its capture is closed, so the pointer is
  // checked before it is used.
  ASSERT_TRUE(Live(source)->ExtAudioGet(0));
  EXPECT_FALSE(Live(source)->ExtAudioGet(0)->CaptureIsOpen());
  EXPECT_EQ(0, Live(source)->_ExtAudioInsert(last));
  EXPECT_EQ(S_OK, source->DeviceClose());
}

TEST_F(LiveExtAudio, RealClockAnInputThatGoesAwayMidCaptureLeavesTheFramesComing) {
  // 192000 values in two channels at 48000 Hz make two seconds of a constant level.
  EndpointsSet(u"wavin|Line A|" + WavWrite("tone.wav", 48000, 2, std::vector<int16_t>(48000 * 2 * 2, 1000)));
  CComPtr<IQvDevice> source = Source();
  const LONG index = InputIndex(source, u"Line A");
  ASSERT_GT(index, 0);
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_ExtAudio, index, nullptr));
  CComQIPtr<IQvSource> frames(source);
  // Five good frames first, so that the endpoint disappears from a running capture and not from
  // one that never started.
  for (int n = 0; n < 5; ++n) {
    CComPtr<IQvFrame> frame;
    ASSERT_EQ(S_OK, frames->SourceFrameGet(0, &frame.p, nullptr));
  }
  EndpointsSet(u"");
  VxEndpointList list;  // the next listing sees the settings without it
  VxAudioWASAPI::EnumDevicesByFlow(eWS_Capture, list);
  for (int n = 0; n < 20; ++n) {
    CComPtr<IQvFrame> frame;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, frames->SourceFrameGet(0, &frame.p, nullptr)) << n;
    // Success alone is not enough: a frame that waited long on the lost endpoint would stall the
    // output, so each of the 20 calls is also timed.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1)) << n;
  }
  EXPECT_EQ(S_OK, source->DeviceClose());
}

TEST_F(LiveExtAudio, SettingsOfTwoSlotsAreCountedFromTheLastAndListedFromTheFirst) {
  EndpointsSet(u"wavin|Line A|" + WavWrite("quiet.wav", 48000, 2, std::vector<int16_t>(96000)));
  CComPtr<IQvDevice> source = Source();
  const LONG index = InputIndex(source, u"Line A");
  ASSERT_GT(index, 0);
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_ExtAudio, index, CComBSTR(u"first=1")));
  // One setting carries the prefix and one does not, in the same text, and this slot is the one
  // ExtAudioGet(1) returns.
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_ExtAudio_2, index, CComBSTR(u"external_audio::second=2 third=3")));
  XMLNodePtr last = Live(source)->ExtAudioGet(1)->InserterOwnerGet();
  ASSERT_FALSE(last.IsEmpty());
  EXPECT_TRUE(XMLParse::PropsAttrHas(last, u"second"));  // the prefix is taken off
  CComQIPtr<IQvProps> props(source);
  LONG count = 0;
  ASSERT_EQ(S_OK, props->PropsGetCount(CComBSTR(u"external_audio"), &count));
  // The expected count is taken from the second slot's node alone, attributes plus children, so a
  // count taken from the first slot or summed over both would differ.
  EXPECT_EQ(last.Peek()->AttrCount() + last.Peek()->ChildCount(), count);
  CComBSTR name, value;
  LONG node = -1;
  // Index 0 yields the first slot's setting although the count above came from the second.
  ASSERT_EQ(S_OK, props->PropsGetByIndex(CComBSTR(u"external_audio"), 0, &name, &value, &node));
  EXPECT_EQ(u"first", std::u16string(name.m_str ? name.m_str : u""));
  // A node no slot has: nothing, and no failure.
  count = -1;
  // The count was preset to -1, so reading 0 shows that the call wrote it.
  EXPECT_EQ(S_OK, props->PropsGetCount(CComBSTR(u"external_audio::no_such_node"), &count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(S_OK, source->DeviceClose());
}

TEST_F(LiveExtAudio, SplittingTheChannelsRemakesTheSlotsAndIndexZeroStopsOneWithoutMakingIt) {
  EndpointsSet(u"wavin|Line A|" + WavWrite("quiet.wav", 48000, 2, std::vector<int16_t>(9600)));
  CComPtr<IQvDevice> source = Source();
  EXPECT_EQ(S_OK, source->DeviceSet(eQvDT_ExtAudio_3, 0, nullptr));
  EXPECT_FALSE(Live(source)->ExtAudioGet(1));
  ASSERT_GT(InputIndex(source, u"Line A"), 0);
  // Holding the old object keeps its address in use. Were it freed, the new slot could be
  // allocated at the same address and the pointer comparison below would fail by chance.
  std::shared_ptr<AudioInserterUnion> before = Live(source)->ExtAudioGet(0);
  ASSERT_TRUE(before);
  CComQIPtr<IQvProps> props(source);
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"external_audio::split_audio_channels"), CComBSTR(u"2,2")));
  std::shared_ptr<AudioInserterUnion> after = Live(source)->ExtAudioGet(0);
  ASSERT_TRUE(after);
  EXPECT_NE(before.get(), after.get());
  CComBSTR stored;
  // The value is stored on the source's own tree under the bare key, without the routing prefix.
  XMLParse::PropsGetStr(Live(source)->m_pXMLProps, u"split_audio_channels", stored);
  EXPECT_EQ(u"2,2", std::u16string(stored.m_str ? stored.m_str : u""));
}

TEST_F(LiveExtAudio, RealClockFramesOfAKitInputCarryTheTimecodeOfAnLtcLine) {
  EndpointsSet(u"wavin|LTC In|" + WavWrite("ltc.wav", 48000, 1, corvane::test::LtcEncode(25, LTC_TV_625_50, 1, 0, 0, 0, 250)));
  std::string error;
  ASSERT_TRUE(DtKit::DtKitConfigure(
      "{\"clock\":\"manual\",\"cards\":[{\"category\":0,\"serial\":5555555,\"type\":2154,\"subtype\":0,"
      "\"channels\":[{\"index\":0,\"port\":1,\"in\":true,\"input\":{\"standard\":61,\"source\":\"bars\"}}]}]}",
      &error))
      << error;
  XMLNodePtr tree = XMLParse::XMLNodeNew(u"m-props");
  for (const auto& [key, value] : {std::pair<LPCWSTR, LPCWSTR>{u"devices.enabled", u"DeckTek"},
                                   {u"no_signal.enabled", u"false"}, {u"ltc.enabled", u"true"},
                                   {u"ltc.audio_device", u"LTC In"}})
    XMLParse::PropsStringSet(tree, key, value, true, false);
  CComPtr<IQvDevice> source;
  ASSERT_EQ(S_OK, CCoQvLive::CreateSource(&source.p, tree.Peek()));
  ASSERT_EQ(S_OK, source->DeviceSet(eQvDT_Video, 0, nullptr));
  CComQIPtr<IQvSource> frames(source);
  // Stepped about as fast as the line plays, so that most frames find a decoded timecode.
  std::vector<LONG> stamped;
  for (int n = 0; n < 60; ++n) {
    // The kit's clock is manual, so video advances only by DtKitClockStep, while the audio line
    // plays in real time. The 40 ms sleep matches one frame at 25 per second and keeps the two
    // together.
    DtKit::DtKitStandardWait(5555555, 1, 61);
    DtKit::DtKitClockStep(1);
    Sleep(40);
    CComPtr<IQvFrame> frame;
    // A step without a frame is tolerated here; the minimum number of stamped frames below catches
    // a source that delivers too few.
    if (FAILED(frames->SourceFrameGet(20000000, &frame.p, nullptr)) || !frame) continue;
    VX_TIME time{};
    frame->QvTimeGet(&time);
    const VX_TIMECODE& tc = time.tcFrame;
    // Turns the timecode into a frame number within the hour: 01:00:02:05 gives 2 * 25 + 5 = 55.
    // Frames whose hour is not 1 are left out.
    if (tc.nHours == 1) stamped.push_back(((tc.nMinutes * 60) + tc.nSeconds) * 25 + tc.nFrames);
  }
  ASSERT_GE(stamped.size(), 20u);
  // Strictly greater, so a timecode repeated on two frames fails too, while gaps are allowed.
  for (size_t i = 1; i < stamped.size(); ++i) EXPECT_GT(stamped[i], stamped[i - 1]) << i;
  EXPECT_EQ(S_OK, source->DeviceClose());
  // The source is closed first, so that the kit is not reconfigured while its input is still in
  // use.
  DtKit::DtKitConfigure("");
}

}  // namespace
