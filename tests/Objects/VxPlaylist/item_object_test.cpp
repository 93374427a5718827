// The playlist item as a component object: its identity and interfaces, its creation count, the
// command of a command item and who runs it, its start time, the length settings, its own plug-in
// list, deck control and the property calls it routes to its inner object.
#include <vector>

#include "CoVxItem.h"
#include "FakeLive.h"
#include "ItemFakes.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;
using item_test::FakeInner;
using item_test::Attr;
using item_test::Face;
using item_test::ItemOn;
using item_test::FakePlugin;

// The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
// If creation fails, the caller gets a null pointer.
CComPtr<IVxObject> MakeLive() {
  CComPtr<IVxObject> live;
  EXPECT_HR(S_OK, live.CoCreateInstance(CLSID_TestFakeLive));
  return live;
}

// The tests of both unnamed namespace blocks below share this fixture; the blocks are one
// namespace within a translation unit.
class ItemObjectTest : public corvane::test::PrivateEnvTest {};

TEST_F(ItemObjectTest, IdentityIsTheItemInterfaceAndTheStreamPersistenceIsNotAnswered) {
  CComPtr<CCoVxItem> item = ItemOn(nullptr, nullptr);
  // Raw pointers keep the exact addresses that QueryInterface returns, which is what the identity
  // check compares.
  void* unknown = nullptr;
  void* asItem = nullptr;
  void* asFile = nullptr;
  ASSERT_HR(S_OK, item->QueryInterface(IID_IUnknown, &unknown));
  ASSERT_HR(S_OK, item->QueryInterface(IID_IVxItem, &asItem));
  ASSERT_HR(S_OK, item->QueryInterface(IID_IVxFile, &asFile));
  // COM takes two interface pointers for the same object when their IUnknown pointers are equal.
  // Here the item and file interfaces even share that address, so a change in the order of base
  // classes can break this.
  EXPECT_EQ(unknown, asItem);
  EXPECT_EQ(unknown, asFile);
  // Each successful query added a reference. The cast from void is valid because the pointers are
  // equal to the IUnknown pointer checked above.
  for (void* p : {unknown, asItem, asFile}) static_cast<IUnknown*>(p)->Release();

  const struct {
    const char* name;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"IVxProps", &IID_IVxProps, S_OK},
      {"IQvProps", &IID_IQvProps, S_OK},
      {"IVxFormat", &IID_IVxFormat, S_OK},
      {"IVxBreaks", &IID_IVxBreaks, S_OK},
      {"IVxObject", &IID_IVxObject, S_OK},
      {"IVxDevice", &IID_IVxDevice, S_OK},
      {"IVxPreview", &IID_IVxPreview, S_OK},
      {"IVxPlaylist", &IID_IVxPlaylist, S_OK},
      {"IVxAudio", &IID_IVxAudio, S_OK},
      {"IVxPlugins", &IID_IVxPlugins, S_OK},
      {"IVxPersist", &IID_IVxPersist, S_OK},
      {"IVxDeckControl", &IID_IVxDeckControl, S_OK},
      {"IVxContainer_I", &IID_IVxContainer_I, S_OK},
      {"IConnectionPointContainer", &IID_IConnectionPointContainer, S_OK},
      {"IMarshal", &IID_IMarshal, S_OK},
      {"IProvideClassInfo", &IID_IProvideClassInfo, S_OK},
      {"IPersistStream", &IID_IPersistStream, E_NOINTERFACE},
      {"IPersist", &IID_IPersist, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IUnknown> face;
    // The smart pointer gives back the reference of a successful query at the end of each round
    // and stays null after a refused one.
    EXPECT_HR(c.expected, item->QueryInterface(*c.iid, reinterpret_cast<void**>(&face)));
  }
}

