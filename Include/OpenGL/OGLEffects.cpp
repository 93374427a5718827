/*
 * Renders picture effects off screen with OpenGL: a mask pass, blur and pixelate by shrinking and
 * enlarging, and single steps of a transition between two pictures. TransitionDraw picks the kind
 * from its name, draws the pictures shifted or faded into the caller's buffer and, for blur and
 * pixelate, runs a further pass over that buffer in place. The passes share the programs and the
 * first work buffer of a GLEffectPasses, so a result left in that buffer lasts only until the next
 * pass with the same set.
 */
#include "OpenGL/OGLEffects.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "Base/VxLog.h"

namespace {

constexpr const char* kSource = "OGLEffects.cpp";
constexpr double kPi = 3.14159265358979323846;

// The weights are 4 for the centre, 2 for each side and 1 for each corner, 4 + 8 + 4 = 16, so
// dividing by 16 keeps the brightness. fWidth and fHeight must be the size of the texture read, or
// the steps are not one texel.
constexpr char kGaussFilter[] =
    "uniform sampler2D tex;\n"
    "uniform float fWidth;\n"
    "uniform float fHeight;\n"
    "vec4 Filter(vec2 p) {\n"
    "  vec2 dx = vec2(1.0 / fWidth, 0.0);\n"
    "  vec2 dy = vec2(0.0, 1.0 / fHeight);\n"
    "  vec4 c = 4.0 * texture2D(tex, p);\n"
    "  c += 2.0 * (texture2D(tex, p - dx) + texture2D(tex, p + dx) + texture2D(tex, p - dy) + texture2D(tex, p + dy));\n"
    "  c += texture2D(tex, p - dx - dy) + texture2D(tex, p + dx - dy) + texture2D(tex, p - dx + dy) +\n"
    "       texture2D(tex, p + dx + dy);\n"
    "  return c / 16.0;\n"
    "}\n";
constexpr char kGaussMain[] = "vec4 Filter(vec2 p);\nvoid main() { gl_FragColor = Filter(gl_TexCoord[0].xy) * gl_Color; }\n";
// A luminance texture filters its one channel, which reads as r, g and b alike.
constexpr char kGauss8Main[] =
    "vec4 Filter(vec2 p);\n"
    "void main() { float l = Filter(gl_TexCoord[0].xy).r; gl_FragColor = vec4(l, l, l, 1.0) * gl_Color; }\n";

// The crop moves only the source coordinates, so the mask spans the whole quad whatever part of
// the source is shown. Brightness shifts and clamps the mask, then contrast spreads it around 0.5:
// a grey of 0.6 with brightness 1.1 and contrast 1.5 gives 0.7, then 0.8. The luma of the result
// scales the source's alpha; the mask's own alpha has weight 0.
constexpr char kMaskProgram[] =
    "uniform sampler2D tex;\n"
    "uniform sampler2D mask;\n"
    "uniform float sx;\n"
    "uniform float sy;\n"
    "uniform float sw;\n"
    "uniform float sh;\n"
    "uniform float flMaskBrightness;\n"
    "uniform float flMaskContrast;\n"
    "void main() {\n"
    "  vec2 uv = gl_TexCoord[0].xy;\n"
    "  vec4 c = texture2D(tex, vec2(sx + uv.x * sw, sy + uv.y * sh));\n"
    "  vec4 m = texture2D(mask, uv);\n"
    "  if (flMaskBrightness != 1.0 || flMaskContrast != 1.0)\n"
    "    m = 0.5 + (clamp(m + (flMaskBrightness - 1.0), 0.0, 1.0) - 0.5) * flMaskContrast;\n"
    "  gl_FragColor = vec4(c.rgb, c.a * dot(m, vec4(0.299, 0.587, 0.114, 0.0)));\n"
    "}\n";

// The state of a pass: identity matrices (a picture drawn the usual way lands in the buffer with
// the orientation it came with), and no depth test, lighting, culling or clip planes. Restored,
// the viewport included, when it goes.
class PassState {
 public:
  // The texture matrix stack belongs to the active texture unit, so the unit active here has to be
  // active again when the destructor pops.
  PassState() {
    glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_TEXTURE_BIT);
    for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
      glMatrixMode(mode);
      glPushMatrix();
      glLoadIdentity();
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    for (int i = 0; i < 6; ++i) glDisable(GL_CLIP_PLANE0 + i);
  }
  ~PassState() {
    for (GLenum mode : {GL_TEXTURE, GL_PROJECTION, GL_MODELVIEW}) {
      glMatrixMode(mode);
      glPopMatrix();
    }
    glPopAttrib();
  }
  PassState(const PassState&) = delete;
  PassState& operator=(const PassState&) = delete;
};

