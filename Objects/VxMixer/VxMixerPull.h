// Sync mode's pull of one input source: the source's record (its reader, the last frame it gave,
// its role and time-outs) and the frame get that asks it for the next frame, waiting as long as its
// role and its rate allow, drops the frame that waited in it through a time-out, and feeds the
// last frame again, marked as a pause, when none came. The wait for the gets in flight.
#pragma once
#include <string>
#include <vector>

#include "Base/VxAutoObj.h"
#include "TypeLib/TESSALYLib.h"
#include "XML/XMLNode.h"
#include "atlbase.h"

// What a get reads of the mixer when it runs.
struct VxPullSettings {
  VX_VID_PROPS output{};     // the mixer's output video format
  bool legacyWait = false;   // "sync_mode.legacy_wait": every get waits 250 ms
  INT inputBuffers = 0;      // "sync_mode.input_buffers": buffers the reader asks to be kept
  bool muteSeek = true;      // "sync_mode.mute_seek": the first frame after a seek comes as a pause
  bool gpuPipeline = false;  // frames are taken onto the GPU
  XMLNodePtr stats;          // the mixer's statistics node (may be empty)

  // The flags of the gets: a synchronous reader (its source's put waits for it) that keeps
  // `inputBuffers` frames.
  eFrameGetFlags Flags() const { return static_cast<eFrameGetFlags>(eFGT_Sync + inputBuffers * eFGT_ReceiveBuffers_1); }
};

class VxPullSource : public AutoObjBase<VxPullSource, IUnknown> {
 public:
  // What the input asks of its source: wait long (a master), normally, or never (dropping frames).
  enum class eRole : INT { Dropping = -1, Normal = 0, Master = 1 };

  VxPullSource(IVxSource* source, std::u16string name, const void* engine);
  ~VxPullSource() override;

  // One get (safe on a pool thread; one at a time per record). The done event is set at the end;
  // the result is the source's last answer.
  HRESULT FrameGet(const VxPullSettings& settings);
  // The wait of the next get (100 ns) at the output rate `rate`.
  LONGLONG WaitNext(double rate, bool legacyWait) const;
  // The source forgets this mixer's reader (a failure is only logged).
  void ReaderRemove();
  // The reader to read through (0 asks the source for a new one).
  void ReaderSet(LONGLONG reader) { m_reader = reader; }

  const std::u16string& Name() const { return m_name; }
  IVxSource* Source() const { return m_source; }
  HANDLE DoneEvent() const { return m_hDone; }
  CComPtr<IUnknown> LastFrame() const { return m_last; }
  eRole role = eRole::Dropping;
  LONGLONG ReaderId() const { return m_reader; }
  INT TimeoutCount() const { return m_timeouts; }
  LONGLONG Gets() const { return m_gets; }

 private:
  // The get's call to the source with the reader renewed once and the frame that waited through a
  // time-out dropped.
  HRESULT Take(LONGLONG wait, double rate, eFrameGetFlags flags, CComPtr<IVxFrame>& frame);
  void TimeoutsCount(HRESULT hr, LONGLONG wait, IVxFrame* frame, const XMLNodePtr& stats);
  void FrameTaken(const VxPullSettings& settings, HRESULT hr, LONGLONG wait, CComPtr<IVxFrame>& frame);
  void LastReused(const VxPullSettings& settings, HRESULT hr);
  // The record's node of the statistics (empty without a statistics node).
  XMLNodePtr StatNode(const VxPullSettings& settings) const;
  double LastRate() const;

  CComPtr<IVxSource> m_source;
  std::u16string m_name;
  const void* m_engine;
  LONGLONG m_reader = 0;
  HANDLE m_hDone = nullptr;
  CComPtr<IUnknown> m_last;
  LONGLONG m_gets = 0;
  INT m_timeouts = 0;  // consecutive; -1 for the get after a recovery
  LONG m_timeoutsTotal = 0;
  LONG m_dropped = 0;
};

// Waits without limit for every event (in groups of 64, what one wait can cover); WAIT_OBJECT_0 at
// once without events. `step` names the waiting step in the log lines.
DWORD VxPullWaitAll(const std::vector<HANDLE>& events, const void* engine, LPCWSTR step);
