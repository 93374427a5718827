// The track list of a media object: a frame's audio split into tracks and rebuilt from the tracks
// that are on, exclusive and add-to tracks, the list following the incoming format, and its
// configuration.
#include <cmath>
#include <cstring>
#include <vector>

#include "Audio/VxAudio.h"
#include "AudioTest.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "atlcom.h"
#include "support/Support.h"

namespace {

using corvane::test::audio::AudioFrame;
using corvane::test::audio::FrameAudio;

class ATL_NO_VTABLE CTestAudioObject : public CComObjectRootEx<CComMultiThreadModel>,
                                       public IVxAudioImpl<CTestAudioObject, IVxAudio> {
 public:
  BEGIN_COM_MAP(CTestAudioObject)
  COM_INTERFACE_ENTRY(IVxAudio)
  COM_INTERFACE_ENTRY(IVxAudio_I)
  END_COM_MAP()

  HRESULT AudioConvertFormatGet_I(VX_AUD_PROPS* out) {
    *out = m_convert;
    return S_OK;
  }
  XMLNodePtr AudioSettingsNode_I() { return m_audio; }

  VX_AUD_PROPS m_convert{};
  XMLNodePtr m_audio;
};

constexpr LONG kSamples = 480;

// Channel c of every sample is 1000 x (c + 1), at full scale for the 16-bit range.
CComPtr<IQvFrame> Frame(int channels, LONG splitBits = 0, LONG bits = 16) {
  const int bytes = bits == 24 ? 3 : std::abs(static_cast<int>(bits)) / 8;
  std::vector<BYTE> data(static_cast<size_t>(kSamples) * channels * bytes);
  for (LONG i = 0; i < kSamples; ++i)
    for (int c = 0; c < channels; ++c) {
      BYTE* p = &data[(static_cast<size_t>(i) * channels + c) * bytes];
      const double v = 1000.0 * (c + 1) / 32768.0;
      if (bits == -32) {
        const float f = static_cast<float>(v);
        std::memcpy(p, &f, 4);
      } else {
        const int64_t n = std::llround(v * static_cast<double>(int64_t{1} << (bits - 1)));
        for (int b = 0; b < bytes; ++b) p[b] = static_cast<BYTE>(n >> (8 * b));
      }
    }
  return AudioFrame({channels, 48000, bits, splitBits}, kSamples, data.data(), 0, 400000);
}

// The first sample of every channel, in units of 1/32768 of full scale.
std::vector<int> Firsts(IQvFrame* frame) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  const VX_AUD_PROPS& a = props.audProps;
  const int bytes = a.nBitsPerSample == 24 ? 3 : std::abs(static_cast<int>(a.nBitsPerSample)) / 8;
  const std::vector<BYTE> audio = FrameAudio(frame);
  std::vector<int> out;
  for (int c = 0; c < a.nChannels && static_cast<size_t>((c + 1) * bytes) <= audio.size(); ++c) {
    const BYTE* p = &audio[static_cast<size_t>(c) * bytes];
    double v = 0;
    if (a.nBitsPerSample == -32) {
      float f = 0;
      std::memcpy(&f, p, 4);
      v = f;
    } else {
      int64_t n = 0;
      for (int b = 0; b < bytes; ++b) n |= static_cast<int64_t>(p[b]) << (8 * b);
      if (n & (int64_t{1} << (8 * bytes - 1))) n -= int64_t{1} << (8 * bytes);
      v = static_cast<double>(n) / static_cast<double>(int64_t{1} << (a.nBitsPerSample - 1));
    }
    out.push_back(static_cast<int>(std::lround(v * 32768.0)));
  }
  return out;
}

class TracksObject : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QvFactory_Get());
    CComObject<CTestAudioObject>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CTestAudioObject>::CreateInstance(&made));
    m_object = made;
  }
  // A split string that ends a group at every odd channel: stereo tracks whatever the frames bring.
  void Stereo() {
    ASSERT_HR(S_OK, m_object->AudioSplitStringSet(
                        CComBSTR(u"1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31")));
  }
  void Mode(int track, eVxAudioTrackMode mode, LONG addTo = -1, double gainDb = 0) {
    CComPtr<IVxAudioTrack> t;
    ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(track, &t));
    ASSERT_HR(S_OK, t->TrackModeSet(mode, addTo, gainDb));
  }
  VX_AUD_PROPS Run(IQvFrame* frame, HRESULT expected = S_OK) {
    VX_AV_PROPS props{};
    void* audio = nullptr;
    unsigned bytes = 0;
    EXPECT_HR(expected, m_object->Audio_Process(frame, &props, &audio, &bytes));
    LONG held = 0;
    LONGLONG address = 0;
    frame->QvAudioGetBytes(&held, &address);
    EXPECT_EQ(static_cast<unsigned>(held), bytes);
    EXPECT_EQ(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), audio);
    return props.audProps;
  }
  CComPtr<CComObject<CTestAudioObject>> m_object;
};

