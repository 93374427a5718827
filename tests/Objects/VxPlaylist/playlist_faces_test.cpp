// The playlist's faces: the interfaces it answers, its list calls (documents added as their items,
// commands, items by index), nested playlists made from playlist text, the document it saves and
// loads, and the holder calls its items offer it first.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CoVxItem.h"
#include "CoVxPlaylist.h"
#include "ItemFakes.h"
#include "UnopenedList.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;

// No test in this file calls ObjectStart: items go in, are read back and are saved through the
// interface calls alone, and no test creates the /m/ paths it names. `playlist` is the list under
// test; a test that needs a second one puts it into `other` with Make().
class PlaylistFacesTest : public list_test::UnopenedListTest {
 protected:
  static LONG Count(IUnknown* list) { return list_test::ItemCount(list); }
  static std::vector<std::u16string> Paths(IUnknown* list) { return list_test::ItemPaths(list); }
  // `at` is a copy, so the index PlaylistAdd writes back is lost here; a test that checks where an
  // item landed calls PlaylistAdd itself. The default -1 appends, 0 puts the new items in front.
  HRESULT AddText(const std::u16string& text, LONG at = -1, IVxItem** out = nullptr) {
    return playlist->PlaylistAdd(nullptr, CComBSTR(text.c_str()), nullptr, &at, out);
  }
};

TEST_F(PlaylistFacesTest, AnswersItsInterfacesButNotTheStreamPersistence) {
  const IID* answered[] = {&IID_IVxProps,   &IID_IVxPersist,    &IID_IVxObject,       &IID_IVxFormat,
                           &IID_IVxPlugins, &IID_IVxAudio,      &IID_IVxFile,         &IID_IVxPlaylist,
                           &IID_IVxScheduler, &IID_IVxObject_I, &IID_IVxPacker_I,     &IID_IVxReceiver_I,
                           &IID_IVxSender_I, &IID_IConnectionPointContainer, &IID_IVxPreview, &IID_IVxPlugins_I,
                           &IID_IVxContainer_I, &IID_IVxContainerItem_I, &IID_IVxAudio_I, &IID_IVxSource,
                           &IID_IProvideClassInfo, &IID_IQvProps, &IID_IQvFormat};
  for (const IID* iid : answered) {
    // Both pointers live for one pass only, so each query starts with an empty out pointer.
    CComPtr<IUnknown> face;
    EXPECT_HR(S_OK, playlist->GetUnknown()->QueryInterface(*iid, reinterpret_cast<void**>(&face)));
    CComPtr<IUnknown> identity;
    // COM identity: whichever interface is held, asking it for IUnknown must give the same pointer
    // as the object's own. If the query failed, `identity` stays null and the comparison below
    // reports it instead of a null call crashing the test.
    if (face) face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_TRUE(identity.IsEqualObject(playlist->GetUnknown()));
  }
  CComPtr<IUnknown> stream;
  EXPECT_HR(E_NOINTERFACE, playlist->GetUnknown()->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&stream)));
}

TEST_F(PlaylistFacesTest, ADocumentAddsItsItemsInDocumentOrder) {
  // Element names reach the list lowered by the XML layer, so "File" is a file element too.
  const std::u16string first =
      u"<playlist><file path='/m/a.mp4'/><command>stop</command><File path='/m/x.mp4'/><bogus/>"
      u"<file path='/m/b.mp4'/></playlist>";
  // One call adds several items but returns a single one: the last item of the document, here
  // /m/b.mp4.
  CComPtr<IVxItem> last;
  ASSERT_HR(S_OK, AddText(first, -1, &last));
  // Five elements give four items: a command is listed under the path "cmd", and only <bogus/> is
  // left out.
  EXPECT_EQ((std::vector<std::u16string>{u"/m/a.mp4", u"cmd", u"/m/x.mp4", u"/m/b.mp4"}), Paths(playlist->GetUnknown()))
      << "unknown elements are passed over";
  CComBSTR lastPath;
  last->FileNameGet(&lastPath.m_str);
  EXPECT_EQ(u"/m/b.mp4", std::u16string(lastPath.m_str));
  // For a list filled from text, the channel id is the whole document text, unchanged.
  EXPECT_EQ(first, playlist->ChannelIdGet_I());
  // Inserted at 0, a document's items go in front in their own order.
  ASSERT_HR(S_OK, AddText(u"<playlist><file path='/m/c.mp4'/><file path='/m/d.mp4'/></playlist>", 0));
  EXPECT_EQ((std::vector<std::u16string>{u"/m/c.mp4", u"/m/d.mp4", u"/m/a.mp4", u"cmd", u"/m/x.mp4", u"/m/b.mp4"}),
            Paths(playlist->GetUnknown()));
}

