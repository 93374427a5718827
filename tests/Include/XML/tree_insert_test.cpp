// The insert family that registers default properties, the case-insensitive list search, setting
// a node's value by path and writing a node into the registry.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"
#include "win/registry.h"

namespace {

using xml_test::AddElement;
using xml_test::RawOf;
using XMLParse::eXMLFixedText;
using XMLParse::XMLName;

std::vector<std::u16string> Dump(CoXMLNode* node) { return xml_test::AttrDump(node); }

using V = std::vector<std::u16string>;

// The result of NodeValueGetStr is not checked: a node without a text run leaves the string null
// and gives an empty result here, so callers cannot tell a missing value from an empty one.
std::u16string OwnValue(CoXMLNode* node) {
  CComBSTR value;
  node->NodeValueGetStr(value);
  return value.m_str ? std::u16string(value.m_str, value.Length()) : std::u16string();
}

// Positions count from 0 and refer to the table as it stands at the time of the call, so the order
// of the inserts decides the final layout.
TEST(AttrInsert, PositionsResetAndUniqueNames) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"node");
  CoXMLNode* node = RawOf(root);
  EXPECT_TRUE(node->AttrInsertText(u"a", u"1", false));
  EXPECT_TRUE(node->AttrInsertText(u"b", u"2", false, 1000));  // out of range: appended
  EXPECT_TRUE(node->AttrInsertText(u"c", u"3", false, 0));     // first
  EXPECT_TRUE(node->AttrInsert(XMLName(u"dxx", 1), false, 1));  // counted name, empty value
  // The table grows as a, then a b, then c a b, and position 1 puts d between c and a. Of "dxx"
  // only the one counted character becomes the name.
  EXPECT_EQ(Dump(node), (V{u"c=3", u"d=", u"a=1", u"b=2"}));

  // Names stay unique: without the reset flag the existing attribute is left as it is.
  EXPECT_FALSE(node->AttrInsertText(u"a", u"again", false));
  // A reset replaces the value in place: a stays third although it is set again. The insert
  // without a text resets the value to empty in the same way.
  EXPECT_TRUE(node->AttrInsertText(u"a", u"reset", true));
  EXPECT_TRUE(node->AttrInsert(u"b", true));
  EXPECT_EQ(Dump(node), (V{u"c=3", u"d=", u"a=reset", u"b="}));

  // A count of -2 is reported by a thrown HRESULT and not by a false return, so a caller that
  // passes counted names has to expect both.
  EXPECT_THROW(node->AttrInsertText(XMLName(u"x", -2), u"v", false), HRESULT);
}

TEST(AttrInsert, FixedTextsAreAppended) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"MPG2");
  CoXMLNode* node = RawOf(root);
  // An attribute that is already there shows that the inserts without a position land behind it.
  ASSERT_TRUE(node->AttrInsertText(u"first", u"x", false));
  const struct {
    eXMLFixedText which;
    std::u16string text;
  } cases[] = {
      {eXMLFixedText::DecoderMpeg2, u"Corvane MPEG-2 Decoder"},
      {eXMLFixedText::DecoderDvcproHdNoSpace, u"Corvane DVCPRO-HD Video Decoder,MainConcept DVCPro HD Video Decoder"},
      {eXMLFixedText::SubtypesXvid, u"{78766964-0000-0010-8000-00AA00389B71},{64697678-0000-0010-8000-00AA00389B71}"},
      {eXMLFixedText::CropNone, u"0.0%,0.0%,0.0%,0.0%"},
      {eXMLFixedText::DirectOut, u"direct_out"},
  };
  V expected{u"first=x"};
  int i = 0;
  for (const auto& c : cases) {
    // Names run n0, n1 and so on with a single digit, which holds for up to ten cases.
    const std::u16string name = u"n" + std::u16string(1, static_cast<char16_t>(u'0' + i++));
    EXPECT_TRUE(node->AttrInsertFixedText(name.c_str(), false, c.which));
    expected.push_back(name + u"=" + c.text);
  }
  EXPECT_EQ(Dump(node), expected);
}

