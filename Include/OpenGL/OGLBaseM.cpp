// The context, texture sets, frame buffers, buffer objects, display lists and programs of the
// composer's OpenGL layer.
#include "OpenGL/OGLBaseM.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Base/VxLog.h"
#include "XML/XMLProps.h"
#include "windows.h"

namespace {

// The source tag handed to the trace, assertion and check macros used here, so log lines and
// failed checks name this unit.
constexpr char kSource[] = "Include\\OpenGL\\OGLBaseM";

#define GL_TRACE(function, format, ...) VX_TRACE_AT(kSource, eVxLL_Info, function, format, ##__VA_ARGS__)
#define GL_ASSERT(expr) VX_ASSERT_AT(kSource, expr)

// Handles are printed with %08X, which takes 32 bits, so the upper half of a 64-bit handle is
// dropped. The result is for log lines only and cannot be turned back into a handle.
unsigned Low32(const void* handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)); }

// The context current on this thread, for the lines that name it.
unsigned CurrentRc() { return Low32(wglGetCurrentContext()); }

// wglSwapIntervalEXT, looked up once per process; null when the WGL layer has none.
using PfnSwapInterval = BOOL (*)(INT);
// The static keeps the answer of the first call, a null one included, and WGL resolves extension
// entries only with a context current. The callers here therefore come after a successful
// wglMakeCurrent or once m_hRC is set.
PfnSwapInterval SwapIntervalEntry() {
  static const PfnSwapInterval entry = reinterpret_cast<PfnSwapInterval>(wglGetProcAddress("wglSwapIntervalEXT"));
  return entry;
}

// GL accepts only GL_NEAREST and GL_LINEAR for magnification. A mipmap filter such as
// GL_LINEAR_MIPMAP_LINEAR would be refused there, so it becomes GL_LINEAR.
GLenum MagFilterFor(GLenum filter) { return filter == GL_NEAREST || filter == GL_LINEAR ? filter : GL_LINEAR; }

// BytesPerPixel and TransferFormat answer 4 bytes and BGRA for whatever is not RGB24, so their
// results mean something only for the three formats accepted here.
bool IsRgbTransferFormat(DWORD fcc) {
  return fcc == static_cast<DWORD>(eQvCC_RGB24) || fcc == static_cast<DWORD>(eQvCC_RGB32) ||
         fcc == static_cast<DWORD>(eQvCC_ARGB32);
}

int BytesPerPixel(DWORD fcc) { return fcc == static_cast<DWORD>(eQvCC_RGB24) ? 3 : 4; }

GLenum TransferFormat(DWORD fcc) { return fcc == static_cast<DWORD>(eQvCC_RGB24) ? GL_BGR : GL_BGRA; }

// The picture's byte size packed to its width (row pixels taken equal to the width).
UINT PackedSize(const PicProps& props) {
  // Works on a copy, so the caller's row length stays as it was.
  PicProps packed = props;
  packed.nRowPixels = props.nWidth;
  return static_cast<UINT>(VidPropsImageSize(&packed));
}

// A row length of zero or less means the rows carry no extra pixels.
int RowPixels(const PicProps& props) { return props.nRowPixels > 0 ? props.nRowPixels : props.nWidth; }

// Row stride in bytes, padded to 4 as the bitmaps' rows are.
size_t RowStride(int pixels, DWORD fcc) { return (static_cast<size_t>(pixels) * BytesPerPixel(fcc) + 3) & ~size_t{3}; }

// WritePicture, UploadTex and ReadPixels run this before touching any GL state: null properties
// give E_INVALIDARG, a format without a direct GL transfer layout E_NOTIMPL.
HRESULT CheckTransferProps(const PicProps* picProps) {
  if (!VX_CHECK_TEXT_AT(kSource, picProps, "_pPicProps")) return E_INVALIDARG;
  if (!VX_CHECK_TEXT_AT(kSource, IsRgbTransferFormat(static_cast<DWORD>(picProps->fccType)), "fccType"))
    return E_NOTIMPL;
  return S_OK;
}

}  // namespace

// Colour is weighted by the source alpha, but alpha itself by one, so coverage adds up in a target
// that is composed again later. Alpha 0.5 drawn over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75; weighting
// alpha like colour would give 0.25 + 0.25 = 0.5.
void SetAlphaBlend() { glBlendFuncSeparateEXT(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

// ---- GLContext ----

LRESULT GLContext::Init(HWND hwnd) {
  // The window's DC needs its pixel format before wglCreateContext can make a context for it, so
  // this has to run before GLContextBase::Init gets a DC of the window.
  HDC dc = ::GetDC(hwnd);
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof pfd;
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER | PFD_GENERIC_ACCELERATED;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 16;
  pfd.iLayerType = PFD_MAIN_PLANE;
  // The descriptor is a request: ChoosePixelFormat answers the nearest format it has, which may
  // differ in depth or colour bits, and 0 only on failure.
  const INT format = ChoosePixelFormat(dc, &pfd);
  if (format == 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, "GLContext::Init", u"GLContext::Init() - ChoosePixelFormat(DC=%08X) FAILED dwErr = %d\n",
                Low32(dc), static_cast<int>(GetLastError()));
    VX_ASSERT_TEXT_AT(kSource, false, "!\"ChoosePixelFormat\"");
    return -1;  // the DC is kept: it is the window's for its whole life
  }
  if (!SetPixelFormat(dc, format, &pfd)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "GLContext::Init",
                u"GLContext::Init() - SetPixelFormat(DC=%08X, HWD=%08X, nFormat=%d) FAILED dwErr = %d\n", Low32(dc),
                Low32(hwnd), format, static_cast<int>(GetLastError()));
    VX_ASSERT_TEXT_AT(kSource, false, "!\"SetPixelFormat\"");
    return -1;
  }
  ::ReleaseDC(hwnd, dc);
  return 0;
}

// ---- GLContextBase ----

GLContextBase::GLContextBase() = default;

GLContextBase::~GLContextBase() { CloseContext(); }

// Init starts from this state and CloseContext ends in it. Vendor -1 makes UpdateVendor ask again
// for the next context, and a swap interval or aspect stored before Init is cleared too.
void GLContextBase::ResetFields() {
  m_hDC = nullptr;
  m_hRC = nullptr;
  m_nSwapInterval = 0;
  m_nWidth = m_nHeight = 0;
  m_dblAspect = 0;
  m_dblFocal = 0;
  m_nVendor = -1;
  m_pszExtensions = nullptr;
}

