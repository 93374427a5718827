/*
 * Reads 3DS models into plain arrays, turns those into OpenGL buffers and textures within a time
 * limit per call, and draws them. RequestLoad starts a worker thread that parses the file without
 * touching OpenGL; Draw then runs Init_GL until every part is made, and only after that draws the
 * node instances. A model holds meshes, a mesh holds one part per run of faces with the same
 * material, and pictures are shared between parts by name. One lock per model covers both threads:
 * RequestLoad and Draw give up at once when it is taken, so a draw doesn't wait for a load. The
 * objects map finds models by their lower-cased path.
 */
#include "OpenGL/OGLObjects_New.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Base/VxClock.h"
#include "Base/VxFileRead.h"
#include "Base/VxLog.h"
#include "OpenGL/Lib3dsCompat.h"
#include "OpenGL/OGL3DSCheck.h"
#include "Video/GDIPlusHelpersM.h"
#include "com/activation.h"
#include "win/file.h"
#include "win/utf.h"

namespace {

constexpr char kSource[] = "Include\\OpenGL\\OGLObjects_New";
constexpr HRESULT kHrBusy = HRESULT_FROM_WIN32(ERROR_BUSY);
// A failure code that means "not finished yet": the work done so far stays, and a later call
// carries on from there.
constexpr HRESULT kHrTimeout = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
constexpr HRESULT kHrNoTriangles = HRESULT_FROM_WIN32(4306);

// Steady time in units of 100 ns, the unit of the limits and deadlines here: 5 ms are 50000. Only
// differences between two readings have a meaning.
LONGLONG SteadyNow100ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
             .count() / 100;
}

// Folds A to Z only; other letters keep their case, so two paths that differ in the case of an
// accented letter give two different keys.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}


// A picture name relative to the folder of the model file; an absolute name stays.
std::u16string PicturePath(const std::u16string& modelPath, const char* name) {
  // Each byte of the name becomes one UTF-16 unit, without a code page conversion. With the model
  // C:\m\car.3ds, the name red.jpg gives C:\m\red.jpg, while \red.jpg and D:\red.jpg stay as they
  // are.
  std::u16string picture;
  for (const char* p = name; *p; ++p) picture.push_back(static_cast<unsigned char>(*p));
  const bool absolute = picture[0] == u'/' || picture[0] == u'\\' || (picture.size() > 1 && picture[1] == u':');
  if (absolute) return picture;
  const size_t slash = modelPath.find_last_of(u"/\\");
  return slash == std::u16string::npos ? picture : modelPath.substr(0, slash + 1) + picture;
}

// Gives the form in which a texture is asked for at draw time: "Body Paint.jpg" becomes
// "Body_Paint.jpg".
std::string WithUnderscores(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

// A 4 x 4 float matrix as lib3ds keeps it (column-major, GL's order).
void CopyMatrix(const Lib3dsMatrix from, float to[16]) {
  // from[3][0], the x translation, lands in to[12], where glMultMatrixf expects it.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) to[c * 4 + r] = from[c][r];
}

// Points one client array at a buffer.
void BindArray(GLVertexBuffer& vbo, GLenum array) {
  // The bind has to come first: with a buffer bound, the null pointers below mean offset 0 in that
  // buffer. The client state stays enabled, and the caller has to disable it after drawing.
  vbo.Bind(true);
  glEnableClientState(array);
  if (array == GL_VERTEX_ARRAY) glVertexPointer(3, GL_FLOAT, 0, nullptr);
  if (array == GL_NORMAL_ARRAY) glNormalPointer(GL_FLOAT, 0, nullptr);
  if (array == GL_TEXTURE_COORD_ARRAY) glTexCoordPointer(2, GL_FLOAT, 0, nullptr);
}

}  // namespace

// ---- Texture3DS ----

HRESULT Texture3DS::Load(const std::u16string& path) {
  CBLOBHolder<CCoTaskAlloc> buffer;
  GDI_IMAGE_DESC desc{};
  const HRESULT hr = GDIHelper::LoadOneImage(path.c_str(), buffer, &desc);
  if (FAILED(hr)) return hr;
  m_strPath = path;
  m_argb.assign(buffer.Data(), buffer.Data() + buffer.Size());
  // A line width of zero from the loader is replaced by the picture width.
  m_props = PicProps{desc.fcc, desc.nWidth, desc.nHeight, desc.nLineWidth ? desc.nLineWidth : desc.nWidth};
  return S_OK;
}

