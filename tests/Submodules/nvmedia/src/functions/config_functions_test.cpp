// The scheme JSON form: loading documents, storing schemes, round trips and the log lines.
#include <gtest/gtest.h>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/LoggerLibrary.h"
#include "src/functions/config_functions.h"

namespace nvkit::testing {
namespace {

using nvconfig::DataFlowMode;

// One captured trace call. The texts are copied, because the pointers given to the trace entry
// need not outlive the call.
struct Line {
  uint32_t level;
  std::u16string text;
  std::string function;
};
// Global because Capture is a plain function with no context to carry a list. SetUp empties it,
// and tests that check several steps clear it between them.
std::vector<Line> g_lines;
// Lets every level through, so the tests can see lines of level 2, 3 and 6 whatever the process's
// own filter would do.
bool FitAll(uint32_t) { return true; }
void Capture(uint32_t level, const char16_t* text, int, const char*, const char* function) {
  g_lines.push_back({level, text, function});
}

// The process's logger gate with stand-in entry points, restored afterwards.
class SchemeJson : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& log = LoggerLibrary::Instance();
    saved_ = {log.isFit, log.trace};
    log.isFit = &FitAll;
    log.trace = &Capture;
    g_lines.clear();
  }
  void TearDown() override {
    auto& log = LoggerLibrary::Instance();
    log.isFit = saved_.first;
    log.trace = saved_.second;
  }
  std::pair<LoggerLibrary::IsFitEntry, LoggerLibrary::TraceEntry> saved_;
};

// For documents that should parse. A failure is only recorded and the node is returned regardless,
// so text that may be refused goes through NodeFromJson directly instead.
NodeCPtr Parse(const std::string& text) {
  auto parsed = NodeFromJson(text);
  EXPECT_EQ(0, parsed.status) << text;
  return parsed.node;
}

nvbase::NvResult<IContainerScheme::SPtr> Load(const std::string& text) { return nvconfig::LoadScheme(Parse(text)); }

// The check does not stop the test; a failed store gives an empty string, which then fails the
// caller's comparison too.
std::string Store(const IContainerScheme::SPtr& scheme) {
  auto node = nvconfig::StoreScheme(scheme);
  EXPECT_TRUE(node);
  return node ? NodeToJson(node.Value()) : std::string();
}

// Gives the names in the order of ItemsGet, including the automatic ones that items without a
// "name" receive on loading.
std::vector<std::string> Names(const IContainerScheme::SPtr& scheme) {
  std::vector<std::string> names;
  for (const auto& props : scheme->ItemsGet()) names.push_back(props->name);
  return names;
}

