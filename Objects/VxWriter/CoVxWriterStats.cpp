// The writer's recording statistics: the keys of stat::total (the run), stat::last (the current
// file) and the statistics node, reset at every start, the closed-file copy, the per-sender frame
// rate, corrected times and audio lengths, the extended statistics, and the output timecode that
// runs alongside the queued frames.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "Base/VxClock.h"
#include "Base/VxLog.h"
#include "Base/VxText.h"
#include "CoVxWriter.h"
#include "Helpers/VxTimecode.h"
#include "XML/XMLNodeOps.h"
#include "XML/XMLProps.h"

using XMLParse::XMLName;

namespace {
// Times and durations in this code count 100-ns units, so dividing by this gives the seconds
// stored in the statistics: 25,000,000 units become 2.5.
constexpr double kUnits = 10000000.0;

// Returns the system time in the same 100-ns units as kUnits, so clock differences need no
// conversion. It is wall-clock time and can step back when the system clock is adjusted, which
// WriteTimeAdd has to allow for.
LONGLONG SystemNow() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return static_cast<LONGLONG>((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}
// One clock serves the whole process, not one per sender. It is atomic so that ClockSet can
// replace it while another thread is calling Now.
std::atomic<WriterChannelState::Clock> g_clock{&SystemNow};

double AttrReal(CoXMLNode* node, LPCWSTR key) { return XMLParse::PropsDoubleGet(node, key, 0.0); }

void AttrRealSet(CoXMLNode* node, LPCWSTR key, double value) { node->AttrDoubleSet(XMLName(key), value, true); }

// The nominal duration of one frame: the standard value for the common rates, 0 without a rate.
double NominalDuration(double rate) { return rate > 0 ? static_cast<double>(FrameDurationRound(rate, 0)) : 0.0; }

// A time of 100-ns units as the log writes times ("-" for none).
std::u16string TimeText(LONGLONG time) {
  WCHAR text[64] = {};
  RefTimeToStr(time, text);
  return text;
}
// Rounds to the nearest unit, because a product that lands just below a whole unit would otherwise
// lose one.
std::u16string SecondsText(double seconds) { return TimeText(std::llround(seconds * kUnits)); }

// "<start>..<end>(<timecode>)F:<flags>", the frame's part of the split log lines.
std::u16string FrameText(const VX_TIME& time) {
  WCHAR tc[64] = {}, text[256] = {};
  TimecodeToStr2(&time.tcFrame, tc, -1);
  swprintf_s(text, 256, u"%s..%s(%ws)F:%04d", TimeText(time.rtStartTime).c_str(), TimeText(time.rtEndTime).c_str(),
             tc, static_cast<int>(time.eFFlags));
  return text;
}

// Whole sample frames of audio; 0 for an unusable format.
LONGLONG SampleCount(const VX_AUD_PROPS& a, LONG bytes) {
  const LONG bits = a.nBitsPerSample;
  // The check also keeps the divisions safe from zero: the one below by channels and sample size,
  // and the one by the sample rate in StatsOnFrame, which divides only when the result here is
  // above 0.
  const bool usable = a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
                      (bits == 16 || bits == 20 || bits == 24 || bits == 32 || bits == -32);
  if (!usable) return 0;
  // The sample size is rounded up to whole bytes, so 20 bits take 3. Two channels of 16 bits take
  // 4 bytes per sample frame, and 3840 bytes give 960. An incomplete frame at the end is dropped.
  return bytes / (a.nChannels * ((std::abs(bits) + 7) / 8));
}

void LocalTimeText(WCHAR (&text)[64]) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  DateTimeToStr(&now, text);
}

// Gives an empty node for an empty parent or a missing name, so lookups can be chained and the
// caller need only check the final result.
XMLNodePtr ChildOf(const XMLNodePtr& node, LPCWSTR name) {
  XMLNodePtr child;
  if (!node.IsEmpty() && name && *name) node.Peek()->NodeGetByPath(child, name, true);
  return child;
}
}  // namespace

// ---- the per-sender state ----

void WriterChannelState::ClockSet(Clock clock) { g_clock.store(clock ? clock : &SystemNow); }
LONGLONG WriterChannelState::Now() { return g_clock.load()(); }

