// Filter graphs over libavfilter.
#include "FFMGraph.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "win/bands.h"

namespace corvane::filterffm {
// Runs frames through a libavfilter graph that stands between one buffer source and one buffer
// sink. Configure builds the graph and has to succeed before Push, PushPicture or Pull, which give
// E_UNEXPECTED without it. PushPicture lends an aligned picture to the graph together with a
// reference to its owner, or copies it into pooled buffers; filtered frames are then collected
// with Pull until it gives S_FALSE. FilterDescriptionCheck stands apart: Configure does not call
// it, so the caller runs it first.
HRESULT FilterDescriptionCheck(const std::string& description, std::string* refused) {
  const std::optional<std::string> name = corvane::RefusedFilterOf(description);
  if (!name) return S_OK;
  if (refused) *refused = *name;
  return E_ACCESSDENIED;
}

// av_strerror writes a generic text for a code it does not know, so its result needs no check.
std::string FFMErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof(text));
  return text;
}

namespace {

// libavfilter's slice jobs, run as bands: the first on the calling thread.
int RunSlices(AVFilterContext* filter, avfilter_action_func* job, void* arg, int* results, int jobs) {
  // The lambda refers to this call's arguments, so it relies on BandsRun returning after the last
  // job is done. `results` may be null; otherwise each job writes its own slot.
  win::BandsRun(jobs, [&](int n) {
    const int rc = job(filter, arg, n, jobs);
    if (results) results[n] = rc;
  });
  return 0;
}

}  // namespace

// The source and sink contexts belong to the graph and are freed with it, so their pointers are
// just cleared. The pools stay: a graph rebuilt for the same picture size goes on using them.
void CFFMGraph::Reset() {
  avfilter_graph_free(&m_graph);
  m_source = nullptr;
  m_sink = nullptr;
}

HRESULT CFFMGraph::Configure(bool video, const std::string& description, const std::string& sourceArgs,
                             int sinkFormat, std::string* error) {
  Reset();
  auto fail = [&](const std::string& what, int code) {
    if (error) *error = what + ": " + FFMErrorText(code);
    Reset();
    return E_FAIL;
  };
  m_graph = avfilter_graph_alloc();
  if (!m_graph) return E_OUTOFMEMORY;
  // The filters' slices run on the process's band threads, which the frame copies use too,
  // instead of a pool of libavfilter's own per graph.
  m_graph->nb_threads = m_slices;
  // Has to be set before the first filter is created, because libavfilter settles then how a
  // filter's slices run.
  m_graph->execute = RunSlices;
  const AVFilter* source = avfilter_get_by_name(video ? "buffer" : "abuffer");
  const AVFilter* sink = avfilter_get_by_name(video ? "buffersink" : "abuffersink");
  int rc = avfilter_graph_create_filter(&m_source, source, "in", sourceArgs.c_str(), nullptr, m_graph);
  if (rc < 0) return fail("source " + sourceArgs, rc);
  rc = avfilter_graph_create_filter(&m_sink, sink, "out", nullptr, nullptr, m_graph);
  if (rc < 0) return fail("sink", rc);
  // The list ends at -1, so it names one format. When the description ends in another one,
  // avfilter_graph_config inserts a converting filter before the sink.
  const int formats[] = {sinkFormat, -1};
  rc = av_opt_set_int_list(m_sink, video ? "pix_fmts" : "sample_fmts", formats, -1, AV_OPT_SEARCH_CHILDREN);
  if (rc < 0) return fail("sink format", rc);

  AVFilterInOut* outputs = avfilter_inout_alloc();
  AVFilterInOut* inputs = avfilter_inout_alloc();
  if (!outputs || !inputs) {
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    Reset();
    return E_OUTOFMEMORY;
  }
  // The names are seen from the description: its open input links to the source's output "in", its
  // open output to the sink's input "out". They are duplicated because avfilter_inout_free frees
  // them.
  outputs->name = av_strdup("in");
  outputs->filter_ctx = m_source;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = m_sink;
  rc = avfilter_graph_parse_ptr(m_graph, description.c_str(), &inputs, &outputs, nullptr);
  // The parser leaves unlinked ends in the lists, so both are freed before its result is looked
  // at.
  avfilter_inout_free(&outputs);
  avfilter_inout_free(&inputs);
  if (rc < 0) return fail("description \"" + description + "\"", rc);
  rc = avfilter_graph_config(m_graph, nullptr);
  if (rc < 0) return fail("description \"" + description + "\"", rc);
  return S_OK;
}

HRESULT CFFMGraph::Push(const AVFrame* frame) {
  if (!m_source) return E_UNEXPECTED;
  const int rc = av_buffersrc_write_frame(m_source, frame);
  return rc < 0 ? E_FAIL : S_OK;
}

void CFFMGraph::PoolsClear() {
  for (int i = 0; i < 4; ++i) {
    av_buffer_pool_uninit(&m_pools[i]);  // freed when its last buffer comes back
    m_poolSizes[i] = 0;
  }
}

namespace {

// The alignment libavfilter's own pictures have, which its vector code may count on.
constexpr uintptr_t kPlaneAlign = 64;

// Whether the picture's planes and row steps are aligned as libavfilter aligns its own.
bool AlignedPlanes(const AVFrame* picture) {
  // A step of 1920 passes (30 * 64); one of 720 does not, and neither does a negative step, so
  // such pictures are copied.
  for (int i = 0; i < 4 && picture->data[i]; ++i)
    if (reinterpret_cast<uintptr_t>(picture->data[i]) % kPlaneAlign || picture->linesize[i] <= 0 ||
        static_cast<uintptr_t>(picture->linesize[i]) % kPlaneAlign)
      return false;
  return true;
}

// Gives back the reference to the frame whose picture a wrapped buffer showed.
void ReleaseOwner(void* owner, uint8_t*) { static_cast<IUnknown*>(owner)->Release(); }

}  // namespace

