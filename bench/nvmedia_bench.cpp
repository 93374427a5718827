// The framework's media objects against FFmpeg's own references, in the same run: FrameCreate of a
// three-plane 1080p frame whose holder is a new reference to the decoder's AVFrame, Clone of that
// frame, and PacketCreate of a 64 KB packet with an AVPacket reference as holder, each made and
// released, against av_frame_ref/av_frame_unref and av_packet_ref/av_packet_unref (how a user passes
// a decoded picture or a packet on by reference). Prints objects per second, the time ratio and the
// heap allocations of one object, and how much of it is the holder that the caller makes.
//   build/bin/nvmedia_bench [--frames N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AllocCount.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/runtime/Time.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace nvkit;

struct Figures {
  double perSecond = 0;
  double allocations = 0;
};

// The rate of `count` runs of `once` and the heap allocations of one run (best of three rounds).
template <class Once>
Figures Measure(int count, Once once) {
  Figures figures;
  for (int round = 0; round < 3; ++round) {
    const uint64_t before = bench_alloc::t_allocations;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) once();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.allocations = static_cast<double>(bench_alloc::t_allocations - before) / count;
    if (count / seconds > figures.perSecond) figures.perSecond = count / seconds;
  }
  return figures;
}

void Row(const char* what, const Figures& ours, const Figures& theirs) {
  std::printf("%-28s ours %11.0f/s (%5.1f allocs)  FFmpeg ref %11.0f/s (%4.1f allocs)  time ratio %.2f\n", what,
              ours.perSecond, ours.allocations, theirs.perSecond, theirs.allocations, theirs.perSecond / ours.perSecond);
}

// The caller's own share of an object: making and dropping its holder (a new AVFrame or AVPacket in
// a shared pointer in a std::any), and what is left for the factory and the object.
void HolderRow(const Figures& ours, const Figures& holder, const Figures& theirs) {
  const double restSeconds = std::max(0.0, 1 / ours.perSecond - 1 / holder.perSecond);
  std::printf("%-28s %11.0f/s (%5.1f allocs)  time ratio %.2f; the rest of ours: time ratio %.2f\n",
              "  of which the holder", holder.perSecond, holder.allocations, theirs.perSecond / holder.perSecond,
              restSeconds * theirs.perSecond);
}

std::shared_ptr<IMediaUnit> VideoUnit() {
  NvFormat format;
  NvVideoFormat& video = format.video.emplace();
  video.pixel_format = "yuv420p";
  video.width = 1920;
  video.height = 1080;
  video.frame_rate = nvutils::Rational{25, 1};
  IMediaObject::Uids uids;
  uids.stm_uid = NextUid();
  return ObjectsFactoryGet()->UnitCreate(uids, format, std::nullopt, {}, {}, nullptr).Value();
}

std::shared_ptr<AVFrame> FrameReference(const AVFrame* decoded) {
  return std::shared_ptr<AVFrame>(av_frame_clone(decoded), [](AVFrame* f) { av_frame_free(&f); });
}

std::shared_ptr<AVPacket> PacketReference(const AVPacket* packet) {
  return std::shared_ptr<AVPacket>(av_packet_clone(packet), [](AVPacket* p) { av_packet_free(&p); });
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 200000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[++i]));

  AVFrame* decoded = av_frame_alloc();
  decoded->format = AV_PIX_FMT_YUV420P;
  decoded->width = 1920;
  decoded->height = 1080;
  if (av_frame_get_buffer(decoded, 0) < 0) return 1;
  const std::vector<NvPlaneV> planes = {{decoded->data[0], 1920, 1080, decoded->linesize[0]},
                                        {decoded->data[1], 960, 540, decoded->linesize[1]},
                                        {decoded->data[2], 960, 540, decoded->linesize[2]}};
  AVPacket* packet = av_packet_alloc();
  if (av_new_packet(packet, 64 * 1024) < 0) return 1;
  const auto unit = VideoUnit();
  IMediaObjectsFactory* factory = ObjectsFactoryGet();
  NvTime time;
  time.ts = 0;
  time.base = nvutils::Rational{1, 25};

  std::printf("%d objects per round, best of 3 rounds\n", frames);
  AVFrame* target = av_frame_alloc();
  const Figures frameRef = Measure(frames, [&] {
    av_frame_ref(target, decoded);
    av_frame_unref(target);
  });
  const Figures frameCreate = Measure(frames, [&] {
    IMediaObjectsFactory::FrameContent content = planes;
    auto made = factory->FrameCreate(unit.get(), time, &content, std::any(FrameReference(decoded)), {}, {});
    if (!made.HasValue()) std::abort();
  });
  Row("FrameCreate 1080p (3 planes)", frameCreate, frameRef);
  HolderRow(frameCreate, Measure(frames, [&] { std::any(FrameReference(decoded)).reset(); }), frameRef);

  IMediaObjectsFactory::FrameContent content = planes;
  const auto frame =
      factory->FrameCreate(unit.get(), time, &content, std::any(FrameReference(decoded)), {}, {}).Value();
  const Figures clone = Measure(frames, [&] {
    if (!frame->Clone(nullptr, {})) std::abort();
  });
  Row("Clone of that frame", clone, frameRef);

  AVPacket* packetTarget = av_packet_alloc();
  const Figures packetRef = Measure(frames, [&] {
    av_packet_ref(packetTarget, packet);
    av_packet_unref(packetTarget);
  });
  const Figures packetCreate = Measure(frames, [&] {
    auto made = factory->PacketCreate(unit.get(), time, static_cast<uint64_t>(packet->size), packet->data,
                                      std::any(PacketReference(packet)), {}, {});
    if (!made.HasValue()) std::abort();
  });
  Row("PacketCreate 64 KB", packetCreate, packetRef);
  HolderRow(packetCreate, Measure(frames, [&] { std::any(PacketReference(packet)).reset(); }), packetRef);

  av_packet_free(&packetTarget);
  av_packet_free(&packet);
  av_frame_free(&target);
  av_frame_free(&decoded);
  return 0;
}
