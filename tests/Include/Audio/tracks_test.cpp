/*
 * Drives a single CCoVxTrack with no media object around it. Interleaved 16-bit blocks with a
 * different constant in every channel go in through Process, and the first sample of each output
 * plane is read back, so a wrong selection, order, fold or gain shows up as a wrong number. The
 * track's mode and channel-count setters reach its state by way of its owner, and the small owner
 * here answers them by writing straight back into the track. The fixture joins the two before each
 * test and parts them afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Audio/VxAudio.h"
#include "XML/XMLProps.h"

namespace {

// The owner's side as a test sees it: stores what a track asks through it.
class TestOwner : public AutoObjBase<TestOwner, IVxAudio_I> {
 public:
  // The gain arrives in dB and is stored as a linear factor: -6 dB becomes 10^(-0.3), about 0.501.
  // TrackModeGet gives dB again, so both directions have to use the 20 log10 scale.
  STDMETHOD(TrackModeSet)(IVxAudioTrack* track, eVxAudioTrackMode mode, LONG addTo, DOUBLE addGainDb) override {
    static_cast<CCoVxTrack*>(track)->ModeStore(mode, addTo, std::pow(10.0, addGainDb / 20.0));
    return S_OK;
  }
  STDMETHOD(TrackChannelsSet)(IVxAudioTrack* track, LONG count) override {
    static_cast<CCoVxTrack*>(track)->OutputChannelsSet(count);
    return S_OK;
  }
  // Order calls succeed without effect, and TrackOrderGet leaves its output argument unwritten.
  STDMETHOD(TrackOrderSet)(IVxAudioTrack*, LONG) override { return S_OK; }
  STDMETHOD(TrackOrderGet)(IVxAudioTrack*, LONG*) override { return S_OK; }
};

// A 16-bit block whose channel c carries the constant 1000 x (c + 1).
std::vector<int16_t> Block(int channels, int samples) {
  std::vector<int16_t> b(static_cast<size_t>(channels) * samples);
  // The constants fit 16 bits up to 32 channels (32000); a 33rd would need 33000.
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c) b[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(1000 * (c + 1));
  return b;
}

class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attach adds no reference of its own; the AddRef that follows takes the fixture's.
    owner.Attach(new TestOwner);
    owner.p->AddRef();
    ASSERT_EQ(CCoVxTrack::CreateInstance(owner, &track), S_OK);
  }
  // Detaching must be repeatable: ModesMixingAndDetach has already detached the track when this
  // runs.
  void TearDown() override {
    track->OwnerDetach();
    track->Release();
  }
  // Loads a 6-channel block of 480 samples and returns the first sample of every output plane.
  std::vector<int> Run(int channels = 6, int samples = 480) {
    const VX_AUD_PROPS fmt{channels, 48000, 16, 0};
    const auto block = Block(channels, samples);
    // False means that the track took the block; a disabled track returns true. The length is in
    // bytes, 6 x 480 x 2 = 5760 for the default block, and the last argument, false, leaves the
    // output levels on.
    EXPECT_FALSE(track->Process(&fmt, reinterpret_cast<const BYTE*>(block.data()),
                                static_cast<LONG>(block.size() * 2), false));
    std::vector<int> firsts;
    VxTrackChannels* store = track->ChannelsGet();
    for (int c = 0; store && c < store->ChannelsGet(); ++c)
      firsts.push_back(reinterpret_cast<int16_t*>(track->ChannelPtrGet(c))[0]);
    return firsts;
  }

  CComPtr<TestOwner> owner;
  CCoVxTrack* track = nullptr;
};

TEST_F(TrackTest, ChannelSelectionAndOrder) {
  const int list[] = {2, 3};
  track->InputChannelsSet(0, 2, list);
  EXPECT_EQ(Run(), (std::vector<int>{3000, 4000}));
  // The order names the track's own planes, not the frame's channels: plane 0 is input channel 2
  // and plane 1 is input channel 3.
  track->OrderSet({1, 0});
  EXPECT_EQ(Run(), (std::vector<int>{4000, 3000}));
  track->OrderSet({0, 0});
  EXPECT_EQ(Run(), (std::vector<int>{3000, 3000}));
  // A plane named twice is gained once for each output, never twice over.
  track->TrackGainSet(-1, -6.0206, 0);
  // -6.0206 dB is a factor of 0.5, so 3000 becomes 1500. Gaining the shared plane once per output
  // would leave 750.
  EXPECT_EQ(Run(), (std::vector<int>{1500, 1500}));
  track->TrackGainSet(-1, 0, 0);
  LONG position = -1;
  track->OrderSet({1, 0});
  EXPECT_EQ(track->TrackChannelOrderGet(0, 0, &position), S_OK);
  EXPECT_EQ(position, 1);
  // Putting plane 0 at position 0 turns {1, 0} into {0, 1}: plane 1 moves aside. Overwriting
  // position 0 alone would give {0, 0}.
  EXPECT_EQ(track->TrackChannelOrderSet(0, 0, 0), S_OK);
  EXPECT_EQ(track->OrderGet(), (std::vector<int>{0, 1}));
  EXPECT_EQ(track->TrackChannelOrderSet(0, 5, 0), static_cast<HRESULT>(0x80070585));
  EXPECT_EQ(track->TrackChannelOrderSet(0, 0, 2), E_INVALIDARG);
  EXPECT_EQ(track->TrackChannelOrderSet(1, 0, 0), E_NOTIMPL);
  EXPECT_EQ(track->FirstInputChannelGet(), 2);
}

// A track holds at most 128 channels: a larger output count is refused and the track keeps its
// own (a count from a document once filled the output order a channel at a time, quadratically).
TEST_F(TrackTest, AnOutputCountPastTheStoreIsRefused) {
  track->InputChannelsSet(0, 2);
  track->OutputChannelsSet(128);
  // 128 is the last count accepted, even with only two channels coming in, and the order grows to
  // the same length.
  EXPECT_EQ(128, track->OutputChannelsCountGet());
  EXPECT_EQ(128u, track->OrderGet().size());
  track->OutputChannelsSet(2);
  for (int refused : {129, 2147483647}) {
    track->OutputChannelsSet(refused);
    EXPECT_EQ(2, track->OutputChannelsCountGet()) << refused;
    EXPECT_EQ((std::vector<int>{0, 1}), track->OrderGet()) << refused;
  }
}

TEST_F(TrackTest, FoldsAndDoubles) {
  track->InputChannelsSet(0, 6);
  // This goes through the owner, whose TrackChannelsSet calls OutputChannelsSet on the track.
  ASSERT_EQ(track->TrackChannelsSet(2), S_OK);
  // L + C + LFE + Ls, R + C + LFE + Rs.
  EXPECT_EQ(Run(), (std::vector<int>{1000 + 3000 + 4000 + 5000, 2000 + 3000 + 4000 + 6000}));
  LONG in = 0, index = -1, out = 0;
  track->TrackChannelsGet(&in, &index, &out);
  EXPECT_EQ(in, 6);
  EXPECT_EQ(out, 2);

  track->OutputChannelsSet(0);
  const int mono[] = {1};
  track->InputChannelsSet(0, 1, mono);
  track->OutputChannelsSet(2);
  EXPECT_EQ(Run(), (std::vector<int>{2000, 2000}));
  // Folding saturates.
  track->OutputChannelsSet(0);
  track->InputChannelsSet(0, 6);
  track->OutputChannelsSet(1);
  const VX_AUD_PROPS fmt{6, 48000, 16, 0};
  std::vector<int16_t> loud(6 * 10, 30000);
  track->Process(&fmt, reinterpret_cast<const BYTE*>(loud.data()), static_cast<LONG>(loud.size() * 2), false);
  // Six channels of 30000 add up to 180000, which is held at 32767; cut to 16 bits it would wrap
  // to -16608.
  EXPECT_EQ(reinterpret_cast<int16_t*>(track->ChannelPtrGet(0))[0], 32767);
}

TEST_F(TrackTest, GainRampAndMute) {
  track->InputChannelsSet(0, 2);
  ASSERT_EQ(track->TrackGainSet(0, -6.0, 0.5), S_OK);
  // 24000 samples of ramp in blocks of 4800: the gain falls block by block, then stays.
  std::vector<int> seen;
  for (int b = 0; b < 6; ++b) seen.push_back(Run(2, 4800)[0]);
  const double end = 1000 * std::pow(10.0, -6.0 / 20.0);
  EXPECT_NEAR(seen[0], 1000, 1);
  EXPECT_LT(seen[2], seen[1]);
  // 16-bit planes take the gain in steps of 1/256: 0.501 applies as 128/256.
  EXPECT_NEAR(seen[5], end, 2);
  EXPECT_NEAR(Run(2, 4800)[0], end, 2);
  double db = 0;
  track->TrackGainGet(0, &db);
  // The getter reports the gain as it was set, not the step applied to the samples: 128/256 would
  // read back as about -6.02 dB and miss this tolerance.
  EXPECT_NEAR(db, -6.0, 1e-9);
  EXPECT_EQ(Run(2, 4800)[1], 2000);  // the other channel untouched

  EXPECT_EQ(track->TrackMuteSet(-1, 1, 0), S_OK);
  // Muting what is already muted changes nothing and is reported as S_FALSE.
  EXPECT_EQ(track->TrackMuteSet(-1, 1, 0), S_FALSE);
  EXPECT_EQ(Run(2, 480), (std::vector<int>{0, 0}));
  // A gain change on a muted channel only changes what unmuting restores.
  track->TrackGainSet(1, -20.0, 0);
  EXPECT_EQ(Run(2, 480)[1], 0);
  EXPECT_EQ(track->TrackMuteSet(1, 0, 0), S_OK);
  // A factor of 0.1 is 25.6 steps of 1/256, rounded to 26, so the sample is 203 and not 200.
  EXPECT_EQ(Run(2, 480)[1], 2000 * 26 / 256);  // -20 dB as 26/256
  LONG muted = 0;
  track->TrackMuteGet(0, &muted);
  EXPECT_EQ(muted, 1);
  EXPECT_EQ(track->TrackMuteGet(200, &muted), E_INVALIDARG);
  EXPECT_EQ(track->TrackGainSet(128, 0, 0), static_cast<HRESULT>(0x80070585));
}

TEST_F(TrackTest, LevelsBeforeAndAfter) {
  track->InputChannelsSet(0, 2);
  track->TrackGainSet(0, -6.0, 0);
  Run(2, 4800);
  VX_AUDIO_TRACK_LOUDNESS in{}, out{};
  ASSERT_EQ(track->TrackLoudnessGet(&in, &out), S_OK);
  EXPECT_EQ(in.nValidChannels, 2);
  // A constant of 1000: RMS 10 log10(2 x 1000^2 / 32767^2).
  const double rms = 10 * std::log10(2.0 * 1000 * 1000 / (32767.0 * 32767.0));
  // The factor 2 puts a full-scale sine at 0 dB; the constant 1000 comes to about -27.3 dB.
  EXPECT_NEAR(in.arrRMS[0], rms, 0.01);
  // Input levels are taken before the gain and output levels after it. The 0.05 tolerance covers
  // the applied step of 128/256, which is -6.02 dB.
  EXPECT_NEAR(out.arrRMS[0], rms - 6.0, 0.05);
  EXPECT_FLOAT_EQ(out.arrRMS[1], in.arrRMS[1]);
  // Levels switched off read -100 on the output side.
  const VX_AUD_PROPS fmt{2, 48000, 16, 0};
  const auto block = Block(2, 480);
  track->Process(&fmt, reinterpret_cast<const BYTE*>(block.data()), static_cast<LONG>(block.size() * 2), true);
  track->TrackLoudnessGet(&in, &out);
  EXPECT_FLOAT_EQ(out.arrRMS[0], -100.0f);
  EXPECT_GT(in.arrRMS[0], -100.0f);
}

TEST_F(TrackTest, ModesMixingAndDetach) {
  EXPECT_EQ(track->TrackModeSet(eVxAT_Disabled_AddTo, 0, -6.0), S_OK);
  eVxAudioTrackMode mode = eVxAT_Enabled;
  LONG addTo = -1;
  double gainDb = 0;
  track->TrackModeGet(&mode, &addTo, &gainDb);
  EXPECT_EQ(mode, eVxAT_Disabled_AddTo);
  EXPECT_EQ(addTo, 0);
  EXPECT_NEAR(gainDb, -6.0, 1e-9);
  LONG isVirtual = 1;
  EXPECT_EQ(track->TrackIsVirtual(&isVirtual, nullptr, nullptr), S_FALSE);

  // Mixing another track's channels in, scaled by the add gain.
  CCoVxTrack* other = nullptr;
  ASSERT_EQ(CCoVxTrack::CreateInstance(owner, &other), S_OK);
  other->InputChannelsSet(0, 2);
  track->InputChannelsSet(0, 2);
  track->ModeStore(eVxAT_Enabled, -1, 1.0);
  const VX_AUD_PROPS fmt{2, 48000, 16, 0};
  const auto block = Block(2, 480);
  other->Process(&fmt, reinterpret_cast<const BYTE*>(block.data()), static_cast<LONG>(block.size() * 2), false);
  Run(2, 480);
  // Both tracks must have processed a block first, because mixing adds to the planes already
  // collected: 1000 + 0.5 x 1000 = 1500.
  track->MixInto(*other->ChannelsGet(), 0.5);
  EXPECT_EQ(reinterpret_cast<int16_t*>(track->ChannelPtrGet(0))[0], 1500);
  track->OutputRemeasure();
  // TearDown only handles the fixture's track, so this second one is detached and released here.
  other->OwnerDetach();
  other->Release();

  // A disabled track takes nothing.
  track->ModeStore(eVxAT_Disabled, -1, 1.0);
  EXPECT_TRUE(track->Process(&fmt, reinterpret_cast<const BYTE*>(block.data()), static_cast<LONG>(block.size() * 2), false));

  track->OwnerDetach();
  EXPECT_EQ(track->TrackGainSet(0, -6, 0), E_NOINTERFACE);
  // Without an owner the answer is E_NOINTERFACE even when both pointers are null.
  EXPECT_EQ(track->TrackLoudnessGet(nullptr, nullptr), E_NOINTERFACE);
}

TEST_F(TrackTest, SettingsRoundTrip) {
  XMLNodePtr node = XMLParse::XMLNodeNew(u"track");
  XMLParse::PropsStringSet(node, u"mode", u"Mix-Exclusive", true, false);
  XMLParse::PropsStringSet(node, u"input_channels", u"2,3,4", true, false);
  // Lists are read with spaces or commas between the numbers and saved with commas.
  XMLParse::PropsStringSet(node, u"output_channels", u"2 1 0", true, false);
  XMLParse::PropsStringSet(node, u"gain", u"-6,0,-3.5", true, false);
  // Two values for three channels: the third counts as not muted and is saved as 0.
  XMLParse::PropsStringSet(node, u"mute", u"0,1", true, false);
  XMLParse::PropsStringSet(node, u"virtual_track_channels", u"0,1", true, false);
  XMLParse::PropsStringSet(node, u"virtual_track_source", u"1", true, false);
  track->SettingsLoad(node.Peek(), 3);
  eVxAudioTrackMode mode = eVxAT_Enabled;
  track->TrackModeGet(&mode, nullptr, nullptr);
  EXPECT_EQ(mode, eVxAT_Mix_Exclusive);
  double db = 0;
  track->TrackGainGet(2, &db);
  EXPECT_NEAR(db, -3.5, 1e-9);
  LONG muted = 0;
  track->TrackMuteGet(1, &muted);
  EXPECT_EQ(muted, 1);
  LONG isVirtual = 0, source = 0;
  CComBSTR channels;
  EXPECT_EQ(track->TrackIsVirtual(&isVirtual, &source, &channels), S_OK);
  EXPECT_EQ(source, 1);
  EXPECT_EQ(std::u16string(channels), u"0,1");

  XMLNodePtr saved = XMLParse::XMLNodeNew(u"track");
  track->SettingsSave(saved.Peek());
  auto text = [&](LPCWSTR key) {
    CComBSTR value;
    XMLParse::PropsGetStr(saved, key, value);
    return std::u16string(value ? static_cast<LPCWSTR>(value) : u"");
  };
  EXPECT_EQ(text(u"mode"), u"mix-exclusive");
  EXPECT_EQ(text(u"input_channels"), u"2,3,4");
  EXPECT_EQ(text(u"output_channels"), u"2,1,0");
  EXPECT_EQ(text(u"gain"), u"-6,0,-3.5");
  EXPECT_EQ(text(u"mute"), u"0,1,0");
  EXPECT_EQ(text(u"desc"), u"Track 3");
  EXPECT_EQ(text(u"virtual_track_channels"), u"0,1");

  // Loading what was saved gives the same track.
  CCoVxTrack* copy = nullptr;
  ASSERT_EQ(CCoVxTrack::CreateInstance(owner, &copy), S_OK);
  // The number 9 does not show in the result, because the saved description, "Track 3", takes
  // precedence over a name made from the number.
  copy->SettingsLoad(saved.Peek(), 9);
  XMLNodePtr again = XMLParse::XMLNodeNew(u"track");
  copy->SettingsSave(again.Peek());
  for (LPCWSTR key : {u"mode", u"input_channels", u"output_channels", u"gain", u"mute", u"desc"}) {
    CComBSTR a, b;
    XMLParse::PropsGetStr(saved, key, a);
    XMLParse::PropsGetStr(again, key, b);
    EXPECT_EQ(std::u16string(a), std::u16string(b));
  }
  copy->OwnerDetach();
  copy->Release();
}

}  // namespace
