// A picture of the pixel routines' tests: its record and its bytes, rows by stored or displayed
// index.
#pragma once
#include <cstdlib>
#include <vector>

#include "Video/ImgPicture.h"

// Owns a pixel buffer that matches a PIC_PROPS record, with the plane layout taken from
// Img_PlaneLayout. Tests address rows as stored in memory or as seen on screen.
struct TestPicture {
  PIC_PROPS props;
  std::vector<BYTE> bytes;
  LONG offsets[3] = {}, pitches[3] = {};
  bool bottomUp = false;

  TestPicture(eQvCC fcc, LONG width, LONG height, LONG rowWidth, BYTE fill)
      : props{static_cast<DWORD>(fcc), width, height, rowWidth} {
    Img_PlaneLayout(&props, offsets, pitches, &bottomUp);
    const LONG rows = std::abs(height);
    // Planar formats are sized by total bits per pixel: 8 x 4 in I420 is 8 * 4 * 12 / 8 = 48
    // bytes.
    const size_t size =
        pitches[1] ? size_t(Img_RowWidth(&props)) * rows * Img_Bits(props.fccType) / 8 : size_t(pitches[0]) * rows;
    bytes.assign(size, fill);
  }
  BYTE* Data() { return bytes.data(); }
  BYTE* StoredRow(LONG y) { return bytes.data() + offsets[0] + size_t(y) * pitches[0]; }
  BYTE* DisplayedRow(LONG y) { return StoredRow(bottomUp ? std::abs(props.nHeight) - 1 - y : y); }
  BYTE* ChromaRow(int k, LONG y) { return bytes.data() + offsets[k] + size_t(y) * pitches[k]; }
};
