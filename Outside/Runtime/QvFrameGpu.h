// GPU frames of the frame factory: a frame whose picture lives in a Direct3D 11 texture of the
// factory's device (held by a texture object), with the audio, times and side data of any frame.
// The factory makes them from textures and by clones that force the GPU, and reads their pictures
// back into memory for clones without it and for CPU access through QvVideoLock.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "QvFrame.h"
#include "TypeLib/Quorvel.h"
#include "d3d11.h"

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
  // The picture in memory: a CPU frame holding only the picture.
  HRESULT PictureRead(CComPtr<IQvFrame>& out);

  // IQvFrameGPU
  // Field 0: the picture's texture (hints "dx11texture=true": its texture object). Other fields
  // give S_FALSE and nothing: the frames hold one texture for both fields.
  STDMETHOD(QvVideoGetTexture)(LONG _nField, IUnknown** _ppTexture, BSTR _bsHints) override;
  // The picture in memory until QvVideoUnlock (a write lock puts the bytes back into the texture).
  // The pixel format must be 0 or the frame's own, or ePX_YUV10_422_PLANE with a colour matrix
  // (a read lock only): the picture converted into three 10-bit planes held until the unlock.
  // E_UNEXPECTED while locked already.
  STDMETHOD(QvVideoLock)(eQvLockType _eLock, LONG _nPixelFormat, VX_VID_PROPS* _pVidProps, QV_VID_PTR* _pVideoPtr,
                         BSTR _bsHints) override;
  STDMETHOD(QvVideoUnlock)() override;
  // The settings are this frame's own: its clones and cuts start without any.
  STDMETHOD(QvSettingsSet)(BSTR _bsSettings) override;
  STDMETHOD(QvSettingsGet)(BSTR _bsName, BSTR* _pbsValue) override;
  // IQvSideData: a texture object set as "_buffer_" becomes the frame's picture (its size and
  // pixel format those of the texture, the other video properties kept); QvFrameGpuBuffer.cpp.
  STDMETHOD(QvObjSet)(BSTR _bsName, IUnknown* _pObject) override;
  // A cut is a new GPU frame holding the rectangle's copy in a texture of its own: of the whole
  // picture (clamped to it; even edges for NV12 and packed 4:2:2), or of one field (field code 1
  // or 2, see CutFieldOf) cut as the CPU cut does in memory and uploaded. QvFrameGpuBuffer.cpp.
  STDMETHOD(QvCut)(LONG _nField, QV_RECT* _pRect, IQvFrame** _ppFrame) override;
  // Text and overlays are drawn by the frame's CPU path on the picture read back into memory, and
  // written back into the texture; GPU frames given as overlay or mask are read back first.
  STDMETHOD(QvPrint)(BSTR _bsText, DOUBLE _dblTextSize, QV_RECT* _pRect, eQvTextFlags _eFlags, BSTR _bsParam) override;
  STDMETHOD(QvOverlay)(IQvFrame* _pOverlay, IQvFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                       BSTR _bsProps) override;
  STDMETHOD(QvOverlayRect)(IQvFrame* _pOverlay, IQvFrame* _pMask, QV_RECT* _pRect, eQvOverlayFlags _eFlags,
                           DOUBLE _dblAlpha, BSTR _bsProps) override;

 private:
  // The picture of a CPU frame of this frame's format and size written into the texture.
  HRESULT PictureWrite(IQvFrame* picture);
  // `draw` on the picture in memory; what it drew (S_OK) goes back into the texture.
  HRESULT DrawInMemory(const std::function<HRESULT(IQvFrame*)>& draw);
  // The 10-bit planar read lock of QvVideoLock; the caller holds m_gpuLock.
  HRESULT Planes10Lock(INT pixelFormat, const VX_VID_PROPS& props, VX_VID_PROPS* locked, QV_VID_PTR* planes);
  // A new GPU frame with this frame's audio, time and side data, its picture the CPU frame's uploaded.
  HRESULT WithPicture(IQvFrame* picture, IQvFrame** out);

  mutable std::mutex m_gpuLock;
  CComPtr<IDX11Texture> m_texture;
  CComPtr<IDX11Texture> m_staging;  // while locked
  eQvLockType m_lock = eQvLockType(0);
  std::vector<uint16_t> m_planes10;  // while locked as 10-bit planes
  std::u16string m_settings;         // the newest list first
};

// A GPU frame of the texture (an ID3D11Texture2D, which the frame holds as an external texture, or
// a texture object) with the properties and audio given.
HRESULT GpuFrameFromTexture(DWORD processID, const VX_AV_PROPS* props, IUnknown* texture, LONG audioSamples,
                            LONGLONG audio, IUnknown** out);

// An interlaced GPU frame of the two field pictures (ID3D11Texture2D or texture objects of one
// format and width): pictures of the frame's height give the frame the rows of their own field,
// pictures of half its height are woven. The first texture gives the first field in time (the top
// rows for a top-field-first frame, see QvFrameGpuBuffer.cpp); without a second one, the first
// gives both fields. The frame's properties, audio (samples, copied from `audio` when given) as
// `props` say.
HRESULT GpuFrameFromFields(DWORD processID, const VX_AV_PROPS* props, IUnknown* first, IUnknown* second,
                           LONG audioSamples, LONGLONG audio, IUnknown** out);

// ---- pictures of textures in memory ----

// The rows of a texture's picture copied into memory: plane 0, then (NV12) the chroma rows.
struct TextureRows {
  D3D11_TEXTURE2D_DESC desc{};
  std::vector<BYTE> bytes;
  QV_VID_PTR planes{};
};

// The rows of a picture (top row first, `pitch` bytes apart) of a v210, r210, UYVY, HDYC, YUY2,
// ARGB32 or RGB32 (BGRA bytes) frame as planar 10-bit 4:2:2: Y (width x height), Cb, Cr
// (width / 2 x height), the samples in the low bits of 16-bit words; RGB through the
// studio-range matrix `colors` (ePX_BT709, ePX_BT2020, ePX_BT601). False for other formats.
bool Planes10FromRows(LONG fcc, LONG width, LONG height, const BYTE* rows, LONG pitch, INT colors,
                      std::vector<uint16_t>& out);
HRESULT TextureRowsRead(ID3D11Texture2D* texture, TextureRows& out);
// A new texture of the factory's device of the size and format of `desc` (a shared render target),
// tagged with the pixel format `fcc` (0: none); `fill` writes its picture into the mapped planes.
HRESULT TextureMake(D3D11_TEXTURE2D_DESC desc, LONG fcc, const std::function<void(const QV_VID_PTR&)>& fill,
                    CComPtr<IDX11Texture>& out);

// Whether a clone of `source` of this kind is made here: one that forces the GPU, or one of a GPU
// frame that does not (its picture is read back).
bool GpuCloneTakes(IUnknown* source, LONG kind);
// That clone: a GPU source forced onto the GPU shares its texture (a video reference) or gets a
// copy; a CPU picture is uploaded into a new texture of the factory's device (ARGB32 and RGB32 as
// BGRA/BGRX, UYVY, YUY2 and HDYC two pixels per RGBA texel, NV12 as NV12; other formats give
// VFW_E_INVALIDSUBTYPE); a GPU source not forced gets a CPU clone with the picture read back. Into
// another pixel format the picture is converted in memory (and uploaded again for a clone that
// forces the GPU).
HRESULT GpuFrameClone(IUnknown* source, LONG kind, eQvCC fcc, DWORD processID, IUnknown** out);

}  // namespace corvane::runtime
