// The writer object VxWriter: a receiver that is started on a source object and records or
// streams the source's frames through one of its encoding back-ends, the providers: the encoder
// module (index 0 when it is installed), the RTMP output and the Windows Media output. The list of
// providers and their format catalogs, merged into the configuration node "config", are fixed when
// the object is constructed; a destination later picks a format and with it a provider.
//
// This class holds what the object is made of and its life: its parts and interfaces, its
// defaults, registry settings and configuration file, the back-ends' set-up, the stop event and
// the statistics nodes. The destination choice lies in CoVxWriterName.cpp, the recording path in
// CoVxWriterRecord.cpp, file switching in CoVxWriterSwitch.cpp and the statistics in
// CoVxWriterStats.cpp.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Classes/VxObjectShell.h"
#include "Classes/VxPersist.h"
#include "Classes/VxPlugins.h"
#include "Classes/VxReceiverImpl.h"
#include "Classes/VxSchedulerImpl.h"
#include "Classes/VxSenderInfo.h"
#include "CoVxFile.h"
#include "CoVxItem.h"
#include "CoVxPlaylist.h"
#include "Devices/VxFormatConvert.h"
#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "Helpers/MultiChannels_Encoding.h"
#include "Helpers/VxCallGate.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "VxWriterAdivod.h"
#include "VxWriterProvider.h"
#include "VxWriterStats.h"
#include "atlcom.h"

class CCoVxWriter;

// The writer's scheduler makes the module's items, files and playlists for its tasks.
template <>
struct VxSchedulerTypes<CCoVxWriter> {
  using Item = CCoVxItem;
  using File = CCoVxFile;
  using Playlist = CCoVxPlaylist;
};

// The class identifier of the encoder module's back-end class VxWriterFFM.
inline constexpr CLSID CLSID_VxWriterFFM = {0x6E9E7A13, 0xD43A, 0x4E1F, {0xB1, 0xCB, 0x85, 0x6B, 0x86, 0x03, 0x00, 0xDA}};

