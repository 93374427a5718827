// Property strings applied to nodes, nodes saved to files, the option description, typed reads of
// well-known keys, full keys, the module's version record, the crash-test switch and the
// local-process test of frames.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "../Base/LogCapture.h"
#include "Devices/VxPropsOptions.h"
#include "DSTL/CrashTest.h"
#include "Base/FrameLocal.h"
#include "TypeLib/Quorvel.h"
#include "Video/VxPropsStrings.h"
#include "WinAPI/Diagnostics.h"
#include "XML/XMLProps.h"
#include "XML/XMLTree.h"
#include "support/Support.h"
#include "support/FakeFrame.h"
#include "win/utf.h"

using corvane::test::U16Eq;
using XMLParse::XMLHeld;
using XMLParse::XMLName;

namespace fs = std::filesystem;

namespace {

using Node = XMLHeld<CoXMLNode>;

XMLNodePtr NewTree(const char16_t* name = u"m-props") { return XMLParse::XMLNodeNew(name); }

std::u16string Text(CoXMLNode* root, const char16_t* path) {
  CComBSTR text;
  XMLParse::PropsGetStr(root, path, text);
  return text.m_str ? std::u16string(text.m_str) : std::u16string();
}

std::u16string Value(CoXMLNode* node) {
  CComBSTR text;
  node->NodeValueGetStr(text);
  return text.m_str ? std::u16string(text.m_str) : std::u16string();
}

}  // namespace

// ---- PropsSetFromString ----

TEST(PropsStrings, SetFromStringChoosesTheFormOutsideQuotes) {
  struct Case {
    const char16_t* text;
    eVxPropsString kind;
  } cases[] = {
      {u"a=1 b='x y'", eVxPS_Attributes},
      {u"title='<b>bold</b>' size=2", eVxPS_Attributes},  // the only "<" is quoted
      {u"<node a='1'/>", eVxPS_XML},
      {u"just text", eVxPS_Value},
      {u"<b>no equals</b>", eVxPS_Value},  // XML without "=" outside quotes stays text
      {u"'a=b' <c>", eVxPS_Value},         // the "=" is quoted
      {u"x=\"it's\" <y/>", eVxPS_XML},    // a single quote inside double quotes opens nothing
      {u"", eVxPS_Empty},
      {nullptr, eVxPS_Empty},
  };
  for (const Case& c : cases) EXPECT_EQ(c.kind, PropsStringKindGet(c.text)) << corvane::test::Narrow(c.text);
}

TEST(PropsStrings, SetFromStringAppliesEachForm) {
  XMLNodePtr tree = NewTree();
  Node root(tree);
  ASSERT_HR(S_OK, root->PropsSetFromString(u"a=1 b='x y' title='<b>'"));
  EXPECT_EQ(u"1", Text(root.get(), u"a"));
  EXPECT_EQ(u"x y", Text(root.get(), u"b"));
  EXPECT_EQ(u"<b>", Text(root.get(), u"title"));
  EXPECT_EQ(0, root->ChildCount());

  // Pairs are paths: nodes on the way are created.
  ASSERT_HR(S_OK, root->PropsSetFromString(u"video::width=1920"));
  EXPECT_EQ(u"1920", Text(root.get(), u"video::width"));

  ASSERT_HR(S_OK, root->PropsSetFromString(u"<b>no pairs</b>"));
  EXPECT_EQ(u"<b>no pairs</b>", Value(root.get()));
  EXPECT_EQ(u"1", Text(root.get(), u"a"));  // a value leaves the attributes

  // XML replaces the node's attributes and children.
  ASSERT_HR(S_OK, root->PropsSetFromString(u"<cfg mode='fast'><sub x='2'/></cfg>"));
  EXPECT_EQ(u"fast", Text(root.get(), u"mode"));
  EXPECT_EQ(u"2", Text(root.get(), u"sub::x"));
  EXPECT_EQ(u"", Text(root.get(), u"a"));
  EXPECT_HR(E_INVALIDARG, root->PropsSetFromString(u"x=1 <"));

  // Empty text empties the node.
  ASSERT_HR(S_OK, root->PropsSetFromString(u"k=v"));
  ASSERT_HR(S_OK, root->PropsSetFromString(u""));
  EXPECT_EQ(0, root->AttrCount());
  EXPECT_EQ(0, root->ChildCount());
}

