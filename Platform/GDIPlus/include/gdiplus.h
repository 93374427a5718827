// The image part of GDI+: start-up, bitmaps decoded from files (every frame of an animated
// picture, with its delay), frame selection and lock bits in 32-bit ARGB (straight or
// premultiplied); bitmaps over memory; paths of lines, curves and text outlines, matrices, pens,
// solid, gradient and texture brushes, and the drawing of fills, outlines and text on bitmaps
// (Graphics, over cairo and pango).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "com/guid.h"
#include "win/base.h"
#include "wingdi.h"

namespace Gdiplus {

enum Status {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
};

struct GdiplusStartupInput {
  UINT32 GdiplusVersion = 1;
  void* DebugEventCallback = nullptr;
  BOOL SuppressBackgroundThread = FALSE;
  BOOL SuppressExternalCodecs = FALSE;
};
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

using PixelFormat = INT;
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

enum ImageLockMode { ImageLockModeRead = 1, ImageLockModeWrite = 2, ImageLockModeUserInputBuf = 4 };

struct Rect {
  INT X, Y, Width, Height;
};

struct BitmapData {
  UINT Width;
  UINT Height;
  INT Stride;
  ::Gdiplus::PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
};

using PROPID = ULONG;
inline constexpr PROPID PropertyTagFrameDelay = 0x5100;
inline constexpr WORD PropertyTagTypeLong = 4;
struct PropertyItem {
  PROPID id;
  ULONG length;  // bytes of value
  WORD type;
  void* value;
};

// Frames of an animation (GIF) and pages of a document.
extern const GUID FrameDimensionTime;
extern const GUID FrameDimensionPage;

namespace detail {
struct DecodedFrame {
  std::vector<BYTE> bgra;  // top row first, width x 4 bytes a row
  ULONG delay = 0;         // hundredths of a second
};
}  // namespace detail

class Graphics;

// An image encoder as GetImageEncoders lists it; the texts belong to GDI+.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};
// The encoders of BMP, JPEG, GIF, TIFF and PNG (image/bmp, image/jpeg, image/gif, image/tiff,
// image/png), written through FFmpeg; `size` is the bytes the list takes.
Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);
// Parameters of an encoder (quality and the like); the encoders here take none.
struct EncoderParameters;

class Image {
 public:
  virtual ~Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Status GetLastStatus() const { return m_status; }
  UINT GetWidth() const { return m_width; }
  UINT GetHeight() const { return m_height; }
  UINT GetFrameDimensionsCount() const;
  Status GetFrameDimensionsList(GUID* ids, UINT count) const;
  UINT GetFrameCount(const GUID* dimension) const;
  Status SelectActiveFrame(const GUID* dimension, UINT index);
  // Writes the active frame to the file with the encoder of that class id (straight 32-bit ARGB
  // as the format keeps it: GIF on a 256-colour palette, JPEG without alpha); InvalidParameter for
  // an unknown encoder, Win32Error when the file cannot be written.
  Status Save(const WCHAR* filename, const CLSID* clsidEncoder, const EncoderParameters* encoderParams = nullptr);
  UINT GetPropertyItemSize(PROPID id) const;
  Status GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const;

 protected:
  friend class Graphics;
  friend class TextureBrush;
  Image() = default;
  // The pixels of the active frame (32-bit ARGB with straight alpha, top row first) and their row
  // step; null when there are none.
  virtual BYTE* Bits(INT* stride);
  // The same pixels premultiplied, as cairo draws them: a bitmap's own frame is converted in place
  // once and stays so until straight pixels are asked for again. Null for caller memory that holds
  // straight alpha.
  virtual BYTE* PremultipliedBits(INT* stride);
  Status m_status = Ok;
  UINT m_width = 0, m_height = 0;
  bool m_premultiplied = false;  // the active own frame holds premultiplied pixels
  bool m_animated = false;
  UINT m_active = 0;
  std::vector<detail::DecodedFrame> m_frames;
};

