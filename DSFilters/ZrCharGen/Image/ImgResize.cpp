// Resizing (whole pictures or field by field), converting with resizing, and the Gaussian blur.
#include <ipp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Base/VxBlob.h"
#include "ImgPic.h"
#include "ImgRoutines.h"

namespace {

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// The resize of one interpolation and channel count.
IppStatus ResizeCall(int code, int channels, const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize size,
                     const IppiResizeSpec_32f* spec, Ipp8u* buffer) {
  const IppiPoint at{0, 0};
  // Filters that reach past the source rectangle see its edge pixels repeated, not the pixels
  // around it in the picture.
  const IppiBorderType repl = ippBorderRepl;
  // The key is unique because the channel count stays below 8: linear with 3 channels is 2 * 8 + 3
  // = 19. A pair without a case ends in the channel error.
  switch (code * 8 + channels) {
    case 1 * 8 + 1: return ippiResizeNearest_8u_C1R(src, srcStep, dst, dstStep, at, size, spec, buffer);
    case 1 * 8 + 3: return ippiResizeNearest_8u_C3R(src, srcStep, dst, dstStep, at, size, spec, buffer);
    case 1 * 8 + 4: return ippiResizeNearest_8u_C4R(src, srcStep, dst, dstStep, at, size, spec, buffer);
    case 2 * 8 + 1: return ippiResizeLinear_8u_C1R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 2 * 8 + 3: return ippiResizeLinear_8u_C3R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 2 * 8 + 4: return ippiResizeLinear_8u_C4R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 6 * 8 + 1: return ippiResizeCubic_8u_C1R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 6 * 8 + 3: return ippiResizeCubic_8u_C3R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 6 * 8 + 4: return ippiResizeCubic_8u_C4R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 8 * 8 + 1: return ippiResizeSuper_8u_C1R(src, srcStep, dst, dstStep, at, size, spec, buffer);
    case 8 * 8 + 3: return ippiResizeSuper_8u_C3R(src, srcStep, dst, dstStep, at, size, spec, buffer);
    case 8 * 8 + 4: return ippiResizeSuper_8u_C4R(src, srcStep, dst, dstStep, at, size, spec, buffer);
    case 16 * 8 + 1: return ippiResizeLanczos_8u_C1R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 16 * 8 + 3: return ippiResizeLanczos_8u_C3R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    case 16 * 8 + 4: return ippiResizeLanczos_8u_C4R(src, srcStep, dst, dstStep, at, size, repl, nullptr, spec, buffer);
    default: return ippStsNumChannelsErr;
  }
}

IppStatus ResizeInit(int code, IppiSize from, IppiSize to, IppiResizeSpec_32f* spec, Ipp8u* init) {
  switch (code) {
    case 1: return ippiResizeNearestInit_8u(from, to, spec);
    case 2: return ippiResizeLinearInit_8u(from, to, spec);
    // B = 0 and C = 0.5 make this the Catmull-Rom cubic. Of the five methods only this one and
    // Lanczos use the init buffer.
    case 6: return ippiResizeCubicInit_8u(from, to, 0.0f, 0.5f, spec, init);
    case 8: return ippiResizeSuperInit_8u(from, to, spec);
    // Lanczos with three lobes. The default stands for code 16 alone, since Img_ResizePlane turns
    // away other codes before coming here.
    default: return ippiResizeLanczosInit_8u(from, to, 3, spec, init);
  }
}

// A block of the library's memory, freed when the holder goes.
struct IppBlock {
  Ipp8u* p = nullptr;
  // A size of zero gives a null block, which is normal for methods that need no init memory;
  // ippFree accepts null.
  explicit IppBlock(int32_t bytes) : p(bytes > 0 ? static_cast<Ipp8u*>(ippMalloc(bytes)) : nullptr) {}
  ~IppBlock() { ippFree(p); }
  // A copy would free the same block twice.
  IppBlock(const IppBlock&) = delete;
  IppBlock& operator=(const IppBlock&) = delete;
};

// The interpolation code of a resize from the caller's code and the two factors.
int InterpolationOf(INT code, double fx, double fy) {
  if (code == 32) return 1;
  if (code == 33) return 2;
  // Supersampling only averages downwards, so it is taken when neither direction grows. Factors
  // 0.5 and 0.5 give 8, but 2 and 0.5 give 6 (cubic).
  if (code == 34) return fx <= 1 && fy <= 1 ? 8 : 6;
  // Other codes pass unchecked; Img_ResizePlane accepts or refuses them.
  return code;
}

// A plane's start of its stored row holding displayed row `top` of a rectangle, and its step.
struct PlaneAt {
  BYTE* p;
  INT step;
};

}  // namespace

