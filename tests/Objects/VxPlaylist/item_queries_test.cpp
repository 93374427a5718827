// What containers ask of items: whether two references mean one entry, which item is active in a
// command item, empty nested playlists; and the steps on an item's inner object, above all its close.
#include "CoVxItem.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::FakeInner;
using item_test::Face;
using item_test::ItemOn;

// Puts questions to items built by ItemOn: with no object it makes a command item, with
// Face(inner) an item over a FakeInner whose flags and property map steer the answers. The first
// test compares references in pairs, the next two ask a single item about its state, and the last
// three send close, init and interface calls through the item to the fake, which records what
// reached it. Each test makes its own items and fakes, so none depends on the order in which they
// run.
class ItemQueriesTest : public corvane::test::PrivateEnvTest {};

TEST_F(ItemQueriesTest, ComparisonsOfEntries) {
  CComPtr<FakeInner> x = FakeInner::Make(), y = FakeInner::Make();
  CComPtr<CCoVxItem> commandA = ItemOn(nullptr, nullptr), commandB = ItemOn(nullptr, nullptr);
  // fileA and fileB share the object x while fileC stands on y, so the table can tell "same entry"
  // apart from "same item": A and B are two items, yet equal.
  CComPtr<CCoVxItem> fileA = ItemOn(Face(x), nullptr), fileB = ItemOn(Face(x), nullptr), fileC = ItemOn(Face(y), nullptr);
  // Nothing below releases these plain pointers, so the smart pointers above have to stay alive
  // for as long as the table is used.
  IUnknown* cA = commandA->GetUnknown();
  IUnknown* cB = commandB->GetUnknown();
  IUnknown* fA = fileA->GetUnknown();
  IUnknown* fB = fileB->GetUnknown();
  IUnknown* fC = fileC->GetUnknown();
  IUnknown* innerX = Face(x);
  IUnknown* innerY = Face(y);
  enum Op { kEqualItems, kSame, kSameStrict, kItemObject, kObjectItem };
  // Strict matters in one pair here: two command items have no inner object to tell them apart, so
  // they count as the same without strict and as different with it. An item and its own inner
  // object match either way. A reference that is no item has no inner object to offer to
  // IsEqualItems, which is why innerX equals a command item there.
  const struct {
    const char* what;
    Op op;
    IUnknown *a, *b;
    bool expected;
  } cases[] = {
      {"two command items are equal", kEqualItems, cA, cB, true},
      {"a command and a file item are not", kEqualItems, cA, fA, false},
      {"two items on one object are equal", kEqualItems, fA, fB, true},
      {"items on two objects are not", kEqualItems, fA, fC, false},
      {"a non-item counts as a command item", kEqualItems, innerX, cA, true},
      {"null only equals null", kEqualItems, nullptr, cA, false},
      {"null and null", kEqualItems, nullptr, nullptr, true},
      {"two command items are the same without strict", kSame, cA, cB, true},
      {"but not with it", kSameStrict, cA, cB, false},
      {"a command item is itself", kSameStrict, cA, cA, true},
      {"an item is its own inner object", kSame, fA, innerX, true},
      {"even with strict", kSameStrict, fA, innerX, true},
      {"a file item is no command item", kSame, fA, cA, false},
      {"an item stands for its object", kItemObject, fA, innerX, true},
      {"and for an item on the same object", kItemObject, fA, fB, true},
      {"not for another object", kItemObject, fA, innerY, false},
      {"a command item stands for no object", kItemObject, cA, innerX, false},
      {"the other way round", kObjectItem, innerX, fA, true},
  };
  for (const auto& c : cases) {
    // The trace puts the row's words into a failure message; without it, a failed row could not be
    // told from the others, since they share one EXPECT.
    SCOPED_TRACE(c.what);
    bool got = false;
    switch (c.op) {
      case kEqualItems: got = IsEqualItems(c.a, c.b); break;
      case kSame: got = CCoVxItem::IsSameItem(c.a, c.b, false); break;
      case kSameStrict: got = CCoVxItem::IsSameItem(c.a, c.b, true); break;
      case kItemObject: got = IsEqualItemObject(c.a, c.b); break;
      case kObjectItem: got = IsEqualObjectItem(c.a, c.b); break;
    }
    EXPECT_EQ(c.expected, got);
  }
  CComPtr<IVxObject> object;
  // The inner object comes back in a smart pointer that releases it, and must be the very object
  // the item was built on.
  EXPECT_TRUE(ItemObjectGet(fA, &object));
  EXPECT_EQ(static_cast<IVxObject*>(x.p), object.p);
  // A null out pointer turns the call into a plain question: is there an object behind this
  // reference? A command item has none, while innerY, no item at all, counts as its own object.
  EXPECT_FALSE(ItemObjectGet(cA, nullptr));
  EXPECT_TRUE(ItemObjectGet(innerY, nullptr));
}