// Parts that name the same picture share this object, so the first one uploads it and the others
// get S_FALSE. After a failed upload the pixels are still held and the image is dropped, so the
// next call tries again.
HRESULT Texture3DS::Init_GL() {
  if (m_glImage && m_glImage->IsInit()) {
    VX_ASSERT_TEXT_AT(kSource, m_argb.empty(), "m_imgData.blobImageARGB.GetSize() == 0");
    return S_FALSE;
  }
  m_glImage = std::make_shared<GLImage>();
  const HRESULT hr = m_glImage->SetPicture(&m_props, m_argb.data(), GL_LINEAR, nullptr);
  if (FAILED(hr)) {
    m_glImage.reset();
    return hr;
  }
  m_argb.clear();
  m_argb.shrink_to_fit();
  m_glImage->SetWrap(GL_REPEAT, nullptr);
  return S_OK;
}

void Texture3DS::Close_GL() {
  // Closed explicitly, because parts hold references to the same image and dropping this one alone
  // would not release it.
  if (m_glImage) m_glImage->Close();
  m_glImage.reset();
}

// ---- OGL3DSMeshPart ----

HRESULT OGL3DSMeshPart::FillVertices(const Lib3dsMesh* mesh, const float (*normals)[3], int count, int first) {
  if (VX_ASSERT_TEXT_AT(kSource, mesh && normals && count > 0, "_pMesh && _pNormal && _nCount > 0") != 1) return E_INVALIDARG;
  const Lib3dsFace* faces = mesh->faceL + first;
  VX_TRACE_AT(kSource, eVxLL_Debug, "OGL3DSMeshPart::FillVertices",
              u"OGL3DSMeshPart::FillVertices() Mesh:%hs Vertices:%d/%d Mat:%hs\n", mesh->name, count,
              static_cast<int>(mesh->faces), faces[0].material);
  // Texture coordinates only when every point has one: the check bounds the points, not the texels.
  const bool textured = mesh->texelL && mesh->texels >= mesh->points;
  // Normals are stored per face corner, not per point, so the run can be copied in one piece. With
  // first 2 and count 3 it takes normals 6 to 14, which are 27 floats.
  m_blobNormal.assign(&normals[size_t{3} * first][0], &normals[size_t{3} * (first + count)][0]);
  m_blobVertices.resize(size_t{9} * count);
  m_blobTextel.assign(textured ? size_t{6} * count : 0, 0.0f);
  for (int f = 0; f < count; ++f)
    for (int k = 0; k < 3; ++k) {
      // Shared points are written out once per corner, so that position, normal and texel have the
      // same index in their arrays. Corner 2 of face 1 is vertex 5: its position starts at float
      // 15, its texel at float 10.
      const Lib3dsWord point = faces[f].points[k];
      std::memcpy(&m_blobVertices[(size_t{3} * f + k) * 3], mesh->pointL[point].pos, sizeof(float) * 3);
      if (textured) std::memcpy(&m_blobTextel[(size_t{3} * f + k) * 2], mesh->texelL[point], sizeof(float) * 2);
    }
  // Counts triangles, despite the name: the buffers hold three times as many vertices.
  m_nVertices = count;
  return S_OK;
}

HRESULT OGL3DSMeshPart::Init_GL() {
  if (m_nVertices <= 0) return kHrNoTriangles;
  // The vertex buffer is the sign of a finished part, here and in Draw.
  if (m_vboVertices.IsValid()) return S_FALSE;
  const size_t floats = size_t{9} * m_nVertices;
  VX_ASSERT_TEXT_AT(kSource, m_blobVertices.size() == floats && m_blobNormal.size() == floats,
                    "m_blobVertices.GetSize() == m_blobNormal.GetSize() && m_blobNormal.GetSize() == "
                    "sizeof(Lib3dsVector) * 3 * m_nVertices");
  VX_ASSERT_TEXT_AT(kSource, m_blobTextel.empty() || m_blobTextel.size() == size_t{6} * m_nVertices,
                    "!m_blobTextel.GetSize() || m_blobTextel.GetSize() == sizeof(Lib3dsTexel) * 3 * m_nVertices");
  const auto bytes = [](const std::vector<float>& blob) { return static_cast<int>(blob.size() * sizeof(float)); };
  HRESULT hr = m_vboNormal.Init(bytes(m_blobNormal), m_blobNormal.data());
  if (SUCCEEDED(hr)) hr = m_vboVertices.Init(bytes(m_blobVertices), m_blobVertices.data());
  if (SUCCEEDED(hr) && !m_blobTextel.empty()) hr = m_vboTextel.Init(bytes(m_blobTextel), m_blobTextel.data());
  // Frees whatever was made. Otherwise a part whose texel buffer failed would keep a valid vertex
  // buffer, and the next call would take it for finished.
  if (FAILED(hr)) {
    Close_GL();
    return hr;
  }
  // Emptied only once all buffers exist, so a failed attempt leaves the data for another.
  // m_nVertices stays, as Draw needs it.
  m_blobNormal = {};
  m_blobVertices = {};
  m_blobTextel = {};
  return S_OK;
}

