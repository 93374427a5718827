// A playlist item: what a playlist holds for each entry, its background, each break and each
// scheduled task. It wraps at most one inner media object (a file object, a live source, a nested
// playlist or an object the caller hands in) and adds what belongs to the entry: its own property
// tree (in and out points, pauses, transitions), its plug-ins, its start time and its place on the
// owner's time line. An item without inner object is a command item: a command, its parameters and
// a target object.
//
// The item answers most interfaces of its inner object and passes the calls on (CoVxItemForward);
// its own interface IVxItem and the container link are in CoVxItemCommand, its times in
// CoVxItemTiming and CoVxItemLive, the questions containers ask in CoVxItemQueries.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <type_traits>

#include "Base/VxAutoObj.h"
#include "Classes/VxBreaksImpl.h"
#include "Classes/VxDeckControlRedir.h"
#include "Classes/VxPersist.h"
#include "Classes/VxPlugins.h"
#include "Classes/VxTransImpl.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLProps.h"
#include "CoVxFile.h"
#include "VxOwnerLink.h"
#include "atlcom.h"
#include "com/connect.h"
#include "win/sync.h"

// A counted reference behind a slim reader/writer lock: stored by exchange under the exclusive
// lock (the old reference released after it), copied under the shared lock.
template <class I>
class CVxLockedRef {
 public:
  CVxLockedRef() = default;
  CVxLockedRef(const CVxLockedRef&) = delete;
  CVxLockedRef& operator=(const CVxLockedRef&) = delete;
  CComPtr<I> Get() {
    AcquireSRWLockShared(&m_lock);
    CComPtr<I> copy = m_p;
    ReleaseSRWLockShared(&m_lock);
    return copy;
  }
  void Set(I* value) {
    CComPtr<I> old;
    AcquireSRWLockExclusive(&m_lock);
    old.Attach(m_p.Detach());
    m_p = value;
    ReleaseSRWLockExclusive(&m_lock);
  }
  I* Raw() const { return m_p.p; }  // compared as a pointer only

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
  CComPtr<I> m_p;
};

// A time (seconds) of an item's or a list's settings ("in", "out", "duration"), held as every
// time a document gives is (VxSecondsHold).
inline double VxPropsSecondsGet(const XMLNodePtr& props, LPCWSTR key, double def) {
  return VxSecondsHold(XMLParse::PropsDoubleGet(props, key, def));
}

