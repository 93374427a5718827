// The faces of GDI+ text: the face file fontconfig gives for a family and style, and the fonts pango
// lays text out in read from copies of their files (gdi/FontCopies.h) rather than from the files,
// which pango, HarfBuzz and cairo would map and keep mapped, so that a file changed on disk cannot
// end the process and a changed file is drawn as it is now.
#pragma once
#include <pango/pangocairo.h>

#include <string>

#include "gdiplus.h"

namespace Gdiplus::detail {

// A face fontconfig matches for a family and style.
struct MatchedFace {
  std::string file;    // empty when nothing matched
  int index = 0;
  std::string family;  // the family fontconfig answered with
};

MatchedFace MatchFace(const std::string& family, INT style);

// Before pango lays out a text in the family and style (one stat a text): the face's file is read
// from its latest copy, made again when the file changed, and this thread's pango font map is given
// the font set in which the copies stand for their files.
void FollowFaceFile(const std::string& family, INT style);

// After pango laid a text out: the files of the faces it took for characters that the family's
// face lacks are read from copies from the next text on.
void FollowLaidOutFiles(PangoLayout* layout);

// This thread's pango font map, with the latest font set of the copies.
PangoFontMap* TextFontMap();

}  // namespace Gdiplus::detail
