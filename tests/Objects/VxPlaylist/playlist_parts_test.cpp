// What the playlist's audio, converter and timecode parts take from its settings: the track
// layout of the defaults or the registry, the converter's frame-rate conversion mode, and list
// timecodes against the timecode offset.
#include "CoVxPlaylist.h"
#include "XML/XMLProps.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

class PlaylistPartsTest : public corvane::test::PrivateEnvTest {
 protected:
  static CComPtr<CCoVxPlaylist> Make() {
    CComObject<CCoVxPlaylist>* made = nullptr;
    EXPECT_HR(S_OK, CCoVxPlaylist::CreateInstance_I(&made));
    return CComPtr<CCoVxPlaylist>(made);
  }
  static void SetText(LPCWSTR name, const std::u16string& text) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kVxPlaylistRegistryKey, name, REG_SZ, text.c_str(),
                                             static_cast<DWORD>((text.size() + 1) * 2)));
  }
  static LONG Tracks(CCoVxPlaylist* playlist) {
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
  PropsGetStr(playlist->m_pXMLProps, u"audio::compressor::enabled", compressor, nullptr, &found);
  EXPECT_TRUE(found) << "the compressor defaults";
}

TEST_F(PlaylistPartsTest, RegistryTracksChannelsAndConversionMode) {
  SetText(u"default_tracks", u"3");
  SetText(u"channels_per_track", u"2");
  SetText(u"active_frc", u"2");
  CComPtr<CCoVxPlaylist> playlist = Make();
  EXPECT_EQ(3, Tracks(playlist));
  LONG perTrack = -1;
  playlist->AudioChannelsPerTrackGet(&perTrack);
  EXPECT_EQ(2, perTrack);
  EXPECT_EQ(eVxAM_Timer, playlist->ActiveModeGet());
}

TEST_F(PlaylistPartsTest, DefaultChannelsGoToEveryTrackWithoutChannelsPerTrack) {
  // Eight incoming channels without split bits make one track of them all.
  for (const auto& [given, expect] : {std::pair<LPCWSTR, LONG>{nullptr, 8}, {u"4", 4}}) {
    SetText(u"default_tracks", u"2");
    if (given) SetText(u"default_channels", given);
    CComPtr<CCoVxPlaylist> playlist = Make();
    ASSERT_EQ(2, Tracks(playlist));
    playlist->AudioFormatIn_I(VX_AUD_PROPS{8, 48000, 16, 0});
    CComPtr<IVxAudioTrack> track;
    ASSERT_HR(S_OK, playlist->AudioTrackGetByIndex(0, &track));
    LONG in = -1, first = -1, channels = -1;
    track->TrackChannelsGet(&in, &first, &channels);
    EXPECT_EQ(8, in);
    EXPECT_EQ(expect, channels) << (given ? "default_channels" : "none");
  }
}

TEST_F(PlaylistPartsTest, ListTimecodesCountFromTheOffset) {
  CComPtr<CCoVxPlaylist> playlist = Make();  // no output rate: 25 frames a second
  playlist->TCOffsetSet_I(250, false, eVxTCM_User);
  const VX_TIMECODE twelve = playlist->SecondsToTC(2.0);
  EXPECT_EQ((std::vector<LONG>{0, 0, 12, 0}),
            (std::vector<LONG>{twelve.nHours, twelve.nMinutes, twelve.nSeconds, twelve.nFrames}));
  EXPECT_TRUE(twelve.eTCFlags & eVxTCF_UserTC);
  EXPECT_DOUBLE_EQ(2.0, playlist->TCToSeconds(&twelve, -1));
  EXPECT_DOUBLE_EQ(2.0, playlist->TCToTime_I(&twelve, -1));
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

  playlist->TCOffsetSet_I(0, false, eVxTCM_Source);
  const VX_TIMECODE source = playlist->SecondsToTC(0.0);
  EXPECT_TRUE(source.eTCFlags & eVxTCF_SrcTC);
  EXPECT_FALSE(source.eTCFlags & eVxTCF_UserTC);
  CComQIPtr<IVxFile> file(playlist->GetUnknown());
  EXPECT_HR(E_POINTER, file->FilePosGetTC(nullptr));
}

}  // namespace
