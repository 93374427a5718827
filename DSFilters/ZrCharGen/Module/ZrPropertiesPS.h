// The proxy/stub part of the module for IZrProperties, whose class identifier is the interface's.
// The platform marshals only inside the process, where every object of the generator is
// free-threaded and needs no proxy: the factory is served and registered, and makes no proxies.
#pragma once
#include "com/psfactory.h"

namespace ZrPropertiesPS {

// DllGetClassObject of the proxy/stub: S_OK with the factory for the class IID_IZrProperties,
// CLASS_E_CLASSNOTAVAILABLE for any other class.
HRESULT ClassObjectGet(REFCLSID rclsid, REFIID riid, void** ppv);
// Whether the proxy/stub part lets the module go (no proxies are ever made: always).
bool CanUnload();
HRESULT Register(const void* moduleAddress);
HRESULT Unregister();

}  // namespace ZrPropertiesPS
