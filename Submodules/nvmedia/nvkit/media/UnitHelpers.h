// Free functions over media units that handlers, wrappers, links, players and the mixer share: tests
// of a unit's flags and facts about its stream, the names by which a stream is logged and linked,
// copies of a unit marked end-of-stream or repeated past its end, lists of units kept one per
// stream, reading one unit from every stream of an output, and what handlers read out of their init
// properties (the URL to open, the device, a Media description). Nothing here keeps state.
// Other pieces' names: IsMutable/UnitIsEndOfStream are IsEndOfStream, MakeMutable/EndOfStreamUnit
// are UnitAsEndOfStream, MediaUnitDefaultName/UnitStreamName are ObjectLinkName, MediaUnitName is
// StreamNameGet, StreamCodecGet is UnitCodecGet, StreamUnitFind/StreamUnitsAdd/StreamUnitsMerge are
// UnitListFind/UnitListPut/UnitListPutAll, SelectMainStreamUid is MasterStreamUid, OutputFormatGet is
// NvFormat::FromStreams, OpenUrlText is OpenUrlGet, UnitProgramKey is ProgramKey.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaTime.h"
#include "src/handlers/base/MediaHandler.h"

namespace nvkit {

// What a handler is told to open: nothing, a URL, or a callback that reads or writes the bytes.
using OpenReadCallback = std::function<int32_t(uint8_t* buffer, int32_t size)>;
using OpenWriteCallback = std::function<int32_t(const uint8_t* data, int32_t size)>;
using OpenTarget = std::variant<std::monostate, std::string, OpenReadCallback, OpenWriteCallback>;

// One media that a player is asked to play.
struct Media {
  std::string url;
  std::optional<double> in;   // seconds
  std::optional<double> out;  // seconds
  std::shared_ptr<INode> props;
  double duration = 0;        // seconds, 0 when not given
  uint64_t reserved = 0;
};

struct DeviceDesc {
  std::string device_class;
  std::string device_name;
};

using ConstObjectPtr = std::shared_ptr<const IMediaObject>;
using UnitPredicate = std::function<bool(const std::shared_ptr<const IMediaUnit>&)>;

bool IsEndOfStream(const ConstObjectPtr& object, bool def);
bool IsDuplicated(const ConstObjectPtr& object, bool def);
// A plain unit (neither packet nor frame), or one flagged kStreamInfo.
bool IsStreamInfo(const ConstObjectPtr& object, bool def);
const NvFormat* UnitFormat(const ConstObjectPtr& object);
// 0 for the same pointer; an empty pointer orders after a present one; else by format.
int32_t UnitFormatCompare(const ConstObjectPtr& a, const ConstObjectPtr& b);
// The format's codec; null with `packetsOnly` for anything but a packet.
const NvCodecInfo* UnitCodecGet(const ConstObjectPtr& object, bool packetsOnly);
const NvStreamInfo* StreamInfoGet(const ConstObjectPtr& object);
std::optional<uint32_t> StreamIndexGet(const ConstObjectPtr& object);
// (the stream's own name, true); else with `makeDefault` (ObjectLinkName, false); else ("", false).
std::pair<std::string, bool> StreamNameGet(const ConstObjectPtr& object, bool makeDefault);
// The media type in snake case with "_%04d" of the stream uid (printed as a signed 32-bit number):
// video_0003; "nullptr" for none.
std::string ObjectLinkName(const ConstObjectPtr& object);
std::string MediaTypeName(NvObjectType type, const std::string& def);
// The source uid's low half in the upper 32 bits, the program number of that program below.
std::optional<uint64_t> ProgramKey(const ConstObjectPtr& object, size_t index);
// The stream a multi-stream consumer follows: a master file stream, else the last video stream,
// else the first audio stream.
std::optional<uint64_t> MasterStreamUid(const StreamUnits& units);

// The unit itself when it is flagged end-of-stream, else a copy that is.
std::shared_ptr<const IMediaUnit> UnitAsEndOfStream(const ConstObjectPtr& object);
// The unit itself when it is a frame, else a frame without planes of its stream (the description
// unit a handler publishes for an output stream); null when none can be made.
std::shared_ptr<const IMediaFrame> UnitAsFrame(const std::shared_ptr<const IMediaUnit>& unit);
// The unit repeated count periods later (flagged kDuplicated, one more duplicate), with its place
// in the segment; past the segment end the end-of-stream copy instead.
std::pair<std::shared_ptr<const IMediaUnit>, SegmentPlace> UnitRepeat(const ConstObjectPtr& unit,
                                                                      std::optional<int32_t> count = {});

// (the unit of the stream, its index), or (null, all ones); empty entries are skipped.
std::pair<std::shared_ptr<const IMediaUnit>, uint64_t> UnitListFind(const StreamUnits& list, uint64_t streamUid);
// Adds the unit, or replaces the one of its stream with `replace`; false when nothing was put.
bool UnitListPut(StreamUnits& list, const std::shared_ptr<const IMediaUnit>& unit, bool replace);
uint64_t UnitListPutAll(StreamUnits& list, const StreamUnits& units, bool replace);
StreamUnits UnitListFilter(const StreamUnits& list, const UnitPredicate& predicate);
StreamUnits UnitListConcat(StreamUnits&& first, const StreamUnits& second);
// The stream uids of the units whose type holds every bit of the mask (all without one).
std::set<uint64_t> UnitListStreamUids(const StreamUnits& list, std::optional<NvObjectType> mask = {});
// One unit from every stream of the output (of the mask's types), in stream order.
std::vector<nvbase::NvResult<std::shared_ptr<const IMediaUnit>>> MediaGetAll(IMediaOutput* output, bool take,
                                                                             std::optional<uint64_t> timeoutMs = {},
                                                                             std::optional<NvObjectType> mask = {});

// The output's next unit as interface I: NullPointer without an output, InvalidCast for a unit
// without that face, an empty value for no unit.
template <class I>
nvbase::NvResult<std::shared_ptr<I>> MediaGetAs(IMediaOutput* output, std::optional<uint64_t> streamUid,
                                                const std::shared_ptr<INode>& hints) {
  if (!output) return nvbase::NvResult<std::shared_ptr<I>>(make_error_code(NvError::NullPointer));
  auto got = output->MediaGet(streamUid, hints);
  if (got.KindGet() == decltype(got)::Kind::kError) {
    const std::error_code error = got.Error();
    return nvbase::NvResult<std::shared_ptr<I>>(error.value() == 0 ? std::error_code() : error, got.DetailTake());
  }
  if (!got.HasValue() || !got.Value()) return nvbase::NvResult<std::shared_ptr<I>>(std::shared_ptr<I>());
  std::shared_ptr<I> face = QueryConstPtr<std::remove_const_t<I>>(got.Value());
  if (!face) return nvbase::NvResult<std::shared_ptr<I>>(make_error_code(NvError::InvalidCast));
  return nvbase::NvResult<std::shared_ptr<I>>(std::move(face));
}

inline nvbase::NvResult<std::shared_ptr<const IMediaFrame>> MediaGetFrame(IMediaOutput* output,
                                                                          std::optional<uint64_t> streamUid,
                                                                          const std::shared_ptr<INode>& hints) {
  return MediaGetAs<const IMediaFrame>(output, streamUid, hints);
}

// The target's URL, else the text at "open_url" in the props; "" when neither has one.
std::string OpenUrlGet(const OpenTarget& target, const std::shared_ptr<const INode>& props);
// The URL's protocol and rest, overridden by "av_device_class" and "av_device_name" in the props.
DeviceDesc DeviceFromUrl(const std::string& url, const std::shared_ptr<const INode>& props);
// The URL with "in" and "out" taken out of a copy of the props and "duration" read; empty without URL.
std::optional<Media> MediaFromProps(const OpenTarget& target, const std::shared_ptr<const INode>& props);

}  // namespace nvkit
