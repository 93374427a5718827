// The image library, all of it that this system uses.
#pragma once
#include "ipptypes.h"
#include "ipps.h"
#include "ippi.h"
#include "ippi_filter.h"
#include "ippi_plane.h"
#include "ippcc.h"