TEST_F(ItemObjectTest, TheCreationCountOnlyGrows) {
  // The counter belongs to the class and not to this test, so only its growth from here can be
  // checked.
  const LONG before = CCoVxItem::CreationCount();
  {
    CComPtr<CCoVxItem> a = ItemOn(nullptr, nullptr), b = ItemOn(nullptr, nullptr);
    EXPECT_EQ(before + 2, CCoVxItem::CreationCount());
  }
  // Both items are gone by now; releasing them must not lower the count.
  EXPECT_EQ(before + 2, CCoVxItem::CreationCount());
}

TEST_F(ItemObjectTest, TheKindFollowsTheInnerObject) {
  // One fake class plays both parts: its flags decide which interfaces it seems to have, and with
  // them the kind of the item.
  CComPtr<FakeInner> file = FakeInner::Make(), nested = FakeInner::Make();
  nested->file = false;
  nested->playlist = true;
  CComPtr<IVxObject> live = MakeLive();
  const struct {
    const char* what;
    IUnknown* inner;
    eVxItemType expected;
  } cases[] = {
      {"none: a command", nullptr, eVxPIT_Command},
      {"a device: live", live, eVxPIT_Live},
      {"a playlist", Face(nested), eVxPIT_Playlist},
      {"anything else: a file", Face(file), eVxPIT_File},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<CCoVxItem> item = ItemOn(c.inner, nullptr);
    eVxItemType type = eVxPIT_File;
    ASSERT_HR(S_OK, item->ItemTypeGet(&type));
    EXPECT_EQ(c.expected, type);
  }
  CComPtr<CCoVxItem> command = ItemOn(nullptr, nullptr);
  // The start value of -1 shows that the zero was really written.
  double playTime = -1;
  ASSERT_HR(S_OK, command->ItemPlayTimeGet(&playTime));
  EXPECT_EQ(0.0, playTime);
}

TEST_F(ItemObjectTest, CommandParametersWithAnUnquotedEqualsSignLiveInTheTree) {
  CComPtr<CCoVxItem> item = ItemOn(nullptr, nullptr);
  // The first equals sign lies outside quotes, so the text is read as pairs. Quotes protect the
  // sign inside a value and are dropped: mode becomes a=b.
  ASSERT_HR(S_OK, item->ItemCommandSet(CComBSTR(u"play"), CComBSTR(u"pos=10 mode='a=b'"), nullptr));
  EXPECT_EQ(u"10", Attr(item, u"pos"));
  EXPECT_EQ(u"a=b", Attr(item, u"mode"));
  // Attributes the item received when it was attached are gone too, so settings that must survive
  // have to be written after the command.
  EXPECT_EQ(2, item->Props().Peek()->AttrCount()) << "the pairs replace every attribute";
  CComBSTR command, param;
  ASSERT_HR(S_OK, item->ItemCommandGet(&command, &param, nullptr));
  EXPECT_EQ(u"play", std::u16string(command.m_str));
  // Rebuilt from the tree: read back, it gives the same pairs.
  CComPtr<CCoVxItem> copy = ItemOn(nullptr, nullptr);
  // The returned text need not match the input letter by letter, so the test compares the pairs it
  // gives when read again.
  ASSERT_HR(S_OK, copy->ItemCommandSet(command, param, nullptr));
  EXPECT_EQ(u"10", Attr(copy, u"pos"));
  EXPECT_EQ(u"a=b", Attr(copy, u"mode"));

  // Its only "=" inside quotes: a text, and the tree loses its attributes.
  ASSERT_HR(S_OK, item->ItemCommandSet(CComBSTR(u"play"), CComBSTR(u"x 'a=b'"), nullptr));
  // No pairs were read, yet the old pos and mode must not stay behind as if they belonged to the
  // new command.
  EXPECT_EQ(0, item->Props().Peek()->AttrCount());
  param.Empty();
  ASSERT_HR(S_OK, item->ItemCommandGet(nullptr, &param, nullptr));
  // A plain text comes back unchanged, with its quotes.
  EXPECT_EQ(u"x 'a=b'", std::u16string(param.m_str));

  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> file = ItemOn(Face(inner), nullptr);
  // Only command items take commands. The refusal must come before the tree is touched, hence the
  // check that the attribute is missing.
  EXPECT_HR(static_cast<HRESULT>(0x80070075), file->ItemCommandSet(CComBSTR(u"play"), CComBSTR(u"a=1"), nullptr));
  EXPECT_EQ(u"<missing>", Attr(file, u"a"));
  EXPECT_HR(static_cast<HRESULT>(0x80070075), file->ItemCommandGet(&command, nullptr, nullptr));
}