TEST_F(PlaylistFacesTest, ADocumentFileAddsItsItemsUnlessAPlaylistIsAsked) {
  // A document file is UTF-16 text; its extension counts in any case.
  const std::u16string text = u"<playlist><file path='/m/a.mp4'/><file path='/m/b.mp4'/></playlist>";
  const std::filesystem::path file = Dir() / "list.XML";
  {
    // The raw UTF-16 units are written without a byte order mark, two bytes each; binary mode
    // keeps newline translation from altering them.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
  }
  const std::string narrow = file.string();
  // Widens byte by byte, which gives the right path as long as the test folder's name is plain
  // ASCII.
  const std::u16string path(narrow.begin(), narrow.end());
  CComPtr<IVxItem> last;
  LONG at = -1;
  // Without the playlist parameter the file's two items join this list directly, and the channel
  // id becomes the file's path rather than its text.
  ASSERT_HR(S_OK, playlist->PlaylistAdd(nullptr, CComBSTR(path.c_str()), nullptr, &at, &last));
  EXPECT_EQ((std::vector<std::u16string>{u"/m/a.mp4", u"/m/b.mp4"}), Paths(playlist->GetUnknown()));
  EXPECT_EQ(path, playlist->ChannelIdGet_I());
  CComPtr<IVxItem> nested;
  at = -1;
  // With playlist=true the same file becomes one item that holds a list of its own. Indexes 0 and
  // 1 are taken by the items added above, so the -1 passed in comes back as 2.
  ASSERT_HR(S_OK, playlist->PlaylistAdd(nullptr, CComBSTR(path.c_str()), CComBSTR(u"playlist=true"), &at, &nested));
  EXPECT_EQ(2, at);
  // Preset to another type, so the check also fails if ItemTypeGet writes nothing.
  eVxItemType type = eVxPIT_File;
  nested->ItemTypeGet(&type);
  EXPECT_EQ(eVxPIT_Playlist, type);
  CComPtr<IUnknown> inner;
  nested->ItemInnerGet(&inner);
  EXPECT_EQ(2, Count(inner));
  // The inner list is an object of its own with two items, and the test closes it itself.
  CComQIPtr<IVxObject>(inner)->ObjectClose();
}

TEST_F(PlaylistFacesTest, SingleItemRootsAndSharedInnerObjects) {
  struct Case {
    const char16_t* text;
    LONG items;
  } cases[] = {
      {u"<file path='/m/a.mp4'/>", 1},
      {u"<command>stop</command>", 1},
      {u"<Live device='x'/>", 1},
      {u"<bogus path='/m/a.mp4'/>", 0},  // a list root without item elements
  };
  // A root that is itself an item element adds exactly one item. Any other root counts as a list:
  // <bogus> has no item elements inside, so nothing is added, yet the call still answers S_OK.
  for (const Case& c : cases) {
    // A new list for each case keeps the counts from adding up.
    other = Make();
    LONG at = -1;
    EXPECT_HR(S_OK, other->PlaylistAdd(nullptr, CComBSTR(c.text), nullptr, &at, nullptr)) << (&c - cases);
    EXPECT_EQ(c.items, Count(other->GetUnknown())) << (&c - cases);
    other->ObjectClose();
  }
  // All four elements name the same path, so only ref_id can decide which items share an inner
  // object: items 0 and 1 carry 3, items 2 and 3 carry 0.
  ASSERT_HR(S_OK, AddText(u"<playlist><file path='/m/a.mp4' ref_id='3'/><file path='/m/a.mp4' ref_id='3'/>"
                          u"<file path='/m/a.mp4' ref_id='0'/><file path='/m/a.mp4' ref_id='0'/></playlist>"));
  CComPtr<IUnknown> inner[4];
  for (LONG i = 0; i < 4; ++i) {
    CComPtr<IVxItem> item;
    ASSERT_HR(S_OK, playlist->PlaylistGetByIndex(i, nullptr, nullptr, &item));
    item->ItemInnerGet(&inner[i]);
  }
  EXPECT_TRUE(inner[0].IsEqualObject(inner[1])) << "one ref_id, one object";
  // The same path under a different ref_id is not enough to share.
  EXPECT_FALSE(inner[0].IsEqualObject(inner[2]));
  EXPECT_FALSE(inner[2].IsEqualObject(inner[3])) << "ref_id 0 never shares";
}

