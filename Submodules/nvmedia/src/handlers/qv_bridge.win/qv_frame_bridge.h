// Frame-level frames into media frames and back. The way in wraps the frame-level frame's memory
// (the media frame holds a counted reference to it); the way out copies once, inside the frame
// factory. Times, colour texts and side data travel with the frames.
// Other pieces' names: QvFrameFromUnit is CreateQvFrame, VideoUnitFromQvFrame is ExtractVideo,
// AudioUnitFromQvFrame is ExtractAudio.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "TypeLib/Quorvel.h"
#include "atlbase.h"
#include "nvkit/base/NvResult.h"
#include "nvkit/media/MediaObjects.h"

namespace nvkit {

// Bits of the extract operations' flags.
enum QvExtractFlags : int32_t {
  kQvExtractSideData = 1,      // carry the side data
  kQvExtractContinueTimes = 2  // start where the template frame ends
};

// The frame itself, or its clone in system memory when its video is a GPU texture; none for none or
// a clone that failed.
CComPtr<IQvFrame> CpuFrameGet(IUnknown* frame);

// The video (or audio) of the frame-level frame as a media frame over its memory. `templ` is the
// previous media frame of the stream; `segment` when given is the new frame's segment.
nvbase::NvResult<std::shared_ptr<IMediaFrame>> ExtractVideo(IUnknown* frame, const std::shared_ptr<IMediaFrame>& templ,
                                                            int32_t flags, const std::optional<NvTime::Segment>& segment);
nvbase::NvResult<std::shared_ptr<IMediaFrame>> ExtractAudio(IUnknown* frame, const std::shared_ptr<IMediaFrame>& templ,
                                                            int32_t flags, const std::optional<NvTime::Segment>& segment);

// A new frame-level frame with a copy of the media frame's video and audio, made by the factory
// (the process's frame factory when none is given).
nvbase::NvResult<CComPtr<IQvFrame>> CreateQvFrame(const std::shared_ptr<const IMediaFrame>& frame, IQvFactory* factory,
                                                  bool carrySideData);

}  // namespace nvkit
