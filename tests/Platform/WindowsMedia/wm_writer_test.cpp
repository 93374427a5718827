// The writer into a file: inputs, samples from two threads, the first picture's aspect and
// timecode, and what ffprobe and ffmpeg read back.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "WMTestSupport.h"
#include "win/utf.h"

namespace {
using corvane::test::RunCommand;
using wmtest::Advanced;
using wmtest::Clip;
using wmtest::MakeWriter;

class WMWriterTest : public corvane::test::PrivateEnvTest {
 protected:
  std::string Out(const std::string& name) const { return (Dir() / name).string(); }

  CComPtr<IWMWriterFileSink> FileSink(IWMWriter* writer, const std::string& path) {
    CComPtr<IWMWriterFileSink> sink;
    EXPECT_EQ(S_OK, WMCreateWriterFileSink(&sink));
    EXPECT_EQ(S_OK, sink->Open(corvane::win::ToUtf16(path).c_str()));
    EXPECT_EQ(S_OK, Advanced(writer)->AddSink(sink));
    return sink;
  }
};

AM_MEDIA_TYPE VideoType(const GUID& subtype, DWORD fourcc, WORD bits, LONG width, LONG height, VIDEOINFOHEADER& vih) {
  vih = VIDEOINFOHEADER{};
  vih.AvgTimePerFrame = 400000;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biBitCount = bits;
  vih.bmiHeader.biCompression = fourcc;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof vih;
  type.pbFormat = reinterpret_cast<BYTE*>(&vih);
  return type;
}

AM_MEDIA_TYPE AudioType(WORD tag, WORD channels, WORD bits, WAVEFORMATEXTENSIBLE& wfx, const GUID* sub = nullptr) {
  wfx = WAVEFORMATEXTENSIBLE{};
  wfx.Format.wFormatTag = tag;
  wfx.Format.nChannels = channels;
  wfx.Format.nSamplesPerSec = 48000;
  wfx.Format.wBitsPerSample = bits;
  wfx.Format.nBlockAlign = static_cast<WORD>(channels * ((bits + 7) / 8));
  wfx.Format.nAvgBytesPerSec = 48000u * wfx.Format.nBlockAlign;
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.subtype = MEDIASUBTYPE_PCM;
  type.formattype = FORMAT_WaveFormatEx;
  type.cbFormat = sizeof(WAVEFORMATEX);
  type.pbFormat = reinterpret_cast<BYTE*>(&wfx);
  if (sub) {
    wfx.Format.cbSize = 22;
    wfx.Samples.wValidBitsPerSample = bits;
    wfx.dwChannelMask = (1u << channels) - 1;
    wfx.SubFormat = *sub;
    type.cbFormat = sizeof wfx;
  }
  return type;
}

HRESULT SetInput(IWMWriter* writer, DWORD n, AM_MEDIA_TYPE& type) {
  CComPtr<IWMInputMediaProps> props;
  HRESULT hr = writer->GetInputProps(n, &props);
  if (SUCCEEDED(hr)) hr = props->SetMediaType(&type);
  if (SUCCEEDED(hr)) hr = writer->SetInputProps(n, props);
  return hr;
}

// The input formats the writer takes, and those it refuses (the last good one stays).
TEST_F(WMWriterTest, InputsTakeTheUncompressedFormatsOnly) {
  auto writer = MakeWriter({});
  VIDEOINFOHEADER vih;
  struct VideoCase {
    const char* what;
    GUID subtype;
    DWORD fourcc;
    WORD bits;
    HRESULT expected;
  } videos[] = {
      {"UYVY", MEDIASUBTYPE_UYVY, 0x59565955, 16, S_OK},
      {"YUY2", MEDIASUBTYPE_YUY2, 0x32595559, 16, S_OK},
      {"I420", MEDIASUBTYPE_I420, 0x30323449, 12, S_OK},
      {"RGB24", MEDIASUBTYPE_RGB24, 0, 24, S_OK},
      {"RGB32", MEDIASUBTYPE_RGB32, 0, 32, S_OK},
      {"compressed", WMMEDIASUBTYPE_WMV2, 0x32564D57, 24, NS_E_INVALID_INPUT_FORMAT},
  };
  for (const VideoCase& c : videos) {
    AM_MEDIA_TYPE type = VideoType(c.subtype, c.fourcc, c.bits, 320, 240, vih);
    EXPECT_EQ(c.expected, SetInput(writer, 0, type)) << c.what;
  }
  WAVEFORMATEXTENSIBLE wfx;
  struct AudioCase {
    const char* what;
    WORD tag, channels, bits;
    const GUID* sub;
    HRESULT expected;
  } audios[] = {
      {"PCM 16 stereo", WAVE_FORMAT_PCM, 2, 16, nullptr, S_OK},
      {"PCM 8 mono", WAVE_FORMAT_PCM, 1, 8, nullptr, S_OK},
      {"float", WAVE_FORMAT_IEEE_FLOAT, 2, 32, nullptr, S_OK},
      {"extensible 24 bits, 6 channels", WAVE_FORMAT_EXTENSIBLE, 6, 24, &KSDATAFORMAT_SUBTYPE_PCM, S_OK},
      {"extensible float", WAVE_FORMAT_EXTENSIBLE, 8, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, S_OK},
      {"mu-law", 7, 1, 8, nullptr, NS_E_INVALID_INPUT_FORMAT},
      {"extensible of another kind", WAVE_FORMAT_EXTENSIBLE, 2, 16, &MEDIATYPE_Video, NS_E_INVALID_INPUT_FORMAT},
  };
  for (const AudioCase& c : audios) {
    AM_MEDIA_TYPE type = AudioType(c.tag, c.channels, c.bits, wfx, c.sub);
    EXPECT_EQ(c.expected, SetInput(writer, 1, type)) << c.what;
  }
  // A video type on the audio input, and an input that does not exist.
  AM_MEDIA_TYPE video = VideoType(MEDIASUBTYPE_UYVY, 0x59565955, 16, 320, 240, vih);
  EXPECT_EQ(NS_E_INVALID_INPUT_FORMAT, SetInput(writer, 1, video));
  CComPtr<IWMInputMediaProps> props;
  EXPECT_EQ(E_INVALIDARG, writer->GetInputProps(2, &props));

  // Input settings are kept per input and read back.
  auto advanced = Advanced(writer);
  const DWORD mode = 2;
  const BOOL on = TRUE;
  ASSERT_EQ(S_OK, advanced->SetInputSetting(0, u"InterlacedCoding", WMT_TYPE_BOOL, reinterpret_cast<const BYTE*>(&on), 4));
  ASSERT_EQ(S_OK, advanced->SetInputSetting(0, u"DeinterlaceMode", WMT_TYPE_DWORD, reinterpret_cast<const BYTE*>(&mode), 4));
  WMT_ATTR_DATATYPE kind{};
  DWORD value = 0;
  WORD cb = 4;
  ASSERT_EQ(S_OK, advanced->GetInputSetting(0, u"DeinterlaceMode", &kind, reinterpret_cast<BYTE*>(&value), &cb));
  EXPECT_EQ(WMT_TYPE_DWORD, kind);
  EXPECT_EQ(2u, value);
  EXPECT_EQ(E_INVALIDARG, advanced->GetInputSetting(1, u"DeinterlaceMode", &kind, reinterpret_cast<BYTE*>(&value), &cb));
}

// Writing needs a profile; samples only while writing.
TEST_F(WMWriterTest, WritesOnlyBetweenBeginAndEnd) {
  CComPtr<IWMWriter> bare;
  ASSERT_EQ(S_OK, WMCreateWriter(nullptr, &bare));
  EXPECT_EQ(NS_E_NOT_CONFIGURED, bare->BeginWriting());
  auto writer = MakeWriter({});
  CComPtr<INSSBuffer> sample;
  ASSERT_EQ(S_OK, writer->AllocateSample(16, &sample));
  EXPECT_EQ(NS_E_INVALID_REQUEST, writer->WriteSample(0, 0, 0, sample));
  EXPECT_EQ(NS_E_INVALID_REQUEST, writer->EndWriting());
  ASSERT_EQ(S_OK, writer->BeginWriting());
  EXPECT_EQ(NS_E_INVALID_REQUEST, writer->BeginWriting());
  EXPECT_EQ(E_INVALIDARG, writer->WriteSample(5, 0, 0, sample));
  EXPECT_EQ(NS_E_INVALID_INPUT_FORMAT, writer->WriteSample(0, 0, 0, sample));  // shorter than a picture
  EXPECT_EQ(S_OK, writer->EndWriting());
}

// A recording of 720x576 pictures and 48 kHz stereo, video and audio written from two threads:
// every frame is in the file, the streams are as long as each other, the picture is close to the
// source, and the first picture's aspect and timecode are the file's. The writer keeps each
// sample's extensions.
TEST_F(WMWriterTest, RecordsAFileThatFfprobeReads) {
  const auto& clip = Clip(720, 576, 25);
  auto writer = MakeWriter({720, 576, 4000000, 128, true});
  const std::string file = Out("clip.wmv");
  auto sink = FileSink(writer, file);
  ASSERT_EQ(S_OK, writer->BeginWriting());
  ASSERT_EQ(S_OK, wmtest::WriteFrames(writer, clip, 0, 25, true));
  ASSERT_EQ(S_OK, writer->EndWriting());

  auto video = wmtest::ProbeStream(file, "v", "-count_frames");
  EXPECT_EQ("wmv2", video["codec_name"]);
  EXPECT_EQ("25", video["nb_read_frames"]);
  EXPECT_EQ("720", video["width"]);
  EXPECT_EQ("16:9", video["display_aspect_ratio"]);
  auto audio = wmtest::ProbeStream(file, "a");
  EXPECT_EQ("wmav2", audio["codec_name"]);
  EXPECT_EQ("48000", audio["sample_rate"]);
  EXPECT_EQ("2", audio["channels"]);
  EXPECT_EQ("asf", wmtest::ProbeFormatEntry(file, "=format_name"));
  EXPECT_EQ("01:02:05:12", wmtest::ProbeFormatEntry(file, "_tags=timecode"));
  EXPECT_NEAR(1.0, std::atof(wmtest::ProbeFormatEntry(file, "=duration").c_str()), 0.2);

  std::string psnr;
  RunCommand("ffmpeg -nostdin -v info -i '" + file + "' -f rawvideo -pix_fmt uyvy422 -s 720x576 -r 25 -i '" +
                 clip.videoFile.string() + "' -lavfi '[0:v][1:v]psnr' -f null - 2>&1 | grep -o 'average:[0-9.]*'",
             &psnr);
  ASSERT_FALSE(psnr.empty());
  EXPECT_GT(std::atof(psnr.c_str() + 8), 30.0) << psnr;

  CComQIPtr<IWMWriterSampleRecord> record(writer);
  ASSERT_TRUE(record);
  DWORD count = 0;
  ASSERT_EQ(S_OK, record->GetRecordCount(0, &count));
  EXPECT_EQ(25u, count);
  BYTE aspect[2] = {};
  DWORD cb = 2;
  QWORD time = 0;
  ASSERT_EQ(S_OK, record->GetRecordProperty(0, 3, WM_SampleExtensionGUID_PixelAspectRatio, &time, aspect, &cb));
  EXPECT_EQ(1200000u, time);
  EXPECT_EQ(64, aspect[0]);
  EXPECT_EQ(45, aspect[1]);
  cb = 2;
  EXPECT_EQ(E_INVALIDARG, record->GetRecordProperty(1, 0, WM_SampleExtensionGUID_Timecode, &time, aspect, &cb));
}

// Video and audio arrive on two threads at once: the writer interleaves them by time.
TEST_F(WMWriterTest, TakesSamplesFromTwoThreads) {
  const auto& clip = Clip(320, 240, 25);
  auto writer = MakeWriter({});
  const std::string file = Out("two.wmv");
  auto sink = FileSink(writer, file);
  ASSERT_EQ(S_OK, writer->BeginWriting());
  auto write = [&](DWORD input) {
    for (int i = 0; i < 50; ++i) {
      const bool video = input == 0;
      const DWORD size = video ? static_cast<DWORD>(clip.FrameBytes()) : 48000 / 25 * 4;
      CComPtr<INSSBuffer> sample;
      ASSERT_EQ(S_OK, writer->AllocateSample(size, &sample));
      BYTE* bytes = nullptr;
      sample->GetBuffer(&bytes);
      std::memcpy(bytes, video ? clip.video.data() + clip.FrameBytes() * (i % 25) : clip.audio.data(), size);
      ASSERT_EQ(S_OK, writer->WriteSample(input, QWORD(i) * 400000, 0, sample));
    }
  };
  std::thread audio(write, 1);
  write(0);
  audio.join();
  ASSERT_EQ(S_OK, writer->EndWriting());
  auto video = wmtest::ProbeStream(file, "v", "-count_frames");
  EXPECT_EQ("50", video["nb_read_frames"]);
  const double videoLength = std::atof(video["duration"].c_str());
  const double audioLength = std::atof(wmtest::ProbeStream(file, "a")["duration"].c_str());
  EXPECT_NEAR(videoLength, audioLength, 0.1);
}

// Without pictures the sound does not wait for ever: the file begins while the writer still
// writes, and holds the audio stream.
TEST_F(WMWriterTest, SoundAloneDoesNotWaitForAPicture) {
  const auto& clip = Clip(320, 240, 25);
  auto writer = MakeWriter({});
  const std::string file = Out("sound.wmv");
  auto sink = FileSink(writer, file);
  ASSERT_EQ(S_OK, writer->BeginWriting());
  for (int i = 0; i < 400; ++i) {
    CComPtr<INSSBuffer> sound;
    ASSERT_EQ(S_OK, writer->AllocateSample(48000 / 25 * 4, &sound));
    BYTE* bytes = nullptr;
    sound->GetBuffer(&bytes);
    std::memcpy(bytes, clip.audio.data() + (i % 25) * (48000 / 25 * 4), 48000 / 25 * 4);
    ASSERT_EQ(S_OK, writer->WriteSample(1, QWORD(i) * 400000, 0, sound));
  }
  QWORD size = 0;
  CComQIPtr<IWMWriterFileSink2>(sink)->GetFileSize(&size);
  EXPECT_GT(size, 0u);
  ASSERT_EQ(S_OK, writer->EndWriting());
  EXPECT_NEAR(16.0, std::atof(wmtest::ProbeStream(file, "a")["duration"].c_str()), 0.5);
}

// The video stream keeps to its bit rate over the buffer window (3 s), within 5 %, even where the
// codec cannot code the pictures that small: pictures are left out then, and only then.
TEST_F(WMWriterTest, TheVideoKeepsToItsBitRate) {
  const struct {
    int width, height;
    DWORD bitrate;
    bool allPictures;  // the rate is easily met
  } cases[] = {{640, 360, 96000, false}, {1280, 720, 256000, false}, {320, 240, 2000000, true}};
  constexpr int kPictures = 500;  // 20 s
  constexpr double kSeconds = kPictures / 25.0, kWindow = 3.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.bitrate));
    const auto& clip = Clip(c.width, c.height, 25);
    auto writer = MakeWriter({c.width, c.height, c.bitrate, 128, false});
    const std::string file = Out("rate.wmv");
    auto sink = FileSink(writer, file);
    ASSERT_EQ(S_OK, writer->BeginWriting());
    ASSERT_EQ(S_OK, wmtest::WriteFrames(writer, clip, 0, kPictures));
    ASSERT_EQ(S_OK, writer->EndWriting());
    std::string sizes;
    ASSERT_TRUE(RunCommand("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 '" + file + "'",
                           &sizes));
    double bits = 0;
    int pictures = 0;
    std::istringstream lines(sizes);
    for (std::string line; std::getline(lines, line); ++pictures) bits += 8 * std::atof(line.c_str());
    // The last picture let through may go beyond the budget by its own size.
    EXPECT_LE(bits, 1.05 * c.bitrate * (kSeconds + kWindow));
    if (c.allPictures) {
      EXPECT_EQ(kPictures, pictures);
    } else {
      EXPECT_GE(bits, 0.8 * c.bitrate * kSeconds) << "the rate is used, not starved";
    }
  }
}

// A sink that cannot be written fails at Open; a writer without sinks still begins and ends.
TEST_F(WMWriterTest, FileSinkFailsOnAPathItCannotWrite) {
  CComPtr<IWMWriterFileSink> sink;
  ASSERT_EQ(S_OK, WMCreateWriterFileSink(&sink));
  EXPECT_TRUE(FAILED(sink->Open(u"/nonexistent-folder/a.wmv")));
  EXPECT_TRUE(CComQIPtr<IWMWriterFileSink2>(sink));
  EXPECT_TRUE(CComQIPtr<IWMRegisterCallback>(sink));
  auto writer = MakeWriter({});
  EXPECT_EQ(E_INVALIDARG, Advanced(writer)->RemoveSink(sink));
  ASSERT_EQ(S_OK, writer->BeginWriting());
  EXPECT_EQ(S_OK, writer->EndWriting());
}
}  // namespace
