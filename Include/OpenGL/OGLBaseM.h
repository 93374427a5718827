// The composer's OpenGL layer: the rendering context on a window's DC (GLContextBase), texture sets
// (GLTexArray), frame buffer objects as off-screen targets (GLFBuffer, multisampled GLFBufferFSAA),
// pixel buffer objects for upload and read-back, a vertex buffer, the display-list cache GLLists
// and fragment-shader programs with their uniforms (GLProgramm). Everything here runs on the
// thread the context is current on; nothing is thread-safe by itself.
#pragma once
#include <GL/glew.h>

#include <string>
#include <vector>

#include "Base/VxAutoObj.h"
#include "Base/VxMaps.h"
#include "Base/VxVideoFormat.h"
#include "wgl.h"

namespace XMLParse {
class CoXMLNode;
}

// A picture handed to the transfers: FourCC, width, height (negative: rows run top-down) and row
// pixels (0: the width).
using PicProps = VX_PICTURE_SIZE;

// The blend function of all composer drawing: colour by source alpha, destination alpha
// accumulating as a + (1 - a) x destination.
void SetAlphaBlend();

// A GL filter is a mipmap filter when it is above GL_LINEAR.
inline bool IsMipmapFilter(GLenum filter) { return filter > GL_LINEAR; }

// ---- context ----

// The pixel format of the window that hosts a context: set on the window's DC while it is created.
// 0 when set; -1 (logged) when the format could not be chosen or set, which fails the creation.
namespace GLContext {
LRESULT Init(HWND hwnd);
}

class GLContextBase {
 public:
  GLContextBase();
  virtual ~GLContextBase();
  GLContextBase(const GLContextBase&) = delete;
  GLContextBase& operator=(const GLContextBase&) = delete;

  // 1 when there is no DC or no context; E_UNEXPECTED (after a message box) when it cannot be made
  // current; else 0.
  virtual HRESULT MakeCurrent();
  virtual bool IsInit() const { return m_hRC != nullptr; }
  virtual void CloseContext();
  virtual void SetOrtho(bool keepAspect);
  virtual void SetLight(float diffuse, float specular, float ambient);
  virtual void SetPerspective(double fovy, double zNear, double zFar);
  virtual HDC GetDC() const { return m_hDC; }
  virtual HGLRC GetHGLRC() const { return m_hRC; }
  virtual double GetAspect() const;
  virtual void Clear(float r, float g, float b, float a, double depth, GLbitfield mask);

  // Creates the context on the DC (E_UNEXPECTED when none can be made) or, when it exists, only
  // takes the new size.
  HRESULT Init(HDC hdc, int width, int height);
  void SetSwapInterval(BYTE interval);
  // Reads the vendor once per context.
  void UpdateVendor();

  int VendorFlag() const { return m_nVendor; }
  void ResetVendorFlag() { m_nVendor = -1; }
  // True when the current context draws on the CPU (Mesa's llvmpipe or softpipe): every sample and
  // every mipmap level is then paid for in processor time.
  static bool SoftwareRenderer();
  const char* Extensions() const { return m_pszExtensions; }
  int Width() const { return m_nWidth; }
  int Height() const { return m_nHeight; }
  double FocalFactor() const { return m_dblFocal; }
  void SetAspect(double aspect) { m_dblAspect = aspect; }

 private:
  void ResetFields();

  HDC m_hDC = nullptr;
  HGLRC m_hRC = nullptr;
  BYTE m_nSwapInterval = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  double m_dblAspect = 0;
  double m_dblFocal = 0;
  int m_nVendor = -1;  // -1 not known yet, 1 NVIDIA, 0 another vendor
  const char* m_pszExtensions = nullptr;
};

// ---- textures ----

