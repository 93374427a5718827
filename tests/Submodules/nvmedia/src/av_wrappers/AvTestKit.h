// Media of the FFmpeg wrapper tests: clips made by ffmpeg into the program's temporary folder,
// inputs opened over them, and ffmpeg's own framemd5 lines to compare with.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_base.h"
#include "src/av_wrappers/av_compat.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}
#include "support/Support.h"

namespace nvkit::av_lib::test {

// A clip made once per program run by `ffmpeg -v error -y <args> FILE` under the name; its path, or
// empty when ffmpeg failed.
inline std::string ClipMake(const std::string& name, const std::string& args) {
  const std::string path = (corvane::test::ProgramTempDir() / name).string();
  if (std::filesystem::exists(path)) return path;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error -y " + args + " '" + path + "'")) return {};
  return path;
}

// An audio format of the sample format name, channel count and rate.
inline NvAudioFormat Audio(const char* sampleFormat, int channels, int rate) {
  NvAudioFormat format;
  format.sample_format = sampleFormat;
  format.channels = channels;
  format.sample_rate = rate;
  return format;
}

inline AVFormatInputPtr InputOpen(const std::string& path) {
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return {};
  AVFormatInputPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return {};
  return input;
}

// A unit of one stream to derive frames and packets from.
inline std::shared_ptr<IMediaUnit> StreamUnit(const NvFormat& format) {
  auto made = ObjectsFactoryGet()->UnitCreate(IMediaObject::Uids{1001, {}, 1002}, format, std::nullopt, {}, {}, nullptr);
  return made ? made.Value() : nullptr;
}

// A SMPTE 12M timecode word of the time's BCD digits, flags clear.
inline uint32_t SmpteWord(unsigned hh, unsigned mm, unsigned ss, unsigned ff) {
  auto bcd = [](unsigned v) { return (v / 10) << 4 | (v % 10); };
  return bcd(hh) | bcd(mm) << 8 | bcd(ss) << 16 | bcd(ff) << 24;
}

// ffmpeg's framemd5 lines of the input without their header: "stream, dts, pts, duration, size, md5".
inline std::vector<std::string> FramemdLines(const std::string& args) {
  std::string text;
  std::vector<std::string> lines;
  if (!corvane::test::RunCommand("ffmpeg -nostdin -v error " + args + " -f framemd5 -", &text)) return lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line[0] != '#') lines.push_back(std::move(line));
  }
  return lines;
}

// The clip's framemd5 lines as the hashing output writes them: "stream,pts,size,md5".
inline std::vector<std::string> FramemdHashLines(const std::string& clip) {
  std::vector<std::string> out;
  for (const std::string& line : FramemdLines("-i '" + clip + "'")) {
    std::vector<std::string> fields;
    std::stringstream text(line);
    for (std::string field; std::getline(text, field, ',');) {
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
    }
    if (fields.size() == 6) out.push_back(fields[0] + "," + fields[2] + "," + fields[4] + "," + fields[5]);
  }
  return out;
}

// The lines of one stream (by its index digit), in their order.
inline std::vector<std::string> LinesOfStream(std::vector<std::string> lines, char stream) {
  lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const std::string& l) { return l[0] != stream; }),
              lines.end());
  return lines;
}

}  // namespace nvkit::av_lib::test

extern "C" {
#include <libavutil/md5.h>
}

namespace nvkit::av_lib::test {

// Hex MD5 of byte ranges in order.
class Md5 {
 public:
  Md5() : md5_(av_md5_alloc()) { av_md5_init(md5_); }
  ~Md5() { av_free(md5_); }
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Add(const uint8_t* data, size_t size) { av_md5_update(md5_, data, size); }
  std::string Hex() {
    uint8_t digest[16];
    av_md5_final(md5_, digest);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + i * 2, 3, "%02x", digest[i]);
    return hex;
  }

 private:
  AVMD5* md5_;
};

// The MD5 of a decoded frame's visible bytes: each picture row as wide as its plane, or each audio
// plane's samples.
inline std::string FrameMd5(const AVFrame* frame) {
  Md5 md5;
  if (frame->nb_samples > 0) {
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format));
    const int channels = frame->ch_layout.nb_channels;
    for (int p = 0; p < (planar ? channels : 1); ++p)
      md5.Add(frame->extended_data[p], static_cast<size_t>(frame->nb_samples) * bytes * (planar ? 1 : channels));
  } else {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    for (int p = 0; p < 4 && frame->data[p]; ++p) {
      const int width = av_image_get_linesize(format, frame->width, p);
      const int height = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
      for (int y = 0; y < height; ++y) md5.Add(frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p], width);
    }
  }
  return md5.Hex();
}

