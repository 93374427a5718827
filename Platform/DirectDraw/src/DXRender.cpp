// The transitions on the CPU. Most are wipes: a weight of the second picture per pixel (0 shows
// the first, 1 the second), chosen so that progress 0 gives the first picture and 1 the second
// exactly. Slide, stretch and pixelate move or coarsen the pictures instead.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "DXPrivate.h"
#include "win/bands.h"
#include "win/text.h"

namespace corvane::dxt {

std::vector<Param> ParamsOf(Transition kind) {
  auto number = [](const char16_t* name, double value) { return Param{name, false, value, {}}; };
  auto word = [](const char16_t* name, const char16_t* value) { return Param{name, true, 0, value}; };
  switch (kind) {
    case Transition::Barn:
      return {word(u"motion", u"out"), word(u"orientation", u"vertical")};
    case Transition::Blinds:
      return {number(u"bands", 10), word(u"direction", u"down")};
    case Transition::GradientWipe:
      return {number(u"gradientSize", 0.25), number(u"wipeStyle", 0), word(u"motion", u"forward")};
    case Transition::Slide:
      return {number(u"bands", 1), word(u"slideStyle", u"HIDE")};
    case Transition::Spiral:
    case Transition::Zigzag:
      return {number(u"gridSizeX", 16), number(u"gridSizeY", 16)};
    case Transition::Stretch:
      return {word(u"stretchStyle", u"HIDE")};
    case Transition::Pixelate:
      return {number(u"maxSquare", 50)};
    case Transition::RandomBars:
      return {word(u"orientation", u"horizontal")};
    case Transition::Strips:
      return {word(u"motion", u"leftdown")};
    case Transition::Inset:
    case Transition::RadialWipe:
      return {};
  }
  return {};
}

const Param* ParamFind(const std::vector<Param>& params, const char16_t* name) {
  if (!name) return nullptr;
  for (const Param& p : params)
    if (_wcsicmp(p.name, name) == 0) return &p;
  return nullptr;
}

namespace {

double Number(const std::vector<Param>& params, const char16_t* name) { return ParamFind(params, name)->number; }
bool WordIs(const std::vector<Param>& params, const char16_t* name, const char16_t* value) {
  return _wcsicmp(ParamFind(params, name)->text.c_str(), value) == 0;
}
LONG Count(const std::vector<Param>& params, const char16_t* name, LONG limit) {
  return std::clamp<LONG>(static_cast<LONG>(Number(params, name)), 1, std::max<LONG>(1, limit));
}

// Rows of a large picture are drawn in bands on the kept band threads, the caller taking bands
// too: each band writes only its own rows.
constexpr LONG kBandRows = 128;
constexpr LONG kBandsMax = 4;

using RowsFn = std::function<void(LONG top, LONG bottom)>;

void InBands(LONG rows, LONG rowsPerBand, const RowsFn& draw) {
  const LONG bands = std::clamp<LONG>(rows / std::max<LONG>(1, rowsPerBand), 1, kBandsMax);
  win::BandsRun(int(bands), [&](int band) { draw(rows * band / bands, rows * (band + 1) / bands); });
}

void Put(const Picture& out, LONG x, LONG y, const BYTE* from) { std::memcpy(out.At(x, y), from, 4); }

void Mix(const Picture& out, LONG x, LONG y, const BYTE* a, const BYTE* b, double w) {
  BYTE* d = out.At(x, y);
  if (w <= 0) return std::memcpy(d, a, 4), void();
  if (w >= 1) return std::memcpy(d, b, 4), void();
  for (int c = 0; c < 4; ++c) d[c] = static_cast<BYTE>(std::lround(a[c] + (b[c] - a[c]) * w));
}

// Cells of a grid in spiral order from the outer ring inwards, clockwise from the top-left.
std::vector<LONG> SpiralOrder(LONG gx, LONG gy) {
  std::vector<LONG> order(static_cast<size_t>(gx) * gy);
  LONG left = 0, top = 0, right = gx - 1, bottom = gy - 1, k = 0;
  auto at = [&](LONG x, LONG y) { order[static_cast<size_t>(y) * gx + x] = k++; };
  while (left <= right && top <= bottom) {
    for (LONG x = left; x <= right; ++x) at(x, top);
    for (LONG y = top + 1; y <= bottom; ++y) at(right, y);
    if (top < bottom)
      for (LONG x = right - 1; x >= left; --x) at(x, bottom);
    if (left < right)
      for (LONG y = bottom - 1; y > top; --y) at(left, y);
    ++left, ++top, --right, --bottom;
  }
  return order;
}

// A fixed scatter of rows (or columns) over [0, 1): the same bars switch at the same progress.
double BarKey(LONG i) {
  uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
  h ^= h >> 16;
  h *= 0x45D9F3Bu;
  h ^= h >> 16;
  return (h & 0xFFFFFF) / 16777216.0;
}

// The weight of the second picture at pixel centre (x, y) for the wipes.
class Wipe {
 public:
  Wipe(Transition kind, const std::vector<Param>& params, double p, LONG w, LONG h)
      : m_kind(kind), m_params(params), m_p(p), m_w(w), m_h(h) {
    if (kind == Transition::Spiral || kind == Transition::Zigzag) {
      m_gx = Count(params, u"gridSizeX", w);
      m_gy = Count(params, u"gridSizeY", h);
      if (kind == Transition::Spiral) m_order = SpiralOrder(m_gx, m_gy);
    }
  }

