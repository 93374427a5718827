// Writes the reference of TarvoService's operations from the engine's registration table.
//   operations_reference                  prints it (the repository keeps it as docs/operations.md)
//   operations_reference --check FILE     exit 1, with how to regenerate, when FILE differs from it
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "TarvoService.h"
#include "remoting/Reference.h"

namespace {

constexpr const char* kRegenerate =
    "Regenerate it from the repository's top folder:\n"
    "  cmake --build build --target operations_reference && build/bin/operations_reference > docs/operations.md";

// The first line where the two texts differ, 1-based.
size_t FirstDifferentLine(const std::string& a, const std::string& b) {
  size_t line = 1;
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '\n') ++line;
  }
  return line;
}

int Check(const std::string& path, const std::string& reference) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "Cannot read " << path << "\n" << kRegenerate << "\n";
    return 1;
  }
  std::ostringstream committed;
  committed << in.rdbuf();
  if (committed.str() == reference) return 0;
  std::cerr << path << " differs from the reference of the current table of operations (from line "
            << FirstDifferentLine(committed.str(), reference) << ").\n"
            << kRegenerate << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string reference = corvane::remoting::OperationsReference(*corvane::engine::MakeTarvoService());
  const std::string flag = argc > 1 ? argv[1] : "";
  if (argc == 3 && flag == "--check") return Check(argv[2], reference);
  if (argc != 1) {
    std::cerr << "usage: operations_reference [--check FILE]\n";
    return 2;
  }
  std::cout << reference;
  return std::cout.good() ? 0 : 1;
}
