// The playlist object as the module makes it for its own use: owned by the caller, held by one
// container at a time, and the character generator found among its plug-ins.
#include "CoVxItem.h"
#include "CoVxPlaylist.h"
#include "ItemFakes.h"
#include "support/FakeZrCharGen.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;

// A plug-in without the character generator interface, which the search has to pass over.
class FakePlugin : public CRefCounted<FakePlugin, IVxPlugin> {
 public:
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown**) override { return S_OK; }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
};

// The extra base makes a query for IZrCharGen succeed, which is all that sets it apart from the
// plain plug-in.
class FakeCharGen : public CRefCounted<FakeCharGen, IVxPlugin, corvane::test::FakeZrCharGen> {
 public:
  STDMETHOD(OnMediaReceive)(LONGLONG, IUnknown*, IUnknown*, IUnknown**) override { return S_OK; }
  STDMETHOD(OnMediaEnd)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  STDMETHOD(OnMediaFlush)(LONGLONG, IUnknown*, ULONG) override { return S_OK; }
  // Only found, never called: the character generator's methods are the base's.
};

CComPtr<IVxObject> MakePlaylist() {
  CComPtr<IVxObject> playlist;
  EXPECT_HR(S_OK, CCoVxPlaylist::CreateInternal_I(&playlist));
  return playlist;
}

CCoVxPlaylist* Impl(IVxObject* object) {
  // The cast goes down in two steps, through the implementation template to the class. It is
  // unchecked, so the object must be a CCoVxPlaylist, and it adds no reference: the caller's smart
  // pointer has to outlive the result.
  return static_cast<CCoVxPlaylist*>(static_cast<IVxObjectImpl<CCoVxPlaylist>*>(object));
}

class PlaylistObjectTest : public corvane::test::PrivateEnvTest {};

TEST_F(PlaylistObjectTest, InternalPlaylistsAreNewAndOwnedByTheCaller) {
  EXPECT_HR(E_POINTER, CCoVxPlaylist::CreateInternal_I(nullptr));
  CComPtr<IVxObject> first = MakePlaylist(), second = MakePlaylist();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first.IsEqualObject(second));
  EXPECT_EQ(1, Impl(first)->ContainerSetupGet_I());  // made in container mode 0
  // Detach gives up the smart pointer without releasing, so the Release below drops the caller's
  // reference. A result of 0 shows that nobody else held the new playlist.
  IVxObject* raw = first.Detach();
  EXPECT_EQ(0u, raw->Release());
}

TEST_F(PlaylistObjectTest, OneContainerAtATime) {
  CComPtr<IVxObject> playlist = MakePlaylist();
  CComQIPtr<IVxContainerItem_I> asItem(playlist);
  ASSERT_TRUE(asItem);
  CComPtr<FakeContainer> a = FakeContainer::Make(), b = FakeContainer::Make();
  const HRESULT kHeld = static_cast<HRESULT>(0x80070055);
  // The steps run in order on one playlist, and each row expects the state the earlier ones left.
  // In these rows the setup follows the sign of the accepted value: 3 gives 1, -5 gives -1 and 0
  // gives 0, while the refused 7 changes neither holder nor setup.
  struct Step {
    IUnknown* container;
    INT value;
    HRESULT expect;
    IUnknown* holder;
    INT setup;
  } steps[] = {
      {a, 3, S_OK, a, 1},        // held by a, in container mode
      {b, 7, kHeld, a, 1},       // another container is refused
      {a, -5, S_OK, a, -1},      // the same one again, a negative mode
      {nullptr, 0, S_OK, a, 0},  // detached: back to mode 0, the container kept
      {b, 0, kHeld, a, 0},       // so another one is still refused
  };
  for (const Step& step : steps) {
    EXPECT_HR(step.expect, asItem->ContainerItemAttach(step.container, step.value));
    EXPECT_EQ(step.holder, static_cast<IUnknown*>(Impl(playlist)->ContainerGet_I().p));
    EXPECT_EQ(step.setup, Impl(playlist)->ContainerSetupGet_I());
  }
  // The container kept after the detach still gets the notice. A count of exactly 1 also shows
  // that none of the attach calls above sent one.
  ASSERT_HR(S_OK, asItem->ContainerItemChanged());
  EXPECT_EQ(1, a->changes);
}

TEST_F(PlaylistObjectTest, AnItemHandsItsNestedPlaylistToTheContainerEvenWhenRefused) {
  CComPtr<IVxObject> playlist = MakePlaylist();
  CComPtr<FakeContainer> other = FakeContainer::Make(), mine = FakeContainer::Make();
  // The playlist must be held by the other container before the item is made, so that the item's
  // own attach for its container is the one refused.
  CComQIPtr<IVxContainerItem_I>(playlist)->ContainerItemAttach(other, 0);
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(playlist, mine, &made));
  CComPtr<CCoVxItem> item;
  // Attach takes over the reference that CreateItem_I returned; a plain assignment would add a
  // second one that nobody releases.
  item.Attach(made);
  EXPECT_TRUE(item->IsContainerItem());
  EXPECT_TRUE(item->Inner().IsEqualObject(playlist));
  // The refusal does not fail the item, but the playlist stays with its first container.
  EXPECT_EQ(static_cast<IUnknown*>(other.p), static_cast<IUnknown*>(Impl(playlist)->ContainerGet_I().p));
}

TEST_F(PlaylistObjectTest, CharacterGeneratorAmongThePlugins) {
  CComPtr<IVxObject> playlist = MakePlaylist();
  CCoVxPlaylist* impl = Impl(playlist);
  CComPtr<IZrCharGen> found;
  EXPECT_HR(E_NOINTERFACE, impl->Plugins_CharGenGet(&found));
  EXPECT_EQ(nullptr, found.p);

  CComQIPtr<IVxPlugins> plugins(playlist);
  ASSERT_TRUE(plugins);
  CComPtr<FakePlugin> plain = FakePlugin::Make();
  CComPtr<FakeCharGen> first = FakeCharGen::Make(), second = FakeCharGen::Make();
  ASSERT_HR(S_OK, plugins->PluginsAdd(plain, 1));
  // The failed searches leave the pointer empty, so it can be passed as an out parameter again.
  EXPECT_HR(E_NOINTERFACE, impl->Plugins_CharGenGet(&found));
  ASSERT_HR(S_OK, plugins->PluginsAdd(static_cast<IVxPlugin*>(first), 2));
  ASSERT_HR(S_OK, plugins->PluginsAdd(static_cast<IVxPlugin*>(second), 3));
  // Both generators would match; the one added first is expected.
  ASSERT_HR(S_OK, impl->Plugins_CharGenGet(&found));
  // The comparison is made on the IZrCharGen base, because the other bases of the same object may
  // lie at different addresses.
  EXPECT_EQ(static_cast<IZrCharGen*>(first.p), found.p);
}

}  // namespace