// The MD5s of every frame that a decoder opened with the parameters gives from the stream's packets
// (subtitles: their texts).
inline std::vector<std::string> DecodeMd5s(AVFormatContext* input, int stream, const AVCodecParameters* params) {
  std::vector<std::string> out;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  if (!codec) return out;
  AVCodecContextPtr context(avcodec_alloc_context3(codec));
  if (avcodec_parameters_to_context(context.get(), params) < 0) return out;
  context->pkt_timebase = input->streams[stream]->time_base;
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return out;
  av_seek_frame(input, -1, 0, AVSEEK_FLAG_BACKWARD);
  AVPacketPtr packet(av_packet_alloc());
  AVFramePtr frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      out.push_back(FrameMd5(frame.get()));
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(input, packet.get()) == 0) {
    if (packet->stream_index == stream) {
      if (context->codec_type == AVMEDIA_TYPE_SUBTITLE) {
        AVSubtitle subtitle{};
        int got = 0;
        if (avcodec_decode_subtitle2(context.get(), &subtitle, &got, packet.get()) >= 0 && got) {
          for (unsigned i = 0; i < subtitle.num_rects; ++i)
            out.push_back(subtitle.rects[i]->ass ? subtitle.rects[i]->ass : "");
          avsubtitle_free(&subtitle);
        }
      } else if (avcodec_send_packet(context.get(), packet.get()) == 0) {
        drain();
      }
    }
    av_packet_unref(packet.get());
  }
  if (context->codec_type != AVMEDIA_TYPE_SUBTITLE) {
    avcodec_send_packet(context.get(), nullptr);
    drain();
  }
  return out;
}

// The decoded pictures of the clip's first stream (made by ffmpeg, one stream).
inline std::vector<AVFramePtr> DecodeFrames(const std::string& path) {
  std::vector<AVFramePtr> frames;
  AVFormatInputPtr input = InputOpen(path);
  if (!input) return frames;
  const AVCodecParameters* params = input->streams[0]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(params->codec_id);
  AVCodecContextPtr context(avcodec_alloc_context3(codec));
  if (avcodec_parameters_to_context(context.get(), params) < 0 || avcodec_open2(context.get(), codec, nullptr) < 0)
    return frames;
  AVPacketPtr packet(av_packet_alloc());
  auto drain = [&] {
    for (AVFramePtr frame(av_frame_alloc()); avcodec_receive_frame(context.get(), frame.get()) == 0;
         frame.reset(av_frame_alloc()))
      frames.push_back(std::move(frame));
  };
  while (av_read_frame(input.get(), packet.get()) == 0) {
    if (packet->stream_index == 0 && avcodec_send_packet(context.get(), packet.get()) == 0) drain();
    av_packet_unref(packet.get());
  }
  avcodec_send_packet(context.get(), nullptr);
  drain();
  return frames;
}

// FFmpeg's Vulkan device, on the CPU's Vulkan driver where there is no GPU. The device is held for
// the program's life: Mesa's driver loses a one-time allocation of its own when the Vulkan loader
// unloads it with the last device, which the leak check would then count.
class VulkanFrames : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (device_) return;
    const int result = av_hwdevice_ctx_create(&device_, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0);
    if (result < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(result, text, sizeof(text));
      reason_ = text;
    }
  }
  void SetUp() override {
    if (!device_) GTEST_SKIP() << "no Vulkan device can be made here: " << reason_;
  }

  // A frames context on the device with the software format and size.
  static AVBufferRefPtr FramesMake(AVPixelFormat software, int width, int height) {
    AVBufferRefPtr frames(av_hwframe_ctx_alloc(device_));
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    context->format = AV_PIX_FMT_VULKAN;
    context->sw_format = software;
    context->width = width;
    context->height = height;
    if (av_hwframe_ctx_init(frames.get()) < 0) return {};
    return frames;
  }

  static inline AVBufferRef* device_ = nullptr;
  static inline std::string reason_;
};

}  // namespace nvkit::av_lib::test
