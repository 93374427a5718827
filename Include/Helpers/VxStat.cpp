/*
 * Measures the frames handed to Stat_OnFrame and writes the figures as attributes of a statistics
 * XML node. One critical section covers a whole frame and a reset, because the steps share the
 * previous frame's time, the clocks and the running totals. FrameRead collects the frame's data
 * once, the Stat steps compare it with that shared state, and the frame then becomes the previous
 * one. _Frame_TimeStats works last on the measured intervals, in a sliding window. A reset clears
 * the shared state, and the node's counters when a node is given.
 */
#include "Helpers/VxStat.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Base/VxFrameHelpers.h"
#include "Base/VxLog.h"
#include "Base/VxSynchro.h"
#include "Base/VxText.h"
#include "Helpers/VxTimecode.h"
#include "XML/XMLProps.h"

using namespace XMLParse;

namespace {

constexpr const char* kSource = "Include\\Helpers\\VxStat";
constexpr LONGLONG kCorrectorLimit = 100000;
// 4096 bytes are 512 doubles, and the two arrays need 4 x kMaxFrames of them, so kMaxFrames may be
// 128 at most; a larger value needs a larger size here.
constexpr DWORD kIntervalBytes = 4096;  // two arrays of 2 x kMaxFrames doubles

// Times are in units of 100 ns: 400000 gives 40.0 ms.
double Ms(LONGLONG t) { return static_cast<double>(t) / 10000.0; }

bool AudioValid(const VX_AUD_PROPS& a) {
  const LONG bits = a.nBitsPerSample;
  return a.nChannels >= 1 && a.nChannels <= 128 && a.nSamplesPerSec > 800 &&
         (bits == -32 || bits == 16 || bits == 20 || bits == 24 || bits == 32);
}

// Bits are rounded up to whole bytes and the sign is dropped: 20 bits take (20 + 7) / 8 = 3 bytes,
// so a stereo block has 6, and -32 counts as 4 bytes a channel.
LONG BlockBytes(const VX_AUD_PROPS& a) { return a.nChannels * ((std::abs(a.nBitsPerSample) + 7) / 8); }

bool VideoPresent(const VX_VID_PROPS& v) {
  if (v.eVideoFormat == eVxVF_Disabled) return false;
  // A positive format is enough by itself; otherwise width, height and pixel format must all be
  // given. The height is tested against zero because a negative one is accepted too.
  return v.eVideoFormat > 0 || (v.nWidth >= 1 && v.nHeight != 0 && v.fccType != 0);
}

// Pixel formats whose frames may carry "v_hdr": r210, v210 and the GPU-side 10-bit families.
bool HdrFourCC(DWORD fcc) {
  if (fcc == 0x30313272u || fcc == 0x30313276u) return true;
  // All bits of a mask must be set, so 0xF1000000 needs the whole top four bits as well as the
  // lowest bit of that byte; sharing some of them is no match.
  for (DWORD mask : {0xF1000000u, 0xF2000000u, 0xF4000000u})
    if ((fcc & mask) == mask) return true;
  return false;
}

// A stored time record exists when its start holds more than the sign bit or it has a length.
bool TimeRecordSet(const VX_TIME& t) {
  return (static_cast<ULONGLONG>(t.rtStartTime) & 0x7FFFFFFFFFFFFFFFull) != 0 || t.rtEndTime != t.rtStartTime;
}

// A zeroed timecode passes this test, since its top flag bit is clear. That is why
// StatTimecodeBreak also asks m_bHaveLast before it uses the stored frame.
bool TimecodeSet(const VX_TIMECODE& tc) { return (static_cast<DWORD>(tc.eTCFlags) & 0x80000000u) == 0; }

// "Avg:%.03f Min:%.03f Max:%.03f Jitter:%.03f" of a window.
CComBSTR WindowText(const VxAverageCalc& window) {
  WCHAR text[256];
  return CComBSTR(window.StatStr(text, false));
}

void TextSet(CoXMLNode* node, LPCWSTR key, LPCWSTR text) { PropsStringSet(node, key, text, true, false); }
void IntSet(CoXMLNode* node, LPCWSTR key, INT value) { PropsIntSet(node, key, &value, true, false); }
void DoubleSet(CoXMLNode* node, LPCWSTR key, double value) { PropsDoubleSet(node, key, &value, true, false); }
void FloatSet(CoXMLNode* node, LPCWSTR key, float value) { node->AttrFloatSet(XMLName(key), value, true); }
void Int64Set(CoXMLNode* node, LPCWSTR key, LONGLONG value) { node->AttrInt64Set(XMLName(key), value, true); }

// Mean, sample standard deviation, minimum and maximum of n values (n >= 2).
void Figures(const double* values, INT n, double& mean, double& sd, double& mn, double& mx) {
  double sum = 0;
  mn = mx = values[0];
  for (INT i = 0; i < n; ++i) {
    sum += values[i];
    if (values[i] < mn) mn = values[i];
    if (values[i] > mx) mx = values[i];
  }
  mean = sum / n;
  double squares = 0;
  for (INT i = 0; i < n; ++i) squares += (values[i] - mean) * (values[i] - mean);
  // The divisor is n - 1, so a single value would divide by zero; callers check n >= 2 first. For
  // 40 and 42 the mean is 41, the squares add up to 2 and the result is about 1.414.
  sd = std::sqrt(squares / (n - 1));
}

LPCWSTR PacketTypeName(LONG type) {
  switch (type) {
    case 0: return u"empty";
    case 1: return u"video";
    case 2: return u"audio";
    case 4: return u"sub";
    case 8: return u"data";
    default: return u"";
  }
}

// The frame strings of the VANC lines 1 to kAncLines ("ANC.Line.1" ...), named once for every frame.
// The table is never destroyed: a decoder thread may still count a frame while the process exits
// and the module's statics go.
constexpr INT kAncLines = 49;
const std::vector<CComBSTR>& AncLineNames() {
  static const std::vector<CComBSTR>* const names = [] {
    auto* made = new std::vector<CComBSTR>;
    for (INT line = 1; line <= kAncLines; ++line) {
      WCHAR name[32];
      swprintf(name, sizeof(name) / sizeof(name[0]), u"ANC.Line.%d", line);
      made->emplace_back(name);
    }
    return made;
  }();
  return *names;
}

bool SideDataBytesHas(IQvSideData* side, LPCWSTR name) {
  LONG size = 0;
  LONGLONG address = 0;
  // An entry that exists with no size or a zero address does not count as present.
  return side->QvDataGet(CComBSTR(name), &size, &address) == S_OK && size > 0 && address != 0;
}

bool SideDataStrHas(IQvSideData* side, LPCWSTR name) {
  CComBSTR text;
  return SUCCEEDED(side->QvStrGet(CComBSTR(name), &text)) && text.Length() > 0;
}

// The counters record of the statistics node, attached when missing (`created` then set).
CAutoObj<CC_COUNTERS> CountersOfNode(CoXMLNode* node, bool& created) {
  created = false;
  CAutoObj<CC_COUNTERS> counters;
  if (node->ObjectValGet(u"cc_counters", counters) && !counters.IsEmpty()) return counters;
  CC_COUNTERS* made = nullptr;
  if (FAILED(CCCountersCreate(&made))) return counters;
  // The two Release calls in this function give back the references obtained from CCCountersCreate
  // and from holder.Get(); the node and the returned holder keep the record alive.
  counters.Set(made);
  made->Release();
  CAutoObj<ObjectBase> holder(new ObjectVal<CAutoObj<CC_COUNTERS>>(counters));
  ObjectBase* value = holder.Get();
  node->ObjectSet(u"cc_counters", value);
  value->Release();
  created = true;
  return counters;
}

}  // namespace

