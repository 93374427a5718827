// Corvane.Plugin.HTML.x64: the HTML overlay plug-in QvOverlayHTML and the browser object
// CoCEFObject it (and the character generator's web items) draws pages with.
#include "CoCEFObject.h"
#include "CoQvOverlayHTML.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_CoCEFObject, CCoCEFObject)
OBJECT_ENTRY_AUTO(CLSID_QvOverlayHTML, CCoQvOverlayHTML)

CORVANE_COM_MODULE_ENTRY_POINTS()
