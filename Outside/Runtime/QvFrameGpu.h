// GPU frames of the frame factory: a frame whose picture lives in a Direct3D 11 texture of the
// factory's device (held by a texture object), with the audio, times and side data of any frame.
// The factory makes them from textures and by clones that force the GPU, and reads their pictures
// back into memory for clones without it and for CPU access through QvVideoLock.
#pragma once
#include "QvFrame.h"
#include "TypeLib/Quorvel.h"

namespace corvane::runtime {

// Asked of a frame, gives its IQvFrameGPU when the frame is one of this module's GPU frames.
CORVANE_GUID(IID_QvRuntimeFrameGPU, "9A0C2E51-3B7D-4F1E-8C66-5E2D8B17A4C3");

class ATL_NO_VTABLE CQvFrameGPU : public CQvFrame, public IQvFrameGPU {
 public:
  DECLARE_NOT_AGGREGATABLE(CQvFrameGPU)
  BEGIN_COM_MAP(CQvFrameGPU)
  COM_INTERFACE_ENTRY(IQvFrameGPU)
  COM_INTERFACE_ENTRY_IID(IID_QvRuntimeFrameGPU, IQvFrameGPU)
  COM_INTERFACE_ENTRY_CHAIN(CQvFrame)
  END_COM_MAP()

  ~CQvFrameGPU();

  static HRESULT Create(DWORD processID, CComPtr<CComObject<CQvFrameGPU>>& out);
  static CQvFrameGPU* FromUnknown(IUnknown* object);  // one of this module's GPU frames, or null

  // Takes the texture object as the frame's picture: the frame's video properties become those of
  // the texture, completed by `given` (rate, interlace, aspect).
  HRESULT InitTexture(IDX11Texture* texture, const VX_VID_PROPS* given);
  CComPtr<IDX11Texture> TextureObject() const;

  // IQvFrameGPU
  // Field 0: the picture's texture (hints "dx11texture=true": its texture object). Other fields
  // give S_FALSE and nothing: the frames hold one texture for both fields.
  STDMETHOD(QvVideoGetTexture)(LONG _nField, IUnknown** _ppTexture, BSTR _bsHints) override;
  // The picture in memory until QvVideoUnlock (a write lock puts the bytes back into the texture).
  // The pixel format must be 0 or the frame's own; E_UNEXPECTED while locked already.
  STDMETHOD(QvVideoLock)(eQvLockType _eLock, LONG _nPixelFormat, VX_VID_PROPS* _pVidProps, QV_VID_PTR* _pVideoPtr,
                         BSTR _bsHints) override;
  STDMETHOD(QvVideoUnlock)() override;
  // IQvSideData: a texture object set as "_buffer_" becomes the frame's picture (its size and
  // pixel format those of the texture, the other video properties kept); QvFrameGpuBuffer.cpp.
  STDMETHOD(QvObjSet)(BSTR _bsName, IUnknown* _pObject) override;
  // A cut of the whole frame (field -1) is a new GPU frame holding the rectangle's copy in a
  // texture of its own (clamped to the picture; even edges for NV12 and packed 4:2:2); field cuts
  // are not made on the GPU (E_NOTIMPL). QvFrameGpuBuffer.cpp.
  STDMETHOD(QvCut)(LONG _nField, QV_RECT* _pRect, IQvFrame** _ppFrame) override;

 private:
  mutable std::mutex m_gpuLock;
  CComPtr<IDX11Texture> m_texture;
  CComPtr<ID3D11Texture2D> m_staging;  // while locked
  eQvLockType m_lock = eQvLockType(0);
};

// A GPU frame of the texture (an ID3D11Texture2D, which the frame holds as an external texture, or
// a texture object) with the properties and audio given.
HRESULT GpuFrameFromTexture(DWORD processID, const VX_AV_PROPS* props, IUnknown* texture, LONG audioSamples,
                            LONGLONG audio, IUnknown** out);

// Whether a clone of `source` of this kind is made here: one that forces the GPU, or one of a GPU
// frame that does not (its picture is read back).
bool GpuCloneTakes(IUnknown* source, LONG kind);
// That clone: a GPU source forced onto the GPU shares its texture (a video reference) or gets a
// copy; a CPU picture is uploaded into a new texture of the factory's device (ARGB32 and RGB32 as
// BGRA/BGRX, UYVY, YUY2 and HDYC two pixels per RGBA texel, NV12 as NV12; other formats give
// VFW_E_INVALIDSUBTYPE); a GPU source not forced gets a CPU clone with the picture read back.
HRESULT GpuFrameClone(IUnknown* source, LONG kind, eQvCC fcc, DWORD processID, IUnknown** out);

}  // namespace corvane::runtime
