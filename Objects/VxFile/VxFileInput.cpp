// The file object's frame input: frames from the current chain are admitted, timed and handed on;
// at the end of a file the object stops, loops, or switches without a gap to the opposite chain.
#include "CoVxFile.h"

HRESULT CCoVxFile::OnFileComplete(LPCWSTR, IUnknown*, INT, INT) { return E_NOTIMPL; }

HRESULT CCoVxFile::SwitchToNext_Int(bool, INT) { return E_NOTIMPL; }

double CCoVxFile::FileRewind_I(IUnknown*, double, double, double) { return 0.0; }
