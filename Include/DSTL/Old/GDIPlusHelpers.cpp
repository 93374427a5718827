#include "DSTL/Old/GDIPlusHelpers.h"

#include <string_view>
#include <vector>

namespace GDIHelper {

int GetEncoderClsid(const WCHAR* mimeType, CLSID* clsid) {
  if (!mimeType || !clsid) return -1;
  UINT count = 0, size = 0;
  if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0) return -1;
  std::vector<Gdiplus::ImageCodecInfo> encoders(size / sizeof(Gdiplus::ImageCodecInfo) + 1);
  if (Gdiplus::GetImageEncoders(count, size, encoders.data()) != Gdiplus::Ok) return -1;
  for (UINT i = 0; i < count; ++i) {
    if (!encoders[i].MimeType || std::u16string_view(encoders[i].MimeType) != mimeType) continue;
    *clsid = encoders[i].Clsid;
    return static_cast<int>(i);
  }
  return -1;
}

}  // namespace GDIHelper