TEST_F(TracksObject, TwoEnabledStereoTracksGiveFourChannelsEndingEachTrack) {
  for (LONG bits : {16, 24, 32, -32}) {
    for (bool bySplit : {true, false}) {
      SetUp();
      if (!bySplit) Stereo();
      CComPtr<IQvFrame> frame = Frame(4, bySplit ? 0x2 | 0x8 : 0, bits);
      const VX_AUD_PROPS out = Run(frame);
      EXPECT_EQ(2, m_object->TracksCount()) << bits;
      EXPECT_EQ(4, out.nChannels);
      EXPECT_EQ(0x2 | 0x8, out.nTrackSplitBits) << bits << " split " << bySplit;
      EXPECT_EQ(bits, out.nBitsPerSample);
      EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000}), Firsts(frame)) << bits;
      EXPECT_EQ(static_cast<size_t>(kSamples) * 4 * (bits == 24 ? 3 : std::abs(bits) / 8), FrameAudio(frame).size());
    }
  }
}

TEST_F(TracksObject, ExclusiveTrackHidesTheOthers) {
  Stereo();
  Run(Frame(6));
  Mode(1, eVxAT_Exclusive);
  CComPtr<IQvFrame> frame = Frame(6);
  const VX_AUD_PROPS out = Run(frame);
  EXPECT_EQ(2, out.nChannels);
  EXPECT_EQ(0x2, out.nTrackSplitBits);
  EXPECT_EQ((std::vector<int>{3000, 4000}), Firsts(frame));

  // A mix-exclusive track carries the sum of the tracks that are on; the track it replaces as the
  // exclusive one is on again.
  Mode(0, eVxAT_Disabled);
  Mode(2, eVxAT_Mix_Exclusive);
  frame = Frame(6);
  Run(frame);
  EXPECT_EQ((std::vector<int>{5000 + 3000, 6000 + 4000}), Firsts(frame));
  eVxAudioTrackMode mode{};
  CComPtr<IVxAudioTrack> second;
  m_object->AudioTrackGetByIndex(1, &second);
  second->TrackModeGet(&mode, nullptr, nullptr);
  EXPECT_EQ(eVxAT_Enabled, mode);
}

TEST_F(TracksObject, AddToTracksFeedTheirTargetWithTheirGain) {
  Stereo();
  Run(Frame(4));
  Mode(1, eVxAT_Disabled_AddTo, 0, -6.0206);
  CComPtr<IQvFrame> frame = Frame(4);
  VX_AUD_PROPS out = Run(frame);
  EXPECT_EQ(2, out.nChannels);
  EXPECT_EQ((std::vector<int>{1000 + 1500, 2000 + 2000}), Firsts(frame));

  Mode(1, eVxAT_Enabled_AddTo, 0, 0);
  frame = Frame(4);
  out = Run(frame);
  EXPECT_EQ(4, out.nChannels);
  EXPECT_EQ((std::vector<int>{1000 + 3000, 2000 + 4000, 3000, 4000}), Firsts(frame));
  // An add-to target outside the list is refused.
  CComPtr<IVxAudioTrack> track;
  m_object->AudioTrackGetByIndex(1, &track);
  EXPECT_HR(E_INVALIDARG, track->TrackModeSet(eVxAT_Disabled_AddTo, 5, 0));
}

TEST_F(TracksObject, ChangedChannelCountRebuildsTheTracksFirst) {
  Stereo();
  Run(Frame(4));
  EXPECT_EQ(2, m_object->TracksCount());
  CComPtr<IQvFrame> frame = Frame(6);
  const VX_AUD_PROPS out = Run(frame);
  EXPECT_EQ(3, m_object->TracksCount());
  EXPECT_EQ(6, out.nChannels);
  EXPECT_EQ(0x2 | 0x8 | 0x20, out.nTrackSplitBits);
  // New split bits over the same channels rebuild the list too.
  SetUp();
  Run(Frame(6, 0x2 | 0x8 | 0x20));
  frame = Frame(6, 0x1 | 0x20);
  EXPECT_EQ(0x1 | 0x20, Run(frame).nTrackSplitBits);
  EXPECT_EQ(2, m_object->TracksCount());
}

