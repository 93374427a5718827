// A Flash shell for the tests: it plays no movie and notes every call it gets, in order; its
// player answers a movie of 320 x 240 with 50 frames of 40 ms. The play state, the current frame
// and the answer of GetVideo are the test's to set.
#pragma once
#include <string>
#include <vector>

#include "Flash/FlashShell.h"
#include "com/refcounted.h"

// Implements the shell and its properties in one object, so calls through either interface land in
// the same list and their order can be compared across both. Methods that change what a movie
// shows or ask for its dimensions append a line of text, while polls and notification setters
// answer without one. Tests steer the answers through the public fields and the shared frame
// duration, and reach shells created by the code under test through the list that
// MakeRecordingFlashShell fills.
class RecordingFlashShell : public CRefCounted<RecordingFlashShell, IFlashShell, IFlashProperties> {
 public:
  static std::u16string Text(BSTR text) { return text ? std::u16string(text) : u""; }
  // Widens digit by digit, which holds because to_string yields only ASCII digits and a minus
  // sign.
  static std::u16string Number(long long n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
  }
  // ---- IFlashShell ----
  STDMETHOD(CreateFlash)(BSTR path, BOOL) override {
    calls.push_back(u"CreateFlash " + Text(path));
    return S_OK;
  }
  STDMETHOD(CreateFlashFromMemory)(const BYTE*, DWORD, BOOL) override { return E_NOTIMPL; }
  STDMETHOD(SetMode)(DWORD mode, IReferenceClock*) override {
    calls.push_back(u"SetMode " + Number(mode));
    return S_OK;
  }
  STDMETHOD(EnableAudio)(BOOL) override { return S_OK; }
  STDMETHOD(Stop)() override {
    calls.push_back(u"Stop");
    return S_OK;
  }
  STDMETHOD(Pause)() override {
    calls.push_back(u"Pause");
    return S_OK;
  }
  STDMETHOD(Run)() override {
    calls.push_back(u"Run");
    return S_OK;
  }
  // Leaves no entry in calls, so repeated polling does not disturb an expected sequence.
  STDMETHOD(GetState)(int* state) override {
    *state = playState;
    return S_OK;
  }
  STDMETHOD(SetVideoNotify)(DWORD, DWORD) override { return S_OK; }
  STDMETHOD(SetVideoNotifyWindow)(HWND, UINT, UINT) override { return S_OK; }
  STDMETHOD(SetAudioNotify)(DWORD, DWORD, DWORD) override { return S_OK; }
  STDMETHOD(SetAudioNotifyWindow)(DWORD, HWND, UINT, UINT) override { return S_OK; }
  STDMETHOD(SetKeepPremultiplied)(BOOL) override { return S_OK; }
  STDMETHOD(GetVideo)(BYTE* target, DWORD, DWORD, LONG) override {
    // The text tells a call with a buffer from one with a null target; the buffer itself is never
    // written.
    calls.push_back(target ? u"GetVideo" : u"GetVideo(none)");
    return videoResult;
  }
  STDMETHOD(GetAudio)(BYTE*, DWORD, DWORD*, BOOL) override { return E_NOTIMPL; }
  // ---- IFlashProperties ----
  STDMETHOD(SetSize)(int width, int height) override {
    calls.push_back(u"SetSize " + Number(width) + u"x" + Number(height));
    return S_OK;
  }
  STDMETHOD(GetSize)(BOOL, int* width, int* height) override {
    calls.push_back(u"GetSize");
    *width = 320;
    *height = 240;
    return S_OK;
  }
  STDMETHOD(GetFrameDuration)(LONGLONG* duration) override {
    calls.push_back(u"GetFrameDuration");
    *duration = FrameDurationMade();
    return S_OK;
  }
  STDMETHOD(GetAudioMediaType)(void**) override { return E_NOTIMPL; }
  STDMETHOD(GetTotalFrames)(int* frames) override {
    calls.push_back(u"GetTotalFrames");
    *frames = 50;
    return S_OK;
  }
  // The frame asked for is dropped: GetCurrentFrame goes on reporting currentFrame until the test
  // changes it.
  STDMETHOD(SetCurrentFrame)(int) override { return S_OK; }
  STDMETHOD(GetCurrentFrame)(int* frame) override {
    *frame = currentFrame;
    return S_OK;
  }
  STDMETHOD(SetProperty)(int code, int value) override {
    calls.push_back(u"SetProperty " + Number(code) + u"=" + Number(value));
    return S_OK;
  }
  STDMETHOD(GetProperty)(int, int* value) override {
    *value = 0;
    return S_OK;
  }
  STDMETHOD(SetVariable)(BSTR name, BSTR value) override {
    calls.push_back(u"SetVariable " + Text(name) + u"=" + Text(value));
    return S_OK;
  }
  // The out pointer is cleared even though the call fails, so a caller that frees it regardless
  // meets null.
  STDMETHOD(GetVariable)(BSTR, BSTR* value) override {
    *value = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(CallFunction)(BSTR, BSTR* response) override {
    *response = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GotoFrame)(BSTR, int) override { return S_OK; }
  STDMETHOD(GotoLabel)(BSTR, BSTR) override { return S_OK; }
  STDMETHOD(SetExternal)(IFlashExternal*, BSTR cookie) override {
    calls.push_back(u"SetExternal " + Text(cookie));
    return S_OK;
  }
  STDMETHOD(SetReturnValue)(BSTR) override { return S_OK; }
  STDMETHOD(SetRate)(double) override { return S_OK; }
  STDMETHOD(GetRate)(double* rate) override {
    *rate = 1.0;
    return S_OK;
  }

  // The frame duration the next movies report (0: a movie without a rate).
  static LONGLONG& FrameDurationMade() {
    // In units of 100 ns: 400000 is 40 ms, or 25 frames a second. It is one static for all shells,
    // so a test that changes it has to put it back or later tests see the new value.
    static LONGLONG duration = 400000;
    return duration;
  }

  std::vector<std::u16string> calls;
  int playState = 1, currentFrame = 0;
  // S_FALSE until a test sets another result.
  HRESULT videoResult = S_FALSE;
};

// The shells made through the maker, newest last (each kept alive by the list).
inline std::vector<CComPtr<RecordingFlashShell>>& RecordingFlashShells() {
  // Lives until the program ends and keeps growing, so a test should look at back() or clear the
  // list first.
  static std::vector<CComPtr<RecordingFlashShell>> made;
  return made;
}
inline HRESULT MakeRecordingFlashShell(IFlashShell** shell) {
  CComPtr<RecordingFlashShell> made = RecordingFlashShell::Make();
  // The list takes its own reference here. This has to come before Detach, which empties made and
  // hands the local reference to the caller.
  RecordingFlashShells().push_back(made);
  *shell = made.Detach();
  return S_OK;
}
