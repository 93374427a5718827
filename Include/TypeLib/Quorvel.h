// Quorvel: the frame-level interfaces of frames, the frame factory, devices, readers, sinks,
// converters and GPU textures. Addresses in the type-library methods are 64-bit integers.
#pragma once
#include "TypeLib/TESSALYLib.h"

CORVANE_GUID(LIBID_QUORVELLib, "927771C8-EA18-45C7-B8C1-5B2CC1B531DE");

// Types of the Direct3D layer, used here by pointer only.
struct ID3D11Device;
struct ID3D11Texture2D;
struct D3D11_TEXTURE2D_DESC;

struct IQvBuffer;
struct IQvPacket;

// Public frame interface; frames belong to the frame factory.
struct IQvFrame : IUnknown {
  // QvReserved* hold slots whose methods are not placed yet; they answer E_NOTIMPL.
  STDMETHOD(QvGetProcessID)(DWORD* _pdwProcessID) PURE;
  STDMETHOD(QvAVPropsGet)(VX_AV_PROPS* _pAVProps, LONG* _pnAudioSamples) PURE;
  STDMETHOD(QvAVPropsSet)(VX_AV_PROPS* _pAVProps, BSTR _bsChannelsRemap) PURE;
  STDMETHOD(QvReserved6)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved7)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved8)() { return E_NOTIMPL; }
  STDMETHOD(QvAllGet)(QV_FRAME_INFO* _pFrameInfo) PURE;
  STDMETHOD(QvReserved10)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved11)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved12)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved13)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved14)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved15)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved16)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved17)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved18)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved19)() { return E_NOTIMPL; }
  STDMETHOD(QvAudioGain)(BSTR _bsChannels, DOUBLE _dblStartGainDb, DOUBLE _dblEndGainDb) PURE;
  STDMETHOD(QvReserved21)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved22)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved23)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved24)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved25)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved26)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved27)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved28)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved29)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved30)() { return E_NOTIMPL; }
  // Size 0 means the address holds the value itself.
  STDMETHOD(QvDataGet)(BSTR _bsName, LONG* _pnSize, LONGLONG* _pllAddress) PURE;
  STDMETHOD(QvReserved32)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved33)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved34)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved35)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved36)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved37)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved38)() { return E_NOTIMPL; }
  // The saved block is task memory that the caller frees.
  STDMETHOD(QvSave)(LONG* _pnSize, LONGLONG* _pllData, eVxFrameClone _eSaveType) PURE;
  STDMETHOD(QvLoad)(LONG _nSize, LONGLONG _llData, eVxFrameClone _eLoadType) PURE;
  STDMETHOD(QvReserved41)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved42)() { return E_NOTIMPL; }
  STDMETHOD(QvReserved43)() { return E_NOTIMPL; }
  STDMETHOD(QvVideoGetBytesEx)(QV_VID_PTR* _pVideoPtr) PURE;

  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(QvTimeGet)(VX_TIME* _pTime) PURE;
  STDMETHOD(QvTimeSet)(VX_TIME* _pTime) PURE;
  // Null format and size 0 remove the audio; no data gives silence of that size.
  STDMETHOD(QvAudioSet)(VX_AUD_PROPS* _pAudProps, LONG _cbAudio, LONGLONG _lpAudio) PURE;
  STDMETHOD(QvAudioAlloc)(VX_AUD_PROPS* _pAudProps, LONG _nSamples, LONGLONG* _plpAudio) PURE;
  STDMETHOD(QvAudioGetBytes)(LONG* _pcbAudio, LONGLONG* _plpAudio) PURE;
  STDMETHOD(QvAudioChannelGetBytes)(LONG _nChannel, LONGLONG* _plpChannel, LONG* _pcbChannel, LONG _bCreate) PURE;
  STDMETHOD(QvAudioChannelsUpdate)() PURE;
  STDMETHOD(QvVideoGetBytes)(LONG* _pcbVideo, LONGLONG* _plpVideo) PURE;
  STDMETHOD(QvStrGet)(BSTR _bsName, BSTR* _pbsText) PURE;
  STDMETHOD(QvStrSet)(BSTR _bsName, BSTR _bsText) PURE;
  STDMETHOD(QvDataSet)(BSTR _bsName, LONG _nSize, LONGLONG _llAddress) PURE;
  STDMETHOD(QvObjGet)(BSTR _bsName, IUnknown** _ppObject, LONG _bMakeLocal) PURE;
  STDMETHOD(QvObjSet)(BSTR _bsName, IUnknown* _pObject) PURE;
  STDMETHOD(QvCut)(LONG _nField, QV_RECT* _pRect, IQvFrame** _ppFrame) PURE;
  STDMETHOD(QvClone)(eVxFrameClone _eClone, eQvCC _fccType, IQvFrame** _ppClone) PURE;
  STDMETHOD(QvConvert)(VX_AV_PROPS* _pAVPropsTarget, IQvFrame** _ppFrame) PURE;
  STDMETHOD(QvPrint)(BSTR _bsText, DOUBLE _dblTextSize, QV_RECT* _pRect, eQvTextFlags _eFlags, BSTR _bsParam) PURE;
  STDMETHOD(QvOverlay)(IQvFrame* _pOverlay, IQvFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                       BSTR _bsProps) PURE;
  STDMETHOD(QvOverlayRect)(IQvFrame* _pOverlay, IQvFrame* _pMask, QV_RECT* _pRect, eQvOverlayFlags _eFlags,
                           DOUBLE _dblAlpha, BSTR _bsProps) PURE;
  STDMETHOD(QvWaitAsync)() PURE;
};
CORVANE_INTERFACE_ID(IQvFrame, "4F377000-473F-4AD5-A5C2-428FE0C8E03E");

