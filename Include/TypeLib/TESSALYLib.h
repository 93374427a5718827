// TESSALYLib: the object-level interfaces through which clients, the engine and the media modules
// drive media objects (files, playlists, mixers, renderers, writers, ...), with their class ids.
#pragma once
#include "TypeLib/VxTypes.h"

// Declares the binary contract between clients, the engine and the media modules: COM interfaces
// made of pure virtual methods, the identifiers that go with them, and the class ids. A client
// starts from a media object, asks it with QueryInterface for the sides it needs (shell,
// properties, format, playback, plug-ins), and passes frames and sub-objects between those
// interfaces as IUnknown or typed pointers. Methods return HRESULT, and their results come back
// through pointer arguments, where COM convention makes the caller free a returned BSTR and
// release a returned interface. Method order fixes the table slots, so reordering, inserting or
// removing a method breaks modules built against the old layout, even if the names still match.
// User data, callback addresses and window handles mostly travel as 64-bit integers, which gives
// 32-bit and 64-bit builds the same signatures.
CORVANE_GUID(LIBID_TESSALYLib, "92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE");

// Forward names let interfaces refer to each other before they are defined. ObjectFrameGet, for
// example, takes an IVxFrame** long before IVxFrame has its methods. Only pointers to these types
// are used ahead of their definitions, so an incomplete type is enough.
struct IVxFrame;
struct IVxItem;
struct IVxAudioTrack;
struct IVxElement;
struct IVxElements;
// Colour correction of a live source; its table is not in use yet.
struct IVxColors;

// Plain callbacks of ObjectCallbackSetFunc, passed as 64-bit integers.
using PFOnEvent = HRESULT (*)(LONGLONG llUserData, BSTR bsChannelID, BSTR bsEventName, BSTR bsEventParam,
                              IUnknown* pEventObject);
using PFOnFrame = HRESULT (*)(LONGLONG llUserData, BSTR bsChannelID, IUnknown* pFrame);

