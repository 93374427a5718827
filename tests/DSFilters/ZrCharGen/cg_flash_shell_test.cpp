// The Flash shell maker: no player on this platform, and the maker a test installs in its place.
#include <string>
#include <vector>

#include "Flash/FlashShell.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

// Notes the calls it gets, in order.
class RecordingShell : public CRefCounted<RecordingShell, IFlashShell> {
 public:
  STDMETHOD(CreateFlash)(BSTR path, BOOL) override {
    calls.push_back(u"CreateFlash " + std::u16string(path ? path : u""));
    return S_OK;
  }
  STDMETHOD(CreateFlashFromMemory)(const BYTE*, DWORD, BOOL) override { return E_NOTIMPL; }
  STDMETHOD(SetMode)(DWORD mode, IReferenceClock*) override {
    calls.push_back(mode == FMODE_NoClock ? u"SetMode no-clock" : u"SetMode other");
    return S_OK;
  }
  STDMETHOD(EnableAudio)(BOOL) override { return S_OK; }
  STDMETHOD(Stop)() override {
    calls.push_back(u"Stop");
    return S_OK;
  }
  STDMETHOD(Pause)() override { return S_OK; }
  STDMETHOD(Run)() override { return S_OK; }
  STDMETHOD(GetState)(int* state) override {
    *state = 1;
    return S_OK;
  }
  STDMETHOD(SetVideoNotify)(DWORD, DWORD) override { return S_OK; }
  STDMETHOD(SetVideoNotifyWindow)(HWND, UINT, UINT) override { return S_OK; }
  STDMETHOD(SetAudioNotify)(DWORD, DWORD, DWORD) override { return S_OK; }
  STDMETHOD(SetAudioNotifyWindow)(DWORD, HWND, UINT, UINT) override { return S_OK; }
  STDMETHOD(SetKeepPremultiplied)(BOOL) override { return S_OK; }
  STDMETHOD(GetVideo)(BYTE*, DWORD, DWORD, LONG) override { return S_FALSE; }
  STDMETHOD(GetAudio)(BYTE*, DWORD, DWORD*, BOOL) override { return E_NOTIMPL; }

  std::vector<std::u16string> calls;
};

RecordingShell* g_made = nullptr;

HRESULT MakeRecording(IFlashShell** shell) {
  g_made = new RecordingShell;
  g_made->AddRef();
  *shell = g_made;
  return S_OK;
}

TEST(CharGenFlashShell, NoPlayerHereUnlessATestInstallsOne) {
  CComPtr<IFlashShell> shell;
  EXPECT_HR(E_NOTIMPL, CreateFlashObject(&shell));
  EXPECT_EQ(nullptr, shell.p);
  EXPECT_HR(E_POINTER, CreateFlashObject(nullptr));

  FlashShellMakerSetForTests(&MakeRecording);
  ASSERT_HR(S_OK, CreateFlashObject(&shell));
  ASSERT_EQ(static_cast<IFlashShell*>(g_made), shell.p);
  shell->CreateFlash(CComBSTR(u"movie.swf"), FALSE);
  shell->SetMode(FMODE_NoClock, nullptr);
  shell->Stop();
  EXPECT_EQ((std::vector<std::u16string>{u"CreateFlash movie.swf", u"SetMode no-clock", u"Stop"}), g_made->calls);
  CComPtr<IFlashProperties> props;
  EXPECT_HR(E_NOINTERFACE, shell->QueryInterface(__uuidof(IFlashProperties), reinterpret_cast<void**>(&props)));

  FlashShellMakerSetForTests(nullptr);
  shell.Release();
  EXPECT_HR(E_NOTIMPL, CreateFlashObject(&shell));
}

}  // namespace
