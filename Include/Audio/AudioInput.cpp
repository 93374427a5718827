/*
 * Buffers named audio inputs between the threads that deliver audio and those that read it by time
 * span, and joins several inputs into one interleaved block. A CCoAMInputFile guards its ring with
 * m_csRing; a put that finds no room and a read that finds too little leave that lock and wait for
 * each other's event, m_hSpace or m_hData, or for a flush. Break flags and m_nSegmentState make
 * sender and reader start a new timeline together. CAMMultiInputFile finds inputs by name under
 * its own lock, then reads from a snapshot without holding it.
 */
#include "Audio/AudioInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Audio/VxChannelBits.h"
#include "Base/VxAudioCalc.h"
#include "Base/VxLog.h"
#include "Helpers/MixDef.h"

namespace {
constexpr const char* kSource = "Include\\Audio\\AudioInput";
constexpr HRESULT kHrEndOfStream = static_cast<HRESULT>(0x80070026);
constexpr HRESULT kHrBadFormat = static_cast<HRESULT>(0x80040248);
constexpr HRESULT kHrWrongSegment = static_cast<HRESULT>(0x80040227);
constexpr HRESULT kHrTimeout = static_cast<HRESULT>(0x800705B4);
constexpr HRESULT kHrNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kHrNoInput = static_cast<HRESULT>(0x80040256);
constexpr LONGLONG kSecond = 10000000;

// True when bit 0 is set while bits 4 and 5 are clear: 0x01 and 0x03 are breaks, 0x11 and 0x21 are
// not.
bool IsBreak(LONG flags) { return (flags & 0x31) == 1; }

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. A plain cast would cut toward
// zero.
LONGLONG Round(double x) { return static_cast<LONGLONG>(x < 0 ? std::ceil(x - 0.5) : std::floor(x + 0.5)); }

// Channels, rate and signed width of a ring format (negative width for IEEE float).
VX_AUD_PROPS PropsOfRing(const WAVEFORMATEX& wf) {
  VX_AUD_PROPS props = AudPropsFromWaveFormat(&wf);
  props.nTrackSplitBits = 0;
  return props;
}

// Leaves the critical section on every way out of a scope, early returns included. GetAudio_I
// enters and leaves by hand instead, because it has to give the lock up in the middle of its loop.
struct Lock {
  explicit Lock(CRITICAL_SECTION* cs) : m(cs) { EnterCriticalSection(m); }
  ~Lock() { LeaveCriticalSection(m); }
  CRITICAL_SECTION* m;
};
}  // namespace

// Properties that are not fully specified give an all-zero record, which callers detect by
// nBlockAlign or nSamplesPerSec being 0. Float input gets the PCM tag here as well;
// AudioInputConverterFormat adds the float tag where it matters.
WAVEFORMATEX AudioInputFormatFromProps(const VX_AUD_PROPS& props) {
  WAVEFORMATEX wf{};
  if (!AudPropsIsSpecified(&props, true)) return wf;
  wf.wFormatTag = WAVE_FORMAT_PCM;
  wf.nChannels = static_cast<WORD>(props.nChannels);
  wf.nSamplesPerSec = static_cast<DWORD>(props.nSamplesPerSec);
  // Rounds the width up to whole bytes, with the sign that marks float taken off: 20 bits become
  // 24, and -32 becomes 32.
  wf.wBitsPerSample = static_cast<WORD>((std::abs(props.nBitsPerSample) + 7) & ~7);
  wf.nBlockAlign = static_cast<WORD>(wf.wBitsPerSample * wf.nChannels / 8);
  wf.nAvgBytesPerSec = wf.nSamplesPerSec * wf.nBlockAlign;
  return wf;
}

WAVEFORMATEX AudioInputConverterFormat(const VX_AUD_PROPS& props) {
  WAVEFORMATEX wf = AudioInputFormatFromProps(props);
  // The nBlockAlign test keeps the all-zero record of unspecified properties free of a format tag.
  if (props.nBitsPerSample == -32 && wf.nBlockAlign) wf.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  return wf;
}

// ---- CCoAMInputFile ----