// GPU side of a frame: its textures, and CPU access to a picture kept on the GPU.
struct IQvFrameGPU : IUnknown {
  STDMETHOD(QvVideoGetTexture)(LONG _nField, IUnknown** _ppTexture, BSTR _bsHints) PURE;
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(QvVideoLock)(eQvLockType _eLock, LONG _nPixelFormat, VX_VID_PROPS* _pVidProps, QV_VID_PTR* _pVideoPtr,
                         BSTR _bsHints) PURE;
  STDMETHOD(QvVideoUnlock)() PURE;
  // Settings a receiver gives the frame, as an attribute list ("remote=true": the frame came from
  // an input the receiver did not make itself); a name set again takes the new value.
  STDMETHOD(QvSettingsSet)(BSTR _bsSettings) PURE;
  // The value of one setting (the name matched without regard to case); S_FALSE and no text when
  // the frame has none of that name.
  STDMETHOD(QvSettingsGet)(BSTR _bsName, BSTR* _pbsValue) PURE;
};
CORVANE_INTERFACE_ID(IQvFrameGPU, "4F377264-473F-4AD5-A5C2-428FE0C8E03E");

// Named strings, data blocks and objects of a frame or of the frame factory.
struct IQvSideData : IUnknown {
  STDMETHOD(QvDataGetByIndex)(LONG _nIndex, BSTR* _pbsName, LONG* _pnSize, LONGLONG* _pllAddress) PURE;
  STDMETHOD(QvDataGet)(BSTR _bsName, LONG* _pnSize, LONGLONG* _pllAddress) PURE;
  STDMETHOD(QvDataSet)(BSTR _bsName, LONG _nSize, LONGLONG _llAddress) PURE;
  STDMETHOD(QvObjGetByIndex)(LONG _nIndex, BSTR* _pbsName, IUnknown** _ppObject, LONG _bMakeLocal) PURE;
  STDMETHOD(QvObjGet)(BSTR _bsName, IUnknown** _ppObject, LONG _bMakeLocal) PURE;
  STDMETHOD(QvObjSet)(BSTR _bsName, IUnknown* _pObject) PURE;
  STDMETHOD(QvStrGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsText) PURE;
  STDMETHOD(QvStrGet)(BSTR _bsName, BSTR* _pbsText) PURE;
  STDMETHOD(QvStrSet)(BSTR _bsName, BSTR _bsText) PURE;
};
CORVANE_INTERFACE_ID(IQvSideData, "04FBC164-877B-4AEB-B30C-408E98E6B397");
// A free-standing side-data store of the frame factory module.
CORVANE_CLASS_ID(QvSideData, "8D54AB24-D639-4336-9C3A-17F2D0EAAFA0");

