// Input conversion (YUV or RGB frames to RGBA buffers) and output conversion with the pipelined
// read-back.
#include "OpenGL/OGLMemoryM.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/VxLog.h"
#include "ippcc.h"

namespace {

constexpr char kSource[] = "Include\\OpenGL\\OGLMemoryM";

// Formats that carry two pixels in four bytes. Such a picture is held in textures half as wide,
// one RGBA texel per pixel pair, so 1920 pixels become 960 texels.
bool Is422(eQvCC fcc) { return fcc == eQvCC_YUY2 || fcc == eQvCC_UYVY || fcc == eQvCC_HDYC; }

bool IsRgb(eQvCC fcc) { return fcc == eQvCC_ARGB32 || fcc == eQvCC_RGB24 || fcc == eQvCC_RGB32; }

// The sign of nHeight only tells the row order, so sizes are taken from its absolute value; a
// height of -1080 still means 1080 rows.
int Rows(const VX_VID_PROPS& props) { return std::abs(static_cast<int>(props.nHeight)); }

// ---- shader sources ("%.1f" placeholders: picture width, then height) ----

constexpr char kYuvToRgb601[] =
    "vec4 ConvertYUVtoRGB(vec3 yuv) {\n"
    "  yuv = clamp(yuv, vec3(16.0 / 256.0), vec3(235.0 / 256.0, 240.0 / 256.0, 240.0 / 256.0));\n"
    "  yuv -= vec3(0.0625, 0.5, 0.5);\n"
    "  vec3 rgb = vec3(1.1643 * yuv.x + 1.5958 * yuv.z,\n"
    "                  1.1643 * yuv.x - 0.39173 * yuv.y - 0.8129 * yuv.z,\n"
    "                  1.1643 * yuv.x + 2.017 * yuv.y);\n"
    "  return vec4(clamp(rgb, 0.0, 1.0), 1.0);\n"
    "}\n";

// Same range handling as the 601 version, but with the chroma weights used for HDYC. With u and v
// at 0.5 the chroma terms vanish and the result is grey: y = 16/256 gives 0, and y = 235/256 gives
// about 0.996.
constexpr char kYuvToRgb709[] =
    "vec4 ConvertYUVtoRGB(vec3 yuv) {\n"
    "  yuv = clamp(yuv, vec3(16.0 / 256.0), vec3(235.0 / 256.0, 240.0 / 256.0, 240.0 / 256.0));\n"
    "  yuv -= vec3(0.0625, 0.5, 0.5);\n"
    "  vec3 rgb = vec3(1.1643 * yuv.x + 1.793 * yuv.z,\n"
    "                  1.1643 * yuv.x - 0.213 * yuv.y - 0.534 * yuv.z,\n"
    "                  1.1643 * yuv.x + 2.115 * yuv.y);\n"
    "  return vec4(clamp(rgb, 0.0, 1.0), 1.0);\n"
    "}\n";

// Texels hold BGRA bytes: YUY2 memory Y0 U Y1 V arrives as b g r a, UYVY U Y0 V Y1 likewise.
constexpr char kUnpackYuy2[] =
    "vec3 Unpack422(vec4 t, bool second) { return vec3(second ? t.r : t.b, t.g, t.a); }\n";
// With UYVY bytes U Y0 V Y1 in b g r a, the two lumas sit in g and a, and the shared u and v in b
// and r. HDYC goes through this one too.
constexpr char kUnpackUyvy[] =
    "vec3 Unpack422(vec4 t, bool second) { return vec3(second ? t.a : t.g, t.b, t.r); }\n";

// The texel at pos of the selected field; rows of the other field become the mean of their
// neighbours (kept where the motion-adaptive variant finds no motion).
constexpr char kFieldTexel[] =
    "uniform sampler2D tex;\n"
    "uniform int nField;\n"
    "vec4 FieldTexel(vec2 pos) {\n"
    "  float h = %.1f;\n"
    "  float fPos = fract(pos.y * h / 2.0);\n"
    "  vec4 cur = texture2D(tex, pos);\n"
    "  if (!((nField == 0 && fPos >= 0.5) || (nField == 1 && fPos < 0.5))) return cur;\n"
    "  vec4 up = texture2D(tex, pos - vec2(0.0, 1.0 / h));\n"
    "  vec4 down = texture2D(tex, pos + vec2(0.0, 1.0 / h));\n"
    "  return (up + down) * 0.5;\n"
    "}\n";

// A row of the other field is kept only if both tests pass: little change against the same texel
// of the previous frame, and no combing. The second dot product grows when both neighbours differ
// from the row in the same direction: row 0.2 between rows of 0.6 gives 0.4 * 0.4 = 0.16 per
// channel, while a smooth slope gives a negative value.
constexpr char kFieldTexelMotion[] =
    "uniform sampler2D tex;\n"
    "uniform sampler2D tex_prev;\n"
    "uniform int nField;\n"
    "uniform float flFrameDif;\n"
    "uniform float flFieldDif;\n"
    "vec4 FieldTexel(vec2 pos) {\n"
    "  float h = %.1f;\n"
    "  float fPos = fract(pos.y * h / 2.0);\n"
    "  vec4 cur = texture2D(tex, pos);\n"
    "  if (!((nField == 0 && fPos >= 0.5) || (nField == 1 && fPos < 0.5))) return cur;\n"
    "  vec4 up = texture2D(tex, pos - vec2(0.0, 1.0 / h));\n"
    "  vec4 down = texture2D(tex, pos + vec2(0.0, 1.0 / h));\n"
    "  vec4 d = cur - texture2D(tex_prev, pos);\n"
    "  if (dot(d, d) <= flFrameDif && dot(up - cur, down - cur) <= flFieldDif) return cur;\n"
    "  return (up + down) * 0.5;\n"
    "}\n";

// The placeholder takes the full picture width, not the texture's half width. The centre of output
// column x gives (x + 0.5) / 2, whose fraction is 0.25 for column 0 (first luma) and 0.75 for
// column 1 (second luma of the same texel).
constexpr char kMain422[] =
    "uniform sampler2D tex;\n"
    "vec4 ConvertYUVtoRGB(vec3 yuv);\n"
    "vec3 Unpack422(vec4 t, bool second);\n"
    "void main() {\n"
    "  vec2 pos = gl_TexCoord[0].xy;\n"
    "  bool second = fract(pos.x * %.1f / 2.0) >= 0.5;\n"
    "  gl_FragColor = ConvertYUVtoRGB(Unpack422(texture2D(tex, pos), second));\n"
    "}\n";

// Declares no sampler of its own, because FieldTexel reads the texture. The row interpolation thus
// works on packed texels before unpacking, which is sound since vertical neighbours hold the same
// components in the same channels.
constexpr char kMain422Fields[] =
    "vec4 ConvertYUVtoRGB(vec3 yuv);\n"
    "vec3 Unpack422(vec4 t, bool second);\n"
    "vec4 FieldTexel(vec2 pos);\n"
    "void main() {\n"
    "  vec2 pos = gl_TexCoord[0].xy;\n"
    "  bool second = fract(pos.x * %.1f / 2.0) >= 0.5;\n"
    "  gl_FragColor = ConvertYUVtoRGB(Unpack422(FieldTexel(pos), second));\n"
    "}\n";

// Divides the colour by alpha to undo premultiplication; the test on alpha avoids a division by
// zero for fully transparent texels.
constexpr char kMainUnpremultiply[] =
    "uniform sampler2D tex;\n"
    "void main() {\n"
    "  vec4 c = texture2D(tex, gl_TexCoord[0].xy);\n"
    "  if (c.a > 0.0) c.rgb /= c.a;\n"
    "  gl_FragColor = c;\n"
    "}\n";

constexpr char kMainRgbFields[] =
    "vec4 FieldTexel(vec2 pos);\n"
    "void main() { gl_FragColor = FieldTexel(gl_TexCoord[0].xy); }\n";

// The division comes after the interpolation, so the mean is weighted by alpha. Opaque red
// (1,0,0,1) and a transparent texel (0,0,0,0) average to (0.5,0,0,0.5), which becomes full red at
// half alpha instead of a darkened red.
constexpr char kMainRgbFieldsUnpremultiply[] =
    "vec4 FieldTexel(vec2 pos);\n"
    "void main() {\n"
    "  vec4 c = FieldTexel(gl_TexCoord[0].xy);\n"
    "  if (c.a > 0.0) c.rgb /= c.a;\n"
    "  gl_FragColor = c;\n"
    "}\n";

// Output: the two source pixels of output texel k are 2k and 2k + 1 (taken from the fragment's
// column, so the sampling sits on pixel centres), each smoothed vertically for fields.
constexpr char kSmooth[] =
    "uniform sampler2D rgbsrc;\n"
    "uniform float fSmooth;\n"
    "uniform float fHeight;\n"
    "vec4 Smoothed(vec2 p) {\n"
    "  vec4 c = texture2D(rgbsrc, p);\n"
    "  if (fSmooth > 0.0) {\n"
    "    vec4 up = texture2D(rgbsrc, p + vec2(0.0, 1.0 / fHeight));\n"
    "    vec4 down = texture2D(rgbsrc, p - vec2(0.0, 1.0 / fHeight));\n"
    "    c = c * (1.0 - fSmooth / 2.0) + (up + down) * (fSmooth / 4.0);\n"
    "  }\n"
    "  return c;\n"
    "}\n";

// The RGB output needs no packing; this main is used only for fields, where the vertical smoothing
// applies. A whole RGB frame is drawn without a program.
constexpr char kRgbToRgb[] = "vec4 Smoothed(vec2 p);\nvoid main() { gl_FragColor = Smoothed(gl_TexCoord[0].xy); }\n";

// RGBtoYUV422(a, b): the packed texel of two pixels, in the output's memory order read as BGRA.
constexpr char kMain422Out[] =
    "uniform float fWidth;\n"
    "vec4 Smoothed(vec2 p);\n"
    "vec4 RGBtoYUV422(vec3 a, vec3 b);\n"
    "void main() {\n"
    "  float k = floor(gl_FragCoord.x);\n"
    "  float y = gl_TexCoord[0].y;\n"
    "  vec3 a = Smoothed(vec2((2.0 * k + 0.5) / fWidth, y)).rgb;\n"
    "  vec3 b = Smoothed(vec2((2.0 * k + 1.5) / fWidth, y)).rgb;\n"
    "  gl_FragColor = RGBtoYUV422(a, b);\n"
    "}\n";

// RGBtoYUV422 with the coefficient rows of the matrix and the packing of y0, u, y1, v.
std::string RgbToYuv422(bool bt709, const char* packing) {
  // Each luma row sums to 0.859, so white gives 0.859 + 0.0625 = 0.9215, which is 235 in eight
  // bits. Each chroma row sums to 0, so any grey gives exactly 0.5. Edited coefficients must keep
  // both sums.
  const char* y = bt709 ? "vec3(0.183, 0.614, 0.062)" : "vec3(0.257, 0.504, 0.098)";
  const char* u = bt709 ? "vec3(-0.101, -0.338, 0.439)" : "vec3(-0.148, -0.291, 0.439)";
  const char* v = bt709 ? "vec3(0.439, -0.399, -0.040)" : "vec3(0.439, -0.368, -0.071)";
  char text[768];
  // Each pixel gets its own luma, while u and v come from the mean of the pair. snprintf cuts off
  // text that does not fit, which would leave a shader that cannot compile, so the buffer has to
  // grow with the template.
  std::snprintf(text, sizeof text,
                "vec4 RGBtoYUV422(vec3 a, vec3 b) {\n"
                "  float y0 = dot(a, %s) + 16.0 / 256.0;\n"
                "  float y1 = dot(b, %s) + 16.0 / 256.0;\n"
                "  vec3 m = (a + b) * 0.5;\n"
                "  float u = dot(m, %s) + 128.0 / 256.0;\n"
                "  float v = dot(m, %s) + 128.0 / 256.0;\n"
                "  return %s;\n"
                "}\n",
                y, y, u, v, packing);
  return text;
}

// Memory order U Y0 V Y1 read as b g r a; Y0 U Y1 V; V Y0 U Y1.
constexpr char kPackUyvy[] = "vec4(v, y0, u, y1)";
// The vec4 arguments are r, g, b, a while memory order is b, g, r, a: y0 stands third so that it
// becomes the first byte.
constexpr char kPackYuy2[] = "vec4(y1, u, y0, v)";
constexpr char kPackVyuy[] = "vec4(u, y0, v, y1)";

// Saves both matrices and leaves GL_MODELVIEW current, so a glOrtho issued right afterwards acts
// on the modelview matrix. Each call must be paired with PopMatrices, or the matrix stacks
// overflow.
void PushIdentity() {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
}

// Also closes the hand-written push in DrawFieldStencil, which saves the same two matrices.
// GL_MODELVIEW is current afterwards.
void PopMatrices() {
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

}  // namespace

// ---- GLImageUpload ----

GLImageUpload::GLImageUpload() = default;

// Close deletes GL objects, so the GL context must be current when the object is destroyed.
GLImageUpload::~GLImageUpload() { Close(); }

bool GLImageUpload::Accepts(eQvCC fcc) { return Is422(fcc) || IsRgb(fcc); }

// Sets up target buffers, raw textures and program for a format. S_FALSE means that the existing
// set fits and the frame counters go on; S_OK means that everything was rebuilt and counting
// starts at zero. Any failure ends in Close, so no half-built set remains.
HRESULT GLImageUpload::InitUpload(const VX_VID_PROPS* props, GLenum filter, float strength,
                                  XMLParse::CoXMLNode* objectProps) {
  if (!props) return E_INVALIDARG;
  if (!Accepts(props->fccType)) return E_NOTIMPL;
  // Row length and aspect are not compared: they may change from frame to frame without new
  // buffers, which is why m_props is still replaced here.
  if (m_nUsedBuffers > 0 && m_bHasProps && m_buffers[0].GetWidth() == props->nWidth &&
      props->nHeight == m_props.nHeight && props->eInterlace == m_props.eInterlace &&
      props->fccType == m_props.fccType) {
    m_flStrength = strength;
    m_props = *props;
    return S_FALSE;
  }
  Close();
  const int rows = Rows(*props);
  // Fields: the two of a frame and the one before. Frames: the one drawn and the next; a picture
  // that the processor writes takes four, so that it never waits for a draw that still reads one.
  const int used = VidPropsFieldOrder(props) != 0 ? 3 : ConvertsOnProcessor(*props) ? 4 : 2;
  for (int i = 0; i < used; ++i) {
    // Unsized: the driver may then keep the BGRA order of the pictures written into it straight.
    const HRESULT hr = m_buffers[i].Init(props->nWidth, rows, filter, GL_RGBA, objectProps);
    if (FAILED(hr)) {
      Close();
      return hr;
    }
  }
  // Nearest sampling is needed for the raw textures: a packed 4:2:2 texel holds two pixels, and
  // filtering between texels would blend unrelated lumas. There are two of them so that the
  // previous frame stays available to the motion test.
  const int rawWidth = Is422(props->fccType) ? props->nWidth / 2 : props->nWidth;
  m_flStrength = strength;  // chooses the motion-adaptive program
  HRESULT hr = m_rawTextures.Init(2, rawWidth, rows, GL_NEAREST, GL_RGBA);
  if (SUCCEEDED(hr)) hr = BuildProgram(*props);
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  // Set only after everything succeeded. GetBuffer and IsOwnBuffer take a count of zero or less as
  // nothing to offer.
  m_nUsedBuffers = used;
  m_props = *props;
  m_bHasProps = true;
  return S_OK;
}

// Assembles the fragment program from parts: matrix, unpacking, field interpolation, then main.
// Only the last part asks for linking, since main calls functions defined in the earlier ones.
// RGB24 and RGB32 frames without fields add nothing, so the program stays uninitialised and
// ConvertPass draws with fixed texturing.
HRESULT GLImageUpload::BuildProgram(const VX_VID_PROPS& props) {
  const bool fields = VidPropsFieldOrder(&props) != 0;
  const bool motion = m_flStrength > 0;
  const double width = props.nWidth, height = Rows(props);
  const char* fieldTexel = motion ? kFieldTexelMotion : kFieldTexel;
  HRESULT hr = S_OK;
  // After the first failure the remaining parts are skipped. Width and height are passed to every
  // source; a source with one placeholder takes the width, and surplus arguments are ignored.
  auto add = [&](const char* source, bool link) {
    if (SUCCEEDED(hr)) hr = m_program.AddShader(GL_FRAGMENT_SHADER, link, source, width, height);
  };
  // The field sources have a single placeholder that means the height, so they cannot go through
  // add, which would put the width there.
  auto addField = [&] {
    if (SUCCEEDED(hr)) hr = m_program.AddShader(GL_FRAGMENT_SHADER, false, fieldTexel, height);
  };
  if (Is422(props.fccType)) {
    add(props.fccType == eQvCC_HDYC ? kYuvToRgb709 : kYuvToRgb601, false);
    add(props.fccType == eQvCC_YUY2 ? kUnpackYuy2 : kUnpackUyvy, false);
    if (fields) addField();
    add(fields ? kMain422Fields : kMain422, true);
  } else if (fields) {
    addField();
    add(props.fccType == eQvCC_ARGB32 ? kMainRgbFieldsUnpremultiply : kMainRgbFields, true);
  } else if (props.fccType == eQvCC_ARGB32) {
    add(kMainUnpremultiply, true);
  }
  return FAILED(hr) ? E_UNEXPECTED : S_OK;
}

// Stores a frame and produces its finished pictures: one for a progressive frame, two for a frame
// with fields. The processor path returns early, as it writes the target buffer itself and needs
// neither raw texture nor pass.
HRESULT GLImageUpload::PutImage(const VX_VID_PROPS* props, const void* data, GLenum filter, float strength) {
  if (!props) return E_INVALIDARG;
  if (data) {
    HRESULT hr = InitUpload(props, filter, strength, nullptr);
    if (FAILED(hr)) return hr;
    if (ConvertsOnProcessor(*props)) return PutConverted(*props, data);
    if (FAILED(hr = Upload(*props, data))) return hr;
  }
  // Reached without buffers when data is null before any frame has set them up.
  if (!VX_CHECK_TEXT_AT(kSource, m_nUsedBuffers > 0, "m_nUsedBuffers > 0")) return E_UNEXPECTED;
  const int passes = VidPropsFieldOrder(&m_props) != 0 ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) ConvertPass(m_props, pass);
  // Counted only after the last pass: Upload and both passes must see the same m_nFrame, as its
  // parity selects the raw texture.
  ++m_nFrame;
  return S_OK;
}

