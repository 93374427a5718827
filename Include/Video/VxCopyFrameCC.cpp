// The colour-converting copy of the common top-left area of two pictures: the entry that validates,
// splits into row slices over the band crew and picks the planar or the packed path, and the packed
// path over the packed-kernel table.
#include <ipp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxText.h"
#include "Base/VxVideoFormat.h"
#include "win/bands.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"
#include "Video/VxPackedKernels.h"
#include "dshow/errors.h"

using namespace VxConverterImpl;

namespace {

// HDYC counts as UYVY and RGB32 as ARGB32.
DWORD Family(DWORD fcc) {
  if (fcc == kHDYC) return kUYVY;
  if (fcc == kRGB32) return kARGB32;
  return fcc;
}

// 4:2:0 layouts: one chroma row serves two luma rows, so rows do not map one to one.
bool QuarterChroma(DWORD fcc) { return fcc == kI420 || fcc == kYV12 || fcc == kNV12; }

void TraceCopy(const VX_VID_PROPS& in, const QV_VID_PTR* pin, const VX_VID_PROPS& out, const QV_VID_PTR* pout) {
  if (!VxLogIsOpen()) return;
  WCHAR a[512], b[513], c[512], d[513];
  VX_TRACE_AT(kConverterSource, eVxLL_Trace, "VxConverter::CopyFrameCC", u"VxConverter::CopyFrameCC(%s(%s)->%s(%s))",
              VidPropsToStr(&in, a), VidPtrToStr(pin, b, 513), VidPropsToStr(&out, c), VidPtrToStr(pout, d, 513));
}

// One slice of a banded copy with its result.
struct Band {
  VX_CONV_JOB job;
  HRESULT result;
};

HRESULT RunBand(VX_CONV_JOB* job) {
  return VxConverter::CopyFrameCC_VidPtr(&job->ptrIn, &job->ptrOut, &job->propsIn, &job->propsOut, job->colourSpace, 1);
}

// Displayed rows [first, last) of one side as a picture of their own: every plane starts at its
// first row of the block (chroma rows of 4:2:0 layouts count half), the heights shrink to the block.
void BlockSide(VX_VID_PROPS& props, QV_VID_PTR& ptr, INT first, INT last) {
  const DWORD fcc = Fcc(props.fccType);
  const LONG h = std::abs(props.nHeight);
  // Stored bottom row first (a side already described top row first has a negative step).
  const bool bottomUp = IsRGBBottomUp(fcc, props.nHeight, ptr.cbVideoRowBytes[0]);
  const INT memFirst = bottomUp ? h - last : first, rows = last - first;
  for (int i = 0; i < 4; ++i) {
    if (!ptr.lpVideoPlanes[i]) continue;
    const INT div = (i > 0 && QuarterChroma(fcc)) ? 2 : 1;
    ptr.lpVideoPlanes[i] += static_cast<LONGLONG>(memFirst / div) * ptr.cbVideoRowBytes[i];
    ptr.szVideoPlanes[i].cy = rows / div;
  }
  props.nHeight = props.nHeight < 0 ? -rows : rows;
}

// Contiguous blocks of whole groups of four rows (so that 4:2:0 chroma rows and fields stay with
// their luma rows), as even as whole groups allow; the last block takes the rows past the last group.
void SliceBlocks(const VX_CONV_JOB& whole, INT t, INT n, VX_CONV_JOB* out) {
  const INT h = std::min<INT>(std::abs(whole.propsIn.nHeight), std::abs(whole.propsOut.nHeight));
  const INT groups = h / 4;
  const INT first = groups * t / n * 4, last = t == n - 1 ? h : groups * (t + 1) / n * 4;
  *out = whole;
  BlockSide(out->propsIn, out->ptrIn, first, last);
  BlockSide(out->propsOut, out->ptrOut, first, last);
  out->done = nullptr;
}

// Slice 0 here and the others on the band crew; returns the first failure.
HRESULT CopyBanded(const QV_VID_PTR& in, const QV_VID_PTR& out, const VX_VID_PROPS& propsIn,
                   const VX_VID_PROPS& propsOut, INT colourSpace, INT threads) {
  VX_CONV_JOB whole{propsIn, propsOut, in, out, colourSpace, nullptr};
  Band bands[corvane::win::kBandThreadsMax];
  threads = std::min<INT>(threads, corvane::win::kBandThreadsMax);
  for (INT t = 0; t < threads; ++t) SliceBlocks(whole, t, threads, &bands[t].job);
  corvane::win::BandsRun(threads, [&bands](int t) { bands[t].result = RunBand(&bands[t].job); });
  for (INT t = 0; t < threads; ++t)
    if (FAILED(bands[t].result)) return bands[t].result;
  return S_OK;
}

inline LPBYTE RowAt(LPBYTE base, INT step, INT row) { return base + static_cast<ptrdiff_t>(row) * step; }

// A work buffer holding a whole picture of `step` x `rows`, reused within one call.
HRESULT WorkBuffer(CBLOBHolder<CHeapAlloc>& buffer, INT step, INT rows) {
  const ULONGLONG bytes = static_cast<ULONGLONG>(std::abs(step)) * static_cast<ULONGLONG>(rows);
  if (bytes == 0 || bytes > 0xFFFFFFF0ull) return E_OUTOFMEMORY;
  if (buffer.Capacity() >= bytes) return S_OK;
  return FAILED(buffer.SizeSet(static_cast<DWORD>(bytes))) ? E_OUTOFMEMORY : S_OK;
}

HRESULT CopyPacked(const QV_VID_PTR& inPtr, const QV_VID_PTR& outPtr, const VX_VID_PROPS& propsIn,
                   const VX_VID_PROPS& propsOut, INT fieldIn, INT fieldOut) {
  DWORD fccIn = Fcc(propsIn.fccType), fccOut = Fcc(propsOut.fccType);
  INT width = std::min<INT>(propsIn.nWidth, propsOut.nWidth);
  INT height = std::min<INT>(std::abs(propsIn.nHeight), std::abs(propsOut.nHeight));
  QV_VID_PTR in = inPtr, out = outPtr;
  if (IsRGBBottomUp(fccIn, propsIn.nHeight, in.cbVideoRowBytes[0])) TopRowFirst(&in);
  if (IsRGBBottomUp(fccOut, propsOut.nHeight, out.cbVideoRowBytes[0])) TopRowFirst(&out);
  LPBYTE src = Ptr(in.lpVideoPlanes[0]), dst = Ptr(out.lpVideoPlanes[0]);
  INT srcStep = in.cbVideoRowBytes[0];
  const INT dstStep = out.cbVideoRowBytes[0];

  // Inputs the table does not take directly.
  if (fccIn == kRGB8) {
    if (fccOut != kRGB32 && fccOut != kARGB32) return E_NOTIMPL;
    GreyToBgra(src, srcStep, dst, dstStep, {width, height});
    return S_OK;
  }
  CBLOBHolder<CHeapAlloc> work;
  if (fccIn == kYVYU || fccIn == kr210) {
    const INT workStep = fccIn == kYVYU ? (width + 1) / 2 * 4 : width * 4;
    if (FAILED(WorkBuffer(work, std::max(workStep, std::abs(propsIn.nRowBytes)), height))) return E_OUTOFMEMORY;
    LPBYTE w = work.Data();
    if (fccIn == kYVYU) {
      static const int kToUyvy[4] = {3, 0, 1, 2};
      PlaneRowsCopy(src, srcStep, w, workStep, workStep, height);
      ippiSwapChannels_8u_C4IR(w, workStep, {(width + 1) / 2, height}, kToUyvy);
      fccIn = kUYVY;
    } else {
      R210ToBgra(src, srcStep, w, workStep, {width, height});
      fccIn = kRGB32;
    }
    src = w, srcStep = workStep;
  }
  const DWORD fccCaller = fccOut;
  if (fccOut == kYVYU) fccOut = kUYVY;
  if (fccOut == kr210) fccOut = kRGB32;

  const VX_PACKED_KERNEL* cell = PackedKernelGet(fccIn, fccOut);
  if (!cell) return VFW_E_INVALIDSUBTYPE;

  // Opposite field orders: one picture moves by a line and the uncovered edge row repeats its
  // neighbour.
  INT copyTo = -1, copyFrom = -1;
  if (fieldIn && fieldOut && fieldIn != fieldOut) {
    const INT s = (VxConverter::IsRGB(fccOut) && propsOut.nHeight > 0) ? -1 : 1;
    const INT d = (fieldIn - fieldOut) * s;
    if (d < 0) {
      dst += dstStep, --height;
      copyTo = 0, copyFrom = 1;
    } else if (d > 0) {
      src += srcStep, --height;
      copyTo = height, copyFrom = height - 1;
    }
  }
  const INT kernelWidth = width * std::abs(cell->multiplier);
  const IppStatus res = cell->multiplier < 0 ? cell->kernelAlpha(src, srcStep, dst, dstStep, {kernelWidth, height}, 255)
                                             : cell->kernel(src, srcStep, dst, dstStep, {kernelWidth, height});
  if (res < 0) {
    VX_CONV_FAIL("res >= 0");
    VX_TRACE_AT(kConverterSource, eVxLL_Error, "VxConverter::CopyFrameCC",
                u"###Err### VxConverter::CopyFrameCC(%dx%d %08X->%08X) FAILED res=%d", kernelWidth, height,
                static_cast<DWORD>(reinterpret_cast<uintptr_t>(src)), static_cast<DWORD>(reinterpret_cast<uintptr_t>(dst)),
                static_cast<INT>(res));
    return E_FAIL;
  }
  if (copyTo >= 0) {
    LPBYTE base = Ptr(out.lpVideoPlanes[0]);
    std::memmove(RowAt(base, dstStep, copyTo), RowAt(base, dstStep, copyFrom), static_cast<size_t>(std::abs(dstStep)));
  }
  const INT fullHeight = std::min<INT>(std::abs(propsIn.nHeight), std::abs(propsOut.nHeight));
  LPBYTE area = Ptr(out.lpVideoPlanes[0]);
  if (fccCaller == kYVYU) {
    VX_CONV_ASSERT(fccOut == kUYVY, "vidPropsOut.fccType == eQvCC_UYVY");
    static const int kToYvyu[4] = {1, 2, 3, 0};
    ippiSwapChannels_8u_C4IR(area, dstStep, {(width + 1) / 2, fullHeight}, kToYvyu);
  } else if (fccCaller == kr210) {
    VX_CONV_ASSERT(fccOut == kRGB32, "vidPropsOut.fccType == eQvCC_RGB32");
    BgraToR210(area, dstStep, area, dstStep, {width, fullHeight});
  }
  return S_OK;
}

}  // namespace

