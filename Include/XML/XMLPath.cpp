// Cutting property paths ("object::stat.debug", "input[2]::name", "scene[intro]::x") into
// segments. Segments point into the caller's text; nothing is copied.
#include <cstdint>
#include <new>

#include "XML/XMLNode.h"
#include "windows.h"

namespace XMLParse {

namespace {

bool IsSeparator(LPCWSTR p) { return p[0] == u':' && p[1] == u':'; }

// The end of the selector that starts after a '[' at `open`, or null when the brackets turn out to
// be ordinary name characters (a ']' followed by a character that is not followed by ':').
LPCWSTR SelectorEnd(LPCWSTR open, LPCWSTR* resume) {
  LPCWSTR q = open + 1;
  for (;;) {
    if (!*q || IsSeparator(q)) return q;
    if (*q == u']') {
      if (!q[1]) return q + 1;
      // "]:" and "]c:" keep the selector going; "]cd" makes the brackets part of the name.
      if (q[1] == u':' || q[2] == u':') {
        ++q;
        continue;
      }
      *resume = q + 1;
      return nullptr;
    }
    ++q;
  }
}

}  // namespace

LPCWSTR PropsPathSegmentParse(LPCWSTR text, INT* nameLen, INT* index, LPCWSTR* idText, INT* idLen) {
  INT name = 0, number = 0, idLength = 0;
  LPCWSTR id = nullptr, separator = nullptr;
  if (text) {
    LPCWSTR p = text;
    for (;;) {
      if (!*p) {
        name = static_cast<INT>(p - text);
        break;
      }
      if (IsSeparator(p)) {
        name = static_cast<INT>(p - text);
        separator = p;
        break;
      }
      if (*p != u'[') {
        ++p;
        continue;
      }
      LPCWSTR resume = nullptr;
      const LPCWSTR end = SelectorEnd(p, &resume);
      if (!end) {
        p = resume;
        continue;
      }
      name = static_cast<INT>(p - text);
      const LPCWSTR first = p + 1;
      // Up to six digits (a ']' aside; none at all counts too) select by position, anything
      // else by the id attribute.
      bool numeric = true;
      int digits = 0;
      for (LPCWSTR c = first; c < end && numeric; ++c) {
        if (*c == u']') continue;
        numeric = *c >= u'0' && *c <= u'9' && ++digits <= 6;
      }
      if (numeric) {
        number = static_cast<INT>(static_cast<uint32_t>(_wcstoi64(first, nullptr, 0)));  // leading 0: octal
      } else {
        id = first;
        idLength = static_cast<INT>(end - first);
        // The selector's last character goes: the closing bracket of "[text]", or the last
        // character of an unclosed selector ("x[ab]c::y" selects the id "ab]").
        if (idLength > 0) --idLength;
      }
      LPCWSTR s = end;
      while (*s && *s != u':') ++s;
      if (*s) separator = s;
      break;
    }
  }
  if (nameLen) *nameLen = name;
  if (index) *index = number;
  if (idText) *idText = id;
  if (idLen) *idLen = idLength;
  return separator;
}

bool PropsPathLastEmpty(LPCWSTR path) {
  INT nameLen = 0;
  for (LPCWSTR p = path;;) {
    const LPCWSTR separator = PropsPathSegmentParse(p, &nameLen, nullptr, nullptr, nullptr);
    if (!separator) return nameLen <= 0;
    p = separator + 2;
  }
}

INT PropsPathSplit(LPCWSTR path, std::vector<SPathSegment>& segments) {
  if (!path || !*path) return 0;
  INT count = 0;
  for (LPCWSTR p = path;;) {
    SPathSegment segment;
    segment.pszName = p;
    const LPCWSTR separator =
        PropsPathSegmentParse(p, &segment.nNameLen, &segment.nIndex, &segment.pszId, &segment.nIdLen);
    try {
      segments.push_back(segment);
    } catch (const std::bad_alloc&) {
      throw static_cast<HRESULT>(E_OUTOFMEMORY);
    }
    ++count;
    if (!separator) break;
    p = separator + 2;
  }
  return count;
}

}  // namespace XMLParse