TEST_F(TracksObject, RequestedCountAddsTracksWithoutChannelsAndZeroKeepsOnlyTheChannelTracks) {
  Stereo();
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(3));
  LONG count = 0;
  ASSERT_HR(S_OK, m_object->AudioTracksGetCount(&count));
  EXPECT_EQ(3, count);  // no audio yet: every track is an extra one
  CComPtr<IQvFrame> frame = Frame(4);
  const VX_AUD_PROPS out = Run(frame);
  EXPECT_EQ(3, m_object->TracksCount());
  EXPECT_EQ(4, out.nChannels);  // the extra track has no channels to give
  EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000}), Firsts(frame));
  CComPtr<IVxAudioTrack> extra;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(2, &extra));
  LONG in = -1, index = -1, outs = -1;
  ASSERT_HR(S_OK, extra->TrackChannelsGet(&in, &index, &outs));
  EXPECT_EQ(0, in);
  EXPECT_EQ(0, outs);
  // Channels per track give the extra track nothing to output: it takes nothing in.
  ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackSet(2));
  ASSERT_HR(S_OK, extra->TrackChannelsGet(&in, &index, &outs));
  EXPECT_EQ(0, outs);
  EXPECT_EQ(4, Run(Frame(4)).nChannels);

  EXPECT_HR(E_INVALIDARG, m_object->AudioTracksSetCount(-1));
  EXPECT_EQ(3, m_object->TracksCount());
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(0));
  EXPECT_EQ(2, m_object->TracksCount());
}

TEST_F(TracksObject, FramesWithoutUsableAudioPassUnchanged) {
  CComPtr<IQvFrame> silent = AudioFrame({0, 0, 0, 0}, 0);
  EXPECT_EQ(0, Run(silent, S_FALSE).nChannels);
  CComPtr<IQvFrame> odd = Frame(2, 0, 16);
  VX_AV_PROPS props{};
  odd->QvAVPropsGet(&props, nullptr);
  EXPECT_HR(E_NOINTERFACE, m_object->Audio_Process(nullptr, &props, nullptr, nullptr));
}

// Channels per track are each track's output count: a track folds its channels down or fills up
// with silence to give them, whatever order they are set in against the first frame.
TEST_F(TracksObject, ChannelsPerTrackAreTheOutputCountOfEveryTrack) {
  constexpr LONG kPairs = 0x2 | 0x8 | 0x20;
  struct Case {
    LONG split;
    INT perTrack;
    std::vector<int> firsts;
    LONG bits;
  } cases[] = {
      {kPairs, 0, {1000, 2000, 3000, 4000, 5000, 6000}, kPairs},
      {kPairs, 2, {1000, 2000, 3000, 4000, 5000, 6000}, kPairs},
      {kPairs, 1, {3000, 7000, 11000}, 0x1 | 0x2 | 0x4},
      {kPairs, 3, {1000, 2000, 0, 3000, 4000, 0, 5000, 6000, 0}, 0x4 | 0x20 | 0x100},
      // One group of all six: 5.1 folded into stereo, or two silent channels added.
      {0, 2, {1000 + 3000 + 4000 + 5000, 2000 + 3000 + 4000 + 6000}, 0x2},
      {0, 8, {1000, 2000, 3000, 4000, 5000, 6000, 0, 0}, 0x80},
  };
  for (const Case& c : cases) {
    for (bool first : {true, false}) {
      SCOPED_TRACE(testing::Message() << "split " << c.split << " per track " << c.perTrack << " set first " << first);
      SetUp();
      if (first) {
        ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackSet(c.perTrack));
      }
      Run(Frame(6, c.split));
      if (!first) {
        ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackSet(c.perTrack));
      }
      CComPtr<IQvFrame> frame = Frame(6, c.split);
      const VX_AUD_PROPS out = Run(frame);
      EXPECT_EQ(c.split ? 3 : 1, m_object->TracksCount());
      EXPECT_EQ(static_cast<LONG>(c.firsts.size()), out.nChannels);
      EXPECT_EQ(c.bits, out.nTrackSplitBits);
      EXPECT_EQ(c.firsts, Firsts(frame));
      CComPtr<IVxAudioTrack> track;
      ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(0, &track));
      LONG in = 0, index = -1, outs = 0;
      ASSERT_HR(S_OK, track->TrackChannelsGet(&in, &index, &outs));
      EXPECT_EQ(c.split ? 2 : 6, in);
      EXPECT_EQ(c.perTrack > 0 ? c.perTrack : in, outs);
      EXPECT_EQ(0, index);
    }
  }
}