class Bitmap : public Image {
 public:
  // The longest side of a bitmap of its own memory; a longer one is InvalidParameter.
  static constexpr INT kMaxSide = 16384;
  // Decodes the file; the object is returned also when that fails, with GetLastStatus telling why.
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  // A transparent bitmap of its own memory.
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // A bitmap over the caller's memory (top row first, `stride` bytes a row), which must outlive it;
  // 32bppARGB (straight) or 32bppPARGB (premultiplied) pixels. Premultiplied memory is drawn on as
  // it is and turned straight in place once straight pixels are asked for (saving, locking).
  Bitmap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0);
  // A copy of a GDI bitmap's pixels, opaque (GDI bitmaps carry no alpha); the bitmap may go at once.
  static Bitmap* FromHBITMAP(HBITMAP hbm, HPALETTE hpal);
  // A new GDI bitmap (a top-down section) of the picture laid over the background colour; the
  // caller deletes it.
  Status GetHBITMAP(const class Color& colorBackground, HBITMAP* hbmReturn);
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);

 protected:
  BYTE* Bits(INT* stride) override;
  BYTE* PremultipliedBits(INT* stride) override;

 private:
  Bitmap() = default;
  bool m_locked = false;
  BYTE* m_scan0 = nullptr;  // the caller's memory, or null for frames of its own
  INT m_stride = 0;
};

using REAL = float;
using ARGB = DWORD;

class Color {
 public:
  Color() = default;
  Color(BYTE a, BYTE r, BYTE g, BYTE b) : m_argb((DWORD(a) << 24) | (DWORD(r) << 16) | (DWORD(g) << 8) | b) {}
  Color(BYTE r, BYTE g, BYTE b) : Color(255, r, g, b) {}
  explicit Color(ARGB argb) : m_argb(argb) {}
  BYTE GetA() const { return BYTE(m_argb >> 24); }
  BYTE GetR() const { return BYTE(m_argb >> 16); }
  BYTE GetG() const { return BYTE(m_argb >> 8); }
  BYTE GetB() const { return BYTE(m_argb); }
  ARGB GetValue() const { return m_argb; }

 private:
  ARGB m_argb = 0xFF000000;
};

struct Point {
  INT X = 0, Y = 0;
};

struct PointF {
  REAL X = 0, Y = 0;
  PointF() = default;
  PointF(REAL x, REAL y) : X(x), Y(y) {}
};

struct RectF {
  REAL X = 0, Y = 0, Width = 0, Height = 0;
  RectF() = default;
  RectF(REAL x, REAL y, REAL w, REAL h) : X(x), Y(y), Width(w), Height(h) {}
};

