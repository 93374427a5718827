// The output worker's start and stop: the format test, channel types, 4K interface, buffering,
// genlock, keyer, the keying property, the relays at stop and the 10-bit signalling.
#include "DCRenderTest.h"
#include "LogCapture.h"

namespace {

using namespace dcrender_test;
using corvane::test::LogCapture;

// The format is tested before the board is opened, so a refusal costs no kit call. A custom format
// starts as PAL, and the worker reports PAL from then on.
TEST_F(DCRenderTest, FormatTestAndCustomFormats) {
  ASSERT_TRUE(Configure({TxBoard({3, 3})}));
  const struct {
    eVxVideoFormat format;
    HRESULT hr;
  } cases[] = {{eVxVF_HD1080_2997p, S_OK},
               {eVxVF_HD1080_2398p, S_OK},
               {static_cast<eVxVideoFormat>(59), QvRendererDC::kFormatNotSupported},
               {static_cast<eVxVideoFormat>(28), QvRendererDC::kFormatNotSupported}};
  for (const auto& c : cases) {
    Make();
    EXPECT_HR(c.hr, Start(Format(c.format))) << c.format;
    // A refused format never touches the board.
    EXPECT_EQ(c.hr == S_OK, Journaled("VHD_OpenBoardHandle 0")) << c.format;
  }
  Make();
  EXPECT_HR(S_OK, Start(Format(eVxVF_Custom)));
  EXPECT_EQ(eVxVF_PAL, worker->GetAVProps().vidProps.eVideoFormat);
  EXPECT_EQ(DCHelper::FormatToStandard(eVxVF_PAL), worker->VideoStandard());
  EXPECT_EQ(eVxWS_Running, worker->GetState());
  // Cleared so that the empty journal below speaks for the second start alone: on a running worker
  // it returns S_FALSE, makes no kit call and ignores the new format.
  DcKit::DcKitJournalClear();
  EXPECT_HR(S_FALSE, Start(Format(eVxVF_HD1080_50i)));
  EXPECT_TRUE(DcKit::DcKitJournal().empty());
}

TEST_F(DCRenderTest, OnlySdiChannelsStart) {
  // Channels 0 to 3 have types the output refuses, and channels 4 to 7 have the SDI types 1, 2, 3
  // and 8.
  ASSERT_TRUE(Configure({TxBoard({6, 7, 4, 5, 1, 2, 3, 8})}));
  for (int channel = 0; channel < 8; ++channel) {
    Make(channel);
    LogCapture log;
    const HRESULT hr = Start(Format(eVxVF_HD1080_50i));
    const bool sdi = channel >= 4;
    EXPECT_HR(sdi ? S_OK : E_INVALIDARG, hr) << channel;
    if (sdi) continue;
    // The type is known only once the board is open, so a refusal must close the board again: the
    // close is the last kit call, no stream was opened, and the state is back at Open.
    EXPECT_FALSE(JournalHasPrefix("VHD_OpenStreamHandle")) << channel;
    EXPECT_EQ("VHD_CloseBoardHandle 0", DcKit::DcKitJournal().back()) << channel;
    // The text is matched as the worker logs it, spelling included, so the two must be changed
    // together.
    EXPECT_EQ(1u, log.Matching(u"###Err### DCRender::StartOutput - UNSYPPORTED CHANNEL TYPE:").size());
    EXPECT_EQ(eVxWS_Open, worker->GetState());
  }
}

TEST_F(DCRenderTest, FourKInterfaceAndBuffering) {
  // Board 0 has four TX channels and board 1 has two, so the table can vary both the channel and
  // the number of channels.
  ASSERT_TRUE(Configure({TxBoard({3, 3, 3, 3}), TxBoard({3, 3})}));
  // A 4K format gets its interface only on TX0 of a board with four outputs: 6 for 50p, 5 for 25p.
  // Elsewhere the property is written as 0 and a warning is logged, but the start still succeeds.
  // Depth and preload are 4 and 2 for 4K, 1 and 0 for 1080i50.
  const struct {
    const char* what;
    int channel;
    ULONG board;
    eVxVideoFormat format;
    const char* interface;
    const char* depth;
    const char* preload;
    bool warning;
  } cases[] = {
      {"4K50p TX0 of four", 0, 0, eVxVF_4K_UHD_50p, "0x2000005=6", "0x1000007=4", "0x1000009=2", false},
      {"4K25p TX0 of four", 0, 0, eVxVF_4K_UHD_25p, "0x2000005=5", "0x1000007=4", "0x1000009=2", false},
      {"4K50p TX1 of four", 1, 0, eVxVF_4K_UHD_50p, "0x2000005=0", "0x1000007=4", "0x1000009=2", true},
      {"4K50p TX0 of two", 0, 1, eVxVF_4K_UHD_50p, "0x2000005=0", "0x1000007=4", "0x1000009=2", true},
      {"1080i50", 0, 0, eVxVF_HD1080_50i, nullptr, "0x1000007=1", "0x1000009=0", false},
  };
  for (const auto& c : cases) {
    Make(c.channel, c.board);
    LogCapture log;
    ASSERT_HR(S_OK, Start(Format(c.format))) << c.what;
    // The journal names a stream as board/type, so the expected text must be built from the same
    // stream type the worker opens for the channel.
    const std::string stream = std::to_string(c.board) + "/" + std::to_string(DCHelper::TxStreamType(c.channel)) + " ";
    if (c.interface) {
      EXPECT_TRUE(Journaled("VHD_SetStreamProperty " + stream + c.interface)) << c.what;
    } else {
      // For 1080i50 the property must be absent, which is not the same as being written with 0.
      EXPECT_FALSE(JournalHasPrefix("VHD_SetStreamProperty " + stream + "0x2000005")) << c.what;
    }
    // A start writes depth and preload twice each, so the count is checked and not just the
    // presence.
    EXPECT_EQ(2u, CountOf(DcKit::DcKitJournal(), "VHD_SetStreamProperty " + stream + c.depth)) << c.what;
    EXPECT_EQ(2u, CountOf(DcKit::DcKitJournal(), "VHD_SetStreamProperty " + stream + c.preload)) << c.what;
    EXPECT_EQ(c.warning ? 1u : 0u, log.Matching(u"WARNING !!! Format is 4K but channels=").size()) << c.what;
  }
}

TEST_F(DCRenderTest, KeyingProgramsTheStreamAndTheKeyer) {
  // RX0 and RX1 carry 1080i50, the output's standard.
  const int standard = static_cast<int>(DCHelper::FormatToStandard(eVxVF_HD1080_50i));
  const json rx = json::array({json{{"type", 3}, {"signal", {{"standard", standard}}}},
                               json{{"type", 3}, {"signal", {{"standard", standard}}}}});
  ASSERT_TRUE(Configure({TxBoard({3, 3}, json{{"rx", rx}})}));
  // The channel decides which keyer properties are written: the cases on channel 0 expect
  // 0x3000004 and 0x3000006, those on channel 1 expect 0x3000005 and 0x3000007. External keying on
  // channel 0 writes 0x3000005 as well. The mixed spellings show that the value is matched without
  // regard to case.
  const struct {
    int channel;
    const char* keying;
    std::vector<std::string> writes;
  } cases[] = {
      {0, "mixing_ain", {"0x3000001=1", "0x3000002=0", "0x3000003=2", "0x3000004=6", "0x3000006=1"}},
      {1, "mixing_akey", {"0x3000001=0", "0x3000002=1", "0x3000003=3", "0x3000005=6", "0x3000007=4"}},
      {1, "internal_aKey", {"0x3000001=1", "0x3000002=3", "0x3000003=3", "0x3000005=6", "0x3000007=4"}},
      {0, "EXTERNAL", {"0x3000001=0", "0x3000002=2", "0x3000004=3", "0x3000005=5", "0x3000006=3"}},
  };
  for (const auto& c : cases) {
    Make(c.channel);
    // Widens the ASCII name character by character, without its terminating zero.
    std::u16string value(c.keying, c.keying + std::strlen(c.keying));
    // Set before the start, because a change of keying on a running worker stops it.
    EXPECT_HR(S_OK, worker->Render_OnPropsSet(u"keying", value.c_str()));
    ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i))) << c.keying;
    const std::string stream = "VHD_SetStreamProperty 0/" + std::to_string(DCHelper::TxStreamType(c.channel)) + " ";
    EXPECT_TRUE(Journaled(stream + "0x2000000=1")) << c.keying;
    EXPECT_TRUE(Journaled(stream + "0x100000A=9")) << c.keying;
    EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x3000000=1")) << c.keying;
    // A keyed start leaves the buffer depth and the interface alone, while a plain 1080i50 start
    // writes a depth of 1.
    EXPECT_FALSE(JournalHasPrefix(stream + "0x1000007")) << c.keying;
    EXPECT_FALSE(JournalHasPrefix(stream + "0x2000005")) << c.keying;
    for (const auto& write : c.writes) EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 " + write)) << c.keying << write;
    EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x300000A=1020")) << c.keying;
    const bool mixing = std::string(c.keying).rfind("mixing", 0) == 0;
    // A plain start writes 0 to its own channel's relay, so one of the two writes proves nothing.
    // Finding both, the relays of channels 0 and 1, is what tells the mixing modes from the
    // others.
    EXPECT_EQ(mixing, Journaled("VHD_SetBoardProperty 0 0x100000F=0") && Journaled("VHD_SetBoardProperty 0 0x1000010=0"))
        << c.keying;
  }
}

