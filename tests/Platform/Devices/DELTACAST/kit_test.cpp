// The simulated DELTACAST kit: boards as configured, slots paced by the frame clock, the sound
// cadence, the journal, call faults and streams reserved across processes.
#include <fstream>
#include <thread>

#include "DcKitControl.h"
#include "support/ChildProcess.h"
#include "support/Support.h"

namespace {

using namespace DcKit;
using corvane::test::MakeTempDir;

constexpr ULONG kMs = 10000;  // kit ticks per millisecond

// Calls count boards from 0. Board 0 has an rx with a signal, one without, one with clock 1, and a
// single tx, and the tests below rely on these differences. The virtual clock moves as calls wait,
// and slot_timeout_ms says how far it moves when no slot comes.
const char* kTwoBoards = R"({ "clock": "virtual", "slot_timeout_ms": 100, "boards": [
  { "type": 6, "e_flag": true, "relays": 2, "genlock2": true,
    "rx": [ { "type": 3, "signal": { "standard": 2 } }, { "type": 2 },
            { "type": 1, "signal": { "standard": 3, "clock": 1 } } ],
    "tx": [ { "type": 3 } ] },
  { "type": 11, "rx": [ { "type": 9 } ], "tx": [ { "type": 9 } ] } ] })";

class DcKitTest : public ::testing::Test {
 protected:
  void SetUp() override { Configure(kTwoBoards); }
  void TearDown() override {
    DcKitConfigure("");
    // The fault is set by its own call and not by the configuration, so it is taken back here too.
    // Calls count from 1, so 0 matches none.
    DcKitFailCall("VHD_StartStream", 0);
  }
  static void Configure(const std::string& json) {
    std::string error;
    ASSERT_TRUE(DcKitConfigure(json, &error)) << error;
  }
  static HANDLE OpenBoard(ULONG index) {
    HANDLE board = nullptr;
    EXPECT_EQ(0u, VHD_OpenBoardHandle(index, &board, nullptr, 0));
    return board;
  }
  // Types 0 and 1 are the board's first and second rx. The stream comes back running, and the
  // tests close it before its board.
  static HANDLE StartStream(HANDLE board, ULONG type) {
    HANDLE stream = nullptr;
    EXPECT_EQ(0u, VHD_OpenStreamHandle(board, type, 0x2000001, nullptr, &stream, nullptr));
    EXPECT_EQ(0u, VHD_StartStream(stream));
    return stream;
  }
};

TEST_F(DcKitTest, BoardsAnswerTheirConfiguredFacts) {
  ULONG version = 0, boards = 0;
  ASSERT_EQ(0u, VHD_GetApiInfo(&version, &boards));
  EXPECT_EQ(2u, boards);
  HANDLE board = nullptr;
  EXPECT_EQ(12u, VHD_OpenBoardHandle(2, &board, nullptr, 0));
  board = OpenBoard(0);
  const struct {
    ULONG property, value;
  } facts[] = {{DC_BP_BOARD_TYPE, 6}, {DC_BP_E_FLAG, 1},     {DC_BP_NB_RXCHANNEL, 3}, {DC_BP_NB_TXCHANNEL, 1},
               {0x100001B, 3},        {0x100001C, 2},        {0x100001D, 1},          {0x100001E, 0},
               {0x100001F, 3},        {0x1000020, 0},        {0x2000000, 2},          {0x2000001, 55},
               {0x2000002, 3},        {0x200000C, 1},        {0x200000A, 0},          {0x2000021, 1}};
  for (const auto& f : facts) {
    // 0xDEAD is none of the expected values, so a call that reports success without writing an
    // answer fails here.
    ULONG value = 0xDEAD;
    EXPECT_EQ(0u, VHD_GetBoardProperty(board, f.property, &value)) << std::hex << f.property;
    EXPECT_EQ(f.value, value) << std::hex << f.property;
  }
  ULONG value = 0;
  EXPECT_EQ(9u, VHD_GetBoardProperty(board, 0xFFFFFFFF, &value));
  EXPECT_EQ(0u, VHD_GetBoardCapability(board, DC_BC_NB_BYPASS_RELAYS, &value));
  EXPECT_EQ(2u, value);
  // What the module writes reads back.
  EXPECT_EQ(0u, VHD_SetBoardProperty(board, 0x100000F, 1));
  EXPECT_EQ(0u, VHD_GetBoardProperty(board, 0x100000F, &value));
  EXPECT_EQ(1u, value);
  EXPECT_EQ(0u, VHD_CloseBoardHandle(board));
  EXPECT_EQ(8u, VHD_GetBoardProperty(board, DC_BP_BOARD_TYPE, &value));
}

