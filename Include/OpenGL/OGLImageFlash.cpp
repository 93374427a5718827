// The image store: pictures by key, the loader thread, the upload budget and the eviction.
#include "OpenGL/OGLImageFlash.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxCustomResource.h"
#include "Base/VxLog.h"
#include "Base/VxModule.h"
#include "OpenGL/OGLMemoryM.h"
#include "Video/VxConverter.h"
#include "XML/XMLProps.h"
#include "com/activation.h"

namespace {

constexpr char kSource[] = "Include\\OpenGL\\OGLImageFlash";

constexpr LONGLONG kAsyncFileSize = 0x40000;  // larger files are decoded on the loader thread
constexpr int kMaxDirectWidth = 2048, kMaxDirectRows = 1600;
constexpr double kFitWidth = 1920, kFitHeight = 1080;
constexpr int kKeptYoungest = 5;
constexpr LONGLONG kKeptAge = 10000000;  // 1 s in 100-ns units

// A name that can stand in for a file path; LoadImage tries a real file of that name first.
struct BuiltInMask {
  const char16_t* name;
  WORD resource;
};
constexpr BuiltInMask kMasks[] = {{u"circle", 113}, {u"rect", 114}, {u"round_rect", 115}};

const BuiltInMask* FindMask(LPCWSTR name) {
  for (const BuiltInMask& m : kMasks)
    if (_wcsicmp(name, m.name) == 0) return &m;
  return nullptr;
}

// The first file that matches the path: its last-write time or size; -1 for none.
bool FindFile(LPCWSTR path, WIN32_FIND_DATAW* data) {
  const HANDLE find = FindFirstFileW(path, data);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

LONGLONG FileWriteTime(LPCWSTR path) {
  WIN32_FIND_DATAW data{};
  if (!FindFile(path, &data)) return -1;
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                               data.ftLastWriteTime.dwLowDateTime);
}

LONGLONG FileSizeGet(LPCWSTR path) {
  WIN32_FIND_DATAW data{};
  if (!FindFile(path, &data)) return -1;
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool IsFile(LPCWSTR path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool EndsWithNoCase(const std::u16string& text, const char16_t* tail) {
  const size_t n = std::char_traits<char16_t>::length(tail);
  return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, tail) == 0;
}

// Rounded, then raised to the next even number.
LONG EvenSize(double v) {
  // A 3000 x 1001 picture is scaled by 0.64 in FitLargePicture, where 640.64 rows become 641, then
  // 642.
  const LONG n = static_cast<LONG>(std::lround(v));
  return n % 2 ? n + 1 : n;
}

QV_VID_PTR Planes(const BYTE* data, LONG width, LONG rows, LONG rowBytes) {
  QV_VID_PTR p{};
  p.lpVideoPlanes[0] = static_cast<LONGLONG>(reinterpret_cast<uintptr_t>(data));
  p.szVideoPlanes[0] = {width, rows};
  p.cbVideoRowBytes[0] = rowBytes;
  return p;
}

}  // namespace

// ---- CImage ----

GLImageStore::CImage::CImage() : m_glImageCur(new GLImage), m_llLastAccess(FileTimeNow()) {}

GLImageStore::CImage::~CImage() {
  // FreeGL has to come before the last reference goes. The loader thread also holds references,
  // and a texture can only be deleted where the GL context is current.
  VX_ASSERT_TEXT_AT(kSource, !m_glImageCur.Peek()->IsInit(), "!m_glImageCur.IsInit()");
}

// Returns S_FALSE both for an unchanged path and for a load left to the loader thread, so success
// does not mean that pixels are there. Without load, the file checks and the async choice are
// skipped and the picture is decoded in this call.
HRESULT GLImageStore::CImage::InitImage(LPCWSTR path, XMLParse::CoXMLNode* props, bool load, int asyncMode) {
  if (!path || !*path) return E_INVALIDARG;
  {
    std::lock_guard lock(m_pathLock);
    if (m_strPath == path) return S_FALSE;
    Drop();
    m_strPath = path;
    m_imgProps = XMLParse::XMLNodeNew(u"img-props");
    if (props) props->AttributesCopyTo(m_imgProps.Peek(), eVxUT_Update);
  }
  if (load) {
    if (!IsFile(path) && !FindMask(path)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const LONGLONG size = FileSizeGet(path);
    // Mode 1 defers, 0 does not, and a negative mode goes by size: 300000 bytes exceed 0x40000
    // (262144) and wait for the loader, 200000 are decoded here. A built-in mask has no file, so
    // its size of -1 makes it load directly unless the mode is 1.
    if (asyncMode == 1 || (asyncMode < 0 && size > kAsyncFileSize)) {
      VX_TRACE_AT(kSource, eVxLL_Info, "OGLImage::CImage::InitImage",
                  u"OGLImage::CImage::InitImage(%ws) - ASYNC LOAD (Size:%I64d)\n", path, size);
      return S_FALSE;
    }
    VX_TRACE_AT(kSource, eVxLL_Info, "OGLImage::CImage::InitImage",
                u"OGLImage::CImage::InitImage(%ws) - DIRECT LOAD (Size:%I64d)\n", path, size);
  }
  std::lock_guard lock(m_pathLock);
  return LoadImage(path, props);
}

// The caller holds m_pathLock, and the loaders below take m_imageLock on top of it. Code that
// needs both must keep this order, or two threads can deadlock.
HRESULT GLImageStore::CImage::LoadImage(LPCWSTR path, XMLParse::CoXMLNode*) {
  VX_TRACE_AT(kSource, eVxLL_Info, "OGLImage::CImage::LoadImage", u"OGLImage::CImage::LoadImage(%ws)\n", path);
  if (EndsWithNoCase(path, u".swf")) {
    Drop();
    return E_NOTIMPL;
  }
  if (!IsFile(path)) return FindMask(path) ? LoadMask(path) : E_INVALIDARG;
  return LoadFile(path);
}

HRESULT GLImageStore::CImage::LoadMask(LPCWSTR name) {
  BITMAPINFOHEADER header{};
  LPVOID pixels = nullptr;
  // LoadImage has checked the name, so FindMask finds an entry here. The resource is read before
  // m_imageLock is taken, so GetImageTex does not wait for it.
  const HRESULT hr = ResourceLoadCustom(ModuleHandleGet(), FindMask(name)->resource, &header, &pixels);
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_imageLock);
  m_frames.RemoveAll();
  m_picture.Attach(static_cast<BYTE*>(pixels), header.biSizeImage);
  m_llFileStamp = -1;
  m_pPixels = m_picture.Data();
  m_picProps = PicProps{header.biBitCount == 32 ? eQvCC_RGB32 : eQvCC_RGB24, header.biWidth, header.biHeight,
                        header.biWidth};
  return S_OK;
}

// Decodes without m_imageLock and takes it only to swap the result in, so GetImageTex does not
// wait for a slow decode. Only single-frame files get a stamp and are watched for changes.
HRESULT GLImageStore::CImage::LoadFile(LPCWSTR path) {
  CSimpleArray<CComPtr<CImageSeqItem>> frames;
  const HRESULT hr = GDIHelper::LoadImageSeq(path, frames);
  if (FAILED(hr) || frames.GetSize() == 0) {
    VX_TRACE_AT(kSource, eVxLL_Warning, "OGLImage::CImage::LoadImage",
                u"WARNING !!! OGLImage::CImage::LoadImage - GDIHelper::LoadImageSeq('%ws') FAILED hr = 0x%08X\n", path,
                static_cast<unsigned>(FAILED(hr) ? hr : E_FAIL));
    // An empty path makes Reload give up on this picture instead of decoding the bad file again at
    // each wake.
    m_strPath.clear();
    return FAILED(hr) ? hr : E_FAIL;
  }
  const LONGLONG stamp = frames.GetSize() == 1 ? FileWriteTime(path) : -1;
  const GDI_IMAGE_DESC desc = frames[0]->m_desc;
  const BYTE* pixels = frames[0]->Data();
  if (desc.nWidth > kMaxDirectWidth || std::abs(desc.nHeight) > kMaxDirectRows) {
    const HRESULT fit = FitLargePicture(desc, pixels);
    if (FAILED(fit)) return fit;
    m_llFileStamp = stamp;
    return S_OK;  // the decoded frames are released
  }
  std::lock_guard lock(m_imageLock);
  m_frames.RemoveAll();
  // m_pPixels points into the first frame, so the frames must stay referenced until the upload is
  // done.
  for (int i = 0; i < frames.GetSize(); ++i) m_frames.Add(frames[i]);
  m_picture.Free();
  m_llFileStamp = stamp;
  m_pPixels = pixels;
  m_picProps = PicProps{desc.fcc, desc.nWidth, desc.nHeight, desc.nLineWidth ? desc.nLineWidth : desc.nWidth};
  return S_OK;
}

// Resizes a picture larger than 2048 x 1600 to fit 1920 x 1080 with its proportions.
HRESULT GLImageStore::CImage::FitLargePicture(const GDI_IMAGE_DESC& desc, const BYTE* pixels) {
  const LONG rows = std::abs(desc.nHeight);
  // The smaller ratio keeps both sides within the target, and it is below 1 for the sizes that get
  // here: 3000 x 2000 gives min(0.64, 0.54) = 0.54 and so 1620 x 1080.
  const double scale = std::min(kFitWidth / desc.nWidth, kFitHeight / rows);
  const LONG width = EvenSize(desc.nWidth * scale), height = EvenSize(rows * scale);
  const int bpp = desc.fcc == eQvCC_RGB24 ? 3 : 4;
  VX_VID_PROPS in{};
  in.fccType = desc.fcc;
  in.nWidth = desc.nWidth;
  in.nHeight = desc.nHeight;
  in.nRowBytes = (desc.nLineWidth ? desc.nLineWidth : desc.nWidth) * bpp;
  in.eInterlace = eVxI_Progressive;
  VX_VID_PROPS out = in;
  out.nWidth = width;
  // The sign of the height is kept because it tells the row order, as in a Windows bitmap, while
  // row counts and buffer sizes use the absolute value.
  out.nHeight = desc.nHeight < 0 ? -height : height;
  out.nRowBytes = width * bpp;
  CBLOBHolder<CCoTaskAlloc> resized;
  if (resized.SizeSet(static_cast<DWORD>(out.nRowBytes) * height) == 0 && !resized.Data()) return E_OUTOFMEMORY;
  const QV_VID_PTR source = Planes(pixels, in.nWidth, rows, in.nRowBytes);
  const QV_VID_PTR target = Planes(resized.Data(), width, height, out.nRowBytes);
  const HRESULT hr = VxConverter::ConvertFrame2(&source, &target, &in, &out, 0, VxConverter::ResizeMethodFromQuality(5));
  if (FAILED(hr)) return hr;
  std::lock_guard lock(m_imageLock);
  m_frames.RemoveAll();
  m_picture.Attach(resized.Detach());
  m_pPixels = m_picture.Data();
  m_picProps = PicProps{desc.fcc, width, out.nHeight, width};
  return S_OK;
}

// The limit counts down to 1, not 0: 0 means no limit and 1 means the budget is spent, so a limit
// of 3 allows two uploads. A skipped picture keeps its pixels for a later call, and until then the
// texture returned is the previous one, or one with nothing in it.
GLTexArray* GLImageStore::CImage::GetImageTex(int* uploadLimit, GLPBOUpload* pbo, GLenum filter) {
  if (!VX_CHECK_TEXT_AT(kSource, uploadLimit, "_plUploadLimit")) return nullptr;
  std::lock_guard lock(m_imageLock);
  if (m_pPixels) {
    const std::u16string path = m_strPath;
    if (*uploadLimit != 1) {
      VX_TRACE_AT(kSource, eVxLL_Info, "OGLImage::CImage::GetImageTex",
                  u"OGLImage::CImage::GetImageTex(%ws) %dx%d - UPLOAD TO GPU (Filter:%d) Limit:%d\n", path.c_str(),
                  m_picProps.nWidth, m_picProps.nHeight, static_cast<int>(filter), *uploadLimit);
      m_glImageCur.Peek()->SetPicture(&m_picProps, m_pPixels, filter, pbo);
      if (*uploadLimit > 1) --*uploadLimit;
      // The system-memory copy goes after the upload, but m_picProps keeps the size, so Reload
      // counts the picture as decoded and does not load it again.
      m_pPixels = nullptr;
      m_frames.RemoveAll();
      m_picture.Free();
    } else {
      VX_TRACE_AT(kSource, eVxLL_Warning, "OGLImage::CImage::GetImageTex",
                  u"WARNING !!! OGLImage::CImage::GetImageTex(%ws) %dx%d - SKIP UPLOAD (Filter:%d) Limit:%d\n",
                  path.c_str(), m_picProps.nWidth, m_picProps.nHeight, static_cast<int>(filter), *uploadLimit);
    }
  }
  m_llLastAccess.store(FileTimeNow());
  return m_glImageCur.Peek();
}

// True means that a decode took place, which RunThread uses to stop after one. A picture is loaded
// when its size is still 0 or its watched file has another write time. A deleted file gives -1 and
// counts as changed; LoadImage then fails and the old texture stays in place.
bool GLImageStore::CImage::Reload(double time) {
  std::lock_guard lock(m_pathLock);
  if (m_dblFirstUse < 0) m_dblFirstUse = time;
  if (m_strPath.empty()) return false;
  bool decoded;
  {
    std::lock_guard image(m_imageLock);
    decoded = m_picProps.nWidth != 0;
  }
  const bool changed = m_llFileStamp > 0 && m_llFileStamp != FileWriteTime(m_strPath.c_str());
  if (decoded && !changed) return false;
  // A copy, because LoadFile clears m_strPath on failure and would pull the text from under its
  // own argument.
  const std::u16string path = m_strPath;
  return SUCCEEDED(LoadImage(path.c_str(), m_imgProps.Peek()));
}

// Needs the GL context current. The size goes back to 0, so a picture still in the store would be
// decoded again by Reload.
void GLImageStore::CImage::FreeGL() {
  m_glImageCur.Peek()->Close();
  std::lock_guard lock(m_imageLock);
  m_pPixels = nullptr;
  m_picProps = PicProps{};
  m_frames.RemoveAll();
  m_picture.Free();
}

// Forgets the pending pixels but not the texture, so the old picture can be shown until the new
// one is uploaded.
void GLImageStore::CImage::Drop() {
  std::lock_guard lock(m_imageLock);
  m_pPixels = nullptr;
  m_picProps = PicProps{};
  m_dblFirstUse = -1;
}

bool GLImageStore::CImage::HasPendingPicture() {
  std::lock_guard lock(m_imageLock);
  return m_pPixels != nullptr;
}

std::u16string GLImageStore::CImage::Path() {
  std::lock_guard lock(m_pathLock);
  return m_strPath;
}

// ---- GLImageStore ----

GLImageStore::GLImageStore() { m_thread.StartThread(this); }

// Close has to run first, since the textures are freed there. The thread is stopped before the
// members it reads are destroyed.
GLImageStore::~GLImageStore() {
  VX_ASSERT_TEXT_AT(kSource, m_mapImages.GetSize() == 0, "m_mapImages.GetSize() == 0");
  m_thread.StopThread(INFINITE, false);
  m_pbo.Free();
}

// No props means decode directly; props without async_load give -1, which leaves the choice to the
// file size.
int GLImageStore::AsyncMode(XMLParse::CoXMLNode* props) {
  if (!props) return 0;
  return XMLParse::PropsTriStateGet(props, u"async_load", -1);
}

// The returned reference keeps the picture alive after the lock is released, even if Evict takes
// it out of the map.
CAutoObj<GLImageStore::CImage> GLImageStore::FindImage(LPCWSTR key) {
  CRWSynchroLock lock(m_lock, false);
  const int at = m_mapImages.FindIndex(key);
  return at >= 0 ? m_mapImages.GetValueAt(at) : CAutoObj<CImage>();
}

// The caller holds m_lock. A missing second texture falls back to the first, which may itself be
// null.
GLTexArray* GLImageStore::FindVideoInput(bool second, LPCWSTR name) {
  const int at = m_mapVideo.FindIndex(name);
  if (at < 0) return nullptr;
  const VideoInput& input = m_mapVideo.GetValueAt(at);
  return second && input.texture[1] ? input.texture[1] : input.texture[0];
}

GLTexArray* GLImageStore::GetImage(bool second, LPCWSTR path, XMLParse::CoXMLNode* props, bool load, LPCWSTR key,
                                   bool ignoreElementAsync, HRESULT* result) {
  if (result) *result = S_OK;
  if (!path || !*path) {
    if (result) *result = E_INVALIDARG;
    return nullptr;
  }
  {
    CRWSynchroLock lock(m_lock, false);
    if (GLTexArray* live = FindVideoInput(second, path)) return live;
  }
  const LPCWSTR name = key && *key ? key : path;
  CAutoObj<CImage> image = FindImage(name);
  while (image.IsEmpty()) {
    // Made and loaded outside the lock so that a slow decode does not block other threads. The key
    // is then checked again under the write lock, and the loser of a race frees its copy and takes
    // the winner's. The loop repeats if that one was evicted meanwhile.
    CAutoObj<CImage> made(new CImage);
    const HRESULT hr = made.Peek()->InitImage(path, props, load, ignoreElementAsync ? 0 : AsyncMode(props));
    if (FAILED(hr)) {
      if (result) *result = hr;
      made.Peek()->FreeGL();
      return nullptr;
    }
    CRWSynchroLock lock(m_lock, true);
    if (m_mapImages.FindIndex(name) < 0) {
      m_mapImages.Add(name, made);
      image = made;
    } else {
      lock.Unlock();
      made.Peek()->FreeGL();
      image = FindImage(name);  // another thread added it meanwhile
    }
  }
  if (!load) return nullptr;
  int limit = m_nUploadLimit.load();
  GLTexArray* texture = image.Peek()->GetImageTex(&limit, &m_pbo, m_eFilter);
  m_nUploadLimit.store(limit);
  // Texture 0 means nothing is uploaded yet, and the loader may still have to decode the picture.
  if (texture && texture->GetTextureID() == 0) m_thread.WakeThread();
  return texture;
}

// Needs the GL context current, because Evict frees textures. A negative limit leaves the
// remaining budget as it is, and 0 lifts it. The time is stored before the wake so that the loader
// reads the new value.
void GLImageStore::OnNextTimeGL(double time, int limit) {
  VX_TRACE_AT(kSource, eVxLL_Trace, "OGLImage::OnNextTimeGL", u"OGLImage::OnNextTimeGL(%.3f) Limit:%d->%d\n", time,
              m_nUploadLimit.load(), limit);
  m_dblTime.store(time);
  if (limit >= 0) m_nUploadLimit.store(limit);
  Evict();
  m_thread.WakeThread();
}

// With eight pictures last used 0.1, 0.2, 0.3, 0.4, 0.5, 0.8, 3 and 9 s ago, the first five stay
// by rank, the sixth by age, and the last two go.
void GLImageStore::Evict() {
  std::vector<std::pair<LONGLONG, CImage*>> ages;
  {
    CRWSynchroLock lock(m_lock, false);
    if (m_mapImages.GetSize() < kKeptYoungest) return;
    const LONGLONG now = FileTimeNow();
    for (int i = 0; i < m_mapImages.GetSize(); ++i) {
      CImage* image = m_mapImages.GetValueAt(i).Peek();
      ages.emplace_back(now - image->LastAccess(), image);
    }
  }
  std::stable_sort(ages.begin(), ages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  size_t first = kKeptYoungest;
  while (first < ages.size() && ages[first].first < kKeptAge) ++first;
  if (first >= ages.size()) return;
  // The map may have changed between the two locks, so the collected pointers are first compared
  // with its entries, and a picture is touched only once it has been found there.
  CRWSynchroLock lock(m_lock, true);
  std::vector<int> positions;
  for (size_t i = first; i < ages.size(); ++i) {
    for (int at = 0; at < m_mapImages.GetSize(); ++at) {
      if (m_mapImages.GetValueAt(at).Peek() != ages[i].second) continue;
      ages[i].second->FreeGL();
      positions.push_back(at);
    }
  }
  m_mapImages.RemoveAtEach(positions);
}

// The caller holds the write lock. Each slot has its own texture, but value is shared, so the last
// call for either slot decides it.
void GLImageStore::SetVideoInputEntry(int slot, const std::u16string& name, GLTexArray* texture, double value) {
  int at = m_mapVideo.FindIndex(name.c_str());
  if (at < 0) {
    m_mapVideo.Add(name.c_str(), VideoInput{});
    at = m_mapVideo.FindIndex(name.c_str());
  }
  VideoInput& input = m_mapVideo.GetValueAt(at);
  const int s = slot ? 1 : 0;
  input.cleared[s] = 0;
  input.clearedSecond[s] = 0;
  input.texture[s] = texture;
  input.value = value;
}

namespace {
std::u16string AliasName(int index) {
  char16_t alias[16];
  char text[16];
  // Index 7 gives _s_t_007 and 1234 gives _s_t_1234. The largest int makes 5 + 10 characters and
  // the terminator, exactly 16.
  std::snprintf(text, sizeof text, "_s_t_%03d", index);
  for (size_t i = 0; i < sizeof text; ++i) {
    alias[i] = static_cast<char16_t>(text[i]);
    if (!text[i]) break;
  }
  return alias;
}
}  // namespace

void GLImageStore::SetVideoInput(int slot, LPCWSTR name, int index, GLTexArray* texture, double value) {
  CRWSynchroLock lock(m_lock, true);
  if (name && *name) SetVideoInputEntry(slot, name, texture, value);
  if (index >= 0) SetVideoInputEntry(slot, AliasName(index), texture, value);
}

GLTexArray* GLImageStore::GetVideoInput(bool second, LPCWSTR name, int index) {
  CRWSynchroLock lock(m_lock, false);
  if (name && *name)
    if (GLTexArray* found = FindVideoInput(second, name)) return found;
  return FindVideoInput(second, AliasName(index).c_str());
}

// The entries hold plain pointers, so they have to go before the pool frees its textures. One slot
// from the pool removes the whole entry, the other slot included.
int GLImageStore::RemoveVideoInputs(GLImageUpload* pool) {
  if (!VX_CHECK_TEXT_AT(kSource, pool, "_pUploadRemoved")) return 0;
  CRWSynchroLock lock(m_lock, true);
  std::vector<int> positions;
  for (int i = m_mapVideo.GetSize() - 1; i >= 0; --i) {
    const VideoInput& input = m_mapVideo.GetValueAt(i);
    if (pool->IsOwnBuffer(input.texture[0]) || pool->IsOwnBuffer(input.texture[1])) positions.push_back(i);
  }
  const int removed = static_cast<int>(positions.size());
  m_mapVideo.RemoveAtEach(positions);
  return removed;
}

void GLImageStore::Close() {
  CRWSynchroLock lock(m_lock, true);
  // FreeGL comes before RemoveAll, which may drop the last reference. The loader thread keeps
  // running until the destructor stops it.
  for (int i = 0; i < m_mapImages.GetSize(); ++i) m_mapImages.GetValueAt(i).Peek()->FreeGL();
  m_mapImages.RemoveAll();
  m_mapVideo.RemoveAll();
  m_pbo.Free();
}

int GLImageStore::ImageCount() {
  CRWSynchroLock lock(m_lock, false);
  return m_mapImages.GetSize();
}

HRESULT GLImageStore::RunThread() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  VX_ASSERT_OK_AT(kSource, com);
  while (m_thread.IsRunning()) {
    const DWORD woken = WaitForSingleObject(m_thread.WakeEvent(), INFINITE);
    VX_ASSERT_TEXT_AT(kSource, woken == 0, "dwRes == 0");
    if (!m_thread.IsRunning()) break;
    const double time = m_dblTime.load();
    std::vector<CAutoObj<CImage>> images;
    {
      CRWSynchroLock lock(m_lock, false);
      // References are copied so that decoding runs without m_lock, and a picture evicted
      // meanwhile stays valid until this round is over.
      for (int i = 0; i < m_mapImages.GetSize(); ++i) images.push_back(m_mapImages.GetValueAt(i));
    }
    for (auto& image : images)
      if (image.Peek()->Reload(time) && m_nUploadLimit.load() != 0) break;  // one decode per wake under a budget
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return S_OK;
}