CCoAMInputFile::CCoAMInputFile(LPCWSTR name) : m_bsName(name ? name : u"") {
  InitializeCriticalSection(&m_csRing);
  // All three events are manual-reset, so a signal stays until code takes it back and a wait that
  // begins late still sees it. Space starts signalled because the ring is empty; data and flush
  // start unsignalled.
  m_hSpace = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  m_hData = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hFlush = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CCoAMInputFile::~CCoAMInputFile() {
  FlushAudio(true);
  PutAudioEOS();
  for (HANDLE h : {m_hSpace, m_hData, m_hFlush})
    if (h) CloseHandle(h);
  DeleteCriticalSection(&m_csRing);
}

LONG CCoAMInputFile::SegmentStateGet() {
  Lock lock(&m_csRing);
  return m_nSegmentState;
}
bool CCoAMInputFile::EndOfStreamGet() {
  Lock lock(&m_csRing);
  return m_bEOS;
}
double CCoAMInputFile::TimeCarryGet() {
  Lock lock(&m_csRing);
  return m_dblTimeCarry;
}
DWORD CCoAMInputFile::StoredBytes() {
  Lock lock(&m_csRing);
  return m_ring.GetDataSize();
}

// A break whose block goes on exactly where the stored audio ends (a run after a pause, with
// nothing flushed or sought) starts no new timeline: the audio cued for that position stays.
bool CCoAMInputFile::BreakJoinsStored(const WAVEFORMATEX& wfx, LONGLONG time) const {
  const WAVEFORMATEX& wf = m_ring.Format();
  // The first 16 bytes of WAVEFORMATEX are tag, channels, rate, byte rate, block size and width.
  // cbSize behind them is left out, so a difference there does not count as another format.
  if (m_bEOS || m_ring.IsEmpty() || !wf.nSamplesPerSec || std::memcmp(&wfx, &wf, 16) != 0) return false;
  // Turns the tolerance from samples into 100-ns units. One sample at 48000 Hz is about 208 units.
  const LONGLONG jitter = CRingBufferEx::kJitter * kSecond / wf.nSamplesPerSec;
  return std::abs(time - m_ring.WriteTime()) <= jitter;
}

// Makes one attempt to store the rest of a block; the caller must hold m_csRing. Continue means
// that a part went in and data, remaining and time were moved past it, Wait that the caller must
// wait for room, and Done that result holds the answer.
CCoAMInputFile::ePutStep CCoAMInputFile::PutStep(const AudioInputBlock& block, const BYTE*& data, LONG& remaining,
                                                 LONGLONG& time, bool& isBreak, HRESULT* result) {
  WCHAR ring[200], t1[64];
  if (isBreak && !BreakJoinsStored(block.wfx, time)) {
    // A break that does not join starts a new timeline, so audio stored for the old one is dropped
    // before the new block is placed.
    m_ring.Reset();
  } else if (!isBreak && m_bEOS) {
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::PutAudio", u"CCoAMInputFile(%ws)::PutAudio(%s, Break:%d) - EOS NOW\n",
                m_bsName.m_str, RefTimeToStr(time, t1), isBreak);
    *result = kHrEndOfStream;
    return ePutStep::Done;
  }
  const bool differs = std::memcmp(&block.wfx, &m_ring.Format(), 16) != 0;
  // The first block sets the ring's format, and a break may change it. Without a break a different
  // format is refused below, since the bytes already stored would be read wrongly.
  if (m_ring.GetSize() == 0 || (differs && isBreak)) {
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::PutAudio", u"CCoAMInputFile(%ws)::PutAudio(%s, Break:%d) - FORMAT CHANGED\n",
                m_bsName.m_str, RefTimeToStr(time, t1), isBreak);
    CMTHelp::MTTestWaveFormatPCM(&block.wfx);  // reported only: the sender's format is taken
    m_ring.Init(&block.wfx, m_nRingLengthMs);
  } else if (differs) {
    *result = kHrBadFormat;
    return ePutStep::Done;
  }
  const WAVEFORMATEX& wf = m_ring.Format();
  // The fallback to 1 keeps the divisions and the remainder below from dividing by zero when a
  // format has no block size.
  const DWORD block_ = wf.nBlockAlign ? wf.nBlockAlign : 1;
  const LONGLONG writeTime = m_ring.WriteTime();
  const bool net = (block.eFlags & eQvF_Net) != 0, live = (block.eFlags & eQvF_Live) != 0;
  // The block goes to its own time on a break, on request, into an empty ring, or when a net
  // sender is more than 50 ms (500000 units) ahead. Otherwise it is appended at the end, so small
  // timestamp errors leave no holes.
  const bool atTime = isBreak || block.bPlaceAtTime || (net && time > writeTime + 500000) || m_ring.GetSize() == 0 ||
                      m_ring.IsEmpty();
  const LONGLONG gap = atTime && !m_ring.IsEmpty() ? std::max<LONGLONG>(0, time - writeTime) : 0;
  const LONGLONG gapBytes = DSAudio::TimeToPos(gap, &wf) * block_;
  const LONGLONG capacity = m_ring.GetSize();
  const LONGLONG free = m_ring.FreeAt(atTime ? time : VX_TIME_NONE);
  // Ten milliseconds in whole frames, and at least one frame. With 44100 bytes per second and
  // 4-byte frames, 441 is cut to 440.
  const LONGLONG tenMs = std::max<LONGLONG>(block_, wf.nAvgBytesPerSec / 100 / block_ * block_);
  // A gap of more than half the ring is not waited for. Such a block is put at once, as is live
  // audio, whose sender must not be held up.
  const bool wideGap = gapBytes > capacity / 2;
  // Room for 10 ms, or for the rest if that is shorter, is asked for on top of the gap. A long
  // block thus goes in as sizeable pieces and does not trickle through a nearly full ring.
  if (free >= std::min<LONGLONG>(remaining, tenMs) + gapBytes || wideGap || live) {
    LONGLONG put = wideGap || live ? std::min<LONGLONG>(remaining, capacity) : std::min<LONGLONG>(free, remaining);
    // Cuts to whole frames. Half a frame in the ring would shift the channels of all that follows.
    put -= put % block_;
    // Ends the call when less than one whole frame could be put. Going on with 0 bytes would
    // repeat this step without progress.
    if (VX_ASSERT_AT(kSource, put > 0) != 1) {
      *result = S_OK;
      return ePutStep::Done;
    }
    m_ring.PutAtTime(atTime ? time : VX_TIME_NONE, data, static_cast<DWORD>(put), block.bPlaceAtTime);

    if (VxLogIsOpen()) {
      WCHAR t2[64], t3[64], t4[64];
      VX_TRACE_AT(kSource, 0, "CCoAMInputFile::PutAudio",
                  u"CCoAMInputFile(%ws)::PutAudio() Break:%d (%d) Put At:%s Time:%s(%s-%s) Diff:%s PUT DATA (%d/%d "
                  u"bytes, %d free, %d used) Ring:%s\n",
                  m_bsName.m_str, isBreak, m_nSegmentState, atTime ? u"Time" : u"End", RefTimeToStr(time, t1),
                  RefTimeToStr(block.rtStart, t2), RefTimeToStr(writeTime, t3), RefTimeToStr(gap, t4),
                  static_cast<INT>(put), remaining, static_cast<INT>(free), static_cast<INT>(m_ring.GetDataSize()),
                  m_ring.StateText(ring, 200));
    }
    // Wakes a reader in GetAudio_I, which then checks again whether enough is stored.
    SetEvent(m_hData);
    if (isBreak) {
      // State 1 makes a non-live reader answer with a break span of its own before it gets audio.
      // After an end of stream the state is -1 instead, which lets both a break read and a plain
      // read pass.
      m_nSegmentState = m_bEOS ? -1 : 1;
      m_bEOS = false;
      isBreak = false;  // the rest of a long block continues the new segment
    }
    remaining -= static_cast<LONG>(put);
    if (remaining <= 0) {
      *result = S_OK;
      return ePutStep::Done;
    }
    // Null data stays null; GetAudio_I uses a null pointer in the same way to put silence.
    if (data) data += put;
    // Moves the time on by what was stored: 1920 bytes at 192000 bytes per second are 100000
    // units, or 10 ms.
    time += wf.nAvgBytesPerSec ? put * kSecond / wf.nAvgBytesPerSec : 0;
    return ePutStep::Continue;
  }
  // Not enough room: a timed block may still move the write position to its time.
  const bool moved = atTime && m_ring.FillTo(time);
  // A moved write position can change what a waiting reader finds available, so it is woken
  // although no bytes of this block went in.
  if (moved) SetEvent(m_hData);
  if (VxLogIsOpen()) {
    WCHAR t2[64];
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::PutAudio",
                u"CCoAMInputFile(%ws)::PutAudio() Break:%d (%d) Time:%s(%s) PUT DATA (%d bytes, %d free, %d used) - "
                u"NOT ENOUGH STORAGE - NEED BUFER:%d (%ws) Ring:%s\n",
                m_bsName.m_str, isBreak, m_nSegmentState, RefTimeToStr(time, t1), RefTimeToStr(block.rtStart, t2),
                remaining, static_cast<INT>(free), static_cast<INT>(m_ring.GetDataSize()),
                static_cast<INT>(std::min<LONGLONG>(remaining, tenMs) + gapBytes), moved ? u"UPDATE POS" : u"WAIT",
                m_ring.StateText(ring, 200));
  }
  // Reset while the lock is still held. A reader frees room and signals under the same lock, so
  // room made after this point sets the event again and the wait in PutAudio cannot miss it.
  ResetEvent(m_hSpace);
  return ePutStep::Wait;
}

