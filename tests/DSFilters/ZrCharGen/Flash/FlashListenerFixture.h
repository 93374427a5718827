// A sound object standing in for the Flash item's: it records the times the timer tells it, in the
// log it shares with the test.
#pragma once
#include <string>
#include <vector>

#include "Flash/FlashAudio.h"
#include "com/refcounted.h"

namespace corvane::test {

class TestListener : public CRefCounted<TestListener, IFlashAudioPut> {
 public:
  explicit TestListener(std::vector<std::string>* log) : m_log(log) {}
  STDMETHOD(Open)(HWAVEOUT, const WAVEFORMATEX*) override { return E_NOTIMPL; }
  STDMETHOD(Close)(HWAVEOUT) override { return E_NOTIMPL; }
  STDMETHOD(Write)(HWAVEOUT, WAVEHDR*, UINT) override { return E_NOTIMPL; }
  STDMETHOD(IsCapturing)() override { return E_NOTIMPL; }
  STDMETHOD(Reset)() override { return E_NOTIMPL; }
  STDMETHOD(GetPosition)(DWORD*) override { return E_NOTIMPL; }
  STDMETHOD(SetTime)(DWORD ms) override {
    m_log->push_back("time " + std::to_string(ms));
    return S_OK;
  }

 private:
  std::vector<std::string>* m_log;
};

}  // namespace corvane::test
