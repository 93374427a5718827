// The scan program's run.
#include "OperatorControl.h"

#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Console.h"
#include "ReportStrings.h"
#include "Reports.h"
#include "win/module.h"
#include "win/text.h"
#include "win/utf.h"
#include "win/versiontext.h"

#ifndef VELMAR_MAKER
#define VELMAR_MAKER "Corvane"
#endif

namespace corvane::scan {
namespace {

namespace fs = std::filesystem;

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) { return win::AsciiCaseCompare(a, b) == 0; }

std::string HelpLine(const char* option, const char* description, int width) {
  char line[128];
  // `width` is the field the description is right-aligned in, so it sets the blanks between the
  // two. Each caller picks 18 - option length + description length to start all descriptions in
  // one column: "-i <input_file>" has 15 characters and "input file" 10, which gives 13.
  std::snprintf(line, sizeof line, "%s%*s", option, width, description);
  return line;
}

}  // namespace

eReportKind ReportKindOf(const TAppFlags& flags) {
  const std::string ext = fs::path(win::PathToNative(flags.OutputFilename)).extension().string();
  // Either the format or the output's extension is enough, and XML is tested first: "-f json -o
  // ./a.xml" gives XML. Any other format, "txt" included, does not overrule a known extension.
  // Both comparisons are case-sensitive.
  if (flags.Format == "xml" || ext == ".xml") return eReportKind::Xml;
  if (flags.Format == "json" || ext == ".json") return eReportKind::Json;
  return eReportKind::Text;
}

bool Is64BitLinux(std::string_view sysname, std::string_view machine) {
  return sysname == "Linux" && (machine == "x86_64" || machine == "aarch64");
}

std::string CreatorLine() {
  try {
    const std::string version = win::ToUtf8(win::ProgramVersionText(u"ProductVersion"));
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // tm_year counts from 1900, so 124 becomes 2024 in the line below.
    localtime_r(&now, &tm);
    return "Velmar version " + version + " Copyright " + std::to_string(tm.tm_year + 1900) + " " VELMAR_MAKER;
  } catch (...) {
    // Without a version text the line is empty, but help and reports can still be written.
    return {};
  }
}

std::string HelpText() {
  return HelpLine("-?", "show help", 25) + "\n" + HelpLine("-i <input_file>", "input file", 13) + "\n" +
         HelpLine("-f <format>", "txt, xml or json", 23) + "\n" + HelpLine("-o <output file>", "output file", 13) +
         "\n" + HelpLine("-a", "more accurate duration", 38);
}

TOPC::TOPC(std::vector<std::u16string> args, const RegionalFormat& format)
    : m_args(std::move(args)), m_format(format) {}

eVelmarExit TOPC::CheckSystem() {
  struct utsname name {};
  // The pointer size tells how the program was built and uname what it runs on; both must fit.
  if (sizeof(void*) == 8 && uname(&name) == 0 && Is64BitLinux(name.sysname, name.machine)) return eVelmarExit::Done;
  ConsoleLine("Error: 64-bit Linux required");
  return eVelmarExit::SystemCheck;
}

eVelmarExit TOPC::ParseAppParams(bool* goOn) {
  *goOn = false;
  // Only the first argument is tested for "-version" and "-?". These branches return Done with
  // *goOn still false, which ends the run without a scan.
  if (m_args.empty() || EqualsNoCase(m_args.front(), u"-version")) {
    ConsoleLine(CreatorLine());
    return eVelmarExit::Done;
  }
  if (EqualsNoCase(m_args.front(), u"-?")) {
    ConsoleLine(HelpText());
    return eVelmarExit::Done;
  }
  // Every argument is looked at, values too: "-i -a" takes "-a" as the input and as an option.
  for (size_t i = 0; i < m_args.size(); ++i) {
    const std::u16string& arg = m_args[i];
    const bool hasNext = i + 1 < m_args.size();
    if (EqualsNoCase(arg, u"-i")) {
      // A trailing "-i" has no value and is ignored, which ends in InputMissing if no earlier one
      // gave a name. When the option is repeated, the last value wins.
      if (hasNext) AppFlags.InputFilename = m_args[i + 1];
    } else if (arg == u"-f") {
      // A trailing "-f" empties the format, so the default "txt" is gone and the output's
      // extension alone picks the report.
      AppFlags.Format = hasNext ? win::ToUtf8(m_args[i + 1]) : std::string();
    } else if (EqualsNoCase(arg, u"-o")) {
      if (hasNext) AppFlags.OutputFilename = m_args[i + 1];
    } else if (arg == u"-a") {
      AppFlags.AccurateDuration = true;
    }
  }
  if (AppFlags.InputFilename.empty()) {
    ConsoleLine("Error: Input file not provided");
    return eVelmarExit::InputMissing;
  }
  if (!AppFlags.OutputFilename.empty()) {
    // A name without any folder part counts as a folder that is not there ("./name" names the current one).
    const fs::path folder = fs::path(win::PathToNative(AppFlags.OutputFilename)).parent_path();
    std::error_code ec;
    // The folder is checked before the scan, so a mistyped path is reported without opening the
    // media first.
    if (folder.empty() || !fs::is_directory(folder, ec)) {
      ConsoleLine("Error: Folder of Output file not found");
      return eVelmarExit::OutputFolderMissing;
    }
  }
  *goOn = true;
  return eVelmarExit::Done;
}

eVelmarExit TOPC::SendOutput() {
  const ReportHead head{CreatorLine(), AppFlags.InputFilename};
  std::string report;
  switch (ReportKindOf(AppFlags)) {
    case eReportKind::Xml: report = XmlReport(head, ClipProps, m_format); break;
    case eReportKind::Json: report = JsonReport(head, ClipProps); break;
    default: report = TextReport(head, ClipProps); break;
  }
  if (AppFlags.OutputFilename.empty()) {
    // On the console the report ends its last line, as a script reading lines expects.
    if (!report.empty() && report.back() != '\n') report += '\n';
    ConsoleWrite(report);
    return eVelmarExit::Done;
  }
  if (!ReportFileWrite(AppFlags.OutputFilename, report)) {
    ConsoleLine("Error: Output file could not be written");
    return eVelmarExit::OutputNotWritten;
  }
  ConsoleLine("File written: " + win::ToUtf8(AppFlags.OutputFilename));
  return eVelmarExit::Done;
}

eVelmarExit TOPC::AppStart() {
  if (const eVelmarExit system = CheckSystem(); system != eVelmarExit::Done) return system;
  bool goOn = false;
  // goOn decides here and not the exit code, because help and version return Done as well.
  if (const eVelmarExit parsed = ParseAppParams(&goOn); !goOn) return parsed;
  // ScanFile has already printed its message when it returns false, so none is added.
  if (!m_elc.ScanFile(AppFlags, ClipProps)) return eVelmarExit::MediaUnopenable;
  // Must run between the scan and the output: it turns the numbers just read into the display
  // texts.
  GenerateStrings(ClipProps, m_format);
  return SendOutput();
}

}  // namespace corvane::scan
