// The parsed command line and the program's exit codes.
#pragma once
#include <string>

namespace corvane::scan {

struct TAppFlags {
  std::u16string InputFilename;   // the file, stream or address to scan
  std::string Format = "txt";     // "txt", "xml" or "json"
  std::u16string OutputFilename;  // the report file; empty: the console
  bool AccurateDuration = false;  // the scanned object measures the duration while opening
};

// How a run ends, for scripts.
enum class eVelmarExit : int {
  Done = 0,                 // a report, or help, version and no arguments
  InputMissing = 1,         // "Error: Input file not provided"
  OutputFolderMissing = 2,  // "Error: Folder of Output file not found"
  MediaUnopenable = 3,      // "Error: Media file seems to be corrupt or unable to open"
  OutputNotWritten = 4,     // "Error: Output file could not be written"
  SystemCheck = 5,          // "Error: 64-bit Linux required"
};

}  // namespace corvane::scan
