// Scene documents through the host object's IVxPersist: the "m_scenes" container and single-scene
// documents, object names, "src" paths relative to the target and back, the file form (UTF-16
// with its header), scenes in files of their own, failures that change nothing, and the last scene
// at creation and close.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Base/VxModule.h"
#include "scene_objects.h"

namespace {

using namespace scene_test;
namespace fs = std::filesystem;

// Expected from ScenesActiveGet when the host has no scene at all; the index it hands back is then
// -1.
constexpr HRESULT kEmpty = static_cast<HRESULT>(0x800710D2);

// Copies each char into one UTF-16 unit without decoding, so the text has to be plain ASCII. The
// path overload below inherits this for the temporary folders.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::u16string Wide(const fs::path& path) { return Wide(path.string()); }

// The scenes' ids in order, with "*" after the active one.
std::u16string Ids(IVxScenes* scenes) {
  // Stays null when no scene is active, which is why the loop tests m_str before it compares. For
  // ShowHost the result reads "scene_000,intro*,outro", so one comparison checks ids, order and
  // the active scene.
  CComBSTR active;
  scenes->ScenesActiveGet(&active, nullptr, nullptr);
  LONG count = 0;
  scenes->ScenesGetCount(&count);
  std::u16string ids;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR id;
    scenes->ScenesGetByIndex(i, &id, nullptr);
    if (!ids.empty()) ids += u",";
    ids += Str(id);
    if (active.m_str && Str(id) == Str(active)) ids += u"*";
  }
  return ids;
}

// The returned pointer is borrowed: the local reference is released on return, so it holds only
// until the scene is removed or a load replaces it. Callers dereference it at once, so the id must
// exist.
CoElement* SceneById(IVxScenes* scenes, const char16_t* id) {
  CComPtr<IVxElements> scene;
  scenes->ScenesGet(CComBSTR(id), &scene);
  return CoElement::FromUnknown(scene);  // the collection holds it
}

// A document's text read back into an element.
ElementPtr Parsed(BSTR xml) {
  // The name "doc" is only a placeholder; parsing gives the element the name of the document's
  // root, as the checks for "m_scenes" and "m_config" rely on. A parse failure is recorded, but
  // the element is still returned.
  ElementPtr root = CoElement::ElementCreate(u"doc", nullptr);
  EXPECT_HR(S_OK, root.Peek()->ElementParseXML(xml));
  return root;
}

// Returns a marker text for an attribute that isn't there, so a failed comparison tells it apart
// from an empty value. The path may cross children, as in "foreground::video::x".
std::u16string Attr(CoElement* element, const char16_t* path) {
  CComBSTR value;
  bool found = false;
  element->ElementStringGet(path, value, &found);
  return found ? Str(value) : u"(absent)";
}

// Binary mode keeps CR LF pairs and the zero bytes of UTF-16 as they are on disk. A file that
// can't be opened gives an empty string.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A host holding scene_000 (default), intro (active, with a video) and outro.
CComPtr<CComObject<CSceneHost>> ShowHost() {
  // MakeHost already supplies scene_000, so the two added scenes come second and third. "intro" is
  // activated explicitly, and the x value on its video lets later tests see that content, not just
  // ids, survived a round trip.
  auto host = MakeHost();
  CComBSTR intro(u"intro"), outro(u"outro");
  EXPECT_HR(S_OK, host->ScenesAdd(nullptr, &intro, nullptr));
  EXPECT_HR(S_OK, host->ScenesAdd(nullptr, &outro, nullptr));
  EXPECT_HR(S_OK, host->ScenesActiveSet(intro, nullptr));
  SceneById(host, u"intro")->ElementNodeGet(u"foreground::video", true).Peek()->ElementSetByPath(u"x", u"0.5", true);
  return host;
}

