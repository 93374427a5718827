/*
 * Runs a started port on its own thread: each tick derives its time from the start time and the
 * tick count, advances the kit's clock and calls the callback with one reused frame. An input tick
 * has the source fill the buffers before the callback; an output tick resets them first and
 * afterwards records or loops what the callback left. m_Lock guards stepping and stopping, the kit
 * lock guards the port's state. Neither is held by the runner during the callback, which may
 * therefore halt its own runner.
 */
#include "Runner.h"

#include <chrono>
#include <cstring>

#include "Kit.h"
#include "windows.h"

namespace DtKit::Sim {
namespace {

// When a port's loop queue grows past this, the oldest frames are dropped, so an output without a
// reader does not pile up pictures.
constexpr size_t kLoopDepth = 16;

// The result points into `storage`, which must outlive it and not be resized. At two bytes per
// pixel, 1920 x 540 gives a stride of 3840 and 2073600 bytes.
DtMxVideoBuf BufferOf(std::vector<unsigned char>& storage, int width, int lines) {
  storage.assign(static_cast<size_t>(width) * 2 * lines, 0);
  DtMxVideoBuf buf;
  buf.m_pBuf = storage.data();
  buf.m_BufSize = static_cast<int>(storage.size());
  buf.m_Width = width;
  buf.m_NumLines = lines;
  buf.m_Stride = width * 2;
  return buf;
}

// Compares block by block and stops at the first difference; 10000 bytes are checked as 4096, 4096
// and 1808. An empty range counts as zero.
bool AllZero(const unsigned char* data, size_t size) {
  static const unsigned char kZero[4096] = {};
  for (size_t at = 0; at < size; at += sizeof(kZero)) {
    const size_t n = std::min(sizeof(kZero), size - at);
    if (std::memcmp(data + at, kZero, n) != 0) return false;
  }
  return true;
}

}  // namespace

Runner::Runner(bool isOutput, long long serialNumber, int portNumber, const Standard& std, DtKitClock clk,
               int outChannels)
    : output(isOutput), serial(serialNumber), port(portNumber), standard(std), clock(clk) {
  DtMxVideo& video = m_Frame.m_Video;
  video.m_Interlaced = standard.interlaced;
  if (standard.interlaced) {
    video.m_Fields[0] = BufferOf(m_Video[0], standard.width, standard.lines[0]);
    video.m_Fields[1] = BufferOf(m_Video[1], standard.width, standard.lines[1]);
  } else {
    video.m_Planes.push_back(BufferOf(m_Video[0], standard.width, standard.lines[0]));
  }
  DtMxAudio& audio = m_Frame.m_Audio;
  // Sized before the channels take pointers to its elements below; a later resize could leave
  // those pointers dangling.
  audio.m_Services.resize(kServices);
  const int channels = output ? outChannels : kInputChannels;
  audio.m_Channels.resize(channels);
  m_Audio.assign(channels, std::vector<int>(kMaxSamples, 0));
  for (int c = 0; c < channels; ++c) {
    audio.m_Channels[c].m_pBuf = m_Audio[c].data();
    audio.m_Channels[c].m_BufSize = kMaxSamples;
  }
  // Input channels are paired in advance: service 2 holds channels 4 and 5. An output starts
  // without this mapping.
  for (int s = 0; s < kServices && !output; ++s) audio.m_Services[s].m_Channels = {2 * s, 2 * s + 1};
  for (int c = 0; c < channels && !output; ++c) audio.m_Channels[c].m_pService = &audio.m_Services[c / 2];
  audio.Bind();
  // Copies the buffer descriptions, not the pixels; OwnVideoRestore puts them back after a
  // callback has swapped in its own pointers.
  m_OwnVideo = video;
  m_Data.m_Rows.push_back(&m_Frame);
}

Runner::~Runner() {
  // A runner halted before it was launched, or let go by everyone while its thread ended, still
  // has a thread to part with; on that thread itself (its last owner) it can only let it go.
  if (!m_Thread.joinable()) return;
  if (m_Thread.get_id() == std::this_thread::get_id())
    m_Thread.detach();
  else
    m_Thread.join();
}

void Runner::Launch(const std::shared_ptr<Runner>& self) {
  // Under the lock that the thread's loop takes first: a callback of its first tick that halts the
  // runner (a standard switch) finds the thread in place to wait for.
  std::lock_guard lock(m_Lock);
  m_Thread = std::thread([self] { self->Main(); });
}

bool Runner::Step(int timeoutMs) {
  std::unique_lock lock(m_Lock);
  if (!m_bRunning.load()) return false;
  // Each call waits for its own number, so concurrent steps each get a frame. A timeout does not
  // take the request back: the thread still runs that frame later.
  const long long wanted = ++m_nAsked;
  m_Changed.notify_all();
  return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return m_nDone >= wanted || !m_bRunning.load(); }) &&
         m_nDone >= wanted;
}

