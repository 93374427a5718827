// The frames the writer benchmarks push: 1080i50 UYVY pictures (top field first, 16:9) with 1920
// samples of 48 kHz stereo each, made by the frame factory from bytes in memory.
#pragma once
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

namespace writer_bench {

inline constexpr int kWidth = 1920, kHeight = 1080, kSamples = 1920;

// A frame of `picture` and `sound`; with `n` of 0 or more timed as the n-th frame at 25 a second.
inline CComPtr<IUnknown> FrameOf(const std::vector<char>& picture, const std::vector<char>& sound, int n = -1) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = kWidth;
  props.vidProps.nHeight = kHeight;
  props.vidProps.nRowBytes = kWidth * 2;
  props.vidProps.eInterlace = eVxI_Field1First;
  props.vidProps.nAspectX = 16;
  props.vidProps.nAspectY = 9;
  props.vidProps.dblRate = 25.0;
  props.audProps = {2, 48000, 16, 0};
  CComPtr<IUnknown> frame;
  QvFactory_Get()->QvFrameCreateFromMem(&props, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(picture.data())),
                                        kSamples, static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(sound.data())),
                                        &frame, nullptr);
  CComQIPtr<IVxFrame_I> timed(frame);
  if (n >= 0 && timed) {
    VX_TIME time{};
    time.rtStartTime = static_cast<LONGLONG>(n) * 400000;
    time.rtEndTime = time.rtStartTime + 400000;
    timed->FrameTimeSet(&time);
  }
  return frame;
}

}  // namespace writer_bench
