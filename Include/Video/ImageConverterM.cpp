/*
 * Scales and converts rectangles of pictures between planar YUV, packed 4:2:2, RGB and 8-bit gray
 * layouts. Convert clips both rectangles and picks a route: a plain converting copy at 1:1 without
 * flags, a row-only resize for packed pairs of equal width, or scaling by planes or RGB rows with
 * a colour conversion first where the codes need it. A View turns the caller's pointers, picture
 * record and rectangle into plane addresses and sizes that the routes work on. The three scalers
 * and three scratch blocks belong to the object and are reused between calls, so Convert holds
 * m_cs while it uses them. Scratch block 0 takes split sources or resized packed rows, block 1
 * planes waiting to be joined, and block 2 the picture converted at source size, so the blocks one
 * route needs never overlap.
 */
#include "Video/ImageConverterM.h"

#include <ipp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "win/bands.h"

namespace {

constexpr const char* kSource = "Include\\Video\\ImageConverterM";

constexpr DWORD Code(eQvCC c) { return static_cast<DWORD>(c); }
constexpr DWORD kI420 = Code(eQvCC_I420), kYV12 = Code(eQvCC_YV12), kI422 = Code(eQvCC_I422),
                kYV16 = Code(eQvCC_YV16), kYUY2 = Code(eQvCC_YUY2), kUYVY = Code(eQvCC_UYVY),
                kHDYC = Code(eQvCC_HDYC), kYVYU = Code(eQvCC_YVYU), kRGB24 = Code(eQvCC_RGB24),
                kRGB32 = Code(eQvCC_RGB32), kARGB32 = Code(eQvCC_ARGB32);

bool IsPlanarCode(DWORD f) { return f == kI420 || f == kYV12 || f == kI422 || f == kYV16; }
bool IsPackedCode(DWORD f) { return f == kYUY2 || f == kUYVY || f == kHDYC || f == kYVYU; }
// Gray counts as RGB here, so it takes the RGB routes, and a gray-to-RGB pair is not held to even
// columns.
bool IsRGBCode(DWORD f) { return f == kRGB24 || f == kRGB32 || f == kARGB32 || f == kImgFccGray8; }
bool Is420(DWORD f) { return f == kI420 || f == kYV12; }
// Planar codes whose first chroma plane in memory is Cr.
bool CrFirst(DWORD f) { return f == kYV12 || f == kYV16; }
// Bytes a pixel; every code other than RGB24 and gray gets 4.
INT RgbBytes(DWORD f) { return f == kRGB24 ? 3 : f == kImgFccGray8 ? 1 : 4; }

inline INT RoundHalfAway(double v) { return static_cast<INT>(v >= 0 ? v + 0.5 : v - 0.5); }
// Rounds to an even number, up or down: 5 gives 6 or 4, and even values stay as they are.
inline LONG Even(LONG v, bool up) { return up ? (v + 1) & ~1 : v & ~1; }

// IPP reports warnings as positive statuses; they become E_FAIL as well, since only ippStsNoErr
// passes.
HRESULT IppResult(IppStatus st) { return st == ippStsNoErr ? S_OK : E_FAIL; }

}  // namespace

// A row width of 0 passes and means "the same as the width", which is how View::Of reads it. YUV
// pictures need even widths because two neighbouring pixels share one Cb, Cr pair. A width of 0
// also passes here; the clipping then refuses its empty rectangle.
bool Img_PicFormatCheck(const IMG_PIC* pic) {
  if (!pic || pic->nWidth < 0 || (pic->nRowWidth > 0 && pic->nRowWidth < pic->nWidth)) return false;
  const DWORD f = pic->fccType;
  if (IsPlanarCode(f) || IsPackedCode(f)) return pic->nWidth % 2 == 0 && pic->nRowWidth % 2 == 0;
  return IsRGBCode(f);
}

// Moves each group of four bytes one place down, which turns UYVY into YVYU: U Y0 V Y1 becomes Y0
// V Y1 U. The four bytes are read before any is written, so source and destination may be the same
// rows, as ScalePackedRows uses it. An even width is covered exactly: 6 pixels give 15 / 4 = 3
// groups, 12 bytes.
void Img_RotateLeft32(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT widthPx, INT rows) {
  const INT groups = (2 * widthPx + 3) / 4;
  for (INT y = 0; y < rows; ++y) {
    const BYTE* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    BYTE* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (INT g = 0; g < groups; ++g, s += 4, d += 4) {
      const BYTE b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
      d[0] = b1, d[1] = b2, d[2] = b3, d[3] = b0;
    }
  }
}

// The inverse of Img_RotateLeft32, YVYU to UYVY: Y0 V Y1 U becomes U Y0 V Y1. It works in place
// for the same reason.
void Img_RotateRight32(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT widthPx, INT rows) {
  const INT groups = (2 * widthPx + 3) / 4;
  for (INT y = 0; y < rows; ++y) {
    const BYTE* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    BYTE* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (INT g = 0; g < groups; ++g, s += 4, d += 4) {
      const BYTE b0 = s[0], b1 = s[1], b2 = s[2], b3 = s[3];
      d[0] = b3, d[1] = b0, d[2] = b1, d[3] = b2;
    }
  }
}