void Runner::Halt() {
  {
    std::lock_guard lock(m_Lock);
    // Changed under the lock so that the thread cannot miss the wake-up between testing the flag
    // and going to sleep.
    m_bRunning.store(false);
    m_Changed.notify_all();
  }
  if (!m_Thread.joinable()) return;
  if (m_Thread.get_id() != std::this_thread::get_id()) {
    m_Thread.join();
    return;
  }
  // Stopped from its own callback: the thread ends when the callback returns, but a start that
  // follows in that callback (a standard switch) records to the same file at once, so the
  // recording closes now; the rest of this tick records nothing.
  if (recorder) {
    recorder->Close();
    recorder.reset();
  }
  // The thread's own shared pointer keeps the runner alive until Main returns. A second Halt finds
  // nothing joinable and returns early.
  m_Thread.detach();
}

void Runner::Main() {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  if (clock == DtKitClock::Real) {
    const auto t0 = std::chrono::steady_clock::now();
    // PeriodTicks counts 100-ns units, hence the factor: 333666 ticks at 29.97 become 33366600 ns.
    const auto period = std::chrono::nanoseconds(standard.PeriodTicks() * 100);
    for (long long k = 0;; ++k) {
      std::unique_lock lock(m_Lock);
      // Deadlines are counted from t0, not from the last tick, so a slow callback does not shift
      // the later ones; overdue ticks run back to back until caught up. The wait yields true only
      // when the runner was stopped.
      if (m_Changed.wait_until(lock, t0 + k * period, [&] { return !m_bRunning.load(); })) break;
      lock.unlock();
      Tick(NextTime());
      m_nTicks.fetch_add(1);
    }
  } else {
    for (;;) {
      std::unique_lock lock(m_Lock);
      // Several outstanding steps are worked off one frame at a time, but a stop takes precedence
      // over them.
      m_Changed.wait(lock, [&] { return !m_bRunning.load() || m_nAsked > m_nDone; });
      if (!m_bRunning.load()) break;
      lock.unlock();
      Tick(NextTime());
      m_nTicks.fetch_add(1);
      lock.lock();
      ++m_nDone;
      m_Changed.notify_all();
    }
  }
  if (recorder) recorder->Close();
}

void Runner::Tick(long long time) {
  Kit& kit = Kit::Get();
  kit.NowAdvance(time);
  InputMarks marks;
  {
    std::lock_guard lock(kit.Lock());
    PortState* ps = kit.Port(serial, port);
    // With the port or the card gone, the runner stops itself without calling the callback, and
    // the thread leaves its loop at the next check.
    if (!ps || !kit.CardPresent(serial)) {
      m_bRunning.store(false);
      return;
    }
    ++ps->callbacks;
    if (!output) marks = MarksTake(kit, *ps);
  }
  if (output)
    OutputTick(time);
  else
    InputTick(time, marks);
}

// Under the kit lock: whether the card locks onto the signal, and the faults a test set.
Runner::InputMarks Runner::MarksTake(Kit& kit, PortState& ps) const {
  InputMarks marks;
  bool signal = false;
  int detected = 0;
  kit.InputSignal(ps, &signal, &detected);
  marks.invalid = !signal || detected != standard.code;
  // The faults are used up here: invalidFrames 3 spoils three ticks, one each, while all dropped
  // frames are reported at once in a single tick.
  if (ps.invalidFrames > 0) {
    --ps.invalidFrames;
    marks.invalid = true;
  }
  marks.dropped = ps.droppedFrames;
  ps.droppedFrames = 0;
  return marks;
}

void Runner::InputTick(long long time, InputMarks marks) {
  bool invalid = marks.invalid;
  const int dropped = marks.dropped;
  // Lost frames advance the number before the source is asked: with 2 dropped at frame 10, picture
  // and sample count are those of frame 12.
  m_nFrame += dropped;
  DtMxFrameStatus& status = m_Frame.m_Status;
  status.m_NumDropped = dropped;
  status.m_TimestampValid = true;
  status.m_Timestamp = time;
  const int samples = SamplesForFrame(standard, m_nFrame);
  // The source is not asked for a frame already marked invalid; a source that cannot deliver makes
  // it invalid too.
  if (!invalid && !source->Fill(m_Frame, standard, m_nFrame, samples)) invalid = true;
  status.m_Invalid = invalid ? 1 : 0;
  // The buffers are reused, so without wiping them the callback would see the previous picture and
  // sound in an invalid frame.
  if (invalid) {
    for (auto& v : m_Video) std::fill(v.begin(), v.end(), 0);
    AudioClear();
    source->Lost();
  }
  m_Data.m_Frame = m_nFrame;
  func(context, &m_Data);
  ++m_nFrame;
}

