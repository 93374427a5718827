// The item effects on its ARGB32 picture (premultiplied, border included): edge smoothing by the
// "smooth" level, then the enabled effects of the item and of its groups in their order: a drop
// shadow, a blur, a glow and a motion blur. The result is kept until the picture or the effects
// change; the level the effects refresh computes says whether there are any.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <emmintrin.h>

#include "Base/VxColors.h"
#include "Base/VxLog.h"
#include "CGConvolve.h"
#include "CGItem.h"
#include "CGContent.h"
#include "CGFormat.h"
#include "CGNodes.h"
#include "Image/ImgRoutines.h"
#include "ImgTransform/Blur.h"
#include "XML/XMLProps.h"
#include "win/text.h"

namespace {
using CGNodes::ElementChildren;

using Item = CCoCharGen::CCGItem;

constexpr char kSource[] = "DSFilters\\ZrCharGen\\CoZrCharGen";
constexpr LONG kSmoothMax = 16;

bool Named(CoXMLNode* node, LPCWSTR name) { return _wcsicmp(node->NameRef(), name) == 0; }
bool Enabled(CoXMLNode* node) { return XMLParse::PropsBoolGet(node, u"enabled", 1) != 0; }
bool IsAuto(CoXMLNode* node) { return XMLParse::PropsBoolGet(node, u"auto", 0) != 0; }

// The element children of a node, held.
BYTE Saturate(uint32_t value) { return static_cast<BYTE>(std::min<uint32_t>(value, 255)); }
// x / 255 rounded, exact for x up to 65535.
uint32_t Div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

// One row of the shadow under the picture: d = s + (shade x coverage / 255) x (255 - alpha of s) / 255,
// saturated; two pixels at a time in 16-bit lanes.
void ShadowRow(const BYTE* s, const BYTE* coverage, const uint32_t (&shade)[4], BYTE* d, LONG w) {
  const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(255), round = _mm_set1_epi16(128);
  const __m128i tint = _mm_setr_epi16(short(shade[0]), short(shade[1]), short(shade[2]), short(shade[3]),
                                      short(shade[0]), short(shade[1]), short(shade[2]), short(shade[3]));
  const auto div255 = [&](__m128i x) {
    x = _mm_add_epi16(x, round);
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
  };
  LONG x = 0;
  for (; x + 2 <= w; x += 2) {
    const __m128i source = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x * 4)), zero);
    const __m128i cover = _mm_setr_epi16(coverage[x], coverage[x], coverage[x], coverage[x], coverage[x + 1],
                                         coverage[x + 1], coverage[x + 1], coverage[x + 1]);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(source, 0xFF), 0xFF);
    const __m128i under = div255(_mm_mullo_epi16(tint, cover));
    const __m128i shadow = div255(_mm_mullo_epi16(under, _mm_sub_epi16(full, alpha)));
    const __m128i sum = _mm_add_epi16(source, shadow);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x * 4), _mm_packus_epi16(sum, sum));
  }
  for (; x < w; ++x) {
    const uint32_t keep = 255 - s[x * 4 + 3];
    for (int c = 0; c < 4; ++c) d[x * 4 + c] = Saturate(s[x * 4 + c] + Div255(Div255(shade[c] * coverage[x]) * keep));
  }
}

}  // namespace

// The picture an effect reads: its bytes and its layout (ARGB32, rows top first).
struct CCoCharGen::CCGItem::EffectInput {
  const BYTE* pixels;
  PIC_PROPS props;
  LONG Width() const { return props.nWidth; }
  LONG Height() const { return std::abs(props.nHeight); }
  size_t Row() const { return static_cast<size_t>(props.nRowWidth); }
  size_t Bytes() const { return Row() * static_cast<size_t>(Height()) * 4; }
};

const BYTE* Item::PictureDrawn() const {
  const size_t inside = (static_cast<size_t>(kBorder) * m_picItem.nRowWidth + kBorder) * 4;
  if (m_pbSourceARGB && m_nSourceVersion == m_nPictureVersion) return m_pbSourceARGB - inside;
  return m_pixels.empty() ? nullptr : m_pixels.data();
}