// ---- NodeSaveFile ----

class PropsSaveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("props_save_" + std::to_string(GetCurrentProcessId()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    tree_ = NewTree();
    Node root(tree_);
    root->AttrStringSet(XMLName(u"name"), u"caf\u00e9", true);
    XMLNodePtr child;
    root->NodeGetByPath(child, u"stat", true);
    Node(child)->AttrIntSet(XMLName(u"frames"), 5, true);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::u16string Path(const char* name) const { return corvane::win::ToUtf16((dir_ / name).string()); }
  static std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Files of the folder other than `keep`: temporary files left behind.
  int Others(const char* keep) const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename() != keep) ++n;
    return n;
  }
  std::u16string Xml() {
    CComBSTR xml;
    Node(tree_)->NodeSaveXML(&xml);
    return std::u16string(xml.m_str);
  }

  fs::path dir_;
  XMLNodePtr tree_;
};

TEST_F(PropsSaveFile, CreatesTheFileAsUtf8WithTheHeader) {
  const std::u16string path = Path("new.xml");
  ASSERT_HR(S_OK, Node(tree_)->NodeSaveFile(path.c_str(), false, u"<?xml version=\"1.0\"?>\r\n"));
  EXPECT_EQ("<?xml version=\"1.0\"?>\r\n" + corvane::win::ToUtf8(Xml()), Read(dir_ / "new.xml"));
  EXPECT_EQ(0, Others("new.xml"));
}

TEST_F(PropsSaveFile, ReplacesAnExistingFileAsUtf16) {
  std::ofstream(dir_ / "cfg.xml") << "old contents that are longer than the new ones ..........................";
  const std::u16string path = Path("cfg.xml");
  ASSERT_HR(S_OK, Node(tree_)->NodeSaveFile(path.c_str(), true, u"H"));
  const std::u16string expected = u"H" + Xml();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(expected.data()), expected.size() * 2), Read(dir_ / "cfg.xml"));
  EXPECT_EQ(0, Others("cfg.xml"));
}

TEST_F(PropsSaveFile, FailureLeavesTheTargetAsItWasAndNoTemporaryFile) {
  // A read-only target cannot be replaced: the old contents stay whole.
  std::ofstream(dir_ / "ro.xml") << "old";
  fs::permissions(dir_ / "ro.xml", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::u16string path = Path("ro.xml");
  EXPECT_TRUE(FAILED(Node(tree_)->NodeSaveFile(path.c_str(), false, nullptr)));
  EXPECT_EQ("old", Read(dir_ / "ro.xml"));
  EXPECT_EQ(0, Others("ro.xml"));

  // A folder in the way: nothing is written anywhere.
  fs::create_directory(dir_ / "folder.xml");
  const std::u16string folder = Path("folder.xml");
  EXPECT_TRUE(FAILED(Node(tree_)->NodeSaveFile(folder.c_str(), false, nullptr)));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.xml"));
  EXPECT_EQ(1, Others("ro.xml"));

  // A missing folder: the temporary file cannot even be made.
  const std::u16string missing = Path("no/such/file.xml");
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), Node(tree_)->NodeSaveFile(missing.c_str(), false, nullptr));
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(PropsSaveFile, WithoutAPathNothingIsWritten) {
  EXPECT_HR(S_OK, Node(tree_)->NodeSaveFile(nullptr, false, nullptr));
  EXPECT_EQ(0, Others(""));
}