TEST_F(PlaylistFacesTest, CommandsAndItemsByIndex) {
  LONG at = -1;
  CComPtr<IVxItem> command;
  // An empty and a null command are both refused before anything is listed, as the count of 0
  // below confirms.
  EXPECT_HR(E_INVALIDARG, playlist->PlaylistCommandAdd(CComBSTR(u""), nullptr, nullptr, &at, &command));
  EXPECT_HR(E_INVALIDARG, playlist->PlaylistCommandAdd(nullptr, nullptr, nullptr, &at, &command));
  EXPECT_EQ(0, Count(playlist->GetUnknown()));
  // Two open objects: the first becomes current when it is added, the second next.
  std::vector<CComPtr<item_test::FakeInner>> inners;
  for (const char16_t* path : {u"/m/a.mp4", u"/m/b.mp4"}) {
    inners.push_back(item_test::FakeInner::Make());
    inners.back()->name = path;
    inners.back()->state = eVxS_Stopped;
    // Two clips of 4 s each make the total of 8 s below, and put the second clip at offset 4.
    inners.back()->duration = 4;
    inners.back()->startResult = S_OK;
    at = -1;
    ASSERT_HR(S_OK, playlist->PlaylistAdd(static_cast<IVxObject*>(inners.back().p), nullptr, nullptr, &at, nullptr));
  }
  DOUBLE total = 0;
  playlist->PlaylistGetCount(nullptr, &total);
  EXPECT_DOUBLE_EQ(8.0, total);
  at = 0;
  // Inserting at 0 moves the clips to indexes 1 and 2; the clip that was current stays current
  // although its index changed.
  ASSERT_HR(S_OK, playlist->PlaylistCommandAdd(CComBSTR(u"stop"), CComBSTR(u"x=1"), nullptr, &at, &command));
  EXPECT_EQ(0, at);
  eVxItemType type = eVxPIT_File;
  command->ItemTypeGet(&type);
  EXPECT_EQ(eVxPIT_Command, type);
  EXPECT_EQ((std::vector<std::u16string>{u"cmd", u"/m/a.mp4", u"/m/b.mp4"}), Paths(playlist->GetUnknown()));

  const HRESULT kNotListed = static_cast<HRESULT>(0x80070585);
  CComPtr<IVxItem> item;
  // Three items have the indexes 0 to 2, so 3 is the first one past the end.
  EXPECT_HR(kNotListed, playlist->PlaylistGetByIndex(3, nullptr, nullptr, &item)) << "index = count";
  struct Case {
    LONG index;
    const char16_t* path;
    DOUBLE offset;
  } cases[] = {{-1, u"/m/a.mp4", 0}, {-3, u"/m/a.mp4", 0}, {-4, u"/m/b.mp4", 4},
               {-7, u"/m/a.mp4", 0}, {2, u"/m/b.mp4", 4}, {0, u"", 0}};
  // Index 0 is the command: its path comes back empty here, although the list helper shows "cmd",
  // and it takes no time, so /m/a.mp4 at index 1 still has offset 0. Negative indexes resolve to
  // clips: -1, -3 and -7 give the current /m/a.mp4, -4 gives /m/b.mp4 after its 4 s. None of these
  // lands on the command, though it is one of the three items.
  for (const Case& c : cases) {
    CComBSTR path;
    // -5 is no valid offset, so a call that leaves it unwritten fails the comparison.
    DOUBLE offset = -5;
    EXPECT_HR(S_OK, playlist->PlaylistGetByIndex(c.index, &offset, &path.m_str, nullptr)) << c.index;
    EXPECT_EQ(std::u16string(c.path), std::u16string(path.m_str ? path.m_str : u"")) << c.index;
    EXPECT_DOUBLE_EQ(c.offset, offset) << c.index;
  }
}

