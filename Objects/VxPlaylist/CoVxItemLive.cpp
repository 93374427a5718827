// Live time correction: the times of a live or network item's frames rewritten onto the item's
// own time line, so that in and out points, seeks and looping streams work on a source that has
// no file position of its own.
#include <cmath>
#include <string>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxPaths.h"
#include "Base/VxSettings.h"
#include "CoVxItem.h"
#include "Helpers/VxTimecode.h"
#include "XML/XMLProps.h"

namespace {
constexpr char kSource[] = "CoVxItemLive.cpp";
constexpr char kFunction[] = "CCoVxItem::LiveCorrectTime";
constexpr double kSecond = static_cast<double>(VX_TIME_SECOND);
constexpr double kDefaultDuration = 3600.0;
// Frame flags: duplicated and paused frames are no discontinuity.
constexpr ULONG kRepeatedBits = 0x30;

// A time as log text, alive for the full expression that makes it.
struct TimeText {
  explicit TimeText(LONGLONG time) { RefTimeToStr(time, text); }
  WCHAR text[64];
};

// The start of every line: the item, the frame's times, timecode and flags.
std::u16string FramePrefix(const void* item, const VX_TIME& time) {
  WCHAR line[512];
  swprintf_s(line, std::size(line), u"CCoVxItem(%08X)::LiveCorrectTime(%s-%s (%s),Flags:%04X) [LIVE]",
           static_cast<DWORD>(reinterpret_cast<uintptr_t>(item)), TimeText(time.rtStartTime).text,
           TimeText(time.rtEndTime).text, TimecodeStatText(&time.tcFrame).c_str(), static_cast<ULONG>(time.eFFlags));
  return line;
}

void DiscontinuityMark(VX_TIME& time) {
  time.eFFlags = static_cast<eVxFrameFlags>((static_cast<ULONG>(time.eFFlags) & ~kRepeatedBits) | eQvF_Break);
}

// Whether a path names a network stream: "rtmp", "udp", "rtsp", "srt", "http" or "https" (any
// case) before "://".
bool IsStreamPath(LPCWSTR path) {
  CComBSTR scheme;
  if (!UrlSplitScheme(path, nullptr, &scheme, nullptr)) return false;
  for (std::u16string_view known : {u"rtmp", u"udp", u"rtsp", u"srt", u"http", u"https"})
    if (scheme.m_str && known == std::u16string_view(scheme.m_str)) return true;
  return false;
}
}  // namespace

void CCoVxItem::LiveOffsetUpdate(VX_TIME& time) {
  const LONGLONG seek = m_rtPendingSeek.exchange(-1);
  std::lock_guard lock(m_lockTiming);
  LONGLONG& offset = m_times.rtLiveOffset;
  if (seek >= 0) {
    offset = seek - time.rtStartTime;
    if (VxLogIsOpen())
      VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"%s SEEK:%s Offset:%s\n", FramePrefix(this, time).c_str(),
                  TimeText(seek).text, TimeText(offset).text);
    DiscontinuityMark(time);
  } else if ((static_cast<ULONG>(time.eFFlags) & (kRepeatedBits | eQvF_Break)) == eQvF_Break) {
    // A discontinuity goes on from the end of the last frame.
    const LONGLONG continued = m_rtLastLiveEnd - time.rtStartTime;
    if (VxLogIsOpen())
      VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"%s BREAK Last:%s Offset:%s->%s\n", FramePrefix(this, time).c_str(),
                  TimeText(m_rtLastLiveEnd).text, TimeText(offset).text, TimeText(continued).text);
    offset = continued;
  } else if (VxLogIsOpen()) {
    VX_TRACE_AT(kSource, eVxLL_Trace, kFunction, u"%s Offset:%s\n", FramePrefix(this, time).c_str(),
                TimeText(offset).text);
  }
}

double CCoVxItem::LiveOutPoint() {
  const XMLNodePtr props = Props();
  const double out = VxPropsSecondsGet(props, u"out", 0.0);
  if (out > 0) return out;
  double fallback = kDefaultDuration;
  if (IsLiveOrNetwork()) {
    CComBSTR duration;
    if (const CComPtr<IVxObject> inner = Inner()) ObjectPropStrGet(duration, inner, u"file::duration");
    if (duration.Length()) fallback = _wtof(duration.m_str);
  }
  return VxPropsSecondsGet(props, u"duration", fallback);
}

bool CCoVxItem::LiveLoops() {
  CComBSTR path;
  FileNameGet(&path);
  return IsStreamPath(path.m_str ? path.m_str : u"") && InnerLoopGet();
}

bool CCoVxItem::LiveCorrectTime(VX_TIME& time) {
  const double out = LiveOutPoint();
  const double in = VxPropsSecondsGet(Props(), u"in", 0.0);
  const LONGLONG period = VxSecondsToTime(std::trunc(out));  // whole seconds only, within 64 bits
  const bool wraps = period != 0 && LiveLoops();
  for (;;) {
    LiveOffsetUpdate(time);
    std::lock_guard lock(m_lockTiming);
    LONGLONG& offset = m_times.rtLiveOffset;
    if (wraps) {
      // A looping stream starts its time line again every period.
      const LONGLONG base = time.rtStartTime - time.rtStartTime % period;
      if (base != offset) DiscontinuityMark(time);
      offset = base;
      time.rtStartTime -= base;
      time.rtEndTime -= offset;
      return false;
    }
    time.rtStartTime += offset;
    time.rtEndTime += offset;
    if (time.rtStartTime >= VxSecondsToTime(in)) {
      m_rtLastLiveEnd = time.rtEndTime;
      if (out > in && static_cast<double>(time.rtStartTime) / kSecond >= out) {
        if (VxLogIsOpen())
          VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"%s Offset:%s  AFTER OUT:%.3f (EOF)\n",
                      FramePrefix(this, time).c_str(), TimeText(offset).text, out);
        return true;
      }
      return false;
    }
    // Before the in point: seek the frame to it and take it again.
    if (VxLogIsOpen())
      VX_TRACE_AT(kSource, eVxLL_Info, kFunction, u"%s Offset:%s  BEFORE IN:%.3f\n", FramePrefix(this, time).c_str(),
                  TimeText(offset).text, in);
    time.rtStartTime -= offset;
    time.rtEndTime -= offset;
    m_rtPendingSeek.store(VxSecondsToTime(in));
  }
}

LONGLONG CCoVxItem::LiveBreakOffsetGet() {
  std::lock_guard lock(m_lockTiming);
  return m_rtLastLiveEnd;
}
