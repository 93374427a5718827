// The configuration of a simulated kit: a JSON text, from a file named by an environment variable.
#pragma once
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "SimKit/SimClock.h"

// The largest configuration file read.
inline constexpr long long kSimConfigMaxBytes = 4 << 20;

// Reads the configuration file `path` into `text`. Only a regular file of at most
// `kSimConfigMaxBytes` is read, and opening never blocks (a FIFO or a device is refused by its type);
// otherwise false with the reason in `error`.
bool SimConfigFileRead(const char* path, std::string* text, std::string* error);

// The text of the file that `variable` names; empty when the variable is unset or empty. A file
// that cannot be read, or is refused, gives the empty text and a line on stderr naming `kitName`
// and the reason.
std::string SimConfigTextFromEnvironment(const char* variable, const char* kitName);

// `value`, the member or element `key` of a configuration, as the integer type T. A number outside
// T's range, a real such as 1e48 as well as an integer, is refused with the key's name; a real within
// it is truncated, and any other type fails as nlohmann's own conversion does.
template <class T>
T SimConfigIntOf(const nlohmann::json& value, const char* key) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  bool fits = true;
  if (value.is_number_unsigned()) {
    fits = std::in_range<T>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    fits = std::in_range<T>(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    // T holds every real that truncates into [min, max]: above -2^digits - 1 (or -1) and below 2^digits.
    const double real = value.get<double>();
    const double limit = std::ldexp(1.0, std::numeric_limits<T>::digits);
    fits = real < limit && real > (std::is_signed_v<T> ? -limit - 1.0 : -1.0);
  }
  if (!fits) throw std::runtime_error(std::string(key) + " " + value.dump() + " is out of range");
  return value.get<T>();
}

// The integer member `key` of `object`, `fallback` when it is absent.
template <class T>
T SimConfigInt(const nlohmann::json& object, const char* key, T fallback) {
  if (!object.is_object()) return object.value(key, fallback);  // fails as the library does
  const auto it = object.find(key);
  return it == object.end() ? fallback : SimConfigIntOf<T>(*it, key);
}

// The array `value` (member or element `key`) of integers of type T.
template <class T>
std::vector<T> SimConfigIntsOf(const nlohmann::json& value, const char* key) {
  if (!value.is_array()) return value.get<std::vector<T>>();  // fails as the library does
  std::vector<T> ints;
  for (const auto& element : value) ints.push_back(SimConfigIntOf<T>(element, key));
  return ints;
}

// Parses a kit's configuration into `config`: blank text leaves the default; otherwise the "clock"
// member (`defaultClock` when absent) goes to `config.clock` and `read(document, config)` takes the
// rest. A parse, type or clock error leaves the default and its message in `error`.
template <class Config, class Read>
bool SimConfigParse(const std::string& text, const char* defaultClock, Config& config, std::string* error, Read read) {
  config = Config();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return true;
  try {
    const auto document = nlohmann::json::parse(text);
    const std::string clock = document.value("clock", std::string(defaultClock));
    if (!SimClockKindFromText(clock, &config.clock)) throw std::runtime_error("unknown clock \"" + clock + "\"");
    read(document, config);
    return true;
  } catch (const std::exception& e) {
    config = Config();
    if (error) *error = e.what();
    return false;
  }
}
