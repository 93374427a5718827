// The DELTACAST board helpers: the kit's texts and standard tables, the channel tables, the bounded
// picture copy out of the kit's slots and the audio extraction buffer.
#include <fstream>
#include <sstream>

#include "DCCaptureTest.h"
#include "DcKitControl.h"
#include "LogCapture.h"
#include "VxDCHelper.h"
#include "support/Support.h"
#include "support/VideoProps.h"

namespace {

using corvane::test::LogCapture;
using corvane::test::MakeTempDir;
using corvane::test::RunCommand;
using corvane::test::UyvyProps;
using corvane::test::U16Eq;

using dccapture_test::Md5;

TEST(DCHelper, StatusAndStandardTexts) {
  // Code 45 is a gap between known codes and 1000 lies past them; both give the same fallback
  // text.
  const struct {
    ULONG code;
    const char16_t* text;
  } errors[] = {{0, u"No error"}, {22, u"Time-out occurred"}, {45, u"Unknown code error"}, {60, u"Symbol is deprecated"},
                {18, u"Requested stream is already used"}, {1000, u"Unknown code error"}};
  for (const auto& e : errors) EXPECT_THAT(DCHelper::ErrorText(e.code), U16Eq(e.text)) << e.code;
  // Standards 7 and 37 share one name, so a name can't be turned back into its number.
  const struct {
    ULONG standard;
    const char16_t* name;
  } names[] = {{7, u"SMPTE 259M - NTSC"}, {37, u"SMPTE 259M - NTSC"}, {25, u"UNKNOWN video standard"},
               {2, u"SMPTE 274M - 1080i @ 50Hz"}, {14, u"UNKNOWN video standard"}};
  for (const auto& n : names) EXPECT_THAT(DCHelper::StandardName(n.standard), U16Eq(n.name)) << n.standard;
  // Standard 17 has a name of its own, as the 2K DCI 24 frames it maps to.
  EXPECT_THAT(DCHelper::StandardName(17), U16Eq(u"SMPTE 2048M - HD 2048p @ 24Hz"));
  // Standards 11 to 13 count as interlaced although StandardToFormat gives them progressive
  // formats with the segmented flag. Standard 20 has that flag too but is in the false group
  // below.
  for (ULONG s : {2u, 3u, 6u, 7u, 11u, 12u, 13u, 37u}) EXPECT_TRUE(DCHelper::IsInterlacedStandard(s)) << s;
  for (ULONG s : {0u, 1u, 10u, 17u, 20u, 26u}) EXPECT_FALSE(DCHelper::IsInterlacedStandard(s)) << s;
}

TEST(DCHelper, FormatToStandardWithAndWithoutSegmentedFrames) {
  // The clock tells apart rates that share a standard: 59.94p and 60p at 1080 lines are both
  // standard 9, with clock 1 and 0. Asking for segmented frames changes the number where such a
  // standard exists, as 25p goes from 0 to 12, and leaves the others alone. 55 is the answer for a
  // format without a standard. The 0x1000 bit sets is3D; 0x200 alone does not.
  const struct {
    LONG format;
    ULONG plain, psf, clock;
    bool is3D;
  } cases[] = {
      {eVxVF_HD1080_25p, 0, 12, 0, false},        {eVxVF_4K_UHD_2398p, 55, 55, 0, false},
      {eVxVF_NTSC, 7, 7, 1, false},               {eVxVF_HD720_5994p, 5, 5, 1, false},
      {eVxVF_HD1080_2398p, 8, 11, 1, false},      {eVxVF_HD1080_2997p, 1, 13, 1, false},
      {eVxVF_HD1080_5994i, 3, 3, 1, false},       {eVxVF_HD1080_5994p, 9, 9, 1, false},
      {eVxVF_HD1080_60p, 9, 9, 0, false},         {eVxVF_2K_DCI_24p, 17, 20, 0, false},
      {eVxVF_2K_DCI_25p, 18, 21, 0, false},       {eVxVF_4K_DCI_60p, 36, 36, 0, false},
      {0x1000 | eVxVF_HD1080_50i, 2, 2, 0, true}, {0x1200 | eVxVF_HD1080_2997p, 1, 13, 1, true}, {0x200 | eVxVF_HD720_50p, 4, 4, 0, false},
      {eVxVF_Custom, 55, 55, 0, false},           {eVxVF_HD1080_100p, 55, 55, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // Both outputs start with values that can't be right, 99 and the opposite of the expected
    // flag, so an output left unwritten fails the case.
    ULONG clock = 99;
    bool is3D = !c.is3D;
    EXPECT_EQ(c.plain, DCHelper::FormatToStandard(static_cast<eVxVideoFormat>(c.format), &clock, &is3D));
    EXPECT_EQ(c.clock, clock);
    EXPECT_EQ(c.is3D, is3D);
    // The two output pointers may be null when the caller wants just the standard.
    EXPECT_EQ(c.psf, DCHelper::FormatToStandard(static_cast<eVxVideoFormat>(c.format), nullptr, nullptr, true));
  }
}

TEST(DCHelper, StandardToFormatByClockAndMode) {
  using Mode = DCHelper::eStandardMode;
  // A clock of -1 leaves the rate to the standard's own default, which differs: 3 gives 59.94i and
  // 17 gives 23.98p, but 11 gives 24p and 36 gives 60p. Progressive mode turns an interlaced
  // standard into frames at the field rate, so 2 becomes 50p. FullSbS3D adds the 3D bits for
  // standards 10 and 26 but not for 27, and an unknown standard such as 14 stays eVxVF_Custom.
  const struct {
    ULONG standard;
    int clock;
    Mode mode;
    LONG format;
    bool psf;
  } cases[] = {
      {3, -1, Mode::Plain, eVxVF_HD1080_5994i, false},   {3, 0, Mode::Plain, eVxVF_HD1080_60i, false},
      {3, -1, Mode::Progressive, eVxVF_HD1080_5994p, false}, {2, -1, Mode::Progressive, eVxVF_HD1080_50p, false},
      {12, -1, Mode::Plain, eVxVF_HD1080_25p, true},     {11, -1, Mode::Plain, eVxVF_HD1080_24p, true},
      {13, -1, Mode::Plain, eVxVF_HD1080_2997p, true},   {10, -1, Mode::FullSbS3D, 0x1211, false},
      {27, -1, Mode::FullSbS3D, eVxVF_4K_UHD_25p, false}, {26, -1, Mode::FullSbS3D, 0x1200 | eVxVF_4K_UHD_24p, false},
      {17, -1, Mode::Plain, eVxVF_2K_DCI_2398p, false},  {20, -1, Mode::Plain, eVxVF_2K_DCI_2398p, true},
      {21, -1, Mode::Plain, eVxVF_2K_DCI_25p, true},     {37, -1, Mode::Plain, eVxVF_NTSC, false},
      {7, 0, Mode::Plain, eVxVF_NTSC, false},            {14, -1, Mode::FullSbS3D, eVxVF_Custom, false},
      {36, -1, Mode::Plain, eVxVF_4K_DCI_60p, false},    {6, -1, Mode::Plain, eVxVF_PAL, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.standard << " clock " << c.clock << " mode " << static_cast<int>(c.mode));
    // Starting from the opposite value proves that the flag is written in both directions.
    bool psf = !c.psf;
    EXPECT_EQ(c.format, DCHelper::StandardToFormat(c.standard, c.clock, c.mode, &psf));
    EXPECT_EQ(c.psf, psf);
  }
}

TEST(DCHelper, ChannelTablesEndAtEightChannels) {
  EXPECT_EQ(0x100001B, DCHelper::RxChannelTypeProperty(0));
  EXPECT_EQ(0x100002E, DCHelper::RxChannelTypeProperty(7));
  // The property numbers are not consecutive: status 3 is 0x1000016 and status 4 is 0x1000027.
  // They have to come from a table and can't be computed from the first one.
  EXPECT_EQ(0x1000016, DCHelper::RxStatusProperty(3));
  EXPECT_EQ(0x1000027, DCHelper::RxStatusProperty(4));
  EXPECT_EQ(0x200000A, DCHelper::RxDivisorProperty(0));
  EXPECT_EQ(0x200001C, DCHelper::RxDivisorProperty(4));
  EXPECT_EQ(9, DCHelper::RxStreamType(2));
  EXPECT_EQ(20, DCHelper::RxStreamType(4));
  EXPECT_EQ(0x1000031, DCHelper::BypassRelayProperty(2));
  // The relay table is shorter than the others, so index 4 is already past its end.
  EXPECT_EQ(-1, DCHelper::BypassRelayProperty(4));
  // An index past the end or below zero gives -1 in all five tables, which a caller must check
  // before using the value as a property.
  for (int index : {8, -1})
    for (auto table : {DCHelper::RxChannelTypeProperty, DCHelper::RxStatusProperty, DCHelper::RxDivisorProperty,
                       DCHelper::RxStreamType, DCHelper::BypassRelayProperty})
      EXPECT_EQ(-1, table(index)) << index;
}

// A 1080i slot made by ffmpeg from colour bars (two fields in a row), delivered by the kit's RX and
// woven back into a frame, gives ffmpeg's own picture; either field order of the slot lands on its
// rows.
TEST(DCHelperCopy, InterlacedSlotWeavesIntoTheSourcePicture) {
  const auto dir = MakeTempDir("dccopy");
  const std::string bars = "ffmpeg -nostdin -v error -f lavfi -i smptehdbars=s=1920x1080 ";
  std::string framemd5;
  ASSERT_TRUE(RunCommand(bars + "-frames:v 1 -pix_fmt uyvy422 -f framemd5 -", &framemd5));
  // The hash is the last field of the last line. Taking 32 characters, the length of an MD5 in
  // hex, also cuts off the line end.
  const std::string expected = framemd5.substr(framemd5.find_last_of(' ') + 1, 32);
  const struct {
    const char* fields;  // setfield: which field the slot carries first
    eVxInterlace interlace;
  } cases[] = {{"setfield=tff,", eVxI_Field1First}, {"", eVxI_Field2First}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interlace);
    const auto slotPath = dir / "slot.uyvy";
    // separatefields splits a frame into two fields of 540 lines, written one after the other. Two
    // output frames therefore fill exactly one slot of 1080 rows.
    ASSERT_TRUE(RunCommand(bars + "-vf format=uyvy422," + c.fields + "separatefields -frames:v 2 -f rawvideo -y '" +
                           slotPath.string() + "'"));
    ASSERT_TRUE(DcKit::DcKitConfigure(R"({ "boards": [ { "rx": [ { "signal": { "standard": 2 },
        "picture": { "raw": ")" + slotPath.string() + R"(" } } ] } ] })"));
    HANDLE board = nullptr, stream = nullptr, slot = nullptr;
    ASSERT_EQ(0u, VHD_OpenBoardHandle(0, &board, nullptr, 0));
    ASSERT_EQ(0u, VHD_OpenStreamHandle(board, DCHelper::RxStreamType(0), 0x2000001, nullptr, &stream, nullptr));
    ASSERT_EQ(0u, VHD_StartStream(stream));
    ASSERT_EQ(0u, VHD_LockSlotHandle(stream, &slot));
    BYTE* buffer = nullptr;
    ULONG size = 0;
    // The buffer belongs to the locked slot, so the picture has to be copied out before the kit is
    // configured again.
    ASSERT_EQ(0u, VHD_GetSlotBuffer(slot, 0, &buffer, &size));
    // UYVY takes two bytes a pixel: 1920 x 2 x 1080 = 4,147,200 bytes.
    ASSERT_EQ(1920u * 2 * 1080, size);
    std::vector<BYTE> frame(size, 0);
    const VX_VID_PROPS props = UyvyProps(eVxVF_HD1080_50i, 1920, 1080, c.interlace);
    // A successful copy returns the destination. The empty second buffer means a single picture,
    // and the last argument is the kit's standard, here the interlaced 2, which matches the slot
    // configured above.
    EXPECT_EQ(frame.data(), DCHelper::SEH_CopyFromDC(&props, {buffer, size}, {}, frame.data(), frame.size(), 2));
    EXPECT_EQ(expected, Md5(frame.data(), frame.size()));
    DcKit::DcKitConfigure("");
  }
}

