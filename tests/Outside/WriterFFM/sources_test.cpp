// What the encoders are sized from: the sender's format at Init, else the first frame, and with
// several senders the description of their channels.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "WriterFFMTestSupport.h"
#include "com/refcounted.h"

namespace {
using namespace corvane::test::writerffm;

class WriterFFMSourcesTest : public WriterFFMFixture {};

// Two senders: their frames wait until the channels are described, then each channel has a video
// and an audio stream of its own and gets exactly its frames.
TEST_F(WriterFFMSourcesTest, SeveralSendersGetAStreamPairEachAndTheirOwnFrames) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxProps> props(writer);
  CComQIPtr<IVxReceiver_I> receiver(writer);
  const std::string file = (Dir() / "two.mkv").string();
  ASSERT_EQ(S_OK, named->WriterNameSet(CComBSTR(U16(file).c_str()),
                                       CComBSTR(u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le "
                                                u"multiple-senders=2 video.buffers=50")));
  ASSERT_EQ(S_OK, writer->Init(nullptr));
  const auto send = [&](int n, const char16_t* channel) {
    CComPtr<IUnknown> frame = SourceFrame(n);
    CComQIPtr<IQvFrame>(frame)->QvStrSet(CComBSTR(u"channel_id"), CComBSTR(channel));
    return receiver->MediaReceive(CComBSTR(u""), nullptr, frame);
  };
  // Frames before the description wait in the queue.
  EXPECT_EQ(S_OK, send(0, u"cam1"));
  EXPECT_EQ(S_OK, send(0, u"cam2"));
  for (const char16_t* channel : {u"cam1", u"cam2"}) {
    const std::u16string prefix = std::u16string(u"multiple-senders-info::") + channel;
    // The waiting encoder thread takes an entry as soon as its size and rate are there, so the rate
    // comes last (the writer copies the whole description before it lets the frames through).
    const std::pair<const char16_t*, const char16_t*> keys[] = {
        {u"::audio::channels", u"2"}, {u"::audio::rate", u"48000"}, {u"::audio::bits", u"16"},
        {u"::video::pixel_format", u"UYVY"}, {u"::video::interlace", u"top"}, {u"::video::width", u"352"},
        {u"::video::height", u"288"}, {u"::video::rate", u"25"},
    };
    for (const auto& [key, value] : keys)
      ASSERT_EQ(S_OK, props->PropsSet(CComBSTR((prefix + key).c_str()), CComBSTR(value)));
  }
  for (int n = 1; n < 6; ++n) EXPECT_EQ(S_OK, send(n, u"cam1"));
  for (int n = 1; n < 3; ++n) EXPECT_EQ(S_OK, send(n, u"cam2"));
  EXPECT_EQ(S_OK, writer->Close());
  EXPECT_EQ("6", ProbeValue(Probe(file, "stream=nb_read_frames", "v:0"), "nb_read_frames"));
  EXPECT_EQ("3", ProbeValue(Probe(file, "stream=nb_read_frames", "v:1"), "nb_read_frames"));
  std::string streams;
  corvane::test::RunCommand("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file + "'", &streams);
  EXPECT_EQ("video\naudio\nvideo\naudio\n", streams);
}


// A source that tells its format before any frame: the test source's, with its sound or, as a
// playlist that does not play yet, without.
class AnnouncingSender : public CRefCounted<AnnouncingSender, IVxSender_I> {
 public:
  void SoundSet(const VX_AUD_PROPS& sound) { m_sound = sound; }
  STDMETHOD(SenderChannelAdd)(IUnknown*, BSTR, BSTR, INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelRemove)(BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetCount)(INT*) override { return E_NOTIMPL; }
  STDMETHOD(SenderChannelGetByIndex)(INT, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderNameGet)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS* video, VX_AUD_PROPS* audio) override {
    *video = VX_VID_PROPS{};
    video->fccType = eQvCC_UYVY;
    video->nWidth = kWidth;
    video->nHeight = kHeight;
    video->nRowBytes = kWidth * 2;
    video->eInterlace = eVxI_Field1First;
    video->dblRate = kRate;
    *audio = m_sound;
    return S_OK;
  }
  STDMETHOD(SenderCallbackAdd)(IUnknown*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackRemove)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }

 private:
  VX_AUD_PROPS m_sound{2, 48000, 16, 0};
};

HRESULT Send(IVxObject_I* writer, CComPtr<IUnknown> frame) {
  return CComQIPtr<IVxReceiver_I>(writer)->MediaReceive(CComBSTR(u""), nullptr, frame);
}

