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

// The kept packer of the format and count (its context null when FFmpeg refused one).
Packer& PackerGet(AVSampleFormat planar, int channels) {
  static std::mutex mapLock;
  static std::map<std::pair<int, int>, std::unique_ptr<Packer>> packers;
  const std::lock_guard<std::mutex> guard(mapLock);
  std::unique_ptr<Packer>& packer = packers[{planar, channels}];
  if (!packer) {
    packer = std::make_unique<Packer>();
    packer->context = PackerContextCreate(planar, channels);
  }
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
std::vector<uint8_t> AudioPlanesInterleave(const std::vector<NvPlaneA>& planes) {
  if (planes.empty() || planes.front().size <= 0 || !PlanesComplete(planes)) return {};
  const int count = planes.front().size / static_cast<int>(sizeof(T));
  const int channels = static_cast<int>(planes.size());
  std::vector<uint8_t> packed(static_cast<size_t>(count) * channels * sizeof(T));
  std::vector<const uint8_t*> in;
  for (const NvPlaneA& plane : planes) in.push_back(plane.data);
  uint8_t* out[1] = {packed.data()};
  Packer& packer = PackerGet(kPlanarFormat<T>, channels);
  const std::lock_guard<std::mutex> guard(packer.lock);
  if (!packer.context || swr_convert(packer.context.get(), out, count, in.data(), count) != count) return {};
  return packed;
}

template std::vector<uint8_t> AudioPlanesInterleave<int16_t>(const std::vector<NvPlaneA>&);
template std::vector<uint8_t> AudioPlanesInterleave<int32_t>(const std::vector<NvPlaneA>&);
template std::vector<uint8_t> AudioPlanesInterleave<float>(const std::vector<NvPlaneA>&);
template std::vector<uint8_t> AudioPlanesInterleave<double>(const std::vector<NvPlaneA>&);

}  // namespace nvkit