HRESULT VxStat::CCCountersGet(CoXMLNode* node, CC_COUNTERS** counters, bool* created) {
  if (!node || !counters) return E_POINTER;
  *counters = nullptr;
  bool made = false;
  CAutoObj<CC_COUNTERS> found;
  {
    // The lookup and the attaching of a new record happen under one hold of the node's attribute
    // lock. The lock ends with this block, before the outputs are filled.
    CRWSynchroLock lock(node->AttrLock(), true);
    found = CountersOfNode(node, made);
  }
  if (created) *created = made;
  if (found.IsEmpty()) return E_OUTOFMEMORY;
  *counters = found.Get();
  return S_OK;
}

VxStat::VxStat() {
  // The critical section must exist before Stat_Update, which enters it. If this throws, the
  // destructor does not run, so a section that was never set up is not deleted.
  if (!InitializeCriticalSectionAndSpinCount(&m_cs, 0)) throw static_cast<HRESULT>(HRESULT_FROM_WIN32(GetLastError()));
  Stat_Update(XMLNodePtr());
}

VxStat::~VxStat() { DeleteCriticalSection(&m_cs); }

void VxStat::Stat_Update(XMLNodePtr node) {
  CAutoCS lock(&m_cs);
  UpdateLocked(node.Peek());
}

