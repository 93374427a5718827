// The values and keys of the property tree: NvValue (nine kinds with loose conversions, exact and
// loose equality and an order), NvKey (empty, index or name, borrowing or sharing its text),
// NvKeyPath (a deque of keys with a text form "a::b[2]"), NvTimed (a value with its stamp) and
// nvnode::UniqueClock, the clock of those stamps.
// Other pieces' names: NvValue::TextView/GetText are StringView/GetString; NvKeyPath::Equals/Less
// are == and <.
#pragma once
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "nvkit/base/Object.h"

namespace nvkit {

class INode;
class NvKey;

// No time: the stamp of a value that was never set.
inline constexpr int64_t kNvNoTime = std::numeric_limits<int64_t>::min();

class NvValue {
 public:
  // The kinds, as the variant's alternatives and as numbers callers switch on.
  enum class Kind : int8_t { kEmpty, kNull, kBool, kInt64, kUint64, kDouble, kString, kConstObject, kObject };
  // The flags of TypeMask; a modifiable object also carries the read-only object bit.
  enum Mask : uint32_t {
    kMaskEmpty = 0, kMaskNull = 1, kMaskBool = 2, kMaskInt64 = 4, kMaskUint64 = 8, kMaskDouble = 16,
    kMaskString = 32, kMaskConstObject = 64, kMaskObject = 320,
  };
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Text = std::shared_ptr<const std::string>;

  NvValue() = default;
  NvValue(Null) : data_(Null{}) {}
  NvValue(bool value) : data_(value) {}
  NvValue(int value) : data_(int64_t{value}) {}
  NvValue(long value) : data_(int64_t{value}) {}
  NvValue(long long value) : data_(int64_t{value}) {}
  NvValue(unsigned value) : data_(uint64_t{value}) {}
  NvValue(unsigned long value) : data_(uint64_t{value}) {}
  NvValue(unsigned long long value) : data_(uint64_t{value}) {}
  NvValue(double value) : data_(value) {}
  NvValue(const char*) = delete;  // a text is made by FromString / FromCString

  static NvValue FromString(std::string_view text);
  static NvValue FromCString(const char* text);
  // Kind 8 (kind 1 for an empty reference); FromConstObject the same with kind 7.
  static NvValue FromObject(std::shared_ptr<IObject> object);
  static NvValue FromConstObject(std::shared_ptr<const IObject> object);
  // An index as kind 4, a name as a text, the empty key as the empty value.
  static NvValue FromKey(const NvKey& key);

  // Moves the payload; kinds 6 to 8 leave the source holding an empty pointer of the same kind.
  NvValue& MoveAssign(NvValue& source);
  void Reset() { data_ = std::monostate{}; }

  Kind KindGet() const { return static_cast<Kind>(data_.index()); }
  bool HasValue() const { return data_.index() != 0; }
  uint32_t TypeMask() const;
  bool IsScalar() const;
  bool IsInteger() const;
  bool IsObject() const;
  bool IsEmptyOrFalse() const;

  bool ToBool(bool def) const;
  double ToDouble(double def) const;
  int64_t ToInt64(int64_t def) const;
  int32_t ToInt32(int32_t def) const;
  uint64_t ToUint64(uint64_t def, uint64_t negative) const;
  uint32_t ToUint32(uint32_t def, uint32_t negative) const;
  std::string ToString(const std::string& def) const;

  // Scalar kinds (2 to 6) give the converted value, every other kind the caller's default.
  std::optional<bool> GetBool(std::optional<bool> def = {}) const;
  std::optional<int16_t> GetInt16(std::optional<int16_t> def = {}) const;
  std::optional<uint16_t> GetUint16(std::optional<uint16_t> def = {}) const;
  std::optional<int32_t> GetInt32(std::optional<int32_t> def = {}) const;
  std::optional<uint32_t> GetUint32(std::optional<uint32_t> def = {}) const;
  std::optional<int64_t> GetInt64(std::optional<int64_t> def = {}) const;
  std::optional<uint64_t> ToUint64Opt(std::optional<uint64_t> def = {}) const;
  std::optional<float> GetFloat(std::optional<float> def = {}) const;
  std::optional<double> GetDouble(std::optional<double> def = {}) const;
  // Texts only.
  std::optional<std::string> GetString(std::optional<std::string> def = {}) const;
  std::optional<std::string_view> GetStringView(std::optional<std::string_view> def = {}) const;
  std::string_view StringView(std::string_view def = {}) const;

  std::shared_ptr<const IObject> GetObject(std::shared_ptr<const IObject> def = {}) const&;
  // The rvalue forms move the reference out (no count traffic); the value keeps an empty pointer.
  std::shared_ptr<const IObject> GetObject(std::shared_ptr<const IObject> def = {}) &&;
  std::shared_ptr<IObject> GetMutableObject(std::shared_ptr<IObject> def = {}) const;
  // The node interface of a kind-8 (ToNode) or kind-7/8 (ToConstNode) object, else the default.
  std::shared_ptr<INode> ToNode(std::shared_ptr<INode> def = {}) const;
  std::shared_ptr<const INode> ToConstNode(std::shared_ptr<const INode> def = {}) const&;
  std::shared_ptr<const INode> ToConstNode(std::shared_ptr<const INode> def = {}) &&;

