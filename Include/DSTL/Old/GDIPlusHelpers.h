// Helpers over GDI+ for the character generator's pictures: a "text" or "graphics" description
// node turned into a path (text outlines or a shape), fill and outline descriptions with their
// colour lists turned into brushes, and the whole drawn into an ARGB32 picture.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Base/VxBlob.h"
#include "TypeLib/ZRCHARGENLib.h"
#include "gdiplus.h"

namespace XMLParse {
class CoXMLNode;
}

namespace GDIHelper {

using XMLParse::CoXMLNode;

// The index of the first GDI+ image encoder whose MIME type is exactly `mimeType`, with its class
// id in `clsid`; -1 for a missing argument, no encoders or none of that type.
int GetEncoderClsid(const WCHAR* mimeType, CLSID* clsid);

// Loads the file's first picture as LoadImageSeq reads it (premultiplied unless `straightAlpha`)
// into `holder`, whose old block is freed, and describes it in `props` (when given): ARGB32, or
// RGB24 for a 24-bit BMP file, a positive height when the bottom row comes first, rows of the
// width. 0x80070002 for a missing file, else the loader's error.
HRESULT LoadImageFile(const WCHAR* path, bool straightAlpha, CBLOBHolder<CCoTaskAlloc>& holder, PIC_PROPS* props);

// One colour of a gradient (0xAABBGGRR) at its place along it (0 to 1).
struct ColorStop {
  DWORD color = 0;
  double dblPos = 0;
};

// A fill or outline description: colour stops, gradient kind and shaping, or a picture.
struct FillDesc {
  std::vector<ColorStop> stops;
  bool gamma = false;
  std::u16string type;  // "path", "center", "corners", "mix", anything else linear
  double repX = 0, repY = 0;
  double centerX = 0, centerY = 0;
  int angle = 0;           // degrees, absolute value
  int angleScalable = 0;   // set when the angle was given negative
  BYTE vertical = 0;       // a '/' in the colour list
  std::u16string imgPath, imgWrap, imgScale;
};

enum class FillKind { Fill = 0, Outline = 1 };

// Reads a colour list ("Red:50 Blue", "Red|Blue", ...) into the stops, the vertical flag and the
// type; "Default" stands for `defaultColor`. Whether any stop was read.
bool ParseColors(const WCHAR* list, FillDesc* desc, DWORD defaultColor);
// Reads the node's fill or outline description. Whether stops were read, or true when a picture is
// named or no colour list is given.
bool ReadFillDesc(CoXMLNode* node, FillKind kind, FillDesc* desc, DWORD defaultColor);
// The brushes of a description over the path: one, or four for "mix" when `count` is given (else
// "mix" is made as "corners"). S_FALSE without colours or a usable picture, E_UNEXPECTED when a
// texture cannot be made, E_POINTER without a path or a result.
HRESULT CreateBrushes(const FillDesc& desc, const Gdiplus::GraphicsPath* path,
                      std::vector<std::unique_ptr<Gdiplus::Brush>>* brushes, int* count = nullptr);

// A rectangle with rounded corners (a corner size up to 1 is a share of the shorter side); the
// flags, in the order top-left, top-right, bottom-right, bottom-left, say which corners round.
void AddRoundRect(const Gdiplus::RectF& rect, double cornerWidth, double cornerHeight, Gdiplus::GraphicsPath* path,
                  const bool* corners = nullptr);

// The node's path: its text outlines (a "text" node, or any node given a text) or its shape, in
// the box (width, height; 0 takes the shape's own size). `layoutBox` receives the text's layout
// rectangle (empty for shapes). E_UNEXPECTED without a box; the failure of DrawTextW.
HRESULT GetPath(CoXMLNode* node, const WCHAR* text, const SIZE* box, double horzScale, int align,
                Gdiplus::GraphicsPath* path, Gdiplus::RectF* layoutBox, int fitCount, int frameHeight);

// Lays the text out by the text node's attributes and appends its outlines to the path.
// E_INVALIDARG without a path or a box; ZR_E_TEXT_TOO_LARGE, and no outlines, for a text that
// neither fits a box nor turns and is laid out longer than a bitmap's longest side (kCGItemSideMax).
HRESULT DrawTextW(const WCHAR* text, CoXMLNode* node, const SIZE* box, int align, Gdiplus::GraphicsPath* path,
                  Gdiplus::RectF* layoutBox, int fitCount, int frameHeight);

// A font description: the face followed by " Bold", " Italic", " Strikeout", " Underline". Each
// flag above 0 adds its word, 0 removes it, below 0 keeps it; the words are written in that order.
void FontNameSetStyle(std::u16string* description, int bold, int italic, int strikeout, int underline);
// The logical font of a description at a size in points.
void FontNameToLogFont(const WCHAR* description, double points, LOGFONTW* logFont);

// Whether the values a text or graphics node asks the drawing for are within the generator's
// bounds (TypeLib/ZRCHARGENLib.h): finite font sizes of 0 to kCGFontSizeMax points (an em of at
// most as many points in pixels, `frameHeight` for "size"), an outline of at most kCGOutlineMax
// pixels, at most kCGSidesMax sides, a shape size of at most kCGItemSideMax pixels either way and
// cuts of at most kCGItemSideMax pixels. ZR_E_OUT_OF_RANGE otherwise; S_OK without a node. Past them the drawing would allocate without
// bound.
HRESULT DrawingValuesCheck(CoXMLNode* node, int frameHeight);

// Appends one line of text recorded through GDI path recording on the DC (a new memory DC when
// null) in the font, whose height is 16 times the pixels: placed in the rectangle by the alignment
// bits, the rectangle widened to the line when it is narrower.
void GdiTextToPath(HDC dc, HFONT font, const WCHAR* line, Gdiplus::GraphicsPath* path, Gdiplus::RectF* rect, int align,
                   double padding);

// Text outlines glyph by glyph from the GDI font's native outlines, with the font's kerning.
class GlyphOutlineText {
 public:
  GlyphOutlineText() = default;
  ~GlyphOutlineText();
  GlyphOutlineText(const GlyphOutlineText&) = delete;
  GlyphOutlineText& operator=(const GlyphOutlineText&) = delete;

