// The open faces of the font files, one a file and face index, for the life of the process (the
// files a process draws in are few).
#include "Faces.h"

#include <map>
#include <memory>
#include <utility>

namespace gdi {

struct OpenFace {
  FT_Face face = nullptr;  // null for a file that is no face
  std::mutex use;          // held by a lease; guards the kern table too
  bool kernRead = false;
  std::vector<KernUnits> kern;
};

namespace {

std::vector<KernUnits> ReadKernTable(FT_Face face) {
  std::vector<KernUnits> pairs;
  if (!face || !FT_HAS_KERNING(face)) return pairs;
  std::vector<std::pair<uint16_t, FT_UInt>> glyphs;
  for (uint16_t c = 0x20; c < 0x250; ++c)
    if (const FT_UInt g = FT_Get_Char_Index(face, c)) glyphs.emplace_back(c, g);
  for (const auto& [a, ga] : glyphs)
    for (const auto& [b, gb] : glyphs) {
      FT_Vector k{};
      if (FT_Get_Kerning(face, ga, gb, FT_KERNING_UNSCALED, &k) == 0 && k.x != 0) pairs.push_back(KernUnits{a, b, k.x});
    }
  return pairs;
}

class Faces {
 public:
  // The entry of the file's face, opened on its first use.
  OpenFace& Of(const std::string& file, int faceIndex) {
    std::lock_guard guard(m_lock);
    auto& entry = m_faces[{file, faceIndex}];
    if (!entry) {
      entry = std::make_unique<OpenFace>();
      if (m_library || FT_Init_FreeType(&m_library) == 0)
        if (FT_New_Face(m_library, file.c_str(), faceIndex, &entry->face)) entry->face = nullptr;
    }
    return *entry;
  }

 private:
  std::mutex m_lock;  // the map and the library, which opens faces one at a time
  FT_Library m_library = nullptr;
  std::map<std::pair<std::string, int>, std::unique_ptr<OpenFace>> m_faces;
};

// Never destroyed: a call during the process's exit still finds its face.
Faces& OpenFaces() {
  static Faces* faces = new Faces;
  return *faces;
}

}  // namespace

FaceLease::FaceLease(const std::string& file, int faceIndex) {
  if (file.empty()) return;
  OpenFace& entry = OpenFaces().Of(file, faceIndex);
  m_hold = std::unique_lock(entry.use);
  m_entry = &entry;
  m_face = entry.face;
}

const std::vector<KernUnits>& FaceLease::KernTable() {
  static const std::vector<KernUnits> kNone;
  if (!m_entry) return kNone;
  if (!m_entry->kernRead) {
    m_entry->kern = ReadKernTable(m_face);
    m_entry->kernRead = true;
  }
  return m_entry->kern;
}

}  // namespace gdi
