/*
 * Moves frames and commands through a configured libavfilter graph, addressing its sources and
 * sinks by index. Frame_Process chains one Frame_Put with repeated Frame_Get calls until the sink
 * gives no more. The endpoints are plain pointers to filters that the graph owns, so Graph_Adopt
 * sets graph and lists together and Graph_Release drops them together. Before a derived class has
 * adopted a graph, and again after a release, putting and getting answer NotInitialized. No lock
 * is taken here, so calls on one object must not overlap.
 */
#include "src/av_filters/av_filtergraph_base.h"

#include "nvkit/base/NvError.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/av_filters/av_filtergraph_functions.h"
#include "src/av_wrappers/av_xobject_media.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace nvkit::av_lib {

namespace {

constexpr char kSource[] = "av_filters/av_filtergraph_base";

// Plain returns and NvResult returns are both built from a std::error_code, so NvError values pass
// through here first.
std::error_code Code(NvError error) { return make_error_code(error); }

}  // namespace

AVFilterGraph_Base::~AVFilterGraph_Base() { Graph_Release(); }

// Gates the per-frame traces, so that the text of a frame is not built when level 6 is not logged.
bool AVFilterGraph_Base::Traced() const { return LoggerLibrary::Instance().IsFit(6); }

std::error_code AVFilterGraph_Base::Frame_Put(size_t input, AVFrame* frame, int flags) {
  // A graph without buffer sources, such as one that generates its own frames, gives this answer
  // too.
  if (inputs_.empty()) return Code(NvError::NotInitialized);
  if (input >= inputs_.size()) return Code(NvError::InvalidIndex);
  constexpr char kFunction[] = "nvkit::av_lib::AVFilterGraph_Base::Frame_Put";
  const LoggerLibrary& log = LoggerLibrary::Instance();
  const AVFilterEndpoint& source = inputs_[input];
  std::string text;
  // The text is made before the call because FFmpeg empties a frame added without
  // AV_BUFFERSRC_FLAG_KEEP_REF; afterwards its timestamp would be gone.
  if (Traced()) {
    text = FramePtsText(frame, source.time_base);
    log.Trace(6, __LINE__, kSource, kFunction, "(%p) ::av_buffersrc_write_frame(%zd, %s, chain:%s)",
              static_cast<const void*>(this), input, text.c_str(), description_.c_str());
  }
  const int result = av_buffersrc_add_frame_flags(source.filter, frame, flags);
  if (result < 0) {
    // With tracing off the text is still empty here, so it is built just for a failure.
    if (text.empty()) text = FramePtsText(frame, source.time_base);
    log.Trace(2, __LINE__, kSource, kFunction, "(%p) ::av_buffersrc_write_frame(%zd, %s, chain:%s) FAILED res=%d",
              static_cast<const void*>(this), input, text.c_str(), description_.c_str(), result);
    return Code(NvError::GeneralFailure);
  }
  return {};
}

std::error_code AVFilterGraph_Base::BufferSrcParameters_Set(size_t input, const AVBufferSrcParameters* params) {
  if (!params) return Code(NvError::NullPointer);
  if (input >= inputs_.size()) return Code(NvError::InvalidIndex);
  // FFmpeg takes its own references of what the record holds.
  const int result = av_buffersrc_parameters_set(inputs_[input].filter, const_cast<AVBufferSrcParameters*>(params));
  if (result < 0) {
    LoggerLibrary::Instance().Trace(2, __LINE__, kSource, "nvkit::av_lib::AVFilterGraph_Base::BufferSrcParameters_Set",
                                    "::av_buffersrc_parameters_set(%zd) FAILED res=%d (%s)", input, result,
                                    avlog_last_line(30000).c_str());
    return AVErrorCode(result);
  }
  // Stored after FFmpeg has accepted the record, so a failure keeps the old time base.
  // InputTimeBase_Get and the trace texts read this copy, not the filter.
  inputs_[input].time_base = params->time_base;
  return {};
}

