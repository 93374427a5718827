// Media frames of the format converter tests: pictures and sample blocks of one stream wrapped as
// media frames with their times, segment and properties, converters made from ("path", value)
// settings, one conversion call, and the trace lines that name a text.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AvTestKit.h"
#include "FilterTestKit.h"
#include "NvTraceCapture.h"
#include "VideoTestKit.h"
#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/media/UnitHelpers.h"
#include "src/av_wrappers/av_xobject_media.h"
#include "src/converters/format_converter_av.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace nvkit::av_lib::test {

inline constexpr uint64_t kStreamUid = 1001;
inline constexpr uint64_t kSourceUid = 1002;

inline std::error_code Code(NvError error) { return make_error_code(error); }

// The frame as a media frame of a stream of the format, its pts in the time base.
inline std::shared_ptr<const IMediaFrame> Wrapped(AVFramePtr frame, const NvFormat& format, AVRational base,
                                                  const NvTime::Segment& segment = {},
                                                  std::shared_ptr<INode> props = nullptr,
                                                  uint64_t stream = kStreamUid) {
  auto unit = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{stream, {}, kSourceUid}, format, std::nullopt, {}, {},
                                              nullptr);
  EXPECT_TRUE(unit);
  auto wrapped = frame::Wrap(std::move(frame), unit.Value().get(), base, segment, props ? &props : nullptr);
  EXPECT_TRUE(wrapped) << wrapped.Error().message();
  return wrapped ? std::shared_ptr<const IMediaFrame>(std::move(wrapped).Value()) : nullptr;
}

// Picture `index` of a stream of the video format (pts = index at the format's rate, one period
// long); its planes are flat, each at a value of the index.
inline std::shared_ptr<const IMediaFrame> VideoIn(const NvVideoFormat& format, int64_t index,
                                                  const NvTime::Segment& segment = {},
                                                  std::shared_ptr<INode> props = nullptr,
                                                  uint64_t stream = kStreamUid) {
  const int value = static_cast<int>(16 + index * 7 % 200);
  AVFramePtr picture = FlatPicture(av_get_pix_fmt(format.pixel_format.c_str()), format.width, format.height,
                                   {value, 128, 128, 255}, index);
  compat::FrameDurationSet(picture.get(), 1);
  const nvutils::Rational rate = format.frame_rate.value_or(k25);
  return Wrapped(std::move(picture), NvFormat::FromVideo(&format), AVRational{rate.den, rate.num}, segment,
                 std::move(props), stream);
}

// `count` samples of a stream of the audio format from sample `first` on (pts = first at 1/rate);
// sample s of channel c holds (s + c * 1000) % 30000, scaled to the sample format.
inline std::shared_ptr<const IMediaFrame> AudioIn(const NvAudioFormat& format, int count, int64_t first) {
  AVFramePtr block = AllocAudioFrame(&format, count);
  EXPECT_TRUE(block);
  const auto sampleFormat = static_cast<AVSampleFormat>(block->format);
  const bool planar = av_sample_fmt_is_planar(sampleFormat);
  const int channels = block->ch_layout.nb_channels;
  for (int c = 0; c < channels; ++c)
    for (int s = 0; s < count; ++s) {
      const int value = static_cast<int>((first + s + c * 1000) % 30000);
      const int at = planar ? s : s * channels + c;
      uint8_t* plane = block->extended_data[planar ? c : 0];
      if (sampleFormat == AV_SAMPLE_FMT_FLT || sampleFormat == AV_SAMPLE_FMT_FLTP)
        reinterpret_cast<float*>(plane)[at] = static_cast<float>(value) / 32768.0f;
      else
        reinterpret_cast<int16_t*>(plane)[at] = static_cast<int16_t>(value);
    }
  block->pts = first;
  return Wrapped(std::move(block), NvFormat::FromAudio(&format), AVRational{1, format.sample_rate});
}

inline std::unique_ptr<IFormatConverter> Converter(const NvFormat& target,
                                                   std::vector<std::pair<std::string, NvValue>> settings = {},
                                                   const std::shared_ptr<INode>& info = nullptr) {
  return nvkit::impl::FormatConverterAV::Create(target, settings.empty() ? nullptr : Props(std::move(settings)), info);
}

inline nvbase::NvResult<MediaFrames> Convert(IFormatConverter& converter,
                                             const std::shared_ptr<const IMediaFrame>& frame,
                                             const std::shared_ptr<const INode>& hints = nullptr) {
  MediaFrames collected;
  return converter.ConvertFrame(frame, hints, collected);
}

// The frames of the conversion; a failed conversion fails the test and gives none.
inline MediaFrames Frames(nvbase::NvResult<MediaFrames> result) {
  EXPECT_EQ(result.KindGet(), nvbase::NvResult<MediaFrames>::Kind::kValue) << result.Error().message();
  return result ? std::move(result).Value() : MediaFrames{};
}

inline int64_t TimeOf(const std::shared_ptr<const IMediaFrame>& frame) { return UnitTime(frame).value_or(kNoTime); }

inline size_t SamplesOf(const std::shared_ptr<const IMediaFrame>& frame) {
  const auto info = AudioFrameInfo(frame);
  return info ? static_cast<size_t>(info->samples) : 0;
}

// The captured lines that hold the text.
inline size_t LinesWith(const std::u16string& text) {
  size_t count = 0;
  for (const auto& line : nvkit::testing::TraceCapture::Lines())
    if (line.text.find(text) != std::u16string::npos) ++count;
  return count;
}

}  // namespace nvkit::av_lib::test
