// The image part of GDI+: start-up, bitmaps decoded from files (every frame of an animated
// picture, with its delay), frame selection and lock bits in 32-bit ARGB; bitmaps over memory and
// the drawing of filled rectangles and text on them (Graphics, over cairo and pango).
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
  Image() = default;
  // The pixels of the active frame (32-bit ARGB, top row first) and their row step; null when
  // there are none.
  virtual BYTE* Bits(INT* stride);
  Status m_status = Ok;
  UINT m_width = 0, m_height = 0;
  bool m_animated = false;
  UINT m_active = 0;
  std::vector<detail::DecodedFrame> m_frames;
};

class Bitmap : public Image {
 public:
  // Decodes the file; the object is returned also when that fails, with GetLastStatus telling why.
  static Bitmap* FromFile(const WCHAR* filename, BOOL useEmbeddedColorManagement = FALSE);
  // A transparent bitmap of its own memory.
  Bitmap(INT width, INT height, PixelFormat format = PixelFormat32bppARGB);
  // A bitmap over the caller's memory (top row first, `stride` bytes a row), which must outlive it.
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

class Brush {
 public:
  virtual ~Brush() = default;
  virtual Color GetColor() const = 0;
};

class SolidBrush : public Brush {
 public:
  explicit SolidBrush(const Color& color) : m_color(color) {}
  Color GetColor() const override { return m_color; }
  Status SetColor(const Color& color) {
    m_color = color;
    return Ok;
  }

 private:
  Color m_color;
};

enum FontStyle { FontStyleRegular = 0, FontStyleBold = 1, FontStyleItalic = 2 };
enum Unit { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };

// A font family by name (letter case ignored); FontFamilyNotFound when no installed font has it.
class FontFamily {
 public:
  explicit FontFamily(const WCHAR* name);
  Status GetLastStatus() const { return m_status; }

 private:
  Status m_status = Ok;
};

// A font by family name and size; sizes in points are taken at 96 dots an inch.
class Font {
 public:
  Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
  Status GetLastStatus() const { return m_status; }
  REAL GetSize() const { return m_size; }
  // The size in pixels.
  REAL PixelSize() const { return m_unit == UnitPoint ? m_size * 96.0f / 72.0f : m_size; }
  const std::string& Family() const { return m_family; }
  INT GetStyle() const { return m_style; }

 private:
  std::string m_family;
  REAL m_size;
  INT m_style;
  Unit m_unit;
  Status m_status = Ok;
};

class StringFormat {
 public:
  StringFormat() = default;
};

// Draws on an image: fills and text, antialiased, blended over what is there (source over).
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
  // The text's top-left corner at the origin; a negative length means up to the terminator.
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin, const Brush* brush);
  Status DrawString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                    const StringFormat* format, const Brush* brush);
  // The box the text would take when drawn at the origin (its logical extent: one line height per
  // line, the advance widths).
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin, RectF* box) const;
  Status MeasureString(const WCHAR* text, INT length, const Font* font, const PointF& origin,
                       const StringFormat* format, RectF* box) const;

 private:
  // Runs `draw` on a cairo context over the image's pixels and keeps what it drew.
  Status Draw(const std::function<void(struct _cairo*)>& draw);

  Image* m_image;
  Status m_status = Ok;
};

}  // namespace Gdiplus