// Stores a whole block, waiting as often as the ring is full, so the call can block for as long as
// nobody reads. S_FALSE means a flush was already set and nothing was stored, E_ABORT that a flush
// cut the wait short.
HRESULT CCoAMInputFile::PutAudio(const AudioInputBlock& block, bool isBreak) {
  LONG remaining = block.cbData;
  LONGLONG time = block.rtStart;
  const BYTE* data = block.pbData;
  if (VxLogIsOpen()) {
    WCHAR t1[64], t2[64], t3[64], ring[200];
    LONGLONG end = block.wfx.nAvgBytesPerSec ? block.rtStart + remaining * kSecond / block.wfx.nAvgBytesPerSec : 0;
    EnterCriticalSection(&m_csRing);
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::PutAudio", u"CCoAMInputFile(%ws)::PutAudio(%s %ws) Stream:%s-%s Size:%d %ws\n",
                m_bsName.m_str, RefTimeToStr(time, t1), isBreak ? u",BREAK" : u"", RefTimeToStr(block.rtStart, t2),
                RefTimeToStr(end, t3), remaining, m_ring.StateText(ring, 200));
    LeaveCriticalSection(&m_csRing);
  }
  if (FlushSet()) {
    WCHAR t1[64];
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::PutAudio", u"CCoAMInputFile(%ws)::PutAudio(%s, Break:%d) - FLUSHED NOW\n",
                m_bsName.m_str, RefTimeToStr(time, t1), isBreak);
    return S_FALSE;
  }
  // An empty block succeeds without touching the ring, so a break flag on it has no effect.
  if (remaining < 1) return S_OK;
  for (;;) {
    HRESULT hr = S_OK;
    EnterCriticalSection(&m_csRing);
    const ePutStep step = PutStep(block, data, remaining, time, isBreak, &hr);
    // The lock is left before the wait; otherwise no reader could enter to free the room this
    // thread waits for.
    LeaveCriticalSection(&m_csRing);
    if (step == ePutStep::Done) return hr;
    if (step == ePutStep::Continue) continue;
    const HANDLE handles[2] = {m_hSpace, m_hFlush};
    const DWORD res = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (res == WAIT_OBJECT_0 + 1) {
      WCHAR t1[64], t2[64];
      VX_TRACE_AT(kSource, 0, "CCoAMInputFile::PutAudio",
                  u"WARNING !!! CCoAMInputFile(%ws)::PutAudio() Time:%s(%s) FLUSH dwRes=%d\n", m_bsName.m_str,
                  RefTimeToStr(time, t1), RefTimeToStr(block.rtStart, t2), static_cast<INT>(res));
      return E_ABORT;
    }
    if (res != WAIT_OBJECT_0) return E_UNEXPECTED;
  }
}

void CCoAMInputFile::PutAudioEOS() {
  VX_TRACE_AT(kSource, 0, "CCoAMInputFile::AudioEOS", u"CCoAMInputFile(%ws)::AudioEOS() Break:%d\n", m_bsName.m_str,
              m_nSegmentState);
  if (FlushSet()) {
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::AudioEOS", u"CCoAMInputFile(%ws)::AudioEOS() - RESET FLUSH\n",
                m_bsName.m_str);
    // End of stream takes back a pending flush, so that later puts are not turned away with
    // S_FALSE.
    ResetEvent(m_hFlush);
  }
  EnterCriticalSection(&m_csRing);
  m_bEOS = true;
  LeaveCriticalSection(&m_csRing);
  // Both sides wake up. With m_bEOS set a reader makes do with what is stored, and a waiting
  // writer goes round once more and gets the end-of-stream error unless its block is a break.
  SetEvent(m_hData);
  SetEvent(m_hSpace);
}

void CCoAMInputFile::FlushAudio(bool flush) {
  Lock lock(&m_csRing);
  WCHAR ring[200];
  VX_TRACE_AT(kSource, 0, "CCoAMInputFile::FlushAudio", u"CCoAMInputFile(%ws)::FlushAudio(%d) Cur: %ws\n",
              m_bsName.m_str, flush, m_ring.StateText(ring, 200));
  // The ring is emptied for both values of flush. True also leaves the flush signal on, which
  // turns away puts until FlushAudio(false) or PutAudioEOS clears it.
  m_ring.Reset();
  VX_TRACE_AT(kSource, 0, "CCoAMInputFile::FlushAudio", u"CCoAMInputFile(%ws)::FlushAudio(%d) RING CLEAR - Ring:%ws\n",
              m_bsName.m_str, flush, m_ring.StateText(ring, 200));
  if (flush)
    SetEvent(m_hFlush);
  else
    ResetEvent(m_hFlush);
  SetEvent(m_hSpace);
  // The carry is a remainder of the timeline just dropped and would shift the first read of the
  // next one.
  m_dblTimeCarry = 0;
  m_bEOS = false;
}

