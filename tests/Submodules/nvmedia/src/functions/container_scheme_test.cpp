// Container schemes: names, positions, sub-containers, the link rule, removal and paths.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "src/functions/container_scheme.h"

namespace nvkit::testing {
namespace {

using nvconfig::DataFlowMode;
using Desc = IContainerScheme::ItemDesc;

std::error_code Code(NvError e) { return make_error_code(e); }

// The name and the third creation argument stay empty here, so tests vary just the mode and the
// checker. An empty checker leaves links to the built-in position rule alone.
IContainerScheme::SPtr Scheme(DataFlowMode mode = DataFlowMode::kFree, LinkChecker checker = {}) {
  return CreateContainerScheme(mode, {}, {}, std::move(checker)).Value();
}

// The handler of a description can hold a type string, as here, a HandlerCategory or a whole
// container scheme. Leaving the name out makes the scheme derive one from the type.
Desc Type(std::string type, std::optional<std::string> name = {}) {
  Desc desc;
  desc.handler = std::move(type);
  desc.name = std::move(name);
  return desc;
}

// Lists names in the order the scheme holds its items, so comparing the result checks positions as
// well as names.
std::vector<std::string> Names(const IContainerScheme::SPtr& scheme) {
  std::vector<std::string> names;
  for (const auto& props : scheme->ItemsGet()) names.push_back(props->name);
  return names;
}

// A link node bears the name of its source, so the names are the sources. A null links scheme
// gives an empty list, just like an item without links; tests that care about the difference must
// check the pointer themselves.
std::vector<std::string> LinkSources(const std::shared_ptr<const ILinksScheme>& links) {
  std::vector<std::string> names;
  if (links)
    for (const auto& link : links->LinksGet()) names.push_back(link->NameGet());
  return names;
}

// Three items a, b, c in a free container.
IContainerScheme::SPtr Abc() {
  auto scheme = Scheme();
  // EXPECT rather than ASSERT, because the fatal assertions return void and cannot be used in a
  // function that returns a value. After a failed insert the test goes on with a shorter
  // container.
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(scheme->ItemInsert(Type("dec", name), {}, {}, {}));
  return scheme;
}

TEST(ContainerScheme, NamesAndModesOfNewSchemes) {
  struct Case {
    DataFlowMode mode;
    std::optional<std::string> name;
    std::string expected;
  };
  // A missing name and an empty one both fall back to the type name of the mode, while a given
  // name such as "main" wins. kDefault has no type name, so an unnamed scheme of that mode ends up
  // with an empty name.
  for (const Case& c : {Case{DataFlowMode::kFree, {}, "free_container"},
                        Case{DataFlowMode::kSelector, "", "selector_container"},
                        Case{DataFlowMode::kSerial, "main", "main"}, Case{DataFlowMode::kDefault, {}, ""}}) {
    auto scheme = CreateContainerScheme(c.mode, c.name).Value();
    EXPECT_EQ(c.expected, scheme->NameGet());
    EXPECT_EQ(c.mode, scheme->FlowModeGet());
  }
  EXPECT_EQ(DataFlowMode::kParallel, nvconfig::ContainerTypeToFlowMode("parallel_container"));
  // The lookup is case-sensitive: a capital P is enough to make the type unknown.
  EXPECT_EQ(std::nullopt, nvconfig::ContainerTypeToFlowMode("Parallel_container"));
  EXPECT_EQ(std::nullopt, nvconfig::FlowModeToContainerType(DataFlowMode::kDefault));
  EXPECT_EQ("kSelector", NvEnumReflector::ToText(DataFlowMode::kSelector));
}

TEST(ContainerScheme, InsertNamesAndPositions) {
  auto scheme = Scheme();
  // Nothing names these items, so the type serves as the base: the first takes it bare, and each
  // later clash gets a two-digit counter, giving _01 and then _02.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(scheme->ItemInsert(Type("av_decoder"), {}, {}, {}));
  EXPECT_EQ((std::vector<std::string>{"av_decoder", "av_decoder_01", "av_decoder_02"}), Names(scheme));

  Desc category;
  category.handler = HandlerCategory::kDecoder;
  // A category handler has no type string, so the text of its enumerator becomes the name. The
  // integer key 0 is an index and puts the item in front of the three decoders.
  EXPECT_EQ("kDecoder", scheme->ItemInsert(category, {}, {}, NvKey(0)).Value().name);
  EXPECT_EQ("kDecoder", Names(scheme).front());

  // The two container end points are reserved although no item bears their names. The third name
  // was generated above, which shows that generated names count as taken just like given ones.
  for (const char* reserved : {"container_sink", "container_source", "av_decoder_01"})
    EXPECT_EQ(Code(NvError::DuplicatedName), scheme->ItemInsert(Type("x", reserved), {}, {}, {}).Error()) << reserved;

  auto three = Abc();
  // All three positions mean the end: the sink's name, an empty key and an index past the last
  // item. Each round uses a fresh container so that the expected index stays 3.
  for (const NvKey& position : {NvKey("container_sink"), NvKey(), NvKey(1000)}) {
    auto abc = Abc();
    auto res = abc->ItemInsert(Type("enc"), {}, {}, position);
    ASSERT_TRUE(res);
    EXPECT_EQ(3u, res.Value().index);
    EXPECT_EQ("enc", Names(abc).back());
  }
  // A position given by an unknown name is an error, unlike an index that is too large, and the
  // refused insert must leave the list as it was.
  EXPECT_EQ(Code(NvError::NotFound), three->ItemInsert(Type("enc"), {}, {}, NvKey("nobody")).Error());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Names(three));
  auto before = three->ItemInsert(Type("enc"), {}, {}, NvKey("b"));
  ASSERT_TRUE(before);
  // The new item takes over the index of the item named as the position: b stood at 1, so enc gets
  // 1 and b moves on to 2.
  EXPECT_EQ(1u, before.Value().index);
  EXPECT_EQ((std::vector<std::string>{"a", "enc", "b", "c"}), Names(three));
}

TEST(ContainerScheme, StoredNodesAreCopies) {
  auto scheme = Scheme();
  Desc desc = Type("dec");
  desc.init_props = NodeFactoryCreate(1);
  desc.init_props->ValueSet(NvKey("x"), NvValue(1));
  ASSERT_TRUE(scheme->ItemInsert(desc, {}, {}, {}));
  // Changes the caller's node after the insert. If the scheme shared the node instead of holding a
  // copy, the check below would read 2 rather than 1.
  desc.init_props->ValueSet(NvKey("x"), NvValue(2));
  EXPECT_EQ(1, scheme->ItemsGet()[0]->desc.init_props->ValueGetConst(NvKey("x")).value.ToInt64(0));
}

TEST(ContainerScheme, InsertWithModeWrapsAppendsOrRefuses) {
  // A plain decoder at the position becomes a serial sub-container of its name.
  auto scheme = Scheme();
  ASSERT_TRUE(scheme->ItemInsert(Type("dec", "d"), {}, {LinkNodeMake("container_source", {})}, {}));
  // A mode together with a position that holds a plain item asks for wrapping: d moves into a new
  // serial sub-container and enc is added behind it.
  auto res = scheme->ItemInsert(Type("enc"), DataFlowMode::kSerial, {}, NvKey(0));
  ASSERT_TRUE(res);
  auto sub = scheme->SubcontainerGet(NvKeyPath{NvKey("d")});
  ASSERT_NE(nullptr, sub);
  // The insert reports the sub-container that received the item, and it is the same object that a
  // lookup by path returns, so callers can go on editing it directly.
  EXPECT_EQ(res.Value().subcontainer, sub);
  EXPECT_EQ(DataFlowMode::kSerial, sub->FlowModeGet());
  EXPECT_EQ("d", sub->NameGet());
  EXPECT_EQ((std::vector<std::string>{"d", "enc"}), Names(sub));
  // Inside the new sub-container the old item is fed from that container's own input, whereas the
  // links it had outside stay with the item that now wraps it.
  EXPECT_EQ((std::vector<std::string>{"container_source"}), LinkSources(sub->LinksSchemeGet(NvKeyPath{NvKey("d")})));
  // The wrapping item keeps the old links.
  EXPECT_EQ((std::vector<std::string>{"container_source"}), LinkSources(scheme->LinksSchemeGet(NvKeyPath{NvKey("d")})));

  // A different mode where a sub-container stands is refused.
  EXPECT_EQ(Code(NvError::InvalidFlowMode), scheme->ItemInsert(Type("x"), DataFlowMode::kParallel, {}, NvKey("d")).Error());
  // The same mode goes into it, with the given links.
  ASSERT_TRUE(scheme->ItemInsert(Type("mux"), DataFlowMode::kSerial, {LinkNodeMake("enc", {})}, NvKey("d")));
  // The link to enc holds because enc lives in the sub-container. The outer scheme has no such
  // item, so the source must have been looked up inside.
  EXPECT_EQ((std::vector<std::string>{"enc"}), LinkSources(sub->LinksSchemeGet(NvKeyPath{NvKey("mux")})));

  // At the end: a new sub-container named after its mode takes the links; the item is fed from its input.
  auto appended = scheme->ItemInsert(Type("out"), DataFlowMode::kDefault, {LinkNodeMake("d", {})}, {});
  ASSERT_TRUE(appended);
  // The empty position means the end, so nothing is wrapped: d stays as it is and a new item
  // follows it. The default mode in a free container gives a free sub-container, hence the name.
  EXPECT_EQ((std::vector<std::string>{"d", "free_container"}), Names(scheme));
  EXPECT_EQ((std::vector<std::string>{"d"}), LinkSources(scheme->LinksSchemeGet(NvKeyPath{NvKey("free_container")})));
  EXPECT_EQ((std::vector<std::string>{"container_source"}),
            LinkSources(appended.Value().subcontainer->LinksSchemeGet(NvKeyPath{NvKey("out")})));
}

TEST(ContainerScheme, DefaultSubcontainerModes) {
  struct Case {
    DataFlowMode parent, expected;
  };
  // Passing kDefault lets the parent choose. A serial parent yields parallel, selector and
  // parallel parents yield serial, and free and default parents yield free.
  for (const Case& c : {Case{DataFlowMode::kSerial, DataFlowMode::kParallel},
                        Case{DataFlowMode::kSelector, DataFlowMode::kSerial},
                        Case{DataFlowMode::kParallel, DataFlowMode::kSerial},
                        Case{DataFlowMode::kFree, DataFlowMode::kFree},
                        Case{DataFlowMode::kDefault, DataFlowMode::kFree}}) {
    auto scheme = Scheme(c.parent);
    auto res = scheme->ItemInsert(Type("x"), DataFlowMode::kDefault, {}, {});
    ASSERT_TRUE(res);
    EXPECT_EQ(c.expected, res.Value().subcontainer->FlowModeGet()) << static_cast<int>(c.parent);
  }
}

TEST(ContainerScheme, ContainerTypeNameAndTemplateMakeSubcontainers) {
  auto scheme = Scheme();
  // The type string alone selects a sub-container here; no mode argument is passed. Its mode
  // follows from the type and its name from the description.
  auto typed = scheme->ItemInsert(Type("selector_container", "sel"), {}, {}, {});
  ASSERT_TRUE(typed);
  ASSERT_NE(nullptr, typed.Value().subcontainer);
  EXPECT_EQ("sel", typed.Value().subcontainer->NameGet());
  EXPECT_EQ(DataFlowMode::kSelector, typed.Value().subcontainer->FlowModeGet());

  auto tmpl = Abc();
  // AliasAdd returns a plain error code, so false means success, while LinkAdd returns a result
  // that is true on success. The alias and the two links below give the copy something of each
  // kind to carry over.
  ASSERT_FALSE(tmpl->AliasAdd("alias", NvKeyPath::FromText("a::x"), "d"));
  ASSERT_TRUE(tmpl->LinksSchemeGet(NvKeyPath{NvKey("container_sink")})->LinkAdd("c", false, {}));
  ASSERT_TRUE(tmpl->LinksSchemeGet(NvKeyPath{NvKey("b")})->LinkAdd("a", false, {}));
  Desc desc;
  // The handler is the scheme itself, which makes it a template: the insert builds a sub-container
  // with the same content instead of adopting the object.
  desc.handler = tmpl;
  auto res = scheme->ItemInsert(desc, {}, {}, {});
  ASSERT_TRUE(res);
  const auto copy = res.Value().subcontainer;
  ASSERT_NE(nullptr, copy);
  EXPECT_NE(tmpl, copy);
  // The description gives no name. The template's own name and the type name of its mode are both
  // "free_container", so either would satisfy this check.
  EXPECT_EQ("free_container", res.Value().name);
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Names(copy));
  EXPECT_EQ((std::vector<std::string>{"a"}), LinkSources(copy->LinksSchemeGet(NvKeyPath{NvKey("b")})));
  EXPECT_EQ((std::vector<std::string>{"c"}), LinkSources(copy->LinksSchemeGet(NvKeyPath{NvKey("container_sink")})));
  EXPECT_TRUE(copy->AliasGet("alias"));
  // The copy is independent of the template.
  tmpl->ItemsClear();
  // Emptying the template must leave the three copied items in place; a copy that shared the item
  // list would be empty too.
  EXPECT_EQ(3u, copy->ItemsGet().size());
}