bool HasTexture(GLTexArray* picture) { return picture && picture->IsInit(); }

// Draws the picture as the full frame shifted by (dx, dy) with `alpha`.
void DrawShifted(GLTexArray* picture, double alpha, double dx, double dy) {
  // Left, top, right, bottom in clip space, given PassState's identity matrices. The frame is 2
  // units wide and high, so a shift of 2 moves a picture exactly out of view.
  const double dst[4] = {-1 + dx, 1 + dy, 1 + dx, -1 + dy};
  picture->Draw(false, nullptr, alpha, nullptr, dst);
}

}  // namespace

// ---- pass sets ----

GLEffectPasses::GLEffectPasses()
    : m_work{GLFBuffer(eGLFBufferForm::WithDepth), GLFBuffer(eGLFBufferForm::WithDepth),
             GLFBuffer(eGLFBufferForm::WithDepth)} {}

// One program slot serves both kinds, so alternating luminance and colour sources rebuilds it at
// each change. The name is set only after both shaders succeeded, and the next call compares it.
GLProgramm* GLEffectPasses::BlurProgram(bool luminance) {
  const char* name = luminance ? "gauss8" : "gauss";
  if (m_blur.IsInit() && m_blur.Name() == name) return &m_blur;
  m_blur.Close();
  HRESULT hr = m_blur.AddShader(GL_FRAGMENT_SHADER, false, kGaussFilter);
  if (SUCCEEDED(hr)) hr = m_blur.AddShader(GL_FRAGMENT_SHADER, true, luminance ? kGauss8Main : kGaussMain);
  if (FAILED(hr)) {
    m_blur.Close();
    return nullptr;
  }
  m_blur.SetName(name);
  const int unit = 0;
  m_blur.SetUniform("tex", &unit);
  return &m_blur;
}

GLProgramm* GLEffectPasses::MaskProgram() {
  if (m_mask.IsInit()) return &m_mask;
  if (FAILED(m_mask.AddShader(GL_FRAGMENT_SHADER, true, kMaskProgram))) {
    m_mask.Close();
    return nullptr;
  }
  const int source = 0, mask = 1;
  m_mask.SetUniform("tex", &source);
  m_mask.SetUniform("mask", &mask);
  return &m_mask;
}

void GLEffectPasses::Close() {
  m_blur.Close();
  m_mask.Close();
  for (GLFBuffer& work : m_work) work.Close();
}

void GLEffectBuffer::Close() {
  GLFBuffer::Close();
  m_passes.Close();
  m_eLast = eGLEffectResult::None;
}

// ---- passes ----

void DrawTexTo(GLFBuffer* target, GLTexArray* source, GLProgramm* program, double alpha) {
  if (!target || !source) return;
  target->BindBuffer(true, alpha == 1.0);
  if (program) program->Use(true);
  source->Draw(false, nullptr, alpha, nullptr, nullptr);
  if (program) program->Use(false);
  target->BindBuffer(false, true);
}