void OGL3DSMeshPart::Close_GL() {
  m_vboVertices.Free();
  m_vboNormal.Free();
  m_vboTextel.Free();
  m_glImage.reset();
}

void OGL3DSMeshPart::ApplyMaterial(double alpha) const {
  // The material's own alpha is scaled by that of the draw call: 0.8 at a draw alpha of 0.5 gives
  // 0.4.
  const float a = static_cast<float>(m_fAlpha * alpha);
  float ambient[4] = {m_ambient[0], m_ambient[1], m_ambient[2], a};
  float diffuse[4] = {m_diffuse[0], m_diffuse[1], m_diffuse[2], a};
  float specular[4] = {m_specular[0], m_specular[1], m_specular[2], a};
  glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
  // Maps the file's shininess to OpenGL's exponent, which may not exceed 128: 0.5 gives 32, 0.7
  // reaches 128, and anything higher is capped.
  glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, std::min(std::pow(2.0f, 10.0f * m_fShininess), 128.0f));
  glEnable(GL_BLEND);
  glColor4f(1, 1, 1, a);
  SetAlphaBlend();
}

// A texture passed in replaces the part's own picture. Without texture coordinates neither is
// used, and the part shows its material colours alone.
void OGL3DSMeshPart::Draw(double alpha, GLTextureBase* texture) {
  if (!m_vboVertices.IsValid()) return;
  glDisable(GL_CULL_FACE);
  ApplyMaterial(alpha);
  BindArray(m_vboVertices, GL_VERTEX_ARRAY);
  BindArray(m_vboNormal, GL_NORMAL_ARRAY);
  if (!texture && m_glImage && m_glImage->IsInit()) texture = m_glImage.get();
  const bool textured = texture && m_vboTextel.IsValid();
  if (textured) {
    texture->Bind(true, 0);
    glEnable(GL_TEXTURE_2D);
    BindArray(m_vboTextel, GL_TEXTURE_COORD_ARRAY);
  }
  glDisable(GL_COLOR_MATERIAL);
  glDrawArrays(GL_TRIANGLES, 0, 3 * m_nVertices);
  // The texel array must not stay enabled: the next part may have no texels, and would then read
  // this part's buffer.
  if (textured) {
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    texture->Bind(false, 0);
    glDisable(GL_TEXTURE_2D);
  }
  glDisableClientState(GL_NORMAL_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  m_vboVertices.Bind(false);
  glDisable(GL_BLEND);
}

// ---- OGL3DSMesh ----

// A new part with the material's colours, shininess, alpha and first texture name.
void OGL3DSMesh::StartPart(const Lib3dsMaterial* material) {
  // Without a material the new part keeps its default colours and alpha and has no texture name.
  OGL3DSMeshPart& part = m_parts.emplace_back();
  if (!material) return;
  part.m_bTwoSided = material->two_sided != 0;
  std::copy_n(material->ambient, 3, part.m_ambient);
  std::copy_n(material->diffuse, 3, part.m_diffuse);
  std::copy_n(material->specular, 3, part.m_specular);
  // A value of 1 or more is ignored and the part's default stays.
  if (material->shininess < 1) part.m_fShininess = material->shininess;
  // The file stores transparency, the opposite of alpha: 0.25 becomes 0.75.
  part.m_fAlpha = 1.0f - material->transparency;
  part.m_strTexName = material->texture1_map.name;
}

HRESULT OGL3DSMesh::Load(Lib3dsFile* file, Lib3dsMesh* mesh) {
  // lib3ds keeps mesh points in world coordinates; the inverse takes them back to the mesh's own
  // space, so that a node's matrix can place them. It is worked out on a copy because
  // lib3ds_matrix_inv overwrites its argument.
  Lib3dsMatrix inverse;
  std::memcpy(inverse, mesh->matrix, sizeof(Lib3dsMatrix));
  lib3ds_matrix_inv(inverse);
  CopyMatrix(inverse, m_inverse);
  const std::vector<Lib3dsVector> normals = Lib3dsCompat::VertexNormals(mesh);
  const int faces = static_cast<int>(mesh->faces);
  // Runs of faces with one material; a face naming a material the file lacks keeps the previous one.
  const Lib3dsMaterial* material = nullptr;
  int first = 0;
  for (int f = 0; f < faces; ++f) {
    const Lib3dsMaterial* own = Lib3dsCompat::FaceMaterial(file, mesh->faceL[f]);
    // Materials A A B B none C give three parts: face 2 closes faces 0 to 1, face 5 closes faces 2
    // to 4, and face 5 itself is filled after the loop. Face 0 always opens a part, even without a
    // material. A material that returns later gets a new part.
    if (f > 0 && (!own || own == material)) continue;
    if (f > first) {
      const HRESULT hr = m_parts.back().FillVertices(mesh, normals.data(), f - first, first);
      if (FAILED(hr)) return hr;
      first = f;
    }
    material = own;
    StartPart(material);
  }
  // The last run has no following face to close it. A mesh without faces has no part at all and
  // must not reach back().
  if (faces > first) return m_parts.back().FillVertices(mesh, normals.data(), faces - first, first);
  return S_OK;
}

// Makes one part in up to three steps, reading the clock after a step and not before it. So each
// call gets at least one step done, however small the limit, and may overrun by the length of that
// step.
HRESULT OGL3DSMesh::InitPart(OGL3DSMeshPart& part, const TextureMap& textures, LONGLONG deadline,
                             const OGL3DSClock& clock, int index) {
  const auto late = [&](int step) {
    // A deadline of 0 means no limit, and the clock is not read.
    if (!deadline) return false;
    const LONGLONG now = clock();
    if (now <= deadline) return false;
    WCHAR clockText[64] = {};
    VX_TRACE_AT(kSource, eVxLL_Info, "OGL3DSMesh::Init_GL", u"OGL3DSMesh::Init_GL(%d) - TIMEOUT: %ws Cicle:%d\n",
                step, RefTimeToStr(now, clockText), index);
    return true;
  };
  if (!part.m_strTexName.empty()) {
    const auto texture = textures.find(part.m_strTexName);
    if (texture != textures.end() && SUCCEEDED(texture->second->Init_GL())) {
      part.m_glImage = texture->second->m_glImage;
      part.m_strTexAttribute = WithUnderscores(part.m_strTexName);
      // Clearing the name marks the texture step as done: after a timeout the next call passes
      // over it and goes on with the filter.
      part.m_strTexName.clear();
    } else if (texture == textures.end()) {
      // The picture could not be read at load: the part draws untextured, still replaceable.
      part.m_strTexAttribute = WithUnderscores(part.m_strTexName);
      part.m_strTexName.clear();
    }
    if (late(2)) return kHrTimeout;
  }
  // GL_LINEAR_MIPMAP_LINEAR is the highest of the OpenGL filter values, so "less than" means any
  // other filter. A picture shared by several parts is switched once.
  if (part.m_glImage && part.m_glImage->GetFilter() < GL_LINEAR_MIPMAP_LINEAR) {
    part.m_glImage->SetFilter(GL_LINEAR_MIPMAP_LINEAR);
    if (late(1)) return kHrTimeout;
  }
  const HRESULT hr = part.Init_GL();
  if (FAILED(hr)) return hr;
  // The part is complete even when this reports a timeout; the next call passes over it and goes
  // on with the one after.
  return late(3) ? kHrTimeout : hr;
}

HRESULT OGL3DSMesh::Init_GL(const TextureMap& textures, LONGLONG deadline, const OGL3DSClock& clock) {
  int index = 0;
  for (OGL3DSMeshPart& part : m_parts) {
    // A part made in an earlier slice costs nothing: no clock reading for it.
    if (part.Ready()) {
      ++index;
      continue;
    }
    const HRESULT hr = InitPart(part, textures, deadline, clock, index++);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

void OGL3DSMesh::Close_GL() {
  for (OGL3DSMeshPart& part : m_parts) part.Close_GL();
}

void OGL3DSMesh::Draw(const OGL3DSDrawArgs& args) {
  // Changes the current matrix and doesn't restore it, so the caller has to push before and pop
  // after.
  glMultMatrixf(m_inverse);
  for (OGL3DSMeshPart& part : m_parts) {
    GLTextureBase* texture = nullptr;
    // A null answer is allowed: the part then falls back to its own picture.
    if (!part.m_strTexAttribute.empty() && args.textureFor) texture = args.textureFor(part.m_strTexAttribute);
    part.Draw(args.alpha, texture);
  }
}

// ---- OGL3DSObject ----

OGL3DSObject::OGL3DSObject() : m_clock(&SteadyNow100ns) {}

// The worker uses this object, so it has to end before the members go.
OGL3DSObject::~OGL3DSObject() { WaitLoad(); }

void OGL3DSObject::WaitLoad() {
  if (m_worker.joinable()) m_worker.join();
}

// Returns without waiting for a running load: kHrBusy when another thread holds the lock, S_OK
// when the load was started or none is needed.
HRESULT OGL3DSObject::RequestLoad(const std::u16string& path, OGL3DSEventSink sink) {
  std::unique_lock lock(m_lock, std::try_to_lock);
  if (!lock.owns_lock()) return kHrBusy;
  // Any model that is loaded or pending ends the request, even if the path differs; Clear has to
  // come before a load of another file. The comparison at the end is reached only with nothing
  // loaded, so it catches an empty path.
  if (!m_strLoaded.empty() || !m_strPending.empty() || _wcsicmp(path.c_str(), m_strLoaded.c_str()) == 0) return S_OK;
  // A file that failed is not read again until its write stamp changes, so repeated requests cost
  // little.
  if (m_strFailed == path && m_llFailedStamp == FileWriteStamp(path.c_str())) return S_OK;
  // Assigning to a thread that is still joinable would end the program. The join is short and
  // can't deadlock: an empty m_strPending under the lock means the worker has already left its
  // locked block.
  WaitLoad();  // a finished earlier load
  m_strPending = path;
  m_sink = std::move(sink);
  m_worker = std::thread([this] { RunLoad(); });
  return S_OK;
}

void OGL3DSObject::RunLoad() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    // Waits until RequestLoad has let go of the lock. LoadFile takes it again on this thread, as
    // Init_GL does under Draw, so the lock has to be a recursive one.
    std::lock_guard lock(m_lock);
    const std::u16string path = m_strPending;
    const HRESULT hr = LoadFile(path);
    if (FAILED(hr)) {
      m_strFailed = path;
      m_llFailedStamp = FileWriteStamp(path.c_str());
    }
    // Called after failures too, on the worker thread and with the lock still held: until it
    // returns, other threads get kHrBusy from RequestLoad and S_FALSE from Draw.
    if (m_sink) m_sink(u"VxComposer", u"3DSLoadDone", path.c_str());
    m_strPending.clear();
  }
  CoUninitialize();
}

// False also means "can't tell": during a load, or with nothing loaded, both this and Holds return
// false, so neither is the negation of the other.
bool OGL3DSObject::IsOtherFile(const std::u16string& path) {
  std::unique_lock lock(m_lock, std::try_to_lock);
  return lock.owns_lock() && !m_strLoaded.empty() && _wcsicmp(path.c_str(), m_strLoaded.c_str()) != 0;
}

bool OGL3DSObject::Holds(const std::u16string& path) {
  std::unique_lock lock(m_lock, std::try_to_lock);
  return lock.owns_lock() && !m_strLoaded.empty() && _wcsicmp(path.c_str(), m_strLoaded.c_str()) == 0;
}

HRESULT OGL3DSObject::LoadFile(const std::u16string& path) {
  std::lock_guard lock(m_lock);
  // Unlike the checks above, this comparison minds case: the same path in other letters is loaded
  // again.
  if (!m_strLoaded.empty() && m_strLoaded == path) return S_FALSE;
  // The old model goes before the new file is read, so a failed load leaves nothing to draw.
  ClearLocked();
  std::vector<unsigned char> bytes;
  Lib3dsFile* file = nullptr;
  // The parser gets the bytes only after CheckFile has accepted them. Unreadable, refused and
  // unparsable files all end in E_FAIL.
  if (SUCCEEDED(FileReadAll(path.c_str(), bytes)) && OGL3DS::CheckFile(bytes.data(), bytes.size()))
    file = Lib3dsCompat::ReadFile(bytes.data(), static_cast<long>(bytes.size()));
  if (!file) {
    VX_TRACE_AT(kSource, eVxLL_Error, "OGL3DSObject::LoadFile", u"###Err### OGL3DSObject::LoadFile(%ws) - FAILED\n",
                path.c_str());
    return E_FAIL;
  }
  const HRESULT hr = LoadParsed(file, path);
  // Freed on success and failure alike, which is possible because meshes and nodes copy what they
  // need from it.
  lib3ds_file_free(file);
  if (FAILED(hr)) return hr;
  // Set last, since a non-empty name is what lets Draw use the model. After a failure, meshes
  // loaded so far may remain, but they are not drawn and the next load clears them.
  m_strLoaded = path;
  m_nInitState = 0;
  return S_OK;
}

// The order matters: the nodes are evaluated before their matrices are copied, and the meshes are
// loaded before the nodes, which look them up by name.
HRESULT OGL3DSObject::LoadParsed(Lib3dsFile* file, const std::u16string& path) {
  Lib3dsCompat::EvalNodes(file, 1.0f);
  // Starts as an inside-out box that any point corrects. If no mesh node adds one, the test below
  // fails and the defaults from ClearLocked stay. A range of -2 to 6 gives extent 8 and centre 2.
  Lib3dsVector bmin = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  Lib3dsVector bmax = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  Lib3dsCompat::BoundingBoxOfMeshNodes(file, bmin, bmax);
  if (bmax[0] >= bmin[0] && bmax[1] >= bmin[1] && bmax[2] >= bmin[2])
    for (int k = 0; k < 3; ++k) {
      m_extents[k] = bmax[k] - bmin[k];
      m_centre[k] = (bmax[k] + bmin[k]) / 2;
    }
  HRESULT hr = LoadTextures_I(file, path);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "OGL3DSObject::LoadFile",
                u"###Err### OGL3DSObject::LoadTextures_I(%ws) FAILED hr = 0x%08X\n", path.c_str(),
                static_cast<unsigned>(hr));
    return hr;
  }
  hr = LoadMeshes(file, path);
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, eVxLL_Error, "OGL3DSObject::LoadFile",
                u"###Err### OGL3DSObject::LoadMeshes(%ws) FAILED hr = 0x%08X\n", path.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  for (Lib3dsNode* node = file->nodes; node; node = node->next) {
    hr = LoadNode_I(node, path);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "OGL3DSObject::LoadFile",
                  u"###Err### OGL3DSObject::LoadFile(%ws) - LoadNode_I(%hs) FAILED hr = 0x%08X\n", path.c_str(),
                  node->name, static_cast<unsigned>(hr));
      return hr;
    }
  }
  return S_OK;
}

