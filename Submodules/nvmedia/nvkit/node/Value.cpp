#include "nvkit/node/Value.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace nvkit {

namespace {

using Kind = NvValue::Kind;

template <class T>
T Clamp(int64_t value) {
  return static_cast<T>(std::clamp<int64_t>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

template <class T>
T Cap(uint64_t value) {
  return static_cast<T>(std::min<uint64_t>(value, std::numeric_limits<T>::max()));
}

// llround with NaN, infinities and out-of-range results giving 0.
int64_t RoundToInt64(double value) {
  if (!std::isfinite(value)) return 0;
  const double rounded = std::round(value);
  if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) return 0;
  return static_cast<int64_t>(rounded);
}

// strtoll / strtoull with base 0; nothing when no character was consumed.
std::optional<int64_t> ParseSigned(const std::string& text) {
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 0);
  if (end == text.c_str()) return std::nullopt;
  return value;
}

std::optional<uint64_t> ParseUnsigned(const std::string& text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (end == text.c_str()) return std::nullopt;
  return value;
}

}  // namespace

NvValue NvValue::FromString(std::string_view text) {
  NvValue value;
  value.data_ = std::make_shared<const std::string>(text);
  return value;
}

NvValue NvValue::FromCString(const char* text) { return FromString(text ? std::string_view(text) : std::string_view()); }

NvValue NvValue::FromObject(std::shared_ptr<IObject> object) {
  NvValue value;
  if (object) value.data_ = std::move(object);
  else value.data_ = Null{};
  return value;
}

NvValue NvValue::FromConstObject(std::shared_ptr<const IObject> object) {
  NvValue value;
  if (object) value.data_ = std::move(object);
  else value.data_ = Null{};
  return value;
}

NvValue& NvValue::MoveAssign(NvValue& source) {
  if (this == &source) return *this;
  data_ = std::move(source.data_);  // a moved shared pointer stays in its alternative, empty
  return *this;
}

uint32_t NvValue::TypeMask() const {
  static constexpr uint32_t kMasks[] = {kMaskEmpty,  kMaskNull,   kMaskBool,        kMaskInt64, kMaskUint64,
                                        kMaskDouble, kMaskString, kMaskConstObject, kMaskObject};
  return kMasks[data_.index()];
}

bool NvValue::IsScalar() const { return data_.index() >= 2 && data_.index() <= 6; }
bool NvValue::IsInteger() const { return KindGet() == Kind::kInt64 || KindGet() == Kind::kUint64; }
bool NvValue::IsObject() const { return KindGet() == Kind::kConstObject || KindGet() == Kind::kObject; }

bool NvValue::IsEmptyOrFalse() const {
  if (KindGet() == Kind::kEmpty || KindGet() == Kind::kNull) return true;
  const auto* text = std::get_if<Text>(&data_);
  return text && (!*text || (*text)->empty());
}

bool NvValue::ToBool(bool def) const {
  switch (KindGet()) {
    case Kind::kBool: return std::get<bool>(data_);
    case Kind::kInt64: return std::get<int64_t>(data_) > 0;
    case Kind::kUint64: return std::get<uint64_t>(data_) != 0;
    case Kind::kDouble: return std::get<double>(data_) > 0.0;
    case Kind::kString: {
      const auto& text = std::get<Text>(data_);
      if (!text) return def;
      return *text == "true" || std::atof(text->c_str()) > 0.0;
    }
    default: return def;
  }
}

double NvValue::ToDouble(double def) const {
  switch (KindGet()) {
    case Kind::kBool: return std::get<bool>(data_) ? 1.0 : 0.0;
    case Kind::kInt64: return static_cast<double>(std::get<int64_t>(data_));
    case Kind::kUint64: return static_cast<double>(std::get<uint64_t>(data_));
    case Kind::kDouble: return std::get<double>(data_);
    case Kind::kString: {
      const auto& text = std::get<Text>(data_);
      return text ? std::atof(text->c_str()) : def;
    }
    default: return def;
  }
}

int64_t NvValue::ToInt64(int64_t def) const {
  switch (KindGet()) {
    case Kind::kBool: return std::get<bool>(data_) ? 1 : 0;
    case Kind::kInt64: return std::get<int64_t>(data_);
    case Kind::kUint64: return static_cast<int64_t>(std::min<uint64_t>(std::get<uint64_t>(data_), INT64_MAX));
    case Kind::kDouble: return RoundToInt64(std::get<double>(data_));
    case Kind::kString: {
      const auto& text = std::get<Text>(data_);
      if (!text) return def;
      return ParseSigned(*text).value_or(def);
    }
    default: return def;
  }
}

