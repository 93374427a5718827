// Corvane.Device.BF.x64: the Bluefish444 device module, an in-process server of the capture class
// QvCaptureBF, created by the live source by class identifier or straight from the module's class
// factory ("dev_bf.dll").
#include "CoQvCaptureBF.h"
#include "com/moduleshell.h"

OBJECT_ENTRY_AUTO(CLSID_QvCaptureBF, CoQvCaptureBF)

namespace {

// The capture class names the type library identifier of its own registration script.
const corvane::com::ModuleClass kClasses[] = {
    {&CLSID_QvCaptureBF, u"QvCaptureBF Class", u"{3AD82A6F-C72F-4630-98A9-1C7ADAD152D6}"},
};
const corvane::com::ModuleShell kShell = {u"{A9FE836B-5258-498E-9015-BA4835BD1AF0}", kClasses};

}  // namespace

CORVANE_COM_MODULE_SHELL(kShell)