class GLTextureBase {
 public:
  virtual ~GLTextureBase() = default;
  virtual GLuint GetTextureID() const = 0;
  virtual int Bind(bool on, int unit) = 0;
  virtual bool IsInit() const = 0;
  virtual int GetHeight() const = 0;
  virtual int GetWidth() const = 0;
  virtual GLenum GetInternalFormat() const = 0;
  virtual HRESULT SetFilter(GLenum filter) = 0;
  virtual GLenum GetFilter() const = 0;
  virtual double GetAspect() const = 0;
  virtual HRESULT SetWrap(GLenum mode, const float* borderColour) = 0;
  virtual GLenum GetWrap() const = 0;
  // Draws the active texture as a quad (see GLTexArray::DrawTexture).
  virtual void Draw(bool flip, const double* srcRect, double alpha, const double* colour, const double* dstRect) = 0;
};

// A set of 2D textures of one size with one active member; reference counted.
class GLTexArray : public GLTextureBase, public AutoObjBase<GLTexArray, IUnknown> {
 public:
  GLTexArray() = default;
  ~GLTexArray() override;

  GLuint GetTextureID() const override;
  int Bind(bool on, int unit) override;
  bool IsInit() const override { return m_nWidth > 0 && m_nHeight > 0; }
  int GetHeight() const override { return m_nHeight; }
  int GetWidth() const override { return m_nWidth; }
  GLenum GetInternalFormat() const override { return m_eInternalFormat; }
  HRESULT SetFilter(GLenum filter) override;
  GLenum GetFilter() const override { return m_eFilter; }
  double GetAspect() const override;
  HRESULT SetWrap(GLenum mode, const float* borderColour) override;
  GLenum GetWrap() const override { return m_eWrap; }
  void Draw(bool flip, const double* srcRect, double alpha, const double* colour, const double* dstRect) override;
  // Draws texture `index` as a quad: alpha >= 0 blends with that alpha, below 0 copies opaque;
  // the rectangles are x0, y0, x1, y1 (texture) and left, top, right, bottom (destination).
  virtual void DrawTexture(int index, bool flip, const double* srcRect, double alpha, const double* colour,
                           const double* dstRect);
  virtual void Close();

  // E_UNEXPECTED on a set that exists; else 0.
  HRESULT Init(int count, int width, int height, GLenum filter, GLenum internalFormat,
               XMLParse::CoXMLNode* props = nullptr);
  HRESULT InitOne(int width, int height, GLenum filter, XMLParse::CoXMLNode* props = nullptr) {
    return Init(1, width, height, filter, GL_RGBA8, props);
  }
  // Re-creates the set for the picture's size when it differs, then uploads it (through `pbo`, or a
  // buffer of its own that is freed afterwards).
  HRESULT SetPicture(const PicProps* picProps, const void* data, GLenum filter, class GLPBOUpload* pbo);
  // Writes an RGB picture of the active texture's size into it in place, straight from its memory
  // (rows of the picture's row pixels): one copy, no pixel buffer, no new storage. E_INVALIDARG
  // for another size, E_NOTIMPL for a format that is not RGB.
  HRESULT WritePicture(const PicProps* picProps, const void* data);
  HRESULT SetActiveTexture(int index);
  int GetActiveTexture() const { return m_nActive; }
  int BindIndex(int index, bool on, int unit);
  int Count() const { return m_nTextures; }
  GLuint TextureAt(int index) const;
  void SetAspect(double aspect) { m_dblAspect = aspect; }
  // The display list of the cached quad, 0 for none (for tests of the cache).
  GLuint DrawList() const { return m_nDrawList; }

 private:
  bool ValidIndex(int index) const;
  void ApplyFilter(GLenum filter);
  GLuint QuadList(const double src[4], const double dst[4]);

 protected:  // the frame buffers are texture sets of one colour texture

  GLuint* m_pTexturesID = nullptr;
  int m_nTextures = 0;
  int m_nActive = 0;
  int m_nWidth = 0;
  int m_nHeight = 0;
  bool m_bMipmap = false;
  GLenum m_eFilter = GL_LINEAR;
  GLenum m_eInternalFormat = 0;
  GLenum m_eWrap = 0;
  GLuint m_nDrawList = 0;
  double m_dblListSrc[4] = {};
  double m_dblListDst[4] = {};
  double m_dblAspect = 0;
};