// Attributes of one property node; names are paths ("a::b::attr").
struct IVxAttributes : IUnknown {
  // The count and the indexed read are separate calls, and nothing in the interface holds the list
  // still between them. A caller that walks the list must check the result of each read and not
  // rely on the count alone. The same holds for the other count and index pairs below.
  STDMETHOD(AttributesGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(AttributesGetByIndex)(LONG _nIndex, BSTR* _pbsName, BSTR* _pbsValue) PURE;
  STDMETHOD(AttributesRemove)(BSTR _bsName) PURE;
  STDMETHOD(AttributesRemoveAll)() PURE;
  STDMETHOD(AttributesStringSet)(BSTR _bsName, BSTR _bsValue) PURE;
  STDMETHOD(AttributesBoolSet)(BSTR _bsName, LONG _bValue) PURE;
  STDMETHOD(AttributesIntSet)(BSTR _bsName, LONG _nValue) PURE;
  STDMETHOD(AttributesDoubleSet)(BSTR _bsName, DOUBLE _dblValue) PURE;
  // Tells two answers apart: _pbHave says whether the attribute is present, while the text is its
  // value or else a default. A non-empty text therefore does not prove that the attribute was set.
  STDMETHOD(AttributesHave)(BSTR _bsName, LONG* _pbHave, BSTR* _pbsValueOrDefault) PURE;
  STDMETHOD(AttributesStringGet)(BSTR _bsName, BSTR* _pbsValue) PURE;
  STDMETHOD(AttributesIntGet)(BSTR _bsName, LONG* _pnValue) PURE;
  STDMETHOD(AttributesBoolGet)(BSTR _bsName, LONG* _pbValue) PURE;
  STDMETHOD(AttributesDoubleGet)(BSTR _bsName, DOUBLE* _pdblValue) PURE;
  // Takes several attributes as one text, the form that AttributesSave hands out. _eUpdateType
  // governs how they combine with what the node already holds, as it does in AttributesSet, which
  // reads from another object instead of text.
  STDMETHOD(AttributesMultipleSet)(BSTR _bsAttributesList, eVxUpdateType _eUpdateType) PURE;
  STDMETHOD(AttributesSave)(BSTR* _pbsAttributesList) PURE;
  STDMETHOD(AttributesClone)(IVxAttributes** _ppClone) PURE;
  STDMETHOD(AttributesSet)(IVxAttributes* _pSource, eVxUpdateType _eUpdateType) PURE;
  // Walks the names for which information exists, a list separate from the attributes counted by
  // AttributesGetCount. Do not use the count of one list to index the other.
  STDMETHOD(AttributesInfoGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(AttributesInfoGetByIndex)(LONG _nIndex, BSTR* _pbsName) PURE;
  STDMETHOD(AttributesInfoGet)(BSTR _bsName, eVxInfoType _eType, BSTR* _pbsInfo) PURE;
  STDMETHOD(AttributesValuesInfoGet)(BSTR _bsName, BSTR _bsValue, BSTR _bsInfoType, BSTR* _pbsInfo) PURE;
};
CORVANE_INTERFACE_ID(IVxAttributes, "4F366001-473F-4AD5-A5C2-428FE0C8E03E");

// One node of a property tree.
struct IVxNode : IVxAttributes {
  // IVxNode continues the table of its base. IUnknown fills slots 0 to 2 and the 21 attribute
  // methods slots 3 to 23, so this method sits in slot 24. Adding one method to IVxAttributes
  // would move it to 25, and would shift IVxElement and IVzAdivod in the same way.
  STDMETHOD(NodeNameGet)(BSTR* _pbsName) PURE;
  STDMETHOD(NodeNameSet)(BSTR _bsName) PURE;
  STDMETHOD(NodeValueGet)(BSTR* _pbsValue) PURE;
  STDMETHOD(NodeValueSet)(BSTR _bsValue) PURE;
  STDMETHOD(NodePathGet)(BSTR* _pbsPath, IVxNode* _pRoot) PURE;
  STDMETHOD(NodeParentGet)(IVxNode** _ppParent) PURE;
  // Acts on the node itself, whereas NodeRemove is called on another node and finds its victim by
  // path.
  STDMETHOD(NodeDetach)() PURE;
  STDMETHOD(NodeGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(NodeGetByIndex)(LONG _nIndex, BSTR* _pbsName, IVxNode** _ppNode) PURE;
  STDMETHOD(NodeAdd)(BSTR _bsPath, BSTR _bsValue, IVxNode** _ppNode) PURE;
  // With _bCreate set, a lookup may add to the tree. Pass 0 when the aim is only to test whether a
  // node exists.
  STDMETHOD(NodeGet)(BSTR _bsPath, LONG _bCreate, IVxNode** _ppNode) PURE;
  STDMETHOD(NodeRemove)(BSTR _bsPath) PURE;
  STDMETHOD(NodeRemoveAll)(LONG _bRemoveAttributes) PURE;
  // Reads the XML form that NodeSave produces. _bUpdateName decides whether the node's own name is
  // taken from the XML too, which matters when the text is loaded into a node that others find by
  // its present name.
  STDMETHOD(NodeParse)(BSTR _bsXML, LONG _bUpdateName) PURE;
  STDMETHOD(NodeSave)(BSTR* _pbsXML) PURE;
  STDMETHOD(NodeClone)(IVxNode** _ppClone) PURE;
  STDMETHOD(NodeSet)(IVxNode* _pSource, eVxUpdateType _eUpdateType) PURE;
  STDMETHOD(NodeInfoGet)(BSTR _bsInfoType, BSTR* _pbsInfo) PURE;
};
CORVANE_INTERFACE_ID(IVxNode, "4F366002-473F-4AD5-A5C2-428FE0C8E03E");

// Client callback of a media object; also implemented by plug-ins and inner objects.
struct IVxCallback : IUnknown {
  // The leading user data is the value registered with ObjectCallbackSet, so one callback object
  // can serve several media objects and tell them apart. Under COM rules the strings and the
  // object belong to the caller for the length of the call: copy the text or AddRef the object to
  // keep it longer.
  STDMETHOD(OnEvent)(LONGLONG llCallbackUserData, BSTR bsName, BSTR bsEventName, BSTR bsEventParam,
                     IUnknown* pEventObject) PURE;
  STDMETHOD(OnFrame)(LONGLONG llCallbackUserData, BSTR bsName, IUnknown* pFrame) PURE;
};
CORVANE_INTERFACE_ID(IVxCallback, "4F366005-473F-4AD5-A5C2-428FE0C8E03E");

// Object properties by key path.
struct IVxProps : IUnknown {
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) PURE;
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) PURE;
  STDMETHOD(PropsGetCount)(BSTR _bsNodeName, LONG* _pnCount) PURE;
  // _pbNode marks an entry that is itself a node. A full walk of the properties goes down into
  // such entries by calling PropsGetCount and this method again with the entry's path as
  // _bsNodeName.
  STDMETHOD(PropsGetByIndex)(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                             LONG* _pbNode) PURE;
  STDMETHOD(PropsRemove)(BSTR _bsPropName) PURE;
  STDMETHOD(PropsInfoGet)(BSTR _bsPropName, eVxInfoType _eType, BSTR* _pbsInfo) PURE;
  // The option calls serve properties that choose from a list of values. The index used by
  // PropsOptionGetByIndex is also what PropsOptionSetByIndex takes and what PropsOptionGet
  // reports, so a client can fill a list box and set the choice without handling the text.
  STDMETHOD(PropsOptionGetCount)(BSTR _bsPropName, LONG* _pnOptionCount) PURE;
  STDMETHOD(PropsOptionGetByIndex)(BSTR _bsPropName, LONG _nOptionIdx, BSTR* _pbsOptionValue, BSTR* _pbsHelp) PURE;
  STDMETHOD(PropsOptionSetByIndex)(BSTR _bsPropName, LONG _nOptionInx) PURE;
  STDMETHOD(PropsOptionGet)(BSTR _bsPropName, LONG* _pnOptionIdx, BSTR* _pbsOptionValue, BSTR* _pbsHelp) PURE;
};
CORVANE_INTERFACE_ID(IVxProps, "4F366020-473F-4AD5-A5C2-428FE0C8E03E");

// Saving and loading an object's configuration as XML; _bsObject is accepted and unused.
struct IVxPersist : IUnknown {
  STDMETHOD(PersistSaveToFile)(BSTR _bsObject, BSTR _bsFileName, BSTR _bsSaveParam) PURE;
  STDMETHOD(PersistSaveToString)(BSTR _bsObject, BSTR* _pbsXMLDesc, BSTR _bsSaveParam) PURE;
  // One argument carries either the XML itself or a file name, so the results of both save methods
  // can be loaded here.
  STDMETHOD(PersistLoad)(BSTR _bsObject, BSTR _bsXMLDescOrFile, BSTR _bsLoadParam) PURE;
};
CORVANE_INTERFACE_ID(IVxPersist, "4F366030-473F-4AD5-A5C2-428FE0C8E03E");

// Media object shell: name, start, close, state, callbacks, commands.
struct IVxObject : IUnknown {
  STDMETHOD(ObjectNameSet)(BSTR _bsName) PURE;
  STDMETHOD(ObjectNameGet)(BSTR* _pbsName) PURE;
  // The source is a plain IUnknown, so the type system does not check what is passed. What the
  // object can use shows only at run time, in the HRESULT.
  STDMETHOD(ObjectStart)(IUnknown* _pSource) PURE;
  STDMETHOD(ObjectClose)() PURE;
  STDMETHOD(ObjectStateGet)(eVxState* _peState) PURE;
  STDMETHOD(ObjectCallbackSet)(IVxCallback* _pCallback, LONGLONG _llCallbackUserData) PURE;
  // The two integers hold addresses of functions shaped exactly like PFOnEvent and PFOnFrame. The
  // compiler cannot check this after the cast, and a wrong signature corrupts the call. Unlike the
  // interface passed to ObjectCallbackSet, a plain function has no reference count, so its module
  // must stay loaded while it is registered. Those types also name no calling convention, so in
  // 32-bit builds they follow the compiler's default and not the one of STDMETHOD.
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG _lpPFOnEvent, LONGLONG _lpPFOnFrame, LONGLONG _llCallbackUserData) PURE;
  STDMETHOD(ObjectCommandExecute)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pParamUnk, BSTR* _pbsReturn) PURE;
  STDMETHOD(ObjectVirtualSourceCreate)(LONG _bCreate, BSTR _bsName, BSTR _bsParam) PURE;
  STDMETHOD(ObjectFrameGet)(IVxFrame** _ppFrame, BSTR _bsParam) PURE;
  // Returns an untyped pointer chosen by text. The caller still has to query it for the interface
  // it wants before calling anything beyond the IUnknown methods.
  STDMETHOD(ObjectGetInternal)(BSTR _bsType, IUnknown** _ppObject) PURE;
};
CORVANE_INTERFACE_ID(IVxObject, "4F366100-473F-4AD5-A5C2-428FE0C8E03E");

// The four format slots of an object (eVxFormatType).
struct IVxFormat : IUnknown {
  // The slot type comes first in each of these methods because count, index and current format
  // belong to one slot. An index found under one _eType must not be used with another.
  STDMETHOD(FormatVideoGetCount)(eVxFormatType _eType, LONG* _pnCount) PURE;
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_VID_PROPS* _pVidProps, BSTR* _pbsName) PURE;
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) PURE;
  // Besides the properties it gives the index and name of the format, which ties the current
  // choice back to the list read through FormatVideoGetByIndex.
  STDMETHOD(FormatVideoGet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps, LONG* _pnIndex, BSTR* _pbsName) PURE;
  STDMETHOD(FormatAudioGetCount)(eVxFormatType _eType, LONG* _pnCount) PURE;
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_AUD_PROPS* _pAudProps, BSTR* _pbsName) PURE;
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) PURE;
  STDMETHOD(FormatAudioGet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps, LONG* _pnIndex, BSTR* _pbsName) PURE;
};
CORVANE_INTERFACE_ID(IVxFormat, "4F366105-473F-4AD5-A5C2-428FE0C8E03E");