// A picture that can't be read is logged and skipped, so it doesn't fail the model. Materials that
// name the same picture share one entry.
HRESULT OGL3DSObject::LoadTextures_I(Lib3dsFile* file, const std::u16string& path) {
  for (Lib3dsMaterial* material = file->materials; material; material = material->next) {
    const char* name = material->texture1_map.name;
    if (!name[0] || m_textures.count(name)) continue;
    auto texture = std::make_shared<Texture3DS>();
    const std::u16string picture = PicturePath(path, name);
    const HRESULT hr = texture->Load(picture);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, eVxLL_Error, "OGL3DSObject::LoadTextures_I",
                  u"###Err### OGL3DSObject::LoadTextures_I(%ws) - LoadOneImage(%ws) FAILED hr = 0x%08X\n",
                  path.c_str(), picture.c_str(), static_cast<unsigned>(hr));
      continue;
    }
    m_textures.emplace(name, std::move(texture));
  }
  return S_OK;
}

HRESULT OGL3DSObject::LoadMeshes(Lib3dsFile* file, const std::u16string&) {
  for (Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next) {
    auto loaded = std::make_shared<OGL3DSMesh>();
    const HRESULT hr = loaded->Load(file, mesh);
    if (FAILED(hr)) return hr;
    // If two meshes have the same name, the later one replaces the earlier.
    m_meshes[mesh->name] = std::move(loaded);
  }
  return S_OK;
}

