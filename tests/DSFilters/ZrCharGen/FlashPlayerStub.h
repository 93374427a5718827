// A Flash item's player for the tests: it notes the calls it is asked and keeps the return value
// a movie's external call gets.
#pragma once
#include <string>
#include <vector>

#include "FlashInterfaces.h"
#include "com/refcounted.h"

// Records what a Flash item asks of its player in public members that a test can read back.
// Variable and goto calls each append one line of text to calls, a return value lands in reply and
// is counted in replies, and the current frame is just held between its setter and getter. Sizes,
// durations, properties and rate answer E_NOTIMPL.
class FlashPlayerStub : public CRefCounted<FlashPlayerStub, IFlashProperties> {
 public:
  // A null BSTR becomes an empty string, so the two look the same in calls.
  static std::u16string Text(BSTR text) { return text ? std::u16string(text) : u""; }
  STDMETHOD(SetSize)(int, int) override { return E_NOTIMPL; }
  STDMETHOD(GetSize)(BOOL, int*, int*) override { return E_NOTIMPL; }
  STDMETHOD(GetFrameDuration)(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetAudioMediaType)(void**) override { return E_NOTIMPL; }
  STDMETHOD(GetTotalFrames)(int*) override { return E_NOTIMPL; }
  STDMETHOD(SetCurrentFrame)(int frame) override {
    current = frame;
    return S_OK;
  }
  STDMETHOD(GetCurrentFrame)(int* frame) override {
    *frame = current;
    return S_OK;
  }
  STDMETHOD(SetProperty)(int, int) override { return E_NOTIMPL; }
  STDMETHOD(GetProperty)(int, int*) override { return E_NOTIMPL; }
  STDMETHOD(SetVariable)(BSTR name, BSTR value) override {
    calls.push_back(u"set " + Text(name) + u"=" + Text(value));
    return S_OK;
  }
  // The value is "v" whatever the name, in a fresh BSTR that the caller has to free.
  STDMETHOD(GetVariable)(BSTR name, BSTR* value) override {
    *value = SysAllocString(u"v");
    calls.push_back(u"get " + Text(name));
    return S_OK;
  }
  // Echoes the request, so "x" is answered with "re:x"; the call itself is not entered in calls.
  STDMETHOD(CallFunction)(BSTR request, BSTR* response) override {
    *response = SysAllocString((u"re:" + Text(request)).c_str());
    return S_OK;
  }
  STDMETHOD(GotoFrame)(BSTR target, int frame) override {
    const std::string number = std::to_string(frame);
    calls.push_back(u"frame " + Text(target) + u" " + std::u16string(number.begin(), number.end()));
    return S_OK;
  }
  STDMETHOD(GotoLabel)(BSTR target, BSTR label) override {
    calls.push_back(u"label " + Text(target) + u" " + Text(label));
    return S_OK;
  }
  STDMETHOD(SetExternal)(IFlashExternal*, BSTR) override { return S_OK; }
  STDMETHOD(SetReturnValue)(BSTR value) override {
    // The count tells an empty or null reply from no reply at all.
    ++replies;
    reply = value ? std::u16string(value) : u"";
    return S_OK;
  }
  STDMETHOD(SetRate)(double) override { return E_NOTIMPL; }
  STDMETHOD(GetRate)(double*) override { return E_NOTIMPL; }

  int current = 0;
  std::vector<std::u16string> calls;
  int replies = 0;
  std::u16string reply;
};
