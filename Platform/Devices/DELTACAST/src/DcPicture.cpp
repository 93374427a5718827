/*
 * Fills a slot buffer with a UYVY picture. PictureFill sizes the buffer first, then draws bars or
 * reads a raw file, depending on whether a path is given. That order matters, because both helpers
 * write into the existing bytes and RawSlot takes the buffer size as the size of one frame in the
 * file.
 */
#include "DcPicture.h"

#include <algorithm>
#include <fstream>

namespace DcKit::Sim {
namespace {

// Eight 75% bars as U, Y, V, Y: white, yellow, cyan, green, magenta, red, blue, black.
constexpr BYTE kBars[8][4] = {{128, 180, 128, 180}, {44, 168, 136, 168}, {147, 145, 44, 145}, {63, 133, 52, 133},
                              {193, 63, 204, 63},   {109, 51, 212, 51},  {212, 28, 120, 28},  {128, 16, 128, 16}};

void Bars(const Standard& standard, std::vector<BYTE>& slot) {
  const size_t rowBytes = static_cast<size_t>(standard.width) * 2;
  // Each step writes one pixel pair of 4 bytes. At width 1920 there are 960 pairs, so a bar spans
  // 120 of them and the last pair, 959, falls in bar 7.
  for (int x = 0; x < standard.width / 2; ++x) std::copy_n(kBars[x * 16 / standard.width], 4, slot.data() + x * 4);
  for (int y = 1; y < standard.height; ++y) std::copy_n(slot.data(), rowBytes, slot.data() + y * rowBytes);
}

void RawSlot(const std::string& path, long long frame, std::vector<BYTE>& slot) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  const long long size = file ? static_cast<long long>(file.tellg()) : 0;
  // The file is opened at its end, so tellg gives its size. The minimum of 1 keeps the modulo
  // below from dividing by zero when the file is shorter than a slot; the rest of the slot then
  // stays zero.
  const long long slots = std::max<long long>(1, size / static_cast<long long>(slot.size()));
  std::fill(slot.begin(), slot.end(), 0);
  if (size <= 0) return;
  file.seekg((frame % slots) * static_cast<long long>(slot.size()));
  file.read(reinterpret_cast<char*>(slot.data()), static_cast<std::streamsize>(slot.size()));
}

}  // namespace

void PictureFill(const Standard& standard, const std::string& raw, long long frame, std::vector<BYTE>& slot) {
  slot.resize(standard.SlotBytes());
  if (raw.empty())
    Bars(standard, slot);
  else
    RawSlot(raw, frame, slot);
}

}  // namespace DcKit::Sim
