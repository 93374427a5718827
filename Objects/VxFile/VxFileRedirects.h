// Where a property key of the file object is served when it is not the object's own: keys under
// "file::stat", "file::splitter", "file::adec", "file::vdec" and "file::ffm::" go to the current
// decoding chain, "preview" and "preview::..." to the preview object, with the key shortened.
#pragma once
#include "TypeLib/TESSALYLib.h"
#include "atlbase.h"

// The target for `key` and the key to use there (replaced in place). `chain` is the current
// chain's object (null when no file is open), `preview` the preview object (null when none); the
// target is asked for `iid` (IQvProps or IVxProps). S_OK with the target, the failure of asking
// the target (no target), or S_FALSE with no target and the key unchanged when the key stays with
// the object.
HRESULT VxFilePropsRedirect(IUnknown* chain, IUnknown* preview, REFIID iid, CComBSTR& key, IVxProps** target);
