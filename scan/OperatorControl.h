// The scan program's run: system check, command line, scan, display texts and the report.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "AppFlags.h"
#include "ClipProps.h"
#include "EngineLibControl.h"
#include "RegionalFormat.h"

namespace corvane::scan {

// The report form that the format and the output name ask for (exact, case-sensitive tests).
enum class eReportKind { Text, Xml, Json };
eReportKind ReportKindOf(const TAppFlags& flags);

// The system the program runs on passes when it is Linux on a 64-bit processor.
bool Is64BitLinux(std::string_view sysname, std::string_view machine);

// "Velmar version <product version> Copyright <year> <maker>"; empty when it cannot be made.
std::string CreatorLine();
// The five help lines, each description starting in column 19.
std::string HelpText();

class TOPC {
 public:
  explicit TOPC(std::vector<std::u16string> args, const RegionalFormat& format = RegionalFormat());

  eVelmarExit AppStart();

  TAppFlags AppFlags;
  TClipProps ClipProps;

 private:
  eVelmarExit CheckSystem();
  // The parsed command line; Done without going on for no arguments, "-version" and "-?".
  eVelmarExit ParseAppParams(bool* goOn);
  eVelmarExit SendOutput();

  std::vector<std::u16string> m_args;
  RegionalFormat m_format;
  TELC m_elc;
};

}  // namespace corvane::scan
