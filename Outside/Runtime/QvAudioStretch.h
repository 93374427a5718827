// Tempo change of interleaved PCM audio that keeps its pitch: FFmpeg's "atempo" filter (one stage
// for tempos of 0.5 to 100, a chain of halving stages below), its state kept from call to call so
// that a stream stays seamless.
#pragma once

#include <vector>

#include "TypeLib/VxTypes.h"

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace corvane::runtime {

class QvAudioStretcher {
 public:
  QvAudioStretcher() = default;
  QvAudioStretcher(const QvAudioStretcher&) = delete;
  QvAudioStretcher& operator=(const QvAudioStretcher&) = delete;
  ~QvAudioStretcher();

  // The `samples` samples of `in` at `data` played `tempo` times as fast, as 32-bit float samples
  // of in's channels and rate appended to `result` (*produced of them; the filter holds back a
  // little at first). E_INVALIDARG for a format that is not usable PCM or a tempo outside 0.01..100.
  HRESULT Stretch(const VX_AUD_PROPS& in, const BYTE* data, LONG samples, double tempo, std::vector<float>& result,
                  LONG* produced);
  // Forgets the filter (the next call starts a new stream).
  void Reset();

 private:
  HRESULT Configure(int channels, int rate, double tempo);

  AVFilterGraph* m_graph = nullptr;
  AVFilterContext* m_source = nullptr;
  AVFilterContext* m_sink = nullptr;
  AVFrame* m_frame = nullptr;
  int m_channels = 0, m_rate = 0;
  double m_tempo = 0;
  long long m_pts = 0;
};

}  // namespace corvane::runtime
