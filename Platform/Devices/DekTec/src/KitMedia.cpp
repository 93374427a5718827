/*
 * Produces the pictures and sound that simulated inputs deliver and records what outputs send.
 * SourceMake picks a source by the input's kind, and its Fill writes one frame straight into the
 * card's buffers; RecorderOpen gives a recorder that hashes each filled frame and muxes it into a
 * NUT file. Both sides reach the picture through the same row helpers, which hide whether the card
 * holds one plane or two fields. Sources enable their audio services before preparing the
 * channels, because the valid sample counts depend on it. The loop source takes the kit lock while
 * it fetches a frame, so its Fill must be called without that lock.
 */
#include "KitMedia.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "Kit.h"
#include "SimKit/SimNut.h"
#include "SimKit/SimText.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace DtKit::Sim {
namespace {

// The buffer and line of row `r` of the whole frame.
unsigned char* RowOf(const DtMxVideo& video, int r) {
  if (!video.m_Interlaced) {
    const auto& p = video.m_Planes.at(0);
    return r < p.m_NumLines ? p.m_pBuf + static_cast<size_t>(r) * p.m_Stride : nullptr;
  }
  const auto& f = video.m_Fields[r % 2];
  const int line = r / 2;
  return line < f.m_NumLines ? f.m_pBuf + static_cast<size_t>(line) * f.m_Stride : nullptr;
}

int HeightOf(const DtMxVideo& video) {
  return video.m_Interlaced ? video.m_Fields[0].m_NumLines + video.m_Fields[1].m_NumLines
                            : video.m_Planes.at(0).m_NumLines;
}

int RowBytesOf(const DtMxVideo& video) {
  // UYVY takes two bytes per pixel, so a width of 1920 gives 3840 bytes. Line padding is not
  // included.
  return 2 * (video.m_Interlaced ? video.m_Fields[0].m_Width : video.m_Planes.at(0).m_Width);
}

// Silence on every channel, valid samples only on the enabled services' channels.
void AudioPrepare(DtMxAudio& audio, int samples) {
  // Reads m_Enabled, so callers have to set the services first. The whole buffer is cleared, not
  // just the samples of this frame, so nothing from an earlier frame remains.
  for (auto& ch : audio.m_Channels) {
    std::memset(ch.m_pBuf, 0, sizeof(int) * ch.m_BufSize);
    ch.m_NumSamplesHint = samples;
    ch.m_NumValid = ch.m_pService && ch.m_pService->m_Enabled ? samples : 0;
  }
}

// Colour bars (75 %, BT.709) with the frame counter as 32 cells in the top 16 lines.
class BarsSource : public Source {
 public:
  explicit BarsSource(int services) : m_nServices(services) {
    for (int i = 0; i < 48; ++i)
      m_Tone[i] = static_cast<int>(std::lround(0.1 * 2147483647.0 * std::sin(2.0 * std::numbers::pi * i / 48.0)));
  }

  bool Fill(DtMxFrame& frame, const Standard& standard, long long n, int samples) override {
    // The bars are drawn once and then stay in the buffers; each later frame rewrites just the
    // counter rows. This holds as long as Lost is called when something else has overwritten the
    // buffers.
    if (!m_bDrawn) Draw(frame.m_Video);
    Counter(frame.m_Video, static_cast<unsigned int>(n));
    // The tone starts at the frame's absolute sample position, so its phase runs on across frames
    // of different lengths and across skipped frames.
    Tone(frame.m_Audio, SamplesBefore(standard, n), samples);
    return true;
  }
  void Lost() override { m_bDrawn = false; }