// A writer on `file` with `params`, started on `sender`.
CComPtr<IVxObject_I> StartOn(IVxSender_I* sender, const std::string& file, const char16_t* params) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  EXPECT_EQ(S_OK, CComQIPtr<IVxWriter>(writer)->WriterNameSet(CComBSTR(U16(file).c_str()), CComBSTR(params)));
  EXPECT_EQ(S_OK, writer->Init(sender));
  return writer;
}

// The samples of the first audio stream, as 16-bit stereo at its own rate.
size_t SampleCount(const std::string& file) {
  std::string raw;
  corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -map 0:a:0 -f s16le -ac 2 -", &raw);
  return raw.size() / 4;
}

// With the sender's format known, Init opens the destination itself: a place that cannot be
// written fails there, and a good one is written before the first frame.
TEST_F(WriterFFMSourcesTest, TheSendersFormatOpensTheOutputAtInit) {
  CComPtr<AnnouncingSender> sender = AnnouncingSender::Make();
  const std::string missing = (Dir() / "no" / "such" / "folder.mkv").string();
  CComPtr<IVxObject_I> first = NewWriterFFM();
  ASSERT_EQ(S_OK, CComQIPtr<IVxWriter>(first)->WriterNameSet(CComBSTR(U16(missing).c_str()), CComBSTR(u"format=mkv")));
  EXPECT_EQ(static_cast<HRESULT>(0x80070003), first->Init(sender));

  const std::string file = (Dir() / "announced.mkv").string();
  CComPtr<IVxObject_I> second = NewWriterFFM();
  ASSERT_EQ(S_OK, CComQIPtr<IVxWriter>(second)->WriterNameSet(CComBSTR(U16(file).c_str()), CComBSTR(u"format=mkv")));
  ASSERT_EQ(S_OK, second->Init(sender));
  EXPECT_TRUE(std::filesystem::exists(file)) << "the header is written at Init";
  EXPECT_EQ(S_OK, CComQIPtr<IVxReceiver_I>(second)->MediaReceive(CComBSTR(u""), nullptr, SourceFrame(0)));
  EXPECT_EQ(S_OK, second->Close());
  EXPECT_EQ("1", ProbeValue(Probe(file, "stream=nb_read_frames", "v:0"), "nb_read_frames"));

  // Closed before its first frame (the next part of a split at the close), it leaves no file.
  const std::string unused = (Dir() / "unused.mkv").string();
  CComPtr<IVxObject_I> third = StartOn(sender, unused, u"format=mkv");
  EXPECT_TRUE(std::filesystem::exists(unused));
  EXPECT_EQ(S_OK, third->Close());
  EXPECT_FALSE(std::filesystem::exists(unused)) << "a file of nothing but the header";
}

