// The simulated playout cards' recording list (`<record>.md5`): one line a card frame, "n video=..."
// with the MD5 of the picture it showed or "n unfilled" for a frame the callback left empty. What
// the real-clock benchmarks count from it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct CardTicks {
  size_t frames = 0;    // counted
  size_t repeated = 0;  // showed the picture of the frame before
  size_t unfilled = 0;  // had no picture at all
  long long last = -1;  // the number of the last frame in the list (-1: none)
};

// The frames of the list as (number, MD5 of the picture; empty: unfilled), complete lines only (a
// list still written may end in a part of a line).
inline std::vector<std::pair<long long, std::string>> CardList(const std::filesystem::path& list) {
  std::ifstream in(list, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  text.erase(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
  std::vector<std::pair<long long, std::string>> frames;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::string hash;
    std::istringstream words(line);
    for (std::string word; words >> word;)
      if (word.rfind("video=", 0) == 0) hash = word.substr(6);
    frames.emplace_back(std::atoll(line.c_str()), line.find("unfilled") != std::string::npos ? std::string() : hash);
  }
  return frames;
}

// The card's frames after frame number `after`, from the first picture on. With `toLastPicture`
// the frames after the last picture are left out too (the card's stop, in a closed list).
inline CardTicks CardFrames(const std::filesystem::path& list, long long after = -1, bool toLastPicture = true) {
  CardTicks ticks;
  std::vector<std::pair<long long, std::string>> frames = CardList(list);
  if (!frames.empty()) ticks.last = frames.back().first;
  frames.erase(frames.begin(), std::find_if(frames.begin(), frames.end(), [&](const auto& f) {
                 return f.first > after && !f.second.empty();
               }));
  while (toLastPicture && !frames.empty() && frames.back().second.empty()) frames.pop_back();
  std::string previous;
  for (const auto& [number, hash] : frames) {
    ++ticks.frames;
    if (hash.empty()) ++ticks.unfilled;
    else if (hash == previous) ++ticks.repeated;
    if (!hash.empty()) previous = hash;
  }
  return ticks;
}

}  // namespace bench
