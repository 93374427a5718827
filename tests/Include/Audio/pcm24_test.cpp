// 24-bit packing of 32-bit samples: the top three bytes, in place, and back with a zero low byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Audio/Pcm24.h"

namespace {

TEST(Pcm24, PacksTopBytesInPlaceAndBack) {
  struct Case {
    int32_t sample;
    uint8_t packed[3];
    int32_t back;
  };
  const Case cases[] = {
      {0x12345678, {0x56, 0x34, 0x12}, 0x12345600},
      {-1, {0xFF, 0xFF, 0xFF}, -256},
      {INT32_MIN, {0x00, 0x00, 0x80}, INT32_MIN},
      {0x000000FF, {0x00, 0x00, 0x00}, 0},
  };
  std::vector<int32_t> samples;
  for (const Case& c : cases) samples.push_back(c.sample);
  std::vector<uint8_t> bytes(samples.size() * 4);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  Pack24(bytes.data(), samples.size(), bytes.data());  // over its own input
  for (size_t i = 0; i < samples.size(); ++i)
    EXPECT_EQ(std::vector<uint8_t>(&bytes[3 * i], &bytes[3 * i + 3]),
              std::vector<uint8_t>(cases[i].packed, cases[i].packed + 3))
        << i;

  std::vector<int32_t> back(samples.size());
  Unpack24(bytes.data(), samples.size(), reinterpret_cast<uint8_t*>(back.data()));
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(back[i], cases[i].back) << i;
}

}  // namespace
