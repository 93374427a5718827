// The pull side of every media object: IVxSourceImpl<T> gives each pulling consumer its own reader,
// a bounded queue of frames under a 64-bit reader id. The sender offers every frame it sends to
// every reader (Source_PutFrame); a consumer takes frames out of its reader through IVxSource,
// IVxSource_I or IQvSource_I, all of which end in Source_FrameGetEx_I.
//
// A full reader drops its oldest media frame instead of refusing the new one, and the next frame
// its consumer takes is marked as a break. A synchronous reader (eFGT_Sync) that is full makes the
// putter wait for it, for about two thirds of a frame plus "pull_mode.wait_till_get". The putting
// thread works at the priority of the highest thread that asks its readers for frames.
//
// The template is thin: the state and the work lie in the non-template CVxSourceCore
// (VxSourceImpl.cpp). T may hide these hooks:
//   XMLNodePtr SourceSettingsNode_I()       the root of the settings and of the "stat::pull.*" keys
//   HRESULT External_AddRef_I(DWORD) / External_Release_I(DWORD) / External_WaitHandleGet_I(HANDLE*)
//                                           the external-client slots (E_NOTIMPL without a client table)
//   HRESULT Source_OnFrameGet()             before a consumer waits for a frame (a capture class
//                                           starts its device); a failure is returned at once
//   HRESULT Source_OnInit()                 SourceInit's result once the default reader exists
//   HRESULT Source_OnClose(bool lastReader) SourceClose's result once a reader was removed
// The hooks run without the reader map's lock.
#pragma once
#include <atomic>
#include <deque>
#include <map>
#include <vector>

#include "Base/VxAverage.h"
#include "Base/VxAutoObj.h"
#include "DirectX/DXHelpers.h"
#include "TypeLib/Internal.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// One consumer queue of a pull source. Its queue operations belong to the transport.
class VxReader : public AutoObjBase<VxReader, IUnknown> {
 public:
  VxReader();
  ~VxReader() override;

  CRITICAL_SECTION m_cs;
  std::deque<CComPtr<IUnknown>> m_deqFrames;
  HANDLE m_hEvents[2] = {nullptr, nullptr};
  VxWaitClock m_Clock;  // with the reader's waitable timer
};

// One consumer's queue. Events: m_hEvents[0] frames (set while frames are queued), m_hEvents[1]
// space (reset while the queue holds its limit of media frames, set by every take).
class CVxSourceReader : public VxReader {
 public:
  CVxSourceReader(INT limit, bool sync);

  // Queues the frame; when more media frames than the limit are queued, drops the oldest media
  // frame (with the data-only frames before it) and sets `dropped`. False for a null frame.
  bool PutFrame(IUnknown* frame, bool* dropped);
  // Takes a frame: type 1 the oldest, 0 the oldest left queued, 2 or more the oldest emptying the
  // queue, below 0 the newest emptying the queue. With `clone` a reference clone of the frame
  // factory is handed out, marked as a break when drops were pending. False for an empty queue.
  bool TakeFrame(IUnknown** frame, INT type, bool clone);
  // Queued frames that are not data-only frames.
  INT QueueScan();
  // All queued frames.
  INT QueueSize();
  // Age of the oldest queued frame in milliseconds, -1 for an empty queue.
  double OldestAgeMs();
  // All queued frames (data-only ones included) reach the limit.
  bool IsFull();

  HANDLE FramesEvent() const { return m_hEvents[0]; }
  HANDLE SpaceEvent() const { return m_hEvents[1]; }
  LONG DropsSinceTake();
  LONG TotalDrops();

  const INT m_nLimit;
  const bool m_bSync;
  std::atomic<INT> m_nTakerPriority{THREAD_PRIORITY_NORMAL};  // of the thread that asked last
  LONG m_nDropsSinceTake = -1;  // under m_cs; -1 so that the first frame taken is a break
  LONG m_nTotalDrops = 0;       // under m_cs
  bool m_bInitialised = false;  // SourceInit was called for it
  VzUzaroTimer m_WaitTimer;     // the get operation's timed wait

 private:
  struct Meta {
    LONGLONG put;  // clock time of the put
    bool counted;  // a media frame (counts against the limit)
  };
  std::deque<Meta> m_deqMeta;  // beside m_deqFrames, under m_cs
  VzUzaro m_AgeClock;
};

// The non-template state and work of IVxSourceImpl.
class CVxSourceCore {
 public:
  using CReaderPtr = CAutoObj<CVxSourceReader>;

