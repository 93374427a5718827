// 3D models from 3DS files for the composer's `object` element. A model (OGL3DSObject) is loaded
// by lib3ds on a worker thread, turned into vertex buffers and textures on the draw thread in
// slices of bounded time, and drawn with its materials. One model serves every element naming the
// same file (OGL3DSObjectsMap). Loading and drawing share the model's lock; the draw only tries it.
#pragma once
#include <GL/glew.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxAutoObj.h"
#include "OGLBaseM.h"

struct Lib3dsFile;
struct Lib3dsMesh;
struct Lib3dsNode;
struct Lib3dsMaterial;

// The 100-ns time the GL set-up measures its slices with.
using OGL3DSClock = std::function<LONGLONG()>;
// The receiver of "3DSLoadDone": channel, event name, parameter (the path).
using OGL3DSEventSink = std::function<void(LPCWSTR channel, LPCWSTR name, LPCWSTR param)>;

// A material picture: ARGB bytes until uploaded, then its GL image.
class Texture3DS {
 public:
  HRESULT Load(const std::u16string& path);
  // 1 when the image exists already; E_OUTOFMEMORY when none can be made.
  HRESULT Init_GL();
  void Close_GL();
  GLImage* Image() const { return m_glImage.get(); }

 private:
  std::u16string m_strPath;
  std::vector<BYTE> m_argb;
  PicProps m_props{};
  std::shared_ptr<GLImage> m_glImage;
  friend class OGL3DSMesh;
};

// The triangles of one material run of a mesh.
class OGL3DSMeshPart {
 public:
  // Copies `count` faces from `first` with their three normals each (E_INVALIDARG without them).
  HRESULT FillVertices(const Lib3dsMesh* mesh, const float (*normals)[3], int count, int first);
  // 0x800710D2 without triangles; 1 when the buffers exist; else makes them and frees the copies.
  HRESULT Init_GL();
  void Close_GL();
  // Draws with the part's material; `texture` replaces the part's own when given.
  void Draw(double alpha, GLTextureBase* texture);

  int Vertices() const { return m_nVertices; }
  // Texture resolved, mipmap filter set and buffers made.
  bool Ready() const {
    return m_strTexName.empty() && m_vboVertices.IsValid() &&
           (!m_glImage || m_glImage->GetFilter() >= GL_LINEAR_MIPMAP_LINEAR);
  }
  bool Textured() const { return !m_blobTextel.empty() || m_vboTextel.IsValid(); }

 private:
  void ApplyMaterial(double alpha) const;
  friend class OGL3DSMesh;

  int m_nVertices = 0;
  GLVertexBuffer m_vboVertices, m_vboNormal, m_vboTextel;
  std::vector<float> m_blobVertices, m_blobNormal, m_blobTextel;
  std::shared_ptr<GLImage> m_glImage;
  std::string m_strTexName;
  std::string m_strTexAttribute;
  bool m_bTwoSided = false;
  float m_ambient[4] = {0.7f, 0.7f, 0.7f, 1.0f};
  float m_diffuse[4] = {0.7f, 0.7f, 0.7f, 1.0f};
  float m_specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  float m_fShininess = 0.5f;
  float m_fAlpha = 1.0f;
};
using TDeqMeshPart = std::deque<OGL3DSMeshPart>;

// What a draw takes from the element and the composer.
struct OGL3DSDrawArgs {
  double alpha = 1.0;
  double maxInitMsec = 10;   // "opengl.3ds_max_init_time_msec"
  double scaleFactor = 0;    // "opengl.3ds_scale_factor"
  bool nativePos = false;    // "opengl.3ds_native_pos"
  // The picture or stream an element attribute of that name names, nullptr when none.
  std::function<GLTextureBase*(const std::string& attribute)> textureFor;
};

