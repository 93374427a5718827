// The playlist document: saved and loaded again to the same text, single-item roots, the start
// times, adding a document to a list, the formats and the encodings of document files; and the
// playout-list import (its keywords, cue points, sublists and a whole list against a golden
// document, both brought to canonical form by xmllint).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CoVxPlaylist.h"
#include "ItemFakes.h"
#include "UnopenedList.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;

// A null BSTR becomes an empty string, because constructing a std::u16string from a null pointer
// is undefined.
std::u16string Text(const CComBSTR& text) { return text.m_str ? std::u16string(text.m_str) : std::u16string(); }
std::string Narrow(const std::u16string& text) { return corvane::win::ToUtf8(text); }

// Failures are reported with EXPECT because ASSERT returns without a value and so does not compile
// in a function that returns a node. The caller gets the node even after a failed parse.
XMLNodePtr Parse(const std::u16string& text) {
  XMLNodePtr root;
  EXPECT_HR(S_OK, CoXMLNode::CreateNamed(root, u"load", nullptr));
  XMLParse::XMLHeld<CoXMLNode> node(root);
  EXPECT_HR(S_OK, static_cast<XMLNodeBase*>(node.get())->ParseElement(text.c_str(), nullptr, false));
  return root;
}

// The result of the save is not looked at: a node that writes no text gives an empty string, which
// then shows in the caller's comparison.
std::u16string Xml(const XMLNodePtr& node) {
  CComBSTR xml;
  node.Peek()->NodeSaveXML(&xml.m_str);
  return Text(xml);
}

class DocumentTest : public list_test::UnopenedListTest {
 protected:
  // One string for each item in list order. A command has no path and is listed as "cmd", so a
  // list of files and commands can be compared in one go.
  static std::vector<std::u16string> Paths(CCoVxPlaylist* list) { return list_test::ItemPaths(list->GetUnknown()); }
  static std::u16string Saved(CCoVxPlaylist* list) {
    CComBSTR xml;
    // The list writes its string straight into the empty wrapper through m_str. The wrapper owns
    // it from then on and frees it once Text has copied the characters.
    EXPECT_HR(S_OK, list->PersistSaveToString(nullptr, &xml.m_str, nullptr));
    return Text(xml);
  }
  // Writes the bytes exactly as given and returns the full path. A second call with the same name
  // replaces the earlier file.
  std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::filesystem::path file = Dir() / name;
    // Binary mode keeps line ends and UTF-16 bytes untranslated. The stream is a temporary, so it
    // is flushed and closed at the end of this statement, before a caller hands the path to a list
    // or a command.
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file.string();
  }
  // The canonical form of an XML text (xmllint --c14n).
  std::string Canonical(const std::string& xml, const std::string& name) {
    // Canonical XML sorts attributes, uses one kind of quote and writes empty elements as a start
    // and an end tag, so two documents that differ just in those come out as equal text.
    const std::string file = WriteFile(name, xml);
    std::string out;
    // Layout blanks go first: the writer indents, and file entries hold text beside elements.
    EXPECT_TRUE(corvane::test::RunCommand("tr -d '\\r\\n\\t' < '" + file + "' | xmllint --c14n -", &out)) << xml;
    return out;
  }
};

// The starting list mixes both date separators, a time without a date, a capital AUTO and a
// command with a parameter, so the first save has to bring the different spellings to one form.
TEST_F(DocumentTest, SavedLoadedAndSavedAgainGivesTheSameTextThatXmllintAccepts) {
  ASSERT_HR(S_OK, playlist->PlaylistAdd(nullptr,
                                        CComBSTR(u"<playlist>"
                                                 u"<file path='/m/a.mp4' start_time='2024/03/01 10:00:00.250'/>"
                                                 u"<file path='/m/b.mp4' start_time='2024-03-01 11:00:00'/>"
                                                 u"<file path='/m/c.mp4' start_time='10:00:00'/>"
                                                 u"<file path='/m/d.mp4' start_time='AUTO'/>"
                                                 u"<command param='x=1'>stop</command></playlist>"),
                                        nullptr, nullptr, nullptr));
  // The list itself gets points too, so the saved text must carry in and out for the whole list
  // and not just its items.
  ASSERT_HR(S_OK, playlist->FileInOutSet(0, 50));
  const std::u16string first = Saved(playlist);
  // The dashed date is written back with slashes and AUTO in lower case. The last two forms have
  // no closing quote, so 50 and 50.0 both match.
  for (const char16_t* form : {u"start_time='2024/03/01 10:00:00.250'", u"start_time='2024/03/01 11:00:00'",
                               u"start_time='10:00:00'", u"start_time='auto'", u"out='50", u"in='0"})
    EXPECT_NE(std::u16string::npos, first.find(form)) << Narrow(form);
  // A fresh list takes the saved text, so nothing left in the first list can make the second save
  // agree.
  other = Make();
  ASSERT_HR(S_OK, other->PersistLoad(nullptr, CComBSTR(first.c_str()), nullptr));
  EXPECT_EQ(Paths(playlist), Paths(other));
  // Exact equality is meant here: once written by the list, the text must be a fixed point of
  // loading and saving, down to attribute order and number format.
  EXPECT_EQ(first, Saved(other));
  std::string ignored;
  // With --noout xmllint prints no document and reports through its exit status whether the text
  // is well formed.
  EXPECT_TRUE(corvane::test::RunCommand("xmllint --noout '" + WriteFile("saved.xml", Narrow(first)) + "'", &ignored));
}

