// The property keys of device property stores that the system reads.
#pragma once
#include "propsys.h"

inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    ::corvane::com::GuidFromText("A45C254E-DF1C-4EFD-8020-67D146A850E0"), 14};
inline constexpr PROPERTYKEY PKEY_Device_DeviceDesc = {
    ::corvane::com::GuidFromText("A45C254E-DF1C-4EFD-8020-67D146A850E0"), 2};