  // The same kind and payload (texts and objects by pointer).
  static bool IsSame(const NvValue& a, const NvValue& b);
  // IsSame, or integers by value, texts by content, objects by address.
  static bool Equals(const NvValue& a, const NvValue& b);
  // Negative, 0 or positive; mixed kinds other than the two integer kinds order by kind.
  static int Compare(const NvValue& a, const NvValue& b);

 private:
  std::variant<std::monostate, Null, bool, int64_t, uint64_t, double, Text, std::shared_ptr<const IObject>,
               std::shared_ptr<IObject>>
      data_;
};

class NvKey {
 public:
  enum class Kind : int8_t { kEmpty, kIndex, kName };
  static constexpr uint64_t kAppend = std::numeric_limits<uint64_t>::max();  // after the last element
  static constexpr uint64_t kLast = kAppend - 1;                             // the last element

  NvKey() = default;
  NvKey(uint64_t index) : index_(index), kind_(Kind::kIndex) {}
  NvKey(int index) : NvKey(static_cast<uint64_t>(static_cast<int64_t>(index))) {}
  // A name that borrows its text.
  NvKey(std::string_view name) : name_(name.data()), size_(name.size()), kind_(Kind::kName) {}
  NvKey(const char* name) : NvKey(std::string_view(name)) {}
  NvKey(std::string_view name, std::shared_ptr<const std::string> owner)
      : name_(name.data()), size_(name.size()), kind_(Kind::kName), owner_(std::move(owner)) {}
  NvKey(const std::string&&) = delete;  // a temporary's text would dangle: FromString

  static NvKey FromString(std::string text);
  // An integer value gives an index, a text a name owning a copy, anything else the empty key.
  static NvKey FromValue(const NvValue& value);

  Kind KindGet() const { return kind_; }
  bool IsEmpty() const { return kind_ == Kind::kEmpty; }
  bool HasValue() const { return kind_ != Kind::kEmpty; }
  std::optional<uint64_t> Index() const;
  std::optional<std::string_view> Name() const;
  bool IsName(std::string_view name) const;
  // Copies a name's bytes into a text of its own (always a fresh copy).
  void Own();
  // Takes the owner of `other` (the text a parsed path shares).
  void OwnerSet(std::shared_ptr<const std::string> owner) { owner_ = std::move(owner); }

  static bool Equal(const NvKey& a, const NvKey& b);
  // Negative, 0 or positive: by kind, indexes by value, names by bytes then length.
  static int Order(const NvKey& a, const NvKey& b);
  bool operator==(const NvKey& other) const { return Equal(*this, other); }

 private:
  uint64_t index_ = 0;
  const char* name_ = nullptr;
  size_t size_ = 0;
  Kind kind_ = Kind::kEmpty;
  std::shared_ptr<const std::string> owner_;
};

class NvKeyPath : public std::deque<NvKey> {
 public:
  using std::deque<NvKey>::deque;

  // Appends the keys of `text`; they share one copy of it.
  NvKeyPath& Parse(std::string text);
  static NvKeyPath FromText(std::string text) { return NvKeyPath().Parse(std::move(text)); }
  // Names with "::", "[", "]" or a trailing ':' are written in brackets; one that also holds "]" or
  // starts with a digit does not parse back to the same key.
  std::string ToString() const;
  static bool NeedsBrackets(std::string_view name);

  NvKeyPath& PushIndex(uint64_t index) {
    push_back(NvKey(index));
    return *this;
  }
  NvKey TakeFront();
  NvKey TakeBack();
  NvKeyPath TakeFrontN(size_t n);
  NvKeyPath SubPath(size_t position, size_t count = std::numeric_limits<size_t>::max()) const;
  NvKey At(size_t position) const;

  bool operator==(const NvKeyPath& other) const;
  bool operator!=(const NvKeyPath& other) const { return !(*this == other); }
  bool operator<(const NvKeyPath& other) const;
  bool IsPrefixOf(const NvKeyPath& other) const;

 private:
  // Takes the first key off `rest`; an empty key when the segment holds none.
  static NvKey ParseSegment(std::string_view& rest, const std::shared_ptr<const std::string>& owner);
};

// A path of a name and a second key (name or index).
NvKeyPath NvKeyPath2(const NvKey& first, const NvKey& second);

template <class T>
struct NvTimed {
  T value;
  int64_t time = kNvNoTime;

  // A copy of the value stamped now.
  static NvTimed FromValue(T value);
};

}  // namespace nvkit

namespace nvkit::nvnode {

// The steady clock in 100-ns ticks, each stamp unique and rising across the process.
class UniqueClock {
 public:
  static int64_t now();
  // The first of `count` consecutive stamps, all unique and later than every stamp given before.
  static int64_t Reserve(int64_t count);
};

}  // namespace nvkit::nvnode

namespace nvkit {

template <class T>
NvTimed<T> NvTimed<T>::FromValue(T value) {
  return NvTimed{std::move(value), nvnode::UniqueClock::now()};
}

}  // namespace nvkit
