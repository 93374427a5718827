#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Video/Line21.h"
#include "support/Support.h"

namespace {

using Line = std::vector<BYTE>;

Line Encoded(BYTE b1, BYTE b2) {
  Line line(CLine21Encoder::kLineBytes);
  CLine21Encoder().Encode(b1, b2, line.data());
  return line;
}

// The line's pixels moved by `shift` (later when positive), black coming in.
Line Shifted(const Line& line, int shift) {
  Line out(line.size());
  for (int p = 0; p < CLine21Encoder::kPixels; ++p) {
    const int from = p - shift;
    out[p * 2] = 128;
    out[p * 2 + 1] = (from >= 0 && from < CLine21Encoder::kPixels) ? line[from * 2 + 1] : 16;
  }
  return out;
}

TEST(Line21, EncodedBytesDecodeBack) {
  CLine21Encoder encoder;
  EXPECT_EQ(1440, encoder.LineSize());
  // 0x14 has two bits set and 0x2C three, so bytes of either parity must come back as they are.
  for (const auto& [b1, b2] : std::vector<std::pair<BYTE, BYTE>>{{0x14, 0x2C}, {0x00, 0xFF}, {0xFF, 0x00}, {0xA5, 0x5A}}) {
    Line line(1440);
    encoder.Encode(b1, b2, line.data());
    BYTE got1 = 0, got2 = 0;
    ASSERT_TRUE(Line21DecodeUYVY(line.data(), &got1, &got2)) << int(b1) << "," << int(b2);
    EXPECT_EQ(b1, got1);
    EXPECT_EQ(b2, got2);
    for (int p = 0; p < 720; ++p) ASSERT_EQ(128, line[p * 2]) << "chroma of pixel " << p;
  }
}

TEST(Line21, WaveformLayout) {
  const Line line = Encoded(0x14, 0x2C);
  const auto L = [&](int p) { return line[p * 2 + 1]; };
  // a = 20: the pixel before the first run-in sample of 71 or more; c = 162; data at 291.
  EXPECT_LT(L(20), 71);
  // The threshold 71 is halfway between the low level 16 and the high level 126.
  EXPECT_GE(L(21), 71);
  EXPECT_LT(L(182), 71);
  EXPECT_GE(L(183), 71);
  EXPECT_EQ(126, L(264));  // third start bit
  // 0x14: bits 2 and 4 set; each bit's level starts at 279 + 27k.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(((0x14 >> k) & 1) ? 126 : 16, L(279 + 27 * k + 12)) << "bit " << k;
  // The second byte follows without a gap: 279 + 8 x 27 = 495, and its last bit ends at 711, where
  // black must begin. Sampling 12 pixels in reads near the middle of a 27-pixel bit.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(((0x2C >> k) & 1) ? 126 : 16, L(495 + 27 * k + 12)) << "bit " << k;
  EXPECT_EQ(36, L(303 + 27));   // the transition 1 -> 0 after bit 2 of 0x14 (pixels 357..359)
  for (int p = 711; p < 720; ++p) EXPECT_EQ(16, L(p));
}

TEST(Line21, FindsTheWaveformOnlyWithinItsWindow) {
  const Line line = Encoded(0x14, 0x2C);
  const struct {
    int shift;
    bool found;
  } cases[] = {{9, true}, {-10, true}, {10, false}, {-11, false}, {0, true}};
  // Unshifted, luma first reaches 71 at pixel 21, so the search must accept that edge at pixels 11
  // and 30 and refuse it at 10 and 31. A miss sets both outputs to 0xFF.
  for (const auto& c : cases) {
    BYTE b1 = 0, b2 = 0;
    EXPECT_EQ(c.found, Line21DecodeUYVY(Shifted(line, c.shift).data(), &b1, &b2)) << "shift " << c.shift;
    EXPECT_EQ(c.found ? 0x14 : 0xFF, b1) << "shift " << c.shift;
    EXPECT_EQ(c.found ? 0x2C : 0xFF, b2) << "shift " << c.shift;
  }
  Line black(1440);
  for (int p = 0; p < 720; ++p) black[p * 2] = 128, black[p * 2 + 1] = 16;
  BYTE b1 = 0, b2 = 0;
  EXPECT_FALSE(Line21DecodeUYVY(black.data(), &b1, &b2));
  EXPECT_EQ(0xFF, b1);
  EXPECT_EQ(0xFF, b2);
  EXPECT_FALSE(Line21DecodeUYVY(black.data(), nullptr, nullptr));
}

TEST(Line21, LumaLinesAreSearchedEightPixelsEarlier) {
  // A luma line captured 8 pixels later than the UYVY picture (its first edge at 12).
  const Line line = Encoded(0x61, 0x62);
  Line luma(720, 16);
  for (int p = 8; p < 720; ++p) luma[p - 8] = line[p * 2 + 1];
  BYTE b1 = 0, b2 = 0;
  ASSERT_TRUE(Line21DecodeY8(luma.data(), &b1, &b2));
  EXPECT_EQ(0x61, b1);
  EXPECT_EQ(0x62, b2);
}

TEST(Line21, TenBitWordsRoundTrip) {
  Line bytes(1440);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(i * 7 + 3);
  std::vector<DWORD> words(960);
  ASSERT_TRUE(Line8To10(bytes.data(), words.data(), 720));
  // Three samples share a word, at bits 0, 10 and 20, each times 4. The first bytes 3, 10 and 17
  // are stored as 12, 40 and 68, so the way back loses nothing.
  EXPECT_EQ(DWORD{bytes[0]} * 4 | (DWORD{bytes[1]} * 4) << 10 | (DWORD{bytes[2]} * 4) << 20, words[0]);
  Line back(1440);
  ASSERT_TRUE(Line10To8(words.data(), back.data(), 720));
  EXPECT_EQ(bytes, back);
}

// FFmpeg's reader of line 21 captions finds the same two bytes in a picture carrying the line.
TEST(Line21, FfmpegReadsTheEncodedLine) {
  const int rows = 30;
  std::vector<BYTE> frame;
  Line black(1440);
  for (int p = 0; p < 720; ++p) black[p * 2] = 128, black[p * 2 + 1] = 16;
  // Both bytes have an odd number of set bits, three each, as caption parity requires.
  const Line line = Encoded(0x94, 0x2C);
  for (int r = 0; r < rows; ++r) {
    const Line& l = r == 21 ? line : black;
    frame.insert(frame.end(), l.begin(), l.end());
  }
  const std::filesystem::path raw = corvane::test::MakeTempDir("l21") / "frame.uyvy";
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(frame.data()), frame.size());
  const std::string cmd = "ffmpeg -nostdin -v error -f rawvideo -pix_fmt uyvy422 -s 720x" + std::to_string(rows) +
                          " -i '" + raw.string() + "' -vf readeia608,metadata=print:file=- -f null - 2>&1";
  std::string out;
  EXPECT_TRUE(corvane::test::RunCommand(cmd, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("lavfi.readeia608.0.cc=0x942C")) << out;
}

}  // namespace
