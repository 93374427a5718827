#include "EngineLogger.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "EngineText.h"
#include "win/text.h"
#include "win/utf.h"

namespace corvane::engine {
namespace {

namespace fs = std::filesystem;

std::tm LocalTm(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

int Millis(std::chrono::system_clock::time_point when) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return static_cast<int>(((ms % 1000) + 1000) % 1000);
}

std::u16string EventDate(std::chrono::system_clock::time_point when) {
  const std::tm tm = LocalTm(when);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return win::ToUtf16(text);
}

void StdoutWrite(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool ForceFolder(const std::u16string& folder) {
  std::error_code ec;
  const fs::path path(win::ToUtf8(folder));
  if (fs::is_directory(path, ec)) return true;
  fs::create_directories(path, ec);
  return fs::is_directory(path, ec);
}

bool AppendToFile(const std::u16string& path, const std::string& bytes) {
  std::ofstream out(win::ToUtf8(path), std::ios::binary | std::ios::app);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return static_cast<bool>(out);
}

TEngineLogger::TEngineLogger(Options options)
    : m_options(std::move(options)), m_queue(m_options.capacity, m_options.pushWait, m_options.popWait) {
  if (!m_options.append) m_options.append = AppendToFile;
  if (!m_options.console) m_options.console = StdoutWrite;
}

void TEngineLogger::Start(std::u16string fileStem, std::u16string eventFolder) {
  {
    std::lock_guard lock(m_textLock);
    m_stem = std::move(fileStem);
    m_eventFolder = std::move(eventFolder);
  }
  m_started.store(true, std::memory_order_release);
}

std::u16string TEngineLogger::LoggerFilename() const {
  std::lock_guard lock(m_textLock);
  return m_stem;
}

std::u16string TEngineLogger::LoggerEventFolder() const {
  std::lock_guard lock(m_textLock);
  return m_eventFolder;
}

void TEngineLogger::LoggerEventFolderSet(std::u16string folder) {
  std::lock_guard lock(m_textLock);
  m_eventFolder.swap(folder);
}

std::u16string TEngineLogger::ObjectLogFile(std::u16string_view object) const {
  std::u16string file = LoggerFilename();
  if (!object.empty()) {
    file += u"__ch" + win::ToUtf16(std::to_string(ChannelID())) + u"__";
    file += object;
    file += u"_";
  }
  return file + u".log";
}

std::u16string TEngineLogger::LogTimeStamp(std::chrono::system_clock::time_point when) {
  const std::tm tm = LocalTm(when);
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1,
                tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec, Millis(when));
  return win::ToUtf16(text);
}

std::u16string TEngineLogger::EventTimeStamp(std::chrono::system_clock::time_point when) const {
  const std::tm tm = LocalTm(when);
  const auto& put = std::use_facet<std::time_put<char>>(m_options.locale);
  std::ostringstream out;
  out.imbue(m_options.locale);
  put.put(std::ostreambuf_iterator<char>(out), out, ' ', &tm, 'x');
  out << ' ';
  put.put(std::ostreambuf_iterator<char>(out), out, ' ', &tm, 'X');
  return win::ToUtf16(out.str());
}

std::u16string TEngineLogger::EventMessageOneLine(std::u16string_view message) {
  std::u16string out;
  for (size_t i = 0; i < message.size(); ++i) {
    const bool escapedBreak = i + 4 <= message.size() &&
                              win::AsciiCaseCompare(message.substr(i, 4), u"\\r\\n") == 0;
    if (escapedBreak) {
      out += u' ';
      i += 3;
    } else if (message[i] == u'\n' || message[i] == u'\r') {
      out += u' ';
    } else {
      out += message[i];
    }
  }
  return out;
}

std::u16string TEngineLogger::LogLineText(std::u16string_view text) {
  const std::u16string cut = CutText(text, kLogTextMax);
  std::u16string out;
  out.reserve(cut.size());
  for (const char16_t c : cut) {
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);  // C0, DEL and C1
    if (!control || c == u'\t') {
      out += c;
    } else if (c == u'\r') {
      out += u"\\r";
    } else if (c == u'\n') {
      out += u"\\n";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
      out += win::ToUtf16(hex);
    }
  }
  return out;
}

void TEngineLogger::Push(TLoggerTextItem item) { m_queue.Push(std::move(item)); }

std::u16string TEngineLogger::LogLine(std::u16string_view message) {
  return LogTimeStamp(std::chrono::system_clock::now()) + u": " + LogLineText(message);
}

void TEngineLogger::LogMessage(std::u16string_view message, std::u16string_view object) {
  if (!Started()) return;
  Push({ObjectLogFile(object), LogLine(message)});
}

void TEngineLogger::LogEvent(std::u16string_view type, std::u16string_view source, std::u16string_view message) {
  const auto now = std::chrono::system_clock::now();
  std::u16string file = LoggerEventFolder();
  file += type;
  file += u"/" + EventDate(now) + u".txt";
  std::u16string line = EventTimeStamp(now) + u" - ";
  line += LogLineText(source);
  line += u" - " + LogLineText(EventMessageOneLine(message));
  Push({std::move(file), std::move(line)});
}

void TEngineLogger::ProcessLogger(bool bFlushAll) {
  const size_t n = m_queue.Count();
  if (n == 0) return;
  std::map<std::u16string, std::string> buffers;
  std::string console;
  for (size_t i = 0; i < n; ++i) {
    TLoggerTextItem item;
    if (!m_queue.Pop(&item)) break;
    const std::string line = win::ToUtf8(item.sTextline);
    if (!bFlushAll) console += line + "\n";
    auto [it, first] = buffers.try_emplace(item.sFilename);
    if (first) ForceFolder(win::ToUtf16(fs::path(win::ToUtf8(item.sFilename)).parent_path().string()));
    it->second += line + "\r\n";
  }
  if (!console.empty()) m_options.console(console);
  // A file that cannot be written loses this flush's lines; the others are still written.
  for (const auto& [file, bytes] : buffers) m_options.append(file, bytes);
}

void TEngineLogger::Shutdown() { m_queue.Shutdown(); }

std::unique_ptr<TEngineLateLog> TEngineLogger::LateLog() const {
  if (!Started()) return nullptr;
  return std::make_unique<TEngineLateLog>(m_options.console, m_options.append, ObjectLogFile({}));
}

// ---- TEngineLateLog ----

TEngineLateLog::TEngineLateLog(std::function<void(const std::string& text)> console, TEngineLogger::FileAppend append,
                               std::u16string mainFile)
    : m_console(std::move(console)), m_append(std::move(append)), m_mainFile(std::move(mainFile)) {}

void TEngineLateLog::LogMessage(std::u16string_view message) {
  const std::string line = win::ToUtf8(TEngineLogger::LogLine(message));
  m_console(line + "\n");
  m_append(m_mainFile, line + "\r\n");
}

}  // namespace corvane::engine
