// Trace lines of the packer and its audio fill: both write under the packer's source name, and
// only while the log is open, so that a packer without a log costs no formatting.
#pragma once
#include "Base/VxClock.h"
#include "Base/VxLog.h"

namespace QvPackerTrace {

inline constexpr const char* kSource = "Include\\Quorvel\\QvPacker2";

// A time as text for one log line.
struct Tx {
  WCHAR b[48];
  explicit Tx(LONGLONG time) { RefTimeToStr(time, b); }
};

}  // namespace QvPackerTrace

#define PACKER_TRACE(level, function, ...)                                                    \
  do {                                                                                        \
    if (VxLogIsOpen()) VX_TRACE_AT(QvPackerTrace::kSource, level, function, __VA_ARGS__); \
  } while (0)