// Single textures of pictures, the same set under other names.
class GLTexture : public GLTexArray {};
class GLImage : public GLTexture {};

// ---- frame buffers ----

class GLBufferBase {
 public:
  virtual ~GLBufferBase() = default;
  // bind: draw into the buffer (flag: clear it); unbind: draw to the window again (flag: finish the
  // picture, so that the colour texture holds it).
  virtual HRESULT BindBuffer(bool bind, bool flag) = 0;
};

// The kinds of buffer a frame buffer carries beside its colour texture.
enum class eGLFBufferForm { ColourOnly, WithDepth };

class GLFBuffer : public GLTexArray, public GLBufferBase {
 public:
  GLFBuffer() : m_bNoDepth(true) {}
  explicit GLFBuffer(eGLFBufferForm form) : m_bNoDepth(form == eGLFBufferForm::ColourOnly) {}
  ~GLFBuffer() override;

  // 1 when it exists with this size and format (only the filter is applied); E_FAIL (logged) when
  // the buffer is not complete; else 0.
  HRESULT Init(int width, int height, GLenum filter, GLenum internalFormat, XMLParse::CoXMLNode* props = nullptr);
  HRESULT InitLike(const GLTexArray& texture);
  // Whether the frame buffer is complete with the texture's size; logs the status otherwise.
  bool CheckStatus();
  HRESULT BindBuffer(bool bind, bool flag) override;
  void Close() override;

  GLuint FrameBuffer() const { return m_glFBO; }
  GLuint DepthBuffer() const { return m_fboDepthBuffer; }

  // The text of a frame buffer status that is not complete.
  static const char* StatusText(GLenum status);

 protected:
  void ClearBound();

  GLuint m_glFBO = 0;
  GLuint m_fboDepthBuffer = 0;
  int m_nColourIndex = 0;
  bool m_bNoDepth;
};

// A multisampled frame buffer resolved into the colour texture of its GLFBuffer by one blit.
class GLFBufferFSAA : public GLFBuffer {
 public:
  GLFBufferFSAA() = default;
  ~GLFBufferFSAA() override;

  // 1 when it exists with this size; E_FAIL when a buffer is not complete; else 0. The sample count
  // is the props integer "opengl.FSAA" (8 by default) limited to what the driver allows.
  HRESULT Init(int width, int height, XMLParse::CoXMLNode* props = nullptr);
  HRESULT BindBuffer(bool bind, bool flag) override;
  void Close() override;

  GLuint MultisampleBuffer() const { return m_glFBO_Multisample; }
  int Samples() const { return m_nSamples; }

 private:
  GLuint m_glFBO_Multisample = 0;
  GLuint m_glColourMultisample = 0;
  int m_nSamples = 0;
};

// ---- buffer objects ----

// A pixel buffer object on one target with one usage.
class GLPBOBase {
 public:
  GLPBOBase(GLenum target, GLenum usage) : m_eTarget(target), m_eUsage(usage) {}
  ~GLPBOBase() { Free(); }
  GLPBOBase(const GLPBOBase&) = delete;
  GLPBOBase& operator=(const GLPBOBase&) = delete;
  // 1 when it has this size already; else 0.
  HRESULT Alloc(UINT size);
  bool Bind(bool bind);
  void Free();
  UINT Size() const { return m_nSize; }
  GLuint Name() const { return m_pboBuffer; }

 protected:
  GLenum m_eTarget;
  GLenum m_eUsage;
  UINT m_nSize = 0;
  GLuint m_pboBuffer = 0;
};

class GLPBOUpload : public GLPBOBase {
 public:
  GLPBOUpload() : GLPBOBase(GL_PIXEL_UNPACK_BUFFER, GL_STREAM_DRAW) {}
  // Copies the picture into the buffer packed to its width.
  HRESULT Upload(const void* data, const PicProps* picProps);
  // With data uploads it first; with a texture specifies the texture from the buffer.
  HRESULT UploadTex(const PicProps* picProps, const void* data, GLTexArray* texture);
};

