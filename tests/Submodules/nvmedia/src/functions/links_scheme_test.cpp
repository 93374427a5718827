// Links schemes and alias tables.
#include <gtest/gtest.h>

#include "nvkit/base/NvError.h"
#include "nvkit/node/NodeTree.h"
#include "src/functions/links_scheme.h"
#include "src/functions/scheme_aliases.h"

namespace nvkit::testing {
namespace {

std::error_code Code(NvError e) { return make_error_code(e); }

// The node is named "any" on purpose: links must come out under their source's name, so a details
// name that leaked through would show.
NodeCPtr Details(std::string_view key, int64_t value) {
  auto node = NodeFactoryCreate(1, "any");
  node->ValueSet(NvKey(key), NvValue(value));
  return node;
}

std::vector<std::string> Names(const LinkNodes& links) {
  std::vector<std::string> names;
  for (const auto& link : links) names.push_back(link->NameGet());
  return names;
}

TEST(LinksScheme, AddReplaceAndRefuse) {
  auto scheme = LinksSchemeCreate({}, {}, "dst");
  auto first = scheme->LinkAdd("a", false, Details("x", 1));
  ASSERT_TRUE(first);
  // The value of a successful add is the link it replaced, hence null for a new source. Success
  // and a null value must not be confused.
  EXPECT_EQ(nullptr, first.Value());
  EXPECT_EQ(Code(NvError::AlreadyExists), scheme->LinkAdd("a", false, {}).Error());
  // An empty source is refused even with the replace flag set, because the source's name is what
  // identifies a link.
  EXPECT_EQ(Code(NvError::LinkSourceMissed), scheme->LinkAdd("", true, {}).Error());
  ASSERT_TRUE(scheme->LinkAdd("b", false, {}));
  auto replaced = scheme->LinkAdd("a", true, Details("x", 2));
  ASSERT_TRUE(replaced);
  ASSERT_NE(nullptr, replaced.Value());
  // The replaced link comes back with its old details: x was 1 when it was added, and the new
  // value 2 is found in the scheme.
  EXPECT_EQ(1, replaced.Value()->ValueGetConst(NvKey("x")).value.ToInt64(0));
  // Replaced in place, and the details are the new ones under the source's name.
  const auto links = scheme->LinksGet();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), Names(links));
  EXPECT_EQ(2, links[0]->ValueGetConst(NvKey("x")).value.ToInt64(0));
  // No details: an empty map named after the source.
  const auto b = scheme->LinksGet("b");
  // Asking by source gives a list of the matching links, here one; without an argument the same
  // call gives all of them.
  ASSERT_EQ(1u, b.size());
  EXPECT_EQ(1, b[0]->NodeKind());
  EXPECT_TRUE(b[0]->ValuesEmpty());
  EXPECT_EQ(1u, scheme->LinksCount("a"));
  EXPECT_EQ(0u, scheme->LinksCount("c"));
  EXPECT_EQ(2u, scheme->LinksCount());
}

TEST(LinksScheme, DetailsAreCopiedNotShared) {
  auto details = NodeFactoryCreate(1, "d");
  details->ValueSet(NvKey("x"), NvValue(1));
  auto scheme = LinksSchemeCreate({}, {}, "dst");
  ASSERT_TRUE(scheme->LinkAdd("a", false, details));
  // The caller's node changes after the add. A scheme that kept the node itself would show 5 in
  // the check below.
  details->ValueSet(NvKey("x"), NvValue(5));
  EXPECT_EQ(1, scheme->LinksGet("a")[0]->ValueGetConst(NvKey("x")).value.ToInt64(0));
}

TEST(LinksScheme, CreateDropsNullAndNamelessLinks) {
  // Creation filters its input silently: the null entry and the node without a name are dropped,
  // and of the three just the link from a stays.
  auto scheme = LinksSchemeCreate({nullptr, NodeFactoryCreate(1), LinkNodeMake("a", {})}, {}, "dst");
  EXPECT_EQ((std::vector<std::string>{"a"}), Names(scheme->LinksGet()));
}

TEST(LinksScheme, SourceChange) {
  auto scheme = LinksSchemeCreate({LinkNodeMake("a", Details("x", 7)), LinkNodeMake("z", {})}, {}, "dst");
  struct Case {
    std::string from, to;
    NvError error;
  };
  // Equal or empty names are bad arguments, an unknown old source is not found, and a new source
  // that already has a link is refused instead of being merged with it.
  for (const Case& c : {Case{"a", "a", NvError::InvalidArgument}, Case{"", "b", NvError::InvalidArgument},
                        Case{"a", "", NvError::InvalidArgument}, Case{"q", "b", NvError::NotFound},
                        Case{"a", "z", NvError::AlreadyExists}}) {
    EXPECT_EQ(Code(c.error), scheme->LinkSourceChange(c.from, c.to).Error()) << c.from << "->" << c.to;
  }
  auto changed = scheme->LinkSourceChange("a", "b");
  ASSERT_TRUE(changed);
  // The result is the link as it was before the change, still under its old source.
  EXPECT_TRUE(changed.Value()->NameIs("a"));
  const auto links = scheme->LinksGet();
  // The changed link keeps its place in the list and its details, so x is still 7 under the new
  // name b.
  EXPECT_EQ((std::vector<std::string>{"b", "z"}), Names(links));
  EXPECT_EQ(7, links[0]->ValueGetConst(NvKey("x")).value.ToInt64(0));
}

