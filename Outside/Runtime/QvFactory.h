// The frame factory: one object per process (class QvFactory) that makes, clones and localises
// frames, allocates packets, keeps process-wide side data and settings and lists the process's
// senders.
#pragma once

#include <atomic>

#include "Base/VxModule.h"
#include "Devices/VxPropsImpl.h"
#include "QvFrame.h"
#include "QvSideDataStore.h"
#include "TypeLib/Internal.h"
#include "atlcom.h"

namespace corvane::runtime {

// Settings key that makes new frames report another process id (a decimal id; 0 or empty ends it),
// so that callers' paths for frames of other processes can be tested in one process.
inline constexpr char16_t kForeignPidKey[] = u"runtime::test.foreign_pid";

// Creates the process's factory object on first use and hands out references to it.
struct QvFactorySingletonCreator {
  static HRESULT WINAPI CreateInstance(void* outer, REFIID riid, void** ppv);
};

class ATL_NO_VTABLE CQvFactory : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CQvFactory, &CLSID_QvFactory>,
                                 public IQvFactory,
                                 public IQvBuffersAllocator,
                                 public IQvSideData,
                                 public IVxFrames_I,
                                 public IQvFramesAdopt_I,
                                 public IQvGPUSwitcher,
                                 public IVxSenders,
                                 public IVxPropsImpl<CQvFactory, IQvProps> {
 public:
  using _CreatorClass = QvFactorySingletonCreator;
  BEGIN_COM_MAP(CQvFactory)
  COM_INTERFACE_ENTRY(IQvFactory)
  COM_INTERFACE_ENTRY(IQvBuffersAllocator)
  COM_INTERFACE_ENTRY(IQvSideData)
  COM_INTERFACE_ENTRY(IVxFrames_I)
  COM_INTERFACE_ENTRY(IQvFramesAdopt_I)
  COM_INTERFACE_ENTRY(IQvGPUSwitcher)
  COM_INTERFACE_ENTRY(IVxSenders)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxProps, IQvProps)
  END_COM_MAP()

  // The process's factory (created on first use; lives until the process ends), or null.
  static CQvFactory* Instance();

  // Process id that new frames report.
  DWORD FrameProcessID();
  // A new frame holding what `kind` names of `source` (a frame of any maker that answers IQvFrame).
  HRESULT CloneFrame(IUnknown* source, LONG kind, eQvCC fcc, CComPtr<CComObject<CQvFrame>>& out) {
    return CloneFrameAs(source, kind, fcc, FrameProcessID(), out);
  }

  // IQvFactory
  STDMETHOD(QvFrameClone)(IUnknown* _pFrame, IUnknown** _ppClone, eVxFrameClone _eClone, eQvCC _fccType) override;
  STDMETHOD(QvFrameCreatePlain)(LONG _cbVideo, IUnknown** _ppFrame) override;
  STDMETHOD(QvFrameCreateFromMem)(VX_AV_PROPS* _pAVProps, LONGLONG _lpVideo, LONG _nAudioSamples, LONGLONG _lpAudio,
                                  IUnknown** _ppFrame, BSTR _bsOptions) override;
  STDMETHOD(QvFrameCreateFromFile)(BSTR _bsFileName, IUnknown** _ppFrame, BSTR _bsProps) override;
  STDMETHOD(QvFrameCreateFromTexture)(VX_AV_PROPS* _pAVProps, IUnknown* _pTexture, LONG _nAudioSamples,
                                      LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsHints) override;
  STDMETHOD(QvFrameCreateFromFields)(VX_AV_PROPS* _pAVProps, IUnknown* _pField1, IUnknown* _pField2,
                                     LONG _nAudioSamples, LONGLONG _lpAudio, IUnknown** _ppFrame,
                                     BSTR _bsOptions) override;
  STDMETHOD(QvFrameMakeLocal)(IUnknown* _pFrame, IUnknown** _ppLocal, LONG _bAlwaysClone) override;
  STDMETHOD(QvFrameCreateFromMemEx)(VX_AV_PROPS* _pAVProps, QV_VID_PTR* _pVideoPtr, LONG _nAudioSamples,
                                    LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsOptions) override;

