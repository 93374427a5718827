// Helpers of the build-time picture generators (ColorBarsGen, MaskGen): a bottom-up Windows bitmap
// file of 24 or 32 bits, the file written, and the assembler text that embeds the pictures as a
// module's CUSTOM resource blocks.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace resource_gen {

// A bitmap file of `width` x `height` pixels of `bits` (24 or 32); `fillRow(y, row)` writes the
// pixels of row `y` counted from the top, blue first.
inline std::vector<uint8_t> BitmapFile(int width, int height, int bits,
                                       const std::function<void(int y, uint8_t* row)>& fillRow) {
  const uint32_t stride = (uint32_t(width) * uint32_t(bits / 8) + 3) & ~3u;
  const uint32_t image = stride * uint32_t(height);
  std::vector<uint8_t> out(54 + image, 0);
  auto put16 = [&](size_t at, uint32_t v) { out[at] = uint8_t(v), out[at + 1] = uint8_t(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
  out[0] = 'B', out[1] = 'M';
  put32(2, uint32_t(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));  // positive: bottom-up
  put16(26, 1);
  put16(28, uint32_t(bits));
  put32(34, image);
  put32(38, 2835), put32(42, 2835);
  for (int y = 0; y < height; ++y) fillRow(y, out.data() + 54 + size_t(height - 1 - y) * stride);
  return out;
}

inline bool FileWrite(const std::string& path, const std::vector<uint8_t>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(f);
}

// The assembler lines that put `file` into read-only data as `sym` with `sym`_size.
inline std::string IncbinBlock(const std::string& sym, const std::string& file) {
  return "  .section .rodata." + sym + ",\"a\"\n  .balign 16\n  .globl " + sym + "\n  .hidden " + sym + "\n" + sym +
         ":\n  .incbin \"" + file + "\"\n" + sym + "_end:\n  .globl " + sym + "_size\n  .hidden " + sym +
         "_size\n  .balign 4\n" + sym + "_size:\n  .long " + sym + "_end - " + sym + "\n";
}

// The closing line of such an assembler file (no executable stack).
inline const char* kIncbinTail = "  .section .note.GNU-stack,\"\",@progbits\n";

}  // namespace resource_gen