  double At(LONG px, LONG py) const {
    const double x = px + 0.5, y = py + 0.5, p = m_p, W = m_w, H = m_h;
    switch (m_kind) {
      case Transition::Barn: {
        const bool vertical = WordIs(m_params, u"orientation", u"vertical");
        const double off = vertical ? std::abs(x - W / 2) / (W / 2) : std::abs(y - H / 2) / (H / 2);
        return WordIs(m_params, u"motion", u"in") ? off >= 1 - p : off < p;
      }
      case Transition::Blinds: {
        const LONG bands = Count(m_params, u"bands", std::max(m_w, m_h));
        const bool across = WordIs(m_params, u"direction", u"left") || WordIs(m_params, u"direction", u"right");
        const double size = (across ? W : H) / bands, pos = std::fmod(across ? x : y, size) / size;
        const bool reverse = WordIs(m_params, u"direction", u"up") || WordIs(m_params, u"direction", u"left");
        return reverse ? 1 - pos < p : pos < p;
      }
      case Transition::Inset:
        return x < p * W && y < p * H;
      case Transition::GradientWipe: {
        const double g = std::clamp(Number(m_params, u"gradientSize"), 0.001, 1.0);
        double t = Number(m_params, u"wipeStyle") != 0 ? y / H : x / W;
        if (WordIs(m_params, u"motion", u"reverse")) t = 1 - t;
        return std::clamp((p * (1 + g) - t) / g, 0.0, 1.0);
      }
      case Transition::RadialWipe: {
        // The clock hand from twelve o'clock, clockwise, as a fraction of the turn.
        double turn = std::atan2(x - W / 2, H / 2 - y) / (2 * M_PI);
        if (turn < 0) turn += 1;
        return turn < p;
      }
      case Transition::Spiral:
      case Transition::Zigzag: {
        const LONG cx = std::min(m_gx - 1, static_cast<LONG>(px * m_gx / m_w)),
                   cy = std::min(m_gy - 1, static_cast<LONG>(py * m_gy / m_h));
        const LONG k = m_kind == Transition::Spiral ? m_order[static_cast<size_t>(cy) * m_gx + cx]
                                                    : cy * m_gx + (cy % 2 == 0 ? cx : m_gx - 1 - cx);
        return k < p * m_gx * m_gy;
      }
      case Transition::RandomBars:
        return BarKey(WordIs(m_params, u"orientation", u"vertical") ? px : py) < p;
      case Transition::Strips: {
        // Diagonal from the corner the motion leaves, in steps of a tenth.
        const bool fromRight = WordIs(m_params, u"motion", u"leftdown") || WordIs(m_params, u"motion", u"leftup");
        const bool fromBottom = WordIs(m_params, u"motion", u"leftup") || WordIs(m_params, u"motion", u"rightup");
        const double d = ((fromRight ? W - x : x) / W + (fromBottom ? H - y : y) / H) / 2;
        return std::floor(d * 10) / 10 < p;
      }
      default:
        return 0;
    }
  }

