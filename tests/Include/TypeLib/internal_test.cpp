// Frame-level and internal interfaces: vtable slots, and the identifiers of every interface, class
// and library. Internal.h comes first (it starts with Quorvel.h, so both are known to compile on
// their own); the other headers follow to show that all of them go together.
#include "TypeLib/Internal.h"
#include "TypeLib/Quorvel.h"
#include "TypeLib/TESSALYLib.h"
#include "TypeLib/VxTypes.h"
#include "TypeLib/ZRCHARGENLib.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

struct SlotCase {
  const char* method;
  size_t slot;
  size_t expected;
};
#define SLOT(I, m, n) SlotCase{#I "::" #m, SlotOf(&I::m), n}

TEST(TypeLibSlots, FrameLevelMethodsSitAtTheirSlots) {
  const SlotCase cases[] = {
      SLOT(IQvFrame, QvGetProcessID, 3),
      SLOT(IQvFrame, QvAVPropsGet, 4),
      SLOT(IQvFrame, QvAVPropsSet, 5),
      SLOT(IQvFrame, QvAllGet, 9),
      SLOT(IQvFrame, QvAudioGain, 20),
      SLOT(IQvFrame, QvDataGet, 31),
      SLOT(IQvFrame, QvSave, 39),
      SLOT(IQvFrame, QvLoad, 40),
      SLOT(IQvFrame, QvVideoGetBytesEx, 44),
      SLOT(IQvSideData, QvDataGetByIndex, 3),
      SLOT(IQvSideData, QvObjSet, 8),
      SLOT(IQvSideData, QvStrSet, 11),
      SLOT(IQvProps, PropsSet, 3),
      SLOT(IQvProps, PropsOptionGet, 12),
      SLOT(IQvFormat, FormatAudioGet, 10),
      SLOT(IQvConfig, SaveSettings, 4),
      SLOT(IQvObject, QvStateGet, 3),
      SLOT(IQvObject, QvClose, 7),
      SLOT(IQvDevice, DeviceGetCount, 3),
      SLOT(IQvDevice, DeviceOpen, 8),
      SLOT(IQvDevice, DeviceGetInternal, 10),
      SLOT(IQvReceiver, ReceiverFramePut, 3),
      SLOT(IQvReceiverVB6, ReceiverFramePutVB6, 3),
      SLOT(IQvSource, SourceAVPropsGet, 3),
      SLOT(IQvSource, SourceFrameGetByNumber, 7),
      SLOT(IQvSource, SourceFrameConvertedGetByNumber, 9),
      SLOT(IQvSourceVB6, SourceFrameConvertedGetByTimeVB6, 3),
      SLOT(IQvReader, ReaderOpen, 10),
      SLOT(IQvReader, ReaderDurationGet, 11),
      SLOT(IQvSink, ReceiverFramePut, 3),
      SLOT(IQvSink, SinkInit, 4),
      SLOT(IQvSink, SinkClose, 5),
      SLOT(IQvConverter, ConverterFrameConvert, 3),
      SLOT(IQvConverter, ConverterReset, 4),
      SLOT(IQvTransition, TransitionMake, 3),
      SLOT(IQvTransition, TransitionReset, 4),
      SLOT(IQvProcess, ProcessFrame, 3),
      SLOT(IQvDecoder, DecoderDecode, 4),
      SLOT(IQvAllocatorTexture, TextureAllocate, 3),
      SLOT(IQvAllocatorTexture, TextureCachePut, 4),
      SLOT(IQvAllocatorDX11Device, DeviceGet, 3),
      SLOT(IDX11Texture, TextureGet, 3),
      SLOT(IDX11Texture, VidPropsGet, 8),
  };
  for (const SlotCase& c : cases) {
    EXPECT_EQ(c.expected, c.slot) << c.method;
  }
}

// Methods not placed yet must not take a numbered slot of the frame.
TEST(TypeLibSlots, UnplacedFrameMethodsFollowTheNumberedOnes) {
  struct Case {
    const char* method;
    size_t slot;
  };
#define UNPLACED(m) Case{#m, SlotOf(&IQvFrame::m)}
  const Case cases[] = {
      UNPLACED(QvTimeGet), UNPLACED(QvAudioSet),  UNPLACED(QvVideoGetBytes), UNPLACED(QvStrGet),
      UNPLACED(QvObjSet),  UNPLACED(QvClone),     UNPLACED(QvOverlayRect),   UNPLACED(QvWaitAsync),
  };
#undef UNPLACED
  for (const Case& c : cases) {
    EXPECT_NE(SIZE_MAX, c.slot) << c.method;
    EXPECT_GT(c.slot, 44u) << c.method;
  }
}

