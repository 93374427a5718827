#include "OpenGL/OGL3DSCheck.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace OGL3DS {
namespace {

constexpr uint32_t kHeader = 6;  // chunk id (16 bits) and length (32 bits, header included)
constexpr uint16_t kNoParent = 65535;
// Room of the names lib3ds reads (characters and the closing zero); a longer name fails its read.
constexpr size_t kNameRoom = 64;
constexpr size_t kKeyframerNameRoom = 13;
constexpr size_t kMorphNameRoom = 11;
// Key frames of a repeating track that single precision holds exactly, with room for their sums.
constexpr int32_t kRepeatFrameLimit = 1 << 22;
constexpr uint16_t kTrackRepeats = 0x0001;
// Far above any real file's nesting of key-frame nodes.
constexpr size_t kMaxNodeDepth = 1024;

// Chunk identifiers the check looks into.
enum : uint16_t {
  kColorF = 0x0010, kLinColorF = 0x0013,
  kBitMap = 0x1100, kSolidBackground = 0x1200, kGradient = 0x1300, kAmbientLight = 0x2100,
  kFog = 0x2200, kDistanceCue = 0x2300, kLayerFog = 0x2302, kDefaultView = 0x3000, kMData = 0x3D3D,
  kNamedObject = 0x4000, kTriObject = 0x4100, kPoints = 0x4110, kPointFlags = 0x4111, kFaces = 0x4120,
  kFaceMaterial = 0x4130, kTexels = 0x4140, kSmoothing = 0x4150, kBoxMap = 0x4190, kLight = 0x4600,
  kSpotlight = 0x4610, kProjector = 0x4653, kCamera = 0x4700, kMain = 0x4D4D, kViewportLayout = 0x7001,
  kMaterialName = 0xA000, kMapName = 0xA300, kMaterial = 0xAFFF, kKfData = 0xB000, kKfHeader = 0xB00A,
  kNodeHeader = 0xB010, kInstanceName = 0xB011, kPosTrack = 0xB020, kRotTrack = 0xB021, kSclTrack = 0xB022,
  kFovTrack = 0xB023, kRollTrack = 0xB024, kColTrack = 0xB025, kMorphTrack = 0xB026, kHotTrack = 0xB027,
  kFallTrack = 0xB028, kHideTrack = 0xB029, kNodeId = 0xB030,
};

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool IsNodeTag(uint16_t id) { return id >= 0xB001 && id <= 0xB007; }
// A material's colours and percentages: lists of sub-chunks.
bool IsMaterialValue(uint16_t id) {
  return id == 0xA010 || id == 0xA020 || id == 0xA030 || id == 0xA040 || id == 0xA041 || id == 0xA050 ||
         id == 0xA052 || id == 0xA053 || id == 0xA084;
}
// A material's texture maps and masks: sub-chunks with the picture's name.
bool IsMaterialMap(uint16_t id) {
  return id == 0xA200 || id == 0xA204 || id == 0xA210 || id == 0xA220 || id == 0xA230 ||
         (id >= 0xA33A && id <= 0xA34C && id % 2 == 0) || id == 0xA33D;
}

// The bytes a key's value takes after its frame record, by track; 0 for a name (morph keys).
size_t KeyValueBytes(uint16_t track) {
  switch (track) {
    case kRotTrack: return 16;
    case kFovTrack:
    case kRollTrack:
    case kHotTrack:
    case kFallTrack: return 4;
    case kHideTrack:
    case kMorphTrack: return 0;
    default: return 12;
  }
}
// Tracks that lib3ds interpolates, and for a repeating one wraps the time into its frames.
bool IsInterpolated(uint16_t track) { return track != kHideTrack && track != kMorphTrack; }

// The keys of one track of a node over all its chunks: lib3ds adds the keys of a second chunk of a
// track to those of the first, and takes the flags of the last.
struct TrackKeys {
  uint32_t count = 0;
  int32_t first = 0, last = 0;
};

struct Node {
  uint32_t id;
  uint32_t parent;
  bool morphKeys = false;  // a morph track with keys was read
  TrackKeys tracks[kHideTrack - kPosTrack + 1] = {};
};

// One pass over the chunks lib3ds reads, in the containers where it reads them, collecting what
// the cross checks need. Each container's children fill it exactly: lib3ds walks them by their
// lengths, and a length below the header would make it loop or fail.
class Walker {
 public:
  Walker(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  bool Run() {
    if (m_size < kHeader || Word(m_data) != kMain) return false;
    const uint32_t length = Dword(m_data + 2);
    if (length < kHeader || length > m_size) return false;
    return Children(kHeader, length, &Walker::MainChild) && NodeTreeSound();
  }

 private:
  using Handler = bool (Walker::*)(uint16_t id, size_t body, size_t end);

  // The sub-chunks filling [begin, end) exactly, each inside it, each given to `child`. lib3ds
  // takes a chunk of id 0 for the end of its container and reads nothing after it.
  bool Children(size_t begin, size_t end, Handler child) {
    if (begin > end) return false;
    for (size_t at = begin; at < end;) {
      if (end - at < kHeader) return false;
      if (Word(m_data + at) == 0) return true;
      const uint32_t length = Dword(m_data + at + 2);
      if (length < kHeader || length > end - at) return false;
      if (!(this->*child)(Word(m_data + at), at + kHeader, at + length)) return false;
      at += length;
    }
    return true;
  }

  // Sub-chunks after `skip` bytes of fixed data.
  bool ChildrenAfter(size_t body, size_t end, size_t skip, Handler child) {
    return end - body >= skip && Children(body + skip, end, child);
  }

  bool AnyChild(uint16_t, size_t, size_t) { return true; }

  // A zero-ended name within `room` bytes and the chunk, answering where it ends (0: none).
  size_t Name(size_t begin, size_t end, size_t room = kNameRoom) const {
    const size_t limit = std::min(end, begin + room);
    for (size_t at = begin; at < limit; ++at)
      if (m_data[at] == 0) return at + 1;
    return 0;
  }

  bool MainChild(uint16_t id, size_t body, size_t end) {
    if (id == kMData) return Children(body, end, &Walker::MDataChild);
    if (id == kKfData) {
      m_nodeNumber = 0;
      return Children(body, end, &Walker::KfDataChild);
    }
    return true;
  }

  bool MDataChild(uint16_t id, size_t body, size_t end) {
    switch (id) {
      case kBitMap: return Name(body, end) != 0;
      case kSolidBackground:
      case kAmbientLight: return Children(body, end, &Walker::AnyChild);
      case kGradient: return Gradient(body, end);
      case kFog:
      case kLayerFog:
      case kDistanceCue: return ChildrenAfter(body, end, 16, &Walker::AnyChild);
      case kMaterial: return Children(body, end, &Walker::MaterialChild);
      case kNamedObject: return NamedObject(body, end);
      default: return Viewport(id, body, end);
    }
  }

  // The viewport chunks of the scene and of the key frames.
  bool Viewport(uint16_t id, size_t body, size_t end) {
    if (id == kViewportLayout) return ChildrenAfter(body, end, 14, &Walker::AnyChild);
    if (id == kDefaultView) return Children(body, end, &Walker::AnyChild);
    return true;
  }

  // A gradient holds three colours of each kind at most: lib3ds keeps them in a fixed array.
  bool Gradient(size_t body, size_t end) {
    m_gradientColours[0] = m_gradientColours[1] = 0;
    return ChildrenAfter(body, end, 4, &Walker::GradientChild);
  }
  bool GradientChild(uint16_t id, size_t, size_t) {
    if (id == kColorF) return ++m_gradientColours[0] <= 3;
    if (id == kLinColorF) return ++m_gradientColours[1] <= 3;
    return true;
  }

  bool MaterialChild(uint16_t id, size_t body, size_t end) {
    if (id == kMaterialName) return Name(body, end) != 0;
    if (IsMaterialValue(id)) return Children(body, end, &Walker::AnyChild);
    if (IsMaterialMap(id)) return Children(body, end, &Walker::MapChild);
    return true;
  }
  bool MapChild(uint16_t id, size_t body, size_t end) { return id != kMapName || Name(body, end) != 0; }

  bool NamedObject(size_t body, size_t end) {
    const size_t after = Name(body, end);
    return after && Children(after, end, &Walker::ObjectChild);
  }

  bool ObjectChild(uint16_t id, size_t body, size_t end) {
    switch (id) {
      case kTriObject: return Mesh(body, end);
      case kCamera: return ChildrenAfter(body, end, 32, &Walker::AnyChild);
      case kLight: return ChildrenAfter(body, end, 12, &Walker::LightChild);
      default: return true;
    }
  }
  bool LightChild(uint16_t id, size_t body, size_t end) {
    return id != kSpotlight || ChildrenAfter(body, end, 20, &Walker::SpotlightChild);
  }
  bool SpotlightChild(uint16_t id, size_t body, size_t end) { return id != kProjector || Name(body, end) != 0; }

  // A mesh whose faces name points it has.
  bool Mesh(size_t body, size_t end) {
    m_points = 0;
    m_faces = 0;
    m_maxIndex = -1;
    return Children(body, end, &Walker::MeshChild) && m_maxIndex < static_cast<long>(m_points);
  }

  bool MeshChild(uint16_t id, size_t body, size_t end) {
    switch (id) {
      case kPoints: return Counted(body, end, 12, &m_points);
      case kPointFlags: return Counted(body, end, 2, nullptr);
      case kTexels: return Counted(body, end, 8, nullptr);
      case kFaces: return Faces(body, end);
      default: return true;
    }
  }

  // A 16-bit count followed by count records of `record` bytes.
  bool Counted(size_t body, size_t end, size_t record, uint32_t* count) {
    if (end - body < 2) return false;
    const uint16_t n = Word(m_data + body);
    if (end - body - 2 < record * n) return false;
    if (count) *count = n;
    return true;
  }

  // The faces, then (when there are any) their smoothing groups, materials and box map.
  bool Faces(size_t body, size_t end) {
    if (!Counted(body, end, 8, &m_faces)) return false;
    for (uint32_t f = 0; f < m_faces; ++f)
      for (int k = 0; k < 3; ++k)
        m_maxIndex = std::max<long>(m_maxIndex, Word(m_data + body + 2 + 8 * f + 2 * k));
    return m_faces == 0 || Children(body + 2 + size_t{8} * m_faces, end, &Walker::FaceChild);
  }

  bool FaceChild(uint16_t id, size_t body, size_t end) {
    switch (id) {
      case kSmoothing: return end - body >= size_t{4} * m_faces;
      case kFaceMaterial: return FaceMaterial(body, end);
      case kBoxMap: return BoxMap(body, end);
      default: return true;
    }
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

  // The six names of a box map, one after the other.
  bool BoxMap(size_t body, size_t end) {
    for (int side = 0; side < 6; ++side)
      if (!(body = Name(body, end))) return false;
    return true;
  }

  bool KfDataChild(uint16_t id, size_t body, size_t end) {
    if (id == kKfHeader) return end - body >= 2 && Name(body + 2, end, kKeyframerNameRoom) != 0;
    if (IsNodeTag(id)) return NodeTag(body, end);
    return Viewport(id, body, end);
  }

  // lib3ds numbers the nodes of the key frames in their order and has them start with parent 0;
  // the node's own id and header chunks replace those.
  bool NodeTag(size_t body, size_t end) {
    m_nodes.push_back({m_nodeNumber++ & 0xFFFF, 0, false});
    return Children(body, end, &Walker::NodeChild);
  }

  bool NodeChild(uint16_t id, size_t body, size_t end) {
    switch (id) {
      case kNodeId:
        if (end - body < 2) return false;
        m_nodes.back().id = Word(m_data + body);
        return true;
      case kNodeHeader: {
        const size_t after = Name(body, end);
        if (!after || end - after < 6) return false;
        m_nodes.back().parent = Word(m_data + after + 4);
        return true;
      }
      case kInstanceName: return Name(body, end) != 0;
      default: return id >= kPosTrack && id <= kHideTrack ? Track(id, body, end) : true;
    }
  }

  // A key track: flags, 8 reserved bytes, a key count and the keys, each its frame, its flags, a
  // float for each of the five flag bits 0x01-0x10, and its value, all within the chunk. lib3ds
  // appends the keys of a second morph track through a key pointer it never set: one morph track
  // of a node may have keys. A repeating track is judged by the keys of all its chunks so far.
  bool Track(uint16_t id, size_t body, size_t end) {
    if (end - body < 14) return false;
    const uint16_t flags = Word(m_data + body);
    const uint32_t keys = Dword(m_data + body + 10);
    if (keys > (end - body - 14) / 6) return false;
    if (id == kMorphTrack && keys > 0 && std::exchange(m_nodes.back().morphKeys, true)) return false;
    TrackKeys& seen = m_nodes.back().tracks[id - kPosTrack];
    size_t at = body + 14;
    for (uint32_t k = 0; k < keys; ++k) {
      if (end - at < 6) return false;
      const int32_t frame = static_cast<int32_t>(Dword(m_data + at));
      const size_t floats = static_cast<size_t>(__builtin_popcount(Word(m_data + at + 4) & 0x1F));
      at += 6 + 4 * floats;
      if (id == kMorphTrack) {
        if (at > end || !(at = Name(at, end, kMorphNameRoom))) return false;
      } else {
        at += KeyValueBytes(id);
        if (at > end) return false;
      }
      seen.first = seen.count ? std::min(seen.first, frame) : frame;
      seen.last = seen.count ? std::max(seen.last, frame) : frame;
      ++seen.count;
    }
    return !(flags & kTrackRepeats) || seen.count < 2 || !IsInterpolated(id) || RepeatEvaluates(seen.first, seen.last);
  }

  // lib3ds wraps a time past the last key of a repeating track into the frames from the first key
  // to the last and then finds the two keys around it: that needs keys on more than one frame, and
  // frames that its single-precision arithmetic holds exactly.
  static bool RepeatEvaluates(int32_t first, int32_t last) {
    return first < last && first >= -kRepeatFrameLimit && last <= kRepeatFrameLimit;
  }

  // Node ids are unique, and following the parents from any node reaches the root within
  // kMaxNodeDepth nodes: lib3ds inserts, finds and evaluates the nodes by recursion down the tree,
  // as the model's load does (a loop never reaches the root). Each way up stops at a node whose
  // depth is known.
  bool NodeTreeSound() const {
    std::map<uint32_t, uint32_t> parentOf;
    for (const Node& n : m_nodes) {
      if (n.id == kNoParent) continue;
      if (!parentOf.emplace(n.id, n.parent).second) return false;
    }
    std::map<uint32_t, size_t> depthOf;
    std::vector<uint32_t> way;  // from a node up to the first of known depth or the root
    for (const auto& entry : parentOf) {
      way.clear();
      size_t above = 0;
      for (uint32_t at = entry.first;;) {
        if (const auto known = depthOf.find(at); known != depthOf.end()) {
          above = known->second;
          break;
        }
        const auto node = parentOf.find(at);
        if (node == parentOf.end()) break;  // no such node: the parent is the root
        if (way.size() == kMaxNodeDepth) return false;
        way.push_back(at);
        at = node->second;
      }
      if (above + way.size() > kMaxNodeDepth) return false;
      for (size_t k = way.size(); k-- > 0;) depthOf[way[k]] = ++above;
    }
    return true;
  }

  const uint8_t* m_data;
  size_t m_size;
  uint32_t m_points = 0;
  uint32_t m_faces = 0;
  long m_maxIndex = -1;
  uint32_t m_nodeNumber = 0;
  int m_gradientColours[2] = {0, 0};
  std::vector<Node> m_nodes;
};

}  // namespace

bool CheckFile(const uint8_t* data, size_t size) { return data && Walker(data, size).Run(); }

}  // namespace OGL3DS
