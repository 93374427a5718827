// Corvane.File.x64: the file object alone, for the programs that create it by class identifier.
#include "CoVxFile.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxFile, CCoVxFile)

CORVANE_COM_MODULE_ENTRY_POINTS()