TEST(ContainerScheme, LinkRule) {
  auto scheme = Abc();
  auto links = [&](const char* item) { return scheme->LinksSchemeGet(NvKeyPath{NvKey(item)}); };
  struct Case {
    const char* destination;
    const char* source;
    NvError expected;
  };
  // A source must stand before its destination. With a, b, c at 0, 1, 2, feeding a from c or from
  // itself is refused, and feeding c from a is fine. The container's input is accepted for a, and
  // the sink takes even a name that no item bears.
  for (const Case& c : {Case{"a", "c", NvError::LinkSourceAfterDest}, Case{"a", "a", NvError::LinkSourceAfterDest},
                        Case{"a", "nobody", NvError::LinkSourceNotFound}, Case{"a", "container_source", NvError::Ok},
                        Case{"c", "a", NvError::Ok}, Case{"container_sink", "anything", NvError::Ok}}) {
    // Compares the bare numbers, so the rows that expect success fit into the same table whatever
    // category an empty error code has.
    EXPECT_EQ(static_cast<int>(c.expected), links(c.destination)->LinkAdd(c.source, false, {}).Error().value())
        << c.source << "->" << c.destination;
  }
  // Relies on the loop above, which gave a its link from container_source. Changing a source goes
  // through the same rule as adding one: b stands after a, so the change is refused.
  EXPECT_EQ(Code(NvError::LinkSourceAfterDest), links("a")->LinkSourceChange("container_source", "b").Error());
}

