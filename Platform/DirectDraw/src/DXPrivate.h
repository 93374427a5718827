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

}  // namespace corvane::dxt

// The factory's way into a new transform: the initial parameters from a bag (unknown ones ignored).
struct IDXTransitionInit : IUnknown {
  STDMETHOD(LoadParams)(IPropertyBag* bag, IErrorLog* log) PURE;
};
CORVANE_INTERFACE_ID(IDXTransitionInit, "6E8B5C31-52A7-4C1B-9E0F-3D2A8B7C1E94");