// The process-wide frame factory.
struct IQvFactory : IUnknown {
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(QvFrameClone)(IUnknown* _pFrame, IUnknown** _ppClone, eVxFrameClone _eClone, eQvCC _fccType) PURE;
  STDMETHOD(QvFrameCreatePlain)(LONG _cbVideo, IUnknown** _ppFrame) PURE;
  STDMETHOD(QvFrameCreateFromMem)(VX_AV_PROPS* _pAVProps, LONGLONG _lpVideo, LONG _nAudioSamples,
                                  LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsOptions) PURE;
  STDMETHOD(QvFrameCreateFromFile)(BSTR _bsFileName, IUnknown** _ppFrame, BSTR _bsProps) PURE;
  STDMETHOD(QvFrameCreateFromTexture)(VX_AV_PROPS* _pAVProps, IUnknown* _pTexture, LONG _nAudioSamples,
                                      LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsHints) PURE;
  STDMETHOD(QvFrameCreateFromFields)(VX_AV_PROPS* _pAVProps, IUnknown* _pField1, IUnknown* _pField2,
                                     LONG _nAudioSamples, LONGLONG _lpAudio, IUnknown** _ppFrame,
                                     BSTR _bsOptions) PURE;
  STDMETHOD(QvFrameMakeLocal)(IUnknown* _pFrame, IUnknown** _ppLocal, LONG _bAlwaysClone) PURE;
  // A frame from a plane record: each plane copied from its own rows into the frame's layout; the
  // audio, planar unless the options say "convert_planar=false", is interleaved into the frame.
  STDMETHOD(QvFrameCreateFromMemEx)(VX_AV_PROPS* _pAVProps, QV_VID_PTR* _pVideoPtr, LONG _nAudioSamples,
                                    LONGLONG _lpAudio, IUnknown** _ppFrame, BSTR _bsOptions) PURE;
};
CORVANE_INTERFACE_ID(IQvFactory, "4F365010-473F-4AD5-A5C2-428FE0C8E03E");

// Frame-level names of the property and format tables; objects answer both identifiers with one
// pointer.
struct IQvProps : IVxProps {};
CORVANE_INTERFACE_ID(IQvProps, "4F366720-473F-4AD5-A5C2-428FE0C8E03E");
struct IQvFormat : IVxFormat {};
CORVANE_INTERFACE_ID(IQvFormat, "4F366705-473F-4AD5-A5C2-428FE0C8E03E");

// Saved settings of the frame factory; S_FALSE from LoadSettings = nothing saved.
struct IQvConfig : IUnknown {
  STDMETHOD(LoadSettings)(BSTR _bsKeyPath, BSTR* _pbsAttributes) PURE;
  STDMETHOD(SaveSettings)(BSTR _bsKeyPath, BSTR _bsAttributes) PURE;
};
CORVANE_INTERFACE_ID(IQvConfig, "4F364005-473F-4AD5-A5C2-428FE0C8E03E");

// State, callbacks and inner parts of a frame-level object. Implementations add a private
// QvStateSet(int) after these.
struct IQvObject : IUnknown {
  STDMETHOD(QvStateGet)(eVxState* _peState, BSTR* _pbsExtra) PURE;
  STDMETHOD(QvCallbackSet)(IVxCallback* _pCallback, LONGLONG _llUserData) PURE;
  STDMETHOD(QvCallbackSetFunc)(LONGLONG _lpPFOnEvent, LONGLONG _lpPFOnFrame, LONGLONG _llUserData) PURE;
  STDMETHOD(QvInternalGet)(BSTR _bsType, IUnknown** _ppObject) PURE;
  STDMETHOD(QvClose)() PURE;
};
CORVANE_INTERFACE_ID(IQvObject, "04FCCF26-887B-4AEB-B30C-408E98E6B397");