enum MatrixOrder { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

// An affine transform (m11, m12, m21, m22, dx, dy): a point (x, y) maps to
// (x m11 + y m21 + dx, x m12 + y m22 + dy).
class Matrix {
 public:
  Matrix() = default;
  Matrix(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy) : m_m{m11, m12, m21, m22, dx, dy} {}
  Matrix* Clone() const { return new Matrix(*this); }
  Status GetElements(REAL* m) const;
  Status SetElements(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy);
  Status Reset() { return SetElements(1, 0, 0, 1, 0, 0); }
  // Prepend applies the new transform before this one, Append after it.
  Status Multiply(const Matrix* other, MatrixOrder order = MatrixOrderPrepend);
  Status Translate(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
  Status Scale(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  // Degrees, clockwise on a y-down picture.
  Status Rotate(REAL angle, MatrixOrder order = MatrixOrderPrepend);
  Status RotateAt(REAL angle, const PointF& center, MatrixOrder order = MatrixOrderPrepend);
  Status Invert();
  BOOL IsIdentity() const;
  Status TransformPoints(PointF* points, INT count = 1) const;
  PointF Apply(const PointF& p) const;

 private:
  REAL m_m[6] = {1, 0, 0, 1, 0, 0};
};

enum FillMode { FillModeAlternate = 0, FillModeWinding = 1 };
enum PathPointType : BYTE {
  PathPointTypeStart = 0,
  PathPointTypeLine = 1,
  PathPointTypeBezier = 3,
  PathPointTypePathTypeMask = 0x07,
  PathPointTypeCloseSubpath = 0x80,
};

enum FontStyle {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };

class FontFamily;
class StringFormat;
class Pen;

// Figures of points with their types as GDI+ keeps them: a start point, lines and cubic Béziers
// (three points each), the close flag on a figure's last point. Arcs, ellipses and cardinal curves
// are stored as Béziers; text as the outlines pango lays out.
class GraphicsPath {
 public:
  explicit GraphicsPath(FillMode fillMode = FillModeAlternate) : m_fill(fillMode) {}
  GraphicsPath(const PointF* points, const BYTE* types, INT count, FillMode fillMode = FillModeAlternate);
  GraphicsPath* Clone() const { return new GraphicsPath(*this); }
  Status GetLastStatus() const { return m_status; }

  FillMode GetFillMode() const { return m_fill; }
  Status SetFillMode(FillMode mode);
  Status Reset();
  Status StartFigure();
  Status CloseFigure();
  Status CloseAllFigures();

  Status AddLine(REAL x1, REAL y1, REAL x2, REAL y2);
  Status AddLine(const PointF& a, const PointF& b) { return AddLine(a.X, a.Y, b.X, b.Y); }
  Status AddLines(const PointF* points, INT count);
  Status AddBezier(const PointF& p1, const PointF& p2, const PointF& p3, const PointF& p4);
  Status AddBeziers(const PointF* points, INT count);
  // Degrees from the x axis, clockwise; the arc of the ellipse in the rectangle.
  Status AddArc(const RectF& rect, REAL startAngle, REAL sweepAngle);
  Status AddArc(REAL x, REAL y, REAL width, REAL height, REAL startAngle, REAL sweepAngle) {
    return AddArc(RectF(x, y, width, height), startAngle, sweepAngle);
  }
  Status AddEllipse(const RectF& rect);
  Status AddEllipse(REAL x, REAL y, REAL width, REAL height) { return AddEllipse(RectF(x, y, width, height)); }
  Status AddRectangle(const RectF& rect);
  Status AddPolygon(const PointF* points, INT count);
  // Cardinal splines through the points (tension 0.5 by default).
  Status AddCurve(const PointF* points, INT count, REAL tension = 0.5f);
  Status AddClosedCurve(const PointF* points, INT count, REAL tension = 0.5f);
  // Another path's figures; `connect` joins its first figure to the open figure here.
  Status AddPath(const GraphicsPath* other, BOOL connect);
  // The outlines of the text laid out by pango in the layout rectangle (an empty width or height
  // is open in that direction), in the family, style and em size (pixels).
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                   const RectF& layoutRect, const StringFormat* format);
  Status AddString(const WCHAR* text, INT length, const FontFamily* family, INT style, REAL emSize,
                   const PointF& origin, const StringFormat* format);

  Status Transform(const Matrix* matrix);
  // The box around the figures (curves flattened), after the matrix when given, grown by half the
  // pen's width when given.
  Status GetBounds(RectF* bounds, const Matrix* matrix = nullptr, const Pen* pen = nullptr) const;
  INT GetPointCount() const { return static_cast<INT>(m_points.size()); }
  Status GetPathPoints(PointF* points, INT count) const;
  Status GetPathTypes(BYTE* types, INT count) const;
  Status GetLastPoint(PointF* point) const;
  const std::vector<PointF>& Points() const { return m_points; }
  const std::vector<BYTE>& Types() const { return m_types; }

 private:
  // Continues the open figure with `p` as a line, or starts one there.
  void LineTo(const PointF& p);
  void BezierTo(const PointF& c1, const PointF& c2, const PointF& end);
  void AddCardinal(const PointF* points, INT count, REAL tension, bool closed);

  FillMode m_fill;
  std::vector<PointF> m_points;
  std::vector<BYTE> m_types;
  bool m_newFigure = true;
  Status m_status = Ok;
};

// A clip area: a path, or everything.
class Region {
 public:
  Region() = default;
  explicit Region(const RectF& rect);
  explicit Region(const GraphicsPath* path);
  Region* Clone() const { return new Region(*this); }
  BOOL IsInfinite() const { return !m_path; }
  Status MakeInfinite();
  const GraphicsPath* Path() const { return m_path.get(); }

 private:
  std::shared_ptr<const GraphicsPath> m_path;
};

enum WrapMode { WrapModeTile = 0, WrapModeTileFlipX = 1, WrapModeTileFlipY = 2, WrapModeTileFlipXY = 3, WrapModeClamp = 4 };

}  // namespace Gdiplus
struct _cairo_pattern;
struct _cairo_surface;
namespace Gdiplus {

class Brush {
 public:
  virtual ~Brush() = default;
  // A representative colour (the first of a gradient).
  virtual Color GetColor() const = 0;
  // A new cairo pattern that paints the brush in the graphics' coordinates.
  virtual _cairo_pattern* Pattern() const = 0;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : m_color(color) {}
  Color GetColor() const override { return m_color; }
  Status SetColor(const Color& color) {
    m_color = color;
    return Ok;
  }
  _cairo_pattern* Pattern() const override;

