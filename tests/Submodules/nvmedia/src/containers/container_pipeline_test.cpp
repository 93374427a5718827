// The milestone scheme of file input, decoder and hashing output run as a free container from its
// JSON: the container makes, links and starts the items itself, and every frame arrives as ffmpeg
// decodes it; closing it mid-run leaves no task or link behind.
#include <gtest/gtest.h>

#include "../av_video/VideoTestKit.h"
#include "../av_wrappers/AvTestKit.h"
#include "AvStandIns.h"
#include "ContainerHandlers.h"
#include "src/av_wrappers/av_xobject_media.h"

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

// A decoder publishes its stream as a description unit, not as a frame: the format converter behind
// it starts from that unit, and its pictures are ffmpeg's bicubic scale of the clip.
TEST_F(ContainerPipeline, TheFormatConverterStartsFromTheDecodersStream) {
  const std::string clip = av_lib::test::ClipMake(
      "container_convert.nut", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 -c:v mpeg4 -pix_fmt yuv420p");
  ASSERT_FALSE(clip.empty());
  const std::vector<std::string> expected =
      av_lib::test::FfmpegMd5s("-i '" + clip + "' -vf scale=160:120:flags=bicubic -pix_fmt uyvy422");
  ASSERT_EQ(expected.size(), 25u);
  const std::string target = R"(,"init_props":{"video":{"video_format":{"pixel_format":"uyvy422","width":160,"height":120}}})";
  auto container = Make(SchemeJson("serial_container", Item("in", "av_demultiplexer", R"(,"open_url":")" + clip + "\"") +
                                                           "," + Item("dec", "av_decoder") + "," +
                                                           Item("conv", "av_converter", target)));
  ASSERT_TRUE(container);
  const auto init = container->Init({}, nullptr, {});
  ASSERT_NE(init.KindGet(), nvbase::NvResult<StreamUnits>::Kind::kError) << ErrorText(init.Error());
  std::mutex mutex;
  std::vector<std::string> md5s;
  ASSERT_FALSE(Start(*container, [&](const std::shared_ptr<const IMediaObject>& unit) {
    const auto frame = QueryConstPtr<IMediaFrame>(unit);
    if (!frame || IsEndOfStream(unit, false)) return;
    auto unwrapped = av_lib::frame::Unwrap(frame);
    if (!unwrapped || !unwrapped.Value().frame) return;
    std::lock_guard guard(mutex);
    md5s.push_back(av_lib::test::FrameMd5(unwrapped.Value().frame.get()));
  }));
  const auto count = [&] {
    std::lock_guard guard(mutex);
    return md5s.size();
  };
  ASSERT_TRUE(corvane::test::Eventually([&] { return count() >= expected.size(); })) << count() << " pictures";
  container->Close();
  std::lock_guard guard(mutex);
  EXPECT_EQ(md5s, expected);
}

}  // namespace
}  // namespace nvkit::testing
