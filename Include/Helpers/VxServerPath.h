// Where the out-of-process server program of the media objects is.
#pragma once
#include "atlbase.h"

// The full path of the server program: the frame factory's global setting "__vxserver_path_" as it
// stands when it is set, else the first "VxServer.exe" found beside this module, in the frame
// factory's "dll-path" folder or beside the host program. Null when there is none. The search is
// made once for each "dll-path" (the last one's result is kept); the setting is read every time.
BSTR VxServerPathGet();

namespace VxServerPath {
// The same from the given setting and candidate paths (each cut after its last separator).
BSTR Find(LPCWSTR setting, LPCWSTR modulePath, LPCWSTR dllPath, LPCWSTR exePath);
}  // namespace VxServerPath
