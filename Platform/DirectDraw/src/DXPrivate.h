// What the parts of the transform module share: the transitions it renders, their parameters,
// the pictures they work on, and the private interface through which the factory hands a new
// transform its initial parameters.
#pragma once
#include <string>
#include <vector>

#include "dxtrans.h"

namespace corvane::dxt {

enum class Transition { Barn, Blinds, Inset, GradientWipe, RadialWipe, Slide, Spiral, Stretch, Zigzag, Pixelate,
                        RandomBars, Strips };

// A parameter of a transition: a number or a word, with its default.
struct Param {
  const char16_t* name;
  bool isText;
  double number;
  std::u16string text;
};
// The parameters each transition knows, with their defaults.
std::vector<Param> ParamsOf(Transition kind);
const Param* ParamFind(const std::vector<Param>& params, const char16_t* name);

// A locked 32-bit surface, top row first.
struct Picture {
  BYTE* bits;
  LONG pitch;
  LONG width, height;
  BYTE* At(LONG x, LONG y) const { return bits + static_cast<ptrdiff_t>(y) * pitch + 4 * static_cast<ptrdiff_t>(x); }
};

// Draws the step of the transition at progress p (0: the first input, 1: the second) into `out`;
// all three pictures have one size.
void Render(Transition kind, const std::vector<Param>& params, float p, const Picture& first, const Picture& second,
            const Picture& out);

// The part of a drawn picture that goes onto the output, and where: `width` x `height` pixels from
// (left, top) of the picture to (x, y) of the output, already inside both.
struct Region {
  LONG left, top, width, height;
  LONG x, y;
  bool Empty() const { return width <= 0 || height <= 0; }
};
// The region that a clip (null: the whole `width` x `height` picture) and a placement (null: the
// clip's own place) give on `out`.
Region RegionOf(LONG width, LONG height, const Picture& out, const DXBNDS* clip, const DXVEC* placement);
// Writes the region of `drawn` onto `out`: copied, or with `blend` laid over what `out` holds by
// the drawn pixels' alpha (straight, not premultiplied, alpha).
void Compose(const Picture& drawn, const Region& region, const Picture& out, bool blend);

}  // namespace corvane::dxt

// The factory's way into a new transform: the initial parameters from a bag (unknown ones ignored).
struct IDXTransitionInit : IUnknown {
  STDMETHOD(LoadParams)(IPropertyBag* bag, IErrorLog* log) PURE;
};
CORVANE_INTERFACE_ID(IDXTransitionInit, "6E8B5C31-52A7-4C1B-9E0F-3D2A8B7C1E94");
