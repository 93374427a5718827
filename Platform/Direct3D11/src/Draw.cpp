// Draws: the vertex stage over the bound vertex buffer, rasterisation of the triangles into the
// viewport, the pixel stage (with texture sampling) and the blend into the render target.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <immintrin.h>
#include <smmintrin.h>
#include <numbers>
#include <vector>

#include "Internal.h"

namespace corvane::d3d11 {

namespace {

using Float4 = std::array<FLOAT, 4>;

// Draws of at least this many pixels are shared among the band threads.
constexpr size_t kBandPixels = 64 * 1024;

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

// Where the flip program samples for (u, v): mirrored by its constants 0 and 1 when it mirrors.
void FlipPosition(const PixelInputs& in, UINT options, double u, double v, double& x, double& y) {
  x = u, y = v;
  if (options & kFlipConvertMirror) {
    const double h = in.Constant(0), w = in.Constant(1);
    x = u * (1 - h) + (1 - u) * h;
    y = v * (1 - w) + (1 - v) * w;
  }
}

// Where the turn program samples for (u, v): turned about the centre in the space of the sizes.
void TurnPosition(const PixelInputs& in, double u, double v, double& px, double& py) {
  const double x = (u - 0.5) * in.Constant(1), y = (v - 0.5) * in.Constant(2);
  px = (x * in.turnCos - y * in.turnSin) / in.Constant(3) + 0.5;
  py = (x * in.turnSin + y * in.turnCos) / in.Constant(4) + 0.5;
}

bool OutsidePicture(double x, double y) { return x < 0 || x > 1 || y < 0 || y > 1; }

Float4 FlipConvert(const PixelInputs& in, UINT options, double u, double v) {
  double x = u, y = v;
  FlipPosition(in, options, u, v, x, y);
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
  double px = 0, py = 0;
  TurnPosition(in, u, v, px, py);
  if (OutsidePicture(px, py)) return {0, 0, 0, 0};
  return in.Sample(px, py);
}

// Programs whose result is one sample of the texture unchanged: the flip program without a colour
// matrix and the turn program (transparent black outside the picture).
bool SamplesUnchanged(const ShaderCode& code) {
  return (code.program == eShaderProgram::PixelFlipConvert && (code.options >> kFlipConvertMatrixShift) == 0) ||
         code.program == eShaderProgram::PixelRotate;
}

// The position such a program samples for (u, v).
void SamplePosition(const ShaderCode& code, const PixelInputs& in, double u, double v, double& su, double& sv) {
  if (code.program == eShaderProgram::PixelRotate)
    TurnPosition(in, u, v, su, sv);
  else
    FlipPosition(in, code.options, u, v, su, sv);
}

// Where a program's result is one source texel unchanged (a mirror or a turn without a matrix),
// the position it samples; false for other programs and for a turn's outside.
bool PassThroughAt(const ShaderCode& code, const PixelInputs& in, double u, double v, double& su, double& sv) {
  if (!SamplesUnchanged(code)) return false;
  SamplePosition(code, in, u, v, su, sv);
  return code.program != eShaderProgram::PixelRotate || !OutsidePicture(su, sv);
}

// The border: the colour of constants 0-3 blended by the alpha of constant 8 over the sample of
// the pixel's own place (its centre over txSize, constants 9 and 10), outside the inside test of
// the sides between borderMin (4, 5) and borderMax (6, 7).
Float4 Border(const PixelInputs& in, UINT sides, double u, double v, double px, double py) {
  auto step = [](double edge, double x) { return x >= edge ? 1.0 : 0.0; };
  double inside = 1.0;
  if (sides & 1) inside *= step(in.Constant(4), u);
  if (sides & 4) inside *= step(u, in.Constant(6));
  if (sides & 2) inside *= step(in.Constant(5), v);
  if (sides & 8) inside *= step(v, in.Constant(7));
  const double factor = (1.0 - inside) * in.Constant(8);
  const double w = in.Constant(9), h = in.Constant(10);
  const Float4 s = w > 0 && h > 0 ? in.Sample(px / w, py / h) : in.Sample(u, v);
  Float4 out;
  for (int i = 0; i < 4; ++i) out[i] = FLOAT(in.Constant(size_t(i)) * factor + s[i] * (1 - factor));
  return out;
}

// The pixel stage at texture coordinate (u, v) for the pixel whose centre is (px, py).
Float4 RunPixel(const ShaderCode& code, const PixelInputs& in, double u, double v, double px, double py) {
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
    case eShaderProgram::PixelBorder:
      return Border(in, code.options, u, v, px, py);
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

// Positions in 1/kSubpixels of a pixel, as a graphics processor snaps vertices: the edge functions
// of the snapped vertices are exact integers, so a pixel centre on an edge shared by two triangles
// belongs to exactly one of them.
constexpr int64_t kSubpixels = 256;
constexpr double kPositionLimit = 1 << 20;  // pixels: products of positions stay within 64 bits

double Snapped(double v) {
  if (!std::isfinite(v)) v = 0;
  return double(std::llround(std::clamp(v, -kPositionLimit, kPositionLimit) * kSubpixels)) / kSubpixels;
}

struct Point {
  int64_t x, y;
  explicit Point(const ScreenVertex& v) : x(std::llround(v.x * kSubpixels)), y(std::llround(v.y * kSubpixels)) {}
};

int64_t Edge(const Point& a, const Point& b, const Point& p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

struct TargetInfo {
  Plane plane;
  EncodeFn encode;
  DecodeFn decode;
  LONG left, top, right, bottom;  // pixels the viewport covers, inside the target
  bool sameFormat = false;         // the source texture's texels are written as they are
};

// The edge from `from` to `to` of a triangle of positive area (clockwise on screen, y down) along
// one row: its function at column x is start - step * x. Top-left rule: pixel centres on a top
// edge (running right) or a left edge (running up) belong to the triangle, on the others to its
// neighbour.
struct EdgeRow {
  int64_t start = 0, step = 0;
  bool ownsTies = false;

  EdgeRow(const Point& from, const Point& to, LONG y) {
    const int64_t py = int64_t(y) * kSubpixels + kSubpixels / 2;
    const int64_t dy = to.y - from.y;
    start = (to.x - from.x) * (py - from.y) - dy * (kSubpixels / 2 - from.x);
    step = dy * kSubpixels;
    ownsTies = (dy == 0 && to.x > from.x) || dy < 0;
  }
  int64_t At(LONG x) const { return start - step * x; }

  // Narrows [begin, end) to the columns the edge owns: those where start - step * x reaches the
  // least value owned (0 with ties owned, else 1).
  void Narrow(LONG& begin, LONG& end) const {
    const int64_t bound = start - (ownsTies ? 0 : 1);  // owned where step * x <= bound
    auto within = [&](int64_t v) { return LONG(std::clamp<int64_t>(v, begin, end)); };
    if (step == 0) {
      if (bound < 0) end = begin;
    } else if (step > 0) {
      end = within(FloorDiv(bound, step) + 1);
    } else {
      begin = within(-FloorDiv(bound, -step));  // ceil(bound / step)
    }
  }
  static int64_t FloorDiv(int64_t n, int64_t d) {  // d > 0
    return n >= 0 ? n / d : -((-n + d - 1) / d);
  }
};

// The level of detail of a triangle: its texture coordinates change by a fixed amount per pixel.
void TriangleLevel(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c, double area, PixelInputs& in) {
  const double dudx = ((b.u - a.u) * (c.y - a.y) - (c.u - a.u) * (b.y - a.y)) / area;
  const double dudy = ((c.u - a.u) * (b.x - a.x) - (b.u - a.u) * (c.x - a.x)) / area;
  const double dvdx = ((b.v - a.v) * (c.y - a.y) - (c.v - a.v) * (b.y - a.y)) / area;
  const double dvdy = ((c.v - a.v) * (b.x - a.x) - (b.v - a.v) * (c.x - a.x)) / area;
  if (!in.source.Usable()) return;
  const double w = in.source.levels[0].width, h = in.source.levels[0].height;
  const double fx = std::hypot(dudx * w, dvdx * h), fy = std::hypot(dudy * w, dvdy * h);
  const double footprint = std::max(fx, fy);
  in.LevelOfDetail(footprint > 0 ? std::log2(footprint) : 0);
}

// The triangle's area in square pixels with both windings drawn: b and c exchanged for the other
// one; 0 for none.
double Wound(ScreenVertex& a, ScreenVertex& b, ScreenVertex& c) {
  int64_t area = Edge(Point(a), Point(b), Point(c));
  if (area == 0) return 0;
  if (area < 0) {
    std::swap(b, c);
    area = -area;
  }
  return double(area) / double(kSubpixels * kSubpixels);
}

// The pixels of one row of a triangle from `begin` to `end`, through the pixel stage.
void ShadeRow(const EdgeRow (&edges)[3], const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
              double inverse, LONG y, LONG begin, LONG end, const TargetInfo& target, const PixelInputs& in,
              const ShaderCode& ps, const D3D11_RENDER_TARGET_BLEND_DESC* blend) {
  BYTE* row = target.plane.base + size_t(y) * target.plane.pitch;
  for (LONG x = begin; x < end; ++x) {
    const double wa = double(edges[0].At(x)), wb = double(edges[1].At(x)), wc = double(edges[2].At(x));
    const double u = (wa * a.u + wb * b.u + wc * c.u) * inverse;
    const double v = (wa * a.v + wb * b.v + wc * c.v) * inverse;
    BYTE* element = row + size_t(x) * target.plane.blockBytes;
    // A texel passed through unchanged into a target of its own format keeps its bytes.
    double su = 0, sv = 0;
    if (target.sameFormat && PassThroughAt(ps, in, u, v, su, sv))
      if (const BYTE* texel = in.SampleBytes(su, sv)) {
        std::memcpy(element, texel, target.plane.blockBytes);
        continue;
      }
    Write(element, target.encode, target.decode, RunPixel(ps, in, u, v, x + 0.5, y + 0.5), blend);
  }
}

// Row by row: the columns of each row that the three edges own, then the pixel stage over them.
void Rasterise(ScreenVertex a, ScreenVertex b, ScreenVertex c, const TargetInfo& target, PixelInputs& in,
               const ShaderCode& ps, const D3D11_RENDER_TARGET_BLEND_DESC* blend) {
  const double area = Wound(a, b, c);
  if (area == 0) return;
  TriangleLevel(a, b, c, area, in);
  // The edge functions count in square subpixels.
  const double inverse = 1.0 / (area * double(kSubpixels * kSubpixels));
  auto within = [](double v, LONG low, LONG high) { return LONG(std::clamp(v, double(low), double(high))); };
  const LONG x0 = within(std::floor(std::min({a.x, b.x, c.x})), target.left, target.right);
  const LONG x1 = within(std::ceil(std::max({a.x, b.x, c.x})), target.left, target.right);
  const LONG y0 = within(std::floor(std::min({a.y, b.y, c.y})), target.top, target.bottom);
  const LONG y1 = within(std::ceil(std::max({a.y, b.y, c.y})), target.top, target.bottom);
  const Point pa(a), pb(b), pc(c);
  for (LONG y = y0; y < y1; ++y) {
    const EdgeRow edges[3] = {{pb, pc, y}, {pc, pa, y}, {pa, pb, y}};
    LONG begin = x0, end = x1;
    for (const EdgeRow& edge : edges) edge.Narrow(begin, end);
    if (begin < end) ShadeRow(edges, a, b, c, inverse, y, begin, end, target, in, ps, blend);
  }
}

// ---- straight rows ----
// Copies, mirrors, scales and quarter turns drawn by the system's programs: two triangles that
// tile an axis-aligned rectangle, sampled at a position that follows the column along one texture
// axis and the row along the other. A table per draw says for each column where its samples fall
// along the first axis, one per row along the second, and the texels are blended in fixed point.

constexpr UINT kWeightBits = 11;
constexpr UINT kWeightOne = 1u << kWeightBits;
constexpr UINT kLevelWeightBits = 8;

// Where a coordinate (0..1 across the texels of one axis) falls: the byte offsets of the two
// texels it blends and the weight of the second in 1/kWeightOne (0: the first alone).
struct Tap {
  size_t first = 0, second = 0;
  UINT weight = 0;
  bool outside = false;  // beyond the turn program's picture: transparent black
};

Tap TapAt(double s, UINT texels, size_t step, bool linear, bool turn) {
  Tap tap;
  tap.outside = turn && (s < 0 || s > 1);
  const double at = s * texels - 0.5;
  const double x = std::isfinite(at) ? std::clamp(at, -2.0, double(texels) + 1) : 0.0;
  LONG i = 0, j = 0;
  if (!linear) {
    i = j = LONG(std::floor(x + 0.5));
  } else {
    const double x0 = std::floor(x);
    tap.weight = UINT(std::lround((x - x0) * kWeightOne));
    i = LONG(x0), j = i + 1;
    if (tap.weight == kWeightOne) i = j, tap.weight = 0;
    if (tap.weight == 0) j = i;
  }
  tap.first = size_t(std::clamp<LONG>(i, 0, LONG(texels) - 1)) * step;
  tap.second = size_t(std::clamp<LONG>(j, 0, LONG(texels) - 1)) * step;
  return tap;
}

// The rectangle two triangles tile, with the texture coordinates of its corners (top-left,
// top-right, bottom-left, bottom-right), changing along each side at a fixed rate.
struct Quad {
  double left = 0, top = 0, right = 0, bottom = 0;
  double u[4] = {}, v[4] = {};
  bool set[4] = {};

  // The texture coordinates at a point.
  void At(double px, double py, double& tu, double& tv) const {
    const double fx = (px - left) / (right - left), fy = (py - top) / (bottom - top);
    tu = u[0] + (u[1] - u[0]) * fx + (u[2] - u[0]) * fy;
    tv = v[0] + (v[1] - v[0]) * fx + (v[2] - v[0]) * fy;
  }
};

bool QuadOf(const std::vector<ScreenVertex>& vertices, Quad& q) {
  if (vertices.size() != 6) return false;
  q.left = q.right = vertices[0].x, q.top = q.bottom = vertices[0].y;
  for (const ScreenVertex& p : vertices) {
    q.left = std::min(q.left, p.x), q.right = std::max(q.right, p.x);
    q.top = std::min(q.top, p.y), q.bottom = std::max(q.bottom, p.y);
  }
  if (!(q.left < q.right && q.top < q.bottom) || !std::isfinite(q.right - q.left) || !std::isfinite(q.bottom - q.top))
    return false;
  unsigned corners[2] = {0, 0};
  for (size_t i = 0; i < 6; ++i) {
    const ScreenVertex& p = vertices[i];
    if ((p.x != q.left && p.x != q.right) || (p.y != q.top && p.y != q.bottom)) return false;
    const int corner = (p.x == q.right ? 1 : 0) + (p.y == q.bottom ? 2 : 0);
    if (q.set[corner] && (q.u[corner] != p.u || q.v[corner] != p.v)) return false;
    q.set[corner] = true, q.u[corner] = p.u, q.v[corner] = p.v;
    corners[i / 3] |= 1u << corner;
  }
  // Each triangle has three corners, and the corners they lack are opposite: they share a diagonal.
  auto lacking = [](unsigned mask) { return std::popcount(mask) == 3 ? std::countr_zero(~mask & 15u) : -1; };
  const int a = lacking(corners[0]), b = lacking(corners[1]);
  if (a < 0 || b != 3 - a) return false;
  auto affine = [](const double* c) { return std::abs((c[3] - c[1]) - (c[2] - c[0])) <= 1e-9; };
  return affine(q.u) && affine(q.v);
}

// The taps of one level of the source for the columns of a draw and for each of its rows.
struct LevelTaps {
  const Plane* plane = nullptr;
  std::vector<Tap> columns;
  bool copies = false;      // every column a single texel inside the picture
  bool contiguous = false;  // and those texels side by side, left to right
  bool reversed = false;    // or side by side, right to left
  bool halves = false;      // every column the mean of two texels side by side, pair after pair
  bool inside = false;      // no column beyond the turn program's picture
  std::vector<uint32_t> weights;  // per column: its weight << 16 | the first texel's weight
};

// How a straight draw samples: the axis its columns follow, the levels and the sample positions.
struct RowsPlan {
  const ShaderCode* ps = nullptr;
  const PixelInputs* in = nullptr;
  Quad quad;
  bool turned = false;  // the columns follow the texture's rows (a quarter turn)
  bool turn = false;    // the turn program: transparent black outside its picture
  LONG x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  double columnY = 0, rowX = 0;  // where the column and row coordinates are taken
  UINT levelWeight = 0;          // of the second level, in 1/2^kLevelWeightBits
  LevelTaps levels[2];

  void Position(double px, double py, double& su, double& sv) const {
    double u = 0, v = 0;
    quad.At(px, py, u, v);
    SamplePosition(*ps, *in, u, v, su, sv);
  }
  // The coordinate that follows the column, and the one that follows the row.
  double ColumnCoordinate(LONG x) const {
    double su = 0, sv = 0;
    Position(x + 0.5, columnY, su, sv);
    return turned ? sv : su;
  }
  double RowCoordinate(LONG y) const {
    double su = 0, sv = 0;
    Position(rowX, y + 0.5, su, sv);
    return turned ? su : sv;
  }
  Tap ColumnTap(const Plane& p, double s) const {
    return turned ? TapAt(s, p.height, p.pitch, in->linear, turn) : TapAt(s, p.width, p.blockBytes, in->linear, turn);
  }
  Tap RowTap(const Plane& p, double s) const {
    return turned ? TapAt(s, p.width, p.blockBytes, in->linear, turn) : TapAt(s, p.height, p.pitch, in->linear, turn);
  }
};

// The four texels of a sample blended, in 2^(2 kWeightBits) times the byte values.
inline void Blend(const BYTE* base, const Tap& row, const Tap& column, UINT sum[4]) {
  const BYTE* a = base + row.first + column.first;
  const BYTE* b = base + row.first + column.second;
  const BYTE* c = base + row.second + column.first;
  const BYTE* d = base + row.second + column.second;
  const UINT wc = column.weight, wr = row.weight;
  for (int i = 0; i < 4; ++i) {
    const UINT upper = a[i] * (kWeightOne - wc) + b[i] * wc, lower = c[i] * (kWeightOne - wc) + d[i] * wc;
    sum[i] = upper * (kWeightOne - wr) + lower * wr;
  }
}

// `count` 4-byte elements in the reverse order, the first from `last` and on to the left of it.
void MirrorRow(BYTE* out, const BYTE* last, LONG count) {
  LONG i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last - 4 * (i + 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * i), _mm_shuffle_epi32(four, 0x1B));
  }
  for (; i < count; ++i) std::memcpy(out + 4 * i, last - 4 * i, 4);
}

// The samples of a row of one level, rounded to bytes; columns outside the picture transparent black.
void BlendRowPlain(const BYTE* base, const Tap& row, const Tap* columns, LONG count, BYTE* out) {
  constexpr UINT kHalf = 1u << (2 * kWeightBits - 1);
  for (LONG i = 0; i < count; ++i) {
    BYTE* element = out + 4 * i;
    if (columns[i].outside) {
      std::memset(element, 0, 4);
      continue;
    }
    UINT sum[4];
    Blend(base, row, columns[i], sum);
    for (int c = 0; c < 4; ++c) element[c] = BYTE((sum[c] + kHalf) >> (2 * kWeightBits));
  }
}

// The same with the four channels of a sample side by side in vector lanes: the same sums.
__attribute__((target("sse4.1"))) void BlendRowVector(const BYTE* base, const Tap& row, const Tap* columns,
                                                       LONG count, BYTE* out) {
  auto texel = [](const BYTE* p) {
    int v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  };
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(1 << (2 * kWeightBits - 1));
  const __m128i upperWeight = _mm_set1_epi32(int(kWeightOne - row.weight)), lowerWeight = _mm_set1_epi32(int(row.weight));
  const BYTE* upper = base + row.first;
  const BYTE* lower = base + row.second;
  for (LONG i = 0; i < count; ++i) {
    const Tap& column = columns[i];
    int result = 0;
    if (!column.outside) {
      // Pairs (left, right) of each channel times (1 - weight, weight).
      const __m128i weights = _mm_set1_epi32(int(column.weight << 16 | (kWeightOne - column.weight)));
      auto pairs = [&](const BYTE* row) {
        return _mm_unpacklo_epi8(_mm_unpacklo_epi8(texel(row + column.first), texel(row + column.second)), zero);
      };
      const __m128i top = pairs(upper), bottom = pairs(lower);
      const __m128i sum = _mm_add_epi32(_mm_mullo_epi32(_mm_madd_epi16(top, weights), upperWeight),
                                        _mm_mullo_epi32(_mm_madd_epi16(bottom, weights), lowerWeight));
      const __m128i rounded = _mm_srli_epi32(_mm_add_epi32(sum, half), 2 * kWeightBits);
      result = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(rounded, zero), zero));
    }
    std::memcpy(out + 4 * i, &result, 4);
  }
}