// Started before its source has sound, the writer records the sound the frames bring, or, when the
// parameters give one, in the format they ask for; never a file without sound.
TEST_F(WriterFFMSourcesTest, AWriterStartedBeforeItsSourceHasSoundRecordsTheSoundThatComes) {
  CComPtr<AnnouncingSender> sender = AnnouncingSender::Make();
  sender->SoundSet(VX_AUD_PROPS{});
  constexpr int kFrames = 10;
  const struct {
    const char* file;
    const char16_t* params;
    const char* rate;
    const char* channels;
  } cases[] = {
      {"armed.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", "48000", "2"},
      {"armed.mp4", u"format=mp4 video::codec=h264 audio::codec=aac", "48000", "2"},
      {"armed.ts", u"format=mpegts video::codec=mpeg2video audio::codec=mp2", "48000", "2"},
      {"asked.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le audio::ar=44100 audio::ac=1", "44100", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (Dir() / c.file).string();
    CComPtr<IVxObject_I> writer = StartOn(sender, file, c.params);
    for (int n = 0; n < kFrames; ++n) EXPECT_EQ(S_OK, Send(writer, SourceFrame(n)));
    EXPECT_EQ(S_OK, writer->Close());
    const std::string audio = Probe(file, "stream=sample_rate,channels", "a:0");
    EXPECT_EQ(c.rate, ProbeValue(audio, "sample_rate")) << audio;
    EXPECT_EQ(c.channels, ProbeValue(audio, "channels"));
    // Every sample of the frames, give or take the encoder's frame at the end.
    const double seconds = static_cast<double>(SampleCount(file)) / std::atoi(c.rate);
    EXPECT_NEAR(kFrames / kRate, seconds, 0.05);
  }
}

// The first pictures come without sound (a list that starts after the writer): they get silence,
// and the sound that comes then is recorded in step with its pictures.
TEST_F(WriterFFMSourcesTest, SoundThatComesAfterTheFirstPicturesIsRecordedInStep) {
  CComPtr<AnnouncingSender> sender = AnnouncingSender::Make();
  sender->SoundSet(VX_AUD_PROPS{});
  constexpr int kSilent = 5, kFrames = 15;
  const struct {
    const char* file;
    const char16_t* params;
  } cases[] = {
      {"late.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le"},
      {"late.mp4", u"format=mp4 video::codec=h264 audio::codec=aac"},
  };
  FrameFormat mute;
  mute.channels = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (Dir() / c.file).string();
    CComPtr<IVxObject_I> writer = StartOn(sender, file, c.params);
    for (int n = 0; n < kSilent; ++n) EXPECT_EQ(S_OK, Send(writer, RawFrame(TestSource().video, kWidth, kHeight, mute, n)));
    for (int n = kSilent; n < kFrames; ++n) EXPECT_EQ(S_OK, Send(writer, SourceFrame(n)));
    EXPECT_EQ(S_OK, writer->Close());
    const std::string audio = Probe(file, "stream=sample_rate,channels", "a:0");
    ASSERT_EQ("48000", ProbeValue(audio, "sample_rate")) << audio;
    EXPECT_NEAR(kFrames / kRate, SampleCount(file) / 48000.0, 0.05);
    const double silent = kSilent / kRate;
    EXPECT_LT(corvane::test::SoundLevelDb(file, 0.0, silent - 0.05), -80.0) << "silence while there is no sound";
    EXPECT_GT(corvane::test::SoundLevelDb(file, silent + 0.05, kFrames / kRate - 0.05), -30.0) << "the sound after";
  }
}

