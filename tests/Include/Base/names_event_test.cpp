// Names reserved across processes: the second process asking for a name another process holds
// gets the next numbered one, and the name is free again once its holder ends.
#include <string>

#include "Base/VxNamedEvent.h"
#include "support/ChildProcess.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using corvane::test::ChildProcess;
using corvane::test::U16Eq;

// Reserves args[0] (mode 0), reports the name it got, and holds it until told to go.
CORVANE_CHILD_MAIN(reserveName) {
  const std::u16string wanted = corvane::win::ToUtf16(args.at(0));
  BSTR name = SysAllocString(wanted.c_str());
  CAutoHandle event;
  const BSTR reserved = NamedEventCreate(&name, 0, &event, nullptr);
  corvane::test::ChildSend(reserved ? corvane::win::ToUtf8(reserved) : std::string("(null)"));
  std::string line;
  corvane::test::ChildReceive(&line);
  SysFreeString(name);
  return 0;
}

class NamesAcrossProcesses : public corvane::test::PrivateEnvTest {};

TEST_F(NamesAcrossProcesses, TheSecondProcessGetsTheNumberedName) {
  ChildProcess first;
  ASSERT_TRUE(first.Start("reserveName", {"cam"}));
  std::string got;
  ASSERT_TRUE(first.ReadLine(&got));
  EXPECT_EQ("cam", got);

  ChildProcess second;
  ASSERT_TRUE(second.Start("reserveName", {"cam"}));
  ASSERT_TRUE(second.ReadLine(&got));
  EXPECT_EQ("cam-001", got);

  // This process meets both: cam-002 is the next free name.
  BSTR name = SysAllocString(u"cam");
  CAutoHandle event;
  EXPECT_THAT(NamedEventCreate(&name, 0, &event, nullptr), U16Eq(u"cam-002"));
  SysFreeString(name);

  // The first holder ends: "cam" is free again for others.
  first.WriteLine("go");
  EXPECT_EQ(0, first.Wait());
  name = SysAllocString(u"cam");
  CAutoHandle again;
  EXPECT_THAT(NamedEventCreate(&name, 0, &again, nullptr), U16Eq(u"cam"));
  SysFreeString(name);
  second.WriteLine("go");
  EXPECT_EQ(0, second.Wait());
}

TEST_F(NamesAcrossProcesses, AnUnchangedNameOnlyIsRefusedWhileAnotherProcessHoldsIt) {
  ChildProcess holder;
  ASSERT_TRUE(holder.Start("reserveName", {"Studio\\A"}));
  std::string got;
  ASSERT_TRUE(holder.ReadLine(&got));
  EXPECT_EQ("Studio\\A", got);
  // The event name is lower case with '|' for slashes, so these spellings meet the same event.
  for (const char16_t* spelling : {u"studio/a", u"STUDIO\\a"}) {
    BSTR name = SysAllocString(spelling);
    CAutoHandle event;
    EXPECT_EQ(nullptr, NamedEventCreate(&name, -1, &event, nullptr));
    EXPECT_EQ(nullptr, name);
  }
  holder.WriteLine("go");
  EXPECT_EQ(0, holder.Wait());
}

}  // namespace