HRESULT Item::UpdateEffects() {
  const BYTE* drawn = PictureDrawn();
  if (!drawn) return E_UNEXPECTED;
  VX_TRACE_AT(kSource, eVxLL_Trace, "CCGItem::UpdateEffects",
              u"CCGItem::UpdateEffects(%ls, m_pbItemARGB=0x%08X Smooth:%d->%d)\n",
              m_cbsItemID.m_str ? m_cbsItemID.m_str : u"", static_cast<DWORD>(reinterpret_cast<uintptr_t>(drawn)),
              static_cast<INT>(m_nSmoothApplied), static_cast<INT>(m_cgProps.nEdgesSmooth));
  const BYTE* shownBefore = ItemARGB();
  bool remade = false;
  HRESULT hr = SmoothingApply(remade);
  if (SUCCEEDED(hr) && Members().empty()) hr = EffectsGatherAndApply(remade);
  else if (SUCCEEDED(hr)) hr = S_FALSE;  // groups get no effects
  if (remade || ItemARGB() != shownBefore) PicturesDrop();
  return hr;
}

// Remakes the smoothed picture when the level or the picture changed; it is then the picture
// shown. Level 20 and above filter as 16.
HRESULT Item::SmoothingApply(bool& remade) {
  LONG level = m_cgProps.nEdgesSmooth;
  const BYTE* drawn = PictureDrawn();
  const PictureKey key{m_nPictureVersion, drawn};
  m_pbShown = nullptr;
  if (level != m_nSmoothApplied || (level >= 1 && !(m_smoothKey == key))) {
    remade = true;
    m_pbEffects = nullptr;
    if (level < 1) {
      std::vector<uint8_t>().swap(m_imageSmooth);
    } else {
      const EffectInput in{drawn, PictureProps()};
      if (!PictureSizeCheck(in)) return E_UNEXPECTED;
      try {
        m_imageSmooth.resize(in.Bytes() + 64);
      } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
      }
      level = std::min(level, kSmoothMax);
      m_cgProps.nEdgesSmooth = level;
      const Ipp16s c = static_cast<Ipp16s>(34 - 2 * level);
      const Ipp16s kernel[9] = {1, 2, 1, 2, c, 2, 1, 2, 1};
      // The outermost ring is the transparent border: it is copied, the inside filtered.
      std::memcpy(m_imageSmooth.data(), drawn, in.Bytes());
      const size_t first = (in.Row() + 1) * 4;
      const int32_t stride = static_cast<int32_t>(in.Row() * 4);
      const IppStatus res = ImageConvolveARGB(drawn + first, stride, m_imageSmooth.data() + first, stride,
                                              IppiSize{in.Width() - 2, in.Height() - 2}, kernel, IppiSize{3, 3},
                                              IppiPoint{1, 1}, 46 - 2 * level);
      VX_ASSERT_TEXT_AT(kSource, res == 0, "res == 0");
      m_smoothKey = key;
    }
    m_nSmoothApplied = level;
  }
  if (level < 1) return S_OK;
  if (!VX_CHECK_AT(kSource, !m_imageSmooth.empty())) {
    VX_ASSERT_TEXT_AT(kSource, false, "m_pbImageSmooth");
    return E_UNEXPECTED;
  }
  ShownSet(m_imageSmooth.data());
  return S_OK;
}

