// The holder of one FFmpeg hardware frames context: the counted reference that a video format's
// hardware part shares between copies of the format.
#pragma once
#include <memory>

struct AVBufferRef;
struct AVHWFramesContext;

namespace nvkit::av_lib {

class HWFramesContext {
 public:
  // A holder of a new reference to `frames` (av_buffer_ref); empty for a null reference.
  static std::shared_ptr<HWFramesContext> Make(AVBufferRef* frames);
  // Use Make; public for std::make_shared.
  explicit HWFramesContext(AVBufferRef* frames);
  ~HWFramesContext();
  HWFramesContext(const HWFramesContext&) = delete;
  HWFramesContext& operator=(const HWFramesContext&) = delete;

  // The held reference (the caller takes its own with av_buffer_ref when it keeps it).
  AVBufferRef* Ref() const { return ref_; }
  // The frames context the reference points to.
  AVHWFramesContext* FramesContext() const;

 private:
  AVBufferRef* ref_ = nullptr;
};

}  // namespace nvkit::av_lib