int32_t NvValue::ToInt32(int32_t def) const { return Clamp<int32_t>(ToInt64(def)); }

uint64_t NvValue::ToUint64(uint64_t def, uint64_t negative) const {
  switch (KindGet()) {
    case Kind::kBool: return std::get<bool>(data_) ? 1 : 0;
    case Kind::kInt64: {
      const int64_t value = std::get<int64_t>(data_);
      return value < 0 ? negative : static_cast<uint64_t>(value);
    }
    case Kind::kUint64: return std::get<uint64_t>(data_);
    case Kind::kDouble: {
      const double value = std::get<double>(data_);
      return value < 0.0 ? negative : static_cast<uint64_t>(RoundToInt64(value));
    }
    case Kind::kString: {
      const auto& text = std::get<Text>(data_);
      if (!text) return def;
      if (!text->empty() && (*text)[0] == '-') {
        const auto value = ParseSigned(*text);
        if (!value) return def;
        return *value >= 0 ? static_cast<uint64_t>(*value) : negative;
      }
      return ParseUnsigned(*text).value_or(def);
    }
    default: return def;
  }
}

uint32_t NvValue::ToUint32(uint32_t def, uint32_t negative) const { return Cap<uint32_t>(ToUint64(def, negative)); }

std::string NvValue::ToString(const std::string& def) const {
  switch (KindGet()) {
    case Kind::kBool: return std::get<bool>(data_) ? "true" : "false";
    case Kind::kInt64: return std::to_string(std::get<int64_t>(data_));
    case Kind::kUint64: return std::to_string(std::get<uint64_t>(data_));
    case Kind::kDouble: {
      char buffer[400];
      std::snprintf(buffer, sizeof buffer, "%f", std::get<double>(data_));
      return buffer;
    }
    case Kind::kString: {
      const auto& text = std::get<Text>(data_);
      return text ? *text : def;
    }
    default: return def;
  }
}

std::optional<bool> NvValue::GetBool(std::optional<bool> def) const {
  return IsScalar() ? std::optional<bool>(ToUint64(0, 0) != 0) : def;
}
std::optional<int16_t> NvValue::GetInt16(std::optional<int16_t> def) const {
  return IsScalar() ? std::optional<int16_t>(Clamp<int16_t>(ToInt64(0))) : def;
}
std::optional<uint16_t> NvValue::GetUint16(std::optional<uint16_t> def) const {
  return IsScalar() ? std::optional<uint16_t>(Cap<uint16_t>(ToUint64(0, 0))) : def;
}
std::optional<int32_t> NvValue::GetInt32(std::optional<int32_t> def) const {
  return IsScalar() ? std::optional<int32_t>(Clamp<int32_t>(ToInt64(0))) : def;
}
std::optional<uint32_t> NvValue::GetUint32(std::optional<uint32_t> def) const {
  return IsScalar() ? std::optional<uint32_t>(Cap<uint32_t>(ToUint64(0, 0))) : def;
}
std::optional<int64_t> NvValue::GetInt64(std::optional<int64_t> def) const {
  return IsScalar() ? std::optional<int64_t>(ToInt64(0)) : def;
}
std::optional<uint64_t> NvValue::ToUint64Opt(std::optional<uint64_t> def) const {
  return IsScalar() ? std::optional<uint64_t>(ToUint64(0, 0)) : def;
}
std::optional<float> NvValue::GetFloat(std::optional<float> def) const {
  return IsScalar() ? std::optional<float>(static_cast<float>(ToDouble(0.0))) : def;
}
std::optional<double> NvValue::GetDouble(std::optional<double> def) const {
  return IsScalar() ? std::optional<double>(ToDouble(0.0)) : def;
}

std::optional<std::string> NvValue::GetString(std::optional<std::string> def) const {
  const auto* text = std::get_if<Text>(&data_);
  return text && *text ? std::optional<std::string>(**text) : def;
}

std::optional<std::string_view> NvValue::GetStringView(std::optional<std::string_view> def) const {
  const auto* text = std::get_if<Text>(&data_);
  return text && *text ? std::optional<std::string_view>(**text) : def;
}

std::string_view NvValue::StringView(std::string_view def) const { return GetStringView(def).value_or(def); }

std::shared_ptr<const IObject> NvValue::GetObject(std::shared_ptr<const IObject> def) const& {
  if (const auto* object = std::get_if<std::shared_ptr<const IObject>>(&data_)) return *object;
  if (const auto* object = std::get_if<std::shared_ptr<IObject>>(&data_)) return *object;
  return def;
}

