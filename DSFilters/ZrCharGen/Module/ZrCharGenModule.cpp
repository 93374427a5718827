// Corvane.Plugin.CG.x64: the character generator (CoZrCharGen) and its property page
// (ZrCharGenPage), with the proxy/stub of IZrProperties, which is asked first for class objects.
// Its objects reach the frame factory through the process-wide access of the shared core.
#include "../CoZrCharGen.h"
#include "Base/VxCustomResource.h"
#include "Base/VxModule.h"
#include "DirectX/DXModuleShutdown.h"
#include "Flash/FlashShellObject.h"
#include "Flash/WaveOutHook.h"
#include "ZrPropertiesPS.h"
#include "com/classscript.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_CoZrCharGen, CCoCharGen)
OBJECT_ENTRY_AUTO(CLSID_ZrCharGenPage, CCharGenPage)

namespace {

constexpr LPCWSTR kTypeLibId = u"{A792045E-B55C-473B-8C61-861E93A1D370}";
constexpr corvane::com::ClassScript kClasses[] = {
    {u"{0F56D2E7-033C-4A05-BCDA-DF58C9BBF06F}", u"Tessaly.CoZrCharGen", u"Tessaly.CoZrCharGen.1",
     u"Corvane Character Generator", u"Free", kTypeLibId},
    {u"{06D779D1-967F-4744-B62F-463F1B89AADE}", u"ZrCharGen.ZrCharGenPage", u"ZrCharGen.ZrCharGenPage.1",
     u"ZrCharGenPage Class", u"Apartment", nullptr, true},
};
constexpr corvane::com::TypeLibScript kTypeLib = {kTypeLibId, u"1.0", u"ZRCHARGENLib"};

const void* ModuleAddress() { return &corvane::win::detail::kModuleAnchor; }

// The last object gone gives the frame factory back, so that the next one takes it anew.
void OnLastUnlock() { VxModuleShutdown(); }
[[maybe_unused]] const bool kLockHooks = (ATL::AtlModule().LockHooksSet(nullptr, &OnLastUnlock), true);
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
// The wave-out table of the Flash items' sound is built when the plug-in loads.
[[maybe_unused]] const bool kWaveOutTable = (CWaveOutHook::Instance(), true);
// The Flash items' player movies lie beside the plug-in from its load on.
[[maybe_unused]] const bool kPlayerFiles = (FlashPlayerFilesWrite(), true);
// The resource table the movies entered goes with the plug-in.
void ResourcesLeave(DWORD_PTR) { CustomResourceTableSet(ModuleHandleGet(), nullptr, 0); }
[[maybe_unused]] const bool kResourcesLeaveAtUnload = SUCCEEDED(ATL::AtlModule().AddTermFunc(&ResourcesLeave, 0));

HRESULT ClassesRegister() {
  for (const corvane::com::ClassScript& script : kClasses)
    if (const HRESULT hr = corvane::com::ClassScriptRegister(ModuleAddress(), script); FAILED(hr)) return hr;
  return corvane::com::TypeLibRegister(ModuleAddress(), kTypeLib);
}

HRESULT ClassesUnregister() {
  HRESULT hr = S_OK;
  for (const corvane::com::ClassScript& script : kClasses)
    if (const HRESULT r = corvane::com::ClassScriptUnregister(script, true); FAILED(r) && SUCCEEDED(hr)) hr = r;
  if (const HRESULT r = corvane::com::TypeLibUnregister(kTypeLib); FAILED(r) && SUCCEEDED(hr)) hr = r;
  return hr;
}

}  // namespace

CORVANE_COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ZrPropertiesPS::ClassObjectGet(rclsid, riid, ppv) == S_OK) return S_OK;
  return ::ATL::AtlModule().GetClassObject(rclsid, riid, ppv);
}
CORVANE_COM_EXPORT HRESULT DllCanUnloadNow() {
  return ZrPropertiesPS::CanUnload() && ::ATL::AtlModule().DllCanUnloadNow() == S_OK ? S_OK : S_FALSE;
}
CORVANE_COM_EXPORT HRESULT DllRegisterServer() {
  if (const HRESULT hr = ZrPropertiesPS::Register(ModuleAddress()); FAILED(hr)) return hr;
  if (const HRESULT hr = ClassesRegister(); FAILED(hr)) return hr;
  // The generator as a filter, in the filter categories.
  return CCoCharGen::FilterRegister(true);
}
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() {
  ZrPropertiesPS::Unregister();
  CCoCharGen::FilterRegister(false);
  return ClassesUnregister();
}
[[gnu::destructor]] static void CorvaneComModuleUnload() { ::ATL::AtlModule().Term(); }