// The caller holds m_cs. A null node, as the constructor passes, resets the members alone.
// m_avProps is left as it is, since Stat_OnFrame stores the new properties right after its own
// reset.
void VxStat::UpdateLocked(CoXMLNode* node) {
  m_timeLast = VX_TIME{};
  m_bHaveLast = false;
  m_llVideoFrames = 0;
  m_llAudioSamples = 0;
  // Null pointers make _Frame_TimeStats ask for its buffer again and start filling from index 0.
  m_pIntervals = nullptr;
  m_pOffsets = nullptr;
  m_nCurIndex = 0;
  m_deqHistory.clear();
  // VX_TIME_NONE marks that there is no earlier clock value, so the next frame stores its own and
  // yields no interval.
  m_llLastClock = VX_TIME_NONE;
  m_llLastHwTime = VX_TIME_NONE;
  m_clockStat.TimeSet(0);
  m_clockVideo.TimeSet(0);
  m_timeCorrector.ResetTime(0);
  if (!node) return;

  StatSet(node, u"reset_counter", 1);
  // Removing "reset" consumes the request: if it stayed, Stat_OnFrame would restart the statistics
  // at every frame. The null entry ends the list.
  static const LPCWSTR kRemoved[] = {u"live",          u"video",         u"audio",       u"reset",
                                     u"video.missed",  u"vt_sync",       u"av_sync",     u"audio_time",
                                     u"audio_samples", u"video_time",    u"video_frames", u"v_colors",
                                     u"v_hdr",         u"v_transfer",    u"v_matrix",    nullptr};
  node->AttrRemove(kRemoved);
  TextSet(node, u"live", u"false");
  // Set back to zero only where it already exists, so that a node without this attribute does not
  // gain one.
  if (PropsAttrHas(node, u"buffer.overflow")) IntSet(node, u"buffer.overflow", 0);
  for (LPCWSTR key : {u"breaks", u"dups", u"pauses", u"skipped", u"added", u"tc_breaks", u"audio_breaks",
                      u"time_breaks", u"time_over_200", u"time_over_166", u"time_over_133", u"time_less_50"})
    IntSet(node, key, 0);
}

void VxStat::AudioBreakCheck(CoXMLNode* node, const BYTE* audio, LONG samples, const VX_AUD_PROPS& props) {
  const LONGLONG block = BlockBytes(props);
  // The run looked for is up to four sample blocks long: 16-bit stereo has 4-byte blocks, so z is
  // 16, and a frame of 2 samples lowers it to 8.
  const LONGLONG z = (samples < 4 ? samples : 4) * block;
  const LONGLONG a = static_cast<LONGLONG>(samples) * block;
  if (z <= 0 || a <= 0) return;
  // The first run of z zero bytes.
  LONGLONG found = -1, run = 0;
  for (LONGLONG i = 0; i < a; ++i) {
    run = audio[i] ? 0 : run + 1;
    if (run == z) {
      // The run ends at i, so it starts z - 1 bytes earlier: with z = 16 and i = 20 it starts at
      // 5. Runs are counted by bytes and need not start on a sample boundary.
      found = i - z + 1;
      break;
    }
  }
  if (found < 0) {
    m_bSilence = false;
  } else if (!m_bSilence) {
    StatSet(node, u"audio_breaks", 1);
    m_bSilence = found == a - z;  // the audio ends in silence
  } else {
    // Silence carried over from the previous frame is not a new break. The state lasts while whole
    // frames are zero and ends with the first frame that has a non-zero byte.
    bool allZero = true;
    for (LONGLONG i = 0; i < a && allZero; ++i) allZero = audio[i] == 0;
    m_bSilence = allZero;
  }
}

// What one frame handed to Stat_OnFrame carries, read once for its steps.
struct VxStatFrame {
  IUnknown* frame = nullptr;
  VX_TIME time{};
  VX_AV_PROPS props{};
  LONG samples = 0;
  BYTE* video = nullptr;
  BYTE* audio = nullptr;
  bool local = false;
  bool debug = false;  // "object::stat.debug" of the tree
  bool audioValid = false;
  bool videoPresent = false;
  XMLNodePtr root;
  // Empty when the frame does not offer the interface; the steps test it before they use it.
  CComQIPtr<IQvSideData> side;
  // The time on the continuous time line, and the start against the video clock.
  VX_TIME corrected{};
  LONGLONG vtSync = 0;
};

