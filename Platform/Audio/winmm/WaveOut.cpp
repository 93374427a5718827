// The wave-out device of the module "Winmm.dll": one open device a handle, played through the
// default render endpoint by a thread of its own, which also sends the device's messages.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../src/AudioInternal.h"
#include "mmsystem.h"
#include "win/message.h"
#include "win/utf.h"

namespace corvane::audio {
namespace {

// Plays caller-owned wave headers in order on one thread per open device and reports each finished
// one to the owner. The exported calls check their arguments, find the device by handle and pass
// the work to it; Write queues a header, and the thread hands its samples to the endpoint, waits
// until its computed end time, marks it done and sends WOM_DONE. Timing comes from the performance
// counter, not from the sink. A header and its buffer must stay valid until they are handed back,
// and a device closes only once its queue is empty.
constexpr LONGLONG kSecond = 10000000;

// How the device reaches its owner.
struct Callback {
  DWORD kind = CALLBACK_NULL;
  // A function pointer, event handle, window handle or thread id, as kind says; instance is passed
  // on only to a function.
  DWORD_PTR target = 0;
  DWORD_PTR instance = 0;
};

// m_lock guards the queue and the changing state below it. One condition variable serves the
// device thread, Start and Reset, each waiting for something different, so changes are announced
// with notify_all. Messages are sent with the lock released, because a callback may call straight
// back into Write or Position and the mutex is not recursive.
class WaveOutDevice {
 public:
  WaveOutDevice(const WAVEFORMATEX& format, const Fmt& fmt, EndpointPtr endpoint, std::unique_ptr<RenderSink> sink,
                Callback callback)
      : m_format(format), m_fmt(fmt), m_endpoint(std::move(endpoint)), m_sink(std::move(sink)), m_callback(callback) {}

  // The handle is the object's address, but Find uses it only as a map key and never dereferences
  // it.
  HWAVEOUT Handle() { return reinterpret_cast<HWAVEOUT>(this); }

  // Starts the thread and returns once it has sent WOM_OPEN.
  void Start() {
    m_thread = std::thread([this] { Run(); });
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_opened; });
  }

  MMRESULT Write(WAVEHDR* header) {
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(m_lock);
    // WHDR_DONE is cleared so that a header can be written again after it has been played.
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    m_queue.push_back(header);
    m_changed.notify_all();
    return MMSYSERR_NOERROR;
  }

  bool Queued(const WAVEHDR* header) {
    std::lock_guard lock(m_lock);
    return std::find(m_queue.begin(), m_queue.end(), header) != m_queue.end();
  }

  MMRESULT Pause() {
    std::lock_guard lock(m_lock);
    // A second pause must not move m_pausedAt, or Restart would shift the head by too little.
    if (!m_paused) {
      m_paused = true;
      m_pausedAt = NowHns();
    }
    m_changed.notify_all();
    return MMSYSERR_NOERROR;
  }

  MMRESULT Restart() {
    std::lock_guard lock(m_lock);
    if (m_paused) {
      m_paused = false;
      // The head's end moves by the length of the pause: due at 5000, paused at 3000 and restarted
      // at 9000, it becomes due at 11000 and still has its 2000 ticks to go.
      if (m_headStarted) m_headDue += NowHns() - m_pausedAt;
    }
    m_changed.notify_all();
    return MMSYSERR_NOERROR;
  }

  // Every queued header goes back through the thread; the call returns when they have.
  MMRESULT Reset() {
    std::unique_lock lock(m_lock);
    // A callback runs on the device thread, which would here wait for itself for ever.
    if (std::this_thread::get_id() == m_thread.get_id()) return MMSYSERR_HANDLEBUSY;
    ++m_resetsAsked;
    m_changed.notify_all();
    // Numbered requests let several callers reset at once: each waits until the thread has served
    // a count at least as high as its own.
    const uint64_t ticket = m_resetsAsked;
    m_changed.wait(lock, [&] { return m_resetsDone >= ticket; });
    return MMSYSERR_NOERROR;
  }

  MMRESULT Close() {
    {
      std::lock_guard lock(m_lock);
      if (std::this_thread::get_id() == m_thread.get_id()) return MMSYSERR_HANDLEBUSY;
      // The head stays in the queue while it plays, so this also refuses a close in the middle of
      // the last header; Reset empties the queue first.
      if (!m_queue.empty()) return WAVERR_STILLPLAYING;
      m_closing = true;
      m_changed.notify_all();
    }
    // The join is outside the lock, which the thread needs in order to see m_closing. WOM_CLOSE
    // has been sent by the time it returns.
    m_thread.join();
    return MMSYSERR_NOERROR;
  }