TEST_F(PlaylistFacesTest, PlaylistTextMakesANestedPlaylist) {
  CCoVxItem* made = nullptr;
  // CreateVxItem only makes the item and hands it back; adding it to a list is a separate step.
  ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(u"<playlist><file path='/m/a.mp4'/>"
                                                           u"<file path='/m/b.mp4'/></playlist>"),
                                         nullptr, false, &made));
  CComPtr<CCoVxItem> item;
  // Attach takes over the reference CreateVxItem returned. A plain assignment would add a second
  // one and leak the item.
  item.Attach(made);
  eVxItemType type = eVxPIT_File;
  item->ItemTypeGet(&type);
  EXPECT_EQ(eVxPIT_Playlist, type);
  CComPtr<IVxObject> nested = item->Inner();
  EXPECT_EQ(2, Count(nested));
  eVxState state = eVxS_Error;
  nested->ObjectStateGet(&state);
  EXPECT_EQ(eVxS_Closed, state) << "not opened without file.check_at_add";
  nested->ObjectClose();

  const HRESULT kNoItems = static_cast<HRESULT>(0x800703EE);
  // `made` still holds the pointer that `item` now owns; it is cleared so that the null check
  // below proves the failed call returned no item.
  made = nullptr;
  // A nested playlist without items is an error, unlike adding such a document to a list, which
  // answers S_OK and adds nothing.
  EXPECT_HR(kNoItems, playlist->CreateVxItem(nullptr, CComBSTR(u"<playlist><bogus/></playlist>"), nullptr, false, &made));
  EXPECT_EQ(nullptr, made);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            playlist->CreateVxItem(nullptr, CComBSTR(u"/m/none.xml"), CComBSTR(u"playlist=true"), false, &made));

  // With file.check_at_add the nested playlist is opened when it is made.
  XMLNodePtr object;
  playlist->m_pXMLProps.Peek()->NodeGetByPath(object, u"object", true);
  // The setting belongs to the outer playlist, whose CreateVxItem reads it; the nested document
  // does not mention it.
  object.Peek()->AttrBoolSet(u"file.check_at_add", true, true);
  ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(u"<playlist><command>stop</command></playlist>"), nullptr,
                                         false, &made));
  // Attach releases the item held from the first part before it takes the new one.
  item.Attach(made);
  nested = item->Inner();
  nested->ObjectStateGet(&state);
  // Stopped means open but not playing, where the same call without the setting left the nested
  // list Closed.
  EXPECT_EQ(eVxS_Stopped, state);
  nested->ObjectClose();
}

TEST_F(PlaylistFacesTest, TheSavedDocumentLoadsTheSameItems) {
  ASSERT_HR(S_OK, AddText(u"<playlist><file path='/m/a.mp4'/><command>stop</command><file path='/m/b.mp4'/>"
                          u"</playlist>"));
  XMLNodePtr file;
  playlist->m_pXMLProps.Peek()->NodeGetByPath(file, u"file", true);
  // Set on the list itself, not on an item, so it has to travel in the root of the saved document
  // to reach the second list.
  file.Peek()->AttrStringSet(u"audio_track", u"2", true);
  CComBSTR xml;
  ASSERT_HR(S_OK, playlist->PersistSaveToString(nullptr, &xml.m_str, nullptr));
  const std::u16string text(xml.m_str);
  EXPECT_NE(std::u16string::npos, text.find(u"audio_track=")) << "the file settings are on the root";

  other = Make();
  ASSERT_HR(S_OK, other->PersistLoad(nullptr, xml, nullptr));
  EXPECT_EQ(Paths(playlist->GetUnknown()), Paths(other->GetUnknown()));
  // The loaded list takes the first list's channel id from the document, not the saved text it was
  // loaded from.
  EXPECT_EQ(playlist->ChannelIdGet_I(), other->ChannelIdGet_I()) << "the document's path";
  CComBSTR track;
  PropsGetStr(other->m_pXMLProps, u"file::audio_track", track);
  EXPECT_EQ(u"2", std::u16string(track.m_str ? track.m_str : u""));

  // A copy of a nested playlist item is a new playlist with the same items.
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, playlist->CreateVxItem(nullptr, CComBSTR(u"<playlist><file path='/m/a.mp4'/>"
                                                           u"<file path='/m/b.mp4'/></playlist>"),
                                         nullptr, false, &made));
  CComPtr<CCoVxItem> nested;
  nested.Attach(made);
  // This time the source is an object and there is no text. `made` can be reused because `nested`
  // already owns the first item.
  ASSERT_HR(S_OK, playlist->CreateVxItem(nested->GetUnknown(), nullptr, CComBSTR(u"copy=true"), false, &made));
  CComPtr<CCoVxItem> copy;
  copy.Attach(made);
  // The copy must not share the inner list: closing or changing one would otherwise affect the
  // other. Equal paths show that the content came along.
  EXPECT_FALSE(copy->Inner().IsEqualObject(nested->Inner()));
  EXPECT_EQ(Paths(nested->Inner()), Paths(copy->Inner()));
  nested->Inner()->ObjectClose();
  copy->Inner()->ObjectClose();
}

