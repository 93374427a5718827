// Playlist items attached to their inner object and container: the settings each kind of item
// gets, and how a nested object is handed to the container and taken back.
#include <vector>

#include "CoVxFile.h"
#include "CoVxItem.h"
#include "com/refcounted.h"
#include "support/Support.h"

namespace {

using corvane::test::PrivateEnvTest;

// A nested object that a container may hold; it refuses every attachment as one held elsewhere.
class FakeNested : public CRefCounted<FakeNested, IVxContainerItem_I> {
 public:
  // Records each call before answering, so refused ones count too. A container is refused, while
  // null, which means detaching, is accepted. The stored pointers hold no references and serve for
  // comparison only.
  STDMETHOD(ContainerItemAttach)(IUnknown* container, INT flags) override {
    attached.push_back(container);
    return container ? static_cast<HRESULT>(0x80070055) : S_OK;
  }
  STDMETHOD(ContainerItemChanged)() override { return S_OK; }
  std::vector<IUnknown*> attached;
};

// Needs nothing beyond IUnknown, because the tests only compare its address.
class FakeContainer : public CRefCounted<FakeContainer, IUnknown> {};

// Reads at most the first few names, so a test can check the leading attributes and their order
// without depending on what follows them.
std::vector<std::u16string> AttrNames(const XMLNodePtr& node, int count) {
  std::vector<std::u16string> names;
  for (int i = 0; i < count && i < node.Peek()->AttrCount(); ++i) names.emplace_back(node.Peek()->AttrNameGetByIndex(i));
  return names;
}

std::vector<std::u16string> ChildNames(const XMLNodePtr& node) {
  std::vector<std::u16string> names;
  for (int i = 0; i < node.Peek()->ChildCount(); ++i) {
    // A new string for each child, so no name is left over from the round before.
    CComBSTR name;
    node.Peek()->ChildKeyAt(i, name);
    // A null string has to be replaced, because building a standard string from a null pointer is
    // undefined.
    names.emplace_back(name.m_str ? name.m_str : u"");
  }
  return names;
}

// Tells a missing key from an empty one: the found flag decides, so a key that exists with no text
// gives an empty string and not the marker.
std::u16string Str(const XMLNodePtr& node, LPCWSTR key) {
  CComBSTR value;
  BYTE found = 0;
  XMLParse::PropsGetStr(node, key, value, nullptr, &found);
  if (!found) return u"<missing>";
  return value.m_str ? value.m_str : u"";
}

class ItemOwnerTest : public PrivateEnvTest {};

TEST_F(ItemOwnerTest, NullOutputMakesNothing) { EXPECT_HR(E_POINTER, CCoVxItem::CreateItem_I(nullptr, nullptr, nullptr)); }

TEST_F(ItemOwnerTest, OrdinaryItemGetsItsSettingsInOrder) {
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(nullptr, nullptr, &made));
  CComPtr<CCoVxItem> item;
  // Attach takes over the reference that the creation returned. A plain assignment would add a
  // second one and the item would never be destroyed.
  item.Attach(made);
  const XMLNodePtr props = item->Props();
  // The vectors compare position by position, so a change in the order of the settings fails here
  // as well as a missing name.
  EXPECT_EQ((std::vector<std::u16string>{u"schedule_waitstart", u"stop_out", u"stop_in", u"pause_out", u"pause_in"}),
            AttrNames(props, 5));
  EXPECT_EQ((std::vector<std::u16string>{u"transition_in", u"transition_out", u"file", u"device", u"object", u"audio"}),
            ChildNames(props));
  EXPECT_EQ(u"", Str(props, u"transition_out::time"));
  EXPECT_FALSE(item->IsContainerItem());

  // Attached again: pause and stop points stay, transitions are emptied.
  XMLParse::PropsStringSet(props, u"pause_in", u"2", true, false);
  XMLParse::PropsStringSet(props, u"transition_in::type", u"fade", true, false);
  ASSERT_HR(S_OK, item->SetOwner_I(nullptr, nullptr));
  EXPECT_EQ(u"2", Str(props, u"pause_in"));
  EXPECT_EQ(u"", Str(props, u"transition_in::type"));
  // Attaching again must reuse the six nodes instead of adding a second set.
  EXPECT_EQ(6u, ChildNames(props).size());
}

TEST_F(ItemOwnerTest, MixerItemMarksItsFileObject) {
  CComPtr<IVxObject> file;
  ASSERT_HR(S_OK, CCoVxFile::CreateInternal_I(&file, 1));
  CCoVxItem* made = nullptr;
  // Made with CreateInstance and attached later, because CreateItem_I attaches at once and would
  // leave no moment to mark the item as a mixer item.
  ASSERT_HR(S_OK, CCoVxItem::CreateInstance(&made));
  CComPtr<CCoVxItem> item;
  item.Attach(made);
  // Must come before SetOwner_I, which picks the settings by the kind of item; an ordinary item
  // would get transitions and pause points instead.
  item->MixerSet(true);
  ASSERT_HR(S_OK, item->SetOwner_I(file, nullptr));
  EXPECT_TRUE(item->Inner().IsEqualObject(file));
  const XMLNodePtr props = item->Props();
  for (auto [key, value] : std::initializer_list<std::pair<LPCWSTR, LPCWSTR>>{
           {u"video", u"true"}, {u"audio", u"true"}, {u"drop_frames", u"false"}, {u"master", u"false"},
           {u"letter-box", u"false"}, {u"letter-box-ar", u""}, {u"letter-box-bg", u"black"}}) {
    EXPECT_EQ(std::u16string(value), Str(props, key)) << std::string(key, key + std::char_traits<char16_t>::length(key));
  }
  // Unlike an ordinary item it has no transition nodes and no audio node; here audio is an
  // attribute with the value true.
  EXPECT_EQ((std::vector<std::u16string>{u"file", u"device", u"object"}), ChildNames(props));
  CComQIPtr<IVxProps> fileProps(file);
  CComBSTR mixer;
  // The mark is read from the file object itself, which shows that attaching writes to the inner
  // object as well as to the item's tree.
  ASSERT_HR(S_OK, fileProps->PropsGet(CComBSTR(u"object::mixer_item"), &mixer));
  EXPECT_EQ(std::u16string(u"true"), std::u16string(mixer.m_str));
}

TEST_F(ItemOwnerTest, NestedObjectCountsAsHandedOverEvenWhenRefusedAndLeavesWithTheItem) {
  CComPtr<FakeNested> nested = FakeNested::Make();
  CComPtr<FakeContainer> container = FakeContainer::Make();
  {
    CCoVxItem* made = nullptr;
    // The creation succeeds although the fake refuses the container, and the item counts the
    // object as handed over all the same.
    ASSERT_HR(S_OK, CCoVxItem::CreateItem_I(nested, container, &made));
    CComPtr<CCoVxItem> item;
    item.Attach(made);
    EXPECT_TRUE(item->IsContainerItem());
    ASSERT_EQ(1u, nested->attached.size());
    EXPECT_EQ(static_cast<IUnknown*>(container.p), nested->attached[0]);
    EXPECT_EQ(nullptr, item->Inner().p);  // it is no media object
    // Without a container nothing is handed over.
    item->SetOwner_I(nested, nullptr);
    EXPECT_FALSE(item->IsContainerItem());
    // This is the second recorded attachment. The call without a container before it added none,
    // which the count after the block confirms.
    item->SetOwner_I(nested, container);
  }
  ASSERT_EQ(2u, nested->attached.size());  // the torn-down item held no media object to detach
}

}  // namespace