// When the mask program does not build, the source is still drawn, whole and without the mask, so
// the buffer does not stay empty.
void ApplyMask(GLEffectPasses* passes, GLTexArray* source, GLTexArray* mask, const GLTexCrop& crop,
               double brightness, double contrast) {
  GLProgramm* program = passes->MaskProgram();
  mask->Bind(true, 1);
  if (program) {
    const float values[6] = {static_cast<float>(brightness), static_cast<float>(contrast),
                             static_cast<float>(crop.left),  static_cast<float>(crop.top),
                             static_cast<float>(crop.right - crop.left), static_cast<float>(crop.bottom - crop.top)};
    const char* names[6] = {"flMaskBrightness", "flMaskContrast", "sx", "sy", "sw", "sh"};
    for (int i = 0; i < 6; ++i) program->SetUniform(names[i], &values[i]);
    program->Use(true);
  }
  glActiveTexture(GL_TEXTURE0);
  source->Draw(false, nullptr, -1, nullptr, nullptr);
  if (program) program->Use(false);
  mask->Bind(false, 1);
  glActiveTexture(GL_TEXTURE0);
}

GLTexArray* MaskPass(GLEffectPasses* passes, GLTexArray* source, GLTexArray* mask, const GLTexCrop& crop,
                     double brightness, double contrast) {
  if (!passes || !HasTexture(source) || !HasTexture(mask)) return source;
  // The result is this shared buffer, not a copy: draw it before Blur, Pixelate or another mask
  // pass runs with the same set.
  GLFBuffer& work = passes->Work(0);
  if (FAILED(work.InitLike(*source))) return nullptr;
  PassState state;
  work.BindBuffer(true, false);
  ApplyMask(passes, source, mask, crop, brightness, contrast);
  work.BindBuffer(false, true);
  return &work;
}

namespace {
// Shrinks into the first work buffer and back into the destination, twice.
HRESULT ShrinkAndBack(GLEffectPasses* passes, GLTexArray* source, GLFBuffer* destination, double factor,
                      GLenum filter, GLProgramm* program, int rounds) {
  GLFBuffer& work = passes->Work(0);
  // Truncated, but at least 1 when used: 1920 x 1080 by 200 gives 9 x 5.
  const int w = static_cast<int>(source->GetWidth() / factor), h = static_cast<int>(source->GetHeight() / factor);
  const HRESULT hr = work.Init(std::max(1, w), std::max(1, h), filter, GL_RGBA8);
  if (FAILED(hr)) return hr;
  // When destination and source are the same buffer the sizes agree, so the picture is not
  // initialised away before the first draw.
  if (destination->GetWidth() != source->GetWidth() || destination->GetHeight() != source->GetHeight()) {
    const HRESULT made = destination->InitLike(*source);
    if (FAILED(made)) return made;
  }
  PassState state;
  GLTexArray* from = source;
  for (int i = 0; i < rounds; ++i) {
    // Going through the work buffer keeps a texture from being read while it is drawn into, which
    // OpenGL leaves undefined. The number of rounds is the caller's: Blur asks for two, Pixelate
    // for one.
    DrawTexTo(&work, from, program, 1.0);
    DrawTexTo(destination, &work, program, 1.0);
    from = destination;
  }
  return S_OK;
}
}  // namespace

HRESULT Blur(GLEffectPasses* passes, GLTexArray* source, GLFBuffer* destination, double scale) {
  if (!passes || !HasTexture(source) || !destination) return E_INVALIDARG;
  GLProgramm* program = nullptr;
  if (scale <= 0) {
    // Without a program the draws are plain copies at full size, so the call succeeds with the
    // picture unfiltered.
    program = passes->BlurProgram(source->GetInternalFormat() == GL_LUMINANCE);
    if (program) {
      const float w = static_cast<float>(source->GetWidth()), h = static_cast<float>(source->GetHeight());
      program->SetUniform("fWidth", &w);
      program->SetUniform("fHeight", &h);
    }
  }
  // A scale of 0 or less gives factor 1, so two rounds make four Gauss passes at full size, and
  // one fWidth and fHeight fit them all.
  return ShrinkAndBack(passes, source, destination, std::max(scale <= 0 ? 1.0 : scale, 0.0001), GL_LINEAR, program,
                       2);
}