std::shared_ptr<const IObject> NvValue::GetObject(std::shared_ptr<const IObject> def) && {
  if (auto* object = std::get_if<std::shared_ptr<const IObject>>(&data_)) return std::move(*object);
  if (auto* object = std::get_if<std::shared_ptr<IObject>>(&data_)) return std::move(*object);
  return def;
}

std::shared_ptr<IObject> NvValue::GetMutableObject(std::shared_ptr<IObject> def) const {
  if (const auto* object = std::get_if<std::shared_ptr<IObject>>(&data_)) return *object;
  return def;
}

bool NvValue::IsSame(const NvValue& a, const NvValue& b) {
  if (a.data_.index() != b.data_.index()) return false;
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, Null>) return true;
        else return x == std::get<T>(b.data_);
      },
      a.data_);
}

namespace {

const char* CText(const NvValue::Text& text) { return text ? text->c_str() : ""; }

template <class T>
int Order(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

bool NvValue::Equals(const NvValue& a, const NvValue& b) {
  if (IsSame(a, b)) return true;
  if (a.IsInteger() && b.IsInteger()) return a.ToInt64(0) == b.ToInt64(0);
  if (a.KindGet() == Kind::kString && b.KindGet() == Kind::kString)
    return std::strcmp(CText(std::get<Text>(a.data_)), CText(std::get<Text>(b.data_))) == 0;
  const auto objectA = a.GetObject();
  const auto objectB = b.GetObject();
  return objectA && objectB && objectA == objectB;
}

int NvValue::Compare(const NvValue& a, const NvValue& b) {
  if (IsSame(a, b)) return 0;
  if (a.IsInteger() && b.IsInteger()) return Order(a.ToInt64(0), b.ToInt64(0));
  if (a.KindGet() == Kind::kString && b.KindGet() == Kind::kString) {
    const int order = std::strcmp(CText(std::get<Text>(a.data_)), CText(std::get<Text>(b.data_)));
    return (order > 0) - (order < 0);
  }
  const auto objectA = a.GetObject();
  const auto objectB = b.GetObject();
  if (objectA && objectB) return Order(objectA.get(), objectB.get());
  if (a.KindGet() != b.KindGet()) return Order(a.data_.index(), b.data_.index());
  switch (a.KindGet()) {
    case Kind::kBool: return Order(std::get<bool>(a.data_), std::get<bool>(b.data_));
    case Kind::kDouble: return std::get<double>(a.data_) < std::get<double>(b.data_) ? -1 : 1;
    default: return Order(objectA.get(), objectB.get());
  }
}

// ---- NvKey

NvKey NvKey::FromString(std::string text) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  const std::string_view name = *owner;
  return NvKey(name, std::move(owner));
}

NvKey NvKey::FromValue(const NvValue& value) {
  switch (value.KindGet()) {
    case NvValue::Kind::kInt64:
    case NvValue::Kind::kUint64: return NvKey(value.ToUint64(0, 0));
    case NvValue::Kind::kString: return FromString(value.ToString(std::string()));
    default: return {};
  }
}

NvValue NvValue::FromKey(const NvKey& key) {
  if (auto index = key.Index()) return NvValue(*index);
  if (auto name = key.Name()) return FromString(*name);
  return {};
}

std::optional<uint64_t> NvKey::Index() const {
  return kind_ == Kind::kIndex ? std::optional<uint64_t>(index_) : std::nullopt;
}

std::optional<std::string_view> NvKey::Name() const {
  return kind_ == Kind::kName ? std::optional<std::string_view>(std::string_view(name_, size_)) : std::nullopt;
}

bool NvKey::IsName(std::string_view name) const { return kind_ == Kind::kName && std::string_view(name_, size_) == name; }

void NvKey::Own() {
  if (kind_ != Kind::kName) return;
  *this = FromString(std::string(name_, size_));
}

bool NvKey::Equal(const NvKey& a, const NvKey& b) { return Order(a, b) == 0; }

int NvKey::Order(const NvKey& a, const NvKey& b) {
  if (a.kind_ != b.kind_) return a.kind_ < b.kind_ ? -1 : 1;
  if (a.kind_ == Kind::kIndex) return a.index_ < b.index_ ? -1 : (a.index_ > b.index_ ? 1 : 0);
  if (a.kind_ == Kind::kName) {
    const int order = std::string_view(a.name_, a.size_).compare(std::string_view(b.name_, b.size_));
    return (order > 0) - (order < 0);
  }
  return 0;
}

// ---- NvKeyPath

NvKey NvKeyPath::ParseSegment(std::string_view& rest, const std::shared_ptr<const std::string>& owner) {
  while (rest.substr(0, 2) == "::") rest.remove_prefix(2);
  if (rest.empty()) return {};
  const size_t separator = rest.find("::");
  const size_t open = rest.find('[');
  if (open == 0 && rest.size() >= 2) {
    const size_t close = rest.find(']');
    NvKey key;
    if (rest[1] >= '0' && rest[1] <= '9') {
      uint64_t index = 0;
      for (size_t i = 1; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
        index = std::min<uint64_t>(index * 10 + static_cast<uint64_t>(rest[i] - '0'), INT32_MAX);
      key = NvKey(index);
      key.OwnerSet(owner);
    } else {
      key = NvKey(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1), owner);
    }
    rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    return key;
  }
  if (open != std::string_view::npos && open < separator) {
    if (open + 1 == rest.size()) {
      const NvKey key(rest, owner);
      rest = {};
      return key;
    }
    const NvKey key(rest.substr(0, open), owner);
    rest.remove_prefix(open);
    return key;
  }
  const NvKey key(rest.substr(0, separator), owner);
  rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 2);
  return key;
}

