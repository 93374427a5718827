// Off-screen passes over element pictures: the mask pass (a picture's alpha from a mask's
// brightness), the blur and pixelate passes, and one step of the picture transitions that blend an
// element's old picture into its new one.
//
// Every pass keeps the orientation of its source: its result is drawn exactly as the source would
// be. Draw thread only.
#pragma once
#include "OpenGL/OGLBaseM.h"

// The work buffers and programs of the passes.
class GLEffectPasses {
 public:
  GLEffectPasses();
  GLEffectPasses(const GLEffectPasses&) = delete;
  GLEffectPasses& operator=(const GLEffectPasses&) = delete;

  GLFBuffer& Work(int index) { return m_work[index]; }
  // The blur program ("gauss", or "gauss8" for luminance sources), built on first use and again
  // when the kind of source changes; null when it does not build.
  GLProgramm* BlurProgram(bool luminance);
  // The mask program, built on first use; null when it does not build.
  GLProgramm* MaskProgram();
  void Close();

 private:
  GLFBuffer m_work[3];
  GLProgramm m_blur;
  GLProgramm m_mask;
};

// Which picture the last transition step produced.
enum class eGLEffectResult : int { None = 0, Buffer = 1, From = 2, To = 3 };

// The frame buffer a transition renders into, with its own passes.
class GLEffectBuffer : public GLFBuffer {
 public:
  GLEffectBuffer() : GLFBuffer(eGLFBufferForm::WithDepth) {}
  GLEffectPasses& Passes() { return m_passes; }
  eGLEffectResult LastResult() const { return m_eLast; }
  void SetLastResult(eGLEffectResult result) { m_eLast = result; }
  void Close() override;

 private:
  GLEffectPasses m_passes;
  eGLEffectResult m_eLast = eGLEffectResult::None;
};

// The crop of a source in its texture coordinates.
struct GLTexCrop {
  double left = 0, top = 0, right = 1, bottom = 1;
};

// Draws `source` as a full quad into `target` with `alpha` (1.0 clears the target first, any
// other alpha draws over it), through `program` when given; finishes the target.
void DrawTexTo(GLFBuffer* target, GLTexArray* source, GLProgramm* program, double alpha);

// The source with its alpha taken from `mask` (a buffer of the pass set), the source itself when
// there is no usable mask, or null when the work buffer cannot be made.
GLTexArray* MaskPass(GLEffectPasses* passes, GLTexArray* source, GLTexArray* mask, const GLTexCrop& crop,
                     double brightness, double contrast);
// The mask program's drawing of source through mask into the bound buffer.
void ApplyMask(GLEffectPasses* passes, GLTexArray* source, GLTexArray* mask, const GLTexCrop& crop,
               double brightness, double contrast);
// Blurs source into destination (which may be the source): scale <= 0 filters with the 3 x 3
// Gauss program at full size, scale > 0 shrinks by it and enlarges, twice.
HRESULT Blur(GLEffectPasses* passes, GLTexArray* source, GLFBuffer* destination, double scale);
// Blocks of about `block` pixels by shrinking and enlarging without filtering.
HRESULT Pixelate(GLEffectPasses* passes, GLTexArray* source, GLFBuffer* destination, double block);

// The transition position eased with acceleration k: linear for k <= 0, slow at both ends above.
double TransitionEase(double x, double k);

// One step of the transition named `transition` (null: a mask change, a plain fade that also
// works on one picture) from `from` to `to` at progress t: the picture to draw this frame (from,
// to, the buffer), or null when there is none.
GLTexArray* TransitionDraw(GLEffectBuffer* buffer, GLTexArray* from, GLTexArray* to, LPCWSTR transition, double t);