TEST_F(ItemObjectTest, TheTargetSettingChoosesWhoRunsTheCommand) {
  // The same names serve two columns: who must run the command, and which object that runner must
  // be given.
  enum Who { kTarget, kSource, kOwner, kNobody };
  // By default the target runs the command and receives the source; with the setting on, the roles
  // swap. The owner's executor steps in when the chosen runner is absent, as in the third and
  // fifth rows.
  const struct {
    const char* what;
    bool towardsSource, objectTarget, plainTarget, source, owner;
    Who runs;
    Who handed;  // kNobody: no object handed over
  } cases[] = {
      {"the target runs it on the source", false, true, false, true, true, kTarget, kSource},
      {"a target without object interface: the source alone", false, false, true, true, true, kSource, kNobody},
      {"no target and no source: the owner", false, false, false, false, true, kOwner, kNobody},
      {"towards the source, given the target", true, true, false, true, true, kSource, kTarget},
      {"towards the source without one: the owner, given the target", true, true, false, false, true, kOwner, kTarget},
      {"nobody to run it", false, false, false, false, false, kNobody, kNobody},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh fakes in each row let the recorded calls start from zero. Three of them can run a
    // command: the target, the source and the executor that the owner supplies.
    CComPtr<FakeInner> target = FakeInner::Make(), source = FakeInner::Make(), executor = FakeInner::Make();
    CComPtr<FakeContainer> plain = FakeContainer::Make(), owner = FakeContainer::Make();
    owner->executor = static_cast<IVxObject*>(executor);
    IUnknown* targetObject = c.objectTarget ? Face(target) : c.plainTarget ? static_cast<IUnknown*>(plain.p) : nullptr;
    CComPtr<CCoVxItem> item = ItemOn(nullptr, c.owner ? owner.p : nullptr);
    ASSERT_HR(S_OK, item->ItemCommandSet(CComBSTR(u"cue"), CComBSTR(u"now"), targetObject));
    // Set after the command on purpose: a text parameter empties the tree's attributes, as the
    // test above shows, so a target setting written earlier could be lost.
    ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"target"), CComBSTR(c.towardsSource ? u"true" : u"false")));
    const HRESULT hr = item->ItemCommandExecute(c.source ? Face(source) : nullptr);
    if (c.runs == kNobody) {
      EXPECT_HR(E_NOINTERFACE, hr);
      continue;
    }
    EXPECT_HR(S_OK, hr);
    FakeInner* ran = c.runs == kTarget ? target.p : c.runs == kSource ? source.p : executor.p;
    // A call that hands over no object is recorded as a null entry, so one entry means one run in
    // every row.
    ASSERT_EQ(1u, ran->handedObjects.size());
    IUnknown* handed = c.handed == kSource ? Face(source) : c.handed == kTarget ? targetObject : nullptr;
    EXPECT_EQ(handed, ran->handedObjects[0]);
    // The sum over all three fakes shows that nobody else ran the command as well.
    EXPECT_EQ(1u, target->handedObjects.size() + source->handedObjects.size() + executor->handedObjects.size());
  }
}

