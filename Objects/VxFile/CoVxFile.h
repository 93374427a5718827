// The file object VxFile: plays one media file or stream and offers its frames to receivers like
// every other media object. This class holds what the object is made of and its lifecycle: its
// settings with their defaults and placement, the decoder choice table it shares with the process,
// the routing of its properties, its frame queue and delay object, and its object counter.
// Opening, playback, the decoding chains and the frame input are built on these parts.
#pragma once
#include <mutex>
#include <optional>


#include "Audio/VxAudio.h"
#include "Audio/WASAPIBase.h"
#include "Base/VxAutoObj.h"
#include "Base/VxClock.h"
#include "Base/VxSynchro.h"
#include "Base/VxRateTimer.h"
#include "Base/VxTimeCorrector.h"
#include "Classes/VxDelayImpl.h"
#include "Classes/VxObjectShell.h"
#include "Classes/VxPersist.h"
#include "Classes/VxPreviewRedir.h"
#include "Classes/VxProxyImpl2.h"
#include "DSTL/DShowX/DSDecodeParser.h"
#include "Devices/VxFormatConvert.h"
#include "Devices/VxPropsImpl.h"
#include "Helpers/VxTimecode.h"
#include "Helpers/VxComExternal.h"
#include "Helpers/VxDeqActive.h"
#include "Helpers/VxObjCounter.h"
#include "Helpers/VxStat.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "VxFileChains.h"
#include "VxFileDefaults.h"
#include "VxFileDescription.h"
#include "VxFileOpenSteps.h"

#include "VxFileFrameGrab.h"
#include "VxFileParts.h"
#include "Classes/VxFileTimecode.h"

#include "VxFileWatchDogSite.h"
#include "atlcom.h"