// A repeated call serves as a resize: with a context in place only the size and viewport change
// and hdc is not looked at. glViewport acts on whichever context is current on the thread.
HRESULT GLContextBase::Init(HDC hdc, int width, int height) {
  VX_ASSERT_TEXT_AT(kSource, hdc, "_hReadyDC");
  if (m_hRC) {
    m_nWidth = width;
    m_nHeight = height;
    glViewport(0, 0, width, height);
    return S_OK;
  }
  ResetFields();
  HGLRC rc = wglCreateContext(hdc);
  if (!rc) return E_UNEXPECTED;
  m_hRC = rc;
  m_hDC = hdc;
  m_nWidth = width;
  m_nHeight = height;
  // glewInit, the entry lookup, the matrix calls and glGetString below all need a current context,
  // so this comes first. It relies on m_hDC and m_hRC being set already.
  MakeCurrent();
  glewInit();  // a GLX build answers "no GLX display" in an EGL context after loading every entry
  SwapIntervalEntry();
  SetOrtho(false);
  UpdateVendor();
  glViewport(0, 0, width, height);
  GL_TRACE("GLContextBase::Init", u"GLContextBase::Init(DC:%08X HRC:%08X, Vendor:%hs) - SUCCEDED\n", Low32(m_hDC),
           Low32(m_hRC), m_pszExtensions ? m_pszExtensions : "");
  return S_OK;
}

// Answers S_FALSE and changes nothing when there is no context yet or any more, which FAILED does
// not count as an error.
HRESULT GLContextBase::MakeCurrent() {
  GL_TRACE("GLContextBase::MakeCurrent", u"GLContextBase::MakeCurrent(HRC:%08X, HDC:%08X)\n", Low32(m_hRC), Low32(m_hDC));
  if (!m_hDC || !m_hRC) return S_FALSE;
  if (!wglMakeCurrent(m_hDC, m_hRC)) {
    MessageBoxA(nullptr, "Could not make the context current!", "ERROR", MB_OK | MB_ICONWARNING);
    return E_UNEXPECTED;
  }
  // The interval applies to what is current at the time of the call, so the stored one is applied
  // again after each successful switch.
  if (PfnSwapInterval entry = SwapIntervalEntry()) entry(m_nSwapInterval);
  return S_OK;
}

// Texture sets, buffers, lists and programs delete their GL names in their own Close, so those
// have to run before this while the context still exists. The DC came from the caller and is only
// forgotten here, not released.
void GLContextBase::CloseContext() {
  GL_TRACE("GLContextBase::CloseContext", u"GLContextBase::CloseContext(HRC:%08X, HDC:%08X)\n", Low32(m_hRC),
           Low32(m_hDC));
  if (m_hRC) {
    // Releases whatever context the thread has, so the one about to be deleted is not current on
    // it.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(m_hRC);
  }
  ResetFields();
}

// Sets up flat drawing: layers cover each other in call order, without depth, culling or light.
// Without keepAspect both axes run from -1 to 1, which the default quad of DrawTexture fills. With
// it a 1920x1080 view runs from about -1.78 to 1.78 across, so a square stays square.
void GLContextBase::SetOrtho(bool keepAspect) {
  MakeCurrent();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  const double a = keepAspect ? GetAspect() : 1.0;
  gluOrtho2D(-a, a, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  // With the depth mask off glClear leaves the depth buffer alone as well; ClearBound and
  // SetPerspective turn it on again.
  glDepthMask(GL_FALSE);
  glShadeModel(GL_SMOOTH);
}

void GLContextBase::SetLight(float diffuse, float specular, float ambient) {
  const GLfloat amb[] = {ambient, ambient, ambient, 1};
  const GLfloat dif[] = {diffuse, diffuse, diffuse, 1};
  const GLfloat spe[] = {specular, specular, specular, 1};
  const GLfloat pos[] = {0, 1, 1, 1};  // above and in front of the origin
  glEnable(GL_LIGHT0);
  glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, dif);
  glLightfv(GL_LIGHT0, GL_SPECULAR, spe);
  // GL transforms the position by the modelview matrix in force at this call. SetPerspective calls
  // with the identity loaded, so the light stays fixed to the eye, whatever the model's matrices
  // do later.
  glLightfv(GL_LIGHT0, GL_POSITION, pos);
  // Normals are brought back to unit length after the modelview transform; without it a scaled
  // model would be lit too brightly or too dimly.
  glEnable(GL_NORMALIZE);
}

// Sets up solid, lit drawing, undoing what SetOrtho switched off. It does not call MakeCurrent, so
// the context must be current already. The angle is in degrees and vertical.
void GLContextBase::SetPerspective(double fovy, double zNear, double zFar) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(fovy, GetAspect(), zNear, zFar);
  // The cotangent of half the angle: 90 degrees gives 1 / tan(45) = 1, 60 degrees about 1.73. The
  // floor of 0.01 keeps an angle of zero from dividing by zero; gluPerspective gets the angle as
  // passed.
  m_dblFocal = 1.0 / std::tan(std::max(fovy, 0.01) * M_PI / 180.0 / 2.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glEnable(GL_DEPTH_TEST);
  // Less-or-equal lets a surface drawn later at the same depth show, as a second pass over the
  // same geometry needs.
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  glDepthMask(GL_TRUE);
  glEnable(GL_LIGHTING);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, 0);
  glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
  // Lets glColor set the ambient and diffuse material, which lighting would otherwise ignore. The
  // mode is chosen before the enable, because enabling copies the current colour into the tracked
  // properties at once.
  glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
  glEnable(GL_COLOR_MATERIAL);
  glEnable(GL_LIGHT0);
  glEnable(GL_NORMALIZE);
  // The order is diffuse, specular, ambient. Full ambient light means a face turned away from the
  // lamp still shows its whole colour.
  SetLight(0.7f, 0.1f, 1.0f);
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
  glShadeModel(GL_SMOOTH);
}

// An aspect set explicitly wins over the one from the size: 1280x720 gives about 1.78 only while
// m_dblAspect is not positive. A height of zero gives 0 instead of a division by zero.
double GLContextBase::GetAspect() const {
  if (m_dblAspect > 0) return m_dblAspect;
  return m_nHeight != 0 ? static_cast<double>(m_nWidth) / m_nHeight : 0.0;
}

// Clears the frame buffer bound at the moment, which need not be the window's. The depth value
// takes effect only when the mask asks for depth and depth writes are on.
void GLContextBase::Clear(float r, float g, float b, float a, double depth, GLbitfield mask) {
  MakeCurrent();
  glClearColor(r, g, b, a);
  glClearDepth(depth);
  glClear(mask);
}

// The driver is called only for a changed value with a context in place, but the value is stored
// either way, and the next MakeCurrent applies it.
void GLContextBase::SetSwapInterval(BYTE interval) {
  if (interval != m_nSwapInterval && m_hRC)
    if (PfnSwapInterval entry = SwapIntervalEntry()) entry(interval);
  m_nSwapInterval = interval;
}

// Asks once per context: -1 means not asked yet, 1 that the vendor string contains the name
// searched for, 0 anything else, including no string at all.
void GLContextBase::UpdateVendor() {
  if (m_nVendor != -1) return;
  const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
  std::string lower = vendor ? vendor : "";
  // The characters go through unsigned char because tolower is undefined for negative values,
  // which bytes above 127 can be in a plain char.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  m_nVendor = lower.find("nvidia") != std::string::npos ? 1 : 0;
  // The string belongs to GL: it is never freed here, and ResetFields only drops the pointer.
  m_pszExtensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
  GL_TRACE("GLContextBase::UpdateVendor", u"GLContextBase::UpdateVendor() Vendor:%hs\n", vendor ? vendor : "");
}

