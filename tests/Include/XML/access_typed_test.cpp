// Typed access to property trees by path: setters, typed getters with their caching, texts,
// tri-states, modes, presence and removal.
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Base/VxClock.h"
#include "Base/VxColors.h"
#include "XML/XMLProps.h"
#include "XmlTestNodes.h"
#include "support/Support.h"

namespace {

using xml_test::Ref;

using corvane::test::Narrow;
using corvane::test::U16Eq;
using namespace XMLParse;

// Exercises the path functions for property trees: each fixture test starts from its own root
// node, writes attributes by path, reads them back through a typed getter, and then checks the
// value, the found flag, the kind the attribute now has or the shape of the tree. Paths separate
// nodes with `::`, and the last part names the attribute. Setters take a create flag followed by
// an add-only flag. The concurrency test runs its threads over this same root, so they all meet on
// one attribute. The two tests after the fixture ones skip paths and work directly on single
// attributes and on raw value storage.
class Access : public ::testing::Test {
 protected:
  Access() : root_(XMLNodeNew(u"m-props")), r_(root_) {}

  // The attribute at the path (test fails when absent).
  XMLAttribute* Attr(const char16_t* path) {
    // This pointer's reference ends on return, so the raw result is valid only while the node
    // keeps the attribute. A removal in between would leave it dangling. An absent attribute fails
    // the test softly and yields null, so callers that dereference at once rely on the path being
    // there.
    XMLAttrPtr attr;
    EXPECT_TRUE(PropsAttrLookup(r_.get(), path, attr)) << Narrow(path);
    XMLAttribute* a = attr.Get();
    if (a) a->Release();  // the node keeps its own reference
    return a;
  }
  void SetText(const char16_t* path, const char16_t* text) {
    // Create is on and add-only is off, so missing nodes on the path are made and an existing
    // value is overwritten. A failed assertion returns from this helper only, and the test body
    // carries on.
    ASSERT_TRUE(PropsStringSet(r_.get(), path, text, true, false)) << Narrow(path);
  }