// Prepares the ring before the first block arrives. S_OK means a new ring was made, S_FALSE that
// the present one already fits, and kHrBadFormat that audio of another format is still stored.
HRESULT CCoAMInputFile::OutFormatSet(const VX_AUD_PROPS* props) {
  if (!props || !AudPropsIsSpecified(props, true)) return E_INVALIDARG;
  const WAVEFORMATEX wf = AudioInputFormatFromProps(*props);
  Lock lock(&m_csRing);
  // Compared as the ring record the properties make, so that float audio (kept as 32-bit
  // samples) matches its own ring.
  if (m_ring.GetSize() && std::memcmp(&wf, &m_ring.Format(), 16) == 0) {
    // Float and 32-bit integer audio make the same ring record, so the signed width is remembered
    // apart for OutFormatGet.
    m_nSignedBits = props->nBitsPerSample;
    return S_FALSE;
  }
  if (!m_ring.IsEmpty()) return kHrBadFormat;
  if (!m_ring.Init(&wf, m_nRingLengthMs)) return E_OUTOFMEMORY;
  m_nSignedBits = props->nBitsPerSample;
  return S_OK;
}

VX_AUD_PROPS CCoAMInputFile::OutFormatGet() {
  Lock lock(&m_csRing);
  VX_AUD_PROPS props = PropsOfRing(m_ring.Format());
  // Float samples are kept as 32-bit PCM in the ring; the width they were announced with holds.
  if (props.nBitsPerSample == 32 && m_nSignedBits == -32) props.nBitsPerSample = -32;
  return props;
}