// The steps run in a fixed order. Those that look for breaks need m_timeLast to be the previous
// frame's still, StatTotals needs the corrected time that StatTimeLine makes, and _Frame_TimeStats
// needs that time and the video sync.
HRESULT VxStat::Stat_OnFrame(IUnknown* frame, XMLNodePtr statNode, LPCWSTR objectName) {
  CComQIPtr<IQvFrame> qvFrame(frame);
  if (!frame || !qvFrame) return E_NOINTERFACE;
  if (statNode.IsEmpty()) return E_INVALIDARG;
  CoXMLNode* node = statNode.Peek();

  CAutoCS lock(&m_cs);
  m_clockCost.TimeFromMark(true);
  VxStatFrame f;
  FrameRead(f, frame, node);
  // A new frame rate or sample rate, or a request, restarts the statistics.
  if (std::fabs(m_avProps.vidProps.dblRate - f.props.vidProps.dblRate) >= 0.01 ||
      m_avProps.audProps.nSamplesPerSec != f.props.audProps.nSamplesPerSec || PropsBoolGet(node, u"reset", 0)) {
    // Rates less than 0.01 apart count as the same: 29.970 to 29.976 keeps the statistics, 25 to
    // 29.97 restarts them. The first frame normally lands here too, its rates differing from the
    // initial ones.
    VX_TRACE_AT(kSource, 0, "VxStat::Stat_OnFrame", u"[stat_ex] RESET STAT (change format)\n");
    UpdateLocked(node);
  }
  // Stored after the comparison above, which needs the old properties; _Frame_TimeStats later
  // takes the nominal frame rate from here.
  m_avProps = f.props;

  StatDebugAudio(f, node);
  // Time since the latest frame, kept second among the attributes.
  StatTimedValueSet(node, u"elapsed", 0, 1);
  StatTimedValueSet(node, u"local", f.local ? 1 : 0, -1);
  StatVideo(f, node);
  StatAudio(f, node);
  StatAttached(f, node);
  StatTimecodeBreak(f, node);
  StatFrameKind(f, node);
  StatTimeLine(f, node);
  StatTotals(f, node);
  // Timecode text, caption counters; the frame becomes the stored one.
  TextSet(node, u"timecode", TimecodeStatText(&f.time.tcFrame).c_str());
  CCCountersUpdate(frame, node);
  // Must come after the steps above: stored earlier, the frame would be compared with itself and
  // no break would be found.
  m_timeLast = f.time;
  m_bHaveLast = true;
  // Delay since the frame was made.
  m_avgDelay.Add(FrameAgeMsec(frame));
  TextSet(node, u"delay", WindowText(m_avgDelay));
  StatHardwareTime(f, node);
  _Frame_TimeStats(node, f.corrected, m_clockStat.TimeGet(), f.vtSync, objectName);
  // The cost of all this.
  DoubleSet(node, u"stat_perf", Ms(m_clockCost.TimeFromMark(false)));
  return S_OK;
}

void VxStat::FrameRead(VxStatFrame& f, IUnknown* frame, CoXMLNode* node) {
  f.frame = frame;
  f.time = FrameTimeGet(frame, nullptr, 25.0);
  FrameInfoGet(&f.props, frame, &f.samples, &f.video, &f.audio);
  f.local = FrameIsLocal(frame);
  f.root = RootGet(node);
  f.debug = PropsBoolGet(f.root, u"object::stat.debug", 0) != 0;
  f.side = frame;
  f.audioValid = AudioValid(f.props.audProps);
  f.videoPresent = VideoPresent(f.props.vidProps);
}

// With "object::stat.debug": the strength of the tone of "object::stat.debug_tone" Hz in the
// window, and the starts of digital silence in local audio.
void VxStat::StatDebugAudio(const VxStatFrame& f, CoXMLNode* node) {
  if (!f.audio || !f.audioValid || !f.debug) return;
  const INT toneHz = PropsIntGet(f.root, u"object::stat.debug_tone", 0);
  if (toneHz >= 1) {
    m_toneDetector.PutFrame(f.frame, toneHz, &m_avgTone);
    double mn = 0, mx = 0;
    const INT count = m_avgTone.Stat(nullptr, nullptr, &mn, &mx);
    // An empty window is written as zeros, so the unset minimum and maximum do not show.
    DoubleSet(node, u"debug_tone.min", count > 0 ? mn : 0.0);
    DoubleSet(node, u"debug_tone.max", count > 0 ? mx : 0.0);
    IntSet(node, u"debug_tone.count", count > 0 ? count : 0);
  }
  if (f.local) AudioBreakCheck(node, f.audio, f.samples, f.props.audProps);
}

// Live state, video format, colours and HDR description.
void VxStat::StatVideo(const VxStatFrame& f, CoXMLNode* node) {
  if (f.time.eFFlags & eQvF_Live)
    TextSet(node, u"live", f.props.bLocked ? u"locked" : u"true");
  else
    TextSet(node, u"live", u"false");
  if (f.videoPresent)
    TextSet(node, u"video", m_videoText.Of(f.props.vidProps, VidPropsToStr));
  else
    TextSet(node, u"video", u"no_video");
  // A frame without colours removes the attribute, so that the value of an earlier frame does not
  // stay in the node. The HDR text below is treated the same way.
  CComBSTR colors;
  if (f.side) f.side->QvStrGet(CComBSTR(u"v_colors"), &colors);
  if (colors.Length() > 0)
    TextSet(node, u"v_colors", colors);
  else
    PropsRemove(node, u"v_colors");
  CComBSTR hdr;
  // For other pixel formats "v_hdr" is not even asked for; the text stays empty and the attribute
  // goes.
  if (f.side && HdrFourCC(static_cast<DWORD>(f.props.vidProps.fccType))) f.side->QvStrGet(CComBSTR(u"v_hdr"), &hdr);
  if (hdr.Length() > 0)
    TextSet(node, u"v_hdr", hdr);
  else
    PropsRemove(node, u"v_hdr");
}