// Averages the frame rate over the last kHistory write times. The first call stores two stamps, so
// that there is an interval to measure. Five stamps spanning 1,600,000 units have four intervals
// of 400,000, which gives 25 frames per second. If the clock stood still or went back over the
// window, the result is -1.
double WriterChannelState::WriteTimeAdd() {
  std::lock_guard guard(lock);
  if (writeTimes.empty()) writeTimes.push_back(Now());
  writeTimes.push_back(Now());
  if (writeTimes.size() > kHistory) writeTimes.pop_front();
  const size_t n = writeTimes.size();
  if (n < 2) return 0;
  const double d = static_cast<double>(writeTimes.back() - writeTimes.front()) / static_cast<double>(n - 1);
  return d <= 0 ? -1.0 : kUnits / d;
}

// The lock covers only the write times; the two correctors are reset outside it. Both start from 0
// here, but a file switch resets only fileCorrector, so the run's video time continues across
// files.
void WriterChannelState::Reset() {
  {
    std::lock_guard guard(lock);
    writeTimes.clear();
  }
  runCorrector.ResetTime(0);
  fileCorrector.ResetTime(0);
}

// Existing senders keep their state and history when the list grows, and the new slots are filled
// at once because other methods dereference the entries without a null check. Shrinking destroys
// the states at the end, so no frame of those senders may still be in progress.
void CCoVxWriter::ChannelStatesSize(size_t n) {
  if (m_channels.size() == n) return;
  m_channels.resize(n);
  for (auto& state : m_channels)
    if (!state) state = std::make_unique<WriterChannelState>();
}

void CCoVxWriter::FileCorrectorsReset() {
  for (auto& state : m_channels) state->fileCorrector.ResetTime(0);
}

// ---- the nodes ----

CCoVxWriter::StatNodes CCoVxWriter::StatNodesFor(size_t index, BSTR channel) {
  // Sender 0 writes straight into the three main nodes; the other senders use children named after
  // their channel. Any of the nodes may come back empty, so the caller must check them.
  StatNodes nodes{m_statLast, m_statTotal, StatNodeGet(u"stat")};
  if (index == 0) return nodes;
  return StatNodes{ChildOf(nodes.last, channel), ChildOf(nodes.total, channel), ChildOf(nodes.stat, channel)};
}

// The old attributes have to go before the new ones are written, and the per-sender children go
// too. Without a provider the server_pid is 0. Clearing m_bSplitRefusedLogged lets
// SplitPointReached log its warning once more in the new recording.
void CCoVxWriter::StatsReset() {
  for (const XMLNodePtr& node : {m_statClosed, m_statLast, m_statTotal}) node.Peek()->AttrRemove();
  m_statTotal.Peek()->AttrIntSet(XMLName(u"switch_count"), 0, true);
  XMLNodePtr stat = StatNodeGet(u"stat");
  for (auto& state : m_channels) {
    state->Reset();
    if (!stat.IsEmpty()) state->stat.Stat_Update(stat);
  }
  m_statTotal.Peek()->NodeRemoveAllChildren();
  m_statLast.Peek()->NodeRemoveAllChildren();
  const CComBSTR path = DestinationNameGet();
  m_statTotal.Peek()->AttrStringSet(XMLName(u"path"), path.m_str ? path.m_str : u"", true);
  VxWriterProvider* provider = CurrentProvider();
  const INT pid = provider ? static_cast<INT>(provider->ActivePid()) : 0;
  m_statTotal.Peek()->AttrIntSet(XMLName(u"server_pid"), pid, true);
  m_statLast.Peek()->AttrIntSet(XMLName(u"server_pid"), pid, true);
  m_bSplitRefusedLogged = false;
}

void CCoVxWriter::StatsClosedCopy() {
  // Cleared first, so that a key of an earlier file cannot survive where stat::last has no such
  // key.
  m_statClosed.Peek()->AttrRemove();
  m_statLast.Peek()->AttributesCopyTo(m_statClosed.Peek(), eVxUT_Update);
}