TEST(ContainerScheme, LinkRuleAsksTheCheckerLastAndExpiresWithTheContainer) {
  std::vector<std::string> asked;
  // Records each question as destination<source and refuses it, so the list shows exactly which
  // links got as far as the checker.
  auto scheme = Scheme(DataFlowMode::kFree, [&](const std::string& name, const NodeCPtr&, const NodeCPtr& proposed) {
    asked.push_back(name + "<" + proposed->NameGet());
    return Code(NvError::Disabled);
  });
  ASSERT_TRUE(scheme->ItemInsert(Type("dec", "a"), {}, {}, {}));
  ASSERT_TRUE(scheme->ItemInsert(Type("dec", "b"), {}, {}, {}));
  auto links = scheme->LinksSchemeGet(NvKeyPath{NvKey("b")});
  // The source a stands before b, so the built-in rule has no objection and the checker's own
  // error comes back to the caller.
  EXPECT_EQ(Code(NvError::Disabled), links->LinkAdd("a", false, {}).Error());
  // An unknown source is refused before the checker is asked, so this call adds no entry to the
  // list.
  EXPECT_EQ(Code(NvError::LinkSourceNotFound), links->LinkAdd("x", false, {}).Error());
  // The container's input is accepted without asking; the checker refuses whatever it sees, so
  // success proves it was not called.
  EXPECT_TRUE(links->LinkAdd("container_source", false, {}));
  EXPECT_EQ((std::vector<std::string>{"b<a"}), asked);
  scheme.reset();
  // The links scheme is still held here, but its rule needs the items of the container. Once the
  // container has gone, additions fail with Expired, while a removal needs no such check and still
  // works.
  EXPECT_EQ(Code(NvError::Expired), links->LinkAdd("a", false, {}).Error());
  EXPECT_TRUE(links->LinkRemove("container_source"));
}

