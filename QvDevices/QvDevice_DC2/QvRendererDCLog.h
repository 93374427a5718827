// The output worker's log lines: errors begin with "###Err### ", warnings with "WARNING !!! ".
#pragma once
#include "QvCaptureDCLog.h"

namespace DCRLog {
inline constexpr const char* kSource = "QvDevices\\QvDevice_DC2\\QvRendererDC";
}  // namespace DCRLog

#define DCR_ERROR(function, format, ...) \
  VX_TRACE_AT(DCRLog::kSource, eVxLL_Error, function, u"###Err### " format, ##__VA_ARGS__)
#define DCR_WARN(function, format, ...) \
  VX_TRACE_AT(DCRLog::kSource, eVxLL_Warning, function, u"WARNING !!! " format, ##__VA_ARGS__)
#define DCR_INFO(function, format, ...) VX_TRACE_AT(DCRLog::kSource, eVxLL_Info, function, format, ##__VA_ARGS__)
#define DCR_TRACE(function, format, ...) VX_TRACE_AT(DCRLog::kSource, eVxLL_Trace, function, format, ##__VA_ARGS__)
