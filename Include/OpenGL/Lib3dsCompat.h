// The few lib3ds calls the 3DS objects make, over Debian's lib3ds 1.3: reading a file record from
// bytes in memory, evaluating the key frames, the bounding box of the mesh nodes, the vertex
// normals, the mesh-instance node kind and face materials, which 1.3 names rather than numbers.
#pragma once
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>
#include <lib3ds/io.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Lib3dsCompat {

// A read position over bytes that stay alive for the read.
struct MemoryReader {
  const unsigned char* data;
  long size;
  long pos = 0;

  static Lib3dsBool Error(void*) { return LIB3DS_FALSE; }
  static long Seek(void* self, long offset, Lib3dsIoSeek origin) {
    auto* r = static_cast<MemoryReader*>(self);
    const long base = origin == LIB3DS_SEEK_SET ? 0 : origin == LIB3DS_SEEK_CUR ? r->pos : r->size;
    const long to = base + offset;
    if (to < 0 || to > r->size) return -1;
    r->pos = to;
    return 0;
  }
  static long Tell(void* self) { return static_cast<MemoryReader*>(self)->pos; }
  static size_t Read(void* self, void* buffer, size_t size) {
    auto* r = static_cast<MemoryReader*>(self);
    const size_t n = std::min(size, static_cast<size_t>(r->size - r->pos));
    std::memcpy(buffer, r->data + r->pos, n);
    r->pos += static_cast<long>(n);
    return n;
  }
  static size_t Write(void*, const void*, size_t) { return 0; }
};

// A new file record read from the bytes; nullptr when lib3ds refuses them.
inline Lib3dsFile* ReadFile(const unsigned char* data, long size) {
  MemoryReader reader{data, size};
  Lib3dsIo* io = lib3ds_io_new(&reader, &MemoryReader::Error, &MemoryReader::Seek, &MemoryReader::Tell,
                               &MemoryReader::Read, &MemoryReader::Write);
  if (!io) return nullptr;
  Lib3dsFile* file = lib3ds_file_new();
  const bool ok = file && lib3ds_file_read(file, io);
  lib3ds_io_free(io);
  if (!ok && file) {
    lib3ds_file_free(file);
    file = nullptr;
  }
  return file;
}

// Each top-level node at frame t; the node evaluates its children.
inline void EvalNodes(Lib3dsFile* file, float t) {
  for (Lib3dsNode* node = file->nodes; node; node = node->next) lib3ds_node_eval(node, t);
}

// The box of the mesh nodes; bmin/bmax keep their values when there is none.
inline void BoundingBoxOfMeshNodes(Lib3dsFile* file, Lib3dsVector bmin, Lib3dsVector bmax) {
  lib3ds_file_bounding_box_of_nodes(file, LIB3DS_TRUE, LIB3DS_FALSE, LIB3DS_FALSE, bmin, bmax);
}

// Three normals per face, smoothing groups honoured.
inline std::vector<Lib3dsVector> VertexNormals(Lib3dsMesh* mesh) {
  std::vector<Lib3dsVector> normals(size_t{3} * mesh->faces);
  if (mesh->faces) lib3ds_mesh_calculate_normals(mesh, normals.data());
  return normals;
}

inline bool IsMeshInstance(const Lib3dsNode* node) { return node->type == LIB3DS_OBJECT_NODE; }
inline const char* MorphName(const Lib3dsNode* node) { return node->data.object.morph; }

// The material a face names, nullptr when the file has none of that name.
inline Lib3dsMaterial* FaceMaterial(Lib3dsFile* file, const Lib3dsFace& face) {
  return face.material[0] ? lib3ds_file_material_by_name(file, face.material) : nullptr;
}

}  // namespace Lib3dsCompat