// The effect nodes of the item and its groups, outermost last, and the item whose automatic-effect
// factor the "auto" effects take; the finished picture again when nothing changed, else made anew.
HRESULT Item::EffectsGatherAndApply(bool& remade) {
  std::vector<XMLNodePtr> nodes;
  eEffectsLevel highest = eEL_None;
  const Item* autoItem = nullptr;
  for (const Item* it = this; it; it = it->m_pItemGroup) {
    const XMLNodePtr effects = DescriptionChildGet(it->Node(), u"effects");
    if (!effects.Peek()) continue;
    for (XMLNodePtr& node : ElementChildren(effects.Peek())) nodes.push_back(std::move(node));
    highest = std::max(highest, it->m_eEffectsLevel);
    if (!autoItem && XMLParse::PropsBoolGet(effects.Peek(), u"have-auto", 0)) autoItem = it;
  }
  if (!autoItem) autoItem = this;
  if (highest == eEL_None || m_picItem.nWidth - 2 * kBorder < 8 || std::abs(m_picItem.nHeight) - 2 * kBorder < 2)
    return S_OK;
  const bool any = std::any_of(nodes.begin(), nodes.end(), [](const XMLNodePtr& n) { return Enabled(n.Peek()); });
  if (!any) {
    std::vector<uint8_t>().swap(m_effBuffers);
    m_pbEffects = nullptr;
    return S_OK;
  }
  const EffectInput in{m_pbShown ? m_pbShown : PictureDrawn(), PictureProps()};
  const EffectsKey key{{m_nPictureVersion, in.pixels}, autoItem->m_cgProps.dblEffectBlur};
  // A motion blur follows the item's motion: it is made on every frame.
  if (m_pbEffects && m_effectsKey == key && highest != eEL_MotionBlur) {
    ShownSet(m_pbEffects);
    return S_OK;
  }
  remade = true;
  m_pbEffects = nullptr;
  return EffectsApply(nodes, in, autoItem->m_cgProps.dblEffectBlur, key);
}

HRESULT Item::EffectsApply(const std::vector<XMLNodePtr>& nodes, const EffectInput& picture, double autoFactor,
                           const EffectsKey& key) {
  if (!PictureSizeCheck(picture)) return E_UNEXPECTED;
  const bool masks = std::any_of(nodes.begin(), nodes.end(), [](const XMLNodePtr& n) {
    return Enabled(n.Peek()) && (Named(n.Peek(), u"shadow") || Named(n.Peek(), u"motion-blur"));
  });
  const size_t each = (picture.Bytes() + 575) / 512 * 512;
  try {
    m_effBuffers.resize(each * (masks ? 3 : 2));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  BYTE* buffers[3] = {m_effBuffers.data(), m_effBuffers.data() + each, masks ? m_effBuffers.data() + 2 * each : nullptr};
  EffectInput in = picture;
  int made = 0;
  for (const XMLNodePtr& holder : nodes) {
    CoXMLNode* node = holder.Peek();
    if (!Enabled(node)) continue;
    BYTE* out = buffers[made % 2];
    VX_ASSERT_TEXT_AT(kSource, out != in.pixels, "pbOutBuffer != pbInBuffer");
    HRESULT hr = S_FALSE;
    if (Named(node, u"shadow")) {
      if (!VX_CHECK_AT(kSource, buffers[2])) return E_UNEXPECTED;
      hr = ShadowApply(node, in, out, buffers[2], each);
    } else if (Named(node, u"blur") || Named(node, u"glow")) {
      hr = BlurGlowApply(node, in, out, Named(node, u"glow"), autoFactor);
    } else if (Named(node, u"motion-blur")) {
      hr = MotionBlurApply(node, in, out);
    }
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) continue;  // not an effect, or one that changes nothing
    in.pixels = out;
    ++made;
  }
  if (made == 0) return S_OK;
  m_pbEffects = in.pixels;
  m_effectsKey = key;
  ShownSet(m_pbEffects);
  return S_OK;
}

