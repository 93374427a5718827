#include "nvkit/media/UnitHelpers.h"

#include <limits>

#include "nvkit/base/EnumReflector.h"
#include "nvkit/media/ObjectsFactory.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/node/NodeTree.h"

namespace nvkit {

namespace {

int32_t Bits(NvObjectType type) { return static_cast<int32_t>(type); }

bool HasAllBits(NvObjectType type, NvObjectType mask) { return (Bits(type) & Bits(mask)) == Bits(mask); }

bool FlagSet(const ConstObjectPtr& object, NvMediaFlags flag, bool def) {
  if (!object) return def;
  return (static_cast<int32_t>(object->FlagsGet()) & static_cast<int32_t>(flag)) != 0;
}

std::shared_ptr<const IMediaUnit> UnitOf(const ConstObjectPtr& object) { return QueryConstPtr<IMediaUnit>(object); }

NvValue ValueAt(const std::shared_ptr<const INode>& props, std::string_view name) {
  NvKeyPath path{NvKey(name)};
  return NodeValueGetAtPathConst(props, path).value;
}

}  // namespace

bool IsEndOfStream(const ConstObjectPtr& object, bool def) { return FlagSet(object, NvMediaFlags::kEndOfStream, def); }

bool IsDuplicated(const ConstObjectPtr& object, bool def) { return FlagSet(object, NvMediaFlags::kDuplicated, def); }

bool IsStreamInfo(const ConstObjectPtr& object, bool def) {
  if (!object) return def;
  return (Bits(object->ObjectTypeGet()) & Bits(NvObjectType::ObjectTypes)) == Bits(NvObjectType::Props) ||
         FlagSet(object, NvMediaFlags::kStreamInfo, false);
}

const NvFormat* UnitFormat(const ConstObjectPtr& object) {
  const auto unit = UnitOf(object);
  return unit ? unit->FormatGet() : nullptr;
}

int32_t UnitFormatCompare(const ConstObjectPtr& a, const ConstObjectPtr& b) {
  if (a == b) return 0;
  if (!a) return 1;
  if (!b) return -1;
  return NvFormat::Compare(UnitFormat(a), UnitFormat(b));
}

const NvCodecInfo* UnitCodecGet(const ConstObjectPtr& object, bool packetsOnly) {
  if (packetsOnly && (!object || (Bits(object->ObjectTypeGet()) & Bits(NvObjectType::ObjectTypes)) !=
                                     Bits(NvObjectType::Packet)))
    return nullptr;
  const NvFormat* format = UnitFormat(object);
  return format ? format->Codec() : nullptr;
}

const NvStreamInfo* StreamInfoGet(const ConstObjectPtr& object) {
  const auto unit = UnitOf(object);
  return unit ? unit->StreamInfoGet() : nullptr;
}

std::optional<uint32_t> StreamIndexGet(const ConstObjectPtr& object) {
  const NvStreamInfo* info = StreamInfoGet(object);
  return info ? info->idx : std::nullopt;
}

std::pair<std::string, bool> StreamNameGet(const ConstObjectPtr& object, bool makeDefault) {
  const NvStreamInfo* info = StreamInfoGet(object);
  if (info && !info->name.empty()) return {info->name, true};
  if (makeDefault) return {ObjectLinkName(object), false};
  return {std::string(), false};
}

std::string ObjectLinkName(const ConstObjectPtr& object) {
  if (!object) return "nullptr";
  const auto media = static_cast<NvObjectType>(Bits(object->ObjectTypeGet()) & Bits(NvObjectType::AllMediaTypes));
  std::string name = nvutils::str_snake_case(NvEnumReflector::ToText(media));
  if (const auto stream = object->UidsGet().stm_uid)
    name += nvutils::str_format("_%04d", static_cast<int32_t>(static_cast<uint32_t>(*stream)));
  return name;
}

std::string MediaTypeName(NvObjectType type, const std::string& def) {
  if (HasAllBits(type, NvObjectType::AVS)) return "avs_muxed";
  if (HasAllBits(type, NvObjectType::AV)) return "av_muxed";
  if (HasAllBits(type, NvObjectType::Video)) return "video";
  if (HasAllBits(type, NvObjectType::Audio)) return "audio";
  if (HasAllBits(type, NvObjectType::Subtitle)) return "subtitle";
  if (HasAllBits(type, NvObjectType::Data)) return "data";
  return def;
}

std::optional<uint64_t> ProgramKey(const ConstObjectPtr& object, size_t index) {
  const auto unit = UnitOf(object);
  if (!unit) return std::nullopt;
  const std::vector<NvProgram> programs = unit->ProgramsGet();
  if (programs.size() < index + 1) return std::nullopt;
  const uint64_t source = static_cast<uint32_t>(unit->UidsGet().src_uid.value_or(0));
  return source << 32 | programs[index].program_num;
}

std::optional<uint64_t> MasterStreamUid(const StreamUnits& units) {
  std::optional<uint64_t> answer;
  for (const auto& unit : units) {
    const std::optional<uint64_t> stream = unit ? unit->UidsGet().stm_uid : std::nullopt;
    const NvFormat* format = unit ? unit->FormatGet() : nullptr;
    if (!stream || !format) continue;
    const NvTime* time = unit->TimeGet();
    if (time && time->rc == RateControl::kMasterFileStream) return stream;
    if (NvVideoFormat::IsValid(format->VideoConst()))
      answer = stream;
    else if (NvAudioFormat::IsValid(format->AudioConst()) && !answer)
      answer = stream;
  }
  return answer;
}

std::shared_ptr<const IMediaUnit> UnitAsEndOfStream(const ConstObjectPtr& object) {
  const auto unit = UnitOf(object);
  if (IsEndOfStream(object, true) || !unit) return unit;
  return unit->Clone({}, nullptr, NvMediaFlags::kEndOfStream);
}

std::shared_ptr<const IMediaFrame> UnitAsFrame(const std::shared_ptr<const IMediaUnit>& unit) {
  if (!unit) return nullptr;
  if (auto frame = QueryConstPtr<IMediaFrame>(unit)) return frame;
  const NvTime* time = unit->TimeGet();
  auto made = ObjectsFactoryGet()->FrameCreate(unit.get(), time ? *time : NvTime{}, nullptr, {}, {}, {});
  return made ? std::shared_ptr<const IMediaFrame>(std::move(made).Value()) : nullptr;
}

std::pair<std::shared_ptr<const IMediaUnit>, SegmentPlace> UnitRepeat(const ConstObjectPtr& object,
                                                                      std::optional<int32_t> count) {
  const auto unit = UnitOf(object);
  const NvTime* time = unit ? unit->TimeGet() : nullptr;
  if (!time) return {nullptr, SegmentPlace::NoTime};
  std::optional<NvTime> repeated = TimeAdvance(time, count.value_or(1));
  if (!repeated) return {nullptr, SegmentPlace::NoTime};
  const SegmentPlace place = SegmentPosition(&*repeated);
  if (place == SegmentPlace::AfterEnd) {
    if (IsEndOfStream(object, false)) return {unit, place};
    return {unit->Clone({}, nullptr, NvMediaFlags::kEndOfStream), place};
  }
  NvTime::Frame* frame = FramePartEnsure(&*repeated, true);
  frame->frame_dup_cnt = IsDuplicated(object, false) ? frame->frame_dup_cnt + 1 : 1;
  return {unit->Clone({}, &*repeated, NvMediaFlags::kDuplicated), place};
}

std::pair<std::shared_ptr<const IMediaUnit>, uint64_t> UnitListFind(const StreamUnits& list, uint64_t streamUid) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] && list[i]->UidsGet().stm_uid.value_or(0) == streamUid) return {list[i], i};
  return {nullptr, std::numeric_limits<uint64_t>::max()};
}