TEST_F(DocumentTest, AFileRootIsOneItemAndKindsCompareWithCase) {
  // The name alone differs between the passes: "file" gives one item, while "File" and "COMMAND"
  // load with S_OK and give none.
  for (const auto& [name, count] : std::vector<std::pair<const char16_t*, LONG>>{{u"file", 1}, {u"File", 0}, {u"COMMAND", 0}}) {
    other = Make();
    XMLNodePtr root;
    ASSERT_HR(S_OK, CoXMLNode::CreateNamed(root, name, nullptr));
    // The node gets both a path and a command word, so it has what a file or a command would need
    // and the spelling of its name alone decides the count.
    root.Peek()->AttrStringSet(u"path", u"/m/a.mp4", true);
    root.Peek()->NodeValueSetStr(u"stop");
    ASSERT_HR(S_OK, other->PersistLoad_I(root, XMLNodePtr(), -1));
    // Starting from -1 keeps an unwritten count from passing as the 0 that two of the cases
    // expect.
    LONG got = -1;
    other->PlaylistGetCount(&got, nullptr);
    EXPECT_EQ(count, got) << Narrow(name);
    // Each list is closed before the next pass puts a new one into `other`.
    other->ObjectClose();
  }
  // A null node is an error of the caller, unlike a node of an unknown kind, which loads as
  // nothing.
  EXPECT_HR(E_INVALIDARG, playlist->PersistLoad_I(XMLNodePtr(), XMLNodePtr(), -1));
}

// A document may give any time: the list's and its items' in, out and duration points and the
// break points are taken held to 1e7 s (NaN as 0), so that the list's sums are exact.
TEST_F(DocumentTest, TimesOfADocumentAreHeld) {
  // The list's in point is deliberately past its out point: each value is limited by itself, and
  // the pair is neither swapped nor refused.
  const CComBSTR document(u"<m_config in='1e300' out='-1e308'>"
                          u"<file path='/m/a.mp4' in='-1e308' out='1e308' duration='1e308'>"
                          u"<breaks><file path='/m/ad.mp4' break_pos='1e308' duration='inf'/></breaks></file>"
                          u"<file path='/m/b.mp4' in='1e308' duration='nan'/></m_config>");
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr, document, nullptr));
  struct Points {
    double in, out, duration;
  };
  // The list, its items and a break's item are all read through the same IVxFile call, which lets
  // one helper serve the three levels.
  const auto points = [](IVxFile* file) {
    Points got{};
    EXPECT_HR(S_OK, file->FileInOutGet(&got.in, &got.out, &got.duration));
    return got;
  };
  const Points list = points(playlist);
  // Each sign has its own limit: 1e300 comes back as 1e7 and -1e308 as -1e7.
  EXPECT_EQ(1e7, list.in);
  EXPECT_EQ(-1e7, list.out);
  EXPECT_DOUBLE_EQ(3e7, list.duration) << "2e7 s between the first item's points, its break of 1e7 s, an empty item";
  CComPtr<IVxItem> first, second, brk;
  ASSERT_HR(S_OK, CComQIPtr<IVxPlaylist>(playlist->GetUnknown())->PlaylistGetByIndex(0, nullptr, nullptr, &first));
  ASSERT_HR(S_OK, CComQIPtr<IVxPlaylist>(playlist->GetUnknown())->PlaylistGetByIndex(1, nullptr, nullptr, &second));
  const Points one = points(CComQIPtr<IVxFile>(first)), two = points(CComQIPtr<IVxFile>(second));
  EXPECT_EQ(-1e7, one.in);
  EXPECT_EQ(1e7, one.out);
  // The item reports the duration of its file, held to 1e7, and not the 2e7 between its points;
  // the span between the points is what counts in the list's sum.
  EXPECT_EQ(1e7, one.duration);
  EXPECT_EQ(1e7, two.in);
  // NaN has to be caught separately from the limits, since it compares false with both of them and
  // would spoil every sum it entered.
  EXPECT_EQ(0, two.duration);
  double time = 0;
  ASSERT_HR(S_OK, CComQIPtr<IVxBreaks>(first)->BreaksGetByIndex(0, &time, nullptr, &brk));
  // The break's position and the duration of its clip are held separately: 1e308 and inf both come
  // back as 1e7.
  EXPECT_EQ(1e7, time);
  EXPECT_EQ(1e7, points(CComQIPtr<IVxFile>(brk)).duration);
}