  // Must stay declared before r_: members are initialised in declaration order, and r_ takes its
  // reference from this pointer. On destruction r_ lets go first.
  XMLNodePtr root_;
  Ref r_;
};

TEST_F(Access, IntGetConvertsOnceAndKeepsTheText) {
  // The dot is part of the attribute name and not a path separator, so this attribute sits on the
  // root itself. That is why the child count below is still 0.
  SetText(u"packer.sync", u"25");
  // Starts at neither 0 nor 1, so the checks below can only pass if the getter wrote the flag.
  BYTE found = 9;
  EXPECT_EQ(25, PropsIntGet(r_.get(), u"packer.sync", -1, &found));
  EXPECT_EQ(1, found);
  XMLAttribute* a = Attr(u"packer.sync");
  EXPECT_EQ(eXAT_Int, a->TypeGet());
  EXPECT_THAT(a->TextGet(), U16Eq(u"25"));
  // This second read starts from an attribute that is already an int, where the first one started
  // from text.
  EXPECT_EQ(25, PropsIntGet(r_.get(), u"packer.sync", -1));

  EXPECT_EQ(-1, PropsIntGet(r_.get(), u"packer.missing", -1, &found));
  EXPECT_EQ(0, found);
  EXPECT_EQ(-1, PropsIntGet(r_.get(), u"no::such::node", -1, &found));
  EXPECT_EQ(0, found);
  EXPECT_EQ(0, r_->ChildCount());  // getters never create

  // The same through the smart pointer.
  const INT nine = 9;
  // Create is off, yet the set succeeds because the attribute already exists.
  EXPECT_TRUE(PropsIntSet(root_, u"packer.sync", &nine, false, false));
  EXPECT_EQ(9, PropsIntGet(root_, u"packer.sync", -1, &found));
  EXPECT_EQ(1, found);
  EXPECT_EQ(-1, PropsIntGet(XMLNodePtr(), u"packer.sync", -1));
}

TEST_F(Access, TypedGettersParseByKind) {
  SetText(u"a::empty", u"");
  SetText(u"a::yes", u"Yes");
  SetText(u"a::num", u"3");
  SetText(u"a::zero", u"0");
  SetText(u"a::percent", u"50%");
  SetText(u"a::truth", u"TRUE");
  SetText(u"a::dbl", u"2.5");
  SetText(u"a::red", u"#FF0000");

  BYTE found = 0;
  // The default is the opposite of the expected result, so a 0 can only have come from the
  // attribute. The other bool reads here choose their defaults the same way.
  EXPECT_EQ(0, PropsBoolGet(r_.get(), u"a::empty", 1, &found));
  EXPECT_EQ(1, found);  // present, empty text reads false
  EXPECT_EQ(eXAT_Bool, Attr(u"a::empty")->TypeGet());
  EXPECT_EQ(1, PropsBoolGet(r_.get(), u"a::yes", 0));
  EXPECT_EQ(1, PropsBoolGet(r_.get(), u"a::num", 0));
  EXPECT_EQ(0, PropsBoolGet(r_.get(), u"a::zero", 1));
  EXPECT_EQ(1, PropsBoolGet(r_.get(), u"a::missing", 1, &found));
  EXPECT_EQ(0, found);

  // A percent sign divides by a hundred: "50%" reads as 0.5.
  EXPECT_DOUBLE_EQ(0.5, PropsDoubleGet(r_.get(), u"a::percent", -1, &found));
  EXPECT_EQ(1, found);
  EXPECT_DOUBLE_EQ(1.0, PropsDoubleGet(r_.get(), u"a::truth", -1));
  EXPECT_DOUBLE_EQ(2.5, PropsDoubleGet(r_.get(), u"a::dbl", -1));
  EXPECT_EQ(eXAT_Double, Attr(u"a::dbl")->TypeGet());
  EXPECT_DOUBLE_EQ(-1, PropsDoubleGet(r_.get(), u"a::missing", -1, &found));
  EXPECT_EQ(0, found);
  // The same attribute was read as a double just above, and its truth word must still give 1 as an
  // int.
  EXPECT_EQ(1, PropsIntGet(r_.get(), u"a::truth", 0));

  EXPECT_EQ(ColorFromName(u"#FF0000"), PropsColorGet(r_.get(), u"a::red", 7));
  EXPECT_NE(0u, PropsColorGet(r_.get(), u"a::red", 7));
  EXPECT_EQ(eXAT_Color, Attr(u"a::red")->TypeGet());
  // Present but empty reads as 0 and not as the default 7, which is kept for absent attributes.
  // The earlier bool read of this attribute does not disturb the result.
  EXPECT_EQ(0u, PropsColorGet(r_.get(), u"a::empty", 7));
  EXPECT_EQ(7u, PropsColorGet(r_.get(), u"a::missing", 7));
}

TEST_F(Access, ReadsSwitchTheCachedKind) {
  const INT value = 40;
  ASSERT_TRUE(PropsIntSet(r_.get(), u"stat::frames", &value, true, false));
  // One pointer serves the whole test because a read changes the kind inside the same attribute
  // object: 40 becomes 40.0 and then 40 again.
  XMLAttribute* a = Attr(u"stat::frames");
  EXPECT_EQ(eXAT_Int, a->TypeGet());
  EXPECT_DOUBLE_EQ(40.0, PropsDoubleGet(r_.get(), u"stat::frames", 0));
  EXPECT_EQ(eXAT_Double, a->TypeGet());
  EXPECT_EQ(40, PropsIntGet(r_.get(), u"stat::frames", 0));
  EXPECT_EQ(eXAT_Int, a->TypeGet());
}

// The elapsed time is measured on the module clock: the bounds leave 90 seconds of slack.
TEST_F(Access, ElapsedStaysElapsedOnTypedReadsRealClock) {
  const INT value = 40;
  ASSERT_TRUE(PropsIntSet(r_.get(), u"stat::frames", &value, true, false));
  XMLAttribute* a = Attr(u"stat::frames");
  // An elapsed-time attribute keeps its kind while a typed read refreshes the value.
  a->ElapsedSet(-10 * VX_TIME_SECOND);
  // The start was set ten seconds into the past, so the reading is 10 plus whatever time has gone
  // by since, never the 40 stored before.
  const double seconds = PropsDoubleGet(r_.get(), u"stat::frames", 0);
  EXPECT_GE(seconds, 10.0);
  EXPECT_LT(seconds, 100.0);
  EXPECT_EQ(eXAT_Elapsed, a->TypeGet());
  EXPECT_GE(PropsIntGet(r_.get(), u"stat::frames", 0), 10);
  EXPECT_EQ(eXAT_Elapsed, a->TypeGet());
}

TEST_F(Access, SettersStoreTheirKinds) {
  const BYTE on = 1;
  const INT number = -7;
  const double ratio = 0.25;
  const CComBSTR copied(u"copied");
  EXPECT_TRUE(PropsBoolSet(r_.get(), u"v::b", &on, true, false));
  EXPECT_TRUE(PropsIntSet(r_.get(), u"v::i", &number, true, false));
  EXPECT_TRUE(PropsDoubleSet(r_.get(), u"v::d", &ratio, true, false));
  EXPECT_TRUE(PropsAttrCopySet(r_.get(), u"v::s", &copied, true, false));
  EXPECT_TRUE(PropsStringSet(r_.get(), u"v::t", u"text", true, false));
  EXPECT_EQ(eXAT_Bool, Attr(u"v::b")->TypeGet());
  EXPECT_EQ(eXAT_Int, Attr(u"v::i")->TypeGet());
  EXPECT_EQ(eXAT_Double, Attr(u"v::d")->TypeGet());
  EXPECT_EQ(eXAT_Text, Attr(u"v::s")->TypeGet());
  EXPECT_THAT(PropsStrGetBuf(r_.get(), u"v::b"), U16Eq(u"true"));
  EXPECT_THAT(PropsStrGetBuf(r_.get(), u"v::i"), U16Eq(u"-7"));
  EXPECT_THAT(PropsStrGetBuf(r_.get(), u"v::s"), U16Eq(u"copied"));
  EXPECT_THAT(PropsStrGetBuf(r_.get(), u"v::t"), U16Eq(u"text"));
  // The first set made the node `v` and the later ones found it, so five attributes still mean one
  // child.
  EXPECT_EQ(1, r_->ChildCount());

  // Null value pointers store nothing.
  EXPECT_FALSE(PropsBoolSet(r_.get(), u"v::nb", nullptr, true, false));
  EXPECT_FALSE(PropsIntSet(r_.get(), u"v::ni", nullptr, true, false));
  EXPECT_FALSE(PropsDoubleSet(r_.get(), u"v::nd", nullptr, true, false));
  EXPECT_FALSE(PropsAttrCopySet(r_.get(), u"v::ns", nullptr, true, false));
  EXPECT_FALSE(PropsAttrHas(r_.get(), u"v::ni"));
}

TEST_F(Access, CreateAndAddOnlyFlags) {
  // With create off, a missing node makes the set fail before anything is added to the tree.
  EXPECT_FALSE(PropsStringSet(r_.get(), u"missing::key", u"x", false, false));
  EXPECT_EQ(0, r_->ChildCount());

  const INT first = 1, second = 2;
  EXPECT_TRUE(PropsIntSet(r_.get(), u"n::k", &first, true, true));
  EXPECT_FALSE(PropsIntSet(r_.get(), u"n::k", &second, true, true));  // add-only keeps the old value
  EXPECT_EQ(1, PropsIntGet(r_.get(), u"n::k", 0));
  // Create is off here, so success shows that the existing node and attribute were found in spite
  // of the different case. The child count below confirms that no second node appeared.
  EXPECT_TRUE(PropsIntSet(r_.get(), u"N::K", &second, false, false));  // update in place, any case
  EXPECT_EQ(2, PropsIntGet(r_.get(), u"n::k", 0));
  EXPECT_EQ(1, r_->ChildCount());
}

TEST_F(Access, PositionsInsertOrAppend) {
  SetText(u"a", u"1");
  SetText(u"b", u"2");
  const INT v = 0;
  const double d = 1.5;
  // Starting from a, b: index 0 gives first, a, b; index 9 lies past the end, so `last` is
  // appended; index 1 then puts `second` right after `first`.
  EXPECT_TRUE(PropsIntSet(r_.get(), u"first", &v, true, false, 0));
  EXPECT_TRUE(PropsDoubleSet(r_.get(), u"last", &d, true, false, 9));
  EXPECT_TRUE(PropsStringSetAt(r_.get(), u"second", u"s", true, false, 1));
  ASSERT_EQ(5, r_->AttrCount());
  const char16_t* order[] = {u"first", u"second", u"a", u"b", u"last"};
  for (int i = 0; i < 5; ++i) EXPECT_THAT(r_->AttrNameGetByIndex(i), U16Eq(order[i])) << i;
}

TEST_F(Access, EmptyAttributeNamesNameNothing) {
  const INT v = 3;
  // The path ends in a separator, so the attribute name is empty. The set has to be refused before
  // `node` is created, even with create on, as the child count of 0 below checks.
  EXPECT_FALSE(PropsIntSet(r_.get(), u"node::", &v, true, false));
  EXPECT_FALSE(PropsStringSet(r_.get(), u"", u"x", true, false));
  EXPECT_FALSE(PropsStringSet(r_.get(), nullptr, u"x", true, false));
  EXPECT_EQ(0, r_->ChildCount());
  EXPECT_EQ(0, r_->AttrCount());
  EXPECT_EQ(5, PropsIntGet(r_.get(), u"", 5));
  EXPECT_EQ(5, PropsIntGet(r_.get(), nullptr, 5));

  // A null root gives defaults and stores nothing.
  EXPECT_EQ(5, PropsIntGet(nullptr, u"a", 5));
  EXPECT_FALSE(PropsStringSet(nullptr, u"a", u"x", true, false));
  EXPECT_FALSE(PropsAttrHas(nullptr, u"a"));
  EXPECT_FALSE(PropsRemove(nullptr, u"a"));
  CComBSTR out(u"old");
  // With a null root and no default, the old text in `out` is dropped and not left standing as if
  // it had been read.
  EXPECT_EQ(nullptr, PropsGetStr(nullptr, u"a", out).m_str);
}

TEST_F(Access, GetStrCopiesTextOrDefault) {
  SetText(u"o::name", u"value");
  CComBSTR out;
  BYTE found = 0;
  PropsGetStr(r_.get(), u"o::name", out, u"def", &found);
  EXPECT_THAT(out.m_str, U16Eq(u"value"));
  EXPECT_EQ(1, found);
  EXPECT_NE(static_cast<const char16_t*>(Attr(u"o::name")->TextGet()), out.m_str);  // a copy

  static const char16_t kDefault[] = u"fallback";
  PropsGetStr(r_.get(), u"o::none", out, kDefault, &found);
  EXPECT_THAT(out.m_str, U16Eq(u"fallback"));
  EXPECT_NE(kDefault, out.m_str);
  EXPECT_EQ(0, found);
  // `out` still held the fallback text from the call before; an absent attribute without a default
  // resets it to null.
  EXPECT_EQ(nullptr, PropsGetStr(r_.get(), u"o::none", out).m_str);

  // A get reads a parsed attribute from its slot, without making an object of it that stays; a
  // typed value reads as its text.
  XMLNodePtr parsed = XMLNodeNew(u"");
  ASSERT_HR(S_OK, parsed.Peek()->ParseElement(u"<p><q width='1920'/></p>", nullptr, false));
  XMLNodePtr q;
  ASSERT_TRUE(parsed.Peek()->ChildAt(0, q));
  PropsGetStr(parsed.Peek(), u"q::width", out, nullptr, &found);
  EXPECT_THAT(out.m_str, U16Eq(u"1920"));
  EXPECT_EQ(1, found);
  EXPECT_EQ(nullptr, q.Peek()->Attributes().GetValueAt(0).ObjectIfMade());
  // Stored as a number, so the string read that follows has to render it to "1080".
  const INT height = 1080;
  ASSERT_TRUE(PropsIntSet(parsed.Peek(), u"q::height", &height, true, false));
  EXPECT_THAT(PropsGetStr(parsed.Peek(), u"q::height", out).m_str, U16Eq(u"1080"));

  // The buffer form hands out the attribute's own text, or the default pointer itself.
  EXPECT_EQ(static_cast<const char16_t*>(Attr(u"o::name")->TextGet()), PropsStrGetBuf(r_.get(), u"o::name"));
  // The default is a named array so that its address can be compared: this form returns the
  // pointer it was given, while the copying form above must not.
  EXPECT_EQ(kDefault, PropsStrGetBuf(r_.get(), u"o::none", kDefault, &found));
  EXPECT_EQ(0, found);
  SetText(u"o::blank", u"");
  EXPECT_THAT(PropsStrGetBuf(r_.get(), u"o::blank", kDefault, &found), U16Eq(u""));
  EXPECT_EQ(1, found);
}

TEST_F(Access, TriStateTable) {
  // The default counts only when the attribute is absent. Text that cannot be read gives -1
  // whatever the default, as "maybe" with default 5 shows. Numbers pass through unchanged, such as
  // 7 and -3, and blanks around a word are ignored.
  const struct {
    const char16_t* text;  // null: attribute absent
    INT def;
    INT expected;
  } cases[] = {
      {u"On", -1, 1}, {u"no", -1, 0},     {u"7", -1, 7},    {u"maybe", -1, -1}, {u"", -1, -1},
      {nullptr, -1, -1}, {nullptr, 5, 5}, {u"maybe", 5, -1}, {u" TRUE\t", 5, 1},  {u"0", 5, 0},
      {u"-3", 5, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? Narrow(c.text) : std::string("(absent)"));
    if (c.text) {
      SetText(u"opt", c.text);
    } else {
      // The row before left its text in place, so it has to go first. The result is ignored
      // because with two absent rows in a row the second finds nothing to remove.
      PropsRemove(r_.get(), u"opt");
    }
    EXPECT_EQ(c.expected, PropsTriStateGet(r_.get(), u"opt", c.def));
    if (c.text) {
      EXPECT_EQ(eXAT_Text, Attr(u"opt")->TypeGet());  // nothing converted or cached
    }
  }
}

TEST_F(Access, ModeTable) {
  const INT def = 42;
  // Words match in any case but must match whole: the trailing space in "enabled-add " is enough
  // to fall back to the default 42.
  const struct {
    const char16_t* text;
    INT expected;
  } cases[] = {
      {u"disabled", 0},      {u"Enabled", 1},       {u"enabled-exclusive", 2}, {u"MIX-exclusive", 3},
      {u"ENABLED-ADD", 4},   {u"disabled-add", 5},  {u"enabled-add ", 42},     {u"bogus", 42},
      {u"", 42},
  };
  for (const auto& c : cases) {
    SetText(u"mode", c.text);
    EXPECT_EQ(c.expected, PropsModeGet(r_.get(), &def)) << Narrow(c.text);
  }
  PropsRemove(r_.get(), u"mode");
  EXPECT_EQ(42, PropsModeGet(r_.get(), &def));
  // A null default pointer is allowed and stands for 0.
  EXPECT_EQ(0, PropsModeGet(r_.get(), nullptr));
}

TEST_F(Access, TextIndexGet) {
  // The closing null ends the list, since no length is passed along with it.
  const LPCWSTR list[] = {u"low", u"Mid", u"high", nullptr};
  SetText(u"q::level", u"MID");
  // "MID" matches "Mid" at index 1, ignoring case. No match, an absent attribute and a null list
  // all give -1.
  EXPECT_EQ(1, PropsTextIndexGet(r_.get(), u"q::level", list));
  SetText(u"q::level", u"extreme");
  EXPECT_EQ(-1, PropsTextIndexGet(r_.get(), u"q::level", list));
  EXPECT_EQ(-1, PropsTextIndexGet(r_.get(), u"q::missing", list));
  EXPECT_EQ(-1, PropsTextIndexGet(r_.get(), u"q::level", nullptr));
  EXPECT_EQ(eXAT_Text, Attr(u"q::level")->TypeGet());
}

TEST_F(Access, AttrHasAndRemove) {
  SetText(u"h::full", u"x");
  SetText(u"h::blank", u"");
  EXPECT_TRUE(PropsAttrHas(r_.get(), u"h::full"));
  // The extra flag also asks for non-empty text, which is what tells `full` and `blank` apart.
  EXPECT_TRUE(PropsAttrHas(r_.get(), u"h::full", true));
  EXPECT_TRUE(PropsAttrHas(r_.get(), u"h::blank"));
  EXPECT_FALSE(PropsAttrHas(r_.get(), u"h::blank", true));
  EXPECT_FALSE(PropsAttrHas(r_.get(), u"h::none"));
  EXPECT_FALSE(PropsAttrHas(r_.get(), u"nowhere::none"));

  // A reader's reference outlives the removal.
  XMLAttrPtr held;
  ASSERT_TRUE(PropsAttrLookup(r_.get(), u"h::FULL", held));
  EXPECT_TRUE(PropsRemove(r_.get(), u"H::full"));
  EXPECT_FALSE(PropsRemove(r_.get(), u"h::full"));
  EXPECT_FALSE(PropsRemove(r_.get(), u"nowhere::full"));
  EXPECT_FALSE(PropsAttrHas(r_.get(), u"h::full"));
  // Get adds a reference, returned by the Release below; `held` keeps its own until the test ends.
  XMLAttribute* a = held.Get();
  ASSERT_NE(nullptr, a);
  EXPECT_THAT(a->TextGet(), U16Eq(u"x"));
  a->Release();
  EXPECT_EQ(0, r_->AttrCount());
  EXPECT_EQ(1, r_->ChildCount());  // removal leaves the node
}

TEST_F(Access, BoolSetNoCreate) {
  const BYTE on = 1, off = 0;
  // What is not created is the node. On an existing node a missing attribute is added, as the next
  // set shows.
  EXPECT_FALSE(PropsBoolSetNoCreate(r_.get(), u"missing::flag", &on));
  EXPECT_EQ(0, r_->ChildCount());

  SetText(u"node::other", u"1");
  EXPECT_TRUE(PropsBoolSetNoCreate(r_.get(), u"node::flag", &on));
  EXPECT_EQ(eXAT_Bool, Attr(u"node::flag")->TypeGet());
  EXPECT_THAT(PropsStrGetBuf(r_.get(), u"node::flag"), U16Eq(u"true"));
  XMLNodePtr node;
  ASSERT_TRUE(r_->NodeGetByPath(node, u"node", false));
  EXPECT_THAT(Ref(node)->AttrNameGetByIndex(1), U16Eq(u"flag"));  // appended

  // Always overwrites, also an attribute written add-only.
  EXPECT_TRUE(PropsStringSet(r_.get(), u"node::once", u"yes", false, true));
  EXPECT_TRUE(PropsBoolSetNoCreate(r_.get(), u"node::once", &off));
  // The default is 1, so the 0 must be the value just written over "yes".
  EXPECT_EQ(0, PropsBoolGet(r_.get(), u"node::once", 1));
  EXPECT_FALSE(PropsBoolSetNoCreate(r_.get(), u"node::once", nullptr));
}

// A node whose name-attribute key names it: the key attribute read by path gives the node's name,
// and a typed read leaves the name a text.
TEST_F(Access, NameAttributeKeyReadsTheNameWithoutConvertingIt) {
  static const char16_t kKey[] = u"name";
  XMLNodePtr keyed;
  ASSERT_HR(S_OK, CoXMLNode::CreateNamed(keyed, u"item", nullptr, kKey));
  Ref k(keyed);
  // Create is off, and the set still succeeds because the key attribute stands for the node's
  // name.
  ASSERT_TRUE(PropsStringSet(k.get(), u"name", u"42", false, false));  // renames the node
  CComBSTR name;
  k->NameGet(name);
  EXPECT_THAT(name.m_str, U16Eq(u"42"));
  BYTE found = 0;
  EXPECT_EQ(42, PropsIntGet(k.get(), u"name", 0, &found));
  EXPECT_EQ(1, found);
  // Get adds a reference that has to be released after the check.
  XMLParse::XMLAttribute* holder = k->NameHolder().Get();
  ASSERT_NE(nullptr, holder);
  EXPECT_EQ(eXAT_Text, holder->TypeGet());
  holder->Release();
  EXPECT_TRUE(PropsAttrHas(k.get(), u"name"));
}

// Readers converting an attribute between kinds while writers store and remove it: every read
// converts under the node's attribute lock, so values stay whole (run under ThreadSanitizer too).
TEST_F(Access, ConcurrentTypedReadsAndWrites) {
  constexpr int kIterations = 2000;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Stores 0 to 1999, which sets the range the readers check.
    for (INT i = 0; i < kIterations; ++i) PropsIntSet(r_.get(), u"stat::video::frames", &i, true, false);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kIterations; ++i) {
      // Removal is always followed by a set in the same round, and the other writer never removes.
      // The attribute is therefore sure to exist once all threads have joined.
      if (i % 7 == 0) PropsRemove(r_.get(), u"stat::video::frames");
      PropsStringSet(r_.get(), u"stat::video::frames", u"12", true, false);
    }
  });
  for (int t = 0; t < 2; ++t) {
    // `t` is captured by value because the loop changes it while the thread may still be starting.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIterations; ++i) {
        const INT value = PropsIntGet(r_.get(), u"stat::video::frames", 0);
        // A reader may see a stored count, the text 12 or, just after a removal, the default 0.
        // All of these lie in 0 to 1999, so anything else would be a torn or half-converted value.
        EXPECT_TRUE(value >= 0 && value < kIterations);
        const double real = PropsDoubleGet(r_.get(), u"stat::video::frames", 0);
        EXPECT_TRUE(real >= 0 && real < kIterations);
        CComBSTR text;
        // One reader asks for the contested attribute and the other for one that is never stored.
        // Both pass a default, so null is never a valid outcome.
        PropsGetStr(r_.get(), t ? u"stat::video::frames" : u"stat::video::none", text, u"0");
        EXPECT_NE(nullptr, text.m_str);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(1, r_->ChildCount());
  EXPECT_TRUE(PropsAttrHas(r_.get(), u"stat::video::frames"));
}

}  // namespace