TEST_F(DcKitTest, SlotsComeAtTheStandardsPaceInUyvy) {
  HANDLE board = OpenBoard(0);
  const long long start = DcKitClockNow();
  HANDLE stream = StartStream(board, 0);
  for (ULONG n = 1; n <= 3; ++n) {
    HANDLE slot = nullptr;
    ASSERT_EQ(0u, VHD_LockSlotHandle(stream, &slot));
    // A frame at standard 2 lasts 40 ms, and the lock returns when frame n is complete, counted
    // from the start of the stream: 40, 80, 120 ms. The refused second lock further down must cost
    // neither time nor a slot, or the next round would be late.
    EXPECT_EQ(start + n * 40 * kMs, DcKitClockNow());
    BYTE* buffer = nullptr;
    ULONG size = 0;
    ASSERT_EQ(0u, VHD_GetSlotBuffer(slot, 0, &buffer, &size));
    EXPECT_EQ(1920u * 2 * 1080, size);
    // Colour bars: white then black at the right edge, the same on every row of both fields.
    EXPECT_EQ((std::vector<BYTE>{128, 180, 128, 180}), std::vector<BYTE>(buffer, buffer + 4));
    EXPECT_EQ((std::vector<BYTE>{128, 16, 128, 16}), std::vector<BYTE>(buffer + size - 4, buffer + size));
    ULONG count = 0;
    EXPECT_EQ(0u, VHD_GetStreamProperty(stream, DC_SP_SLOTS_COUNT, &count));
    EXPECT_EQ(n, count);
    HANDLE again = nullptr;
    // A stream lends one slot at a time: 26 refuses a second lock while the first is held, 27 a
    // second unlock of the same slot.
    EXPECT_EQ(26u, VHD_LockSlotHandle(stream, &again));
    EXPECT_EQ(0u, VHD_UnlockSlotHandle(slot));
    EXPECT_EQ(27u, VHD_UnlockSlotHandle(slot));
  }
  ULONG standard = 0;
  EXPECT_EQ(0u, VHD_GetStreamProperty(stream, VHD_SDI_SP_VIDEO_STANDARD, &standard));
  EXPECT_EQ(2u, standard);
  EXPECT_EQ(0u, VHD_StopStream(stream));
  HANDLE slot = nullptr;
  EXPECT_EQ(23u, VHD_LockSlotHandle(stream, &slot));
  EXPECT_EQ(0u, VHD_CloseStreamHandle(stream));
  EXPECT_EQ(0u, VHD_CloseBoardHandle(board));
}

