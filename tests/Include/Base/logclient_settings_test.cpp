// The log client's settings, module list, names and trace client arguments.
#include <string>

#include "Base/VxLog.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::U16Eq;

// LogSettingGet takes only a value name, so a text written here comes back only while the client
// reads this same key under HKEY_CURRENT_USER.
constexpr const char16_t* kKey = u"SOFTWARE\\Corvane\\Quorvel\\QvFactory\\ZrLog";

// Tests that read settings from the registry use this fixture; those whose functions get their
// whole input as arguments run as plain TEST.
class LogSettings : public corvane::test::PrivateEnvTest {
 protected:
  static void SetText(const char16_t* name, const std::u16string& value) {
    // The byte count must include the terminator: " Playlist , Mixer " has 18 characters, so (18 +
    // 1) * 2 = 38 bytes are stored. A failed ASSERT leaves only this helper, and the calling test
    // runs on.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_SZ, value.c_str(),
                                             static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
  }
  static void SetNumber(const char16_t* name, DWORD value) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kKey, name, REG_DWORD, &value, sizeof(value)));
  }
};

// The list is cut at commas, and a module is listed when its name contains one of the trimmed
// entries. From "Writer,,Render", "Render" occurs in "4412_Corvane.Renderer.x64.dll", while the
// empty middle entry is passed over. The test runs in one direction only, so an entry longer than
// the module name cannot match. A null or empty list lists nothing.
TEST(LogModulesMatch, ListsAllOrModulesNamedByAnEntry) {
  struct Case {
    const char16_t* module;
    const char16_t* list;
    bool listed;
  } cases[] = {
      {u"4412_Corvane.Playlist.x64.dll", nullptr, false},
      {u"4412_Corvane.Playlist.x64.dll", u"", false},
      {u"4412_Corvane.Playlist.x64.dll", u"all", true},
      {u"4412_Corvane.Playlist.x64.dll", u"ALL", true},
      {u"4412_Corvane.Playlist.x64.dll", u"small", true},  // "all" anywhere lists every module
      {u"4412_Corvane.Playlist.x64.dll", u" Playlist , Mixer ", true},
      {u"4412_Corvane.Mixer.x64.dll", u" Playlist , Mixer ", true},
      {u"4412_Corvane.Renderer.x64.dll", u" Playlist , Mixer ", false},
      {u"4412_Corvane.Mixer.x64.dll", u"\tmixer\r\n", true},  // any case, trimmed
      {u"4412_Corvane.Renderer.x64.dll", u",, ,", false},     // empty entries match nothing
      {u"4412_Corvane.Renderer.x64.dll", u"Writer,,Render", true},
      {u"4412_Corvane.Renderer.x64.dll", u"Corvane.Renderer.x64.dll.bak", false},  // the name must contain the entry
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.listed, LogModulesMatch(c.module, c.list))
        << corvane::test::Narrow(c.module) << " in " << corvane::test::Narrow(c.list);
}

TEST_F(LogSettings, StringsAreTakenAsStoredNumbersAsDecimalTextAndTheRestAsEmpty) {
  SetText(u"log.modules", u" Playlist , Mixer ");
  SetNumber(u"log.pool", 100000);
  SetNumber(u"log.verbosity", 0xFFFFFFFFu);  // printed as the signed 32-bit number
  const BYTE binary[] = {1, 2, 3};
  // Three binary bytes stand for the types that are neither text nor number. The value exists, yet
  // must read just like log.files, which was never written.
  ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueW(HKEY_CURRENT_USER, kKey, u"log.roll", REG_BINARY, binary, 3));
  EXPECT_THAT(LogSettingGet(u"log.modules").m_str, U16Eq(u" Playlist , Mixer "));
  EXPECT_THAT(LogSettingGet(u"log.pool").m_str, U16Eq(u"100000"));
  EXPECT_THAT(LogSettingGet(u"log.verbosity").m_str, U16Eq(u"-1"));
  EXPECT_THAT(LogSettingGet(u"log.roll").m_str, U16Eq(u""));
  EXPECT_THAT(LogSettingGet(u"log.files").m_str, U16Eq(u""));  // missing
}

TEST_F(LogSettings, ATextLongerThanTheFirstBufferIsReadWhole) {
  // 6 + 9000 = 9006 characters. Comparing the whole text, not just its length, also shows a piece
  // lost or repeated when the read is done again with a larger buffer.
  const std::u16string path = u"/logs/" + std::u16string(9000, u'x');
  SetText(u"log.path", path);
  EXPECT_THAT(LogSettingGet(u"log.path").m_str, U16Eq(path));
}

TEST_F(LogSettings, AMissingKeyReadsAsEmpty) {
  // Nothing was written under the key in this private registry.
  EXPECT_THAT(LogSettingGet(u"log.modules").m_str, U16Eq(u""));
}

