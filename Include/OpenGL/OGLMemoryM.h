// The converters at the edges of the draw thread: GLImageUpload turns an input frame (packed 4:2:2
// YUV or RGB) into upright RGBA frame buffers on the GPU, one per frame or one per field;
// GLImageDownload turns the finished picture into the output pixel format, field by field for
// interlaced outputs, and reads it back through a pixel pack buffer, pipelined over frames.
#pragma once
#include <mutex>
#include <vector>

#include "OpenGL/OGLBaseM.h"
#include "TypeLib/VxTypes.h"

class GLImageUpload {
 public:
  static constexpr int kBuffers = 6;

  GLImageUpload();
  ~GLImageUpload();
  GLImageUpload(const GLImageUpload&) = delete;
  GLImageUpload& operator=(const GLImageUpload&) = delete;

  // The pixel formats an upload takes: packed 4:2:2 (YUY2, HDYC, UYVY) and RGB (ARGB32, RGB24, RGB32).
  static bool Accepts(eQvCC fcc);
  // E_NOTIMPL for a format other than YUY2, HDYC, UYVY, ARGB32, RGB24, RGB32; 1 when the set-up for
  // this size, interlacing and FourCC exists; E_UNEXPECTED when the program cannot be built.
  HRESULT InitUpload(const VX_VID_PROPS* props, GLenum filter, float strength, XMLParse::CoXMLNode* objectProps);
  // Uploads the picture and converts it: one pass per frame, or one per field; a picture that
  // ConvertsOnProcessor takes is converted on the processor and only copied into its buffer.
  HRESULT PutImage(const VX_VID_PROPS* props, const void* data, GLenum filter, float strength);
  // Whether pictures of these props skip the GPU's conversion passes, in and out: on a renderer
  // that draws on the processor (every pixel of a pass costs processor time there), progressive
  // BT.601 4:2:2 (YUY2, UYVY), which the processor converts as the passes do.
  static bool ConvertsOnProcessor(const VX_VID_PROPS& props);
  // field -1: the oldest buffer once all were written; 0: the first field of the last frame (or the
  // frame); above 0: the most recent conversion. Null before the first conversion.
  GLFBuffer* GetBuffer(int index, int field);
  bool IsOwnBuffer(const GLTexArray* texture) const;
  void Close();

  int UsedBuffers() const { return m_nUsedBuffers; }
  const GLTexArray& RawTextures() const { return m_rawTextures; }
  // The field number of each pass of the last frame (for tests of the field order).
  int LastPassField(int pass) const { return m_nPassField[pass & 1]; }

 private:
  HRESULT BuildProgram(const VX_VID_PROPS& props);
  HRESULT Upload(const VX_VID_PROPS& props, const void* data);
  void ConvertPass(const VX_VID_PROPS& props, int pass);
  // The picture converted into m_cpuPicture (BGRA rows from the bottom up, as the buffers hold
  // them) and copied into the next buffer.
  HRESULT PutConverted(const VX_VID_PROPS& props, const void* data);
  GLFBuffer& NextBuffer();
  void BufferWritten();
  void SetTargetAspect(GLFBuffer& target, const VX_VID_PROPS& props) const;
  void DrawQuad(bool rowZeroAtBottom);

  GLFBuffer m_buffers[kBuffers] = {GLFBuffer(eGLFBufferForm::WithDepth), GLFBuffer(eGLFBufferForm::WithDepth),
                                   GLFBuffer(eGLFBufferForm::WithDepth), GLFBuffer(eGLFBufferForm::WithDepth),
                                   GLFBuffer(eGLFBufferForm::WithDepth), GLFBuffer(eGLFBufferForm::WithDepth)};
  int m_nUsedBuffers = -1;
  GLTexArray m_rawTextures;
  GLProgramm m_program;
  VX_VID_PROPS m_props{};
  bool m_bHasProps = false;
  int m_nFrame = 0;
  int m_nBuffer = 0;
  int m_nWritten = 0;
  GLuint m_nQuadList = 0;
  bool m_bQuadRowZeroAtBottom = false;
  float m_flFrameDif = 0.002f;
  float m_flFieldDif = 0.002f;
  float m_flStrength = 1.0f;
  int m_nPassField[2] = {0, 0};
  std::vector<unsigned char> m_cpuPicture;  // the last picture converted on the processor
  mutable std::mutex m_lock;  // buffer selection
};

class GLImageDownload {
 public:
  GLImageDownload();
  ~GLImageDownload();
  GLImageDownload(const GLImageDownload&) = delete;
  GLImageDownload& operator=(const GLImageDownload&) = delete;

  // Converts the drawn picture into the conversion buffer: field -1 the whole frame, 0 or 1 that
  // field's rows only. E_INVALIDARG without a source or props.
  HRESULT CopyFromGLMemory(GLTexArray* source, const VX_VID_PROPS* props, int field, const VX_TIME* timeRecord);
  // One step of the read pipeline: with a read started before and dst, copies it into dst (with its
  // time record); otherwise starts a read of the conversion buffer (copied into dst at once when
  // given). 0 when there was nothing to do.
  HRESULT ReadBack(const VX_VID_PROPS* props, void* dst, VX_TIME* timeRecordOut);
  void Close();

  const GLFBuffer& ConversionBuffer() const { return m_buffer; }
  bool UsesProgram() const { return m_program.IsInit(); }
  int Reads() const { return m_nReads; }

 private:
  HRESULT PrepareBuffer(int width, int height);
  void DrawFieldStencil(int width, int height);
  HRESULT BuildProgram(const VX_VID_PROPS& props, int width, int height);
  PicProps ReadProps(const VX_VID_PROPS& props) const;
  // The started read into dst: copied, or packed from the drawing buffer's BGRA (the output props
  // that GLImageUpload::ConvertsOnProcessor takes).
  HRESULT Deliver(const VX_VID_PROPS& props, void* dst);

  GLPBODownload m_pbo;
  GLFBuffer m_buffer{eGLFBufferForm::WithDepth};
  GLProgramm m_program;
  int m_nReads = 0;
  bool m_bHasPicture = false;
  GLFBuffer* m_cpuSource = nullptr;  // the drawing buffer to read as it is, or null
  bool m_bCpuRead = false;           // the read started last is of m_cpuSource
  VX_TIME m_timeConverted{};
  VX_TIME m_timeDownload{};
};
