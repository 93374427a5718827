// The frames of the frame factory: a picture in memory (aligned planes, shared by video-reference
// clones), interleaved audio, times, flags, audio-video properties and named side data.
#pragma once
#include <memory>
#include <mutex>
#include <vector>

#include "QvSideDataStore.h"
#include "TypeLib/Internal.h"
#include "atlcom.h"

namespace corvane::runtime {

// Asked of a frame, gives its IQvFrame when the frame is one of this module's (no other module
// answers it).
CORVANE_GUID(IID_QvRuntimeFrame, "C3E1F1A6-5B07-4C55-9E35-2D7B1C0A9E41");

// A picture buffer: page-aligned, with a process-wide identifier that its video-reference clones
// share. Its memory comes from and goes back to the picture pool. An adopted picture's planes lie
// where their keeper holds them and are read there until a caller asks for the picture as one
// block: then they are copied into one from the pool, and every later reader reads the block.
class QvVideoBuffer {
 public:
  QvVideoBuffer() = default;
  QvVideoBuffer(const QvVideoBuffer&) = delete;
  QvVideoBuffer& operator=(const QvVideoBuffer&) = delete;
  ~QvVideoBuffer();
  // Zeroed unless the caller overwrites every byte (zeroed false). Null when the memory cannot be had.
  static std::shared_ptr<QvVideoBuffer> Allocate(DWORD size, bool zeroed = true);
  // The planes of a picture of `props` held by `keeper` (a reference kept until the buffer goes),
  // when their row steps are those of the frames' own layout of `props`; null otherwise.
  static std::shared_ptr<QvVideoBuffer> Adopt(const VX_VID_PROPS& props, const QV_VID_PTR& planes, IUnknown* keeper);

  DWORD Size() const { return m_size; }
  LONGLONG Id() const { return m_id; }
  // The bytes as one block (an adopted picture copied into one first); null when that memory
  // cannot be had.
  BYTE* Block();
  // The planes of the picture as `props` lay them out, in the block or where they were adopted.
  void Planes(const VX_VID_PROPS& props, QV_VID_PTR* out);

 private:
  std::mutex m_lock;  // the move of an adopted picture into a block
  BYTE* m_data = nullptr;
  DWORD m_size = 0;
  LONGLONG m_id = 0;
  VX_VID_PROPS m_adoptedProps{};
  QV_VID_PTR m_adopted{};     // the adopted planes; they stay held while the buffer lives
  CComPtr<IUnknown> m_keeper;
};

// Audio bytes: 16-byte aligned, owned by one frame.
class QvAudioBytes {
 public:
  QvAudioBytes() = default;
  QvAudioBytes(const QvAudioBytes&) = delete;
  QvAudioBytes& operator=(const QvAudioBytes&) = delete;
  ~QvAudioBytes() { Reset(); }
  // Zeroed bytes of that size (0 frees); false when the memory cannot be had (nothing changes).
  bool Resize(DWORD size);
  void Reset();
  BYTE* Data() const { return m_data; }
  DWORD Size() const { return m_size; }

