#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "Base/VxBmpFile.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

struct Bmp {
  int32_t width = 2, height = 2;
  uint16_t bits = 24;
  uint32_t compression = 0;   // BI_RGB
  uint32_t pixelBytes = 0;    // pixel bytes written when the layout is not plain RGB
  uint32_t offBits = 54;
  uint32_t clrUsed = 0;
  int64_t fileSize = -1;      // bfSize; -1: the real size
  int32_t sizeImage = -1;     // biSizeImage written; -1: the real size
  uint16_t type = 0x4D42;
  int dropPixelBytes = 0;     // bytes cut from the end of the file
  bool headersOnly = false;   // the file ends after the headers
};

uint32_t ImageBytes(const Bmp& bmp) {
  if (bmp.compression != 0) return bmp.pixelBytes;
  const uint32_t row = (static_cast<uint32_t>(bmp.width) * bmp.bits / 8 + 3) & ~3u;
  return row * static_cast<uint32_t>(bmp.height < 0 ? -bmp.height : bmp.height);
}

// The file bytes: headers, (offBits - 54) filler bytes 0xEE, then pixels counting up from 1.
std::vector<uint8_t> BmpBytes(const Bmp& bmp, std::vector<uint8_t>* pixels) {
  const uint32_t image = ImageBytes(bmp);
  std::vector<uint8_t> b;
  Put16(b, bmp.type);
  Put32(b, bmp.fileSize >= 0 ? static_cast<uint32_t>(bmp.fileSize) : bmp.offBits + image);
  Put16(b, 0);
  Put16(b, 0);
  Put32(b, bmp.offBits);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(bmp.width));
  Put32(b, static_cast<uint32_t>(bmp.height));
  Put16(b, 1);
  Put16(b, bmp.bits);
  Put32(b, bmp.compression);
  Put32(b, bmp.sizeImage >= 0 ? static_cast<uint32_t>(bmp.sizeImage) : image);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, bmp.clrUsed);
  Put32(b, 0);
  pixels->clear();
  if (bmp.headersOnly) return b;
  while (b.size() < bmp.offBits && b.size() < 4096) b.push_back(0xEE);
  for (uint32_t i = 0; i < image; ++i) pixels->push_back(static_cast<uint8_t>(i + 1));
  b.insert(b.end(), pixels->begin(), pixels->end());
  b.resize(b.size() - bmp.dropPixelBytes);
  return b;
}

class BmpFileReadTest : public ::testing::Test {
 protected:
  std::u16string Write(const Bmp& bmp, std::vector<uint8_t>* pixels) {
    const auto path = dir_ / ("p" + std::to_string(count_++) + ".bmp");
    const auto bytes = BmpBytes(bmp, pixels);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return corvane::win::ToUtf16(path.string());
  }
  std::filesystem::path dir_ = corvane::test::MakeTempDir("bmp");
  int count_ = 0;
};

