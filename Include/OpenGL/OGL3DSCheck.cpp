#include "OpenGL/OGL3DSCheck.h"

#include <cstring>
#include <map>
#include <vector>

namespace OGL3DS {
namespace {

constexpr uint32_t kHeader = 6;       // chunk id (16 bits) and length (32 bits, header included)
constexpr int kMaxDepth = 32;         // far above any real file's nesting
constexpr uint16_t kNoParent = 65535;

// Chunk identifiers the check looks into.
enum : uint16_t {
  kMain = 0x4D4D, kMData = 0x3D3D, kNamedObject = 0x4000, kTriObject = 0x4100, kPoints = 0x4110,
  kPointFlags = 0x4111, kFaces = 0x4120, kFaceMaterial = 0x4130, kSmoothing = 0x4150, kTexels = 0x4140,
  kLight = 0x4600, kSpotlight = 0x4610, kCamera = 0x4700, kMaterial = 0xAFFF, kKfData = 0xB000,
  kNodeId = 0xB030, kNodeHeader = 0xB010,
};

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool IsTrackChunk(uint16_t id) { return id >= 0xB020 && id <= 0xB029; }
bool IsNodeTag(uint16_t id) { return id >= 0xB001 && id <= 0xB007; }
// Colour, percentage, map and mask chunks of a material, and the scene's background, fog, ambient
// and viewport chunks: lists of sub-chunks that lib3ds walks.
bool IsMaterialContainer(uint16_t id) {
  return (id >= 0xA010 && id <= 0xA030) || (id >= 0xA040 && id <= 0xA053) || id == 0xA084 ||
         (id >= 0xA200 && id <= 0xA230) || (id >= 0xA33A && id <= 0xA34C);
}
bool IsPlainContainer(uint16_t id) {
  return id == kMain || id == kMData || id == kTriObject || id == kMaterial || id == kKfData || IsNodeTag(id) ||
         IsMaterialContainer(id) || id == 0x1200 || id == 0x2100 || id == 0x7001;
}

struct Node {
  uint32_t id = kNoParent;
  uint32_t parent = kNoParent;
};

// One pass over the chunk tree, collecting what the cross checks need.
class Walker {
 public:
  Walker(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Run() {
    if (m_size < kHeader || Word(m_data) != kMain) return false;
    const uint32_t length = Dword(m_data + 2);
    if (length < kHeader || length > m_size) return false;
    return Chunk(0, length, 0) && NodesAcyclic();
  }

 private:
  // The chunk at [begin, end): its header has been bounded by the caller.
  bool Chunk(size_t begin, size_t end, int depth) {
    if (depth > kMaxDepth) return false;
    const uint16_t id = Word(m_data + begin);
    const size_t body = begin + kHeader;
    switch (id) {
      case kNamedObject: return NamedObject(body, end, depth);
      case kPoints: return Counted(body, end, 12, &m_points);
      case kPointFlags: return Counted(body, end, 2, nullptr);
      case kTexels: return Counted(body, end, 8, nullptr);
      case kFaces: return Faces(body, end, depth);
      case kFaceMaterial: return FaceMaterial(body, end);
      case kSmoothing: return end - body >= size_t{4} * m_faces;
      case kLight: return Children(body + 12, end, depth);
      case kSpotlight: return Children(body + 20, end, depth);
      case kCamera: return end - body >= 32;
      case kNodeId: return NodeId(body, end);
      case kNodeHeader: return NodeHeader(body, end);
      default: break;
    }
    if (IsTrackChunk(id)) return Track(body, end);
    if (IsNodeTag(id)) m_nodes.emplace_back();
    if (IsPlainContainer(id)) return Children(body, end, depth);
    return true;
  }

  // The sub-chunks filling [begin, end) exactly, each inside it.
  bool Children(size_t begin, size_t end, int depth) {
    if (begin > end) return false;
    for (size_t at = begin; at < end;) {
      if (end - at < kHeader) return false;
      const uint32_t length = Dword(m_data + at + 2);
      if (length < kHeader || length > end - at) return false;
      if (!Chunk(at, at + length, depth + 1)) return false;
      at += length;
    }
    return true;
  }

  // A zero-ended name of at most 64 bytes, answering where it ends (0: none).
  size_t Name(size_t begin, size_t end) const {
    const size_t limit = std::min(end, begin + 64);
    for (size_t at = begin; at < limit; ++at)
      if (m_data[at] == 0) return at + 1;
    return 0;
  }

  bool NamedObject(size_t body, size_t end, int depth) {
    const size_t after = Name(body, end);
    if (!after) return false;
    m_points = 0;
    m_faces = 0;
    m_maxIndex = -1;
    if (!Children(after, end, depth)) return false;
    return m_maxIndex < static_cast<long>(m_points);
  }

  // A 16-bit count followed by count records of `record` bytes.
  bool Counted(size_t body, size_t end, size_t record, uint32_t* count) {
    if (end - body < 2) return false;
    const uint16_t n = Word(m_data + body);
    if (end - body - 2 < record * n) return false;
    if (count) *count = n;
    return true;
  }

  bool Faces(size_t body, size_t end, int depth) {
    if (!Counted(body, end, 8, &m_faces)) return false;
    for (uint32_t f = 0; f < m_faces; ++f)
      for (int k = 0; k < 3; ++k)
        m_maxIndex = std::max<long>(m_maxIndex, Word(m_data + body + 2 + 8 * f + 2 * k));
    return Children(body + 2 + size_t{8} * m_faces, end, depth);
  }

  // A material name and the faces that take it: indices below the face count.
  bool FaceMaterial(size_t body, size_t end) {
    const size_t after = Name(body, end);
    if (!after || end - after < 2) return false;
    const uint16_t n = Word(m_data + after);
    if (end - after - 2 < size_t{2} * n) return false;
    for (uint16_t k = 0; k < n; ++k)
      if (Word(m_data + after + 2 + 2 * k) >= m_faces) return false;
    return true;
  }

  bool NodeId(size_t body, size_t end) {
    if (end - body < 2 || m_nodes.empty()) return end - body >= 2;
    m_nodes.back().id = Word(m_data + body);
    return true;
  }

  bool NodeHeader(size_t body, size_t end) {
    const size_t after = Name(body, end);
    if (!after || end - after < 6) return false;
    if (!m_nodes.empty()) m_nodes.back().parent = Word(m_data + after + 4);
    return true;
  }

  // A key track: flags, 8 reserved bytes and a key count that the chunk can hold (each key is at
  // least its frame and flags).
  bool Track(size_t body, size_t end) {
    if (end - body < 14) return false;
    const uint32_t keys = Dword(m_data + body + 10);
    return keys <= (end - body - 14) / 6;
  }

  // Node ids are unique and following the parents from any node ends at the root.
  bool NodesAcyclic() const {
    std::map<uint32_t, uint32_t> parentOf;
    for (const Node& n : m_nodes) {
      if (n.id == kNoParent) continue;
      if (!parentOf.emplace(n.id, n.parent).second) return false;
    }
    for (const auto& [id, parent] : parentOf) {
      uint32_t at = parent;
      for (size_t steps = 0; at != kNoParent; ++steps) {
        if (at == id || steps > parentOf.size()) return false;
        const auto next = parentOf.find(at);
        if (next == parentOf.end()) break;
        at = next->second;
      }
    }
    return true;
  }

  const uint8_t* m_data;
  size_t m_size;
  uint32_t m_points = 0;
  uint32_t m_faces = 0;
  long m_maxIndex = -1;
  std::vector<Node> m_nodes;
};

}  // namespace

bool CheckFile(const uint8_t* data, size_t size) { return data && Walker(data, size).Run(); }

}  // namespace OGL3DS