// Resizes one interleaved 8-bit plane between rectangles counted in stored rows. The result is the
// IPP status itself: ippStsNoErr is 0 and so equals S_OK, errors are negative and satisfy FAILED,
// and a positive warning is neither, which is why callers compare with S_OK.
HRESULT Img_ResizePlane(const BYTE* src, INT srcStep, const RECT* srcRect, BYTE* dst, INT dstStep, const RECT* dstRect,
                        INT channels, INT interpolation) {
  // Codes 4 to 7 all run as the one cubic, so 5 becomes 6.
  int code = interpolation >= 4 && interpolation <= 7 ? 6 : interpolation;
  if (code != 1 && code != 2 && code != 6 && code != 8 && code != 16) return ippStsStepErr;
  const IppiSize from{static_cast<int>(Width(*srcRect)), static_cast<int>(Height(*srcRect))};
  const IppiSize to{static_cast<int>(Width(*dstRect)), static_cast<int>(Height(*dstRect))};
  int32_t specSize = 0, initSize = 0, bufferSize = 0;
  // The order of calls is fixed: the sizes first, then the spec filled in memory of that size,
  // then the work buffer size, which is read from the finished spec.
  IppStatus st = ippiResizeGetSize_8u(from, to, static_cast<IppiInterpolationType>(code), 0, &specSize, &initSize);
  if (st != ippStsNoErr) return st;
  IppBlock spec(specSize), init(initSize);
  auto* resizeSpec = reinterpret_cast<IppiResizeSpec_32f*>(spec.p);
  if ((st = ResizeInit(code, from, to, resizeSpec, init.p)) != ippStsNoErr) return st;
  if ((st = ippiResizeGetBufferSize_8u(resizeSpec, to, static_cast<Ipp32u>(channels), &bufferSize)) != ippStsNoErr)
    return st;
  IppBlock buffer(bufferSize);
  // The pointers start at the rectangle's corner, so the library sees the rectangle as a whole
  // image at (0, 0). The row offset is widened before multiplying, as top * step could pass 32
  // bits in a large picture.
  const BYTE* s = src + static_cast<ptrdiff_t>(srcRect->top) * srcStep + srcRect->left * channels;
  BYTE* d = dst + static_cast<ptrdiff_t>(dstRect->top) * dstStep + dstRect->left * channels;
  return ResizeCall(code, channels, s, srcStep, d, dstStep, to, resizeSpec, buffer.p);
}

