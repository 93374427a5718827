#include "Base/VxNumberList.h"

#include <new>

#include "win/text.h"

namespace {
constexpr size_t kMaxValues = 0x0FFFFFFF;
bool IsNumberChar(char16_t c) { return c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'); }
}  // namespace

HRESULT ParseNumberList(LPCWSTR text, std::vector<double>& list) {
  if (!text || !*text) return E_INVALIDARG;
  for (LPCWSTR p = text; *p;) {
    if (!IsNumberChar(*p)) {
      ++p;
      continue;
    }
    const double value = wcstod(p, nullptr);
    if (list.size() < kMaxValues) {
      try {
        list.push_back(value);
      } catch (const std::bad_alloc&) {
        // A list that cannot grow drops the number, as a full one does.
      }
    }
    while (*p && IsNumberChar(*p)) ++p;
  }
  return list.empty() ? S_FALSE : S_OK;
}
