// The three report forms of a scanned clip (after GenerateStrings), each as the full text of the
// report in UTF-8, and the write of a report file.
#pragma once
#include <string>

#include "ClipProps.h"
#include "RegionalFormat.h"

namespace corvane::scan {

// What every report names besides the clip record.
struct ReportHead {
  std::string creator;         // the creator line
  std::u16string fileName;     // the input as given
};

// Lines end with CR LF; a value line is "label : value", left out when the value is empty.
std::string TextReport(const ReportHead& head, const TClipProps& clip);
// A "Root" document: "General", "Image", one "Video", "Audio", "Text" per track; values empty or 0
// are left out.
std::string XmlReport(const ReportHead& head, const TClipProps& clip, const RegionalFormat& format);
// One object without white space; every member present; characters outside 32..127 as \u escapes.
std::string JsonReport(const ReportHead& head, const TClipProps& clip);

// Writes `text` into a new file beside `path` and renames it over `path`, so that a failed write
// leaves an earlier report in place; false on failure (nothing is left behind).
bool ReportFileWrite(const std::u16string& path, const std::string& text);

}  // namespace corvane::scan