// True for progressive UYVY and YUY2 on a software renderer. The width must be even because two
// pixels share one chroma pair. HDYC and pictures with fields stay with the shaders, which hold
// the other matrix and the interpolation.
bool GLImageUpload::ConvertsOnProcessor(const VX_VID_PROPS& props) {
  return (props.fccType == eQvCC_UYVY || props.fccType == eQvCC_YUY2) && VidPropsFieldOrder(&props) == 0 &&
         props.nWidth > 0 && props.nWidth % 2 == 0 && props.nHeight != 0 && GLContextBase::SoftwareRenderer();
}

HRESULT GLImageUpload::PutConverted(const VX_VID_PROPS& props, const void* data) {
  const int width = props.nWidth, rows = Rows(props);
  const int rowBytes = 4 * width;
  m_cpuPicture.resize(static_cast<size_t>(rowBytes) * rows);
  const auto* src = static_cast<const Ipp8u*>(data);
  const int srcStep = props.nRowBytes > 0 ? props.nRowBytes : 2 * width;
  // The destination starts at the last row and steps backwards, so the picture is stored bottom
  // row first. For 4 x 2 pixels a row has 16 bytes: source row 0 goes to bytes 16 to 31 and row 1
  // to bytes 0 to 15.
  Ipp8u* lastRow = m_cpuPicture.data() + static_cast<size_t>(rowBytes) * (rows - 1);
  const IppiSize roi{width, rows};
  const IppStatus status = props.fccType == eQvCC_UYVY
                               ? ippiCbYCr422ToBGR_8u_C2C4R(src, srcStep, lastRow, -rowBytes, roi, 255)
                               : ippiYCbCr422ToBGR_8u_C2C4R(src, srcStep, lastRow, -rowBytes, roi, 255);
  if (status != ippStsNoErr) return E_FAIL;
  GLFBuffer& target = NextBuffer();
  SetTargetAspect(target, props);
  const PicProps picture{eQvCC_RGB32, width, rows, 0};
  const HRESULT hr = target.WritePicture(&picture, m_cpuPicture.data());
  if (FAILED(hr)) return hr;
  // Published only after the write succeeded; on an error the same buffer is taken again for the
  // next frame.
  BufferWritten();
  ++m_nFrame;
  return S_OK;
}

