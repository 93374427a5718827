// The interleaved row cut of a conversion job: slice t of N holds the displayed rows t, t + N, ...
#include <cstdlib>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

using namespace VxConverterImpl;

namespace {

void SliceSide(VX_VID_PROPS& props, QV_VID_PTR& ptr, const VX_VID_PROPS& jobProps, const QV_VID_PTR& jobPtr, INT t,
               INT n) {
  const LONG h = jobProps.nHeight;
  const INT rem = std::abs(h) % n;
  // A bottom-up side stores the last displayed row first: its slice starts at memory row k.
  const bool bottomUp = FourCCIsRGB(Fcc(jobProps.fccType)) && h > 0;
  const INT first = bottomUp ? (rem - t - 1 + n) % n : t;
  // The properties are cut once; the extra row of a slice with a remainder row is counted on plane
  // 0 only (setting them again for every plane would drop it).
  bool any = false;
  for (int i = 0; i < 4; ++i) any = any || jobPtr.lpVideoPlanes[i];
  if (any) {
    props.eInterlace = eVxI_Progressive;
    props.nHeight = h / n;
    props.nRowBytes = n * jobProps.nRowBytes;
  }
  for (int i = 0; i < 4; ++i) {
    if (!jobPtr.lpVideoPlanes[i]) continue;
    const LONG rb = jobPtr.cbVideoRowBytes[i];
    ptr.cbVideoRowBytes[i] = n * rb;
    ptr.szVideoPlanes[i].cy = jobPtr.szVideoPlanes[i].cy / n;
    ptr.lpVideoPlanes[i] = jobPtr.lpVideoPlanes[i] + static_cast<LONGLONG>(first) * rb;
    if (first < rem) {
      if (bottomUp) VX_CONV_ASSERT(t < rem, "_nThread < nRem");
      ptr.szVideoPlanes[i].cy += 1;
      if (i == 0) props.nHeight += h < 0 ? -1 : 1;
    }
  }
}

}  // namespace

VX_CONV_JOB* ConvJobSlice(VX_CONV_JOB* result, const VX_CONV_JOB* job, INT slice, INT slices) {
  if (!result) return result;
  std::memset(result, 0, sizeof(*result));
  if (!VX_CONV_ASSERT(job != nullptr, "_pData") || slices <= 0) return result;
  *result = *job;
  SliceSide(result->propsIn, result->ptrIn, job->propsIn, job->ptrIn, slice, slices);
  SliceSide(result->propsOut, result->ptrOut, job->propsOut, job->ptrOut, slice, slices);
  return result;
}
