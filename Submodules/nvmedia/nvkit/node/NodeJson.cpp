#include "nvkit/node/NodeJson.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <locale.h>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "nvkit/node/NvNode.h"

namespace nvkit {
namespace {

using impl::NvNode;

// A JSON number as a value: integers without fraction or exponent as uint64 (not negative) or int64
// (negative), everything else, and integers out of those ranges, as the nearest double; nothing for
// a number beyond the doubles' range.
std::optional<NvValue> NumberOf(std::string_view text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (std::none_of(begin, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; })) {
    if (text.front() == '-') {
      int64_t value = 0;
      if (const auto [stop, error] = std::from_chars(begin, end, value); error == std::errc() && stop == end) return NvValue(value);
    } else {
      uint64_t value = 0;
      if (const auto [stop, error] = std::from_chars(begin, end, value); error == std::errc() && stop == end) return NvValue(value);
    }
  }
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error == std::errc() && stop == end) return NvValue(value);
  if (error != std::errc::result_out_of_range) return std::nullopt;
  // Underflow gives the nearest (subnormal or zero) double; overflow has none.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string copy(text);
  value = strtod_l(copy.c_str(), nullptr, c);
  if (std::isinf(value)) return std::nullopt;
  return NvValue(value);
}

// Receives the reader's events and builds the tree; false from an event stops the parse there. The
// nodes are new and only this builder reaches them until the parse ends, so they are filled
// directly (NvNode::LoadValue) rather than through the locked and watched writes.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
 public:
  TreeBuilder(std::string_view name, uint64_t uid) : name_(name), uid_(uid) {}

  bool Null() { return Insert(NvValue(NvValue::Null{})); }
  bool Bool(bool value) { return Insert(NvValue(value)); }
  bool Int(int value) { return value < 0 ? Insert(NvValue(int64_t{value})) : Insert(NvValue(uint64_t(value))); }
  bool Uint(unsigned value) { return Insert(NvValue(uint64_t{value})); }
  bool Int64(int64_t value) { return value < 0 ? Insert(NvValue(value)) : Insert(NvValue(uint64_t(value))); }
  bool Uint64(uint64_t value) { return Insert(NvValue(value)); }
  bool Double(double value) { return Insert(NvValue(value)); }
  // Numbers arrive as their text (the reader checked the grammar) and are converted here exactly.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    auto number = NumberOf(std::string_view(text, length));
    return number && Insert(std::move(*number));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    return Insert(NvValue::FromString(std::string_view(text, length)));
  }
  // The reader's text lives only during this call: the name is kept until its value arrives.
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    std::get<std::string>(member_).assign(text, length);
    return true;
  }
  bool StartObject() { return Open(1); }
  bool StartArray() { return Open(2); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  // The root node, when the document is an object or an array.
  std::shared_ptr<INode> Root() const { return root_; }

 private:
  // The key of the next value in the innermost open node: the member name in a map, the end of an array.
  const IContainer::Key& NextKey() const { return open_.back().map ? member_ : kAppendKey; }

  bool Insert(NvValue value) {
    if (open_.empty()) return true;  // a scalar document leaves no tree
    return open_.back().node->LoadValue(NextKey(), std::move(value), Stamp());
  }

  // Stamps come from runs taken off the clock: unique and rising in document order, without a clock
  // reading for each value.
  int64_t Stamp() {
    if (nextStamp_ == endStamp_) {
      nextStamp_ = nvnode::UniqueClock::Reserve(kStampRun);
      endStamp_ = nextStamp_ + kStampRun;
    }
    return nextStamp_++;
  }

  // The factory makes NvNode: the reader fills it through its own interface.
  static std::shared_ptr<NvNode> OwnNode(std::shared_ptr<INode> node) {
    NvNode* own = NvNode::Own(node.get());
    return own ? std::shared_ptr<NvNode>(std::move(node), own) : nullptr;
  }

  bool Open(int kind) {
    if (open_.size() >= kNodeJsonMaxDepth) return false;
    const bool root = open_.empty() && !root_;
    auto node = OwnNode(impl::NvNodeFactory::Instance()->NodeCreate(kind, root ? name_ : std::string_view(), root ? uid_ : 0));
    if (!node) return false;
    if (root)
      root_ = node;
    else if (open_.empty() || !open_.back().node->LoadChild(NextKey(), node, Stamp()))
      return false;
    open_.push_back({std::move(node), kind == 1});
    return true;
  }

  bool Close() {
    if (open_.empty()) return false;
    open_.pop_back();
    return true;
  }

  const std::string_view name_;
  const uint64_t uid_;
  std::shared_ptr<INode> root_;
  IContainer::Key member_{std::string()};
  inline static const IContainer::Key kAppendKey{uint64_t{NvKey::kAppend}};
  // 64 ticks: the stamps of a run run ahead of the clock by 6.4 µs at most.
  static constexpr int64_t kStampRun = 64;
  int64_t nextStamp_ = 0;
  int64_t endStamp_ = 0;
  struct OpenNode {
    std::shared_ptr<NvNode> node;
    bool map;
  };
  std::vector<OpenNode> open_;
};

