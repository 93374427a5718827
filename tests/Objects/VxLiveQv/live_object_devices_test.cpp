// The live object's device calls over the simulated kit: its class and interfaces, the lists of
// each device type, selections kept and answered by DeviceGet, names it does not know, and the
// routing of each call to the main or the mask source.
#include <gtest/gtest.h>

#include <algorithm>

#include "CoQvLive.h"
#include "CoVxLiveQv.h"
#include "LiveObjectTest.h"
#include "XML/XMLProps.h"

namespace corvane::test::liveobject {
namespace {

constexpr HRESULT kWrongState = static_cast<HRESULT>(0x80040227);

TEST_F(LiveObjectTest, MadeByItsClassIdWithTheShellsInterfaces) {
  CComPtr<IVxDevice> live = MakeLive();
  ASSERT_TRUE(live);
  for (REFIID iid : {IID_IVxObject, IID_IVxProps, IID_IQvProps, IID_IVxFormat, IID_IQvFormat, IID_IVxObject_I,
                     IID_IVxPacker_I, IID_IVxSender_I, IID_IVxSource, IID_IConnectionPointContainer, IID_IMarshal}) {
    CComPtr<IUnknown> answered;
    EXPECT_HR(S_OK, live->QueryInterface(iid, reinterpret_cast<void**>(&answered.p)));
  }
  // Descriptions are empty.
  CComBSTR name, description(u"x");
  ASSERT_HR(S_OK, live->DeviceGetByIndex(0, CComBSTR(u"video"), 0, &name, &description));
  EXPECT_EQ(u"", std::u16string(description.m_str ? description.m_str : u""));
  CComQIPtr<IVxObject>(live)->ObjectClose();
}

// With the types flag the lists are the device types: the fixed five, then the main source's
// top-level properties that have options (none on the kit's input).
TEST_F(LiveObjectTest, TheTypesFlagListsTheDeviceTypes) {
  CComPtr<IVxDevice> live = MakeLive();
  auto types = [&](LPCWSTR text) {
    std::vector<std::u16string> out;
    LONG count = -1;
    CComBSTR type;
    if (text) type = text;
    EXPECT_HR(S_OK, live->DeviceGetCount(1, type, &count));
    for (LONG i = 0; i < count; ++i) {
      CComBSTR name, description(u"x");
      EXPECT_HR(S_OK, live->DeviceGetByIndex(1, type, i, &name, &description));
      EXPECT_EQ(u"", std::u16string(description.m_str ? description.m_str : u""));
      out.emplace_back(name.m_str ? name.m_str : u"");
    }
    CComBSTR past;
    EXPECT_HR(HRESULT_FROM_WIN32(ERROR_INVALID_INDEX), live->DeviceGetByIndex(1, type, count, &past, nullptr));
    return out;
  };
  const std::vector<std::u16string> video = Names(live, u"video");
  ASSERT_FALSE(video.empty());
  ASSERT_HR(S_OK, live->DeviceSet(CComBSTR(u"video"), CComBSTR(video[0].c_str()), nullptr));
  const std::vector<std::u16string> listed = types(nullptr);
  EXPECT_EQ((std::vector<std::u16string>{u"video", u"mask", u"audio", u"ext-audio", u"tslink"}), listed);
  // Without a mask source "mask" lists the main source's types.
  EXPECT_EQ(listed, types(u"mask"));
  CComQIPtr<IVxObject>(live)->ObjectClose();
}

TEST_F(LiveObjectTest, ListsAndSelectionsOfEachType) {
  CComPtr<IVxDevice> live = MakeLive();
  const std::vector<std::u16string> video = Names(live, u"video");
  ASSERT_EQ(2u, video.size());
  EXPECT_EQ((std::vector<std::u16string>{u"<No External Audio>", u"Tone In"}), Names(live, u"ext_audio"));
  EXPECT_EQ(u"(none)", Chosen(live, u"video"));
  ASSERT_HR(S_OK, live->DeviceSet(CComBSTR(u"video"), CComBSTR(video[1].c_str()), nullptr));
  LONG index = -1;
  EXPECT_EQ(video[1], Chosen(live, u"video", &index));
  EXPECT_EQ(1, index);
  // The selected input's lines; a set is the device's property.
  EXPECT_EQ((std::vector<std::u16string>{u"sdi"}), Names(live, u"video::line-in"));
  EXPECT_HR(S_OK, live->DeviceSet(CComBSTR(u"video::line-in"), CComBSTR(u"SDI"), nullptr));
  EXPECT_EQ(u"sdi", Get(live, u"device::line-in"));
  EXPECT_EQ(u"SDI", Chosen(live, u"video::line-in"));
  // Audio of the input, external audio, and "<None>", which closes the device and stays chosen.
  EXPECT_HR(S_OK, live->DeviceSet(CComBSTR(u"audio"), CComBSTR(u"<no audio>"), nullptr));
  EXPECT_EQ(u"<no audio>", Chosen(live, u"audio"));
  EXPECT_HR(S_OK, live->DeviceSet(CComBSTR(u"ext_audio"), CComBSTR(u"Tone In"), nullptr));
  EXPECT_EQ(u"Tone In", Chosen(live, u"ext_audio", &index));
  EXPECT_EQ(1, index);
  EXPECT_HR(S_OK, live->DeviceSet(CComBSTR(u"ext_audio.2"), CComBSTR(u"<No External Audio>"), nullptr));
  EXPECT_HR(S_OK, live->DeviceSet(CComBSTR(u"video"), CComBSTR(u"<None>"), nullptr));
  EXPECT_EQ(u"<None>", Chosen(live, u"video", &index));
  EXPECT_EQ(-1, index);
  // The parameter of DeviceGet: the selected device's node refreshed from the main source.
  CComBSTR name, param;
  ASSERT_HR(S_OK, live->DeviceGet(CComBSTR(u"ext_audio"), &name, &param, &index));
  const std::u16string text(param.m_str ? param.m_str : u"");
  EXPECT_NE(std::u16string::npos, text.find(u"devices.enabled='DeckTek'")) << std::string(text.begin(), text.end());
  CComQIPtr<IVxObject>(live)->ObjectClose();
}

TEST_F(LiveObjectTest, UnknownNamesChangeNothing) {
  CComPtr<IVxDevice> live = MakeLive();
  const std::vector<std::u16string> video = Names(live, u"video");
  ASSERT_HR(S_OK, live->DeviceSet(CComBSTR(u"video"), CComBSTR(video[0].c_str()), nullptr));
  ASSERT_HR(S_OK, live->DeviceSet(CComBSTR(u"audio"), CComBSTR(u"<From Video>"), nullptr));
  for (LPCWSTR type : {u"video", u"video::line-in", u"audio", u"ext_audio", u"ext_audio.3", u"mask"}) {
    SCOPED_TRACE(std::string(type, type + std::char_traits<char16_t>::length(type)));
    const std::u16string before = Chosen(live, type);
    EXPECT_HR(kNotFound, live->DeviceSet(CComBSTR(type), CComBSTR(u"no such device"), nullptr));
    EXPECT_EQ(before, Chosen(live, type));
  }
  // A link no sender has: the links enumerator's own answer.
  const HRESULT link = live->DeviceSet(CComBSTR(u"tslink"), CComBSTR(u"TS://nobody-sends-this"), nullptr);
  EXPECT_TRUE(FAILED(link));
  EXPECT_NE(kNotFound, link);
  EXPECT_EQ(video[0], Chosen(live, u"video"));
  CComQIPtr<IVxObject>(live)->ObjectClose();
}

// ---- routing to the sources, on an object of this program ----

class LiveRouting : public LiveObjectHere {
 protected:
  bool ResetRequested() { return XMLParse::PropsBoolGet(live->m_pXMLProps, u"reset_buffers", 0) != 0; }
  void ResetClear() { XMLParse::PropsRemove(live->m_pXMLProps, u"reset_buffers"); }
};

TEST_F(LiveRouting, TheFirstCallMakesMainAndMaskFallsBackUntilSet) {
  EXPECT_FALSE(live->SourceHeld(false));
  LONG count = 0;
  EXPECT_HR(S_OK, live->DeviceGetCount(0, CComBSTR(u"anything"), &count));
  ASSERT_TRUE(live->SourceHeld(false));
  EXPECT_TRUE(ResetRequested());
  // No mask yet: a get finds none, counting and listing read the main source's video list.
  CComBSTR name, param;
  LONG index = 0;
  EXPECT_HR(kWrongState, live->DeviceGet(CComBSTR(u"mask"), &name, &param, &index));
  EXPECT_EQ(nullptr, live->SourceObjectGet(eVxLSO_Get, u"mask"));
  EXPECT_EQ(Names(live, u"video"), Names(live, u"mask"));
  EXPECT_EQ(live->SourceHeld(false).p, live->SourceObjectGet(eVxLSO_GetByIndex, u"mask"));
  EXPECT_FALSE(live->SourceHeld(true));
}

TEST_F(LiveRouting, TheMaskRouteByTypeText) {
  struct Case {
    LPCWSTR type;
    bool mask;
  };
  const Case cases[] = {{u"Mask", false}, {u"MASK", false}, {u"masks", false}, {u"MASK::video", true}, {u"mask", true}};
  live->SourceObjectGet(eVxLSO_GetCount, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type, c.type + std::char_traits<char16_t>::length(c.type)));
    live->MaskRelease();
    ResetClear();
    IQvDevice* routed = live->SourceObjectGet(eVxLSO_Set, c.type);
    EXPECT_EQ(c.mask, live->SourceHeld(true) != nullptr);
    EXPECT_EQ(c.mask ? live->SourceHeld(true).p : live->SourceHeld(false).p, routed);
    EXPECT_EQ(c.mask, ResetRequested());  // MAIN exists already: only a new mask asks
  }
  // "mask" "<None>" lets MASK go and asks the receive thread to drop what it holds.
  ResetClear();
  EXPECT_HR(S_OK, live->DeviceSet(CComBSTR(u"mask"), CComBSTR(u"<None>"), nullptr));
  EXPECT_FALSE(live->SourceHeld(true));
  EXPECT_TRUE(ResetRequested());
}

