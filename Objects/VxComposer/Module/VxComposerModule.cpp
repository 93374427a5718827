// Corvane.Composer.x64: the composer object for the programs that create it by class identifier.
// The file object and the item are compiled in and made inside the module; playlist and live
// inputs are made by class identifier, so that their own modules' objects serve them. Only the
// composer class is served. At load the module enters its resources: the composer's element
// attribute scheme (XML 201) and the built-in mask pictures (CUSTOM 113-115); the file object
// enters its colour bars as it loads them.
#include "Base/VxCustomResource.h"
#include "Classes/Schemes/VxSceneSchemes.h"
#include "CoVxComposer.h"
#include "DirectX/DXModuleShutdown.h"
#include "VxMasks.h"
#include "com/classscript.h"
#include "com/module.h"

OBJECT_ENTRY_AUTO(CLSID_VxComposer, CCoVxComposer)

namespace {
constexpr LPCWSTR kTypeLibId = u"{92BEC1C8-EA18-45C7-B8C1-5B2CC1B531DE}";
constexpr corvane::com::ClassScript kComposerScript = {u"{34CE4E64-30ED-4811-A3A2-80738A171F20}",
                                                       u"Tessaly.VxComposer",
                                                       u"Tessaly.VxComposer.1",
                                                       u"Corvane VxComposer Class",
                                                       u"Free",
                                                       kTypeLibId};
constexpr corvane::com::TypeLibScript kTypeLib = {kTypeLibId, u"1.0", u"TESSALYLib"};

const void* ModuleAddress() { return &corvane::win::detail::kModuleAnchor; }

bool ResourcesEnter() {
  VxScenes::SceneModuleEnter(VxScenes::kComposerSceneTraits, vxcomposer_attributes, vxcomposer_attributes_size);
  MaskResourcesEnter();
  return true;
}

// The tables entered at load go with the module.
void ResourcesLeave(DWORD_PTR) { CustomResourceTableSet(ModuleHandleGet(), nullptr, 0); }

[[maybe_unused]] const bool kResources = ResourcesEnter();
[[maybe_unused]] const bool kResourcesLeaveAtUnload = SUCCEEDED(ATL::AtlModule().AddTermFunc(&ResourcesLeave, 0));
[[maybe_unused]] const bool kShutdownAtUnload = SUCCEEDED(VxModuleShutdownAtUnload());
}  // namespace

CORVANE_COM_MODULE_CLASS_ENTRY_POINTS()
CORVANE_COM_EXPORT HRESULT DllRegisterServer() {
  if (const HRESULT hr = corvane::com::ClassScriptRegister(ModuleAddress(), kComposerScript); FAILED(hr)) return hr;
  return corvane::com::TypeLibRegister(ModuleAddress(), kTypeLib);
}
// The class key's subtree and the ProgID keys go; "CLSID" itself stays.
CORVANE_COM_EXPORT HRESULT DllUnregisterServer() {
  const HRESULT hr = corvane::com::ClassScriptUnregister(kComposerScript, true);
  const HRESULT lib = corvane::com::TypeLibUnregister(kTypeLib);
  return FAILED(hr) ? hr : lib;
}
