// The XML writer and parser over a corpus of files, checked against pugixml, and saving a tree
// while other threads change it.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "XML/XMLNode.h"
#include "XmlTestNodes.h"
#include "support/Support.h"
#include "windows.h"

namespace {

using xml_test::RawOf;
using xml_test::SaveXml;

using corvane::test::Narrow;
using namespace XMLParse;

// Asks for the length first, then converts into a string of exactly that size. The byte count is
// passed, so no terminator is counted: the four UTF-8 bytes of U+1F600 give two units. Empty input
// returns early because MultiByteToWideChar treats a length of 0 as an error.
std::u16string Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

bool WellFormed(const std::u16string& xml, pugi::xml_document& doc) {
  const std::string utf8 = Narrow(xml);
  // Turns off the changes pugixml would make to white space in attributes and to line ends.
  // Otherwise a tab in a value would come back as a space and differ from our tree.
  const unsigned options =
      pugi::parse_default & ~(pugi::parse_wnorm_attribute | pugi::parse_wconv_attribute | pugi::parse_eol);
  // load_buffer works on its own copy of the bytes, so doc stays valid after utf8 goes out of
  // scope.
  const pugi::xml_parse_result r = doc.load_buffer(utf8.data(), utf8.size(), options);
  if (!r) ADD_FAILURE() << r.description() << " at " << r.offset << " in\n" << utf8;
  return static_cast<bool>(r);
}

// The elements and attributes of our tree and of pugixml's reading of what we wrote agree.
void ExpectSameElements(CoXMLNode* ours, const pugi::xml_node& theirs, int depth = 0) {
  ASSERT_EQ(Narrow(ours->NameRef(true)), theirs.name());
  std::vector<std::pair<std::string, std::string>> a, b;
  // Attributes are gathered as ordered pairs, so a changed order or a repeated name counts as a
  // difference too. A null value is taken as empty text, which is how pugixml reports an attribute
  // without content.
  for (int i = 0; i < ours->AttrCount(); ++i) {
    LPCWSTR value = ours->AttrGetByIndexStr(i);
    a.emplace_back(Narrow(ours->AttrNameGetByIndex(i)), Narrow(value ? value : u""));
  }
  for (const pugi::xml_attribute& at : theirs.attributes()) b.emplace_back(at.name(), at.value());
  EXPECT_EQ(a, b) << "in " << theirs.name();
  std::vector<CoXMLNode*> elements;
  // Keeps a reference to each child while the raw pointers in elements are in use; the smart
  // pointer inside the loop lasts for one turn only.
  std::vector<XMLNodePtr> held;
  for (int i = 0; i < ours->ChildCount(); ++i) {
    XMLNodePtr child;
    ours->ChildAt(i, child);
    // Text nodes are left out here, and everything but elements is left out on the other side, so
    // the two lists can be matched by position. Text content is not compared.
    if (!RawOf(child)->IsText()) elements.push_back(RawOf(child));
    held.push_back(child);
  }
  size_t k = 0;
  for (const pugi::xml_node& c : theirs.children()) {
    if (c.type() != pugi::node_element) continue;
    // Has to stop before the index below runs past our list. The check after the loop covers the
    // opposite case, elements that only our tree has.
    ASSERT_LT(k, elements.size()) << "extra element " << c.name();
    ExpectSameElements(elements[k++], c, depth + 1);
  }
  EXPECT_EQ(k, elements.size());
}

std::vector<std::filesystem::path> Corpus() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(CORVANE_FIXTURES_DIR) / "xml")) {
    const std::string name = e.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    if (name.rfind("text_", 0) == 0 && e.path().extension() == ".xml") files.push_back(e.path());
  }
  // The order of a directory listing is unspecified; sorting makes each run go through the files
  // in the same order.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(TextCorpus, SaveParseSaveIsStableAndWellFormed) {
  const auto files = Corpus();
  // Without a minimum, an empty folder would let the loop run zero times and the test pass.
  ASSERT_GE(files.size(), 8u);
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    // Binary mode keeps the line ends of the file as they are, so the parser sees them
    // unconverted.
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::u16string source = Widen(bytes.str());

    XMLNodePtr first = XMLNodeNew(u"");
    ASSERT_EQ(S_OK, RawOf(first)->ParseElement(source.c_str(), nullptr, false));
    const std::u16string saved = SaveXml(RawOf(first));
    pugi::xml_document doc;
    ASSERT_TRUE(WellFormed(saved, doc));
    // Compares the tree read from the source with an independent reading of what was saved from
    // it. A loss in our writer shows here even if our own parser would read the result back
    // without complaint.
    ExpectSameElements(RawOf(first), doc.document_element());

    XMLNodePtr second = XMLNodeNew(u"");
    ASSERT_EQ(S_OK, RawOf(second)->ParseElement(saved.c_str(), nullptr, false));
    const std::u16string again = SaveXml(RawOf(second));
    // A tab or line break given as a reference is read as that character, which the writer
    // writes as it is and the reader then reads as a space: such a file is stable from its
    // second save on.
    if (path.filename() != "text_entities.xml") {
      EXPECT_EQ(Narrow(saved), Narrow(again));
    }
    // The third round holds for each file, the entities file included: by then the characters that
    // change on the first reading have settled.
    XMLNodePtr third = XMLNodeNew(u"");
    ASSERT_EQ(S_OK, RawOf(third)->ParseElement(again.c_str(), nullptr, false));
    EXPECT_EQ(Narrow(again), Narrow(SaveXml(RawOf(third))));
  }
}