inline __m128i TexelBytes(const BYTE* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// Two samples a step with AVX2: the texel pairs of each row, channel by channel, times the
// column's pair of weights (16-bit products summed), then the two rows by the row's weights: the
// same sums as the blend of four texels. For columns all inside the picture; `weights` as in
// LevelTaps.
__attribute__((target("avx2"))) void BlendRowWide(const BYTE* base, const Tap& row, const Tap* columns,
                                                   const uint32_t* weights, LONG count, BYTE* out) {
  const BYTE* upper = base + row.first;
  const BYTE* lower = base + row.second;
  const __m256i upperWeight = _mm256_set1_epi32(int(kWeightOne - row.weight));
  const __m256i lowerWeight = _mm256_set1_epi32(int(row.weight));
  const __m256i half = _mm256_set1_epi32(1 << (2 * kWeightBits - 1));
  // The left and the right texel of each channel side by side, for two samples.
  const __m128i interleave = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
  LONG i = 0;
  for (; i + 2 <= count; i += 2) {
    const Tap& c0 = columns[i];
    const Tap& c1 = columns[i + 1];
    const __m256i pairWeights = _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + i))), spread);
    const __m128i top = _mm_unpacklo_epi64(_mm_unpacklo_epi32(TexelBytes(upper + c0.first), TexelBytes(upper + c0.second)),
                                           _mm_unpacklo_epi32(TexelBytes(upper + c1.first), TexelBytes(upper + c1.second)));
    const __m128i bottom =
        _mm_unpacklo_epi64(_mm_unpacklo_epi32(TexelBytes(lower + c0.first), TexelBytes(lower + c0.second)),
                           _mm_unpacklo_epi32(TexelBytes(lower + c1.first), TexelBytes(lower + c1.second)));
    const __m256i upperSums = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(top, interleave)), pairWeights);
    const __m256i lowerSums = _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_shuffle_epi8(bottom, interleave)), pairWeights);
    const __m256i sum = _mm256_add_epi32(_mm256_mullo_epi32(upperSums, upperWeight), _mm256_mullo_epi32(lowerSums, lowerWeight));
    const __m256i rounded = _mm256_srli_epi32(_mm256_add_epi32(sum, half), 2 * kWeightBits);
    const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(rounded), _mm256_extracti128_si256(rounded, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * i), _mm_packus_epi16(packed, packed));
  }
  if (i < count) BlendRowVector(base, row, columns + i, count - i, out + 4 * i);
}