// Each document is loaded on its own and judged by its code, and on success also by flow mode,
// name and item names. A container type that is missing or not known as one gives a free
// container, and a missing or non-text name falls back to the name of that type.
TEST_F(SchemeJson, DocumentsAndTheirResults) {
  struct Case {
    std::string doc;
    NvError error;
    DataFlowMode mode;
    std::string name;
    std::vector<std::string> items;
  };
  // Categories must be written with their exact enumerator name: "kDecoder" loads, while "Decoder"
  // and "kUnknown" are refused. An item without a name takes it from its type:
  // {"handler_type":"t","subtype":"s"} becomes "t", so handler_type goes before subtype.
  const Case cases[] = {
      {R"({"container_items":[]})", NvError::Ok, DataFlowMode::kFree, "free_container", {}},
      {R"({"name":"main","handler_type":"serial_container","container_items":[]})", NvError::Ok, DataFlowMode::kSerial, "main", {}},
      {R"({"subtype":"selector_container","container_items":[]})", NvError::Ok, DataFlowMode::kSelector, "selector_container", {}},
      {R"({"handler_type":"decoder","container_items":[]})", NvError::Ok, DataFlowMode::kFree, "free_container", {}},
      {R"({"name":5,"container_items":[]})", NvError::Ok, DataFlowMode::kFree, "free_container", {}},
      {R"({"items":[]})", NvError::NotContainer, {}, {}, {}},
      {R"({"container_items":{}})", NvError::WrongFormat, {}, {}, {}},
      {R"([])", NvError::InvalidArgument, {}, {}, {}},
      {R"({"container_items":[{"handler_category":"Decoder"}]})", NvError::WrongFormat, {}, {}, {}},
      {R"({"container_items":[{"handler_category":"kUnknown"}]})", NvError::WrongFormat, {}, {}, {}},
      {R"({"container_items":[{"name":"x"}]})", NvError::WrongFormat, {}, {}, {}},
      {R"({"container_items":[7]})", NvError::InvalidArgument, {}, {}, {}},
      {R"({"container_items":[{"name":"a","subtype":"d"},{"name":"a","subtype":"e"}]})", NvError::DuplicatedName, {}, {}, {}},
      {R"({"container_items":[{"subtype":"av_decoder"},{"type":"kDecoder"},{"handler_type":"t","subtype":"s"}]})",
       NvError::Ok, DataFlowMode::kFree, "free_container", {"av_decoder", "kDecoder", "t"}},
      // An item whose links are not an array is skipped, the others load.
      {R"({"container_items":[{"name":"a","subtype":"d","links":{}},{"name":"b","subtype":"d"}]})", NvError::Ok,
       DataFlowMode::kFree, "free_container", {"b"}},
  };
  for (const Case& c : cases) {
    auto res = Load(c.doc);
    EXPECT_EQ(static_cast<int>(c.error), res.Error().value()) << c.doc;
    // Rows that expect an error leave the other fields at their defaults, and a failed result has
    // no scheme to compare them with.
    if (!res) continue;
    EXPECT_EQ(c.mode, res.Value()->FlowModeGet()) << c.doc;
    EXPECT_EQ(c.name, res.Value()->NameGet()) << c.doc;
    EXPECT_EQ(c.items, Names(res.Value())) << c.doc;
  }
}

TEST_F(SchemeJson, ItemFieldsAndCounts) {
  // Item "a" has links that are not an array and is skipped. Of the four links of "b", the one
  // with an empty source, the one without a source and the number 3 are dropped, so one remains.
  auto node = Parse(R"({"container_items":[{"name":"a","subtype":"d","links":{}},
    {"name":"b","handler_category":"kDecoder","open_url":"file.ts","init_props":{"x":1},"wrappers":[{"w":1}],
     "links":[{"link_source":""},{"link_details":{}},3,{"link_source":"container_source","link_details":{"k":2}}]}]})");
  auto scheme = CreateContainerScheme(DataFlowMode::kFree).Value();
  NvKeyPath items{NvKey("container_items")};
  // The result counts the entries of the array, the skipped one too: 2 here, although "b" is the
  // first item in the scheme afterwards.
  EXPECT_EQ(2u, nvconfig::LoadContainerItems(scheme, NodeAtPath(node, items)).Value());
  const auto props = scheme->ItemsGet().at(0);
  EXPECT_EQ(HandlerCategory::kDecoder, std::get<HandlerCategory>(props->desc.handler));
  EXPECT_EQ("file.ts", std::get<std::string>(props->desc.source));
  EXPECT_EQ(1, props->desc.init_props->ValueGetConst(NvKey("x")).value.ToInt64(0));
  EXPECT_EQ(1u, props->desc.wrappers->ValuesCount());
  const auto links = props->links->LinksGet();
  ASSERT_EQ(1u, links.size());
  // A loaded link is a node named after link_source, with the values of link_details directly in
  // it.
  EXPECT_TRUE(links[0]->NameIs("container_source"));
  EXPECT_EQ(2, links[0]->ValueGetConst(NvKey("k")).value.ToInt64(0));
  // A node of the wrong kind is an error, but a null one means that there are no links and gives
  // an empty list.
  EXPECT_EQ(static_cast<int>(NvError::InvalidArgument), nvconfig::LoadLinks(Parse("{}")).Error().value());
  EXPECT_TRUE(nvconfig::LoadLinks(nullptr).Value().empty());
}

