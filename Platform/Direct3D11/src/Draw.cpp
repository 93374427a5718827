// Draws: the vertex stage over the bound vertex buffer, rasterisation of the triangles into the
// viewport, the pixel stage (with texture sampling) and the blend into the render target.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <thread>

#include "Internal.h"

namespace corvane::d3d11 {

namespace {

using Float4 = std::array<FLOAT, 4>;

// Draws of at least this many pixels are shared among up to kBandsMax threads.
constexpr size_t kBandPixels = 64 * 1024;
constexpr unsigned kBandsMax = 8;

// A shader-resource view as the sampler reads it: its chain of planes from the most detailed mip.
struct Source {
  DecodeFn decode = nullptr;
  std::vector<Plane> levels;
  explicit Source(ID3D11ShaderResourceView* view) {
    if (!view) return;
    auto* srv = static_cast<ShaderResourceView*>(view);
    const D3D11_SHADER_RESOURCE_VIEW_DESC& desc = srv->DescOf();
    decode = DecoderOf(desc.Format);
    if (!decode) return;
    for (UINT i = 0; i < desc.Texture2D.MipLevels; ++i)
      levels.push_back(ViewPlane(srv->TextureOf(), desc.Texture2D.MostDetailedMip + i, desc.Format));
  }
  bool Usable() const { return !levels.empty(); }
};

// The sampler's filter as its three parts (point or linear), with clamped addressing.
struct Sampler {
  bool minLinear = false, magLinear = false, mipLinear = false;
  explicit Sampler(ID3D11SamplerState* state) {
    if (!state) {  // the default sampler state: trilinear
      minLinear = magLinear = mipLinear = true;
      return;
    }
    D3D11_SAMPLER_DESC desc;
    state->GetDesc(&desc);
    const UINT f = desc.Filter;
    const bool anisotropic = (f & 0x40) != 0;
    mipLinear = anisotropic || (f & 0x1);
    magLinear = anisotropic || (f & 0x4);
    minLinear = anisotropic || (f & 0x10);
  }
};

Float4 Texel(const Source& src, const Plane& plane, LONG x, LONG y) {
  x = std::clamp<LONG>(x, 0, LONG(plane.width) - 1);
  y = std::clamp<LONG>(y, 0, LONG(plane.height) - 1);
  Float4 out{0, 0, 0, 1};
  src.decode(plane.base + size_t(y) * plane.pitch + size_t(x) * plane.blockBytes, out.data());
  return out;
}

// The one texel a sample reads: always for point sampling, on a texel centre (copies at the source
// size) for linear sampling, where the other three weigh nothing. False when it blends several.
bool SingleTexel(const Plane& plane, double u, double v, bool linear, LONG& tx, LONG& ty) {
  const double x = u * plane.width - 0.5, y = v * plane.height - 0.5;
  if (!linear) {
    tx = LONG(std::floor(x + 0.5)), ty = LONG(std::floor(y + 0.5));
    return true;
  }
  const double x0 = std::floor(x), y0 = std::floor(y);
  const double fx = x - x0, fy = y - y0;
  constexpr double kCentre = 1e-7;
  if ((fx < kCentre || fx > 1 - kCentre) && (fy < kCentre || fy > 1 - kCentre)) {
    tx = LONG(x0) + (fx > 0.5), ty = LONG(y0) + (fy > 0.5);
    return true;
  }
  return false;
}

Float4 SampleLevel(const Source& src, size_t level, double u, double v, bool linear) {
  const Plane& plane = src.levels[level];
  LONG tx = 0, ty = 0;
  if (SingleTexel(plane, u, v, linear, tx, ty)) return Texel(src, plane, tx, ty);
  const double x = u * plane.width - 0.5, y = v * plane.height - 0.5;
  const double x0 = std::floor(x), y0 = std::floor(y);
  const double fx = x - x0, fy = y - y0;
  const Float4 a = Texel(src, plane, LONG(x0), LONG(y0)), b = Texel(src, plane, LONG(x0) + 1, LONG(y0));
  const Float4 c = Texel(src, plane, LONG(x0), LONG(y0) + 1), d = Texel(src, plane, LONG(x0) + 1, LONG(y0) + 1);
  Float4 out;
  for (int i = 0; i < 4; ++i)
    out[i] = FLOAT((a[i] * (1 - fx) + b[i] * fx) * (1 - fy) + (c[i] * (1 - fx) + d[i] * fx) * fy);
  return out;
}

// What the pixel stage can read: slot 0's texture, the sampler at the level of detail of the
// triangle, and the constants.
struct PixelInputs {
  Source source;
  Sampler sampler;
  const FLOAT* constants = nullptr;
  size_t constantCount = 0;
  // Set per triangle from its level of detail.
  size_t level = 0;
  double levelWeight = 0;  // of the next level, for linear mip filtering
  bool linear = false;