namespace {

// Rectangles of the stored rows of a bottom-up picture (RGB), as the plane resize reads them.
RECT Stored(const RECT& r, const ImgPic& pic) {
  // In a bottom-up picture of 100 rows, displayed rows 10 to 30 are stored rows 70 to 90.
  return pic.bottomUp ? RECT{r.left, pic.height - r.bottom, r.right, pic.height - r.top} : r;
}

RECT Halved(const RECT& r, bool rows) {
  // The rectangle in chroma pixels; rows are halved only for 4:2:0. {16, 8, 336, 248} becomes {8,
  // 4, 168, 124} there, and keeps rows 8 to 248 in 4:2:2.
  return RECT{r.left / 2, rows ? r.top / 2 : r.top, r.right / 2, rows ? r.bottom / 2 : r.bottom};
}

// Luma goes first with the chosen interpolation, then both chroma planes with at most linear:
// nearest stays 1, while 6, 8 and 16 become 2. The first status other than S_OK stops the rest and
// is returned, with the planes already done left in the target.
HRESULT ResizePlanar(const ImgPic& s, const ImgPic& d, const RECT& rs, const RECT& rd, int code) {
  HRESULT hr =
      Img_ResizePlane(s.base + s.offsets[0], s.pitches[0], &rs, d.base + d.offsets[0], d.pitches[0], &rd, 1, code);
  const bool rows = Img_Is420(s.fcc);
  const RECT cs = Halved(rs, rows), cd = Halved(rd, rows);
  for (int k = 1; k < 3 && hr == S_OK; ++k)
    hr = Img_ResizePlane(s.base + s.offsets[k], s.pitches[k], &cs, d.base + d.offsets[k], d.pitches[k], &cd, 1,
                         std::min(code, 2));
  return hr;
}

// Packed 4:2:2 through planar 4:2:2 pictures of the two rectangles in the work memory.
HRESULT ResizePacked(const ImgPic& s, const ImgPic& d, const RECT& rs, const RECT& rd, int code, BYTE* work) {
  CBLOBHolder<CHeapAlloc> block;
  const size_t sPixels = size_t(Width(rs)) * Height(rs), dPixels = size_t(Width(rd)) * Height(rd);
  // The source planes lie before this offset and the target planes from it on. A 4:2:2 picture
  // takes 2 bytes per pixel, so sizing by the larger whole picture keeps the two apart for any
  // rectangle inside the pictures.
  const size_t split = 2 * std::max(size_t(s.width) * s.height, size_t(d.width) * d.height);
  if (!work) {
    const size_t widest = (size_t(std::max(s.rowWidth, d.rowWidth)) + 7) & ~size_t(7);
    // For 1920x1080 to 1280x720 the split is 4147200 and the target planes need 1843200 more; the
    // first term, 16588800, is larger and wins. Memory handed in by the caller must reach at least
    // split + 2 * dPixels.
    const size_t bytes = std::max(size_t(std::max(s.height, d.height)) * widest * 8, split + 2 * dPixels);
    if (FAILED(block.SizeSet(static_cast<DWORD>(bytes)))) return E_OUTOFMEMORY;
    work = block.Data();
  }
  // These two share a byte order with luma at the odd bytes. Other orders take the YUY2 path; for
  // YVYU the two chroma planes merely swap names, as the split and the join use the same order and
  // both planes are resized alike.
  const bool uyvy = s.fcc == Code(eQvCC_UYVY) || s.fcc == Code(eQvCC_HDYC);
  auto planes = [](BYTE* base, LONG w, LONG h, Ipp8u* p[3], int steps[3]) {
    // The planes are packed without padding: for 720x480 luma takes 345600 bytes, and the chroma
    // planes start at 345600 and 518400.
    p[0] = base, p[1] = base + size_t(w) * h, p[2] = p[1] + size_t(w / 2) * h;
    steps[0] = w, steps[1] = steps[2] = w / 2;
  };
  Ipp8u *sp[3], *dp[3];
  int ss[3], ds[3];
  planes(work, Width(rs), Height(rs), sp, ss);
  planes(work + split, Width(rd), Height(rd), dp, ds);
  (void)sPixels;
  // Two bytes per pixel. The left edge has to be even, or the row would start in the middle of a
  // pixel pair and the chroma samples would change places.
  const BYTE* from = s.Row(0, rs.top) + 2 * rs.left;
  const IppiSize sSize{static_cast<int>(Width(rs)), static_cast<int>(Height(rs))};
  IppStatus st = uyvy ? ippiCbYCr422ToYCbCr422_8u_C2P3R(from, s.pitches[0], sp, ss, sSize)
                      : ippiYCbCr422_8u_C2P3R(from, s.pitches[0], sp, ss, sSize);
  if (st != ippStsNoErr) return E_FAIL;
  // The work planes hold just the rectangles, so their coordinates start at zero.
  const RECT all{0, 0, Width(rs), Height(rs)}, allOut{0, 0, Width(rd), Height(rd)};
  const RECT chroma = Halved(all, false), chromaOut = Halved(allOut, false);
  HRESULT hr = Img_ResizePlane(sp[0], ss[0], &all, dp[0], ds[0], &allOut, 1, code);
  for (int k = 1; k < 3 && hr == S_OK; ++k)
    hr = Img_ResizePlane(sp[k], ss[k], &chroma, dp[k], ds[k], &chromaOut, 1, std::min(code, 2));
  if (hr != S_OK) return hr;
  const Ipp8u* back[3] = {dp[0], dp[1], dp[2]};
  // A pixel pair shares its chroma, so the joined width is rounded down to whole pairs.
  const IppiSize dSize{static_cast<int>(Width(rd) & ~1), static_cast<int>(Height(rd))};
  BYTE* to = d.Row(0, rd.top) + 2 * rd.left;
  st = uyvy ? ippiYCbCr422ToCbYCr422_8u_P3C2R(back, ds, to, d.pitches[0], dSize)
            : ippiYCbCr422_8u_P3C2R(back, ds, to, d.pitches[0], dSize);
  return st == ippStsNoErr ? S_OK : E_FAIL;
}

}  // namespace

