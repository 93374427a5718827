// The inner source of the file object for picture files, the built-in colour bars and plain
// colours: it holds the picture source and takes its frames on its own packer input, which works
// in direct mode and passes them straight on to the file object. The file object names it
// (FileNameSet), binds and opens it (Init), steers it through IVxFile and IVxFormat and closes it.
#pragma once
#include "Base/VxSynchro.h"
#include "Classes/VxPackerImpl.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "VxImageSrc.h"
#include "atlcom.h"
#include "com/marshal.h"

class ATL_NO_VTABLE CCoVxFileImg_I : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CCoVxFileImg_I>,
                                     public IVxPropsImpl<CCoVxFileImg_I, IVxProps>,
                                     public IVxPackerImpl<CCoVxFileImg_I, IVxPacker_I, IVxReceiver_I>,
                                     public IVxFile,
                                     public IVxFormatImpl<CCoVxFileImg_I, IVxFormat> {
 public:
  BEGIN_COM_MAP(CCoVxFileImg_I)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  CCoVxFileImg_I();
  HRESULT FinalConstruct();
  void FinalRelease();

  // Makes `props` the tree of the object and of its picture source (the creation step).
  void TreeShare(const XMLNodePtr& props);
  CImageSrc& Image() { return m_theImage; }

  // ---- IVxObject_I: own Init and Close ----
  STDMETHOD(Init)(IUnknown* _pReceiver) override;
  STDMETHOD(Close)() override;

  // ---- IVxFile ----
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  STDMETHOD(FileInOutSet)(DOUBLE, DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) override;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(FilePosGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStart)() override;
  STDMETHOD(FilePlayPause)(DOUBLE) override { return E_NOTIMPL; }
  STDMETHOD(FilePlayStop)(DOUBLE) override { return S_OK; }
  STDMETHOD(FileStateGet)(eVxState*, DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileRateSet)(DOUBLE _dblRate) override;
  STDMETHOD(FileRateGet)(DOUBLE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGet)(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) override;
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE, VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE*, VX_TIMECODE*, LONG*) override { return E_NOTIMPL; }
  STDMETHOD(FilePosSetTC)(VX_TIMECODE) override { return E_NOTIMPL; }
  STDMETHOD(FilePosGetTC)(VX_TIMECODE*) override { return E_NOTIMPL; }
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE, IVxFrame**) override { return E_NOTIMPL; }

  // ---- IVxFormat: a stored change restarts or keeps the picture ----
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) override;
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override;

  // ---- property hook ----
  HRESULT OnSetMProps(BSTR name, BSTR value);

  // The scale type of the "file" node ("img.scale", else "scale_type"; 0 for none or unknown).
  INT ScaleTypeRead();

 private:
  VX_AV_PROPS FormatRecord(eVxFormatType type);
  VX_AV_PROPS RequestedFormat();

  CRWSynchroLiteRW m_lockObject;
  CComBSTR m_bsFile;
  CComBSTR m_bsOwner;
  CImageSrc m_theImage;
  CComPtr<IUnknown> m_cpMarshaler;
};

// The image file source as the creation step makes it. Its picture thread links it without a
// reference, so the last release of its holders destroys it, which closes it and ends the thread.
// That release may still come from the picture thread, when a receiver held the object for a
// moment during a frame: the thread cannot stop and wait for itself, so a pool thread destroys the
// object then. The count goes from 1 straight to the destroyed mark: a call that the thread makes
// meanwhile may count it up and down again without a second destruction.
class CCoVxFileImgObject final : public CComObject<CCoVxFileImg_I> {
 public:
  using CComObject::CComObject;
  STDMETHOD_(ULONG, Release)() override;

 private:
  void Destroy();
  static DWORD WINAPI DestroyProc(LPVOID self);
};
