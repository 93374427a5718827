// The audio/video packer: takes video frames and audio from a producer that delivers them
// irregularly on its own threads, buffers them, and hands out exactly one frame per output frame
// period on a thread of its own, duplicating the last frame when the input runs dry (for at most
// "packer.dup_frames.max_msec" when that is set) and dropping frames when it runs ahead. Each
// output frame carries exactly the audio of its time span.
//
// Times are 100-ns units on the packer clock, which runs from 0 since the frame duration was last
// set. Output slot s is due at s x frame duration; its frame is stamped with that slot's times
// plus the start time of the frame that started output.
#pragma once
#include <atomic>
#include <deque>

#include "Base/VxThreads.h"
#include "Helpers/VxStat.h"
#include "Quorvel/VxAudioFill.h"

// The owner's callback: (user data, frame or null, slot index or audio position, text or null).
// Its result is ignored.
using PFN_QvPackerCallback = INT (*)(void* user, IQvFrame* frame, LONGLONG value, LPCWSTR text);

struct QvPackerRun;   // what the output thread carries from slot to slot
struct QvPackerSlot;  // one output slot

class QvPacker2 : public VxAudioFill_MultiChannel<QvPacker2> {
 public:
  QvPacker2();
  ~QvPacker2() override;
  QvPacker2(const QvPacker2&) = delete;
  QvPacker2& operator=(const QvPacker2&) = delete;

  // Takes the owner's property node (settings and statistics) and callback; writes the default
  // buffer settings where absent and sets the audio buffer limits from them.
  HRESULT Init(CoXMLNode* props, PFN_QvPackerCallback callback, void* user);

  // Queues one video frame. `dblFpsOut` above 0 is the output rate; about 0 follows the frame's
  // own rate (above 10 fps); else the current output rate stays. Time stamp and flag are not read.
  HRESULT QvPacker_PutVideo(IUnknown* frame, double dblFpsOut, LONGLONG time = 0, LONG flag = 0);
  // Stops output, drops queued video and audio and the statistics the packer wrote.
  void Reset();
  // Sets the output format ahead of the first frame; true when the frame duration changed.
  bool SetVideoProps(const VX_VID_PROPS* props);
  void SetFrameDuration(double duration, bool clearQueue);
  bool HasFrameDuration() const { return m_dblFrameDuration.load() > 0; }
  // Drops frames from the front down to `keep` (at least one stays), as far as audio of whole
  // frames can be dropped with them; the frames dropped.
  INT _FlushFrames(INT keep);

  // Queue limits in frames for a frame duration, from packer.buffer_min / packer.buffer_max.
  void BufferLimitsGet(double duration, INT* minFrames, INT* maxFrames);

  // The worker thread's body.
  DWORD RunThread();

  // ---- for the audio side and for owners' diagnostics and tests ----
  VzUzaro& PackerClock() { return m_clock; }
  XMLNodePtr PropsNode() const { return m_pNode; }
  INT PackerCallback(IQvFrame* frame, LONGLONG value, LPCWSTR text);
  double FrameDurationGet() const { return m_dblFrameDuration.load(); }
  LONGLONG LastSlotGet();
  INT SkipInGet();
  INT DupOutGet();
  size_t QueueSizeGet();
  LONGLONG TimeBaseGet();
  eVxThreadState ThreadStateGet() { return m_thread.ThreadState(); }
  DWORD ThreadIdGet() { return m_thread.ThreadId(); }
  // Stops the output thread alone (queue, audio and statistics stay).
  HRESULT ThreadStop() { return m_thread.StopThread(INFINITE, false); }
  LPWSTR StatusText(LPWSTR buffer, size_t size);

 private:
  struct Entry {
    CComPtr<IQvFrame> frame;
    LONGLONG arrival;
  };

  // The output rate of the current frame duration (0 without one); queue lock held or not.
  double CurrentRate() const;
  // Under the queue lock: a new frame duration; counters and slot index restart.
  void DurationSetLocked(double duration, bool clearQueue);
  bool _FillAudio(bool first, IQvFrame* frame, bool consume);
  void StatNodeUpdate(VxStat& stat, LPCWSTR nodeName, IUnknown* frame);
  HRESULT SlotSleep(LONGLONG duration, LONGLONG* elapsed);

  // The steps of one output slot of RunThread, in their order.
  bool SlotPlan(QvPackerSlot& slot);
  void SlotStartOutput(QvPackerSlot& slot, IQvSideData* factorySide);
  void SlotWait(const QvPackerSlot& slot);
  void SlotTake(QvPackerSlot& slot, QvPackerRun& run);
  void SlotFlushForMinDelay(const QvPackerSlot& slot);
  void SlotSkipOrDup(QvPackerSlot& slot);
  void SlotFlushFrames(const QvPackerSlot& slot);
  void SlotRepeat(QvPackerSlot& slot, QvPackerRun& run);
  void SlotStamp(QvPackerSlot& slot, QvPackerRun& run);
  void StatSlotFormat(const QvPackerSlot& slot, const QvPackerRun& run);
  void StatSlotOut(const QvPackerSlot& slot, QvPackerRun& run);
  void SlotDeliver(const QvPackerSlot& slot);

  CSimpleThreadBase<QvPacker2> m_thread;
  CRITICAL_SECTION m_csQueue;  // the queue, the duration, the slot index and the counters
  std::deque<Entry> m_deqVideo;
  HANDLE m_hRoomEvent = nullptr;  // manual reset, signalled whenever frames leave the queue
  SRWLOCK m_srwLast = SRWLOCK_INIT;
  CComPtr<IQvFrame> m_pLastFrame;  // repeated while no video is queued
  XMLNodePtr m_pNode;
  VX_VID_PROPS m_vidPropsOut{};
  std::atomic<double> m_dblFrameDuration{0.0};  // written under the queue lock, read anywhere
  LONGLONG m_llLastSlot = -1;
  VzUzaro m_clock;
  VzUzaroTimer m_clockSlot;
  VzUzaroTimer m_clockInput;
  LONGLONG m_rtTimeBase = 0;
  PFN_QvPackerCallback m_pfCallback = nullptr;
  void* m_pUser = nullptr;
  LONG m_nSkipIn = 0;
  LONG m_nDupOut = 0;
  VxStat m_statIn;
  VxStat m_statOut;
  VxAverageTime m_avgInput{30};
  VxAverageCalc m_avgDelay{64};
  VxAverageTime m_avgInterval{30};
};

// Tests only: replaces the slot and sync sleeps of every packer (exact durations in 100-ns units,
// S_OK when the due time was reached) and the system time the sync point is read against (a file
// time). Null hooks restore the real ones; install and remove them while no packer runs.
struct QvPacker2TestHooks {
  HRESULT (*sleep)(void* context, LONGLONG duration, LONGLONG* elapsed);
  LONGLONG (*systemTime)(void* context);
  void* context;
};
void QvPacker2TestSetHooks(const QvPacker2TestHooks* hooks);