TEST(ContainerScheme, RemoveDropsLaterLinksFromTheItem) {
  auto scheme = Abc();
  ASSERT_TRUE(scheme->LinksSchemeGet(NvKeyPath{NvKey("b")})->LinkAdd("a", false, {}));
  ASSERT_TRUE(scheme->LinksSchemeGet(NvKeyPath{NvKey("c")})->LinkAdd("a", false, {}));
  ASSERT_TRUE(scheme->LinksSchemeGet(NvKeyPath{NvKey("c")})->LinkAdd("b", false, {}));
  ASSERT_TRUE(scheme->LinksSchemeGet(NvKeyPath{NvKey("container_sink")})->LinkAdd("a", false, {}));
  // Removing a also cuts the links that later items take from it: b loses its one link, and c
  // keeps the link from b but not the one from a.
  auto removed = scheme->ItemRemove(NvKeyPath{NvKey("a")});
  ASSERT_NE(nullptr, removed);
  EXPECT_EQ("a", removed->name);
  EXPECT_EQ((std::vector<std::string>{"b", "c"}), Names(scheme));
  EXPECT_TRUE(LinkSources(scheme->LinksSchemeGet(NvKeyPath{NvKey("b")})).empty());
  EXPECT_EQ((std::vector<std::string>{"b"}), LinkSources(scheme->LinksSchemeGet(NvKeyPath{NvKey("c")})));
  // The sink is not part of that clean-up and keeps its link to the removed name, in line with the
  // link rule, which does not check the sink's sources against the items.
  EXPECT_EQ((std::vector<std::string>{"a"}), LinkSources(scheme->LinksSchemeGet(NvKeyPath{NvKey("container_sink")})));
  // An item that is already gone and an empty path both yield null; the removal has no error code
  // to report.
  EXPECT_EQ(nullptr, scheme->ItemRemove(NvKeyPath{NvKey("a")}));
  EXPECT_EQ(nullptr, scheme->ItemRemove(NvKeyPath{}));
}