TEST_F(DcKitTest, AnRxWithoutSignalTimesOut) {
  HANDLE board = OpenBoard(0);
  HANDLE stream = StartStream(board, 1);
  // Each lock waits the full 100 ms of slot_timeout_ms from its own start, and the second turn
  // checks that the first leaves nothing behind.
  for (int turn = 1; turn <= 2; ++turn) {
    const long long before = DcKitClockNow();
    HANDLE slot = nullptr;
    EXPECT_EQ(22u, VHD_LockSlotHandle(stream, &slot));
    EXPECT_EQ(before + 100 * kMs, DcKitClockNow());
  }
  ULONG standard = 0;
  EXPECT_EQ(0u, VHD_GetStreamProperty(stream, VHD_SDI_SP_VIDEO_STANDARD, &standard));
  EXPECT_EQ(55u, standard);
  // The signal comes: slots from the next frame on.
  ASSERT_TRUE(DcKitSignalSet(0, 1, 6));
  HANDLE slot = nullptr;
  EXPECT_EQ(0u, VHD_LockSlotHandle(stream, &slot));
  BYTE* buffer = nullptr;
  ULONG size = 0;
  EXPECT_EQ(0u, VHD_GetSlotBuffer(slot, 0, &buffer, &size));
  EXPECT_EQ(720u * 2 * 576, size);
  VHD_CloseStreamHandle(stream);
  VHD_CloseBoardHandle(board);
}

TEST_F(DcKitTest, TheManualClockHoldsSlotsUntilTheTestSteps) {
  // Taking over from the real time, the clock goes on from it.
  DcKitClockSet(SimClockKind::Real);
  const long long real = DcKitClockNow();
  DcKitClockSet(SimClockKind::Manual);
  EXPECT_LE(real, DcKitClockNow());
  HANDLE board = OpenBoard(0);
  HANDLE stream = StartStream(board, 0);
  ULONG status = 99;
  std::thread consumer([&] {
    HANDLE slot = nullptr;
    status = VHD_LockSlotHandle(stream, &slot);
  });
  // A frame is 40 ms long, so this stops one short of it. The real pause that follows gives the
  // thread time to reach the lock and return too early. The frame is timed from the start of the
  // stream, not from the lock.
  DcKitClockStep(39);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(99u, status);  // 39 ms: no frame yet
  DcKitClockStep(1);
  consumer.join();
  EXPECT_EQ(0u, status);
  VHD_CloseStreamHandle(stream);
  VHD_CloseBoardHandle(board);
}

TEST_F(DcKitTest, RawPicturesLoopSlotBySlot) {
  const auto path = MakeTempDir("dcraw") / "slots.uyvy";
  const size_t slotBytes = 1280 * 2 * 720;
  {
    // The inner block closes the file, which writes out both slots before the kit is pointed at
    // it.
    std::ofstream file(path, std::ios::binary);
    for (char tag : {'a', 'b'}) file << std::string(slotBytes, tag);
  }
  Configure(R"({ "boards": [ { "rx": [ { "signal": { "standard": 4 }, "picture": { "raw": ")" + path.string() +
            R"(" } } ] } ] })");
  HANDLE board = OpenBoard(0);
  HANDLE stream = StartStream(board, 0);
  std::string seen;
  for (int n = 0; n < 3; ++n) {
    HANDLE slot = nullptr;
    ASSERT_EQ(0u, VHD_LockSlotHandle(stream, &slot));
    BYTE* buffer = nullptr;
    ULONG size = 0;
    ASSERT_EQ(0u, VHD_GetSlotBuffer(slot, 0, &buffer, &size));
    ASSERT_EQ(slotBytes, size);
    // The first and last byte show that a slot is one whole picture of the file: aa, then bb. The
    // file holds two slots, so the third starts over with aa.
    seen += static_cast<char>(buffer[0]);
    seen += static_cast<char>(buffer[size - 1]);
    VHD_UnlockSlotHandle(slot);
  }
  EXPECT_EQ("aabbaa", seen);
  VHD_CloseStreamHandle(stream);
  VHD_CloseBoardHandle(board);
}

