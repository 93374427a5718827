/*
 * Checks the system information report, first as one complete text and then one section at a time.
 * The suite fixture builds the full report once and shares the UTF-8 string with two tests: one
 * checks the order of the headings, the other compares entries with what the process can find out
 * itself. The remaining tests call the section writers directly. Most of them pass paths to
 * folders and tables made in a temporary directory, so that the expected text can be given
 * exactly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "WinAPI/SysReport.h"
#include "support/Support.h"
#include "win/utf.h"

namespace {

namespace fs = std::filesystem;
using corvane::test::MakeTempDir;
using corvane::win::ToUtf16;
using corvane::win::ToUtf8;

// Creates the parent folders first, because an ofstream does not make them. The stream is a
// temporary that closes at the end of its statement, so the text is on disk before the code under
// test reads it. An existing file is replaced.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The text between `heading` and the next "\r\n" (empty when the heading is missing).
std::string LineAfter(const std::string& text, const std::string& heading) {
  const size_t at = text.find(heading);
  if (at == std::string::npos) return std::string();
  // Only the first occurrence of the heading counts. When no line end follows, find gives npos,
  // and npos minus `from` is still at least the length that remains, so substr returns the rest of
  // the text.
  const size_t from = at + heading.size();
  return text.substr(from, text.find("\r\n", from) - from);
}

// The report is made once for the suite and then only read, so the tests do not depend on the
// order in which they run.
class SysReportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report_ = new std::string(ToUtf8(SysInfoReport(u"Corvane.Test.x64"))); }
  static void TearDownTestSuite() {
    delete report_;
    report_ = nullptr;
  }
  static std::string* report_;
};
std::string* SysReportTest::report_ = nullptr;

TEST_F(SysReportTest, HeadingsComeInTheirOrder) {
  const std::string rule(78, '-');
  // A reference, not a copy: it is valid because the string lives until TearDownTestSuite.
  const std::string& r = *report_;
  const std::string headings[] = {
      "Log is open, cut here " + rule + "\r\n\r\n",
      "SYSTEM INFORMATION SECTION:\r\n\r\n",
      "Local time: ",
      "\r\n\r\nPROCESS: ",
      "\r\n\r\nCurrent directory: ",
      "\r\n\r\nDLL: Corvane.Test.x64\r\n\r\n",
      "OS version: ",
      "\r\nProcessor: ",
      "\r\nMemory status:\r\n",
      "\r\nSystem information: ",
      "\r\nDisplay info:\r\n",
      "\r\nDrives information:\r\n\tletter type fs free total label flags\r\n",
      "\r\nHardware information:\r\n",
      "\r\n\r\nList of modules in process: \r\n\r\n",
      "\r\nEND OF SYSTEM INFORMATION SECTION \r\n" + rule + "\r\n",
  };
  EXPECT_EQ(0u, r.find(headings[0]));
  size_t at = 0;
  for (const std::string& h : headings) {
    const size_t found = r.find(h, at);
    ASSERT_NE(std::string::npos, found) << "missing or out of order: " << h;
    // Moving on by one character, not by the heading's length, lets neighbours share line ends:
    // the "\r\n" that closes one heading may also be the start of the next. The order is still
    // enforced, since a later heading must start after the earlier one.
    at = found + 1;
  }
  // Index 14 is the last of the fifteen headings, and the loop above has already proved that it is
  // present. Its last position plus its length equals the size only when nothing follows it.
  EXPECT_EQ(r.size(), r.rfind(headings[14]) + headings[14].size());  // the report's end
  for (size_t i = 0; i < r.size(); ++i) {
    if (r[i] == '\n') {
      // ASSERT ends the test at the first bare line feed instead of reporting one failure for
      // every line.
      ASSERT_TRUE(i > 0 && r[i - 1] == '\r') << "bare line feed at " << i;
    }
  }
}

// Paths are compared exactly because the process can ask for them itself. Values that depend on
// the machine are only checked for their form and for plausible ranges.
TEST_F(SysReportTest, PresentFactsAreFilledIn) {
  const std::string& r = *report_;
  char16_t exe[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  EXPECT_EQ(ToUtf8(exe), LineAfter(r, "PROCESS: "));
  EXPECT_EQ(fs::current_path().string(), LineAfter(r, "Current directory: "));

  const std::string os = LineAfter(r, "OS version: ");
  EXPECT_NE(std::string::npos, os.find(" ver. ")) << os;
  // This check alone would also pass when " ver. " is missing, because npos is not 0 either; the
  // check before it covers that case.
  EXPECT_NE(0u, os.find(" ver. ")) << "the system's name comes first: " << os;

  const std::string cpu = LineAfter(r, "Processor: ");
  EXPECT_NE(std::string::npos, cpu.find(" MHz), calculated freq ")) << cpu;
  EXPECT_NE(' ', cpu[0]) << "a processor name: " << cpu;

  unsigned total = 0, available = 0;
  // The heading ends with a line end, so LineAfter returns the first line below it. sscanf returns
  // the number of converted fields, so 2 means that both amounts were read. White space in the
  // format matches any run of white space, so the exact spacing is not tested here.
  ASSERT_EQ(2, std::sscanf(LineAfter(r, "Memory status:\r\n").c_str(), "\tPhysical :\ttotal %u MB,\tavailable %u MB",
                           &total, &available));
  EXPECT_GT(total, 0u);
  EXPECT_LE(available, total);
  // The leading line end shows that the page file entry starts a line of its own.
  EXPECT_NE(std::string::npos, r.find("\r\n\tPage file :\ttotal "));

  unsigned oem = 0, processors = 0, page = 0, type = 0;
  // All four fields must be numbers, but only the processor count and the page size have to be
  // above zero.
  ASSERT_EQ(4, std::sscanf(LineAfter(r, "System information: ").c_str(),
                           "OEM ID: %u, number of processors: %u, page size: %u, processor type: %u", &oem,
                           &processors, &page, &type));
  EXPECT_GT(processors, 0u);
  EXPECT_GT(page, 0u);

  // The tab before the slash and the blank after it tie the match to the root itself; a longer
  // path such as /home would not fit.
  EXPECT_NE(std::string::npos, r.find("\r\n\t/ FIXED")) << "the root file system is a drive";

  // The test program carries a version record; the C library has none.
  const std::string program = "] \"" + ToUtf8(exe) + "\" ";
  const std::string programLine = LineAfter(r, program);
  unsigned v[8] = {};
  // Two groups of four numbers, the second in parentheses; a result below 8 means that the text
  // broke off or has another form.
  EXPECT_EQ(8, std::sscanf(programLine.c_str(), "%u.%u.%u.%u (%u.%u.%u.%u)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                           &v[6], &v[7]))
      << programLine;
  EXPECT_NE(std::string::npos, programLine.find(" {")) << programLine;
  EXPECT_NE(std::string::npos, r.find("libCorvanePlatform.so\" ")) << "the platform layer is listed";
  const size_t libc = r.find("/libc.so.6\" ");
  ASSERT_NE(std::string::npos, libc);
  // The text is cut at the libc entry first, so the quote and blank that LineAfter looks for are
  // the ones closing this path and not those of an earlier module. Error 1813 is
  // ERROR_RESOURCE_TYPE_NOT_FOUND.
  EXPECT_EQ(0u, LineAfter(r.substr(libc), "\" ").find("Version info not found, error 1813"));
  EXPECT_NE(std::string::npos, r.find("\r\n\t[0x")) << "module lines start with their address";
}

TEST(SysReport, LocalTimeFormat) {
  struct Case {
    SYSTEMTIME t;
    const char* text;
  };
  // SYSTEMTIME holds year, month, day of the week, day, hour, minute, second and milliseconds. In
  // the first case the 2 is therefore Tuesday and does not appear in the text, while 5 is the day.
  // The day is not padded, the time fields take two digits and the milliseconds three, so 10
  // becomes 010.
  const Case cases[] = {
      {{2024, 3, 2, 5, 7, 8, 9, 10}, "Local time: 2024/Mar/5 07:08:09.010"},
      {{1999, 12, 5, 31, 23, 59, 59, 999}, "Local time: 1999/Dec/31 23:59:59.999"},
      {{2026, 1, 4, 1, 0, 0, 0, 0}, "Local time: 2026/Jan/1 00:00:00.000"},
  };
  for (const Case& c : cases) {
    std::u16string out;
    SysInfoLocalTime(out, c.t);
    EXPECT_EQ(c.text, ToUtf8(out));
  }
}

TEST(SysReport, DisplaysEndAtTheFirstModeThatCannotBeRead) {
  const fs::path root = MakeTempDir("sys");
  const fs::path graphics = root / "class" / "graphics";
  std::u16string out;
  // The root exists but has no class/graphics folder. The text for this case has no line end.
  SysInfoDisplays(out, root.c_str());
  EXPECT_EQ("\tnot available", ToUtf8(out));

  WriteFile(graphics / "fb0" / "name", "i915drmfb\n");
  WriteFile(graphics / "fb0" / "virtual_size", "1920,1080\n");
  WriteFile(graphics / "fb0" / "bits_per_pixel", "32\n");
  WriteFile(graphics / "fb0" / "mode", "U:1920x1080p-60\n");
  WriteFile(graphics / "fb1" / "name", "EFI VGA\n");
  WriteFile(graphics / "fb1" / "virtual_size", "1024,768\n");
  WriteFile(graphics / "fb1" / "bits_per_pixel", "16\n");  // no mode: refresh unknown
  WriteFile(graphics / "fb2" / "name", "broken\n");         // no size: the list ends here
  // fb3 has the same three files as fb1, which is listed, so its absence below shows that the
  // listing stops at fb2 and does not just skip it.
  WriteFile(graphics / "fb3" / "name", "later\n");
  WriteFile(graphics / "fb3" / "virtual_size", "800,600\n");
  WriteFile(graphics / "fb3" / "bits_per_pixel", "32\n");
  out.clear();
  SysInfoDisplays(out, root.c_str());
  EXPECT_EQ(
      "0. i915drmfb, display mode: 1920*1080*32bpp 60Hz\r\n"
      "1. EFI VGA, display mode: 1024*768*16bpp 0Hz\r\n",
      ToUtf8(out));
}

TEST(SysReport, DrivesFromTheMountTable) {
  const fs::path dir = MakeTempDir("drives");
  const fs::path disk = dir / "disk";
  const fs::path ram = dir / "ram with blank";
  const fs::path dvd = dir / "dvd";
  fs::create_directories(disk / "VIDEO_TS");
  fs::create_directories(ram);
  fs::create_directories(dvd);
  const fs::path mounts = dir / "mounts";
  // The mount table separates its fields with blanks, so a blank inside a path is written as the
  // octal escape \040. The report must show the decoded path.
  const std::string ramEscaped = (dir / "ram\\040with\\040blank").string();
  // Of the eight rows, proc and cgroup2 are left out and the second fake0 row is a repeat. That
  // leaves five drives, which with the column heading make the six lines expected below.
  WriteFile(mounts, "proc /proc proc rw 0 0\n"
                    "/dev/fake0 " + disk.string() + " ext4 rw 0 0\n"
                    "tmpfs " + ramEscaped + " tmpfs rw 0 0\n"
                    "server:/export /net/share nfs4 rw 0 0\n"
                    "/dev/sr0 " + dvd.string() + " iso9660 ro 0 0\n"
                    "/dev/fake1 " + (dir / "gone").string() + " xfs rw 0 0\n"
                    "/dev/fake0 " + disk.string() + " ext4 rw 0 0\n"  // mounted twice: listed once
                    "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n");
  std::u16string out;
  SysInfoDrives(out, mounts.c_str(), dir.c_str());
  const std::string text = ToUtf8(out);
  std::vector<std::string> lines;
  // Cuts the text at each line end and steps over its two characters. The loop ends only when the
  // last line is closed as well, so an unfinished line fails the assertion.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(std::string::npos, end) << "every line ends with CR LF";
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ASSERT_EQ(6u, lines.size()) << text;
  EXPECT_EQ("\tletter type fs free total label flags", lines[0]);
  // A local disk: type, file system, space, label and flags, and the VIDEO_TS folder.
  const std::string diskHead = "\t" + disk.string() + " FIXED      ext4   ";
  // Only the start of the line is compared, since the space figures differ between machines.
  EXPECT_EQ(0u, lines[1].find(diskHead)) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find("mb ")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(" flags[")) << lines[1];
  EXPECT_NE(std::string::npos, lines[1].find(" VIDEO_TS is present: 00000010")) << lines[1];
  EXPECT_EQ(0u, lines[2].find("\t" + ram.string() + " RAMDISK    tmpfs  ")) << lines[2];
  EXPECT_EQ(std::string::npos, lines[2].find("VIDEO_TS"));
  // The type is padded to ten characters, with a blank before the next field: FIXED is followed by
  // six blanks, RAMDISK and REMOTE by four and then three and one more.
  EXPECT_EQ("\t/net/share REMOTE    ", lines[3]);  // remote: only its root and type
  EXPECT_EQ(0u, lines[4].find("\t" + dvd.string() + " CDROM      iso9660")) << lines[4];
  // The folder was never created, so the type comes out as NO_ROOT_DIR although the table names a
  // device and a file system, and the line ends there.
  EXPECT_EQ("\t" + (dir / "gone").string() + " NO_ROOT_DIR", lines[5]);
}

TEST(SysReport, HardwareListsPciAndUsbDevices) {
  const fs::path root = MakeTempDir("hw");
  std::u16string out;
  // 0x80070002 is ERROR_FILE_NOT_FOUND (2) as an HRESULT; here the root folder itself does not
  // exist.
  SysInfoHardware(out, (root / "none").c_str());
  EXPECT_EQ("Can't open subkey for hardware enumeration, hr=0x80070002\r\n", ToUtf8(out));

  fs::create_directories(root / "bus" / "cpu" / "devices" / "cpu0");  // not a hardware enumerator
  out.clear();
  SysInfoHardware(out, root.c_str());
  EXPECT_EQ("\tnot available\r\n", ToUtf8(out));

  const fs::path pci = root / "bus" / "pci" / "devices";
  WriteFile(pci / "0000:00:02.0" / "class", "0x030000\n");
  WriteFile(pci / "0000:00:02.0" / "vendor", "0x8086\n");
  WriteFile(pci / "0000:00:02.0" / "device", "0x3e92\n");
  fs::create_directories(root / "drivers" / "i915");
  // The driver's name in the report is that of the folder the link points to, i915. The second
  // device has no such link and is shown with "no driver".
  fs::create_directory_symlink(root / "drivers" / "i915", pci / "0000:00:02.0" / "driver");
  WriteFile(pci / "0000:00:1f.6" / "class", "0x020000\n");
  WriteFile(pci / "0000:00:1f.6" / "vendor", "0x8086\n");
  WriteFile(pci / "0000:00:1f.6" / "device", "0x15bc\n");
  fs::create_directories(pci / "not-a-device");  // no class: not listed
  const fs::path usb = root / "bus" / "usb" / "devices";
  WriteFile(usb / "1-1" / "bDeviceClass", "00\n");
  WriteFile(usb / "1-1" / "product", "USB Receiver\n");
  WriteFile(usb / "1-1" / "manufacturer", "Logitech\n");
  // It has a class file like a real device, so only its name tells it apart; it must not appear in
  // the list.
  WriteFile(usb / "1-1:1.0" / "bDeviceClass", "03\n");  // an interface of 1-1
  WriteFile(usb / "usb1" / "bDeviceClass", "09\n");
  // With no product text the name is made from the two ids in upper case, 1d6b and 0002 giving
  // VID_1D6B&PID_0002, and the parentheses for the manufacturer stay empty.
  WriteFile(usb / "usb1" / "idVendor", "1d6b\n");
  WriteFile(usb / "usb1" / "idProduct", "0002\n");
  out.clear();
  SysInfoHardware(out, root.c_str());
  // The bus name stands once, in front of its first device. The exact comparison also fixes the
  // order of the devices, which a plain directory walk would not guarantee.
  EXPECT_EQ(
      "PCI"
      "\tDisplay:       \t0000:00:02.0 VEN_8086&DEV_3E92 (i915)\r\n"
      "\tNet:           \t0000:00:1f.6 VEN_8086&DEV_15BC (no driver)\r\n"
      "USB"
      "\tUSB:           \tUSB Receiver (Logitech)\r\n"
      "\tUSB:           \tVID_1D6B&PID_0002 ()\r\n",
      ToUtf8(out));
}

// A bus folder that exists without its devices folder gives an error line, and the next bus is
// still listed. A bus that is absent altogether gives no such line, as the cpu-only case above
// shows.
TEST(SysReport, HardwareEnumeratorThatCannotBeOpened) {
  const fs::path root = MakeTempDir("hw");
  fs::create_directories(root / "bus" / "pci");  // no devices folder
  WriteFile(root / "bus" / "usb" / "devices" / "2-1" / "bDeviceClass", "08\n");
  WriteFile(root / "bus" / "usb" / "devices" / "2-1" / "product", "Stick\n");
  std::u16string out;
  SysInfoHardware(out, root.c_str());
  EXPECT_EQ("Can't open hardware subkey PCI, hr=0x80070002\r\nUSB\tDiskDrive:     \tStick ()\r\n", ToUtf8(out));
}

TEST(SysReport, ModulesFromTheMemoryMap) {
  const fs::path dir = MakeTempDir("maps");
  const fs::path text = dir / "notes.txt";
  WriteFile(text, "not a module\n");
  char16_t exe[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  const std::string program = ToUtf8(exe);
  const fs::path maps = dir / "maps";
  // The program has two mappings, and the address expected below is that of the lower one,
  // 5600a000, although only the second is executable. The [vdso] row is executable too but names
  // no file.
  WriteFile(maps, "5600a000-5600b000 r--p 00000000 08:01 11 " + program + "\n"
                  "5600b000-5600c000 r-xp 00001000 08:01 11 " + program + "\n"
                  "56100000-56200000 rw-p 00000000 00:00 0 [heap]\n"
                  "7f0000000000-7f0000001000 r--p 00000000 08:01 12 /usr/share/data.bin\n"  // data only
                  "7f0000010000-7f0000011000 r-xp 00000000 08:01 13 " + text.string() + "\n"
                  "7f0000020000-7f0000021000 r-xp 00000000 08:01 14 " + (dir / "missing.so").string() + "\n"
                  "7ffc00000000-7ffc00001000 r-xp 00000000 00:00 0 [vdso]\n");
  std::u16string out;
  ASSERT_TRUE(SysInfoModules(out, maps.c_str()));
  const std::string s = ToUtf8(out);
  const std::string first = "\t[0x000000005600A000] \"" + program + "\" ";
  ASSERT_EQ(0u, s.find(first)) << s;
  const std::string notes = "\r\n\t[0x00007F0000010000] \"" + text.string() +
                            "\" Version info not found, error 1813\r\n";
  EXPECT_NE(std::string::npos, s.find(notes)) << s;
  const std::string missing = "\t[0x00007F0000020000] \"" + (dir / "missing.so").string() +
                              "\" Version info not found, error 2\r\n";
  // Nothing may follow this line, which also proves that the [vdso] row, the last in the table, is
  // left out.
  EXPECT_EQ(s.size(), s.find(missing) + missing.size()) << s;
  EXPECT_EQ(std::string::npos, s.find("data.bin"));
  EXPECT_EQ(std::string::npos, s.find("[heap]"));

  out.clear();
  WriteFile(maps, "56100000-56200000 rw-p 00000000 00:00 0 [heap]\n");
  // A table without modules and a table that cannot be opened both give FALSE, and neither may add
  // text.
  EXPECT_FALSE(SysInfoModules(out, maps.c_str()));
  EXPECT_FALSE(SysInfoModules(out, (dir / "no-such-file").c_str()));
  EXPECT_TRUE(out.empty());
}

TEST(SysReport, FileVersionTextOfAModuleBuiltHere) {
  char16_t exe[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::u16string out;
  FileVersionText(exe, out);
  const std::string s = ToUtf8(out);
  unsigned v[8] = {}, size = 0, year = 0, month = 0, day = 0;
  char flags[64] = {};
  ASSERT_EQ(8, std::sscanf(s.c_str(), "%u.%u.%u.%u (%u.%u.%u.%u)", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                           &v[7]))
      << s;
  const size_t brace = s.find('{');
  ASSERT_NE(std::string::npos, brace) << s;
  ASSERT_EQ(4, std::sscanf(s.c_str() + brace, "{%u %u/%u/%u", &size, &year, &month, &day)) << s;
  // The report holds the low 32 bits of the file size, so the real size is masked in the same way:
  // a file of 5 GiB would be shown as 1 GiB.
  EXPECT_EQ(static_cast<unsigned>(fs::file_size(fs::path(ToUtf8(exe))) & 0xFFFFFFFFu), size);
  EXPECT_GE(year, 2020u);
  EXPECT_EQ('}', s.back());
  (void)flags;
}

}  // namespace