TEST(SceneDocuments, ScenesAsTextAreAnMScenesContainerWithTheActiveIdAndNamedChildren) {
  auto host = ShowHost();
  CComBSTR xml;
  ASSERT_HR(S_OK, host->PersistSaveToString(CComBSTR(u"scenes"), &xml, nullptr));
  EXPECT_FALSE(Str(xml).starts_with(u"<?xml"));
  EXPECT_EQ(std::u16string::npos, Str(xml).find(u"attributes_info"));  // attached objects stay out
  const ElementPtr root = Parsed(xml);
  CComBSTR name;
  root.Peek()->NameGet(name);
  EXPECT_EQ(u"m_scenes", Str(name));
  EXPECT_EQ(u"intro", Attr(root.Peek(), u"active_scene"));
  // Type and name are joined into one string so that a single comparison covers the children's
  // number, order, element name and id.
  std::u16string children;
  for (int i = 0; i < root.Peek()->ChildCount(); ++i) {
    ElementPtr child;
    root.Peek()->ChildAt(i, child);
    CComBSTR type;
    child.Peek()->NameGet(type);
    children += Str(type) + u":" + Attr(child.Peek(), u"name") + u" ";
  }
  EXPECT_EQ(u"m_scene:scene_000 m_scene:intro m_scene:outro ", children);

  // The full document holds the same container.
  CComBSTR full;
  ASSERT_HR(S_OK, host->PersistSaveToString(nullptr, &full, nullptr));
  // A null object name saves the whole configuration, so the same attribute now sits one level
  // deeper, behind "m_scenes::".
  const ElementPtr config = Parsed(full);
  config.Peek()->NameGet(name);
  EXPECT_EQ(u"m_config", Str(name));
  EXPECT_EQ(u"intro", Attr(config.Peek(), u"m_scenes::active_scene"));
}

TEST(SceneDocuments, LoadingTheContainerRestoresIdsOrderAndActiveUnderAnyObjectName) {
  auto source = ShowHost();
  CComBSTR scenesXml, fullXml;
  ASSERT_HR(S_OK, source->PersistSaveToString(CComBSTR(u"scenes"), &scenesXml, nullptr));
  ASSERT_HR(S_OK, source->PersistSaveToString(CComBSTR(u""), &fullXml, nullptr));
  struct Case {
    const char16_t* object;
    // Borrowed from the two CComBSTR variables above, which outlive the table.
    BSTR xml;
  } cases[] = {{u"scenes", scenesXml}, {u"SCENES", scenesXml}, {u"config", scenesXml}, {u"", fullXml}};
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.object));
    auto host = MakeHost();
    // A second scene in the receiving host shows that the load replaces the scenes already there:
    // after it exactly the three from the source remain.
    host->ScenesAdd(nullptr, nullptr, nullptr);
    ASSERT_HR(S_OK, host->PersistLoad(CComBSTR(c.object), c.xml, nullptr));
    EXPECT_EQ(u"scene_000,intro*,outro", Ids(host));
    EXPECT_EQ(u"0.5", Attr(SceneById(host, u"intro"), u"foreground::video::x"));
    // The loaded active scene was activated: it carries its scheme.
    EXPECT_FALSE(SceneById(host, u"intro")->SchemeGet().IsEmpty());
  }
}

TEST(SceneDocuments, ASingleSceneDocumentReplacesEveryScene) {
  struct Case {
    const char16_t* object;
    const char16_t* xml;
    const char16_t* ids;
  } cases[] = {
      {u"scenes", u"<m_scene name='solo'><foreground/></m_scene>", u"solo*"},
      {u"scenes", u"<scene><foreground/></scene>", u"scene_000*"},
      {u"config", u"<m_scene name='solo'><foreground/></m_scene>", u"scene_000*,intro,outro"},  // not a scenes document
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.xml));
    auto host = ShowHost();
    // Moves the active mark away from "intro", where ShowHost put it, so the last case shows that
    // the host keeps its current state and not merely its initial one.
    host->ScenesActiveSet(CComBSTR(u"scene_000"), nullptr);
    // S_OK comes back in each case, also for "config", where the document is not taken. Only the
    // ids tell whether anything was loaded.
    ASSERT_HR(S_OK, host->PersistLoad(CComBSTR(c.object), CComBSTR(c.xml), nullptr));
    EXPECT_EQ(std::u16string(c.ids), Ids(host));
  }
}

