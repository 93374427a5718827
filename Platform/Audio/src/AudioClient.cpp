// IAudioClient with its capture and render services. A stream runs on the platform clock: a
// capture stream has one device period of frames more for every period since its start (or, for a
// loopback stream or an ALSA device, what the source holds); a render stream plays one period of
// what it was given (silence when it has nothing) for every period since its start, scaled by its
// channel gains. A ticker thread signals the stream's event once per period while it runs.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "AudioInternal.h"
#include "com/refcounted.h"
#include "win/kernel.h"

#define AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED static_cast<HRESULT>(0x88890011)

namespace corvane::audio {

namespace {

// Times are counted in units of 100 ns, so this is one second.
constexpr LONGLONG kSecond = 10000000;
constexpr REFERENCE_TIME kMaxBuffer = 2 * kSecond;

// What a render endpoint played, as a capture source of its loopback stream.
class TapSource : public CaptureSource {
 public:
  // The tap is shared with the render endpoint and has its own lock, separate from that of the
  // stream reading it.
  explicit TapSource(std::shared_ptr<LoopbackTap> tap) : m_tap(std::move(tap)) {}
  LONGLONG Ready() override {
    std::lock_guard lock(m_tap->lock);
    // Samples are interleaved, so dividing by the channels gives frames. The count is never
    // negative, which makes the stream follow the tap and not the clock.
    return static_cast<LONGLONG>(m_tap->samples.size() / m_tap->channels);
  }
  void Read(float* out, UINT32 frames) override {
    std::lock_guard lock(m_tap->lock);
    const size_t wanted = static_cast<size_t>(frames) * m_tap->channels;
    const size_t n = std::min(wanted, m_tap->samples.size());
    std::copy(m_tap->samples.begin(), m_tap->samples.begin() + static_cast<std::ptrdiff_t>(n), out);
    // What was copied leaves the tap, so a frame is delivered once; a shortfall is filled with
    // silence.
    m_tap->samples.erase(m_tap->samples.begin(), m_tap->samples.begin() + static_cast<std::ptrdiff_t>(n));
    std::fill(out + n, out + wanted, 0.0f);
  }

