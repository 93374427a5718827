// The configuration file of a simulated kit, named by an environment variable.
#pragma once
#include <string>

// The text of the file that `variable` names; empty when the variable is unset or empty. A file
// that cannot be read gives the empty text and a line on stderr naming `kitName`.
std::string SimConfigTextFromEnvironment(const char* variable, const char* kitName);
