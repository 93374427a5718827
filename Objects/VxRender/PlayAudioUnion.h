// The renderer's external audio output: an ordered set of playback modules behind one IPlayAudio.
// It publishes one flat list of device names over all modules ("<device> (<module>)", or the
// device name alone for a module without a name), keeps one module active, switches modules when
// a caller names a device of another one and stops the module that loses the active role: at once
// for PlayAudio, at the next PlayAudio or PlayStop for PlayOpen (unless it is active again by then).
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioDeviceRows.h"
#include "IPlayAudio.h"

class PlayAudioUnion : public IPlayAudio {
 public:
  static constexpr size_t kMaxModules = 64;  // the union holds at most 63
  using ModuleList = std::vector<std::pair<std::unique_ptr<IPlayAudio>, std::u16string>>;

  explicit PlayAudioUnion(ModuleList modules = {});
  ~PlayAudioUnion() override;
  PlayAudioUnion(const PlayAudioUnion&) = delete;
  PlayAudioUnion& operator=(const PlayAudioUnion&) = delete;

  // Takes the module and its device list (read once, here); the new module count. -1 for a null
  // module or a full union, and the module then stays with the caller.
  INT AddModule(std::unique_ptr<IPlayAudio>&& module, LPCWSTR moduleName);

  HRESULT PlayAudio(LPCWSTR name, IUnknown* frame, LONGLONG maxWait, XMLNodePtr props) override;
  void PlayStop(bool full) override;
  HRESULT PlayOpen(LPCWSTR name, const VX_AUD_PROPS* wanted, XMLNodePtr props) override;
  VX_AUD_PROPS PlayBufferGet(INT* samples) override;
  bool PlayIsActive() override;
  INT PlayDeviceGetCount() override;
  HRESULT PlayDeviceGetByIndex(INT index, BSTR* name) override;
  INT PlayDeviceGet(BSTR* name) override;
  HRESULT PlayVolumeSet(INT channel, double db) override;
  double PlayVolumeGet(INT channel) override;
  HRESULT PlayPropsSet(BSTR name, BSTR value) override;
  HRESULT PlayPropsGet(BSTR name, BSTR* value) override;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Module {
    std::unique_ptr<IPlayAudio> play;
  };

  // The module index of the named device (the active one for an empty or repeated name), kNone
  // when nobody publishes it; makes it active and stops, or defers the stop of, the one displaced.
  size_t SelectDevice(LPCWSTR name, std::u16string* internal, bool deferStop);
  void DeferredStopModules();
  void ModuleStop(size_t index, bool full);
  // The active module, or null (read under the lock; called outside it).
  IPlayAudio* ActiveModule();
  // The internal name to hand a module: the looked-up one for a non-empty name, else the caller's.
  static LPCWSTR NameForModule(LPCWSTR name, const std::u16string& internal);

  std::mutex m_lock;
  std::vector<Module> m_vecModules;
  AudioDeviceRows m_rows;  // the modules' devices, in module order
  std::atomic<size_t> m_zActiveModuleIdx{0};
  std::u16string m_requested;
  std::u16string m_internal;
  std::vector<size_t> m_deferredStops;
};
