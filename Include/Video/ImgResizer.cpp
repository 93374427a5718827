/*
 * Prepares and runs one library resize, keeping the specification and scratch memory for repeated
 * use. Setup maps the interpolation code, sizes the buffers and initialises the specification; Run
 * then picks the function for the stored type and channel count. Run relies on a preceding
 * successful Setup, as it checks nothing itself. It writes to the object's scratch buffer although
 * it is const, so two threads need two objects.
 */
#include "Video/ImgResizer.h"

#include <algorithm>
#include <cstdint>

#include "Video/ImageConverterM.h"

IppStatus CImgResizer::Setup(IppiSize s, IppiSize d, INT t, INT ch) {
  // A non-null buffer doubles as the mark of a complete set-up. It is cleared before the rebuild,
  // so a failure on the way cannot be mistaken for a match by the next call.
  if (buffer && s.width == src.width && s.height == src.height && d.width == dst.width &&
      d.height == dst.height && t == code && ch == channels)
    return ippStsNoErr;
  buffer = nullptr;
  IppiInterpolationType interpolation;
  // These defaults are the Catmull-Rom pair (B = 0, C = 1/2); they only matter for the cubic
  // types, and two cases below replace them.
  float b = 0.0f, c = 0.5f;
  switch (t) {
    case eImgI_Nearest: interpolation = ippNearest; break;
    case eImgI_Linear: interpolation = ippLinear; break;
    case eImgI_Cubic:
    case eImgI_CatmullRom: interpolation = ippCubic; break;
    case eImgI_CubicBSpline: interpolation = ippCubic, b = 1.0f, c = 0.0f; break;
    case eImgI_CubicB05C03: interpolation = ippCubic, b = 0.5f, c = 0.3f; break;
    case eImgI_Super: interpolation = ippSuper; break;
    case eImgI_Lanczos: interpolation = ippLanczos; break;
    default: return ippStsInterpolationErr;
  }
  int32_t specSize = 0, initSize = 0, workSize = 0;
  // The 0 turns antialiasing off. The call reports both the specification size and the memory
  // needed while initialising it.
  IppStatus st = ippiResizeGetSize_8u(s, d, interpolation, 0, &specSize, &initSize);
  if (st != ippStsNoErr) return st;
  spec.assign(static_cast<size_t>(specSize) + 16, 0);
  // At least one byte keeps init.data() usable when the library asks for none.
  init.assign(static_cast<size_t>(std::max(initSize, 1)), 0);
  auto* p = reinterpret_cast<IppiResizeSpec_32f*>(spec.data());
  switch (interpolation) {
    case ippNearest: st = ippiResizeNearestInit_8u(s, d, p); break;
    case ippLinear: st = ippiResizeLinearInit_8u(s, d, p); break;
    case ippSuper: st = ippiResizeSuperInit_8u(s, d, p); break;
    case ippCubic: st = ippiResizeCubicInit_8u(s, d, b, c, p, init.data()); break;
    // Only Lanczos can arrive here, since unknown codes returned earlier; 3 is its number of
    // lobes.
    default: st = ippiResizeLanczosInit_8u(s, d, 3, p, init.data()); break;
  }
  // The scratch size depends on the channel count, which is why a change of channels alone also
  // forces a new set-up.
  if (st == ippStsNoErr) st = ippiResizeGetBufferSize_8u(p, d, static_cast<Ipp32u>(ch), &workSize);
  if (st != ippStsNoErr) return st;
  work.resize(static_cast<size_t>(workSize) + 16);
  // Moves up to the next 16-byte boundary inside the 16 spare bytes: an address ending in 8
  // advances by 8. The outer modulo makes an aligned address advance by 0 instead of 16.
  buffer = work.data() + ((16 - reinterpret_cast<uintptr_t>(work.data()) % 16) % 16);
  src = s, dst = d, code = t, type = interpolation, channels = ch;
  return ippStsNoErr;
}

IppStatus CImgResizer::Run(const Ipp8u* s, INT sStep, Ipp8u* d, INT dStep) const {
  const auto* p = reinterpret_cast<const IppiResizeSpec_32f*>(spec.data());
  const IppiPoint origin{0, 0};
  using Plain = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, const IppiResizeSpec_32f*,
                              Ipp8u*);
  using Border = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, IppiBorderType,
                               const Ipp8u*, const IppiResizeSpec_32f*, Ipp8u*);
  // Index into the function tables; a count other than 1 or 3 selects the 4-channel functions.
  const INT c = channels == 1 ? 0 : channels == 3 ? 1 : 2;
  static const Plain nearest[3] = {ippiResizeNearest_8u_C1R, ippiResizeNearest_8u_C3R, ippiResizeNearest_8u_C4R};
  static const Plain super[3] = {ippiResizeSuper_8u_C1R, ippiResizeSuper_8u_C3R, ippiResizeSuper_8u_C4R};
  static const Border linear[3] = {ippiResizeLinear_8u_C1R, ippiResizeLinear_8u_C3R, ippiResizeLinear_8u_C4R};
  static const Border cubic[3] = {ippiResizeCubic_8u_C1R, ippiResizeCubic_8u_C3R, ippiResizeCubic_8u_C4R};
  static const Border lanczos[3] = {ippiResizeLanczos_8u_C1R, ippiResizeLanczos_8u_C3R, ippiResizeLanczos_8u_C4R};
  switch (type) {
    // Nearest and super-sampling take no border arguments. The other types read beyond the
    // picture's edge, where ippBorderRepl repeats the outermost pixels. The origin (0, 0) with the
    // full target size makes the resize a single tile.
    case ippNearest: return nearest[c](s, sStep, d, dStep, origin, dst, p, buffer);
    case ippSuper: return super[c](s, sStep, d, dStep, origin, dst, p, buffer);
    case ippLinear: return linear[c](s, sStep, d, dStep, origin, dst, ippBorderRepl, nullptr, p, buffer);
    case ippCubic: return cubic[c](s, sStep, d, dStep, origin, dst, ippBorderRepl, nullptr, p, buffer);
    default: return lanczos[c](s, sStep, d, dStep, origin, dst, ippBorderRepl, nullptr, p, buffer);
  }
}
