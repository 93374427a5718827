/*
 * Resizes a picture in up to three steps: a vertical pass through m_scaler, a horizontal pass
 * through the CImgResizer pair, then a small sharpening or softening kernel. The current picture,
 * its data pointer and its row step are handed from step to step; intermediate results sit in work
 * memory that lives for one call, and the last step writes to the caller's buffer. ResizePlane
 * presents a single plane as a gray picture and enters through the wrapper that turns exceptions
 * into a result code. The scaler and resizers are members set up anew by the passes, so one object
 * must not run two calls at once.
 */
#include <ipp.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Base/VxVideoFormat.h"
#include "Video/ImageConverterM.h"
#include "Video/ImgResizer.h"
#include "win/bands.h"

namespace {

constexpr const char* kSource = "Include\\Video\\ImageConverterM";
constexpr HRESULT kExceptionResult = static_cast<HRESULT>(0x80070428);

INT BytesPerPixel(DWORD fcc) { return FourCCBitsPerPixel(fcc) / 8; }

// RGB pictures of positive height are stored bottom row first; the 8-bit single-channel code never is.
bool BottomUp(const IMG_PIC& pic) { return pic.fccType != kImgFccGray8 && FourCCIsRGB(pic.fccType) && pic.nHeight > 0; }

// IPP reports warnings as positive values, which would pass a FAILED test. They are moved into the
// 0x8007xxxx range, so status 1 becomes 0x80070001 and counts as a failure; zero stays S_OK and
// negative errors keep their value.
HRESULT StatusToHResult(IppStatus status) {
  if (status > 0) return static_cast<HRESULT>(0x80070000u | (static_cast<DWORD>(status) & 0xFFFFu));
  return static_cast<HRESULT>(status);
}

// Work memory of one call, 16-byte aligned.
struct WorkBuffer {
  std::vector<BYTE> bytes;
  // The 16 spare bytes leave room to move the start up by 0 to 15: an address ending in 8 is
  // advanced by 8. A further call may reallocate, which invalidates the pointer returned before.
  BYTE* Get(size_t size) {
    bytes.resize(size + 16);
    return bytes.data() + ((16 - reinterpret_cast<uintptr_t>(bytes.data()) % 16) % 16);
  }
};

}  // namespace

// nRowWidth, when set, replaces the visible width and is counted in pixels. Packed rows are
// rounded up to 4 bytes, so 5 pixels at 24 bits take 16 bytes rather than 15. Planar formats yield
// the row of the first plane, without padding.
INT Img_RowBytes(const IMG_PIC* pic) {
  if (!pic) return 0;
  const INT w = pic->nRowWidth ? pic->nRowWidth : pic->nWidth;
  const DWORD fcc = pic->fccType;
  // Whole groups of 48 pixels at 128 bytes each: a width of 1280 needs 27 groups, or 3456 bytes.
  if (fcc == static_cast<DWORD>(eQvCC_v210)) return (w + 47) / 48 * 128;
  if (fcc == static_cast<DWORD>(eQvCC_r210)) return (w + 63) / 64 * 256;
  if (FourCCIsPlanarYUV(fcc, true) || fcc == kImgFccGray8) return w;
  return (w * FourCCBitsPerPixel(fcc) / 8 + 3) & ~3;
}

INT Img_PicSize(const IMG_PIC* pic) {
  if (!pic) return 0;
  const INT h = std::abs(pic->nHeight);
  const DWORD fcc = pic->fccType;
  if (fcc != static_cast<DWORD>(eQvCC_v210) && fcc != static_cast<DWORD>(eQvCC_r210) &&
      (FourCCIsPlanarYUV(fcc, true) || fcc == kImgFccGray8)) {
    const INT w = pic->nRowWidth ? pic->nRowWidth : pic->nWidth;
    // The 64-bit product keeps the bit count from overflowing before the division: 16384 x 16384
    // at 12 bits is 3221225472 bits, beyond a 32-bit INT, yet only 402653184 bytes.
    return static_cast<INT>(static_cast<LONGLONG>(h) * w * FourCCBitsPerPixel(fcc) / 8);
  }
  return h * Img_RowBytes(pic);
}

