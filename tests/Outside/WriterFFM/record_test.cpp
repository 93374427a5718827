// The encoder module driven as the writer drives it: destination and parameter text, Init, frames,
// Close; the files it writes are read back with ffprobe and ffmpeg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

#include "Base/VxModule.h"
#include "WriterFFMTestSupport.h"

namespace {
using namespace corvane::test::writerffm;

// Passes true to the fixture, so a test stops in SetUp when there is no source. Names given to Out
// end up inside single quotes in shell commands and must not contain that quote themselves.
class WriterFFMTest : public WriterFFMFixture {
 protected:
  WriterFFMTest() : WriterFFMFixture(true) {}
  std::string Out(const std::string& name) { return (Dir() / name).string(); }
};

// NAN for a missing value makes every EXPECT_NEAR on it fail, where the 0 from atof could pass for
// a real time.
double Number(const std::string& text) { return text.empty() ? NAN : std::atof(text.c_str()); }

// The PSNR (dB, average over Y, U and V) of a file's pictures against the source.
double Psnr(const std::string& file) {
  std::string out;
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  // The psnr filter reports its average in the log at info level, which goes to stderr, hence "-v
  // info" and "2>&1". Both inputs are brought to yuv422p first, so that the filter compares like
  // with like.
  corvane::test::RunCommand("ffmpeg -nostdin -v info -i '" + file + "' -f rawvideo -pix_fmt uyvy422 -s " + size +
                                " -r 25 -i '" + TestSource().video.string() +
                                "' -lavfi '[0:v]format=yuv422p[a];[1:v]format=yuv422p[b];[a][b]psnr' -f null - 2>&1",
                            &out);
  const size_t at = out.find("average:");
  // 8 is the length of "average:". Without a report the result is 0, which fails the callers'
  // limit; identical pictures give "inf", which atof reads as infinity and which passes.
  return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 8);
}

// framemd5 lines without the header and the stream's own time fields, as yuv422p pictures.
std::string PictureMd5s(const std::string& input) {
  std::string out;
  // The last comma-separated field is the picture's hash. Packed UYVY and planar files give the
  // same lines when their samples are equal, as both are hashed as yuv422p. If ffmpeg fails the
  // text is empty, and two failures would compare equal, so callers check one side for being
  // non-empty.
  corvane::test::RunCommand("ffmpeg -nostdin -v error " + input +
                                " -map 0:v -pix_fmt yuv422p -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'",
                            &out);
  return out;
}

// Rows that give only a format expect the codecs the module picks for it by itself. So a change to
// the module's defaults has to be followed by a change in this table.
TEST_F(WriterFFMTest, EachFormatHoldsItsCodecsSizeFieldsAndEveryFrame) {
  struct Row {
    const char* name;
    const char16_t* params;
    const char* container;  // part of ffprobe's format_name
    const char* video;
    const char* audio;
    const char* fields;  // ffprobe's field_order, "" for a codec that does not code fields
    bool lossy;
  } rows[] = {
      {"a.mp4", u"format=mp4", "mp4", "h264", "aac", "tt", true},
      {"b.mov", u"format=mov", "mov", "prores", "pcm_s16le", "tt", true},
      {"c.mxf", u"format=mxf", "mxf", "mpeg2video", "pcm_s16le", "tt", true},
      {"d.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", "matroska", "ffv1", "pcm_s16le", "", false},
      {"e.ts", u"format=mpegts", "mpegts", "h264", "aac", "tt", true},
      {"f.flv", u"format=flv", "flv", "h264", "aac", "tt", true},
      {"g.mkv", u"video::codec=h264", "matroska", "h264", "pcm_s16le", "tt", true} /* muxer from the extension */,
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CComPtr<IVxObject_I> writer = NewWriterFFM();
    ASSERT_TRUE(writer);
    // Starts as a failure, so that S_OK below can only come from Record.
    HRESULT hr = E_FAIL;
    EXPECT_EQ(25, Record(writer, Out(row.name), row.params, 25, &hr));
    ASSERT_EQ(S_OK, hr);
    const std::string format = Probe(Out(row.name), "format=format_name,start_time,duration");
    EXPECT_NE(std::string::npos, ProbeValue(format, "format_name").find(row.container)) << format;
    // FLV counts the time from its first packet, which the encoder's delay puts after 0.
    const double start = row.container == std::string("flv") ? Number(ProbeValue(format, "start_time")) : 0.0;
    // 25 frames at 25 fps last 1.0 s; the tolerance is just over one frame (0.04 s), so a
    // container may count one frame more or less.
    EXPECT_NEAR(1.0, Number(ProbeValue(format, "duration")) - start, 0.041) << format;
    const std::string video = Probe(Out(row.name), "stream=codec_name,width,height,field_order,nb_read_frames", "v:0");
    EXPECT_EQ(row.video, ProbeValue(video, "codec_name")) << video;
    EXPECT_EQ(std::to_string(kWidth), ProbeValue(video, "width"));
    EXPECT_EQ(std::to_string(kHeight), ProbeValue(video, "height"));
    EXPECT_EQ("25", ProbeValue(video, "nb_read_frames"));
    // The text in `fields` only says whether to check at all. Both "tt" and "tb" mean that the top
    // field is coded first, which is what the source frames carry as eVxI_Field1First, and either
    // is accepted.
    if (*row.fields) {
      EXPECT_TRUE(ProbeValue(video, "field_order") == "tt" || ProbeValue(video, "field_order") == "tb") << video;
    }
    EXPECT_EQ(row.audio, ProbeValue(Probe(Out(row.name), "stream=codec_name", "a:0"), "codec_name"));
    // The lossless row is left out here; the next test compares that format bit for bit.
    if (row.lossy) {
      EXPECT_GT(Psnr(Out(row.name)), 35.0);
    }
  }
}

