#include "nvkit/media/ObjectsFactory.h"

#include <array>
#include <utility>

#include "nvkit/base/NvError.h"
#include "nvkit/media/MediaObjectsImpl.h"

namespace nvkit {

namespace {

using Payload = nvbase::BlobTypedC<uint8_t>;
using SharedProps = std::shared_ptr<const INode>;
using PrivateProps = std::shared_ptr<INode>;

const IData::Keys& UnitOwnKeys() {
  static const IData::Keys keys = [] {
    IData::Keys set;
    UnitOwnKeysAdd(set);
    return set;
  }();
  return keys;
}

// The per-unit keys and the stream-description keys: what a new unit does not take from its base.
const IData::Keys& UnitKeys() {
  static const IData::Keys keys = [] {
    IData::Keys set;
    UnitOwnKeysAdd(set);
    UnitDescriptionKeysAdd(set);
    return set;
  }();
  return keys;
}

const IData::Keys& PayloadKeys() {
  static const IData::Keys keys = DataKeysMake({DataKey<Payload>()});
  return keys;
}

NvObjectType TypeWith(const NvFormat* format, NvObjectType kind) {
  const int32_t media = format ? static_cast<int32_t>(format->MediaTypes()) : 0;
  return static_cast<NvObjectType>(media | static_cast<int32_t>(kind));
}

std::error_code InvalidArgument() { return std::make_error_code(std::errc::invalid_argument); }

// The source's store without the items of one unit.
IData::UPtr DerivedStore(const IMediaObject& source) {
  return source.DataGet()->Copy(UnitOwnKeys(), IData::KeysMode::kAllBut);
}

// Why a source cannot give packets or frames: no source or store (invalid_argument), no format or
// one without a valid part (WrongFormat); none when it can, with its format read once.
std::error_code SourceCheck(const IMediaUnit* source, bool formatMustBeValid, const NvFormat*& format) {
  if (!source || !source->DataGet()) return InvalidArgument();
  format = source->FormatGet();
  if (!formatMustBeValid) return format ? std::error_code() : InvalidArgument();
  return NvFormat::IsValid(format) ? std::error_code() : make_error_code(NvError::WrongFormat);
}

// How many planes of each kind share the allocation of a unit's time record; further planes get a
// record of their own.
constexpr size_t kBlockPlanes = 4;

// The records that every packet or frame gets, made in one allocation whose count they all share
// (each is stored as an aliasing shared pointer into the block): the time, the payload and the
// first planes.
struct UnitRecords {
  NvTime time;
  Payload payload;
  std::array<NvPlaneV, kBlockPlanes> video;
  std::array<NvPlaneA, kBlockPlanes> audio;
};
using UnitRecordsPtr = std::shared_ptr<UnitRecords>;

template <class T>
std::shared_ptr<const T> InBlock(const UnitRecordsPtr& block, const T& record) {
  return std::shared_ptr<const T>(block, &record);
}

// The payload view over the holder's bytes, or over zeros or a copy of the bytes of its own, with
// what keeps it alive.
std::pair<Payload, std::any> PayloadMake(uint64_t size, const uint8_t* bytes, std::any holder) {
  // Null data has no bytes to view: a non-empty payload then gets zeros of its own, holder or not.
  if (size != 0 && (!holder.has_value() || !bytes)) {
    NvDataRef own = DataRefMakeShared(size, bytes);
    return {Payload{size, own.Data()}, own.Owner()};
  }
  return {Payload{size, bytes}, std::move(holder)};
}

// The planes in order, the first with the holder (which leaves `holder`; none when it is empty),
// the first few as records of the block.
template <class Plane>
void PlanesStore(IData& data, const std::vector<Plane>& planes, std::any& holder, const UnitRecordsPtr& block,
                 std::array<Plane, kBlockPlanes>& inBlock) {
  for (size_t i = 0; i < planes.size(); ++i) {
    std::any planeHolder = i == 0 ? std::exchange(holder, std::any()) : std::any();
    if (i >= kBlockPlanes) {
      DataValueSet(&data, IData::kAppend, planes[i], std::move(planeHolder));
      continue;
    }
    inBlock[i] = planes[i];
    DataRecordSet(&data, IData::kAppend, InBlock(block, inBlock[i]), std::move(planeHolder));
  }
}

template <class T>
void ItemsMoveIn(IData& data, std::vector<T>& items) {
  for (T& item : items) DataValueSet(&data, IData::kAppend, std::move(item));
}

// Time, side data and private props, the common end of packets and frames.
template <class Side>
void UnitItemsStore(IData& data, const UnitRecordsPtr& block, const NvTime& time, std::vector<Side>& sideData,
                    PrivateProps& privateProps) {
  ItemsMoveIn(data, sideData);
  if (privateProps) DataValueSet(&data, 0, std::move(privateProps));
  block->time = time;
  DataRecordSet(&data, 0, InBlock(block, block->time));
}

std::shared_ptr<IMediaFrame> FrameMake(const NvFormat* format, IData::UPtr data) {
  const NvObjectType type = TypeWith(format, NvObjectType::Frame);
  return impl::NvMediaFrame::Make(impl::NvMediaObjectNoQuery::Make(std::move(data), type, NvMediaFlags::kRegular));
}

}  // namespace

void UnitOwnKeysAdd(IData::Keys& keys) {
  keys.insert({DataKey<NvTime>(), DataKey<Payload>(), DataKey<NvPlaneA>(), DataKey<NvPlaneV>(), DataKey<NvSideData>(),
               DataKey<NvFrameSideData>(), DataKey<PrivateProps>()});
}

void UnitDescriptionKeysAdd(IData::Keys& keys) {
  keys.insert({DataKey<IMediaObject::Uids>(), DataKey<NvFormat>(), DataKey<NvStreamInfo>(), DataKey<SharedProps>(),
               DataKey<NvProgram>()});
}

IData::Keys DataKeysMake(std::initializer_list<uint64_t> keys) { return IData::Keys(keys); }

void PacketBlobMake(IData& data, uint64_t size, const uint8_t* bytes, std::any holder) {
  auto [payload, owner] = PayloadMake(size, bytes, std::move(holder));
  DataValueSet(&data, 0, payload, std::move(owner));
}

IMediaObjectsFactory* ObjectsFactoryGet() {
  // Stateless: constant-initialised, so that no call ever waits for it.
  static constinit impl::ObjectsFactoryImpl instance;
  return &instance;
}

namespace impl {

nvbase::NvResult<std::shared_ptr<IMediaChunk>> ObjectsFactoryImpl::ChunkCreate(
    uint64_t size, const uint8_t* data, std::any holder, const std::optional<IMediaObject::Uids>& uids,
    std::optional<int64_t> creationTime, const IData* base) const {
  IData::UPtr store = base ? base->Copy(PayloadKeys(), IData::KeysMode::kAllBut) : DataCreate();
  PacketBlobMake(*store, size, data, std::move(holder));
  if (uids) DataValueSet(store.get(), 0, *uids);
  std::shared_ptr<IMediaChunk> chunk = NvMediaChunk::Make(
      NvMediaObjectNoQuery::Make(std::move(store), NvObjectType::Chunk, NvMediaFlags::kRegular, creationTime));
  return chunk;
}

nvbase::NvResult<std::shared_ptr<IMediaUnit>> ObjectsFactoryImpl::UnitCreate(
    const IMediaObject::Uids& uids, const NvFormat& format, const std::optional<NvStreamInfo>& streamInfo,
    const std::shared_ptr<const INode>& props, std::vector<NvProgram>&& programs, const IData* base) const {
  IData::UPtr store = base ? base->Copy(UnitKeys(), IData::KeysMode::kAllBut) : DataCreate();
  DataValueSet(store.get(), 0, uids);
  DataValueSet(store.get(), 0, format);
  if (streamInfo) DataValueSet(store.get(), 0, *streamInfo);
  if (props) DataValueSet(store.get(), 0, props);
  ItemsMoveIn(*store, programs);
  std::shared_ptr<IMediaUnit> unit = NvMediaUnit::Make(NvMediaObjectNoQuery::Make(
      std::move(store), TypeWith(&format, NvObjectType::Props), NvMediaFlags::kStreamInfo));
  return unit;
}

nvbase::NvResult<std::shared_ptr<IMediaUnit>> ObjectsFactoryImpl::UnitCreateFrom(
    const IMediaObject* source, const IMediaObject::Uids& uids, const std::optional<NvFormat>& format,
    const std::optional<NvStreamInfo>& streamInfo, const std::optional<std::shared_ptr<const INode>>& props,
    const std::vector<NvProgram>* programs, const IData* extra, const std::vector<uint64_t>& removedKeys) const {
  if (!source || !source->DataGet()) return InvalidArgument();
  IData::UPtr store = DerivedStore(*source);
  if (extra) extra->WriteInto(*store, true, {}, IData::KeysMode::kAllBut);
  for (uint64_t key : removedKeys) store->Erase(key);
  UidsReplace(*store, *source, uids);
  if (format) DataValueSet(store.get(), 0, *format);
  if (streamInfo) DataValueSet(store.get(), 0, *streamInfo);
  if (props) DataValueSet(store.get(), 0, *props);
  if (programs) DataValuesReplace(store.get(), *programs);
  const NvObjectType type = TypeWith(DataValueGet<NvFormat>(store.get()).get(), NvObjectType::Props);
  std::shared_ptr<IMediaUnit> unit = NvMediaUnit::Make(
      NvMediaObjectNoQuery::Make(std::move(store), type, NvMediaFlags::kRegular, source->CreationTimeGet()));
  return unit;
}

nvbase::NvResult<std::shared_ptr<IMediaPacket>> ObjectsFactoryImpl::PacketCreate(
    const IMediaUnit* source, const NvTime& time, uint64_t size, const uint8_t* data, std::any&& holder,
    std::vector<NvSideData>&& sideData, std::shared_ptr<INode>&& privateProps) const {
  const NvFormat* format = nullptr;
  if (const std::error_code error = SourceCheck(source, true, format)) return error;
  IData::UPtr store = DerivedStore(*source);
  const auto block = std::make_shared<UnitRecords>();
  if (size != 0) {
    auto [payload, owner] = PayloadMake(size, data, std::move(holder));
    block->payload = payload;
    DataRecordSet(store.get(), 0, InBlock(block, block->payload), std::move(owner));
  }
  UnitItemsStore(*store, block, time, sideData, privateProps);
  const NvObjectType type = TypeWith(format, NvObjectType::Packet);
  std::shared_ptr<IMediaPacket> packet =
      NvMediaPacket::Make(NvMediaObjectNoQuery::Make(std::move(store), type, NvMediaFlags::kRegular));
  return packet;
}

nvbase::NvResult<std::shared_ptr<IMediaFrame>> ObjectsFactoryImpl::FrameCreate(
    const IMediaUnit* source, const NvTime& time, FrameContent* content, std::any&& holder,
    std::vector<NvFrameSideData>&& sideData, std::shared_ptr<INode>&& privateProps) const {
  const NvFormat* format = nullptr;
  if (const std::error_code error = SourceCheck(source, false, format)) return error;
  IData::UPtr store = DerivedStore(*source);
  const auto block = std::make_shared<UnitRecords>();
  if (content) {
    if (auto* audio = std::get_if<std::vector<NvPlaneA>>(content)) PlanesStore(*store, *audio, holder, block, block->audio);
    if (auto* video = std::get_if<std::vector<NvPlaneV>>(content)) PlanesStore(*store, *video, holder, block, block->video);
    if (auto* subtitle = std::get_if<NvSubtitle>(content)) DataValueSet(store.get(), 0, std::move(*subtitle));
  }
  UnitItemsStore(*store, block, time, sideData, privateProps);
  return FrameMake(format, std::move(store));
}

nvbase::NvResult<std::shared_ptr<IMediaFrame>> ObjectsFactoryImpl::FrameCreateEx(
    const IMediaUnit* source, const NvTime& time, const std::vector<NvPlaneA>& audioPlanes,
    const std::vector<NvPlaneV>& videoPlanes, std::any&& holder, const std::optional<NvSubtitle>& subtitle,
    std::vector<NvFrameSideData>&& sideData, std::shared_ptr<INode>&& privateProps) const {
  const NvFormat* format = nullptr;
  if (const std::error_code error = SourceCheck(source, true, format)) return error;
  IData::UPtr store = DerivedStore(*source);
  const auto block = std::make_shared<UnitRecords>();
  PlanesStore(*store, videoPlanes, holder, block, block->video);
  PlanesStore(*store, audioPlanes, holder, block, block->audio);  // the holder, when no video plane took it
  if (subtitle) DataValueSet(store.get(), 0, *subtitle);
  UnitItemsStore(*store, block, time, sideData, privateProps);
  return FrameMake(format, std::move(store));
}

}  // namespace impl

}  // namespace nvkit
