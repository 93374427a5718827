// The program's command line, console messages and exit codes, run as it ships.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

const std::string kTextStart = "\r\nGeneral\r\nCreator : Velmar version ";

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
  // A name without a folder is written into the current folder.
  VelmarRun run = In({"-i", "notes.txt", "-o", "report.txt"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("File written: report.txt\n", run.output);
  EXPECT_EQ(0u, Read(Dir() / "report.txt").rfind(kTextStart, 0));
  // The output name's extension picks the form when the format does not ...
  run = In({"-i", "notes.txt", "-F", "json", "-o", "r.json"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ('{', Read(Dir() / "r.json").front());
  run = In({"-i", "notes.txt", "-f", "XML", "-o", "r.xml"});
  EXPECT_EQ(0u, Read(Dir() / "r.xml").rfind("<?xml", 0));
  // ... and the format wins over the extension.
  run = In({"-o", "out.json", "-f", "xml", "-i", "notes.txt"});
  EXPECT_EQ(0, run.exitCode);
  EXPECT_EQ("File written: out.json\n", run.output);
  const std::string xml = Read(Dir() / "out.json");
  EXPECT_EQ(0u, xml.rfind("<?xml", 0)) << xml;
  EXPECT_NE(std::string::npos, xml.find("<FileTypeString>Unknown</FileTypeString>"));
  EXPECT_EQ(std::string::npos, xml.find("\xEF\xBB\xBF"));
}

TEST_F(VelmarCommandLine, AReportReplacesTheOldOneAndAFailedWriteLeavesNothingBehind) {
  std::ofstream(Dir() / "report.json") << "old";
  VelmarRun run = In({"-i", "notes.txt", "-o", "report.json"});
  EXPECT_EQ(0, run.exitCode);
  const std::string json = Read(Dir() / "report.json");
  EXPECT_EQ(0u, json.rfind("{\"General\":", 0)) << json;
  EXPECT_NE('\xEF', json.front());
  // A folder in the report's place cannot be written over.
  fs::create_directories(Dir() / "taken.txt");
  run = In({"-i", "notes.txt", "-o", "taken.txt"});
  EXPECT_EQ(4, run.exitCode);
  EXPECT_EQ("Error: Output file could not be written\n", run.output);
  EXPECT_TRUE(fs::is_directory(Dir() / "taken.txt"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Dir())) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"notes.txt", "report.json", "taken.txt"}), left);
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
