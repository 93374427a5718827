// One resize of 8-bit pixels (1, 3 or 4 channels) through the imaging library's newer interface,
// set up once per geometry and reused while the geometry stays.
#pragma once
#include <ipp.h>

#include <vector>

#include "windows.h"

class CImgResizer {
 public:
  // Sets up for the sizes, an interpolation code (1 nearest, 2 linear, 4 and 6 cubic Catmull-Rom,
  // 5 cubic B-spline, 7 cubic B = 1/2 C = 3/10, 8 super-sampling, 16 Lanczos) and the channel
  // count; nothing is done when they are those of the last set-up.
  IppStatus Setup(IppiSize src, IppiSize dst, INT code, INT channels);
  // Resizes a whole source of the set-up size into a whole target.
  IppStatus Run(const Ipp8u* src, INT srcStep, Ipp8u* dst, INT dstStep) const;

 private:
  IppiSize src{}, dst{};
  INT code = 0, type = 0, channels = 0;
  std::vector<Ipp8u> spec, init, work;
  Ipp8u* buffer = nullptr;
};