void Runner::OutputTick(long long time) {
  // Read before OwnVideoRestore, which resets the flag that tells whether this tick clears the
  // buffers.
  const bool cleared = m_bOwnDirty;
  OwnVideoRestore();
  AudioClear();
  const int samples = SamplesForFrame(standard, m_nFrame);
  for (auto& ch : m_Frame.m_Audio.m_Channels) {
    ch.m_NumSamplesHint = samples;
    ch.m_pService = nullptr;
  }
  for (auto& s : m_Frame.m_Audio.m_Services) s.m_Enabled = false;
  m_Frame.m_Status = DtMxFrameStatus{0, true, time, 0};
  m_Data.m_Frame = m_nFrame;
  func(context, &m_Data);
  // Has to precede TrafficCount, since it sets m_bLent. The recorder also gets unfilled frames,
  // with the flag; the loop takes filled ones only.
  const bool filled = Filled();
  TrafficCount(cleared, m_bLent);
  if (recorder) recorder->Frame(m_nFrame, m_Frame, filled);
  if (filled && loopWanted) LoopPush();
  ++m_nFrame;
}

void Runner::OwnVideoRestore() {
  // Cleared buffers tell a frame the callback left unfilled; a tick that lent its picture left them
  // as they were.
  if (m_bOwnDirty)
    for (auto& v : m_Video) std::fill(v.begin(), v.end(), 0);
  m_bOwnDirty = false;
  DtMxVideo& video = m_Frame.m_Video;
  video.m_Fields[0] = m_OwnVideo.m_Fields[0];
  video.m_Fields[1] = m_OwnVideo.m_Fields[1];
  video.m_Planes.assign(m_OwnVideo.m_Planes.begin(), m_OwnVideo.m_Planes.end());
}

bool Runner::Filled() {
  const DtMxVideo& video = m_Frame.m_Video;
  bool all = true, any = false;
  const auto note = [&](const DtMxVideoBuf& b, const std::vector<unsigned char>& own) {
    // A buffer counts as lent when the callback pointed it away from the runner's own storage.
    const bool lent = b.m_pBuf != own.data();
    all = all && lent;
    any = any || lent;
  };
  if (video.m_Interlaced) {
    note(video.m_Fields[0], m_Video[0]);
    note(video.m_Fields[1], m_Video[1]);
  } else {
    note(video.m_Planes.at(0), m_Video[0]);
  }
  m_bLent = all;
  // m_bOwnDirty stays false here, which spares the next tick the clearing.
  if (all) return true;
  // The card's own buffers were handed out: written unless still all zero.
  m_bOwnDirty = true;
  bool sound = false;
  for (const auto& ch : m_Frame.m_Audio.m_Channels) sound = sound || ch.m_NumValid > 0;
  // One lent field or any valid sound is enough. With field 1 lent and field 2 not, the frame is
  // filled, yet the own buffers are cleared next time.
  if (any || sound) return true;
  for (const auto& v : m_Video)
    if (!AllZero(v.data(), v.size())) return true;
  m_bOwnDirty = false;
  return false;
}

void Runner::TrafficCount(bool cleared, bool lent) {
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (PortState* ps = kit.Port(serial, port)) {
    ps->videoClears += cleared;
    ps->videoLent += lent;
  }
}

// The copy is built before the kit lock is taken, so the lock covers only the queue change.
void Runner::LoopPush() {
  LoopFrame frame;
  frame.standard = standard.code;
  frame.picture.resize(static_cast<size_t>(standard.width) * 2 * standard.Height());
  FramePack(m_Frame.m_Video, frame.picture.data(), standard.width * 2);
  const auto& channels = m_Frame.m_Audio.m_Channels;
  // The longest channel sets the length, capped by its buffer size; shorter or absent channels
  // stay silent. Sample 2 of channel 1 lands at index 4 * 2 + 1 = 9.
  for (const auto& ch : channels) frame.samples = std::max(frame.samples, std::min(ch.m_NumValid, ch.m_BufSize));
  frame.audio.assign(static_cast<size_t>(frame.samples) * 4, 0);
  for (size_t c = 0; c < std::min<size_t>(4, channels.size()); ++c)
    for (int i = 0; i < std::min(channels[c].m_NumValid, channels[c].m_BufSize); ++i)
      frame.audio[4 * static_cast<size_t>(i) + c] = channels[c].m_pBuf[i];
  Kit& kit = Kit::Get();
  std::lock_guard lock(kit.Lock());
  if (PortState* ps = kit.Port(serial, port)) {
    ps->loop.push_back(std::move(frame));
    while (ps->loop.size() > kLoopDepth) ps->loop.pop_front();
  }
}

void Runner::AudioClear() {
  for (auto& a : m_Audio) std::fill(a.begin(), a.end(), 0);
  for (auto& ch : m_Frame.m_Audio.m_Channels) ch.m_NumValid = 0;
}

}  // namespace DtKit::Sim