// The picture into the raw texture of this frame, in place from the frame's memory; 4:2:2
// pictures move as RGB32 of half width.
HRESULT GLImageUpload::Upload(const VX_VID_PROPS& props, const void* data) {
  // Alternating by frame parity leaves the previous frame untouched in the other texture, where
  // the motion test reads it as tex_prev.
  m_rawTextures.SetActiveTexture(m_nFrame % 2);
  PicProps picture{props.fccType, props.nWidth, props.nHeight, 0};
  if (Is422(props.fccType)) {
    // The row length is converted from bytes to texels of four bytes: a 720 pixel YUY2 row stored
    // in 1472 bytes gives 368 texels, of which 360 are picture.
    picture = PicProps{eQvCC_RGB32, props.nWidth / 2, props.nHeight, props.nRowBytes > 0 ? props.nRowBytes / 4 : 0};
  } else if (props.nRowBytes > 0) {
    picture.nRowPixels = props.nRowBytes / (props.fccType == eQvCC_RGB24 ? 3 : 4);
  }
  return m_rawTextures.WritePicture(&picture, data);
}

// Prefers the aspect given with the picture, such as 16 and 9 for 1.78, and falls back to the
// pixel ratio, 720 / 576 = 1.25. A zero height gives 0.0 instead of a division by zero.
void GLImageUpload::SetTargetAspect(GLFBuffer& target, const VX_VID_PROPS& props) const {
  if (props.nAspectY != 0 && props.nAspectX != 0)
    target.SetAspect(static_cast<double>(props.nAspectX) / props.nAspectY);
  else
    target.SetAspect(props.nHeight != 0 ? static_cast<double>(props.nWidth) / props.nHeight : 0.0);
}

