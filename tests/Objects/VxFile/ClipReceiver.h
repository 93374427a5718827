// A receiver on a file object's output that keeps what each frame brought: its time, its number of
// sound samples and the colour in the middle of its picture.
#pragma once
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "com/refcounted.h"

namespace corvane::test {

// The frames the object sends: time, sound and the colour in the middle of the picture.
class ClipReceiver : public CRefCounted<ClipReceiver, IVxReceiver_I> {
 public:
  struct Got {
    VX_TIME time;
    LONG samples;
    char colour;  // 'r', 'g', 'b' or '?'
  };
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    if (delayMs_) Sleep(delayMs_);
    CComQIPtr<IQvFrame> f(frame);
    Got got{};
    VX_AV_PROPS props{};
    if (f) {
      f->QvTimeGet(&got.time);
      f->QvAVPropsGet(&props, &got.samples);
    }
    got.colour = Colour(frame);
    std::lock_guard guard(mutex_);
    got_.push_back(got);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<Got> Frames() {
    std::lock_guard guard(mutex_);
    return got_;
  }
  std::atomic<DWORD> delayMs_{0};  // how long the receiver holds each frame

 private:
  static char Colour(IUnknown* frame) {
    CComPtr<IUnknown> rgb;
    if (FAILED(QvFactory_Get()->QvFrameClone(frame, &rgb, eQvC_Video, eQvCC_RGB32)) || !rgb) return '?';
    CComQIPtr<IQvFrame> picture(rgb);
    VX_AV_PROPS props{};
    LONG size = 0;
    LONGLONG address = 0;
    if (!picture || FAILED(picture->QvAVPropsGet(&props, nullptr)) ||
        FAILED(picture->QvVideoGetBytes(&size, &address)) || !address)
      return '?';
    const LONG width = props.vidProps.nWidth, height = std::abs(props.vidProps.nHeight);
    const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address)) +
                    (static_cast<size_t>(height / 2) * width + width / 2) * 4;
    const int b = p[0], g = p[1], r = p[2];
    if (r > 160 && g < 90 && b < 90) return 'r';
    if (g > 90 && r < 90 && b < 90) return 'g';
    if (b > 160 && r < 90 && g < 90) return 'b';
    return '?';
  }
  std::mutex mutex_;
  std::vector<Got> got_;
};

}  // namespace corvane::test
