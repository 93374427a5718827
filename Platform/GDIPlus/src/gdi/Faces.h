// FreeType faces of the table's font files, opened once a file and kept open: opening a face reads
// and parses its file (tens of microseconds), and every glyph call of a text would open it again.
// A face reads a copy of its file in memory (FontCopies.h), so that a file changed on disk cannot
// take the bytes from under it; it follows its file where a call asks it to.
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

// Whether a lease looks at the face's file first: kFollow opens the face again when the file
// changed since it was opened (one stat), also after an open that failed. A text's first call asks
// for it (creating its font); its glyph calls, many a text, take the face as it is.
enum class FaceFile { kAsOpened, kFollow };

// The face of a font file held for one call: FreeType lets one thread at a time use a face, so a
// second call on the same face waits for the first; calls on other faces go on.
class FaceLease {
 public:
  // No face for an empty file name.
  FaceLease(const std::string& file, int faceIndex, FaceFile check = FaceFile::kAsOpened);
  FaceLease(const FaceLease&) = delete;
  FaceLease& operator=(const FaceLease&) = delete;

  // Null when the file cannot be opened as a face.
  FT_Face Get() const { return m_face; }
  // The face's pairs among U+0020 to U+024F with an amount, the first character then the second in
  // ascending order: read on the first call (it walks every pair of the range's glyphs,
  // milliseconds) and kept with the face, so that every size and DC shares it, until the face is
  // opened again. Empty without a face.
  const std::vector<KernUnits>& KernTable();

 private:
  OpenFace* m_entry = nullptr;
  FT_Face m_face = nullptr;
  std::unique_lock<std::mutex> m_hold;
};

}  // namespace gdi