// Looks for the names of Mesa's software rasterisers, matching letter case. Without a current
// context glGetString gives null and the answer is false.
bool GLContextBase::SoftwareRenderer() {
  const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (!renderer) return false;
  const std::string text(renderer);
  return text.find("llvmpipe") != std::string::npos || text.find("softpipe") != std::string::npos;
}

// ---- GLTexArray ----

GLTexArray::~GLTexArray() { GLTexArray::Close(); }

// A bad index is reported through the check macro. TextureAt makes the same test silently, for
// callers that may ask for a texture that does not exist.
bool GLTexArray::ValidIndex(int index) const {
  return VX_CHECK_TEXT_AT(kSource, m_pTexturesID && index >= 0 && index < m_nTextures,
                          "m_pTexturesID && _nTexture >= 0 && _nTexture < m_nTextures");
}

HRESULT GLTexArray::Init(int count, int width, int height, GLenum filter, GLenum internalFormat,
                         XMLParse::CoXMLNode* props) {
  VX_ASSERT_TEXT_AT(kSource, count > 0, "_nTextures > 0");
  VX_ASSERT_TEXT_AT(kSource, !m_pTexturesID, "!m_pTexturesID");
  // A second Init without Close is refused, since replacing the array would lose the texture names
  // it holds.
  if (m_pTexturesID || count <= 0) return E_UNEXPECTED;
  m_pTexturesID = new GLuint[count]();
  m_nTextures = count;
  glEnable(GL_TEXTURE_2D);
  glGenTextures(count, m_pTexturesID);
  m_bMipmap = IsMipmapFilter(filter);
  GLfloat maxAnisotropy = 0;
  if (m_bMipmap) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &maxAnisotropy);
  // The AF property asks for a level, 8 by default, capped at the driver's limit: a limit of 16
  // gives 8, a limit of 4 gives 4. Without a mipmap filter the limit is not read and the value
  // goes unused.
  const double anisotropy = std::min<double>(maxAnisotropy, XMLParse::PropsDoubleGet(props, u"AF", 8.0));
  for (int i = 0; i < count; ++i) {
    glBindTexture(GL_TEXTURE_2D, m_pTexturesID[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(MagFilterFor(filter)));
    // With a mipmap filter GL treats the texture as incomplete until its smaller levels exist.
    // WritePicture, UploadTex and the frame buffers' BindBuffer generate them after filling level
    // 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
    // Clamping to the edge keeps linear filtering at a border from mixing in texels of the
    // opposite side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (m_bMipmap) glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<GLfloat>(anisotropy));
    // No data: the format only tells the driver how pictures will arrive (BGRA, as WritePicture
    // writes them), which an unsized internal format may then store as they are.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                 nullptr);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  m_nWidth = width;
  m_nHeight = height;
  m_eFilter = filter;
  m_eInternalFormat = internalFormat;
  // Filter and wrap mode are remembered because SetFilter and SetWrap return early when asked for
  // the same one; the fields have to match what the textures were given.
  m_eWrap = GL_CLAMP_TO_EDGE;
  GL_TRACE("GLTexArray::Init", u"GLTexArray::Init(ID=%d..%d Size:%dx%d, HRC=%04X)\n", m_pTexturesID[0],
           m_pTexturesID[count - 1], width, height, CurrentRc());
  return S_OK;
}

// The set is rebuilt only when the picture's size differs, and only then does the filter argument
// count. Otherwise the picture goes into the active texture as it stands.
HRESULT GLTexArray::SetPicture(const PicProps* picProps, const void* data, GLenum filter, GLPBOUpload* pbo) {
  if (!picProps) return E_INVALIDARG;
  // The height may be negative, as in bitmap headers; only its magnitude sizes the texture, so
  // -480 means 480 rows.
  const int rows = std::abs(static_cast<int>(picProps->nHeight));
  if (m_nWidth != picProps->nWidth || m_nHeight != rows) {
    Close();
    const HRESULT hr = InitOne(picProps->nWidth, rows, filter);
    if (FAILED(hr)) return hr;
  }
  // A pbo passed in keeps its storage between pictures of equal size; without one a buffer object
  // is made for this call alone.
  if (pbo) return pbo->UploadTex(picProps, data, this);
  GLPBOUpload own;
  return own.UploadTex(picProps, data, this);
}

// Writes from client memory into the active texture's existing storage, so the internal format
// chosen in Init stays, where UploadTex defines the image anew. The size must match exactly. No
// pixel unpack buffer may be bound, or GL would take the data pointer for an offset into it.
HRESULT GLTexArray::WritePicture(const PicProps* picProps, const void* data) {
  HRESULT hr = CheckTransferProps(picProps);
  if (FAILED(hr)) return hr;
  const int rows = std::abs(static_cast<int>(picProps->nHeight));
  if (!data || m_nWidth != picProps->nWidth || m_nHeight != rows) return E_INVALIDARG;
  const DWORD fcc = static_cast<DWORD>(picProps->fccType);
  Bind(true, 0);
  // Rows start on multiples of four bytes: an RGB24 row of 5 pixels has 15 bytes and the next one
  // begins at 16.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Counted in pixels, this makes GL skip the unused end of each row, for instance 2 pixels when
  // rows of 640 hold a picture 638 wide.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, RowPixels(*picProps));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, picProps->nWidth, rows, TransferFormat(fcc), GL_UNSIGNED_BYTE, data);
  // Pixel store settings outlive the call, so a row length left set would skew the next upload
  // anywhere in this context.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (IsMipmapFilter(m_eFilter)) glGenerateMipmapEXT(GL_TEXTURE_2D);
  Bind(false, 0);
  return S_OK;
}

// An index out of range keeps the previous active texture, and the result is S_OK in both cases.
HRESULT GLTexArray::SetActiveTexture(int index) {
  GL_TRACE("GLTexArray::SetActiveTexture", u"GLTexArray::SetActiveTexture(Size:%dx%d Texture:%d/%d)\n", m_nWidth,
           m_nHeight, index, m_nTextures);
  if (ValidIndex(index)) m_nActive = index;
  return S_OK;
}

GLuint GLTexArray::GetTextureID() const { return m_pTexturesID ? m_pTexturesID[m_nActive] : 0; }

GLuint GLTexArray::TextureAt(int index) const {
  return m_pTexturesID && index >= 0 && index < m_nTextures ? m_pTexturesID[index] : 0;
}

int GLTexArray::Bind(bool on, int unit) { return BindIndex(m_nActive, on, unit); }

// Answers 0 for an index out of range, on which DrawTexture leaves its quad undrawn. The unit
// passed stays the selected one afterwards, and unbinding also switches 2D texturing off on it.
int GLTexArray::BindIndex(int index, bool on, int unit) {
  if (!ValidIndex(index)) return 0;
  const GLenum textureUnit = GL_TEXTURE0 + static_cast<GLenum>(unit);
  if (on) {
    glEnable(GL_TEXTURE_2D);
    glActiveTextureARB(textureUnit);
    glBindTexture(GL_TEXTURE_2D, m_pTexturesID[index]);
  } else {
    glActiveTextureARB(textureUnit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
  }
  return 1;
}

double GLTexArray::GetAspect() const {
  if (m_dblAspect > 0) return m_dblAspect;
  return m_nHeight != 0 ? static_cast<double>(m_nWidth) / m_nHeight : 0.0;
}

// Acts on the texture bound at the moment; SetFilter binds each one in turn before calling it.
void GLTexArray::ApplyFilter(GLenum filter) {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(MagFilterFor(filter)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(filter));
}

HRESULT GLTexArray::SetFilter(GLenum filter) {
  if (filter == m_eFilter) return S_FALSE;
  if (!m_pTexturesID) return E_UNEXPECTED;
  // Levels are generated only when the set had no mipmap filter before. Switching between two
  // mipmap filters uses the levels already there.
  const bool toMipmap = !m_bMipmap && IsMipmapFilter(filter);
  for (int i = 0; i < m_nTextures; ++i) {
    glBindTexture(GL_TEXTURE_2D, m_pTexturesID[i]);
    ApplyFilter(filter);
    if (toMipmap) glGenerateMipmapEXT(GL_TEXTURE_2D);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  m_eFilter = filter;
  m_bMipmap = IsMipmapFilter(filter);
  return S_OK;
}

// The mode alone decides whether anything happens: a new border colour under the unchanged mode
// returns S_FALSE and leaves the textures as they are. The colour is four floats, transparent
// black when null.
HRESULT GLTexArray::SetWrap(GLenum mode, const float* borderColour) {
  if (mode == m_eWrap) return S_FALSE;
  if (!m_pTexturesID) return E_UNEXPECTED;
  static const float kTransparent[4] = {0, 0, 0, 0};
  for (int i = 0; i < m_nTextures; ++i) {
    glBindTexture(GL_TEXTURE_2D, m_pTexturesID[i]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(mode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(mode));
    if (mode == GL_CLAMP_TO_BORDER || mode == GL_CLAMP)
      glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, borderColour ? borderColour : kTransparent);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  m_eWrap = mode;
  return S_OK;
}

void GLTexArray::Draw(bool flip, const double* srcRect, double alpha, const double* colour, const double* dstRect) {
  DrawTexture(m_nActive, flip, srcRect, alpha, colour, dstRect);
}

// The quad of the two rectangles: the cached list when they are those it was compiled for.
GLuint GLTexArray::QuadList(const double src[4], const double dst[4]) {
  // One list is cached and compared by content, so callers may pass temporary arrays. Drawing the
  // same rectangles each frame reuses the list, while alternating between two pairs compiles it
  // anew each time.
  if (m_nDrawList && std::memcmp(src, m_dblListSrc, sizeof m_dblListSrc) == 0 &&
      std::memcmp(dst, m_dblListDst, sizeof m_dblListDst) == 0)
    return m_nDrawList;
  if (m_nDrawList) glDeleteLists(m_nDrawList, 1);
  m_nDrawList = glGenLists(1);
  std::memcpy(m_dblListSrc, src, sizeof m_dblListSrc);
  std::memcpy(m_dblListDst, dst, sizeof m_dblListDst);
  // GL_COMPILE records without drawing; DrawTexture calls the list afterwards.
  glNewList(m_nDrawList, GL_COMPILE);
  glBegin(GL_QUADS);
  // Rectangles are left, top, right, bottom. With source {0, 0, 1, 1} and target {-1, 1, 1, -1},
  // texture corner (0, 0) lands at (-1, -1), so the first row in memory is at the bottom of the
  // view. The corners then run clockwise, a back face under GL's default winding, so culling has
  // to be off, as SetOrtho leaves it.
  glTexCoord2d(src[0], src[1]);
  glVertex2d(dst[0], dst[3]);
  glTexCoord2d(src[0], src[3]);
  glVertex2d(dst[0], dst[1]);
  glTexCoord2d(src[2], src[3]);
  glVertex2d(dst[2], dst[1]);
  glTexCoord2d(src[2], src[1]);
  glVertex2d(dst[2], dst[3]);
  glEnd();
  glEndList();
  return m_nDrawList;
}

void GLTexArray::DrawTexture(int index, bool flip, const double* srcRect, double alpha, const double* colour,
                             const double* dstRect) {
  // A negative alpha means opaque drawing without blending; zero still counts as blending and
  // leaves the target unchanged.
  const bool blend = alpha >= 0;
  if (blend) {
    glColor4f(1, 1, 1, static_cast<float>(alpha));
    glEnable(GL_BLEND);
    SetAlphaBlend();
  } else {
    glDisable(GL_BLEND);
  }
  const double a = blend ? alpha : 1.0;
  // The colour has three components and tints the texture under GL's default modulate mode; white
  // leaves it as it is.
  if (colour)
    glColor4d(colour[0], colour[1], colour[2], a);
  else
    glColor4d(1, 1, 1, a);
  if (!BindIndex(index, true, 0)) return;
  static const double kWhole[4] = {0, 0, 1, 1};
  static const double kFlipped[4] = {0, 1, 1, 0};
  static const double kScreen[4] = {-1, 1, 1, -1};
  // A source rectangle overrides flip. The flipped one swaps top and bottom, so the first row in
  // memory comes out at the top of the view.
  const double* src = srcRect ? srcRect : (flip ? kFlipped : kWhole);
  glCallList(QuadList(src, dstRect ? dstRect : kScreen));
  BindIndex(index, false, 0);
  if (blend) glDisable(GL_BLEND);
}

void GLTexArray::Close() {
  if (m_pTexturesID) {
    GL_TRACE("GLTexArray::Close", u"GLTexArray::Close(ID=%d..%d Size:%dx%d, HRC=%04X)\n", m_pTexturesID[0],
             m_pTexturesID[m_nTextures - 1], m_nWidth, m_nHeight, CurrentRc());
    GL_ASSERT(m_nTextures > 0);
    // The names belong to the context, so it must be current here, which also holds for
    // destruction with textures still present.
    glDeleteTextures(m_nTextures, m_pTexturesID);
    delete[] m_pTexturesID;
    m_pTexturesID = nullptr;
  } else {
    GL_ASSERT(m_nTextures == 0);
  }
  if (m_nDrawList) glDeleteLists(m_nDrawList, 1);
  // A size of zero makes the next SetPicture see a mismatch and build the set again, and the null
  // array lets Init run once more.
  m_nTextures = m_nActive = m_nWidth = m_nHeight = 0;
  m_bMipmap = false;
  m_nDrawList = 0;
  m_eFilter = 0;
}

// ---- GLFBuffer ----

GLFBuffer::~GLFBuffer() { GLFBuffer::Close(); }

const char* GLFBuffer::StatusText(GLenum status) {
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT_EXT: return "Setup FBO failed. Duplicate attachment.";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT_EXT: return "Setup FBO failed. Missing attachment.";
    case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT:
      return "Setup FBO failed. Attached images must have the same dimensions.";
    case GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT: return "Setup FBO failed. Attached images must have the same format.";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER_EXT: return "Setup FBO failed. Missing draw buffer.";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER_EXT: return "Setup FBO failed. Missing read buffer.";
    case GL_FRAMEBUFFER_UNSUPPORTED_EXT: return "Setup FBO failed. Unsupported framebuffer format.";
    case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE_EXT:
      return "Setup FBO failed. Attached images must have the same number of samples.";
    default: return "Setup FBO failed. Fatal error.";
  }
}

// A buffer of the same size and format is kept, taking only the new filter and answering S_FALSE;
// the properties are not read again then. Any other change rebuilds everything, so texture names
// obtained earlier are no longer valid.
HRESULT GLFBuffer::Init(int width, int height, GLenum filter, GLenum internalFormat, XMLParse::CoXMLNode* props) {
  if (m_glFBO) {
    if (width == m_nWidth && height == m_nHeight && internalFormat == m_eInternalFormat) {
      SetFilter(filter);
      return S_FALSE;
    }
    Close();
  }
  HRESULT hr = GLTexArray::Init(1, width, height, filter, internalFormat, props);
  if (!VX_CHECK_TEXT_AT(kSource, SUCCEEDED(hr), "(((HRESULT)(hr)) >= 0)")) return hr;
  glGenFramebuffersEXT(1, &m_glFBO);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_glFBO);
  glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, TextureAt(0), 0);
  if (!m_bNoDepth) {
    glGenRenderbuffersEXT(1, &m_fboDepthBuffer);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_fboDepthBuffer);
    // Depth and stencil share one packed render buffer, attached to both points, which is the
    // default; with the property off the buffer gets depth alone.
    if (XMLParse::PropsBoolGet(props, u"stencil", 1)) {
      glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH24_STENCIL8_EXT, width, height);
      glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m_fboDepthBuffer);
      glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                   m_fboDepthBuffer);
    } else {
      glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, width, height);
      glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m_fboDepthBuffer);
    }
  }
  // Checked for every form: a colour-only buffer of a format that cannot be drawn into is as
  // unusable as one with a bad depth buffer.
  const bool complete = CheckStatus();
  // Unbound before the result is judged, so drawing goes to the window again on success and
  // failure alike.
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  if (!complete) {
    Close();
    return E_FAIL;
  }
  GL_TRACE("CFBuffer::Init", u"CFBuffer::Init(ID=%d, Size:%dx%d HRC:%04X) - SUCCEEDED\n", m_glFBO, width, height,
           CurrentRc());
  return S_OK;
}

