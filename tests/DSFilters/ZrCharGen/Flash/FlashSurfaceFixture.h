// A sized drawing surface of the Flash items and pictures painted into it through a lock, as the
// control paints them.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Flash/FlashDirectDraw.h"
#include "support/Support.h"

namespace corvane::test {

inline constexpr DWORD kFccYUY2 = 0x32595559, kFccUYVY = 0x59565955, kFccYVYU = 0x55595659, kFccARGB32 = 0x773C9AC0,
                       kFccRGB32 = 0xE436EB7E, kFccRGB24 = 0xE436EB7D, kFccRGB565 = 0xE436EB7B,
                       kFccRGB555 = 0xE436EB7C, kFccYV12 = 0x32315659, kFccI420 = 0x30323449, kFccY422 = 0x32323459,
                       kFccNV12 = 0x3231564E;

// B G R A bytes as the little-endian word the surface holds.
constexpr DWORD Bgra(BYTE b, BYTE g, BYTE r, BYTE a) {
  return DWORD(b) | (DWORD(g) << 8) | (DWORD(r) << 16) | (DWORD(a) << 24);
}

class FlashTestSurface {
 public:
  FlashTestSurface(int width, int height) : m_width(width), m_height(height) {
    CComObject<CDirectDraw3>* made = nullptr;
    EXPECT_HR(S_OK, CComObject<CDirectDraw3>::CreateInstance(&made));
    m_directDraw = made;
    if (made) m_surface = made->Surface();
    EXPECT_TRUE(m_surface);
    if (m_surface) {
      EXPECT_HR(S_OK, m_surface->Resize(width, height));
    }
  }

  CComObject<CDirectDrawSurface>* operator->() const { return m_surface.p; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

  // Writes every pixel through a lock of the whole surface (which marks it changed).
  void Paint(const std::function<DWORD(int x, int y)>& pixel) {
    DDSURFACEDESC desc{};
    desc.dwSize = sizeof desc;
    ASSERT_HR(S_OK, m_surface->Lock(nullptr, &desc, 0, nullptr));
    auto* p = static_cast<DWORD*>(desc.lpSurface);
    for (int y = 0; y < m_height; ++y)
      for (int x = 0; x < m_width; ++x) p[static_cast<size_t>(y) * m_width + x] = pixel(x, y);
    m_surface->Unlock(nullptr);
  }

  // A read of the whole frame into a buffer of |stride| x height bytes.
  std::vector<BYTE> Read(DWORD format, LONG stride, HRESULT* result = nullptr, size_t bytes = 0) {
    const size_t rowStep = static_cast<size_t>(stride < 0 ? -stride : stride);
    std::vector<BYTE> out(bytes ? bytes : FrameBytes(format, rowStep), 0xCD);
    const HRESULT hr = m_surface->CopyFrameTo(out.data(), format, stride);
    if (result) *result = hr;
    else EXPECT_TRUE(SUCCEEDED(hr)) << HrName(hr);
    return out;
  }

  // The bytes of a frame of the surface's size in `format` with `rowStep` bytes a (luma) row.
  size_t FrameBytes(DWORD format, size_t rowStep) const {
    const size_t h = static_cast<size_t>(m_height);
    switch (format) {
      case kFccYV12:
      case kFccI420:
      case kFccNV12: return rowStep * h * 3 / 2;
      case kFccY422: return rowStep * h * 2;
      default: return rowStep * h;
    }
  }

 private:
  int m_width, m_height;
  CComPtr<CComObject<CDirectDraw3>> m_directDraw;
  CComPtr<CComObject<CDirectDrawSurface>> m_surface;
};

}  // namespace corvane::test
