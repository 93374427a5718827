// Frame statistics of a media object or packer: every frame that passes is handed to
// Stat_OnFrame, which writes what it carries and how it arrived (flag counters, timecode, time and
// hardware-time breaks, formats, totals, sync offsets, levels, caption counters, frame intervals,
// delays) as attributes of the caller's statistics node, normally the object's "stat". A change
// of frame rate or audio sample rate, or the node's "reset" attribute, restarts the statistics.
//
// Times are 100-ns units; "ms" keys hold the time / 10,000 and "s" keys / 10,000,000. The clocks
// read the performance counter (replaceable in tests, win/testhooks.h).
#pragma once
#include <cstring>
#include <deque>
#include <string>

#include "Audio/VxToneDetector.h"
#include "Base/VxAverage.h"
#include "Base/VxBlob.h"
#include "Base/VxTimeCorrector.h"
#include "Helpers/CC_COUNTERS.h"
#include "XML/XMLNode.h"

struct VxStatFrame;  // what one frame carries, read once for the steps of Stat_OnFrame

class VxStat : public CBLOBHolder<CHeapAlloc> {
 public:
  // Frames of the interval window and of the time-stamp history.
  static constexpr INT kMaxFrames = 128;
  // Values of the delay, samples and tone windows.
  static constexpr INT kWindow = 64;

  VxStat();
  ~VxStat() override;
  VxStat(const VxStat&) = delete;
  VxStat& operator=(const VxStat&) = delete;

  // One frame into the node's statistics; `objectName` only names the owner in the trace line.
  // E_NOINTERFACE for no frame or an object that is not a frame, E_INVALIDARG for an empty node.
  HRESULT Stat_OnFrame(IUnknown* frame, XMLNodePtr node, LPCWSTR objectName);
  // Restarts the statistics; with a node, also adds 1 to "reset_counter", removes the format and
  // total keys and zeroes the frame-kind, break and interval counters.
  void Stat_Update(XMLNodePtr node);

  // ---- counters on the property tree: read, add and write back under the node's write lock;
  // nodes and attribute are created when missing (a missing value counts as 0). The new value. ----
  static INT StatSet(CoXMLNode* node, LPCWSTR path, INT amount);
  static double StatSetDouble(CoXMLNode* node, LPCWSTR path, double amount);
  // The attribute becomes a time stamp (elapsed seconds) at the module clock plus `offset`; a new
  // attribute goes to `position` (-1: the end). True when set.
  static bool StatTimedValueSet(CoXMLNode* node, LPCWSTR path, LONGLONG offset, int position = -1);
  // Removes the node's attributes whose names begin with `prefix` (ASCII case ignored); the
  // number removed.
  static INT StatRemovePrefix(CoXMLNode* node, LPCWSTR prefix);

  // ---- one statistics value: the attribute at `path` under `node` (nodes and attribute made when
  // `create`), set through its typed setter under the owning node's write lock. True when set. ----
  static bool StatValueSet(CoXMLNode* node, LPCWSTR path, LPCWSTR value, bool create);
  // As StatValueSet; `noNotify` sets the text without a change report (the tree reports none).
  static bool StatValueSetEx(CoXMLNode* node, LPCWSTR path, LPCWSTR value, bool create, bool noNotify);
  static bool StatFloatSet(CoXMLNode* node, LPCWSTR path, float value, bool create);
  static bool StatIntSet(CoXMLNode* node, LPCWSTR path, INT value, bool create);
  // The value of another statistics attribute, copied with its type.
  static bool StatAttrSet(CoXMLNode* node, LPCWSTR path, XMLParse::XMLAttribute* source, bool create);
  // "break.latest_time" and "cc_counters" (a counters text from another property source).
  static bool BreakLatestTimeSet(CoXMLNode* node, LPCWSTR value, bool create);
  static bool CCCountersSet(CoXMLNode* node, LPCWSTR value, bool create);

  // The node's counters object "cc_counters" (counted), made and stored when missing (`created`
  // then set); under the node's write lock, so two callers end with one object. E_POINTER without
  // node or out pointer.
  static HRESULT CCCountersGet(CoXMLNode* node, CC_COUNTERS** counters, bool* created);

  // Counts the frame's captions (C608, C708, GA94), cue messages (SCTE-104, SCTE-35) and ancillary
  // packets per line ("ANC.Line.1" to 49) into the node's CC_COUNTERS, published as "cc_counters"
  // and "cc_counters.anc". The number of the five kinds found, -1 without frame, node or record.
  static INT CCCountersUpdate(IUnknown* frame, CoXMLNode* node);

