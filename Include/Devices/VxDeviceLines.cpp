/*
 * Picks a device line by searching each name for the part, case ignored; the lowest matching index
 * wins.
 */
#include "Devices/VxDeviceLines.h"

#include <string>

bool TextContainsNoCase(LPCWSTR text, LPCWSTR part) {
  if (!text || !part) return false;
  const size_t n = std::char_traits<char16_t>::length(part);
  for (LPCWSTR p = text; *p; ++p)
    if (_wcsnicmp(p, part, n) == 0) return true;
  // Decides for an empty text, whose loop never runs.
  return n == 0;
}

LONG QvDeviceLineFind(IUnknown* object, eQvDeviceType type, LPCWSTR part, CComPtr<IQvDevice>& device) {
  CComQIPtr<IQvDevice> qvDevice(object);
  // Set before the checks below, so the caller can get a device together with -1.
  device = qvDevice;
  LONG count = 0;
  if (!qvDevice || FAILED(qvDevice->DeviceGetCount(type, &count))) return -1;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR line;
    if (SUCCEEDED(qvDevice->DeviceGetByIndex(type, i, &line, nullptr)) && TextContainsNoCase(line, part)) return i;
  }
  return -1;
}