TEST(LinksScheme, CheckerRefusesChangesButNotRemovals) {
  std::vector<std::string> seen;
  auto scheme = LinksSchemeCreate({LinkNodeMake("a", {}), LinkNodeMake("b", {})},
                                  [&](const std::string& name, const NodeCPtr& current, const NodeCPtr& proposed) {
                                    // Writes destination:current:proposed, with a dash for null.
                                    // An add has no current link, a removal no proposed one, and a
                                    // change of source has both.
                                    seen.push_back(name + ":" + (current ? current->NameGet() : "-") + ":" +
                                                   (proposed ? proposed->NameGet() : "-"));
                                    return Code(NvError::Disabled);
                                  },
                                  "dst");
  EXPECT_EQ(Code(NvError::Disabled), scheme->LinkAdd("c", false, {}).Error());
  EXPECT_EQ(Code(NvError::Disabled), scheme->LinkSourceChange("a", "c").Error());
  // Both refused calls must leave the list untouched, with a and b still there.
  EXPECT_EQ(2u, scheme->LinksCount());
  // A source that has no link is reported before the checker hears of it, so this call leaves no
  // entry.
  EXPECT_EQ(Code(NvError::NotFound), scheme->LinkRemove("c").Error());
  // The checker is told about a removal too, but its refusal has no effect.
  ASSERT_TRUE(scheme->LinkRemove("a"));
  // Without a source the call empties the scheme and returns what it took out, which is b alone,
  // since a went just before.
  EXPECT_EQ((std::vector<std::string>{"b"}), Names(scheme->LinksRemove()));
  EXPECT_EQ(0u, scheme->LinksCount());
  // Four entries in call order. The two links given at creation are not among them, so the checker
  // is not asked about those.
  EXPECT_EQ((std::vector<std::string>{"dst:-:c", "dst:a:c", "dst:a:-", "dst:b:-"}), seen);
}

TEST(SchemeAliases, AddGetRemoveAndOrder) {
  auto table = SchemeAliasesCreate();
  // AliasAdd returns a plain error code, so the false expected here means success.
  EXPECT_FALSE(table->AliasAdd("a", NvKeyPath::FromText("x::y"), "first"));
  EXPECT_EQ(Code(NvError::AlreadyExists), table->AliasAdd("a", NvKeyPath::FromText("z"), ""));
  EXPECT_EQ(Code(NvError::PathIsEmpty), table->AliasAdd("new", NvKeyPath(), ""));
  // The name is taken and the path is empty; the path is judged first, so the error differs from
  // that of the duplicate above.
  EXPECT_EQ(Code(NvError::PathIsEmpty), table->AliasAdd("a", NvKeyPath(), ""));
  EXPECT_FALSE(table->AliasAdd("B", NvKeyPath::FromText("b"), ""));
  // An empty alias name is allowed and is found again like any other.
  EXPECT_FALSE(table->AliasAdd("", NvKeyPath::FromText("e"), ""));
  std::vector<std::string> order;
  for (const auto& [name, desc] : table->AliasesGet()) order.push_back(name);
  // Aliases come out sorted by the bytes of their names, not in the order they were added: the
  // empty name, then capital B (66), then small a (97).
  EXPECT_EQ((std::vector<std::string>{"", "B", "a"}), order);
  // The refused second add did not overwrite the first path.
  EXPECT_EQ("x::y", table->AliasGet("a").Value().path.ToString());
  EXPECT_EQ("e", table->AliasGet("").Value().path.ToString());
  auto removed = table->AliasRemove("a");
  ASSERT_TRUE(removed);
  EXPECT_EQ("x::y", removed.Value().path.ToString());
  EXPECT_EQ("first", removed.Value().description);
  EXPECT_EQ(Code(NvError::NotFound), table->AliasRemove("a").Error());
  EXPECT_EQ(Code(NvError::NotFound), table->AliasGet("a").Error());
}

TEST(SchemeAliases, PathOfBorrowedNamesOutlivesTheCallersText) {
  auto table = SchemeAliasesCreate();
  {
    std::string text = "borrowed";
    EXPECT_FALSE(table->AliasAdd("a", NvKeyPath{NvKey(std::string_view(text))}, ""));
    // Overwrites the characters in place with the same length. A key that still viewed this buffer
    // would now read as hash signs, and the block's end then destroys the string altogether.
    text.assign(text.size(), '#');
  }
  EXPECT_EQ("borrowed", table->AliasGet("a").Value().path.ToString());
}

}  // namespace
}  // namespace nvkit::testing
