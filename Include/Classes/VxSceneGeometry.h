// Where a scene element was drawn: the drawn rectangles that the drawing records on each element
// ("dst_rect"), the video properties it attaches ("src_props", "mix_props"), and the mixer's
// absolute positions over them (IVxElement::ElementAbsolutePosGet and Set).
#pragma once
#include <mutex>

#include "Classes/VxSceneImpl2.h"
#include "OpenGL/OGLTypes.h"

namespace VxScenes {

inline constexpr const char16_t* kDrawnRect = u"dst_rect";
inline constexpr const char16_t* kSourceProps = u"src_props";
inline constexpr const char16_t* kMixProps = u"mix_props";

// Serialises the look-up and the store of a new attached holder, so that two threads end with one.
std::mutex& ElementHolderLock();

// The helper object H attached to `element` under `name`; with `create` a new one is made and
// stored when there is none (one stored first by another thread stays and is returned).
template <class H>
CAutoObj<H> ElementHolderGet(CoElement* element, LPCWSTR name, bool create) {
  CAutoObj<H> holder;
  if (!element) return holder;
  if (element->ObjectValGet(name, holder) && !holder.IsEmpty()) return holder;
  if (!create) return holder;
  std::lock_guard<std::mutex> guard(ElementHolderLock());
  if (element->ObjectValGet(name, holder) && !holder.IsEmpty()) return holder;
  holder.Set(new H);
  CAutoObj<ObjectBase> value(new ObjectVal<CAutoObj<H>>(holder));
  element->ObjectSet(name, value.Peek());
  return holder;
}

// Records the rectangles the drawing used for `element` (a null one keeps the recorded one), only
// when `output` has a width and a height; whether it stored them. The record is replaced whole.
bool DrawnRectSet(const VX_VID_PROPS& output, CoElement* element, const GLRect* self, const GLRect* parent);
// The element's last drawn rectangle and its parent's (either out may be null); false when the
// element has not been drawn since its attached objects were dropped.
bool DrawnRectGet(CoElement* element, GLRect* self, GLRect* parent);

// The video properties attached under `name` when they are valid; false otherwise.
bool VidPropsObjectRead(CoElement* element, LPCWSTR name, VX_VID_PROPS* out);

// The display aspect of the shown part of a source: crop width x width x pixel aspect over crop
// height x |height| (crop sizes relative); 0 when a factor is not positive.
double SourceShownAspect(double cropWidth, double cropHeight, const VX_VID_PROPS& source);

// The mixer's absolute positions, in output pixels, over the drawn rectangles; 0x80070015 before
// the element was drawn.
HRESULT MixerAbsolutePosGet(CoElement* element, double* x, double* y, double* width, double* height);
HRESULT MixerAbsolutePosSet(CoElement* element, double x, double y, double width, double height);

}  // namespace VxScenes
