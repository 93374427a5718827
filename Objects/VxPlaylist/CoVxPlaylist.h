// The playlist object VxPlaylist: clips played back to back as one source. This class holds what
// the object is made of and its life: its settings with their defaults and placement, its name
// and event channel, the preview object, start, close and release, and its life inside a
// container (another playlist, a scheduler task, a mixer). The list of items, the play logic,
// the scheduler and persistence build on these parts.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Audio/VxAudio.h"
#include "Base/VxAutoObj.h"
#include "Base/VxSynchro.h"
#include "Base/VxThreads.h"
#include "Base/VxTracer.h"
#include "Classes/VxItemPrepare.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxPersist.h"
#include "Classes/VxPreviewRedir.h"
#include "Classes/VxProxyImpl2.h"
#include "Classes/VxSchedulerImpl.h"
#include "CoVxItem.h"
#include "Devices/VxFormatConvert.h"
#include "Devices/VxPropsImpl.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "VxPlaylistDefaults.h"
#include "VxPlaylistFaces.h"
#include "VxPlaylistList.h"
#include "Helpers/VxCheckSum.h"
#include "Helpers/VxStat.h"
#include "Helpers/VxTimeAnalizer.h"
#include "Helpers/VxTimecode.h"
#include "atlcom.h"

class CCoVxPlaylist;

// The wait-start rule of an item with a scheduled start ("schedule_waitstart").
enum eVxWaitStart { eVxWS_PauseIn = 0, eVxWS_PauseOut = 1, eVxWS_Stop = 2, eVxWS_Skip = 3, eVxWS_Play = 4 };

// The playlist's scheduler holds items of the module's item class and makes the module's files
// and playlists for its tasks.
template <>
struct VxSchedulerTypes<CCoVxPlaylist> {
  using Item = CCoVxItem;
  using File = CCoVxFile;
  using Playlist = CCoVxPlaylist;
};

