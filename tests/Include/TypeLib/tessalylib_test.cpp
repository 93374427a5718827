// Object-level interfaces: vtable slots as the modules and clients call them.
// TESSALYLib.h comes first so that it is known to compile on its own.
#include "TypeLib/TESSALYLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + the byte offset of its vtable
// entry. SIZE_MAX for anything else.
template <class P>
size_t SlotOf(P pmf) {
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  static_assert(sizeof(P) == sizeof(Rep));
  std::memcpy(&rep, &pmf, sizeof rep);
  if ((rep.ptr & 1) == 0 || rep.adj != 0) return SIZE_MAX;
  return (rep.ptr - 1) / sizeof(void*);
}

// Calls vtable entry `slot` of `p` the way a caller in another module does: by position only.
template <class... A>
HRESULT CallSlot(IUnknown* p, size_t slot, A... args) {
  using Fn = HRESULT (*)(IUnknown*, A...);
  void** vtable = *reinterpret_cast<void***>(p);
  return reinterpret_cast<Fn>(vtable[slot])(p, args...);
}

// Records which method a call through the vtable reached.
class PropsProbe : public IVxProps {
 public:
  std::string called;

  HRESULT QueryInterface(REFIID, void**) override { return Hit("QueryInterface"); }
  ULONG AddRef() override { return Hit("AddRef"); }
  ULONG Release() override { return Hit("Release"); }
  HRESULT PropsSet(BSTR, BSTR) override { return Hit("PropsSet"); }
  HRESULT PropsGet(BSTR, BSTR*) override { return Hit("PropsGet"); }
  HRESULT PropsGetCount(BSTR, LONG*) override { return Hit("PropsGetCount"); }
  HRESULT PropsGetByIndex(BSTR, LONG, BSTR*, BSTR*, LONG*) override { return Hit("PropsGetByIndex"); }
  HRESULT PropsRemove(BSTR) override { return Hit("PropsRemove"); }
  HRESULT PropsInfoGet(BSTR, eVxInfoType, BSTR*) override { return Hit("PropsInfoGet"); }
  HRESULT PropsOptionGetCount(BSTR, LONG*) override { return Hit("PropsOptionGetCount"); }
  HRESULT PropsOptionGetByIndex(BSTR, LONG, BSTR*, BSTR*) override { return Hit("PropsOptionGetByIndex"); }
  HRESULT PropsOptionSetByIndex(BSTR, LONG) override { return Hit("PropsOptionSetByIndex"); }
  HRESULT PropsOptionGet(BSTR, LONG*, BSTR*, BSTR*) override { return Hit("PropsOptionGet"); }

 private:
  HRESULT Hit(const char* name) {
    called = name;
    return S_OK;
  }
};

TEST(TypeLibSlots, PropsMethodsSitAtTheirSlots) {
  PropsProbe probe;
  BSTR b = nullptr;
  LONG n = 0;
  struct Case {
    size_t slot;
    const char* method;
    HRESULT (*call)(IUnknown*, size_t, BSTR*, LONG*);
  };
  const Case cases[] = {
      {3, "PropsSet", [](IUnknown* p, size_t s, BSTR*, LONG*) { return CallSlot(p, s, BSTR{}, BSTR{}); }},
      {4, "PropsGet", [](IUnknown* p, size_t s, BSTR* pb, LONG*) { return CallSlot(p, s, BSTR{}, pb); }},
      {5, "PropsGetCount", [](IUnknown* p, size_t s, BSTR*, LONG* pn) { return CallSlot(p, s, BSTR{}, pn); }},
      {6, "PropsGetByIndex",
       [](IUnknown* p, size_t s, BSTR* pb, LONG* pn) { return CallSlot(p, s, BSTR{}, LONG{0}, pb, pb, pn); }},
      {7, "PropsRemove", [](IUnknown* p, size_t s, BSTR*, LONG*) { return CallSlot(p, s, BSTR{}); }},
      {8, "PropsInfoGet",
       [](IUnknown* p, size_t s, BSTR* pb, LONG*) { return CallSlot(p, s, BSTR{}, eVxIT_Help, pb); }},
      {9, "PropsOptionGetCount", [](IUnknown* p, size_t s, BSTR*, LONG* pn) { return CallSlot(p, s, BSTR{}, pn); }},
      {10, "PropsOptionGetByIndex",
       [](IUnknown* p, size_t s, BSTR* pb, LONG*) { return CallSlot(p, s, BSTR{}, LONG{0}, pb, pb); }},
      {11, "PropsOptionSetByIndex", [](IUnknown* p, size_t s, BSTR*, LONG*) { return CallSlot(p, s, BSTR{}, LONG{1}); }},
      {12, "PropsOptionGet",
       [](IUnknown* p, size_t s, BSTR* pb, LONG* pn) { return CallSlot(p, s, BSTR{}, pn, pb, pb); }},
  };
  for (const Case& c : cases) {
    probe.called.clear();
    EXPECT_EQ(S_OK, c.call(&probe, c.slot, &b, &n));
    EXPECT_EQ(c.method, probe.called) << "slot " << c.slot;
  }
}