// Builds the scaler's settings; members not set here stay zero.
IMG_SCALE_PARAM Img_ScaleParam(INT interpolation, double xFactor, bool interlaced, INT flags) {
  IMG_SCALE_PARAM p{};
  // Supersampling is kept only while the width shrinks or stays the same; a horizontal factor
  // above 1 falls back to Catmull-Rom. The vertical factor has no say.
  p.nType = (interpolation == eImgI_Super && xFactor > 1) ? eImgI_CatmullRom : interpolation;
  switch (p.nType) {
    case eImgI_Nearest: p.dblSigma = -1.0; break;
    case eImgI_Linear: p.dblSigma = 0.5; break;
    case eImgI_Cubic: p.dblSigma = 0.75; break;
    case eImgI_CubicBSpline: p.dblSigma = 0.8; break;
    case eImgI_CatmullRom: p.dblSigma = 0.85; break;
    case eImgI_CubicB05C03: p.dblSigma = 0.9; break;
    default: p.dblSigma = 1.0; break;
  }
  p.nScaleFlags = interlaced ? flags : flags | eVxISM_Progressive;
  return p;
}

// Brings both rectangles inside their pictures, changing them in place and keeping the two
// matched. A rectangle empty on entry gives E_INVALIDARG, while one that clipping leaves empty
// gives S_FALSE. S_FALSE is a success code, so callers must compare with S_OK before they touch
// pixels.
HRESULT Img_RectsClip(const IMG_PIC* picIn, const IMG_PIC* picOut, RECT* srcRect, RECT* dstRect, bool scaled) {
  if (!picIn || !picOut || !srcRect || !dstRect) return E_INVALIDARG;
  VX_ASSERT_TEXT_AT(kSource, picIn->nWidth > 0, "_pInputProps->nWidth > 0");
  VX_ASSERT_TEXT_AT(kSource, picIn->nRowWidth == 0 || picIn->nRowWidth >= picIn->nWidth,
                    "_pInputProps->nRowWidth == 0 || _pInputProps->nRowWidth >= _pInputProps->nWidth");
  VX_ASSERT_TEXT_AT(kSource, picIn->nHeight != 0, "_pInputProps->nHeight != 0");
  RECT& s = *srcRect;
  RECT& d = *dstRect;
  if (s.left >= s.right || s.top >= s.bottom || d.left >= d.right || d.top >= d.bottom) return E_INVALIDARG;
  // One YUV side is enough to hold both rectangles to even columns, so that no Cb, Cr pair is cut
  // in half. Edges round inward: columns 3 to 9 become 4 to 8.
  const bool yuv = !(IsRGBCode(picIn->fccType) && IsRGBCode(picOut->fccType));
  auto evenX = [&](RECT& r) {
    if (yuv) r.left = Even(r.left, true), r.right = Even(r.right, false);
  };
  evenX(s), evenX(d);
  double fx = 1, fy = 1;
  if (scaled) {
    // The rounding above can leave a one-pixel source with no width, hence the floor of 1 under
    // the division.
    fx = static_cast<double>(d.right - d.left) / std::max<LONG>(s.right - s.left, 1);
    fy = static_cast<double>(d.bottom - d.top) / std::max<LONG>(s.bottom - s.top, 1);
  } else {
    // Without scaling both rectangles take the smaller width and height, each keeping its own top
    // left corner.
    const LONG w = std::min(s.right - s.left, d.right - d.left), h = std::min(s.bottom - s.top, d.bottom - d.top);
    s.right = s.left + w, d.right = d.left + w;
    s.bottom = s.top + h, d.bottom = d.top + h;
  }
  // Cuts an edge of `a` to [0, limit) and moves the matching edge of `b` by the cut times `f`.
  auto clip = [](LONG& lo, LONG& hi, LONG limit, LONG& otherLo, LONG& otherHi, double f) {
    // The other edge must move before `lo` is reset, as the cut is computed from it. With a source
    // left of -10 and a factor of 2, the destination left moves right by 20 and the source left
    // becomes 0.
    if (lo < 0) otherLo += RoundHalfAway(-lo * f), lo = 0;
    if (hi > limit) otherHi -= RoundHalfAway((hi - limit) * f), hi = limit;
  };
  const LONG wi = picIn->nWidth, hi = std::abs(picIn->nHeight), wo = picOut->nWidth, ho = std::abs(picOut->nHeight);
  clip(s.left, s.right, wi, d.left, d.right, fx);
  clip(s.top, s.bottom, hi, d.top, d.bottom, fy);
  // Now the destination is cut and the source follows by the inverse factor: a destination right
  // of 700 in a picture 640 wide with a factor of 2 takes 30 off the source right. Cuts only move
  // edges inward, so the source stays within the limits set just before.
  clip(d.left, d.right, wo, s.left, s.right, 1 / fx);
  clip(d.top, d.bottom, ho, s.top, s.bottom, 1 / fy);
  // The cuts may have moved edges to odd columns, so the rounding is repeated; this too only
  // shrinks the rectangles.
  evenX(s), evenX(d);
  if (s.left >= s.right || s.top >= s.bottom || d.left >= d.right || d.top >= d.bottom) return S_FALSE;
  return S_OK;
}

