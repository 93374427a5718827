/*
 * Prepares frames for the output in two stages. Before queueing, FrameForCard settles the
 * picture's memory and layout while FramesCovering sizes the queue; just before rendering,
 * SilenceWhereNoSound supplies missing sound. Both frame helpers may replace the caller's pointer,
 * so use it only afterwards.
 */
#include "Classes/QvDeviceRender.h"

#include <cmath>

#include "Classes/VxTransportUtils.h"

namespace QvDeviceRenderDetail {

bool PlanarYuv(eQvCC fcc) {
  switch (fcc) {
    case eQvCC_YV16:
    case eQvCC_I422:
    case eQvCC_I420:
    case eQvCC_NV12:
    case eQvCC_YV12:
    case eQvCC_Y422:
    case eQvCC_Y444:
      return true;
    default:
      return false;
  }
}

HRESULT FrameInfoGet(IQvFrame* frame, QV_FRAME_INFO* info) {
  if (CComQIPtr<IQvFrameExt> ext = frame) return ext->FrameInfoGet(info);
  return frame->QvAllGet(info);
}

HRESULT FrameForCard(CComPtr<IQvFrame>& frame) {
  VX_AV_PROPS props{};
  frame->QvAVPropsGet(&props, nullptr);
  const eQvCC fcc = props.vidProps.fccType;
  if (props.vidProps.eGPUFlags != eGTF_CPU_Frame && fcc != eQvCC_r210 && fcc != eQvCC_v210) {
    const HRESULT hr = FrameMakeCompatible2(true, &frame.p, eQvC_Reference_ForceCPU, 0);
    if (FAILED(hr)) return hr;
  }
  QV_FRAME_INFO info{};
  // Unreadable information is no failure: the frame goes on unconverted.
  if (FAILED(FrameInfoGet(frame, &info))) return S_OK;
  const VX_VID_PROPS& video = info.avProps.vidProps;
  if (video.eGPUFlags != eGTF_CPU_Frame || !PlanarYuv(video.fccType)) return S_OK;
  // The height can be negative, so its magnitude picks the format: 576 gives UYVY, 1080 gives
  // HDYC.
  const LONG height = video.nHeight < 0 ? -video.nHeight : video.nHeight;
  const HRESULT hr = FrameMakeCompatible2(true, &frame.p, eQvC_VideoRef_Audio, height <= 625 ? eQvCC_UYVY : eQvCC_HDYC);
  return FAILED(hr) ? hr : S_OK;
}

INT FramesCovering(INT ms, double rate) {
  constexpr INT kMostFrames = 1000;  // a bound for a rate that is no frame rate
  // Written as a negation so that a NaN rate also gives 0.
  if (ms <= 0 || !(rate > 0)) return 0;
  // The small subtraction keeps rounding noise from adding a frame; 100 ms at 29.97 is 2.997, so
  // 3.
  const double frames = std::ceil(static_cast<double>(ms) * rate / 1000.0 - 1e-9);
  // Bounded before the cast, which is undefined for a double beyond INT.
  return frames >= kMostFrames ? kMostFrames : static_cast<INT>(frames);
}

void SilenceWhereNoSound(CComPtr<IQvFrame>& frame, const VX_AUD_PROPS& output) {
  CComPtr<IVxFrame_I> filled;
  if (FrameFillMissingSound(frame, output, &filled) != S_OK || !filled) return;
  CComQIPtr<IQvFrame> qv(filled);
  if (qv) frame = qv;
}

}  // namespace QvDeviceRenderDetail
