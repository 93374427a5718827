/*
 * Implements units, frames, packets and chunks as shells around an inner object that carries the
 * data store, flags, times and uids. Readers fetch typed records from the store by record type and
 * index. A clone copies the store, writes the replacement records into the copy, builds a new
 * inner object from it and wraps that in the same class as the source. Query and QueryConst turn
 * an interface id into a shared pointer held in a std::any, which is empty for an id the object
 * does not answer.
 */
#include "nvkit/media/MediaObjectsImpl.h"

#include "nvkit/runtime/Time.h"

namespace nvkit::impl {

namespace {

using SharedProps = std::shared_ptr<const INode>;
using PrivateProps = std::shared_ptr<INode>;

// What a clone replaces, in the order of the units' Clone arguments.
struct CloneArgs {
  // The reference and the pointers only borrow the caller's arguments, so this must not outlive
  // the Clone call. A null pointer or an empty optional keeps what the source has.
  const IMediaObject::Uids& uids;
  const NvTime* time;
  std::optional<NvMediaFlags> flags;
  const NvStreamInfo* streamInfo;
  const std::vector<NvProgram>* programs;
  std::optional<int64_t> creationTime;
};

// A copy of the whole store (records and holders shared) with the unit replacements.
IData::UPtr CloneStore(const IMediaObject& source, const CloneArgs& args) {
  // An empty key list under kAllBut excludes nothing, so each entry is carried over.
  IData::UPtr data = source.DataGet()->Copy({}, IData::KeysMode::kAllBut);
  // The uids must be in the copy before CloneInner runs, because the inner object's constructor
  // reads them from the store.
  UidsReplace(*data, source, args.uids);
  if (args.time) DataValueSet(data.get(), 0, *args.time);
  if (args.streamInfo) DataValueSet(data.get(), 0, *args.streamInfo);
  // Null keeps the source's programs, while an empty list removes them.
  if (args.programs) DataValuesReplace(data.get(), *args.programs);
  return data;
}

std::unique_ptr<IMediaObject> CloneInner(const IMediaObject& source, IData::UPtr data, const CloneArgs& args) {
  // The clone keeps the source's flags and creation time unless they are replaced, but the
  // constructor gives it a new uid of its own.
  return NvMediaObjectNoQuery::Make(std::move(data), source.ObjectTypeGet(), args.flags.value_or(source.FlagsGet()),
                                    args.creationTime.value_or(source.CreationTimeGet()));
}

// The clone of a frame or packet: its side data (T) replaced when given.
template <class T>
std::unique_ptr<IMediaObject> CloneWithSideData(const IMediaObject& source, const std::vector<T>* sideData,
                                                const CloneArgs& args) {
  IData::UPtr data = CloneStore(source, args);
  // As with programs, null keeps the copied items and an empty list clears them. Only the copied
  // store is edited.
  if (sideData) DataValuesReplace(data.get(), *sideData);
  return CloneInner(source, std::move(data), args);
}

// Copies of the side-data items (T) of the type, or of all of them.
template <class T, class Type>
std::vector<T> SideDataFiltered(const IData* data, std::optional<Type> type) {
  // Stays empty for a null store or when no item matches.
  std::vector<T> items;
  const size_t count = data ? data->Count(DataKey<T>()) : 0;
  for (size_t i = 0; i < count; ++i)
    if (auto item = DataValueGet<T>(data, i); item && (!type || item->type == *type)) items.push_back(*item);
  return items;
}

template <class Class>
std::shared_ptr<Class> MakeShared(std::unique_ptr<IMediaObject> inner) {
  // Shared ownership is required: the Query methods call shared_from_this, which throws
  // std::bad_weak_ptr on an object that no shared pointer owns.
  return std::make_shared<Class>(std::move(inner));
}

}  // namespace

void UidsReplace(IData& data, const IMediaObject& source, const IMediaObject::Uids& uids) {
  // With nothing to replace, no Uids record is written.
  if (!uids.stm_uid && !uids.src_uid) return;
  // Both uids live in one record, so the one not given has to be carried over. With a source of
  // stm_uid 5 and src_uid 7, replacing only stm_uid by 9 stores 9 and 7.
  IMediaObject::Uids replaced = source.UidsGet();
  if (uids.stm_uid) replaced.stm_uid = uids.stm_uid;
  if (uids.src_uid) replaced.src_uid = uids.src_uid;
  DataValueSet(&data, 0, replaced);
}

// ---- the inner object ----

NvMediaObjectNoQuery::NvMediaObjectNoQuery(IData::UPtr data, NvObjectType type, NvMediaFlags flags,
                                           std::optional<int64_t> creationTime)
    : uid_(NextUid()),
      objectType_(type),
      data_(std::move(data)),
      uids_(DataValueGetOr<Uids>(data_.get(), 0, {})),
      flags_(flags),
      creationTime_(creationTime ? *creationTime : SystemTimeNow()) {}

// The Uids record must be in the store before this call, since the constructor looks it up there.
// Without a creation time the current system time is used.
std::unique_ptr<IMediaObject> NvMediaObjectNoQuery::Make(IData::UPtr data, NvObjectType type, NvMediaFlags flags,
                                                         std::optional<int64_t> creationTime) {
  return std::make_unique<NvMediaObjectNoQuery>(std::move(data), type, flags, creationTime);
}

// ---- the unit base ----

template <class Impl, class I>
std::any MediaBaseImpl<Impl, I>::Query(uint64_t iid) {
  // std::any_cast matches the exact type, so each pointer is converted to the asked interface
  // before it is stored; storing the class's own pointer would make the caller's cast fail.
  if (iid == InterfaceId<IMediaUnit>) return std::shared_ptr<IMediaUnit>(this->shared_from_this());
  if (iid == InterfaceId<IMediaObject>) return std::shared_ptr<IMediaObject>(this->shared_from_this());
  if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(this->shared_from_this());
  return {};
}

template <class Impl, class I>
std::any MediaBaseImpl<Impl, I>::QueryConst(uint64_t iid) const {
  // The const interfaces have ids of their own, so an id meant for Query is not answered here.
  if (iid == InterfaceId<const IMediaUnit>) return std::shared_ptr<const IMediaUnit>(this->shared_from_this());
  if (iid == InterfaceId<const IMediaObject>) return std::shared_ptr<const IMediaObject>(this->shared_from_this());
  if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(this->shared_from_this());
  return {};
}

template <class Impl, class I>
std::shared_ptr<const INode> MediaBaseImpl<Impl, I>::PropsGet(NvKeyPath path) const {
  // Shared and private properties are told apart only by the const in their pointer types, which
  // gives them different data keys. Making the two aliases equal would merge the records.
  return NodeAtPath(DataValueGetOr<SharedProps>(this->DataGet(), 0, {}), path);
}

template <class Impl, class I>
std::shared_ptr<INode> MediaBaseImpl<Impl, I>::PrivatePropsGet(NvKeyPath path, NodeKindOpt kind) const {
  // The method is const, yet it can add nodes to the private tree. Clones share the stored
  // records, so they see the same tree until the record is replaced.
  return NodeAtPathCreate(DataValueGetOr<PrivateProps>(this->DataGet(), 0, {}), path, kind, false);
}

template <class Impl, class I>
std::shared_ptr<const INode> MediaBaseImpl<Impl, I>::PrivatePropsGetConst(NvKeyPath path) const {
  // A plain lookup, unlike PrivatePropsGet, so reading a path this way creates nothing.
  return NodeAtPath(DataValueGetOr<PrivateProps>(this->DataGet(), 0, {}), path);
}

// The template bodies are in this source file, so each pair of class and interface used elsewhere
// needs an instantiation here.
template class MediaBaseImpl<NvMediaUnit, IMediaUnit>;
template class MediaBaseImpl<NvMediaFrame, IMediaFrame>;
template class MediaBaseImpl<NvMediaPacket, IMediaPacket>;

// ---- units ----

std::shared_ptr<NvMediaUnit> NvMediaUnit::Make(std::unique_ptr<IMediaObject> inner) {
  return MakeShared<NvMediaUnit>(std::move(inner));
}

std::shared_ptr<IMediaUnit> NvMediaUnit::Clone(const Uids& uids, const NvTime* time, std::optional<NvMediaFlags> flags,
                                               const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                               std::optional<int64_t> creationTime) const {
  const CloneArgs args{uids, time, flags, streamInfo, programs, creationTime};
  // The store is finished first, then wrapped in the inner object, then in the unit.
  return Make(CloneInner(*this, CloneStore(*this, args), args));
}

// ---- frames ----

std::shared_ptr<NvMediaFrame> NvMediaFrame::Make(std::unique_ptr<IMediaObject> inner) {
  return MakeShared<NvMediaFrame>(std::move(inner));
}

std::any NvMediaFrame::Query(uint64_t iid) {
  if (iid == InterfaceId<IMediaFrame>) return std::shared_ptr<IMediaFrame>(shared_from_this());
  // Only the frame's own interface is handled here; the base answers the unit and object ids.
  return MediaBaseImpl::Query(iid);
}

std::any NvMediaFrame::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IMediaFrame>) return std::shared_ptr<const IMediaFrame>(shared_from_this());
  return MediaBaseImpl::QueryConst(iid);
}

