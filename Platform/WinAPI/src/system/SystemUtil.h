// Helpers shared by the clock, file, module and system sources.
#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "win/base.h"

namespace corvane::win::sys {

// ---- times: 100-ns ticks since 1601-01-01 UTC ----
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;  // 1970-01-01

// Times before 1601 clamp to 0.
inline uint64_t TicksFromUnix(int64_t sec, int64_t nsec) {
  const int64_t t = kUnixEpochTicks + sec * kTicksPerSecond + nsec / 100;
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}
inline uint64_t TicksFromTimespec(const timespec& ts) { return TicksFromUnix(ts.tv_sec, ts.tv_nsec); }
inline timespec TimespecFromTicks(uint64_t ticks) {
  const int64_t rel = static_cast<int64_t>(ticks) - kUnixEpochTicks;
  int64_t sec = rel / kTicksPerSecond;
  int64_t rem = rel % kTicksPerSecond;
  if (rem < 0) {
    rem += kTicksPerSecond;
    --sec;
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(sec);
  ts.tv_nsec = static_cast<decltype(ts.tv_nsec)>(rem * 100);
  return ts;
}
inline FILETIME FileTimeFromTicks(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}
inline uint64_t TicksFromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// ---- text ----
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline char16_t AsciiUpper16(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
bool AsciiCaseEqual(std::string_view a, std::string_view b);
bool AsciiEndsWith(std::string_view text, std::string_view suffix);  // ASCII case ignored

// Copies text with its terminator when it fits and returns its length; otherwise leaves the
// buffer alone and returns the size needed, terminator included (GetCurrentDirectoryW's rule).
DWORD CopyOutOrSize(std::u16string_view text, char16_t* buffer, DWORD size);

// ---- paths (native, '/') ----
std::string_view BaseName(std::string_view path);  // "" for "a/"
std::string DirName(std::string_view path);        // "." for a bare name, "/" for "/x"
std::string JoinPath(std::string_view dir, std::string_view name);
std::string CurrentDirectory();
// Absolute, with "." and ".." and repeated separators removed; a trailing separator is kept.
std::string FullPath(std::string_view path);

// Sets the last error for a path call that failed with errno `err` and returns FALSE: a missing
// file gives ERROR_FILE_NOT_FOUND, a missing folder on the way ERROR_PATH_NOT_FOUND.
BOOL FailPath(int err, const std::string& path);
DWORD PathErrorFromErrno(int err, const std::string& path);

// What the file calls need of a file's status; times in 100-ns ticks since 1601.
struct FileFacts {
  unsigned mode = 0;
  uint64_t size = 0;
  uint64_t created = 0;  // the birth time where the file system keeps one, else the last write
  uint64_t accessed = 0;
  uint64_t written = 0;
};
// statx() of `path` relative to `dirFd` (AT_EMPTY_PATH with "" for the descriptor itself).
bool StatFacts(int dirFd, const char* path, int flags, FileFacts* facts);

// A file's attributes as Windows shows them (see GetFileAttributesW).
DWORD AttributesOf(int dirFd, const char* name, unsigned mode, std::string_view baseName);
// True when the file has none of its write permission bits: Windows' read-only attribute, which
// also holds for a process that could write anyway (root).
inline bool ModeIsReadOnly(unsigned mode) { return (mode & 0222) == 0; }

// ---- names of module files ----
// Wildcards '*' and '?' over UTF-16 names.
bool MaskMatch(std::u16string_view mask, std::u16string_view name, bool caseSensitive);
// A module name as the file here is named: ".dll" becomes ".so", no extension gets ".so", and a
// trailing '.' (which on Windows stops the extension being added) is dropped.
std::string ModuleFileName(std::string_view name);
// The file `name` in `dir`: the exact name first, then a scan ignoring ASCII case; "" if none.
std::string FindInFolder(const std::string& dir, std::string_view name);
// The executable's path and folder (from /proc/self/exe).
const std::string& ExecutablePath();
std::string ExecutableFolder();
// Where a module name leads: a name with a folder is looked up there (relative to the current
// folder); a bare name in the caller's folder, then <exe>/libs, then the executable's folder.
// `callerFolder` may be empty. "" when there is no such file.
std::string LocateModuleFile(std::string_view nativeName, const std::string& callerFolder);
// The folder of the module holding `address` (via dladdr); "" if unknown.
std::string FolderOfAddress(const void* address);

}  // namespace corvane::win::sys