// Both documents bring a background and a clip. With add=true the clips are joined in order, but
// the background already set wins over the one that arrives later.
TEST_F(DocumentTest, AddingKeepsTheListAndTheBackground) {
  const std::u16string document = u"<playlist><background><file path='/m/bg.mp4'/></background><file path='/m/a.mp4'/></playlist>";
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr, CComBSTR(document.c_str()), nullptr));
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr,
                                        CComBSTR(u"<playlist><background><file path='/m/bg2.mp4'/></background>"
                                                 u"<file path='/m/b.mp4'/></playlist>"),
                                        CComBSTR(u"add=true")));
  EXPECT_EQ((std::vector<std::u16string>{u"/m/a.mp4", u"/m/b.mp4"}), Paths(playlist));
  CComBSTR background;
  ASSERT_HR(S_OK, playlist->PlaylistBackgroundGet(&background.m_str, nullptr));
  EXPECT_EQ(u"/m/bg.mp4", Text(background));
  // Without it the document's items replace the list.
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr, CComBSTR(u"<playlist><file path='/m/c.mp4'/></playlist>"), nullptr));
  EXPECT_EQ((std::vector<std::u16string>{u"/m/c.mp4"}), Paths(playlist));
}

// The list is filled with 40000 entries and then loaded with a document of one clip. Not one old
// entry may be left before or after the new one.
TEST_F(DocumentTest, ALongListIsReplacedWhole) {
  CCoVxItem* made = nullptr;
  ASSERT_HR(S_OK, CCoVxItem::CreateInstance(&made));
  CComPtr<CCoVxItem> command;
  // Attach takes the pointer over without adding a reference, so the smart pointer's own release
  // balances the one that came from CreateInstance.
  command.Attach(made);
  command->SetOwner_I(nullptr, playlist->GetUnknown());
  ASSERT_HR(S_OK, command->ItemCommandSet(CComBSTR(u"stop"), nullptr, nullptr));
  // The entries go straight into the item container and all refer to the same command, which makes
  // a long list without the cost of 40000 separate adds.
  for (int i = 0; i < 40000; ++i) playlist->List_I().Items().push_back(CVxItemRef(command.p));
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr, CComBSTR(u"<playlist><file path='/m/a.mp4'/></playlist>"), nullptr));
  EXPECT_EQ((std::vector<std::u16string>{u"/m/a.mp4"}), Paths(playlist));
}

TEST_F(DocumentTest, FormatsOfTheDocumentAndAnEmptyList) {
  // The document has a format and no items, so the load must apply the audio element even though
  // there is nothing to put into the list.
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr, CComBSTR(u"<playlist><audio channels='4' rate='44100' bits='24'/></playlist>"),
                                        nullptr));
  VX_AUD_PROPS audio{};
  playlist->FormatAudioGet(eVxFT_Convert, &audio, nullptr, nullptr);
  // Comparing the three numbers as one vector makes a failure print channels, rate and bits
  // together.
  EXPECT_EQ((std::vector<LONG>{4, 44100, 24}), (std::vector<LONG>{audio.nChannels, audio.nSamplesPerSec, audio.nBitsPerSample}));
  // An empty list: the list step says so, the document is saved all the same.
  XMLNodePtr root;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(root, u"m_config", nullptr));
  other = Make();
  // S_FALSE is still a success code, so a caller that tests with FAILED or SUCCEEDED goes on and
  // keeps the rest of the document.
  EXPECT_HR(S_FALSE, other->PersistSave_I(root, XMLNodePtr()));
  EXPECT_NE(std::u16string::npos, Saved(other).find(u"<audio"));
}

