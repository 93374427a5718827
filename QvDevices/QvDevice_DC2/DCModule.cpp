// Corvane.Device.DC.x64: the DELTACAST device module, an in-process server of the capture class
// QvCaptureDC and the output class QvRendererDC, created by the live source and the renderer by
// class identifier or straight from the module's class factory ("dev_dc.dll").
#include "CoQvCaptureDC.h"
#include "CoQvRendererDC.h"
#include "com/moduleshell.h"

OBJECT_ENTRY_AUTO(CLSID_QvCaptureDC, CCoQvCaptureDC)
OBJECT_ENTRY_AUTO(CLSID_QvRendererDC, CCoQvRendererDC)

namespace {

const corvane::com::ModuleClass kClasses[] = {
    {&CLSID_QvCaptureDC, u"QvCaptureDC Class", u"{131F602D-C99D-4B80-B6CB-D6B1465C9FE9}"},
    {&CLSID_QvRendererDC, u"QvRendererDC Class", u"{131F602D-C99D-4B80-B6CB-D6B1465C9FE9}"},
};
const corvane::com::ModuleShell kShell = {nullptr, kClasses};

}  // namespace

CORVANE_COM_MODULE_SHELL(kShell)
