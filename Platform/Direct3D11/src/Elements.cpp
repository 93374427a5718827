// Elements of the formats that clears and draws write and that samplers read, as four floats.
#include <algorithm>
#include <cmath>

#include "Internal.h"

namespace corvane::d3d11 {
namespace {
// The channel layouts of one element.
enum class eElement { None, RGBA8, BGRA8, BGRX8, RG8, R8, A8, RGB10A2, RGBA32F, R32F };

eElement ElementOf(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_AYUV:
      return eElement::RGBA8;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      return eElement::BGRA8;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      return eElement::BGRX8;
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_TYPELESS:
      return eElement::RG8;
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_R8_UINT:
      return eElement::R8;
    case DXGI_FORMAT_A8_UNORM:
      return eElement::A8;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
      return eElement::RGB10A2;
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
      return eElement::RGBA32F;
    case DXGI_FORMAT_R32_FLOAT:
      return eElement::R32F;
    default:
      return eElement::None;
  }
}

BYTE Unorm8(FLOAT v) { return static_cast<BYTE>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }
FLOAT FromUnorm8(BYTE v) { return FLOAT(v) / 255.0f; }

std::vector<BYTE> FloatBytes(const FLOAT* c, size_t count) {
  std::vector<BYTE> out(count * sizeof(FLOAT));
  std::memcpy(out.data(), c, out.size());
  return out;
}
}  // namespace

std::vector<BYTE> Encode(DXGI_FORMAT format, const FLOAT c[4]) {
  switch (ElementOf(format)) {
    case eElement::RGBA8: return {Unorm8(c[0]), Unorm8(c[1]), Unorm8(c[2]), Unorm8(c[3])};
    case eElement::BGRA8: return {Unorm8(c[2]), Unorm8(c[1]), Unorm8(c[0]), Unorm8(c[3])};
    case eElement::BGRX8: return {Unorm8(c[2]), Unorm8(c[1]), Unorm8(c[0]), 255};
    case eElement::RG8: return {Unorm8(c[0]), Unorm8(c[1])};
    case eElement::R8: return {Unorm8(c[0])};
    case eElement::A8: return {Unorm8(c[3])};
    case eElement::RGB10A2: {
      auto q = [](FLOAT v, UINT max) { return UINT(std::lround(std::clamp(v, 0.0f, 1.0f) * max)); };
      const UINT packed = q(c[0], 1023) | q(c[1], 1023) << 10 | q(c[2], 1023) << 20 | q(c[3], 3) << 30;
      std::vector<BYTE> out(4);
      std::memcpy(out.data(), &packed, 4);
      return out;
    }
    case eElement::RGBA32F: return FloatBytes(c, 4);
    case eElement::R32F: return FloatBytes(c, 1);
    case eElement::None: break;
  }
  return {};
}

bool Decode(DXGI_FORMAT format, const BYTE* p, FLOAT out[4]) {
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  switch (ElementOf(format)) {
    case eElement::RGBA8:
      for (int i = 0; i < 4; ++i) out[i] = FromUnorm8(p[i]);
      return true;
    case eElement::BGRA8:
      out[3] = FromUnorm8(p[3]);
      [[fallthrough]];
    case eElement::BGRX8:
      out[0] = FromUnorm8(p[2]), out[1] = FromUnorm8(p[1]), out[2] = FromUnorm8(p[0]);
      return true;
    case eElement::RG8:
      out[0] = FromUnorm8(p[0]), out[1] = FromUnorm8(p[1]);
      return true;
    case eElement::R8:
      out[0] = FromUnorm8(p[0]);
      return true;
    case eElement::A8:
      out[3] = FromUnorm8(p[0]);
      return true;
    case eElement::RGB10A2: {
      UINT v;
      std::memcpy(&v, p, 4);
      for (int i = 0; i < 3; ++i) out[i] = FLOAT((v >> (10 * i)) & 1023) / 1023.0f;
      out[3] = FLOAT(v >> 30) / 3.0f;
      return true;
    }
    case eElement::RGBA32F:
      std::memcpy(out, p, 16);
      return true;
    case eElement::R32F:
      std::memcpy(out, p, 4);
      return true;
    case eElement::None: break;
  }
  return false;
}

}  // namespace corvane::d3d11
