/*
 * Keeps the rectangle that each element was last drawn in and lets a client read or change that
 * placement in output pixels. The drawing stores an element's own and its parent's rectangle as
 * one attached record through DrawnRectSet; DrawnRectGet reads it back for both mixer calls.
 * Setting a position turns the wanted pixels into values relative to the recorded parent and
 * writes them to the x, y, w and h attributes, while the record itself stays as the drawing left
 * it. On a change of size the attached source and output video properties may first correct the
 * aspect. Before the first record both mixer calls answer kNotDrawn.
 */
#include "Classes/VxSceneGeometry.h"

#include <cmath>

#include "Base/VxLog.h"
#include "Base/VxVideoFormat.h"
#include "XML/XMLNodeEx.h"
#include "windows.h"

namespace VxScenes {

namespace {
constexpr const char* kSource = "Include\\Classes\\VxSceneGeometry";
constexpr HRESULT kNotDrawn = static_cast<HRESULT>(0x80070015);  // HRESULT_FROM_WIN32(ERROR_NOT_READY)
// Sizes that differ by no more than this are the same size.
constexpr double kSizeEpsilon = 0.001;

CComBSTR ElementId(CoElement* element) {
  CComBSTR id;
  element->NameGet(id);
  return id;
}

// An empty CComBSTR holds a null pointer; the trace formats get an empty text in its place.
LPCWSTR Text(const CComBSTR& text) { return text.m_str ? text.m_str : u""; }

// Corrects the wanted rectangle `r` to the cropped source's aspect, keeping it centred: the
// largest rectangle of that aspect inside the wanted one when the element shrinks, the smallest
// around it when it grows. Widths are measured in square pixels through the output's pixel aspect.
void AspectCorrect(CoElement* element, const GLRect& current, GLRect& r) {
  VX_VID_PROPS source{}, output{};
  // Without valid properties for both source and output there is no aspect to keep, and `r` stays
  // as wanted.
  if (!VidPropsObjectRead(element, kSourceProps, &source) || !VidPropsObjectRead(element, kMixProps, &output)) return;
  if (!element->ElementBoolGet(u"maintain_ar", false)) return;
  const double aspect =
      SourceShownAspect(element->ElementDoubleGet(u"sw", 1.0), element->ElementDoubleGet(u"sh", 1.0), source);
  const double pixel = VidPropsPixelAspect(&output);
  if (aspect <= 0 || pixel <= 0 || VidPropsAspect(&output) <= 0) return;
  const double wantW = r.Width(), wantH = r.Height();
  if (wantW <= 0 || wantH <= 0) return;
  // One smaller side is enough to count as shrinking: from 100x100 to 150x80 the element is fitted
  // inside the wanted box, not grown around it.
  const bool shrinks = current.Width() - wantW > kSizeEpsilon || current.Height() - wantH > kSizeEpsilon;
  // With the wanted box wider than the source (in square measure), fitting narrows it and covering
  // makes it taller.
  const bool wider = wantW * pixel / wantH > aspect;
  // Just one side changes. For 400x200 wanted, square pixels and a 16:9 source, 2.0 > 1.778 makes
  // the box wider: shrinking gives w = 200 * 1.778 = 355.6, growing gives h = 400 / 1.778 = 225.
  double w = wantW, h = wantH;
  if (wider == shrinks)
    w = wantH * aspect / pixel;
  else
    h = wantW * pixel / aspect;
  const CComBSTR id = ElementId(element);
  if (std::abs(w - wantW) > kSizeEpsilon) {
    const double oldLeft = r.left;
    // Half of the difference goes to the left edge, so the centre stays: 400 to 355.6 moves it
    // right by 22.2.
    r.MoveLeft(r.left + (wantW - w) / 2);
    r.SetWidth(w);
    VX_TRACE_AT(kSource, eVxLL_Trace, "ElementAbsolutePosSet",
                u"ElementAbsolutePosSet(%ws) Correct AR: %.3fx%.3f -> %.3fx%.3f (COR WIDTH Left:%.3f->%.3f)\n", Text(id),
                wantW, wantH, w, h, oldLeft, static_cast<double>(r.left));
  } else if (std::abs(h - wantH) > kSizeEpsilon) {
    const double oldTop = r.top;
    r.MoveTop(r.top + (wantH - h) / 2);
    r.SetHeight(h);
    VX_TRACE_AT(kSource, eVxLL_Trace, "ElementAbsolutePosSet",
                u"ElementAbsolutePosSet(%ws) Correct AR: %.3fx%.3f -> %.3fx%.3f (COR HEIGHT Top:%.3f->%.3f)\n", Text(id),
                wantW, wantH, w, h, oldTop, static_cast<double>(r.top));
  }
}
}  // namespace

std::mutex& ElementHolderLock() {
  // One lock serves the holders of all elements and types. It is not recursive, and
  // ElementHolderGet constructs the new holder while it is held.
  static std::mutex lock;
  return lock;
}

double SourceShownAspect(double cropWidth, double cropHeight, const VX_VID_PROPS& source) {
  const double width = cropWidth * source.nWidth * VidPropsPixelAspect(&source);
  // A negative height counts by its size, so only a height of 0 makes the aspect unknown.
  const double height = cropHeight * std::abs(static_cast<double>(source.nHeight));
  if (cropWidth <= 0 || cropHeight <= 0 || width <= 0 || height <= 0) return 0;
  return width / height;
}

bool DrawnRectSet(const VX_VID_PROPS& output, CoElement* element, const GLRect* self, const GLRect* parent) {
  if (!element || output.nWidth == 0 || output.nHeight == 0) return false;
  GLRect recordedSelf, recordedParent;
  // A side that was neither passed nor recorded before keeps the value of a default GLRect.
  if (!self || !parent) DrawnRectGet(element, &recordedSelf, &recordedParent);
  CAutoObj<GLRectAuto> record(new GLRectAuto(self ? *self : recordedSelf, parent ? *parent : recordedParent));
  CAutoObj<ObjectBase> value(new ObjectVal<CAutoObj<GLRectAuto>>(record));
  return element->ObjectSet(kDrawnRect, value.Peek());
}

bool DrawnRectGet(CoElement* element, GLRect* self, GLRect* parent) {
  CAutoObj<GLRectAuto> record = ElementHolderGet<GLRectAuto>(element, kDrawnRect, false);
  if (record.IsEmpty()) return false;
  if (self) *self = record.Peek()->Self();
  if (parent) *parent = record.Peek()->Parent();
  return true;
}

bool VidPropsObjectRead(CoElement* element, LPCWSTR name, VX_VID_PROPS* out) {
  CAutoObj<VxVidPropsAuto> holder = ElementHolderGet<VxVidPropsAuto>(element, name, false);
  if (holder.IsEmpty()) return false;
  *out = holder.Peek()->Get();
  // `out` has been overwritten by now even when the properties turn out invalid; only the result
  // tells whether they may be used.
  return VidPropsIsValid(out, true);
}

HRESULT MixerAbsolutePosGet(CoElement* element, double* x, double* y, double* width, double* height) {
  GLRect drawn;
  if (!DrawnRectGet(element, &drawn, nullptr)) return kNotDrawn;
  // Works on a copy: a mirrored element is reported with its edges in order, and the record keeps
  // its orientation.
  drawn.Normalize();
  const CComBSTR id = ElementId(element);
  VX_TRACE_AT(kSource, eVxLL_Trace, "ElementAbsolutePosGet", u"ElementAbsolutePosGet(%ws, %.3f, %.3f, %.3f, %.3f)\n",
              Text(id), static_cast<double>(drawn.left), static_cast<double>(drawn.top), drawn.Width(), drawn.Height());
  if (x) *x = drawn.left;
  if (y) *y = drawn.top;
  if (width) *width = drawn.Width();
  if (height) *height = drawn.Height();
  return S_OK;
}

HRESULT MixerAbsolutePosSet(CoElement* element, double x, double y, double width, double height) {
  GLRect current, parent;
  if (!DrawnRectGet(element, &current, &parent)) return kNotDrawn;
  const CComBSTR id = ElementId(element);
  VX_TRACE_AT(kSource, eVxLL_Trace, "ElementAbsolutePosSet",
              u"ElementAbsolutePosSet(%ws (%.3f, %.3f, %.3f, %.3f)->%.3f, %.3f, %.3f, %.3f)\n", Text(id),
              static_cast<double>(current.left), static_cast<double>(current.top), current.Width(), current.Height(), x,
              y, width, height);
  // A timed change running on the element ends here: the client's placement wins.
  element->ObjectValRemove(XMLParse::kChangeFrom);
  GLRect wanted{static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + width),
                static_cast<float>(y + height)};
  // The returned bits remember the mirroring, 1 for the width and 2 for the height, because the
  // sizes compared below are those of the normalized rectangle.
  const int mirror = current.Normalize();
  // A pure move skips the correction, so the element keeps the size it was drawn with.
  if (std::abs(wanted.Width() - current.Width()) > kSizeEpsilon ||
      std::abs(wanted.Height() - current.Height()) > kSizeEpsilon)
    AspectCorrect(element, current, wanted);
  CComBSTR pos;
  element->ElementStringGet(u"pos", pos);
  // The element's "pos" text supplies the flags for the conversion, so x and y are written
  // relative to the placement the element already uses.
  const GLRect rel = RectToRelative(wanted, parent, GLPosFlags(pos.m_str));
  // One hold of the attribute lock across the four writes: the drawing sees the old placement or
  // the new one, never a mix.
  CRWSynchroLock lock(element->AttrLock(), true);
  element->ElementSetByPath(u"x", static_cast<double>(rel.left), true);
  element->ElementSetByPath(u"y", static_cast<double>(rel.top), true);
  // The sign carries the mirroring: a relative width of 0.5 is stored as -0.5 for a mirrored
  // element, which would otherwise flip back on a move.
  element->ElementSetByPath(u"w", (mirror & 1) ? -rel.Width() : rel.Width(), true);
  element->ElementSetByPath(u"h", (mirror & 2) ? -rel.Height() : rel.Height(), true);
  return S_OK;
}

}  // namespace VxScenes
