// The one-line texts of framework objects that log lines show: media objects, chunks, frames,
// packets, unit properties, handlers, unit lists, property nodes, time records, stream information,
// programs, codecs, planes, side data, rationals and rectangles. Each builds its text in a stream of
// its own with the stream's default number formats (%g-like doubles) unless a form switches to
// fixed 2 or 3 digits, which then holds for the rest of that text. Missing objects print fixed texts
// ("object:null", "fmt:null", ...). Callers build them only for lines the logger accepts.
// Other pieces' names: SegmentDump is SegmentText, NvRational::ToString is RationalText.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "nvkit/media/MediaObjects.h"
#include "nvkit/media/UnitHelpers.h"

namespace nvkit {

class IMediaHandler;

std::string ObjectDump(const std::shared_ptr<const IMediaObject>& object, bool full);
std::string ChunkDump(const std::shared_ptr<const IMediaChunk>& chunk);
std::string FrameDump(const std::shared_ptr<const IMediaFrame>& frame);
std::string PacketDump(const std::shared_ptr<const IMediaPacket>& packet);
std::string PropsDump(const std::shared_ptr<const IMediaUnit>& unit);
std::string HandlerDump(const std::shared_ptr<const IMediaHandler>& handler);
// One line "[(n):type uids pid prog|...]", or "[streams_units(n)]" and one line per unit.
std::string UnitsDump(const StreamUnits& units, bool oneLine);
// "name:{key:value, ...}"; nested nodes to `depth` levels (0: all, 1: their names only).
std::string NodeDump(const std::shared_ptr<const INode>& node, uint64_t depth);

std::string CodecInfoText(const NvCodecInfo& codec);
std::string SideDataText(const NvSideData& item);
std::string FrameSideDataText(const NvFrameSideData& item);
std::string AudioPlaneText(const NvPlaneA& plane, const NvAudioFormat* part);
std::string VideoPlaneText(const NvPlaneV& plane);
std::string ProgramText(const NvProgram& program);
std::string StreamInfoText(const NvStreamInfo& info);
std::string StreamInfoDump(const NvStreamInfo* info);
// Writes " [seg(uid) start..end] " in seconds, fixed 3, into the caller's stream.
void SegmentText(const NvTime::Segment& segment, std::ostream& out);
std::string TimeText(const NvTime& time);
std::string TimeDump(const NvTime* time);
std::string RationalText(const nvutils::Rational& rational, char separator);
std::string OptionalRationalText(const std::optional<nvutils::Rational>& rational, const std::string& def);
std::string RectText(const NvRect& rect);
std::string OpenTargetText(const OpenTarget& target);

}  // namespace nvkit