 private:
  void Draw(DtMxVideo& video) {
    static const unsigned char kBars[8][3] = {{180, 128, 128}, {168, 44, 136}, {145, 147, 44}, {133, 63, 52},
                                              {63, 193, 204},  {51, 109, 212}, {28, 212, 120}, {16, 128, 128}};
    // A pixel pair is 4 bytes with one shared Cb and Cr. A width of 1920 has 960 pairs.
    const int pairs = RowBytesOf(video) / 4;
    for (int r = 0; r < HeightOf(video); ++r) {
      unsigned char* row = RowOf(video, r);
      for (int p = 0; p < pairs; ++p) {
        // Divides the row into eight bars: with 960 pairs, pair 119 is still bar 0 and pair 120
        // starts bar 1. The table holds Y, Cb, Cr, while the bytes go out as Cb, Y, Cr, Y.
        const unsigned char* c = kBars[p * 8 / pairs];
        unsigned char* px = row + 4 * p;
        px[0] = c[1];
        px[1] = c[0];
        px[2] = c[2];
        px[3] = c[0];
      }
    }
    m_bDrawn = true;
  }

  void Counter(DtMxVideo& video, unsigned int n) {
    const int pairs = RowBytesOf(video) / 4;
    // At 960 pairs a cell is 30 pairs, or 60 pixels, wide. When the width does not divide evenly,
    // the pairs left over at the right keep the bars: 360 pairs give cells of 11 and leave 8.
    const int cellPairs = pairs / 32;
    for (int r = 0; r < 16; ++r) {
      unsigned char* row = RowOf(video, r);
      for (int bit = 0; bit < 32; ++bit) {
        // The highest bit is at the left, and a white cell is a 1. Frame 5 has white cells 29 and
        // 31.
        const unsigned char y = (n >> (31 - bit)) & 1 ? 235 : 16;
        for (int p = bit * cellPairs; p < (bit + 1) * cellPairs; ++p) {
          unsigned char* px = row + 4 * p;
          px[0] = 128;
          px[1] = y;
          px[2] = 128;
          px[3] = y;
        }
      }
    }
  }

  void Tone(DtMxAudio& audio, long long first, int samples) {
    for (int s = 0; s < kServices; ++s) audio.m_Services[s].m_Enabled = s < m_nServices;
    AudioPrepare(audio, samples);
    // Two channels belong to each service, and all of them carry the same tone.
    for (int c = 0; c < 2 * m_nServices; ++c) {
      int* buf = audio.m_Channels[c].m_pBuf;
      for (int i = 0; i < samples; ++i) buf[i] = m_Tone[(first + i) % 48];
    }
  }

  // Services below this number are enabled, the others stay silent with no valid samples.
  int m_nServices;
  bool m_bDrawn = false;
  int m_Tone[48];
};

// One filter graph of a lavfi description ending in a buffer sink.
class Graph {
 public:
  // Freeing the graph also frees the sink in it, so m_pSink needs no release of its own.
  ~Graph() { avfilter_graph_free(&m_pGraph); }
  bool Open(const std::string& description, bool audio, std::string* error) {
    m_pGraph = avfilter_graph_alloc();
    if (!m_pGraph) return Fail(error, "no memory");
    m_pGraph->scale_sws_opts = av_strdup("flags=bicubic");  // as the ffmpeg program sets it
    const char* sinkName = audio ? "abuffersink" : "buffersink";
    if (avfilter_graph_create_filter(&m_pSink, avfilter_get_by_name(sinkName), "out", nullptr, nullptr, m_pGraph) < 0)
      return Fail(error, "no buffer sink");
    // The lists are named from the parser's side: this entry is the open end that takes the
    // description's output, and it leads into the sink. No open source end is offered, so the
    // description has to generate its own pictures or sound.
    AVFilterInOut* inputs = avfilter_inout_alloc();
    AVFilterInOut* outputs = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = m_pSink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    // The parser may change both lists, so the result is kept and the lists are freed before it is
    // tested; that way no path leaks them.
    const int parsed = avfilter_graph_parse_ptr(m_pGraph, description.c_str(), &inputs, &outputs, nullptr);
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (parsed < 0 || avfilter_graph_config(m_pGraph, nullptr) < 0)
      return Fail(error, "lavfi description does not build: " + description);
    return true;
  }
  // The next picture, or `samples` samples; false at the end.
  bool Next(AVFrame* frame, int samples) {
    // The same frame is used for every call, so the previous data has to be released first.
    av_frame_unref(frame);
    // Asking for a fixed number of samples regroups the filter's own blocks to the length of the
    // video frame. The last block may be shorter.
    const int r = samples > 0 ? av_buffersink_get_samples(m_pSink, frame, samples) : av_buffersink_get_frame(m_pSink, frame);
    return r >= 0;
  }

