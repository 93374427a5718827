// The media objects that travel through the pipeline: units (stream descriptions), frames (decoded
// pictures, audio blocks, subtitles), packets (compressed bytes) and chunks (bytes alone), their
// interfaces and the records they carry. Every object keeps its content in its own data store and
// never changes after it is made; a changed object is a new one (Clone, or the objects factory).
// Other pieces' names: IMediaUnit::CloneWithTimes is Clone with a time record, NvUnitTimes is NvTime,
// MediaDataOwner is the holder of a store entry.
#pragma once
#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "nvkit/base/Enums.h"
#include "nvkit/base/Object.h"
#include "nvkit/media/DataRef.h"
#include "nvkit/media/Format.h"
#include "nvkit/node/NodePath.h"
#include "nvkit/runtime/Data.h"

namespace nvkit {

struct Timecode {
  uint16_t hours = 0;
  uint16_t minutes = 0;
  uint16_t seconds = 0;
  uint16_t frames = 0;
  bool drop_frame = false;
};

// The timing of one unit.
struct NvTime {
  struct Segment {
    std::optional<int64_t> start;  // 100 ns
    std::optional<int64_t> end;    // 100 ns
    uint64_t uid = 0;
  };
  struct Packet {
    PacketFlags pkt_flags = PacketFlags::None;
    int64_t pkt_pts = -1;  // offset of the presentation time from ts; negative when unknown
  };
  struct Frame {
    PictureType frame_type = PictureType::None;
    int64_t frame_dup_cnt = 0;
  };

  int64_t ts = INT64_MIN;  // units of base when set, else 100 ns; INT64_MIN none
  std::optional<nvutils::Rational> base;
  std::optional<int64_t> dur;
  Segment seg;
  std::optional<RateControl> rc;
  std::variant<std::monostate, Packet, Frame> details;
  std::vector<Timecode> timecode;
};

// One audio plane: a planar format has one per channel, a packed format one.
struct NvPlaneA {
  const uint8_t* data = nullptr;
  int32_t size = 0;
};

// One video plane with its own size (chroma planes of subsampled formats are smaller); a frame in
// hardware memory has one plane with null data, the picture's size and line size 0.
struct NvPlaneV {
  const uint8_t* data = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t linesize = 0;
};

struct NvFrameSideData {
  FrameSideDataType type = FrameSideDataType::EMPTY;
  NvDataRef data;
  std::shared_ptr<const INode> meta;
};

struct NvProgram {
  uint32_t program_num = 0;
  uint32_t id = 0;
  uint32_t flags = 0;
  std::optional<uint32_t> pmt_pid;
  std::optional<uint32_t> pcr_pid;
  std::optional<uint32_t> pmt_version;
  std::shared_ptr<const INode> meta;
};

// Where a stream comes from inside its container.
struct NvStreamInfo {
  std::string name;
  std::shared_ptr<const INode> meta;
  std::optional<uint64_t> org_uid;
  std::optional<uint32_t> idx;
  std::optional<uint32_t> pid;
  std::optional<int64_t> start;  // units of base
  std::optional<int64_t> len;    // units of base
  std::optional<int64_t> frames;
  std::optional<nvutils::Rational> base;
  std::shared_ptr<const void> attachment;  // copied with the record, never read here
};

struct NvSubtitle {
  struct Rect {
    double left = 0, top = 0, right = 0, bottom = 0;  // fractions of the video size, else pixels
    int32_t colors = 0;
    std::vector<NvPlaneV> planes;  // the index plane and the palette plane
    std::any holder;               // owns the planes' buffer
  };

  std::string text;
  std::string ass;
  std::vector<Rect> rects;
  int32_t duration_ms = 0;
  int32_t forced = 0;
  std::optional<int32_t> start_ms;  // after the frame's time
};

class IMediaObject : public IObject {
 public:
  // Three identifiers that place a unit in the pipeline.
  struct Uids {
    std::optional<uint64_t> stm_uid;  // the stream
    std::optional<uint64_t> grp_uid;  // the group of streams
    std::optional<uint64_t> src_uid;  // the producer
  };

