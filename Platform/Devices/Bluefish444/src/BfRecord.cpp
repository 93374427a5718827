/*
 * Turns each shown output buffer into media packets and one line of checksums. The first call to
 * Shown opens both files through Open, because the channel count is known only from that buffer's
 * HANC. Each call then decodes the audio, fits it to that count, scans the VANC lines and writes
 * the results. Frame and sample counters carry the stream positions from one buffer to the next,
 * so buffers must arrive in display order.
 */
#include "BfRecord.h"

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/avutil.h>
#include <libavutil/pixfmt.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

#include "BfHanc.h"
#include "BfModel.h"
#include "SimKit/SimNut.h"
#include "SimKit/SimText.h"

namespace BfKit::Sim {

namespace {

// The rawvideo layout of a memory format; AV_PIX_FMT_NONE when the recording keeps no picture.
AVPixelFormat PixelFormatOf(int memoryFormat, unsigned* tag) {
  *tag = 0;
  switch (memoryFormat) {
    case BF_MEM_FMT_2VUY: *tag = MKTAG('U', 'Y', 'V', 'Y'); return AV_PIX_FMT_UYVY422;
    case BF_MEM_FMT_BGRA: return AV_PIX_FMT_BGRA;
    case BF_MEM_FMT_RGBA: return AV_PIX_FMT_RGBA;
    case BF_MEM_FMT_BGR: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

class NutRecorder : public Recorder {
 public:
  NutRecorder(const std::string& path, const Mode& mode, int memoryFormat, bool video)
      : m_path(path), m_mode(mode), m_memoryFormat(memoryFormat), m_video(video) {}
  ~NutRecorder() override {
    m_file.Close();
    if (m_list) std::fclose(m_list);
  }

  void Shown(const BfShownFrame& frame) override {
    // Fewer than 64 bytes of HANC, or none, counts as a buffer without sound; its picture is still
    // recorded.
    const unsigned* hanc = frame.hanc.size() >= 64 ? reinterpret_cast<const unsigned*>(frame.hanc.data()) : nullptr;
    std::vector<int32_t> samples(static_cast<size_t>(BF_HANC_BYTES / 4));
    BfHancDecode decode{samples.data(), 0xFFFFFFFFu, BF_AUDIO_32BIT, static_cast<unsigned>(samples.size()), 0, 0, {}};
    const bool decoded = hanc && HancDecode(hanc, &decode) == BLUE_OK;
    const unsigned channels = decoded ? hanc[2] : 0;
    if (!m_opened && !Open(channels)) return;
    if (!m_list) return;
    // The decoder counts samples over all channels: 3204 samples of 2 channels are 1602 sample
    // frames. The test also avoids dividing by zero.
    const unsigned frames = channels ? decode.samples / channels : 0;
    // The stream keeps the first buffer's channel count: more are dropped, fewer filled with 0.
    std::vector<int32_t> audio(static_cast<size_t>(frames) * m_channels, 0);
    for (unsigned i = 0; i < frames; ++i)
      for (unsigned c = 0; c < std::min(channels, m_channels); ++c) audio[i * m_channels + c] = samples[i * channels + c];
    std::string vanc;
    for (unsigned line = 0; line < VancLines(m_mode); ++line) {
      const std::string packets = VancLinePackets(frame.vanc, m_mode, line);
      if (!packets.empty()) vanc += " " + std::to_string(line) + ":" + packets;
    }
    // The picture's MD5 is taken here even when the file keeps no picture. The VANC text starts
    // with a space, which the + 1 skips.
    std::fprintf(m_list, "%lld video=%s audio=%s samples=%u tc=%016llx vanc=%s\n", m_frames,
                 SimMd5(frame.video.data(), frame.video.size()).c_str(),
                 SimMd5(audio.data(), audio.size() * sizeof(int32_t)).c_str(), frames,
                 decoded ? static_cast<unsigned long long>(decode.timecodes[0]) : 0ull,
                 vanc.empty() ? "" : vanc.c_str() + 1);
    std::fflush(m_list);
    m_file.VideoWrite(frame.video.data(), frame.video.size(), m_frames);
    if (frames) m_file.AudioWrite(audio.data(), audio.size() * sizeof(int32_t), m_samples, frames);
    // Audio is placed by a running total since buffers may differ in length: after 1602 and 1601
    // samples the third starts at 3203.
    m_samples += frames;
    ++m_frames;
  }

 private:
  bool Open(unsigned channels) {
    // Set before anything can fail, so a list that cannot be created is reported once; later
    // buffers then stop at the null m_list.
    m_opened = true;
    m_channels = channels;
    m_list = std::fopen((m_path + ".md5").c_str(), "w");
    if (!m_list) {
      std::fprintf(stderr, "BlueVelvet kit: cannot write %s.md5\n", m_path.c_str());
      return false;
    }
    SimNutWriter::Video video;
    const AVPixelFormat format = PixelFormatOf(m_memoryFormat, &video.tag);
    video.pixelFormat = format;
    video.width = static_cast<int>(m_mode.width);
    video.height = static_cast<int>(m_mode.height);
    video.fieldOrder = m_mode.progressive ? AV_FIELD_PROGRESSIVE : AV_FIELD_TT;
    video.rateNum = static_cast<int>(m_mode.RateNum());
    video.rateDen = static_cast<int>(m_mode.RateDen());
    std::string error;
    // A failure here is only reported: the list goes on without the media file.
    if (!m_file.Open(m_path, format == AV_PIX_FMT_NONE || !m_video ? nullptr : &video,
                     SimNutWriter::Audio{32, static_cast<int>(channels)}, &error))
      std::fprintf(stderr, "BlueVelvet kit: %s: %s\n", m_path.c_str(), error.c_str());
    return true;
  }

  std::string m_path;
  Mode m_mode;
  int m_memoryFormat;
  bool m_video;
  bool m_opened = false;
  unsigned m_channels = 0;
  FILE* m_list = nullptr;
  SimNutWriter m_file;
  long long m_frames = 0, m_samples = 0;
};

}  // namespace

std::unique_ptr<Recorder> RecorderMake(const std::string& path, const Mode& mode, int memoryFormat, bool video) {
  return std::make_unique<NutRecorder>(path, mode, memoryFormat, video);
}

std::string VancLinePackets(const std::vector<BYTE>& vanc, const Mode& mode, unsigned line) {
  const bool sd = ModeIsSd(mode);
  // v210 packs 6 pixels into 16 bytes, so a width of 1920 gives 5120 bytes a line.
  const size_t lineBytes = VancWidth(mode) / 6 * 16;
  const unsigned samples = sd ? VancWidth(mode) * 2 : VancWidth(mode);
  if (vanc.size() < (line + 1) * lineBytes) return "";
  const BYTE* row = vanc.data() + line * lineBytes;
  std::string out;
  // A packet is 0, 3FF, 3FF, DID, SDID, data count, data and checksum; the bound leaves room for
  // one without data.
  for (unsigned i = 0; i + 6 < samples;) {
    if (V210Get(row, i, sd) != 0 || V210Get(row, i + 1, sd) != 0x3FF || V210Get(row, i + 2, sd) != 0x3FF) {
      ++i;
      continue;
    }
    out += (out.empty() ? "" : ",") + SimFormat("%02X/%02X", V210Get(row, i + 3, sd) & 0xFF, V210Get(row, i + 4, sd) & 0xFF);
    // Steps over the whole packet, so its data is not searched for headers: 4 data words advance
    // 11 samples. The mask drops the parity bits above the low 8.
    i += 7 + (V210Get(row, i + 5, sd) & 0xFF);
  }
  return out;
}

}  // namespace BfKit::Sim
