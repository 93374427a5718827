/*
 * Converts times and side data between the frame level and the framework, keeping no state between
 * calls. Going in, the start is settled first, from the frame or from the template's end, because
 * a newly opened segment begins there; going out, start and end are scaled from the unit's time
 * base to 100-ns units. Named strings and then data blocks are walked by index until the first
 * refusal and collected in one node, and the opposite direction sends each value back as a string
 * or a block according to its kind.
 */
#include "src/handlers/qv_bridge.win/qv_frame_times.h"

#include <atlbase.h>

#include "nvkit/com/ComCalls.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodeTree.h"
#include "nvkit/runtime/Time.h"

namespace nvkit {

namespace {

// A template without a duration still moves its follower on by one millisecond.
constexpr int64_t kNoDurationStep = 10000;

// A value that cannot be converted becomes 0. With a 90 kHz base, 45000 ticks give 5000000.
int64_t RefTime(int64_t ticks, const NvTime& times) { return RefTimeFromRate(ticks, times.base).value_or(0); }

// Where the template unit ends, in 100-ns units.
int64_t TemplateEnd(const NvTime& templ) {
  // Start and duration are added before scaling, so rounding happens once. In a 100-ns base, start
  // 400000 with duration 333333 ends at 733333; without a duration the end is 410000.
  if (templ.dur && *templ.dur > 0) return RefTime(templ.ts + *templ.dur, templ);
  return RefTime(templ.ts, templ) + kNoDurationStep;
}

NvTime::Segment SegmentOf(const VX_TIME& time, const NvTime* templ, const NvTime::Segment* segment,
                          bool continueTimes, int64_t start) {
  // An explicit segment wins over both the template's and the break flag.
  if (segment) return *segment;
  const bool breaks = (time.eFFlags & eQvF_Break) != 0;
  // A break opens a new segment only while times do not continue; with continuing times the unit
  // stays in the template's segment.
  if (templ && (!breaks || continueTimes)) return templ->seg;
  NvTime::Segment opened;
  // `start` is the unit's final start, after any move to the template's end.
  opened.start = start;
  opened.uid = NextUid();
  return opened;
}

constexpr std::string_view kSeiUser = "sei_user";

CComBSTR Bstr(std::string_view text) {
  CComBSTR out;
  Utf8ToBstr(out.m_str, text.data(), text.size());
  return out;
}

// The node, made on the first entry kept.
INode& PropsOf(QvSideDataRead& read) {
  if (!read.props) {
    INode::Batch none;
    read.props = NodeCreateMap(none);
  }
  return *read.props;
}

void StringsRead(IQvSideData* frame, QvSideDataRead& read) {
  // There is no count to ask for: a failed call or an empty name ends the walk.
  for (LONG index = 0;; ++index) {
    // Declared inside the loop so that each round starts with empty strings; the call writes
    // through their addresses and would otherwise lose the earlier ones.
    CComBSTR name, text;
    if (FAILED(frame->QvStrGetByIndex(index, &name, &text)) || name.Length() == 0) return;
    const std::string id = BstrToUtf8(name);
    PropsOf(read).ValueSet(NvKey(std::string_view(id)), NvValue::FromString(BstrToUtf8(text)));
  }
}

void BlockRead(const std::string& id, LONG size, LONGLONG address, QvSideDataRead& read) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(address));
  if (size == 0) {
    // With byte count 0 the address field is the value itself and is not followed: size 0 and
    // address 42 give the integer 42.
    PropsOf(read).ValueSet(NvKey(std::string_view(id)), NvValue(static_cast<int64_t>(address)));
  } else if (nvutils::str_is_prefix(id, kSeiUser)) {
    // Makes the node even if SEI is all the frame has, so a null node still means that nothing was
    // kept.
    PropsOf(read);
    read.side_data.push_back({FrameSideDataType::SEI_UNREGISTERED, DataRefMakeShared(size, bytes), nullptr});
  } else {
    auto chunk = ObjectsFactoryGet()->ChunkCreate(size, bytes, {}, std::nullopt, std::nullopt, nullptr);
    // A block that cannot become a chunk is dropped alone; the walk goes on with the next one.
    if (!chunk) return;
    PropsOf(read).ValueSet(NvKey(std::string_view(id)), NvValue::FromObject(std::move(chunk).Value()));
  }
}

void BlocksRead(IQvSideData* frame, QvSideDataRead& read) {
  for (LONG index = 0;; ++index) {
    CComBSTR name;
    LONG size = 0;
    LONGLONG address = 0;
    if (FAILED(frame->QvDataGetByIndex(index, &name, &size, &address)) || name.Length() == 0) return;
    // A negative size skips this block without ending the walk.
    if (size >= 0) BlockRead(BstrToUtf8(name), size, address, read);
  }
}

