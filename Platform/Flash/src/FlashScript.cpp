/*
 * Turns a JSON configuration text into a table of movie scripts and fault counts, and picks the
 * script that belongs to a movie's path. Parsing fills a local Config and then hands its table
 * over; lookup compares bare file names without regard to case. One copy for the whole process is
 * built on first use, and both accessors at the end share it.
 */
#include "Flash/FlashScript.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "SimKit/SimConfig.h"

namespace corvane::flash {

namespace {

struct Config {
  SimClockKind clock{};
  FlashScriptTable table;
};

std::string Lower(std::string text) {
  // Only the ASCII letters change, whatever the locale: 'A' (65) becomes 'a' (97), while the bytes
  // of a UTF-8 name stay as they are.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

std::string FileName(const std::string& path) {
  // Either separator ends the folder part, so "movies\intro/a.swf" gives "a.swf".
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FlashMovieScript ReadMovie(const nlohmann::json& j) {
  FlashMovieScript movie;
  movie.movie = j.at("movie").get<std::string>();
  if (j.contains("variables")) movie.variables = j["variables"].get<std::map<std::string, std::string>>();
  if (j.contains("functions")) movie.functions = j["functions"].get<std::map<std::string, std::string>>();
  if (j.contains("calls")) {
    for (const auto& c : j["calls"]) {
      FlashExternalCall call;
      // at() throws when its key is missing, so a call needs "frame" and "script"; "result" may be
      // left out and is then empty.
      call.frame = SimConfigIntOf<int>(c.at("frame"), "frame");
      call.script = c.at("script").get<std::string>();
      call.resultVariable = c.value("result", std::string());
      movie.calls.push_back(std::move(call));
    }
  }
  movie.streamEof = SimConfigInt<int>(j, "streamEOF", -1);
  movie.stopAt = SimConfigInt<int>(j, "stopAt", -1);
  movie.toneHz = SimConfigInt<int>(j, "tone", 0);
  // Zero means no tone, as FlashSoundTrack generates one only above zero. 20000 is still accepted,
  // 20001 throws.
  if (movie.toneHz < 0 || movie.toneHz > 20000) throw std::runtime_error("tone " + std::to_string(movie.toneHz) + " is out of range");
  return movie;
}

}  // namespace

bool FlashScriptParse(const std::string& text, FlashScriptTable* table, std::string* error) {
  Config config;
  const bool ok = SimConfigParse(text, "real", config, error, [](const nlohmann::json& j, Config& read) {
    if (j.contains("movies"))
      for (const auto& m : j["movies"]) read.table.movies.push_back(ReadMovie(m));
    if (j.contains("faults"))
      for (const auto& [call, nth] : j["faults"].items()) read.table.faults[call] = SimConfigIntOf<int>(nth, call.c_str());
  });
  *table = std::move(config.table);
  // The caller's table has been replaced by now even if parsing failed, so its former entries are
  // gone either way.
  return ok;
}

FlashMovieScript FlashScriptFor(const FlashScriptTable& table, const std::string& path) {
  const std::string name = Lower(FileName(path));
  // Named entries are searched to the end before the wildcard gets its turn, so a "*" placed first
  // hides none of them. Of two entries with the same name, the first wins.
  for (const auto& m : table.movies)
    if (Lower(m.movie) == name) return m;
  for (const auto& m : table.movies)
    if (m.movie == "*") return m;
  return {};
}

namespace {

struct Process {
  FlashScriptTable table;
  SimFaults faults;
  Process() {
    const std::string text = SimConfigTextFromEnvironment("CORVANE_FLASH_CONFIG", "Flash");
    std::string error;
    // A configuration that does not parse is reported on stderr and the process goes on.
    if (!FlashScriptParse(text, &table, &error)) std::fprintf(stderr, "Flash: CORVANE_FLASH_CONFIG: %s\n", error.c_str());
    for (const auto& [call, nth] : table.faults) faults.Set(call, nth);
  }
};

Process& TheProcess() {
  // Built by the first call, once even if threads race for it; the configuration is not read again
  // after that.
  static Process process;
  return process;
}

}  // namespace

const FlashScriptTable& FlashScripts() { return TheProcess().table; }
SimFaults& FlashFaults() { return TheProcess().faults; }

}  // namespace corvane::flash
