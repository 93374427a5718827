// The decoder's file class VxFileFFM_I: opens a file or stream from a path and a parameter line,
// describes it under "info", and delivers its frames on a thread of its own to the receiver that
// SetInterface names, paced by the receiver's blocking; seeks, rates and single-frame grabs. As a
// frame-level reader (ReaderOpen) it hands out one frame per request instead, without a thread.
#pragma once
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Devices/VxFormats.h"
#include "Devices/VxPropsImpl.h"
#include "FFMFrames.h"
#include "FFMInput.h"
#include "FFMOptions.h"
#include "FFMSideData.h"
#include "TypeLib/Internal.h"
#include "atlcom.h"

CORVANE_CLASS_ID(VxFileFFM_I, "D6FC798C-B43E-43EB-B135-5F87CF93B984");

namespace corvane::fileffm {

// What the receiver's answer to a frame tells the delivery thread.
enum class eDeliverResult {
  Next,     // taken (or dropped by the receiver): go on
  Retry,    // not the receiver's current source yet: offer the same frame again
  Hold,     // the receiver ended the file or failed: wait for a new command
};
eDeliverResult DeliverResultOf(HRESULT hr);

class ATL_NO_VTABLE CVxFileFFM : public CComObjectRootEx<CComMultiThreadModel>,
                                 public CComCoClass<CVxFileFFM, &CLSID_VxFileFFM_I>,
                                 public IVxObject_I,
                                 public IVxFile,
                                 public IQvReader,
                                 public IVxPropsImpl<CVxFileFFM, IQvProps>,
                                 public IVxFormatImpl<CVxFileFFM, IQvFormat> {
 public:
  BEGIN_COM_MAP(CVxFileFFM)
  COM_INTERFACE_ENTRY(IVxObject_I)
  COM_INTERFACE_ENTRY(IVxFile)
  COM_INTERFACE_ENTRY(IQvReader)
  COM_INTERFACE_ENTRY(IQvSource)
  COM_INTERFACE_ENTRY(IQvProps)
  COM_INTERFACE_ENTRY_IID(IID_IVxProps, IQvProps)
  COM_INTERFACE_ENTRY(IQvFormat)
  COM_INTERFACE_ENTRY_IID(IID_IVxFormat, IQvFormat)
  END_COM_MAP()

  CVxFileFFM();
  ~CVxFileFFM();
  HRESULT FinalConstruct();
  // After a property write: "crop" takes effect on the next frame.
  HRESULT OnSetMProps(BSTR name, BSTR value);
  void FinalRelease();

  // IVxObject_I
  STDMETHOD(Init)(IUnknown* _pReceiver) override;
  STDMETHOD(Close)() override;
  STDMETHOD(SetInterface)(IUnknown* _pReceiver, INT _bKeepOldOpen) override;
  STDMETHOD(AVPropsGet)(VX_VID_PROPS* _pVidProps, VX_AUD_PROPS* _pAudProps) override;
  STDMETHOD(StateGet)(eVxState* _peState, IUnknown** _ppReceiver) override;
  STDMETHOD(Reserved)() override { return E_NOTIMPL; }

  // IVxFile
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
  // The timecode forms count frames at the file's own rate from its start timecode.
  STDMETHOD(FileInOutSetTC)(VX_TIMECODE _tcIn, VX_TIMECODE _tcOut) override;
  STDMETHOD(FileInOutGetTC)(VX_TIMECODE* _ptcIn, VX_TIMECODE* _ptcOut, LONG* _pbOutSpecified) override;
  STDMETHOD(FilePosSetTC)(VX_TIMECODE _tcPos) override;
  STDMETHOD(FilePosGetTC)(VX_TIMECODE* _ptcPos) override;
  STDMETHOD(FileFrameGetByTC)(VX_TIMECODE _tcPos, IVxFrame** _ppFrame) override;

  // IQvReader: opens the path with the option text ("name='value'" pairs: the parameter line of
  // FileNameSet, and "loop" and "interlace" ('top', 'bottom') of the frame-level reader). The
  // property "loop" ("true") starts the file again after its last frame; "external_process" is
  // kept (the file always opens in this process).
  STDMETHOD(ReaderOpen)(BSTR _bsPath, BSTR _bsProps) override;
  STDMETHOD(ReaderDurationGet)(DOUBLE* _pdblDuration) override;
  // IQvSource: the source's properties (video and sound of the file), and its frames one at a
  // time: frame n (from the file's start; -1 the one after the last handed out), converted by the
  // frame factory to the asked properties (fields left 0 keep the source's). Each frame carries its
  // number in the timecode's extra counter and eQvF_Last when it is the file's last; past the end
  // of a file that does not loop the last frame comes again. The frame-by-time forms are not
  // offered (E_NOTIMPL); 0x80040209 (VFW_E_NOT_CONNECTED) while nothing is open.
  STDMETHOD(SourceAVPropsGet)(VX_AV_PROPS* _pAVProps) override;
  STDMETHOD(SourceFrameGet)(LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) override;
  STDMETHOD(SourceFrameConvertedGet)(VX_AV_PROPS* pAVPropsOut, LONGLONG rtMaxWait, IQvFrame** ppFrame,
                                     BSTR bsHints) override;
  STDMETHOD(SourceFrameGetByTime)(DOUBLE, LONGLONG, IQvFrame**, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(SourceFrameGetByNumber)(LONG nFrameNo, LONGLONG rtMaxWait, IQvFrame** ppFrame, BSTR bsHints) override;
  STDMETHOD(SourceFrameConvertedGetByTime)(VX_AV_PROPS*, DOUBLE, LONGLONG, IQvFrame**, BSTR) override {
    return E_NOTIMPL;
  }
  STDMETHOD(SourceFrameConvertedGetByNumber)(VX_AV_PROPS* pAVPropsOut, LONG nFrameNo, LONGLONG rtMaxWait,
                                             IQvFrame** ppFrame, BSTR bsHints) override;

 private:
  // The decoding state that only the delivery thread (or a caller holding m_inputLock while the
  // thread does not run) touches.
  struct Decode;

  HRESULT OpenInput();
  void StartThread();
  void StopThread();
  void Run();
  // One step of the thread: apply a command, or produce and hand on one frame.
  void Step(std::unique_lock<std::mutex>& lock);
  void ApplySeek(double seconds, double rate);
  // The frame that forward and reverse play start from.
  void PositionSet(LONGLONG from);
  void GridRateApply();
  void ReverseFill();
  HRESULT ProduceReverse(CComPtr<IQvFrame>& frame, bool& end);
  HRESULT Produce(CComPtr<IQvFrame>& frame, bool& end);
  HRESULT ProduceVideo(CComPtr<IQvFrame>& frame, bool& end);
  HRESULT ProduceAudioOnly(CComPtr<IQvFrame>& frame, bool& end);
  // The next picture to hand on with its frame number; false at the end or at the out point.
  bool NextPicture(AVFrame** picture, LONGLONG* number);
  // Whether frame slot n has a whole slot of sound to hand on (read on until it is there), when
  // frames at this rate carry sound: a slot without a picture of its own then still comes.
  bool SlotHasSound(LONGLONG n);
  // The frame of a slot without a picture (before the first one after a seek, in a gap of a
  // stream of variable rate, or past the last one): the picture before it again, marked as a
  // repeat, or before the first picture the one that comes; with the slot's sound.
  HRESULT SlotFrame(LONGLONG slot, CComPtr<IQvFrame>& frame);
  // Whether frames at this rate carry the file's sound (else silence of the same length).
  bool SoundPlays(double rate) const;
  // Reads on until the sound up to sample `end` is there (or the track ends, or pictures pile up).
  void SoundReadTo(LONGLONG end);
  // The sound of frame n (silence when `silent`), read on until it is there.
  std::vector<BYTE> SoundOf(LONGLONG n, bool silent);
  // The frame of a picture at frame n with its sound, stamped with its flags.
  HRESULT PictureFrame(const AVFrame* picture, LONGLONG n, const std::vector<BYTE>& sound, LONG flags,
                       CComPtr<IQvFrame>& frame);
  bool ReadOne();
  // What one production step gave the thread.
  struct Produced {
    CComPtr<IQvFrame> frame;
    HRESULT hr = S_OK;
    bool end = false;      // nothing more to hand on (file end, or a point with `atPoint`)
    bool atPoint = false;
    bool lost = false;     // a network stream stopped
    bool flush = false;    // the frame is the first after a seek
  };
  Produced ProduceUnlocked(std::unique_lock<std::mutex>& lock);
  void AtEnd(bool atPoint, std::unique_lock<std::mutex>& lock);
  // Keeps a prepared frame that a pause, a stop or a receiver change held back (under m_lock).
  void CarrySet(IQvFrame* frame);
  void Deliver(IQvFrame* frame, bool flush, std::unique_lock<std::mutex>& lock);
  void EndOfMedia(std::unique_lock<std::mutex>& lock);
  // A call of the delivery thread into the receiver: m_lock is released for it, and m_called
  // names the receiver meanwhile.
  class ReceiverCall;
  // Applies the pending seek (m_lock held, released meanwhile).
  void SeekRun(std::unique_lock<std::mutex>& lock);
  // A receiver may keep a frame (or the end) from before a seek waiting inside the delivery
  // thread's call until it takes frames. A seek asked on another thread meanwhile tells that
  // receiver that a flush begins, which ends such a wait; the delivery thread ends the flush once
  // the seek is applied, before it hands on anything of the new position.
  // Under m_lock: the receiver to tell, or none (then nothing of the old position can wait).
  CComPtr<IVxReceiver_I> FlushBeginTake();
  // Without m_lock: the begin, after which the flush is open until the delivery thread ends it.
  void FlushBegin(IVxReceiver_I* receiver);
  // Under m_lock: the receiver whose flush is open, once a begin on its way has reached it.
  CComPtr<IVxReceiver_I> FlushOpenTake(std::unique_lock<std::mutex>& lock);
  void FlushSend(IVxReceiver_I* receiver, INT flag);
  void StampFrame(IQvFrame* frame, LONGLONG n, LONG flags);
  // The picture's A/53 captions as the frame's "GA94" item, after those of the pictures passed
  // over since the last one (CaptionsKeep).
  void CaptionsAttach(const AVFrame* picture, IQvFrame* frame);
  void CaptionsKeep(const AVFrame* picture);
  // The SCTE messages waiting and the subtitles shown at frame n, as the frame's strings.
  void SideDataAttach(IQvFrame* frame, LONGLONG n);
  // A packet of a data or subtitle stream into the side-data queue.
  void DataTake(AVPacket* packet);
  void SubtitleTake(AVPacket* packet);
  // The video carries captions: "info::cc_type" tells their kind.
  void CaptionsFound();
  // The most decoded pictures held ahead, and reading ahead to the buffer's minimum.
  size_t PendingLimit() const;
  void ReadAhead();
  // In steady play, once a single picture is left queued, a few decoded one after another within
  // a frame's time: each while the pictures it refers to are still in the processor's caches,
  // which a picture decoded alone between other work reads back from memory.
  void DecodeRun();
  // "buffer.*": what is queued now.
  void BuffersPublish();
  void Rebase(double seconds);
  void CropApply(const FFMCrop& crop);
  void OpenOnThread(std::unique_lock<std::mutex>& lock);
  void StreamLost(std::unique_lock<std::mutex>& lock);
  CComPtr<IQvFrame> AddedFrame();
  bool ResolveWithDownloader();
  void StatsUpdate(double convertMs, double receiveMs, bool video, bool audio);
  VX_VID_PROPS TargetVideo();
  VX_AUD_PROPS TargetAudio();
  void FormatsPublish();
  std::u16string LogName() const;
  LONGLONG FrameOf(double seconds) const;
  // The file's time line as timecodes: its frame rate and start timecode (none: 00:00:00:00).
  struct TimecodeBase {
    double rate = 25.0;
    LONGLONG start = 0;
    bool drop = false;
    bool fromSource = false;  // the start timecode came from the file
  };
  TimecodeBase TimecodeBaseGet();
  // Seconds of a timecode (`def` for none or an invalid one), and the timecode of seconds.
  double SecondsOfTimecode(const VX_TIMECODE& tc, double def);
  VX_TIMECODE TimecodeOfSeconds(double seconds);
  LONGLONG StartSample(LONGLONG n) const;

  // The frame-level reader's steps (VxFileFFMReader.cpp): the frame of number n (-1 the next)
  // under m_inputLock, its number, and the conversion to the asked properties.
  HRESULT PullFrame(LONG number, CComPtr<IQvFrame>& frame);
  HRESULT PullProduce(CComPtr<IQvFrame>& frame, bool& end);
  static HRESULT PullConvert(IQvFrame* frame, const VX_AV_PROPS* wanted, LONGLONG number, IQvFrame** out);
  bool PullLoops();
  bool m_pull = false;         // opened by ReaderOpen
  LONGLONG m_pullNext = 0;     // the frame that a request for the next one gets
  CComPtr<IQvFrame> m_pullLast;  // the last frame handed out, again past the end
  LONGLONG m_pullLastN = -1;

  // Settings of the open file.
  std::u16string m_path;
  std::string m_url;  // what FFmpeg opens
  FFMOptions m_options;
  bool m_network = false;
  bool m_hasVideo = false;
  bool m_live = false;  // a stream without an end (kept across reconnects)
  HRESULT m_hrOpen = E_UNEXPECTED;
  double m_duration = 0.0;
  double m_in = 0.0, m_out = 0.0;
  std::string m_startTimecode;
  std::mutex m_tcLock;
  TimecodeBase m_tcBase;  // under m_tcLock

  std::unique_ptr<Decode> m_decode;
  CFFMInput m_grab;        // the input of FileFrameGet
  std::mutex m_grabLock;
  std::mutex m_inputLock;  // the input and the decoding state

  // Control shared with the delivery thread, under m_lock.
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::thread m_thread;
  CComPtr<IVxReceiver_I> m_receiver;
  CComPtr<IQvFrame> m_carry;  // the next frame to hand on, prepared before a pause or stop
  bool m_quit = false;
  bool m_playing = false;
  bool m_held = false;       // waits for a command (end reached, receiver refused)
  bool m_ended = false;      // the end of media was handed on
  bool m_seekPending = false;
  bool m_openPending = false;  // a network input that opens on the thread
  FFMCrop m_crop;              // "crop"
  double m_seekTarget = 0.0;
  unsigned m_generation = 0;  // grows with every command that makes prepared frames stale
  CComPtr<IVxReceiver_I> m_called;     // the receiver that the delivery thread is calling now
  bool m_flushBeginning = false;       // a seek's flush begin is on its way to the receiver
  CComPtr<IVxReceiver_I> m_flushOpen;  // the receiver of a begun flush that is still to end
  double m_rate = 1.0;
  double m_position = 0.0;   // seconds of the last frame handed on
  eVxState m_state = eVxS_Closed;
};

}  // namespace corvane::fileffm
