// A libavfilter graph of one description between a buffer source and a buffer sink, and the check
// that keeps descriptions from reaching files, devices, the network or outside code.
#pragma once
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

#include "Helpers/FilterNames.h"
#include "objbase.h"
#include "windows.h"

namespace corvane::filterffm {

// The refused filters and the reader of a description's filter names are shared with the
// framework's filter graphs.
using corvane::FilterNamesOf;
using corvane::kRefusedFilters;
// S_OK, or E_ACCESSDENIED with the first refused filter's name in `refused`.
HRESULT FilterDescriptionCheck(const std::string& description, std::string* refused);

class CFFMGraph {
 public:
  // The filters cut their pictures into up to `slices` slices, run as bands on the band threads.
  explicit CFFMGraph(int slices = 1) : m_slices(slices < 1 ? 1 : slices) {}
  ~CFFMGraph() {
    Reset();
    PoolsClear();
  }
  CFFMGraph(const CFFMGraph&) = delete;
  CFFMGraph& operator=(const CFFMGraph&) = delete;

  // Builds source -> description -> sink. `video` picks "buffer"/"buffersink", else
  // "abuffer"/"abuffersink"; `sourceArgs` are the source's options; the sink delivers only
  // `sinkFormat` (a pixel or sample format). On failure the graph is empty and `error` tells why.
  HRESULT Configure(bool video, const std::string& description, const std::string& sourceArgs, int sinkFormat,
                    std::string* error);
  void Reset();
  bool Ready() const { return m_graph != nullptr; }

  // Hands a frame to the source (copied when it owns no buffers).
  HRESULT Push(const AVFrame* frame);
  // Hands a picture held elsewhere to the source. When its planes are aligned as libavfilter's own
  // and `owner` (the frame the picture belongs to) is given, the filters read the picture where it
  // lies: as a read-only buffer that keeps a reference to `owner` for as long as a filter holds it,
  // so that no filter draws into it. Otherwise the picture is copied into buffers that return to a
  // pool of the graph when the filters let them go.
  HRESULT PushPicture(const AVFrame* picture, IUnknown* owner = nullptr);
  // The next frame of the sink: S_OK, S_FALSE when it holds none now.
  HRESULT Pull(AVFrame* frame);

 private:
  HRESULT PushWrapped(const AVFrame* picture, IUnknown* owner);
  HRESULT PushCopy(const AVFrame* picture);
  void PoolsClear();

  int m_slices;
  AVFilterGraph* m_graph = nullptr;
  AVFilterContext* m_source = nullptr;
  AVFilterContext* m_sink = nullptr;
  AVBufferPool* m_pools[4] = {};
  size_t m_poolSizes[4] = {};
};

// FFmpeg's error text.
std::string FFMErrorText(int error);

}  // namespace corvane::filterffm
