// The program's console: its own messages and reports go to the standard output the program was
// started with, even while the scan sends the process's standard output to the null device.
#pragma once
#include <string_view>

namespace corvane::scan {

// Writes all of `text` to `fd`, going on after interrupted writes; false when a write fails.
bool WriteAll(int fd, std::string_view text);

// Writes UTF-8 text as it is; Line adds the line end.
void ConsoleWrite(std::string_view text);
void ConsoleLine(std::string_view text);

// While alive, the process's standard output goes to the null device, so that what the opened
// modules print does not mix with the report.
class StdoutSilenced {
 public:
  StdoutSilenced();
  ~StdoutSilenced();
  StdoutSilenced(const StdoutSilenced&) = delete;
  StdoutSilenced& operator=(const StdoutSilenced&) = delete;

 private:
  int m_saved = -1;
};

}  // namespace corvane::scan