TEST(DcKitAudio, SamplesFollowTheCadenceOfTheRate) {
  // Counts come from 48 kHz divided by the frame rate. At 30000/1001 that is 1601.6, so five
  // frames share 8008 samples and the sixth begins the cycle again. At 60000/1001 it is 800.8, or
  // 4004 in five. Standard 7 keeps the fractional cadence even with clock 0, and 55, which an rx
  // without signal reports, has no samples.
  const struct {
    ULONG standard, clock;
    std::vector<ULONG> samples;  // frames 0, 1, ...
  } cases[] = {{3, 1, {1602, 1601, 1602, 1601, 1602, 1602}},
               {7, 0, {1602, 1601, 1602, 1601, 1602}},
               {2, 0, {1920, 1920}},
               {9, 1, {801, 801, 800, 801, 801}},
               {55, 0, {0}}};
  for (const auto& c : cases)
    for (size_t f = 0; f < c.samples.size(); ++f)
      EXPECT_EQ(c.samples[f], VHD_GetNbSamples(c.standard, c.clock, 0, static_cast<ULONG>(f)))
          << c.standard << " frame " << f;
  EXPECT_EQ(2u, VHD_GetBlockSize(DC_AF_16BITS, VHD_AM_MONO));
  EXPECT_EQ(0u, VHD_GetBlockSize(7, VHD_AM_MONO));
}

TEST_F(DcKitTest, TheJournalListsWritesAndOpensAndAFaultHitsItsCall) {
  DcKitJournalClear();
  // Just the second start fails, with 13, but it is journaled like the others, so the list below
  // has three starts of which two succeeded. Streams appear there as board/type.
  DcKitFailCall("VHD_StartStream", 2, DC_STATUS_INCOHERENT_BOARD);
  HANDLE board = OpenBoard(0);
  HANDLE stream = nullptr;
  ASSERT_EQ(0u, VHD_OpenStreamHandle(board, 2, 0x2000001, nullptr, &stream, nullptr));
  EXPECT_EQ(0u, VHD_SetStreamProperty(stream, VHD_SDI_SP_VIDEO_STANDARD, 2));
  EXPECT_EQ(0u, VHD_StartStream(stream));
  EXPECT_EQ(0u, VHD_StopStream(stream));
  EXPECT_EQ(13u, VHD_StartStream(stream));
  EXPECT_EQ(0u, VHD_StartStream(stream));
  VHD_CloseStreamHandle(stream);
  VHD_CloseBoardHandle(board);
  EXPECT_EQ((std::vector<std::string>{"VHD_OpenBoardHandle 0", "VHD_OpenStreamHandle 0 type=2 mode=0x2000001",
                                      "VHD_SetStreamProperty 0/2 0x2000001=2", "VHD_StartStream 0/2",
                                      "VHD_StopStream 0/2", "VHD_StartStream 0/2", "VHD_StartStream 0/2",
                                      "VHD_CloseStreamHandle 0/2", "VHD_CloseBoardHandle 0"}),
            DcKitJournal());
}

TEST_F(DcKitTest, StreamsOfMissingChannelsAndUnknownTypesAreRefused) {
  HANDLE board = OpenBoard(0);
  HANDLE stream = nullptr;
  // A known type whose channel the board lacks gives 17, a number that is no stream type gives 10.
  // RX3 and TX1 are each one past the last channel of board 0, counted from 0.
  EXPECT_EQ(17u, VHD_OpenStreamHandle(board, 10, 0x2000001, nullptr, &stream, nullptr));  // RX3
  EXPECT_EQ(17u, VHD_OpenStreamHandle(board, 3, 0x2000001, nullptr, &stream, nullptr));   // TX1
  EXPECT_EQ(10u, VHD_OpenStreamHandle(board, 99, 0x2000001, nullptr, &stream, nullptr));
  VHD_CloseBoardHandle(board);
}