HRESULT GLFBuffer::InitLike(const GLTexArray& texture) {
  return Init(texture.GetWidth(), texture.GetHeight(), texture.GetFilter(), texture.GetInternalFormat());
}

// The status and render buffer queries concern whatever is bound, not m_glFBO, so callers run this
// while their own buffers are still bound. A complete buffer is then compared with the size asked
// for, as far as there is a depth buffer to measure.
bool GLFBuffer::CheckStatus() {
  if (!m_glFBO) return false;
  const GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
  if (status == GL_FRAMEBUFFER_COMPLETE_EXT) {
    GLint actualWidth = m_nWidth, actualHeight = m_nHeight;
    if (m_fboDepthBuffer) {
      glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_WIDTH_EXT, &actualWidth);
      glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_HEIGHT_EXT, &actualHeight);
    }
    const bool w = VX_CHECK_TEXT_AT(kSource, actualWidth == m_nWidth, "actualWidth == m_nWidth");
    const bool h = VX_CHECK_TEXT_AT(kSource, actualHeight == m_nHeight, "actualHeight == m_nHeight");
    return w && h;
  }
  VX_ASSERT_TEXT_AT(kSource, false, StatusText(status));
  MessageBoxA(GetActiveWindow(), StatusText(status), "GL_EXT_framebuffer_object", MB_OK);
  return false;
}