namespace VxConverterImpl {
bool IsRGBBottomUp(DWORD fcc, LONG height, INT step) { return VxConverter::IsRGB(fcc) && height > 0 && step > 0; }
}  // namespace VxConverterImpl

DWORD WINAPI CopyFrameCCBandProc(LPVOID context) {
  auto* job = static_cast<VX_CONV_JOB*>(context);
  if (!job) return static_cast<DWORD>(E_POINTER);
  const HRESULT hr = RunBand(job);
  if (job->done) SetEvent(job->done);
  return static_cast<DWORD>(hr);
}

namespace VxConverter {

HRESULT CopyFrameCC_VidPtr(const QV_VID_PTR* in, const QV_VID_PTR* out, const VX_VID_PROPS* propsIn,
                           const VX_VID_PROPS* propsOut, INT colourSpace, INT threads) {
  if (!VX_CONV_ASSERT(propsIn && propsOut, "_pPropsIn && _pPropsOut")) return E_POINTER;
  VX_VID_PROPS vidPropsIn = *propsIn, vidPropsOut = *propsOut;
  VidPropsRowBytesFix(&vidPropsIn, false, false);
  VidPropsRowBytesFix(&vidPropsOut, false, false);
  VX_CONV_ASSERT(Img_VidPtrValid(in, &vidPropsIn) && Img_VidPtrValid(out, &vidPropsOut), "Img_VidPtrValid(_pIn, &vidPropsIn) && Img_VidPtrValid(_pOut, &vidPropsOut)");
  if (!in || !out || !PlaneValid(*in, 0) || !PlaneValid(*out, 0)) return E_INVALIDARG;
  TraceCopy(vidPropsIn, in, vidPropsOut, out);

  const DWORD fccIn = Fcc(vidPropsIn.fccType), fccOut = Fcc(vidPropsOut.fccType);
  if (fccOut == kRGB8) {
    VX_CONV_ASSERT(vidPropsOut.nRowBytes % 8 == 0, "vidPropsOut.nRowBytes % 8 == 0");
    return fccIn == kARGB32 ? MaskGetRGB32(in, &vidPropsIn, &vidPropsOut, out) : MaskGet(in, &vidPropsIn, &vidPropsOut, out);
  }
  const INT fieldIn = FieldOrder(&vidPropsIn), fieldOut = FieldOrder(&vidPropsOut);
  // Split over threads as contiguous blocks of whole row groups: they give the bytes of one thread
  // for every layout (an interleaved cut pairs 4:2:0 luma rows with another row's chroma) and run
  // about twice as fast as interleaved rows, whose strided rows defeat the memory prefetch.
  if (threads > 1 && Family(fccIn) != Family(fccOut) && fieldIn * fieldOut >= 0) {
    const INT h = std::min<INT>(std::abs(vidPropsIn.nHeight), std::abs(vidPropsOut.nHeight));
    if (h / threads >= 8) return CopyBanded(*in, *out, vidPropsIn, vidPropsOut, colourSpace, threads);
  }
  if (IsPlanar(fccOut) || IsPlanar(fccIn)) return PlanarCopyCC(in, out, &vidPropsIn, &vidPropsOut, colourSpace);
  return CopyPacked(*in, *out, vidPropsIn, vidPropsOut, fieldIn, fieldOut);
}

HRESULT CopyFrameCC(LPBYTE in, LPBYTE out, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut) {
  if (!VX_CONV_ASSERT(propsIn && propsOut, "_pPropsIn && _pPropsOut")) return E_POINTER;
  VX_CONV_ASSERT(!IsPlanar(Fcc(propsIn->fccType)) && !IsPlanar(Fcc(propsOut->fccType)), "!IsPlanar(_pPropsIn->fccType) && !IsPlanar(_pPropsOut->fccType)");
  VX_VID_PROPS a = *propsIn, b = *propsOut;
  VidPropsRowBytesFix(&a, false, false);
  VidPropsRowBytesFix(&b, false, false);
  QV_VID_PTR pin{}, pout{};
  FramePlanesSetup(&pin, &a, in, false);
  FramePlanesSetup(&pout, &b, out, false);
  return CopyFrameCC_VidPtr(&pin, &pout, propsIn, propsOut, -1, 1);
}

}  // namespace VxConverter
