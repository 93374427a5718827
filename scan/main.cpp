// Velmar: reports what a media file, stream or web address holds, as text, XML or JSON.
//   Velmar -i <input> [-f txt|xml|json] [-o <output file>] [-a]
#include "OperatorControl.h"
#include "win/userlocale.h"
#include "win/utf.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(corvane::win::ToUtf16(argv[i]));
  try {
    corvane::scan::TOPC opc(std::move(args), corvane::scan::RegionalFormat(corvane::win::UserLocale()));
    return static_cast<int>(opc.AppStart());
  } catch (...) {
    return 70;  // an internal failure, distinct from every reported one
  }
}