TEST_F(WriterFFMTest, LosslessMatroskaKeepsEveryPictureAndSampleExactly) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  HRESULT hr = E_FAIL;
  // Neither codec loses anything, so any difference found below comes from the way the frames went
  // through the module.
  Record(writer, Out("exact.mkv"), u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", 25, &hr);
  ASSERT_EQ(S_OK, hr);
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string written = PictureMd5s("-i '" + Out("exact.mkv") + "'");
  // Guards the comparison that follows against two empty answers.
  EXPECT_FALSE(written.empty());
  EXPECT_EQ(PictureMd5s("-f rawvideo -pix_fmt uyvy422 -s " + size + " -r 25 -i '" + TestSource().video.string() + "'"),
            written);
  std::string sound, source;
  // Both md5sum calls read standard input, so both print "-" as the file name and the whole lines
  // can be compared. All 25 frames are needed: 25 x 1920 samples are the source's full second, and
  // a shorter recording would give another hash.
  corvane::test::RunCommand("ffmpeg -nostdin -v error -i '" + Out("exact.mkv") + "' -map 0:a -f s16le - | md5sum", &sound);
  corvane::test::RunCommand("md5sum < '" + TestSource().audio.string() + "'", &source);
  EXPECT_EQ(source, sound);
}

// Picture `n` of a raw yuv422p file as a planar 4:2:2 frame: I422 keeps the planes' order, YV16
// puts Cr before Cb.
CComPtr<IUnknown> Planar422Frame(const std::string& raw, eQvCC fcc, int n) {
  // In 4:2:2 a chroma plane has half the width and the full height: luma is 352 x 288 = 101376
  // bytes and each chroma plane 50688, so one picture takes 202752 bytes.
  const size_t luma = static_cast<size_t>(kWidth) * kHeight, chroma = luma / 2;
  std::vector<char> file(luma + 2 * chroma), picture(file.size());
  std::ifstream in(raw, std::ios::binary);
  // There is no wrap here as there is in RawFrame: `n` has to be below the number of pictures in
  // the raw file.
  in.seekg(static_cast<std::streamoff>(file.size() * n));
  in.read(file.data(), static_cast<std::streamsize>(file.size()));
  const bool crFirst = fcc == eQvCC_YV16;
  std::copy_n(file.begin(), luma, picture.begin());
  // The raw file has Cb first. For YV16 it moves from offset 101376 to 152064, and Cr from 152064
  // to 101376; for I422 both stay where they were.
  std::copy_n(file.begin() + luma, chroma, picture.begin() + luma + (crFirst ? chroma : 0));
  std::copy_n(file.begin() + luma + chroma, chroma, picture.begin() + luma + (crFirst ? 0 : chroma));
  VX_AV_PROPS props{};
  props.vidProps.fccType = fcc;
  props.vidProps.nWidth = kWidth;
  props.vidProps.nHeight = kHeight;
  // The row length of the luma plane; the chroma rows are packed at half of it, 176 bytes.
  props.vidProps.nRowBytes = kWidth;
  props.vidProps.eInterlace = eVxI_Field1First;
  props.vidProps.dblRate = kRate;
  CComPtr<IUnknown> frame;
  if (IQvFactory* factory = QvFactory_Get())
    factory->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(picture.data())), 0, 0,
                                  &frame, nullptr);
  if (CComQIPtr<IVxFrame_I> timed{frame}) {
    VX_TIME time{};
    // 400000 units of 100 ns are 40 ms, one frame at 25 fps.
    time.rtStartTime = n * 400000LL;
    time.rtEndTime = time.rtStartTime + 400000;
    timed->FrameTimeSet(&time);
  }
  return frame;
}