  CVxSourceCore();
  virtual ~CVxSourceCore();
  CVxSourceCore(const CVxSourceCore&) = delete;
  CVxSourceCore& operator=(const CVxSourceCore&) = delete;

  // The get operation. `readerId` null: the default reader. `flags` -1 removes the reader. A reader
  // id of 0 (or a default id that no longer exists) makes a new reader with `buffers` places (below
  // 1: 1 for eFGT_Sync, else "output.buffers", default 4). Without `frame` the reader is only found
  // or made (S_OK). Otherwise waits `maxWait` (100 ns; 0 polls, -1 up to one second) for a frame:
  // E_ABORT on flush, 0x8007044C at end of stream, 0x800705B4 on time-out.
  HRESULT Source_FrameGetEx_I(LONGLONG* readerId, IUnknown** frame, LONGLONG maxWait, LONG flags, INT buffers);

  // Offers the frame to every reader (see the file comment); `putWaitDefault` is the default of
  // "pull_mode.put_wait". S_OK with readers, S_FALSE without, 0x80040227 when refused in the flush
  // or end-of-stream state.
  HRESULT Source_PutFrame(IQvFrame* frame, INT putWaitDefault);

  // Flush state: waiting getters end with E_ABORT, puts other than breaks are refused.
  HRESULT Source_Flush();
  // End-of-stream state: waiting getters end with 0x8007044C, puts other than breaks are refused.
  HRESULT Source_EOS();
  // Releases every reader (waiting getters end with E_ABORT).
  void Source_CloseAll();
  // The host's close: from Source_BeginShut (which flushes) to Source_EndShut every put is refused
  // with 0x80040227, break frames too, which would otherwise end the flush and wait for a first
  // reader that never comes while the close waits for the putting thread.
  void Source_BeginShut();
  void Source_EndShut();

  // ---- the interface operations ----
  HRESULT SourceFrameGet_(LONGLONG maxWait, IVxFrame** frame, LONG flags);
  HRESULT SourceFrameGetEx_(LONGLONG* readerId, LONGLONG maxWait, IVxFrame** frame, LONG flags);
  HRESULT SourceInit_(LONGLONG* readerId);
  HRESULT Source_ReaderRemove_(LONGLONG readerId);
  HRESULT Source_FrameCommand_(LONGLONG* readerId, IUnknown** frame, LONGLONG maxWait, BSTR command);
  HRESULT Source_LastAVPropsGet_(VX_AV_PROPS* props);
  HRESULT Source_FlushAll_();

  // Reads a command text: "remove_reader" alone gives -1; else "flush_reader" 0x20, "sync_reader"
  // 1, "get_events" 0x40 and "buffers = N" (-1 without it).
  static void CommandParse(LPCWSTR command, LONG* flags, INT* buffers);

  // ---- state, for owners and tests ----
  size_t ReaderCount();
  std::vector<LONGLONG> ReaderIds();
  CReaderPtr ReaderGet(LONGLONG readerId);
  LONGLONG DefaultReaderGet();
  bool FlushStateGet() const { return WaitForSingleObject(m_hFlush, 0) == WAIT_OBJECT_0; }
  bool EOSStateGet() const { return WaitForSingleObject(m_hEOS, 0) == WAIT_OBJECT_0; }
  bool HasReadersGet() const { return WaitForSingleObject(m_hHasReaders, 0) == WAIT_OBJECT_0; }
  HANDLE HasReadersEvent() const { return m_hHasReaders; }

 protected:
  virtual XMLNodePtr SourceHostSettings() = 0;
  virtual HRESULT SourceHostFrameGet() { return S_OK; }
  virtual HRESULT SourceHostInit() { return S_FALSE; }
  virtual HRESULT SourceHostClose(bool lastReader) { return S_FALSE; }

 private:
  CReaderPtr Find(LONGLONG id);  // map lock held by the caller
  HRESULT ReaderCreate(LONGLONG* readerId, LONG flags, INT buffers, CReaderPtr& reader);
  void StatAdd(XMLNodePtr& root, LPCWSTR key, INT delta);

  // True (with its warning line and statistic) while a close is under way.
  bool ShutRefused(XMLNodePtr& root, DWORD tid, LPCWSTR timeText);

