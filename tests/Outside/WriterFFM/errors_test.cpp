// What the encoder module refuses and how it fails: destinations through other protocols, a full
// disk, a full queue with dropping, a second Close; its catalog and its answers to the writer.
#include "WriterFFMTestSupport.h"

namespace {
using namespace corvane::test::writerffm;

class WriterFFMErrorsTest : public corvane::test::PrivateEnvTest {
 protected:
  void SetUp() override {
    PrivateEnvTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    PrivateEnvTest::TearDown();
  }
};

TEST_F(WriterFFMErrorsTest, OnlyTheOutputProtocolsAreAccepted) {
  const std::pair<const char16_t*, HRESULT> cases[] = {
      {u"/rec/a.mp4", S_OK},
      {u"file:/rec/a.mp4", S_OK},
      {u"c:\\rec\\a.mp4", S_OK},
      {u"udp://127.0.0.1:1234", S_OK},
      {u"srt://127.0.0.1:1234?mode=caller", S_OK},
      {u"rtmp://host/live/s", S_OK},
      {u"rtmps://host/live/s", S_OK},
      {u"tcp://127.0.0.1:1234", S_OK},
      {u"pipe:1", E_INVALIDARG},
      {u"concat:/a.ts|/b.ts", E_INVALIDARG},
      {u"http://host/a.ts", E_INVALIDARG},
      {u"", E_INVALIDARG},
      {u"/rec/noformat", E_INVALIDARG},  // no format given and none from the name
  };
  for (const auto& [name, expected] : cases) {
    CComQIPtr<IVxWriter> writer(NewWriterFFM());
    ASSERT_TRUE(writer);
    const bool stream = std::u16string(name).find(u"://") != std::u16string::npos;
    const std::u16string params = stream ? u"format=mpegts" : u"";
    EXPECT_EQ(expected, writer->WriterNameSet(CComBSTR(name), CComBSTR(params.c_str()))) << Utf8(name);
  }
}

TEST_F(WriterFFMErrorsTest, AFullDiskStopsTheRecordingWithDiskFull) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  HRESULT hr = S_OK;
  Record(writer, "/dev/full", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", 25, &hr);
  EXPECT_EQ(static_cast<HRESULT>(0x80070070), hr);
}

TEST_F(WriterFFMErrorsTest, AHeldEncoderWithDroppingDropsAndCountsAndCloseTwiceIsFine) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxProps> props(writer);
  CComQIPtr<IVxReceiver_I> receiver(writer);
  const std::string file = (Dir() / "held.mkv").string();
  ASSERT_EQ(S_OK, named->WriterNameSet(CComBSTR(U16(file).c_str()),
                                       CComBSTR(u"format=mkv video::codec=ffv1 video.buffers=3 video.drop_frames=true")));
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"_test.hold"), CComBSTR(u"true")));
  ASSERT_EQ(S_OK, writer->Init(nullptr));
  std::vector<HRESULT> results;
  for (int n = 0; n < 5; ++n) results.push_back(receiver->MediaReceive(CComBSTR(u""), nullptr, SourceFrame(n)));
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK, 0x00040257, 0x00040257}), results);
  EXPECT_EQ("2", PropText(writer, u"stat::dropped"));
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"_test.hold"), CComBSTR(u"false")));
  EXPECT_EQ(S_OK, writer->Close());
  EXPECT_EQ(S_OK, writer->Close());
  EXPECT_EQ("3", PropText(writer, u"stat::frames"));
  EXPECT_EQ("3", ProbeValue(Probe(file, "stream=nb_read_frames", "v:0"), "nb_read_frames"));
}

TEST_F(WriterFFMErrorsTest, TheWritersQuestionsAreAnswered) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  CComQIPtr<IVxWriter> named(writer);
  EXPECT_EQ("true", PropText(writer, u"extern_supported_list_is_supported"));
  CComQIPtr<IVxProps> props(writer);
  CComBSTR answer;
  EXPECT_EQ(S_OK, props->PropsGet(CComBSTR(u"extern_supported_list_is_supported"), &answer));
  EXPECT_EQ("false", PropText(writer, u"srt.force_ffmpeg"));
  ASSERT_EQ(S_OK, named->WriterNameSet(CComBSTR(u"srt://127.0.0.1:9000"), CComBSTR(u"format=mpegts srt.force_ffmpeg=true")));
  EXPECT_EQ("true", PropText(writer, u"srt.force_ffmpeg"));
  const std::string catalog = PropText(writer, u"supported_list");
  for (const char* part : {"name='MPEG-TS over SRT'", "protocol='srt'", "name='FLV over RTMP'", "<video_codecs>",
                           "<interlace type='option' default='auto' values='auto, progressive, tff, bff'>"})
    EXPECT_NE(std::string::npos, catalog.find(part)) << part;
}

}  // namespace

namespace {
using namespace corvane::test::writerffm;

// Two senders: their frames wait until the channels are described, then each channel has a video
// and an audio stream of its own and gets exactly its frames.
TEST_F(WriterFFMErrorsTest, SeveralSendersGetAStreamPairEachAndTheirOwnFrames) {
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
    const std::pair<const char16_t*, const char16_t*> keys[] = {
        {u"::video::width", u"352"}, {u"::video::height", u"288"},   {u"::video::rate", u"25"},
        {u"::video::pixel_format", u"UYVY"}, {u"::video::interlace", u"top"}, {u"::audio::channels", u"2"},
        {u"::audio::rate", u"48000"}, {u"::audio::bits", u"16"},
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

}  // namespace
