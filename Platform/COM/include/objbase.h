// The component runtime's names that the system's code calls, implemented by Platform/COM.
#pragma once
#include "windows.h"
#include "com/guid.h"
#include "com/hresults.h"
#include "com/unknown.h"
#include "com/oleauto.h"
#include "com/automation.h"
#include "com/stream.h"
#include "com/activation.h"
#include "com/connect.h"
#include "com/marshal.h"
#include "com/rot.h"
#include "com/propbag.h"