// Prepares the rectangles, then picks a route by format: planar plane by plane, packed 4:2:2
// through work planes, RGB as one interleaved plane. Both pictures must have the same format. Only
// the packed route uses `work`; when it is null that route allocates its own.
HRESULT Img_Resize(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                   const RECT* srcRect, const RECT* dstRect, INT interpolation, BYTE* work) {
  if (!src || !dst || !srcProps || !dstProps || srcProps->fccType != dstProps->fccType) return E_INVALIDARG;
  ImgPic s, d;
  if (!ImgPic::From(src, srcProps, &s) || !ImgPic::From(dst, dstProps, &d)) return E_INVALIDARG;
  RECT rs, rd;
  const HRESULT prepared = Img_PrepareRects(srcProps, dstProps, &rs, &rd, true, srcRect, dstRect);
  if (prepared != S_OK) return prepared;
  // Equal sizes need no filter, so the pixels are copied as they are, whatever interpolation was
  // asked for.
  if (Width(rs) == Width(rd) && Height(rs) == Height(rd)) return Img_CopyRect(src, dst, srcProps, dstProps, &rs, &rd);
  const int code = InterpolationOf(interpolation, double(Width(rd)) / Width(rs), double(Height(rd)) / Height(rs));
  const DWORD f = s.fcc;
  if (Img_IsPlanar(f)) return ResizePlanar(s, d, rs, rd, code);
  if (Img_IsPacked422(f)) return ResizePacked(s, d, rs, rd, code, work);
  const int channels = f == Code(eQvCC_RGB24) ? 3 : f == Code(eQvCC_RGB8) ? 1 : 4;
  // The 4 above is also the fallback for formats without whole-byte channels, such as RGB565; they
  // leave here with S_OK and the target unwritten.
  if (f != Code(eQvCC_ARGB32) && f != Code(eQvCC_RGB32) && channels == 4) return S_OK;
  // The resize walks stored rows with positive steps, so both rectangles are turned into stored
  // rows first.
  const RECT ss = Stored(rs, s), sd = Stored(rd, d);
  const HRESULT hr = Img_ResizePlane(s.base, s.pitches[0], &ss, d.base, d.pitches[0], &sd, channels, code);
  // With different row orders the result has landed upside down; its rows are swapped in place,
  // inside the target rectangle only. The mirror is the one-channel form, hence the width in
  // bytes.
  if (hr == S_OK && s.bottomUp != d.bottomUp)
    ippiMirror_8u_C1IR(d.base + static_cast<ptrdiff_t>(sd.top) * d.pitches[0] + sd.left * channels, d.pitches[0],
                       IppiSize{static_cast<int>(Width(sd) * channels), static_cast<int>(Height(sd))},
                       ippAxsHorizontal);
  return hr;
}

