// The milestone scheme of file input, decoder and hashing output run as a free container from its
// JSON: the container makes, links and starts the items itself, and every frame arrives as ffmpeg
// decodes it; closing it mid-run leaves no task or link behind.
#include <gtest/gtest.h>

#include "../av_wrappers/AvTestKit.h"
#include "AvStandIns.h"
#include "ContainerHandlers.h"

namespace nvkit::testing {
namespace {

using av_lib::test::FramemdHashLines;
using av_lib::test::LinesOfStream;

class ContainerPipeline : public ContainerFixture {
 protected:
  static void SetUpTestSuite() {
    ContainerFixture::SetUpTestSuite();
    AvStandInsRegister();
  }
  static std::string Clip() {
    return av_lib::test::ClipMake("container_milestone.nut",
                                  "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi "
                                  "-i sine=frequency=1000:sample_rate=48000:duration=2 -c:v mpeg4 -pix_fmt yuv420p "
                                  "-c:a pcm_s16le");
  }
  // The milestone scheme as a free container, initialised; its hashing output.
  std::shared_ptr<AvHashOutput> Load(const std::string& clip) {
    std::string json = AvStandInScheme(clip);
    json.insert(1, R"("handler_type":"free_container",)");
    container_ = Make(json);
    if (!container_) return nullptr;
    const auto init = container_->Init({}, nullptr, {});
    EXPECT_NE(init.KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError) << ErrorText(init.Error());
    const auto wrapper =
        std::dynamic_pointer_cast<impl::wrappers::ActiveHandlerWrapper>(container_->HandlerGet(NvKeyPath{NvKey("out")}));
    return wrapper ? std::dynamic_pointer_cast<AvHashOutput>(wrapper->WrappedGet()) : nullptr;
  }

  std::shared_ptr<IActiveContainer> container_;
};

TEST_F(ContainerPipeline, TheMilestoneSchemeRunsAsAFreeContainer) {
  const std::string clip = Clip();
  ASSERT_FALSE(clip.empty());
  const std::vector<std::string> expected = FramemdHashLines(clip);
  ASSERT_GE(LinesOfStream(expected, '0').size(), 50u);
  ASSERT_FALSE(LinesOfStream(expected, '1').empty());
  const auto output = Load(clip);
  ASSERT_TRUE(output);
  ASSERT_FALSE(container_->OutputStart({}, nullptr, std::nullopt));
  ASSERT_TRUE(output->WaitForEnd(60000)) << output->Frames() << " frames";
  const std::vector<std::string> lines = output->Lines();
  EXPECT_EQ(LinesOfStream(lines, '0'), LinesOfStream(expected, '0'));
  EXPECT_EQ(LinesOfStream(lines, '1'), LinesOfStream(expected, '1'));
  container_->Close();
  EXPECT_EQ(output->LateUnits(), 0u);
}

TEST_F(ContainerPipeline, ClosingMidRunEndsEveryTask) {
  const auto output = Load(Clip());
  ASSERT_TRUE(output);
  ASSERT_FALSE(container_->OutputStart({}, nullptr, std::nullopt));
  ASSERT_TRUE(corvane::test::Eventually([&] { return output->Frames() > 0; }));
  container_->Close();
  EXPECT_EQ(container_->HandlerStateGet(), State::Closed);
  EXPECT_TRUE(container_->ItemNamesGet().empty());
  const uint64_t frames = output->Frames();
  corvane::test::SleepMs(50);
  EXPECT_EQ(output->Frames(), frames);
  EXPECT_EQ(output->LateUnits(), 0u);
  container_.reset();
  // The fixture checks that no pull task or link holds the scheduler any more.
}

}  // namespace
}  // namespace nvkit::testing