TEST(AttributeIntGet, TextsWithBasesSuffixesAndTruth) {
  struct Case {
    const char16_t* text;
    // Only capital suffixes multiply: "10K" is 10000, but "10k" stops at the letter and gives 10,
    // as "12px" gives 12. A leading 0x means base 16 and a leading 0 base 8, so "010" is 8.
    INT value;
  } cases[] = {
      {u"10K", 10000}, {u"3M", 3000000}, {u"2G", 2000000000}, {u"10k", 10}, {u"TRUE", 1}, {u"true", 1},
      {u"0x10", 16},   {u"010", 8},      {u"", 0},            {u"-7", -7},  {u"12px", 12},
  };
  for (const Case& c : cases) {
    XMLAttribute* a = nullptr;
    ASSERT_EQ(S_OK, XMLAttribute::CreateInstance(&a));
    a->TextSet(c.text);
    EXPECT_EQ(c.value, a->IntGet()) << corvane::test::Narrow(c.text);
    EXPECT_EQ(eXAT_Int, a->TypeGet());
    a->Release();
  }
  // A typed value whose text is stale is rendered first; an elapsed time stays elapsed.
  XMLAttribute* a = nullptr;
  ASSERT_EQ(S_OK, XMLAttribute::CreateInstance(&a));
  a->DoubleSet(2.75);
  // The fraction is cut off and not rounded: 2.75 gives 2.
  EXPECT_EQ(2, a->IntGet());
  a->ElapsedSet(-5 * VX_TIME_SECOND);
  EXPECT_GE(a->IntGet(), 5);
  EXPECT_EQ(eXAT_Elapsed, a->TypeGet());
  a->Release();
}