HRESULT CFFMGraph::PushPicture(const AVFrame* picture, IUnknown* owner) {
  if (!m_source) return E_UNEXPECTED;
  if (owner && AlignedPlanes(picture)) return PushWrapped(picture, owner);
  return PushCopy(picture);
}

HRESULT CFFMGraph::PushWrapped(const AVFrame* picture, IUnknown* owner) {
  const AVPixelFormat pix = static_cast<AVPixelFormat>(picture->format);
  size_t sizes[4] = {};
  ptrdiff_t steps[4] = {};
  for (int i = 0; i < 4; ++i) steps[i] = picture->linesize[i];
  if (av_image_fill_plane_sizes(sizes, pix, picture->height, steps) < 0) return E_INVALIDARG;
  // One buffer over the memory from the first plane to the end of the last, read-only so that no
  // filter draws into it: a filter that would writes into a picture of its own.
  const uint8_t* first = picture->data[0];
  // Planes may lie in any order, so the range is found by minimum and maximum. A 1920x1080 yuv420p
  // picture without gaps spans 2073600 + 2 * 518400 = 3110400 bytes.
  const uint8_t* end = picture->data[0];
  for (int i = 0; i < 4 && picture->data[i]; ++i) {
    first = std::min<const uint8_t*>(first, picture->data[i]);
    end = std::max<const uint8_t*>(end, picture->data[i] + sizes[i]);
  }
  AVFrame* wrapped = av_frame_alloc();
  if (!wrapped) return E_OUTOFMEMORY;
  // This reference is the buffer's, given back by ReleaseOwner. When no buffer comes about, the
  // callback never runs and the reference is released by hand.
  owner->AddRef();
  wrapped->buf[0] = av_buffer_create(const_cast<uint8_t*>(first), static_cast<size_t>(end - first), ReleaseOwner,
                                     owner, AV_BUFFER_FLAG_READONLY);
  if (!wrapped->buf[0]) {
    owner->Release();
    av_frame_free(&wrapped);
    return E_OUTOFMEMORY;
  }
  wrapped->format = pix;
  wrapped->width = picture->width;
  wrapped->height = picture->height;
  for (int i = 0; i < 4; ++i) {
    wrapped->data[i] = picture->data[i];
    wrapped->linesize[i] = picture->linesize[i];
  }
  av_frame_copy_props(wrapped, picture);
  // Without flags the source takes over the frame's references, and av_frame_free then frees an
  // empty shell. If the call fails, av_frame_free drops the buffer and with it the owner's
  // reference.
  const int rc = av_buffersrc_add_frame_flags(m_source, wrapped, 0);
  av_frame_free(&wrapped);
  return rc < 0 ? E_FAIL : S_OK;
}

HRESULT CFFMGraph::PushCopy(const AVFrame* picture) {
  const AVPixelFormat pix = static_cast<AVPixelFormat>(picture->format);
  int rows[4] = {};
  if (av_image_fill_linesizes(rows, pix, picture->width) < 0) return E_INVALIDARG;
  ptrdiff_t steps[4] = {};
  // Rows are rounded up to 64 bytes: 720 becomes 768.
  for (int i = 0; i < 4; ++i) steps[i] = FFALIGN(rows[i], 64);
  size_t sizes[4] = {};
  if (av_image_fill_plane_sizes(sizes, pix, picture->height, steps) < 0) return E_INVALIDARG;
  AVFrame* copy = av_frame_alloc();
  if (!copy) return E_OUTOFMEMORY;
  copy->format = pix;
  copy->width = picture->width;
  copy->height = picture->height;
  for (int i = 0; i < 4 && sizes[i]; ++i) {
    // There is one pool per plane, replaced when the plane's size changes. Buffers of the old pool
    // that filters still hold stay valid until they are let go.
    if (m_poolSizes[i] != sizes[i]) {
      av_buffer_pool_uninit(&m_pools[i]);
      m_pools[i] = av_buffer_pool_init(sizes[i], nullptr);
      m_poolSizes[i] = m_pools[i] ? sizes[i] : 0;
    }
    copy->buf[i] = m_pools[i] ? av_buffer_pool_get(m_pools[i]) : nullptr;
    if (!copy->buf[i]) {
      av_frame_free(&copy);
      return E_OUTOFMEMORY;
    }
    copy->data[i] = copy->buf[i]->data;
    copy->linesize[i] = static_cast<int>(steps[i]);
  }
  av_frame_copy_props(copy, picture);
  av_image_copy(copy->data, copy->linesize, const_cast<const uint8_t**>(picture->data), picture->linesize, pix,
                picture->width, picture->height);
  const int rc = av_buffersrc_add_frame_flags(m_source, copy, 0);
  av_frame_free(&copy);
  return rc < 0 ? E_FAIL : S_OK;
}

// `frame` has to be empty on entry, since its old references would be overwritten; callers that
// loop unreference it between pulls. Needing more input and the end of the stream both give
// S_FALSE.
HRESULT CFFMGraph::Pull(AVFrame* frame) {
  if (!m_sink) return E_UNEXPECTED;
  const int rc = av_buffersink_get_frame(m_sink, frame);
  if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return S_FALSE;
  return rc < 0 ? E_FAIL : S_OK;
}

}  // namespace corvane::filterffm
