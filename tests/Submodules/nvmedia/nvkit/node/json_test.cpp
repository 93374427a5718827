// The JSON form: the mapping both ways, layouts, status rules, exact doubles and an outside reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "nvkit/node/NodeJson.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit::testing {
namespace {

using Kind = NvValue::Kind;

// Checks the JSON reader and writer against each other and against python3. Text is read into a
// node tree, the tree is inspected or written again, and the outcome is compared by text, value
// kind or bits. The status tells how far the reader came, and several tests expect the part read
// before a failure to be kept. For the outside check, Generator builds a nested tree, Describe
// lists it line by line, and RunPython lets python3 make the same listing from the written text,
// so an error that the reader and the writer share would still show.
NodeJsonRes Read(const std::string& text) { return NodeFromJson(text); }

TEST(NodeJsonTest, MembersSortedKindsKept) {
  const NodeJsonRes read = Read(R"({"b":1,"a":[true,null,-2,3.5,"x"]})");
  ASSERT_EQ(0, read.status);
  ASSERT_TRUE(read.node);
  EXPECT_EQ(R"({"a":[true,null,-2,3.5,"x"],"b":1})", NodeToJson(read.node));
  // The sign picks the integer kind: 1 is read as unsigned, while -2 in the array below is signed.
  // A fraction makes 3.5 a double.
  EXPECT_EQ(Kind::kUint64, read.node->ValueGet("b").value.KindGet());
  const auto array = read.node->ValueGet("a").value.ToNode();
  ASSERT_TRUE(array);
  const Kind kinds[] = {Kind::kBool, Kind::kNull, Kind::kInt64, Kind::kDouble, Kind::kString};
  for (uint64_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(kinds[i], array->ValueGet(NvKey(i)).value.KindGet()) << i;
  // In this mode the array stays on one line while the object's members still get a line each.
  EXPECT_EQ("{\n    \"a\": [true, null, -2, 3.5, \"x\"],\n    \"b\": 1\n}",
            NodeToJson(read.node, JsonMode::kIndentedOneLineArrays, 4, ' '));
  EXPECT_EQ("{\n  \"a\": [\n    true,\n    null,\n    -2,\n    3.5,\n    \"x\"\n  ],\n  \"b\": 1\n}",
            NodeToJson(read.node, JsonMode::kIndented, 2, ' '));
}

TEST(NodeJsonTest, StatusAndRoots) {
  // In these rows a positive status is the offset where reading stopped: "[1] 2" stops at the
  // stray 2, offset 4, and the second value of the repeated "a" sits at offset 11. A failure at
  // the very first character gives -1, since 0 means success. A bare number succeeds but yields no
  // node. What was read before a failure stays: the broken "tru" at offsets 13 to 15 leaves an
  // empty inner object.
  struct Case {
    const char* text;
    int64_t status;
    int rootKind;  // 0 no root
    const char* written;
  } cases[] = {
      {"5", 0, 0, ""},
      {"[]", 0, 2, "[]"},
      {" {} ", 0, 1, "{}"},
      {"   ", 3, 0, ""},
      {"x", -1, 0, ""},
      {"", -1, 0, ""},
      {R"({"a":1,"a":2})", 11, 1, R"({"a":1})"},
      {"[1,2", 4, 2, "[1,2]"},
      {"[1] 2", 4, 2, "[1]"},
      {R"({"a":[1,{"b":tru}]})", 16, 1, R"({"a":[1,{}]})"},
  };
  for (const auto& c : cases) {
    const NodeJsonRes read = Read(c.text);
    EXPECT_EQ(c.status, read.status) << c.text;
    EXPECT_EQ(c.rootKind, read.node ? read.node->NodeKind() : 0) << c.text;
    EXPECT_EQ(c.written, NodeToJson(read.node)) << c.text;
  }
  // A null node writes as empty text, which is why the rows without a root expect "".
  EXPECT_EQ("", NodeToJson(nullptr));
}

TEST(NodeJsonTest, RootTakesNameAndUidNestedNodesDoNot) {
  const NodeJsonRes read = NodeFromJson(R"([{"x":1}])", "root", 777);
  ASSERT_TRUE(read.node);
  EXPECT_EQ("root", read.node->NameGet());
  EXPECT_EQ(777u, read.node->UidGet());
  const auto inner = read.node->ValueGet(NvKey(uint64_t{0})).value.ToNode();
  ASSERT_TRUE(inner);
  EXPECT_NE(777u, inner->UidGet());
  EXPECT_EQ(read.node, inner->ParentGet());
}

// The reader fills its new nodes directly: they must come out linked, named, counted and stamped
// as nodes filled through ValueInsert, and behave as such afterwards.
TEST(NodeJsonTest, ReadTreeIsLinkedNamedCountedAndStamped) {
  // Both bounds come from the same clock as the stamps and are compared strictly, so a stamp equal
  // to either bound would fail.
  const int64_t before = nvnode::UniqueClock::now();
  const NodeJsonRes read = Read(R"({"m":{"x":1},"a":[{"y":2},3,"t"]})");
  const int64_t after = nvnode::UniqueClock::now();
  ASSERT_EQ(0, read.status);
  const auto m = read.node->ValueGet("m").value.ToNode();
  const auto a = read.node->ValueGet("a").value.ToNode();
  ASSERT_TRUE(m && a);
  const auto element = a->ValueGet(NvKey(uint64_t{0})).value.ToNode();
  ASSERT_TRUE(element);
  EXPECT_EQ("m", m->NameGet());
  EXPECT_EQ("a", a->NameGet());
  // Only an entry in a map gives its node a name; an array element stays nameless.
  EXPECT_EQ("", element->NameGet());
  EXPECT_EQ(read.node, m->ParentGet());
  EXPECT_EQ(read.node, a->ParentGet());
  EXPECT_EQ(a, element->ParentGet());
  EXPECT_EQ(2u, read.node->ValuesCount());
  EXPECT_EQ(3u, a->ValuesCount());
  EXPECT_EQ(1u, element->ValuesCount());

  std::vector<int64_t> stamps;
  for (const auto& node : {std::shared_ptr<const INode>(read.node), std::shared_ptr<const INode>(m),
                           std::shared_ptr<const INode>(a), std::shared_ptr<const INode>(element)})
    for (const auto& [key, timed] : node->ValuesCollectConst(nullptr)) {
      EXPECT_LT(before, timed.time);
      EXPECT_GT(after, timed.time);
      stamps.push_back(timed.time);
    }
  // Sorting brings equal stamps next to each other, so finding no equal neighbours proves that the
  // seven stamps differ.
  std::sort(stamps.begin(), stamps.end());
  EXPECT_EQ(std::adjacent_find(stamps.begin(), stamps.end()), stamps.end());

  // The same tree inserted value by value compares equal, and the read one takes writes, moves and
  // removals as any other.
  const auto built = NodeFactoryCreate(1);
  const auto builtM = NodeFactoryCreate(1), builtA = NodeFactoryCreate(2), builtElement = NodeFactoryCreate(1);
  builtM->ValueInsert("x", 1u);
  builtElement->ValueInsert("y", 2u);
  builtA->ValueInsert(NvKey(NvKey::kAppend), NvValue::FromObject(builtElement));
  builtA->ValueInsert(NvKey(NvKey::kAppend), 3u);
  builtA->ValueInsert(NvKey(NvKey::kAppend), NvValue::FromString("t"));
  built->ValueInsert("m", NvValue::FromObject(builtM));
  built->ValueInsert("a", NvValue::FromObject(builtA));
  // The trees were filled at different times, so a result of 0 also shows that stamps take no part
  // in the comparison.
  EXPECT_EQ(0, NodeCompare(built, read.node));
  EXPECT_TRUE(read.node->KeyMove("a", "b"));
  // Moving the key renames the node stored under it.
  EXPECT_EQ("b", a->NameGet());
  EXPECT_TRUE(read.node->ValueRemove("m").value.HasValue());
  // The removed node stays alive through the test's own reference, without a parent, and still
  // takes writes: "x" and "z" make two values.
  EXPECT_EQ(nullptr, m->ParentGet());
  EXPECT_TRUE(m->ValueSet("z", 5).changed);
  EXPECT_EQ(2u, m->ValuesCount());
  EXPECT_EQ(R"({"b":[{"y":2},3,"t"]})", NodeToJson(read.node));
}

TEST(NodeJsonTest, IntegerBoundsAndDoubleTexts) {
  // Whole numbers that fit no 64-bit integer become doubles: 18446744073709551616 is one above the
  // unsigned maximum. A double is written with the shortest digits that read back the same, and
  // ".0" is added where the text would otherwise look like an integer. "-0" has neither point nor
  // exponent, so it becomes the integer 0. 4.9e-324 is the smallest subnormal, whose shortest text
  // is 5e-324, while 1e-400 underflows to zero without an error.
  struct Case {
    const char* member;
    Kind kind;
    const char* written;
  } cases[] = {
      {"18446744073709551615", Kind::kUint64, "18446744073709551615"},
      {"18446744073709551616", Kind::kDouble, "18446744073709553000.0"},
      {"-9223372036854775808", Kind::kInt64, "-9223372036854775808"},
      {"-9223372036854775809", Kind::kDouble, "-9223372036854776000.0"},
      {"1.0", Kind::kDouble, "1.0"},
      {"2.5", Kind::kDouble, "2.5"},
      {"1e21", Kind::kDouble, "1e21"},
      {"0.0", Kind::kDouble, "0.0"},
      {"-3", Kind::kInt64, "-3"},
      {"-0", Kind::kInt64, "0"},
      {"0e211", Kind::kDouble, "0.0"},
      {"0.000e-400", Kind::kDouble, "0.0"},
      {"4.9e-324", Kind::kDouble, "5e-324"},
      {"1e-400", Kind::kDouble, "0.0"},
      {"2.2250738585072014e-308", Kind::kDouble, "2.2250738585072014e-308"},
      {"\"a\\u0000b\\n\\u00e9\"", Kind::kString, "\"a\\u0000b\\n\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    // The value is wrapped in an object because a bare scalar gives no node to look at.
    const NodeJsonRes read = Read(std::string("{\"v\":") + c.member + "}");
    ASSERT_EQ(0, read.status) << c.member;
    EXPECT_EQ(c.kind, read.node->ValueGet("v").value.KindGet()) << c.member;
    EXPECT_EQ(std::string("{\"v\":") + c.written + "}", NodeToJson(read.node)) << c.member;
  }
  // The escaped zero byte counts as a character of the text and does not end it: a, zero, b.
  EXPECT_EQ(3u, Read(R"({"v":"a\u0000b"})").node->ValueGet("v").value.StringView().size());
  EXPECT_EQ(3, Read(R"([1,1e400])").status);  // stops at a number beyond the doubles' range
}

TEST(NodeJsonTest, CustomObjectsNonFiniteAndEmptyValues) {
  // An object that answers no query, so the writer gets no node from it and writes a fixed text in
  // its place.
  class Other final : public IObject {
   public:
    uint64_t UidGet() const override { return 1; }
    std::any Query(uint64_t) override { return {}; }
    std::any QueryConst(uint64_t) const override { return {}; }
  };
  const auto node = NodeFactoryCreate(1);
  node->ValueSet("c", NvValue::FromObject(std::make_shared<Other>()));
  // An empty value adds no entry, so "e" does not appear in the expected text.
  node->ValueSet("e", NvValue());
  // JSON has no form for infinities or NaN, so these three are written as null, which keeps the
  // output readable for the reader below.
  node->ValueSet("i", std::numeric_limits<double>::infinity());
  node->ValueSet("m", -std::numeric_limits<double>::infinity());
  node->ValueSet("n", std::nan(""));
  node->ValueSet("z", 1);
  const std::string compact = NodeToJson(node);
  EXPECT_EQ(R"({"c":"[custom object]","i":null,"m":null,"n":null,"z":1})", compact);
  EXPECT_EQ(0, Read(compact).status);
  EXPECT_EQ(0, Read(NodeToJson(node, JsonMode::kIndentedOneLineArrays)).status);
}

TEST(NodeJsonTest, DeepNestingStopsWithoutFault) {
  const std::string deep(200000, '[');
  const NodeJsonRes read = Read(deep);
  EXPECT_EQ(kNodeJsonMaxDepth + 1, read.status);  // just past the bracket one level too deep
  // The levels read before the stop are kept.
  ASSERT_TRUE(read.node);
  // Exactly the maximum depth is still accepted; one more bracket is what fails.
  const std::string allowed = std::string(kNodeJsonMaxDepth, '[') + std::string(kNodeJsonMaxDepth, ']');
  EXPECT_EQ(0, Read(allowed).status);
  EXPECT_EQ(allowed, NodeToJson(Read(allowed).node));
}

TEST(NodeJsonTest, RandomDoublesComeBackBitForBit) {
  std::mt19937_64 random(1234);
  std::uniform_real_distribution<double> uniform(0, 1000);
  std::vector<NvValue> values;
  std::vector<uint64_t> bits;
  constexpr size_t kCount = 1'000'000;
  values.reserve(kCount);
  while (values.size() < kCount) {
    // Even turns take any 64-bit pattern, which brings in subnormals and extreme exponents; odd
    // turns take ordinary numbers from 0 up to 1000.
    double number = values.size() % 2 ? uniform(random) : std::bit_cast<double>(random());
    // NaN and the infinities would be written as null. Skipping them leaves the size unchanged, so
    // the same turn is tried again.
    if (!std::isfinite(number)) continue;
    // Bits are kept rather than doubles because 0.0 and -0.0 compare equal.
    bits.push_back(std::bit_cast<uint64_t>(number));
    values.emplace_back(number);
  }
  const NodeJsonRes read = Read(NodeToJson(NodeCreateArray(values)));
  ASSERT_EQ(0, read.status);
  ASSERT_EQ(kCount, read.node->ValuesCount());
  // Differences are counted and checked once, so a failure prints one number instead of up to a
  // million messages.
  size_t differing = 0;
  size_t i = 0;
  for (const auto& [key, timed] : read.node->ValuesCollectConst(nullptr))
    if (std::bit_cast<uint64_t>(timed.value.ToDouble(0)) != bits[i++]) ++differing;
  EXPECT_EQ(0u, differing);
}

// ---- A generated tree against python3's json module.

struct Generator {
  // The fixed seed gives the same sequence of numbers on each run.
  std::mt19937 random{99};

  NvValue Scalar(int which) {
    switch (which % 7) {
      case 0: return NvValue(NvValue::Null{});
      // The argument is a position plus the depth, so both truth values turn up: 1 gives false and
      // 8 gives true.
      case 1: return NvValue(which % 2 == 0);
      // Subtracting one keeps the number below zero even when the generator returns 0, so it is
      // read back as a signed integer.
      case 2: return NvValue(-static_cast<int64_t>(random()) - 1);
      case 3: return NvValue(uint64_t{random()} << 20);
      // The mask clears the sign bit and the lowest exponent bit. The exponent can then not be all
      // ones, so the number is finite.
      case 4: return NvValue(std::bit_cast<double>((uint64_t{random()} << 32 | random()) & 0x7fefffffffffffffull));
      // The length is given because the text has a zero byte inside. 17 also takes in the
      // literal's own closing zero, so the text ends in one too.
      case 5: return NvValue::FromString(std::string("z\xc3\xa9ro \xe2\x82\xac\0\x01\x1f\"\\/\t", 17));
      default: return NvValue::FromString("text " + std::to_string(random()));
    }
  }

  // Even depths make maps and odd ones arrays, down to depth 20, which gives 21 nested nodes.
  // Seven consecutive arguments to Scalar put each of its seven cases into every node once.
  std::shared_ptr<INode> Tree(int depth) {
    const auto node = NodeFactoryCreate(depth % 2 ? 2 : 1);
    for (int i = 0; i < 7; ++i) {
      const std::string name = "k\xc3\xa4" + std::to_string(i);
      const NvKey key = node->NodeKind() == 1 ? NvKey::FromString(name) : NvKey(NvKey::kAppend);
      node->ValueInsert(key, Scalar(i + depth));
    }
    if (depth < 20) {
      const NvKey key = node->NodeKind() == 1 ? NvKey::FromString("child") : NvKey(NvKey::kAppend);
      node->ValueInsert(key, NvValue::FromObject(Tree(depth + 1)));
    }
    return node;
  }
};

std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  // The unsigned type matters: a byte such as 0xc3 read as a negative char would give a negative
  // index into digits.
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// One line per value in document order; python3 prints the same for what it read.
void Describe(const INode& node, std::ostringstream& out) {
  out << (node.NodeKind() == 1 ? "obj\n" : "arr\n");
  for (const auto& [key, timed] : node.ValuesCollectConst(nullptr)) {
    // Array keys have no name, so elements are listed by order alone.
    if (auto name = key.Name()) out << "key " << Hex(*name) << '\n';
    const NvValue& v = timed.value;
    switch (v.KindGet()) {
      case Kind::kNull: out << "null\n"; break;
      case Kind::kBool: out << (v.ToBool(false) ? "true\n" : "false\n"); break;
      // Signed and unsigned integers print alike because python3 has a single integer type.
      case Kind::kInt64: out << "int " << v.ToInt64(0) << '\n'; break;
      case Kind::kUint64: out << "int " << v.ToUint64(0, 0) << '\n'; break;
      // The bit pattern is printed as an integer, so no number formatting can hide a difference
      // between the two sides.
      case Kind::kDouble: out << "float " << std::bit_cast<uint64_t>(v.ToDouble(0)) << '\n'; break;
      case Kind::kString: out << "str " << Hex(v.StringView()) << '\n'; break;
      // The remaining kind in a generated tree is a nested node; a value holding neither a scalar
      // nor a node must not get here.
      default: Describe(*v.ToConstNode(), out);
    }
  }
  out << "end\n";
}

// The order of the tests matters: True and False are instances of int in Python, so they are
// caught before the integer branch. Packing a float as eight little-endian bytes and unpacking
// them as an unsigned integer yields the same number that Describe prints for a double.
constexpr const char* kPythonDescribe = R"(
import json, struct, sys
def hexs(s): return s.encode('utf-8').hex()
def d(v, out):
    if isinstance(v, dict):
        out.append('obj')
        for k, x in v.items():
            out.append('key ' + hexs(k)); d(x, out)
        out.append('end')
    elif isinstance(v, list):
        out.append('arr')
        for x in v: d(x, out)
        out.append('end')
    elif v is None: out.append('null')
    elif v is True: out.append('true')
    elif v is False: out.append('false')
    elif isinstance(v, int): out.append('int %d' % v)
    elif isinstance(v, float): out.append('float %d' % struct.unpack('<Q', struct.pack('<d', v))[0])
    else: out.append('str ' + hexs(v))
out = []
d(json.load(open(sys.argv[1], encoding='utf-8')), out)
sys.stdout.write('\n'.join(out) + '\n')
)";

std::string RunPython(const std::string& dir, const std::string& json) {
  const std::string script = dir + "/describe.py", input = dir + "/tree.json";
  // The unnamed streams close at the end of their statements, so both files are flushed before
  // python3 opens them.
  std::ofstream(script) << kPythonDescribe;
  std::ofstream(input, std::ios::binary) << json;
  FILE* pipe = popen(("python3 " + script + " " + input).c_str(), "r");
  // This text matches no listing, so the caller's comparison fails and shows it.
  if (!pipe) return "popen failed";
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  return output;
}

TEST(NodeJsonTest, GeneratedTreeReadsTheSameHereAndInPython) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char dirTemplate[] = "/tmp/nvjson_test_XXXXXX";
  ASSERT_TRUE(mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
  Generator generator;
  const auto tree = generator.Tree(0);
  std::ostringstream expected;
  Describe(*tree, expected);
  for (JsonMode mode : {JsonMode::kCompact, JsonMode::kIndentedOneLineArrays}) {
    const std::string json = NodeToJson(tree, mode, 4, ' ');
    EXPECT_EQ(expected.str(), RunPython(dir, json)) << static_cast<int>(mode);
    const NodeJsonRes read = NodeFromJson(json);
    ASSERT_EQ(0, read.status);
    EXPECT_EQ(0, NodeCompare(tree, read.node)) << static_cast<int>(mode);
  }
  std::remove((dir + "/describe.py").c_str());
  std::remove((dir + "/tree.json").c_str());
  // rmdir removes only an empty directory, so the two files have to go first.
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace nvkit::testing
