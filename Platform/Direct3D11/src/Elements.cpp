// Elements of the formats that clears and draws write and that samplers read, as four floats.
#include <algorithm>
#include <cmath>

#include "Internal.h"

namespace corvane::d3d11 {
namespace {
// The channel layouts of one element.
enum class eElement { None, RGBA8, BGRA8, BGRX8, RG8, R8, A8, RGB10A2, RGBA32F, R32F };

// Grouping goes by byte layout alone, so the typeless, sRGB and UINT variants share the codec of
// their UNORM sibling and no transfer curve is applied to the values.
eElement ElementOf(DXGI_FORMAT format) {
  switch (format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    // AYUV keeps its bytes in the order V, U, Y, A, so a colour for it carries V in c[0], U in
    // c[1], Y in c[2] and alpha in c[3].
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
    // None becomes a pair of null codecs in CodecOf, which callers see as size 0 from EncodeTo and
    // false from Decode.
    default:
      return eElement::None;
  }
}

// Round half away from zero, as lround does, for values already clamped to 0..1.
BYTE Unorm8(FLOAT v) { return static_cast<BYTE>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }
// Undoes Unorm8 exactly for every byte: 128 gives about 0.50196, which encodes as 128.5 cut to
// 128.
FLOAT FromUnorm8(BYTE v) { return FLOAT(v) * (1.0f / 255.0f); }

// Each encoder returns the bytes it wrote and leaves the rest of `out` as it was.
UINT EncodeRGBA8(const FLOAT c[4], BYTE out[16]) {
  out[0] = Unorm8(c[0]), out[1] = Unorm8(c[1]), out[2] = Unorm8(c[2]), out[3] = Unorm8(c[3]);
  return 4;
}
// Blue goes first in memory: opaque red (1, 0, 0, 1) becomes the bytes 0, 0, 255, 255.
UINT EncodeBGRA8(const FLOAT c[4], BYTE out[16]) {
  out[0] = Unorm8(c[2]), out[1] = Unorm8(c[1]), out[2] = Unorm8(c[0]), out[3] = Unorm8(c[3]);
  return 4;
}
// The given alpha is dropped and the unused byte is set to 255.
UINT EncodeBGRX8(const FLOAT c[4], BYTE out[16]) {
  out[0] = Unorm8(c[2]), out[1] = Unorm8(c[1]), out[2] = Unorm8(c[0]), out[3] = 255;
  return 4;
}
UINT EncodeRG8(const FLOAT c[4], BYTE out[16]) {
  out[0] = Unorm8(c[0]), out[1] = Unorm8(c[1]);
  return 2;
}
UINT EncodeR8(const FLOAT c[4], BYTE out[16]) {
  out[0] = Unorm8(c[0]);
  return 1;
}
UINT EncodeA8(const FLOAT c[4], BYTE out[16]) {
  out[0] = Unorm8(c[3]);
  return 1;
}
UINT EncodeRGB10A2(const FLOAT c[4], BYTE out[16]) {
  // Clamping before the scale keeps each result within its bit field; a larger value would spill
  // into the neighbouring channel.
  auto q = [](FLOAT v, UINT max) { return UINT(std::lround(std::clamp(v, 0.0f, 1.0f) * max)); };
  // Red takes the lowest ten bits and alpha the top two: (1, 0, 0, 0.5) gives 1023 for red and
  // lround(1.5) = 2 for alpha, packed as 0x800003FF.
  const UINT packed = q(c[0], 1023) | q(c[1], 1023) << 10 | q(c[2], 1023) << 20 | q(c[3], 3) << 30;
  std::memcpy(out, &packed, 4);
  return 4;
}
// Floats are stored unclamped, so values outside 0..1 survive.
UINT EncodeRGBA32F(const FLOAT c[4], BYTE out[16]) {
  std::memcpy(out, c, 16);
  return 16;
}
UINT EncodeR32F(const FLOAT c[4], BYTE out[16]) {
  std::memcpy(out, c, 4);
  return 4;
}

// Decoders fill what their format holds; the caller preset (0, 0, 0, 1).
void DecodeRGBA8(const BYTE* p, FLOAT out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = FromUnorm8(p[i]);
}
// The fourth byte is not read, so alpha stays at the caller's preset 1.
void DecodeBGRX8(const BYTE* p, FLOAT out[4]) {
  out[0] = FromUnorm8(p[2]), out[1] = FromUnorm8(p[1]), out[2] = FromUnorm8(p[0]);
}
void DecodeBGRA8(const BYTE* p, FLOAT out[4]) {
  DecodeBGRX8(p, out);
  out[3] = FromUnorm8(p[3]);
}
void DecodeRG8(const BYTE* p, FLOAT out[4]) { out[0] = FromUnorm8(p[0]), out[1] = FromUnorm8(p[1]); }
void DecodeR8(const BYTE* p, FLOAT out[4]) { out[0] = FromUnorm8(p[0]); }
void DecodeA8(const BYTE* p, FLOAT out[4]) { out[3] = FromUnorm8(p[0]); }
void DecodeRGB10A2(const BYTE* p, FLOAT out[4]) {
  UINT v;
  // Copied rather than read through a cast, as `p` need not be aligned for a UINT.
  std::memcpy(&v, p, 4);
  for (int i = 0; i < 3; ++i) out[i] = FLOAT((v >> (10 * i)) & 1023) / 1023.0f;
  out[3] = FLOAT(v >> 30) / 3.0f;
}
void DecodeRGBA32F(const BYTE* p, FLOAT out[4]) { std::memcpy(out, p, 16); }
void DecodeR32F(const BYTE* p, FLOAT out[4]) { std::memcpy(out, p, 4); }

// Both pointers are set or both are null, so testing one tells about the other.
struct Codec {
  EncodeFn encode;
  DecodeFn decode;
};
Codec CodecOf(DXGI_FORMAT format) {
  switch (ElementOf(format)) {
    case eElement::RGBA8: return {EncodeRGBA8, DecodeRGBA8};
    case eElement::BGRA8: return {EncodeBGRA8, DecodeBGRA8};
    case eElement::BGRX8: return {EncodeBGRX8, DecodeBGRX8};
    case eElement::RG8: return {EncodeRG8, DecodeRG8};
    case eElement::R8: return {EncodeR8, DecodeR8};
    case eElement::A8: return {EncodeA8, DecodeA8};
    case eElement::RGB10A2: return {EncodeRGB10A2, DecodeRGB10A2};
    case eElement::RGBA32F: return {EncodeRGBA32F, DecodeRGBA32F};
    case eElement::R32F: return {EncodeR32F, DecodeR32F};
    case eElement::None: break;
  }
  return {nullptr, nullptr};
}
}  // namespace

EncodeFn EncoderOf(DXGI_FORMAT format) { return CodecOf(format).encode; }
bool FourUnorm8(DXGI_FORMAT format) {
  const eElement element = ElementOf(format);
  // BGRX8 is left out because its fourth byte is not a channel, and RGB10A2 because its channels
  // cross byte borders.
  return element == eElement::RGBA8 || element == eElement::BGRA8;
}
// Whoever calls the decoder directly must preset (0, 0, 0, 1) as Decode does.
DecodeFn DecoderOf(DXGI_FORMAT format) { return CodecOf(format).decode; }

UINT EncodeTo(DXGI_FORMAT format, const FLOAT c[4], BYTE out[16]) {
  const EncodeFn encode = EncoderOf(format);
  return encode ? encode(c, out) : 0;
}

std::vector<BYTE> Encode(DXGI_FORMAT format, const FLOAT c[4]) {
  BYTE element[16];
  const UINT size = EncodeTo(format, c, element);
  // Only the bytes written are copied; size 0 gives an empty vector.
  return std::vector<BYTE>(element, element + size);
}

bool Decode(DXGI_FORMAT format, const BYTE* p, FLOAT out[4]) {
  // The preset must come before the decoder, which overwrites only its own channels: an R8 byte of
  // 255 gives (1, 0, 0, 1). For an unreadable format the preset is what `out` holds.
  out[0] = out[1] = out[2] = 0.0f;
  out[3] = 1.0f;
  const DecodeFn decode = DecoderOf(format);
  if (decode) decode(p, out);
  return decode != nullptr;
}

}  // namespace corvane::d3d11
