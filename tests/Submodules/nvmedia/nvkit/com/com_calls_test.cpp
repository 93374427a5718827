// Component calls: the apartment worker, BSTR texts and the attribute line of a props node.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "XML/XMLNode.h"
#include "nvkit/com/ComCalls.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::testing {
namespace {

// The BSTR's text, freed.
std::u16string Take(BSTR text) {
  // The length comes from the BSTR itself, so embedded zeros survive. A null pointer gets a text
  // of its own, which lets the tests tell it from an empty string.
  std::u16string copy = text ? std::u16string(text, SysStringLen(text)) : u"<null>";
  SysFreeString(text);
  return copy;
}

std::shared_ptr<INode> Map(std::vector<std::pair<const char*, NvValue>> pairs) {
  INode::Batch batch;
  for (auto& [key, value] : pairs) batch.emplace_back(NvKey::FromString(key), value);
  return NodeCreateMap(batch);
}

std::u16string Attributes(const std::shared_ptr<const INode>& node, std::string_view mode) {
  BSTR line = reinterpret_cast<BSTR>(1);  // overwritten in every case
  UnitPropsToAttributes(line, node, mode);
  return Take(line);
}

TEST(ComCallsTest, AttributeLines) {
  const auto props = Map({{"width", 1920}, {"name", NvValue::FromString("cam 1")}, {"child", NvValue::FromObject(Map({}))},
                          {"gone", NvValue(NvValue::Null{})}, {"on", true}});
  // Attributes come sorted by name, each followed by a space, with the mode last. The nested
  // object "child" and the null value "gone" are left out.
  EXPECT_EQ(u"name='cam 1' on='true' width='1920' nm_mode='live' ", Attributes(props, "live"));
  EXPECT_EQ(u"name='cam 1' on='true' width='1920' ", Attributes(props, ""));
  EXPECT_EQ(u"", Attributes(Map({}), ""));
  std::vector<NvValue> values{1};
  // Anything but a map, here an array and a null node, gives a null BSTR even with a mode set,
  // whereas an empty map gives an empty text.
  EXPECT_EQ(u"<null>", Attributes(NodeCreateArray(values), "x"));
  EXPECT_EQ(u"<null>", Attributes(nullptr, "x"));
}

TEST(ComCallsTest, QuotedValuesReadBackThroughTheAttributeLineReader) {
  // Some values contain the apostrophe that also encloses values in the line, so they come back
  // whole only if the writer keeps it from ending the value early.
  const std::pair<const char*, const char*> values[] = {
      {"quote", "it's"}, {"double", "say \"a\" & b"}, {"both", "a'b\"c&d"}, {"plain", "x y"}, {"utf", "gr\xc3\xbc\xc3\x9f"}};
  std::vector<std::pair<const char*, NvValue>> pairs;
  for (const auto& [name, value] : values) pairs.emplace_back(name, NvValue::FromCString(value));
  const std::u16string line = Attributes(Map(pairs), "");

  XMLNodePtr holder = XMLParse::XMLNodeNew(u"n");
  CoXMLNode* reader = holder.Get();  // Get adds a reference that the holder already has
  reader->Release();
  using Impl = XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>;
  ASSERT_TRUE(static_cast<Impl*>(reader)->AttributesMultipleSet(line.c_str(), nullptr, false, eVxUT_Update, false));
  std::vector<std::pair<std::string, std::string>> read;
  for (int i = 0; i < reader->AttrCount(); ++i) {
    const LPCWSTR value = reader->AttrGetByIndexStr(i);
    // BstrToUtf8 takes a BSTR, which carries its length in front of the text. The reader returns
    // plain wide strings, so they are copied first.
    BSTR name = SysAllocString(reader->AttrNameGetByIndex(i));
    BSTR text = SysAllocString(value ? value : u"");
    read.emplace_back(BstrToUtf8(name), BstrToUtf8(text));
    SysFreeString(name);
    SysFreeString(text);
  }
  // The node lists its values by name, as the line does.
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [name, value] : values) expected.emplace_back(name, value);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected, read);
}

TEST(ComCallsTest, BstrTexts) {
  BSTR empty = nullptr;
  // Empty input must still allocate: the result is a BSTR of length 0, not null. In the other
  // direction null is accepted and reads as empty.
  Utf8ToBstr(empty, "", 0);
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SysStringLen(empty));
  SysFreeString(empty);
  EXPECT_EQ("", BstrToUtf8(nullptr));

  // The explicit 13 keeps the zero byte and the z after it, where a plain C string would end. In
  // UTF-16 the first five characters take one unit each and the emoji a surrogate pair, which
  // makes 7; the zero and the z bring it to 9.
  const std::string text("gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xac\0z", 13);
  BSTR wide = nullptr;
  EXPECT_EQ(&wide, &Utf8ToBstr(wide, text.data(), text.size()));
  EXPECT_EQ(u"gr\u00fc\u00df \U0001F3AC", std::u16string(wide, 7));
  EXPECT_EQ(9u, SysStringLen(wide));
  EXPECT_EQ(text, BstrToUtf8(wide));
  SysFreeString(wide);
}

TEST(ComCallsTest, WorkerThreadIsInTheMultithreadedApartment) {
  IWorker* worker = MtaWorkerGet();
  ASSERT_NE(nullptr, worker);
  EXPECT_EQ(worker, MtaWorkerGet());
  HRESULT hr = E_FAIL;
  auto done = TaskAddWithFuture(*worker, [&hr] {
    // CoInitializeEx gives S_FALSE on a thread that is already in this kind of apartment, S_OK if
    // it had not been initialised, and an error in a single-threaded one. S_FALSE counts as
    // success too and needs its CoUninitialize.
    hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) CoUninitialize();
    return IWorker::RepeatType::kDone;
  });
  ASSERT_TRUE(done.valid());
  // Waiting on the future also orders the threads: the task writes hr through a reference, so hr
  // may be read only after this.
  EXPECT_EQ(IWorker::FinishType::kFinished, done.get());
  EXPECT_EQ(S_FALSE, hr);  // already in the apartment
}

}  // namespace
}  // namespace nvkit::testing