nvbase::NvResult<AVFramePtr> AVFilterGraph_Base::Frame_Get(size_t output, int samples, int flags) {
  if (outputs_.empty()) return Code(NvError::NotInitialized);
  if (output >= outputs_.size()) return Code(NvError::InvalidIndex);
  constexpr char kFunction[] = "nvkit::av_lib::AVFilterGraph_Base::Frame_Get";
  const AVFilterEndpoint& sink = outputs_[output];
  AVFramePtr frame(av_frame_alloc());
  if (!frame) return AVErrorCode(AVERROR(ENOMEM));
  // Counting samples works on audio sinks only, so a positive count on a video output falls back
  // to whole frames. `flags` matter on that second path alone. With 1024 on an audio output FFmpeg
  // gathers 1024 samples and gives fewer only at the end of the stream; with 0 the frame comes as
  // the graph cut it.
  const int result = samples > 0 && av_buffersink_get_type(sink.filter) == AVMEDIA_TYPE_AUDIO
                         ? av_buffersink_get_samples(sink.filter, frame.get(), samples)
                         : av_buffersink_get_frame_flags(sink.filter, frame.get(), flags);
  const LoggerLibrary& log = LoggerLibrary::Instance();
  if (result == AVERROR(EAGAIN)) return std::error_code();
  // The end of the stream is a negative code as well, so callers receive AVERROR_EOF through this
  // path.
  if (result < 0) {
    const std::error_code error = AVErrorCode(result);
    log.Trace(2, __LINE__, kSource, kFunction, "(%p) ::av_buffersink_get_samples/frame(%zd, %d, %s) FAILED res=%s",
              static_cast<const void*>(this), output, samples, description_.c_str(), ErrorText(error).c_str());
    return error;
  }
  if (Traced())
    log.Trace(6, __LINE__, kSource, kFunction, "(%p) ::av_buffersink_get_samples/frame(%zd, %s, chain:%s) OK",
              static_cast<const void*>(this), output, FramePtsText(frame.get(), sink.time_base).c_str(),
              description_.c_str());
  return frame;
}

AVRational AVFilterGraph_Base::InputTimeBase_Get(size_t input) const {
  return input < inputs_.size() ? inputs_[input].time_base : AVRational{0, 0};
}

AVRational AVFilterGraph_Base::OutputTimeBase_Get(size_t output) const {
  return output < outputs_.size() ? outputs_[output].time_base : AVRational{0, 0};
}

nvbase::NvResult<std::vector<AVFramePtr>> AVFilterGraph_Base::Frame_Process(AVFrame* frame, int samples) {
  // A negative count adds the push flag, which makes FFmpeg run the graph on the frame at once;
  // otherwise the pulls below drive it. No reference is kept for the caller, whose frame gives up
  // its contents.
  if (std::error_code put = Frame_Put(0, frame, samples < 0 ? AV_BUFFERSRC_FLAG_PUSH : 0)) return put;
  std::vector<AVFramePtr> frames;
  std::error_code last;
  for (;;) {
    nvbase::NvResult<AVFramePtr> got = Frame_Get(0, samples, 0);
    if (!got) {
      last = got.Error();
      break;
    }
    frames.push_back(std::move(got).Value());
  }
  // An error counts only when no frame came before it. Two frames followed by the end of the
  // stream return the two frames and drop the code; no frame and code 0 (more input needed) return
  // an empty list.
  if (frames.empty() && last) return last;
  return frames;
}

nvbase::NvResult<std::string> AVFilterGraph_Base::Command_Send(const std::string& target, int selector,
                                                               const std::string& command, const std::string& argument,
                                                               size_t responseSize) {
  if (!graph_) return Code(NvError::NotInitialized);
  std::vector<char> response(responseSize, '\0');
  char* buffer = response.empty() ? nullptr : response.data();
  const int size = static_cast<int>(responseSize);
  int result = 0;
  if (target == "all") {
    // AVFILTER_CMD_FLAG_ONE stops at the first filter that understood the command. With selector 0
    // no flag is set and the command is offered to every filter.
    const int flags = selector == -1 ? AVFILTER_CMD_FLAG_ONE : selector == 1 ? AVFILTER_CMD_FLAG_FAST : 0;
    result = avfilter_graph_send_command(graph_.get(), "all", command.c_str(), argument.c_str(), buffer, size, flags);
  } else {
    AVFilterContext* filter = filtergraph::FilterFind(graph_.get(), target, static_cast<unsigned>(selector), false);
    if (!filter) return Code(NvError::NotFound);
    result = avfilter_process_command(filter, command.c_str(), argument.c_str(), buffer, size, 0);
  }
  if (result < 0) return AVErrorCode(result);
  // The buffer starts as zeros and the text ends at the first one: four bytes holding o, k, 0, 0
  // give "ok". A response size of 0 gives an empty string.
  return std::string(response.data(), std::find(response.begin(), response.end(), '\0') - response.begin());
}

bool AVFilterGraph_Base::Graph_Release() {
  if (!graph_) return false;
  // Freeing the graph frees the filters the lists point to, so the lists must be emptied with it.
  // The description stays, and a later rebuild can start from it.
  graph_.reset();
  inputs_.clear();
  outputs_.clear();
  return true;
}

// Assigning the graph frees the former one, so its lists have to be replaced in the same call. The
// description comes by value, which lets a caller pass the stored one.
void AVFilterGraph_Base::Graph_Adopt(AVFilterGraphPtr graph, std::vector<AVFilterEndpoint> inputs,
                                     std::vector<AVFilterEndpoint> outputs, std::string description) {
  graph_ = std::move(graph);
  inputs_ = std::move(inputs);
  outputs_ = std::move(outputs);
  description_ = std::move(description);
}

}  // namespace nvkit::av_lib