// ---- Views: the rectangle of a picture, luma and Cb, Cr planes (or the packed or RGB rows) ----

struct CImageConverterM::View {
  // The code as in the picture record; it decides how many of the three planes below are filled.
  DWORD fcc = 0;
  INT w = 0, h = 0;        // the rectangle
  bool bottomUp = false;   // RGB stored bottom row first: planes[0] is the rectangle's lowest memory row
  INT rowWidth = 0;        // pixels a stored row of the whole picture
  BYTE* planes[3] = {};
  INT steps[3] = {};
  VxConvImage::Size sizes[3] = {};

  // Finds where the rectangle starts in each plane. Planar pictures come out as luma, Cb, Cr
  // whatever their order in memory, so the routes need not tell I420 from YV12; other codes fill
  // only plane 0.
  static View Of(const QV_VID_PTR* ptr, const IMG_PIC* pic, const RECT& r) {
    View v;
    v.fcc = pic->fccType;
    v.w = r.right - r.left, v.h = r.bottom - r.top;
    v.rowWidth = pic->nRowWidth ? pic->nRowWidth : pic->nWidth;
    const INT H = std::abs(pic->nHeight);
    BYTE* base = reinterpret_cast<BYTE*>(ptr->lpVideoPlanes[0]);
    const INT step = ptr->cbVideoRowBytes[0];
    if (IsPlanarCode(v.fcc)) {
      // Rows of luma to one row of chroma: 2 for 4:2:0, 1 for 4:2:2.
      const INT vd = Is420(v.fcc) ? 2 : 1;
      BYTE* p[3] = {base, reinterpret_cast<BYTE*>(ptr->lpVideoPlanes[1]), reinterpret_cast<BYTE*>(ptr->lpVideoPlanes[2])};
      INT st[3] = {step, ptr->cbVideoRowBytes[1], ptr->cbVideoRowBytes[2]};
      // If either chroma pointer is null, both are derived from the full picture height, not from
      // the rectangle. For I420 with 1920-byte rows and 1080 rows, the second plane starts at byte
      // 2,073,600 and the third 960 x 540 = 518,400 bytes after it.
      if (!p[1] || !p[2]) {  // chroma planes follow the luma plane
        st[1] = st[2] = step / 2;
        p[1] = base + static_cast<ptrdiff_t>(step) * H;
        p[2] = p[1] + static_cast<ptrdiff_t>(st[1]) * (H / vd);
      }
      // Index of each chroma plane in memory: 1 and 2 for I420, 2 and 1 for YV12.
      const INT cb = CrFirst(v.fcc) ? 2 : 1, cr = 3 - cb;
      v.planes[0] = p[0] + static_cast<ptrdiff_t>(r.top) * st[0] + r.left, v.steps[0] = st[0];
      // Halving `left` loses nothing, as Img_RectsClip has made it even for YUV pictures.
      v.planes[1] = p[cb] + static_cast<ptrdiff_t>(r.top / vd) * st[cb] + r.left / 2, v.steps[1] = st[cb];
      v.planes[2] = p[cr] + static_cast<ptrdiff_t>(r.top / vd) * st[cr] + r.left / 2, v.steps[2] = st[cr];
      v.sizes[0] = {v.w, v.h};
      v.sizes[1] = v.sizes[2] = {v.w / 2, v.h / vd};
      return v;
    }
    const INT bpp = IsPackedCode(v.fcc) ? 2 : RgbBytes(v.fcc);
    // The sign of the height gives the row order for colour RGB only; gray, packed and planar
    // pictures are read top row first whatever the sign.
    v.bottomUp = IsRGBCode(v.fcc) && v.fcc != kImgFccGray8 && pic->nHeight > 0;
    // In a bottom-up picture of 480 rows, the rectangle of rows 100 to 200 starts at memory row
    // 480 - 200 = 280, which holds picture row 199.
    const LONG firstRow = v.bottomUp ? H - r.bottom : r.top;
    v.planes[0] = base + static_cast<ptrdiff_t>(firstRow) * step + static_cast<ptrdiff_t>(r.left) * bpp;
    v.steps[0] = step;
    v.sizes[0] = {v.w, v.h};
    return v;
  }

  // The image-kernel record of the rectangle (sign of the height from the storage order).
  IMG_PIC Pic() const { return IMG_PIC{fcc, w, bottomUp ? h : -h, rowWidth}; }

