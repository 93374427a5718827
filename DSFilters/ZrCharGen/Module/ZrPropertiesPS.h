// The proxy/stub part of the module for IZrProperties, whose class identifier is the interface's:
// its factory makes the proxy that packs SetZrProps and GetZrProps into a channel's messages and
// the stub that makes those calls on the object and packs their answers.
#pragma once
#include "com/psfactory.h"

namespace ZrPropertiesPS {

// DllGetClassObject of the proxy/stub: S_OK with the factory for the class IID_IZrProperties,
// CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT ClassObjectGet(REFCLSID rclsid, REFIID riid, void** ppv);
// Whether the proxy/stub part lets the module go: no proxy or stub of it is alive.
bool CanUnload();
HRESULT Register(const void* moduleAddress);
HRESULT Unregister();

}  // namespace ZrPropertiesPS