TEST(PropsStrings, RepeatedSavesLeaveOnlyTheTarget) {
  const fs::path dir = fs::temp_directory_path() / ("props_names_" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  XMLNodePtr tree = NewTree();
  for (int i = 0; i < 20; ++i) {
    const std::u16string path = corvane::win::ToUtf16((dir / "t.xml").string());
    ASSERT_HR(S_OK, Node(tree)->NodeSaveFile(path.c_str(), false, nullptr));
  }
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(1, files);
  fs::remove_all(dir);
}

// ---- option description, pixel format, ref_id, keys ----

TEST(PropsStrings, AttributesInfoOptionSet) {
  XMLNodePtr info = NewTree(u"attributes_info");
  const LPCWSTR values[] = {u"none", u"embedded", u"external", nullptr};
  XMLNodePtr option = AttributesInfoOptionSet(Node(info).get(), values);
  ASSERT_FALSE(option.IsEmpty());
  Node node(option);
  EXPECT_EQ(u"none|embedded|external", Text(node.get(), u"values"));
  EXPECT_EQ(u"option_fixed", Text(node.get(), u"type"));
  // A second description updates the same child.
  const LPCWSTR one[] = {u"only", nullptr};
  AttributesInfoOptionSet(Node(info).get(), one);
  EXPECT_EQ(1, Node(info)->ChildCount());
  EXPECT_EQ(u"only", Text(Node(info).get(), u"external_audio::values"));
  EXPECT_TRUE(AttributesInfoOptionSet(nullptr, values).IsEmpty());
}

TEST(PropsStrings, PixelFormat) {
  struct Case {
    const char16_t* text;  // null: no attribute
    DWORD fcc;
  } cases[] = {
      {nullptr, 0},
      {u"", 0},
      {u"default", 0},
      {u"DEFAULT", 0},
      {u"nv12", static_cast<DWORD>(eQvCC_NV12)},
      {u"BGR", static_cast<DWORD>(eQvCC_ARGB32)},
      {u"ABCD", 0x44434241},
  };
  for (const Case& c : cases) {
    XMLNodePtr tree = NewTree();
    Node root(tree);
    if (c.text) root->AttrStringSet(XMLName(u"pixel_format"), c.text, true);
    EXPECT_EQ(c.fcc, static_cast<DWORD>(PropsPixelFormatGet(root.get()))) << corvane::test::Narrow(c.text);
  }
}

TEST(PropsStrings, RefIdReadsSuffixesAndKeepsTheText) {
  struct Case {
    const char16_t* text;
    INT value;
  } cases[] = {
      {u"2K", 2000}, {u"true", 1}, {u"TRUE", 1}, {u"3k", 3},     {u"", 0},
      {u"12", 12},   {u"5M", 5000000}, {u"1G", 1000000000}, {u"-4", -4}, {u"9G", 2147483647},
  };
  for (const Case& c : cases) {
    XMLNodePtr tree = NewTree();
    Node root(tree);
    root->AttrStringSet(XMLName(u"ref_id"), c.text, true);
    EXPECT_EQ(c.value, PropsRefIdGet(root.get())) << corvane::test::Narrow(c.text);
    EXPECT_EQ(c.value, PropsRefIdGet(root.get())) << corvane::test::Narrow(c.text);  // the kept number
    EXPECT_EQ(std::u16string(c.text), Text(root.get(), u"ref_id"));
  }
  XMLNodePtr tree = NewTree();
  EXPECT_EQ(0, PropsRefIdGet(Node(tree).get()));
  Node(tree)->AttrIntSet(XMLName(u"ref_id"), 7, true);
  EXPECT_EQ(7, PropsRefIdGet(Node(tree).get()));
  EXPECT_EQ(0, PropsRefIdGet(nullptr));
}

TEST(PropsStrings, KeyJoinBuildsTheFullKey) {
  XMLNodePtr tree = NewTree();
  Node root(tree);
  root->AttrStringSet(XMLName(u"top"), u"1", true);
  XMLParse::PropsStringSet(root.get(), u"a::b::x", u"1", true, false);
  XMLParse::PropsStringSet(root.get(), u"a::b::y.z", u"2", true, false);
  XMLNodePtr b;
  root->NodeGetByPath(b, u"a::b", false);

  CComBSTR key;
  CComBSTR name;
  ASSERT_TRUE(VxPropsHelper::KeyJoin(Node(b).get(), 1, root.get(), key, std::addressof(name)));
  EXPECT_THAT(key.m_str, U16Eq(u"a::b::y.z"));
  EXPECT_THAT(name.m_str, U16Eq(u"y.z"));
  ASSERT_TRUE(VxPropsHelper::KeyJoin(root.get(), 0, root.get(), key));
  EXPECT_THAT(key.m_str, U16Eq(u"top"));
  EXPECT_FALSE(VxPropsHelper::KeyJoin(Node(b).get(), 2, root.get(), key));
  EXPECT_EQ(0u, key.Length());
  EXPECT_FALSE(VxPropsHelper::KeyJoin(Node(b).get(), -1, root.get(), key));
}

TEST(PropsStrings, PropsNodeXMLGet) {
  XMLNodePtr tree = NewTree();
  Node(tree)->AttrStringSet(XMLName(u"a"), u"1", true);
  CComBSTR expected;
  Node(tree)->NodeSaveXML(&expected);
  CComBSTR xml;
  ASSERT_HR(S_OK, PropsNodeXMLGet(tree, &xml));
  EXPECT_THAT(xml.m_str, U16Eq(expected.m_str));
  EXPECT_HR(E_INVALIDARG, PropsNodeXMLGet(XMLNodePtr(), &xml));
  EXPECT_HR(E_POINTER, PropsNodeXMLGet(tree, nullptr));
}

// ---- version record ----

TEST(PropsDiagnostics, ModuleVersionInfoOfThisModule) {
  char16_t path[1040] = {};
  GetModuleFileNameW(nullptr, path, 1040);
  VX_MODULE_VERSION info{1, 2, 3, 4};
  ASSERT_HR(S_OK, ModuleVersionInfoGet(path, &info));
  EXPECT_EQ(0x00010000u, info.dwProductVersionMS);  // 1.0
  EXPECT_EQ(0u, info.dwProductVersionLS);
  EXPECT_EQ(0x00010000u, info.dwFileVersionMS);
  EXPECT_EQ(0u, info.dwFileVersionLS);
}

TEST(PropsDiagnostics, ModuleVersionInfoFailures) {
  VX_MODULE_VERSION info{1, 2, 3, 4};
  const fs::path text = fs::temp_directory_path() / ("props_version_" + std::to_string(GetCurrentProcessId()));
  std::ofstream(text) << "not a module";
  const std::u16string textPath = corvane::win::ToUtf16(text.string());
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), ModuleVersionInfoGet(textPath.c_str(), &info));
  EXPECT_EQ(0u, info.dwProductVersionMS);  // cleared first
  fs::remove(text);
  EXPECT_HR(HRESULT_FROM_WIN32(ERROR_NOT_FOUND), ModuleVersionInfoGet(u"/no/such/module.so", &info));

  corvane::test::LogCapture log;
  EXPECT_HR(E_INVALIDARG, ModuleVersionInfoGet(nullptr, &info));
  EXPECT_HR(E_POINTER, ModuleVersionInfoGet(u"x", nullptr));
  EXPECT_EQ(1u, log.Matching(u"pszModule != 0").size());
  EXPECT_EQ(1u, log.Matching(u"pVerInfo != 0").size());
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ("Include\\WinAPI\\Diagnostics", log.Lines()[0].source);
}

