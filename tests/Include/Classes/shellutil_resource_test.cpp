// The checks of the built-in bitmap blocks: a complete bitmap loads, short blocks and pixels that
// pass the file's end fail without a buffer.
#include <cstring>
#include <vector>

#include "Base/VxCustomResource.h"
#include "support/Support.h"

namespace {

// A 4x2 32-bit bitmap file whose pixels are 0, 1, 2, ...
std::vector<BYTE> Bitmap() {
  // 4 pixels by 2 rows at 4 bytes each give 32 bytes of pixels. A row is 16 bytes, already a
  // multiple of four, so no padding is added. With 14 bytes of file header and 40 of info header
  // the pixels start at 54 and the file is 86 bytes long; the failing cases below are built around
  // these numbers.
  const DWORD image = 4 * 2 * 4;
  std::vector<BYTE> file(54 + image);
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfSize = static_cast<DWORD>(file.size());
  fh.bfOffBits = 54;
  BITMAPINFOHEADER ih{};
  ih.biSize = 40;
  ih.biWidth = 4;
  ih.biHeight = 2;
  ih.biPlanes = 1;
  ih.biBitCount = 32;
  std::memcpy(file.data(), &fh, sizeof(fh));
  // The info header starts at offset 14, which is not aligned for its 32-bit fields, so it is
  // copied in as bytes rather than written through a cast pointer.
  std::memcpy(file.data() + 14, &ih, sizeof(ih));
  for (DWORD i = 0; i < image; ++i) file[54 + i] = static_cast<BYTE>(i);
  return file;
}

// Writes in the machine's little-endian order at any offset, aligned or not. The caller keeps at +
// 4 within the vector, because nothing is checked here.
void Put32(std::vector<BYTE>& file, size_t at, DWORD value) { std::memcpy(file.data() + at, &value, 4); }

TEST(ShellCustomBitmap, ChecksOfTheBlock) {
  std::vector<BYTE> file = Bitmap();
  BITMAPINFOHEADER header;
  LPVOID pixels = nullptr;
  ASSERT_HR(S_OK, CustomBitmapFromBlock(file.data(), static_cast<DWORD>(file.size()), &header, &pixels));
  ASSERT_NE(pixels, nullptr);
  // The bitmap leaves biSizeImage at zero, so the 32 has to be worked out by the call.
  EXPECT_EQ(header.biSizeImage, 32u);
  EXPECT_EQ(std::memcmp(pixels, file.data() + 54, 32), 0);
  // A buffer from a successful load belongs to the caller and goes back through CoTaskMemFree.
  CoTaskMemFree(pixels);

  struct Case {
    const char* what;
    size_t at;  // where to write, or SIZE_MAX to cut the block
    DWORD value;
    // Read only in rows whose at is SIZE_MAX; the other rows pass the full 86 bytes.
    DWORD size;
  } cases[] = {
      {"53 bytes", SIZE_MAX, 0, 53},
      {"not BM", 0, 0x4D43, 0},
      {"offset inside the headers", 10, 53, 0},
      {"offset at the file size", 10, 86, 0},
      {"short info header", 14, 39, 0},
      {"pixels past the file size", 2, 85, 0},
      {"pixels past the block", SIZE_MAX, 0, 85},
      {"offset wrapping the sum", 10, 0xFFFFFFF0u, 0},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> bad = Bitmap();
    DWORD size = static_cast<DWORD>(bad.size());
    // The row at offset 0 changes one byte, 'B' to 'C', and does not use its value; a four-byte
    // write there would also overwrite the low half of bfSize.
    if (c.at == SIZE_MAX)
      size = c.size;
    else if (c.at == 0)
      bad[0] = 'C';
    else
      Put32(bad, c.at, c.value);
    // In 32 bits 0xFFFFFFF0 + 32 wraps round to 16, which looks like a small end position. The
    // declared file size is raised to the maximum so that the offset still lies below it and the
    // row depends on the sum.
    if (c.at == 10 && c.value == 0xFFFFFFF0u) Put32(bad, 2, 0xFFFFFFFFu);
    // A non-null start value proves that the failing call itself writes the null.
    pixels = reinterpret_cast<LPVOID>(1);
    EXPECT_HR(E_FAIL, CustomBitmapFromBlock(bad.data(), size, &header, &pixels)) << c.what;
    EXPECT_EQ(pixels, nullptr) << c.what;
  }
}

TEST(ShellCustomBitmap, ResourceArguments) {
  BITMAPINFOHEADER header;
  LPVOID pixels = nullptr;
  EXPECT_HR(E_INVALIDARG, ResourceLoadCustom(nullptr, 101, nullptr, &pixels));
  EXPECT_HR(E_POINTER, ResourceLoadCustom(nullptr, 101, &header, nullptr));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), ResourceLoadCustom(nullptr, 101, &header, &pixels));
  EXPECT_EQ(pixels, nullptr);
}

TEST(ShellCustomBitmap, ModuleTableServesItsBlocks) {
  const std::vector<BYTE> file = Bitmap();
  std::vector<BYTE> broken = file;
  broken[0] = 'X';
  const CustomResourceBlock table[] = {{101, file.data(), static_cast<DWORD>(file.size())},
                                       {102, broken.data(), static_cast<DWORD>(broken.size())}};
  // Its address serves as a handle that no other object in the process shares.
  static char anchor;
  const HMODULE module = reinterpret_cast<HMODULE>(&anchor);  // any handle names one table
  CustomResourceTableSet(module, table, 2);
  BITMAPINFOHEADER header;
  LPVOID pixels = nullptr;
  ASSERT_HR(S_OK, ResourceLoadCustom(module, 101, &header, &pixels));
  EXPECT_EQ(header.biWidth, 4);
  EXPECT_EQ(std::memcmp(pixels, file.data() + 54, 32), 0);
  CoTaskMemFree(pixels);
  EXPECT_HR(E_FAIL, ResourceLoadCustom(module, 102, &header, &pixels));
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), ResourceLoadCustom(module, 103, &header, &pixels));
  // The table and its blocks are locals of this test, so the entry is taken out before they go.
  // The module then answers as one that never had a table.
  CustomResourceTableSet(module, nullptr, 0);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND), ResourceLoadCustom(module, 101, &header, &pixels));
  EXPECT_EQ(pixels, nullptr);
}

}  // namespace
