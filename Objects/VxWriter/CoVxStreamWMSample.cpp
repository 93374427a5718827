/*
 * Works out per-frame extras for the writer and limits memory growth. The two extension functions
 * keep no state. WMMemoryGuard does: Start must run before Check, which compares the working set
 * with that baseline and alternates its verdict while above the limit.
 */
#include "CoVxStreamWMSample.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

#include "Base/VxVideoFormat.h"
#include "windows.h"

namespace {
// Two decimal digits in one byte: 59 gives 0x59 and 123 gives 0x23, so the shifted fields of a
// timecode cannot overlap.
DWORD Bcd(LONG value) {
  const DWORD v = static_cast<DWORD>(std::abs(value) % 100);
  return (v / 10) << 4 | (v % 10);
}

ULONGLONG WorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  // A failed query counts as 0, which Check takes as within the limit.
  return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize : 0;
}
}  // namespace

WMT_TIMECODE_EXTENSION_DATA WMTimecodeExtension(const VX_TIME& time, const VX_VID_PROPS& video) {
  WMT_TIMECODE_EXTENSION_DATA data{};
  const VX_TIMECODE& tc = time.tcFrame;
  if (tc.eTCFlags != eVxTCF_Invalid) {
    data.dwTimecode = Bcd(tc.nHours) << 24 | Bcd(tc.nMinutes) << 16 | Bcd(tc.nSeconds) << 8 | Bcd(tc.nFrames);
    return data;
  }
  // Times are in 100 ns units; negative ones count as 0 and the hours wrap after a day. At 25
  // frames a second, 37230400000 is 3723 s plus one frame, giving 0x01020301.
  const LONGLONG start = std::max<LONGLONG>(time.rtStartTime, 0);
  const LONGLONG seconds = (start / 10000000) % 86400;
  const LONGLONG duration = video.dblRate != 0 ? FrameDurationFromProps(&video) : 0;
  const LONGLONG frames = duration > 0 ? (start % 10000000) / duration : 0;
  data.dwTimecode = static_cast<DWORD>((seconds / 3600) << 24 | ((seconds / 60) % 60) << 16 | (seconds % 60) << 8 |
                                       (frames & 0xFF));
  return data;
}

bool WMPixelAspectExtension(const VX_VID_PROPS& video, std::array<BYTE, 2>& out) {
  if (video.nAspectX <= 0 || video.nAspectY <= 0) return false;
  const LONGLONG width = std::abs(video.nWidth), height = std::abs(video.nHeight);
  if (width == 0 || height == 0) {
    out = {1, 1};
    return true;
  }
  // For 16:9 at 720x576 the products are 9216 and 6480; divided by 144 they give 64:45.
  const LONGLONG a = video.nAspectX * height, b = video.nAspectY * width;
  const LONGLONG g = std::gcd(a, b);
  double x = static_cast<double>(a / g), y = static_cast<double>(b / g);
  // The larger side lands on 255: 2048:2049 becomes 255:255.
  const double over = std::max(x / 255.0, y / 255.0);
  if (over > 1.0) {
    x = std::round(x / over);
    y = std::round(y / over);
  }
  out = {static_cast<BYTE>(x), static_cast<BYTE>(y)};
  return true;
}

void WMMemoryGuard::Start() {
  m_start = WorkingSet();
  m_dropped = false;
}

WMMemoryGuard::Reading WMMemoryGuard::Check(INT memoryMaxMb) {
  Reading r;
  r.now = WorkingSet();
  r.start = m_start;
  // Widened before multiplying, so large limits do not overflow; a negative setting allows no
  // growth.
  r.limit = m_start + static_cast<ULONGLONG>(std::max(memoryMaxMb, 0)) * 1024 * 1024;
  if (r.now <= r.limit) {
    m_dropped = false;
    r.verdict = eVerdict::Ok;
  } else {
    r.verdict = m_dropped ? eVerdict::Pass : eVerdict::Drop;
    // The turn flips with each check above the limit, so one call per frame is assumed.
    m_dropped = !m_dropped;
  }
  return r;
}

std::u16string WMDigitGroups(ULONGLONG value) {
  std::u16string digits;
  int n = 0;
  // Runs at least once, so 0 gives "0".
  do {
    if (n > 0 && n % 3 == 0) digits.insert(digits.begin(), u',');
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
    ++n;
  } while (value);
  return digits;
}
