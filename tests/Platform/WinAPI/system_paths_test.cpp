#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "support/Support.h"
#include "win/file.h"
#include "win/utf.h"

namespace fs = std::filesystem;
using corvane::test::U16Eq;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44 && offsetof(WIN32_FIND_DATAW, cAlternateFileName) == 564);

namespace {

std::u16string Win(const fs::path& p) {
  std::u16string s = ToUtf16(p.string());
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a folder of its own and its current folder back.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corvane::test::MakeTempDir("path");
    cwd_ = fs::current_path();
  }
  void TearDown() override { fs::current_path(cwd_); }
  std::u16string P(const std::string& name) const { return Win(dir_ / name); }
  fs::path dir_;
  fs::path cwd_;
};

// The names a mask finds, in the order they come; empty with the error when nothing is found.
std::vector<std::string> Find(const std::u16string& mask, DWORD* error = nullptr, DWORD flags = 0) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileExW(mask.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, flags);
  if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(ToUtf8(data.cFileName));
  while (FindNextFileW(h, &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
  EXPECT_TRUE(FindClose(h));
  return names;
}

using Names = std::vector<std::string>;

}  // namespace

TEST_F(PathTest, AttributesShowFoldersHiddenNamesAndReadOnlyFiles) {
  WriteText(dir_ / "plain.txt", "12345");
  WriteText(dir_ / ".hidden", "");
  fs::create_directory(dir_ / "sub");
  WriteText(dir_ / "locked.txt", "");
  chmod((dir_ / "locked.txt").c_str(), 0444);
  struct Case {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"plain.txt", FILE_ATTRIBUTE_NORMAL},
      {".hidden", FILE_ATTRIBUTE_HIDDEN},
      {"sub", FILE_ATTRIBUTE_DIRECTORY},
      {"sub/", FILE_ATTRIBUTE_DIRECTORY},
      {"locked.txt", FILE_ATTRIBUTE_READONLY},
      {"sub/..", FILE_ATTRIBUTE_DIRECTORY},
  };
  for (const auto& c : cases) EXPECT_EQ(c.attributes, GetFileAttributesW(P(c.name).c_str())) << c.name;

  struct Missing {
    const char* name;
    DWORD error;
  } missing[] = {{"nothing.txt", ERROR_FILE_NOT_FOUND}, {"none/nothing.txt", ERROR_PATH_NOT_FOUND}};
  for (const auto& m : missing) {
    SetLastError(0);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(P(m.name).c_str())) << m.name;
    EXPECT_EQ(m.error, GetLastError()) << m.name;
  }

  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(P("plain.txt").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), data.dwFileAttributes);
  EXPECT_EQ(5u, data.nFileSizeLow);
  EXPECT_EQ(0u, data.nFileSizeHigh);
  EXPECT_NE(0u, data.ftLastWriteTime.dwHighDateTime);
  EXPECT_FALSE(GetFileAttributesExW(P("nothing").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

  // The read-only bit is the only one that can be set; it also stops deletion.
  ASSERT_TRUE(SetFileAttributesW(P("plain.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), GetFileAttributesW(P("plain.txt").c_str()));
  EXPECT_FALSE(DeleteFileW(P("plain.txt").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  ASSERT_TRUE(SetFileAttributesW(P("plain.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), GetFileAttributesW(P("plain.txt").c_str()));
  EXPECT_TRUE(DeleteFileW(P("plain.txt").c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "plain.txt"));
}

TEST_F(PathTest, FoldersAreCreatedAndRemovedWithWindowsErrors) {
  EXPECT_TRUE(CreateDirectoryW(P("a").c_str(), nullptr));
  EXPECT_TRUE(fs::is_directory(dir_ / "a"));
  WriteText(dir_ / "a" / "f.txt", "");
  WriteText(dir_ / "file", "");
  struct Case {
    BOOL (*call)(const std::u16string&);
    const char* name;
    DWORD error;
  } cases[] = {
      {[](const std::u16string& p) { return CreateDirectoryW(p.c_str(), nullptr); }, "a", ERROR_ALREADY_EXISTS},
      {[](const std::u16string& p) { return CreateDirectoryW(p.c_str(), nullptr); }, "x/y", ERROR_PATH_NOT_FOUND},
      {[](const std::u16string& p) { return RemoveDirectoryW(p.c_str()); }, "a", ERROR_DIR_NOT_EMPTY},
      {[](const std::u16string& p) { return RemoveDirectoryW(p.c_str()); }, "file", ERROR_DIRECTORY},
      {[](const std::u16string& p) { return RemoveDirectoryW(p.c_str()); }, "gone", ERROR_FILE_NOT_FOUND},
      {[](const std::u16string& p) { return DeleteFileW(p.c_str()); }, "a", ERROR_ACCESS_DENIED},
      {[](const std::u16string& p) { return DeleteFileW(p.c_str()); }, "gone", ERROR_FILE_NOT_FOUND},
      {[](const std::u16string& p) { return DeleteFileW(p.c_str()); }, "x/gone", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call(P(c.name))) << c.name;
    EXPECT_EQ(c.error, GetLastError()) << c.name;
  }
  EXPECT_TRUE(DeleteFileW(P("a/f.txt").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(P("a").c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "a"));
}

TEST_F(PathTest, MovesReplaceOnlyWhenAsked) {
  struct Case {
    const char* what;
    bool targetExists;
    bool targetReadOnly;
    DWORD flags;
    DWORD error;  // 0: moved
  } cases[] = {
      {"to a new name", false, false, 0, 0},
      {"over a file", true, false, 0, ERROR_ALREADY_EXISTS},
      {"over a file, replacing", true, false, MOVEFILE_REPLACE_EXISTING, 0},
      {"replacing, through", true, false, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, 0},
      {"over a read-only file", true, true, MOVEFILE_REPLACE_EXISTING, ERROR_ACCESS_DENIED},
      {"with an unknown flag", false, false, 0x4 /* delay until reboot */, ERROR_INVALID_PARAMETER},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string from = "from" + std::to_string(i), to = "to" + std::to_string(i++);
    WriteText(dir_ / from, "new");
    if (c.targetExists) WriteText(dir_ / to, "old");
    if (c.targetReadOnly) chmod((dir_ / to).c_str(), 0444);
    SetLastError(0);
    EXPECT_EQ(c.error == 0, MoveFileExW(P(from).c_str(), P(to).c_str(), c.flags) != FALSE) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
    EXPECT_EQ(c.error != 0, fs::exists(dir_ / from)) << c.what;
    EXPECT_EQ(c.error ? (c.targetExists ? "old" : "") : "new", ReadText(dir_ / to)) << c.what;
  }

  // MoveFileW never replaces; folders move too; a folder is never replaced.
  WriteText(dir_ / "m1", "1");
  WriteText(dir_ / "m2", "2");
  EXPECT_FALSE(MoveFileW(P("m1").c_str(), P("m2").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
  fs::create_directories(dir_ / "d1" / "inner");
  fs::create_directory(dir_ / "d2");
  EXPECT_TRUE(MoveFileW(P("d1").c_str(), P("d3").c_str()));
  EXPECT_TRUE(fs::is_directory(dir_ / "d3" / "inner"));
  EXPECT_FALSE(MoveFileExW(P("m1").c_str(), P("d2").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(MoveFileW(P("absent").c_str(), P("m3").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(PathTest, MovesToAnotherFileSystemCopyWhenAllowed) {
  const fs::path other = "/dev/shm";
  struct stat a {}, b {};
  if (stat(dir_.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system than " << dir_;
  const fs::path target = other / ("corvane-move-" + std::to_string(getpid()));
  WriteText(dir_ / "far", "content");
  EXPECT_FALSE(MoveFileExW(P("far").c_str(), Win(target).c_str(), 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SAME_DEVICE), GetLastError());
  EXPECT_TRUE(MoveFileExW(P("far").c_str(), Win(target).c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(fs::exists(dir_ / "far"));
  EXPECT_EQ("content", ReadText(target));
  fs::remove(target);
}

TEST_F(PathTest, CopiesKeepContentReadOnlyBitAndWriteTime) {
  WriteText(dir_ / "src", "payload");
  chmod((dir_ / "src").c_str(), 0444);
  const auto written = fs::last_write_time(dir_ / "src") - std::chrono::hours(24);
  fs::last_write_time(dir_ / "src", written);
  ASSERT_TRUE(CopyFileW(P("src").c_str(), P("dst").c_str(), TRUE));
  EXPECT_EQ("payload", ReadText(dir_ / "dst"));
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), GetFileAttributesW(P("dst").c_str()));
  EXPECT_EQ(written, fs::last_write_time(dir_ / "dst"));

  WriteText(dir_ / "other", "old");
  struct Case {
    const char* from;
    const char* to;
    BOOL failIfExists;
    DWORD error;
  } cases[] = {
      {"src", "other", TRUE, ERROR_FILE_EXISTS},
      {"src", "dst", FALSE, ERROR_ACCESS_DENIED},  // the copy is read-only now
      {"src", "src", FALSE, ERROR_SHARING_VIOLATION},
      {"absent", "x", FALSE, ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileW(P(c.from).c_str(), P(c.to).c_str(), c.failIfExists)) << c.from << " " << c.to;
    EXPECT_EQ(c.error, GetLastError()) << c.from << " " << c.to;
  }
  EXPECT_EQ("payload", ReadText(dir_ / "src"));
  ASSERT_TRUE(CopyFileW(P("src").c_str(), P("other").c_str(), FALSE));
  EXPECT_EQ("payload", ReadText(dir_ / "other"));
}

TEST_F(PathTest, MasksMatchWithoutCaseAndDllMasksFindSharedObjects) {
  for (const char* name : {"Alpha.txt", "beta.TXT", "gamma.log", "Corvane.Playlist.x64.so", "Other.dll", "noext", ".hidden"})
    WriteText(dir_ / name, "xy");
  fs::create_directory(dir_ / "Sub");
  const Names all = {".", "..", ".hidden", "Alpha.txt", "beta.TXT", "Corvane.Playlist.x64.so", "gamma.log",
                     "noext", "Other.dll", "Sub"};
  struct Case {
    const char* mask;
    Names names;
  } cases[] = {
      {"*", all},
      {"*.*", all},  // every name, dotted or not
      {"*.txt", {"Alpha.txt", "beta.TXT"}},
      {"?ETA.*", {"beta.TXT"}},
      {"g?mma.log", {"gamma.log"}},
      {"ALPHA.TXT", {"Alpha.txt"}},  // the real name comes back
      {"*.dll", {"Corvane.Playlist.x64.so", "Other.dll"}},
      {"corvane.*.DLL", {"Corvane.Playlist.x64.so"}},
      {"*.so", {"Corvane.Playlist.x64.so"}},
      {"sub", {"Sub"}},
      {".*", {".", "..", ".hidden"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.names, Find(P(c.mask))) << c.mask;

  struct Failure {
    std::u16string mask;
    DWORD flags, error;
  } failures[] = {
      {P("g?ma.log"), 0, ERROR_FILE_NOT_FOUND},
      {P("alpha.txt"), FIND_FIRST_EX_CASE_SENSITIVE, ERROR_FILE_NOT_FOUND},
      {P("none/*"), 0, ERROR_PATH_NOT_FOUND},
      {P("gamma.log/*"), 0, ERROR_PATH_NOT_FOUND},
      {P("*/x"), 0, ERROR_INVALID_NAME},
  };
  for (const auto& f : failures) {
    DWORD error = 0;
    EXPECT_TRUE(Find(f.mask, &error, f.flags).empty()) << ToUtf8(f.mask);
    EXPECT_EQ(f.error, error) << ToUtf8(f.mask);
  }
  EXPECT_EQ(Names{"Alpha.txt"}, Find(P("Alpha.txt"), nullptr, FIND_FIRST_EX_CASE_SENSITIVE));

  // What each entry says about its file.
  WIN32_FIND_DATAW data{};
  HANDLE h = FindFirstFileW(P("gamma.log").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), data.dwFileAttributes);
  EXPECT_EQ(2u, data.nFileSizeLow);
  EXPECT_EQ(u'\0', data.cAlternateFileName[0]);
  EXPECT_NE(0u, data.ftLastWriteTime.dwHighDateTime);
  EXPECT_TRUE(FindClose(h));
  h = FindFirstFileW(P("S*").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), data.dwFileAttributes);
  EXPECT_EQ(0u, data.nFileSizeLow);
  EXPECT_TRUE(FindClose(h));
  EXPECT_FALSE(FindClose(h));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  fs::current_path(dir_);  // a mask without a folder looks in the current one
  EXPECT_EQ(Names{"noext"}, Find(u"NOEXT"));
}

TEST_F(PathTest, FullPathsAreAbsoluteAndNormalised) {
  fs::current_path(dir_);
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::u16string name;
    std::string full;
    const char* filePart;  // null: the path ends in a separator
  } cases[] = {
      {u"a\\b\\..\\c.txt", cwd + "/a/c.txt", "c.txt"},
      {u"/x/./y//z", "/x/y/z", "z"},
      {u"\\x\\y\\", "/x/y/", nullptr},
      {u"dir\\", cwd + "/dir/", nullptr},
      {u"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\top", "/top", "top"},
      {u".", cwd, nullptr},
  };
  for (const auto& c : cases) {
    char16_t buf[MAX_PATH] = {};
    LPWSTR part = buf;
    const DWORD n = GetFullPathNameW(c.name.c_str(), MAX_PATH, buf, &part);
    EXPECT_EQ(c.full.size(), n) << c.full;
    EXPECT_THAT(buf, U16Eq(ToUtf16(c.full)));
    if (c.filePart) {
      EXPECT_THAT(part, U16Eq(ToUtf16(c.filePart)));
    } else if (c.full.back() == '/') {
      EXPECT_EQ(nullptr, part) << c.full;
    }
  }
  char16_t tiny[4];
  EXPECT_EQ(cwd.size() + 4, GetFullPathNameW(u"ab", 4, tiny, nullptr));  // "/ab" and the terminator

  // The current folder.
  std::vector<char16_t> buf(GetCurrentDirectoryW(0, nullptr));
  EXPECT_EQ(cwd.size() + 1, buf.size());
  EXPECT_EQ(cwd.size(), GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data()));
  EXPECT_THAT(buf.data(), U16Eq(ToUtf16(cwd)));
  fs::create_directory(dir_ / "down");
  WriteText(dir_ / "file", "");
  ASSERT_TRUE(SetCurrentDirectoryW(u"down"));
  EXPECT_EQ(dir_ / "down", fs::current_path());
  EXPECT_FALSE(SetCurrentDirectoryW(P("missing").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
  EXPECT_FALSE(SetCurrentDirectoryW(P("file").c_str()));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), GetLastError());
}

TEST_F(PathTest, TempPathAndTempFileNames) {
  const char* saved = std::getenv("TMPDIR");
  const std::string savedValue = saved ? saved : "";
  setenv("TMPDIR", dir_.c_str(), 1);
  char16_t buf[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, buf);
  if (saved) setenv("TMPDIR", savedValue.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_THAT(buf, U16Eq(ToUtf16(dir_.string() + "/")));
  EXPECT_EQ(dir_.string().size() + 1, n);

  char16_t first[MAX_PATH], second[MAX_PATH];
  const UINT u1 = GetTempFileNameW(Win(dir_).c_str(), u"preXYZ", 0, first);
  const UINT u2 = GetTempFileNameW(Win(dir_).c_str(), u"preXYZ", 0, second);
  ASSERT_NE(0u, u1);
  ASSERT_NE(0u, u2);
  EXPECT_NE(u1, u2);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", u1);
  EXPECT_THAT(first, U16Eq(ToUtf16((dir_ / ("pre" + std::string(hex) + ".tmp")).string())));
  EXPECT_TRUE(fs::exists(ToUtf8(first)));  // created, so the name stays taken
  EXPECT_TRUE(fs::exists(ToUtf8(second)));

  // A given number only makes the name.
  EXPECT_EQ(0x1234u, GetTempFileNameW(Win(dir_).c_str(), u"ab", 0x1234, first));
  EXPECT_THAT(first, U16Eq(ToUtf16((dir_ / "ab1234.tmp").string())));
  EXPECT_FALSE(fs::exists(dir_ / "ab1234.tmp"));
  EXPECT_EQ(0u, GetTempFileNameW(P("missing").c_str(), u"x", 0, first));
  EXPECT_EQ(static_cast<DWORD>(ERROR_DIRECTORY), GetLastError());
}
