// Object persistence: IVxPersistImpl<Co, TNodePtr> saves an object's configuration as XML and
// loads it again, through IVxPersist (file or text) and IPersistStream (a 32-bit byte count, then
// the UTF-16 text with its terminating NUL). The documents are trees of TNodePtr: property nodes
// (XMLNodePtr) or scene elements (VxScenes::ElementPtr), so that a document loads straight into the
// scene model. What goes into the XML, and how it is applied, are the class's hooks:
//   HRESULT PersistSave_I(LPCWSTR object, const TNodePtr& config, LPCWSTR path, const TNodePtr& param)
//       fills "m_config" for the object name of the call (IPersistStream: empty)
//   HRESULT PersistLoad_I(LPCWSTR object, const TNodePtr& root, LPCWSTR path, const TNodePtr& param)
//       applies the loaded "zr-root"
//   HRESULT PersistSaveDocument_I(const TNodePtr& config, LPCWSTR path, const TNodePtr& param)
//   HRESULT PersistLoadDocument_I(const TNodePtr& root, LPCWSTR path, const TNodePtr& param)
//       the same without the object name, for a class without the two above (these forms are
//       taken when Co has no member of those names that takes the object name); `path` is the
//       target or source file (may be null)
//   HRESULT PersistClassId_I(CLSID* clsid)   the object's class for IPersistStream::GetClassID
// Parameter lines are parsed into a node "param": "path" (set to the file name by file saves and
// loads), "xml_header" and "unicode" (file saves).
//
// The template is thin: the work lies in CVxPersistCore (VxPersist.cpp), made for both node kinds.
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"
#include "com/rot.h"
#include "com/stream.h"

namespace VxScenes {
class ElementPtr;
}  // namespace VxScenes

// The property node "param" holding the attributes of a parameter line (none for an empty one).
XMLNodePtr VxPersistParamNode(LPCWSTR line);

// Largest byte count IPersistStream::Load accepts.
inline constexpr DWORD kVxPersistStreamMax = 0x100000;

template <class TNodePtr>
class CVxPersistCore {
 public:
  CVxPersistCore() = default;
  virtual ~CVxPersistCore() = default;
  CVxPersistCore(const CVxPersistCore&) = delete;
  CVxPersistCore& operator=(const CVxPersistCore&) = delete;

  HRESULT SaveToFile_(BSTR object, BSTR fileName, BSTR param);
  HRESULT SaveToString_(BSTR object, BSTR* xml, BSTR param);
  HRESULT Load_(BSTR object, BSTR textOrFile, BSTR param);
  HRESULT StreamLoad_(IStream* stream);
  HRESULT StreamSave_(IStream* stream, BOOL clearDirty);
  HRESULT StreamSizeMax_(ULARGE_INTEGER* size);
  HRESULT IsDirty_() const { return m_bDirty ? S_OK : S_FALSE; }

  INT m_bDirty = 0;

 protected:
  virtual HRESULT PersistSave(LPCWSTR object, const TNodePtr& config, LPCWSTR path, const TNodePtr& param) = 0;
  virtual HRESULT PersistLoad(LPCWSTR object, const TNodePtr& root, LPCWSTR path, const TNodePtr& param) = 0;
};
extern template class CVxPersistCore<XMLNodePtr>;
extern template class CVxPersistCore<VxScenes::ElementPtr>;

template <class Co, class TNodePtr = XMLNodePtr>
class IVxPersistImpl : public IVxPersist, public IPersistStream, public CVxPersistCore<TNodePtr> {
  using Core = CVxPersistCore<TNodePtr>;

 public:
  // ---- hooks Co may hide (PersistSave_I and PersistLoad_I, when Co has them, come first) ----
  HRESULT PersistSaveDocument_I(const TNodePtr&, LPCWSTR, const TNodePtr&) { return S_OK; }
  HRESULT PersistLoadDocument_I(const TNodePtr&, LPCWSTR, const TNodePtr&) { return S_OK; }
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_NULL;
    return E_NOTIMPL;
  }

  // ---- IVxPersist ----
  STDMETHOD(PersistSaveToFile)(BSTR _bsObject, BSTR _bsFileName, BSTR _bsSaveParam) override {
    return Core::SaveToFile_(_bsObject, _bsFileName, _bsSaveParam);
  }
  STDMETHOD(PersistSaveToString)(BSTR _bsObject, BSTR* _pbsXMLDesc, BSTR _bsSaveParam) override {
    return Core::SaveToString_(_bsObject, _pbsXMLDesc, _bsSaveParam);
  }
  STDMETHOD(PersistLoad)(BSTR _bsObject, BSTR _bsXMLDescOrFile, BSTR _bsLoadParam) override {
    return Core::Load_(_bsObject, _bsXMLDescOrFile, _bsLoadParam);
  }

  // ---- IPersistStream ----
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    return static_cast<Co*>(this)->PersistClassId_I(pClassID);
  }
  STDMETHOD(IsDirty)() override { return Core::IsDirty_(); }
  STDMETHOD(Load)(IStream* pStm) override { return Core::StreamLoad_(pStm); }
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override { return Core::StreamSave_(pStm, fClearDirty); }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override { return Core::StreamSizeMax_(pcbSize); }

 protected:
  HRESULT PersistSave(LPCWSTR object, const TNodePtr& config, LPCWSTR path, const TNodePtr& param) final {
    Co* co = static_cast<Co*>(this);
    if constexpr (requires { co->PersistSave_I(object, config, path, param); })
      return co->PersistSave_I(object, config, path, param);
    else
      return co->PersistSaveDocument_I(config, path, param);
  }
  HRESULT PersistLoad(LPCWSTR object, const TNodePtr& root, LPCWSTR path, const TNodePtr& param) final {
    Co* co = static_cast<Co*>(this);
    if constexpr (requires { co->PersistLoad_I(object, root, path, param); })
      return co->PersistLoad_I(object, root, path, param);
    else
      return co->PersistLoadDocument_I(root, path, param);
  }
};
