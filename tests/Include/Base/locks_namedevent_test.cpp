/*
 * Checks how a free event name is reserved: NamedEventCreate tries names until it can create an
 * event that did not exist, and hands back both the name and the event. A reservation lasts as
 * long as a handle to the event is open, so the tests occupy names by holding events and free them
 * by closing. The name goes in and out through one BSTR that the caller frees.
 */
#include <string>
#include <vector>

#include "Base/VxNamedEvent.h"
#include "LogCapture.h"
#include "support/Support.h"

namespace {

using corvane::test::U16Eq;

class NamedEvent : public corvane::test::PrivateEnvTest {
 protected:
  // Takes a name as another object would, by holding its event.
  void Take(const char16_t* eventName) { taken_.emplace_back(CreateEventW(nullptr, TRUE, TRUE, eventName)); }
  // Holding these handles is what keeps the names in use; clearing the vector frees them for the
  // next case.
  std::vector<CAutoHandle> taken_;
};

TEST_F(NamedEvent, TakenNamesAreNumbered) {
  struct Case {
    const char16_t* name;
    INT mode;
    std::vector<const char16_t*> taken;
    const char16_t* expected;  // null: nothing reserved
  } cases[] = {
      {u"cam", 0, {}, u"cam"},
      {u"cam", 0, {u"cam"}, u"cam-001"},
      {u"cam", 0, {u"cam", u"cam-001", u"cam-002"}, u"cam-003"},
      {u"cam-005", 0, {u"cam-005"}, u"cam-001"},
      {u"cam", 1, {}, u"cam-000"},
      {u"cam", 1, {u"cam-000"}, u"cam-001"},
      {u"cam", -1, {}, u"cam"},
      {u"cam", -1, {u"cam"}, nullptr},
      {u"Studio\\A", 0, {}, u"Studio\\A"},
      {u"Studio/A", 0, {u"studio|a"}, u"Studio/A-001"},
      {u"CAM", 0, {u"cam"}, u"CAM-001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.name) + " mode " + std::to_string(c.mode));
    taken_.clear();
    for (const char16_t* t : c.taken) Take(t);
    BSTR name = SysAllocString(c.name);
    CAutoHandle event;
    const BSTR result = NamedEventCreate(&name, c.mode, &event, nullptr);
    if (!c.expected) {
      EXPECT_EQ(nullptr, result);
      EXPECT_EQ(nullptr, name);  // freed with a negative mode
      EXPECT_FALSE(event.IsValid());
      continue;
    }
    // The result is the same pointer as `name`, not a second string, so it is freed once.
    ASSERT_EQ(name, result);
    EXPECT_THAT(result, U16Eq(c.expected));
    ASSERT_TRUE(event.IsValid());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event.Get(), 0));  // created signalled
    SysFreeString(name);
  }
}

TEST_F(NamedEvent, TheEventNameIsLowerCaseWithBarsForSlashes) {
  BSTR name = SysAllocString(u"Studio\\A");
  CAutoHandle event;
  ASSERT_NE(nullptr, NamedEventCreate(&name, 0, &event, nullptr));
  // Creating an event that exists still succeeds and shows it only through the last error, so an
  // older value is cleared first.
  SetLastError(0);
  CAutoHandle again(CreateEventW(nullptr, TRUE, TRUE, u"studio|a"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  SysFreeString(name);
}

TEST_F(NamedEvent, DefaultNamesAndTheHolderReCreate) {
  BSTR empty = SysAllocString(u"");
  CAutoHandle first;
  ASSERT_NE(nullptr, NamedEventCreate(&empty, 0, &first, nullptr));
  EXPECT_THAT(empty, U16Eq(u"VxObject"));

  VX_NAMED_EVENT holder;
  EXPECT_FALSE(holder.IsOpen());
  ASSERT_NE(nullptr, NamedEventRecreate(&holder, u"VxObject"));  // VxObject is taken by `first`
  EXPECT_THAT(holder.m_bstrName, U16Eq(u"VxObject-001"));
  EXPECT_TRUE(holder.IsOpen());
  ASSERT_NE(nullptr, NamedEventRecreate(&holder, u"player"));  // gives up VxObject-001 first
  EXPECT_THAT(holder.m_bstrName, U16Eq(u"player"));
  CAutoHandle reuse;
  BSTR again = nullptr;
  // Asks for the very name the holder had before; getting it without a new number proves that the
  // earlier event was closed. The null name makes the call fall back to the default passed last.
  ASSERT_NE(nullptr, NamedEventCreate(&again, 0, &reuse, u"VxObject-001"));
  EXPECT_THAT(again, U16Eq(u"VxObject-001"));  // free again after the re-create
  holder.Close();
  EXPECT_FALSE(holder.IsOpen());
  EXPECT_EQ(nullptr, holder.m_bstrName);
  SysFreeString(again);
  SysFreeString(empty);
}

TEST_F(NamedEvent, AnOverlongNameIsReportedAndStillTried) {
  corvane::test::LogCapture capture;
  // One character over the limit of 260 in the logged check. The capture is already in place,
  // since it has to exist before the call that reports.
  BSTR name = SysAllocString(std::u16string(261, u'x').c_str());
  CAutoHandle event;
  const BSTR result = NamedEventCreate(&name, 0, &event, nullptr);
  EXPECT_EQ(1u, capture.Matching(u"wsEventName.size() <= 260").size());
  EXPECT_EQ(result != nullptr, event.IsValid());  // reserved, or refused by the system and null
  SysFreeString(name);
}

}  // namespace