// The configuration keeps the tracks with their output channels (count and order) and the
// channels per track; a rebuild after the load gives every track the channels per track again.
TEST_F(TracksObject, ConfigurationKeepsEachTracksOutputAndDropsUnsetChannelsPerTrack) {
  constexpr LONG kPairs = 0x2 | 0x8 | 0x20;
  ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackSet(1));
  Run(Frame(6, kPairs));
  CComPtr<IVxAudioTrack> second;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(1, &second));
  ASSERT_HR(S_OK, second->TrackChannelsSet(2));
  ASSERT_HR(S_OK, second->TrackChannelOrderSet(0, 1, 0));
  Mode(2, eVxAT_Disabled);
  const std::vector<int> laidOut{3000, 4000, 3000};
  CComPtr<IQvFrame> frame = Frame(6, kPairs);
  Run(frame);
  ASSERT_EQ(laidOut, Firsts(frame));
  XMLNodePtr node = XMLParse::XMLNodeNew(u"audio_tracks");
  m_object->TracksSave_I(node.Peek());
  EXPECT_EQ(1, XMLParse::PropsIntGet(node, u"channels_per_track", 0));
  EXPECT_EQ(6, XMLParse::PropsIntGet(node, u"channels", 0));
  EXPECT_EQ(3, node.Peek()->ChildCountVisible());

  SetUp();
  m_object->TracksLoad_I(node.Peek());
  EXPECT_EQ(3, m_object->TracksCount());
  LONG perTrack = 0;
  ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackGet(&perTrack));
  EXPECT_EQ(1, perTrack);
  frame = Frame(6, kPairs);
  Run(frame);
  EXPECT_EQ(laidOut, Firsts(frame)) << "the second track's two swapped channels";
  // New split bits rebuild the list: one channel a track again.
  frame = Frame(6, 0x2 | 0x20);
  Run(frame);
  EXPECT_EQ((std::vector<int>{3000, 18000}), Firsts(frame));

  // Saved without channels per track the attribute goes.
  SetUp();
  Run(Frame(4, 0x2 | 0x8));
  m_object->TracksSave_I(node.Peek());
  EXPECT_FALSE(XMLParse::PropsAttrHas(node, u"channels_per_track"));
  CComBSTR split;
  XMLParse::PropsGetStr(node, u"track_split", split);
  EXPECT_EQ(u"1, 3", std::u16string(split.m_str));
}

}  // namespace

namespace {

TEST_F(TracksObject, ObjectDynamicsWorkOnTheCollectedChannels) {
  m_object->m_audio = XMLParse::XMLNodeNew(u"audio");
  const INT on = 1;
  const double threshold = -60.0, ratio = 20.0;
  XMLParse::PropsIntSet(m_object->m_audio, u"compressor::enabled", &on, true, false);
  XMLParse::PropsDoubleSet(m_object->m_audio, u"compressor::threshold_db", &threshold, true, false);
  XMLParse::PropsDoubleSet(m_object->m_audio, u"compressor::ratio", &ratio, true, false);
  std::vector<int> last;
  for (int i = 0; i < 20; ++i) {
    CComPtr<IQvFrame> frame = Frame(2);
    Run(frame);
    const std::vector<BYTE> audio = FrameAudio(frame);
    const auto* s = reinterpret_cast<const int16_t*>(audio.data());
    last = {s[audio.size() / 2 - 2], s[audio.size() / 2 - 1]};
  }
  ASSERT_EQ(2u, last.size());
  EXPECT_LT(last[0], 1000);
  EXPECT_LT(last[1], 2000);
  EXPECT_GT(last[0], 0);
}

}  // namespace