// The full-viewport quad is kept in a display list and compiled again only when the orientation
// changes. With rowZeroAtBottom, texture row 0 lands at the lower edge, as bottom-up RGB needs;
// otherwise it lands at the top.
void GLImageUpload::DrawQuad(bool rowZeroAtBottom) {
  if (!m_nQuadList || m_bQuadRowZeroAtBottom != rowZeroAtBottom) {
    if (m_nQuadList) glDeleteLists(m_nQuadList, 1);
    m_nQuadList = glGenLists(1);
    m_bQuadRowZeroAtBottom = rowZeroAtBottom;
    const double top = rowZeroAtBottom ? 1.0 : 0.0;
    glNewList(m_nQuadList, GL_COMPILE);
    glBegin(GL_QUADS);
    glTexCoord2d(0, top);
    glVertex2d(-1, 1);
    glTexCoord2d(1, top);
    glVertex2d(1, 1);
    glTexCoord2d(1, 1 - top);
    glVertex2d(1, -1);
    glTexCoord2d(0, 1 - top);
    glVertex2d(-1, -1);
    glEnd();
    glEndList();
  }
  glCallList(m_nQuadList);
}

// Draws the current raw texture through the program into the next target buffer. Pass 0 produces
// the field that comes first in time and pass 1 the second, so the buffers follow display order
// whatever the field order is.
void GLImageUpload::ConvertPass(const VX_VID_PROPS& props, int pass) {
  const bool fields = VidPropsFieldOrder(&props) != 0;
  const int current = (m_nFrame % 2);
  // The first frame has no predecessor, so the second texture is bound only from frame 1 on. The
  // strength scales both thresholds: a higher value keeps more of the original rows.
  if (fields && m_flStrength > 0 && m_nFrame > 0 && m_program.IsInit()) {
    m_rawTextures.BindIndex(1 - current, true, 1);
    const int unit = 1;
    const float frameDif = m_flFrameDif * m_flStrength, fieldDif = m_flFieldDif * m_flStrength;
    m_program.SetUniform("tex_prev", &unit);
    m_program.SetUniform("flFrameDif", &frameDif);
    m_program.SetUniform("flFieldDif", &fieldDif);
  }
  m_rawTextures.BindIndex(current, true, 0);
  const int texUnit = 0;
  // A positive field order means that field 0 comes first: the passes then give fields 0, 1,
  // otherwise 1, 0.
  const int field = VidPropsFieldOrder(&props) > 0 ? pass : 1 - pass;
  m_nPassField[pass] = field;
  if (m_program.IsInit()) {
    m_program.SetUniform("tex", &texUnit);
    if (fields) m_program.SetUniform("nField", &field);
    m_program.Use(true);
  }
  GLFBuffer* target = &NextBuffer();
  SetTargetAspect(*target, props);
  target->BindBuffer(true, false);
  PushIdentity();
  // Blending would mix the new picture with the buffer's old content through its alpha. The white
  // colour matters when no program is in use, since fixed texturing multiplies by the current
  // colour.
  glDisable(GL_BLEND);
  glColor4f(1, 1, 1, 1);
  DrawQuad(IsRgb(props.fccType) && props.nHeight > 0);
  PopMatrices();
  target->BindBuffer(false, true);
  m_rawTextures.BindIndex(current, false, 0);
  if (fields && m_nFrame > 0) m_rawTextures.BindIndex(1 - current, false, 1);
  // Unbinding the previous frame may leave unit 1 active; later drawing expects unit 0.
  glActiveTextureARB(GL_TEXTURE0);
  if (m_program.IsInit()) m_program.Use(false);
  BufferWritten();
}

