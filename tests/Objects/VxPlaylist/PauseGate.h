// A stand-in for the playlist's pauses (CCoVxPlaylist::PauseSet): a pause of the watched length
// is reported (Seen waits for the first one) and, when held, waits until Release; other pauses
// sleep as usual. The playlist's own pauses come back when the gate goes.
#pragma once
#include <atomic>

#include "CoVxPlaylist.h"
#include "windows.h"

namespace play_test {

class PauseGate {
 public:
  PauseGate(CCoVxPlaylist* playlist, DWORD watchedMs, bool hold)
      : m_playlist(playlist), m_watched(watchedMs), m_hold(hold) {
    m_playlist->PauseSet([this](DWORD ms) { Pause(ms); });
  }
  ~PauseGate() {
    Release();
    m_playlist->PauseSet({});
    while (m_inside.load() != 0) Sleep(1);  // a pause on its way out still uses the events
    CloseHandle(m_seen);
    CloseHandle(m_release);
  }
  PauseGate(const PauseGate&) = delete;
  PauseGate& operator=(const PauseGate&) = delete;

  // A pause of the watched length has begun (waits up to `limitMs` for one).
  bool Seen(DWORD limitMs = 20000) { return WaitForSingleObject(m_seen, limitMs) == WAIT_OBJECT_0; }
  // Held pauses end, and later ones do not wait.
  void Release() { SetEvent(m_release); }

 private:
  void Pause(DWORD ms) {
    ++m_inside;
    if (ms == m_watched) SetEvent(m_seen);
    if (ms == m_watched && m_hold)
      WaitForSingleObject(m_release, INFINITE);
    else
      Sleep(ms);
    --m_inside;
  }

  CCoVxPlaylist* m_playlist;
  const DWORD m_watched;
  const bool m_hold;
  HANDLE m_seen = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE m_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> m_inside{0};
};

}  // namespace play_test