  // Bytes played since the open or the last reset; the header playing counts as far as its time.
  DWORD Position() {
    std::lock_guard lock(m_lock);
    LONGLONG bytes = m_playedBytes;
    if (m_headStarted && !m_queue.empty()) {
      // While paused, the clock stands still at the moment of the pause.
      const LONGLONG now = m_paused ? m_pausedAt : NowHns();
      const LONGLONG left = std::max<LONGLONG>(0, m_headDue - now);
      const LONGLONG length = m_queue.front()->dwBufferLength;
      const LONGLONG leftBytes = left * m_format.nAvgBytesPerSec / kSecond;
      // Rounded down to whole frames. With 17640 bytes at 176400 bytes a second, block align 4 and
      // 25 ms left, 4410 bytes remain; 13230 are played and 13228 are reported.
      bytes += std::max<LONGLONG>(0, length - leftBytes) / m_format.nBlockAlign * m_format.nBlockAlign;
    }
    return static_cast<DWORD>(bytes);
  }

  const WAVEFORMATEX& Format() const { return m_format; }

 private:
  void Run() {
    Send(WOM_OPEN, 0);
    {
      std::lock_guard lock(m_lock);
      m_opened = true;
      m_changed.notify_all();
    }
    std::unique_lock lock(m_lock);
    while (!m_closing) {
      // Resets are served before the pause check, so a paused device still hands its headers back.
      if (m_resetsDone < m_resetsAsked) {
        HandBackAll(lock);
        continue;
      }
      if (m_queue.empty() || m_paused) {
        m_changed.wait(lock);
        continue;
      }
      if (!m_headStarted) StartHead();
      const LONGLONG now = NowHns();
      if (now < m_headDue) {
        // Rounded up to a whole millisecond: 15000 ticks wait 2 ms, and a single tick waits 1 ms
        // instead of spinning on a zero wait. After waking, the loop checks everything again,
        // since a pause, reset or close may have come in.
        const LONGLONG waitMs = (m_headDue - now + 9999) / 10000;
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs));
        continue;
      }
      WAVEHDR* done = m_queue.front();
      m_queue.pop_front();
      m_playedBytes += done->dwBufferLength;
      m_headStarted = false;
      // The flags change before the message goes out, so that the owner can write the same header
      // again from within its WOM_DONE callback.
      Finish(done);
      lock.unlock();
      Send(WOM_DONE, reinterpret_cast<DWORD_PTR>(done));
      lock.lock();
    }
    lock.unlock();
    Send(WOM_CLOSE, 0);
  }

  // The head header plays now: its samples go to the endpoint, and it is done after its duration
  // (counted from the end of the header before it, so that time does not drift).
  void StartHead() {
    // Called with m_lock held and a non-empty queue. A trailing part of a frame is not played,
    // though its bytes count towards the duration.
    WAVEHDR* head = m_queue.front();
    const UINT32 frames = head->dwBufferLength / m_format.nBlockAlign;
    // The sink is optional; without one the header still takes its time and the endpoint still
    // receives the decoded samples.
    if (m_sink && frames) m_sink->Write(reinterpret_cast<const BYTE*>(head->lpData), frames);
    if (frames) {
      std::vector<float> samples(static_cast<size_t>(frames) * m_fmt.channels);
      DecodeToFloat(reinterpret_cast<const BYTE*>(head->lpData), samples.size(), m_fmt, samples.data());
      m_endpoint->Played(samples.data(), frames, m_fmt.channels);
    }
    const LONGLONG now = NowHns();
    // If the last header ended less than 100 ms ago, the next one starts at that end: due at
    // 10000000 and noticed at 10004000, a 100 ms header ends at 11000000, not 11004000. After a
    // longer gap it starts now.
    const LONGLONG start = m_lastDue > now - kSecond / 10 ? m_lastDue : now;
    m_headDue = start + static_cast<LONGLONG>(head->dwBufferLength) * kSecond / m_format.nAvgBytesPerSec;
    m_lastDue = m_headDue;
    m_headStarted = true;
  }

  // Enters and returns with the lock held, but releases it while sending. The queue is swapped out
  // first, so a header written from a callback lands in the fresh queue and is not part of this
  // reset.
  void HandBackAll(std::unique_lock<std::mutex>& lock) {
    std::deque<WAVEHDR*> back;
    back.swap(m_queue);
    for (WAVEHDR* header : back) Finish(header);
    m_headStarted = false;
    m_playedBytes = 0;
    m_lastDue = 0;
    // Taken before the lock is released: a reset asked for during the sends is not covered by this
    // pass, stays above m_resetsDone and gets a pass of its own.
    const uint64_t served = m_resetsAsked;
    lock.unlock();
    for (WAVEHDR* header : back) Send(WOM_DONE, reinterpret_cast<DWORD_PTR>(header));
    lock.lock();
    // Published only after the sends, so Reset returns when every WOM_DONE of its headers has gone
    // out.
    m_resetsDone = served;
    m_changed.notify_all();
  }

  // Both callers hold m_lock.
  static void Finish(WAVEHDR* header) { header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE; }

  // Runs on the device thread, and so does a callback function. Window and thread owners get the
  // handle in wParam and the header in lParam. An event carries neither, so its owner must look
  // for WHDR_DONE in its headers.
  void Send(UINT message, DWORD_PTR parameter) {
    switch (m_callback.kind) {
      case CALLBACK_FUNCTION:
        reinterpret_cast<LPWAVECALLBACK>(m_callback.target)(Handle(), message, m_callback.instance, parameter, 0);
        break;
      case CALLBACK_EVENT:
        SetEvent(reinterpret_cast<HANDLE>(m_callback.target));
        break;
      case CALLBACK_WINDOW:
        PostMessageW(reinterpret_cast<HWND>(m_callback.target), message, reinterpret_cast<WPARAM>(Handle()),
                     static_cast<LPARAM>(parameter));
        break;
      case CALLBACK_THREAD:
        PostThreadMessageW(static_cast<DWORD>(m_callback.target), message, reinterpret_cast<WPARAM>(Handle()),
                           static_cast<LPARAM>(parameter));
        break;
      default:
        break;
    }
  }

  // The const members are set before the thread starts, so they are read without the lock.
  const WAVEFORMATEX m_format;
  const Fmt m_fmt;
  const EndpointPtr m_endpoint;
  const std::unique_ptr<RenderSink> m_sink;
  const Callback m_callback;
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<WAVEHDR*> m_queue;  // written and not yet done, in order
  bool m_opened = false;
  bool m_closing = false;
  bool m_paused = false;
  bool m_headStarted = false;   // the head's samples went to the endpoint
  LONGLONG m_headDue = 0;       // when the head is done (performance counter)
  LONGLONG m_lastDue = 0;       // when the previous header was done
  // Has a meaning only while m_paused is set.
  LONGLONG m_pausedAt = 0;
  // Whole finished headers only; Position adds the share of the one playing.
  LONGLONG m_playedBytes = 0;
  uint64_t m_resetsAsked = 0, m_resetsDone = 0;
};