// Needs m_nUsedBuffers > 0, being the divisor. The lock covers only the choice; the buffer is
// filled after it is released, and BufferWritten makes it count afterwards.
GLFBuffer& GLImageUpload::NextBuffer() {
  std::lock_guard lock(m_lock);
  return m_buffers[m_nBuffer % m_nUsedBuffers];
}

void GLImageUpload::BufferWritten() {
  std::lock_guard lock(m_lock);
  ++m_nBuffer;
  ++m_nWritten;
}

// A negative field asks for the oldest buffer, the next to be overwritten, and gets null until
// every buffer was written once. Otherwise the answer is the newest picture, or with three buffers
// the first or second field of the last frame.
GLFBuffer* GLImageUpload::GetBuffer(int, int field) {
  std::lock_guard lock(m_lock);
  if (m_nUsedBuffers <= 0) return nullptr;
  if (field < 0) return m_nWritten < m_nUsedBuffers ? nullptr : &m_buffers[m_nBuffer % m_nUsedBuffers];
  if (m_nWritten == 0) return nullptr;
  if (m_nUsedBuffers != 3) return &m_buffers[(m_nBuffer + m_nUsedBuffers - 1) % m_nUsedBuffers];  // the last one
  // Modulo 3, adding 1 equals stepping back 2, and adding 2 equals stepping back 1. After the
  // first frame m_nBuffer is 2: field 0 gives index 0 and field 1 index 1. After the second it is
  // 4, giving indices 2 and 0.
  const int extra = field > 0 ? 1 : 0;
  return &m_buffers[(m_nBuffer + 1 + extra) % m_nUsedBuffers];
}