  // The public pair of the rectangle for the colour-converting copy.
  void Records(VX_VID_PROPS* props, QV_VID_PTR* ptr) const {
    *props = VX_VID_PROPS{};
    props->eVideoFormat = eVxVF_Custom;
    props->fccType = static_cast<eQvCC>(fcc);
    props->nWidth = w;
    // Only colour RGB stored top row first gets a negative height; gray and YUV are described with
    // a positive one.
    props->nHeight = IsRGBCode(fcc) && !bottomUp && fcc != kImgFccGray8 ? -h : h;
    // The stride stays that of the whole picture, although the width is the rectangle's, so the
    // copy steps over the pixels beside it.
    props->nRowBytes = steps[0];
    props->eInterlace = eVxI_Progressive;
    *ptr = QV_VID_PTR{};
    const INT count = IsPlanarCode(fcc) ? 3 : 1;
    for (INT i = 0; i < count; ++i) {
      // Reverses the ordering done in Of: for YV12, Cb sits in planes[1] and goes back to slot 2.
      const INT at = (i > 0 && CrFirst(fcc)) ? 3 - i : i;  // memory order of the chroma planes
      ptr->lpVideoPlanes[at] = reinterpret_cast<LONGLONG>(planes[i]);
      ptr->cbVideoRowBytes[at] = steps[i];
      ptr->szVideoPlanes[at] = {sizes[i].cx, sizes[i].cy};
    }
  }
};

// ---- CImageConverterM ----

CImageConverterM::CImageConverterM() { InitializeCriticalSection(&m_cs); }

// Close enters the critical section, so it has to run before the section is deleted.
CImageConverterM::~CImageConverterM() {
  Close();
  DeleteCriticalSection(&m_cs);
}

// Waits for a running conversion, then releases the scalers and the scratch memory.
void CImageConverterM::Close() {
  EnterCriticalSection(&m_cs);
  for (CBasicScaler& s : m_scalers) s.Close();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  for (std::vector<BYTE>& b : m_buffers) std::vector<BYTE>().swap(b);
  LeaveCriticalSection(&m_cs);
}

// Returns scratch memory aligned to 16 bytes. A block grows on demand and shrinks only in Close,
// and growing it may move it, so a pointer is good only until the next request for the same index.
// The 16 spare bytes leave room for the shift: data at an address ending in 8 moves up by 8, and
// the outer remainder turns a shift of 16 into 0 for data already aligned.
BYTE* CImageConverterM::Buffer(INT index, size_t bytes) {
  VX_ASSERT_TEXT_AT(kSource, index < 3, "_nBuffer < (3)");
  std::vector<BYTE>& b = m_buffers[index % 3];
  if (b.size() < bytes + 16) b.resize(bytes + 16);
  return b.data() + ((16 - reinterpret_cast<uintptr_t>(b.data()) % 16) % 16);
}

// Converts without scaling. A null rectangle means the whole picture, and rectangles of different
// sizes are cut to their common size.
HRESULT CImageConverterM::CopyConvert(const QV_VID_PTR* input, const QV_VID_PTR* output, const IMG_PIC* picIn,
                                      const IMG_PIC* picOut, const RECT* srcRect, const RECT* dstRect) {
  if (!picIn || !picOut || !Img_VidPtrValid(input) || !Img_VidPtrValid(output)) return E_INVALIDARG;
  RECT s = srcRect ? *srcRect : RECT{0, 0, picIn->nWidth, std::abs(picIn->nHeight)};
  RECT d = dstRect ? *dstRect : RECT{0, 0, picOut->nWidth, std::abs(picOut->nHeight)};
  const HRESULT hr = Img_RectsClip(picIn, picOut, &s, &d, false);
  // Also hands S_FALSE back to the caller: nothing is left to copy and the output stays untouched.
  if (hr != S_OK) return hr;
  EnterCriticalSection(&m_cs);
  const HRESULT result = CopyConvertLocked(input, output, picIn, picOut, s, d);
  LeaveCriticalSection(&m_cs);
  return result;
}

// Expects rectangles already clipped to the same size; Convert comes here holding m_cs.
HRESULT CImageConverterM::CopyConvertLocked(const QV_VID_PTR* input, const QV_VID_PTR* output, const IMG_PIC* picIn,
                                            const IMG_PIC* picOut, const RECT& src, const RECT& dst) {
  const View in = View::Of(input, picIn, src), out = View::Of(output, picOut, dst);
  VX_ASSERT_TEXT_AT(kSource, in.w == out.w && in.h == out.h, "rcSrc.Width() == rcDst.Width() && rcSrc.Height() == rcDst.Height()");
  VX_VID_PROPS propsIn, propsOut;
  QV_VID_PTR ptrIn, ptrOut;
  in.Records(&propsIn, &ptrIn);
  out.Records(&propsOut, &ptrOut);
  // HDYC on either side selects colour space 1, the BT.709 one; everything else uses 0.
  const INT colourSpace = (in.fcc == kHDYC || out.fcc == kHDYC) ? 1 : 0;
  return VxConverter::CopyFrameCC_VidPtr(&ptrIn, &ptrOut, &propsIn, &propsOut, colourSpace, 1);
}