// Audio format, samples per frame and levels.
void VxStat::StatAudio(const VxStatFrame& f, CoXMLNode* node) {
  static const LPCWSTR kLevelKeys[] = {
      u"audio.lufs_output_M", u"audio.lufs_output_S",   u"audio.lufs_output_I",    u"audio.lufs_input_TP",
      u"audio.lufs_input_LRA", u"audio.lufs_input_LRA_low", u"audio.lufs_input_LRA_high", u"audio.input_rms_ch0",
      u"audio.input_vu_ch0",  u"audio.input_vu_peak_ch0", u"audio.output_rms_ch0",  u"audio.output_vu_ch0",
      u"audio.output_vu_peak_ch0", nullptr};
  if (!f.audioValid) {
    TextSet(node, u"audio", u"no_audio");
    node->AttrRemove(kLevelKeys);
    return;
  }
  TextSet(node, u"audio", m_audioText.Of(f.props.audProps, VxText::AudPropsToStr));
  m_avgSamples.Add(f.samples);
  TextSet(node, u"audio.samples_count", WindowText(m_avgSamples));
  const VX_AUDIO_LOUDNESS& in = f.props.ancData.audOriginal;
  const VX_AUDIO_LOUDNESS& out = f.props.ancData.audOutput;
  // When the momentary, short-term and integrated input values are all zero there is no
  // measurement to show, and the level attributes keep what they had.
  if (f.samples >= 1 && (in.lufs.fM != 0 || in.lufs.fS != 0 || in.lufs.fI != 0)) {
    const float values[] = {out.lufs.fM,       out.lufs.fS,      out.lufs.fI,       in.lufs.fMaxTPL,
                            in.lufs.fLRA,      in.lufs.fLRALow,  in.lufs.fLRAHigh,  in.arrRMS[0],
                            in.arrVUMeter[0],  in.arrVUPeaks[0], out.arrRMS[0],     out.arrVUMeter[0],
                            out.arrVUPeaks[0]};
    // The values pair with kLevelKeys by position, 13 of each, so a new level must go in at the
    // same place in both and raise this bound. The final null key is there for AttrRemove.
    for (size_t i = 0; i < 13; ++i) FloatSet(node, kLevelKeys[i], values[i]);
  }
}

// Frames and packets attached to the frame.
void VxStat::StatAttached(const VxStatFrame& f, CoXMLNode* node) {
  WCHAR text[1024];
  for (LONG index = 0; f.side; ++index) {
    CComBSTR id;
    CComPtr<IUnknown> object;
    // The number of attached objects is not asked for; the walk ends at the first index that
    // yields none.
    if (f.side->QvObjGetByIndex(index, &id, &object, FALSE) != S_OK || !object) break;
    std::u16string key(id.m_str ? id.m_str : u"");
    if (key.size() > 500) key.resize(500);
    // An object that is both a frame and a packet is described as a frame, since this test comes
    // first.
    if (CComQIPtr<IQvFrame> attached = object.p) {
      VX_AV_PROPS sub{};
      FrameInfoGet(&sub, object);
      const std::u16string videoKey = key + u".video", audioKey = key + u".audio";
      if (VideoPresent(sub.vidProps))
        TextSet(node, videoKey.c_str(), VidPropsToStr(&sub.vidProps, text));
      else
        PropsRemove(node, videoKey.c_str());
      if (AudioValid(sub.audProps))
        TextSet(node, audioKey.c_str(), VxText::AudPropsToStr(&sub.audProps, text));
      else
        PropsRemove(node, audioKey.c_str());
    } else if (CComQIPtr<IQvPacket> packet = object.p) {
      VX_PACKET_INFO info{};
      VX_STREAM_INFO stream{};
      PacketInfoRead(&info, object, &stream);
      // Packets with no media type or no data are left out of the counts. A type that
      // PacketTypeName does not know is counted under the bare "packets." key.
      if (stream.eMediaType != 0 && info.cbData > 0) {
        const std::u16string type = PacketTypeName(stream.eMediaType);
        StatSet(node, (u"packets." + type).c_str(), 1);
        StatSetByPath(node, (u"packets.bytes_" + type).c_str(), info.cbData);
        if (stream.bsCodecNameOrTag && *stream.bsCodecNameOrTag)
          TextSet(node, (u"packets.tag_" + type).c_str(), stream.bsCodecNameOrTag);
      }
      // The codec name in the stream record is freed here for skipped packets too, which is why
      // this stands outside the test above; SysFreeString accepts null.
      SysFreeString(stream.bsCodecNameOrTag);
    }
  }
}

