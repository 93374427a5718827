/*
 * Reads a destination's scheme and extension as views into its text and compares them, ignoring
 * ASCII case, with fixed names. The extension is tested after the scheme and overwrites its
 * result, and a null destination counts as empty text.
 */
#include "VxWriterDestination.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "Base/VxClock.h"

namespace {
// Only A to Z are folded, so the result does not depend on the locale.
bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "C:\a.wmv" has a colon but no "//" after it, so a drive letter is not taken for a scheme.
std::u16string_view Scheme(std::u16string_view name) {
  const size_t colon = name.find(u':');
  if (colon == std::u16string_view::npos || name.substr(colon + 1, 2) != u"//") return {};
  return name.substr(0, colon);
}

std::u16string_view Extension(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return {};
  const size_t separator = name.find_last_of(u"/\\:");
  if (separator != std::u16string_view::npos && separator > dot) return {};
  return name.substr(dot);
}
}  // namespace

std::u16string WriterFormatDetect(LPCWSTR destination) {
  const std::u16string_view name(destination ? destination : u"");
  std::u16string format;
  const std::u16string_view scheme = Scheme(name);
  if (SameText(scheme, u"rtmp"))
    format = u"rtmp_h264";
  else if (SameText(scheme, u"mms") || SameText(scheme, u"mmsh"))
    format = u"wm_streaming";
  const std::u16string_view extension = Extension(name);
  if (SameText(extension, u".wmv"))
    format = u"wm_streaming";
  else if (SameText(extension, u".m2v"))
    format = u"rtmp_h264";
  else if (SameText(extension, u".flv"))
    format = u"rtmp_vp6";
  return format;
}

std::u16string WriterSchemeOf(LPCWSTR destination) {
  return std::u16string(Scheme(destination ? destination : u""));
}

// A pause of 1.5 seconds gives 15000000 units.
LONGLONG WriterSkipUnits(double seconds) { return VxSecondsToTime(std::max(seconds, 0.0)); }