NvKeyPath& NvKeyPath::Parse(std::string text) {
  if (text.empty()) return *this;
  const auto owner = std::make_shared<const std::string>(std::move(text));
  std::string_view rest = *owner;
  while (!rest.empty()) {
    NvKey key = ParseSegment(rest, owner);
    if (key.KindGet() == NvKey::Kind::kIndex || (key.KindGet() == NvKey::Kind::kName && !key.Name()->empty()))
      push_back(std::move(key));
  }
  return *this;
}

bool NvKeyPath::NeedsBrackets(std::string_view name) {
  return name.find("::") != std::string_view::npos || name.find_first_of("[]") != std::string_view::npos ||
         (!name.empty() && name.back() == ':');
}

std::string NvKeyPath::ToString() const {
  std::string text;
  for (const NvKey& key : *this) {
    if (const auto index = key.Index()) {
      text += '[' + std::to_string(*index) + ']';
    } else if (const auto name = key.Name()) {
      // A name ending in ':' is bracketed too: before a "::" it would read as part of the separator.
      if (NeedsBrackets(*name)) {
        text += '[';
        text += *name;
        text += ']';
      } else {
        if (!text.empty()) text += "::";
        text += *name;
      }
    }
  }
  return text;
}

NvKey NvKeyPath::TakeFront() {
  if (empty()) return {};
  NvKey key = std::move(front());
  pop_front();
  return key;
}

NvKey NvKeyPath::TakeBack() {
  if (empty()) return {};
  NvKey key = std::move(back());
  pop_back();
  return key;
}

NvKeyPath NvKeyPath::TakeFrontN(size_t n) {
  NvKeyPath taken;
  while (n-- > 0 && !empty()) taken.push_back(TakeFront());
  return taken;
}

NvKeyPath NvKeyPath::SubPath(size_t position, size_t count) const {
  const size_t p = std::min(position, size());
  const size_t n = std::min(size() - p, count);
  return NvKeyPath(begin() + static_cast<ptrdiff_t>(p), begin() + static_cast<ptrdiff_t>(p + n));
}

NvKey NvKeyPath::At(size_t position) const { return position < size() ? (*this)[position] : NvKey(); }

bool NvKeyPath::operator==(const NvKeyPath& other) const {
  return size() == other.size() && std::equal(begin(), end(), other.begin(), NvKey::Equal);
}

bool NvKeyPath::operator<(const NvKeyPath& other) const {
  return std::lexicographical_compare(begin(), end(), other.begin(), other.end(),
                                      [](const NvKey& a, const NvKey& b) { return NvKey::Order(a, b) < 0; });
}

bool NvKeyPath::IsPrefixOf(const NvKeyPath& other) const {
  return size() <= other.size() && std::equal(begin(), end(), other.begin(), NvKey::Equal);
}

NvKeyPath NvKeyPath2(const NvKey& first, const NvKey& second) { return NvKeyPath{first, second}; }

}  // namespace nvkit

namespace nvkit::nvnode {

int64_t UniqueClock::now() { return Reserve(1); }

int64_t UniqueClock::Reserve(int64_t count) {
  static std::atomic<int64_t> last{0};
  const auto since = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since).count();
  const int64_t run = std::max<int64_t>(count, 1);
  // The run starts at the clock or just after the last stamp given, whichever is later.
  int64_t expected = last.load(std::memory_order_relaxed);
  int64_t first = std::max(ticks, expected + 1);
  while (!last.compare_exchange_weak(expected, first + run - 1)) first = std::max(ticks, expected + 1);
  return first;
}

}  // namespace nvkit::nvnode