// The input carries 1080i50 and the output is started as 1080p25. Internal keying refuses that
// with its own error code and closes the board, while external keying logs a warning and starts.
TEST_F(DCRenderTest, KeyerInputOfAnotherStandard) {
  const int input = static_cast<int>(DCHelper::FormatToStandard(eVxVF_HD1080_50i));
  const ULONG output = DCHelper::FormatToStandard(eVxVF_HD1080_25p);
  const json rx = json::array({json{{"type", 3}, {"signal", {{"standard", input}}}}});
  ASSERT_TRUE(Configure({TxBoard({3}, json{{"rx", rx}})}));
  Make();
  worker->Render_OnPropsSet(u"keying", u"internal_aIn");
  {
    LogCapture log;
    EXPECT_HR(QvRendererDC::kKeyerStandardMismatch, Start(Format(eVxVF_HD1080_25p)));
    EXPECT_EQ(1u, log.Matching(u"###Err### DCRender::EnableKeying - DIFFER KEYER INPUT/OUTPUT:").size());
    EXPECT_EQ("VHD_CloseBoardHandle 0", DcKit::DcKitJournal().back());
  }
  // External keying without black burst locks to the output's standard and goes on.
  Make();
  worker->Render_OnPropsSet(u"keying", u"external");
  LogCapture log;
  EXPECT_HR(S_OK, Start(Format(eVxVF_HD1080_25p)));
  // With no black burst standard detected, the board gets the output's own standard here instead.
  EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x2000008=" + std::to_string(output)));
  EXPECT_EQ(1u, log.Matching(u"Black burst video standard not detected. Use output video standard").size());
  EXPECT_EQ(1u, log.Matching(u"WARNING!!! DCRender::EnableKeying - DIFFER KEYER INPUT/OUTPUT:").size());
}

