/*
 * Feeds PCM blocks through a libavfilter graph of a buffer source, one or more "atempo" stages and
 * a buffer sink. Stretch has Configure build or keep the graph, converts the block to packed
 * floats, sends it in as one frame and drains what comes out. The graph and the running sample
 * position live from call to call, so blocks must arrive in stream order. A change of channels,
 * rate or tempo discards the graph and begins again at position 0.
 */
#include "QvAudioStretch.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include "QvAudioConvert.h"
#include "QvFilterLibrary.h"

namespace corvane::runtime {

QvAudioStretcher::~QvAudioStretcher() { Reset(); }

void QvAudioStretcher::Reset() {
  // The filter library is asked for only when a graph exists. The source and sink contexts belong
  // to the graph and go with it, so they are merely cleared.
  if (m_graph) QvFilterApiGet()->graphFree(&m_graph);
  av_frame_free(&m_frame);
  m_source = m_sink = nullptr;
  m_channels = m_rate = 0;
  m_tempo = 0;
  m_pts = 0;
}

HRESULT QvAudioStretcher::Configure(int channels, int rate, double tempo) {
  // Tempo is compared exactly, so even a tiny change rebuilds the graph and loses the samples it
  // still held.
  if (m_graph && channels == m_channels && rate == m_rate && tempo == m_tempo) return S_OK;
  Reset();
  const QvFilterApi* filters = QvFilterApiGet();
  if (!filters) return E_FAIL;
  m_graph = filters->graphAlloc();
  m_frame = av_frame_alloc();
  if (!m_graph || !m_frame) {
    Reset();
    return E_OUTOFMEMORY;
  }
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  char layoutText[64] = {};
  av_channel_layout_describe(&layout, layoutText, sizeof layoutText);
  av_channel_layout_uninit(&layout);
  char args[160];
  // With a time base of 1/rate, a timestamp is simply a sample count, which is how Stretch
  // advances m_pts.
  std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=flt:channel_layout=%s:time_base=1/%d", rate, layoutText,
                rate);
  int rc = filters->graphCreateFilter(&m_source, filters->getByName("abuffer"), "in", args, nullptr, m_graph);
  if (rc >= 0) rc = filters->graphCreateFilter(&m_sink, filters->getByName("abuffersink"), "out", nullptr, nullptr, m_graph);
  // One stage takes tempos from 0.5 up; slower tempos are halved stage by stage.
  std::vector<double> stages;
  double rest = tempo;
  // A tempo of 0.2 gives stages 0.5, 0.5 and 0.8, whose product is 0.2 again. The loop ends only
  // for a tempo above 0, which Stretch checks beforehand.
  for (; rest < 0.5; rest /= 0.5) stages.push_back(0.5);
  stages.push_back(rest);
  AVFilterContext* previous = m_source;
  for (size_t i = 0; i < stages.size() && rc >= 0; ++i) {
    AVFilterContext* stage = nullptr;
    std::snprintf(args, sizeof args, "tempo=%.6f", stages[i]);
    // The index gives each stage in the graph its own instance name.
    const std::string name = "tempo" + std::to_string(i);
    rc = filters->graphCreateFilter(&stage, filters->getByName("atempo"), name.c_str(), args, nullptr, m_graph);
    if (rc >= 0) rc = filters->link(previous, 0, stage, 0);
    previous = stage;
  }
  if (rc >= 0) rc = filters->link(previous, 0, m_sink, 0);
  if (rc >= 0) rc = filters->graphConfig(m_graph, nullptr);
  // After the first failure the later steps are skipped and end up here. Reset leaves no graph
  // behind, so the next call builds one from scratch.
  if (rc < 0) {
    Reset();
    return E_FAIL;
  }
  m_channels = channels, m_rate = rate, m_tempo = tempo;
  return S_OK;
}

HRESULT QvAudioStretcher::Stretch(const VX_AUD_PROPS& in, const BYTE* data, LONG samples, double tempo,
                                  std::vector<float>& result, LONG* produced) {
  *produced = 0;
  // Written as a negated range so that a NaN tempo, which fails both comparisons, is refused too.
  if (!AudioFormatUsable(in) || samples < 0 || (samples > 0 && !data) || !(tempo >= 0.01 && tempo <= 100))
    return E_INVALIDARG;
  HRESULT hr = Configure(in.nChannels, in.nSamplesPerSec, tempo);
  if (FAILED(hr)) return hr;
  if (samples == 0) return S_OK;
  const QvFilterApi* filters = QvFilterApiGet();  // loaded by Configure
  // Into floats of the same channels and rate.
  VX_AUD_PROPS floats = in;
  floats.nBitsPerSample = -32;
  std::vector<BYTE> block;
  LONG count = 0;
  // A converter local to the call is enough: the rates are equal, so it makes no resampler and has
  // no state to lose.
  QvAudioConverter convert;
  hr = convert.Convert(in, data, samples, floats, false, block, &count);
  if (FAILED(hr)) return hr;
  AVFrame* frame = av_frame_alloc();
  if (!frame) return E_OUTOFMEMORY;
  frame->format = AV_SAMPLE_FMT_FLT;
  frame->sample_rate = in.nSamplesPerSec;
  av_channel_layout_default(&frame->ch_layout, in.nChannels);
  frame->nb_samples = count;
  frame->pts = m_pts;
  m_pts += count;
  // Allocation sizes the buffer from the format, layout and sample count, so these must be set
  // before it.
  int rc = av_frame_get_buffer(frame, 0);
  if (rc >= 0) {
    std::memcpy(frame->data[0], block.data(), block.size());
    rc = filters->sourceAddFrame(m_source, frame, 0);
  }
  av_frame_free(&frame);
  if (rc < 0) return E_FAIL;
  // One input frame may yield no output frames or several. m_frame is reused, so each one is
  // unreferenced before the next is fetched.
  while ((rc = filters->sinkGetFrame(m_sink, m_frame)) >= 0) {
    const float* from = reinterpret_cast<const float*>(m_frame->data[0]);
    result.insert(result.end(), from, from + static_cast<size_t>(m_frame->nb_samples) * in.nChannels);
    *produced += m_frame->nb_samples;
    av_frame_unref(m_frame);
  }
  // EAGAIN is the normal end of the loop: the graph wants more input.
  return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? S_OK : E_FAIL;
}

}  // namespace corvane::runtime
