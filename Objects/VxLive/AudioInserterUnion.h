// The audio capture set of one external audio input: up to 63 capture modules (system endpoints,
// a device object's audio lines, ...) behind one capture interface. It lists every module's inputs
// as one flat list of display names ("<input>" or "<input> (<suffix>)"), keeps one module selected,
// forwards each call to it, and stops a module when another one is selected.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Audio/AudioDeviceRows.h"
#include "Audio/CaptureAudio.h"

class AudioInserterUnion : public VxAudioInserterBase {
 public:
  static constexpr size_t kMaxModules = 64;  // the set holds at most 63
  using ModuleList = std::vector<std::pair<CComPtr<VxAudioInserterBasePtr>, std::u16string>>;

  explicit AudioInserterUnion(const ModuleList& modules = {}, INT flow = 0);
  ~AudioInserterUnion() override;
  AudioInserterUnion(const AudioInserterUnion&) = delete;
  AudioInserterUnion& operator=(const AudioInserterUnion&) = delete;

  // Adds the module with its inputs (read once, here); the number of modules after it, or -1 for
  // no module or a full set.
  INT AddModule(VxAudioInserterBasePtr* module, LPCWSTR suffix, INT flow);

  INT CaptureDevicesEnum(INT flow) override;
  HRESULT CaptureDeviceGetByIndex(INT index, BSTR* name) override;
  INT CaptureDeviceGet(BSTR* name) override;
  HRESULT CaptureOpen(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) override;
  HRESULT CaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner, PFN_CAPTURE_DATA callback,
                       void* context) override;
  void CaptureStop(bool forget) override;
  VX_AUD_PROPS CaptureFormatGet() override;
  bool CaptureIsOpen() override;
  bool CaptureNoAudio() override;
  HRESULT CapturePropsSet(LPCWSTR name, LPCWSTR value, INT flags) override;
  HRESULT CapturePropsGet(LPCWSTR name, BSTR* value) override;
  HRESULT InserterCaptureStart(LPCWSTR name, const VX_AUD_PROPS* format, CoXMLNode* owner) override;
  void InserterCaptureStop(bool forget) override;
  HRESULT InserterCaptureFillFrame(IQvFrame* frame, bool insert, LPCWSTR channels, LONGLONG wait) override;
  void InserterReset() override;
  XMLNodePtr InserterOwnerGet() override;

  // The index of the module that offers the display name (the selected one for an empty or a
  // repeated name), all bits set when none does; it becomes the selected one, and the module it
  // displaces is stopped. `own` receives the module's own name of the input.
  size_t _SelectDevice(LPCWSTR name, std::u16string* own);

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  struct Module {
    CComPtr<VxAudioInserterBasePtr> capture;
  };

  // The selected module, or null.
  VxAudioInserterBase* Selected();
  // Selects the named input; the module, or null after logging "<operation>(name=...) _SelectDevice".
  VxAudioInserterBase* SelectFor(LPCWSTR name, const char16_t* operation, LPCWSTR* forward, std::u16string* own);
  void Deselect();

  std::mutex m_lock;
  std::vector<Module> m_vecModules;
  AudioDeviceRows m_rows;  // the modules' inputs, in module order
  std::atomic<size_t> m_zSelected{0};
  std::u16string m_selectedName;
  std::u16string m_selectedOwn;
};