  FLOAT Constant(size_t i) const { return i < constantCount ? constants[i] : 0.0f; }
  // The turn of the rotation program (its constant 0, degrees), worked out once per draw.
  double turnCos = 1, turnSin = 0;
  void TurnSet() {
    const double a = Constant(0) * std::numbers::pi / 180.0;
    turnCos = std::cos(a), turnSin = std::sin(a);
  }

  void LevelOfDetail(double lod) {
    if (!source.Usable()) return;
    const double last = double(source.levels.size() - 1);
    const bool minifying = lod > 0;
    linear = minifying ? sampler.minLinear : sampler.magLinear;
    const double at = std::clamp(minifying ? lod : 0.0, 0.0, last);
    level = size_t(sampler.mipLinear ? std::floor(at) : std::floor(at + 0.5));
    levelWeight = sampler.mipLinear ? at - std::floor(at) : 0.0;
  }

  // The bytes of the single texel a sample at (u, v) reads, or null when it blends texels.
  const BYTE* SampleBytes(double u, double v) const {
    if (!source.Usable() || levelWeight != 0) return nullptr;
    const Plane& plane = source.levels[level];
    LONG tx = 0, ty = 0;
    if (!SingleTexel(plane, u, v, linear, tx, ty)) return nullptr;
    tx = std::clamp<LONG>(tx, 0, LONG(plane.width) - 1);
    ty = std::clamp<LONG>(ty, 0, LONG(plane.height) - 1);
    return plane.base + size_t(ty) * plane.pitch + size_t(tx) * plane.blockBytes;
  }