// The copy is a separate node, so it keeps the ending file's values after SwitchToFile clears
// stat::last. If it comes back empty, OnFileClose falls back to the closed-file copy.
XMLNodePtr CCoVxWriter::StatsLastCopy() {
  XMLNodePtr copy = XMLParse::XMLNodeNew(u"stat");
  if (!copy.IsEmpty()) m_statLast.Peek()->AttributesCopyTo(copy.Peek(), eVxUT_Update);
  return copy;
}

void CCoVxWriter::StatsStartTime() {
  // The attribute itself marks the file as already stamped. StatsReset and a successful switch
  // remove it, so the next call stamps again.
  if (XMLParse::PropsAttrHas(m_statLast.Peek(), u"start_time")) return;
  WCHAR text[64] = {};
  LocalTimeText(text);
  m_statLast.Peek()->AttrStringSet(XMLName(u"start_time"), text, true);
  m_statTotal.Peek()->AttrStringSet(XMLName(u"start_time"), text, true);
}

// ---- one written frame ----

bool CCoVxWriter::StatsOnFrame(size_t index, BSTR channel, const VX_TIME& time, const VX_AV_PROPS& props,
                               LONG audioBytes, bool video, LPCWSTR fileName) {
  // The result is true when the current file has reached max_duration and should be split.
  const StatNodes n = StatNodesFor(index, channel);
  if (n.last.IsEmpty() || n.total.IsEmpty() || n.stat.IsEmpty()) return false;
  CoXMLNode* L = n.last.Peek();
  CoXMLNode* T = n.total.Peek();
  CoXMLNode* S = n.stat.Peek();
  const double maxDuration = XMLParse::PropsDoubleGet(m_pXMLProps.Peek(), u"max_duration", 0.0);
  // -1 means this call did not measure the stream, 0 that the limit is not reached, 1 that it is.
  int videoFlag = -1;
  int audioFlag = -1;
  if (video) {
    VxStat::StatSet(L, u"frames", 1);
    S->AttrInt64Set(XMLName(u"frames"), VxStat::StatSet(T, u"frames", 1), true);
    // Compared under the whole eVxFF_Dup mask, so a frame that carries other bits of that mask
    // besides eVxFF_Break is not counted as a break.
    if ((time.eFFlags & 0xFF & eVxFF_Dup) == eVxFF_Break) {
      VxStat::StatSet(L, u"breaks", 1);
      VxStat::StatSet(T, u"breaks", 1);
    }
    // A sender without a state still has its frames counted, but gets no rate or corrected time,
    // and its video cannot ask for a split.
    if (index < m_channels.size()) {
      WriterChannelState& state = *m_channels[index];
      const double fps = state.WriteTimeAdd();
      AttrRealSet(T, u"fps", fps);
      AttrRealSet(S, u"fps", fps);
      LONGLONG runEnd = 0, fileEnd = 0;
      state.runCorrector.CalcTime(&props.vidProps, &time, &runEnd, 0);
      const LONGLONG fileStart = state.fileCorrector.CalcTime(&props.vidProps, &time, &fileEnd, 0);
      AttrRealSet(L, u"video_time", fileEnd / kUnits);
      AttrRealSet(T, u"video_time", runEnd / kUnits);
      AttrRealSet(S, u"video_time", runEnd / kUnits);
      // The 10000 units are 1 ms of tolerance against rounding: with max_duration 10, an end time
      // of 99,990,000 units already counts as reached.
      videoFlag = maxDuration > 0 && static_cast<double>(fileEnd + 10000) >= maxDuration * kUnits ? 1 : 0;
      VX_TRACE_AT("Objects\\VxWriter\\CoVxWriterStats", eVxLL_Trace, "CCoVxWriter::OnReceiveAV_I",
                  u"CCoVxWriter::OnReceiveAV_I(VIDEO:%ws:%zd) Time: %ws Correct:%ws(%ws) Max:%ws FPS:%.3f%ws File:%ws",
                  channel ? channel : u"", index, FrameText(time).c_str(), TimeText(fileEnd).c_str(),
                  TimeText(fileEnd - fileStart).c_str(), SecondsText(maxDuration).c_str(), fps,
                  videoFlag == 1 ? u" (SWITCH NEXT)" : u"", fileName ? fileName : u"");
    }
    // video_len adds up nominal frame durations, while video_time is the end time from the
    // corrector, so the two can drift apart. A frame without a rate adds 0.
    const double len = NominalDuration(props.vidProps.dblRate) / kUnits;
    VxStat::StatSetDouble(L, u"video_len", len);
    AttrRealSet(S, u"video_len", VxStat::StatSetDouble(T, u"video_len", len));
  }
  // A buffer of four bytes or less counts as no audio; audioFlag then stays -1 and video alone
  // decides the split.
  if (audioBytes > 4) {
    const LONGLONG samples = SampleCount(props.audProps, audioBytes);
    const double seconds = samples > 0 ? static_cast<double>(samples) / props.audProps.nSamplesPerSec : 0.0;
    for (CoXMLNode* node : {L, T}) {
      XMLParse::StatSetByPath(node, u"samples", samples);
      VxStat::StatSetDouble(node, u"audio_time", seconds);
    }
    // Runs after this frame's video and audio values are stored, so both sides of each difference
    // include it. A positive value means more audio than video: 10.02 s against 10.00 s gives
    // 0.02.
    for (CoXMLNode* node : {T, L}) {
      const double audioTime = AttrReal(node, u"audio_time");
      AttrRealSet(node, u"av_sync_time", audioTime - AttrReal(node, u"video_time"));
      AttrRealSet(node, u"av_sync_len", audioTime - AttrReal(node, u"video_len"));
    }
    audioFlag = index == 0 && maxDuration > 0 && maxDuration <= AttrReal(m_statLast.Peek(), u"audio_time") + 0.001;
    VX_TRACE_AT("Objects\\VxWriter\\CoVxWriterStats", eVxLL_Trace, "CCoVxWriter::OnReceiveAV_I",
                u"CCoVxWriter::OnReceiveAV_I(AUDIO:%ws:%zd) Time: %ws Len:%ws Total Len:%ws%ws File:%ws",
                channel ? channel : u"", index, FrameText(time).c_str(), SecondsText(seconds).c_str(),
                SecondsText(AttrReal(L, u"audio_time")).c_str(), audioFlag == 1 ? u" (SWITCH NEXT)" : u"",
                fileName ? fileName : u"");
  }
  // When the frame has audio, the audio decides. With max_duration 10, video at 10.00 s and audio
  // at 9.98 s do not split yet; the next frame, bringing audio to 10.02 s, does.
  return audioFlag == 1 || (videoFlag == 1 && audioFlag == -1);
}

