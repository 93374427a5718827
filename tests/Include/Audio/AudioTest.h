// Shared helpers of the audio tests: frames of the runtime's factory with audio and a time span.
#pragma once
#include <cstring>
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"

namespace corvane::test::audio {

// A frame of `samples` samples of `fmt` (copied from `data` when given), with the time span.
inline CComPtr<IQvFrame> AudioFrame(VX_AUD_PROPS fmt, LONG samples, const void* data = nullptr,
                                    LONGLONG start = 0, LONGLONG end = 0, double videoRate = 25.0) {
  VX_AV_PROPS props{};
  props.vidProps.fccType = eQvCC_UYVY;
  props.vidProps.nWidth = 16;
  props.vidProps.nHeight = 8;
  props.vidProps.dblRate = videoRate;
  props.vidProps.eInterlace = eVxI_Progressive;
  props.audProps = fmt;
  CComPtr<IUnknown> made;
  CComPtr<IQvFrame> frame;
  IQvFactory* factory = QvFactory_Get();
  if (!factory ||
      FAILED(factory->QvFrameCreateFromMem(&props, 0, samples,
                                           static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(data)), &made, nullptr)))
    return frame;
  made->QueryInterface(IID_IQvFrame, reinterpret_cast<void**>(&frame));
  if (frame) {
    VX_TIME time{};
    time.rtStartTime = start;
    time.rtEndTime = end;
    frame->QvTimeSet(&time);
  }
  return frame;
}

inline std::vector<BYTE> FrameAudio(IQvFrame* frame) {
  LONG cb = 0;
  LONGLONG address = 0;
  frame->QvAudioGetBytes(&cb, &address);
  const BYTE* p = reinterpret_cast<const BYTE*>(static_cast<uintptr_t>(address));
  return p ? std::vector<BYTE>(p, p + cb) : std::vector<BYTE>();
}

}  // namespace corvane::test::audio
