// The planar path of the colour-converting copy: pairs with a planar YUV side, field-wise where
// one side is interlaced and the other not, with the field re-ordering and the edge-row fix-ups.
#include <ipp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Base/VxLog.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"
#include "Video/VxPackedKernels.h"

using namespace VxConverterImpl;

namespace {

// Converts pictures where at least one side is planar YUV, using the IPP colour routines on the
// area both sides share. PlanarCopyCC checks the pair, turns bottom-up RGB top row first and hands
// bare plane pointers to CopyFrameCC_Planar. That puts the planes in Y, U, V order, moves one side
// by a line when the field orders oppose, and picks a routine by input kind, then output kind. Run
// makes the call once or once per field, and edge rows left over are then filled from neighbouring
// rows. The line shift must come first, because it shortens the height that the later sizes and
// fix-ups use.
enum eKind { kK_I420, kK_NV12, kK_I422, kK_YUY2, kK_UYVY, kK_RGB32, kK_RGB24, kK_Other };

// Layouts that differ only in the order of their chroma planes share a kind, because MakeSide has
// already undone that difference. kY422 and kY444 fall into kK_Other: as inputs they end in the
// default branch of the switch, while kY422 as an output is recognised by Planar422Out.
eKind KindOf(DWORD fcc) {
  if (fcc == kI420 || fcc == kYV12) return kK_I420;
  if (fcc == kNV12) return kK_NV12;
  if (fcc == kI422 || fcc == kYV16) return kK_I422;
  if (fcc == kYUY2) return kK_YUY2;
  if (fcc == kUYVY || fcc == kHDYC) return kK_UYVY;
  if (fcc == kRGB32 || fcc == kARGB32) return kK_RGB32;
  if (fcc == kRGB24) return kK_RGB24;
  return kK_Other;
}
// The 4:2:2 planar outputs of the packed and RGB sources.
bool Planar422Out(DWORD fcc) { return fcc == kI422 || fcc == kYV16 || fcc == kY422; }

// One side of the copy: plane addresses and steps in Y, U, V order.
struct Side {
  LPBYTE p[3];
  // A step is negative for a picture stored bottom row first: p then points at its top row and
  // adding the step still moves down the picture.
  INT s[3];
  Ipp8u** P() { return p; }
  // The IPP calls take source planes as an array of const pointers, which C++ does not convert to
  // from a plain Ipp8u** by itself, hence the cast.
  const Ipp8u** CP() { return const_cast<const Ipp8u**>(p); }
  int* S() { return s; }
};

// YV12 and YV16 store V before U, so pointers and steps 1 and 2 are swapped here. Index 1 is then
// U for every three-plane layout, and YV12 to I420 becomes a plain copy of equal indexes.
Side MakeSide(LPBYTE const planes[3], const INT steps[3], DWORD fcc) {
  Side side{{planes[0], planes[1], planes[2]}, {steps[0], steps[1], steps[2]}};
  if (fcc == kYV12 || fcc == kYV16) std::swap(side.p[1], side.p[2]), std::swap(side.s[1], side.s[2]);
  return side;
}

// Rows per chroma row of a planar layout (2 for 4:2:0).
INT ChromaRows(DWORD fcc) { return (fcc == kI420 || fcc == kYV12 || fcc == kNV12) ? 2 : 1; }
// Bytes in one chroma row, not samples: at width 720 NV12 gives 720, because U and V alternate in
// one plane, and I420 gives 360 for each of its two planes.
INT ChromaWidth(DWORD fcc, INT w) {
  if (fcc == kY444) return w;
  return fcc == kNV12 ? w : w / 2;
}
// Packed layouts count as one plane, which keeps the loops over planes away from pointers 1 and 2
// that such a side does not use.
INT PlaneCount(DWORD fcc) { return fcc == kNV12 ? 2 : VxConverter::IsPlanar(fcc) ? 3 : 1; }

// Copies the full absolute step, row padding included. The row address uses the signed step, so
// bottom-up pictures work too; both rows must lie inside the plane.
void RowCopy(LPBYTE base, INT step, INT to, INT from) {
  std::memmove(base + static_cast<ptrdiff_t>(to) * step, base + static_cast<ptrdiff_t>(from) * step,
               static_cast<size_t>(std::abs(step)));
}

// Moves every present plane of a side down by one of its own rows.
void Advance(Side& side, DWORD fcc, INT lumaRows, INT chromaRows) {
  // Luma and chroma distances are separate since in 4:2:0 two luma rows share one chroma row. The
  // side is changed in place, so a caller that needs the old origin keeps a copy first.
  side.p[0] += static_cast<ptrdiff_t>(lumaRows) * side.s[0];
  for (int i = 1; i < PlaneCount(fcc); ++i) side.p[i] += static_cast<ptrdiff_t>(chromaRows) * side.s[i];
}

using Conversion = std::function<IppStatus(Side& in, Side& out, IppiSize roi)>;

// One call over the area, or one call per field: steps doubled, the second field one row further
// on both sides, the height (H/2) rounded down to even.
IppStatus Run(const Conversion& convert, Side in, Side out, DWORD fccIn, DWORD fccOut, IppiSize roi, bool fieldWise) {
  if (!fieldWise) return convert(in, out, roi);
  Side a = in, b = out;
  for (int i = 0; i < 3; ++i) a.s[i] *= 2, b.s[i] *= 2;
  // Rounding to even keeps whole chroma rows in each 4:2:0 field. For 486 rows, 243 becomes 242
  // per field, so 484 rows are converted and the last two are left to FixA or FixC. Fewer than 4
  // rows give a height of 0 and the size error below.
  const IppiSize field = {roi.width, (roi.height / 2) & ~1};
  if (field.height <= 0) return ippStsSizeErr;
  IppStatus st = convert(a, b, field);
  if (st < 0) return st;
  Side a2 = a, b2 = b;
  // The offset is the original step, not the doubled one: it lands on the second field's first
  // row, and the doubled step then skips the other field.
  for (int i = 0; i < PlaneCount(fccIn); ++i) a2.p[i] += in.s[i];
  for (int i = 0; i < PlaneCount(fccOut); ++i) b2.p[i] += out.s[i];
  return convert(a2, b2, field);
}

// Fix-ups A, B and C: edge rows of the output repeated from their neighbours.
void FixA(Side& out, INT h) {
  // Fills the two rows that a field-wise pass leaves over when half the height is odd. With 486
  // rows, 484 and 485 both repeat row 483, the last one converted.
  if ((h / 2) % 2 == 1 && h >= 3) RowCopy(out.p[0], out.s[0], h - 2, h - 3), RowCopy(out.p[0], out.s[0], h - 1, h - 3);
}
void FixB(Side& out, INT h) {
  // A 4:2:0 source pairs two luma rows with each chroma row, so an odd height leaves a last row
  // without a partner. The line shift causes this too: 1080 rows become 1079, and row 1078 then
  // repeats row 1077.
  if (h % 2 == 1 && h >= 2) RowCopy(out.p[0], out.s[0], h - 1, h - 2);
}
void FixC(Side& out, DWORD fccOut, INT h) {
  // Below 6 rows the chroma source row h / 2 - 3 would fall before the plane.
  if ((h / 2) % 2 != 1 || h < 6) return;
  RowCopy(out.p[0], out.s[0], h - 2, h - 3);
  RowCopy(out.p[0], out.s[0], h - 1, h - 3);
  // Chroma goes back two rows rather than one, to stay in the same field. With 486 rows there are
  // 243 chroma rows; each field converted 121, so row 242 repeats row 240.
  for (int i = 1; i < PlaneCount(fccOut); ++i) RowCopy(out.p[i], out.s[i], h / 2 - 1, h / 2 - 3);
}

// Plane copies of the luma and chroma areas.
IppStatus CopyPlanes(Side& in, Side& out, IppiSize luma, IppiSize chroma, int planes) {
  IppStatus st = ippiCopy_8u_C1R(in.p[0], in.s[0], out.p[0], out.s[0], luma);
  for (int i = 1; i < planes && st >= 0; ++i) st = ippiCopy_8u_C1R(in.p[i], in.s[i], out.p[i], out.s[i], chroma);
  return st;
}

}  // namespace