void BlendRow(const BYTE* base, const LevelTaps& taps, const Tap& row, LONG first, LONG count, BYTE* out) {
  static const bool wide = __builtin_cpu_supports("avx2");
  static const bool vector = __builtin_cpu_supports("sse4.1");
  const Tap* columns = taps.columns.data() + first;
  if (wide && taps.inside) return BlendRowWide(base, row, columns, taps.weights.data() + first, count, out);
  if (vector) return BlendRowVector(base, row, columns, count, out);
  BlendRowPlain(base, row, columns, count, out);
}

void DrawRow(const RowsPlan& plan, LONG y, const TargetInfo& target) {
  BYTE* out = target.plane.base + size_t(y) * target.plane.pitch + size_t(plan.x0) * 4;
  const LONG count = plan.x1 - plan.x0;
  const double s = plan.RowCoordinate(y);
  const LevelTaps& first = plan.levels[0];
  const Tap row = plan.RowTap(*first.plane, s);
  if (row.outside) return std::memset(out, 0, size_t(count) * 4), void();
  const BYTE* base = first.plane->base;
  if (plan.levelWeight == 0 && row.weight == 0 && first.copies) {
    const BYTE* from = base + row.first;
    if (first.contiguous) return std::memcpy(out, from + first.columns[0].first, size_t(count) * 4), void();
    if (first.reversed) return MirrorRow(out, from + first.columns[0].first, count);
    for (LONG i = 0; i < count; ++i) std::memcpy(out + 4 * i, from + first.columns[size_t(i)].first, 4);
    return;
  }
  if (plan.levelWeight == 0 && first.halves && row.weight == kWeightOne / 2 &&
      row.second == row.first + first.plane->pitch) {
    // A picture halved: the 2x2 means of two rows, as the blend makes them.
    const BYTE* upper = base + row.first + first.columns[0].first;
    const UINT made = AverageRow4(out, upper, upper + first.plane->pitch, UINT(count), UINT(2 * count));
    if (made < UINT(count)) BlendRow(base, first, row, LONG(made), count - LONG(made), out + 4 * made);
    return;
  }
  if (plan.levelWeight == 0) return BlendRow(base, first, row, 0, count, out);
  // Between two levels: each blended on its own, then the two by the level weight.
  const LevelTaps& second = plan.levels[1];
  const Tap row2 = plan.RowTap(*second.plane, s);
  const uint64_t w2 = plan.levelWeight, w1 = (1u << kLevelWeightBits) - w2;
  constexpr UINT kShift = 2 * kWeightBits + kLevelWeightBits;
  for (LONG i = 0; i < count; ++i) {
    const Tap& column = first.columns[size_t(i)];
    BYTE* element = out + 4 * i;
    if (column.outside) {
      std::memset(element, 0, 4);
      continue;
    }
    UINT a[4], b[4];
    Blend(base, row, column, a);
    Blend(second.plane->base, row2, second.columns[size_t(i)], b);
    for (int c = 0; c < 4; ++c) element[c] = BYTE((a[c] * w1 + b[c] * w2 + (uint64_t(1) << (kShift - 1))) >> kShift);
  }
}