namespace {

using corvane::test::Narrow;

// Six channels in three stereo tracks: 1000 to 6000 in channels 0 to 5.
class TrackList : public TracksObject {
 protected:
  static constexpr LONG kSplit = 0x2 | 0x8 | 0x20;
  void SetUp() override {
    TracksObject::SetUp();
    Run(Frame(6, kSplit));
    ASSERT_EQ(3, m_object->TracksCount());
  }
  std::vector<int> Out(VX_AUD_PROPS* props = nullptr) {
    CComPtr<IQvFrame> frame = Frame(6, kSplit);
    const VX_AUD_PROPS out = Run(frame);
    if (props) *props = out;
    return Firsts(frame);
  }
  static std::vector<LONG> Inputs(IVxAudioTrack* track, LONG* outputIndex = nullptr) {
    LONG in = 0, index = 0, outs = 0;
    EXPECT_HR(S_OK, track->TrackChannelsGet(&in, &index, &outs));
    if (outputIndex) *outputIndex = index;
    return {in, outs};
  }
};

TEST_F(TrackList, AnAddedTrackIsOffUntilSwitchedOnThenTheFrameCarriesIt) {
  CComPtr<IVxAudioTrack> added;
  ASSERT_HR(S_OK, m_object->AudioTrackAdd(1, CComBSTR(u"1"), &added));  // of track 1 (channels 2, 3): channel 3
  LONG count = 0;
  ASSERT_HR(S_OK, m_object->AudioTracksGetCount(&count));
  EXPECT_EQ(4, count);
  CComPtr<IVxAudioTrack> got;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(3, &got));
  EXPECT_TRUE(got.IsEqualObject(added));
  LONG isVirtual = 0, source = -2;
  CComBSTR channels;
  EXPECT_HR(S_OK, added->TrackIsVirtual(&isVirtual, &source, &channels));
  EXPECT_EQ(1, source);
  EXPECT_EQ(u"1", std::u16string(channels.m_str));
  eVxAudioTrackMode mode = eVxAT_Enabled;
  added->TrackModeGet(&mode, nullptr, nullptr);
  EXPECT_EQ(eVxAT_Disabled, mode);
  LONG index = 0;
  EXPECT_EQ((std::vector<LONG>{1, 1}), Inputs(added, &index));
  EXPECT_EQ(-1, index);  // no output while off
  EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000}), Out());

  ASSERT_HR(S_OK, added->TrackModeSet(eVxAT_Enabled, -1, 0));
  Inputs(added, &index);
  EXPECT_EQ(6, index);
  VX_AUD_PROPS props{};
  EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000, 4000}), Out(&props));
  EXPECT_EQ(kSplit | 0x40, props.nTrackSplitBits);

  // Moved to the front, its channel leads the frame.
  ASSERT_HR(S_OK, added->TrackOrderSet(0));
  LONG order = -1;
  ASSERT_HR(S_OK, added->TrackOrderGet(&order));
  EXPECT_EQ(0, order);
  Inputs(added, &index);
  EXPECT_EQ(0, index);
  EXPECT_EQ((std::vector<int>{4000, 1000, 2000, 3000, 4000, 5000, 6000}), Out(&props));
  EXPECT_EQ(0x1 | 0x4 | 0x10 | 0x40, props.nTrackSplitBits);

  // Removed, it lets go of its owner and the frame is as before.
  EXPECT_HR(E_INVALIDARG, m_object->AudioTrackRemove(1));  // a regular track
  EXPECT_HR(static_cast<HRESULT>(0x80070585), m_object->AudioTrackRemove(4));
  EXPECT_HR(static_cast<HRESULT>(0x80070585), m_object->AudioTrackRemove(-1));
  ASSERT_HR(S_OK, m_object->AudioTrackRemove(0));
  EXPECT_EQ(3, m_object->TracksCount());
  EXPECT_HR(E_NOINTERFACE, added->TrackGainSet(0, -6, 0));
  EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000}), Out());
}

