// Object commands against fake media objects: the command table, parameter forms and the result
// codes the playlist relies on.
#include "shell_objects.h"
#include "support/Support.h"

using namespace shell_test;

namespace {

struct Site : IVxObjectCommandSite {
  int calls = 0;
  std::u16string file;
  HRESULT CommandCG(CoXMLNode* params) override {
    ++calls;
    CComBSTR text;
    XMLParse::PropsGetStr(params, u"file", text);
    file = Str(text);
    return S_OK;
  }
};

struct CommandCase {
  const char* name;
  const char16_t* command;
  const char16_t* param;
  unsigned kinds;
  HRESULT expected;
  Journal calls;
  HRESULT hrFile = S_OK;  // what the fake's calls answer
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandTableTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTableTest, RunsTheCallsOfTheTable) {
  const CommandCase& c = GetParam();
  Journal journal;
  CComPtr<FakeMedia> media = FakeMedia::Make(c.kinds, &journal);
  media->m_hrFile = c.hrFile;
  Site site;
  EXPECT_HR(c.expected, ObjectCommandRun(static_cast<IVxItem*>(media.p), c.command, c.param, nullptr, site));
  EXPECT_EQ(journal, c.calls);
}

constexpr HRESULT kMoved = static_cast<HRESULT>(0x80040203);

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTableTest,
    ::testing::Values(
        // seek: plain value with preroll 1.0; keyed preroll; the call's failure passes through.
        CommandCase{"seek_keyed", u"seek", u"pos=5 preroll=0", kFile, kMoved, {"FilePosSet(5,0)"}},
        CommandCase{"seek_plain", u"seek", u"5", kFile, kMoved, {"FilePosSet(5,1)"}},
        CommandCase{"seek_upper", u"SEEK", u"2.5", kFile, kMoved, {"FilePosSet(2.5,1)"}},
        CommandCase{"seek_fails", u"seek", u"5", kFile, E_FAIL, {"FilePosSet(5,1)"}, E_FAIL},
        CommandCase{"seek_none", u"seek", u"5", kAudio, E_NOINTERFACE, {}},
        // skip: relative to the current position on a file, WriterSkip on a writer.
        CommandCase{"skip_back", u"skip", u"-2", kFile, kMoved, {"FilePosGet", "FilePosSet(8,1)"}},
        CommandCase{"skip_keyed", u"skip", u"time=3 preroll=0.5", kFile, kMoved, {"FilePosGet", "FilePosSet(13,0.5)"}},
        CommandCase{"skip_set_fails", u"skip", u"-2", kFile, E_FAIL, {"FilePosGet", "FilePosSet(8,1)"}, E_FAIL},
        CommandCase{"skip_writer", u"skip", u"time=3", kWriter, E_ABORT, {"WriterSkip(3)"}, E_ABORT},
        CommandCase{"skip_none", u"skip", u"3", kAudio, S_OK, {}},
        CommandCase{"seek_list", u"seek_list", u"pos=30", kFile | kPlaylist, kMoved, {"FilePosSet(30,1)"}},
        CommandCase{"seek_list_no_playlist", u"seek_list", u"30", kFile, S_OK, {}},
        // start, pause, stop, rate.
        CommandCase{"start_file", u"start", nullptr, kFile | kObject, S_OK, {"FilePlayStart"}},
        CommandCase{"start_object", u"start", nullptr, kObject, E_FAIL, {"ObjectStart(null)"}, E_FAIL},
        CommandCase{"start_none", u"start", nullptr, kAudio, E_NOINTERFACE, {}},
        CommandCase{"pause_file", u"pause", u"time=1.5", kFile, S_OK, {"FilePlayPause(1.5)"}},
        CommandCase{"pause_writer", u"pause", u"2", kWriter, S_OK, {"WriterSkip(2)"}},
        CommandCase{"pause_none", u"pause", u"2", kAudio, E_NOINTERFACE, {}},
        CommandCase{"pause_last", u"pause_last", u"", kFile, static_cast<HRESULT>(0x00040268), {"FilePlayPause(0)"}},
        CommandCase{"pause_last_none", u"pause_last", u"", kObject, E_NOINTERFACE, {}},
        CommandCase{"stop_file", u"stop", u"time=1", kFile | kObject, E_FAIL, {"FilePlayStop(1)"}, E_FAIL},
        CommandCase{"stop_object", u"stop", nullptr, kObject, S_OK, {"ObjectClose"}},
        CommandCase{"stop_none", u"stop", nullptr, kAudio, E_NOINTERFACE, {}},
        CommandCase{"rate", u"rate", u"rate=2", kFile, S_OK, {"FileRateSet(2)"}},
        CommandCase{"rate_none", u"rate", u"2", kObject, E_NOINTERFACE, {}},
        // loop: back files - 1 items from the current index (7), at time 0 with preroll 1.
        CommandCase{"loop_3", u"loop", u"files=3", kPlaylist, kMoved, {"PlaylistPosGet", "PlaylistPosSet(5,0,1)"}},
        CommandCase{"loop_plain_1", u"loop", u"1", kPlaylist, kMoved, {"PlaylistPosGet", "PlaylistPosSet(7,0,1)"}},
        CommandCase{"loop_set_fails", u"loop", u"files=3", kPlaylist, E_FAIL, {"PlaylistPosGet", "PlaylistPosSet(5,0,1)"},
                    E_FAIL},
        CommandCase{"loop_none", u"loop", u"3", kFile, S_OK, {}},
        // mute and gain of tracks (three tracks).
        CommandCase{"gain_plain_all",
                    u"gain",
                    u"-6",
                    kAudio,
                    S_OK,
                    {"Track0.GainSet(-1,-6,0.1)", "Track1.GainSet(-1,-6,0.1)", "Track2.GainSet(-1,-6,0.1)"}},
        CommandCase{"audio_unmute_one", u"audio", u"track=1 mute=false", kAudio, S_OK, {"Track1.MuteSet(-1,0,0.1)"}},
        CommandCase{"audio_plain_nothing", u"audio", u"1", kAudio, S_OK, {}},
        CommandCase{"mute_plain_all",
                    u"mute",
                    u"yes",
                    kAudio,
                    S_OK,
                    {"Track0.MuteSet(-1,1,0.1)", "Track1.MuteSet(-1,1,0.1)", "Track2.MuteSet(-1,1,0.1)"}},
        CommandCase{"audio_both",
                    u"audio",
                    u"track=2 channel=1 ramp=0 mute=1 gain=-3",
                    kAudio,
                    S_OK,
                    {"Track2.MuteSet(1,1,0)", "Track2.GainSet(1,-3,0)"}},
        CommandCase{"gain_no_audio", u"gain", u"-6", kFile, S_OK, {}},
        // audio-track modes.
        CommandCase{"audio_track_plain", u"audio-track", u"1", kAudio, S_OK, {"Track1.ModeSet(2,0,0)"}},
        CommandCase{"audio_track_keyed",
                    u"audio-track",
                    u"track=0 mode=Mix-Exclusive add-to=1 add-gain=-3",
                    kAudio,
                    S_OK,
                    {"Track0.ModeSet(3,1,-3)"}},
        CommandCase{"audio_track_unknown_mode", u"audio-track", u"track=2 mode=loud", kAudio, S_OK,
                    {"Track2.ModeSet(2,0,0)"}},
        CommandCase{"audio_track_negative", u"audio-track", u"-1", kAudio, S_OK, {}},
        // anything else does nothing.
        CommandCase{"unknown", u"jump", u"pos=1", kFile | kPlaylist | kAudio, S_OK, {}},
        CommandCase{"empty", u"", u"pos=1", kFile, E_INVALIDARG, {}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

TEST(CommandParams, KeyedFormNeedsEqualsOutsideQuotes) {
  EXPECT_TRUE(CommandParamIsKeyed(u"pos=5"));
  EXPECT_TRUE(CommandParamIsKeyed(u"'a b' x=1"));
  EXPECT_FALSE(CommandParamIsKeyed(u"'a=b'"));
  EXPECT_FALSE(CommandParamIsKeyed(u"\"x=1\""));
  EXPECT_FALSE(CommandParamIsKeyed(u"5"));
  EXPECT_FALSE(CommandParamIsKeyed(nullptr));
}

TEST(CommandSeek, PlaylistSeeksItsCurrentItem) {
  Journal journal;
  CComPtr<FakeMedia> list = FakeMedia::Make(kPlaylist | kFile, &journal, "list.");
  list->m_pItem = FakeMedia::Make(kItem, &journal, "item.");
  Site site;
  EXPECT_HR(kMoved, ObjectCommandRun(static_cast<IVxItem*>(list.p), u"seek", u"pos=4 preroll=0", nullptr, site));
  EXPECT_EQ(journal, (Journal{"list.PlaylistGetByIndex(-1)", "item.FilePosSet(4,0)"}));

  // Without a current item nothing moves and the command reports that nothing was done.
  journal.clear();
  list->m_pItem.Release();
  EXPECT_HR(S_FALSE, ObjectCommandRun(static_cast<IVxItem*>(list.p), u"seek", u"4", nullptr, site));
  EXPECT_EQ(journal, (Journal{"list.PlaylistGetByIndex(-1)"}));
}

TEST(CommandSkip, NoPositionNoMove) {
  // A position that cannot be read is not used to move.
  Journal journal;
  CComPtr<FakeMedia> file = FakeMedia::Make(kFile, &journal);
  file->m_hrPosGet = E_UNEXPECTED;
  Site site;
  EXPECT_HR(E_UNEXPECTED, ObjectCommandRun(static_cast<IVxItem*>(file.p), u"skip", u"2", nullptr, site));
  EXPECT_EQ(journal, (Journal{"FilePosGet"}));

  CComPtr<FakeMedia> list = FakeMedia::Make(kPlaylist, &journal);
  list->m_hrPosGet = E_UNEXPECTED;
  journal.clear();
  EXPECT_HR(E_UNEXPECTED, ObjectCommandRun(static_cast<IVxItem*>(list.p), u"loop", u"2", nullptr, site));
  EXPECT_EQ(journal, (Journal{"PlaylistPosGet"}));
}

TEST(CommandStart, PassesTheParameterObject) {
  Journal journal;
  CComPtr<FakeMedia> object = FakeMedia::Make(kObject, &journal);
  CComPtr<FakeMedia> source = FakeMedia::Make(kFile, &journal);
  Site site;
  EXPECT_HR(S_OK, ObjectCommandRun(static_cast<IVxItem*>(object.p), u"start", nullptr,
                                   static_cast<IVxItem*>(source.p), site));
  EXPECT_EQ(journal, (Journal{"ObjectStart(source)"}));
}

TEST(CommandCG, KeyedFormOnly) {
  Journal journal;
  CComPtr<FakeMedia> object = FakeMedia::Make(kObject, &journal);
  Site site;
  EXPECT_HR(S_OK, ObjectCommandRun(static_cast<IVxItem*>(object.p), u"cg", u"title", nullptr, site));
  EXPECT_EQ(site.calls, 0);
  EXPECT_HR(S_OK, ObjectCommandRun(static_cast<IVxItem*>(object.p), u"cg", u"file='a b.xml' cmd=show", nullptr, site));
  EXPECT_EQ(site.calls, 1);
  EXPECT_EQ(site.file, u"a b.xml");
}

TEST(CommandModes, ModeTexts) {
  EXPECT_EQ(AudioTrackModeFromText(u"disabled"), 0);
  EXPECT_EQ(AudioTrackModeFromText(u"ENABLED"), 1);
  EXPECT_EQ(AudioTrackModeFromText(u"disabled-add"), 5);
  EXPECT_EQ(AudioTrackModeFromText(u"other"), 2);
  EXPECT_EQ(AudioTrackModeFromText(nullptr), 2);
}

}  // namespace
