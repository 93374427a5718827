// What the encoders are sized from: the sender's format at Init, else the first frame, and with
// several senders the description of their channels.
#include <filesystem>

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


// A source that tells its format before any frame.
class AnnouncingSender : public CRefCounted<AnnouncingSender, IVxSender_I> {
 public:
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
    *audio = {2, 48000, 16, 0};
    return S_OK;
  }
  STDMETHOD(SenderCallbackAdd)(IUnknown*, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(SenderCallbackRemove)(IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(ProxySetSyncSource)(IUnknown*) override { return S_FALSE; }
  STDMETHOD(SenderNameRegister)(BSTR*, INT) override { return E_NOTIMPL; }
  STDMETHOD(SenderObjectRegister)(INT) override { return E_NOTIMPL; }
};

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
}

// The writer hands on the frames it converted to a format of its own, not the sender's: before the
// first picture is written the output is opened again at the frames' size, and a frame of another
// size later ends the recording with E_INVALIDARG instead of being read past its end.
TEST_F(WriterFFMSourcesTest, FramesOfAnotherSizeThanTheSendersAreRecordedAtTheirsOrRefused) {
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

  const std::string changed = (Dir() / "changed.mkv").string();
  writer = start(changed);
  EXPECT_EQ(S_OK, send(writer, SourceFrame(0)));
  send(writer, SourceFrame(1, kSmallWidth, kSmallHeight));
  EXPECT_EQ(E_INVALIDARG, writer->Close());
  EXPECT_EQ("1", ProbeValue(Probe(changed, "stream=nb_read_frames", "v:0"), "nb_read_frames"));
}

}  // namespace
