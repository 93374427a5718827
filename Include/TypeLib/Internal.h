// Internal interfaces between the modules of the system (not in the type libraries): inner
// objects, frame transport, pull readers, external clients, containers and factory frames.
// Where two names are in use for one slot, the second is a non-virtual alias of the first.
#pragma once
#include "TypeLib/Quorvel.h"

// Inner-object control of chains and back-ends.
struct IVxObject_I : IUnknown {
  // Start delivering to the receiver (for writer back-ends: the source's IVxSender_I).
  STDMETHOD(Init)(IUnknown* _pReceiver) PURE;
  STDMETHOD(Close)() PURE;
  STDMETHOD(SetInterface)(IUnknown* _pReceiver, INT _bKeepOldOpen) PURE;
  STDMETHOD(AVPropsGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) PURE;
  STDMETHOD(StateGet)(eVxState* _peState, IUnknown** _ppReceiver) PURE;
  STDMETHOD(Reserved)() PURE;  // E_NOTIMPL

  HRESULT PackerAVPropsGet(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) {
    return AVPropsGet(_pVidProps, _pAudProps);
  }
  HRESULT PackerStateGet(eVxState* _peState, IUnknown** _ppReceiver) { return StateGet(_peState, _ppReceiver); }
};
CORVANE_INTERFACE_ID(IVxObject_I, "4F366A00-473F-4AD5-A5C2-428FE0C8E03E");

// Packer control: pacing of a source's frames to the output rate.
struct IVxPacker_I : IVxObject_I {
  STDMETHOD(PackerSet)(INT _bMix, IUnknown* _pCallback, IUnknown* _pValidSender, BSTR _bsName) PURE;
  STDMETHOD(PackerPropsUpdate)(BSTR _bsName, VX_AV_PROPS* _pAVProps) PURE;

  HRESULT PackerAVPropsSet(BSTR _bsName, VX_AV_PROPS* _pAVProps) { return PackerPropsUpdate(_bsName, _pAVProps); }
};
CORVANE_INTERFACE_ID(IVxPacker_I, "5F367A21-473F-4AD5-A5C2-428FE0C8E03E");

// Receiving face of every object, called on the sender's channel thread. The frame answers
// IVxFrame_I. Writer back-ends may answer 0x00040257 (frame dropped) from MediaReceive.
struct IVxReceiver_I : IUnknown {
  STDMETHOD(MediaReceive)(BSTR _bsChannel, IUnknown* _pSender, IUnknown* _pFrame) PURE;
  STDMETHOD(MediaEnd)(BSTR _bsChannel, IUnknown* _pSender, INT _nDisconnectType) PURE;
  STDMETHOD(MediaFlush)(BSTR _bsChannel, IUnknown* _pSender, INT _bBegin) PURE;
};
CORVANE_INTERFACE_ID(IVxReceiver_I, "4F367A10-473F-4AD5-A5C2-428FE0C8E03E");

// The receiver a sink filter makes for itself when none is set (its AUTO mode): a media object of
// the platform module that packs the sink's streams and sends them on to its own receivers.
CORVANE_CLASS_ID(VxProxy, "4985960B-08F5-4C7A-B439-3255A8A8E9E4");

// Sending side of every object; receivers attach under a channel name.
struct IVxSender_I : IUnknown {
  STDMETHOD(SenderChannelAdd)(IUnknown* _pReceiver, BSTR _bsName, BSTR _bsProps, INT* _pbSending) PURE;
  STDMETHOD(SenderChannelRemove)(BSTR _bsName) PURE;
  STDMETHOD(SenderChannelGetCount)(INT* _pnCount) PURE;
  STDMETHOD(SenderChannelGetByIndex)(INT _nIndex, BSTR* _pbsName, BSTR* _pbsProps) PURE;
  STDMETHOD(SenderNameGet)(BSTR* _pbsName) PURE;
  STDMETHOD(SenderFormatGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) PURE;
  STDMETHOD(SenderCallbackAdd)(IUnknown* _pPlugin, LONGLONG _llUserData) PURE;
  STDMETHOD(SenderCallbackRemove)(IUnknown* _pPlugin) PURE;
  STDMETHOD(ProxySetSyncSource)(IUnknown* _pSyncSource) PURE;  // obsolete: S_FALSE
  // Registers the object's name; *_pbsName receives the name registered.
  STDMETHOD(SenderNameRegister)(BSTR* _pbsName, INT _nFlag) PURE;
  // Registers the object in the running object table, or removes it.
  STDMETHOD(SenderObjectRegister)(INT _bRegister) PURE;