// Compares addresses only, so the texture is never dereferenced and may already be gone. After
// Close the count is -1 and the answer is false.
bool GLImageUpload::IsOwnBuffer(const GLTexArray* texture) const {
  std::lock_guard lock(m_lock);
  for (int i = 0; i < m_nUsedBuffers; ++i)
    if (texture == &m_buffers[i]) return true;
  return false;
}

void GLImageUpload::Close() {
  std::lock_guard lock(m_lock);
  for (GLFBuffer& buffer : m_buffers) buffer.Close();
  m_rawTextures.Close();
  m_program.Close();
  if (m_nQuadList) glDeleteLists(m_nQuadList, 1);
  m_nQuadList = 0;
  m_props = VX_VID_PROPS{};
  m_bHasProps = false;
  m_nFrame = m_nBuffer = m_nWritten = 0;
  m_nUsedBuffers = -1;
}

// ---- GLImageDownload ----

GLImageDownload::GLImageDownload() = default;

GLImageDownload::~GLImageDownload() { Close(); }

// Makes the conversion buffer fit the size and draws its stencil once per size. A size change goes
// through Close, which also drops a read that is still waiting, so the next ReadBack starts anew.
HRESULT GLImageDownload::PrepareBuffer(int width, int height) {
  if (m_buffer.IsInit() && m_buffer.GetWidth() == width && m_buffer.GetHeight() == height) return S_FALSE;
  Close();
  const HRESULT hr = m_buffer.Init(width, height, GL_NEAREST, GL_RGBA);
  if (FAILED(hr)) return hr;
  DrawFieldStencil(width, height);
  return S_OK;
}

// Marks every second row from the top in the stencil (value 1): the rows of one field.
void GLImageDownload::DrawFieldStencil(int width, int height) {
  m_buffer.BindBuffer(true, true);
  glEnable(GL_STENCIL_TEST);
  glClearStencil(0);
  glClear(GL_STENCIL_BUFFER_BIT);
  // All three outcomes replace, so each fragment drawn writes the reference value 1 regardless of
  // the tests.
  glStencilOp(GL_REPLACE, GL_REPLACE, GL_REPLACE);
  glDisable(GL_DEPTH_TEST);
  glStencilFunc(GL_ALWAYS, 1, 1);
  glColor4f(1, 1, 1, 1);
  glLineWidth(1);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, width, 0, height, -1, 1);  // pixel units: the lines sit on row centres
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glBegin(GL_LINES);
  for (int i = 0; i < height; i += 2) {
    // GL counts rows from the bottom, so the top row has its centre at height - 0.5. For height 4
    // the lines lie at 3.5 and 1.5, which are rows 0 and 2 from the top.
    const double y = height - i - 0.5;
    glVertex2d(0, y);
    glVertex2d(width, y);
  }
  glEnd();
  PopMatrices();
  // From here on drawing only tests the stencil; without this, the field draws could change the
  // marks.
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
  glDisable(GL_STENCIL_TEST);
  glFlush();
  m_buffer.BindBuffer(false, false);
}

