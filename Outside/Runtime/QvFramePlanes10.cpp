// Pictures of GPU frames read as planar 10-bit 4:2:2: the rows read back from the texture are
// converted on the CPU, RGB through the studio-range matrix asked.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "QvFrameGpu.h"
#include "Video/VxConverter.h"

namespace corvane::runtime {
namespace {

struct Planes10 {
  uint16_t* y;
  uint16_t* cb;
  uint16_t* cr;
};

// v210: four little-endian words carry six pixels (Cb Y Cr, Y Cb Y, Cr Y Cb, Y Cr Y).
void RowV210(const BYTE* row, LONG width, Planes10 out) {
  uint16_t s[6 * 2];
  for (LONG x = 0; x < width; x += 6) {
    const BYTE* group = row + (x / 6) * 16;
    for (int w = 0; w < 4; ++w) {
      uint32_t word;
      std::memcpy(&word, group + w * 4, 4);
      for (int k = 0; k < 3; ++k) s[w * 3 + k] = uint16_t((word >> (10 * k)) & 0x3FF);
    }
    const LONG n = std::min<LONG>(6, width - x);
    for (LONG i = 0; i < n; ++i) out.y[x + i] = s[1 + 2 * i];
    for (LONG i = 0; i < n / 2; ++i) {
      out.cb[x / 2 + i] = s[4 * i];
      out.cr[x / 2 + i] = s[4 * i + 2];
    }
  }
}

// 8-bit 4:2:2 in the byte order given (offsets of Y0, Cb, Y1, Cr in a pair of pixels).
void RowPacked8(const BYTE* row, LONG width, const int (&at)[4], Planes10 out) {
  for (LONG x = 0; x + 1 < width; x += 2, row += 4) {
    out.y[x] = uint16_t(row[at[0]] << 2);
    out.y[x + 1] = uint16_t(row[at[2]] << 2);
    out.cb[x / 2] = uint16_t(row[at[1]] << 2);
    out.cr[x / 2] = uint16_t(row[at[3]] << 2);
  }
}

struct Matrix {
  double kr, kb;
};
Matrix MatrixOf(INT colors) {
  switch (colors) {
    case ePX_BT2020: return {0.2627, 0.0593};
    case ePX_BT601: return {0.299, 0.114};
    default: return {0.2126, 0.0722};
  }
}

uint16_t Clip10(double v) { return uint16_t(std::clamp(std::lround(v), 0L, 1023L)); }

// Full-range R, G, B (0..1) to studio-range 10-bit samples; chroma of a pair is the mean of its two.
void RowRGB(const std::array<double, 3>* rgb, LONG width, Matrix m, Planes10 out) {
  const double kg = 1.0 - m.kr - m.kb;
  for (LONG x = 0; x < width; x += 2) {
    double cb = 0, cr = 0;
    const LONG n = std::min<LONG>(2, width - x);
    for (LONG i = 0; i < n; ++i) {
      const std::array<double, 3>& p = rgb[x + i];
      const double y = m.kr * p[0] + kg * p[1] + m.kb * p[2];
      out.y[x + i] = Clip10(64 + 876 * y);
      cb += (p[2] - y) / (2 * (1 - m.kb));
      cr += (p[0] - y) / (2 * (1 - m.kr));
    }
    out.cb[x / 2] = Clip10(512 + 896 * cb / n);
    out.cr[x / 2] = Clip10(512 + 896 * cr / n);
  }
}

}  // namespace

bool Planes10FromRows(LONG fcc, LONG width, LONG height, const BYTE* rows, LONG pitch, INT colors,
                      std::vector<uint16_t>& out) {
  static constexpr int kUYVY[4] = {1, 0, 3, 2}, kYUY2[4] = {0, 1, 2, 3};
  if (width <= 0 || height <= 0 || !rows) return false;
  if (fcc != eQvCC_v210 && fcc != eQvCC_r210 && fcc != eQvCC_UYVY && fcc != eQvCC_HDYC && fcc != eQvCC_YUY2 &&
      fcc != eQvCC_ARGB32 && fcc != eQvCC_RGB32)
    return false;
  const size_t luma = size_t(width) * height, chroma = size_t(width / 2) * height;
  out.assign(luma + 2 * chroma, 0);
  const Matrix matrix = MatrixOf(colors);
  std::vector<std::array<double, 3>> rgb(static_cast<size_t>(width));
  for (LONG r = 0; r < height; ++r) {
    const BYTE* row = rows + ptrdiff_t(r) * pitch;
    const Planes10 to{out.data() + size_t(r) * width, out.data() + luma + size_t(r) * (width / 2),
                      out.data() + luma + chroma + size_t(r) * (width / 2)};
    if (fcc == eQvCC_v210) {
      RowV210(row, width, to);
    } else if (fcc == eQvCC_UYVY || fcc == eQvCC_HDYC) {
      RowPacked8(row, width, kUYVY, to);
    } else if (fcc == eQvCC_YUY2) {
      RowPacked8(row, width, kYUY2, to);
    } else {
      for (LONG x = 0; x < width; ++x) {
        const BYTE* p = row + x * 4;
        if (fcc == eQvCC_r210) {  // big-endian words: 2 spare bits, then R, G, B of 10 bits
          const uint32_t w = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
          for (int c = 0; c < 3; ++c) rgb[x][c] = double((w >> (20 - 10 * c)) & 0x3FF) / 1023.0;
        } else {  // B, G, R, A bytes
          for (int c = 0; c < 3; ++c) rgb[x][c] = double(p[2 - c]) / 255.0;
        }
      }
      RowRGB(rgb.data(), width, matrix, to);
    }
  }
  return true;
}

}  // namespace corvane::runtime