class ATL_NO_VTABLE CCoVxFile : public CComObjectRootEx<CComMultiThreadModel>,
                                public CComCoClass<CCoVxFile, &CLSID_VxFile>,
                                public IVxPropsImpl<CCoVxFile, IVxProps>,
                                public IVxProxyImpl2<CCoVxFile>,
                                public IVxObjectImpl<CCoVxFile>,
                                public IVxPersistImpl<CCoVxFile>,
                                public IVxAudioImpl<CCoVxFile, IVxAudio>,
                                public IVxPreviewRedir<CCoVxFile, IVxPreview>,
                                public CVxDelayImpl<CCoVxFile>,
                                public IProvideClassInfoImpl<CCoVxFile, &CLSID_VxFile, &LIBID_TESSALYLib>,
                                public CDeqActive<CCoVxFile, DEQ_ITEM_TS>,
                                public IVxFile {
 public:
  BEGIN_COM_MAP(CCoVxFile)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxAudio)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY_IID(IID_IVxObject_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPacker_I, IVxPacker_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxReceiver_I, IVxReceiver_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSender_I, IVxSender_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins_I, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxAudio_I)
  COM_INTERFACE_ENTRY(IVxPreview)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource, IVxSource_I)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvFormat, IVxFormat)
  // Answered through the bases besides the table above.
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY_IID(IID_IQvSource_I, IQvSource_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxSource_I, IVxSource_I)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_pFreeThreadedMarshaler)
  END_COM_MAP()

  CCoVxFile();
  ~CCoVxFile() override;

  // The class object's creation: the second construction step for an object of its own.
  HRESULT FinalConstruct() { return FinalConstruct_I(false, 0); }
  // The second construction step, run by every creator right after the constructor. `mixer` is
  // the creator's mixer argument (0 for the class object). The free-threaded marshaler's failure,
  // else S_OK.
  HRESULT FinalConstruct_I(bool internal, INT mixer);
  void FinalRelease();
  // The reference count. The last reference, released on the thread that delivers the object's
  // queued events (a record held the object), goes again on a pool thread: the close would wait
  // for that thread, and the delivery goes on using the events part after that release.
  ULONG InternalRelease() { return ReleaseOffDeliveryThread(m_dwRef, GetUnknown()); }
  // A file object for use inside the module (not through the class object), `mixer` 0 or 1 as the
  // item that holds it feeds a mixer. The caller owns the returned reference.
  static HRESULT CreateInternal_I(IVxObject** _ppItem, INT mixer);

  // The class as its type information names it.
  static LPCOLESTR ClassInfoName_I() { return u"VxFile"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"VxFile object - Used for playing media files or network streams"; }

  // ---- the audio part's hooks: the Convert audio format and the root's "audio" node ----
  HRESULT AudioConvertFormatGet_I(VX_AUD_PROPS* out);
  XMLNodePtr AudioSettingsNode_I();

  // ---- IVxProps: the file object's own routing ----
  STDMETHOD(PropsSet)(BSTR _bsPropName, BSTR _bsPropValue) override;
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  STDMETHOD(PropsGetByIndex)(BSTR _bsNodeName, LONG _nIndex, BSTR* _pbsPropName, BSTR* _pbsPropValue,
                             LONG* _pbNode) override;
  // Called after a key was stored (and once without a key at the end of construction).
  HRESULT OnSetMProps(BSTR name, BSTR value) { return OnSetVxProps(name, value); }
  HRESULT OnSetVxProps(LPCWSTR name, LPCWSTR value);

  // ---- IVxObject: the delay plug-in, or a new object of a registered class ----
  STDMETHOD(ObjectGetInternal)(BSTR _bsType, IUnknown** _ppObject) override;

  // ---- IVxFormat: formats reach the chains when they convert themselves ----
  STDMETHOD(FormatVideoSet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps) override;
  STDMETHOD(FormatVideoGet)(eVxFormatType _eType, VX_VID_PROPS* _pVidProps, LONG* _pnIndex, BSTR* _pbsName) override;
  STDMETHOD(FormatAudioSet)(eVxFormatType _eType, VX_AUD_PROPS* _pAudProps) override;
  // The conversion statistics of the current chain.
  void StatGet_I();
  // Every frame handed on: passed, relabelled or converted to the client's format.
  HRESULT Format_Convert(IUnknown* frame, VX_AV_PROPS* target, CVxFrameList& out, INT, double rate, bool force);

  // ---- persistence: the description of the object ----
  HRESULT PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param);
  // Applies the description's object settings; opening its file comes with opening files.
  HRESULT PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param);
  // Rewrites timecode texts of open parameters (`node`) as seconds at `rate` (25 when not above
  // 0): with a "tc_start" it becomes the start timecode and "tc_in"/"tc_out" give "in"/"out";
  // otherwise "in", "out" and "duration" holding ":" are read as timecodes.
  void TimecodesToSeconds_I(const XMLNodePtr& node, double rate);
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_VxFile;
    return S_OK;
  }

  // ---- the shell's and the media path's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  LPCWSTR ObjectClassName_I() { return u"CCoVxFile"; }
  LPCWSTR ProxyClassName_I() { return u"CCoVxFile"; }
  // The converted frame: refused while the packer is stopped; a packer-fed object sends it at once
  // unless the frame-rate converter has work to do, otherwise the pause control and the converter
  // take it.
  HRESULT MediaReceive_Proxy(BSTR name, IUnknown* sender, IUnknown* frame);
  // Every frame the object sends: plug-ins, delay, the object's own packer side (while it is fed
  // as an internal receiver), then the output channels.
  HRESULT MediaSend_I(LPCWSTR channel, IUnknown* sender, IUnknown* frame) override;
  void FrameEvent_I(LPCWSTR channel, IUnknown* frame);
  // The sender does not wait for a direct receiver while the packer side has a receiver.
  bool SenderPackerHasReceiver_I() { return Packer_StateGet(nullptr, nullptr) == S_OK; }
  // The one stream name under which every chain's frames, end and flushes enter the object's own
  // packer side: a clip that follows another continues the stream instead of opening a second one.
  BSTR PackerStream_I() const { return m_bsPackerStream.m_str; }
  // A frame of the queue goes to the object's receiver input.
  HRESULT OnActiveDeq(DEQ_ITEM_TS& item);
  // The delay object's undelayed frame, at once to the outputs.
  HRESULT DelaySendLive(IUnknown* sender, IUnknown* frame);

  // Raises the event `name` with the frame's side-data text of that name as its parameter; nothing
  // when the frame has no such text.
  void _FireEventOnGetSideData(IUnknown* frame, LPCWSTR name);

  // Chain keys go to the current decoding chain, "preview" keys to the preview object.
  HRESULT PropsRedirectQv_I(BSTR key, INT, CVxPropsTarget& target) { return ChainRedirect(IID_IQvProps, key, target); }
  HRESULT PropsRedirectVx_I(BSTR key, INT, CVxPropsTarget& target) { return ChainRedirect(IID_IVxProps, key, target); }
  // The chain of counter value `counter` (modulo 2), with a reference; null when the slot is empty.
  CComPtr<IVxObject_I> ChainGet(INT counter) const;
  // Puts `chain` (may be null) into the slot of counter value `counter`.
  void ChainSet(INT counter, IVxObject_I* chain);
  INT ChainCurrent() const { return m_nCurChain.load(); }

  // ---- IVxFile: opening a file and its information (VxFileOpen.cpp) ----
  STDMETHOD(FileNameSet)(BSTR _bsPath, BSTR _bsParam) override;
  STDMETHOD(FileNameGet)(BSTR* _pbsPath) override;
  // Stages the new file in the "file" node by the parameters' change type and opens it.
  HRESULT FileNameSet_I(LPCWSTR path, XMLNodePtr param);
  // Decides which chain is (re)built for the staged file and whether the object switches to it.
  HRESULT OnFileNameChange(double start, eVxFileChangeType type, bool forceClose);
  // Initialises a freshly (re)built chain: formats, duration, in point, start.
  HRESULT InitFile(IUnknown* chain, double preroll, double start, double rate);
  // Publishes what the chain's source knows about its file under "file::info::".
  HRESULT InfoUpdate_I(IUnknown* chain);
  // The file node's object value "next" (the waiting next file) or "break" (the interrupted
  // file), or null.
  XMLNodePtr FileValueGet(LPCWSTR name) const;
  // The kind of source the last rebuilt chain holds.
  eVxFileSourceKind SourceKindGet() const { return static_cast<eVxFileSourceKind>(m_eSourceKind.load()); }

  // ---- the decoding chains: rebuild, preparation of the opposite chain, hosts (VxFileUpdate.cpp) ----
  // (Re)builds the chain of counter value `counter` (modulo 2) for `path` (null: the current path).
  HRESULT UpdateFile_I(INT counter, LPCWSTR path, bool rewind, double start, bool tryLock, LPCSTR caller,
                       bool rebuild);
  // Prepares the opposite chain for the current path, on a thread of its own or on the caller's.
  bool UpdateNext_I(bool tryLock, bool thread, bool rebuild);
  // The update thread's procedure; `block` is an UpdateBlock, freed here.
  static DWORD WINAPI UpdateFile_Callback(LPVOID block);
  // An opposite-chain preparation or a file name change is under way.
  bool IsUpdateBusy_I();
  // Puts back-end `backEnd` ("ffmpeg" or "dshow") into chain `chain`: S_OK new, S_FALSE kept.
  HRESULT CreateVxFile_I(INT chain, LPCWSTR backEnd);
  // Starts the host program for `clsid` for chain `chain` and returns its object.
  HRESULT CreateExtern(INT chain, REFCLSID clsid, IVxObject_I** out);
  // Ends chain `chain`'s host (asked to quit, terminated after `waitMs`): its process id, else 0.
  DWORD DestroyExtern(INT chain, DWORD waitMs);
  // How long a host program may take to announce itself (10 s).
  void ExternWaitSet(DWORD ms) { m_dwExternWaitMs = ms; }
  // Waits for the update thread, then closes the object; closing through the packer side (the
  // internal object interface) closes the object as well.
  STDMETHOD(ObjectClose)() override;
  STDMETHOD(Close)() override { return ObjectClose(); }

  // ---- IVxFile: playback control (VxFilePlayback.cpp) ----
  // Starts (`seconds` negative) or pauses at `seconds`, starting the object first when it is closed.
  HRESULT FilePlayStart_I(double seconds);
  // Stores the in and out points, hands them to the current chain and moves the position inside.
  HRESULT FileInOutSet_I(double in, double out);
  // Seconds from the start of the file of a timecode against the start timecode (set by opening,
  // the description or a user's "file::start_timecode", or learnt from the first frame); `def`
  // for none or one flagged invalid.
  double TimecodeToSeconds_I(const VX_TIMECODE* tc, double def);
  // The timecode of a position in seconds, flagged with the start timecode's source.
  VX_TIMECODE SecondsToTimecode_I(double seconds);
  // The start timecode state, with the flag that tells whether the points were last set by timecode.
  VxStartTC& StartTimecode() { return m_startTC; }
  // Sets the start timecode from `text` at the file's frame rate, given by the user (`user`) or the
  // file's own; an empty text leaves none.
  void StartTimecodeSet_I(LPCWSTR text, bool user);
  // Closes and destroys the frame-grab object, waiting up to `wait` ms for its host.
  void FrameGrabClose_I(DWORD wait);
  VxFrameGrab& FrameGrab() { return m_frameGrab; }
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

  // ---- frame input, end of file, loop and gapless next (VxFileInput.cpp) ----
  // The receiver input the current chain feeds: frames, its end of media and its flushes.
  STDMETHOD(MediaReceive)(BSTR _bsName, IUnknown* _pSender, IUnknown* _pFrame) override;
  STDMETHOD(MediaEnd)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override;
  STDMETHOD(MediaFlush)(BSTR _bsName, IUnknown* _pSender, INT _nFlag) override;
  // The input filters, then MediaReceive_I2 for every frame they give.
  HRESULT MediaReceive_I(BSTR name, IUnknown* sender, IUnknown* frame);
  // One frame of the chain: admitted, timed, checked against the in and out points, handed on.
  HRESULT MediaReceive_I2(BSTR name, IUnknown* sender, IUnknown* frame);
  // The in/out test of a frame's time: 0 hand it on, 1 hand it on as the last one, 2 the file
  // ended before it. `last` is set when the frame carries the last-frame mark.
  INT OnMediaTime_IsEOF(VX_TIME* time, double rate, BYTE* last);
  // Whether `sender` is the source the object plays (true when either is missing).
  bool IsCurrentSource(IUnknown* sender);
  // Forgets the time of the last frame handed over (stop, switch).
  void LastFrameClear_I();
  // The chain that ended (`chain`) with switch value `switchValue` (positive: loop, negative: end).
  HRESULT OnFileComplete(LPCWSTR channel, IUnknown* chain, INT switchValue, INT flags);
  // Makes the opposite chain current; `next` first makes it hold the break or next file.
  HRESULT SwitchToNext_Int(bool next, INT updateRequest);
  // Seeks `chain` to its in point (or `start` when later); the position in seconds.
  double FileRewind_I(IUnknown* chain, double preroll, double start, double rate);

  // The file's own formats (what the source reports, or the parameter line's "video"/"audio").
  void FileFormatsStore(const VX_VID_PROPS& video, const VX_AUD_PROPS& audio);
  void FileFormatsGet(VX_VID_PROPS* video, VX_AUD_PROPS* audio) const;

  // ---- the watch-dog of decoders in the host program (VxFileWatchDogSite.cpp) ----
  // Starts its thread (or wakes it); true when one was started.
  bool Start_WD();
  CVxWatchDog& WatchDog() { return m_watchDog; }

  // Whether the chain converts formats itself.
  bool IsReaderConversion_I();
  // The path of the current file.
  VxFileCurrentPath& CurrentPath() { return m_path; }
  // The object counter's name in this module.
  static std::u16string CounterName() { return VxObjCounter<CCoVxFile>::Name(); }
  // The "cg" object command on the file's character generator (no base path).
  HRESULT ObjectCGCommand_I(CoXMLNode* params);

 private:
  friend class CVxFileWatchDogSite;
  // "object::external_audio..." changed: devices opened, updated or closed.
  void ExternalAudioUpdate();
  // The picture shown for audio-only files (loaded from "file::img_stub").
  void ImageStubUpdate();
  std::u16string Log() const;
  HRESULT ChainRedirect(REFIID iid, BSTR key, CVxPropsTarget& target);
  // A setting the conversion reads: "gpu_pipeline" from the frame factory, others from the tree.
  bool ConvertSetting(LPCWSTR key, CComBSTR& value);

  // ---- key handling ----
  // Writes `key` to the current chain, or to both chains, through IQvProps (IVxProps without it).
  void ChainsWrite(LPCWSTR key, LPCWSTR value, bool currentOnly);
  // The start timecode (the user's, else the file's own) goes to the timecode state.
  void StartTimecodeHandOver_I();
  // The in and out points a description keeps: timecode texts when they were set as timecodes.
  std::optional<VX_VID_PROPS> DescriptionInputVideo();
  void DescriptionPointsGet(VxFileDescriptionSource& source);
  // Hands a video format set on the object to every chain that answers IVxFormat.
  void ChainsVideoFormatSet(eVxFormatType type, const VX_VID_PROPS* given);
  // The process id of the decoder host of the chain of counter value `counter`; 0 when none runs.
  DWORD HostPidGet_I(INT counter);

  VxFileNodes m_nodes;
  CComPtr<CDecodeParser> m_pDecodeParser;
  CComPtr<IUnknown> m_pFreeThreadedMarshaler;
  CComBSTR m_cbsVxServerPath;
  HANDLE m_hUpdateStarted = nullptr;
  VxFileCurrentPath m_path;
  CRITICAL_SECTION m_csImageStub;
  std::u16string m_imageStubPath;
  CComPtr<IUnknown> m_pImageStub;
  std::atomic<INT> m_nActiveFrc{1};
  std::atomic<INT> m_nInternalReceiver{0};
  std::atomic<bool> m_bInternalReceiver{false};
  std::atomic<INT> m_nFastRewind{0};
  std::atomic<INT> m_nUpdateOpposite{0};
  std::atomic<INT> m_eSourceKind{0};
  VxObjCounter<CCoVxFile> m_counter;
  // The statistics of the frames the object sends, in its "stat" node; made when the object first
  // starts or sends, so that an object that is never opened holds none.
  VxStat& Stat();
  std::once_flag m_statOnce;
  std::unique_ptr<VxStat> m_pStat;
  CAutoObj<IVxObject_I> m_arrFiles[2];  // the decoding chains: current and opposite
  std::atomic<INT> m_nCurChain{0};      // the current chain's counter; its value modulo 2 picks the slot
  // Shared by opening, playback control and the frame input.
  CRITICAL_SECTION m_csUpdate;  // held by a file name change and by every opposite-chain preparation
  mutable SRWLOCK m_lockFileFormats = SRWLOCK_INIT;
  VX_VID_PROPS m_fileVideo{};  // the file's own formats, under m_lockFileFormats
  VX_AUD_PROPS m_fileAudio{};
  std::atomic<double> m_dblStartPos{-1.0};  // where the next chain initialisation starts; -1: the in point
  std::atomic<double> m_dblCurPos{0.0};     // the current play position, seconds
  std::atomic<HRESULT> m_hrFrameGrab{1};    // the frame-grab object's last result; 1: may grab again
  std::atomic<bool> m_bPictureSeen{false};  // a frame with its own picture arrived since the file changed
  // ---- opening and the decoding chains ----
  struct UpdateBlock;
  std::optional<HRESULT> ChainShortcut_I(INT counter, IVxFile* chain, const std::u16string& path, bool rewind,
                                         double start, LPCSTR caller);
  HRESULT ChainBuild_I(INT counter, const std::u16string& path, double start);
  HRESULT InnerSourceCreate_I(INT counter, eVxFileSourceKind kind);
  void ChainOpen_I(IVxFile* file, const std::u16string& path, BSTR line, const std::u16string& backEnd);
  HRESULT DecoderCreate_I(INT counter, const std::u16string& path, CoXMLNode* options, std::u16string& backEnd,
                          XMLNodePtr& row);
  HRESULT DecoderInProcess_I(INT chain, IVxObject_I** out);
  HRESULT OpenFallback_I(INT counter, const std::u16string& path, const std::u16string& backEnd, const XMLNodePtr& row,
                         CComBSTR& line, double start, HRESULT failure);
  void ChainDrop_I(INT counter);
  void ChainClose_I(INT slot, IVxObject_I* chain);
  double PrerollIn() const;
  VxFileNodes SettingsFor_I(const std::u16string& path) const;
  void InitFormats_I(IUnknown* chain, LPCWSTR path);
  void InfoCopy_I(IVxProps* props);
  void InfoTimecodes_I();
  // `node`'s "tc_in" and "tc_out" texts (at `rate`) become its "in" and "out", counted from the
  // start timecode; empty and invalid texts leave the points as they are.
  void TimecodePointsToSeconds_I(CoXMLNode* node, double rate);
  bool StartName_I(BSTR* name);
  void PreviewStart_I();
  void PreviewClose_I();
  CComExternal<IVxFile> m_arrExtern[2];           // the host program of each chain decoded out of process
  DWORD m_dwExternWaitMs = 10000;
  std::mutex m_lockUpdateThread;         // the update thread's handle and id
  HANDLE m_hUpdateThread = nullptr;
  DWORD m_dwUpdateThreadId = 0;

  // ---- frame input ----
  struct FrameCall;  // what one MediaReceive_I2 call carries between its steps
  enum class eGate { Entered, Refused };
  void LateInfoUpdate_I(IUnknown* sender);
  HRESULT QueueFrame_I(INT capacity, BSTR name, IUnknown* sender, IUnknown* frame);
  void ConnectEvents_I(IUnknown* frame);
  void FireEvent_I(LPCWSTR name, LPCWSTR param);
  eGate SenderGate_I(FrameCall& call);
  bool InPointSkip_I(FrameCall& call);
  void ImageStubApply_I(FrameCall& call);
  HRESULT WaitForPacker_I(FrameCall& call);
  void TimecodeStamp_I(FrameCall& call);
  void OppositePrepare_I(FrameCall& call);
  void AudioProcess_I(FrameCall& call);
  HRESULT HandOver_I(FrameCall& call);
  HRESULT EndOfFile_I(FrameCall& call, HRESULT preset);
  // Whether an end in the frame path goes round again: the object's loop, or an out point whose
  // mode is "loop".
  bool LoopsAtEnd_I();
  void NetBaseNote_I(const FrameCall& call);
  void FrameStepText_I(WCHAR (&text)[64]);
  HRESULT SwitchFailed_I(LPCWSTR name, HRESULT hr);
  // What the frame input keeps about the played file goes: a reopened object starts afresh.
  void FrameInputReset_I();
  // ---- the output path ----
  void RgbMatrixStat_I(IUnknown* frame);
  bool SendsAtOnce_I(IUnknown* frame);
  bool HasTargetFormat_I(IUnknown* frame);
  HRESULT SendAtOnce_I(BSTR name, IUnknown* sender, IUnknown* frame);
  const CComBSTR m_bsPackerStream{u"file"};

  CRWSynchroLiteCS m_csFramePath;          // held for a whole MediaReceive_I2 after the sender gate
  std::atomic<LONG> m_nFrameInProgress{0};
  std::atomic<bool> m_bPendingBreak{false};   // a skipped frame's break goes to the next one passed
  std::atomic<LONGLONG> m_rtNetBase{0};       // network frames are timed from here
  std::atomic<bool> m_bEndHandled{false};     // the current chain's end was handled by its last frame
  SRWLOCK m_lockLastFrame = SRWLOCK_INIT;
  VX_TIME m_timeLastFrame{};                  // the last frame handed over, under m_lockLastFrame
  VxTimeCorrector m_timeCorrector;            // continuous times with "file::no_breaks"
  VxTCFiller m_tcFiller;
  VxRateTimer m_netTimer;                     // paces refused network frames
  CVxFormatConvert m_convert{"CCoVxFile", [this](LPCWSTR key, CComBSTR& value) { return ConvertSetting(key, value); }};

  // ---- playback control ----
  // Raises a playback event on the current path.
  void PlayEvent(LPCWSTR name, LPCWSTR param);
  // The current path (or its file-name part) for log lines, credentials masked.
  std::u16string PathShown_I(bool full) const;
  // The steps of a start or pause: a playing or paused object changes only its pass state (S_FALSE);
  // a closed one is started first; the current chain is then bound to the packer and the object.
  HRESULT PlayPassChange_I(eVxState state, double seconds);
  HRESULT PlayObjectStart_I();
  HRESULT PlayBind_I();
  // The prepared opposite chain becomes current (true), or there is none ready (false).
  bool FastRewind_I(double position, double preroll);
  // Where a seek to `position` goes: inside the in and out points; backwards from the end.
  double PosTarget_I(double position);
  // The file's own frame rate.
  double FileFrameRate_I() const;
  // The IVxFile of the chain of counter value `counter` (null when the slot is empty).
  CComPtr<IVxFile> ChainFile(INT counter) const;
  // What grabs frames of `path`: the receiving source, the picture source or the decoder (file).
  eVxFileSourceKind FrameGrabKind_I(const std::u16string& path);
  // Opens the frame-grab object for `path` in place of the held one (frame-grab lock held).
  HRESULT FrameGrabOpen_I(const std::u16string& path);
  std::atomic<bool> m_bRatePause{false};  // a rate near zero paused the object
  VxStartTC m_startTC;
  VzUzaro m_clockDuration;  // since the last duration refresh of a file that grows while it plays
  VzUzaro m_clockFrameStep;  // frame steps of the input, for its log
  std::atomic<LONGLONG> m_rtFrameStepLast{0};
  VxFrameGrab m_frameGrab;

  // Last, so that its thread has ended before the other members go.
  CVxFileWatchDogSite m_wdSite{*this};
  CVxWatchDog m_watchDog{m_wdSite};
};
