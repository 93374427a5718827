// The process-wide maker of media objects: chunks from bytes, stream-description units from their
// parts, and units, packets and frames derived from a unit, whose store starts as a copy of the
// source's with the items of one unit (time, payload, planes, side data, private props) dropped.
// Other pieces' names: PropsUnitCreate is UnitCreate, UnitDerive/UnitCopy are UnitCreateFrom,
// SubtitleCreate is FrameCreate with a subtitle, MediaObjectsFactoryGet/DefaultRecordInstance are
// ObjectsFactoryGet.
#pragma once
#include <any>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "nvkit/base/NvResult.h"
#include "nvkit/media/MediaObjects.h"

namespace nvkit {

class IMediaObjectsFactory {
 public:
  // Arguments taken by rvalue reference are moved from only when the call succeeds.
  // A frame's content: audio planes, video planes or a subtitle.
  using FrameContent = std::variant<std::vector<NvPlaneA>, std::vector<NvPlaneV>, NvSubtitle>;

  virtual ~IMediaObjectsFactory() = default;
  // Bytes (copied into the chunk's own vector when no holder keeps them) over the entries of `base`.
  virtual nvbase::NvResult<std::shared_ptr<IMediaChunk>> ChunkCreate(uint64_t size, const uint8_t* data,
                                                                     std::any holder,
                                                                     const std::optional<IMediaObject::Uids>& uids,
                                                                     std::optional<int64_t> creationTime,
                                                                     const IData* base) const = 0;
  // A stream description (flags kStreamInfo); the programs' items are moved in.
  virtual nvbase::NvResult<std::shared_ptr<IMediaUnit>> UnitCreate(const IMediaObject::Uids& uids,
                                                                   const NvFormat& format,
                                                                   const std::optional<NvStreamInfo>& streamInfo,
                                                                   const std::shared_ptr<const INode>& props,
                                                                   std::vector<NvProgram>&& programs,
                                                                   const IData* base) const = 0;
  // A unit over the source's store with the replacements given (absent or null: keep), `extra`'s
  // entries written over it and `removedKeys` erased; the source's creation time.
  virtual nvbase::NvResult<std::shared_ptr<IMediaUnit>> UnitCreateFrom(
      const IMediaObject* source, const IMediaObject::Uids& uids, const std::optional<NvFormat>& format,
      const std::optional<NvStreamInfo>& streamInfo, const std::optional<std::shared_ptr<const INode>>& props,
      const std::vector<NvProgram>* programs, const IData* extra, const std::vector<uint64_t>& removedKeys) const = 0;
  // A packet of the source's stream; WrongFormat when the source's format has no valid part.
  virtual nvbase::NvResult<std::shared_ptr<IMediaPacket>> PacketCreate(const IMediaUnit* source, const NvTime& time,
                                                                       uint64_t size, const uint8_t* data,
                                                                       std::any&& holder,
                                                                       std::vector<NvSideData>&& sideData,
                                                                       std::shared_ptr<INode>&& privateProps) const = 0;
  // A frame of the source's stream; invalid_argument without a format (no validity check).
  virtual nvbase::NvResult<std::shared_ptr<IMediaFrame>> FrameCreate(const IMediaUnit* source, const NvTime& time,
                                                                     FrameContent* content, std::any&& holder,
                                                                     std::vector<NvFrameSideData>&& sideData,
                                                                     std::shared_ptr<INode>&& privateProps) const = 0;
  // A frame with video planes, audio planes and a subtitle at once; WrongFormat for an invalid format.
  virtual nvbase::NvResult<std::shared_ptr<IMediaFrame>> FrameCreateEx(
      const IMediaUnit* source, const NvTime& time, const std::vector<NvPlaneA>& audioPlanes,
      const std::vector<NvPlaneV>& videoPlanes, std::any&& holder, const std::optional<NvSubtitle>& subtitle,
      std::vector<NvFrameSideData>&& sideData, std::shared_ptr<INode>&& privateProps) const = 0;
};

// The process's factory; any thread, any time.
IMediaObjectsFactory* ObjectsFactoryGet();

// The keys of the items of one unit: time, payload, audio and video planes, both side data kinds and
// the private props.
void UnitOwnKeysAdd(IData::Keys& keys);
// The keys that describe a stream: uids, format, stream information, shared props and programs.
void UnitDescriptionKeysAdd(IData::Keys& keys);
IData::Keys DataKeysMake(std::initializer_list<uint64_t> keys);
// Stores the payload view at index 0 with its holder: the caller's bytes when a holder keeps them,
// else a copy in a new shared vector (zeros for null data, also when a holder was given).
void PacketBlobMake(IData& data, uint64_t size, const uint8_t* bytes, std::any holder);

namespace impl {

class ObjectsFactoryImpl final : public IMediaObjectsFactory {
 public:
  nvbase::NvResult<std::shared_ptr<IMediaChunk>> ChunkCreate(uint64_t size, const uint8_t* data, std::any holder,
                                                             const std::optional<IMediaObject::Uids>& uids,
                                                             std::optional<int64_t> creationTime,
                                                             const IData* base) const override;
  nvbase::NvResult<std::shared_ptr<IMediaUnit>> UnitCreate(const IMediaObject::Uids& uids, const NvFormat& format,
                                                           const std::optional<NvStreamInfo>& streamInfo,
                                                           const std::shared_ptr<const INode>& props,
                                                           std::vector<NvProgram>&& programs,
                                                           const IData* base) const override;
  nvbase::NvResult<std::shared_ptr<IMediaUnit>> UnitCreateFrom(
      const IMediaObject* source, const IMediaObject::Uids& uids, const std::optional<NvFormat>& format,
      const std::optional<NvStreamInfo>& streamInfo, const std::optional<std::shared_ptr<const INode>>& props,
      const std::vector<NvProgram>* programs, const IData* extra,
      const std::vector<uint64_t>& removedKeys) const override;
  nvbase::NvResult<std::shared_ptr<IMediaPacket>> PacketCreate(const IMediaUnit* source, const NvTime& time,
                                                               uint64_t size, const uint8_t* data, std::any&& holder,
                                                               std::vector<NvSideData>&& sideData,
                                                               std::shared_ptr<INode>&& privateProps) const override;
  nvbase::NvResult<std::shared_ptr<IMediaFrame>> FrameCreate(const IMediaUnit* source, const NvTime& time,
                                                             FrameContent* content, std::any&& holder,
                                                             std::vector<NvFrameSideData>&& sideData,
                                                             std::shared_ptr<INode>&& privateProps) const override;
  nvbase::NvResult<std::shared_ptr<IMediaFrame>> FrameCreateEx(
      const IMediaUnit* source, const NvTime& time, const std::vector<NvPlaneA>& audioPlanes,
      const std::vector<NvPlaneV>& videoPlanes, std::any&& holder, const std::optional<NvSubtitle>& subtitle,
      std::vector<NvFrameSideData>&& sideData, std::shared_ptr<INode>&& privateProps) const override;
};

}  // namespace impl

}  // namespace nvkit