bool UnitListPut(StreamUnits& list, const std::shared_ptr<const IMediaUnit>& unit, bool replace) {
  const std::optional<uint64_t> stream = unit ? unit->UidsGet().stm_uid : std::nullopt;
  if (!stream) return false;
  const auto [found, index] = UnitListFind(list, *stream);
  if (!found) {
    list.push_back(unit);
    return true;
  }
  if (!replace) return false;
  list[index] = unit;
  return true;
}

uint64_t UnitListPutAll(StreamUnits& list, const StreamUnits& units, bool replace) {
  uint64_t put = 0;
  for (const auto& unit : units) put += UnitListPut(list, unit, replace) ? 1 : 0;
  return put;
}

StreamUnits UnitListFilter(const StreamUnits& list, const UnitPredicate& predicate) {
  StreamUnits kept;
  for (const auto& unit : list)
    if (predicate(unit)) kept.push_back(unit);
  return kept;
}

StreamUnits UnitListConcat(StreamUnits&& first, const StreamUnits& second) {
  StreamUnits joined = std::move(first);
  first.clear();
  joined.insert(joined.end(), second.begin(), second.end());
  return joined;
}

std::set<uint64_t> UnitListStreamUids(const StreamUnits& list, std::optional<NvObjectType> mask) {
  std::set<uint64_t> uids;
  for (const auto& unit : list) {
    // An empty entry has no stream to list (and nothing to read a type from).
    if (!unit || (mask && !HasAllBits(unit->ObjectTypeGet(), *mask))) continue;
    uids.insert(unit->UidsGet().stm_uid.value_or(0));
  }
  return uids;
}