  // IQvBuffersAllocator
  STDMETHOD(QvBufferTransferIPC)(IQvBuffer* _pRemote, IQvBuffer** _ppLocal, eQvTransferFlags _eFlags) override;
  STDMETHOD(QvBufferAllocPacket)(VX_STREAM_INFO* _pStreamInfo, VX_PACKET_INFO* _pPacketInfo,
                                 IQvPacket** _ppPacket) override;

  // IQvSideData
  STDMETHOD(QvDataGetByIndex)(LONG _nIndex, BSTR* _pbsName, LONG* _pnSize, LONGLONG* _pllAddress) override;
  STDMETHOD(QvDataGet)(BSTR _bsName, LONG* _pnSize, LONGLONG* _pllAddress) override;
  STDMETHOD(QvDataSet)(BSTR _bsName, LONG _nSize, LONGLONG _llAddress) override;
  STDMETHOD(QvObjGetByIndex)(LONG _nIndex, BSTR* _pbsName, IUnknown** _ppObject, LONG _bMakeLocal) override;
  STDMETHOD(QvObjGet)(BSTR _bsName, IUnknown** _ppObject, LONG _bMakeLocal) override;
  STDMETHOD(QvObjSet)(BSTR _bsName, IUnknown* _pObject) override;
  STDMETHOD(QvStrGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsText) override;
  STDMETHOD(QvStrGet)(BSTR _bsName, BSTR* _pbsText) override;
  STDMETHOD(QvStrSet)(BSTR _bsName, BSTR _bsText) override;

  // IVxFrames_I
  STDMETHOD(FramesReserved3)() override { return E_NOTIMPL; }
  STDMETHOD(FramesReserved4)() override { return E_NOTIMPL; }
  STDMETHOD(FramesReserved5)() override { return E_NOTIMPL; }
  STDMETHOD(FramesReserved6)() override { return E_NOTIMPL; }
  STDMETHOD(FramesReserved7)() override { return E_NOTIMPL; }
  STDMETHOD(FramesReserved8)() override { return E_NOTIMPL; }
  STDMETHOD(FrameCreate_I)(INT _cbVideo, LONGLONG _llReserved1, LONGLONG _llReserved2, IUnknown** _ppFrame) override;
  // IQvFramesAdopt_I
  STDMETHOD(FrameAdopt_I)(VX_AV_PROPS* _pAVProps, const QV_VID_PTR* _pPlanes, IUnknown* _pKeeper, LONG _nAudioSamples,
                          LONGLONG _lpAudio, IUnknown** _ppFrame) override;
  // The source frame converted as QvConvert does; the options are ConvertOptionsTree's.
  STDMETHOD(FrameConvert_I)(IUnknown* _pSource, LONG _nReserved, VX_AV_PROPS* _pAVPropsTarget, IUnknown** _ppTarget,
                            BSTR _bsProps) override;

  // IQvGPUSwitcher: the adapters of the Direct3D 11 layer, in its order; the chosen one by LUID.
  STDMETHOD(GPUGetCount)(LONG* _pnCount) override;
  STDMETHOD(GPUGetAdapterDescByIndex)(LONG _nIndex, VX_ADAPTER_DESC* _pDesc) override;
  STDMETHOD(GPUSetAdapterByLuid)(LONGLONG _llAdapterLuid, BSTR _bsParam) override;

  // IVxSenders: the senders registered in the running object table (QvFactorySenders.cpp), looked
  // up anew by every call; "external_access.prefix" and "senders.enum_only_sources" of the settings
  // apply.
  STDMETHOD(SendersGetCount)(LONG* _pnCount) override;
  STDMETHOD(SendersGetByIndex)(LONG _nIndex, BSTR* _pbsName, VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override;
  STDMETHOD(SendersGet)(BSTR _bsName, IUnknown** _ppSender) override;

  // IQvProps / IVxProps (IVxPropsImpl): the settings of the process. Media objects pass their
  // "runtime::..." keys here without the prefix; keys given to the factory with the prefix are
  // served by its own tree in the same way.
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target);

 private:
  HRESULT CloneFrameAs(IUnknown* source, LONG kind, eQvCC fcc, DWORD processID, CComPtr<CComObject<CQvFrame>>& out);

  QvSideDataStore m_side;
  std::atomic<LONGLONG> m_adapterLuid{0};  // the chosen adapter; 0: the default one
};

}  // namespace corvane::runtime