// One entry of the props: integers as blocks of byte count 0, other scalars as strings, media
// chunks as blocks of their bytes; anything else stays behind.
void PropWrite(std::string_view key, const NvValue& value, IQvSideData* target) {
  const CComBSTR name = Bstr(key);
  const NvValue::Kind kind = value.KindGet();
  if (kind == NvValue::Kind::kInt64 || kind == NvValue::Kind::kUint64) {
    // An unsigned value keeps its 64 bits but is read back as signed: 2^64 - 1 goes out as -1.
    const LONGLONG number = kind == NvValue::Kind::kInt64 ? value.GetInt64().value_or(0)
                                                          : static_cast<LONGLONG>(value.ToUint64Opt().value_or(0));
    target->QvDataSet(name, 0, number);
  } else if (kind == NvValue::Kind::kBool || kind == NvValue::Kind::kDouble || kind == NvValue::Kind::kString) {
    // The kind is lost on this way: a bool or double comes back through StringsRead as text.
    target->QvStrSet(name, Bstr(value.ToString(std::string())));
  } else if (const auto chunk = std::dynamic_pointer_cast<const IMediaChunk>(value.GetObject())) {
    const auto bytes = chunk->ChunkDataGet();
    target->QvDataSet(name, static_cast<LONG>(bytes.size),
                      static_cast<LONGLONG>(reinterpret_cast<intptr_t>(bytes.data)));
  }
}

}  // namespace

QvSideDataRead SideDataFromQv(IQvSideData* frame) {
  QvSideDataRead read;
  if (!frame) return read;
  StringsRead(frame, read);
  BlocksRead(frame, read);
  return read;
}

void SideDataToQv(const IMediaFrame& frame, IQvSideData* target) {
  if (!target) return;
  if (const std::shared_ptr<const INode> props = frame.PrivatePropsGetConst(); props && props->NodeKind() == 1) {
    props->ValuesForEachConst([&](const NvKey& key, const INode::Timed& entry) {
      // Entries whose key has no name are skipped, since the target stores by name.
      if (const auto name = key.Name()) PropWrite(*name, entry.value, target);
      return false;  // go on
    });
  }
  const CComBSTR sei = Bstr(kSeiUser);
  // Every item goes out under the same id, with the address of its own bytes.
  for (const NvFrameSideData& item : frame.SideDataGet(FrameSideDataType::SEI_UNREGISTERED))
    target->QvDataSet(sei, static_cast<LONG>(item.data.Size()),
                      static_cast<LONGLONG>(reinterpret_cast<intptr_t>(item.data.Data())));
}

NvTime TimeFromQv(const VX_TIME& time, const NvTime* templ, const NvTime::Segment* segment, bool continueTimes) {
  NvTime times;
  times.ts = time.rtStartTime;
  // An end at or before the start leaves the duration unset instead of zero or negative.
  if (time.rtEndTime > time.rtStartTime) times.dur = time.rtEndTime - time.rtStartTime;
  // Has to come before SegmentOf, which takes this start for a new segment. The duration stays the
  // frame's own.
  if (continueTimes && templ && templ->ts != kNoTime) times.ts = TemplateEnd(*templ);
  times.seg = SegmentOf(time, templ, segment, continueTimes, times.ts);
  const VX_TIMECODE& tc = time.tcFrame;
  // A negative flags value marks a frame without a timecode. Flags of 0 are accepted, so a zeroed
  // record yields 00:00:00:00.
  if (static_cast<LONG>(tc.eTCFlags) >= 0)
    times.timecode.push_back({static_cast<uint16_t>(tc.nHours), static_cast<uint16_t>(tc.nMinutes),
                              static_cast<uint16_t>(tc.nSeconds), static_cast<uint16_t>(tc.nFrames),
                              (tc.eTCFlags & eVxTCF_DropFrame) != 0});
  return times;
}

VX_TIME TimeToQv(const NvTime& times) {
  VX_TIME time{};
  if (times.ts != kNoTime) {
    time.rtStartTime = RefTime(times.ts, times);
    // The end is scaled from the summed ticks, so it equals the start of a unit that follows
    // directly, however the scaling rounds. A missing duration counts as one tick.
    time.rtEndTime = RefTime(times.ts + times.dur.value_or(1), times);
    const std::optional<int64_t>& segmentStart = times.seg.start;
    // The end is exclusive: a segment start of 5000000 marks the frame 5000000 to 5333333, but not
    // the one before it that ends at 5000000.
    if (segmentStart && *segmentStart >= time.rtStartTime && *segmentStart < time.rtEndTime)
      time.eFFlags = eQvF_Break;
  }
  if (!times.timecode.empty()) {
    // The frame level has room for one timecode, so later ones are not carried.
    const Timecode& tc = times.timecode.front();
    time.tcFrame.nHours = tc.hours;
    time.tcFrame.nMinutes = tc.minutes;
    time.tcFrame.nSeconds = tc.seconds;
    time.tcFrame.nFrames = tc.frames;
    time.tcFrame.eTCFlags = static_cast<eVxTimecodeFlags>(tc.drop_frame ? eVxTCF_DropFrame : 0);
  }
  return time;
}

}  // namespace nvkit
