#include "Video/Line21.h"

#include <cstring>

namespace {
constexpr BYTE kBlack = 16;
constexpr BYTE kOne = 126;
constexpr BYTE kHigh = 71;  // the decision level between black and "1"
constexpr int kCell = 27;   // pixels of one bit: 3 of transition and 24 of level
constexpr BYTE kRunIn[kCell] = {16, 17, 22, 29, 38, 49, 61, 74, 86, 98, 108, 116, 122, 125,
                                125, 122, 116, 108, 98, 86, 74, 61, 49, 38, 29, 22, 17};

BYTE Level(bool bit) { return bit ? kOne : kBlack; }

// Luma of pixel n of a UYVY line or of a luma line.
struct LumaUYVY {
  const BYTE* line;
  BYTE operator()(int n) const { return line[n * 2 + 1]; }
};
struct LumaY8 {
  const BYTE* line;
  BYTE operator()(int n) const { return line[n]; }
};

template <class Luma>
bool Decode(Luma L, int firstEdge, BYTE* b1, BYTE* b2) {
  const auto high = [&](int n) { return L(n) >= kHigh; };
  int a = -1;
  for (int n = firstEdge; n < firstEdge + 20 && a < 0; ++n)
    if (!high(n) && high(n + 1)) a = n;
  bool found = a >= 0;
  // Here a is the last low pixel before the first rise. Seven cycles must each be high 7 pixels
  // and low 20 pixels after it; on the encoder's own line a is 20, so pixels 27 and 40 are tested
  // first.
  for (int i = 0; found && i < 7; ++i) found = high(a + 7 + kCell * i) && !high(a + 20 + kCell * i);
  if (found) {
    // Anchors again on the seventh rise, so that a small error in cell width does not add up. With
    // a = 20 and c = 162, pixels 210 and 237 must be low and 264 high, and d = 291 lies mid-level
    // in bit 0 (279 to 302).
    int c = 169;
    for (int n = 155; n <= 168; ++n)
      if (!high(a + n) && high(a + n + 1)) {
        c = n;
        break;
      }
    found = !high(a + c + 28) && !high(a + c + 55) && high(a + c + 82);
    if (found) {
      const int d = a + c + 109;
      BYTE first = 0, second = 0;
      for (int k = 0; k < 8; ++k) {
        if (L(d + kCell * k) > kHigh) first |= BYTE(1u << k);
        if (L(d + 216 + kCell * k) > kHigh) second |= BYTE(1u << k);
      }
      if (b1) *b1 = first;
      if (b2) *b2 = second;
      return true;
    }
  }
  if (b1) *b1 = 0xFF;
  if (b2) *b2 = 0xFF;
  return false;
}
}  // namespace

void CLine21Encoder::InitLine() {
  for (int p = 0; p < kPixels; ++p) {
    m_line[p * 2] = 128;
    m_line[p * 2 + 1] = kBlack;
  }
  for (int p = 14; p <= 202; ++p) SetLuma(p, kRunIn[(p - 14) % kCell]);
  Transition(248, false, true);
  for (int p = 251; p <= 276; ++p) SetLuma(p, kOne);
  m_nDataStart = m_nBase + 270;
  m_bInit = true;
}

int CLine21Encoder::Transition(int pixel, bool from, bool to) {
  static constexpr BYTE kSteps[2][2][3] = {{{16, 16, 16}, {36, 71, 106}}, {{106, 71, 36}, {126, 126, 126}}};
  for (int i = 0; i < 3; ++i) SetLuma(pixel + i, kSteps[from][to][i]);
  return pixel + 3;
}

int CLine21Encoder::Bits(int pixel, BYTE value, bool previous) {
  for (int k = 0; k < 8; ++k) {
    const bool bit = (value >> k) & 1;
    pixel = Transition(pixel, previous, bit);
    for (int i = 0; i < 24; ++i) SetLuma(pixel + i, Level(bit));
    pixel += 24;
    previous = bit;
  }
  return pixel;
}

CLine21Encoder& CLine21Encoder::Encode(BYTE b1, BYTE b2, BYTE* line) {
  if (!m_bInit) InitLine();
  // The first transition overwrites the last pixel of the third start bit.
  int pixel = Bits(m_nDataStart - 1, b1, true);
  pixel = Bits(pixel, b2, (b1 >> 7) & 1);
  // Returns to black at pixels 708 to 710, whatever the last bit was.
  Transition(pixel, (b2 >> 7) & 1, false);
  if (line) std::memcpy(line, m_line, kLineBytes);
  return *this;
}

bool Line21DecodeUYVY(const BYTE* line, BYTE* b1, BYTE* b2) { return Decode(LumaUYVY{line}, 10, b1, b2); }

bool Line21DecodeY8(const BYTE* line, BYTE* b1, BYTE* b2) { return Decode(LumaY8{line}, 2, b1, b2); }

bool Line8To10(const BYTE* in, DWORD* out, int pixels) {
  const int samples = pixels * 2;
  // Samples are ORed in below, so the words must start at 0; 720 pixels fill 480 words.
  std::memset(out, 0, sizeof(DWORD) * static_cast<size_t>((samples + 2) / 3));
  for (int s = 0; s < samples; ++s) out[s / 3] |= (DWORD{in[s]} * 4) << (10 * (s % 3));
  return true;
}

bool Line10To8(const DWORD* in, BYTE* out, int pixels) {
  const int samples = pixels * 2;
  for (int s = 0; s < samples; ++s) out[s] = static_cast<BYTE>((in[s / 3] >> (10 * (s % 3) + 2)) & 0xFF);
  return true;
}