TEST_F(PlaylistFacesTest, ADocumentLoadReplacesTheBackgroundAndFilesItsSchedule) {
  const std::u16string document =
      u"<playlist><background><file path='/m/bg.mp4'/></background>"
      u"<schedule><command start_time='11:00:00'>run</command></schedule>"
      u"<file path='/m/a.mp4'/></playlist>";
  auto background = [](CCoVxPlaylist* list) {
    CComPtr<CCoVxItem> item;
    item.Attach(list->BackgroundItem_I().Get());
    CComBSTR path;
    if (item) item->FileNameGet(&path.m_str);
    return std::u16string(item ? (path.m_str ? path.m_str : u"") : u"<none>");
  };
  // A document load takes the background; adding the document as items keeps the list's own.
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr, CComBSTR(document.c_str()), nullptr));
  EXPECT_EQ(u"/m/bg.mp4", background(playlist));
  // Background and schedule are kept apart from the items: only /m/a.mp4 is listed, and the
  // scheduled command shows up as the scheduler's one task.
  EXPECT_EQ((std::vector<std::u16string>{u"/m/a.mp4"}), Paths(playlist->GetUnknown()));
  LONG tasks = 0;
  playlist->SchedulerGetCount(&tasks);
  EXPECT_EQ(1, tasks);
  ASSERT_HR(S_OK, AddText(u"<playlist><background><file path='/m/other.mp4'/></background>"
                          u"<file path='/m/b.mp4'/></playlist>"));
  EXPECT_EQ(u"/m/bg.mp4", background(playlist));
  // The saved document carries the background, and no schedule.
  CComBSTR xml;
  ASSERT_HR(S_OK, playlist->PersistSaveToString(nullptr, &xml.m_str, nullptr));
  const std::u16string text(xml.m_str);
  EXPECT_NE(std::u16string::npos, text.find(u"<background>"));
  // The tag is searched without its closing bracket, so a schedule element with attributes would
  // be found too.
  EXPECT_EQ(std::u16string::npos, text.find(u"<schedule"));
  other = Make();
  ASSERT_HR(S_OK, other->PersistLoad(nullptr, xml, nullptr));
  EXPECT_EQ(u"/m/bg.mp4", background(other));
  EXPECT_EQ(Paths(playlist->GetUnknown()), Paths(other->GetUnknown()));
}

