// The "av_converter" wrapper against libswscale driven by hand, in alternating rounds of the same
// run: 1080p yuv420p frames converted to 1080p uyvy422. The wrapper stands around a handler that
// models a decoder (a packet put in, the prepared picture given out) and converts at its output end
// (MediaPut, then MediaGet) with the direct scaler; the hand side runs sws_scale_frame with the same
// flags (bicubic) and threads into a new frame. Prints frames per second of both and their ratio.
//   build/bin/converter_wrapper_bench [--frames N]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "../tests/support/include/NvHandlerStub.h"
#include "AvPairs.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/wrappers/av_converter_wrapper.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace nvkit;
using namespace nvkit::av_lib;
using namespace bench;

constexpr int kThreads = 8;  // the direct scaler's default
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "converter_wrapper_bench: %s\n", what);
  std::exit(1);
}

// Every put packet makes the prepared picture come out once.
class DecoderModel final : public testing::HandlerStub {
 public:
  explicit DecoderModel(std::shared_ptr<const IMediaUnit> picture) : picture_(std::move(picture)) {}

  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>&, const std::shared_ptr<INode>&) override {
    std::lock_guard guard(lock_);
    ++waiting_;
    return {};
  }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    std::lock_guard guard(lock_);
    if (waiting_ == 0) return std::shared_ptr<const IMediaUnit>();
    --waiting_;
    return picture_;
  }
  State HandlerStateGet() const override { return State::Ready; }

 private:
  std::shared_ptr<const IMediaUnit> picture_;
  std::mutex lock_;
  size_t waiting_ = 0;
};

NvVideoFormat Video(const char* pixelFormat) { return VideoFormat(pixelFormat, kWidth, kHeight); }

// A compressed packet of another stream: it passes the wrapper unconverted.
std::shared_ptr<const IMediaObject> Packet() {
  NvVideoFormat coded = Video("yuv420p");
  coded.codec.emplace().name = "h264";
  auto unit = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{3, {}, 2}, NvFormat::FromVideo(&coded), std::nullopt,
                                              {}, {}, nullptr);
  const uint8_t bytes[4] = {0, 0, 0, 1};
  auto packet = ObjectsFactoryGet()->PacketCreate(unit.Value().get(), NvTime{}, sizeof(bytes), bytes, {}, {}, {});
  if (!packet) Fail("no packet");
  return packet.Value();
}

std::shared_ptr<IMediaHandler> ConverterWrapper(const std::shared_ptr<IMediaHandler>& decoder) {
  NodePathValues values;
  const auto add = [&](const char* path, NvValue value) { values.emplace_back(NvKeyPath::FromText(path), value); };
  add("wrapper_type", NvValue::FromString("av_converter"));
  add("video::av_scaler_name", NvValue::FromString("sws_direct"));
  add("video::threads", NvValue(kThreads));
  add("video::video_format::pixel_format", NvValue::FromString("uyvy422"));
  add("video::video_format::width", NvValue(kWidth));
  add("video::video_format::height", NvValue(kHeight));
  const auto creator = nvkit::impl::wrappers::WrapperCreatorFor("av_converter");
  auto wrapper = creator(WrapperTarget(decoder), NodeFromPathValues(values), nullptr, nullptr);
  if (!wrapper) Fail("no wrapper");
  return wrapper;
}

}  // namespace

int main(int argc, char** argv) {
  // Both sides allocate a new picture per frame; the converter keeps its newest output as the
  // template of the next. Without these glibc maps and returns those pages on one side only.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  int frames = 300;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(kRounds, std::atoi(argv[i + 1]));
  const AVFramePtr source = Picture(AV_PIX_FMT_YUV420P, kWidth, kHeight, 0);
  const auto wrapper = ConverterWrapper(std::make_shared<DecoderModel>(MediaFrameOf(source.get(), Video("yuv420p"))));
  const auto packet = Packet();
  auto hand = SwsContextCreate(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_UYVY422, true,
                               SWS_BICUBIC, kThreads);
  if (!hand) Fail("no scaler context");
  std::printf("av_converter wrapper, %d frames in %d alternating rounds (ratio: ours / by hand)\n", frames, kRounds);
  Pair("1080p yuv420p -> uyvy422", frames,
       [&] {
         if (wrapper->MediaPut(packet, nullptr)) Fail("MediaPut failed");
         auto got = wrapper->MediaGet(std::nullopt, nullptr);
         if (!got || !got.Value()) Fail("the wrapper gave no picture");
       },
       [&] {
         AVFramePtr out(av_frame_alloc());
         if (sws_scale_frame(hand.Value().get(), out.get(), source.get()) < 0) Fail("sws_scale_frame failed");
       });
  wrapper->Close();
  return 0;
}
