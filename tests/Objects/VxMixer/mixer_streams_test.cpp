// The mixer's stream list and background: ids, replacing, removing and reordering, the exclusive
// use of an object outside sync mode, link paths, the generated sources' format, the statistics
// clean-up of a removed stream, and the property names that address the background and streams.
#include "MixerTest.h"

namespace {
using namespace mixer_test;
using namespace VxMixerHr;

// Drives the mixer's stream calls directly and checks the result code together with the state left
// behind. A test writes any registry settings first, makes a mixer, fills it with generated colour
// sources and then reads the list back as ids, whose order is the index order. Items returned by
// the mixer stand for the sources, and Inner gives the object behind one, so identity checks can
// tell an item from its object. The path tests at MixerPathsTest need no mixer.
class MixerStreamsTest : public MixerTest {};

TEST_F(MixerStreamsTest, DefaultIdsTakeTheFirstFreeNumberAndGivenIdsAreLookedUpInAnyCase) {
  const auto mixer = Make();
  AddColour(mixer, u"stream-000");
  AddColour(mixer, u"stream-001");
  // A null id asks for a generated one: stream-000 and stream-001 are taken, so this becomes
  // stream-002.
  AddColour(mixer, nullptr);
  AddColour(mixer, u"Cam1");
  EXPECT_EQ((std::vector<std::u16string>{u"stream-000", u"stream-001", u"stream-002", u"Cam1"}), Ids(mixer));

  LONG index = -1;
  CComPtr<IVxItem> item;
  // Passing &item.p hands over the raw pointer slot, so the smart pointer must be empty here or
  // its old reference would leak.
  EXPECT_HR(S_OK, mixer->StreamsGet(CComBSTR(u"cam1"), &index, &item.p));
  EXPECT_EQ(3, index);
  CComBSTR id;
  CComQIPtr<IVxProps>(item)->PropsGet(CComBSTR(u"stream_id"), &id.m_str);
  EXPECT_EQ(u"Cam1", Text(id)) << "the item carries its stream id";
  // Empty and null ids are bad arguments, unlike a well-formed id that matches no stream, which
  // gives kNotFound.
  EXPECT_HR(E_INVALIDARG, mixer->StreamsGet(CComBSTR(u""), &index, nullptr));
  EXPECT_HR(E_INVALIDARG, mixer->StreamsGet(nullptr, &index, nullptr));
  EXPECT_HR(kNotFound, mixer->StreamsGet(CComBSTR(u"cam2"), &index, nullptr));
  // Four streams hold indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_HR(kInvalidIndex, mixer->StreamsGetByIndex(4, nullptr, nullptr));
}

TEST_F(MixerStreamsTest, AnExistingIdWithAnotherObjectReplacesTheItemInPlaceAndTakesItsInputStream) {
  const auto mixer = Make();
  AddColour(mixer, u"a");
  // This reference keeps the replaced item reachable, so its stream and state can still be checked
  // after it has left the list.
  const CComPtr<IVxItem> old = AddColour(mixer, u"b");
  AddColour(mixer, u"c");
  ASSERT_HR(S_OK, mixer->ObjectStart(nullptr));  // plays: every stream is connected
  // The static cast has no runtime check, so this may only be given items implemented by
  // CCoVxItem.
  const auto streamOf = [](IVxItem* item) {
    return CCoVxMixer::ItemStreamGet(CAutoObj<CCoVxItem>(static_cast<CCoVxItem*>(item)), false);
  };
  // Taken before the replacement to compare by identity later; without a stream here, the check
  // that it moved would prove nothing.
  const CAutoObj<VxMixerStream> stream = streamOf(old);
  ASSERT_FALSE(stream.IsEmpty());

  // The capital B matches entry b in any case, so this replaces index 1 rather than appending a
  // fourth stream.
  const CComPtr<IVxItem> fresh = AddColour(mixer, u"B", u"blue");
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), Ids(mixer)) << "same index, the entry's id stays";
  CComPtr<IVxItem> listed;
  mixer->StreamsGetByIndex(1, nullptr, &listed.p);
  EXPECT_TRUE(listed.IsEqualObject(fresh));
  EXPECT_TRUE(streamOf(fresh).IsEqualObject(stream)) << "the input stream moved to the new item";
  EXPECT_TRUE(streamOf(old).IsEmpty());
  // Starts at a value other than the expected one, so a state call that writes nothing cannot pass
  // as closed.
  eVxState state = eVxS_Running;
  CComQIPtr<IVxFile>(old)->FileStateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Closed, state) << "the replaced item is closed";

  // The same object again under its id is refused.
  EXPECT_HR(kAlreadyExists, mixer->StreamsAdd(CComBSTR(u"b"), Inner(fresh), nullptr, nullptr, nullptr, 0.0));
  EXPECT_EQ(3u, Ids(mixer).size());
  mixer->ObjectClose();
}

