// The Flash items' objects as tests make them, and stand-ins that record what those objects tell
// them: a sound object hearing the timer's times, and a script receiver (the Flash shell's part)
// getting the movie's script texts.
#pragma once
#include <string>
#include <vector>

#include "Flash/FlashAudio.h"
#include "Flash/FlashBrowser.h"
#include "Flash/FlashObject.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace corvane::test {

template <class T>
CComPtr<CComObject<T>> NewFlashObject() {
  CComPtr<CComObject<T>> object;
  EXPECT_HR(S_OK, FlashCreateObject(object));
  return object;
}

// Not counted: the window does not own its receiver.
class ScriptRecorder : public CFlashExternalCall {
 public:
  std::vector<std::u16string> scripts;
  STDMETHOD(QueryInterface)(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(RunScript)(BSTR script) override {
    scripts.emplace_back(script);
    return S_OK;
  }
};

// The times the timer tells it go into the log it shares with the test.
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
