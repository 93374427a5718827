// See CGDateTime.h.
#include "CGDateTime.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "win/text.h"

namespace {

constexpr char16_t kWrongFormat[] = u"!!! Wrong Format !!!";

// The picture made into one for the date formatter: the time tokens become their values in
// single quotes (one quoted run for values that follow each other), the separators their
// character or a space.
class PictureRewrite {
 public:
  explicit PictureRewrite(const SYSTEMTIME& time) : m_time(time) {}

  std::u16string Run(std::u16string_view picture) {
    bool literal = false;
    for (size_t i = 0; i < picture.size();) {
      const char16_t c = picture[i];
      if (c == u'\'') {
        literal = !literal;
        Plain(std::u16string(1, c));
        ++i;
      } else if (literal) {
        Plain(std::u16string(1, c));
        ++i;
      } else if (c == u'\\' && i + 1 < picture.size() && picture[i + 1] == u'\'') {
        Plain(u"\\'");
        i += 2;
      } else {
        i += Token(picture.substr(i));
      }
    }
    return m_out;
  }

 private:
  // One token at the start of `rest`; the characters it took.
  size_t Token(std::u16string_view rest) {
    const bool evenSecond = m_time.wSecond % 2 == 0, firstHalf = m_time.wMilliseconds <= 500;
    const std::pair<std::u16string_view, std::u16string> separators[] = {
        {u"[..]", firstHalf ? u"." : u" "}, {u"[::]", firstHalf ? u":" : u" "},
        {u"[.]", evenSecond ? u"." : u" "}, {u"[:]", evenSecond ? u":" : u" "}};
    for (const auto& [token, value] : separators)
      if (rest.substr(0, token.size()) == token) {
        Plain(value);
        return token.size();
      }
    const char16_t c = rest[0];
    size_t run = 1;
    while (run < rest.size() && rest[run] == c) ++run;
    const int hour12 = m_time.wHour % 12 == 0 ? 12 : m_time.wHour % 12;
    const bool morning = m_time.wHour < 12;
    switch (c) {
      case u'f':
        run = std::min<size_t>(run, 3);
        Quoted(Digits(run == 1 ? m_time.wMilliseconds / 100 : run == 2 ? m_time.wMilliseconds / 10 : m_time.wMilliseconds,
                      static_cast<int>(run)));
        return run;
      case u'H':
      case u'h':
      case u'm':
      case u's':
        run = std::min<size_t>(run, 2);
        Quoted(Digits(c == u'H' ? m_time.wHour : c == u'h' ? hour12 : c == u'm' ? m_time.wMinute : m_time.wSecond,
                      static_cast<int>(run)));
        return run;
      case u't':
        run = std::min<size_t>(run, 2);
        Quoted(run == 1 ? (morning ? u"A" : u"P") : (morning ? u"AM" : u"PM"));
        return run;
      default:
        Plain(std::u16string(1, c));
        return 1;
    }
  }

  static std::u16string Digits(int value, int digits) {
    std::u16string text = corvane::win::Format(u"%d", value);
    if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), u'0');
    return text;
  }
  void Plain(const std::u16string& text) { m_out += text; }
  void Quoted(const std::u16string& value) {
    if (m_quotedEnd == m_out.size() && m_quotedEnd > 0) m_out.pop_back();  // joins the run before
    else m_out += u'\'';
    m_out += value;
    m_out += u'\'';
    m_quotedEnd = m_out.size();
  }

  const SYSTEMTIME& m_time;
  std::u16string m_out;
  size_t m_quotedEnd = 0;  // where the last quoted value closed
};

}  // namespace

LPCWSTR FormatDateTime(LCID /*locale*/, DWORD /*flags*/, const SYSTEMTIME& time, LPCWSTR picture, LPWSTR out,
                       INT outSize) {
  if (!out || outSize <= 0) return kWrongFormat;
  SYSTEMTIME date = time;
  if (date.wYear == 0) date.wYear = 2000;
  if (date.wMonth == 0) date.wMonth = 1;
  if (date.wDay == 0) date.wDay = 1;
  if (picture) {
    const std::u16string rewritten = PictureRewrite(time).Run(picture);
    if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &date, rewritten.c_str(), out, outSize) == 0) return kWrongFormat;
    return out;
  }
  WCHAR dateText[128], timeText[128];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, 0, &date, nullptr, dateText, 128) == 0 ||
      GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &time, nullptr, timeText, 128) == 0)
    return kWrongFormat;
  const std::u16string text = std::u16string(dateText) + u" " + timeText;
  const size_t length = std::min(text.size(), static_cast<size_t>(outSize - 1));
  text.copy(out, length);
  out[length] = 0;
  return out;
}

void ElapsedToSystemTime(LONGLONG time, SYSTEMTIME* fields) {
  if (!fields) return;
  // A running time below zero (a timer past its end) shows as zero.
  const LONGLONG t = std::max<LONGLONG>(time, 0);
  *fields = SYSTEMTIME{};
  fields->wHour = static_cast<WORD>(t / 36000000000LL);
  fields->wMinute = static_cast<WORD>(t / 600000000LL % 60);
  fields->wSecond = static_cast<WORD>(t / 10000000LL % 60);
  fields->wMilliseconds = static_cast<WORD>(t / 10000LL % 1000);
}