// Positive values sharpen and negative ones soften. The divisor equals the sum of the weights, so
// flat areas keep their value, and the clamp keeps it above zero: at 50 the centre is 10 and the
// divisor 10 - 8 = 2; at -50 the centre is 2 and the divisor 2 + 12 = 14.
IMG_SHARP_KERNEL Img_SharpKernel(INT sharp, bool rowOnly) {
  const INT s = std::clamp(sharp, -50, 50);
  IMG_SHARP_KERNEL k{};
  if (s >= 0) {
    std::fill_n(k.k, 9, static_cast<SHORT>(-1));
    k.k[4] = static_cast<SHORT>(60 - s);
    k.divisor = 52 - s;
  } else {
    const SHORT rows[9] = {1, 2, 1, 2, static_cast<SHORT>(52 + s), 2, 1, 2, 1};
    std::copy_n(rows, 9, k.k);
    k.divisor = 64 + s;
  }
  k.rows = 3;
  if (rowOnly) {
    // The middle row alone: its divisor is the sum of that row.
    std::copy_n(k.k + 3, 3, k.k);
    // Must follow the copy, since it clears the middle row that was just moved to the front.
    std::fill_n(k.k + 3, 6, static_cast<SHORT>(0));
    k.rows = 1;
    k.divisor = s >= 0 ? 58 - s : 56 + s;
  }
  return k;
}

// One field of a split horizontal pass.
struct CBasicScaler::FieldJob {
  const CImgResizer* resizer;
  const BYTE* src;
  INT srcStep;
  BYTE* dst;
  INT dstStep;
  IppStatus status;

  // The status is kept in the job because the caller reads it only after both fields have run.
  void Run() { status = resizer->Run(src, srcStep, dst, dstStep); }
};

CBasicScaler::CBasicScaler() {
  m_resizers[0] = std::make_unique<CImgResizer>();
  m_resizers[1] = std::make_unique<CImgResizer>();
}

CBasicScaler::~CBasicScaler() { Close(); }

// The resizers are replaced rather than just released, because Horizontal dereferences both
// pointers without a check; the object therefore stays usable after this call.
void CBasicScaler::Close() {
  m_scaler.Reset();
  m_resizers[0] = std::make_unique<CImgResizer>();
  m_resizers[1] = std::make_unique<CImgResizer>();
}

HRESULT CBasicScaler::Horizontal(const BYTE* src, INT srcStep, VxConvImage::Size srcSize, BYTE* dst, INT dstStep, VxConvImage::Size dstSize,
                                 INT type, INT channels, bool fieldSplit) {
  // Both heights must be even so that the two fields have equal row counts; the last test excludes
  // a height of zero, which is also even.
  const bool split = (m_bParallel || fieldSplit) && srcSize.cy % 2 == 0 && dstSize.cy % 2 == 0 && srcSize.cy >= 2;
  if (!split) {
    const IppStatus st = m_resizers[0]->Setup({srcSize.cx, srcSize.cy}, {dstSize.cx, dstSize.cy}, type, channels);
    return StatusToHResult(st != ippStsNoErr ? st : m_resizers[0]->Run(src, srcStep, dst, dstStep));
  }
  // Even rows and odd rows, each a picture of half the height with doubled steps.
  FieldJob jobs[2];
  // Both resizers are set up before either runs, so a setup error returns with nothing written.
  // With 1080 rows, job 0 takes rows 0, 2, 4 and so on, job 1 starts one row lower, and each
  // handles 540 rows. They write to disjoint rows and use separate resizers, which lets them run
  // in parallel.
  for (INT f = 0; f < 2; ++f) {
    const IppStatus st = m_resizers[f]->Setup({srcSize.cx, srcSize.cy / 2}, {dstSize.cx, dstSize.cy / 2}, type,
                                              channels);
    if (st != ippStsNoErr) return StatusToHResult(st);
    jobs[f] = {m_resizers[f].get(), src + static_cast<ptrdiff_t>(f) * srcStep, 2 * srcStep,
               dst + static_cast<ptrdiff_t>(f) * dstStep, 2 * dstStep, ippStsNoErr};
  }
  if (m_bParallel)
    corvane::win::BandsRun(2, [&jobs](int f) { jobs[f].Run(); });
  else
    jobs[0].Run(), jobs[1].Run();
  for (const FieldJob& job : jobs)
    if (job.status != ippStsNoErr) return StatusToHResult(job.status);
  return S_OK;
}

namespace {

// Filters the region without the first and last column of `rows` rows (each `step` apart) with the
// kernel; the rows above and below a 3x3 kernel's rows are `tapStep` away. Division rounds toward
// zero; results are limited to 0..255.
void SharpenRows(const BYTE* src, INT srcStep, BYTE* dst, INT dstStep, INT widthPx, INT bpp, INT rows,
                 INT tapStep, const IMG_SHARP_KERNEL& k) {
  for (INT y = 0; y < rows; ++y) {
    const BYTE* row = src + static_cast<ptrdiff_t>(y) * srcStep;
    BYTE* out = dst + static_cast<ptrdiff_t>(y) * dstStep;
    // Works on bytes, with neighbours bpp apart so that each channel is filtered against itself:
    // at 3 bytes per pixel and width 4, i runs from 3 to 8. Widths below 3 give no iterations.
    // Source and destination must be different buffers, as a written byte would otherwise be read
    // again as the next pixel's left neighbour.
    for (INT i = bpp; i < (widthPx - 1) * bpp; ++i) {
      INT sum = 0;
      for (INT r = 0; r < k.rows; ++r) {
        const BYTE* line = row + (k.rows == 3 ? static_cast<ptrdiff_t>(r - 1) * tapStep : 0);
        sum += k.k[3 * r] * line[i - bpp] + k.k[3 * r + 1] * line[i] + k.k[3 * r + 2] * line[i + bpp];
      }
      out[i] = static_cast<BYTE>(std::clamp(sum / k.divisor, 0, 255));
    }
  }
}

}  // namespace

