// The frame traffic of a libavfilter graph: IAVFramesProcessor, through which framework code puts
// FFmpeg frames into a graph's buffer sources and takes the filtered frames from its buffer sinks,
// and AVFilterGraph_Base, which implements it over a configured graph that a derived class builds.
// Other pieces' names: SendCommand is Command_Send, Graph_Reset is Graph_Reinit,
// AVFilterGraph_Base::Process is Frame_Process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/Format.h"
#include "src/av_filters/av_filters_dest.h"
#include "src/av_wrappers/av_base.h"

namespace nvkit::av_lib {

class IAVFramesProcessor {
 public:
  virtual ~IAVFramesProcessor() = default;
  // `flags` are FFmpeg's buffer-source flags; a null frame ends the input's stream.
  virtual std::error_code Frame_Put(size_t input, AVFrame* frame, int flags) = 0;
  virtual std::error_code BufferSrcParameters_Set(size_t input, const AVBufferSrcParameters* params) = 0;
  // A positive sample count asks an audio output for exactly that many samples. An error whose code
  // is success: nothing is ready yet.
  virtual nvbase::NvResult<AVFramePtr> Frame_Get(size_t output, int samples, int flags) = 0;
  virtual nvbase::NvResult<std::vector<NvFormat>> InputFormats_Get() const = 0;
  virtual nvbase::NvResult<std::vector<NvFormat>> OutputFormats_Get() const = 0;
  // 0/0 for a number out of range.
  virtual AVRational InputTimeBase_Get(size_t input) const = 0;
  virtual AVRational OutputTimeBase_Get(size_t output) const = 0;
  // One frame into input 0, everything output 0 then gives out.
  virtual nvbase::NvResult<std::vector<AVFramePtr>> Frame_Process(AVFrame* frame, int samples) = 0;
  // Rebuilds with the description (the current one when empty).
  virtual std::error_code Graph_Reinit(const std::string& description) = 0;
  // `selector`: for target "all" -1 sends to one filter, 1 asks the fast way; else the index among
  // the filters whose name holds the target. The response is at most `responseSize` - 1 bytes.
  virtual nvbase::NvResult<std::string> Command_Send(const std::string& target, int selector,
                                                     const std::string& command, const std::string& argument,
                                                     size_t responseSize) = 0;
};

using AVFramesProcessorPtr = std::unique_ptr<IAVFramesProcessor>;

class AVFilterGraph_Base : public IAVFramesProcessor {
 public:
  ~AVFilterGraph_Base() override;

  std::error_code Frame_Put(size_t input, AVFrame* frame, int flags) override;
  std::error_code BufferSrcParameters_Set(size_t input, const AVBufferSrcParameters* params) override;
  nvbase::NvResult<AVFramePtr> Frame_Get(size_t output, int samples, int flags) override;
  AVRational InputTimeBase_Get(size_t input) const override;
  AVRational OutputTimeBase_Get(size_t output) const override;
  nvbase::NvResult<std::vector<AVFramePtr>> Frame_Process(AVFrame* frame, int samples) override;
  nvbase::NvResult<std::string> Command_Send(const std::string& target, int selector, const std::string& command,
                                             const std::string& argument, size_t responseSize) override;

  // Frees the graph and forgets the endpoints; false (nothing changed) without a graph.
  bool Graph_Release();

 protected:
  AVFilterGraph_Base() = default;
  AVFilterGraph_Base(const AVFilterGraph_Base&) = delete;
  AVFilterGraph_Base& operator=(const AVFilterGraph_Base&) = delete;

  // A built graph replaces the current one with its sources and sinks and its description.
  void Graph_Adopt(AVFilterGraphPtr graph, std::vector<AVFilterEndpoint> inputs,
                   std::vector<AVFilterEndpoint> outputs, std::string description);
  AVFilterGraph* Graph() const { return graph_.get(); }
  const std::string& Description() const { return description_; }

 private:
  bool Traced() const;

  AVFilterGraphPtr graph_;
  std::vector<AVFilterEndpoint> inputs_;
  std::vector<AVFilterEndpoint> outputs_;
  std::string description_;
};

}  // namespace nvkit::av_lib