TEST(TypeLibSlots, InternalMethodsSitAtTheirSlots) {
  const SlotCase cases[] = {
      SLOT(IVxObject_I, Init, 3),
      SLOT(IVxObject_I, AVPropsGet, 6),
      SLOT(IVxObject_I, StateGet, 7),
      SLOT(IVxObject_I, Reserved, 8),
      SLOT(IVxPacker_I, PackerSet, 9),
      SLOT(IVxPacker_I, PackerPropsUpdate, 10),
      SLOT(IVxReceiver_I, MediaReceive, 3),
      SLOT(IVxReceiver_I, MediaFlush, 5),
      SLOT(IVxSender_I, SenderChannelAdd, 3),
      SLOT(IVxSender_I, SenderFormatGet, 8),
      SLOT(IVxSender_I, SenderCallbackAdd, 9),
      SLOT(IVxSender_I, ProxySetSyncSource, 11),
      SLOT(IVxSender_I, SenderObjectRegister, 13),
      SLOT(IVxSource_I, SourceFrameGetEx, 4),
      SLOT(IVxSource_I, SourceInit, 5),
      SLOT(IVxSource_I, External_AddRef, 7),
      SLOT(IVxSource_I, External_WaitHandleGet, 9),
      SLOT(IQvSource_I, Source_FrameGet, 3),
      SLOT(IQvSource_I, Source_ReaderFrameGet, 4),
      SLOT(IQvSource_I, External_AddRef, 7),
      SLOT(IQvSource_I, Source_LastAVPropsGet, 10),
      SLOT(IQvSource_I, Source_FlushAll, 11),
      SLOT(IQvExternal, External_ProcessIdGet, 3),
      SLOT(IQvExternal, External_AddRef, 4),
      SLOT(IQvExternal, External_WaitHandleGet, 6),
      SLOT(IVxPlugins_I, PluginsReorder, 9),
      SLOT(IVxPlugins_I, PluginsQueryInterface, 10),
      SLOT(IVxAudio_I, TrackModeSet, 3),
      SLOT(IVxAudio_I, TrackOrderGet, 6),
      SLOT(IVxContainer_I, ContainerItemChanged, 3),
      SLOT(IVxContainer_I, ContainerFileStateGet, 9),
      SLOT(IVxContainer_I, ContainerFrameGet, 10),
      SLOT(IVxContainer_I, ContainerRateGet, 11),
      SLOT(IVxContainerItem_I, ContainerItemAttach, 3),
      SLOT(IVxContainerItem_I, ContainerItemChanged, 4),
      SLOT(IQvFactory_I, FrameCreate_I, 9),
      SLOT(IQvFactory_I, FrameConvert_I, 10),
      SLOT(IQvFrameExt, FrameInfoGet, 3),
      SLOT(IQvFrameExt, VideoPtrGet, 5),
  };
  for (const SlotCase& c : cases) {
    EXPECT_EQ(c.expected, c.slot) << c.method;
  }
}

