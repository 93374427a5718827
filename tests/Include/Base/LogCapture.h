// Captures the trace lines of the core linked into this test program: while a LogCapture lives,
// the module's log client is open and every line lands in Lines() as formatted text.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "Base/VxLog.h"
#include "win/text.h"

namespace corvane::test {

struct CapturedLine {
  int level;
  std::string source;
  std::string function;
  std::u16string text;
};

class LogCapture {
 public:
  LogCapture() {
    VxLog_P7_ST& log = VxLog_P7::Instance();
    log.m_nMonitorHold.fetch_add(1);  // the monitor must not close (or open) over the capture
    AcquireSRWLockExclusive(&log.m_lock);
    saved_ = {log.m_pOpen, log.m_pfnTraceAdd};
    log.m_pOpen = &open_;
    log.m_pfnTraceAdd = &LogCapture::Add;
    Current() = this;
    ReleaseSRWLockExclusive(&log.m_lock);
  }
  ~LogCapture() {
    VxLog_P7_ST& log = VxLog_P7::Instance();
    AcquireSRWLockExclusive(&log.m_lock);
    log.m_pOpen = saved_.open;
    log.m_pfnTraceAdd = saved_.add;
    Current() = nullptr;
    ReleaseSRWLockExclusive(&log.m_lock);
    log.m_nMonitorHold.fetch_sub(1);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLine> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The texts of the lines whose text contains `part`.
  std::vector<std::u16string> Matching(std::u16string_view part) {
    std::vector<std::u16string> out;
    for (const auto& l : Lines())
      if (l.text.find(part) != std::u16string::npos) out.push_back(l.text);
    return out;
  }

 private:
  static LogCapture*& Current() {
    static LogCapture* current = nullptr;
    return current;
  }
  static BOOL Add(void*, WORD, int level, void*, WORD, const char* file, const char* function, const char16_t* format,
                  ...) {
    va_list ap;
    va_start(ap, format);
    std::u16string text = corvane::win::VFormatW(format, ap);
    va_end(ap);
    LogCapture* self = Current();
    if (!self) return FALSE;
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back({level, file ? file : "", function ? function : "", std::move(text)});
    return TRUE;
  }

  struct Saved {
    VX_LOG_OPEN* open;
    PFN_P7_Trace_Add add;
  } saved_{};
  VX_LOG_OPEN open_{};
  std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};

}  // namespace corvane::test
