// Small 3DS files written with lib3ds for the model tests and the fuzz seeds: cubes of a given half
// size, one mesh each (offset along x), with or without key-frame nodes, with a textured material;
// and chunks put together by hand, for files that lib3ds would not write.
#pragma once
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace model3ds {

struct Spec {
  int meshes = 1;
  float half = 0.5f;
  bool nodes = true;
  const char* texture = nullptr;  // the material's texture file name, none when null
};

inline void AddCube(Lib3dsFile* file, const char* name, float half, float dx, const char* material) {
  Lib3dsMesh* mesh = lib3ds_mesh_new(name);
  lib3ds_mesh_new_point_list(mesh, 8);
  lib3ds_mesh_new_texel_list(mesh, 8);
  for (int i = 0; i < 8; ++i) {
    mesh->pointL[i].pos[0] = dx + ((i & 1) ? half : -half);
    mesh->pointL[i].pos[1] = (i & 2) ? half : -half;
    mesh->pointL[i].pos[2] = (i & 4) ? half : -half;
    mesh->texelL[i][0] = (i & 1) ? 1.0f : 0.0f;
    mesh->texelL[i][1] = (i & 2) ? 1.0f : 0.0f;
  }
  static const Lib3dsWord quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                                         {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  lib3ds_mesh_new_face_list(mesh, 12);
  for (int q = 0; q < 6; ++q)
    for (int t = 0; t < 2; ++t) {
      Lib3dsFace& face = mesh->faceL[q * 2 + t];
      face.points[0] = quads[q][0];
      face.points[1] = quads[q][t + 1];
      face.points[2] = quads[q][t + 2];
      face.smoothing = 1u << q;
      std::snprintf(face.material, sizeof face.material, "%s", material);
    }
  lib3ds_matrix_identity(mesh->matrix);
  lib3ds_file_insert_mesh(file, mesh);
}

inline void AddNode(Lib3dsFile* file, const char* name, Lib3dsWord id) {
  Lib3dsNode* node = lib3ds_node_new_object();
  std::snprintf(node->name, sizeof node->name, "%s", name);
  node->node_id = id;
  node->parent_id = LIB3DS_NO_PARENT;
  Lib3dsObjectData& data = node->data.object;
  Lib3dsLin3Key* pos = lib3ds_lin3_key_new();
  lib3ds_lin3_track_insert(&data.pos_track, pos);
  Lib3dsQuatKey* rot = lib3ds_quat_key_new();
  rot->axis[2] = 1;
  lib3ds_quat_track_insert(&data.rot_track, rot);
  Lib3dsLin3Key* scl = lib3ds_lin3_key_new();
  scl->value[0] = scl->value[1] = scl->value[2] = 1;
  lib3ds_lin3_track_insert(&data.scl_track, scl);
  lib3ds_lin3_track_setup(&data.pos_track);
  lib3ds_quat_track_setup(&data.rot_track);
  lib3ds_lin3_track_setup(&data.scl_track);
  lib3ds_file_insert_node(file, node);
}

// Writes the model to `path`; false when lib3ds cannot save it.
inline bool Write(const std::string& path, const Spec& spec) {
  Lib3dsFile* file = lib3ds_file_new();
  Lib3dsMaterial* material = lib3ds_material_new();
  std::snprintf(material->name, sizeof material->name, "%s", "white");
  for (int k = 0; k < 3; ++k) material->ambient[k] = material->diffuse[k] = material->specular[k] = 1;
  if (spec.texture) std::snprintf(material->texture1_map.name, sizeof material->texture1_map.name, "%s", spec.texture);
  lib3ds_file_insert_material(file, material);
  for (int m = 0; m < spec.meshes; ++m) {
    const std::string name = "part" + std::to_string(m);
    AddCube(file, name.c_str(), spec.half, static_cast<float>(m) * 3 * spec.half, "white");
    if (spec.nodes) AddNode(file, name.c_str(), static_cast<Lib3dsWord>(m));
  }
  const bool ok = lib3ds_file_save(file, path.c_str());
  lib3ds_file_free(file);
  return ok;
}

inline std::vector<unsigned char> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void Save(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// ---- chunks by hand ----

using Blob = std::vector<unsigned char>;

inline Blob operator+(Blob a, const Blob& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// `value` in `n` little-endian bytes.
inline Blob Le(uint32_t value, int n) {
  Blob b;
  for (int i = 0; i < n; ++i) b.push_back(i < 4 ? static_cast<unsigned char>(value >> (8 * i)) : 0);
  return b;
}
inline Blob Float(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return Le(bits, 4);
}
// The text and its closing zero.
inline Blob Text(const char* text) { return Blob(text, text + std::strlen(text) + 1); }
inline Blob Chunk(unsigned id, const Blob& body = {}) {
  return Le(id, 2) + Le(static_cast<uint32_t>(6 + body.size()), 4) + body;
}
// A named object with one triangle over three points.
inline Blob Triangle(const char* name) {
  Blob points = Le(3, 2);
  for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) points = points + Float(v);
  return Chunk(0x4000, Text(name) + Chunk(0x4100, Chunk(0x4110, points) +
                                                      Chunk(0x4120, Le(1, 2) + Le(0, 2) + Le(1, 2) + Le(2, 2) + Le(0, 2))));
}
// An object node with its id and header (name, flags, parent), then `rest`.
inline Blob ObjectNode(unsigned id, const char* name, unsigned parent, const Blob& rest = {}) {
  return Chunk(0xB002, Chunk(0xB030, Le(id, 2)) + Chunk(0xB010, Text(name) + Le(0, 4) + Le(parent, 2)) + rest);
}
// A position track of keys at the frames (no extra key data), repeating or not.
inline Blob PositionTrack(std::initializer_list<int32_t> frames, bool repeats) {
  Blob keys;
  for (int32_t frame : frames) keys = keys + Le(static_cast<uint32_t>(frame), 4) + Le(0, 2) + Blob(12, 0);
  return Chunk(0xB020, Le(repeats ? 1 : 0, 2) + Blob(8, 0) + Le(static_cast<uint32_t>(frames.size()), 4) + keys);
}
// A file of the scene chunks and the key-frame chunks.
inline Blob File(const Blob& scene, const Blob& keyframes = {}) {
  return Chunk(0x4D4D, (scene.empty() ? Blob() : Chunk(0x3D3D, scene)) +
                           (keyframes.empty() ? Blob() : Chunk(0xB000, keyframes)));
}

inline unsigned Word(const std::vector<unsigned char>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline unsigned Dword(const std::vector<unsigned char>& b, size_t at) { return Word(b, at) | (Word(b, at + 2) << 16); }

// The offset of the first chunk with that id in the containers the test files have (depth first);
// npos when there is none.
inline size_t FindChunk(const std::vector<unsigned char>& b, unsigned id, size_t begin = 0, size_t end = 0) {
  if (!end) end = b.size();
  for (size_t at = begin; at + 6 <= end;) {
    const unsigned chunk = Word(b, at);
    const size_t length = Dword(b, at + 2);
    if (length < 6 || at + length > end) return std::string::npos;
    if (chunk == id) return at;
    size_t body = at + 6;
    if (chunk == 0x4000)
      while (body < at + length && b[body++]) {
      }
    if (chunk == 0x4120) body += 2 + 8 * size_t{Word(b, body)};  // the faces before the sub-chunks
    if (chunk == 0x4D4D || chunk == 0x3D3D || chunk == 0x4000 || chunk == 0x4100 || chunk == 0x4120 ||
        chunk == 0xB000 || chunk == 0xB002) {
      const size_t found = FindChunk(b, id, body, at + length);
      if (found != std::string::npos) return found;
    }
    at += length;
  }
  return std::string::npos;
}

}  // namespace model3ds
