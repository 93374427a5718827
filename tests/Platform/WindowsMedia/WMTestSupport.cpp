/*
 * Supplies input and checks for Windows Media tests: Clip has ffmpeg make raw pictures and sound,
 * MakeWriter sets up a writer for one or two streams, WriteFrames feeds the one to the other, and
 * the Probe functions read fields of a file through ffprobe. The parts agree on 25 frames a
 * second, 48 kHz 16-bit stereo and times in 100 ns units, so a change to one must reach the
 * others. Steps checked with EXPECT mark the test failed but let the helper go on.
 */
#include "WMTestSupport.h"

#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "win/utf.h"

namespace wmtest {

namespace {
std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

CComPtr<IWMStreamConfig> CodecFormat(IWMCodecInfo3* info, REFGUID type, DWORD codec, DWORD format) {
  CComPtr<IWMStreamConfig> config;
  EXPECT_EQ(S_OK, info->GetCodecFormat(type, codec, format, &config));
  return config;
}

// The audio format of the table at `kbps`, 48 kHz stereo.
DWORD AudioFormatIndex(IWMCodecInfo3* info, int kbps) {
  DWORD count = 0;
  info->GetCodecFormatCount(MEDIATYPE_Audio, 0, &count);
  const std::u16string wanted = corvane::win::ToUtf16(std::to_string(kbps) + " kbps, 48 kHz, stereo 1-pass CBR");
  for (DWORD i = 0; i < count; ++i) {
    WCHAR desc[128];
    // Goes in as the room in desc and can come back as the length used, so it is set anew for each
    // format.
    DWORD cch = 128;
    info->GetCodecFormatDesc(MEDIATYPE_Audio, 0, i, nullptr, desc, &cch);
    if (wanted == desc) return i;
  }
  ADD_FAILURE() << "no format of " << kbps << " kbps";
  return 0;
}

}  // namespace

const RawClip& Clip(int width, int height, int frames) {
  static std::mutex lock;
  static std::map<std::tuple<int, int, int>, RawClip> clips;
  // Held while ffmpeg runs, so a second thread wanting the same clip waits instead of making it
  // again; the returned reference outlives the lock because a std::map does not move its entries.
  std::lock_guard guard(lock);
  RawClip& clip = clips[{width, height, frames}];
  // operator[] has just added an empty entry if there was none; a frame count other than 0 marks
  // one already filled.
  if (clip.frames) return clip;
  const auto dir = corvane::test::MakeTempDir("clip");
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string seconds = std::to_string(frames / 25.0);
  clip.videoFile = dir / "video.uyvy";
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=" + size +
                                        ":r=25 -frames:v " + std::to_string(frames) +
                                        " -pix_fmt uyvy422 -f rawvideo -y '" + clip.videoFile.string() + "'"));
  EXPECT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -f lavfi -i sine=f=440:r=48000:d=" + seconds +
                                        " -ac 2 -f s16le -y '" + (dir / "audio.s16").string() + "'"));
  clip.width = width;
  clip.height = height;
  clip.frames = frames;
  clip.video = ReadAll(clip.videoFile);
  clip.audio = ReadAll(dir / "audio.s16");
  EXPECT_EQ(clip.FrameBytes() * frames, clip.video.size());
  return clip;
}

CComPtr<IWMWriter> MakeWriter(const WriterSetup& setup) {
  CComPtr<IWMProfileManager> manager;
  EXPECT_EQ(S_OK, WMCreateProfileManager(&manager));
  CComQIPtr<IWMCodecInfo3> info(manager);
  CComPtr<IWMProfile> profile;
  EXPECT_EQ(S_OK, manager->CreateEmptyProfile(WMT_VER_9_0, &profile));

  CComPtr<IWMStreamConfig> video = CodecFormat(info, MEDIATYPE_Video, 0, 0);
  DWORD cb = 0;
  CComQIPtr<IWMMediaProps> props(video);
  // The first call only asks for the size, the second fills the block; pbFormat points into that
  // block, which must live until SetMediaType is done.
  props->GetMediaType(nullptr, &cb);
  std::vector<BYTE> block(cb);
  auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
  EXPECT_EQ(S_OK, props->GetMediaType(type, &cb));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type->pbFormat);
  vih->rcSource = vih->rcTarget = RECT{0, 0, setup.width, setup.height};
  vih->bmiHeader.biWidth = setup.width;
  vih->bmiHeader.biHeight = setup.height;
  // 400000 units of 100 ns are 40 ms, or 25 frames a second, the same step WriteFrames uses for
  // its times.
  vih->AvgTimePerFrame = 400000;
  EXPECT_EQ(S_OK, props->SetMediaType(type));
  video->SetStreamNumber(1);
  video->SetBitrate(setup.videoBitrate);
  video->SetConnectionName(u"Video Input");
  CComQIPtr<IWMVideoMediaProps>(video)->SetMaxKeyFrameSpacing(10000000);
  CComQIPtr<IWMStreamConfig2> video2(video);
  // The sizes declared for the extensions, 14 and 2 bytes, must match what WriteFrames attaches;
  // they are set before AddStream hands the configuration to the profile.
  EXPECT_EQ(S_OK, video2->AddDataUnitExtension(WM_SampleExtensionGUID_Timecode, 14, nullptr, 0));
  EXPECT_EQ(S_OK, video2->AddDataUnitExtension(WM_SampleExtensionGUID_PixelAspectRatio, 2, nullptr, 0));
  EXPECT_EQ(S_OK, profile->AddStream(video));
  if (setup.audio) {
    CComPtr<IWMStreamConfig> audio = CodecFormat(info, MEDIATYPE_Audio, 0, AudioFormatIndex(info, setup.audioKbps));
    audio->SetStreamNumber(2);
    audio->SetConnectionName(u"Audio Input 2");
    EXPECT_EQ(S_OK, profile->AddStream(audio));
  }

  CComPtr<IWMWriter> writer;
  EXPECT_EQ(S_OK, WMCreateWriter(nullptr, &writer));
  EXPECT_EQ(S_OK, writer->SetProfile(profile));
  return writer;
}