// A node whose mesh is missing gives E_FAIL, which makes LoadParsed reject the whole file. Its
// children are still visited, so that every missing mesh is logged; the first failure is the one
// returned, and only running out of memory stops the walk.
HRESULT OGL3DSObject::LoadNode_I(Lib3dsNode* node, const std::u16string& path) {
  HRESULT hr = S_OK;
  if (Lib3dsCompat::IsMeshInstance(node) && std::strcmp(node->name, "$$$DUMMY") != 0) {
    // The morph name goes first, the node's own name is the fallback.
    auto mesh = m_meshes.find(Lib3dsCompat::MorphName(node));
    if (mesh == m_meshes.end()) mesh = m_meshes.find(node->name);
    if (mesh == m_meshes.end()) {
      VX_TRACE_AT(kSource, eVxLL_Warning, "OGL3DSObject::FindMesh_I",
                  u"WARNING !!! OGL3DSObject(%ws)::FindMesh_I(%hs/%hs) - NOT FOUND\n", path.c_str(),
                  Lib3dsCompat::MorphName(node), node->name);
      hr = E_FAIL;
    } else {
      OGL3DSNode& added = m_nodes.emplace_back();
      CopyMatrix(node->matrix, added.matrix);
      std::copy_n(node->data.object.pivot, 3, added.pivot);
      added.m_pMeshPtr = mesh->second;
    }
  }
  for (Lib3dsNode* child = node->childs; child; child = child->next) {
    const HRESULT childHr = LoadNode_I(child, path);
    if (childHr == E_OUTOFMEMORY) return childHr;
    if (SUCCEEDED(hr)) hr = childHr;
  }
  return hr;
}