namespace {

// The field view of a picture: a view row spans two stored rows; field 1 is R view pixels on.
PIC_PROPS FieldView(const PIC_PROPS& p) {
  // With a row width of 720, pixel (10, 3) of field 1 is view pixel (730, 3): 3 * 1440 + 730 =
  // 5050, the same place as stored row 7, 7 * 720 + 10. The view is widened by one row width so
  // that such shifted rectangles still lie inside it. Halving the height keeps its sign, and with
  // it the row order.
  const LONG r = Img_RowWidth(&p);
  return PIC_PROPS{p.fccType, p.nWidth + r, p.nHeight / 2, 2 * r};
}

RECT FieldRect(const RECT& r, LONG shift) { return RECT{r.left + shift, r.top / 2, r.right + shift, r.bottom / 2}; }

}  // namespace

// Resizes each field on its own, so lines of the two fields never mix. A negative `field` does
// both, 0 or 1 just that one; a larger value does nothing and returns S_OK.
HRESULT Img_ResizeFields(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                         const RECT* srcRect, const RECT* dstRect, INT interpolation, BYTE* work, INT, INT field) {
  if (!src || !dst || !srcProps || !dstProps) return E_INVALIDARG;
  RECT rs, rd;
  const HRESULT prepared = Img_PrepareRects(srcProps, dstProps, &rs, &rd, true, srcRect, dstRect);
  if (prepared != S_OK) return prepared;
  const PIC_PROPS vs = FieldView(*srcProps), vd = FieldView(*dstProps);
  const LONG shiftS = Img_RowWidth(srcProps), shiftD = Img_RowWidth(dstProps);
  // RGB pictures of different row orders: a displayed field is the other stored one on one side.
  const bool crossed = Img_IsRGB(srcProps->fccType) && (srcProps->nHeight > 0) != (dstProps->nHeight > 0);
  // Runs Img_Resize on the field views, where field 1 is the same rectangle shifted by one stored
  // row. Both runs can share `work`, since they follow one another. A format mismatch is refused
  // by Img_Resize.
  auto one = [&](int from) {
    const int to = crossed ? 1 - from : from;
    const RECT a = FieldRect(rs, from ? shiftS : 0), b = FieldRect(rd, to ? shiftD : 0);
    return Img_Resize(src, dst, &vs, &vd, &a, &b, interpolation, work);
  };
  HRESULT hr = S_OK;
  if (field <= 0) hr = one(0);
  // Only a failure stops here; S_FALSE from the first field still lets the second run, whose
  // result is then returned.
  if (FAILED(hr)) return hr;
  if (field < 0 || field == 1) hr = one(1);
  return hr;
}