// Timecode discontinuities against the previous frame since the reset.
void VxStat::StatTimecodeBreak(const VxStatFrame& f, CoXMLNode* node) {
  if (!m_bHaveLast || !TimecodeSet(m_timeLast.tcFrame) || !TimecodeSet(f.time.tcFrame)) return;
  const LONGLONG before = VxTimecode::ToFrames(m_timeLast.tcFrame, 0.0);
  const LONGLONG now = VxTimecode::ToFrames(f.time.tcFrame, 0.0);
  // A repeated timecode counts as continuous, as does the next one. After frame 100, 100 and 101
  // pass, while 99 and 103 are breaks.
  if (now == before || now == before + 1) return;
  StatSet(node, u"tc_breaks", 1);
  WCHAR a[64], b[64];
  std::u16string change = TimecodeToStr(&m_timeLast.tcFrame, a);
  change += u" -> ";
  change += TimecodeToStr(&f.time.tcFrame, b);
  TextSet(node, u"tc_break", change.c_str());
}

// Frame kinds by their flags; a break forgets the previous frame's time.
void VxStat::StatFrameKind(const VxStatFrame& f, CoXMLNode* node) {
  const LONG flags = f.time.eFFlags;
  // Bit 0x01 alone is a break, with 0x10 a duplicate and with 0x20 a pause; with both, the
  // duplicate test wins. Skipped and added frames are thus reached only when 0x01 is clear.
  if ((flags & 0x31) == 0x01) {
    StatSet(node, u"breaks", 1);
    // With the stored time cleared, StatTimeLine takes this frame as a new start: it sets the
    // video clock again and counts no time break. StatTimecodeBreak has already run and has used
    // the old time.
    m_timeLast = VX_TIME{};
    WCHAR date[64], tc[64];
    const VX_DATETIME now = VxDateTimeFromFileTime(FileTimeLocalNow());
    VxDateTimeToStr(&now, date);
    WCHAR latest[128];
    swprintf(latest, sizeof(latest) / sizeof(latest[0]), u"%ws (TC:%ws)", date, TimecodeToStr(&f.time.tcFrame, tc));
    TextSet(node, u"break.latest_time", latest);
  } else if ((flags & 0x11) == 0x11) {
    StatSet(node, u"dups", 1);
  } else if ((flags & 0x21) == 0x21) {
    StatSet(node, u"pauses", 1);
  } else if (flags & eQvF_SkippedFrame) {
    StatSet(node, u"skipped", 1);
  } else if (flags & eQvF_AddedFrame) {
    StatSet(node, u"added", 1);
  }
}

// Start times that do not continue the previous stop, the start against the video clock, and the
// frame's time on one continuous time line.
void VxStat::StatTimeLine(VxStatFrame& f, CoXMLNode* node) {
  if (TimeRecordSet(m_timeLast)) {
    if (m_timeLast.rtEndTime != f.time.rtStartTime) StatSet(node, u"time_breaks", 1);
  } else {
    m_clockVideo.TimeSet(f.time.rtStartTime);
  }
  // Positive when the frame's start is ahead of the clock: a start of 20400000 against a clock of
  // 20000000 gives 400000, written as 40 ms. Right after the clock was set the difference is close
  // to zero.
  f.vtSync = f.time.rtStartTime - m_clockVideo.TimeGet();
  DoubleSet(node, u"vt_sync", Ms(f.vtSync));
  f.corrected = f.time;
  // CalcTime gets the frame's own end through this variable, and what it leaves there becomes the
  // corrected end.
  LONGLONG correctedEnd = f.time.rtEndTime;
  f.corrected.rtStartTime = m_timeCorrector.CalcTime(&f.props.vidProps, &f.time, &correctedEnd, kCorrectorLimit);
  f.corrected.rtEndTime = correctedEnd;
}

// Video frames and audio samples so far, with their times and the sync between them.
void VxStat::StatTotals(const VxStatFrame& f, CoXMLNode* node) {
  // A frame whose picture is on the GPU may have no memory pointer, so its GPU flags count as a
  // picture too.
  if (f.videoPresent && (f.video || f.props.vidProps.eGPUFlags != 0)) {
    ++m_llVideoFrames;
    Int64Set(node, u"video_frames", m_llVideoFrames);
    DoubleSet(node, u"video_time", static_cast<double>(f.corrected.rtEndTime) / 10000000.0);
  }
  if (f.audioValid && f.audio) {
    m_llAudioSamples += f.samples;
    Int64Set(node, u"audio_samples", m_llAudioSamples);
    const double audioTime = static_cast<double>(m_llAudioSamples) / f.props.audProps.nSamplesPerSec;
    DoubleSet(node, u"audio_time", audioTime);
    // Positive when more audio than video has arrived: 48000 samples at 48000 Hz are 1000 ms, and
    // against a corrected end of 9600000 (960 ms) the result is 40.
    DoubleSet(node, u"av_sync", audioTime * 1000.0 - Ms(f.corrected.rtEndTime));
  }
}

