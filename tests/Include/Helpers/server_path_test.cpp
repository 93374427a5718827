// Where the server program is: the runtime's setting as it stands, else the first folder that
// holds it.
#include <fstream>

#include "Base/VxModule.h"
#include "Helpers/VxServerPath.h"
#include "TypeLib/Quorvel.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::U16Eq;

std::u16string U16(const std::filesystem::path& p) { return corvane::win::ToUtf16(p.string()); }

TEST(ServerPath, TheSettingWinsThenTheFoldersInTheirOrder) {
  const auto dir = corvane::test::MakeTempDir("server");
  for (const char* sub : {"module", "dll", "exe"}) std::filesystem::create_directories(dir / sub);
  const std::u16string module = U16(dir / "module" / "Corvane.File.x64.so");
  const std::u16string dll = U16(dir / "dll" / "Corvane.Runtime.so");
  const std::u16string exe = U16(dir / "exe" / "TarvoEngine");

  // The setting is returned as it is, even when no such file exists.
  CComBSTR found;
  found.Attach(VxServerPath::Find(u"/nowhere/VxServer.exe", module.c_str(), dll.c_str(), exe.c_str()));
  EXPECT_THAT(found.m_str, U16Eq(u"/nowhere/VxServer.exe"));
  found.Empty();
  found.Attach(VxServerPath::Find(u"", module.c_str(), dll.c_str(), exe.c_str()));
  EXPECT_EQ(nullptr, found.m_str);  // no program anywhere

  // Only beside the host program: the third candidate, its folder's separator kept.
  std::ofstream(dir / "exe" / "VxServer.exe") << "x";
  found.Attach(VxServerPath::Find(nullptr, module.c_str(), dll.c_str(), exe.c_str()));
  EXPECT_THAT(found.m_str, U16Eq(U16(dir / "exe") + u"/\\VxServer.exe"));
  found.Empty();
  std::ofstream(dir / "dll" / "VxServer.exe") << "x";
  found.Attach(VxServerPath::Find(nullptr, module.c_str(), dll.c_str(), exe.c_str()));
  EXPECT_THAT(found.m_str, U16Eq(U16(dir / "dll") + u"/\\VxServer.exe"));
  found.Empty();
  // A name without any separator keeps no folder.
  found.Attach(VxServerPath::Find(nullptr, u"VxServer", nullptr, nullptr));
  EXPECT_EQ(nullptr, found.m_str);
}

TEST(ServerPath, TheRuntimeSettingIsReadFromTheFrameFactory) {
  CComQIPtr<IQvProps> runtime(QvFactory_Get());
  ASSERT_TRUE(runtime);
  ASSERT_HR(S_OK, runtime->PropsSet(CComBSTR(u"__vxserver_path_"), CComBSTR(u"/srv/VxServer.exe")));
  CComBSTR found;
  found.Attach(VxServerPathGet());
  EXPECT_THAT(found.m_str, U16Eq(u"/srv/VxServer.exe"));
  runtime->PropsRemove(CComBSTR(u"__vxserver_path_"));
}

// The folders' search is made once; the setting still counts on every call, set or removed, and
// is never kept as a search result.
TEST(ServerPath, TheSettingCountsOnEveryCallAfterTheSearchWasMade) {
  CComQIPtr<IQvProps> runtime(QvFactory_Get());
  ASSERT_TRUE(runtime);
  auto get = [] {
    CComBSTR found;
    found.Attach(VxServerPathGet());
    return std::u16string(found.m_str ? found.m_str : u"<none>");
  };
  const std::u16string searched = get();
  for (LPCWSTR setting : {u"/srv/VxServer.exe", u"/opt/other/VxServer.exe"}) {
    ASSERT_HR(S_OK, runtime->PropsSet(CComBSTR(u"__vxserver_path_"), CComBSTR(setting)));
    EXPECT_EQ(std::u16string(setting), get());
    runtime->PropsRemove(CComBSTR(u"__vxserver_path_"));
    EXPECT_EQ(searched, get());
  }
}

}  // namespace