// Does as much as the limit (100 ns units) allows and returns kHrTimeout when there is more to do;
// zero or less means no limit. m_nInitState is 1 when all is ready, 0 when work remains, and below
// zero the number of calls still to be skipped.
HRESULT OGL3DSObject::Init_GL(LONGLONG limit) {
  std::lock_guard lock(m_lock);
  const LONGLONG start = m_clock();
  const LONGLONG deadline = limit > 0 ? start + limit : 0;
  if (limit > 0 && m_nInitState < 0) {
    VX_TRACE_AT(kSource, eVxLL_Info, "OGL3DSMesh::Init_GL", u"OGL3DSMesh::Init_GL() - SKIP (TIMEOUT) Rest:%d\n",
                m_nInitState);
    ++m_nInitState;
    return kHrTimeout;
  }
  for (auto& [name, mesh] : m_meshes) {
    const HRESULT hr = mesh->Init_GL(m_textures, deadline, m_clock);
    if (hr == kHrTimeout) {
      const LONGLONG now = m_clock();
      // The overrun in multiples of the limit decides the pause. With a limit of 50000 and an end
      // 100000 past the deadline it is 2, so the state becomes -6: six calls return at once and
      // the seventh works again. Less than half a limit rounds to 0 and causes no pause. A timeout
      // needs a deadline, so limit is above zero here.
      const double overrun = static_cast<double>(now - deadline) / static_cast<double>(limit);
      m_nInitState = -3 * static_cast<int>(std::lround(overrun));
      VX_TRACE_AT(kSource, eVxLL_Info, "OGL3DSMesh::Init_GL", u"OGL3DSMesh::Init_GL() - TIMEOUT: %hs Cicle:%d\n",
                  name.c_str(), m_nInitState);
      return hr;
    }
    if (FAILED(hr)) return hr;
  }
  m_nInitState = 1;
  return S_OK;
}