// ---- the extended statistics ----

void CCoVxWriter::ExtendedStats(BSTR channel, size_t index, IUnknown* frame) {
  CComBSTR name;
  XMLParse::PropsGetStr(m_pXMLProps.Peek(), u"statistics.extended", name, u"stat");
  // An empty name turns the extended statistics off.
  if (!name.Length() || index >= m_channels.size()) return;
  VX_TRACE_AT("Objects\\VxWriter\\CoVxWriterStats", eVxLL_Trace, "CCoVxWriter::ExtendedStats",
              u"(Channel:%ws, idx:%zd/%zd, MCState:%d)", channel ? channel : u"", index, m_multi.Count(),
              static_cast<int>(m_multi.State()));
  XMLNodePtr target = ChildOf(m_pXMLProps, name);
  if (index != 0) target = ChildOf(target, channel);
  if (target.IsEmpty()) return;
  m_channels[index]->stat.Stat_OnFrame(frame, target, u"VxWriter");
  if (index == 0) XMLParse::Debug_XML(8, XMLNodePtr(target).Detach(), u"[STATEX]");
}

// ---- the output timecode ----

void CCoVxWriter::OutputTimecodeStart(const VX_AV_PROPS& props) {
  // Runs with m_csTimecode held by OutputTimecodeNext. Each early return leaves m_tcOutput
  // invalid, so the next queued frame tries again.
  CComQIPtr<IQvWriter> writer(ActiveBackendGet());
  if (!writer) return;
  CComBSTR path, options;
  if (FAILED(writer->WriterGet(&path, &options)) || !options.Length()) return;
  XMLNodePtr config = XMLParse::XMLNodeNew(u"config");
  if (config.IsEmpty()) return;
  static_cast<XMLParse::XMLNodeImpl<CoXMLNode, XMLNodePtr>*>(config.Peek())
      ->AttributesMultipleSet(options, nullptr, false, eVxUT_Update, true);
  CComBSTR start;
  XMLParse::PropsGetStr(config, u"metadata::timecode", start);
  XMLNodePtr stat = StatNodeGet(u"stat");
  if (start.Length()) {
    const double rate = props.vidProps.dblRate;
    const LONGLONG rounded = std::llround(rate);
    // Drop-frame applies to rates slightly below a multiple of 30: 29.97 rounds to 30 and differs
    // by 0.03, so it drops. 30 exactly does not, nor does 23.976, which rounds to 24.
    const bool drop = rounded % 30 == 0 && rounded - rate > 0.005;
    m_tcOutput = VxTimecode::FromString(start, rate, drop ? 1 : 0);
    // Clearing the invalid bit marks the start as done, so later frames count on from it. The
    // extra counter of 0 keeps this state apart from the disabled one.
    m_tcOutput.eTCFlags = static_cast<eVxTimecodeFlags>(m_tcOutput.eTCFlags & ~eVxTCF_Invalid);
    m_tcOutput.nExtraCounter = 0;
  } else {
    CComBSTR mode;
    XMLParse::PropsGetStr(config, u"start_timecode", mode);
    if (mode.m_str && lstrcmpW(mode, u"disabled") == 0) {
      // Disabled is stored as a valid timecode with an extra counter of -1, the pair that
      // OutputTimecodeNext tests for.
      m_tcOutput.eTCFlags = static_cast<eVxTimecodeFlags>(m_tcOutput.eTCFlags & ~eVxTCF_Invalid);
      m_tcOutput.nExtraCounter = -1;
    }  // otherwise it stays unset and the next queued frame tries again
  }
  if (!stat.IsEmpty())
    stat.Peek()->AttrStringSet(XMLName(u"start_timecode"), start.Length() ? start.m_str : u"disabled", true);
}