 private:
  Color m_color;
};

// Colours and their places along a gradient (0 to 1), and blend factors (the share of the end
// colour) at their places.
struct GradientStops {
  std::vector<Color> colors;
  std::vector<REAL> colorPositions;
  std::vector<REAL> factors;
  std::vector<REAL> factorPositions;
  bool gamma = false;
};

// A gradient from one colour to another across a rectangle at an angle, repeated beyond it.
class LinearGradientBrush : public Brush {
 public:
  // The gradient runs along the angle (degrees) so that the rectangle's corners take the end
  // colours; a scalable angle is taken in the rectangle's proportions (45 degrees runs corner to
  // corner).
  LinearGradientBrush(const RectF& rect, const Color& color1, const Color& color2, REAL angle,
                      BOOL isAngleScalable = FALSE);
  LinearGradientBrush(const PointF& p1, const PointF& p2, const Color& color1, const Color& color2);
  Color GetColor() const override { return m_color1; }
  _cairo_pattern* Pattern() const override;
  Status SetInterpolationColors(const Color* colors, const REAL* positions, INT count);
  Status SetBlend(const REAL* factors, const REAL* positions, INT count);
  Status SetGammaCorrection(BOOL useGamma);
  Status SetWrapMode(WrapMode mode);
  WrapMode GetWrapMode() const { return m_wrap; }
  // The gradient line's ends.
  PointF Start() const { return m_p1; }
  PointF End() const { return m_p2; }

 private:
  PointF m_p1, m_p2;
  Color m_color1, m_color2;
  GradientStops m_stops;
  WrapMode m_wrap = WrapModeTile;
};

// A gradient from a centre colour at the centre point out to colours on a closed boundary.
class PathGradientBrush : public Brush {
 public:
  explicit PathGradientBrush(const GraphicsPath* path);
  PathGradientBrush(const PointF* points, INT count, WrapMode wrapMode = WrapModeClamp);
  Status GetLastStatus() const { return m_status; }
  Color GetColor() const override { return m_center; }
  _cairo_pattern* Pattern() const override;
  Status SetCenterColor(const Color& color);
  // Colours of the boundary points in order; the last one given serves the rest.
  Status SetSurroundColors(const Color* colors, INT* count);
  Status SetCenterPoint(const PointF& point);
  PointF GetCenterPoint() const { return m_centerPoint; }
  // Positions run from the boundary (0) to the centre (1).
  Status SetInterpolationColors(const Color* colors, const REAL* positions, INT count);
  Status SetBlend(const REAL* factors, const REAL* positions, INT count);
  Status SetGammaCorrection(BOOL useGamma);
  Status SetWrapMode(WrapMode mode);

 private:
  void Init(const GraphicsPath* path);

  std::vector<PointF> m_boundary;  // the flattened outline
  std::vector<double> m_source;    // per flattened point: its place among the given points
  std::vector<Color> m_surround;   // per given point
  Color m_center{0xFFFFFFFF};
  PointF m_centerPoint;
  GradientStops m_stops;
  Status m_status = Ok;
};

// A picture repeated (or clamped) under a transform.
class TextureBrush : public Brush {
 public:
  TextureBrush(Image* image, WrapMode wrapMode = WrapModeTile);
  ~TextureBrush() override;
  TextureBrush(const TextureBrush&) = delete;
  TextureBrush& operator=(const TextureBrush&) = delete;
  Status GetLastStatus() const { return m_status; }
  Color GetColor() const override { return Color(0xFF000000); }
  _cairo_pattern* Pattern() const override;
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  Status RotateTransform(REAL angle, MatrixOrder order = MatrixOrderPrepend);
  Status TranslateTransform(REAL dx, REAL dy, MatrixOrder order = MatrixOrderPrepend);
  Status SetTransform(const Matrix* matrix);
  Status GetTransform(Matrix* matrix) const;