  // Makes the font and reads its kerning pairs; glyphs are flipped to y down from then on.
  void SetFont(const LOGFONTW& logFont);
  // Lays the text out from the rectangle's top-left (wrapping at its width when above 0) into the
  // path; `box` receives the rectangle the text took. The number of characters consumed.
  int AddText(Gdiplus::GraphicsPath* path, const WCHAR* text, const Gdiplus::RectF& rect, Gdiplus::RectF* box = nullptr);
  // The pen's advance after `ch` when `next` follows; -1 when the glyph cannot be measured.
  int GlyphAdvance(WCHAR ch, WCHAR next) const;
  // Adds the glyph's outline at the origin: 0, 6 for a contour of another kind, 7 for an
  // unreadable glyph.
  int AddGlyph(WCHAR ch, const Gdiplus::PointF& origin, const MAT2& matrix, Gdiplus::GraphicsPath* path) const;

 private:
  HFONT m_font = nullptr;
  bool m_flip = false;
  std::vector<KERNINGPAIR> m_pairs;
};

// Draws the node (with an optional background node behind it) into the ARGB32 picture, or, without
// a buffer, only sizes it. See docs/chargen.md (drawing over GDI+) for the steps. A
// `window` (in the picture's pixels, inside it; the picture's size given in `picProps`) draws only
// that part: the buffer then holds the window's rows, `nRowWidth` pixels each. `blank` is set when
// the drawing would leave the picture clear (no outline to fill, as of a text of blanks, and no
// background). ZR_E_OUT_OF_RANGE for values past the bounds of DrawingValuesCheck, drawn or
// measured.
HRESULT GetGraphics_ARGB32(CoXMLNode* node, CoXMLNode* background, const WCHAR* text, const RECT& indent,
                           const RECT& extraBorders, PIC_PROPS* picProps, BYTE* buffer, double horzScale,
                           eCG_Scale scale, int align, int rowAlign, DWORD defaultColor, bool straightAlpha,
                           int frameHeight, const RECT* window = nullptr, bool* blank = nullptr);

}  // namespace GDIHelper
