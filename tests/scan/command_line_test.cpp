// The program's command line, console messages and exit codes, run as it ships.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "OperatorControl.h"
#include "ScanTestSupport.h"

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;
using corvane::test::scan::VelmarRun;
using corvane::test::scan::TempFolder;
using corvane::test::scan::Velmar;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder with a local file of a kind the scan reports without opening it.
class VelmarCommandLine : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(m_temp.Path() / "notes.txt") << "not media\n"; }
  VelmarRun In(const std::vector<std::string>& args) { return Velmar(args, m_temp.Path()); }
  const fs::path& Dir() const { return m_temp.Path(); }

 private:
  TempFolder m_temp;
};

const std::string kTextStart = "\n\rGeneral\n\rCreator : Velmar version ";

TEST_F(VelmarCommandLine, MessagesAndExitCodes) {
  const std::string creator = CreatorLine() + "\n";
  ASSERT_EQ(0u, creator.rfind("Velmar version 1.", 0)) << creator;
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string output;  // exactly, or the start of a report
    bool prefix;
  } cases[] = {
      {{}, 0, creator, false},
      {{"-version"}, 0, creator, false},
      {{"-VERSION", "-i", "notes.txt"}, 0, creator, false},
      {{"-?"}, 0, HelpText() + "\n", false},
      {{"-f", "json", "-version"}, 1, "Error: Input file not provided\n", false},  // only as the first argument
      {{"-f", "json", "-i"}, 1, "Error: Input file not provided\n", false},
      {{"-i", "notes.txt", "-o", "no/such/folder/out.txt"}, 2, "Error: Folder of Output file not found\n", false},
      {{"-i", "notes.txt", "-o", "report.txt"}, 2, "Error: Folder of Output file not found\n", false},  // no folder part
      {{"-i", "missing.mp4"}, 3, "Error: Media file seems to be corrupt or unable to open\n", false},
      {{"-i", "notes.txt"}, 0, kTextStart, true},
      {{"-i", "notes.txt", "-F", "json"}, 0, kTextStart, true},  // "-f" only in lower case
      {{"-i", "notes.txt", "-f", "XML"}, 0, kTextStart, true},   // the format only in lower case
      {{"-i", "notes.txt", "-f"}, 0, kTextStart, true},
      {{"-I", "notes.txt", "-f", "json"}, 0, "{\"General\":", true},
      {{"-i", "notes.txt", "-f", "xml"}, 0, "<?xml", true},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const VelmarRun run = In(c.args);
    EXPECT_EQ(c.exitCode, run.exitCode) << line;
    if (c.prefix)
      EXPECT_EQ(0u, run.output.rfind(c.output, 0)) << line << "\n" << run.output;
    else
      EXPECT_EQ(c.output, run.output) << line;
  }
}

TEST_F(VelmarCommandLine, HelpDescriptionsStartInColumn19) {
  std::istringstream help(HelpText());
  int lines = 0;
  for (std::string line; std::getline(help, line); ++lines) {
    const size_t gap = line.find("  ");
    ASSERT_NE(std::string::npos, gap) << line;
    EXPECT_EQ(18u, line.find_first_not_of(' ', gap)) << line;
  }
  EXPECT_EQ(5, lines);
}