// A stream held by another process answers 18 until that process dies.
TEST_F(DcKitTest, AStreamHeldElsewhereIsUsedUntilItsHolderDies) {
  HANDLE board = OpenBoard(0);
  HANDLE first = nullptr, second = nullptr;
  ASSERT_EQ(0u, VHD_OpenStreamHandle(board, 0, 0x2000001, nullptr, &first, nullptr));
  // The reservation holds within one process too. The stream is closed before the child starts, or
  // the child could not take it.
  EXPECT_EQ(18u, VHD_OpenStreamHandle(board, 0, 0x2000001, nullptr, &second, nullptr));
  EXPECT_EQ(0u, VHD_CloseStreamHandle(first));

  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("holdDcStream", {kTwoBoards}));
  std::string line;
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("held", line);
  EXPECT_EQ(18u, VHD_OpenStreamHandle(board, 0, 0x2000001, nullptr, &second, nullptr));
  EXPECT_EQ(0u, VHD_OpenStreamHandle(board, 1, 0x2000001, nullptr, &first, nullptr));  // another stream
  // The child is killed without closing its stream, so its death alone must free it. Wait comes
  // before the next open, because the stream may count as used until the process has ended.
  child.Kill();
  child.Wait();
  EXPECT_EQ(0u, VHD_OpenStreamHandle(board, 0, 0x2000001, nullptr, &second, nullptr));
  VHD_CloseStreamHandle(first);
  VHD_CloseStreamHandle(second);
  VHD_CloseBoardHandle(board);
}

}  // namespace

// Runs in the child process of the test above: configures the kit from the JSON in args, takes
// stream 0 of board 0 and reports to the parent whether it got it.
CORVANE_CHILD_MAIN(holdDcStream) {
  DcKit::DcKitConfigure(args.at(0));
  HANDLE board = nullptr, stream = nullptr;
  VHD_OpenBoardHandle(0, &board, nullptr, 0);
  const ULONG status = VHD_OpenStreamHandle(board, 0, 0x2000001, nullptr, &stream, nullptr);
  corvane::test::ChildSend(status == 0 ? "held" : "used");
  std::string line;
  // Blocks to keep the process alive with the stream open. The parent sends nothing and kills it
  // here.
  corvane::test::ChildReceive(&line);
  return 0;
}

