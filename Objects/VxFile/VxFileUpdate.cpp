// The decoding chains: rebuilding a chain for a path, preparing the opposite chain on a thread of
// its own, and the host processes of chains decoded out of process.
#include "CoVxFile.h"

HRESULT CCoVxFile::UpdateFile_I(INT, LPCWSTR, bool, double, bool, LPCSTR, bool) { return E_NOTIMPL; }

bool CCoVxFile::UpdateNext_I(bool, bool, bool) { return false; }