class ATL_NO_VTABLE CCoVxWriter : public CComObjectRootEx<CComMultiThreadModel>,
                                  public CComCoClass<CCoVxWriter, &CLSID_VxWriter>,
                                  public IVxPropsImpl<CCoVxWriter, IVxProps>,
                                  public IVxReceiverImpl<CCoVxWriter, IVxReceiver>,
                                  public IVxObjectImpl<CCoVxWriter>,
                                  public IVxSenderInfoImpl<CCoVxWriter, IVxSenders>,
                                  public IVxFormatImpl<CCoVxWriter, IVxFormat>,
                                  public IVxPluginsImpl<CCoVxWriter, IVxPlugins_I>,
                                  public IVxWriter,
                                  public IVzAdivodImpl<CCoVxWriter>,
                                  public IVxSchedulerImpl<CCoVxWriter>,
                                  public IVxPersistImpl<CCoVxWriter, XMLNodePtr>,
                                  public IProvideClassInfoImpl<CCoVxWriter, &CLSID_VxWriter, &LIBID_TESSALYLib>,
                                  public IVxWriterProviderOwner {
  using Props = IVxPropsImpl<CCoVxWriter, IVxProps>;
  using Receiver = IVxReceiverImpl<CCoVxWriter, IVxReceiver>;

 public:
  BEGIN_COM_MAP(CCoVxWriter)
  COM_INTERFACE_ENTRY(IVxObject)
  COM_INTERFACE_ENTRY(IVxProps)
  COM_INTERFACE_ENTRY(IVxReceiver)
  COM_INTERFACE_ENTRY(IVxSenders)
  COM_INTERFACE_ENTRY(IVxFormat)
  COM_INTERFACE_ENTRY2_IID(IID_IVxReceiver_I, IVxReceiver_I, Receiver)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugins, IVxPlugins_I)
  COM_INTERFACE_ENTRY_IID(IID_IVxPlugin, IVxPlugins_I)
  COM_INTERFACE_ENTRY(IVxWriter)
  COM_INTERFACE_ENTRY(IVzAdivod)
  COM_INTERFACE_ENTRY(IConnectionPointContainer)
  COM_INTERFACE_ENTRY(IVxPersist)
  COM_INTERFACE_ENTRY(IVxScheduler)
  COM_INTERFACE_ENTRY_AGGREGATE(IID_IMarshal, m_cpMarshaler.p)
  COM_INTERFACE_ENTRY_IID(IID_IQvProps, IVxProps)
  COM_INTERFACE_ENTRY_IID(IID_IQvFormat, IVxFormat)
  COM_INTERFACE_ENTRY(IProvideClassInfo)
  END_COM_MAP()
  DECLARE_GET_CONTROLLING_UNKNOWN()

  static constexpr LPCWSTR kRegistryKey = u"Software\\Corvane\\Tessaly\\VxWriter";

  // The three back-ends' set-ups, replaceable by tests: each gives the provider it built, or none.
  struct BackendMakers {
    std::function<std::unique_ptr<VxWriterProvider>(CCoVxWriter* owner, bool external)> ffmpeg;
    std::function<std::unique_ptr<VxWriterProvider>(CCoVxWriter* owner)> rtmp;
    std::function<std::unique_ptr<VxWriterProvider>(CCoVxWriter* owner)> wm;
  };
  // The makers every writer constructed afterwards uses (an empty member: the built-in one).
  static void BackendMakersSet(BackendMakers makers);

  CCoVxWriter();
  ~CCoVxWriter() override;
  HRESULT FinalConstruct();
  void FinalRelease();

  static LPCOLESTR ClassInfoName_I() { return u"VxWriter"; }
  static LPCOLESTR ClassInfoDoc_I() { return u"Corvane VxWriter Class"; }
  static constexpr char kAdivodConfigSet[] = "IVzAdivodImpl<class CCoVxWriter>::ConfigSet";
  static constexpr char kAdivodConfigSetAll[] = "IVzAdivodImpl<class CCoVxWriter>::ConfigSetAll";

  // ---- the shell's hooks ----
  HRESULT OnObjectStart(IUnknown* source, BSTR* name, eVxState* state);
  HRESULT OnObjectClose();
  LPCWSTR ObjectClassName_I() { return u"CCoVxWriter"; }
  LPCWSTR PluginsClassName_I() { return u"CCoVxWriter"; }

  // ---- the receiver part's and the pull thread's hooks: the frame path (CoVxWriterRecord.cpp) ----
  HRESULT OnReceiveAV(BSTR channel, IVxFrame_I* frame);
  static const char* ReceiverClass_I() { return "CCoVxWriter"; }
  HRESULT ReceiverFlush_I(BSTR channel) { return OnReceiveFlush(channel); }
  HRESULT ReceiverEnd_I(BSTR channel) { return OnReceiveEnd(channel, false); }
  HRESULT PackerFlush() { return OnReceiveFlush(nullptr); }
  HRESULT PackerEOS() { return OnReceiveEnd(nullptr, false); }
  bool PullDropIsBreak_I() { return true; }
  HRESULT PullSourceFind_I(LPCWSTR name, IUnknown** source);
  // The back-end's end of stream after the queue was drained, and its flush at once.
  HRESULT OnReceiveEnd(BSTR channel, bool remove);
  HRESULT OnReceiveFlush(BSTR channel);

  // ---- the scheduler's hooks: the writer has no list of its own ----
  HRESULT PlaylistPosSet_I(const CAutoObj<CCoVxItem>&, double) { return E_NOTIMPL; }
  CComPtr<IVxContainer_I> ContainerGet_I() { return nullptr; }
  HRESULT FilePlayStart() { return E_NOTIMPL; }

  // ---- persistence: the configuration tree ----
  HRESULT PersistSaveDocument_I(const XMLNodePtr& config, LPCWSTR path, const XMLNodePtr& param);
  HRESULT PersistLoadDocument_I(const XMLNodePtr& root, LPCWSTR path, const XMLNodePtr& param);
  HRESULT PersistClassId_I(CLSID* clsid) {
    *clsid = CLSID_VxWriter;
    return S_OK;
  }

  // ---- IVxProps: where the back-end objects run, before the generic routing ----
  STDMETHOD(PropsGet)(BSTR _bsPropName, BSTR* _pbsPropValue) override;
  // ---- the property template's hooks (CoVxWriterProps.cpp): "encoder" and "encoder::..." keys
  // go to the active back-end object's properties; an emptied "object::vfilter" drops the filter;
  // "writer.refuse_links" true refuses the linked files it names itself, and stays true;
  // "writer.write_roots" holds those files to its folders, and stays as first set ----
  HRESULT PropsRedirectVx_I(BSTR key, INT access, CVxPropsTarget& target);
  HRESULT PropsRedirectQv_I(BSTR key, INT access, CVxPropsTarget& target);
  HRESULT OnSetMProps(BSTR name, BSTR value);
  // The hooks of the two bound settings: each takes the value it is given, under m_csBounds.
  HRESULT RefuseLinksSet(LPCWSTR value);
  HRESULT WriteRootsSet(LPCWSTR value);

  // ---- IVxWriter: the destination choice (CoVxWriterName.cpp) ----
  STDMETHOD(WriterNameSet)(BSTR _bsName, BSTR _bsProps) override;
  STDMETHOD(WriterNameGet)(BSTR* _pbsName) override;
  STDMETHOD(WriterSkip)(DOUBLE _dblSkipTime) override;

  // The start of a recording run from the thread pool ("writer.async_start"): the work item holds
  // the writer and the source until it has called ObjectStart_I.
  HRESULT AsyncStartQueue(IUnknown* source);
  static DWORD WINAPI AsyncStartProc(LPVOID item);
  // ---- the start and the stop of a recording (CoVxWriterRecord.cpp) ----
  // A further sender of a multi-sender writer is only connected; a DVB destination adjusts the
  // queue for the run; with "writer.async_start" the start step runs on the thread pool.
  STDMETHOD(ObjectStart)(IUnknown* _pSource) override;
  // The start step: resumes a pause, starts a closed writer or adds the source to a started one.
  HRESULT ObjectStart_I(IUnknown* source);
  // Connects the input channel (once) and raises "start" when asked.
  HRESULT OnStart(bool sendEvent);
  HRESULT OnStop();
  // Drains the queue while the writer runs and the back-end keeps writing (a wait in which it
  // writes nothing lasts at most "writer.close_timeout"), then drops the rest.
  HRESULT WaitEncoder();
  // How WaitEncoder waits between its polls: on `event` up to `ms`, or (null event) sleeps `ms`.
  // Tests count the polls with a wait of their own (null restores the real one).
  using PollWait = void (*)(HANDLE event, DWORD ms);
  static void PollWaitSet(PollWait wait);

  // ---- the frame path's stages ----
  // Per-channel step: gain, plug-ins, pause and skip, then the direct write or the queue.
  HRESULT OnReceiveAV_Main(BSTR channel, IVxFrame_I* frame);
  // Writes one frame (or performs a switch for a null one) to the current back-end. A `direct`
  // write (the receiving thread's own, no queue) passes the write gate: a stop waits for it before
  // the back-end closes, and one that comes after the stop began is dropped (S_FALSE).
  HRESULT OnReceiveAV_I(BSTR channel, IUnknown* frame, bool direct = false);
  size_t QueueLength();

  // ---- file switching (CoVxWriterSwitch.cpp) ----
  // Request mode prepares the next file and marks the switch point; perform mode switches.
  HRESULT SwitchToFile(BSTR name, BSTR props, bool request);
  // The base name with the next counter: "show_0001.mp4".
  CComBSTR NextFileName(LPCWSTR base);
  // Why the writer may not write the target `name`: the first of its files that lies outside
  // "writer.write_roots" (resolved, as the folders are at this moment) or, with
  // "writer.refuse_links", whose last part is a symbolic link; empty when it may.
  std::u16string NextFileRefusal(LPCWSTR name) const;
  // Ends the recording when `next` is refused (NextFileRefusal): the error line, the switch over
  // and RecordingFail with E_ACCESSDENIED. False, nothing done, for a file that may be written.
  bool PartRefused(LPCWSTR next);
  void OnFileClose(LPCWSTR file);
  static DWORD WINAPI SwitchToFileProc(LPVOID writer);
  static DWORD WINAPI CloseWriterProc(LPVOID writer);

  // ---- IVxWriterProviderOwner ----
  void ProviderFileClosed(LPCWSTR destination) override;
  void ProviderSwitchDone() override;

  // Runs the format part's conversion of one frame and appends every resulting frame, with a
  // reference of its own, to `out`; the conversion's result. A frame that needs no conversion
  // is appended itself.
  HRESULT FormatConvertToArray(IUnknown* frame, std::vector<CComPtr<IUnknown>>& out, bool force);

  // ---- the configuration file ("config.path", next to the module unless absolute) ----
  // Loads the file into the configuration; a missing or broken file changes nothing.
  HRESULT ConfigLoad_I();
  // Saves the configuration as the file (UTF-16 with "config.unicode"); a failure is not reported.
  HRESULT ConfigSave_I();
  // The file's full path; empty when "config.path" is empty or cannot be resolved.
  CComBSTR ConfigFilePath_I();
  // Whether frames bypass the writer's own queue (buffering rule).
  bool IsNoBuffer();
  // The SRT rule for the destination `destination`, asked of the current provider's active
  // back-end object; whether it applied.
  bool SrtBuffersCheck(LPCWSTR destination);

  // The parameter text handed to a back-end object's WriterNameSet: the chosen configuration,
  // the attribute line `props` and the forwarded settings.
  HRESULT BackendPropsGet(LPCWSTR props, CComBSTR& out);

  // The queue thread's body: writes the queued frames in order.
  DWORD RunThread();

  // ---- what the back-end set-ups and tests read ----
  size_t ProvidersCount() const { return m_arrProvidersPtr.size(); }
  VxWriterProvider* ProviderGet(size_t index) {
    return index < m_arrProvidersPtr.size() ? m_arrProvidersPtr[index].get() : nullptr;
  }
  XMLNodePtr ConfigNodeGet() { return m_config; }
  XMLNodePtr PropsRoot() { return m_pXMLProps; }
  bool IsSwitching() const { return m_bSwitching.load(); }
  // Takes the switch-in-progress flag (0 to 1); false when a switch already runs.
  bool SwitchingTake();
  // The current provider's active back-end object with a reference of its own, read under the
  // lock that provider changes hold; null when there is none.
  CComPtr<IVxObject_I> ActiveBackendGet();
  INT CurrentProviderIndex() const { return m_nCurrentProvider.load(); }
  bool FormatNoBuffer() const { return m_bFormatNoBuffer; }
  // The pause the recording path consumes (100-ns units).
  LONGLONG SkipCounterGet();
  // The statistics that the stop (or a failure) took of the file it closes.
  XMLNodePtr ClosedFileNodeGet() { return m_statClosed; }
  MultyChannels_Initalizer& MultiChannels() { return m_multi; }
  // The destination and the parameter text last handed to a back-end, and the file counter.
  CComBSTR DestinationNameGet() const;
  CComBSTR DestinationPropsGet() const { return m_bsDestProps; }
  INT FileCounterGet() const { return m_nFileCounter; }
  HANDLE StopEventGet() const { return m_hStopEvent; }

 private:
  using ProviderPtr = std::unique_ptr<VxWriterProvider>;

  ProviderPtr FfmpegProviderMake(bool external);
  // The encoder module's provider (on its own thread) with its catalog put into `config`.
  ProviderPtr FfmpegSetUp(const BackendMakers& makers, bool external, const XMLNodePtr& config);
  ProviderPtr RtmpProviderMake();
  ProviderPtr WmProviderMake();
  // A bound setting's hook after a set of `key`: puts `kept`, the value the writer holds, back
  // into the tree (a set that raced this one may have written it over); E_ACCESSDENIED when the
  // set asked for another value.
  HRESULT BoundKept(LPCWSTR key, LPCWSTR kept, bool refused);
  // Appends a provider; with `merge` its format list goes into config::format (RTMP formats also
  // carry no_buffer).
  void ProviderAppend(ProviderPtr provider, bool merge, bool noBuffer);
  // stat, stat::total and stat::last, with their counters at 0.
  void StatNodesSetup();
  HRESULT StopEventCreate();
  // __writer_stop_event_name__ and __thread_ID__ on the property root.
  void StopEventPublish();
  void DestinationNameSet(LPCWSTR name);
  // The current provider, or null for an invalid index.
  VxWriterProvider* CurrentProvider();
  // The back-end target of an encoder key (through its IVxProps unless `qv` or it has none).
  HRESULT EncoderTarget(BSTR key, bool qv, CVxPropsTarget& target);
  // ---- the destination choice's steps ----
  // A destination while recording switches the running recording to it.
  HRESULT NameSwitch(BSTR name, BSTR props);
  // A stream address whose scheme the effective line's protocol does not serve (the default MP4
  // file format for "rtmp://", say) selects the format option that streams over that scheme, else
  // the format the address implies; a format the caller's line names stays. True when it selected.
  bool AddressFormatSelect(BSTR name, BSTR props, const CComBSTR& line);
  // The "format" of the effective parameter line, else the one the destination implies.
  std::u16string FormatOf(BSTR name, BSTR props, const CComBSTR& line);
  // The format node whose id (any case) is `format`; empty for none.
  XMLNodePtr FormatNodeFind(const std::u16string& format);
  // Makes the provider the format node names current (clamped to the list).
  void ProviderChoose(CoXMLNode* format, BSTR name, BSTR props);
  // Configures the current provider's active back-end object for the destination.
  HRESULT NameHandOver(BSTR name, const CComBSTR& line);

  // ---- the start's steps (CoVxWriterRecord.cpp) ----
  // Connects a further sender of a multi-sender writer and registers its channel.
  HRESULT SenderConnect(IUnknown* source);
  // Saves and adjusts rate_control, pull_mode and writer.buffers for a DVB destination.
  void DvbStartAdjust();
  void DvbStartRestore();
  HRESULT OnRegisterObject(BSTR* name);
  // ---- the frame path's steps ----
  // Break correction, conversion and the video filter; each result frame goes on to Main.
  void BreakCorrect(IVxFrame_I* frame);
  HRESULT FilterAndPass(BSTR channel, IUnknown* frame);
  // The plug-in chain; false when it failed (the frame is dropped).
  bool PluginsPass(CComPtr<IVxFrame_I>& frame);
  // Pause and skip of channel 0; false when the frame is dropped.
  bool PauseSkip(IQvFrame* frame, VX_TIME& time, const VX_AV_PROPS& props);
  // The queue's admission; false when a live frame was dropped at a full queue.
  bool QueueAdmit(const VX_TIME& time);
  // The channel's format into the multi-channel table; the table's description to the back-end
  // once every channel is known.
  void ChannelPropsRegister(BSTR channel, const VX_AV_PROPS& props, LONG videoBytes);
  // The frame's "dst_file", the output timecode, OnFrame and the extended statistics.
  void QueuedFrameExtras(IUnknown* frame, const VX_AV_PROPS& props);
  HRESULT QueuePut(BSTR channel, IUnknown* frame);
  // Counts the frame and hands it to the back-end; `split` tells whether it ends its file. False
  // when a direct write was refused because the stop began.
  bool HandOver(IVxReceiver_I* receiver, BSTR channel, IUnknown* frame, bool direct, HRESULT& hr, bool& split);
  // The back-end's answer to one frame: the events, the state and the self-close. An answer that
  // comes while the stop closes the back-end is only logged.
  void ReceiveResult(HRESULT hr, BSTR channel, size_t index);
  // Ends the recording on a failure: state -1, the closed file's statistics, "error-abort" with
  // the signed decimal `hr`, and the self-close.
  void RecordingFail(HRESULT hr);
  // How many 500 ms polls "writer.close_timeout" allows a stop.
  LONGLONG ClosePolls();
  // Closes the write gate and waits (at most "writer.close_timeout") for the direct writes in flight.
  void DirectWritesWait();
  // The split point of a file: the switch-count limit or the switch.
  void SplitPointReached();
  void EventRaise(LPCWSTR name, LPCWSTR param);
  void SelfCloseQueue();
  void StateSet(eVxState state) { __atomic_store_n(&m_eState, static_cast<LONG>(state), __ATOMIC_SEQ_CST); }
  size_t ChannelIndex(BSTR channel);
  // ---- statistics (CoVxWriterStats.cpp) ----
  void StatsReset();
  // The counters of one frame; whether the frame ends its file.
  bool StatsOnFrame(size_t index, BSTR channel, const VX_TIME& time, const VX_AV_PROPS& props, LONG audioBytes,
                    bool video, LPCWSTR fileName);
  void StatsClosedCopy();
  // A new node (outside the property tree) with the attributes of stat::last.
  XMLNodePtr StatsLastCopy();
  void StatsStartTime();
  // The output timecode of the next frame (the first frame's from the back-end's settings).
  void OutputTimecodeNext(const VX_AV_PROPS& props);
  void OutputTimecodeStart(const VX_AV_PROPS& props);  // under m_csTimecode
  // The next frame starts the output timecode anew.
  void OutputTimecodeReset();
  void ExtendedStats(BSTR channel, size_t index, IUnknown* frame);
  // The nodes a frame of channel `index` writes into (L, T, S).
  struct StatNodes {
    XMLNodePtr last, total, stat;
  };
  StatNodes StatNodesFor(size_t index, BSTR channel);
  void ChannelStatesSize(size_t n);
  void FileCorrectorsReset();

  std::vector<ProviderPtr> m_arrProvidersPtr;
  CRWSynchroLiteRW m_lockProviders;  // provider changes hold it for writing, the routing for reading
  std::atomic<INT> m_nCurrentProvider{0};
  bool m_bFormatNoBuffer = false;
  CComPtr<IVxSender_I> m_cpSource;
  XMLNodePtr m_config;
  XMLNodePtr m_statTotal;
  XMLNodePtr m_statLast;
  XMLNodePtr m_statClosed;  // statistics of the file the stop closes, not in the property tree
  // Statistics of the file the last switch ended, until that file's close sends them (under
  // m_csSwitchEvents): a stop right after the switch copies the next file's into m_statClosed.
  XMLNodePtr m_statSwitched;
  HANDLE m_hStopEvent = nullptr;
  CComBSTR m_bsStopEventName;
  std::atomic<bool> m_bSwitching{false};
  // The destination, which a client's name call sets while the frame path's threads read it: under
  // m_csDestName, through DestinationNameGet and DestinationNameSet.
  mutable std::mutex m_csDestName;
  CComBSTR m_bsDestName;
  CComBSTR m_bsDestProps;
  INT m_nFileCounter = 0;
  std::mutex m_csStart;  // the start lock: the skip counter and the pause
  LONGLONG m_llSkip = -1;
  // The output timecode, the frame path's: a start resets it while a pull thread may already
  // deliver frames.
  std::mutex m_csTimecode;
  VX_TIMECODE m_tcOutput{};
  bool m_bBreakMark = false;
  VX_TIME m_timeLast{};
  CComBSTR m_cbsChannelID;  // the input channel from the source
  struct QueuedFrame {
    CComBSTR channel;
    CComPtr<IUnknown> frame;  // none: a switch marker
  };
  std::mutex m_csQueue;  // the queue lock
  std::deque<QueuedFrame> m_deqFrames;
  HANDLE m_hSpaceEvent = nullptr;
  std::mutex m_csMulti;  // the multi-channel lock
  MultyChannels_Initalizer m_multi;
  std::vector<std::unique_ptr<WriterChannelState>> m_channels;
  std::atomic<bool> m_bSwitchOnNext{false};
  bool m_bSplitRefusedLogged = false;  // a provider that cannot split said so once this run
  // The bound settings as the writer holds them, whatever the tree says, under m_csBounds.
  mutable std::mutex m_csBounds;
  bool m_bRefuseLinks = false;          // "writer.refuse_links" was set true
  std::u16string m_writeRootsText;      // "writer.write_roots" as first set; empty: not set
  std::vector<std::u16string> m_writeRoots;
  std::recursive_mutex m_csSwitchEvents;  // "switch" is raised before the old file's "file-close"
  VxCallGate m_gate;  // the direct writes in flight; closed from the stop to the next start
  CSimpleThreadBase<CCoVxWriter> m_worker;
  CVxFormatConvert m_convert;
  CComPtr<IUnknown> m_cpMarshaler;
};

// Names a new manual-reset named event base + "__" + n for the first n whose event did not exist
// yet; the full name replaces `base` and the handle goes to `handle` (closed when none is given).
// E_FAIL when every number is taken.
HRESULT NamedEventCreateUnique(CComBSTR& base, HANDLE* handle);