// A new keying value closes the board and puts the worker back to Open; it does not start again by
// itself, so the next start programs the new mode.
TEST_F(DCRenderTest, KeyingChangeStopsARunningWorker) {
  ASSERT_TRUE(Configure({TxBoard({3})}));
  Make();
  ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i)));
  EXPECT_HR(S_OK, worker->Render_OnPropsSet(u"keying", u"external"));
  EXPECT_EQ(eDCKeying::External, worker->KeyingMode());
  EXPECT_EQ(eVxWS_Open, worker->GetState());
  EXPECT_TRUE(Journaled("VHD_CloseBoardHandle 0"));
  // Other names and unknown values change nothing.
  worker->Render_OnPropsSet(u"Keying", u"disable");
  worker->Render_OnPropsSet(u"keying", u"sideways");
  EXPECT_EQ(eDCKeying::External, worker->KeyingMode());
}

TEST_F(DCRenderTest, GenlockSources) {
  // Names are read without regard to case. Numbers map to codes that are no fixed offset (0 gives
  // 1, 3 gives 5, 7 gives 9), so they cannot be computed from the digit. A number out of range, an
  // unknown name, an empty text and null all give 0.
  const struct {
    LPCWSTR text;
    ULONG source;
  } texts[] = {{u"bb1", 10}, {u"BB0", 3}, {u"3", 5}, {u"0", 1}, {u"7", 9}, {u"9", 0}, {u"RX0", 0}, {u"", 0}, {nullptr, 0}};
  for (const auto& t : texts) EXPECT_EQ(t.source, DCHelper::GenlockSourceFromString(t.text)) << (t.text ? "" : "null");

  ASSERT_TRUE(Configure({TxBoard({3})}));
  Make();
  Set(u"genlock_source", u"bb1");
  // The kit's simulated clock moves when the worker waits, so an unchanged reading after the start
  // proves that no wait took place.
  const long long before = DcKit::DcKitClockNow();
  ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i)));
  EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x2000005=10"));
  EXPECT_TRUE(Journaled("VHD_SetStreamProperty 0/2 0x2000000=1"));
  // The simulated circuit locks at once: no wait; circuit 2 is absent, so nothing of it is written.
  EXPECT_EQ(before, DcKit::DcKitClockNow());
  EXPECT_FALSE(JournalHasPrefix("VHD_SetBoardProperty 0 0x2000022"));
  EXPECT_FALSE(JournalHasPrefix("VHD_SetBoardProperty 0 0x2000020"));
  EXPECT_EQ(1u, worker->SetGenlock(0, 1));

  // A circuit that locks after 20 status reads: the waits poll in 10 ms steps until it does.
  ASSERT_TRUE(Configure({TxBoard({3}, json{{"genlock_lock_reads", 20}, {"genlock2", true}})}));
  Make();
  Set(u"genlock_source2", u"bb0");
  const long long start = DcKit::DcKitClockNow();
  ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i)));
  EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x2000022=3"));
  EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x2000004=1"));  // circuit 2 chosen for the board clock
  // Two waits of 20 polls at 10 ms make 400 ms; the clock counts 10000 units to the millisecond,
  // so it moves by 4000000.
  EXPECT_EQ(2 * 20 * 10 * 10000LL, DcKit::DcKitClockNow() - start);
  // The property outlives the worker, so it is emptied before the local genlock case.
  Set(u"genlock_source2", u"");

  // Local genlock: the clock system and the source, and the output is not genlocked.
  Make();
  // The last check is for a write that must be missing, so the journal may hold this start alone.
  DcKit::DcKitJournalClear();
  Set(u"genlock_source", u"");
  ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i)));
  EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x2000004=0"));
  EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x2000005=0"));
  EXPECT_FALSE(JournalHasPrefix("VHD_SetStreamProperty 0/2 0x2000000"));
}