 private:
  Transition m_kind;
  const std::vector<Param>& m_params;
  double m_p;
  LONG m_w, m_h, m_gx = 1, m_gy = 1;
  std::vector<LONG> m_order;
};

// The first picture moves out to the left (pushing: the second follows it in from the right;
// hiding: the second lies still beneath); with several bands every other band moves right.
void Slide(const std::vector<Param>& params, double p, const Picture& a, const Picture& b, const Picture& out) {
  const LONG bands = Count(params, u"bands", out.height);
  const bool push = WordIs(params, u"slideStyle", u"PUSH") || WordIs(params, u"slideStyle", u"SWAP");
  const LONG w = out.width, shift = std::clamp<LONG>(std::lround(p * w), 0, w);
  auto span = [](BYTE* to, const BYTE* from, LONG pixels) {
    if (pixels > 0) std::memcpy(to, from, static_cast<size_t>(pixels) * 4);
  };
  InBands(out.height, kBandRows, [&](LONG top, LONG bottom) {
    for (LONG y = top; y < bottom; ++y) {
      if ((y * bands / out.height) % 2 == 0) {  // to the left: the second picture enters at the right
        span(out.At(0, y), a.At(shift, y), w - shift);
        span(out.At(w - shift, y), b.At(push ? 0 : w - shift, y), shift);
      } else {  // to the right: it enters at the left
        span(out.At(shift, y), a.At(0, y), w - shift);
        span(out.At(0, y), b.At(push ? w - shift : 0, y), shift);
      }
    }
  });
}

// The second picture is stretched out of the middle (hiding: over the first; pushing: the first
// is squeezed to the left).
void Stretch(const std::vector<Param>& params, double p, const Picture& a, const Picture& b, const Picture& out) {
  const bool push = WordIs(params, u"stretchStyle", u"PUSH");
  const double W = out.width, width = p * W, left = push ? W - width : (W - width) / 2;
  InBands(out.height, kBandRows, [&](LONG top, LONG bottom) {
    for (LONG y = top; y < bottom; ++y)
      for (LONG x = 0; x < out.width; ++x) {
        const double c = x + 0.5;
        if (c >= left && c < left + width)
          Put(out, x, y, b.At(std::min<LONG>(out.width - 1, static_cast<LONG>((c - left) / width * W)), y));
        else if (push)
          Put(out, x, y, a.At(std::min<LONG>(out.width - 1, static_cast<LONG>(c / left * W)), y));
        else
          Put(out, x, y, a.At(x, y));
      }
  });
}

// The first picture coarsens into squares up to the largest size at half way, where the second
// takes over and sharpens again.
void Pixelate(const std::vector<Param>& params, double p, const Picture& a, const Picture& b, const Picture& out) {
  const Picture& src = p < 0.5 ? a : b;
  const LONG maxSquare = Count(params, u"maxSquare", std::max(out.width, out.height));
  const LONG size = 1 + std::lround((maxSquare - 1) * (1 - std::abs(2 * p - 1)));
  // Bands of whole rows of squares.
  const LONG squareRows = (out.height + size - 1) / size;
  InBands(squareRows, std::max<LONG>(1, kBandRows / size), [&](LONG topSquare, LONG bottomSquare) {
    for (LONG by = topSquare * size; by < std::min(out.height, bottomSquare * size); by += size)
      for (LONG bx = 0; bx < out.width; bx += size) {
      const LONG ex = std::min(out.width, bx + size), ey = std::min(out.height, by + size);
      uint64_t sum[4] = {0, 0, 0, 0};
      for (LONG y = by; y < ey; ++y)
        for (LONG x = bx; x < ex; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += src.At(x, y)[c];
      const uint64_t n = static_cast<uint64_t>(ex - bx) * (ey - by);
      const BYTE mean[4] = {BYTE((sum[0] + n / 2) / n), BYTE((sum[1] + n / 2) / n), BYTE((sum[2] + n / 2) / n),
                            BYTE((sum[3] + n / 2) / n)};
      for (LONG y = by; y < ey; ++y)
        for (LONG x = bx; x < ex; ++x) Put(out, x, y, mean);
      }
  });
}

}  // namespace

void Render(Transition kind, const std::vector<Param>& params, float progress, const Picture& first,
            const Picture& second, const Picture& out) {
  const double p = std::clamp(static_cast<double>(progress), 0.0, 1.0);
  switch (kind) {
    case Transition::Slide:
      return Slide(params, p, first, second, out);
    case Transition::Stretch:
      return Stretch(params, p, first, second, out);
    case Transition::Pixelate:
      return Pixelate(params, p, first, second, out);
    default:
      break;
  }
  const Wipe wipe(kind, params, p, out.width, out.height);
  InBands(out.height, kBandRows, [&](LONG top, LONG bottom) {
    for (LONG y = top; y < bottom; ++y)
      for (LONG x = 0; x < out.width; ++x) Mix(out, x, y, first.At(x, y), second.At(x, y), wipe.At(x, y));
  });
}

Region RegionOf(LONG width, LONG height, const Picture& out, const DXBNDS* clip, const DXVEC* placement) {
  // In 64 bits: bounds and placements may be anywhere in the 32-bit range.
  long long l = clip ? clip->X.Min : 0, t = clip ? clip->Y.Min : 0;
  long long r = clip ? clip->X.Max : width, b = clip ? clip->Y.Max : height;
  long long x = placement ? placement->X : l, y = placement ? placement->Y : t;
  // Into the picture: a clip reaching past its left or top edge moves the placement with it.
  if (l < 0) x -= l, l = 0;
  if (t < 0) y -= t, t = 0;
  r = std::min<long long>(r, width), b = std::min<long long>(b, height);
  // Onto the output.
  if (x < 0) l -= x, x = 0;
  if (y < 0) t -= y, y = 0;
  r = std::min<long long>(r, l + out.width - x), b = std::min<long long>(b, t + out.height - y);
  if (r <= l || b <= t) return Region{0, 0, 0, 0, 0, 0};
  return Region{LONG(l), LONG(t), LONG(r - l), LONG(b - t), LONG(x), LONG(y)};
}

namespace {

// Straight-alpha "over": the drawn pixel `s` on the output pixel `d`, exact to the rounding.
void Over(BYTE* d, const BYTE* s) {
  const unsigned as = s[3], ad = d[3];
  const unsigned alpha = as * 255 + ad * (255 - as);  // the result's alpha, times 255
  if (alpha == 0) return std::memset(d, 0, 4), void();
  for (int c = 0; c < 3; ++c) d[c] = BYTE((s[c] * as * 255 + d[c] * ad * (255 - as) + alpha / 2) / alpha);
  d[3] = BYTE((alpha + 127) / 255);
}

}  // namespace

void Compose(const Picture& drawn, const Region& region, const Picture& out, bool blend) {
  for (LONG row = 0; row < region.height; ++row) {
    const BYTE* from = drawn.At(region.left, region.top + row);
    BYTE* to = out.At(region.x, region.y + row);
    if (!blend) {
      std::memmove(to, from, static_cast<size_t>(region.width) * 4);
      continue;
    }
    for (LONG i = 0; i < region.width; ++i) Over(to + 4 * i, from + 4 * i);
  }
}

}  // namespace corvane::dxt