HRESULT GLImageDownload::BuildProgram(const VX_VID_PROPS& props, int width, int height) {
  if (m_program.IsInit()) return S_FALSE;
  HRESULT hr = m_program.AddShader(GL_FRAGMENT_SHADER, false, kSmooth);
  if (Is422(props.fccType)) {
    const bool bt709 = props.fccType != eQvCC_UYVY && props.fccType != eQvCC_YUY2;
    const char* packing = props.fccType == eQvCC_UYVY || props.fccType == eQvCC_HDYC ? kPackUyvy
                          : props.fccType == eQvCC_YUY2                                ? kPackYuy2
                                                                                       : kPackVyuy;
    const std::string library = RgbToYuv422(bt709, packing);
    if (SUCCEEDED(hr)) hr = m_program.AddShader(GL_FRAGMENT_SHADER, false, library.c_str());
    if (SUCCEEDED(hr)) hr = m_program.AddShader(GL_FRAGMENT_SHADER, true, kMain422Out);
    // The full picture width, although the buffer is half as wide: the shader addresses source
    // pixels. For 1920, column 0 reads at 0.5 and 1.5, and column 959 at 1918.5 and 1919.5.
    const float fWidth = static_cast<float>(props.nWidth);
    m_program.SetUniform("fWidth", &fWidth);
  } else if (SUCCEEDED(hr)) {
    hr = m_program.AddShader(GL_FRAGMENT_SHADER, true, kRgbToRgb);
  }
  const float fHeight = static_cast<float>(height);
  const int unit = 0;
  m_program.SetUniform("fHeight", &fHeight);
  m_program.SetUniform("rgbsrc", &unit);
  (void)width;
  return FAILED(hr) ? E_UNEXPECTED : S_OK;
}

// Converts the source into the conversion buffer, where ReadBack fetches it. A negative field
// means the whole frame; field 0 or 1 draws only that field's rows.
HRESULT GLImageDownload::CopyFromGLMemory(GLTexArray* source, const VX_VID_PROPS* props, int field,
                                          const VX_TIME* timeRecord) {
  if (!VX_CHECK_TEXT_AT(kSource, source && props, "_pSrcTexture && _pVidProps")) return E_INVALIDARG;
  m_cpuSource = nullptr;
  // Nothing is drawn on this path: only the pointer is kept, and ReadBack reads the drawing buffer
  // itself. The source must therefore stay alive and unchanged until then. It has to match the
  // size, as no scaling takes place.
  if (field < 0 && GLImageUpload::ConvertsOnProcessor(*props)) {
    auto* drawn = dynamic_cast<GLFBuffer*>(source);
    if (drawn && drawn->GetWidth() == props->nWidth && drawn->GetHeight() == Rows(*props)) {
      m_cpuSource = drawn;
      m_timeConverted = timeRecord ? *timeRecord : VX_TIME{};
      m_bHasPicture = true;
      return S_OK;
    }
  }
  const bool yuv = Is422(props->fccType);
  const int width = yuv ? props->nWidth / 2 : props->nWidth;
  const int height = Rows(*props);
  HRESULT hr = PrepareBuffer(width, height);
  if (FAILED(hr)) return hr;
  // With 0.75 a row keeps 1 - 0.375 = 0.625 of itself and takes 0.1875 from each neighbour, which
  // sums to 1 and so keeps the brightness.
  const float smooth = field >= 0 ? 0.75f : 0.0f;
  const bool useProgram = yuv || field >= 0;
  if (!useProgram) {
    m_program.Close();
  } else if (FAILED(hr = BuildProgram(*props, width, height))) {
    return hr;
  }
  m_buffer.BindBuffer(true, false);
  const bool bottomUpRgb = !yuv && props->nHeight > 0;
  if (field >= 0) {
    // Bottom-up RGB is drawn the other way up, so a field's rows fall on the opposite stencil
    // marks. Field 0 gives parity 1 there and parity 0 for the top-down formats.
    const int parity = bottomUpRgb ? 1 - field : field;
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(parity == 1 ? GL_EQUAL : GL_NOTEQUAL, 1, 1);
  } else {
    glDisable(GL_STENCIL_TEST);
  }
  PushIdentity();
  if (yuv) glOrtho(-1, 1 - 2.0 / props->nWidth, -1, 1, 0, 1);
  if (useProgram) {
    m_program.SetUniform("fSmooth", &smooth);
    m_program.Use(true);
  }
  // For 4:2:2 the shader takes the column from gl_FragCoord and only the row from the texture
  // coordinate, so the quad's horizontal extent is free as long as it covers the whole buffer.
  static const double kWide[4] = {-1, 1, 3, -1};
  source->Draw(!bottomUpRgb, nullptr, -1.0, nullptr, yuv ? kWide : nullptr);
  PopMatrices();
  glDisable(GL_STENCIL_TEST);
  m_buffer.BindBuffer(false, false);
  if (useProgram) m_program.Use(false);
  m_timeConverted = timeRecord ? *timeRecord : VX_TIME{};
  m_bHasPicture = true;
  return S_OK;
}