TEST_F(LiveRouting, AFailedCreationIsTriedAgain) {
  int calls = 0;
  live->SourceCreatorSet([&calls](IQvDevice** out, CoXMLNode* props) -> HRESULT {
    if (++calls == 1) return E_OUTOFMEMORY;
    return CCoQvLive::CreateSource(out, props);
  });
  LONG count = 0;
  EXPECT_HR(E_UNEXPECTED, live->DeviceGetCount(0, CComBSTR(u"video"), &count));
  EXPECT_FALSE(live->SourceHeld(false));
  EXPECT_TRUE(ResetRequested());
  EXPECT_HR(S_OK, live->DeviceGetCount(0, CComBSTR(u"video"), &count));
  EXPECT_EQ(2, count);
  EXPECT_EQ(2, calls);
}

// A selection node of the device tree names its device by "id": that device becomes the source's
// choice again (the node's other attributes describe it and are not applied).
TEST_F(LiveRouting, ASelectionNodeMakesItsDeviceTheChoiceAgain) {
  const std::vector<std::u16string> video = Names(live, u"video");
  ASSERT_EQ(2u, video.size());
  XMLNodePtr node = XMLParse::XMLNodeNew(u"name");
  node.Peek()->AttrStringSet(u"id", video[1].c_str(), true);
  node.Peek()->AttrStringSet(u"marker", u"not applied", true);
  ASSERT_HR(S_OK, live->OnDeviceSet(CComBSTR(u"video"), node));
  LONG index = -1;
  CComBSTR name;
  ASSERT_HR(S_OK, live->SourceHeld(false)->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(1, index);
  EXPECT_NE(u"not applied", Get(hold, u"device::marker"));
  node.Peek()->AttrStringSet(u"id", u"no such device", true);
  EXPECT_HR(kNotFound, live->OnDeviceSet(CComBSTR(u"video"), node));
  const LPCWSTR id[] = {u"id", nullptr};
  node.Peek()->AttrRemove(id);
  EXPECT_HR(kNotFound, live->OnDeviceSet(CComBSTR(u"video"), node));
  EXPECT_HR(E_POINTER, live->OnDeviceSet(CComBSTR(u"video"), XMLNodePtr()));
  name.Empty();  // an out parameter: the call writes a new text
  ASSERT_HR(S_OK, live->SourceHeld(false)->DeviceGet(eQvDT_Video, &index, &name));
  EXPECT_EQ(1, index);
}

TEST_F(LiveRouting, KeysOfTheObjectAreTheMainSourcesSettings) {
  live->SourceObjectGet(eVxLSO_GetCount, nullptr);
  // One tree: set on the object, read by MAIN; MAIN's statistics under "stat_in".
  EXPECT_HR(S_OK, Set(hold, u"stabilize_fps", u"true"));
  EXPECT_EQ(u"true", Get(live->SourceHeld(false), u"stabilize_fps"));
  auto* main = static_cast<CCoQvLive*>(live->SourceHeld(false).p);
  CComBSTR path;
  main->StatNodeGet().Peek()->NameGet(path);
  EXPECT_EQ(u"stat_in", std::u16string(path.m_str));
  // "mask_device::" reaches the mask source, whose tree is a copy of the object's.
  live->SourceObjectGet(eVxLSO_Set, u"mask");
  EXPECT_EQ(u"true", Get(hold, u"mask_device::stabilize_fps"));
  EXPECT_HR(S_OK, Set(hold, u"mask_device::only_mask", u"1"));
  EXPECT_EQ(u"1", Get(live->SourceHeld(true), u"only_mask"));
  EXPECT_NE(u"1", Get(hold, u"only_mask"));
}

}  // namespace
}  // namespace corvane::test::liveobject