 private:
  static bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
  }
  AVFilterGraph* m_pGraph = nullptr;
  AVFilterContext* m_pSink = nullptr;
};

// Pictures and sound of FFmpeg's lavfi descriptions, fitted to the card's standard as UYVY and
// 32-bit stereo on every enabled service.
class LavfiSource : public Source {
 public:
  LavfiSource(const InputConfig& input) : m_Input(input), m_pFrame(av_frame_alloc()) {}
  ~LavfiSource() override { av_frame_free(&m_pFrame); }

  bool Open(std::string* error) {
    if (!m_pFrame) return false;
    // The sound graph can be built here because its format does not depend on the card's standard.
    // A bad description therefore fails SourceMake, while a bad picture description shows up in
    // Fill.
    if (!m_Input.audio.empty()) {
      m_pAudio = std::make_unique<Graph>();
      const std::string chain = m_Input.audio + ",aformat=sample_fmts=s32:sample_rates=48000:channel_layouts=stereo";
      if (!m_pAudio->Open(chain, true, error)) return false;
    }
    return true;
  }

  bool Fill(DtMxFrame& frame, const Standard& standard, long long n, int samples) override {
    // Built at the first frame, since the scaling needs the size of the standard, which is known
    // only here.
    if (!m_pVideo && !m_Input.video.empty()) {
      m_pVideo = std::make_unique<Graph>();
      const std::string chain = m_Input.video + ",scale=" + std::to_string(standard.width) + ":" +
                                std::to_string(standard.Height()) + ",format=uyvy422";
      if (!m_pVideo->Open(chain, false, nullptr)) return false;
    }
    if (m_pVideo) {
      if (!m_pVideo->Next(m_pFrame, 0)) return false;
      // The line size of FFmpeg's frame may include padding, so it is passed on as the stride.
      FrameUnpack(frame.m_Video, m_pFrame->data[0], m_pFrame->linesize[0]);
    }
    for (int s = 0; s < kServices; ++s) frame.m_Audio.m_Services[s].m_Enabled = s < m_Input.services;
    // Gives silence with valid samples, which is what the enabled services deliver when there is
    // no sound description.
    AudioPrepare(frame.m_Audio, samples);
    if (m_pAudio) {
      // A short last block counts as the end of the sound, so a frame is not delivered with part
      // of its samples.
      if (!m_pAudio->Next(m_pFrame, samples) || m_pFrame->nb_samples != samples) return false;
      const int* src = reinterpret_cast<const int*>(m_pFrame->data[0]);
      // The stereo pair is repeated on every enabled service: even channels take the left sample,
      // odd ones the right. Channel 5 at sample 3 reads src[7].
      for (int c = 0; c < 2 * m_Input.services; ++c)
        for (int i = 0; i < samples; ++i) frame.m_Audio.m_Channels[c].m_pBuf[i] = src[2 * i + c % 2];
    }
    return true;
  }

 private:
  InputConfig m_Input;
  AVFrame* m_pFrame;
  std::unique_ptr<Graph> m_pVideo;
  std::unique_ptr<Graph> m_pAudio;
};