HRESULT PlanarCopyCC(const QV_VID_PTR* in, const QV_VID_PTR* out, const VX_VID_PROPS* propsIn,
                     const VX_VID_PROPS* propsOut, INT colourSpace) {
  if (!propsIn || !propsOut) return E_POINTER;
  const DWORD fccIn = Fcc(propsIn->fccType), fccOut = Fcc(propsOut->fccType);
  if (!VX_CONV_ASSERT(VxConverter::IsPlanar(fccIn) || VxConverter::IsPlanar(fccOut), "IsPlanar(_pPropsIn->fccType) || IsPlanar(_pPropsOut->fccType)"))
    return E_INVALIDARG;
  // A packed input is accepted only for these outputs. Planar inputs are not filtered here; a pair
  // without a branch in CopyFrameCC_Planar comes back as E_FAIL instead of E_INVALIDARG.
  if (!VxConverter::IsPlanar(fccIn) && !(fccOut == kI420 || fccOut == kNV12 || fccOut == kYV12 || fccOut == kI422 ||
                                         fccOut == kY422 || fccOut == kY444 || fccOut == kYV16))
    return E_INVALIDARG;
  if (!VX_CONV_ASSERT(in && out && in->lpVideoPlanes[0] && out->lpVideoPlanes[0], "_pIn && _pOut && _pIn->lpVideoPlanes[0] && _pOut->lpVideoPlanes[0]")) return E_INVALIDARG;
  // Local copies, so that turning an RGB side top row first below leaves the caller's descriptors
  // as they were.
  QV_VID_PTR a = *in, b = *out;
  for (auto [props, ptr] : {std::pair{propsIn, &a}, std::pair{propsOut, &b}}) {
    if (!VxConverter::IsRGB(Fcc(props->fccType)) || props->nHeight <= 0) continue;
    VX_CONV_ASSERT(props->nRowBytes != 0, "_pVidPropsIn->nRowBytes != 0");
    VX_CONV_ASSERT(ptr->cbVideoRowBytes[0] == props->nRowBytes && ptr->szVideoPlanes[0].cy == props->nHeight, "_pInput->cbVideoRowBytes[0] == _pVidPropsIn->nRowBytes && _pInput->szVideoPlanes[0].cy == _pVidPropsIn->nHeight");
    TopRowFirst(ptr);
  }
  LPBYTE pin[3], pout[3];
  INT sin[3], sout[3];
  for (int i = 0; i < 3; ++i) {
    pin[i] = Ptr(a.lpVideoPlanes[i]), sin[i] = a.cbVideoRowBytes[i];
    pout[i] = Ptr(b.lpVideoPlanes[i]), sout[i] = b.cbVideoRowBytes[i];
  }
  return VxConverter::CopyFrameCC_Planar(pin, pout, sin, sout, propsIn, propsOut, colourSpace);
}