TEST(ContainerScheme, PathsIntoSubcontainers) {
  auto scheme = Scheme();
  ASSERT_TRUE(scheme->ItemInsert(Type("dec", "plain"), {}, {}, {}));
  // This item lands at index 1, behind the plain decoder. The index path and the index check below
  // depend on that.
  ASSERT_TRUE(scheme->ItemInsert(Type("serial_container", "outer"), {}, {}, {}));
  auto outer = scheme->SubcontainerGet(NvKeyPath{NvKey("outer")});
  ASSERT_NE(nullptr, outer);
  ASSERT_TRUE(outer->ItemInsert(Type("parallel_container", "inner"), {}, {}, {}));
  auto inner = outer->SubcontainerGet(NvKeyPath{NvKey("inner")});
  ASSERT_TRUE(inner->ItemInsert(Type("enc", "e"), {}, {}, {}));

  // An empty path leads to the scheme itself, so code that walks paths needs no special case for
  // the root.
  EXPECT_EQ(scheme, scheme->SubcontainerGet(NvKeyPath{}));
  EXPECT_EQ(nullptr, scheme->SubcontainerGet(NvKeyPath{NvKey("plain")}));
  // A plain item cannot be entered: a path that goes on below it finds nothing instead of stopping
  // at the item.
  EXPECT_EQ(nullptr, scheme->SubcontainerGet(NvKeyPath{NvKey("plain"), NvKey("x")}));
  EXPECT_EQ(inner, scheme->SubcontainerGet(NvKeyPath::FromText("outer::inner")));
  // Index steps lead to the same object as the names: [1] is outer, behind plain, and [0] is its
  // first item, inner.
  EXPECT_EQ(inner, scheme->SubcontainerGet(NvKeyPath::FromText("[1]::[0]")));
  const auto found = scheme->ItemGet(NvKeyPath::FromText("outer::inner::e"));
  ASSERT_NE(nullptr, found.props);
  EXPECT_EQ("e", found.props->name);
  // ItemGet returns a small record; a failed lookup shows as null props, so test that field before
  // reading the rest.
  EXPECT_EQ(nullptr, scheme->ItemGet(NvKeyPath::FromText("plain::e")).props);
  EXPECT_EQ(1u, scheme->ItemGet(NvKeyPath{NvKey("outer")}).index);
  EXPECT_NE(nullptr, scheme->LinksSchemeGet(NvKeyPath::FromText("outer::inner::e")));
  EXPECT_EQ(nullptr, scheme->LinksSchemeGet(NvKeyPath::FromText("outer::inner::nobody")));
  EXPECT_NE(nullptr, scheme->ItemRemove(NvKeyPath::FromText("outer::inner::e")));
  // The removal by a path from the root worked on the very container held here, not on a copy.
  EXPECT_TRUE(inner->ItemsGet().empty());
}

