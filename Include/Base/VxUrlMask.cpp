#include "Base/VxUrlMask.h"

#include <algorithm>

#include "Base/VxPaths.h"

namespace {

char16_t Lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Names whose values are secrets.
constexpr std::u16string_view kSecretNames[] = {u"passphrase", u"password", u"pass",   u"pwd", u"key",
                                                 u"streamkey",  u"token",    u"secret", u"auth"};

}  // namespace

bool IsSecretName(std::u16string_view name) {
  for (auto secret : kSecretNames)
    if (EqualsNoCase(name, secret)) return true;
  return false;
}

std::u16string MaskUrl(std::u16string_view path) {
  std::u16string out(path);
  const size_t scheme = out.find(u"://");
  if (scheme == std::u16string::npos) return out;
  // user:password@host -> ***:***@host
  const size_t authority = scheme + 3;
  const size_t authorityEnd = std::min(out.find_first_of(u"/?#", authority), out.size());
  const size_t at = out.rfind(u'@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  if (at != std::u16string::npos && at >= authority && at < authorityEnd) out.replace(authority, at - authority, u"***");
  // name=value pairs of the query whose names are secrets
  const size_t query = out.find(u'?');
  if (query == std::u16string::npos) return out;
  size_t pos = query + 1;
  while (pos < out.size()) {
    size_t end = out.find_first_of(u"&#", pos);
    if (end == std::u16string::npos) end = out.size();
    const size_t eq = out.find(u'=', pos);
    if (eq != std::u16string::npos && eq < end && IsSecretName(std::u16string_view(out).substr(pos, eq - pos))) {
      out.replace(eq + 1, end - eq - 1, u"***");
      end = eq + 4;
    }
    if (end >= out.size() || out[end] == u'#') break;
    pos = end + 1;
  }
  return out;
}

std::u16string MaskUrlName(std::u16string_view path) {
  const std::u16string masked = MaskUrl(path);
  return PathFindFileNameW2(masked.c_str());
}

std::u16string MaskUrlsInLine(std::u16string_view line) {
  auto isSchemeChar = [](char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'-' || c == u'.';
  };
  std::u16string out;
  size_t pos = 0;
  for (;;) {
    const size_t marker = line.find(u"://", pos);
    if (marker == std::u16string_view::npos) break;
    size_t start = marker;
    while (start > pos && isSchemeChar(line[start - 1])) --start;
    size_t end = line.find_first_of(u" \t\r\n'\"", marker);
    if (end == std::u16string_view::npos) end = line.size();
    out.append(line.substr(pos, start - pos));
    out += MaskUrl(line.substr(start, end - start));
    pos = end;
  }
  out.append(line.substr(pos));
  return out;
}
