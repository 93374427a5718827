#include "CoVxFileImg_I.h"

#include "Base/VxFourCC.h"
#include "Base/VxLog.h"
#include "Base/VxVidPropsComplete.h"
#include "Base/VxVidPropsNode.h"
#include "XML/XMLProps.h"

namespace {
constexpr const char* kSource = "Objects\\VxFile\\CoVxFileImg_I";
constexpr HRESULT kHrWrongState = static_cast<HRESULT>(0x80040227);

LPCWSTR Str(const CComBSTR& s) { return s.m_str ? s.m_str : u""; }
}  // namespace

CCoVxFileImg_I::CCoVxFileImg_I() {
  m_theImage.PropsSet(m_pXMLProps);
  m_theImage.OwnerSet(GetUnknown());
  PackerDirectSet();
}

HRESULT CCoVxFileImg_I::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_cpMarshaler.p);
}

void CCoVxFileImg_I::FinalRelease() {
  Close();
  m_cpMarshaler.Release();
}

void CCoVxFileImg_I::TreeShare(const XMLNodePtr& props) {
  PropsTreeSet(props);
  m_theImage.PropsSet(props);
}

VX_AV_PROPS CCoVxFileImg_I::FormatRecord(eVxFormatType type) {
  VX_AV_PROPS av{};
  m_Formats.VideoGet(type, &av.vidProps, nullptr, nullptr);
  m_Formats.AudioGet(type, &av.audProps, nullptr, nullptr);
  return av;
}

VX_AV_PROPS CCoVxFileImg_I::RequestedFormat() {
  VX_AV_PROPS requested = FormatRecord(eQvT_Convert);
  if (!VxImageSource::VideoIsUsable(&requested.vidProps)) {
    VX_VID_PROPS fromNode{};
    XMLNodePtr fileNode = _GetXMLNode(u"file");
    if (!fileNode.IsEmpty() && SUCCEEDED(VidPropsFromNode(fileNode, &fromNode, false))) {
      const VX_VID_PROPS wanted = requested.vidProps;
      VidPropsComplete(&requested.vidProps, &wanted, &fromNode, false);
    }
  }
  if (requested.vidProps.fccType)
    requested.vidProps.nRowBytes = FourCCRowBytes(DWORD(requested.vidProps.fccType), requested.vidProps.nWidth);
  return requested;
}

INT CCoVxFileImg_I::ScaleTypeRead() {
  const XMLNodePtr root = _GetXMLNode(nullptr);
  CComBSTR text;
  if (XMLParse::PropsAttrHas(root, u"file::img.scale"))
    XMLParse::PropsGetStr(root, u"file::img.scale", text);
  else
    XMLParse::PropsGetStr(root, u"file::scale_type", text);
  INT value = 0;
  return ScaleTypeFromName(text, &value) ? value : 0;
}

// ---- IVxObject_I ----

STDMETHODIMP CCoVxFileImg_I::Init(IUnknown* _pReceiver) {
  CRWSynchroLock lock(m_lockObject, true);
  VX_TRACE_AT(kSource, 0, "CCoVxFileImg_I::Init", u"CCoVxFileImg_I::Init(%ws) START", Str(m_bsFile));
  if (!m_bsFile.Length()) return kHrWrongState;
  Packer_Init(nullptr);
  const VX_AV_PROPS requested = RequestedFormat();
  const INT scaleType = ScaleTypeRead();
  const XMLNodePtr root = _GetXMLNode(nullptr);
  double length = XMLParse::PropsDoubleGet(root, u"file::duration", -1);
  if (!(length > 0)) length = XMLParse::PropsDoubleGet(root, u"file::img.default_duration", 3600);
  const HRESULT hr =
      m_theImage.StubStart(GetUnknown(), m_bsFile, &requested, -1, length, scaleType, Str(m_bsOwner));
  if (FAILED(hr)) {
    VX_TRACE_AT(kSource, 0, "CCoVxFileImg_I::Init", u"m_theImage._StubStart(%ws) FAILED hr=%08X", Str(m_bsFile), hr);
    return hr;
  }
  VX_AV_PROPS picture = m_theImage.PictureFormatGet();
  UpdateAVProps(u"image", &picture);
  VX_AV_PROPS input = m_theImage.LoadedFormatGet(), output{};
  m_Formats.FormatUpdate(&input, &output);
  PackerSet(0, nullptr, nullptr, m_bsFile);
  Packer_SetInterface(_pReceiver, 0);
  return S_OK;
}

STDMETHODIMP CCoVxFileImg_I::Close() {
  CRWSynchroLock lock(m_lockObject, true);
  MediaFlush(nullptr, nullptr, 1);  // releases a frame call of the picture thread waiting in the packer
  Packer_Close();
  m_theImage.StubStop();
  return S_OK;
}

// ---- IVxFile ----

STDMETHODIMP CCoVxFileImg_I::FileNameSet(BSTR _bsPath, BSTR _bsParam) {
  CRWSynchroLock lock(m_lockObject, true);
  VX_TRACE_AT(kSource, 0, "CCoVxFileImg_I::FileNameSet", u"CCoVxFileImg_I::FileNameSet(%ws, %ws) Current:%ws",
              _bsPath ? _bsPath : u"", _bsParam ? _bsParam : u"", Str(m_bsFile));
  m_bsFile = _bsPath;
  return S_OK;
}