TEST(SceneDocuments, ASceneNamedOtherwiseIsSavedUnderItsNameAndSkippedByAContainerLoad) {
  auto host = MakeHost();
  CComBSTR id(u"show");
  // The root name "show_scene" is kept as the scene's element name, while the id passed beside it
  // becomes the name attribute when saved.
  ASSERT_HR(S_OK, host->ScenesAdd(CComBSTR(u"<show_scene><foreground/></show_scene>"), &id, nullptr));
  CComBSTR xml;
  ASSERT_HR(S_OK, host->PersistSaveToString(CComBSTR(u"scenes"), &xml, nullptr));
  EXPECT_NE(std::u16string::npos, Str(xml).find(u"<show_scene name='show'")) << corvane::test::Narrow(Str(xml));
  auto loaded = MakeHost();
  ASSERT_HR(S_OK, loaded->PersistLoad(CComBSTR(u"scenes"), xml, nullptr));
  // The saved container also holds the first host's own scene_000 as an m_scene child, so that one
  // loads and "show" is left out.
  EXPECT_EQ(u"scene_000*", Ids(loaded));
}

TEST(SceneDocuments, SourcePathsAreWrittenRelativeToTheTargetAndReadBackAbsolute) {
  // The path is cut at the last folder both share, and each remaining folder of the target becomes
  // one step up. From /show/x to /show/media/a.png the shared part is /show, so one step up leads
  // to "media/a.png". The step itself is written with a backslash, while the rest keeps the
  // slashes it had.
  struct Case {
    const char16_t* target;
    const char16_t* src;
    const char16_t* written;
  } cases[] = {
      {u"C:\\show\\main.xml", u"C:\\show\\img\\a.png", u"img\\a.png"},
      {u"C:\\show\\main.xml", u"C:\\media\\a.png", u"..\\media\\a.png"},
      {u"C:\\Show\\main.xml", u"C:\\show\\img\\a.png", u"..\\show\\img\\a.png"},  // compared with its case
      {u"C:\\show\\main.xml", u"D:\\img\\a.png", u"D:\\img\\a.png"},             // no common folder
      {u"C:\\show\\main.xml", u"http://host/a.png", u"http://host/a.png"},
      {u"/show/x/main.xml", u"/show/x/img/a.png", u"img/a.png"},
      {u"/show/x/main.xml", u"/show/media/a.png", u"..\\media/a.png"},
      {nullptr, u"C:\\show\\img\\a.png", u"C:\\show\\img\\a.png"},  // no target: nothing converted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(corvane::test::Narrow(c.src));
    auto host = MakeHost();
    CoElement* scene = host->ActiveSceneGet_I().Peek();
    scene->ElementSetByPath(u"foreground::img::src", c.src, true);
    scene->ElementSetByPath(u"foreground::group::logo::SRC", c.src, true);  // any case, any depth
    // Elements with IDs among many siblings keep their IDs and types in the written copy.
    CoElement* foreground = scene->ElementNodeGet(u"foreground", false).Peek();
    for (const char16_t* id : {u"cam_a", u"cam_b", u"cam_c", u"cam_d", u"cam_e", u"cam_f", u"cam_g", u"cam_h", u"cam_i"}) {
      CComPtr<IVxElement> cam;
      ASSERT_HR(S_OK, foreground->ElementsAdd(CComBSTR(id), CComBSTR(u"video"), CComBSTR(u"x=0.5"), &cam, 0));
    }
    // XML text has no location of its own, so the "path" parameter names the target folder for
    // saving and again for loading. Both calls must get the same value for the round trip to end
    // at the original path.
    const std::u16string param = c.target ? u"path=" + std::u16string(c.target) : u"";
    CComBSTR xml;
    ASSERT_HR(S_OK, host->PersistSaveToString(CComBSTR(u"scenes"), &xml, CComBSTR(param.c_str())));
    // This plain parse converts no paths, so the checks below see the values exactly as written.
    const ElementPtr root = Parsed(xml);
    EXPECT_EQ(std::u16string(c.written), Attr(root.Peek(), u"m_scene::foreground::img::src"));
    EXPECT_EQ(std::u16string(c.written), Attr(root.Peek(), u"m_scene::foreground::group::logo::SRC"));
    const ElementPtr cam = root.Peek()->ElementNodeGet(u"m_scene::foreground::cam_i", false);
    ASSERT_FALSE(cam.IsEmpty());
    CComBSTR camType;
    cam.Peek()->ElementTypeGet(camType);
    EXPECT_EQ(u"video", Str(camType));
    EXPECT_EQ(u"0.5", Attr(cam.Peek(), u"x"));
    // The host's own scene keeps its paths.
    EXPECT_EQ(std::u16string(c.src), Attr(scene, u"foreground::img::src"));

    auto loaded = MakeHost();
    ASSERT_HR(S_OK, loaded->PersistLoad(CComBSTR(u"scenes"), xml, CComBSTR(param.c_str())));
    CoElement* back = loaded->ActiveSceneGet_I().Peek();
    EXPECT_EQ(std::u16string(c.src), Attr(back, u"foreground::img::src"));
    EXPECT_EQ(std::u16string(c.src), Attr(back, u"foreground::group::logo::SRC"));
  }
}

