// The engine's log: one bounded queue that every thread feeds, written to files only by the main
// thread. Log-file lines go to the engine's main file or to one file per addressed object; event
// lines to one file per event type and day.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <locale>
#include <memory>
#include <mutex>
#include <string>

#include "LogQueue.h"

namespace corvane::engine {

class TEngineLateLog;

struct TLoggerTextItem {
  std::u16string sFilename;  // the full path of the file the line belongs to
  std::u16string sTextline;  // the line without its line end
};

class TEngineLogger {
 public:
  // Appends bytes to a file (created when missing); false when it cannot be opened or written.
  using FileAppend = std::function<bool(const std::u16string& path, const std::string& bytes)>;
  struct Options {
    size_t capacity = 10000;
    std::chrono::milliseconds pushWait{1000};
    std::chrono::milliseconds popWait{10};
    std::locale locale = std::locale::classic();  // the event lines' date and time forms
    FileAppend append;                            // empty: the file system
    std::function<void(const std::string& text)> console;  // empty: standard output
  };

  explicit TEngineLogger(Options options);
  TEngineLogger(const TEngineLogger&) = delete;
  TEngineLogger& operator=(const TEngineLogger&) = delete;

  // Sets the file stem and the event folder (both ending as the caller made them); from now on
  // messages are queued.
  void Start(std::u16string fileStem, std::u16string eventFolder);
  bool Started() const { return m_started.load(std::memory_order_acquire); }

  // Queues a log-file line: the main file when `object` is empty, else the object's file.
  void LogMessage(std::u16string_view message, std::u16string_view object = {});
  // Queues an event line for the event type `type` (a folder name such as "SCTE").
  void LogEvent(std::u16string_view type, std::u16string_view source, std::u16string_view message);
  // Writes what is queued now: each line to the console (not on the final flush) and each file
  // opened once with all its lines.
  void ProcessLogger(bool bFlushAll);
  // Releases waiting producers; later lines are dropped.
  void Shutdown();
  // The log for lines that come once this logger is gone (null before Start).
  std::unique_ptr<TEngineLateLog> LateLog() const;

  void ChannelIDSet(int32_t id) { m_channel.store(id, std::memory_order_relaxed); }
  int32_t ChannelID() const { return m_channel.load(std::memory_order_relaxed); }
  std::u16string LoggerFilename() const;
  std::u16string LoggerEventFolder() const;
  void LoggerEventFolderSet(std::u16string folder);

  // The file of an object's lines: stem + "__ch" + channel + "__" + tag + "_.log".
  std::u16string ObjectLogFile(std::u16string_view object) const;
  // The line texts, for `when` in local time.
  static std::u16string LogTimeStamp(std::chrono::system_clock::time_point when);
  std::u16string EventTimeStamp(std::chrono::system_clock::time_point when) const;
  // The event message on one line: "\r\n" as text, line feeds and carriage returns become spaces.
  static std::u16string EventMessageOneLine(std::u16string_view message);
  // Text for a log line: cut after kLogTextMax characters with its full length noted, and every
  // control character (C0, DEL, C1) but the tab escaped (CR as "\r", LF as "\n", the others as "\xHH"), so that
  // a client's text can neither swell the log nor write a line of its own into it.
  static constexpr size_t kLogTextMax = 4096;
  static std::u16string LogLineText(std::u16string_view text);
  // A log-file line of `message` logged now: time stamp, ": ", the message as LogLineText makes it.
  static std::u16string LogLine(std::u16string_view message);

 private:
  void Push(TLoggerTextItem item);

  Options m_options;
  TLogQueue<TLoggerTextItem> m_queue;
  std::atomic<bool> m_started{false};
  std::atomic<int32_t> m_channel{0};
  mutable std::mutex m_textLock;  // the two texts below are replaced whole
  std::u16string m_stem;
  std::u16string m_eventFolder;
};

// The engine's log after its queue is gone (the engine freed while its server still closes
// connections): each line, in the form of the queued ones, goes at once to the console and the
// main file. One caller at a time.
class TEngineLateLog {
 public:
  TEngineLateLog(std::function<void(const std::string& text)> console, TEngineLogger::FileAppend append,
                 std::u16string mainFile);
  void LogMessage(std::u16string_view message);

 private:
  std::function<void(const std::string& text)> m_console;
  TEngineLogger::FileAppend m_append;
  std::u16string m_mainFile;
};

// Appends to a file with the file system.
bool AppendToFile(const std::u16string& path, const std::string& bytes);
// Creates a folder with its missing parents; false when it does not exist afterwards.
bool ForceFolder(const std::u16string& folder);

}  // namespace corvane::engine
