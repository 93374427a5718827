// The framework end to end: a JSON scheme of a file input, a decoder and a hashing output, made by
// the factory and joined by media links, gives every frame of both streams as ffmpeg decodes them.
#include <gtest/gtest.h>

#include <algorithm>

#include "AvStandIns.h"
#include "AvTestKit.h"
#include "SchemePipeline.h"

namespace nvkit::testing {
namespace {

using av_lib::test::FramemdHashLines;
using av_lib::test::LinesOfStream;

// Registration runs once, before the first test of the suite; Load needs it because a scheme names
// its handlers by registered type.
class PipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { AvStandInsRegister(); }
  static std::string Clip() {
    // Two seconds at 25 frames per second give the 50 video frames the first test counts on.
    return av_lib::test::ClipMake("milestone.nut",
                                  "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi "
                                  "-i sine=frequency=1000:sample_rate=48000:duration=2 -c:v mpeg4 -pix_fmt yuv420p "
                                  "-c:a pcm_s16le");
  }
};

TEST_F(PipelineTest, SchemeRunsEndToEndAsFfmpegDecodes) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  const std::vector<std::string> expected = FramemdHashLines(clip);
  // Without these two checks, empty lists on both sides would compare as equal. Stream 0 is the
  // video, stream 1 the audio.
  ASSERT_GE(LinesOfStream(expected, '0').size(), 50u);
  ASSERT_FALSE(LinesOfStream(expected, '1').empty());

  SchemePipeline pipeline;
  ASSERT_FALSE(pipeline.Load(AvStandInScheme(clip)));
  auto output = std::dynamic_pointer_cast<AvHashOutput>(pipeline.Handler("out"));
  ASSERT_TRUE(output);
  pipeline.Start();
  ASSERT_TRUE(output->WaitForEnd(60000)) << output->Frames() << " frames";
  const std::vector<std::string> lines = output->Lines();
  EXPECT_EQ(LinesOfStream(lines, '0'), LinesOfStream(expected, '0'));
  EXPECT_EQ(LinesOfStream(lines, '1'), LinesOfStream(expected, '1'));
  pipeline.Close();
  // Read after Close, so a unit delivered during or after closing would be counted.
  EXPECT_EQ(output->LateUnits(), 0u);
}

TEST_F(PipelineTest, AnUnregisteredTypeFailsAndRunsNothing) {
  const std::string clip = Clip();
  SchemePipeline pipeline;
  // The failed load must leave nothing half built: no handler, no link, and a later Start that
  // runs no task.
  EXPECT_EQ(pipeline.Load(AvStandInScheme(clip, "no_such_type")), make_error_code(NvError::NotFound));
  EXPECT_FALSE(pipeline.Handler("in"));
  EXPECT_TRUE(pipeline.Links().empty());
  pipeline.Start();
  EXPECT_EQ(pipeline.TasksRunning(), 0u);
}

TEST_F(PipelineTest, ClosingMidRunEndsEveryTaskAndDeliversNothingAfter) {
  const std::string clip = Clip();
  SchemePipeline pipeline;
  ASSERT_FALSE(pipeline.Load(AvStandInScheme(clip)));
  auto output = std::dynamic_pointer_cast<AvHashOutput>(pipeline.Handler("out"));
  // Fetched before Close, so that the state of the links can still be examined afterwards.
  const std::vector<std::shared_ptr<ILink>> links = pipeline.Links();
  ASSERT_EQ(links.size(), 4u);
  pipeline.Start();
  // Waits for a first frame, so that Close meets running tasks and not an idle pipeline.
  ASSERT_TRUE(corvane::test::Eventually([&] { return output->Frames() > 0; }));
  pipeline.Close();
  EXPECT_EQ(pipeline.TasksRunning(), 0u);
  for (const auto& link : links) EXPECT_EQ(link->StatusGet().state, LinkState::kExpired);
  const uint64_t frames = output->Frames();
  EXPECT_EQ(output->MediaPut(nullptr, {}), std::error_code());  // a flush mark is no unit
  EXPECT_EQ(output->Frames(), frames);
  EXPECT_EQ(output->LateUnits(), 0u);
  // The end never reached the output, since closing cut the run short.
  EXPECT_FALSE(output->WaitForEnd(0));
}

}  // namespace
}  // namespace nvkit::testing
