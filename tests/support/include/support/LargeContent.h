// What the tests of large content share: a text of words of a given length, and the time a step
// took.
#pragma once
#include <chrono>
#include <iterator>
#include <string>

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

}  // namespace corvane::test
