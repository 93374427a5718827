// The classes of the test component module Corvane.TestCom.x64 and the interface they answer.
#pragma once
#include "objbase.h"

struct ITestComValue : IUnknown {
  STDMETHOD(GetValue)(LONG* value) PURE;
  STDMETHOD(SetValue)(LONG value) PURE;
};
CORVANE_INTERFACE_ID(ITestComValue, "6B1E0C60-2D7A-4E8B-9C3F-7A0D5E1B2C01");

// In the module's CMake CLASSES with a ProgID; not aggregatable. GetValue starts at 1.
CORVANE_CLASS_ID(TestComPlain, "6B1E0C51-2D7A-4E8B-9C3F-7A0D5E1B2C01");
inline constexpr char16_t kTestComPlainProgId[] = u"Corvane.TestCom.Plain";
// In CLASSES without a ProgID; aggregatable. GetValue starts at 2.
CORVANE_CLASS_ID(TestComAggregatable, "6B1E0C52-2D7A-4E8B-9C3F-7A0D5E1B2C01");
// In CLASSES without a ProgID; making its class factory runs CoFreeUnusedLibraries, while no object
// of the module exists, from inside the module's DllGetClassObject. GetValue starts at 4.
CORVANE_CLASS_ID(TestComReentrant, "6B1E0C54-2D7A-4E8B-9C3F-7A0D5E1B2C01");
// In the module's class table only, so no manifest names it: found through DllRegisterServer's
// registry keys. GetValue starts at 3.
CORVANE_CLASS_ID(TestComRegistered, "6B1E0C53-2D7A-4E8B-9C3F-7A0D5E1B2C01");
inline constexpr char16_t kTestComRegisteredProgId[] = u"Corvane.TestCom.Registered";
