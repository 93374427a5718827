// The output worker's FIFO playout: each frame into a buffer of the card's playback FIFO (VANC,
// picture and HANC by DMA), presented in order; playback starts once the queue depth is reached.
#include <algorithm>

#include "Base/VxLog.h"
#include "VxRenderBF.h"
#include "XML/XMLProps.h"

namespace {

// Plays frames through the card's FIFO on the playout thread. For each frame RunThreadFIFO waits
// for room in the queue, allocates a card buffer, starts the VANC, picture and HANC transfers,
// then lets FifoPresent wait for them and queue the buffer. FifoState carries the held frame
// between passes: a full queue, a failed allocation or a failed transfer keeps it for another try,
// while FifoPresent lets it go. Playback is started once, after the pre-roll count has been
// presented.
constexpr const char* kSource = "QvDevices\\QvDeviceBF\\VxRenderBF";
constexpr const char* kFn = "VxRenderBF::RunThreadFIFO";

// The low 12 bits carry the buffer id and the bits above select the part: buffer 2 gives 0x1002
// for the picture, 0x41002 for HANC and 0x31002 for VANC.
unsigned PictureTarget(int id) { return (static_cast<unsigned>(id) & 0xFFF) | 0x1000; }
unsigned HancTarget(int id) { return (static_cast<unsigned>(id) & 0xFFF) | 0x41000; }
unsigned VancTarget(int id) { return (static_cast<unsigned>(id) & 0xFFF) | 0x31000; }

}  // namespace

unsigned VxRenderBF::FifoDepth() {
  unsigned free = 3;
  CardQuery(BF_CARD_FIFO_FREE, &free);
  // Eight free buffers count as 5 and four as 1, while three or fewer are taken as they are.
  if (free >= 4) free -= 3;
  // 0 asks for the default; the bound is compared unsigned, so a negative one leaves the FIFO's.
  const unsigned wanted = static_cast<unsigned>(PropsIntGet(PropsRead().node, u"output.buffers", 3));
  return std::min(free, wanted == 0 ? 3u : wanted);
}

bool VxRenderBF::FifoAllocate(FifoState& s) {
  unsigned free = 0;
  CardQuery(BF_CARD_FIFO_FREE, &free);
  VX_TRACE_AT(kSource, eVxLL_Trace, kFn, u"The number of free buffer in the fifo: %d", free);
  void* address = nullptr;
  unsigned underruns = s.underruns;
  const int error = bfcVideoPlaybackAllocate(m_pBFSdk, &address, &s.bufferId, &underruns);
  if (error != 0) {
    // No buffer is owned after a failure. Both branches below wait for an output sync, so the loop
    // retries at the pace of the output instead of spinning.
    s.bufferId = -1;
    if (free > 1) {
      VX_TRACE_AT(kSource, eVxLL_Error, kFn,
                  u"CBlueVelvet::video_playback_allocate(...) failed with err = %d. Buffer is full. Syncronizing...", error);
      bfcWaitVideoOutputSync(m_pBFSdk, 0, nullptr);
    } else if (bfcWaitVideoOutputSync(m_pBFSdk, 0, nullptr) != 0) {
      VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Synchronization failure!");
    }
    return false;
  }
  // The kit reports a running count, so a difference from the stored one means new underruns, and
  // each change is logged once.
  if (underruns != s.underruns) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Dropped a frame:  underruns: %d!", underruns);
    s.underruns = underruns;
  }
  return true;
}

void VxRenderBF::FifoRelease(FifoState& s) {
  bfcVideoPlaybackRelease(m_pBFSdk, s.bufferId);
  s.bufferId = -1;
}

bool VxRenderBF::FifoTransfer(FifoState& s, HancState& h) {
  if (s.vancOn && m_pVanc) {
    // The buffer is reused for each frame; without clearing, packets of the previous frame would
    // go out again.
    std::fill(m_pVanc, m_pVanc + m_nVancBytes, 0);
    InsertClosedCaptions(m_pVanc, s.held);
    // A VANC failure is logged and the frame goes on, whereas a picture or HANC failure gives the
    // buffer back and ends the attempt.
    if (bfcDmaWriteToCardAsync(m_pBFSdk, m_pVanc, m_nVancBytes, m_Sync[2], VancTarget(s.bufferId), 0) != 0)
      VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to write Vanc buffer!");
  }
  BYTE* picture = nullptr;
  unsigned bytes = 0;
  PictureOf(h, s.held, &picture, &bytes);
  // The picture uses m_Sync[1], HANC m_Sync[0] and VANC m_Sync[2]; FifoPresent waits on the same
  // entries.
  if (!picture || !bytes || bfcDmaWriteToCardAsync(m_pBFSdk, picture, bytes, m_Sync[1], PictureTarget(s.bufferId), 0) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to write Video buffer!");
    FifoRelease(s);
    return false;
  }
  HancEncode(h, s.held, kFn);
  if (bfcDmaWriteToCardAsync(m_pBFSdk, m_pHanc, BF_HANC_BYTES, m_Sync[0], HancTarget(s.bufferId), 0) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to write hanc buffer!");
    FifoRelease(s);
    return false;
  }
  return true;
}