class ATL_NO_VTABLE CCoVxItem : public CComObjectRootEx<CComMultiThreadModel>,
                                public IVxPropsImpl<CCoVxItem, IVxProps>,
                                public IVxItem,
                                public IVxFormat,
                                public IVxDevice,
                                public IVxObject,
                                public IVxPlaylist,
                                public IVxAudio,
                                public IVxPreview,
                                public IVxContainer_I,
                                public IConnectionPointContainer,
                                public XMLParse::ObjectsMap,
                                public IVxPluginsImpl<CCoVxItem, IVxPlugins_I>,
                                public IVxDeckControlRedir<CCoVxItem, IVxDeckControl>,
                                public IVxBreaksImpl<CCoVxItem, CAutoObj<CCoVxItem>, CCoVxFile>,
                                public IVxPersistImpl<CCoVxItem, XMLNodePtr>,
                                public IVxTransitionImpl<CCoVxItem, CAutoObj<CCoVxItem>>,
                                public IProvideClassInfoImpl<CCoVxItem, &CLSID_VxItem, &LIBID_TESSALYLib>,
                                public CVxWeakOwner {
 public:
  using BreaksImpl = IVxBreaksImpl<CCoVxItem, CAutoObj<CCoVxItem>, CCoVxFile>;

  // The item's identity is its IVxItem: the first entry.
  BEGIN_COM_MAP(CCoVxItem)
  COM_INTERFACE_ENTRY(IVxItem)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxFile, IVxItem)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY(IVxBreaks)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxDevice)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY(IVxPlaylist)
  COM_INTERFACE_ENTRY(IVxAudio)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IVxDeckControl)
  COM_INTERFACE_ENTRY(IVxContainer_I)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pFreeThreadedMarshaler)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()

  // ---- creation and attachment ----
  // A new item holding the caller's one reference: default members, no inner object, no owner.
  static HRESULT CreateInstance(CCoVxItem** out);
  // A new item attached to `inner` and `container` (both may be null), its play time computed.
  // E_POINTER without `out`.
  static HRESULT CreateItem_I(IUnknown* inner, IUnknown* container, CCoVxItem** out);
  // How many items the module has made; it never falls.
  static LONG CreationCount();

  HRESULT FinalConstruct();
  void FinalRelease();

  // Attaches the item to its inner object (queried for IVxObject; null detaches) and its owner,
  // offers the owner to the inner object as its container, gives the tree the settings every item
  // carries (those of a mixer item when the mixer flag is set) and recomputes the play time.
  HRESULT SetOwner_I(IUnknown* inner, IUnknown* container);

  XMLNodePtr Props() { return _GetXMLNode(nullptr); }
  CComPtr<IVxObject> Inner() { return m_qpInnerObj.Get(); }
  CComPtr<IVxContainer_I> Container() { return m_qpOwner.Get(); }
  bool IsContainerItem() const { return m_bInnerAttached; }
  bool IsMixer() const { return m_bMixer; }
  void MixerSet(bool mixer) { m_bMixer = mixer; }
  // Marked by an owner that made the inner object itself (not one handed in); set before the
  // item is shared.
  bool IsLocal() const { return m_bLocal; }
  void LocalSet(bool local) { m_bLocal = local; }
  INT PluginsState() const { return m_nPluginsState; }
  // The default of the property "target" (true for tasks the scheduler makes from a command).
  void TargetDefaultSet(bool value) { m_bTargetDefault = value; }
  // The place the owner's list code gives the item: its start on the owner's time line and its
  // index there (-1: in no list).
  void ListPlaceSet(LONGLONG playlistPos, LONG index) {
    m_rtPlaylistPos = playlistPos;
    m_nIndex = index;
  }
  double ItemRateGet_I() const { return m_dblRate; }

  // ---- timing ----
  // Recomputes the item's in point, end point and play time (100 ns) from its inner object and its
  // own settings, on whole frames of the owner's output when the owner has a rate. With `position`
  // the inner object's position becomes the item's play position; with `refresh` the in and out
  // points of a live item (or one without IVxFile) are read from the item's "in" and "out". Returns
  // the play time; a command item has 0, an empty item keeps the one it has.
  LONGLONG UpdatePlayTime(bool position, bool refresh);
  // The cached play time; for a file still being recorded it is computed again when the file
  // reports a grown duration.
  LONGLONG InOutDurationGet_I();
  // Seeks inside the item: the inner file (with `noPreroll` no preroll, else the file's own), or
  // for a live item the pending seek that the next frame applies.
  HRESULT FilePosSet_I(double position, bool noPreroll);
  // The item's list position at media position `position` (100 ns) while `active` (a break of the
  // item, or empty) plays; records the play position.
  LONGLONG PlayPosUpdate(const CAutoObj<CCoVxItem>& active, LONGLONG position);
  // Rewrites a live frame's times onto the item's time line; true when the item passed its out point.
  bool LiveCorrectTime(VX_TIME& time);
  // Where a live item's time line stands when a break takes over: the end of its last frame (100 ns).
  LONGLONG LiveBreakOffsetGet();
  HRESULT InnerRateSet_I(double rate);
  // Starts (a negative `seconds`) or pauses the inner file; `queued` starts it on the thread pool.
  HRESULT FilePlayPause_I(bool queued, double seconds);

  // The results of the last UpdatePlayTime (100 ns; the inner frame rate in frames per second).
  struct PlayTimes {
    LONGLONG rtIn = 0;
    LONGLONG rtEnd = 0;
    LONGLONG rtPlayTime = 0;
    LONGLONG rtPlayPos = 0;
    LONGLONG rtElapsed = 0;
    LONGLONG rtLiveOffset = 0;
    bool bLive = false;
    bool bPlayWhileRec = false;
    double dblInnerRate = 0;
  };
  PlayTimes TimesGet();

  // ---- queries (no item lock held while the inner object is asked) ----
  bool IsCommand() { return !m_qpInnerObj.Get(); }
  bool IsLive() { return InnerAs<IVxDevice>() != nullptr; }
  bool IsLiveOrNetwork();
  bool IsPlaylist() { return InnerAs<IVxPlaylist>() != nullptr; }
  bool IsEmptyPlaylist();
  bool InnerLoopGet();

  // The item active inside this one: its current media break,
  // or for a command item the item it stands for, else itself.
  bool ActiveItemSet(CAutoObj<CCoVxItem> item);
  void ActiveItemGet(CAutoObj<CCoVxItem>& item);
  void ActiveItemOrSelfGet(CAutoObj<CCoVxItem>& item);

  // Whether `a` and `b` denote the same entry: each side is the inner object of an item, else the
  // object itself; a command item matches another command item unless `strict`, which asks for the
  // one object.
  static bool IsSameItem(IUnknown* a, IUnknown* b, bool strict);

  using BreaksImpl::Breaks_FileToPlayPos;
  // Hands the inner object out (`_ppOldObject`, its in and out points cleared) and goes on with a
  // fresh object of its kind, loaded with the old one's saved state on the thread pool. E_FAIL
  // without inner object, S_FALSE for a live item (nothing changes), E_NOINTERFACE when the
  // object cannot save itself (it is handed out all the same).
  HRESULT StartTaskRun_I(IVxObject** _ppOldObject);
  // Clears the in and out points of a file, or of the current file deep inside a playlist.
  static void InnerInOutReset_I(IUnknown* object);
  // Lets go of the inner object without closing it (the close of an external object).
  void InnerLetGo_I() { InnerRelease_I(); }
  // An external object (the item's "external_object") detached from the item and let go: its
  // delivery to the item stopped; true when the item held one.
  bool ExternalObjectDetach();
  bool HasInner() { return !IsCommand(); }
  // The transition stopped and the breaks closed, as a close of the entry does first.
  void CloseParts_I(bool full) {
    Transition_Stop(true);
    Breaks_Close(full);
  }
  // The item's start is still pending: it enters through a transition from the item before it
  // that has not finished (read under the transition's lock).
  bool StartPending_I() { return Transition_IsActive(); }

  // ---- change notification and settings ----
  // Tells whoever holds the item's time line that its length, times or settings changed.
  HRESULT ItemChanged_I();
  // The general set step of PropsSet: routed to the inner object, else on the item's own tree.
  HRESULT PropsSetStep_I(BSTR name, BSTR value);
  // The node at `path` of the item's tree (the root for an empty path), and its statistics node.
  XMLNodePtr NodeGet(LPCWSTR path) { return _GetXMLNode(path); }
  XMLNodePtr StatisticsPropsGet() { return StatNodeGet(u"stat"); }

  // ---- the break list's hooks (the item as owner of breaks, and as a break) ----
  double BreaksRateGet_I();
  // The holder the item's breaks are attached to: the item, held uncounted (cleared when the item
  // goes), so that the breaks do not keep their owner alive.
  IUnknown* BreaksOwnerLink_I();
  void BreaksOwnerLinkClear_I();
  LONGLONG BreaksInPointGet_I() { return TimesGet().rtIn; }
  // After a change of the list: the play time again, and the holder told.
  void BreaksChanged_I();
  double BreakTimeGet() const { return m_dblBreakTime.load(); }
  void BreakTimeSet(double time) { m_dblBreakTime.store(time); }
  void BreakPlaceSet(LONGLONG point, LONGLONG playlistPos) {
    m_rtBreakPoint = point;
    m_rtPlaylistPos = playlistPos;
  }
  void BreakIndexSet(LONG index) { m_nIndex = index; }
  LONGLONG ListPosGet() const { return m_rtPlaylistPos; }
  eVxStartType StartTypeGet() const { return m_eStartMode; }
  LONGLONG StartTimeGet() const { return m_rtStartTime; }
  void StartSet(eVxStartType type, LONGLONG time) {
    m_eStartMode = type;
    m_rtStartTime = time;
  }
  // Stops the inner file at once (a live break that lost its role stays open).
  HRESULT BreakStop_I() { return Forward(&IVxFile::FilePlayStop, 0.0); }
  using IVxTransitionImpl::TransLinkReleaseIf_I;
  static HRESULT BreakClose_I(const CAutoObj<CCoVxItem>& brk, LPCWSTR reason, bool full);
  static bool IsEqualItems_I(IUnknown* a, IUnknown* b);
  // A path that is playlist text itself, or a playlist document by its extension.
  static bool IsPlaylistPath_I(LPCWSTR path);
  // The item's version of the recompute slot: the list, then the play time and the holder.
  STDMETHOD(Breaks_Update)(IUnknown* _pFromBreak) override { return ContainerItemChanged(_pFromBreak); }

  // ---- the item as an XML element ----
  // Appends the item's element under `parent` (with `params`, the save parameters); `out` gets it.
  HRESULT PersistSave_I(XMLNodePtr parent, XMLNodePtr params, XMLNodePtr* out);
  // Rebuilds the command, settings, breaks and start time from `element`; the inner object loads
  // itself from it unless `skipInner`.
  HRESULT PersistLoad_I(XMLNodePtr element, XMLNodePtr params, bool skipInner);
  // The persistence interface's steps: the saved root is the item's element.
  HRESULT PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param);
  HRESULT PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param);
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_VxItem;
    return S_OK;
  }

  // ---- hooks of the templates ----
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target);
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target);
  LPCWSTR PluginsClassName_I() { return u"CCoVxItem"; }
  CComPtr<IUnknown> DeckControlInnerGet_I() { return CComPtr<IUnknown>(m_qpInnerObj.Get().p); }
  static LPCOLESTR ClassInfoName_I() { return u"VxItem"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"the playlist item object"; }

  // ---- IVxFile ----
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  STDMETHOD(FileInOutSet)(DOUBLE _dblIn, DOUBLE _dblOut) override;
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) override;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(FilePosGet)(DOUBLE* _pdblPos) override;
  STDMETHOD(FilePlayStart)() override;
  STDMETHOD(FilePlayPause)(DOUBLE _dblSeconds) override;
  STDMETHOD(FilePlayStop)(DOUBLE _dblSeconds) override;
  STDMETHOD(FileStateGet)(eVxState* _peState, DOUBLE* _pdblTime) override;
  STDMETHOD(FileRateSet)(DOUBLE _dblRate) override;
  STDMETHOD(FileRateGet)(DOUBLE* _pdblRate) override;
  STDMETHOD(FileFrameGet)(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) override;
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE _tcIn, VX_TIMECODE _tcOut) override;
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE* _ptcIn, VX_TIMECODE* _ptcOut, LONG* _pbOutSpecified) override;
  STDMETHOD(FilePosSetTC)(VX_TIMECODE _tcPos) override;
  STDMETHOD(FilePosGetTC)(VX_TIMECODE* _ptcPos) override;
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE _tcPos, IVxFrame** _ppFrame) override;

  // ---- IVxItem ----
  STDMETHOD(ItemTypeGet)(eVxItemType* _peType) override;
  STDMETHOD(ItemStartTimeSet)(VX_DATETIME* _pStart, eVxStartType _eStartType) override;
  STDMETHOD(ItemTimesGet)(VX_DATETIME* _pStart, VX_DATETIME* _pStop, eVxStartType* _peStartType) override;
  STDMETHOD(ItemPlayTimeGet)(DOUBLE* _pdblPlayTime) override;
  STDMETHOD(ItemCommandSet)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget) override;
  STDMETHOD(ItemCommandGet)(BSTR* _pbsCommand, BSTR* _pbsParam, IUnknown** _ppTarget) override;
  STDMETHOD(ItemInnerGet)(IUnknown** _ppInner) override;
  STDMETHOD(ItemCommandExecute)(IUnknown* _pSourceObject) override;
  STDMETHOD(ItemPosGet)(DOUBLE* _pdblPos, LONG* _pnIndex) override;

  // ---- IVxProps (the other slots are the template's, with the item's routing) ----
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override;

  // ---- IVxFormat ----
  STDMETHOD(FormatVideoGetCount)(eVxFormatType _eType, LONG* _pnCount) override;
  STDMETHOD(FormatVideoGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_VID_PROPS* _pVidProps,
                                   BSTR* _pbsName) override;
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) override;
  STDMETHOD(FormatVideoGet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps, LONG* _pnIndex, BSTR* _pbsName) override;
  STDMETHOD(FormatAudioGetCount)(eVxFormatType _eType, LONG* _pnCount) override;
  STDMETHOD(FormatAudioGetByIndex)(eVxFormatType _eType, LONG _nIndex, VX_AUD_PROPS* _pAudProps,
                                   BSTR* _pbsName) override;
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override;
  STDMETHOD(FormatAudioGet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps, LONG* _pnIndex, BSTR* _pbsName) override;

  // ---- IVxDevice ----
  STDMETHOD(DeviceGetCount)(LONG _bTypes, BSTR _bsType, LONG* _pnCount) override;
  STDMETHOD(DeviceGetByIndex)(LONG _bTypes, BSTR _bsType, LONG _nIndex, BSTR* _pbsNameOrType,
                              BSTR* _pbsDescription) override;
  STDMETHOD(DeviceSet)(BSTR _bsType, BSTR _bsName, BSTR _bsParam) override;
  STDMETHOD(DeviceGet)(BSTR _bsType, BSTR* _pbsName, BSTR* _pbsParam, LONG* _pnIndex) override;
  STDMETHOD(DeviceShowProps)(BSTR _bsType, BSTR _bsPropsType, LONGLONG _llParentWnd) override;

  // ---- IVxObject ----
  STDMETHOD(ObjectNameSet)(BSTR _bsName) override;
  STDMETHOD(ObjectNameGet)(BSTR* _pbsName) override;
  STDMETHOD(ObjectStart)(IUnknown* _pSource) override;
  STDMETHOD(ObjectClose)() override;
  STDMETHOD(ObjectStateGet)(eVxState* _peState) override;
  STDMETHOD(ObjectCallbackSet)(IVxCallback* _pCallback, LONGLONG _llCallbackUserData) override;
  STDMETHOD(ObjectCallbackSetFunc)(LONGLONG _lpPFOnEvent, LONGLONG _lpPFOnFrame, LONGLONG _llCallbackUserData) override;
  STDMETHOD(ObjectCommandExecute)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pParamUnk, BSTR* _pbsReturn) override;
  STDMETHOD(ObjectVirtualSourceCreate)(LONG _bCreate, BSTR _bsName, BSTR _bsParam) override;
  STDMETHOD(ObjectFrameGet)(IVxFrame** _ppFrame, BSTR _bsParam) override;
  STDMETHOD(ObjectGetInternal)(BSTR _bsType, IUnknown** _ppObject) override;

  // ---- IVxPlaylist ----
  STDMETHOD(PlaylistGetCount)(LONG* _pnCount, DOUBLE* _pdblDuration) override;
  STDMETHOD(PlaylistGetByIndex)(LONG _nIndex, DOUBLE* _pdblFileOffset, BSTR* _pbsPath, IVxItem** _ppItem) override;
  STDMETHOD(PlaylistAdd)(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam, LONG* _pnIndex,
                         IVxItem** _ppItem) override;
  STDMETHOD(PlaylistCommandAdd)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget, LONG* _pnIndex,
                                IVxItem** _ppItem) override;
  STDMETHOD(PlaylistRemove)(IVxItem* _pItem) override;
  STDMETHOD(PlaylistRemoveByIndex)(LONG _nIndex, LONG _nExtraRemove) override;
  STDMETHOD(PlaylistReorder)(LONG _nIndex, LONG _nIndexAdd) override;
  STDMETHOD(PlaylistPosSet)(LONG _nIndex, DOUBLE _dblTime, DOUBLE _dblPreroll) override;
  STDMETHOD(PlaylistPosGet)(LONG* _pnIndex, LONG* _pnNextIndex, DOUBLE* _pdblFileTime, DOUBLE* _pdblListTime) override;
  STDMETHOD(PlaylistBackgroundSet)(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem) override;
  STDMETHOD(PlaylistBackgroundGet)(BSTR* _pbsPath, IVxItem** _ppItem) override;
  STDMETHOD(PlaylistGetByOffset)(DOUBLE _dblOffset, LONG* _pnIndex, DOUBLE* _pdblFileTime, BSTR* _pbsPath,
                                 IVxItem** _ppItem) override;

  // ---- IVxAudio ----
  STDMETHOD(AudioSplitStringGet)(BSTR* _pbsSplitString) override;
  STDMETHOD(AudioSplitStringSet)(BSTR _bsSplitString) override;
  STDMETHOD(AudioTracksSetCount)(LONG _nCount) override;
  STDMETHOD(AudioTracksGetCount)(LONG* _pnCount) override;
  STDMETHOD(AudioTrackGetByIndex)(LONG _nIndex, IVxAudioTrack** _ppTrack) override;
  STDMETHOD(AudioChannelsPerTrackSet)(LONG _nChannels) override;
  STDMETHOD(AudioChannelsPerTrackGet)(LONG* _pnChannels) override;
  STDMETHOD(AudioTrackAdd)(LONG _nVirtualSourceTrack, BSTR _bsVirtualChannels, IVxAudioTrack** _ppTrack) override;
  STDMETHOD(AudioTrackRemove)(LONG _nIndex) override;
  STDMETHOD(Audio_Internal)() override;

  // ---- IVxPreview ----
  STDMETHOD(PreviewEnable)(BSTR _bsChannelID, LONG _bAudio, LONG _bVideo) override;
  STDMETHOD(PreviewWindowSet)(BSTR _bsChannelID, LONGLONG _llParentWnd) override;
  STDMETHOD(PreviewFullScreen)(BSTR _bsChannelID, LONG _bFullScreen, LONG _nDisplay) override;
  STDMETHOD(PreviewIsFullScreen)(BSTR _bsChannelID, LONG* _pbFullScreen, LONG* _pnDisplay) override;
  STDMETHOD(PreviewAudioVolumeSet)(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE _dblAttenuationDb) override;
  STDMETHOD(PreviewAudioVolumeGet)(BSTR _bsChannelID, LONG _nAudioChannel, DOUBLE* _pdblAttenuationDb) override;
  STDMETHOD(PreviewSetCursor)(BSTR _bsChannelID, eVxCursorType _eCursor) override;
  STDMETHOD(PreviewIsEnabled)(BSTR _bsChannelID, LONG* _pbAudio, LONG* _pbVideo) override;
  STDMETHOD(PreviewWindowSetVB6)(BSTR _bsChannelID, LONG _nParentWnd) override;

  // ---- IVxPlugins: the item's own list with "plugins.internal", else the inner object's ----
  STDMETHOD(PluginsGetCount)(LONG* _pnCount) override;
  STDMETHOD(PluginsGetByIndex)(LONG _nIndex, IUnknown** _ppPlugin, LONGLONG* _pllUserData) override;
  STDMETHOD(PluginsAdd)(IUnknown* _pPlugin, LONGLONG _llUserData) override;
  STDMETHOD(PluginsRemove)(IUnknown* _pPlugin) override;
  STDMETHOD(PluginsAddVB6)(IUnknown* _pPlugin, LONG _nUserData) override;
  STDMETHOD(PluginsGetByIndexVB6)(LONG _nIndex, IUnknown** _ppPlugin, LONG* _pnUserData) override;
  STDMETHOD(PluginsReorder)(IUnknown* _pPlugin, LONG _nOrderChange) override;

  // ---- IVxContainer_I: the item as holder of a nested playlist ----
  STDMETHOD(ContainerItemChanged)(IUnknown* _pChild) override;
  STDMETHOD(ContainerFilePosSet)(IUnknown* _pChild, DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(ContainerFileRateSet)(IUnknown* _pChild, DOUBLE _dblRate) override;
  STDMETHOD(ContainerFilePlayStart)(IUnknown* _pChild) override;
  STDMETHOD(ContainerFilePlayPause)(IUnknown* _pChild, DOUBLE _dblSeconds) override;
  STDMETHOD(ContainerFilePlayStop)(IUnknown* _pChild, DOUBLE _dblSeconds) override;
  STDMETHOD(ContainerFileStateGet)(IUnknown* _pChild, eVxState* _peState, DOUBLE* _pdblRemaining) override;
  STDMETHOD(ContainerFrameGet)(IUnknown* _pChild, IVxFrame** _ppFrame, BSTR _bsParam) override;
  STDMETHOD_(DOUBLE, ContainerRateGet)() override;

  // ---- IConnectionPointContainer ----
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override;
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override;

 protected:
  CCoVxItem();
  ~CCoVxItem();

 private:
  // The inner object's interface I as a counted copy (the reference lock held only to copy);
  // null without an inner object or when it lacks I.
  template <class I>
  CComPtr<I> InnerAs() {
    CComPtr<IVxObject> inner = m_qpInnerObj.Get();
    if constexpr (std::is_same_v<I, IVxObject>) {
      return inner;
    } else {
      CComPtr<I> target;
      if (inner) inner->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&target));
      return target;
    }
  }
  // Calls `method` of the inner object's I with the caller's arguments; E_NOINTERFACE without one.
  template <class I, class... P, class... A>
  HRESULT Forward(HRESULT (I::*method)(P...), A... args) {
    const CComPtr<I> target = InnerAs<I>();
    return target ? (target.p->*method)(args...) : E_NOINTERFACE;
  }
  // The owner first: its answer unless it does not handle the call (`notHandled`); then `inner`.
  template <class OwnerCall, class InnerCall>
  HRESULT OwnerFirst(HRESULT notHandled, OwnerCall owner, InnerCall inner) {
    if (const CComPtr<IVxContainer_I> holder = m_qpOwner.Get()) {
      const HRESULT hr = owner(holder.p);
      if (hr != notHandled) return hr;
    }
    return inner();
  }
  // A forwarded call that changed the inner object's length: recompute and tell the owner.
  HRESULT AfterLengthChange(HRESULT hr);
  // Lets go of the inner object without closing it: the container detached, the reference released.
  void InnerRelease_I();
  bool PluginsInternal();

  void OrdinarySettings();
  void MixerSettings();
  // In, out and duration (seconds) as the item's FileInOutGet reports them: the inner file's, or
  // for a live item or an inner object without IVxFile the item's own settings; held
  // (VxSecondsHold), as a document may give any.
  HRESULT InOutGet_I(IVxObject* inner, bool live, double& in, double& out, double& duration);
  // The owner's output frame duration (100 ns), 0 without owner or rate.
  double OwnerFrameDuration();
  // Rounds the points to the owner's frames, stores the in and end points and returns the play
  // time (the timing lock held).
  LONGLONG PlayTimeFrom(IVxObject* inner, double in, double out, double duration, LONGLONG breaks);
  // The playback position (100 ns) as stored by a seek.
  void PlayPosStore(LONGLONG position);
  HRESULT ElementSaveCommand(const XMLNodePtr& parent, XMLNodePtr& element);
  HRESULT ElementSaveMedia(IVxObject* inner, const XMLNodePtr& parent, const XMLNodePtr& params, XMLNodePtr& element);
  HRESULT CommandLoad(const XMLNodePtr& element);
  // The parameter text of a command item: the stored text, else the tree's attributes as a line.
  CComBSTR CommandParamGet();
  // The object that runs the command and the object handed to it, by the "target" setting.
  CComPtr<IVxObject> CommandExecutorGet(IUnknown* source, CComPtr<IUnknown>& handed);
  // Live time correction: the offset from a due seek or a discontinuity, the out point (else the
  // duration), and whether the item is a looping network stream.
  void LiveOffsetUpdate(VX_TIME& time);
  double LiveOutPoint();
  bool LiveLoops();

  // Members.
  CComPtr<IUnknown> m_pFreeThreadedMarshaler;
  CVxLockedRef<IVxObject> m_qpInnerObj;
  std::recursive_mutex m_lockCommand;  // the command fields; held while a command runs
  CComBSTR m_bsCommand;
  CComBSTR m_bsCommandParam;  // null when the parameters live in the tree
  CVxLockedRef<IUnknown> m_qpCommandTarget;
  bool m_bInnerAttached = false;
  bool m_bMixer = false;
  bool m_bLocal = false;
  INT m_nPluginsState = 0;
  CVxOwnerRef m_qpOwner;  // a playlist through its link: the items do not keep their owner alive
  bool m_bTargetDefault = false;
  LONGLONG m_rtStartTime = 0;
  eVxStartType m_eStartMode = eVxST_Off;
  LONGLONG m_rtPlaylistPos = 0;
  LONG m_nIndex = -1;
  LONGLONG m_rtBreakPoint = 0;  // a break's point on its holding item's media time line
  std::atomic<double> m_dblBreakTime{0.0};  // a break's time as given (seconds)
  double m_dblRate = 1.0;
  std::recursive_mutex m_lockTiming;  // the play position fields; a whole UpdatePlayTime
  PlayTimes m_times;
  std::atomic<LONGLONG> m_rtPendingSeek{0};  // -1: none; the first live frame starts the time line at 0
  LONGLONG m_rtLastLiveEnd = 0;
  CAutoObj<CCoVxItem> m_pActiveItem;  // a command item's stand-in, under its own lock
  class InnerReloadTask;
  // Deletes the reload task (waiting for its run), when there is one.
  void ReloadTaskDrop_I();
  // Deletes it on the calling thread, which waits for its run (never called from the run).
  void ReloadTaskWait_I();
  std::mutex m_lockReload;
  std::unique_ptr<InnerReloadTask> m_pReloadTask;
};