// Null rectangles stand for whole pictures. The interpolation type counts only when the scaler
// runs, not for a 1:1 copy.
HRESULT CImageConverterM::Convert(const QV_VID_PTR* input, const QV_VID_PTR* output, const IMG_PIC* picIn,
                                  const IMG_PIC* picOut, bool interlaced, const RECT* srcRect, const RECT* dstRect,
                                  INT interpolation, INT flags) {
  VX_ASSERT_TEXT_AT(kSource, picIn && picOut, "_pPicInput && _pPicOutput");
  if (!picIn || !picOut) return E_INVALIDARG;
  VX_ASSERT_TEXT_AT(kSource, Img_VidPtrValid(input) && Img_VidPtrValid(output),
                    "Img_VidPtrValid(_pInput) && Img_VidPtrValid(_pOutput)");
  if (!Img_VidPtrValid(input) || !Img_VidPtrValid(output)) return E_INVALIDARG;
  if (!Img_PicFormatCheck(picIn) || !Img_PicFormatCheck(picOut)) return E_INVALIDARG;
  RECT s = srcRect ? *srcRect : RECT{0, 0, picIn->nWidth, std::abs(picIn->nHeight)};
  RECT d = dstRect ? *dstRect : RECT{0, 0, picOut->nWidth, std::abs(picOut->nHeight)};
  HRESULT hr = Img_RectsClip(picIn, picOut, &s, &d, true);
  if (hr != S_OK) return hr;
  // The factors are taken again from the clipped rectangles, as rounding to even columns may have
  // changed the ratio. S_OK from the clipping means neither divisor is zero.
  const double x = static_cast<double>(d.right - d.left) / (s.right - s.left);
  const double y = static_cast<double>(d.bottom - d.top) / (s.bottom - s.top);

  EnterCriticalSection(&m_cs);
  // Comparing exactly is sound here: equal whole numbers divide to exactly 1. Any flag sends even
  // a 1:1 picture through the scaler.
  if (x == 1 && y == 1 && flags == 0) {
    hr = CopyConvertLocked(input, output, picIn, picOut, s, d);
  } else {
    const IMG_SCALE_PARAM param = Img_ScaleParam(interpolation, x, interlaced, flags);
    const View in = View::Of(input, picIn, s), out = View::Of(output, picOut, d);
    const DWORD fi = picIn->fccType, fo = picOut->fccType;
    const bool yuvIn = IsPlanarCode(fi) || IsPackedCode(fi), yuvOut = IsPlanarCode(fo) || IsPackedCode(fo);
    // The order of the tests matters. RGB output comes first and takes RGB and YUV sources alike;
    // packed pairs of equal width must be caught before the general YUV case, which would also
    // accept them but split and join planes needlessly.
    if (IsRGBCode(fo))
      hr = ScaleRGB(in, out, input, picIn, s, param, interlaced);
    else if (yuvIn && yuvOut && IsPackedCode(fi) && IsPackedCode(fo) && in.w == out.w)
      hr = ScalePackedRows(in, out, param);
    else if (yuvIn && yuvOut)  // a planar side, or packed pictures of another width: through planes
      hr = ScaleYUV(in, out, param, interlaced);
    else if (IsRGBCode(fi) && yuvOut)
      hr = ScaleFromRGB(in, out, param, interlaced);
    else
      hr = E_INVALIDARG;
  }
  LeaveCriticalSection(&m_cs);
  return hr;
}

// Describes a picture in scratch block 2 and converts `in` into it. The block is shared, so only
// one such picture can be in use at a time. `work` must be a different object from `in`, which is
// read again after `work` is filled. Only plane 0 is set, so `fcc` has to be a packed or RGB code.
HRESULT CImageConverterM::ConvertAtSourceSize(const View& in, DWORD fcc, bool bottomUp, INT w, INT step,
                                              INT colourSpace, View* work) {
  work->fcc = fcc, work->w = w, work->h = in.h, work->rowWidth = w, work->bottomUp = bottomUp;
  work->planes[0] = Buffer(2, static_cast<size_t>(step) * in.h);
  work->steps[0] = step;
  work->sizes[0] = {w, in.h};
  VX_VID_PROPS propsIn, propsOut;
  QV_VID_PTR ptrIn, ptrOut;
  in.Records(&propsIn, &ptrIn);
  work->Records(&propsOut, &ptrOut);
  return VxConverter::CopyFrameCC_VidPtr(&ptrIn, &ptrOut, &propsIn, &propsOut, colourSpace, 1);
}