void VxRenderBF::FifoPresent(FifoState& s) {
  // The kit answers 0 for a completed transfer.
  bool damaged = bfcSyncInfoWait(m_Sync[0], 50) != 0;
  // The wait stands left of the || so that it runs even when the HANC transfer has already failed.
  damaged = bfcSyncInfoWait(m_Sync[1], 50) != 0 || damaged;
  const bool vancFailed = s.vancOn && bfcSyncInfoWait(m_Sync[2], 50) != 0;
  const int id = s.bufferId;
  // Released after the waits, because the picture transfer may read straight from the frame's own
  // memory.
  s.held.Release();
  // A damaged buffer is not presented and does not count towards the pre-roll; its frame is
  // dropped, not retried.
  if (vancFailed || damaged) {
    if (bfcVideoPlaybackRelease(m_pBFSdk, id) != 0) VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to release corrupted buffer!");
    s.bufferId = -1;
    return;
  }
  unsigned unique = 0;
  if (bfcVideoPlaybackPresent(m_pBFSdk, &unique, PictureTarget(id), 1, 0, 0) != 0) {
    VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Failed to present buffer!");
    return;
  }
  if (s.preroll > 0) --s.preroll;
  // With a depth of 3 the count falls 2, 1, 0 and the third presented buffer starts playback; -1
  // then keeps later frames from starting it again.
  if (s.preroll == 0) {
    if (bfcVideoPlaybackStart(m_pBFSdk, 0, 0) != 0) VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Video playback start failed!");
    s.preroll = -1;
  }
}

DWORD VxRenderBF::RunThreadFIFO() {
  VX_ASSERT_TEXT_AT(kSource, m_pBFSdk, "m_pBFSdk");
  HancState h;
  PlayoutBegin(h, kFn);
  BFRenderDetail::StatInt(h.stat, u"output_fifo", 0);
  bfcVideoPlaybackStop(m_pBFSdk, 0, 0);
  FifoState s;
  s.depth = FifoDepth();
  s.preroll = static_cast<int>(s.depth);
  s.vancOn = PropsBoolGet(PropsRead().node, u"output.vanc", 1) != 0;
  while (m_theThread.IsRunning()) {
    // Placed at the top so that passes which end early in a continue still renew the watchdog
    // time.
    if (m_bWatchdog) CardSet(74, m_nWatchdogTime | 0x40000000u);
    // A new frame is taken when none is held, so one left from a failed pass goes out before its
    // successor.
    if (!s.held) s.held = PendingTake();
    if (!s.held) {
      VX_TRACE_AT(kSource, eVxLL_Error, kFn, u"Cannot get next frame!");
      bfcWaitVideoOutputSync(m_pBFSdk, 0, nullptr);
      continue;
    }
    unsigned queued = 0;
    CardQuery(BF_CARD_FIFO_QUEUED, &queued);
    // Holding at the chosen depth limits the delay between a frame's arrival and its output, even
    // if the card has more free buffers.
    if (queued >= s.depth) {
      s.bufferId = -1;
      bfcWaitVideoOutputSync(m_pBFSdk, 0, nullptr);
      continue;
    }
    if (!FifoAllocate(s)) continue;
    TimecodeShow(h, s.held);
    if (!FifoTransfer(s, h)) continue;
    // Must precede FifoPresent, which releases the held frame that HancDone reads.
    HancDone(h, s.held, s.underruns);
    // Read before the present call, so the figure does not include the current frame.
    CardQuery(BF_CARD_FIFO_QUEUED, &queued);
    BFRenderDetail::StatInt(h.stat, u"output_fifo", static_cast<LONG>(queued));
    FifoPresent(s);
  }
  if (m_pBFSdk) {
    CardSet(41, 1);
    bfcVideoPlaybackStop(m_pBFSdk, 0, 0);
    bfcWaitVideoOutputSync(m_pBFSdk, 1, nullptr);
  }
  PlayoutEnd(h);
  return 0;
}