TEST_F(VelmarCommandLine, ReportFilesByFormatAndName) {
  // "./" names the current folder.
  VelmarRun run = In({"-i", "notes.txt", "-o", "./report.txt"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("File written: ./report.txt\n", run.output);
  EXPECT_EQ(0u, Read(Dir() / "report.txt").rfind(kTextStart, 0));
  // The output name's extension picks the form when the format does not ...
  run = In({"-i", "notes.txt", "-F", "json", "-o", "./r.json"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ('{', Read(Dir() / "r.json").front());
  run = In({"-i", "notes.txt", "-f", "XML", "-o", "./r.xml"});
  EXPECT_EQ(0u, Read(Dir() / "r.xml").rfind("<?xml", 0));
  // ... and the format wins over the extension.
  run = In({"-o", "./out.json", "-f", "xml", "-i", "notes.txt"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("File written: ./out.json\n", run.output);
  const std::string xml = Read(Dir() / "out.json");
  EXPECT_EQ(0u, xml.rfind("<?xml", 0)) << xml;
  EXPECT_NE(std::string::npos, xml.find("<FileTypeString>Unknown</FileTypeString>"));
  EXPECT_EQ(std::string::npos, xml.find("\xEF\xBB\xBF"));
}

TEST_F(VelmarCommandLine, AReportReplacesTheOldOneAndAFailedWriteLeavesNothingBehind) {
  std::ofstream(Dir() / "report.json") << "old";
  VelmarRun run = In({"-i", "notes.txt", "-o", "./report.json"});
  EXPECT_EQ(0, run.exitCode);
  const std::string json = Read(Dir() / "report.json");
  EXPECT_EQ(0u, json.rfind("{\"General\":", 0)) << json;
  EXPECT_NE('\xEF', json.front());
  // A folder in the report's place cannot be written over.
  fs::create_directories(Dir() / "taken.txt");
  run = In({"-i", "notes.txt", "-o", "./taken.txt"});
  EXPECT_EQ(4, run.exitCode);
  EXPECT_EQ("Error: Output file could not be written\n", run.output);
  EXPECT_TRUE(fs::is_directory(Dir() / "taken.txt"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Dir())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"notes.txt", "report.json", "taken.txt"}), left);
}

TEST_F(VelmarCommandLine, AReportIsWrittenIntoAPipeAndThroughALink) {
  // A pipe takes the report and stays a pipe. The test holds both ends open meanwhile, so that
  // neither the reader nor Velmar waits for the other; the reader sees its end once both let go.
  const fs::path fifo = Dir() / "report.fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0666));
  const int holder = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  std::string received;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
    if (fd >= 0) close(fd);
  });
  VelmarRun run = In({"-i", "notes.txt", "-f", "json", "-o", "./report.fifo"});
  close(holder);
  reader.join();
  EXPECT_EQ("File written: ./report.fifo\n", run.output);
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
  EXPECT_EQ(0u, received.rfind("{\"General\":", 0)) << received;

  // A link stays a link: the file it leads to gets the report, also through a chain of links and
  // when the file is not there yet.
  fs::create_directories(Dir() / "real");
  std::ofstream(Dir() / "real" / "old.txt") << "old";
  const struct {
    const char* link;
    const char* to;  // relative to the link's folder
    fs::path written;
  } links[] = {
      {"to-old.txt", "real/old.txt", Dir() / "real" / "old.txt"},
      {"to-new.txt", "real/new.txt", Dir() / "real" / "new.txt"},
      {"to-link.txt", "to-old.txt", Dir() / "real" / "old.txt"},
  };
  for (const auto& l : links) {
    SCOPED_TRACE(l.link);
    fs::create_symlink(l.to, Dir() / l.link);
    run = In({"-i", "notes.txt", "-o", std::string("./") + l.link});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Dir() / l.link)));
    EXPECT_EQ(0u, Read(l.written).rfind(kTextStart, 0));
  }
  // A loop of links leads nowhere.
  fs::create_symlink("loop-b", Dir() / "loop-a");
  fs::create_symlink("loop-a", Dir() / "loop-b");
  run = In({"-i", "notes.txt", "-o", "./loop-a"});
  EXPECT_EQ(4, run.exitCode);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Dir() / "loop-a")));
}

TEST_F(VelmarCommandLine, ADeviceIsWrittenIntoAndStaysADevice) {
  if (geteuid() != 0) GTEST_SKIP() << "device nodes need root";
  // First on nodes of the test's own (null and full), so that a write that replaces a device
  // never reaches the system's; then on /dev/null itself.
  const struct {
    const char* name;
    unsigned minor;
    int exitCode;
  } devices[] = {{"null", 3, 0}, {"full", 7, 4}};
  for (const auto& d : devices) {
    SCOPED_TRACE(d.name);
    const fs::path node = Dir() / d.name;
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, d.minor)) != 0) GTEST_SKIP() << "no device nodes here";
    const VelmarRun run = In({"-i", "notes.txt", "-o", std::string("./") + d.name});
    EXPECT_EQ(d.exitCode, run.exitCode) << run.output;
    ASSERT_TRUE(fs::is_character_file(fs::symlink_status(node)));
  }
  const VelmarRun run = In({"-i", "notes.txt", "-o", "/dev/null"});
  EXPECT_EQ("File written: /dev/null\n", run.output);
  EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
}

TEST(VelmarSystem, SixtyFourBitLinuxOnly) {
  EXPECT_TRUE(Is64BitLinux("Linux", "x86_64"));
  EXPECT_TRUE(Is64BitLinux("Linux", "aarch64"));
  EXPECT_FALSE(Is64BitLinux("Linux", "i686"));
  EXPECT_FALSE(Is64BitLinux("Linux", "armv7l"));
  EXPECT_FALSE(Is64BitLinux("FreeBSD", "x86_64"));
}

TEST(VelmarSystem, ReportKinds) {
  const struct {
    const char* format;
    const char16_t* output;
    eReportKind kind;
  } cases[] = {
      {"txt", u"", eReportKind::Text},     {"xml", u"", eReportKind::Xml},
      {"json", u"", eReportKind::Json},    {"XML", u"a.txt", eReportKind::Text},
      {"txt", u"a.xml", eReportKind::Xml}, {"txt", u"a.json", eReportKind::Json},
      {"txt", u"a.JSON", eReportKind::Text}, {"xml", u"a.json", eReportKind::Xml},
      {"", u"", eReportKind::Text},
  };
  for (const auto& c : cases) {
    TAppFlags flags;
    flags.Format = c.format;
    flags.OutputFilename = c.output;
    EXPECT_EQ(c.kind, ReportKindOf(flags)) << c.format;
  }
}

}  // namespace
}  // namespace corvane::scan