class OGL3DSMesh {
 public:
  HRESULT Load(Lib3dsFile* file, Lib3dsMesh* mesh);
  using TextureMap = std::map<std::string, std::shared_ptr<Texture3DS>>;
  // Each part in order, checking `deadline` (100-ns, 0: none) after each step.
  HRESULT Init_GL(const TextureMap& textures, LONGLONG deadline, const OGL3DSClock& clock);
  void Close_GL();
  void Draw(const OGL3DSDrawArgs& args);
  const TDeqMeshPart& Parts() const { return m_parts; }

 private:
  void StartPart(const Lib3dsMaterial* material);
  HRESULT InitPart(OGL3DSMeshPart& part, const TextureMap& textures, LONGLONG deadline, const OGL3DSClock& clock,
                   int index);
  TDeqMeshPart m_parts;
  float m_inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

struct OGL3DSNode {
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float pivot[3] = {};
  std::shared_ptr<OGL3DSMesh> m_pMeshPtr;
};

class OGL3DSObject : public AutoObjBase<OGL3DSObject, IUnknown> {
 public:
  OGL3DSObject();
  ~OGL3DSObject() override;

  // Starts a load of `path` on the worker when idle, nothing is loaded and the path is not the
  // loaded one; a failed path loads again only once its write time changes. 0x800700AA while the
  // lock is held; else 0.
  HRESULT RequestLoad(const std::u16string& path, OGL3DSEventSink sink);
  // True when a file is loaded and it is not `path` (letter case ignored); false while locked.
  bool IsOtherFile(const std::u16string& path);
  // True when `path` is the loaded file (letter case ignored); false while locked.
  bool Holds(const std::u16string& path);
  // Loads synchronously: 1 when that file is loaded already, E_FAIL for a file that cannot be read
  // or fails the structure check.
  HRESULT LoadFile(const std::u16string& path);
  // Creates the GL objects within `limit` (100-ns units; 0 or less: none).
  HRESULT Init_GL(LONGLONG limit);
  // 1 without drawing while a load holds the lock; a set-up failure or time-out ends the draw.
  HRESULT Draw(const OGL3DSDrawArgs& args);
  void Clear();
  // Frees the GL objects (on the draw thread); the next draw makes them again.
  void Close_GL();
  // Waits for a running load (for the owner's shutdown and tests).
  void WaitLoad();

  void SetClock(OGL3DSClock clock) { m_clock = std::move(clock); }
  std::u16string LoadedName();
  int InitState();
  size_t NodeCount();
  size_t MeshCount();
  void Extents(float extents[3], float centre[3]);

 private:
  void RunLoad();
  HRESULT LoadParsed(Lib3dsFile* file, const std::u16string& path);
  HRESULT LoadTextures_I(Lib3dsFile* file, const std::u16string& path);
  HRESULT LoadMeshes(Lib3dsFile* file, const std::u16string& path);
  HRESULT LoadNode_I(Lib3dsNode* node, const std::u16string& path);
  void ClearLocked();
  void DrawModel(const OGL3DSDrawArgs& args);

  std::recursive_mutex m_lock;
  std::u16string m_strLoaded;
  OGL3DSMesh::TextureMap m_textures;
  std::map<std::string, std::shared_ptr<OGL3DSMesh>> m_meshes;
  std::vector<OGL3DSNode> m_nodes;
  float m_extents[3] = {1, 1, 1};
  float m_centre[3] = {};
  int m_nInitState = 0;
  std::u16string m_strPending;
  OGL3DSEventSink m_sink;
  std::u16string m_strFailed;
  LONGLONG m_llFailedStamp = 0;
  std::thread m_worker;
  OGL3DSClock m_clock;
};

// The loaded models of one composer by lower-cased source path.
class OGL3DSObjectsMap {
 public:
  CAutoObj<OGL3DSObject> FindObject(const std::u16string& path) const;
  void AddObject(const std::u16string& path, OGL3DSObject* object);
  void Close_GL();
  // Waits for the running loads of every model.
  void WaitLoads();
  void Clear() { m_objects.clear(); }

 private:
  std::map<std::u16string, CAutoObj<OGL3DSObject>> m_objects;
};