// Audio track layout of a file, playlist, mixer or composer. AudioTrackAdd adds a virtual track on
// channels of a source track (-1: of the input; the text lists positions in them, empty: all);
// AudioTrackRemove takes the virtual track at an index out again.
struct IVxAudio : IUnknown {
  STDMETHOD(AudioSplitStringGet)(BSTR* _pbsSplitString) PURE;
  STDMETHOD(AudioSplitStringSet)(BSTR _bsSplitString) PURE;
  STDMETHOD(AudioTracksSetCount)(LONG _nCount) PURE;
  STDMETHOD(AudioTracksGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(AudioTrackGetByIndex)(LONG _nIndex, IVxAudioTrack** _ppTrack) PURE;
  STDMETHOD(AudioChannelsPerTrackSet)(LONG _nChannels) PURE;
  STDMETHOD(AudioChannelsPerTrackGet)(LONG* _pnChannels) PURE;
  // The text holds positions within the source track, not absolute channel numbers, so the same
  // text picks different channels when the source track changes. TrackIsVirtual later reports both
  // choices, the source track and the channel text.
  STDMETHOD(AudioTrackAdd)(LONG _nVirtualSourceTrack, BSTR _bsVirtualChannels, IVxAudioTrack** _ppTrack) PURE;
  STDMETHOD(AudioTrackRemove)(LONG _nIndex) PURE;
  // Internal slot of the owner's implementation.
  STDMETHOD(Audio_Internal)() PURE;
};
CORVANE_INTERFACE_ID(IVxAudio, "4F366110-473F-4AD5-A5C2-428FE0C8E03E");

// One audio track. A channel below 0 in gain and mute calls means all 128 channels.
struct IVxAudioTrack : IUnknown {
  STDMETHOD(TrackLoudnessGet)(VX_AUDIO_TRACK_LOUDNESS* _pInput, VX_AUDIO_TRACK_LOUDNESS* _pOutput) PURE;
  // _nAddToTrack and _dblAddGainDb go with the mode in one call, so a track that is added to
  // another gets its target and its level together. TrackModeGet returns the same three values.
  STDMETHOD(TrackModeSet)(eVxAudioTrackMode _eMode, LONG _nAddToTrack, DOUBLE _dblAddGainDb) PURE;
  STDMETHOD(TrackModeGet)(eVxAudioTrackMode* _peMode, LONG* _pnAddToTrack, DOUBLE* _pdblAddGainDb) PURE;
  STDMETHOD(TrackIsVirtual)(LONG* _pbVirtual, LONG* _pnSourceTrack, BSTR* _pbsChannels) PURE;
  STDMETHOD(TrackChannelsGet)(LONG* _pnInputChannels, LONG* _pnOutputChannelIndex, LONG* _pnOutputChannels) PURE;
  STDMETHOD(TrackChannelsSet)(LONG _nOutputChannels) PURE;
  STDMETHOD(TrackOrderSet)(LONG _nOrder) PURE;
  STDMETHOD(TrackOrderGet)(LONG* _pnOrder) PURE;
  // _bInput picks which of the two channel orders is meant, that of the input or that of the
  // output. Set and get must use the same value to speak of the same order.
  STDMETHOD(TrackChannelOrderSet)(LONG _bInput, LONG _nChannel, LONG _nPosition) PURE;
  STDMETHOD(TrackChannelOrderGet)(LONG _bInput, LONG _nChannel, LONG* _pnPosition) PURE;
  // Gain is in decibels, so 0 leaves the level as it is and -6 gives 10^(-6/20), about half the
  // amplitude. Silence has no finite value in decibels, and TrackMuteSet exists for that as a
  // separate state.
  STDMETHOD(TrackGainSet)(LONG _nChannel, DOUBLE _dblGainDb, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(TrackGainGet)(LONG _nChannel, DOUBLE* _pdblGainDb) PURE;
  STDMETHOD(TrackMuteSet)(LONG _nChannel, LONG _bMute, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(TrackMuteGet)(LONG _nChannel, LONG* _pbMute) PURE;
};
// The type library gives no identifier for this interface: this one is the system's own.
CORVANE_INTERFACE_ID(IVxAudioTrack, "46360E8E-81E5-4376-AF0B-4A10D8BE24F0");

// Receiving side of an object (renderer, writer, receiving source).
struct IVxReceiver : IUnknown {
  // The returned channel id is the key for the later calls: ReceiverPutFrame, ReceiverPutFlush,
  // ReceiverPutEOS and ReceiverChannelRemove all take it. Add the channel first and keep the id
  // for as long as frames are sent.
  STDMETHOD(ReceiverChannelAdd)(IUnknown* _pSender, BSTR* _pbsChannelID, BSTR _bsParam) PURE;
  STDMETHOD(ReceiverChannelAddByName)(BSTR _bsSenderName, BSTR* _pbsChannelID, BSTR _bsParam) PURE;
  STDMETHOD(ReceiverChannelRemove)(BSTR _bsChannelID) PURE;
  STDMETHOD(ReceiverChannelGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(ReceiverChannelGetByIndex)(LONG _nIndex, BSTR* _pbsChannelID, BSTR* _pbsSenderName,
                                       BSTR* _pbsTransitionSenderName, BSTR* _pbsParam) PURE;
  STDMETHOD(ReceiverPutFrame)(BSTR _bsChannelID, IUnknown* _pFrame) PURE;
  STDMETHOD(ReceiverPutFlush)(BSTR _bsChannelID) PURE;
  // With _bRemove set, the end of the stream and the removal of the channel are one step, and the
  // id should not be used afterwards. With 0 the channel stays and ReceiverChannelRemove is still
  // to be called.
  STDMETHOD(ReceiverPutEOS)(BSTR _bsChannelID, LONG _bRemove) PURE;
};
CORVANE_INTERFACE_ID(IVxReceiver, "4F366140-473F-4AD5-A5C2-428FE0C8E03E");

// Directory of the senders registered in the running object table.
struct IVxSenders : IUnknown {
  STDMETHOD(SendersGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(SendersGetByIndex)(LONG _nIndex, BSTR* _pbsName, VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) PURE;
  // The running object table is shared between processes, so a sender listed a moment ago can be
  // gone when it is asked for here. Treat failure as a normal result, and query the returned
  // IUnknown for the interface needed.
  STDMETHOD(SendersGet)(BSTR _bsName, IUnknown** _ppSender) PURE;
};
CORVANE_INTERFACE_ID(IVxSenders, "4F366155-473F-4AD5-A5C2-428FE0C8E03E");

// Preview window of an object.
struct IVxPreview : IUnknown {
  STDMETHOD(PreviewEnable)(BSTR _bsChannelID, LONG _bAudio, LONG _bVideo) PURE;
  // The window handle travels as a 64-bit integer and is cast back on the other side.
  // PreviewWindowSetVB6 takes it as a LONG, which is enough because Windows keeps only 32
  // significant bits in a window handle, even in 64-bit processes.
  STDMETHOD(PreviewWindowSet)(BSTR _bsChannelID, LONGLONG _llParentWnd) PURE;
  STDMETHOD(PreviewFullScreen)(BSTR _bsChannelID, LONG _bFullScreen, LONG _nDisplay) PURE;
  STDMETHOD(PreviewIsFullScreen)(BSTR _bsChannelID, LONG* _pbFullScreen, LONG* _pnDisplay) PURE;
  STDMETHOD(PreviewAudioVolumeSet)(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE _dblAttenuationDb) PURE;
  STDMETHOD(PreviewAudioVolumeGet)(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE* _pdblAttenuationDb) PURE;
  STDMETHOD(PreviewSetCursor)(BSTR _bsChannelID, eVxCursorType _eCursor) PURE;
  STDMETHOD(PreviewIsEnabled)(BSTR _bsChannelID, LONG* _pbAudio, LONG* _pbVideo) PURE;
  STDMETHOD(PreviewWindowSetVB6)(BSTR _bsChannelID, LONG _nParentWnd) PURE;
};
CORVANE_INTERFACE_ID(IVxPreview, "4F366160-473F-4AD5-A5C2-428FE0C8E03E");

// Playback control of a file, a playlist, an item, a mixer or composer; seconds from file start.
// Timecodes travel by value, as the deck control passes them.
struct IVxFile : IUnknown {
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) PURE;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) PURE;
  // In and out are seconds from the start of the file, not from the current in point. With in 5
  // and out 20 the range is 15 seconds long, yet its first frame is still at position 5.
  STDMETHOD(FileInOutSet)(DOUBLE _dblIn, DOUBLE _dblOut) PURE;
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) PURE;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) PURE;
  STDMETHOD(FilePosGet)(DOUBLE* _pdblPos) PURE;
  STDMETHOD(FilePlayStart)() PURE;
  STDMETHOD(FilePlayPause)(DOUBLE _dblSeconds) PURE;
  STDMETHOD(FilePlayStop)(DOUBLE _dblSeconds) PURE;
  STDMETHOD(FileStateGet)(eVxState* _peState, DOUBLE* _pdblTime) PURE;
  STDMETHOD(FileRateSet)(DOUBLE _dblRate) PURE;
  STDMETHOD(FileRateGet)(DOUBLE* _pdblRate) PURE;
  STDMETHOD(FileFrameGet)(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) PURE;
  // VX_TIMECODE goes by value, so its size and layout are part of the call itself. A change to
  // that structure breaks this interface and IVxDeckControl for modules built earlier, although no
  // method here has changed.
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE _tcIn, VX_TIMECODE _tcOut) PURE;
  // _pbOutSpecified must be read together with _ptcOut: it says whether an out point was given at
  // all, which the timecode alone does not show.
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE* _ptcIn, VX_TIMECODE* _ptcOut, LONG* _pbOutSpecified) PURE;
  STDMETHOD(FilePosSetTC)(VX_TIMECODE _tcPos) PURE;
  STDMETHOD(FilePosGetTC)(VX_TIMECODE* _ptcPos) PURE;
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE _tcPos, IVxFrame** _ppFrame) PURE;
};
CORVANE_INTERFACE_ID(IVxFile, "4F366170-473F-4AD5-A5C2-428FE0C8E03E");

