// The text forms of media objects, unit properties, time records, unit lists, property nodes and
// handlers.
#include "nvkit/media/Dumps.h"

#include <iomanip>
#include <sstream>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/media/MediaTime.h"
#include "nvkit/runtime/Time.h"
#include "src/handlers/base/MediaHandler.h"

namespace nvkit {

namespace {

// Masks the type down to its kind bits, so that ObjectDump can switch on the kind whatever other
// bits are set.
int32_t KindBits(const IMediaObject& object) {
  return static_cast<int32_t>(object.ObjectTypeGet()) & static_cast<int32_t>(NvObjectType::ObjectTypes);
}

// ` name:` and the uid, when it is present.
void UidField(std::ostream& out, const char* name, const std::optional<uint64_t>& uid) {
  if (uid) out << name << *uid;
}

void UidsFields(std::ostream& out, const IMediaObject::Uids& uids) {
  UidField(out, " src_uid:", uids.src_uid);
  UidField(out, " stm_uid:", uids.stm_uid);
  UidField(out, " grp_uid:", uids.grp_uid);
}

// `opening` + "count)[" + the items' texts separated by ", " + "]".
template <class T, class F>
void ListText(std::ostream& out, const char* opening, const std::vector<T>& items, F&& text) {
  // The opening text ends with an unclosed parenthesis that is closed after the count: three
  // planes give "; video_planes:(3)[a, b, c]".
  out << opening << items.size() << ")[";
  for (size_t i = 0; i < items.size(); ++i) out << (i ? ", " : "") << text(items[i]);
  out << "]";
}

// Unlike UidsFields, which leaves out absent uids, this form prints "none" for them, so the source
// and stream fields are present in every such line.
std::string OneLineObject(const IMediaObject& object) {
  const IMediaObject::Uids uids = object.UidsGet();
  std::ostringstream out;
  out << "obj(" << object.UidGet() << "):" << NvEnumReflector::ToText(object.ObjectTypeGet());
  out << " src_uid:";
  uids.src_uid ? out << *uids.src_uid : out << "none";
  out << " stm_uid:";
  uids.stm_uid ? out << *uids.stm_uid : out << "none";
  // The creation time is shown in seconds since the module started, not as an absolute time.
  out << " ts:" << NvTimeToSeconds(object.CreationTimeGet() - ModuleStartTimeGet());
  return out.str();
}

// The units' PropsDump texts separated by ", ", or "none".
std::string StreamsText(const StreamUnits& units) {
  if (units.empty()) return "none";
  std::string text;
  // Null units need no check here, since PropsDump prints a fixed text for them.
  for (size_t i = 0; i < units.size(); ++i) text += (i ? ", " : "") + PropsDump(units[i]);
  return text;
}

void UnitLine(std::ostream& out, const IMediaUnit& unit) {
  out << NvEnumReflector::ToText(unit.ObjectTypeGet());
  UidsFields(out, unit.UidsGet());
  // A unit may have no stream information, and the information may have no pid; the field is left
  // out in both cases.
  if (const NvStreamInfo* info = unit.StreamInfoGet(); info && info->pid) out << " pid:" << *info->pid;
  for (const NvProgram& program : unit.ProgramsGet()) out << " prog:" << program.program_num;
  out << "|";
}

// The depth is unsigned, and 0 means no limit: 0 - 1 wraps to the largest value, so nested nodes
// keep being expanded. A depth of 1 prints just the child's name, and 2 expands the child but only
// names its own children. Values that hold no node are printed as plain text.
void EntryValue(std::ostream& out, const NvValue& value, uint64_t depth) {
  const auto child = QueryConstPtr<INode>(value.GetObject());
  if (!child) {
    out << value.ToString("-");
  } else if (depth - 1 != 0) {
    out << NodeDump(child, depth - 1);
  } else {
    out << child->NameGet() << "(node)";
  }
}

void DetailsText(std::ostream& out, const NvTime& time) {
  if (const auto* packet = std::get_if<NvTime::Packet>(&time.details)) {
    out << " e:packet flags:" << NvEnumReflector::ToText(packet->pkt_flags);
    // A negative pkt_pts counts as absent. The printed number is not the raw field but the time
    // UnitTimeGet works out from the whole record, in milliseconds.
    if (packet->pkt_pts >= 0) out << " pkt_pts:" << NvTimeToMsec(UnitTimeGet(&time, true).value_or(kNoTime));
  } else if (const auto* frame = std::get_if<NvTime::Frame>(&time.details)) {
    out << " e:frame type:" << NvEnumReflector::ToText(frame->frame_type);
    if (frame->frame_dup_cnt > 0) out << " dup_cnt:" << frame->frame_dup_cnt;
  }
}

}  // namespace

std::string ObjectDump(const std::shared_ptr<const IMediaObject>& object, bool full) {
  if (!object) return "object:null";
  if (full) {
    // The kind bits choose the form, but the object must also provide the matching interface. If
    // the query gives null, the break leads to the short one-line form below, as it does for kinds
    // not listed here.
    switch (KindBits(*object)) {
      case static_cast<int32_t>(NvObjectType::Frame):
        if (auto frame = QueryConstPtr<IMediaFrame>(object)) return FrameDump(frame);
        break;
      case static_cast<int32_t>(NvObjectType::Packet):
        if (auto packet = QueryConstPtr<IMediaPacket>(object)) return PacketDump(packet);
        break;
      case static_cast<int32_t>(NvObjectType::Props):
        if (auto unit = QueryConstPtr<IMediaUnit>(object)) return PropsDump(unit);
        break;
      case static_cast<int32_t>(NvObjectType::Chunk):
        if (auto chunk = QueryConstPtr<IMediaChunk>(object)) return ChunkDump(chunk);
        break;
      default:
        break;
    }
  }
  return OneLineObject(*object);
}

std::string ChunkDump(const std::shared_ptr<const IMediaChunk>& chunk) {
  if (!chunk) return "chunk:null";
  std::ostringstream out;
  // Only the size of the data is printed, never its bytes.
  out << "chunk:" << OneLineObject(*chunk) << " data_size:" << chunk->ChunkDataGet().size;
  return out.str();
}

std::string FrameDump(const std::shared_ptr<const IMediaFrame>& frame) {
  if (!frame) return "frame:null";
  std::ostringstream out;
  out << " frame:" << PropsDump(frame);
  if (const auto planes = frame->VideoPlanesGet(); !planes.empty())
    ListText(out, "; video_planes:(", planes, VideoPlaneText);
  if (const auto planes = frame->AudioPlanesGet(); !planes.empty()) {
    // The format may be missing or may not be an audio one; the plane text is then built with a
    // null audio format.
    const NvFormat* format = frame->FormatGet();
    const NvAudioFormat* audio = format ? format->AudioConst() : nullptr;
    ListText(out, "; audio_planes:(", planes, [audio](const NvPlaneA& plane) { return AudioPlaneText(plane, audio); });
  }
  if (const auto side = frame->SideDataGet(); !side.empty()) ListText(out, "; side_data:(", side, FrameSideDataText);
  return out.str();
}

std::string PacketDump(const std::shared_ptr<const IMediaPacket>& packet) {
  if (!packet) return "packet:null";
  std::ostringstream out;
  out << "packet:" << PropsDump(packet);
  if (const auto side = packet->SideDataGet(); !side.empty()) ListText(out, "; side_data:(", side, SideDataText);
  out << "; enc_data_size:" << packet->PacketDataGet().size;
  return out.str();
}

// Common core of the frame and packet texts, which put their own fields around it. Optional parts
// are left out when empty, while stream information, time and format are written every time,
// through helpers that are handed the pointer as it is.
std::string PropsDump(const std::shared_ptr<const IMediaUnit>& unit) {
  if (!unit) return "props:null";
  std::ostringstream out;
  out << "props: ";
  // Regular is the ordinary case, so the flags appear only when they differ from it.
  if (const NvMediaFlags flags = unit->FlagsGet(); flags != NvMediaFlags::kRegular) out << NvEnumReflector::ToText(flags);
  UidsFields(out, unit->UidsGet());
  out << StreamInfoDump(unit->StreamInfoGet()) << "; " << TimeDump(unit->TimeGet()) << "; "
      << NvFormat::ToText(unit->FormatGet());
  if (const auto programs = unit->ProgramsGet(); !programs.empty()) ListText(out, "; progs:(", programs, ProgramText);
  // Depth 1 keeps the line short: child nodes of the shared and private properties appear by name
  // only.
  if (const auto shared = unit->PropsGet()) out << "; shared:" << NodeDump(shared, 1);
  if (const auto own = unit->PrivatePropsGetConst()) out << "; private:" << NodeDump(own, 1);
  out << "; " << OneLineObject(*unit);
  return out.str();
}

std::string HandlerDump(const std::shared_ptr<const IMediaHandler>& handler) {
  if (!handler) return "handler:null";
  const IMediaHandler::Specs specs = handler->SpecsGet();
  std::ostringstream out;
  // Depth 0 expands the properties and statistics through all their nested nodes, unlike the depth
  // of 1 used for a unit's properties. The empty arguments are passed on to the handler as they
  // are.
  out << "comp:t:" << HandlerCategoryName(specs.category) << " n:" << specs.type_name
      << " st:" << StateName2(handler->HandlerStateGet()) << " props:" << NodeDump(handler->PropsGet({}), 0)
      << "; stat:" << NodeDump(handler->StatGet({}), 0) << "; inputs:[" << StreamsText(handler->InputStreamsGet({}))
      << "]; outputs:[" << StreamsText(handler->OutputStreamsGet({})) << "]";
  return out.str();
}

std::string UnitsDump(const StreamUnits& units, bool oneLine) {
  std::ostringstream out;
  if (oneLine) {
    out << "[(" << units.size() << "):";
    // UnitLine returns void, so the other arm is cast to void to let the conditional compile. Two
    // null units give "[(2):null null ]".
    for (const auto& unit : units) unit ? UnitLine(out, *unit) : void(out << "null ");
    out << "]";
  } else {
    out << "[streams_units(" << units.size() << ")]";
    // Each unit starts on a new line of its own, so an empty list gives just "[streams_units(0)]".
    for (size_t i = 0; i < units.size(); ++i) out << "\r\n\t[" << i << "] " << PropsDump(units[i]);
  }
  return out.str();
}

// Works together with EntryValue, which calls back here for child nodes with the depth lowered by
// one. An unnamed node whose key a holds a node named cfg gives "-:{a:cfg(node)}" at depth 1. A
// null node gives an empty text rather than a fixed word.
std::string NodeDump(const std::shared_ptr<const INode>& node, uint64_t depth) {
  if (!node) return {};
  std::ostringstream out;
  out << (node->NameIs("") ? std::string("-") : node->NameGet()) << ":{";
  const INode::Entries entries = node->ValuesCollectConst({});
  for (size_t i = 0; i < entries.size(); ++i) {
    const NvKey& key = entries[i].first;
    out << (i ? ", " : "");
    // Entries are keyed by name or by index, and both kinds can appear in one node; a key without
    // a usable name prints "-".
    if (key.KindGet() == NvKey::Kind::kName) {
      const auto name = key.Name();
      out << (name ? *name : std::string_view("-"));
    } else {
      out << key.Index().value_or(0);
    }
    out << ":";
    EntryValue(out, entries[i].second.value, depth);
  }
  out << "}";
  return out.str();
}

// Sets fixed notation with three digits on the caller's stream, and this stays in force after the
// return. An open side of the segment prints nothing: uid 7 from 1.5 seconds with no end gives "
// [seg(7) 1.500..] ".
void SegmentText(const NvTime::Segment& segment, std::ostream& out) {
  out << std::fixed << std::setprecision(3) << " [seg(" << segment.uid << ") ";
  if (segment.start) out << NvTimeToSeconds(*segment.start);
  out << "..";
  if (segment.end) out << NvTimeToSeconds(*segment.end);
  out << "] ";
}

std::string TimeText(const NvTime& time) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(3);
  const auto ts = UnitTimeGet(&time, false);
  // A record without a time prints 0.000, the same as a time of zero.
  out << "ts:" << (ts ? NvTimeToMsec(*ts) : 0.0) << " ms";
  // The duration is counted in units of the record's time base, so it is converted before it is
  // shown in milliseconds; if that fails, kNoTime is printed in its place.
  if (time.dur) out << " dur:" << NvTimeToMsec(RefTimeFromRate(*time.dur, time.base).value_or(kNoTime));
  if (time.base) out << " " << RationalText(*time.base, ':');
  SegmentText(time.seg, out);
  if (time.rc) out << " rc:" << NvEnumReflector::ToText(*time.rc);
  DetailsText(out, time);
  if (!time.timecode.empty()) {
    out << " tc:";
    // Each timecode is followed by a space, the last one included.
    for (const Timecode& timecode : time.timecode) out << TimecodeText(timecode) << " ";
  }
  return out.str();
}

std::string TimeDump(const NvTime* time) { return time ? TimeText(*time) : "ts:null"; }

}  // namespace nvkit