// The second argument, 77, is the default, and no row has it as its own number, so a 77 can only
// be the default. It replaces null and empty texts but not "abc", which reads as 0. A percent sign
// divides by 100 and fractions are cut towards zero: "250%" is 2.5 and gives 2, "-2.9" gives -2.
// An exponent counts, and a number too large stops at the highest INT.
TEST(LogSettingNumber, ReadsTheLeadingNumberAndAPercentSign) {
  struct Case {
    const char16_t* text;
    INT value;
  } cases[] = {
      {nullptr, 77}, {u"", 77},   {u"2", 2},         {u"250%", 2},   {u"3", 3},  {u"300%", 3},
      {u"abc", 0},   {u"  7", 7}, {u"2.9", 2},       {u"-2.9", -2},  {u"50 %", 50},  // "%" must follow at once
      {u"1e3", 1000}, {u"1e20", 2147483647}, {u"16384kb", 16384},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, LogSettingNumber(c.text, 77)) << corvane::test::Narrow(c.text);
}

// An empty directory leaves out /P7.Dir altogether, while an empty roll or file count is replaced
// by its default, 100mb or 10.
TEST(LogClientArgs, DefaultSettingsOfAnOrdinaryProcess) {
  // log.modules "all", every other setting empty, process 4412 running TarvoEngine.exe.
  EXPECT_THAT(LogClientArgs(16384, 0, u"", u"4412_TarvoEngine.exe", u"", u"").m_str,
              U16Eq(u"/P7.Pool=16384 /P7.Trc.Verb=0 /P7.FileName=4412_TarvoEngine.exe /P7.Roll=100mb /P7.Files=10"
                    u" /P7.Sink=FileTxt /P7.Format=\"[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms\""));
}

// An empty file name, unlike an empty directory, keeps its argument with nothing after the equals
// sign. The quotes around the directory are the caller's and pass through unchanged.
TEST(LogClientArgs, GivenSettingsAndArgumentsCutAt511Characters) {
  EXPECT_THAT(LogClientArgs(100000, 2, u"\"C:\\Logs\"", u"", u"1gb", u"3").m_str,
              U16Eq(u"/P7.Pool=100000 /P7.Trc.Verb=2 /P7.Dir=\"C:\\Logs\" /P7.FileName= /P7.Roll=1gb /P7.Files=3"
                    u" /P7.Sink=FileTxt /P7.Format=\"[%tm] %mn %ti %lv {%fs:%fl::%fn}: %ms\""));
  // Each argument has 512 characters with its terminator; the whole text 1024.
  const std::u16string longRoll(600, u'9');
  const std::u16string args = LogClientArgs(16384, 0, u"", u"n", longRoll.c_str(), u"").m_str;
  // " /P7.Roll=" takes 10 of the 511 characters, so 501 of the 600 nines remain. The arguments
  // that follow must still be there after the cut one.
  const std::u16string rollArg = u" /P7.Roll=" + longRoll.substr(0, 511 - 10);
  EXPECT_NE(std::u16string::npos, args.find(rollArg + u" /P7.Files=10 /P7.Sink=FileTxt"));
  const std::u16string huge(700, u'd');
  // The first two arguments take 14 + 15 characters and the two cut ones 511 each, 1051 in all, so
  // the limit on the whole text applies before the later arguments are reached.
  EXPECT_EQ(1023u, std::u16string(LogClientArgs(16384, 0, huge.c_str(), huge.c_str(), u"", u"").m_str).size());
}

TEST(LogNamesGet, AnOrdinaryProcessPrefixesTheModuleWithItsId) {
  CComBSTR module, process;
  LogNamesGet(module, process);
  // The core is linked into this test program, so the module is the program itself.
  const std::u16string program = u"test_Include_Base";
  EXPECT_THAT(process.m_str, U16Eq(program));
  EXPECT_THAT(module.m_str, U16Eq(corvane::win::ToUtf16(std::to_string(GetCurrentProcessId())) + u"_" + program));
}

// An executable whose name contains "VxServer" in any case counts as a server process. Its module
// name gets no id, and its process name is prefixed with the parent's id unless that is 0. For
// other processes the parent is ignored, as the rows with parent 1 show, and the module gets the
// id 4412. Both kinds of slash end a directory, and spaces in the process name become underscores.
TEST(LogNamesMake, ServerProcessesNameTheParentOthersPrefixTheModuleWithTheirId) {
  struct Case {
    const char16_t* module;
    const char16_t* executable;
    LONGLONG parent;
    const char16_t* moduleName;
    const char16_t* processName;
  } cases[] = {
      {u"/opt/corvane/bin/libs/Corvane.Playlist.x64.so", u"/opt/corvane/bin/TarvoEngine", 1,
       u"4412_Corvane.Playlist.x64.so", u"TarvoEngine"},
      {u"C:\\Corvane\\Corvane.Mixer.x64.dll", u"C:\\Program Files\\My Tarvo Engine.exe", 1,
       u"4412_Corvane.Mixer.x64.dll", u"My_Tarvo_Engine.exe"},
      {u"/opt/libs/Corvane.Live.x64.so", u"/opt/bin/VXSERVER host", 1200, u"Corvane.Live.x64.so",
       u"1200_VXSERVER_host"},
      {u"/opt/libs/Corvane.Live.x64.so", u"/opt/bin/myVxServer", 0, u"Corvane.Live.x64.so", u"myVxServer"},
  };
  for (const auto& c : cases) {
    CComBSTR module, process;
    LogNamesMake(c.module, c.executable, 4412, c.parent, module, process);
    EXPECT_THAT(module.m_str, U16Eq(c.moduleName));
    EXPECT_THAT(process.m_str, U16Eq(c.processName));
  }
}

}  // namespace