void GLFBuffer::ClearBound() {
  // glClear skips the depth buffer while depth writes are off, as SetOrtho leaves them. They stay
  // on afterwards.
  glDepthMask(GL_TRUE);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The flag means two things: on binding, clear first; on unbinding, bring the mipmaps up to date
// with what was drawn. Unbinding returns to the window's buffer, so these calls do not nest, and
// the viewport keeps this buffer's size until the caller sets it.
HRESULT GLFBuffer::BindBuffer(bool bind, bool flag) {
  GL_TRACE("CFBuffer::BindBuffer", u"CFBuffer::BindBuffer(ID=%d, Size:%dx%d BIND:%hs)\n", m_glFBO, m_nWidth, m_nHeight,
           bind ? "YES" : "NO");
  if (!VX_CHECK_TEXT_AT(kSource, m_glFBO, "m_glFBO")) return E_UNEXPECTED;
  if (bind) {
    glViewport(0, 0, m_nWidth, m_nHeight);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_glFBO);
    if (flag) ClearBound();
    return S_OK;
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  if (flag && IsMipmapFilter(m_eFilter)) {
    // Generated after unbinding, so the texture is not being read while it is still the drawing
    // target.
    BindIndex(m_nColourIndex, true, 0);
    glGenerateMipmapEXT(GL_TEXTURE_2D);
    BindIndex(m_nColourIndex, false, 0);
  }
  return S_OK;
}

void GLFBuffer::Close() {
  GL_TRACE("CFBuffer::Close", u"CFBuffer::Close(ID=%d, Size:%dx%d, HRC=%04X)\n", m_glFBO, m_nWidth, m_nHeight,
           CurrentRc());
  if (m_glFBO) {
    // The frame buffer object goes first, then its depth buffer, and the colour texture last, in
    // GLTexArray::Close.
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &m_glFBO);
    m_glFBO = 0;
  }
  if (m_fboDepthBuffer) {
    glDeleteRenderbuffersEXT(1, &m_fboDepthBuffer);
    m_fboDepthBuffer = 0;
  }
  m_nColourIndex = 0;
  GLTexArray::Close();
}

// ---- GLFBufferFSAA ----

GLFBufferFSAA::~GLFBufferFSAA() { GLFBufferFSAA::Close(); }

// Two frame buffers work together: drawing goes into a multisampled one made of render buffers,
// which cannot be sampled as textures, and BindBuffer resolves it into the plain texture of the
// base class. S_FALSE means the existing pair already had this size.
HRESULT GLFBufferFSAA::Init(int width, int height, XMLParse::CoXMLNode* props) {
  if (m_glFBO_Multisample) {
    if (width == m_nWidth && height == m_nHeight) return S_FALSE;
    Close();
  }
  HRESULT hr = GLFBuffer::Init(width, height, GL_NEAREST, GL_RGBA8, props);
  if (FAILED(hr)) return hr;
  glGenFramebuffersEXT(1, &m_glFBO_Multisample);
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_glFBO_Multisample);
  const int requested = XMLParse::PropsIntGet(props, u"opengl.FSAA", 8);
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES_EXT, &maxSamples);
  GL_TRACE("GLFBufferFSAA::Init", u"GLFBufferFSAA::Init() - %d x %d request multisample:%d max:%d\n", width, height,
           requested, maxSamples);
  // The request is held between zero and the driver's limit: 8 asked with a limit of 4 gives 4.
  // Zero samples means ordinary single-sample storage.
  m_nSamples = std::max(0, std::min(requested, static_cast<int>(maxSamples)));
  glGenRenderbuffersEXT(1, &m_glColourMultisample);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_glColourMultisample);
  glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, m_nSamples, GL_RGBA8, width, height);
  GLint nMaxSample = 0;
  glGetRenderbufferParameterivEXT(GL_RENDERBUFFER_EXT, GL_RENDERBUFFER_SAMPLES_EXT, &nMaxSample);
  // The driver may round the sample count up, but not below the request.
  VX_ASSERT_TEXT_AT(kSource, nMaxSample >= m_nSamples, "nMaxSample >= nMultiSample");
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, m_glColourMultisample);
  // The handle of the base class is reused for the multisampled depth buffer, so the base Init
  // must not have made one of its own, or its name would be overwritten and never deleted.
  GL_ASSERT(m_fboDepthBuffer == 0);
  glGenRenderbuffersEXT(1, &m_fboDepthBuffer);
  glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_fboDepthBuffer);
  // The sample count has to equal that of the colour buffer, or the frame buffer is incomplete.
  glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, m_nSamples, GL_DEPTH_COMPONENT, width, height);
  glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m_fboDepthBuffer);
  const bool complete = CheckStatus();  // of the bound buffer, the multisampled one
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  if (!complete) {
    Close();
    return E_FAIL;
  }
  return S_OK;
}

