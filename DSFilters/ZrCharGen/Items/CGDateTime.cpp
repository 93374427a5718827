// See CGDateTime.h.
#include "CGDateTime.h"

LPCWSTR FormatDateTime(LCID, DWORD, const SYSTEMTIME&, LPCWSTR, LPWSTR out, INT) { return out; }
void ElapsedToSystemTime(LONGLONG, SYSTEMTIME* fields) { *fields = SYSTEMTIME{}; }
