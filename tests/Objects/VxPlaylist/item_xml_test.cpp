// The item as an XML element: the element of each kind of item, its settings, start time and
// breaks, the short form, paths written relative to the document or to copies next to it, and
// the item's own persistence interface (text, files with header or in UTF-16, streams).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CoVxFile.h"
#include "CoVxItem.h"
#include "Helpers/VxTimecode.h"
#include "ItemFakes.h"
#include "com/refcounted.h"
#include "com/stream.h"
#include "support/Support.h"

namespace {

using item_test::FakeContainer;
namespace fs = std::filesystem;

// Each byte becomes one UTF-16 unit and no UTF-8 is decoded, so this fits ASCII text such as the
// file names used here.
std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// Null gives an empty string. Each unit is cut to one byte, which again fits ASCII text and is
// enough for trace messages.
std::string U8(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}

// Defines an interface method that the tests don't need. The variable arguments let one macro
// cover methods with and without parameters.
#define XML_FAKE_NOTIMPL(name, ...) \
  STDMETHOD(name)(__VA_ARGS__) override { return E_NOTIMPL; }

// An inner object that describes itself with the text `xml` and records what it is loaded from;
// with `device` it is a live source.
class PersistFake : public CRefCounted<PersistFake, IVxObject, IVxPersist, IVxDevice> {
 public:
  std::u16string xml = u"<m_config/>";
  bool device = false;
  std::vector<std::u16string> loads, loadParams;