STDMETHODIMP CCoVxFileImg_I::FileNameGet(BSTR* _pbsPath) {
  if (!_pbsPath) return E_POINTER;
  CRWSynchroLock lock(m_lockObject, false);
  *_pbsPath = m_bsFile.Copy();
  return S_OK;
}

STDMETHODIMP CCoVxFileImg_I::FileInOutGet(DOUBLE*, DOUBLE*, DOUBLE* _pdblDuration) {
  CRWSynchroLock lock(m_lockObject, false);
  if (_pdblDuration) *_pdblDuration = m_theImage.LengthGet();
  return S_OK;
}

STDMETHODIMP CCoVxFileImg_I::FilePosSet(DOUBLE _dblPos, DOUBLE) {
  CRWSynchroLock lock(m_lockObject, false);
  VX_TRACE_AT(kSource, 0, "CCoVxFileImg_I::FilePosSet", u"CCoVxFile::FilePosSet(%.03f) - Src:%ws\n", _dblPos,
              Str(m_bsFile));
  return m_theImage.SetPos(_dblPos);
}

STDMETHODIMP CCoVxFileImg_I::FilePlayStart() {
  m_theImage.Wake();
  return S_OK;
}

STDMETHODIMP CCoVxFileImg_I::FileRateSet(DOUBLE _dblRate) {
  CRWSynchroLock lock(m_lockObject, false);
  VX_TRACE_AT(kSource, 0, "CCoVxFileImg_I::FileRateSet", u"CCoVxFile::FileRateSet(%.03f) - Src:%ws\n", _dblRate,
              Str(m_bsFile));
  return m_theImage.SetRate(_dblRate);
}

STDMETHODIMP CCoVxFileImg_I::FileFrameGet(DOUBLE _dblPos, DOUBLE, IVxFrame** _ppFrame) {
  CRWSynchroLock lock(m_lockObject, false);
  return m_theImage.FrameGet(_dblPos, _ppFrame);
}

// ---- formats and properties ----

STDMETHODIMP CCoVxFileImg_I::FormatVideoSet(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) {
  const HRESULT hr = IVxFormatImpl::FormatVideoSet(_eType, _pVidProps);
  if (hr != S_OK) return hr;
  CRWSynchroLock lock(m_lockObject, true);
  VX_AV_PROPS record;
  if (_eType == eQvT_Override) {
    record = FormatRecord(eQvT_Input);
    record.vidProps = FormatRecord(eQvT_Override).vidProps;
  } else {
    record = FormatRecord(_eType == eQvT_Input ? eQvT_Input : eQvT_Convert);
  }
  m_theImage.SetFormat(&record);
  return hr;
}

STDMETHODIMP CCoVxFileImg_I::FormatAudioSet(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) {
  const HRESULT hr = IVxFormatImpl::FormatAudioSet(_eType, _pAudProps);
  if (hr != S_OK) return hr;
  CRWSynchroLock lock(m_lockObject, true);
  const VX_AV_PROPS record = FormatRecord(eQvT_Convert);
  m_theImage.SetFormat(&record);
  return hr;
}

HRESULT CCoVxFileImg_I::OnSetMProps(BSTR name, BSTR value) {
  if (!name) return S_OK;
  const std::u16string_view key(name);
  if (key == u"crop") {
    m_theImage.ReloadImage();
    m_theImage.Wake();
  } else if (key == u"parent_name") {
    CRWSynchroLock lock(m_lockObject, true);
    m_bsOwner = value;
  }
  return S_OK;
}

// ---- the object's lifetime ----

STDMETHODIMP_(ULONG) CCoVxFileImgObject::Release() {
  LONG now = InterlockedCompareExchange(&m_dwRef, 0, 0);
  for (;;) {
    const LONG next = now == 1 ? ATL::kDestroyedRefCount : now - 1;
    const LONG seen = InterlockedCompareExchange(&m_dwRef, next, now);
    if (seen == now) break;
    now = seen;
  }
  if (now != 1) return static_cast<ULONG>(now - 1);
  if (GetCurrentThreadId() != Image().ThreadId()) {
    Destroy();
  } else if (!QueueUserWorkItem(DestroyProc, this, WT_EXECUTELONGFUNCTION)) {
    // Nothing else may destroy it: the object stays, closed by no one, rather than its thread
    // running on in freed memory.
    CComBSTR file;
    FileNameGet(&file);
    VX_TRACE_AT(kSource, eVxLL_Error, "CCoVxFileImgObject::Release",
                u"###Err### CCoVxFileImg_I(%ws) - last release on the picture thread, no pool thread to destroy it\n",
                Str(file));
  }
  return 0;
}

void CCoVxFileImgObject::Destroy() {
  ATL::AtlModule().Lock();
  delete this;
  ATL::AtlModule().Unlock();
}

DWORD WINAPI CCoVxFileImgObject::DestroyProc(LPVOID self) {
  static_cast<CCoVxFileImgObject*>(self)->Destroy();
  return 0;
}