HRESULT Pixelate(GLEffectPasses* passes, GLTexArray* source, GLFBuffer* destination, double block) {
  if (!passes || !HasTexture(source) || !destination) return E_INVALIDARG;
  return ShrinkAndBack(passes, source, destination, std::max(block, 0.0001), GL_NEAREST, nullptr, 1);
}

// ---- transitions ----

double TransitionEase(double x, double k) {
  if (k <= 0) return x;
  // Expects x in 0..1. The power curve is mirrored at 0.5 and then passed through a cosine; k
  // between 0 and 1 mixes the two. With k 3, x 0.25 gives c = 0.5^4 / 2 = 0.03125 and a result of
  // about 0.0024, while x 0.5 stays 0.5.
  const double c = x <= 0.5 ? std::pow(2 * x, k + 1) / 2 : 1 - std::pow(2 * (1 - x), k + 1) / 2;
  const double d = (1 - std::cos(kPi * c)) / 2;
  return k < 1 ? (1 - k) * c + k * d : d;
}

namespace {

enum class eTransition { Fade, Blur, Pixelate, SlideH, SlideV, SlideRep };

struct TransitionKind {
  eTransition kind = eTransition::Fade;
  int repeats = 0;        // slide-rep: the first number in the name
  bool vertical = false;  // slide-rep: "-v" in the name
};

// Unknown names stay a fade, as null does. In slide-rep3-v the first run of digits gives 3 repeats
// and -v makes it vertical; without digits repeats stays 0 and the caller uses 1.
TransitionKind TransitionOf(LPCWSTR name) {
  TransitionKind out;
  if (!name) return out;
  if (_wcsicmp(name, u"blur") == 0) out.kind = eTransition::Blur;
  if (_wcsicmp(name, u"pixelate") == 0) out.kind = eTransition::Pixelate;
  if (_wcsicmp(name, u"slide-h") == 0) out.kind = eTransition::SlideH;
  if (_wcsicmp(name, u"slide-v") == 0) out.kind = eTransition::SlideV;
  if (_wcsnicmp(name, u"slide-rep", 9) == 0) {
    out.kind = eTransition::SlideRep;
    const char16_t* p = name;
    while (*p && !(*p >= u'0' && *p <= u'9')) ++p;
    while (*p >= u'0' && *p <= u'9') out.repeats = out.repeats * 10 + (*p++ - u'0');
    for (const char16_t* q = name; q[0] && q[1]; ++q)
      if (q[0] == u'-' && std::towlower(q[1]) == u'v') out.vertical = true;
  }
  return out;
}

// The repeated slide's offset wrapped into (-2, 2] with period 4.
double WrapSlide(double v) {
  // The cast truncates toward zero, so the range above holds for v <= 0, which is what
  // TransitionDraw passes: -3.5 has i -3 and q -1 and gives -3.5 + 2 + 2 = 0.5, and -5 has q -2
  // and gives -1.
  const long i = static_cast<long>(v);
  const long q = i / 2;
  return v - 2.0 * q - 2.0 * (q % 2);
}

void Crossfade(GLEffectBuffer* buffer, GLTexArray* from, GLTexArray* to, double t) {
  buffer->SetFilter(GL_LINEAR_MIPMAP_LINEAR);
  if (from && to) {
    DrawShifted(from, 1.0, 0, 0);
    DrawShifted(to, TransitionEase(t, 3), 0, 0);
  } else if (from) {
    DrawShifted(from, TransitionEase(1 - t, 3), 0, 0);
  } else {
    DrawShifted(to, TransitionEase(t, 3), 0, 0);
  }
}

// A fade: the old picture under the new one coming in at f; one picture alone fades out or in
// (over white with the complementary alpha when a mask appears or vanishes).
void Fade(GLTexArray* from, GLTexArray* to, bool maskChange, double t) {
  const double f = TransitionEase(t, 0);
  if (from && to) {
    DrawShifted(from, 1.0, 0, 0);
    DrawShifted(to, f, 0, 0);
    return;
  }
  if (maskChange) {
    // White has full luma, which the mask program turns into unchanged alpha, so the mask blends
    // with no masking at all. At t 0.25 a vanishing mask is drawn at 0.75 over white of alpha
    // 0.25, an appearing one at 0.25 over 0.75.
    glClearColor(1, 1, 1, static_cast<float>(from ? f : 1 - t));
    glClear(GL_COLOR_BUFFER_BIT);
  }
  if (from) DrawShifted(from, TransitionEase(1 - t, 0), 0, 0);
  if (to) DrawShifted(to, f, 0, 0);
}

void Slide(GLTexArray* from, GLTexArray* to, double v, double other, bool vertical) {
  const auto at = [&](GLTexArray* picture, double offset) {
    if (picture) DrawShifted(picture, 1.0, vertical ? 0 : offset, vertical ? offset : 0);
  };
  at(from, v);
  at(to, other);
}

}  // namespace