void CCoVxWriter::OutputTimecodeReset() {
  std::lock_guard timecode(m_csTimecode);
  m_tcOutput = VX_TIMECODE{};
  // Invalid means not started yet. As the extra counter is back to 0, a disabled state does not
  // carry over, and the next queued frame reads the options again.
  m_tcOutput.eTCFlags = eVxTCF_Invalid;
}

// The first frame takes the start value itself and each later one adds a frame: at 25 fps,
// 01:00:00:00 is followed by 01:00:00:01.
void CCoVxWriter::OutputTimecodeNext(const VX_AV_PROPS& props) {
  std::lock_guard timecode(m_csTimecode);
  const bool disabled = m_tcOutput.nExtraCounter == -1 && !(m_tcOutput.eTCFlags & eVxTCF_Invalid);
  if (disabled) return;
  if (m_tcOutput.eTCFlags & eVxTCF_Invalid) {
    OutputTimecodeStart(props);
  } else {
    double rate = props.vidProps.dblRate;
    if (rate <= 0) {
      const LONG flags = m_tcOutput.eTCFlags;
      // Without a frame rate, the timecode's own rate flags decide: bit 64 is tested first and
      // gives 30, then 32 gives 25 and 16 gives 24. With no usable flag it is 30.
      rate = (!(flags & eVxTCF_Rate) || (flags & 64)) ? 30 : (flags & 32) ? 25 : (flags & 16) ? 24 : 30;
    }
    // Going through a frame count leaves the carry into seconds, minutes and hours, and the
    // drop-frame numbering, to the conversion.
    const LONGLONG count = VxTimecode::ToFrames(m_tcOutput, rate) + 1;
    m_tcOutput = VxTimecode::FromFrames(count, rate, (m_tcOutput.eTCFlags & eVxTCF_DropFrame) != 0);
  }
  // Tested again because OutputTimecodeStart may just have found the timecode disabled;
  // timecode_out is then not written.
  if (m_tcOutput.nExtraCounter == -1 && !(m_tcOutput.eTCFlags & eVxTCF_Invalid)) return;
  XMLNodePtr stat = StatNodeGet(u"stat");
  if (!stat.IsEmpty())
    stat.Peek()->AttrStringSet(XMLName(u"timecode_out"), TimecodeStatText(&m_tcOutput).c_str(), true);
}