HRESULT GLFBufferFSAA::BindBuffer(bool bind, bool flag) {
  GL_TRACE("GLFBufferFSAA::BindBuffer", u"CFBuffer::GLFBufferFSAA(ID=%d, Size:%dx%d BIND:%hs)\n", m_glFBO_Multisample,
           m_nWidth, m_nHeight, bind ? "YES" : "NO");
  if (!VX_CHECK_TEXT_AT(kSource, m_glFBO_Multisample, "m_glFBO_Multisample")) return E_UNEXPECTED;
  if (bind) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_glFBO_Multisample);
    glViewport(0, 0, m_nWidth, m_nHeight);
    if (flag) ClearBound();
    return S_OK;
  }
  glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  // Only an unbind with the flag set resolves the samples. Without it the texture keeps the
  // picture of the last resolve, whatever was drawn since.
  if (flag) {
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, m_glFBO_Multisample);
    glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, m_glFBO);
    // Resolving samples needs source and target rectangles of the same size, so no scaling happens
    // here. Colour alone is copied; depth stays in the multisampled buffer.
    glBlitFramebufferEXT(0, 0, m_nWidth, m_nHeight, 0, 0, m_nWidth, m_nHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, 0);
    glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, 0);
    if (IsMipmapFilter(m_eFilter)) {
      BindIndex(m_nColourIndex, true, 0);
      glGenerateMipmapEXT(GL_TEXTURE_2D);
      BindIndex(m_nColourIndex, false, 0);
    }
  }
  return S_OK;
}

void GLFBufferFSAA::Close() {
  GL_TRACE("GLFBufferFSAA::Close", u"CFBufferFSAA::Close(ID=%d, Size:%dx%d, HRC=%04X)\n", m_glFBO_Multisample,
           m_nWidth, m_nHeight, CurrentRc());
  if (m_glFBO_Multisample) {
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    glDeleteFramebuffersEXT(1, &m_glFBO_Multisample);
    m_glFBO_Multisample = 0;
  }
  if (m_glColourMultisample) {
    glDeleteRenderbuffersEXT(1, &m_glColourMultisample);
    m_glColourMultisample = 0;
  }
  m_nSamples = 0;
  GLFBuffer::Close();  // deletes the depth render buffer
}

// ---- buffer objects ----

HRESULT GLPBOBase::Alloc(UINT size) {
  // Storage of exactly this size is kept and S_FALSE returned, which FAILED lets pass. Any other
  // size, a smaller one included, makes a new buffer.
  if (size == m_nSize && m_pboBuffer) return S_FALSE;
  Free();
  glGenBuffersARB(1, &m_pboBuffer);
  if (!VX_CHECK_TEXT_AT(kSource, m_pboBuffer, "m_pboBuffer")) return E_OUTOFMEMORY;
  glBindBufferARB(m_eTarget, m_pboBuffer);
  glBufferDataARB(m_eTarget, size, nullptr, m_eUsage);
  // A pixel buffer left bound would turn the client pointers of later pixel transfers into
  // offsets.
  glBindBufferARB(m_eTarget, 0);
  m_nSize = size;
  return S_OK;
}

bool GLPBOBase::Bind(bool bind) {
  if (!VX_CHECK_TEXT_AT(kSource, m_pboBuffer, "m_pboBuffer")) return false;
  glBindBufferARB(m_eTarget, bind ? m_pboBuffer : 0);
  return true;
}

void GLPBOBase::Free() {
  if (m_pboBuffer) glDeleteBuffersARB(1, &m_pboBuffer);
  m_pboBuffer = 0;
  m_nSize = 0;
}

// Leaves the picture in the buffer with rows packed to its width, which UploadTex counts on. Rows
// with extra pixels are copied one by one through a mapping; the others go over in one call.
HRESULT GLPBOUpload::Upload(const void* data, const PicProps* picProps) {
  if (!VX_CHECK_TEXT_AT(kSource, picProps, "_pPicProps")) return E_INVALIDARG;
  const UINT size = PackedSize(*picProps);
  const HRESULT hr = Alloc(size);
  if (FAILED(hr)) return hr;
  Bind(true);
  const DWORD fcc = static_cast<DWORD>(picProps->fccType);
  if (RowPixels(*picProps) != picProps->nWidth) {
    glBufferDataARB(m_eTarget, size, nullptr, m_eUsage);  // orphaned: the driver need not wait for the old one
    auto* out = static_cast<BYTE*>(glMapBufferARB(m_eTarget, GL_WRITE_ONLY_ARB));
    if (out) {
      // For RGB24, 638 wide in rows of 640, the source stride is 1920 bytes, a row holds 1914, and
      // the target stride is that padded to 1916.
      const size_t srcStride = RowStride(RowPixels(*picProps), fcc);
      const size_t dstStride = RowStride(picProps->nWidth, fcc);
      const size_t rowBytes = static_cast<size_t>(picProps->nWidth) * BytesPerPixel(fcc);
      const int rows = std::abs(static_cast<int>(picProps->nHeight));
      for (int y = 0; y < rows; ++y)
        std::memcpy(out + y * dstStride, static_cast<const BYTE*>(data) + y * srcStride, rowBytes);
      glUnmapBufferARB(m_eTarget);
    }
  } else {
    glBufferDataARB(m_eTarget, size, data, m_eUsage);
  }
  Bind(false);
  return S_OK;
}

// Either half can be left out: without a texture the call only fills the buffer, and without data
// it uses what an earlier call put there. The two can thus run at different times with the same
// properties.
HRESULT GLPBOUpload::UploadTex(const PicProps* picProps, const void* data, GLTexArray* texture) {
  HRESULT hr = CheckTransferProps(picProps);
  if (FAILED(hr)) return hr;
  if (data && FAILED(hr = Upload(data, picProps))) return hr;
  if (!texture) return S_OK;
  const DWORD fcc = static_cast<DWORD>(picProps->fccType);
  Bind(true);
  texture->Bind(true, 0);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, picProps->nWidth);
  // The null pointer is offset 0 in the bound unpack buffer, not missing data. The internal format
  // is given as a component count, 3 or 4, and replaces the one the texture was created with.
  glTexImage2D(GL_TEXTURE_2D, 0, BytesPerPixel(fcc), picProps->nWidth, std::abs(static_cast<int>(picProps->nHeight)), 0,
               TransferFormat(fcc), GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (IsMipmapFilter(texture->GetFilter())) glGenerateMipmapEXT(GL_TEXTURE_2D);
  texture->Bind(false, 0);
  Bind(false);
  return S_OK;
}

