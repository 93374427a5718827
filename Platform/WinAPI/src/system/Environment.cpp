// The environment, the command line and the computer's and user's names.
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include "system/SystemUtil.h"
#include "win/sysinfo.h"
#include "win/userlocale.h"
#include "win/utf.h"

// Answers the Windows calls for environment variables, the command line and the computer and user
// names from the C library, the user database and /proc. Names and values are converted to UTF-8
// on the way in and to UTF-16 on the way out. GetEnvironmentVariableW and
// ExpandEnvironmentStringsW read variables through Lookup, while SetEnvironmentVariableW writes
// them; both paths hold EnvironmentLock around SetName, so that the spelling it finds is still the
// one in use when the value is read or changed.
extern char** environ;

using namespace corvane::win;
using namespace corvane::win::sys;

namespace {

// Serialises this layer's reads and writes of the environment (the C library's are not safe
// against each other).
std::mutex& EnvironmentLock() {
  // Allocated once and never destroyed, so code that runs while the process exits can still lock
  // it.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// The name under which a variable is set: the exact name, else one that differs only in ASCII
// case, as Windows' names are. Call with the lock held.
std::optional<std::string> SetName(const std::string& name) {
  if (std::getenv(name.c_str())) return name;
  // The first match in the order of environ wins when several names differ only in case.
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq && AsciiCaseEqual(std::string_view(*e, static_cast<size_t>(eq - *e)), name))
      return std::string(*e, static_cast<size_t>(eq - *e));
  }
  return std::nullopt;
}

std::optional<std::u16string> Lookup(std::u16string_view name) {
  // ExpandEnvironmentStringsW relies on this refusal: the empty name in "%%" finds nothing, so the
  // text stays as written.
  if (name.empty() || name.find(u'=') != std::u16string_view::npos) return std::nullopt;
  std::lock_guard guard(EnvironmentLock());
  const auto set = SetName(ToUtf8(name));
  if (!set) return std::nullopt;
  // The conversion runs with the lock still held, because getenv returns a pointer into storage
  // that a later setenv may replace.
  return ToUtf16(std::getenv(set->c_str()));
}

}  // namespace

extern "C" {

BOOL GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
  if (!nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  utsname u{};
  uname(&u);
  // Only the part before the first dot is kept: "build7.lan" gives "build7", then BUILD7. Without
  // a dot, find returns npos and the whole name is taken.
  std::u16string name = ToUtf16(std::string_view(u.nodename).substr(0, std::string_view(u.nodename).find('.')));
  if (name.size() > MAX_COMPUTERNAME_LENGTH) name.resize(MAX_COMPUTERNAME_LENGTH);
  for (char16_t& c : name) c = AsciiUpper16(c);
  // A null buffer is a size query. BUILD7 needs 7 units with its terminator, so a size of 6 fails
  // and reports 7.
  if (!lpBuffer || *nSize < name.size() + 1) {
    *nSize = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  *nSize = CopyOutOrSize(name, lpBuffer, *nSize);
  return TRUE;
}

BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
  if (!pcbBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string user;
  std::vector<char> scratch(4096);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, hence the check of found. pw_name points
  // into scratch, so it is copied into user.
  if (getpwuid_r(geteuid(), &entry, scratch.data(), scratch.size(), &found) == 0 && found) user = found->pw_name;
  for (const char* var : {"USER", "LOGNAME"}) {
    // USER goes before LOGNAME, and neither is used once a name has been found.
    if (const char* v = std::getenv(var); user.empty() && v) user = v;
  }
  // The numeric id is the last resort, so the name is never empty.
  if (user.empty()) user = std::to_string(geteuid());
  const std::u16string name = ToUtf16(user);
  const DWORD need = static_cast<DWORD>(name.size() + 1);
  if (!lpBuffer || *pcbBuffer < need) {
    *pcbBuffer = need;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  CopyOutOrSize(name, lpBuffer, *pcbBuffer);
  *pcbBuffer = need;  // Windows counts the terminator here
  return TRUE;
}

LPWSTR GetCommandLineW() {
  // Built on the first call and never freed, so every caller gets the same pointer and it stays
  // valid.
  static std::u16string* line = [] {
    auto* text = new std::u16string;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < raw.size();) {
      const size_t end = raw.find('\0', at);
      const std::string_view arg(raw.data() + at, (end == std::string::npos ? raw.size() : end) - at);
      // CommandLineArgument turns even an empty argument into a pair of quotes, so text is empty
      // only before the first argument.
      if (!text->empty()) *text += u' ';
      *text += CommandLineArgument(ToUtf16(arg));
      at = end == std::string::npos ? raw.size() : end + 1;
    }
    return text;
  }();
  return line->data();
}

DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  const auto value = lpName ? Lookup(lpName) : std::nullopt;
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  if (value->empty()) {  // set but empty: 0 with no error
    if (lpBuffer && nSize) lpBuffer[0] = 0;
    SetLastError(ERROR_SUCCESS);
    return 0;
  }
  return CopyOutOrSize(*value, lpBuffer, nSize);
}

BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  const std::u16string_view name = lpName ? std::u16string_view(lpName) : std::u16string_view();
  if (name.empty() || name.find(u'=') != std::u16string_view::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard guard(EnvironmentLock());
  // With "Path" set, a write to "PATH" changes "Path" instead of adding a second variable.
  const std::string setName = SetName(ToUtf8(name)).value_or(ToUtf8(name));
  const int rc = lpValue ? setenv(setName.c_str(), ToUtf8(lpValue).c_str(), 1) : unsetenv(setName.c_str());
  if (rc != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

DWORD ExpandEnvironmentStringsW(LPCWSTR lpSrc, LPWSTR lpDst, DWORD nSize) {
  if (!lpSrc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view src(lpSrc);
  std::u16string out;
  for (size_t i = 0; i < src.size();) {
    // With only B set, "%A%B%" first fails on A and copies "%A"; the second '%' then opens B,
    // giving "%A" and B's value.
    const size_t close = src[i] == u'%' ? src.find(u'%', i + 1) : std::u16string_view::npos;
    const auto value = close != std::u16string_view::npos ? Lookup(src.substr(i + 1, close - i - 1)) : std::nullopt;
    if (value) {
      out += *value;
      i = close + 1;
    } else {
      out += src[i++];  // an unknown name stays as written; its closing '%' may open the next one
    }
  }
  const DWORD need = static_cast<DWORD>(out.size() + 1);
  // A buffer that is too small is left untouched; the caller sees this from a result larger than
  // nSize.
  if (lpDst && nSize >= need) {
    out.copy(lpDst, out.size());
    lpDst[out.size()] = 0;
  }
  return need;
}

}  // extern "C"

namespace corvane::win {

std::locale UserLocale() {
  try {
    // The constructor throws when the environment names a locale that is not installed.
    return std::locale("");
  } catch (const std::exception&) {
    return std::locale::classic();
  }
}

std::u16string CommandLineArgument(std::u16string_view arg) {
  // An empty argument must take the quoted path, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) return std::u16string(arg);
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (char16_t c : arg) {
    // A run of backslashes is held back until the next character shows whether it must be doubled.
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows: then each is doubled and the quote escaped.
    quoted.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled: one at the end of a folder
  // name with a space is written as two.
  quoted.append(backslashes * 2, u'\\');
  return quoted + u'"';
}

}  // namespace corvane::win