// An alias without a path is left out with a line of level 3, and the rest of the scheme still
// loads.
TEST_F(SchemeJson, AliasesAndTheirLogLines) {
  auto scheme = Load(R"({"container_items":[],"aliases":{
    "a":{"path":"x::y","description":"first"},"b":{"description":"no path"},"c":{"path":"z"}}})").Value();
  EXPECT_EQ("x::y", scheme->AliasGet("a").Value().path.ToString());
  EXPECT_EQ("first", scheme->AliasGet("a").Value().description);
  EXPECT_FALSE(scheme->AliasGet("b"));
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_EQ(3u, g_lines[0].level);
  EXPECT_EQ(u"Empty path for:b", g_lines[0].text);
  EXPECT_EQ("nvkit::nvconfig::LoadAliases", g_lines[0].function);

  g_lines.clear();
  // Both entries are counted, although "a" exists already and is refused; only "d" is new. The
  // refusal shows up in the log line, not in the result.
  EXPECT_EQ(2u, nvconfig::LoadAliases(scheme.get(), Parse(R"({"a":{"path":"q"},"d":{"path":"w"}})")).Value());
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_EQ(2u, g_lines[0].level);
  EXPECT_EQ(u"AliasAdd(a,q)=nvkit_error:-969(AlreadyExists)", g_lines[0].text);
  // A refused alias leaves the earlier one as it was: the path is still x::y and not q.
  EXPECT_EQ("x::y", scheme->AliasGet("a").Value().path.ToString());
  EXPECT_EQ(static_cast<int>(NvError::NullPointer), nvconfig::LoadAliases(nullptr, Parse("{}")).Error().value());
  EXPECT_EQ(static_cast<int>(NvError::NullPointer), nvconfig::LoadAliases(scheme.get(), nullptr).Error().value());
}

// Storing writes one fixed form whatever spelling was loaded: "subtype" comes back as handler_type
// and "type" as handler_category. Automatic names are left out, for the item as well as for the
// root, while link_details is written even when empty.
TEST_F(SchemeJson, StoreForms) {
  auto scheme = Load(R"({"container_items":[{"subtype":"av_decoder","links":[{"link_source":"container_source"}]},
    {"name":"enc","type":"kEncoder"}]})").Value();
  // Map nodes keep their keys in name order.
  EXPECT_EQ(R"({"container_items":[{"handler_type":"av_decoder","links":[{"link_details":{},)"
            R"("link_source":"container_source"}]},{"handler_category":"kEncoder","name":"enc"}],)"
            R"("handler_type":"free_container"})",
            Store(scheme));
  // The automatic name comes back by the same rule.
  EXPECT_EQ((std::vector<std::string>{"av_decoder", "enc"}), Names(Load(Store(scheme)).Value()));
  EXPECT_EQ(static_cast<int>(NvError::NullPointer), nvconfig::StoreAliases(nullptr).Error().value());
  // A scheme without aliases is no error: the result is of the empty kind, which lets a caller
  // leave the key out.
  auto empty = nvconfig::StoreAliases(scheme.get());
  EXPECT_EQ(nvbase::NvResult<nvconfig::NodePtr>::Kind::kEmpty, empty.KindGet());

  IContainerScheme::ItemDesc desc;
  struct Case {
    IContainerScheme::Handler handler;
    nvconfig::NodePtr target;
    NvError error;
  };
  // The first three handlers hold nothing that could be written as a type: the unknown category,
  // an empty name and a null scheme. The last has a valid name, so its error comes from the
  // target, an array node where a map is needed.
  for (auto& c : {Case{HandlerCategory::kUnknown, {}, NvError::TypeOrSubtypeMissed},
                  Case{std::string(), {}, NvError::TypeOrSubtypeMissed},
                  Case{IContainerScheme::SPtr(), {}, NvError::TypeOrSubtypeMissed},
                  Case{std::string("d"), NodeFactoryCreate(2), NvError::MapNodeRequired}}) {
    desc.handler = c.handler;
    EXPECT_EQ(static_cast<int>(c.error), nvconfig::StoreItemDesc(desc, c.target).Error().value());
  }
  EXPECT_EQ(static_cast<int>(NvError::ArrayNodeRequired), nvconfig::StoreLinks({}, NodeFactoryCreate(1)).Error().value());
  EXPECT_EQ(static_cast<int>(NvError::ArrayNodeRequired),
            nvconfig::StoreContainerItems(scheme, NodeFactoryCreate(1)).Error().value());
  EXPECT_EQ(static_cast<int>(NvError::NullPointer), nvconfig::StoreContainerItems(nullptr).Error().value());
  desc.handler = CreateContainerScheme(DataFlowMode::kDefault, "k").Value();
  // As an item, a default-mode scheme is written by category, kContainer, without a handler_type.
  // Its container_items array is there even when empty.
  EXPECT_EQ(R"({"container_items":[],"handler_category":"kContainer"})", NodeToJson(nvconfig::StoreItemDesc(desc).Value()));
  // A category without a name is written as empty text.
  desc.handler = static_cast<HandlerCategory>(99);
  EXPECT_EQ(R"({"handler_category":""})", NodeToJson(nvconfig::StoreItemDesc(desc).Value()));
}

