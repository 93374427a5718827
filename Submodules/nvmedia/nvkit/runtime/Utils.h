// Small utilities of the framework (namespace nvutils): rationals, texts, URLs and the paths of the
// running process. The functions marked NVUTILS_EXPORT have default visibility, for the module that
// links the framework to export.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "win/text.h"

#define NVUTILS_EXPORT __attribute__((visibility("default")))

namespace nvutils {

// A time base or a frame rate.
struct Rational {
  int32_t num = 0;
  int32_t den = 0;
  friend bool operator==(const Rational&, const Rational&) = default;
};

// a/g : b/g with g their greatest common divisor (positive), and g; {0:0, 0} for a = b = 0.
std::pair<Rational, int64_t> reduce(int64_t a, int64_t b);
// The rational nearest to x: the nearest candidate within the (absolute) tolerance, else the first
// continued-fraction convergent within it. {0:1} for a value that is not finite.
Rational dbl2rat(double x, std::vector<Rational> candidates, double tolerance);

// printf-style formatting in the system's dialect, type-checked: each argument is converted by its
// real type (std::string and views included), a missing or unsuitable one prints "(bad arg)". One
// formatter serves the whole system.
NVUTILS_EXPORT std::string str_format_captured(const char* format, const corvane::win::FormatArg* args, size_t count);
template <class... A>
std::string str_format(const char* format, const A&... args) {
  const corvane::win::FormatArg captured[sizeof...(A) + 1] = {corvane::win::CaptureFormatArg(args)...};
  return str_format_captured(format, captured, sizeof...(A));
}
// Every upper-case letter becomes "_" and the letter lowered, except at the first position, which is
// only lowered: FrameVideo -> frame_video, AV -> a_v.
std::string str_snake_case(std::string_view text);
// ASCII lower case.
std::string str_lower(std::string_view text);
// The non-empty texts joined with the separator.
std::string str_append(const std::vector<std::string>& texts, std::string_view separator);
// The texts are equal (ASCII letters without regard to case when asked).
bool str_is_same(std::string_view a, std::string_view b, bool ignoreCase);
// The position of `part` in `text` from `start`, or -1.
int64_t str_find(std::string_view text, std::string_view part, bool ignoreCase, size_t start);
// The text begins with the prefix, letters compared without regard to case; `rest` gets what follows.
bool str_is_prefix(std::string_view text, std::string_view prefix, std::string* rest = nullptr);
// The text ends with the suffix (exact); `rest` gets what precedes it.
bool str_is_postfix(std::string_view text, std::string_view suffix, std::string* rest = nullptr);
// The whole file; an empty text when it cannot be read, with the reason in `error` when given.
// `mode` is the reading mode of the callers (1: as bytes); files are always read as bytes here.
std::string str_load(const std::filesystem::path& path, int mode, std::string* error = nullptr);
// The time of day, "HH:MM:SS" or "HH:MM:SS.mmm", of now plus `offsetMs`, in UTC or local time (TZ).
std::string str_time_now(bool utc, bool milliseconds, int64_t offsetMs);

// False for a URL of two characters or fewer or without "://"; else the text before the first
// "://" goes to `protocol` and the text after it to `rest` (each when given).
bool is_protocol(std::string_view url, std::string* protocol = nullptr, std::string* rest = nullptr);
// The 1-based position of the first entry equal to the URL's protocol (exact), 0 for none; `rest`
// is set on a match.
size_t is_protocols(std::string_view url, const std::vector<std::string>& protocols, std::string* rest = nullptr);

// The running executable's full path, its file name and its folder; the folder of the module that
// holds this code.
NVUTILS_EXPORT nvkit::nvbase::NvResult<std::filesystem::path> GetCurrentProcessPath();
NVUTILS_EXPORT nvkit::nvbase::NvResult<std::filesystem::path> GetCurrentProcessFilename();
NVUTILS_EXPORT nvkit::nvbase::NvResult<std::filesystem::path> GetCurrentProcessFolder();
NVUTILS_EXPORT nvkit::nvbase::NvResult<std::filesystem::path> GetLibraryFolder();

}  // namespace nvutils
