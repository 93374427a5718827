// The CPU drawing of a scene: where an element lands on the output frame and which part of its
// source it shows. The drawing loop sets the output properties and the scene time of each frame;
// the blocks, their pictures and the mixing come with the drawing itself.
#pragma once
#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLTypes.h"
#include "TypeLib/VxTypes.h"

// -1 for a mirrored (negative) side of a rectangle, else 1.
inline double MirrorSign(double size) { return size < 0 ? -1.0 : 1.0; }

// The flow values of "pos": an element placed after the previous sibling drawn with the same
// layout cursor rather than by anchors.
enum class eFlowPos { None, NextRow, NextCol, NextH, NextV };
eFlowPos FlowPosOf(const char16_t* pos);

class MixingBase_CPU {
 public:
  // The frame being drawn: the output's properties and the scene time at which element values are
  // read (timed changes, continuous motion).
  void FrameSet(const VX_VID_PROPS& output, double sceneTime);
  const VX_VID_PROPS& Output() const { return m_vidProps; }
  double SceneTime() const { return m_dblSceneTime; }

  // The element's relative rectangle (x, y, x + w, y + h) at the scene time.
  GLRect ElementRelativeRect(VxScenes::CoElement* element) const;
  // Places `element` in `parent` (output pixels) into `rect`: its relative rectangle, kept to the
  // source's aspect with "maintain_ar", then by the flow value after `cursor` or by the anchors of
  // "pos". Returns the anchor flags (0 for a flow value); 0 and no rectangle for a text node or a
  // missing argument. With a cursor, the cursor becomes the rectangle.
  int CalcElementRect(VxScenes::CoElement* element, const GLRect* parent, GLRect* rect, GLRect* cursor) const;
  // The part of the source a video element shows, relative (0..1): "sx", "sy", "sw", "sh" placed
  // in the unit square by the anchors of "spos" (with "center", sy moves the crop upwards).
  GLRect SourceCropRect(VxScenes::CoElement* element) const;

  // Clips `target` (output pixels, possibly mirrored) to the output frame and narrows `crop` (the
  // relative source crop) in proportion, so that the picture stays in place.
  static void ClipRectToFrame(GLRect* crop, GLRect* target, const VX_VID_PROPS& output);

 private:
  // Narrows the relative rectangle to the aspect of the source ("src_props") when "maintain_ar" is
  // set and everything it needs is known.
  void KeepAspect(VxScenes::CoElement* element, const GLRect& parent, GLRect& rel) const;
  double Value(VxScenes::CoElement* element, const char16_t* name, double def, double wrap = 0) const;

  VX_VID_PROPS m_vidProps{};
  double m_dblSceneTime = 0;
};
