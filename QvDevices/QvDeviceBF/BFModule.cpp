// Corvane.Device.BF.x64: the Bluefish444 device module, an in-process server of the capture class
// QvCaptureBF and the output class QvRenderBF, created by the live source and the renderer by class
// identifier or straight from the module's class factory ("dev_bf.dll").
#include "CoQvCaptureBF.h"
#include "CoQvRenderBF.h"
#include "com/moduleshell.h"

OBJECT_ENTRY_AUTO(CLSID_QvCaptureBF, CoQvCaptureBF)
OBJECT_ENTRY_AUTO(CLSID_QvRenderBF, CCoQvRenderBF)

namespace {

// Each class names the type library identifier of its own registration script.
const corvane::com::ModuleClass kClasses[] = {
    {&CLSID_QvCaptureBF, u"QvCaptureBF Class", u"{3AD82A6F-C72F-4630-98A9-1C7ADAD152D6}"},
    {&CLSID_QvRenderBF, u"QvRenderBF Class", u"{1D14BC37-E034-4DEB-82F1-6B2FB4D682F5}"},
};
const corvane::com::ModuleShell kShell = {u"{A9FE836B-5258-498E-9015-BA4835BD1AF0}", kClasses};

}  // namespace

CORVANE_COM_MODULE_SHELL(kShell)
