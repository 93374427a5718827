#include "SimKit/SimConfig.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string SimConfigTextFromEnvironment(const char* variable, const char* kitName) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return {};
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  if (!file) {
    std::fprintf(stderr, "%s kit: cannot read %s file %s\n", kitName, variable, path);
    return {};
  }
  return text.str();
}