TEST_F(TrackList, AddedTracksTakeTheChannelsTheirSourceAndListName) {
  struct Case {
    LONG source;
    const char16_t* channels;
    HRESULT hr;
    std::vector<int> firsts;  // the frame's channels once the track is on
  } cases[] = {
      {-1, u"", S_OK, {1000, 2000, 3000, 4000, 5000, 6000, 1000, 2000, 3000, 4000, 5000, 6000}},
      {-1, u"5 0", S_OK, {1000, 2000, 3000, 4000, 5000, 6000, 6000, 1000}},
      {0, nullptr, S_OK, {1000, 2000, 3000, 4000, 5000, 6000, 1000, 2000}},
      {2, u"1,0", S_OK, {1000, 2000, 3000, 4000, 5000, 6000, 6000, 5000}},
      {3, u"", static_cast<HRESULT>(0x80070585), {}},
      {3, u"0", E_INVALIDARG, {}},  // track 3 is the virtual one added first
  };
  CComPtr<IVxAudioTrack> first;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " " << Narrow(c.channels ? c.channels : u"(null)"));
    SetUp();
    if (c.hr == E_INVALIDARG) {
      ASSERT_HR(S_OK, m_object->AudioTrackAdd(-1, nullptr, &first));
    }
    CComPtr<IVxAudioTrack> added;
    ASSERT_HR(c.hr, m_object->AudioTrackAdd(c.source, c.channels ? CComBSTR(c.channels) : CComBSTR(), &added));
    if (FAILED(c.hr)) {
      EXPECT_FALSE(added);
      EXPECT_EQ(c.hr == E_INVALIDARG ? 4 : 3, m_object->TracksCount());
      continue;
    }
    ASSERT_HR(S_OK, added->TrackModeSet(eVxAT_Enabled, -1, 0));
    EXPECT_EQ(c.firsts, Out());
  }
  EXPECT_HR(E_POINTER, m_object->AudioTrackAdd(-1, nullptr, nullptr));

  // The listed channels and those laid out stay within 128: 6 are out, so 121 more fit.
  for (int listed : {122, 121}) {
    SetUp();
    std::u16string list;
    for (int i = 0; i < listed; ++i) list += u"0,";
    CComPtr<IVxAudioTrack> added;
    EXPECT_HR(listed == 122 ? static_cast<HRESULT>(0x8007007A) : S_OK,
              m_object->AudioTrackAdd(-1, CComBSTR(list.c_str()), &added))
        << listed;
  }
}

TEST_F(TrackList, AddedTracksStayBehindTheRegularOnesThroughRebuildsAndTheConfiguration) {
  CComPtr<IVxAudioTrack> added;
  ASSERT_HR(S_OK, m_object->AudioTrackAdd(2, CComBSTR(u"0"), &added));  // channel 4
  ASSERT_HR(S_OK, added->TrackModeSet(eVxAT_Enabled, -1, 0));
  // Two more regular tracks: the added one follows them and still takes the first of track 2.
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(5));
  ASSERT_EQ(6, m_object->TracksCount());
  CComPtr<IVxAudioTrack> last;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(5, &last));
  EXPECT_TRUE(last.IsEqualObject(added));
  EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000, 5000}), Out());
  // One channel a track: the stereo tracks fold to mono, the added one keeps its one channel.
  ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackSet(1));
  LONG perTrack = 0;
  ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackGet(&perTrack));
  EXPECT_EQ(1, perTrack);
  EXPECT_EQ(6, m_object->TracksCount());
  const std::vector<int> mono{3000, 7000, 11000, 5000};
  EXPECT_EQ(mono, Out());

  XMLNodePtr node = XMLParse::XMLNodeNew(u"audio_tracks");
  m_object->TracksSave_I(node.Peek());
  // The requested count is the object's own (its default tracks), not the configuration's.
  TracksObject::SetUp();
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(5));
  m_object->TracksLoad_I(node.Peek());
  ASSERT_EQ(6, m_object->TracksCount());
  CComPtr<IVxAudioTrack> loaded;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(5, &loaded));
  LONG source = -1;
  EXPECT_HR(S_OK, loaded->TrackIsVirtual(nullptr, &source, nullptr));
  EXPECT_EQ(2, source);
  EXPECT_EQ(mono, Out());
}

TEST_F(TrackList, ASplitStringFixesTheTracksAgainstTheIncomingSplit) {
  ASSERT_HR(S_OK, m_object->AudioSplitStringSet(CComBSTR(u"2, 5")));
  EXPECT_EQ(2, m_object->TracksCount());
  CComBSTR split;
  ASSERT_HR(S_OK, m_object->AudioSplitStringGet(&split));
  EXPECT_EQ(u"2, 5", std::u16string(split.m_str));
  VX_AUD_PROPS props{};
  Out(&props);  // frames that bring their own split bits do not change it
  EXPECT_EQ(0x4 | 0x20, props.nTrackSplitBits);
  EXPECT_EQ(2, m_object->TracksCount());
  CComPtr<IVxAudioTrack> second;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(1, &second));
  EXPECT_EQ((std::vector<LONG>{3, 3}), Inputs(second));

  // An empty split lets the frames' split bits in again.
  ASSERT_HR(S_OK, m_object->AudioSplitStringSet(CComBSTR(u"")));
  Out(&props);
  EXPECT_EQ(kSplit, props.nTrackSplitBits);
  EXPECT_EQ(3, m_object->TracksCount());
  EXPECT_HR(E_POINTER, m_object->AudioSplitStringGet(nullptr));
}

}  // namespace