// A start writes 0 to the channel's own relay and sets the watchdog to 7. The stop always clears
// the watchdog, but writes 1 to the relay only if the channel is in the list, here 0 and 2.
TEST_F(DCRenderTest, RelaysListClosesTheListedChannelsAtStop) {
  ASSERT_TRUE(Configure({TxBoard({3, 3, 3, 3})}));
  Set(u"bypass.relays_list", u"0, 2");
  Set(u"bypass.watchdog_timer", u"7");
  static constexpr const char* kRelays[] = {"0x100000F", "0x1000010", "0x1000031", "0x1000032"};
  for (int channel = 0; channel < 4; ++channel) {
    Make(channel);
    ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i)));
    EXPECT_TRUE(Journaled(std::string("VHD_SetBoardProperty 0 ") + kRelays[channel] + "=0")) << channel;
    EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x1000011=7")) << channel;
    // Separates the writes of the stop from those of the start.
    DcKit::DcKitJournalClear();
    worker->Render_Stop();
    EXPECT_EQ(channel == 0 || channel == 2, Journaled(std::string("VHD_SetBoardProperty 0 ") + kRelays[channel] + "=1"))
        << channel;
    EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x1000011=0")) << channel;
  }
  // Numbers follow the C prefixes, so 0x10 is 16 and 010 is 8. The fraction of 2.75 is dropped and
  // not read as a further number, and the letter before the 7 is skipped.
  const std::vector<long> numbers = DCHelper::IntegerList(u"0x10, -3;010 2.75 x7");
  EXPECT_EQ((std::vector<long>{16, -3, 8, 2, 7}), numbers);
}

TEST_F(DCRenderTest, RelayOfAChannelPastTheBoardsRelaysIsLeft) {
  // Three TX channels but two relays, so channel 2 has no relay of its own. The start must succeed
  // without writing one, and still writes the watchdog property.
  ASSERT_TRUE(Configure({TxBoard({3, 3, 3}, json{{"relays", 2}})}));
  Make(2);
  ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i)));
  EXPECT_FALSE(JournalHasPrefix("VHD_SetBoardProperty 0 0x1000031"));
  EXPECT_TRUE(Journaled("VHD_SetBoardProperty 0 0x1000011=0"));
}