TEST_F(ItemQueriesTest, ACommandItemAlwaysNamesTheItemActiveInIt) {
  CComPtr<CCoVxItem> command = ItemOn(nullptr, nullptr), other = ItemOn(nullptr, nullptr);
  CAutoObj<CCoVxItem> active;
  command->ActiveItemGet(active);
  EXPECT_EQ(command.p, active.Peek());
  // The command item names another item until an empty reference is set; it then falls back to
  // naming itself, so a caller never gets an empty answer from it here.
  EXPECT_TRUE(command->ActiveItemSet(CAutoObj<CCoVxItem>(other.p)));
  command->ActiveItemGet(active);
  EXPECT_EQ(other.p, active.Peek());
  EXPECT_TRUE(command->ActiveItemSet(CAutoObj<CCoVxItem>()));
  command->ActiveItemGet(active);
  EXPECT_EQ(command.p, active.Peek());

  // A file item without a current break: none active, and itself as the source that plays.
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> file = ItemOn(Face(inner), nullptr);
  // `active` still holds the command item from above, so the empty result also shows that
  // ActiveItemGet clears its out argument when there is nothing to report.
  file->ActiveItemGet(active);
  EXPECT_TRUE(active.IsEmpty());
  file->ActiveItemOrSelfGet(active);
  EXPECT_EQ(file.p, active.Peek());
}

TEST_F(ItemQueriesTest, KindsOfInnerObjects) {
  CComPtr<FakeInner> file = FakeInner::Make(), nested = FakeInner::Make();
  // The flag makes the fake a nested playlist, and its entry count alone then decides: empty at
  // first, no longer empty with 2 entries. The file item is not an empty playlist, although it has
  // no entries either.
  nested->playlist = true;
  CComPtr<CCoVxItem> fileItem = ItemOn(Face(file), nullptr), nestedItem = ItemOn(Face(nested), nullptr);
  EXPECT_FALSE(fileItem->IsEmptyPlaylist());
  EXPECT_TRUE(nestedItem->IsEmptyPlaylist());
  nested->playlistCount = 2;
  EXPECT_FALSE(nestedItem->IsEmptyPlaylist());
  EXPECT_FALSE(fileItem->InnerLoopGet());
  file->props[u"loop"] = u"true";
  // The loop setting is seen as soon as the inner property changes, with no update in between.
  EXPECT_TRUE(fileItem->InnerLoopGet());
  EXPECT_FALSE(fileItem->IsLiveOrNetwork());
  file->props[u"file::info::network"] = u"true";
  // The update runs before the question so that a live state kept with the item's times takes in
  // the new network property.
  fileItem->UpdatePlayTime(false, false);
  EXPECT_TRUE(fileItem->IsLiveOrNetwork());
}

