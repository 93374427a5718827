// FreeType faces of the table's font files, opened once a file and kept open: opening a face maps
// and parses its file (tens of microseconds), and every glyph call of a text would open it again.
#pragma once
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace gdi {

// A pair of a face's kern table in font units.
struct KernUnits {
  uint16_t first, second;
  FT_Pos amount;
};

struct OpenFace;

// The face of a font file held for one call: FreeType lets one thread at a time use a face, so a
// second call on the same face waits for the first; calls on other faces go on.
class FaceLease {
 public:
  // No face for an empty file name.
  FaceLease(const std::string& file, int faceIndex);
  FaceLease(const FaceLease&) = delete;
  FaceLease& operator=(const FaceLease&) = delete;

  // Null when the file cannot be opened as a face.
  FT_Face Get() const { return m_face; }
  // The face's pairs among U+0020 to U+024F with an amount, the first character then the second in
  // ascending order: read on the first call (it walks every pair of the range's glyphs,
  // milliseconds) and kept with the face, so that every size and DC shares it. Empty without a face.
  const std::vector<KernUnits>& KernTable();

 private:
  OpenFace* m_entry = nullptr;
  FT_Face m_face = nullptr;
  std::unique_lock<std::mutex> m_hold;
};

}  // namespace gdi
