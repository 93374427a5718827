// The box blur of the image-transform routines: every output byte is the average of its channel
// over a window around it, the edge rows and columns repeated past the picture. Running sums per
// column and along each row make the cost the same for every window size.
#pragma once
#include <cstdint>
#include <vector>

#include "TypeLib/VxTypes.h"
#include "TypeLib/ZRCHARGENLib.h"

class CBlur {
 public:
  // Blurs `src` into `dst` (same format: ARGB32 and RGB32, or the packed 4:2:2 formats, one unit
  // per pixel pair, whose window width and anchor x are halved) with a window of `width` x `height`
  // (limited to the picture, at least 2) placed at `anchor` inside it (none: its centre; limited
  // to 1..size - 1). E_INVALIDARG for different formats or missing props, E_NOTIMPL for RGB24 and
  // the other formats (the target untouched), S_FALSE without pixels.
  HRESULT Blur(const BYTE* src, BYTE* dst, const PIC_PROPS* srcProps, const PIC_PROPS* dstProps, INT width, INT height,
               const POINT* anchor = nullptr);
  // The bytes of the work buffer for pictures of `props`.
  static size_t WorkSize(const PIC_PROPS& props);

 private:
  std::vector<uint32_t> m_columns;  // the running sums of each column's bytes
};