  Float4 Sample(double u, double v) const {
    if (!source.Usable()) return {0, 0, 0, 0};
    const Float4 a = SampleLevel(source, level, u, v, linear);
    if (levelWeight == 0) return a;
    const Float4 b = SampleLevel(source, level + 1, u, v, linear);
    Float4 out;
    for (int i = 0; i < 4; ++i) out[i] = FLOAT(a[i] * (1 - levelWeight) + b[i] * levelWeight);
    return out;
  }
};

FLOAT Dot(const Float4& a, const PixelInputs& in, size_t at, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += double(a[i]) * in.Constant(at + i);
  return FLOAT(sum);
}

Float4 FlipConvert(const PixelInputs& in, UINT options, double u, double v) {
  double x = u, y = v;
  if (options & kFlipConvertMirror) {
    const double h = in.Constant(0), w = in.Constant(1);
    x = u * (1 - h) + (1 - u) * h;
    y = v * (1 - w) + (1 - v) * w;
  }
  const Float4 px = in.Sample(x, y);
  // Rows vecR, vecG, vecB, vecA and vecShift from float 4 on.
  switch (options >> kFlipConvertMatrixShift) {
    case 1:
      return {Dot(px, in, 4, 3) + in.Constant(7), Dot(px, in, 8, 3) + in.Constant(11), Dot(px, in, 12, 3) + in.Constant(15),
              px[3]};
    case 2:
      return {Dot(px, in, 4, 4) + in.Constant(20), Dot(px, in, 8, 4) + in.Constant(21), Dot(px, in, 12, 4) + in.Constant(22),
              Dot(px, in, 16, 4) + in.Constant(23)};
    default:
      return px;
  }
}

Float4 Rotate(const PixelInputs& in, double u, double v) {
  const double x = (u - 0.5) * in.Constant(1), y = (v - 0.5) * in.Constant(2);
  const double px = (x * in.turnCos - y * in.turnSin) / in.Constant(3) + 0.5;
  const double py = (x * in.turnSin + y * in.turnCos) / in.Constant(4) + 0.5;
  if (px < 0 || px > 1 || py < 0 || py > 1) return {0, 0, 0, 0};
  return in.Sample(px, py);
}

// Where a program's result is one source texel unchanged (a mirror or a turn without a matrix),
// the position it samples; false for other programs and for a turn's outside.
bool PassThroughAt(const ShaderCode& code, const PixelInputs& in, double u, double v, double& su, double& sv) {
  if (code.program == eShaderProgram::PixelFlipConvert && (code.options >> kFlipConvertMatrixShift) == 0) {
    su = u, sv = v;
    if (code.options & kFlipConvertMirror) {
      const double h = in.Constant(0), w = in.Constant(1);
      su = u * (1 - h) + (1 - u) * h;
      sv = v * (1 - w) + (1 - v) * w;
    }
    return true;
  }
  if (code.program == eShaderProgram::PixelRotate) {
    const double x = (u - 0.5) * in.Constant(1), y = (v - 0.5) * in.Constant(2);
    su = (x * in.turnCos - y * in.turnSin) / in.Constant(3) + 0.5;
    sv = (x * in.turnSin + y * in.turnCos) / in.Constant(4) + 0.5;
    return su >= 0 && su <= 1 && sv >= 0 && sv <= 1;
  }
  return false;
}

Float4 RunPixel(const ShaderCode& code, const PixelInputs& in, double u, double v) {
  switch (code.program) {
    case eShaderProgram::PixelFlipConvert:
      return FlipConvert(in, code.options, u, v);
    case eShaderProgram::PixelRotate:
      return Rotate(in, u, v);
    case eShaderProgram::PixelSwizzleGBAR: {
      const Float4 s = in.Sample(u, v);
      return {s[1], s[2], s[3], s[0]};
    }
    case eShaderProgram::PixelSwizzleGRAB: {
      const Float4 s = in.Sample(u, v);
      return {s[1], s[0], s[3], s[2]};
    }
    case eShaderProgram::PixelFill:
      return {in.Constant(0), in.Constant(1), in.Constant(2), in.Constant(3)};
    case eShaderProgram::PixelFillBlend: {
      const Float4 s = in.Sample(u, v);
      const double a = in.Constant(4);
      Float4 out;
      for (int i = 0; i < 4; ++i) out[i] = FLOAT(in.Constant(size_t(i)) * a + s[i] * (1 - a));
      return out;
    }
    default:
      return {0, 0, 0, 0};
  }
}

// A vertex after the vertex stage, in render-target pixels.
struct ScreenVertex {
  double x, y, u, v;
};

// The quad's vertex program: turn by fzAngle degrees in the space of the source size, then scale.
void RunVertex(const FLOAT* c, size_t n, double& x, double& y) {
  auto at = [&](size_t i) { return i < n ? double(c[i]) : 0.0; };
  const double a = at(2) * std::numbers::pi / 180.0, scale = at(3), w = at(4), h = at(5);
  const double sx = x * w, sy = y * h;
  x = (sx * std::cos(a) - sy * std::sin(a)) / w * scale;
  y = (sx * std::sin(a) + sy * std::cos(a)) / h * scale;
}

const FLOAT* ConstantsOf(ID3D11Buffer* buffer, size_t& count) {
  Buffer* b = BufferFrom(buffer);
  count = b ? b->Bytes().size() / sizeof(FLOAT) : 0;
  return b ? reinterpret_cast<const FLOAT*>(b->Bytes().data()) : nullptr;
}

// Writes the colour over the element, through the blend state of the first target.
void Write(BYTE* element, EncodeFn encode, DecodeFn decode, Float4 colour, const D3D11_RENDER_TARGET_BLEND_DESC* blend) {
  if (blend && blend->BlendEnable) {
    Float4 dst{0, 0, 0, 1};
    decode(element, dst.data());
    auto factor = [&](D3D11_BLEND b) -> FLOAT {
      switch (b) {
        case D3D11_BLEND_ZERO: return 0.0f;
        case D3D11_BLEND_SRC_ALPHA: return colour[3];
        case D3D11_BLEND_INV_SRC_ALPHA: return 1.0f - colour[3];
        default: return 1.0f;
      }
    };
    Float4 mixed;
    for (int i = 0; i < 4; ++i) {
      const bool alpha = i == 3;
      mixed[i] = colour[i] * factor(alpha ? blend->SrcBlendAlpha : blend->SrcBlend) +
                 dst[i] * factor(alpha ? blend->DestBlendAlpha : blend->DestBlend);
    }
    const UINT8 mask = blend->RenderTargetWriteMask;
    for (int i = 0; i < 4; ++i) colour[i] = (mask & (1 << i)) ? mixed[i] : dst[i];
  }
  BYTE bytes[16];
  const UINT size = encode(colour.data(), bytes);
  std::memcpy(element, bytes, size);
}

double Edge(const ScreenVertex& a, const ScreenVertex& b, double px, double py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Top-left rule for a triangle of positive area (clockwise on screen, y down): pixel centres on a
// top edge (running right) or a left edge (running up) belong to it, on the others to its neighbour.
bool Owns(const ScreenVertex& a, const ScreenVertex& b, double w) {
  if (w > 0) return true;
  if (w < 0) return false;
  const bool top = a.y == b.y && b.x > a.x;
  const bool left = b.y < a.y;
  return top || left;
}

struct TargetInfo {
  Plane plane;
  EncodeFn encode;
  DecodeFn decode;
  LONG left, top, right, bottom;  // pixels the viewport covers, inside the target
  bool sameFormat = false;         // the source texture's texels are written as they are
};

void Rasterise(ScreenVertex a, ScreenVertex b, ScreenVertex c, const TargetInfo& target, PixelInputs& in,
               const ShaderCode& ps, const D3D11_RENDER_TARGET_BLEND_DESC* blend) {
  double area = Edge(a, b, c.x, c.y);
  if (area == 0 || !std::isfinite(area)) return;
  if (area < 0) {  // both windings are drawn
    std::swap(b, c);
    area = -area;
  }
  // The texture coordinates change by a fixed amount per pixel: the level of detail of the triangle.
  const double dudx = ((b.u - a.u) * (c.y - a.y) - (c.u - a.u) * (b.y - a.y)) / area;
  const double dudy = ((c.u - a.u) * (b.x - a.x) - (b.u - a.u) * (c.x - a.x)) / area;
  const double dvdx = ((b.v - a.v) * (c.y - a.y) - (c.v - a.v) * (b.y - a.y)) / area;
  const double dvdy = ((c.v - a.v) * (b.x - a.x) - (b.v - a.v) * (c.x - a.x)) / area;
  if (in.source.Usable()) {
    const double w = in.source.levels[0].width, h = in.source.levels[0].height;
    const double fx = std::hypot(dudx * w, dvdx * h), fy = std::hypot(dudy * w, dvdy * h);
    const double footprint = std::max(fx, fy);
    in.LevelOfDetail(footprint > 0 ? std::log2(footprint) : 0);
  }
  const double inverse = 1.0 / area;
  const LONG x0 = std::max<LONG>(target.left, LONG(std::floor(std::min({a.x, b.x, c.x}))));
  const LONG x1 = std::min<LONG>(target.right, LONG(std::ceil(std::max({a.x, b.x, c.x}))));
  const LONG y0 = std::max<LONG>(target.top, LONG(std::floor(std::min({a.y, b.y, c.y}))));
  const LONG y1 = std::min<LONG>(target.bottom, LONG(std::ceil(std::max({a.y, b.y, c.y}))));
  for (LONG y = y0; y < y1; ++y) {
    const double py = y + 0.5;
    // Each edge function is (row part) - (column part), as Edge computes it.
    const double ra = (c.x - b.x) * (py - b.y), rb = (a.x - c.x) * (py - c.y), rc = (b.x - a.x) * (py - a.y);
    BYTE* row = target.plane.base + size_t(y) * target.plane.pitch;
    for (LONG x = x0; x < x1; ++x) {
      const double px = x + 0.5;
      const double wa = ra - (c.y - b.y) * (px - b.x), wb = rb - (a.y - c.y) * (px - c.x);
      const double wc = rc - (b.y - a.y) * (px - a.x);
      if (!Owns(b, c, wa) || !Owns(c, a, wb) || !Owns(a, b, wc)) continue;
      const double u = (wa * a.u + wb * b.u + wc * c.u) * inverse;
      const double v = (wa * a.v + wb * b.v + wc * c.v) * inverse;
      // A texel passed through unchanged into a target of its own format keeps its bytes.
      double su = 0, sv = 0;
      if (target.sameFormat && PassThroughAt(ps, in, u, v, su, sv))
        if (const BYTE* texel = in.SampleBytes(su, sv)) {
          BYTE* element = row + size_t(x) * target.plane.blockBytes;
          if (target.plane.blockBytes == 4)
            std::memcpy(element, texel, 4);
          else
            std::memcpy(element, texel, target.plane.blockBytes);
          continue;
        }
      const Float4 colour = RunPixel(ps, in, u, v);
      Write(row + size_t(x) * target.plane.blockBytes, target.encode, target.decode, colour, blend);
    }
  }
}

bool TargetOf(const DrawState& state, TargetInfo& out) {
  auto* rtv = static_cast<RenderTargetView*>(state.target);
  const D3D11_RENDER_TARGET_VIEW_DESC& desc = rtv->DescOf();
  out.encode = EncoderOf(desc.Format);
  out.decode = DecoderOf(desc.Format);
  out.plane = ViewPlane(rtv->TextureOf(), desc.Texture2D.MipSlice, desc.Format);
  const FLOAT probe[4] = {0, 0, 0, 0};
  BYTE element[16];
  if (!out.encode || !out.decode || out.encode(probe, element) != out.plane.blockBytes) return false;
  const D3D11_VIEWPORT& vp = state.viewport;
  out.left = std::max<LONG>(0, LONG(std::floor(vp.TopLeftX)));
  out.top = std::max<LONG>(0, LONG(std::floor(vp.TopLeftY)));
  out.right = std::min<LONG>(LONG(out.plane.width), LONG(std::ceil(vp.TopLeftX + vp.Width)));
  out.bottom = std::min<LONG>(LONG(out.plane.height), LONG(std::ceil(vp.TopLeftY + vp.Height)));
  return out.left < out.right && out.top < out.bottom;
}
}  // namespace

void RunDraw(const DrawState& state, UINT count, UINT start) {
  if (!state.vs || !state.ps || !state.layout || !state.vertices || !state.target) return;
  if (state.topology != D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST || state.stride == 0) return;
  const ShaderCode& vs = static_cast<VertexShader*>(state.vs)->Code();
  const ShaderCode& ps = static_cast<PixelShader*>(state.ps)->Code();
  if (vs.program != eShaderProgram::VertexRotate) return;
  TargetInfo target;
  if (!TargetOf(state, target)) return;
  auto* layout = static_cast<InputLayout*>(state.layout);
  const std::vector<BYTE>& bytes = BufferFrom(state.vertices)->Bytes();
  size_t vsCount = 0;
  const FLOAT* vsConstants = ConstantsOf(state.vsConstants, vsCount);

  const D3D11_VIEWPORT& vp = state.viewport;
  std::vector<ScreenVertex> vertices;
  for (UINT i = start; i < start + count; ++i) {
    const size_t at = state.offset + size_t(i) * state.stride;
    if (at + std::max(layout->PositionOffset() + 12, layout->TexcoordOffset() + 8) > bytes.size()) return;
    FLOAT pos[3], tex[2];
    std::memcpy(pos, bytes.data() + at + layout->PositionOffset(), sizeof pos);
    std::memcpy(tex, bytes.data() + at + layout->TexcoordOffset(), sizeof tex);
    double x = pos[0], y = pos[1];
    RunVertex(vsConstants, vsCount, x, y);
    vertices.push_back({vp.TopLeftX + (x + 1) * 0.5 * vp.Width, vp.TopLeftY + (1 - y) * 0.5 * vp.Height, tex[0], tex[1]});
  }

  PixelInputs in{Source(state.resources[0]), Sampler(state.sampler)};
  in.constants = ConstantsOf(state.psConstants, in.constantCount);
  in.TurnSet();
  D3D11_BLEND_DESC blend{};
  if (state.blend) state.blend->GetDesc(&blend);
  const D3D11_RENDER_TARGET_BLEND_DESC* targetBlend = state.blend ? &blend.RenderTarget[0] : nullptr;
  target.sameFormat = in.source.Usable() && (!targetBlend || !targetBlend->BlendEnable) &&
                      static_cast<ShaderResourceView*>(state.resources[0])->DescOf().Format ==
                          static_cast<RenderTargetView*>(state.target)->DescOf().Format &&
                      in.source.levels[0].blockBytes == target.plane.blockBytes;

  // Bands of rows run side by side, as a graphics processor's units would: each writes only its
  // own rows, so the picture does not depend on the number of bands.
  auto drawBand = [&](LONG top, LONG bottom) {
    TargetInfo band = target;
    band.top = top;
    band.bottom = bottom;
    PixelInputs local = in;
    for (size_t i = 0; i + 2 < vertices.size(); i += 3)
      Rasterise(vertices[i], vertices[i + 1], vertices[i + 2], band, local, ps, targetBlend);
  };
  const LONG rows = target.bottom - target.top;
  const size_t pixels = size_t(rows) * size_t(target.right - target.left);
  const LONG bands = pixels < kBandPixels ? 1 : std::min<LONG>(rows, LONG(std::clamp(std::thread::hardware_concurrency(), 1u, kBandsMax)));
  if (bands <= 1) {
    drawBand(target.top, target.bottom);
    return;
  }
  std::vector<std::thread> workers;
  for (LONG b = 1; b < bands; ++b)
    workers.emplace_back(drawBand, target.top + rows * b / bands, target.top + rows * (b + 1) / bands);
  drawBand(target.top, target.top + rows / bands);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace corvane::d3d11
