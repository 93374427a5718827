// Short forms of the Playlist family's call arguments and answers, for its tests on the fake and
// on the real playlist.
#pragma once
#include <string>

#include "EngineTestSupport.h"
#include "support/Support.h"
#include "win/utf.h"

namespace corvane::test::playlist_args {

using remoting::CallResult;
using remoting::NamedValue;

inline std::u16string U16(const std::string& s) { return win::ToUtf16(s); }
inline NamedValue Id(int32_t id = 0) { return {"ID", id}; }
inline NamedValue T(const char* name, const std::string& text) { return {name, U16(text)}; }
inline NamedValue I(const char* name, int32_t n) { return {name, n}; }
inline NamedValue D(const char* name, double d) { return {name, d}; }
// A text answer, or "error: " and the error.
inline std::string Str(const CallResult& r) {
  return r.ok ? Narrow(std::get<std::u16string>(r.value)) : "error: " + r.error;
}

}  // namespace corvane::test::playlist_args