HRESULT CCoAMInputFile::GetAudio_I(const VX_TIME* span, const BYTE** data, LONG* bytes, bool split,
                                   WAVEFORMATEX* format, DWORD waitMs, HANDLE extFlush, bool silenceOnTimeout) {
  if (!span || !data || !bytes) return E_INVALIDARG;
  *bytes = 0;
  // Live reads skip the segment check below and allow a wider time difference.
  const bool live = (span->eFFlags & eQvF_Live) != 0;
  const bool isBreak = IsBreak(span->eFFlags);
  const LONGLONG start = span->rtStartTime;
  WCHAR t1[64], t2[64], ring[200];
  bool segmentMet = false;  // silence put on a time-out starts the segment of this request

  EnterCriticalSection(&m_csRing);
  // Adds what the last read left over, so that rounding to whole samples does not add up over many
  // reads.
  const double length = static_cast<double>(span->rtEndTime - start) + m_dblTimeCarry;
  // A span of 100 units (10 microseconds) or less, a reversed one included, is refused.
  if (length <= 100) {
    LeaveCriticalSection(&m_csRing);
    return E_INVALIDARG;
  }
  for (;;) {
    // The segment check: a break read waits for audio put after the sender's own break.
    if (!live && !segmentMet) {
      if (m_nSegmentState == 0 && isBreak) {
        VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                    u"CCoAMInputFile(%ws)::GetAudio_Int(%s-%s %ws)- WAIT SEGMENT START Flush:%d\n", m_bsName.m_str,
                    RefTimeToStr(start, t1), RefTimeToStr(span->rtEndTime, t2), m_ring.StateText(ring, 200),
                    FlushSet());
        // The reader begins a new timeline before the sender has. While the state stays 0 this
        // runs on each round, so audio put without a break is thrown away, and the freed room lets
        // a blocked sender get through to its break.
        m_ring.Reset();
        SetEvent(m_hSpace);
      } else if (m_nSegmentState >= 1 && !isBreak) {
        VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                    u"!!! WARNING - CCoAMInputFile(%ws)::GetAudio_Int(%s-%s %ws) - WRONG SEGMENT STATE\n",
                    m_bsName.m_str, RefTimeToStr(start, t1), RefTimeToStr(span->rtEndTime, t2),
                    m_ring.StateText(ring, 200));
        LeaveCriticalSection(&m_csRing);
        // The sender has started a new segment that this span does not belong to. The audio stays
        // stored, and a read with a break span gets it.
        return kHrWrongSegment;
      } else {
        VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                    u"CCoAMInputFile(%ws)::GetAudio_Int(%s-%s %ws) - Break:%d EOS:%d\n", m_bsName.m_str,
                    RefTimeToStr(start, t1), RefTimeToStr(span->rtEndTime, t2), m_ring.StateText(ring, 200),
                    isBreak ? 1 : 0, m_bEOS ? 1 : 0);
      }
    }
    // Copied anew on each round, because a sender may change the format while the lock is left
    // during the wait.
    const WAVEFORMATEX wf = m_ring.Format();
    if (!wf.nSamplesPerSec || !wf.nBlockAlign) {
      // No format yet: nothing can be stored until the producer's first block.
      if (!waitMs) {
        LeaveCriticalSection(&m_csRing);
        return kHrTimeout;
      }
    }
    // The read jumps to its start on a break or when it lies more than 10 ms (50 ms for live) past
    // the read position. Within that limit it goes on where the last read ended, so jitter cuts
    // nothing out.
    const bool atTime =
        isBreak || start > m_ring.ReadTime() + (live ? 500000 : 100000);
    const LONGLONG readAt = atTime ? start : VX_TIME_NONE;
    // Samples are counted up, and the excess is carried as a negative time. Spans of 333667 units
    // at 48000 Hz give 1601.6, so 1602 samples and a carry of -83; the next read has 333584 left
    // and takes 1602 again, the third takes 1601.
    const LONGLONG samples =
        wf.nSamplesPerSec ? static_cast<LONGLONG>(std::ceil(wf.nSamplesPerSec * static_cast<double>(Round(length)) / kSecond))
                          : 0;
    const DWORD wanted = static_cast<DWORD>(samples * wf.nBlockAlign);
    const DWORD stored = m_ring.AvailableFrom(readAt);
    // One sample frame short is rounding (the span's samples are counted up, a sender's down):
    // the tail is padded with silence rather than the read waiting for a frame that may never come.
    const DWORD required = (waitMs == 0 || m_bEOS) ? stored : wanted > wf.nBlockAlign ? wanted - wf.nBlockAlign : wanted;
    // With 1602 frames of 4 bytes, wanted is 6408 and 6404 are enough. When the caller does not
    // wait or the stream has ended, required equals stored, so the test holds for whatever is
    // there, even nothing.
    if (wf.nBlockAlign && stored >= required) {
      // The buffer only grows, and the next read overwrites it or may move it. A block handed out
      // earlier must not be used after that.
      if (m_output.size() < wanted) m_output.resize(wanted);
      bool bGetOk;
      if (split) {
        const BYTE* planes[kMaxChannels];
        const int channels = std::min<int>(wf.nChannels, kMaxChannels);
        // The planes lie one after another in the same buffer: 6408 bytes in two channels put the
        // second at offset 3204. GetAudioSplit_Convert relies on this layout.
        for (int c = 0; c < channels; ++c) planes[c] = m_output.data() + static_cast<size_t>(c) * wanted / wf.nChannels;
        bGetOk = m_ring.ReadSplitAtTime(readAt, const_cast<BYTE* const*>(planes), static_cast<LONG>(samples));
      } else {
        bGetOk = m_ring.ReadAtTime(readAt, m_output.data(), wanted);
      }
      if (VX_ASSERT_AT(kSource, bGetOk) != 1) {
        LeaveCriticalSection(&m_csRing);
        return E_FAIL;
      }
      VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                  u"CCoAMInputFile(%ws)::GetAudio_Int(Get At:%ws Break:%d(%d) %s..%s) (%d/%d bytes), Stored:%d  %ws \n",
                  m_bsName.m_str, atTime ? u"time" : u"next", isBreak, m_nSegmentState, RefTimeToStr(start, t1),
                  RefTimeToStr(span->rtEndTime, t2), static_cast<INT>(wanted), static_cast<INT>(required),
                  static_cast<INT>(stored), m_ring.StateText(ring, 200));
      if (format) *format = wf;
      // Removes no more than the ring holds, since padding was never stored in it, and only whole
      // frames, so the read position stays on a frame edge.
      const DWORD consumed = std::min(wanted, m_ring.AvailableFrom());
      m_ring.Consume(consumed - consumed % wf.nBlockAlign);
      SetEvent(m_hSpace);
      // The pending break is now answered. A plain read leaves -1 as it is, while a break read
      // sets 0 from any state.
      if (m_nSegmentState >= 1 || isBreak) m_nSegmentState = 0;
      // The span asked for less the time of the samples given; it goes into length on the next
      // call.
      m_dblTimeCarry = length - static_cast<double>(kSecond) * samples / wf.nSamplesPerSec;
      *data = m_output.data();
      *bytes = static_cast<LONG>(wanted);
      VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                  u"CCoAMInputFile(%ws)::GetAudio_Int(Done:%s->%s) DONE (%d/%d bytes), Remove:%d Stored:%d  %ws \n",
                  m_bsName.m_str, RefTimeToStr(start, t1), RefTimeToStr(span->rtEndTime, t2), static_cast<INT>(wanted),
                  static_cast<INT>(required), static_cast<INT>(consumed), static_cast<INT>(m_ring.GetDataSize()),
                  m_ring.StateText(ring, 200));
      LeaveCriticalSection(&m_csRing);
      return S_OK;
    }
    // Not enough yet: wait for the producer with the lock left.
    ResetEvent(m_hData);
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                u"CCoAMInputFile(%ws)::GetAudio_Int(Break:%d(%d) %s->%s) (%d/%d bytes), Stored:%d  %ws \n",
                m_bsName.m_str, isBreak, m_nSegmentState, RefTimeToStr(start, t1), RefTimeToStr(span->rtEndTime, t2),
                static_cast<INT>(stored), static_cast<INT>(required), static_cast<INT>(m_ring.GetDataSize()),
                m_ring.StateText(ring, 200));
    // Audio before the start can no longer be used by this timed read. Dropping it makes room;
    // otherwise a sender waiting at a full ring and this reader could wait for each other.
    if (atTime && wf.nBlockAlign) {
      const DWORD before = m_ring.GetDataSize();
      if (m_ring.DropBefore(std::min(start, m_ring.WriteTime()))) {
        VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                    u"CCoAMInputFile(%ws)::GetAudio_Int() REMOVE BEFORE START (%d/%d bytes), Stored:%d  %ws \n",
                    m_bsName.m_str, static_cast<INT>(before - m_ring.GetDataSize()), static_cast<INT>(wanted),
                    static_cast<INT>(m_ring.GetDataSize()), m_ring.StateText(ring, 200));
        SetEvent(m_hSpace);
      }
    }
    LeaveCriticalSection(&m_csRing);
    // A flush event from the caller takes the place of m_hFlush, so the caller's own signal is
    // what ends the wait early.
    const HANDLE flush = extFlush ? extFlush : m_hFlush;
    const HANDLE handles[2] = {m_hData, flush};
    // The time counts for each round. A wake-up by data that is still too little starts it afresh,
    // so the whole call can last longer than waitMs.
    const DWORD res = WaitForMultipleObjects(2, handles, FALSE, waitMs);
    EnterCriticalSection(&m_csRing);
    // Everything is checked again from the top, as segment state, format and amount may all have
    // changed while the lock was left.
    if (res == WAIT_OBJECT_0) continue;
    if (res == WAIT_OBJECT_0 + 1) {
      VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                  u"CCoAMInputFile(%ws)::GetAudio_Int(%s) FLUSH %s (Wait:%d) GetBytes:%d Stored:%d  %ws \n",
                  m_bsName.m_str, RefTimeToStr(start, t1), extFlush ? u"EXT" : u"INT", static_cast<INT>(waitMs),
                  static_cast<INT>(wanted), static_cast<INT>(m_ring.GetDataSize()), m_ring.StateText(ring, 200));
      LeaveCriticalSection(&m_csRing);
      return E_ABORT;
    }
    if (res != WAIT_TIMEOUT) {
      LeaveCriticalSection(&m_csRing);
      return E_UNEXPECTED;
    }
    if (!silenceOnTimeout || !wf.nBlockAlign) {
      VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                  u"CCoAMInputFile(%ws)::GetAudio_Int(%s) TIMEOUT (Wait:%d) GetBytes:%d Stored:%d  %ws \n",
                  m_bsName.m_str, RefTimeToStr(start, t1), static_cast<INT>(waitMs), static_cast<INT>(wanted),
                  static_cast<INT>(m_ring.GetDataSize()), m_ring.StateText(ring, 200));
      LeaveCriticalSection(&m_csRing);
      return kHrTimeout;
    }
    // The packer's own requests go on with silence: twice the span at the span's start.
    const LONGLONG fake = static_cast<LONGLONG>(std::ceil(wf.nSamplesPerSec * 2 * length / kSecond)) * wf.nBlockAlign;
    // Twice the span lets the coming round succeed and leaves some for the next read. When that
    // much does not fit into the ring, the read ends as a time-out.
    const bool put = fake <= static_cast<LONGLONG>(m_ring.GetSize()) &&
                     m_ring.PutAtTime(start, nullptr, static_cast<DWORD>(fake));
    VX_TRACE_AT(kSource, 0, "CCoAMInputFile::GetAudio_Int",
                u"CCoAMInputFile(%ws)::GetAudio_Int(%s) TIMEOUT (QvPacker) (Wait:%d) GetBytes:%d Stored:%d  %ws PUT %d "
                u"Bytes(%ws) FAKE AUDIO\n",
                m_bsName.m_str, RefTimeToStr(start, t1), static_cast<INT>(waitMs), static_cast<INT>(wanted),
                static_cast<INT>(m_ring.GetDataSize()), m_ring.StateText(ring, 200), static_cast<INT>(fake),
                put ? u"OK" : u"FAILED");
    if (!put) {
      LeaveCriticalSection(&m_csRing);
      return kHrTimeout;
    }
    // Without this a break read in state 0 would reset the ring on the next round and throw away
    // the silence just put.
    segmentMet = true;
    SetEvent(m_hData);
  }
}

