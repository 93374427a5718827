// BMP files through BmpFileRead, and the same bytes as a DIB header through the header check and
// the size calls of every layout.
#include <cstdint>
#include <cstring>

#include "Base/VxBmpFile.h"
#include "Base/VxDib.h"
#include "InputFile.h"

namespace {

void ReadAsFile(const uint8_t* data, size_t size) {
  static FuzzInputFile input;
  if (!input.Write(data, size)) return;
  BITMAPINFOHEADER header;
  LPVOID pixels = nullptr;
  if (SUCCEEDED(BmpFileRead(input.WidePath().c_str(), &header, &pixels))) {
    // The whole picture must be readable.
    volatile BYTE sum = 0;
    for (DWORD i = 0; i < header.biSizeImage; i += 4096) sum += static_cast<BYTE*>(pixels)[i];
    if (header.biSizeImage) sum += static_cast<BYTE*>(pixels)[header.biSizeImage - 1];
    CoTaskMemFree(pixels);
  }
}

void CheckAsHeader(const uint8_t* data, size_t size) {
  if (size < sizeof(BITMAPINFOHEADER)) return;
  BITMAPINFOHEADER header;
  std::memcpy(&header, data, sizeof(header));
  DibHeaderCheck(&header);
  for (int i = 0; i < kDibFormatRows; ++i) {
    const VX_DIB_FORMAT* row = &DibFormatTable()[i];
    DibRowBytes(row, header.biWidth);
    DibImageSize(row, header.biWidth, header.biHeight);
    DWORD bytes = 0;
    DibImageSizeGet(row->subtype.Data1, header.biWidth, header.biHeight, &bytes);
    BITMAPINFOHEADER made;
    DibHeaderInit(row->subtype.Data1, header.biWidth, header.biHeight, &made);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  ReadAsFile(data, size);
  CheckAsHeader(data, size);
  return 0;
}