class GLPBODownload : public GLPBOBase {
 public:
  GLPBODownload() : GLPBOBase(GL_PIXEL_PACK_BUFFER, GL_STREAM_READ) {}
  // E_INVALIDARG (nothing copied) without dst or for a size other than the buffer's.
  HRESULT Download(void* dst, UINT size);
  // The buffer's bytes to read in place until Unmap; null when it cannot be mapped.
  const void* Map();
  void Unmap();
};

// Starts the read of a frame buffer into a download buffer.
HRESULT CopyToPBO(GLFBuffer* buffer, const PicProps* picProps, GLPBODownload* pbo);
// Reads a frame buffer: with a buffer starts the read into the pixel buffer, with dst copies it out.
HRESULT ReadPixels(const PicProps* picProps, GLFBuffer* buffer, GLPBODownload* pbo, void* dst);

class GLVertexBuffer {
 public:
  GLVertexBuffer() = default;
  ~GLVertexBuffer() { Free(); }
  GLVertexBuffer(const GLVertexBuffer&) = delete;
  GLVertexBuffer& operator=(const GLVertexBuffer&) = delete;
  HRESULT Init(int size, const void* data);
  bool Bind(bool bind);
  bool IsValid() const { return m_vboBuffer != 0 && m_nSize > 0; }
  void Free();

 private:
  int m_nSize = 0;
  GLuint m_vboBuffer = 0;
};

// Named display lists (compiled shapes), names matched without regard to case.
class GLLists {
 public:
  struct SList {
    GLuint list;
    GLsizei count;
  };
  GLLists() = default;
  ~GLLists();
  GLLists(const GLLists&) = delete;
  GLLists& operator=(const GLLists&) = delete;
  void Set(const char16_t* name, GLuint list);
  GLuint Get(const char16_t* name) const;
  void Close();
  int GetSize() const { return m_mapList.GetSize(); }

 private:
  CStrHashMap<SList> m_mapList;
};

// ---- programs ----

class GLProgramm {
 public:
  struct SVariable {
    enum eType : int { eNone = 0, eFloat = 1, eVec2 = 2, eVec3 = 3, eVec4 = 4, eMat4 = 16, eInt = -1 };
    float values[16] = {};
    int type = eNone;
    // 1 for no value; E_INVALIDARG (logged) for a name the program does not have; E_FAIL on a GL
    // error; else 0.
    HRESULT UpdateUniform(GLuint program, const char* name) const;
  };

  GLProgramm() = default;
  ~GLProgramm();
  GLProgramm(const GLProgramm&) = delete;
  GLProgramm& operator=(const GLProgramm&) = delete;

  // Adds a shader: `source` is a file's path or the text itself, formatted printf-style with the
  // arguments after it; with `link` the program is linked. E_FAIL (with the log) when it does not
  // compile or link.
  HRESULT AddShader(GLenum type, bool link, const char* source, ...);
  bool IsInit() const { return m_glProgramm != 0; }
  bool Use(bool on);
  // Null value: the name is removed (1). E_INVALIDARG without a name; else 1.
  HRESULT SetUniform(const char* name, const int* value);
  HRESULT SetUniform(const char* name, const float* value);
  void Close();

  GLuint Program() const { return m_glProgramm; }
  const std::string& Name() const { return m_strName; }
  void SetName(std::string name) { m_strName = std::move(name); }
  size_t UniformCount() const { return m_uniforms.size(); }

 private:
  HRESULT Attach(GLuint shader);
  HRESULT Link();
  void Store(const char* name, const SVariable& value);

  std::string m_strName;
  GLuint m_glProgramm = 0;
  std::vector<GLuint> m_shaders;
  std::vector<std::pair<std::string, SVariable>> m_uniforms;  // in the order first set
};
