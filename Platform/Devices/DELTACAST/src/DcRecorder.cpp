/*
 * Writes the slots an output plays to a NUT file and adds a numbered MD5 line per slot to a text
 * list. DcRecorderOpen gives out a recorder only after both files have opened, so Slot uses them
 * without checking. Running frame and sample counts place each write in the file.
 */
#include "DcRecorder.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cstdio>
#include <vector>

#include "SimKit/SimNut.h"

namespace DcKit::Sim {

namespace {

class NutRecorder : public DcRecorder {
 public:
  NutRecorder(const Standard& standard, ULONG packing, int channels) : m_channels(channels) {
    // Any packing other than 9 and 23 is recorded as UYVY.
    m_video.pixelFormat = packing == 9 ? AV_PIX_FMT_BGRA : packing == 23 ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_UYVY422;
    m_video.width = standard.width;
    // Code 7 has 486 lines in the standards table but is recorded with 487, except in packing 23.
    m_video.height = standard.code == 7 && packing != 23 ? 487 : standard.height;
    m_video.rateNum = standard.rateNum;
    m_video.rateDen = standard.rateDen;
  }
  ~NutRecorder() override {
    if (m_list) std::fclose(m_list);
  }

  bool Open(const std::string& path) {
    m_list = std::fopen((path + ".md5").c_str(), "w");
    // If the NUT file fails to open, the recorder is destroyed and its destructor closes the list.
    return m_list && m_file.Open(path, &m_video, SimNutWriter::Audio{16, m_channels}, nullptr);
  }

  void Slot(const DcPlayedSlot& slot) override {
    std::fprintf(m_list, "%lld video=%s\n", m_frames, slot.md5[0].c_str());
    // The count rises only here, after the list line was printed, so both outputs carry the same
    // number, starting at 0.
    m_file.VideoWrite(slot.picture[0].data(), slot.picture[0].size(), m_frames++);
    if (m_channels <= 0) return;
    size_t samples = 0;
    // The longest channel sets the length and shorter ones end in silence. Two channels of 1600
    // and 1500 samples give 3200 interleaved values.
    for (const auto& channel : slot.audio) samples = std::max(samples, channel.size());
    std::vector<SHORT> interleaved(samples * static_cast<size_t>(m_channels), 0);
    for (size_t c = 0; c < slot.audio.size() && c < static_cast<size_t>(m_channels); ++c)
      for (size_t i = 0; i < slot.audio[c].size(); ++i) interleaved[i * m_channels + c] = slot.audio[c][i];
    // The size is in bytes, two per sample, and m_samples is still the position of this block's
    // first sample.
    m_file.AudioWrite(interleaved.data(), interleaved.size() * 2, m_samples, static_cast<long long>(samples));
    m_samples += static_cast<long long>(samples);
  }

 private:
  SimNutWriter::Video m_video;
  int m_channels;
  SimNutWriter m_file;
  FILE* m_list = nullptr;
  long long m_frames = 0;
  long long m_samples = 0;
};

}  // namespace

std::unique_ptr<DcRecorder> DcRecorderOpen(const std::string& path, const Standard& standard, ULONG packing,
                                           int channels) {
  auto recorder = std::make_unique<NutRecorder>(standard, packing, channels);
  if (!recorder->Open(path)) return nullptr;
  return recorder;
}

}  // namespace DcKit::Sim