HRESULT CImageConverterM::ScaleRGB(const View& in, const View& out, const QV_VID_PTR* input, const IMG_PIC* picIn,
                                   const RECT& src, const IMG_SCALE_PARAM& param, bool interlaced) {
  View from = in;
  if (in.fcc != out.fcc || in.bottomUp != out.bottomUp) {
    // Converted first, at the source size, into a picture of the output's code and row order: the
    // scaler keeps the rows in the order they lie in memory.
    const INT step = (in.w * RgbBytes(out.fcc) + 3) & ~3;
    // Rows are padded to 4 bytes: 101 pixels of RGB24 take 303 bytes and are stored in 304. `from`
    // is a separate copy, so filling it leaves `in` intact.
    const HRESULT hr = ConvertAtSourceSize(in, out.fcc, out.bottomUp, in.w, step, in.fcc == kHDYC ? 1 : 0, &from);
    if (FAILED(hr)) return hr;
  }
  // Both records now have the same code and the same sign of the height.
  const IMG_PIC a = from.Pic(), b = out.Pic();
  return m_scalers[0].SEH_Resize_n_Sharp(from.planes[0], out.planes[0], &a, &b, interlaced, &param);
}

HRESULT CImageConverterM::ScaleFromRGB(const View& in, const View& out, const IMG_SCALE_PARAM& param, bool interlaced) {
  // Converted first, at the source size, into packed 4:2:2 (BT.709 for an HDYC output): rows keep
  // their lines, so both fields stay apart; the 4:2:2 picture is then scaled as any other.
  const INT w = in.w & ~1;
  // A single column rounds down to no width and is refused.
  if (w <= 0 || in.h <= 0) return E_INVALIDARG;
  const DWORD fcc = out.fcc == kHDYC ? kHDYC : kUYVY;
  View work;
  const HRESULT hr = ConvertAtSourceSize(in, fcc, false, w, (w * 2 + 15) & ~15, fcc == kHDYC ? 1 : 0, &work);
  if (FAILED(hr)) return hr;
  // With the width unchanged only the row count differs, so the packed rows can be resized without
  // splitting them.
  if (IsPackedCode(out.fcc) && out.w == w) return ScalePackedRows(work, out, param);
  return ScaleYUV(work, out, param, interlaced);
}

namespace {

// Packed 4:2:2 rows into three planes and back; YVYU is YUY2 with the chroma planes exchanged.
HRESULT Split422(DWORD fcc, const BYTE* src, INT step, BYTE* const planes[3], const INT steps[3], INT w, INT h) {
  // YVYU holds Cr where YUY2 holds Cb. Exchanging the two chroma pointers and their strides lets
  // the YUY2 routine put each in its proper plane.
  const bool swap = fcc == kYVYU;
  Ipp8u* dst[3] = {planes[0], planes[swap ? 2 : 1], planes[swap ? 1 : 2]};
  int dstStep[3] = {steps[0], steps[swap ? 2 : 1], steps[swap ? 1 : 2]};
  const IppiSize roi{w, h};
  // UYVY and HDYC have the same byte order and differ only in colour matrix, which plays no part
  // in a split.
  if (fcc == kUYVY || fcc == kHDYC) return IppResult(ippiCbYCr422ToYCbCr422_8u_C2P3R(src, step, dst, dstStep, roi));
  return IppResult(ippiYCbCr422_8u_C2P3R(src, step, dst, dstStep, roi));
}

// The inverse of Split422, with the same exchange of chroma planes for YVYU.
HRESULT Join422(DWORD fcc, BYTE* const planes[3], const INT steps[3], BYTE* dst, INT step, INT w, INT h) {
  const bool swap = fcc == kYVYU;
  const Ipp8u* src[3] = {planes[0], planes[swap ? 2 : 1], planes[swap ? 1 : 2]};
  int srcStep[3] = {steps[0], steps[swap ? 2 : 1], steps[swap ? 1 : 2]};
  const IppiSize roi{w, h};
  if (fcc == kUYVY || fcc == kHDYC) return IppResult(ippiYCbCr422ToCbYCr422_8u_P3C2R(src, srcStep, dst, step, roi));
  return IppResult(ippiYCbCr422_8u_P3C2R(src, srcStep, dst, step, roi));
}

// Three 4:2:2 planes of w x h in one buffer, rows rounded up to 16 bytes.
void Planes422(BYTE* buffer, INT w, INT h, BYTE* planes[3], INT steps[3], VxConvImage::Size sizes[3]) {
  // For 100 x 10 the strides are 112 and 64, so the chroma planes start at bytes 1120 and 1760 and
  // the whole takes 2400 bytes.
  steps[0] = (w + 15) & ~15;
  steps[1] = steps[2] = (w / 2 + 15) & ~15;
  planes[0] = buffer;
  planes[1] = planes[0] + static_cast<ptrdiff_t>(steps[0]) * h;
  planes[2] = planes[1] + static_cast<ptrdiff_t>(steps[1]) * h;
  sizes[0] = {w, h};
  sizes[1] = sizes[2] = {w / 2, h};
}
// Has to round exactly as Planes422 does, or the last plane would run past the block: 112 x 10 + 2
// x 64 x 10 = 2400 in the same example.
size_t Planes422Bytes(INT w, INT h) {
  return static_cast<size_t>((w + 15) & ~15) * h + 2 * static_cast<size_t>((w / 2 + 15) & ~15) * h;
}

}  // namespace