 private:
  std::shared_ptr<LoopbackTap> m_tap;
};

}  // namespace

// One audio stream, shared by the client object and its services, which only forward to it. m_lock
// guards the state below; the private methods expect it to be held, except TickerStop, which takes
// it itself. Progress is counted in frames: the clock says how many are due, and m_delivered
// (capture) or m_processed (render) how many of them are done.
class Stream {
 public:
  explicit Stream(EndpointPtr endpoint) : m_endpoint(std::move(endpoint)) {}
  // The ticker uses the members, so it must have ended before they are destroyed.
  ~Stream() { TickerStop(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  HRESULT Initialize(AUDCLNT_SHAREMODE share, DWORD flags, REFERENCE_TIME buffer, REFERENCE_TIME period,
                     const WAVEFORMATEX* format) {
    std::lock_guard lock(m_lock);
    InitializeCall call{share, flags, buffer, period, {}, S_OK};
    // At most 22 bytes follow the basic header, which is what WAVEFORMATEXTENSIBLE adds; a larger
    // cbSize is cut so that the copy stays inside the record.
    if (format) std::memcpy(&call.format, format, sizeof(WAVEFORMATEX) + std::min<WORD>(format->cbSize, 22));
    call.result = InitializeLocked(share, flags, buffer, period, format);
    // Refused calls are recorded too, with their result.
    m_endpoint->Record(call);
    return call.result;
  }

  HRESULT IsFormatSupported(AUDCLNT_SHAREMODE share, const WAVEFORMATEX* format, WAVEFORMATEX** closest) {
    // Cleared first, so each failure after this leaves the caller a null pointer.
    if (closest) *closest = nullptr;
    if (!format) return E_POINTER;
    HRESULT scripted = S_OK;
    // A scripted answer comes before the checks of presence and format, so it holds for a format
    // that would otherwise be refused.
    if (m_endpoint->Scripted(Call::FormatSupported, &scripted)) {
      if (scripted != S_FALSE) return scripted;
      WAVEFORMATEXTENSIBLE match{};
      m_endpoint->ScriptedClosest(&match);
      // S_FALSE promises a closest match, so without a place to put one the answer is a plain
      // refusal.
      if (!closest) return AUDCLNT_E_UNSUPPORTED_FORMAT;
      *closest = WaveCopyTask(match);
      return *closest ? S_FALSE : E_OUTOFMEMORY;
    }
    if (!m_endpoint->Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
    Fmt fmt;
    if (!FmtFrom(format, &fmt)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (Supported(share, fmt)) return S_OK;
    // Only shared mode offers the mix format instead; exclusive mode has no closest match.
    if (share == AUDCLNT_SHAREMODE_EXCLUSIVE || !closest) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    *closest = WaveCopyTask(m_endpoint->Mix());
    return *closest ? S_FALSE : E_OUTOFMEMORY;
  }

  HRESULT GetMixFormat(WAVEFORMATEX** format) {
    if (!format) return E_POINTER;
    *format = nullptr;
    HRESULT scripted = S_OK;
    // Only a scripted failure replaces the answer; a scripted success goes on to the normal one.
    if (m_endpoint->Scripted(Call::MixFormat, &scripted) && FAILED(scripted)) return scripted;
    if (!m_endpoint->Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
    *format = WaveCopyTask(m_endpoint->Mix());
    return *format ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT GetDevicePeriod(REFERENCE_TIME* def, REFERENCE_TIME* min) {
    // Either pointer may be null, but not both.
    if (!def && !min) return E_POINTER;
    HRESULT scripted = S_OK;
    if (m_endpoint->Scripted(Call::DevicePeriod, &scripted) && FAILED(scripted)) return scripted;
    if (def) *def = m_endpoint->DefaultPeriod();
    if (min) *min = m_endpoint->MinimumPeriod();
    return S_OK;
  }

  HRESULT GetBufferSize(UINT32* frames) {
    if (!frames) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!m_init) return AUDCLNT_E_NOT_INITIALIZED;
    *frames = m_bufferFrames;
    return S_OK;
  }

  HRESULT GetStreamLatency(REFERENCE_TIME* latency) {
    if (!latency) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (!m_init) return AUDCLNT_E_NOT_INITIALIZED;
    *latency = m_period;
    return S_OK;
  }

  HRESULT GetCurrentPadding(UINT32* frames) {
    if (!frames) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (const HRESULT hr = Usable(); FAILED(hr)) return hr;
    if (m_capture) {
      *frames = static_cast<UINT32>(std::min<LONGLONG>(Available(), m_bufferFrames));
    } else {
      // What is due is played first, so the padding is current and not up to a period old.
      RenderProcess(NowHns());
      *frames = static_cast<UINT32>(m_queued);
    }
    return S_OK;
  }

  HRESULT SetEventHandle(HANDLE event) {
    std::lock_guard lock(m_lock);
    if (!m_init) return AUDCLNT_E_NOT_INITIALIZED;
    if (!(m_flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK)) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    if (!event) return E_INVALIDARG;
    // The handle is only kept and signalled, never closed here, so the caller must keep it open
    // while the stream runs.
    m_event = event;
    return S_OK;
  }

  HRESULT Start() {
    std::lock_guard lock(m_lock);
    if (const HRESULT hr = Usable(); FAILED(hr)) return hr;
    if (m_running) return AUDCLNT_E_NOT_STOPPED;
    if ((m_flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && !m_event) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    // The clock goes on from where it stopped: frames due so far stay due.
    m_clockBase = NowHns() - m_stoppedDue * kSecond / m_fmt.rate;
    // Time spent stopped must not be played as silence. If 4800 frames were due at the stop, at
    // 48000 Hz the clock base is set 1,000,000 units back, 4800 frames are due again, and with
    // m_processed at 4800 nothing is outstanding.
    if (!m_capture) m_processed = m_stoppedDue;
    m_running = true;
    if (m_source) m_source->Start();
    // An earlier Stop left the flag set; it must be cleared before the new thread looks at it.
    m_stopTicker = false;
    // The thread first takes m_lock, so it begins its work only when Start has returned the lock.
    m_thread = std::thread([this] { Ticker(); });
    return S_OK;
  }

  HRESULT Stop() {
    {
      std::lock_guard lock(m_lock);
      if (!m_init) return AUDCLNT_E_NOT_INITIALIZED;
      if (!m_running) return S_FALSE;
      // The last stretch is played while m_running is still true, since RenderProcess does nothing
      // afterwards.
      if (!m_capture) RenderProcess(NowHns());
      // Must come before m_running is cleared: DueFrames answers with the old m_stoppedDue once
      // the stream no longer runs.
      m_stoppedDue = DueFrames(NowHns());
      m_running = false;
      if (m_source) m_source->Stop();
    }
    // Called with the lock released. The ticker needs the lock to finish, so joining it while
    // holding the lock would never end.
    TickerStop();
    return S_OK;
  }

  HRESULT Reset() {
    std::lock_guard lock(m_lock);
    if (!m_init) return AUDCLNT_E_NOT_INITIALIZED;
    if (m_running) return AUDCLNT_E_NOT_STOPPED;
    // A buffer still held by the client refers to the counts that are about to be cleared.
    if (m_packetOut || m_renderOut) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
    m_stoppedDue = 0;
    m_delivered = 0;
    m_processed = 0;
    // An empty queue may start at any slot of the ring, so m_ringRead can stay where it is.
    m_queued = 0;
    m_kept = false;
    return S_OK;
  }

  bool IsCapture() {
    std::lock_guard lock(m_lock);
    // False before Initialize, like IsRender, so GetService hands out no service for a stream
    // without a direction.
    return m_init && m_capture;
  }
  bool IsRender() {
    std::lock_guard lock(m_lock);
    return m_init && !m_capture;
  }

  // ---- capture ----
  HRESULT NextPacketSize(UINT32* frames) {
    // Packets are whole periods: with 480 frames to a period, 479 available frames still answer 0.
    // A kept packet counts without any new frames.
    if (!frames) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (const HRESULT hr = Usable(); FAILED(hr)) return hr;
    *frames = m_kept || Available() >= m_periodFrames ? m_periodFrames : 0;
    return S_OK;
  }

  // Reads one period from the source as floats and encodes it in the stream's format. The data
  // belongs to the stream and stays as it is until a later call fetches a new packet.
  HRESULT CaptureGetBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position, UINT64* qpc) {
    if (!data || !frames || !flags) return E_POINTER;
    std::lock_guard lock(m_lock);
    *data = nullptr;
    *frames = 0;
    *flags = 0;
    if (const HRESULT hr = Usable(); FAILED(hr)) return hr;
    // Only one packet can be out at a time; it must be released before the next.
    if (m_packetOut) return AUDCLNT_E_OUT_OF_ORDER;
    // A packet given back with 0 frames is handed out again with its old data, flags, position and
    // time.
    if (!m_kept) {
      // Taken before the read because it may drop periods and set m_pendingFlags, and because it
      // dates packets of a source that is not clocked: with 960 frames buffered at 48000 Hz, the
      // first was recorded 200,000 units ago.
      const LONGLONG before = Available();
      if (before < m_periodFrames) return AUDCLNT_S_BUFFER_EMPTY;
      m_scratch.resize(static_cast<size_t>(m_periodFrames) * m_fmt.channels);
      m_source->Read(m_scratch.data(), m_periodFrames);
      m_packet.resize(static_cast<size_t>(m_periodFrames) * m_fmt.BlockAlign());
      EncodeFloat(m_scratch.data(), m_scratch.size(), m_fmt, m_packet.data());
      m_packetFlags = m_pendingFlags;
      // The flags move to this packet, so a discontinuity is reported once.
      m_pendingFlags = 0;
      // Paced by the clock, the packet's first frame was recorded at its position on the clock;
      // otherwise it was recorded the duration of everything buffered ago.
      m_packetTime = m_clocked ? m_clockBase + static_cast<LONGLONG>(m_delivered) * kSecond / m_fmt.rate
                               : NowHns() - before * kSecond / m_fmt.rate;
    }
    m_kept = false;
    m_packetOut = true;
    *data = m_packet.data();
    *frames = m_periodFrames;
    *flags = m_packetFlags;
    // The position is that of the packet's first frame; it moves on in CaptureRelease and not
    // here.
    if (position) *position = m_delivered;
    if (qpc) *qpc = static_cast<UINT64>(m_packetTime);
    return S_OK;
  }

  HRESULT CaptureRelease(UINT32 frames) {
    std::lock_guard lock(m_lock);
    if (!m_packetOut) return AUDCLNT_E_OUT_OF_ORDER;
    // A packet is taken whole or not at all; no part of it can be released.
    if (frames != 0 && frames != m_periodFrames) return AUDCLNT_E_INVALID_SIZE;
    m_packetOut = false;
    if (frames == 0)
      m_kept = true;  // the same packet again at the next GetBuffer
    else
      m_delivered += frames;
    return S_OK;
  }

  // ---- render ----
  HRESULT RenderGetBuffer(UINT32 frames, BYTE** data) {
    if (!data) return E_POINTER;
    std::lock_guard lock(m_lock);
    *data = nullptr;
    if (const HRESULT hr = Usable(); FAILED(hr)) return hr;
    HRESULT scripted = S_OK;
    // A scripted failure comes before the check for an open buffer and leaves the stream
    // unchanged.
    if (m_endpoint->Scripted(Call::GetBuffer, &scripted) && FAILED(scripted)) return scripted;
    if (m_renderOut) return AUDCLNT_E_OUT_OF_ORDER;
    // Playing what is due frees room in the ring before the request is measured against it.
    RenderProcess(NowHns());
    // m_queued never exceeds m_bufferFrames, so the difference cannot wrap. With 960 frames of
    // buffer and 700 queued, up to 260 are granted.
    if (frames > m_bufferFrames - m_queued) return AUDCLNT_E_BUFFER_TOO_LARGE;
    // The client writes to a separate block because the free part of the ring may wrap round its
    // end. The pointer holds until the next successful call.
    m_staging.assign(static_cast<size_t>(frames) * m_fmt.BlockAlign(), 0);
    m_renderOut = true;
    m_renderAsked = frames;
    *data = m_staging.data();
    return S_OK;
  }

  HRESULT RenderRelease(UINT32 frames, DWORD flags) {
    std::lock_guard lock(m_lock);
    if (!m_renderOut) return AUDCLNT_E_OUT_OF_ORDER;
    // Fewer frames than asked for may be released; 0 gives the buffer back and queues nothing.
    if (frames > m_renderAsked) return AUDCLNT_E_INVALID_SIZE;
    m_renderOut = false;
    const size_t block = m_fmt.BlockAlign();
    for (UINT32 f = 0; f < frames; ++f) {
      // Frames go behind those already queued and wrap at the end: in a ring of 960 with
      // m_ringRead 900 and 40 queued, frame 20 lands in slot 0. If the ticker played frames since
      // RenderGetBuffer, the read position rose as the queue shrank, so the end of the queue has
      // not moved.
      BYTE* slot = m_ring.data() + ((m_ringRead + m_queued + f) % m_bufferFrames) * block;
      // Silence ignores the client's data. 8-bit samples are unsigned with their middle at 0x80;
      // the other formats are silent at zero.
      if (flags & AUDCLNT_BUFFERFLAGS_SILENT)
        std::memset(slot, m_fmt.bits == 8 ? 0x80 : 0, block);
      else
        std::memcpy(slot, m_staging.data() + f * block, block);
    }
    m_queued += frames;
    return S_OK;
  }

  // ---- channel gains of a render stream ----
  HRESULT VolumeCount(UINT32* count) {
    // The gains are made when a render stream is initialized; for a capture stream the count is 0.
    if (!count) return E_POINTER;
    std::lock_guard lock(m_lock);
    *count = static_cast<UINT32>(m_gains.size());
    return S_OK;
  }

  HRESULT VolumeSet(UINT32 first, UINT32 count, const float* levels) {
    if (!levels) return E_POINTER;
    std::lock_guard lock(m_lock);
    // Added as size_t, so a large index cannot wrap round to a small sum and pass the check.
    if (static_cast<size_t>(first) + count > m_gains.size()) return E_INVALIDARG;
    // All levels are checked before one is stored, so a refused call changes nothing. The negated
    // comparison also refuses NaN.
    for (UINT32 i = 0; i < count; ++i)
      if (!(levels[i] >= 0.0f && levels[i] <= 1.0f)) return E_INVALIDARG;
    std::copy(levels, levels + count, m_gains.begin() + first);
    return S_OK;
  }

  HRESULT VolumeGet(UINT32 first, UINT32 count, float* levels) {
    if (!levels) return E_POINTER;
    std::lock_guard lock(m_lock);
    if (static_cast<size_t>(first) + count > m_gains.size()) return E_INVALIDARG;
    std::copy(m_gains.begin() + first, m_gains.begin() + first + count, levels);
    return S_OK;
  }

  UINT32 Channels() {
    std::lock_guard lock(m_lock);
    return static_cast<UINT32>(m_gains.size());
  }

 private:
  HRESULT Usable() const {
    // The check for an initialized stream comes first. The presence of the endpoint is asked at
    // each use, so a stream whose endpoint was removed fails at its next such call.
    if (!m_init) return AUDCLNT_E_NOT_INITIALIZED;
    if (!m_endpoint->Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
    return S_OK;
  }

  bool Supported(AUDCLNT_SHAREMODE share, const Fmt& fmt) const {
    Fmt mix;
    // Shared mode needs the mix format itself. Exclusive mode keeps the mix rate and channel count
    // but leaves the sample type free from 16 bits up: against a mix of 48000 Hz, 44100 Hz is
    // refused in both modes.
    const WAVEFORMATEXTENSIBLE wf = m_endpoint->Mix();
    if (!FmtFrom(&wf.Format, &mix)) return false;
    if (share == AUDCLNT_SHAREMODE_SHARED) return fmt.SameAs(mix);
    return fmt.rate == mix.rate && fmt.channels == mix.channels && fmt.bits >= 16;
  }

  HRESULT InitializeLocked(AUDCLNT_SHAREMODE share, DWORD flags, REFERENCE_TIME buffer, REFERENCE_TIME period,
                           const WAVEFORMATEX* format) {
    // A stream is initialized once. m_init is set last, so after a failure the stream still counts
    // as uninitialized and the call can be repeated.
    if (m_init) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (!format) return E_POINTER;
    HRESULT scripted = S_OK;
    if (m_endpoint->Scripted(Call::Initialize, &scripted) && FAILED(scripted)) return scripted;
    if (!m_endpoint->Present()) return AUDCLNT_E_DEVICE_INVALIDATED;
    const bool loopback = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    // Loopback records what a render endpoint plays, so it needs such an endpoint, and shared
    // mode.
    if (loopback && (m_endpoint->Flow() != eRender || share != AUDCLNT_SHAREMODE_SHARED))
      return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    Fmt fmt;
    if (!FmtFrom(format, &fmt) || !Supported(share, fmt)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (buffer < 0 || period < 0 || buffer > kMaxBuffer) return AUDCLNT_E_BUFFER_SIZE_ERROR;

    // In shared mode the endpoint's default period applies, whatever the caller passed.
    REFERENCE_TIME streamPeriod = m_endpoint->DefaultPeriod();
    if (share == AUDCLNT_SHAREMODE_EXCLUSIVE) {
      if (period != 0 && period < m_endpoint->MinimumPeriod()) return AUDCLNT_E_INVALID_DEVICE_PERIOD;
      if (period != 0) streamPeriod = period;
      // An exclusive stream driven by events exchanges one period per event, so the two lengths
      // must agree when both are given.
      if ((flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) && buffer != 0 && period != 0 && buffer != period)
        return AUDCLNT_E_BUFFDURATION_PERIOD_NOT_EQUAL;
      buffer = std::max(buffer, streamPeriod);
    } else {
      // A shared buffer holds at least two periods: a period of 100,000 units makes it at least
      // 200,000, 960 frames at 48000 Hz.
      buffer = std::max(buffer, 2 * streamPeriod);
    }
    // At least one frame, because Available divides by the period's frames.
    const UINT32 periodFrames = std::max<UINT32>(1, FramesOf(streamPeriod, fmt.rate));
    const UINT32 bufferFrames = std::max(periodFrames, FramesOf(buffer, fmt.rate));

    // A loopback stream captures although its endpoint is a render endpoint.
    const bool capture = loopback || m_endpoint->Flow() == eCapture;
    if (capture) {
      if (loopback) {
        m_source = std::make_unique<TapSource>(m_endpoint->TapOpen(fmt.channels, bufferFrames));
      } else {
        m_source = m_endpoint->MakeSource();
        if (!m_source) return AUDCLNT_E_DEVICE_IN_USE;
      }
      // A negative count means the source has no pace of its own, so the stream's clock decides
      // how many frames there are.
      m_clocked = m_source->Ready() < 0;
    } else {
      m_sink = m_endpoint->MakeSink();
      if (const HRESULT hr = m_sink->Open(fmt); FAILED(hr)) {
        // A sink that did not open is discarded, so the stream holds none after a failure.
        m_sink.reset();
        return hr;
      }
      m_ring.assign(static_cast<size_t>(bufferFrames) * fmt.BlockAlign(), 0);
      // Every channel starts at full level.
      m_gains.assign(fmt.channels, 1.0f);
    }
    m_fmt = fmt;
    m_flags = flags;
    m_period = streamPeriod;
    m_periodFrames = periodFrames;
    m_bufferFrames = bufferFrames;
    m_capture = capture;
    m_init = true;
    return S_OK;
  }

  LONGLONG DueFrames(LONGLONG now) const {
    if (!m_running) return m_stoppedDue;
    // 100,000 units after the base at 48000 Hz, 480 frames are due. The lower bound keeps a clock
    // reading before the base from giving a negative count.
    return std::max<LONGLONG>(0, (now - m_clockBase) * m_fmt.rate / kSecond);
  }

  // Frames a capture stream holds now. A clocked stream that fell more than a buffer behind drops
  // whole periods and marks the next packet as a discontinuity.
  LONGLONG Available() {
    // A source with its own pace is asked only while running. A clocked stream keeps its count
    // when stopped, so frames due before the stop can still be fetched.
    if (!m_clocked) return m_running ? m_source->Ready() : 0;
    LONGLONG avail = DueFrames(NowHns()) - static_cast<LONGLONG>(m_delivered);
    if (avail > m_bufferFrames) {
      const LONGLONG over = avail - m_bufferFrames;
      // Rounded up to whole periods: with a buffer of 960, a period of 480 and 1500 frames
      // available, 540 are too many, 960 are dropped and 540 remain.
      const LONGLONG drop = (over + m_periodFrames - 1) / m_periodFrames * m_periodFrames;
      m_scratch.resize(static_cast<size_t>(m_periodFrames) * m_fmt.channels);
      // The dropped periods are still read from the source, so its signal stays in step with the
      // stream position.
      for (LONGLONG done = 0; done < drop; done += m_periodFrames) m_source->Read(m_scratch.data(), m_periodFrames);
      m_delivered += static_cast<UINT64>(drop);
      m_pendingFlags |= AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
      avail -= drop;
    }
    return avail;
  }

  // Plays what is due: the queued frames, then silence for the rest of the time that passed.
  void RenderProcess(LONGLONG now) {
    // Reached from the ticker, GetCurrentPadding, RenderGetBuffer and Stop. Whichever comes first
    // plays the time that passed, and m_processed keeps the others from playing it again.
    if (!m_running) return;
    const LONGLONG due = DueFrames(now);
    LONGLONG elapsed = due - m_processed;
    if (elapsed <= 0) return;
    // Set to the full count before the limit below, so what goes beyond the limit is skipped and
    // not made up later.
    m_processed = due;
    elapsed = std::min<LONGLONG>(elapsed, 10LL * m_fmt.rate);  // after a stall, no more than 10 s
    const size_t block = m_fmt.BlockAlign();
    // The block starts as silence and the queued frames overwrite its beginning: with 480 due and
    // 300 queued, the last 180 stay silent.
    std::vector<BYTE> out(static_cast<size_t>(elapsed) * block, m_fmt.bits == 8 ? 0x80 : 0);
    const size_t take = std::min<size_t>(static_cast<size_t>(elapsed), m_queued);
    for (size_t f = 0; f < take; ++f)
      std::memcpy(out.data() + f * block, m_ring.data() + ((m_ringRead + f) % m_bufferFrames) * block, block);
    m_ringRead = (m_ringRead + take) % m_bufferFrames;
    m_queued -= take;
    std::vector<float> played(static_cast<size_t>(elapsed) * m_fmt.channels);
    DecodeToFloat(out.data(), played.size(), m_fmt, played.data());
    // The sink's bytes are encoded again only when a gain changed them; at full level they pass
    // through exactly as the client wrote them.
    if (GainsApply(played)) EncodeFloat(played.data(), played.size(), m_fmt, out.data());
    m_sink->Write(out.data(), static_cast<UINT32>(elapsed));
    // The endpoint gets the samples after the gains.
    m_endpoint->Played(played.data(), static_cast<UINT32>(elapsed), m_fmt.channels);
  }

  // Scales interleaved samples by the channel gains; false when every gain is 1 (nothing changed).
  bool GainsApply(std::vector<float>& samples) const {
    if (std::all_of(m_gains.begin(), m_gains.end(), [](float g) { return g == 1.0f; })) return false;
    const size_t channels = m_gains.size();
    // Interleaved samples take the gains in turn: in stereo, even indices use the first and odd
    // ones the second.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] *= m_gains[i % channels];
    return true;
  }

  // Once per period while running: a render stream plays, and the event is signalled.
  void Ticker() {
    // The lock is held through each round and given up only in the wait, which is when other calls
    // get in.
    std::unique_lock lock(m_lock);
    LONGLONG next = m_clockBase + m_period;
    while (!m_stopTicker) {
      const LONGLONG wait = next - NowHns();
      // Clock units are 100 ns, hence the factor. Without time left there is no wait, and a stop
      // request ends the wait early.
      if (wait > 0 && m_cv.wait_for(lock, std::chrono::nanoseconds(wait * 100), [this] { return m_stopTicker; })) break;
      const LONGLONG now = NowHns();
      if (!m_capture) RenderProcess(now);
      // Signalled after playing, so a render client woken by it finds the room already freed.
      if (m_event) SetEvent(m_event);
      // Counted from the planned time and not from now, so small delays do not add up.
      next += m_period;
      // This also covers a restart: with 1,000,000 units of earlier play and a period of 100,000,
      // the first tick comes at once, the next would be 800,000 late, and the schedule restarts
      // one period from now.
      if (next < now - m_period) next = now + m_period;  // fell behind: keep the pace from now
    }
  }

  void TickerStop() {
    {
      std::lock_guard lock(m_lock);
      // Set under the lock, so the ticker cannot miss it between its check and its wait.
      m_stopTicker = true;
    }
    m_cv.notify_all();
    // Not joinable when the stream never started or was already stopped, so repeated calls do no
    // harm.
    if (m_thread.joinable()) m_thread.join();
  }

  std::mutex m_lock;
  std::condition_variable m_cv;
  std::thread m_thread;
  bool m_stopTicker = false;

  EndpointPtr m_endpoint;
  bool m_init = false;
  bool m_capture = false;
  bool m_running = false;
  DWORD m_flags = 0;
  Fmt m_fmt;
  REFERENCE_TIME m_period = 0;
  UINT32 m_periodFrames = 0;
  UINT32 m_bufferFrames = 0;
  HANDLE m_event = nullptr;
  // The time at which frame 0 was due, moved at each Start so that pauses do not count.
  LONGLONG m_clockBase = 0;
  // The frames due when the stream stopped, which DueFrames answers until the next Start.
  LONGLONG m_stoppedDue = 0;

  std::unique_ptr<CaptureSource> m_source;
  bool m_clocked = true;
  // Frames the client released plus those dropped by Available, and so the position of the next
  // packet.
  UINT64 m_delivered = 0;
  bool m_packetOut = false;
  bool m_kept = false;
  // Flags waiting for the next packet read from the source; m_packetFlags are those of the current
  // one.
  DWORD m_pendingFlags = 0;
  DWORD m_packetFlags = 0;
  LONGLONG m_packetTime = 0;
  std::vector<BYTE> m_packet;
  std::vector<float> m_scratch;

  std::unique_ptr<RenderSink> m_sink;
  std::vector<float> m_gains;  // one per channel of a render stream
  // Holds m_bufferFrames frames in the stream's format, of which m_queued wait to be played,
  // beginning at frame m_ringRead.
  std::vector<BYTE> m_ring;
  size_t m_ringRead = 0;
  size_t m_queued = 0;
  LONGLONG m_processed = 0;
  bool m_renderOut = false;
  UINT32 m_renderAsked = 0;
  std::vector<BYTE> m_staging;
};

namespace {

class CaptureClient final : public CRefCounted<CaptureClient, IAudioCaptureClient> {
 public:
  // Shares ownership, so the stream lives on while a service is held, even after the audio client
  // is released.
  explicit CaptureClient(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}

  STDMETHOD(GetBuffer)(BYTE** data, UINT32* frames, DWORD* flags, UINT64* position, UINT64* qpc) override {
    return m_stream->CaptureGetBuffer(data, frames, flags, position, qpc);
  }
  STDMETHOD(ReleaseBuffer)(UINT32 frames) override { return m_stream->CaptureRelease(frames); }
  STDMETHOD(GetNextPacketSize)(UINT32* frames) override { return m_stream->NextPacketSize(frames); }

 private:
  std::shared_ptr<Stream> m_stream;
};

class RenderClient final : public CRefCounted<RenderClient, IAudioRenderClient> {
 public:
  explicit RenderClient(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}

  STDMETHOD(GetBuffer)(UINT32 frames, BYTE** data) override { return m_stream->RenderGetBuffer(frames, data); }
  STDMETHOD(ReleaseBuffer)(UINT32 frames, DWORD flags) override { return m_stream->RenderRelease(frames, flags); }

 private:
  std::shared_ptr<Stream> m_stream;
};

class StreamVolume final : public CRefCounted<StreamVolume, IAudioStreamVolume> {
 public:
  explicit StreamVolume(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}

  STDMETHOD(GetChannelCount)(UINT32* count) override { return m_stream->VolumeCount(count); }
  // A range of one channel; an index past the last gain is refused by VolumeSet.
  STDMETHOD(SetChannelVolume)(UINT32 index, const float level) override { return m_stream->VolumeSet(index, 1, &level); }
  STDMETHOD(GetChannelVolume)(UINT32 index, float* level) override { return m_stream->VolumeGet(index, 1, level); }
  STDMETHOD(SetAllVolumes)(UINT32 count, const float* levels) override {
    // VolumeSet would accept a shorter range, so the exact count is demanded here.
    if (count != m_stream->Channels()) return E_INVALIDARG;
    return m_stream->VolumeSet(0, count, levels);
  }
  STDMETHOD(GetAllVolumes)(UINT32 count, float* levels) override {
    if (count != m_stream->Channels()) return E_INVALIDARG;
    return m_stream->VolumeGet(0, count, levels);
  }

 private:
  std::shared_ptr<Stream> m_stream;
};

// A new object over the stream, handed out as the interface asked for.
template <class Object>
HRESULT ServiceCreate(const std::shared_ptr<Stream>& stream, REFIID riid, void** ppv) {
  return HandOut(Object::Make(stream), riid, ppv);
}

// Hands each call to the stream, which does the locking and the checks. The session GUID of
// Initialize is not used.
class AudioClient final : public CRefCounted<AudioClient, IAudioClient> {
 public:
  explicit AudioClient(std::shared_ptr<Stream> stream) : m_stream(std::move(stream)) {}

  STDMETHOD(Initialize)(AUDCLNT_SHAREMODE share, DWORD flags, REFERENCE_TIME buffer, REFERENCE_TIME period,
                        const WAVEFORMATEX* format, const GUID*) override {
    return m_stream->Initialize(share, flags, buffer, period, format);
  }
  STDMETHOD(GetBufferSize)(UINT32* frames) override { return m_stream->GetBufferSize(frames); }
  STDMETHOD(GetStreamLatency)(REFERENCE_TIME* latency) override { return m_stream->GetStreamLatency(latency); }
  STDMETHOD(GetCurrentPadding)(UINT32* frames) override { return m_stream->GetCurrentPadding(frames); }
  STDMETHOD(IsFormatSupported)(AUDCLNT_SHAREMODE share, const WAVEFORMATEX* format, WAVEFORMATEX** closest) override {
    return m_stream->IsFormatSupported(share, format, closest);
  }
  STDMETHOD(GetMixFormat)(WAVEFORMATEX** format) override { return m_stream->GetMixFormat(format); }
  STDMETHOD(GetDevicePeriod)(REFERENCE_TIME* def, REFERENCE_TIME* min) override {
    return m_stream->GetDevicePeriod(def, min);
  }
  STDMETHOD(Start)() override { return m_stream->Start(); }
  STDMETHOD(Stop)() override { return m_stream->Stop(); }
  STDMETHOD(Reset)() override { return m_stream->Reset(); }
  STDMETHOD(SetEventHandle)(HANDLE event) override { return m_stream->SetEventHandle(event); }
  STDMETHOD(GetService)(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The service must fit the direction of the stream, so a loopback stream gets the capture
    // service although its endpoint renders. Each request makes a new object over the same stream.
    if (IsEqualIID(riid, IID_IAudioCaptureClient)) {
      if (!m_stream->IsCapture()) return AUDCLNT_E_NOT_INITIALIZED;
      return ServiceCreate<CaptureClient>(m_stream, riid, ppv);
    }
    if (IsEqualIID(riid, IID_IAudioRenderClient)) {
      if (!m_stream->IsRender()) return AUDCLNT_E_NOT_INITIALIZED;
      return ServiceCreate<RenderClient>(m_stream, riid, ppv);
    }
    if (IsEqualIID(riid, IID_IAudioStreamVolume)) {
      if (!m_stream->IsRender()) return AUDCLNT_E_NOT_INITIALIZED;
      return ServiceCreate<StreamVolume>(m_stream, riid, ppv);
    }
    return E_NOINTERFACE;
  }

 private:
  std::shared_ptr<Stream> m_stream;
};

}  // namespace

HRESULT AudioClientCreate(const EndpointPtr& endpoint, REFIID riid, void** ppv) {
  // Every client gets a stream of its own; clients of one endpoint share only the endpoint.
  return ServiceCreate<AudioClient>(std::make_shared<Stream>(endpoint), riid, ppv);
}

}  // namespace corvane::audio