// What a slot carries besides its picture: the receiver's lock, an HDMI input's mode and picture,
// ancillary packets by line and slot, timecodes and the audio channels.
TEST_F(DcKitTest, SlotsCarryAncillaryDataTimecodeAndAudio) {
  // Replaces the fixture's boards. An anc entry with a slot number belongs to that slot alone, one
  // without it to every slot. The timeline entry takes the signal away from slot 2 on.
  Configure(R"({ "clock": "virtual", "boards": [
    { "type": 6, "rx": [ { "type": 3, "signal": { "standard": 0 },
        "audio": [ { "tone": 1000 } ],
        "anc": [ { "slot": 1, "line": 9, "did": 97, "sdid": 2, "data": [128, 148, 44] },
                 { "line": 9, "did": 65, "sdid": 5, "data": [1] } ],
        "timecode": [ { "source": 1, "start": 90000 } ],
        "timeline": [ { "slot": 2, "standard": -1 } ] } ] },
    { "type": 16, "rx": [ { "type": 6, "dv": { "mode": 2, "width": 1280, "height": 720, "rate": 50 } } ] } ] })");
  HANDLE board = OpenBoard(0);
  ULONG status = 99;
  ASSERT_EQ(0u, VHD_GetBoardProperty(board, DC_BP_RX0_STATUS, &status));
  EXPECT_EQ(0u, status);
  HANDLE stream = StartStream(board, 0);
  for (int n = 0; n < 2; ++n) {
    HANDLE slot = nullptr;
    ASSERT_EQ(0u, VHD_LockSlotHandle(stream, &slot));
    // Slot 0 has just the packet without a slot number, DID 65. Slot 1 has both in the order of
    // the configuration, so index 0 is DID 97 there, and index 2 is past the end in both.
    EXPECT_EQ(n == 1 ? 2u : 1u, VHD_SlotAncGetNbPackets(slot, 9, 0));
    EXPECT_EQ(0u, VHD_SlotAncGetNbPackets(slot, 10, 0));
    DC_ANC_PACKET* packet = nullptr;
    ASSERT_EQ(0u, VHD_SlotAncGetPacket(slot, 9, 0, 0, &packet));
    EXPECT_EQ(n == 1 ? 97 : 65, packet->DataID);
    EXPECT_EQ(DC_STATUS_NOT_FOUND, VHD_SlotAncGetPacket(slot, 9, 0, 2, &packet));
    DC_TIMECODE tc{};
    tc.Source = 0;
    EXPECT_EQ(DC_STATUS_NOT_FOUND, VHD_SlotExtractTimecode(slot, &tc));
    // 90000 frames at 25 a second are 3600 s, so the hour is 1 and the frame digit follows n.
    tc.Source = 1;
    ASSERT_EQ(0u, VHD_SlotExtractTimecode(slot, &tc));
    EXPECT_EQ(1, tc.Hours);
    EXPECT_EQ(n, tc.Frames);
    std::vector<int16_t> samples(1920);
    DC_AUDIO_INFO info{};
    // DataSize goes in as the room in bytes and comes back as the bytes written. A refusal for
    // lack of room leaves the slot locked, so the call can be repeated with 1920 * 2 = 3840.
    info.pAudioGroups[0].pAudioChannels[0] = {1, 1, 1000, reinterpret_cast<BYTE*>(samples.data())};
    EXPECT_EQ(31u, VHD_SlotExtractAudio(slot, &info));  // 1920 samples do not fit in 1000 bytes
    info.pAudioGroups[0].pAudioChannels[0].DataSize = 3840;
    ASSERT_EQ(0u, VHD_SlotExtractAudio(slot, &info));
    EXPECT_EQ(3840u, info.pAudioGroups[0].pAudioChannels[0].DataSize);
    // At 48 kHz a 1000 Hz cycle takes 48 samples, so sample 12 is a quarter of a cycle in, where a
    // sine that starts at zero peaks. A slot holds 40 whole cycles, so both begin at the same
    // phase.
    EXPECT_NE(0, samples[12]);
    VHD_UnlockSlotHandle(slot);
  }
  // The timeline unplugs the input after two slots: unlocked, and the next lock times out.
  ASSERT_EQ(0u, VHD_GetBoardProperty(board, DC_BP_RX0_STATUS, &status));
  HANDLE slot = nullptr;
  EXPECT_EQ(DC_STATUS_TIMEOUT, VHD_LockSlotHandle(stream, &slot));
  ASSERT_EQ(0u, VHD_GetBoardProperty(board, DC_BP_RX0_STATUS, &status));
  EXPECT_EQ(DC_RX_STATUS_UNLOCKED, status);

  HANDLE hdmi = OpenBoard(1);
  HANDLE dv = StartStream(hdmi, 0);
  ULONG value = 0;
  const ULONG answers[][2] = {{VHD_DV_SP_MODE, 2}, {DC_DV_SP_ACTIVE_WIDTH, 1280}, {DC_DV_SP_ACTIVE_HEIGHT, 720},
                              {DC_DV_SP_INTERLACED, 0}, {DC_DV_SP_REFRESH_RATE, 50}};
  for (const auto& a : answers) {
    ASSERT_EQ(0u, VHD_GetStreamProperty(dv, a[0], &value));
    EXPECT_EQ(a[1], value) << std::hex << a[0];
  }
  ASSERT_EQ(0u, VHD_LockSlotHandle(dv, &slot));
  BYTE* buffer = nullptr;
  ULONG size = 0;
  ASSERT_EQ(0u, VHD_GetSlotBuffer(slot, 0, &buffer, &size));
  EXPECT_EQ(1280u * 2 * 720, size);
  VHD_UnlockSlotHandle(slot);
  ASSERT_TRUE(DcKitDvSignalSet(1, 0, ""));
  // The change reaches the stream that is already open: its active height now reads 0.
  ASSERT_EQ(0u, VHD_GetStreamProperty(dv, DC_DV_SP_ACTIVE_HEIGHT, &value));
  EXPECT_EQ(0u, value);
}
