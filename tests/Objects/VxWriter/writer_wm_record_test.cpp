// Windows Media recordings end to end: a file object pushes a 3 s 720x576 clip with 48 kHz stereo
// into a writer on "wm_streaming", and ffprobe and ffmpeg read the ASF file back: codecs, every
// frame, the sound as long as the pictures, the picture against the source, a custom size and
// aspect, and a profile file with the picture size put in.
#include <filesystem>
#include <fstream>
#include <string>

#include "CoVxFile.h"
#include "WriterRecordTest.h"

namespace {
using namespace writer_test;
namespace fs = std::filesystem;

constexpr int kFrames = 75;  // 3 s at 25 frames per second

std::string Output(const std::string& command) {
  std::string out;
  corvane::test::RunCommand(command, &out);
  return out;
}

std::string Probe(const fs::path& file, const std::string& stream, const std::string& entries) {
  return Output("ffprobe -v error -count_frames -select_streams " + stream + " -show_entries stream=" + entries +
             " -of default=nw=1 '" + file.string() + "'");
}

// The number after "key=" in ffprobe's output; -1 when absent.
double Entry(const std::string& probe, const std::string& key) {
  const size_t at = probe.find(key + "=");
  return at == std::string::npos ? -1 : std::atof(probe.c_str() + at + key.size() + 1);
}

class WMRecordRealClockTest : public WriterTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("wmrec"));
    ASSERT_TRUE(sourcestest::Ffmpeg(
        "-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 "
        "-c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -ac 2 '" + Clip() + "'"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Clip() { return (*dir_ / "clip.mov").string(); }
  static fs::path Out(const std::string& name) { return *dir_ / name; }

  void SetUp() override {
    WriterTest::SetUp();
    writer_ = MakeWriter();
    ASSERT_TRUE(writer_);
    writer_->PropsSet(CComBSTR(u"on_event.sync"), CComBSTR(u"true"));
    writer_->PropsSet(CComBSTR(u"pull_mode"), CComBSTR(u"false"));
  }
  void TearDown() override {
    if (writer_) writer_->ObjectClose();
    if (file_) file_->ObjectClose();
    writer_.Release();
    file_.Release();
    WriterTest::TearDown();
  }
  std::u16string Frames() { return Prop(writer_->GetUnknown(), u"stat::total::frames"); }
  bool WaitFrames(int count) {
    const std::u16string wanted = corvane::win::ToUtf16(std::to_string(count));
    for (int i = 0; i < 2000; ++i) {
      if (Frames() == wanted) return true;
      Sleep(10);
    }
    return false;
  }
  // Records the clip (pushed as fast as the writer takes it) into `name` with `params`.
  void Record(const std::string& name, const std::u16string& params) {
    if (file_) file_->ObjectClose();
    CComObject<CCoVxFile>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<CCoVxFile>::CreateInstance(&made));
    file_ = made;
    for (const auto& [key, value] : {std::pair{u"internal_receiver", u"0"}, {u"rate_control", u"0"}, {u"active_frc", u"0"}})
      file_->PropsSet(CComBSTR(key), CComBSTR(value));
    ASSERT_HR(S_OK, file_->FileNameSet(CComBSTR(corvane::win::ToUtf16(Clip()).c_str()), nullptr));
    // The object's output format, as a playout sets it: the writer's inputs are made for it.
    CComQIPtr<IVxFormat> format(file_->GetUnknown());
    ASSERT_TRUE(format);
    VX_VID_PROPS video{eVxVF_Custom, eQvCC_UYVY, 720, 576, 1440, eVxI_Progressive, 0, 0, 25.0, {}, {}};
    VX_AUD_PROPS audio{2, 48000, 16, 0};
    ASSERT_TRUE(SUCCEEDED(format->FormatVideoSet(eVxFT_Convert, &video)));
    ASSERT_TRUE(SUCCEEDED(format->FormatAudioSet(eVxFT_Convert, &audio)));
    const std::u16string out = corvane::win::ToUtf16(Out(name).string());
    // The output's memory guard drops pictures once the process has grown by memory_max MB since the
    // start; a sanitizer build keeps freed memory resident (its quarantine holds 256 MB), so these
    // recordings give the guard room. Its own test drives it with injected readings.
    const std::u16string line = params + u" memory_max=4096";
    ASSERT_HR(S_OK, writer_->WriterNameSet(CComBSTR(out.c_str()), CComBSTR(line.c_str())));
    ASSERT_HR(S_OK, writer_->ObjectStart(file_->GetUnknown()));
    ASSERT_HR(S_OK, file_->FilePlayStart());
    EXPECT_TRUE(WaitFrames(kFrames)) << "frames written: " << corvane::win::ToUtf8(Frames());
    ASSERT_HR(S_OK, writer_->ObjectClose());
    file_->FilePlayStop(0);
  }

  static fs::path* dir_;
  CComPtr<CComObject<CCoVxWriter>> writer_;
  CComPtr<CComObject<CCoVxFile>> file_;
};
fs::path* WMRecordRealClockTest::dir_ = nullptr;

