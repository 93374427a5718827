// The classes of the media objects: the inner object (uid, type, store, uids, flags, creation time;
// answers no query), the wrapper that forwards to it, the unit base that reads the store, and the
// four classes, each made only by its Make over an inner object.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "nvkit/media/MediaData.h"
#include "nvkit/media/MediaObjects.h"

namespace nvkit::impl {

// The half of a media object that holds state. The shared wrappers below own one each and add the
// interface answers, so a plain object of this class is never what pipeline code looks up
// interfaces on.
class NvMediaObjectNoQuery final : public IMediaObject {
 public:
  // The uid from NextUid, the uids copied from the store, the creation time given or now.
  NvMediaObjectNoQuery(IData::UPtr data, NvObjectType type, NvMediaFlags flags, std::optional<int64_t> creationTime);
  // Takes over the store and returns sole ownership, ready to be moved into the Make of one of the
  // four classes below.
  static std::unique_ptr<IMediaObject> Make(IData::UPtr data, NvObjectType type, NvMediaFlags flags,
                                            std::optional<int64_t> creationTime = {});

  uint64_t UidGet() const override { return uid_; }
  // Empty for every id: this object has a single owner and no shared count, so it could not hand
  // out a shared pointer to itself. The wrappers override Query for that.
  std::any Query(uint64_t) override { return {}; }
  std::any QueryConst(uint64_t) const override { return {}; }
  NvObjectType ObjectTypeGet() const override { return objectType_; }
  int64_t CreationTimeGet() const override { return creationTime_; }
  Uids UidsGet() const override { return uids_; }
  NvMediaFlags FlagsGet() const override { return flags_; }
  const IData* DataGet() const override { return data_.get(); }

 private:
  // Drawn anew for each object, so a clone has a different uid from its source even when the
  // stores hold equal content.
  uint64_t uid_;
  NvObjectType objectType_;
  // Owned alone: a shared owner would cost a count block for every object.
  std::unique_ptr<const IData> data_;
  // Read from the store once, at construction. A replacement of uids therefore has to be written
  // into the store before the object is made over it; a later write would not show up here.
  Uids uids_;
  NvMediaFlags flags_;
  int64_t creationTime_;
};

// I's object operations forwarded to the inner object it owns.
template <class Impl, class I>
class MediaObjectPimpl : public I {
 public:
  // The inner object must not be null: every forwarding method below dereferences it without a
  // test.
  explicit MediaObjectPimpl(std::unique_ptr<IMediaObject> inner) : inner_(std::move(inner)) {}

  uint64_t UidGet() const override { return inner_->UidGet(); }
  NvObjectType ObjectTypeGet() const override { return inner_->ObjectTypeGet(); }
  int64_t CreationTimeGet() const override { return inner_->CreationTimeGet(); }
  IMediaObject::Uids UidsGet() const override { return inner_->UidsGet(); }
  NvMediaFlags FlagsGet() const override { return inner_->FlagsGet(); }
  // The pointer stays owned by the inner object, so it is good only as long as this wrapper lives.
  const IData* DataGet() const override { return inner_->DataGet(); }

 private:
  std::unique_ptr<IMediaObject> inner_;
};

// The store's uids with stm_uid and src_uid replaced by those given that are present (the group
// uid never); nothing changes when neither is.
void UidsReplace(IData& data, const IMediaObject& source, const IMediaObject::Uids& uids);

// The unit operations over the store (I: IMediaUnit, IMediaFrame or IMediaPacket).
template <class Impl, class I>
class MediaBaseImpl : public MediaObjectPimpl<Impl, I>, public std::enable_shared_from_this<I> {
 public:
  using MediaObjectPimpl<Impl, I>::MediaObjectPimpl;

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;