TEST(PropsDiagnostics, NullArgumentsAreRefusedAlsoWithoutALog) {
  // The assertion answers non-zero while no log is open; the check must not depend on it.
  EXPECT_HR(E_INVALIDARG, ModuleVersionInfoGet(nullptr, nullptr));
  EXPECT_HR(E_POINTER, ModuleVersionInfoGet(u"x", nullptr));
}

TEST(PropsDiagnostics, CrashTestsAreOffByDefault) {
#ifndef CORVANE_CRASH_TEST
  EXPECT_FALSE(CrashTest_Available());
  EXPECT_HR(S_FALSE, CrashTest_Start("read"));
  EXPECT_HR(S_FALSE, CrashTest_Start(nullptr));
#else
  EXPECT_TRUE(CrashTest_Available());
  EXPECT_HR(E_INVALIDARG, CrashTest_Start("unknown"));
  EXPECT_HR(E_INVALIDARG, CrashTest_Start(nullptr));
#endif
}

// ---- local-process test of frames ----

namespace {

class CFakeFrame : public CComObjectRootEx<CComMultiThreadModel>, public corvane::test::FakeQvFrame {
 public:
  BEGIN_COM_MAP(CFakeFrame)
  COM_INTERFACE_ENTRY(IQvFrame)
  END_COM_MAP()