// Covers nested containers, links, sink links, aliases, wrappers and nested init_props in one
// document. The two kEncoder items have no name and still load together, whereas equal explicit
// names give DuplicatedName. It is an array and not a pointer, so that sizeof gives the length of
// the text.
const char kRoundTrip[] = R"({"name":"main","handler_type":"serial_container","container_items":[
  {"name":"src","handler_category":"kDemultiplexer","open_url":"in.ts","init_props":{"loop":true,"n":{"a":[1,2]}}},
  {"name":"branches","handler_type":"parallel_container","container_items":[
     {"name":"video","handler_type":"serial_container","container_items":[
        {"subtype":"av_decoder","links":[{"link_source":"container_source","link_details":{"stream":"v"}}]},
        {"name":"sel","subtype":"selector_container","container_items":[{"type":"kEncoder"},{"type":"kEncoder"}],
         "sink_links":[{"link_source":"kEncoder_01"}]}],
      "aliases":{"dec":{"path":"av_decoder","description":"the decoder"}}},
     {"name":"audio","handler_type":"av_decoder","wrappers":[{"type":"stat"}]}],
   "links":[{"link_source":"src","link_details":{"delay":2}}],
   "sink_links":[{"link_source":"video"},{"link_source":"audio"}]}],
  "aliases":{"B":{"path":"branches::video::[0]"},"a":{"path":"src"}},
  "sink_links":[{"link_source":"branches"}]})";

// The two stored texts are compared with each other, not with the source: the first store already
// changes key spelling, key order and spacing, so only from then on must the text stay the same.
TEST_F(SchemeJson, RoundTripKeepsTheStoredText) {
  auto scheme = Load(kRoundTrip);
  ASSERT_TRUE(scheme) << ErrorText(scheme.Error());
  const std::string stored = Store(scheme.Value());
  auto reloaded = Load(stored);
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(stored, Store(reloaded.Value()));
  // Spot checks of what went through; the root keeps its name.
  EXPECT_EQ("main", reloaded.Value()->NameGet());
  // Subcontainers are reached by item names joined with "::", here the serial container two levels
  // below the root.
  auto video = reloaded.Value()->SubcontainerGet(NvKeyPath::FromText("branches::video"));
  ASSERT_NE(nullptr, video);
  EXPECT_EQ(DataFlowMode::kSerial, video->FlowModeGet());
  EXPECT_EQ("the decoder", video->AliasGet("dec").Value().description);
  // Sink links are found under the container's own path with container_sink at its end: one for
  // "sel" and two for "branches".
  EXPECT_EQ(1u, reloaded.Value()->LinksSchemeGet(NvKeyPath::FromText("branches::video::sel::container_sink"))->LinksCount());
  EXPECT_EQ(2u, reloaded.Value()->LinksSchemeGet(NvKeyPath::FromText("branches::container_sink"))->LinksCount());
  // Paths are stored in their normal form, so "branches::video::[0]" becomes "branches::video[0]".
  // An alias without a description is written without that key.
  EXPECT_NE(std::string::npos, stored.find(R"("aliases":{"B":{"path":"branches::video[0]"},"a":{"path":"src"}})")) << stored;
}

