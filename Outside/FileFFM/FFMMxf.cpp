// MXF header metadata: the timeline tracks' origin.
#include "FFMMxf.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

namespace corvane::fileffm {
namespace {

constexpr uint8_t kPrefix[4] = {0x06, 0x0E, 0x2B, 0x34};
// A timeline track set (local set, any version byte): 06 0E 2B 34 02 53 01 xx 0D 01 01 01 01 01 3B 00.
constexpr uint8_t kTimelineTrack[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x53, 0x01, 0x00,
                                        0x0D, 0x01, 0x01, 0x01, 0x01, 0x01, 0x3B, 0x00};
constexpr uint16_t kTagEditRate = 0x4B01, kTagOrigin = 0x4B02;
constexpr size_t kHeaderBytes = 4 << 20;  // header metadata is read from the first 4 MB at most

bool IsTimelineTrack(const uint8_t* key) {
  for (int i = 0; i < 16; ++i)
    if (i != 7 && key[i] != kTimelineTrack[i]) return false;
  return true;
}

// An essence element (a generic container item): the header metadata is behind.
bool IsEssence(const uint8_t* key) { return key[4] == 0x01 && key[5] == 0x02 && key[12] == 0x0D && key[13] == 0x01; }

uint64_t BigEndian(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The BER length at `p` (bytes of it in `used`); false when it runs past `end`.
bool BerLength(const uint8_t* p, const uint8_t* end, uint64_t* length, size_t* used) {
  if (p >= end) return false;
  if (*p < 0x80) {
    *length = *p;
    *used = 1;
    return true;
  }
  const size_t n = *p & 0x7F;
  if (n == 0 || n > 8 || p + 1 + n > end) return false;
  *length = BigEndian(p + 1, n);
  *used = 1 + n;
  return true;
}

// Origin and edit rate of one track set's local tags.
double TrackOrigin(const uint8_t* p, size_t size, double frameRate) {
  int64_t origin = 0;
  double rate = 0;
  for (size_t at = 0; at + 4 <= size;) {
    const auto tag = static_cast<uint16_t>(BigEndian(p + at, 2));
    const auto length = static_cast<size_t>(BigEndian(p + at + 2, 2));
    const uint8_t* value = p + at + 4;
    if (at + 4 + length > size) break;
    if (tag == kTagOrigin && length == 8) origin = static_cast<int64_t>(BigEndian(value, 8));
    if (tag == kTagEditRate && length == 8) {
      const auto num = static_cast<int32_t>(BigEndian(value, 4));
      const auto den = static_cast<int32_t>(BigEndian(value + 4, 4));
      if (num > 0 && den > 0) rate = static_cast<double>(num) / den;
    }
    at += 4 + length;
  }
  if (origin <= 0 || rate <= 0) return 0.0;
  if (frameRate > 0 && std::fabs(rate - frameRate) > 0.01) return 0.0;
  return static_cast<double>(origin) / rate;
}

}  // namespace

double MxfTrackOrigin(const uint8_t* data, size_t size, double frameRate) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  // The header partition may follow a run-in: start at the first key.
  while (p + 16 <= end && std::memcmp(p, kPrefix, 4) != 0) ++p;
  double best = 0.0;
  while (p + 17 <= end) {
    if (std::memcmp(p, kPrefix, 4) != 0 || IsEssence(p)) break;
    uint64_t length = 0;
    size_t used = 0;
    if (!BerLength(p + 16, end, &length, &used)) break;
    const uint8_t* value = p + 16 + used;
    if (length > static_cast<uint64_t>(end - value)) break;
    if (IsTimelineTrack(p)) best = std::max(best, TrackOrigin(value, static_cast<size_t>(length), frameRate));
    p = value + length;
  }
  return best;
}

double MxfTrackOriginOfFile(const std::string& path, double frameRate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 0.0;
  std::vector<uint8_t> bytes(kHeaderBytes);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return MxfTrackOrigin(bytes.data(), bytes.size(), frameRate);
}

}  // namespace corvane::fileffm