TEST_F(BmpFileReadTest, ReadsHeaderAndPixelsAtTheirOffset) {
  struct Case {
    const char* what;
    Bmp bmp;
  } cases[] = {
      {"24-bit, pixels right after the headers", {.width = 3, .height = 2, .bits = 24}},
      {"32-bit, top-down", {.width = 2, .height = -3, .bits = 32}},
      {"24-bit, pixels after 10 more bytes", {.width = 2, .height = 2, .bits = 24, .offBits = 64}},
      {"wrong biSizeImage is corrected", {.width = 4, .height = 1, .bits = 32, .sizeImage = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> expected;
    const std::u16string name = Write(c.bmp, &expected);
    BITMAPINFOHEADER header;
    std::memset(&header, 0x5A, sizeof(header));
    LPVOID pixels = reinterpret_cast<LPVOID>(1);
    ASSERT_HR(S_OK, BmpFileRead(name.c_str(), &header, &pixels));
    EXPECT_EQ(header.biWidth, c.bmp.width);
    EXPECT_EQ(header.biHeight, c.bmp.height);
    EXPECT_EQ(header.biBitCount, c.bmp.bits);
    ASSERT_EQ(header.biSizeImage, expected.size());
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(0, std::memcmp(pixels, expected.data(), expected.size()));
    CoTaskMemFree(pixels);
  }
}

TEST_F(BmpFileReadTest, RefusesFilesThatAreNotSuchPictures) {
  struct Case {
    const char* what;
    Bmp bmp;
  } cases[] = {
      {"palette", {.bits = 24, .clrUsed = 2}},
      {"8-bit", {.width = 4, .bits = 8}},
      {"not BM", {.type = 0x4142}},
      {"offset below the headers", {.offBits = 40}},
      {"offset not below the file size", {.offBits = 54, .fileSize = 54}},
      {"file size short of the pixels", {.width = 2, .height = 2, .fileSize = 60}},
      {"pixels cut short", {.dropPixelBytes = 1}},
      // A 32-bit sum of offset and picture size wraps to 0x20, far below bfSize; summed in 64 bits the
      // picture cannot lie within the file.
      {"sizes overflow 32 bits", {.width = 4, .height = 4, .bits = 24, .offBits = 0xFFFFFFF0u,
                                  .fileSize = 0xFFFFFFFFu}},
      // A FourCC layout sized by its own depth (YUY2: 4 bytes for 2 x 1) but declared with 32 bits
      // would be copied as 8 bytes of BGRA: 58 bytes that overflowed the reader's callers.
      {"YUY2 declared with 32 bits", {.width = 2, .height = 1, .bits = 32, .compression = 0x32595559,
                                      .pixelBytes = 4}},
      {"NV12 declared with 32 bits", {.width = 2, .height = 2, .bits = 32, .compression = 0x3231564E,
                                      .pixelBytes = 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> ignored;
    const std::u16string name = Write(c.bmp, &ignored);
    BITMAPINFOHEADER header;
    std::memset(&header, 0x5A, sizeof(header));
    LPVOID pixels = reinterpret_cast<LPVOID>(1);
    EXPECT_HR(E_FAIL, BmpFileRead(name.c_str(), &header, &pixels));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(header.biSize, 0u);
  }
}

// Reads the file with the address space limited to what the process uses plus 512 MiB, and exits
// with 0 when the read fails plainly (E_FAIL).
[[noreturn]] void ReadWithLittleAddressSpace(const std::u16string& name) {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (512u << 20);
  const rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
  BITMAPINFOHEADER header{};
  LPVOID pixels = nullptr;
  _exit(BmpFileRead(name.c_str(), &header, &pixels) == E_FAIL ? 0 : 1);
}

// A 54-byte file declaring a 2 GiB picture is refused on its real length, before any buffer for the
// pixels exists: run where the address space cannot hold such a buffer, the call still fails plainly
// (not for want of memory).
TEST_F(BmpFileReadTest, AHeaderDeclaringMorePixelsThanTheFileHoldsAllocatesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer reserves more address space than the limit this test sets";
#else
  std::vector<uint8_t> ignored;
  const std::u16string name =
      Write({.width = 16384, .height = -32768, .bits = 32, .fileSize = 0xFFFFFFFFu, .headersOnly = true}, &ignored);
  EXPECT_EXIT(ReadWithLittleAddressSpace(name), ::testing::ExitedWithCode(0), "");
#endif
}

TEST_F(BmpFileReadTest, ArgumentAndSystemErrors) {
  BITMAPINFOHEADER header{};
  LPVOID pixels = nullptr;
  std::vector<uint8_t> ignored;
  const std::u16string name = Write(Bmp{}, &ignored);
  EXPECT_HR(E_INVALIDARG, BmpFileRead(nullptr, &header, &pixels));
  EXPECT_HR(E_INVALIDARG, BmpFileRead(name.c_str(), nullptr, &pixels));
  EXPECT_HR(E_POINTER, BmpFileRead(name.c_str(), &header, nullptr));
  const std::u16string missing = corvane::win::ToUtf16((dir_ / "missing.bmp").string());
  EXPECT_HR(static_cast<HRESULT>(0x80070002), BmpFileRead(missing.c_str(), &header, &pixels));
  EXPECT_EQ(pixels, nullptr);
}

}  // namespace
