// Opening files: the information tree against ffprobe over the contract's media, the property tree
// as XML, and distinct failures for files that cannot be played.
#include <fstream>

#include "FileFFMTestSupport.h"

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

struct MediaCase {
  const char* name;
  std::filesystem::path (*make)();
};

class OpenMedia : public ::testing::TestWithParam<MediaCase> {};

TEST_P(OpenMedia, InfoMatchesFfprobe) {
  const std::filesystem::path file = GetParam().make();
  ASSERT_FALSE(file.empty()) << "ffmpeg could not make " << GetParam().name;
  const Probe probe = ProbeOf(file);
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(file, u"", &hr);
  ASSERT_HR(S_OK, hr);

  EXPECT_EQ(PropsText(decoder, u"info::video_tracks"), std::to_string(probe.video));
  EXPECT_EQ(PropsText(decoder, u"info::audio_tracks"), std::to_string(probe.audio));
  EXPECT_EQ(PropsText(decoder, u"info::subtitle_tracks"), std::to_string(probe.subtitle));
  for (size_t i = 0; i < probe.videoCodecs.size(); ++i)
    EXPECT_EQ(PropsText(decoder, U16("info::video." + std::to_string(i) + "::codec_name").c_str()), probe.videoCodecs[i]);
  for (size_t i = 0; i < probe.audioCodecs.size(); ++i)
    EXPECT_EQ(PropsText(decoder, U16("info::audio." + std::to_string(i) + "::codec_name").c_str()), probe.audioCodecs[i]);
  if (!probe.timecode.empty()) {
    EXPECT_EQ(PropsText(decoder, u"info::start_timecode"), probe.timecode);
  }

  double in = -1, out = -1, duration = 0;
  ASSERT_HR(S_OK, decoder->FileInOutGet(&in, &out, &duration));
  EXPECT_NEAR(duration, probe.duration, 0.0005);
  // The container's start, also where frame 0 lies after it (on the first picture of an MPEG-TS).
  EXPECT_NEAR(std::stod(PropsText(decoder, u"info::start_time")), probe.startTime, 0.0005);
  EXPECT_EQ(in, 0.0);
  EXPECT_EQ(PropsText(decoder, u"decode"), "ffmpeg");
  EXPECT_EQ(PropsText(decoder, u"live"), "false");
  EXPECT_EQ(PropsText(decoder, u"info::network"), "false");
}

