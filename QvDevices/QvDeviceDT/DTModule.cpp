// Corvane.Device.DT.x64: the DekTec device module, an in-process server of the output class
// QvRenderDT and the capture class QvCaptureDT, created by the renderer and the live source by
// class identifier or straight from the module's class factory ("dev_dt.dll").
#include "CCoQvRenderDT.h"
#include "CoQvCaptureDT.h"
#include "com/moduleshell.h"

OBJECT_ENTRY_AUTO(CLSID_QvRenderDT, CCoQvRenderDT)
OBJECT_ENTRY_AUTO(CLSID_QvCaptureDT, CoQvCaptureDT)

namespace {

// The object map's order: the output class, then the capture class.
const corvane::com::ModuleClass kClasses[] = {
    {&CLSID_QvRenderDT, u"QvRenderDT Class", u"{BD3B08B3-F4B3-424F-96B6-5D756F3D24BE}"},
    {&CLSID_QvCaptureDT, u"QvCaptureDT Class", u"{60600373-B45E-4BB8-B2C3-875E9AC0899A}"},
};
const corvane::com::ModuleShell kShell = {u"{EA8C09D2-3FA8-4909-A148-6B41F2B744C9}", kClasses};

}  // namespace

CORVANE_COM_MODULE_SHELL(kShell)
