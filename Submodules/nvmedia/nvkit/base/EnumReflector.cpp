/*
 * Matches the names cut out of an enum's declaration text with values the language has already
 * computed, then answers lookups in both directions. Create fills the Data block once and the
 * lookups only read it, scanning from the front. A miss is reported as the entry count, which
 * TextOf turns into the default or a numbered text. No value expression is evaluated here, so the
 * parsed names and the value array must agree in order.
 */
#include "nvkit/base/EnumReflector.h"

namespace nvkit {

struct NvEnumReflector::Data {
  std::vector<Entry> entries;
  std::string shortName;
};

namespace {

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The enumerator names of "(A, B = expr, ...)" in order. Value expressions after a name are skipped
// up to the next comma outside parentheses; the parse ends at the closing parenthesis.
std::vector<std::string_view> DeclarationNames(std::string_view text) {
  enum class State { kBetween, kInName, kAfterName };
  std::vector<std::string_view> names;
  State state = State::kBetween;
  std::size_t start = 0;
  int depth = 0;
  // Index 0 is the opening parenthesis, so depth 0 means directly inside the list.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (state == State::kBetween) {
      if (IsNameChar(c)) {
        start = i;
        state = State::kInName;
      }
      continue;
    }
    if (state == State::kInName) {
      if (IsNameChar(c)) continue;
      names.push_back(text.substr(start, i - start));
      // There is no continue here: the character that ended the name may itself be the comma or
      // the closing parenthesis, as in "(A,B)", and has to be handled below.
      state = State::kAfterName;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      // In "(A = F(1, 2), B)" the call raises depth to 1, which hides its comma; back at 0, the
      // next comma leads to B and the last parenthesis ends the loop.
      if (depth == 0) break;
      --depth;
    } else if (c == ',' && depth == 0) {
      state = State::kBetween;
    }
  }
  if (state == State::kInName) names.push_back(text.substr(start));
  return names;
}

}  // namespace

NvEnumReflector::NvEnumReflector(std::unique_ptr<Data> data, std::unique_ptr<ICloseDetector> detector)
    : data_(std::move(data)), detector_(std::move(detector)) {}

NvEnumReflector::~NvEnumReflector() { Destroy(); }

void NvEnumReflector::Destroy() {
  data_.reset();
  detector_.reset();
}

std::unique_ptr<NvEnumReflector> NvEnumReflector::Create(const impl::NvEnumValue* values, std::size_t count,
                                                         std::string_view shortName, std::string_view declaration,
                                                         std::unique_ptr<ICloseDetector> detector) {
  auto data = std::make_unique<Data>();
  data->entries.resize(count);
  data->shortName = shortName;
  const std::vector<std::string_view> names = DeclarationNames(declaration);
  // Both bounds matter: surplus names are ignored, and entries left without a name keep an empty
  // name and the value 0.
  for (std::size_t k = 0; k < count && k < names.size(); ++k) {
    data->entries[k].name = names[k];
    data->entries[k].value = values[k].value;
  }
  return std::unique_ptr<NvEnumReflector>(new NvEnumReflector(std::move(data), std::move(detector)));
}

std::size_t NvEnumReflector::FindByValue(int32_t value) const {
  const auto& entries = data_->entries;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].value == value) return i;
  return entries.size();
}

std::size_t NvEnumReflector::FindByName(std::string_view name) const {
  const auto& entries = data_->entries;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].name == name) return i;
  return entries.size();
}

const std::vector<NvEnumReflector::Entry>& NvEnumReflector::Entries() const { return data_->entries; }

std::string_view NvEnumReflector::ShortName() const { return data_->shortName; }

std::string NvEnumReflector::TextOf(int32_t value, std::string_view defaultText, std::string_view typeName) const {
  // For PacketFlags, 5 gives "KeyDiscard", while 32 has no entry and, with an empty default, gives
  // the type name followed by "(32)".
  const std::size_t i = FindByValue(value);
  if (i < data_->entries.size()) return data_->entries[i].name;
  if (!defaultText.empty()) return std::string(defaultText);
  return std::string(typeName) + "(" + std::to_string(value) + ")";
}

std::string NvEnumReflector::DestroyedText(std::string_view typeName) {
  return "###Err### NVENUM:" + std::string(typeName) + " Destroyed";
}

}  // namespace nvkit