TEST_F(PlaylistFacesTest, HolderCallsOfItsItems) {
  ASSERT_HR(S_OK, AddText(u"<playlist><file path='/m/a.mp4'/><file path='/m/b.mp4'/></playlist>"));
  CComPtr<IVxItem> listed;
  ASSERT_HR(S_OK, playlist->PlaylistGetByIndex(0, nullptr, nullptr, &listed));
  // The interface through which the playlist's items call the list that holds them.
  CComQIPtr<IVxContainer_I> holder(playlist->GetUnknown());
  ASSERT_TRUE(holder);
  // The calls run while the table is filled, in the order written; the loop below only compares
  // the stored answers. For a stranger the playlist passes itself, an object that is not among its
  // own items.
  struct Case {
    const char* call;
    HRESULT expect;
    HRESULT got;
  } cases[] = {
      {"ContainerFilePlayPause", static_cast<HRESULT>(0x8007000C), holder->ContainerFilePlayPause(listed, 1)},
      {"ContainerFilePlayStop", static_cast<HRESULT>(0x8007000C), holder->ContainerFilePlayStop(listed, 1)},
      {"ContainerFileStateGet", static_cast<HRESULT>(0x80040203), holder->ContainerFileStateGet(listed, nullptr, nullptr)},
      {"ContainerFrameGet", E_NOTIMPL, holder->ContainerFrameGet(listed, nullptr, nullptr)},
      {"ContainerFilePosSet of a stranger", static_cast<HRESULT>(0x80070585),
       holder->ContainerFilePosSet(playlist->GetUnknown(), 1, 0)},
      {"ContainerFilePlayStart of a stranger", static_cast<HRESULT>(0x80070585),
       holder->ContainerFilePlayStart(playlist->GetUnknown())},
  };
  for (const Case& c : cases) EXPECT_HR(c.expect, c.got) << c.call;
  EXPECT_DOUBLE_EQ(playlist->TCRateGet_I(), holder->ContainerRateGet());

  // Changes and rate changes go on to the playlist's own holder.
  CComPtr<FakeContainer> outer = FakeContainer::Make();
  ASSERT_HR(S_OK, playlist->ContainerItemAttach(static_cast<IVxContainer_I*>(outer.p), 0));
  // Read after the attach, so changes reported while attaching do not count.
  const int before = outer->changes;
  EXPECT_HR(S_OK, holder->ContainerItemChanged(listed));
  EXPECT_EQ(before + 1, outer->changes);
  holder->ContainerFileRateSet(listed, 2.0);
  // The outer holder gets the rate call exactly once; the item change before it went to the
  // separate counter.
  EXPECT_EQ(std::vector<std::u16string>{u"ContainerFileRateSet"}, outer->calls);
}

// A playlist that counts its own starts (the transport's start is not what this test is about).
class StartCountingPlaylist : public CCoVxPlaylist {
 public:
  int starts = 0;
  // The base method is not called, so the test sees only whether and how often the list tries to
  // start.
  STDMETHOD(FilePlayStart)() override {
    ++starts;
    return S_OK;
  }
};

TEST_F(PlaylistFacesTest, AHeldPlaylistStartsItselfWhenAnItemIsAdded) {
  struct Case {
    const char* what;
    bool held, detached, background;
    int starts;
  } cases[] = {
      {"standing alone", false, false, false, 0},
      {"held", true, false, false, 1},
      {"held with a background item", true, false, true, 0},
      {"detached again", true, true, false, 0},
  };
  // The start needs a holder at the time of the add and no background item. Detaching takes the
  // first condition away again, so that case counts 0 like the list that never had a holder.
  for (const Case& c : cases) {
    CComObject<StartCountingPlaylist>* made = nullptr;
    ASSERT_HR(S_OK, CComObject<StartCountingPlaylist>::CreateInstance(&made));
    // CComObject's CreateInstance returns an object with a reference count of zero; this pointer
    // takes the first reference and keeps the list alive through the pass.
    CComPtr<IUnknown> keep(made->GetUnknown());
    CComPtr<FakeContainer> holder = FakeContainer::Make();
    if (c.held) {
      ASSERT_HR(S_OK, made->ContainerItemAttach(static_cast<IVxContainer_I*>(holder.p), 0));
    }
    if (c.detached) made->ContainerItemAttach(nullptr, 0);
    if (c.background) {
      CCoVxItem* item = nullptr;
      ASSERT_HR(S_OK, CCoVxItem::CreateInstance(&item));
      made->BackgroundItem_I() = CVxItemRef(item);
      // Gives up the reference from CreateInstance once the item is stored as the background.
      item->Release();
    }
    LONG at = -1;
    // A command needs no media file. The count is compared right after the call, so the start has
    // to happen within the add itself.
    ASSERT_HR(S_OK, made->PlaylistCommandAdd(CComBSTR(u"stop"), nullptr, nullptr, &at, nullptr));
    EXPECT_EQ(c.starts, made->starts) << c.what;
    made->ObjectClose();
  }
}

}  // namespace
