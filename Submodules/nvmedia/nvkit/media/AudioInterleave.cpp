// The interleaving of planar samples by libswresample: a pure packing conversion (same rate and
// channels, no dither) gives the samples byte for byte. One context per sample format and channel
// count is made at first use and kept for the process; each is used under its own lock.
#include <map>
#include <mutex>
#include <utility>

#include "nvkit/media/AudioBlock.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace nvkit {

namespace {

template <class T>
constexpr AVSampleFormat kPlanarFormat = AV_SAMPLE_FMT_NONE;
template <>
constexpr AVSampleFormat kPlanarFormat<int16_t> = AV_SAMPLE_FMT_S16P;
template <>
constexpr AVSampleFormat kPlanarFormat<int32_t> = AV_SAMPLE_FMT_S32P;
template <>
constexpr AVSampleFormat kPlanarFormat<float> = AV_SAMPLE_FMT_FLTP;
template <>
constexpr AVSampleFormat kPlanarFormat<double> = AV_SAMPLE_FMT_DBLP;

struct Packer {
  std::mutex lock;
  av_lib::SwrContextPtr context;
};

av_lib::SwrContextPtr PackerContextCreate(AVSampleFormat planar, int channels) {
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  SwrContext* context = nullptr;
  const int rate = 48000;  // any: the rate does not change
  const int made = swr_alloc_set_opts2(&context, &layout, av_get_packed_sample_fmt(planar), rate, &layout, planar,
                                       rate, 0, nullptr);
  av_channel_layout_uninit(&layout);
  av_lib::SwrContextPtr held(context);
  if (made < 0 || swr_init(context) < 0) return {};
  return held;
}

// The kept packer of the format and count (its context null when FFmpeg refused one). Packers are
// never removed, so each thread remembers the last one it used.
Packer& PackerGet(AVSampleFormat planar, int channels) {
  thread_local std::pair<int, int> lastKey{AV_SAMPLE_FMT_NONE, 0};
  thread_local Packer* last = nullptr;
  if (last && lastKey == std::pair<int, int>{planar, channels}) return *last;
  static std::mutex mapLock;
  static std::map<std::pair<int, int>, std::unique_ptr<Packer>> packers;
  const std::lock_guard<std::mutex> guard(mapLock);
  std::unique_ptr<Packer>& packer = packers[{planar, channels}];
  if (!packer) {
    packer = std::make_unique<Packer>();
    packer->context = PackerContextCreate(planar, channels);
  }
  lastKey = {planar, channels};
  last = packer.get();
  return *packer;
}

// Every plane present and holding the first plane's count.
bool PlanesComplete(const std::vector<NvPlaneA>& planes) {
  for (const NvPlaneA& plane : planes)
    if (!plane.data || plane.size < planes.front().size) return false;
  return true;
}

}  // namespace

template <class T>
NvSampleBuffer AudioPlanesInterleave(const std::vector<NvPlaneA>& planes) {
  if (planes.empty() || planes.front().size <= 0 || !PlanesComplete(planes)) return {};
  const int count = planes.front().size / static_cast<int>(sizeof(T));
  const int channels = static_cast<int>(planes.size());
  NvSampleBuffer packed(static_cast<size_t>(count) * channels * sizeof(T));
  // The plane pointers on the stack for the usual channel counts.
  constexpr int kLocal = 32;
  const uint8_t* local[kLocal];
  std::vector<const uint8_t*> heap;
  const uint8_t** in = local;
  if (channels > kLocal) {
    heap.resize(static_cast<size_t>(channels));
    in = heap.data();
  }
  for (int c = 0; c < channels; ++c) in[c] = planes[static_cast<size_t>(c)].data;
  uint8_t* out[1] = {packed.data()};
  Packer& packer = PackerGet(kPlanarFormat<T>, channels);
  const std::lock_guard<std::mutex> guard(packer.lock);
  if (!packer.context || swr_convert(packer.context.get(), out, count, in, count) != count) return {};
  return packed;
}

template NvSampleBuffer AudioPlanesInterleave<int16_t>(const std::vector<NvPlaneA>&);
template NvSampleBuffer AudioPlanesInterleave<int32_t>(const std::vector<NvPlaneA>&);
template NvSampleBuffer AudioPlanesInterleave<float>(const std::vector<NvPlaneA>&);
template NvSampleBuffer AudioPlanesInterleave<double>(const std::vector<NvPlaneA>&);

}  // namespace nvkit