std::vector<nvbase::NvResult<std::shared_ptr<const IMediaUnit>>> MediaGetAll(IMediaOutput* output, bool take,
                                                                             std::optional<uint64_t> timeoutMs,
                                                                             std::optional<NvObjectType> mask) {
  std::vector<nvbase::NvResult<std::shared_ptr<const IMediaUnit>>> got;
  if (!output) return got;
  std::shared_ptr<INode> hints;
  if (timeoutMs || !take) {
    INode::Batch batch{{NvKey("timeout_msec"), NvValue(timeoutMs.value_or(0))}, {NvKey("keep_media"), NvValue(!take)}};
    hints = NodeCreateMap(batch);
  }
  for (const auto& stream : output->OutputStreamsGet({})) {
    if (!stream || (mask && !HasAllBits(stream->ObjectTypeGet(), *mask))) continue;
    got.push_back(output->MediaGet(stream->UidsGet().stm_uid, hints));
  }
  return got;
}

NvFormat NvFormat::FromStreams(const IMediaOutput* output, bool validOnly) {
  NvFormat result;
  if (!output) return result;
  for (const auto& stream : output->OutputStreamsGet({})) {
    const NvFormat* format = stream ? stream->FormatGet() : nullptr;
    if (!format) continue;
    if (format->video && (!validOnly || NvVideoFormat::IsValid(format->VideoConst()))) result.video = format->video;
    if (format->audio && (!validOnly || NvAudioFormat::IsValid(format->AudioConst()))) result.audio = format->audio;
  }
  return result;
}

std::string OpenUrlGet(const OpenTarget& target, const std::shared_ptr<const INode>& props) {
  if (const auto* url = std::get_if<std::string>(&target)) return *url;
  return ValueAt(props, "open_url").ToString("");
}

DeviceDesc DeviceFromUrl(const std::string& url, const std::shared_ptr<const INode>& props) {
  std::string protocol;
  std::string rest;
  if (!nvutils::is_protocol(url, &protocol, &rest)) protocol.clear(), rest.clear();
  return {ValueAt(props, "av_device_class").ToString(protocol), ValueAt(props, "av_device_name").ToString(rest)};
}

std::optional<Media> MediaFromProps(const OpenTarget& target, const std::shared_ptr<const INode>& props) {
  Media media;
  media.url = OpenUrlGet(target, props);
  if (media.url.empty()) return std::nullopt;
  media.props = NodeCopy(NvValue::FromConstObject(props), false, {});
  NvKeyPath in{NvKey("in")};
  NvKeyPath out{NvKey("out")};
  NvKeyPath duration{NvKey("duration")};
  media.in = NodeValueRemoveAtPath(media.props, in).value.GetDouble();
  media.out = NodeValueRemoveAtPath(media.props, out).value.GetDouble();
  media.duration = NodeValueGetAtPath(media.props, duration).value.ToDouble(0);
  return media;
}

}  // namespace nvkit