  HRESULT SenderCallbackSet(IUnknown* _pCallback, LONGLONG _llUserData) {
    return SenderCallbackAdd(_pCallback, _llUserData);
  }
};
CORVANE_INTERFACE_ID(IVxSender_I, "4F367A05-473F-4AD5-A5C2-428FE0C8E03E");

// Object-level pull readers with their external clients.
struct IVxSource_I : IVxSource {
  STDMETHOD(SourceInit)(LONGLONG* _pllReaderID) PURE;
  STDMETHOD(Source_ReaderRemove)(LONGLONG _llReaderID) PURE;
  STDMETHOD(External_AddRef)(DWORD _dwProcessID) PURE;
  STDMETHOD(External_Release)(DWORD _dwProcessID) PURE;
  STDMETHOD(External_WaitHandleGet)(HANDLE* _phWait) PURE;

  HRESULT External_Register(DWORD _dwProcessID) { return External_AddRef(_dwProcessID); }
};
CORVANE_INTERFACE_ID(IVxSource_I, "CD799F77-3FD4-4237-92D4-D187B588D999");

// Frame-level pull readers; hints "sync_reader ", "flush_reader", "get_events", "remove_reader",
// "buffers=N".
struct IQvSource_I : IUnknown {
  STDMETHOD(Source_FrameGet)(IUnknown** _ppFrame, LONGLONG _rtMaxWait, BSTR _bsHints) PURE;
  STDMETHOD(Source_ReaderFrameGet)(LONGLONG* _pllReaderID, IUnknown** _ppFrame, LONGLONG _rtMaxWait, BSTR _bsHints) PURE;
  STDMETHOD(SourceInit)(LONGLONG* _pllReaderID) PURE;
  STDMETHOD(Source_ReaderRemove)(LONGLONG _llReaderID) PURE;
  STDMETHOD(External_AddRef)(DWORD _dwProcessID) PURE;
  STDMETHOD(External_Release)(DWORD _dwProcessID) PURE;
  STDMETHOD(External_WaitHandleGet)(HANDLE* _phWait) PURE;
  STDMETHOD(Source_LastAVPropsGet)(VX_AV_PROPS* _pAVProps) PURE;
  STDMETHOD(Source_FlushAll)() PURE;

  HRESULT Source_FrameCommand(IUnknown** _ppFrame, LONGLONG _rtMaxWait, BSTR _bsCommand) {
    return Source_FrameGet(_ppFrame, _rtMaxWait, _bsCommand);
  }
  HRESULT Source_FrameCommand(LONGLONG* _pllReaderID, IUnknown** _ppFrame, LONGLONG _rtMaxWait, BSTR _bsCommand) {
    return Source_ReaderFrameGet(_pllReaderID, _ppFrame, _rtMaxWait, _bsCommand);
  }
  HRESULT External_Register(DWORD _dwProcessID) { return External_AddRef(_dwProcessID); }
};
CORVANE_INTERFACE_ID(IQvSource_I, "CD799A77-3FD4-4237-92D4-D187B588D999");

// Count of external client processes of an object. Implementations are destroyed through its
// destructor, which closes the table.
struct IQvExternal : IUnknown {
  STDMETHOD(External_ProcessIdGet)(DWORD* _pdwProcessID) PURE;
  STDMETHOD(External_AddRef)(DWORD _dwProcessID) PURE;
  STDMETHOD(External_Release)(DWORD _dwProcessID) PURE;
  STDMETHOD(External_WaitHandleGet)(HANDLE* _phWait) PURE;
  virtual ~IQvExternal() = default;

  HRESULT External_Register(DWORD _dwProcessID) { return External_AddRef(_dwProcessID); }
};