// The open devices by handle.
struct Devices {
  std::mutex lock;
  // Shared ownership keeps a device alive through a call that is using it while another thread
  // closes it.
  std::map<HWAVEOUT, std::shared_ptr<WaveOutDevice>> open;
};
Devices& OpenDevices() {
  static Devices* devices = new Devices;  // outlives every device thread
  return *devices;
}

std::shared_ptr<WaveOutDevice> Find(HWAVEOUT hwo) {
  Devices& d = OpenDevices();
  std::lock_guard lock(d.lock);
  const auto it = d.open.find(hwo);
  return it == d.open.end() ? nullptr : it->second;
}

bool IsDefaultDevice(UINT_PTR id) { return id == 0 || id == WAVE_MAPPER; }

// The format as the device plays it: PCM or float that the audio layer knows, with a byte rate.
bool Playable(const WAVEFORMATEX* wf, Fmt* fmt) {
  // Position and StartHead divide by both of these fields, so zero must be kept out here.
  return wf && FmtFrom(wf, fmt) && wf->nAvgBytesPerSec != 0 && wf->nBlockAlign != 0;
}

template <class Caps, class Text>
MMRESULT DevCaps(UINT_PTR id, Caps* caps, UINT size, Text copyName) {
  if (!caps || size < sizeof(Caps)) return MMSYSERR_INVALPARAM;
  // The id may also be the handle of an open device, which is answered with the same capabilities.
  if (!IsDefaultDevice(id) && !Find(reinterpret_cast<HWAVEOUT>(id))) return MMSYSERR_BADDEVICEID;
  const EndpointPtr endpoint = EndpointDefault(eRender);
  if (!endpoint) return MMSYSERR_NODRIVER;
  *caps = Caps{};
  caps->vDriverVersion = 0x0100;
  copyName(endpoint->Name(), caps->szPname);
  caps->dwFormats = 0x000FFFFFu;  // every WAVE_FORMAT_ rate of 8 and 16 bits, mono and stereo
  caps->wChannels = 2;
  caps->dwSupport = WAVECAPS_SAMPLEACCURATE;
  return MMSYSERR_NOERROR;
}