// The frame's hardware time ("hwtm") against its start, and gaps in it.
void VxStat::StatHardwareTime(const VxStatFrame& f, CoXMLNode* node) {
  // The side data pointer is not followed: its value is itself the time.
  const LONGLONG hwTime =
      f.side ? static_cast<LONGLONG>(reinterpret_cast<intptr_t>(SideDataDataGet(f.frame, u"hwtm"))) : 0;
  if (hwTime < 0) return;
  DoubleSet(node, u"vh_sync", Ms(f.time.rtStartTime - hwTime));
  // A gap counts when it exceeds 1.9 frame durations: for a frame of 400000 the limit is 760000,
  // so one missing frame, a step of 800000, is counted while ordinary jitter is not.
  if (m_llLastHwTime != VX_TIME_NONE && hwTime - m_llLastHwTime > (f.time.rtEndTime - f.time.rtStartTime) * 19 / 10)
    StatSet(node, u"hw_breaks", 1);
  m_llLastHwTime = hwTime;
}

void VxStat::_Frame_TimeStats(CoXMLNode* node, const VX_TIME& corrected, LONGLONG clock, LONGLONG syncOffset,
                              LPCWSTR objectName) {
  // The oldest entry leaves before the new one joins, which holds the history at kMaxFrames
  // entries.
  if (m_deqHistory.size() >= static_cast<size_t>(kMaxFrames)) m_deqHistory.pop_front();
  m_deqHistory.push_back({corrected, clock});

  if (m_llLastClock == VX_TIME_NONE) {
    m_llLastClock = clock;
    return;
  }
  if (!m_pIntervals) {
    // When the buffer cannot be had, the pointers stay null and the next frame tries again; the
    // other statistics of this frame are already written.
    if (FAILED(SizeSet(kIntervalBytes, true)) || !Data()) return;
    m_pIntervals = reinterpret_cast<double*>(Data());
    m_pOffsets = m_pIntervals + 2 * kMaxFrames;
    m_nCurIndex = 0;
  }
  const LONGLONG rtFrameTime = clock - m_llLastClock;
  const LONGLONG interval = rtFrameTime;
  m_llLastClock = clock;
  VX_ASSERT_AT(kSource, rtFrameTime >= 0);

  if (VxLogIsOpen()) {
    WCHAR v[64], t[64], f[64], d[64];
    VX_TRACE_AT(kSource, 0, "VxStat::_Frame_TimeStats", u"[%ws:stat_ex] V:%s T:%s FrameTime:%s FrameDiff:%s \n",
                objectName ? objectName : u"", RefTimeToStr(corrected.rtStartTime, v), RefTimeToStr(clock, t),
                RefTimeToStr(interval, f), RefTimeToStr(syncOffset, d));
  }

  const INT m_nMaxFrames = kMaxFrames;
  VX_ASSERT_AT(kSource, m_nCurIndex < m_nMaxFrames * 2);
  // An index outside the buffer goes back to the start of the upper half, which keeps the two
  // stores below within their arrays.
  if (m_nCurIndex < 0 || m_nCurIndex >= kMaxFrames * 2) m_nCurIndex = kMaxFrames;
  m_pIntervals[m_nCurIndex] = static_cast<double>(interval);
  m_pOffsets[m_nCurIndex] = static_cast<double>(syncOffset);

  // The window: up to kMaxFrames values before the one just stored.
  const INT n = m_nCurIndex < kMaxFrames ? m_nCurIndex : kMaxFrames;
  // At index 5 the window is entries 0 to 4. At kMaxFrames + 3 it starts at 3 and ends at
  // kMaxFrames + 2, one before the new value.
  const INT start = m_nCurIndex - kMaxFrames > 0 ? m_nCurIndex - kMaxFrames : 0;
  if (n >= 2) {
    double mean = 0, sd = 0, mn = 0, mx = 0;
    Figures(m_pIntervals + start, n, mean, sd, mn, mx);
    // A mean interval of 400000 gives 25 frames per second; -1 says that no rate can be told.
    DoubleSet(node, u"fps_avg", mean > 0 ? 10000000.0 / mean : -1.0);
    DoubleSet(node, u"jitter", sd / 10000.0);
    DoubleSet(node, u"max_time", mx / 10000.0);
    DoubleSet(node, u"min_time", mn / 10000.0);

    // Without a nominal frame rate there is nothing to measure the interval against.
    const LONGLONG nominal = FrameDurationRound(m_avProps.vidProps.dblRate, 0);
    if (nominal > 0) {
      // The upper limits are cumulative. With a nominal 400000, an interval of 800000 raises all
      // three counters, 700000 raises those for 166 and 133, and 540000 the last alone. An
      // interval of 200000 or less is counted as too short.
      if (interval >= 2 * nominal) StatSet(node, u"time_over_200", 1);
      if (interval >= VxRound(1.66666 * static_cast<double>(nominal))) StatSet(node, u"time_over_166", 1);
      if (interval >= VxRound(1.3333 * static_cast<double>(nominal)))
        StatSet(node, u"time_over_133", 1);
      else if (interval <= nominal / 2)
        StatSet(node, u"time_less_50", 1);
    }

    // Reuses the same variables, so the interval figures had to be written before this call.
    Figures(m_pOffsets + start, n, mean, sd, mn, mx);
    DoubleSet(node, u"avg_sync_offset", mean / 10000.0);
    DoubleSet(node, u"stddev_sync_offset", sd / 10000.0);
    DoubleSet(node, u"max_time_offset", mx / 10000.0);
    DoubleSet(node, u"min_time_offset", mn / 10000.0);
  }

  if (m_deqHistory.size() > 1) {
    const double span = static_cast<double>(m_deqHistory.back().time.rtStartTime - m_deqHistory.front().time.rtStartTime);
    // n frames have n - 1 steps between their starts: 0, 400000 and 800000 give 800000 / 2 =
    // 400000, or 25 frames per second. This rate comes from the frames' corrected times, whereas
    // "fps_avg" comes from the measured clock.
    const double d = std::fabs(span / static_cast<double>(m_deqHistory.size() - 1));
    DoubleSet(node, u"fps_desired", d > 0 ? 10000000.0 / d : -1.0);
  }

  if (++m_nCurIndex >= kMaxFrames * 2) {
    // The arrays are twice the window, so the newest half is moved down once in kMaxFrames frames
    // and the window stays one contiguous run. Both arrays must move together, because they share
    // the index.
    std::memmove(m_pIntervals, m_pIntervals + kMaxFrames, kMaxFrames * sizeof(double));
    std::memmove(m_pOffsets, m_pOffsets + kMaxFrames, kMaxFrames * sizeof(double));
    m_nCurIndex = kMaxFrames;
  }
}