// Reads interleaved audio and converts it to the format in props, which comes back completed. The
// caller asks for silence instead of a time-out by passing -1 in nTrackSplitBits.
HRESULT CCoAMInputFile::GetAudio_Convert(const VX_TIME* span, const BYTE** data, LONG* bytes, VX_AUD_PROPS* props,
                                         DWORD waitMs, HANDLE extFlush) {
  if (!data || !bytes || !props) return E_POINTER;
  WAVEFORMATEX wf{};
  const HRESULT hr = GetAudio_I(span, data, bytes, false, &wf, waitMs, extFlush, props->nTrackSplitBits == -1);
  if (FAILED(hr)) return hr;
  // What the caller leaves open is the ring's.
  const VX_AUD_PROPS ring = OutFormatGet();
  // Works on a copy, so props is unchanged when the conversion fails.
  VX_AUD_PROPS wanted = *props;
  if (!wanted.nChannels) wanted.nChannels = ring.nChannels;
  if (!wanted.nSamplesPerSec) wanted.nSamplesPerSec = ring.nSamplesPerSec;
  if (!wanted.nBitsPerSample) wanted.nBitsPerSample = ring.nBitsPerSample;
  const WAVEFORMATEX out = AudioInputConverterFormat(wanted);
  const WAVEFORMATEX in = AudioInputConverterFormat(ring);
  if (!out.nBlockAlign || !in.nBlockAlign) return kHrBadFormat;
  m_converters[0].OutputFormatSet(&out);
  // Holds the source size going in and the converted size coming out.
  DWORD cb = static_cast<DWORD>(*bytes);
  const BYTE* converted = m_converters[0].ConvertTo(&in, *data, &cb, 1.0);
  if (!converted) return E_FAIL;
  *data = converted;
  *bytes = static_cast<LONG>(cb);
  *props = wanted;
  return S_OK;
}

HRESULT CCoAMInputFile::GetAudioSplit_Convert(const VX_TIME* span, const BYTE** planes, LONG* bytesPerChannel,
                                              VX_AUD_PROPS* props, DWORD waitMs, HANDLE extFlush) {
  if (!planes || !bytesPerChannel || !props) return E_POINTER;
  const BYTE* block = nullptr;
  LONG bytes = 0;
  WAVEFORMATEX wf{};
  // Split reads pass false for silenceOnTimeout, so a late sender shows up as an error that
  // JoinInputs can handle.
  const HRESULT hr = GetAudio_I(span, &block, &bytes, true, &wf, waitMs, extFlush, false);
  if (FAILED(hr)) return hr;
  *props = OutFormatGet();
  const int channels = std::min<int>(wf.nChannels, kMaxChannels);
  // For 6408 bytes in two channels this is 3204, the same step GetAudio_I used to lay out the
  // planes.
  const LONG perChannel = wf.nChannels ? bytes / wf.nChannels : 0;
  // Every plane leaves in the ring's own rate and width, as one channel.
  WAVEFORMATEX one = wf;
  one.nChannels = 1;
  one.nBlockAlign = static_cast<WORD>(wf.wBitsPerSample / 8);
  one.nAvgBytesPerSec = one.nSamplesPerSec * one.nBlockAlign;
  LONG outBytes = perChannel;
  for (int c = 0; c < channels; ++c) {
    // Each channel has its own converter, so the planes handed out together do not pass through
    // one shared converter state.
    m_converters[c].OutputFormatSet(&one);
    DWORD cb = static_cast<DWORD>(perChannel);
    planes[c] = m_converters[c].ConvertTo(&one, block + static_cast<size_t>(c) * perChannel, &cb, 1.0);
    if (!planes[c]) return E_FAIL;
    outBytes = static_cast<LONG>(cb);
  }
  *bytesPerChannel = outBytes;
  props->nChannels = channels;
  return S_OK;
}

// ---- CAMMultiInputFile ----

CAMMultiInputFile::~CAMMultiInputFile() { RemoveAll(); }