  STDMETHOD(QvGetProcessID)(DWORD* _pdwProcessID) override {
    if (m_hrPid != S_OK) return m_hrPid;
    *_pdwProcessID = m_dwPid;
    return S_OK;
  }
  HRESULT m_hrPid = S_OK;
  DWORD m_dwPid = 0;
};

class CFakeSideData : public CComObjectRootEx<CComMultiThreadModel>, public IQvSideData {
 public:
  BEGIN_COM_MAP(CFakeSideData)
  COM_INTERFACE_ENTRY(IQvSideData)
  END_COM_MAP()

  STDMETHOD(QvDataGetByIndex)(LONG, BSTR*, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvObjGetByIndex)(LONG, BSTR*, IUnknown**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvDataGet)(BSTR, LONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHOD(QvDataSet)(BSTR, LONG, LONGLONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjGet)(BSTR, IUnknown**, LONG) override { return E_NOTIMPL; }
  STDMETHOD(QvObjSet)(BSTR, IUnknown*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrGetByIndex)(LONG, BSTR*, BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(QvStrSet)(BSTR, BSTR) override { return E_NOTIMPL; }
  STDMETHOD(QvStrGet)(BSTR name, BSTR* text) override {
    if (m_bsPid.Length() == 0 || lstrcmpW(name, u"_process_pid_") != 0) return S_FALSE;
    return m_bsPid.CopyTo(text);
  }
  CComBSTR m_bsPid;
};

template <class T>
CComPtr<IUnknown> Make(T** object) {
  CComObject<T>* made = nullptr;
  CComObject<T>::CreateInstance(&made);
  CComPtr<IUnknown> unknown;
  made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
  *object = made;
  return unknown;
}

}  // namespace

TEST(PropsFrames, LocalProcessByFrameIdOrSideData) {
  const DWORD self = GetCurrentProcessId();
  CFakeFrame* frame = nullptr;
  CComPtr<IUnknown> f = Make(&frame);
  frame->m_dwPid = self;
  EXPECT_TRUE(Frame_IsLocalProcess(f));
  frame->m_dwPid = self + 1;
  EXPECT_FALSE(Frame_IsLocalProcess(f));
  frame->m_hrPid = E_NOTIMPL;  // no answer: nothing else to ask, so local
  EXPECT_TRUE(Frame_IsLocalProcess(f));

  CFakeSideData* side = nullptr;
  CComPtr<IUnknown> s = Make(&side);
  EXPECT_TRUE(Frame_IsLocalProcess(s));  // no "_process_pid_"
  side->m_bsPid = CComBSTR(corvane::win::ToUtf16(std::to_string(self + 7)).c_str());
  EXPECT_FALSE(Frame_IsLocalProcess(s));
  side->m_bsPid = CComBSTR(corvane::win::ToUtf16(std::to_string(self)).c_str());
  EXPECT_TRUE(Frame_IsLocalProcess(s));
  EXPECT_TRUE(Frame_IsLocalProcess(nullptr));
}