TEST_F(ItemObjectTest, AStartTimeWithoutDateComesBackAsATimeOfDay) {
  CComPtr<CCoVxItem> item = ItemOn(nullptr, nullptr);
  // The date fields are zero and only 10 s and 500 ms are set, which makes this a time of day.
  VX_DATETIME start{0, 0, 0, 0, 0, 10, 500};
  ASSERT_HR(S_OK, item->ItemStartTimeSet(&start, eVxST_Specified));
  VX_DATETIME got{};
  eVxStartType mode = eVxST_Off;
  ASSERT_HR(S_OK, item->ItemTimesGet(&got, nullptr, &mode));
  EXPECT_EQ(eVxST_Specified, mode);
  // Turns the record into a vector, so that one comparison covers all seven fields and a failure
  // prints them.
  const auto fields = [](const VX_DATETIME& t) {
    return std::vector<LONG>{t.nYear, t.nMonth, t.nDay, t.nHour, t.nMinute, t.nSecond, t.nMilliseconds};
  };
  EXPECT_EQ((std::vector<LONG>{0, 0, 0, 0, 0, 10, 500}), fields(got));
  // Any other mode keeps the time it had.
  VX_DATETIME other{0, 0, 0, 5, 0, 0, 0};
  // Only the mode changes: the 5 hours passed along are ignored, and the earlier 10.5 s come back.
  ASSERT_HR(S_OK, item->ItemStartTimeSet(&other, eVxST_Auto));
  ASSERT_HR(S_OK, item->ItemTimesGet(&got, nullptr, &mode));
  EXPECT_EQ(eVxST_Auto, mode);
  EXPECT_EQ((std::vector<LONG>{0, 0, 0, 0, 0, 10, 500}), fields(got));
}

TEST_F(ItemObjectTest, SettingALengthKeyRecomputesAndTellsTheOwner) {
  CComPtr<IVxObject> live = MakeLive();
  CComPtr<FakeContainer> owner = FakeContainer::Make();
  CComPtr<CCoVxItem> item = ItemOn(live, owner);
  double playTime = 0;
  ASSERT_HR(S_OK, item->ItemPlayTimeGet(&playTime));
  EXPECT_EQ(3600.0, playTime) << "a live source without duration runs an hour";
  // Taken after the attachment, so that only the property calls below can raise it.
  const int before = owner->changes;
  // The volume has no effect on the length, so the owner need not plan its list again.
  ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"volume"), CComBSTR(u"3")));
  EXPECT_EQ(before, owner->changes);
  // Written in capitals to show that length keys are recognised in any case.
  ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"DURATION"), CComBSTR(u"30")));
  EXPECT_EQ(before + 1, owner->changes);
  ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"duration"), CComBSTR(u"30")));
  ASSERT_HR(S_OK, item->ItemPlayTimeGet(&playTime));
  EXPECT_EQ(30.0, playTime);
}

// Reads the list back through the public calls. The returned pointers carry no references of their
// own, so they serve for comparison only while the item still holds the plug-ins.
std::vector<IUnknown*> PluginOrder(CCoVxItem* item) {
  std::vector<IUnknown*> order;
  LONG count = 0;
  item->PluginsGetCount(&count);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IUnknown> plugin;
    LONGLONG value = 0;
    item->PluginsGetByIndex(i, &plugin, &value);
    order.push_back(plugin);
  }
  return order;
}

