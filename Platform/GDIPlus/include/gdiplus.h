// The image part of GDI+: start-up, bitmaps decoded from files (every frame of an animated
// picture, with its delay), frame selection and lock bits in 32-bit ARGB.
#pragma once
#include <memory>
#include <vector>

#include "com/guid.h"
#include "win/base.h"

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
  UINT GetPropertyItemSize(PROPID id) const;
  Status GetPropertyItem(PROPID id, UINT size, PropertyItem* item) const;

 protected:
  Image() = default;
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
  Status LockBits(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
  Status UnlockBits(BitmapData* data);

 private:
  Bitmap() = default;
  bool m_locked = false;
};

}  // namespace Gdiplus