// Scales plane by plane. Planar pictures are read and written where they lie; packed ones pass
// through scratch block 0 on the way in and block 1 on the way out, two blocks because both are in
// use during the scaling.
HRESULT CImageConverterM::ScaleYUV(const View& in, const View& out, const IMG_SCALE_PARAM& param, bool interlaced) {
  BYTE* src[3];
  INT srcStep[3];
  VxConvImage::Size srcSize[3];
  if (IsPlanarCode(in.fcc)) {
    std::copy_n(in.planes, 3, src), std::copy_n(in.steps, 3, srcStep), std::copy_n(in.sizes, 3, srcSize);
  } else {
    Planes422(Buffer(0, Planes422Bytes(in.w, in.h)), in.w, in.h, src, srcStep, srcSize);
    const HRESULT hr = Split422(in.fcc, in.planes[0], in.steps[0], src, srcStep, in.w, in.h);
    if (FAILED(hr)) return hr;
  }
  BYTE* dst[3];
  INT dstStep[3];
  VxConvImage::Size dstSize[3];
  // Each plane has its own source and target size, so the change of chroma format happens in the
  // scaling itself: from UYVY 1920 x 1080 to I420 1280 x 720, chroma goes from 960 x 1080 to 640 x
  // 360.
  const bool packedOut = !IsPlanarCode(out.fcc);
  if (packedOut)
    Planes422(Buffer(1, Planes422Bytes(out.w, out.h)), out.w, out.h, dst, dstStep, dstSize);
  else
    std::copy_n(out.planes, 3, dst), std::copy_n(out.steps, 3, dstStep), std::copy_n(out.sizes, 3, dstSize);
  const HRESULT hr = m_bParallel ? ScalePlanesMT(src, dst, srcSize, dstSize, srcStep, dstStep, interlaced, param)
                                 : ScalePlanes(src, dst, srcSize, dstSize, srcStep, dstStep, interlaced, param);
  if (FAILED(hr) || !packedOut) return hr;
  return Join422(out.fcc, dst, dstStep, out.planes[0], out.steps[0], out.w, out.h);
}

// Needs equal widths. Each row is handled as a plain run of 2 bytes a pixel and only the number of
// rows changes, so the byte order does not matter to the resize and is changed afterwards if the
// codes differ.
HRESULT CImageConverterM::ScalePackedRows(const View& in, const View& out, const IMG_SCALE_PARAM& param) {
  // HDYC is laid out as UYVY, so the pair counts as one code and needs no reordering.
  const DWORD fi = in.fcc == kHDYC ? kUYVY : in.fcc, fo = out.fcc == kHDYC ? kUYVY : out.fcc;
  VX_ASSERT_TEXT_AT(kSource, fi == kUYVY || fi == kYUY2 || fi == kYVYU,
                    "picInput.fccType == FOURCC_UYVY || picInput.fccType == FOURCC_YUY2 || picInput.fccType == FOURCC_YVYU");
  VX_ASSERT_TEXT_AT(kSource, fo == kUYVY || fo == kYUY2 || fo == kYVYU,
                    "picOutput.fccType == FOURCC_UYVY || picOutput.fccType == FOURCC_YUY2 || picOutput.fccType == FOURCC_YVYU");
  const INT bytes = out.w * 2;
  BYTE* rows = out.planes[0];
  INT step = out.steps[0];
  // With the same byte order the resize writes straight to the output; otherwise it writes to
  // scratch rows that are reordered below.
  if (fi != fo) step = (bytes + 15) & ~15, rows = Buffer(0, static_cast<size_t>(step) * out.h);
  HRESULT hr = m_scalers[0].InterlaceScaler().Resize(in.planes[0], rows, in.h, out.h, bytes, in.steps[0], step,
                                                     param.dblSigma, param.nScaleFlags);
  if (FAILED(hr) || fi == fo) return hr;
  const IppiSize roi{out.w, out.h};
  BYTE* o = out.planes[0];
  const INT os = out.steps[0];
  if (fi == kUYVY && fo == kYVYU) return Img_RotateLeft32(rows, step, o, os, out.w, out.h), S_OK;
  if (fi == kYVYU && fo == kUYVY) return Img_RotateRight32(rows, step, o, os, out.w, out.h), S_OK;
  if (fi == kUYVY && fo == kYUY2) return IppResult(ippiCbYCr422ToYCbCr422_8u_C2R(rows, step, o, os, roi));
  if (fi == kYUY2 && fo == kUYVY) return IppResult(ippiYCbCr422ToCbYCr422_8u_C2R(rows, step, o, os, roi));
  // Y0 U Y1 V becomes U Y0 V Y1 in the output, then the rotation makes it Y0 V Y1 U in place.
  if (fi == kYUY2) {  // to YVYU through UYVY
    hr = IppResult(ippiYCbCr422ToCbYCr422_8u_C2R(rows, step, o, os, roi));
    if (SUCCEEDED(hr)) Img_RotateLeft32(o, os, o, os, out.w, out.h);
    return hr;
  }
  // Rotating in place is allowed because `rows` is scratch memory here, the codes being different.
  // Y0 V Y1 U becomes U Y0 V Y1, then Y0 U Y1 V in the output.
  Img_RotateRight32(rows, step, rows, step, out.w, out.h);  // YVYU to YUY2 through UYVY
  return IppResult(ippiCbYCr422ToYCbCr422_8u_C2R(rows, step, o, os, roi));
}

