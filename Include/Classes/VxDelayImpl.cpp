/*
 * Holds the delay base's code that doesn't depend on its template argument: the table of forwarded
 * settings, the key test that searches it, and the formatting of the held span.
 */
#include "Classes/VxDelayImpl.h"

namespace VxDelayDetail {

const LPCWSTR kForwardedKeys[] = {u"mdelay.time",          u"mdelay.quality",         u"mdelay.split_progressive",
                                  u"mdelay.buffer_path",   u"mdelay.buffer_duration", u"mdelay.buffer_size_mem",
                                  u"mdelay.delete_on_close", u"mdelay.reset_on_open", u"mdelay.static_mute",
                                  u"mdelay.static_deinterlace", nullptr};

// The result points into `key` and lives only as long: "OBJECT::mdelay.time" gives "mdelay.time",
// "object::mdelay.Time" null.
LPCWSTR ForwardedKey(LPCWSTR key) {
  constexpr INT kPrefix = 8;  // "object::"
  if (!key || wcslen(key) < static_cast<size_t>(kPrefix) || _wcsnicmp(key, u"object::", kPrefix) != 0) return nullptr;
  const LPCWSTR rest = key + kPrefix;
  for (const LPCWSTR* name = kForwardedKeys; *name; ++name)
    if (lstrcmpW(rest, *name) == 0) return rest;
  return nullptr;
}

// Times are in 100 ns units: 0 to 25000000 gives "2.50".
CComBSTR SpanText(LONGLONG start, LONGLONG end) {
  WCHAR text[64];
  DoubleToStr(static_cast<double>(end - start) / 10000000.0, text, 2);
  CComBSTR out(text);
  if (!out.m_str) throw static_cast<HRESULT>(E_OUTOFMEMORY);
  return out;
}

}  // namespace VxDelayDetail