HRESULT OGL3DSObject::Draw(const OGL3DSDrawArgs& args) {
  std::unique_lock lock(m_lock, std::try_to_lock);
  if (!lock.owns_lock()) return S_FALSE;
  if (m_strLoaded.empty()) return S_FALSE;
  if (m_nInitState < 1) {
    // Milliseconds to 100 ns units: 5 gives 50000, and 0 lets everything be made in this one call.
    // On a timeout nothing is drawn, not even the parts that are ready.
    const HRESULT hr = Init_GL(std::llround(args.maxInitMsec * 10000));
    if (FAILED(hr)) return hr;
  }
  DrawModel(args);
  return S_OK;
}

// OpenGL applies the last matrix call to the points first: they are centred, then scaled, then
// turned upright.
void OGL3DSObject::DrawModel(const OGL3DSDrawArgs& args) {
  glPushMatrix();
  glRotatef(-90, 1, 0, 0);  // the file's z axis up
  // Factor 0 fits the largest extent to the box; a positive one keeps models' relative sizes.
  const double c = args.scaleFactor > 0 ? args.scaleFactor : *std::max_element(m_extents, m_extents + 3);
  // A largest extent of 4 gives the scale 0.5, so the model spans 2 units, from -1 to 1 once
  // centred. An extent of zero is left unscaled, which avoids the division.
  if (c > 0) glScaled(2 / c, 2 / c, 2 / c);
  if (!args.nativePos) glTranslatef(-m_centre[0], -m_centre[1], -m_centre[2]);
  for (const OGL3DSNode& node : m_nodes) {
    glPushMatrix();
    glMultMatrixf(node.matrix);
    // With the mesh's inverse matrix applied in its Draw, a point goes to mesh space, is moved by
    // the pivot, and is then placed by the node's matrix.
    glTranslatef(-node.pivot[0], -node.pivot[1], -node.pivot[2]);
    node.m_pMeshPtr->Draw(args);
    glPopMatrix();
  }
  if (m_nodes.empty())
    for (const auto& [name, mesh] : m_meshes) {
      // Each mesh under its own matrix alone.
      glPushMatrix();
      mesh->Draw(args);
      glPopMatrix();
    }
  glPopMatrix();
}