TEST(TextCorpus, WhatTheFilesHold) {
  auto load = [](const char* name) {
    std::ifstream in(std::filesystem::path(CORVANE_FIXTURES_DIR) / "xml" / name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    XMLNodePtr node = XMLNodeNew(u"");
    // EXPECT, not ASSERT, because the lambda returns a node and ASSERT can be used only where
    // nothing is returned.
    EXPECT_EQ(S_OK, RawOf(node)->ParseElement(Widen(bytes.str()).c_str(), nullptr, false));
    return node;
  };
  auto value = [](CoXMLNode* root, LPCWSTR path) {
    XMLNodePtr node;
    // A missing node gives a text of its own, so it cannot be taken for a node whose text is
    // empty.
    if (!root->NodeGetByPath(node, path, false) || node.IsEmpty()) return std::string("(none)");
    CComBSTR text;
    RawOf(node)->NodeValueGetStr(text);
    return Narrow(text.m_str ? text.m_str : u"");
  };
  XMLNodePtr entities = load("text_entities.xml");
  EXPECT_EQ("<>&'\"\u00A9\u00AE", value(RawOf(entities), u"named"));
  EXPECT_EQ("ABCD \U0001F600 \ttab", value(RawOf(entities), u"numeric"));
  // References that name no character stay as written: 0x110000 lies just above the last code
  // point, 0x10FFFF, and 0xD800 is half of a surrogate pair. A known name without its semicolon
  // stays as well.
  EXPECT_EQ("&unknown; &; &#; &#x; &#0; &#x110000; &#xD800; &lt &amp a & b", value(RawOf(entities), u"kept"));
  EXPECT_EQ(" ", value(RawOf(entities), u"nbsp"));
  EXPECT_EQ("   ", value(RawOf(entities), u"space"));

  XMLNodePtr cdata = load("text_cdata_comments.xml");
  EXPECT_EQ("if (a < b && c > d) { x = \"<\"; }", value(RawOf(cdata), u"script"));
  EXPECT_EQ("brackets [a[b]] inside", value(RawOf(cdata), u"data"));
  EXPECT_EQ("onethree", value(RawOf(cdata), u"mixed"));

  XMLNodePtr upper = load("text_uppercase.xml");
  XMLNodePtr layer2;
  ASSERT_TRUE(RawOf(upper)->ChildGetByIndex(1, layer2));
  EXPECT_EQ("scene", Narrow(RawOf(upper)->NameRef(false)));
  EXPECT_EQ("layer", Narrow(RawOf(layer2)->NameRef(false)));
  EXPECT_EQ("Title", value(RawOf(layer2), u"item"));

  XMLNodePtr unclosed = load("text_unclosed.xml");
  // Spaces at the ends of a run stay; only tabs and line breaks are cut.
  EXPECT_EQ("      child text   ", value(RawOf(unclosed), u"open::child"));

  XMLNodePtr deep = load("text_deep.xml");
  std::u16string path;
  // Builds level1::level2 and so on up to level79, a path of 79 steps.
  for (int i = 1; i < 80; ++i) path += (i > 1 ? u"::level" : u"level") + Widen(std::to_string(i));
  EXPECT_EQ("deepest", value(RawOf(deep), path.c_str()));
}

// Readers save the tree while writers add and remove children and attributes.
TEST(TextStress, ReadersSaveWhileWritersChangeTheTree) {
  constexpr int kReaders = 3, kWriters = 3, kSaves = 150, kChanges = 600;
  XMLNodePtr root = XMLNodeNew(u"m-props");
  for (int i = 0; i < 8; ++i) {
    XMLNodePtr child;
    ASSERT_EQ(S_OK, CoXMLNode::CreateNamed(child, u"seed", RawOf(root)));
    RawOf(child)->AttrIntSet(u"i", i, true);
    RawOf(root)->ChildAppend(child);
  }
  // The threads only count their failures here, and the test checks the sum once they have all
  // been joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < kSaves; ++i) {
        BSTR xml = nullptr;
        if (FAILED(RawOf(root)->NodeSaveXML(&xml)) || !xml) {
          ++bad;
          continue;
        }
        const std::string utf8 = Narrow(xml);
        // The saved text belongs to the caller, so it is freed as soon as the UTF-8 copy exists.
        SysFreeString(xml);
        pugi::xml_document doc;
        if (!doc.load_buffer(utf8.data(), utf8.size())) ++bad;
      }
    });
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      // A fixed seed for each writer repeats its choices from run to run; only the interleaving of
      // the threads differs.
      std::mt19937 random(static_cast<unsigned>(w + 1));
      // Apart from the first, the values hold markup characters, quotes or line breaks, so the
      // saves also go through the escaping.
      const char16_t* values[] = {u"plain", u"<&>", u"it's \"q\"", u"a\r\nb"};
      for (int i = 0; i < kChanges; ++i) {
        CoXMLNode* top = RawOf(root);
        // Two of the five outcomes add a child and one removes a child, so the tree tends to grow
        // while it is being saved.
        switch (random() % 5) {
          case 0:
          case 1: {
            XMLNodePtr child;
            CoXMLNode::CreateNamed(child, w % 2 ? u"item" : u"entry", top);
            RawOf(child)->AttrStringSet(u"v", values[random() % 4], true);
            if (random() % 2) RawOf(child)->NodeValueSetStr(values[random() % 4]);
            top->ChildAppend(child);
            break;
          }
          case 2: {
            XMLNodePtr child;
            // The count may be out of date by the next call, and an index up to 63 is often past
            // the end, so the result of ChildAt decides. The smart pointer keeps the child alive
            // even if another writer removes it meanwhile.
            if (top->ChildCount() > 4 && top->ChildAt(static_cast<int>(random() % 64), child))
              top->ChildRemove(RawOf(child));
            break;
          }
          case 3: {
            XMLNodePtr child;
            // The default case appends text to the root, so a child picked at random may be a text
            // node, which is skipped.
            if (top->ChildAt(static_cast<int>(random() % 64), child) && !RawOf(child)->IsText()) {
              RawOf(child)->AttrIntSet(u"n", static_cast<INT>(i), true);
              RawOf(child)->AttrRemove();
              RawOf(child)->AttrStringSet(u"w", values[random() % 4], true);
              XMLNodePtr grandchild;
              CoXMLNode::CreateNamed(grandchild, u"sub", RawOf(child));
              RawOf(child)->ChildAppend(grandchild);
            }
            break;
          }
          default:
            top->AttrStringSet(u"top", values[random() % 4], true);
            top->TextAppend(u" text ");
            break;
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, bad.load());
  pugi::xml_document doc;
  // With all threads joined, one last save checks the final tree, and a failure here prints the
  // text that did not parse.
  EXPECT_TRUE(WellFormed(SaveXml(RawOf(root)), doc));
}

}  // namespace