// The shadow: the alpha moved by the offsets (and blurred) in the shadow colour, the picture on top.
HRESULT Item::ShadowApply(CoXMLNode* node, const EffectInput& in, BYTE* out, BYTE* masks, size_t bufferSize) {
  const INT offset = XMLParse::PropsIntGet(node, u"offset", 3);
  const INT ox = XMLParse::PropsIntGet(node, u"offset-x", offset), oy = XMLParse::PropsIntGet(node, u"offset-y", offset);
  const INT alpha = std::clamp(XMLParse::PropsIntGet(node, u"alpha", 128), 0, 255);
  const INT blur = XMLParse::PropsIntGet(node, u"blur", 6);
  const DWORD colour = ColorFromStr(XMLParse::PropsStrGetBuf(node, u"color", u"0"), 0);
  const LONG w = in.Width(), h = in.Height();
  const size_t row = in.Row(), maskSize = row * static_cast<size_t>(h);
  if (!VX_CHECK_AT(kSource, maskSize * 4 < bufferSize)) return E_UNEXPECTED;
  BYTE* mask = masks;
  BYTE* blurred = masks + maskSize;
  for (size_t i = 0; i < maskSize; ++i) mask[i] = in.pixels[i * 4 + 3];
  const PIC_PROPS maskProps{static_cast<DWORD>(eQvCC_RGB8), w, -h, in.props.nRowWidth};
  if (blur >= 1) {
    const HRESULT hr = Img_Blur(mask, blurred, &maskProps, &maskProps, blur, masks + 2 * maskSize);
    if (FAILED(hr)) return hr;
  } else {
    std::memcpy(blurred, mask, maskSize);
  }
  // The shadow's own colour, premultiplied like the pictures, scaled by the moved mask (exact at a
  // full mask), then the picture over it.
  const uint32_t shade[4] = {((colour >> 16) & 0xFF) * alpha / 255, ((colour >> 8) & 0xFF) * alpha / 255,
                             (colour & 0xFF) * alpha / 255, static_cast<uint32_t>(alpha)};
  std::vector<BYTE> coverage(static_cast<size_t>(w));
  for (LONG y = 0; y < h; ++y) {
    // The moved mask on this row; the columns it leaves have no shadow.
    std::fill(coverage.begin(), coverage.end(), BYTE{0});
    const LONG sy = y - oy, x0 = std::clamp<LONG>(ox, 0, w), x1 = std::clamp<LONG>(w + ox, 0, w);
    if (sy >= 0 && sy < h && x0 < x1) std::memcpy(coverage.data() + x0, blurred + sy * row + (x0 - ox), x1 - x0);
    ShadowRow(in.pixels + y * row * 4, coverage.data(), shade, out + y * row * 4, w);
  }
  for (LONG y = 0; y < h; ++y) std::memset(out + (y * row + w) * 4, 0, (row - w) * 4);
  return S_OK;
}

// The blur, and the glow: the picture and its blur mixed by the strength and the blend.
HRESULT Item::BlurGlowApply(CoXMLNode* node, const EffectInput& in, BYTE* out, bool glow, double autoFactor) {
  const double size = XMLParse::PropsDoubleGet(node, u"size", 0.0);
  double sx = XMLParse::PropsDoubleGet(node, u"size-x", size), sy = XMLParse::PropsDoubleGet(node, u"size-y", size);
  if (sx == 0 && sy == 0) sx = sy = glow ? 8.0 : 3.0;
  if (IsAuto(node)) sx *= autoFactor, sy *= autoFactor;
  const LONG w = in.Width(), h = in.Height();
  const INT wx = std::clamp<LONG>(CGRound(sx), 1, std::max<LONG>(1, w / 2));
  const INT wy = std::clamp<LONG>(CGRound(sy), 1, std::max<LONG>(1, h / 2));
  POINT anchor{wx / 2, wy / 2};
  eCG_Align align = eCGA_Center;
  if (LPCWSTR text = XMLParse::PropsStrGetBuf(node, u"align")) CGAlignFromName(text, align);
  if (align & eCGA_Left) anchor.x = 0;
  if (align & eCGA_Right) anchor.x = wx - 1;
  if (align & eCGA_Top) anchor.y = 0;
  if (align & eCGA_Bottom) anchor.y = wy - 1;
  CBlur blur;
  HRESULT hr = blur.Blur(in.pixels, out, &in.props, &in.props, wx, wy, &anchor);
  if (FAILED(hr)) return hr;
  if (!glow) return S_OK;
  const double value = XMLParse::PropsDoubleGet(node, u"value", 1.45);
  const double b = std::clamp(XMLParse::PropsDoubleGet(node, u"blend", 0.4), 0.0, 1.0);
  const INT plain = CGRound(value * 255.0 * (1.0 - b));
  const INT blurred = CGRound(value * b * 255.0);
  hr = Img_MixWeighted(in.pixels, out, plain, blurred, &in.props, &in.props);
  return FAILED(hr) ? hr : S_OK;
}

