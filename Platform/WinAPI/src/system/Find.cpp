// Listing folders: FindFirstFileW and friends.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "system/SystemUtil.h"
#include "win/errnomap.h"
#include "win/file.h"
#include "win/handletable.h"
#include "win/utf.h"

using namespace corvane::win;
using namespace corvane::win::sys;

namespace {

// A search: the matching names, read and sorted when it starts, described one by one.
class FindObject final : public KernelObject {
 public:
  // Runs when the last shared reference goes, so the early returns in FindFirstFileExW close the
  // folder too.
  ~FindObject() override {
    if (dirFd >= 0) close(dirFd);
  }
  ObjectKind Kind() const override { return ObjectKind::Other; }

  // Open for the whole search: DescribeNext looks each name up relative to it, so renaming the
  // folder midway does not break the search.
  int dirFd = -1;
  std::vector<std::string> names;
  // Index of the name to try next; it also moves past names that have vanished.
  size_t next = 0;
};

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Tries the mask as given, then the module spelling. For "X*.dll" and "Xcore.so" both extensions
// are cut and "X*" is matched against "Xcore". The extensions compare without case even when
// caseSensitive is set.
bool NameMatches(std::u16string_view mask, std::u16string_view name, bool caseSensitive) {
  if (MaskMatch(mask, name, caseSensitive)) return true;
  // Module files are .so here: "X*.dll" also finds "X....so".
  auto endsWith = [](std::u16string_view text, std::u16string_view suffix) {
    // Without this check the unsigned subtraction below would wrap for a text shorter than the
    // suffix.
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
      if (AsciiUpper16(text[text.size() - suffix.size() + i]) != AsciiUpper16(suffix[i])) return false;
    return true;
  };
  return endsWith(mask, u".dll") && endsWith(name, u".so") &&
         MaskMatch(mask.substr(0, mask.size() - 4), name.substr(0, name.size() - 3), caseSensitive);
}

// NTFS order: "." and ".." first, then by upper-cased UTF-16 code units.
bool ListedBefore(const std::u16string& a, const std::u16string& b) {
  auto rank = [](const std::u16string& s) { return s == u"." ? 0 : (s == u".." ? 1 : 2); };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = AsciiUpper16(a[i]), y = AsciiUpper16(b[i]);
    if (x != y) return x < y;
  }
  // A name that is a prefix of another comes first. Names differing only in case fall back to raw
  // code units, "File" before "file", so distinct names never tie and the order is repeatable.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Describes the next name that still exists; false at the end.
bool DescribeNext(FindObject& find, WIN32_FIND_DATAW* data) {
  while (find.next < find.names.size()) {
    // The index advances before the lookup, so a name that has gone is skipped and not tried
    // again.
    const std::string& name = find.names[find.next++];
    FileFacts facts;
    // Facts come from the link's target first. If that fails, the link itself is described, so a
    // dangling link is still listed.
    if (!StatFacts(find.dirFd, name.c_str(), 0, &facts) &&
        !StatFacts(find.dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, &facts))
      continue;  // gone since the search started
    *data = WIN32_FIND_DATAW{};
    data->dwFileAttributes = AttributesOf(find.dirFd, name.c_str(), facts.mode, name);
    data->ftCreationTime = FileTimeFromTicks(facts.created);
    data->ftLastAccessTime = FileTimeFromTicks(facts.accessed);
    data->ftLastWriteTime = FileTimeFromTicks(facts.written);
    const uint64_t size = S_ISDIR(facts.mode) ? 0 : facts.size;
    // The size is split into two 32-bit halves: 5368709120 bytes (5 GiB) gives high 1 and low
    // 1073741824.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    const std::u16string wide = ToUtf16(name);
    // Longer names are cut to leave room in cFileName for the terminating zero.
    const size_t n = std::min<size_t>(wide.size(), MAX_PATH - 1);
    wide.copy(data->cFileName, n);
    data->cFileName[n] = 0;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

HANDLE FindFirstFileExW(LPCWSTR lpFileName, FINDEX_INFO_LEVELS fInfoLevelId, LPVOID lpFindFileData,
                        FINDEX_SEARCH_OPS fSearchOp, LPVOID lpSearchFilter, DWORD dwAdditionalFlags) {
  // Limiting to folders is advisory on Windows (NTFS ignores it); here too.
  if (!lpFileName || !lpFindFileData || lpSearchFilter ||
      (fInfoLevelId != FindExInfoStandard && fInfoLevelId != FindExInfoBasic) ||
      (fSearchOp != FindExSearchNameMatch && fSearchOp != FindExSearchLimitToDirectories))
    return FailHandle(ERROR_INVALID_PARAMETER);
  const std::string native = PathToNative(lpFileName);
  const size_t slash = native.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  std::u16string mask = ToUtf16(slash == std::string::npos ? native : native.substr(slash + 1));
  if (mask.empty()) return FailHandle(ERROR_FILE_NOT_FOUND);
  // Wildcards work only in the last component.
  if (dir.find_first_of("*?") != std::string::npos) return FailHandle(ERROR_INVALID_NAME);
  if (mask == u"*.*") mask = u"*";  // every name, with or without a dot
  const bool caseSensitive = dwAdditionalFlags & FIND_FIRST_EX_CASE_SENSITIVE;

  auto find = std::make_shared<FindObject>();
  find->dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (find->dirFd < 0)
    return FailHandle(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
  // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
  // dirFd stays usable for DescribeNext.
  DIR* listing = fdopendir(dup(find->dirFd));
  if (!listing) return FailHandle(Win32ErrorFromErrno(errno));
  std::vector<std::u16string> matched;
  while (dirent* e = readdir(listing)) {
    // Matching and sorting work on UTF-16; the names are stored as UTF-8 afterwards for the file
    // calls.
    std::u16string name = ToUtf16(e->d_name);
    if (NameMatches(mask, name, caseSensitive)) matched.push_back(std::move(name));
  }
  closedir(listing);
  std::sort(matched.begin(), matched.end(), ListedBefore);
  for (const auto& name : matched) find->names.push_back(ToUtf8(name));

  // The first match is described before a handle exists, so a search with nothing to report fails
  // here and leaves no handle to close.
  if (!DescribeNext(*find, static_cast<WIN32_FIND_DATAW*>(lpFindFileData))) return FailHandle(ERROR_FILE_NOT_FOUND);
  SetLastError(ERROR_SUCCESS);
  return HandleInsert(std::move(find));
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  return FindFirstFileExW(lpFileName, FindExInfoStandard, lpFindFileData, FindExSearchNameMatch, nullptr, 0);
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto find = HandleGet<FindObject>(hFindFile);
  if (!find || !lpFindFileData) {
    // A search that was found means the data pointer was the null one.
    SetLastError(find ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (DescribeNext(*find, lpFindFileData)) return TRUE;
  // The index stays at the end, so further calls fail the same way.
  SetLastError(ERROR_NO_MORE_FILES);
  return FALSE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The handle must first resolve to a search, so one that fails that lookup is not removed from
  // the table.
  if (!HandleGet<FindObject>(hFindFile) || !HandleRemove(hFindFile)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
