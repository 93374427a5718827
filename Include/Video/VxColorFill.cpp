// Colour values of RGB colours in the YUV formats, and the opaque or translucent fill of a whole
// picture with one colour.
#include <ipp.h>

#include <cmath>
#include <cstdlib>

#include "Base/VxLog.h"
#include "Base/VxPlanes.h"
#include "Video/VxConverter.h"
#include "Video/VxConverterImpl.h"

using namespace VxConverterImpl;

namespace {

// The cast truncates towards zero, so the half is added away from zero: 2.5 gives 3 and -2.5 gives
// -3.
INT RoundHalfAway(double v) { return static_cast<INT>(v >= 0 ? v + 0.5 : v - 0.5); }
INT Clamp(INT v, INT lo, INT hi) { return v < lo ? lo : v > hi ? hi : v; }
// Puts b0 in the lowest byte; FillBytes takes the bytes out again in the same order. Each argument
// must be within 0 to 255, or it would spill into its neighbours.
DWORD Pack(INT b0, INT b1, INT b2, INT b3) {
  return static_cast<DWORD>(b0) | static_cast<DWORD>(b1) << 8 | static_cast<DWORD>(b2) << 16 |
         static_cast<DWORD>(b3) << 24;
}

// The fill's bytes of a colour: B, G, R, A for RGB pictures, the format's YUV bytes otherwise.
void FillBytes(DWORD fcc, INT colour, BYTE out[4]) {
  if (VxConverter::IsRGB(fcc)) {
    // The colour holds red in its low byte and the picture stores blue first, so red, 0x000000FF,
    // becomes 0, 0, 255, 0.
    out[0] = static_cast<BYTE>(colour >> 16), out[1] = static_cast<BYTE>(colour >> 8);
    out[2] = static_cast<BYTE>(colour), out[3] = static_cast<BYTE>(colour >> 24);
    return;
  }
  // Planar formats keep their own order; YUY2 and YVYU theirs; every other packed format U Y V Y.
  DWORD family = fcc;
  // kHDYC shares the byte order of kUYVY but keeps its own code, because RGB2YUV uses different
  // coefficients for it.
  if (!VxConverter::IsPlanar(fcc) && fcc != kYUY2 && fcc != kYVYU && fcc != kHDYC) family = kUYVY;
  // RGB2YUV has no case for kY422 or kY444, so both borrow the Y, U, V order of kI422. The tests
  // read fcc, not family, and so override the line above.
  if (fcc == kY422) family = kI422;
  if (fcc == kY444) family = kI422;
  const DWORD v = static_cast<DWORD>(VxConverter::RGB2YUV(family, colour));
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(v >> (8 * i));
}

IppiSize RoiOf(const QV_VID_PTR& vp, int i, INT widthScale = 1, INT widthDiv = 1) {
  return {vp.szVideoPlanes[i].cx * widthScale / widthDiv, vp.szVideoPlanes[i].cy};
}
LPBYTE P(const QV_VID_PTR& vp, int i) { return Ptr(vp.lpVideoPlanes[i]); }

// Every byte of the area set.
bool FillOpaque(DWORD fcc, const QV_VID_PTR& vp, INT width, INT height, const BYTE c[4]) {
  // One four-byte unit covers two pixels of a packed 4:2:2 row, so a width of 720 makes 360 units.
  const IppiSize packed = {width / 2, height};
  switch (fcc) {
    case kI420:
    case kYV12:
    case kI422:
    case kYV16:
      // RGB2YUV has already swapped U and V for kYV12 and kYV16, so byte i belongs to plane i in
      // all four formats.
      for (int i = 0; i < 3; ++i) ippiSet_8u_C1R(c[i], P(vp, i), vp.cbVideoRowBytes[i], RoiOf(vp, i));
      return true;
    case kNV12: {
      const BYTE uv[4] = {c[1], c[2], c[1], c[2]};
      ippiSet_8u_C1R(c[0], P(vp, 0), vp.cbVideoRowBytes[0], RoiOf(vp, 0));
      // The chroma plane's width counts bytes, and each unit written holds two U, V pairs: 1920
      // bytes make 480 units.
      ippiSet_8u_C4R(uv, P(vp, 1), vp.cbVideoRowBytes[1], RoiOf(vp, 1, 1, 4));
      return true;
    }
    case kYUY2:
    case kYVYU:
    case kUYVY:
    case kHDYC:
      ippiSet_8u_C4R(c, P(vp, 0), vp.cbVideoRowBytes[0], packed);
      return true;
    case kRGB8:
      // An 8-bit picture takes the blue byte as its level; for a grey colour all three are equal.
      ippiSet_8u_C1R(c[0], P(vp, 0), vp.cbVideoRowBytes[0], {width, height});
      return true;
    case kRGB24:
      ippiSet_8u_C3R(c, P(vp, 0), vp.cbVideoRowBytes[0], {width, height});
      return true;
    case kRGB32:
    case kARGB32:
      ippiSet_8u_C4R(c, P(vp, 0), vp.cbVideoRowBytes[0], {width, height});
      return true;
    default:
      return false;
  }
}

// Every byte p becomes p * (128 - u) / 128 plus the premultiplied colour byte, both rounded to
// nearest. The colour's share is taken as c minus the multiply's own result for c, so that a blend
// of a value with itself gives that value back whatever way the multiply breaks ties.
bool FillTranslucent(DWORD fcc, const QV_VID_PTR& vp, INT width, INT height, const BYTE c[4], INT u) {
  // ColorFill calls this with u from 1 to 127 only, so keep also lies in 1 to 127.
  const Ipp8u keep = static_cast<Ipp8u>(128 - u);
  BYTE pre[4] = {c[0], c[1], c[2], c[3]};
  ippiMulC_8u_C1IRSfs(keep, pre, 4, {4, 1}, 7);
  // With c = 200 and u = 32, keep is 96, the multiply gives 150 and the share is 50. A picture
  // byte of 100 then becomes 75 + 50 = 125, and one of 200 stays 200.
  for (int i = 0; i < 4; ++i) pre[i] = static_cast<BYTE>(c[i] - pre[i]);
  // Scaling treats all bytes alike, so the region's width is in bytes: callers pass 3 * width for
  // kRGB24 and 2 * width for packed YUV. The addition that follows works in whole pixels or pairs,
  // to put each share on its own channel.
  auto scale = [&](int plane, IppiSize roi) { ippiMulC_8u_C1IRSfs(keep, P(vp, plane), vp.cbVideoRowBytes[plane], roi, 7); };
  const INT step = vp.cbVideoRowBytes[0];
  switch (fcc) {
    case kI420:
    case kYV12:
    case kI422:
    case kYV16:
      for (int i = 0; i < 3; ++i) {
        scale(i, RoiOf(vp, i));
        ippiAddC_8u_C1IRSfs(pre[i], P(vp, i), vp.cbVideoRowBytes[i], RoiOf(vp, i), 0);
      }
      return true;
    case kRGB8:
      scale(0, {width, height});
      ippiAddC_8u_C1IRSfs(pre[0], P(vp, 0), step, {width, height}, 0);
      return true;
    case kRGB24:
      scale(0, {3 * width, height});
      ippiAddC_8u_C3IRSfs(pre, P(vp, 0), step, {width, height}, 0);
      return true;
    case kYUY2:
    case kYVYU:
    case kUYVY:
    case kHDYC:
      scale(0, {2 * width, height});
      ippiAddC_8u_C4IRSfs(pre, P(vp, 0), step, {width / 2, height}, 0);
      return true;
    case kRGB32:
    case kARGB32:
      scale(0, {4 * width, height});
      ippiAddC_8u_C4IRSfs(pre, P(vp, 0), step, {width, height}, 0);
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace VxConverter {

// Applies the BT.709 weights for kHDYC and the BT.601 weights otherwise, limits the results to
// video range and packs them in the format's byte order. Red, 0x0000FF, in kYUY2 gives Y 82, U 90,
// V 240, packed as 0xF0525A52. Such a result is negative as an INT, so its sign does not signal an
// error.
INT RGB2YUV(DWORD fcc, INT colour) {
  const double r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  double y, cb, cr;
  if (fcc == kHDYC) {
    y = 0.183 * r + 0.614 * g + 0.062 * b + 16;
    cb = -0.101 * r - 0.338 * g + 0.439 * b + 128;
    cr = 0.439 * r - 0.399 * g - 0.040 * b + 128;
  } else {
    y = 0.257 * r + 0.504 * g + 0.098 * b + 16;
    cb = -0.148 * r - 0.291 * g + 0.439 * b + 128;
    cr = 0.439 * r - 0.368 * g - 0.071 * b + 128;
  }
  const INT Y = Clamp(RoundHalfAway(y), 16, 235), U = Clamp(RoundHalfAway(cb), 16, 240),
            V = Clamp(RoundHalfAway(cr), 16, 240);
  switch (fcc) {
    case kI420:
    case kNV12:
    case kI422:
      return static_cast<INT>(Pack(Y, U, V, 0));
    case kYV12:
    case kYV16:
      return static_cast<INT>(Pack(Y, V, U, 0));
    case kYUY2:
      return static_cast<INT>(Pack(Y, U, Y, V));
    case kUYVY:
    case kHDYC:
      return static_cast<INT>(Pack(U, Y, V, Y));
    case kYVYU:
      return static_cast<INT>(Pack(Y, V, Y, U));
    default:
      VX_TRACE_AT(kConverterSource, eVxLL_Error, "VxConverter::RGB2YUV", u"Unsupported format!");
      // Cannot be mistaken for a colour: it is four bytes of 255, while the clamping keeps every
      // packed byte at 240 or below.
      return -1;
  }
}

HRESULT ColorFill(const VX_VID_PROPS* props, const QV_VID_PTR* vidPtr, INT colour, double opacity, const INT* area) {
  if (!VX_CONV_ASSERT(Img_VidPtrValid(vidPtr, props), "Img_VidPtrValid(_pInput, _pVidPrps)")) return E_INVALIDARG;
  const DWORD fcc = Fcc(props->fccType);
  BYTE c[4] = {};
  if (IsRGB(fcc) || IsPlanar(fcc) || IsPackedYUV(fcc)) FillBytes(fcc, colour, c);
  // Opacity counts in steps of 1/128, rounded down: 0.5 gives 64, and 1.0 gives 128, the opaque
  // fill. Anything below one step, such as 0.007, leaves the picture untouched and returns
  // S_FALSE, which is still a success code.
  const INT u = static_cast<INT>(opacity * 128);
  if (u <= 0) return S_FALSE;
  const INT width = vidPtr->szVideoPlanes[0].cx, height = std::abs(vidPtr->szVideoPlanes[0].cy);
  const bool painted = u >= 128 ? FillOpaque(fcc, *vidPtr, width, height, c)
                                : FillTranslucent(fcc, *vidPtr, width, height, c, u);
  if (!painted) VX_CONV_FAIL("ColorFill - NOT IMPL FCC");
  return S_OK;
}

HRESULT ColorFillBuffer(const VX_VID_PROPS* props, LPBYTE buffer, INT colour, double opacity) {
  // Checked here because the plane set-up uses both pointers before ColorFill can validate
  // anything.
  if (!props || !buffer) return E_INVALIDARG;
  QV_VID_PTR vp{};
  FramePlanesSetup(&vp, props, buffer, false);
  return ColorFill(props, &vp, colour, opacity);
}

}  // namespace VxConverter
