// Values, keys, key paths and the unique clock of the property tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "nvkit/node/Value.h"

namespace nvkit::testing {
namespace {

// The least that IObject demands. Instances share one uid and answer queries with nothing, so the
// tests can tell them apart by address only.
class TestObject : public IObject {
 public:
  uint64_t UidGet() const override { return 1; }
  std::any Query(uint64_t) override { return {}; }
  std::any QueryConst(uint64_t) const override { return {}; }
};

NvValue Text(const char* text) { return NvValue::FromCString(text); }

TEST(NvValueTest, ToBoolAcrossKinds) {
  const auto object = std::make_shared<TestObject>();
  // Numbers count as true when above zero, so -1 and -0.1 are false. Of the texts, "true" counts
  // only in lower case, and others are read as numbers: "0.5" is true, while "abc" is false even
  // with a default of true. Objects and empty values fall back to the default.
  struct Case {
    NvValue value;
    bool def;
    bool expected;
  } cases[] = {
      {NvValue(int64_t{-1}), true, false},     {NvValue(uint64_t{1}), false, true},
      {Text("TRUE"), true, false},             {Text("true"), false, true},
      {Text("2"), false, true},                {Text("0.5"), false, true},
      {Text("abc"), true, false},              {NvValue(-0.1), true, false},
      {NvValue::FromObject(object), true, true}, {NvValue::FromObject(object), false, false},
      {NvValue(), true, true},                 {NvValue(NvValue::Null{}), false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.ToBool(c.def), c.expected) << c.value.ToString("?");
}

TEST(NvValueTest, ToUint64FollowsTheCConversions) {
  struct Case {
    const char* text;
    uint64_t expected;
  } cases[] = {
      {"-5", 77},   {"-x", 55},  {"-0", 0},    {"0x10", 16}, {"010", 8},
      {" 7", 7},    {"12abc", 12}, {" -5", 18446744073709551611ull}, {"", 55}, {"x", 55},
  };
  // 55 answers for text without a number, 77 for a negative one. The prefix picks the base, so
  // "010" is octal 8, and reading stops at the first foreign character. In " -5" the space comes
  // before the minus, so the text is not taken as negative and wraps to 2^64 - 5.
  for (const auto& c : cases) EXPECT_EQ(Text(c.text).ToUint64(55, 77), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(NvValue(int64_t{-3}).ToUint64(55, 77), 77u);
  EXPECT_EQ(NvValue(-2.5).ToUint64(55, 77), 77u);
  // Halves round away from zero: 2.5 becomes 3.
  EXPECT_EQ(NvValue(2.5).ToUint64(55, 77), 3u);
  EXPECT_EQ(NvValue().ToUint64(55, 77), 55u);
}

TEST(NvValueTest, ToInt64SaturatesAndRounds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // An unsigned value beyond the range is capped at INT64_MAX, but a double that does not fit,
    // NaN included, gives 0, neither the cap nor the default of 9. The default is for text without
    // a number, as "zz".
    NvValue value;
    int64_t expected;
  } cases[] = {
      {NvValue(uint64_t{18446744073709551615ull}), INT64_MAX},
      {NvValue(2.5), 3},
      {NvValue(-2.5), -3},
      {NvValue(nan), 0},
      {NvValue(std::numeric_limits<double>::infinity()), 0},
      {NvValue(1e300), 0},
      {Text("0x1f"), 31},
      {Text("zz"), 9},
      {NvValue(true), 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.ToInt64(9), c.expected) << c.value.ToString("?");
  // Narrowing caps at the limits instead of dropping the high bits, which would turn 5000000000
  // into 705032704.
  EXPECT_EQ(NvValue(int64_t{5000000000}).ToInt32(0), INT32_MAX);
  EXPECT_EQ(NvValue(int64_t{-5000000000}).ToInt32(0), INT32_MIN);
  EXPECT_EQ(NvValue().ToInt32(-4), -4);
}

TEST(NvValueTest, NarrowGettersAndDefaults) {
  EXPECT_EQ(NvValue(int64_t{5000000000}).ToUint32(0, 0), 4294967295u);
  EXPECT_EQ(NvValue(int64_t{40000}).GetInt16(), int16_t{32767});
  EXPECT_EQ(NvValue(int64_t{-40000}).GetInt16(), int16_t{-32768});
  // For an unsigned result the lower limit is 0, so -1 gives 0 and not 65535.
  EXPECT_EQ(NvValue(int64_t{-1}).GetUint16(), uint16_t{0});
  EXPECT_EQ(NvValue(int64_t{70000}).GetUint16(), uint16_t{65535});
  EXPECT_EQ(Text("abc").GetDouble(7.0), 0.0);  // a text counts as a scalar
  EXPECT_EQ(NvValue().GetDouble(7.0), 7.0);
  // Without a default the absence of a number shows as an empty optional.
  EXPECT_FALSE(NvValue().GetDouble().has_value());
  // GetBool goes through the unsigned conversion.
  EXPECT_EQ(Text("true").GetBool(), false);
  // 0.4 rounds to 0 before it is tested. Text "true" holds no number and so is false here,
  // although ToBool reads it as true.
  EXPECT_EQ(NvValue(0.4).GetBool(), false);
  EXPECT_EQ(NvValue(int64_t{-1}).GetBool(), false);
  EXPECT_EQ(NvValue(int64_t{2}).GetBool(), true);
  // GetString and StringView do not convert: a number yields the default, while ToString would
  // write it out.
  EXPECT_EQ(NvValue(int64_t{7}).GetString("d"), "d");
  EXPECT_EQ(Text("t").GetString("d"), "t");
  EXPECT_EQ(NvValue(1.0).StringView("v"), "v");
}

TEST(NvValueTest, ToStringAndKindTests) {
  const auto object = std::make_shared<TestObject>();
  EXPECT_EQ(NvValue(1.5).ToString("d"), "1.500000");
  EXPECT_EQ(NvValue(true).ToString("d"), "true");
  EXPECT_EQ(NvValue(int64_t{-12}).ToString("d"), "-12");
  EXPECT_EQ(NvValue(uint64_t{18446744073709551615ull}).ToString("d"), "18446744073709551615");
  EXPECT_EQ(NvValue::FromObject(object).ToString("d"), "d");

  struct Case {
    NvValue value;
    // One bit for each kind, and 0 for the empty value. A modifiable object carries 256 + 64 =
    // 320, so a test for bit 64 accepts both sorts of object. An object made from a null pointer
    // becomes the null kind, mask 1.
    uint32_t mask;
    // True for the empty value, null and empty text only. A false bool and the zeros do not count.
    bool emptyOrFalse;
  } cases[] = {
      {NvValue(), 0, true},
      {NvValue(NvValue::Null{}), 1, true},
      {NvValue(false), 2, false},
      {NvValue(int64_t{0}), 4, false},
      {NvValue(uint64_t{0}), 8, false},
      {NvValue(0.0), 16, false},
      {Text(""), 32, true},
      {Text("x"), 32, false},
      {NvValue::FromConstObject(object), 64, false},
      {NvValue::FromObject(object), 320, false},
      {NvValue::FromObject(nullptr), 1, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.TypeMask(), c.mask);
    EXPECT_EQ(c.value.IsEmptyOrFalse(), c.emptyOrFalse) << c.mask;
  }
  // A modifiable object reads as a const one, not the reverse.
  EXPECT_EQ(NvValue::FromObject(object).GetObject(), object);
  // Read-only access cannot be turned back into modifiable access; the answer is null.
  EXPECT_EQ(NvValue::FromConstObject(object).GetMutableObject(), nullptr);
}

TEST(NvValueTest, AssignmentSharesAndMoveEmptiesTheSource) {
  NvValue a = Text("shared");
  NvValue b;
  b = a;
  // Assignment shares the text. Two texts built separately from equal characters are equal but not
  // the same, as the "ab" case further down shows.
  EXPECT_TRUE(NvValue::IsSame(a, b));
  NvValue c;
  c.MoveAssign(a);
  EXPECT_EQ(a.KindGet(), NvValue::Kind::kString);  // same kind, empty pointer
  // After a move the kind alone does not prove that there is text to read, so the getter has to
  // answer with nothing.
  EXPECT_EQ(a.GetString(), std::nullopt);
  EXPECT_EQ(c.StringView(), "shared");
}

TEST(NvValueTest, EqualsIsSameAndCompareAcrossKinds) {
  const auto x = std::make_shared<TestObject>();
  const auto y = std::make_shared<TestObject>();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    NvValue a, b;
    bool same, equals;
    // Signed and unsigned integers compare by value, other mixed kinds by kind: integer 1 sorts
    // before 0.5. The case 4294967296 against 0 fails if the difference is cut to 32 bits, and -1
    // against unsigned 1 fails if compared as unsigned. NaN does not equal itself and compares as
    // 1 in either order.
    int compare;
  } cases[] = {
      {NvValue(int64_t{5}), NvValue(uint64_t{5}), false, true, 0},
      {Text("ab"), Text("ab"), false, true, 0},
      {Text("ab"), Text("b"), false, false, -1},
      {Text("ab"), Text("a"), false, false, 1},
      {NvValue(int64_t{1}), NvValue(1.0), false, false, -1},
      {NvValue(int64_t{1}), NvValue(0.5), false, false, -1},
      {Text("1"), NvValue(int64_t{1}), false, false, 1},
      {NvValue(int64_t{4294967296}), NvValue(int64_t{0}), false, false, 1},
      {NvValue(int64_t{-1}), NvValue(uint64_t{1}), false, false, -1},
      {NvValue(nan), NvValue(nan), false, false, 1},
      {NvValue(), NvValue(), true, true, 0},
      {NvValue(false), NvValue(true), false, false, -1},
      {NvValue::FromObject(x), NvValue::FromConstObject(x), false, true, 0},
      {NvValue::FromObject(x), NvValue::FromObject(y), false, false, x.get() < y.get() ? -1 : 1},
      {NvValue(), NvValue(NvValue::Null{}), false, false, -1},
  };
  for (const auto& c : cases) {
    const std::string label = c.a.ToString("obj") + " / " + c.b.ToString("obj");
    EXPECT_EQ(NvValue::IsSame(c.a, c.b), c.same) << label;
    EXPECT_EQ(NvValue::Equals(c.a, c.b), c.equals) << label;
    EXPECT_EQ(NvValue::Compare(c.a, c.b), c.compare) << label;
  }
  // Unsigned values above the signed range read through the signed cap.
  EXPECT_TRUE(NvValue::Equals(NvValue(uint64_t{1} << 63), NvValue(~uint64_t{0})));
}

std::vector<std::string> Describe(const NvKeyPath& path) {
  std::vector<std::string> keys;
  for (const NvKey& key : path) {
    // The '#' keeps index 2 apart from a name spelled "2", which would otherwise look alike in the
    // expected lists.
    if (auto index = key.Index()) keys.push_back('#' + std::to_string(*index));
    else keys.emplace_back(key.Name().value_or("<empty>"));
  }
  return keys;
}

TEST(NvKeyPathTest, ParsesPathTexts) {
  using Keys = std::vector<std::string>;
  struct Case {
    const char* text;
    // Brackets protect a separator inside a name, and repeated or outer separators make no empty
    // keys. Bracketed text is an index if it starts with digits, so "[12x]" is 12 but "[-1]" is
    // the name "-1". An index too large is capped at 2147483647.
    Keys keys;
  } cases[] = {
      {"a::b", {"a", "b"}},
      {"items[2]::name", {"items", "#2", "name"}},
      {"[0][1]", {"#0", "#1"}},
      {"[a::b]::c", {"a::b", "c"}},
      {"a::::b", {"a", "b"}},
      {"::a::b::", {"a", "b"}},
      {"[-1]", {"-1"}},
      {"[12x]", {"#12"}},
      {"[]", {}},
      {"[", {"["}},
      {"a[", {"a["}},
      {"[ab", {"ab"}},
      {"[99999999999]", {"#2147483647"}},
      {"", {}},
      {"x[1]::y", {"x", "#1", "y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Describe(NvKeyPath::FromText(c.text)), c.keys) << c.text;
}

TEST(NvKeyPathTest, WritesTextThatParsesBack) {
  const std::string inner = "b::c";
  const NvKeyPath path{NvKey("a"), NvKey(std::string_view(inner)), NvKey(uint64_t{3}), NvKey("d")};
  // Only the name that contains the separator is bracketed. A separator is written before a plain
  // name, not before a bracket.
  EXPECT_EQ(path.ToString(), "a[b::c][3]::d");
  EXPECT_EQ(NvKeyPath::FromText(path.ToString()), path);
  EXPECT_EQ(NvKeyPath::FromText("x[1]::y").ToString(), "x[1]::y");
  EXPECT_EQ(NvKeyPath{NvKey(uint64_t{0})}.ToString(), "[0]");
  EXPECT_EQ(NvKeyPath{NvKey("a]b")}.ToString(), "[a]b]");
  // A trailing ':' would merge into the separator.
  const NvKeyPath colon{NvKey("a:"), NvKey("b")};
  // Without brackets the text would be "a:::b", which no longer shows where the first name ends.
  EXPECT_EQ(colon.ToString(), "[a:]::b");
  EXPECT_EQ(NvKeyPath::FromText(colon.ToString()), colon);
  EXPECT_EQ(NvKeyPath().ToString(), "");
}

TEST(NvKeyPathTest, ParsedKeysOutliveTheText) {
  NvKey key;
  {
    NvKeyPath path;
    // The string is a temporary that is gone after this statement, so the parsed keys must hold
    // their own text. The key taken out must also outlive the path.
    path.Parse(std::string("first::second"));
    key = path.TakeBack();
  }
  EXPECT_TRUE(key.IsName("second"));
  std::string buffer = "borrowed";
  NvKey borrowed{std::string_view(buffer)};
  // Own copies the text into the key. Before that the key only points into the buffer; the new
  // text has the same length, so writing it overwrites the very characters a borrowing key would
  // read.
  borrowed.Own();
  buffer = "changed!";
  EXPECT_TRUE(borrowed.IsName("borrowed"));
}

TEST(NvKeyPathTest, TakeSubPathAndAt) {
  NvKeyPath empty;
  // Taking from an empty path, or asking for a position past the end, gives an empty key, so
  // callers must test the key and not expect a failure.
  EXPECT_TRUE(empty.TakeFront().IsEmpty());
  EXPECT_TRUE(empty.TakeBack().IsEmpty());
  EXPECT_TRUE(empty.At(0).IsEmpty());

  NvKeyPath path = NvKeyPath::FromText("a::b::c::d");
  EXPECT_TRUE(path.At(3).IsName("d"));
  EXPECT_TRUE(path.At(4).IsEmpty());
  EXPECT_EQ(Describe(path.SubPath(1, 2)), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(Describe(path.SubPath(2)), (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(path.SubPath(9, 1).empty());
  EXPECT_EQ(Describe(path.TakeFrontN(3)), (std::vector<std::string>{"a", "b", "c"}));
  // TakeFrontN removes what it returns. Only d is left after the first call, and asking for three
  // again gives just that one.
  EXPECT_EQ(Describe(path.TakeFrontN(3)), (std::vector<std::string>{"d"}));
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(Describe(NvKeyPath2("a", uint64_t{4})), (std::vector<std::string>{"a", "#4"}));
  EXPECT_EQ(NvKeyPath().PushIndex(7).ToString(), "[7]");
}

TEST(NvKeyPathTest, OrderAndPrefix) {
  const auto P = [](const char* text) { return NvKeyPath::FromText(text); };
  // The first differing key decides: b against a settles it, although the second keys stand the
  // other way round.
  EXPECT_FALSE(P("b::a") < P("a::b"));
  EXPECT_TRUE(P("a::b") < P("b::a"));
  EXPECT_TRUE(P("a") < P("a::b"));
  // A path is not less than itself, which ordered containers require of their comparison.
  EXPECT_FALSE(P("a::b") < P("a::b"));
  EXPECT_TRUE(P("[5]") < P("a"));   // index keys before names
  EXPECT_TRUE(P("[5]") < P("[10]"));  // by value, not by text
  EXPECT_TRUE(P("ab") < P("abc"));
  EXPECT_TRUE(P("a::b") != P("a::c"));
  EXPECT_TRUE(P("").IsPrefixOf(P("a")));
  EXPECT_TRUE(P("a::b").IsPrefixOf(P("a::b::c")));
  EXPECT_FALSE(P("a::b::c").IsPrefixOf(P("a::b")));
  EXPECT_FALSE(P("a::c").IsPrefixOf(P("a::b::c")));
}

// Odd threads take their stamps in runs (Reserve), even ones one at a time: no stamp is given twice.
TEST(UniqueClockTest, StampsAndRunsAreDistinctAndRiseOnEachThread) {
  constexpr int kThreads = 8;
  // A multiple of kRun: 14286 runs of 7 make 100002, so threads of both sorts collect equally many
  // stamps.
  constexpr int kStamps = 100002;
  constexpr int kRun = 7;
  std::vector<std::vector<int64_t>> stamps(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&stamps, t] {
      // Each thread touches only its own element of a vector sized beforehand, so no lock is
      // needed; the results are read after the joins.
      stamps[t].reserve(kStamps);
      if (t % 2 == 0) {
        for (int i = 0; i < kStamps; ++i) stamps[t].push_back(nvnode::UniqueClock::now());
        return;
      }
      for (int i = 0; i < kStamps / kRun; ++i)
        for (int64_t first = nvnode::UniqueClock::Reserve(kRun), s = first; s < first + kRun; ++s) stamps[t].push_back(s);
    });
  for (auto& thread : threads) thread.join();
  std::vector<int64_t> all;
  for (const auto& own : stamps) {
    // Strictly rising also across the border between two reserved runs of one thread.
    for (size_t i = 1; i < own.size(); ++i) ASSERT_LT(own[i - 1], own[i]);
    all.insert(all.end(), own.begin(), own.end());
  }
  std::sort(all.begin(), all.end());
  // Sorting puts equal stamps side by side, so one pass over neighbours finds a duplicate among
  // the 800016 stamps from the eight threads.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace nvkit::testing