CComPtr<IWMWriterAdvanced2> Advanced(IWMWriter* writer) {
  CComQIPtr<IWMWriterAdvanced2> advanced(writer);
  return CComPtr<IWMWriterAdvanced2>(advanced.p);
}

HRESULT WriteFrames(IWMWriter* writer, const RawClip& clip, int first, int count, bool extensions) {
  // 1920 stereo samples of 4 bytes: 7680 bytes of sound for each picture.
  constexpr size_t kAudioPerFrame = 48000 / 25 * 4;
  DWORD inputs = 0;
  writer->GetInputCount(&inputs);
  for (int i = first; i < first + count; ++i) {
    // The clip repeats while time runs on: with 50 frames, i = 60 reuses picture 10 at 2.4 s.
    const int f = i % clip.frames;
    const QWORD time = QWORD(i) * 400000;
    CComPtr<INSSBuffer> picture;
    HRESULT hr = writer->AllocateSample(static_cast<DWORD>(clip.FrameBytes()), &picture);
    if (FAILED(hr)) return hr;
    BYTE* bytes = nullptr;
    picture->GetBuffer(&bytes);
    std::memcpy(bytes, clip.video.data() + clip.FrameBytes() * f, clip.FrameBytes());
    if (extensions) {
      CComQIPtr<INSSBuffer3> props(picture);
      BYTE aspect[2] = {64, 45};
      props->SetProperty(WM_SampleExtensionGUID_PixelAspectRatio, aspect, 2);
      // The first frame of a call gets one timecode and the later ones all share the next, so the
      // value does not count frames.
      WMT_TIMECODE_EXTENSION_DATA tc{0, 0x01020512u + static_cast<DWORD>(i == first ? 0 : 1), 0, 0};
      props->SetProperty(WM_SampleExtensionGUID_Timecode, &tc, sizeof tc);
    }
    hr = writer->WriteSample(0, time, i == first ? WM_SF_DISCONTINUITY : 0, picture);
    if (FAILED(hr)) return hr;
    if (inputs < 2) continue;
    CComPtr<INSSBuffer> sound;
    hr = writer->AllocateSample(kAudioPerFrame, &sound);
    if (FAILED(hr)) return hr;
    sound->GetBuffer(&bytes);
    const size_t offset = kAudioPerFrame * f;
    // Past the end of the recording nothing is copied, and a partial block keeps zeros at its
    // tail, which are silence in signed 16-bit sound.
    const size_t have = offset < clip.audio.size() ? std::min(kAudioPerFrame, clip.audio.size() - offset) : 0;
    std::memset(bytes, 0, kAudioPerFrame);
    if (have) std::memcpy(bytes, clip.audio.data() + offset, have);
    hr = writer->WriteSample(1, time, i == first ? WM_SF_DISCONTINUITY : 0, sound);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

std::map<std::string, std::string> ProbeStream(const std::string& file, const std::string& type,
                                               const std::string& extra) {
  std::string out;
  corvane::test::RunCommand("ffprobe -v error " + extra + " -select_streams " + type +
                                ":0 -show_streams -of default=nw=1 '" + file + "'",
                            &out);
  std::map<std::string, std::string> fields;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    // Splitting at the first '=' keeps later ones in the value: a=b=c gives a and b=c. A repeated
    // key keeps its last value.
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return fields;
}

std::string ProbeFormatEntry(const std::string& file, const std::string& entry) {
  std::string out;
  // `entry` follows "format" directly and must bring its own joint: "=duration" asks for
  // format=duration.
  corvane::test::RunCommand("ffprobe -v error -show_entries format" + entry + " -of default=nw=1:nk=1 '" + file + "'",
                            &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace wmtest
