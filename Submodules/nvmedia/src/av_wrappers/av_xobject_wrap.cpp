#include <cstring>

#include "nvkit/media/ObjectsFactory.h"
#include "src/av_wrappers/av_xobject_media.h"

namespace nvkit::av_lib {

namespace {

using SharedFrame = std::shared_ptr<AVFrame>;
using SharedPacket = std::shared_ptr<AVPacket>;

// The unit's video rate for timecodes; 25/1 when it has none.
AVRational TimecodeRate(const IMediaUnit* source) {
  const NvFormat* format = source ? source->FormatGet() : nullptr;
  const NvVideoFormat* video = format ? format->VideoConst() : nullptr;
  return NvRational::ToAVRational(video ? video->frame_rate : std::nullopt, false, AVRational{25, 1});
}

// Items that point into the FFmpeg object get the object as their owner.
template <class Item>
void SideDataOwnerSet(std::vector<Item>& items, const std::any& owner) {
  for (Item& item : items)
    if (item.data.ViewGet()) item.data = DataRefMake(item.data.Size(), item.data.Data(), owner);
}

void TimecodesTake(NvTime& time, AVRational rate, const std::vector<NvFrameSideData>& items) {
  for (const NvFrameSideData& item : items)
    if (item.type == FrameSideDataType(AV_FRAME_DATA_S12M_TIMECODE))
      time.timecode = TimecodesFromSideData(rate, item.data, time.timecode, false, false);
}

IMediaObjectsFactory::FrameContent FrameContentOf(const AVFrame* frame) {
  if (FrameMediaType(frame) == NvObjectType::Audio) return AudioPlanesFromFrame(frame);
  return VideoPlanesFromFrame(frame);
}

// A frame over the unit's planes with a buffer that keeps the unit's holder.
nvbase::NvResult<AVFramePtr> FrameOverPlanes(const IMediaFrame& unit) {
  const NvFormat* format = unit.FormatGet();
  AVFramePtr frame = AVFrameAlloc();
  if (!frame || !format) return make_error_code(NvError::UnwrapFailed);
  std::any holder;
  if (const NvVideoFormat* video = format->VideoConst()) {
    const std::vector<NvPlaneV> planes = unit.VideoPlanesGet(&holder);
    if (planes.empty() || planes.size() > AV_NUM_DATA_POINTERS) return make_error_code(NvError::UnwrapFailed);
    frame->format = VideoFormatPixFmt(video);
    frame->width = video->width;
    frame->height = video->height;
    for (size_t i = 0; i < planes.size(); ++i) {
      frame->data[i] = const_cast<uint8_t*>(planes[i].data);
      frame->linesize[i] = planes[i].linesize;
    }
    const uint64_t size = static_cast<uint64_t>(planes[0].linesize) * planes[0].height;
    frame->buf[0] = AVBufferFromDataRefReadOnly(DataRefMake(size, planes[0].data, holder)).release();
  } else if (const NvAudioFormat* audio = format->AudioConst()) {
    const std::vector<NvPlaneA> planes = unit.AudioPlanesGet(&holder);
    if (planes.empty() || planes.size() > AV_NUM_DATA_POINTERS) return make_error_code(NvError::UnwrapFailed);
    frame->format = AudioFormatSampleFmt(audio);
    frame->sample_rate = audio->sample_rate;
    if (!AudioFormatChannelLayout(*audio, &frame->ch_layout)) return make_error_code(NvError::InvalidChannelLayout);
    const int channelsPerPlane = planes.size() > 1 ? 1 : frame->ch_layout.nb_channels;
    const int sampleBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format)) * channelsPerPlane;
    frame->nb_samples = sampleBytes > 0 ? planes[0].size / sampleBytes : 0;
    frame->linesize[0] = planes[0].size;
    for (size_t i = 0; i < planes.size(); ++i) frame->data[i] = const_cast<uint8_t*>(planes[i].data);
    frame->buf[0] = AVBufferFromDataRefReadOnly(DataRefMake(planes[0].size, planes[0].data, holder)).release();
  } else {
    return make_error_code(NvError::WrongMediatype);
  }
  if (!frame->buf[0]) return make_error_code(NvError::OutOfMemory);
  return frame;
}

}  // namespace

