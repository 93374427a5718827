// Velmar: reports what a media file, stream or web address holds, as text, XML or JSON.
//   Velmar -i <input> [-f txt|xml|json] [-o <output file>] [-a]
#include <locale>

#include "OperatorControl.h"
#include "win/utf.h"

namespace {

// The environment's locale for the report's regional formats; "C" when it names none known. It is
// not made the global locale, so that the C library's number parsing inside the decoder stays "C".
std::locale RegionalLocale() {
  try {
    return std::locale("");
  } catch (const std::exception&) {
    return std::locale::classic();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int i = 1; i < argc; ++i) args.push_back(corvane::win::ToUtf16(argv[i]));
  try {
    corvane::scan::TOPC opc(std::move(args), corvane::scan::RegionalFormat(RegionalLocale()));
    return static_cast<int>(opc.AppStart());
  } catch (...) {
    return 70;  // an internal failure, distinct from every reported one
  }
}