// Playlist item: an inner media object or a command.
struct IVxItem : IVxFile {
  // Ask for the type before using the rest, since an item holds either a media object, reached
  // through ItemInnerGet, or a command, reached through ItemCommandGet. The methods here follow
  // the 18 of IVxFile and start in slot 21, so a method added to IVxFile moves them all.
  STDMETHOD(ItemTypeGet)(eVxItemType* _peType) PURE;
  STDMETHOD(ItemStartTimeSet)(VX_DATETIME* _pStart, eVxStartType _eStartType) PURE;
  STDMETHOD(ItemTimesGet)(VX_DATETIME* _pStart, VX_DATETIME* _pStop, eVxStartType* _peStartType) PURE;
  STDMETHOD(ItemPlayTimeGet)(DOUBLE* _pdblPlayTime) PURE;
  STDMETHOD(ItemCommandSet)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget) PURE;
  STDMETHOD(ItemCommandGet)(BSTR* _pbsCommand, BSTR* _pbsParam, IUnknown** _ppTarget) PURE;
  STDMETHOD(ItemInnerGet)(IUnknown** _ppInner) PURE;
  STDMETHOD(ItemCommandExecute)(IUnknown* _pSourceObject) PURE;
  STDMETHOD(ItemPosGet)(DOUBLE* _pdblPos, LONG* _pnIndex) PURE;
};
CORVANE_INTERFACE_ID(IVxItem, "4F366172-473F-4AD5-A5C2-428FE0C8E03E");

// Ordered list of items, each one a media object or a command, with an optional background beside
// the list. Positions come in two forms: an index with a time inside that item, used by
// PlaylistPosSet, and a time along the whole list. PlaylistPosGet reports both forms and
// PlaylistGetByOffset turns the second into the first. Indexes name places and not items, so
// adding, removing or reordering can make a stored index point to another item; keep the IVxItem
// pointer to follow one entry.
struct IVxPlaylist : IUnknown {
  STDMETHOD(PlaylistGetCount)(LONG* _pnCount, DOUBLE* _pdblDuration) PURE;
  STDMETHOD(PlaylistGetByIndex)(LONG _nIndex, DOUBLE* _pdblFileOffset, BSTR* _pbsPath, IVxItem** _ppItem) PURE;
  STDMETHOD(PlaylistAdd)(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam, LONG* _pnIndex, IVxItem** _ppItem) PURE;
  STDMETHOD(PlaylistCommandAdd)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget, LONG* _pnIndex,
                                IVxItem** _ppItem) PURE;
  STDMETHOD(PlaylistRemove)(IVxItem* _pItem) PURE;
  // _nExtraRemove counts entries beyond the one at _nIndex, so 0 removes a single item and 2
  // removes three. BreaksRemoveByIndex and SchedulerRemoveByIndex count the same way.
  STDMETHOD(PlaylistRemoveByIndex)(LONG _nIndex, LONG _nExtraRemove) PURE;
  // _nIndexAdd is an offset and not a target place: index 5 with -2 moves the item to 3.
  STDMETHOD(PlaylistReorder)(LONG _nIndex, LONG _nIndexAdd) PURE;
  STDMETHOD(PlaylistPosSet)(LONG _nIndex, DOUBLE _dblTime, DOUBLE _dblPreroll) PURE;
  STDMETHOD(PlaylistPosGet)(LONG* _pnIndex, LONG* _pnNextIndex, DOUBLE* _pdblFileTime, DOUBLE* _pdblListTime) PURE;
  STDMETHOD(PlaylistBackgroundSet)(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem) PURE;
  STDMETHOD(PlaylistBackgroundGet)(BSTR* _pbsPath, IVxItem** _ppItem) PURE;
  // Converts a time along the list into an item and a time inside it. With two items of 10 and 20
  // seconds played one after the other, offset 12 falls in the second item at file time 2.
  STDMETHOD(PlaylistGetByOffset)(DOUBLE _dblOffset, LONG* _pnIndex, DOUBLE* _pdblFileTime, BSTR* _pbsPath,
                                 IVxItem** _ppItem) PURE;
};
CORVANE_INTERFACE_ID(IVxPlaylist, "4F366175-473F-4AD5-A5C2-428FE0C8E03E");