// Returns how many of the five kinds the frame carries, or -1 when there is no frame, node,
// counters record or side data. The VANC lines are counted apart and do not add to the result.
INT VxStat::CCCountersUpdate(IUnknown* frame, CoXMLNode* node) {
  if (!frame || !node) return -1;
  bool created = false;
  CAutoObj<CC_COUNTERS> holder = CountersOfNode(node, created);
  CC_COUNTERS* pCC_Stat = holder.Peek();
  VX_ASSERT_AT(kSource, pCC_Stat);
  if (!pCC_Stat) return -1;
  CC_COUNTERS* counters = pCC_Stat;
  CComQIPtr<IQvSideData> side(frame);
  if (!side) return -1;

  INT found = 0;
  struct Kind {
    LPCWSTR name;
    INT* counter;
    bool orString;
  };
  const Kind kinds[] = {{u"C608", &counters->m_nC608, false},
                        {u"C708", &counters->m_nC708, false},
                        {u"GA94", &counters->m_nGA94, false},
                        {u"SCTE-104", &counters->m_nSCTE104, true},
                        {u"SCTE-35", &counters->m_nSCTE35, true}};
  for (const Kind& k : kinds) {
    // A kind counts once for a frame, even when it is there both as bytes and as a string.
    if (SideDataBytesHas(side, k.name) || (k.orString && SideDataStrHas(side, k.name))) {
      ++*k.counter;
      ++found;
    }
  }

  const std::vector<CComBSTR>& lineNames = AncLineNames();
  for (INT line = 1; line <= kAncLines; ++line) {
    CComBSTR xml;
    if (FAILED(side->QvStrGet(lineNames[static_cast<size_t>(line - 1)], &xml)) || xml.Length() == 0) continue;
    XMLNodePtr scratch = XMLNodeNew(u"fake");
    if (scratch.IsEmpty()) continue;
    HRESULT hr = E_FAIL;
    // A parser error may arrive as a thrown HRESULT; caught here, it costs this line alone and the
    // remaining lines are still counted.
    try {
      hr = scratch.Peek()->ParseElement(xml, nullptr, false);
    } catch (HRESULT thrown) {
      hr = thrown;
    }
    if (FAILED(hr)) continue;  // not XML: skipped for this frame
    std::deque<XMLNodePtr> packets;
    const INT count = PacketNodesCollect(scratch.Peek(), packets);
    if (count > 0) counters->AncLineAdd(line, count);
  }

  if (counters->m_mapAncLines.GetSize() > 0) TextSet(node, u"cc_counters.anc", counters->AncText().c_str());
  // The dash is written only when the record was just made and nothing was found. Later frames
  // without captions leave the last text in place.
  if (found > 0)
    TextSet(node, u"cc_counters", counters->CountersText().c_str());
  else if (created)
    TextSet(node, u"cc_counters", u"-");
  return found;
}