TEST(AttrInsert, NameAliasRenamesTheNode) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"root");
  CoXMLNode* parent = RawOf(root);
  parent->NameAttrKeySet(u"name");
  XMLNodePtr childPtr;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(childPtr, u"old", parent, parent->NameAttrKey()));
  // The child must be in its parent's table before the rename, because the lookup below checks
  // that the parent's entry follows the new name.
  ASSERT_TRUE(parent->ChildAppend(childPtr));
  CoXMLNode* child = RawOf(childPtr);

  // The key handed over at creation makes "name" stand for the node's own name: the insert
  // succeeds, yet no attribute is added.
  EXPECT_TRUE(child->AttrInsertText(u"name", u"renamed", false));
  EXPECT_EQ(child->AttrCount(), 0);
  EXPECT_EQ(std::u16string(child->NameRef()), u"renamed");
  EXPECT_EQ(std::u16string(child->NameRef(true)), u"old");  // the first name is kept
  XMLNodePtr found;
  ASSERT_TRUE(parent->NodeGetByPath(found, u"renamed", false));
  EXPECT_EQ(RawOf(found), child);
  // Other names are attributes as usual.
  EXPECT_TRUE(child->AttrInsertText(u"names", u"x", false));
  // "names" merely starts with the key "name" and stays an attribute, so the key is compared as a
  // whole.
  EXPECT_EQ(Dump(child), (V{u"names=x"}));
}

TEST(StrListFindI, FindsIgnoringCase) {
  const LPCWSTR list[] = {u"disabled", u"enabled", nullptr};
  INT index = -1;
  EXPECT_TRUE(XMLParse::StrListFindI(list, u"ENABLED", &index));
  EXPECT_EQ(index, 1);
  // The index is put back to -1 after the hit so that the last check can show that failed searches
  // leave it untouched.
  index = -1;
  // "enable" is only the beginning of an entry, and an entry has to match in full.
  EXPECT_FALSE(XMLParse::StrListFindI(list, u"enable", &index));
  EXPECT_FALSE(XMLParse::StrListFindI(list, nullptr, &index));
  EXPECT_FALSE(XMLParse::StrListFindI(nullptr, u"enabled", &index));
  EXPECT_EQ(index, -1);
}

TEST(NodeValueSetByPath, EmptyExistingMissingAndNullPaths) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"root");
  CoXMLNode* node = RawOf(root);
  XMLNodePtr a = AddElement(node, u"a");
  AddElement(RawOf(a), u"b");

  // The empty path addresses the node itself, while a null path is refused below.
  EXPECT_TRUE(node->NodeValueSetByPath(u"", u"own", 0));
  EXPECT_EQ(OwnValue(node), u"own");
  EXPECT_TRUE(node->NodeValueSetByPath(u"a::b", u"deep", 0));
  XMLNodePtr b;
  ASSERT_TRUE(node->NodeGetByPath(b, u"a::b", false));
  EXPECT_EQ(OwnValue(RawOf(b)), u"deep");

  // The saved text is compared after the two refused calls, so a partly created path or a changed
  // value would show up.
  const std::u16string before = xml_test::SaveXml(node);
  EXPECT_FALSE(node->NodeValueSetByPath(u"a::missing", u"x", 0));
  EXPECT_FALSE(node->NodeValueSetByPath(nullptr, u"x", 0));
  EXPECT_EQ(xml_test::SaveXml(node), before);

  // The last argument decides about missing nodes: with 0 the call fails, with 1 the node is
  // created under a and takes the value.
  EXPECT_TRUE(node->NodeValueSetByPath(u"a::made", u"new", 1));
  XMLNodePtr made;
  ASSERT_TRUE(node->NodeGetByPath(made, u"a::made", false));
  EXPECT_EQ(OwnValue(RawOf(made)), u"new");
}