struct SlotCase {
  const char* method;
  size_t slot;
  size_t expected;
};
#define SLOT(I, m, n) SlotCase{#I "::" #m, SlotOf(&I::m), n}

TEST(TypeLibSlots, ObjectLevelMethodsSitAtTheirSlots) {
  const SlotCase cases[] = {
      SLOT(IVxAttributes, AttributesGetCount, 3),
      SLOT(IVxAttributes, AttributesMultipleSet, 16),
      SLOT(IVxAttributes, AttributesValuesInfoGet, 23),
      SLOT(IVxNode, NodeNameGet, 24),
      SLOT(IVxNode, NodeParse, 37),
      SLOT(IVxNode, NodeInfoGet, 41),
      SLOT(IVxCallback, OnEvent, 3),
      SLOT(IVxCallback, OnFrame, 4),
      SLOT(IVxPersist, PersistLoad, 5),
      SLOT(IVxObject, ObjectNameSet, 3),
      SLOT(IVxObject, ObjectCommandExecute, 10),
      SLOT(IVxObject, ObjectFrameGet, 12),
      SLOT(IVxObject, ObjectGetInternal, 13),
      SLOT(IVxFormat, FormatVideoGetCount, 3),
      SLOT(IVxFormat, FormatAudioGet, 10),
      SLOT(IVxAudio, AudioSplitStringGet, 3),
      SLOT(IVxAudio, AudioTrackRemove, 11),
      SLOT(IVxAudio, Audio_Internal, 12),
      SLOT(IVxAudioTrack, TrackLoudnessGet, 3),
      SLOT(IVxAudioTrack, TrackMuteGet, 16),
      SLOT(IVxReceiver, ReceiverChannelAdd, 3),
      SLOT(IVxReceiver, ReceiverPutEOS, 10),
      SLOT(IVxSenders, SendersGet, 5),
      SLOT(IVxPreview, PreviewEnable, 3),
      SLOT(IVxPreview, PreviewSetCursor, 9),
      SLOT(IVxPreview, PreviewWindowSetVB6, 11),
      SLOT(IVxFile, FileNameSet, 3),
      SLOT(IVxFile, FileFrameGet, 15),
      SLOT(IVxFile, FileFrameGetByTC, 20),
      SLOT(IVxItem, FileNameSet, 3),
      SLOT(IVxItem, ItemTypeGet, 21),
      SLOT(IVxItem, ItemPosGet, 29),
      SLOT(IVxPlaylist, PlaylistGetCount, 3),
      SLOT(IVxPlaylist, PlaylistGetByOffset, 14),
      SLOT(IVxBreaks, BreaksTimeSet, 9),
      SLOT(IVxBreaks, Breaks_PosGet, 10),
      SLOT(IVxBreaks, Breaks_Update, 12),
      SLOT(IVxScheduler, SchedulerGetCount, 3),
      SLOT(IVxScheduler, SchedulerStatGet, 11),
      SLOT(IVxDevice, DeviceShowProps, 7),
      SLOT(IVxPlugins, PluginsGetCount, 3),
      SLOT(IVxPlugins, PluginsReorder, 9),
      SLOT(IVxPlugin, OnMediaReceive, 3),
      SLOT(IVxPlugin, OnMediaFlush, 5),
      SLOT(IVxSource, SourceFrameGet, 3),
      SLOT(IVxSource, SourceFrameGetEx, 4),
      SLOT(IVxStreams, StreamsGetCount, 3),
      SLOT(IVxStreams, StreamsBackgroundGet, 11),
      SLOT(IVxScenes, ScenesElementGetByPos, 10),
      SLOT(IVxElements, ElementsMediaAdd, 7),
      SLOT(IVxElement, AttributesValuesInfoGet, 23),
      SLOT(IVxElement, ElementParentGet, 24),
      SLOT(IVxElement, ElementInfoGet, 39),
      SLOT(IVxWriter, WriterSkip, 5),
      SLOT(IVzAdivod, ConfigTypesGetCount, 24),
      SLOT(IVzAdivod, ConfigGetAll, 32),
      SLOT(IVxDeckControl, DeckOpen, 3),
      SLOT(IVxDeckControl, DeckGoToTimecode, 13),
      SLOT(IVxDeckControl, DeckGetTimecode, 21),
      SLOT(IVxDeckControl, DeckCrashRecordStop, 34),
  };
  for (const SlotCase& c : cases) {
    EXPECT_EQ(c.expected, c.slot) << c.method;
  }
}

}  // namespace
