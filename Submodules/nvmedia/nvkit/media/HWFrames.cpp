/*
 * Holds one counted reference to an FFmpeg hardware frames context, taken on construction and
 * dropped in the destructor.
 */
#include "nvkit/media/HWFrames.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/hwcontext.h>
}

namespace nvkit::av_lib {

std::shared_ptr<HWFramesContext> HWFramesContext::Make(AVBufferRef* frames) {
  if (!frames) return {};
  return std::make_shared<HWFramesContext>(frames);
}

HWFramesContext::HWFramesContext(AVBufferRef* frames) : ref_(frames ? av_buffer_ref(frames) : nullptr) {
  if (frames && !ref_) throw std::bad_alloc();
}

// av_buffer_unref accepts a null reference, so a holder made without one needs no check.
HWFramesContext::~HWFramesContext() { av_buffer_unref(&ref_); }

AVHWFramesContext* HWFramesContext::FramesContext() const {
  return ref_ ? reinterpret_cast<AVHWFramesContext*>(ref_->data) : nullptr;
}

}  // namespace nvkit::av_lib
