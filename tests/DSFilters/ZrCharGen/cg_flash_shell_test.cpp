// The Flash shell maker: the real shell, and the maker a test installs in its place.
#include <string>
#include <vector>

#include "FlashShellStub.h"
#include "support/Support.h"

namespace {

TEST(CharGenFlashShell, TheRealShellUnlessATestInstallsOne) {
  CComPtr<IFlashShell> shell;
  EXPECT_HR(S_OK, CreateFlashObject(&shell));
  EXPECT_NE(nullptr, shell.p);
  shell.Release();
  EXPECT_HR(E_POINTER, CreateFlashObject(nullptr));

  FlashShellMakerSetForTests(&MakeRecordingFlashShell);
  ASSERT_HR(S_OK, CreateFlashObject(&shell));
  ASSERT_EQ(static_cast<IFlashShell*>(RecordingFlashShells().back().p), shell.p);
  shell->CreateFlash(CComBSTR(u"movie.swf"), FALSE);
  shell->SetMode(FMODE_NoClock, nullptr);
  shell->Stop();
  EXPECT_EQ((std::vector<std::u16string>{u"CreateFlash movie.swf", u"SetMode 0", u"Stop"}),
            RecordingFlashShells().back()->calls);

  FlashShellMakerSetForTests(nullptr);
  RecordingFlashShells().clear();
  shell.Release();
  EXPECT_HR(S_OK, CreateFlashObject(&shell));
  EXPECT_NE(static_cast<IUnknown*>(nullptr), CComQIPtr<IFlashProperties>(shell).p);
}

}  // namespace