GLTexArray* TransitionDraw(GLEffectBuffer* buffer, GLTexArray* from, GLTexArray* to, LPCWSTR transition, double t) {
  if (!HasTexture(from)) from = nullptr;
  if (!HasTexture(to)) to = nullptr;
  if (!VX_CHECK_TEXT_AT(kSource, from || to, "(_pFrom && _pFrom->GetTex()) || (_pTo && _pTo->GetTex())"))
    return nullptr;
  // A finished end returns the picture itself and leaves the buffer and its last result alone. An
  // end whose picture is missing is still rendered, since fading from or to nothing needs the
  // buffer.
  if (t <= 0 && from) return from;
  if (t >= 1 && to) return to;
  if (!buffer || FAILED(buffer->InitLike(to ? *to : *from))) return nullptr;
  const double arNew = to ? to->GetAspect() : from->GetAspect(), arOld = from ? from->GetAspect() : arNew;
  buffer->SetAspect(arNew * t + arOld * (1 - t));

  const TransitionKind kind = TransitionOf(transition);
  const double f = TransitionEase(t, 0);
  {
    PassState state;
    buffer->BindBuffer(true, true);
    switch (kind.kind) {
      case eTransition::Fade: Fade(from, to, transition == nullptr, t); break;
      case eTransition::Blur:
      case eTransition::Pixelate: Crossfade(buffer, from, to, t); break;
      case eTransition::SlideH:
      case eTransition::SlideV: Slide(from, to, -2 * t, 2 - 2 * t, kind.kind == eTransition::SlideV); break;
      case eTransition::SlideRep: {
        const int k = std::max(kind.repeats, 1);
        // The odd count 2k + 1 makes the slide end on the new picture: with k 1 the travel is -6,
        // which wraps to 2, so the old picture is out of view and the new one at 0. The partner
        // sits one frame away, on the side that keeps the view filled.
        const double v = WrapSlide(-2.0 * (2 * k + 1) * f);
        Slide(from, to, v, v < 0 ? v + 2 : v - 2, kind.vertical);
        break;
      }
    }
    // The buffer has to be released as a target before the passes below read it as their source.
    buffer->BindBuffer(false, true);
    // A pass that cannot run leaves the crossfade as it is.
    if (kind.kind == eTransition::Blur)
      Blur(&buffer->Passes(), buffer, buffer, 1 / std::max(0.005, std::pow(std::fabs(2 * t - 1), 5)));
    // Strongest halfway: t 0.5 gives blocks of 129, t 0.25 gives 65, and both ends give 1. The
    // blur factor above likewise peaks at 1 / 0.005 = 200 and falls to 1.
    if (kind.kind == eTransition::Pixelate)
      Pixelate(&buffer->Passes(), buffer, buffer, std::round(std::min(t, 1 - t) * 256) + 1);
  }
  buffer->SetLastResult(eGLEffectResult::Buffer);
  return buffer;
}
