// Declaring a fixed option list: with descriptions the scheme entry holds one described child per
// option (children and "values" of an earlier declaration gone), without them a "values" line.
#include <string>
#include <vector>

#include "XML/XMLOptionList.h"
#include "XML/XMLProps.h"
#include "support/Support.h"

namespace {

// The found flag separates an option that is missing from one that is present but empty, which the
// returned string alone couldn't show.
std::u16string Text(const XMLNodePtr& node, LPCWSTR path) {
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(node, path, out, nullptr, &found);
  return found ? std::u16string(out.m_str ? out.m_str : u"") : u"<missing>";
}

// A child without text gives "name=", so one comparison covers the order, the names and the
// descriptions.
std::vector<std::u16string> ChildNames(CoXMLNode* node) {
  std::vector<std::u16string> names;
  for (int i = 0; i < node->ChildCount(); ++i) {
    XMLNodePtr child;
    if (!node->ChildAt(i, child)) continue;
    CComBSTR name, value;
    child.Peek()->NameGet(name);
    child.Peek()->NodeValueGetStr(value);
    names.push_back(std::u16string(name.m_str ? name.m_str : u"") + u"=" + (value.m_str ? value.m_str : u""));
  }
  return names;
}

}  // namespace

TEST(XMLOptionList, DescribedOptionsReplaceAnEarlierDeclaration) {
  XMLNodePtr props;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(props, u"props", nullptr));
  static const LPCWSTR kPlain[] = {u"a", u"b", u"c", nullptr};
  // Without descriptions the options are joined into one "values" line, "a|b|c", and the entry
  // gets no children.
  XMLNodePtr entry = XMLOptionListDeclare(props.Peek(), u"line-in", kPlain);
  ASSERT_FALSE(entry.IsEmpty());
  EXPECT_EQ(u"a|b|c", Text(props, u"attributes_info::line-in::values"));
  EXPECT_EQ(u"option_fixed", Text(props, u"attributes_info::line-in::type"));
  EXPECT_EQ(0, entry.Peek()->ChildCount());

  static const LPCWSTR kValues[] = {u"single", u"dual", nullptr};
  static const LPCWSTR kTexts[] = {u"Single-Link SDI HD Input", u"Dual-Link 3D SDI HD Input", nullptr};
  CSimpleArray<XMLNodePtr> options;
  // The same name is declared again, now with descriptions. The old "values" line must go, or the
  // entry would list a, b and c next to the new children.
  entry = XMLOptionListDeclare(props.Peek(), u"line-in", kValues, kTexts, &options);
  ASSERT_FALSE(entry.IsEmpty());
  EXPECT_EQ(u"<missing>", Text(props, u"attributes_info::line-in::values"));
  EXPECT_EQ(u"option_fixed", Text(props, u"attributes_info::line-in::type"));
  EXPECT_EQ((std::vector<std::u16string>{u"single=Single-Link SDI HD Input", u"dual=Dual-Link 3D SDI HD Input"}),
            ChildNames(entry.Peek()));
  ASSERT_EQ(2, options.GetSize());
  // The list holds the real option nodes in declaration order, so index 1 is dual, and an
  // attribute set through it can be read by path in the tree.
  options[1].Peek()->AttrIntSet(u"dual-link", 2, true);
  EXPECT_EQ(u"2", Text(props, u"attributes_info::line-in::dual::dual-link"));

  // A receiving list alone makes the children too, without text.
  CSimpleArray<XMLNodePtr> bare;
  // Declaring again also clears the two described children: the names come back once each, with
  // their texts gone.
  entry = XMLOptionListDeclare(props.Peek(), u"line-in", kValues, nullptr, &bare);
  EXPECT_EQ((std::vector<std::u16string>{u"single=", u"dual="}), ChildNames(entry.Peek()));
  EXPECT_EQ(2, bare.GetSize());
  // Without a node to hold the scheme, the result is an empty pointer.
  EXPECT_TRUE(XMLOptionListDeclare(nullptr, u"line-in", kValues).IsEmpty());
}