namespace {

using corvane::test::audio::FrameAudio;

class TrackLayout : public TrackList {};

TEST_F(TrackLayout, RegularTracksAreNamedByTheirNumberFromZero) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"audio_tracks");
  m_object->TracksSave_I(node.Peek());
  std::vector<std::u16string> names;
  for (int i = 0;; ++i) {
    XMLNodePtr child;
    if (!node.Peek()->ChildGetByIndex(i, child, XMLParse::g_aHiddenNames) || child.IsEmpty()) break;
    CComBSTR desc;
    XMLParse::PropsGetStr(child, u"desc", desc);
    names.push_back(desc.m_str ? desc.m_str : u"");
  }
  EXPECT_EQ((std::vector<std::u16string>{u"Track 0", u"Track 1", u"Track 2"}), names);
}

TEST_F(TrackLayout, AFrameLeavesWithTheChannelsOfTheTracksThatAreOnSampleForSample) {
  Mode(1, eVxAT_Disabled);
  CComPtr<IQvFrame> frame = Frame(6, kSplit);
  const VX_AUD_PROPS out = Run(frame);
  ASSERT_EQ(4, out.nChannels);
  const std::vector<BYTE> audio = FrameAudio(frame);
  ASSERT_EQ(static_cast<size_t>(kSamples) * 4 * 2, audio.size());
  const SHORT expect[4] = {1000, 2000, 5000, 6000};
  for (LONG i = 0; i < kSamples; ++i)
    for (int c = 0; c < 4; ++c) {
      SHORT v = 0;
      std::memcpy(&v, &audio[(static_cast<size_t>(i) * 4 + c) * 2], 2);
      ASSERT_EQ(expect[c], v) << "sample " << i << " channel " << c;
    }
}

// Three stereo tracks and 62 added stereo ones: the 65th switched on does not fit in 128 channels
// and is switched off again.
TEST_F(TrackList, ATrackThatDoesNotFitIn128ChannelsIsSwitchedOff) {
  std::vector<CComPtr<IVxAudioTrack>> added(62);
  for (auto& track : added) ASSERT_HR(S_OK, m_object->AudioTrackAdd(-1, CComBSTR(u"0 1"), &track));
  for (auto& track : added) ASSERT_HR(S_OK, track->TrackModeSet(eVxAT_Enabled, -1, 0));
  eVxAudioTrackMode mode = eVxAT_Enabled;
  added[60]->TrackModeGet(&mode, nullptr, nullptr);
  EXPECT_EQ(eVxAT_Enabled, mode) << "the 64th";
  added[61]->TrackModeGet(&mode, nullptr, nullptr);
  EXPECT_EQ(eVxAT_Disabled, mode) << "the 65th";
  LONG in = 0, index = 0, outs = 0;
  added[61]->TrackChannelsGet(&in, &index, &outs);
  EXPECT_EQ(-1, index);
  added[60]->TrackChannelsGet(&in, &index, &outs);
  EXPECT_EQ(126, index);
  VX_AUD_PROPS props{};
  Out(&props);
  EXPECT_EQ(128, props.nChannels);
}

// What a track's own channel count asks stays through mode changes and added tracks, and goes
// with the next rebuild of the list, which gives every track the channels per track again.
TEST_F(TrackList, ATracksOwnChannelCountStaysUntilTheListIsRebuilt) {
  CComPtr<IVxAudioTrack> first;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(0, &first));
  ASSERT_HR(S_OK, first->TrackChannelsSet(1));
  const std::vector<int> folded{3000, 3000, 4000, 5000, 6000};
  EXPECT_EQ(folded, Out());
  Mode(1, eVxAT_Exclusive);
  Mode(1, eVxAT_Enabled);
  EXPECT_EQ(folded, Out());
  CComPtr<IVxAudioTrack> added;
  ASSERT_HR(S_OK, m_object->AudioTrackAdd(2, nullptr, &added));
  ASSERT_HR(S_OK, added->TrackModeSet(eVxAT_Enabled, -1, 0));
  EXPECT_EQ((std::vector<int>{3000, 3000, 4000, 5000, 6000, 5000, 6000}), Out());
  ASSERT_HR(S_OK, m_object->AudioTrackRemove(3));
  EXPECT_EQ(folded, Out());
  // A rebuild: every track gives what it takes in again.
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(3));
  EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000}), Out());
}

