// The image store of the composer: one picture per key (normally the file path), decoded on a
// loader thread or directly, uploaded on the draw thread within a per-frame budget, decoded again
// when its file changes, and freed when no scene asked for it for a while. Live inputs register
// their textures under their stream name and index, and a lookup by that name answers the live
// texture.
#pragma once
#include <atomic>
#include <mutex>
#include <string>

#include "Base/VxAutoObj.h"
#include "Base/VxBlob.h"
#include "Base/VxMaps.h"
#include "Base/VxSimpleArray.h"
#include "Base/VxSynchro.h"
#include "Base/VxThreads.h"
#include "OpenGL/OGLBaseM.h"
#include "Video/GDIPlusHelpersM.h"
#include "XML/XMLNode.h"

class GLImageUpload;

class GLImageStore {
 public:
  class CImage : public AutoObjBase<CImage, IUnknown> {
   public:
    CImage();
    ~CImage() override;  // the texture must have been freed on the draw thread

    // E_INVALIDARG for an empty path, 1 for the path it has; with load, 0x80070002 for a missing
    // file, 1 when the decoding is left to the loader thread; else the result of LoadImage.
    HRESULT InitImage(LPCWSTR path, XMLParse::CoXMLNode* props, bool load, int asyncMode);
    // Decodes the file (or the built-in mask of that name) into the picture waiting for upload.
    HRESULT LoadImage(LPCWSTR path, XMLParse::CoXMLNode* props);
    // The texture; a waiting picture is uploaded unless the budget (1) is spent.
    GLTexArray* GetImageTex(int* uploadLimit, GLPBOUpload* pbo, GLenum filter);
    // Loader thread: decodes when nothing was decoded yet or the file changed. Whether it decoded.
    bool Reload(double time);
    void FreeGL();
    void Drop();

    LONGLONG LastAccess() const { return m_llLastAccess.load(); }
    double FirstUse() const { return m_dblFirstUse; }
    bool HasPendingPicture();
    std::u16string Path();

   private:
    HRESULT LoadMask(LPCWSTR name);
    HRESULT LoadFile(LPCWSTR path);
    HRESULT FitLargePicture(const GDI_IMAGE_DESC& desc, const BYTE* pixels);
    void SetPending(const BYTE* pixels, const PicProps& props);

    std::mutex m_pathLock;
    std::u16string m_strPath;
    XMLNodePtr m_imgProps;  // "img-props": the element's attributes at initialisation
    CSimpleArray<CComPtr<CImageSeqItem>> m_frames;
    CBLOBHolder<CCoTaskAlloc> m_picture;  // a downscaled copy or a built-in mask
    std::mutex m_imageLock;
    const BYTE* m_pPixels = nullptr;  // waiting for upload
    PicProps m_picProps{};
    CAutoObj<GLTexArray> m_glImageCur;
    LONGLONG m_llFileStamp = -1;
    double m_dblFirstUse = -1;
    std::atomic<LONGLONG> m_llLastAccess;
  };

  // The textures of one live input: slot 0 the first field (or the frame), slot 1 the second.
  struct VideoInput {
    LONGLONG cleared[2] = {0, 0};
    GLTexArray* texture[2] = {nullptr, nullptr};
    LONGLONG clearedSecond[2] = {0, 0};
    double value = 0;
  };

  GLImageStore();
  ~GLImageStore();
  GLImageStore(const GLImageStore&) = delete;
  GLImageStore& operator=(const GLImageStore&) = delete;

  // The texture of the picture at `path` (key: `key`, or the path), or of the live input of that
  // name; null when it cannot be had (the reason in `result` when given) or when load is false.
  GLTexArray* GetImage(bool second, LPCWSTR path, XMLParse::CoXMLNode* props, bool load, LPCWSTR key = nullptr,
                       bool ignoreElementAsync = false, HRESULT* result = nullptr);
  // After every drawn field: stores the time and the upload limit (-1 keeps it), evicts pictures
  // not asked for, wakes the loader.
  void OnNextTimeGL(double time, int limit);
  void SetVideoInput(int slot, LPCWSTR name, int index, GLTexArray* texture, double value);
  GLTexArray* GetVideoInput(bool second, LPCWSTR name, int index);
  // Removes the inputs whose textures belong to the pool; how many.
  int RemoveVideoInputs(GLImageUpload* pool);
  void Close();

  void SetFilter(GLenum filter) { m_eFilter = filter; }
  int ImageCount();
  // The loader thread.
  HRESULT RunThread();

  // The element's "async_load": 0 or 1 for the words, a non-zero integer as read, -1 otherwise.
  static int AsyncMode(XMLParse::CoXMLNode* props);

 private:
  CAutoObj<CImage> FindImage(LPCWSTR key);
  GLTexArray* FindVideoInput(bool second, LPCWSTR name);
  void Evict();
  void SetVideoInputEntry(int slot, const std::u16string& name, GLTexArray* texture, double value);

  CRWSynchroLiteRW m_lock;  // both maps
  CStrHashMap<CAutoObj<CImage>> m_mapImages;
  CStrHashMap<VideoInput> m_mapVideo;
  CSimpleThreadBase<GLImageStore> m_thread;
  std::atomic<double> m_dblTime{0};
  GLPBOUpload m_pbo;
  std::atomic<int> m_nUploadLimit{0};
  GLenum m_eFilter = GL_LINEAR_MIPMAP_LINEAR;
};