TEST_F(WMRecordRealClockTest, AClipIsRecordedWithEveryFrameItsSoundAndItsPicture) {
  Record("clip.wmv",
         u"format=wm_streaming video::codec='Windows Media Video 8' audio::codec='Windows Media Audio 9.2' "
         u"video::b=4000000 live=false");
  const fs::path file = Out("clip.wmv");
  EXPECT_EQ("asf\n", Output("ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 '" + file.string() + "'"));
  const std::string video = Probe(file, "v", "codec_name,width,height,nb_read_frames,duration");
  const std::string audio = Probe(file, "a", "codec_name,sample_rate,channels,duration");
  EXPECT_NE(std::string::npos, video.find("codec_name=wmv2")) << video;
  EXPECT_NE(std::string::npos, video.find("width=720\nheight=576")) << video;
  EXPECT_EQ(kFrames, Entry(video, "nb_read_frames")) << video;
  EXPECT_NEAR(3.0, Entry(video, "duration"), 0.04) << video;
  EXPECT_NE(std::string::npos, audio.find("codec_name=wmav2")) << audio;
  EXPECT_NE(std::string::npos, audio.find("sample_rate=48000\nchannels=2")) << audio;
  EXPECT_NEAR(Entry(video, "duration"), Entry(audio, "duration"), 0.05) << audio;
  const std::string psnr = Output("ffmpeg -nostdin -v info -i '" + file.string() + "' -i '" + Clip() +
                               "' -lavfi '[0:v]setpts=PTS-STARTPTS[a];[1:v]setpts=PTS-STARTPTS[b];[a][b]psnr' -f null - 2>&1");
  const size_t average = psnr.find("average:");
  ASSERT_NE(std::string::npos, average) << psnr;
  EXPECT_GT(std::atof(psnr.c_str() + average + 8), 30.0) << psnr.substr(average, 80);
}

// A line that names no codecs records with the format's own defaults, not another format's.
TEST_F(WMRecordRealClockTest, ALineWithoutCodecsRecordsWithTheFormatsDefaults) {
  Record("plain.wmv", u"format=wm_streaming live=false");
  const std::string video = Probe(Out("plain.wmv"), "v", "codec_name,nb_read_frames");
  const std::string audio = Probe(Out("plain.wmv"), "a", "codec_name");
  EXPECT_NE(std::string::npos, video.find("codec_name=wmv2")) << video;
  EXPECT_EQ(kFrames, Entry(video, "nb_read_frames")) << video;
  EXPECT_NE(std::string::npos, audio.find("codec_name=wmav2")) << audio;
}