// Both pictures must share one RGB format. The vertical pass comes first, so the horizontal pass
// already works at the output height; sharpening is last and sees final pixels. A null param means
// default settings.
HRESULT CBasicScaler::Resize_n_Sharp(const BYTE* src, BYTE* dst, const IMG_PIC* picIn, const IMG_PIC* picOut,
                                     bool interlaced, const IMG_SCALE_PARAM* param) {
  if (!src || !dst || !picIn || !picOut) return E_POINTER;
  if (picIn->fccType != picOut->fccType || !FourCCIsRGB(picIn->fccType)) return E_INVALIDARG;
  const IMG_SCALE_PARAM p = param ? *param : IMG_SCALE_PARAM{};
  const INT sharp = std::clamp<INT>(p.nSharp, -50, 50);
  INT flags = p.nScaleFlags;
  if (!interlaced) flags |= eVxISM_Progressive;
  const INT bpp = BytesPerPixel(picIn->fccType);
  const INT hIn = std::abs(picIn->nHeight), hOut = std::abs(picOut->nHeight);

  IMG_PIC cur = *picIn;
  const BYTE* curData = src;
  INT curStep = Img_RowBytes(picIn);
  const INT outStep = Img_RowBytes(picOut);
  WorkBuffer work[2];
  bool vertical = false;

  // Any flag forces this pass even at equal heights. It is skipped only for interlaced pictures of
  // unchanged height with no flags set, and that is the one case in which the 3x3 kernel is used
  // later.
  if (!(hIn == hOut && flags == 0)) {
    IMG_PIC mid{picIn->fccType, picIn->nWidth, picOut->nHeight, 0};
    // With no width change and no sharpening to follow, the vertical pass can write straight to
    // the output, using the output's row step.
    const bool direct = picIn->nWidth == picOut->nWidth && sharp == 0;
    BYTE* midData = direct ? dst : work[0].Get(static_cast<size_t>(Img_PicSize(&mid)));
    const INT midStep = direct ? outStep : Img_RowBytes(&mid);
    if (direct) mid.nRowWidth = picOut->nRowWidth;
    const INT sign = BottomUp(*picIn) ? -1 : 1;
    // Both heights carry the input's sign, so the row order in memory is kept. The width is passed
    // in bytes, since a vertical filter treats each byte column independently.
    const HRESULT hr = m_scaler.Resize(curData, midData, sign * hIn, sign * hOut, picIn->nWidth * bpp, curStep,
                                       midStep, p.dblSigma, flags);
    if (FAILED(hr)) return hr;
    cur = mid, curData = midData, curStep = midStep;
    vertical = true;
  }

  if (cur.nWidth != picOut->nWidth) {
    VX_ASSERT_TEXT_AT(kSource, bpp == 1 || bpp == 3 || bpp == 4,
                      "nBytesPerPixel == 1 || nBytesPerPixel == 3 || nBytesPerPixel == 4");
    if (bpp != 1 && bpp != 3 && bpp != 4) return E_INVALIDARG;
    // Without sharpening this is the last step and goes to dst with the caller's row width.
    // Otherwise it goes to the second work buffer, because the first may still hold the source of
    // this pass.
    IMG_PIC next{picOut->fccType, picOut->nWidth, picOut->nHeight, sharp == 0 ? picOut->nRowWidth : 0};
    BYTE* nextData = sharp == 0 ? dst : work[1].Get(static_cast<size_t>(Img_PicSize(&next)));
    const INT nextStep = sharp == 0 ? outStep : Img_RowBytes(&next);
    const INT h = std::abs(cur.nHeight);
    const bool fieldSplit = interlaced && p.nType > 4 && p.nType != eImgI_CatmullRom && hIn % 2 == 0 && hOut % 2 == 0;
    const HRESULT hr = Horizontal(curData, curStep, {cur.nWidth, h}, nextData, nextStep, {picOut->nWidth, h},
                                  p.nType, bpp, fieldSplit);
    if (FAILED(hr)) return hr;
    cur = next, curData = nextData, curStep = nextStep;
  }

  if (sharp != 0) {
    // After a vertical pass only the row direction is filtered; otherwise each field on its own.
    const IMG_SHARP_KERNEL k = Img_SharpKernel(sharp, vertical);
    const INT w = picOut->nWidth;
    // The edges the filter leaves out are copied unfiltered, so that every output pixel is written.
    PlaneRowsCopy(curData, curStep, dst, outStep, w * bpp, hOut);
    if (k.rows == 1) {
      SharpenRows(curData, curStep, dst, outStep, w, bpp, hOut, 0, k);
    } else {
      for (INT f = 0; f < 2; ++f) {
        // For 1080 rows each field has 540, of which 538 are filtered: rows 2 to 1076 for the
        // first field and 3 to 1077 for the second. For 5 rows the first field filters row 2 alone
        // and the second none.
        const INT rows = (hOut - f + 1) / 2 - 2;  // the field's rows without its first and last
        if (rows <= 0) continue;
        const ptrdiff_t first = static_cast<ptrdiff_t>(f + 2);
        SharpenRows(curData + first * curStep, 2 * curStep, dst + first * outStep, 2 * outStep, w, bpp, rows,
                    2 * curStep, k);
      }
    }
    return S_OK;
  }
  // Without sharpening, the data is still outside dst only when neither pass ran, so this is a
  // plain copy that adapts the row step.
  if (curData != dst) {
    VX_ASSERT_TEXT_AT(kSource, cur.nWidth == picOut->nWidth, "picInput.nWidth == _pPicOutput->nWidth");
    VX_ASSERT_TEXT_AT(kSource, std::abs(cur.nHeight) == hOut,
                      "abs(picInput.nHeight) == abs(_pPicOutput->nHeight)");
    PlaneRowsCopy(curData, curStep, dst, outStep, std::min(cur.nWidth, picOut->nWidth) * bpp,
                  std::min(std::abs(cur.nHeight), hOut));
  }
  return S_OK;
}