 private:
  _cairo_surface* m_tile = nullptr;  // the picture, flipped copies beside it for flip modes
  WrapMode m_wrap;
  Matrix m_transform;
  Status m_status = Ok;
};

enum LineJoin { LineJoinMiter = 0, LineJoinBevel = 1, LineJoinRound = 2, LineJoinMiterClipped = 3 };
enum PenAlignment { PenAlignmentCenter = 0, PenAlignmentInset = 1 };

// A stroke: the brush it paints with, its width, its joins and its own transform (applied to the
// pen's shape, not to the path).
class Pen {
 public:
  Pen(const Color& color, REAL width = 1.0f);
  Pen(const Brush* brush, REAL width = 1.0f);
  ~Pen();
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;
  Status GetLastStatus() const { return m_status; }
  REAL GetWidth() const { return m_width; }
  Status SetWidth(REAL width);
  Status SetMiterLimit(REAL limit);
  REAL GetMiterLimit() const { return m_miter; }
  Status SetLineJoin(LineJoin join);
  LineJoin GetLineJoin() const { return m_join; }
  Status SetAlignment(PenAlignment alignment);
  PenAlignment GetAlignment() const { return m_alignment; }
  Status ScaleTransform(REAL sx, REAL sy, MatrixOrder order = MatrixOrderPrepend);
  Status SetTransform(const Matrix* matrix);
  Status GetTransform(Matrix* matrix) const;
  // The brush's paint, taken when the pen was made (a new reference).
  _cairo_pattern* Pattern() const;

 private:
  _cairo_pattern* m_pattern = nullptr;
  REAL m_width;
  REAL m_miter = 10.0f;
  LineJoin m_join = LineJoinMiter;
  PenAlignment m_alignment = PenAlignmentCenter;
  Matrix m_transform;
  Status m_status = Ok;
};

// A font family among the installed ones, by name (letter case ignored); FontFamilyNotFound when
// no installed font has it. Its design metrics come from the face fontconfig matches.
class FontFamily {
 public:
  FontFamily() : m_status(FontFamilyNotFound) {}
  explicit FontFamily(const WCHAR* name);
  // fontconfig's "sans-serif".
  static const FontFamily* GenericSansSerif();
  FontFamily* Clone() const { return new FontFamily(*this); }
  Status GetLastStatus() const { return m_status; }
  BOOL IsAvailable() const { return m_status == Ok; }
  // The name (at most 31 characters); empty for a family that was not found.
  Status GetFamilyName(WCHAR name[32]) const;
  const std::string& Name() const { return m_name; }
  BOOL IsStyleAvailable(INT style) const;
  // In design units of the face matched for the style.
  UINT16 GetEmHeight(INT style) const;
  UINT16 GetLineSpacing(INT style) const;
  UINT16 GetCellAscent(INT style) const;
  UINT16 GetCellDescent(INT style) const;

 private:
  std::string m_name;
  Status m_status = Ok;
};

class Graphics;

// A font by family and size; sizes in points are taken at 96 dots an inch.
class Font {
 public:
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Status GetLastStatus() const { return m_status; }
  REAL GetSize() const { return m_size; }
  Unit GetUnit() const { return m_unit; }
  // The size in pixels.
  REAL PixelSize() const { return m_unit == UnitPoint ? m_size * 96.0f / 72.0f : m_size; }
  const std::string& Family() const { return m_family; }
  Status GetFamily(FontFamily* family) const;
  INT GetStyle() const { return m_style; }
  // The logical font of this font: the em in pixels as a negative height, weight, italic,
  // underline, strike-out and face name.
  Status GetLogFontW(const Graphics* graphics, LOGFONTW* logFont) const;

