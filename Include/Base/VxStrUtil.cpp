/*
 * Turns setting and option texts into values, cuts texts into pieces and prints into fresh
 * strings. The two boolean readers share one path: they trim the text, look it up among the known
 * words and fall back to a number only when no word matches. Splitting looks for a whole separator
 * string and keeps empty segments, while the token reader takes a set of separator characters and
 * skips empty runs. The functions share no state; the splitting and formatting ones report a
 * failed allocation by throwing an HRESULT.
 */
#include "Base/VxStrUtil.h"

#include "win/text.h"

#include <string>

namespace {

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; }

std::u16string Trim(const char16_t* text) {
  std::u16string s(text);
  size_t b = 0, e = s.size();
  while (b < e && IsTrimmed(s[b])) ++b;
  while (e > b && IsTrimmed(s[e - 1])) --e;
  // For a text of blanks alone both ends meet, which gives an empty string.
  return s.substr(b, e - b);
}

// 0 false, 1 true, -1 neither.
int WordValue(const std::u16string& s) {
  if (s == u"0") return 0;
  if (s == u"1") return 1;
  for (const char16_t* w : {u"false", u"off", u"no"})
    if (_wcsicmp(s.c_str(), w) == 0) return 0;
  for (const char16_t* w : {u"true", u"yes", u"on"})
    if (_wcsicmp(s.c_str(), w) == 0) return 1;
  return -1;
}

}  // namespace

bool StrIsTrue(const char16_t* text) {
  if (!text || !*text) return false;
  const std::u16string s = Trim(text);
  const int word = WordValue(s);
  if (word >= 0) return word == 1;
  // Trailing characters do not matter to the number: "2px" reads as 2 and is true, "0.5" is true,
  // "-3" is false.
  return wcstod(s.c_str(), nullptr) > 0;
}

INT StrToBoolDefault(const char16_t* text, INT defaultValue) {
  if (!text || !*text) return defaultValue;
  const std::u16string s = Trim(text);
  const int word = WordValue(s);
  if (word >= 0) return word;
  const LONG value = wcstol(s.c_str(), nullptr, 10);
  // "off" has already returned 0 above, but "00" is no known word, reads as 0 and so gives the
  // default. "0.5" does too, since only its integer part is read.
  return value != 0 ? value : defaultValue;
}

namespace {

// The next occurrence of `separator` (of `sepLength` units) in `from`, or null.
const char16_t* FindSeparator(const char16_t* from, const char16_t* separator, size_t sepLength, bool ignoreCase) {
  if (!ignoreCase) return wcsstr(from, separator);
  for (const char16_t* p = from; *p; ++p)
    if (_wcsnicmp(p, separator, sepLength) == 0) return p;
  return nullptr;
}

CComBSTR SegmentOf(const char16_t* start, size_t length) {
  if (length > 0x80000000u) throw static_cast<HRESULT>(E_INVALIDARG);
  CComBSTR segment(static_cast<int>(length), start);
  if (!segment) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return segment;
}

}  // namespace

INT StrSplit(const char16_t* text, const char16_t* separator, CSimpleArray<CComBSTR>& list, bool ignoreCase) {
  if (!text || !separator) return -1;
  const size_t sepLength = wcslen(separator);
  INT count = 1;
  const char16_t* position = text;
  // An empty separator would match everywhere without moving on: it matches nowhere.
  while (sepLength > 0) {
    const char16_t* found = FindSeparator(position, separator, sepLength, ignoreCase);
    if (!found) break;
    const size_t length = static_cast<size_t>(found - position);
    list.Add(length ? SegmentOf(position, length) : CComBSTR());
    // The search resumes behind the whole separator, so matches never overlap: "aaa" cut at "aa"
    // gives a null element and "a", count 2.
    position = found + sepLength;
    ++count;
  }
  list.Add(SegmentOf(position, wcslen(position)));
  return count;
}

void BstrFormatV(CComBSTR& out, const char16_t* format, va_list args) {
  va_list measure;
  // Measuring uses up an argument list, so it works on a copy and leaves `args` intact for the
  // printing pass.
  va_copy(measure, args);
  const int length = _vscwprintf(format, measure);
  va_end(measure);
  if (length < 0) {
    out.Empty();
    return;
  }
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
  if (!text) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  _vsnwprintf_s(text, static_cast<size_t>(length) + 1, _TRUNCATE, format, args);
  // The old string is replaced only after printing, so an argument may point into the text `out`
  // still holds.
  out.Attach(text);
}

void BstrFormat(CComBSTR& out, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    BstrFormatV(out, format, args);
  } catch (...) {
    // The list must be closed in the function that started it, also when formatting throws.
    va_end(args);
    throw;
  }
  va_end(args);
}

bool OptionValueGet(const char16_t* options, std::u16string_view name, std::u16string* value) {
  if (!options) return false;
  const std::u16string_view text(options);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(u" ,;\t", pos);
    // A quoted value runs to its closing quote, blanks and all ("face='Courier New'").
    const size_t assign = text.find(u'=', pos);
    // The `=` must lie before the item's end, or a quote in a later item would stretch this one.
    if (assign != std::u16string_view::npos && assign < end && assign + 1 < text.size() &&
        (text[assign + 1] == u'\'' || text[assign + 1] == u'"')) {
      const size_t close = text.find(text[assign + 1], assign + 2);
      // In "face='Courier New' size=3" the end moves from 13, the blank inside the quotes, to 18.
      // Without a closing quote it stays at the first separator.
      if (close != std::u16string_view::npos) end = text.find_first_of(u" ,;\t", close + 1);
    }
    const std::u16string_view item = text.substr(pos, end == std::u16string_view::npos ? std::u16string_view::npos : end - pos);
    const size_t eq = item.find(u'=');
    // Comparing lengths first keeps a name from matching a mere prefix of another; the first
    // matching item wins.
    if (eq != std::u16string_view::npos && eq == name.size() &&
        _wcsnicmp(std::u16string(item.substr(0, eq)).c_str(), std::u16string(name).c_str(), name.size()) == 0) {
      std::u16string v(item.substr(eq + 1));
      if (v.size() >= 2 && (v.front() == u'\'' || v.front() == u'"') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
      if (value) *value = std::move(v);
      return true;
    }
    if (end == std::u16string_view::npos) break;
    pos = end + 1;
  }
  return false;
}

bool StrContainsNoCase(std::u16string_view text, std::u16string_view part) {
  if (part.empty()) return true;
  // Adding on the left avoids an unsigned wrap when `part` is longer than `text`.
  for (size_t i = 0; i + part.size() <= text.size(); ++i)
    if (_wcsnicmp(text.data() + i, part.data(), part.size()) == 0) return true;
  return false;
}

std::vector<std::u16string> StrTokensAny(std::u16string_view text, std::u16string_view separators) {
  std::vector<std::u16string> tokens;
  size_t i = 0;
  while (i < text.size()) {
    const size_t begin = text.find_first_not_of(separators, i);
    if (begin == std::u16string_view::npos) break;
    size_t end = text.find_first_of(separators, begin);
    // The last token has no separator behind it and runs to the end of the text.
    if (end == std::u16string_view::npos) end = text.size();
    tokens.emplace_back(text.substr(begin, end - begin));
    i = end;
  }
  return tokens;
}