INSTANTIATE_TEST_SUITE_P(Contract, OpenMedia,
                         ::testing::Values(MediaCase{"h264_1080i_mp4", H264Interlaced}, MediaCase{"mpeg2_mxf", Mpeg2Mxf},
                                           MediaCase{"prores_mov", ProResMov}, MediaCase{"mpeg2_ts", Mpeg2Ts},
                                           MediaCase{"dv_avi", DvAvi}, MediaCase{"ffv1_mkv", Ffv1Mkv},
                                           MediaCase{"wav", Wav}, MediaCase{"mp3", Mp3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenInfo, TracksCarryTheirLayoutAndLanguage) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> h264 = OpenDecoder(H264Interlaced(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(PropsText(h264, u"info::video.0::width"), "1920");
  EXPECT_EQ(PropsText(h264, u"info::video.0::height"), "1080");
  EXPECT_EQ(PropsText(h264, u"info::video.0::interlace"), "1");  // top field first
  EXPECT_EQ(PropsText(h264, u"info::audio.0::sample_rate"), "48000");
  CComQIPtr<IVxFormat> format(h264);
  VX_VID_PROPS input{};
  ASSERT_HR(S_OK, format->FormatVideoGet(eVxFT_Input, &input, nullptr, nullptr));
  EXPECT_EQ(input.nWidth, 1920);
  EXPECT_EQ(input.eInterlace, eVxI_Field1First);
  EXPECT_NEAR(input.dblRate, 25.0, 1e-9);

  CComPtr<IVxFile> mkv = OpenDecoder(Ffv1Mkv(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(PropsText(mkv, u"info::audio.0::metadata.language"), "und");
  EXPECT_EQ(PropsText(mkv, u"info::audio.1::metadata.language"), "fre");

  CComPtr<IVxFile> ts = OpenDecoder(Mpeg2Ts(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_NEAR(std::stod(PropsText(ts, u"info::video.0::frame_rate")), 60000.0 / 1001, 1e-5);
  // Without a container tag the timecode comes from the stream header (the MPEG-2 group header).
  EXPECT_EQ(PropsText(ts, u"info::start_timecode"), "00:00:00:00");
}

TEST(OpenInfo, WholeTreeIsXmlWithAnInfoChild) {
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(Wav(), u"", &hr);
  ASSERT_HR(S_OK, hr);
  const std::string xml = PropsText(decoder, u"");
  EXPECT_NE(xml.find("<info"), std::string::npos) << xml;
  EXPECT_NE(xml.find("audio_tracks='1'"), std::string::npos) << xml;
  CComQIPtr<IVxProps> props(decoder);
  ASSERT_HR(S_OK, props->PropsSet(CComBSTR(u"parent_name"), CComBSTR(u"File 1")));
  EXPECT_EQ(PropsText(decoder, u"parent_name"), "File 1");
}

// Files that cannot be played fail to open, each with its own code, and Init repeats it.
TEST(OpenErrors, BadFilesFailWithDistinctCodes) {
  const std::filesystem::path dir = MakeTempDir("bad");
  const std::filesystem::path empty = dir / "empty.mp4", text = dir / "notes.mp4", cut = dir / "cut.mp4";
  std::ofstream(empty.string()).flush();
  std::ofstream(text.string()) << "This is a text file and not a movie.\n";
  {
    // An MP4 whose index (written at its end) is cut away.
    std::ifstream whole(H264Small().string(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(cut.string(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
  }
  const std::filesystem::path missing = dir / "missing.mp4";
  std::vector<HRESULT> codes;
  for (const auto& file : {missing, empty, text, cut}) {
    HRESULT hr = S_OK;
    CComPtr<IVxFile> decoder = OpenDecoder(file, u"", &hr);
    ASSERT_TRUE(decoder);
    EXPECT_TRUE(FAILED(hr)) << file;
    CComQIPtr<IVxObject_I> object(decoder);
    EXPECT_HR(hr, object->Init(nullptr));
    EXPECT_HR(hr, decoder->FilePlayStart());
    codes.push_back(hr);
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end()) << "codes repeat";
}

// The first bytes decide whether a file is media, read only as far as needed: a container found
// only behind a long tag still opens, and text stays refused however much of it there is.
TEST(OpenErrors, TheSignatureIsSoughtPastTheFirstBytesAndTextIsRefusedAtAnyLength) {
  const std::filesystem::path dir = MakeTempDir("sig");
  const std::filesystem::path tagged = dir / "tagged.mp3", text = dir / "long.mp4";
  {
    // An ID3 tag of 256 KiB of padding before the sound (its size in four 7-bit bytes).
    const std::filesystem::path sound = Media("tone_untagged.mp3", "-f lavfi -i sine=sample_rate=48000 -t 1 "
                                                                    "-c:a libmp3lame -b:a 128k -write_id3v2 0");
    ASSERT_FALSE(sound.empty());
    std::ifstream in(sound.string(), std::ios::binary);
    const std::string frames((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr uint32_t kPadding = 256 * 1024;
    std::string tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift : {21, 14, 7, 0}) tag += static_cast<char>((kPadding >> shift) & 0x7F);
    tag.append(kPadding, '\0');
    std::ofstream(tagged.string(), std::ios::binary) << tag << frames;
  }
  {
    std::ofstream out(text.string());
    for (int i = 0; i < 40000; ++i) out << "This is a text file and not a movie, line " << i << ".\n";
  }
  ASSERT_GT(std::filesystem::file_size(text), 1u << 20);

  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> sound = OpenDecoder(tagged, u"", &hr);
  ASSERT_HR(S_OK, hr);
  EXPECT_EQ(PropsText(sound, u"info::audio.0::codec_name"), "mp3");
  double in = 0, out = 0, duration = 0;
  ASSERT_HR(S_OK, sound->FileInOutGet(&in, &out, &duration));
  EXPECT_NEAR(duration, 1.0, 0.1);

  CComPtr<IVxFile> notes = OpenDecoder(text, u"", &hr);
  EXPECT_HR(static_cast<HRESULT>(0x80040240), hr);  // not a media file
}

// Damaged bytes in the middle of a file: the pictures around them play and the file ends.
TEST(OpenErrors, DamagedMiddlePlaysToTheEnd) {
  for (const std::filesystem::path& source : {H264Small(), Mpeg2Ts()}) {
    const std::filesystem::path damaged = MakeTempDir("dmg") / ("damaged" + source.extension().string());
    {
      std::ifstream whole(source.string(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
      for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 20000 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 131);
      std::ofstream(damaged.string(), std::ios::binary) << bytes;
    }
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(damaged, u"", &hr);
    ASSERT_HR(S_OK, hr) << source;
    auto recorder = Recorder::Make();
    PlayToEnd(decoder, recorder);
    const std::vector<Received> frames = recorder->Frames();
    EXPECT_GT(frames.size(), 10u) << source;
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].time.rtStartTime, frames[i - 1].time.rtEndTime) << i;
    EXPECT_EQ(recorder->Ends(), 1) << source;
  }
}

// A TS cut in the middle plays what it holds and then ends.
TEST(OpenErrors, TruncatedTransportStreamPlaysWhatItHolds) {
  const std::filesystem::path dir = MakeTempDir("cut");
  const std::filesystem::path cut = dir / "cut.ts";
  {
    std::ifstream whole(Mpeg2Ts().string(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    std::ofstream(cut.string(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2 + 77));
  }
  HRESULT hr = E_FAIL;
  CComPtr<IVxFile> decoder = OpenDecoder(cut, u"", &hr);
  ASSERT_HR(S_OK, hr);
  auto recorder = Recorder::Make();
  PlayToEnd(decoder, recorder);
  const std::vector<Received> frames = recorder->Frames();
  // How many pictures the cut holds depends on how the encoder spread its bytes: ffmpeg counts them.
  const size_t held = FfmpegFrameMd5s(cut).size();
  const size_t whole = FfmpegFrameMd5s(Mpeg2Ts()).size();
  ASSERT_GT(held, 0u);
  ASSERT_LT(held, whole);
  EXPECT_NEAR(static_cast<double>(frames.size()), static_cast<double>(held), 2.0);
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(frames.back().time.eFFlags & eVxFF_Last);
  EXPECT_EQ(recorder->Ends(), 1);
}

}  // namespace

namespace {

using namespace corvane::test;
using namespace corvane::test::fileffm;

// A VBR MP3 without an index: its container duration is a guess from the first bit rate;
// duration.recalc_on_open measures it from the last timestamps.
TEST(OpenInfo, DurationRecalculatedOnOpen) {
  const std::filesystem::path file =
      Media("vbr_noindex.mp3",
            "-f lavfi -i sine=duration=2:sample_rate=44100,volume=0 -f lavfi -i anoisesrc=duration=2:sample_rate=44100"
            " -filter_complex [0:a][1:a]concat=n=2:v=0:a=1 -c:a libmp3lame -q:a 0 -write_xing 0");
  ASSERT_FALSE(file.empty());
  double guessed = 0, measured = 0;
  for (auto [params, duration] : {std::pair{u"", &guessed}, std::pair{u"duration.recalc_on_open=1", &measured}}) {
    HRESULT hr = E_FAIL;
    CComPtr<IVxFile> decoder = OpenDecoder(file, params, &hr);
    ASSERT_HR(S_OK, hr);
    ASSERT_HR(S_OK, decoder->FileInOutGet(nullptr, nullptr, duration));
  }
  EXPECT_GT(std::fabs(guessed - 4.0), 0.5) << "the fixture no longer shows the guess";
  EXPECT_NEAR(measured, 4.0, 0.06);
}

}  // namespace
