// The character generator's interfaces: the methods sit at the slots the plug-in's type library
// gives (those it leaves open fill its free slots in the library's order), and a method an
// implementation does not serve answers E_NOTIMPL.
#include "TypeLib/ZRCHARGENLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its entry.
template <class P>
size_t SlotOf(P pmf) {
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(P) == sizeof(Rep));
  std::memcpy(&rep, &pmf, sizeof rep);
  return (rep.ptr & 1) && rep.adj == 0 ? (rep.ptr - 1) / sizeof(void*) : SIZE_MAX;
}

#define SLOT(I, m, n) \
  { #I "::" #m, SlotOf(&I::m), n }

TEST(ZrCharGenSlots, MethodsSitAtTheirSlots) {
  const struct {
    const char* method;
    size_t slot, expected;
  } cases[] = {
      SLOT(IZrCharGen, UseExtraBuffer, 3),        SLOT(IZrCharGen, AddNewItem, 9),
      SLOT(IZrCharGen, RemoveItem, 12),           SLOT(IZrCharGen, GetItemBaseProps, 18),
      SLOT(IZrCharGen, SetItemProperties, 23),    SLOT(IZrCharGen, ShowItemWithDelay, 25),
      SLOT(IZrCharGen, SetItemAnchorPos, 30),     SLOT(IZrCharGen, GroupRemoveAll, 40),
      SLOT(IZrCharGen, TextSetProps, 50),         SLOT(IZrCharGen, GetItemRate, 57),
      SLOT(IZrCharGen, LoadConfig, 58),           SLOT(IZrCharGen, RemoveCallback, 60),
      SLOT(IZrCharGen, TickerAddNew, 61),         SLOT(IZrCharGen, TickerAddContent, 62),
      SLOT(IZrCharGen, CaptureItemImage, 63),     SLOT(IZrCharGen, RemoveCallback2, 64),
      SLOT(IZrCharGen, SetTimeOffset, 67),        SLOT(IZrCharGen, CompositionsDisplay, 76),
      SLOT(IZrCharGen, CompositionsGetItemsCount, 80), SLOT(IZrCharGen, CompositionsGetItem, 81),
      SLOT(IZrCharGen, SetVideoOutputRectWithDelay, 82), SLOT(IZrCharGen, CompositionsRemoveItem, 83),
      SLOT(IZrCharGen, FlashSetReturnValueCB, 84),
      SLOT(IZrCharGenSchedule, ScheduleGetCount, 3), SLOT(IZrCharGenSchedule, ScheduleTimelineStart, 7),
      SLOT(IZrCharGenSchedule, ScheduleLoadFromXML, 16), SLOT(IZrCharGenSchedule, ScheduleBasic, 17),
      SLOT(IZrCharGenSchedule, ScheduleBasicCancel, 18),
      SLOT(IZrCharGenCallback, OnFrame, 3),       SLOT(IZrCharGenCallback, OnCGEvent, 7),
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.slot) << c.method;
}

TEST(ZrCharGenRecords, ScheduleTimesHoldFourTimesAndTheShowFlag) {
  EXPECT_EQ(4 * sizeof(double) + 8, sizeof(CG_SCHEDULE_TIMES));
  EXPECT_EQ(32u, offsetof(CG_SCHEDULE_TIMES, nShowHide));
}

}  // namespace