TEST_F(ItemObjectTest, TheItemsOwnPluginListWhenAskedForElseTheInnerObjects) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), nullptr);
  CComPtr<FakePlugin> a = FakePlugin::Make(), b = FakePlugin::Make(), c = FakePlugin::Make();
  // The cast goes through IVxPlugin so that adding, finding and comparing a plug-in use the same
  // IUnknown address.
  const auto id = [](FakePlugin* p) { return static_cast<IUnknown*>(static_cast<IVxPlugin*>(p)); };
  EXPECT_HR(E_NOINTERFACE, item->PluginsAdd(id(a), 1)) << "the inner object has no plug-in list";

  // From here on the plug-in calls stay with the item. Before this setting the same add went to
  // the inner object and failed.
  ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"plugins.internal"), CComBSTR(u"true")));
  for (FakePlugin* p : {a.p, b.p, c.p}) ASSERT_HR(S_OK, item->PluginsAdd(id(p), 7));
  ASSERT_EQ(1u, a->events.size());
  EXPECT_EQ(u"_on_host_changed_(0)", a->events[0]);
  IUnknown* self = nullptr;
  item->QueryInterface(IID_IVxItem, reinterpret_cast<void**>(&self));
  EXPECT_EQ(self, a->eventObjects[0]) << "the host is the item";
  self->Release();

  // The rows build on each other, starting from a, b, c. Moving a by 5 stops at the end of the
  // list, giving b, c, a; moving it by -1 gives b, a, c; a change of 0 moves nothing and says so
  // with S_FALSE.
  const struct {
    FakePlugin* plugin;
    LONG change;
    HRESULT expected;
    std::vector<FakePlugin*> order;
  } reorders[] = {
      {a, 5, S_OK, {b, c, a}},
      {a, -1, S_OK, {b, a, c}},
      {c, 0, S_FALSE, {b, a, c}},
  };
  for (const auto& r : reorders) {
    EXPECT_HR(r.expected, item->PluginsReorder(id(r.plugin), r.change));
    std::vector<IUnknown*> expected;
    for (FakePlugin* p : r.order) expected.push_back(id(p));
    EXPECT_EQ(expected, PluginOrder(item));
  }

  // Removal ends the plug-in and then tells it that its host is gone, with a null object in the
  // event.
  ASSERT_HR(S_OK, item->PluginsRemove(id(a)));
  EXPECT_EQ(1, a->ends);
  ASSERT_EQ(2u, a->events.size());
  EXPECT_EQ(u"_on_host_changed_((null))", a->events[1]);
  EXPECT_EQ(nullptr, a->eventObjects[1]);

  // The VB6 forms widen and cut the user value.
  CComPtr<FakePlugin> d = FakePlugin::Make(), e = FakePlugin::Make();
  // After the removal b and c are left, so this plug-in lands at index 2 and the next one at index
  // 3.
  ASSERT_HR(S_OK, item->PluginsAddVB6(id(d), -1));
  // The value does not fit into 32 bits. The narrow getter keeps the low half, so 0x100000002
  // reads as 2, while the -1 above keeps its sign when widened.
  ASSERT_HR(S_OK, item->PluginsAdd(id(e), 0x100000002LL));
  CComPtr<IUnknown> got;
  LONGLONG wide = 0;
  ASSERT_HR(S_OK, item->PluginsGetByIndex(2, &got, &wide));
  EXPECT_EQ(-1, wide);
  // The pointer must be empty before its address is passed again, or the reference it holds would
  // be lost.
  got.Release();
  LONG narrow = 0;
  ASSERT_HR(S_OK, item->PluginsGetByIndexVB6(3, &got, &narrow));
  EXPECT_EQ(2, narrow);

  // Removing none takes every plug-in out, as the object shell's list does.
  EXPECT_HR(E_INVALIDARG, item->PluginsRemove(nullptr));
  LONG count = -1;
  // An empty list answers S_FALSE but still writes the count, as the start value of -1 shows.
  EXPECT_HR(S_FALSE, item->PluginsGetCount(&count));
  EXPECT_EQ(0, count);
}

TEST_F(ItemObjectTest, DeckControlGoesToTheInnerObjectsDeck) {
  eVxBMDDeckControlError error{};
  CComPtr<CCoVxItem> command = ItemOn(nullptr, nullptr);
  // Two different refusals: a command item has nothing to control, while the file item below has
  // an object that offers no deck interface.
  EXPECT_HR(E_NOTIMPL, command->DeckPlay(&error));
  CComPtr<FakeInner> inner = FakeInner::Make();
  CComPtr<CCoVxItem> file = ItemOn(Face(inner), nullptr);
  EXPECT_HR(E_NOINTERFACE, file->DeckPlay(&error));
  EXPECT_HR(E_NOINTERFACE, file->DeckGoToTimecode(VX_TIMECODE{}, &error));
}

