// The milestone's pipeline over the real FFmpeg input and decoder: a handler type that hashes every
// frame's planes as ffmpeg's framemd5 does (AvStandInsRegister puts it into the process-wide
// factory) and the scheme that links the three.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "src/handlers/base/MediaHandlerBase.h"

namespace nvkit::testing {

// The real input, delivering packets.
inline constexpr char kAvFileInputType[] = "av_demultiplexer";
// The real decoder, one per stream under the multistream wrapper.
inline constexpr char kAvDecoderType[] = "av_decoder";
inline constexpr char kAvHashOutputType[] = "test_av_hash_output";

// Registers the hashing output once; call before other threads use the factory.
void AvStandInsRegister();

// The milestone scheme: the file input of the clip, the decoder (one per stream) linked from it and
// the output type given linked from the decoder.
std::string AvStandInScheme(const std::string& clip, const std::string& output = kAvHashOutputType);

// The hashing output: one line per frame, "stream,pts,size,md5", in arrival order.
class AvHashOutput final : public impl::handlers::MediaHandlerBase<AvHashOutput> {
 public:
  // Init props: "hash" false counts each frame without hashing it (the benchmark's output).
  AvHashOutput(const IMediaHandler::Specs& specs, const std::shared_ptr<const INode>& config, std::string_view name,
               std::shared_ptr<const IData> events, std::shared_ptr<INode> props);
  ~AvHashOutput() override { CloseForTeardown(); }

  nvbase::NvResult<StreamUnits> Init(IContainerScheme::Source source, const std::shared_ptr<INode>& initProps,
                                     const StreamUnits& streams) override;
  StreamUnits InputStreamsGet(const std::vector<uint64_t>& selection) const override;
  std::error_code MediaPut(const std::shared_ptr<const IMediaObject>& unit, const std::shared_ptr<INode>& hints) override;
  StreamUnits OutputStreamsGet(const std::vector<uint64_t>&) const override { return {}; }
  nvbase::NvResult<std::shared_ptr<const IMediaUnit>> MediaGet(std::optional<uint64_t>,
                                                               const std::shared_ptr<INode>&) override {
    return make_error_code(NvError::NotSupported);
  }
  int64_t Close() override;

  std::vector<std::string> Lines() const;
  uint64_t Frames() const;
  // Units handed in after Close.
  uint64_t LateUnits() const;
  // Waits until every input stream has ended; false on timeout or close.
  bool WaitForEnd(int64_t timeoutMs);
  // The frame's line as ffmpeg's framemd5 gives it, for the input stream index.
  static std::string FrameLine(const IMediaFrame& frame, uint32_t index);

 private:
  static int64_t OutputPts(const IMediaFrame& frame);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  StreamUnits streams_;
  std::map<uint64_t, uint32_t> indexes_;  // stream uid -> the input's stream index
  std::vector<std::string> lines_;
  uint64_t frames_ = 0;
  size_t ended_ = 0;
  uint64_t late_ = 0;
  bool hash_ = true;
  bool closed_ = false;
};

}  // namespace nvkit::testing
