// What the encoder module refuses and how it fails: destinations through other protocols, a full
// disk, a full queue with dropping, a second Close; its catalog and its answers to the writer.
#include "WriterFFMTestSupport.h"

namespace {
using namespace corvane::test::writerffm;

class WriterFFMErrorsTest : public WriterFFMFixture {};

// Only the naming is tested: Init is not called, so none of these destinations is opened. Each row
// gets a new object, so a name accepted earlier can't affect the next answer.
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
    // Stream addresses have no file extension to tell the format, so they are given one. The
    // refusal of the http row therefore comes from its protocol and not from a missing format.
    const bool stream = std::u16string(name).find(u"://") != std::u16string::npos;
    const std::u16string params = stream ? u"format=mpegts" : u"";
    EXPECT_EQ(expected, writer->WriterNameSet(CComBSTR(name), CComBSTR(params.c_str()))) << Utf8(name);
  }
}

// The object records again afterwards: the failure was that recording's, not the next one's.
TEST_F(WriterFFMErrorsTest, AFullDiskStopsTheRecordingWithDiskFull) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  HRESULT hr = S_OK;
  // /dev/full is the Linux device that refuses every write as if the disk were full. The number of
  // frames taken is not checked here, only the first failure, whether it came from a frame or from
  // Close.
  Record(writer, "/dev/full", u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", 25, &hr);
  // ERROR_DISK_FULL (112, hex 70) as an HRESULT.
  EXPECT_EQ(static_cast<HRESULT>(0x80070070), hr);
  const std::string file = (Dir() / "after.mkv").string();
  EXPECT_EQ(3, Record(writer, file, u"format=mkv video::codec=ffv1 audio::codec=pcm_s16le", 3, &hr));
  EXPECT_EQ(S_OK, hr);
  EXPECT_EQ("3", ProbeValue(Probe(file, "stream=nb_read_frames", "v:0"), "nb_read_frames"));
}

TEST_F(WriterFFMErrorsTest, AHeldEncoderWithDroppingDropsAndCountsAndCloseTwiceIsFine) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  CComQIPtr<IVxWriter> named(writer);
  CComQIPtr<IVxProps> props(writer);
  CComQIPtr<IVxReceiver_I> receiver(writer);
  const std::string file = (Dir() / "held.mkv").string();
  ASSERT_EQ(S_OK, named->WriterNameSet(CComBSTR(U16(file).c_str()),
                                       CComBSTR(u"format=mkv video::codec=ffv1 video.buffers=3 video.drop_frames=true")));
  // The hold is set before Init, so that the encoder takes nothing from the queue while the five
  // frames are sent and the result doesn't depend on timing.
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"_test.hold"), CComBSTR(u"true")));
  ASSERT_EQ(S_OK, writer->Init(nullptr));
  std::vector<HRESULT> results;
  for (int n = 0; n < 5; ++n) results.push_back(receiver->MediaReceive(CComBSTR(u""), nullptr, SourceFrame(n)));
  // The three buffers take frames 0 to 2; frames 3 and 4 find the queue full. The code for a
  // dropped frame has its top bit clear, so SUCCEEDED holds for it and only a comparison tells it
  // from S_OK.
  EXPECT_EQ((std::vector<HRESULT>{S_OK, S_OK, S_OK, 0x00040257, 0x00040257}), results);
  EXPECT_EQ("2", PropText(writer, u"stat::dropped"));
  // The hold ends before Close, so the three queued frames can still be encoded; the counts below
  // expect them in the file.
  ASSERT_EQ(S_OK, props->PropsSet(CComBSTR(u"_test.hold"), CComBSTR(u"false")));
  EXPECT_EQ(S_OK, writer->Close());
  EXPECT_EQ(S_OK, writer->Close());
  // The counters have to stay readable after Close.
  EXPECT_EQ("3", PropText(writer, u"stat::frames"));
  EXPECT_EQ("3", ProbeValue(Probe(file, "stream=nb_read_frames", "v:0"), "nb_read_frames"));
}

TEST_F(WriterFFMErrorsTest, TheWritersQuestionsAreAnswered) {
  CComPtr<IVxObject_I> writer = NewWriterFFM();
  CComQIPtr<IVxWriter> named(writer);
  EXPECT_EQ("true", PropText(writer, u"extern_supported_list_is_supported"));
  CComQIPtr<IVxProps> props(writer);
  CComBSTR answer;
  // Asked again directly, because PropText drops the HRESULT and this answer has to be exactly
  // S_OK.
  EXPECT_EQ(S_OK, props->PropsGet(CComBSTR(u"extern_supported_list_is_supported"), &answer));
  EXPECT_EQ("false", PropText(writer, u"srt.force_ffmpeg"));
  // Naming alone has to make the option readable as a property; nothing is sent, as Init is not
  // called.
  ASSERT_EQ(S_OK, named->WriterNameSet(CComBSTR(u"srt://127.0.0.1:9000"), CComBSTR(u"format=mpegts srt.force_ffmpeg=true")));
  EXPECT_EQ("true", PropText(writer, u"srt.force_ffmpeg"));
  const std::string catalog = PropText(writer, u"supported_list");
  // Looks for parts of the text, so the catalog may grow, but the interlace element has to match
  // to the letter, with its values in this order.
  for (const char* part : {"name='MPEG-TS over SRT'", "protocol='srt'", "name='FLV over RTMP'", "<video_codecs>",
                           "<interlace type='option' default='auto' values='auto, progressive, tff, bff'>"})
    EXPECT_NE(std::string::npos, catalog.find(part)) << part;
}

}  // namespace