// Breaks of an item; times in seconds, negative = from the end.
struct IVxBreaks : IUnknown {
  STDMETHOD(BreaksGetCount)(LONG* _pnCount, DOUBLE* _pdblDuration) PURE;
  STDMETHOD(BreaksGetByIndex)(LONG _nIndex, DOUBLE* _pdblTime, BSTR* _pbsPath, IVxItem** _ppItem) PURE;
  // A negative time counts back from the end, so -10 in an item of 60 seconds puts the break at 50
  // seconds. The sign keeps the break at the same distance from the end when the length changes.
  STDMETHOD(BreaksAdd)(DOUBLE _dblTime, IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam, IVxItem** _ppItem) PURE;
  STDMETHOD(BreaksCommandAdd)(DOUBLE _dblTime, BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget,
                              IVxItem** _ppItem) PURE;
  STDMETHOD(BreaksRemove)(IVxItem* _pItem) PURE;
  STDMETHOD(BreaksRemoveByIndex)(LONG _nIndex, LONG _nExtraRemove) PURE;
  STDMETHOD(BreaksTimeSet)(LONG _nIndex, DOUBLE _dblTime) PURE;
  // Internal slots of the break list.
  STDMETHOD(Breaks_PosGet)(DOUBLE* _pdblPos, DOUBLE* _pdblBreakTime, LONG* _pnIndex, IVxItem** _ppBreak) PURE;
  // Holds its place in the table. The methods before it fill slots 3 to 10, this is slot 11 and
  // Breaks_Update is slot 12; without this line Breaks_Update would move to 11 and earlier callers
  // would reach the wrong method.
  STDMETHOD(Breaks_Reserved)() PURE;  // E_NOTIMPL
  STDMETHOD(Breaks_Update)(IUnknown* _pFromBreak) PURE;
};
CORVANE_INTERFACE_ID(IVxBreaks, "4F366177-473F-4AD5-A5C2-428FE0C8E03E");