// Device list of capture and render classes, the frame-level renderer and live source.
struct IQvDevice : IUnknown {
  STDMETHOD(DeviceGetCount)(eQvDeviceType _eType, LONG* _pnCount) PURE;
  STDMETHOD(DeviceGetByIndex)(eQvDeviceType _eType, LONG _nIndex, BSTR* _pbsName, LONG* _pbBusy) PURE;
  STDMETHOD(DeviceSet)(eQvDeviceType _eType, LONG _nIndex, BSTR _bsParam) PURE;
  STDMETHOD(DeviceGet)(eQvDeviceType _eType, LONG* _pnIndex, BSTR* _pbsName) PURE;
  STDMETHOD(DeviceShowProps)(eQvDeviceType _eType, BSTR _bsPropsType, LONGLONG _llParentWnd) PURE;
  STDMETHOD(DeviceOpen)(BSTR _bsConfig, BSTR _bsPropsList) PURE;
  STDMETHOD(DeviceClose)() PURE;
  STDMETHOD(DeviceGetInternal)(eQvDeviceType _eType, IUnknown** _ppObject) PURE;
};
CORVANE_INTERFACE_ID(IQvDevice, "10DB43D6-89AF-4CD2-90A4-FB91B32DB3E0");

// Frame input of a renderer or sink; the maximum wait is in 100 ns units. The identifier is this
// system's own (in the device family): the design gives none.
struct IQvReceiver : IUnknown {
  STDMETHOD(ReceiverFramePut)(IQvFrame* _pFrame, LONGLONG _rtMaxWait, BSTR _bsHints) PURE;
};
CORVANE_INTERFACE_ID(IQvReceiver, "10DB43D7-89AF-4CD2-90A4-FB91B32DB3E0");

// The same with the wait in milliseconds.
struct IQvReceiverVB6 : IUnknown {
  STDMETHOD(ReceiverFramePutVB6)(IQvFrame* _pFrame, LONG _nMaxWaitMsec, BSTR _bsHints) PURE;
};

// Frame output of a source; waits are in 100 ns units.
struct IQvSource : IUnknown {
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS* _pAVProps) PURE;
  STDMETHOD(SourceFrameGet)(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) PURE;
  STDMETHOD(SourceFrameConvertedGet)(VX_AV_PROPS* pAVPropsOut, LONGLONG rtMaxWait, IQvFrame** ppFrame,
                                     BSTR bsHints) PURE;
  STDMETHOD(SourceFrameGetByTime)(DOUBLE dblTimeSec, LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) PURE;
  STDMETHOD(SourceFrameGetByNumber)(LONG nFrameNo, LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) PURE;
  STDMETHOD(SourceFrameConvertedGetByTime)(VX_AV_PROPS* pAVPropsOut, DOUBLE dblTimeSec, LONGLONG rtMaxWait,
                                           IQvFrame** ppFrame, BSTR bsHints) PURE;
  STDMETHOD(SourceFrameConvertedGetByNumber)(VX_AV_PROPS* pAVPropsOut, LONG nFrameNo, LONGLONG rtMaxWait,
                                             IQvFrame** ppFrame, BSTR bsHints) PURE;
};
CORVANE_INTERFACE_ID(IQvSource, "CD799B77-3FD4-4237-92D4-D187B588D999");

struct IQvSourceVB6 : IUnknown {
  STDMETHOD(SourceFrameConvertedGetByTimeVB6)(VX_AV_PROPS* pAVPropsOut, DOUBLE dblTimeSec, LONG nMaxWaitMsec,
                                              IQvFrame** ppFrame, BSTR bsHints) PURE;
};
CORVANE_INTERFACE_ID(IQvSourceVB6, "CD799B78-3FD4-4237-92D4-D187B588D999");

