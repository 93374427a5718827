// The open faces of the font files, one a file and face index, for the life of the process (the
// files a process draws in are few). A face reads a copy of its file in memory, and is opened again
// from a new copy when the file changed.
#include "Faces.h"

#include <map>
#include <memory>
#include <utility>

#include "FontCopies.h"

namespace gdi {

struct OpenFace {
  std::shared_ptr<const FontCopy> copy;  // the bytes the face reads
  FT_Face face = nullptr;                // null for a file that is no face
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
      Open(entry.get(), FontCopyOf(file), faceIndex);
    }
    return *entry;
  }

  // Opens the entry again when its file changed since, a face or not; the caller holds its lease.
  void Follow(OpenFace* entry, const std::string& file, int faceIndex) {
    std::shared_ptr<const FontCopy> copy = FontCopyOf(file);
    if (copy == entry->copy) return;
    std::lock_guard guard(m_lock);
    Open(entry, std::move(copy), faceIndex);
  }

 private:
  // With the lock held: the entry's face over the copy, its kern table to be read again.
  void Open(OpenFace* entry, std::shared_ptr<const FontCopy> copy, int faceIndex) {
    if (entry->face) FT_Done_Face(entry->face);
    entry->face = nullptr;
    entry->kernRead = false;
    entry->kern.clear();
    entry->copy = std::move(copy);
    if (entry->copy->Size() == 0 || (!m_library && FT_Init_FreeType(&m_library) != 0)) return;
    if (FT_New_Memory_Face(m_library, entry->copy->Bytes(), static_cast<FT_Long>(entry->copy->Size()), faceIndex,
                           &entry->face))
      entry->face = nullptr;
  }

  std::mutex m_lock;  // the map and the library, which opens and closes faces one at a time
  FT_Library m_library = nullptr;
  std::map<std::pair<std::string, int>, std::unique_ptr<OpenFace>> m_faces;
};

// Never destroyed: a call during the process's exit still finds its face.
Faces& OpenFaces() {
  static Faces* faces = new Faces;
  return *faces;
}

}  // namespace

FaceLease::FaceLease(const std::string& file, int faceIndex, FaceFile check) {
  if (file.empty()) return;
  OpenFace& entry = OpenFaces().Of(file, faceIndex);
  m_hold = std::unique_lock(entry.use);
  if (check == FaceFile::kFollow) OpenFaces().Follow(&entry, file, faceIndex);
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