// An empty value is zero in all 16 bytes, also over storage that held something else: an empty text
// reads as 0 of every kind. Under clang an empty union initialiser used to set the first byte
// only, so that an empty statistics counter counted on from what the memory held before.
TEST(AttributeValue, AnEmptyValueIsZeroInAllItsBytes) {
  // Raw bytes need the alignment of the type before a value may be constructed in them.
  alignas(XMLAttrValue) BYTE storage[sizeof(XMLAttrValue)];
  // Fills the storage with a non-zero pattern, so any byte the initialiser misses shows up in the
  // comparison.
  std::memset(storage, 0xBE, sizeof(storage));
  const XMLAttrValue* made = new (storage) XMLAttrValue{};
  EXPECT_EQ(std::vector<BYTE>(16, 0), std::vector<BYTE>(made->bytes, made->bytes + 16));

  for (const LONG kind : {eXAT_Int, eXAT_Int64, eXAT_Double, eXAT_Measure, eXAT_GUID, eXAT_DateTime}) {
    XMLAttribute* a = nullptr;
    ASSERT_EQ(S_OK, XMLAttribute::CreateInstance(&a));
    // A GUID fills all 16 bytes, so each kind starts over old non-zero data. Kinds narrower than
    // that, such as a 4-byte int, must still leave the remaining bytes zero.
    a->GUIDSet(GUID{0xBEBEBEBE, 0xBEBE, 0xBEBE, {0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE, 0xBE}});
    a->TextSet(u"");
    const XMLAttrValue& value = a->ValueAs(kind);
    EXPECT_EQ(std::vector<BYTE>(16, 0), std::vector<BYTE>(value.bytes, value.bytes + 16)) << kind;
    a->Release();
  }
}