MMRESULT Open(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX pwfx, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  if (!pwfx) return MMSYSERR_INVALPARAM;
  if (!IsDefaultDevice(id)) return MMSYSERR_BADDEVICEID;
  Fmt fmt;
  if (!Playable(pwfx, &fmt)) return WAVERR_BADFORMAT;
  const EndpointPtr endpoint = EndpointDefault(eRender);
  if (!endpoint) return MMSYSERR_NODRIVER;
  // The format and endpoint are checked by now, so a query gets its answer without a device being
  // opened. A null phwo is treated as a query too.
  if (!phwo || (flags & WAVE_FORMAT_QUERY)) return MMSYSERR_NOERROR;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION && kind != CALLBACK_EVENT && kind != CALLBACK_WINDOW &&
      kind != CALLBACK_THREAD)
    return MMSYSERR_INVALFLAG;
  if (kind != CALLBACK_NULL && !callback) return MMSYSERR_INVALPARAM;
  std::unique_ptr<RenderSink> sink = endpoint->MakeSink();
  if (sink && FAILED(sink->Open(fmt))) return MMSYSERR_ALLOCATED;
  WAVEFORMATEX format = *pwfx;
  // Only the base record is copied, so no extension bytes follow it.
  format.cbSize = 0;
  auto device = std::make_shared<WaveOutDevice>(format, fmt, endpoint, std::move(sink), Callback{kind, callback, instance});
  *phwo = device->Handle();
  {
    Devices& d = OpenDevices();
    std::lock_guard lock(d.lock);
    d.open.emplace(device->Handle(), device);
  }
  // Started after the handle is stored and registered, and with the registry lock released: the
  // WOM_OPEN callback may already use the handle, and Find takes that lock.
  device->Start();
  return MMSYSERR_NOERROR;
}

MMRESULT Close(HWAVEOUT hwo) {
  const std::shared_ptr<WaveOutDevice> device = Find(hwo);
  if (!device) return MMSYSERR_INVALHANDLE;
  const MMRESULT result = device->Close();
  // A refused close leaves the device registered, so its handle stays usable for a reset and
  // another try.
  if (result != MMSYSERR_NOERROR) return result;
  Devices& d = OpenDevices();
  std::lock_guard lock(d.lock);
  d.open.erase(hwo);
  return MMSYSERR_NOERROR;
}