  // ---- state, for owners' diagnostics and tests ----
  INT CurIndexGet() const { return m_nCurIndex; }
  size_t HistorySize() const { return m_deqHistory.size(); }
  LONGLONG VideoFramesGet() const { return m_llVideoFrames; }
  LONGLONG AudioSamplesGet() const { return m_llAudioSamples; }
  const VxAverageCalc& DelayWindow() const { return m_avgDelay; }
  const VxAverageCalc& SamplesWindow() const { return m_avgSamples; }
  const VxAverageCalc& ToneWindow() const { return m_avgTone; }

 private:
  struct HistoryEntry {
    VX_TIME time;      // corrected
    LONGLONG llClock;  // statistics clock at arrival
  };

  void UpdateLocked(CoXMLNode* node);
  // The steps of Stat_OnFrame, in their order.
  void FrameRead(VxStatFrame& f, IUnknown* frame, CoXMLNode* node);
  void StatDebugAudio(const VxStatFrame& f, CoXMLNode* node);
  void StatVideo(const VxStatFrame& f, CoXMLNode* node);
  void StatAudio(const VxStatFrame& f, CoXMLNode* node);
  void StatAttached(const VxStatFrame& f, CoXMLNode* node);
  void StatTimecodeBreak(const VxStatFrame& f, CoXMLNode* node);
  void StatFrameKind(const VxStatFrame& f, CoXMLNode* node);
  void StatTimeLine(VxStatFrame& f, CoXMLNode* node);
  void StatTotals(const VxStatFrame& f, CoXMLNode* node);
  void StatHardwareTime(const VxStatFrame& f, CoXMLNode* node);
  void _Frame_TimeStats(CoXMLNode* node, const VX_TIME& corrected, LONGLONG clock, LONGLONG syncOffset,
                        LPCWSTR objectName);
  void AudioBreakCheck(CoXMLNode* node, const BYTE* audio, LONG samples, const VX_AUD_PROPS& props);

  double* m_pIntervals = nullptr;  // 256 frame intervals in the inherited buffer
  double* m_pOffsets = nullptr;    // 256 sync offsets after them
  INT m_nCurIndex = 0;
  VX_TIME m_timeLast{};
  bool m_bHaveLast = false;  // a frame was stored since the reset
  VzUzaro m_clockCost;
  VzUzaro m_clockStat;
  VzUzaro m_clockVideo;
  LONGLONG m_llLastClock = VX_TIME_NONE;
  VxTimeCorrector m_timeCorrector;
  LONGLONG m_llVideoFrames = 0;
  LONGLONG m_llAudioSamples = 0;
  LONGLONG m_llLastHwTime = VX_TIME_NONE;
  bool m_bSilence = false;
  std::deque<HistoryEntry> m_deqHistory;
  VX_AV_PROPS m_avProps{};
  CRITICAL_SECTION m_cs;
  VxToneDetector m_toneDetector;
  VxAverageCalc m_avgTone{kWindow};
  VxAverageCalc m_avgDelay{kWindow};
  VxAverageCalc m_avgSamples{kWindow};
  // The text of the latest video or audio format, made again only when the format changes.
  template <class Props>
  class FormatText {
   public:
    LPCWSTR Of(const Props& props, LPWSTR (*render)(const Props*, LPWSTR, size_t)) {
      if (!m_bMade || std::memcmp(&m_props, &props, sizeof props) != 0) {
        WCHAR buffer[1024];
        m_text = render(&props, buffer, sizeof(buffer) / sizeof(buffer[0]));
        m_props = props;
        m_bMade = true;
      }
      return m_text.c_str();
    }

   private:
    Props m_props{};
    std::u16string m_text;
    bool m_bMade = false;
  };
  FormatText<VX_VID_PROPS> m_videoText;
  FormatText<VX_AUD_PROPS> m_audioText;
};

namespace XMLParse {
// The top of the node's tree, with a reference (the node itself when it has no parent).
XMLNodePtr RootGet(CoXMLNode* node);
// The 64-bit counter at the path plus `amount`, stored as a 64-bit integer. A text value is read
// as decimal digits with an optional K, M, G or T (x 1000 each step), "true" as 1, empty as 0.
LONGLONG StatSetByPath(CoXMLNode* node, LPCWSTR path, LONGLONG amount);
// Appends (with a reference) every element named "packet" (ASCII case ignored) at or below the
// node, depth first, the node itself first; the number appended.
INT PacketNodesCollect(CoXMLNode* node, std::deque<XMLNodePtr>& out);
// Removes the node's object values named `name` (ASCII case ignored); the number removed.
INT ObjectValRemoveAll(CoXMLNode* node, LPCWSTR name);
// The code of the node's "input-fcc" (a pixel-format name or a number), kept as a FourCC; 0 when
// absent or empty.
DWORD PropsInputFccGet(CoXMLNode* node);
}  // namespace XMLParse