TEST_F(ItemObjectTest, RoutedPropertyCallsTurnTheInnerFailureIntoSFalse) {
  CComPtr<FakeInner> inner = FakeInner::Make();
  // Only the inner object holds this key, so a successful read through the item proves that the
  // call was routed.
  inner->props[u"file::info::duration"] = u"4.0";
  CComPtr<CCoVxItem> item = ItemOn(Face(inner), nullptr);
  CComBSTR value;
  ASSERT_HR(S_OK, item->PropsGet(CComBSTR(u"file::info::duration"), &value));
  EXPECT_EQ(u"4.0", std::u16string(value.m_str));
  inner->propsGetResult = E_FAIL;
  value.Empty();
  // S_FALSE passes a SUCCEEDED check, so a caller who must know whether the value was found has to
  // compare with S_OK.
  EXPECT_HR(S_FALSE, item->PropsGet(CComBSTR(u"file::info::duration"), &value));
  CComBSTR info;
  EXPECT_HR(S_FALSE, item->PropsInfoGet(CComBSTR(u"file::info::duration"), eVxIT_Help, &info));
  // The item's own keys stay with the item.
  ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"skip"), CComBSTR(u"true")));
  value.Empty();
  ASSERT_HR(S_OK, item->PropsGet(CComBSTR(u"skip"), &value));
  EXPECT_EQ(u"true", std::u16string(value.m_str));
  // The inner object must not receive a copy, since the setting belongs to the place in the list
  // and not to the media.
  EXPECT_EQ(0u, inner->props.count(u"skip"));
}

}  // namespace

namespace {

TEST_F(ItemObjectTest, ClassInformationNamesTheItemClass) {
  CComPtr<CCoVxItem> item = ItemOn(nullptr, nullptr);
  CComQIPtr<IProvideClassInfo> provide(item->GetUnknown());
  ASSERT_TRUE(provide);
  CComPtr<ITypeInfo> info;
  ASSERT_HR(S_OK, provide->GetClassInfo(&info));
  TYPEATTR* attr = nullptr;
  ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
  // The attribute record is owned by the type information, so its class id is read before the
  // record is handed back.
  EXPECT_TRUE(IsEqualCLSID(CLSID_VxItem, attr->guid));
  info->ReleaseTypeAttr(attr);
  CComBSTR name, doc;
  // MEMBERID_NIL asks for the name of the class itself instead of one of its members.
  ASSERT_HR(S_OK, info->GetDocumentation(MEMBERID_NIL, &name, &doc, nullptr, nullptr));
  EXPECT_EQ(u"VxItem", std::u16string(name.m_str));
}

TEST_F(ItemObjectTest, NamedValuesAndTheStatisticsNodeLiveWithTheItem) {
  CComPtr<CCoVxItem> item = ItemOn(nullptr, nullptr);
  CComPtr<FakeInner> stream = FakeInner::Make();
  // The wrapper holds its own reference on the stream, so the item can keep the value under a name
  // and hand the same object out later.
  CComPtr<ObjectVal<CComPtr<IUnknown>>> value(new ObjectVal<CComPtr<IUnknown>>(Face(stream)));
  ASSERT_TRUE(item->ObjectSet(u"mix_stream", value));
  CComPtr<IUnknown> again;
  ASSERT_TRUE(item->ObjectValGet(u"MIX_STREAM", again)) << "names in any case";
  EXPECT_EQ(Face(stream), again.p);
  const XMLNodePtr stat = item->StatisticsPropsGet();
  ASSERT_FALSE(stat.IsEmpty());
  // Both ways must lead to one node. A copy would let values written through one be missed through
  // the other, so the addresses are compared rather than the contents.
  EXPECT_EQ(stat.Peek(), item->NodeGet(u"stat").Peek());
  // A null name stands for the root of the item's property tree.
  EXPECT_EQ(item->Props().Peek(), item->NodeGet(nullptr).Peek());
}

}  // namespace