// A source opened on a path or URL ("ts://<sender>", ...).
struct IQvReader : IQvSource {
  STDMETHOD(ReaderOpen)(BSTR _bsPath, BSTR _bsProps) PURE;
  // The length of what is open, in seconds (0 for a stream without one).
  STDMETHOD(ReaderDurationGet)(DOUBLE* _pdblDuration) PURE;
};
CORVANE_INTERFACE_ID(IQvReader, "10DB43C6-89AF-4CD2-90A4-FB91B32DB3E0");

// A receiver published as a sink and, optionally, a virtual source.
struct IQvSink : IQvReceiver {
  STDMETHOD(SinkInit)(BSTR _bsSinkName, BSTR _bsVirtualSourceName, BSTR _bsProps) PURE;
  STDMETHOD(SinkClose)() PURE;
};
CORVANE_INTERFACE_ID(IQvSink, "10DB4AB7-89AF-4CD2-90A4-FB91B32DB3E0");

// Format conversion. Callers repeat the call without an input frame while the rest count is 1 or
// more; the count is written back, and callers pass their last count in.
struct IQvConverter : IUnknown {
  STDMETHOD(ConverterFrameConvert)(BSTR _bsLine, IQvFrame* _pFrameIn, VX_AV_PROPS* _pAVPropsOut,
                                   IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) PURE;
  STDMETHOD(ConverterReset)(BSTR _bsLine) PURE;
};
CORVANE_INTERFACE_ID(IQvConverter, "B22982B1-E0D5-4977-847D-868F5F0BB90F");
// The frame factory module's built-in converter.
CORVANE_CLASS_ID(QvConverter, "0792B97B-E4CB-4140-B848-EE96C6660837");

// Processing of a frame by a plug-in.
struct IQvProcess : IUnknown {
  STDMETHOD(ProcessFrame)(IQvFrame* _pFrameIn, IQvFrame** _ppFrameOut, LONG* _pnFramesRest, BSTR _bsPropsList) PURE;
};
CORVANE_INTERFACE_ID(IQvProcess, "B22982B5-E0D5-4977-847D-868F5F0BB90F");

// Transition between two frames at a position from 0 to 1.
struct IQvTransition : IUnknown {
  STDMETHOD(TransitionMake)(BSTR _bsLine, IQvFrame* _pFrameFrom, IQvFrame* _pFrameTo, DOUBLE _dblPos,
                            IQvFrame** _ppFrameTrans, BSTR _bsTransition, BSTR _bsPropsList) PURE;
  STDMETHOD(TransitionReset)(BSTR _bsLine) PURE;
};
CORVANE_INTERFACE_ID(IQvTransition, "B22982B7-E0D5-4977-847D-868F5F0BB90F");

// Buffers of the frame factory: buffers of another process made local, packets for coded data.
struct IQvBuffersAllocator : IUnknown {
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(QvBufferTransferIPC)(IQvBuffer* _pRemote, IQvBuffer** _ppLocal, eQvTransferFlags _eFlags) PURE;
  STDMETHOD(QvBufferAllocPacket)(VX_STREAM_INFO* _pStreamInfo, VX_PACKET_INFO* _pPacketInfo, IQvPacket** _ppPacket) PURE;
};
CORVANE_INTERFACE_ID(IQvBuffersAllocator, "04FBCB24-887B-4AEB-B30C-408E98E6B397");

// A buffer of the frame factory; handed on, never called into. The identifier is this system's own
// (in the buffers family): the design gives none.
struct IQvBuffer : IUnknown {};
CORVANE_INTERFACE_ID(IQvBuffer, "04FBCB21-887B-4AEB-B30C-408E98E6B397");

