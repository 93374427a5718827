// The audio half of a conversion line as a class: the audio of a source joins the segment of the
// video converter's media frame of the same source.
#include "MediaConverterTestKit.h"
#include "QvNvMediaConverterAudio.h"
#include "src/handlers/qv_bridge.win/qv_frame_bridge.h"

namespace corvane::test::mediaconv {
namespace {

TEST(MediaConverterAudio, TheAudioJoinsTheSegmentOfTheVideoFrame) {
  const VX_AUD_PROPS target{2, 48000, 16, 0};
  const VX_AV_PROPS source = frames::AVProps(eQvCC_UYVY, 16, 8, 2);
  CComPtr<IQvFrame> frame = Frame(source, 0, 400000, eQvF_Break, 1920);
  ASSERT_TRUE(frame);
  nvkit::NvTime::Segment segment;
  segment.uid = 4711;
  auto video = nvkit::ExtractVideo(frame, nullptr, 0, segment);
  ASSERT_TRUE(video.HasValue());
  ASSERT_EQ(video.Value()->TimeGet()->seg.uid, 4711u);
  struct Case {
    const char* name;
    std::shared_ptr<nvkit::IMediaFrame> video;
    bool joins;
  };
  const Case cases[] = {{"with the video frame", video.Value(), true}, {"audio only", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nvmediaconv::QvNvMediaConverterAudio audio(target, nullptr);
    ASSERT_TRUE(audio.HasStream());
    ASSERT_HR(S_OK, audio.PutFrame(frame, c.video));
    ASSERT_TRUE(audio.LastFrame() && audio.LastFrame()->TimeGet());
    EXPECT_EQ(audio.LastFrame()->TimeGet()->seg.uid == 4711u, c.joins);
  }
}

}  // namespace
}  // namespace corvane::test::mediaconv