// The weights of the trail copies: w0 = blend, each next one (1 - (step + k x add) / 255) of the
// one before, counted while above 1/255 (all `steps` without the limit).
std::vector<double> Item::MotionBlurWeights(CoXMLNode* node) {
  const INT steps = XMLParse::PropsIntGet(node, u"steps", 16);
  const INT size = std::clamp(XMLParse::PropsIntGet(node, u"step-size", 20), 1, 128);
  const INT add = XMLParse::PropsIntGet(node, u"step-add", 3);
  const double blend = std::clamp(XMLParse::PropsDoubleGet(node, u"blend", 0.25), 0.01, 0.99);
  const bool limit = XMLParse::PropsBoolGet(node, u"step-limit", 1) != 0;
  std::vector<double> weights;
  double w = blend;
  for (INT k = 0; k < steps; ++k) {
    if (limit && w <= 1.0 / 255.0) break;
    weights.push_back(w);
    w *= std::max(0.0, 1.0 - (size + k * add) / 255.0);
  }
  return weights;
}

// The motion blur: the picture at its place at full weight, and copies towards where it came from,
// each 0.25 x speed further and fainter by its weight. S_FALSE when it changes nothing.
HRESULT Item::MotionBlurApply(CoXMLNode* node, const EffectInput& in, BYTE* out) {
  const auto motion = [&](int axis) {
    const double own = axis == 0 ? m_ptMovement.x : m_ptMovement.y;
    const double step = axis == 0 ? m_transition.step.ptPos.x : m_transition.step.ptPos.y;
    return own + (m_transition.running && step != kStill ? step : 0.0);
  };
  const double autoSpeed = XMLParse::PropsDoubleGet(node, u"auto-speed", 0.0);
  double vx = motion(0), vy = motion(1);
  if (autoSpeed > 0) {
    vx *= autoSpeed, vy *= autoSpeed;
  } else {
    vx = XMLParse::PropsDoubleGet(node, u"speed-x", vx);
    vy = XMLParse::PropsDoubleGet(node, u"speed-y", vy);
  }
  const double dx = 0.25 * vx, dy = 0.25 * vy;
  const std::vector<double> weights = MotionBlurWeights(node);
  if (weights.empty() || (dx == 0 && dy == 0)) return S_FALSE;
  const LONG w = in.Width(), h = in.Height();
  const size_t row = in.Row();
  // Sums in 1/65536: the copy at k = 0 carries 1 - blend beside its trail weight, so that the item
  // keeps its own strength at its place.
  std::vector<uint32_t> sums(in.Bytes(), 0);
  for (size_t k = 0; k < weights.size(); ++k) {
    const uint32_t weight = k == 0 ? 65536 : static_cast<uint32_t>(std::lround(weights[k] * 65536.0));
    // A copy moved a whole picture or more away leaves nothing on it.
    const LONG mx = std::clamp<LONG>(CGRound(-dx * static_cast<double>(k)), -w, w);
    const LONG my = std::clamp<LONG>(CGRound(-dy * static_cast<double>(k)), -h, h);
    for (LONG y = std::max<LONG>(0, my); y < std::min<LONG>(h, h + my); ++y) {
      const LONG x0 = std::max<LONG>(0, mx), x1 = std::min<LONG>(w, w + mx);
      if (x0 >= x1) break;
      const BYTE* s = in.pixels + ((y - my) * row + (x0 - mx)) * 4;
      uint32_t* d = sums.data() + (y * row + x0) * 4;
      for (LONG i = 0; i < (x1 - x0) * 4; ++i) d[i] += weight * s[i];
    }
  }
  for (size_t i = 0; i < sums.size(); ++i) out[i] = Saturate((sums[i] + 32768) >> 16);
  return S_OK;
}

