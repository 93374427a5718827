// The class of the simulated Shockwave Flash control, served by the module "Flash".
#pragma once
#include "com/guid.h"

CORVANE_GUID(CLSID_ShockwaveFlash, "D27CDB6E-AE6D-11CF-96B8-444553540000");
