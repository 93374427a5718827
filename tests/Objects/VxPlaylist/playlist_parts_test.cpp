// What the playlist's audio, converter and timecode parts take from its settings: the track
// layout of the defaults or the registry, the converter's frame-rate conversion mode, and list
// timecodes against the timecode offset.
#include <utility>
#include <vector>

#include "CoVxPlaylist.h"
#include "Helpers/VxTimecode.h"
#include "com/refcounted.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

// A list file whose seconds-based calls record what the timecode calls hand them.
class FakeListFile : public CRefCounted<FakeListFile, IVxFileImpl_TC<FakeListFile>> {
 public:
  // The getters answer these values and the setters only record, so a timecode call can be judged
  // by the seconds it passed on. With the in and out points apart at 10 and 20, a point that was
  // kept shows which one it was.
  double in = 10, out = 20, duration = 100, pos = 2;
  std::vector<std::pair<double, double>> points, seeks;
  double TCRateGet_I() { return 0; }  // none: 25 frames a second
  // Returns a preroll other than zero, so the second number of each recorded seek shows that
  // FilePosSetTC passed it along.
  double TCPrerollGet_I() { return 0.5; }
  STDMETHOD(FileInOutSet)(DOUBLE a, DOUBLE b) override {
    // Leaves in and out unchanged, so each FileInOutSetTC call in the test starts from 10 and 20
    // again, whatever the call before it set.
    points.emplace_back(a, b);
    return S_OK;
  }
  STDMETHOD(FileInOutGet)(DOUBLE* a, DOUBLE* b, DOUBLE* d) override {
    if (a) *a = in;
    if (b) *b = out;
    if (d) *d = duration;
    return S_OK;
  }
  STDMETHOD(FilePosSet)(DOUBLE p, DOUBLE preroll) override {
    seeks.emplace_back(p, preroll);
    return S_OK;
  }
  STDMETHOD(FilePosGet)(DOUBLE* p) override {
    *p = pos;
    return S_OK;
  }
};

// Leaves out the frame field, so it suits only timecodes that fall on whole seconds, as those
// compared below do.
LONG SecondsOf(const VX_TIMECODE& tc) { return tc.nHours * 3600 + tc.nMinutes * 60 + tc.nSeconds; }

class PlaylistPartsTest : public corvane::test::PrivateEnvTest {
 protected:
  static CComPtr<CCoVxPlaylist> Make() {
    CComObject<CCoVxPlaylist>* made = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    // Registry values have to be written before this call: the playlist takes its track layout and
    // conversion mode from them as it is made.
    EXPECT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
    return CComPtr<CCoVxPlaylist>(made);
  }
  static void SetText(LPCWSTR name, const std::u16string& text) {
    // REG_SZ data is sized in bytes with its terminator: "3" is one unit plus the null, two bytes
    // each, so 4 bytes. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxPlaylistRegistryKey, name, REG_SZ, text.c_str(),
                                             static_cast<DWORD>((text.size() + 1) * 2)));
  }
  static LONG Tracks(CCoVxPlaylist* playlist) {
    // Starts at -1 so that a count that was never written cannot pass for a real one.
    LONG count = -1;
    EXPECT_HR(S_OK, playlist->AudioTracksGetCount(&count));
    return count;
  }
};

TEST_F(PlaylistPartsTest, DefaultsGiveOneTrackAndConversionOnTheConverterThread) {
  CComPtr<CCoVxPlaylist> playlist = Make();
  EXPECT_EQ(1, Tracks(playlist));
  LONG perTrack = -1;
  playlist->AudioChannelsPerTrackGet(&perTrack);
  EXPECT_EQ(0, perTrack);
  EXPECT_EQ(eVxAM_Thread, playlist->ActiveModeGet());
  CComBSTR compressor;
  BYTE found = 0;
  // Only the found flag is checked, so the test holds whatever value the compressor setting has by
  // default.
  PropsGetStr(playlist->m_pXMLProps, u"audio::compressor::enabled", compressor, nullptr, &found);
  EXPECT_TRUE(found) << "the compressor defaults";
}