// One text is written in five byte forms: UTF-16 little endian without and with a byte order mark,
// big endian with a mark, and UTF-8 without and with a mark. Each must give the same two paths.
TEST_F(DocumentTest, AUtf8DocumentLoadsAsItsUtf16Form) {
  // The accented letter makes a wrong guess visible: U+00E9 is the bytes E9 00 in little endian,
  // 00 E9 in big endian and C3 A9 in UTF-8.
  const std::u16string text = u"<playlist><file path='/m/\u00e9t\u00e9.mp4'/><file path='/m/b.mp4'/></playlist>";
  const std::string utf8 = Narrow(text);
  std::string utf16le;
  for (char16_t c : text) {
    // The low byte goes first whatever the byte order of the machine, because the bytes are taken
    // by mask and shift and not by copying memory.
    utf16le.push_back(static_cast<char>(c & 0xFF));
    utf16le.push_back(static_cast<char>(c >> 8));
  }
  std::string utf16be;
  for (char16_t c : text) {
    utf16be.push_back(static_cast<char>(c >> 8));
    utf16be.push_back(static_cast<char>(c & 0xFF));
  }
  const std::vector<std::string> forms = {utf16le, "\xFF\xFE" + utf16le, "\xFE\xFF" + utf16be, utf8, "\xEF\xBB\xBF" + utf8};
  for (size_t i = 0; i < forms.size(); ++i) {
    const std::string file = WriteFile("list" + std::to_string(i) + ".xml", forms[i]);
    other = Make();
    LONG at = -1;
    // The list is given the path of the file and not its text. It has to recognise a document and
    // add the two items in it, not one item for the .xml file itself.
    ASSERT_HR(S_OK, other->PlaylistAdd(nullptr, CComBSTR(corvane::win::ToUtf16(file).c_str()), nullptr, &at, nullptr)) << i;
    EXPECT_EQ((std::vector<std::u16string>{u"/m/\u00e9t\u00e9.mp4", u"/m/b.mp4"}), Paths(other)) << i;
    other->ObjectClose();
  }
}

// ---- the playout-list import ----

// The elements the import makes of the entries of one "files" list, as XML text.
std::u16string Imported(const std::u16string& files) {
  // The entries are wrapped as the one "files" list of a playout document, so a case needs to
  // spell out just the entries it is about.
  const XMLNodePtr root = Parse(u"<kxplayout><files>" + files + u"</files></kxplayout>");
  XMLNodePtr target;
  EXPECT_HR(S_OK, CoXMLNode::CreateNamed(target, u"m-props", nullptr));
  const XMLNodePtr result = CCoVxPlaylist::PlayoutListImport_I(root, target);
  // Getting the target back is the sign that the root was taken as a playout list; a root that is
  // not converted comes back itself.
  EXPECT_EQ(result.Peek(), target.Peek());
  std::u16string out;
  // The children are joined without the m-props element around them, so an entry that makes
  // nothing gives an empty string.
  for (int i = 0; i < target.Peek()->ChildCount(); ++i) {
    XMLNodePtr child;
    target.Peek()->ChildAt(i, child);
    out += Xml(child);
  }
  return out;
}