// A media object's plug-in list, answered under the identifier of IVxPlugin.
struct IVxPlugins_I : IVxPlugins {
  // The first plug-in that answers the identifier.
  STDMETHOD(PluginsQueryInterface)(REFIID _riid, void** _ppv) PURE;
};
CORVANE_INTERFACE_ID(IVxPlugins_I, "5F366195-473F-4AD5-A5C2-428FE0C8E03E");

// Owner side of audio tracks: the track calls these on its own behalf.
struct IVxAudio_I : IUnknown {
  STDMETHOD(TrackModeSet)(IVxAudioTrack* _pTrack, eVxAudioTrackMode _eMode, LONG _nAddToTrack,
                          DOUBLE _dblAddGainDb) PURE;
  STDMETHOD(TrackChannelsSet)(IVxAudioTrack* _pTrack, LONG _nOutputChannels) PURE;
  STDMETHOD(TrackOrderSet)(IVxAudioTrack* _pTrack, LONG _nOrder) PURE;
  STDMETHOD(TrackOrderGet)(IVxAudioTrack* _pTrack, LONG* _pnOrder) PURE;
};
CORVANE_INTERFACE_ID(IVxAudio_I, "7F366160-473F-4AD5-A5C2-428FE0C8E03E");

// Holder of items (playlist, item, mixer, composer); the child argument is the calling item.
// 0x80040203 from slots 4-9 (E_NOTIMPL from ContainerFrameGet) = "not handled, do it yourself".
struct IVxContainer_I : IUnknown {
  STDMETHOD(ContainerItemChanged)(IUnknown* _pChild) PURE;
  STDMETHOD(ContainerFilePosSet)(IUnknown* _pChild, DOUBLE _dblPos, DOUBLE _dblPreroll) PURE;
  STDMETHOD(ContainerFileRateSet)(IUnknown* _pChild, DOUBLE _dblRate) PURE;
  STDMETHOD(ContainerFilePlayStart)(IUnknown* _pChild) PURE;
  STDMETHOD(ContainerFilePlayPause)(IUnknown* _pChild, DOUBLE _dblSeconds) PURE;
  STDMETHOD(ContainerFilePlayStop)(IUnknown* _pChild, DOUBLE _dblSeconds) PURE;
  STDMETHOD(ContainerFileStateGet)(IUnknown* _pChild, eVxState* _peState, DOUBLE* _pdblRemaining) PURE;
  STDMETHOD(ContainerFrameGet)(IUnknown* _pChild, IVxFrame** _ppFrame, BSTR _bsParam) PURE;
  // Frame rate of the holder; 0 = none.
  STDMETHOD_(DOUBLE, ContainerRateGet)() PURE;

  HRESULT ContainerListUpdate(IUnknown* _pItem) { return ContainerItemChanged(_pItem); }
  DOUBLE ContainerFrameRateGet() { return ContainerRateGet(); }
};
CORVANE_INTERFACE_ID(IVxContainer_I, "7F366177-473F-4AD5-A5C2-428FE0C8E03E");

// An object that can live in a container.
struct IVxContainerItem_I : IUnknown {
  // Null container detaches; 0x80070055 when another container holds the object.
  STDMETHOD(ContainerItemAttach)(IUnknown* _pContainer, INT _nFlags) PURE;
  STDMETHOD(ContainerItemChanged)() PURE;

  HRESULT ContainerSet(IUnknown* _pContainer, INT _nFlags) { return ContainerItemAttach(_pContainer, _nFlags); }
};
CORVANE_INTERFACE_ID(IVxContainerItem_I, "7F366178-473F-4AD5-A5C2-428FE0C8E03E");

// Internal frame interface of the factory's frames (30 slots in all).
struct IVxFrame_I : IVxFrame {
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  // Every output is optional.
  STDMETHOD(FrameAllGet_I)(VX_TIME* _pTime, VX_AV_PROPS* _pAVProps, BYTE** _ppbAudio, LONG* _pcbAudio,
                           BYTE** _ppbVideo, LONG* _pcbVideo) PURE;
  // Replaces the frame's audio bytes.
  STDMETHOD(FrameAudioSet_I)(LONG _cbAudio, const BYTE* _pbAudio) PURE;
  STDMETHOD(FrameAudioSilence_I)(LONG _nSamples) PURE;
};
CORVANE_INTERFACE_ID(IVxFrame_I, "4F367777-473F-4AD5-A5C2-428FE0C8E03E");