TEST_F(PlaylistPartsTest, RegistryTracksChannelsAndConversionMode) {
  SetText(u"default_tracks", u"3");
  SetText(u"channels_per_track", u"2");
  // Without this value the mode is eVxAM_Thread, as the defaults test shows, so eVxAM_Timer below
  // can only come from the registry.
  SetText(u"active_frc", u"2");
  CComPtr<CCoVxPlaylist> playlist = Make();
  EXPECT_EQ(3, Tracks(playlist));
  LONG perTrack = -1;
  playlist->AudioChannelsPerTrackGet(&perTrack);
  EXPECT_EQ(2, perTrack);
  EXPECT_EQ(eVxAM_Timer, playlist->ActiveModeGet());
}

// "default_channels" goes to every track made at the start (the output channels each track saves
// show it). A rebuild of the list, here for eight incoming channels without split bits (one track
// of them all), gives every track the channels per track again: as many as it takes in.
TEST_F(PlaylistPartsTest, DefaultChannelsGoToEveryTrackWithoutChannelsPerTrack) {
  // The null case has to run first: it stands for a value that is absent, and nothing removes
  // "default_channels" once the second round has written it. In that round 4 channels are saved as
  // the list 0 to 3.
  for (const auto& [given, saved] : {std::pair<LPCWSTR, std::u16string>{nullptr, u""}, {u"4", u"0,1,2,3"}}) {
    SetText(u"default_tracks", u"2");
    if (given) SetText(u"default_channels", given);
    CComPtr<CCoVxPlaylist> playlist = Make();
    ASSERT_EQ(2, Tracks(playlist));
    XMLNodePtr node = XMLParse::XMLNodeNew(u"audio");
    playlist->TracksSave_I(node.Peek());
    for (int i = 0; i < 2; ++i) {
      XMLNodePtr child;
      ASSERT_TRUE(node.Peek()->ChildGetByIndex(i, child, XMLParse::g_aHiddenNames));
      CComBSTR order;
      XMLParse::PropsGetStr(child, u"output_channels", order);
      // An attribute that is missing or empty reads as empty text, which is what the round without
      // "default_channels" expects.
      EXPECT_EQ(saved, std::u16string(order.m_str ? order.m_str : u"")) << "track " << i;
    }
    playlist->AudioFormatIn_I(VX_AUD_PROPS{8, 48000, 16, 0});
    CComPtr<IVxAudioTrack> track;
    // One track takes all the incoming channels after the rebuild, so index 0 is the one to look
    // at.
    ASSERT_HR(S_OK, playlist->AudioTrackGetByIndex(0, &track));
    LONG in = -1, first = -1, channels = -1;
    track->TrackChannelsGet(&in, &first, &channels);
    EXPECT_EQ(8, in);
    // The result is 8 in both rounds: the 4 from "default_channels" holds only for the tracks made
    // at the start and does not survive the rebuild.
    EXPECT_EQ(8, channels) << (given ? "default_channels" : "none");
  }
}