// The size has to be the one the buffer was allocated with, not just fit into it. The read waits
// until GL has finished writing the pixels.
HRESULT GLPBODownload::Download(void* dst, UINT size) {
  if (!VX_CHECK_TEXT_AT(kSource, m_pboBuffer, "m_pboBuffer")) return E_UNEXPECTED;
  if (!dst || size != m_nSize) return E_INVALIDARG;
  Bind(true);
  glGetBufferSubDataARB(m_eTarget, 0, size, dst);
  Bind(false);
  return S_OK;
}

// On success the buffer stays bound and the bytes are valid until Unmap, so each non-null answer
// needs one Unmap. On null the buffer is unbound here already, and Unmap is not to be called.
const void* GLPBODownload::Map() {
  if (!m_pboBuffer) return nullptr;
  Bind(true);
  const void* bytes = glMapBufferARB(m_eTarget, GL_READ_ONLY_ARB);
  if (!bytes) Bind(false);
  return bytes;
}

void GLPBODownload::Unmap() {
  glUnmapBufferARB(m_eTarget);
  Bind(false);
}

// Starts the transfer from the frame buffer into the buffer object; the pixels are fetched later
// by Download or Map, so the CPU need not wait here. The size includes the unused end of each row.
HRESULT CopyToPBO(GLFBuffer* buffer, const PicProps* picProps, GLPBODownload* pbo) {
  if (!VX_CHECK_TEXT_AT(kSource, picProps && buffer && pbo, "_pPicProps && _pBuffer")) return E_INVALIDARG;
  const HRESULT hr = pbo->Alloc(static_cast<UINT>(VidPropsImageSize(picProps)));
  if (FAILED(hr)) return hr;
  pbo->Bind(true);
  // Bound without the flag, because clearing would wipe the picture about to be read.
  buffer->BindBuffer(true, false);
  glPixelStorei(GL_PACK_ROW_LENGTH, RowPixels(*picProps));
  // With a pack buffer bound the null pointer is offset 0 inside it. It must stay bound until this
  // call is made.
  glReadPixels(0, 0, picProps->nWidth, std::abs(static_cast<int>(picProps->nHeight)),
               TransferFormat(static_cast<DWORD>(picProps->fccType)), GL_UNSIGNED_BYTE, nullptr);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  buffer->BindBuffer(false, false);
  pbo->Bind(false);
  return S_OK;
}

// Can be split in two: a call with a buffer and no destination starts the transfer, and a later
// one with a destination and no buffer collects it. The properties have to agree, since Download
// insists on the allocated size.
HRESULT ReadPixels(const PicProps* picProps, GLFBuffer* buffer, GLPBODownload* pbo, void* dst) {
  HRESULT hr = CheckTransferProps(picProps);
  if (FAILED(hr)) return hr;
  if (buffer && FAILED(hr = CopyToPBO(buffer, picProps, pbo))) return hr;
  if (dst) {
    if (!pbo) return E_INVALIDARG;
    return pbo->Download(dst, static_cast<UINT>(VidPropsImageSize(picProps)));
  }
  return S_OK;
}

// Replaces any earlier content with a new buffer. Null data reserves the size without filling it.
HRESULT GLVertexBuffer::Init(int size, const void* data) {
  Free();
  glGenBuffersARB(1, &m_vboBuffer);
  if (!VX_CHECK_TEXT_AT(kSource, m_vboBuffer, "m_vboBuffer")) return E_OUTOFMEMORY;
  glBindBufferARB(GL_ARRAY_BUFFER, m_vboBuffer);
  glBufferDataARB(GL_ARRAY_BUFFER, size, data, GL_STATIC_DRAW);
  glBindBufferARB(GL_ARRAY_BUFFER, 0);
  m_nSize = size;
  return S_OK;
}

bool GLVertexBuffer::Bind(bool bind) {
  if (!VX_CHECK_TEXT_AT(kSource, m_vboBuffer, "m_vboBuffer")) return false;
  glBindBufferARB(GL_ARRAY_BUFFER, bind ? m_vboBuffer : 0);
  return true;
}

void GLVertexBuffer::Free() {
  if (m_vboBuffer) glDeleteBuffersARB(1, &m_vboBuffer);
  m_vboBuffer = 0;
  m_nSize = 0;
}

// ---- GLLists ----

GLLists::~GLLists() { VX_ASSERT_TEXT_AT(kSource, m_mapList.GetSize() == 0, "m_mapList.GetSize() == 0"); }

// Takes the list over: it is deleted when its name is set again or on Close, so the caller must
// not delete it. The name stands for a single list, hence the count of 1.
void GLLists::Set(const char16_t* name, GLuint list) {
  const int at = m_mapList.FindIndex(name);
  if (at >= 0) {
    SList& entry = m_mapList.GetValueAt(at);
    glDeleteLists(entry.list, entry.count);
    entry = SList{list, 1};
    return;
  }
  m_mapList.Add(name, SList{list, 1});
}

// Zero means there is no list of that name, as GL never gives 0 to a list.
GLuint GLLists::Get(const char16_t* name) const {
  const int at = m_mapList.FindIndex(name);
  return at >= 0 ? m_mapList.GetValueAt(at).list : 0;
}

// Has to run before destruction, where the map is asserted to be empty, and with the context
// current, since it deletes GL lists.
void GLLists::Close() {
  for (int i = 0; i < m_mapList.GetSize(); ++i) glDeleteLists(m_mapList.GetValueAt(i).list, m_mapList.GetValueAt(i).count);
  m_mapList.RemoveAll();
}

// ---- GLProgramm ----

