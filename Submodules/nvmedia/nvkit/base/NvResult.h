// The outcome of a fallible call: a value, an error code or (default-made) nothing, with an
// optional detail text that travels with the result.
#pragma once
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace nvkit::nvbase {

template <class T>
class NvResult {
 public:
  // The discriminator: what the result holds.
  enum class Kind : uint8_t { kEmpty = 0, kValue = 1, kError = 2 };

  // Empty: callers read it as an error of value 0, "nothing this time".
  NvResult() = default;
  NvResult(T value) : held_(std::in_place_index<1>, std::move(value)) {}
  NvResult(std::error_code error, std::unique_ptr<std::string> detail = {})
      : held_(std::in_place_index<2>, error), detail_(std::move(detail)) {}

  NvResult(NvResult&&) noexcept = default;
  NvResult& operator=(NvResult&&) noexcept = default;

  Kind KindGet() const { return static_cast<Kind>(held_.index()); }
  bool HasValue() const { return held_.index() == 1; }
  explicit operator bool() const { return HasValue(); }

  T& Value() & { return std::get<1>(held_); }
  const T& Value() const& { return std::get<1>(held_); }
  T&& Value() && { return std::get<1>(std::move(held_)); }

  // The error code; a value of 0 (no category of its own) for an empty result or one with a value.
  std::error_code Error() const { return held_.index() == 2 ? std::get<2>(held_) : std::error_code(); }
  const std::string* Detail() const { return detail_.get(); }
  // Moves the detail text out, for a caller that passes the failure on in its own result.
  std::unique_ptr<std::string> DetailTake() { return std::move(detail_); }

  // The failure of this result as a result of another type (the code copied, the detail moved).
  template <class U>
  NvResult<U> ErrorPass() {
    return NvResult<U>(Error(), DetailTake());
  }

 private:
  std::variant<std::monostate, T, std::error_code> held_;
  std::unique_ptr<std::string> detail_;
};

}  // namespace nvkit::nvbase
