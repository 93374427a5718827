// What the tests of large content share: a text of words of a given length, the time a step took,
// the process's peak of resident memory, and content files of a few megabytes whose cost lies in
// their shape (many rows, many cells, many feed items, one huge cell).
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "TypeLib/ZRCHARGENLib.h"

namespace corvane::test {

// Words, blank-separated, of exactly `chars` characters.
inline std::u16string WordsText(size_t chars) {
  static constexpr const char16_t* kWords[] = {u"markets ", u"weather ", u"sport ", u"traffic ", u"headline "};
  std::u16string text;
  for (size_t i = 0; text.size() < chars; ++i) text += kWords[i % std::size(kWords)];
  text.resize(chars);
  return text;
}

// The seconds since `start`, on the steady clock.
inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The peak of the process's resident memory starts again from what it holds now (the kernel's
// "clear_refs" 5).
inline void PeakResidentReset() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in bytes.
inline size_t StatusBytes(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key(field);
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::stoul(line.substr(key.size())) * 1024;
  return 0;
}

// A content file of a few megabytes, and what the generator answers to it.
struct ContentShape {
  const char* name;
  std::filesystem::path file;
  HRESULT refused;  // the bound's code, S_OK for content that is taken
};

// The shapes written into `dir`: 500,000 rows of "a;b" (2 MB); one row of 1,000,000 cells "a;"
// (2 MB); a feed of 200,000 items with a title and a description (13 MB); a feed of 1,000,000
// empty items (7 MB); one cell of 16 MiB.
inline std::vector<ContentShape> ContentShapesWrite(const std::filesystem::path& dir) {
  const auto write = [&](const char* name, const std::string& text) {
    const std::filesystem::path path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  };
  std::string rows, cells, items, empty;
  for (int i = 0; i < 500000; ++i) rows += "a;b\n";
  for (int i = 0; i < 1000000; ++i) cells += "a;";
  items = "<rss><channel><title>news</title>";
  for (int i = 0; i < 200000; ++i) {
    const std::string n = std::to_string(i);
    items += "<item><title>t" + n + "</title><description>d" + n + "</description></item>";
  }
  items += "</channel></rss>";
  empty = "<rss><channel><title>news</title>";
  for (int i = 0; i < 1000000; ++i) empty += "<item/>";
  empty += "</channel></rss>";
  return {{"500000 rows", write("rows.csv", rows), ZR_E_CONTENT_TOO_MANY_LINES},
          {"a row of 1000000 cells", write("cells.csv", cells + "\n"), ZR_E_CONTENT_TOO_MANY_CELLS},
          {"200000 feed items", write("items.rss", items), ZR_E_CONTENT_TOO_MANY_ELEMENTS},
          {"1000000 empty feed items", write("empty.rss", empty), ZR_E_CONTENT_TOO_MANY_ELEMENTS},
          {"a cell of 16 MiB", write("cell.csv", std::string(size_t{16} << 20, 'x')), S_OK}};
}

}  // namespace corvane::test