// Planar 4:2:2 pictures (as a decoder hands out interlaced 4:2:0 clips) are recorded with their
// chroma planes in place: exactly by a lossless codec, and field by field into 4:2:0.
TEST_F(WriterFFMTest, Planar422PicturesAreRecordedWithTheirChromaInPlace) {
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const std::string raw = Out("source422.yuv");
  // The planar file serves both as the input of the frames and as the reference for the results,
  // so the conversion from UYVY can't show up as a difference. It holds 10 pictures, as many as
  // each row sends.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt uyvy422 -s " + size +
                                        " -i '" + TestSource().video.string() + "' -frames:v 10 -f rawvideo -pix_fmt "
                                        "yuv422p '" + raw + "'"));
  const std::string source = PictureMd5s("-f rawvideo -pix_fmt yuv422p -s " + size + " -i '" + raw + "'");
  ASSERT_FALSE(source.empty());
  const struct {
    eQvCC fcc;
    const char* name;
    const char16_t* params;
    bool lossless;
  } rows[] = {
      {eQvCC_YV16, "yv16.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", true},
      {eQvCC_I422, "i422.mkv", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", true},
      {eQvCC_YV16, "yv16.mp4", u"format=mp4", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CComPtr<IVxObject_I> writer = NewWriterFFM();
    ASSERT_EQ(S_OK, CComQIPtr<IVxWriter>(writer)->WriterNameSet(CComBSTR(U16(Out(row.name)).c_str()), CComBSTR(row.params)));
    ASSERT_EQ(S_OK, writer->Init(nullptr));
    // These frames carry no sound, although two of the rows name an audio codec.
    for (int n = 0; n < 10; ++n)
      ASSERT_EQ(S_OK, CComQIPtr<IVxReceiver_I>(writer)->MediaReceive(CComBSTR(u""), nullptr, Planar422Frame(raw, row.fcc, n)));
    ASSERT_EQ(S_OK, writer->Close());
    if (row.lossless) {
      EXPECT_EQ(source, PictureMd5s("-i '" + Out(row.name) + "'"));
      // A lossless row is settled by its hashes; the measurement below is for the lossy one only.
      continue;
    }
    std::string out;
    // Measured against the planar file and not through Psnr, which compares with the UYVY source.
    // Swapped chroma planes would pull the average over Y, U and V down.
    corvane::test::RunCommand("ffmpeg -nostdin -v info -i '" + Out(row.name) + "' -f rawvideo -pix_fmt yuv422p -s " + size +
                                  " -i '" + raw + "' -lavfi '[0:v]format=yuv422p[a];[1:v]format=yuv422p[b];[a][b]psnr' "
                                  "-f null - 2>&1",
                              &out);
    const size_t at = out.find("average:");
    // Has to stop the test, because the next line uses `at` as an offset into the text.
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_GT(std::atof(out.c_str() + at + 8), 35.0);
  }
}

TEST_F(WriterFFMTest, MetadataAndTimecodeReadBackAndWriterGetAnswersTheDestination) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  // The quotes keep the title's two words together. They are not part of the stored title, but
  // WriterGet has to return the parameter text unchanged, quotes included.
  const std::u16string params = u"format=mov metadata::title='Evening news' metadata::timecode=10:00:00:00";
  HRESULT hr = E_FAIL;
  Record(writer, Out("tagged.mov"), params, 5, &hr);
  ASSERT_EQ(S_OK, hr);
  std::string tags;
  // Asks for the tags of the file and of its streams together, as the timecode may be kept with
  // either.
  corvane::test::RunCommand("ffprobe -v error -show_entries format_tags:stream_tags -of default=noprint_wrappers=1 '" +
                                Out("tagged.mov") + "'",
                            &tags);
  // ffprobe prints tags with "TAG:" before the key, so ProbeValue, which matches from the start of
  // a line, would not find them.
  EXPECT_NE(std::string::npos, tags.find("title=Evening news")) << tags;
  EXPECT_NE(std::string::npos, tags.find("timecode=10:00:00:00")) << tags;
  CComQIPtr<IQvWriter> named(writer);
  ASSERT_TRUE(named);
  CComBSTR path, options;
  // Asked after Close: the object keeps its destination and parameters beyond the recording.
  ASSERT_EQ(S_OK, named->WriterGet(&path, &options));
  EXPECT_EQ(Out("tagged.mov"), Utf8(path.m_str));
  EXPECT_EQ(params, std::u16string(options.m_str));
}

