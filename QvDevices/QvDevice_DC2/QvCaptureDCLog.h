// The capture worker's log lines: errors begin with "###Err### ", warnings with "WARNING !!! ".
#pragma once
#include <cstdint>

#include "Base/VxLog.h"

namespace DCLog {
inline constexpr const char* kSource = "QvDevices\\QvDevice_DC2\\QvCaptureDC";
// The low 32 bits of a handle, as the lines show it.
inline unsigned Low32(const void* handle) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)); }
}  // namespace DCLog

#define DC_ERROR(function, format, ...) \
  VX_TRACE_AT(DCLog::kSource, eVxLL_Error, function, u"###Err### " format, ##__VA_ARGS__)
#define DC_WARN(function, format, ...) \
  VX_TRACE_AT(DCLog::kSource, eVxLL_Warning, function, u"WARNING !!! " format, ##__VA_ARGS__)
#define DC_TRACE(function, format, ...) VX_TRACE_AT(DCLog::kSource, eVxLL_Trace, function, format, ##__VA_ARGS__)
