// Corvane.Plugin.HTML.x64: the browser object CoCEFObject for the HTML overlay and the character
// generator's web items.
#include "CoCEFObject.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_CoCEFObject, CCoCEFObject)

CORVANE_COM_MODULE_ENTRY_POINTS()
