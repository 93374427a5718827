// The DekTec routines: channel names and filters, the standard tables, the picture and sound copies
// between system frames and the kit's frames, and the channel lock across processes.
#include <cstring>
#include <fstream>
#include <sstream>

#include "DTHelpers.h"
#include "DTLocker.h"
#include "DtKitControl.h"
#include "LogCapture.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "support/VideoProps.h"

namespace {

using namespace DtKit;
using corvane::test::LogCapture;
using corvane::test::Narrow;
using corvane::test::RunCommand;
using corvane::test::UyvyProps;

// The port follows the index (index 2 gives port 3), and the video standard capability is set on
// each descriptor. Passing matrix as false therefore takes away the matrix capability alone.
DtHwFuncDesc Desc(int category, long long serial, int type, int subtype, int chanType, int index, bool matrix = true) {
  DtHwFuncDesc d;
  d.m_Category = category;
  d.m_Serial = serial;
  d.m_TypeNumber = type;
  d.m_SubType = subtype;
  d.m_ChanType = chanType;
  d.m_IndexOnDvc = index;
  d.m_Port = index + 1;
  d.m_Flags = DtCaps(DTAPI_CAP_VIDSTD) | (matrix ? DtCaps(DTAPI_CAP_MATRIX) : DtCaps());
  return d;
}

// The number in brackets counts earlier cards of the same category and type, not channels. For
// inputs, serials 111 and 222 come before 444 and share type 1000, so 444 becomes (2) although its
// subtype differs, while both channels of 111 stay unnumbered.
TEST(DTHelpers, ChannelNamesMarkLaterCardsOfAKindAndSkipUnusableChannels) {
  const int in = DTAPI_CHAN_INPUT, out = DTAPI_CHAN_OUTPUT, both = in | out;
  const DtHwFuncDesc descs[] = {
      Desc(0, 111, 1000, 2, both, 0), Desc(0, 111, 1000, 2, both, 1), Desc(0, 222, 1000, 2, both, 0),
      Desc(0, 333, 2000, 0, out, 0),  Desc(0, 444, 1000, 0, in, 0),   Desc(1, 555, 2137, 1, in, 0),
      Desc(3, 666, 2160, 0, both, 2), Desc(7, 777, 99, 0, both, 0),   Desc(0, 888, 2000, 0, both, 3, false),
  };
  // The question marks are escaped because two of them followed by a minus sign form a trigraph,
  // which some compilers would turn into a tilde.
  const struct {
    int wanted;
    std::vector<std::u16string> names;  // per descriptor, empty for a refused one
  } cases[] = {
      {in,
       {u"DekTec DTA-1000B Ch 0", u"DekTec DTA-1000B Ch 1", u"DekTec DTA-1000B(1) Ch 0", u"", u"DekTec DTA-1000(2) Ch 0",
        u"DekTec DTU-2137A Ch 0", u"DekTec DTE-2160 Ch 2", u"DekTec ?\?\?-99 Ch 0", u""}},
      {out,
       {u"DekTec DTA-1000B Ch 0", u"DekTec DTA-1000B Ch 1", u"DekTec DTA-1000B(1) Ch 0", u"DekTec DTA-2000 Ch 0", u"", u"",
        u"DekTec DTE-2160 Ch 2", u"DekTec ?\?\?-99 Ch 0", u""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted);
    // Both lists live across the whole inner loop. GetDeviceDescr sees in accepted what the
    // earlier calls took, so the descriptors have to be visited in order.
    std::vector<long long> accepted;
    std::vector<long long> expectedSerials;
    LogCapture capture;
    for (int i = 0; i < static_cast<int>(std::size(descs)); ++i) {
      char16_t name[DTHelpers::kNameChars] = u"";
      const bool used = DTHelpers::GetDeviceDescr(name, descs, i, accepted, c.wanted);
      EXPECT_EQ(!c.names[i].empty(), used) << i;
      if (used) {
        EXPECT_EQ(Narrow(c.names[i]), Narrow(name));
        expectedSerials.push_back(descs[i].m_Serial);
      }
    }
    // A serial is added once for each accepted channel, so 111 stands here twice, and a refused
    // descriptor adds nothing.
    EXPECT_EQ(expectedSerials, accepted);
    // Just the last descriptor lacks the matrix capability. The 3 in the message is its index on
    // the device, not its array position, which is 8, nor its port, which is 4.
    EXPECT_EQ(1u, capture.Matching(u"Matrix API is not supported for channel 3(absolute index)!").size());
  }
}

TEST(DTHelpers, StandardTablesMapBothWays) {
  // Each pair must hold in both directions, so a format added here needs one code that outputs use
  // and that also reads back as the same format.
  const struct {
    eVxVideoFormat format;
    int code;
  } out[] = {{eVxVF_NTSC, 82},         {eVxVF_PAL, 83},          {eVxVF_HD720_50p, 79},     {eVxVF_HD720_5994p, 80},
             {eVxVF_HD720_60p, 81},    {eVxVF_HD1080_2398p, 64}, {eVxVF_HD1080_24p, 65},    {eVxVF_HD1080_25p, 66},
             {eVxVF_HD1080_2997p, 67}, {eVxVF_HD1080_30p, 68},   {eVxVF_HD1080_50i, 61},    {eVxVF_HD1080_5994i, 62},
             {eVxVF_HD1080_60i, 63},   {eVxVF_HD1080_50p, 50},   {eVxVF_HD1080_5994p, 52},  {eVxVF_HD1080_60p, 54}};
  for (const auto& c : out) {
    EXPECT_EQ(c.code, DTHelpers::VxVidFormat2VidStd(c.format)) << c.format;
    EXPECT_EQ(c.format, DTHelpers::VidStd2VxVidFormat(c.code, true)) << c.code;
  }
  // The codes only inputs report: level B and segmented frames.
  const struct {
    // These codes are checked in one direction because the mapping is not one to one: 50 and 51
    // both read as 1080p50, while the output table always chooses 50. A code without a format,
    // such as 60 or 0, gives eVxVF_Custom.
    int code;
    eVxVideoFormat format;
  } in[] = {{51, eVxVF_HD1080_50p}, {53, eVxVF_HD1080_5994p}, {55, eVxVF_HD1080_60p}, {71, eVxVF_HD1080_25p},
            {72, eVxVF_HD1080_2997p}, {73, eVxVF_HD1080_30p}, {60, eVxVF_Custom},     {0, eVxVF_Custom}};
  for (const auto& c : in) EXPECT_EQ(c.format, DTHelpers::VidStd2VxVidFormat(c.code, true)) << c.code;
  for (eVxVideoFormat unplayable : {eVxVF_PAL_16x9, eVxVF_NTSC_16x9, eVxVF_NTSC_2398p, eVxVF_Custom}) {
    // A new capture for each format keeps the counts apart, so each refusal must log its own
    // single line.
    LogCapture capture;
    EXPECT_EQ(-1, DTHelpers::VxVidFormat2VidStd(unplayable));
    EXPECT_EQ(1u, capture.Matching(u"Unexpected video format has been selected").size());
  }
  LogCapture capture;
  // Code 61 reads as 1080i50 when the second argument is true, so the custom result here comes
  // from passing false and not from an unknown code.
  EXPECT_EQ(eVxVF_Custom, DTHelpers::VidStd2VxVidFormat(61, false));
  EXPECT_EQ(1u, capture.Matching(u"!\"Not implemented!\"").size());
}

// A card frame's video of the given field (or plane) lines.
struct CardVideo {
  // A second line count above zero makes the frame interlaced with two fields; zero gives one
  // plane and leaves storage[1] empty. The video's buffers point into this object's storage, so a
  // copy of a CardVideo would still point at the original's bytes.
  CardVideo(int width, int lines1, int lines2) {
    video.m_Interlaced = lines2 > 0;
    // Plane() is evaluated just for a progressive frame, so an interlaced one never gets a plane.
    Add(video.m_Interlaced ? video.m_Fields[0] : Plane(), storage[0], width, lines1);
    if (video.m_Interlaced) Add(video.m_Fields[1], storage[1], width, lines2);
  }
  DtMxVideoBuf& Plane() {
    video.m_Planes.resize(1);
    return video.m_Planes[0];
  }
  static void Add(DtMxVideoBuf& b, std::vector<BYTE>& s, int width, int lines) {
    // UYVY takes two bytes a pixel, so 540 lines of 1920 make 2073600 bytes. The 0xEE filling is
    // what later shows whether a byte was written.
    s.assign(static_cast<size_t>(width) * 2 * lines, 0xEE);
    b.m_pBuf = s.data();
    b.m_BufSize = static_cast<int>(s.size());
    b.m_Width = width;
    b.m_NumLines = lines;
    b.m_Stride = width * 2;
  }
  std::string Field(int f) const { return std::string(storage[f].begin(), storage[f].end()); }
  DtMxVideo video;
  std::vector<BYTE> storage[2];
};

TEST(DTHelpers, AnInterlacedFrameSplitsIntoTheFieldsFFmpegSeparates) {
  std::string frame, fields;
  const std::string src = "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v ";
  ASSERT_TRUE(RunCommand(src + "1 -pix_fmt uyvy422 -f rawvideo -", &frame));
  // The repeated frame count overrides the 1 or 2 given before it as far as output goes:
  // separatefields turns each frame into two pictures, and two of them are kept. Marking the
  // source top field first puts the even rows in the first picture.
  ASSERT_TRUE(RunCommand(src + "2 -vf format=uyvy422,setfield=tff,separatefields -frames:v 2 -f rawvideo -", &fields));
  ASSERT_EQ(1920u * 1080 * 2, frame.size());
  // Two fields of 540 lines hold as many bytes as one frame of 1080, which lets the checks below
  // cut the field data exactly in half.
  ASSERT_EQ(frame.size(), fields.size());
  CardVideo card(1920, 540, 540);
  // Default interlace: the format's own (1080i50 is field 1 first).
  const VX_VID_PROPS props = UyvyProps(eVxVF_HD1080_50i, 1920, 1080, eVxI_Default);
  DTHelpers::CombineOutputVideo(card.video, reinterpret_cast<const BYTE*>(frame.data()), frame.size(), &props);
  // The comparison is made inside EXPECT_TRUE so that a mismatch prints the message and not two
  // raw pictures of about 2 MB each.
  EXPECT_TRUE(card.Field(0) == fields.substr(0, frame.size() / 2)) << "field 1 is not the even rows";
  EXPECT_TRUE(card.Field(1) == fields.substr(frame.size() / 2)) << "field 2 is not the odd rows";
  // A progressive frame goes into the plane line by line.
  CardVideo plane(1920, 1080, 0);
  const VX_VID_PROPS p = UyvyProps(eVxVF_HD1080_25p, 1920, 1080, eVxI_Progressive);
  DTHelpers::CombineOutputVideo(plane.video, reinterpret_cast<const BYTE*>(frame.data()), frame.size(), &p);
  EXPECT_TRUE(plane.Field(0) == frame);
}

TEST(DTHelpers, NtscFillsTheLastLinesOfField1FromTheEndOfField2) {
  std::vector<BYTE> frame(720 * 2 * 480);
  // Each row is filled with its own number modulo 251, so a line on the card tells which row it
  // came from: row 250 holds 250, row 251 holds 0 and row 473 holds 222.
  for (int row = 0; row < 480; ++row) std::memset(&frame[row * 1440], row % 251, 1440);
  // The card has 244 and 243 lines but the picture gives only 240 to each field, which leaves four
  // lines over in field 1 and three in field 2.
  CardVideo card(720, 244, 243);
  // NTSC goes as fields whatever the record's interlace says.
  const VX_VID_PROPS props = UyvyProps(eVxVF_NTSC, 720, 480, eVxI_Progressive);
  DTHelpers::CombineOutputVideo(card.video, frame.data(), frame.size(), &props);
  // Any byte of a line would do, since a whole row has one value; 1440 is the length of a 720
  // pixel row.
  const auto line = [&](int field, int n) { return static_cast<int>(card.storage[field][n * 1440 + 7]); };
  for (int n = 0; n < 240; ++n) {
    EXPECT_EQ((2 * n) % 251, line(0, n)) << n;
    EXPECT_EQ((2 * n + 1) % 251, line(1, n)) << n;
  }
  for (int n = 240; n < 244; ++n) EXPECT_EQ(line(1, n - 4), line(0, n)) << n;
  EXPECT_EQ(0xEE, line(1, 240));  // field 2's own spare lines are left alone
}

// The card's height in the message is the sum of both fields, so 288 and 288 lines are reported as
// 576. The size is checked for a custom format as well, and being too wide is enough to refuse a
// picture whose line count matches.
TEST(DTHelpers, APictureThatDoesNotFitLeavesTheCardUntouched) {
  std::vector<BYTE> frame(1920 * 2 * 1080, 0x42);
  const struct {
    const char* what;
    int cardWidth, lines1, lines2;
    VX_VID_PROPS props;
    size_t bytes;
    int cardBufSize;  // 0: the card's full size
    const char16_t* line;
  } cases[] = {
      {"too large", 720, 288, 288, UyvyProps(eVxVF_HD1080_50i, 1920, 1080, eVxI_Default), frame.size(), 0,
       u"Video dimensions mismatch: Frame 1920x1080 to Card 720x576, copy aborted!"},
      {"too wide", 1280, 720, 0, UyvyProps(eVxVF_Custom, 1920, 720, eVxI_Progressive), frame.size(), 0,
       u"Video dimensions mismatch: Frame 1920x720 to Card 1280x720, copy aborted!"},
      {"card buffer small", 1920, 540, 540, UyvyProps(eVxVF_HD1080_50i, 1920, 1080, eVxI_Default), frame.size(), 1920 * 2 * 500,
       u"Buffer is too small for video data. Aborting..."},
      {"frame buffer short", 1920, 540, 540, UyvyProps(eVxVF_HD1080_50i, 1920, 1080, eVxI_Default), frame.size() / 2, 0,
       u"Buffer is too small for video data. Aborting..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CardVideo card(c.cardWidth, c.lines1, c.lines2);
    // Only the size the card claims is lowered, to 1920000 bytes where a field needs 2073600. The
    // storage keeps its full length, so a copy that ignored the claim would still show up in the
    // 0xEE check.
    if (c.cardBufSize) card.video.m_Fields[0].m_BufSize = card.video.m_Fields[1].m_BufSize = c.cardBufSize;
    LogCapture capture;
    DTHelpers::CombineOutputVideo(card.video, frame.data(), c.bytes, &c.props);
    EXPECT_EQ(1u, capture.Matching(c.line).size());
    // For a progressive card the second storage is empty, so its comparison is between two empty
    // strings.
    for (int f = 0; f < 2; ++f)
      EXPECT_EQ(std::string(card.storage[f].size(), '\xEE'), card.Field(f)) << f;
  }
}

// A picture that covers every card line is lent where it lies (fields from its even and odd rows);
// any other is left to the copy and the card's buffers stay untouched.
TEST(DTHelpers, OnlyAPictureCoveringEveryCardLineIsLentToTheCard) {
  std::vector<BYTE> frame(1920 * 2 * 1080, 0x42);
  const BYTE* at = frame.data();
  const struct {
    const char* what;
    int cardWidth, lines1, lines2;
    VX_VID_PROPS props;
    size_t bytes;
    bool lent;
  } cases[] = {
      {"1080i", 1920, 540, 540, UyvyProps(eVxVF_HD1080_50i, 1920, 1080, eVxI_Default), frame.size(), true},
      {"1080p", 1920, 1080, 0, UyvyProps(eVxVF_HD1080_25p, 1920, 1080, eVxI_Progressive), frame.size(), true},
      {"narrower than the card", 1920, 540, 540, UyvyProps(eVxVF_HD1080_50i, 1280, 1080, eVxI_Default), 1280 * 2 * 1080, false},
      {"fewer lines than the card", 1920, 1080, 0, UyvyProps(eVxVF_HD1080_25p, 1920, 1000, eVxI_Progressive), 1920 * 2 * 1000, false},
      {"NTSC", 720, 244, 243, UyvyProps(eVxVF_NTSC, 720, 480, eVxI_Default), 720 * 2 * 480, false},
      {"frame buffer short", 1920, 540, 540, UyvyProps(eVxVF_HD1080_50i, 1920, 1080, eVxI_Default), frame.size() / 2, false},
      {"too large", 720, 288, 288, UyvyProps(eVxVF_HD1080_50i, 1920, 1080, eVxI_Default), frame.size(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CardVideo card(c.cardWidth, c.lines1, c.lines2);
    // The descriptor is kept as it was before the call, because a refused picture must leave the
    // buffer pointer and stride alone for the copy that follows.
    const DtMxVideo before = card.video;
    EXPECT_EQ(c.lent, DTHelpers::LendOutputVideo(card.video, at, c.bytes, &c.props));
    // This holds for lent pictures too: lending redirects the card's descriptor to the frame and
    // writes nothing into the card's own memory.
    for (int f = 0; f < 2; ++f) EXPECT_EQ(std::string(card.storage[f].size(), '\xEE'), card.Field(f)) << f;
    if (!c.lent) {
      const DtMxVideoBuf& b = card.video.m_Interlaced ? card.video.m_Fields[0] : card.video.m_Planes[0];
      const DtMxVideoBuf& o = before.m_Interlaced ? before.m_Fields[0] : before.m_Planes[0];
      EXPECT_EQ(o.m_pBuf, b.m_pBuf);
      EXPECT_EQ(o.m_Stride, b.m_Stride);
      continue;
    }
    const LONG row = 1920 * 2;
    if (card.video.m_Interlaced) {
      for (int f = 0; f < 2; ++f) {
        const DtMxVideoBuf& b = card.video.m_Fields[f];
        // Field 1 starts at the first row of the frame and field 2 one row later, at byte 3840.
        EXPECT_EQ(at + f * row, b.m_pBuf) << f;
        // Stepping two rows at a time, 7680 bytes, skips the lines of the other field.
        EXPECT_EQ(2 * row, b.m_Stride) << f;
        // The last line counts as one row and not a full stride: 539 * 7680 + 3840 = 4143360.
        // Field 2 starts 3840 bytes in and so ends exactly at the frame's 4147200 bytes, where 540
        // full strides would run one row past it.
        EXPECT_EQ(539 * 2 * row + row, b.m_BufSize) << f;
        EXPECT_EQ(540, b.m_NumLines) << f;
      }
    } else {
      EXPECT_EQ(at, card.video.m_Planes[0].m_pBuf);
      EXPECT_EQ(row, card.video.m_Planes[0].m_Stride);
    }
  }
}

// A card frame's audio: `enabled` of four services on, `samples` in each channel.
struct CardAudio {
  // Service s owns channels 2s and 2s + 1. Both vectors get their final size first, since the
  // channels keep pointers to the services and a later resize could move them.
  CardAudio(int enabled, int samples) {
    audio.m_Services.resize(4);
    audio.m_Channels.resize(8);
    for (int s = 0; s < 4; ++s) {
      audio.m_Services[s].m_Enabled = s < enabled;
      audio.m_Services[s].m_Channels = {2 * s, 2 * s + 1};
    }
    for (int c = 0; c < 8; ++c) {
      buffers[c].resize(2048);
      // The value names its channel and position: sample 5 of channel 2 is 3005. The rest of the
      // 2048 samples stay zero.
      for (int i = 0; i < samples; ++i) buffers[c][i] = (c + 1) * 1000 + i;
      auto& ch = audio.m_Channels[c];
      ch.m_pService = &audio.m_Services[c / 2];
      ch.m_pBuf = buffers[c].data();
      // The size is given in samples, not bytes.
      ch.m_BufSize = 2048;
      ch.m_NumSamplesHint = ch.m_NumValid = samples;
    }
  }
  DtMxAudio audio;
  std::vector<int> buffers[8];
};

// The channel count in the format is an upper limit that the call lowers to what is there. One
// enabled service turns 4 into 2, three services offer six channels but stay at 4, and with no
// service the format is left as it was.
TEST(DTHelpers, InputAudioGathersTheEnabledServicesInterleaved) {
  const struct {
    int enabled;
    LONG formatChannels;
    LONG channels;  // after the call
  } cases[] = {{1, 4, 2}, {2, 4, 4}, {3, 4, 4}, {3, 2, 2}, {0, 4, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enabled);
    CardAudio card(c.enabled, 1920);
    VX_AUD_PROPS props{c.formatChannels, 48000, 32, 0};
    std::vector<int> dst(1920 * 4, -1);
    LONG bytes = -1;
    LogCapture capture;
    const LONG samples =
        DTHelpers::CombineInputAudio(card.audio, reinterpret_cast<BYTE*>(dst.data()), dst.size() * 4, &props, &bytes);
    EXPECT_EQ(c.channels, props.nChannels);
    if (c.enabled == 0) {
      EXPECT_EQ(0, samples);
      EXPECT_EQ(1u, capture.Matching(u"Warning: 0 channels written!").size());
      continue;
    }
    EXPECT_EQ(1920, samples);
    // The byte count uses the channel count after the call: one service gives 1920 * 2 * 4 = 15360
    // bytes, not the 30720 that four channels would take.
    EXPECT_EQ(1920 * c.channels * 4, bytes);
    // Frame j holds every written channel's sample j, at the channel count now in the format.
    for (int j : {0, 1, 1919})
      for (int ch = 0; ch < c.channels; ++ch) EXPECT_EQ((ch + 1) * 1000 + j, dst[j * c.channels + ch]) << j << " " << ch;
  }
  // A destination shorter than the card's frame takes what fits.
  CardAudio card(2, 1920);
  VX_AUD_PROPS props{4, 48000, 32, 0};
  // One extra integer lies behind the 1600 bytes offered, which are 100 frames of four 32-bit
  // samples. It must keep its -7, or the call wrote past the end. The byte count pointer may be
  // null.
  std::vector<int> small(100 * 4 + 1, -7);
  EXPECT_EQ(100, DTHelpers::CombineInputAudio(card.audio, reinterpret_cast<BYTE*>(small.data()), 100 * 16, &props, nullptr));
  EXPECT_EQ(-7, small.back());
}

TEST(DTHelpers, OutputAudioMakesAServicePerPairAndWritesWhatTheCardWants) {
  CardAudio card(0, 1601);
  // The valid counts are cleared so that the 1601 found later can only have been set by the call.
  for (auto& ch : card.audio.m_Channels) ch.m_NumValid = 0;
  CComPtr<VxAudioBuffer2> buffer;
  // Attach takes the pointer without counting a reference, so the AddRef below supplies the one
  // that the smart pointer gives back when it goes.
  buffer.Attach(new VxAudioBuffer2());
  buffer->AddRef();
  std::vector<float> stereo(2 * 1000);
  for (int i = 0; i < 1000; ++i) stereo[2 * i] = stereo[2 * i + 1] = 0.25f;
  const VX_AUD_PROPS props{2, 48000, -32, 0};
  // The 8000 bytes are 1000 stereo frames of two 4-byte floats, 601 fewer than the 1601 samples
  // the card asks for.
  DTHelpers::CombineOutputAudio(card.audio, reinterpret_cast<const BYTE*>(stereo.data()), 8000, &props, buffer);
  EXPECT_TRUE(card.audio.m_Services[0].m_Enabled);
  EXPECT_EQ((std::vector<int>{0, 1}), card.audio.m_Services[0].m_Channels);
  EXPECT_FALSE(card.audio.m_Services[1].m_Enabled);
  VX_AUD_PROPS held{};
  buffer->FormatGet(&held);
  // The buffer works with four channels although the sound is stereo, yet only the first pair gets
  // a service and valid samples.
  EXPECT_EQ(4, held.nChannels);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(1601, card.audio.m_Channels[c].m_NumValid);
    EXPECT_EQ(&card.audio.m_Services[0], card.audio.m_Channels[c].m_pService);
    // A quarter of full scale is 0.25 * 2^31 = 0x20000000. Sample 999 is the last one supplied.
    EXPECT_EQ(0x20000000, card.buffers[c][999]);
    // The buffers were filled with numbers beforehand (channel 0 held 2000 here), so a zero proves
    // that silence was written.
    EXPECT_EQ(0, card.buffers[c][1000]);  // the buffer ran short: silence
  }
  EXPECT_EQ(0, card.audio.m_Channels[2].m_NumValid);
  EXPECT_EQ(0, buffer->SamplesGet());
}

TEST(DTHelpers, FloatSamplesBecomeWhatFFmpegMakesOfThem) {
  // The list covers the edges: 1.0 scales to 2147483648, one more than an INT can hold, while -1.0
  // just fits. Values beyond full scale and ones too small for a single step are included as well.
  std::vector<float> samples = {1.0f, -1.0f, 1.5f, -3.0f, 0.5f, -0.5f, 0.999999f, 1e-10f, -1e-10f, 0.25f, 0.7071068f};
  for (int i = 0; i < 200; ++i) samples.push_back(static_cast<float>(std::sin(i * 0.1)) * 0.9f);
  const auto dir = corvane::test::MakeTempDir("f32");
  const std::string in = (dir / "in.f32").string();
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before FFmpeg opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
  std::string out;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -f f32le -ar 48000 -ac 1 -i '" + in + "' -c:a pcm_s32le -f s32le -", &out));
  ASSERT_EQ(samples.size() * 4, out.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    INT expected;
    std::memcpy(&expected, out.data() + 4 * i, 4);
    EXPECT_EQ(expected, DTHelpers::FloatToCard(samples[i])) << i << " " << samples[i];
  }
  // And through the whole output path: mono float in, the card's channel 0 out.
  CardAudio card(0, static_cast<int>(samples.size()));
  CComPtr<VxAudioBuffer2> buffer;
  buffer.Attach(new VxAudioBuffer2());
  buffer->AddRef();
  const VX_AUD_PROPS props{1, 48000, -32, 0};
  DTHelpers::CombineOutputAudio(card.audio, reinterpret_cast<const BYTE*>(samples.data()),
                                static_cast<LONG>(samples.size() * 4), &props, buffer);
  // The comparison is exact to the bit, so a change of rounding or clipping in FloatToCard fails
  // here even when it cannot be heard.
  EXPECT_EQ(0, std::memcmp(out.data(), card.buffers[0].data(), out.size()));
}

TEST(DTHelpers, ThousandFramesAt2997CarryTheCardsCadence) {
  const auto dir = corvane::test::MakeTempDir("cad");
  const std::string nut = (dir / "sound.nut").string();
  // Standard 82 is NTSC in the table above. The manual clock lets the test count the frames
  // exactly.
  ASSERT_TRUE(DtKitConfigure("{\"clock\":\"manual\",\"cards\":[{\"serial\":5,\"type\":2154,\"channels\":[{\"index\":0,"
                             "\"port\":1,\"out\":true,\"output\":{\"standard\":82,\"record\":\"" + nut +
                             "\",\"record_video\":false}}]}]}"));
  CComPtr<VxAudioBuffer2> buffer;
  buffer.Attach(new VxAudioBuffer2());
  buffer->AddRef();
  struct Context {
    VxAudioBuffer2* buffer;
    // Each callback offers the same 1601 samples, so the recorded length follows what the card
    // asks for and not what it is given.
    std::vector<float> block = std::vector<float>(2 * 1601, 0.5f);
  } context{buffer};
  // The lambda captures nothing because it has to convert to a plain function pointer; its state
  // comes through the context, which must outlive the process object.
  const auto callback = [](void* ctx, DtMxData* data) {
    auto* c = static_cast<Context*>(ctx);
    const VX_AUD_PROPS props{2, 48000, -32, 0};
    DTHelpers::CombineOutputAudio(data->m_Rows[0]->m_Audio, reinterpret_cast<const BYTE*>(c->block.data()),
                                  static_cast<LONG>(c->block.size() * 4), &props, c->buffer);
  };
  DtDevice device;
  DtMxPort port;
  DtMxProcess process;
  ASSERT_EQ(DTAPI_OK, device.AttachToSerial(5));
  ASSERT_EQ(DTAPI_OK, port.AddPhysicalPort(&device, 1));
  ASSERT_EQ(DTAPI_OK, process.AttachRowToOutput(0, port));
  DtMxRowConfig row;
  row.m_Enable = row.m_Audio.m_Enable = true;
  row.m_Audio.m_OutChannels = {0, 1, 2, 3};
  ASSERT_EQ(DTAPI_OK, process.SetRowConfig(0, row));
  ASSERT_EQ(DTAPI_OK, process.AddMatrixCbFunc(callback, &context));
  ASSERT_EQ(DTAPI_OK, process.Start());
  ASSERT_TRUE(DtKitClockStep(1000));
  process.Stop();
  std::string pcm, probe;
  ASSERT_TRUE(RunCommand("ffprobe -v error -show_entries stream=codec_name,channels,sample_rate -of compact '" + nut + "'",
                         &probe));
  EXPECT_NE(std::string::npos, probe.find("codec_name=pcm_s32le|sample_rate=48000|channels=4")) << probe;
  ASSERT_TRUE(RunCommand("ffmpeg -nostdin -v error -i '" + nut + "' -f s32le -", &pcm));
  // A frame at 29.97 lasts 48000 * 1001 / 30000 = 1601.6 samples, so 1000 frames need 1601600.
  // Dividing by 16 turns bytes into frames of four 32-bit channels.
  EXPECT_EQ(1601600u, pcm.size() / 16);
  DtKitConfigure("");
}

TEST(DTHelpers, TheChannelLockIsBusyWhileHeldAnywhere) {
  EXPECT_EQ(u"_DTLock_DT 1234567-Ch0", DTHelpers::ChannelLockName(1234567, 0));
  CAutoObj<DTLocker> first, second;
  ASSERT_HR(S_OK, DTHelpers::ChannelLock(1234567, 0, &first));
  // The lock is not re-entrant: a second request from the same process is refused like one from
  // outside, and the locker passed in stays empty.
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_BUSY), DTHelpers::ChannelLock(1234567, 0, &second));
  EXPECT_TRUE(second.IsEmpty());
  EXPECT_HR(S_OK, DTHelpers::ChannelLock(1234567, 1, &second));  // another channel
  first.Release();
  second.Release();
  ASSERT_HR(S_OK, DTHelpers::ChannelLock(1234567, 0, &first));
  // The lock has to be free before the child starts, or the child would report busy.
  first.Release();
  // Held by another process, and freed when that process dies.
  corvane::test::ChildProcess child;
  ASSERT_TRUE(child.Start("holdDtLock"));
  std::string line;
  // Reading the child's line also sets the order, since the child sends it only after its attempt
  // to lock.
  ASSERT_TRUE(child.ReadLine(&line));
  ASSERT_EQ("held", line);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_BUSY), DTHelpers::ChannelLock(1234567, 0, &first));
  child.Kill();
  // Waiting makes sure the killed process is gone before the lock is tried again.
  child.Wait();
  EXPECT_HR(S_OK, DTHelpers::ChannelLock(1234567, 0, &first));
}

}  // namespace

CORVANE_CHILD_MAIN(holdDtLock) {
  CAutoObj<DTLocker> locker;
  corvane::test::ChildSend(SUCCEEDED(DTHelpers::ChannelLock(1234567, 0, &locker)) ? "held" : "busy");
  std::string line;
  // The child blocks here with the locker still in scope, so the lock stays held until the parent
  // writes a line, closes the pipe or kills the process.
  corvane::test::ChildReceive(&line);
  return 0;
}