// The frames an output handed to its card, oldest first.
class LoopSource : public Source {
 public:
  explicit LoopSource(const InputConfig& input) : m_Input(input) {}
  bool Fill(DtMxFrame& frame, const Standard& standard, long long n, int samples) override {
    LoopFrame got;
    {
      Kit& kit = Kit::Get();
      std::lock_guard lock(kit.Lock());
      PortState* out = kit.Port(m_Input.loopSerial, m_Input.loopPort);
      if (!out || out->loop.empty()) return false;
      // The frame is moved out under the lock and unpacked after it is released, so the copying
      // does not hold up the rest of the kit.
      got = std::move(out->loop.front());
      out->loop.pop_front();
    }
    // A frame of another standard does not fit these buffers. It has already left the queue, so it
    // is dropped and the next call goes on with the following one.
    if (got.standard != standard.code) return false;
    FrameUnpack(frame.m_Video, got.picture.data(), standard.width * 2);
    // Loop frames carry four interleaved channels, which fill the first two services.
    for (int s = 0; s < kServices; ++s) frame.m_Audio.m_Services[s].m_Enabled = s < 2;
    AudioPrepare(frame.m_Audio, std::min(got.samples, kMaxSamples));
    for (int c = 0; c < 4; ++c) {
      auto& ch = frame.m_Audio.m_Channels[c];
      // The length is the one the output sent, not the count asked for in samples, and it is
      // limited by the channel's buffer.
      ch.m_NumValid = ch.m_NumSamplesHint = std::min(got.samples, ch.m_BufSize);
      for (int i = 0; i < ch.m_NumValid; ++i) ch.m_pBuf[i] = got.audio[4 * i + c];
    }
    return true;
  }

 private:
  InputConfig m_Input;
};

class NutRecorder : public Recorder {
 public:
  NutRecorder(const Standard& standard, int channels, bool video)
      : m_Standard(standard), m_nChannels(channels), m_bVideo(video) {}
  ~NutRecorder() override { Close(); }

  bool Open(const std::string& path, std::string* error) {
    // The list is opened before the NUT file; if either fails, the destructor closes what was
    // opened.
    m_pList = std::fopen((path + ".md5").c_str(), "w");
    if (!m_pList) return Fail(error, "cannot write " + path + ".md5");
    SimNutWriter::Video video;
    video.pixelFormat = AV_PIX_FMT_UYVY422;
    video.tag = MKTAG('U', 'Y', 'V', 'Y');
    video.width = m_Standard.width;
    video.height = m_Standard.Height();
    video.fieldOrder = !m_Standard.interlaced ? AV_FIELD_PROGRESSIVE : m_Standard.topFirst ? AV_FIELD_TT : AV_FIELD_BB;
    video.rateNum = m_Standard.rateNum;
    video.rateDen = m_Standard.rateDen;
    if (!m_File.Open(path, m_bVideo ? &video : nullptr, SimNutWriter::Audio{32, m_nChannels}, error)) return false;
    m_bOpen = true;
    std::fprintf(m_pList, "# standard=%d size=%dx%d rate=%d/%d fields=%s\n", m_Standard.code, m_Standard.width,
                 m_Standard.Height(), m_Standard.rateNum, m_Standard.rateDen,
                 !m_Standard.interlaced ? "progressive" : m_Standard.topFirst ? "tff" : "bff");
    // Allocated once for the tightly packed frame and used again for each one; 1920x1080 takes
    // 4147200 bytes.
    m_Picture.resize(static_cast<size_t>(m_Standard.width) * 2 * m_Standard.Height());
    return true;
  }

  void Frame(long long n, const DtMxFrame& frame, bool filled) override {
    if (!m_bOpen) return;
    // The frame keeps its number in the list, so the gap can be seen there.
    if (!filled) {
      std::fprintf(m_pList, "%lld unfilled\n", n);
      return;
    }
    // The picture is hashed from its packed form, so line padding in the card's buffers does not
    // affect the MD5. The hash is listed even when the video itself is not recorded.
    FramePack(frame.m_Video, m_Picture.data(), m_Standard.width * 2);
    const int samples = AudioInterleave(frame.m_Audio);
    std::string fields;
    if (frame.m_Video.m_Interlaced)
      for (int f = 0; f < 2; ++f) {
        const auto& b = frame.m_Video.m_Fields[f];
        fields += " field" + std::to_string(f + 1) + "=" +
                  SimMd5Rows(b.m_pBuf, static_cast<size_t>(b.m_Width) * 2, static_cast<size_t>(b.m_Stride), b.m_NumLines);
      }
    std::fprintf(m_pList, "%lld video=%s%s audio=%s\n", n, SimMd5(m_Picture.data(), m_Picture.size()).c_str(),
                 fields.c_str(), SimMd5(m_Audio.data(), sizeof(int) * m_Audio.size()).c_str());
    m_File.VideoWrite(m_Picture.data(), m_Picture.size(), n);
    // The sound is placed at the position computed from the frame number, so unfilled frames leave
    // a gap and later sound stays in line with its picture.
    m_File.AudioWrite(m_Audio.data(), sizeof(int) * m_Audio.size(), SamplesBefore(m_Standard, n), samples);
  }