namespace {

// The source text: a file's whole content when `source` names one, else the text itself.
std::string SourceText(const char* source) {
  // Shader text passed directly does not open as a file, so it is taken as the source itself.
  // Binary mode keeps the bytes unchanged.
  std::ifstream file(source, std::ios::binary);
  if (!file) return source;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string FormatV(const std::string& format, va_list args) {
  // Formatting runs twice, to measure and then to write, and the first run uses up its argument
  // list, so it gets a copy. "v=%d" with 12 measures 4, is written into 5 characters with the
  // closing zero, and is cut back to 4.
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format.c_str(), copy);
  va_end(copy);
  // A formatting error gives back the text with its placeholders unfilled.
  if (length < 0) return format;
  std::string out(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format.c_str(), args);
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string ShaderLog(GLuint shader) {
  // A log beyond 2047 characters is cut by GL. The length it reports leaves out the closing zero.
  char log[2048] = {};
  GLsizei length = 0;
  glGetShaderInfoLog(shader, sizeof log, &length, log);
  return std::string(log, static_cast<size_t>(std::max(length, 0)));
}

std::string ProgramLog(GLuint program) {
  char log[2048] = {};
  GLsizei length = 0;
  glGetProgramInfoLog(program, sizeof log, &length, log);
  return std::string(log, static_cast<size_t>(std::max(length, 0)));
}

void LogBuildFailure(const char* what, const std::string& log) {
  VX_TRACE_AT(kSource, eVxLL_Error, "GLProgramm::AddShader", u"GLProgramm::AddShader() - %hs FAILED:\n%hs\n", what,
              log.c_str());
  VX_ASSERT_TEXT_AT(kSource, false, log.c_str());
}

}  // namespace

GLProgramm::~GLProgramm() {
  Close();
  m_uniforms.clear();
}

// Call once per shader stage, with link set on the last, or call Link afterwards. The program
// itself is created by the first Attach.
HRESULT GLProgramm::AddShader(GLenum type, bool link, const char* source, ...) {
  if (!source) return E_INVALIDARG;
  va_list args;
  va_start(args, source);
  // The source, from a file or not, is a printf format for the extra arguments, so a literal
  // percent sign in the shader must be doubled.
  const std::string text = FormatV(SourceText(source), args);
  va_end(args);
  const GLuint shader = glCreateShader(type);
  if (!shader) return E_OUTOFMEMORY;
  // Recorded before compiling, so Close deletes the shader even when a later step fails.
  m_shaders.push_back(shader);
  const GLchar* texts[] = {text.c_str()};
  const GLint lengths[] = {static_cast<GLint>(text.size())};
  glShaderSource(shader, 1, texts, lengths);
  VX_ASSERT_TEXT_AT(kSource, glGetError() == GL_NO_ERROR, "err == 0");
  glCompileShader(shader);
  GLint compiled = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    LogBuildFailure("compile", ShaderLog(shader));
    return E_FAIL;
  }
  const HRESULT hr = Attach(shader);
  if (FAILED(hr) || !link) return hr;
  return Link();
}

HRESULT GLProgramm::Attach(GLuint shader) {
  if (!m_glProgramm) m_glProgramm = glCreateProgram();
  if (!m_glProgramm) return E_OUTOFMEMORY;
  glAttachShader(m_glProgramm, shader);
  VX_ASSERT_TEXT_AT(kSource, glGetError() == GL_NO_ERROR, "err == 0");
  return S_OK;
}

// Linking resets the program's uniforms to their defaults; the stored ones are sent again by the
// next Use.
HRESULT GLProgramm::Link() {
  glLinkProgram(m_glProgramm);
  GLint linked = 0;
  glGetProgramiv(m_glProgramm, GL_LINK_STATUS, &linked);
  if (!linked) {
    LogBuildFailure("link", ProgramLog(m_glProgramm));
    return E_FAIL;
  }
  return S_OK;
}

bool GLProgramm::Use(bool on) {
  if (!m_glProgramm) return false;
  if (!on) {
    glUseProgram(0);
    return true;
  }
  glUseProgram(m_glProgramm);
  const GLenum err = glGetError();
  // glGetError reports the oldest pending error, which may come from an earlier call. glUseProgram
  // itself does not raise GL_INVALID_ENUM, so that one is let through.
  if (err != GL_NO_ERROR && err != GL_INVALID_ENUM) {
    VX_TRACE_AT(kSource, eVxLL_Error, "GLProgramm::Use", u"GLProgramm::Use() - glUseProgram FAILED 0x%04X: %hs\n", err,
                ProgramLog(m_glProgramm).c_str());
    VX_ASSERT_TEXT_AT(kSource, false, "err == 0");
    return false;
  }
  // glUniform calls reach only the program in use, so SetUniform just stores values and they are
  // sent here at each Use. One set while the program is already in use waits for the next Use. A
  // name the program lacks is only traced and does not stop the rest.
  for (const auto& [name, variable] : m_uniforms) variable.UpdateUniform(m_glProgramm, name.c_str());
  return true;
}

void GLProgramm::Store(const char* name, const SVariable& value) {
  for (auto& entry : m_uniforms) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  m_uniforms.emplace_back(name, value);
}

// A null value drops the stored entry, but the program keeps the last value it was sent. The
// answer is S_FALSE for both storing and dropping, since nothing goes to GL yet.
HRESULT GLProgramm::SetUniform(const char* name, const int* value) {
  if (!name) return E_INVALIDARG;
  if (!value) {
    std::erase_if(m_uniforms, [&](const auto& entry) { return entry.first == name; });
    return S_FALSE;
  }
  SVariable v;
  v.type = SVariable::eInt;
  // Integers travel in the float array shared by the types and are rounded back in UpdateUniform;
  // single precision holds them exactly up to 16777216.
  v.values[0] = static_cast<float>(*value);
  Store(name, v);
  return S_FALSE;
}

HRESULT GLProgramm::SetUniform(const char* name, const float* value) {
  if (!name) return E_INVALIDARG;
  if (!value) {
    std::erase_if(m_uniforms, [&](const auto& entry) { return entry.first == name; });
    return S_FALSE;
  }
  SVariable v;
  v.type = SVariable::eFloat;
  v.values[0] = *value;
  Store(name, v);
  return S_FALSE;
}

HRESULT GLProgramm::SVariable::UpdateUniform(GLuint program, const char* name) const {
  if (type == eNone) return S_FALSE;
  // Looked up on each update, so it stays right after the program is linked again. It is negative
  // for an unknown name and also for a uniform the linker removed as unused.
  const GLint location = glGetUniformLocation(program, name);
  if (location < 0) {
    GL_TRACE("GLProgramm::UpdateUniform", u"GLProgramm::UpdateUniform() - Uniform '%hs' NOT FOUND\n", name);
    return E_INVALIDARG;
  }
  // The call has to fit the type declared in the shader. Samplers take only the integer form, with
  // the texture unit as value, so they are set through the int overload of SetUniform.
  switch (type) {
    case eFloat: glUniform1f(location, values[0]); break;
    case eVec2: glUniform2fv(location, 1, values); break;
    case eVec3: glUniform3fv(location, 1, values); break;
    case eVec4: glUniform4fv(location, 1, values); break;
    case eMat4: glUniformMatrix4fv(location, 1, GL_FALSE, values); break;
    case eInt: glUniform1i(location, static_cast<GLint>(std::lround(values[0]))); break;
    default: return S_FALSE;
  }
  if (!VX_CHECK_TEXT_AT(kSource, glGetError() == GL_NO_ERROR, "err == 0")) return E_FAIL;
  return S_OK;
}

// The stored uniforms are kept, so a program built again in this object receives them at its first
// Use.
void GLProgramm::Close() {
  for (GLuint shader : m_shaders) {
    VX_ASSERT_TEXT_AT(kSource, m_glProgramm, "m_glProgramm");
    // A shader still attached is only marked for deletion, so it is detached first and goes away
    // at once.
    if (m_glProgramm) glDetachShader(m_glProgramm, shader);
    glDeleteShader(shader);
  }
  m_shaders.clear();
  if (m_glProgramm) glDeleteProgram(m_glProgramm);
  m_glProgramm = 0;
}