// A nested list lets go of its items' files when its holder closes it, removed or not, so that
// it goes with its last holder; a caller that holds a removed item adds it elsewhere whole.
TEST_F(DocumentTest, ANestedPlaylistGoesWithItsLastHolder) {
  // In all four ways the outer list is closed at the end; they differ in whether the item has left
  // it before that, and whether it was then given to another list.
  enum class Way { Closed, RemovedByIndex, RemovedByItem, AddedElsewhere };
  for (const Way way : {Way::Closed, Way::RemovedByIndex, Way::RemovedByItem, Way::AddedElsewhere}) {
    SCOPED_TRACE(static_cast<int>(way));
    other = Make();
    ASSERT_HR(S_OK, other->PersistLoad(nullptr, CComBSTR(u"<m_config><playlist><file path='/m/c.mp4'/></playlist></m_config>"),
                                       nullptr));
    ASSERT_EQ(1, list_test::ItemCount(other->GetUnknown()));
    CComPtr<IUnknown> nested, file;
    CComPtr<IVxItem> item, child;
    ASSERT_HR(S_OK, CComQIPtr<IVxPlaylist>(other->GetUnknown())->PlaylistGetByIndex(0, nullptr, nullptr, &item));
    // The cast relies on the list's items being CCoVxItem objects. Assigning to the smart pointer
    // takes a reference of the test's own, which is given back and counted at the end.
    nested = static_cast<CCoVxItem*>(item.p)->Inner();
    ASSERT_TRUE(nested);
    ASSERT_HR(S_OK, CComQIPtr<IVxPlaylist>(nested)->PlaylistGetByIndex(0, nullptr, nullptr, &child));
    file = static_cast<CCoVxItem*>(child.p)->Inner();
    ASSERT_TRUE(file);
    if (way == Way::RemovedByIndex) {
      EXPECT_HR(S_OK, other->PlaylistRemoveByIndex(0, -1));
    } else if (way != Way::Closed) {
      EXPECT_HR(S_OK, other->PlaylistRemove(item));
    }
    if (way == Way::AddedElsewhere) {
      CComPtr<CCoVxPlaylist> third = Make();
      CComPtr<IVxItem> added;
      ASSERT_HR(S_OK, third->PlaylistAdd(item, nullptr, nullptr, nullptr, &added));
      // Equal pointers show that the second list plays the very same nested object and not a copy
      // loaded anew.
      EXPECT_EQ(nested, CComPtr<IUnknown>(static_cast<CCoVxItem*>(added.p)->Inner()));
      EXPECT_EQ(std::vector<std::u16string>{u"/m/c.mp4"}, Paths(static_cast<CCoVxPlaylist*>(CComQIPtr<IVxPlaylist>(nested).p)))
          << "the removed list keeps its elements";
      // This reference has to go before the counts are read, or it could keep the item or its
      // nested list alive and fail the checks for a reason of the test's own making.
      added.Release();
      third->ObjectClose();
    }
    // Closing comes before the last release: the list gives up its items while it is still alive,
    // and then the object itself can go.
    other->ObjectClose();
    other.Release();
    // Only the test holds the nested list and its item's file now.
    EXPECT_EQ(0u, item.Detach()->Release()) << "the outer list's item outlived it";
    // Detach keeps the smart pointer from releasing a second time, and Release answers the count
    // that is left. The order runs from holder to held: the item keeps the nested list, so the
    // item must be gone before this count can reach 0.
    EXPECT_EQ(0u, nested.Detach()->Release()) << "the nested list outlived its outer list";
    EXPECT_EQ(0u, child.Detach()->Release()) << "the nested list's item outlived it";
    EXPECT_EQ(0u, file.Detach()->Release()) << "the nested list's file outlived it";
  }
}

// A scheduled nested playlist (its in and out points position it, opening its item) goes with the
// list that scheduled it.
TEST_F(DocumentTest, AScheduledNestedPlaylistGoesWithItsList) {
  other = Make();
  ASSERT_HR(S_OK, other->PersistLoad(nullptr,
                                     CComBSTR(u"<m_config><schedule><playlist in='0' out='40' start_time='10:00:00'>"
                                              u"<file path='/m/c.mp4'/></playlist></schedule></m_config>"),
                                     nullptr));
  CComPtr<IVxItem> task;
  // Scheduled entries are kept apart from the list's items, so the task is fetched through the
  // scheduler.
  ASSERT_HR(S_OK, other->SchedulerGetByIndex(0, nullptr, nullptr, &task));
  CComPtr<IUnknown> nested;
  nested = static_cast<CCoVxItem*>(task.p)->Inner();
  ASSERT_TRUE(nested);
  ASSERT_EQ(1, list_test::ItemCount(nested));
  other->ObjectClose();
  other.Release();
  // The task goes first because it holds the nested list; the other way round the second count
  // could not be 0.
  EXPECT_EQ(0u, task.Detach()->Release()) << "the task outlived its list";
  EXPECT_EQ(0u, nested.Detach()->Release()) << "the scheduled list outlived the list that scheduled it";
}