// Describes the pixels as they are read from GL, not as they are delivered: the drawing buffer as
// full-width RGB32, packed 4:2:2 as RGB32 of half width. It depends on m_bCpuRead, which must be
// set first.
PicProps GLImageDownload::ReadProps(const VX_VID_PROPS& props) const {
  if (m_bCpuRead) return PicProps{eQvCC_RGB32, props.nWidth, Rows(props), 0};
  if (Is422(props.fccType))
    return PicProps{eQvCC_RGB32, props.nWidth / 2, Rows(props), props.nRowBytes > 0 ? props.nRowBytes / 4 : 0};
  const int bpp = props.fccType == eQvCC_RGB24 ? 3 : 4;
  return PicProps{props.fccType, props.nWidth, Rows(props), props.nRowBytes > 0 ? props.nRowBytes / bpp : 0};
}

// Hands the picture in the pixel buffer to dst. Shader output already has the final layout and is
// only copied; a drawing buffer is converted to 4:2:2 here.
HRESULT GLImageDownload::Deliver(const VX_VID_PROPS& props, void* dst) {
  const PicProps read = ReadProps(props);
  if (!m_bCpuRead) return ReadPixels(&read, nullptr, &m_pbo, dst);
  const auto* bgra = static_cast<const Ipp8u*>(m_pbo.Map());
  if (!bgra) return E_UNEXPECTED;
  // The drawing buffer's rows come bottom up: packed from the last one, the picture is upright.
  const int rowBytes = 4 * read.nWidth;
  // Start at the last row with a negative step: at 4 x 2 pixels reading begins at byte 16 and goes
  // on at byte 0.
  const Ipp8u* lastRow = bgra + static_cast<size_t>(rowBytes) * (read.nHeight - 1);
  auto* out = static_cast<Ipp8u*>(dst);
  const int outStep = props.nRowBytes > 0 ? props.nRowBytes : 2 * props.nWidth;
  const IppiSize roi{props.nWidth, read.nHeight};
  const IppStatus status = props.fccType == eQvCC_UYVY
                               ? ippiBGRToCbYCr422_8u_AC4C2R(lastRow, -rowBytes, out, outStep, roi)
                               : ippiBGRToYCbCr422_8u_AC4C2R(lastRow, -rowBytes, out, outStep, roi);
  // Done before the status is examined, so the buffer is also unmapped when the conversion failed.
  m_pbo.Unmap();
  return status == ippStsNoErr ? S_OK : E_FAIL;
}

// Keeps one read in flight. A call with dst hands over the read started earlier; a call without
// dst starts the next one. After picture A was read, converting B and calling with dst yields A
// with A's time, and a following call without dst starts B. The very first call with dst reads and
// delivers at once.
HRESULT GLImageDownload::ReadBack(const VX_VID_PROPS* props, void* dst, VX_TIME* timeRecordOut) {
  if (!props) return E_INVALIDARG;
  if (m_nReads > 0 && dst) {
    const HRESULT hr = Deliver(*props, dst);
    if (SUCCEEDED(hr) && timeRecordOut) *timeRecordOut = m_timeDownload;
    return hr;
  }
  // With nothing converted yet the result is S_OK, and dst and the time record stay untouched.
  if (!m_bHasPicture) return S_OK;
  // Fixed per read, because Deliver may run in a later call, when m_cpuSource is already cleared
  // or belongs to a newer picture.
  m_bCpuRead = m_cpuSource != nullptr;
  const PicProps read = ReadProps(*props);
  HRESULT hr = ReadPixels(&read, m_bCpuRead ? m_cpuSource : &m_buffer, &m_pbo, nullptr);
  if (m_bCpuRead) {
    // The drawing buffer is drawn over next: it is read once per picture, unlike the conversion
    // buffer, which holds its picture until the next conversion.
    m_cpuSource = nullptr;
    m_bHasPicture = false;
  }
  if (SUCCEEDED(hr) && dst) hr = Deliver(*props, dst);
  if (FAILED(hr)) return hr;
  // The time moves along with the pixels, so a conversion made before delivery cannot change the
  // time reported for the picture in flight.
  m_timeDownload = m_timeConverted;
  if (dst && timeRecordOut) *timeRecordOut = m_timeDownload;
  ++m_nReads;
  return S_OK;
}

// Frees the GL objects and forgets the waiting read and its times. PrepareBuffer relies on this
// when the size changes, and as in the upload class the GL context must be current.
void GLImageDownload::Close() {
  m_pbo.Free();
  m_buffer.Close();
  m_program.Close();
  m_timeConverted = VX_TIME{};
  m_timeDownload = VX_TIME{};
  m_nReads = 0;
  m_bHasPicture = false;
  m_cpuSource = nullptr;
  m_bCpuRead = false;
}