TEST_F(PlaylistPartsTest, ListTimecodesCountFromTheOffset) {
  CComPtr<CCoVxPlaylist> playlist = Make();  // no output rate: 25 frames a second
  // 250 frames at 25 a second put the start of the list at 00:00:10:00, so list time 2.0 reads as
  // 12 seconds.
  playlist->TCOffsetSet_I(250, false, eVxTCM_User);
  const VX_TIMECODE twelve = playlist->SecondsToTC(2.0);
  EXPECT_EQ((std::vector<LONG>{0, 0, 12, 0}),
            (std::vector<LONG>{twelve.nHours, twelve.nMinutes, twelve.nSeconds, twelve.nFrames}));
  EXPECT_TRUE(twelve.eTCFlags & eVxTCF_UserTC);
  // The second argument is the answer for a timecode that cannot be used. With -1 there, a result
  // of 2.0 proves that the timecode itself was converted.
  EXPECT_DOUBLE_EQ(2.0, playlist->TCToSeconds(&twelve, -1));
  EXPECT_DOUBLE_EQ(2.0, playlist->TCToTime_I(&twelve, -1));
  // Copied from a good timecode so that its flags stay valid and only the time differs. 5 seconds
  // lies 5 before the offset of 10, and the answer is 0.0, neither -5 nor the fallback of -1.
  VX_TIMECODE early = twelve;
  early.nSeconds = 5;
  EXPECT_DOUBLE_EQ(0.0, playlist->TCToSeconds(&early, -1)) << "before the offset: the list's start";
  VX_TIMECODE negative = twelve;
  negative.nFrames = -1;
  EXPECT_DOUBLE_EQ(7.0, playlist->TCToSeconds(&negative, 7.0)) << "a negative frame field keeps the value";
  VX_TIMECODE invalid{};
  invalid.eTCFlags = eVxTCF_Invalid;
  EXPECT_DOUBLE_EQ(7.0, playlist->TCToSeconds(&invalid, 7.0));
  EXPECT_DOUBLE_EQ(7.0, playlist->TCToSeconds(nullptr, 7.0));

  // The mode given with the offset decides the flag on the timecodes handed out: eVxTCM_User gave
  // eVxTCF_UserTC above, and eVxTCM_Source gives eVxTCF_SrcTC in its place.
  playlist->TCOffsetSet_I(0, false, eVxTCM_Source);
  const VX_TIMECODE source = playlist->SecondsToTC(0.0);
  EXPECT_TRUE(source.eTCFlags & eVxTCF_SrcTC);
  EXPECT_FALSE(source.eTCFlags & eVxTCF_UserTC);
  CComQIPtr<IVxFile> file(playlist->GetUnknown());
  EXPECT_HR(E_POINTER, file->FilePosGetTC(nullptr));
}

TEST(PlaylistTimecodeCalls, ReachTheSecondsCallsAgainstTheOffset) {
  CComPtr<FakeListFile> list = FakeListFile::Make();
  list->TCOffsetSet_I(250, false, eVxTCM_None);  // 00:00:10:00 is list time 0
  VX_TIMECODE none{};
  none.eTCFlags = eVxTCF_Invalid;
  // The out point is frame 1000, or 40 seconds; less the offset of 10 that is list time 30. The
  // invalid in point is filled from FileInOutGet, which gives 10.
  EXPECT_HR(S_OK, list->FileInOutSetTC(none, VxTimecode::FromFrames(250 + 30 * 25, 25, false)));
  // Frame 375 is 15 seconds, so the in point becomes 5, and the missing out point is read back as
  // 20.
  EXPECT_HR(S_OK, list->FileInOutSetTC(VxTimecode::FromFrames(250 + 5 * 25, 25, false), none));
  EXPECT_EQ((std::vector<std::pair<double, double>>{{10, 30}, {5, 20}}), list->points)
      << "a missing timecode keeps the point as it is";

  VX_TIMECODE in{}, out{};
  LONG given = -1;
  EXPECT_HR(S_OK, list->FileInOutGetTC(&in, &out, &given));
  EXPECT_EQ(1, given);
  // Going out, the offset is added: in 10 becomes 20 and out 20 becomes 30.
  EXPECT_EQ(20, SecondsOf(in));
  EXPECT_EQ(30, SecondsOf(out));
  list->out = 0;  // no out point: the duration stands for it
  EXPECT_HR(S_OK, list->FileInOutGetTC(&in, &out, &given));
  EXPECT_EQ(0, given);
  // The duration of 100 plus the offset of 10 gives 00:01:50:00, which is 110 seconds, while the
  // last argument reports 0 because no out point is set.
  EXPECT_EQ(110, SecondsOf(out));

  // Frame 100 is 4 seconds, earlier than the offset, so the seek goes to 0. Frame 325 in the next
  // call is 13 seconds and seeks to 3.
  EXPECT_HR(S_OK, list->FilePosSetTC(VxTimecode::FromFrames(100, 25, false)));  // before the offset
  EXPECT_HR(S_OK, list->FilePosSetTC(VxTimecode::FromFrames(250 + 75, 25, false)));
  EXPECT_EQ((std::vector<std::pair<double, double>>{{0, 0.5}, {3, 0.5}}), list->seeks) << "with the preroll";
  VX_TIMECODE pos{};
  EXPECT_HR(S_OK, list->FilePosGetTC(&pos));
  EXPECT_EQ(12, SecondsOf(pos));
}

}  // namespace