// ---- comparisons of entries (each side an item or any object; null matches only null) ----
// Both sides' inner objects (none for a command item or a non-item) are the same object.
bool IsEqualItems(IUnknown* a, IUnknown* b);
// `object` stands for `item`: the item's inner object is the object, or the object's inner object
// when the object is an item.
bool IsEqualItemObject(IUnknown* item, IUnknown* object);
bool IsEqualObjectItem(IUnknown* object, IUnknown* item);
// The object an entry plays: an item's inner object, else the object itself. False when there is
// none; `out` (optional) receives a counted reference.
bool ItemObjectGet(IUnknown* object, IVxObject** out);

// ---- steps on an item's inner object through its IVxObject_I (item given as its IVxItem) ----
// E_POINTER without item, E_NOINTERFACE without an inner IVxObject_I, else the inner result.
HRESULT VxItem_Init(IVxItem* item);
HRESULT VxObjectI_SetInterface(IVxItem* item, IUnknown* receiver, LPCWSTR reason);
// Closes an entry: its transition and breaks, then its inner object; an "external_object" is only
// let go (S_FALSE, the item becomes a command item). With `full`, a nested playlist's
// "internal_receiver" is kept off while it closes and set again after a successful close.
HRESULT VxItem_Close(CAutoObj<CCoVxItem> item, LPCWSTR reason, bool full);
// Closes an entry's own parts (transition, breaks) and lets go of its inner object unclosed: for an
// entry whose object another entry of the same owner still plays.
void VxItem_LetGo(const CAutoObj<CCoVxItem>& item);