std::shared_ptr<IMediaUnit> NvMediaFrame::Clone(const Uids& uids, const NvTime* time, std::optional<NvMediaFlags> flags,
                                                const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                                std::optional<int64_t> creationTime) const {
  // Null side data means the frame keeps its own; the other arguments pass through unchanged.
  return Clone(nullptr, uids, time, flags, streamInfo, programs, creationTime);
}

std::shared_ptr<IMediaFrame> NvMediaFrame::Clone(const std::vector<NvFrameSideData>* sideData, const Uids& uids,
                                                 const NvTime* time, std::optional<NvMediaFlags> flags,
                                                 const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                                 std::optional<int64_t> creationTime) const {
  // The temporary CloneArgs lives until the end of this full expression, long enough for the whole
  // clone to be built.
  return Make(CloneWithSideData(*this, sideData, {uids, time, flags, streamInfo, programs, creationTime}));
}

std::vector<NvPlaneV> NvMediaFrame::VideoPlanesGet(std::any* holder) const {
  // The plane records are copied, but not the memory they point into; a caller that uses it after
  // the frame is gone must take the holder.
  return DataValuesGet<NvPlaneV>(DataGet(), holder);
}

std::vector<NvPlaneA> NvMediaFrame::AudioPlanesGet(std::any* holder) const {
  return DataValuesGet<NvPlaneA>(DataGet(), holder);
}