  // Hides IVxDevice unless `device` is set, so one class can stand for a plain media object or for
  // a live source. The item writes a file or a live element accordingly.
  HRESULT QueryRefuse(REFIID riid) override { return riid == IID_IVxDevice && !device ? E_NOINTERFACE : S_OK; }
  STDMETHOD(PersistSaveToFile)(BSTR, BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(PersistSaveToString)(BSTR, BSTR* out, BSTR) override {
    *out = SysAllocString(xml.c_str());
    return S_OK;
  }
  // A null text is recorded as empty, but a null parameter as "(none)", so a test can tell a load
  // without parameters from one with an empty parameter string.
  STDMETHOD(PersistLoad)(BSTR, BSTR text, BSTR param) override {
    loads.push_back(text ? text : u"");
    loadParams.push_back(param ? param : u"(none)");
    return S_OK;
  }
  XML_FAKE_NOTIMPL(ObjectNameSet, BSTR)
  XML_FAKE_NOTIMPL(ObjectNameGet, BSTR*)
  XML_FAKE_NOTIMPL(ObjectStart, IUnknown*)
  XML_FAKE_NOTIMPL(ObjectClose)
  XML_FAKE_NOTIMPL(ObjectStateGet, eVxState*)
  XML_FAKE_NOTIMPL(ObjectCallbackSet, IVxCallback*, LONGLONG)
  XML_FAKE_NOTIMPL(ObjectCallbackSetFunc, LONGLONG, LONGLONG, LONGLONG)
  XML_FAKE_NOTIMPL(ObjectCommandExecute, BSTR, BSTR, IUnknown*, BSTR*)
  XML_FAKE_NOTIMPL(ObjectVirtualSourceCreate, LONG, BSTR, BSTR)
  XML_FAKE_NOTIMPL(ObjectFrameGet, IVxFrame**, BSTR)
  XML_FAKE_NOTIMPL(ObjectGetInternal, BSTR, IUnknown**)
  XML_FAKE_NOTIMPL(DeviceGetCount, LONG, BSTR, LONG*)
  XML_FAKE_NOTIMPL(DeviceGetByIndex, LONG, BSTR, LONG, BSTR*, BSTR*)
  XML_FAKE_NOTIMPL(DeviceSet, BSTR, BSTR, BSTR)
  XML_FAKE_NOTIMPL(DeviceGet, BSTR, BSTR*, BSTR*, LONG*)
  XML_FAKE_NOTIMPL(DeviceShowProps, BSTR, BSTR, LONGLONG)
};
#undef XML_FAKE_NOTIMPL

// The text of attribute `name` in the first element of `xml`'s text that carries it; "<none>".
std::u16string AttrIn(const std::u16string& xml, const std::u16string& name) {
  // The leading blank keeps "path" from matching the tail of a longer attribute name. The 3 added
  // below covers the blank, the equals sign and the opening quote: for " path='a'" the match is at
  // 0 and the value starts at 0 + 4 + 3 = 7. Only single-quoted attributes are found.
  const size_t at = xml.find(u" " + name + u"='");
  if (at == std::u16string::npos) return u"<none>";
  const size_t from = at + name.size() + 3;
  return xml.substr(from, xml.find(u'\'', from) - from);
}

// The item has neither an inner object nor an owner, so the command is all it carries. The
// parameter may be plain text or "key=value" settings, and the item saves the two differently.
CComPtr<CCoVxItem> CommandItem(const char16_t* command, const char16_t* param) {
  CComPtr<CCoVxItem> item = item_test::ItemOn(nullptr, nullptr);
  EXPECT_HR(S_OK, item->ItemCommandSet(CComBSTR(command), CComBSTR(param), nullptr));
  return item;
}

XMLNodePtr Node(const char16_t* name, const char16_t* attributes = nullptr) {
  XMLNodePtr node;
  EXPECT_HR(S_OK, CoXMLNode::CreateNamed(node, name, nullptr));
  if (attributes) static_cast<IVxNode*>(node.Peek())->AttributesMultipleSet(CComBSTR(attributes), eVxUT_ClearDest);
  return node;
}

// The element `xml` as a node.
XMLNodePtr Parsed(const char16_t* xml) {
  XMLNodePtr node = Node(u"zr-root");
  using XMLNodeBase = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
  // A parse error is reported as a failed expectation, yet the node is still returned, so the
  // calling test runs on with whatever was parsed.
  EXPECT_HR(S_OK, static_cast<XMLNodeBase*>(node.Peek())->ParseElement(xml, nullptr, false));
  return node;
}

CComBSTR XmlOf(const XMLNodePtr& node) {
  CComBSTR xml;
  static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(node.Peek())->NodeSaveXML(&xml);
  return xml;
}

// The clips are encoded once and shared by all tests of the suite. A test that needs another file
// creates it under a new name instead of changing a shared clip, because later tests rely on the
// length and content of those clips.
class ItemXmlTest : public corvane::test::PrivateEnvTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(corvane::test::MakeTempDir("itemxml"));
    fs::create_directories(*dir_ / "media");
    fs::create_directories(*dir_ / "lists");
    // Two clips share the file name a.mp4 in different folders, which the export test needs to
    // provoke a name collision. Each clip has 4 s at 25 frames per second, so 100 frames.
    for (const char* name : {"media/a.mp4", "media/b.mp4", "other/a.mp4"}) {
      // Creates the folder "other" too, which is not among those made above; ffmpeg does not
      // create missing folders itself.
      fs::create_directories((*dir_ / name).parent_path());
      ASSERT_TRUE(corvane::test::RunCommand(
          "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 4 -pix_fmt yuv420p "
          "-c:v libx264 -g 25 '" +
          (*dir_ / name).string() + "'"));
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Path(const char* name) { return (*dir_ / name).string(); }

  // An item around a file object opened on `clip` (a path below the test folder), owned by an
  // output of 25 frames per second.
  CComPtr<CCoVxItem> FileItem(const char* clip) {
    CComPtr<IVxObject> file;
    EXPECT_HR(S_OK, CCoVxFile::CreateInternal_I(&file, 0));
    CComPtr<CCoVxItem> item = item_test::ItemOn(file, owner_);
    // The name is set through the file object's own interface, so the item is wrapped around the
    // file before any clip is opened on it.
    EXPECT_HR(S_OK, CComQIPtr<IVxFile>(file)->FileNameSet(CComBSTR(U16(Path(clip)).c_str()), nullptr));
    return item;
  }
  // Goes through the item's public persistence interface, as a client would. A null `param`
  // becomes a null BSTR, which asks for a save without options.
  static CComBSTR Save(IUnknown* item, const char16_t* param = nullptr) {
    CComBSTR xml;
    EXPECT_HR(S_OK, CComQIPtr<IVxPersist>(item)->PersistSaveToString(nullptr, &xml, CComBSTR(param)));
    return xml;
  }

  // The frame rate equals that of the generated clips, so one frame of the owner is one frame of
  // the media.
  CComPtr<FakeContainer> owner_ = FakeContainer::Make(25.0);
  static fs::path* dir_;
};
fs::path* ItemXmlTest::dir_ = nullptr;

// Text is compared instead of single fields, so an attribute that is lost, added or moved during
// the load shows up as a difference between the two saves.
TEST_F(ItemXmlTest, AnItemWithBreaksSavesLoadsAndSavesToTheSameText) {
  CComPtr<CCoVxItem> item = FileItem("media/a.mp4");
  // The range lies inside the 4 s clip and leaves 2 s to play, so the break positions used below
  // fall within it.
  ASSERT_HR(S_OK, item->FileInOutSet(1, 3));
  ASSERT_HR(S_OK, item->PropsSet(CComBSTR(u"my_key"), CComBSTR(u"v")));
  // The last field holds milliseconds: 10 is written as ".010" in the start time checked below.
  VX_DATETIME at{2024, 5, 6, 7, 8, 9, 10};
  ASSERT_HR(S_OK, item->ItemStartTimeSet(&at, eVxST_Specified));
  ASSERT_HR(S_OK, item->BreaksCommandAdd(0.5, CComBSTR(u"cg"), CComBSTR(u"play"), nullptr, nullptr));
  CComPtr<IVxItem> clip;
  // A negative position counts back from the end of the range. It is saved with its sign, as
  // "-1.0", and not as the place it works out to.
  ASSERT_HR(S_OK, item->BreaksAdd(-1, nullptr, CComBSTR(U16(Path("media/b.mp4")).c_str()), nullptr, &clip));
  // A second break on the same inner object.
  ASSERT_HR(S_OK, item->BreaksAdd(1, clip, nullptr, nullptr, nullptr));

  const CComBSTR first = Save(item->GetUnknown());
  const std::u16string text = first.m_str;
  EXPECT_EQ(u"2024/05/06 07:08:09.010", AttrIn(text, u"start_time"));
  EXPECT_NE(std::u16string::npos, text.find(u"break_pos='0.5'"));
  EXPECT_NE(std::u16string::npos, text.find(u"break_pos='-1.0'"));
  EXPECT_NE(std::u16string::npos, text.find(u"<mitem_props")) << "the item's own settings";
  EXPECT_EQ(std::u16string::npos, text.find(u"<video/>")) << "no empty picture for a file not opened yet";
  // Both breaks on b.mp4 carry one number, which is not the owner's.
  const size_t b1 = text.find(u"media/b.mp4"), b2 = text.find(u"media/b.mp4", b1 + 1);
  ASSERT_NE(std::u16string::npos, b2);
  // Each substring starts inside the element, at its path value, so the search finds the ref_id
  // written after the path. The comparison therefore depends on that attribute order: with ref_id
  // in front, the first search would return the second element's number.
  EXPECT_EQ(AttrIn(text.substr(b1), u"ref_id"), AttrIn(text.substr(b2), u"ref_id"));
  // The owner's element comes first in the text, so a search from the beginning returns the
  // owner's number.
  EXPECT_NE(AttrIn(text, u"ref_id"), AttrIn(text.substr(b1), u"ref_id"));

  // The target starts out on another clip. Had the load kept the old file, the second save would
  // name b.mp4 for the item and differ from the first.
  CComPtr<CCoVxItem> loaded = FileItem("media/b.mp4");
  ASSERT_HR(S_OK, CComQIPtr<IVxPersist>(loaded->GetUnknown())->PersistLoad(nullptr, first, nullptr));
  LONG count = 0;
  loaded->BreaksGetCount(&count, nullptr);
  EXPECT_EQ(3, count);
  CComPtr<IVxItem> shared1, shared2;
  // Index 0 is the command at 0.5 s; the two clip breaks follow it. They are separate items, so
  // their inner objects have to be fetched and compared.
  loaded->BreaksGetByIndex(1, nullptr, nullptr, &shared1);
  loaded->BreaksGetByIndex(2, nullptr, nullptr, &shared2);
  CComPtr<IUnknown> inner1, inner2;
  shared1->ItemInnerGet(&inner1);
  shared2->ItemInnerGet(&inner2);
  EXPECT_TRUE(inner1 == inner2) << "one inner object for equal numbers";
  const CComBSTR second = Save(loaded->GetUnknown());
  // The reloaded item holds the same: its own attributes in their places, and the loaded breaks'
  // pictures although they were not opened again.
  EXPECT_EQ(std::u16string(first.m_str), std::u16string(second.m_str));
  // A second generation catches a loss that shows up only when text written by a loaded item is
  // itself loaded.
  CComPtr<CCoVxItem> again = FileItem("media/b.mp4");
  ASSERT_HR(S_OK, CComQIPtr<IVxPersist>(again->GetUnknown())->PersistLoad(nullptr, second, nullptr));
  const CComBSTR third = Save(again->GetUnknown());
  EXPECT_EQ(std::u16string(second.m_str), std::u16string(third.m_str));

  const fs::path saved = *dir_ / "lists" / "roundtrip.xml";
  ASSERT_HR(S_OK, CComQIPtr<IVxPersist>(again->GetUnknown())
                      ->PersistSaveToFile(nullptr, CComBSTR(U16(saved.string()).c_str()), CComBSTR(u"xml_header=true")));
  // An outside parser checks that the file is well formed; reading it back with the item's own
  // parser would not reveal an error that writer and reader share.
  EXPECT_TRUE(corvane::test::RunCommand("xmllint --noout '" + saved.string() + "'"));
}

TEST_F(ItemXmlTest, StartTimesAreWrittenAndReadAsDatesOrTimesOfDay) {
  struct Case {
    // A date of zeros means a time of day, and the date part is then left out of the text.
    // Milliseconds are written only when they are not zero.
    VX_DATETIME time;
    eVxStartType type;
    const char16_t* text;
  } cases[] = {
      {{2024, 5, 6, 7, 8, 9, 10}, eVxST_Specified, u"2024/05/06 07:08:09.010"},
      {{2024, 5, 6, 7, 8, 9, 0}, eVxST_Specified, u"2024/05/06 07:08:09"},
      {{0, 0, 0, 7, 8, 9, 0}, eVxST_Specified, u"07:08:09"},
      {{}, eVxST_Auto, u"auto"},
      {{}, eVxST_Off, u"<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    CComPtr<CCoVxItem> item = CommandItem(u"cmd", u"play");
    VX_DATETIME time = c.time;
    ASSERT_HR(S_OK, item->ItemStartTimeSet(&time, c.type));
    const CComBSTR xml = Save(item->GetUnknown());
    EXPECT_EQ(std::u16string(c.text), AttrIn(xml.m_str, u"start_time"));
    // The receiving item holds a different command and no start time, so what is read back must
    // come from the loaded text.
    CComPtr<CCoVxItem> back = CommandItem(u"x", u"y");
    ASSERT_HR(S_OK, CComQIPtr<IVxPersist>(back->GetUnknown())->PersistLoad(nullptr, xml, nullptr));
    VX_DATETIME read{};
    eVxStartType type = eVxST_Off;
    back->ItemTimesGet(&read, nullptr, &type);
    EXPECT_EQ(c.type, type);
    // With the types auto and off the time itself carries no meaning here, so just the type is
    // compared.
    if (c.type == eVxST_Specified) {
      EXPECT_EQ(0, memcmp(&c.time, &read, sizeof(read)));
    }
  }
  // Forms that are accepted on reading but differ from what is written: the keyword in capitals,
  // and numbers without leading zeros. "7:8:9" gives 07:08:09 with a zero date.
  struct Read {
    const char16_t* text;
    eVxStartType type;
    VX_DATETIME time;
  } reads[] = {{u"AUTO", eVxST_Auto, {}}, {u"7:8:9", eVxST_Specified, {0, 0, 0, 7, 8, 9, 0}}};
  for (const Read& r : reads) {
    CComPtr<CCoVxItem> item = CommandItem(u"x", u"y");
    const std::u16string xml = std::u16string(u"<command param='p' start_time='") + r.text + u"'>cmd</command>";
    ASSERT_HR(S_OK, item->PersistLoad_I(Parsed(xml.c_str()), XMLNodePtr(), false));
    VX_DATETIME read{};
    eVxStartType type = eVxST_Off;
    item->ItemTimesGet(&read, nullptr, &type);
    EXPECT_EQ(r.type, type);
    if (r.type == eVxST_Specified) {
      EXPECT_EQ(0, memcmp(&r.time, &read, sizeof(read)));
    }
  }
}

TEST_F(ItemXmlTest, PathsAreWrittenRelativeToTheDocument) {
  // The path is rewritten from the document's folder: from /lists to /media/a.mp4 takes one step
  // up, giving "../media/a.mp4". It stays absolute where no relative form applies, which covers a
  // URL even on the same host, a different drive, and a document whose own path is relative.
  // Backslash paths keep their backslashes.
  struct Case {
    const char16_t* media;
    const char16_t* document;
    const char16_t* written;
  } cases[] = {
      {u"/media/a.mp4", u"/lists/day.xml", u"../media/a.mp4"},
      {u"/lists/a.mp4", u"/lists/day.xml", u"a.mp4"},
      {u"http://host/media/a.mp4", u"http://host/lists/day.xml", u"http://host/media/a.mp4"},
      {u"C:\\media\\a.mp4", u"C:\\lists\\day.xml", u"..\\media\\a.mp4"},
      {u"C:\\lists\\a.mp4", u"C:\\lists\\day.xml", u"a.mp4"},
      {u"D:\\media\\a.mp4", u"C:\\lists\\day.xml", u"D:\\media\\a.mp4"},
      {u"C:\\media\\a.mp4", u"lists\\day.xml", u"C:\\media\\a.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.media) + " in " + U8(c.document));
    CComPtr<PersistFake> inner = PersistFake::Make();
    // The paths are handled as text; none of these files has to exist for the save to succeed.
    inner->xml = std::u16string(u"<m_config path='") + c.media + u"'/>";
    CComPtr<CCoVxItem> item = item_test::ItemOn(static_cast<IVxObject*>(inner), nullptr);
    XMLNodePtr parent = Node(u"save"), element;
    // In the parameters "path" is the document's location, while in the element the same attribute
    // name holds the media path being rewritten.
    const std::u16string params = std::u16string(u"relative_path=true path='") + c.document + u"'";
    ASSERT_HR(S_OK, item->PersistSave_I(parent, Node(u"param", params.c_str()), &element));
    EXPECT_EQ(std::u16string(c.written), AttrIn(XmlOf(element).m_str, u"path"));
  }
}

TEST_F(ItemXmlTest, ExportCopiesTheMediaNextToTheDocument) {
  const fs::path out = *dir_ / "out";
  fs::create_directories(out);
  const std::u16string document = U16((out / "day.xml").string());
  XMLNodePtr params = Node(u"param", (u"export_playlist=true path='" + document + u"'").c_str());
  // The cases run in order against one parent and one folder, and they build on each other. The
  // first copy takes a.mp4; the second medium has the same name but another folder and becomes "a
  // (2).mp4"; the third names the first medium again and gets a.mp4 back instead of a third copy.
  XMLNodePtr parent = Node(u"save");
  struct Case {
    const char* media;
    const char* copy;  // below the document's folder; null: no copy
  } cases[] = {{"media/a.mp4", "a.mp4"}, {"other/a.mp4", "a (2).mp4"}, {"media/a.mp4", "a.mp4"}, {"media/gone.mp4", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    CComPtr<PersistFake> inner = PersistFake::Make();
    inner->xml = u"<m_config path='" + U16(Path(c.media)) + u"'/>";
    CComPtr<CCoVxItem> item = item_test::ItemOn(static_cast<IVxObject*>(inner), nullptr);
    XMLNodePtr element;
    ASSERT_HR(S_OK, item->PersistSave_I(parent, params, &element));
    const std::u16string path = AttrIn(XmlOf(element).m_str, u"path");
    if (!c.copy) {
      // The save as a whole still returns S_OK when the medium is missing; there is then no copy
      // to compare.
      EXPECT_EQ(U16(Path(c.media)), path) << "a failed copy keeps the path";
      continue;
    }
    EXPECT_EQ(U16((out / c.copy).string()), path);
    EXPECT_TRUE(corvane::test::RunCommand("cmp '" + Path(c.media) + "' '" + (out / c.copy).string() + "'"));
  }
  // With relative paths as well the element names the copy by its file name.
  CComPtr<PersistFake> inner = PersistFake::Make();
  inner->xml = u"<m_config path='" + U16(Path("media/b.mp4")) + u"'/>";
  CComPtr<CCoVxItem> item = item_test::ItemOn(static_cast<IVxObject*>(inner), nullptr);
  XMLNodePtr element;
  // The two options work together: the medium is copied first, and the path is then taken relative
  // to the document. As the copy lies in the document's folder, only its file name remains.
  ASSERT_HR(S_OK, item->PersistSave_I(Node(u"save"), Node(u"param", (u"export_playlist=true relative_path=true path='" + document + u"'").c_str()), &element));
  EXPECT_EQ(u"b.mp4", AttrIn(XmlOf(element).m_str, u"path"));
}

TEST_F(ItemXmlTest, TheShortFormKeepsThePointsAndALiveSourcesDevice) {
  struct Case {
    bool live;
    const char16_t* described;
    // A file keeps path, in and out and loses its other attributes and all children. A live source
    // also keeps its device element, reduced to video, audio, ext_audio and line-in, and its video
    // and audio children; info and object go in both cases.
    const char16_t* expected;
  } cases[] = {
      {false, u"<m_config path='p' in='1.0' out='2.0' other='z'><video w='1'/><info path='x'/><object k='1'/></m_config>",
       u"<file path='p' in='1.0' out='2.0'/>"},
      {true,
       u"<m_config path='p' in='1.0' out='2.0' other='z'><device video='v' extra='q' audio='a' ext_audio='e' "
       u"line-in='l'/><video w='1'/><audio/><info path='x'/><object k='1'/></m_config>",
       u"<live path='p' in='1.0' out='2.0'><device video='v' audio='a' ext_audio='e' line-in='l'/><video w='1'/><audio/></live>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.live);
    CComPtr<PersistFake> inner = PersistFake::Make();
    inner->device = c.live;
    inner->xml = c.described;
    CComPtr<CCoVxItem> item = item_test::ItemOn(static_cast<IVxObject*>(inner), nullptr);
    XMLNodePtr element;
    ASSERT_HR(S_OK, item->PersistSave_I(Node(u"save"), Node(u"param", u"short_xml=true"), &element));
    std::u16string xml = XmlOf(element).m_str;
    // Removes the line breaks and indentation of the writer, so the comparison does not depend on
    // layout. Blanks stay, because they separate the attributes.
    for (char16_t blank : {u'\n', u'\t', u'\r'}) std::erase(xml, blank);
    EXPECT_EQ(std::u16string(c.expected), xml);
  }
}

TEST_F(ItemXmlTest, CommandElementsCarryTheParameterOrTheSettings) {
  CComPtr<CCoVxItem> withParam = CommandItem(u"cg", u"play");
  XMLNodePtr element;
  ASSERT_HR(S_OK, withParam->PersistSave_I(Node(u"save"), Node(u"param"), &element));
  std::u16string xml = XmlOf(element).m_str;
  // "play" contains no key and value, so it is written whole as the param attribute.
  EXPECT_EQ(u"play", AttrIn(xml, u"param"));
  EXPECT_NE(std::u16string::npos, xml.find(u"cg"));
  CComPtr<CCoVxItem> back = CommandItem(u"x", u"y");
  ASSERT_HR(S_OK, back->PersistLoad_I(element, XMLNodePtr(), false));
  CComBSTR command, param;
  back->ItemCommandGet(&command, &param, nullptr);
  EXPECT_EQ(u"cg", std::u16string(command.m_str));
  EXPECT_EQ(u"play", std::u16string(param.m_str));

  // A parameter of the form key=value is taken as settings: it is written as an attribute of its
  // own name, and no param attribute appears.
  CComPtr<CCoVxItem> withSettings = CommandItem(u"cg", u"key=1");
  ASSERT_HR(S_OK, withSettings->PersistSave_I(Node(u"save"), Node(u"param"), &element));
  xml = XmlOf(element).m_str;
  EXPECT_EQ(u"1", AttrIn(xml, u"key"));
  EXPECT_EQ(u"<none>", AttrIn(xml, u"param"));
  back = CommandItem(u"x", u"y");
  ASSERT_HR(S_OK, back->PersistLoad_I(element, XMLNodePtr(), false));
  // Taking the address of a CComBSTR does not free the string it holds, so it has to be emptied
  // before it receives another result.
  command.Empty();
  param.Empty();
  back->ItemCommandGet(&command, &param, nullptr);
  EXPECT_EQ(u"cg", std::u16string(command.m_str));
  EXPECT_EQ(u"1", item_test::Attr(back, u"key")) << "no parameter text: the settings";

  // Two attributes, one of them "param": the element is read as settings.
  back = CommandItem(u"x", u"y");
  ASSERT_HR(S_OK, back->PersistLoad_I(Parsed(u"<command param='p' more='2'>cg</command>"), XMLNodePtr(), false));
  EXPECT_EQ(u"2", item_test::Attr(back, u"more"));
  // In this reading "param" is a setting like any other, not the parameter text of the command.
  // The plain form needs param to be the only such attribute.
  EXPECT_EQ(u"p", item_test::Attr(back, u"param"));
  // No command text: nothing changes.
  EXPECT_HR(E_UNEXPECTED, back->PersistLoad_I(Parsed(u"<command param='p'/>"), XMLNodePtr(), false));
  CComPtr<CCoVxItem> empty = item_test::ItemOn(nullptr, nullptr);
  // With neither an inner object nor a command there is nothing to describe, so the save fails
  // instead of writing an empty element.
  EXPECT_HR(E_UNEXPECTED, empty->PersistSave_I(Node(u"save"), Node(u"param"), nullptr));
}

// The item's settings are replaced by each load, and those of the four stop and pause keys that
// the text lacks are added with empty values ahead of the loaded ones.
TEST_F(ItemXmlTest, LoadedSettingsGainThePauseAndStopKeysInFront) {
  CComPtr<PersistFake> inner = PersistFake::Make();
  CComPtr<CCoVxItem> item = item_test::ItemOn(static_cast<IVxObject*>(inner), nullptr);
  ASSERT_HR(S_OK, item->PersistLoad_I(Parsed(u"<file path='p'><mitem_props a='1' pause_out='5'/></file>"),
                                      Node(u"param", u"x=1"), false));
  CComBSTR line;
  static_cast<IVxNode*>(item->Props().Peek())->AttributesSave(&line);
  // pause_out came with the text, so it keeps its value and its place after a; only the three
  // missing keys are put in front.
  EXPECT_EQ(u" stop_in='' stop_out='' pause_in='' a='1' pause_out='5'", std::u16string(line.m_str));
  ASSERT_EQ(1u, inner->loads.size());
  EXPECT_EQ(u" x='1'", inner->loadParams[0]) << "the load parameters as one line";
  ASSERT_HR(S_OK, item->PersistLoad_I(Parsed(u"<file path='p'><mitem_props a='1'/></file>"), XMLNodePtr(), false));
  line.Empty();
  static_cast<IVxNode*>(item->Props().Peek())->AttributesSave(&line);
  // pause_out is empty again, so the 5 from the first load was not carried over, and all four keys
  // now lead in their fixed order.
  EXPECT_EQ(u" stop_in='' stop_out='' pause_in='' pause_out='' a='1'", std::u16string(line.m_str));
  EXPECT_EQ(u"(none)", inner->loadParams[1]) << "no load parameters";
  // With the inner load skipped the item's own parts still load.
  ASSERT_HR(S_OK, item->PersistLoad_I(Parsed(u"<file path='p' start_time='auto'><mitem_props b='2'/></file>"), XMLNodePtr(), true));
  // The last argument of PersistLoad_I skips the inner object's load: the count stays at the two
  // earlier loads while the setting b still arrives.
  EXPECT_EQ(2u, inner->loads.size());
  EXPECT_EQ(u"2", item_test::Attr(item, u"b"));
}

TEST_F(ItemXmlTest, BreakElementsPlaceTheirBreaks) {
  CComPtr<PersistFake> media = PersistFake::Make();
  CComPtr<CCoVxItem> owner = item_test::ItemOn(static_cast<IVxObject*>(media), nullptr);
  // The fake medium has no length of its own, so the range comes from the in and out settings.
  // UpdatePlayTime then applies them, which gives the owner the 60 s against which the positions
  // below are placed.
  owner->PropsSet(CComBSTR(u"in"), CComBSTR(u"0"));
  owner->PropsSet(CComBSTR(u"out"), CComBSTR(u"60"));
  owner->UpdatePlayTime(false, true);
  const std::u16string b = U16(Path("media/b.mp4"));
  // The elements are deliberately out of order, since the list is sorted by position: timed at 0,
  // the two commands at 5 s, the file at 10 s, the file at -5, which is 55 s, and last the command
  // at 1000 s, limited to the range. The two files share ref_id 7 and thus one inner object.
  const std::u16string xml = u"<file path='p'><breaks>"
                             u"<command break_pos='1000'>late</command>"
                             u"<clip break_pos='2'/>"
                             u"<command break_pos='5'>same</command>"
                             u"<command break_pos='5'>same2</command>"
                             u"<file path='" + b + u"' ref_id='7' break_pos='10'/>"
                             u"<file path='" + b + u"' ref_id='7' break_pos='-5'/>"
                             u"<command break_time='07:08:09'>timed</command>"
                             u"</breaks></file>";
  ASSERT_HR(S_OK, owner->PersistLoad_I(Parsed(xml.c_str()), XMLNodePtr(), true));
  LONG count = 0;
  owner->BreaksGetCount(&count, nullptr);
  // Seven elements were given; the unknown one is skipped without failing the load of the others.
  ASSERT_EQ(6, count) << "\"clip\" is no kind of item";
  struct Expect {
    const char16_t* path;
    // Counted in units of 100 ns, so 5 s is 50'000'000. The second command asks for a position
    // already taken and is moved one unit later, which keeps the two in document order.
    LONGLONG position;
  } expected[] = {{u"timed", 0}, {u"same", 50'000'000}, {u"same2", 50'000'001}};
  for (LONG i = 0; i < 3; ++i) {
    CComBSTR path;
    CComPtr<IVxItem> brk;
    ASSERT_HR(S_OK, owner->BreaksGetByIndex(i, nullptr, &path, &brk));
    EXPECT_EQ(std::u16string(expected[i].path), std::u16string(path.m_str));
    double pos = 0;
    brk->ItemPosGet(&pos, nullptr);
    // Positions are returned in seconds as a double. Rounding to whole units removes the
    // floating-point error and still shows a difference of one unit.
    EXPECT_EQ(expected[i].position, VxRound(pos * 1e7)) << i;
  }
  CComPtr<IVxItem> last, shared1, shared2;
  // Index -1 addresses the last break of the list.
  owner->BreaksGetByIndex(-1, nullptr, nullptr, &last);
  CComBSTR lastCommand;
  last->ItemCommandGet(&lastCommand, nullptr, nullptr);
  EXPECT_EQ(u"late", std::u16string(lastCommand.m_str)) << "1000 s lands at the end of the range";
  owner->BreaksGetByIndex(3, nullptr, nullptr, &shared1);
  owner->BreaksGetByIndex(4, nullptr, nullptr, &shared2);
  CComPtr<IUnknown> inner1, inner2;
  shared1->ItemInnerGet(&inner1);
  shared2->ItemInnerGet(&inner2);
  // The first test rules out two null pointers, which would also compare equal.
  EXPECT_TRUE(inner1 && inner1 == inner2);

  // Saved again: positions as given, the timed break by its time.
  XMLNodePtr element;
  ASSERT_HR(S_OK, owner->PersistSave_I(Node(u"save"), Node(u"param"), &element));
  const std::u16string saved = XmlOf(element).m_str;
  EXPECT_NE(std::u16string::npos, saved.find(u"break_pos='5.0'"));
  // The negative form survives the round trip: the break is saved as given and not as the 55 s it
  // was placed at.
  EXPECT_NE(std::u16string::npos, saved.find(u"break_pos='-5.0'"));
  EXPECT_NE(std::u16string::npos, saved.find(u"break_time='07:08:09'"));

  // A load with no usable child leaves no break.
  ASSERT_HR(S_OK, owner->PersistLoad_I(Parsed(u"<file path='p'><breaks><clip/></breaks></file>"), XMLNodePtr(), true));
  // The six breaks of the first load are gone as well, so a load replaces the list even when it
  // brings nothing to put in it.
  owner->BreaksGetCount(&count, nullptr);
  EXPECT_EQ(0, count);
}

TEST_F(ItemXmlTest, ThePersistenceInterfaceWritesFilesAndStreams) {
  CComPtr<CCoVxItem> item = CommandItem(u"cg", u"play");
  CComQIPtr<IVxPersist> persist(item->GetUnknown());
  ASSERT_TRUE(persist);
  CComPtr<IUnknown> stream;
  // The stream interface is implemented by the class but not offered through QueryInterface, which
  // is why it is reached by a cast further down.
  EXPECT_HR(E_NOINTERFACE, item->GetUnknown()->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&stream)));

  const fs::path header = *dir_ / "header.xml", wide = *dir_ / "wide.xml";
  ASSERT_HR(S_OK, persist->PersistSaveToFile(nullptr, CComBSTR(U16(header.string()).c_str()), CComBSTR(u"xml_header=true")));
  std::ifstream headerFile(header, std::ios::binary);
  std::string firstLine;
  std::getline(headerFile, firstLine);
  // getline stops at the line feed and leaves the carriage return in place, so the header line
  // ends in CR LF.
  EXPECT_EQ("<?xml version=\"1.0\"?>\r", firstLine);
  ASSERT_HR(S_OK, persist->PersistSaveToFile(nullptr, CComBSTR(U16(wide.string()).c_str()), CComBSTR(u"unicode=true")));
  std::ifstream wideFile(wide, std::ios::binary);
  char bytes[4] = {};
  wideFile.read(bytes, 4);
  const std::string utf16(bytes, 4);
  // Both accepted forms are little-endian: one starts with the byte order mark and then "<", the
  // other directly with "<c" of the command element. The explicit length of 4 is needed because
  // the text contains zero bytes, which would otherwise end the strings early.
  EXPECT_TRUE(utf16 == std::string("\xFF\xFE<\0", 4) || utf16 == std::string("<\0c\0", 4)) << "UTF-16";

  // Loaded by file name, the inner object's load sees the file as "path".
  CComPtr<PersistFake> inner = PersistFake::Make();
  CComPtr<CCoVxItem> file = item_test::ItemOn(static_cast<IVxObject*>(inner), nullptr);
  const fs::path described = *dir_ / "described.xml";
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the load opens it.
  std::ofstream(described) << "<file path='p'/>";
  ASSERT_HR(S_OK, CComQIPtr<IVxPersist>(file->GetUnknown())->PersistLoad(nullptr, CComBSTR(U16(described.string()).c_str()), nullptr));
  ASSERT_EQ(1u, inner->loadParams.size());
  EXPECT_NE(std::u16string::npos, inner->loadParams[0].find(U16(described.string())));

  // The stream form through the template's stream interface.
  IPersistStream* streamFace = static_cast<IPersistStream*>(item);
  // S_FALSE is the interface's answer for an object without unsaved changes.
  EXPECT_HR(S_FALSE, streamFace->IsDirty());
  CLSID clsid{};
  ASSERT_HR(S_OK, streamFace->GetClassID(&clsid));
  EXPECT_TRUE(IsEqualCLSID(CLSID_VxItem, clsid));
  CComPtr<IStream> memory;
  ASSERT_HR(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &memory));
  ULARGE_INTEGER size{};
  // The size is asked for before the save, as a client does to reserve room, so it must be an
  // upper bound of what is then written.
  ASSERT_HR(S_OK, streamFace->GetSizeMax(&size));
  ASSERT_HR(S_OK, streamFace->Save(memory, TRUE));
  LARGE_INTEGER zero{};
  ULARGE_INTEGER written{};
  // A seek by zero from the current position reports the position. As the stream was empty, that
  // equals the number of bytes written.
  memory->Seek(zero, STREAM_SEEK_CUR, &written);
  EXPECT_GE(size.QuadPart, written.QuadPart);
  // Without the rewind the load would start at the end of the stream and find no data.
  memory->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<CCoVxItem> copy = CommandItem(u"x", u"y");
  ASSERT_HR(S_OK, static_cast<IPersistStream*>(copy)->Load(memory));
  CComBSTR command, param;
  copy->ItemCommandGet(&command, &param, nullptr);
  EXPECT_EQ(u"cg", std::u16string(command.m_str));
  EXPECT_EQ(u"play", std::u16string(param.m_str));

  // Broken text or a cut file fails with the parser's error and leaves the item as it was.
  std::ofstream(*dir_ / "cut.xml") << "<command param='a";
  // PersistLoad takes either XML text or a file name, so both ways into the parser are tried.
  // `copy` still holds the command loaded from the stream, which makes any partial change visible.
  for (const std::u16string& bad : {std::u16string(u"<command param='a>c</command"), U16((*dir_ / "cut.xml").string())}) {
    EXPECT_TRUE(FAILED(CComQIPtr<IVxPersist>(copy->GetUnknown())->PersistLoad(nullptr, CComBSTR(bad.c_str()), nullptr)));
    command.Empty();
    param.Empty();
    copy->ItemCommandGet(&command, &param, nullptr);
    EXPECT_EQ(u"cg", std::u16string(command.m_str));
    EXPECT_EQ(u"play", std::u16string(param.m_str));
  }
}
// ---- the hand-over of the inner object ----

using corvane::test::Eventually;

// The caller receives the object that was in use, while the item gets a new one at once. That new
// object is filled later from the old one's description, so its state has to be polled.
TEST_F(ItemXmlTest, AHandedOverObjectIsReplacedByACopyLoadedOnThePool) {
  CComPtr<CCoVxItem> item = FileItem("media/a.mp4");
  ASSERT_HR(S_OK, item->FileInOutSet(1, 3));
  CComPtr<IVxObject> old;
  ASSERT_HR(S_OK, item->StartTaskRun_I(&old));
  ASSERT_TRUE(old);
  // The starting values of -1 show that the calls below really write the zeros.
  double in = -1, out = -1, duration = 0;
  CComQIPtr<IVxFile>(old)->FileInOutGet(&in, &out, &duration);
  // The outgoing object no longer has the 1 to 3 s range set above; the range now belongs to the
  // replacement, as checked further down.
  EXPECT_EQ(0, in);
  EXPECT_EQ(0, out);
  const CComPtr<IVxObject> fresh = item->Inner();
  ASSERT_TRUE(fresh && fresh != old);
  CComQIPtr<IVxFile> freshFile(fresh.p);
  // The replacement exists before it is loaded, and a file name appears only after the pool has
  // done its work.
  ASSERT_TRUE(Eventually([&] {
    CComBSTR path;
    freshFile->FileNameGet(&path);
    return path.Length() > 0;
  }));
  CComBSTR path;
  freshFile->FileNameGet(&path);
  EXPECT_EQ(U16(Path("media/a.mp4")), std::u16string(path.m_str));
  freshFile->FileInOutGet(&in, &out, &duration);
  EXPECT_EQ(1, in);
  EXPECT_EQ(3, out);
  // The handed-over object now belongs to the caller, who has to close it; the item no longer
  // refers to it.
  CComQIPtr<IVxObject_I>(old)->Close();

  // A second hand-over right away waits for the first reload; the item may go before its last
  // reload has run.
  CComPtr<IVxObject> second, third;
  ASSERT_HR(S_OK, item->StartTaskRun_I(&second));
  ASSERT_HR(S_OK, item->StartTaskRun_I(&third));
  // Taken before the item is released, so this reference keeps the newest object alive while its
  // reload is still pending.
  CComPtr<IVxObject> last = item->Inner();
  item.Release();
  EXPECT_TRUE(Eventually([&] {
    CComBSTR loaded;
    CComQIPtr<IVxFile>(last)->FileNameGet(&loaded);
    return loaded.Length() > 0;
  }));
  for (IVxObject* object : {second.p, third.p, last.p}) CComQIPtr<IVxObject_I>(object)->Close();
}

TEST_F(ItemXmlTest, OnlyMediaThatCanSaveItselfIsHandedOver) {
  CComPtr<IVxObject> old;
  CComPtr<CCoVxItem> command = CommandItem(u"cmd", u"p");
  // A command item has no inner object to give away, so the call fails and leaves the result
  // empty.
  EXPECT_HR(E_FAIL, command->StartTaskRun_I(&old));
  EXPECT_FALSE(old);
  CComPtr<PersistFake> live = PersistFake::Make();
  live->device = true;
  CComPtr<CCoVxItem> liveItem = item_test::ItemOn(static_cast<IVxObject*>(live), nullptr);
  // A live source is not handed over: S_FALSE reports success without a change, and the item keeps
  // the same object.
  EXPECT_HR(S_FALSE, liveItem->StartTaskRun_I(&old));
  EXPECT_TRUE(liveItem->Inner().IsEqualObject(static_cast<IVxObject*>(live)));
}

// ---- breaks around real objects ----

eVxState StateOf(IVxItem* brk) {
  // The break must have an inner object, so this helper does not suit command breaks, whose inner
  // object would be null.
  CComPtr<IUnknown> inner;
  brk->ItemInnerGet(&inner);
  eVxState state = eVxS_Error;
  CComQIPtr<IVxObject>(inner)->ObjectStateGet(&state);
  return state;
}

TEST_F(ItemXmlTest, AFileBreakIsCheckedThenClosedAndStartedRewoundWhenPrepared) {
  CComPtr<CCoVxItem> owner = FileItem("media/a.mp4");
  ASSERT_HR(S_OK, owner->FileInOutSet(0, 4));
  CComPtr<IVxItem> brk;
  ASSERT_HR(S_OK, owner->BreaksAdd(1, nullptr, CComBSTR(U16(Path("media/b.mp4")).c_str()), nullptr, &brk));
  double playTime = 0;
  brk->ItemPlayTimeGet(&playTime);
  // The tolerance of 0.05 s is slightly more than one frame, which lasts 0.04 s at 25 frames per
  // second.
  EXPECT_NEAR(4.0, playTime, 0.05) << "opened and started to learn its length";
  // Kept for the poll below, which waits for the state to change from this value.
  const eVxState added = StateOf(brk);
  EXPECT_EQ(eVxS_Closed, added) << "closed again until it is prepared";
  CComPtr<IUnknown> inner;
  brk->ItemInnerGet(&inner);
  // Moves the file away from its start, so that the position of 0 checked at the end proves a
  // rewind.
  CComQIPtr<IVxFile>(inner)->FilePosSet(2.0, 0);
  // The frame before the break prepares it on the pool: reopened, rewound and started.
  VX_TIME time{};
  time.rtStartTime = 0;
  // Times are in units of 100 ns, so 400000 is 40 ms, one frame at 25 frames per second. This
  // frame lies well before the break at 1 s.
  time.rtEndTime = 400000;
  CAutoObj<CCoVxItem> found;
  double breakTime = 0;
  // False means that no break is due in this frame; the coming one is prepared nevertheless.
  EXPECT_FALSE(owner->Breaks_OnTime(&time, found, breakTime));
  ASSERT_TRUE(Eventually([&] { return StateOf(brk) != added; }));
  double pos = -1;
  CComQIPtr<IVxFile>(inner)->FilePosGet(&pos);
  EXPECT_EQ(0.0, pos);
  owner->Breaks_Close(true);
}

// Frames a file object sends, by their timecode's frame count from 10:00:00:00 at 25 fps.
class FrameNumbers : public CRefCounted<FrameNumbers, IVxReceiver_I> {
 public:
  STDMETHOD(MediaReceive)(BSTR, IUnknown*, IUnknown* frame) override {
    CComQIPtr<IQvFrame> f(frame);
    VX_TIME t{};
    if (f) f->QvTimeGet(&t);
    std::lock_guard lock(mutex_);
    // The timecode 10:00:00:00 is 10 * 3600 * 25 = 900000 frames. Subtracting it makes the first
    // frame of the clip number 0 and the one at 10:00:00:01 number 1.
    numbers_.push_back(VxTimecode::ToFrames(t.tcFrame, 25) - 10LL * 3600 * 25);
    return S_OK;
  }
  STDMETHOD(MediaEnd)(BSTR, IUnknown*, INT) override { return S_OK; }
  STDMETHOD(MediaFlush)(BSTR, IUnknown*, INT) override { return S_OK; }
  std::vector<LONGLONG> Numbers() {
    std::lock_guard lock(mutex_);
    return numbers_;
  }

 private:
  std::mutex mutex_;
  std::vector<LONGLONG> numbers_;
};

TEST_F(ItemXmlTest, APreparedFileBreakPlaysFromItsFirstFrame) {
  const std::string clip = Path("media/tc.mp4");
  // The timecode track starts at the value that FrameNumbers subtracts, so each frame can be
  // recognised by its number. The clip has 2 s, or 50 frames.
  ASSERT_TRUE(corvane::test::RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 2 "
                                        "-pix_fmt yuv420p -c:v libx264 -g 25 -timecode 10:00:00:00 '" + clip + "'"));
  CComPtr<CCoVxItem> owner = FileItem("media/a.mp4");
  ASSERT_HR(S_OK, owner->FileInOutSet(0, 4));
  CComPtr<IVxItem> brk;
  ASSERT_HR(S_OK, owner->BreaksAdd(1, nullptr, CComBSTR(U16(clip).c_str()), nullptr, &brk));
  CComPtr<IUnknown> inner;
  brk->ItemInnerGet(&inner);
  CComQIPtr<IVxProps> props(inner);
  for (LPCWSTR key : {u"internal_receiver", u"rate_control", u"active_frc"}) props->PropsSet(CComBSTR(key), CComBSTR(u"0"));
  CComPtr<FrameNumbers> output = FrameNumbers::Make();
  INT sending = 0;
  // The output is connected before the break is prepared; otherwise frames sent early could be
  // missed and the first recorded number would prove nothing.
  ASSERT_HR(S_OK, CComQIPtr<IVxSender_I>(inner)->SenderChannelAdd(static_cast<IVxReceiver_I*>(output), CComBSTR(u"out"), nullptr, &sending));
  VX_TIME time{};
  time.rtEndTime = 400000;
  CAutoObj<CCoVxItem> found;
  double breakTime = 0;
  owner->Breaks_OnTime(&time, found, breakTime);
  ASSERT_TRUE(Eventually([&] { return !output->Numbers().empty(); }));
  // Opening the file to learn its length has already played some of it, so a start without a
  // rewind would show here as a higher number.
  EXPECT_EQ(0, output->Numbers().front());
  owner->Breaks_Close(true);
}

TEST_F(ItemXmlTest, BreaksOfOtherKindsAreMadeByTheirClass) {
  CComPtr<CCoVxItem> owner = FileItem("media/a.mp4");
  // A live break: the live class named by the path.
  CComPtr<IVxItem> live;
  ASSERT_HR(S_OK, owner->BreaksAdd(1, nullptr, CComBSTR(u"cam1"), CComBSTR(u"live=true"), &live));
  CComPtr<IUnknown> camera;
  live->ItemInnerGet(&camera);
  CComBSTR calls;
  CComQIPtr<IVxProps>(camera)->PropsGet(CComBSTR(u"_calls"), &calls);
  // The path given to BreaksAdd reaches the live object as its name; the object's "_calls"
  // property lists the calls it received.
  EXPECT_NE(std::u16string::npos, std::u16string(calls.m_str).find(u"ObjectNameSet(cam1)"));
  // Set to another type first, so that the check below passes only if the call writes the result.
  eVxItemType type = eVxPIT_File;
  live->ItemTypeGet(&type);
  EXPECT_EQ(eVxPIT_Live, type);
  // A playlist break on a document that does not exist: the nested playlist's add fails.
  LONG count = 0;
  owner->BreaksGetCount(&count, nullptr);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            owner->BreaksAdd(2, nullptr, CComBSTR(u"x.xml"), CComBSTR(u"playlist=true"), nullptr));
  // A path that is playlist text makes a playlist break without "playlist": an empty list adds
  // nothing, one with an item plays as a nested playlist.
  EXPECT_HR(static_cast<HRESULT>(0x800703EE), owner->BreaksAdd(2, nullptr, CComBSTR(u"<playlist/>"), nullptr, nullptr));
  LONG after = 0;
  owner->BreaksGetCount(&after, nullptr);
  // Covers both failed adds above, the missing document and the empty playlist, since the count
  // was taken before them.
  EXPECT_EQ(count, after) << "nothing added";
  const std::u16string text = u"<playlist><file path='" + U16(Path("media/b.mp4")) + u"'/></playlist>";
  CComPtr<IVxItem> nested;
  ASSERT_HR(S_OK, owner->BreaksAdd(2, nullptr, CComBSTR(text.c_str()), nullptr, &nested));
  type = eVxPIT_File;
  nested->ItemTypeGet(&type);
  EXPECT_EQ(eVxPIT_Playlist, type);
  // Taken out again so that the count at the end of the test includes just the two breaks added
  // from here on.
  ASSERT_HR(S_OK, owner->BreaksRemove(nested));
  // A copy of a given file: a new object loaded from the given one's description.
  CComPtr<CCoVxItem> source = FileItem("media/b.mp4");
  CComPtr<IVxItem> copy;
  ASSERT_HR(S_OK, owner->BreaksAdd(3, source->GetUnknown(), nullptr, CComBSTR(u"copy=true"), &copy));
  CComPtr<IUnknown> copied;
  copy->ItemInnerGet(&copied);
  // The path below shows that both objects describe the same file, while this shows that they are
  // different objects.
  EXPECT_FALSE(source->Inner().IsEqualObject(copied));
  CComBSTR path;
  copy->FileNameGet(&path);
  EXPECT_EQ(U16(Path("media/b.mp4")), std::u16string(path.m_str));
  // Without "copy" the given object itself plays.
  CComPtr<IVxItem> same;
  ASSERT_HR(S_OK, owner->BreaksAdd(4, source->GetUnknown(), nullptr, nullptr, &same));
  CComPtr<IUnknown> shared;
  same->ItemInnerGet(&shared);
  EXPECT_TRUE(source->Inner().IsEqualObject(shared));
  // A file that cannot be opened adds nothing.
  EXPECT_TRUE(FAILED(owner->BreaksAdd(5, nullptr, CComBSTR(u"/no/such/file.mp4"), nullptr, nullptr)));
  owner->BreaksGetCount(&after, nullptr);
  // The count was 1 with the live break. The nested playlist was removed, the copied and the
  // shared file were added and the failed file was not, which makes 3.
  EXPECT_EQ(count + 2, after);
  owner->Breaks_Close(true);
}

}  // namespace
