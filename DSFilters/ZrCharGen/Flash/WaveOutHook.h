// CWaveOutHook: the process's interception of the 17 wave-out calls of "Winmm.dll". Its
// replacements divert the device that the registered capture thread opens from the Flash control's
// module to the capturing item's sound object, refuse the wave-out of muted threads (items whose
// sound is off) and pass every other call to the real function.
//
// The table is built when the plug-in loads (empty when "Winmm.dll" is not loaded then). The
// replacements reach the control's calls through its import slots: InstallInControl rewrites the
// slots of the 17 names, found through the dynamic relocations of the control's module (made
// writable with mprotect under full RELRO), so that the control's calls reach the replacement,
// which calls the real function. Registering a thread installs them first; the slots are put back
// when the plug-in unloads.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Flash/FlashAudio.h"
#include "atlbase.h"

class CWaveOutHook {
 public:
  static constexpr DWORD kEntries = 17;

  static CWaveOutHook& Instance();

  // Adds or removes the thread's registration: with `capture` as the capture thread of `sink`,
  // without it as a muted thread. One item captures at a time; capturing and muting exclude each other.
  HRESULT RegisterWaveOutThread(DWORD threadId, IFlashAudioPut* sink, bool capture, bool add);

  // Puts the replacements into the import slots of the control's module when it is loaded and has
  // not got them yet. S_FALSE when the module is not loaded (or the table is empty).
  HRESULT InstallInControl();

  // 0 or 17.
  DWORD EntryCount();
  // The replacement of the entry of that name (exact), null when there is none.
  void* ReplacementOf(const char16_t* name);
  // The device the capture thread opened from the control (null when none).
  HWAVEOUT CapturedDevice();

  // The captured device's messages go through here to the control's callback (also the WOM_DONE
  // of the headers that the sound object hands back).
  static void Forward(HWAVEOUT device, UINT message, DWORD_PTR param1, DWORD_PTR param2);

  ~CWaveOutHook();
  CWaveOutHook(const CWaveOutHook&) = delete;
  CWaveOutHook& operator=(const CWaveOutHook&) = delete;

 private:
  CWaveOutHook();

  struct Entry {
    std::u16string name;
    void* replacement;
  };
  // One rewritten import slot and the value it held.
  struct Slot {
    void** address;
    void* original;
  };

  void BuildTable();
  void* RealOf(size_t entry);
  void* Real(const char16_t* name);
  bool ControlRange(uintptr_t* base, uintptr_t* end);
  bool MutedLocked(DWORD thread) const;
  void ClearCaptureLocked();
  HRESULT AddLocked(DWORD threadId, IFlashAudioPut* sink, bool capture);
  HRESULT Remove(DWORD threadId, IFlashAudioPut* sink);
  void RestoreSlots();

  // The replacements, in table order.
  static MMRESULT GetDevCapsA(UINT_PTR id, LPWAVEOUTCAPSA caps, UINT size);
  static MMRESULT GetDevCapsW(UINT_PTR id, LPWAVEOUTCAPSW caps, UINT size);
  static MMRESULT Open(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                       DWORD flags);
  static MMRESULT Close(HWAVEOUT hwo);
  static MMRESULT PrepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size);
  static MMRESULT UnprepareHeader(HWAVEOUT hwo, LPWAVEHDR header, UINT size);
  static MMRESULT Write(HWAVEOUT hwo, LPWAVEHDR header, UINT size);
  static MMRESULT Pause(HWAVEOUT hwo);
  static MMRESULT Restart(HWAVEOUT hwo);
  static MMRESULT Reset(HWAVEOUT hwo);
  static MMRESULT BreakLoop(HWAVEOUT hwo);
  static MMRESULT GetPosition(HWAVEOUT hwo, LPMMTIME time, UINT size);
  static MMRESULT GetPitch(HWAVEOUT hwo, LPDWORD pitch);
  static MMRESULT SetPitch(HWAVEOUT hwo, DWORD pitch);
  static MMRESULT GetPlaybackRate(HWAVEOUT hwo, LPDWORD rate);
  static MMRESULT SetPlaybackRate(HWAVEOUT hwo, DWORD rate);
  static MMRESULT GetID(HWAVEOUT hwo, UINT* id);
  static void CALLBACK Forwarder(HWAVEOUT hwo, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

  template <class F, class... A>
  MMRESULT CallReal(const char16_t* name, A... args);
  MMRESULT OpenCaptured(LPHWAVEOUT phwo, UINT id, LPCWAVEFORMATEX format, DWORD_PTR callback, DWORD_PTR instance,
                        DWORD flags);
  // The sink with a reference when `hwo` is the captured device and no thread is muted.
  CComPtr<IFlashAudioPut> SinkFor(HWAVEOUT hwo);

  std::vector<void*> m_real;     // the real function of each entry (null until installed)
  std::vector<Entry> m_entries;  // the replacement table
  DWORD m_count = 0;
  std::recursive_mutex m_lock;
  std::vector<DWORD> m_muted;
  DWORD m_captureThread = 0;
  CComPtr<IFlashAudioPut> m_sink;
  HWAVEOUT m_captured = nullptr;
  WAVEFORMATEX m_savedFormat{};
  DWORD m_savedFlags = 0;
  DWORD_PTR m_savedCallback = 0;
  DWORD_PTR m_savedInstance = 0;
  HMODULE m_winmm = nullptr;
  std::string m_patchedPath;       // the control's module whose slots hold the replacements
  uintptr_t m_patchedBase = 0;
  std::vector<Slot> m_slots;
};
