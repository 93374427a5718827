// The stand-in for the live source module in the playlist tests: a live object (it answers
// IVxDevice) that keeps its settings and records the calls it gets. Its property "_calls" lists
// them, one "name(arguments)" a line.
#pragma once
#include "TypeLib/VxTypes.h"

CORVANE_CLASS_ID(TestFakeLive, "E3A5C7B1-51D4-4A0C-9F3E-2B7D6C8A1F01");