 private:
  BYTE* m_data = nullptr;
  DWORD m_size = 0;
};

// The field of a picture that a cut's field code names, counted in time as the field views count
// them: code 1 the first field (0), code 2 the second (1); any other code (0, -1) the whole picture (-1).
inline int CutFieldOf(LONG code) { return code == 1 || code == 2 ? int(code) - 1 : -1; }

// An object handed out "frame-local" when `makeLocal` is set: a frame of another process is replaced
// by a local copy from the factory (the reference in *object is exchanged).
HRESULT MakeLocalIfAsked(IUnknown** object, LONG makeLocal);


class ATL_NO_VTABLE CQvFrame : public CComObjectRootEx<CComMultiThreadModel>,
                               public IQvFrame,
                               public IQvSideData,
                               public IQvFrameExt,
                               public IVxFrame_I {
 public:
  DECLARE_NOT_AGGREGATABLE(CQvFrame)
  BEGIN_COM_MAP(CQvFrame)
  COM_INTERFACE_ENTRY(IQvFrame)
  COM_INTERFACE_ENTRY_IID(IID_QvRuntimeFrame, IQvFrame)
  COM_INTERFACE_ENTRY(IQvSideData)
  COM_INTERFACE_ENTRY(IQvFrameExt)
  COM_INTERFACE_ENTRY(IVxFrame_I)
  COM_INTERFACE_ENTRY(IVxFrame)
  END_COM_MAP()

  // A new frame (reference count 1 in *out) reporting `processID`.
  static HRESULT Create(DWORD processID, CComPtr<CComObject<CQvFrame>>& out);
  static CQvFrame* FromUnknown(IUnknown* object);  // one of this module's frames, or null

  // Set-up by the factory, before the frame is handed out.
  // The picture: `props` describe it (row bytes filled in); `source` (or null) is copied in, laid out as
  // the planes of `props`; without a source the picture is black unless `fill` is false, and then
  // zeroed unless `clear` is false too (for a caller that writes every byte at once).
  HRESULT InitVideo(const VX_VID_PROPS& props, const BYTE* source, bool fill, bool clear = true);
  // The picture of `props` in planes held elsewhere, read where they lie (a reference to `keeper`
  // kept as long as they are): E_INVALIDARG unless their row steps are those of the frames' own
  // layout of `props`.
  HRESULT InitAdopted(const VX_VID_PROPS& props, const QV_VID_PTR& planes, IUnknown* keeper);
  // A raw video buffer of `size` bytes without a picture format.
  HRESULT InitPlain(DWORD size);
  // Audio of `samples` samples in `props`, copied from `source` or silent.
  HRESULT InitAudio(const VX_AUD_PROPS& props, LONG samples, const BYTE* source);
  void InitProps(const VX_AV_PROPS& props);
  // The frame record without the picture's address.
  void RecordGet(QV_FRAME_INFO* out) const;
  // The parts of `source` that the clone kind names; a picture copied or referenced.
  HRESULT CopyFrom(CQvFrame& source, LONG kind);

  // IQvFrame
  STDMETHOD(QvGetProcessID)(DWORD* _pdwProcessID) override;
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* _pAVProps, LONG* _pnAudioSamples) override;
  STDMETHOD(QvAVPropsSet)(VX_AV_PROPS* _pAVProps, BSTR _bsChannelsRemap) override;
  STDMETHOD(QvAllGet)(QV_FRAME_INFO* _pFrameInfo) override;
  STDMETHOD(QvAudioGain)(BSTR _bsChannels, DOUBLE _dblStartGainDb, DOUBLE _dblEndGainDb) override;
  STDMETHOD(QvDataGet)(BSTR _bsName, LONG* _pnSize, LONGLONG* _pllAddress) override;
  STDMETHOD(QvSave)(LONG* _pnSize, LONGLONG* _pllData, eVxFrameClone _eSaveType) override;
  STDMETHOD(QvLoad)(LONG _nSize, LONGLONG _llData, eVxFrameClone _eLoadType) override;
  STDMETHOD(QvVideoGetBytesEx)(QV_VID_PTR* _pVideoPtr) override;
  STDMETHOD(QvTimeGet)(VX_TIME* _pTime) override;
  STDMETHOD(QvTimeSet)(VX_TIME* _pTime) override;
  STDMETHOD(QvAudioSet)(VX_AUD_PROPS* _pAudProps, LONG _cbAudio, LONGLONG _lpAudio) override;
  STDMETHOD(QvAudioAlloc)(VX_AUD_PROPS* _pAudProps, LONG _nSamples, LONGLONG* _plpAudio) override;
  STDMETHOD(QvAudioGetBytes)(LONG* _pcbAudio, LONGLONG* _plpAudio) override;
  STDMETHOD(QvAudioChannelGetBytes)(LONG _nChannel, LONGLONG* _plpChannel, LONG* _pcbChannel, LONG _bCreate) override;
  STDMETHOD(QvAudioChannelsUpdate)() override;
  STDMETHOD(QvVideoGetBytes)(LONG* _pcbVideo, LONGLONG* _plpVideo) override;
  STDMETHOD(QvStrGet)(BSTR _bsName, BSTR* _pbsText) override;
  STDMETHOD(QvStrSet)(BSTR _bsName, BSTR _bsText) override;
  STDMETHOD(QvDataSet)(BSTR _bsName, LONG _nSize, LONGLONG _llAddress) override;
  STDMETHOD(QvObjGet)(BSTR _bsName, IUnknown** _ppObject, LONG _bMakeLocal) override;
  STDMETHOD(QvObjSet)(BSTR _bsName, IUnknown* _pObject) override;
  STDMETHOD(QvCut)(LONG _nField, QV_RECT* _pRect, IQvFrame** _ppFrame) override;
  STDMETHOD(QvClone)(eVxFrameClone _eClone, eQvCC _fccType, IQvFrame** _ppClone) override;
  STDMETHOD(QvConvert)(VX_AV_PROPS* _pAVPropsTarget, IQvFrame** _ppFrame) override;
  STDMETHOD(QvPrint)(BSTR _bsText, DOUBLE _dblTextSize, QV_RECT* _pRect, eQvTextFlags _eFlags, BSTR _bsParam) override;
  STDMETHOD(QvOverlay)(IQvFrame* _pOverlay, IQvFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                       BSTR _bsProps) override;
  STDMETHOD(QvOverlayRect)(IQvFrame* _pOverlay, IQvFrame* _pMask, QV_RECT* _pRect, eQvOverlayFlags _eFlags,
                           DOUBLE _dblAlpha, BSTR _bsProps) override;
  STDMETHOD(QvWaitAsync)() override;