TEST(SceneDocuments, AUnicodeFileWithTheHeaderStartsWithItInUtf16AndLoadsBack) {
  const fs::path dir = corvane::test::MakeTempDir("scenes-file");
  const fs::path file = dir / "show.xml";
  auto host = ShowHost();
  ASSERT_HR(S_OK, host->PersistSaveToFile(CComBSTR(u"scenes"), CComBSTR(Wide(file).c_str()),
                                          CComBSTR(u"unicode=true xml_header=true")));
  const std::string bytes = FileBytes(file);
  const std::u16string start = u"<?xml version=\"1.0\"?>\r\n<m_scenes";
  // Keeps the memcmp below within the buffer: the expected start is 32 units, so at least 64 bytes
  // must be there.
  ASSERT_GE(bytes.size(), start.size() * 2);
  EXPECT_EQ(0, std::memcmp(bytes.data(), start.data(), start.size() * 2));  // little-endian, no mark

  auto loaded = MakeHost();
  // The load gets no hint about the encoding; it has to recognise UTF-16 from the content,
  // although the file carries no byte order mark.
  ASSERT_HR(S_OK, loaded->PersistLoad(CComBSTR(u"scenes"), CComBSTR(Wide(file).c_str()), nullptr));
  EXPECT_EQ(u"scene_000,intro*,outro", Ids(loaded));
}

TEST(SceneDocuments, LoadsThatCannotReadChangeNothingAndAnEmptyContainerLeavesNoScene) {
  const fs::path dir = corvane::test::MakeTempDir("scenes-load");
  struct Case {
    const char* what;
    // The first text is a valid path whose target can't be read as a file, the second fails in the
    // parser. Both must fail before the present scenes are given up.
    std::u16string text;
  } failing[] = {
      {"a folder", Wide(dir)},
      {"text that is no XML", u"<m_scenes"},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.what);
    auto host = ShowHost();
    EXPECT_TRUE(FAILED(host->PersistLoad(CComBSTR(u"scenes"), CComBSTR(c.text.c_str()), nullptr)));
    EXPECT_EQ(u"scene_000,intro*,outro", Ids(host));
  }
  auto host = ShowHost();
  ASSERT_HR(S_OK, host->PersistLoad(CComBSTR(u"scenes"), CComBSTR(u"<m_scenes active_scene='intro'/>"), nullptr));
  // Both start at 5 so that the calls have to write 0 and -1 themselves. The document names
  // "intro" as active but holds no such scene, and the load still succeeds.
  LONG count = 5, index = 5;
  host->ScenesGetCount(&count);
  EXPECT_EQ(0, count);
  EXPECT_HR(kEmpty, host->ScenesActiveGet(nullptr, &index, nullptr));
  EXPECT_EQ(-1, index);
  EXPECT_HR(S_FALSE, host->ElementsGetCount(&count));
}