// Scales the planes one after another, each with its own scaler, and stops at the first failure,
// leaving later planes unwritten.
HRESULT CImageConverterM::ScalePlanes(BYTE* const src[3], BYTE* const dst[3], const VxConvImage::Size srcSize[3],
                                      const VxConvImage::Size dstSize[3], const INT srcStep[3], const INT dstStep[3],
                                      bool interlaced, const IMG_SCALE_PARAM& param) {
  IMG_SCALE_PARAM chroma = param;
  // Chroma planes are half as wide as luma, so they get half the sigma, and no sharpening.
  chroma.dblSigma = param.dblSigma / 2, chroma.nSharp = 0;
  for (INT i = 0; i < 3; ++i) {
    // The scalers outlive the call and ScalePlanesMT may have switched this on, so it is cleared
    // each time.
    m_scalers[i].ParallelSet(false);
    const HRESULT hr = m_scalers[i].ResizePlane(src[i], dst[i], srcSize[i], srcStep[i], dstSize[i], dstStep[i],
                                                interlaced, i == 0 ? &param : &chroma);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Part 0 scales the luma plane with scaler 0, part 1 both chroma planes with scaler 1.
struct CImageConverterM::PlanesJob {
  // The pointers refer to the arrays of the ScalePlanesMT caller and are not copied, so a job may
  // not outlive that call.
  CBasicScaler* scaler;
  // Both ends are included: 1 and 2 for the chroma part.
  INT first, last;
  BYTE* const* src;
  BYTE* const* dst;
  const VxConvImage::Size* srcSize;
  const VxConvImage::Size* dstSize;
  const INT* srcStep;
  const INT* dstStep;
  bool interlaced;
  IMG_SCALE_PARAM param;
  // Written only by the job's own part and read once both parts are done.
  HRESULT result;

  void Run();
};

// Runs its planes in turn, as they share one scaler, and keeps the first failure.
void CImageConverterM::PlanesJob::Run() {
  result = S_OK;
  for (INT i = first; i <= last && SUCCEEDED(result); ++i)
    result = scaler->ResizePlane(src[i], dst[i], srcSize[i], srcStep[i], dstSize[i], dstStep[i], interlaced, &param);
}

// Does the work of ScalePlanes in two parts that run side by side. Each part has a scaler of its
// own, so they share no scaler state and write to different planes.
HRESULT CImageConverterM::ScalePlanesMT(BYTE* const src[3], BYTE* const dst[3], const VxConvImage::Size srcSize[3],
                                        const VxConvImage::Size dstSize[3], const INT srcStep[3],
                                        const INT dstStep[3], bool interlaced, const IMG_SCALE_PARAM& param) {
  IMG_SCALE_PARAM chroma = param;
  chroma.dblSigma = param.dblSigma / 2, chroma.nSharp = 0;
  // Set for each scaler from its own plane, with an even number of rows required on both sides. A
  // 4:2:0 picture of 270 rows has 135 chroma rows, so scaler 1 gets false while scaler 0 may get
  // true. Plane 2 is the same size as plane 1 and needs no test.
  for (INT i = 0; i < 2; ++i)
    m_scalers[i].ParallelSet(srcSize[i].cy % 2 == 0 && dstSize[i].cy % 2 == 0);
  PlanesJob jobs[2] = {
      {&m_scalers[0], 0, 0, src, dst, srcSize, dstSize, srcStep, dstStep, interlaced, param, S_OK},
      {&m_scalers[1], 1, 2, src, dst, srcSize, dstSize, srcStep, dstStep, interlaced, chroma, S_OK},
  };
  // The results are read right after this call, so it must return only when both parts have
  // finished. If both fail, the luma error is the one returned.
  corvane::win::BandsRun(2, [&jobs](int part) { jobs[part].Run(); });
  for (const PlanesJob& job : jobs)
    if (FAILED(job.result)) return job.result;
  return S_OK;
}