TEST_F(ItemQueriesTest, ClosingAnExternalObjectOnlyLetsGoOfIt) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  // With its internal interface switched on the fake could take a Close call, so the zero count
  // below means that the item held the call back, not that it had no way to make it.
  inner->objectI = true;
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), nullptr);
  ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"external_object"), CComBSTR(u"true")));
  // S_FALSE tells the caller that nothing was closed. The item drops its reference instead, which
  // leaves it without an inner object and so turns its type into a command.
  EXPECT_HR(S_FALSE, VxItem_Close(CAutoObj<CCoVxItem>(item.p), u"test", true));
  EXPECT_EQ(0, inner->closes);
  eVxItemType type = eVxPIT_File;
  ASSERT_HR(S_OK, item->ItemTypeGet(&type));
  EXPECT_EQ(eVxPIT_Command, type);
  EXPECT_EQ(1u, inner->Refs()) << "only the caller holds it now";
}

// A full close sets "internal_receiver" to false before it calls Close, and sets it back to true
// only when Close succeeds. The fake writes down the value it saw during the call, so the order is
// checked as well as the end state.
TEST_F(ItemQueriesTest, AFullCloseOfANestedPlaylistLeavesItsReceiverRoleAsItWas) {
  const struct {
    const char* what;
    bool full;
    HRESULT closeResult;
    const char16_t* whileClosing;
    const char16_t* after;
  } cases[] = {
      {"full: off while closing, on again after", true, S_OK, u"false", u"true"},
      {"not full: untouched", false, S_OK, u"true", u"true"},
      {"a failed close leaves it off", true, E_FAIL, u"false", u"false"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<FakeInner> nested = FakeInner::Make();
    nested->playlist = true;
    nested->objectI = true;
    nested->closeResult = c.closeResult;
    nested->props[u"internal_receiver"] = u"true";
    CComPtr<CCoVxItem> item = ItemOn(Face(nested), nullptr);
    // The inner object's own result is passed on unchanged, the failure included.
    EXPECT_HR(c.closeResult, VxItem_Close(CAutoObj<CCoVxItem>(item.p), u"test", c.full));
    // This has to be an ASSERT: the next line reads calls[0], which exists only if one call
    // arrived.
    ASSERT_EQ(1u, nested->calls.size());
    EXPECT_EQ(u"Close(internal_receiver=" + std::u16string(c.whileClosing) + u")", nested->calls[0]);
    EXPECT_EQ(c.after, nested->props[u"internal_receiver"]);
    EXPECT_EQ(Face(nested), static_cast<IUnknown*>(item->Inner().p)) << "the item keeps its closed object";
  }
}

TEST_F(ItemQueriesTest, StepsOnTheInnerObjectNeedItsInternalInterface) {
  // The three answers come in layers: E_POINTER for no item at all, E_NOINTERFACE for an item
  // whose inner object is absent or lacks the internal interface, and past that whatever the inner
  // object itself returns.
  EXPECT_HR(E_POINTER, VxItem_Close(CAutoObj<CCoVxItem>(), u"test", false));
  EXPECT_HR(E_POINTER, VxItem_Init(nullptr));
  EXPECT_HR(E_POINTER, VxObjectI_SetInterface(nullptr, nullptr, u"test"));
  CComPtr<CCoVxItem> command = ItemOn(nullptr, nullptr);
  CComQIPtr<IVxItem> commandFace(command->GetUnknown());
  EXPECT_HR(E_NOINTERFACE, VxItem_Close(CAutoObj<CCoVxItem>(command.p), u"test", false));
  EXPECT_HR(E_NOINTERFACE, VxItem_Init(commandFace));
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> file = ItemOn(Face(inner), nullptr);
  CComQIPtr<IVxItem> fileFace(file->GetUnknown());
  EXPECT_HR(E_NOINTERFACE, VxItem_Init(fileFace)) << "no internal interface";
  // The flag is switched on after the item was built and the very next call gets through, so the
  // interface is looked up when it is needed and not once at attachment.
  inner->objectI = true;
  EXPECT_HR(E_NOTIMPL, VxItem_Init(fileFace)) << "the inner object's answer";
  EXPECT_HR(E_NOTIMPL, VxObjectI_SetInterface(fileFace, nullptr, u"test"));
}

}  // namespace
