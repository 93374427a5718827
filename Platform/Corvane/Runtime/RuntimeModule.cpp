// Corvane.Runtime: the frame factory module. Its one class, QvFactory, is the process's frame
// factory; every creation of the class hands out the same object.
#include "QvFactory.h"
#include "com/module.h"

using corvane::runtime::CQvFactory;

OBJECT_ENTRY_AUTO(CLSID_QvFactory, CQvFactory)

CORVANE_COM_MODULE_ENTRY_POINTS()