  void Close() override {
    m_File.Close();
    // Frame does nothing after this. Clearing the list pointer below lets the destructor call
    // Close again without closing the list twice.
    m_bOpen = false;
    if (m_pList) std::fclose(m_pList);
    m_pList = nullptr;
  }

 private:
  static bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
  }
  // The recorded channels interleaved, as many samples as the fullest channel wrote.
  int AudioInterleave(const DtMxAudio& audio) {
    int samples = 0;
    const int channels = std::min<int>(m_nChannels, static_cast<int>(audio.m_Channels.size()));
    for (int c = 0; c < channels; ++c)
      samples = std::max(samples, std::min(audio.m_Channels[c].m_NumValid, audio.m_Channels[c].m_BufSize));
    // Starts from zeros, so shorter channels and those the frame does not have are silent. With
    // 1602 and 1600 valid samples, 1602 are written and the second channel ends in two zeros.
    m_Audio.assign(static_cast<size_t>(samples) * m_nChannels, 0);
    for (int c = 0; c < channels; ++c) {
      const auto& ch = audio.m_Channels[c];
      for (int i = 0; i < std::min(ch.m_NumValid, ch.m_BufSize); ++i) m_Audio[static_cast<size_t>(i) * m_nChannels + c] = ch.m_pBuf[i];
    }
    return samples;
  }

  Standard m_Standard;
  int m_nChannels;
  bool m_bVideo;
  SimNutWriter m_File;
  bool m_bOpen = false;
  FILE* m_pList = nullptr;
  std::vector<unsigned char> m_Picture;
  std::vector<int> m_Audio;
};

}  // namespace

void FramePack(const DtMxVideo& video, unsigned char* picture, int stride) {
  const int bytes = RowBytesOf(video);
  // The stride applies to the packed picture; the card's own strides are handled by RowOf.
  // FrameUnpack is the exact reverse.
  for (int r = 0; r < HeightOf(video); ++r) std::memcpy(picture + static_cast<size_t>(r) * stride, RowOf(video, r), bytes);
}

void FrameUnpack(DtMxVideo& video, const unsigned char* picture, int stride) {
  const int bytes = RowBytesOf(video);
  for (int r = 0; r < HeightOf(video); ++r) std::memcpy(RowOf(video, r), picture + static_cast<size_t>(r) * stride, bytes);
}

std::unique_ptr<Source> SourceMake(const InputConfig& input, std::string* error) {
  switch (input.source) {
    case SourceKind::Bars:
      return std::make_unique<BarsSource>(input.services);
    case SourceKind::Loop:
      return std::make_unique<LoopSource>(input);
    case SourceKind::Lavfi: {
      auto source = std::make_unique<LavfiSource>(input);
      // Lavfi is the one kind that can fail here. The half-built source is freed on return.
      if (!source->Open(error)) return nullptr;
      return source;
    }
  }
  return nullptr;
}

std::unique_ptr<Recorder> RecorderOpen(const std::string& path, const Standard& standard, int channels, bool video,
                                       std::string* error) {
  auto recorder = std::make_unique<NutRecorder>(standard, channels, video);
  if (!recorder->Open(path, error)) return nullptr;
  return recorder;
}

}  // namespace DtKit::Sim