// A source that changes its channel layout mid-recording (a stereo clip, then one with 5.1 sound):
// the new sound is mixed to the recording's channels and the recording goes on.
TEST_F(WriterFFMSourcesTest, SoundOfAnotherChannelLayoutIsMixedToTheRecordingsAndTheRecordingGoesOn) {
  CComPtr<AnnouncingSender> sender = AnnouncingSender::Make();
  const std::string file = (Dir() / "layouts.mkv").string();
  CComPtr<IVxObject_I> writer = StartOn(sender, file, u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le");
  FrameFormat surround;
  surround.channels = 6;
  for (int n = 0; n < 5; ++n) EXPECT_EQ(S_OK, Send(writer, SourceFrame(n)));
  for (int n = 5; n < 10; ++n) EXPECT_EQ(S_OK, Send(writer, RawFrame(TestSource().video, kWidth, kHeight, surround, n)));
  for (int n = 10; n < 15; ++n) EXPECT_EQ(S_OK, Send(writer, SourceFrame(n)));
  EXPECT_EQ(S_OK, writer->Close());
  EXPECT_EQ("2", ProbeValue(Probe(file, "stream=channels", "a:0"), "channels"));
  EXPECT_EQ("15", ProbeValue(Probe(file, "stream=nb_read_frames", "v:0"), "nb_read_frames"));
  EXPECT_EQ(size_t{15} * kSamplesPerFrame, SampleCount(file));
  // The 5.1 part is the tone too, not silence.
  EXPECT_GT(corvane::test::SoundLevelDb(file, 0.25, 0.35), -30.0);
}

// The writer hands on the frames it converted to a format of its own, not the sender's: before the
// first picture is written the output is opened again at the frames' size; a frame of another size
// later is converted to the encoder's (see the next test).
TEST_F(WriterFFMSourcesTest, FramesOfAnotherSizeThanTheSendersAreRecordedAtTheirs) {
  CComPtr<AnnouncingSender> sender = AnnouncingSender::Make();
  const auto start = [&](const std::string& file) {
    CComPtr<IVxObject_I> writer = NewWriterFFM();
    EXPECT_EQ(S_OK, CComQIPtr<IVxWriter>(writer)->WriterNameSet(
                        CComBSTR(U16(file).c_str()), CComBSTR(u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le")));
    EXPECT_EQ(S_OK, writer->Init(sender));
    return writer;
  };
  const auto send = [](IVxObject_I* writer, CComPtr<IUnknown> frame) {
    return CComQIPtr<IVxReceiver_I>(writer)->MediaReceive(CComBSTR(u""), nullptr, frame);
  };
  constexpr int kSmallWidth = kWidth / 2, kSmallHeight = kHeight / 2;
  const std::string converted = (Dir() / "converted.mkv").string();
  CComPtr<IVxObject_I> writer = start(converted);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(S_OK, send(writer, SourceFrame(n, kSmallWidth, kSmallHeight)));
  EXPECT_EQ(S_OK, writer->Close());
  const std::string probed = Probe(converted, "stream=width,height,nb_read_frames", "v:0");
  EXPECT_EQ(std::to_string(kSmallWidth), ProbeValue(probed, "width"));
  EXPECT_EQ(std::to_string(kSmallHeight), ProbeValue(probed, "height"));
  EXPECT_EQ("3", ProbeValue(probed, "nb_read_frames"));
}

// A list without a fixed format plays items of other sizes and rates one after the other: each
// picture is scaled to the recording's size (as ffmpeg scales it) and coded as often as its rate
// asks at the recording's, so the recording keeps its format and the time of every item.
TEST_F(WriterFFMSourcesTest, PicturesOfAnotherSizeOrRateAreConvertedToTheRecordingsFormat) {
  CComPtr<AnnouncingSender> sender = AnnouncingSender::Make();
  const std::filesystem::path small = Dir() / "small.uyvy";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
                                        "-frames:v 20 -pix_fmt uyvy422 -f rawvideo '" + small.string() + "'"));
  FrameFormat smaller;
  smaller.width = 176;
  smaller.height = 144;
  FrameFormat faster;
  faster.rate = 50;
  faster.interlace = eVxI_Progressive;
  const struct {
    const char* file;
    const FrameFormat& format;
    std::filesystem::path pictures;
    int sent, coded;
  } cases[] = {{"resized.mkv", smaller, small, 6, 6}, {"faster.mkv", faster, TestSource().video, 10, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string file = (Dir() / c.file).string();
    CComPtr<IVxObject_I> writer = StartOn(sender, file, u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le");
    EXPECT_EQ(S_OK, Send(writer, SourceFrame(0)));
    for (int n = 0; n < c.sent; ++n)
      EXPECT_EQ(S_OK, Send(writer, RawFrame(c.pictures, c.format.width, c.format.height, c.format, n)));
    EXPECT_EQ(S_OK, writer->Close());
    const std::string probed = Probe(file, "stream=width,height,nb_read_frames", "v:0");
    EXPECT_EQ(std::to_string(kWidth), ProbeValue(probed, "width"));
    EXPECT_EQ(std::to_string(kHeight), ProbeValue(probed, "height"));
    EXPECT_EQ(std::to_string(1 + c.coded), ProbeValue(probed, "nb_read_frames"));
    // The coded pictures after the first against ffmpeg's own conversion of the pictures sent.
    const std::string size = std::to_string(c.format.width) + "x" + std::to_string(c.format.height);
    const std::string rate = std::to_string(static_cast<int>(c.format.rate));
    std::string psnr;
    corvane::test::RunCommand(
        "ffmpeg -nostdin -v info -i '" + file + "' -f rawvideo -pix_fmt uyvy422 -s " + size + " -r " + rate + " -i '" +
            c.pictures.string() + "' -lavfi '[0:v]trim=start_frame=1,setpts=N/25/TB,format=yuv422p[a];[1:v]trim=end_frame=" +
            std::to_string(c.sent) + ",scale=" + std::to_string(kWidth) + ":" + std::to_string(kHeight) +
            ":flags=bicubic,fps=25,setpts=N/25/TB,format=yuv422p[b];[a][b]psnr' -f null - 2>&1 | grep -o 'average:[0-9.inf]*'",
        &psnr);
    ASSERT_FALSE(psnr.empty());
    EXPECT_GT(std::atof(psnr.c_str() + 8), 30.0) << psnr;
  }
}

// The left edge of the bar in row `row` of each UYVY picture of `file`.
std::vector<int> BarEdges(const std::filesystem::path& file, int width, int height, int row) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> picture(size_t(width) * 2 * height);
  std::vector<int> edges;
  while (in.read(picture.data(), static_cast<std::streamsize>(picture.size()))) {
    int edge = -1;
    for (int x = 0; x < width && edge < 0; ++x)
      if (static_cast<unsigned char>(picture[size_t(row) * width * 2 + x * 2 + 1]) > 200) edge = x;
    edges.push_back(edge);
  }
  return edges;
}

// A list without a fixed format that plays an interlaced item after a progressive one: the
// item's two fields were taken 20 ms apart (a bar that moves 30 pixels a field), so a picture that
// held both would show the bar twice at half strength, or combed. A progressive encoder at the field
// rate gets one picture a field, in the fields' order; at the frame rate one field a frame, the
// first.
TEST_F(WriterFFMSourcesTest, AnInterlacedItemReachesAProgressiveEncoderAsFieldsNeverWovenTogether) {
  constexpr int kBar = 16, kIn = 352, kInHeight = 288, kOut = 320, kOutHeight = 180, kSent = 10;
  const auto clip = [&](const char* name, const char* weave) {
    const std::filesystem::path path = Dir() / name;
    EXPECT_TRUE(corvane::test::RunCommand(
        "ffmpeg -nostdin -v error -y -filter_complex 'color=c=black:s=352x288:r=50[bg];color=c=white:s=16x288:r=50[bar];"
        "[bg][bar]overlay=x=mod(n*30\\,320):y=0,tinterlace=mode=" + std::string(weave) + ",format=uyvy422' -frames:v " +
        std::to_string(kSent) + " -f rawvideo '" + path.string() + "'"));
    return path;
  };
  const std::filesystem::path opener = Dir() / "opener.uyvy";
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:s=320x180 -frames:v 1 "
                                        "-pix_fmt uyvy422 -f rawvideo '" + opener.string() + "'"));
  const struct {
    const char* file;
    std::filesystem::path pictures;
    eVxInterlace interlace;
    double rate;
    int fieldsAPicture;
  } cases[] = {{"fields50_tff.mkv", clip("bar_tff.uyvy", "interleave_top"), eVxI_Field1First, 50, 1},
               {"fields50_bff.mkv", clip("bar_bff.uyvy", "interleave_bottom"), eVxI_Field2First, 50, 1},
               {"frames25_tff.mkv", clip("bar_tff.uyvy", "interleave_top"), eVxI_Field1First, 25, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The bar's edge in each field, in time order (row 0 is the top field's, row 1 the bottom's).
    const bool topFirst = c.interlace == eVxI_Field1First;
    const std::vector<int> first = BarEdges(c.pictures, kIn, kInHeight, topFirst ? 0 : 1);
    const std::vector<int> second = BarEdges(c.pictures, kIn, kInHeight, topFirst ? 1 : 0);
    ASSERT_EQ(size_t{kSent}, first.size());
    std::vector<int> fields;
    for (int n = 0; n < kSent; ++n) {
      ASSERT_NE(first[n], second[n]) << "the clip's fields differ";
      fields.push_back(first[n]);
      fields.push_back(second[n]);
    }
    const std::string file = (Dir() / c.file).string();
    CComPtr<IVxObject_I> writer = StartOn(nullptr, file, u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le");
    // The first item, progressive at the encoder's rate, opens the output.
    EXPECT_EQ(S_OK, Send(writer, RawFrame(opener, kOut, kOutHeight, FrameFormat{kOut, kOutHeight, eVxI_Progressive, c.rate}, 0)));
    for (int n = 0; n < kSent; ++n)
      EXPECT_EQ(S_OK, Send(writer, RawFrame(c.pictures, kIn, kInHeight, FrameFormat{kIn, kInHeight, c.interlace, 25}, n)));
    EXPECT_EQ(S_OK, writer->Close());
    std::string luma;
    corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + file + "' -map 0:v:0 -pix_fmt gray -f rawvideo -", &luma);
    const size_t bytes = size_t{kOut} * kOutHeight;
    ASSERT_EQ(bytes * (1 + fields.size() / c.fieldsAPicture), luma.size()) << "one picture a field at 50, a frame at 25";
    for (size_t picture = 1; picture * bytes < luma.size(); ++picture) {
      SCOPED_TRACE(picture);
      // The columns the bar lights at full strength in every row, and their middle.
      const auto* rows = reinterpret_cast<const unsigned char*>(luma.data() + picture * bytes);
      int lit = 0;
      double middle = 0;
      for (int x = 0; x < kOut; ++x) {
        int sum = 0;
        for (int y = 0; y < kOutHeight; ++y) sum += rows[y * kOut + x];
        if (sum > 180 * kOutHeight) {
          ++lit;
          middle += x;
        }
      }
      const int field = fields[(picture - 1) * c.fieldsAPicture];
      const double expected = (field + kBar / 2.0) * kOut / kIn - 0.5;
      EXPECT_GE(lit, 10) << "the bar of one field at full strength";
      EXPECT_LE(lit, 18) << "one bar";
      if (lit > 0) {
        EXPECT_NEAR(expected, middle / lit, 2.0) << "the bar of the field at " << field;
      }
    }
  }
}

}  // namespace