// A header the device may take: the record's size and a buffer.
MMRESULT CheckHeader(LPWAVEHDR pwh, UINT cbwh) {
  if (!pwh || cbwh < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // A null buffer is accepted only with a length of zero.
  if (!pwh->lpData && pwh->dwBufferLength) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

MMRESULT Position(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
  const std::shared_ptr<WaveOutDevice> device = Find(hwo);
  if (!device) return MMSYSERR_INVALHANDLE;
  if (!pmmt || cbmmt < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  const DWORD bytes = device->Position();
  const WAVEFORMATEX& f = device->Format();
  switch (pmmt->wType) {
    case TIME_SAMPLES:
      pmmt->u.sample = bytes / f.nBlockAlign;
      break;
    case TIME_MS:
      // Widened to 64 bits first, as 5000000 bytes times 1000 would already overflow a DWORD.
      pmmt->u.ms = static_cast<DWORD>(static_cast<uint64_t>(bytes) * 1000 / f.nAvgBytesPerSec);
      break;
    default:
      // Other time formats are answered in bytes, and wType is rewritten to say so; callers must
      // read it back.
      pmmt->wType = TIME_BYTES;
      pmmt->u.cb = bytes;
      break;
  }
  return MMSYSERR_NOERROR;
}

template <class Step>
MMRESULT OnDevice(HWAVEOUT hwo, Step step) {
  const std::shared_ptr<WaveOutDevice> device = Find(hwo);
  return device ? step(*device) : MMSYSERR_INVALHANDLE;
}

}  // namespace
}  // namespace corvane::audio

using namespace corvane::audio;

extern "C" {

MMRESULT waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) {
  return DevCaps(uDeviceID, pwoc, cbwoc, [](const std::u16string& name, CHAR* out) {
    const std::string narrow = corvane::win::ToUtf8(name);
    // At most MAXPNAMELEN - 1 characters are written; the terminator comes from DevCaps having
    // zeroed the record, as it does in the wide variant.
    std::strncpy(out, narrow.c_str(), MAXPNAMELEN - 1);
  });
}

MMRESULT waveOutGetDevCapsW(UINT_PTR uDeviceID, LPWAVEOUTCAPSW pwoc, UINT cbwoc) {
  return DevCaps(uDeviceID, pwoc, cbwoc, [](const std::u16string& name, WCHAR* out) {
    std::copy_n(name.begin(), std::min<size_t>(name.size(), MAXPNAMELEN - 1), out);
  });
}

MMRESULT waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen) {
  return Open(phwo, uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT waveOutClose(HWAVEOUT hwo) { return Close(hwo); }

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (const MMRESULT bad = CheckHeader(pwh, cbwh)) return bad;
  return OnDevice(hwo, [&](WaveOutDevice&) {
    pwh->dwFlags |= WHDR_PREPARED;
    return MMRESULT{MMSYSERR_NOERROR};
  });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (const MMRESULT bad = CheckHeader(pwh, cbwh)) return bad;
  return OnDevice(hwo, [&](WaveOutDevice& device) {
    // Clearing WHDR_PREPARED is refused while the device still holds the pointer.
    if (device.Queued(pwh)) return MMRESULT{WAVERR_STILLPLAYING};
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMRESULT{MMSYSERR_NOERROR};
  });
}

MMRESULT waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  if (const MMRESULT bad = CheckHeader(pwh, cbwh)) return bad;
  return OnDevice(hwo, [&](WaveOutDevice& device) { return device.Write(pwh); });
}

MMRESULT waveOutPause(HWAVEOUT hwo) {
  return OnDevice(hwo, [](WaveOutDevice& device) { return device.Pause(); });
}

MMRESULT waveOutRestart(HWAVEOUT hwo) {
  return OnDevice(hwo, [](WaveOutDevice& device) { return device.Restart(); });
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
  return OnDevice(hwo, [](WaveOutDevice& device) { return device.Reset(); });
}

MMRESULT waveOutBreakLoop(HWAVEOUT hwo) {
  // Write does not act on loop flags, so there is no loop to end and only the handle is checked.
  return OnDevice(hwo, [](WaveOutDevice&) { return MMRESULT{MMSYSERR_NOERROR}; });
}

MMRESULT waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) { return Position(hwo, pmmt, cbmmt); }

MMRESULT waveOutGetPitch(HWAVEOUT hwo, LPDWORD) {
  // An unknown handle still gives MMSYSERR_INVALHANDLE, and the caller's value is not written.
  return OnDevice(hwo, [](WaveOutDevice&) { return MMRESULT{MMSYSERR_NOTSUPPORTED}; });
}
MMRESULT waveOutSetPitch(HWAVEOUT hwo, DWORD) {
  return OnDevice(hwo, [](WaveOutDevice&) { return MMRESULT{MMSYSERR_NOTSUPPORTED}; });
}
MMRESULT waveOutGetPlaybackRate(HWAVEOUT hwo, LPDWORD) {
  return OnDevice(hwo, [](WaveOutDevice&) { return MMRESULT{MMSYSERR_NOTSUPPORTED}; });
}
MMRESULT waveOutSetPlaybackRate(HWAVEOUT hwo, DWORD) {
  return OnDevice(hwo, [](WaveOutDevice&) { return MMRESULT{MMSYSERR_NOTSUPPORTED}; });
}

MMRESULT waveOutGetID(HWAVEOUT hwo, UINT* puDeviceID) {
  if (!puDeviceID) return MMSYSERR_INVALPARAM;
  return OnDevice(hwo, [&](WaveOutDevice&) {
    *puDeviceID = 0;
    return MMRESULT{MMSYSERR_NOERROR};
  });
}

}  // extern "C"
