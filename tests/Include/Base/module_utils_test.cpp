// The module utilities: the runtime module's registered path and folder, text replacement, 64-bit
// decimal text and error texts.
#include <gtest/gtest.h>

#include <string>

#include "Base/VxModuleUtils.h"
#include "dshow/errors.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

using namespace corvane::test;

class ModuleUtilsTest : public PrivateEnvTest {};

TEST_F(ModuleUtilsTest, RuntimeModulePathAndFolder) {
  // Has to come before the key is written, since it checks the answer for a missing registration.
  EXPECT_EQ(u"", RuntimeModulePathGet()) << "nothing registered";
  const std::u16string path = u"/opt/corvane/bin/libs/Corvane.Runtime.x64.so";
  // The path is the key's default value, hence the null name, and its size in bytes includes the
  // terminating zero.
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetKeyValueW(HKEY_CLASSES_ROOT, u"CLSID\\{4F365177-473F-4ad5-A5C2-428FE0C8E03E}\\InprocServer32", nullptr,
                            REG_SZ, path.c_str(), static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))));
  EXPECT_EQ(path, RuntimeModulePathGet());
  EXPECT_EQ(u"/opt/corvane/bin/libs", PathFolderGet(path.c_str()));
  EXPECT_EQ(u"C:\\Corvane", PathFolderGet(u"C:\\Corvane\\Corvane.Runtime.x64.dll"));
  // Text without a separator comes back whole, not as an empty folder.
  EXPECT_EQ(u"Corvane.Runtime.x64.dll", PathFolderGet(u"Corvane.Runtime.x64.dll"));
}

TEST(StrReplaceI, Cases) {
  const struct {
    const char16_t* text;
    const char16_t* find;
    const char16_t* replacement;
    // Counts characters including the terminator; -1 allows no growth. "video.rate.mode" has 15
    // characters and two dots, so the result has 17 and needs 18. When it does not fit, the text
    // stays entirely unchanged.
    int capacity;
    const char16_t* result;
  } cases[] = {
      {u"video.rate.mode", u".", u"::", 64, u"video::rate::mode"},
      {u"video.rate.mode", u".", u"::", -1, u"video.rate.mode"},  // a longer replacement needs room
      {u"AbcABCabc", u"abc", u"x", -1, u"xxx"},                     // any case
      {u"a-b-c", u"-", nullptr, -1, u"abc"},                        // null replacement removes
      {u"video.rate.mode", u".", u"::", 17, u"video.rate.mode"},    // 17 characters with the end: too small
      {u"video.rate.mode", u".", u"::", 18, u"video::rate::mode"},
      {u"abc", u"", u"x", 64, u"abc"},
      {u"", u"a", u"x", 64, u""},
  };
  for (const auto& c : cases) {
    char16_t buffer[64] = {};
    // At most 63 characters are copied into the zeroed buffer, so it stays terminated.
    std::u16string(c.text).copy(buffer, 63);
    EXPECT_EQ(buffer, StrReplaceI(buffer, c.find, c.replacement, c.capacity));
    EXPECT_THAT(buffer, U16Eq(c.result)) << Narrow(c.text) << " / " << Narrow(c.find);
  }
  EXPECT_EQ(nullptr, StrReplaceI(nullptr, u".", u"::", 64));
}

TEST(ModuleUtils, NumbersAndErrorTexts) {
  char16_t number[32];
  // The lowest 64-bit value has no positive counterpart, so a formatter that simply negates it
  // would overflow.
  EXPECT_THAT(FormatI64(-9223372036854775807LL - 1, number), U16Eq(u"-9223372036854775808"));
  EXPECT_THAT(FormatI64(42, number), U16Eq(u"42"));

  char16_t text[kLastErrorTextSize];
  // Copied into a string of its own because the buffer is used again below.
  const std::u16string two(LastErrorText(text, 2));
  EXPECT_EQ(0u, two.find(u"GetLastError()=0x00000002 (2)\n")) << Narrow(two);
  EXPECT_GT(two.size(), std::u16string(u"GetLastError()=0x00000002 (2)\n").size()) << "the system text follows";
  // The last character must lie above the space, which excludes carriage returns, line feeds and
  // trailing blanks.
  EXPECT_GT(two.back(), u' ') << "no trailing line end";

  const std::u16string graph(LastErrorText(text, static_cast<DWORD>(VFW_E_NOT_CONNECTED)));
  // The same 32 bits appear in hexadecimal and as a signed decimal: 0x80040209 is 2147746313, and
  // less 4294967296 that is -2147220983.
  EXPECT_EQ(u"GetLastError()=0x80040209 (-2147220983)\nThe pin is not connected.", graph);
  EXPECT_EQ(nullptr, LastErrorText(nullptr, 2));
}

}  // namespace