 private:
  std::string m_family;
  REAL m_size;
  INT m_style;
  Unit m_unit;
  Status m_status = Ok;
};

enum StringAlignment { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
enum StringFormatFlags {
  StringFormatFlagsDirectionRightToLeft = 0x0001,
  StringFormatFlagsDirectionVertical = 0x0002,
  StringFormatFlagsMeasureTrailingSpaces = 0x0800,
  StringFormatFlagsNoWrap = 0x1000,
};
enum StringTrimming {
  StringTrimmingNone = 0,
  StringTrimmingCharacter = 1,
  StringTrimmingWord = 2,
  StringTrimmingEllipsisCharacter = 3,
  StringTrimmingEllipsisWord = 4,
  StringTrimmingEllipsisPath = 5,
};

// How text is laid out in a rectangle: flags, alignment across (near, centre, far) and of the
// lines, tab stops and trimming.
class StringFormat {
 public:
  explicit StringFormat(INT flags = 0) : m_flags(flags) {}
  Status GetLastStatus() const { return Ok; }
  INT GetFormatFlags() const { return m_flags; }
  Status SetFormatFlags(INT flags) {
    m_flags = flags;
    return Ok;
  }
  StringAlignment GetAlignment() const { return m_align; }
  Status SetAlignment(StringAlignment align) {
    m_align = align;
    return Ok;
  }
  StringAlignment GetLineAlignment() const { return m_lineAlign; }
  Status SetLineAlignment(StringAlignment align) {
    m_lineAlign = align;
    return Ok;
  }
  StringTrimming GetTrimming() const { return m_trimming; }
  Status SetTrimming(StringTrimming trimming) {
    m_trimming = trimming;
    return Ok;
  }
  // Tab stops as distances, each from the one before (the first from the offset).
  Status SetTabStops(REAL firstTabOffset, INT count, const REAL* tabStops);
  INT GetTabStopCount() const { return static_cast<INT>(m_tabs.size()); }
  Status GetTabStops(INT count, REAL* firstTabOffset, REAL* tabStops) const;

 private:
  INT m_flags;
  StringAlignment m_align = StringAlignmentNear;
  StringAlignment m_lineAlign = StringAlignmentNear;
  StringTrimming m_trimming = StringTrimmingNone;
  REAL m_tabOffset = 0;
  std::vector<REAL> m_tabs;
};

enum SmoothingMode {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
  SmoothingModeAntiAlias8x8 = 5,
};
enum PixelOffsetMode {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};
enum TextRenderingHint {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};

// Draws on an image: fills, outlines and text, blended over what is there (source over), inside
// the clip. Pixels are drawn premultiplied, as cairo keeps them.
class Graphics {
 public:
  explicit Graphics(Image* image);
  static Graphics* FromImage(Image* image);
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;
  Status GetLastStatus() const { return m_status; }

  // Every pixel becomes the colour (no blending).
  Status Clear(const Color& color);
  Status FillRectangle(const Brush* brush, INT x, INT y, INT width, INT height);
  Status FillRectangle(const Brush* brush, const RectF& rect);
  Status FillPath(const Brush* brush, const GraphicsPath* path);
  Status DrawPath(const Pen* pen, const GraphicsPath* path);
  Status DrawRectangle(const Pen* pen, const RectF& rect);
  Status DrawRectangle(const Pen* pen, REAL x, REAL y, REAL width, REAL height) {
    return DrawRectangle(pen, RectF(x, y, width, height));
  }
  // The text's top-left corner at the origin; a negative length means up to the terminator.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  // The box the text would take when drawn at the origin (its logical extent: one line height per
  // line, the advance widths).
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, RectF* box) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* box) const;
  // The box the text takes laid out in the rectangle (wrapped at its width unless the format
  // forbids it; an empty width or height is open), placed by the format's alignments.
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const RectF& layoutRect,
                       const StringFormat* format, RectF* box, INT* codepointsFitted = nullptr,
                       INT* linesFilled = nullptr) const;

  Status SetSmoothingMode(SmoothingMode mode);
  SmoothingMode GetSmoothingMode() const { return m_smoothing; }
  Status SetPixelOffsetMode(PixelOffsetMode mode);
  PixelOffsetMode GetPixelOffsetMode() const { return m_pixelOffset; }
  Status SetTextRenderingHint(TextRenderingHint hint);
  TextRenderingHint GetTextRenderingHint() const { return m_textHint; }

  Status SetClip(const RectF& rect);
  Status SetClip(const GraphicsPath* path);
  Status SetClip(const Region* region);
  Status ResetClip();
  Status GetClip(Region* region) const;

 private:
  // Runs `draw` on a cairo context over the image's pixels with the graphics' smoothing, pixel
  // offset and clip, and keeps what it drew.
  Status Draw(const std::function<void(struct _cairo*)>& draw);
  void Stroke(struct _cairo* cr, const Pen* pen, const GraphicsPath* path) const;
  void OffsetShapes(struct _cairo* cr) const;

  Image* m_image;
  Status m_status = Ok;
  SmoothingMode m_smoothing = SmoothingModeDefault;
  PixelOffsetMode m_pixelOffset = PixelOffsetModeDefault;
  TextRenderingHint m_textHint = TextRenderingHintSystemDefault;
  Region m_clip;
};

}  // namespace Gdiplus