TEST(ContainerScheme, UpdateRenamesKeepsLinksAndRefusesTakenNames) {
  auto scheme = Abc();
  // Naming an item explicitly with its current name counts as a duplicate too. To keep the name,
  // leave it out of the description, as the last check of this test does.
  EXPECT_EQ(Code(NvError::DuplicatedName), scheme->ItemUpdate(NvKey("b"), Type("dec", "b")).Error());
  EXPECT_EQ(Code(NvError::DuplicatedName), scheme->ItemUpdate(NvKey("b"), Type("dec", "c")).Error());
  EXPECT_EQ(Code(NvError::NotFound), scheme->ItemUpdate(NvKey("q"), Type("dec")).Error());
  const auto links = scheme->LinksSchemeGet(NvKeyPath{NvKey("c")});
  auto res = scheme->ItemUpdate(NvKey("c"), Type("enc", "renamed"));
  ASSERT_TRUE(res);
  EXPECT_EQ("renamed", res.Value().name);
  // The links object survives the update, so a caller that fetched it before the rename still
  // holds the live one.
  EXPECT_EQ(links, res.Value().links);
  EXPECT_EQ("c", res.Value().previous->name);
  EXPECT_EQ("enc", std::get<std::string>(scheme->ItemGet(NvKeyPath{NvKey("renamed")}).props->desc.handler));
  // The renamed item still takes links from earlier items.
  EXPECT_TRUE(links->LinkAdd("a", false, {}));
  // The rule follows the new name: "renamed" is found at index 2, behind a, and so is refused for
  // its position and not as an unknown source.
  EXPECT_EQ(Code(NvError::LinkSourceAfterDest),
            scheme->LinksSchemeGet(NvKeyPath{NvKey("a")})->LinkAdd("renamed", false, {}).Error());
  // Without a name the item keeps its own.
  EXPECT_EQ("b", scheme->ItemUpdate(NvKey(1), Type("mux")).Value().name);
}

TEST(ContainerScheme, CopySchemeNeedsBoth) {
  EXPECT_EQ(Code(NvError::NullPointer), CopyScheme(nullptr, Scheme()).Error());
  EXPECT_EQ(Code(NvError::NullPointer), CopyScheme(Scheme(), nullptr).Error());
  auto target = Scheme();
  ASSERT_TRUE(target->ItemInsert(Type("dec", "b"), {}, {}, {}));
  // Of a, b and c only a and c can be inserted. A taken name is skipped without failing the whole
  // copy, and the result counts the items that were copied.
  EXPECT_EQ(2u, CopyScheme(Abc(), target).Value());  // b is taken already
  // The target's own item keeps its place and the copied ones follow in their source order.
  EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), Names(target));
}

// Link changes into later items race with the removal of earlier ones; each link change takes its
// links scheme's lock and then the container's, the removal the other way round.
TEST(ContainerScheme, RemoveWhileLaterLinksChange) {
  constexpr int kRounds = 10000;
  auto scheme = Scheme();
  std::atomic<bool> done{false};
  ASSERT_TRUE(scheme->ItemInsert(Type("dst", "dst"), {}, {}, {}));
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t)
    writers.emplace_back([&, t] {
      // Each writer fetches the links scheme once and keeps it, so its calls go to that scheme's
      // lock first without searching the container again.
      const auto links = scheme->LinksSchemeGet(NvKeyPath{NvKey("dst")});
      while (!done.load()) {
        // The replace flag keeps an existing link from being an error. The result is ignored
        // because src is absent part of the time, and the link is then refused.
        links->LinkAdd("src", true, {});
        // One writer also removes its link, so that the container's removal meets the link in both
        // states, present and already gone.
        if (t == 1) links->LinkRemove("src");
      }
    });
  // If the two lock orders could block each other, the test would hang in this loop rather than
  // fail a check.
  for (int i = 0; i < kRounds; ++i) {
    // Index 0 puts src before dst, which the link rule demands; appended at the end it would be
    // refused as a source.
    ASSERT_TRUE(scheme->ItemInsert(Type("s", "src"), {}, {}, NvKey(0)));
    ASSERT_NE(nullptr, scheme->ItemRemove(NvKeyPath{NvKey("src")}));
  }
  done = true;
  // The writers must have ended before the links are read, or one could still be changing them. By
  // then the last round has removed src, so no link may remain.
  for (auto& w : writers) w.join();
  // Every link left comes from an item before its destination.
  for (const auto& link : scheme->LinksSchemeGet(NvKeyPath{NvKey("dst")})->LinksGet())
    ADD_FAILURE() << "link from " << link->NameGet() << " left after its source went";
}

}  // namespace
}  // namespace nvkit::testing