  virtual NvObjectType ObjectTypeGet() const = 0;
  virtual int64_t CreationTimeGet() const = 0;
  virtual Uids UidsGet() const = 0;
  virtual NvMediaFlags FlagsGet() const = 0;
  virtual const IData* DataGet() const = 0;
};

class IMediaChunk : public IMediaObject {
 public:
  virtual nvbase::BlobTypedC<uint8_t> ChunkDataGet() const = 0;
};

class IMediaUnit : public IMediaObject {
 public:
  virtual const NvTime* TimeGet() const = 0;
  virtual const NvFormat* FormatGet() const = 0;
  virtual const NvStreamInfo* StreamInfoGet() const = 0;
  virtual std::vector<NvProgram> ProgramsGet() const = 0;
  // A new unit over a copy of this one's store with the given replacements (null or absent: keep);
  // only stm_uid and src_uid of `uids` replace, the group uid always stays.
  virtual std::shared_ptr<IMediaUnit> Clone(const Uids& uids, const NvTime* time = nullptr,
                                            std::optional<NvMediaFlags> flags = {},
                                            const NvStreamInfo* streamInfo = nullptr,
                                            const std::vector<NvProgram>* programs = nullptr,
                                            std::optional<int64_t> creationTime = {}) const = 0;
  // The shared props (or the node at the path below them); empty without props.
  virtual std::shared_ptr<const INode> PropsGet(NvKeyPath path = {}) const = 0;
  // The private props at the path, the missing nodes made with the kind; empty without props.
  virtual std::shared_ptr<INode> PrivatePropsGet(NvKeyPath path = {}, NodeKindOpt kind = {}) const = 0;
  virtual std::shared_ptr<const INode> PrivatePropsGetConst(NvKeyPath path = {}) const = 0;
};

class IMediaFrame : public IMediaUnit {
 public:
  using IMediaUnit::Clone;
  // The planes in order; `holder`, while empty, receives the holder of the first plane that has one.
  virtual std::vector<NvPlaneV> VideoPlanesGet(std::any* holder = nullptr) const = 0;
  virtual std::vector<NvPlaneA> AudioPlanesGet(std::any* holder = nullptr) const = 0;
  virtual const NvSubtitle* SubtitleGet() const = 0;
  // Copies of the items of the type (every item without one), in stored order.
  virtual std::vector<NvFrameSideData> SideDataGet(std::optional<FrameSideDataType> type = {}) const = 0;
  virtual std::shared_ptr<IMediaFrame> Clone(const std::vector<NvFrameSideData>* sideData, const Uids& uids,
                                             const NvTime* time = nullptr, std::optional<NvMediaFlags> flags = {},
                                             const NvStreamInfo* streamInfo = nullptr,
                                             const std::vector<NvProgram>* programs = nullptr,
                                             std::optional<int64_t> creationTime = {}) const = 0;
};

class IMediaPacket : public IMediaUnit {
 public:
  using IMediaUnit::Clone;
  // The payload, {0, null} without one; `holder` receives the payload's owner.
  virtual nvbase::BlobTypedC<uint8_t> PacketDataGet(std::any* holder = nullptr) const = 0;
  virtual std::vector<NvSideData> SideDataGet(std::optional<SideDataType> type = {}) const = 0;
  virtual std::shared_ptr<IMediaPacket> Clone(const std::vector<NvSideData>* sideData, const Uids& uids,
                                              const NvTime* time = nullptr, std::optional<NvMediaFlags> flags = {},
                                              const NvStreamInfo* streamInfo = nullptr,
                                              const std::vector<NvProgram>* programs = nullptr,
                                              std::optional<int64_t> creationTime = {}) const = 0;
};

}  // namespace nvkit