// A playlist loaded as a break of a file or live item starts as soon as it holds an item; it goes
// with the list that held its owner, closed with it or removed from it. A removed live item is
// only stopped, and its break list used to stay open, the break's list and its file holding each
// other for ever.
TEST_F(DocumentTest, APlaylistBreakGoesWithTheListOfItsOwner) {
  // The opening and closing tags of the owner, put around the same breaks element, so that file
  // and live owners go through identical steps.
  struct Owner {
    const char16_t* open;
    const char16_t* close;
  };
  for (const Owner owner : {Owner{u"<file path='/m/a.mp4'>", u"</file>"}, Owner{u"<live device='cam'>", u"</live>"}}) {
    for (const bool removed : {false, true}) {
      SCOPED_TRACE(Narrow(owner.open) + (removed ? " removed" : " closed"));
      other = Make();
      const std::u16string document = std::u16string(u"<m_config>") + owner.open +
                                      u"<breaks><playlist break_pos='1'><file path='/m/c.mp4'/></playlist></breaks>" +
                                      owner.close + u"</m_config>";
      ASSERT_HR(S_OK, other->PersistLoad(nullptr, CComBSTR(document.c_str()), nullptr));
      CComPtr<IVxItem> item, brk, child;
      ASSERT_HR(S_OK, CComQIPtr<IVxPlaylist>(other->GetUnknown())->PlaylistGetByIndex(0, nullptr, nullptr, &item));
      ASSERT_HR(S_OK, CComQIPtr<IVxBreaks>(item)->BreaksGetByIndex(0, nullptr, nullptr, &brk));
      CComPtr<IUnknown> nested, file;
      nested = static_cast<CCoVxItem*>(brk.p)->Inner();
      ASSERT_EQ(1, list_test::ItemCount(nested));
      ASSERT_HR(S_OK, CComQIPtr<IVxPlaylist>(nested)->PlaylistGetByIndex(0, nullptr, nullptr, &child));
      file = static_cast<CCoVxItem*>(child.p)->Inner();
      ASSERT_TRUE(file);
      // Without the removal the owner is still in the list when it closes; with it, the close no
      // longer reaches the owner, and the removal must have freed the break already.
      if (removed) {
        EXPECT_HR(S_OK, other->PlaylistRemoveByIndex(0, -1));
      }
      other->ObjectClose();
      other.Release();
      // Five objects hold each other in a chain: owner, break, nested list, its item, its file.
      // Releasing from the outside in lets each count reach 0, and the first message that fails
      // names the link that was kept.
      EXPECT_EQ(0u, item.Detach()->Release()) << "the owner outlived its list";
      EXPECT_EQ(0u, brk.Detach()->Release()) << "the break outlived its owner";
      EXPECT_EQ(0u, nested.Detach()->Release()) << "the break's list outlived its owner";
      EXPECT_EQ(0u, child.Detach()->Release()) << "the break's list's item outlived it";
      EXPECT_EQ(0u, file.Detach()->Release()) << "the break's list's file outlived it";
    }
  }
}