// The caller must hold m_lock. The record of the last failed file stays, so RequestLoad still
// passes over that file.
void OGL3DSObject::ClearLocked() {
  m_meshes.clear();
  m_textures.clear();
  m_nodes.clear();
  m_strLoaded.clear();
  m_nInitState = 0;
  std::fill_n(m_extents, 3, 1.0f);
  std::fill_n(m_centre, 3, 0.0f);
}

// Waits for a running load to finish, unlike RequestLoad and Draw.
void OGL3DSObject::Clear() {
  std::lock_guard lock(m_lock);
  ClearLocked();
}

void OGL3DSObject::Close_GL() {
  std::lock_guard lock(m_lock);
  for (auto& [name, mesh] : m_meshes) mesh->Close_GL();
  for (auto& [name, texture] : m_textures) texture->Close_GL();
  // Only the ready state is taken back; a count of calls to be skipped stays.
  if (m_nInitState > 0) m_nInitState = 0;
}

// Returns a copy made under the lock, empty when no model is loaded. It waits during a load, where
// Holds would return at once.
std::u16string OGL3DSObject::LoadedName() {
  std::lock_guard lock(m_lock);
  return m_strLoaded;
}
int OGL3DSObject::InitState() {
  std::lock_guard lock(m_lock);
  return m_nInitState;
}
size_t OGL3DSObject::NodeCount() {
  std::lock_guard lock(m_lock);
  return m_nodes.size();
}
size_t OGL3DSObject::MeshCount() {
  std::lock_guard lock(m_lock);
  return m_meshes.size();
}
// In the file's own units. Without a model, or with one that has no bounding box, the extents are
// 1 and the centre is 0.
void OGL3DSObject::Extents(float extents[3], float centre[3]) {
  std::lock_guard lock(m_lock);
  std::copy_n(m_extents, 3, extents);
  std::copy_n(m_centre, 3, centre);
}

// ---- OGL3DSObjectsMap ----

CAutoObj<OGL3DSObject> OGL3DSObjectsMap::FindObject(const std::u16string& path) const {
  // An unknown path gives an empty holder, which the caller has to test for.
  const auto found = m_objects.find(Lower(path));
  return found == m_objects.end() ? CAutoObj<OGL3DSObject>() : found->second;
}

void OGL3DSObjectsMap::AddObject(const std::u16string& path, OGL3DSObject* object) {
  // On a duplicate key emplace leaves the existing entry in place, and the assertion reports it.
  const bool bInsert = m_objects.emplace(Lower(path), CAutoObj<OGL3DSObject>(object)).second;
  VX_ASSERT_TEXT_AT(kSource, bInsert, "bInsert && \"OGL3DSObjectsMap::AddObject - DUPLICATED\"");
}

void OGL3DSObjectsMap::Close_GL() {
  for (auto& [path, object] : m_objects) object.Peek()->Close_GL();
}

// Blocks until every load in progress has ended, including its call of the event sink.
void OGL3DSObjectsMap::WaitLoads() {
  for (auto& [path, object] : m_objects) object.Peek()->WaitLoad();
}