HRESULT CBasicScaler::SEH_Resize_n_Sharp(const BYTE* src, BYTE* dst, const IMG_PIC* picIn, const IMG_PIC* picOut,
                                         bool interlaced, const IMG_SCALE_PARAM* param) {
  // Catches what derives from std::exception, such as a failed work buffer allocation; the output
  // may be partly written by then.
  try {
    return Resize_n_Sharp(src, dst, picIn, picOut, interlaced, param);
  } catch (const std::exception& e) {
    VX_TRACE_AT(kSource, eVxLL_Error, "CBasicScaler::SEH_Resize_n_Sharp",
                u"###Err### SEH_Resize_n_Sharp(%08X): Exception %hs\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(src)), e.what());
    return kExceptionResult;
  }
}

HRESULT CBasicScaler::ResizePlane(const BYTE* src, BYTE* dst, VxConvImage::Size sizeIn, INT rowBytesIn, VxConvImage::Size sizeOut,
                                  INT rowBytesOut, bool interlaced, const IMG_SCALE_PARAM* param) {
  // At one byte per pixel the row width in pixels equals the row step in bytes, so the caller's
  // steps can be passed as nRowWidth.
  const IMG_PIC in{kImgFccGray8, sizeIn.cx, sizeIn.cy, rowBytesIn};
  const IMG_PIC out{kImgFccGray8, sizeOut.cx, sizeOut.cy, rowBytesOut};
  return SEH_Resize_n_Sharp(src, dst, &in, &out, interlaced, param);
}

// ---- Scaling quality ----

namespace {

// An explicit scan type wins; the video format is consulted only for the default value, and the
// lookup only for formats 0 to 95.
bool Interlaced(const VX_VID_PROPS* props) {
  LONG scan = props->eInterlace;
  if (scan == eVxI_Default) {
    const LONG format = props->eVideoFormat;
    scan = (format >= 0 && format <= 95) ? VideoFormatInterlace(format) : 0;
  }
  return scan == eVxI_Field1First || scan == eVxI_Field2First;
}

}  // namespace

// A positive quality is the caller's choice and is kept; zero or less asks for automatic
// selection, which needs both property sets.
INT ScalingQualityResolve(INT quality, const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut, INT fieldArg) {
  if (quality > 0) return quality;
  if (!propsIn || !propsOut) return quality;
  const double hIn = std::abs(propsIn->nHeight), hOut = std::abs(propsOut->nHeight);
  const bool in = Interlaced(propsIn), out = Interlaced(propsOut);
  if (in && out) {
    // Interlaced 1080 to 486 gives 18, as 1080 exceeds 874.8; 1080 to 720 gives 16 unless fieldArg
    // is zero or more. Equal or larger output heights fall through to the last line.
    if (hIn > 1.8 * hOut || fieldArg >= 0) return 18;
    if (hOut < hIn) return 16;
  } else if (in) {
    return 16;
  }
  // Progressive 2160 to 480 gives 8, because 2160 exceeds 1440, while 2160 to 1080 gives 6.
  return hIn > 3 * hOut ? 8 : 6;
}