// Looks the name up under the shared lock first, as most calls find their input there, and takes
// the exclusive lock just to add one. A null name stands for the empty name.
CComPtr<CCoAMInputFile> CAMMultiInputFile::InputGet(LPCWSTR name, bool create) {
  CComPtr<CCoAMInputFile> input;
  const LPCWSTR key = name ? name : u"";
  {
    CRWSynchroLock lock(this, false);
    const int at = m_mapInputs.FindIndex(key);
    if (at >= 0) input = m_mapInputs.GetValueAt(at);
  }
  if (input || !create) return input;
  CRWSynchroLock lock(this, true);
  const int at = m_mapInputs.FindIndex(key);  // another thread may have made it meanwhile
  if (at >= 0) return m_mapInputs.GetValueAt(at);
  CComPtr<CCoAMInputFile> made = new (std::nothrow) CCoAMInputFile(key);
  // An input that could not be added is not returned either, so nobody puts audio into one that
  // readers cannot find.
  if (made && m_mapInputs.Add(key, made)) input = made;
  return input;
}

// The first block for a name creates its input. End of stream and flush do not: an unknown name
// gives kHrNotFound there.
HRESULT CAMMultiInputFile::InputPutAudio(LPCWSTR name, const AudioInputBlock& block, bool isBreak) {
  CComPtr<CCoAMInputFile> input = InputGet(name, true);
  return input ? input->PutAudio(block, isBreak) : E_OUTOFMEMORY;
}

HRESULT CAMMultiInputFile::InputAudioEOS(LPCWSTR name) {
  CComPtr<CCoAMInputFile> input = InputGet(name, false);
  if (!input) return kHrNotFound;
  input->PutAudioEOS();
  return S_OK;
}

// A null name flushes all inputs, whereas an empty string means the one input stored under the
// empty name.
HRESULT CAMMultiInputFile::InputFlushAudio(LPCWSTR name, bool flush) {
  if (name) {
    CComPtr<CCoAMInputFile> input = InputGet(name, false);
    if (!input) return kHrNotFound;
    input->FlushAudio(flush);
    return S_OK;
  }
  CRWSynchroLock lock(this, false);
  for (int i = 0; i < m_mapInputs.GetSize(); ++i) m_mapInputs.GetValueAt(i)->FlushAudio(flush);
  return S_OK;
}

// With properties this creates or prepares an input. Null properties remove: the named input, or
// all of them when the name is null too.
HRESULT CAMMultiInputFile::InputOutFormatSet(LPCWSTR name, const VX_AUD_PROPS* props) {
  if (props) {
    CComPtr<CCoAMInputFile> input = InputGet(name, true);
    return input ? input->OutFormatSet(props) : E_OUTOFMEMORY;
  }
  if (!name) {
    RemoveAll();
    return S_OK;
  }
  // Locals are destroyed in reverse order, so the lock declared after this one is left first. The
  // last release may run the input's destructor, which should not happen while others wait for the
  // map.
  CComPtr<CCoAMInputFile> removed;  // released after the lock
  CRWSynchroLock lock(this, true);
  const int at = m_mapInputs.FindIndex(name);
  if (at < 0) return kHrNotFound;
  removed = m_mapInputs.GetValueAt(at);
  m_mapInputs.RemoveAt(at);
  return S_OK;
}

void CAMMultiInputFile::RemoveAll() {
  // Holds a reference to each input until the lock is left, so emptying the map destroys nothing
  // under it.
  std::vector<CComPtr<CCoAMInputFile>> removed;  // released after the lock
  CRWSynchroLock lock(this, true);
  for (int i = 0; i < m_mapInputs.GetSize(); ++i) removed.push_back(m_mapInputs.GetValueAt(i));
  m_mapInputs.RemoveAll();
}

INT CAMMultiInputFile::InputsCountGet() {
  CRWSynchroLock lock(this, false);
  return m_mapInputs.GetSize();
}

// Takes no lock itself; InputsInfoGet and Snapshot call it with the map lock held. Channels add up
// over the inputs, while rate and width take the largest value found.
void CAMMultiInputFile::ChannelsInfoGet(VX_AUD_PROPS* props) {
  VX_AUD_PROPS total{};
  DWORD split = 0;
  ChannelBits bits(&split);
  for (int i = 0; i < m_mapInputs.GetSize(); ++i) {
    const VX_AUD_PROPS one = m_mapInputs.GetValueAt(i)->OutFormatGet();
    VX_ASSERT_AT(kSource, one.nChannels != 0);
    total.nChannels += one.nChannels;
    total.nSamplesPerSec = std::max(total.nSamplesPerSec, one.nSamplesPerSec);
    // The widest width; float (-32) counts as 32 bits.
    if (std::abs(one.nBitsPerSample) > std::abs(total.nBitsPerSample)) total.nBitsPerSample = one.nBitsPerSample;
    // Marks the last channel of each input. Inputs of 2 and 1 channels set bit 1 and then bit 2.
    // Totals above 32 have no bit in the DWORD.
    if (total.nChannels >= 1 && total.nChannels <= 32) bits.Set(total.nChannels - 1);
  }
  bits.KeepRunEnds();
  total.nTrackSplitBits = static_cast<LONG>(split);
  if (props) *props = total;
}

void CAMMultiInputFile::InputsInfoGet(VX_AUD_PROPS* props) {
  CRWSynchroLock lock(this, false);
  ChannelsInfoGet(props);
}

// Takes the inputs and their combined format under one lock, so the two agree. The references keep
// the inputs alive afterwards, and a read that waits does not block threads that add or remove
// inputs.
std::vector<CComPtr<CCoAMInputFile>> CAMMultiInputFile::Snapshot(VX_AUD_PROPS* combined) {
  CRWSynchroLock lock(this, false);
  std::vector<CComPtr<CCoAMInputFile>> inputs;
  for (int i = 0; i < m_mapInputs.GetSize(); ++i) inputs.push_back(m_mapInputs.GetValueAt(i));
  ChannelsInfoGet(combined);
  return inputs;
}