// The live entries of a node, in order, copied out under its lock (the framework's own nodes give
// them without building keys and stamped values).
using Entries = std::vector<NvNode::Entry>;

void EntriesOf(const INode& node, Entries& entries) {
  if (const auto* own = NvNode::Own(&node)) return own->EntriesCopy(entries);
  for (auto& [key, timed] : node.ValuesCollectConst(nullptr)) {
    auto& entry = entries.emplace_back();
    entry.second = std::move(timed.value);
    if (const auto name = key.Name())
      entry.first.emplace<std::string>(*name);
    else
      entry.first.emplace<uint64_t>(key.Index().value_or(0));
  }
}

// Writes a tree through a rapidjson writer; one entry list per depth is kept for reuse.
template <class Writer>
class TreeWriter {
 public:
  explicit TreeWriter(Writer& writer) : writer_(writer) {}

  void Node(const INode& node, size_t depth = 0) {
    if (levels_.size() <= depth) levels_.resize(depth + 1);
    Entries& entries = levels_[depth];
    entries.clear();
    EntriesOf(node, entries);
    const bool map = node.NodeKind() == 1;
    if (map)
      writer_.StartObject();
    else
      writer_.StartArray();
    for (const auto& [key, value] : entries) {
      if (map) {
        const auto* name = std::get_if<std::string>(&key);
        writer_.Key(name ? name->data() : "", name ? static_cast<rapidjson::SizeType>(name->size()) : 0);
      }
      Value(value, depth);
    }
    if (map)
      writer_.EndObject();
    else
      writer_.EndArray();
  }

 private:
  void Value(const NvValue& value, size_t depth) {
    switch (value.KindGet()) {
      case NvValue::Kind::kEmpty:
      case NvValue::Kind::kNull: writer_.Null(); break;
      case NvValue::Kind::kBool: writer_.Bool(value.ToBool(false)); break;
      case NvValue::Kind::kInt64: writer_.Int64(value.ToInt64(0)); break;
      case NvValue::Kind::kUint64: writer_.Uint64(value.ToUint64(0, 0)); break;
      case NvValue::Kind::kDouble: {
        // NaN and infinities have no JSON number: null keeps the text valid.
        const double number = value.ToDouble(0);
        if (std::isfinite(number))
          writer_.Double(number);
        else
          writer_.Null();
        break;
      }
      case NvValue::Kind::kString: {
        const std::string_view text = value.StringView();
        writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
        break;
      }
      case NvValue::Kind::kConstObject:
      case NvValue::Kind::kObject:
        if (const auto node = value.ToConstNode())
          Node(*node, depth + 1);
        else
          writer_.String("[custom object]");
        break;
    }
  }

  Writer& writer_;
  // A deque: the lists of the outer levels stay in place while deeper ones are added.
  std::deque<Entries> levels_;
};

template <class Writer>
void WriteTree(Writer& writer, const INode& node) {
  TreeWriter<Writer>(writer).Node(node);
}

}  // namespace

NodeJsonRes NodeFromJson(std::string_view text, std::string_view name, uint64_t uid) {
  if (text.empty()) return {};
  TreeBuilder builder(name, uid);
  // Numbers as texts, converted exactly by NumberOf: every double reads back bit for bit from the
  // text the writer made of it (the reader's own conversions drift, or fail on zero digits with an
  // exponent).
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(text.data(), text.size());
  const rapidjson::ParseResult parsed = reader.Parse<rapidjson::kParseNumbersAsStringsFlag>(stream, builder);
  NodeJsonRes result{builder.Root(), 0};
  if (parsed.IsError()) result.status = parsed.Offset() == 0 ? -1 : static_cast<int64_t>(parsed.Offset());
  return result;
}

std::string NodeToJson(const std::shared_ptr<const INode>& node, JsonMode mode, unsigned count, char indent) {
  if (!node) return {};
  rapidjson::StringBuffer buffer;
  if (mode == JsonMode::kCompact) {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    WriteTree(writer, *node);
  } else {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(indent, count);
    if (mode == JsonMode::kIndentedOneLineArrays) writer.SetFormatOptions(rapidjson::kFormatSingleLineArray);
    WriteTree(writer, *node);
  }
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace nvkit