  SRWLOCK m_lockReaders = SRWLOCK_INIT;  // m_mapReaders, m_llDefault
  std::map<LONGLONG, CReaderPtr> m_mapReaders;
  LONGLONG m_llDefault = 0;
  HANDLE m_hHasReaders = nullptr;  // manual reset
  HANDLE m_hFlush = nullptr;       // manual reset
  HANDLE m_hEOS = nullptr;         // manual reset
  VzUzaro m_PutClock;              // reads the time since the last put
  CAutoObj<IQvFrame> m_LastFrame;  // the last media frame put
  VzUzaroTimer m_PaceTimer;        // the put side's waits (one sending thread)
  CRITICAL_SECTION m_csStat;       // read-and-write-back of the pull statistics
  std::atomic<int> m_nShut{0};     // closes under way (Source_BeginShut)
};

template <class T>
class IVxSourceImpl : public IQvSource_I, public IVxSource_I, public CVxSourceCore {
 public:
  // ---- hooks T may hide ----
  XMLNodePtr SourceSettingsNode_I() { return Self()->_GetXMLNode(nullptr); }
  HRESULT External_AddRef_I(DWORD) { return E_NOTIMPL; }
  HRESULT External_Release_I(DWORD) { return E_NOTIMPL; }
  HRESULT External_WaitHandleGet_I(HANDLE*) { return E_NOTIMPL; }
  HRESULT Source_OnFrameGet() { return S_OK; }
  HRESULT Source_OnInit() { return S_FALSE; }
  HRESULT Source_OnClose(bool) { return S_FALSE; }

  // ---- IVxSource / IVxSource_I ----
  STDMETHOD(SourceFrameGet)(LONGLONG _rtMaxWait, IVxFrame** _ppFrame, LONG _nFlags) override {
    return SourceFrameGet_(_rtMaxWait, _ppFrame, _nFlags);
  }
  STDMETHOD(SourceFrameGetEx)
  (LONGLONG* _pllReaderID, LONGLONG _rtMaxWait, IVxFrame** _ppFrame, eFrameGetFlags _eFlags) override {
    return SourceFrameGetEx_(_pllReaderID, _rtMaxWait, _ppFrame, _eFlags);
  }
  STDMETHOD(SourceInit)(LONGLONG* _pllReaderID) override { return SourceInit_(_pllReaderID); }
  STDMETHOD(Source_ReaderRemove)(LONGLONG _llReaderID) override { return Source_ReaderRemove_(_llReaderID); }
  STDMETHOD(External_AddRef)(DWORD _dwProcessID) override { return Self()->External_AddRef_I(_dwProcessID); }
  STDMETHOD(External_Release)(DWORD _dwProcessID) override { return Self()->External_Release_I(_dwProcessID); }
  STDMETHOD(External_WaitHandleGet)(HANDLE* _phWait) override { return Self()->External_WaitHandleGet_I(_phWait); }

  // ---- IQvSource_I ----
  STDMETHOD(Source_FrameGet)(IUnknown** _ppFrame, LONGLONG _rtMaxWait, BSTR _bsHints) override {
    return Source_FrameCommand_(nullptr, _ppFrame, _rtMaxWait, _bsHints);
  }
  STDMETHOD(Source_ReaderFrameGet)
  (LONGLONG* _pllReaderID, IUnknown** _ppFrame, LONGLONG _rtMaxWait, BSTR _bsHints) override {
    return Source_FrameCommand_(_pllReaderID, _ppFrame, _rtMaxWait, _bsHints);
  }
  STDMETHOD(Source_LastAVPropsGet)(VX_AV_PROPS* _pAVProps) override { return Source_LastAVPropsGet_(_pAVProps); }
  STDMETHOD(Source_FlushAll)() override { return Source_FlushAll_(); }

 protected:
  T* Self() { return static_cast<T*>(this); }
  XMLNodePtr SourceHostSettings() final { return Self()->SourceSettingsNode_I(); }
  HRESULT SourceHostFrameGet() final { return Self()->Source_OnFrameGet(); }
  HRESULT SourceHostInit() final { return Self()->Source_OnInit(); }
  HRESULT SourceHostClose(bool lastReader) final { return Self()->Source_OnClose(lastReader); }
};

// The client side of a pull: what a receiving object calls for each frame of a source object.
class CPullImpl {
 public:
  // Tries IVxSource (SourceFrameGetEx), IQvSource_I (Source_FrameCommand with the command text of
  // `flags`) and IQvSource (SourceFrameGet) in this order. A remove answers S_OK. A frame of another
  // process is made local through the frame factory. E_UNEXPECTED for a source that answers none.
  static HRESULT ReaderCommand(IUnknown* source, LONGLONG* readerId, IVxFrame** frame, LONGLONG maxWait, LONG flags);
  // The command text of get flags ("remove_reader", "sync_reader flush_reader get_events").
  static CComBSTR CommandText(LONG flags);
};