TEST_F(MixerStreamsTest, OutsideSyncModeAnInputObjectFeedsOneInputOnly) {
  // Written before the mixer is made, so the setting is in place whenever the mixer reads it.
  RegistryDword(u"sync_mode", 0);
  const auto mixer = Make();
  ASSERT_HR(S_OK, mixer->ObjectStart(nullptr));  // the background from "object::background"
  CComBSTR path;
  CComPtr<IVxItem> background;
  ASSERT_HR(S_OK, mixer->StreamsBackgroundGet(&path.m_str, &background.p));
  EXPECT_EQ(u"black", Text(path));
  EXPECT_HR(kAlreadyExists, mixer->StreamsAdd(nullptr, Inner(background), nullptr, nullptr, nullptr, 0.0));
  EXPECT_HR(kAlreadyExists, mixer->StreamsAdd(nullptr, background, nullptr, nullptr, nullptr, 0.0))
      << "an item stands for its object";
  const CComPtr<IVxItem> stream = AddColour(mixer, u"s");
  // The id t is unused, so the refusal can only come from the object already being in use.
  EXPECT_HR(kAlreadyExists, mixer->StreamsAdd(CComBSTR(u"t"), Inner(stream), nullptr, nullptr, nullptr, 0.0));
  // The exclusion works across both kinds of input: a stream's object cannot become the background
  // either.
  EXPECT_HR(kAlreadyExists, mixer->StreamsBackgroundSet(Inner(stream), nullptr, nullptr, nullptr, 0.0));
  mixer->ObjectClose();
}

TEST_F(MixerStreamsTest, InSyncModeOneObjectMayFeedSeveralStreams) {
  // No sync_mode is written here, so the test relies on sync mode being the default.
  const auto mixer = Make();
  const CComPtr<IVxItem> first = AddColour(mixer, u"s");
  CComPtr<IVxItem> second;
  ASSERT_HR(S_OK, mixer->StreamsAdd(CComBSTR(u"t"), Inner(first), nullptr, nullptr, &second.p, 0.0));
  EXPECT_TRUE(Inner(second).IsEqualObject(Inner(first)));
  // Removing one use leaves the object running for the other.
  ASSERT_HR(S_OK, mixer->StreamsRemove(first, 0.0));
  eVxState state = eVxS_Closed;
  CComQIPtr<IVxObject>(Inner(second))->ObjectStateGet(&state);
  EXPECT_NE(eVxS_Closed, state);
}

TEST_F(MixerStreamsTest, WhileTheBackgroundPassesStraightOutNoStreamCanBeAdded) {
  RegistryDword(u"background.direct_out", 1);
  const auto mixer = Make();
  EXPECT_HR(kInvalidOperation, mixer->StreamsAdd(nullptr, nullptr, CComBSTR(u"red"), nullptr, nullptr, 0.0));
  // Zero is the expected count, so the variable starts at -1 to show that the call really wrote
  // it.
  LONG count = -1;
  mixer->StreamsGetCount(&count);
  EXPECT_EQ(0, count);
}

