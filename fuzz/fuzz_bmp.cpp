// BMP files through BmpFileRead, and the same bytes as a DIB header through the header check and
// the size calls of every layout.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/VxBmpFile.h"
#include "Base/VxDib.h"
#include "win/utf.h"

namespace {

// The file the input is written to, removed at exit (the name lives in plain storage, which exit
// handlers can still read).
char g_path[64];

const std::u16string& FilePath() {
  static const std::u16string path = [] {
    std::snprintf(g_path, sizeof g_path, "/tmp/corvane-fuzz-bmp-%d.bmp", static_cast<int>(getpid()));
    std::atexit([] { unlink(g_path); });
    return corvane::win::ToUtf16(g_path);
  }();
  return path;
}

void ReadAsFile(const uint8_t* data, size_t size) {
  const std::u16string& path = FilePath();
  FILE* f = std::fopen(g_path, "wb");
  if (!f) return;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  BITMAPINFOHEADER header;
  LPVOID pixels = nullptr;
  if (SUCCEEDED(BmpFileRead(path.c_str(), &header, &pixels))) {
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