// Takes one of three routes: a plain conversion for whole pictures of equal size, a plain resize
// for equal formats, else a conversion at the source's size followed by a resize.
HRESULT Img_ConvertScale(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps,
                         const RECT* srcRect, const RECT* dstRect, INT, INT interpolation) {
  if (!src || !dst || !srcProps || !dstProps) return E_INVALIDARG;
  RECT rs, rd;
  const HRESULT prepared = Img_PrepareRects(srcProps, dstProps, &rs, &rd, true, srcRect, dstRect);
  if (prepared != S_OK) return prepared;  // S_FALSE: the rectangles miss the pictures
  const auto whole = [](const RECT& r, const PIC_PROPS* p) {
    return r.left == 0 && r.top == 0 && Width(r) == p->nWidth && Height(r) == std::abs(p->nHeight);
  };
  // Only whole pictures of one size are converted without resizing; rectangles go through the resize.
  const bool resize = !(whole(rs, srcProps) && whole(rd, dstProps) && Width(rs) == Width(rd) && Height(rs) == Height(rd));
  const bool sameFormat = srcProps->fccType == dstProps->fccType;
  if (!resize) return Img_Convert2(src, dst, srcProps, dstProps, nullptr, nullptr, true, nullptr);
  // The caller's rectangles are passed on, not the prepared ones, because Img_Resize prepares them
  // itself.
  if (sameFormat) return Img_Resize(src, dst, srcProps, dstProps, srcRect, dstRect, interpolation, nullptr);
  // The source in the target's format at the source's size, then resized from there.
  const LONG rows = std::max(std::abs(srcProps->nHeight), std::abs(dstProps->nHeight));
  const size_t widest = (size_t(std::max({Img_RowWidth(srcProps), Img_RowWidth(dstProps)})) + 7) & ~size_t(7);
  CBLOBHolder<CHeapAlloc> block;
  // One block serves both steps: the converted picture at its start and the work memory of the
  // resize behind it.
  const size_t bytes = size_t(rows) * widest * 16;
  if (FAILED(block.SizeSet(static_cast<DWORD>(bytes)))) return E_OUTOFMEMORY;
  const LONG height = std::abs(srcProps->nHeight);
  // The picture in between takes the target's row order, so the resize has no rows to mirror. It
  // has the source's size, so the source rectangle applies to it unchanged.
  const PIC_PROPS mid{dstProps->fccType, srcProps->nWidth, dstProps->nHeight < 0 ? -height : height, 0};
  HRESULT hr = Img_Convert2(src, block.Data(), srcProps, &mid, nullptr, nullptr, true, nullptr);
  if (FAILED(hr)) return hr;
  // The 4 bytes per row leave room for row padding. For 720x480 in RGB24 this is 1038720, and the
  // work memory starts at the next multiple of 512, 1038848.
  const size_t midBytes = size_t(srcProps->nWidth) * height * Img_Bits(dstProps->fccType) / 8 + 4 * size_t(height);
  BYTE* work = block.Data() + ((midBytes + 511) & ~size_t(511));
  return Img_Resize(block.Data(), dst, &mid, dstProps, srcRect, dstRect, interpolation, work);
}

namespace {

// The Gaussian at (x, y) with the picture's edge pixels repeated beyond it.
BYTE GaussClamped(const BYTE* row0, ptrdiff_t step, LONG w, LONG h, LONG x, LONG y, int c, int channels) {
  // The products of these weights sum to 16. A lone 160 on black leaves (4 * 160 + 8) >> 4 = 40 in
  // its own place, and an all-255 area stays 255, so no clamp is needed.
  static constexpr int kWeights[3] = {1, 2, 1};
  int sum = 0;
  for (int dy = -1; dy <= 1; ++dy) {
    const LONG yy = std::clamp<LONG>(y + dy, 0, h - 1);
    for (int dx = -1; dx <= 1; ++dx) {
      const LONG xx = std::clamp<LONG>(x + dx, 0, w - 1);
      sum += kWeights[dy + 1] * kWeights[dx + 1] * row0[yy * step + xx * channels + c];
    }
  }
  return static_cast<BYTE>((sum + 8) >> 4);
}

// One pass over the region from `from` to `to` (displayed row 0 and signed steps).
HRESULT BlurPass(const BYTE* from, ptrdiff_t fromStep, BYTE* to, ptrdiff_t toStep, LONG w, LONG h, int channels) {
  // The filter reads one pixel around each it writes, so the library gets only the inner area,
  // starting at (1, 1). Source and target must be different buffers: the border loop below reads
  // `from` after the inner pixels of `to` are written.
  if (w > 2 && h > 2) {
    const IppiSize inner{static_cast<int>(w - 2), static_cast<int>(h - 2)};
    const BYTE* s = from + fromStep + channels;
    BYTE* d = to + toStep + channels;
    // For a bottom-up picture the step is negative and the filter walks up through memory.
    const int ss = static_cast<int>(fromStep), ds = static_cast<int>(toStep);
    const IppStatus st = channels == 4   ? legacy90ippiFilterGauss_8u_C4R(s, ss, d, ds, inner, ippMskSize3x3)
                         : channels == 3 ? legacy90ippiFilterGauss_8u_C3R(s, ss, d, ds, inner, ippMskSize3x3)
                                         : legacy90ippiFilterGauss_8u_C1R(s, ss, d, ds, inner, ippMskSize3x3);
    if (st != ippStsNoErr) return E_FAIL;
  }
  // The outermost rows and columns: the edge pixels repeated, nothing outside read.
  for (LONG y = 0; y < h; ++y) {
    const bool edgeRow = y == 0 || y == h - 1;
    // An edge row visits every x; an inner row jumps from 0 straight to w - 1 (0, then 719 for a
    // width of 720). With w or h of 2 or less this loop covers the whole picture by itself.
    for (LONG x = 0; x < w; x += edgeRow || x == w - 1 ? 1 : std::max<LONG>(w - 1 - x, 1))
      for (int c = 0; c < channels; ++c)
        to[y * toStep + x * channels + c] = GaussClamped(from, fromStep, w, h, x, y, c, channels);
  }
  return S_OK;
}

}  // namespace

