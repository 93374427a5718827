// Line 21 closed captions: the waveform of two caption bytes (clock run-in, three start bits and
// sixteen data bits, least significant bit first) drawn into and read from one 720-pixel line, and
// conversion of such a line between 8-bit 4:2:2 samples and 10-bit v210 words.
#pragma once
#include <cstdint>

#include "win/base.h"

class CLine21Encoder {
 public:
  static constexpr int kPixels = 720;
  static constexpr int kLineBytes = kPixels * 2;  // UYVY

  CLine21Encoder() = default;
  int LineSize() const { return kLineBytes; }
  // Draws the two bytes into the template and copies the 1,440-byte UYVY line to `line` when given.
  CLine21Encoder& Encode(BYTE b1, BYTE b2, BYTE* line);
  // The template: black, the clock run-in and the start bits.
  void InitLine();
  const BYTE* Line() const { return m_line; }

 private:
  void SetLuma(int pixel, BYTE value) { m_line[pixel * 2 + 1] = value; }
  // The 3-pixel transition between two bit levels at `pixel`; the next pixel after it.
  int Transition(int pixel, bool from, bool to);
  // The byte's eight bits after the transition into bit 0 at `pixel`; the pixel after the last bit.
  int Bits(int pixel, BYTE value, bool previous);

  BYTE m_line[kLineBytes] = {};
  int32_t m_nBase = 7;
  int32_t m_nDataStart = 0;
  bool m_bInit = false;
};

// Finds the waveform on a UYVY line (720 pixels) or a line of 720 luma samples and reads its two
// bytes; false (and 0xFF in each given output) when no waveform is there.
bool Line21DecodeUYVY(const BYTE* line, BYTE* b1, BYTE* b2);
bool Line21DecodeY8(const BYTE* line, BYTE* b1, BYTE* b2);

// 8-bit 4:2:2 bytes of `pixels` pixels to v210 words (three 10-bit samples a word) and back.
bool Line8To10(const BYTE* in, DWORD* out, int pixels);
bool Line10To8(const DWORD* in, BYTE* out, int pixels);