class SaveToRegistry : public corvane::test::PrivateEnvTest {
 protected:
  // Type and bytes of one value under the saved key.
  DWORD Read(const char16_t* name, std::vector<BYTE>& data) {
    HKEY key = nullptr;
    // The ASSERT macros need a function returning void, so a failed open is recorded here without
    // ending the test.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, kPath, 0, KEY_QUERY_VALUE, &key));
    DWORD type = REG_NONE, size = 0;
    data.clear();
    // The first query asks for the size only and the second fills the buffer. For a value that
    // does not exist, the type stays REG_NONE and data stays empty.
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      data.resize(size);
      RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    }
    RegCloseKey(key);
    return type;
  }
  static constexpr const char16_t* kPath = u"Software\\Corvane\\Saved";
};

TEST_F(SaveToRegistry, ValueKindsFollowTheText) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"node");
  CoXMLNode* node = RawOf(root);
  node->AttrInsertText(u"a", u"12", false);
  node->AttrInsertText(u"b", u"0x000000000000001F", false);
  node->AttrInsertText(u"c", u"-5", false);
  node->AttrInsert(u"d", false);
  node->AttrInsertText(u"e", u"0x000000000000001f", false);  // lower case stays text
  // The prefix is joined to each attribute name with a dot, so a is stored as "p.a".
  ASSERT_HR(S_OK, CoXMLNode::SaveToRegistry(root, HKEY_CURRENT_USER, kPath, u"p"));

  std::vector<BYTE> data;
  ASSERT_EQ(Read(u"p.a", data), static_cast<DWORD>(REG_DWORD));
  // The size is asserted before the bytes are read as a number, so a short value ends the test and
  // is not read past its end.
  ASSERT_EQ(data.size(), sizeof(DWORD));
  EXPECT_EQ(*reinterpret_cast<const DWORD*>(data.data()), 12u);
  // "0x" with sixteen upper-case digits becomes a 64-bit number: 1F is 31.
  ASSERT_EQ(Read(u"p.b", data), static_cast<DWORD>(REG_QWORD));
  ASSERT_EQ(data.size(), sizeof(ULONGLONG));
  EXPECT_EQ(*reinterpret_cast<const ULONGLONG*>(data.data()), 31u);
  // A minus sign keeps the text from becoming a number, so "-5" is stored as a string.
  ASSERT_EQ(Read(u"p.c", data), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"-5");
  ASSERT_EQ(Read(u"p.d", data), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"");
  EXPECT_EQ(Read(u"p.e", data), static_cast<DWORD>(REG_SZ));
}

TEST_F(SaveToRegistry, NullNodeIsAPointerError) {
  EXPECT_HR(E_POINTER, CoXMLNode::SaveToRegistry(XMLNodePtr(), HKEY_CURRENT_USER, kPath, nullptr));
}

TEST_F(SaveToRegistry, ValuesAlreadyStoredAreNotWrittenAgain) {
  XMLNodePtr root = XMLParse::XMLNodeNew(u"node");
  CoXMLNode* node = RawOf(root);
  node->AttrInsertText(u"a", u"12", false);
  node->AttrInsertText(u"b", u"text", false);
  ASSERT_HR(S_OK, CoXMLNode::SaveToRegistry(root, HKEY_CURRENT_USER, kPath, nullptr));
  // The store replaces its file on every write: an unchanged file keeps its inode.
  auto inode = [this] {
    struct stat info {};
    // A failed stat gives 0, which the check on the first inode rules out, so two failures cannot
    // pass as an unchanged file.
    return ::stat(RegistryFile().c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto first = inode();
  ASSERT_NE(0u, first);
  ASSERT_HR(S_OK, CoXMLNode::SaveToRegistry(root, HKEY_CURRENT_USER, kPath, nullptr));
  EXPECT_EQ(first, inode());
  // A changed value, also of another kind, is written.
  node->AttrStringSet(u"a", u"twelve", true);
  // Only a differs now: "twelve" is no number, so its stored kind goes from REG_DWORD to REG_SZ.
  ASSERT_HR(S_OK, CoXMLNode::SaveToRegistry(root, HKEY_CURRENT_USER, kPath, nullptr));
  EXPECT_NE(first, inode());
  std::vector<BYTE> data;
  // Without a prefix the value carries the bare attribute name.
  ASSERT_EQ(Read(u"a", data), static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data())), u"twelve");
}

}  // namespace
