// The few lib3ds calls the 3DS objects make, over Debian's lib3ds 1.3: reading a file record from
// bytes in memory, evaluating the key frames, the bounding box of the mesh nodes, the vertex
// normals, the mesh-instance node kind and face materials, which 1.3 names rather than numbers.
#pragma once
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>
#include <lib3ds/node.h>

#include <vector>

namespace Lib3dsCompat {

// A new file record read from the bytes; nullptr when lib3ds refuses them. Reads run one at a
// time and stop for the rest of the process once the files lib3ds refused could have filled its
// chunk-level string, whose overflow would abort the process.
Lib3dsFile* ReadFile(const unsigned char* data, long size);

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
