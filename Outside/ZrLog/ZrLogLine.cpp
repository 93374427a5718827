/*
 * Builds the text of log lines in two stages. The LineFormat constructor splits a format into
 * elements once, and Append walks them for each line, so logging does no format parsing. Append
 * changes no member and the converted time is cached per thread, so several threads can use one
 * LineFormat at once. ResetLocalTimeCache outdates all those caches through a shared generation
 * number.
 */
#include "ZrLogLine.h"

#include <atomic>
#include <charconv>
#include <cstring>

#include "win/utf.h"

namespace corvane::zrlog {
namespace {

// Indexed by level, 0 to 5; the range checks in LevelName and LineFormat::Append must change
// together with this table.
const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};

// Starts at 1 while a new TimeCache holds 0, so a thread's first call always converts.
std::atomic<uint32_t> g_zoneGeneration{1};

// The date and time of one second, converted once per thread and second (localtime_r is slow).
struct TimeCache {
  time_t second = -1;
  uint32_t generation = 0;
  // The date and time take 19 characters and a terminator; strftime would return 0 if they did not
  // fit.
  char text[24] = {};
  size_t length = 0;
};
thread_local TimeCache t_timeCache;

void AppendDecimal(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, r.ptr);
}

}  // namespace

void ResetLocalTimeCache() {
  // localtime_r need not read TZ again by itself, so tzset does it before the caches are outdated.
  tzset();
  g_zoneGeneration.fetch_add(1, std::memory_order_relaxed);
}

void AppendLocalTime(std::string& out, const timespec& t) {
  TimeCache& c = t_timeCache;
  // Read once, before the conversion: if a reset comes in between, the text is stamped with the
  // older number and converted again next time.
  const uint32_t generation = g_zoneGeneration.load(std::memory_order_relaxed);
  if (c.second != t.tv_sec || c.generation != generation) {
    struct tm tm {};
    localtime_r(&t.tv_sec, &tm);
    c.length = strftime(c.text, sizeof(c.text), "%Y-%m-%d %H:%M:%S", &tm);
    c.second = t.tv_sec;
    c.generation = generation;
  }
  out.append(c.text, c.length);
  // Milliseconds change within the cached second, so they are added on each call. They are cut,
  // not rounded: 987654321 ns gives ".987".
  const unsigned ms = static_cast<unsigned>(t.tv_nsec / 1000000);
  const char frac[4] = {'.', static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                        static_cast<char>('0' + ms % 10)};
  out.append(frac, 4);
}

void AppendUtf8(std::string& out, std::u16string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII go in one append.
    size_t j = i;
    while (j < text.size() && text[j] < 0x80) ++j;
    if (j > i) {
      const size_t start = out.size();
      out.resize(start + (j - i));
      for (size_t k = i; k < j; ++k) out[start + k - i] = static_cast<char>(text[k]);
      i = j;
      continue;
    }
    char32_t cp = text[i++];
    if (cp >= 0xD800 && cp <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A half without
      // its partner goes to EncodeUtf8 alone.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i++] - 0xDC00);
    }
    char buf[4];
    out.append(buf, win::EncodeUtf8(cp, buf));
  }
}

std::string LevelName(int32_t level) {
  if (level >= 0 && level <= 5) return kLevelNames[level];
  return "LEVEL" + std::to_string(level);
}

LineFormat::LineFormat(std::u16string_view format) {
  struct Token {
    char16_t a, b;
    Part part;
  };
  static const Token kTokens[] = {
      {u't', u'm', Part::Time},   {u'm', u'n', Part::Module}, {u't', u'i', Part::ThreadId},
      {u't', u'n', Part::ThreadName}, {u'l', u'v', Part::Level},  {u'f', u's', Part::File},
      {u'f', u'l', Part::Line},   {u'f', u'n', Part::Function}, {u'm', u's', Part::Message},
  };
  std::u16string text;
  // Stores the literal text gathered so far as one element; it must run before a token is added,
  // or the order of the line would change.
  auto flush = [&] {
    if (text.empty()) return;
    Element p{Part::Text, {}};
    AppendUtf8(p.text, text);
    elements_.push_back(std::move(p));
    text.clear();
  };
  for (size_t i = 0; i < format.size(); ++i) {
    // Tested before the tokens, so "%%tm" prints "%tm" and not the time.
    if (format[i] == u'%' && i + 1 < format.size() && format[i + 1] == u'%') {
      text += u'%';
      ++i;
      continue;
    }
    bool matched = false;
    if (format[i] == u'%' && i + 2 < format.size()) {
      for (const Token& t : kTokens) {
        if (format[i + 1] == t.a && format[i + 2] == t.b) {
          flush();
          elements_.push_back({t.part, {}});
          // Lets P7_Trace_Add take the channel's lock only for formats that print the thread name.
          if (t.part == Part::ThreadName) usesThreadName_ = true;
          i += 2;
          matched = true;
          break;
        }
      }
    }
    // An unknown or cut-off token stays in the line as written.
    if (!matched) text += format[i];
  }
  // Keeps the text after the last token.
  flush();
}

// The views in f must stay valid during the call; P7_Trace_Add therefore holds the channel's
// shared lock when the thread name is printed.
void LineFormat::Append(std::string& out, const LineFields& f) const {
  for (const Element& p : elements_) {
    switch (p.part) {
      case Part::Text: out += p.text; break;
      case Part::Time: AppendLocalTime(out, f.time); break;
      case Part::Module: out += f.module; break;
      case Part::ThreadId: AppendDecimal(out, f.threadId); break;
      case Part::ThreadName: out += f.threadName; break;
      case Part::Level:
        // Known levels come straight from the table, without the temporary string of LevelName.
        if (f.level >= 0 && f.level <= 5) {
          out += kLevelNames[f.level];
        } else {
          out += LevelName(f.level);
        }
        break;
      case Part::File: if (f.file) out += f.file; break;
      case Part::Line: AppendDecimal(out, f.line); break;
      case Part::Function: if (f.function) out += f.function; break;
      case Part::Message: AppendUtf8(out, f.message); break;
    }
  }
  out += '\n';
}

}  // namespace corvane::zrlog
