// Object persistence: IVxPersistImpl<Co, TNodePtr> saves an object's configuration as XML and
// loads it again, through IVxPersist (file or text) and IPersistStream (a 32-bit byte count, then
// the UTF-16 text with its terminating NUL). What goes into the XML, and how it is applied, are
// the class's hooks:
//   HRESULT PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param)
//       fills "m_config"; `path` is the target file (may be null)
//   HRESULT PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param)
//       applies the loaded "zr-root"; `path` is the source file (may be null)
//   HRESULT PersistClassId_I(CLSID* clsid)   the object's class for IPersistStream::GetClassID
// Parameter lines are parsed into a node "param": "path" (set to the file name by file saves and
// loads), "xml_header" and "unicode" (file saves).
//
// The template is thin: the work lies in the non-template CVxPersistCore (VxPersist.cpp).
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"
#include "com/rot.h"
#include "com/stream.h"

// The property node "param" holding the attributes of a parameter line (none for an empty one).
XMLNodePtr VxPersistParamNode(LPCWSTR line);

// Largest byte count IPersistStream::Load accepts.
inline constexpr DWORD kVxPersistStreamMax = 0x100000;

class CVxPersistCore {
 public:
  CVxPersistCore() = default;
  virtual ~CVxPersistCore() = default;
  CVxPersistCore(const CVxPersistCore&) = delete;
  CVxPersistCore& operator=(const CVxPersistCore&) = delete;

  HRESULT SaveToFile_(BSTR fileName, BSTR param);
  HRESULT SaveToString_(BSTR* xml, BSTR param);
  HRESULT Load_(BSTR textOrFile, BSTR param);
  HRESULT StreamLoad_(IStream* stream);
  HRESULT StreamSave_(IStream* stream, BOOL clearDirty);
  HRESULT StreamSizeMax_(ULARGE_INTEGER* size);
  HRESULT IsDirty_() const { return m_bDirty ? S_OK : S_FALSE; }

  INT m_bDirty = 0;

 protected:
  virtual HRESULT PersistSave(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param) = 0;
  virtual HRESULT PersistLoad(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param) = 0;
};

template <class Co, class TNodePtr = XMLNodePtr>
class IVxPersistImpl : public IVxPersist, public IPersistStream, public CVxPersistCore {
 public:
  // ---- hooks Co may hide ----
  HRESULT PersistSaveDocument_I(const TNodePtr&, LPCWSTR, const TNodePtr&) { return S_OK; }
  HRESULT PersistLoadDocument_I(const TNodePtr&, LPCWSTR, const TNodePtr&) { return S_OK; }
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_NULL;
    return E_NOTIMPL;
  }

  // ---- IVxPersist ----
  STDMETHOD(PersistSaveToFile)(BSTR, BSTR _bsFileName, BSTR _bsSaveParam) override {
    return SaveToFile_(_bsFileName, _bsSaveParam);
  }
  STDMETHOD(PersistSaveToString)(BSTR, BSTR* _pbsXMLDesc, BSTR _bsSaveParam) override {
    return SaveToString_(_pbsXMLDesc, _bsSaveParam);
  }
  STDMETHOD(PersistLoad)(BSTR, BSTR _bsXMLDescOrFile, BSTR _bsLoadParam) override {
    return Load_(_bsXMLDescOrFile, _bsLoadParam);
  }

  // ---- IPersistStream ----
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    return static_cast<Co*>(this)->PersistClassId_I(pClassID);
  }
  STDMETHOD(IsDirty)() override { return IsDirty_(); }
  STDMETHOD(Load)(IStream* pStm) override { return StreamLoad_(pStm); }
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override { return StreamSave_(pStm, fClearDirty); }
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override { return StreamSizeMax_(pcbSize); }

 protected:
  HRESULT PersistSave(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param) final {
    return static_cast<Co*>(this)->PersistSaveDocument_I(config, path, param);
  }
  HRESULT PersistLoad(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param) final {
    return static_cast<Co*>(this)->PersistLoadDocument_I(root, path, param);
  }
};
