// What a destination alone tells of the output format, for a parameter line without "format":
// the scheme of a stream URL and the file extension.
#pragma once
#include <string>

#include "windows.h"

// The format a destination implies: "rtmp_h264" for the scheme rtmp, "wm_streaming" for mms and
// mmsh; the extensions ".wmv" (wm_streaming), ".m2v" (rtmp_h264) and ".flv" (rtmp_vp6) override
// the scheme. Empty for none. A scheme counts only when "//" follows its colon; the extension is
// taken after the last slash, backslash or colon, and a dot at the first character is none.
std::u16string WriterFormatDetect(LPCWSTR destination);

// The scheme of a stream URL ("rtmp" of "rtmp://host/app"), as written; empty when "//" does not
// follow the first colon.
std::u16string WriterSchemeOf(LPCWSTR destination);

// The skip counter of a pause of `seconds`: 100-ns units, negative times as 0, rounded to the
// nearest unit with halves away from zero (VxSecondsToTime).
LONGLONG WriterSkipUnits(double seconds);
