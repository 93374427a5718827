// The image library's basic types and status codes, with the library's values.
#pragma once
#include <cstdint>

typedef uint8_t Ipp8u;
typedef int16_t Ipp16s;
typedef uint16_t Ipp16u;
typedef int32_t Ipp32s;
typedef uint32_t Ipp32u;
typedef float Ipp32f;
typedef double Ipp64f;

struct IppiSize {
  int32_t width;
  int32_t height;
};
struct IppiPoint {
  int32_t x;
  int32_t y;
};
struct IppiRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};
static_assert(sizeof(IppiSize) == 8 && sizeof(IppiPoint) == 8 && sizeof(IppiRect) == 16);

// Status of every call: 0 success, negative an error, positive a warning.
enum IppStatus : int32_t {
  ippStsBorderErr = -225,
  ippStsCoeffErr = -202,
  ippStsNumChannelsErr = -53,
  ippStsDivisorErr = -51,
  ippStsMaskSizeErr = -33,
  ippStsInterpolationErr = -22,
  ippStsContextMatchErr = -17,
  ippStsStepErr = -14,
  ippStsDataTypeErr = -12,
  ippStsOutOfRangeErr = -11,
  ippStsMemAllocErr = -9,
  ippStsNullPtrErr = -8,
  ippStsSizeErr = -6,
  ippStsBadArgErr = -5,
  ippStsNoMemErr = -4,
  ippStsErr = -2,
  ippStsNoErr = 0,
  ippStsDoubleSize = 35,  // warning: a size that should be even is odd (4:2:0 targets)
};

enum IppiInterpolationType : int32_t {
  ippNearest = 1,
  ippLinear = 2,
  ippCubic = 6,
  ippSuper = 8,
  ippLanczos = 16,
};

enum IppiBorderType : int32_t {
  ippBorderRepl = 1,
  ippBorderConst = 6,
  ippBorderTransp = 7,
  ippBorderInMemTop = 0x0010,
  ippBorderInMemBottom = 0x0020,
  ippBorderInMemLeft = 0x0040,
  ippBorderInMemRight = 0x0080,
  ippBorderInMem = 0x00F0,  // the pixels around the region are read from memory on every side
};

enum IppRoundMode : int32_t {
  ippRndZero = 0,
  ippRndNear = 1,
  ippRndFinancial = 2,
};

enum IppDataType : int32_t {
  ipp8u = 1,
  ipp16s = 7,
};

enum IppiWarpDirection : int32_t {
  ippWarpForward = 0,
  ippWarpBackward = 1,
};