// A sublist that plays itself, at once or through another sublist, would convert without end: the
// document is refused and the list keeps what it had. A sublist played twice side by side is no cycle.
TEST_F(DocumentTest, ASublistThatPlaysItselfIsRefused) {
  // The main list starts each case by playing sublist a. The first case is a to a, the second a to
  // b to a, and the third plays b twice from a, which ends because b has no breaks.
  struct Case {
    const char16_t* sublists;
    bool refused;
  } cases[] = {
      {u"<sub>a</sub><file>/m/x.mp4<breaks><break sublist='a'/></breaks></file><item>END-LIST</item>", true},
      {u"<sub>a</sub><file>/m/x.mp4<breaks><break sublist='b'/></breaks></file><item>END-LIST</item>"
       u"<sub>b</sub><file>/m/y.mp4<breaks><break sublist='a'/></breaks></file><item>END-LIST</item>",
       true},
      {u"<sub>a</sub><file>/m/x.mp4<breaks><break sublist='b'/><break sublist='b'/></breaks></file><item>END-LIST</item>"
       u"<sub>b</sub><file>/m/y.mp4</file><item>END-LIST</item>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.sublists));
    other = Make();
    // The list holds a clip beforehand, so a refused load can be told from one that cleared the
    // list and then failed.
    ASSERT_HR(S_OK, other->PersistLoad(nullptr, CComBSTR(u"<playlist><file path='/m/kept.mp4'/></playlist>"), nullptr));
    const std::u16string list = std::u16string(u"<kxplayout><files><file>/m/main.mp4<breaks><break time='1' sublist='a'/>"
                                               u"</breaks></file><item>END-LIST</item>") +
                                c.sublists + u"</files></kxplayout>";
    const HRESULT hr = other->PersistLoad(nullptr, CComBSTR(list.c_str()), nullptr);
    if (c.refused) {
      // Any failure code will do; what counts is that the load does not succeed and that the
      // earlier clip is still there.
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(std::vector<std::u16string>{u"/m/kept.mp4"}, Paths(other));
    } else {
      EXPECT_HR(S_OK, hr);
      // A loaded list shows just its main clip, since what the sublists play hangs on that clip as
      // breaks.
      EXPECT_EQ(std::vector<std::u16string>{u"/m/main.mp4"}, Paths(other));
    }
    other->ObjectClose();
  }
}

// Closing a list closes each of its items once, however deep its lists nest: every level used to
// close its current item and then its whole list again, doubling the work with each level.
TEST_F(DocumentTest, DeeplyNestedListsCloseEachItemOnce) {
  // If every level closed the next one twice, the innermost of 24 lists would be closed 2^23 =
  // 8388608 times, so doubled work fails both the count and the time limit.
  constexpr int kDepth = 24;
  std::vector<CComPtr<CCoVxPlaylist>> levels;
  std::vector<CComPtr<item_test::FakeInner>> clips;
  for (int i = 0; i < kDepth; ++i) levels.push_back(Make());
  // Each level plays the next one first (its current item) and then a recording clip.
  for (int i = 0; i < kDepth; ++i) {
    CCoVxPlaylist* level = levels[static_cast<size_t>(i)];
    // The lambda returns nothing, as ASSERT requires. A failed ASSERT leaves the lambda but not
    // the test, so the loop goes on.
    auto add = [&](IUnknown* inner) {
      CCoVxItem* made = nullptr;
      ASSERT_HR(S_OK, level->CreateVxItem(inner, nullptr, nullptr, false, &made));
      CComPtr<CCoVxItem> item;
      item.Attach(made);
      LONG at = -1;
      ASSERT_HR(S_OK, level->PlaylistAdd_I(item, &at));
    };
    // The last level has no next list, so its clip is its first and only item.
    if (i + 1 < kDepth) add(levels[static_cast<size_t>(i) + 1]->GetUnknown());
    CComPtr<item_test::FakeInner> clip = item_test::FakeInner::Make();
    clip->objectI = true;
    clip->setInterfaceResult = S_OK;
    clip->startResult = S_OK;
    clip->state = eVxS_Stopped;
    clips.push_back(clip);
    add(item_test::Face(clip));
  }
  const auto start = std::chrono::steady_clock::now();
  // Just the outermost list is closed; the close has to travel down through the nested items to
  // reach the clips.
  levels.front()->ObjectClose();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // A clip may be closed through either of its two close calls, so their sum must be 1: 0 means a
  // level was not reached and 2 that it was closed twice.
  for (size_t i = 0; i < clips.size(); ++i) EXPECT_EQ(1, clips[i]->closes + clips[i]->objectCloses) << "level " << i << ": " << clips[i]->closes << "+" << clips[i]->objectCloses;
  // The lists are closed one by one after the counts have been read, so these extra closes do not
  // disturb them.
  for (CCoVxPlaylist* level : levels) level->ObjectClose();
}

// The keyword has to be followed by a blank: "PAUSE " makes a command without attributes, while a
// bare "STOP" makes nothing. Extra blanks are skipped, a plain argument becomes param, and
// name=value pairs become attributes of their own. The CUE words turn into pause and pause-out.
TEST(PlayoutImport, ItemKeywordsBecomeCommands) {
  struct Case {
    const char16_t* entry;
    const char16_t* made;
  } cases[] = {
      {u"PAUSE 10", u"<command param='10'>pause</command>"},
      {u"PAUSE  10", u"<command param='10'>pause</command>"},
      {u"CUE-IN 2", u"<command param='2'>pause</command>"},
      {u"CG layer=1 text='a b'", u"<command layer='1' text='a b'>CG</command>"},
      {u"loop 3", u"<command param='3'>loop</command>"},
      {u"CUE-OUT 5", u"<command param='5'>pause-out</command>"},
      {u"PAUSE-LAST 1", u"<command param='1'>pause-out</command>"},
      {u"PAUSE ", u"<command>pause</command>"},  // no argument: no attributes
      {u"BOGUS 1", u""},
      {u"END-LIST x", u""},
      {u"STOP", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.made, Imported(std::u16string(u"<item>") + c.entry + u"</item>")) << Narrow(c.entry);
  // The command word keeps its capitals here, unlike PAUSE, which is rewritten. LOOP 1 stands
  // after END-LIST and leaves no trace.
  EXPECT_EQ(u"<command param='1'>STOP</command>",
            Imported(u"<item>STOP 1</item><item>END-LIST</item><item>LOOP 1</item>"))
      << "END-LIST ends the list";
}

// The file has one graphics cue and two breaks. The break at 30 names the list "ads", which is
// found under the marker "ADS", so sublist names compare without case.
TEST(PlayoutImport, CuePointsAndSublists) {
  const std::u16string out = Imported(
      u"<file id='1'>/m/a.mp4<video w='1'/><user-props t='x'/>"
      u"<breaks><cg time='12.5' layer='2'/><break time='30' sublist='ads' kind='ad'/><break sublist='none'/></breaks></file>"
      u"<item>END-LIST</item>"
      u"<marker>ADS</marker><file>/m/ad1.mp4</file><item>STOP 1</item><item>END-LIST</item>"
      u"<marker>ads</marker><file>/m/other.mp4</file>");
  EXPECT_NE(std::u16string::npos, out.find(u"<video w='1'/>"));
  EXPECT_NE(std::u16string::npos, out.find(u"<mitem_props>")) << "the user properties as the item's CG data";
  EXPECT_NE(std::u16string::npos, out.find(u"<cg t='x'/>"));
  // A cg cue turns into a command of that name; its time 12.5 becomes break_pos and its other
  // attributes are kept.
  EXPECT_NE(std::u16string::npos, out.find(u"<command layer='2' break_pos='12.5'>cg</command>")) << Narrow(out);
  EXPECT_EQ(std::u16string::npos, out.find(u"time=")) << "no element keeps the time";
  // The break is replaced by the entries of its sublist, and each takes over the break's other
  // attributes. The time 30 is written as 30.0.
  EXPECT_NE(std::u16string::npos, out.find(u"<file path='/m/ad1.mp4' sublist='ads' kind='ad' break_pos='30.0'>/m/ad1.mp4</file>"))
      << Narrow(out);
  // The second entry of the sublist gets the same position as the first, so both stand at 30.0 in
  // the order of the sublist.
  EXPECT_NE(std::u16string::npos, out.find(u"<command param='1' sublist='ads' kind='ad' break_pos='30.0'>STOP</command>"))
      << Narrow(out);
  EXPECT_EQ(std::u16string::npos, out.find(u"other.mp4")) << "the first marker wins; the main list ends first";
}

TEST(PlayoutImport, OnlyAPlayoutListWithFilesIsConverted) {
  XMLNodePtr target;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(target, u"m-props", nullptr));
  // The root is all capitals and is still converted, unlike the item kinds of a playlist document,
  // which compare with case.
  const XMLNodePtr capitals = Parse(u"<KXPLAYOUT><files><file>/m/a.mp4</file></files></KXPLAYOUT>");
  EXPECT_EQ(target.Peek(), CCoVxPlaylist::PlayoutListImport_I(capitals, target).Peek());
  // Either half alone is not enough: a kxplayout root without files and a files element under
  // another root both come back untouched.
  for (const char16_t* text : {u"<kxplayout><other/></kxplayout>", u"<playlist><files/></playlist>"}) {
    const XMLNodePtr root = Parse(text);
    EXPECT_EQ(root.Peek(), CCoVxPlaylist::PlayoutListImport_I(root, target).Peek()) << Narrow(text);
  }
}

TEST_F(DocumentTest, APlayoutListLoadsAsItsGoldenDocument) {
  const std::u16string list =
      u"<kxplayout version='2'><files>"
      u"<file in='1' out='9'>/m/a.mp4<audio tracks='2'/><breaks><cg time='2' template='t1'/>"
      u"<break time='5' sublist='promo'/></breaks></file>"
      u"<item>PAUSE 3</item><file>/m/b.mp4</file><item>END-LIST</item>"
      u"<sub>promo</sub><file>/m/p.mp4</file><item>END-LIST</item>"
      u"</files></kxplayout>";
  // Written by hand, with the promo clip standing inside the breaks of a.mp4 where the break was.
  // Each file keeps its text beside the new path attribute.
  const std::string golden =
      "<m-props>"
      "<file in='1' out='9' path='/m/a.mp4'>/m/a.mp4<audio tracks='2'/><breaks>"
      "<command template='t1' break_pos='2.0'>cg</command>"
      "<file path='/m/p.mp4' sublist='promo' break_pos='5.0'>/m/p.mp4</file></breaks></file>"
      "<command param='3'>pause</command><file path='/m/b.mp4'>/m/b.mp4</file></m-props>";
  XMLNodePtr target;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(target, u"m-props", nullptr));
  // The converter is first checked by itself, so a difference in the golden text points to the
  // import and not to the loading of items.
  const XMLNodePtr converted = CCoVxPlaylist::PlayoutListImport_I(Parse(list), target);
  EXPECT_EQ(Canonical(golden, "golden.xml"), Canonical(Narrow(Xml(converted)), "converted.xml"));
  // Loaded, it gives the list's items.
  ASSERT_HR(S_OK, playlist->PersistLoad(nullptr, CComBSTR(list.c_str()), nullptr));
  // Three items come from the main list. The promo clip is missing here on purpose, because it is
  // a break of the first item and not an item of the list.
  EXPECT_EQ((std::vector<std::u16string>{u"/m/a.mp4", u"cmd", u"/m/b.mp4"}), Paths(playlist));
}

}  // namespace