  // IQvSideData
  STDMETHOD(QvDataGetByIndex)(LONG _nIndex, BSTR* _pbsName, LONG* _pnSize, LONGLONG* _pllAddress) override;
  STDMETHOD(QvObjGetByIndex)(LONG _nIndex, BSTR* _pbsName, IUnknown** _ppObject, LONG _bMakeLocal) override;
  STDMETHOD(QvStrGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsText) override;

  // IQvFrameExt
  STDMETHOD(FrameInfoGet)(QV_FRAME_INFO* _pFrameInfo) override;
  STDMETHOD(FrameExtReserved4)() override;
  STDMETHOD(VideoPtrGet)(QV_VID_PTR* _pVideoPtr) override;

  // IVxFrame
  STDMETHOD(FrameAVPropsGet)(VX_AV_PROPS* _pAVProps) override;
  STDMETHOD(FrameAVPropsSet)(VX_AV_PROPS* _pAVProps) override;
  STDMETHOD(FrameTimeGet)(VX_TIME* _pTime) override;
  STDMETHOD(FrameTimeSet)(VX_TIME* _pTime) override;
  STDMETHOD(FrameClone)(IVxFrame** _ppClone, eVxFrameClone _eClone, eQvCC _fccType) override;
  STDMETHOD(FrameCut)(LONG _nField, QV_RECT* _pRect, IVxFrame** _ppFrame) override;
  STDMETHOD(FrameVideoGetBytes)(LONG* _pcbVideo, LONGLONG* _plpVideo) override;
  STDMETHOD(FrameOverlay)(IVxFrame* _pOverlay, IVxFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                          BSTR _bsProps) override;
  STDMETHOD(FrameVideoSaveToFile)(BSTR _bsPath) override;

  // IVxFrame_I
  STDMETHOD(FrameAllGet_I)(VX_TIME* _pTime, VX_AV_PROPS* _pAVProps, BYTE** _ppbAudio, LONG* _pcbAudio,
                           BYTE** _ppbVideo, LONG* _pcbVideo) override;
  STDMETHOD(FrameAudioSet_I)(LONG _cbAudio, const BYTE* _pbAudio) override;
  STDMETHOD(FrameAudioSilence_I)(LONG _nSamples) override;

 protected:
  void ProcessIdSet(DWORD processID) { m_dwProcessID = processID; }

 private:
  // Bytes of the picture that the properties describe (the whole buffer for a plain frame).
  DWORD VideoBytesLocked() const;
  // The picture as one block (see QvVideoBuffer::Block); null without one.
  BYTE* BlockLocked() const;
  void VidPtrLocked(QV_VID_PTR* out) const;
  // With `block` false the picture's address is left 0 (an adopted picture stays where it lies).
  void InfoLocked(QV_FRAME_INFO* out, bool block = true) const;
  LONG AudioBlockLocked() const;
  void MetersUpdateLocked();
  HRESULT AudioReplaceLocked(const VX_AUD_PROPS& props, LONG samples, const BYTE* source);
  // Lays the held audio out as the remap list says (see QvAVPropsSet).
  HRESULT AudioRemapLocked(const VX_AUD_PROPS& target, LPCWSTR remap);
  // Draws a solid rectangle ("color=" of the property text) or the overlay's picture, through the
  // mask when one is given, into the rectangle (QvPictureOverlay).
  HRESULT OverlayDirect(IQvFrame* overlay, const QV_RECT* rect, eQvOverlayFlags flags, double alpha, LPCWSTR options);
  HRESULT OverlayDraw(IQvFrame* overlay, IQvFrame* mask, const QV_RECT* rect, eQvOverlayFlags flags, double alpha,
                      LPCWSTR props);

  mutable std::mutex m_lock;
  DWORD m_dwProcessID = 0;
  VX_TIME m_time{};
  VX_AV_PROPS m_props{};
  std::shared_ptr<QvVideoBuffer> m_video;
  bool m_bPlain = false;  // a raw buffer: its size is the picture size
  QvAudioBytes m_audio;
  LONG m_nSamples = 0;
  std::vector<std::vector<BYTE>> m_channels;  // one channel each, while QvAudioChannelGetBytes is in use
  QvSideDataStore m_side;
};

}  // namespace corvane::runtime
