// The configuration of a simulated kit: a JSON text, from a file named by an environment variable.
#pragma once
#include <exception>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "SimKit/SimClock.h"

// The text of the file that `variable` names; empty when the variable is unset or empty. A file
// that cannot be read gives the empty text and a line on stderr naming `kitName`.
std::string SimConfigTextFromEnvironment(const char* variable, const char* kitName);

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