  // This and the next two getters return pointers to records of the unit's own store, not copies.
  // Keep the unit alive while using them, and test for null, as the helpers in MediaTime.cpp do.
  const NvTime* TimeGet() const override { return DataRecordGet<NvTime>(this->DataGet()); }
  const NvFormat* FormatGet() const override { return DataRecordGet<NvFormat>(this->DataGet()); }
  const NvStreamInfo* StreamInfoGet() const override { return DataRecordGet<NvStreamInfo>(this->DataGet()); }
  // Builds a new vector on each call, so keep the result instead of calling this inside a loop.
  std::vector<NvProgram> ProgramsGet() const override { return DataValuesGet<NvProgram>(this->DataGet()); }
  // The default arguments are declared on the interface only. Calls through a concrete class must
  // pass every argument, while calls through IMediaUnit may leave them out.
  std::shared_ptr<const INode> PropsGet(NvKeyPath path) const override;
  // Const, yet it returns a writable node: private props can be edited on a finished unit, unlike
  // the records above.
  std::shared_ptr<INode> PrivatePropsGet(NvKeyPath path, NodeKindOpt kind) const override;
  std::shared_ptr<const INode> PrivatePropsGetConst(NvKeyPath path) const override;
};

class NvMediaUnit final : public MediaBaseImpl<NvMediaUnit, IMediaUnit> {
 public:
  using MediaBaseImpl::MediaBaseImpl;
  // The object has to live in a shared_ptr, because enable_shared_from_this works only for objects
  // that already have a shared owner. The inherited constructor is public, so use Make rather than
  // building one on the stack.
  static std::shared_ptr<NvMediaUnit> Make(std::unique_ptr<IMediaObject> inner);

  std::shared_ptr<IMediaUnit> Clone(const Uids& uids, const NvTime* time, std::optional<NvMediaFlags> flags,
                                    const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                    std::optional<int64_t> creationTime) const override;
};

class NvMediaFrame final : public MediaBaseImpl<NvMediaFrame, IMediaFrame> {
 public:
  using MediaBaseImpl::MediaBaseImpl;
  static std::shared_ptr<NvMediaFrame> Make(std::unique_ptr<IMediaObject> inner);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  // Returns the unit interface although the copy is made by a frame: shared_ptr return types are
  // not covariant, so an override has to repeat the base's type exactly. The overload that takes
  // side data first returns the frame interface.
  std::shared_ptr<IMediaUnit> Clone(const Uids& uids, const NvTime* time, std::optional<NvMediaFlags> flags,
                                    const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                    std::optional<int64_t> creationTime) const override;
  std::vector<NvPlaneV> VideoPlanesGet(std::any* holder) const override;
  std::vector<NvPlaneA> AudioPlanesGet(std::any* holder) const override;
  const NvSubtitle* SubtitleGet() const override;
  std::vector<NvFrameSideData> SideDataGet(std::optional<FrameSideDataType> type) const override;
  std::shared_ptr<IMediaFrame> Clone(const std::vector<NvFrameSideData>* sideData, const Uids& uids,
                                     const NvTime* time, std::optional<NvMediaFlags> flags,
                                     const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                     std::optional<int64_t> creationTime) const override;
};

class NvMediaPacket final : public MediaBaseImpl<NvMediaPacket, IMediaPacket> {
 public:
  using MediaBaseImpl::MediaBaseImpl;
  static std::shared_ptr<NvMediaPacket> Make(std::unique_ptr<IMediaObject> inner);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  std::shared_ptr<IMediaUnit> Clone(const Uids& uids, const NvTime* time, std::optional<NvMediaFlags> flags,
                                    const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                    std::optional<int64_t> creationTime) const override;
  // Ask for the holder when the bytes must outlive this packet; otherwise the packet itself has to
  // be kept.
  nvbase::BlobTypedC<uint8_t> PacketDataGet(std::any* holder) const override;
  std::vector<NvSideData> SideDataGet(std::optional<SideDataType> type) const override;
  std::shared_ptr<IMediaPacket> Clone(const std::vector<NvSideData>* sideData, const Uids& uids,
                                      const NvTime* time, std::optional<NvMediaFlags> flags,
                                      const NvStreamInfo* streamInfo, const std::vector<NvProgram>* programs,
                                      std::optional<int64_t> creationTime) const override;
};

// Derives from the plain wrapper and not from the unit base, since a chunk has no time, format,
// stream or props. That is why it brings its own enable_shared_from_this.
class NvMediaChunk final : public MediaObjectPimpl<NvMediaChunk, IMediaChunk>,
                           public std::enable_shared_from_this<IMediaChunk> {
 public:
  using MediaObjectPimpl::MediaObjectPimpl;
  static std::shared_ptr<NvMediaChunk> Make(std::unique_ptr<IMediaObject> inner);

  std::any Query(uint64_t iid) override;
  std::any QueryConst(uint64_t iid) const override;
  // No holder is offered here, unlike for packets, so keep the chunk itself while its bytes are
  // read.
  nvbase::BlobTypedC<uint8_t> ChunkDataGet() const override;
};

}  // namespace nvkit::impl