TEST_F(MixerStreamsTest, RemoveByIndexCountsFromTheEndAndClipsTheRange) {
  struct Case {
    int streams;
    // The range runs from index to index + extra, and a negative extra extends it downwards, so an
    // extra of 0 removes one stream.
    LONG index, extra;
    HRESULT hr;
    std::vector<std::u16string> left;
  };
  // With five streams, index 1 and extra -5 span -4 to 1, clipped to 0 to 1, which leaves s2 to
  // s4. With three, index -2 means 1 and extra -1 reaches 0, leaving s2. An index of minus the
  // stream count, -2 of two, is expected to be refused.
  const Case cases[] = {
      {3, -1, 0, S_OK, {u"s0", u"s1"}},
      {5, 1, -5, S_OK, {u"s2", u"s3", u"s4"}},
      {5, 3, 100, S_OK, {u"s0", u"s1", u"s2"}},
      {5, 5, 0, kInvalidIndex, {u"s0", u"s1", u"s2", u"s3", u"s4"}},
      {3, -2, -1, S_OK, {u"s2"}},
      {2, -2, 0, kInvalidIndex, {u"s0", u"s1"}},
      {0, 0, 0, kEmpty, {}},
  };
  for (const Case& c : cases) {
    const auto mixer = Make();
    // Adding i to the character 0 gives one digit, so the ids are only sensible for up to ten
    // streams.
    for (int i = 0; i < c.streams; ++i) AddColour(mixer, (u"s" + std::u16string(1, char16_t(u'0' + i))).c_str());
    EXPECT_HR(c.hr, mixer->StreamsRemoveByIndex(c.index, c.extra, 0.0)) << c.index << "," << c.extra;
    // The list is compared after failures too, so a refused call must not have removed anything.
    EXPECT_EQ(c.left, Ids(mixer)) << c.index << "," << c.extra;
  }
}

TEST_F(MixerStreamsTest, RemoveFindsTheItemAndReorderClampsTheNewIndex) {
  const auto mixer = Make();
  // With no streams the empty list is reported even for a null item.
  EXPECT_HR(kEmpty, mixer->StreamsRemove(nullptr, 0.0));
  std::vector<CComPtr<IVxItem>> items;
  // The vector keeps creation order while the mixer's list changes, so items[3] stays d wherever d
  // moves.
  for (LPCWSTR id : {u"a", u"b", u"c", u"d"}) items.push_back(AddColour(mixer, id));

  // A negative index is clamped to 0 here, not counted from the end. Item a is already at 0, so
  // nothing moves and the result is S_FALSE.
  EXPECT_HR(S_FALSE, mixer->StreamsReorder(items[0], -3, 0.0));
  // 100 is clamped to the last index, 3.
  EXPECT_HR(S_OK, mixer->StreamsReorder(items[0], 100, 0.0));
  EXPECT_EQ((std::vector<std::u16string>{u"b", u"c", u"d", u"a"}), Ids(mixer));
  EXPECT_HR(S_OK, mixer->StreamsReorder(items[3], -2, 0.0));
  EXPECT_EQ((std::vector<std::u16string>{u"d", u"b", u"c", u"a"}), Ids(mixer));

  ASSERT_HR(S_OK, mixer->StreamsRemove(items[1], 0.0));
  EXPECT_EQ((std::vector<std::u16string>{u"d", u"c", u"a"}), Ids(mixer));
  EXPECT_HR(kNotFound, mixer->StreamsRemove(items[1], 0.0));
  // An item no longer in the list is a bad argument to a reorder, whereas a second removal reports
  // kNotFound.
  EXPECT_HR(E_INVALIDARG, mixer->StreamsReorder(items[1], 1, 0.0));
}

TEST_F(MixerStreamsTest, TheBackgroundSlot) {
  const auto mixer = Make();
  CComBSTR path;
  CComPtr<IVxItem> item;
  // An empty slot is not an error: S_FALSE comes back and both outputs stay null.
  EXPECT_HR(S_FALSE, mixer->StreamsBackgroundGet(&path.m_str, &item.p));
  EXPECT_FALSE(path.m_str);
  EXPECT_FALSE(item);

  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, nullptr, nullptr, &item.p, 0.0));
  ASSERT_HR(S_OK, mixer->StreamsBackgroundGet(&path.m_str, nullptr));
  EXPECT_EQ(u"transparent", Text(path)) << "no object and no path: the transparent background";
  LONG count = -1;
  mixer->StreamsGetCount(&count);
  EXPECT_EQ(0, count) << "the background is no stream";

  // The same object again changes nothing.
  EXPECT_HR(S_FALSE, mixer->StreamsBackgroundSet(Inner(item), nullptr, nullptr, nullptr, 0.0));
  // Keeps the first background alive past its replacement so that its state can be read.
  const CComPtr<IVxItem> old = item;
  // Empties the pointer before its raw slot is passed again; otherwise the first reference would
  // be overwritten and leaked.
  item.Release();
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"blue"), nullptr, &item.p, 0.0));
  eVxState state = eVxS_Running;
  CComQIPtr<IVxFile>(old)->FileStateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Closed, state) << "the old background is closed";
}

