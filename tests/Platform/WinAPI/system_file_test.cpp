/*
 * Checks the Win32 file calls of the layer against real files, pipes and standard streams on a
 * POSIX system. The fixture turns a short name into a backslash path inside a temporary folder and
 * opens it, and the returned handle goes into an owner that removes it at the end of its scope.
 * File content is mostly read back through std::ifstream, so a wrong write cannot be hidden by an
 * equally wrong ReadFile. The last error is part of the results, so tests set it to a known value
 * beforehand and read it before making another layer call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/Support.h"
#include "win/file.h"
#include "win/handletable.h"
#include "win/utf.h"

namespace fs = std::filesystem;

namespace {

// A path as Windows code writes it, with backslashes.
std::u16string Win(const fs::path& p) {
  // Only the separators change: /tmp/a/b becomes \tmp\a\b, with no drive letter in front.
  std::u16string s = corvane::win::ToUtf16(p.string());
  for (char16_t& c : s)
    if (c == u'/') c = u'\\';
  return s;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and the
// caller can open the file at once. Binary mode keeps the bytes as given.
void WriteText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// A file that cannot be opened reads as an empty string, the same as an empty file, so a test that
// cares must check existence separately.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Closes the file handle at the end of the scope (CloseHandle belongs to another part of the layer).
class Handle {
 public:
  // Takes over the handle, including a failed one, so the result of an open can be passed in
  // directly and checked with Valid() afterwards.
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { Close(); }
  // Two owners of one handle would remove it twice, and the second removal would fail the check in
  // Close().
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator HANDLE() const { return h_; }
  // Both forms have to be rejected: INVALID_HANDLE_VALUE is what a failed CreateFileW returns, and
  // null is what Close() leaves behind.
  bool Valid() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  void Close() {
    if (Valid()) {
      EXPECT_TRUE(corvane::win::HandleRemove(h_));
    }
    // Clearing the member makes a second Close() do nothing, so a test can close early to look at
    // the file and the destructor still runs harmlessly.
    h_ = nullptr;
  }

 private:
  HANDLE h_;
};

// Joins the two halves into one count of 100-nanosecond units; high 1 and low 2 give 4294967298.
// The cast must come before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = corvane::test::MakeTempDir("file"); }
  std::u16string P(const std::string& name) const { return Win(dir_ / name); }
  // Returns the raw result, which the caller must own. The temporary string from P() lives until
  // the end of the full expression, so its c_str() stays valid during the call.
  HANDLE Open(const std::string& name, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) const {
    return CreateFileW(P(name).c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
  }
  fs::path dir_;
};

constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

}  // namespace

TEST_F(FileTest, ReadsWritesSeeksAndSizes) {
  // One file is carried through the whole test, so each expected position or size depends on the
  // steps before it.
  Handle f(Open("data.bin", kReadWrite, CREATE_NEW));
  ASSERT_TRUE(f.Valid()) << GetLastError();
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(f, "hello world", 11, &n, nullptr));
  EXPECT_EQ(11u, n);
  // Starts at 7 so that the 0 expected below proves the call wrote the high half.
  DWORD high = 7;
  EXPECT_EQ(11u, GetFileSize(f, &high));
  EXPECT_EQ(0u, high);

  char buf[32] = {};
  EXPECT_EQ(0u, SetFilePointer(f, 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(ReadFile(f, buf, 5, &n, nullptr));
  EXPECT_EQ("hello", std::string(buf, n));
  // Five back from the end of 11 bytes is position 6, the 'w' of "world".
  EXPECT_EQ(6u, SetFilePointer(f, -5, nullptr, FILE_END));
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ("world", std::string(buf, n));
  EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));  // the end: success with nothing
  EXPECT_EQ(0u, n);

  LARGE_INTEGER move{}, position{};
  move.QuadPart = -2;
  // The reads left the pointer at the end, 11, so moving by -2 gives 9.
  ASSERT_TRUE(SetFilePointerEx(f, move, &position, FILE_CURRENT));
  EXPECT_EQ(9, position.QuadPart);
  // INVALID_SET_FILE_POINTER is also a possible low half of a real position, so the last error is
  // what marks a failure. Here 9 - 10 would be -1, which must be refused.
  SetLastError(0);
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(f, -10, nullptr, FILE_CURRENT));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
  EXPECT_EQ(9u, SetFilePointer(f, 0, nullptr, FILE_CURRENT));  // not moved

  // Past 4 GiB with the high part; a low part of 0 is not an error.
  LONG moveHigh = 1;
  // The marker 77 must be replaced by NO_ERROR, since callers tell a valid low half from a failure
  // by the last error.
  SetLastError(77);
  EXPECT_EQ(0u, SetFilePointer(f, 0, &moveHigh, FILE_BEGIN));
  EXPECT_EQ(1, moveHigh);
  EXPECT_EQ(static_cast<DWORD>(NO_ERROR), GetLastError());
  // Extends the 11-byte file to the pointer at 4 GiB. The size is then 2^32, which splits into a
  // low half of 0 and a high half of 1.
  ASSERT_TRUE(SetEndOfFile(f));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(f, &size));
  EXPECT_EQ(LONGLONG{1} << 32, size.QuadPart);
  EXPECT_EQ(0u, GetFileSize(f, &high));
  EXPECT_EQ(1u, high);
  // Without the high part the position must fit in 32 bits.
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(f, 0, nullptr, FILE_END));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  // Moving back to 4 and setting the end there cuts the file to its first four bytes, "hell", so
  // the same call is seen both growing and shrinking a file.
  EXPECT_EQ(4u, SetFilePointer(f, 4, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(f));
  EXPECT_TRUE(FlushFileBuffers(f));
  EXPECT_EQ(4u, GetFileSize(f, nullptr));
  // The handle is closed before the content is read back by other means.
  f.Close();
  EXPECT_EQ("hell", ReadText(dir_ / "data.bin"));
}

TEST_F(FileTest, DispositionsCreateOpenAndTruncateAsWindowsDoes) {
  // One row per disposition and starting state. When `exists` is set the file holds "old"
  // beforehand, so the content afterwards shows whether the open kept, emptied or created it.
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;          // the last error afterwards, on success too
    const char* content;  // the file's content afterwards; null: no file
  } cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A fresh name per row, d0, d1 and so on, keeps one row's file from becoming the next row's
    // starting state.
    const std::string name = "d" + std::to_string(i++);
    if (c.exists) WriteText(dir_ / name, "old");
    // The marker must be gone afterwards even where the expected error is 0: a successful open
    // resets the last error instead of leaving it alone.
    SetLastError(12345);
    Handle f(Open(name, kReadWrite, c.disposition));
    EXPECT_EQ(c.opens, f.Valid()) << name;
    EXPECT_EQ(c.error, GetLastError()) << name;
    f.Close();
    // Existence is compared on its own because ReadText() returns "" both for an empty file and
    // for none.
    EXPECT_EQ(c.content != nullptr, fs::exists(dir_ / name)) << name;
    if (c.content) {
      EXPECT_EQ(c.content, ReadText(dir_ / name)) << name;
    }
  }
}

TEST_F(FileTest, OpenFailuresAndAccessRights) {
  fs::create_directory(dir_ / "sub");
  WriteText(dir_ / "plain.txt", "p");
  WriteText(dir_ / "readonly.txt", "r");
  chmod((dir_ / "readonly.txt").c_str(), 0444);
  // Each row must fail with exactly this error. A missing folder, or a plain file used as one,
  // gives the path error rather than the file error.
  struct Case {
    const char* name;
    DWORD access, disposition, error;
  } cases[] = {
      {"missing/x.txt", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"missing/x.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
      {"plain.txt/x", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
      {"sub", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // folders need backup semantics
      {"readonly.txt", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // even for root
      {"readonly.txt", kReadWrite, CREATE_ALWAYS, ERROR_ACCESS_DENIED},
      {"plain.txt", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
      {"plain.txt", GENERIC_READ, 0, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    Handle f(Open(c.name, c.access, c.disposition));
    EXPECT_FALSE(f.Valid()) << c.name;
    // Valid() also rejects null, so this pins down the exact failure value that Windows code
    // compares against.
    EXPECT_EQ(INVALID_HANDLE_VALUE, static_cast<HANDLE>(f)) << c.name;
    EXPECT_EQ(c.error, GetLastError()) << c.name;
  }
  // The refused CREATE_ALWAYS must not have emptied the file before noticing that it is read-only.
  EXPECT_EQ("r", ReadText(dir_ / "readonly.txt"));

  // Same folder, access and disposition as the refused row above; the flag alone makes the
  // difference.
  Handle folder(Open("sub", GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
  ASSERT_TRUE(folder.Valid());
  EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_DISK), GetFileType(folder));
  FILETIME written{};
  EXPECT_TRUE(GetFileTime(folder, nullptr, nullptr, &written));
  EXPECT_NE(0u, Ticks(written));

  char buf[4];
  DWORD n = 0;
  Handle reader(Open("readonly.txt", GENERIC_READ, OPEN_EXISTING));
  ASSERT_TRUE(reader.Valid());
  // The rights asked for at the open are enforced at each use: a GENERIC_READ handle can neither
  // write nor set the end, and a GENERIC_WRITE handle cannot read.
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
  Handle writer(Open("plain.txt", GENERIC_WRITE, OPEN_EXISTING));
  ASSERT_TRUE(writer.Valid());
  EXPECT_FALSE(ReadFile(writer, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  // Created read-only: the creator still writes through its handle; nobody opens it for writing.
  Handle created(Open("made-readonly.txt", kReadWrite, CREATE_NEW, FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(created.Valid());
  EXPECT_TRUE(WriteFile(created, "w", 1, &n, nullptr));
  Handle again(Open("made-readonly.txt", GENERIC_WRITE, OPEN_EXISTING));
  EXPECT_FALSE(again.Valid());

  EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_UNKNOWN), GetFileType(nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(FileTest, AnOverlappedGivesTheOffsetAndTheOutcome) {
  Handle f(Open("ov.bin", kReadWrite, CREATE_ALWAYS));
  ASSERT_TRUE(f.Valid());
  DWORD n = 0;
  OVERLAPPED ov{};
  // Writing three bytes at offset 10 of an empty file leaves ten zero bytes in front and a size of
  // 13. InternalHigh receives the number of bytes transferred.
  ov.Offset = 10;
  ASSERT_TRUE(WriteFile(f, "abc", 3, &n, &ov));
  EXPECT_EQ(3u, n);
  EXPECT_EQ(3u, ov.InternalHigh);
  EXPECT_EQ(13u, GetFileSize(f, nullptr));
  EXPECT_EQ(std::string(10, '\0') + "abc", ReadText(dir_ / "ov.bin"));

  char buf[16] = {};
  // The calls store their outcome in the structure, so it is reset before being used for another
  // request.
  ov = OVERLAPPED{};
  // The letters sit at offsets 10, 11 and 12, so a read from 11 finds two bytes although 16 were
  // asked for, and the pointer ends at 11 + 2 = 13.
  ov.Offset = 11;
  ASSERT_TRUE(ReadFile(f, buf, sizeof buf, &n, &ov));
  EXPECT_EQ("bc", std::string(buf, n));
  EXPECT_EQ(13u, SetFilePointer(f, 0, nullptr, FILE_CURRENT));  // the pointer follows

  // At the end, a read at an offset fails; a plain read (see above) succeeds with nothing.
  ov = OVERLAPPED{};
  ov.Offset = 100;
  EXPECT_FALSE(ReadFile(f, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(static_cast<DWORD>(ERROR_HANDLE_EOF), GetLastError());
  EXPECT_EQ(0u, n);
  EXPECT_EQ(0xC0000011u, ov.Internal);  // end of file

  ov = OVERLAPPED{};
  // All ones in both halves asks for an append instead of naming an offset, so "Z" lands at 13,
  // right after "abc", wherever the pointer stands.
  ov.Offset = ov.OffsetHigh = 0xFFFFFFFFu;  // at the end of the file
  ASSERT_TRUE(WriteFile(f, "Z", 1, &n, &ov));
  f.Close();
  EXPECT_EQ(std::string(10, '\0') + "abcZ", ReadText(dir_ / "ov.bin"));
}

TEST_F(FileTest, FileTimesAreSetAndReadBack) {
  Handle f(Open("t.txt", kReadWrite, CREATE_NEW));
  ASSERT_TRUE(f.Valid());
  // The last seven digits, 1234567, are the fraction of a second in 100-nanosecond units, so a
  // round trip that kept only microseconds would be noticed.
  const uint64_t may2020 = 132341688001234567ull;
  // The first cast keeps the low 32 bits and the shift brings down the high ones, the reverse of
  // Ticks().
  const FILETIME when{static_cast<DWORD>(may2020), static_cast<DWORD>(may2020 >> 32)};
  // Null pointers skip the creation and access times; only the write time is set.
  ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &when));
  FILETIME created{}, accessed{}, written{};
  ASSERT_TRUE(GetFileTime(f, &created, &accessed, &written));
  EXPECT_EQ(may2020, Ticks(written));
  EXPECT_NE(0u, Ticks(created));

  // All ones (or zero) leaves a time as it is.
  const FILETIME keep{0xFFFFFFFFu, 0xFFFFFFFFu};
  // Ten million units are one second, enough to tell the new access time from the write time.
  const FILETIME access{static_cast<DWORD>(may2020 + 10'000'000), static_cast<DWORD>((may2020 + 10'000'000) >> 32)};
  ASSERT_TRUE(SetFileTime(f, nullptr, &access, &keep));
  ASSERT_TRUE(GetFileTime(f, nullptr, &accessed, &written));
  EXPECT_EQ(may2020, Ticks(written));
  EXPECT_EQ(may2020 + 10'000'000, Ticks(accessed));

  // The query by path must agree with the one by handle, although the file is still open.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW(P("t.txt").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(may2020, Ticks(data.ftLastWriteTime));
}

TEST_F(FileTest, DeleteOnCloseRemovesTheFileWithItsLastHandle) {
  Handle f(Open("temp.txt", kReadWrite, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE));
  ASSERT_TRUE(f.Valid());
  // The file stays visible under its name while the handle is open; it is the close that removes
  // it.
  EXPECT_TRUE(fs::exists(dir_ / "temp.txt"));
  f.Close();
  EXPECT_FALSE(fs::exists(dir_ / "temp.txt"));
}

TEST(SystemFile, StandardHandlesStayOpenWhenTheirHandleCloses) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  ASSERT_NE(nullptr, out);
  ASSERT_NE(INVALID_HANDLE_VALUE, out);
  EXPECT_NE(out, err);
  EXPECT_EQ(out, GetStdHandle(STD_OUTPUT_HANDLE));
  EXPECT_NE(static_cast<DWORD>(FILE_TYPE_UNKNOWN), GetFileType(out));
  DWORD n = 1;
  // A write of no bytes succeeds and still stores its count, which is why n starts at 1.
  EXPECT_TRUE(WriteFile(err, "", 0, &n, nullptr));
  EXPECT_EQ(0u, n);

  // Removes the handle from the table while descriptor 1 must stay open, since the test program
  // itself prints to it. Asking for the standard handle again has to give a usable one.
  ASSERT_TRUE(corvane::win::HandleRemove(out));
  EXPECT_NE(-1, fcntl(1, F_GETFD));  // the stream itself is not closed
  const HANDLE again = GetStdHandle(STD_OUTPUT_HANDLE);
  EXPECT_NE(static_cast<DWORD>(FILE_TYPE_UNKNOWN), GetFileType(again));

  SetLastError(0);
  EXPECT_EQ(INVALID_HANDLE_VALUE, GetStdHandle(5));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(FileTest, APipeReportsItsWriterGoneAsABrokenPipe) {
  ASSERT_EQ(0, mkfifo((dir_ / "fifo").c_str(), 0600));
  // Opening a FIFO for one direction waits until the other side is opened, so a single thread
  // doing both opens would block forever.
  std::thread writer([&] {
    Handle w(Open("fifo", GENERIC_WRITE, OPEN_EXISTING));  // opens when the reader does
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(w, "abc", 3, &n, nullptr));
  });
  Handle r(Open("fifo", GENERIC_READ, OPEN_EXISTING));
  ASSERT_TRUE(r.Valid());
  EXPECT_EQ(static_cast<DWORD>(FILE_TYPE_PIPE), GetFileType(r));
  std::string got;
  char buf[8];
  DWORD n = 0;
  // The three bytes may arrive in one read or several, so the pieces are joined. The loop ends
  // when a read fails after the writer's handle has closed; the limit of 100 stops it if reads
  // kept succeeding with nothing.
  for (int reads = 0; reads < 100 && ReadFile(r, buf, sizeof buf, &n, nullptr); ++reads) got.append(buf, n);
  EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), GetLastError());
  EXPECT_EQ("abc", got);
  // The lambda's thread must be joined before `writer` is destroyed, because destroying a joinable
  // std::thread terminates the program.
  writer.join();
}