class ATL_NO_VTABLE CCoVxPlaylist : public CComObjectRootEx<CComMultiThreadModel>,
                                    public CComCoClass<CCoVxPlaylist, &CLSID_VxPlaylist>,
                                    public IVxPropsImpl<CCoVxPlaylist, IVxProps>,
                                    public IVxProxyImpl2<CCoVxPlaylist>,
                                    public IVxObjectImpl<CCoVxPlaylist>,
                                    public IVxPersistImpl<CCoVxPlaylist, XMLNodePtr>,
                                    public IVxPlaylistImpl2<CCoVxPlaylist, CCoVxFile>,
                                    public IVxPlaylistFace,
                                    public IVxSchedulerImpl<CCoVxPlaylist>,
                                    public IVxContainerItem_I,
                                    public IVxContainer_I,
                                    public IVxAudioImpl<CCoVxPlaylist, IVxAudio>,
                                    public IVxFileImpl_TC<CCoVxPlaylist>,
                                    public IVxPreviewRedir<CCoVxPlaylist, IVxPreview>,
                                    public IProvideClassInfoImpl<CCoVxPlaylist, &CLSID_VxPlaylist, &LIBID_TESSALYLib>,
                                    public CVxWeakOwner {
 public:
  BEGIN_COM_MAP(CCoVxPlaylist)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxAudio)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IVxPlaylist)
  COM_INTERFACE_ENTRY(IVxScheduler)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pFreeThreadedMarshaler)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins_I, IVxPlugins_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxContainer_I, IVxContainer_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxContainerItem_I, IVxContainerItem_I)
  COM_INTERFACE_ENTRY(IVxAudio_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource, IVxSource_I)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvFormat, IVxFormat)
  END_COM_MAP()

  CCoVxPlaylist();
  ~CCoVxPlaylist() override;

  // The second construction step: module defaults, name and channel, the tree's arrangement, the
  // preview object, the audio settings; the free-threaded marshaler's result.
  HRESULT FinalConstruct();
  void FinalRelease();
  // The reference count. The last reference, released on the thread that delivers the list's
  // queued events (a record held the playlist), goes again on a pool thread: the delivery goes on
  // using the events part after that release.
  ULONG InternalRelease();

  // A new playlist object with no reference yet, constructed in full.
  static HRESULT CreateInstance_I(CComObject<CCoVxPlaylist>** out);
  // A playlist for use inside the module (not through the class object), in container mode 0.
  // The caller owns the returned reference. E_POINTER without `_ppItem`.
  static HRESULT CreateInternal_I(IVxObject** _ppItem);

  static LPCOLESTR ClassInfoName_I() { return u"VxPlaylist"; }
  static LPCOLESTR ClassInfoDoc_I() {
    return u"VxPlaylist object - Used for playing lists of media files, live sources and commands";
  }

  // Applies a container mode: -1 for a negative mode, 1 otherwise; no loop and no dynamic list,
  // "mixer_item" on the items for a mixer stream (mode not 0), no own registration for mode 0,
  // no preview, no own converter for modes 0 and above, and mode 0 closes the background item.
  void ContainerModeSet_I(INT mode);
  // Kept for the module's creators: the same as ContainerModeSet_I.
  void ContainerSetup_I(INT mode) { ContainerModeSet_I(mode); }
  INT ContainerSetupGet_I() const { return m_nContainerMode.load(); }
  // The container that holds the playlist (kept after a detach); null when never held.
  CComPtr<IVxContainer_I> ContainerGet_I();

  // The channel identifier every event of the list carries.
  std::u16string ChannelIdGet_I();
  // The "cg" object command on the list's character generator, relative paths against the
  // list's document path.
  HRESULT ObjectCGCommand_I(CoXMLNode* params);
  // The preview object's IVxPreview; E_NOINTERFACE without a preview object or when it has none.
  HRESULT PreviewInterfaceGet_I(IVxPreview** out) { return PreviewGet_I(out); }
  // Refreshes the converter statistics "file.qvconvert.*" from the current item (removed when
  // there is none or it has no value).
  void StatGet_I();

  // The current, next and background items (empty references when there are none).
  CAutoObj<CCoVxItem>& CurrentItem_I() { return m_list.m_apCurItem; }
  CAutoObj<CCoVxItem>& NextItem_I() { return m_list.m_apNextItem; }
  CAutoObj<CCoVxItem>& BackgroundItem_I() { return m_list.m_apBGItem; }
  // The list of items and its routines (under List_I().Lock()).
  CVxPlaylistList& List_I() { return m_list; }
  // Re-times the list from `first` (the whole list when empty) under the list lock, then files
  // the items whose scheduled start appeared with the scheduler and drops those whose one went,
  // and tells the container that holds the playlist.
  HRESULT ListTimesUpdate_I(const CVxItemRef& first, INT middle);
  // Files the scheduled starts of `add` and drops those of `remove`, then tells the container.
  void ScheduleApply_I(const CVxItemRefs& add, const CVxItemRefs& remove);

  // ---- items: made, opened and added ----
  // An item from what a caller passes: an object (or an item's inner object) to wrap, or with
  // "copy" its description; a command description; a live object ("live"); a nested playlist
  // ("playlist", playlist text or a playlist document); else a file object on the path, opened
  // at once for a background item or with "file.check_at_add". The first failure is the result.
  HRESULT CreateVxItem(IUnknown* external, BSTR path, BSTR param, bool background, CCoVxItem** out);
  // Inserts the item at `*index` (negative counts from the end, -1 or none appends; the position
  // used comes back), makes it current (opened first when closed) or next when it follows the
  // current item, re-times the list and raises "playlist_add" with the asked index. Without
  // `retime` only the item's own scheduled start is filed: a caller adding many items re-times the
  // whole list once after the last (each re-time walks the list up to the item).
  HRESULT PlaylistAdd_I(CCoVxItem* item, LONG* index, bool retime = true);
  // Opens an item before it plays (never the background item): prepared with the position flag
  // and the seek (seconds, negative: none, then placed at its in point); an item that fails
  // raises "file-open" "error" and the next one is tried, at most once each. The opened item, or
  // none.
  CVxItemRef InitItem_I(const CVxItemRef& item, bool position, double seek);
  // Opens the item about to become current; a later item taken instead becomes current.
  void InitCur(const CVxItemRef& item);
  // Prepares an item as the next item on the caller's thread (with "playlist.init_next"), or closes
  // it when it is no longer current or next; a later item opened in its place becomes the next
  // item. False when nothing is left prepared.
  bool InitNext(const CVxItemRef& item);
  // Closes an item that is neither current nor (with "playlist.init_next") next; never while
  // items are kept open unless forced. True when it was closed.
  bool CloseUnused(const CVxItemRef& item, LPCWSTR reason, bool force);
  // Closes one item at once; a live item is only stopped unless forced.
  void CloseItemNow_I(const CVxItemRef& item, LPCWSTR reason, bool force);
  // Hands up to two items to a new close task on the thread pool (replacing the earlier one),
  // unless items are kept open on a list that is not dynamic.
  void CloseItems_I(const CVxItemRef& first, const CVxItemRef& second);
  // Prepares the item on the thread pool after "playlist.init_next_delay" (replacing the earlier
  // preparation).
  void NextTaskStart_I(const CVxItemRef& item);
  // Deletes the next-file and close tasks, each deletion waiting for a running one.
  void TasksReset_I();
  // The pauses of the playlist's waits: between two tries of the list lock or of the rewind's
  // edit lock (1 ms), and the preparation delay of the next item (Sleep); tests put a stepper of
  // their own in its place (none restores Sleep).
  using Pause = std::function<void(DWORD ms)>;
  void PauseSet(Pause pause);
  void Pause_I(DWORD ms);
  // "playlist.init_next" above 1: items are kept open.
  bool KeepItemsOpen_I();
  double RateGet_I();

  // ---- switching ----
  // Makes `target` current: commands standing in the way run, the target is opened (or a later
  // item that opens), the frame path switches to it, the next item is chosen and prepared and
  // what is no longer needed is closed. 0 switched, 1 a command moved or paused the list,
  // E_FAIL nothing opened, 0x8007044C commands lead nowhere, or the source switch's failure.
  HRESULT SwitchToFile(CVxItemRef target, CVxItemRef brk, bool setPos, double seek, LPCWSTR reason);
  // Hands the frame path from one item to another (a cut: transitions come later).
  // `mode`: 1 a switch in play order, -1 a return, 0 after a seek (shown in the trace line).
  HRESULT SwitchSource_I(const CVxItemRef& from, const CVxItemRef& to, LPCWSTR reason, INT mode);
  // ---- transitions between items (VxPlaylistTransition.cpp) ----
  // Starts the transition of a switch from `from` to `to` when one applies (a switch in play
  // order, or any with "setpos_transition"; none from or to the background item without
  // "background_transition"); true when it started and took the outgoing source. A transition
  // still running on the incoming side is stopped instead.
  bool TransitionFromSourceStart_I(const CVxItemRef& from, const CVxItemRef& to, bool natural);
  // A frame of the frame path while the current item's transition runs: S_FALSE when it was the
  // outgoing side's (held for the mix), S_OK with `mixed` the frame to go on with for the incoming
  // side; E_NOTIMPL when no transition takes it. The newest frame of the path is kept.
  HRESULT TransitionFrame_I(IUnknown* sender, IUnknown* frame, CComPtr<IVxFrame_I>& mixed);
  // The end of media of the current item's outgoing transition source: true when it was that.
  bool TransitionSourceEnd_I(IUnknown* sender);
  // The list moves on because `sender` ended: a transition that the switch starts from it mixes
  // its last picture.
  void TransitionSourceEnding_I(IUnknown* sender);
  // The ended `sender` is the item that the expected item's transition leaves (the end moved the
  // list on): its end, with the newest frame of the path, goes to that transition.
  void TransitionLeftEnded_I(IUnknown* sender);
  // The sender flushed: when it is the incoming item of the running transition (it was
  // positioned), the transition starts again from its next frame.
  void TransitionSourceFlush_I(IUnknown* sender);
  // Rebuilds the character-generator graphics of an item that leaves (`next` false) or enters
  // with the item that follows it; nothing without a character generator among the plug-ins, or
  // for an entering item while the playlist neither plays nor pauses.
  void ItemGraphicsUpdate_I(const CVxItemRef& item, const CVxItemRef& following, bool next);
  // What plays after what plays now (breaks of the current item come with break playback).
  CVxItemRef UpcomingItemGet_I();
  // Switches to an item with a scheduled start through its wait-start rule.
  HRESULT ScheduleWaitStart_I(const CVxItemRef& item, bool setPos, double seek, LPCWSTR reason);

  // What the scheduler asks of its owner: a listed item made current (0x80070585 when it is not
  // listed, S_FALSE when it is current already), and the start of the list.
  HRESULT PlaylistPosSet_I(const CAutoObj<CCoVxItem>& item, double seconds);
  // ---- seek (VxPlaylistSeek.cpp) ----
  // Positions the list: an element (`index` 0 or more) and seconds inside it, or a list time
  // (negative index). 0x80070585 past the end, 0x80070019 before the list's in point, S_FALSE empty.
  STDMETHOD(PlaylistPosSet)(LONG _nIndex, DOUBLE _dblFileOrListTime, DOUBLE _dblPreroll) override;
  // Makes a listed item (found by identity or inner object) current: S_FALSE when it is already,
  // 0x80070585 when it is not listed.
  HRESULT PosSetItem_I(const CVxItemRef& item);
  // ---- the list as one file: the transport calls of IVxFile ----
  STDMETHOD(FilePlayStart)() override { return FilePlayPause_I(-1.0); }
  STDMETHOD(FilePlayPause)(DOUBLE _dblSeconds) override { return FilePlayPause_I(_dblSeconds); }
  STDMETHOD(FilePlayStop)(DOUBLE _dblSeconds) override { return FilePlayStop_I(_dblSeconds); }
  STDMETHOD(FileStateGet)(eVxState* _peState, DOUBLE* _pdblTime) override { return FileStateGet_I(_peState, _pdblTime); }
  STDMETHOD(FileRateSet)(DOUBLE _dblRate) override { return FileRateSet_I(_dblRate); }
  STDMETHOD(FileRateGet)(DOUBLE* _pdblRate) override { return FileRateGet_I(_pdblRate); }
  // The frame at a list time: that of the item the list offset falls in, at its time there.
  STDMETHOD(FileFrameGet)(DOUBLE _dblPos, DOUBLE _dblPreroll, IVxFrame** _ppFrame) override;
  // The item whose frames go out: the background item when `background` is asked while the
  // playlist is stopped, else the current item's playing break, else the current item.
  CVxItemRef SourceItemGet_I(bool background);
  // Seconds of a timecode at the output rate, `fallback` for none or an invalid one.
  double TCToTime_I(const VX_TIMECODE* tc, double fallback);
  // The playlist property "loop" (default false).
  bool LoopGet_I() { return PropsBoolGet(m_pXMLProps, u"loop", 0) != 0; }

  // ---- sequencing (VxPlaylistSequence.cpp, VxPlaylistOnTime.cpp) ----
  // The item that `sender` plays for (an item, its inner object or its break's) ended: pause, end
  // the list or switch to the next item. 0x80070585 not current, 0x80070026 end of the list,
  // S_FALSE paused at the item's end, 0x00040237 the item now playing is still starting.
  HRESULT Playlist_Next(IUnknown* sender, bool forceEOL);
  // Starts the list running (eVxS_Running) or paused (eVxS_Paused) from its current item.
  HRESULT Playlist_Start(eVxState newState);
  // Stops the list: the background item takes the output, or the stream ends.
  HRESULT Playlist_Stop();
  // Opens the current item and prepares the next one, then stops the list.
  HRESULT Playlist_Init();
  // Closes every item (outside the list lock) and, unless the playlist feeds an internal
  // receiver, empties the list; the state ends closed.
  HRESULT Playlist_Close();
  // The list stops (a state above closed becomes stopped, the output leaves the current and the
  // background item) and answers what a close closes: the background, next and current items and
  // every element, read under the list lock.
  std::deque<CVxItemRef> Playlist_ItemsToClose_I(LPCWSTR reason);
  // Switches the output to the break the current item made active (`mode` as the source switch).
  HRESULT Playlist_BreakToFile(IUnknown* sender, double seek, INT mode);
  // The per-frame list time: rewrites `time` (list time, loops, break mark, list timecode) and
  // attaches the list time as "PLRT". 0x80040203 for a sender that does not play now (its frame
  // is marked a break and keeps the last list timecode).
  HRESULT Playlist_OnTime(IUnknown* sender, VX_TIME* time, IUnknown* frame);
  // The current item is the last to play.
  bool IsListEnd_I();
  // True when `sender` plays for `ref`: the item, its inner object or its playing break's.
  static bool IsCurrentSender_I(const CVxItemRef& ref, IUnknown* sender);

  // ---- transport (VxPlaylistTransport.cpp) ----
  // Runs (negative seconds) or pauses the list; starts a closed object first.
  HRESULT FilePlayPause_I(double seconds);
  // Stops the list; with seconds above 0 it starts again after that much background play.
  HRESULT FilePlayStop_I(double seconds);
  // eVxS_Break while the current item plays a media break; the pause or stop time left.
  HRESULT FileStateGet_I(eVxState* state, double* remaining);
  // S_FALSE for a change under 0.01; a reversed direction prepares the item before the current one.
  HRESULT FileRateSet_I(double rate);
  HRESULT FileRateGet_I(double* rate);
  // The list positioned on its first item (last in reverse) on the thread pool.
  void RewindStart_I();
  // The pending rewind dropped (a running one is waited for).
  void RewindDrop_I();
  // The send step's time hook: Playlist_OnTime and its trace line.
  HRESULT OnFrameTime(IUnknown* sender, VX_TIME* time, IUnknown* frame);

  // ---- frame path (VxPlaylistFramePath.cpp) ----
  STDMETHOD(MediaReceive)(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) override;
  STDMETHOD(MediaEnd)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override;
  STDMETHOD(MediaFlush)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override;
  // One frame of an item: sender check, timed stop, live end and out point, then the media path,
  // then SCTE-35, connect and breaks. S_FALSE closed, 0x80040203 wrong sender.
  HRESULT MediaReceive_I(BSTR channel, IUnknown* sender, IUnknown* frame);
  // The list out point: 0 nothing, 1 the frame is the last before it, 2 it is reached.
  INT OnMediaTime_IsEOF(VX_TIME* time, bool* frameWasLast);
  // The sender's item or break ended: "EOF", "break-done", the next item or "EOL".
  HRESULT OnFileComplete(BSTR channel, IUnknown* sender, bool forceEOL, INT flag);

  // ---- IVxContainerItem_I ----
  // Another container than the one holding the playlist (by identity) is refused with 0x80070055;
  // null returns to mode 0 and flushes the pull source, keeping the container.
  STDMETHOD(ContainerItemAttach)(IUnknown* _pContainer, INT _nFlags) override;
  STDMETHOD(ContainerItemChanged)() override;

  // ---- IVxContainer_I: the holder of the list's and the scheduler's items ----
  // Re-times the list and tells the playlist's own holder.
  STDMETHOD(ContainerItemChanged)(IUnknown* _pChild) override;
  // Positions the list on the child (by its index; 0x80070585 when it is not listed).
  STDMETHOD(ContainerFilePosSet)(IUnknown* _pChild, DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  // The current item's inner rate follows the list's rate times the child's own factor; then the
  // playlist's holder is told.
  STDMETHOD(ContainerFileRateSet)(IUnknown* _pChild, DOUBLE _dblRate) override;
  // Makes the child current and starts the list.
  STDMETHOD(ContainerFilePlayStart)(IUnknown* _pChild) override;
  STDMETHOD(ContainerFilePlayPause)(IUnknown* _pChild, DOUBLE _dblSeconds) override;
  STDMETHOD(ContainerFilePlayStop)(IUnknown* _pChild, DOUBLE _dblSeconds) override;
  STDMETHOD(ContainerFileStateGet)(IUnknown* _pChild, eVxState* _peState, DOUBLE* _pdblRemaining) override;
  STDMETHOD(ContainerFrameGet)(IUnknown* _pChild, IVxFrame** _ppFrame, BSTR _bsParam) override;
  STDMETHOD_(DOUBLE, ContainerRateGet)() override;

  // ---- IVxPlaylist: the calls built so far ----
  STDMETHOD(PlaylistGetCount)(LONG* _pnCount, DOUBLE* _pdblDuration) override;
  STDMETHOD(PlaylistGetByIndex)(LONG _nIndex, DOUBLE* _pdblFileOffset, BSTR* _pbsPath, IVxItem** _ppItem) override;
  STDMETHOD(PlaylistPosGet)(LONG* _pnIndex, LONG* _pnNextIndex, DOUBLE* _pdblFileTime, DOUBLE* _pdblListTime) override;
  STDMETHOD(PlaylistAdd)(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParam, LONG* _pnIndex,
                         IVxItem** _ppItem) override;
  STDMETHOD(PlaylistCommandAdd)(BSTR _bsCommand, BSTR _bsParam, IUnknown* _pTarget, LONG* _pnIndex,
                                IVxItem** _ppItem) override;

  // ---- persistence: the playlist document ----
  // The items of a document (its root, or the root itself when it is one item element) are made
  // and inserted at `insert` (-1 appends; later items follow in document order). Elements that
  // make no item are passed over. E_INVALIDARG without a document.
  HRESULT PersistLoad_I(const XMLNodePtr& document, const XMLNodePtr& params, LONG insert);
  // Writes the background element and one element per item. S_FALSE for an empty list.
  HRESULT PersistSave_I(const XMLNodePtr& document, const XMLNodePtr& params);
  HRESULT PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param);
  HRESULT PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param);
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_VxPlaylist;
    return S_OK;
  }

  // ---- the audio part's hooks: the Convert audio format and the root's "audio" node ----
  HRESULT AudioConvertFormatGet_I(VX_AUD_PROPS* out);
  XMLNodePtr AudioSettingsNode_I();

  // ---- the timecode part's hooks ----
  double TCRateGet_I();
  double TCPrerollGet_I() { return PropsDoubleGet(m_nodes.file, u"tc_preroll", 0); }

  // ---- the shell's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  STDMETHOD(ObjectClose)() override;
  // The close by the list's holder (an outer list, a mixer) through IVxObject_I: the packer lets
  // its receiver go and every item closes, so that none of them holds the list through its
  // receiver any more; the elements stay, and the list plays again where it is added next.
  STDMETHOD(Close)() override;
  // The list's state: eVxS_Break while the current item plays a media break.
  STDMETHOD(ObjectStateGet)(eVxState* _peState) override { return FileStateGet_I(_peState, nullptr); }
  LPCWSTR ObjectClassName_I() { return u"CCoVxPlaylist"; }
  LPCWSTR PluginsClassName_I() { return u"CCoVxPlaylist"; }
  LPCWSTR ProxyClassName_I() { return u"CCoVxPlaylist"; }
  // The event proxy's plug-in step: every event of the list reaches the plug-ins that take events.
  HRESULT Callback_OnEvent(BSTR channel, BSTR name, BSTR param, IUnknown* object) {
    return Plugins_OnEvent(channel, name, param, object);
  }

  // ---- the media path's hooks (the frame path builds on them) ----
  HRESULT MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame);
  // The converter's own picture and send steps (PutVideo_I, SendMedia_I) serve the playlist.
  HRESULT MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) override;
  // ---- output format conversion (VxPlaylistConvert.cpp) ----
  // One frame to `target`, or to the Convert slot's format without one: S_FALSE passed on as it
  // is (or relabelled), S_OK converted into `out`, else the failure.
  HRESULT Format_Convert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, INT count, double rate, bool force);

  // ---- editing (VxPlaylistEdit.cpp) ----
  // Removes elements `index` (negative counts from the end) to `index` + `extra` (either way);
  // (0, negative) removes all. S_FALSE for (0, negative) on an empty list, 0x800710D2 otherwise.
  STDMETHOD(PlaylistRemoveByIndex)(LONG _nIndex, LONG _nExtraRemove) override;
  // Removes every element that is the item: 0x80070002 when none is, 0x800710D2 for an empty list.
  STDMETHOD(PlaylistRemove)(IVxItem* _pFile) override;
  // Moves an element by `_nIndexAdd` places (both ends clamped); S_FALSE when it stays.
  STDMETHOD(PlaylistReorder)(LONG _nIndex, LONG _nIndexAdd) override;

  // ---- positions, background and the list as one file (VxPlaylistPosition.cpp) ----
  // The element at a list time counted from the list's in point; E_INVALIDARG past the end.
  STDMETHOD(PlaylistGetByOffset)(DOUBLE _dblOffset, LONG* _pnIndex, DOUBLE* _pdblFileTime, BSTR* _pbsPath,
                                 IVxItem** _ppItem) override;
  // An empty path removes the background item.
  STDMETHOD(PlaylistBackgroundSet)(IUnknown* _pExternOrRef, BSTR _bsPath, BSTR _bsParams, IVxItem** _ppItem) override;
  STDMETHOD(PlaylistBackgroundGet)(BSTR* _pbsPath, IVxItem** _ppItem) override;
  bool HasBackgroundPath_I();
  // The path becomes the only item (or a document's items); when it cannot be made, the list stays.
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  STDMETHOD(FileInOutSet)(DOUBLE _dblIn, DOUBLE _dblOut) override;
  STDMETHOD(FileInOutGet)(DOUBLE* _pdblIn, DOUBLE* _pdblOut, DOUBLE* _pdblDuration) override;
  STDMETHOD(FilePosSet)(DOUBLE _dblPos, DOUBLE _dblPreroll) override;
  STDMETHOD(FilePosGet)(DOUBLE* _pdblPos) override;
  // Sets "in" and "out"; seeks to the new in point when the list time lies before it.
  HRESULT FileInOutSet_I(double in, double out);
  // The list's own in and out points on a document's root.
  void ListInOutLoad_I(const XMLNodePtr& node);
  void ListInOutSave_I(const XMLNodePtr& node);

  // ---- settings (VxPlaylistSettings.cpp) ----
  HRESULT OnSetMProps(BSTR key, BSTR value);
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  // Keys with "current::", "next::", "background::" (also after "object::") or "preview" go to
  // that item or the preview object with the prefix taken off.
  HRESULT PropsRedirectVx_I(BSTR key, INT, CVxPropsTarget& target) { return ItemPropsRedirect_I(key, false, target); }
  HRESULT PropsRedirectQv_I(BSTR key, INT, CVxPropsTarget& target) { return ItemPropsRedirect_I(key, true, target); }
  HRESULT ItemPropsRedirect_I(BSTR key, bool frameLevel, CVxPropsTarget& target);
  // The output format the settings name ("output.video_format", "output.audio-rate"); true when a
  // video format is named.
  bool OutputFormatGet_I(VX_VID_PROPS* video, VX_AUD_PROPS* audio);

  // ---- the playout-list import (VxPlaylistImport.cpp) ----
  // The node to load: `target` filled with the converted list for a "kxplayout" root with "files",
  // else the root itself; none when a sublist plays itself (the list is refused).
  static XMLNodePtr PlayoutListImport_I(const XMLNodePtr& root, const XMLNodePtr& target);
  // The 1-based position of the first child whose text equals `text` (any case); -1 for none.
  static LONG ChildIndexByValue_I(const XMLNodePtr& node, LPCWSTR text);

 private:
  CComPtr<CCoVxItem> ItemForElement_I(const XMLNodePtr& element, const XMLNodePtr& params,
                                      std::map<LONG, CComPtr<IVxObject>>& shared);
  CVxItemRef BackgroundLoad_I(const XMLNodePtr& document, const XMLNodePtr& params);
  void PreviewCreate_I();
  void PreviewStart_I();
  void PreviewDrop_I();
  void AudioSetup_I();
  HRESULT FileMake_I(LPCWSTR path, LPCWSTR param, bool background, CComPtr<IVxObject>& inner);
  HRESULT NestedMake_I(LPCWSTR path, bool background, CComPtr<IVxObject>& inner);
  bool IsEmptyNested_I(CCoVxItem* item);
  void NestedStart_I();
  bool IsPlaying_I();
  void SwitchEvent_I(CCoVxItem* item, LPCWSTR param);
  void SeekInItem_I(CCoVxItem* item, double seek);
  bool SwitchToCurrent_I(const CVxItemRef& target, bool setPos, double seek, LPCWSTR reason, HRESULT* result);
  HRESULT RunCommands_I(CVxItemRef& target, bool dynamic);
  HRESULT Commit_I(const CVxItemRef& opened, const CVxItemRef& brk, double seek, LPCWSTR reason, bool dynamic,
                   CVxItemRef (&closeList)[2], CVxItemRef& prepare, CVxItemRefs& unschedule);
  HRESULT BreakCommandRun_I(const CVxItemRef& brk);
  HRESULT EnterBreak_I(const CVxItemRef& opened, const CVxItemRef& brk, double seek);
  eVxWaitStart WaitStartGet_I(CCoVxItem* item);
  // The first item after `item` (play direction, wrapping once) without a scheduled start;
  // `item` itself, with `wrapped` set, when every other item has one.
  CVxItemRef FirstUnscheduledAfter_I(const CVxItemRef& item, bool& wrapped);
  // The wait-start rule for the scheduled item that follows a command; the item to switch to.
  CVxItemRef WaitStartAfterCommand_I(const CVxItemRef& item);
  void PlaylistPause_I();
  void WaitStop_I();
  std::atomic<bool> m_bCommandGuard{false};  // set while an item command runs
  void PlaceAtStart_I(CCoVxItem* item);
  // ---- play state ----
  void StateSet_I(eVxState state) { __atomic_store_n(&m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST); }
  bool EventSync_I() { return PropsBoolGet(m_nodes.object, u"on_event.sync", 0) != 0; }
  void ListEvent_I(LPCWSTR name, LPCWSTR param);
  void BackgroundTakeOver_I();
  void FastRewindHint_I();
  struct NextWork;
  HRESULT EndOfList_I(bool dynamic, NextWork& work);
  HRESULT NextSwitch_I(INT action, double out, bool dynamic, NextWork& work);
  void EntryActions_I(INT action, const CVxItemRef& previous);
  HRESULT BreakReturn_I();
  CVxItemRef StartItemChoose_I(const CVxItemRef& current);
  bool TryListLock_I(bool write, IUnknown* sender, bool background);
  void TimedStop_I(const VX_TIME& time);
  bool SoundFill_I(CComQIPtr<IVxFrame_I>& frame);
  // The trace line of a frame the packer expects, as it comes in.
  void TraceIn_I(IVxFrame_I* frame);
  void FrameEvents_I(IUnknown* frame);
  HRESULT BreakStep_I(IUnknown* sender, const VX_TIME& time);
  void ListEnded_I(BSTR channel, IUnknown* sender, INT flag, HRESULT* result);
  void PlayStats_I(IUnknown* sender, const VX_TIME& time);
  void ChecksumStep_I(IUnknown* frame);
  bool SendsDirect_I(const VX_VID_PROPS& frame, const VX_VID_PROPS& output);
  HRESULT SendDirect_I(BSTR name, IUnknown* sender, IUnknown* frame, VX_AV_PROPS& props, const VX_AV_PROPS& output);
  void ListTimecode_I(VX_TIME* time, LONGLONG listTime);
  class RewinderTask;
  std::atomic<bool> m_bNextOnStart{false};
  std::atomic<bool> m_bSetBreak{false};
  std::atomic<bool> m_bPackerEnd{false};
  std::atomic<LONG> m_nListLoops{0};
  std::atomic<LONGLONG> m_rtListTime{0};
  VX_TIMECODE m_tcListTime{};
  std::mutex m_csPlayStats;  // the play statistics and the list timecode
  VxTimeAnalizer m_playTimes;
  std::mutex m_csFramePath;  // serialises the frame path
  std::mutex m_csSend;       // serialises the send step
  std::unique_ptr<VxCSAnalyzer> m_pChecksums;  // made when "cs.path" is first a full path
  VxStat m_stat;  // the statistics of the frames the list sends, in its "stat" node
  // The start's background: the "background" setting becomes the background item when none is set.
  void StartBackground_I();
  VzUzaro m_clockFrameTime;  // the step between frames in the send step's trace line
  VzUzaro m_clockFramePath;
  VxTCFiller m_tcFiller;     // stamps the timecode of each incoming frame  // the step between frames in the frame path's trace line
  std::mutex m_mtxRewinder;
  std::unique_ptr<::Task<IVxObject>> m_pRewinder;
  // Counts the rewinds started and dropped: a rewind still waiting for the edit lock gives up once
  // it is no longer the latest, so that a holder of the lock may drop it and wait for it.
  std::atomic<LONG> m_nRewindGen{0};
  class SNextInfo;
  class SCloseInfo;
  std::mutex m_mtxTasks;
  std::unique_ptr<::Task<IVxObject>> m_apTaskNext;
  std::unique_ptr<::Task<IVxObject>> m_apTaskClose;
  std::mutex m_mtxPause;
  Pause m_pause;  // empty: Sleep

  CComPtr<IUnknown> m_pFreeThreadedMarshaler;
  VxFileNodes m_nodes;
  std::atomic<LONG> m_nClosing{0};
  std::atomic<LONGLONG> m_rtStopTime{0};
  LONGLONG m_rtFramePath = static_cast<LONGLONG>(0x8000000000000000ULL);
  SRWLOCK m_lockChannel = SRWLOCK_INIT;
  std::u16string m_bsChannelID;
  CVxPlaylistList m_list;
  const std::u16string m_bsObjectChannel = u"VxPlaylist";  // the channel of the list's own events
  std::atomic<INT> m_nContainerMode{0};
  std::recursive_mutex m_csContainer;  // the container's callback runs under it and may call back
  CComPtr<IUnknown> m_pContainerIdentity;  // the holding container, also when it lacks IVxContainer_I
  CComPtr<IVxContainer_I> m_cpContainer;
  // ---- editing, background and settings ----
  struct RemoveWork;
  void RemoveStep_I(LONG index, RemoveWork& work);
  void RemoveFinish_I(RemoveWork& work, LPCWSTR reason, LPCWSTR eventParam);
  void ListStopAfterRemove_I(RemoveWork& work);
  struct AddSource {
    CComPtr<CCoVxItem> item;
    XMLNodePtr document;
  };
  HRESULT AddSourceMake_I(IUnknown* external, BSTR path, BSTR param, AddSource& out);
  HRESULT AddSourceInsert_I(AddSource& source, BSTR path, LONG* index, IVxItem** out);
  CVxItemRef ChildElementGet_I(IUnknown* child);
  HRESULT ListFilePlayStart_I(IUnknown* child);
  HRESULT ItemPropsForward_I(const CVxItemRef& item, BSTR key, BSTR value);
  HRESULT ObjectRowApply_I(BSTR key, BSTR value);
  void ExternalAudioChanged_I();
  CTracer m_tracer;  // serialises the list's edits
  std::mutex m_csBGPath;
  std::u16string m_bsBGPath;
  // The output format conversion and its settings from the playlist's tree.
  bool ConvertSetting_I(LPCWSTR key, CComBSTR& value);
  CVxFormatConvert m_convert{"CCoVxPlaylist", [this](LPCWSTR key, CComBSTR& value) { return ConvertSetting_I(key, value); }};
  std::mutex m_lockTransLast;
  CComPtr<IUnknown> m_cpTransLast;  // the newest frame of the path, the picture a transition starts from
  CVxItemRef m_transIncoming;       // the item whose transition was started last
};