// Rows of a small picture, each byte telling its row and eye.
std::vector<BYTE> Rows(int rows, int rowBytes, BYTE tag) {
  std::vector<BYTE> data(static_cast<size_t>(rows) * rowBytes);
  for (int r = 0; r < rows; ++r)
    for (int b = 0; b < rowBytes; ++b) data[static_cast<size_t>(r) * rowBytes + b] = static_cast<BYTE>(tag + r);
  return data;
}

TEST(DCHelperCopy, TwoEyesFillTheHalvesOfEachRow) {
  // A frame row has 8 x 2 = 16 bytes, but each eye delivers rows of 8 bytes, half of that. The
  // left eye fills bytes 0 to 7 and the right eye bytes 8 to 15.
  const int width = 8, height = 4, rowBytes = width * 2;
  const auto left = Rows(height, width, 0x10), right = Rows(height, width, 0x80);
  const struct {
    LONG format;
    ULONG standard;
    eVxInterlace interlace;
    // An interlaced eye holds its first field in rows 0 and 1 and its second in rows 2 and 3. With
    // field 1 first, frame row 1 takes eye row 2; with field 2 first, eye rows 0 and 1 go to frame
    // rows 1 and 3.
    int eyeRowOf[4];  // the eye row that lands on each frame row
  } cases[] = {
      {0x1000 | eVxVF_HD1080_25p, 0, eVxI_Progressive, {0, 1, 2, 3}},
      {0x1000 | eVxVF_HD1080_50i, 2, eVxI_Field1First, {0, 2, 1, 3}},
      {0x1000 | eVxVF_HD1080_50i, 2, eVxI_Field2First, {2, 0, 3, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interlace);
    std::vector<BYTE> frame(static_cast<size_t>(height) * rowBytes, 0);
    const VX_VID_PROPS props = UyvyProps(static_cast<eVxVideoFormat>(c.format), width, height, c.interlace);
    ASSERT_EQ(frame.data(), DCHelper::SEH_CopyFromDC(&props, {left.data(), left.size()}, {right.data(), right.size()},
                                                     frame.data(), frame.size(), c.standard));
    for (int r = 0; r < height; ++r) {
      // The first and last byte of each half are checked, at 0, 7, 8 and 15, so a copy that is
      // shifted or runs into the other eye shows up.
      EXPECT_EQ(0x10 + c.eyeRowOf[r], frame[r * rowBytes]) << r;
      EXPECT_EQ(0x10 + c.eyeRowOf[r], frame[r * rowBytes + width - 1]) << r;
      EXPECT_EQ(0x80 + c.eyeRowOf[r], frame[r * rowBytes + width]) << r;
      EXPECT_EQ(0x80 + c.eyeRowOf[r], frame[r * rowBytes + rowBytes - 1]) << r;
    }
  }
}

TEST(DCHelperCopy, TwoBuffersWithoutTheFull3DBitCopyNothing) {
  const auto eye = Rows(4, 8, 1);
  std::vector<BYTE> frame(64, 0xEE);
  const VX_VID_PROPS props = UyvyProps(eVxVF_HD1080_25p, 8, 4, eVxI_Progressive);
  // The format lacks the 0x1000 bit. The call still returns the frame pointer, so a result that is
  // not null does not prove that a picture was written.
  EXPECT_EQ(frame.data(),
            DCHelper::SEH_CopyFromDC(&props, {eye.data(), eye.size()}, {eye.data(), eye.size()}, frame.data(), 64, 0));
  EXPECT_EQ(std::vector<BYTE>(64, 0xEE), frame);
}

// A slot or frame too small for the picture copies nothing: one error line and null.
TEST(DCHelperCopy, ShortBuffersGiveNullAndOneErrorLine) {
  const VX_VID_PROPS props = UyvyProps(eVxVF_HD1080_50i, 16, 8, eVxI_Field1First);
  const std::vector<BYTE> slot(16 * 2 * 8, 7);
  // The full picture needs 16 x 2 x 8 = 256 bytes. The cases are a slot one byte short, a frame
  // one byte short, and a slot of 128 bytes, which holds just one field.
  const struct {
    size_t slotBytes, frameBytes;
  } cases[] = {{slot.size() - 1, slot.size()}, {slot.size(), slot.size() - 1}, {slot.size() / 2, slot.size()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slotBytes);
    std::vector<BYTE> frame(slot.size(), 0);
    LogCapture capture;
    EXPECT_EQ(nullptr, DCHelper::SEH_CopyFromDC(&props, {slot.data(), c.slotBytes}, {}, frame.data(), c.frameBytes, 2));
    EXPECT_EQ(1u, capture.Matching(u"###Err### SEH_CopyFromDC(").size());
    // The slot is filled with 7, so a single copied row would show. The sizes must be settled
    // before the first write, not when the data runs out.
    EXPECT_EQ(std::vector<BYTE>(slot.size(), 0), frame);
  }
}

// The kit's channel buffers after an extraction of `samples` per channel: channel c, sample s
// holds c x 1000 + s.
void KitFills(DCAudio& audio, ULONG samples) {
  // This puts every DataSize back to the capacity, as before a real extraction; the loop then
  // lowers it to the bytes filled in.
  audio.ResetBufferSizes();
  for (int c = 0; c < DCAudio::kChannels; ++c) {
    // Channels come in groups of four: channel 13 is group 3, channel 1.
    DC_AUDIO_CHANNEL& ch = audio.AudioInfo()->pAudioGroups[c / 4].pAudioChannels[c % 4];
    auto* data = reinterpret_cast<uint16_t*>(ch.pData);
    // The largest value is 15 x 1000 + 1600 = 16600, which fits 16 bits, so each sample stays
    // unique to its channel for the checks below.
    for (ULONG s = 0; s < samples; ++s) data[s] = static_cast<uint16_t>(c * 1000 + s);
    ch.DataSize = samples * audio.AudioBlock();
  }
}

TEST(DCAudio, PreparesSixteenMonoChannelsOnPages) {
  DCAudio audio;
  ASSERT_EQ(S_OK, audio.Prepare(1602));
  EXPECT_EQ(2u, audio.AudioBlock());
  // The room is twice what the samples need: 1602 samples of 2 bytes, doubled, make 6408 bytes.
  EXPECT_EQ(1602u * 2 * 2, audio.AudioMax());
  const DC_AUDIO_INFO& info = *audio.AudioInfo();
  // The page boundary is required of the first channel. The others follow at a fixed step from it,
  // which keeps them on multiples of 128.
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(info.pAudioGroups[0].pAudioChannels[0].pData) % 4096);
  for (int c = 0; c < 16; ++c) {
    const DC_AUDIO_CHANNEL& ch = info.pAudioGroups[c / 4].pAudioChannels[c % 4];
    EXPECT_EQ(VHD_AM_MONO, ch.Mode);
    EXPECT_EQ(DC_AF_16BITS, ch.BufferFormat);
    // 6408 bytes rounded up to 6528, a multiple of 128.
    EXPECT_EQ(info.pAudioGroups[0].pAudioChannels[0].pData + c * 6528, ch.pData);
  }
  audio.ResetBufferSizes();
  // The size offered to the kit is the 6408 usable bytes, not the rounded step of 6528.
  EXPECT_EQ(audio.AudioMax(), info.pAudioGroups[3].pAudioChannels[3].DataSize);
  audio.Reset();
  EXPECT_EQ(0u, audio.AudioMax());
  // After Reset the info block can still be read, but its data pointers are null, so Prepare has
  // to run before another extraction.
  EXPECT_EQ(nullptr, audio.AudioInfo()->pAudioGroups[0].pAudioChannels[0].pData);
}