// A track added gives the channels per track, folding what it takes in.
TEST_F(TrackList, AnAddedTrackGivesTheChannelsPerTrack) {
  ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackSet(1));
  CComPtr<IVxAudioTrack> added;
  ASSERT_HR(S_OK, m_object->AudioTrackAdd(-1, nullptr, &added));  // all six channels
  ASSERT_HR(S_OK, added->TrackModeSet(eVxAT_Enabled, -1, 0));
  LONG in = 0, index = 0, outs = 0;
  ASSERT_HR(S_OK, added->TrackChannelsGet(&in, &index, &outs));
  EXPECT_EQ((std::vector<LONG>{6, 3, 1}), (std::vector<LONG>{in, index, outs}));
  VX_AUD_PROPS props{};
  EXPECT_EQ((std::vector<int>{3000, 7000, 11000, 21000}), Out(&props));
  EXPECT_EQ(0x1 | 0x2 | 0x4 | 0x8, props.nTrackSplitBits);
}

}  // namespace

// A smaller requested count than the split gives keeps the split's tracks; below what was asked
// before, the extra regular tracks go and an added track stays behind the regular ones.
TEST_F(TrackList, ASmallerRequestedCountDropsOnlyTheExtraRegularTracks) {
  CComPtr<IVxAudioTrack> added;
  ASSERT_HR(S_OK, m_object->AudioTrackAdd(1, CComBSTR(u"1"), &added));  // channel 3
  ASSERT_HR(S_OK, added->TrackModeSet(eVxAT_Enabled, -1, 0));
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(5));
  ASSERT_EQ(6, m_object->TracksCount());
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(2));  // below the three of the split
  ASSERT_EQ(4, m_object->TracksCount());
  CComPtr<IVxAudioTrack> last;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(3, &last));
  EXPECT_TRUE(last.IsEqualObject(added));
  LONG source = -1;
  EXPECT_HR(S_OK, added->TrackIsVirtual(nullptr, &source, nullptr));
  EXPECT_EQ(1, source);
  EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000, 4000}), Out());
}

// An added track on a regular track past the channel groups takes no channels, with or without a
// list of them, now and after a rebuild.
TEST_F(TrackList, AnAddedTrackOnATrackPastTheGroupsTakesNothing) {
  ASSERT_HR(S_OK, m_object->AudioTracksSetCount(4));
  for (const char16_t* channels : {u"", u"1"}) {
    CComPtr<IVxAudioTrack> added;
    ASSERT_HR(S_OK, m_object->AudioTrackAdd(3, CComBSTR(channels), &added));
    ASSERT_HR(S_OK, added->TrackModeSet(eVxAT_Enabled, -1, 0));
    EXPECT_EQ((std::vector<LONG>{0, 0}), Inputs(added)) << Narrow(channels);
    ASSERT_HR(S_OK, m_object->AudioChannelsPerTrackSet(0));
    EXPECT_EQ((std::vector<LONG>{0, 0}), Inputs(added)) << "rebuilt " << Narrow(channels);
    EXPECT_EQ((std::vector<int>{1000, 2000, 3000, 4000, 5000, 6000}), Out());
    ASSERT_HR(S_OK, m_object->AudioTrackRemove(4));
  }
}

// An exclusive track alone gives the output; set back to enabled, the layout of every enabled
// track returns, each at its place.
TEST_F(TrackList, AnExclusiveTrackSetBackToEnabledRestoresTheLayout) {
  const std::vector<int> all{1000, 2000, 3000, 4000, 5000, 6000};
  ASSERT_EQ(all, Out());
  Mode(2, eVxAT_Exclusive);
  VX_AUD_PROPS props{};
  EXPECT_EQ((std::vector<int>{5000, 6000}), Out(&props));
  EXPECT_EQ(2, props.nChannels);
  CComPtr<IVxAudioTrack> first;
  ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(0, &first));
  LONG index = 0;
  Inputs(first, &index);
  EXPECT_EQ(-1, index);
  Mode(2, eVxAT_Enabled);
  EXPECT_EQ(all, Out(&props));
  EXPECT_EQ(6, props.nChannels);
  EXPECT_EQ(kSplit, props.nTrackSplitBits);
  for (LONG track = 0; track < 3; ++track) {
    CComPtr<IVxAudioTrack> t;
    ASSERT_HR(S_OK, m_object->AudioTrackGetByIndex(track, &t));
    Inputs(t, &index);
    EXPECT_EQ(2 * track, index) << "track " << track;
  }
}
