// The composer's stream table: ids, lookups, replacement in place, removal by index and item,
// reorder, the background slot, the description of the streams with shared objects, and a
// playlist path that gives no item.
#include "ComposerTest.h"
#include "SmallFrames.h"

namespace {
using namespace composer_test;

using ComposerStreamsTest = ComposerTest;

constexpr HRESULT kInvalidIndex = static_cast<HRESULT>(0x80070585);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002);
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);

// The search goes on one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t Occurrences(const std::u16string& text, const std::u16string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::u16string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(ComposerStreamsTest, EmptyIdsAreGeneratedAndLookupsAnswerByIdAndIndex) {
  const auto composer = Make();
  // A null id asks the composer to make one; the generated names count up from stream-000.
  for (int i = 0; i < 3; ++i) AddColour(composer, nullptr);
  AddColour(composer, u"Key");
  EXPECT_EQ((std::vector<std::u16string>{u"stream-000", u"stream-001", u"stream-002", u"Key"}), Ids(composer));

  CComBSTR id;
  // A negative index counts from the end, so with four streams -4 to 3 are valid, and both 4 and
  // -5 fall just outside.
  ASSERT_HR(S_OK, composer->StreamsGetByIndex(-1, &id.m_str, nullptr));
  EXPECT_EQ(u"Key", Text(id)) << "-1 is the last";
  EXPECT_HR(kInvalidIndex, composer->StreamsGetByIndex(4, nullptr, nullptr));
  EXPECT_HR(kInvalidIndex, composer->StreamsGetByIndex(-5, nullptr, nullptr));
  // The start value -7 is neither the 3 of the hit nor the -1 of the miss, so a lookup that leaves
  // the index unwritten is noticed.
  LONG index = -7;
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, composer->StreamsGet(CComBSTR(u"kEY"), &index, &item.p));
  EXPECT_EQ(3, index) << "ids in any case";
  EXPECT_TRUE(item);
  EXPECT_HR(kNotFound, composer->StreamsGet(CComBSTR(u"none"), &index, nullptr));
  EXPECT_EQ(-1, index);
  // The count pointer is optional; null is accepted.
  EXPECT_HR(S_OK, composer->StreamsGetCount(nullptr));
  composer->ObjectClose();
}

TEST_F(ComposerStreamsTest, AnExistingIdReplacesTheItemInPlaceInItsStream) {
  const auto composer = Make();
  AddColour(composer, u"a");
  const CComPtr<IVxItem> old = AddColour(composer, u"b");
  AddColour(composer, u"c");
  ASSERT_HR(S_OK, composer->ObjectStart(nullptr));  // plays: every stream is connected
  // The stream and the inner object are fetched while the old item is still in the table, since
  // after the replacement the old item has no stream.
  const CAutoObj<VxComposerStream> stream = StreamOf(old);
  ASSERT_FALSE(stream.IsEmpty());
  const CComPtr<IUnknown> oldInner = Inner(old);

  // "B" finds the entry "b" because ids are compared without case, so this add replaces the item
  // and does not append a fourth stream.
  const CComPtr<IVxItem> fresh = AddColour(composer, u"B", u"blue");
  EXPECT_EQ((std::vector<std::u16string>{u"a", u"b", u"c"}), Ids(composer)) << "same place, the entry's id stays";
  CComPtr<IVxItem> listed;
  composer->StreamsGetByIndex(1, nullptr, &listed.p);
  EXPECT_TRUE(listed.IsEqualObject(fresh));
  EXPECT_TRUE(StreamOf(fresh).IsEqualObject(stream)) << "the new item continues in the stream";
  eVxState state = eVxS_Error;
  // The state is read through the reference taken before the replacement, so it is the same stream
  // that has to be running again.
  stream.Peek()->StateGet(&state, nullptr);
  EXPECT_EQ(eVxS_Running, state) << "connected again";
  EXPECT_TRUE(StreamOf(old).IsEmpty());
  EXPECT_EQ(eVxS_Closed, ObjectState(oldInner)) << "the replaced input is closed";
  composer->ObjectClose();
}