TEST_F(WriterFFMTest, PlayWhileRecordingWritesAFragmentedFile) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  HRESULT hr = E_FAIL;
  Record(writer, Out("live.mp4"), u"format=mp4 play_while_rec=true", 10, &hr);
  ASSERT_EQ(S_OK, hr);
  std::ifstream file(Out("live.mp4"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // "moof" is the box that starts each fragment of a fragmented MP4; a file with one index for all
  // its frames has none. The frame count below shows that the fragments can also be read.
  EXPECT_NE(std::string::npos, bytes.find("moof")) << "movie fragments";
  EXPECT_EQ("10", ProbeValue(Probe(Out("live.mp4"), "stream=nb_read_frames", "v:0"), "nb_read_frames"));
}

TEST_F(WriterFFMTest, EveryCatalogEntryOpensItsMuxerAndCodecs) {
  struct Pair {
    const char* format;
    const char* extension;
    std::vector<const char*> video, audio;
  } pairs[] = {
      {"mp4", "mp4", {"h264", "hevc"}, {"aac", "mp3"}},
      {"mov", "mov", {"prores", "dnxhd", "h264"}, {"pcm_s16le", "pcm_s24le", "aac"}},
      {"mxf", "mxf", {"mpeg2video", "dnxhd"}, {"pcm_s16le", "pcm_s24le"}},
      {"mkv", "mkv", {"h264", "hevc", "ffv1"}, {"pcm_s16le", "pcm_s24le", "aac"}},
      {"mpegts", "ts", {"h264", "mpeg2video"}, {"aac", "mp2"}},
      {"flv", "flv", {"h264"}, {"aac", "mp3"}},
  };
  int n = 0;
  for (const Pair& pair : pairs) {
    // Each video codec once, each audio codec once: the pairs cover both lists.
    const size_t count = std::max(pair.video.size(), pair.audio.size());
    for (size_t i = 0; i < count; ++i) {
      // The shorter list starts over: flv has one video and two audio codecs, so h264 is recorded
      // once with aac and once with mp3.
      const std::string video = pair.video[i % pair.video.size()], audio = pair.audio[i % pair.audio.size()];
      const std::string params = "format=" + std::string(pair.format) + " video::codec=" + video + " audio::codec=" + audio;
      // `n` runs on across all formats, 14 files in all, so no recording overwrites another.
      const std::string name = Out("open" + std::to_string(n++) + "." + pair.extension);
      CComPtr<IVxObject_I> writer = NewWriterFFM();
      HRESULT hr = E_FAIL;
      // Two frames are enough, as this is about the muxer and both encoders opening and ffprobe
      // finding the codecs asked for, not about the pictures.
      EXPECT_EQ(2, Record(writer, name, U16(params), 2, &hr)) << params;
      EXPECT_EQ(S_OK, hr) << params;
      EXPECT_EQ(video == "dnxhd" ? "dnxhd" : video, ProbeValue(Probe(name, "stream=codec_name", "v:0"), "codec_name")) << params;
      EXPECT_EQ(audio, ProbeValue(Probe(name, "stream=codec_name", "a:0"), "codec_name")) << params;
    }
  }
}

}  // namespace