// Scheduled tasks of a playlist or writer.
struct IVxScheduler : IUnknown {
  STDMETHOD(SchedulerGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(SchedulerGetByIndex)(LONG _nIndex, VX_DATETIME* _pTime, BSTR* _pbsCommand, IVxItem** _ppTask) PURE;
  STDMETHOD(SchedulerGetByTime)(VX_DATETIME* _pCheckTime, VX_DATETIME* _pTaskTime, BSTR* _pbsCommand,
                                IVxItem** _ppTask) PURE;
  // _nIndex counts among the coming tasks while _bAllTasks widens or narrows that set, so the same
  // index can name different tasks when the flag differs.
  STDMETHOD(SchedulerGetNext)(LONG _bAllTasks, LONG _nIndex, VX_DATETIME* _pTaskTime, BSTR* _pbsCommand,
                              IVxItem** _ppTask) PURE;
  // Scheduled work comes back as an IVxItem, like a playlist entry. This method schedules a
  // command and SchedulerAdd a media object, and either result can be given to SchedulerRemove or
  // SchedulerStatGet.
  STDMETHOD(SchedulerCommandAdd)(VX_DATETIME* _pTime, BSTR _bsCommand, BSTR _bsParam,
                                 IUnknown* _pSourceOrTargetObject, IVxItem** _ppTask) PURE;
  STDMETHOD(SchedulerAdd)(VX_DATETIME* _pTime, IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam,
                          IVxItem** _ppTask) PURE;
  STDMETHOD(SchedulerRemove)(IVxItem* _pTask) PURE;
  STDMETHOD(SchedulerRemoveByIndex)(LONG _nIndex, LONG _nExtraRemove) PURE;
  STDMETHOD(SchedulerStatGet)(IVxItem* _pTask, VX_DATETIME* _pTimeExecute, LONG* _pnExecutionCount) PURE;
};
CORVANE_INTERFACE_ID(IVxScheduler, "4F366178-473F-4AD5-A5C2-428FE0C8E03E");

// Device choice of renderer and live objects by type text ("renderer", "video", "audio", ...).
struct IVxDevice : IUnknown {
  // _bTypes switches between listing device types and listing the devices of one type, which is
  // why DeviceGetByIndex returns a "name or type". Pass the same flag and type text to both
  // methods, or the count will belong to another list.
  STDMETHOD(DeviceGetCount)(LONG _bTypes, BSTR _bsType, LONG* _pnCount) PURE;
  STDMETHOD(DeviceGetByIndex)(LONG _bTypes, BSTR _bsType, LONG _nIndex, BSTR* _pbsNameOrType,
                              BSTR* _pbsDescription) PURE;
  STDMETHOD(DeviceSet)(BSTR _bsType, BSTR _bsName, BSTR _bsParam) PURE;
  STDMETHOD(DeviceGet)(BSTR _bsType, BSTR* _pbsName, BSTR* _pbsParam, LONG* _pnIndex) PURE;
  STDMETHOD(DeviceShowProps)(BSTR _bsType, BSTR _bsPropsType, LONGLONG _llParentWnd) PURE;
};
CORVANE_INTERFACE_ID(IVxDevice, "4F366180-473F-4AD5-A5C2-428FE0C8E03E");

// Plug-in chain of a media object; frames pass the newest plug-in first.
struct IVxPlugins : IUnknown {
  STDMETHOD(PluginsGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(PluginsGetByIndex)(LONG _nIndex, IUnknown** _ppPlugin, LONGLONG* _pllUserData) PURE;
  // With A added first, then B, then C, a frame meets C, then B, then A. For plug-ins that draw in
  // place, A therefore paints over what B and C have drawn. PluginsReorder changes this order by
  // an offset.
  STDMETHOD(PluginsAdd)(IUnknown* _pPlugin, LONGLONG _llUserData) PURE;
  STDMETHOD(PluginsRemove)(IUnknown* _pPlugin) PURE;
  STDMETHOD(PluginsAddVB6)(IUnknown* _pPlugin, LONG _nUserData) PURE;
  // The user data comes back as a LONG, so a value registered through PluginsAdd fits only within
  // 32 bits: 0x100000005 needs 33 and cannot be returned whole. Use PluginsGetByIndex wherever
  // full 64-bit values or pointers are stored.
  STDMETHOD(PluginsGetByIndexVB6)(LONG _nIndex, IUnknown** _ppPlugin, LONG* _pnUserData) PURE;
  STDMETHOD(PluginsReorder)(IUnknown* _pPlugin, LONG _nOrderChange) PURE;
};
CORVANE_INTERFACE_ID(IVxPlugins, "4F366190-473F-4AD5-A5C2-428FE0C8E03E");

// A plug-in's own callback. A plug-in draws in place (no result frame) or returns a new frame.
// Media objects answer the same identifier with their plug-in list (IVxPlugins_I).
struct IVxPlugin : IUnknown {
  // The plug-in should set *_ppFrameResult in both cases, to null when it drew in place and to an
  // owned reference when it returns another frame, because a COM caller releases what it gets. The
  // frame passed in is only lent for the call.
  STDMETHOD(OnMediaReceive)(LONGLONG _llUserData, IUnknown* _pSender, IUnknown* _pFrame, IUnknown** _ppFrameResult) PURE;
  STDMETHOD(OnMediaEnd)(LONGLONG _llUserData, IUnknown* _pSender, ULONG _nFlags) PURE;
  STDMETHOD(OnMediaFlush)(LONGLONG _llUserData, IUnknown* _pSender, ULONG _nFlags) PURE;
};
// Since media objects answer this identifier too, a successful QueryInterface alone does not prove
// that these three methods stand behind the pointer. The caller must already know whether it holds
// a plug-in or a media object.
CORVANE_INTERFACE_ID(IVxPlugin, "5F366195-473F-4AD5-A5C2-428FE0C8E03E");

// Connection-point interfaces: dispinterfaces called through IDispatch::Invoke with these DISPIDs.
// Containers list them as IVxEvents, IVxEventsEvent, IVxEventsFrame.
struct IVxEvents : IDispatch {
  // OnEvent(BSTR bsChannelID, BSTR bsEventName, BSTR bsEventParam, IUnknown* pEventObject)
  static constexpr DISPID DISPID_OnEvent = 1;
  // OnFrame(BSTR bsChannelID, IUnknown* frame)
  static constexpr DISPID DISPID_OnFrame = 2;
};
CORVANE_INTERFACE_ID(IVxEvents, "4F365161-473F-4AD5-A5C2-428FE0C8E03E");

// Carries events alone, under DISPID 1. Automation passes arguments in reverse, so in Invoke the
// channel id is rgvarg[3] and the event object rgvarg[0].
struct IVxEventsEvent : IDispatch {
  // OnEventSafe(BSTR bsChannelID, BSTR bsEventName, BSTR bsEventParam, IUnknown* pEventObject)
  static constexpr DISPID DISPID_OnEventSafe = 1;
};
CORVANE_INTERFACE_ID(IVxEventsEvent, "4F365171-473F-4AD5-A5C2-428FE0C8E03E");

// Carries frames alone, and here DISPID 1 means a frame, while in IVxEvents it means an event and
// frames have 2. A sink that serves several of these interfaces from one Invoke must know which
// one the call came through. The channel id is rgvarg[1] and the frame rgvarg[0].
struct IVxEventsFrame : IDispatch {
  // OnFrameSafe(BSTR bsChannelID, IUnknown* frame)
  static constexpr DISPID DISPID_OnFrameSafe = 1;
};
CORVANE_INTERFACE_ID(IVxEventsFrame, "4F365172-473F-4AD5-A5C2-428FE0C8E03E");

// Public pull interface: a default reader, or named readers by id (0 = new).
struct IVxSource : IUnknown {
  // _nFlags: eFrameGetFlags, with the buffers count in bits 8-15.
  STDMETHOD(SourceFrameGet)(LONGLONG _rtMaxWait, IVxFrame** _ppFrame, LONG _nFlags) PURE;
  // The reader id goes in and out: start with 0 to get a new reader, then pass the same variable
  // again to go on with it. Resetting it to 0 on each call would open a new reader every time. The
  // flags are the plain enumeration here, while SourceFrameGet packs the buffer count into its
  // LONG as well; 4 buffers add 4 << 8, that is 0x400, and eight bits hold at most 255.
  STDMETHOD(SourceFrameGetEx)(LONGLONG* _pllReaderID, LONGLONG _rtMaxWait, IVxFrame** _ppFrame,
                              eFrameGetFlags _eFlags) PURE;
};
CORVANE_INTERFACE_ID(IVxSource, "CD799F70-3FD4-4237-92D4-D187B588D999");

// Inputs of mixer and composer; default stream ids "stream-%03d".
struct IVxStreams : IUnknown {
  STDMETHOD(StreamsGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(StreamsGetByIndex)(LONG _nIndex, BSTR* _pbsStreamID, IVxItem** _ppItem) PURE;
  STDMETHOD(StreamsGet)(BSTR _bsStreamID, LONG* _pnIndex, IVxItem** _ppItem) PURE;
  // Default ids are padded to three digits, which is a minimum and not a limit: 7 gives
  // "stream-007" and 1000 gives "stream-1000". Sorting ids as text therefore matches their numbers
  // only up to 999.
  STDMETHOD(StreamsAdd)(BSTR _bsStreamID, IUnknown* _pObjectOrRef, BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem,
                        DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(StreamsRemove)(IVxItem* _pItem, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(StreamsRemoveByIndex)(LONG _nIndex, LONG _nExtraCount, DOUBLE _dblTimeForChange) PURE;
  // Moves a stream by an offset from its present place, and it names the stream by item and not by
  // index, so earlier changes to the list cannot make it move the wrong one.
  STDMETHOD(StreamsReorder)(IVxItem* _pItem, LONG _nIndexOffset, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(StreamsBackgroundSet)(IUnknown* _pObjectOrRef, BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem,
                                  DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(StreamsBackgroundGet)(BSTR* _pbsPath, IVxItem** _ppItem) PURE;
};
CORVANE_INTERFACE_ID(IVxStreams, "69429619-9BC2-45D9-AFE9-F42F18C38CBF");

// Scene collection of mixer and composer.
struct IVxScenes : IUnknown {
  STDMETHOD(ScenesGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(ScenesGetByIndex)(LONG _nIndex, BSTR* _pbsSceneID, IVxElements** _ppScene) PURE;
  STDMETHOD(ScenesGet)(BSTR _bsSceneID, IVxElements** _ppScene) PURE;
  // Accepts a scene description or the path of one, and returns the id under which ScenesGet,
  // ScenesRemove and ScenesActiveSet find the scene. Adding and activating are separate calls.
  STDMETHOD(ScenesAdd)(BSTR _bsXMLDescOrPathName, BSTR* _pbsSceneID, IVxElements** _ppScene) PURE;
  STDMETHOD(ScenesRemove)(BSTR _bsSceneID) PURE;
  STDMETHOD(ScenesActiveGet)(BSTR* _pbsSceneID, LONG* _pnIndex, IVxElements** _ppScene) PURE;
  STDMETHOD(ScenesActiveSet)(BSTR _bsSceneID, BSTR _bsParameters) PURE;
  // Finds the element at a point, for example to turn a mouse click into a selection.
  // _bHiddenReturn decides whether hidden elements count, so a click handler and an editor may
  // need different values.
  STDMETHOD(ScenesElementGetByPos)(DOUBLE _dblPosX, DOUBLE _dblPosY, LONG _bHiddenReturn, IVxElement** _ppElement) PURE;
};
CORVANE_INTERFACE_ID(IVxScenes, "082DA302-EEC4-4EF1-841E-3A280E7D0383");

// Children of a scene element.
struct IVxElements : IUnknown {
  STDMETHOD(ElementsGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(ElementsGetByIndex)(LONG _nIndex, IVxElement** _ppChildElement) PURE;
  STDMETHOD(ElementsGetByID)(BSTR _bsElementID, IVxElement** _ppChildElement) PURE;
  STDMETHOD(ElementsAdd)(BSTR _bsNewElementID, BSTR _bsElementType, BSTR _bsElementProps,
                         IVxElement** _ppChildElement, DOUBLE _dblTimeForChange) PURE;
  // Last slot of the table, kept although it answers E_NOTIMPL. Use ElementsAdd to create
  // children.
  STDMETHOD(ElementsMediaAdd)() PURE;  // E_NOTIMPL
};
CORVANE_INTERFACE_ID(IVxElements, "082DA298-EEC4-4EF1-841E-3A280E7D0383");

// One scene element.
struct IVxElement : IVxAttributes {
  STDMETHOD(ElementParentGet)(IVxElement** _ppParent) PURE;
  // Moves the element below another parent. The position in the tree is what ElementAbsolutePosGet
  // sees through, as it reports the place in absolute terms and not relative to the parent.
  STDMETHOD(ElementParentSet)(IVxElement* _pParent) PURE;
  // The Element setters repeat the inherited Attributes setters with a time for the change. Use
  // these for a gradual transition; the inherited AttributesBoolSet and its siblings have no
  // argument to ask for one.
  STDMETHOD(ElementBoolSet)(BSTR _bsAttributeName, LONG _bValue, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(ElementDoubleSet)(BSTR _bsAttributeName, DOUBLE _dblValue, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(ElementStringSet)(BSTR _bsAttributeName, BSTR _bsValue, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(ElementMultipleSet)(BSTR _bsAttributesList, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(ElementSet)(BSTR _bsElementType, BSTR _bsXMLDescription, DOUBLE _dblTimeForChange) PURE;
  // Answers E_NOTIMPL but keeps slot 31. Without it the eight methods that follow would each move
  // up by one, and callers built earlier would reach the wrong ones.
  STDMETHOD(ElementMediaSet)() PURE;  // E_NOTIMPL
  STDMETHOD(ElementTypeGet)(BSTR* _pbsElementType) PURE;
  STDMETHOD(ElementGet)(BSTR* _pbsElementType, BSTR* _pbsXMLDescription) PURE;
  STDMETHOD(ElementReorder)(LONG _nAddIndex) PURE;
  STDMETHOD(ElementInvoke)(BSTR _bsCommand, BSTR _bsParam, DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(ElementDetach)(DOUBLE _dblTimeForChange) PURE;
  STDMETHOD(ElementAbsolutePosGet)(DOUBLE* _pdblXPos, DOUBLE* _pdblYPos, DOUBLE* _pdblWidth, DOUBLE* _pdblHeight) PURE;
  STDMETHOD(ElementAbsolutePosSet)(DOUBLE _dblXPos, DOUBLE _dblYPos, DOUBLE _dblWidth, DOUBLE _dblHeight) PURE;
  STDMETHOD(ElementInfoGet)(BSTR _bsInfoType, BSTR* _pbsDecription) PURE;
};
CORVANE_INTERFACE_ID(IVxElement, "082DA299-EEC4-4EF1-841E-3A280E7D0383");

// Writer destination (path or URL).
struct IVxWriter : IUnknown {
  STDMETHOD(WriterNameSet)(BSTR _bsName, BSTR _bsProps) PURE;
  STDMETHOD(WriterNameGet)(BSTR* _pbsName) PURE;
  STDMETHOD(WriterSkip)(DOUBLE _dblSkipTime) PURE;
};
CORVANE_INTERFACE_ID(IVxWriter, "082DA400-EEC4-4EF1-841E-3A280E7D0383");

// Format and codec choice of the writer from predefined lists; types "format", "format::video",
// "format::audio".
struct IVzAdivod : IVxAttributes {
  STDMETHOD(ConfigTypesGetCount)(LONG* _pnCount) PURE;
  STDMETHOD(ConfigTypesGetByIndex)(LONG _nIndex, BSTR* _pbsSubType) PURE;
  STDMETHOD(ConfigGetCount)(BSTR _bsType, LONG* _pnCount) PURE;
  STDMETHOD(ConfigGetByIndex)(BSTR _bsType, LONG _nIndex, BSTR* _pbsName) PURE;
  // Choosing an entry also returns its attributes, so settings of the chosen format or codec are
  // made on that object. After another choice for the same type, fetch the attributes again with
  // ConfigGet.
  STDMETHOD(ConfigSet)(BSTR _bsType, BSTR _bsName, IVxAttributes** _ppConfigProps) PURE;
  STDMETHOD(ConfigGet)(BSTR _bsType, BSTR* _pbsName, IVxAttributes** _ppConfigProps) PURE;
  STDMETHOD(ConfigShowProps)(BSTR _bsType, BSTR _bsPropsType, LONGLONG _lWndHandle) PURE;
  STDMETHOD(ConfigSetAll)(BSTR _bsAttributesLineOrXML) PURE;
  // _bAttributesLine selects the text form, a line of attributes or XML. ConfigSetAll takes
  // either, so the result can be stored and set again later.
  STDMETHOD(ConfigGetAll)(LONG _bAttributesLine, BSTR* _pbsAttributesLineOrXML) PURE;
};
CORVANE_INTERFACE_ID(IVzAdivod, "082DA430-EEC4-4EF1-841E-3A280E7D0383");

// Tape deck on an output card; "error" outputs are the deck control's result codes.
struct IVxDeckControl : IUnknown {
  // Deck commands report in two ways: the HRESULT of the call and, through _peError, the code of
  // the deck control. Check both, since they come from different layers.
  STDMETHOD(DeckOpen)(LONG _bDropFrame, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckClose)(LONG _bStandby) PURE;
  STDMETHOD(DeckGetCurrentState)(eVxBMDDeckControlMode* _peMode, eVxBMDDeckControlVTRControlState* _peVTRState,
                                 LONG* _pnFlags) PURE;
  STDMETHOD(DeckSetStandby)(LONG _bStandby) PURE;
  // Both buffers are addresses carried as 64-bit integers; DeckSendCommand_I takes the same data
  // as typed pointers. On the output side, _nOutBufferSize tells how much room there is and
  // _pnOutSize returns how much was used, so the caller must allocate the buffer first.
  STDMETHOD(DeckSendCommand)(LONG _nInSize, LONGLONG _llInBuffer, LONG* _pnOutSize, LONGLONG _llOutBuffer,
                             LONG _nOutBufferSize, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckSendCommand_I)(LONG _nInSize, BYTE* _pInBuffer, LONG* _pnOutSize, BYTE* _pOutBuffer,
                               LONG _nOutBufferSize, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckPlay)(eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckStop)(eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckTogglePlayStop)(eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckEject)(eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckGoToTimecode)(VX_TIMECODE _tc, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckFastForward)(LONG _bViewTape, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckRewind)(LONG _bViewTape, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckStepForward)(eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckStepBack)(eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckJog)(DOUBLE _dblRate, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckShuttle)(DOUBLE _dblRate, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckGetTimecodeString)(BSTR* _pbsTimecode, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckGetTimecode)(VX_TIMECODE* _ptc, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckSetPreroll)(LONG _nSeconds) PURE;
  STDMETHOD(DeckGetPreroll)(LONG* _pnSeconds) PURE;
  STDMETHOD(DeckSetCaptureOffset)(LONG _nFields) PURE;
  STDMETHOD(DeckGetCaptureOffset)(LONG* _pnFields) PURE;
  STDMETHOD(DeckSetExportOffset)(LONG _nFields) PURE;
  STDMETHOD(DeckGetExportOffset)(LONG* _pnFields) PURE;
  STDMETHOD(DeckGetManualExportOffset)(LONG* _pnFields) PURE;
  // Takes its timecodes as LONG values, unlike DeckGoToTimecode, which takes a VX_TIMECODE. The
  // two forms are not interchangeable, and DeckStartCapture uses the LONG form too.
  STDMETHOD(DeckStartExport)(LONG _nInTC, LONG _nOutTC, LONG _nExportModeOps, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckStartCapture)(LONG _bUseVITC, LONG _nInTC, LONG _nOutTC, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckGetDeviceID)(LONG* _pnID, eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckAbort)() PURE;
  STDMETHOD(DeckCrashRecordStart)(eVxBMDDeckControlError* _peError) PURE;
  STDMETHOD(DeckCrashRecordStop)(eVxBMDDeckControlError* _peError) PURE;
};
CORVANE_INTERFACE_ID(IVxDeckControl, "7F366131-473F-4AD5-A5C2-428FE0C8E03E");

// Public frame interface of the frame factory's frames; its identifier is the one the frame
// factory (Corvane.Runtime) answers.
struct IVxFrame : IUnknown {
  // Position of the following methods not fixed yet; the object that implements them fixes it in place.
  STDMETHOD(FrameAVPropsGet)(VX_AV_PROPS* _pAVProps) PURE;
  STDMETHOD(FrameAVPropsSet)(VX_AV_PROPS* _pAVProps) PURE;
  STDMETHOD(FrameTimeGet)(VX_TIME* _pTime) PURE;
  STDMETHOD(FrameTimeSet)(VX_TIME* _pTime) PURE;
  // Hands back another frame, which the caller must release, as does FrameCut. FrameOverlay has no
  // such output: its result can only be in the frame it is called on, so clone first when the
  // original picture is still needed.
  STDMETHOD(FrameClone)(IVxFrame** _ppClone, eVxFrameClone _eClone, eQvCC _fccType) PURE;
  STDMETHOD(FrameCut)(LONG _nField, QV_RECT* _pRect, IVxFrame** _ppFrame) PURE;
  // Returns the size and the address of the picture data, the address as a 64-bit integer. It
  // carries no reference, so hold the frame itself while reading through it.
  STDMETHOD(FrameVideoGetBytes)(LONG* _pcbVideo, LONGLONG* _plpVideo) PURE;
  STDMETHOD(FrameOverlay)(IVxFrame* _pOverlay, IVxFrame* _pMask, LONG _nPosX, LONG _nPosY, DOUBLE _dblAlpha,
                          BSTR _bsProps) PURE;
  STDMETHOD(FrameVideoSaveToFile)(BSTR _bsPath) PURE;
};
CORVANE_INTERFACE_ID(IVxFrame, "BBD08B9A-D4CB-4155-BEAE-C6B987045AD2");

// Caption display plug-in of another maker; no method of it is called.
struct IVxCCDisplay : IUnknown {};
// The interface adds nothing to IUnknown and serves to name the type and its identifier, so a
// pointer to it can be queried, held and released, but not used for more.
CORVANE_INTERFACE_ID(IVxCCDisplay, "7713D728-4BA5-44D4-8A58-C6CD66C8AB86");

// ---------------------------------------------------------------------------------------------
// Classes of the library and of the modules that publish them.

CORVANE_CLASS_ID(VxNode, "4F365099-473F-4AD5-A5C2-428FE0C8E03E");     // property node, not creatable
CORVANE_CLASS_ID(VxElement, "34CE4E74-20ED-4811-A3A2-80738A171F20");  // scene element, not creatable
// Without a registration CoCreateInstance cannot find this class by its id. Items come from the
// list calls instead, such as PlaylistAdd, StreamsAdd or SchedulerAdd.
CORVANE_CLASS_ID(VxItem, "34CE4E46-20ED-4811-A3A2-80738A171F20");     // playlist item, not registered

CORVANE_CLASS_ID(VxFile, "34CE4E44-20ED-4811-A3A2-80738A171F20");
CORVANE_CLASS_ID(VxPlaylist, "34CE4E54-20ED-4811-A3A2-80738A171F20");
CORVANE_CLASS_ID(VxMixer, "34CE4E64-20ED-4811-A3A2-80738A171F20");
// Differs from VxMixer in a single digit of the second group, 30ED against 20ED. Compare the whole
// identifier when copying or searching, because the first group is the same.
CORVANE_CLASS_ID(VxComposer, "34CE4E64-30ED-4811-A3A2-80738A171F20");
CORVANE_CLASS_ID(VxRenderer, "1417F704-2CFA-44E5-8517-20BF16016761");
CORVANE_CLASS_ID(VxLive, "84494D2B-A9ED-482C-A147-03F6675342C3");
CORVANE_CLASS_ID(VxWriter, "C691860F-9C67-4D10-A275-2061E94F3B39");
CORVANE_CLASS_ID(VxSink, "21AFEE0C-F30E-4D29-B496-1DA4DA212A84");  // DirectShow sink filter of the core
// Classes of other makers that the engine creates.
CORVANE_CLASS_ID(VxPreview, "4985960C-08F5-4C7A-B439-3255A8A8E9E4");
CORVANE_CLASS_ID(VxCCDisplay, "4102E84B-B00A-4351-B4A2-FED0C3FFDC86");

CORVANE_CLASS_ID(CoZrCharGen, "0F56D2E7-033C-4A05-BCDA-DF58C9BBF06F");
CORVANE_CLASS_ID(ZrCharGenPage, "06D779D1-967F-4744-B62F-463F1B89AADE");
CORVANE_CLASS_ID(QvOverlayHTML, "F587E2D0-20B1-4C47-9586-1202D2447B04");
CORVANE_CLASS_ID(VxAudioFFM, "92864720-72D1-4BF8-B860-D9600BD8A104");   // "afilter" plug-in of the filter module
CORVANE_CLASS_ID(VxFilterFFM, "B69932C1-DE12-4C17-A205-7CF52B719636");  // "vfilter" plug-in of the filter module
CORVANE_CLASS_ID(CoCEFObject, "877DD976-9AB6-4366-A3DA-89A76FD8B547");
CORVANE_CLASS_ID(ReceiverCEF, "70E3F3BF-00E1-4DC2-BE5D-8FF15C877C9C");  // HTML receiver device
CORVANE_CLASS_ID(QvNvMediaConverter, "97D818ED-FC04-4DE5-8D83-4ACBB703CBDA");

// Device modules: capture and render classes, and the type libraries the modules carry.
CORVANE_GUID(LIBID_QvDeviceDTLib, "60600373-B45E-4BB8-B2C3-875E9AC0899A");
// The LIBID constants name type libraries and not classes: they go to calls such as
// LoadRegTypeLib, never to CoCreateInstance.
CORVANE_GUID(LIBID_QvDeviceBFLib, "1D14BC37-E034-4DEB-82F1-6B2FB4D682F5");
CORVANE_GUID(LIBID_QvDevice_DC2Lib, "131F602D-C99D-4B80-B6CB-D6B1465C9FE9");
// Capture and render are separate classes, so a client that needs both directions creates two
// objects, each by its own id.
CORVANE_CLASS_ID(QvCaptureDT, "4EF4FB7B-D93F-44B7-B6A8-5869CCEC8F37");
CORVANE_CLASS_ID(QvRenderDT, "A0A21412-A5F3-471B-87D8-A7AE4F5B4367");
CORVANE_CLASS_ID(QvCaptureDC, "E674F74E-5F25-4DA0-8F72-EB62C1B39B2E");
CORVANE_CLASS_ID(QvRendererDC, "3376E267-34DF-4825-8207-3D30E99FF6CA");
CORVANE_CLASS_ID(QvCaptureBF, "FDB76080-E089-41D5-9C04-545B9E07992F");
CORVANE_CLASS_ID(QvRenderBF, "C5997D38-884C-49D5-A430-699B573836C4");
CORVANE_CLASS_ID(QvCaptureMW, "3DE42C28-40E8-45BF-8949-22CF44523C02");
CORVANE_CLASS_ID(QvCaptureYN, "4D36E96C-E325-11CE-BFC1-08002BE10318");  // as the Yuan module registers it
CORVANE_CLASS_ID(QvRenderYN, "440C2BD3-5992-4BC5-91C1-53227C2878CC");