HRESULT CAMMultiInputFile::GetAudio(const VX_TIME* span, const BYTE** data, LONG* bytes, VX_AUD_PROPS* props,
                                    DWORD waitMs, HANDLE extFlush) {
  if (!span || !data || !bytes || !props) return E_INVALIDARG;
  VX_AUD_PROPS combined{};
  const std::vector<CComPtr<CCoAMInputFile>> inputs = Snapshot(&combined);
  WCHAR t1[64];
  if (inputs.empty()) {
    VX_TRACE_AT(kSource, 0, "CAMMultiInputFile::GetAudio", u"CAMMultiInputFile()::GetAudio(%s) NO AUDIO CH\n",
                RefTimeToStr(span->rtStartTime, t1));
    return kHrNoInput;
  }
  if (inputs.size() == 1) {
    // The format fields stay zero, so a lone input comes out in its ring's own format whatever
    // props holds. Only the request for silence in nTrackSplitBits is passed on.
    VX_AUD_PROPS own{};
    own.nTrackSplitBits = props->nTrackSplitBits;
    const HRESULT hr = inputs[0]->GetAudio_Convert(span, data, bytes, &own, waitMs, extFlush);
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, 0, "CAMMultiInputFile::GetAudio",
                  u"CAMMultiInputFile()::GetAudio(%s) arrInputs[%ws]->GetAudio_Convert() FAILED hr = %08X\n",
                  RefTimeToStr(span->rtStartTime, t1), inputs[0]->NameGet(), hr);
      return hr;
    }
    *props = own;
    props->nTrackSplitBits = 0;
    return S_OK;
  }
  return JoinInputs(inputs, span, combined, data, bytes, props, waitMs, extFlush);
}

HRESULT CAMMultiInputFile::JoinInputs(const std::vector<CComPtr<CCoAMInputFile>>& inputs, const VX_TIME* span,
                                      const VX_AUD_PROPS& combined, const BYTE** data, LONG* bytes,
                                      VX_AUD_PROPS* props, DWORD waitMs, HANDLE extFlush) {
  WCHAR t1[64];
  const BYTE* channels[CCoAMInputFile::kMaxChannels];
  int count = 0;
  LONG cbAudio = 0;  // bytes per channel, set by the first input
  DWORD split = 0;
  ChannelBits bits(&split);
  // The smallest size of a silence buffer, in proportion to the span: 400000 units give 15360
  // bytes. The lower bound of 1 keeps the buffer from being empty.
  const DWORD silenceBytes = static_cast<DWORD>(std::max<LONGLONG>(
      (span->rtEndTime - span->rtStartTime) * 384000 / 10000000, 1));
  for (size_t i = 0; i < inputs.size(); ++i) {
    const BYTE* planes[CCoAMInputFile::kMaxChannels] = {};
    LONG cbChannel = 0;
    VX_AUD_PROPS one{};
    HRESULT hr = inputs[i]->GetAudioSplit_Convert(span, planes, &cbChannel, &one, waitMs, extFlush);
    if (SUCCEEDED(hr) &&
        (one.nSamplesPerSec != combined.nSamplesPerSec || one.nBitsPerSample != combined.nBitsPerSample)) {
      // An input of another rate or width cannot be joined sample by sample: it reads as silence.
      VX_ASSERT_AT(kSource, one.nSamplesPerSec == combined.nSamplesPerSec);
      VX_ASSERT_AT(kSource, one.nBitsPerSample == combined.nBitsPerSample);
      hr = kHrBadFormat;
    }
    if (FAILED(hr)) {
      VX_TRACE_AT(kSource, 0, "CAMMultiInputFile::GetAudio",
                  u"CAMMultiInputFile()::GetAudio(%s) arrInputs[%ws]->GetAudioSplit_Convert() FAILED hr = %08X\n",
                  RefTimeToStr(span->rtStartTime, t1), inputs[i]->NameGet(), hr);
      // The first input sets the length of the whole block, so without it the read fails. A later
      // input that fails is replaced by silence.
      if (i == 0) return hr;
      // The failed input still gets the channels its ring announces, so the channels of the inputs
      // after it keep their places.
      one = inputs[i]->OutFormatGet();
      cbChannel = 0;
    }
    if (i == 0) cbAudio = cbChannel;
    VX_ASSERT_AT(kSource, !cbAudio || cbChannel == cbAudio || FAILED(hr));
    // At least cbAudio, since AudioInterleave reads that many bytes from each channel.
    const DWORD padded = std::max<DWORD>(silenceBytes, static_cast<DWORD>(cbAudio));
    for (int c = 0; c < one.nChannels && count < CCoAMInputFile::kMaxChannels; ++c) {
      if (cbChannel >= cbAudio && planes[c]) {
        channels[count++] = planes[c];
        continue;
      }
      // A shorter (or failed) input is padded with silence, never read past its end.
      BYTE* copy = m_padding.emplace_back(padded, 0).data();
      // A plane that gets here is shorter than cbAudio, so it fits into the copy, and the zeros
      // behind it are the silence.
      if (planes[c] && cbChannel > 0) std::memcpy(copy, planes[c], static_cast<size_t>(cbChannel));
      channels[count++] = copy;
    }
    if (count >= 1 && count <= 32) bits.Set(count - 1);
  }
  bits.KeepRunEnds();

  const int width = (std::abs(combined.nBitsPerSample) + 7) / 8;
  // For 3204 bytes a channel and 2-byte samples this is 1602.
  const int samples = width ? cbAudio / width : 0;
  m_interleave.resize(static_cast<size_t>(count) * cbAudio);
  const int res = AudioInterleave(channels, count, samples, width, m_interleave.data());
  // Cleared after the interleaving, because channels may point into these buffers until then.
  m_padding.clear();
  if (res != 0) {
    const bool pfInterleave = false;
    VX_ASSERT_AT(kSource, pfInterleave);
    return E_UNEXPECTED;
  }
  *props = combined;
  // The number actually joined, which can be below the combined count because the loop stops at
  // kMaxChannels.
  props->nChannels = count;
  props->nTrackSplitBits = static_cast<LONG>(split);
  *data = m_interleave.data();
  *bytes = count * cbAudio;
  return S_OK;
}