TEST(SceneDocuments, SeparateFilesGoIntoTheTargetsSubFolderAndLoadBack) {
  const fs::path dir = corvane::test::MakeTempDir("scenes-separate");
  const fs::path target = dir / "main.xml";
  auto host = ShowHost();
  // This id contains path characters. Its file must still land inside the sub folder, under the
  // name "__x.xml", while the id itself comes back unchanged after loading.
  CComBSTR escape(u"..\\x");
  ASSERT_HR(S_OK, host->ScenesAdd(nullptr, &escape, nullptr));
  SceneById(host, u"intro")->ElementSetByPath(u"foreground::img::src", Wide(dir / "img" / "a.png").c_str(), true);
  ASSERT_HR(S_OK, host->PersistSaveToFile(CComBSTR(u"scenes"), CComBSTR(Wide(target).c_str()),
                                          CComBSTR(u"separate_files=true")));
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    files.push_back(fs::relative(entry.path(), dir).generic_string());
  // Directory iteration has no fixed order, so the list is sorted. "main.xml" comes before
  // "main/..." because '.' sorts just ahead of '/', and the folder "main" is an entry of its own.
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"main", "main.xml", "main/__x.xml", "main/intro.xml", "main/outro.xml",
                                      "main/scene_000.xml"}),
            files);
  // The document only refers to the files.
  const std::string text = FileBytes(target);
  EXPECT_EQ(std::string::npos, text.find("foreground"));
  EXPECT_NE(std::string::npos, text.find("main/intro.xml' name='intro'")) << text;

  auto loaded = MakeHost();
  // No parameters are needed here: loading from a file resolves the references to the scene files
  // and the "src" paths without a "path" value.
  ASSERT_HR(S_OK, loaded->PersistLoad(CComBSTR(u"scenes"), CComBSTR(Wide(target).c_str()), nullptr));
  EXPECT_EQ(u"scene_000,intro*,outro,..\\x", Ids(loaded));
  EXPECT_EQ(u"0.5", Attr(SceneById(loaded, u"intro"), u"foreground::video::x"));
  EXPECT_EQ(Wide(dir / "img" / "a.png"), Attr(SceneById(loaded, u"intro"), u"foreground::img::src"));
}

TEST(SceneDocuments, AFailedWriteLeavesTheEarlierFile) {
  // A name the system takes, but not with the temporary file's suffix behind it.
  const fs::path target = corvane::test::MakeTempDir("scenes-fail") / (std::string(250, 'n') + ".xml");
  { std::ofstream(target) << "<m_scenes active_scene=\"old\"/>"; }
  auto host = ShowHost();
  EXPECT_TRUE(FAILED(host->PersistSaveToFile(CComBSTR(u"scenes"), CComBSTR(Wide(target).c_str()), nullptr)));
  EXPECT_EQ("<m_scenes active_scene=\"old\"/>", FileBytes(target));
}

TEST(SceneDocuments, TheLastSceneLoadsAtCreationRelativeToTheModuleAndIsSavedAtClose) {
  // The process id keeps test processes that run at the same time from sharing this file, which
  // lies next to the module's folder and not in a temporary one.
  const std::u16string name = u"scene-last-" + Wide(std::to_string(GetCurrentProcessId())) + u".xml";
  const std::u16string relative = u"..\\" + name;
  const CComBSTR file = ModulePathResolve(relative.c_str());
  ASSERT_TRUE(file.m_str && Str(file).ends_with(name));
  const fs::path path(corvane::test::Narrow(file.m_str));
  { std::ofstream(path) << "<m_scenes active_scene='b'><m_scene name='a'/><m_scene name='b'/></m_scenes>"; }

  auto host = MakeHost(u"last_scene.load=1 last_scene.path=" + relative);
  EXPECT_HR(S_OK, host->m_hrLastLoad);
  EXPECT_EQ(u"a,b*", Ids(host));
  // Changes the scenes after loading, so the reopened host can tell the file written at close from
  // the one written above.
  host->ScenesRemove(CComBSTR(u"a"));
  ASSERT_HR(S_OK, host->Set(u"last_scene.save", u"1"));
  ASSERT_HR(S_OK, host->Set(u"last_scene.unicode", u"true"));
  ASSERT_HR(S_OK, host->ObjectStart(nullptr));
  // The save takes place during the close, so its result is read from m_hrLastSave afterwards. The
  // host's object must therefore still be held here.
  ASSERT_HR(S_OK, host->ObjectClose());
  EXPECT_HR(S_OK, host->m_hrLastSave);
  auto reopened = MakeHost(u"last_scene.load=true last_scene.path=" + relative);
  EXPECT_EQ(u"b*", Ids(reopened));
  const std::string bytes = FileBytes(path);
  EXPECT_TRUE(bytes.size() > 2 && bytes[0] == '<' && bytes[1] == 0);  // UTF-16
  // Deleted both as cleanup and to set up the next host, which is given the same path with nothing
  // behind it.
  fs::remove(path);

  // A missing file is no error: the host starts with its default scene.
  auto fresh = MakeHost(u"last_scene.load=1 last_scene.path=" + relative);
  EXPECT_TRUE(FAILED(fresh->m_hrLastLoad));
  EXPECT_EQ(u"scene_000*", Ids(fresh));
  // Without "last_scene.load" nothing is read.
  EXPECT_HR(S_FALSE, MakeHost()->m_hrLastLoad);
}

}  // namespace