void Item::EffectsRefresh(bool cleanUp) {
  m_pbEffects = nullptr;
  m_eEffectsLevel = eEL_None;
  CoXMLNode* node = Node();
  const XMLNodePtr effects = DescriptionChildGet(node, u"effects");
  if (effects.Peek()) {
    if (cleanUp) {
      XMLParse::PropsRemove(effects.Peek(), u"have-auto");
      for (const XMLNodePtr& child : ElementChildren(effects.Peek()))
        if (IsAuto(child.Peek())) effects.Peek()->ChildRemove(child.Peek());
      if (effects.Peek()->AttrCount() == 0 && effects.Peek()->ChildCount() == 0) DescriptionChildRemove(node, u"effects");
    }
    for (const XMLNodePtr& child : ElementChildren(effects.Peek())) {
      if (!Enabled(child.Peek())) continue;
      if (Named(child.Peek(), u"motion-blur")) {
        m_eEffectsLevel = eEL_MotionBlur;
        if (!cleanUp) break;
      }
      m_eEffectsLevel = std::max(m_eEffectsLevel, eEL_Effects);
    }
  }
  RedrawMark();
}

bool Item::EffectsFromText(LPCWSTR text) {
  CoXMLNode* node = Node();
  if (!text || !node) return false;
  // The words, split at spaces and commas.
  std::vector<std::u16string> words;
  std::u16string word;
  for (const char16_t* p = text;; ++p) {
    if (*p == 0 || *p == u' ' || *p == u'\t' || *p == u',' || *p == u'\r' || *p == u'\n') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      if (*p == 0) break;
    } else {
      word += *p;
    }
  }
  bool read = false;
  for (size_t i = 0; i < words.size();) {
    const std::u16string name = words[i++];
    if (!IsEffectName(name.c_str())) continue;
    std::vector<std::u16string> values;
    while (i < words.size() && values.size() < 4 && !IsEffectName(words[i].c_str())) values.push_back(words[i++]);
    const std::u16string base = u"effects::" + name + u"::";
    const auto set = [&](const char16_t* key, const std::u16string& value) {
      XMLParse::PropsStringSet(node, (base + key).c_str(), value.c_str(), true, false);
    };
    LPCWSTR names[4] = {};
    if (name == u"shadow") {
      const LPCWSTR shadow[4] = {u"offset", u"alpha", u"blur", u"color"};
      std::copy(std::begin(shadow), std::end(shadow), names);
    } else if (name == u"blur") {
      if (values.size() == 1) names[0] = u"size";
      else names[0] = u"size-x", names[1] = u"size-y";
    } else if (name == u"glow") {
      names[0] = u"value", names[1] = u"blend";
      if (values.size() == 3) names[2] = u"size";
      else names[2] = u"size-x", names[3] = u"size-y";
    }
    for (size_t k = 0; k < values.size(); ++k)
      if (names[k]) set(names[k], values[k]);
    set(u"enabled", u"true");
    read = true;
  }
  return read;
}

// The made pictures are forgotten (made again on the next frame); their buffers stay for that.
void Item::EffectsDrop() {
  m_pbEffects = nullptr;
  m_pbShown = nullptr;
  m_smoothKey = PictureKey{};
}

void Item::EffectsReset() {
  EffectsDrop();
  m_nSmoothApplied = 0;
  std::vector<uint8_t>().swap(m_imageSmooth);
  std::vector<uint8_t>().swap(m_effBuffers);
}

PIC_PROPS Item::PictureProps() const {
  return PIC_PROPS{kCGFourCC_ARGB32, m_picItem.nWidth, -std::abs(m_picItem.nHeight), m_picItem.nRowWidth};
}

bool Item::PictureSizeCheck(const EffectInput& in) const {
  const bool rows = in.Row() >= static_cast<size_t>(in.Width()) && in.Width() > 2 && in.Height() > 2;
  const bool own = m_pbSourceARGB || m_pixels.size() >= in.Bytes();
  return VX_CHECK_AT(kSource, rows && own);
}

void Item::ShownSet(const BYTE* picture) {
  m_pbShown = picture;
  m_nShownVersion = m_nPictureVersion;
}