// A custom picture size with its aspect is recorded as asked; one number or a letter first is no size.
// The large size gets a bit rate it can be coded at with every picture.
TEST_F(WMRecordRealClockTest, ACustomSizeAndAspectAreRecordedAsAsked) {
  struct Case {
    const char* name;
    const char16_t* params;
    const char* size;
    const char* aspect;  // null: not looked at
  } cases[] = {
      {"hd.wmv", u"format=wm_streaming video::codec='Windows Media Video 8' audio::codec='Windows Media Audio 9.2' live=false video::video_size=1280x720 video::video_ar=16:9 video::b=2M",
       "width=1280\nheight=720", "display_aspect_ratio=16:9"},
      {"one.wmv", u"format=wm_streaming video::codec='Windows Media Video 8' audio::codec='Windows Media Audio 9.2' live=false video::video_size=1280", "width=720\nheight=576", nullptr},
      {"letter.wmv", u"format=wm_streaming video::codec='Windows Media Video 8' audio::codec='Windows Media Audio 9.2' live=false video::video_size=x1280", "width=720\nheight=576", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record(c.name, c.params);
    const std::string video = Probe(Out(c.name), "v", "width,height,display_aspect_ratio,nb_read_frames");
    EXPECT_NE(std::string::npos, video.find(c.size)) << video;
    if (c.aspect) {
      EXPECT_NE(std::string::npos, video.find(c.aspect)) << video;
    }
    EXPECT_EQ(kFrames, Entry(video, "nb_read_frames")) << video;
  }
}

// A profile file with zero picture sizes gets the source's size put in and is used instead of the
// settings (it has no sound stream); a missing one is refused when the name is set.
TEST_F(WMRecordRealClockTest, AProfileFileGetsThePictureSizeAndAMissingOneIsRefused) {
  const fs::path prx = Out("zero.prx");
  std::ofstream(prx)
      << "<profile version=\"589824\" storageformat=\"1\" name=\"Zero\" description=\"\">\n"
         " <streamconfig majortype=\"{73646976-0000-0010-8000-00AA00389B71}\" streamnumber=\"1\"\n"
         "   streamname=\"Video Stream\" inputname=\"Video409\" bitrate=\"3000000\" bufferwindow=\"5000\">\n"
         "  <videomediaprops maxkeyframespacing=\"80000000\" quality=\"75\"/>\n"
         "  <wmmediatype subtype=\"{32564D57-0000-0010-8000-00AA00389B71}\" bfixedsizesamples=\"0\">\n"
         "   <videoinfoheader dwbitrate=\"3000000\" dwbiterrorrate=\"0\" avgtimeperframe=\"400000\">\n"
         "    <rcsource left=\"0\" top=\"0\" right=\"0\" bottom=\"0\"/>\n"
         "    <rctarget left=\"0\" top=\"0\" Right=\"0\" Bottom=\"0\"/>\n"
         "    <bitmapinfoheader biwidth=\"0\" biheight=\"0\" biplanes=\"1\" bibitcount=\"24\"\n"
         "      bicompression=\"WMV2\" bisizeimage=\"0\"/>\n"
         "   </videoinfoheader>\n"
         "  </wmmediatype>\n"
         " </streamconfig>\n"
         "</profile>\n";
  const std::u16string params = u"format=wm_streaming video::codec='Windows Media Video 8' audio::codec='Windows Media Audio 9.2' live=false profile=" + corvane::win::ToUtf16(prx.string());
  Record("profile.wmv", params);
  const std::string video = Probe(Out("profile.wmv"), "v", "codec_name,width,height,nb_read_frames");
  EXPECT_NE(std::string::npos, video.find("codec_name=wmv2\nwidth=720\nheight=576")) << video;
  EXPECT_EQ(kFrames, Entry(video, "nb_read_frames")) << video;
  EXPECT_EQ(std::string::npos, Probe(Out("profile.wmv"), "a", "codec_name").find("codec_name")) << "no sound stream";

  writer_->ObjectClose();
  const std::u16string missing = u"format=wm_streaming video::codec='Windows Media Video 8' audio::codec='Windows Media Audio 9.2' profile=" + corvane::win::ToUtf16(Out("none.prx").string());
  EXPECT_HR(static_cast<HRESULT>(0x800703EE),
            writer_->WriterNameSet(CComBSTR(corvane::win::ToUtf16(Out("x.wmv").string()).c_str()), CComBSTR(missing.c_str())));
}

}  // namespace
