// The character generator plug-in's interfaces that other modules look for.
#pragma once
#include "TypeLib/Quorvel.h"

// The character generator's main interface. Hosts only find it among their plug-ins here; its
// methods are declared with the character generator itself.
struct IZrCharGen : IUnknown {};
CORVANE_INTERFACE_ID(IZrCharGen, "19E97A91-BB5A-4446-897A-6A6177AF963E");