// The pointer is borrowed from the store and is null without a subtitle record; it lasts only as
// long as that entry stays.
const NvSubtitle* NvMediaFrame::SubtitleGet() const { return DataRecordGet<NvSubtitle>(DataGet()); }

std::vector<NvFrameSideData> NvMediaFrame::SideDataGet(std::optional<FrameSideDataType> type) const {
  // With no type given, all items are returned, in store order.
  return SideDataFiltered<NvFrameSideData>(DataGet(), type);
}

// ---- packets ----

std::shared_ptr<NvMediaPacket> NvMediaPacket::Make(std::unique_ptr<IMediaObject> inner) {
  return MakeShared<NvMediaPacket>(std::move(inner));
}

std::any NvMediaPacket::Query(uint64_t iid) {
  if (iid == InterfaceId<IMediaPacket>) return std::shared_ptr<IMediaPacket>(shared_from_this());
  return MediaBaseImpl::Query(iid);
}

std::any NvMediaPacket::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IMediaPacket>) return std::shared_ptr<const IMediaPacket>(shared_from_this());
  return MediaBaseImpl::QueryConst(iid);
}

std::shared_ptr<IMediaUnit> NvMediaPacket::Clone(const Uids& uids, const NvTime* time, std::optional<NvMediaFlags> flags,
                                                 const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                                 std::optional<int64_t> creationTime) const {
  return Clone(nullptr, uids, time, flags, streamInfo, programs, creationTime);
}

std::shared_ptr<IMediaPacket> NvMediaPacket::Clone(const std::vector<NvSideData>* sideData, const Uids& uids,
                                                   const NvTime* time, std::optional<NvMediaFlags> flags,
                                                   const NvStreamInfo* streamInfo,
                                                   const std::vector<NvProgram>* programs,
                                                   std::optional<int64_t> creationTime) const {
  // Works as for frames, but with NvSideData as the record type that is replaced.
  return Make(CloneWithSideData(*this, sideData, {uids, time, flags, streamInfo, programs, creationTime}));
}

nvbase::BlobTypedC<uint8_t> NvMediaPacket::PacketDataGet(std::any* holder) const {
  // A missing payload gives an empty blob and leaves the holder as it was.
  const auto payload = DataValueGet<nvbase::BlobTypedC<uint8_t>>(DataGet(), 0, holder);
  return payload ? *payload : nvbase::BlobTypedC<uint8_t>{};
}

std::vector<NvSideData> NvMediaPacket::SideDataGet(std::optional<SideDataType> type) const {
  return SideDataFiltered<NvSideData>(DataGet(), type);
}

// ---- chunks ----

std::shared_ptr<NvMediaChunk> NvMediaChunk::Make(std::unique_ptr<IMediaObject> inner) {
  return MakeShared<NvMediaChunk>(std::move(inner));
}

// Chunks do not use MediaBaseImpl, so they answer the object ids themselves and return an empty
// result for IMediaUnit.
std::any NvMediaChunk::Query(uint64_t iid) {
  if (iid == InterfaceId<IMediaChunk>) return std::shared_ptr<IMediaChunk>(shared_from_this());
  if (iid == InterfaceId<IMediaObject>) return std::shared_ptr<IMediaObject>(shared_from_this());
  if (iid == InterfaceId<IObject>) return std::shared_ptr<IObject>(shared_from_this());
  return {};
}

std::any NvMediaChunk::QueryConst(uint64_t iid) const {
  if (iid == InterfaceId<const IMediaChunk>) return std::shared_ptr<const IMediaChunk>(shared_from_this());
  if (iid == InterfaceId<const IMediaObject>) return std::shared_ptr<const IMediaObject>(shared_from_this());
  if (iid == InterfaceId<const IObject>) return std::shared_ptr<const IObject>(shared_from_this());
  return {};
}

nvbase::BlobTypedC<uint8_t> NvMediaChunk::ChunkDataGet() const {
  // No holder is handed out here, unlike PacketDataGet, so the caller should keep the chunk while
  // it uses the bytes.
  return DataValueGetOr<nvbase::BlobTypedC<uint8_t>>(DataGet(), 0, {});
}

}  // namespace nvkit::impl
