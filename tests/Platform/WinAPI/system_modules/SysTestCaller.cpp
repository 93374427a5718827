// A module outside libs/ that loads modules by name: a bare name is searched in its folder first.
#include "win/module.h"

extern "C" __attribute__((visibility("default"))) HMODULE SysTestCallerLoad(LPCWSTR name) { return LoadLibraryW(name); }