TEST_F(DCRenderTest, TenBitSignalling) {
  ASSERT_TRUE(Configure({TxBoard({3})}));
  // 10-bit output comes from the property or from a 10-bit source format. Only then are the
  // packing 23 and the colorimetry written; the transfer is written in 8-bit too, as 0. BT2020
  // without an HDR name gives transfer 2, the same as PQ, while HLG gives 1.
  const struct {
    const char* what;
    eQvCC fcc;
    LPCWSTR tenBit, colors, hdr;
    const char* colorimetry;  // null: not written
    const char* transfer;     // the last write
  } cases[] = {
      {"8-bit UYVY", eQvCC_UYVY, u"false", u"", u"", nullptr, "0x2000010=0"},
      {"output.10bit", eQvCC_UYVY, u"true", u"", u"", "0x2000011=0", "0x2000010=0"},
      {"v210 forced BT2020", eQvCC_v210, u"false", u"BT2020", u"", "0x2000011=1", "0x2000010=2"},
      {"v210 BT709 HLG", eQvCC_v210, u"false", u"BT709", u"HLG", "0x2000011=0", "0x2000010=1"},
      {"r210 PQ", eQvCC_r210, u"false", u"Auto", u"pq", "0x2000011=0", "0x2000010=2"},
  };
  for (const auto& c : cases) {
    Set(u"output.10bit", c.tenBit);
    Set(u"v_colors", c.colors);
    Set(u"v_hdr", c.hdr);
    Make();
    ASSERT_HR(S_OK, Start(Format(eVxVF_HD1080_50i, c.fcc))) << c.what;
    const std::string stream = "VHD_SetStreamProperty 0/2 ";
    // A null colorimetry stands for an 8-bit case, so it also decides whether the packing may
    // appear.
    EXPECT_EQ(c.colorimetry != nullptr, Journaled(stream + "0x100000A=23")) << c.what;
    if (c.colorimetry) {
      EXPECT_TRUE(Journaled(stream + c.colorimetry)) << c.what;
    } else {
      EXPECT_FALSE(JournalHasPrefix(stream + "0x2000011")) << c.what;
    }
    // The transfer may be written more than once in a start; the loop keeps the last write, which
    // is the one that stays in force.
    std::string last;
    for (const auto& line : DcKit::DcKitJournal())
      if (line.rfind(stream + "0x2000010=", 0) == 0) last = line;
    EXPECT_EQ(stream + c.transfer, last) << c.what;
  }
}

TEST_F(DCRenderTest, TenBitSignallingFollowsTheFramesSideData) {
  ASSERT_TRUE(Configure({TxBoard({3})}));
  Set(u"output.10bit", u"true");
  // The same mapping as with the properties, but the names come with the frame: case does not
  // matter, and an unknown HDR name falls back to 0. A missing color name gives colorimetry 0.
  const struct {
    LPCWSTR colors, hdr;
    const char* colorimetry;
    const char* transfer;
  } cases[] = {{u"BT2020", nullptr, "0x2000011=1", "0x2000010=2"},
               {u"bt709", u"HLG", "0x2000011=0", "0x2000010=1"},
               {nullptr, u"other", "0x2000011=0", "0x2000010=0"}};
  for (const auto& c : cases) {
    Make();
    VX_AV_PROPS props = Format(eVxVF_HD1080_50i);
    std::vector<BYTE> picture(static_cast<size_t>(props.vidProps.nRowBytes) * props.vidProps.nHeight);
    CComPtr<IQvFrame> frame = FrameMake(props, picture.data(), nullptr, 0);
    ASSERT_TRUE(frame);
    CComQIPtr<IQvSideData> side(frame);
    ASSERT_TRUE(side);
    if (c.colors) side->QvStrSet(CComBSTR(u"v_colors"), CComBSTR(c.colors));
    if (c.hdr) side->QvStrSet(CComBSTR(u"v_hdr"), CComBSTR(c.hdr));
    // StartOutput is called directly because it takes the frame whose side data is to be read.
    ASSERT_HR(S_OK, worker->StartOutput(&props, frame));
    EXPECT_TRUE(Journaled(std::string("VHD_SetStreamProperty 0/2 ") + c.colorimetry)) << c.colorimetry;
    // The transfer is expected as the last but one kit call of the start, so a call added after it
    // breaks this check.
    EXPECT_EQ(std::string("VHD_SetStreamProperty 0/2 ") + c.transfer, DcKit::DcKitJournal()[DcKit::DcKitJournal().size() - 2]);
  }
}

TEST_F(DCRenderTest, FailedKitCallsCloseTheBoard) {
  ASSERT_TRUE(Configure({TxBoard({3})}));
  Make();
  // The stream start fails when the board is already open, so the worker has to undo the opening.
  // The kit's error comes back translated, the close is the last call, and the state is Open, from
  // which the same worker can start again.
  DcKit::DcKitFailCall("VHD_StartStream", 1, DC_STATUS_FAILED);
  EXPECT_HR(DCHelper::KitResult(DC_STATUS_FAILED), Start(Format(eVxVF_HD1080_50i)));
  EXPECT_EQ("VHD_CloseBoardHandle 0", DcKit::DcKitJournal().back());
  EXPECT_EQ(eVxWS_Open, worker->GetState());
  // The next start works.
  EXPECT_HR(S_OK, Start(Format(eVxVF_HD1080_50i)));
  DcKit::DcKitFailCall("VHD_StartStream", 0);
}

}  // namespace