// Deep nesting may be refused by the parser or come out as an array node, which LoadScheme does
// not take. Either outcome passes; what matters is that the failure is reported in an orderly way.
TEST_F(SchemeJson, BrokenDocumentsGiveACodeOrAnOffset) {
  std::string nested(10000, '[');
  nested += std::string(10000, ']');
  // Takes the first half of the text, which leaves its outer braces open.
  const std::string truncated(kRoundTrip, sizeof(kRoundTrip) / 2);
  // The last text is valid JSON. It fails in LoadScheme because the item has no type, not because
  // of the number in init_props: the same number is accepted further down, where a subtype is
  // given.
  for (const std::string& text : {truncated, nested, std::string(R"({"container_items":[{"name":"a","init_props":5}]})")}) {
    auto parsed = NodeFromJson(text);
    if (parsed.status != 0) {
      // A parse failure is a positive number, the offset in the text, which keeps it apart from 0
      // for success.
      EXPECT_GT(parsed.status, 0);
      continue;
    }
    EXPECT_FALSE(nvconfig::LoadScheme(parsed.node)) << text.substr(0, 40);
  }
  // Content of the other kind is written back in its own kind, so a reload reads the same.
  auto swapped = Load(R"({"container_items":[{"subtype":"d","init_props":[1,{"a":2}],"wrappers":{"w":1}}]})");
  ASSERT_TRUE(swapped);
  EXPECT_EQ(R"({"container_items":[{"handler_type":"d","init_props":[1,{"a":2}],"wrappers":{"w":1}}],)"
            R"("handler_type":"free_container"})",
            Store(swapped.Value()));
  // A number where an object stands is read as no node.
  auto scheme = Load(R"({"container_items":[{"name":"a","subtype":"d","init_props":5,"links":[{"link_source":"x","link_details":3}]}]})");
  ASSERT_TRUE(scheme);
  EXPECT_EQ(nullptr, scheme.Value()->ItemsGet()[0]->desc.init_props);
}

// A handler text that holds a scheme in JSON is replaced by the loaded scheme. In the other cases
// the flag is false, and the log tells a parse failure (level 2) from a load failure (level 6).
TEST_F(SchemeJson, UpdateSchemeFromJson) {
  IContainerScheme::ItemDesc desc;
  desc.handler = std::string(R"({"container_items":[]})");
  auto [updated, replaced] = nvconfig::UpdateSchemeFromJson(desc);
  EXPECT_TRUE(replaced);
  // std::get throws when the handler is still a string, so this line also checks that the
  // replacement took place.
  const auto sub = std::get<IContainerScheme::SPtr>(updated.handler);
  EXPECT_EQ(DataFlowMode::kFree, sub->FlowModeGet());
  EXPECT_TRUE(g_lines.empty());

  desc.handler = std::string(R"({"container_items":[)");
  auto broken = nvconfig::UpdateSchemeFromJson(desc);
  EXPECT_FALSE(broken.second);
  // On failure the handler text is handed back unchanged, so the caller can go on with the item as
  // it was.
  EXPECT_EQ(desc.handler, broken.first.handler);
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_EQ(2u, g_lines[0].level);
  // The position is the end of the text: the brace, the 17 characters of the quoted key, the colon
  // and the bracket make 20, and the parser finds nothing after them.
  EXPECT_EQ(u"Error parse scheme json(pos:20):{\"container_items\":[", g_lines[0].text);
  EXPECT_EQ("nvkit::nvconfig::UpdateSchemeFromJson", g_lines[0].function);

  g_lines.clear();
  // Well-formed JSON without container_items: it passes the parser and fails only on loading,
  // hence the other message, with the error code in place of an offset.
  desc.handler = std::string(R"({"items":[]})");
  EXPECT_FALSE(nvconfig::UpdateSchemeFromJson(desc).second);
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_EQ(6u, g_lines[0].level);
  EXPECT_EQ(u"Error load scheme(nvkit_error:-939(NotContainer)):{\"items\":[]}", g_lines[0].text);

  g_lines.clear();
  // A plain type name is not taken for broken JSON, and a category is no text at all. Both are
  // left alone without a log line, as they are ordinary handlers.
  desc.handler = std::string("av_decoder");
  EXPECT_FALSE(nvconfig::UpdateSchemeFromJson(desc).second);
  desc.handler = HandlerCategory::kDecoder;
  EXPECT_FALSE(nvconfig::UpdateSchemeFromJson(desc).second);
  EXPECT_TRUE(g_lines.empty());
}

}  // namespace
}  // namespace nvkit::testing