TEST(MixerPathsTest, GeneratedSourcesAndTheFormatTheyAreMadeIn) {
  struct Case {
    LPCWSTR path;
    bool generated;
  };
  // Extensions and colour names match in any case. The extension alone does not decide:
  // frames*.png ends like a still picture, but its star rules it out.
  const Case cases[] = {
      {u"logo.PNG", true},    {u"a.jpeg", true},       {u"shot.tga", true},  {u"frames*.png", false},
      {u"Red", true},         {u"#FF8000", true},      {u"SMPTE-ColorBars", true},
      {u"clip.mov", false},   {u"", false},            {u"ts://cam", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.generated, VxMixerPaths::IsGenerated(c.path)) << corvane::test::Narrow(c.path);

  // A named format is written by name alone, without size or rate. The zeroed fccType comes out as
  // the Default pixel format.
  VX_VID_PROPS named{};
  named.eVideoFormat = eVxVF_HD1080_50i;
  EXPECT_EQ(u" video_format='HD1080-50i' pixel_format='Default'", VxMixerPaths::FormatParams(named));
  // With eVideoFormat left at zero the fields are spelled out one by one, the rate with three
  // decimals, so 25 becomes 25.000.
  VX_VID_PROPS custom{};
  custom.nWidth = 640;
  custom.nHeight = 360;
  custom.dblRate = 25;
  custom.eInterlace = eVxI_Progressive;
  EXPECT_EQ(u" width='640' height='360' rate='25.000' interlace='progressive' pixel_format='Default'",
            VxMixerPaths::FormatParams(custom));

  std::u16string name;
  // The scheme matches in any case and is cut off; the rest is the name, its space kept.
  EXPECT_TRUE(VxMixerPaths::LinkName(u"TS://list one", &name));
  EXPECT_EQ(u"list one", name);
  EXPECT_TRUE(VxMixerPaths::LinkName(u"tessaly://x", &name));
  EXPECT_FALSE(VxMixerPaths::LinkName(u"http://x", &name));
}

TEST_F(MixerStreamsTest, ALinkPathFindsARunningObjectByItsName) {
  CComPtr<IVxObject> list;
  ASSERT_HR(S_OK, list.CoCreateInstance(CLSID_VxPlaylist));
  ASSERT_HR(S_OK, list->ObjectNameSet(CComBSTR(u"link-list")));
  CComQIPtr<IVxProps>(list)->PropsSet(CComBSTR(u"object::external_access"), CComBSTR(u"true"));
  ASSERT_HR(S_OK, list->ObjectStart(nullptr));

  const auto mixer = Make();
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, mixer->StreamsAdd(nullptr, nullptr, CComBSTR(u"ts://link-list"), nullptr, &item.p, 0.0));
  // The item must wrap the very playlist that was started, not a second object made from the path.
  EXPECT_TRUE(Inner(item).IsEqualObject(list));
  // The mixer closes first, while the playlist it uses is still running.
  mixer->ObjectClose();
  list->ObjectClose();
}