// Draws the triangles as straight rows where they are such a draw into a target of the source's
// four-byte format; false (nothing drawn) for any other draw.
bool DrawStraightRows(const std::vector<ScreenVertex>& vertices, const TargetInfo& target, PixelInputs& in,
                      const ShaderCode& ps, unsigned bands) {
  RowsPlan plan;
  plan.ps = &ps, plan.in = &in;
  if (!SamplesUnchanged(ps) || !QuadOf(vertices, plan.quad)) return false;
  plan.turn = ps.program == eShaderProgram::PixelRotate;
  ScreenVertex a = vertices[0], b = vertices[1], c = vertices[2];
  const double area = Wound(a, b, c);
  if (area == 0) return false;
  TriangleLevel(a, b, c, area, in);

  // The pixel centres inside the rectangle (left and top sides in, right and bottom out).
  const Quad& q = plan.quad;
  auto first = [](double edge, LONG low, LONG high) {
    return LONG(std::clamp(std::ceil(edge - 0.5), double(low), double(high)));
  };
  plan.x0 = first(q.left, target.left, target.right), plan.x1 = first(q.right, target.left, target.right);
  plan.y0 = first(q.top, target.top, target.bottom), plan.y1 = first(q.bottom, target.top, target.bottom);
  if (plan.x0 >= plan.x1 || plan.y0 >= plan.y1) return true;

  // Straight: the sample's u follows the column and v the row; turned: the other way round.
  plan.columnY = plan.y0 + 0.5, plan.rowX = plan.x0 + 0.5;
  double su = 0, sv = 0, sux = 0, svx = 0, suy = 0, svy = 0;
  plan.Position(plan.rowX, plan.columnY, su, sv);
  plan.Position(plan.rowX + 1, plan.columnY, sux, svx);
  plan.Position(plan.rowX, plan.columnY + 1, suy, svy);
  constexpr double kFixed = 1e-12;  // per pixel: well below a texel across any picture
  auto still = [&](double moved, double at) { return std::abs(moved - at) < kFixed; };
  if (still(suy, su) && still(svx, sv))
    plan.turned = false;
  else if (still(sux, su) && still(svy, sv))
    plan.turned = true;
  else
    return false;

  const size_t levels = in.levelWeight == 0 ? 1 : 2;
  plan.levelWeight = levels == 1 ? 0 : UINT(std::lround(in.levelWeight * (1u << kLevelWeightBits)));
  for (size_t l = 0; l < levels; ++l) {
    LevelTaps& taps = plan.levels[l];
    taps.plane = &in.source.levels[in.level + l];
    taps.columns.resize(size_t(plan.x1 - plan.x0));
    taps.copies = taps.contiguous = taps.reversed = taps.halves = taps.inside = true;
    taps.weights.resize(size_t(plan.x1 - plan.x0));
    for (LONG x = plan.x0; x < plan.x1; ++x) {
      const Tap tap = plan.ColumnTap(*taps.plane, plan.ColumnCoordinate(x));
      const size_t i = size_t(x - plan.x0);
      taps.columns[i] = tap;
      taps.copies = taps.copies && tap.weight == 0 && !tap.outside;
      taps.contiguous = taps.contiguous && tap.first == taps.columns[0].first + i * 4;
      taps.reversed = taps.reversed && tap.first + i * 4 == taps.columns[0].first;
      taps.halves = taps.halves && tap.weight == kWeightOne / 2 && !tap.outside && tap.second == tap.first + 4 &&
                    tap.first == taps.columns[0].first + i * 8;
      taps.inside = taps.inside && !tap.outside;
      taps.weights[i] = tap.weight << 16 | (kWeightOne - tap.weight);
    }
    taps.contiguous = taps.contiguous && taps.copies;
    taps.reversed = taps.reversed && taps.copies;
  }

  const LONG rows = plan.y1 - plan.y0;
  const unsigned shares = unsigned(std::min<LONG>(rows, LONG(bands)));
  win::BandsRun(int(shares), [&](unsigned band) {
    const LONG top = plan.y0 + LONG(rows * LONG(band) / LONG(shares));
    const LONG bottom = plan.y0 + LONG(rows * LONG(band + 1) / LONG(shares));
    for (LONG y = top; y < bottom; ++y) DrawRow(plan, y, target);
  });
  return true;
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

// The vertex stage over the draw's vertices: their positions in render-target pixels; false when
// the buffer ends before them.
bool ScreenVertices(const DrawState& state, UINT count, UINT start, std::vector<ScreenVertex>& vertices) {
  auto* layout = static_cast<InputLayout*>(state.layout);
  const std::vector<BYTE>& bytes = BufferFrom(state.vertices)->Bytes();
  size_t vsCount = 0;
  const FLOAT* vsConstants = ConstantsOf(state.vsConstants, vsCount);
  const D3D11_VIEWPORT& vp = state.viewport;
  for (UINT i = start; i < start + count; ++i) {
    const size_t at = state.offset + size_t(i) * state.stride;
    if (at + std::max(layout->PositionOffset() + 12, layout->TexcoordOffset() + 8) > bytes.size()) return false;
    FLOAT pos[3], tex[2];
    std::memcpy(pos, bytes.data() + at + layout->PositionOffset(), sizeof pos);
    std::memcpy(tex, bytes.data() + at + layout->TexcoordOffset(), sizeof tex);
    double x = pos[0], y = pos[1];
    RunVertex(vsConstants, vsCount, x, y);
    vertices.push_back({Snapped(vp.TopLeftX + (x + 1) * 0.5 * vp.Width), Snapped(vp.TopLeftY + (1 - y) * 0.5 * vp.Height),
                        tex[0], tex[1]});
  }
  return true;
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
  const SurfaceWriting writing(static_cast<RenderTargetView*>(state.target)->TextureOf()->SurfaceOf());
  std::vector<ScreenVertex> vertices;
  if (!ScreenVertices(state, count, start, vertices)) return;

  PixelInputs in{Source(state.resources[0]), Sampler(state.sampler)};
  in.constants = ConstantsOf(state.psConstants, in.constantCount);
  in.TurnSet();
  D3D11_BLEND_DESC blend{};
  if (state.blend) state.blend->GetDesc(&blend);
  const D3D11_RENDER_TARGET_BLEND_DESC* targetBlend = state.blend ? &blend.RenderTarget[0] : nullptr;
  const DXGI_FORMAT targetFormat = static_cast<RenderTargetView*>(state.target)->DescOf().Format;
  target.sameFormat = in.source.Usable() && (!targetBlend || !targetBlend->BlendEnable) &&
                      static_cast<ShaderResourceView*>(state.resources[0])->DescOf().Format == targetFormat &&
                      in.source.levels[0].blockBytes == target.plane.blockBytes;

  // Bands of rows run side by side, as a graphics processor's units would: each writes only its
  // own rows, so the picture does not depend on the number of bands.
  const LONG rows = target.bottom - target.top;
  const size_t pixels = size_t(rows) * size_t(target.right - target.left);
  const unsigned bands = pixels < kBandPixels ? 1 : unsigned(std::min<LONG>(rows, LONG(BandThreadCount())));
  if (target.sameFormat && FourUnorm8(targetFormat) && DrawStraightRows(vertices, target, in, ps, bands)) return;
  win::BandsRun(int(bands), [&](unsigned band) {
    TargetInfo part = target;
    part.top = target.top + LONG(rows * LONG(band) / LONG(bands));
    part.bottom = target.top + LONG(rows * LONG(band + 1) / LONG(bands));
    PixelInputs local = in;
    for (size_t i = 0; i + 2 < vertices.size(); i += 3)
      Rasterise(vertices[i], vertices[i + 1], vertices[i + 2], part, local, ps, targetBlend);
  });
}

}  // namespace corvane::d3d11