// Private interface of the frame factory, kept for the process lifetime.
struct IVxFrames_I : IUnknown {
  STDMETHOD(FramesReserved3)() PURE;
  STDMETHOD(FramesReserved4)() PURE;
  STDMETHOD(FramesReserved5)() PURE;
  STDMETHOD(FramesReserved6)() PURE;
  STDMETHOD(FramesReserved7)() PURE;
  STDMETHOD(FramesReserved8)() PURE;
  // A frame with a video buffer of the given size; callers pass 0 for both reserved arguments.
  STDMETHOD(FrameCreate_I)(INT _cbVideo, LONGLONG _llReserved1, LONGLONG _llReserved2, IUnknown** _ppFrame) PURE;
  // Converts the source into a frame of the target properties with a property text of options
  // ("scaling_quality=8"); a frame held in *_ppTarget is replaced. Callers pass 0 as the reserved value.
  STDMETHOD(FrameConvert_I)(IUnknown* _pSource, LONG _nReserved, VX_AV_PROPS* _pAVPropsTarget, IUnknown** _ppTarget,
                            BSTR _bsProps) PURE;
};
CORVANE_INTERFACE_ID(IVxFrames_I, "4F367778-473F-4AD5-A5C2-428FE0C8E03E");
using IQvFactory_I = IVxFrames_I;
inline constexpr IID IID_IQvFactory_I = IID_IVxFrames_I;

// Frames of the frame factory over pictures held elsewhere, answered by the factory. The
// identifier is this system's own.
struct IQvFramesAdopt_I : IUnknown {
  // A frame of `_pAVProps` whose picture is the given planes, read where they lie until a caller
  // asks for the picture as one block; `_pKeeper` is held as long as they are. Its sound as
  // QvFrameCreateFromMem takes it. E_INVALIDARG unless the planes' row steps are those of the
  // factory's own layout of the picture.
  STDMETHOD(FrameAdopt_I)(VX_AV_PROPS* _pAVProps, const QV_VID_PTR* _pPlanes, IUnknown* _pKeeper,
                          LONG _nAudioSamples, LONGLONG _lpAudio, IUnknown** _ppFrame) PURE;
};
CORVANE_INTERFACE_ID(IQvFramesAdopt_I, "C5F47F27-5C9B-42ED-8FC6-0FB5EA0DBA36");

// DirectShow sink filter binding to the packer.
struct IVxSinkDS : IUnknown {
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(SetProxy)(IUnknown* _pReceiver, IUnknown* _pSender, LONG _bAuto) PURE;
};
CORVANE_INTERFACE_ID(IVxSinkDS, "82503DDF-C56C-4AB9-BBC8-63F4F1A93CF2");

// Private second interface of the factory's frames: frame record and picture planes.
struct IQvFrameExt : IUnknown {
  STDMETHOD(FrameInfoGet)(QV_FRAME_INFO* _pFrameInfo) PURE;
  STDMETHOD(FrameExtReserved4)() PURE;
  STDMETHOD(VideoPtrGet)(QV_VID_PTR* _pVideoPtr) PURE;
};
CORVANE_INTERFACE_ID(IQvFrameExt, "CD5A96AF-96CA-4143-82EF-F292DAF0462C");
using IQvFrameEx = IQvFrameExt;
using IQvPlanarFrame = IQvFrameExt;

// Identifiers of further interfaces the system asks for; their tables are not declared here.
CORVANE_GUID(IID_QvFrameDataCheck, "54046F61-74AA-42CA-8D95-60C7F05A6D44");       // data-only frame test
CORVANE_GUID(IID_VxExternalHostMarshal, "4F367A40-473F-4AD5-A5C2-428FE0C8E03E");  // asked by the external host
CORVANE_GUID(IID_VxDelayControl, "52DB5EBD-1414-47F8-9AB8-50C35A4D67FE");         // delay plug-in control
CORVANE_GUID(IID_VxCardKeyer, "9D63ADFC-8D1A-451D-958E-12FA4B1EFD2F");            // keyer of an outside renderer