namespace VxConverter {

// Expects each side's planes in the order of its own layout and p[0] at the top displayed row;
// PlanarCopyCC has arranged that for bottom-up RGB. An unsupported pair returns E_FAIL before
// anything is written.
HRESULT CopyFrameCC_Planar(LPBYTE const inPlanes[3], LPBYTE const outPlanes[3], const INT inSteps[3],
                           const INT outSteps[3], const VX_VID_PROPS* propsIn, const VX_VID_PROPS* propsOut,
                           INT colourSpace) {
  if (!propsIn || !propsOut) return E_POINTER;
  const DWORD fccIn = Fcc(propsIn->fccType), fccOut = Fcc(propsOut->fccType);
  if (!VX_CONV_ASSERT(IsPlanar(fccIn) || IsPlanar(fccOut), "IsPlanar(_pPropsIn->fccType) || IsPlanar(_pPropsOut->fccType)")) return E_INVALIDARG;
  Side in = MakeSide(inPlanes, inSteps, fccIn), out = MakeSide(outPlanes, outSteps, fccOut);
  const INT w = std::min<INT>(propsIn->nWidth, propsOut->nWidth);
  // From here on h is the number of rows still to convert: the field shift below takes one off,
  // and the fix-ups at the end count with the reduced value.
  INT h = std::min<INT>(std::abs(propsIn->nHeight), std::abs(propsOut->nHeight));
  const IppiSize chroma = {std::min(ChromaWidth(fccIn, propsIn->nWidth), ChromaWidth(fccOut, propsOut->nWidth)),
                           std::min(std::abs(propsIn->nHeight) / ChromaRows(fccIn), std::abs(propsOut->nHeight) / ChromaRows(fccOut))};
  const eKind ki = KindOf(fccIn), ko = KindOf(fccOut);
  const INT fi = FieldOrder(propsIn), fo = FieldOrder(propsOut);
  // Only 0 selects the other matrix; any other value, -1 included, means BT.709.
  const bool bt709 = colourSpace != 0;
  const bool inInterlacedOutProgressive = fi != 0 && fo == 0, outInterlaced = fo != 0;

  // Field re-ordering: one side moves by a line; rows to repeat afterwards.
  enum { kNone, kLumaRow0FromInput, kLumaLastFromInput, kRow0FromRow1, kLastFromAbove } fix = kNone;
  // The origins before any shift, needed at the end to reach the edge row that the shifted sides
  // no longer cover.
  Side inOrg = in, outOrg = out;
  if (fi && fo && fi != fo) {
    const bool out420 = ko == kK_I420 || ko == kK_NV12;
    const bool in420 = ki == kK_I420 || ki == kK_NV12;
    if (IsPlanar(fccIn) && out420) {
      // Only luma moves here, as the chroma rows stay in place. When the output moves, its row 0
      // is left uncovered; when the input moves, it is the output's last row. Both are taken from
      // the same row of the input.
      if (fi > fo) out.p[0] += out.s[0], fix = kLumaRow0FromInput;
      else in.p[0] += in.s[0], fix = kLumaLastFromInput;
      --h;
    } else if (in420 && !out420) {
      if (h > 1) {
        Advance(out, fccOut, 1, 1), fix = kRow0FromRow1;
        if (fi < fo) Advance(in, fccIn, 2, 1);
        --h;
      }
    } else {
      const INT s = (IsRGB(fccOut) && propsOut->nHeight > 0) ? -1 : 1;
      // The sign of d decides which side moves. With fi 1, fo 2 and an RGB output of positive
      // height, s is -1 and d is 1: the output starts at row 1 and its row 0 later repeats row 1.
      // Without the reversal the input would move instead.
      const INT d = (fi - fo) * s;
      if (d > 0) Advance(out, fccOut, 1, 1), fix = kRow0FromRow1;
      if (d < 0) Advance(in, fccIn, 1, 1), fix = kLastFromAbove;
      --h;
    }
  }
  const IppiSize roi = {w, h};
  // Rounds up so that a shift of luma alone keeps all the chroma: 1079 rows into 4:2:0 give 540
  // chroma rows. For 4:2:2 the result is 1079, as there the chroma planes moved with the luma and
  // lost a row too.
  const IppiSize chromaArea = {chroma.width, std::min(chroma.height, (h + ChromaRows(fccOut) - 1) / ChromaRows(fccOut))};

  CBLOBHolder<CHeapAlloc> work;
  IppStatus st = ippStsNoErr;
  bool fixA = false, fixB = false, fixC = false;
  auto run = [&](const Conversion& c, bool fieldWise) {
    st = Run(c, in, out, fccIn, fccOut, roi, fieldWise);
    // A single pass leaves no field remainder, so FixA is dropped. A branch must therefore set
    // fixA before it calls run.
    fixA = fixA && fieldWise;
  };
  // Lays three planes into the one work buffer, sized in 64 bits. It does not set s[0], which the
  // caller provides, and the planes last only as long as `work`.
  auto workPlanes = [&](INT ySize, INT cStep, INT cRows, Side* s) -> bool {
    const ULONGLONG bytes = static_cast<ULONGLONG>(ySize) + 2ull * cStep * cRows;
    if (bytes > 0xFFFFFFF0ull || FAILED(work.SizeSet(static_cast<DWORD>(bytes)))) return false;
    s->p[0] = work.Data();
    s->p[1] = work.Data() + ySize;
    s->p[2] = s->p[1] + static_cast<ptrdiff_t>(cStep) * cRows;
    s->s[1] = s->s[2] = cStep;
    return true;
  };

  switch (ki) {
    case kK_I420:
      if (ko == kK_NV12) {
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr420_8u_P3P2R(a.CP(), a.S(), b.p[0], b.s[0], b.p[1], b.s[1], r); }, false);
      } else if (ko == kK_I420) {
        st = CopyPlanes(in, out, roi, chromaArea, 3);
      } else if (ko == kK_I422) {
        // In an interlaced 4:2:0 picture the chroma rows alternate between the fields. For a
        // progressive output each field is converted alone, so its lines take their colour from
        // their own field.
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr420To422_8u_P3R(a.CP(), a.S(), b.P(), b.S(), r); },
            inInterlacedOutProgressive);
        if (h % 2 == 1 && h >= 2 && st >= 0) {  // odd height: the last rows come from the input
          ippiCopy_8u_C1R(in.p[0] + static_cast<ptrdiff_t>(h - 1) * in.s[0], in.s[0],
                          out.p[0] + static_cast<ptrdiff_t>(h - 1) * out.s[0], out.s[0], {w, 1});
          // Input chroma has half as many rows as the output: with h at 1079, input chroma row 538
          // goes to output chroma row 1078.
          for (int i = 1; i < 3; ++i)
            ippiCopy_8u_C1R(in.p[i] + static_cast<ptrdiff_t>(h / 2 - 1) * in.s[i], in.s[i],
                            out.p[i] + static_cast<ptrdiff_t>(h - 1) * out.s[i], out.s[i], {chroma.width, 1});
        }
      } else if (ko == kK_UYVY) {
        fixA = true, fixB = true;
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr420ToCbYCr422_8u_P3C2R(a.CP(), a.S(), b.p[0], b.s[0], r); },
            inInterlacedOutProgressive);
      } else if (ko == kK_YUY2) {
        fixB = true;
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr420ToYCbCr422_8u_P3C2R(a.CP(), a.S(), b.p[0], b.s[0], r); }, false);
      } else if (ko == kK_RGB32) {
        fixA = true, fixB = true;
        run([bt709](Side& a, Side& b, IppiSize r) {
              return bt709 ? ippiYCbCr420ToBGR_709_8u_P3C4R(a.CP(), a.S(), b.p[0], b.s[0], r, 255)
                           : ippiYCbCr420ToBGR_8u_P3C4R(a.CP(), a.S(), b.p[0], b.s[0], r, 255);
            },
            // The BT.709 line conversion keeps each field's chroma whenever the input is interlaced.
            bt709 ? fi != 0 : inInterlacedOutProgressive);
      } else {
        return E_FAIL;
      }
      break;
    case kK_NV12:
      if (ko == kK_NV12) {
        st = CopyPlanes(in, out, roi, chromaArea, 2);
      } else if (ko == kK_I420) {
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr420_8u_P2P3R(a.p[0], a.s[0], a.p[1], a.s[1], b.P(), b.S(), r); }, false);
      } else if (ko == kK_I422) {
        run([](Side& a, Side& b, IppiSize r) {
              return ippiYCbCr420ToYCbCr422_8u_P2P3R(a.p[0], a.s[0], a.p[1], a.s[1], b.P(), b.S(), r);
            }, false);
      } else if (ko == kK_UYVY) {
        fixA = true;
        run([](Side& a, Side& b, IppiSize r) {
              return ippiYCbCr420ToCbYCr422_8u_P2C2R(a.p[0], a.s[0], a.p[1], a.s[1], b.p[0], b.s[0], r);
            }, inInterlacedOutProgressive);
      } else if (ko == kK_YUY2) {
        run([](Side& a, Side& b, IppiSize r) {
              return ippiYCbCr420ToYCbCr422_8u_P2C2R(a.p[0], a.s[0], a.p[1], a.s[1], b.p[0], b.s[0], r);
            }, false);
      } else if (ko == kK_RGB32 || ko == kK_RGB24) {
        fixA = true;
        const bool four = ko == kK_RGB32;
        run([bt709, four](Side& a, Side& b, IppiSize r) {
              if (four)
                return bt709 ? ippiYCbCrToBGR_709_420_8u_P2C4R(a.p[0], a.s[0], a.p[1], a.s[1], b.p[0], b.s[0], r, 255)
                             : ippiYCbCrToBGR_420_8u_P2C4R(a.p[0], a.s[0], a.p[1], a.s[1], b.p[0], b.s[0], r, 255);
              return bt709 ? ippiYCbCrToBGR_709_420_8u_P2C3R(a.p[0], a.s[0], a.p[1], a.s[1], b.p[0], b.s[0], r)
                           : ippiYCbCrToBGR_420_8u_P2C3R(a.p[0], a.s[0], a.p[1], a.s[1], b.p[0], b.s[0], r);
            }, (bt709 && four) ? fi != 0 : inInterlacedOutProgressive);
      } else {
        return E_FAIL;
      }
      break;
    case kK_I422:
      if (ko == kK_NV12) {
        // Going down to 4:2:0 makes one chroma row out of two. For an interlaced output both must
        // come from the same field, hence the field-wise pass and FixC for its remainder.
        fixC = outInterlaced;
        run([](Side& a, Side& b, IppiSize r) {
              return ippiYCbCr422ToYCbCr420_8u_P3P2R(a.CP(), a.S(), b.p[0], b.s[0], b.p[1], b.s[1], r);
            }, outInterlaced);
      } else if (ko == kK_I420) {
        fixC = outInterlaced;
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr422To420_8u_P3R(a.CP(), a.S(), b.P(), b.S(), r); }, outInterlaced);
      } else if (ko == kK_I422) {
        st = CopyPlanes(in, out, roi, chromaArea, 3);
      } else if (ko == kK_UYVY) {
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr422ToCbYCr422_8u_P3C2R(a.CP(), a.S(), b.p[0], b.s[0], r); }, false);
      } else if (ko == kK_YUY2) {
        run([](Side& a, Side& b, IppiSize r) { return ippiYCbCr422_8u_P3C2R(a.CP(), a.S(), b.p[0], b.s[0], r); }, false);
      } else if (ko == kK_RGB32) {
        run([bt709](Side& a, Side& b, IppiSize r) {
              return bt709 ? ippiYCbCr422ToBGR_709_8u_P3C4R(a.CP(), a.S(), b.p[0], b.s[0], r, 255)
                           : ippiYCbCr422ToBGR_8u_P3C4R(a.CP(), a.S(), b.p[0], b.s[0], r, 255);
            }, false);
      } else {
        return E_FAIL;
      }
      break;
    case kK_YUY2:
    case kK_UYVY: {
      const bool uyvy = ki == kK_UYVY;
      if (ko == kK_NV12) {
        fixC = outInterlaced;
        run([uyvy](Side& a, Side& b, IppiSize r) {
              return uyvy ? ippiCbYCr422ToYCbCr420_8u_C2P2R(a.p[0], a.s[0], b.p[0], b.s[0], b.p[1], b.s[1], r)
                          : ippiYCbCr422ToYCbCr420_8u_C2P2R(a.p[0], a.s[0], b.p[0], b.s[0], b.p[1], b.s[1], r);
            }, outInterlaced);
      } else if (ko == kK_I420) {
        fixC = outInterlaced;
        if (uyvy && outInterlaced) {
          // This routine handles both fields in one call, so it bypasses run. The height is cut to
          // a multiple of 4: 486 rows become 484, and FixC fills the last two.
          st = ippiCbYCr422ToYCbCr420_Interlace_8u_C2P3R(in.p[0], in.s[0], out.P(), out.S(), {w, h & ~3});
        } else {
          run([uyvy](Side& a, Side& b, IppiSize r) {
                return uyvy ? ippiCbYCr422ToYCbCr420_8u_C2P3R(a.p[0], a.s[0], b.P(), b.S(), r)
                            : ippiYCbCr422ToYCbCr420_8u_C2P3R(a.p[0], a.s[0], b.P(), b.S(), r);
              }, outInterlaced);
        }
      } else if (Planar422Out(fccOut)) {
        run([uyvy](Side& a, Side& b, IppiSize r) {
              return uyvy ? ippiCbYCr422ToYCbCr422_8u_C2P3R(a.p[0], a.s[0], b.P(), b.S(), r)
                          : ippiYCbCr422_8u_C2P3R(a.p[0], a.s[0], b.P(), b.S(), r);
            }, false);
      } else {
        return E_FAIL;
      }
      break;
    }
    case kK_RGB32:
    case kK_RGB24: {
      const bool four = ki == kK_RGB32;
      auto to420 = [bt709, four](Side& a, Side& b, IppiSize r) {
        if (four)
          return bt709 ? ippiBGRToYCbCr420_709_8u_AC4P3R(a.p[0], a.s[0], b.P(), b.S(), r)
                       : ippiBGRToYCbCr420_8u_AC4P3R(a.p[0], a.s[0], b.P(), b.S(), r);
        return bt709 ? ippiBGRToYCbCr420_709_8u_C3P3R(a.p[0], a.s[0], b.P(), b.S(), r)
                     : ippiBGRToYCbCr420_8u_C3P3R(a.p[0], a.s[0], b.P(), b.S(), r);
      };
      if (ko == kK_NV12 && four && !bt709) {
        // The library's straight conversion gives the bytes of the two steps below.
        st = ippiBGRToYCbCr420_8u_AC4P2R(in.p[0], in.s[0], out.p[0], out.s[0], out.p[1], out.s[1], roi);
      } else if (ko == kK_NV12) {
        // Through three 4:2:0 planes in a work buffer, then interleaved.
        const INT w8 = (w + 7) / 8 * 8;
        Side mid{};
        // Rows are padded to a multiple of 8 and chroma rows rounded up: a 1918 x 1080 picture
        // gets luma rows of 1920 bytes and two chroma planes of 960 x 540, 3110400 bytes in all.
        mid.s[0] = w8;
        if (!workPlanes(w8 * h, w8 / 2, (h + 1) / 2, &mid)) return E_OUTOFMEMORY;
        st = to420(in, mid, roi);
        if (st >= 0) st = ippiYCbCr420_8u_P3P2R(mid.CP(), mid.S(), out.p[0], out.s[0], out.p[1], out.s[1], roi);
      } else if (ko == kK_I420) {
        fixC = outInterlaced;
        run(to420, outInterlaced);
      } else if (Planar422Out(fccOut)) {
        if (!bt709) {
          run([four](Side& a, Side& b, IppiSize r) {
                return four ? ippiBGRToYCbCr422_8u_AC4P3R(a.p[0], a.s[0], b.P(), b.S(), r)
                            : ippiBGRToYCbCr422_8u_C3P3R(a.p[0], a.s[0], b.P(), b.S(), r);
              }, false);
        } else {
          VX_TRACE_AT(kConverterSource, eVxLL_Warning, "VxConverter::CopyFrameCC_Planar", u"PERFORMANCE: bgr->yv16 conversion");
          // BT.709 goes through a packed 4:2:2 picture that is then split into planes. Two pixels
          // take 4 bytes and an odd width rounds up: width 5 needs 12 bytes a row.
          const INT step = (w + 1) / 2 * 4;
          if (FAILED(work.SizeSet(static_cast<DWORD>(step) * static_cast<DWORD>(h)))) return E_OUTOFMEMORY;
          const VX_PACKED_KERNEL* toHdyc = PackedKernelGet(four ? kRGB32 : kRGB24, kHDYC);
          st = toHdyc->kernel(in.p[0], in.s[0], work.Data(), step, roi);
          if (st >= 0) st = ippiCbYCr422ToYCbCr422_8u_C2P3R(work.Data(), step, out.P(), out.S(), roi);
        }
      } else {
        return E_FAIL;
      }
      break;
    }
    default:
      VX_CONV_FAIL("CopyFrameCC_Planar() NOT SUPPORTED FORMAT");
      return E_FAIL;
  }
  // Tested first because this status is negative as well and would otherwise be reported as
  // E_FAIL. Positive IPP statuses are warnings and count as success.
  if (st == ippStsMemAllocErr) return E_OUTOFMEMORY;
  if (st < 0) return E_FAIL;

  // These work on the shifted sides and must run before the switch below, since kLastFromAbove may
  // repeat a row that FixC has just written.
  if (fixA) FixA(out, h);
  if (fixB) FixB(out, h);
  if (fixC) FixC(out, fccOut, h);
  switch (fix) {
    case kLumaRow0FromInput:
      std::memcpy(outOrg.p[0], inOrg.p[0], static_cast<size_t>(std::abs(outOrg.s[0])));
      break;
    case kLumaLastFromInput:
      // h was reduced by the shift, so it is now the index of the last row: 1079 in a picture of
      // 1080.
      std::memcpy(outOrg.p[0] + static_cast<ptrdiff_t>(h) * outOrg.s[0], inOrg.p[0] + static_cast<ptrdiff_t>(h) * inOrg.s[0],
                  static_cast<size_t>(std::min(std::abs(outOrg.s[0]), std::abs(inOrg.s[0]))));
      break;
    case kRow0FromRow1:
      for (int i = 0; i < PlaneCount(fccOut); ++i) RowCopy(outOrg.p[i], outOrg.s[i], 0, 1);
      break;
    case kLastFromAbove: {
      for (int i = 0; i < PlaneCount(fccOut); ++i) {
        // Restores the row count before the shift: h of 1079 gives 1080 luma rows, where row 1079
        // repeats 1078, and 540 chroma rows in 4:2:0, where row 539 repeats 538. A plane of one
        // row has nothing above to repeat.
        const INT rows = i == 0 ? h + 1 : (h + 1) / ChromaRows(fccOut);
        if (rows >= 2) RowCopy(outOrg.p[i], outOrg.s[i], rows - 1, rows - 2);
      }
      break;
    }
    case kNone:
      break;
  }
  return S_OK;
}

}  // namespace VxConverter
