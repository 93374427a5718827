/*
 * Text helpers for the engine: escaping for XML and URLs, splitting, numbers in a locale's form,
 * unique names, and the masking and cutting of log text. Nothing is kept between calls except one
 * random generator per thread. For the log, MaskedSetting hides the value of a secret key outright
 * and otherwise cuts the value with CutText and passes it to MaskLogLine, which masks addresses
 * first and name=value words after.
 */
#include "EngineText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "Base/VxUrlMask.h"
#include "win/text.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

bool IsUrlSafe(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::u16string_view(u"!$'()*-.@_").find(static_cast<char16_t>(c)) != std::u16string_view::npos;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The whole text as a number whose decimal separator is `separator`; false when it is not one.
bool ParseNumber(std::u16string_view text, char separator, double* out) {
  std::string ascii;
  for (char16_t c : text) {
    // Refused before the narrowing cast, which would turn U+0131 into the digit 1.
    if (c > 0x7F) return false;
    char a = static_cast<char>(c);
    if (a == separator) a = '.';
    else if (a == '.' || a == ',') return false;  // the other separator is no part of a number here
    ascii += a;
  }
  const char* begin = ascii.data();
  const char* end = begin + ascii.size();
  // from_chars accepts a minus sign but no plus.
  if (begin != end && *begin == '+') ++begin;
  if (begin == end) return false;
  const auto [ptr, ec] = std::from_chars(begin, end, *out);
  return ec == std::errc() && ptr == end;
}

char DecimalOf(const std::locale& locale) { return std::use_facet<std::numpunct<char>>(locale).decimal_point(); }

}  // namespace

// One pass over the input, so the ampersand of an entity just written is not escaped again.
std::u16string XmlAttrEscape(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size());
  for (const char16_t c : value) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Strips spaces only; Trim also takes tabs and line breaks.
std::u16string TrimBlanks(std::u16string_view s) {
  const size_t first = s.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  return std::u16string(s.substr(first, s.find_last_not_of(u' ') - first + 1));
}

std::vector<std::u16string> SplitString(std::u16string_view s, std::u16string_view delimiter) {
  std::vector<std::u16string> parts;
  // An empty delimiter would be found at 0 again and again, and the loop would not end.
  if (delimiter.empty()) return {std::u16string(s)};
  for (size_t at = s.find(delimiter); at != std::u16string_view::npos; at = s.find(delimiter)) {
    parts.emplace_back(s.substr(0, at));
    s.remove_prefix(at + delimiter.size());
  }
  parts.emplace_back(s);
  return parts;
}

// Keeps only the parts with exactly one equals sign, in order and with duplicates: "a=1 b c=2=3
// d=" gives (a, 1) and (d, empty).
std::vector<std::pair<std::u16string, std::u16string>> ParsePairs(std::u16string_view list) {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  for (const auto& part : SplitString(list, u" ")) {
    auto pieces = SplitString(part, u"=");
    if (pieces.size() == 2) pairs.emplace_back(std::move(pieces[0]), std::move(pieces[1]));
  }
  return pairs;
}

std::u16string UrlEncode(std::u16string_view value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::u16string out;
  // Works on UTF-8 bytes, unsigned so that the shift below gives an index from 0 to 15. "é /"
  // becomes "%C3%A9+%2F", and a literal plus becomes "%2B", distinct from a space.
  for (unsigned char c : win::ToUtf8(value)) {
    if (IsUrlSafe(c)) {
      out += static_cast<char16_t>(c);
    } else if (c == ' ') {
      out += u'+';
    } else {
      out += u'%';
      out += static_cast<char16_t>(kHex[c >> 4]);
      out += static_cast<char16_t>(kHex[c & 15]);
    }
  }
  return out;
}

std::u16string ConvertStrFloat(std::u16string_view value) {
  std::u16string out(value);
  for (char16_t& c : out)
    if (c == u'.') c = u',';
  return out;
}

std::u16string FloatToStrLocal(double value, const std::locale& locale) {
  char text[64];
  // Fifteen significant digits hide binary noise: 0.1 + 0.2 prints as 0.3. to_chars writes a dot
  // in any locale, hence the replacement below.
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15);
  std::u16string out = ec == std::errc() ? win::ToUtf16(std::string_view(text, static_cast<size_t>(end - text))) : u"0";
  const char16_t separator = static_cast<char16_t>(DecimalOf(locale));
  for (char16_t& c : out)
    if (c == u'.') c = separator;
  return out;
}

double StrToFloatLocal(std::u16string_view text, double def, const std::locale& locale) {
  try {
    text = Trim(text);
    if (text.empty()) return def;
    const char separator = DecimalOf(locale);
    double value = def;
    // For "12x" the parser has already stored 12 when it refuses the text, so the default is put
    // back.
    if (!ParseNumber(text, separator, &value)) value = def;
    // Tries the other separator when the first gave nothing but the default: with a comma locale
    // "1.5" fails above and is read here. "1,234.5" fails both ways and gives the default.
    if (value == def && !ParseNumber(text, separator == ',' ? '.' : ',', &value)) value = def;
    return value;
  } catch (...) {
    return def;
  }
}

std::u16string CreateUniqueIdent(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  // One generator per thread, seeded on first use, needs no lock. Its number tells apart names
  // made in the same millisecond.
  thread_local std::mt19937 random{std::random_device{}()};
  const unsigned number = std::uniform_int_distribution<unsigned>(0, 999999998)(random);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d%03d-%u", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms), number);
  return win::ToUtf16(text);
}

bool IsSecretName(std::u16string_view name) {
  // Only the part after the last separator is judged: "a::b.password" is looked up as "password".
  const size_t cut = name.find_last_of(u":.-_/");
  if (cut != std::u16string_view::npos) name.remove_prefix(cut + 1);
  // Without the leading :: this function would call itself without end.
  return ::IsSecretName(name);  // the core's list, which the address masking uses too
}

std::u16string MaskLogLine(std::u16string_view line) {
  const std::u16string urlsMasked = MaskUrlsInLine(line);
  std::u16string out;
  size_t pos = 0;
  const std::u16string_view text(urlsMasked);
  // The bound includes the size, so a line that ends in a space gets one last empty word; empty
  // words also preserve runs of spaces.
  while (pos <= text.size()) {
    size_t end = text.find(u' ', pos);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view word = text.substr(pos, end - pos);
    const size_t eq = word.find(u'=');
    if (eq != std::u16string_view::npos && eq + 1 < word.size() && IsSecretName(word.substr(0, eq))) {
      out.append(word.substr(0, eq + 1));
      out += u"***";
    } else {
      out.append(word);
    }
    if (end == text.size()) break;
    out += u' ';
    pos = end + 1;
  }
  return out;
}

std::u16string MaskedSetting(std::u16string_view key, std::u16string_view value) {
  std::u16string out(key);
  out += u' ';
  if (IsSecretName(key) && !value.empty()) out += u"***";
  else out += MaskLogLine(CutText(value, kLogValueMax));  // cut first: a huge value is not copied over
  return out;
}

std::u16string CutText(std::u16string_view text, size_t max) {
  if (text.size() <= max) return std::u16string(text);
  // With max 4, a text of 10 units keeps its first 4 and reports 10, so the result can be longer
  // than max.
  size_t keep = max;
  if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) --keep;  // not half a surrogate pair
  return std::u16string(text.substr(0, keep)) + u"... (cut, " + win::ToUtf16(std::to_string(text.size())) +
         u" characters)";
}

}  // namespace corvane::engine