// The second argument is how many more streams to remove besides the indexed one, to the right if
// positive and to the left if negative, cut off at the table's ends.
TEST_F(ComposerStreamsTest, RemoveByIndexCoversTheRangeFromEitherEnd) {
  struct Case {
    LONG index, extra;
    std::vector<std::u16string> left;
  };
  // For four streams, {-3, 1} starts at index 1 and takes s1 and s2, leaving s0 and s3. {2, -10}
  // starts at s2 and goes left past the start, so s2, s1 and s0 go and s3 stays.
  const Case cases[] = {
      {1, 5, {u"s0"}},
      {-1, -2, {u"s0"}},
      {0, 0, {u"s1", u"s2", u"s3"}},
      {-3, 1, {u"s0", u"s3"}},
      {2, -10, {u"s3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << "," << c.extra);
    // A new composer for each case, because the removal changes the table that the next case
    // starts from.
    const auto composer = Make();
    for (LPCWSTR id : {u"s0", u"s1", u"s2", u"s3"}) AddColour(composer, id);
    ASSERT_HR(S_OK, composer->StreamsRemoveByIndex(c.index, c.extra, 0));
    EXPECT_EQ(c.left, Ids(composer));
    // At most three streams are left here but never none, so index 4 is out of range; an empty
    // table answers with kEmpty instead, as below.
    EXPECT_HR(kInvalidIndex, composer->StreamsRemoveByIndex(4, 0, 0));
    composer->ObjectClose();
  }
  const auto empty = Make();
  EXPECT_HR(kEmpty, empty->StreamsRemoveByIndex(0, 0, 0));
  // On an empty table even a null item gives kEmpty.
  EXPECT_HR(kEmpty, empty->StreamsRemove(nullptr, 0));
}

TEST_F(ComposerStreamsTest, RemoveTakesTheItemAndReorderKeepsTheTable) {
  const auto composer = Make();
  const CComPtr<IVxItem> first = AddColour(composer, u"x");
  const CComPtr<IVxItem> second = AddColour(composer, u"y");
  AddColour(composer, u"z");
  // Taken before the removal, so that the input's state can still be asked for once its item has
  // left the table.
  const CComPtr<IUnknown> inner = Inner(second);
  // The offset is relative and stops at the ends: from index 0, a move by 10 puts x last. S_FALSE
  // means that nothing moved.
  EXPECT_HR(S_OK, composer->StreamsReorder(first, 10, 0));
  EXPECT_EQ((std::vector<std::u16string>{u"y", u"z", u"x"}), Ids(composer));
  EXPECT_HR(S_FALSE, composer->StreamsReorder(second, -1, 0)) << "already first";
  // One place back from index 2 puts x between y and z.
  EXPECT_HR(S_OK, composer->StreamsReorder(first, -1, 0));
  EXPECT_EQ((std::vector<std::u16string>{u"y", u"x", u"z"}), Ids(composer));

  ASSERT_HR(S_OK, composer->StreamsRemove(second, 0));
  EXPECT_EQ((std::vector<std::u16string>{u"x", u"z"}), Ids(composer));
  EXPECT_EQ(eVxS_Closed, ObjectState(inner)) << "a removed input is closed";
  // The caller still holds the removed item, but the table no longer knows it: a removal answers
  // kNotFound and a reorder E_INVALIDARG.
  EXPECT_HR(kNotFound, composer->StreamsRemove(second, 0));
  EXPECT_HR(E_INVALIDARG, composer->StreamsReorder(second, 1, 0));
  composer->ObjectClose();
}

TEST_F(ComposerStreamsTest, TheBackgroundIsNotSetByTheInterface) {
  const auto composer = Make();
  CComPtr<IVxItem> item;
  // S_FALSE passes a SUCCEEDED() check, so a caller has to look at the item, which stays null, to
  // see that no background was set.
  EXPECT_HR(S_FALSE, composer->StreamsBackgroundSet(nullptr, CComBSTR(u"red"), nullptr, &item.p, 0));
  EXPECT_FALSE(item);
  CComBSTR path;
  EXPECT_HR(S_FALSE, composer->StreamsBackgroundGet(&path.m_str, &item.p));
  EXPECT_FALSE(path.m_str);
  EXPECT_FALSE(item);
}

TEST_F(ComposerStreamsTest, AnEmptyPlaylistIsRefusedAndTheTableStays) {
  const auto composer = Make();
  AddColour(composer, u"kept");
  // The add has to fail before it touches the table: the stream that was there is still the only
  // one.
  EXPECT_HR(static_cast<HRESULT>(0x800703EE),
            composer->StreamsAdd(CComBSTR(u"list"), nullptr, CComBSTR(u"<playlist></playlist>"), nullptr, nullptr, 0));
  EXPECT_EQ(std::vector<std::u16string>{u"kept"}, Ids(composer));
  composer->ObjectClose();
}

// The upload takes packed 4:2:2 and RGB only: an input added by path or loaded from the streams'
// description is asked for the output's pixel format (a file would otherwise decode to 4:2:0).
TEST_F(ComposerStreamsTest, InputsAddedOrLoadedAreAskedForThePixelFormatOfTheOutput) {
  // The properties start zeroed, so an input without IVxFormat gives a type of 0 and fails the
  // comparison with YUY2.
  const auto convertFcc = [](IVxItem* item) {
    VX_VID_PROPS convert{};
    if (CComQIPtr<IVxFormat> format{Inner(item)}) format->FormatVideoGet(eVxFT_Convert, &convert, nullptr, nullptr);
    return convert.fccType;
  };
  const auto composer = Make();
  VX_VID_PROPS output = SmallProps();
  output.fccType = eQvCC_YUY2;
  // YUY2 takes 2 bytes a pixel, so the row size has to change together with the type that
  // SmallProps set.
  output.nRowBytes = 2 * output.nWidth;
  // The output format is set before the input is added, since the input is asked for the format
  // the composer has at that time; the load below keeps the same order.
  ASSERT_HR(S_OK, composer->FormatVideoSet(eVxFT_Output, &output));
  const CComPtr<IVxItem> added = AddColour(composer, u"one");
  EXPECT_EQ(eQvCC_YUY2, convertFcc(added)) << "added by path";
  CComBSTR xml;
  ASSERT_HR(S_OK, composer->PersistSaveToString(nullptr, &xml.m_str, nullptr));

  const auto loaded = Make();
  ASSERT_HR(S_OK, loaded->FormatVideoSet(eVxFT_Output, &output));
  ASSERT_HR(S_OK, loaded->PersistLoad(nullptr, xml, nullptr));
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, loaded->StreamsGetByIndex(0, nullptr, &item.p));
  EXPECT_EQ(eQvCC_YUY2, convertFcc(item)) << "loaded from the description";
  composer->ObjectClose();
  loaded->ObjectClose();
}

TEST_F(ComposerStreamsTest, InputsOfOneRefIdShareOneObjectAndTheDescriptionRoundTrips) {
  const auto composer = Make();
  const CComPtr<IVxItem> item = AddColour(composer, u"one");
  // The inner object is passed in place of a path, so the second stream plays the object that the
  // first one opened.
  ASSERT_HR(S_OK, composer->StreamsAdd(CComBSTR(u"two"), Inner(item), nullptr, nullptr, nullptr, 0));
  CComBSTR xml;
  ASSERT_HR(S_OK, composer->PersistSaveToString(nullptr, &xml.m_str, nullptr));
  const std::u16string text = Text(xml);
  EXPECT_NE(std::u16string::npos, text.find(u"mixer_streams"));
  EXPECT_NE(std::u16string::npos, text.find(u"m_scenes"));

  const auto loaded = Make();
  ASSERT_HR(S_OK, loaded->PersistLoad(nullptr, xml, nullptr));
  EXPECT_EQ((std::vector<std::u16string>{u"one", u"two"}), Ids(loaded));
  CComPtr<IVxItem> a, b;
  loaded->StreamsGetByIndex(0, nullptr, &a.p);
  loaded->StreamsGetByIndex(1, nullptr, &b.p);
  ASSERT_TRUE(a && b);
  // The wrapping items differ while the object inside them is the same, so sharing survives the
  // save and load without the streams becoming one.
  EXPECT_NE(a.p, b.p) << "two streams";
  EXPECT_TRUE(Inner(a).IsEqualObject(Inner(b))) << "one input object";

  CComBSTR again;
  ASSERT_HR(S_OK, loaded->PersistSaveToString(nullptr, &again.m_str, nullptr));
  const std::u16string second = Text(again);
  // The two saves are compared by how often each mark occurs, not as whole texts, so other
  // differences between them do not matter.
  for (const std::u16string needle : {u"ref_id='1'", u"ref_id='2'", u"stream_id="})
    EXPECT_EQ(Occurrences(text, needle), Occurrences(second, needle)) << corvane::test::Narrow(needle.c_str());
  // The counts above would also agree if both were zero; this one requires both streams to be
  // written with the same ref_id.
  EXPECT_EQ(2u, Occurrences(second, u"ref_id='1'")) << corvane::test::Narrow(second.c_str());
  composer->ObjectClose();
  loaded->ObjectClose();
}

// An object shared by "ref_id" stays open while a stream plays it: an element that joins no
// stream (its id taken) and the removal of one of two streams that share it close only their own
// parts; the removal of the last one closes the object.
TEST_F(ComposerStreamsTest, ASharedObjectStaysOpenWhileAStreamPlaysIt) {
  const auto composer = Make();
  // All three elements name object 7. The second repeats the id 'a' and so joins no stream, which
  // leaves a and b, and dropping it must not close the object that a already plays.
  ASSERT_HR(S_OK, composer->PersistLoad(nullptr,
                                        CComBSTR(u"<m_config><mixer_streams>"
                                                 u"<file path='red' stream_id='a' ref_id='7'/>"
                                                 u"<file path='red' stream_id='a' ref_id='7'/>"
                                                 u"<file path='red' stream_id='b' ref_id='7'/>"
                                                 u"</mixer_streams></m_config>"),
                                        nullptr));
  ASSERT_EQ((std::vector<std::u16string>{u"a", u"b"}), Ids(composer));
  CComPtr<IVxItem> item;
  ASSERT_HR(S_OK, composer->StreamsGetByIndex(0, nullptr, &item.p));
  // This reference keeps the object alive for the state checks but does not keep it open: being
  // closed is a state, apart from its lifetime.
  const CComPtr<IUnknown> shared = Inner(item);
  ASSERT_TRUE(shared);
  EXPECT_NE(eVxS_Closed, ObjectState(shared)) << "open after the dropped element";
  ASSERT_HR(S_OK, composer->StreamsRemoveByIndex(0, 0, 0.0));
  EXPECT_NE(eVxS_Closed, ObjectState(shared)) << "open while stream b plays it";
  // Index 0 again: with a gone, b has moved to the front, and its removal takes away the last
  // stream that plays the object.
  ASSERT_HR(S_OK, composer->StreamsRemoveByIndex(0, 0, 0.0));
  EXPECT_EQ(eVxS_Closed, ObjectState(shared)) << "closed with the last stream";
  composer->ObjectClose();
}

}  // namespace
