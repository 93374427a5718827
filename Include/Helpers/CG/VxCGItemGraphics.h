// The character-generator graphics of a playlist item: the entries of the item's "cg" node (and the
// "next" entries that take their content from the following item) set texts and pictures of the
// generator's items, show, hide and schedule them, and display compositions, when the item enters
// or leaves the air. Blocks ("news:title", "news:time") and compositions are collected from their
// entries and shown once each.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "TypeLib/TESSALYLib.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "XML/XMLNode.h"

// Builds the graphics of `current` (its IVxProps and IVxFile) on `charGen`: `basePath` the
// playlist's document path, `following` the item that plays next (or none), `played` the item's
// played time in seconds, `entering` whether the item (re)starts (true) or is left, `object` the
// playlist's "object" node (consumed). S_FALSE when the item has no "cg" node; E_POINTER without a
// plug-in or without the item's IVxProps.
HRESULT CGItemGraphicsBuild(LPCWSTR basePath, IZrCharGen* charGen, IUnknown* current, IUnknown* following,
                            double played, bool entering, XMLNodePtr object);

// Blocks or compositions of one build, in the order they were first named.
using CGGroups = std::vector<std::pair<std::u16string, XMLNodePtr>>;

// One build's inputs shared by the steps below: t the played time, L the item's length (seconds;
// below 0 when unknown).
struct CGBuildTimes {
  double t;
  double L;
  bool entering;
};

// One generator item. A missing content node means the settings node.
void CGItemShow(LPCWSTR basePath, IZrCharGen* charGen, const CGBuildTimes& times, LPCWSTR item,
                const XMLNodePtr& settings, const XMLNodePtr& content);
// One composition; its parameter text is the content node's text.
void CGCompositionShow(IZrCharGen* charGen, const CGBuildTimes& times, LPCWSTR composition, const XMLNodePtr& settings,
                       const XMLNodePtr& content);
// Adds one entry to block or composition `name` of `groups`: its timing attributes, and (when the
// item enters) its content — a parameter of the composition's text, or set on the block's item.
void CGGroupCollect(LPCWSTR basePath, IZrCharGen* charGen, bool entering, bool composition, LPCWSTR name, LPCWSTR item,
                    CGGroups& groups, const XMLNodePtr& settings, const XMLNodePtr& content);
// The property to set and its value for a content node: "cg-type" names the property (no value);
// a text naming an existing file (relative ones joined to the folder of `basePath`) is "img::path"
// with the absolute path; anything else "text" (rich text with "<br/>" and "<tab/>" when the node
// has child elements).
CComBSTR CGItemContentGet(const XMLNodePtr& content, LPCWSTR basePath, CComBSTR& value);

namespace CG {
// SetTimeOffset(time, stream time) with an exception of the plug-in caught: logged and E_UNEXPECTED.
HRESULT SEH_SetTimeOffset(IZrCharGen* charGen, double time);
}  // namespace CG
