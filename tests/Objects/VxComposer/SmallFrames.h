// The small formats of the composer tests and the frames they feed their inputs with: 64 x 32
// (or the size asked) UYVY at 25 frames a second, a frame n lasting from n x 40 ms to
// (n + 1) x 40 ms, with flags, a timecode, stereo sound at 48 kHz and a picture of one luma, each as
// a test asks.
#pragma once
#include <vector>

#include "Base/VxModule.h"
#include "TypeLib/Quorvel.h"
#include "atlbase.h"
#include "support/Support.h"

namespace composer_test {

inline constexpr LONGLONG kFrame = 400000;  // 40 ms

inline VX_VID_PROPS SmallProps(eVxInterlace interlace = eVxI_Progressive, LONG width = 64, LONG height = 32) {
  VX_VID_PROPS p{};
  p.eVideoFormat = eVxVF_Custom;
  p.fccType = eQvCC_UYVY;
  p.nWidth = width;
  p.nHeight = height;
  p.nRowBytes = 2 * width;
  p.nAspectX = 16;
  p.nAspectY = 9;
  p.dblRate = 25;
  p.eInterlace = interlace;
  return p;
}

struct SmallFrameSpec {
  LONG flags = 0;
  LONG samples = 0;       // stereo sound, none for 0
  bool picture = true;    // none: an audio-only frame
  int luma = 100;
  eVxInterlace interlace = eVxI_Progressive;
  VX_TIMECODE timecode{};
};

inline CComPtr<IUnknown> SmallFrame(LONGLONG n, const SmallFrameSpec& spec = {}) {
  VX_AV_PROPS av{};
  if (spec.picture) av.vidProps = SmallProps(spec.interlace);
  if (spec.samples) av.audProps = VX_AUD_PROPS{2, 48000, 16, 0};
  std::vector<short> audio(static_cast<size_t>(2 * spec.samples), 1000);
  CComPtr<IUnknown> made;
  EXPECT_EQ(S_OK, QvFactory_Get()->QvFrameCreateFromMem(
                      &av, 0, spec.samples,
                      spec.samples ? static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(audio.data())) : 0, &made, nullptr));
  CComQIPtr<IQvFrame> frame(made);
  if (spec.picture) {
    LONG bytes = 0;
    LONGLONG picture = 0;
    frame->QvVideoGetBytes(&bytes, &picture);
    BYTE* p = reinterpret_cast<BYTE*>(picture);
    for (LONG i = 0; p && i + 1 < bytes; i += 2) p[i] = 128, p[i + 1] = static_cast<BYTE>(spec.luma);
  }
  VX_TIME t{n * kFrame, (n + 1) * kFrame, spec.timecode, static_cast<eVxFrameFlags>(spec.flags)};
  frame->QvTimeSet(&t);
  return made;
}

}  // namespace composer_test