TEST(DCAudio, ExtractsOneChannelInPlaceAndInterleavesUpToSixteen) {
  // One channel is handed out straight from the kit's buffer; more are interleaved into another
  // one. A request for 24 is cut to the 16 that exist, with one warning.
  const struct {
    LONG asked, delivered;
    bool inPlace;
    size_t warnings;
  } cases[] = {{1, 1, true, 0}, {8, 8, false, 0}, {16, 16, false, 0}, {24, 16, false, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.asked);
    DCAudio audio;
    ASSERT_EQ(S_OK, audio.Prepare(1602));
    KitFills(audio, 1601);
    // The props go both ways: the caller asks for a number of channels and reads back the number
    // delivered.
    VX_AUD_PROPS props{c.asked, 0, 0, 0};
    LONG bytes = 0;
    BYTE* data = nullptr;
    LogCapture capture;
    ASSERT_EQ(S_OK, audio.ExtractAudio(&bytes, &data, &props));
    EXPECT_EQ(c.warnings, capture.Matching(u"WARNING !!! ").size());
    EXPECT_EQ(c.delivered, props.nChannels);
    EXPECT_EQ(48000, props.nSamplesPerSec);
    // DataSize limits the output, not the prepared capacity: 8 channels of 1601 samples give 8 x
    // 1601 x 2 = 25616 bytes.
    EXPECT_EQ(c.delivered * 1601 * 2, bytes);
    EXPECT_EQ(1u, capture.Matching(u"ExtractAudio( Out CH:").size());
    const BYTE* channel0 = audio.AudioInfo()->pAudioGroups[0].pAudioChannels[0].pData;
    // For one channel the result points into the DCAudio object's own memory, so it must be used
    // before the next Prepare or Reset.
    EXPECT_EQ(c.inPlace, data == channel0);
    // The in-place path leaves the bit depth as the caller passed it, here 0; the interleaving
    // path sets 16.
    EXPECT_EQ(c.inPlace ? 0 : 16, props.nBitsPerSample);
    const auto* samples = reinterpret_cast<const uint16_t*>(data);
    // The first two samples and the last are enough to show a wrong stride. With 8 channels,
    // sample 1600 of channel 7 lies at 1600 x 8 + 7 = 12807 and holds 7000 + 1600 = 8600.
    for (ULONG s : {0u, 1u, 1600u})
      for (LONG ch = 0; ch < c.delivered; ++ch)
        ASSERT_EQ(ch * 1000 + s, samples[s * c.delivered + ch]) << "sample " << s << " channel " << ch;
  }
}

}  // namespace