HRESULT Img_Blur(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps, INT passes,
                 BYTE* temp) {
  if (!src || !dst || !srcProps || !dstProps || srcProps->fccType != dstProps->fccType) return E_INVALIDARG;
  ImgPic s, d;
  if (!ImgPic::From(src, srcProps, &s) || !ImgPic::From(dst, dstProps, &d)) return E_INVALIDARG;
  RECT rs, rd;
  const HRESULT prepared = Img_PrepareRects(srcProps, dstProps, &rs, &rd, false, nullptr, nullptr);
  if (prepared != S_OK) return prepared;
  const DWORD f = s.fcc;
  const int channels = f == Code(eQvCC_ARGB32) || f == Code(eQvCC_RGB32) ? 4
                       : f == Code(eQvCC_RGB24)                          ? 3
                       : f == Code(eQvCC_RGB8)                           ? 1
                                                                         : 0;
  // YUV and 16-bit RGB end here.
  if (channels == 0) return E_NOTIMPL;
  const LONG w = Width(rd), h = Height(rd);
  auto top = [](const ImgPic& p) { return p.Row(0, 0); };
  auto step = [](const ImgPic& p) { return p.bottomUp ? -ptrdiff_t(p.pitches[0]) : ptrdiff_t(p.pitches[0]); };
  // The buffers of the passes: the source, the target and, when given, the temporary one (laid
  // out as the target).
  ImgPic t = d;
  // Only the base differs from the target, so the temporary buffer needs the target's full size
  // and layout.
  if (temp) t.base = temp;
  BYTE* a = top(s);
  ptrdiff_t as = step(s);
  BYTE* b = top(d);
  ptrdiff_t bs = step(d);
  // Zero or fewer passes count as one.
  for (INT pass = 0; pass < std::max(passes, 1); ++pass) {
    if (FAILED(BlurPass(a, as, b, bs, w, h, channels))) return E_FAIL;
    // Takes the source out of the rotation: with `temp`, pass 1 runs source to target, pass 2
    // target to `temp`, pass 3 `temp` to target. An even count therefore ends outside the target
    // and needs the copy below. Without `temp`, later passes alternate between the target and the
    // source buffer.
    if (pass == 0 && temp) a = top(t), as = step(t);
    std::swap(a, b), std::swap(as, bs);
  }
  // The last pass wrote `a`; bring it into the target if it is not the target.
  if (a != top(d))
    for (LONG y = 0; y < h; ++y) std::memcpy(top(d) + y * step(d), a + y * as, size_t(w) * channels);
  return S_OK;
}