// One coded packet.
struct IQvPacket : IUnknown {
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(PacketInfoGet)(VX_PACKET_INFO* _pPacketInfo) PURE;
  STDMETHOD(PacketInfoSet)(VX_PACKET_INFO* _pPacketInfo) PURE;
  STDMETHOD(PacketStreamInfoGet)(VX_STREAM_INFO* _pStreamInfo) PURE;
  STDMETHOD(PacketTimeGet)(LONGLONG* _prtStart, LONGLONG* _prtEnd) PURE;
};
CORVANE_INTERFACE_ID(IQvPacket, "04FBCF64-887B-4AEB-B30C-408E98E6B397");

// Decoder of coded packets; decoding is its second method.
struct IQvDecoder : IUnknown {
  STDMETHOD(DecoderReserved3)() PURE;
  STDMETHOD(DecoderDecode)(IQvPacket* _pPacket, LONGLONG _llParam, LONG _nFlags, IUnknown** _ppFrame,
                           BSTR _bsProps) PURE;
};
CORVANE_INTERFACE_ID(IQvDecoder, "04FBCF79-887B-4AEB-B30C-408E98E6B397");
// The MJPEG decoder class of the codecs (a stand-in lives in the frame factory's module).
CORVANE_CLASS_ID(QvDecoderFFM, "96EB1F64-4CC0-4830-9CC3-F064196B2626");

// Destination of an outside writer back-end (keys metadata::timecode, start_timecode).
struct IQvWriter : IUnknown {
  STDMETHOD(WriterGet)(BSTR* _pbsPath, BSTR* _pbsOptions) PURE;
};
// The type library gives no identifier for this interface: this one is the system's own.
CORVANE_INTERFACE_ID(IQvWriter, "AC9A2FD9-0794-481D-AC17-6E158308E3F1");

// Choice of the graphics adapter of the GPU pipeline.
struct IQvGPUSwitcher : IUnknown {
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(GPUGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(GPUGetAdapterDescByIndex)(LONG _nIndex, VX_ADAPTER_DESC* _pDesc) PURE;
  STDMETHOD(GPUSetAdapterByLuid)(LONGLONG _llAdapterLuid, BSTR _bsParam) PURE;
};
// The type library gives no identifier for this interface: this one is the system's own.
CORVANE_INTERFACE_ID(IQvGPUSwitcher, "5A0C3E71-2B64-4F1D-9E83-6C1D2A7B4F90");

// Texture allocation with a cache; allocated textures carry the tag "_txalloc_zRg7_".
struct IQvAllocatorTexture : IUnknown {
  STDMETHOD(TextureAllocate)(ID3D11Device* _pDevice, const D3D11_TEXTURE2D_DESC* _pDesc,
                             ID3D11Texture2D** _ppTexture) PURE;
  STDMETHOD(TextureCachePut)(ID3D11Texture2D* _pTexture) PURE;
};
CORVANE_INTERFACE_ID(IQvAllocatorTexture, "04FBCB26-797B-4AEB-B30C-408E98E6B397");

struct IQvAllocatorDX11Device : IUnknown {
  STDMETHOD(DeviceGet)(ID3D11Device** _ppDevice) PURE;
};
CORVANE_INTERFACE_ID(IQvAllocatorDX11Device, "4445527D-67BE-4E8E-B17F-024F64933AA8");

// A texture with its allocator, time and video properties; destroyed through its destructor.
struct IDX11Texture : IUnknown {
  STDMETHOD(TextureGet)(ID3D11Texture2D** _ppTexture) PURE;
  STDMETHOD(AllocatorGet)(IUnknown** _ppAllocator) PURE;
  STDMETHOD(TimeSet)(VX_TIME* _pTime) PURE;
  STDMETHOD(TimeGet)(VX_TIME* _pTime) PURE;
  STDMETHOD(VidPropsSet)(VX_VID_PROPS* _pVidProps) PURE;
  STDMETHOD(VidPropsGet)(VX_VID_PROPS* _pVidProps, LONG _bTexel) PURE;
  virtual ~IDX11Texture() = default;
};
CORVANE_INTERFACE_ID(IDX11Texture, "04FBCB23-164B-4AEB-B30C-408E98E6B397");