namespace frame {

nvbase::NvResult<std::shared_ptr<IMediaFrame>> Wrap(AVFramePtr frame, const IMediaUnit* source, AVRational timeBase,
                                                    const NvTime::Segment& segment, std::optional<AVRational> target) {
  if (!frame) return make_error_code(NvError::NullPointer);
  NvTime time = TimeFromFrame(frame.get(), timeBase, segment, target);
  IMediaObjectsFactory::FrameContent content = FrameContentOf(frame.get());
  std::vector<NvFrameSideData> sideData = FrameSideDataFromFrame(frame.get(), false);
  TimecodesTake(time, TimecodeRate(source), sideData);
  const std::any owner(SharedFrame(frame.release(), BaseAV<AVFrame, FreeFrame>::Deleter()));
  SideDataOwnerSet(sideData, owner);
  std::any holder = owner;
  return ObjectsFactoryGet()->FrameCreate(source, time, &content, std::move(holder), std::move(sideData), {});
}

nvbase::NvResult<AVFramePtr> Unwrap(const IMediaFrame& unit) {
  std::any holder;
  unit.VideoPlanesGet(&holder);
  if (!holder.has_value()) unit.AudioPlanesGet(&holder);
  nvbase::NvResult<AVFramePtr> made;
  if (const auto* wrapped = std::any_cast<SharedFrame>(&holder); wrapped && *wrapped) {
    AVFramePtr clone = AVFrameClone(wrapped->get());
    if (!clone) return make_error_code(NvError::OutOfMemory);
    made = std::move(clone);
  } else {
    made = FrameOverPlanes(unit);
    if (!made) return made.ErrorPass<AVFramePtr>();
  }
  AVFrame* frame = made.Value().get();
  if (const NvTime* time = unit.TimeGet()) {
    frame->pts = time->ts;
    compat::FrameDurationSet(frame, time->dur.value_or(0));
  }
  FrameSideDataToFrame(frame, unit.SideDataGet(), SideDataMode::kReplace);
  return made;
}

}  // namespace frame

namespace packet {

nvbase::NvResult<std::shared_ptr<IMediaPacket>> Wrap(AVPacketPtr packet, const IMediaUnit* source, AVRational timeBase,
                                                     const NvTime::Segment& segment) {
  if (!packet) return make_error_code(NvError::NullPointer);
  NvTime time = TimeFromPacket(packet.get(), timeBase, segment);
  std::vector<NvSideData> sideData = SideDataFromPacket(packet.get(), false);
  const uint64_t size = packet->size > 0 ? static_cast<uint64_t>(packet->size) : 0;
  const uint8_t* data = packet->data;
  for (const NvSideData& item : sideData)
    if (item.type == SideDataType::S12M_TIMECODE)
      time.timecode = TimecodesFromSideData(TimecodeRate(source), item.data, time.timecode, false, false);
  const std::any owner(SharedPacket(packet.release(), BaseAV<AVPacket, FreePacket>::Deleter()));
  SideDataOwnerSet(sideData, owner);
  std::any holder = owner;
  return ObjectsFactoryGet()->PacketCreate(source, time, size, data, std::move(holder), std::move(sideData), {});
}

nvbase::NvResult<AVPacketPtr> Unwrap(const IMediaPacket& unit, std::optional<AVRational> target) {
  AVPacketPtr packet(av_packet_alloc());
  if (!packet) return make_error_code(NvError::OutOfMemory);
  std::any holder;
  const nvbase::BlobTypedC<uint8_t> payload = unit.PacketDataGet(&holder);
  const auto* wrapped = std::any_cast<SharedPacket>(&holder);
  if (wrapped && *wrapped && (*wrapped)->data == payload.data && (*wrapped)->buf) {
    // The demultiplexer's own packet: its padded buffer is shared, nothing is copied.
    if (const int res = av_packet_ref(packet.get(), wrapped->get()); res < 0) return AVErrorCode(res);
    av_packet_free_side_data(packet.get());
  } else if (payload.size > 0) {
    // Decoders read past the end of a packet: other payloads get a padded copy.
    if (const int res = av_new_packet(packet.get(), static_cast<int>(payload.size)); res < 0) return AVErrorCode(res);
    std::memcpy(packet->data, payload.data, payload.size);
  }
  SideDataToPacket(packet.get(), unit.SideDataGet(), SideDataMode::kReplace);
  if (const NvTime* time = unit.TimeGet()) PacketTimesFromTime(packet.get(), *time, target);
  return packet;
}

}  // namespace packet

namespace subtitle {

nvbase::NvResult<std::shared_ptr<IMediaFrame>> Wrap(const AVSubtitle& subtitle, const IMediaUnit* source,
                                                    AVRational timeBase, std::pair<int, int> referenceSize,
                                                    const NvTime::Segment& segment) {
  const NvTime time = TimeFromSubtitle(&subtitle, timeBase, segment);
  IMediaObjectsFactory::FrameContent content = SubtitleFromAVSubtitle(&subtitle, referenceSize);
  return ObjectsFactoryGet()->FrameCreate(source, time, &content, {}, {}, {});
}

}  // namespace subtitle

}  // namespace nvkit::av_lib