TEST_F(MixerStreamsTest, ARemovedStreamsStatisticsGoAfterAWhileAndOnlyThose) {
  auto mixer = Make();
  const CComPtr<IVxItem> cam1 = AddColour(mixer, u"cam1");
  const CComPtr<IVxItem> cam10 = AddColour(mixer, u"cam10");
  // The test holds its own reference to the statistics node, so it can still read it after the
  // mixer is released.
  const XMLNodePtr stats = mixer->StatNodeGet(u"stat");
  const auto count = [&](LPCWSTR key) {
    const INT one = 1;
    XMLParse::PropsIntSet(stats, key, &one, true, false);
  };
  // cam10 begins with cam1, so a clean-up comparing the bare id without the dot would take its
  // entry too. mix_cycle belongs to no stream.
  for (LPCWSTR key : {u"cam1.frames", u"cam1.drops", u"cam10.frames", u"mix_cycle"}) count(key);
  ASSERT_HR(S_OK, mixer->StreamsRemove(cam1, 0.0));
  EXPECT_TRUE(PropsAttrHas(stats.Peek(), u"cam1.frames")) << "not at once";
  EXPECT_TRUE(corvane::test::Eventually([&] { return !PropsAttrHas(stats.Peek(), u"cam1.frames"); }));
  // Checked once without waiting, so it counts on drops being gone by the time frames is seen to
  // be gone.
  EXPECT_FALSE(PropsAttrHas(stats.Peek(), u"cam1.drops"));
  EXPECT_TRUE(PropsAttrHas(stats.Peek(), u"cam10.frames"));
  EXPECT_TRUE(PropsAttrHas(stats.Peek(), u"mix_cycle"));

  // The clean-up holds the statistics, not the mixer: a mixer released meanwhile is not touched
  // and the clean-up still runs.
  ASSERT_HR(S_OK, mixer->StreamsRemove(cam10, 0.0));
  mixer.Release();
  count(u"cam10.frames");  // the release cleared the node: counted again
  // Because the entry was written again after the release, its disappearance can only come from
  // the delayed clean-up.
  EXPECT_TRUE(corvane::test::Eventually([&] { return !PropsAttrHas(stats.Peek(), u"cam10.frames"); }));
}

TEST_F(MixerStreamsTest, PropertyNamesAddressTheBackgroundAndTheStreamsById) {
  const auto mixer = Make();
  const CComPtr<IVxItem> cam1 = AddColour(mixer, u"cam1");
  const CComPtr<IVxItem> cam10 = AddColour(mixer, u"cam10");
  CComPtr<IVxItem> background;
  ASSERT_HR(S_OK, mixer->StreamsBackgroundSet(nullptr, CComBSTR(u"green"), nullptr, &background.p, 0.0));
  struct Case {
    LPCWSTR name;
    IVxItem* target;  // null: no part addressed
    LPCWSTR rest;
  };
  // The whole id before the double colon must match, in any case. A bare id addresses the part
  // with an empty rest, and a single colon does not separate.
  const Case cases[] = {
      {u"cam1::audio_gain", cam1, u"audio_gain"}, {u"CAM10::x", cam10, u"x"},  {u"cam1", cam1, u""},
      {u"Background::loop", background, u"loop"}, {u"cam2::x", nullptr, u""}, {u"cam1:x", nullptr, u""},
  };
  for (const Case& c : cases) {
    // The name is both input and output: on a match the call cuts the address off, so CAM10::x
    // becomes x; with S_FALSE it stays as given.
    CComBSTR name(c.name);
    CVxPropsTarget target;
    const HRESULT hr = mixer->PropsTargetGet(name, false, target);
    if (!c.target) {
      EXPECT_HR(S_FALSE, hr) << corvane::test::Narrow(c.name);
      EXPECT_EQ(std::u16string(c.name), Text(name));
      continue;
    }
    EXPECT_HR(S_OK, hr) << corvane::test::Narrow(c.name);
    // Compared through IUnknown, because COM identity holds only there and two interface pointers
    // of one object may differ.
    EXPECT_TRUE(CComPtr<IUnknown>(target.m_pProps.p).IsEqualObject(Inner(c.target))) << corvane::test::Narrow(c.name);
    EXPECT_EQ(std::u16string(c.rest), Text(name)) << corvane::test::Narrow(c.name);
  }
  // Through the mixer's own properties the key reaches the stream's object.
  ASSERT_HR(S_OK, mixer->PropsSet(CComBSTR(u"cam10::object::custom_key"), CComBSTR(u"v")));
  // Only the first part, cam10, is taken as the address; object::custom_key keeps its own double
  // colon and reaches the object whole.
  EXPECT_EQ(u"v", PropOf(Inner(cam10), u"object::custom_key"));
  EXPECT_EQ(u"", PropOf(Inner(cam1), u"object::custom_key"));
}

}  // namespace