std::string GuidText(const GUID& g) {
  char s[40];
  std::snprintf(s, sizeof s, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return s;
}

TEST(TypeLibIds, IdentifiersReadAsTheirText) {
  struct Case {
    const char* name;
    GUID id;
    const char* text;
  };
  const Case cases[] = {
      {"IVxNode", __uuidof(IVxNode), "4F366002-473F-4AD5-A5C2-428FE0C8E03E"},
      {"IVxProps", __uuidof(IVxProps), "4F366020-473F-4AD5-A5C2-428FE0C8E03E"},
      {"IVxSource", __uuidof(IVxSource), "CD799F70-3FD4-4237-92D4-D187B588D999"},
      {"IVxStreams", __uuidof(IVxStreams), "69429619-9BC2-45D9-AFE9-F42F18C38CBF"},
      {"IVxEventsFrame", __uuidof(IVxEventsFrame), "4F365172-473F-4AD5-A5C2-428FE0C8E03E"},
      {"IQvFrame", __uuidof(IQvFrame), "4F377000-473F-4AD5-A5C2-428FE0C8E03E"},
      {"IQvSideData", __uuidof(IQvSideData), "04FBC164-877B-4AEB-B30C-408E98E6B397"},
      {"IQvAllocatorTexture", __uuidof(IQvAllocatorTexture), "04FBCB26-797B-4AEB-B30C-408E98E6B397"},
      {"IQvConverter", __uuidof(IQvConverter), "B22982B1-E0D5-4977-847D-868F5F0BB90F"},
      {"IVxSinkDS", __uuidof(IVxSinkDS), "82503DDF-C56C-4AB9-BBC8-63F4F1A93CF2"},
      {"IQvFrameEx", __uuidof(IQvFrameEx), "CD5A96AF-96CA-4143-82EF-F292DAF0462C"},
      {"IQvFactory_I", IID_IQvFactory_I, "4F367778-473F-4AD5-A5C2-428FE0C8E03E"},
      {"LIBID_TESSALYLib", LIBID_TESSALYLib, "92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE"},
      {"LIBID_QUORVELLib", LIBID_QUORVELLib, "927771C8-EA18-45C7-B8C1-5B2CC1B531DE"},
      {"CLSID_VxComposer", CLSID_VxComposer, "34CE4E64-30ED-4811-A3A2-80738A171F20"},
      {"CLSID_QvNvMediaConverter", CLSID_QvNvMediaConverter, "97D818ED-FC04-4DE5-8D83-4ACBB703CBDA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, GuidText(c.id)) << c.name;
  }
}

struct NamedId {
  const char* name;
  GUID id;
};
#define IID_OF(I) NamedId{#I, IID_##I}
#define CLSID_OF(C) NamedId{"CLSID_" #C, CLSID_##C}

const NamedId kAllIds[] = {
    IID_OF(IVxAttributes), IID_OF(IVxNode), IID_OF(IVxCallback), IID_OF(IVxProps), IID_OF(IVxPersist),
    IID_OF(IVxObject), IID_OF(IVxFormat), IID_OF(IVxAudio), IID_OF(IVxReceiver), IID_OF(IVxSenders),
    IID_OF(IVxPreview), IID_OF(IVxFile), IID_OF(IVxItem), IID_OF(IVxPlaylist), IID_OF(IVxBreaks),
    IID_OF(IVxScheduler), IID_OF(IVxDevice), IID_OF(IVxPlugins), IID_OF(IVxPlugin), IID_OF(IVxEvents),
    IID_OF(IVxEventsEvent), IID_OF(IVxEventsFrame), IID_OF(IVxSource), IID_OF(IVxStreams), IID_OF(IVxScenes),
    IID_OF(IVxElements), IID_OF(IVxElement), IID_OF(IVxWriter), IID_OF(IVzAdivod), IID_OF(IVxDeckControl),
    IID_OF(IVxCCDisplay),
    IID_OF(IQvFrame), IID_OF(IQvFrameGPU), IID_OF(IQvSideData), IID_OF(IQvFactory), IID_OF(IQvProps),
    IID_OF(IQvFormat), IID_OF(IQvConfig), IID_OF(IQvObject), IID_OF(IQvDevice), IID_OF(IQvSource),
    IID_OF(IQvSourceVB6), IID_OF(IQvReader), IID_OF(IQvSink), IID_OF(IQvConverter), IID_OF(IQvProcess),
    IID_OF(IQvTransition), IID_OF(IQvBuffersAllocator), IID_OF(IQvPacket), IID_OF(IQvDecoder),
    IID_OF(IQvAllocatorTexture), IID_OF(IQvAllocatorDX11Device), IID_OF(IDX11Texture),
    IID_OF(IVxObject_I), IID_OF(IVxPacker_I), IID_OF(IVxReceiver_I), IID_OF(IVxSender_I), IID_OF(IVxSource_I),
    IID_OF(IQvSource_I), IID_OF(IVxPlugins_I), IID_OF(IVxAudio_I), IID_OF(IVxContainer_I),
    IID_OF(IVxContainerItem_I), IID_OF(IVxFrame_I), IID_OF(IVxFrames_I), IID_OF(IVxSinkDS), IID_OF(IQvFrameExt),
    NamedId{"IID_QvFrameDataCheck", IID_QvFrameDataCheck}, NamedId{"IID_VxExternalHostMarshal", IID_VxExternalHostMarshal},
    NamedId{"IID_VxDelayControl", IID_VxDelayControl}, NamedId{"IID_VxCardKeyer", IID_VxCardKeyer},
    NamedId{"LIBID_TESSALYLib", LIBID_TESSALYLib}, NamedId{"LIBID_QUORVELLib", LIBID_QUORVELLib},
    NamedId{"LIBID_QvDeviceDTLib", LIBID_QvDeviceDTLib}, NamedId{"LIBID_QvDeviceBFLib", LIBID_QvDeviceBFLib},
    NamedId{"LIBID_QvDevice_DC2Lib", LIBID_QvDevice_DC2Lib},
    CLSID_OF(VxNode), CLSID_OF(VxElement), CLSID_OF(VxItem), CLSID_OF(VxFile), CLSID_OF(VxPlaylist),
    CLSID_OF(VxMixer), CLSID_OF(VxComposer), CLSID_OF(VxRenderer), CLSID_OF(VxLive), CLSID_OF(VxWriter),
    CLSID_OF(VxSink), CLSID_OF(CoZrCharGen), CLSID_OF(ZrCharGenPage), CLSID_OF(QvOverlayHTML),
    CLSID_OF(CoCEFObject), CLSID_OF(ReceiverCEF), CLSID_OF(QvNvMediaConverter), CLSID_OF(QvCaptureDT),
    CLSID_OF(QvRenderDT), CLSID_OF(QvCaptureDC), CLSID_OF(QvRendererDC), CLSID_OF(QvCaptureBF),
    CLSID_OF(QvRenderBF), CLSID_OF(QvCaptureMW), CLSID_OF(QvCaptureYN), CLSID_OF(QvRenderYN),
};

// The plug-in callback and a media object's plug-in list share one identifier; every other
// identifier is its own.
TEST(TypeLibIds, IdentifiersAreDistinct) {
  EXPECT_EQ(IID_IVxPlugin, IID_IVxPlugins_I);
  EXPECT_EQ(IID_IVxFrames_I, __uuidof(IQvFactory_I));
  for (const NamedId& a : kAllIds) {
    for (const NamedId& b : kAllIds) {
      if (&a == &b || (std::strcmp(a.name, "IVxPlugin") == 0 && std::strcmp(b.name, "IVxPlugins_I") == 0) ||
          (std::strcmp(a.name, "IVxPlugins_I") == 0 && std::strcmp(b.name, "IVxPlugin") == 0)) {
        continue;
      }
      EXPECT_NE(a.id, b.id) << a.name << " and " << b.name;
    }
  }
}

// Identifiers come in families that share everything but their first group (or its low digits).
TEST(TypeLibIds, FamiliesShareTheirTail) {
  struct Family {
    uint32_t mask;
    uint32_t prefix;
    const char* tail;  // text after the first group, or after the second when it starts with '*'
  };
  const Family families[] = {
      {0xFFF00000u, 0x4F300000u, "473F-4AD5-A5C2-428FE0C8E03E"},
      {0xFFFF0000u, 0x5F360000u, "473F-4AD5-A5C2-428FE0C8E03E"},
      {0xFFFF0000u, 0x7F360000u, "473F-4AD5-A5C2-428FE0C8E03E"},
      {0xFFFFF000u, 0xCD799000u, "3FD4-4237-92D4-D187B588D999"},
      {0xFFFFF000u, 0x082DA000u, "EEC4-4EF1-841E-3A280E7D0383"},
      {0xFFFFF000u, 0x10DB4000u, "89AF-4CD2-90A4-FB91B32DB3E0"},
      {0xFFFFFFF0u, 0xB22982B0u, "E0D5-4977-847D-868F5F0BB90F"},
      {0xFFFF0000u, 0x04FB0000u, "*4AEB-B30C-408E98E6B397"},
      {0xFFFFFF0Fu, 0x34CE4E04u, "*4811-A3A2-80738A171F20"},
  };
  int matched = 0;
  for (const NamedId& n : kAllIds) {
    const std::string text = GuidText(n.id);
    for (const Family& f : families) {
      if ((n.id.Data1 & f.mask) != f.prefix) continue;
      ++matched;
      if (f.tail[0] == '*') {
        EXPECT_EQ(f.tail + 1, text.substr(14)) << n.name;
      } else {
        EXPECT_EQ(f.tail, text.substr(9)) << n.name;
      }
    }
  }
  EXPECT_GT(matched, 60);
}

// The character generator's interfaces: the methods sit at the slots of the plug-in's type library
// (those it leaves open fill its free slots in the library's order).
TEST(ZrCharGenSlots, MethodsSitAtTheirSlots) {
  const SlotCase cases[] = {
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
